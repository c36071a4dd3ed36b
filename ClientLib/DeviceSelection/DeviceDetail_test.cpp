// Device records: text forms and their limits, the identity rules, set comparison and union, the
// preferred lists with their ranks and the echo-cancellation exceptions.

#include "DeviceDetail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DevicePreferred.h"
#include "DeviceSelectionTesting.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

using devsel::Device;
using devsel::Set;

namespace
{
// Typed independently of the code's tables.
const std::vector<std::string> kCameraModels = {
    "VF0610 Live!Cam Socialize HD", "Logitech HD Pro Webcam C920", "Logitech HD Pro Webcam C910",
    "Logitech B910 HD Webcam", "Logitech Webcam Pro 9000"};
// The position of an entry is the rank the tests expect, so the order matters as much as the text.
// Spellings that differ only in case stand as separate entries because names are matched
// case-sensitively.
const std::vector<std::string> kAudioModels = {"Microsoft LifeChat LX-3000",
                                               "Logitech ClearChat Comfort USB",
                                               "Logitech USB Headset",
                                               "Chat 60",
                                               "Logitech H820e",
                                               "Phnx MT202PCS",
                                               "Phnx MT202pcs",
                                               "Yamaha PJP-20UR",
                                               "YAMAHA PJP-20UR",
                                               "Yamaha PJP-25UR",
                                               "YAMAHA PJP-25UR",
                                               "YAMAHA PJP-10UR",
                                               "Yamaha PJP-10UR"};
const std::vector<std::string> kExceptions = {"Logitech ClearChat Comfort USB",
                                              "Logitech USB Headset"};

// Owns one constructed DeviceDetail and destructs it at the end of the scope, so a test that
// leaves early through a failed ASSERT still releases both strings.
struct Detail
{
    DeviceDetail d;
    Detail() { DeviceDetailConstructDefault(&d, RuxAllocatorGetDefault()); }
    explicit Detail(const Device& device) : d(devsel::MakeDetail(device, RuxAllocatorGetDefault()))
    {
    }
    ~Detail() { DeviceDetailDestruct(&d); }
    std::string Name() const { return RuxStringCStr(&d.name); }
    std::string Id() const { return RuxStringCStr(&d.id); }
};
}  // namespace

// Writes each device to text and reads it back. The type letter survives the trip, while the
// preferred bit is worked out afresh from the name. The last row shows this: 0x02 goes in without
// the bit and comes back as 0x03, since the headset is an audio model.
TEST(DeviceDetailText, RoundTripsEveryTypeLetter)
{
    struct Row
    {
        const char* name;
        uint32_t properties;
        const char* letter;
        uint32_t typeCode;
        uint32_t parsedProperties;
    };
    // The type field is (properties >> 1) & 3. For 0x1D that is 14 & 3 = 2, a microphone, so
    // reading gives 0x04 plus the preferred bit, 0x05, and the bits 0x08 and 0x10 are gone.
    // Cameras have field 0 but report type code 3.
    const Row rows[] = {
        {"Integrated Camera", 0x00, "V", 3, 0x00},
        {"Logitech HD Pro Webcam C920 #2", 0x01, "V", 3, 0x01},
        {"Built-in Audio Analog Stereo", 0x02, "S", 1, 0x02},
        {"Built-in Audio Analog Stereo", 0x04, "M", 2, 0x04},
        {"Logitech USB Headset", 0x1D, "M", 2, 0x05},  // the text keeps only type and preferred
        {"Logitech USB Headset", 0x02, "S", 1, 0x03},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.name) + " " + row.letter);
        Detail in({row.name, "alsa_input.usb-42", row.properties});
        RuxString text;
        RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
        ASSERT_TRUE(DeviceSelectionGetTextFromDeviceDetail(&in.d, &text));
        EXPECT_EQ(std::string(RuxStringCStr(&text)),
                  std::string(row.name) + ":DevId=alsa_input.usb-42:DevType=" + row.letter);
        Detail out;
        // 99 is no type code, so the later comparison also proves that the call wrote the value.
        uint32_t code = 99;
        EXPECT_TRUE(DeviceSelectionGetDeviceDetailFromText(RuxStringCStr(&text), &out.d, &code));
        EXPECT_EQ(out.Name(), row.name);
        EXPECT_EQ(out.Id(), "alsa_input.usb-42");
        EXPECT_EQ(code, row.typeCode);
        EXPECT_EQ(out.d.properties, row.parsedProperties);
        RuxStringDestruct(&text);
    }
}

