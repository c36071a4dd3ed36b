#include "RuxCsNabroProxy.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "RuxCsUtils.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
int32_t g_initCount = 0;
RuxLogCategory g_category = -1;

bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("RuxCsNabroProxy", "Nabro Proxy Client");
    return g_category != -1;
}

const RuxInitTable kNabroProxyTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
    {RegisterCategory, nullptr},
};

struct Piece
{
    const void* data;
    size_t length;
};

// Constructs the buffer for a message with payloadSize bytes of payload, writes the header
// (command, parameter, zero reserved bytes) and answers where the payload goes.
uint8_t* Begin(RuxDataBuffer* b, uint32_t command, uint32_t parameter, size_t payloadSize)
{
    const size_t size = RUX_CS_NABRO_PROXY_HEADER_SIZE + payloadSize;
    if (!b || !RuxDataBufferConstruct(b, size, RuxAllocatorGetDefault()))
        return nullptr;
    RuxDataBufferSetLength(b, size);
    uint8_t* at = RuxDataBufferGetData(b);
    memset(at, 0, RUX_CS_NABRO_PROXY_HEADER_SIZE);
    RuxWriteUint32BigEndian(command, at);
    RuxWriteUint32BigEndian(parameter, at + 4);
    return at + RUX_CS_NABRO_PROXY_HEADER_SIZE;
}

uint8_t* Put(uint8_t* at, const void* data, size_t length)
{
    if (length != 0)
        memcpy(at, data, length);
    return at + length;
}

RuxDataBuffer* Build(RuxDataBuffer* b, uint32_t command, uint32_t parameter,
                     std::initializer_list<Piece> pieces)
{
    size_t payload = 0;
    for (const Piece& p : pieces) payload += p.length;
    uint8_t* at = Begin(b, command, parameter, payload);
    if (!at)
        return nullptr;
    for (const Piece& p : pieces) at = Put(at, p.data, p.length);
    return b;
}

RuxDataBuffer* BuildDecimal(RuxDataBuffer* b, uint32_t command, uint16_t port)
{
    char scratch[16];
    const int n = snprintf(scratch, sizeof scratch, "%u", static_cast<unsigned>(port));
    return Build(b, command, 0, {{scratch, static_cast<size_t>(n)}});
}

bool Empty(const char* text)
{
    return !text || text[0] == '\0';
}

uint32_t Parameter(const uint8_t* message)
{
    return RuxReadUint32BigEndian(message + 4);
}

bool PayloadText(const uint8_t* message, size_t length, RuxString* text)
{
    if (!message || !text || length <= RUX_CS_NABRO_PROXY_HEADER_SIZE)
        return false;
    return RuxStringConstructCStrLen(
               text, reinterpret_cast<const char*>(message) + RUX_CS_NABRO_PROXY_HEADER_SIZE,
               length - RUX_CS_NABRO_PROXY_HEADER_SIZE, RuxAllocatorGetDefault()) != nullptr;
}
}  // namespace

bool RuxCsNabroProxyInitialize(void)
{
    return RuxInitTableInitializeEx(kNabroProxyTable, &g_initCount);
}

void RuxCsNabroProxyUninitialize(void)
{
    RuxInitTableUninitializeEx(kNabroProxyTable, &g_initCount);
}

RuxLogCategory RuxCsNabroProxyGetLogCategory(void)
{
    return g_category;
}

RuxDataBuffer* RuxCsNabroProxyOpenTcpConstruct(RuxDataBuffer* b, const char* destination)
{
    if (Empty(destination))
        return nullptr;
    return Build(b, RUX_CS_NABRO_PROXY_OPEN_TCP, 0, {{destination, strlen(destination)}});
}

RuxDataBuffer* RuxCsNabroProxyOpenTcpResultConstruct(RuxDataBuffer* b, bool success)
{
    if (!success)
        return Build(b, RUX_CS_NABRO_PROXY_OPEN_TCP_FAILED, 0, {});
    static const char kAny[] = "0.0.0.0:0";
    return Build(b, RUX_CS_NABRO_PROXY_OPEN_TCP_SUCCEEDED, 0, {{kAny, sizeof kAny - 1}});
}

RuxDataBuffer* RuxCsNabroProxyTcpClosedConstruct(RuxDataBuffer* b)
{
    return Build(b, RUX_CS_NABRO_PROXY_TCP_CLOSED, 0, {});
}

