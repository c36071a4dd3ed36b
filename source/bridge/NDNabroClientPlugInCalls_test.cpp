// The bridge's call roads over the scripted client library: calls, joins, invitations, the own
// conference, leave and answer; the conference-active work; layout, snap, resize and self view;
// quit, sounds and the small requests. Records are checked against the field tables' writer.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <algorithm>
#include <thread>

#include "NDContact.h"
#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseEvaluateResizeSnap.h"
#include "NDRequestResponseGetEchoAndGainInfo.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDSettings.h"
#include "NabroClientPortalRequestRecords.h"

namespace
{
// A contact whose two names differ, so that a check can tell which one the bridge took. For "Bob"
// the prior name is "Bob (before)": the log line of the direct call shows "Bob", while the
// conference display name the bridge keeps is "Bob (before)". The kind goes in as the special
// attributes and decides how the bridge reads the contact, for instance as an entity (0) or a
// typed address (2).
NDContact NDCallsTestContact(int kind, const QString& entity, const QString& name,
                             int entityType = 0)
{
    NDContact contact;
    contact.SetSpecialAttributes(kind);
    contact.SetEntityID(entity);
    contact.SetDisplayName(name);
    contact.SetPriorDisplayName(name + QStringLiteral(" (before)"));
    contact.SetEntityType(entityType);
    return contact;
}

// Builds a request on the heap for Send. The bridge keeps, answers or deletes it afterwards, so a
// test that needs the request id reads it before sending and later uses the pointer for comparison
// alone. In these tests type 1 calls, 2 aborts, 3 joins and 6 invites. An empty contact list is
// valid input: aborts carry none, and the refusal checks depend on it.
NDRequestResponseCallJoinInvite* NDCallsTestCall(int callType, std::vector<NDContact> contacts,
                                                 const QString& pin = QString())
{
    auto* call = new NDRequestResponseCallJoinInvite();
    call->SetCallType(callType);
    for (const NDContact& contact : contacts) call->AddContact(contact);
    call->SetRoomPin(pin);
    return call;
}

// The record as the portal library reads it: its own structure, zero-filled past the bytes sent.
template <typename Record>
Record NDCallsTestAs(const QByteArray& bytes)
{
    // The bytes are copied into a real Record instead of being read through a cast pointer, since
    // a byte array promises no alignment for the structure. The smaller of the two sizes bounds
    // the copy. A short record would therefore show up as zeros and empty strings, which is why
    // tests compare the record's size with the structure's size too.
    Record record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, bytes.constData(), std::min<size_t>(bytes.size(), sizeof record));
    return record;
}

// Reads one 32-bit number in the machine's own byte order, at any offset, aligned or not. A record
// that ends before offset + 4 yields 0 instead of a read past its end. The portal records have
// their request code at offset 0 and the request's id at offset 4; the layout record has the
// preferred flag at 0.
int32_t NDCallsTestI32(const QByteArray& record, int offset)
{
    int32_t value = 0;
    if (record.size() >= offset + 4)
        std::memcpy(&value, record.constData() + offset, 4);
    return value;
}

// The fields a test reads of the messages that reach the harness.
QString NDCallsTestDescribe(const NDRequestResponse* message)
{
    // The casts are tried in turn and the first match gives the text; a message of another type
    // gives a null string. MakeCallsBridge hands this function to the harness, and tests find the
    // text in the fields of a received item. A new message type needs a branch here before its
    // fields can be compared.
    if (const auto* call = dynamic_cast<const NDRequestResponseCallJoinInvite*>(message))
        return QStringLiteral("join %1 outcome %2")
            .arg(call->GetJoinStatus())
            .arg(call->GetOutcomeType());
    if (const auto* quit = dynamic_cast<const NDRequestResponseQuit*>(message))
        return QStringLiteral("quit %1").arg(quit->GetQuitType());
    if (const auto* layout = dynamic_cast<const NDRequestResponseConferenceLayout*>(message))
        return QStringLiteral("limit %1 preferred %2")
            .arg(layout->GetParticipantLimit())
            .arg(layout->GetDisplayPreferred() ? 1 : 0);
    if (const auto* preview = dynamic_cast<const NDRequestResponsePreviewMode*>(message))
        return QStringLiteral("preview %1").arg(preview->GetPreviewMode());
    if (const auto* snap = dynamic_cast<const NDRequestResponseEvaluateResizeSnap*>(message))
        return QStringLiteral("%1x%2").arg(snap->GetSnappedWidth()).arg(snap->GetSnappedHeight());
    if (const auto* mute = dynamic_cast<const NDRequestResponseSetVolumeOrMute*>(message))
        return QStringLiteral("device %1 value %2")
            .arg(static_cast<int>(mute->GetDeviceType()))
            .arg(mute->GetValue());
    if (const auto* echo = dynamic_cast<const NDRequestResponseGetEchoAndGainInfo*>(message))
        return QStringLiteral("os %1 own %2")
            .arg(echo->IsOsAecActive() ? 1 : 0)
            .arg(echo->IsAecActive() ? 1 : 0);
    if (const auto* login = dynamic_cast<const NDRequestResponseLogin*>(message))
        return QStringLiteral("login kind %1 guest %2 show %3 user %4")
            .arg(login->GetResponseKind())
            .arg(login->IsGuestLogin() ? 1 : 0)
            .arg(login->GetShowLoginOption() ? 1 : 0)
            .arg(login->GetUserName());
    return QString();
}

// Answers the self-view label key with a text of its own.
class NDCallsTestTranslator : public QTranslator
{
public:
    // Holds the text to answer with. The object has no translation file loaded, and a plain
    // QTranslator would then report itself empty; isEmpty is overridden so that Qt treats it as
    // one that has translations.
    explicit NDCallsTestTranslator(QString text) : text(std::move(text)) {}
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // Context and key are compared by content, since the two pointers come from the caller's
        // own literals.
        if (QLatin1String(context) == QLatin1String("QTND") &&
            QLatin1String(source) == QLatin1String("APP_STRINGS_MWBT_PREVIEW"))
            return text;
        // The null string matters: Qt takes it as "no translation here" and goes on to the next
        // translator or the source text. An empty but non-null string would blank the other labels
        // of the program.
        return QString();
    }

private:
    QString text;
};
}  // namespace

// One fixture under four suite names: the aliases after the class let the tests be grouped and
// filtered by topic while they share this set-up and these helpers. A test first writes any
// special timings or answers, then calls MakeCallsBridge, then sends requests or emits library
// events and compares what the library recorded and what the harness received.
class NDBridgeCallsFixture : public NDMachineFixture
{
protected:
    // Shortens the delays of the read-backs to 20 ms so that they fall within a test's waits. A
    // test that needs another interval writes it into the options before MakeCallsBridge, as the
    // preview test does with 100 ms and the quit tests do with the shutdown interval.
    void SetUp() override
    {
        NDMachineFixture::SetUp();
        // These tests read the bridge's read-backs.
        options.timings.getLayoutMs = 20;
        options.timings.getLayoutLaterMs = 20;
        options.timings.getSelfViewMs = 20;
    }

    // Sets up the bridge for a test of this file. The recorded library calls are dropped last, so
    // that what the bridge sent while starting does not count: the tests rely on sizes such as one
    // portal event after the first call.
    void MakeCallsBridge()
    {
        MakeBridge();
        harness->describe = NDCallsTestDescribe;
        library.ClearCalls();
    }

    // Picks the received items of one kind, in order of arrival, as copies that stay valid while
    // more arrive. The kinds are names such as "ConferenceActive" or "ConferenceEnded"; answers to
    // requests carry "response" and are fetched by request type through AnswersOf instead.
    std::vector<NDControllerHarness::Received> Arrived(const QString& what)
    {
        std::vector<NDControllerHarness::Received> found;
        for (const auto& item : harness->ReceivedSoFar())
            if (item.what == what)
                found.push_back(item);
        return found;
    }

    // The in-events in the order they were sent. Tests compare the whole list, so an extra event
    // or a changed order fails as well as an absent one.
    std::vector<uint32_t> EventNumbers() { return library.EventNumbers(); }

    // The records of one request number. The function name is part of the match because the
    // library's list also holds calls made through its other functions.
    std::vector<NDScriptedClientLibrary::Call> Requests(uint32_t number)
    {
        std::vector<NDScriptedClientLibrary::Call> found;
        for (const auto& call : library.Calls())
            if (call.function == "SendRequest" && call.number == number)
                found.push_back(call);
        return found;
    }

    // Sends and lets the bridge handle the request before returning.
    void SendAndSettle(NDRequestResponse* request)
    {
        // After this line the request is the bridge's and may already be deleted. Settle covers
        // the handling of the request itself; an answer, and above all one that hangs on a timer,
        // is waited for separately with WaitFor or WaitForAnswers.
        harness->Send(request);
        Settle();
    }

    // Looks for a message by its beginning and at the given level, so that a variable tail of the
    // line does not matter.
    bool Logged(int level, const std::string& start)
    {
        return NDTestLoggedStart(capture, level, start);
    }

    // Counts the "AppGui" messages with this beginning whatever their level, over everything
    // captured so far in the test. A line logged once at INFO and once at DEBUG therefore counts
    // as 2, which the resize test uses. A message shorter than the wanted start simply does not
    // match.
    int LoggedCount(const std::string& start)
    {
        int count = 0;
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
            if (record.message.compare(0, start.size(), start) == 0)
                ++count;
        return count;
    }
};

using NDBridgeCalls = NDBridgeCallsFixture;
using NDBridgeConferenceActivity = NDBridgeCallsFixture;
using NDBridgeLayoutRequests = NDBridgeCallsFixture;
using NDBridgeQuitSounds = NDBridgeCallsFixture;

