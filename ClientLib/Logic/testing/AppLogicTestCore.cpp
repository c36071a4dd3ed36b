/*
 * Builds one client core for a test and takes it down again. The constructor initialises the OS
 * and transport layers and the library, builds a configuration store over a fresh folder, then
 * constructs the core in zeroed raw storage. Flags record which stages succeeded, and each
 * teardown step checks its own flag, so the destructor can run them all whatever the test already
 * stopped. The start and stop pairs also move the library's global state word.
 */
#include "AppLogicTestCore.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "AppLogicInternal.h"
#include "DeviceSelectionManager.h"
#include "NabroClientValues.h"
#include "RuxOs.h"
#include "RuxTransport.h"

namespace
{
std::string MakeDirectory()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/applogic-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return std::string();
    return std::string(buffer.data()) + "/";
}

void RemoveDirectory(const std::string& directory)
{
    if (directory.empty())
        return;
    if (DIR* dir = opendir(directory.c_str()))
    {
        // Skips "." and ".." but still unlinks a hidden file such as ".x"; rmdir below needs the
        // folder empty.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.'))
                unlink((directory + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(directory.c_str());
}
}  // namespace

AppLogicTestCore::AppLogicTestCore(bool withTestClock)
    : AppLogicTestCore(Options{withTestClock, std::string(), false, true})
{
}

AppLogicTestCore::AppLogicTestCore(const Options& options)
{
    if (options.withTestClock)
        clock_ = std::make_unique<RuxTestClock>();
    RuxOsInitialize();
    RuxTransportInitialize();
    AppLogicInitialize();
    directory_ = MakeDirectory();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store is constructed.
    if (!options.configXml.empty())
        std::ofstream(directory_ + "config.xml") << options.configXml;
    configurationBuilt_ = AppConfigurationConstruct(&configuration_, directory_.c_str(),
                                                    RuxAllocatorGetDefault()) != nullptr;
    if (configurationBuilt_)
        DeviceSelectionManagerSetConfiguration_(&configuration_);
    // Only raw memory: no AppLogic constructor runs here, and the delete in the destructor must
    // pass the same alignment.
    storage_ = ::operator new(sizeof(AppLogic), std::align_val_t(alignof(AppLogic)));
    memset(storage_, 0, sizeof(AppLogic));
    logic_ = static_cast<AppLogic*>(storage_);
    // What the library sets before construction, which keeps it.
    logic_->roomSystemMode = options.roomSystemMode;
    logic_->configuration = configurationBuilt_ ? &configuration_ : nullptr;
    if (options.construct)
        Construct();
}

AppLogicTestCore::~AppLogicTestCore()
{
    Stop();
    StopEvents();
    Destruct();
    ::operator delete(storage_, std::align_val_t(alignof(AppLogic)));
    if (configurationBuilt_)
    {
        // Detaches the manager before the configuration it points to is destructed.
        DeviceSelectionManagerSetConfiguration_(nullptr);
        AppConfigurationDestruct(&configuration_);
    }
    RemoveDirectory(directory_);
    RuxTransportUninitialize();
    RuxOsUninitialize();
}

AppLogic* AppLogicTestCore::Construct(const RuxRect* videoRect)
{
    AppLogic* built = AppLogicConstruct(logic_, &AppLogicOutEventRecorder::Callback, &recorder_,
                                        0x1234, videoRect, allocator_.get());
    constructed_ = built != nullptr;
    // Baseline for liveBlocksSinceConstruction, taken again at each Construct.
    constructionBlocks_ = allocator_.liveBlocks();
    return built;
}

void AppLogicTestCore::Destruct()
{
    // Stays false when the test called AppLogicConstruct itself, so that test must also destruct
    // the core.
    if (!constructed_)
        return;
    AppLogicDestruct(logic_);
    constructed_ = false;
}

size_t AppLogicTestCore::liveBlocksSinceConstruction() const
{
    size_t live = allocator_.liveBlocks();
    // Clamped because size_t would wrap: with a baseline of 10, 13 live blocks give 3 and 8 give
    // 0.
    return live > constructionBlocks_ ? live - constructionBlocks_ : 0;
}

std::string AppLogicTestCore::ReadConfigXml() const
{
    std::ifstream file(directory_ + "config.xml");
    std::stringstream text;
    // A missing file yields an empty string.
    text << file.rdbuf();
    return text.str();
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
    // A failed second Start keeps an earlier success, so Stop still runs for it.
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
    // Cleared even when the stop reported failure, so the destructor does not stop the core twice.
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
        // A thread that ended since readdir leaves its comm unreadable and adds an empty name.
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}
