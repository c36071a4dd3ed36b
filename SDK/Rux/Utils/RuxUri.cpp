#include "RuxUri.h"

#include <algorithm>
#include <cstring>

#include "RuxTextHelpers.h"

// ---- Parameters ----

RuxUriParam* RuxUriParamConstruct(RuxUriParam* param, const char* name, const char* value,
                                  RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&param->name, name, allocator))
        return nullptr;
    if (!RuxStringConstructCStr(&param->value, value, allocator))
    {
        RuxStringDestruct(&param->name);
        return nullptr;
    }
    return param;
}

RuxUriParam* RuxUriParamConstructCopy(RuxUriParam* param, const RuxUriParam* other)
{
    if (!RuxStringConstructCopy(&param->name, &other->name))
        return nullptr;
    if (!RuxStringConstructCopy(&param->value, &other->value))
    {
        RuxStringDestruct(&param->name);
        return nullptr;
    }
    return param;
}

RuxUriParam* RuxUriParamAssign(RuxUriParam* param, const RuxUriParam* other)
{
    if (!RuxStringAssign(&param->name, &other->name) ||
        !RuxStringAssign(&param->value, &other->value))
        return nullptr;
    return param;
}

void RuxUriParamDestruct(RuxUriParam* param)
{
    RuxStringDestruct(&param->value);
    RuxStringDestruct(&param->name);
}

bool RuxUriParamEqual(const RuxUriParam* a, const RuxUriParam* b)
{
    return RuxStringEqual(&a->name, &b->name) && RuxStringEqual(&a->value, &b->value);
}

bool RuxUriParamLess(const RuxUriParam* a, const RuxUriParam* b)
{
    const int32_t names = RuxStringCompare(&a->name, &b->name);
    return names < 0 || (names == 0 && RuxStringLess(&a->value, &b->value));
}

bool RuxUriParamSwap(RuxUriParam* a, RuxUriParam* b)
{
    return RuxStringSwap(&a->name, &b->name) && RuxStringSwap(&a->value, &b->value);
}

// ---- Construction ----

namespace
{
char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII folding only, whatever the process locale, as the hash folds.
bool equalIgnoringCase(const RuxString* a, const RuxString* b)
{
    if (RuxStringLength(a) != RuxStringLength(b))
        return false;
    for (size_t i = 0; i < RuxStringLength(a); ++i)
        if (foldCase(RuxStringData(a)[i]) != foldCase(RuxStringData(b)[i]))
            return false;
    return true;
}

// Orders as RuxStringCompare does over the ASCII-lowercased bytes, so that texts which compare
// equal above are also equivalent in the order (a byte order would rank "SCIP" < "cmcp" < "scip"
// and break sorted containers). Lowercase texts keep their byte order.
bool lessIgnoringCase(const RuxString* a, const RuxString* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(RuxStringData(a));
    const auto* y = reinterpret_cast<const unsigned char*>(RuxStringData(b));
    const size_t common = std::min(RuxStringLength(a), RuxStringLength(b));
    for (size_t i = 0; i < common; ++i)
    {
        const auto p = static_cast<unsigned char>(foldCase(static_cast<char>(x[i])));
        const auto q = static_cast<unsigned char>(foldCase(static_cast<char>(y[i])));
        if (p != q)
            return p < q;
    }
    return RuxStringLength(a) < RuxStringLength(b);
}

// Like RuxStringHash over the ASCII-lowercased bytes, so hosts that compare equal hash equally.
size_t foldedHash(const RuxString* string)
{
    uint64_t hash = 0;
    const char* text = RuxStringData(string);
    for (size_t i = 0; i < RuxStringLength(string); ++i)
    {
        const char c = foldCase(text[i]);
        hash = hash * 33 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
    }
    return static_cast<size_t>(hash);
}

void constructEmpty(RuxUri* uri, RuxAllocator* allocator)
{
    RuxStringConstructDefault(&uri->scheme, allocator);
    RuxStringConstructDefault(&uri->user, allocator);
    RuxStringConstructDefault(&uri->host, allocator);
    RuxStringConstructDefault(&uri->hostAndPort, allocator);
    uri->port = 0;
    uri->hostAndPortValid = false;
    RuxVectorConstructDefault(&uri->params, allocator);
    uri->allocator = allocator;
}

// Reads digits up to the first non-digit; no digits give 0. Deliberately no range check: the
// port is kept as written.
uint32_t readPort(const char* text)
{
    uint32_t port = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        port = port * 10 + static_cast<uint32_t>(*text - '0');
    return port;
}

RuxUri* constructWithTransport(RuxUri* uri, const char* scheme, const char* user, const char* host,
                               uint32_t port, const char* transport, RuxAllocator* allocator)
{
    if (!RuxUriConstruct(uri, scheme, user, host, port, allocator))
        return nullptr;
    if (!RuxUriAddParam(uri, "transport", transport))
    {
        RuxUriDestruct(uri);
        return nullptr;
    }
    return uri;
}
}  // namespace