// ---- Calls ----

TEST_F(NDBridgeCalls, DirectCallsAbortsAndTheirAnswers)
{
    // The steps share one bridge and build on each other. Received messages add up over the test,
    // so the numbers given to WaitFor are totals: 1 after the abort, 2 after the typed address, 4
    // after the refused call, 5 after the idle abort and 10 after the five refusals.
    MakeCallsBridge();
    auto* call = NDCallsTestCall(1, {NDCallsTestContact(0, "e-bob", "Bob")});
    // Camera and speaker are muted and the microphone is not, so that a mix-up of the three flags
    // in the record would show: privacy 1, microphone 0, speaker 1.
    call->SetMuteCamera(true);
    call->SetMuteSpeaker(true);
    const int callId = call->GetRequestId();
    SendAndSettle(call);
    auto sent = Events(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].record.size(), int(sizeof(NabroClientPrivateSoapInEventDirectCall)));
    auto direct = NDCallsTestAs<NabroClientPrivateSoapInEventDirectCall>(sent[0].record);
    // Request code 0 with kind 1 names the other side by entity id and leaves the invite text
    // empty. The typed address further down is the mirror case: kind 3, an empty entity id and the
    // address in the invite text.
    EXPECT_EQ(direct.head.requestCode, 0u);
    EXPECT_EQ(direct.kind, 1u);
    EXPECT_STREQ(direct.entityID, "e-bob");
    EXPECT_STREQ(direct.invite, "");
    EXPECT_EQ(direct.options.privacy, 1);
    EXPECT_EQ(direct.options.micMuted, 0);
    EXPECT_EQ(direct.options.speakerMuted, 1);
    for (const char* line : {"muteCamera =1", "muteMicrophone =0", "muteSpeaker =1", "Calling Bob"})
        EXPECT_TRUE(Logged(ND_LOG_INFO, line)) << line;
    // A call the library accepted is kept as the pending one and has no answer yet. The bridge's
    // state is read through OnBridgeGet and not straight from the test's thread.
    EXPECT_EQ(OnBridgeGet<NDRequestResponseCallJoinInvite*>(
                  [&] { return bridge->GetPendingCallJoinInvite(); }),
              call);
    EXPECT_EQ(OnBridgeGet<QString>([&] { return bridge->GetConferenceEntityId(); }), "e-bob");
    EXPECT_EQ(OnBridgeGet<QString>([&] { return bridge->GetConferenceDisplayName(); }),
              "Bob (before)");
    EXPECT_TRUE(harness->ReceivedSoFar().empty());

    // Abort while pending: CANCEL, answered without an answer time, the call marked aborted.
    auto* abort = NDCallsTestCall(2, {});
    // The id is taken before sending, because the answered request is deleted and cannot be asked
    // afterwards.
    const int abortId = abort->GetRequestId();
    SendAndSettle(abort);
    ASSERT_TRUE(harness->WaitFor(1));
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_CANCEL).size(), 1u);
    auto answers = AnswersOf(ND_REQUEST_TYPE_CALL_JOIN_INVITE);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].requestId, abortId);
    EXPECT_EQ(answers[0].status, 1);
    EXPECT_FALSE(answers[0].answerTimeStamped);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Aborted direct calling"));
    // The abort does not remove the call. It stays pending with outcome 4 until something replaces
    // it, and its own answer below then reads "join 0 outcome 4".
    EXPECT_EQ(
        OnBridgeGet<int>([&] { return bridge->GetPendingCallJoinInvite()->GetOutcomeType(); }), 4);

    // A typed address replaces the pending call, which is answered as failed and aborted.
    auto* typed = NDCallsTestCall(1, {NDCallsTestContact(2, "", "carol@far.example")});
    const int typedId = typed->GetRequestId();
    SendAndSettle(typed);
    ASSERT_TRUE(harness->WaitFor(2));
    sent = Events(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE);
    ASSERT_EQ(sent.size(), 2u);
    direct = NDCallsTestAs<NabroClientPrivateSoapInEventDirectCall>(sent[1].record);
    EXPECT_EQ(direct.kind, 3u);
    EXPECT_STREQ(direct.entityID, "");
    EXPECT_STREQ(direct.invite, "carol@far.example");
    // The three flags add up to 0, so nothing of the muting chosen for Bob's call has leaked into
    // this one.
    EXPECT_EQ(direct.options.privacy + direct.options.micMuted + direct.options.speakerMuted, 0);
    answers = AnswersOf(ND_REQUEST_TYPE_CALL_JOIN_INVITE);
    ASSERT_EQ(answers.size(), 2u);
    // Index 0 is the answer to the abort; the replaced call follows at index 1 with status 2, for
    // failed, and the outcome it was given by the abort.
    EXPECT_EQ(answers[1].requestId, callId);
    EXPECT_EQ(answers[1].status, 2);
    EXPECT_EQ(answers[1].fields, "join 0 outcome 4");
    EXPECT_EQ(OnBridgeGet<NDRequestResponseCallJoinInvite*>(
                  [&] { return bridge->GetPendingCallJoinInvite(); }),
              typed);

    // A call the library does not queue is answered at once and not kept.
    library.RefuseEvent(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, {3});
    // This is the third portal event of the test, after Bob's and carol's, and so the one the
    // library refuses.
    auto* refused = NDCallsTestCall(1, {NDCallsTestContact(0, "e-dan", "Dan")});
    const int refusedId = refused->GetRequestId();
    SendAndSettle(refused);
    // Two more answers come from this one request. Index 2 is the typed call, which is replaced
    // even though its successor fails, and index 3 is the refused call itself. Nothing is pending
    // afterwards.
    ASSERT_TRUE(harness->WaitFor(4));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed calling Dan"));
    answers = AnswersOf(ND_REQUEST_TYPE_CALL_JOIN_INVITE);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[2].requestId, typedId);
    EXPECT_EQ(answers[3].requestId, refusedId);
    EXPECT_EQ(answers[3].status, 2);
    // A call refused on the spot carries an answer time, unlike the answer to the abort above.
    EXPECT_TRUE(answers[3].answerTimeStamped);
    EXPECT_EQ(OnBridgeGet<NDRequestResponseCallJoinInvite*>(
                  [&] { return bridge->GetPendingCallJoinInvite(); }),
              nullptr);

    // An abort with nothing pending is only answered.
    SendAndSettle(NDCallsTestCall(2, {}));
    ASSERT_TRUE(harness->WaitFor(5));
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_CALL_JOIN_INVITE).back().status, 1);
    // The cancel event still goes out when nothing is pending: the count rises from 1 to 2.
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_CANCEL).size(), 2u);

    // Without contact 0, and with the call types it does not serve: status 2, nothing sent.
    const size_t eventsBefore = EventNumbers().size();
    // Types 1 and 3 fail here for want of a contact, types 0, 4 and 5 because this request does
    // not serve them. Their answers follow the five earlier ones, hence the indices 5 to 9. The
    // event count must stay the same, since a refusal has to come before anything reaches the
    // library.
    for (int type : {1, 3, 0, 4, 5}) SendAndSettle(NDCallsTestCall(type, {}));
    ASSERT_TRUE(harness->WaitFor(10));
    answers = AnswersOf(ND_REQUEST_TYPE_CALL_JOIN_INVITE);
    for (size_t i = 5; i < 10; ++i) EXPECT_EQ(answers[i].status, 2) << i;
    EXPECT_EQ(EventNumbers().size(), eventsBefore);
}

