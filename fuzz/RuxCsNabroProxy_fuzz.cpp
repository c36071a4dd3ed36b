// Fuzzes every parser of the media proxy's messages, which arrive from the proxy (or anyone on the
// path to it). Each answer must stay inside the input: a text or datagram the parser answers is
// read whole here, so a bound that lets it run past the message shows under AddressSanitizer, and
// a split 2007 must account for every payload byte (else the fuzzer aborts).
//   build/fuzz/fuzz/RuxCsNabroProxy_fuzz -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RuxCsNabroProxy.h"

namespace
{
volatile uint8_t g_sink;

void Touch(const uint8_t* data, size_t length)
{
    uint8_t x = 0;
    for (size_t i = 0; i < length; i++) x ^= data[i];
    g_sink = x;
}

void TouchText(bool ok, RuxString* text)
{
    if (!ok)
        return;
    Touch(reinterpret_cast<const uint8_t*>(RuxStringData(text)), RuxStringLength(text));
    RuxStringDestruct(text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<uint8_t> owned(input, input + size);
    const uint8_t* m = owned.data();
    RuxCsNabroProxyGetCommand(m, size);
    RuxString text;
    TouchText(RuxCsNabroProxyGetOpenTcpAddress(m, size, &text), &text);
    TouchText(RuxCsNabroProxyGetUdpCreateSuccess(m, size, &text), &text);
    TouchText(RuxCsNabroProxyGetCommand20093Text(m, size, &text), &text);
    TouchText(RuxCsNabroProxyGetCommand20094Text(m, size, &text), &text);
    const uint8_t* data = nullptr;
    size_t length = 0;
    if (RuxCsNabroProxyGetTcpData(m, size, &data, &length))
        Touch(data, length);
    uint16_t port = 0;
    RuxCsNabroProxyGetCreateUdpPort(m, size, &port);
    RuxCsNabroProxyGetReplaceUdpPort(m, size, &port);
    uint32_t number = 0;
    RuxCsNabroProxyGetPingNumber(m, size, &number);
    if (RuxCsNabroProxyGetUdpData(m, size, &text, &data, &length))
    {
        if (length == 0 || data + length != m + size ||
            RuxStringLength(&text) > static_cast<size_t>(data - m) - 16)
            abort();
        Touch(data, length);
        TouchText(true, &text);
    }
    return 0;
}
