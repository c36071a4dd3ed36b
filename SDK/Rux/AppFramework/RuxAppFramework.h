#pragma once
// The application framework module: the log category of every application-framework object, the
// SDK modules a media endpoint needs, and one process-wide network loop ("Socket/Timer loop") with
// the TCP and UDP transports that the framework's signaling and media use under the type names
// "TCP" and "UDP".
//
// RuxAppFrameworkInitialize runs, through one reference-counted table, the Utils, Os, UI, client,
// device-manager, SCIP and H.264 plug-in modules, the transport loop and the log category, in that
// order; only the last RuxAppFrameworkUninitialize undoes it, backwards. The client core may take
// either transport out of the default transport manager to put another under its type name, and
// registers the framework's one again afterwards; the transport objects live as long as the module.

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTransport.h"
#include "RuxUdpTransport.h"

// "RuxAppFramework" ("Application framework"); -1 until registered.
extern RuxLogCategory g_ruxAppFrameworkLogCategory;

struct RuxAppFrameworkTransportLoop
{
    uint8_t initialized;  // 1 while the loop and both transports exist and are registered
    RuxSocketTimerLoop loop;
    RuxTcpTransport tcp;
    RuxUdpTransport udp;
};

bool RuxAppFrameworkInitialize(void);
void RuxAppFrameworkUninitialize(void);
// Registers the log category unless that is done already; always true.
bool RuxAppFrameworkRegister(void);
// Builds the loop thread and both transports on its socket engine and registers the transports;
// null when a step fails, with everything built so far undone and nothing left registered.
RuxAppFrameworkTransportLoop* RuxAppFrameworkTransportLoopConstruct(
    RuxAppFrameworkTransportLoop* loop, RuxAllocator* allocator);
// Undoes the above; nothing when the record is not initialised.
void RuxAppFrameworkTransportLoopDestruct(RuxAppFrameworkTransportLoop* loop);

// Withdraw and restore the framework's transports in the default transport manager. Withdrawing
// touches only the framework's own registration; restoring while another transport holds the type
// name leaves that one in place. Neither reports a result. Only while the module is initialised.
void RuxAppFrameworkUnregisterTcpTransport(void);
void RuxAppFrameworkUnregisterUdpTransport(void);
void RuxAppFrameworkRegisterTcpTransport(void);
void RuxAppFrameworkRegisterUdpTransport(void);

// Null while the module is not initialised.
RuxTransport* RuxAppFrameworkGetTcpTransport(void);
RuxTransport* RuxAppFrameworkGetUdpTransport(void);
RuxSocketTimerLoop* RuxAppFrameworkGetSocketTimerLoop(void);
// The module answers this query with true and does nothing else.
bool RuxAppFrameworkIsAvailable(void);