RuxUri* RuxUriConstruct(RuxUri* uri, const char* scheme, const char* user, const char* host,
                        uint32_t port, RuxAllocator* allocator)
{
    constructEmpty(uri, allocator);
    uri->port = port;
    if (!RuxStringAssignCStr(&uri->scheme, scheme) ||
        (user && !RuxStringAssignCStr(&uri->user, user)) || !RuxStringAssignCStr(&uri->host, host))
    {
        RuxUriDestruct(uri);
        return nullptr;
    }
    return uri;
}

RuxUri* RuxUriConstructCStr(RuxUri* uri, const char* text, RuxAllocator* allocator)
{
    char work[RUX_URI_MAX_TEXT_LENGTH + 1];
    if (strnlen(text, sizeof work) == sizeof work)
        return nullptr;
    RuxStrLCpy(work, text, sizeof work);

    char* colon = std::strchr(work, ':');
    if (!colon)
        return nullptr;
    *colon = '\0';
    const char* scheme = work;
    char* authority = colon + 1;
    char* params = std::strchr(authority, ';');
    if (params)
        *params++ = '\0';

    const char* user = nullptr;
    char* hostPort = authority;
    if (char* at = std::strchr(authority, '@'))
    {
        *at = '\0';
        user = authority;
        hostPort = at + 1;
    }
    uint32_t port = 0;
    if (char* portColon = std::strrchr(hostPort, ':'))
    {
        *portColon = '\0';
        port = readPort(portColon + 1);
    }
    if (!RuxUriConstruct(uri, scheme, user, hostPort, port, allocator))
        return nullptr;

    RuxSimpleLexer lexer;
    RuxSimpleLexerConstruct(&lexer, params);
    while (const char* chunk = RuxSimpleLexerGetToken(&lexer, ";", false, false))
    {
        char* equals = std::strchr(const_cast<char*>(chunk), '=');
        if (!equals)
            continue;
        *equals = '\0';
        RuxUriAddParam(uri, chunk, equals + 1);  // a parameter that cannot be added is skipped
    }
    RuxSimpleLexerDestruct(&lexer);
    return uri;
}

RuxUri* RuxUriConstructString(RuxUri* uri, const RuxString* string, RuxAllocator* allocator)
{
    return RuxUriConstructCStr(uri, RuxStringCStr(string), allocator);
}

RuxUri* RuxUriConstructScip(RuxUri* uri, const char* user, const char* host, uint32_t port,
                            const char* transport, RuxAllocator* allocator)
{
    return constructWithTransport(uri, "scip", user, host, port, transport, allocator);
}

RuxUri* RuxUriConstructCmcp(RuxUri* uri, const char* user, const char* host, uint32_t port,
                            const char* transport, RuxAllocator* allocator)
{
    return constructWithTransport(uri, "cmcp", user, host, port, transport, allocator);
}

