#pragma once
// An IPv4 or IPv6 address as a plain value in storage its owner provides (no allocation, no
// destructor work). Copy, assign and equality look only at the bytes of the family's length.
// Parsing and printing follow the system's own text rules, which differ from inet_pton/inet_ntop
// in two deliberate ways: IPv4 octets may carry leading zeros ("01.002.3.4" is 1.2.3.4), and a
// single zero IPv6 group is compressed too ("1:0:2:3:4:5:6:7" prints "1::2:3:4:5:6:7").
// All operations may be called from any thread; an address is not shared while it is changed.

#include "RuxIpAddressInline.h"
#include "RuxTypes.h"

struct RuxString;

struct RuxIpAddress
{
    int32_t family;     // RUX_IPADDRESSFAMILY_IPV4 or _IPV6; 0 after a failed parse
    uint8_t bytes[16];  // network order; IPv4 uses the first 4
};

// Longest text RuxIpAddressAsStr produces, with its terminator.
#define RUX_IPADDRESS_STRING_SIZE 46

// The all-zero (any) address of the family.
RuxIpAddress* RuxIpAddressConstructV4(RuxIpAddress* a);
RuxIpAddress* RuxIpAddressConstructV6(RuxIpAddress* a);
RuxIpAddress* RuxIpAddressConstructV4FromOctets(RuxIpAddress* a, const uint8_t octets[4]);
RuxIpAddress* RuxIpAddressConstructV6FromOctets(RuxIpAddress* a, const uint8_t octets[16]);
RuxIpAddress* RuxIpAddressConstructCopy(RuxIpAddress* a, const RuxIpAddress* other);
RuxIpAddress* RuxIpAddressAssign(RuxIpAddress* a, const RuxIpAddress* other);
bool RuxIpAddressSwap(RuxIpAddress* a, RuxIpAddress* b);
void RuxIpAddressDestruct(RuxIpAddress* a);

int32_t RuxIpAddressGetFamily(const RuxIpAddress* a);
const uint8_t* RuxIpAddressGetBytes(const RuxIpAddress* a);
bool RuxIpAddressIsV4(const RuxIpAddress* a);
bool RuxIpAddressIsV6(const RuxIpAddress* a);
// Same family and the same bytes of that family's length.
bool RuxIpAddressEqual(const RuxIpAddress* a, const RuxIpAddress* b);

// Classification; each answers false for the family it does not cover.
bool RuxIpAddressIsMulticast(const RuxIpAddress* a);    // 224-239.x / ff00::/8
bool RuxIpAddressIsPrivate(const RuxIpAddress* a);      // 10/8, 172.16/12, 192.168/16
bool RuxIpAddressIsLinkLocalV6(const RuxIpAddress* a);  // fe80::/10
bool RuxIpAddressIsAny(const RuxIpAddress* a);          // 0.0.0.0 or ::
bool RuxIpAddressIsLoopback(const RuxIpAddress* a);     // 127/8 or exactly ::1
bool RuxIpAddressIsV4Mapped(const RuxIpAddress* a);     // ::ffff:a.b.c.d

// Parses an address at the start of text (at most length characters; no terminator needed),
// IPv4 first, then IPv6. On success sets *end (when not null) after the address; on failure the
// family is 0.
bool RuxIpAddressParse(RuxIpAddress* a, const char* text, size_t length, const char** end);
// The whole NUL-terminated text must be the address; null (family 0) otherwise.
RuxIpAddress* RuxIpAddressConstructFromCStr(RuxIpAddress* a, const char* text);
// Exactly length characters must be the address; null (family 0) otherwise.
RuxIpAddress* RuxIpAddressConstructFromString(RuxIpAddress* a, const char* text, size_t length);
// Parses a prefix of the text and reports where it ended.
RuxIpAddress* RuxIpAddressConstructFromStringPrefix(RuxIpAddress* a, const char* text,
                                                    size_t length, const char** end);

// Writes the text form cut to size (terminated when size > 0); answers the full text's length.
size_t RuxIpAddressAsStr(const RuxIpAddress* a, char* buffer, size_t size);
// Appends the text form; false when the string cannot grow.
bool RuxIpAddressAppendToString(const RuxIpAddress* a, RuxString* string);
