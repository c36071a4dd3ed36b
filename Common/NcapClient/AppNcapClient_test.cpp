// The NCAP client on the test clock: numbering, the transaction map with its 10-second timers,
// the race of a response with its time-out, routing of every message kind, refusals, the queue's
// limits, stopping with transactions still waiting, and the redacted SENT and RECEIVED lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppNcapClientHarness.h"
#include "AppNcapTransaction.h"
#include "RuxLogCapture.h"

namespace
{
using appncaptest::Document;
using appncaptest::Gate;
using appncaptest::NcapPairTest;
using appncaptest::Read;
using appncaptest::Reported;

// What a manager or participant sends; the namespace prefix and URI are theirs.
std::string Manager(const std::string& body)
{
    return "<m:Root xmlns:m=\"http://manager.example.net/ncap\">" + body + "</m:Root>";
}

std::string ResponseFor(AppNcapTransactionId id, const char* code = "OK")
{
    return Manager("<Response><RequestID>" + std::to_string(id) + "</RequestID><ResponseCode>" +
                   code + "</ResponseCode><ReasonCode></ReasonCode></Response>");
}

const char kBindUser[] =
    "<m:Root xmlns:m=\"http://manager.example.net/ncap\"><Request><RequestID>7</RequestID>"
    "<BindUser><Username>alice@example.org</Username><Challenge>4f2a9c17</Challenge>"
    "</BindUser></Request></m:Root>";

const char kJoinToLegacy[] =
    "<m:Root xmlns:m=\"http://manager.example.net/ncap\"><Request><RequestID>21</RequestID>"
    "<JoinToLegacy><Token>tk-5521</Token><Prefix>9</Prefix><FromUserName>alice</FromUserName>"
    "<FromExtNumber>1001</FromExtNumber><ToExtension>2002</ToExtension>"
    "<EndpointGuid>0F3A</EndpointGuid></JoinToLegacy></Request></m:Root>";

const char kLectureMode[] =
    "<m:Root xmlns:m=\"http://manager.example.net/ncap\"><Request><RequestID>20</RequestID>"
    "<LectureMode><LectureStatusUpdate><Lecture>true</Lecture></LectureStatusUpdate>"
    "</LectureMode></Request></m:Root>";

const char kCameraIndication[] =
    "<Root><Indication><SourceUri>sip:carol@example.org</SourceUri>"
    "<DestinationUri>sip:bob@example.org</DestinationUri><IndicationID>12</IndicationID>"
    "<RemoteControl><CameraCommand><CameraContol>ZoomOut</CameraContol></CameraCommand>"
    "</RemoteControl></Indication></Root>";

const char kExtension[] =
    "<Root><Extension><x:Chat xmlns:x=\"urn:example:chat\">hello</x:Chat></Extension></Root>";

// The id a written request or indication carries.
AppNcapTransactionId IdOf(const std::string& text)
{
    auto m = Read(text);
    if (!m)
        return 0;
    if (const NCAP20RequestMessage* r = NCAP20MessageGetRequest(m.get()))
        return *NCAP20RequestMessageGetRequestID(r);
    if (const NCAP20IndicationMessage* i = NCAP20MessageGetIndication(m.get()))
        return *NCAP20IndicationMessageGetIndicationID(i);
    return 0;
}

size_t CountFor(const std::vector<Reported>& reported, AppNcapTransactionId id)
{
    size_t n = 0;
    for (const Reported& r : reported) n += r.id == id;
    return n;
}

TEST_F(NcapPairTest, RequestsAndIndicationsShareOneCounterStartingAtOne)
{
    AppNcapTransaction* subscribe = AppNcapEventSubscribeTransactionCreate(a_.client, 0, true);
    ASSERT_TRUE(subscribe);
    EXPECT_EQ(AppNcapTransactionGetId(subscribe), 0u);
    ASSERT_TRUE(AppNcapEventSubscribeTransactionSend(subscribe));
    AppNcapTransaction* camera = AppNcapRemoteControlTransactionCreate(
        a_.client, "sip:alice@example.org", "sip:bob@example.org", APPNCAP_CAMERA_PAN_LEFT, nullptr,
        nullptr);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(AppNcapRemoteControlTransactionSend(camera));
    // B's own counter: its first indication is 1 as well.
    ASSERT_TRUE(AppNcapRemoteControlTransactionSend(AppNcapRemoteControlTransactionCreate(
        b_.client, "sip:bob@example.org", "sip:alice@example.org", APPNCAP_CAMERA_ZOOM_IN, "c1",
        nullptr)));

    ASSERT_TRUE(a_.WaitSent(2));
    ASSERT_TRUE(b_.WaitSent(1));
    EXPECT_EQ(IdOf(a_.Sent()[0]), 1u);
    EXPECT_EQ(IdOf(a_.Sent()[1]), 2u);
    EXPECT_EQ(IdOf(b_.Sent()[0]), 1u);

    // Each side got the other's indication once, as event 13 with the sender's SourceUri; the
    // EventSubscribe request is refused by B and never answered.
    ASSERT_TRUE(b_.WaitReported(1));
    ASSERT_TRUE(a_.WaitReported(1));
    const Reported atB = b_.At(0);
    EXPECT_EQ(atB.event, APPNCAP_EVENT_INDICATION_REMOTECONTROL);
    EXPECT_EQ(atB.kind, APPNCAP_TRANSACTION_REMOTECONTROL);
    EXPECT_EQ(atB.id, 2u);
    EXPECT_STREQ(AppNcapRemoteControlTransactionGetSourceUri(atB.transaction),
                 "sip:alice@example.org");
    EXPECT_EQ(AppNcapRemoteControlTransactionGetCommand(atB.transaction), APPNCAP_CAMERA_PAN_LEFT);
    const Reported atA = a_.At(0);
    EXPECT_EQ(atA.event, APPNCAP_EVENT_INDICATION_REMOTECONTROL);
    EXPECT_STREQ(AppNcapRemoteControlTransactionGetCommandId(atA.transaction), "c1");
    EXPECT_EQ(AppNcapRemoteControlTransactionGetCommandData(atA.transaction), nullptr);
    EXPECT_EQ(b_.Sent().size(), 1u);
}

TEST_F(NcapPairTest, AnUnansweredRequestTimesOutOnceAndALateResponseIsDropped)
{
    LogCapture log("debug@AppNcap");
    ASSERT_TRUE(AppNcapPublishCapabilitiesTransactionSend(
        AppNcapPublishCapabilitiesTransactionCreate(a_.client, "NabroRoom Camera")));
    ASSERT_TRUE(a_.WaitSent(1));
    const AppNcapTransactionId id = IdOf(a_.Sent()[0]);
    ASSERT_EQ(id, 1u);
    ASSERT_TRUE(WaitPendingTimers(1));

    ASSERT_TRUE(Advance(RuxTimeFromMilliseconds(9999)));
    // Anything queued by then has been handled once B answered nothing and A reported nothing.
    ASSERT_TRUE(Deliver(a_, ResponseFor(99)));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return log.Count(RUX_LOG_ERROR, "Could not find transaction for received response"); }));
    EXPECT_TRUE(a_.ReportedSnapshot().empty());

    ASSERT_TRUE(Advance(RuxTimeFromMilliseconds(1)));
    ASSERT_TRUE(a_.WaitReported(1));
    const Reported timedOut = a_.At(0);
    EXPECT_EQ(timedOut.event, APPNCAP_EVENT_TIMEOUT);
    EXPECT_EQ(timedOut.id, id);
    EXPECT_EQ(timedOut.kind, APPNCAP_TRANSACTION_PUBLISHCAPABILITIES);
    EXPECT_EQ(AppNcapTransactionGetResult(timedOut.transaction), 0);

    ASSERT_TRUE(Deliver(a_, ResponseFor(id)));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_ERROR, "Could not find transaction for received response") ==
                   2;
        }));
    ASSERT_TRUE(Advance(RuxTimeFromSeconds(30)));
    EXPECT_EQ(a_.ReportedSnapshot().size(), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Failed to handle NCAP Response"), 2u);
}

