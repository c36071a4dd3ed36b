// The selection history against the real configuration store: stored form, reading (limits,
// dropped entries, the older audio form and the rewrite that a restart of the store sees), lookup,
// the update table with its second pass, the cut of a full history, unchanged updates, the pairing
// of microphone and speaker, and updates from several threads.

#include "DeviceSelectionDB.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "DeviceSelectionTesting.h"
#include "RuxLogCapture.h"

using devsel::Device;
using devsel::Set;

namespace
{
constexpr uint32_t kNo = 30;
constexpr uint32_t kVideo = DEVICE_SELECTION_DB_VIDEO;
constexpr uint32_t kAudio = DEVICE_SELECTION_DB_AUDIO;

std::string CameraText(const std::string& name)
{
    return name + ":DevId=id-" + name + ":DevType=V";
}
Device Camera(const std::string& name)
{
    return {name, "id-" + name, 0};
}
Device Speaker(const std::string& name, const std::string& id)
{
    return {name, id, 0x02};
}
Device Microphone(const std::string& name, const std::string& id, uint32_t extra = 0)
{
    return {name, id, 0x04 | extra};
}

struct Entry
{
    std::vector<std::string> names;
    uint32_t selection[3];
    std::vector<uint32_t> properties;
};

class DeviceSelectionDBTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "devselection_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern + "/";
        StartStore();
    }
    void TearDown() override
    {
        DeviceSelectionDBUninitialize(RuxAllocatorGetDefault());
        DeviceSelectionDBSetConfiguration_(nullptr);
        if (live_)
            AppConfigurationDestruct(&store_);
        (void)!system(("rm -rf '" + dir_ + "'").c_str());
    }
    void StartStore()
    {
        ASSERT_FALSE(live_);
        live_ =
            AppConfigurationConstruct(&store_, dir_.c_str(), RuxAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(live_);
        DeviceSelectionDBSetConfiguration_(&store_);
    }
    // What a restart of the client sees: the store destroyed and made again from config.xml.
    void RestartStore()
    {
        DeviceSelectionDBSetConfiguration_(nullptr);
        AppConfigurationDestruct(&store_);
        live_ = false;
        StartStore();
    }
    void RestartAll()
    {
        DeviceSelectionDBUninitialize(RuxAllocatorGetDefault());
        RestartStore();
        ASSERT_TRUE(DeviceSelectionDBInitialize(RuxAllocatorGetDefault()));
    }
    std::vector<std::string> Stored(uint32_t kind)
    {
        std::vector<std::string> texts;
        const uint32_t n = kind == kVideo ? AppConfigurationGetNumVideoDeviceSelectionDb(&store_)
                                          : AppConfigurationGetNumAudioDeviceSelectionDb(&store_);
        for (uint32_t i = 0; i < n; ++i)
            texts.push_back(kind == kVideo
                                ? AppConfigurationGetVideoDeviceSelectionDbAt(&store_, i)
                                : AppConfigurationGetAudioDeviceSelectionDbAt(&store_, i));
        return texts;
    }
    void Store(uint32_t kind, const std::vector<std::string>& texts)
    {
        kind == kVideo ? AppConfigurationClearVideoDeviceSelectionDb(&store_)
                       : AppConfigurationClearAudioDeviceSelectionDb(&store_);
        for (const std::string& t : texts)
            ASSERT_TRUE(kind == kVideo
                            ? AppConfigurationAddToVideoDeviceSelectionDb(&store_, t.c_str())
                            : AppConfigurationAddToAudioDeviceSelectionDb(&store_, t.c_str()));
    }
    std::vector<Entry> History(uint32_t kind)
    {
        std::vector<Entry> entries;
        for (uint32_t i = 0; i < DeviceSelectionDBGetNumEntries_(kind); ++i)
        {
            DeviceSetMap map;
            DeviceSetMapListConstructDefault(&map, RuxAllocatorGetDefault());
            EXPECT_TRUE(DeviceSelectionDBGetEntry_(kind, i, &map));
            Entry e{devsel::Names(&map.devices),
                    {map.selection[0], map.selection[1], map.selection[2]},
                    {}};
            for (size_t d = 0; d < RuxVectorSize(&map.devices); ++d)
                e.properties.push_back(RuxVectorAtConst(&map.devices, d)->properties);
            entries.push_back(e);
            DeviceSetMapDestruct(&map);
        }
        return entries;
    }
    // One update; the second pass is driven as the device selection manager drives it.
    bool Update(uint32_t kind, const std::vector<Device>& devices, uint32_t camera,
                uint32_t speaker, uint32_t microphone, bool* written = nullptr,
                int* passes = nullptr)
    {
        Set current(devices);
        Set derived({});
        DeviceSelectionDBUpdate update{kind, current.get(), {camera, speaker, microphone}};
        DeviceSelectionDBUpdateResult result{false, false, derived.get(), {kNo, kNo, kNo}};
        bool ok = DeviceSelectionDBUpdateDeviceSetMap(RuxAllocatorGetDefault(), &update, &result);
        bool anyWritten = result.written;
        int count = 1;
        while (ok && result.anotherPass && count < 8)
        {
            Set next({});
            RuxVectorAssign(next.get(), derived.get());
            DeviceSelectionDBUpdate again{
                kind, next.get(), {result.selection[0], result.selection[1], result.selection[2]}};
            ok = DeviceSelectionDBUpdateDeviceSetMap(RuxAllocatorGetDefault(), &again, &result);
            anyWritten = anyWritten || result.written;
            ++count;
        }
        if (written != nullptr)
            *written = anyWritten;
        if (passes != nullptr)
            *passes = count;
        return ok;
    }
    std::string dir_;
    AppConfiguration store_{};
    bool live_ = false;
};

