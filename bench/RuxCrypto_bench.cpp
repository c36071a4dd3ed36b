// Throughput of the SDK's own AES-128-CTR, SHA-1 and HMAC-SHA1 on 1200-byte packets, side by side
// with OpenSSL doing the same per-packet work (a fresh counter block per packet for CTR, a fresh
// message under a kept key for HMAC).
//
// Run: build/bench/bench/RuxCrypto_bench   (cmake --preset bench && cmake --build build/bench)
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "RuxAes.h"
#include "RuxCrypto.h"
#include "RuxCryptoTesting.h"
#include "RuxHmacSha1.h"
#include "RuxSha1.h"

namespace
{
constexpr size_t kPacket = 1200;

// Every benchmark here gets the same reproducible bytes: index 0 gives 7, index 1 gives 38, index
// 8 gives 255 and index 9 wraps from 286 to 30.
std::vector<uint8_t> packet()
{
    std::vector<uint8_t> p(kPacket);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 31 + 7);
    return p;
}

// The AES benchmarks use the first 16 bytes as their key; the HMAC benchmarks use all 20.
const uint8_t kKey[20] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                          0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x01, 0x02, 0x03, 0x04};

// Runs the SDK's CTR code on the path chosen by features. Zero asks for no processor feature, so
// that variant passes the check on any machine.
void aesCtr(benchmark::State& state, uint32_t features)
{
    if ((RuxCryptoGetCpuFeaturesForTest() & features) != features)
    {
        state.SkipWithError("processor lacks the features of this path");
        return;
    }
    // Selected before the key expansion, so that the key schedule and the encryption run under the
    // same choice.
    RuxCryptoSelectForTest(features);
    RuxAesContext context;
    RuxAesExpandKey(&context, kKey, 16);
    std::vector<uint8_t> data = packet();
    uint8_t counter[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t index = 0;
    for (auto _ : state)
    {
        // Bytes 8 to 11 take the packet index in the host's byte order and the first eight stay
        // fixed, which gives each packet a different starting block.
        std::memcpy(counter + 8, &++index, sizeof index);
        // Encrypts in place, so each iteration works on the previous one's output and no copy is
        // timed.
        RuxAesCtrCrypt(&context, counter, data.data(), data.data(), data.size());
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
    RuxAesDestruct(&context);
    // The selection is global, so it is set back for the benchmarks that follow. The skip above
    // returns before changing it and has nothing to restore.
    RuxCryptoSelectForTest(RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3);
}

void RuxAes128CtrInstructions(benchmark::State& state)
{
    aesCtr(state, RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3);
}
void RuxAes128CtrTable(benchmark::State& state)
{
    aesCtr(state, 0);
}

void OpenSslAes128Ctr(benchmark::State& state)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Cipher and key are set once, outside the clock, matching the single key expansion on the SDK
    // side.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey, nullptr);
    std::vector<uint8_t> data = packet();
    uint8_t counter[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t index = 0;
    int written = 0;
    for (auto _ : state)
    {
        std::memcpy(counter + 8, &++index, sizeof index);
        // Null cipher and key keep the existing ones, so only the counter block is replaced. A
        // 1200-byte packet takes 75 blocks, so the big-endian block count stays within the last
        // four bytes and does not run into the index.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter);
        // CTR is a stream mode: the output is as long as the input and no final call is needed.
        EVP_EncryptUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
    EVP_CIPHER_CTX_free(ctx);
}

// Built like aesCtr: check the features, select the path, measure, then set the global selection
// back.
void sha1(benchmark::State& state, uint32_t features)
{
    if ((RuxCryptoGetCpuFeaturesForTest() & features) != features)
    {
        state.SkipWithError("processor lacks the features of this path");
        return;
    }
    RuxCryptoSelectForTest(features);
    const std::vector<uint8_t> data = packet();
    uint8_t digest[20];
    for (auto _ : state)
    {
        RuxSha1Digest(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
    RuxCryptoSelectForTest(RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3);
}

void RuxSha1Ssse3(benchmark::State& state)
{
    // Asks for SSSE3 alone, so this also runs on a processor without AES instructions.
    sha1(state, RUX_CRYPTO_CPU_SSSE3);
}
void RuxSha1Portable(benchmark::State& state)
{
    sha1(state, 0);
}

void OpenSslSha1(benchmark::State& state)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const std::vector<uint8_t> data = packet();
    uint8_t digest[20];
    unsigned int length = 0;
    for (auto _ : state)
    {
        // Starts a new message in the same context, so no allocation of a context is timed.
        EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
    EVP_MD_CTX_free(ctx);
}

// The SRTP pattern: one keyed context, then Reset / Update / Final per packet.
void RuxHmacSha1Packet(benchmark::State& state)
{
    RuxHmacSha1 context;
    RuxHmacSha1Construct(&context, kKey, sizeof kKey);
    const std::vector<uint8_t> data = packet();
    // The SDK is asked for a tag cut to 10 bytes, while the OpenSSL counterpart writes the full
    // 20. The hashing work is the same either way.
    uint8_t tag[10];
    for (auto _ : state)
    {
        RuxHmacSha1Reset(&context);
        RuxHmacSha1Update(&context, data.data(), data.size());
        RuxHmacSha1Final(&context, tag, sizeof tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
    RuxHmacSha1Destruct(&context);
}

void OpenSslHmacSha1Packet(benchmark::State& state)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // A writable array because the OSSL_PARAM helper takes a non-const char pointer. The size 0
    // passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // Sets key and digest once; the calls inside the loop pass a null key and so keep both.
    EVP_MAC_init(ctx, kKey, sizeof kKey, params);
    const std::vector<uint8_t> data = packet();
    uint8_t tag[20];
    size_t length = 0;
    for (auto _ : state)
    {
        EVP_MAC_init(ctx, nullptr, 0, nullptr);  // same key, new message
        EVP_MAC_update(ctx, data.data(), data.size());
        EVP_MAC_final(ctx, tag, &length, sizeof tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
    // The context is released before the algorithm that it was created from.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}
}  // namespace

BENCHMARK(RuxAes128CtrInstructions);
BENCHMARK(RuxAes128CtrTable);
BENCHMARK(OpenSslAes128Ctr);
BENCHMARK(RuxSha1Ssse3);
BENCHMARK(RuxSha1Portable);
BENCHMARK(OpenSslSha1);
BENCHMARK(RuxHmacSha1Packet);
BENCHMARK(OpenSslHmacSha1Packet);
