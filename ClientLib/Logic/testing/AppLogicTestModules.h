#pragma once
// The modules the client library initialises before it builds the core, for the test programs
// and benchmarks that build a core of their own: all of them in the library's order, and their
// release in the reverse order.

#include "AppEmcpClient.h"
#include "AppNcapClient.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "RuxAppFramework.h"
#include "RuxCsConfClient.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "SrtpPlugIn.h"

// False at the first module that does not start; the ones before it stay started.
inline bool AppLogicTestInitializeModules()
{
    return RuxAppFrameworkInitialize() && RuxCsNabroProxyInitialize() &&
           RuxCsWebProxyInitialize() && RuxCsTlsInitialize() && SrtpPlugInInitialize() &&
           AppEmcpClientInitialize() && AppNcapClientInitialize() && AppWpadInitialize() &&
           AppNcsoapClientInitialize() && RuxCsConfClientInitialize();
}

inline void AppLogicTestUninitializeModules()
{
    RuxCsConfClientUninitialize();
    AppNcsoapClientUninitialize();
    AppWpadUninitialize();
    AppNcapClientUninitialize();
    AppEmcpClientUninitialize();
    SrtpPlugInUninitialize();
    RuxCsTlsUninitialize();
    RuxCsWebProxyUninitialize();
    RuxCsNabroProxyUninitialize();
    RuxAppFrameworkUninitialize();
}
