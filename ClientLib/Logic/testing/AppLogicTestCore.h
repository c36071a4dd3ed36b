#pragma once
// Test support: a client core in test storage, on a RuxTestAllocator, with an out-event recorder
// and, when asked, a RuxTestClock (created before any thread of the core). It sets the client
// library's state word as the library does (3 while started) and posts through the entry
// functions the library uses.

#include <memory>
#include <new>

#include "AppLogic.h"
#include "AppLogicOutEventRecorder.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

class AppLogicTestCore
{
public:
    explicit AppLogicTestCore(bool withTestClock = false);
    ~AppLogicTestCore();
    AppLogicTestCore(const AppLogicTestCore&) = delete;
    AppLogicTestCore& operator=(const AppLogicTestCore&) = delete;

    // Builds the event queue and thread and sets the library state to started.
    bool StartEvents();
    // Stops and frees the queue and thread (the library state goes to 4 first, then 1).
    void StopEvents();
    // The core's own start and stop, with the library state as the library sets it.
    bool Start(const char* endpointId = "test-endpoint");
    bool Stop();
    void PostGuiEvent(uint32_t event, const void* payload = nullptr, size_t size = 0);

    AppLogic* logic() { return logic_; }
    AppLogicOutEventRecorder& recorder() { return recorder_; }
    RuxTestAllocator& allocator() { return allocator_; }
    RuxTestClock* clock() { return clock_.get(); }

private:
    std::unique_ptr<RuxTestClock> clock_;
    RuxTestAllocator allocator_;
    AppLogicOutEventRecorder recorder_;
    alignas(AppLogic) unsigned char storage_[sizeof(AppLogic)];
    AppLogic* logic_ = nullptr;
    bool started_ = false;
    bool coreStarted_ = false;
    bool managerBuilt_ = false;
};

// Names of the live threads of this process (/proc/self/task/*/comm).
std::vector<std::string> AppLogicTestThreadNames();
