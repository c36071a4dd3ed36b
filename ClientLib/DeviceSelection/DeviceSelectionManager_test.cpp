// The device selection manager against the real configuration store and selection history, with
// device list records built as the client core builds them: readiness and change policy, getters
// and the record layout, adoption of unchanged, emptied and duplicated lists, the camera rules,
// the microphone and speaker rules of the history-based method without a sound server, the
// user's choice, conference start, the microphone's audio settings, selection texts, persistence
// across a restart, and the manager under several threads.

#include "DeviceSelectionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSelectionManagerTesting.h"
#include "RuxLogCapture.h"

using namespace devsel;

namespace
{
// Sums the counts of all levels, so a test fixes the message but not its level. The loop needs the
// level constants to be consecutive, with RUX_LOG_ERROR the lowest and RUX_LOG_DEBUG the highest.
size_t Logged(const LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = RUX_LOG_ERROR; level <= RUX_LOG_DEBUG; ++level)
        n += log.Count(level, text);
    return n;
}

// Adds nothing to the fixture, like most of the suites below; the separate name groups the tests
// in reports and filters.
class ManagerLifecycle : public ManagerFixture
{
};

TEST_F(ManagerLifecycle, RefusedUntilReadyAndNotFullInitialisationOnlyMakesReady)
{
    LogCapture log("debug@App");
    // SetUp leaves the manager reset but not initialised, which is the state this refusal needs.
    // The refused list must leave no trace, so the index is still -2, the answer for a known type
    // without a list.
    EXPECT_FALSE(Adopt(kCamera, {"CamA"}));
    EXPECT_EQ(Logged(log, "Device selection manager is not ready to update device list."), 1u);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), -2);

    // Stored before the initialisation, so that a full one would have had a camera to load. The
    // count of 0 below would prove nothing with an empty store.
    ASSERT_TRUE(AppConfigurationAddCamera(&store_, "CamA:DevId=id-CamA:DevType=V"));
    ASSERT_TRUE(DeviceSelectionManagerInitialize(RuxAllocatorGetDefault(), false));
    // The stored list is not read: only the ready flag is set.
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCamera), 0u);
    // CamA is missing from the result: the adopted list stands alone and is not merged with the
    // stored one.
    EXPECT_TRUE(Adopt(kCamera, {"CamB", "CamC"}));
    EXPECT_EQ(Listed(kCamera), (std::vector<std::string>{"CamB", "CamC"}));
}

TEST_F(ManagerLifecycle, ChangePolicyOfTheHost)
{
    // When set is false the host's call is left out, and the before and after values of the row
    // serve only the trace.
    struct Case
    {
        bool set;
        int32_t before, after;
        int32_t wantBefore, wantAfter;
    };
    const Case cases[] = {
        {false, 0, 0, 1, 1},  // no policy from the host
        {true, 0, 1, 0, 1},   // the desktop program's
        {true, 5, 2, 1, 1},   // above 1 becomes 1
        {true, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.set << " " << c.before << " " << c.after);
        // The policy lives in the manager's process-wide state, so each row starts from a reset.
        // Otherwise a row could pass on the values of the row before it.
        DeviceSelectionManagerResetForTest_();
        if (c.set)
            NabroClientSetDeviceListChangePolicy(c.before, c.after);
        Init();
        // No row expects -1, so a getter that failed to write its outputs would be noticed.
        int32_t before = -1, after = -1;
        DeviceSelectionManagerGetListChangePolicy_(&before, &after);
        EXPECT_EQ(before, c.wantBefore);
        EXPECT_EQ(after, c.wantAfter);
        DeviceSelectionManagerUninitialize(RuxAllocatorGetDefault());
    }
}

class ManagerGetters : public ManagerFixture
{
};

TEST_F(ManagerGetters, CountsIndexesAndRecordTexts)
{
    Init();
    // Type 4 is none of the three known types. It answers a count of 31 and an index of -1, while
    // a known type without a list answers 0 and -2, so callers can tell the two apart.
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(4), 31u);
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCamera), 0u);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(4), -1);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), -2);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceNameAtIndex(kCamera, 0), nullptr);

    DeviceListRecord out;
    // A type without a list still succeeds and yields an empty record that names its type. Only an
    // unknown type or a null output is refused.
    ASSERT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(kSpeaker, &out));
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(out.deviceType, kSpeaker);
    EXPECT_FALSE(DeviceSelectionManagerGetAllDeviceDetails(4, &out));
    EXPECT_FALSE(DeviceSelectionManagerGetAllDeviceDetails(kSpeaker, nullptr));

    // Fields filled to the last byte without a terminator are cut within them.
    DeviceListRecord record = MakeRecord(kCamera, {"CamA", "CamB"});
    // Overwrites the terminators that MakeRecord wrote. What survives is 127 characters of name
    // and 256 of id, with the last byte of each field left for the terminator.
    memset(record.entries[1].name, 'n', sizeof(record.entries[1].name));
    memset(record.entries[1].id, 'i', sizeof(record.entries[1].id));
    // Called directly because Adopt would build a fresh, properly terminated record from strings.
    ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(RuxAllocatorGetDefault(), &record, false,
                                                       false, false, false, false, nullptr));
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), 0);
    ASSERT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(kCamera, &out));
    ASSERT_EQ(out.count, 2u);
    EXPECT_EQ(out.selectedIndex, 0u);
    EXPECT_EQ(std::string(out.entries[1].name), std::string(127, 'n'));
    EXPECT_EQ(std::string(out.entries[1].id), std::string(256, 'i'));
    // The OR is 0 only if both bytes are 0, so this checks the first and the last reserved byte in
    // one go.
    EXPECT_EQ(out.entries[0].reserved[0] | out.entries[0].reserved[3], 0);
    // The lookup by name ignores letter case, and an unknown name gives kNone, not a negative
    // number.
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kCamera, "cama"), 0u);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kCamera, "CamZ"), kNone);

    // False does not mean that nothing happened: choosing kNone clears the selection, as the index
    // 30 and the empty name show.
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kCamera, kNone, false));
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), 30);
    EXPECT_EQ(SelectedName(kCamera), "");

    // An emptied list answers no selection at all.
    ASSERT_TRUE(Adopt(kCamera, {}));
    ASSERT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(kCamera, &out));
    EXPECT_EQ(out.count, 0u);
    // The record says 0xFFFFFFFF here, while the index getter answers 30 for the same emptied
    // list. Code that reads both must know both values.
    EXPECT_EQ(out.selectedIndex, 0xFFFFFFFFu);
}