RuxUri* RuxUriConstructCopy(RuxUri* uri, const RuxUri* other)
{
    constructEmpty(uri, other->allocator);
    if (!RuxUriAssign(uri, other))
    {
        RuxUriDestruct(uri);
        return nullptr;
    }
    return uri;
}

RuxUri* RuxUriAssign(RuxUri* uri, const RuxUri* other)
{
    if (uri == other)
        return uri;
    if (!RuxStringAssign(&uri->scheme, &other->scheme) ||
        !RuxStringAssign(&uri->user, &other->user) || !RuxStringAssign(&uri->host, &other->host) ||
        !RuxVectorAssign(&uri->params, &other->params))
        return nullptr;
    uri->port = other->port;
    uri->hostAndPortValid =
        other->hostAndPortValid && RuxStringAssign(&uri->hostAndPort, &other->hostAndPort);
    return uri;
}

void RuxUriDestruct(RuxUri* uri)
{
    RuxVectorDestruct(&uri->params);
    RuxStringDestruct(&uri->hostAndPort);
    RuxStringDestruct(&uri->host);
    RuxStringDestruct(&uri->user);
    RuxStringDestruct(&uri->scheme);
    uri->port = 0;
    uri->hostAndPortValid = false;
}

bool RuxUriSwap(RuxUri* a, RuxUri* b)
{
    // Every part goes with its allocator, so whole records change places; none holds its own
    // address.
    RuxUri t;
    std::memcpy(static_cast<void*>(&t), a, sizeof t);
    std::memcpy(static_cast<void*>(a), b, sizeof t);
    std::memcpy(static_cast<void*>(b), &t, sizeof t);
    return true;
}

// ---- Comparison ----

bool RuxUriEqual(const RuxUri* a, const RuxUri* b)
{
    return equalIgnoringCase(&a->scheme, &b->scheme) && RuxStringEqual(&a->user, &b->user) &&
           equalIgnoringCase(&a->host, &b->host) && a->port == b->port &&
           RuxVectorEqual(&a->params, &b->params);
}

bool RuxUriLess(const RuxUri* a, const RuxUri* b)
{
    if (!equalIgnoringCase(&a->scheme, &b->scheme))
        return lessIgnoringCase(&a->scheme, &b->scheme);
    if (!RuxStringEqual(&a->user, &b->user))
        return RuxStringLess(&a->user, &b->user);
    if (!equalIgnoringCase(&a->host, &b->host))
        return lessIgnoringCase(&a->host, &b->host);
    if (a->port != b->port)
        return a->port < b->port;
    return RuxVectorLess(&a->params, &b->params);
}

size_t RuxUriHash(const RuxUri* uri)
{
    return RuxStringHash(&uri->user) ^ foldedHash(&uri->host) ^ uri->port;
}

// ---- Accessors ----

const RuxString* RuxUriGetScheme(const RuxUri* uri)
{
    return &uri->scheme;
}

const RuxString* RuxUriGetUser(const RuxUri* uri)
{
    return RuxStringEmpty(&uri->user) ? nullptr : &uri->user;
}

const char* RuxUriGetUserCStr(const RuxUri* uri)
{
    return RuxStringEmpty(&uri->user) ? nullptr : RuxStringCStr(&uri->user);
}

bool RuxUriSetUser(RuxUri* uri, const char* user)
{
    if (!user)
    {
        RuxStringClear(&uri->user);
        return true;
    }
    return RuxStringAssignCStr(&uri->user, user) != nullptr;
}

const RuxString* RuxUriGetHost(const RuxUri* uri)
{
    return &uri->host;
}
const char* RuxUriGetHostCStr(const RuxUri* uri)
{
    return RuxStringCStr(&uri->host);
}

bool RuxUriSetHost(RuxUri* uri, const char* host)
{
    uri->hostAndPortValid = false;
    return RuxStringAssignCStr(&uri->host, host) != nullptr;
}

uint32_t RuxUriGetPort(const RuxUri* uri)
{
    return uri->port;
}

