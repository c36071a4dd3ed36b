// The bridge's configuration roads over the scripted client library: the five section reads, the
// save, the one-field update, the device-change notice and the echo-cancellation question. The
// client's configuration record is built field by field by the record writer from the field
// tables (the fields the bridge does not touch as fillers of their widths), so a field out of
// place in the interface header, or a conversion that reads the wrong field, shows here.

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <thread>

#include "NDConfigurationFields.h"
#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseEchoCancellation.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NabroClientPortalRequestRecords.h"

namespace
{
constexpr int kRecordSize = 22816;

struct Device
{
    QByteArray name;
    QByteArray id;
    uint8_t ownEcho = 0;
};

// The stored settings as the client's record carries them.
struct Stored
{
    std::vector<Device> microphones;
    uint32_t microphoneCount = 0;  // 0: the list's size
    int32_t selectedMicrophone = -1;
    std::vector<Device> speakers;
    int32_t selectedSpeaker = -1;
    std::vector<QByteArray> cameras;
    uint32_t cameraCount = 0;  // 0: the list's size
    int32_t selectedCamera = -1;
    QByteArray userId = "alice";
    QByteArray password = "portal-secret";
    QByteArray serverAddress = "10.1.2.3";
    QByteArray serverPort = "5061";
    QByteArray proxyAddress = "proxy.example";
    QByteArray proxyPort = "3128";
    QByteArray proxyUser = "bob";
    QByteArray proxyPassword = "proxy-secret";
    QByteArray portal = "https://portal.example";
    QByteArray ringtone = "Ring sink";
    QByteArray account;
    QByteArray script = "http://wpad.example/proxy.pac";
    uint32_t mediaLow = 50000, mediaHigh = 50100;
    uint32_t proxySettings = 0;
    uint32_t video = 12;
    uint32_t autoAnswer = 0, entryTone = 0, echo = 1, fullScreen = 0, toolbar = 0, gain = 0,
             showNames = 0;
    uint32_t tailMarker = 0x5a5a5a5a;  // the last flag field: must come back as read
};

// The record in the order of the field tables: devices, the proxy list, the texts, the words.
QByteArray Record(const Stored& s)
{
    NDClientRecordWriter w;
    auto names = [&w](const std::vector<QByteArray>& list)
    {
        for (int i = 0; i < 30; ++i) w.Text(i < int(list.size()) ? list[i] : QByteArray(), 128);
    };
    std::vector<QByteArray> micNames, micIds, speakerNames, speakerIds;
    for (const Device& d : s.microphones) micNames.push_back(d.name), micIds.push_back(d.id);
    for (const Device& d : s.speakers) speakerNames.push_back(d.name), speakerIds.push_back(d.id);
    names(micNames);
    names(micIds);
    for (int i = 0; i < 30; ++i) w.U8(i < int(s.microphones.size()) ? s.microphones[i].ownEcho : 0);
    w.U32(s.microphoneCount ? s.microphoneCount : uint32_t(s.microphones.size()));
    w.I32(s.selectedMicrophone);
    names(speakerNames);
    names(speakerIds);
    w.U32(uint32_t(s.speakers.size())).I32(s.selectedSpeaker);
    names(s.cameras);
    w.U32(s.cameraCount ? s.cameraCount : uint32_t(s.cameras.size())).I32(s.selectedCamera);
    w.U32(0).U32(0);                              // camera-control flags
    for (int i = 0; i < 8; ++i) w.Text("", 137);  // media proxies
    w.U32(0).U32(0);                              // their count and selection
    w.Text(s.userId, 64).Text(s.password, 64);
    w.Text(s.serverAddress, 257).Text(s.serverPort, 6);
    w.Text(s.proxyAddress, 257)
        .Text(s.proxyPort, 6)
        .Text(s.proxyUser, 64)
        .Text(s.proxyPassword, 64);
    w.Text("os-proxy", 257).Text("8080", 6);  // the system's proxy
    w.Text(s.portal, 64).Text(s.ringtone, 64).Text(s.account, 385).Text(s.script, 257);
    w.Text("http://os/pac", 257);  // the system's script
    w.U32(s.mediaLow).U32(s.mediaHigh).U32(s.proxySettings).U32(s.video);
    w.U32(0).U32(s.autoAnswer).U32(0).U32(0).U32(s.entryTone).U32(0);
    w.U32(s.echo).U32(s.fullScreen).U32(s.toolbar).U32(s.gain).U32(0).U32(0).U32(s.showNames);
    for (int i = 0; i < 10; ++i) w.U32(i + 1);  // flags the bridge does not touch
    w.U32(s.tailMarker);
    QByteArray bytes = w.Bytes();
    EXPECT_EQ(bytes.size(), 22552) << "the named fields' extent";
    bytes.append(QByteArray(kRecordSize - bytes.size(), '\0'));
    return bytes;
}

QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString List(const QList<NDDeviceListEntry>& list)
{
    QStringList out;
    for (const NDDeviceListEntry& e : list)
        out << QStringLiteral("%1|%2|%3%4")
                   .arg(e.GetName(), e.GetId(), Flag(e.IsRecommended()), Flag(e.IsSecondFlag()));
    return out.join(QLatin1Char(','));
}

// The fields of a configuration answer, section by section, read through the getters.
QString Describe(const NDRequestResponse* message)
{
    if (const auto* echo = dynamic_cast<const NDRequestResponseEchoCancellation*>(message))
        return QStringLiteral("aec=%1 os=%2")
            .arg(Flag(echo->GetAecEnabled()), Flag(echo->GetOsAecEnabled()));
    const auto* c = dynamic_cast<const NDRequestResponseGetOrUpdateConfiguration*>(message);
    if (c == nullptr)
        return QString();
    QStringList f;
    f << QStringLiteral("kind=%1").arg(c->GetGoucRequestType())
      << QStringLiteral("changed=%1").arg(c->GetDeviceCheckKind())
      << QStringLiteral("user=%1").arg(c->GetStatusCurrentUserInfo())
      << QStringLiteral("title=%1").arg(c->GetStatusCurrentConferenceTitle())
      << QStringLiteral("type=%1").arg(c->GetStatusCurrentConferenceType())
      << QStringLiteral("router=%1").arg(c->GetStatusCurrentConferenceNabroRouter())
      << QStringLiteral("hd=%1").arg(c->GetStatusCurrentConferenceHDResolution())
      << QStringLiteral("webproxy=%1").arg(Flag(c->GetStatusCurrentUsingWebProxy()))
      << QStringLiteral("mediaproxy=%1").arg(Flag(c->GetStatusCurrentUsingNabroProxy()))
      << QStringLiteral("secure=%1").arg(c->GetStatusCurrentSecureConnectionState())
      << QStringLiteral("server=%1").arg(c->GetNetworkHomeServerAndPort())
      << QStringLiteral("media=%1-%2")
             .arg(c->GetNetworkMediaPortRangeFrom())
             .arg(c->GetNetworkMediaPortRangeTo())
      << QStringLiteral("validate=%1").arg(Flag(c->GetNetworkValidateServerCertificate()))
      << QStringLiteral("bits=%1%2%3%4%5")
             .arg(Flag(c->GetNetworkAlwaysUseNabroProxy()), Flag(c->GetNetworkUseSettingsFromOS()),
                  Flag(c->GetNetworkAutomaticallyDetectSettings()),
                  Flag(c->GetNetworkUseAutomaticConfigurationScript()),
                  Flag(c->GetNetworkUseProxyServer()))
      << QStringLiteral("proxy=%1@%2:%3")
             .arg(c->GetNetworkWebProxyUsername(), c->GetNetworkProxyserverAddress())
             .arg(c->GetNetworkProxyServerPort())
      << QStringLiteral("script=%1").arg(c->GetNetworkAutomaticConfigurationScript())
      << QStringLiteral("proxypw=%1").arg(c->GetNetworkWebProxyPassword())
      << QStringLiteral("homepw=%1").arg(c->GetNetworkHomeServerPassword())
      << QStringLiteral("mics=%1").arg(List(c->GetDevicesMicrophones()))
      << QStringLiteral("speakers=%1").arg(List(c->GetDevicesSpeakers()))
      << QStringLiteral("cameras=%1").arg(c->GetDevicesCameras().size())
      << QStringLiteral("selected=%1/%2/%3")
             .arg(c->GetDevicesSelectedMicrophone())
             .arg(c->GetDevicesSelectedSpeaker())
             .arg(c->GetDevicesSelectedCamera())
      << QStringLiteral("echo=%1 gain=%2")
             .arg(Flag(c->GetDevicesEchoCancellation()),
                  Flag(c->GetDevicesAutoAdjustMicrophoneLevel()))
      << QStringLiteral("video=%1%2%3%4%5%6%7%8%9")
             .arg(Flag(c->GetVideoBestQuality()), Flag(c->GetVideoBestFrameRate()),
                  Flag(c->GetVideoBestResolution()), Flag(c->GetVideoLimitedBandwidth()),
                  Flag(c->GetVideo360p30()), Flag(c->GetVideo450p30()), Flag(c->GetVideo720p15()),
                  Flag(c->GetVideo720p30()), Flag(c->GetVideo1080p30()))
      << QStringLiteral("options=%1%2%3%4%5")
             .arg(Flag(c->GetOptionsAutoAnswerEnabled()),
                  Flag(c->GetOptionsPlayToneForParticipants()),
                  Flag(c->GetOptionsShowParticipantName()),
                  Flag(c->GetOptionsStartConferenceFullScreen()),
                  Flag(c->GetOptionsAlwaysDisplayToolbar()))
      << QStringLiteral("ring=%1 [%2]")
             .arg(c->GetOptionsRingingDeviceName(), List(c->GetRingDevices()));
    return f.join(QLatin1Char(' '));
}

// One field of a description: the text after "name=" up to the next field.
QString Field(const QString& fields, const QString& name)
{
    const QString key = name + QLatin1Char('=');
    for (const QString& part : fields.split(QLatin1Char(' ')))
        if (part.startsWith(key))
            return part.mid(key.size());
    return QStringLiteral("<none>");
}
}  // namespace

