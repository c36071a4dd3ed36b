#include "AppLogicTestCore.h"

#include <dirent.h>

#include <fstream>

#include "AppLogicInternal.h"
#include "NabroClientValues.h"
#include "RuxOs.h"
#include "RuxTransport.h"

AppLogicTestCore::AppLogicTestCore(bool withTestClock)
{
    if (withTestClock)
        clock_ = std::make_unique<RuxTestClock>();
    RuxOsInitialize();
    RuxTransportInitialize();
    AppLogicInitialize();
    logic_ = new (storage_) AppLogic{};
    logic_->allocator = allocator_.get();
    logic_->outEventCallback = &AppLogicOutEventRecorder::Callback;
    logic_->outEventUserData = &recorder_;
    // Built by the core's construction in the library; here on the default allocator, so that the
    // test allocator counts only what start and the events allocate.
    managerBuilt_ = RuxNetworkInterfaceManagerConstruct(&logic_->networkInterfaceManager,
                                                        RuxAllocatorGetDefault()) != nullptr;
}

AppLogicTestCore::~AppLogicTestCore()
{
    Stop();
    StopEvents();
    if (managerBuilt_)
        RuxNetworkInterfaceManagerDestruct(&logic_->networkInterfaceManager);
    logic_->~AppLogic();
    RuxTransportUninitialize();
    RuxOsUninitialize();
}

bool AppLogicTestCore::StartEvents()
{
    if (!AppLogicEventsStart(logic_))
        return false;
    started_ = true;
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STARTED);
    return true;
}

void AppLogicTestCore::StopEvents()
{
    if (!started_)
        return;
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STOPPING);
    AppLogicEventsStop(logic_);
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_INITIALIZED);
    started_ = false;
}

bool AppLogicTestCore::Start(const char* endpointId)
{
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STARTING);
    bool started = AppLogicStart(logic_, endpointId);
    NabroClientValuesSetState_(started ? NABRO_CLIENT_STATE_STARTED
                                       : NABRO_CLIENT_STATE_INITIALIZED);
    coreStarted_ = coreStarted_ || started;
    return started;
}

bool AppLogicTestCore::Stop()
{
    if (!coreStarted_)
        return true;
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STOPPING);
    bool stopped = AppLogicStop(logic_);
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_INITIALIZED);
    coreStarted_ = false;
    return stopped;
}

void AppLogicTestCore::PostGuiEvent(uint32_t event, const void* payload, size_t size)
{
    AppLogicOnGuiEvent(event, payload, size, logic_);
}

std::vector<std::string> AppLogicTestThreadNames()
{
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}