class ManagerAdoption : public ManagerFixture
{
};

TEST_F(ManagerAdoption, UnchangedPreviousChoiceEmptyAndDuplicatedLists)
{
    Init();
    ASSERT_TRUE(Adopt(kCamera, {"CamA", "CamB"}, kAdded));
    EXPECT_EQ(SelectedName(kCamera), "CamA");
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCamera, 1, false));
    // Taken after the choice of CamB has been written, so any later write would show as a
    // different stamp. The check against 0 makes sure that the file exists and the comparison
    // means something.
    const long long stamp = FileStamp();
    ASSERT_NE(stamp, 0);
    {
        // The inner scope ends this capture before the next changes are made, so the counts below
        // belong to the two unchanged adoptions alone.
        LogCapture log("debug@App");
        // The same devices in another order and letter case are the same list.
        ASSERT_TRUE(Adopt(kCamera, {"camb|ID-CamB", "CamA"}, kAdded));
        EXPECT_EQ(Logged(log, "Device list is NOT changed"), 1u);
        // The name keeps its old spelling, not the "camb" of the new record: an unchanged list is
        // not replaced.
        EXPECT_EQ(SelectedName(kCamera), "CamB");
        EXPECT_EQ(FileStamp(), stamp);
        EXPECT_EQ(StoredSelected(kCamera), "CamB:DevId=id-CamB");
        // A previous choice that is the current one changes nothing either.
        ASSERT_TRUE(Adopt(kCamera, {"CamA", "CamB"}, {true, false, false, false, false}, 1));
        // The count adds up within the capture: one from the reordered list and one from this
        // call, whose selected index 1 is CamB, the current choice.
        EXPECT_EQ(Logged(log, "Device list is NOT changed"), 2u);
        EXPECT_EQ(FileStamp(), stamp);
    }
    // With useListSelection another previous device is a change, and it is taken.
    ASSERT_TRUE(Adopt(kCamera, {"CamA", "CamB"}, {true, false, false, false, false}, 0));
    // Same devices as before, but index 0 names CamA while CamB was current. That difference alone
    // makes the list count as changed, and the new choice reaches the store too.
    EXPECT_EQ(SelectedName(kCamera), "CamA");
    EXPECT_EQ(StoredSelected(kCamera), "CamA:DevId=id-CamA");

    // A device listed twice stays twice; the first match wins.
    ASSERT_TRUE(Adopt(kCamera, {"CamB", "CamA", "CamB"}, kAdded));
    EXPECT_EQ(Listed(kCamera), (std::vector<std::string>{"CamB", "CamA", "CamB"}));
    // CamB stands at 0 and 2; the search answers the lower index.
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(kCamera, "CamB"), 0u);

    LogCapture log("debug@App");
    ASSERT_TRUE(Adopt(kCamera, {}, kRemoved));
    // The adoption returns true in spite of this message. An empty list is a valid outcome that
    // leaves a list with no devices, hence index 30 and not -2.
    EXPECT_EQ(Logged(log, "Failed to create new device list"), 1u);
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(kCamera), 0u);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), 30);
}

// ---- Cameras ----
struct CameraCase
{
    const char* name;
    uint32_t method;
    std::vector<Device> history;
    // An index into history, not into the list that is adopted; the two may be in different order.
    uint32_t historyChoice;
    // Null leaves the store's kiosk setting alone.
    const char* kiosk;
    // Empty means that no first list is adopted, so the list under test meets a manager that has
    // none.
    std::vector<std::string> before;
    uint32_t userChoice;  // kNone: no choice on the first list
    std::vector<std::string> after;
    Flags flags;
    // An empty text expects that no camera is selected.
    std::string want;
    std::string wantLog;
};

// The base fixture derives from ::testing::Test, so the parameter comes from WithParamInterface
// and not from TestWithParam, which would bring in a second Test base.
class ManagerCameras : public ManagerFixture, public ::testing::WithParamInterface<CameraCase>
{
};

TEST_P(ManagerCameras, Reselection)
{
    const CameraCase& c = GetParam();
    Init();
    // Written after Init and before either list, so the history is in place when the first
    // selection is made.
    if (!c.history.empty())
        RememberVideo(c.history, c.historyChoice);
    if (c.kiosk != nullptr)
    {
        ASSERT_TRUE(AppConfigurationSetSelectedCameraKioskMode(&store_, c.kiosk));
    }
    if (!c.before.empty())
    {
        ASSERT_TRUE(Adopt(kCamera, c.before));
        if (c.userChoice != kNone)
        {
            ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCamera, c.userChoice, false));
        }
    }
    // Set only after the first list and the user's choice, so that just the adoption under test
    // runs under the row's method.
    SetMethod(c.method);
    const std::string selectedBefore = StoredSelected(kCamera);
    // Opened after the preparation: the first adoption may log a selection of its own, which must
    // not count towards the single message expected below.
    LogCapture log("debug@App");
    ASSERT_TRUE(Adopt(kCamera, c.after, c.flags));
    EXPECT_EQ(SelectedName(kCamera), c.want);
    EXPECT_EQ(Logged(log, c.wantLog), 1u);
    if (c.method == 1)
    {
        // The kiosk camera is used but not written as the stored selection, so the stored text
        // stays what it was before the adoption.
        EXPECT_EQ(StoredSelected(kCamera), selectedBefore);
    }
}

