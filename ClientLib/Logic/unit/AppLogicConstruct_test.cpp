// Construction and destruction of the core against the stand-ins of the device, screen and
// conference-client managers and of the portal client, with the real store, device selection,
// runtime and network interface manager.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AppFakeAppClients.h"
#include "AppFakeConfClient.h"
#include "AppFakeDevices.h"
#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientSoapCore.h"
#include "RuxLogCapture.h"

namespace
{
// The mutex seam: counts constructs, fails the n-th one, and remembers which are live.
struct MutexLog
{
    // Held by both seam functions and by LiveMutexes, so mutexes built or dropped on different
    // threads do not race on the count and the set.
    std::mutex lock;
    int constructs = 0;
    // Counted from 1. Zero fails nothing, because the counter is raised before it is compared and
    // so is at least 1 by then.
    int failAt = 0;
    // Keyed by the address the caller passes in, which both seam functions receive, so a destruct
    // finds the entry its construct made.
    std::set<RuxMutex*> live;
};
MutexLog g_mutexes;

RuxMutex* CountingConstruct(RuxMutex* mutex)
{
    std::lock_guard<std::mutex> guard(g_mutexes.lock);
    // A failed attempt counts too, and it returns before the real construct, so there is nothing
    // to destruct and no entry in the live set. With failAt 3, two mutexes are built and the third
    // call yields null; a fourth call would succeed again.
    if (++g_mutexes.constructs == g_mutexes.failAt)
        return nullptr;
    RuxMutex* built = RuxMutexConstruct(mutex);
    if (built)
        g_mutexes.live.insert(mutex);
    return built;
}

void CountingDestruct(RuxMutex* mutex)
{
    {
        // The inner block gives the log's lock back before the real destruct runs. Erasing an
        // address that is not in the set changes nothing, so LiveMutexes does not reveal an
        // unmatched destruct.
        std::lock_guard<std::mutex> guard(g_mutexes.lock);
        g_mutexes.live.erase(mutex);
    }
    RuxMutexDestruct(mutex);
}

size_t LiveMutexes()
{
    std::lock_guard<std::mutex> guard(g_mutexes.lock);
    return g_mutexes.live.size();
}

// The named threads of the process: the core names every thread it makes, while a sanitizer's
// helper thread carries the program's own name.
std::vector<std::string> ThreadsNow()
{
    auto names = AppLogicTestThreadNames();
    // The first name listed is taken as the program's own. It is copied because std::remove moves
    // the elements about, and a reference to the front would change its value during the pass.
    std::string program = names.empty() ? std::string() : names.front();
    names.erase(std::remove(names.begin(), names.end(), program), names.end());
    // Sorted so that two snapshots compare equal whatever order the threads were listed in. Equal
    // names stay in, so a second thread of the same name still shows as a difference.
    std::sort(names.begin(), names.end());
    return names;
}

// Options for tests that call Construct themselves, because they must first preset fields, inject
// a failure or open a log capture.
AppLogicTestCore::Options Unconstructed()
{
    AppLogicTestCore::Options options;
    options.construct = false;
    return options;
}

class AppLogicConstructTest : public ::testing::Test
{
protected:
    // Also called by hand at the top of each pass in the two failure tests, so it must stay
    // repeatable and must leave no injected failure or count from the pass before.
    void SetUp() override
    {
        AppFakeAppClients::Get().Reset();
        AppFakeDevices().Reset();
        AppFakeConfClient().Reset();
        AppFakePortal().Reset();
        {
            std::lock_guard<std::mutex> guard(g_mutexes.lock);
            g_mutexes.constructs = 0;
            g_mutexes.failAt = 0;
            g_mutexes.live.clear();
        }
        // Installed before a test body creates its core, so every mutex the core builds through
        // the seam is counted from the first one on.
        AppLogicSetMutexFunctionsForTest(CountingConstruct, CountingDestruct);
    }
    // Cores are locals of the test bodies and are gone by the time this runs, so their mutexes are
    // still destructed through the counting pair.
    void TearDown() override { AppLogicSetMutexFunctionsForTest(nullptr, nullptr); }
};

// Nothing construction built is left: memory, managers, list, mutexes, threads.
void ExpectNothingLeft(AppLogicTestCore& core, const std::vector<std::string>& threadsBefore)
{
    EXPECT_EQ(core.allocator().liveBlocks(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
    EXPECT_EQ(AppFakeDevices().StartedBalance(), 0);
    EXPECT_EQ(AppFakeDevices().ConstructedBalance(), 0);
    // The two counts are compared with each other, not with a fixed number, so the check holds for
    // a list that was never constructed as well as for one constructed and released.
    EXPECT_EQ(AppFakeConfClient().Count("RuxCsConfClientParticipantListConstruct"),
              AppFakeConfClient().Count("RuxCsConfClientParticipantListDestruct"));
    EXPECT_EQ(LiveMutexes(), 0u);
    // The caller must take its snapshot before making the core; otherwise the core's own threads
    // would be part of the baseline.
    EXPECT_EQ(ThreadsNow(), threadsBefore);
}
}  // namespace

TEST_F(AppLogicConstructTest, EveryFieldStartsAtItsInitialValue)
{
    AppLogicTestCore::Options options = Unconstructed();
    options.roomSystemMode = true;
    AppLogicTestCore core(options);
    core.logic()->featureSwitches.disablePortal = 1;  // the library's switches, kept too
    ASSERT_NE(core.configuration(), nullptr);
    std::string longName(200, 'u');
    ASSERT_TRUE(AppConfigurationSetUserID(core.configuration(), longName.c_str()));
    ASSERT_TRUE(AppConfigurationSetNumberOfTiles(core.configuration(), 12));
    // Set before Construct, since devices already present are reported while the managers start
    // inside it.
    AppFakeDevices().SetDevices(AppFakeDeviceType::Camera, {"cam-a", "cam-b"});
    AppFakeDevices().SetDevices(AppFakeDeviceType::Microphone, {"mic-a"});
    AppFakeDevices().SetDevices(AppFakeDeviceType::Speaker, {"spk-a"});
    // Garbage where construction must write its own values.
    core.logic()->callState = 9;
    core.logic()->endReason = 7;
    core.logic()->videoRect = RuxRect{1, 2, 3, 4};
    LogCapture log;
    AppLogic* logic = core.Construct(nullptr);
    // Construction works in the storage the test core already owns, which is why values written
    // through core.logic() beforehand can be kept or overwritten.
    ASSERT_EQ(logic, core.logic());

    EXPECT_TRUE(logic->constructed.load());
    EXPECT_TRUE(logic->roomSystemMode);  // set before construction, kept
    EXPECT_EQ(logic->featureSwitches.disablePortal, 1u);
    EXPECT_EQ(logic->configuration, core.configuration());
    EXPECT_EQ(logic->guiWindow, 0x1234u);
    EXPECT_EQ(logic->callState.load(), 0u);
    EXPECT_EQ(logic->endReason.load(), 105u);
    EXPECT_EQ(logic->sessionDisplayType, 3u);
    EXPECT_EQ(logic->signInState.load(), 1u);
    EXPECT_TRUE(logic->signInThroughClient);
    EXPECT_EQ(logic->managerState.load(), 0u);
    EXPECT_EQ(logic->emcpHeartbeatTimeout, 40u);
    EXPECT_EQ(logic->maxSendBitrate.load(), -1);
    EXPECT_EQ(logic->maxReceiveBitrate.load(), -1);
    // The 12 tiles configured above reach the view count, both participant limits and the saved
    // count; the second core below, with nothing configured, gets 9.
    EXPECT_EQ(logic->viewCount.load(), 12u);
    EXPECT_EQ(logic->participantLimitByBandwidth.load(), 12u);
    EXPECT_EQ(logic->participantLimitSecond.load(), 12u);
    EXPECT_EQ(logic->savedViewCount, 12u);
    EXPECT_EQ(logic->pendingLectureView, 3u);
    EXPECT_EQ(logic->lectureView, 3u);
    // Compared as four bytes in memory order, without a terminator, so the check does not depend
    // on how the number reads on a given byte order.
    EXPECT_EQ(memcmp(&logic->watchFrameFormat, "ARGB", 4), 0);
    EXPECT_EQ(logic->clientType.load(), 6u);
    EXPECT_EQ(logic->userLanguageIndex, 18u);
    EXPECT_EQ(logic->pendingBrowserSignIn, nullptr);
    EXPECT_EQ(logic->watchedSourceCount, 0u);
    // Construction ends with the selection manager's update, which fills the local lists.
    EXPECT_EQ(logic->localMicList.count, 1u);
    EXPECT_STREQ(logic->localMicList.entries[0].name, "mic-a");
    EXPECT_EQ(logic->localCameraList.count, 2u);
    EXPECT_EQ(logic->pendingLostDevices[15].inUse, 0u);
    EXPECT_TRUE(logic->portalSecondFlag.load());
    EXPECT_FALSE(logic->portalIsCac2.load());
    for (size_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
    {
        EXPECT_EQ(logic->alarmRaised[i].load(), 0u);
        EXPECT_EQ(logic->alarmValue[i].load(), 0u);
    }
    // The user ID of 200 characters arrives as its first 127. Building a string from the field
    // also relies on its being terminated.
    EXPECT_EQ(std::string(logic->displayName), longName.substr(0, 127));
    // The null rectangle given to Construct leaves zeros here, replacing the 1, 2, 3, 4 written
    // before.
    EXPECT_EQ(logic->videoRect.left, 0);
    EXPECT_EQ(logic->videoRect.bottom, 0);
    EXPECT_EQ(logic->linkWaitState.load(), 0u);
    EXPECT_EQ(logic->bindUserMonitorState.load(), 0u);
    EXPECT_FALSE(logic->acceptingEvents.load());
    EXPECT_FALSE(logic->screenListActive.load());
    EXPECT_EQ(logic->appFramework, nullptr);
    EXPECT_EQ(logic->portalDataCacheThread, nullptr);
    EXPECT_EQ(logic->participantMap.size, 0u);
    EXPECT_EQ(logic->participantUriMappingToIndex.size, 0u);
    // Only a lower bound, so the map may start with more buckets without breaking the test.
    EXPECT_GE(RuxVectorSize(&logic->participantMap.buckets), 5u);
    EXPECT_EQ(RuxVectorSize(&logic->confClientParticipantList), 0u);

    // Each device manager constructed and started once with the core's callbacks; the screen
    // manager constructed, not started; the interface manager constructed, not started.
    for (const char* f : {"RuxVideoCapturerManagerStart", "RuxAudioCapturerManagerStart",
                          "RuxAudioPlaybackManagerStart", "RuxScreenManagerConstruct"})
        EXPECT_EQ(AppFakeDevices().recorder.Count(f), 1u) << f;
    EXPECT_EQ(logic->videoCapturerManager.eventCallback, nullptr);  // the stand-in keeps it
    EXPECT_EQ(logic->networkInterfaceManager.callback, nullptr);
    EXPECT_EQ(logic->screenManager.userData, logic);
    // Devices found while constructing are only logged.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Camera found: cam-a"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Camera found: cam-b"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Microphone found: mic-a"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Speaker found: spk-a"), 1u);
    // The portal client's seam is the core's from now on.
    ASSERT_NE(AppFakePortal().services.load(), nullptr);
    // The slots take the core as their first argument; getting this core's allocator back shows
    // that the table resolves the right one.
    EXPECT_EQ(AppFakePortal().services.load()->GetAllocator(logic), core.allocator().get());

    // Over an empty configuration folder the keys' defaults hold; a given rectangle is copied.
    AppLogicTestCore other(Unconstructed());
    // Four different values, so a mix-up of right and bottom with another side would show.
    RuxRect rect{10, 20, 650, 500};
    ASSERT_NE(other.Construct(&rect), nullptr);
    EXPECT_EQ(other.logic()->videoRect.right, 650);
    EXPECT_EQ(other.logic()->videoRect.bottom, 500);
    EXPECT_FALSE(other.logic()->roomSystemMode);
    EXPECT_EQ(other.logic()->viewCount.load(), 9u);  // "Number of Tiles V02" default
    EXPECT_STREQ(other.logic()->displayName, "");
    EXPECT_EQ(other.logic()->signInState.load(), 1u);
}

TEST_F(AppLogicConstructTest, DestructionReleasesEverything)
{
    auto threadsBefore = ThreadsNow();
    AppLogicTestCore core(Unconstructed());
    ASSERT_NE(core.Construct(), nullptr);
    // Matches the eight numbered mutex rows in EachFailedStepLeavesNothing. A mutex added to
    // construction changes this number and needs a row there.
    EXPECT_EQ(LiveMutexes(), 8u);
    ASSERT_TRUE(core.Start());
    ASSERT_TRUE(core.Stop());
    // Marks where the calls of construction, start and stop end; cutting that prefix off the names
    // below leaves just what Destruct did.
    size_t before = AppFakeDevices().recorder.Calls().size();
    core.Destruct();
    EXPECT_FALSE(core.logic()->constructed.load());
    EXPECT_EQ(AppFakePortal().services.load(), nullptr);
    auto names = AppFakeDevices().recorder.CallNames();
    names.erase(names.begin(), names.begin() + static_cast<long>(before));
    // The screen manager, started last at construction, stops first.
    std::vector<std::string> expected = {"RuxScreenManagerStop",
                                         "RuxAudioPlaybackManagerStop",
                                         "RuxAudioCapturerManagerStop",
                                         "RuxVideoCapturerManagerStop",
                                         "RuxAudioPlaybackManagerDestruct",
                                         "RuxAudioCapturerManagerDestruct",
                                         "RuxVideoCapturerManagerDestruct",
                                         "RuxScreenManagerDestruct"};
    // Comparing whole lists fixes the order and rules out extra calls: all stops come before the
    // first destruct, and the screen manager, first to stop, is the last to be destructed.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(AppFakeConfClient().Count("RuxCsConfClientParticipantListClear"), 1u);
    EXPECT_EQ(AppFakeConfClient().Count("RuxCsConfClientParticipantListDestruct"), 1u);
    ExpectNothingLeft(core, threadsBefore);
    // A second destruct does nothing.
    before = AppFakeDevices().recorder.Calls().size();
    // The test core still owns the storage after Destruct, so reading the object again here is
    // valid.
    AppLogicDestruct(core.logic());
    AppLogicDestruct(nullptr);
    EXPECT_EQ(AppFakeDevices().recorder.Calls().size(), before);
}

TEST_F(AppLogicConstructTest, EachFailedStepLeavesNothing)
{
    struct Row
    {
        // Looked up in the log as it stands, so its spelling has to change together with the
        // core's message.
        const char* text;
        // An ordinal over all constructs through the seam, not a name: a new mutex placed before
        // an existing one shifts the numbers of the rows after it.
        int mutex;             // the n-th mutex construct fails (0: none)
        const char* fakeCall;  // a stand-in call fails (null: none)
    };
    const Row rows[] = {
        {"Could not construct mutex for device add remove monitoring!", 1, nullptr},
        {"Failed to contruct mutex for speaker control!", 2, nullptr},
        {"Failed to contruct screenList mutex", 3, nullptr},
        {"RuxVideoCapturerManagerConstruct() returned error!", 0,
         "RuxVideoCapturerManagerConstruct"},
        {"RuxAudioCapturerManagerConstruct() returned error!", 0,
         "RuxAudioCapturerManagerConstruct"},
        {"RuxAudioPlaybackManagerConstruct() returned error!", 0,
         "RuxAudioPlaybackManagerConstruct"},
        {"RuxScreenManagerConstruct() returned error!", 0, "RuxScreenManagerConstruct"},
        {"RuxVideoCapturerManagerStart() returned error!", 0, "RuxVideoCapturerManagerStart"},
        {"RuxAudioCapturerManagerStart() returned error!", 0, "RuxAudioCapturerManagerStart"},
        {"RuxAudioPlaybackManagerStart() returned error!", 0, "RuxAudioPlaybackManagerStart"},
        {"Failed to contruct patricipant mapping mutex", 4, nullptr},
        {"RuxCsConfClientParticipantListConstruct() returned error!", 0,
         "RuxCsConfClientParticipantListConstruct"},
        {"Failed to contruct local device list mutex", 5, nullptr},
        {"Failed to contruct PortalDataCacheThread mutex", 6, nullptr},
        {"Failed to construct session mutex", 7, nullptr},
        {"Failed to contruct source Watch Data mutex", 8, nullptr},
    };
    auto threadsBefore = ThreadsNow();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        // The framework runs SetUp once per test, not per row. Without this call the construct
        // counter would go on from the previous row, failAt would hit the wrong mutex, and earlier
        // injected failures could linger.
        SetUp();
        AppFakeDevices().SetDevices(AppFakeDeviceType::Camera, {"cam-a"});
        AppLogicTestCore core(Unconstructed());
        // Comes after SetUp, which zeroes it, and before Construct, which it is meant to hit.
        g_mutexes.failAt = row.mutex;
        if (row.fakeCall && std::string(row.fakeCall).find("ParticipantList") != std::string::npos)
            AppFakeConfClient().FailCall(row.fakeCall);
        else if (row.fakeCall)
            AppFakeDevices().recorder.FailCall(row.fakeCall);
        LogCapture log;
        EXPECT_EQ(core.Construct(), nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.text), 1u);
        // Together with the line above: the failed step logs one error, and undoing the earlier
        // steps logs none.
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 1u);
        EXPECT_FALSE(core.logic()->constructed.load());
        EXPECT_EQ(AppFakePortal().services.load(), nullptr);
        // A list whose construct failed is not destructed; any other is.
        EXPECT_EQ(AppFakeConfClient().Count("RuxCsConfClientParticipantListConstruct") -
                      AppFakeConfClient().Count("RuxCsConfClientParticipantListDestruct"),
                  std::string(row.text).find("ParticipantList") != std::string::npos ? 1u : 0u);
        // The core is still in scope, so these checks measure what the failed Construct undid
        // itself, not what the test core's destructor would clean up.
        EXPECT_EQ(core.allocator().liveBlocks(), 0u);
        EXPECT_EQ(core.allocator().badFrees(), 0u);
        EXPECT_EQ(AppFakeDevices().StartedBalance(), 0);
        EXPECT_EQ(AppFakeDevices().ConstructedBalance(), 0);
        EXPECT_EQ(LiveMutexes(), 0u);
        EXPECT_EQ(ThreadsNow(), threadsBefore);
    }
}

