/*
 * Runs the life cycle of the one client core a process can hold and carries events and requests
 * between that core and the embedding application. All state sits in a single record behind
 * Library(), and an atomic state value moves from uninitialized through initialized and starting
 * to started, then through stopping back to initialized. Initialize() brings up the process-wide
 * layers (OS, log, mutexes, modules), and StartWith() builds strings, configuration, core and the
 * optional helper endpoint on top of them, in that order. A stop removes only the upper part, so a
 * later start can reuse the layers until they are uninitialized.
 */
#include "NabroClient.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppHelperServer.h"
#include "AppLogDialog.h"
#include "AppLogSettings.h"
#include "AppLogic.h"
#include "AppNcapClient.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "DeviceSelectionManager.h"
#include "NabroClientInternal.h"
#include "RuxAppFramework.h"
#include "RuxClient.h"
#include "RuxCsConfClient.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxOs.h"
#include "RuxProcessor.h"
#include "RuxStdCLib.h"
#include "RuxThread.h"
#include "SrtpPlugIn.h"

namespace
{
// Applied when the caller gives no filter or an empty one. Levels from the configuration are
// applied later in StartWith() and replace it.
constexpr const char* kDefaultFilter =
    "fatal error warning info@App info@AppEmcpClient info@RuxApp info@RuxH264SvcPace "
    "info@AppWebProxy";
constexpr uint32_t kDefaultSizeLimit = 50000000;
constexpr const char* kDefaultDirectory = "./";
constexpr const char* kDefaultPrefix = "NabroDesktop_";
constexpr const char* kLibraryTag = "$Name: TAG_NC_3_4_0_0050 $";
constexpr size_t kEndpointIdSize = 66;  // 65 characters and the terminator

// Failure reports: message type and detail code of the user message.
struct NabroClientFailure
{
    uint32_t type;
    uint32_t detail;
};
constexpr NabroClientFailure kFailOs{5, 6};
constexpr NabroClientFailure kFailFirstCategory{6, 7};
constexpr NabroClientFailure kFailLaterCategory{7, 9};
constexpr NabroClientFailure kFailLogSettings{3, 0};
constexpr NabroClientFailure kFailModules{9, 12};
constexpr NabroClientFailure kFailStrings{14, 24};
constexpr NabroClientFailure kFailSse2{15, 26};
constexpr NabroClientFailure kFailConfiguration{9, 12};
constexpr NabroClientFailure kFailLogicConstruct{10, 14};
constexpr NabroClientFailure kFailLogicStart{11, 15};
constexpr NabroClientFailure kFailHelperConstruct{12, 16};
constexpr NabroClientFailure kFailHelperStart{13, 17};

struct NabroClientCategoryRow
{
    const char* name;
    const char* description;
};
// The row order matters: kCategoryApp and kCategoryAppGui index into this table, and a
// registration failure of row 0 is reported with a message of its own. The ids in the library
// record use the same indexes.
constexpr NabroClientCategoryRow kNabroClientCategories[] = {
    {"RuxApp", "Application framework"},
    {"AppEmcpClient", "XML-based protocol with Server"},
    {"App", "Main Application"},
    {"AppEvents", "Application events"},
    {"AppStats", "Media, network and performance statistics"},
    {"AppGui", "Application GUI"},
    {"ClientPlugins", "Client plugins logs"},
    {"AppGuiUser", "Application Gui User Actions"},
    {"AppWebProxy", "NabroClient WebProxy"},
    {"RuxCsNabroProxy", "Nabro Proxy Client"},
};
constexpr size_t kNabroClientCategoryCount =
    sizeof(kNabroClientCategories) / sizeof(kNabroClientCategories[0]);
// Both indexes must follow their rows: "App" is the third row, so 2, and "AppGui" the sixth, so 5.
// A row inserted before them moves both.
constexpr size_t kCategoryApp = 2;
constexpr size_t kCategoryAppGui = 5;

// The plug-ins without a module of their own yet (Speex, RED, SRTP) take a null pair, which the
// table counts as success.
const RuxInitTable kNabroClientModules[] = {
    {RuxClientInitialize, RuxClientUninitialize},
    {nullptr, nullptr},  // Speex audio plug-in
    {nullptr, nullptr},  // redundant-audio plug-in
    {RuxAppFrameworkInitialize, RuxAppFrameworkUninitialize},
    {RuxCsNabroProxyInitialize, RuxCsNabroProxyUninitialize},
    {RuxCsWebProxyInitialize, RuxCsWebProxyUninitialize},
    {RuxCsTlsInitialize, RuxCsTlsUninitialize},
    {SrtpPlugInInitialize, SrtpPlugInUninitialize},
    {AppEmcpClientInitialize, AppEmcpClientUninitialize},
    {AppNcapClientInitialize, AppNcapClientUninitialize},
    {AppNcsoapClientInitialize, AppNcsoapClientUninitialize},
    {RuxCsConfClientInitialize, RuxCsConfClientUninitialize},
};
constexpr size_t kNabroClientModuleCount =
    sizeof(kNabroClientModules) / sizeof(kNabroClientModules[0]);

// The pair the core calls out through: the start's callback, kept apart from the current pair so
// that a stop that restores the saved pair cannot change the callback of a core still running.
struct NabroClientCallbackPair
{
    NabroClientOutEventCallback callback = nullptr;
    void* userData = nullptr;
};

// Everything the library owns. The built flags say which parts are alive, so teardown and the
// accessors test the flag and not the part itself.
struct NabroClientLibrary
{
    // The pair last set by an initialize or a start. A start copies it to saved before replacing
    // it, and a completed stop puts it back.
    NabroClientCallbackPair current;
    NabroClientCallbackPair saved;
    NabroClientCallbackPair core;
    // Ids from the log registry. A value below zero means not registered, since zero counts as a
    // valid id.
    RuxLogCategory categories[kNabroClientCategoryCount];
    RuxMutex controlMutex;
    RuxMutex applicationMutex;
    // True only while both mutexes exist. It is set after the second construction and cleared
    // before the first destruction, so the functions that test it do not touch a mutex that is
    // gone.
    bool mutexesBuilt = false;
    AppLogSettings logSettings;
    bool logSettingsBuilt = false;
    RuxAllocator* allocator = nullptr;
    AppStrings strings;
    bool stringsBuilt = false;
    AppConfiguration configuration;
    bool configurationBuilt = false;
    // Raw aligned storage inside the record for the core. It is reused by each start, so there can
    // be one core at a time.
    alignas(AppLogic) unsigned char logicStorage[sizeof(AppLogic)];
    // Points into logicStorage once construction has succeeded, and is null again after
    // DestroyLogic().
    AppLogic* logic = nullptr;
    AppHelperServer helper;
    bool helperBuilt = false;
    RuxRect videoRect;
    char endpointId[kEndpointIdSize];
    uint32_t helperPort = 0;
    NabroClientFeatureSwitches switches{};
};

// The record is allocated once on first use and is not deleted, so its address stays valid for
// code that still runs while the process exits. The initialization of a function-local static is
// thread-safe in C++.
NabroClientLibrary& Library()
{
    static NabroClientLibrary* library = []
    {
        auto* built = new NabroClientLibrary();
        // Zero is a valid id, so the zeroed array would look registered without this.
        for (auto& id : built->categories) id = -1;
        return built;
    }();
    return *library;
}

// Events and requests inside the core: a stop waits for them to leave before it stops the core.
std::atomic<int32_t> g_nabroClientCallsInside{0};

// Falls back to a lookup by name while the stored id is -1, which is the case before Initialize()
// and after Uninitialize(), so log lines written outside the initialized span still find a
// category.
RuxLogCategory AppCategory()
{
    const RuxLogCategory id = Library().categories[kCategoryApp];
    return id >= 0 ? id : RuxLogGetCategoryByName("App");
}

int32_t State()
{
    return NabroClientLibraryState.load();
}

// Takes the place of a null callback in NabroClientInitialize(), so that failure reports have a
// target that ignores them.
void DropOutEvent(NabroClientOutEvent, const void*, NabroUint, void*) {}

// Sends a failure to the application as a user message event. The message lives on this stack
// frame, so a callback that wants to keep it has to copy it before returning.
void Report(NabroClientOutEventCallback callback, void* userData, NabroClientFailure failure)
{
    if (!callback)
        return;
    NabroClientOutEventUserMessage message;
    // Clears the fields that are not set below, so the application reads them as zero.
    memset(&message, 0, sizeof(message));
    message.messageType = failure.type;
    message.detailCode = failure.detail;
    callback(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, &message, sizeof(message), userData);
}

void SetEventCallback(NabroClientOutEventCallback callback, void* userData)
{
    AppConsolePrintf("SetEventCallback(): eventCb = %p data = %p\n",
                     reinterpret_cast<void*>(callback), userData);
    Library().current = {callback, userData};
}

// The core's outgoing path. The last argument is the address of library.core, which was handed to
// AppLogicConstruct(), so an event reaches the callback of the start that built the core, whatever
// current holds by then.
void CoreOutEvent(uint32_t event, const void* payload, size_t size, void* pair)
{
    const auto* target = static_cast<const NabroClientCallbackPair*>(pair);
    if (target->callback)
        target->callback(static_cast<NabroClientOutEvent>(event), payload,
                         static_cast<NabroUint>(size), target->userData);
}

// Adapts the helper endpoint's callback to the core. The user pointer is the logic given to
// AppHelperServerConstruct(), which is why the helper has to be taken down before the core.
void HelperEvent(uint32_t kind, const void* payload, size_t size, void* logic)
{
    AppLogicOnHelperEvent(kind, payload, size, static_cast<AppLogic*>(logic));
}

// The three values of the core the helper endpoint reads.
bool HelperCanTakeGuestLink(void* logic)
{
    // Idle is the one state in which a guest link is accepted. HelperIsBusy() is the exact
    // opposite test on the same atomic.
    return static_cast<AppLogic*>(logic)->callState.load() == APP_STATE_IDLE;
}
int32_t HelperRegistrationState(void* logic)
{
    return static_cast<int32_t>(static_cast<AppLogic*>(logic)->managerState.load());
}
bool HelperIsBusy(void* logic)
{
    return static_cast<AppLogic*>(logic)->callState.load() != APP_STATE_IDLE;
}
const AppHelperServerQueries kNabroClientHelperQueries = {HelperCanTakeGuestLink,
                                                          HelperRegistrationState, HelperIsBusy};

// Log parameters with the defaults filled in. The text pointers still refer to the caller's
// strings, so the record must not outlive the call it was resolved for.
struct ResolvedLogParams
{
    const char* filter;  // null: the default, applied without checks
    uint32_t sizeLimit;
    const char* directory;
    const char* prefix;
};

// An empty string counts as missing, the same as null.
const char* TextOr(const char* text, const char* fallback)
{
    return text && text[0] ? text : fallback;
}

// Replaces each missing value on its own: a caller that gives only a prefix still gets the default
// directory and a size limit of 50000000. A limit of 0 also selects the default.
ResolvedLogParams Resolve(const NabroClientLogParams* params)
{
    ResolvedLogParams resolved{nullptr, kDefaultSizeLimit, kDefaultDirectory, kDefaultPrefix};
    if (!params)
        return resolved;
    // The filter stays null here instead of becoming kDefaultFilter, so Initialize() can tell a
    // caller's filter, whose rejection it prints, from the built-in one.
    resolved.filter = params->levelsAndCategories && params->levelsAndCategories[0]
                          ? params->levelsAndCategories
                          : nullptr;
    if (params->logFileSizeLimit)
        resolved.sizeLimit = params->logFileSizeLimit;
    resolved.directory = TextOr(params->dataDirectory, kDefaultDirectory);
    resolved.prefix = TextOr(params->logFilePrefix, kDefaultPrefix);
    return resolved;
}

// Brings up the layers that outlast a single start. On failure it releases the mutexes, log
// settings and OS layer it had already built and returns false, so a caller must not follow a
// false with Uninitialize(). The state value is left to the callers, which set it to initialized
// only after a true.
bool Initialize(const ResolvedLogParams& params, NabroClientOutEventCallback callback,
                void* userData, RuxAllocator* allocator)
{
    NabroClientLibrary& library = Library();
    if (!RuxOsInitialize())
    {
        AppConsolePrintf("Initialize(): RuxOsInitialize() returned error!\n");
        Report(callback, userData, kFailOs);
        return false;
    }
    for (size_t i = 0; i < kNabroClientCategoryCount; ++i)
    {
        library.categories[i] = RuxLogRegisterCategory(kNabroClientCategories[i].name,
                                                       kNabroClientCategories[i].description);
        if (library.categories[i] < 0)
        {
            AppConsolePrintf(
                "Initialize(): RuxLogRegisterCategory() returned error for category "
                "%s!\n",
                kNabroClientCategories[i].name);
            Report(callback, userData, i == 0 ? kFailFirstCategory : kFailLaterCategory);
            // Rows registered before the failing one already have ids. Resetting them all sends
            // AppCategory() back to its lookup by name.
            for (auto& id : library.categories) id = -1;
            RuxOsUninitialize();
            return false;
        }
    }
    if (!RuxMutexConstruct(&library.controlMutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(),
                     "Failed to contruct mutex for NabroClientControlMutex!");
        RuxOsUninitialize();
        return false;
    }
    if (!RuxMutexConstruct(&library.applicationMutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(),
                     "Failed to contruct mutex for NabroClientMutexForApplication!");
        RuxMutexDestruct(&library.controlMutex);
        RuxOsUninitialize();
        return false;
    }
    // Set only here, after both constructions, because the flag vouches for the pair.
    library.mutexesBuilt = true;
    // The log settings window is the SDK's log dialog: without its table every request to show
    // it failed.
    AppLogDialogRegister();
    // A failure here is reported but does not end the initialization: the library runs on without
    // these settings, and later uses test logSettingsBuilt first.
    library.logSettingsBuilt =
        AppLogSettingsConstruct(&library.logSettings, AppConsoleWantsLogListener(),
                                params.directory, params.prefix,
                                static_cast<int32_t>(params.sizeLimit), allocator) != nullptr;
    if (!library.logSettingsBuilt)
    {
        AppConsolePrintf("Initialize(): AppLogSettingsConstruct() returned error!\n");
        Report(callback, userData, kFailLogSettings);
    }
    // If the modules do not come up, the steps below undo the mutexes, the log settings and the OS
    // layer, the reverse of the order in which they were built.
    if (!RuxInitTableInitialize(kNabroClientModules, kNabroClientModuleCount))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "RuxInitTableInitialize() returned error!");
        Report(callback, userData, kFailModules);
        library.mutexesBuilt = false;
        RuxMutexDestruct(&library.applicationMutex);
        RuxMutexDestruct(&library.controlMutex);
        if (library.logSettingsBuilt)
            AppLogSettingsDestruct(&library.logSettings);
        library.logSettingsBuilt = false;
        RuxOsUninitialize();
        return false;
    }
    if (library.logSettingsBuilt)
    {
        const char* filter = params.filter ? params.filter : kDefaultFilter;
        // The same filter goes to the console and the file listener. Because of the test on
        // params.filter, a rejection is printed only for a filter the caller supplied.
        for (uint32_t listener :
             {APP_LOG_SETTINGS_CONSOLE_LISTENER, APP_LOG_SETTINGS_FILE_LISTENER})
            if (!AppLogSettingsSetLevels(&library.logSettings, listener, filter) && params.filter)
                AppConsolePrintf("Initialize(): bad log level/category string!\n");
    }
    library.allocator = allocator;
    return true;
}

