#pragma once
// Test support: a client core constructed into test storage by AppLogicConstruct, on a
// RuxTestAllocator, over a configuration store of its own (config.xml in a temporary folder, empty
// unless the test gives its text), with an out-event recorder and, when asked, a RuxTestClock
// (created before any thread of the core). It sets the client library's state word as the library
// does (3 while started) and posts through the entry functions the library uses.

#include <memory>
#include <new>
#include <string>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicOutEventRecorder.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

class AppLogicTestCore
{
public:
    struct Options
    {
        bool withTestClock = false;
        std::string configXml;  // config.xml's text; empty: no file
        bool roomSystemMode = false;
        bool construct = true;  // false: the test calls AppLogicConstruct itself
    };
    explicit AppLogicTestCore(bool withTestClock = false);
    explicit AppLogicTestCore(const Options& options);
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
    // Constructs (when the options said not to) and destructs the core, as the library does.
    AppLogic* Construct(const RuxRect* videoRect = nullptr);
    void Destruct();
    // Blocks held beyond what construction left held.
    size_t liveBlocksSinceConstruction() const;
    AppConfiguration* configuration() { return &configuration_; }
    const std::string& directory() const { return directory_; }
    // config.xml as it is on disk now.
    std::string ReadConfigXml() const;
    void PostGuiEvent(uint32_t event, const void* payload = nullptr, size_t size = 0);

    AppLogic* logic() { return logic_; }
    AppLogicOutEventRecorder& recorder() { return recorder_; }
    RuxTestAllocator& allocator() { return allocator_; }
    RuxTestClock* clock() { return clock_.get(); }

private:
    std::unique_ptr<RuxTestClock> clock_;
    RuxTestAllocator allocator_;
    AppLogicOutEventRecorder recorder_;
    void* storage_ = nullptr;  // the library's storage of the record
    AppLogic* logic_ = nullptr;
    AppConfiguration configuration_;
    bool configurationBuilt_ = false;
    bool constructed_ = false;
    size_t constructionBlocks_ = 0;
    std::string directory_;
    bool started_ = false;
    bool coreStarted_ = false;
    bool managerBuilt_ = false;
};

// Names of the live threads of this process (/proc/self/task/*/comm).
std::vector<std::string> AppLogicTestThreadNames();