class NDBridgeConfigurationFixture : public NDMachineFixture
{
protected:
    void SetUp() override
    {
        NDMachineFixture::SetUp();
        ScriptStored(stored);
        library.AnswerRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION,
                              [this](QByteArray& record) -> NabroUint
                              {
                                  if (record.size() != kRecordSize)
                                      return 2;
                                  std::lock_guard lock(savedMutex);
                                  saved.push_back(record);
                                  return saveResult.load();
                              });
        // Recommended: speaker 0 and microphone 1.
        library.AnswerRequest(NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED,
                              [](QByteArray& record) -> NabroUint
                              {
                                  if (record.size() != 12)
                                      return 2;
                                  const uint32_t kind = U32At(record, 0), index = U32At(record, 4);
                                  const uint32_t yes =
                                      (kind == 1 && index == 0) || (kind == 2 && index == 1);
                                  std::memcpy(record.data() + 8, &yes, 4);
                                  return 0;
                              });
        library.SetRecordSize(NABRO_CLIENT_REQUEST_SET_LABEL, 40);
        MakeBridge();
        harness->describe = Describe;
        library.ClearCalls();
    }

    void ScriptStored(const Stored& s)
    {
        const QByteArray bytes = Record(s);
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION,
                              [this, bytes](QByteArray& record) -> NabroUint
                              {
                                  if (readFails.load())
                                      return 1;
                                  if (record.size() != kRecordSize)
                                      return 2;
                                  record = bytes;
                                  return 0;
                              });
    }

    // Sends a request of the kind and waits for its answer; the answer's fields.
    NDControllerHarness::Received Ask(NDRequestResponseGetOrUpdateConfiguration* request)
    {
        const size_t before = AnswersOf(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION).size();
        harness->Send(request);
        EXPECT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, before + 1));
        const auto answers = AnswersOf(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION);
        return answers.size() > before ? answers[before] : NDControllerHarness::Received{};
    }

    NDControllerHarness::Received Read(int kind)
    {
        auto* request = new NDRequestResponseGetOrUpdateConfiguration();
        request->SetGoucRequestType(kind);
        return Ask(request);
    }

    // A save request with the fields of a network and device read of the stored settings.
    NDRequestResponseGetOrUpdateConfiguration* SaveOfStored()
    {
        auto* request = new NDRequestResponseGetOrUpdateConfiguration();
        request->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET);
        request->SetNetworkMediaPortRangeFrom(int(stored.mediaLow));
        request->SetNetworkMediaPortRangeTo(int(stored.mediaHigh));
        request->SetNetworkValidateServerCertificate(true);
        request->SetNetworkUseSettingsFromOS(true);
        request->SetNetworkWebProxyUsername(QString::fromUtf8(stored.proxyUser));
        request->SetNetworkProxyserverAddress(QString::fromUtf8(stored.proxyAddress));
        request->SetNetworkProxyServerPort(QString::fromUtf8(stored.proxyPort).toInt());
        request->SetNetworkAutomaticConfigurationScript(QString::fromUtf8(stored.script));
        request->SetNetworkWebProxyPassword(QLatin1String(NDUnchangedPasswordMarker));
        request->SetNetworkHomeServerPassword(QLatin1String(NDUnchangedPasswordMarker));
        request->SetDevicesSelectedMicrophone(stored.selectedMicrophone);
        request->SetDevicesSelectedSpeaker(stored.selectedSpeaker);
        request->SetDevicesSelectedCamera(stored.selectedCamera);
        request->SetDevicesEchoCancellation(stored.echo != 0);
        request->SetOptionsRingingDeviceName(QString::fromUtf8(stored.ringtone));
        return request;
    }

    QByteArray LastSaved()
    {
        std::lock_guard lock(savedMutex);
        return saved.empty() ? QByteArray() : saved.back();
    }
    size_t SavedCount()
    {
        std::lock_guard lock(savedMutex);
        return saved.size();
    }

    // The portal password changes sent (code 42): their new passwords.
    std::vector<QByteArray> PasswordChanges()
    {
        std::vector<QByteArray> found;
        for (const auto& call : Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP))
            if (U32At(call.record, 0) == 42)
                found.push_back(QByteArray(call.record.constData() + 8));
        return found;
    }

    int Requests(uint32_t number)
    {
        int count = 0;
        for (const auto& call : library.Calls())
            count += call.function == "SendRequest" && call.number == number;
        return count;
    }

    static int FirstDifference(const QByteArray& a, const QByteArray& b)
    {
        for (int i = 0; i < std::min(a.size(), b.size()); ++i)
            if (a[i] != b[i])
                return i;
        return a.size() == b.size() ? -1 : int(std::min(a.size(), b.size()));
    }

    Stored stored;
    std::atomic<bool> readFails{false};
    std::atomic<NabroUint> saveResult{0};
    std::mutex savedMutex;
    std::vector<QByteArray> saved;
};

