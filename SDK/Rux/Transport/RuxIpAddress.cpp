#include "RuxIpAddress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "RuxAssert.h"
#include "RuxStdCLib.h"
#include "RuxString.h"

namespace
{
// A bounded reader over the text: every look at a character checks the end first.
struct Cursor
{
    const char* p;
    const char* end;

    bool AtEnd() const { return p >= end; }
    char Peek() const { return AtEnd() ? '\0' : *p; }
    bool StartsWith(const char* s) const
    {
        const size_t n = std::strlen(s);
        return static_cast<size_t>(end - p) >= n && std::memcmp(p, s, n) == 0;
    }
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One octet: 1 to 3 decimal digits (leading zeros allowed), below 256; a fourth digit fails.
bool ParseOctet(Cursor& c, uint8_t* octet)
{
    unsigned value = 0;
    int digits = 0;
    while (IsDigit(c.Peek()))
    {
        if (++digits > 3)
            return false;
        value = value * 10 + static_cast<unsigned>(c.Peek() - '0');
        ++c.p;
    }
    if (digits == 0 || value > 255)
        return false;
    *octet = static_cast<uint8_t>(value);
    return true;
}

// Four octets separated by "."; stops after the fourth, which must not be followed by ".".
bool ParseV4(Cursor& c, uint8_t out[4])
{
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
        {
            if (c.Peek() != '.')
                return false;
            ++c.p;
        }
        if (!ParseOctet(c, &out[i]))
            return false;
    }
    return c.Peek() != '.';
}

// One group of 1 to 4 hexadecimal digits; a fifth digit fails.
bool ParseGroup(Cursor& c, uint16_t* group)
{
    unsigned value = 0;
    int digits = 0;
    for (int v; (v = HexValue(c.Peek())) >= 0; ++c.p)
    {
        if (++digits > 4)
            return false;
        value = (value << 4) | static_cast<unsigned>(v);
    }
    if (digits == 0)
        return false;
    *group = static_cast<uint16_t>(value);
    return true;
}

// Walks the group positions, remembering where "::" stood, then moves the bytes written after the
// gap to the end of the address.
bool ParseV6(Cursor& c, uint8_t out[16])
{
    uint8_t bytes[16] = {};
    int gap = -1;
    int filled = 0;
    while (filled < 16)
    {
        const char* groupStart;
        uint16_t group;
        if (c.StartsWith("::"))
        {
            if (gap >= 0)
                return false;
            gap = filled;
            c.p += 2;
            groupStart = c.p;
            if (!ParseGroup(c, &group))
            {
                c.p = groupStart;
                break;  // a trailing "::"
            }
        }
        else
        {
            if (filled > 0)
            {
                if (c.Peek() != ':')
                    break;
                ++c.p;
            }
            groupStart = c.p;
            if (!ParseGroup(c, &group))
                return false;
        }
        if (c.Peek() == '.')
        {
            const bool allowed = gap < 0 ? filled == 12 : filled <= 12;
            c.p = groupStart;
            if (!allowed || !ParseV4(c, &bytes[filled]))
                return false;
            filled += 4;
            break;
        }
        bytes[filled] = static_cast<uint8_t>(group >> 8);
        bytes[filled + 1] = static_cast<uint8_t>(group & 0xff);
        filled += 2;
    }
    if ((gap >= 0 && filled == 16) || (gap < 0 && filled < 16))
        return false;
    const char next = c.Peek();
    if (next == ':' || next == '.' || HexValue(next) >= 0)
        return false;
    if (gap >= 0)
    {
        const int tail = filled - gap;
        std::memset(out, 0, 16);
        std::memcpy(out, bytes, static_cast<size_t>(gap));
        std::memcpy(out + 16 - tail, bytes + gap, static_cast<size_t>(tail));
    }
    else
    {
        std::memcpy(out, bytes, 16);
    }
    return true;
}

// snprintf-like: writes what fits, counts the full length.
struct Printer
{
    char* buffer;
    size_t size;
    size_t used = 0;