// Pairs the longest accepted name and id with ones a character longer, then drops one part of the
// text at a time. A bad type value makes the call fail without a warning, unlike a missing
// separator, an empty id or an excessive length.
TEST(DeviceDetailText, LimitsAndMissingParts)
{
    const std::string name127(127, 'n');
    const std::string id256(256, 'i');
    struct Row
    {
        std::string text;
        bool ok;
        const char* warning;  // null: none expected
    };
    // 127 name characters and 256 id characters pass; 128 and 257 are refused, and the warning
    // carries the length found. The colon belongs to each separator, so "cam DevId=" holds no name
    // and "x DevType=" no type. The type must be exactly one upper-case letter: "v", "VM" and an
    // empty value all fail.
    const std::vector<Row> rows = {
        {name127 + ":DevId=x:DevType=S", true, nullptr},
        {name127 + "n:DevId=x:DevType=S", false, "Device name length is too large = 128"},
        {"cam:DevId=" + id256 + ":DevType=V", true, nullptr},
        {"cam:DevId=" + id256 + "i:DevType=V", false, "Device ID length is too large = 257"},
        {"cam DevId=x:DevType=V", false, "Device name is not in the device details text"},
        {"cam:DevId=x DevType=V", false, "Device type is not in the device details text"},
        {"cam:DevId=:DevType=V", false, "Device ID is not in the device details text"},
        {"cam:DevId=x:DevType=v", false, nullptr},
        {"cam:DevId=x:DevType=VM", false, nullptr},
        {"cam:DevId=x:DevType=", false, nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text.substr(0, 60));
        // A new capture for each row keeps the warnings of earlier rows out of the counts.
        LogCapture log("warning@App");
        Detail out;
        uint32_t code = 99;
        EXPECT_EQ(DeviceSelectionGetDeviceDetailFromText(row.text.c_str(), &out.d, &code), row.ok);
        if (row.warning != nullptr)
        {
            EXPECT_EQ(log.Count(RUX_LOG_WARNING, row.warning), 1u);
        }
        else
        {
            EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 0u);
        }
        if (row.ok)
        {
            EXPECT_NE(code, 0u);
        }
    }
    // An unknown letter gives no type: no type bit and code 0.
    Detail out;
    // The call returns false here, yet the detail is still filled in, so a caller must go by the
    // return value and not by the contents of the detail.
    uint32_t code = 99;
    EXPECT_FALSE(
        DeviceSelectionGetDeviceDetailFromText("Chat 60:DevId=x:DevType=Q", &out.d, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(out.d.properties, 0x01u);  // preferred by the audio list when no type was read

    // Writing the text reports bad input as an error, where reading it gives warnings, hence the
    // other capture level. An empty name and an empty id each log the same message once, which
    // makes two.
    LogCapture log("error@App");
    Detail noName({"", "id", 2});
    Detail noId({"name", "", 2});
    RuxString text;
    RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
    EXPECT_FALSE(DeviceSelectionGetTextFromDeviceDetail(&noName.d, &text));
    EXPECT_FALSE(DeviceSelectionGetTextFromDeviceDetail(&noId.d, &text));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Device name or ID is invalid"), 2u);
    RuxStringDestruct(&text);
}

// The type letter picks the model list and the name is then searched in that list alone, so one
// name can be preferred under one type and not under another.
TEST(DeviceDetailText, PreferredBitFollowsTheNameAndType)
{
    struct Row
    {
        const char* text;
        uint32_t properties;
    };
    // The C920 is a camera model: as V it gets 0x01, as M just the microphone bit 0x04. The
    // headset is an audio model: as M it gets 0x04 | 0x01 = 0x05 even with "My " in front, but as
    // V it stays 0x00.
    const Row rows[] = {
        {"Logitech HD Pro Webcam C920:DevId=v0:DevType=V", 0x01},
        {"Logitech HD Pro Webcam C920:DevId=v0:DevType=M", 0x04},  // not an audio model
        {"My Logitech USB Headset:DevId=a:DevType=M", 0x05},
        {"logitech usb headset:DevId=a:DevType=S", 0x02},  // case-sensitive match
        {"Logitech USB Headset:DevId=a:DevType=V", 0x00},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        Detail out;
        EXPECT_TRUE(DeviceSelectionGetDeviceDetailFromText(row.text, &out.d, nullptr));
        EXPECT_EQ(out.d.properties, row.properties);
    }
}

// Covers the two ways of telling devices apart: by id for generic names, by name for the others.
// Ids of non-generic devices play no part, so "Headset A" and "Headset B" differ although both
// have the id x.
TEST(DeviceDetailIdentity, Table)
{
    struct Row
    {
        const char* why;
        Device a;
        Device b;
        bool same;
    };
    // One generic name is enough to switch to comparing ids: "USB Audio Device" and "Headset"
    // count as the same device because both ids are x. Type fields must agree first, so 2 against
    // 4 is never a match, while 0 and 1 both have field 0 and can match.
    const Row rows[] = {
        {"generic, different ids",
         {"USB Audio Device", "hw:1", 4},
         {"USB Audio Device", "hw:2", 4},
         false},
        {"generic, same id",
         {"USB Audio Device", "hw:1", 4},
         {"USB Audio Device", "hw:1", 4},
         true},
        {"generic ids compare by case",
         {"USB Video Device", "ab", 0},
         {"USB Video Device", "AB", 0},
         false},
        {"one generic name", {"USB Audio Device", "x", 4}, {"Headset", "x", 4}, true},
        {"preferred model, different ids",
         {"Logitech USB Headset", "usb-1", 5},
         {"Logitech USB Headset", "usb-2", 5},
         true},
        {"names differ in case",
         {"Logitech USB Headset", "a", 5},
         {"LOGITECH usb headset", "b", 4},
         true},
        {"different names, same id", {"Headset A", "x", 4}, {"Headset B", "x", 4}, false},
        {"different type fields", {"Headset", "x", 2}, {"Headset", "x", 4}, false},
        {"camera and speaker", {"Cam", "x", 0}, {"Cam", "x", 2}, false},
        {"preferred bit not part of identity", {"Cam", "x", 0}, {"Cam", "y", 1}, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.why);
        Detail a(row.a);
        Detail b(row.b);
        EXPECT_EQ(IsSameDeviceDetail(&a.d, &b.d), row.same);
        // The rule must not depend on the argument order, since callers compare devices in either
        // direction.
        EXPECT_EQ(IsSameDeviceDetail(&b.d, &a.d), row.same);
    }
    EXPECT_TRUE(
        DeviceSelectionDBIsSameDeviceName(1, "Logitech USB Headset", "logitech USB HEADSET"));
    // Same names with another type code: the type has no influence on the name comparison.
    EXPECT_TRUE(
        DeviceSelectionDBIsSameDeviceName(3, "Logitech USB Headset", "logitech USB HEADSET"));
    // Identity ignores case but the preferred lists do not, so a name that counts as the same
    // device can still have no rank.
    EXPECT_FALSE(GetPreferredDeviceRank(2, "logitech USB HEADSET", nullptr));
    uint32_t generic = 9;
    EXPECT_TRUE(IsGenericDeviceName("My USB Video Device #2", &generic));
    EXPECT_EQ(generic, 1u);
    EXPECT_FALSE(IsGenericDeviceName("usb audio device", nullptr));

    // IsSameDeviceId ignores case, in contrast to the ids of generic devices in the table above,
    // where "ab" and "AB" differ.
    Detail mic({"Headset", "Alsa_Card.1", 4});
    EXPECT_TRUE(IsSameDeviceId(&mic.d, "alsa_card.1"));
    EXPECT_FALSE(IsSameDeviceId(&mic.d, "alsa_card.2"));

    // Entries 0 and 3 are the same device by name, and entries 1 and 2 share a generic name that
    // only their ids tell apart. Looking up id 3 must therefore pass over entry 1 and answer 2.
    Set list({{"Cam A", "1", 0},
              {"USB Video Device", "2", 0},
              {"USB Video Device", "3", 0},
              {"cam a", "4", 0}});
    Detail third({"USB Video Device", "3", 0});
    Detail camA({"CAM A", "9", 0});
    Detail absent({"USB Video Device", "5", 0});
    EXPECT_EQ(DeviceSelectionIsDeviceInList(list.get(), &third.d), 2u);
    EXPECT_EQ(DeviceSelectionIsDeviceInList(list.get(), &camA.d), 0u);  // the first match
    EXPECT_EQ(DeviceSelectionIsDeviceInList(list.get(), &absent.d), 30u);
    LogCapture log("error@App");
    // A missing list gives the same 30 as a device that is not found, so only the logged error
    // tells the two cases apart.
    EXPECT_EQ(DeviceSelectionIsDeviceInList(nullptr, &absent.d), 30u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Invalid function paramters"), 1u);
}

// Both set operations use the identity rules, not member equality: order and letter case do not
// count, the type field does.
TEST(DeviceDetailSets, CompareAndUnion)
{
    Set abc({{"A", "a", 0}, {"B", "b", 0}, {"C", "c", 0}});
    // Reversed, and with a lower-case "c", yet still equal to abc. The results below are read from
    // the first argument: ab against the stored abc is a subset, 2, and abcd is a superset, 3.
    Set cba({{"c", "c", 0}, {"B", "b", 0}, {"A", "a", 0}});
    Set ab({{"A", "a", 0}, {"B", "b", 0}});
    Set abcd({{"A", "a", 0}, {"B", "b", 0}, {"C", "c", 0}, {"D", "d", 0}});
    Set ad({{"A", "a", 0}, {"D", "d", 0}});
    Set abcSpeakers({{"A", "a", 2}, {"B", "b", 2}, {"C", "c", 2}});
    EXPECT_EQ(CompareDeviceSets(abc.get(), cba.get()), 1u);
    EXPECT_EQ(CompareDeviceSets(abc.get(), ab.get()), 2u);
    EXPECT_EQ(CompareDeviceSets(abc.get(), abcd.get()), 3u);
    EXPECT_EQ(CompareDeviceSets(abc.get(), ad.get()), 4u);
    EXPECT_EQ(CompareDeviceSets(ad.get(), abc.get()), 4u);
    // The names and ids are the same, but field 1 against field 0 leaves no device in common,
    // which gives 4.
    EXPECT_EQ(CompareDeviceSets(abc.get(), abcSpeakers.get()), 4u);
    EXPECT_EQ(CompareDeviceSets(nullptr, abc.get()), 0u);

    Set out({});
    // abc is longer and becomes the base although it is the second argument; D is then appended.
    // The same out serves all three calls, so each call must replace what the one before left
    // there.
    EXPECT_TRUE(CreateVectorUnionSet(ad.get(), abc.get(), out.get()));
    EXPECT_EQ(devsel::Names(out.get()), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_TRUE(CreateVectorUnionSet(ad.get(), ab.get(), out.get()));  // equal lengths: a first
    EXPECT_EQ(devsel::Names(out.get()), (std::vector<std::string>{"A", "D", "B"}));
    // False means that nothing was appended, not that the call failed: out still becomes a copy of
    // abc, with its upper-case "C".
    EXPECT_FALSE(CreateVectorUnionSet(abc.get(), cba.get(), out.get()));
    EXPECT_EQ(devsel::Names(out.get()), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(DevicePreferred, RanksOfBothListsAndExceptions)
{
    for (size_t rank = 0; rank < kCameraModels.size(); ++rank)
    {
        uint32_t got = 99;
        // Text around the model shows that a substring is enough for a match.
        EXPECT_TRUE(
            GetPreferredDeviceRank(3, ("Cam " + kCameraModels[rank] + " (usb)").c_str(), &got));
        EXPECT_EQ(got, rank) << kCameraModels[rank];
        EXPECT_FALSE(GetPreferredDeviceRank(1, kCameraModels[rank].c_str(), nullptr));
    }
    // Every type code but 3 uses the audio list, including 0 and the unknown 7.
    for (uint32_t type : {0u, 1u, 2u, 7u})
    {
        for (size_t rank = 0; rank < kAudioModels.size(); ++rank)
        {
            uint32_t got = 99;
            EXPECT_TRUE(GetPreferredDeviceRank(type, kAudioModels[rank].c_str(), &got));
            // An exact rank for each entry also shows that no earlier model is contained in a
            // later one, which would hide the later entry behind the better rank.
            EXPECT_EQ(got, rank) << kAudioModels[rank];
        }
        EXPECT_FALSE(GetPreferredDeviceRank(type, kCameraModels[1].c_str(), nullptr));
    }
    // Catches an entry added to the code's tables but not here, which the loops above would miss.
    EXPECT_EQ(kDevicePreferredCameraCount, kCameraModels.size());
    EXPECT_EQ(kDevicePreferredAudioCount, kAudioModels.size());
    uint32_t got = 99;
    // A name holding two models answers the better rank.
    EXPECT_TRUE(GetPreferredDeviceRank(2, "Chat 60 / Microsoft LifeChat LX-3000", &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(GetPreferredDeviceRank(2, "", nullptr));
    EXPECT_FALSE(GetPreferredDeviceRank(2, nullptr, nullptr));
    EXPECT_FALSE(GetPreferredDeviceRank(2, "yamaha PJP-20UR", nullptr));

    for (size_t i = 0; i < kExceptions.size(); ++i)
    {
        uint32_t index = 99;
        EXPECT_TRUE(IsEchoCancellationExceptionDevice(("x " + kExceptions[i]).c_str(), &index));
        // The index counts within the exception list, giving 0 and 1, while the same two models
        // have ranks 1 and 2 in the audio list.
        EXPECT_EQ(index, i);
    }
    EXPECT_FALSE(IsEchoCancellationExceptionDevice("Microsoft LifeChat LX-3000", nullptr));
}

TEST(DevicePreferred, HighPreferredDevice)
{
    struct Row
    {
        const char* why;
        std::vector<Device> devices;
        uint32_t type;
        uint32_t expected;
    };
    // In the first row the headset at index 1 has rank 2 and beats "Chat 60" with rank 3 at index
    // 0. In the last row the webcam has the preferred bit but is no audio model, so the Yamaha
    // with rank 12 still wins.
    const std::vector<Row> rows = {
        {"best rank wins over order",
         {{"Chat 60", "1", 5}, {"Logitech USB Headset", "2", 5}, {"Plain", "3", 4}},
         2,
         1},
        {"equal rank: vector order",
         {{"Plain", "1", 4}, {"Chat 60 A", "2", 5}, {"Chat 60 B", "3", 5}},
         2,
         1},
        {"no preferred bit: 30", {{"Chat 60", "1", 4}, {"Plain", "2", 4}}, 2, 30},
        {"bit without a matching name: first with the bit",
         {{"Plain", "1", 4}, {"Other", "2", 5}, {"Third", "3", 5}},
         2,
         1},
        {"camera list for type 3",
         {{"Logitech Webcam Pro 9000", "1", 1}, {"Logitech HD Pro Webcam C920", "2", 1}},
         3,
         1},
        {"audio list for speakers",
         {{"Logitech Webcam Pro 9000", "1", 3}, {"Yamaha PJP-10UR", "2", 3}},
         1,
         1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.why);
        Set set(row.devices);
        EXPECT_EQ(DeviceSelectionGetHighPreferredDevice(set.get(), row.type), row.expected);
    }
    LogCapture log("warning@App");
    Set empty({});
    EXPECT_EQ(DeviceSelectionGetHighPreferredDevice(empty.get(), 2), 30u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "No devices in the list"), 1u);
}

// Fails one allocation after another to show that a copy broken off at any point leaves both
// records fit to be destructed, with no block leaked or wrongly freed.
TEST(DeviceDetailRecord, CopiesAndAllocationFailures)
{
    RuxTestAllocator allocator;
    {
        LogCapture log("error@App");
        // Both calls are refused, so this record is never constructed and must not be destructed.
        DeviceDetail none;
        EXPECT_FALSE(DeviceDetailConstructDefault(&none, nullptr));
        EXPECT_FALSE(DeviceDetailConstructDefault(nullptr, allocator.get()));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Invalid function parameters"), 2u);
    }
    const std::string longName(200, 'q');
    // Each round lets a later allocation fail. The loop ends with the first k at which the whole
    // chain of assignments succeeds.
    for (long k = 1;; ++k)
    {
        allocator.failOnce(k);
        DeviceDetail a = devsel::MakeDetail({"", "", 0}, allocator.get());
        DeviceDetail b;
        DeviceDetailConstructDefault(&b, allocator.get());
        const bool assigned = RuxStringAssignCStr(&a.name, longName.c_str()) != nullptr &&
                              RuxStringAssignCStr(&a.id, longName.c_str()) != nullptr &&
                              DeviceDetailAssign(&b, &a) != nullptr;
        // Destruction comes before the checks and does not depend on success, because liveBlocks
        // can be 0 only once both records have given up their strings.
        DeviceDetailDestruct(&a);
        DeviceDetailDestruct(&b);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        if (assigned)
            break;
        // Stops the test if the assignments keep failing, which would otherwise loop without end.
        ASSERT_LT(k, 20);
    }
}