// Every allocation of construction fails once in turn: the join and leave queues, the interface
// manager, the two maps fail their step; the device selection manager's lists are not checked
// (construction goes on). Whatever happens, nothing stays held.
TEST_F(AppLogicConstructTest, AllocationFailureSweep)
{
    // The steps that must be seen failing at least once over the whole sweep; an unchecked
    // allocation adds nothing here.
    const std::set<std::string> stepTexts = {
        "Could not construct join queue!",
        "Could not construct leave queue!",
        "RuxNetworkInterfaceManagerConstruct() returned error!",
        "RuxUnorderedMapConstruct() returned error!",
        "RuxUnorderedMapConstruct() for returned participantUriMappingToIndex error!",
    };
    std::set<std::string> seen;
    auto threadsBefore = ThreadsNow();
    bool failureReached = true;
    // The bound of 400 only keeps the loop finite. Normally it ends after the first pass whose k
    // lies beyond the last allocation.
    for (long k = 1; failureReached && k < 400; ++k)
    {
        SCOPED_TRACE(k);
        SetUp();
        AppLogicTestCore core(Unconstructed());
        core.allocator().failOnce(k);
        LogCapture log;
        AppLogic* built = core.Construct();
        // If construction made 30 allocations, k = 30 would give 30 >= 30 and go on, while k = 31
        // would give false: that pass ran without a failure and is the last.
        failureReached = core.allocator().sizes().size() >= static_cast<size_t>(k);
        for (const auto& text : stepTexts)
            if (log.Count(RUX_LOG_ERROR, text) == 1)
                seen.insert(text);
        // A core that came up despite the failure must be taken down before the balances are read.
        // One that did not come up has to show exactly one error besides those of the device
        // selection, which logs and carries on.
        if (built)
            core.Destruct();
        else
            EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR) -
                          log.CountContaining(RUX_LOG_ERROR, "device selection"),
                      1u);
        EXPECT_EQ(core.allocator().liveBlocks(), 0u);
        EXPECT_EQ(core.allocator().badFrees(), 0u);
        EXPECT_EQ(AppFakeDevices().StartedBalance(), 0);
        EXPECT_EQ(AppFakeDevices().ConstructedBalance(), 0);
        EXPECT_EQ(LiveMutexes(), 0u);
    }
    EXPECT_FALSE(failureReached) << "the sweep did not reach the end of construction";
    // Only texts from stepTexts are ever inserted, so equality means that each of them was
    // reached.
    EXPECT_EQ(seen, stepTexts);
    EXPECT_EQ(ThreadsNow(), threadsBefore);
}