TEST_F(NDBridgeCalls, JoinsByRoomExtensionAndOtherPortal)
{
    // One join per row: what the contact holds, and what the bridge must make of it. idWanted says
    // that the bridge still has to learn the conference's entity id, which holds for a join by
    // extension, where the contact brings a number and no id.
    struct Row
    {
        int kind;
        const char* entity;
        const char* name;
        const char* pin;
        int code;
        const char* first;   // room entity id (5) or room name (56)
        const char* second;  // extension (5) or portal (56)
        bool idWanted;
        const char* line;
    };
    // Kind 0 joins by entity id and kind 3 by extension, both with request code 5; kind 2 is a
    // typed address and uses code 56. The address is split at its first "@": "room@por@tal" gives
    // "room" and "por@tal". Without an "@", as in "noat", both parts are empty and the request is
    // sent all the same.
    const Row rows[] = {
        {0, "room-1", "Room One", "1234", 5, "room-1", "", false, "Joining Room: Room One"},
        {0, "room-2", "Room Two", "", 5, "room-2", "", false, "Joining Room: Room Two"},
        {3, "", "8001", "77", 5, "", "8001", true, "Joining Room by ext: 8001"},
        {2, "", "room@por@tal", "55", 56, "room", "por@tal", false,
         "Joining IPC room: room@por@tal"},
        {2, "", "noat", "", 56, "", "", false, "Joining IPC room: noat"},
    };
    MakeCallsBridge();
    // The signed-in user's entity, read for every join.
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, 0,
                          NDClientRecordWriter().Text("me-1", 129).Text("Me", 128).Bytes());
    std::vector<int32_t> ids;
    for (const Row& row : rows)
    {
        // Clearing for each row makes the single expected event the one of this row. The received
        // answers are not cleared with it and go on adding up.
        library.ClearCalls();
        auto* join = NDCallsTestCall(3, {NDCallsTestContact(row.kind, row.entity, row.name)},
                                     QString::fromUtf8(row.pin));
        // Just the microphone this time, the opposite of the direct call's flags, so the two tests
        // together tell the three flags apart.
        join->SetMuteMicrophone(true);
        SendAndSettle(join);
        const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
        ASSERT_EQ(sent.size(), 1u) << row.name;
        // The id at offset 4 is collected over the rows, since two joins must not share one; the
        // request code in front of it decides which structure the bytes are read as.
        const int32_t id = NDCallsTestI32(sent[0].record, 4);
        ids.push_back(id);
        EXPECT_EQ(NDCallsTestI32(sent[0].record, 0), row.code) << row.name;
        if (row.code == 5)
        {
            const auto in = NDCallsTestAs<NabroClientPrivateSoapInEventJoin>(sent[0].record);
            EXPECT_EQ(sent[0].record.size(), int(sizeof in));
            EXPECT_STREQ(in.conferenceID, row.first) << row.name;
            EXPECT_STREQ(in.extension, row.second) << row.name;
            EXPECT_STREQ(in.PIN, row.pin) << row.name;
            EXPECT_EQ(in.options.privacy, 0);
            EXPECT_EQ(in.options.micMuted, 1);
            EXPECT_EQ(in.options.speakerMuted, 0);
        }
        else
        {
            const auto in = NDCallsTestAs<NabroClientPrivateSoapInEventJoinIpc>(sent[0].record);
            EXPECT_EQ(sent[0].record.size(), int(sizeof in));
            EXPECT_STREQ(in.localPart, row.first) << row.name;
            EXPECT_STREQ(in.domain, row.second) << row.name;
            EXPECT_STREQ(in.PIN, row.pin) << row.name;
            EXPECT_EQ(in.options.micMuted, 1);
        }
        EXPECT_TRUE(Logged(ND_LOG_INFO, row.line)) << row.name;
        EXPECT_EQ(OnBridgeGet<bool>([&] { return bridge->GetConferenceIdWanted(); }), row.idWanted)
            << row.name;
        // The flag follows the request code: set for the joins by room and by extension, not set
        // for a room on another portal.
        EXPECT_EQ(OnBridgeGet<bool>([&] { return bridge->GetSignedInJoinFlag(); }), row.code == 5)
            << row.name;
        EXPECT_EQ(OnBridgeGet<NDRequestResponseCallJoinInvite*>(
                      [&] { return bridge->GetPendingCallJoinInvite(); }),
                  join)
            << row.name;
    }
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Joining Room by extension"));
    // unique drops equal neighbours only, so the ids are sorted first. Getting the end back means
    // that no id occurred twice.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    // Each join replaced the one before, which was answered as failed.
    ASSERT_TRUE(harness->WaitFor(4));
    // Five joins were sent, and four of them were replaced by the next one. The fifth is still
    // pending and has no answer, hence the wait for 4.
    for (const auto& answer : AnswersOf(ND_REQUEST_TYPE_CALL_JOIN_INVITE))
        EXPECT_EQ(answer.status, 2);

    // A typed text that is neither address nor extension is refused and deleted.
    library.ClearCalls();
    // Kind 1 is refused before the pending attempt is touched: the count of received messages
    // stays at 4, so neither this request nor the fifth join was answered.
    SendAndSettle(NDCallsTestCall(3, {NDCallsTestContact(1, "", "just text")}));
    EXPECT_TRUE(Logged(ND_LOG_ERROR, "special attributes are wrong (GW) for joining"));
    EXPECT_TRUE(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).empty());
    EXPECT_EQ(harness->ReceivedSoFar().size(), 4u);
}

// Every attempt gets its answer: a join the library refused, an attempt a newer one replaced, a
// leave repeated before the conference was cleared, and what is still pending when the bridge ends.
TEST_F(NDBridgeCalls, NoAttemptIsLeftWithoutAnswer)
{
    MakeCallsBridge();
    library.RefuseEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, {1});
    // The library is told to refuse the first such event of the test, which is this join.
    auto* refused = NDCallsTestCall(3, {NDCallsTestContact(0, "room-1", "Room One")});
    const int refusedId = refused->GetRequestId();
    SendAndSettle(refused);
    ASSERT_TRUE(harness->WaitFor(1));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed Joining Room: Room One"));
    EXPECT_EQ(harness->ReceivedSoFar()[0].requestId, refusedId);
    EXPECT_EQ(harness->ReceivedSoFar()[0].status, 2);
    EXPECT_EQ(OnBridgeGet<NDRequestResponseCallJoinInvite*>(
                  [&] { return bridge->GetPendingCallJoinInvite(); }),
              nullptr);

    // The own conference replaces a pending join; a second own conference replaces the first.
    auto* join = NDCallsTestCall(3, {NDCallsTestContact(0, "room-2", "Room Two")});
    // Both ids are noted before sending, because the replaced requests are gone by the time their
    // answers are checked.
    const int joinId = join->GetRequestId();
    SendAndSettle(join);
    auto* first = new NDRequestResponseStartMyConference();
    const int firstId = first->GetRequestId();
    SendAndSettle(first);
    SendAndSettle(new NDRequestResponseStartMyConference());
    ASSERT_TRUE(harness->WaitFor(3));
    // Index 0 is the refused join, so the replaced join stands at 1 and the first own conference
    // at 2. The second own conference stays pending, and there is no pending join beside it.
    auto arrived = harness->ReceivedSoFar();
    EXPECT_EQ(arrived[1].requestId, joinId);
    EXPECT_EQ(arrived[1].status, 2);
    EXPECT_EQ(arrived[2].requestId, firstId);
    EXPECT_EQ(arrived[2].status, 2);
    EXPECT_EQ(OnBridgeGet<NDRequestResponseCallJoinInvite*>(
                  [&] { return bridge->GetPendingCallJoinInvite(); }),
              nullptr);

    // A second leave: the first is answered, the second waits for the clearing.
    auto* leave = new NDRequestResponseLeaveConference();
    // Two leaves are sent and both reach the library, but one request alone can wait for the
    // clearing. The newer one takes that place and the older one is answered at once, as the
    // fourth message.
    const int leaveId = leave->GetRequestId();
    SendAndSettle(leave);
    SendAndSettle(new NDRequestResponseLeaveConference());
    ASSERT_TRUE(harness->WaitFor(4));
    EXPECT_EQ(harness->ReceivedSoFar()[3].requestId, leaveId);
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_LEAVE).size(), 2u);
    // The second start and the second leave are still pending: the bridge's end deletes them
    // (the fixture checks that no message is left).
    EXPECT_NE(OnBridgeGet<NDRequestResponseStartMyConference*>(
                  [&] { return bridge->GetPendingStartMyConference(); }),
              nullptr);
    // Ends the bridge here instead of in the tear-down, so that the count of living messages can
    // be compared with the one taken at the start. A start and a leave are still pending, and one
    // left undeleted would make the numbers differ.
    EndBridge();
    EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
}

TEST_F(NDBridgeCalls, InvitationsGoOnPastAFailureAndNeedARoom)
{
    MakeCallsBridge();
    // The invitations name the room by the entity id the bridge holds for its current conference,
    // so that id is planted here without going through a join.
    OnBridge([&] { bridge->SetConferenceEntity("conf-room", "Conf Room"); });
    library.RefuseEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, {2});
    // Three contacts with the second invitation refused: the third must still go out. The middle
    // contact has no entity id but a typed address, which changes its kind in the record from 1 to
    // 3 and moves the text from the entity field to the invite field.
    SendAndSettle(NDCallsTestCall(
        6, {NDCallsTestContact(0, "e-a", "A"), NDCallsTestContact(2, "", "b@other", 5),
            NDCallsTestContact(0, "e-c", "C")}));
    const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<int32_t> ids;
    const char* entities[] = {"e-a", "", "e-c"};
    const char* addresses[] = {"", "b@other", ""};
    for (size_t i = 0; i < 3; ++i)
    {
        // The refused invitation also used up an id. The three ids are compared pair by pair
        // below.
        const int32_t id = NDCallsTestI32(sent[i].record, 4);
        ids.push_back(id);
        const auto in = NDCallsTestAs<NabroClientPrivateSoapInEventInvite>(sent[i].record);
        EXPECT_EQ(sent[i].record.size(), int(sizeof in));
        EXPECT_EQ(in.head.requestCode, 23u);
        EXPECT_EQ(in.kind, i == 1 ? 3u : 1u) << i;
        EXPECT_STREQ(in.conferenceID, "conf-room") << i;
        EXPECT_STREQ(in.entityID, entities[i]) << i;
        EXPECT_STREQ(in.invite, addresses[i]) << i;
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Inviting Contact: A"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed To Invite Contact: b@other"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Inviting Contact: C"));
    // Unlike a direct call, an invitation does not make the invited contact the bridge's
    // conference entity; the room stays as it was.
    EXPECT_EQ(OnBridgeGet<QString>([&] { return bridge->GetConferenceEntityId(); }), "conf-room");

    // No room known: nothing sent, one warning, the request deleted.
    OnBridge([&] { bridge->SetConferenceEntity(QString(), QString()); });
    library.ClearCalls();
    SendAndSettle(
        NDCallsTestCall(6, {NDCallsTestContact(0, "e-a", "A"), NDCallsTestContact(0, "e-c", "C")}));
    // The room is checked once for the whole request and not per contact: two contacts, one
    // warning. The harness hears nothing, so the live count is the proof that the request was
    // deleted.
    EXPECT_TRUE(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).empty());
    EXPECT_EQ(LoggedCount("Failed Inviting as current room info not available"), 1);
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
    EXPECT_TRUE(NDBridgeTestWaitUntil([&] { return NDRequestResponseLiveCount() == liveAtStart; }));
}

