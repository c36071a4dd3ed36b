#pragma once
// RuxCsUtils: the common base of the conference-server modules (connection and contact managers,
// proxies, TLS, endpoint client); each lists RuxCsUtilsInitialize in its initialisation table.
//
// Initialisation runs the Utils, Os and Transport modules, the process-wide OpenSSL set-up and the
// watchdog (RuxCsWatchdog.h), then registers the log category "RuxCsUtils" and builds the SDK build
// name. Everything is reference counted; initialisation runs on one thread at a time.
//
// OpenSSL 3 locks itself, so the set-up only initialises the library (OPENSSL_init_ssl) and
// registers a thread-exit callback that frees the ending thread's OpenSSL state
// (OPENSSL_thread_stop). Its teardown removes nothing global: OpenSSL cannot be set up again after
// OPENSSL_cleanup, so that is never called.

#include "RuxLog.h"
#include "RuxString.h"
#include "RuxTypes.h"

bool RuxCsUtilsInitialize(void);
void RuxCsUtilsUninitialize(void);

// "RuxCsUtils"; -1 before initialisation.
RuxLogCategory RuxCsUtilsGetLogCategory(void);
// The build name taken from the SDK's build tag ("BUILD_SDK_2_1_5_340_17"); owned by the module,
// valid while it is initialised.
const RuxString* RuxCsUtilsGetBuildName(void);
// OpenSSL's version text.
const char* RuxCsUtilsGetOpenSslVersion(void);
// Whether OpenSSL's default properties ask for FIPS implementations.
bool RuxCsUtilsFipsModeEnabled(void);
// Switches FIPS mode on or off; true when OpenSSL accepted the change. Without a FIPS provider
// every later fetch of an algorithm fails while it is on.
bool RuxCsUtilsSetFipsMode(bool on);
