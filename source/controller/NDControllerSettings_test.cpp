// The settings controller between a GUI-thread stand-in of the controller's request routing and a
// test bridge on a thread of its own: the road and the one-at-a-time gate, the kinds of answer,
// the merges of every section and their change lines, the change log of a save, the given-up
// answer, and many requests across the three threads. A capture of the SDK log reads every line;
// no line may hold a password or the user information of an address.

#include "NDControllerSettings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NDLog.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDTestSupport.h"

namespace
{
using Configuration = NDRequestResponseGetOrUpdateConfiguration;

const char kGuiName[] = "NabroDesktop-UI";
// Values that must never appear in a log line.
const char* const kSecrets[] = {"pw-Secret1", "hs-Secret2", "u1:pw-Secret3", "pw-Secret3"};

void CopyAll(const Configuration& from, Configuration& to)
{
#define ND_COPY_FIELD(name, type, initial) to.Set##name(from.Get##name());
    ND_GOUC_FIELDS(ND_COPY_FIELD)
#undef ND_COPY_FIELD
#define ND_COPY_LIST(name) to.Set##name(from.Get##name());
    ND_GOUC_DEVICE_LISTS(ND_COPY_LIST)
#undef ND_COPY_LIST
}

QList<NDDeviceListEntry> Devices(std::initializer_list<const char*> names)
{
    QList<NDDeviceListEntry> list;
    for (const char* name : names)
        list.append(NDDeviceListEntry(QString::fromUtf8(name), QStringLiteral("id-") + name));
    return list;
}

// Waits for the condition while the GUI thread's events run; unlike QTest::qWaitFor it does not
// sleep between rounds, so each hop between the threads costs no polling interval.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 10000)
{
    QTimer tick;  // wakes the wait when no event comes
    tick.start(5);
    QDeadlineTimer deadline(milliseconds);
    while (!condition())
    {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::string Tagged(const std::string& text, const std::string& thread)
{
    return text + "\t[" + thread + "]";
}

// The settings controller, the controller's routing played on the GUI thread, and a bridge that
// answers on its own thread from a scripted configuration (or holds the answers back).
class SettingsHarness
{
public:
    SettingsHarness()
    {
        bridgeContext.moveToThread(&bridgeThread);
        bridgeThread.setObjectName(QStringLiteral("ND-NC Plug-In"));
        bridgeThread.start();
        settings = new NDControllerSettings(nullptr, nullptr);
        QObject::connect(settings, &NDControllerSettings::SendRequest, &gui,
                         [this](NDRequestResponse* request) { OnRequest(request); });
    }

    ~SettingsHarness()
    {
        settings->Stop();
        delete settings;
        bridgeThread.quit();
        bridgeThread.wait();
        for (Configuration* request : Held()) delete request;
        for (Configuration* answer : pending) delete answer;
    }

    // The controller's OnRequest for type 1017.
    void OnRequest(NDRequestResponse* base)
    {
        auto* request = static_cast<Configuration*>(base);
        const int kind = request->GetGoucRequestType();
        if (!request->IsDequeued() && ((kind >= 0 && kind <= 4) || kind == 9))
        {
            ++requeued;
            settings->AddQueue(request);
            return;
        }
        sentIds.push_back(request->GetRequestId());
        QMetaObject::invokeMethod(
            &bridgeContext, [this, request] { BridgeAnswer(request); }, Qt::QueuedConnection);
    }

    Configuration* Queue(int kind, const std::function<void(Configuration&)>& fill = {})
    {
        auto* request = new Configuration();
        request->SetGoucRequestType(kind);
        if (fill)
            fill(*request);
        queuedIds.push_back(request->GetRequestId());
        settings->AddQueue(request);
        return request;
    }

    void Script(const std::function<void(Configuration&)>& change)
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        change(script);
    }

    // Queues one request and waits until its answer has been handled.
    bool Ask(int kind, const std::function<void(Configuration&)>& fill = {})
    {
        const int id = Queue(kind, fill)->GetRequestId();
        return WaitFor([&] { return Handled(id); }, 10000);
    }

    bool Handled(int id) const
    {
        return std::find(handledIds.begin(), handledIds.end(), id) != handledIds.end();
    }

    std::unique_ptr<Configuration> Cache() const
    {
        auto copy = std::make_unique<Configuration>();
        settings->CopyCachedConfiguration(copy.get());
        return copy;
    }

    size_t HeldCount()
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        return held.size();
    }

    std::vector<Configuration*> Held()
    {
        std::lock_guard<std::mutex> lock(heldMutex);
        std::vector<Configuration*> out;
        out.swap(held);
        return out;
    }

    // Bridge thread.
    void BridgeAnswer(Configuration* request)
    {
        if (hold)
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            held.push_back(request);
            return;
        }
        Answer(request);
    }

