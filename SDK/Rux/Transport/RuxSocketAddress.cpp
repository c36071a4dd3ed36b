#include "RuxSocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "RuxStdCLib.h"
#include "RuxString.h"

namespace
{
// Scope text between "%" and "]" is read into a buffer of this size, terminator included.
constexpr size_t kScopeBufferSize = 40;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the scope text up to "]" or the end; refuses text that does not fit the buffer.
bool ParseScope(const char*& p, const char* end, uint32_t* scope)
{
    char text[kScopeBufferSize];
    size_t n = 0;
    for (; p < end && *p != ']'; ++p)
    {
        if (n + 1 >= sizeof text)
            return false;
        text[n++] = *p;
    }
    text[n] = '\0';
    *scope = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return true;
}

// At least one digit; fails as soon as the value passes 65535.
bool ParsePort(const char*& p, const char* end, uint16_t* port)
{
    uint32_t value = 0;
    const char* start = p;
    for (; p < end && IsDigit(*p); ++p)
    {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > 65535)
            return false;
    }
    if (p == start)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}
}  // namespace

RuxSocketAddress* RuxSocketAddressConstruct(RuxSocketAddress* s, const RuxIpAddress* address,
                                            uint16_t port)
{
    return RuxSocketAddressConstructWithScope(s, address, port, 0);
}

RuxSocketAddress* RuxSocketAddressConstructWithScope(RuxSocketAddress* s,
                                                     const RuxIpAddress* address, uint16_t port,
                                                     uint32_t scope)
{
    RuxIpAddressConstructCopy(&s->address, address);
    s->port = port;
    s->scope = scope;
    return s;
}

RuxSocketAddress* RuxSocketAddressConstructV4(RuxSocketAddress* s, const uint8_t bytes[4],
                                              uint16_t port)
{
    RuxIpAddressConstructV4FromOctets(&s->address, bytes);
    s->port = port;
    s->scope = 0;
    return s;
}

RuxSocketAddress* RuxSocketAddressConstructV6(RuxSocketAddress* s, const uint8_t bytes[16],
                                              uint16_t port, uint32_t scope)
{
    RuxIpAddressConstructV6FromOctets(&s->address, bytes);
    s->port = port;
    s->scope = scope;
    return s;
}

RuxSocketAddress* RuxSocketAddressConstructDefault(RuxSocketAddress* s)
{
    RuxIpAddressConstructV4(&s->address);
    s->port = 0;
    s->scope = 0;
    return s;
}

RuxSocketAddress* RuxSocketAddressConstructWithPort(RuxSocketAddress* s,
                                                    const RuxSocketAddress* other, uint16_t port)
{
    return RuxSocketAddressConstructWithScope(s, &other->address, port, other->scope);
}

RuxSocketAddress* RuxSocketAddressConstructFromSockaddr(RuxSocketAddress* s,
                                                        const struct sockaddr* address)
{
    if (address->sa_family == AF_INET)
    {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        return RuxSocketAddressConstructV4(s, reinterpret_cast<const uint8_t*>(&v4.sin_addr),
                                           ntohs(v4.sin_port));
    }
    if (address->sa_family == AF_INET6)
    {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return RuxSocketAddressConstructV6(s, v6.sin6_addr.s6_addr, ntohs(v6.sin6_port),
                                           v6.sin6_scope_id);
    }
    return nullptr;
}

RuxSocketAddress* RuxSocketAddressConstructCopy(RuxSocketAddress* s, const RuxSocketAddress* other)
{
    return RuxSocketAddressConstructWithScope(s, &other->address, other->port, other->scope);
}

RuxSocketAddress* RuxSocketAddressAssign(RuxSocketAddress* s, const RuxSocketAddress* other)
{
    RuxIpAddressAssign(&s->address, &other->address);
    s->port = other->port;
    s->scope = other->scope;
    return s;
}

bool RuxSocketAddressSwap(RuxSocketAddress* a, RuxSocketAddress* b)
{
    const RuxSocketAddress t = *a;
    *a = *b;
    *b = t;
    return true;
}

void RuxSocketAddressDestruct(RuxSocketAddress*) {}