bool operator==(const Entry& a, const Entry& b)
{
    return a.names == b.names && a.selection[0] == b.selection[0] &&
           a.selection[1] == b.selection[1] && a.selection[2] == b.selection[2];
}
void PrintTo(const Entry& e, std::ostream* os)
{
    *os << "{";
    for (const std::string& n : e.names) *os << n << " ";
    *os << "| " << e.selection[0] << "," << e.selection[1] << "," << e.selection[2] << "}";
}
}  // namespace

TEST_F(DeviceSelectionDBTest, StoredFormOfBothKinds)
{
    ASSERT_TRUE(DeviceSelectionDBInitialize(RuxAllocatorGetDefault()));
    ASSERT_TRUE(Update(kVideo, {Camera("A"), Camera("B")}, 1, kNo, kNo));
    ASSERT_EQ(Stored(kVideo), (std::vector<std::string>{CameraText("A") + "," + CameraText("B") +
                                                        ";Selection=1,30,30"}));
    ASSERT_TRUE(
        Update(kAudio,
               {Speaker("Logitech USB Headset", "usb1"), Speaker("Board", "pci"),
                Microphone("Board", "pci"), Microphone("Logitech USB Headset", "usb1", 0x19)},
               kNo, 0, 3));
    EXPECT_EQ(Stored(kAudio),
              (std::vector<std::string>{
                  "Logitech USB Headset:DevId=usb1:DevType=S,Board:DevId=pci:DevType=S,"
                  "Board:DevId=pci:DevType=M,Logitech USB Headset:DevId=usb1:DevType=M;"
                  "Selection=30,0,3;Dev Properties=29"}));

    // A device that would take the text past 8096 characters is left out, and so is every later
    // one; an entry whose choice is among them is not written.
    DeviceSetMap map;
    DeviceSetMapListConstructDefault(&map, RuxAllocatorGetDefault());
    const std::string longId(250, 'x');
    for (int i = 0; i < 30; ++i)
    {
        DeviceDetail d = devsel::MakeDetail(
            {"Camera number " + std::to_string(i), longId + std::to_string(i), 0},
            RuxAllocatorGetDefault());
        RuxVectorPushBack(&map.devices, &d);
        DeviceDetailDestruct(&d);
    }
    RuxString text;
    RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
    {
        LogCapture log("warning@App");
        map.selection[0] = 2;
        ASSERT_TRUE(DeviceSelectionGetTextFromDeviceSetMap(kVideo, &map, 4, &text));
        EXPECT_LE(RuxStringLength(&text), 8096u);
        const std::string t = RuxStringCStr(&text);
        EXPECT_EQ(t.substr(t.size() - 18), ";Selection=2,30,30");
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "Device set map list text is too long for Video Device "
                            "Selection DB at index = 4."),
                  1u);
        EXPECT_EQ(t.find("Camera number 29"), std::string::npos);
        map.selection[0] = 29;
        EXPECT_FALSE(DeviceSelectionGetTextFromDeviceSetMap(kVideo, &map, 4, &text));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Device set map list is invalid or too long"), 1u);
        map.selection[0] = 30;
        EXPECT_FALSE(DeviceSelectionGetTextFromDeviceSetMap(kVideo, &map, 4, &text));
        EXPECT_EQ(
            log.Count(
                RUX_LOG_WARNING,
                "Device set map - final check on device selection is failed camera index = 30"),
            1u);
        map.selection[1] = 0;
        map.selection[2] = 30;
        EXPECT_FALSE(DeviceSelectionGetTextFromDeviceSetMap(kAudio, &map, 4, &text));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "Device set map - final check on device selection is "
                            "failed mic index = 30, spk index = 0"),
                  1u);
    }
    RuxStringDestruct(&text);
    DeviceSetMapDestruct(&map);
}