    // Bridge thread, or the test for an answer it held back.
    void Answer(Configuration* request)
    {
        const int kind = request->GetGoucRequestType();
        if (kind >= 0 && kind <= 4)
        {
            std::lock_guard<std::mutex> lock(scriptMutex);
            CopyAll(script, *request);
        }
        request->SetStatus(1);
        QMetaObject::invokeMethod(
            &gui, [this, request] { OnAnswer(request); }, Qt::QueuedConnection);
    }

    // GUI thread: the controller's OnPlugInResponse.
    void OnAnswer(Configuration* answer)
    {
        answeredIds.push_back(answer->GetRequestId());
        if (!autoHandle)
        {
            pending.push_back(answer);
            return;
        }
        Handle(answer);
    }

    void Handle(Configuration* answer)
    {
        settings->HandleGetSetResponse(answer);
        handledIds.push_back(answer->GetRequestId());
        delete answer;
    }

    NDControllerSettings* settings = nullptr;
    QThread bridgeThread;
    QObject bridgeContext;
    QObject gui;
    std::mutex scriptMutex;
    Configuration script;
    std::atomic<bool> hold{false};
    std::mutex heldMutex;
    std::vector<Configuration*> held;
    bool autoHandle = true;
    std::vector<Configuration*> pending;
    std::vector<int> queuedIds, sentIds, answeredIds, handledIds;
    int requeued = 0;
};

class NDControllerSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        liveAtStart = NDRequestResponseLiveCount();
        oldName = QThread::currentThread()->objectName();
        QThread::currentThread()->setObjectName(QString::fromLatin1(kGuiName));
    }

    void TearDown() override
    {
        QThread::currentThread()->setObjectName(oldName);
        for (const NDTestLogRecord& record : capture.Records())
            for (const char* secret : kSecrets)
                EXPECT_EQ(std::string::npos, record.message.find(secret)) << record.message;
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }

    // The change lines (user-action log, INFO) written since the mark, without the thread tag.
    std::vector<std::string> ChangeLines(size_t from = 0, std::string* thread = nullptr) const
    {
        std::vector<std::string> lines;
        const auto records = capture.Records("AppGuiUser");
        for (size_t i = from; i < records.size(); ++i)
        {
            if (records[i].level != ND_LOG_INFO)
                continue;
            const std::string& message = records[i].message;
            const size_t tab = message.rfind("\t[");
            lines.push_back(message.substr(0, tab));
            if (thread != nullptr)
                *thread = message.substr(tab + 2, message.size() - tab - 3);
        }
        return lines;
    }

    std::vector<std::string> AppGuiMessages() const
    {
        std::vector<std::string> out;
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
            out.push_back(std::to_string(record.level) + " " + record.message);
        return out;
    }

    size_t Mark() const { return capture.Records("AppGuiUser").size(); }

    bool Logged(const std::string& category, uint32_t level, const std::string& message) const
    {
        for (const NDTestLogRecord& record : capture.Records(category))
            if (record.level == level && record.message == message)
                return true;
        return false;
    }

    NDTestLogCapture capture;
    int liveAtStart = 0;
    QString oldName;
};

TEST_F(NDControllerSettingsTest, RequestsLeaveMarkedInOrderOneAtATime)
{
    SettingsHarness h;
    h.autoHandle = false;
    std::vector<int> ids;
    for (int kind : {0, 1, 2}) ids.push_back(h.Queue(kind)->GetRequestId());

    for (size_t i = 0; i < ids.size(); ++i)
    {
        // The bridge has answered request i; the next one has not left, as its answer is not
        // handled yet.
        ASSERT_TRUE(WaitFor([&] { return h.pending.size() == 1; }, 10000)) << i;
        QTest::qWait(100);
        ASSERT_EQ(std::vector<int>(ids.begin(), ids.begin() + i + 1), h.sentIds);
        Configuration* answer = h.pending.front();
        h.pending.clear();
        EXPECT_TRUE(answer->IsDequeued());
        EXPECT_EQ(ids[i], answer->GetRequestId());
        h.Handle(answer);
    }
    EXPECT_EQ(0, h.requeued);

    for (int id : ids)
    {
        const std::string tail = " ID=(" + std::to_string(id) + ") (Type=(1017)";
        EXPECT_TRUE(Logged("AppGui", ND_LOG_DEBUG, Tagged("-----AddQueue ------" + tail, kGuiName)))
            << id;
        EXPECT_TRUE(Logged("AppGuiUser", ND_LOG_DEBUG,
                           Tagged("-----Getting processed------" + tail, "NDControllerSettings")))
            << id;
        EXPECT_TRUE(Logged("AppGuiUser", ND_LOG_DEBUG,
                           Tagged("-----Response received for------" + tail, kGuiName)))
            << id;
    }

    // A marked request handed to the routing goes to the bridge and not into the queue again.
    h.autoHandle = true;
    auto* marked = new Configuration();
    marked->SetGoucRequestType(1);
    marked->SetDequeued(true);
    const int markedId = marked->GetRequestId();
    h.OnRequest(marked);
    ASSERT_TRUE(WaitFor([&] { return h.Handled(markedId); }, 10000));
    EXPECT_EQ(0, h.requeued);
    const std::string markedTail = " ID=(" + std::to_string(markedId) + ") (Type=(1017)";
    EXPECT_FALSE(
        Logged("AppGui", ND_LOG_DEBUG, Tagged("-----AddQueue ------" + markedTail, kGuiName)));
}

