#include "NabroClientSoapCore.h"

#include <atomic>

namespace
{
// Registered once by the core while it is constructed, read by every worker.
std::atomic<const NabroClientSoapCoreServices*> g_services{nullptr};
}  // namespace

void NabroClientSoapInterfaceSetCoreServices(const NabroClientSoapCoreServices* services)
{
    g_services.store(services);
}

const NabroClientSoapCoreServices* NabroClientSoapInterfaceCoreServices(void)
{
    return g_services.load();
}