// Takes down what Initialize() built. The core, configuration and strings must be gone already:
// the stop path and FailStart() both reach this only after they have been destroyed. The OS layer
// goes last because the other layers were built after it.
void Uninitialize()
{
    NabroClientLibrary& library = Library();
    // A quit from the install helper has been carried out once the library ends: its thread,
    // still waiting to force the process's end, goes before the layers it runs on.
    AppHelperServerEndQuitThreads();
    library.allocator = nullptr;
    if (library.mutexesBuilt)
    {
        library.mutexesBuilt = false;
        RuxMutexDestruct(&library.applicationMutex);
        RuxMutexDestruct(&library.controlMutex);
    }
    RuxInitTableUninitialize(kNabroClientModules, kNabroClientModuleCount);
    if (library.logSettingsBuilt)
        AppLogSettingsDestruct(&library.logSettings);
    library.logSettingsBuilt = false;
    for (auto& id : library.categories) id = -1;
    RuxOsUninitialize();
}

// Builds the id the core starts with: the configured identifier, followed by a dash and the
// instance id if there is one. For example, identifier "abc" with instance "2" gives "abc-2".
void ComposeEndpointId(NabroClientLibrary& library)
{
    memset(library.endpointId, 0, sizeof(library.endpointId));
    RuxStrLCpy(library.endpointId, AppConfigurationGetEndpointIdentifier(&library.configuration),
               sizeof(library.endpointId));
    char instanceId[16];
    NabroClientValuesGetInstanceId_(instanceId, sizeof(instanceId));
    // Without an instance id the configured identifier stands alone and no dash is added.
    if (!instanceId[0])
        return;
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Using instanceId (%s)", instanceId);
    RuxStrLCat(library.endpointId, "-", sizeof(library.endpointId));
    RuxStrLCat(library.endpointId, instanceId, sizeof(library.endpointId));
    // The instance buffer holds 15 characters, so an identifier of 48 plus dash and instance makes
    // 48 + 1 + 15 = 64 and passes, while 49 makes 65 and is logged. The id buffer has room for 65
    // characters, one above the limit, so an id that was cut to fit still measures as too long.
    if (strlen(library.endpointId) > 64)
        RUX_LOG(RUX_LOG_FATAL, AppCategory(),
                "End point ID (%s) is too long. It has to be 64 bytes or less", library.endpointId);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Using End point ID (%s), after appending instanceId (%s)",
            library.endpointId, instanceId);
}