TEST_F(DeviceSelectionDBTest, ReadingKeepsValidEntriesAndRewritesTheRest)
{
    const std::string cams = CameraText("A") + "," + CameraText("B") + "," + CameraText("C");
    const std::string audio =
        "Spk:DevId=s1:DevType=S,Mic:DevId=m1:DevType=M,Mic2:DevId=m2:DevType=M";
    const std::vector<std::string> video = {
        cams + ";Selection=2,30,30",
        CameraText("A") + ";Selection=0,30,30",  // one camera
        cams + ";Selection=1,30,30",
        cams,                          // no "Selection="
        cams + ";Selection=30,30,30",  // no camera chosen
        CameraText("B") + "," + CameraText("A") + ";Selection=0,30,30",
    };
    const std::vector<std::string> audioList = {
        audio + ";Selection=30,0,1;Dev Properties=13",
        audio + ";Selection=30,0,30;Dev Properties=13",  // microphone index 30
        "Spk:DevId=s1:DevType=S,Mic:DevId=m1:DevType=M;Selection=30,0,1;Dev Properties=4",
        audio + ";Selection=30,0,2",  // the older form
        "Spk:DevId=s1:DevType=S,Mic:DevId=m1:DevType=M,Chat 60:DevId=s1:DevType=M;Selection=30,0,2",
    };
    Store(kVideo, video);
    Store(kAudio, audioList);
    RestartStore();
    {
        LogCapture log("debug@App");
        ASSERT_TRUE(DeviceSelectionDBInitialize(RuxAllocatorGetDefault()));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "Video Device Selection DB with 1 devices in an invalid entry"),
                  1u);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "Invalid device selection at index 3 for Video Device Selection DB "
                            "device set map list."),
                  1u);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "Audio Device Selection DB with 1 speakers and 1 "
                            "microphones is an invalid entry."),
                  1u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "is old format with no dev properties"), 2u);
    }
    const std::vector<Entry> expectVideo = {{{"A", "B", "C"}, {2, kNo, kNo}, {}},
                                            {{"A", "B", "C"}, {1, kNo, kNo}, {}},
                                            {{"B", "A"}, {0, kNo, kNo}, {}}};
    EXPECT_EQ(History(kVideo), expectVideo);
    const std::vector<Entry> audioHistory = History(kAudio);
    ASSERT_EQ(audioHistory.size(), 3u);
    EXPECT_EQ(audioHistory[0].properties[1], 13u);
    // Older form: gain control and echo cancellation on...
    EXPECT_EQ(audioHistory[1].properties[2], 0x04u | 0x10 | 0x08);
    // ...but echo cancellation off for a preferred microphone sharing the speaker's id.
    EXPECT_EQ(audioHistory[2].properties[2], 0x05u | 0x10);

    // The rewrite is what a restart sees: the valid entries in their order, with the properties.
    RestartAll();
    EXPECT_EQ(Stored(kVideo), (std::vector<std::string>{video[0], video[2], video[5]}));
    EXPECT_EQ(Stored(kAudio),
              (std::vector<std::string>{audioList[0], audioList[3] + ";Dev Properties=28",
                                        audioList[4] + ";Dev Properties=21"}));
    EXPECT_EQ(History(kVideo), expectVideo);
}

