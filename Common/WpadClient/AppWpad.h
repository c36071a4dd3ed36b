#pragma once
// Web-proxy decisions for outgoing connections (portal requests, the manager connection, the
// media join): through which web proxy, if any, the client reaches a destination. It combines the
// caller's proxy settings with a process-wide cache of discovered answers that ages out after 24
// hours, and holds the web-proxy user name and password typed in for this session (never
// stored). Discovery (automatic detection, proxy script) finds nothing on this platform, so every
// answer comes from the configured proxy.
//
// Threads: called from the client logic thread, the manager client's thread and the portal
// request threads; the cache and the credentials are guarded by the module's recursive mutex.
// Initialize and Uninitialize run during the client start, when no other thread uses the module.
// Before Initialize every operation does nothing and answers false.
//
// Log category "AppWebProxy"; the password is never logged.

#include <cstddef>
#include <cstdint>

#define APP_WPAD_METHOD_AUTO_DETECT 1
#define APP_WPAD_METHOD_SCRIPT_URL 2
#define APP_WPAD_METHOD_CONFIGURED 4

#define APP_WPAD_ACCESS_PROXY 1
#define APP_WPAD_ACCESS_DIRECT 2

struct AppWpadWebProxyQuery
{
    int32_t discoveryMethods;  // bit set of APP_WPAD_METHOD_*
    char scriptUrl[257];
    char destination[257];  // the host the connection goes to
};

// The answer. Callers clear it and fill address, port and credentials with the configured proxy
// before they ask.
struct AppWpadWebProxy
{
    int32_t accessMethod;  // APP_WPAD_ACCESS_*
    char address[257];
    char port[6];
    char userName[128];
    char password[257];
};

// Once per process; a second call does nothing. False when the mutex cannot be made.
bool AppWpadInitialize(void);
void AppWpadUninitialize(void);
// Forgets every cached answer and the session credentials.
void AppWpadCacheClear(void);

// Copies the texts (null reads as empty, cut to the fields) and the methods; nothing for a null
// query.
void AppWpadInitWebProxyQuery(AppWpadWebProxyQuery* query, const char* destination,
                              const char* scriptUrl, int32_t discoveryMethods);
// The access method for the query's destination; true when the answer holds a usable decision.
bool AppWpadGetWebProxy(const AppWpadWebProxyQuery* query, AppWpadWebProxy* answer);
// Cached answer for the destination, at most 24 hours old.
bool AppWpadFindWebProxyInCache(const char* destination, AppWpadWebProxy* answer);
// Stores a discovered answer: the destination's own entry, else a free one, else the oldest.
void AppWpadAddWebProxyToCache(const char* destination, const AppWpadWebProxy* answer);
// Discovery by automatic detection or proxy script: none on this platform, always false.
bool AppWpadDiscoverWebProxy(const AppWpadWebProxyQuery* query, AppWpadWebProxy* answer);

// A non-null user name stores both texts (each cut to 63 characters); null clears both.
void AppWpadSetWebProxyUsernamePassword(const char* userName, const char* password);
// Copies the stored credentials into the answer when a user name is stored.
bool AppWpadGetWebProxyUsernamePassword(AppWpadWebProxy* answer);