using NDBridgeConfiguration = NDBridgeConfigurationFixture;

TEST_F(NDBridgeConfiguration, NetworkReadConvertsEveryFieldAndNeverHandsBackAPassword)
{
    const struct
    {
        uint32_t proxySettings;
        QByteArray account;
        QByteArray port;
        const char* bits;  // always media proxy, settings from the system, detect, script, server
        const char* validate;
        int portNumber;
    } cases[] = {
        {0, "", "3128", "01000", "1", 3128},
        // Bits 0, 5, 9, 10, 11 each alone; other bits do not show.
        {1u << 0, "", "3128", "11000", "1", 3128},
        {1u << 5, "", "3128", "00000", "1", 3128},
        {(1u << 9) | (1u << 5) | (1u << 3), "", "3128", "00100", "1", 3128},
        {1u << 10, "", "80", "01010", "1", 80},
        {1u << 11, "x/services/;y", "", "01001", "0", 0},
        {0xFFFFFFFFu, "p/services/;u", "abc", "10111", "0", 0},
    };
    for (const auto& c : cases)
    {
        Stored s = stored;
        s.proxySettings = c.proxySettings;
        s.account = c.account;
        s.proxyPort = c.port;
        ScriptStored(s);
        const auto answer = Read(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK);
        SCOPED_TRACE(c.proxySettings);
        EXPECT_EQ(answer.status, 1);
        EXPECT_EQ(Field(answer.fields, "bits"), QString::fromLatin1(c.bits));
        EXPECT_EQ(Field(answer.fields, "validate"), QString::fromLatin1(c.validate));
        EXPECT_EQ(Field(answer.fields, "proxy"),
                  QStringLiteral("bob@proxy.example:%1").arg(c.portNumber));
        EXPECT_EQ(Field(answer.fields, "server"), QStringLiteral("10.1.2.3:5061"));
        EXPECT_EQ(Field(answer.fields, "media"), QStringLiteral("50000-50100"));
        EXPECT_EQ(Field(answer.fields, "script"), QStringLiteral("http://wpad.example/proxy.pac"));
        EXPECT_EQ(Field(answer.fields, "proxypw"), QLatin1String(NDUnchangedPasswordMarker));
        EXPECT_EQ(Field(answer.fields, "homepw"), QLatin1String(NDUnchangedPasswordMarker));
        EXPECT_FALSE(answer.fields.contains(QStringLiteral("secret")));
    }
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "CONF REQ: NETWORK"));
    // A web-proxy password never set: the window is told there is none, not shown a mark.
    Stored s = stored;
    s.proxyPassword = "";
    ScriptStored(s);
    const auto none = Read(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(Field(none.fields, "proxypw"), QString());
    EXPECT_EQ(Field(none.fields, "homepw"), QLatin1String(NDUnchangedPasswordMarker));
}