TEST_F(DeviceSelectionDBTest, ReadingLimitsAndEmptyLists)
{
    {
        LogCapture log("info@App");
        ASSERT_TRUE(DeviceSelectionDBInitialize(RuxAllocatorGetDefault()));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Video Device Selection DB is null"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio Device Selection DB is null"), 1u);
    }
    Set cams({Camera("A"), Camera("B")});
    EXPECT_EQ(DeviceSelectionDBSelectVideoDevice(cams.get(), nullptr), kNo);  // no history
    uint32_t mic = 7, spk = 7;
    EXPECT_FALSE(DeviceSelectionDBSelectAudioDevices(cams.get(), &mic, &spk, nullptr, nullptr));
    DeviceSelectionDBUninitialize(RuxAllocatorGetDefault());

    std::vector<std::string> seventy;
    for (int i = 0; i < 70; ++i)
        seventy.push_back(CameraText("C" + std::to_string(i)) + "," + CameraText("D") +
                          ";Selection=0,30,30");
    Store(kVideo, seventy);
    RestartStore();
    LogCapture log("warning@App");
    ASSERT_TRUE(DeviceSelectionDBInitialize(RuxAllocatorGetDefault()));
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, "Video Device Selection DB has more than max entries = 64"), 1u);
    const std::vector<Entry> history = History(kVideo);
    ASSERT_EQ(history.size(), 64u);
    EXPECT_EQ(history.front().names[0], "C0");
    EXPECT_EQ(history.back().names[0], "C63");
    EXPECT_EQ(Stored(kVideo).size(), 70u);  // nothing was dropped, so nothing is rewritten
}