// Only the initializing flag is on; both kiosk rows adopt their list this way.
const Flags kInitializing{false, true, false, false, false};

// The rows order the rules. A retained camera that vanished gives no camera: CamC was chosen at
// index 2 and {"CamA", "CamB"} does not fall back to CamA. In HistoryOverPreferred, choice 0 means
// CamA in the history although CamA is at 1 in the list, and it beats the preferred model. In
// SingleCameraWithoutHistory the remembered set has two cameras and its choice, CamB, is absent,
// so the only camera is taken. Without history a preferred model beats the first one. A kiosk
// camera that is not listed gives no selection.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerCameras,
    ::testing::Values(
        CameraCase{"TwoCamerasFirst",
                   0,
                   {},
                   kNone,
                   nullptr,
                   {},
                   kNone,
                   {"CamA", "CamB"},
                   {},
                   "CamA",
                   "Modification of camera list led to selection of first camera from "
                   "list= CamA"},
        CameraCase{"PreviousRemovedWithRetain",
                   0,
                   {},
                   kNone,
                   nullptr,
                   {"CamA", "CamB", "CamC"},
                   2,
                   {"CamA", "CamB"},
                   kAdded,
                   "",
                   "Modification of camera list led to selection no camera"},
        CameraCase{"PreviousKeptWithRetain",
                   0,
                   {},
                   kNone,
                   nullptr,
                   {"CamA", "CamB"},
                   1,
                   {"CamA", "CamB", "CamC"},
                   kAdded,
                   "CamB",
                   "Retained previous camera = CamB after modification of camera list"},
        CameraCase{"SingleCameraWithoutHistory",
                   0,
                   {Cam("CamA"), Cam("CamB")},
                   1,
                   nullptr,
                   {},
                   kNone,
                   {"CamA"},
                   {},
                   "CamA",
                   "Modification of camera list led to selection of new camera= CamA"},
        CameraCase{"HistoryOverPreferred",
                   0,
                   {Cam("CamA"), Cam("Logitech HD Pro Webcam C920")},
                   0,
                   nullptr,
                   {},
                   kNone,
                   {"Logitech HD Pro Webcam C920", "CamA"},
                   {},
                   "CamA",
                   "Modification of camera list led to selection of new camera= CamA"},
        CameraCase{"PreferredOverFirst",
                   0,
                   {},
                   kNone,
                   nullptr,
                   {},
                   kNone,
                   {"CamA", "Logitech HD Pro Webcam C920"},
                   {},
                   "Logitech HD Pro Webcam C920",
                   "Modification of camera list led to selection of recommended camera = "
                   "Logitech HD Pro Webcam C920"},
        CameraCase{"KioskOnly",
                   1,
                   {},
                   kNone,
                   "CamB:DevId=id-CamB",
                   {},
                   kNone,
                   {"CamA", "CamB"},
                   kInitializing,
                   "CamB",
                   "Kiosk camera selected is CamB"},
        CameraCase{"KioskNotListed",
                   1,
                   {},
                   kNone,
                   "CamZ:DevId=id-CamZ",
                   {},
                   kNone,
                   {"CamA", "CamB"},
                   kInitializing,
                   "",
                   "Kiosk camera is not in device list - no selection is made"}),
    [](const ::testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

// ---- Microphones and speakers, history-based method, no sound server ----
class ManagerAudio : public ManagerFixture
{
};

TEST_F(ManagerAudio, HistoryPairTakesTheHistoryPropertiesWord)
{
    Init();
    // Choices 1 and 3 are SpkB and MicB. Neither is first in its list, so the first-device rule
    // could not produce this pair by accident.
    RememberAudio({Spk("SpkA"), Spk("SpkB"), Mic("MicA"), Mic("MicB", "", 0x18)}, 1, 3);
    ASSERT_TRUE(Adopt(kSpeaker, {"SpkA", "SpkB"}, kAdded));
    // Opened between the two adoptions: the remembered set holds speakers and microphones, so only
    // the second list completes it and lets the history decide.
    LogCapture log("debug@App");
    ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB"}, kAdded));
    EXPECT_EQ(SelectedName(kSpeaker), "SpkB");
    EXPECT_EQ(SelectedName(kMicrophone), "MicB");
    // The adopted entry for MicB carried only its type bit 0x04. The 0x18 comes from the history,
    // 0x04 | 0x18 = 0x1C, and the log prints the same word in decimal as 28.
    EXPECT_EQ(SelectedProperties(kMicrophone), 0x1Cu);
    EXPECT_EQ(Logged(log,
                     "Modification of microphone list led to selection of microphone = MicB "
                     "& speaker = SpkB from DB, properties = 28"),
              1u);
    // Both settings follow from the remembered word, since 0x18 holds the echo cancellation and
    // gain control bits together.
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_TRUE(DeviceSelectionManagerAgcEnabled());
    // Both lists are written, with the new choice.
    EXPECT_EQ(StoredSelected(kSpeaker), "SpkB:DevId=id-SpkB");
    EXPECT_EQ(StoredSelected(kMicrophone), "MicB:DevId=id-MicB");
}

TEST_F(ManagerAudio, FirstListAtStartUpFollowsTheSingleListRules)
{
    Init();
    // Both settings are turned off in the store, so that an answer of "on" below cannot have come
    // from the configuration.
    ASSERT_TRUE(AppConfigurationDisableAudioAGC(&store_));
    ASSERT_TRUE(AppConfigurationDisableEchoCancellation(&store_));
    struct Case
    {
        std::vector<std::string> list;
        std::string want, wantLog;
    };
    // The rows run on one manager without a restart. No speaker list is ever adopted, and no row
    // lists the microphone chosen by the row before, so kAdded has nothing to retain. In the first
    // row the preferred headset at index 1 wins over MicA at 0.
    const Case cases[] = {
        {{"MicA", "Logitech USB Headset"},
         "Logitech USB Headset",
         "Selecting the preferred microphone in the list = Logitech USB Headset"},
        {{"MicOnly"}, "MicOnly", "Selecting the only microphone in the list = MicOnly"},
        {{"MicA", "MicB"}, "MicA", "Selecting first microphone MicA from the list"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.want);
        LogCapture log("debug@App");
        ASSERT_TRUE(Adopt(kMicrophone, c.list, kAdded));
        EXPECT_EQ(SelectedName(kMicrophone), c.want);
        EXPECT_EQ(Logged(log, c.wantLog), 1u);
        // Without a speaker list echo cancellation is on and the configuration untouched; gain
        // control follows the configuration.
        EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
        EXPECT_FALSE(DeviceSelectionManagerAgcEnabled());
        EXPECT_FALSE(AppConfigurationIsEchoCancellationEnabled(&store_));
    }
}

TEST_F(ManagerAudio, EmptySpeakerListLeavesNoMicrophone)
{
    Init();
    // An adopted but empty speaker list is not the same as having none. With none, as in the test
    // above, a microphone is chosen; here the microphone list stays without a selection.
    ASSERT_TRUE(Adopt(kSpeaker, {}, kAdded));
    ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB"}, kAdded));
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kMicrophone), 30);
    // The missing selection is stored as well, as an empty text.
    EXPECT_EQ(StoredSelected(kMicrophone), "");
}

