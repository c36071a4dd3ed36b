// The participant, chat and meeting-control messages: which list a participant-list request asks
// for and which attendee is the local one, the far-end camera list read from the client's record
// by its offsets, copies of pin and take-control messages, the two hide classes, the keypad's
// tones, lecture and chat messages, and the active-speaker list's bounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NDMessageTestSupport.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAttendeeData.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseDtmf.h"
#include "NDRequestResponseFecc.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponsePin.h"

namespace
{
// Adds nothing to NDMessageTest; it gives these tests a suite name of their own.
class NDRequestResponseParticipantsTest : public NDMessageTest
{
};

// The display name contains the URI but does not begin with it, so a search that compared names
// instead of URIs would find nobody and fail the cases below.
NDAttendee WithUri(const QString& uri)
{
    NDAttendee attendee;
    attendee.SetDisplayName(QStringLiteral("name of ") + uri);
    attendee.SetUri(uri);
    return attendee;
}

TEST_F(NDRequestResponseParticipantsTest, DefaultListIsTheCurrentConferenceAnyOtherSourceARoom)
{
    NDRequestResponseGetAttendeesList list;
    EXPECT_EQ(ND_REQUEST_TYPE_GET_ATTENDEE_LIST, list.GetRequestType());
    EXPECT_EQ(0, list.GetListSource());
    EXPECT_TRUE(list.IsInCall());
    EXPECT_TRUE(list.GetAttendees().isEmpty());
    EXPECT_TRUE(list.GetRoomEntityId().isEmpty());
    EXPECT_TRUE(list.GetSearchUri().isEmpty());
    EXPECT_EQ(0, list.GetMaxResults());
    EXPECT_EQ(0, list.GetStartIndex());
    // Only 0 means the current conference, so a negative source counts as a room just as 1 does.
    for (int source : {1, 2, -1, 100})
    {
        list.SetListSource(source);
        EXPECT_FALSE(list.IsInCall()) << source;
    }
    // Going back to 0 shows that IsInCall follows the current source and does not stay false once
    // a room was set.
    list.SetListSource(0);
    EXPECT_TRUE(list.IsInCall());
}

TEST_F(NDRequestResponseParticipantsTest, LocalAttendeeIsTheFirstWhoseUriBeginsWithTheSearchUri)
{
    // local is the expected index into uris, or -1 for nobody. In the third row both index 1 and
    // index 2 match, and the lower one wins.
    const struct
    {
        std::vector<const char*> uris;
        const char* search;
        int local;
    } cases[] = {
        // No URI begins with the prefix: nobody is local.
        {{"scip:Ab;x", "scip:Abc;y", "scip:b;"}, "scip:ab;", -1},
        // Case-sensitive.
        {{"scip:ab;v=1", "scip:Ab;"}, "scip:Ab;", 1},
        {{"scip:x;", "scip:ab;one", "scip:ab;two"}, "scip:ab;", 1},
        // A prefix, not a substring, and not the other way round.
        {{"sip:scip:ab;", "scip:a", "scip:ab;"}, "scip:ab;", 2},
        {{"scip:ab;"}, "scip:ab;", 0},
        {{}, "scip:ab;", -1},
        // No search URI set: nobody is local.
        {{"scip:ab;"}, "", -1},
    };
    for (const auto& c : cases)
    {
        NDRequestResponseGetAttendeesList list;
        // GetAttendees hands out the list itself, so appending to its result fills the message.
        for (const char* uri : c.uris) list.GetAttendees().append(WithUri(QString::fromUtf8(uri)));
        list.SetSearchUri(QString::fromUtf8(c.search));
        EXPECT_EQ(c.local, list.GetLocalAttendeeIndex()) << c.search << " " << c.uris.size();
        // A room's participants are not the conference's: nobody there is the local one.
        list.SetListSource(1);
        // The attendees and the search URI are unchanged from the check above, so the source alone
        // turns a match such as 1 into -1.
        EXPECT_EQ(-1, list.GetLocalAttendeeIndex()) << c.search;
    }
}

// The client's list record, written at its offsets.
class FeccRecord
{
public:
    // The layout is 24 identifiers of 257 bytes (up to 6168), 24 names of 128 bytes (up to 9240),
    // 24 privacy bytes (up to 9264), then two 32-bit words, 9272 bytes in all. The controlled
    // index starts at 24, one past the last slot.
    FeccRecord() : bytes(9272, std::byte{0}) { SetControlled(24); }

