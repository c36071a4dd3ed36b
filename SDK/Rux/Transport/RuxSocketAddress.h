#pragma once
// A socket address: an IP address, a port (host order) and an IPv6 scope (interface index; 0 for
// IPv4). A plain value in storage its owner provides, 28 bytes in arrays. Text form: "a.b.c.d:port"
// or "[v6]:port"; the scope is read from "[v6%scope]:port" but never printed.

#include <sys/socket.h>

#include "RuxIpAddress.h"

struct RuxString;

struct RuxSocketAddress
{
    RuxIpAddress address;
    uint16_t port;
    uint32_t scope;
};
static_assert(sizeof(RuxSocketAddress) == 28);

// Longest text RuxSocketAddressAsStr produces ("[" v6 "]:65535"), with its terminator.
#define RUX_SOCKET_ADDRESS_STRING_SIZE 56

RuxSocketAddress* RuxSocketAddressConstruct(RuxSocketAddress* s, const RuxIpAddress* address,
                                            uint16_t port);
RuxSocketAddress* RuxSocketAddressConstructWithScope(RuxSocketAddress* s,
                                                     const RuxIpAddress* address, uint16_t port,
                                                     uint32_t scope);
RuxSocketAddress* RuxSocketAddressConstructV4(RuxSocketAddress* s, const uint8_t bytes[4],
                                              uint16_t port);
RuxSocketAddress* RuxSocketAddressConstructV6(RuxSocketAddress* s, const uint8_t bytes[16],
                                              uint16_t port, uint32_t scope);
// 0.0.0.0, port 0, scope 0.
RuxSocketAddress* RuxSocketAddressConstructDefault(RuxSocketAddress* s);
// other's address and scope with another port.
RuxSocketAddress* RuxSocketAddressConstructWithPort(RuxSocketAddress* s,
                                                    const RuxSocketAddress* other, uint16_t port);
// From a system record of family AF_INET or AF_INET6; null for any other family.
RuxSocketAddress* RuxSocketAddressConstructFromSockaddr(RuxSocketAddress* s,
                                                        const struct sockaddr* address);
RuxSocketAddress* RuxSocketAddressConstructCopy(RuxSocketAddress* s, const RuxSocketAddress* other);
RuxSocketAddress* RuxSocketAddressAssign(RuxSocketAddress* s, const RuxSocketAddress* other);
bool RuxSocketAddressSwap(RuxSocketAddress* a, RuxSocketAddress* b);
void RuxSocketAddressDestruct(RuxSocketAddress* s);

const RuxIpAddress* RuxSocketAddressGetIpAddress(const RuxSocketAddress* s);
uint16_t RuxSocketAddressGetPort(const RuxSocketAddress* s);
void RuxSocketAddressSetPort(RuxSocketAddress* s, uint16_t port);
uint32_t RuxSocketAddressGetScope(const RuxSocketAddress* s);
void RuxSocketAddressSetScope(RuxSocketAddress* s, uint32_t scope);

// Same port and equal IP addresses; the scope is not compared.
bool RuxSocketAddressEqual(const RuxSocketAddress* a, const RuxSocketAddress* b);
// Port, scope and IP address.
bool RuxSocketAddressEqualWithScope(const RuxSocketAddress* a, const RuxSocketAddress* b);

// Fills a zeroed system record: needs *length >= 16 for IPv4 and >= 28 for IPv6, sets *length to
// that size. Null for another family or a shorter storage.
struct sockaddr* RuxSocketAddressToSockaddr(const RuxSocketAddress* s, struct sockaddr* storage,
                                            socklen_t* length);

// Parses "address:port", "address port" or "[address%scope]:port" at the start of text (at most
// length characters). The port (at most 65535) is required; scope text is at most 39 characters.
bool RuxSocketAddressParse(RuxSocketAddress* s, const char* text, size_t length, const char** end);
// The whole NUL-terminated text / exactly length characters must be the address.
RuxSocketAddress* RuxSocketAddressConstructFromCStr(RuxSocketAddress* s, const char* text);
RuxSocketAddress* RuxSocketAddressConstructFromString(RuxSocketAddress* s, const char* text,
                                                      size_t length);
RuxSocketAddress* RuxSocketAddressConstructFromStringPrefix(RuxSocketAddress* s, const char* text,
                                                            size_t length, const char** end);

// Writes the text cut to size (terminated when size > 0); answers the full text's length.
size_t RuxSocketAddressAsStr(const RuxSocketAddress* s, char* buffer, size_t size);
bool RuxSocketAddressAppendToString(const RuxSocketAddress* s, RuxString* string);