TEST_F(ManagerAudio, PairMovedOntoOneDeviceUnlessRetained)
{
    Init();
    // Only the speaker called Headset shares its name and id with the microphone adopted next. It
    // stands at index 1, so the first-speaker rule alone would not pick it.
    ASSERT_TRUE(Adopt(kSpeaker, {"Speakers|spk", "Headset|hs"}, kAdded));
    EXPECT_EQ(SelectedName(kSpeaker), "Speakers");
    // First microphone, first speaker; then the speaker moves to the microphone's device.
    ASSERT_TRUE(Adopt(kMicrophone, {"Headset|hs"}, kAdded));
    EXPECT_EQ(SelectedName(kMicrophone), "Headset");
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kSpeaker), 1);

    // The user's pair, retained across a new microphone, is not moved.
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, 0, false));
    // Webcam makes this a real change of the list, so the manager does choose again;
    // retainPrevious is what keeps the user's pair on two different devices.
    ASSERT_TRUE(Adopt(kMicrophone, {"Headset|hs", "Webcam|cam"}, kAdded));
    EXPECT_EQ(SelectedName(kMicrophone), "Headset");
    EXPECT_EQ(SelectedName(kSpeaker), "Speakers");

    // Without retaining, the fresh pair is moved again.
    ASSERT_TRUE(Adopt(kMicrophone, {"Headset|hs", "Webcam|cam", "Other|o"}, kRemoved));
    // kRemoved differs from kAdded only in retainPrevious being off. Headset is again the first
    // microphone, and the speaker follows it from index 0 to 1.
    EXPECT_EQ(SelectedName(kMicrophone), "Headset");
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kSpeaker), 1);
}

TEST_F(ManagerAudio, PairSetsRecommendedEchoCancellationAndConfiguredGain)
{
    struct Case
    {
        const char* model;
        bool wantEcho;
    };
    // One preferred headset as microphone and speaker: echo cancellation is not recommended,
    // unless the model is on the exception list.
    const Case cases[] = {{"Logitech H820e", false}, {"Logitech USB Headset", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        Init();
        ASSERT_TRUE(AppConfigurationDisableAudioAGC(&store_));
        // The store starts with the opposite of the expected value, so the check after the
        // adoptions shows that the recommendation for the pair was written to the configuration
        // and not just found there.
        ASSERT_TRUE(AppConfigurationSetEchoCancellation(&store_, !c.wantEcho));
        ASSERT_TRUE(Adopt(kSpeaker, {std::string(c.model) + "|hs"}, kAdded));
        ASSERT_TRUE(Adopt(kMicrophone, {std::string(c.model) + "|hs"}, kAdded));
        EXPECT_EQ(DeviceSelectionManagerEchoCancellationEnabled(), c.wantEcho);
        EXPECT_EQ(AppConfigurationIsEchoCancellationEnabled(&store_), c.wantEcho);
        // Gain control has no recommendation here; it follows the configuration, which is off.
        EXPECT_FALSE(DeviceSelectionManagerAgcEnabled());
        // The preferred bit must survive when the audio settings are worked into the word.
        EXPECT_EQ(SelectedProperties(kMicrophone) & 0x01u, 0x01u);
        // The loop initialises the manager in each row, so each row also ends it. The store stays
        // the same, which is why the settings are written anew every time.
        DeviceSelectionManagerUninitialize(RuxAllocatorGetDefault());
    }
}

// ---- The user's choice ----
class ManagerUserChoice : public ManagerFixture
{
};

TEST_F(ManagerUserChoice, NoneAndIndexesOutsideTheList)
{
    Init();
    ASSERT_TRUE(Adopt(kCamera, {"CamA", "CamB"}, kAdded));
    {
        LogCapture log("debug@App");
        // With two cameras, 2 is the first index past the list. 29 and 31 lie on either side of
        // 30, the value for "no device", which is tested separately because it clears the
        // selection.
        for (uint32_t index : {2u, 29u, 31u})
            EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kCamera, index, false));
        EXPECT_EQ(Logged(log, "Device is not in current list."), 3u);
    }
    // A refused index leaves the selection alone, both in the manager and in the store.
    EXPECT_EQ(SelectedName(kCamera), "CamA");
    EXPECT_EQ(StoredSelected(kCamera), "CamA:DevId=id-CamA");
    // The return value is the same false as for a bad index, but this call takes effect: the
    // selection is gone and the stored text is empty.
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kCamera, kNone, false));
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kCamera), 30);
    EXPECT_EQ(StoredSelected(kCamera), "");
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(4, 0, false));
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, 0, false));  // no list
}