// Reads a null-terminated argument list. The outputs are only ever set to true, so the caller must
// give them their starting values.
void ScanArguments(const char* const* arguments, bool* audioOnly, bool* logWindow)
{
    // The loop starts at index 1, past the program name. A list whose first entry is already the
    // terminator must leave here, or the loop would read beyond its end.
    if (!arguments || !arguments[0])
        return;
    for (size_t i = 1; arguments[i]; ++i)
    {
        const char* argument = arguments[i];
        while (*argument == '-') ++argument;
        if (RuxStrCaseCmp(argument, "AudioOnly") == 0)
            *audioOnly = true;
        else if (RuxStrCaseCmp(argument, "novideo") == 0 ||
                 RuxStrCaseCmp(argument, "LogWindow") == 0)
            *logWindow = true;
    }
}

// The flags let each failure exit call this whatever has been built so far: after the SSE2 check
// fails, for instance, only the strings exist and only they are destroyed.
void DestroyStringsAndConfiguration(NabroClientLibrary& library)
{
    if (library.configurationBuilt)
    {
        // The device selection manager was given the address of this configuration, so it has to
        // let go of it before the configuration is destroyed.
        DeviceSelectionManagerSetConfiguration_(nullptr);
        AppConfigurationDestruct(&library.configuration);
        library.configurationBuilt = false;
    }
    if (library.stringsBuilt)
    {
        AppStringsDestruct(&library.strings);
        library.stringsBuilt = false;
    }
}

