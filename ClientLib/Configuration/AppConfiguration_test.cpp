// The configuration store over a real config.xml in a temporary directory: the first start, every
// key through its writer and across a restart, the loader's corrections and carry-over, failures
// of construction, the protected block (checked against python3-cryptography), the files' modes,
// the logs and concurrent readers and writers.

#include "AppConfiguration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppConfigurationValue.h"
#include "AppConfigurationXml.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxXmlParser.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, the same as
// an empty file, so a test that must tell them apart uses access() or stat().
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content. The stream is a temporary, so it is flushed and closed at the end
// of the statement, and the next line can already start a store on the file.
void Spit(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns what the command writes to standard output. Error text is not part of it unless the
// command itself ends in 2>&1, as the xmllint checks do, where an empty result then means no
// complaint. The exit status is dropped.
std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The permission bits with the set-id and sticky bits, without the file type. A failed stat()
// gives 0, so a missing file cannot pass for one with mode 0600.
mode_t Mode(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One pointer type for each shape of accessor in the store's C interface. They let the tables
// below hold the functions themselves, so one loop can drive many keys and a new key needs just a
// new row.
typedef bool (*ClearFn)(AppConfiguration*);
typedef bool (*AddFn)(AppConfiguration*, const char*);
typedef uint32_t (*NumFn)(AppConfiguration*);
typedef const char* (*AtFn)(AppConfiguration*, uint32_t);
typedef bool (*SetTextFn)(AppConfiguration*, const char*);
typedef const char* (*GetTextFn)(AppConfiguration*);
typedef bool (*SetUintFn)(AppConfiguration*, uint32_t);
typedef uint32_t (*GetUintFn)(AppConfiguration*);
typedef bool (*FlagFn)(AppConfiguration*);
typedef bool (*SetFlagFn)(AppConfiguration*, bool);

// One list key with the functions that work on it. add appends to what is there, so a test that
// wants known content calls clear first.
struct ListRow
{
    const char* name;
    ClearFn clear;
    AddFn add;
    NumFn num;
    AtFn at;
};
struct StringRow
{
    const char* name;
    // True when the writer puts the value into config.xml at once. A key with false lives in
    // memory and is back at its default after a restart, yet the loader still takes it from the
    // file if someone wrote it there.
    bool saves;
    SetTextFn set;
    GetTextFn get;
};
struct UintRow
{
    const char* name;
    // What the reader answers when nothing was stored. Two keys start with another value on a
    // first start; the map firstStart in the first test holds those exceptions.
    uint32_t defaultValue;
    // For the rows without a writer this still matters: true says that the first start writes the
    // default into the file.
    bool saves;
    SetUintFn set;  // null: reader only
    GetUintFn get;
};
// One boolean key. The function pointers may be null in several combinations, so the loops test a
// pointer before they call through it and choose the writer from what the row offers.
struct BoolRow
{
    const char* name;
    bool defaultValue;
    // Has no effect in a row without a writer, because the loops that look at it skip such rows or
    // reach the same result through the missing writer. Whether a first start creates the key is a
    // separate matter, kept in kBoolsNotCreated.
    bool saves;
    FlagFn enable;
    FlagFn disable;
    SetFlagFn set;
    FlagFn is;  // null: the reader answers a platform constant
};

// Typed from the key tables of the store's description, not from the code's tables.
const ListRow kListRows[] = {
    {"MicrophonesV01", AppConfigurationClearMicrophones, AppConfigurationAddMicrophone,
     AppConfigurationGetNumMicrophones, AppConfigurationGetMicrophoneAt},
    {"SpeakersV01", AppConfigurationClearSpeakers, AppConfigurationAddSpeaker,
     AppConfigurationGetNumSpeakers, AppConfigurationGetSpeakerAt},
    {"CamerasV01", AppConfigurationClearCameras, AppConfigurationAddCamera,
     AppConfigurationGetNumCameras, AppConfigurationGetCameraAt},
    {"Nabro Proxies", AppConfigurationClearNabroProxies, AppConfigurationAddNabroProxy,
     AppConfigurationGetNumNabroProxies, AppConfigurationGetNabroProxyAt},
    {"Portal History", AppConfigurationClearPortalHistory, AppConfigurationAddPortalHistory,
     AppConfigurationGetNumPortalHistory, AppConfigurationGetPortalHistoryAt},
    {"Audio Device Selection DB V01", AppConfigurationClearAudioDeviceSelectionDb,
     AppConfigurationAddToAudioDeviceSelectionDb, AppConfigurationGetNumAudioDeviceSelectionDb,
     AppConfigurationGetAudioDeviceSelectionDbAt},
    {"Video Device Selection DB V01", AppConfigurationClearVideoDeviceSelectionDb,
     AppConfigurationAddToVideoDeviceSelectionDb, AppConfigurationGetNumVideoDeviceSelectionDb,
     AppConfigurationGetVideoDeviceSelectionDbAt},
    {"Sharable Window White List", AppConfigurationClearSharableWindowWhiteList,
     AppConfigurationAddSharableWindowWhiteList, AppConfigurationGetNumSharableWindowWhiteList,
     AppConfigurationGetSharableWindowWhiteListAt},
    {"Reverse Proxies", AppConfigurationClearReverseProxies, AppConfigurationAddReverseProxy,
     AppConfigurationGetNumReverseProxies, AppConfigurationGetReverseProxyAt},
};
// The memory-only keys stand at the end with saves set to false. The tests expect an empty string
// as the default of every row, which is why the table has no column for it.
const StringRow kStringRows[] = {
    {"User ID", true, AppConfigurationSetUserID, AppConfigurationGetUserID},
    {"Server Address", true, AppConfigurationSetServerAddress, AppConfigurationGetServerAddress},
    {"Server Port", true, AppConfigurationSetServerPort, AppConfigurationGetServerPort},
    {"Web Proxy Address", true, AppConfigurationSetWebProxyAddress,
     AppConfigurationGetWebProxyAddress},
    {"Web Proxy Port", true, AppConfigurationSetWebProxyPort, AppConfigurationGetWebProxyPort},
    {"Web Proxy Username", true, AppConfigurationSetWebProxyUsername,
     AppConfigurationGetWebProxyUsername},
    {"Web Proxy PAC Script", true, AppConfigurationSetWebProxyScriptUrl,
     AppConfigurationGetWebProxyScriptUrl},
    {"Account Without Certificate", true, AppConfigurationSetverifyCertPortalAcct,
     AppConfigurationGetverifyCertPortalAcct},
    {"Portal Address", true, AppConfigurationSetPortalAddress, AppConfigurationGetPortalAddress},
    {"Portal Version", true, AppConfigurationSetPortalVersion, AppConfigurationGetPortalVersion},
    {"Ringtone Device", true, AppConfigurationSetRingtoneDeviceName,
     AppConfigurationGetRingtoneDeviceName},
    {"NM Identity", true, AppConfigurationSetNabroManagerId, AppConfigurationGetNabroManagerId},
    {"End Point Location Tag", true, AppConfigurationSetEndPointLocationTag,
     AppConfigurationGetEndPointLocationTag},
    {"Client External IP Address", true, AppConfigurationSetClientExternalIPAddress,
     AppConfigurationGetClientExternalIPAddress},
    {"Kiosk Mode Camera", true, AppConfigurationSetSelectedCameraKioskMode,
     AppConfigurationGetSelectedCameraKioskMode},
    {"Kiosk Mode Microphone", true, AppConfigurationSetSelectedMicKioskMode,
     AppConfigurationGetSelectedMicKioskMode},
    {"Kiosk Mode Speaker", true, AppConfigurationSetSelectedSpkKioskMode,
     AppConfigurationGetSelectedSpkKioskMode},
    {"OS Default Mode Microphone", true, AppConfigurationSetSelectedMicOsDefaultMode,
     AppConfigurationGetSelectedMicOsDefaultMode},
    {"OS Default Mode Speaker", true, AppConfigurationSetSelectedSpkOsDefaultMode,
     AppConfigurationGetSelectedSpkOsDefaultMode},
    {"Selected Camera", true, AppConfigurationSetSelectedCamera, AppConfigurationGetSelectedCamera},
    {"Selected Microphone", true, AppConfigurationSetSelectedMicrophone,
     AppConfigurationGetSelectedMicrophone},
    {"Selected Speaker", true, AppConfigurationSetSelectedSpeaker,
     AppConfigurationGetSelectedSpeaker},
    {"LogLevelsAndCategories", false, AppConfigurationSetLogLevelsAndCategories,
     AppConfigurationGetLogLevelsAndCategories},
    {"CERT1Value", false, AppConfigurationSetCert1, AppConfigurationGetCert1},
    {"CERT2Value", false, AppConfigurationSetCert2, AppConfigurationGetCert2},
    {"CERTPWValue", false, AppConfigurationSetCertpw, AppConfigurationGetCertpw},
    {"CAFILEValue", false, AppConfigurationSetCafile, AppConfigurationGetCafile},
    {"CADIRValue", false, AppConfigurationSetCadir, AppConfigurationGetCadir},
    {"NabroClientPlugins", false, AppConfigurationSetNabroClientPlugins,
     AppConfigurationGetNabroClientPlugins},
};
// The defaults are written out as numbers and not taken from the store's headers, so a changed
// default in the code makes a test fail until the table is changed too.
const UintRow kUintRows[] = {
    {"Media Low Port", 50000u, true, AppConfigurationSetMediaLowPort,
     AppConfigurationGetMediaLowPort},
    {"Media High Port", 65535u, true, AppConfigurationSetMediaHighPort,
     AppConfigurationGetMediaHighPort},
    {"Current Language", 0u, true, AppConfigurationSetCurrentLanguage,
     AppConfigurationGetCurrentLanguage},
    {"Speaker Volume V01", 26214u, true, AppConfigurationSetSpeakerVolume,
     AppConfigurationGetSpeakerVolume},
    {"Microphone Stream Volume Gain", 65535u, true, AppConfigurationSetMicrophoneStreamVolumeGain,
     AppConfigurationGetMicrophoneStreamVolumeGain},
    {"Microphone Master Volume", 19661u, true, AppConfigurationSetMicrophoneMasterVolume,
     AppConfigurationGetMicrophoneMasterVolume},
    {"JoinRetryTimer", 6u, true, nullptr, AppConfigurationGetJoinRetryTimer},
    {"Proxy Settings", 24u, true, AppConfigurationSetProxySettings,
     AppConfigurationGetProxySettings},
    {"Video Preferences", 0u, true, AppConfigurationSetVideoPreferences,
     AppConfigurationGetVideoPreferences},
    {"Speaker Volume Boost", 0u, true, AppConfigurationSetSpeakerVolumeBoost,
     AppConfigurationGetSpeakerVolumeBoost},
    {"Fecc Controller", 1u, true, AppConfigurationSetFeccController,
     AppConfigurationGetFeccController},
    {"Fecc Endpoint", 0u, true, AppConfigurationSetFeccEndpoint, AppConfigurationGetFeccEndpoint},
    {"Emcp Secured", 0u, true, AppConfigurationSetEmcpSecured, AppConfigurationGetEmcpSecured},
    {"Self View PIP Status", 1u, true, AppConfigurationSetSelfViewPIPStatus,
     AppConfigurationGetSelfViewPIPStatus},
    {"Self View Loopback Policy", 2u, true, AppConfigurationSetSelfViewLoopbackPolicy,
     AppConfigurationGetSelfViewLoopbackPolicy},
    {"Suppress Update Check", 0u, true, AppConfigurationSetSuppressUpdateCheck,
     AppConfigurationGetSuppressUpdateCheck},
    {"Audio IP Precedence", 0u, true, AppConfigurationSetAudioIpPrecedence,
     AppConfigurationGetAudioIpPrecedence},
    {"Video IP Precedence", 0u, true, AppConfigurationSetVideoIpPrecedence,
     AppConfigurationGetVideoIpPrecedence},
    {"Application IP Precedence", 0u, true, AppConfigurationSetApplicationIpPrecedence,
     AppConfigurationGetApplicationIpPrecedence},
    {"Message IP Precedence", 0u, true, AppConfigurationSetMessageIpPrecedence,
     AppConfigurationGetMessageIpPrecedence},
    {"Text IP Precedence", 0u, true, AppConfigurationSetTextIpPrecedence,
     AppConfigurationGetTextIpPrecedence},
    {"OAM IP Precedence", 0u, true, AppConfigurationSetOamIpPrecedence,
     AppConfigurationGetOamIpPrecedence},
    {"Signaling IP Precedence", 0u, true, AppConfigurationSetSignalingIpPrecedence,
     AppConfigurationGetSignalingIpPrecedence},
    {"CameraStartStopTimer", 500u, true, nullptr, AppConfigurationGetCameraStartStopTimer},
    {"Device Selection Method V02", 0u, true, AppConfigurationSetDeviceSelectionMethod,
     AppConfigurationGetDeviceSelectionMethodV02},
    {"LostDeviceReportTimer", 500u, true, nullptr, AppConfigurationGetLostDeviceReportTimer},
    {"AEC and AGC Method V02", 0u, true, AppConfigurationSetAecAgcMethod,
     AppConfigurationGetAecAgcMethod},
    {"Base Base Layer Encode BW Limit", 93000u, true, AppConfigurationSetBaseBaseLayerEncodeBwLimit,
     AppConfigurationGetBaseBaseLayerEncodeBWLimit},
    {"Minimum Show BW", 50000u, true, AppConfigurationSetMinimumShowBw,
     AppConfigurationGetMinimumShowBW},
    {"Desktop Share FPS", 2u, true, AppConfigurationSetDesktopShareFps,
     AppConfigurationGetDesktopShareFPS},
    {"Window Share FPS", 3u, true, AppConfigurationSetWindowShareFps,
     AppConfigurationGetWindowShareFPS},
    {"BindUser Wait Timeout", 90u, true, AppConfigurationSetBindUserWaitTimeout,
     AppConfigurationGetBindUserWaitTimeout},
    {"Dual Core High CPU Threshold", 85u, true, AppConfigurationSetDualCoreHighCpuThreshold,
     AppConfigurationGetDualCoreHighCPUThreshold},
    {"Quad Core High CPU Threshold", 90u, true, AppConfigurationSetQuadCoreHighCpuThreshold,
     AppConfigurationGetQuadCoreHighCPUThreshold},
    {"Min Quad Core CPU Score", 10000u, true, AppConfigurationSetMinQuadCoreCpuScore,
     AppConfigurationGetMinQuadCoreCPUScore},
    {"Resource Monitoring Window Size", 5u, true, AppConfigurationSetResourceMonWindowSize,
     AppConfigurationGetResourceMonitoringWindowSize},
    {"Resource Monitoring Proving Window Size", 2u, true,
     AppConfigurationSetResourceMonProvingWindowSize,
     AppConfigurationGetResourceMonitoringProvingWindowSize},
    {"Number of Tiles V02", 9u, true, AppConfigurationSetNumberOfTiles,
     AppConfigurationGetNumberOfTiles},
    {"MaxCaptureWidth", 0u, false, AppConfigurationSetMaxCaptureWidth,
     AppConfigurationGetMaxCaptureWidth},
    {"MaxCaptureHeight", 0u, false, AppConfigurationSetMaxCaptureHeight,
     AppConfigurationGetMaxCaptureHeight},
    {"MiniDumpType", 0u, false, AppConfigurationSetMiniDumpType, AppConfigurationGetMiniDumpType},
};
// Saved and created are independent here: "PortalIsCac2" is written to the file by its setter, but
// a first start does not create it. "Enable Echo Detection" has no reader in the table because
// what it answers does not follow the stored value.
const BoolRow kBoolRows[] = {
    {"Enable Logging", false, true, AppConfigurationEnableLogging, AppConfigurationDisableLogging,
     AppConfigurationSetLogging, AppConfigurationIsLoggingEnabled},
    {"Enable Auto Answer", false, true, AppConfigurationEnableAutoAnswer,
     AppConfigurationDisableAutoAnswer, AppConfigurationSetAutoAnswer,
     AppConfigurationIsAutoAnswerEnabled},
    {"Enable Entry Tone", true, true, AppConfigurationEnableEntryTone,
     AppConfigurationDisableEntryTone, AppConfigurationSetEntryTone,
     AppConfigurationIsEntryToneEnabled},
    {"Enable Show Dialpad", false, true, AppConfigurationEnableShowDialpad,
     AppConfigurationDisableShowDialpad, AppConfigurationSetShowDialpad,
     AppConfigurationIsShowDialpadEnabled},
    {"Enable Show Startmeeting", false, true, AppConfigurationEnableShowStartmeeting,
     AppConfigurationDisableShowStartmeeting, AppConfigurationSetShowStartmeeting,
     AppConfigurationIsShowStartmeetingEnabled},
    {"Enable Echo Detection", false, true, AppConfigurationEnableEchoDetection,
     AppConfigurationDisableEchoDetection, AppConfigurationSetEchoDetection, nullptr},
    {"Enable Acoustic Echo Cancellation V03", true, true, AppConfigurationEnableEchoCancellation,
     AppConfigurationDisableEchoCancellation, AppConfigurationSetEchoCancellation,
     AppConfigurationIsEchoCancellationEnabled},
    {"Enable Full Screen Video", false, true, AppConfigurationEnableFullScreenVideo,
     AppConfigurationDisableFullScreenVideo, AppConfigurationSetFullScreenVideo,
     AppConfigurationIsFullScreenVideoEnabled},
    {"Show Toolbar in Full Screen Video", false, true,
     AppConfigurationEnableShowToolbarInFullScreenVideo,
     AppConfigurationDisableShowToolbarInFullScreenVideo,
     AppConfigurationSetShowToolbarInFullScreenVideo,
     AppConfigurationIsShowToolbarInFullScreenVideoEnabled},
    {"Enable Audio Auto Gain Control V03", true, true, AppConfigurationEnableAudioAGC,
     AppConfigurationDisableAudioAGC, AppConfigurationSetAudioAGC,
     AppConfigurationIsAudioAGCEnabled},
    {"Enable Auto Start", true, true, AppConfigurationEnableAutoStart,
     AppConfigurationDisableAutoStart, AppConfigurationSetAutoStart,
     AppConfigurationIsAutoStartEnabled},
    {"Enable Auto LogIn", true, true, AppConfigurationEnableAutoLogIn,
     AppConfigurationDisableAutoLogIn, AppConfigurationSetAutoLogIn,
     AppConfigurationIsAutoLogInEnabled},
    {"Enable Show Participant Name", true, true, AppConfigurationEnableShowConfParticipantName,
     AppConfigurationDisableShowConfParticipantName, AppConfigurationSetShowConfParticipantName,
     AppConfigurationIsShowConfParticipantNameEnabled},
    {"Enable Mute Microphone On Join", false, true, AppConfigurationEnableMuteMicrophoneOnJoin,
     AppConfigurationDisableMuteMicrophoneOnJoin, AppConfigurationSetMuteMicrophoneOnJoin,
     AppConfigurationIsMuteMicrophoneOnJoinEnabled},
    {"Enable Hide Camera On Join", false, true, AppConfigurationEnableHideCameraOnJoin,
     AppConfigurationDisableHideCameraOnJoin, AppConfigurationSetHideCameraOnJoin,
     AppConfigurationIsHideCameraOnJoinEnabled},
    {"Enable Mute Speaker On Join", false, true, AppConfigurationEnableMuteSpeakerOnJoin,
     AppConfigurationDisableMuteSpeakerOnJoin, AppConfigurationSetMuteSpeakerOnJoin,
     AppConfigurationIsMuteSpeakerOnJoinEnabled},
    {"Enable Eula Agreed", false, true, AppConfigurationEnableEulaAgreed,
     AppConfigurationDisableEulaAgreed, AppConfigurationSetEulaAgreed,
     AppConfigurationIsEulaAgreedEnabled},
    {"Enable Rendering", true, true, AppConfigurationEnableRendering,
     AppConfigurationDisableRendering, AppConfigurationSetRendering,
     AppConfigurationIsRenderingEnabled},
    {"Enable High Receive Frame Rate", false, true, AppConfigurationEnableHighReceiveFrameRate,
     AppConfigurationDisableHighReceiveFrameRate, nullptr,
     AppConfigurationIsHighReceiveFrameRateEnabled},
    {"Enable Backgrounding", true, true, AppConfigurationEnableBackgrounding,
     AppConfigurationDisableBackgrounding, AppConfigurationSetBackgrounding,
     AppConfigurationIsBackgroundingEnabled},
    {"Enable Personal Room For Scheduling Meeting", false, true,
     AppConfigurationEnablePersonalRoomForSchedulingMeeting,
     AppConfigurationDisablePersonalRoomForSchedulingMeeting,
     AppConfigurationSetPersonalRoomForSchedulingMeeting,
     AppConfigurationIsPersonalRoomForSchedulingMeetingEnabled},
    {"Enable Full Display Sharing", true, true, AppConfigurationEnableFullDisplaySharing,
     AppConfigurationDisableFullDisplaySharing, nullptr,
     AppConfigurationIsFullDisplaySharingEnabled},
    {"UpgradeToXmlCompleted", false, true, nullptr, nullptr,
     AppConfigurationSetUpgradeToXmlCompleted, AppConfigurationIsUpgradeToXmlCompleted},
    {"Enable Preferred Layout", true, true, AppConfigurationEnablePreferredLayout,
     AppConfigurationDisablePreferredLayout, nullptr, AppConfigurationIsPreferredLayoutEnabled},
    {"DoNotChangeMicMasterVolumeV01", false, true, nullptr, nullptr, nullptr,
     AppConfigurationGetDoNotChangeMicMasterVolumeV01},
    {"Enable Nabro proxy TLS", false, true, AppConfigurationEnableNabroProxyTls,
     AppConfigurationDisableNabroProxyTls, nullptr, AppConfigurationIsNabroProxyTlsEnabled},
    {"Enable Low Background Timeout", false, true, AppConfigurationEnableLowBackgroundTimeout,
     AppConfigurationDisableLowBackgroundTimeout, nullptr,
     AppConfigurationIsLowBackgroundTimeoutEnabled},
    {"Allow Letter Box Scaling", true, true, AppConfigurationAllowLetterBoxScaling,
     AppConfigurationDisallowLetterBoxScaling, nullptr, AppConfigurationIsLetterBoxScalingAllowed},
    {"EnableLogWindow", false, false, AppConfigurationEnableLogWindow,
     AppConfigurationDisableLogWindow, AppConfigurationSetLogWindow,
     AppConfigurationIsLogWindowEnabled},
    {"ForceAudioCaptureEnergy", false, true, nullptr, nullptr, nullptr,
     AppConfigurationGetForceAudioCaptureEnergy},
    {"EnableRemoteControlInterface", false, true, nullptr, nullptr, nullptr,
     AppConfigurationIsRemoteControlInterfaceEnabled},
    {"EnableAudioOnly", false, false, AppConfigurationEnableAudioOnly,
     AppConfigurationDisableAudioOnly, AppConfigurationSetAudioOnly,
     AppConfigurationIsAudioOnlyEnabled},
    {"PortalIsCac2", false, true, nullptr, nullptr, AppConfigurationSetPortalIsCac2,
     AppConfigurationGetPortalIsCac2},
};

// The bool keys the loader only reads (C=0).
const std::set<std::string> kBoolsNotCreated = {"EnableLogWindow", "ForceAudioCaptureEnergy",
                                                "EnableRemoteControlInterface", "EnableAudioOnly",
                                                "PortalIsCac2"};

// The value elements of a file text, in name order (the writer's order is the map's).
std::vector<std::string> ValueElements(const std::string& text)
{
    // Cuts the text at each start of a value element. The blank in the search text matters:
    // without it "<values " would match as well. Sorting makes two files comparable that hold the
    // same elements in a different order.
    std::vector<std::string> out;
    for (size_t at = text.find("<value "); at != std::string::npos;)
    {
        // The search goes on one character past the current match; from the match itself it would
        // find the same element again and the loop would not end. After the last element it gives
        // npos, which ends the loop.
        const size_t next = text.find("<value ", at + 1);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test its own directory, one store and an allocator that counts. Start, Stop and
// Restart keep live_ in step with the store, and TearDown relies on it to decide whether there is
// something to destroy. The helpers that look at the file parse it anew, apart from the running
// store, so they show what is on disk and not what the store has in memory.
class AppConfigurationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp() replaces the six X characters in place, so it needs the writable buffer that
        // data() gives, and the string holds the real name afterwards.
        std::string pattern = ::testing::TempDir() + "appconfstore_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        // File names are appended without a separator throughout the tests, so the slash has to be
        // part of dir_. The store gets the directory in the same form.
        dir_ = pattern + "/";
        file_ = dir_ + "config.xml";
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, possibly with the store still running. It is
        // destroyed here so that the block count below speaks of leaks and not of an aborted test.
        if (live_)
            AppConfigurationDestruct(&store_);
        // A test may have taken write permission from the directory and stopped before giving it
        // back; its entries could not be removed then.
        chmod(dir_.c_str(), 0700);
        std::system(("chmod -R u+rwx '" + dir_ + "'; rm -rf '" + dir_ + "'").c_str());
        // Holds for every test: once the store is destroyed, nothing that came from the test
        // allocator may be left, including the strings and vectors the helpers made.
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
    RuxAllocator* a() { return allocator_.get(); }
    // Constructs the store in place and returns it, or null when construction fails. live_ then
    // stays false, so neither Stop nor TearDown destroys a store that was not built. The store has
    // to be stopped before the next call, as there is one store_ for all starts.
    AppConfiguration* Start()
    {
        EXPECT_FALSE(live_);
        live_ = AppConfigurationConstruct(&store_, dir_.c_str(), a()) != nullptr;
        return live_ ? &store_ : nullptr;
    }
    void Stop()
    {
        ASSERT_TRUE(live_);
        AppConfigurationDestruct(&store_);
        live_ = false;
    }
    // What the store held only in memory is gone after this, and what it wrote to config.xml is
    // loaded again. The tests use the difference to tell saved keys from memory-only ones.
    AppConfiguration* Restart()
    {
        Stop();
        return Start();
    }
    // The first item of a key of set "2.0" as the file holds it now; nullopt when absent.
    std::optional<std::string> FileItem(const char* name, const char* version = "2.0")
    {
        // A second, private parse of the file, made while the store may be running. It does not go
        // through the store's loader, so corrections the loader makes do not show here unless they
        // were written back.
        AppConfigurationXml db;
        AppConfigurationXmlConstruct(&db, a());
        std::optional<std::string> item;
        RuxStringVector items;
        RuxStringVectorConstruct(&items, a());
        // The key is read as a list whatever its own type is, so numbers and booleans come back as
        // the text in the file, such as "24" or "false". A key that is present without items gives
        // an empty string, an absent key or a file that does not parse gives nullopt.
        if (AppConfigurationXmlParse(&db, Slurp(file_).c_str()) &&
            AppConfigurationXmlRead(&db, version, name, APP_CONFIGURATION_TYPE_LIST_OF_STRING,
                                    &items, nullptr))
            item = RuxStringVectorSize(&items) ? Str(RuxVectorAtConst(&items, 0)) : std::string();
        RuxStringVectorDestruct(&items);
        AppConfigurationXmlDestruct(&db);
        return item;
    }
    // Like FileItem, but with the items in file order. An absent key and an empty list both give
    // an empty vector, so a test that cares about the difference asks FileItem.
    std::vector<std::string> FileList(const char* name)
    {
        AppConfigurationXml db;
        AppConfigurationXmlConstruct(&db, a());
        std::vector<std::string> out;
        RuxStringVector items;
        RuxStringVectorConstruct(&items, a());
        if (AppConfigurationXmlParse(&db, Slurp(file_).c_str()) &&
            AppConfigurationXmlRead(&db, "2.0", name, APP_CONFIGURATION_TYPE_LIST_OF_STRING, &items,
                                    nullptr))
            for (size_t i = 0; i < RuxStringVectorSize(&items); ++i)
                out.push_back(Str(RuxVectorAtConst(&items, i)));
        RuxStringVectorDestruct(&items);
        AppConfigurationXmlDestruct(&db);
        return out;
    }
    // Writes values into the file through the value layer while no store runs.
    void HandWrite(const std::vector<std::pair<std::string, std::string>>& values,
                   const char* version = "2.0")
    {
        // The value layer is opened and used without a handle, so its state belongs to the
        // process. It has to be opened here, with no store running, and closed again before a test
        // starts the next store.
        ASSERT_TRUE(AppConfigurationInitialize_(dir_.c_str(), nullptr, 0, nullptr, 0, nullptr, 0,
                                                nullptr, 0, a()));
        for (const auto& [name, value] : values)
        {
            // Values go in as strings whatever type the key has, so a number such as "51000" is
            // converted by the loader at the next start. The string takes memory from the test
            // allocator and must be released in each round, or TearDown reports it.
            RuxString s;
            RuxStringConstructCStr(&s, value.c_str(), a());
            EXPECT_TRUE(AppConfigurationSetVersionedValue_(
                version, name.c_str(), APP_CONFIGURATION_TYPE_STRING, &s, 0, a()));
            RuxStringDestruct(&s);
        }
        AppConfigurationUninitialize_();
    }
    // The expression is put between single quotes for the shell, so it has to use double quotes
    // for its own strings. Messages of xmllint are thrown away and a failure gives an empty
    // string.
    std::string XPath(const std::string& expression)
    {
        // xmllint ends its output with a line feed. Stripping it lets the callers compare with a
        // bare number such as "103".
        std::string out = Shell("xmllint --xpath '" + expression + "' '" + file_ + "' 2>/dev/null");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Besides counting live blocks it records the allocations made and can make a chosen one fail,
    // which the sweep in ConstructionFailures needs.
    RuxTestAllocator allocator_;
    AppConfiguration store_{};
    // True from a successful construction to the matching destruction.
    bool live_ = false;
    std::string dir_, file_;
};
}  // namespace

// Starts on an empty directory and compares three views of each key, the file, the reader and the
// table row, then starts a second time to show that the first start left nothing to do.
TEST_F(AppConfigurationTest, FirstStartWritesEveryCreatedKeyOnce)
{
    // Must exist before the store starts, because the messages checked below are written during
    // construction.
    LogCapture log;
    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    // Every setting missing is how a first start begins, not a warning: one line counts them.
    EXPECT_EQ(std::vector<std::string>{}, log.Messages(RUX_LOG_WARNING, ""));
    EXPECT_EQ(std::vector<std::string>{}, log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_INFO,
                                      " settings were not stored and took their "
                                      "defaults"));
    // The detail for each missing setting goes to the debug level. The test asks for more than 90
    // such lines and not for an exact number, so new keys do not break it here.
    EXPECT_LT(90u, log.CountContaining(RUX_LOG_DEBUG, "returned RUX_FALSE for "));
    // The sum of the tables and the keys outside them: 9 lists, 22 saved strings, 38 saved
    // numbers, 28 created booleans, "Protected Zone" and 5 legacy keys make 103. A new key that
    // the loader creates changes this number and needs a row in its table as well.
    EXPECT_EQ("103", XPath("count(/settings/values[@version=\"2.0\"]/value)"));
    // A first start has no set of an older version to carry over and must not make an empty one.
    EXPECT_EQ("1", XPath("count(/settings/values)"));
    EXPECT_EQ("0",
              XPath("count(/settings/values[@version=\"2.0\"]/value[@name=\"MiniDumpType\"])"));
    // Not the 26214 of the table: a first start gives the speaker volume half of that, 13107, and
    // writes it to the file, so later starts find it stored.
    EXPECT_EQ("13107", *FileItem("Speaker Volume V01"));
    EXPECT_EQ("19661", *FileItem("Microphone Master Volume"));
    // The other first-start exception: 400 here, while the table's default is 0.
    EXPECT_EQ("400", *FileItem("Speaker Volume Boost"));
    EXPECT_EQ("24", *FileItem("Proxy Settings"));
    EXPECT_EQ("false", *FileItem("UpgradeToXmlCompleted"));
    // The only list with content after a first start. The order counts, as the test later reads
    // "hyperspace" by its index 3.
    EXPECT_EQ(std::vector<std::string>(
                  {"Creo Parametric", "creo parametric", "Hyperspace", "hyperspace"}),
              FileList("Sharable Window White List"));
    // The key exists with an empty text from the start; the encrypted block comes with the first
    // save of a protected field.
    EXPECT_EQ("", *FileItem("Protected Zone"));
    for (const ListRow& row : kListRows)
        if (std::string(row.name) != "Sharable Window White List")
        {
            EXPECT_TRUE(FileList(row.name).empty()) << row.name;
            EXPECT_EQ(0u, row.num(c)) << row.name;
        }
    for (const StringRow& row : kStringRows)
    {
        // Compares optionals, so the two kinds of rows are told apart: a saved key must be present
        // and empty, a memory-only key must not be in the file at all, which an empty text would
        // not satisfy.
        EXPECT_EQ(row.saves ? std::optional<std::string>("") : std::nullopt, FileItem(row.name))
            << row.name;
        EXPECT_STREQ("", row.get(c)) << row.name;
    }
    // These keys are created empty. The replacement text "<absent>" makes a missing key fail with
    // a readable message and keeps it from passing as an empty one.
    for (const char* legacy : {"Password", "Authentication Token", "Web Proxy Password",
                               "Passphrase2", "External Access Token"})
        EXPECT_EQ("", FileItem(legacy).value_or("<absent>")) << legacy;
    std::map<std::string, uint32_t> firstStart = {{"Speaker Volume V01", 13107},
                                                  {"Speaker Volume Boost", 400}};
    for (const UintRow& row : kUintRows)
    {
        // Asks count() first, so the lookup with brackets does not insert a zero for a key that is
        // not an exception.
        const uint32_t expected =
            firstStart.count(row.name) ? firstStart[row.name] : row.defaultValue;
        EXPECT_EQ(expected, row.get(c)) << row.name;
        if (row.saves)
        {
            EXPECT_EQ(std::to_string(expected), FileItem(row.name).value_or("<absent>"))
                << row.name;
        }
    }
    for (const BoolRow& row : kBoolRows)
    {
        if (row.is)
        {
            EXPECT_EQ(row.defaultValue, row.is(c)) << row.name;
        }
        // The keys named in kBoolsNotCreated must be absent, not merely false, so the two cases
        // need different checks.
        const bool created = !kBoolsNotCreated.count(row.name);
        if (created)
        {
            EXPECT_EQ(row.defaultValue ? "true" : "false", FileItem(row.name).value_or("<absent>"))
                << row.name;
        }
        else
        {
            EXPECT_FALSE(FileItem(row.name).has_value()) << row.name;
        }
    }
    // Text and file status are taken before the restart. The text shows whether the content stays
    // the same, the inode number whether the file itself does.
    const std::string first = Slurp(file_);
    struct stat before
    {
    }, after{};
    ASSERT_EQ(0, stat(file_.c_str(), &before));
    // The log capture runs across both starts and its counts add up, so the second start is judged
    // by the count not growing.
    const size_t counted = log.CountContaining(RUX_LOG_INFO, "took their defaults");
    c = Restart();
    ASSERT_NE(nullptr, c);
    // The next start finds them all.
    EXPECT_EQ(counted, log.CountContaining(RUX_LOG_INFO, "took their defaults"));
    EXPECT_EQ(13107u, AppConfigurationGetSpeakerVolume(c));
    // Compared as sorted elements because the order in the file is not part of what the store
    // promises.
    EXPECT_EQ(ValueElements(first), ValueElements(Slurp(file_)));
    // A start that changes nothing does not replace the file.
    ASSERT_EQ(0, stat(file_.c_str(), &after));
    // A save that writes a new file and moves it over the old one would give the name another
    // inode. Equal numbers show that no such replacement took place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(4u, AppConfigurationGetNumSharableWindowWhiteList(c));
    EXPECT_STREQ("hyperspace", AppConfigurationGetSharableWindowWhiteListAt(c, 3));
}

// Every key through its writer: in the file at once when it saves, never when it does not; after
// a restart the saved value, or the default for memory-only keys; a memory-only or reader-only
// key written into the file by hand is read at the next start.
TEST_F(AppConfigurationTest, EveryKeyThroughItsWriterAndARestart)
{
    // Each loop writes through the row's functions, reads back through the getter and then looks
    // into the file. The restarts afterwards repeat the comparison with what the loader finds.
    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    for (const ListRow& row : kListRows)
    {
        SCOPED_TRACE(row.name);
        // Needed for an exact result: the white list holds four entries after the first start, and
        // without clearing them the two new ones would come fifth and sixth.
        ASSERT_TRUE(row.clear(c));
        ASSERT_TRUE(row.add(c, "first"));
        ASSERT_TRUE(row.add(c, "second"));
        EXPECT_EQ(std::vector<std::string>({"first", "second"}), FileList(row.name));
    }
    for (const StringRow& row : kStringRows)
    {
        SCOPED_TRACE(row.name);
        // The key's own name is part of the value, for example "v:User ID". A writer or reader
        // tied to the wrong key then shows up as a wrong text and does not pass by chance.
        const std::string value = std::string("v:") + row.name;
        ASSERT_TRUE(row.set(c, value.c_str()));
        EXPECT_STREQ(value.c_str(), row.get(c));
        EXPECT_EQ(row.saves ? std::optional<std::string>(value) : std::nullopt, FileItem(row.name));
    }
    for (const UintRow& row : kUintRows)
    {
        SCOPED_TRACE(row.name);
        if (!row.set)
            continue;
        // Adding 7 gives a value that differs from the default in every row, 50007 for "Media Low
        // Port" for instance, so a reader stuck on its default fails. For "Current Language" it
        // gives 7, which the writer still accepts.
        ASSERT_TRUE(row.set(c, row.defaultValue + 7));
        EXPECT_EQ(row.defaultValue + 7, row.get(c));
        EXPECT_EQ(row.saves ? std::optional<std::string>(std::to_string(row.defaultValue + 7))
                            : std::nullopt,
                  FileItem(row.name));
    }
    for (const BoolRow& row : kBoolRows)
    {
        SCOPED_TRACE(row.name);
        // For a memory-only key the file must look the same after the write as before it, whether
        // the key was absent or not, so the earlier state is kept for the comparison.
        const std::optional<std::string> before = FileItem(row.name);
        // Sets the default first through enable or disable and flips it afterwards, so the flip is
        // a real change. For "Enable Entry Tone", which is true by default, this calls enable and
        // expects true; the set call below then makes it false.
        if (row.enable && row.disable)
        {
            ASSERT_TRUE(row.defaultValue ? row.enable(c) : row.disable(c));
            if (row.is)
            {
                EXPECT_EQ(row.defaultValue, row.is(c));
            }
        }
        // The setter is preferred for the flip. Where a row has none, the opposite one of enable
        // and disable does it, so such a row has both of its functions called.
        if (row.set)
        {
            ASSERT_TRUE(row.set(c, !row.defaultValue));
        }
        else if (row.enable && row.disable)
        {
            ASSERT_TRUE(row.defaultValue ? row.disable(c) : row.enable(c));
        }
        else
        {
            // No writer at all: the key is tested further down through a value written into the
            // file by hand.
            continue;
        }
        if (row.is)
        {
            EXPECT_EQ(!row.defaultValue, row.is(c));
        }
        const std::string text = row.defaultValue ? "false" : "true";
        EXPECT_EQ(row.saves ? std::optional<std::string>(text) : before, FileItem(row.name));
    }

    // From here on the expectations are the loader's: saved keys return with the values written
    // above, the others with their defaults.
    c = Restart();
    ASSERT_NE(nullptr, c);
    for (const ListRow& row : kListRows)
    {
        // The count shows that nothing was added on loading, and the second entry shows that the
        // order was kept.
        ASSERT_EQ(2u, row.num(c)) << row.name;
        EXPECT_STREQ("second", row.at(c, 1)) << row.name;
    }
    for (const StringRow& row : kStringRows)
        EXPECT_STREQ(row.saves ? (std::string("v:") + row.name).c_str() : "", row.get(c))
            << row.name;
    for (const UintRow& row : kUintRows)
        if (row.set)
        {
            EXPECT_EQ(row.saves ? row.defaultValue + 7 : row.defaultValue, row.get(c)) << row.name;
        }
    // A row takes part when it has a reader and some writer. For "PortalIsCac2" this shows that a
    // key the loader does not create is still read once it has been saved.
    for (const BoolRow& row : kBoolRows)
        if (row.is && (row.set || row.enable))
        {
            // Every start marks the upgrade as not completed.
            const bool expected = std::string(row.name) == "UpgradeToXmlCompleted" ? false
                                  : row.saves ? !row.defaultValue
                                              : row.defaultValue;
            EXPECT_EQ(expected, row.is(c)) << row.name;
        }

    // Memory-only and reader-only keys written by hand are read at the next start.
    Stop();
    // Collects values for the keys that could not reach the file through a writer. The prefix "h:"
    // and the offset 11 differ from "v:" and 7 used above, so a value left from the first half
    // cannot be taken for a hand-written one: "JoinRetryTimer" with default 6 becomes "17".
    std::vector<std::pair<std::string, std::string>> hand;
    for (const StringRow& row : kStringRows)
        if (!row.saves)
            hand.push_back({row.name, std::string("h:") + row.name});
    for (const UintRow& row : kUintRows)
        if (!row.saves || !row.set)
            hand.push_back({row.name, std::to_string(row.defaultValue + 11)});
    // Rows without a reader may be written too; the check at the end leaves them out.
    for (const BoolRow& row : kBoolRows)
        if (!row.saves || !(row.set || row.enable))
            hand.push_back({row.name, row.defaultValue ? "false" : "true"});
    HandWrite(hand);
    // The writers did not run since the values were put into the file, so whatever differs from
    // the defaults below came through the loader.
    c = Start();
    ASSERT_NE(nullptr, c);
    for (const StringRow& row : kStringRows)
        if (!row.saves)
        {
            EXPECT_STREQ((std::string("h:") + row.name).c_str(), row.get(c)) << row.name;
        }
    for (const UintRow& row : kUintRows)
        if (!row.saves || !row.set)
        {
            EXPECT_EQ(row.defaultValue + 11, row.get(c)) << row.name;
        }
    for (const BoolRow& row : kBoolRows)
        if (row.is && (!row.saves || !(row.set || row.enable)))
        {
            EXPECT_EQ(!row.defaultValue, row.is(c)) << row.name;
        }
}

// The loader's corrections and the one-time carry-over of an old file.
TEST_F(AppConfigurationTest, LoadingCorrectsAndCarriesOver)
{
    // A file that holds just the set with the empty version and no set "2.0", which is what sets
    // off the carry-over. It mixes keys that are to be copied with keys that are not, and the
    // stored values differ from the defaults so that the two outcomes can be told apart.
    Spit(file_,
         "<settings><values version=\"\">"
         "<value name=\"Current Language\"><valueItem>5</valueItem></value>"
         "<value name=\"Web Proxy Address\"><valueItem>proxy.example</valueItem></value>"
         "<value name=\"User ID\"><valueItem>not-carried</valueItem></value>"
         "<value name=\"Password\"><valueItem>clear-text</valueItem></value>"
         "<value name=\"Fecc Controller\"><valueItem>0</valueItem></value>"
         "<value name=\"Media Low Port\"><valueItem>51000</valueItem></value>"
         "<value name=\"Enable Auto Answer\"><valueItem>true</valueItem></value>"
         "<value name=\"Enable Show Dialpad\"><valueItem>true</valueItem></value>"
         "<value name=\"CamerasV01\"><valueItem>cam-a</valueItem><valueItem>cam-b</valueItem>"
         "</value>"
         "<value name=\"Nabro Proxies\"><valueItem>np</valueItem></value>"
         "</values></settings>");
    {
        LogCapture log;
        AppConfiguration* c = Start();
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, "Migrating configuration data..."));
        EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, "Migrating configuration data complete."));
        // These five keys are copied into the new set: a number, a text, a second number, a
        // boolean and a list, so each type of value passes through once or more.
        EXPECT_EQ(5u, AppConfigurationGetCurrentLanguage(c));
        EXPECT_STREQ("proxy.example", AppConfigurationGetWebProxyAddress(c));
        EXPECT_EQ(51000u, AppConfigurationGetMediaLowPort(c));
        EXPECT_TRUE(AppConfigurationIsAutoAnswerEnabled(c));
        EXPECT_EQ(2u, AppConfigurationGetNumCameras(c));
        // M=0 keys and the legacy clear-text keys stay where they were.
        EXPECT_STREQ("", AppConfigurationGetUserID(c));
        // The old set says 0 and the default is 1, so reading 1 proves that the old value was not
        // taken. The dialpad flag and the proxy list below work the same way.
        EXPECT_EQ(1u, AppConfigurationGetFeccController(c));
        EXPECT_FALSE(AppConfigurationIsShowDialpadEnabled(c));
        EXPECT_EQ(0u, AppConfigurationGetNumNabroProxies(c));
        // The new set gets an empty password although the old one has text.
        EXPECT_EQ("", *FileItem("Password"));
        EXPECT_EQ("5", *FileItem("Current Language"));
        EXPECT_EQ("cam-a", *FileItem("CamerasV01"));
        // Carrying over copies and does not move: the old set is still in the file with its
        // values, including those that were not taken.
        EXPECT_EQ("clear-text", *FileItem("Password", ""));
        EXPECT_EQ("not-carried", *FileItem("User ID", ""));
        // The old set and the new one stand side by side in the file.
        EXPECT_EQ("2", XPath("count(/settings/values)"));
        Stop();
    }
    {
        // A fresh capture, so that the two messages of the first start are not counted. The set
        // "2.0" exists now and the old one is not looked at for a second carry-over.
        LogCapture log;
        AppConfiguration* c = Start();
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_WARNING, "Migrating"));
        Stop();
    }

    // "Proxy Settings" corrections; a present empty white list; the legacy password; "Current
    // Nabro Proxy" never loaded.
    const std::pair<uint32_t, uint32_t> proxies[] = {{0, 24}, {72, 24}, {40, 40}, {88, 88}};
    // Stored values 0 and 72 are both replaced by 24, while 40 and 88 stay as they are. Each round
    // writes the value by hand again, so the change made at its end does not reach the next round.
    for (const auto& [stored, loaded] : proxies)
    {
        SCOPED_TRACE(stored);
        HandWrite({{"Proxy Settings", std::to_string(stored)},
                   {"Password", "left-over"},
                   {"Current Nabro Proxy", "3"}});
        AppConfiguration* c = Start();
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(loaded, AppConfigurationGetProxySettings(c));
        // The correction is also written back, so the file and the reader agree after the start.
        EXPECT_EQ(std::to_string(loaded), *FileItem("Proxy Settings"));
        // Text left under the legacy key is emptied in the set "2.0" on loading.
        EXPECT_EQ("", *FileItem("Password"));
        // The file holds 3 for this key and the reader still gives 0.
        EXPECT_EQ(0u, AppConfigurationGetCurrentNabroProxy(c));
        // Sets the lowest bit on top of the loaded value, 24 becoming 25, and reads that bit alone
        // through its own function.
        ASSERT_TRUE(AppConfigurationSetProxySettings(c, loaded | 1u));
        EXPECT_EQ(1u, AppConfigurationGetProxySettingsLowBit(c));
        Stop();
    }

    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    // Leaves the key in the file with no items. After the restart below the list has to be empty:
    // the four default entries are for a missing key, not for one that was emptied on purpose.
    ASSERT_TRUE(AppConfigurationClearSharableWindowWhiteList(c));
    {
        LogCapture log;
        // The writer reports success for a code it does not know, because it stores the default in
        // its place. The warning is the only sign of the change, and both memory and file hold 0
        // afterwards.
        EXPECT_TRUE(AppConfigurationSetCurrentLanguage(c, 18));
        EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                                "Invalid Language code 18. Setting to default (English)."));
    }
    EXPECT_EQ(0u, AppConfigurationGetCurrentLanguage(c));
    EXPECT_EQ("0", *FileItem("Current Language"));
    ASSERT_TRUE(AppConfigurationAddPortalHistory(c, "portal.one"));
    EXPECT_STREQ("portal.one", AppConfigurationGetPortalHistoryAt(c, 0));
    // An index past the end gives an empty string and not a null pointer, so callers may use the
    // result as text without a check.
    EXPECT_STREQ("", AppConfigurationGetPortalHistoryAt(c, 1));
    ASSERT_TRUE(AppConfigurationSetCurrentNabroProxy(c, 3));
    // The writer does put the value into the file, so the 0 after the restart comes from the
    // loader passing the key over and not from a lost save.
    EXPECT_EQ("3", *FileItem("Current Nabro Proxy"));
    c = Restart();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0u, AppConfigurationGetNumSharableWindowWhiteList(c));
    EXPECT_EQ(0u, AppConfigurationGetCurrentNabroProxy(c));
}