TEST_F(ManagerUserChoice, NewMicrophoneKeepsSettingsOnAndNeverTurnsThemOff)
{
    Init();
    ASSERT_TRUE(Adopt(kSpeaker, {"SpkA"}, kAdded));
    ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB", "MicC"}, kAdded));
    ASSERT_EQ(SelectedName(kMicrophone), "MicA");
    // 0x04 is the microphone type bit; 0x18 adds echo cancellation and gain control, giving 0x1C.
    EXPECT_EQ(SelectedProperties(kMicrophone), 0x1Cu);  // recommended echo, configured gain

    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, 1, false));
    EXPECT_EQ(SelectedProperties(kMicrophone), 0x1Cu);  // carried over from MicA
    EXPECT_EQ(StoredSelected(kMicrophone), "MicB:DevId=id-MicB");
    // The arguments are echo cancellation, gain control and whether a conference is running. The
    // call changes the selected microphone, now MicB, and leaves the entry of MicA alone, which
    // the last step depends on.
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(false, false, false));
    EXPECT_EQ(SelectedProperties(kMicrophone), 0x04u);

    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, 2, false));
    EXPECT_EQ(SelectedProperties(kMicrophone), 0x04u);  // nothing on to carry
    // MicA still has both on: choosing it after a microphone with both off keeps them.
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, 0, false));
    // The word is kept per microphone: MicA still has its 0x1C, and the cleared word of MicC, the
    // microphone left behind, takes nothing away from it.
    EXPECT_EQ(SelectedProperties(kMicrophone), 0x1Cu);
}

TEST_F(ManagerUserChoice, ChoiceInConferenceWritesTheHistory)
{
    Init();
    ASSERT_TRUE(Adopt(kCamera, {"CamA", "CamB"}, kAdded));
    // The last argument says that a conference is running; that is what sends the choice to the
    // history. Two cameras are enough for a video entry.
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCamera, 1, true));
    ASSERT_EQ(DeviceSelectionDBGetNumEntries_(DEVICE_SELECTION_DB_VIDEO), 1u);

    ASSERT_TRUE(Adopt(kSpeaker, {"SpkA"}, kAdded));
    ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB"}, kAdded));
    {
        // Three audio devices are too few for the history.
        LogCapture log("debug@App");
        // One speaker and two microphones make three. The call answers false because the history
        // was not written, and the entry count stays 0.
        EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, 1, true));
        EXPECT_EQ(Logged(log,
                         "Conditions to create union set for audio devices for writing to "
                         "device selection DB is not satisfied."),
                  1u);
        EXPECT_EQ(DeviceSelectionDBGetNumEntries_(DEVICE_SELECTION_DB_AUDIO), 0u);
    }
    // The second speaker brings the set to four audio devices, after which the same kind of choice
    // is recorded.
    ASSERT_TRUE(Adopt(kSpeaker, {"SpkA", "SpkB"}, kAdded));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, 1, true));
    ASSERT_EQ(DeviceSelectionDBGetNumEntries_(DEVICE_SELECTION_DB_AUDIO), 1u);
    DeviceSetMap entry;
    // The entry owns its device vector, so it is constructed before the read and destructed once
    // its contents have been checked.
    DeviceSetMapListConstructDefault(&entry, RuxAllocatorGetDefault());
    ASSERT_TRUE(DeviceSelectionDBGetEntry_(DEVICE_SELECTION_DB_AUDIO, 0, &entry));
    const std::vector<std::string> names = Names(&entry.devices);
    EXPECT_EQ(names.size(), 4u);
    // The stored selections index the entry's own set, whose order is not assumed here: the names
    // are looked up in that set instead of being compared with fixed positions.
    EXPECT_EQ(names[entry.selection[DEVICE_SET_MAP_SPEAKER]], "SpkB");
    EXPECT_EQ(names[entry.selection[DEVICE_SET_MAP_MICROPHONE]], SelectedName(kMicrophone));
    DeviceSetMapDestruct(&entry);
    // The next time this set is seen the history chooses SpkB again.
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, 0, false));
    // The microphones are the same as before, so without forceReselect, the last flag, the list
    // would count as unchanged and nothing would be chosen. The speaker was set to SpkA outside a
    // conference, so the history still holds SpkB.
    ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB"}, {false, false, false, false, true}));
    EXPECT_EQ(SelectedName(kSpeaker), "SpkB");
}

// ---- Conference start ----
class ManagerConference : public ManagerFixture
{
};

