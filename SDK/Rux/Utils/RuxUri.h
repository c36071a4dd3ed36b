#pragma once
// RuxUri: the address form of the signaling layers,
//   scheme ":" [user "@"] host [":" port] *(";" name "=" value)
// parsed from protocol messages, built for our own addresses, compared, hashed for maps and
// printed. Every string of a URI comes from the URI's allocator. Also the small UTF-16/UTF-8
// converters of the device and window code.

#include "RuxString.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxUriParam
{
    RuxString name;
    RuxString value;
};

RuxUriParam* RuxUriParamConstruct(RuxUriParam* param, const char* name, const char* value,
                                  RuxAllocator* allocator);
RuxUriParam* RuxUriParamConstructCopy(RuxUriParam* param, const RuxUriParam* other);
RuxUriParam* RuxUriParamAssign(RuxUriParam* param, const RuxUriParam* other);
void RuxUriParamDestruct(RuxUriParam* param);
bool RuxUriParamEqual(const RuxUriParam* a, const RuxUriParam* b);
// By name, then by value.
bool RuxUriParamLess(const RuxUriParam* a, const RuxUriParam* b);
bool RuxUriParamSwap(RuxUriParam* a, RuxUriParam* b);

RUX_VALUE_OPS(RuxUriParam);
RUX_VECTOR_INSTANCE(RuxUriParam);

struct RuxUri
{
    RuxString scheme;
    RuxString user;         // empty when absent
    RuxString host;         // as written
    uint32_t port;          // 0: no port
    RuxString hostAndPort;  // "host:port", built on first request
    bool hostAndPortValid;
    RuxVector_RuxUriParam params;  // in order of addition; duplicates allowed
    RuxAllocator* allocator;
};

// Texts longer than this fail to parse.
#define RUX_URI_MAX_TEXT_LENGTH 255

RuxUri* RuxUriConstruct(RuxUri* uri, const char* scheme, const char* user, const char* host,
                        uint32_t port, RuxAllocator* allocator);
// Parses the text form; null when it has no ":" after the scheme, is longer than
// RUX_URI_MAX_TEXT_LENGTH, or memory runs out. Chunks after ";" without "=" are ignored. The port
// is the number after the host's last ":" (digits up to the first non-digit, none giving 0).
RuxUri* RuxUriConstructCStr(RuxUri* uri, const char* text, RuxAllocator* allocator);
RuxUri* RuxUriConstructString(RuxUri* uri, const RuxString* string, RuxAllocator* allocator);
// scheme "scip" / "cmcp" with one parameter "transport".
RuxUri* RuxUriConstructScip(RuxUri* uri, const char* user, const char* host, uint32_t port,
                            const char* transport, RuxAllocator* allocator);
RuxUri* RuxUriConstructCmcp(RuxUri* uri, const char* user, const char* host, uint32_t port,
                            const char* transport, RuxAllocator* allocator);
RuxUri* RuxUriConstructCopy(RuxUri* uri, const RuxUri* other);
RuxUri* RuxUriAssign(RuxUri* uri, const RuxUri* other);
void RuxUriDestruct(RuxUri* uri);
bool RuxUriSwap(RuxUri* a, RuxUri* b);

// Scheme and host compare without regard to case, user and parameters exactly.
bool RuxUriEqual(const RuxUri* a, const RuxUri* b);
bool RuxUriLess(const RuxUri* a, const RuxUri* b);
// Over user, host (case folded, as it compares) and port; equal URIs hash equally.
size_t RuxUriHash(const RuxUri* uri);

const RuxString* RuxUriGetScheme(const RuxUri* uri);
// Null when there is no user.
const RuxString* RuxUriGetUser(const RuxUri* uri);
const char* RuxUriGetUserCStr(const RuxUri* uri);
// Null clears the user.
bool RuxUriSetUser(RuxUri* uri, const char* user);
const RuxString* RuxUriGetHost(const RuxUri* uri);
const char* RuxUriGetHostCStr(const RuxUri* uri);
bool RuxUriSetHost(RuxUri* uri, const char* host);
uint32_t RuxUriGetPort(const RuxUri* uri);
void RuxUriSetPort(RuxUri* uri, uint32_t port);
// "host:port" (port 0 written as 0), cached until host or port change.
const RuxString* RuxUriGetHostAndPort(RuxUri* uri);
const char* RuxUriGetHostAndPortCStr(RuxUri* uri);

// Value of the first parameter with exactly this name, or null.
const char* RuxUriGetParam(const RuxUri* uri, const char* name);
const RuxString* RuxUriGetParamString(const RuxUri* uri, const char* name);
const char* RuxUriGetTransport(const RuxUri* uri);
size_t RuxUriGetParamCount(const RuxUri* uri);
const char* RuxUriGetParamName(const RuxUri* uri, size_t index);
const char* RuxUriGetParamValue(const RuxUri* uri, size_t index);
const RuxString* RuxUriGetParamNameString(const RuxUri* uri, size_t index);
const RuxString* RuxUriGetParamValueString(const RuxUri* uri, size_t index);
bool RuxUriAddParam(RuxUri* uri, const char* name, const char* value);

// Clears the string and appends the URI text; null when memory runs out.
RuxString* RuxUriAsString(const RuxUri* uri, RuxString* string);
RuxString* RuxUriAppendToString(const RuxUri* uri, RuxString* string);
// The printed forms leave a port of 0 and an empty user out, unless the host holds a ":" or an
// "@" (part of it would read back as the port or the user). Writes the URI text into at most size
// bytes (terminated when size > 0); answers its full length.
size_t RuxUriPrint(const RuxUri* uri, char* buffer, size_t size);
// [user "@"] host [":" port], without scheme and parameters.
RuxString* RuxUriGetUserHostPort(const RuxUri* uri, RuxString* string);
size_t RuxUriPrintUserHostPort(const RuxUri* uri, char* buffer, size_t size);

RUX_VALUE_OPS(RuxUri);
RUX_VECTOR_INSTANCE(RuxUri);

// UTF-16 units up to and including a 0 unit into UTF-8 of one to three bytes each (surrogates
// one by one). The output needs 3 bytes per unit plus one; answers the bytes before the 0.
size_t RuxUtf16ToUtf8(const uint16_t* units, char* bytes);
// Decodes one character of one to three bytes and advances the cursor; false, cursor unchanged,
// on a bad lead or following byte. Overlong forms are accepted.
bool RuxUtf8DecodeChar(const char** cursor, uint16_t* unit);
// Converts a whole terminated text, 0 unit included (the output needs strlen + 1 units); *count
// receives the units before the 0. False at the first bad sequence.
bool RuxUtf8ToUtf16(const char* text, uint16_t* units, size_t* count);