// Runs the core's own teardown, then the C++ destructor. Nothing is freed, since the memory
// belongs to the library record and the next PrepareLogic() clears it.
void DestroyLogic(NabroClientLibrary& library)
{
    if (!library.logic)
        return;
    AppLogicDestruct(library.logic);
    library.logic->~AppLogic();
    library.logic = nullptr;
}

// Builds the core's record in the library's storage with the values the library sets before
// construction, which construction keeps.
AppLogic* PrepareLogic(NabroClientLibrary& library, bool roomSystemMode)
{
    memset(library.logicStorage, 0, sizeof(library.logicStorage));
    AppLogic* logic = reinterpret_cast<AppLogic*>(library.logicStorage);
    logic->roomSystemMode = roomSystemMode;
    logic->configuration = &library.configuration;
    logic->featureSwitches = library.switches;
    // Null when the log settings could not be built, as the library keeps running without them.
    logic->logSettings = library.logSettingsBuilt ? &library.logSettings : nullptr;
    return logic;
}

// Common end of a failed start. It expects the control mutex to be held and the core,
// configuration and strings to be destroyed. The mutex is unlocked before Uninitialize() because
// that destroys it. The state ends as uninitialized even if NabroClientInitialize() had run
// earlier, so the next start initializes the layers again.
bool FailStart(NabroClientLibrary& library)
{
    RuxThreadSleep(100000000);
    RuxMutexUnlock(&library.controlMutex);
    Uninitialize();
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_UNINITIALIZED);
    return false;
}