// Three kinds of trouble in turn: a broken file, a directory that takes no files, and memory
// running out. Only the first must still give a store each time.
TEST_F(AppConfigurationTest, ConstructionFailures)
{
    // A file that does not parse is no failure: it goes to config.xml.bad unchanged and the store
    // starts from its defaults.
    Spit(file_, "<settings><values version=\"2.0\"><valu");
    {
        LogCapture log;
        ASSERT_NE(nullptr, Start());
        // The broken file is reported once, by the message that names the .bad file. The general
        // message about failed initialization must not appear, since the store did start.
        EXPECT_EQ(0u, log.Count(RUX_LOG_ERROR, "AppConfigurationInitialize_() returned error!"));
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, "config.xml.bad"));
        EXPECT_STREQ("", AppConfigurationGetUserID(&store_));
        Stop();
    }
    // The same bytes as before the start, so the user's data can still be recovered from the copy
    // by hand.
    EXPECT_EQ("<settings><values version=\"2.0\"><valu", Slurp(file_ + ".bad"));
    EXPECT_EQ("", Shell("xmllint --noout '" + file_ + "' 2>&1"));
    // Both files go, so that the next part begins without a file and the store has to create its
    // keys.
    unlink(file_.c_str());
    unlink((file_ + ".bad").c_str());

    // A directory that cannot be written while keys must be created. Root writes through mode
    // bits, so it gets a directory of the proc file system instead.
    {
        // The proc file system refuses new files even to root, which gives the same failure as a
        // directory without write permission gives an ordinary user.
        const bool root = geteuid() == 0;
        const std::string directory = root ? "/proc/self/" : dir_;
        if (!root)
        {
            // Reading and entering stay allowed and creating is not, so the store gets as far as
            // writing its file before it fails.
            ASSERT_EQ(0, chmod(dir_.c_str(), 0500));
        }
        LogCapture log;
        // A store of its own and not store_, because construction has to fail. It is not destroyed
        // afterwards: a failed construction must release what it took, and the block count at the
        // end of this part checks that.
        AppConfiguration other{};
        EXPECT_EQ(nullptr, AppConfigurationConstruct(&other, directory.c_str(), a()));
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "WriteFile() returned error!"));
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "InitFields() returned error!"));
        // Later parts need to write into the directory again. As root it had this mode all along.
        ASSERT_EQ(0, chmod(dir_.c_str(), 0700));
        // A failed first write must not leave a config.xml behind.
        EXPECT_NE(0, access((directory + "config.xml").c_str(), F_OK));
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }

    // Allocation failures anywhere in construction without a file: NULL or a store, never a
    // leak.
    unlink(file_.c_str());
    // The record is emptied so that it holds the allocations of this one start and stop, and its
    // size can serve as the range of the sweep.
    allocator_.clearRecord();
    ASSERT_NE(nullptr, Start());
    Stop();
    // The number of allocations in an undisturbed run. Failing number 1 up to this number in turn
    // covers the points where memory can run out.
    const long attempts = static_cast<long>(allocator_.sizes().size());
    size_t failures = 0;
    // Every allocation of the first part (members, loading) and a spread over the rest keeps the
    // sweep within the time budget.
    const long stride = attempts > 600 ? attempts / 300 : 1;
    // Steps by one up to 300 and by stride after that. With 3000 allocations stride is 10, so the
    // sweep tries 1 to 300 and then 310, 320 and so on; with 600 or fewer it tries them all.
    for (long k = 1; k <= attempts; k += (k < 300 ? 1 : stride))
    {
        // Both files must be gone so that each attempt is a first start again and makes its
        // allocations in the same order. Otherwise number k would hit a different place, or none.
        unlink(file_.c_str());
        unlink((dir_ + "endpoint.id").c_str());
        allocator_.failOnce(k);
        AppConfiguration* c = Start();
        // Switched off right after the start, so that the failure cannot strike in the destruction
        // or in the helpers.
        allocator_.failOnce(-1);
        allocator_.clearRecord();
        // Either outcome is accepted, as some failures can be got over during construction. What
        // counts is that the memory is back in both cases, which the next check demands.
        if (c)
            Stop();
        else
            ++failures;
        ASSERT_EQ(0u, allocator_.liveBlocks()) << k;
    }
    // Guards the sweep itself: if no construction failed, the injected failures would not have
    // reached the store and the loop would have proved nothing.
    EXPECT_GT(failures, 0u);
    // Puts the number into the test report, where a growing amount of allocations can be seen.
    RecordProperty("attempts", static_cast<int>(attempts));
}

