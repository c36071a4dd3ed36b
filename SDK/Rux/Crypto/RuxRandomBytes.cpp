/*
 * Serves random bytes from one shared generator, drawing large requests straight into the caller's
 * buffer and the remainder from a pool. Initialize brings up the crypto module, mutex and
 * generator in that order, and only then opens the service through the running flag. The
 * generator, the pool and its read position are used under the mutex in RuxRandomGetBytes.
 */
#include "RuxRandomBytes.h"

#include <atomic>
#include <cstring>

#include "RuxCrypto.h"
#include "RuxCryptoInternal.h"
#include "RuxCtrDrbg.h"
#include "RuxMutex.h"

using rux::crypto::SecureZero;

namespace
{
RuxCtrDrbg g_generator;
RuxMutex g_mutex;
uint8_t g_pool[RUX_RANDOM_POOL_SIZE];
size_t g_readPosition = RUX_RANDOM_POOL_SIZE;  // the pool starts empty
// Set while the mutex exists, so a call outside the service's lifetime never touches it.
std::atomic<bool> g_running{false};

void generateEngineBytes(RuxRandomEngine*, void* buffer, size_t n)
{
    RuxRandomGetBytes(buffer, n);
}

const RuxRandomEngineOperations kEngineOperations = {generateEngineBytes};
}  // namespace

bool RuxRandomInitialize(void)
{
    if (!RuxCryptoInitialize())
        return false;
    if (!RuxMutexConstruct(&g_mutex))
    {
        RuxCryptoUninitialize();
        return false;
    }
    // Each failure undoes the earlier steps in reverse, so the crypto reference taken above is
    // given back.
    if (!RuxCtrDrbgConstruct(&g_generator, nullptr, 0))
    {
        RuxMutexDestruct(&g_mutex);
        RuxCryptoUninitialize();
        return false;
    }
    g_running = true;
    return true;
}

void RuxRandomUninitialize(void)
{
    // Cleared first, so that calls arriving from here on are refused before they reach the mutex.
    g_running = false;
    RuxCtrDrbgDestruct(&g_generator);
    RuxMutexDestruct(&g_mutex);
    RuxCryptoUninitialize();
}

bool RuxRandomGetBytes(void* buffer, size_t length)
{
    if (!g_running)
        return false;
    RuxMutexGuard lock(&g_mutex);
    // A failed generator has wiped itself; the pool must not keep serving after that.
    if (RuxCtrDrbgIsUninstantiated(&g_generator))
        return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // A request of exactly 500 bytes goes through the pool, while 1001 bytes take two direct draws
    // and 1 pool byte.
    while (length > RUX_RANDOM_POOL_SIZE)
    {
        if (!RuxCtrDrbgGetBytes(&g_generator, out, RUX_RANDOM_POOL_SIZE))
            return false;
        out += RUX_RANDOM_POOL_SIZE;
        length -= RUX_RANDOM_POOL_SIZE;
    }
    if (length == 0)
        return true;
    if (RUX_RANDOM_POOL_SIZE - g_readPosition < length)
    {
        // Marked empty before the refill, so a failed draw leaves no bytes counted as available.
        g_readPosition = RUX_RANDOM_POOL_SIZE;
        if (!RuxCtrDrbgGetBytes(&g_generator, g_pool, RUX_RANDOM_POOL_SIZE))
            return false;
        g_readPosition = 0;
    }
    std::memcpy(out, g_pool + g_readPosition, length);
    // Bytes handed out must not stay behind in the pool.
    SecureZero(g_pool + g_readPosition, length);
    g_readPosition += length;
    return true;
}

RuxRandomEngine* RuxRandomGetEngine(RuxRandomEngine* engine)
{
    engine->operations = &kEngineOperations;
    return engine;
}

const RuxCtrDrbg* RuxRandomGetGeneratorForTest(void)
{
    return &g_generator;
}
const uint8_t* RuxRandomGetPoolForTest(void)
{
    return g_pool;
}
size_t RuxRandomGetPoolRemainingForTest(void)
{
    return RUX_RANDOM_POOL_SIZE - g_readPosition;
}