// The response is queued while the timer fires, in both orders: every request is reported once.
TEST_F(NcapPairTest, AResponseRacingItsTimeOutIsReportedExactlyOnce)
{
    constexpr int kRounds = 24;
    a_.forward = false;  // B would refuse the EventSubscribe anyway
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        const size_t sentBefore = a_.Sent().size();
        ASSERT_TRUE(AppNcapEventSubscribeTransactionSend(
            AppNcapEventSubscribeTransactionCreate(a_.client, 1, true)));
        ASSERT_TRUE(a_.WaitSent(sentBefore + 1));
        const AppNcapTransactionId id = IdOf(a_.Sent().back());
        ASSERT_TRUE(WaitPendingTimers(1));

        // Hold A's thread inside the handling of an extension message.
        Gate gate;
        const size_t reportedBefore = a_.ReportedSnapshot().size();
        a_.onEvent = [&](int32_t event, AppNcapTransaction* t)
        {
            if (event != APPNCAP_EVENT_EXTENSION)
                return false;
            gate.Enter();
            return AppNcapClientTransactionClose(t);
        };
        ASSERT_TRUE(Deliver(a_, kExtension));
        ASSERT_TRUE(gate.WaitEntered());
        const bool responseFirst = round % 2 == 0;
        if (responseFirst)
        {
            ASSERT_TRUE(Deliver(a_, ResponseFor(id)));
        }
        ASSERT_TRUE(Advance(RuxTimeFromSeconds(10)));
        if (!responseFirst)
        {
            ASSERT_TRUE(Deliver(a_, ResponseFor(id)));
        }
        gate.Open();

        // The extension, then exactly one report of the request.
        ASSERT_TRUE(a_.WaitReported(reportedBefore + 2));
        ASSERT_TRUE(Advance(RuxTimeFromSeconds(10)));
        ASSERT_TRUE(Deliver(a_, kExtension));  // a marker: everything before it was handled
        ASSERT_TRUE(a_.WaitReported(reportedBefore + 3));
        a_.onEvent = nullptr;
        const std::vector<Reported> reported = a_.ReportedSnapshot();
        EXPECT_EQ(CountFor(reported, id), 1u);
        const Reported& answer = reported[reportedBefore + 1];
        EXPECT_EQ(answer.id, id);
        EXPECT_EQ(answer.event,
                  responseFirst ? APPNCAP_EVENT_RESPONSE_EVENTSUBSCRIBE : APPNCAP_EVENT_TIMEOUT);
        EXPECT_EQ(AppNcapTransactionGetResult(answer.transaction), responseFirst ? 1 : 0);
        a_.CloseAll();
    }
}