TEST_F(ManagerConference, WhatEachMethodWrites)
{
    Init();
    {
        LogCapture log("debug@App");
        // Without a single list there is nothing to record, and the call answers false.
        EXPECT_FALSE(DeviceSelectionManagerInConference());
        EXPECT_EQ(Logged(log, "Current device list for all devices are NULL"), 1u);
    }
    struct Case
    {
        uint32_t method;
        // Expected numbers of history entries after the conference start, counted from cleared
        // histories.
        uint32_t wantVideo, wantAudio;
        const char* wantLog;
    };
    // The messages are compared as the manager logs them, so their spelling here must follow the
    // manager's. Methods 2 and 3 give up the audio choice only, so the cameras are still recorded.
    const Case cases[] = {
        {1, 0, 0, "In conference - No action is required in Kioks mode"},
        {2, 1, 0,
         "In conference - No action is required in OS default audio device selection mode"},
        {3, 1, 0,
         "In conference - No action is required in OS default audio device selection mode"},
        {0, 1, 1, "Device selection map is written to DB."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        // The rows share one store, so entries left by an earlier row would spoil the counts.
        ASSERT_TRUE(AppConfigurationClearVideoDeviceSelectionDb(&store_));
        ASSERT_TRUE(AppConfigurationClearAudioDeviceSelectionDb(&store_));
        // The lists are adopted under the history-based method in every row, and only then is the
        // row's method set. The rows therefore differ only in what the conference start does. The
        // zeros of the first row also show that adopting lists adds no entry.
        SetMethod(0);
        Init();
        ASSERT_TRUE(Adopt(kCamera, {"CamA", "CamB"}, kAdded));
        ASSERT_TRUE(Adopt(kSpeaker, {"SpkA", "SpkB"}, kAdded));
        ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB"}, kAdded));
        SetMethod(c.method);
        LogCapture log("debug@App");
        EXPECT_TRUE(DeviceSelectionManagerInConference());
        // At least once and not exactly once, since method 0 records both video and audio and may
        // log the message for each.
        EXPECT_GE(Logged(log, c.wantLog), 1u);
        EXPECT_EQ(DeviceSelectionDBGetNumEntries_(DEVICE_SELECTION_DB_VIDEO), c.wantVideo);
        EXPECT_EQ(DeviceSelectionDBGetNumEntries_(DEVICE_SELECTION_DB_AUDIO), c.wantAudio);
        DeviceSelectionManagerUninitialize(RuxAllocatorGetDefault());
    }
}

// ---- Audio settings ----
class ManagerAudioSettings : public ManagerFixture
{
};

TEST_F(ManagerAudioSettings, HistoryOnlyInTheHistoryMethodInConferenceOnChange)
{
    Init();
    // Without a microphone list there is no entry to carry the settings, so the call fails and
    // echo cancellation reads as off.
    EXPECT_FALSE(DeviceSelectionManagerSetAudioSetting(true, true, true));  // no microphones
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    ASSERT_TRUE(Adopt(kSpeaker, {"SpkA", "SpkB"}, kAdded));
    ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB"}, kAdded));
    ASSERT_EQ(SelectedProperties(kMicrophone), 0x1Cu);
    // Reads the count anew at each call, so that each step below is checked against the current
    // history.
    auto entries = [] { return DeviceSelectionDBGetNumEntries_(DEVICE_SELECTION_DB_AUDIO); };

    // Both bits are already on in 0x1C. Nothing changes, so nothing is recorded although a
    // conference is running; the call still succeeds.
    EXPECT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, true));  // no bit changed
    EXPECT_EQ(entries(), 0u);
    // A real change, echo cancellation going off, but the last argument says that no conference is
    // running. The manager takes the setting and the history stays empty.
    EXPECT_TRUE(DeviceSelectionManagerSetAudioSetting(false, true, false));  // not in conference
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_TRUE(DeviceSelectionManagerAgcEnabled());
    SetMethod(2);
    // Here there is both a change and a conference, yet method 2 does not use the history for
    // audio, so the count stays 0.
    EXPECT_TRUE(DeviceSelectionManagerSetAudioSetting(true, false, true));
    EXPECT_EQ(entries(), 0u);
    SetMethod(0);
    // Gain control was already off from the step before, so echo cancellation is the only bit that
    // changes. One changed bit is enough for an entry.
    EXPECT_TRUE(DeviceSelectionManagerSetAudioSetting(false, false, true));
    ASSERT_EQ(entries(), 1u);
    EXPECT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_FALSE(DeviceSelectionManagerAgcEnabled());
    DeviceSetMap entry;
    DeviceSetMapListConstructDefault(&entry, RuxAllocatorGetDefault());
    ASSERT_TRUE(DeviceSelectionDBGetEntry_(DEVICE_SELECTION_DB_AUDIO, 0, &entry));
    // The history holds the word after the change: with both settings off only the type bit 0x04
    // is left.
    EXPECT_EQ(
        RuxVectorAtConst(&entry.devices, entry.selection[DEVICE_SET_MAP_MICROPHONE])->properties,
        0x04u);
    DeviceSetMapDestruct(&entry);
}

TEST_F(ManagerAudioSettings, EchoCancellationNotRecommendedForOneHeadset)
{
    Init();
    // Three devices on each side, so index 3 is the first one past either list. Devices at the
    // same index share an id only at 0 and 1.
    ASSERT_TRUE(
        Adopt(kSpeaker, {"Logitech H820e|a", "Logitech USB Headset|b", "Chat 60|c"}, kAdded));
    ASSERT_TRUE(Adopt(kMicrophone, {"Logitech H820e|a", "Logitech USB Headset|b", "MicA"}, kAdded));
    struct Case
    {
        // The microphone comes first, in the order of the call's arguments.
        uint32_t microphone, speaker;
        // The question is put in the negative: true means that echo cancellation should be off for
        // this pair. An index outside a list gives false and not an error.
        bool want;
    };
    const Case cases[] = {
        {0, 0, true},   // one model, same rank
        {1, 1, false},  // the microphone is an exception
        {0, 2, false},  // other ranks
        {2, 0, false},  // not preferred
        {3, 0, false},  // past the microphones
        {0, 3, false},  // past the speakers
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.microphone << "," << c.speaker);
        EXPECT_EQ(DeviceSelectionManagerIsEchoCancellationNotRecommended(c.microphone, c.speaker),
                  c.want);
    }
}