TEST_F(NDControllerSettingsTest, ARequestQueuedWhileTheThreadIdlesLeavesAtOnce)
{
    SettingsHarness h;
    ASSERT_TRUE(h.Ask(0));
    // The thread now waits for work (its idle wait is 30000 ms).
    QTest::qWait(200);
    const int id = h.Queue(1)->GetRequestId();
    // Sent before the idle wait ends: the queue woke the thread.
    ASSERT_TRUE(WaitFor([&] { return !h.sentIds.empty() && h.sentIds.back() == id; }, 25000));
    ASSERT_TRUE(WaitFor([&] { return h.Handled(id); }, 10000));
}

TEST_F(NDControllerSettingsTest, AnswerKinds)
{
    // A save's answer opens the gate and leaves the copy as the change log left it.
    {
        SettingsHarness h;
        ASSERT_TRUE(h.Ask(9, [](Configuration& c) { c.SetNetworkProxyServerPort(3128); }));
        EXPECT_EQ(3128, h.Cache()->GetNetworkProxyServerPort());
        const size_t mark = Mark();
        h.Script([](Configuration& c) { c.SetNetworkProxyServerPort(3128); });
        ASSERT_TRUE(h.Ask(1));  // the gate is open
        EXPECT_TRUE(ChangeLines(mark).empty());
    }
    // Unsolicited notices: a warning each, no change, no gate opened.
    {
        SettingsHarness h;
        h.autoHandle = false;
        h.Queue(0);
        ASSERT_TRUE(WaitFor([&] { return h.pending.size() == 1; }, 10000));
        const int waiting = h.Queue(1)->GetRequestId();
        for (int kind : {5, 6, 7, 8})
        {
            Configuration notice;
            notice.SetGoucRequestType(kind);
            notice.SetDevicesSelectedCamera(4);
            notice.SetDevicesMicrophones(Devices({"Mic Z"}));
            h.settings->HandleGetSetResponse(&notice);
            EXPECT_TRUE(
                Logged("AppGui", ND_LOG_WARNING,
                       Tagged("Unknown configuration type = " + std::to_string(kind), kGuiName)));
        }
        QTest::qWait(150);
        EXPECT_EQ(1u, h.sentIds.size());
        EXPECT_EQ(0, h.Cache()->GetDevicesSelectedCamera());
        EXPECT_TRUE(h.Cache()->GetDevicesMicrophones().isEmpty());
        h.autoHandle = true;
        h.Handle(h.pending.front());
        h.pending.clear();
        ASSERT_TRUE(WaitFor([&] { return h.Handled(waiting); }, 10000));
        // A null answer does nothing.
        const size_t before = capture.Records().size();
        h.settings->HandleGetSetResponse(nullptr);
        EXPECT_EQ(before, capture.Records().size());
    }
    // An options answer asked by the controller merges like one asked by the window.
    for (bool byController : {false, true})
    {
        SettingsHarness h;
        QObject controller;
        h.Script([](Configuration& c) { c.SetOptionsAutoAnswerEnabled(true); });
        const size_t mark = Mark();
        ASSERT_TRUE(h.Ask(
            4, [&](Configuration& c) { c.SetRequester(byController ? &controller : nullptr); }));
        EXPECT_EQ(std::vector<std::string>{"... Settings... : (OptionsAutoAnswerEnabled) changed "
                                           "from(0) to (1))"},
                  ChangeLines(mark));
        EXPECT_TRUE(h.Cache()->GetOptionsAutoAnswerEnabled());
    }
}

struct MergeRow
{
    const char* label;
    int cachedKind;  // -1: the cache keeps its defaults
    std::function<void(Configuration&)> cached;
    int answerKind;
    std::function<void(Configuration&)> answer;
    std::vector<std::string> expected;
    std::function<void(const Configuration&)> checkCache = nullptr;
};

void RunMergeRows(NDControllerSettingsTest* test, const std::vector<MergeRow>& rows,
                  const std::function<std::vector<std::string>(size_t)>& lines,
                  const std::function<size_t()>& mark)
{
    (void)test;
    for (const MergeRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        SettingsHarness h;
        if (row.cachedKind >= 0)
        {
            h.Script(row.cached);
            ASSERT_TRUE(h.Ask(row.cachedKind));
        }
        h.Script(row.answer);
        const size_t from = mark();
        ASSERT_TRUE(h.Ask(row.answerKind));
        EXPECT_EQ(row.expected, lines(from));
        if (row.checkCache)
            row.checkCache(*h.Cache());
    }
}

const auto kNothing = [](Configuration&) {};

