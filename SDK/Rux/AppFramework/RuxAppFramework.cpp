#include "RuxAppFramework.h"

#include "RuxClient.h"
#include "RuxDeviceManager.h"
#include "RuxH264PlugIn.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxScipPlugIn.h"
#include "RuxThread.h"
#include "RuxTransportManager.h"
#include "RuxUi.h"
#include "RuxUtils.h"

RuxLogCategory g_ruxAppFrameworkLogCategory = -1;

namespace
{
int32_t g_initCount = 0;
// One static instance: the transports hold pointers into it, so it is never copied.
RuxAppFrameworkTransportLoop g_transportLoop = {};

bool TransportLoopInitialize(void)
{
    return RuxAppFrameworkTransportLoopConstruct(&g_transportLoop, RuxAllocatorGetDefault()) !=
           nullptr;
}

void TransportLoopUninitialize(void)
{
    RuxAppFrameworkTransportLoopDestruct(&g_transportLoop);
}

// The log keeps no category beyond its own life: once the table is undone the identifier would name
// whatever a rebuilt log hands out next, so the module forgets it.
void ForgetCategory(void)
{
    g_ruxAppFrameworkLogCategory = -1;
}

const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxUiInitialize, RuxUiUninitialize},
    {RuxClientInitialize, RuxClientUninitialize},
    {RuxDeviceManagerInitialize, RuxDeviceManagerUninitialize},
    {RuxScipPlugInInitialize, RuxScipPlugInUninitialize},
    {RuxH264PlugInInitialize, RuxH264PlugInUninitialize},
    {TransportLoopInitialize, TransportLoopUninitialize},
    {RuxAppFrameworkRegister, ForgetCategory},
};
}  // namespace

bool RuxAppFrameworkInitialize(void)
{
    return RuxInitTableInitializeEx(kTable, &g_initCount);
}

void RuxAppFrameworkUninitialize(void)
{
    RuxInitTableUninitializeEx(kTable, &g_initCount);
}

bool RuxAppFrameworkRegister(void)
{
    if (g_ruxAppFrameworkLogCategory == -1)
        g_ruxAppFrameworkLogCategory =
            RuxLogRegisterCategory("RuxAppFramework", "Application framework");
    return true;
}

RuxAppFrameworkTransportLoop* RuxAppFrameworkTransportLoopConstruct(
    RuxAppFrameworkTransportLoop* loop, RuxAllocator* allocator)
{
    loop->initialized = 0;
    if (!RuxSocketTimerLoopConstruct(&loop->loop, "Socket/Timer loop", RuxThreadGetPriorityMax(),
                                     allocator))
        return nullptr;
    RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(&loop->loop);
    if (!RuxTcpTransportConstruct(&loop->tcp, engine, allocator))
    {
        RuxSocketTimerLoopDestruct(&loop->loop);
        return nullptr;
    }
    // A listener at a fixed port (the client's helper endpoint) binds again at once after a
    // restart, past the connections of its predecessor that wait out their close; a port another
    // socket listens on stays refused.
    RuxTcpTransportSetReuseAddress(&loop->tcp, true);
    if (!RuxUdpTransportConstruct(&loop->udp, engine, allocator))
    {
        RuxTcpTransportDestruct(&loop->tcp);
        RuxSocketTimerLoopDestruct(&loop->loop);
        return nullptr;
    }
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
    RuxTransport* tcp = RuxTcpTransportGetTransport(&loop->tcp);
    RuxTransport* udp = RuxUdpTransportGetTransport(&loop->udp);
    if (!manager || !RuxTransportManagerRegisterTransport(manager, tcp))
    {
        RuxUdpTransportDestruct(&loop->udp);
        RuxTcpTransportDestruct(&loop->tcp);
        RuxSocketTimerLoopDestruct(&loop->loop);
        return nullptr;
    }
    if (!RuxTransportManagerRegisterTransport(manager, udp))
    {
        RuxTransportManagerUnregisterTransport(manager, tcp);
        RuxUdpTransportDestruct(&loop->udp);
        RuxTcpTransportDestruct(&loop->tcp);
        RuxSocketTimerLoopDestruct(&loop->loop);
        return nullptr;
    }
    loop->initialized = 1;
    return loop;
}

void RuxAppFrameworkTransportLoopDestruct(RuxAppFrameworkTransportLoop* loop)
{
    if (loop->initialized != 1)
        return;
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
    RuxTransportManagerUnregisterTransport(manager, RuxUdpTransportGetTransport(&loop->udp));
    RuxTransportManagerUnregisterTransport(manager, RuxTcpTransportGetTransport(&loop->tcp));
    // The loop thread may still be delivering socket events to the transports: stop it first.
    RuxSocketTimerLoopStop(&loop->loop);
    RuxUdpTransportDestruct(&loop->udp);
    RuxTcpTransportDestruct(&loop->tcp);
    RuxSocketTimerLoopDestruct(&loop->loop);
    loop->initialized = 0;
}

void RuxAppFrameworkUnregisterTcpTransport(void)
{
    // Outside initialisation there is neither a transport nor a manager.
    if (g_transportLoop.initialized != 1)
        return;
    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                           RuxAppFrameworkGetTcpTransport());
}

void RuxAppFrameworkUnregisterUdpTransport(void)
{
    // Outside initialisation there is neither a transport nor a manager.
    if (g_transportLoop.initialized != 1)
        return;
    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                           RuxAppFrameworkGetUdpTransport());
}

void RuxAppFrameworkRegisterTcpTransport(void)
{
    // Outside initialisation there is neither a transport nor a manager.
    if (g_transportLoop.initialized != 1)
        return;
    RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                         RuxAppFrameworkGetTcpTransport());
}

void RuxAppFrameworkRegisterUdpTransport(void)
{
    // Outside initialisation there is neither a transport nor a manager.
    if (g_transportLoop.initialized != 1)
        return;
    RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                         RuxAppFrameworkGetUdpTransport());
}

// Null outside initialisation: the records are not constructed then.
RuxTransport* RuxAppFrameworkGetTcpTransport(void)
{
    if (g_transportLoop.initialized != 1)
        return nullptr;
    return RuxTcpTransportGetTransport(&g_transportLoop.tcp);
}

RuxTransport* RuxAppFrameworkGetUdpTransport(void)
{
    if (g_transportLoop.initialized != 1)
        return nullptr;
    return RuxUdpTransportGetTransport(&g_transportLoop.udp);
}

RuxSocketTimerLoop* RuxAppFrameworkGetSocketTimerLoop(void)
{
    return &g_transportLoop.loop;
}

bool RuxAppFrameworkIsAvailable(void)
{
    return true;
}