    void SetIdentifier(int index, const std::string& id)
    {
        // A failed ASSERT leaves this helper only, and the calling test goes on. No NUL is
        // written: the zeroed record supplies it for up to 256 characters, while 257 fill the slot
        // completely. A shorter text written over a longer one would keep the old tail.
        ASSERT_LE(id.size(), 257u);
        std::memcpy(bytes.data() + index * 257, id.data(), id.size());
    }
    void SetDisplayName(int index, const std::string& name)
    {
        // The length is not checked here: a name must stay within 127 bytes to keep its NUL and
        // not run into the next slot.
        std::memcpy(bytes.data() + 24 * 257 + index * 128, name.data(), name.size());
    }
    void SetPrivacy(int index, std::uint8_t value)
    {
        bytes[24 * 257 + 24 * 128 + index] = std::byte{value};
    }
    // The count and the controlled index are written in the machine's own byte order, four bytes
    // each.
    void SetCount(std::uint32_t count) { std::memcpy(bytes.data() + 9264, &count, 4); }
    void SetControlled(std::uint32_t index) { std::memcpy(bytes.data() + 9268, &index, 4); }

    std::vector<std::byte> bytes;
};

TEST_F(NDRequestResponseParticipantsTest, FeccListComesFromTheRecordOffsetsAndHoldsAtMost24)
{
    FeccRecord record;
    for (int i = 0; i < 24; ++i)
    {
        record.SetIdentifier(i, "scip:cam" + std::to_string(i) + ";");
        record.SetDisplayName(i, "Display " + std::to_string(i));
        // The flags repeat as 1, 2, 0, so slots 0, 3, 6 and so on up to 21 are the private ones.
        record.SetPrivacy(i, i % 3 == 0 ? 1 : (i % 3 == 1 ? 2 : 0));
    }
    // An identifier filling its whole 256 characters, its NUL the slot's last byte.
    const std::string longest(256, 'L');
    record.SetIdentifier(5, longest);
    // One without its NUL ends at its slot's end, not in the next identifier.
    const std::string unterminated(257, 'U');
    record.SetIdentifier(7, unterminated);

    // The expected size is the smaller of count and 24. The last row would be -1 if the count were
    // read as signed; as an unsigned number it is capped to 24 like 30 is.
    const struct
    {
        std::uint32_t count;
        std::size_t loaded;
    } counts[] = {{30, 24}, {24, 24}, {3, 3}, {0, 0}, {0xFFFFFFFFu, 24}};
    for (const auto& c : counts)
    {
        record.SetCount(c.count);
        // A new message for each row, so entries left from the row before cannot make up the
        // expected size.
        NDRequestResponseFecc fecc;
        EXPECT_EQ(2, fecc.GetKind());
        fecc.LoadFeccList(record.bytes);
        // ASSERT, not EXPECT: the loop below indexes up to loaded and would read past the end of a
        // shorter list.
        ASSERT_EQ(c.loaded, fecc.GetFeccList().size()) << c.count;
        for (std::size_t i = 0; i < c.loaded; ++i)
        {
            const auto& entry = fecc.GetFeccList()[i];
            std::string expected = "scip:cam" + std::to_string(i) + ";";
            if (i == 5)
                expected = longest;
            // All 257 characters are expected back. This differs from the banner record's text
            // fields, where the slot's last byte is never part of the text.
            if (i == 7)
                expected = unterminated;
            // toStdString gives UTF-8, which equals the record's bytes only because these
            // identifiers are plain ASCII. The eight-bit test below needs toLatin1 instead.
            EXPECT_EQ(expected, entry->GetIdentifier().toStdString()) << i;
            // Only 1 is private; 2 is not.
            EXPECT_EQ(i % 3 == 0, entry->IsPrivacy()) << i;
        }
    }

    // A record one byte short (or long) loads nothing, and a load empties the list first.
    record.SetCount(3);
    // One message takes all three loads, so the three entries of the first must be gone after the
    // second.
    NDRequestResponseFecc fecc;
    fecc.LoadFeccList(record.bytes);
    ASSERT_EQ(3u, fecc.GetFeccList().size());
    fecc.LoadFeccList(std::span<const std::byte>(record.bytes).first(9271));
    EXPECT_TRUE(fecc.GetFeccList().empty());
    // The record now has 9273 bytes. Growing the vector may move its storage, which is harmless
    // here because the shortened span was a temporary and a new one is made for the next call.
    record.bytes.push_back(std::byte{0});
    fecc.LoadFeccList(record.bytes);
    EXPECT_TRUE(fecc.GetFeccList().empty());

    // The notice that the client's list changed carries no list.
    NDRequestResponseFecc notice;
    // Kind 0 has to be set explicitly, as a new message starts with kind 2.
    notice.SetKind(0);
    EXPECT_EQ(ND_REQUEST_TYPE_FECC, notice.GetRequestType());
    EXPECT_EQ(0, notice.GetKind());
    EXPECT_TRUE(notice.GetFeccList().empty());
}

// The identifiers are 8-bit text: one character per byte, so an identifier with bytes above 127
// (valid UTF-8 or not) comes back byte for byte when written as the camera request's 8-bit URI.
TEST_F(NDRequestResponseParticipantsTest, FeccIdentifiersAreEightBitText)
{
    // The first and third are not valid UTF-8, the second is. A hex escape takes in all hex digits
    // that follow it, so each one here is followed by a character that is not a hex digit.
    const std::string identifiers[] = {"scip:caf\xe9;", "scip:\xc3\xa9t\xc3\xa9;",
                                       "scip:\xff\x80;"};
    FeccRecord record;
    for (int i = 0; i < 3; ++i) record.SetIdentifier(i, identifiers[i]);
    record.SetCount(3);
    NDRequestResponseFecc fecc;
    fecc.LoadFeccList(record.bytes);
    ASSERT_EQ(3u, fecc.GetFeccList().size());
    for (int i = 0; i < 3; ++i)
    {
        const QString identifier = fecc.GetFeccList()[i]->GetIdentifier();
        // The second identifier has 11 bytes and must give 11 characters; decoded as UTF-8 it
        // would give only 9.
        EXPECT_EQ(static_cast<qsizetype>(identifiers[i].size()), identifier.size()) << i;
        EXPECT_EQ(identifiers[i], identifier.toLatin1().toStdString()) << i;
    }
    // "scip:caf" takes indexes 0 to 7, so index 8 holds the byte 0xE9 as the character of the same
    // number.
    EXPECT_EQ(QChar(0xE9), fecc.GetFeccList()[0]->GetIdentifier().at(8));
}

TEST_F(NDRequestResponseParticipantsTest, EntriesOutliveTheMessageThatLoadedThem)
{
    FeccRecord record;
    record.SetIdentifier(0, "scip:kept;");
    record.SetPrivacy(0, 1);
    record.SetCount(1);
    std::shared_ptr<NDFeccListEntry> kept;
    {
        NDRequestResponseFecc fecc;
        fecc.LoadFeccList(record.bytes);
        ASSERT_EQ(1u, fecc.GetFeccList().size());
        // Copying the shared pointer adds an owner, so the entry survives when fecc is destroyed
        // at the end of this block.
        kept = fecc.GetFeccList()[0];
    }
    EXPECT_EQ(QStringLiteral("scip:kept;"), kept->GetIdentifier());
    EXPECT_TRUE(kept->IsPrivacy());
}

TEST_F(NDRequestResponseParticipantsTest, CopiesKeepTheirFieldsAndAreNewMessages)
{
    NDRequestResponsePin pin;
    pin.SetAttendeeUri(QStringLiteral("scip:p;"));
    pin.SetPinAction(1);
    pin.SetStatus(2);
    pin.SetErrorCode(9);
    // The copy is made from a pointer, by a constructor of the class's own rather than by the C++
    // copy constructor.
    NDRequestResponsePin pinCopy(&pin);
    EXPECT_EQ(ND_REQUEST_TYPE_PIN, pinCopy.GetRequestType());
    EXPECT_EQ(QStringLiteral("scip:p;"), pinCopy.GetAttendeeUri());
    EXPECT_EQ(1, pinCopy.GetPinAction());
    EXPECT_EQ(2, pinCopy.GetStatus());
    // The status 2 is carried over, but the error code is not: 9 in the source becomes 0 in the
    // copy.
    EXPECT_EQ(0, pinCopy.GetErrorCode());
    // Request ids must grow strictly from message to message. The creation time is only compared
    // with "not earlier", since both messages may be made within one tick of the clock.
    EXPECT_GT(pinCopy.GetRequestId(), pin.GetRequestId());
    EXPECT_GE(pinCopy.GetCreationTime(), pin.GetCreationTime());

    NDRequestResponseAttendeeFeccControl control;
    control.SetAttendeeUri(QStringLiteral("scip:c;"));
    control.SetStatus(1);
    NDRequestResponseAttendeeFeccControl controlCopy(&control);
    EXPECT_EQ(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, controlCopy.GetRequestType());
    EXPECT_EQ(QStringLiteral("scip:c;"), controlCopy.GetAttendeeUri());
    EXPECT_EQ(1, controlCopy.GetStatus());
    EXPECT_GT(controlCopy.GetRequestId(), control.GetRequestId());
    EXPECT_GE(controlCopy.GetCreationTime(), control.GetCreationTime());
}

TEST_F(NDRequestResponseParticipantsTest, HideAndConnectionBothReport1034)
{
    NDRequestResponseAttendeeHide hide;
    NDRequestResponseAttendeeConnection connection;
    // Written as a number, so a change to the request type's value fails here. Code that receives
    // 1034 cannot tell the class from the type alone.
    EXPECT_EQ(1034, hide.GetRequestType());
    EXPECT_EQ(1034, connection.GetRequestType());
    EXPECT_TRUE(hide.GetAttendeeUri().isEmpty());
    EXPECT_TRUE(connection.GetAttendeeUri().isEmpty());
    // The detail code tells the two apart: the client's camera status each stands for.
    EXPECT_EQ(1, hide.GetDetailCode());
    EXPECT_EQ(0, connection.GetDetailCode());
    EXPECT_EQ(0, hide.GetStatus());
    EXPECT_EQ(0, connection.GetStatus());

    NDRequestResponseAttendeeFecc command;
    EXPECT_EQ(ND_REQUEST_TYPE_ATTENDEE_FECC, command.GetRequestType());
    command.SetAttendeeUri(QStringLiteral("scip:f;"));
    command.SetFeccCommand(8);
    EXPECT_EQ(8, command.GetFeccCommand());
    EXPECT_EQ(QStringLiteral("scip:f;"), command.GetAttendeeUri());
}

TEST_F(NDRequestResponseParticipantsTest, KeypadButtonsGiveTheirTones)
{
    // Buttons 0 to 9 give the digit as a character, not as a number; 10 gives '#' and 11 gives
    // '*'. The last two rows lie just outside the range on either side and give the NUL character.
    const struct
    {
        int button;
        char tone;
    } cases[] = {{0, '0'}, {1, '1'}, {2, '2'}, {3, '3'},  {4, '4'},  {5, '5'},   {6, '6'},
                 {7, '7'}, {8, '8'}, {9, '9'}, {10, '#'}, {11, '*'}, {12, '\0'}, {-1, '\0'}};
    for (const auto& c : cases)
        EXPECT_EQ(c.tone, NDRequestResponseDtmf::ToneForKeypadButton(c.button)) << c.button;
    NDRequestResponseDtmf dtmf;
    EXPECT_EQ(ND_REQUEST_TYPE_DTMF, dtmf.GetRequestType());
    // SetTone takes the tone character, not the button number, so a button goes through
    // ToneForKeypadButton first.
    dtmf.SetTone('#');
    EXPECT_EQ('#', dtmf.GetTone());
}

TEST_F(NDRequestResponseParticipantsTest, LectureRequestsAndNotices)
{
    using namespace NDRequestResponseLectureDefs;
    NDRequestResponseLecture raise(0);
    EXPECT_EQ(ND_REQUEST_TYPE_LECTURE, raise.GetRequestType());
    EXPECT_EQ(0, raise.GetOperation());
    EXPECT_EQ(7, raise.GetNotification());
    EXPECT_TRUE(raise.GetPresenter().isEmpty());
    NDRequestResponseLecture lower(1);
    EXPECT_EQ(1, lower.GetOperation());
    EXPECT_EQ(NoNotification, lower.GetNotification());

    // The argument's type picks the constructor. Stop has the value 1, yet it makes a notice with
    // operation 2, while the plain 1 above makes a request to lower the hand.
    NDRequestResponseLecture stop(Stop);
    EXPECT_EQ(2, stop.GetOperation());
    EXPECT_EQ(1, stop.GetNotification());
    EXPECT_TRUE(stop.GetPresenter().isEmpty());

    NDRequestResponseLecture changed(PresenterChanged, QStringLiteral("scip:pres;"));
    EXPECT_EQ(2, changed.GetOperation());
    EXPECT_EQ(3, changed.GetNotification());
    EXPECT_EQ(QStringLiteral("scip:pres;"), changed.GetPresenter());

    // Lists the enumerators in order, so that inserting or moving one changes a value and fails
    // the loop below.
    const int values[] = {Listen,     Stop,        Present,        PresenterChanged,
                          HandRaised, HandCleared, AllowedToSpeak, NoNotification};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i, values[i]);
}

