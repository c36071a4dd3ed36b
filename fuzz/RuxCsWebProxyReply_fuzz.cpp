// Fuzzes what a web proxy sends back to a CONNECT: the reply framing (in chunks whose sizes the
// first input byte picks), the reply parser with every scheme allowed, and the NTLM challenge
// reader on whatever challenge the parser decoded. Nothing a proxy sends may reach an assertion.
//   build/fuzz/fuzz/RuxCsWebProxyReply_fuzz -max_total_time=60
#include <cstdint>
#include <string>

#include "RuxCsWebProxy.h"
#include "RuxCsWebProxyInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxCsWebProxyInitialize();
    if (!initialized || size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;
    RuxCsWebProxyReplyCollector collector;
    const RuxCsWebProxySchemesAllowed all{true, true, true};
    size_t pos = 0;
    while (pos < size)
    {
        const size_t n = std::min(chunk, size - pos);
        bool complete = false;
        size_t consumed = 0;
        std::string reply;
        if (!RuxCsWebProxyTransportRecvConnectResponse(&collector, data + pos, n, &complete,
                                                       &consumed, &reply))
            return 0;
        if (consumed == 0 || consumed > n)
            __builtin_trap();
        pos += consumed;
        if (!complete)
            continue;
        RuxCsWebProxyParsedReply parsed;
        if (!RuxCsWebProxyTransportParseConnectResponse(reply, all, &parsed) || parsed.open)
            return 0;
        if (!parsed.challenge.empty())
        {
            RuxCsWebProxyNtlmChallenge challenge;
            RuxCsWebProxyNtlmGetChallenge(parsed.challenge.data(), parsed.challenge.size(),
                                          &challenge);
        }
        RuxCsWebProxyReplyCollectorReset(&collector);
        collector.skip = parsed.contentLength;
    }
    return 0;
}