TEST_F(NDBridgeConfiguration, DeviceReadListsNamesIdsRecommendationsAndOwnEchoCancellation)
{
    Stored s = stored;
    s.microphones = {{"MicA", "alsa_input.a", 0}, {"MicB", "alsa_input.b", 1}};
    s.selectedMicrophone = 1;
    s.speakers = {{"SpeakerA", "alsa_output.a"}};
    s.selectedSpeaker = 0;
    for (int i = 0; i < 30; ++i) s.cameras.push_back("Camera " + QByteArray::number(i));
    s.cameraCount = 31;  // more than the record holds: at most 30 are listed
    s.gain = 2;          // not 0: on for the device section
    ScriptStored(s);
    const auto answer = Read(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES);
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(Field(answer.fields, "mics"),
              QStringLiteral("MicA|alsa_input.a|00,MicB|alsa_input.b|11"));
    EXPECT_EQ(Field(answer.fields, "speakers"), QStringLiteral("SpeakerA|alsa_output.a|10"));
    EXPECT_EQ(Field(answer.fields, "cameras"), QStringLiteral("30"));
    EXPECT_EQ(Field(answer.fields, "selected"), QStringLiteral("1/0/-1"));
    EXPECT_TRUE(answer.fields.contains(QStringLiteral("echo=1 gain=1")));
    // One recommendation question per device, each with its kind and index.
    EXPECT_EQ(Requests(NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED), 2 + 1 + 30);

    // No devices: empty lists, indices -1.
    ScriptStored(stored);
    const auto empty = Read(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES);
    EXPECT_EQ(Field(empty.fields, "mics"), QString());
    EXPECT_EQ(Field(empty.fields, "selected"), QStringLiteral("-1/-1/-1"));
}

