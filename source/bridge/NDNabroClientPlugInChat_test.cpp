// The bridge's chat requests over the scripted library, and the lecture-mode events that keyword
// chats stand for on a developer's machine.
#include <gtest/gtest.h>

#include "NDCustomizationManager.h"
#include "NDInCallTestSupport.h"
#include "NDLog.h"
#include "NDSettings.h"
#include "NDTmpRequestHandler.h"

using NDBridgeChat = NDInCallFixture;

namespace
{
// Group and name joined by a slash, the form TearDown removes the setting by; the tests write it
// with the two apart.
const QString kNDChatTestSwitch = QStringLiteral("general/SimulateLectureFromPrivateChat");

// A received private chat as the library would deliver it: the sender's URI, a name and the text,
// each in a field of fixed width. The name Quinn turns up in none of the expectations, which
// compare the URI and the text.
QByteArray NDChatTestRecord(const QByteArray& sender, const QByteArray& text)
{
    return NDClientRecordWriter().Text(sender, 257).Text("Quinn", 128).Text(text, 1025).Bytes();
}
}  // namespace

// Covers the path from a request to the library's events and back to the answer, for both kinds of
// chat. First each kind sends a text too long for one field, then each meets a refusal, and at the
// end the four answers are checked together in the order the requests were sent.
TEST_F(NDBridgeChat, MessagesGoOutWholeAndAreAnsweredWithTheLibrarysTake)
{
    MakeInCallBridge();
    // Two bytes and 666 three-byte characters, 2000 bytes: the library's field takes 1024, and
    // 1024 would end inside a character.
    const QString longText = QStringLiteral("ab") + QString(666, QChar(0x20AC));
    // The numbers expected below rest on this size: 2 + 666 * 3.
    ASSERT_EQ(longText.toUtf8().size(), 2000);
    auto* group = new NDRequestResponseGroupChatMessage();
    group->SetMessageText(longText);
    harness->Send(group);
    ASSERT_TRUE(harness->WaitFor(1));
    const auto groupEvents = Events(NABRO_CLIENT_IN_EVENT_GROUP_CHAT);
    ASSERT_EQ(groupEvents.size(), 2u);
    // The event carries the whole field, 1024 bytes and the NUL, however short its text is.
    for (const auto& event : groupEvents) ASSERT_EQ(event.record.size(), 1025);
    // 1022 is 2 + 340 * 3; one more character would end at 1025, past the field. The other 326
    // characters, 978 bytes, make the second piece.
    EXPECT_EQ(QByteArray(groupEvents[0].record.constData()), longText.toUtf8().left(1022));
    // Bytes 1022 to 1024 are what is left of the 1025. They must be zero, since the receiver finds
    // the end of the text by its NUL.
    EXPECT_EQ(groupEvents[0].record.mid(1022), QByteArray(3, '\0'));
    EXPECT_EQ(QByteArray(groupEvents[1].record.constData()), longText.toUtf8().mid(1022));

    auto* peer = new NDRequestResponsePrivateChatMessage();
    peer->SetParticipantUri(QStringLiteral("scip:q@r;x=1"));
    // The greeting is 11 bytes in UTF-8, as two of its nine letters and spaces take two bytes
    // each. With 1020 dots that makes 1031 bytes: 11 + 1013 in the first piece and 7 in the
    // second.
    peer->SetMessageText(QStringLiteral("gr\u00fc\u00df dich") + QString(1020, QLatin1Char('.')));
    harness->Send(peer);
    ASSERT_TRUE(harness->WaitFor(2));
    const auto privateEvents = Events(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT);
    ASSERT_EQ(privateEvents.size(), 2u);
    // Each piece is a message of its own to the library, so each has to name the peer again.
    for (const auto& event : privateEvents)
    {
        ASSERT_EQ(event.record.size(), 257 + 1025);
        EXPECT_EQ(QByteArray(event.record.constData()), "scip:q@r;x=1");
    }
    // The text field starts right behind the 257 bytes of the URI.
    EXPECT_EQ(QByteArray(privateEvents[0].record.constData() + 257),
              "gr\xc3\xbc\xc3\x9f dich" + QByteArray(1013, '.'));
    EXPECT_EQ(QByteArray(privateEvents[1].record.constData() + 257), QByteArray(7, '.'));

    // The library does not take the next of each.
    library.RefuseEvent(NABRO_CLIENT_IN_EVENT_GROUP_CHAT, {3});
    // The 3 is the position of the send among those of its event: the two pieces sent above were
    // the first and the second.
    library.RefuseEvent(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT, {3});
    auto* refusedGroup = new NDRequestResponseGroupChatMessage();
    refusedGroup->SetMessageText(QStringLiteral("x"));
    harness->Send(refusedGroup);
    auto* refusedPeer = new NDRequestResponsePrivateChatMessage();
    refusedPeer->SetParticipantUri(QStringLiteral("scip:q@r"));
    refusedPeer->SetMessageText(QStringLiteral("y"));
    harness->Send(refusedPeer);
    // WaitFor takes the total since the start of the test, so the two earlier answers count.
    ASSERT_TRUE(harness->WaitFor(4));
    const auto received = harness->ReceivedSoFar();
    // Four answers for six sends: a request is answered once, however many pieces it took. Status
    // 1 means that the library took all of them, 2 that it refused one.
    const std::pair<int, int> answers[] = {{ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE, 1},
                                           {ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE, 1},
                                           {ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE, 2},
                                           {ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE, 2}};
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].type, answers[i].first);
        EXPECT_EQ(received[i].status, answers[i].second);
        // Passed back as they are: no answer time.
        EXPECT_FALSE(received[i].answerTimeStamped);
    }
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Sending event for group chat"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed sending event for group chat"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Sending event for private chat"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed sending event for private chat"));
}

