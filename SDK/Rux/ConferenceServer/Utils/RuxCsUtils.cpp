/*
 * Brings the shared modules up and down through one initialisation table and keeps what callers
 * ask for: the log category, the build name and counters of the OpenSSL work. The first
 * initialisation runs the table and then builds the name; later ones only raise the count. The
 * last uninitialisation destroys the name before the table is unwound. The use counts and the name
 * are plain globals without a lock, so set-up and teardown must not overlap.
 */
#include "RuxCsUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <atomic>

#include "RuxCsUtilsInternal.h"
#include "RuxCsWatchdog.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxStdCLib.h"
#include "RuxThread.h"
#include "RuxTransport.h"
#include "RuxUtils.h"
#include "RuxVersion.h"

namespace
{
int32_t g_initCount = 0;
RuxLogCategory g_category = -1;
RuxString g_buildName;
bool g_buildNameBuilt = false;

// OpenSSL set-up: counted separately from the module, as its own table entry.
int32_t g_openSslUseCount = 0;
std::atomic<uint64_t> g_openSslSetUpRuns{0};
// Atomic because threads may end at the same time.
std::atomic<uint64_t> g_openSslThreadExitRuns{0};

void OpenSslThreadExit(RuxThread*, void*)
{
    OPENSSL_thread_stop();
    g_openSslThreadExitRuns.fetch_add(1, std::memory_order_relaxed);
}

bool OpenSslInitialize(void)
{
    if (g_openSslUseCount > 0)
    {
        ++g_openSslUseCount;
        return true;
    }
    // Registered before the library set-up so that a failure there can simply take it back; the
    // count stays 0 and a later call tries again.
    if (!RuxThreadRegisterExitCallback(OpenSslThreadExit, nullptr))
        return false;
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr) != 1)
    {
        RuxThreadUnregisterExitCallback(OpenSslThreadExit, nullptr);
        return false;
    }
    g_openSslSetUpRuns.fetch_add(1, std::memory_order_relaxed);
    g_openSslUseCount = 1;
    return true;
}

void OpenSslUninitialize(void)
{
    if (g_openSslUseCount <= 0 || --g_openSslUseCount > 0)
        return;
    // The calling thread lives on and the exit callback is about to go, so its OpenSSL state is
    // freed here.
    OPENSSL_thread_stop();
    RuxThreadUnregisterExitCallback(OpenSslThreadExit, nullptr);
}

const RuxInitTable kCsUtilsTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},           {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},   {OpenSslInitialize, OpenSslUninitialize},
    {RuxCsWatchdogInitialize, RuxCsWatchdogUninitialize},
};
}  // namespace

bool RuxCsUtilsBuildNameFromTag(RuxString* name, const char* tag)
{
    RuxStringClear(name);
    const size_t length = RuxStrLen(tag);
    if (length < 10)
        return true;
    // Drops the 7 characters of "$Name: " and the 2 of " $" without comparing them: a 10-character
    // tag leaves 1, a 31-character tag leaves 22. Shorter tags have returned above, since length -
    // 9 would be 0 or wrap around.
    return RuxStringAssignCStrLen(name, tag + 7, length - 9) != nullptr;
}

bool RuxCsUtilsInitialize(void)
{
    // Read before the table call, which raises the count.
    const bool first = g_initCount == 0;
    if (!RuxInitTableInitializeEx(kCsUtilsTable, &g_initCount))
        return false;
    if (!first)
        return true;
    g_category = RuxLogRegisterCategory("RuxCsUtils", "Conference Server Utils");
    if (RuxStringConstructDefault(&g_buildName, RuxAllocatorGetDefault()) &&
        RuxCsUtilsBuildNameFromTag(&g_buildName, RuxGetSdkBuildTag()))
    {
        g_buildNameBuilt = true;
        return true;
    }
    RuxStringDestruct(&g_buildName);
    RuxInitTableUninitializeEx(kCsUtilsTable, &g_initCount);
    return false;
}

void RuxCsUtilsUninitialize(void)
{
    // A count of 1 marks the last user; earlier calls leave the name for the others.
    if (g_initCount == 1 && g_buildNameBuilt)
    {
        RuxStringDestruct(&g_buildName);
        g_buildNameBuilt = false;
    }
    RuxInitTableUninitializeEx(kCsUtilsTable, &g_initCount);
}

RuxLogCategory RuxCsUtilsGetLogCategory(void)
{
    return g_category;
}

const RuxString* RuxCsUtilsGetBuildName(void)
{
    return &g_buildName;
}

const char* RuxCsUtilsGetOpenSslVersion(void)
{
    return OpenSSL_version(OPENSSL_VERSION);
}

bool RuxCsUtilsFipsModeEnabled(void)
{
    return EVP_default_properties_is_fips_enabled(nullptr) == 1;
}

bool RuxCsUtilsSetFipsMode(bool on)
{
    return EVP_default_properties_enable_fips(nullptr, on ? 1 : 0) == 1;
}

int32_t RuxCsOpenSslUseCount(void)
{
    return g_openSslUseCount;
}

uint64_t RuxCsOpenSslSetUpRuns(void)
{
    return g_openSslSetUpRuns.load(std::memory_order_relaxed);
}

uint64_t RuxCsOpenSslThreadExitRuns(void)
{
    return g_openSslThreadExitRuns.load(std::memory_order_relaxed);
}