TEST_F(NDBridgeConfiguration, VideoReadSetsExactlyTheFieldOfThePreference)
{
    // Fields: best quality, frame rate, resolution, limited bandwidth, 360p30, 450p30, 720p15,
    // 720p30, 1080p30.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "100000000"},  {1, "010000000"},  {2, "001000000"},  {3, "000100000"},
        {4, "000010000"},  {10, "000001000"}, {11, "000000100"}, {12, "000000010"},
        {20, "000000001"}, {22, "000000000"}, {5, "000000000"},
    };
    for (const auto& [preference, expected] : cases)
    {
        Stored s = stored;
        s.video = preference;
        ScriptStored(s);
        EXPECT_EQ(Field(Read(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO).fields, "video"),
                  QString::fromLatin1(expected))
            << preference;
    }
}

TEST_F(NDBridgeConfiguration, OptionsReadTakesFlagsOfOneAndTheRingDevices)
{
    Stored s = stored;
    s.autoAnswer = 1;
    s.entryTone = 2;  // a flag of the options section is on only as 1
    s.showNames = 1;
    s.fullScreen = 0;
    s.toolbar = 1;
    s.speakers = {{"SpeakerA", "alsa_output.a"}, {"SpeakerB", "alsa_output.b"}};
    ScriptStored(s);
    const auto answer = Read(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS);
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(Field(answer.fields, "options"), QStringLiteral("10101"));
    EXPECT_TRUE(answer.fields.contains(
        QStringLiteral("ring=Ring sink [SpeakerA|alsa_output.a|10,SpeakerB|alsa_output.b|00]")));
}

TEST_F(NDBridgeConfiguration, StatusReadTakesEachFieldFromItsOwnRequest)
{
    struct Case
    {
        QByteArray user;
        uint32_t sessionKind;
        bool routerAnswers;
        uint32_t secure;
        QByteArray account;
        const char* expect;  // user, type, title, router, secure
    } cases[] = {
        {"alice", 0, true, 1, "", "alice|1|RoomOne|router.example|1"},
        {"", 1, true, 1, "p/services/;u", "<Unknown>|2|RoomOne|router.example|2"},
        {"carol", 2, true, 0, "p/services/;u", "carol|3|RoomOne|router.example|0"},
        {"dave", 3, true, 1, "", "dave|0||router.example|1"},
        // Outside a conference the router is not answered: no conference field is set.
        {"erin", 0, false, 1, "", "erin|0|||1"},
    };
    for (const Case& c : cases)
    {
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, 0,
                              NDClientRecordWriter()
                                  .Text(c.user, 128)
                                  .Text("Alice A", 128)
                                  .Text("", 870 - 256)
                                  .Bytes());
        library.SetRecordSize(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, 870);
        library.AnswerRequest(
            NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, 0,
            NDClientRecordWriter().U32(c.sessionKind).Text("RoomOne", 384).Bytes());
        library.SetRecordSize(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, 388);
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_NABRO_ROUTER,
                              c.routerAnswers ? 0 : 1,
                              NDClientRecordWriter().Text("router.example", 128).Bytes());
        library.SetRecordSize(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_NABRO_ROUTER, 128);
        // The library writes the received video load as a 32-bit float (in HD pictures).
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, 0,
                              NDClientRecordWriter().U32(std::bit_cast<uint32_t>(2.25f)).Bytes());
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, 0,
                              NDClientRecordWriter().U32(7).Bytes());
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, 0,
                              NDClientRecordWriter().U8(0).Bytes());
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_SECURE_CONNECTION, 0,
                              NDClientRecordWriter().U32(c.secure).Text(c.account, 385).Bytes());
        library.SetRecordSize(NABRO_CLIENT_REQUEST_GET_SECURE_CONNECTION, 392);
        const auto a = Read(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
        EXPECT_EQ(a.status, 1);
        EXPECT_EQ(
            QStringLiteral("%1|%2|%3|%4|%5")
                .arg(Field(a.fields, "user"), Field(a.fields, "type"), Field(a.fields, "title"),
                     Field(a.fields, "router"), Field(a.fields, "secure")),
            QString::fromUtf8(c.expect));
        EXPECT_EQ(Field(a.fields, "hd"),
                  c.routerAnswers ? QStringLiteral("2.25") : QStringLiteral("0"));
        EXPECT_EQ(Field(a.fields, "webproxy"), QStringLiteral("1"));
        EXPECT_EQ(Field(a.fields, "mediaproxy"), QStringLiteral("0"));
    }
}