TEST_F(NcapPairTest, ResponsesAreRoutedByTheKindOfTheirRequest)
{
    a_.forward = false;
    ASSERT_TRUE(AppNcapEventSubscribeTransactionSend(
        AppNcapEventSubscribeTransactionCreate(a_.client, 0, true)));
    ASSERT_TRUE(AppNcapPublishCapabilitiesTransactionSend(
        AppNcapPublishCapabilitiesTransactionCreate(a_.client, "NabroRoom Camera")));
    ASSERT_TRUE(a_.WaitSent(2));
    ASSERT_TRUE(Deliver(a_, ResponseFor(2, "Error")));
    ASSERT_TRUE(Deliver(a_, ResponseFor(1)));
    ASSERT_TRUE(Deliver(a_, kExtension));
    ASSERT_TRUE(a_.WaitReported(3));
    const std::vector<Reported> r = a_.ReportedSnapshot();
    EXPECT_EQ(r[0].event, APPNCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES);
    EXPECT_EQ(r[0].id, 2u);
    EXPECT_EQ(AppNcapTransactionGetResult(r[0].transaction), APPNCAP_RESPONSE_NONE);
    EXPECT_EQ(r[1].event, APPNCAP_EVENT_RESPONSE_EVENTSUBSCRIBE);
    EXPECT_EQ(r[1].id, 1u);
    EXPECT_EQ(AppNcapTransactionGetResult(r[1].transaction), APPNCAP_RESPONSE_OK);
    EXPECT_EQ(r[2].event, APPNCAP_EVENT_EXTENSION);
    EXPECT_EQ(r[2].id, 0u);
    EXPECT_EQ(r[2].kind, APPNCAP_TRANSACTION_EXTENSION);
    // The timers were stopped with the responses.
    ASSERT_TRUE(Advance(RuxTimeFromSeconds(20)));
    ASSERT_TRUE(Deliver(a_, kExtension));
    ASSERT_TRUE(a_.WaitReported(4));
    EXPECT_EQ(a_.ReportedSnapshot().size(), 4u);
}