TEST_F(NDControllerSettingsTest, FieldMergesOfStatusNetworkAndOptions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<MergeRow> rows = {
        {"port",
         -1,
         kNothing,
         1,
         [](Configuration& c) { c.SetNetworkProxyServerPort(8080); },
         {"... Settings... : (NetworkProxyServerPort) changed from(0) to (8080))"}},
        {"bool on and off",
         1,
         [](Configuration& c) { c.SetNetworkUseProxyServer(true); },
         1,
         [](Configuration& c)
         {
             c.SetNetworkUseProxyServer(false);
             c.SetNetworkValidateServerCertificate(true);
         },
         {"... Settings... : (NetworkValidateServerCertificate) changed from(0) to (1))",
          "... Settings... : (NetworkUseProxyServer) changed from(1) to (0))"}},
        {"case only",
         1,
         [](Configuration& c) { c.SetNetworkWebProxyUsername("alice"); },
         1,
         [](Configuration& c) { c.SetNetworkWebProxyUsername("Alice"); },
         {"... Settings... : (NetworkWebProxyUsername) changed from(alice) to (Alice))"}},
        {"ringing device case only",
         4,
         [](Configuration& c) { c.SetOptionsRingingDeviceName("speaker"); },
         4,
         [](Configuration& c) { c.SetOptionsRingingDeviceName("Speaker"); },
         {"... Settings... : (OptionsRingingDeviceName) changed from(speaker) to (Speaker))"}},
        {"first status answer",
         -1,
         kNothing,
         0,
         [](Configuration& c)
         {
             c.SetStatusCurrentUserInfo("<Unknown>");
             c.SetStatusCurrentConferenceHDResolution(2.5f);
             c.SetStatusCurrentSecureConnectionState(2);
         },
         {"... Settings... : (StatusCurrentUserInfo) changed from() to (<Unknown>))",
          "... Settings... : (StatusCurrentConferenceHDResolution) changed from(0) to (2.5))",
          "... Settings... : (StatusCurrentSecureConnectionState) changed from(0) to (2))"}},
        {"NaN on every answer",
         0,
         [nan](Configuration& c) { c.SetStatusCurrentConferenceHDResolution(nan); },
         0,
         kNothing,
         {"... Settings... : (StatusCurrentConferenceHDResolution) changed from(nan) to (nan))"}},
        {"passwords",
         1,
         [](Configuration& c) { c.SetNetworkWebProxyPassword("old-pw-Secret1"); },
         1,
         [](Configuration& c)
         {
             c.SetNetworkWebProxyPassword("pw-Secret1");
             c.SetNetworkHomeServerPassword("hs-Secret2");
         },
         {"... Settings... : (NetworkWebProxyPassword) changed from XXXX to YYYY)",
          "... Settings... : (NetworkHomeServerPassword) changed from XXXX to YYYY)"},
         [](const Configuration& c)
         {
             EXPECT_EQ(QString("pw-Secret1"), c.GetNetworkWebProxyPassword());
             EXPECT_EQ(QString("hs-Secret2"), c.GetNetworkHomeServerPassword());
         }},
        {"equal answer",
         1,
         [](Configuration& c)
         {
             c.SetNetworkHomeServerAndPort("home.test:443");
             c.SetNetworkMediaPortRangeFrom(50000);
             c.SetNetworkAlwaysUseNabroProxy(true);
         },
         1,
         kNothing,
         {}},
        {"addresses lose their user information",
         -1,
         kNothing,
         1,
         [](Configuration& c)
         {
             c.SetNetworkHomeServerAndPort("u1:pw-Secret3@home.test:443");
             c.SetNetworkProxyserverAddress("http://u1:pw-Secret3@proxy.test:3128/");
             c.SetNetworkAutomaticConfigurationScript("http://pac.test/a@b.pac");
         },
         {"... Settings... : (NetworkHomeServerAndPort) changed from() to (***home.test:443))",
          "... Settings... : (NetworkProxyserverAddress) changed from() to "
          "(http://***proxy.test:3128/))",
          "... Settings... : (NetworkAutomaticConfigurationScript) changed from() to "
          "(http://pac.test/a@b.pac))"},
         [](const Configuration& c)
         { EXPECT_EQ(QString("u1:pw-Secret3@home.test:443"), c.GetNetworkHomeServerAndPort()); }},
        // The bridge fills every field: a section's answer still touches only its own section.
        {"status answer leaves the network fields",
         -1,
         kNothing,
         0,
         [](Configuration& c)
         {
             c.SetStatusCurrentConferenceType(1);
             c.SetNetworkProxyServerPort(8080);
             c.SetOptionsAutoAnswerEnabled(true);
         },
         {"... Settings... : (StatusCurrentConferenceType) changed from(0) to (1))"},
         [](const Configuration& c)
         {
             EXPECT_EQ(0, c.GetNetworkProxyServerPort());
             EXPECT_FALSE(c.GetOptionsAutoAnswerEnabled());
         }},
        {"network answer leaves the status fields",
         -1,
         kNothing,
         1,
         [](Configuration& c)
         {
             c.SetStatusCurrentConferenceType(1);
             c.SetNetworkMediaPortRangeTo(50100);
         },
         {"... Settings... : (NetworkMediaPortRangeTo) changed from(0) to (50100))"},
         [](const Configuration& c) { EXPECT_EQ(0, c.GetStatusCurrentConferenceType()); }},
        {"video",
         -1,
         kNothing,
         3,
         [](Configuration& c)
         {
             c.SetVideoBestResolution(true);
             c.SetVideo1080p30(true);
         },
         {"... Settings... : (VideoBestResolution) changed from(0) to (1))",
          "... Settings... : (Video1080p30) changed from(0) to (1))"}},
    };
    RunMergeRows(
        this, rows, [this](size_t from) { return ChangeLines(from); }, [this] { return Mark(); });
}