TEST_F(AppLogicConstructTest, DeviceEventsAfterConstructionAreQueued)
{
    // The default options already construct the core, unlike Unconstructed().
    AppLogicTestCore core;
    ASSERT_TRUE(core.Start());
    LogCapture log;
    ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Camera, "cam-late"));
    ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Microphone, "mic-late"));
    ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Speaker, "spk-late"));
    // The speaker was added last, so once its event is handled the two before it are expected to
    // be done; their counts are then checked without waiting.
    EXPECT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_INFO, "Received APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER") ==
                   1;
        }));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Received APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Received APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER"), 1u);
    // The "found" lines belong to devices seen during construction; a later device takes the event
    // queue instead.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "found: "), 0u);
}

TEST_F(AppLogicConstructTest, SmallAccessors)
{
    AppLogicTestCore core;
    AppLogic* logic = core.logic();
    char id[130];
    // Filled with x so that a buffer the call left untouched cannot pass for an empty text.
    memset(id, 'x', sizeof(id));
    AppLogicGetMyEntityId(logic, id, sizeof(id));
    EXPECT_STREQ(id, "");
    memset(id, 'x', sizeof(id));
    AppLogicGetMyEntityId(nullptr, id, sizeof(id));
    EXPECT_STREQ(id, "");
    strcpy(logic->selfAccountData.entityID, "entity-7");
    logic->hasSelfAccountData = true;
    AppLogicGetMyEntityId(logic, id, sizeof(id));
    EXPECT_STREQ(id, "entity-7");
    // A size of 4 leaves room for three characters and the terminator, hence "ent".
    AppLogicGetMyEntityId(logic, id, 4);
    EXPECT_STREQ(id, "ent");

    // The neighbours 2 and 4 make sure the test is for equality with 3, not for a range.
    for (uint32_t value : {0u, 2u, 3u, 4u})
    {
        ASSERT_TRUE(AppConfigurationSetVideoPreferences(core.configuration(), value));
        EXPECT_EQ(AppLogicIsVideoPreference3(logic), value == 3) << value;
    }
    EXPECT_FALSE(AppLogicIsVideoPreference3(nullptr));

    logic->alarmRaised[13] = 1;
    logic->alarmValue[13] = 9;
    AppLogicClearAlarms(logic);
    EXPECT_EQ(logic->alarmRaised[13].load(), 0u);
    EXPECT_EQ(logic->alarmValue[13].load(), 0u);
    logic->lectureListening = 1;
    // Only the listening field was set, so a zero from the presenting accessor shows that the two
    // do not read the same field.
    EXPECT_EQ(AppLogicIsLectureListening(logic), 1u);
    EXPECT_EQ(AppLogicIsLecturePresenting(logic), 0u);

    // Auto login: refused for a null or stopped core; with the key false only logged.
    EXPECT_FALSE(AppLogicInitiateAutoLogin(nullptr));
    // The core is constructed but not yet started here, which is the second ground for refusal.
    EXPECT_FALSE(AppLogicInitiateAutoLogin(logic));
    ASSERT_TRUE(core.Start());
    for (bool enabled : {true, false})
    {
        ASSERT_TRUE(AppConfigurationSetAutoLogIn(core.configuration(), enabled));
        // A new capture for each pass keeps the counts apart. The call returns true either way, so
        // the log line is what tells the two settings apart.
        LogCapture log;
        EXPECT_TRUE(AppLogicInitiateAutoLogin(logic));
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Auto login is not started because the end point is configured to "
                            "disable auto login"),
                  enabled ? 0u : 1u);
    }
}