TEST_F(NcapPairTest, RequestsTheEndpointDoesNotServeAreRefusedAndNeverAnswered)
{
    LogCapture log("debug@AppNcap");
    const char* bodies[] = {
        "<EventSubscribe><EventType>FeccEndpointUpdate</EventType><Subscribe>true</Subscribe>"
        "</EventSubscribe>",
        "<PublishCapabilities><ControllableCameraCapability><ControllableCamera>"
        "<CameraIdentifier>c</CameraIdentifier></ControllableCamera>"
        "</ControllableCameraCapability></PublishCapabilities>",
        "<ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>true</FullInfo>"
        "<RecordersAdded>false</RecordersAdded><RecorderCount>0</RecorderCount>"
        "<WebcastersAdded>false</WebcastersAdded><WebcastCount>0</WebcastCount>"
        "</ServerConferenceInfoUpdate></ServerEventNotify>",
    };
    for (const char* body : bodies)
        ASSERT_TRUE(Deliver(
            b_, Manager(std::string("<Request><RequestID>3</RequestID>") + body + "</Request>")));
    ASSERT_TRUE(Deliver(b_, kExtension));
    ASSERT_TRUE(b_.WaitReported(1));
    EXPECT_EQ(b_.At(0).event, APPNCAP_EVENT_EXTENSION);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Received unrecognized request"), 3u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Failed to handle NCAP Request"), 3u);
    EXPECT_TRUE(b_.Sent().empty());
}

TEST_F(NcapPairTest, LectureModeAndJoinToLegacyAreReportedWithKindZero)
{
    LogCapture log("info@AppNcap");
    ASSERT_TRUE(Deliver(b_, kLectureMode));
    ASSERT_TRUE(Deliver(b_, kJoinToLegacy));
    ASSERT_TRUE(b_.WaitReported(2));
    EXPECT_EQ(b_.At(0).event, APPNCAP_EVENT_REQUEST_LECTUREMODE);
    EXPECT_EQ(b_.At(0).kind, APPNCAP_TRANSACTION_NONE);
    EXPECT_EQ(b_.At(0).id, 20u);
    EXPECT_EQ(b_.At(1).event, APPNCAP_EVENT_REQUEST_JOINTOLEGACY);
    EXPECT_EQ(b_.At(1).kind, APPNCAP_TRANSACTION_NONE);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Received  request on channel B with request ID 20"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Received  request on channel B with request ID 21"), 1u);
}

TEST_F(NcapPairTest, TextThatIsNoMessageIsDroppedWithItsReason)
{
    LogCapture log("debug@AppNcap");
    ASSERT_TRUE(Deliver(b_, "<Root></Root>"));
    ASSERT_TRUE(Deliver(b_, "<Root><Request><RequestID>1</Request>"));
    ASSERT_TRUE(Deliver(b_, "not xml at all"));
    ASSERT_TRUE(Deliver(b_, kExtension));
    ASSERT_TRUE(b_.WaitReported(1));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Unknown NCAP message type"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "NCAP message parse failed"), 2u);
    EXPECT_EQ(b_.ReportedSnapshot().size(), 1u);
}

TEST_F(NcapPairTest, MessagesOutsideTheRunningTimeAreDroppedAndTheNameIsCut)
{
    LogCapture log("debug@AppNcap");
    appncaptest::Side idle;
    AppNcapClient* client = Create("ConfInfoUpdate12", &idle);  // 16 characters
    ASSERT_TRUE(client);
    EXPECT_STREQ(AppNcapClientGetChannelName(client), "ConfInfoUpdate1");
    EXPECT_FALSE(AppNcapClientReceiveMessage(client, kExtension, sizeof kExtension - 1));
    ASSERT_TRUE(AppNcapClientStart(client));
    ASSERT_TRUE(AppNcapClientReceiveMessage(client, kExtension, sizeof kExtension - 1));
    ASSERT_TRUE(idle.WaitReported(1));
    idle.CloseAll();
    ASSERT_TRUE(AppNcapClientStop(client));
    EXPECT_FALSE(AppNcapClientReceiveMessage(client, kExtension, sizeof kExtension - 1));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "NCAP is not started. Dropping event"), 2u);
    AppNcapClientDestroy(client);
}

TEST_F(NcapPairTest, AFullQueueIsTriedThreeTimesThenRefused)
{
    LogCapture log("debug@AppNcap");
    Gate gate;
    a_.forward = false;
    a_.onSend = [&](const std::string&) { gate.Enter(); };
    ASSERT_TRUE(AppNcapExtensionMessageTransactionSend(
        AppNcapExtensionMessageTransactionCreate(a_.client, "<x:Ping xmlns:x=\"urn:x\"/>")));
    ASSERT_TRUE(gate.WaitEntered());
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(Deliver(a_, kExtension)) << i;
    EXPECT_FALSE(Deliver(a_, kExtension));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxQueueTryPush() failed, queue probably full!"), 3u);
    gate.Open();
    ASSERT_TRUE(a_.WaitReported(15));
}