TEST_F(NDControllerSettingsTest, DeviceListsAndDeviceFields)
{
    const std::vector<MergeRow> rows = {
        {"joined names",
         -1,
         kNothing,
         2,
         [](Configuration& c) {
             c.SetDevicesMicrophones(Devices({"Mic A", "Mic B"}));
         },
         {"(DevicesMicrophones) changed from() to (Mic A;Mic B;)"}},
        {"reordered",
         2,
         [](Configuration& c) {
             c.SetDevicesMicrophones(Devices({"Mic A", "Mic B"}));
         },
         2,
         [](Configuration& c) {
             c.SetDevicesMicrophones(Devices({"Mic B", "Mic A"}));
         },
         {"(DevicesMicrophones) changed from(Mic A;Mic B;) to (Mic B;Mic A;)"},
         [](const Configuration& c)
         {
             ASSERT_EQ(2, c.GetDevicesMicrophones().size());
             EXPECT_EQ(QString("Mic B"), c.GetDevicesMicrophones()[0].GetName());
             EXPECT_EQ(QString("id-Mic B"), c.GetDevicesMicrophones()[0].GetId());
         }},
        {"recommended flag alone",
         2,
         [](Configuration& c) { c.SetDevicesCameras(Devices({"Cam"})); },
         2,
         [](Configuration& c)
         {
             auto list = Devices({"Cam"});
             list[0].SetRecommended(true);
             c.SetDevicesCameras(list);
         },
         {},
         [](const Configuration& c) { EXPECT_FALSE(c.GetDevicesCameras().at(0).IsRecommended()); }},
        {"names with a semicolon",
         2,
         [](Configuration& c) { c.SetDevicesSpeakers(Devices({"A;B"})); },
         2,
         [](Configuration& c) {
             c.SetDevicesSpeakers(Devices({"A", "B"}));
         },
         {},
         [](const Configuration& c) { EXPECT_EQ(1, c.GetDevicesSpeakers().size()); }},
        {"no camera",
         -1,
         kNothing,
         2,
         [](Configuration& c) { c.SetDevicesSelectedCamera(-1); },
         {"... Settings... : (DevicesSelectedCamera) changed from(0) to (-1))"}},
        {"first camera again",
         2,
         [](Configuration& c) { c.SetDevicesSelectedCamera(-1); },
         2,
         [](Configuration& c) { c.SetDevicesSelectedCamera(0); },
         {"... Settings... : (DevicesSelectedCamera) changed from(-1) to (0))"}},
        {"auto adjust by the devices answer first",
         2,
         [](Configuration& c) { c.SetDevicesAutoAdjustMicrophoneLevel(true); },
         4,
         kNothing,
         {}},
        {"auto adjust by the options answer first",
         -1,
         kNothing,
         4,
         [](Configuration& c)
         {
             c.SetDevicesAutoAdjustMicrophoneLevel(true);
             c.SetRingDevices(Devices({"Out 1"}));
         },
         {"... Settings... : (DevicesAutoAdjustMicrophoneLevel) changed from(0) to (1))",
          "(RingDevices) changed from() to (Out 1;)"}},
        {"operating system echo cancellation is not merged",
         -1,
         kNothing,
         2,
         [](Configuration& c)
         {
             c.SetOSEchoCancellation(true);
             c.SetDeviceSelectionMode(2);
             c.SetDevicesSpeakers(Devices({"Out 1"}));
             c.SetDevicesEchoCancellation(true);
         },
         {"... Settings... : (DeviceSelectionMode) changed from(0) to (2))",
          "(DevicesSpeakers) changed from() to (Out 1;)",
          "... Settings... : (DevicesEchoCancellation) changed from(0) to (1))"},
         [](const Configuration& c) { EXPECT_FALSE(c.GetOSEchoCancellation()); }},
    };
    RunMergeRows(
        this, rows, [this](size_t from) { return ChangeLines(from); }, [this] { return Mark(); });
}