TEST_F(NDBridgeConfiguration, FieldTableSavesEveryRowAndReadsItBack)
{
    // Each saved row of the table gets a value unlike the stored one; the saved record must be the
    // writer's record of the same settings, and reading it back must give the values again.
    auto change = [](NDRequestResponseGetOrUpdateConfiguration& r)
    {
        r.SetNetworkMediaPortRangeFrom(40000);
        r.SetNetworkMediaPortRangeTo(40999);
        r.SetNetworkAlwaysUseNabroProxy(true);
        r.SetNetworkUseSettingsFromOS(false);
        r.SetNetworkAutomaticallyDetectSettings(true);
        r.SetNetworkUseAutomaticConfigurationScript(false);
        r.SetNetworkUseProxyServer(true);
        r.SetNetworkWebProxyUsername(QStringLiteral("zo\u00eb"));
        r.SetNetworkProxyserverAddress(QStringLiteral("10.9.9.9"));
        r.SetNetworkProxyServerPort(8080);
        r.SetNetworkAutomaticConfigurationScript(QStringLiteral("http://other/pac"));
        r.SetDevicesSelectedMicrophone(3);
        r.SetDevicesSelectedSpeaker(-1);
        r.SetDevicesSelectedCamera(2);
        r.SetDevicesEchoCancellation(false);
        r.SetDevicesAutoAdjustMicrophoneLevel(true);
        r.SetOptionsAutoAnswerEnabled(true);
        r.SetOptionsPlayToneForParticipants(true);
        r.SetOptionsShowParticipantName(true);
        r.SetOptionsStartConferenceFullScreen(true);
        r.SetOptionsAlwaysDisplayToolbar(true);
        r.SetOptionsRingingDeviceName(QStringLiteral("Other sink"));
        r.SetVideo720p15(true);
    };
    Stored s = stored;
    s.proxySettings = 1u << 3;  // a bit the bridge does not own
    ScriptStored(s);
    auto* request = SaveOfStored();
    change(*request);
    EXPECT_EQ(Ask(request).status, 1);
    Stored expected = s;
    expected.mediaLow = 40000;
    expected.mediaHigh = 40999;
    expected.proxySettings = (1u << 0) | (1u << 3) | (1u << 5) | (1u << 9) | (1u << 11);
    expected.proxyUser = "zo\xc3\xab";
    expected.proxyAddress = "10.9.9.9";
    expected.proxyPort = "8080";
    expected.script = "http://other/pac";
    expected.selectedMicrophone = 3;
    expected.selectedSpeaker = -1;
    expected.selectedCamera = 2;
    expected.echo = 0;
    expected.gain = 1;
    expected.autoAnswer = expected.entryTone = expected.showNames = expected.fullScreen =
        expected.toolbar = 1;
    expected.ringtone = "Other sink";
    expected.video = 11;
    const QByteArray record = LastSaved();
    EXPECT_EQ(FirstDifference(record, Record(expected)), -1);
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_WARNING, "UND is asking to disable the echo canceller"));

    // Both directions of every saved row through the one table.
    NabroClientRequestConfiguration parsed;
    ASSERT_EQ(record.size(), int(sizeof parsed));
    std::memcpy(&parsed, record.constData(), sizeof parsed);
    NDRequestResponseGetOrUpdateConfiguration sent, readBack;
    change(sent);
    int rows = 0;
    for (const NDConfigurationField& field : NDConfigurationFieldTable())
    {
        if (!field.saved)
            continue;
        NDConfigurationFieldRead(field, parsed, readBack);
        EXPECT_EQ(field.get(readBack), field.get(sent)) << field.name;
        ++rows;
    }
    EXPECT_EQ(rows, 22);
}

