/*
 * Decides whether a connection goes through a web proxy, combining the caller's settings, a
 * ten-entry cache and a discovery step, and keeps one user name and password for the session.
 * AppWpadGetWebProxy reads the cache first when a discovery bit is set, then tries discovery, then
 * falls back to the proxy the caller already wrote into the answer. The plain cache functions pass
 * the wall clock to their At variants, which do the work for a given time. Cache and credentials
 * share one mutex, which exists only between AppWpadInitialize and AppWpadUninitialize, so the
 * functions that lock it test the atomic flag first.
 */
#include <atomic>
#include <cstring>

#include "AppWpadInternal.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxStdCLib.h"

namespace
{
constexpr size_t kEntries = 10;
constexpr int64_t kAgeLimitMs = 86400000;  // 24 hours

// One cached answer. Dropping an entry just clears inUse and leaves the old texts and time behind,
// so the other fields count only while inUse is true.
struct CacheEntry
{
    bool inUse;
    RuxTime storedAt;
    char destination[257];
    int32_t accessMethod;
    char address[257];
    char port[6];
};

// An empty userName stands for no stored credentials. Each field holds 63 characters and the
// terminator, less than the matching field of AppWpadWebProxy, so copying out cuts nothing
// further.
struct Credentials
{
    char userName[64];
    char password[64];
};

std::atomic<bool> g_initialized{false};
RuxMutex g_mutex;
CacheEntry g_cache[kEntries];
Credentials g_credentials;

// -1 means not registered yet. Relaxed ordering is enough because the number itself is all that is
// shared; no other data is published through it.
std::atomic<RuxLogCategory> g_category{-1};

RuxLogCategory Category()
{
    // Registered by whichever of this module and the client library comes first; the log answers
    // the existing id to the other.
    RuxLogCategory category = g_category.load(std::memory_order_relaxed);
    if (category == -1)
    {
        category = RuxLogRegisterCategory("AppWebProxy", "NabroClient WebProxy");
        g_category.store(category, std::memory_order_relaxed);
    }
    return category;
}

// Takes no lock: AppWpadInitialize calls it before the mutex exists, AppWpadCacheClear with the
// mutex held. Zero bytes mean inUse false and an empty user name, which is the empty state of both
// stores.
void ClearAll()
{
    std::memset(g_cache, 0, sizeof g_cache);
    std::memset(&g_credentials, 0, sizeof g_credentials);
}

bool Empty(const char* text)
{
    return !text || !*text;
}
}  // namespace

bool AppWpadInitialize(void)
{
    if (g_initialized.load())
        return true;
    ClearAll();
    if (!RuxMutexConstruct(&g_mutex))
        return false;
    Category();
    // Set last, once the state is cleared and the mutex exists, because the other functions take a
    // true flag as leave to lock. If the mutex cannot be made the flag stays false, and a later
    // call tries again.
    g_initialized.store(true);
    return true;
}

void AppWpadUninitialize(void)
{
    // The exchange lets one caller through, so repeated calls do not destruct the mutex twice.
    if (!g_initialized.exchange(false))
        return;
    RuxMutexDestruct(&g_mutex);
}

void AppWpadCacheClear(void)
{
    if (!g_initialized.load())
        return;
    {
        RuxMutexGuard lock(&g_mutex);
        ClearAll();
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "Webproxy cache is cleared");
}

void AppWpadInitWebProxyQuery(AppWpadWebProxyQuery* query, const char* destination,
                              const char* scriptUrl, int32_t discoveryMethods)
{
    if (!query)
        return;
    RuxStrLCpy(query->destination, destination ? destination : "", sizeof query->destination);
    RuxStrLCpy(query->scriptUrl, scriptUrl ? scriptUrl : "", sizeof query->scriptUrl);
    query->discoveryMethods = discoveryMethods;
}

bool AppWpadDiscoverWebProxy(const AppWpadWebProxyQuery*, AppWpadWebProxy*)
{
    return false;
}

// The answer is input as well as output: on the configured paths only accessMethod is written, and
// the address and port the caller filled in stand as they are. A false return means no decision
// was reached.
bool AppWpadGetWebProxy(const AppWpadWebProxyQuery* query, AppWpadWebProxy* answer)
{
    if (!g_initialized.load() || !query || !answer)
        return false;
    const char* d = query->destination;
    const int32_t m = query->discoveryMethods;
    const bool configured = (m & APP_WPAD_METHOD_CONFIGURED) != 0;
    // Without a discovery bit the cache is not consulted: methods 4 answers the caller's proxy at
    // once, and methods 0 answers false.
    if (!(m & (APP_WPAD_METHOD_AUTO_DETECT | APP_WPAD_METHOD_SCRIPT_URL)))
    {
        if (configured)
        {
            answer->accessMethod = APP_WPAD_ACCESS_PROXY;
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Configured to use Web-proxy %s:%s for dest %s",
                    answer->address, answer->port, d);
            return true;
        }
        RUX_LOG(RUX_LOG_DEBUG, Category(), "WebProxy discovery for dest %s hit an unexpected state",
                d);
        return false;
    }
    // A cached answer wins over the configured proxy, for example with methods 5 (auto detect and
    // configured).
    if (AppWpadFindWebProxyInCache(d, answer))
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Web-proxy %s:%s for dest %s is retrieved from cache. Access method = %d",
                answer->address, answer->port, d, answer->accessMethod);
        return true;
    }
    if (AppWpadDiscoverWebProxy(query, answer))
    {
        AppWpadAddWebProxyToCache(d, answer);
        if (answer->accessMethod == APP_WPAD_ACCESS_PROXY)
            RUX_LOG(RUX_LOG_INFO, Category(), "Web-proxy %s:%s for dest %s is cached",
                    answer->address, answer->port, d);
        else if (answer->accessMethod == APP_WPAD_ACCESS_DIRECT)
            RUX_LOG(RUX_LOG_INFO, Category(), "Web-proxy cached for dest %s is direct access", d);
        return true;
    }
    // The configured proxy is not stored in the cache, so it cannot later pass for a discovered
    // answer.
    if (configured)
    {
        answer->accessMethod = APP_WPAD_ACCESS_PROXY;
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Auto discovery did not provided WebProxy. So using configured Web-proxy %s:%s "
                "for dest %s",
                answer->address, answer->port, d);
        return true;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Auto discovery did not provided WebProxy for dest %s", d);
    return false;
}