TEST_F(NDRequestResponseParticipantsTest, ChatMessagesCarryTheirFields)
{
    NDRequestResponseGroupChatMessage group(QStringLiteral("scip:g;"), QStringLiteral("Grüß"),
                                            QStringLiteral("hello <b>all</b>"), true);
    NDRequestResponsePrivateChatMessage priv(QStringLiteral("scip:p;"), QStringLiteral("Peer"),
                                             QStringLiteral("just you"), false);
    // The two chat classes differ in their request type, which is how a receiver can tell a group
    // message from a private one.
    EXPECT_EQ(1040, group.GetRequestType());
    EXPECT_EQ(1041, priv.GetRequestType());
    EXPECT_EQ(QStringLiteral("scip:g;"), group.GetParticipantUri());
    EXPECT_EQ(QStringLiteral("Grüß"), group.GetSenderName());
    // The markup comes back as it went in: the message neither escapes nor strips it.
    EXPECT_EQ(QStringLiteral("hello <b>all</b>"), group.GetText());
    EXPECT_TRUE(group.IsIncoming());
    EXPECT_EQ(QStringLiteral("scip:p;"), priv.GetParticipantUri());
    EXPECT_EQ(QStringLiteral("Peer"), priv.GetSenderName());
    EXPECT_EQ(QStringLiteral("just you"), priv.GetText());
    EXPECT_FALSE(priv.IsIncoming());

    NDRequestResponseGroupChatMessage empty;
    NDRequestResponsePrivateChatMessage emptyPrivate;
    // Both are read through the common base class, so the same checks cover the group and the
    // private message.
    for (NDRequestResponseChatMessage* m :
         std::initializer_list<NDRequestResponseChatMessage*>{&empty, &emptyPrivate})
    {
        EXPECT_TRUE(m->GetParticipantUri().isEmpty());
        EXPECT_TRUE(m->GetSenderName().isEmpty());
        EXPECT_TRUE(m->GetText().isEmpty());
        EXPECT_FALSE(m->IsIncoming());
    }
    emptyPrivate.SetMessageText(QStringLiteral("typed"));
    emptyPrivate.SetIncoming(true);
    EXPECT_EQ(QStringLiteral("typed"), emptyPrivate.GetText());
    EXPECT_TRUE(emptyPrivate.IsIncoming());
}