TEST_F(NDBridgeConfiguration, SaveWritesTheCertificateExceptionVideoAndPasswords)
{
    const auto stringAt = [](const QByteArray& record, int offset)
    { return QByteArray(record.constData() + offset); };
    const int account = int(offsetof(NabroClientRequestConfiguration, accountWithoutCertificate));
    const int proxyPassword = int(offsetof(NabroClientRequestConfiguration, webProxyPassword));
    const int video = int(offsetof(NabroClientRequestConfiguration, videoPreferences));

    // Validation off: the exception in the library's own form; on: none.
    auto* off = SaveOfStored();
    off->SetNetworkValidateServerCertificate(false);
    EXPECT_EQ(Ask(off).status, 1);
    EXPECT_EQ(stringAt(LastSaved(), account), "https://portal.example/services/;alice");
    Stored withException = stored;
    withException.account = "https://portal.example/services/;alice";
    ScriptStored(withException);
    EXPECT_EQ(Ask(SaveOfStored()).status, 1);
    EXPECT_EQ(stringAt(LastSaved(), account), QByteArray());
    ScriptStored(stored);

    // 360p30 gives way to best quality; no video field keeps the stored preference.
    auto* both = SaveOfStored();
    both->SetVideo360p30(true);
    both->SetVideoBestQuality(true);
    Ask(both);
    EXPECT_EQ(U32At(LastSaved(), video), 0u);
    auto* only360 = SaveOfStored();
    only360->SetVideo360p30(true);
    Ask(only360);
    EXPECT_EQ(U32At(LastSaved(), video), 4u);
    Ask(SaveOfStored());
    EXPECT_EQ(U32At(LastSaved(), video), 12u);

    // Passwords: the marker and an empty text change nothing; another text is one change, UTF-8.
    library.ClearCalls();
    Ask(SaveOfStored());
    EXPECT_EQ(stringAt(LastSaved(), proxyPassword), "proxy-secret");
    auto* empty = SaveOfStored();
    empty->SetNetworkHomeServerPassword(QString());
    Ask(empty);
    EXPECT_TRUE(PasswordChanges().empty());
    auto* changed = SaveOfStored();
    changed->SetNetworkHomeServerPassword(QStringLiteral("n\u00e9w"));
    changed->SetNetworkWebProxyPassword(QStringLiteral("pr\u00f6xy"));
    Ask(changed);
    ASSERT_EQ(PasswordChanges().size(), 1u);
    EXPECT_EQ(PasswordChanges()[0], "n\xc3\xa9w");
    EXPECT_EQ(stringAt(LastSaved(), proxyPassword), "pr\xc3\xb6xy");
    // After every write the self-view label and the font again.
    EXPECT_EQ(Requests(NABRO_CLIENT_REQUEST_SET_LABEL), 3);
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SET_FONT_FILE).size(), 3u);
    for (const auto& item : AnswersOf(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION))
        EXPECT_FALSE(item.fields.contains(QStringLiteral("secret")));
}

TEST_F(NDBridgeConfiguration, SaveAnswersTheRefreshedDevicesOrAFailure)
{
    Stored s = stored;
    s.microphones = {{"MicA", "alsa_input.a", 1}};
    ScriptStored(s);
    const auto ok = Ask(SaveOfStored());
    EXPECT_EQ(ok.status, 1);
    EXPECT_EQ(Field(ok.fields, "mics"), QStringLiteral("MicA|alsa_input.a|01"));

    // A save the client refuses is a failure, with no device refresh; the password change still
    // goes to the portal.
    saveResult = 2;
    auto* refused = SaveOfStored();
    refused->SetNetworkHomeServerPassword(QStringLiteral("fresh"));
    library.ClearCalls();
    const auto failed = Ask(refused);
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(Field(failed.fields, "mics"), QString());
    EXPECT_EQ(Requests(NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED), 0);
    EXPECT_EQ(PasswordChanges().size(), 1u);
    EXPECT_TRUE(NDTestLoggedStart(
        capture, ND_LOG_FATAL,
        "Can't make configuration changes (NABRO_CLIENT_REQUEST_SET_CONFIGURATION)"));
}

TEST_F(NDBridgeConfiguration, FieldUpdateWritesOneFieldAndIsNotAnswered)
{
    const QByteArray before = Record(stored);
    auto* proxy = new NDRequestResponseGetOrUpdateConfiguration();
    proxy->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET);
    proxy->SetCredentialKind(1);
    proxy->SetNetworkWebProxyPassword(QStringLiteral("n\u00fcw"));
    harness->Send(proxy);
    Settle();
    ASSERT_EQ(SavedCount(), 1u);
    Stored expected = stored;
    expected.proxyPassword = "n\xc3\xbcw";
    EXPECT_EQ(FirstDifference(LastSaved(), Record(expected)), -1);

    // The marker keeps the stored password: nothing is written.
    auto* marker = new NDRequestResponseGetOrUpdateConfiguration();
    marker->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET);
    marker->SetCredentialKind(1);
    marker->SetNetworkWebProxyPassword(QLatin1String(NDUnchangedPasswordMarker));
    harness->Send(marker);
    Settle();
    EXPECT_EQ(SavedCount(), 1u);

    // Selector 2: preference 22, which no video field stands for.
    auto* video = new NDRequestResponseGetOrUpdateConfiguration();
    video->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET);
    video->SetCredentialKind(2);
    harness->Send(video);
    Settle();
    ASSERT_EQ(SavedCount(), 2u);
    EXPECT_EQ(U32At(LastSaved(), int(offsetof(NabroClientRequestConfiguration, videoPreferences))),
              22u);
    EXPECT_TRUE(AnswersOf(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION).empty());
    Stored after = stored;
    after.video = 22;
    ScriptStored(after);
    EXPECT_EQ(Field(Read(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO).fields, "video"),
              QStringLiteral("000000000"));
}

TEST_F(NDBridgeConfiguration, UnreadableConfigurationAndUnknownKindsAreFailures)
{
    readFails = true;
    for (int kind : {1, 2, 3, 4, 9})
    {
        const auto answer = Read(kind);
        EXPECT_EQ(answer.status, 2) << kind;
        EXPECT_EQ(answer.errorCode, 1) << kind;
    }
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "Can't obtain configuration"));
    EXPECT_EQ(SavedCount(), 0u);
    // Kind 7 (and the bridge's own kind 5) are refused and deleted.
    for (int kind : {5, 7, 42})
    {
        auto* request = new NDRequestResponseGetOrUpdateConfiguration();
        request->SetGoucRequestType(kind);
        harness->Send(request);
    }
    Settle();
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION).size(), 5u);
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_ERROR, "Unknown configuration type requested from NC"));
}