// A text longer than the library's field goes out in pieces, in order: together they are the
// text, each fits the field and ends at a character, and a line-break tag is never cut. A piece
// the library refuses ends the message there, answered as failed.
TEST_F(NDBridgeChat, ALongTextGoesOutInPiecesThatEndAtACharacter)
{
    // Three bytes in UTF-8, while the next one takes four bytes there and two units in a QString.
    // A cut that counted characters of the QString instead of bytes would fail the rows that use
    // them.
    const QString euro(1, QChar(0x20AC));
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString a = QStringLiteral("a");
    // The length of pieceBytes is the number of events expected, and each entry is the size of one
    // text without its zero fill.
    struct Row
    {
        const char* what;
        QString text;
        std::vector<int> pieceBytes;
    };
    // In "a break across the end" the tag fills bytes 1021 to 1024 and the field ends before byte
    // 1024, so the first piece stops at 1021 and "<br>b" makes the 5. One letter fewer and the tag
    // fits exactly, which gives 1024 and 1. The "<bx>" row is cut in the middle, since the rule
    // holds for "<br>" alone. With 1024 three-byte characters a piece holds 341 of them, 1023
    // bytes, and the last one is left over.
    const Row rows[] = {
        {"empty", QString(), {0}},
        {"the field's size", a.repeated(1024), {1024}},
        {"one byte more", a.repeated(1025), {1024, 1}},
        {"1024 three-byte characters", euro.repeated(1024), {1023, 1023, 1023, 3}},
        {"a four-byte character across the end", a.repeated(1022) + smile, {1022, 4}},
        {"a break across the end", a.repeated(1021) + QStringLiteral("<br>b"), {1021, 5}},
        {"a break ending at the end", a.repeated(1020) + QStringLiteral("<br>b"), {1024, 1}},
        {"another tag across the end", a.repeated(1022) + QStringLiteral("<bx>"), {1024, 2}},
    };
    MakeInCallBridge();
    // The harness keeps the answers of all rows, so the number to wait for grows by one with each
    // request.
    int answers = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Without this the events of the earlier rows would be counted with this row's.
        library.ClearCalls();
        auto* group = new NDRequestResponseGroupChatMessage();
        group->SetMessageText(row.text);
        harness->Send(group);
        ASSERT_TRUE(harness->WaitFor(static_cast<size_t>(++answers)));
        EXPECT_EQ(harness->ReceivedSoFar().back().status, 1);
        const auto events = Events(NABRO_CLIENT_IN_EVENT_GROUP_CHAT);
        ASSERT_EQ(events.size(), row.pieceBytes.size());
        QByteArray whole;
        for (size_t i = 0; i < events.size(); ++i)
        {
            ASSERT_EQ(events[i].record.size(), 1025);
            // Built from a plain pointer, the array ends at the first NUL, which drops the fill.
            // That works because no text in the table contains a NUL.
            const QByteArray piece(events[i].record.constData());
            EXPECT_EQ(piece.size(), row.pieceBytes[i]) << i;
            // Valid UTF-8 on its own: decoding and encoding again gives the same bytes.
            EXPECT_EQ(QString::fromUtf8(piece).toUtf8(), piece) << i;
            whole += piece;
        }
        // Sizes alone would not show a piece that was repeated, swapped or taken from the wrong
        // place; the joined pieces do.
        EXPECT_EQ(whole, row.text.toUtf8());
    }

    // The second of four pieces is refused: the rest is not sent.
    library.ClearCalls();
    // The text makes pieces of 1023, 1023, 1023 and 3 bytes. The calls were cleared just before,
    // so 2 means the second of them.
    library.RefuseEvent(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT, {2});
    auto* peer = new NDRequestResponsePrivateChatMessage();
    peer->SetParticipantUri(QStringLiteral("scip:q@r"));
    peer->SetMessageText(euro.repeated(1024));
    harness->Send(peer);
    ASSERT_TRUE(harness->WaitFor(static_cast<size_t>(++answers)));
    // Failed, although the first piece has gone out: one refusal decides the status of the whole
    // message.
    EXPECT_EQ(harness->ReceivedSoFar().back().status, 2);
    // The refused attempt is listed too, so two events mean one piece taken, one refused and two
    // not tried.
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT).size(), 2u);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed sending event for private chat"));
}