TEST_F(AppLogicConstructTest, PortalSeamSlots)
{
    AppLogicTestCore core;
    AppLogic* logic = core.logic();
    const NabroClientSoapCoreServices* s = AppFakePortal().services.load();
    ASSERT_NE(s, nullptr);
    // Numbers through the atomics.
    s->SetSignInState(logic, 7);
    EXPECT_EQ(logic->signInState.load(), 7u);
    EXPECT_EQ(s->GetSignInState(logic), 7u);
    s->SetGuestId(logic, 41);
    EXPECT_EQ(s->GetGuestId(logic), 41u);
    s->SetPak2Used(logic, 1);
    s->SetDownloadCancel(logic, 1);
    EXPECT_EQ(s->GetPak2Used(logic), 1u);
    EXPECT_EQ(s->GetDownloadCancel(logic), 1u);
    EXPECT_EQ(s->GetClientType(logic), 6u);
    EXPECT_EQ(s->GetApplicationState(logic), 0u);
    // Texts are copied and cut.
    std::string longText(400, 'n');
    s->SetGuestUserName(logic, longText.c_str());
    char out[300];
    s->GetGuestUserName(logic, out, sizeof(out));
    // Shows the limit of the stored text only while APP_LOGIC_TEXT_SIZE is at most 300; beyond
    // that, the size of out would do the cutting.
    EXPECT_EQ(std::string(out), longText.substr(0, APP_LOGIC_TEXT_SIZE - 1));
    s->GetGuestUserName(logic, out, 6);
    EXPECT_STREQ(out, "nnnnn");
    s->SetUserName(logic, nullptr);
    s->GetUserName(logic, out, sizeof(out));
    EXPECT_STREQ(out, "");
    // The switch of the portal interface.
    EXPECT_FALSE(s->IsSoapInterfaceDisabled(logic));
    // Flipped after construction and effective at once, so the slot reads the switch on each call.
    logic->featureSwitches.disablePortal = 1;
    EXPECT_TRUE(s->IsSoapInterfaceDisabled(logic));
    // Feature lists only once stored.
    NabroClientPortalFeatureList list;
    EXPECT_FALSE(s->GetPortalFeatureList(logic, &list));
    s->SetPortalFeaturesStored(logic, 1);
    EXPECT_TRUE(s->GetPortalFeatureList(logic, &list));
    // The cache slot under the core's mutex.
    EXPECT_FALSE(AppLogicHasPortalDataCacheThread(logic));
    AppFakePortal().StartCacheThread(logic);
    // The cache pointer is read between lock and unlock, the pairing a user of this slot has to
    // keep.
    s->LockPortalDataCache(logic);
    EXPECT_NE(s->GetPortalDataCache(logic), nullptr);
    s->UnlockPortalDataCache(logic);
    s->SetPortalDataCache(logic, nullptr);
    EXPECT_FALSE(AppLogicHasPortalDataCacheThread(logic));
    // The worker's contact changes reach the cache with their id ended; a short record does not.
    NabroClientSoapManageCacheRequest manage{};
    manage.operation = 2;
    manage.cacheId = 3;
    // Fills the array to its last byte and leaves no terminator, so the core has to end the text
    // itself: the last e is given up, as the check on lastManagedEntityId shows.
    memset(manage.entityID, 'e', sizeof manage.entityID);
    EXPECT_TRUE(s->PortalDataCacheManageCacheRequest(logic, &manage, sizeof manage));
    EXPECT_FALSE(s->PortalDataCacheManageCacheRequest(logic, &manage, sizeof manage - 1));
    EXPECT_FALSE(s->PortalDataCacheManageCacheRequest(logic, nullptr, sizeof manage));
    // Three requests were made but one arrived, so the short and the null record were refused
    // before the cache was called.
    EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheManageCacheRequest"), 1u);
    // 23 shows operation 2 and cache id 3 from the record above in a single number.
    EXPECT_EQ(AppFakePortal().recorder.Calls().back().argument, 23u);
    EXPECT_EQ(AppFakePortal().lastManagedEntityId, std::string(sizeof manage.entityID - 1, 'e'));
    // Posts reach the queue only while the library is started.
    EXPECT_FALSE(s->SendEventPortalDataCacheThreadDestruct(logic));
    ASSERT_TRUE(core.Start());
    LogCapture log;
    EXPECT_TRUE(s->SendEventSignedOutNabroClientThread(logic, 3));
    // A true result from the post only says that the event was queued; its handling happens later,
    // so the log line has to be waited for.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return log.Count(RUX_LOG_DEBUG, "Received APP_INTERNALEVENT_USER_SIGNED_OUT") == 1; }));
}
