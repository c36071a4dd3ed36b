// SRTP protect plus unprotect of 1200-byte RTP and 100-byte RTCP packets through libsrtp2, built
// twice from this file: SrtpPlugIn_bench with the SDK's own AES-ICM and HMAC-SHA1 modules in
// libsrtp2's kernel (as the plug-in runs it), SrtpStock_bench with stock libsrtp2. Replacing a
// kernel module is process-wide, so the two run in separate processes; run them one after the
// other on one core:
//
//   taskset -c 2 build/bench/bench/SrtpPlugIn_bench; taskset -c 2 build/bench/bench/SrtpStock_bench
//
// The null-cipher suite does the same work without the cipher: its time over the AES suite's
// is the share spent in HMAC-SHA1 (and libsrtp2's own bookkeeping).
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef SRTP_BENCH_STOCK
#include "SrtpPlugIn.h"
#endif

namespace
{
const uint8_t kKeyAndSalt[46] = {
    0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0, 0xd6, 0x4f, 0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39,
    0x0e, 0xc6, 0x75, 0xad, 0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6, 0x11, 0x22,
    0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};

void Initialize()
{
    static const bool ready = []
    {
#ifdef SRTP_BENCH_STOCK
        return srtp_init() == srtp_err_status_ok;
#else
        return SrtpPlugInInitialize();
#endif
    }();
    if (!ready)
        std::abort();
}

enum Suite
{
    kAes128Sha80,
    kAes256Sha80,
    kNullSha80
};

void SetSuite(Suite suite, srtp_crypto_policy_t* p)
{
    if (suite == kAes128Sha80)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p);
    else if (suite == kAes256Sha80)
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(p);
    else
        srtp_crypto_policy_set_null_cipher_hmac_sha1_80(p);
}

// A sending and a receiving libsrtp2 session on one key.
struct Sessions
{
    srtp_t send = nullptr;
    srtp_t receive = nullptr;
    explicit Sessions(Suite suite)
    {
        Initialize();
        uint8_t key[46];
        std::memcpy(key, kKeyAndSalt, sizeof key);
        for (bool outbound : {true, false})
        {
            srtp_policy_t policy;
            std::memset(&policy, 0, sizeof policy);
            SetSuite(suite, &policy.rtp);
            SetSuite(suite, &policy.rtcp);
            policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
            policy.key = key;
            policy.window_size = 1024;
            policy.allow_repeat_tx = outbound ? 1 : 0;
            if (srtp_create(outbound ? &send : &receive, &policy) != srtp_err_status_ok)
                std::abort();
        }
    }
    ~Sessions()
    {
        srtp_dealloc(receive);
        srtp_dealloc(send);
    }
};

void Rtp(benchmark::State& state, Suite suite)
{
    Sessions s(suite);
    const size_t size = 1200;
    std::vector<uint8_t> packet(size + SRTP_MAX_TRAILER_LEN);
    for (size_t i = 0; i < size; ++i) packet[i] = static_cast<uint8_t>(i * 31 + 7);
    packet[0] = 0x80;
    packet[1] = 96;
    uint16_t seq = 1;
    for (auto _ : state)
    {
        packet[2] = static_cast<uint8_t>(seq >> 8);
        packet[3] = static_cast<uint8_t>(seq);
        ++seq;
        int len = static_cast<int>(size);
        if (srtp_protect(s.send, packet.data(), &len) != srtp_err_status_ok ||
            srtp_unprotect(s.receive, packet.data(), &len) != srtp_err_status_ok)
        {
            state.SkipWithError("libsrtp2 failed");
            break;
        }
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void Rtcp(benchmark::State& state, Suite suite)
{
    Sessions s(suite);
    const size_t size = 100;
    std::vector<uint8_t> packet(size + SRTP_MAX_TRAILER_LEN + 4);
    for (size_t i = 0; i < size; ++i) packet[i] = static_cast<uint8_t>(i * 17 + 3);
    // A receiver report of 100 bytes: length field 24 words.
    packet[0] = 0x81;
    packet[1] = 201;
    packet[2] = 0;
    packet[3] = 24;
    for (auto _ : state)
    {
        int len = static_cast<int>(size);
        if (srtp_protect_rtcp(s.send, packet.data(), &len) != srtp_err_status_ok ||
            srtp_unprotect_rtcp(s.receive, packet.data(), &len) != srtp_err_status_ok)
        {
            state.SkipWithError("libsrtp2 failed");
            break;
        }
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
}  // namespace

BENCHMARK_CAPTURE(Rtp, Aes128Sha80, kAes128Sha80);
BENCHMARK_CAPTURE(Rtp, Aes256Sha80, kAes256Sha80);
BENCHMARK_CAPTURE(Rtp, NullSha80, kNullSha80);
BENCHMARK_CAPTURE(Rtcp, Aes128Sha80, kAes128Sha80);
BENCHMARK_CAPTURE(Rtcp, NullSha80, kNullSha80);