TEST_F(NDBridgeCalls, AnswerDeclineOwnConferenceAndLeave)
{
    MakeCallsBridge();
    // Action 0 answers the incoming call and action 1 declines it. Answering also marks an own
    // call attempt and starts its timer, which runs until the conference becomes active, the timer
    // ends or another attempt takes over.
    auto* accept = new NDRequestResponseAcceptOrDeclineCall();
    accept->SetAction(0);
    SendAndSettle(accept);
    EXPECT_EQ(EventNumbers(), (std::vector<uint32_t>{NABRO_CLIENT_IN_EVENT_ANSWER}));
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->GetCallAttemptTimer()->isActive(); }));
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->GetOwnCallAttempt(); }));
    auto* decline = new NDRequestResponseAcceptOrDeclineCall();
    decline->SetAction(1);
    SendAndSettle(decline);
    // The full list is compared: the decline adds one event and the answer's event is not sent
    // again.
    EXPECT_EQ(EventNumbers(),
              (std::vector<uint32_t>{NABRO_CLIENT_IN_EVENT_ANSWER, NABRO_CLIENT_IN_EVENT_DECLINE}));

    // The own conference stays pending; it ends the accepted call's attempt.
    auto* start = new NDRequestResponseStartMyConference();
    SendAndSettle(start);
    EXPECT_EQ(EventNumbers().back(), NABRO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "in event: NABRO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING"));
    EXPECT_EQ(OnBridgeGet<NDRequestResponseStartMyConference*>(
                  [&] { return bridge->GetPendingStartMyConference(); }),
              start);
    // The own conference counts as a signed-in join. It takes over from the accepted call, so that
    // call's mark and timer must both be gone; a timer left running would later end an attempt
    // that is already over.
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->GetSignedInJoinFlag(); }));
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetOwnCallAttempt(); }));
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetCallAttemptTimer()->isActive(); }));

    // Leave: sent, kept until the conference is cleared, then answered with status 1.
    auto* leave = new NDRequestResponseLeaveConference();
    const int leaveId = leave->GetRequestId();
    SendAndSettle(leave);
    EXPECT_EQ(EventNumbers().back(), NABRO_CLIENT_IN_EVENT_LEAVE);
    // Neither the accept, the decline nor the start has produced a message up to here, and the
    // leave waits for the library.
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_LEAVE_CONFERENCE, 1));
    const auto answers = AnswersOf(ND_REQUEST_TYPE_LEAVE_CONFERENCE);
    EXPECT_EQ(answers[0].requestId, leaveId);
    EXPECT_EQ(answers[0].status, 1);
    // The clearing is reported once, as the leave's answer. Telling the controller of an ended
    // conference in addition would report the same end twice.
    EXPECT_TRUE(Arrived("ConferenceEnded").empty());
    EXPECT_EQ(harness->ReceivedSoFar().size(), 1u);
}

// The clean-up of every call asks the library to stop a share, and the library's end of that work
// may reach the bridge after the user asked for the own meeting. Only the end of the meeting's join
// (cancelled or failed: the cancel's number) is its failure; another end of processing leaves the
// meeting to its start, which makes it the user's own room with its controls.
TEST_F(NDBridgeCalls, AnEndOfProcessingFailsTheOwnConferenceOnlyWhenItEndsItsJoin)
{
    // The display information and the user's entity are given for the rows in which the conference
    // does become active; the bridge reads both then.
    MakeCallsBridge();
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO,
                          [](QByteArray&) { return NabroUint(0); });
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, 0,
                          NDClientRecordWriter().Text("me-1", 129).Text("My Room", 128).Bytes());
    struct Row
    {
        const char* what;
        uint32_t endedInEvent;
        bool failsTheStart;
    };
    const Row rows[] = {
        {"the call before's unshare", NABRO_CLIENT_IN_EVENT_UNSHARE, false},
        {"a declined incoming call", NABRO_CLIENT_IN_EVENT_DECLINE, false},
        {"the meeting's join cancelled or failed", NABRO_CLIENT_IN_EVENT_CANCEL, true},
    };
    for (const Row& row : rows)
    {
        // The rows share one bridge, so the counts are taken before each step and compared as
        // differences.
        SCOPED_TRACE(row.what);
        // The direct call before ends; its clean-up asks for the unshare.
        const size_t unsharesBefore = Events(NABRO_CLIENT_IN_EVENT_UNSHARE).size();
        library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
        Settle();
        EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_UNSHARE).size(), unsharesBefore + 1);

        const size_t answersBefore = AnswersOf(ND_REQUEST_TYPE_START_MY_CONFERENCE).size();
        const size_t activeBefore = Arrived("ConferenceActive").size();
        auto* start = new NDRequestResponseStartMyConference();
        const int startId = start->GetRequestId();
        SendAndSettle(start);
        // The record's first number names the in-event whose processing has ended. With the
        // unshare or the decline there the start must stay pending; with the cancel it must fail.
        library.Emit(NABRO_CLIENT_OUT_EVENT_END_PROCESSING,
                     NDClientRecordWriter().U32(row.endedInEvent).U32(0).Bytes());
        Settle();
        if (!row.failsTheStart)
        {
            EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_START_MY_CONFERENCE).size(), answersBefore);
            EXPECT_EQ(OnBridgeGet<NDRequestResponseStartMyConference*>(
                          [&] { return bridge->GetPendingStartMyConference(); }),
                      start);
            // The start survived the foreign end of processing, so the active conference is
            // recognised as the user's own: the number 1 arrives with it, and the start is
            // answered with status 1.
            library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
            ASSERT_TRUE(NDBridgeTestWaitUntil(
                [&] { return Arrived("ConferenceActive").size() == activeBefore + 1; }));
            // The own room: lock and moderator controls.
            EXPECT_EQ(Arrived("ConferenceActive").back().number, 1);
        }
        // Both kinds of row meet here with one new answer for the start: status 1 after the
        // conference became active, status 2 after the cancel. Either way nothing stays pending
        // for the next row.
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_START_MY_CONFERENCE, answersBefore + 1));
        const auto answers = AnswersOf(ND_REQUEST_TYPE_START_MY_CONFERENCE);
        ASSERT_EQ(answers.size(), answersBefore + 1);
        EXPECT_EQ(answers.back().requestId, startId);
        EXPECT_EQ(answers.back().status, row.failsTheStart ? 2 : 1);
        EXPECT_EQ(OnBridgeGet<NDRequestResponseStartMyConference*>(
                      [&] { return bridge->GetPendingStartMyConference(); }),
                  nullptr);
    }
}

// The user's leave and the other party's end of the call cross. A leave that reaches the bridge
// after the call was cleared is the end of that call and is answered then; the next conference's
// end is that conference's own, told as its end and not as a leave answer.
TEST_F(NDBridgeCalls, ALeaveEndsWithTheCallItWasFor)
{
    MakeCallsBridge();
    // Each row places the leave at another point between the end of one call and the forming of
    // the next. The two flags say what has already happened when the leave is sent.
    struct Row
    {
        const char* what;
        bool clearedBeforeLeave;
        bool nextFormedBeforeLeave;
    };
    const Row rows[] = {
        {"the leave before the end of the call", false, false},
        {"the leave after the other party's end", true, false},
        {"the leave after the next conference formed", true, true},
    };
    const auto received = [&] { return harness->ReceivedSoFar().size(); };
    // The bridge thread waits inside the emission of the forming for this thread's slot.
    const auto form = [&]
    {
        // Starts a conference and returns once the harness has been told of it. An ASSERT inside a
        // lambda leaves just the lambda, so after a failure here the row goes on and its later
        // checks fail too.
        const size_t before = received();
        library.Emit(NABRO_CLIENT_OUT_EVENT_JOINING, NDClientRecordWriter().U32(6).Bytes());
        ASSERT_TRUE(harness->WaitFor(before + 1));
        EXPECT_EQ(harness->ReceivedSoFar().back().what, "ConferenceForming");
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const size_t leavesBefore = AnswersOf(ND_REQUEST_TYPE_LEAVE_CONFERENCE).size();
        const size_t endsBefore = Arrived("ConferenceEnded").size();
        form();
        if (row.clearedBeforeLeave)
        {
            // The other party's end: a user message with number 39, then the clearing. Together
            // they arrive as one ConferenceEnded with number 1. The later end in the second row
            // has no such message before it and arrives with 0.
            const size_t before = received();
            library.Emit(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE,
                         NDClientRecordWriter().U32(39).Bytes());
            library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
            ASSERT_TRUE(harness->WaitFor(before + 1));
            EXPECT_EQ(harness->ReceivedSoFar().back().what, "ConferenceEnded");
            EXPECT_EQ(harness->ReceivedSoFar().back().number, 1);
        }
        if (row.nextFormedBeforeLeave)
            form();
        // True when the leave finds no conference at all, which is the second row alone. In the
        // first row the call still runs; in the third a new conference has formed, and the leave
        // then belongs to that one.
        const bool callOver = row.clearedBeforeLeave && !row.nextFormedBeforeLeave;

        auto* leave = new NDRequestResponseLeaveConference();
        const int leaveId = leave->GetRequestId();
        SendAndSettle(leave);
        EXPECT_EQ(EventNumbers().back(), NABRO_CLIENT_IN_EVENT_LEAVE);
        if (callOver)
        {
            ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_LEAVE_CONFERENCE, leavesBefore + 1));
        }
        // With the call over the leave is answered without waiting for a clearing that will not
        // come. In the other rows it must stay pending. The event itself goes to the library in
        // all three rows.
        EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_LEAVE_CONFERENCE).size(),
                  leavesBefore + (callOver ? 1 : 0));
        EXPECT_EQ(OnBridgeGet<NDRequestResponseLeaveConference*>(
                      [&] { return bridge->GetPendingLeaveRequest(); }),
                  callOver ? nullptr : leave);

        // The end of the conference the library has now: the one left, or the next one.
        if (callOver)
            form();
        // One clearing must give one message: the leave's answer where a leave is pending, else
        // the end of the conference. The second row forms a new conference first, so that a leave
        // wrongly kept from the old call would show up here as its answer.
        const size_t before = received();
        library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
        ASSERT_TRUE(harness->WaitFor(before + 1));
        Settle();
        ASSERT_EQ(received(), before + 1);
        const auto last = harness->ReceivedSoFar().back();
        const auto leaves = AnswersOf(ND_REQUEST_TYPE_LEAVE_CONFERENCE);
        ASSERT_EQ(leaves.size(), leavesBefore + 1);
        EXPECT_EQ(leaves.back().requestId, leaveId);
        EXPECT_EQ(leaves.back().status, 1);
        if (callOver)
        {
            EXPECT_EQ(last.what, "ConferenceEnded");
            EXPECT_EQ(last.number, 0);
        }
        else
        {
            EXPECT_EQ(last.what, "response");
            EXPECT_EQ(last.type, ND_REQUEST_TYPE_LEAVE_CONFERENCE);
        }
        // The expected new ends per row: 0 in the first, where the leave's answer covers the end;
        // 1 + 1 = 2 in the second, for the old call and the next conference; 1 in the third, for
        // the old call.
        EXPECT_EQ(Arrived("ConferenceEnded").size(),
                  endsBefore + (row.clearedBeforeLeave ? 1 : 0) + (callOver ? 1 : 0));
        EXPECT_EQ(OnBridgeGet<NDRequestResponseLeaveConference*>(
                      [&] { return bridge->GetPendingLeaveRequest(); }),
                  nullptr);
    }
}