    [[gnu::format(printf, 2, 3)]] void Print(const char* format, ...)
    {
        char chunk[24];
        va_list arguments;
        va_start(arguments, format);
        const size_t n = RuxVSNPrintf(chunk, sizeof chunk, format, arguments);
        va_end(arguments);
        for (size_t i = 0; i < n && i < sizeof chunk - 1; ++i, ++used)
        {
            if (used + 1 < size)
                buffer[used] = chunk[i];
        }
    }
    size_t Finish()
    {
        if (size > 0)
            buffer[used < size ? used : size - 1] = '\0';
        return used;
    }
};

void PrintV4(Printer& out, const uint8_t* b)
{
    out.Print("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

size_t PrintV6Address(const uint8_t* b, char* buffer, size_t size)
{
    // The longest run of zero groups (a single group counts); the first of equal runs wins.
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 16;)
    {
        if (b[i] != 0 || b[i + 1] != 0)
        {
            i += 2;
            continue;
        }
        int j = i;
        while (j < 16 && b[j] == 0 && b[j + 1] == 0) j += 2;
        if (j - i > bestLength)
        {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    const bool embeddedV4 =
        bestStart == 0 &&
        (bestLength == 12 || (bestLength == 10 && b[10] == 0xff && b[11] == 0xff));

    Printer out{buffer, size};
    bool needColon = false;
    for (int i = 0; i < 16;)
    {
        if (i == bestStart)
        {
            out.Print("::");
            needColon = false;
            i += bestLength;
            continue;
        }
        if (needColon)
            out.Print(":");
        if (i == 12 && embeddedV4)
        {
            PrintV4(out, b + 12);
            break;
        }
        if (b[i] != 0)
            out.Print("%x%02x", b[i], b[i + 1]);
        else
            out.Print("%x", b[i + 1]);
        needColon = true;
        i += 2;
    }
    return out.Finish();
}
}  // namespace

RuxIpAddress* RuxIpAddressConstructV4(RuxIpAddress* a)
{
    std::memset(a, 0, sizeof *a);
    a->family = RUX_IPADDRESSFAMILY_IPV4;
    return a;
}

RuxIpAddress* RuxIpAddressConstructV6(RuxIpAddress* a)
{
    std::memset(a, 0, sizeof *a);
    a->family = RUX_IPADDRESSFAMILY_IPV6;
    return a;
}

RuxIpAddress* RuxIpAddressConstructV4FromOctets(RuxIpAddress* a, const uint8_t octets[4])
{
    RuxIpAddressConstructV4(a);
    std::memcpy(a->bytes, octets, 4);
    return a;
}

RuxIpAddress* RuxIpAddressConstructV6FromOctets(RuxIpAddress* a, const uint8_t octets[16])
{
    RuxIpAddressConstructV6(a);
    std::memcpy(a->bytes, octets, 16);
    return a;
}

RuxIpAddress* RuxIpAddressConstructCopy(RuxIpAddress* a, const RuxIpAddress* other)
{
    std::memset(a, 0, sizeof *a);
    return RuxIpAddressAssign(a, other);
}

RuxIpAddress* RuxIpAddressAssign(RuxIpAddress* a, const RuxIpAddress* other)
{
    if (a == other)
        return a;
    a->family = other->family;
    std::memcpy(a->bytes, other->bytes, RuxIpAddressGetAddrLen_(other->family));
    return a;
}

bool RuxIpAddressSwap(RuxIpAddress* a, RuxIpAddress* b)
{
    const RuxIpAddress t = *a;
    *a = *b;
    *b = t;
    return true;
}

void RuxIpAddressDestruct(RuxIpAddress*) {}

int32_t RuxIpAddressGetFamily(const RuxIpAddress* a)
{
    return a->family;
}
const uint8_t* RuxIpAddressGetBytes(const RuxIpAddress* a)
{
    return a->bytes;
}
bool RuxIpAddressIsV4(const RuxIpAddress* a)
{
    return a->family == RUX_IPADDRESSFAMILY_IPV4;
}
bool RuxIpAddressIsV6(const RuxIpAddress* a)
{
    return a->family == RUX_IPADDRESSFAMILY_IPV6;
}

bool RuxIpAddressEqual(const RuxIpAddress* a, const RuxIpAddress* b)
{
    return a->family == b->family &&
           std::memcmp(a->bytes, b->bytes, RuxIpAddressGetAddrLen_(a->family)) == 0;
}

bool RuxIpAddressIsMulticast(const RuxIpAddress* a)
{
    if (RuxIpAddressIsV4(a))
        return a->bytes[0] >= 224 && a->bytes[0] <= 239;
    return RuxIpAddressIsV6(a) && a->bytes[0] == 255;
}

bool RuxIpAddressIsPrivate(const RuxIpAddress* a)
{
    if (!RuxIpAddressIsV4(a))
        return false;
    const uint8_t* b = a->bytes;
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool RuxIpAddressIsLinkLocalV6(const RuxIpAddress* a)
{
    return RuxIpAddressIsV6(a) && a->bytes[0] == 254 && (a->bytes[1] & 0xc0) == 0x80;
}

bool RuxIpAddressIsAny(const RuxIpAddress* a)
{
    static const uint8_t zero[16] = {};
    if (!RuxIpAddressIsV4(a) && !RuxIpAddressIsV6(a))
        return false;
    return std::memcmp(a->bytes, zero, RuxIpAddressGetAddrLen_(a->family)) == 0;
}

bool RuxIpAddressIsLoopback(const RuxIpAddress* a)
{
    static const uint8_t loopbackV6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (RuxIpAddressIsV4(a))
        return a->bytes[0] == 127;
    return RuxIpAddressIsV6(a) && std::memcmp(a->bytes, loopbackV6, 16) == 0;
}

bool RuxIpAddressIsV4Mapped(const RuxIpAddress* a)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255};
    return RuxIpAddressIsV6(a) && std::memcmp(a->bytes, prefix, 12) == 0;
}

bool RuxIpAddressParse(RuxIpAddress* a, const char* text, size_t length, const char** end)
{
    std::memset(a, 0, sizeof *a);
    Cursor c{text, text + length};
    if (ParseV4(c, a->bytes))
    {
        a->family = RUX_IPADDRESSFAMILY_IPV4;
    }
    else
    {
        std::memset(a->bytes, 0, sizeof a->bytes);
        c.p = text;
        if (!ParseV6(c, a->bytes))
            return false;
        a->family = RUX_IPADDRESSFAMILY_IPV6;
    }
    if (end)
        *end = c.p;
    return true;
}

RuxIpAddress* RuxIpAddressConstructFromCStr(RuxIpAddress* a, const char* text)
{
    return RuxIpAddressConstructFromString(a, text, std::strlen(text));
}

RuxIpAddress* RuxIpAddressConstructFromString(RuxIpAddress* a, const char* text, size_t length)
{
    const char* end = nullptr;
    if (!RuxIpAddressParse(a, text, length, &end))
        return nullptr;
    if (end != text + length)
    {
        a->family = 0;
        return nullptr;
    }
    return a;
}

RuxIpAddress* RuxIpAddressConstructFromStringPrefix(RuxIpAddress* a, const char* text,
                                                    size_t length, const char** end)
{
    return RuxIpAddressParse(a, text, length, end) ? a : nullptr;
}

size_t RuxIpAddressAsStr(const RuxIpAddress* a, char* buffer, size_t size)
{
    RUX_ASSERT(a->family == RUX_IPADDRESSFAMILY_IPV4 || a->family == RUX_IPADDRESSFAMILY_IPV6);
    if (a->family == RUX_IPADDRESSFAMILY_IPV6)
        return PrintV6Address(a->bytes, buffer, size);
    Printer out{buffer, size};
    PrintV4(out, a->bytes);
    return out.Finish();
}

bool RuxIpAddressAppendToString(const RuxIpAddress* a, RuxString* string)
{
    char localbuf[RUX_IPADDRESS_STRING_SIZE];
    const size_t len = RuxIpAddressAsStr(a, localbuf, sizeof localbuf);
    RUX_ASSERT(len < sizeof(localbuf));
    return RuxStringAppendCStrLen(string, localbuf, len) != nullptr;
}