bool AppWpadFindWebProxyInCache(const char* destination, AppWpadWebProxy* answer)
{
    return AppWpadFindWebProxyInCacheAt(destination, answer, RuxTimeGetCurrentWallTime());
}

// Besides looking up, this drops the outdated entries it passes on the way. The walk ends at a
// hit, so outdated entries behind it stay until a later lookup reaches them.
bool AppWpadFindWebProxyInCacheAt(const char* destination, AppWpadWebProxy* answer, RuxTime now)
{
    if (!g_initialized.load() || Empty(destination) || !answer)
        return false;
    RuxMutexGuard lock(&g_mutex);
    for (CacheEntry& e : g_cache)
    {
        if (!e.inUse)
            continue;
        // The limit is inclusive: an entry aged exactly 86400000 ms still answers, one aged
        // 86400001 ms does not.
        const bool fresh = RuxTimeDifferenceMilliseconds(now, e.storedAt) <= kAgeLimitMs;
        if (std::strcmp(e.destination, destination) == 0)
        {
            if (!fresh)
            {
                e.inUse = false;
                continue;
            }
            answer->accessMethod = e.accessMethod;
            // For direct access the caller's address and port are left untouched; only
            // accessMethod tells the caller not to use them.
            if (e.accessMethod == APP_WPAD_ACCESS_PROXY)
            {
                RuxStrLCpy(answer->address, e.address, sizeof answer->address);
                RuxStrLCpy(answer->port, e.port, sizeof answer->port);
            }
            return true;
        }
        if (!fresh)
        {
            e.inUse = false;
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Web-proxy %s:%s for dest %s is invalidated from cache as it is too old. "
                    "Access method = %d",
                    e.address, e.port, e.destination, e.accessMethod);
        }
    }
    return false;
}

void AppWpadAddWebProxyToCache(const char* destination, const AppWpadWebProxy* answer)
{
    AppWpadAddWebProxyToCacheAt(destination, answer, RuxTimeGetCurrentWallTime());
}

void AppWpadAddWebProxyToCacheAt(const char* destination, const AppWpadWebProxy* answer,
                                 RuxTime now)
{
    if (!g_initialized.load() || Empty(destination) || !answer)
        return;
    RuxMutexGuard lock(&g_mutex);
    // The destination's own entry first, so that a destination never holds two entries and a
    // lookup cannot answer the older one; then a free entry; then the oldest.
    CacheEntry* slot = nullptr;
    for (CacheEntry& e : g_cache)
        if (e.inUse && std::strcmp(e.destination, destination) == 0)
        {
            slot = &e;
            break;
        }
    for (size_t i = 0; !slot && i < kEntries; ++i)
        if (!g_cache[i].inUse)
            slot = &g_cache[i];
    if (!slot)
    {
        // The strict comparison keeps the lowest index among equal times: stored times 5, 3, 3
        // select index 1.
        slot = &g_cache[0];
        for (CacheEntry& e : g_cache)
            if (e.storedAt < slot->storedAt)
                slot = &e;
    }
    slot->inUse = true;
    slot->storedAt = now;
    slot->accessMethod = answer->accessMethod;
    RuxStrLCpy(slot->destination, destination, sizeof slot->destination);
    RuxStrLCpy(slot->address, answer->address, sizeof slot->address);
    RuxStrLCpy(slot->port, answer->port, sizeof slot->port);
}

void AppWpadSetWebProxyUsernamePassword(const char* userName, const char* password)
{
    if (!g_initialized.load())
        return;
    RuxMutexGuard lock(&g_mutex);
    // Null clears both texts, while an empty name goes on to be stored with its password;
    // AppWpadGetWebProxyUsernamePassword reports either state as no credentials.
    if (!userName)
    {
        std::memset(&g_credentials, 0, sizeof g_credentials);
        return;
    }
    RuxStrLCpy(g_credentials.userName, userName, sizeof g_credentials.userName);
    RuxStrLCpy(g_credentials.password, password ? password : "", sizeof g_credentials.password);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Web-proxy user name set to %s", g_credentials.userName);
}

bool AppWpadGetWebProxyUsernamePassword(AppWpadWebProxy* answer)
{
    if (!g_initialized.load() || !answer)
        return false;
    RuxMutexGuard lock(&g_mutex);
    if (!g_credentials.userName[0])
        return false;
    RuxStrLCpy(answer->userName, g_credentials.userName, sizeof answer->userName);
    RuxStrLCpy(answer->password, g_credentials.password, sizeof answer->password);
    return true;
}

// Counts without looking at age, so an expired entry that no lookup has dropped yet is included.
// Each comparison adds 0 or 1.
size_t AppWpadCacheEntriesFor(const char* destination)
{
    if (!g_initialized.load() || Empty(destination))
        return 0;
    RuxMutexGuard lock(&g_mutex);
    size_t n = 0;
    for (const CacheEntry& e : g_cache)
        n += e.inUse && std::strcmp(e.destination, destination) == 0;
    return n;
}