TEST_F(DeviceSelectionDBTest, LookupPrefersEqualSetsThenTheMostRecent)
{
    Store(kVideo,
          {CameraText("A") + "," + CameraText("B") + "," + CameraText("C") + ";Selection=2,30,30",
           CameraText("B") + "," + CameraText("A") + ";Selection=1,30,30",
           CameraText("A") + "," + CameraText("B") + ";Selection=1,30,30",
           CameraText("A") + "," + CameraText("B") + "," + CameraText("D") + ";Selection=2,30,30"});
    Store(
        kAudio,
        {"S1:DevId=s1:DevType=S,S2:DevId=s2:DevType=S,M1:DevId=m1:DevType=M,M2:DevId=m2:DevType=M;"
         "Selection=30,1,3;Dev Properties=20"});
    RestartAll();
    DeviceDetail camera = devsel::MakeDetail({"", "", 0}, RuxAllocatorGetDefault());
    struct Row
    {
        std::vector<Device> current;
        uint32_t expected;
    };
    const std::vector<Row> rows = {
        {{Camera("A"), Camera("B")},
         0},  // equal set at index 1 ({B, A} chose A) over the subset at 0
        {{Camera("B"), Camera("A")}, 1},  // answered as a position in the current order
        {{Camera("C"), Camera("A")}, 0},  // subset of entry 0, its camera C
        {{Camera("D"), Camera("B")},
         kNo},  // subset of entry 3 whose camera D... is present: see below
        {{Camera("E"), Camera("A")}, kNo},
    };
    // {D, B} is a subset of {A, B, D} whose camera D is at 0.
    EXPECT_EQ(DeviceSelectionDBSelectVideoDevice(Set({Camera("D"), Camera("B")}).get(), &camera),
              0u);
    EXPECT_STREQ(RuxStringCStr(&camera.name), "D");
    for (size_t i = 0; i < rows.size(); ++i)
    {
        if (i == 3)
            continue;
        SCOPED_TRACE(i);
        Set current(rows[i].current);
        EXPECT_EQ(DeviceSelectionDBSelectVideoDevice(current.get(), nullptr), rows[i].expected);
    }
    {
        // {A, C} is in {A, B, C}, whose camera C is present.
        LogCapture log("info@App");
        EXPECT_EQ(
            DeviceSelectionDBSelectVideoDevice(Set({Camera("F"), Camera("G")}).get(), nullptr),
            kNo);
        EXPECT_EQ(
            log.Count(RUX_LOG_INFO, "Failed to find a matching set for video device selection"),
            1u);
    }
    uint32_t mic = 0, spk = 0;
    DeviceDetail speaker = devsel::MakeDetail({"", "", 0}, RuxAllocatorGetDefault());
    Set audio({Microphone("M2", "m2"), Speaker("S2", "s2"), Microphone("M1", "m1")});
    ASSERT_TRUE(DeviceSelectionDBSelectAudioDevices(audio.get(), &mic, &spk, &camera, &speaker));
    EXPECT_EQ(mic, 0u);
    EXPECT_EQ(spk, 1u);
    EXPECT_EQ(camera.properties, 20u);
    EXPECT_STREQ(RuxStringCStr(&speaker.name), "S2");
    LogCapture log("info@App");
    Set other({Microphone("M1", "m1"), Speaker("S1", "s1"), Speaker("S3", "s3")});
    EXPECT_FALSE(DeviceSelectionDBSelectAudioDevices(other.get(), &mic, &spk, nullptr, nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Failed to find a matching set for audio device selection"),
              1u);
    DeviceDetailDestruct(&camera);
    DeviceDetailDestruct(&speaker);
}

TEST_F(DeviceSelectionDBTest, UpdateTable)
{
    ASSERT_TRUE(DeviceSelectionDBInitialize(RuxAllocatorGetDefault()));
    const Device A = Camera("A"), B = Camera("B"), C = Camera("C"), D = Camera("D");

    // {A, B, C} with A; choosing B: the set takes B and the remainder {A, C} keeps A.
    ASSERT_TRUE(Update(kVideo, {A, B, C}, 0, kNo, kNo));
    int passes = 0;
    ASSERT_TRUE(Update(kVideo, {A, B, C}, 1, kNo, kNo, nullptr, &passes));
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(History(kVideo), (std::vector<Entry>{{{"A", "C"}, {0, kNo, kNo}, {}},
                                                   {{"A", "B", "C"}, {1, kNo, kNo}, {}}}));
    // If B disappears later, A is chosen again.
    EXPECT_EQ(DeviceSelectionDBSelectVideoDevice(Set({C, A}).get(), nullptr), 1u);
    EXPECT_EQ(DeviceSelectionDBSelectVideoDevice(Set({C, B, A}).get(), nullptr), 1u);

    // A subset with the same choice changes nothing; a superset with the same choice replaces
    // the entry; a different set with the same choice becomes the union.
    bool written = true;
    ASSERT_TRUE(Update(kVideo, {B, C}, 0, kNo, kNo, &written));
    EXPECT_FALSE(written);
    ASSERT_TRUE(Update(kVideo, {A, C, D}, 0, kNo, kNo, &written));
    EXPECT_TRUE(written);
    EXPECT_EQ(History(kVideo), (std::vector<Entry>{{{"A", "C", "D"}, {0, kNo, kNo}, {}},
                                                   {{"A", "B", "C"}, {1, kNo, kNo}, {}}}));
    ASSERT_TRUE(Update(kVideo, {Camera("E"), B}, 1, kNo, kNo));
    EXPECT_EQ(History(kVideo), (std::vector<Entry>{{{"A", "B", "C", "E"}, {1, kNo, kNo}, {}},
                                                   {{"A", "C", "D"}, {0, kNo, kNo}, {}}}));
    EXPECT_EQ(Stored(kVideo).size(), 2u);

    // Sets too small to tell anything are never recorded.
    {
        LogCapture log("info@App");
        ASSERT_TRUE(Update(kVideo, {A}, 0, kNo, kNo, &written));
        EXPECT_FALSE(written);
        ASSERT_TRUE(Update(kAudio, {Speaker("S", "s"), Microphone("M", "m")}, kNo, 0, 1, &written));
        EXPECT_FALSE(written);
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Number of devices to be added to Video Device Selection DB is less "
                            "than 2. Ignoring"),
                  1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Number of devices to be added to Audio Device Selection DB is less "
                            "than 3. Ignoring"),
                  1u);
        EXPECT_EQ(DeviceSelectionDBGetNumEntries_(kAudio), 0u);
        LogCapture errors("error@App");
        EXPECT_FALSE(Update(kVideo, {A, B}, 2, kNo, kNo));
        EXPECT_EQ(errors.Count(RUX_LOG_ERROR, "Invalid selection index for video device"), 1u);
    }

    // Audio: a subset with the same choice takes the microphone's new properties word.
    const Device s1 = Speaker("S1", "s1"), s2 = Speaker("S2", "s2");
    ASSERT_TRUE(
        Update(kAudio, {s1, s2, Microphone("M1", "m1", 0x18), Microphone("M2", "m2")}, kNo, 0, 2));
    ASSERT_TRUE(Update(kAudio, {s1, Microphone("M1", "m1", 0x10), Microphone("M2", "m2")}, kNo, 0,
                       1, &written));
    EXPECT_TRUE(written);
    ASSERT_EQ(DeviceSelectionDBGetNumEntries_(kAudio), 1u);
    EXPECT_EQ(History(kAudio)[0].properties[2], 0x14u);
    EXPECT_EQ(Stored(kAudio)[0].substr(Stored(kAudio)[0].size() - 18), ";Dev Properties=20");
    // Choosing the other speaker in the same set: the set takes it, the remainder keeps S1.
    ASSERT_TRUE(Update(kAudio, {s1, s2, Microphone("M1", "m1", 0x10), Microphone("M2", "m2")}, kNo,
                       1, 2, nullptr, &passes));
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(History(kAudio), (std::vector<Entry>{{{"S1", "M1", "M2"}, {kNo, 0, 1}, {}},
                                                   {{"S1", "S2", "M1", "M2"}, {kNo, 1, 2}, {}}}));
}

