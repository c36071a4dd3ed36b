#pragma once
// Test seam of the UDP transport. CreateSocket hands a socket out only once the proxy has answered
// its 2004, so no public call reaches a socket that still waits for that answer; a test that must
// act on such a socket installs this hook. It runs on the creating thread with the new socket,
// before the connection to the proxy starts, and must not block. One hook for the process; null
// removes it.

#include "RuxTransportPlugIn.h"

typedef void (*RuxCsNabroProxyUdpSocketCreatedHook)(RuxTransportSocket* socket, void* context);

void RuxCsNabroProxyUdpTransportSetSocketCreatedHookForTest(
    RuxCsNabroProxyUdpSocketCreatedHook hook, void* context);