// Does the work of both public start functions. After the early checks it builds strings,
// configuration, core and helper in turn, and each failure exit removes what exists at that point,
// newest first, before FailStart() ends the library.
bool StartWith(NabroClientOutEventCallback callback, void* userData,
               const NabroClientLogParams* logParams, void* videoWindow,
               const NabroClientVideoRect* videoRect, NabroClientStringFiles* stringFiles,
               const NabroClientStartInfo* startInfo, bool roomSystemMode,
               const NabroClientProcessorFacts& facts, RuxAllocator* allocator)
{
    NabroClientLibrary& library = Library();
    int32_t state = State();
    if (state == NABRO_CLIENT_STATE_STARTED)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "NabroClient is already running");
        return true;
    }
    // The state comes before the core's own flag: after a refused stop the core is still
    // constructed while nothing runs, and that start must be refused, not answered true.
    if (state != NABRO_CLIENT_STATE_UNINITIALIZED && state != NABRO_CLIENT_STATE_INITIALIZED)
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "NabroClient cannot be started as it is not in initialized state (%d)", state);
        return false;
    }
    if (library.logic && library.logic->constructed.load())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(),
                     "NabroClient logic is already initialized. Can not be reinitialized");
        return true;
    }
    // A start needs somewhere to send its events. The check comes before any change to the record,
    // so a refused call leaves the current pair alone.
    if (!callback)
        return false;
    // Kept so that a completed stop can give events back to the pair set before this start.
    library.saved = library.current;
    SetEventCallback(callback, userData);
    // If the library was initialized earlier, its log settings already exist and only the
    // directory from these parameters is used, for the configuration and the certificate store.
    const ResolvedLogParams params = Resolve(logParams);
    library.helperPort = 0;
    if (startInfo)
    {
        NabroClientValuesSetStartInfo_(startInfo->applicationName, startInfo->buildTag,
                                       startInfo->firstCertificatePath,
                                       startInfo->secondCertificatePath);
        library.helperPort = startInfo->helperPort;
    }
    // Skipped after NabroClientInitialize() or after a completed stop, since the layers are still
    // up in both cases.
    if (state == NABRO_CLIENT_STATE_UNINITIALIZED)
    {
        if (!Initialize(params, callback, userData, allocator))
        {
            AppConsolePrintf("NabroClientStart(): Initialize() returned error!\n");
            return false;
        }
        NabroClientValuesSetState_(NABRO_CLIENT_STATE_INITIALIZED);
    }
    // The mutex can be taken only now, because Initialize() is what constructs it. It is held
    // until the state is started, so NabroClientIsStartedLocked() waits for the outcome.
    RuxMutexLock(&library.controlMutex);
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STARTING);
    char tag[32];
    NabroClientGetBuildTag(tag);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Build tag is %s", tag);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "NabroClient tag is %s", kLibraryTag);

    library.stringsBuilt = AppStringsConstruct(&library.strings, stringFiles, allocator) != nullptr;
    if (!library.stringsBuilt)
    {
        RUX_LOG_TEXT(RUX_LOG_FATAL, AppCategory(), "AppStringsConstruct() returned error!");
        AppConsolePrintf("NabroClientStart(): AppStringsConstruct() returned error!");
        Report(callback, userData, kFailStrings);
        return FailStart(library);
    }
    // Tested after the strings are built, and taken from the facts record so that
    // NabroClientStartWith_() can supply its own answer.
    if (!facts.hasSse2)
    {
        RUX_LOG_TEXT(RUX_LOG_FATAL, AppCategory(), "RuxProcessorHasSse2() returned FALSE!");
        AppConsolePrintf("NabroClientStart(): RuxProcessorHasSse2() returned FALSE!");
        Report(callback, userData, kFailSse2);
        DestroyStringsAndConfiguration(library);
        return FailStart(library);
    }
    library.configurationBuilt =
        AppConfigurationConstruct(&library.configuration, params.directory, allocator) != nullptr;
    if (!library.configurationBuilt)
    {
        RUX_LOG_TEXT(RUX_LOG_FATAL, AppCategory(), "AppConfigurationConstruct() returned error!");
        Report(callback, userData, kFailConfiguration);
        DestroyStringsAndConfiguration(library);
        return FailStart(library);
    }
    DeviceSelectionManagerSetConfiguration_(&library.configuration);
    // A language that cannot be set is only logged, and the start goes on.
    if (!AppStringsSetCurrentLanguage(&library.strings,
                                      AppConfigurationGetCurrentLanguage(&library.configuration)))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(), "Could not set language!");
    const char* levels = AppConfigurationGetLogLevelsAndCategories(&library.configuration);
    // Configured levels win over the caller's filter because they are applied after it. An empty
    // value leaves the filter from Initialize() in force.
    if (levels && levels[0])
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "log levels and categories set in registry, will be changed to %s!", levels);
        if (library.logSettingsBuilt)
            for (uint32_t listener :
                 {APP_LOG_SETTINGS_CONSOLE_LISTENER, APP_LOG_SETTINGS_FILE_LISTENER})
                if (!AppLogSettingsSetLevels(&library.logSettings, listener, levels))
                    RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "bad log level/category string!");
    }
    char firstPath[260];
    char secondPath[260];
    NabroClientValuesGetFirstCertificatePath_(firstPath, sizeof(firstPath));
    NabroClientValuesGetSecondCertificatePath_(secondPath, sizeof(secondPath));
    // Failure here is a warning only: the client starts without a successfully initialized
    // certificate store.
    if (!AppCertificateStoreInitialize(params.directory, firstPath, secondPath))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(),
                     "AppCertificateStoreInitialize() returned error!");
    const RuxRect* rect = nullptr;
    if (videoRect)
    {
        RUX_LOG(RUX_LOG_DEBUG, AppCategory(), "videoRect: x = %d y = %d w = %u h = %u",
                videoRect->x, videoRect->y, videoRect->width, videoRect->height);
        // Copied into the library record so that the pointer handed to the core stays valid after
        // the caller's rectangle is gone. The record has signed width and height, hence the casts.
        library.videoRect =
            RuxRect{videoRect->x, videoRect->y, static_cast<int32_t>(videoRect->width),
                    static_cast<int32_t>(videoRect->height)};
        rect = &library.videoRect;
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppCategory(), "will pass NULL for videoRect");
    }

    AppLogicInitialize();
    // Must be filled before AppLogicConstruct(), which receives its address as the target for the
    // core's events.
    library.core = {callback, userData};
    AppLogic* logic = PrepareLogic(library, roomSystemMode);
    if (!AppLogicConstruct(logic, CoreOutEvent, &library.core,
                           reinterpret_cast<uint64_t>(videoWindow), rect, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_FATAL, AppCategory(), "AppLogicConstruct() returned error!");
        Report(callback, userData, kFailLogicConstruct);
        // DestroyLogic() is not called here: library.logic is set only after a successful
        // construction.
        DestroyStringsAndConfiguration(library);
        return FailStart(library);
    }
    library.logic = logic;
    AppWpadInitialize();
    ComposeEndpointId(library);
    if (!AppLogicStart(logic, library.endpointId))
    {
        RUX_LOG_TEXT(RUX_LOG_FATAL, AppCategory(), "AppLogicStart() returned error!");
        Report(callback, userData, kFailLogicStart);
        DestroyLogic(library);
        DestroyStringsAndConfiguration(library);
        return FailStart(library);
    }
    // The helper endpoint is optional: without start info, or with port 0, the client runs without
    // it and helperBuilt stays false.
    if (startInfo && startInfo->helperPort)
    {
        AppHelperServerStartRecord record;
        memset(&record, 0, sizeof(record));
        // The helper gets the plain configured identifier, not library.endpointId, which may carry
        // the instance suffix.
        RuxStrLCpy(record.endpointIdentifier,
                   AppConfigurationGetEndpointIdentifier(&library.configuration),
                   sizeof(record.endpointIdentifier));
        record.port = static_cast<uint16_t>(startInfo->helperPort);
        bool failed = false;
        if (!AppHelperServerConstruct(&library.helper, &record, HelperEvent,
                                      &kNabroClientHelperQueries, logic, &library.configuration,
                                      allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_FATAL, AppCategory(),
                         "AppHelperServerConstruct() returned error!");
            Report(callback, userData, kFailHelperConstruct);
            failed = true;
        }
        else
        {
            // Preset to a plain failure, so that a failed start that leaves the result untouched
            // is still reported to the user.
            int32_t result = APP_HELPER_START_FAILED;
            if (!AppHelperServerStart(&library.helper, &result))
            {
                RUX_LOG_TEXT(RUX_LOG_FATAL, AppCategory(),
                             "AppHelperServerStart() returned error!");
                // No socket bound usually means another running client holds the port, which
                // the desktop program tells the user itself.
                if (result != APP_HELPER_START_NOT_BOUND)
                    Report(callback, userData, kFailHelperStart);
                AppHelperServerStop(&library.helper);
                AppHelperServerDestruct(&library.helper);
                failed = true;
            }
        }
        if (failed)
        {
            // The core is already running at this point, so it is stopped before it is destroyed,
            // unlike in the failure exits above.
            AppLogicStop(logic);
            AppWpadUninitialize();
            DestroyLogic(library);
            DestroyStringsAndConfiguration(library);
            return FailStart(library);
        }
        // Set only once the endpoint has started. A helper that failed was destroyed above and
        // must not be destroyed again by a stop.
        library.helperBuilt = true;
    }

    RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "Client started");
    AppLogicValidateDeviceList(logic);
    if (startInfo)
    {
        bool audioOnly = false;
        bool logWindow = false;
        ScanArguments(startInfo->arguments, &audioOnly, &logWindow);
        // Both settings are written whenever start info is given, so a start without the arguments
        // turns them off again. Without start info the configuration keeps its values.
        AppConfigurationSetAudioOnly(&library.configuration, audioOnly);
        AppConfigurationSetLogWindow(&library.configuration, logWindow);
    }
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STARTED);
    RuxMutexUnlock(&library.controlMutex);
    // These calls run with the state already started and the control mutex released, so an
    // application that answers one of the resulting events through NabroClientSendEvent() is not
    // turned away.
    AppLogicInitiateAutoLogin(logic);
    AppLogicReportUserCredential(logic);
    AppLogicReportLogicStarted(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "Client start Completed");
    return true;
}
}  // namespace

