// The bridge's call statistics over the scripted client library: the order of the client
// requests of one refresh, where each figure lands in the answer, participants, the server
// address, the gathering switch and the two limits. The library's records are built by the record
// writer from the statistics field tables.

#include <gtest/gtest.h>

#include <QStringList>

#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDParticipantStatistics.h"
#include "NDRequestResponseGetCallStatistics.h"

namespace
{
QString DescribeStatistics(const NDRequestResponse* message)
{
    const auto* s = dynamic_cast<const NDRequestResponseGetCallStatistics*>(message);
    if (s == nullptr)
        return QString();
    QStringList values;
#define ND_STATISTICS_TEST_FIELD(name) values << QString::number(s->Get##name());
    ND_CALL_STATISTICS_FIELDS(ND_STATISTICS_TEST_FIELD)
#undef ND_STATISTICS_TEST_FIELD
    QStringList participants;
    for (int i = 0; i < s->GetParticipantCount(); ++i)
    {
        const auto p = s->GetParticipantStatistics(i);
        QStringList numbers;
        for (int v = 0; v < NDParticipantStatistics::kValueCount; ++v)
            numbers << QString::number(p->GetValue(v));
        participants << QStringLiteral("%1:%2:%3:%4")
                            .arg(p->GetIndex())
                            .arg(p->GetName(), p->GetAddress(), numbers.join(QLatin1Char(',')));
    }
    return QStringLiteral("op=%1 fields=%2 server=%3 participants=%4")
        .arg(s->GetOperation())
        .arg(values.join(QLatin1Char(',')), s->GetServerAddress(),
             participants.join(QLatin1Char(';')));
}

// Sixteen words with values base, base + 1, ...
QByteArray Words(uint32_t base, int count = 16)
{
    NDClientRecordWriter w;
    for (int i = 0; i < count; ++i) w.U32(base + uint32_t(i));
    return w.Bytes();
}

QByteArray Word(int32_t value)
{
    return NDClientRecordWriter().I32(value).Bytes();
}

// The participant record as the client library lays it out: index, success byte, then the
// statistics as a record of their own (aligned to their 32-bit words), the URI before the name.
QByteArray Participant(uint32_t index, const QByteArray& name, const QByteArray& uri, int base)
{
    NDClientRecordWriter statistics;
    statistics.Text(uri, 257).Text(name, 128);
    statistics.I32(5).I32(6).I32(base).I32(base + 1);  // left, top, right, bottom
    for (int i = 0; i < 7; ++i) statistics.I32(base + 2 + i);
    NDClientRecordWriter head;
    head.U32(index).U8(1).U8(0).U8(0).U8(0);
    return head.Bytes() + statistics.Bytes();
}
}  // namespace

class NDBridgeStatisticsFixture : public NDMachineFixture
{
protected:
    void SetUp() override
    {
        NDMachineFixture::SetUp();
        MakeBridge();
        harness->describe = DescribeStatistics;
        library.ClearCalls();
    }

    void ScriptConference(int participants, int failingIndex)
    {
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, 0, Words(100));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, 0, Word(-1));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, 0, Word(2048));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, 0,
                              NDClientRecordWriter().I32(10).I32(20).I32(650).I32(380).Bytes());
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, 0,
                              Words(30, 3));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, 0, Word(7));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, 0, Word(8));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, 0, Word(9));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, 0, Word(42));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, 0,
                              Words(2, 2));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, 0, Word(-99));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO, 0, Words(200));
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, 0, Word(37));
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, 0, Word(participants));
        library.SetRecordSize(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, 4);
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT,
                              [failingIndex](QByteArray& record) -> NabroUint
                              {
                                  if (record.size() != 440)
                                      return 2;
                                  uint32_t index = 0;
                                  std::memcpy(&index, record.constData(), 4);
                                  if (int(index) == failingIndex)
                                      return 1;
                                  // A name that fills its field but for the NUL, a URI with a
                                  // non-ASCII letter.
                                  const QByteArray name = index == 0 ? QByteArray(127, 'n') : "Bob";
                                  record = Participant(index, name, "sip:b\xc3\xb8@x",
                                                       1000 * int(index + 1));
                                  return 0;
                              });
    }

    NDControllerHarness::Received Ask(int operation)
    {
        const size_t before = AnswersOf(ND_REQUEST_TYPE_GET_CALL_STATISTICS).size();
        harness->Send(new NDRequestResponseGetCallStatistics(operation));
        EXPECT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_GET_CALL_STATISTICS, before + 1));
        const auto answers = AnswersOf(ND_REQUEST_TYPE_GET_CALL_STATISTICS);
        return answers.size() > before ? answers[before] : NDControllerHarness::Received{};
    }

    // The requests made, as private numbers or public numbers.
    std::vector<uint32_t> Asked()
    {
        std::vector<uint32_t> numbers;
        for (const auto& call : library.Calls())
            if (call.function == "SendRequest")
                numbers.push_back(call.privateNumber ? call.privateNumber : call.number);
        return numbers;
    }

    static QString Part(const QString& fields, const QString& name)
    {
        const QString key = name + QLatin1Char('=');
        for (const QString& part : fields.split(QLatin1Char(' ')))
            if (part.startsWith(key))
                return part.mid(key.size());
        return QStringLiteral("<none>");
    }
};

using NDBridgeStatistics = NDBridgeStatisticsFixture;