// ---- Conference activity ----

TEST_F(NDBridgeConferenceActivity, ActiveAnswersThePendingAttemptsAndEmitsTheDisplayText)
{
    MakeCallsBridge();
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO,
                          [](QByteArray& record)
                          {
                              // The text starts 4 bytes into the record. Its last letter takes two
                              // bytes in UTF-8, 9 bytes in all for 8 characters, so a conversion
                              // byte by byte would show in the emitted text.
                              const QByteArray text = "Room A \xc3\xa4";
                              std::memcpy(record.data() + 4, text.constData(), text.size());
                              return NabroUint(0);
                          });
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, 0,
                          NDClientRecordWriter().Text("me-1", 129).Text("My Room", 128).Bytes());
    // Two rounds that differ in one mark on the pending join. Without the mark three messages
    // arrive: the join's answer, the start's answer and ConferenceActive. With it the join is
    // deleted without an answer and two remain.
    for (bool endCallingMarked : {false, true})
    {
        SCOPED_TRACE(endCallingMarked);
        const size_t before = harness->ReceivedSoFar().size();
        auto* call = NDCallsTestCall(3, {NDCallsTestContact(0, "room-1", "Room One")});
        if (endCallingMarked)
            call->SetEndCallingProcessed();
        auto* start = new NDRequestResponseStartMyConference();
        OnBridge(
            [&]
            {
                // Both requests are planted directly because the normal way cannot leave them
                // pending together: a start replaces a pending join. The leave flag is set so that
                // the check below can see it cleared by the active conference.
                bridge->SetPendingCallJoinInvite(call);
                bridge->SetPendingStartMyConference(start);
                bridge->SetLeaveFlag(true);
            });
        library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        ASSERT_TRUE(harness->WaitFor(before + (endCallingMarked ? 2 : 3)));
        Settle();
        const auto all = harness->ReceivedSoFar();
        // Cuts off the messages of the round before, so that the indices start at 0 in both
        // rounds.
        std::vector<NDControllerHarness::Received> arrived(all.begin() + before, all.end());
        ASSERT_EQ(arrived.size(), endCallingMarked ? 2u : 3u);
        size_t next = 0;
        if (!endCallingMarked)
        {
            EXPECT_EQ(arrived[next].type, ND_REQUEST_TYPE_CALL_JOIN_INVITE);
            EXPECT_EQ(arrived[next].fields, "join 0 outcome 0");
            ++next;
        }
        EXPECT_EQ(arrived[next].type, ND_REQUEST_TYPE_START_MY_CONFERENCE);
        EXPECT_EQ(arrived[next].status, 1);
        // The order counts: the answers to the pending requests come before the news of the active
        // conference.
        EXPECT_EQ(arrived[next + 1].what, "ConferenceActive");
        EXPECT_EQ(arrived[next + 1].text, QString::fromUtf8("Room A \xc3\xa4"));
        EXPECT_EQ(arrived[next + 1].number, 1);
        // With the own conference pending, the bridge takes the signed-in user's entity as the
        // conference's, in place of whatever it held.
        EXPECT_EQ(OnBridgeGet<QString>([&] { return bridge->GetConferenceEntityId(); }), "me-1");
        EXPECT_EQ(OnBridgeGet<QString>([&] { return bridge->GetConferenceDisplayName(); }),
                  "My Room");
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetLeaveFlag(); }));
        EXPECT_EQ(OnBridgeGet<NDRequestResponseCallJoinInvite*>(
                      [&] { return bridge->GetPendingCallJoinInvite(); }),
                  nullptr);
    }
    EXPECT_TRUE(Logged(ND_LOG_DEBUG, "End call processed"));
    EXPECT_TRUE(Logged(ND_LOG_DEBUG, "No error"));
    // Covers the marked join as well, which got no answer and must still be deleted.
    EXPECT_TRUE(NDBridgeTestWaitUntil([&] { return NDRequestResponseLiveCount() == liveAtStart; }));
}

TEST_F(NDBridgeConferenceActivity, WithoutAPendingRequestTheAcceptedCallOrAnOutsideLogin)
{
    MakeCallsBridge();
    // The display information cannot be read: an empty text.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO,
                          [](QByteArray&) { return NabroUint(1); });
    // This part shows that a call the user accepted is not taken for one from outside:
    // ConferenceActive is the one message, and no login answer comes with it. The active
    // conference also ends the attempt and stops its timer.
    auto* accept = new NDRequestResponseAcceptOrDeclineCall();
    SendAndSettle(accept);
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    ASSERT_TRUE(harness->WaitFor(1));
    Settle();
    auto arrived = harness->ReceivedSoFar();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].what, "ConferenceActive");
    EXPECT_EQ(arrived[0].text, QString());
    EXPECT_EQ(arrived[0].number, 0);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "... Login... : new room links should have generated"));
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetOwnCallAttempt(); }));
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetCallAttemptTimer()->isActive(); }));

    // A call from outside while the library cannot describe its sign-in: no login answer.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, 1);
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    ASSERT_TRUE(harness->WaitFor(2));
    Settle();
    arrived = harness->ReceivedSoFar();
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[1].what, "ConferenceActive");

    // Once it can, the sign-in the library holds is answered as an external guest login, not
    // the bridge's own login request (here one for another account).
    QByteArray user = NDClientRecordWriter().Text("alice", 128).Text("Alice A", 128).Bytes();
    // The library's records have fixed sizes, and the rest is filled with zeros. Here two names of
    // 128 bytes make 256, so 614 zeros follow to reach 870; the connectivity fields make 583 and
    // get 621 to reach 1204.
    user.append(QByteArray(870 - user.size(), '\0'));
    QByteArray connectivity = NDClientRecordWriter()
                                  .Text("manager", 192)
                                  .Text("443", 8)
                                  .U8(1)
                                  .Text("", 64)
                                  .Text("alice", 190)
                                  .Text("https://portal.example", 128)
                                  .Bytes();
    connectivity.append(QByteArray(1204 - connectivity.size(), '\0'));
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, 0, user);
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, 0, connectivity);
    // A login for "bert" on another server, while the library reports "alice": the user name in
    // the answer tells which of the two it was made from. It lives on the stack, so the bridge may
    // look at it but must not delete it.
    NDRequestResponseLogin current(QStringLiteral("bert"), QString(),
                                   QStringLiteral("other.example"), false, false);
    // Counted after the login above was made, because that one stays alive to the end of the test
    // and would otherwise look like a leftover.
    const int withCurrent = NDRequestResponseLiveCount();
    OnBridge([&] { bridge->SetCurrentLoginRequest(&current); });
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    ASSERT_TRUE(harness->WaitFor(4));
    // Takes the pointer back before the object on the stack goes away; the bridge would otherwise
    // keep an address that is no longer valid.
    OnBridge([&] { bridge->SetCurrentLoginRequest(nullptr); });
    arrived = harness->ReceivedSoFar();
    // The login answer comes before ConferenceActive, so the controller knows the user when it
    // hears of the conference.
    EXPECT_EQ(arrived[2].type, ND_REQUEST_TYPE_LOGIN);
    EXPECT_EQ(arrived[2].status, 1);
    EXPECT_EQ(arrived[2].fields, "login kind 2 guest 1 show 1 user alice");
    EXPECT_EQ(arrived[3].what, "ConferenceActive");
    EXPECT_TRUE(Logged(ND_LOG_INFO,
                       "... Login... : generating in auto login as we  got a call "
                       "from outside detected (user=alice)  (server=https://portal.example)"));
    // Every answer was delivered and deleted; only the test's own login (and its banner) is left.
    EXPECT_TRUE(NDBridgeTestWaitUntil([&] { return NDRequestResponseLiveCount() == withCurrent; }));
    // No login at all counts the same as a guest login; a login without the guest mark is neither
    // until the mark is set.
    EXPECT_TRUE(NDNabroClientPlugIn::IsMissingOrGuestLogin(nullptr));
    EXPECT_FALSE(NDNabroClientPlugIn::IsMissingOrGuestLogin(&current));
    current.SetGuestLogin(true);
    EXPECT_TRUE(NDNabroClientPlugIn::IsMissingOrGuestLogin(&current));
}

