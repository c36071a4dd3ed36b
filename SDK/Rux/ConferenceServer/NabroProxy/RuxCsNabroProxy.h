#pragma once
// RuxCsNabroProxy: the message set spoken with the media proxy, which relays TCP streams and UDP
// datagrams for the endpoint, with a builder and a parser for every message (both ends share one
// definition; the proxy-side builders serve the test proxy too), and the module that owns the log
// category "RuxCsNabroProxy" of the proxy transports.
//
// Every message travels as exactly one packet-stream frame (RuxPacketStreamFramer.h); the frame
// length is the only length on the wire:
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +---------------------------------------------------------------+
//   |                     command (32 bits)                         |
//   +---------------------------------------------------------------+
//   |                     parameter (32 bits)                       |
//   +---------------------------------------------------------------+
//   |                     reserved, sent as 0 (64 bits)             |
//   |                                                               |
//   +---------------------------------------------------------------+
//   |                     payload (frame length - 16 bytes) ...     |
//
// Texts are ASCII without NUL or length; an address text is host ":" decimal port.
//
// Builders construct the caller's unconstructed buffer with the default allocator and a capacity of
// exactly the message, and answer it; null (nothing constructed) when the buffer is missing or a
// check fails. The caller sends the bytes as one frame and destructs the buffer.
//
// Parsers read the message bytes and never copy stream or datagram bytes (the pointers they answer
// point into the message). A parser that answers a text constructs the caller's string with the
// default allocator, and constructs nothing when it fails. Every parser checks lengths first: the
// bytes may come from anyone on the path to the proxy.
//
// Threads: builders and parsers keep no state. Initialisation runs on one thread at a time.

#include <cstddef>
#include <cstdint>

#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxString.h"
#include "RuxTransportPlugIn.h"

#define RUX_CS_NABRO_PROXY_HEADER_SIZE 16

enum : uint32_t
{
    RUX_CS_NABRO_PROXY_OPEN_TCP = 2001,             // client: destination text
    RUX_CS_NABRO_PROXY_OPEN_TCP_SUCCEEDED = 20010,  // proxy: "0.0.0.0:0", not looked at
    RUX_CS_NABRO_PROXY_OPEN_TCP_FAILED = 20011,
    RUX_CS_NABRO_PROXY_TCP_DATA_TO_PROXY = 2002,     // client: stream bytes, at least 1
    RUX_CS_NABRO_PROXY_TCP_DATA_FROM_PROXY = 20020,  // proxy: stream bytes, at least 1
    RUX_CS_NABRO_PROXY_TCP_CLOSED = 20032,
    RUX_CS_NABRO_PROXY_CREATE_UDP = 2004,             // client: requested port as decimal text
    RUX_CS_NABRO_PROXY_CREATE_UDP_SUCCEEDED = 20040,  // proxy: allocated address text
    RUX_CS_NABRO_PROXY_CREATE_UDP_FAILED = 20041,     // proxy: the port as decimal text
    RUX_CS_NABRO_PROXY_START_UDP = 2005,
    RUX_CS_NABRO_PROXY_START_UDP_SUCCEEDED = 20050,
    RUX_CS_NABRO_PROXY_START_UDP_FAILED = 20051,
    RUX_CS_NABRO_PROXY_REPLACE_UDP = 20042,            // parameter: the proxy-side port
    RUX_CS_NABRO_PROXY_REPLACE_UDP_SUCCEEDED = 20043,  // parameter: the port
    RUX_CS_NABRO_PROXY_REPLACE_UDP_FAILED = 20044,     // parameter: the port
    RUX_CS_NABRO_PROXY_UDP_DATA = 2007,  // parameter: address text length; text, then datagram
    RUX_CS_NABRO_PROXY_UDP_SEND_FAILED = 20100,
    RUX_CS_NABRO_PROXY_PING = 20091,           // parameter: sequence number
    RUX_CS_NABRO_PROXY_PING_RESPONSE = 20092,  // parameter: the number answered
    // Defined by layout only; the client never sends them and treats them as unexpected.
    RUX_CS_NABRO_PROXY_COMMAND_20093 = 20093,  // text, at least 1 byte
    RUX_CS_NABRO_PROXY_COMMAND_20094 = 20094,  // text
    RUX_CS_NABRO_PROXY_COMMAND_20095 = 20095,
    RUX_CS_NABRO_PROXY_COMMAND_20097 = 20097,  // parameter: sequence number
};

// Module: Utils, Os, Transport and the conference-server utilities, then the category
// "RuxCsNabroProxy" ("Nabro Proxy Client"). Counted.
bool RuxCsNabroProxyInitialize(void);
void RuxCsNabroProxyUninitialize(void);
RuxLogCategory RuxCsNabroProxyGetLogCategory(void);