RuxDataBuffer* RuxCsNabroProxyTcpDataConstruct(RuxDataBuffer* b, const void* data, size_t length,
                                               bool toProxy)
{
    if (!data || length == 0)
        return nullptr;
    return Build(
        b, toProxy ? RUX_CS_NABRO_PROXY_TCP_DATA_TO_PROXY : RUX_CS_NABRO_PROXY_TCP_DATA_FROM_PROXY,
        0, {{data, length}});
}

RuxDataBuffer* RuxCsNabroProxyCreateUdpConstruct(RuxDataBuffer* b, uint16_t port)
{
    return BuildDecimal(b, RUX_CS_NABRO_PROXY_CREATE_UDP, port);
}

RuxDataBuffer* RuxCsNabroProxyCreateUdpResultConstruct(RuxDataBuffer* b, const char* host,
                                                       uint16_t port)
{
    if (!host)
        return BuildDecimal(b, RUX_CS_NABRO_PROXY_CREATE_UDP_FAILED, port);
    char scratch[16];
    const int n = snprintf(scratch, sizeof scratch, "%u", static_cast<unsigned>(port));
    return Build(b, RUX_CS_NABRO_PROXY_CREATE_UDP_SUCCEEDED, 0,
                 {{host, strlen(host)}, {":", 1}, {scratch, static_cast<size_t>(n)}});
}

RuxDataBuffer* RuxCsNabroProxyStartUdpConstruct(RuxDataBuffer* b)
{
    return Build(b, RUX_CS_NABRO_PROXY_START_UDP, 0, {});
}

RuxDataBuffer* RuxCsNabroProxyStartUdpResultConstruct(RuxDataBuffer* b, bool success)
{
    return Build(
        b, success ? RUX_CS_NABRO_PROXY_START_UDP_SUCCEEDED : RUX_CS_NABRO_PROXY_START_UDP_FAILED,
        0, {});
}

RuxDataBuffer* RuxCsNabroProxyReplaceUdpConstruct(RuxDataBuffer* b, uint16_t port)
{
    if (port == 0)
        return nullptr;
    return Build(b, RUX_CS_NABRO_PROXY_REPLACE_UDP, port, {});
}

RuxDataBuffer* RuxCsNabroProxyReplaceUdpResultConstruct(RuxDataBuffer* b, uint16_t port,
                                                        bool success)
{
    return Build(
        b,
        success ? RUX_CS_NABRO_PROXY_REPLACE_UDP_SUCCEEDED : RUX_CS_NABRO_PROXY_REPLACE_UDP_FAILED,
        port, {});
}

RuxDataBuffer* RuxCsNabroProxyUdpDataConstruct(RuxDataBuffer* b, const void* data, size_t length,
                                               const char* address)
{
    if (!data || length == 0 || Empty(address))
        return nullptr;
    const size_t textLength = strlen(address);
    if (textLength > UINT32_MAX)
        return nullptr;
    return Build(b, RUX_CS_NABRO_PROXY_UDP_DATA, static_cast<uint32_t>(textLength),
                 {{address, textLength}, {data, length}});
}

RuxDataBuffer* RuxCsNabroProxyUdpDataConstructFromBufs(RuxDataBuffer* b,
                                                       const RuxTransportBuffer* buffers,
                                                       size_t count, const char* address)
{
    if (!b || !buffers || count == 0 || Empty(address))
        return nullptr;
    size_t total = 0;
    for (size_t i = 0; i < count; i++)
        if (buffers[i].data)
            total += buffers[i].length;
    const size_t textLength = strlen(address);
    if (total == 0 || textLength > UINT32_MAX)
        return nullptr;
    uint8_t* at = Begin(b, RUX_CS_NABRO_PROXY_UDP_DATA, static_cast<uint32_t>(textLength),
                        textLength + total);
    if (!at)
        return nullptr;
    at = Put(at, address, textLength);
    for (size_t i = 0; i < count; i++)
        if (buffers[i].data)
            at = Put(at, buffers[i].data, buffers[i].length);
    return b;
}

RuxDataBuffer* RuxCsNabroProxyUdpSendFailedConstruct(RuxDataBuffer* b)
{
    return Build(b, RUX_CS_NABRO_PROXY_UDP_SEND_FAILED, 0, {});
}

RuxDataBuffer* RuxCsNabroProxyPingConstruct(RuxDataBuffer* b, uint32_t number, bool ping)
{
    return Build(b, ping ? RUX_CS_NABRO_PROXY_PING : RUX_CS_NABRO_PROXY_COMMAND_20097, number, {});
}