TEST_F(NDBridgeConferenceActivity, TheCallAttemptTimerWaitsForAQueuedStart)
{
    MakeCallsBridge();
    OnBridge(
        [&]
        {
            // Brings the bridge into the state of a running attempt, with the mark set and the
            // timer active, and then calls the timer's end directly instead of waiting ten
            // seconds. It all runs in one block on the bridge, so its own handling of the work
            // list cannot take the queued start out in between.
            bridge->StopCallAttemptTimer(true);
            bridge->GetCallAttemptTimer()->start();
            // A start of the timer still in the work list.
            bridge->GetPendingWork()->Add(NDPendingRequestsDefs::DoStartCallAttemptTimer, 0,
                                          nullptr, 0);
            bridge->OnCallAttemptCompleted();
        });
    EXPECT_TRUE(Logged(ND_LOG_INFO,
                       "... Login... : There is another call attempted in the "
                       "pipeline. Therefore nothing to clear"));
    // The queued start belongs to a newer attempt. Clearing now would take away the mark and the
    // timer that this attempt needs, so both must be as before.
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->GetOwnCallAttempt(); }));
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->GetCallAttemptTimer()->isActive(); }));
    OnBridge(
        [&]
        {
            // With the queued start taken out, the same call finds nothing newer and clears the
            // mark and the timer.
            bridge->GetPendingWork()->TakeFirst();
            bridge->OnCallAttemptCompleted();
        });
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetOwnCallAttempt(); }));
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetCallAttemptTimer()->isActive(); }));
    EXPECT_EQ(OnBridgeGet<int>([&] { return bridge->GetCallAttemptTimer()->interval(); }),
              NDBridgeTimings().callAttemptMs);
    // The literal is checked beside the interval, so that a changed default is noticed even though
    // the timer would follow it.
    EXPECT_EQ(NDBridgeTimings().callAttemptMs, 10000);
}

TEST_F(NDBridgeConferenceActivity, ReadBacksOfLayoutAndSelfViewAndTheGoAheadToQuit)
{
    MakeCallsBridge();
    SetLayout(true, 4);
    OnBridge([&] { bridge->OnGetLayout(); });
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, 1));
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT)[0].fields, "limit 4 preferred 1");
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT)[0].status, 1);

    // The library's answer reads this variable when the bridge asks, so changing it between the
    // calls changes the reported mode.
    int mode = 0;
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PREVIEW_MODE,
                          [&](QByteArray& record)
                          {
                              std::memcpy(record.data(), &mode, 4);
                              return NabroUint(0);
                          });
    const std::pair<int, const char*> modes[] = {
        {1, "preview 1"}, {2, "preview 2"}, {4, "preview 0"}};
    // The answers add up, so the wait for i + 1 makes index i the one of this round. The library's
    // mode 4 reaches the controller as 0; 1 and 2 pass unchanged.
    for (size_t i = 0; i < std::size(modes); ++i)
    {
        mode = modes[i].first;
        OnBridge([&] { bridge->OnGetSelfView(); });
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SET_PREVIEW_MODE, i + 1));
        EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_SET_PREVIEW_MODE)[i].fields, modes[i].second);
    }
    // Failed reads send nothing.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PREVIEW_MODE,
                          [](QByteArray&) { return NabroUint(1); });
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, 1);
    OnBridge([&] { bridge->OnGetSelfView(); });
    Settle();
    // Still the three answers from the loop: a failed read is dropped and not reported as a
    // failure.
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_SET_PREVIEW_MODE).size(), 3u);

    // Every go-ahead is answered, whatever the state.
    OnBridge([&] { bridge->OnShutdownProceed(); });
    OnBridge([&] { bridge->OnShutdownProceed(); });
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_QUIT, 2));
    // Two go-aheads bring two answers, although the first has already moved the shutdown state to
    // 2.
    for (const auto& answer : AnswersOf(ND_REQUEST_TYPE_QUIT)) EXPECT_EQ(answer.fields, "quit 2");
    EXPECT_EQ(OnBridgeGet<int>([&] { return bridge->GetShutdownState(); }), 2);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "going to inform fe to continue with shutdown"));
}

// ---- Layout, snap, resize and self view ----

TEST_F(NDBridgeLayoutRequests, OperationsSendTheirRecordsAndReadsSpeakTheDesktopsNumbers)
{
    MakeCallsBridge();
    // The library reports a layout that is not preferred, with 6 participants, before the
    // operations below change it.
    SetLayout(false, 6);
    auto layout = [](int operation, int limit)
    {
        auto* request = new NDRequestResponseConferenceLayout();
        request->SetLayoutOperation(operation);
        request->SetParticipantLimit(limit);
        return request;
    };
    SendAndSettle(layout(3, 0));
    SendAndSettle(layout(2, 4));
    auto writes = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT);
    ASSERT_EQ(writes.size(), 2u);
    // The first number is the preferred flag and the second the limit of participants. Operation 3
    // ignores the request's 0 and writes 9.
    EXPECT_EQ(writes[0].record,
              NDClientRecordWriter().I32(0).I32(9).I32(16).I32(16).I32(1).Bytes());
    // Operation 2 takes the limit from the request, here 4. The other numbers are the same in both
    // records.
    EXPECT_EQ(writes[1].record,
              NDClientRecordWriter().I32(0).I32(4).I32(16).I32(16).I32(1).Bytes());

    // A read is answered at once with what the library holds; 32 is its code for nine.
    SetLayout(true, 32);
    auto* read = layout(4, 0);
    // The two writes before cause read-backs of the same answer type, at a time of their own. The
    // read's answer is therefore found by its id and not by its position.
    const int readId = read->GetRequestId();
    SendAndSettle(read);
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&]
        {
            for (const auto& answer : AnswersOf(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT))
                if (answer.requestId == readId)
                    return true;
            return false;
        }));
    for (const auto& answer : AnswersOf(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT))
    {
        if (answer.requestId == readId)
        {
            EXPECT_EQ(answer.fields, "limit 9 preferred 1");
        }
    }
    // The later read-backs answer too.
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, 4));
}

TEST_F(NDBridgeLayoutRequests, ShareSwitchesFollowTheUsersChoice)
{
    MakeCallsBridge();
    SetLayout(true, 6);
    // Makes the user's choice and then forgets the write it caused, so that what is recorded next
    // comes from the switch for a share alone.
    auto choose = [&](int operation)
    {
        auto* request = new NDRequestResponseConferenceLayout();
        request->SetLayoutOperation(operation);
        SendAndSettle(request);
        library.ClearCalls();
    };
    // The preferred flag of each layout write since the last clearing: 1 for preferred, 0 for
    // grid, and an empty list when the bridge wrote nothing.
    auto preferredFlagsSent = [&]
    {
        std::vector<int32_t> flags;
        for (const auto& write : Events(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT))
            flags.push_back(NDCallsTestI32(write.record, 0));
        return flags;
    };
    // Having chosen the grid, the user is not moved to the preferred layout when a share would ask
    // for it, while the way to the grid stays open. The second half checks the reverse.
    choose(1);  // grid
    OnBridge([&] { bridge->OnSetPreferredLayoutIfRequired(); });
    EXPECT_TRUE(preferredFlagsSent().empty());
    EXPECT_TRUE(Logged(ND_LOG_DEBUG, "User specified grid"));
    OnBridge([&] { bridge->OnSetGridLayoutIfRequired(); });
    EXPECT_EQ(preferredFlagsSent(), (std::vector<int32_t>{0}));

    choose(0);  // preferred
    OnBridge([&] { bridge->OnSetGridLayoutIfRequired(); });
    EXPECT_TRUE(preferredFlagsSent().empty());
    OnBridge([&] { bridge->OnSetPreferredLayoutIfRequired(); });
    EXPECT_EQ(preferredFlagsSent(), (std::vector<int32_t>{1}));
}