// The set-up for keyword chats: a private chat arrives from the library, the handler takes it up
// after a short delay, and the resulting lecture notices reach the harness. The developer's
// setting is left to each test, as is the call to MakeInCallBridge, so that the timings and the
// scripted answer from SetUp are in place before the bridge exists.
class NDBridgeSimulatedLecture : public NDInCallFixture
{
protected:
    void SetUp() override
    {
        NDInCallFixture::SetUp();
        options.timings.fakeEventMs = 50;
        options.timings.visibleAttendeesMs = 60000;
        NDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PID, 0,
                              NDClientRecordWriter().Text("5", 129).Bytes());
    }

    // The setting would otherwise outlive the test, and the test of the missing setting depends on
    // finding none.
    void TearDown() override
    {
        NDSettings()->remove(kNDChatTestSwitch);
        NDInCallFixture::TearDown();
    }

    // One entry for each run of the handler, holding the number of events that run took. It is
    // read on the bridge thread, where the handler does its work.
    std::vector<size_t> Runs()
    {
        return OnBridgeGet<std::vector<size_t>>(
            [&] { return bridge->GetFakePortalEventHandler()->Runs(); });
    }

    // The lecture notices among what arrived after the first count items.
    std::vector<std::string> LectureNoticesAfter(size_t count)
    {
        // The harness renders what it received as text that starts with a number, and 1069 marks a
        // lecture notice. Searching backwards from position 0 can match at the very start alone,
        // so a chat that merely contains the number is not picked; the five characters cut off are
        // the number and its space.
        std::vector<std::string> found;
        for (const std::string& item : ReceivedAfter(count))
            if (item.rfind("1069 ", 0) == 0)
                found.push_back(item.substr(5));
        return found;
    }
};