// What a writer takes the next start reads back, and the file stays one that xmllint accepts; what
// the file cannot hold is refused with an ERROR and changes nothing, in memory or on disk.
TEST_F(AppConfigurationTest, WhatTheStoreTakesItReadsBack)
{
    // Exactly the longest run of text the XML reader accepts. The rows around it go one character
    // over, to pin the limit on both sides.
    const std::string run(RUX_XML_MAX_TEXT_LENGTH, 'x');
    // Each row is a text and the verdict on it. In the row with the control character the literal
    // is split in two because a hexadecimal escape takes as many digits as follow: written in one
    // piece, the b would become part of the escape.
    struct Row
    {
        const char* what;
        std::string text;
        // The end of the ERROR message, after the words "config.xml cannot hold".
        const char* refusal;  // null: taken
    } rows[] = {
        {"a run as long as the reader takes", run, nullptr},
        {"one more", run + "y", "a text run longer than the reader takes"},
        {"an escape starts a run", "&" + run.substr(1), nullptr},
        {"an escape and a full run", "&" + run, "a text run longer than the reader takes"},
        {"runs split by escapes",
         []
         {
             // Each round adds 5003 characters, so the loop ends after six rounds with 30018. The
             // value as a whole is far longer than a run may be, but the escapes divide it, which
             // shows that the limit holds for a run and not for the value.
             std::string t;
             while (t.size() < 30000) t += std::string(5000, 'k') + "<&\"";
             return t;
         }(),
         nullptr},
        {"tab, line feed, carriage return", "a\tb\nc\rd", nullptr},
        {"the end of a CDATA section", "a]]>b", nullptr},
        {"markup characters", "<v a=\"1\">&amp;'</v>", nullptr},
        {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", nullptr},
        {"a control character",
         "a\x01"
         "b",
         "a control character"},
        {"an escape character", "\x1b[0m", "a control character"},
        {"a Latin-1 byte", "caf\xe9", "bytes that are not UTF-8"},
        {"a cut sequence", "\xe2\x82", "bytes that are not UTF-8"},
        {"an overlong slash", "\xc0\xaf", "bytes that are not UTF-8"},
        {"a surrogate", "\xed\xa0\x80", "bytes that are not UTF-8"},
        {"a non-character", "\xef\xbf\xbe", "bytes that are not UTF-8"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "bytes that are not UTF-8"},
    };
    ASSERT_NE(nullptr, Start());
    // The known value that a refused write must leave in place. It is saved, so it is also what a
    // restart brings back.
    ASSERT_TRUE(AppConfigurationSetUserID(&store_, "before"));
    ASSERT_TRUE(AppConfigurationClearPortalHistory(&store_));
    // Mirrors what the list key should hold. The list is not cleared between rows, so every
    // restart reads all texts taken so far again and would show one that spoils its neighbours.
    std::vector<std::string> history;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::string fileBefore = Slurp(file_);
        LogCapture log("error");
        const bool taken = row.refusal == nullptr;
        // The same text goes through a plain text key and a list key, because both ways of writing
        // have to apply the same rules.
        EXPECT_EQ(taken, AppConfigurationSetUserID(&store_, row.text.c_str()));
        EXPECT_EQ(taken, AppConfigurationAddPortalHistory(&store_, row.text.c_str()));
        if (taken)
        {
            history.push_back(row.text);
            EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));
        }
        else
        {
            // One message for each of the two writers, naming its key. The refused text itself is
            // not part of the message.
            for (const char* key : {"User ID", "Portal History"})
                EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, std::string("Value of ") + key +
                                                           " refused: config.xml cannot hold " +
                                                           row.refusal))
                    << key;
            // A refusal must come before anything is saved: the file has to be the same byte for
            // byte, not just equal in meaning.
            EXPECT_EQ(fileBefore, Slurp(file_));
        }
        EXPECT_EQ("", Shell("xmllint --noout '" + file_ + "' 2>&1"));
        // The loader is the real judge of what was written. If it could not read the file, the
        // store would come up with defaults and the comparisons below would fail.
        ASSERT_NE(nullptr, Restart());
        EXPECT_EQ(taken ? row.text : std::string("before"), AppConfigurationGetUserID(&store_));
        if (taken)
        {
            // Back to the known value, so that a refused text in the next row is again recognized
            // by "before".
            ASSERT_TRUE(AppConfigurationSetUserID(&store_, "before"));
        }
        EXPECT_STREQ("before", AppConfigurationGetUserID(&store_));
        ASSERT_EQ(history.size(), AppConfigurationGetNumPortalHistory(&store_));
        for (size_t i = 0; i < history.size(); ++i)
            EXPECT_EQ(history[i],
                      AppConfigurationGetPortalHistoryAt(&store_, static_cast<uint32_t>(i)))
                << i;
    }
    // Checked once at the end, for all restarts together: a single file that failed to parse would
    // have been moved there.
    EXPECT_NE(0, access((file_ + ".bad").c_str(), F_OK));
}

