// Configuration and call-statistics messages: the configuration's fields against the names and
// types of the client configuration's five sections, their initial values, the device lists as
// guarded copies, the video preference number read one-hot and written by precedence, and the
// statistics request's operation and participant records.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "NDMessageTestSupport.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"

namespace
{
class NDConfigurationMessagesTest : public NDMessageTest
{
};

using Config = NDRequestResponseGetOrUpdateConfiguration;

// The expected table is written out by hand instead of being derived from ND_GOUC_FIELDS, so a
// field that is renamed, retyped, moved, added or dropped there fails the comparison; an intended
// change has to be made in both places.
TEST_F(NDConfigurationMessagesTest, FieldTableNamesTypesAndInitialValues)
{
    // The sections' fields as the settings controller names them, in order, with their types.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"StatusCurrentUserInfo", "QString"},
        {"StatusCurrentConferenceTitle", "QString"},
        {"StatusCurrentConferenceNabroRouter", "QString"},
        {"StatusCurrentConferenceHDResolution", "float"},
        {"StatusCurrentConferenceType", "int"},
        {"StatusCurrentUsingWebProxy", "bool"},
        {"StatusCurrentUsingNabroProxy", "bool"},
        {"StatusCurrentSecureConnectionState", "int"},
        {"NetworkHomeServerAndPort", "QString"},
        {"NetworkMediaPortRangeFrom", "int"},
        {"NetworkMediaPortRangeTo", "int"},
        {"NetworkValidateServerCertificate", "bool"},
        {"NetworkAlwaysUseNabroProxy", "bool"},
        {"NetworkUseSettingsFromOS", "bool"},
        {"NetworkAutomaticallyDetectSettings", "bool"},
        {"NetworkUseAutomaticConfigurationScript", "bool"},
        {"NetworkAutomaticConfigurationScript", "QString"},
        {"NetworkUseProxyServer", "bool"},
        {"NetworkProxyserverAddress", "QString"},
        {"NetworkProxyServerPort", "int"},
        {"NetworkWebProxyUsername", "QString"},
        {"NetworkWebProxyPassword", "QString"},
        {"NetworkHomeServerPassword", "QString"},
        {"DevicesSelectedMicrophone", "int"},
        {"DevicesSelectedSpeaker", "int"},
        {"DevicesSelectedCamera", "int"},
        {"DevicesEchoCancellation", "bool"},
        {"OSEchoCancellation", "bool"},
        {"DevicesAutoAdjustMicrophoneLevel", "bool"},
        {"DeviceSelectionMode", "int"},
        {"VideoBestQuality", "bool"},
        {"VideoBestFrameRate", "bool"},
        {"VideoBestResolution", "bool"},
        {"VideoLimitedBandwidth", "bool"},
        {"Video360p30", "bool"},
        {"Video450p30", "bool"},
        {"Video720p15", "bool"},
        {"Video720p30", "bool"},
        {"Video1080p30", "bool"},
        {"OptionsRingingDeviceName", "QString"},
        {"OptionsAutoAnswerEnabled", "bool"},
        {"OptionsPlayToneForParticipants", "bool"},
        {"OptionsStartConferenceFullScreen", "bool"},
        {"OptionsAlwaysDisplayToolbar", "bool"},
        {"OptionsShowParticipantName", "bool"},
    };
    Config config;
    std::vector<std::pair<std::string, std::string>> actual;
    int notInitial = 0;
    // A new object reads empty text, 0 and false everywhere; the type is the getter's.
#define ND_CHECK_FIELD(name, type, initial)                            \
    actual.emplace_back(#name, #type);                                 \
    static_assert(std::is_same_v<decltype(config.Get##name()), type>); \
    if (!(config.Get##name() == type{}))                               \
        ++notInitial;
    // ND_GOUC_FIELDS applies the macro to each field in turn. For NetworkProxyServerPort it
    // appends the pair "NetworkProxyServerPort", "int", stops the build unless the getter returns
    // exactly int, and compares the value with int{}, which is 0.
    ND_GOUC_FIELDS(ND_CHECK_FIELD)
#undef ND_CHECK_FIELD
    EXPECT_EQ(expected, actual);
    EXPECT_EQ(0, notInitial);

    EXPECT_EQ(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, config.GetRequestType());
    EXPECT_EQ(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS, config.GetGoucRequestType());
    EXPECT_EQ(nullptr, config.GetRequester());
    EXPECT_FALSE(config.IsDequeued());
    EXPECT_EQ(0, config.GetCredentialKind());
    EXPECT_TRUE(config.GetDevicesMicrophones().isEmpty());
    EXPECT_TRUE(config.GetDevicesSpeakers().isEmpty());
    EXPECT_TRUE(config.GetDevicesCameras().isEmpty());
    EXPECT_TRUE(config.GetRingDevices().isEmpty());

    // Each setter writes its own field only.
    config.SetNetworkProxyServerPort(3128);
    config.SetNetworkProxyserverAddress("proxy.example");
    config.SetStatusCurrentConferenceHDResolution(2.5f);
    EXPECT_EQ(3128, config.GetNetworkProxyServerPort());
    EXPECT_EQ("proxy.example", config.GetNetworkProxyserverAddress());
    EXPECT_FLOAT_EQ(2.5f, config.GetStatusCurrentConferenceHDResolution());
    EXPECT_EQ(0, config.GetNetworkMediaPortRangeFrom());

    // The debug print names every field and never a secret.
    config.SetNetworkWebProxyPassword("proxy-secret");
    config.SetNetworkHomeServerPassword("home-secret");
    const QString print = config.DebugString();
    // The table includes the two password fields, so their names have to be printed although their
    // values must not be.
    for (const auto& field : expected)
        EXPECT_TRUE(print.contains(QString::fromStdString(field.first + "=("))) << field.first;
    // Both passwords set above contain this word and no field name does, so one search covers
    // them.
    EXPECT_FALSE(print.contains("secret"));
    EXPECT_TRUE(print.contains("NetworkProxyServerPort=(3128)"));
}

TEST_F(NDConfigurationMessagesTest, DeviceListsAreGuardedCopies)
{
    Config config;
    QList<NDDeviceListEntry> microphones{{"Mic A", "a"}, {"Mic B", "b"}};
    microphones[1].SetRecommended(true);
    config.SetDevicesMicrophones(microphones);
    QList<NDDeviceListEntry> read = config.GetDevicesMicrophones();
    ASSERT_EQ(2, read.size());
    EXPECT_TRUE(read[1].IsRecommended());
    read[0].SetName("changed");
    read.append(NDDeviceListEntry("Mic C", "c"));
    // The rename and the appended third entry stayed in the caller's copy; the object still
    // returns the two entries it was given.
    EXPECT_EQ(microphones, config.GetDevicesMicrophones());
    EXPECT_TRUE(config.GetDevicesCameras().isEmpty());
    const NDDeviceListEntry fresh;
    EXPECT_TRUE(fresh.GetName().isEmpty() && fresh.GetId().isEmpty());
    EXPECT_FALSE(fresh.IsRecommended() || fresh.IsSecondFlag());

    // One thread replaces the lists while another reads them: every read is a whole list.
    const QList<NDDeviceListEntry> one{{"One", "1"}};
    // The two values differ in length and in their entries, so a list caught halfway between them
    // would equal neither.
    const QList<NDDeviceListEntry> three{{"X", "x"}, {"Y", "y"}, {"Z", "z"}};
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                // The lists change in opposite step: an even i stores three as speakers and one as
                // ring devices, an odd i the reverse.
                config.SetDevicesSpeakers(i % 2 ? one : three);
                config.SetRingDevices(i % 2 ? three : one);
            }
            done = true;
        });
    bool whole = true;
    int reads = 0;
    // Reads go on until the writer is done and number at least 100, so the loop still runs when
    // the writer finishes before the first read.
    while (!done || reads < 100)
    {
        const auto speakers = config.GetDevicesSpeakers();
        const auto ring = config.GetRingDevices();
        // Empty is accepted because the first read may come before the first write. The two lists
        // are fetched by separate calls, so nothing is asked about how they match each other.
        whole = whole && (speakers.isEmpty() || speakers == one || speakers == three);
        whole = whole && (ring.isEmpty() || ring == one || ring == three);
        ++reads;
    }
    // The thread has to be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program; the join also puts the last write before the final check.
    writer.join();
    EXPECT_TRUE(whole);
    // The last step is i = 1999, which is odd, so the speakers end as one.
    EXPECT_EQ(one, config.GetDevicesSpeakers());
}

TEST_F(NDConfigurationMessagesTest, VideoPreferenceOneHotAndPrecedence)
{
    // Read: the flag whose value the number is, alone.
    const std::vector<std::pair<int, std::string>> values = {{0, "VideoBestQuality"},
                                                             {1, "VideoBestFrameRate"},
                                                             {2, "VideoBestResolution"},
                                                             {3, "VideoLimitedBandwidth"},
                                                             {4, "Video360p30"},
                                                             {10, "Video450p30"},
                                                             {11, "Video720p15"},
                                                             {12, "Video720p30"},
                                                             {20, "Video1080p30"},
                                                             {7, ""},
                                                             {-1, ""},
                                                             {99, ""}};
    for (const auto& [preference, flag] : values)
    {
        Config config;
        config.SetVideo1080p30(true);  // a stale flag from an earlier read is cleared
        // For 20 the 1080p30 flag has to be set afterwards; for 7, -1 and 99, which belong to no
        // flag, it has to end up cleared with the rest.
        config.SetVideoFlagsFromPreference(preference);
        std::vector<std::string> set;
        if (config.GetVideoBestQuality())
            set.push_back("VideoBestQuality");
        if (config.GetVideoBestFrameRate())
            set.push_back("VideoBestFrameRate");
        if (config.GetVideoBestResolution())
            set.push_back("VideoBestResolution");
        if (config.GetVideoLimitedBandwidth())
            set.push_back("VideoLimitedBandwidth");
        if (config.GetVideo360p30())
            set.push_back("Video360p30");
        if (config.GetVideo450p30())
            set.push_back("Video450p30");
        if (config.GetVideo720p15())
            set.push_back("Video720p15");
        if (config.GetVideo720p30())
            set.push_back("Video720p30");
        if (config.GetVideo1080p30())
            set.push_back("Video1080p30");
        // An empty name in the table stands for no flag at all, so the expected list is then
        // empty, not a list holding one empty string.
        EXPECT_EQ(flag.empty() ? std::vector<std::string>{} : std::vector<std::string>{flag}, set)
            << preference;
        // One flag read back writes the number it came from.
        if (!flag.empty())
        {
            // -5 belongs to no flag, so getting the argument back instead of the flag's number
            // would fail here.
            EXPECT_EQ(preference, config.VideoPreferenceFromFlags(-5));
        }
    }

    // Write: the first set flag in precedence order.
    Config both;
    both.SetVideo450p30(true);
    both.SetVideoBestQuality(true);
    // 450p30 goes before best quality: the answer is 10, not 0, and the argument 3 is not used.
    EXPECT_EQ(10, both.VideoPreferenceFromFlags(3));
    Config qualityOver360;
    qualityOver360.SetVideo360p30(true);
    qualityOver360.SetVideoBestQuality(true);
    // 360p30 ranks below best quality, unlike 450p30, so the answer is 0 and not 4; the precedence
    // cannot be read off the numbers.
    EXPECT_EQ(0, qualityOver360.VideoPreferenceFromFlags(3));
    Config only360;
    only360.SetVideo360p30(true);
    EXPECT_EQ(4, only360.VideoPreferenceFromFlags(3));
    Config none;
    // With no flag set the argument comes back, which lets a caller keep the number it already
    // has.
    EXPECT_EQ(11, none.VideoPreferenceFromFlags(11));
    Config frameRateOverLimited;
    frameRateOverLimited.SetVideoLimitedBandwidth(true);
    frameRateOverLimited.SetVideoBestFrameRate(true);
    frameRateOverLimited.SetVideo1080p30(true);
    // With three flags set, 1080p30 goes before both others: 20, not 1 or 3.
    EXPECT_EQ(20, frameRateOverLimited.VideoPreferenceFromFlags(0));
}

TEST_F(NDConfigurationMessagesTest, StatisticsOperationAndParticipants)
{
    NDRequestResponseGetCallStatistics all;
    EXPECT_EQ(ND_REQUEST_TYPE_GET_CALL_STATISTICS, all.GetRequestType());
    EXPECT_EQ(0, all.GetOperation());
    EXPECT_EQ(3, NDRequestResponseGetCallStatistics(3).GetOperation());
    int fields = 0;
    int nonZero = 0;
#define ND_CHECK_STAT(name)   \
    ++fields;                 \
    if (all.Get##name() != 0) \
        ++nonZero;            \
    all.Set##name(fields);
    // For each field the macro raises the count, checks that the field still reads 0, and then
    // stores the count in it, so each field holds its position in the list. As the check comes
    // after the earlier setters have run, a setter that wrote into a later field would also be
    // counted as non-zero.
    ND_CALL_STATISTICS_FIELDS(ND_CHECK_STAT)
#undef ND_CHECK_STAT
    EXPECT_EQ(37, fields);
    EXPECT_EQ(0, nonZero);
    // First, eleventh, twelfth and last position: inserting or moving a field ahead of one of
    // these shifts its number and fails the test.
    EXPECT_EQ(1, all.GetBandwidthSendVideoActual());
    EXPECT_EQ(11, all.GetVideoSendMax());
    EXPECT_EQ(12, all.GetVideoRecvMax());
    EXPECT_EQ(37, all.GetAudioEchoCoupling());
    EXPECT_TRUE(all.GetServerAddress().isEmpty());

    EXPECT_EQ(0, all.GetParticipantCount());
    // An index without a record gives a null pointer, also while the list is empty.
    EXPECT_TRUE(all.GetParticipantStatistics(0).isNull());
    all.AddParticipantStatistics(new NDParticipantStatistics(0, "sip:ann@p.example", "Ann",
                                                             {640, 360, 30, 2, 1, 0, 7, 8, 9}));
    all.AddParticipantStatistics(nullptr);
    all.AddParticipantStatistics(new NDParticipantStatistics(1, "b", "Bob", {}));
    // The null added between Ann and Bob is dropped, so the count is 2 and Bob takes index 1.
    ASSERT_EQ(2, all.GetParticipantCount());
    EXPECT_EQ("Ann", all.GetParticipantStatistics(0)->GetName());
    EXPECT_EQ(360, all.GetParticipantStatistics(0)->GetValue(1));
    // Ann has nine values, indexes 0 to 8; index 9 is one past them and reads 0.
    EXPECT_EQ(0, all.GetParticipantStatistics(0)->GetValue(9));
    EXPECT_EQ(1u, all.GetParticipantStatistics(1)->GetIndex());
    EXPECT_TRUE(all.GetParticipantStatistics(2).isNull());
    EXPECT_TRUE(all.GetParticipantStatistics(-1).isNull());
}
}  // namespace