TEST_F(NDBridgeLayoutRequests, SnapResizeAndPreview)
{
    // Long enough to be measured by the clock at the end of this test. It has to be set before the
    // bridge is made.
    options.timings.getSelfViewMs = 100;
    MakeCallsBridge();
    QByteArray snapSent;
    library.AnswerRequest(NABRO_CLIENT_REQUEST_SNAP_RESIZE,
                          [&](QByteArray& record)
                          {
                              // Nearest allowed: 16:9, within the record's largest size.
                              snapSent = record;
                              // Offset 24 holds the seventh number, the largest width. For 6001 x
                              // 3000: the width is limited to 5000, 5000 % 16 = 8 is taken off to
                              // give 4992, and 4992 * 9 / 16 = 2808. Qt copies the shared bytes on
                              // the first write, so snapSent keeps the request as it was sent.
                              const int32_t maxWidth = NDCallsTestI32(record, 24);
                              int32_t width = std::min(NDCallsTestI32(record, 0), maxWidth);
                              width -= width % 16;
                              const int32_t height = width * 9 / 16;
                              std::memcpy(record.data(), &width, 4);
                              std::memcpy(record.data() + 4, &height, 4);
                              return NabroUint(0);
                          });
    auto* snap = new NDRequestResponseEvaluateResizeSnap();
    snap->SetVideoRect(QRect(0, 0, 6001, 3000));
    SendAndSettle(snap);
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP, 1));
    // What the bridge asked: the wanted size first, then four zeros, the largest size 5000 x 5000
    // and the number 2.
    EXPECT_EQ(snapSent, NDClientRecordWriter()
                            .I32(6001)
                            .I32(3000)
                            .I32(0)
                            .I32(0)
                            .I32(0)
                            .I32(0)
                            .I32(5000)
                            .I32(5000)
                            .I32(2)
                            .Bytes());
    auto answer = AnswersOf(ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP)[0];
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.fields, "4992x2808");

    library.AnswerRequest(NABRO_CLIENT_REQUEST_SNAP_RESIZE,
                          [](QByteArray&) { return NabroUint(1); });
    SendAndSettle(new NDRequestResponseEvaluateResizeSnap());
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP, 2));
    // The library's error 1 becomes the answer's status 2, so the controller is answered even when
    // no size could be worked out.
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP)[1].status, 2);
    EXPECT_TRUE(Logged(ND_LOG_ERROR, "NABRO_CLIENT_REQUEST_SNAP_RESIZE error  1"));

    SendAndSettle(new NDRequestResponseResizeVideo(640, 360));
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_RESIZE_VIDEO, 1));
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_RESIZE_VIDEO)[0].status, 1);
    ASSERT_EQ(Events(NABRO_CLIENT_IN_EVENT_RESIZE).size(), 1u);
    // Position 0, 0 followed by width and height.
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_RESIZE)[0].record,
              NDClientRecordWriter().I32(0).I32(0).I32(640).I32(360).Bytes());
    EXPECT_TRUE(Logged(ND_LOG_INFO, "ResizeVideo (w=640, h=360)"));
    // The video area asks again at every layout pass: the same size again at DEBUG, a new one at
    // INFO.
    SendAndSettle(new NDRequestResponseResizeVideo(640, 360));
    SendAndSettle(new NDRequestResponseResizeVideo(800, 450));
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_RESIZE_VIDEO, 3));
    // One line at INFO for the first request and one at DEBUG for its repetition. The repeated
    // size is answered all the same, which makes three answers for three requests.
    EXPECT_EQ(LoggedCount("ResizeVideo (w=640, h=360)"), 2);
    EXPECT_TRUE(Logged(ND_LOG_DEBUG, "ResizeVideo (w=640, h=360)"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "ResizeVideo (w=800, h=450)"));

    // The preview request is deleted; the mode comes back through the read 100 ms later.
    int32_t mode = 0;
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PREVIEW_MODE,
                          [&](QByteArray& record)
                          {
                              std::memcpy(record.data(), &mode, 4);
                              return NabroUint(0);
                          });
    auto* preview = new NDRequestResponsePreviewMode();
    preview->SetPreviewMode(2);
    QElapsedTimer clock;
    // Started before the request goes out, so the measured time includes the whole delay of the
    // read-back.
    clock.start();
    mode = 2;
    SendAndSettle(preview);
    ASSERT_EQ(Events(NABRO_CLIENT_IN_EVENT_PREVIEW).size(), 1u);
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_PREVIEW)[0].record,
              NDClientRecordWriter().I32(2).I32(0).Bytes());
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SET_PREVIEW_MODE, 1));
    EXPECT_GE(clock.elapsed(), 100);
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_SET_PREVIEW_MODE)[0].fields, "preview 2");
    EXPECT_EQ(NDBridgeTimings().getSelfViewMs, 100);
}

TEST_F(NDBridgeLayoutRequests, ReadsGoToAWaitingCameraControlMachineAndThenBackToTheWindow)
{
    MakeCallsBridge();
    SetLayout(true, 5);
    // Atomic because the slot runs directly in the thread that emits the signal, while the test
    // reads the number from its own.
    std::atomic<int> gotLayout{0};
    QObject::connect(
        bridge.get(), &NDNabroClientPlugIn::FeccGotLayout, bridge.get(), [&] { ++gotLayout; },
        Qt::DirectConnection);
    Control(QStringLiteral("scip:u1@r"));
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).size() == 1; }));
    Settle();
    // The camera control has asked for the participant's video mode and is waiting for the result.
    // The read below has to fall into this wait, so the state is asserted first.
    ASSERT_TRUE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
    auto* read = new NDRequestResponseConferenceLayout();
    read->SetLayoutOperation(4);
    const int readId = read->GetRequestId();
    SendAndSettle(read);
    // At least one, since further layout reads may report here too. What counts is that the read
    // reached the camera control's signal and that no answer with its id went to the window.
    EXPECT_GE(gotLayout.load(), 1);
    for (const auto& answer : AnswersOf(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT))
        EXPECT_NE(answer.requestId, readId);

    // The result the camera control waited for. It ends the transition, and from then on a read is
    // answered to its sender again, which the second request shows.
    PinResult(QStringLiteral("scip:u1@r"), 0, true);
    ASSERT_FALSE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
    auto* again = new NDRequestResponseConferenceLayout();
    again->SetLayoutOperation(4);
    const int againId = again->GetRequestId();
    SendAndSettle(again);
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&]
        {
            for (const auto& answer : AnswersOf(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT))
                if (answer.requestId == againId)
                    return true;
            return false;
        }));
}

// ---- Quit, sounds and the small requests ----

TEST_F(NDBridgeQuitSounds, SoundsSendTheCachedContentsAddress)
{
    MakeCallsBridge();
    // The record carries the address of these bytes and not a copy, so they must stay in place
    // after the request is gone. Static storage gives them that.
    static const char kContent[] = "RIFF....WAVE";
    // Each command has an in-event of its own; the 0 marks a command for which nothing may be
    // sent.
    const std::pair<int, uint32_t> rows[] = {
        {0, NABRO_CLIENT_IN_EVENT_PLAY_SOUND},
        {1, NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE},
        {2, NABRO_CLIENT_IN_EVENT_PLAY_CALLING_TONE},
        {3, 0},
    };
    for (const auto& [command, event] : rows)
    {
        library.ClearCalls();
        auto* sound = new NDRequestResponsePlaySound(
            QStringLiteral("ring.wav"),
            static_cast<NDRequestResponsePlaySoundDefs::Command>(command));
        sound->SetSoundData(kContent);
        SendAndSettle(sound);
        if (event == 0)
        {
            EXPECT_TRUE(EventNumbers().empty()) << command;
            continue;
        }
        const auto sent = Events(event);
        ASSERT_EQ(sent.size(), 1u) << command;
        // Compares the address itself: the library must get the very pointer that was set on the
        // request.
        EXPECT_EQ(sent[0].record, NDClientRecordWriter().Pointer(kContent).Bytes()) << command;
    }
    EXPECT_TRUE(Logged(ND_LOG_DEBUG, "We will attempt to play sound for req = "));
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
    EXPECT_TRUE(NDBridgeTestWaitUntil([&] { return NDRequestResponseLiveCount() == liveAtStart; }));
}

TEST_F(NDBridgeQuitSounds, AQuitInACallWaitsTheWholeShutdownInterval)
{
    // The program's intervals.
    options.timings.shutdownMs = NDBridgeTimings().shutdownMs;
    options.timings.quitAnswerMs = NDBridgeTimings().quitAnswerMs;
    MakeCallsBridge();
    auto* quit = new NDRequestResponseQuit();
    quit->SetInCall(true);
    QElapsedTimer clock;
    clock.start();
    SendAndSettle(quit);
    // In a call the leave goes out twice, followed by the decline and the cancel. A quit outside a
    // call sends the leave once.
    EXPECT_EQ(EventNumbers(),
              (std::vector<uint32_t>{NABRO_CLIENT_IN_EVENT_LEAVE, NABRO_CLIENT_IN_EVENT_LEAVE,
                                     NABRO_CLIENT_IN_EVENT_DECLINE, NABRO_CLIENT_IN_EVENT_CANCEL}));
    // State 1 means that the quit waits; it becomes 2 with the go-ahead.
    EXPECT_EQ(OnBridgeGet<int>([&] { return bridge->GetShutdownState(); }), 1);
    QThread::msleep(200);
    // In a call the end of processing must not shorten the wait, so nothing may arrive after it.
    // The pause keeps it clearly apart from the sending of the quit.
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_END_PROCESSING);
    Settle();
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
    // The limit of 7000 ms leaves room above the interval, and the clock, started before the quit
    // was sent, shows that at least 5000 ms went by.
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_QUIT, 1, 7000));
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_QUIT)[0].fields, "quit 2");
    EXPECT_TRUE(
        Logged(ND_LOG_DEBUG, "Since we are in call, and shutting down - a mandatory timout"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Pre quit sent cancel messages"));
}

TEST_F(NDBridgeQuitSounds, AQuitOutsideACallEndsWithTheLibrarysProcessingOnce)
{
    // A wait no run reaches: only the library's end of processing can answer the quit.
    options.timings.shutdownMs = 10 * 60 * 1000;
    MakeCallsBridge();
    auto* quit = new NDRequestResponseQuit();
    SendAndSettle(quit);
    EXPECT_EQ(EventNumbers(),
              (std::vector<uint32_t>{NABRO_CLIENT_IN_EVENT_LEAVE, NABRO_CLIENT_IN_EVENT_DECLINE,
                                     NABRO_CLIENT_IN_EVENT_CANCEL}));
    // The end of processing answers the quit only while the bridge waits for it, so the test first
    // makes sure that the wait has begun. The 20 seconds allowed here and below are far from the
    // ten minutes of the timer, so the timer cannot be what answers.
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return OnBridgeGet<bool>([&] { return bridge->IsShutdownTimerActive(); }); }, 20000));
    // Ignored from now on: the controller is going.
    library.Emit(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING, NDClientRecordWriter().U32(1).Bytes());
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_END_PROCESSING);
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_QUIT, 1, 20000));
    // The answered quit must stop its timer, or a second answer would follow when it ran out.
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->IsShutdownTimerActive(); }));
    // A second end of processing finds no quit waiting.
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_END_PROCESSING);
    Settle();
    // Waits half a second for something that must not come. The one message in the end also shows
    // that the subscribing event was ignored.
    EXPECT_FALSE(WaitForAnswers(ND_REQUEST_TYPE_QUIT, 2, 500));
    const auto arrived = harness->ReceivedSoFar();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].fields, "quit 2");
}