RuxDataBuffer* RuxCsNabroProxyCommand20093Construct(RuxDataBuffer* b, const char* text)
{
    if (Empty(text))
        return nullptr;
    return Build(b, RUX_CS_NABRO_PROXY_COMMAND_20093, 0, {{text, strlen(text)}});
}

RuxDataBuffer* RuxCsNabroProxyCommand20094Construct(RuxDataBuffer* b, const char* text)
{
    if (!text)
        return Build(b, RUX_CS_NABRO_PROXY_COMMAND_20095, 0, {});
    return Build(b, RUX_CS_NABRO_PROXY_COMMAND_20094, 0, {{text, strlen(text)}});
}

uint32_t RuxCsNabroProxyGetCommand(const uint8_t* message, size_t length)
{
    if (!message || length < RUX_CS_NABRO_PROXY_HEADER_SIZE)
        return 0;
    return RuxReadUint32BigEndian(message);
}

bool RuxCsNabroProxyGetOpenTcpAddress(const uint8_t* message, size_t length, RuxString* address)
{
    return PayloadText(message, length, address);
}

bool RuxCsNabroProxyGetTcpData(const uint8_t* message, size_t length, const uint8_t** data,
                               size_t* dataLength)
{
    if (!message || !data || !dataLength || length <= RUX_CS_NABRO_PROXY_HEADER_SIZE)
        return false;
    *data = message + RUX_CS_NABRO_PROXY_HEADER_SIZE;
    *dataLength = length - RUX_CS_NABRO_PROXY_HEADER_SIZE;
    return true;
}

bool RuxCsNabroProxyGetCreateUdpPort(const uint8_t* message, size_t length, uint16_t* port)
{
    if (!message || !port || length <= RUX_CS_NABRO_PROXY_HEADER_SIZE)
        return false;
    uint32_t value = 0;  // wraps like the 16-bit port it ends in
    for (size_t i = RUX_CS_NABRO_PROXY_HEADER_SIZE; i < length; i++)
    {
        if (message[i] < '0' || message[i] > '9')
            break;
        value = value * 10 + static_cast<uint32_t>(message[i] - '0');
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

bool RuxCsNabroProxyGetUdpCreateSuccess(const uint8_t* message, size_t length, RuxString* address)
{
    return PayloadText(message, length, address);
}

bool RuxCsNabroProxyGetReplaceUdpPort(const uint8_t* message, size_t length, uint16_t* port)
{
    if (!message || !port || length < RUX_CS_NABRO_PROXY_HEADER_SIZE)
        return false;
    *port = static_cast<uint16_t>(Parameter(message));
    return true;
}

bool RuxCsNabroProxyGetUdpData(const uint8_t* message, size_t length, RuxString* address,
                               const uint8_t** data, size_t* dataLength)
{
    if (!message || !address || !data || !dataLength || length <= RUX_CS_NABRO_PROXY_HEADER_SIZE)
        return false;
    // Compared against the payload length, not as header + parameter: that sum wraps for a
    // parameter near 2^32 and would let the text run past the message.
    const size_t payload = length - RUX_CS_NABRO_PROXY_HEADER_SIZE;
    const uint32_t textLength = Parameter(message);
    if (textLength >= payload)
        return false;
    const char* text = reinterpret_cast<const char*>(message) + RUX_CS_NABRO_PROXY_HEADER_SIZE;
    const void* space = memchr(text, ' ', textLength);
    const size_t kept = space ? static_cast<size_t>(static_cast<const char*>(space) - text)
                              : static_cast<size_t>(textLength);
    if (!RuxStringConstructCStrLen(address, text, kept, RuxAllocatorGetDefault()))
        return false;
    *data = message + RUX_CS_NABRO_PROXY_HEADER_SIZE + textLength;
    *dataLength = payload - textLength;
    return true;
}

bool RuxCsNabroProxyGetPingNumber(const uint8_t* message, size_t length, uint32_t* number)
{
    if (!message || !number || length < RUX_CS_NABRO_PROXY_HEADER_SIZE)
        return false;
    *number = Parameter(message);
    return true;
}

bool RuxCsNabroProxyGetCommand20093Text(const uint8_t* message, size_t length, RuxString* text)
{
    return PayloadText(message, length, text);
}

bool RuxCsNabroProxyGetCommand20094Text(const uint8_t* message, size_t length, RuxString* text)
{
    return PayloadText(message, length, text);
}
