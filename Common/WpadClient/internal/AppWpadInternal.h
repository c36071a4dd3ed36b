#pragma once
// Seams of the web-proxy cache that its tests call with the time given.

#include "AppWpad.h"
#include "RuxTime.h"

bool AppWpadFindWebProxyInCacheAt(const char* destination, AppWpadWebProxy* answer, RuxTime now);
void AppWpadAddWebProxyToCacheAt(const char* destination, const AppWpadWebProxy* answer,
                                 RuxTime now);
// Entries in use for the destination (0 or 1 when the cache keeps one entry per destination).
size_t AppWpadCacheEntriesFor(const char* destination);