TEST_F(NDBridgeQuitSounds, AQuitOfKindOneOnlyStopsTheEvents)
{
    // Short enough to sleep past: the 400 ms below would bring out a shutdown timer that had been
    // started by mistake.
    options.timings.shutdownMs = 300;
    MakeCallsBridge();
    auto* quit = new NDRequestResponseQuit();
    quit->SetQuitType(NDRequestResponseQuitDefs::IDontWantAnyEvents);
    SendAndSettle(quit);
    // This kind sends no leave, decline or cancel, starts no timer and gets no answer, yet the
    // shutdown state is 1 and the library's events are ignored from then on.
    EXPECT_TRUE(EventNumbers().empty());
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetShutdownTimer()->isActive(); }));
    EXPECT_EQ(OnBridgeGet<int>([&] { return bridge->GetShutdownState(); }), 1);
    library.Emit(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING, NDClientRecordWriter().U32(1).Bytes());
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_END_PROCESSING);
    QThread::msleep(400);
    Settle();
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
    EXPECT_TRUE(Logged(ND_LOG_DEBUG, "NDRequestResponseQuitDefs::IDontWantAnyEvents"));
}

TEST_F(NDBridgeQuitSounds, DeviceSetupEchoInformationAndEarlyMuteStates)
{
    MakeCallsBridge();
    library.AnswerRequest(NABRO_CLIENT_REQUEST_SETUP_CAMERA,
                          [](QByteArray&) { return NabroUint(0); });
    SendAndSettle(new NDRequestResponseDeviceSetup());
    auto setup = Requests(NABRO_CLIENT_REQUEST_SETUP_CAMERA);
    ASSERT_EQ(setup.size(), 1u);
    // The request is 4 bytes long.
    EXPECT_EQ(setup[0].record.size(), 4);
    EXPECT_TRUE(Logged(ND_LOG_DEBUG, "Sent NABRO_CLIENT_REQUEST_SETUP_CAMERA  "));
    auto* unknown = new NDRequestResponseDeviceSetup();
    // Without this line the request stands for the camera. Device 1 is met with a warning, and the
    // count of camera requests stays at 1.
    unknown->SetDevice(1);
    SendAndSettle(unknown);
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Error - unknown device "));
    EXPECT_EQ(Requests(NABRO_CLIENT_REQUEST_SETUP_CAMERA).size(), 1u);

    // The ninth flag is the system's echo cancellation, the eleventh the library's own.
    NDClientRecordWriter echo;
    echo.I32(0);
    // The flags are single bytes behind a 32-bit number. The index counts from 0, so 8 is the
    // ninth flag.
    for (int i = 0; i < 12; ++i) echo.U8(i == 8 ? 1 : 0);
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, 0, echo.Bytes());
    SendAndSettle(new NDRequestResponseGetEchoAndGainInfo());
    NDClientRecordWriter own;
    own.I32(0);
    for (int i = 0; i < 12; ++i) own.U8(i == 10 ? 1 : 0);
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, 0, own.Bytes());
    SendAndSettle(new NDRequestResponseGetEchoAndGainInfo());
    // The read fails while its record still has the library's flag set. The answer must show 0 for
    // both, so that nothing from a failed read is passed on.
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, 1, own.Bytes());
    SendAndSettle(new NDRequestResponseGetEchoAndGainInfo());
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO, 3));
    auto answers = AnswersOf(ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO);
    EXPECT_EQ(answers[0].fields, "os 1 own 0");
    EXPECT_EQ(answers[0].status, 1);
    EXPECT_EQ(answers[1].fields, "os 0 own 1");
    EXPECT_EQ(answers[2].fields, "os 0 own 0");
    EXPECT_EQ(answers[2].status, 2);

    // Mute states recorded while the conference formed are replayed once.
    auto store = QSharedPointer<NDRequestResponseConferenceStartStatus>::create();
    // The two marks are replayed as the mute messages for device 5 and device 6, in this order.
    store->SetMutedKind5(true);
    store->SetMutedKind6(true);
    OnBridge([&] { bridge->SetConferenceStartStatus(store); });
    store.reset();
    // The test gave up its own reference above, so the bridge alone holds the store. Two requests
    // and a direct call ask for the replay, and still two messages arrive in all, one per muted
    // device.
    SendAndSettle(new NDRequestResponseConferenceStartStatus());
    SendAndSettle(new NDRequestResponseConferenceStartStatus());
    OnBridge([&] { bridge->SendEarlyMuteStatus(0); });
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE, 2));
    Settle();
    answers = AnswersOf(ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].fields, "device 5 value 1");
    EXPECT_EQ(answers[1].fields, "device 6 value 1");
    EXPECT_EQ(answers[0].status, 1);
    // The replayed states carry status 1 but no answer time.
    EXPECT_FALSE(answers[0].answerTimeStamped);
    EXPECT_EQ(LoggedCount("There is no status store"), 1);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Sending delayed status =0"));
}

TEST_F(NDBridgeQuitSounds, TheSelfViewLabelAndFontAreCutToTheirFields)
{
    // 40 bytes: "a", nineteen two-byte letters, "b".
    const QString label = QStringLiteral("a") + QString(19, QChar(0xe4)) + QStringLiteral("b");
    // 1 + 19 * 2 + 1 = 40 bytes for 21 characters: more than the label field's 36, and of mixed
    // length, so a cut by bytes and a cut by characters give different results.
    ASSERT_EQ(label.toUtf8().size(), 40);
    NDCallsTestTranslator translator(label);
    // Installed before the bridge exists, so that the label is already in place when the bridge
    // looks it up.
    QCoreApplication::installTranslator(&translator);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A resources folder that makes the font path 300 bytes long.
    QString resources = folder.path() + QStringLiteral("/");
    // The 11 stands for the length of "/System.nbf". The folder named here is not created; the
    // path's length is what matters.
    resources += QString(300 - resources.size() - 11, QLatin1Char('r'));
    ASSERT_EQ((resources + QStringLiteral("/System.nbf")).toUtf8().size(), 300);
    NDSetResourcesPathForTest(resources);
    library.AnswerRequest(NABRO_CLIENT_REQUEST_SET_LABEL, [](QByteArray&) { return NabroUint(0); });
    MakeCallsBridge();
    // The bridge sends the label first and then the font on this event, so the arrival of the font
    // file event shows that both are done.
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_LOGIC_STARTED);
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return Events(NABRO_CLIENT_IN_EVENT_SET_FONT_FILE).size() == 1; }));
    const auto labels = Requests(NABRO_CLIENT_REQUEST_SET_LABEL);
    ASSERT_EQ(labels.size(), 1u);
    // The label is cut to 16 characters and not at a byte: "a" and fifteen two-byte letters make
    // 31 bytes, which fit the 36 with a terminator and split no letter.
    EXPECT_EQ(labels[0].record,
              NDClientRecordWriter().I32(0).Text(label.left(16).toUtf8(), 36).Bytes());
    // The 300 bytes of the path are cut to 255, which leaves the last byte of the 256 for the
    // terminating zero.
    const auto font = Events(NABRO_CLIENT_IN_EVENT_SET_FONT_FILE)[0].record;
    EXPECT_EQ(
        font,
        NDClientRecordWriter().Text((resources + "/System.nbf").toUtf8().left(255), 256).Bytes());

    // A refused label sends no font.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_SET_LABEL, [](QByteArray&) { return NabroUint(2); });
    // Called directly, as the library's start event has already been used. The count of font
    // events stays at 1.
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->SetPreviewLabelAndFont(); }));
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SET_FONT_FILE).size(), 1u);
    // The bridge ends before the path and the translator are taken back, so it cannot ask for
    // either while they go. The translator lives on the stack and must be out of the application's
    // list when the test returns.
    EndBridge();
    NDSetResourcesPathForTest(QString());
    QCoreApplication::removeTranslator(&translator);
}

// Calls, quits and out-events arriving from two library threads at once.
TEST_F(NDBridgeCalls, CallsAndOutEventsFromTwoLibraryThreads)
{
    MakeCallsBridge();
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO,
                          [](QByteArray&) { return NabroUint(0); });
    // Three threads work at once: this one emits pairs of active and cleared, the second emits
    // ends of calling, and the test's own thread sends requests. Each emitter passes its own
    // number, 0 or 1, with its events.
    std::thread first(
        [&]
        {
            for (int i = 0; i < 20; ++i)
            {
                library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, 0);
                library.EmitNull(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 0);
            }
        });
    std::thread second(
        [&]
        {
            for (int i = 0; i < 20; ++i) library.EmitNull(NABRO_CLIENT_OUT_EVENT_END_CALLING, 1);
        });
    // The order in which calls, leaves and library events meet is open, so no counts are checked.
    // The test is about getting through without a hang or a crash and with the quit answered.
    for (int i = 0; i < 20; ++i)
    {
        harness->Send(NDCallsTestCall(1, {NDCallsTestContact(0, "e-bob", "Bob")}));
        harness->Send(new NDRequestResponseLeaveConference());
    }
    // Both threads must be joined before the quit: they use the library by reference, and
    // destroying a thread object that was not joined ends the program. Number 1 is also free again
    // for the emission from this thread.
    first.join();
    second.join();
    auto* quit = new NDRequestResponseQuit();
    harness->Send(quit);
    // Sent without settling first, so it may or may not find the quit already waiting. One answer
    // to the quit is required in either case.
    library.EmitNull(NABRO_CLIENT_OUT_EVENT_END_PROCESSING, 1);
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_QUIT, 1));
    Settle();
    // Ends the bridge while calls and leaves may still be pending, so that their deletion belongs
    // to the test.
    EndBridge();
}
