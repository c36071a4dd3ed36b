// Crypto module initialisation: routine selection, known-answer tests, entropy source, module
// mutex.
#include "RuxCrypto.h"

#include <cpuid.h>

#include <cstring>

#include "RuxCryptoInternal.h"
#include "RuxCryptoTesting.h"

namespace rux::crypto
{
// Brings AES, SHA-1, the entropy stream and the mutex up in a fixed order and takes them down
// again, with g_initCount deciding which calls do real work. Routines are selected before their
// known answers run, so the tests exercise the choice just made. The generator's tests come last,
// once the stream and the mutex that its normal mode needs exist. A failing step releases what the
// earlier steps acquired and leaves the count at 0.
FILE* g_entropySource = nullptr;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
// Tearing the module down does not reset this, so nonces keep rising when it is initialised again
// in the same process.
uint64_t g_nonceCounter = 0;
bool g_selfTestFault = false;

void SecureZero(void* data, size_t length)
{
    explicit_bzero(data, length);
}

// Differences are OR-ed together over the full length, so no early exit shows where the runs
// differ: a last pair of 5 and 6 leaves 3, hence false. A length of 0 gives true.
bool ConstantTimeEqual(const void* a, const void* b, size_t length)
{
    const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
    const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= x[i] ^ y[i];
    return difference == 0;
}
}  // namespace rux::crypto

using namespace rux::crypto;

namespace
{
int32_t g_initCount = 0;

uint32_t cpuFeatures()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // A processor without leaf 1 reports no features, so neither flag is set.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    uint32_t features = 0;
    if (ecx & (1u << 25))
        features |= kCpuAes;
    if (ecx & (1u << 9))
        features |= kCpuSsse3;
    return features;
}

void closeEntropySource()
{
    if (g_entropySource)
        std::fclose(g_entropySource);
    // The null marks the stream as closed: a second call does nothing, and gathering entropy fails
    // instead of reading a closed stream.
    g_entropySource = nullptr;
}

// Expects an initialised mutex and leaves g_initCount to the caller.
void tearDown()
{
    pthread_mutex_destroy(&g_mutex);
    closeEntropySource();
    Sha1Clear();
    AesClear();
}

// Runs at program load, before main and before any SDK module starts.
__attribute__((constructor)) void loadTimeInitialize()
{
    RuxCryptoInitialize();
}
__attribute__((destructor)) void exitUninitialize()
{
    RuxCryptoUninitialize();
}
}  // namespace

bool RuxCryptoInitialize(void)
{
    if (g_initCount > 0)
    {
        ++g_initCount;
        return true;
    }
    const uint32_t features = cpuFeatures();
    AesSelect(features);
    if (!RunAesTests())
    {
        AesClear();
        return false;
    }
    Sha1Select(features);
    if (!RunSha1Tests() || !RunHmacTests())
    {
        Sha1Clear();
        AesClear();
        return false;
    }
    g_entropySource = std::fopen("/dev/urandom", "rb");
    if (!g_entropySource)
    {
        Sha1Clear();
        AesClear();
        return false;
    }
    if (pthread_mutex_init(&g_mutex, nullptr) != 0)
    {
        // tearDown cannot serve here, because it would destroy a mutex whose initialisation
        // failed.
        closeEntropySource();
        Sha1Clear();
        AesClear();
        return false;
    }
    if (!RunDrbgTests())
    {
        tearDown();
        return false;
    }
    g_initCount = 1;
    return true;
}

void RuxCryptoUninitialize(void)
{
    if (g_initCount == 0)
        return;
    if (--g_initCount == 0)
        tearDown();
}

bool RuxCryptoIsInitialized(void)
{
    return g_initCount != 0;
}

bool RuxCryptoSelfTest(void)
{
    if (RunAesTests() && RunSha1Tests() && RunHmacTests() && RunDrbgTests())
        return true;
    if (g_initCount > 0)
        tearDown();
    // Holders of older references may still call RuxCryptoUninitialize; at 0 it returns at once.
    g_initCount = 0;
    return false;
}

bool RuxCryptoConstantTimeEqual(const void* a, const void* b, size_t length)
{
    return ConstantTimeEqual(a, b, length);
}

// ---- Test hooks ----

uint32_t RuxCryptoGetCpuFeaturesForTest(void)
{
    const uint32_t features = cpuFeatures();
    return ((features & kCpuAes) ? RUX_CRYPTO_CPU_AES : 0) |
           ((features & kCpuSsse3) ? RUX_CRYPTO_CPU_SSSE3 : 0);
}

uint32_t RuxCryptoSelectForTest(uint32_t features)
{
    // Masking keeps a test from selecting instructions this processor lacks; the answer tells it
    // which of the requested flags took effect.
    const uint32_t used = features & RuxCryptoGetCpuFeaturesForTest();
    uint32_t internal = 0;
    if (used & RUX_CRYPTO_CPU_AES)
        internal |= kCpuAes;
    if (used & RUX_CRYPTO_CPU_SSSE3)
        internal |= kCpuSsse3;
    AesSelect(internal);
    Sha1Select(internal);
    return used;
}

void RuxCryptoSetSelfTestFaultForTest(bool fault)
{
    g_selfTestFault = fault;
}
int32_t RuxCryptoGetInitCountForTest(void)
{
    return g_initCount;
}
bool RuxCryptoEntropySourceIsOpenForTest(void)
{
    return g_entropySource != nullptr;
}

uint64_t RuxCryptoGetNonceCounterForTest(void)
{
    pthread_mutex_lock(&g_mutex);
    const uint64_t value = g_nonceCounter;
    pthread_mutex_unlock(&g_mutex);
    return value;
}

void RuxCryptoSetNonceCounterForTest(uint64_t value)
{
    pthread_mutex_lock(&g_mutex);
    g_nonceCounter = value;
    pthread_mutex_unlock(&g_mutex);
}