TEST_F(NDBridgeSimulatedLecture, KeywordsBecomeTheirEventsWithTheSendersWholeUriAsPresenter)
{
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("SimulateLectureFromPrivateChat"),
                    true);
    MakeInCallBridge();
    // The parameters after the first semicolon belong to the expectation: a presenter shortened to
    // the bare address would fail.
    const QByteArray sender = "scip:q@r.example;x-conf=1234;tag=abcdef";
    const std::string presenter = "presenter \"" + sender.toStdString() + "\"";
    struct Row
    {
        const char* text;
        std::vector<std::string> notices;
    };
    // A keyword has to match exactly: a leading space or lower case turns it into an ordinary
    // chat. One keyword may stand for two events, and their order counts.
    const Row rows[] = {
        {"@LectureOn", {"notification 0 presenter \"\""}},
        {"@LectureOff", {"notification 1 presenter \"\""}},
        {"@Presenter", {"notification 3 " + presenter}},
        {"@LectureOnPresenter", {"notification 0 presenter \"\"", "notification 3 " + presenter}},
        {"@PresenterNone", {"notification 3 presenter \"\""}},
        {"@ClearHand", {"notification 5 presenter \"\""}},
        {" @LectureOn", {}},
        {"@lectureon", {}},
        {"hello", {}},
    };
    // The list of runs grows through the whole test. A plain "hello" adds a run as well, because
    // the bridge posts each chat once the setting is on and leaves it to the handler to tell
    // keywords apart.
    size_t runs = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        // A lecture under way would hide the chat from the handler.
        OnBridge([&] { bridge->SetLectureFlag(false); });
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT, NDChatTestRecord(sender, row.text));
        ++runs;
        ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return Runs().size() == runs; }));
        EXPECT_EQ(Runs().back(), 1u);
        // The run queued its events to the bridge thread: they are handled before this returns.
        Settle();
        // One more for the chat itself: "@LectureOnPresenter" has to bring three items, "hello"
        // just one.
        ASSERT_TRUE(harness->WaitFor(before + 1 + row.notices.size()));
        // The wait is over at the expected count. This delivers whatever else is queued, so that a
        // surplus notice shows in the comparison.
        QCoreApplication::processEvents();
        EXPECT_EQ(LectureNoticesAfter(before), row.notices);
        // The chat itself arrives as usual.
        EXPECT_EQ(ReceivedAfter(before).front(), "1041 chat \"" + std::string(row.text) +
                                                     "\" from " + sender.toStdString() +
                                                     " status 0");
    }
}

// Both chats are posted within one call on the bridge thread, so no run can come between them.
TEST_F(NDBridgeSimulatedLecture, TwoKeywordsWithinTheDelayAreBothHandledByTheFirstRunInOrder)
{
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("SimulateLectureFromPrivateChat"),
                    true);
    MakeInCallBridge();
    OnBridge(
        [&]
        {
            for (const QByteArray& text : {QByteArray("@LectureOn"), QByteArray("@ClearHand")})
            {
                const QByteArray chat = NDChatTestRecord("scip:q@r", text);
                bridge->PostToFakePortalEventHandler(NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT,
                                                     chat.constData(),
                                                     static_cast<NabroUint>(chat.size()));
            }
        });
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return Runs().size() == 2; }));
    // Each post brings a run of its own. The first takes everything that is queued, the second
    // finds nothing left.
    EXPECT_EQ(Runs(), (std::vector<size_t>{2, 0}));
    Settle();
    // Two items, not four: the chats were handed straight to the handler and did not come in as
    // library events, so no chat notices arrive.
    ASSERT_TRUE(harness->WaitFor(2));
    EXPECT_EQ(LectureNoticesAfter(0), (std::vector<std::string>{"notification 0 presenter \"\"",
                                                                "notification 5 presenter \"\""}));
}

TEST_F(NDBridgeSimulatedLecture, WithoutTheDeveloperSettingKeywordsAreOnlyChats)
{
    MakeInCallBridge();
    // The missing value has to come first, since a value once written stays for the rest of the
    // test.
    for (const QVariant& stored : {QVariant(), QVariant(false)})
    {
        SCOPED_TRACE(stored.toString().toStdString());
        if (stored.isValid())
            NDSettingsWrite(QStringLiteral("general"),
                            QStringLiteral("SimulateLectureFromPrivateChat"), stored);
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT,
                     NDChatTestRecord("scip:q@r", "@LectureOnPresenter"));
        ASSERT_TRUE(harness->WaitFor(before + 1));
        EXPECT_EQ(
            ReceivedAfter(before),
            (std::vector<std::string>{"1041 chat \"@LectureOnPresenter\" from scip:q@r status 0"}));
        // Nothing was posted, so no run is due.
        EXPECT_EQ(
            OnBridgeGet<size_t>([&] { return bridge->GetFakePortalEventHandler()->Queued(); }), 0u);
        // The queue being empty could also mean that a run had already emptied it; having no runs
        // rules that out.
        EXPECT_TRUE(Runs().empty());
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetLectureFlag(); }));
    }
}