// ---- Lifecycle ----

bool NabroClientInitialize(NabroClientOutEventCallback callback, void* userData,
                           const NabroClientLogParams* logParams, void*)
{
    if (State() != NABRO_CLIENT_STATE_UNINITIALIZED)
        return false;
    NabroClientLibrary& library = Library();
    library.current = {callback, userData};
    AppConsolePrintf("NabroClientInitialize(): eventCb = %p data = %p\n",
                     reinterpret_cast<void*>(callback), userData);
    const ResolvedLogParams params = Resolve(logParams);
    // The callback and its user data are replaced together, so DropOutEvent() never receives data
    // meant for another callback.
    if (!Initialize(params, callback ? callback : DropOutEvent, callback ? userData : nullptr,
                    RuxAllocatorGetDefault()))
    {
        AppConsolePrintf("NabroClientInitialize(): Initialize() returned error!\n");
        return false;
    }
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_INITIALIZED);
    return true;
}

// Start with a chosen allocator and chosen processor facts. Null facts count as a processor with
// SSE2, and a null allocator selects the default one.
bool NabroClientStartWith_(NabroClientOutEventCallback callback, void* userData,
                           const NabroClientLogParams* logParams, void* videoWindow,
                           const NabroClientVideoRect* videoRect,
                           NabroClientStringFiles* stringFiles,
                           const NabroClientStartInfo* startInfo, bool roomSystemMode,
                           const NabroClientProcessorFacts* facts, RuxAllocator* allocator)
{
    const NabroClientProcessorFacts given = facts ? *facts : NabroClientProcessorFacts{true};
    return StartWith(callback, userData, logParams, videoWindow, videoRect, stringFiles, startInfo,
                     roomSystemMode, given, allocator ? allocator : RuxAllocatorGetDefault());
}