// ---- Selection texts and identity ----
TEST(ManagerSelectionText, NameLengthLimitAndIdCut)
{
    // These parsing functions are tested without the fixture, as they need neither an initialised
    // manager nor a store. The one detail is reused throughout, so a successful call has to
    // replace what the call before it left.
    DeviceDetail d = MakeDetail({"", "", 0}, RuxAllocatorGetDefault());
    const std::string longId(300, 'i');
    EXPECT_TRUE(GetUserSelectedDeviceDetailFromText(
        kMicrophone, (std::string(127, 'n') + ":DevId=" + longId).c_str(), &d));
    // The limits are handled differently: a name of 127 characters is the longest accepted and one
    // of 128 is refused, while an id that is too long is cut, here from 300 to 256.
    EXPECT_EQ(RuxStringLength(&d.name), 127u);
    EXPECT_EQ(RuxStringLength(&d.id), 256u);
    EXPECT_EQ(d.properties, 0x04u);
    {
        // Captures errors only, so the two refusals must be logged at that level.
        LogCapture log("error@App");
        EXPECT_FALSE(GetUserSelectedDeviceDetailFromText(
            kMicrophone, (std::string(128, 'n') + ":DevId=x").c_str(), &d));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Device name length is too large = 128"), 1u);
        EXPECT_FALSE(GetUserSelectedDeviceDetailFromText(kMicrophone, "NoSeparator", &d));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Device name is not in the device details text"), 1u);
    }
    EXPECT_TRUE(GetUserSelectedDeviceDetailFromText(kSpeaker, "Chat 60 Pro:DevId=x", &d));
    // 0x02 is the speaker bit and 0x01 marks a preferred device, so the properties are worked out
    // from type and name; the text itself holds neither.
    EXPECT_EQ(d.properties, 0x03u);
    EXPECT_FALSE(GetUserSelectedDeviceDetailFromText(kSpeaker, "", &d));
    DeviceDetailDestruct(&d);
}

// Ids must match, ignoring case, and no name or id may be empty. Names must match too, unless one
// of them is a generic USB name: "USB Audio Device (1)" and "Front Mic" are the same device
// through ids a and A. A generic name does not replace the id, so two USB Audio Devices with ids a
// and b stay different.
TEST(ManagerIdentity, IsSameDevice)
{
    struct Case
    {
        const char *name, *id, *sdkName, *sdkId;
        bool want;
    };
    const Case cases[] = {
        {"Headset", "ABC-1", "headset", "abc-1", true},  // ids and names in other case
        {"", "a", "Headset", "a", false},
        {"Headset", "", "Headset", "a", false},
        {"Headset", "a", "", "a", false},
        {"Headset", "a", "Headset", "", false},
        {"USB Audio Device (1)", "a", "Front Mic", "A", true},  // generic: ids decide
        {"Front Mic", "a", "USB Video Device", "a", true},
        {"USB Audio Device", "a", "USB Audio Device", "b", false},
        {"Headset", "a", "Speakers", "a", false},  // two different names
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.name << "/" << c.id << " " << c.sdkName << "/" << c.sdkId);
        EXPECT_EQ(DeviceSelectionIsSameDevice(kMicrophone, c.name, c.id, c.sdkName, c.sdkId),
                  c.want);
    }
}

// ---- Persistence ----
class ManagerPersistence : public ManagerFixture
{
};

TEST_F(ManagerPersistence, ListsAndSelectionsReturnAfterRestart)
{
    Init();
    ASSERT_TRUE(Adopt(kCamera, {"CamA", "CamB", "CamC"}, kAdded));
    // Neither this choice nor the two below is the first in its list, so a restart that merely
    // chose anew by the first-device rule would be caught.
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kCamera, 2, false));
    ASSERT_TRUE(Adopt(kSpeaker, {"SpkA", "SpkB"}, kAdded));
    ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB"}, kAdded));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, 1, false));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(kSpeaker, 1, false));
    EXPECT_EQ(StoredSelected(kMicrophone), "MicB:DevId=id-MicB");
    // List entries carry a DevType part, M for microphones and V for cameras, while the stored
    // selection ends after the id. Code that compares the two texts has to allow for that.
    EXPECT_EQ(StoredList(kMicrophone), (std::vector<std::string>{"MicA:DevId=id-MicA:DevType=M",
                                                                 "MicB:DevId=id-MicB:DevType=M"}));
    EXPECT_EQ(StoredList(kCamera), (std::vector<std::string>{"CamA:DevId=id-CamA:DevType=V",
                                                             "CamB:DevId=id-CamB:DevType=V",
                                                             "CamC:DevId=id-CamC:DevType=V"}));

    // Drops everything held in memory, so whatever the checks below find has come through
    // config.xml.
    Restart();
    EXPECT_EQ(Listed(kCamera), (std::vector<std::string>{"CamA", "CamB", "CamC"}));
    EXPECT_EQ(Listed(kMicrophone), (std::vector<std::string>{"MicA", "MicB"}));
    EXPECT_EQ(Listed(kSpeaker), (std::vector<std::string>{"SpkA", "SpkB"}));
    EXPECT_EQ(SelectedName(kCamera), "CamC");
    EXPECT_EQ(SelectedName(kMicrophone), "MicB");
    EXPECT_EQ(SelectedName(kSpeaker), "SpkB");
    EXPECT_EQ(NabroClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(
                  RuxAllocatorGetDefault(), kCamera),
              2);
    // The same two microphones in reverse order. Both list comparisons ignore the order and say
    // "same"; the exact comparison does not.
    DeviceListRecord record = MakeRecord(kMicrophone, {"MicB", "MicA"});
    EXPECT_TRUE(
        DeviceSelectionManagerIsSameDeviceListInConfiguration(RuxAllocatorGetDefault(), &record));
    EXPECT_TRUE(DeviceSelectionManagerIsSameDeviceList(&record));
    EXPECT_FALSE(DeviceSelectionManagerExactSameToSdkDeviceList(&record));
}