// A character reference, CDATA or a comment lets the reader take what the writer cannot give back
// (a NUL, a control character, runs joined past the reader's limit): such a value is skipped with
// a WARNING, so the file written next reads again.
TEST_F(AppConfigurationTest, ValuesTheWriterCannotGiveBackAreNotKept)
{
    // One half fits into a run but two do not. Joined over the character reference, which stands
    // for another h, they make a run of 12001 characters; over CDATA or a comment it is 12000.
    const std::string half(6000, 'h');
    const struct
    {
        const char* what;
        std::string item;
    } rows[] = {
        {"a run joined over a character reference", half + "&#104;" + half},
        {"a run joined over CDATA", half + "<![CDATA[" + half + "]]>"},
        {"a run joined over a comment", half + "<!-- c -->" + half},
        {"a control reference", "a&#1;b"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Three keys with different fates: "User ID" is known to the store, "Unknown" is not, and
        // both carry the bad text. "Kept" is unknown too but has a text that can be written, so it
        // shows that being unknown is no reason to drop a value.
        Spit(file_, "<settings><values version=\"2.0\"><value name=\"User ID\"><valueItem>" +
                        row.item + "</valueItem></value><value name=\"Unknown\"><valueItem>" +
                        row.item +
                        "</valueItem></value><value name=\"Kept\"><valueItem>k</valueItem>"
                        "</value></values></settings>");
        LogCapture log("warning");
        ASSERT_NE(nullptr, Start());
        // One warning for each of the two bad values.
        EXPECT_EQ(2u, log.CountContaining(RUX_LOG_WARNING, "config.xml cannot hold"));
        EXPECT_STREQ("", AppConfigurationGetUserID(&store_));
        EXPECT_EQ("", Shell("xmllint --noout '" + file_ + "' 2>&1"));
        EXPECT_EQ(std::optional<std::string>("k"), FileItem("Kept"));
        // A skipped value disappears from the file, as the store writes it anew without it.
        EXPECT_EQ(std::nullopt, FileItem("Unknown"));
        // The second start reads the file the first one wrote. Had that been unreadable, it would
        // have ended up under the .bad name that is checked below.
        ASSERT_NE(nullptr, Restart());
        Stop();
        EXPECT_NE(0, access((file_ + ".bad").c_str(), F_OK));
        // The next row writes its own file, and what is checked there must not stem from this one.
        unlink(file_.c_str());
    }
}

TEST_F(AppConfigurationTest, FileModes)
{
    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    // The key file is made by the first save of a protected field, so without this line there
    // would be no "protected.key" to look at.
    ASSERT_TRUE(AppConfigurationSetPassword(c, "secret"));
    // The owner may read and write, nobody else anything; the three files are held to the same
    // rule.
    EXPECT_EQ(0600u, Mode(file_));
    EXPECT_EQ(0600u, Mode(dir_ + "endpoint.id"));
    EXPECT_EQ(0600u, Mode(dir_ + "protected.key"));
}

TEST_F(AppConfigurationTest, PlatformAnswers)
{
    // The shell reads os-release as variable assignments and so removes the quotes. The result is
    // a second opinion on the name that does not depend on the store's own parsing.
    const std::string pretty = Shell(". /etc/os-release; echo \"$PRETTY_NAME\"");
    ASSERT_FALSE(pretty.empty());
    // Drops the line feed that echo adds.
    const std::string expected = pretty.substr(0, pretty.size() - 1);
    char name[128];
    ASSERT_TRUE(AppConfigurationGetOsName(name, sizeof(name)));
    EXPECT_EQ(expected, name);
    // Room for 23 characters and the terminator. A longer name is cut to that length and the call
    // still succeeds.
    char small[24];
    ASSERT_TRUE(AppConfigurationGetOsName(small, sizeof(small)));
    EXPECT_EQ(expected.substr(0, 23), small);

    const std::string release = dir_ + "release.txt";
    const std::string lsb = dir_ + "lsb.txt";
    // Without a PRETTY_NAME line the first source gives no name, so the answer has to come from
    // the Description line of the second, without the tab in front of it.
    Spit(release, "NAME=\"Some\"\nVERSION_ID=\"1\"\n");
    Spit(lsb, "Distributor ID:\tSome\nDescription:\tSome System 1.0\nRelease:\t1.0\n");
    EXPECT_TRUE(AppConfigurationGetOsNameFrom_(("cat " + release).c_str(), ("cat " + lsb).c_str(),
                                               name, sizeof(name)));
    EXPECT_STREQ("Some System 1.0", name);
    // The value may stand without quotes. The second command prints nothing, so the name can come
    // only from the first.
    Spit(release, "PRETTY_NAME=Unquoted 2\n");
    EXPECT_TRUE(
        AppConfigurationGetOsNameFrom_(("cat " + release).c_str(), "true", name, sizeof(name)));
    EXPECT_STREQ("Unquoted 2", name);
    // Neither output has a line with a name, and the call reports failure.
    EXPECT_FALSE(AppConfigurationGetOsNameFrom_("true", "echo Release: 1", name, sizeof(name)));

    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    // A value no answer would have, to show that a failed query leaves the caller's variable
    // alone.
    uint32_t out = 77;
    EXPECT_FALSE(AppConfigurationQueryOsValue(nullptr, "Software", "Value", 2, &out, a()));
    EXPECT_EQ(77u, out);
    EXPECT_STREQ("", AppConfigurationGetOsWebProxyScriptUrl(c));
    EXPECT_STREQ("", AppConfigurationGetOsWebProxyAddress(c));
    EXPECT_STREQ("", AppConfigurationGetOsWebProxyPort(c));
    // The writer works and the file says true, but the reader still answers false. This is the
    // case the null reader in the table of booleans stands for.
    ASSERT_TRUE(AppConfigurationEnableEchoDetection(c));
    EXPECT_FALSE(AppConfigurationIsEchoDetectionEnabled(c));
    EXPECT_EQ("true", *FileItem("Enable Echo Detection"));
    EXPECT_FALSE(AppConfigurationGetJoinFlag(c));
}

namespace
{
// Decrypts the stored block with python3-cryptography's AES-GCM: the key from "protected.key",
// the nonce from the stored text, the endpoint identifier as associated data. The plaintext in
// hexadecimal, or "" when it does not authenticate.
std::string DecryptWithPython(const std::string& dir, const std::string& storedHex)
{
    // Written into the test directory, so it goes away with it.
    const std::string script = dir + "decrypt.py";
    // The stored hexadecimal is joined over its line breaks first. Its first 12 bytes are the
    // nonce; the rest goes to decrypt() in one piece, which expects the 16-byte tag behind the
    // ciphertext. The identifier is stripped of its line feed, so the associated data is the bare
    // text.
    Spit(script,
         "import sys\n"
         "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
         "d = sys.argv[1]\n"
         "key = open(d + 'protected.key', 'rb').read()\n"
         "aad = open(d + 'endpoint.id').read().strip().encode()\n"
         "blob = bytes.fromhex(''.join(sys.argv[2].split()))\n"
         "try:\n"
         "    print(AESGCM(key).decrypt(blob[:12], blob[12:], aad).hex())\n"
         "except Exception:\n"
         "    print('')\n");
    // The stored text contains line feeds. The single quotes keep it one argument for the script.
    std::string out = Shell("python3 '" + script + "' '" + dir + "' '" + storedHex + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Lower-case digits, as Python's hex() prints them, so that the two texts can be compared
// directly.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taken as unsigned: a plain char above 127 may be negative, and the shift would then give an
    // index outside the digits.
    for (unsigned char b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The field of the decrypted block at offset, width bytes, as hexadecimal.
std::string FieldHex(const std::string& text, size_t width)
{
    // Cuts the text to leave room for a terminator and fills the rest with zeros. For 300
    // characters p and a width of 256 this gives 255 times "70" and then "00". The comparison thus
    // covers the bytes behind the text too, where remains of an earlier value would show.
    std::string bytes = text.substr(0, width - 1);
    bytes.resize(width, '\0');
    return Hex(bytes);
}

// Joins the messages of all levels into one text, so a search for a secret cannot miss one that
// was logged at a level nobody thought of.
std::string AllLogText(const LogCapture& log)
{
    std::string all;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        for (const std::string& m : log.Messages(level, "")) all += m + "\n";
    return all;
}
}  // namespace

// Follows the protected fields from the setters to the stored text, checks that text with another
// implementation, then damages it and moves it under another identifier.
TEST_F(AppConfigurationTest, ProtectedBlock)
{
    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("", AppConfigurationGetPassword(c));
    EXPECT_STREQ("", AppConfigurationGetExternalAccessToken(c));
    ASSERT_EQ(32u, std::strlen(AppConfigurationGetEndpointIdentifier(c)));

    // Longer than its field on purpose: the password is cut to 255 characters, in memory as well
    // as in the block.
    const std::string password(300, 'p');
    const std::string proxy = "proxy-secret";
    const std::string token = "auth-token-1";
    const std::string passphrase(1023, 'q');
    // The longest text its field can hold. The different first and last characters would reveal a
    // text that was shifted or cut by one.
    std::string external(1023, 'x');
    external[0] = 'A';
    external[1022] = 'Z';
    ASSERT_TRUE(AppConfigurationSetPassword(c, password.c_str()));
    EXPECT_EQ(password.substr(0, 255), AppConfigurationGetPassword(c));
    ASSERT_TRUE(AppConfigurationSetWebProxyPassword(c, proxy.c_str()));
    ASSERT_TRUE(AppConfigurationSetAuthToken(c, token.c_str()));
    ASSERT_TRUE(AppConfigurationSetPassphrase(c, passphrase.c_str()));
    ASSERT_TRUE(AppConfigurationSetExternalAccessToken(c, external.c_str()));
    const std::string first = *FileItem("Protected Zone");
    // Saves the same token again. The content does not change, but the stored text must, because
    // each save encrypts with a new nonce; using one twice with the same key would break AES-GCM.
    ASSERT_TRUE(AppConfigurationSetAuthToken(c, token.c_str()));
    const std::string second = *FileItem("Protected Zone");
    EXPECT_NE(first, second);

    // The stored form against an independent AES-GCM.
    std::string digits;
    // Takes out the line feeds, so that the length and the positions used below count hexadecimal
    // digits only.
    for (char ch : second)
        if (ch != '\n')
            digits += ch;
    // 12 bytes of nonce, 3104 of ciphertext and 16 of tag make 3132 bytes, with two digits to a
    // byte.
    EXPECT_EQ(2u * 3132u, digits.size());
    const std::string plain = DecryptWithPython(dir_, second);
    ASSERT_EQ(2u * 3104u, plain.size());
    // The fields lie one behind the other: 16 and 256 give 272, then 528; a gap of 272 leads to
    // 800, then come 1056 and 2080, and 2080 and 1024 end at 3104. Offsets and widths are doubled
    // because the text is hexadecimal. A change to this layout makes blocks already stored
    // unreadable in part or as a whole.
    EXPECT_EQ(FieldHex(password, 256), plain.substr(2 * 16, 2 * 256));
    EXPECT_EQ(FieldHex(proxy, 256), plain.substr(2 * 272, 2 * 256));
    // The part between the proxy password and the token holds no field and must be zero, so
    // nothing from memory gets into the block by accident.
    EXPECT_EQ(std::string(2 * 272, '0'), plain.substr(2 * 528, 2 * 272));
    EXPECT_EQ(FieldHex(token, 256), plain.substr(2 * 800, 2 * 256));
    EXPECT_EQ(FieldHex(passphrase, 1024), plain.substr(2 * 1056, 2 * 1024));
    EXPECT_EQ(FieldHex(external, 1024), plain.substr(2 * 2080, 2 * 1024));
    // Both stored texts load to the same fields.
    for (const std::string& stored : {first, second})
    {
        c = Restart();
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(password.substr(0, 255), AppConfigurationGetPassword(c));
        EXPECT_EQ(proxy, AppConfigurationGetWebProxyPassword(c));
        EXPECT_EQ(token, AppConfigurationGetAuthToken(c));
        EXPECT_EQ(passphrase, AppConfigurationGetPassphrase(c));
        EXPECT_EQ(external, AppConfigurationGetExternalAccessToken(c));
        Stop();
        HandWrite({{"Protected Zone", stored == first ? second : first}});
        c = Start();
        ASSERT_NE(nullptr, c);
    }

    // One changed hex digit anywhere: authentication fails, the stored block is cleared.
    for (size_t position : {size_t{0}, size_t{30}, digits.size() / 2, digits.size() - 1})
    {
        SCOPED_TRACE(position);
        Stop();
        std::string damaged = digits;
        // Picks a digit that surely differs from the one there, so every round does change the
        // block.
        damaged[position] = damaged[position] == '0' ? '1' : '0';
        HandWrite({{"Protected Zone", damaged}});
        LogCapture log;
        c = Start();
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Cryptography error = 3"));
        // A block that was read but does not authenticate is given up: the key is emptied in the
        // file, so the next start does not meet it again.
        EXPECT_EQ("", *FileItem("Protected Zone"));
        EXPECT_STREQ("", AppConfigurationGetPassword(c));
        EXPECT_STREQ("", AppConfigurationGetWebProxyPassword(c));
        EXPECT_STREQ("", AppConfigurationGetAuthToken(c));
        EXPECT_STREQ("", AppConfigurationGetPassphrase(c));
        EXPECT_STREQ("", AppConfigurationGetExternalAccessToken(c));
        // The passphrase consists of the letter q, so four in a row in any message would be a
        // piece of it.
        EXPECT_EQ(std::string::npos, AllLogText(log).find("qqqq"));
    }

    // A block of another installation loads as empty and is cleared.
    ASSERT_TRUE(AppConfigurationSetPassword(c, "mine"));
    Stop();
    // The key file stays the same and only the identifier changes. It goes into the encryption as
    // associated data, so the block no longer authenticates although the key is right.
    Spit(dir_ + "endpoint.id", "00112233445566778899aabbccddeeff\n");
    c = Start();
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("", AppConfigurationGetPassword(c));
    EXPECT_EQ("", *FileItem("Protected Zone"));
}

// Separates two cases that look alike to the reader of a field: a key that is not available for
// now, where the stored block must survive, and a wrong key, where the block is lost.
TEST_F(AppConfigurationTest, ProtectedBlockKeyFailuresAndLogs)
{
    // Runs from the first start to the end of the test, so the search for secrets at the bottom
    // covers the failures as well as the normal saves.
    LogCapture log;
    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    const char* secrets[] = {"pw-SECRET-1", "wpp-SECRET-2", "tok-SECRET-3", "pp-SECRET-4",
                             "ext-SECRET-5"};
    ASSERT_TRUE(AppConfigurationSetPassword(c, secrets[0]));
    ASSERT_TRUE(AppConfigurationSetWebProxyPassword(c, secrets[1]));
    ASSERT_TRUE(AppConfigurationSetAuthToken(c, secrets[2]));
    ASSERT_TRUE(AppConfigurationSetPassphrase(c, secrets[3]));
    ASSERT_TRUE(AppConfigurationSetExternalAccessToken(c, secrets[4]));
    const std::string stored = *FileItem("Protected Zone");
    Stop();

    // The key cannot be read: the stored block stays, readers are empty, writers fail.
    const std::string key = dir_ + "protected.key";
    ASSERT_EQ(0, rename(key.c_str(), (key + ".saved").c_str()));
    // A directory in place of the file cannot be read as a key, for root as well, which a change
    // of the file's mode would not achieve.
    ASSERT_EQ(0, mkdir(key.c_str(), 0700));
    c = Start();
    ASSERT_NE(nullptr, c);
    // Unlike a block that fails to authenticate, this one is not cleared, because it may still be
    // good once the key is back.
    EXPECT_EQ(stored, *FileItem("Protected Zone"));
    EXPECT_STREQ("", AppConfigurationGetPassword(c));
    EXPECT_STREQ("", AppConfigurationGetAuthToken(c));
    // Saving now would have to replace the block without knowing the other fields in it, so the
    // writer refuses and the stored text stays.
    EXPECT_FALSE(AppConfigurationSetPassword(c, "new"));
    EXPECT_EQ(stored, *FileItem("Protected Zone"));
    Stop();

    // The key back: the block reads again.
    ASSERT_EQ(0, rmdir(key.c_str()));
    ASSERT_EQ(0, rename((key + ".saved").c_str(), key.c_str()));
    c = Start();
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ(secrets[0], AppConfigurationGetPassword(c));
    Stop();

    // No key file: the first save makes a new one; the old block is unreadable from then on.
    ASSERT_EQ(0, unlink(key.c_str()));
    // Starting without a key neither makes one nor touches the block.
    c = Start();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(stored, *FileItem("Protected Zone"));
    Stop();
    c = Start();
    ASSERT_NE(nullptr, c);
    // An ordinary save writes config.xml without needing the key. The check below shows that it
    // does not create one as a side effect.
    ASSERT_TRUE(AppConfigurationSetUserID(c, "user"));
    EXPECT_NE(0, access(key.c_str(), F_OK));
    Stop();
    // A save of the block itself makes the key; an earlier block then no longer loads.
    {
        AppConfiguration* d = Start();
        ASSERT_NE(nullptr, d);
        // The first save of a protected field is what makes the new key, again readable by the
        // owner alone.
        ASSERT_TRUE(AppConfigurationSetPassphrase(d, "fresh"));
        EXPECT_EQ(0600u, Mode(key));
        Stop();
    }
    // The old block meets the new key. It can be read and tried now, fails to authenticate and is
    // cleared, unlike earlier in the test when no key could be read.
    HandWrite({{"Protected Zone", stored}});
    c = Start();
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("", AppConfigurationGetPassword(c));
    EXPECT_EQ("", *FileItem("Protected Zone"));

    const std::string all = AllLogText(log);
    for (const char* secret : secrets) EXPECT_EQ(std::string::npos, all.find(secret)) << secret;
    // The unreadable key is reported with error 1, while a block that does not authenticate gives
    // error 3.
    EXPECT_NE(std::string::npos, all.find("Cryptography error = 1"));
}

// Covers the rules for both values, at the writers and again at the loader, since a file changed
// by hand does not pass through the writers.
TEST_F(AppConfigurationTest, BindUserSettings)
{
    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    const std::string challenge = AppConfigurationGetBindUserDefaultChallenge(c);
    ASSERT_EQ(11u, challenge.size());
    for (char ch : challenge)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << challenge;
    const uint32_t multiplier = AppConfigurationGetBindUserChallengeMultiplier(c);
    EXPECT_LE(multiplier, 255u);
    // The built-in challenge is not written to the file, so its presence there would mean that
    // somebody set one.
    EXPECT_FALSE(FileItem("BindUser Default Challenge").has_value());
    // Too short, with 5 characters in place of 11. The text in the next line has the right length
    // of 11 and is refused for its blank alone, so the two conditions are tested apart.
    EXPECT_FALSE(AppConfigurationSetBindUserDefaultChallenge(c, "short"));
    EXPECT_FALSE(AppConfigurationSetBindUserDefaultChallenge(c, "with space1"));
    // The first value above the range, which ends at 255.
    EXPECT_FALSE(AppConfigurationSetBindUserChallengeMultiplier(c, 256));
    ASSERT_TRUE(AppConfigurationSetBindUserDefaultChallenge(c, "Abc123Def45"));
    ASSERT_TRUE(AppConfigurationSetBindUserChallengeMultiplier(c, 0x3D));
    c = Restart();
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("Abc123Def45", AppConfigurationGetBindUserDefaultChallenge(c));
    EXPECT_EQ(0x3Du, AppConfigurationGetBindUserChallengeMultiplier(c));
    // A stored value that is no challenge is ignored.
    Stop();
    // Neither value would have been taken by a writer. The loader drops them and the built-in pair
    // from the first start is back, not the pair set in between.
    HandWrite({{"BindUser Default Challenge", "bad"}, {"BindUser Challenge Multiplier", "999"}});
    c = Start();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(challenge, AppConfigurationGetBindUserDefaultChallenge(c));
    EXPECT_EQ(multiplier, AppConfigurationGetBindUserChallengeMultiplier(c));
}

// Writers of text keys on two threads, readers of the same keys on two more and a reader of
// the protected fields: every text read is one that was written, whole.
TEST_F(AppConfigurationTest, ConcurrentReadersAndWriters)
{
    // Failures are counted in an atomic and checked after the threads have ended, which gives one
    // result for the whole run.
    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(AppConfigurationSetPassword(c, "stable-secret"));
    // Lengths of 1, 300, 2 and 80 with a different letter each. A text put together from two
    // writes, or cut off, matches none of them.
    const std::vector<std::string> values = {"a", std::string(300, 'b'), "cc",
                                             std::string(80, 'd')};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Writes the four values in turn until told to stop. The offset lets the two writers begin
    // with different values.
    auto writer = [&](SetTextFn set, int offset)
    {
        for (size_t i = 0; !stop; ++i)
            if (!set(c, values[(i + offset) % values.size()].c_str()))
                ++bad;
    };
    auto reader = [&]
    {
        while (!stop)
            for (GetTextFn get : {AppConfigurationGetCert1, AppConfigurationGetCert2})
            {
                // Copied at once, so that the check works on one text even while a writer goes on
                // replacing the value.
                const std::string text = get(c);
                // Empty is allowed because a reader may come before the first write.
                if (!text.empty() && std::find(values.begin(), values.end(), text) == values.end())
                    ++bad;
            }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer, AppConfigurationSetCert1, 0);
    threads.emplace_back(writer, AppConfigurationSetCert2, 1);
    threads.emplace_back(reader);
    threads.emplace_back(reader);
    // The password is not written while the threads run, so there is a single right answer.
    // Anything else would mean that the work on the other keys disturbs the protected fields.
    threads.emplace_back(
        [&]
        {
            while (!stop)
                if (std::string(AppConfigurationGetPassword(c)) != "stable-secret")
                    ++bad;
        });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    // The threads use the store and the variables of this function, so they must have ended before
    // the result is read and before TearDown destroys the store.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, bad.load());
}

// An identity file that exists and cannot be read: the store starts, the block is neither read
// nor overwritten, and its writers fail.
TEST_F(AppConfigurationTest, IdentityNotAvailable)
{
    AppConfiguration* c = Start();
    ASSERT_NE(nullptr, c);
    const std::string identifier = AppConfigurationGetEndpointIdentifier(c);
    ASSERT_TRUE(AppConfigurationSetPassword(c, "kept"));
    const std::string stored = *FileItem("Protected Zone");
    // A normal restart first: the identifier comes back from its file and is not made anew at each
    // start.
    c = Restart();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(identifier, AppConfigurationGetEndpointIdentifier(c));
    Stop();
    const std::string id = dir_ + "endpoint.id";
    ASSERT_EQ(0, rename(id.c_str(), (id + ".saved").c_str()));
    // As with the key file, a directory under the name makes reading fail for every user.
    ASSERT_EQ(0, mkdir(id.c_str(), 0700));
    {
        LogCapture log;
        c = Start();
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Cryptography error = 1"));
    }
    // No identifier is invented for the time being. An empty answer tells the caller that there is
    // none.
    EXPECT_STREQ("", AppConfigurationGetEndpointIdentifier(c));
    EXPECT_STREQ("", AppConfigurationGetPassword(c));
    // Without the identifier a block could not be bound to this installation, so the writer fails
    // and the stored one is left as it was.
    EXPECT_FALSE(AppConfigurationSetPassword(c, "other"));
    EXPECT_EQ(stored, *FileItem("Protected Zone"));
    Stop();
    ASSERT_EQ(0, rmdir(id.c_str()));
    ASSERT_EQ(0, rename((id + ".saved").c_str(), id.c_str()));
    c = Start();
    ASSERT_NE(nullptr, c);
    // With the file back in place the untouched block authenticates again, which proves that
    // nothing was lost while the identity was away.
    EXPECT_STREQ("kept", AppConfigurationGetPassword(c));
}