void RuxUriSetPort(RuxUri* uri, uint32_t port)
{
    uri->port = port;
    uri->hostAndPortValid = false;
}

const RuxString* RuxUriGetHostAndPort(RuxUri* uri)
{
    if (!uri->hostAndPortValid)
        uri->hostAndPortValid =
            RuxStringAssignFormatted(&uri->hostAndPort, "%s:%u", RuxStringCStr(&uri->host),
                                     uri->port) != nullptr;
    return &uri->hostAndPort;
}

const char* RuxUriGetHostAndPortCStr(RuxUri* uri)
{
    return RuxStringCStr(RuxUriGetHostAndPort(uri));
}

const RuxString* RuxUriGetParamString(const RuxUri* uri, const char* name)
{
    for (const RuxUriParam* p = uri->params.begin; p != uri->params.end; ++p)
        if (RuxStringEqualCStr(&p->name, name))
            return &p->value;
    return nullptr;
}

const char* RuxUriGetParam(const RuxUri* uri, const char* name)
{
    const RuxString* value = RuxUriGetParamString(uri, name);
    return value ? RuxStringCStr(value) : nullptr;
}

const char* RuxUriGetTransport(const RuxUri* uri)
{
    return RuxUriGetParam(uri, "transport");
}
size_t RuxUriGetParamCount(const RuxUri* uri)
{
    return RuxVectorSize(&uri->params);
}

const RuxString* RuxUriGetParamNameString(const RuxUri* uri, size_t index)
{
    return &RuxVectorAtConst(&uri->params, index)->name;
}

const RuxString* RuxUriGetParamValueString(const RuxUri* uri, size_t index)
{
    return &RuxVectorAtConst(&uri->params, index)->value;
}

const char* RuxUriGetParamName(const RuxUri* uri, size_t index)
{
    return RuxStringCStr(RuxUriGetParamNameString(uri, index));
}

const char* RuxUriGetParamValue(const RuxUri* uri, size_t index)
{
    return RuxStringCStr(RuxUriGetParamValueString(uri, index));
}

bool RuxUriAddParam(RuxUri* uri, const char* name, const char* value)
{
    RuxUriParam param;
    if (!RuxUriParamConstruct(&param, name, value, uri->allocator))
        return false;
    const bool added = RuxVectorPushBack(&uri->params, &param);
    RuxUriParamDestruct(&param);
    return added;
}

// ---- Printing ----

RuxString* RuxUriAsString(const RuxUri* uri, RuxString* string)
{
    RuxStringClear(string);
    return RuxUriAppendToString(uri, string);
}

namespace
{
// A port of 0 and an empty user are left out, unless the host holds a ":" or an "@": then the
// text would read back with part of the host as the port or the user ("h:5" with no port is not
// "h" port 5, "a@b" with no user is not user "a" at "b").
bool printsPort(const RuxUri* uri)
{
    return uri->port != 0 || RuxStringFindChar(&uri->host, 0, ':') != RUX_STRING_NPOS;
}

bool printsUser(const RuxUri* uri)
{
    return !RuxStringEmpty(&uri->user) || RuxStringFindChar(&uri->host, 0, '@') != RUX_STRING_NPOS;
}

bool appendUserHostPort(const RuxUri* uri, RuxString* string)
{
    if (printsUser(uri) &&
        (!RuxStringAppend(string, &uri->user) || !RuxStringAppendChar(string, '@')))
        return false;
    if (!RuxStringAppend(string, &uri->host))
        return false;
    return !printsPort(uri) || RuxStringAppendFormatted(string, ":%u", uri->port);
}

void printUserHostPort(const RuxUri* uri, RuxBoundedWriter* writer)
{
    if (printsUser(uri))
        RuxBoundedWriterPrintf(writer, "%s@", RuxStringCStr(&uri->user));
    RuxBoundedWriterPrintf(writer, "%s", RuxStringCStr(&uri->host));
    if (printsPort(uri))
        RuxBoundedWriterPrintf(writer, ":%u", uri->port);
}
}  // namespace