bool NabroClientStart(NabroClientOutEventCallback callback, void* userData,
                      const NabroClientLogParams* logParams, void* videoWindow,
                      const NabroClientVideoRect* videoRect, NabroClientStringFiles* stringFiles,
                      const NabroClientStartInfo* startInfo, bool roomSystemMode)
{
    const NabroClientProcessorFacts facts{RuxProcessorHasSse2()};
    return StartWith(callback, userData, logParams, videoWindow, videoRect, stringFiles, startInfo,
                     roomSystemMode, facts, RuxAllocatorGetDefault());
}

// Tears down the core and what was built with it, and leaves the library initialized. Returns true
// if nothing is started. It must not be called from inside NabroClientSendEvent() or
// NabroClientSendRequest() on the same thread, because the wait below would then wait for its own
// caller.
bool NabroClientStop(void)
{
    if (State() != NABRO_CLIENT_STATE_STARTED)
        return true;
    NabroClientLibrary& library = Library();
    RuxMutexLock(&library.controlMutex);
    // Another thread may have stopped the client while this one waited for the mutex, so the state
    // is tested again under it.
    if (State() != NABRO_CLIENT_STATE_STARTED)
    {
        RuxMutexUnlock(&library.controlMutex);
        return true;
    }
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STOPPING);
    // An event or request that counted itself in before the state changed finishes first; one
    // counting in now sees the new state and leaves.
    while (g_nabroClientCallsInside.load() != 0) RuxThreadSleep(1000000);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "Stopping client - started");
    // If the core refuses to stop, it stays constructed and the state stays at stopping, so events
    // are refused and StartWith() turns down a new start.
    if (!AppLogicStop(library.logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "AppLogicStop() returned error!");
        RuxMutexUnlock(&library.controlMutex);
        return false;
    }
    // The helper holds pointers to the core and the configuration, so it goes before both. The
    // core points to the configuration in turn and goes before that.
    if (library.helperBuilt)
    {
        AppHelperServerStop(&library.helper);
        AppHelperServerDestruct(&library.helper);
        library.helperBuilt = false;
    }
    DestroyLogic(library);
    DestroyStringsAndConfiguration(library);
    SetEventCallback(library.saved.callback, library.saved.userData);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "Stopping client - completed");
    // The state is initialized and not uninitialized: the OS layer, log, mutexes and modules are
    // still up for the next start.
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_INITIALIZED);
    RuxMutexUnlock(&library.controlMutex);
    return true;
}

// Ends the library from the initialized state, so a started client has to be stopped first. If the
// library is already uninitialized, this only clears the callback pair and resets the console
// mode.
void NabroClientUninitialize(void)
{
    NabroClientLibrary& library = Library();
    if (State() == NABRO_CLIENT_STATE_INITIALIZED)
        Uninitialize();
    library.current = {};
    NabroClientSetConsoleMode(0);
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_UNINITIALIZED);
}

bool NabroClientIsStarted(void)
{
    return State() == NABRO_CLIENT_STATE_STARTED;
}