// ---- Builders ----
// 2001; refused for a missing or empty destination.
RuxDataBuffer* RuxCsNabroProxyOpenTcpConstruct(RuxDataBuffer* b, const char* destination);
// 20010 (payload "0.0.0.0:0") on success, else 20011.
RuxDataBuffer* RuxCsNabroProxyOpenTcpResultConstruct(RuxDataBuffer* b, bool success);
RuxDataBuffer* RuxCsNabroProxyTcpClosedConstruct(RuxDataBuffer* b);  // 20032
// 2002 when toProxy, else 20020; refused for missing data or length 0.
RuxDataBuffer* RuxCsNabroProxyTcpDataConstruct(RuxDataBuffer* b, const void* data, size_t length,
                                               bool toProxy);
RuxDataBuffer* RuxCsNabroProxyCreateUdpConstruct(RuxDataBuffer* b, uint16_t port);  // 2004
// 20040 with host ":" port when a host is given, else 20041 with the port.
RuxDataBuffer* RuxCsNabroProxyCreateUdpResultConstruct(RuxDataBuffer* b, const char* host,
                                                       uint16_t port);
RuxDataBuffer* RuxCsNabroProxyStartUdpConstruct(RuxDataBuffer* b);  // 2005
RuxDataBuffer* RuxCsNabroProxyStartUdpResultConstruct(RuxDataBuffer* b, bool success);
// 20042; refused for port 0.
RuxDataBuffer* RuxCsNabroProxyReplaceUdpConstruct(RuxDataBuffer* b, uint16_t port);
// 20043 on success, else 20044.
RuxDataBuffer* RuxCsNabroProxyReplaceUdpResultConstruct(RuxDataBuffer* b, uint16_t port,
                                                        bool success);
// 2007; refused for missing data, length 0, or a missing or empty address.
RuxDataBuffer* RuxCsNabroProxyUdpDataConstruct(RuxDataBuffer* b, const void* data, size_t length,
                                               const char* address);
// 2007 gathered from the buffers in order (an entry without data or length adds nothing); refused
// for a missing list, count 0, a missing or empty address, or nothing to send.
RuxDataBuffer* RuxCsNabroProxyUdpDataConstructFromBufs(RuxDataBuffer* b,
                                                       const RuxTransportBuffer* buffers,
                                                       size_t count, const char* address);
RuxDataBuffer* RuxCsNabroProxyUdpSendFailedConstruct(RuxDataBuffer* b);  // 20100
// 20091 when ping, else 20097.
RuxDataBuffer* RuxCsNabroProxyPingConstruct(RuxDataBuffer* b, uint32_t number, bool ping);
// 20093; refused for a missing or empty text.
RuxDataBuffer* RuxCsNabroProxyCommand20093Construct(RuxDataBuffer* b, const char* text);
// 20094 with the text, or 20095 without one.
RuxDataBuffer* RuxCsNabroProxyCommand20094Construct(RuxDataBuffer* b, const char* text);

// ---- Parsers ----
// The command; 0 for a missing message or one shorter than 16 bytes.
uint32_t RuxCsNabroProxyGetCommand(const uint8_t* message, size_t length);
// The payload as text; false for fewer than 17 bytes.
bool RuxCsNabroProxyGetOpenTcpAddress(const uint8_t* message, size_t length, RuxString* address);
// The payload in place; false for fewer than 17 bytes.
bool RuxCsNabroProxyGetTcpData(const uint8_t* message, size_t length, const uint8_t** data,
                               size_t* dataLength);
// The payload's leading decimal digits, kept as a 16-bit port; false for fewer than 17 bytes.
bool RuxCsNabroProxyGetCreateUdpPort(const uint8_t* message, size_t length, uint16_t* port);
// The allocated address text; false for fewer than 17 bytes.
bool RuxCsNabroProxyGetUdpCreateSuccess(const uint8_t* message, size_t length, RuxString* address);
// The low 16 bits of the parameter; false for fewer than 16 bytes.
bool RuxCsNabroProxyGetReplaceUdpPort(const uint8_t* message, size_t length, uint16_t* port);
// Splits a 2007: the address text (the parameter's number of bytes after the header, cut at its
// first space) and the datagram after it. False for fewer than 17 bytes, or unless at least one
// datagram byte follows the text.
bool RuxCsNabroProxyGetUdpData(const uint8_t* message, size_t length, RuxString* address,
                               const uint8_t** data, size_t* dataLength);
// The parameter; false for fewer than 16 bytes.
bool RuxCsNabroProxyGetPingNumber(const uint8_t* message, size_t length, uint32_t* number);
// The payload as text; false for fewer than 17 bytes.
bool RuxCsNabroProxyGetCommand20093Text(const uint8_t* message, size_t length, RuxString* text);
bool RuxCsNabroProxyGetCommand20094Text(const uint8_t* message, size_t length, RuxString* text);