const RuxIpAddress* RuxSocketAddressGetIpAddress(const RuxSocketAddress* s)
{
    return &s->address;
}
uint16_t RuxSocketAddressGetPort(const RuxSocketAddress* s)
{
    return s->port;
}
void RuxSocketAddressSetPort(RuxSocketAddress* s, uint16_t port)
{
    s->port = port;
}
uint32_t RuxSocketAddressGetScope(const RuxSocketAddress* s)
{
    return s->scope;
}
void RuxSocketAddressSetScope(RuxSocketAddress* s, uint32_t scope)
{
    s->scope = scope;
}

bool RuxSocketAddressEqual(const RuxSocketAddress* a, const RuxSocketAddress* b)
{
    return a->port == b->port && RuxIpAddressEqual(&a->address, &b->address);
}

bool RuxSocketAddressEqualWithScope(const RuxSocketAddress* a, const RuxSocketAddress* b)
{
    return a->scope == b->scope && RuxSocketAddressEqual(a, b);
}

struct sockaddr* RuxSocketAddressToSockaddr(const RuxSocketAddress* s, struct sockaddr* storage,
                                            socklen_t* length)
{
    if (RuxIpAddressIsV4(&s->address) && *length >= sizeof(sockaddr_in))
    {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(s->port);
        std::memcpy(&v4.sin_addr, s->address.bytes, 4);
        std::memcpy(storage, &v4, sizeof v4);
        *length = sizeof v4;
        return storage;
    }
    if (RuxIpAddressIsV6(&s->address) && *length >= sizeof(sockaddr_in6))
    {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(s->port);
        std::memcpy(v6.sin6_addr.s6_addr, s->address.bytes, 16);
        v6.sin6_scope_id = s->scope;
        std::memcpy(storage, &v6, sizeof v6);
        *length = sizeof v6;
        return storage;
    }
    return nullptr;
}

bool RuxSocketAddressParse(RuxSocketAddress* s, const char* text, size_t length, const char** end)
{
    const char* p = text;
    const char* limit = text + length;
    s->port = 0;
    s->scope = 0;
    if (length == 0)
        return false;
    if (*p == '[')
    {
        ++p;
        if (!RuxIpAddressParse(&s->address, p, static_cast<size_t>(limit - p), &p) || p >= limit)
            return false;
        if (*p == '%')
        {
            ++p;
            if (!ParseScope(p, limit, &s->scope))
                return false;
        }
        if (p >= limit || *p != ']')
            return false;
        ++p;
    }
    else if (!RuxIpAddressParse(&s->address, p, length, &p))
    {
        return false;
    }
    if (p >= limit || (*p != ':' && *p != ' '))
        return false;
    ++p;
    if (!ParsePort(p, limit, &s->port))
        return false;
    if (end)
        *end = p;
    return true;
}

RuxSocketAddress* RuxSocketAddressConstructFromCStr(RuxSocketAddress* s, const char* text)
{
    return RuxSocketAddressConstructFromString(s, text, std::strlen(text));
}

RuxSocketAddress* RuxSocketAddressConstructFromString(RuxSocketAddress* s, const char* text,
                                                      size_t length)
{
    const char* end = nullptr;
    if (!RuxSocketAddressParse(s, text, length, &end))
        return nullptr;
    if (end != text + length)
    {
        s->address.family = 0;
        return nullptr;
    }
    return s;
}

RuxSocketAddress* RuxSocketAddressConstructFromStringPrefix(RuxSocketAddress* s, const char* text,
                                                            size_t length, const char** end)
{
    return RuxSocketAddressParse(s, text, length, end) ? s : nullptr;
}

size_t RuxSocketAddressAsStr(const RuxSocketAddress* s, char* buffer, size_t size)
{
    char ip[RUX_IPADDRESS_STRING_SIZE];
    RuxIpAddressAsStr(&s->address, ip, sizeof ip);
    if (RuxIpAddressIsV6(&s->address))
        return RuxSNPrintf(buffer, size, "[%s]:%u", ip, static_cast<unsigned>(s->port));
    return RuxSNPrintf(buffer, size, "%s:%u", ip, static_cast<unsigned>(s->port));
}

bool RuxSocketAddressAppendToString(const RuxSocketAddress* s, RuxString* string)
{
    char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
    const size_t length = RuxSocketAddressAsStr(s, text, sizeof text);
    return RuxStringAppendCStrLen(string, text, length) != nullptr;
}