// Both start and stop hold the control mutex while they work, so this waits for a running
// transition and gives its result, where NabroClientIsStarted() answers at once. Without mutexes
// there is nothing to wait for and the plain answer is used.
bool NabroClientIsStartedLocked(void)
{
    NabroClientLibrary& library = Library();
    if (!library.mutexesBuilt)
        return NabroClientIsStarted();
    RuxMutexLock(&library.controlMutex);
    const bool started = NabroClientIsStarted();
    RuxMutexUnlock(&library.controlMutex);
    return started;
}

// ---- Events and requests ----

bool NabroClientSendEvent(uint32_t event, const void* data, NabroUint size)
{
    // The count goes up before the state is read. In the reverse order a stop could see zero
    // between the two steps and destroy the core while this call was about to enter it.
    g_nabroClientCallsInside.fetch_add(1);
    const bool started = State() == NABRO_CLIENT_STATE_STARTED;
    if (started)
        AppLogicOnGuiEvent(event, data, size, Library().logic);
    g_nabroClientCallsInside.fetch_sub(1);
    // Tells whether the event was handed to the core, not how the core dealt with it.
    return started;
}

NabroUint NabroClientSendRequest(uint32_t request, void* record, NabroUint size)
{
    g_nabroClientCallsInside.fetch_add(1);
    // The answer when the client is not started. It is replaced only by the core's own result, and
    // the record is not touched in that case.
    NabroUint result = NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    if (State() == NABRO_CLIENT_STATE_STARTED)
        result = AppLogicOnGuiRequest(request, record, size, Library().logic);
    g_nabroClientCallsInside.fetch_sub(1);
    return result;
}

// ---- The application mutex ----

bool NabroClientLockApplicationMutex(void)
{
    NabroClientLibrary& library = Library();
    if (State() == NABRO_CLIENT_STATE_UNINITIALIZED || !library.mutexesBuilt)
        return false;
    RuxMutexLock(&library.applicationMutex);
    return true;
}

bool NabroClientUnlockApplicationMutex(void)
{
    NabroClientLibrary& library = Library();
    if (State() == NABRO_CLIENT_STATE_UNINITIALIZED || !library.mutexesBuilt)
        return false;
    RuxMutexUnlock(&library.applicationMutex);
    return true;
}

// ---- Log and console helpers ----

void NabroClientLogGuiFormatted(int level, const char* file, int line, const char* function,
                                const char* format, ...)
{
    // The range is checked while the level is still signed, since a negative one would become a
    // huge value in the cast below.
    if (level < 0 || level >= RUX_LOG_NUM_LEVELS || !format)
        return;
    // The id comes from the registry and not from the library record, whose ids are -1 until
    // Initialize() has run.
    const RuxLogCategory gui =
        RuxLogRegisterCategory(kNabroClientCategories[kCategoryAppGui].name,
                               kNabroClientCategories[kCategoryAppGui].description);
    // Tested before formatting, so a disabled level costs no text work.
    if (gui < 0 || !RuxLogIsEnabled(static_cast<uint32_t>(level), gui))
        return;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int needed = vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // A negative count is a formatting error, and the buffer's content cannot be relied on then.
    if (needed < 0)
        return;
    NabroClientLogGui(level, file, line, function, text);
    // vsnprintf returns the full length without the terminator, so 1023 characters fit exactly and
    // 1024 lose one. The shortened text has been logged by now, and the warning follows under
    // "App" with the caller's own file and line.
    if (static_cast<size_t>(needed) >= sizeof(text))
    {
        const RuxLogCategory app =
            RuxLogRegisterCategory(kNabroClientCategories[kCategoryApp].name,
                                   kNabroClientCategories[kCategoryApp].description);
        if (app >= 0 && RuxLogIsEnabled(RUX_LOG_WARNING, app))
            RuxLogDo_(RUX_LOG_WARNING, app, file, line, function,
                      "Formatted log message truncated");
    }
}

void NabroClientLogGuiPointer(const void*) {}

void NabroClientLogGuiIgnored(const char*, ...) {}

void NabroClientPrint(const char* text)
{
    if (text)
        AppConsolePuts(text);
}

void NabroClientPrintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    AppConsoleVPrintf(format, arguments);
    va_end(arguments);
}

// ---- Feature switches ----

bool NabroClientSetFeatureSwitches(const NabroClientFeatureSwitches* switches)
{
    if (switches)
        Library().switches = *switches;
    return true;
}

// ---- Test entries ----

AppLogic* NabroClientGetLogic_(void)
{
    return Library().logic;
}

AppConfiguration* NabroClientGetConfiguration_(void)
{
    NabroClientLibrary& library = Library();
    // The object is a member of the library record and so has an address at all times. The flag
    // decides whether it is constructed and may be handed out.
    return library.configurationBuilt ? &library.configuration : nullptr;
}

AppHelperServer* NabroClientGetHelperServer_(void)
{
    NabroClientLibrary& library = Library();
    return library.helperBuilt ? &library.helper : nullptr;
}

// Nothing clears the id on a stop, so this still gives the last start's value afterwards. Before
// the first start it gives an empty string.
void NabroClientGetEndpointIdentifier_(char* buffer, size_t size)
{
    if (buffer && size)
        RuxStrLCpy(buffer, Library().endpointId, size);
}