RuxString* RuxUriAppendToString(const RuxUri* uri, RuxString* string)
{
    if (!RuxStringAppend(string, &uri->scheme) || !RuxStringAppendChar(string, ':') ||
        !appendUserHostPort(uri, string))
        return nullptr;
    for (const RuxUriParam* p = uri->params.begin; p != uri->params.end; ++p)
        if (!RuxStringAppendChar(string, ';') || !RuxStringAppend(string, &p->name) ||
            !RuxStringAppendChar(string, '=') || !RuxStringAppend(string, &p->value))
            return nullptr;
    return string;
}

size_t RuxUriPrint(const RuxUri* uri, char* buffer, size_t size)
{
    RuxBoundedWriter writer;
    RuxBoundedWriterConstruct(&writer, buffer, size);
    RuxBoundedWriterPrintf(&writer, "%s:", RuxStringCStr(&uri->scheme));
    printUserHostPort(uri, &writer);
    for (const RuxUriParam* p = uri->params.begin; p != uri->params.end; ++p)
        RuxBoundedWriterPrintf(&writer, ";%s=%s", RuxStringCStr(&p->name),
                               RuxStringCStr(&p->value));
    const size_t length = RuxBoundedWriterGetLength(&writer);
    RuxBoundedWriterDestruct(&writer);
    return length;
}

RuxString* RuxUriGetUserHostPort(const RuxUri* uri, RuxString* string)
{
    RuxStringClear(string);
    return appendUserHostPort(uri, string) ? string : nullptr;
}

size_t RuxUriPrintUserHostPort(const RuxUri* uri, char* buffer, size_t size)
{
    RuxBoundedWriter writer;
    RuxBoundedWriterConstruct(&writer, buffer, size);
    if (size > 0)
        buffer[0] = '\0';
    printUserHostPort(uri, &writer);
    const size_t length = RuxBoundedWriterGetLength(&writer);
    RuxBoundedWriterDestruct(&writer);
    return length;
}

// ---- UTF-16 / UTF-8 ----

size_t RuxUtf16ToUtf8(const uint16_t* units, char* bytes)
{
    unsigned char* out = reinterpret_cast<unsigned char*>(bytes);
    for (; *units != 0; ++units)
    {
        const uint16_t u = *units;
        if (u < 0x80)
        {
            *out++ = static_cast<unsigned char>(u);
        }
        else if (u < 0x800)
        {
            *out++ = static_cast<unsigned char>(0xC0 | u >> 6);
            *out++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
        else
        {
            *out++ = static_cast<unsigned char>(0xE0 | u >> 12);
            *out++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    *out = 0;
    return static_cast<size_t>(out - reinterpret_cast<unsigned char*>(bytes));
}

bool RuxUtf8DecodeChar(const char** cursor, uint16_t* unit)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    auto following = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    if (p[0] < 0x80)
    {
        *unit = p[0];
        *cursor += 1;
        return true;
    }
    if (p[0] >= 0xC0 && p[0] <= 0xDF)
    {
        if (!following(p[1]))
            return false;
        *unit = static_cast<uint16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
        *cursor += 2;
        return true;
    }
    if (p[0] >= 0xE0 && p[0] <= 0xEF)
    {
        // p[2] is read only when p[1] is a following byte, so never past a terminator.
        if (!following(p[1]) || !following(p[2]))
            return false;
        *unit = static_cast<uint16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
        *cursor += 3;
        return true;
    }
    return false;
}

bool RuxUtf8ToUtf16(const char* text, uint16_t* units, size_t* count)
{
    size_t n = 0;
    for (;;)
    {
        uint16_t unit;
        if (!RuxUtf8DecodeChar(&text, &unit))
            return false;
        units[n] = unit;
        if (unit == 0)
            break;
        ++n;
    }
    if (count)
        *count = n;
    return true;
}