TEST_F(NDRequestResponseParticipantsTest, ActiveSpeakersSkipIdleRecordsAndBoundTheirIndex)
{
    NDRequestResponseActiveUserAudio audio;
    EXPECT_EQ(0, audio.GetActiveUserCount());
    // An empty list answers with a null pointer even for index 0, so callers must check the result
    // or the count first.
    EXPECT_EQ(nullptr, audio.GetActiveUserAt(0));
    audio.AddActiveUser(QStringLiteral("Ann"), 120);
    audio.AddActiveUser(QStringLiteral("Idle"), 0);
    audio.AddActiveUser(QStringLiteral("Bob"), -5);
    // Only an activity time of exactly 0 is skipped. Idle is dropped, Bob with -5 is kept, and he
    // therefore sits at index 1. ASSERT stops the test here, because the lines below dereference
    // pointers that would be null for a shorter list.
    ASSERT_EQ(2, audio.GetActiveUserCount());
    EXPECT_EQ(QStringLiteral("Ann"), audio.GetActiveUserAt(0)->displayName);
    EXPECT_EQ(120, audio.GetActiveUserAt(0)->activityTime);
    EXPECT_EQ(QStringLiteral("Bob"), audio.GetActiveUserAt(1)->displayName);
    EXPECT_EQ(nullptr, audio.GetActiveUserAt(-1));
    // The count itself is the first index past the end: with two speakers, index 2 gives null.
    EXPECT_EQ(nullptr, audio.GetActiveUserAt(audio.GetActiveUserCount()));
}

}  // namespace