TEST_F(ManagerPersistence, UnparsableStoredEntryDoesNotShiftTheSelection)
{
    // Stored before Init, which is when the lists are read. The broken entry comes first, so every
    // valid camera sits one place later in the store than in the manager's list.
    for (const char* text : {"Broken camera text", "CamA:DevId=id-CamA:DevType=V",
                             "CamB:DevId=id-CamB:DevType=V", "CamC:DevId=id-CamC:DevType=V"})
        ASSERT_TRUE(AppConfigurationAddCamera(&store_, text));
    ASSERT_TRUE(AppConfigurationSetSelectedCamera(&store_, "CamB:DevId=id-CamB"));
    Init();
    EXPECT_EQ(Listed(kCamera), (std::vector<std::string>{"CamA", "CamB", "CamC"}));
    // CamB is at 1 in the manager's list and at 2 in the store. Using the stored position as an
    // index into the loaded list would select CamC.
    EXPECT_EQ(SelectedName(kCamera), "CamB");
    // The stored position still counts the broken entry.
    EXPECT_EQ(NabroClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(
                  RuxAllocatorGetDefault(), kCamera),
              2);
}

// ---- Threads ----
class ManagerThreads : public ManagerFixture
{
};

TEST_F(ManagerThreads, AdoptionsChoicesAndReadsAtOnce)
{
    Init();
    // All three lists exist before the threads start. The reader can therefore treat a negative
    // index as a failure, since -2 would mean a type without a list.
    ASSERT_TRUE(Adopt(kCamera, {"CamA", "CamB"}, kAdded));
    ASSERT_TRUE(Adopt(kSpeaker, {"SpkA", "SpkB"}, kAdded));
    ASSERT_TRUE(Adopt(kMicrophone, {"MicA", "MicB"}, kAdded));
    constexpr int kRounds = 30;
    // Threads report through this flag and the verdict is given once after the joins, so no
    // GoogleTest assertion runs off the main thread.
    std::atomic<bool> failed{false};
    // One for each of the three writers. A writer must count down however its rounds went, or the
    // reader would loop forever and the join would hang.
    std::atomic<int> running{3};
    std::thread microphones(
        [&]
        {
            // Odd rounds add MicC and even ones take it away, so the list changes nearly every
            // time; each third round, starting with 0, adopts without retaining the previous
            // microphone.
            for (int i = 0; i < kRounds; ++i)
                if (!Adopt(kMicrophone,
                           i % 2 ? std::vector<std::string>{"MicA", "MicB", "MicC"}
                                 : std::vector<std::string>{"MicA", "MicB"},
                           i % 3 ? kAdded : kRemoved))
                    failed = true;
            --running;
        });
    std::thread speakers(
        [&]
        {
            // In odd rounds SpkA is alone, which with two microphones makes three devices, too few
            // for an audio history entry. The chooser thus meets both outcomes of a history write.
            for (int i = 0; i < kRounds; ++i)
                if (!Adopt(kSpeaker,
                           i % 2 ? std::vector<std::string>{"SpkA"}
                                 : std::vector<std::string>{"SpkA", "SpkB", "SpkC"},
                           i % 3 ? kAdded : kRemoved))
                    failed = true;
            --running;
        });
    std::thread chooser(
        [&]
        {
            for (int i = 0; i < kRounds; ++i)
            {
                // Indexes 0 and 1 exist in every microphone list adopted here, and 0 in every
                // speaker list. The results are ignored because a choice in a conference may
                // answer false merely for having too few audio devices.
                DeviceSelectionManagerSetSelectedDevice(kMicrophone, i % 2, i % 4 == 0);
                DeviceSelectionManagerSetSelectedDevice(kSpeaker, 0, i % 4 == 1);
                DeviceSelectionManagerSetSelectedDevice(kCamera, i % 2, true);
                DeviceSelectionManagerSetAudioSetting(i % 2, true, true);
            }
            DeviceSelectionManagerInConference();
            --running;
        });
    std::thread reader(
        [&]
        {
            DeviceListRecord record;
            while (running.load() > 0)
            {
                for (uint32_t type : {kSpeaker, kMicrophone, kCamera})
                {
                    const int32_t index = DeviceSelectionManagerGetSelectedDeviceIndex(type);
                    // Only fixed limits are checked, 30 being "no device". Comparing the index
                    // with the device count would be wrong here, as an adoption may come between
                    // the two calls.
                    if (index < 0 || index > 30)
                        failed = true;
                    (void)SelectedName(type);
                    if (!DeviceSelectionManagerGetAllDeviceDetails(type, &record) ||
                        record.count > 3)
                        failed = true;
                }
                (void)DeviceSelectionManagerEchoCancellationEnabled();
            }
        });
    // The writers are joined before the reader, whose loop ends once they have all counted down.
    microphones.join();
    speakers.join();
    chooser.join();
    reader.join();
    EXPECT_FALSE(failed.load());
    for (uint32_t type : {kSpeaker, kMicrophone, kCamera})
    {
        // With the threads gone, the index and the count belong to the same state and can be
        // compared. A negative index fails too, because the cast turns it into a huge number.
        const int32_t index = DeviceSelectionManagerGetSelectedDeviceIndex(type);
        EXPECT_TRUE(index == 30 ||
                    static_cast<uint32_t>(index) < DeviceSelectionManagerGetNumDevices(type));
    }
}
}  // namespace