TEST_F(NDBridgeStatistics, RefreshAsksInOrderAndAnswersEveryField)
{
    ScriptConference(3, 1);
    const auto answer = Ask(0);
    const std::vector<uint32_t> order = {
        NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS,
        NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS,
        NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT,
        NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT,
        NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO,
        NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL,
    };
    EXPECT_EQ(Asked(), order);
    for (const auto& call : library.Calls())
        if (call.privateNumber != 0)
        {
            EXPECT_EQ(call.index, 0u);
        }
    EXPECT_FALSE(answer.answerTimeStamped);
    // Fields in declaration order: bandwidth words 2, 6, 10, 12, 14, 3, 7, 11, 13, 15; maximums;
    // encode 640x360 (right minus left); frame rates; I-frames, FIRs, NACKs, RTT; rate shaper
    // words 0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 3, 7; CPU; layers; echo coupling.
    EXPECT_EQ(Part(answer.fields, "fields"),
              QStringLiteral("102,106,110,112,114,103,107,111,113,115,-1,2048,640,360,30,31,32,7,"
                             "8,9,42,200,204,208,212,202,206,210,214,201,205,203,207,37,2,3,-99"));
    // Participants 0 and 2 (1 failed); the width is the rectangle's right value.
    EXPECT_EQ(Part(answer.fields, "participants"),
              QStringLiteral("0:%1:sip:b\u00f8@x:1000,1001,1002,1003,1004,1005,1006,1007,1008;"
                             "2:Bob:sip:b\u00f8@x:3000,3001,3002,3003,3004,3005,3006,3007,3008")
                  .arg(QString(127, QLatin1Char('n'))));
    EXPECT_TRUE(NDTestLoggedStart(
        capture, ND_LOG_ERROR, "NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT return error"));
}

TEST_F(NDBridgeStatistics, FailedReadsAndUnknownOperationsAreAnsweredAsFailed)
{
    // The bandwidth query fails: nothing else is asked, and the object comes back failed.
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, 1);
    EXPECT_EQ(Ask(0).status, 2);
    EXPECT_EQ(Asked(), std::vector<uint32_t>{NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO});
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR,
                                  "NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO return error"));
    // A later query failing leaves only its own fields.
    ScriptConference(0, -1);
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, 1);
    const auto partial = Ask(0);
    EXPECT_EQ(partial.status, 0);
    EXPECT_TRUE(Part(partial.fields, "fields").contains(QStringLiteral(",7,8,9,0,200,")));

    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, 0,
                          NDClientRecordWriter().Text("192.0.2.7", 257).Bytes());
    const auto server = Ask(1);
    EXPECT_EQ(server.status, 0);
    EXPECT_EQ(Part(server.fields, "server"), QStringLiteral("192.0.2.7"));
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, 1);
    EXPECT_EQ(Ask(1).status, 2);

    EXPECT_EQ(Ask(6).status, 2);
    EXPECT_EQ(Ask(-1).status, 2);
}

TEST_F(NDBridgeStatistics, OutsideAConferenceEveryFieldIsZero)
{
    // The client reports success and leaves the records as sent; no participants.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, 0, Word(0));
    library.SetRecordSize(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, 4);
    const auto answer = Ask(0);
    EXPECT_EQ(Part(answer.fields, "fields"),
              QStringList(37, QStringLiteral("0")).join(QLatin1Char(',')));
    EXPECT_EQ(Part(answer.fields, "participants"), QString());
}

TEST_F(NDBridgeStatistics, GatheringSwitchAnswersItsOutcome)
{
    EXPECT_EQ(Ask(4).status, 1);
    EXPECT_EQ(Ask(5).status, 1);
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE, 1);
    const auto refused = Ask(5);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.errorCode, 2);
    EXPECT_EQ(Asked(), (std::vector<uint32_t>{NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE,
                                              NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE,
                                              NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE}));
}

TEST_F(NDBridgeStatistics, LimitsAreSentAndTheObjectStaysTheSenders)
{
    // The window keeps one object for its limit changes: the bridge neither answers nor deletes.
    NDRequestResponseGetCallStatistics limits(2);
    limits.SetVideoRecvMax(512);
    limits.SetVideoSendMax(-1);
    OnBridge([&] { bridge->HandleGetCallStatistics(&limits); });
    limits.SetOperation(3);
    OnBridge([&] { bridge->HandleGetCallStatistics(&limits); });
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, 1);
    limits.SetOperation(2);
    OnBridge([&] { bridge->HandleGetCallStatistics(&limits); });
    std::vector<std::pair<uint32_t, QByteArray>> sent;
    for (const auto& call : library.Calls())
        if (call.privateNumber != 0)
            sent.emplace_back(call.privateNumber, call.privateData);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0],
              std::make_pair(uint32_t(NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS), Word(512)));
    EXPECT_EQ(sent[1],
              std::make_pair(uint32_t(NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS), Word(-1)));
    EXPECT_EQ(sent[2].first, uint32_t(NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS));
    Settle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(AnswersOf(ND_REQUEST_TYPE_GET_CALL_STATISTICS).empty());
    EXPECT_EQ(limits.GetStatus(), 0);
}

TEST_F(NDBridgeStatistics, RefreshesFromTheGuiThreadWhileOutEventsArrive)
{
    ScriptConference(2, -1);
    constexpr int kEach = 20;
    std::thread events(
        [this]
        {
            for (int i = 0; i < kEach; ++i)
                library.Emit(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED,
                             NDClientRecordWriter().U32(3).Bytes(), i % 2);
        });
    for (int i = 0; i < kEach; ++i) harness->Send(new NDRequestResponseGetCallStatistics(i % 2));
    events.join();
    EXPECT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_GET_CALL_STATISTICS, kEach, 30000));
}