TEST_F(DeviceSelectionDBTest, FullHistoryIsCutAndUnchangedUpdatesWriteNothing)
{
    std::vector<std::string> stored;
    for (int i = 0; i < 64; ++i)
        stored.push_back(CameraText("C" + std::to_string(i)) + "," + CameraText("D") +
                         ";Selection=0,30,30");
    Store(kVideo, stored);
    RestartAll();
    ASSERT_EQ(DeviceSelectionDBGetNumEntries_(kVideo), 64u);
    ASSERT_TRUE(Update(kVideo, {Camera("X"), Camera("Y")}, 1, kNo, kNo));
    const std::vector<Entry> history = History(kVideo);
    ASSERT_EQ(history.size(), 51u);
    EXPECT_EQ(history[0].names, (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(history[50].names[0], "C49");
    RestartAll();
    EXPECT_EQ(DeviceSelectionDBGetNumEntries_(kVideo), 51u);

    struct stat before
    {
    };
    ASSERT_EQ(stat((dir_ + "config.xml").c_str(), &before), 0);
    ASSERT_EQ(chmod((dir_ + "config.xml").c_str(), 0400), 0);  // any write would now fail loudly
    LogCapture log("debug@App");
    bool written = true;
    ASSERT_TRUE(Update(kVideo, {Camera("X"), Camera("Y")}, 1, kNo, kNo, &written));
    EXPECT_FALSE(written);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Video Device Selection DB is not updated as it is up-to-date."),
        1u);
    struct stat after
    {
    };
    ASSERT_EQ(stat((dir_ + "config.xml").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    chmod((dir_ + "config.xml").c_str(), 0600);
}

TEST(DeviceSelectionFinalize, PairsMicrophoneAndSpeakerOfOneDevice)
{
    struct Row
    {
        const char* why;
        std::vector<Device> microphones;
        std::vector<Device> speakers;
        uint32_t microphone, speaker;
        bool ok;
        uint32_t expectMicrophone, expectSpeaker;
    };
    const Device boardMic = Microphone("Board", "pci");
    const Device headMic = Microphone("Chat 60", "usb", 0x01);
    const Device plainMic = Microphone("Cam mic", "cam");
    const Device boardSpk = Speaker("Board", "PCI");
    const Device headSpk = {"Chat 60", "usb", 0x03};
    const Device plainSpk = Speaker("HDMI", "hdmi");
    const std::vector<Row> rows = {
        {"same id (case aside) at once", {boardMic}, {boardSpk}, 0, 0, true, 0, 0},
        {"preferred microphone moves the speaker",
         {boardMic, headMic},
         {boardSpk, headSpk},
         1,
         0,
         true,
         1,
         1},
        {"preferred microphone, no such speaker, speaker not preferred",
         {headMic},
         {boardSpk},
         0,
         0,
         false,
         0,
         0},
        {"preferred both, speaker not movable: the microphone moves",
         {headMic, Microphone("Chat 60 other", "usb2", 1)},
         {{"Chat 60 other", "usb2", 0x03}},
         0,
         0,
         true,
         1,
         0},
        {"neither preferred: the speaker moves",
         {plainMic, boardMic},
         {plainSpk, boardSpk},
         1,
         0,
         true,
         1,
         1},
        {"neither preferred, no speaker: the microphone moves",
         {plainMic, boardMic},
         {boardSpk},
         0,
         0,
         true,
         1,
         0},
        {"neither preferred, no match", {plainMic}, {plainSpk}, 0, 0, false, 0, 0},
        {"only the speaker preferred: the microphone moves",
         {plainMic, headMic},
         {plainSpk, headSpk, Speaker("Cam mic", "cam")},
         0,
         1,
         true,
         1,
         1},
        {"only the speaker preferred, no microphone: false",
         {plainMic},
         {headSpk, Speaker("x", "cam")},
         0,
         0,
         false,
         0,
         0},
        {"index outside its list", {plainMic}, {plainSpk}, 1, 0, false, 1, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.why);
        Set microphones(row.microphones);
        Set speakers(row.speakers);
        uint32_t mic = row.microphone, spk = row.speaker;
        EXPECT_EQ(FinalizeAudioDeviceSelection(microphones.get(), speakers.get(), &mic, &spk,
                                               nullptr, nullptr),
                  row.ok);
        EXPECT_EQ(mic, row.expectMicrophone);
        EXPECT_EQ(spk, row.expectSpeaker);
    }
}

TEST_F(DeviceSelectionDBTest, UpdatesFromTwoThreadsWhileAThirdLooksUp)
{
    ASSERT_TRUE(DeviceSelectionDBInitialize(RuxAllocatorGetDefault()));
    std::thread video(
        [&]
        {
            for (int i = 0; i < 20; ++i)
                EXPECT_TRUE(Update(kVideo,
                                   {Camera("A"), Camera("B"), Camera("V" + std::to_string(i % 7))},
                                   static_cast<uint32_t>(i % 3), kNo, kNo));
        });
    std::thread audio(
        [&]
        {
            for (int i = 0; i < 20; ++i)
                EXPECT_TRUE(Update(kAudio,
                                   {Speaker("S", "s"), Microphone("M", "m"),
                                    Microphone("N" + std::to_string(i % 5), "n")},
                                   kNo, 0, 1 + static_cast<uint32_t>(i % 2)));
        });
    std::thread lookup(
        [&]
        {
            Set cams({Camera("A"), Camera("B")});
            Set sound({Speaker("S", "s"), Microphone("M", "m")});
            for (int i = 0; i < 200; ++i)
            {
                const uint32_t at = DeviceSelectionDBSelectVideoDevice(cams.get(), nullptr);
                EXPECT_TRUE(at < 2 || at == kNo);
                uint32_t mic = 0, spk = 0;
                DeviceSelectionDBSelectAudioDevices(sound.get(), &mic, &spk, nullptr, nullptr);
            }
        });
    video.join();
    audio.join();
    lookup.join();
    // What the history holds is what the store holds.
    const uint32_t videoEntries = DeviceSelectionDBGetNumEntries_(kVideo);
    const uint32_t audioEntries = DeviceSelectionDBGetNumEntries_(kAudio);
    EXPECT_GT(videoEntries, 0u);
    EXPECT_GT(audioEntries, 0u);
    RestartAll();
    EXPECT_EQ(DeviceSelectionDBGetNumEntries_(kVideo), videoEntries);
    EXPECT_EQ(DeviceSelectionDBGetNumEntries_(kAudio), audioEntries);
}