// Every one of the compared fields set away from its default, and fields that are not compared.
void FillSave(Configuration& c)
{
    c.SetDeviceSelectionMode(2);
    c.SetNetworkMediaPortRangeFrom(50000);
    c.SetNetworkMediaPortRangeTo(50100);
    c.SetNetworkValidateServerCertificate(true);
    c.SetNetworkAlwaysUseNabroProxy(true);
    c.SetNetworkUseSettingsFromOS(true);
    c.SetNetworkWebProxyUsername("proxyuser");
    c.SetNetworkWebProxyPassword("pw-Secret1");
    c.SetNetworkProxyserverAddress("http://u1:pw-Secret3@proxy.test");
    c.SetNetworkProxyServerPort(3128);
    c.SetNetworkAutomaticConfigurationScript("http://pac.test/p.pac");
    c.SetNetworkAutomaticallyDetectSettings(true);
    c.SetNetworkUseAutomaticConfigurationScript(true);
    c.SetNetworkUseProxyServer(true);
    c.SetDevicesSelectedMicrophone(1);
    c.SetDevicesSelectedSpeaker(2);
    c.SetDevicesSelectedCamera(-1);
    c.SetDevicesEchoCancellation(true);
    c.SetOSEchoCancellation(true);
    c.SetDevicesAutoAdjustMicrophoneLevel(true);
    c.SetVideo360p30(true);
    c.SetVideo450p30(true);
    c.SetVideo720p15(true);
    c.SetVideo720p30(true);
    c.SetVideo1080p30(true);
    c.SetVideoBestFrameRate(true);
    c.SetVideoBestQuality(true);
    c.SetVideoBestResolution(true);
    c.SetVideoLimitedBandwidth(true);
    c.SetOptionsAutoAnswerEnabled(true);
    c.SetOptionsPlayToneForParticipants(true);
    c.SetOptionsShowParticipantName(true);
    c.SetOptionsStartConferenceFullScreen(true);
    c.SetOptionsAlwaysDisplayToolbar(true);
    c.SetOptionsRingingDeviceName("Out 1");
    // Not compared.
    c.SetStatusCurrentUserInfo("someone");
    c.SetNetworkHomeServerAndPort("home.test:443");
    c.SetNetworkHomeServerPassword("hs-Secret2");
    c.SetDevicesMicrophones(Devices({"Mic A"}));
    c.SetRingDevices(Devices({"Out 1"}));
}