TEST_F(NcapPairTest, StopClosesWaitingTransactionsWithoutReportingThem)
{
    a_.forward = false;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AppNcapEventSubscribeTransactionSend(
            AppNcapEventSubscribeTransactionCreate(a_.client, 0, true)));
    ASSERT_TRUE(a_.WaitSent(3));
    ASSERT_TRUE(WaitPendingTimers(3));
    ASSERT_TRUE(AppNcapClientStop(a_.client));
    EXPECT_EQ(RuxTimerManagerGetHeapSize(RuxSocketTimerLoopGetTimerManager(&loop_), 0), 0u);
    ASSERT_TRUE(Advance(RuxTimeFromSeconds(20)));
    EXPECT_TRUE(a_.ReportedSnapshot().empty());
    AppNcapClientDestroy(a_.client);
    a_.client = nullptr;
    // B never saw a message, so the allocator holds B alone: its client, queue and map.
}

TEST_F(NcapPairTest, BindUserAnswerCarriesTheChallengeResponseToThePeer)
{
    LogCapture log("debug@AppNcap");
    b_.onEvent = [](int32_t event, AppNcapTransaction* t)
    {
        return event == APPNCAP_EVENT_REQUEST_BINDUSER &&
               AppNcapBindUserTransactionRespond(t, APPNCAP_RESPONSE_OK, nullptr, "9d41e80b");
    };
    const size_t before = allocator_.liveBlocks();
    ASSERT_TRUE(Deliver(b_, kBindUser));
    ASSERT_TRUE(b_.WaitSent(1));
    EXPECT_EQ(b_.Sent()[0],
              Document("<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode>"
                       "<ReasonCode></ReasonCode><BindUser><ChallengeResponse>9d41e80b"
                       "</ChallengeResponse></BindUser></Response>"));
    // A never sent request 7: it drops the answer.
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_ERROR, "Could not find transaction for received response") ==
                   1;
        }));
    // The answered transaction was closed on B's thread.
    EXPECT_TRUE(RuxTestWaitFor([&] { return allocator_.liveBlocks() == before; }));
    EXPECT_FALSE(b_.At(0).open);
}

TEST_F(NcapPairTest, ARespondThatCannotBeBuiltLeavesTheTransactionWithTheCaller)
{
    LogCapture log("debug@AppNcap");
    ASSERT_TRUE(Deliver(b_, kBindUser));
    ASSERT_TRUE(b_.WaitReported(1));
    AppNcapTransaction* t = b_.At(0).transaction;
    for (long k = 1; k <= 4; ++k)
    {
        allocator_.failOnce(k);
        EXPECT_FALSE(AppNcapBindUserTransactionRespond(t, 1, "text", "9d41e80b")) << k;
        allocator_.failOnce(0);
    }
    EXPECT_GE(log.Count(RUX_LOG_ERROR, "Response build failed"), 1u);
    EXPECT_EQ(AppNcapTransactionGetResult(t), 0);  // no response kept
    EXPECT_TRUE(b_.Close(0));
    ASSERT_TRUE(Deliver(b_, kExtension));
    ASSERT_TRUE(b_.WaitReported(2));
    EXPECT_TRUE(b_.Sent().empty());
}

TEST_F(NcapPairTest, SecretsAreMaskedInSentAndReceivedLines)
{
    LogCapture log("sent@AppNcap");
    b_.onEvent = [](int32_t event, AppNcapTransaction* t)
    {
        return event == APPNCAP_EVENT_REQUEST_BINDUSER &&
               AppNcapBindUserTransactionRespond(t, 1, nullptr, "9d41e80b");
    };
    b_.forward = false;
    ASSERT_TRUE(Deliver(b_, kBindUser));
    ASSERT_TRUE(Deliver(b_, kJoinToLegacy));
    ASSERT_TRUE(b_.WaitReported(2));
    ASSERT_TRUE(b_.WaitSent(1));
    EXPECT_EQ(log.Count(RUX_LOG_RECEIVED,
                        "<m:Root xmlns:m=\"http://manager.example.net/ncap\"><Request>"
                        "<RequestID>7</RequestID><BindUser><Username>alice@example.org</Username>"
                        "<Challenge>***</Challenge></BindUser></Request></m:Root>"),
              1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_SENT, Document("<Response><RequestID>7</RequestID><ResponseCode>OK"
                                         "</ResponseCode><ReasonCode></ReasonCode><BindUser>"
                                         "<ChallengeResponse>***</ChallengeResponse></BindUser>"
                                         "</Response>")),
        1u);
    EXPECT_EQ(log.Count(RUX_LOG_RECEIVED,
                        "<m:Root xmlns:m=\"http://manager.example.net/ncap\"><Request>"
                        "<RequestID>21</RequestID><JoinToLegacy><Token>***</Token>"
                        "<Prefix>9</Prefix><FromUserName>alice</FromUserName>"
                        "<FromExtNumber>1001</FromExtNumber><ToExtension>2002</ToExtension>"
                        "<EndpointGuid>0F3A</EndpointGuid></JoinToLegacy></Request></m:Root>"),
              1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_RECEIVED, "4f2a9c17"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_SENT, "9d41e80b"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_RECEIVED, "tk-5521"), 0u);
}
}  // namespace

