#pragma once
// The web proxy of portal requests: the configuration the core gathers for a destination and the
// proxy found for it, and the process-wide knowledge whether the portal is reached through a
// proxy (1), directly (2) or not yet known (0).

#include <stdint.h>

#include "AppWpad.h"

struct AppWebProxyConfiguration : AppWpadWebProxyQuery
{
};

struct NabroClientPrivateWebProxyInfo : AppWpadWebProxy
{
};

// Back to "not yet known"; the core calls it at sign-out and when the configuration changes.
void NabroClientSoapInterfaceClearUsingWebProxy(void);
int32_t NabroClientPrivateSoapGetUsingWebProxy(void);
void NabroClientPrivateSoapSetUsingWebProxy(int32_t state);