TEST_F(NDControllerSettingsTest, ChangeLogOfASave)
{
    struct Row
    {
        const char* label;
        int primingKind;
        std::function<void(Configuration&)> priming;
        std::vector<std::function<void(Configuration&)>> saves;
        std::vector<std::string> expected;  // of the last save
    };
    const std::vector<std::string> allLines = {
        "... Settings... : (DeviceSelectionMode) changing from(0) to (2))",
        "... Settings... : (NetworkMediaPortRangeFrom) changing from(0) to (50000))",
        "... Settings... : (NetworkMediaPortRangeTo) changing from(0) to (50100))",
        "... Settings... : (NetworkValidateServerCertificate) changing from(0) to (1))",
        "... Settings... : (NetworkAlwaysUseNabroProxy) changing from(0) to (1))",
        "... Settings... : (NetworkUseSettingsFromOS) changing from(0) to (1))",
        "... Settings... : (NetworkWebProxyUsername) changing from XXXX to YYYY)",
        "... Settings... : (NetworkWebProxyPassword) changing from XXXX to YYYY)",
        "... Settings... : (NetworkProxyserverAddress) changing from() to (http://***proxy.test))",
        "... Settings... : (NetworkProxyServerPort) changing from(0) to (3128))",
        "... Settings... : (NetworkAutomaticConfigurationScript) changing from() to "
        "(http://pac.test/p.pac))",
        "... Settings... : (NetworkAutomaticallyDetectSettings) changing from(0) to (1))",
        "... Settings... : (NetworkUseAutomaticConfigurationScript) changing from(0) to (1))",
        "... Settings... : (NetworkUseProxyServer) changing from(0) to (1))",
        "... Settings... : (DevicesSelectedMicrophone) changing from(0) to (1))",
        "... Settings... : (DevicesSelectedSpeaker) changing from(0) to (2))",
        "... Settings... : (DevicesSelectedCamera) changing from(0) to (-1))",
        "... Settings... : (DevicesEchoCancellation) changing from(0) to (1))",
        "... Settings... : (OSEchoCancellation) changing from(0) to (1))",
        "... Settings... : (DevicesAutoAdjustMicrophoneLevel) changing from(0) to (1))",
        "... Settings... : (Video360p30) changing from(0) to (1))",
        "... Settings... : (Video450p30) changing from(0) to (1))",
        "... Settings... : (Video720p15) changing from(0) to (1))",
        "... Settings... : (Video720p30) changing from(0) to (1))",
        "... Settings... : (Video1080p30) changing from(0) to (1))",
        "... Settings... : (VideoBestFrameRate) changing from(0) to (1))",
        "... Settings... : (VideoBestQuality) changing from(0) to (1))",
        "... Settings... : (VideoBestResolution) changing from(0) to (1))",
        "... Settings... : (VideoLimitedBandwidth) changing from(0) to (1))",
        "... Settings... : (OptionsAutoAnswerEnabled) changing from(0) to (1))",
        "... Settings... : (OptionsPlayToneForParticipants) changing from(0) to (1))",
        "... Settings... : (OptionsShowParticipantName) changing from(0) to (1))",
        "... Settings... : (OptionsStartConferenceFullScreen) changing from(0) to (1))",
        "... Settings... : (OptionsAlwaysDisplayToolbar) changing from(0) to (1))",
        "... Settings... : (OptionsRingingDeviceName) changing from() to (Out 1))",
    };
    const std::vector<Row> rows = {
        {"right after start", -1, kNothing, {FillSave}, allLines},
        {"two identical saves", -1, kNothing, {FillSave, FillSave}, {}},
        {"credentials changed alone",
         -1,
         kNothing,
         {[](Configuration& c)
          {
              c.SetNetworkWebProxyUsername("proxyuser");
              c.SetNetworkWebProxyPassword("pw-Secret1");
          }},
         {"... Settings... : (NetworkWebProxyUsername) changing from XXXX to YYYY)",
          "... Settings... : (NetworkWebProxyPassword) changing from XXXX to YYYY)"}},
        {"a field left at its default",
         4,
         [](Configuration& c) { c.SetOptionsAlwaysDisplayToolbar(true); },
         {kNothing},
         {"... Settings... : (OptionsAlwaysDisplayToolbar) changing from(1) to (0))"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        SettingsHarness h;
        if (row.primingKind >= 0)
        {
            h.Script(row.priming);
            ASSERT_TRUE(h.Ask(row.primingKind));
        }
        size_t from = 0;
        for (const auto& save : row.saves)
        {
            from = Mark();
            ASSERT_TRUE(h.Ask(9, save));
        }
        std::string thread;
        EXPECT_EQ(row.expected, ChangeLines(from, &thread));
        if (!row.expected.empty())
        {
            EXPECT_EQ("NDControllerSettings", thread);
        }
        const auto cache = h.Cache();
        if (std::string(row.label) == "right after start")
        {
            // The saved values are in the copy; what is not compared is not touched.
            EXPECT_EQ(3128, cache->GetNetworkProxyServerPort());
            EXPECT_EQ(QString("pw-Secret1"), cache->GetNetworkWebProxyPassword());
            EXPECT_TRUE(cache->GetStatusCurrentUserInfo().isEmpty());
            EXPECT_TRUE(cache->GetNetworkHomeServerAndPort().isEmpty());
            EXPECT_TRUE(cache->GetNetworkHomeServerPassword().isEmpty());
            EXPECT_TRUE(cache->GetDevicesMicrophones().isEmpty());
            EXPECT_TRUE(cache->GetRingDevices().isEmpty());
        }
    }
}

// A password holds what the user typed: the user information ends at the last "@" before the
// host, whatever the password holds, on the two roads that write an address (an answer's merge
// and a save's change log) and for both address fields of a proxy.
TEST_F(NDControllerSettingsTest, AddressesLoseTheirUserInformationWhateverThePasswordHolds)
{
    struct Row
    {
        const char* typed;
        const char* logged;
        const char* password;  // must not be in the line; null for none
    };
    const Row rows[] = {
        {"http://bob:pa/ss1@proxy.test:3128", "http://***proxy.test:3128", "pa/ss1"},
        {"http://bob:pa?ss2@proxy.test:3128/", "http://***proxy.test:3128/", "pa?ss2"},
        {"http://bob:pa#ss3@proxy.test", "http://***proxy.test", "pa#ss3"},
        {"http://bob:pa@ss4@proxy.test:3128", "http://***proxy.test:3128", "ss4"},
        {"http://bob:p@ss/w5@proxy.test", "http://***proxy.test", "ss/w5"},
        {"http://bob:pa%40ss6@proxy.test", "http://***proxy.test", "pa%40ss6"},
        {"http://bob:pa%2Fss7@proxy.test/x", "http://***proxy.test/x", "pa%2Fss7"},
        {"https://bob:pa/ss8?#@proxy.test:8443/pac?x=1", "https://***proxy.test:8443/pac?x=1",
         "pa/ss8"},
        {"socks5://bob:pa/ss9@proxy.test", "socks5://***proxy.test", "pa/ss9"},
        // Without a scheme; and a "://" inside the password is no scheme.
        {"bob:pa/ss10@proxy.test:3128", "***proxy.test:3128", "pa/ss10"},
        {"bob:x://ss11@proxy.test", "***proxy.test", "ss11"},
        // A user without a password.
        {"http://bob@proxy.test", "http://***proxy.test", nullptr},
        // No user information: unchanged, also with an "@" in a path.
        {"http://proxy.test:3128/", "http://proxy.test:3128/", nullptr},
        {"http://pac.test/a@b.pac", "http://pac.test/a@b.pac", nullptr},
        {"proxy.test", "proxy.test", nullptr},
    };
    using Setter = void (Configuration::*)(const QString&);
    using Getter = QString (Configuration::*)() const;
    const struct
    {
        const char* name;
        Setter set;
        Getter get;
    } fields[] = {
        {"NetworkProxyserverAddress", &Configuration::SetNetworkProxyserverAddress,
         &Configuration::GetNetworkProxyserverAddress},
        {"NetworkAutomaticConfigurationScript",
         &Configuration::SetNetworkAutomaticConfigurationScript,
         &Configuration::GetNetworkAutomaticConfigurationScript},
    };
    for (const Row& row : rows)
        for (const auto& field : fields)
        {
            SCOPED_TRACE(std::string(row.typed) + " in " + field.name);
            const auto fill = [&](Configuration& c) { (c.*field.set)(QString(row.typed)); };
            const std::string name = field.name;
            {
                SettingsHarness merge;
                merge.Script(fill);
                const size_t from = Mark();
                ASSERT_TRUE(merge.Ask(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK));
                EXPECT_EQ(std::vector<std::string>{"... Settings... : (" + name +
                                                   ") changed from() to (" + row.logged + "))"},
                          ChangeLines(from));
                // The copy keeps what was typed.
                EXPECT_EQ(QString(row.typed), ((*merge.Cache()).*field.get)());
            }
            {
                SettingsHarness save;
                const size_t from = Mark();
                ASSERT_TRUE(save.Ask(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET, fill));
                EXPECT_EQ(std::vector<std::string>{"... Settings... : (" + name +
                                                   ") changing from() to (" + row.logged + "))"},
                          ChangeLines(from));
            }
            if (row.password == nullptr)
                continue;
            for (const NDTestLogRecord& record : capture.Records())
                EXPECT_EQ(std::string::npos, record.message.find(row.password)) << record.message;
        }
}

TEST_F(NDControllerSettingsTest, AMissingAnswerIsGivenUpAfterTheInterval)
{
    EXPECT_EQ(30000, NDControllerSettings(nullptr, nullptr).AnswerIntervalMs());

    SettingsHarness h;
    h.settings->SetAnswerIntervalMs(300);
    h.hold = true;
    const int first = h.Queue(1)->GetRequestId();
    ASSERT_TRUE(WaitFor([&] { return h.sentIds.size() == 1; }, 10000));
    // Taken with 300 ms; the later ones wait as long as a test may need.
    h.settings->SetAnswerIntervalMs(60000);
    const int second = h.Queue(0)->GetRequestId();
    const int third = h.Queue(2)->GetRequestId();
    ASSERT_TRUE(WaitFor([&] { return h.sentIds.size() == 2; }, 10000));
    EXPECT_EQ(second, h.sentIds[1]);
    EXPECT_TRUE(Logged("AppGui", ND_LOG_ERROR,
                       Tagged("Configuration answer not received for ID=(" + std::to_string(first) +
                                  ") (Type=(1017)) within 300 ms",
                              "NDControllerSettings")))
        << ::testing::PrintToString(AppGuiMessages());

    // The late answer is merged and opens nothing: the third waits for the second's answer.
    ASSERT_TRUE(WaitFor([&] { return h.HeldCount() >= 2; }, 10000));
    std::vector<Configuration*> held = h.Held();
    ASSERT_EQ(2u, held.size());
    h.hold = false;
    h.Script([](Configuration& c) { c.SetNetworkProxyServerPort(8080); });
    const size_t from = Mark();
    h.Answer(held[0]);
    ASSERT_TRUE(WaitFor([&] { return h.Handled(first); }, 10000));
    EXPECT_EQ(std::vector<std::string>{"... Settings... : (NetworkProxyServerPort) changed "
                                       "from(0) to (8080))"},
              ChangeLines(from));
    QTest::qWait(150);
    EXPECT_EQ(2u, h.sentIds.size());
    h.Answer(held[1]);
    ASSERT_TRUE(WaitFor([&] { return h.Handled(third); }, 10000));
    EXPECT_EQ((std::vector<int>{first, second, third}), h.sentIds);
}

TEST_F(NDControllerSettingsTest, ManyRequestsAcrossThreeThreads)
{
    SettingsHarness h;
    const int kinds[] = {0, 1, 2, 3, 4, 9};
    for (int i = 0; i < 500; ++i)
    {
        const int kind = kinds[i % 6];
        h.Queue(kind,
                [i, kind](Configuration& c) { c.SetNetworkProxyServerPort(kind == 9 ? i : 0); });
        if (i % 50 == 0)
            h.Script(
                [i](Configuration& c)
                {
                    c.SetNetworkProxyServerPort(i);
                    c.SetDevicesMicrophones(Devices({i % 100 == 0 ? "Mic A" : "Mic B"}));
                });
    }
    ASSERT_TRUE(WaitFor([&] { return h.handledIds.size() == 500; }, 60000));
    EXPECT_EQ(h.queuedIds, h.answeredIds);
    EXPECT_EQ(h.queuedIds, h.sentIds);
    EXPECT_EQ(0, h.requeued);
    QElapsedTimer timer;
    timer.start();
    h.settings->Stop();
    // Far below the thread's 30 s idle wait: the stop woke it.
    EXPECT_LT(timer.elapsed(), 20000);
}
}  // namespace