namespace
{
// Messages arrive on one thread, answers and closes come from two others, time-outs from the
// timer thread; meant for the tsan preset as much as for the default one.
TEST_F(NcapPairTest, ReceivingAnsweringClosingAndTimersOnTheirOwnThreads)
{
    constexpr int kEach = 40;
    constexpr int kTimeouts = 5;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<AppNcapTransaction*> toAnswer, toClose;
    bool feedingDone = false;
    b_.forward = false;
    b_.onEvent = [&](int32_t event, AppNcapTransaction* t)
    {
        std::lock_guard lock(mutex);
        (event == APPNCAP_EVENT_REQUEST_BINDUSER ? toAnswer : toClose).push_back(t);
        changed.notify_all();
        return true;
    };
    std::atomic<int> timeouts{0};
    a_.forward = false;
    a_.onEvent = [&](int32_t event, AppNcapTransaction* t)
    {
        timeouts += event == APPNCAP_EVENT_TIMEOUT;
        return AppNcapClientTransactionClose(t);
    };

    // Each worker hands on what it is given until the feeder is done and its list is empty.
    auto worker = [&](std::vector<AppNcapTransaction*>& list, auto handOn)
    {
        for (;;)
        {
            AppNcapTransaction* t;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !list.empty() || feedingDone; });
                if (list.empty())
                    return;
                t = list.back();
                list.pop_back();
            }
            while (!handOn(t)) std::this_thread::yield();  // a full queue leaves it with us
        }
    };
    std::thread responder(worker, std::ref(toAnswer),
                          [](AppNcapTransaction* t)
                          { return AppNcapBindUserTransactionRespond(t, 1, nullptr, "9d41e80b"); });
    std::thread closer(worker, std::ref(toClose),
                       [](AppNcapTransaction* t) { return AppNcapKeypressTransactionClose(t); });
    std::thread feeder(
        [&]
        {
            for (int i = 1; i <= kEach; ++i)
            {
                const std::string bind = Manager("<Request><RequestID>" + std::to_string(i) +
                                                 "</RequestID><BindUser/></Request>");
                const std::string key =
                    Manager("<Request><RequestID>" + std::to_string(1000 + i) +
                            "</RequestID><Keypress><KeyCode>" + std::to_string(i) +
                            "</KeyCode></Keypress></Request>");
                while (!Deliver(b_, bind)) std::this_thread::yield();
                while (!Deliver(b_, key)) std::this_thread::yield();
            }
        });

    for (int i = 0; i < kTimeouts; ++i)
        EXPECT_TRUE(AppNcapEventSubscribeTransactionSend(
            AppNcapEventSubscribeTransactionCreate(a_.client, 0, true)));
    EXPECT_TRUE(a_.WaitSent(kTimeouts));
    EXPECT_TRUE(WaitPendingTimers(kTimeouts));
    EXPECT_TRUE(Advance(RuxTimeFromSeconds(10)));
    EXPECT_TRUE(RuxTestWaitFor([&] { return timeouts.load() == kTimeouts; }, 20000));

    feeder.join();
    EXPECT_TRUE(RuxTestWaitFor([&] { return b_.ReportedSnapshot().size() == 2 * kEach; }, 20000));
    {
        std::lock_guard lock(mutex);
        feedingDone = true;
        changed.notify_all();
    }
    responder.join();
    closer.join();
    EXPECT_TRUE(b_.WaitSent(kEach));
    std::vector<AppNcapTransactionId> answered;
    for (const std::string& text : b_.Sent())
        answered.push_back(*NCAP20ResponseMessageGetRequestID(
            NCAP20MessageGetResponse(appncaptest::Read(text).get())));
    std::sort(answered.begin(), answered.end());
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(answered.at(i), static_cast<uint32_t>(i + 1));
}
}  // namespace