TEST_F(NDBridgeConfiguration, DeviceChangeSendsTheNewListsUnrequested)
{
    Stored s = stored;
    s.microphones = {{"USBmic", "alsa_input.usb", 0}};
    s.selectedMicrophone = 0;
    ScriptStored(s);
    // A notice too short for its device kind is dropped; one whose record cannot be read too, as
    // its empty lists would tell the windows every device went away.
    library.Emit(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, QByteArray(2, '\0'));
    readFails = true;
    library.Emit(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, NDClientRecordWriter().U32(1).Bytes());
    Settle();
    readFails = false;
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_WARNING,
                                  "Device change without its device kind dropped"));
    library.Emit(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, NDClientRecordWriter().U32(2).Bytes());
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 1));
    Settle();
    QCoreApplication::processEvents();
    ASSERT_EQ(AnswersOf(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION).size(), 1u);
    const auto notice = AnswersOf(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION)[0];
    EXPECT_EQ(notice.status, 0);
    EXPECT_FALSE(notice.answerTimeStamped);
    EXPECT_EQ(Field(notice.fields, "kind"), QStringLiteral("5"));
    EXPECT_EQ(Field(notice.fields, "changed"), QStringLiteral("2"));
    EXPECT_EQ(Field(notice.fields, "mics"), QStringLiteral("USBmic|alsa_input.usb|00"));
    EXPECT_EQ(Field(notice.fields, "selected"), QStringLiteral("0/-1/-1"));
}

TEST_F(NDBridgeConfiguration, EchoCancellationFollowsTheFlagTableAndTheRecommendation)
{
    Stored s = stored;
    s.microphones = {{"A", "a", 1}, {"B", "b", 0}};
    s.microphoneCount = 5;  // the byte right after the 30 flags is not 0
    ScriptStored(s);
    std::atomic<uint32_t> notRecommended{0};
    std::atomic<NabroUint> recommendationResult{0};
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION,
                          [&](QByteArray& record) -> NabroUint
                          {
                              if (record.size() != 12)
                                  return 2;
                              // Speaker 1 with microphone 0 is a pair the client advises against.
                              const uint32_t result =
                                  U32At(record, 0) == 1 && U32At(record, 4) == 0 ? 1 : 0;
                              std::memcpy(record.data() + 8, &result, 4);
                              notRecommended += result;
                              return recommendationResult.load();
                          });
    const auto ask = [&](uint microphone, int speaker)
    {
        auto* request = new NDRequestResponseEchoCancellation();
        request->SetMicrophoneIndex(microphone);
        request->SetSpeakerIndex(speaker);
        const size_t before = AnswersOf(ND_REQUEST_TYPE_ECHO_CANCELLATION).size();
        harness->Send(request);
        EXPECT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_ECHO_CANCELLATION, before + 1));
        return AnswersOf(ND_REQUEST_TYPE_ECHO_CANCELLATION).back();
    };
    EXPECT_EQ(ask(0, 0).fields, QStringLiteral("aec=1 os=1"));
    EXPECT_EQ(ask(1, 0).fields, QStringLiteral("aec=1 os=0"));
    EXPECT_EQ(ask(30, 0).fields, QStringLiteral("aec=1 os=0"));
    EXPECT_EQ(ask(0, 1).fields, QStringLiteral("aec=0 os=1"));
    EXPECT_TRUE(
        NDTestLoggedStart(capture, ND_LOG_INFO, ">> Echo disabled due to Preferred devices"));
    recommendationResult = 1;
    EXPECT_EQ(ask(0, 1).fields, QStringLiteral("aec=1 os=1"));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "Can't get echo recommendation"));
    readFails = true;
    EXPECT_EQ(ask(0, 0).status, 2);
}

TEST_F(NDBridgeConfiguration, RequestsFromTheGuiThreadWhileDeviceChangesArrive)
{
    Stored s = stored;
    s.microphones = {{"A", "a", 1}};
    ScriptStored(s);
    constexpr int kEach = 20;
    std::thread events(
        [this]
        {
            for (int i = 0; i < kEach; ++i)
                library.Emit(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED,
                             NDClientRecordWriter().U32(1).Bytes(), i % 2);
        });
    for (int i = 0; i < kEach; ++i)
    {
        auto* request = new NDRequestResponseGetOrUpdateConfiguration();
        request->SetGoucRequestType(i % 5);
        harness->Send(request);
        auto* save = SaveOfStored();
        harness->Send(save);
    }
    events.join();
    EXPECT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, 3 * kEach, 30000));
}
