// Room-link, invitation and room-setting messages: the guest join's text form (its ten parts,
// reading short and old texts, and the field encoding that keeps separators typed into a room
// key or name from shifting the join options), the copies the bridge keeps, the room-link prompt,
// the invitation's copy, the PIN mask and the room lock.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>
#include <set>

#include "NDMessageTestSupport.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseModeratorMode.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastPinSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"

namespace
{
// Adds nothing of its own to the shared message fixture; it only gives these tests their suite
// name.
class NDRoomLinkMessagesTest : public NDMessageTest
{
};

// Expected reading of one join, as an aggregate so that a case can be written {portal, key, pin,
// name, five flags}. The flags stand in the order of the text's parts: part 4, then parts 6 to 9,
// counted from 0.
struct GuestFields
{
    QString portal, key, pin, name;
    bool versionChecked, instantShare, muteMicrophone, muteCamera, muteSpeaker;
};

// Besides the nine fields it demands join state 0 and result 0, so no text may bring an outcome
// with it. The checks are not fatal and run inside loops, so "what" has to name the case that
// failed.
void ExpectFields(const NDRequestResponseJoinLinkAsGuest& join, const GuestFields& f,
                  const char* what)
{
    EXPECT_EQ(f.portal, join.GetPortal()) << what;
    EXPECT_EQ(f.key, join.GetRoomKey()) << what;
    EXPECT_EQ(f.pin, join.GetRoomPin()) << what;
    EXPECT_EQ(f.name, join.GetGuestName()) << what;
    EXPECT_EQ(f.versionChecked, join.IsVersionChecked()) << what;
    EXPECT_EQ(f.instantShare, join.GetInstantShare()) << what;
    EXPECT_EQ(f.muteMicrophone, join.GetMuteMicrophone()) << what;
    EXPECT_EQ(f.muteCamera, join.GetMuteCamera()) << what;
    EXPECT_EQ(f.muteSpeaker, join.GetMuteSpeaker()) << what;
    EXPECT_EQ(0, join.GetJoinState()) << what;
    EXPECT_EQ(0, join.GetResult()) << what;
}

TEST_F(NDRoomLinkMessagesTest, GuestJoinTextRoundTrip)
{
    NDRequestResponseJoinLinkAsGuest join;
    join.SetPortal("p.example");
    join.SetRoomKey("abc");
    join.SetGuestName("Ann");
    join.SetRoomPin("1234");
    join.SetVersionChecked(true);
    join.SetInstantShare(true);
    join.SetMuteCamera(true);
    // The text form of the date has whole seconds only: a time written at 10:00:05.700 reads back
    // as 10:00:05.000. The one second of slack keeps the later comparison from failing on that
    // loss.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString text = *join.Serialize();
    const QStringList parts = text.split(';');
    // Fatal, because the checks below index the parts directly.
    ASSERT_EQ(10, parts.size()) << text.toStdString();
    // The third part is empty although the PIN 1234 was set: the text leaves the PIN out but keeps
    // its place. Part 5, the time of writing, is checked on its own below.
    EXPECT_EQ((QStringList{"p.example", "abc", "", "Ann", "1"}), parts.mid(0, 5));
    EXPECT_EQ((QStringList{"1", "0", "1", "0"}), parts.mid(6));
    const QDateTime written = QDateTime::fromString(parts[5], Qt::TextDate);
    ASSERT_TRUE(written.isValid()) << parts[5].toStdString();
    EXPECT_GE(written, before);

    // The PIN comes back empty, and the date part comes back as the extra text, character for
    // character.
    NDRequestResponseJoinLinkAsGuest back(text);
    ExpectFields(back, {"p.example", "abc", "", "Ann", true, true, false, true, false}, "round");
    EXPECT_EQ(parts[5], back.GetExtraText());

    // A null name still takes up its place as an empty part; were it dropped, every later part
    // would move and the flags would be read from the wrong positions.
    join.SetGuestName(QString());
    EXPECT_EQ(10, join.Serialize()->split(';').size());
    EXPECT_TRUE(join.Serialize()->split(';')[3].isEmpty());
}

TEST_F(NDRoomLinkMessagesTest, GuestJoinTextsOfOtherShapes)
{
    // Missing parts read as empty or false. A flag is true for any number but 0 ("7", "2" and "-1"
    // all count) and false for text that is no number ("x"). Parts after the tenth are ignored,
    // and a PIN in the third part is read although Serialize leaves that part empty.
    const struct
    {
        const char* text;
        GuestFields fields;
        const char* extra;
    } cases[] = {
        {"p.example;abc", {"p.example", "abc", "", "", false, false, false, false, false}, ""},
        {"p;k;;n;x;d;1;1;1;1", {"p", "k", "", "n", false, true, true, true, true}, "d"},
        {"p;k;;n;7;d;0;2;0;-1", {"p", "k", "", "n", true, false, true, false, true}, "d"},
        // Written by an earlier version: no "%" or ";" inside a field.
        {"portal.example;Key123;;Bob Smith;1;Mon Dec 28 10:00:00 2026;0;1;1;0",
         {"portal.example", "Key123", "", "Bob Smith", true, false, true, true, false},
         "Mon Dec 28 10:00:00 2026"},
        {"p;k;pin;n;1;d;1;0;0;0;extra;1",
         {"p", "k", "pin", "n", true, true, false, false, false},
         "d"},
        // A "%" that is no code of the encoding stays as it stands.
        {"p%41;k%;;100%20;0", {"p%41", "k%", "", "100%20", false, false, false, false, false}, ""},
    };
    for (const auto& c : cases)
    {
        NDRequestResponseJoinLinkAsGuest join{QString(c.text)};
        ExpectFields(join, c.fields, c.text);
        EXPECT_EQ(c.extra, join.GetExtraText()) << c.text;
    }
}

TEST_F(NDRoomLinkMessagesTest, SeparatorsInsideFieldsSurviveAndSetNoFlag)
{
    // The key "%3B%25;" looks like text already encoded and has to come back as typed, not decoded
    // once too often. The name "%1 %2 %10" holds QString's own place markers, which chained arg()
    // calls would replace.
    const struct
    {
        const char* portal;
        const char* key;
        const char* name;
    } cases[] = {
        {"p.example", "a;b%c", "x;;1;;1"},
        {"p;1;1", "%3B%25;", "%1 %2 %10"},
        {"p.example", "k", ";1;1;1;1;1;1"},
    };
    for (const auto& c : cases)
    {
        NDRequestResponseJoinLinkAsGuest join;
        join.SetPortal(c.portal);
        join.SetRoomKey(c.key);
        join.SetGuestName(c.name);
        const QString text = *join.Serialize();
        // Ten parts prove that no typed semicolon is left bare. Unencoded, the name ";1;1;1;1;1;1"
        // would make 16 parts and put "1" at parts 4 and 6 to 9, switching on all five flags.
        EXPECT_EQ(10, text.split(';').size()) << text.toStdString();
        NDRequestResponseJoinLinkAsGuest back(text);
        ExpectFields(back, {c.portal, c.key, "", c.name, false, false, false, false, false}, c.key);
    }
}

TEST_F(NDRoomLinkMessagesTest, CopiesPromptsAndInvitations)
{
    NDRequestResponseJoinLinkAsGuest guest;
    guest.SetPortal("p");
    guest.SetRoomKey("k");
    guest.SetGuestName("g");
    guest.SetRoomPin("99");
    guest.SetJoinState(1);
    guest.SetResult(6);
    guest.SetExtraText("when");
    guest.SetMuteSpeaker(true);
    guest.SetVersionChecked(true);
    // A copy is a request of its own: it gets a new id and starts without result or extra text,
    // but keeps the PIN, the join state and the flags.
    NDRequestResponseJoinLinkAsGuest guestCopy(guest);
    EXPECT_NE(guest.GetRequestId(), guestCopy.GetRequestId());
    EXPECT_EQ("99", guestCopy.GetRoomPin());
    EXPECT_EQ(1, guestCopy.GetJoinState());
    EXPECT_EQ(0, guestCopy.GetResult());
    EXPECT_TRUE(guestCopy.GetExtraText().isEmpty());
    EXPECT_TRUE(guestCopy.GetMuteSpeaker());
    EXPECT_TRUE(guestCopy.IsVersionChecked());

    NDRequestResponseJoinLinkAsUser user;
    user.SetPortal("p");
    user.SetRoomKey("k");
    user.SetRoomPin("12");
    user.SetUserName("ann");
    user.SetPassword("secret");
    user.SetResult(3);
    user.SetLoginNeeded(true);
    user.SetInstantShare(true);
    user.SetMuteMicrophone(true);
    user.SetLoggedIn(true);
    NDRequestResponseJoinLinkAsUser userCopy(user);
    // The user name and the password stay behind in the original; the link, its PIN and the flags
    // go along, and the result starts again at 0.
    EXPECT_TRUE(userCopy.GetUserName().isEmpty());
    EXPECT_TRUE(userCopy.GetPassword().isEmpty());
    EXPECT_EQ("p", userCopy.GetPortal());
    EXPECT_EQ("k", userCopy.GetRoomKey());
    EXPECT_EQ("12", userCopy.GetRoomPin());
    EXPECT_EQ(0, userCopy.GetResult());
    EXPECT_TRUE(userCopy.IsLoginNeeded() && userCopy.GetInstantShare() &&
                userCopy.GetMuteMicrophone() && userCopy.IsLoggedIn());
    // The two flags left unset must stay false, which would show a copy that mixes up its
    // neighbours.
    EXPECT_FALSE(userCopy.GetMuteCamera() || userCopy.GetMuteSpeaker());

    auto* fromGuest = new NDRequestResponsePromptForRoomLink(guest);
    EXPECT_EQ(ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION, fromGuest->GetRequestType());
    EXPECT_EQ("p", fromGuest->GetPortal());
    EXPECT_EQ("k", fromGuest->GetRoomKey());
    // A prompt made from a guest join starts pending, while the one made from a user join below
    // does not; the constructor's argument type decides.
    EXPECT_TRUE(fromGuest->IsPromptPending());
    EXPECT_FALSE(fromGuest->IsKeepCredentials() || fromGuest->IsAtStartUp());
    delete fromGuest;  // the fixture's live count checks the release
    NDRequestResponsePromptForRoomLink fromUser(user);
    EXPECT_FALSE(fromUser.IsPromptPending());
    EXPECT_EQ("k", fromUser.GetRoomKey());

    // The PIN flag is on for 3 only and the unsupported flag for 1 and 3, so the copy is checked
    // with each flag both on and off.
    for (int contentType : {0, 1, 2, 3})
    {
        NDRequestResponseInviteContent invite(1);
        EXPECT_EQ(0, invite.GetContentType());
        invite.SetContentType(contentType);
        invite.SetWithPin(contentType == 3);
        invite.SetRoomUrl("https://p.example/join/k");
        invite.SetSubject("Join");
        invite.SetBody("Body");
        invite.SetReplyKind(2);
        invite.SetErrorCode(12);
        invite.SetStatus(2);
        // Neither the error code nor the status set above may switch this flag on; it changes only
        // through its own setter.
        EXPECT_FALSE(invite.IsUnsupported());
        invite.SetUnsupported(contentType % 2 == 1);
        // Unlike the copies of the joins, this one keeps the outcome too: error code 12 and status
        // 2 are expected back.
        NDRequestResponseInviteContent kept(invite);
        EXPECT_EQ(ND_REQUEST_TYPE_INVITE_CONTENT, kept.GetRequestType());
        EXPECT_EQ(1, kept.GetCaller());
        EXPECT_EQ(contentType, kept.GetContentType());
        EXPECT_EQ(contentType == 3, kept.IsWithPin());
        EXPECT_EQ("https://p.example/join/k", kept.GetRoomUrl());
        EXPECT_EQ("Join", kept.GetSubject());
        EXPECT_EQ("Body", kept.GetBody());
        EXPECT_EQ(2, kept.GetReplyKind());
        EXPECT_EQ(12, kept.GetErrorCode());
        EXPECT_EQ(2, kept.GetStatus());
        EXPECT_EQ(contentType % 2 == 1, kept.IsUnsupported());
    }
}

TEST_F(NDRoomLinkMessagesTest, RoomSettingsPinMaskAndLock)
{
    // Collects the lengths seen, since a mask of constant length would also pass the checks inside
    // the loop.
    std::set<int> lengths;
    for (int i = 0; i < 200; ++i)
    {
        const QString mask = NDRequestResponseRoomSetting::PinResultValue(2, true);
        ASSERT_GE(mask.size(), 8);
        ASSERT_LE(mask.size(), 17);
        ASSERT_EQ(QString(mask.size(), '@'), mask);
        EXPECT_TRUE(NDRequestResponseRoomSetting::IsPinMask(mask));
        lengths.insert(static_cast<int>(mask.size()));
    }
    // If the ten lengths from 8 to 17 were equally likely, 200 equal draws would have a chance of
    // about 1 in 10^199, so the random lengths do not make this check unsteady.
    EXPECT_GE(lengths.size(), 2u);
    // Only operation 2 together with a set PIN gives a mask; the other five combinations give an
    // empty text.
    EXPECT_TRUE(NDRequestResponseRoomSetting::PinResultValue(2, false).isEmpty());
    for (int operation : {0, 1})
        for (bool pinSet : {false, true})
            EXPECT_TRUE(NDRequestResponseRoomSetting::PinResultValue(operation, pinSet).isEmpty());
    // An empty text is no mask, and one other character, even a leading space, is enough to make a
    // text a real value.
    for (const char* text : {"", "1234", "@@@@1", " @@@"})
        EXPECT_FALSE(NDRequestResponseRoomSetting::IsPinMask(text)) << text;
    // One "@" is enough: the test for a mask does not look at the 8 to 17 range of the generated
    // ones.
    EXPECT_TRUE(NDRequestResponseRoomSetting::IsPinMask("@"));

    NDRequestResponseRoomPinSetting pin;
    EXPECT_EQ(ND_REQUEST_TYPE_ROOM_PIN, pin.GetRequestType());
    EXPECT_TRUE(pin.GetPin().isEmpty());
    EXPECT_TRUE(pin.GetRoomId().isEmpty());
    // The value is written through the general setter and read through the PIN's own getter, so
    // both must reach the same field.
    pin.SetValue("4321");
    EXPECT_EQ("4321", pin.GetPin());
    EXPECT_EQ(ND_REQUEST_TYPE_ROOM_WEBCAST_PIN,
              NDRequestResponseRoomWebcastPinSetting().GetRequestType());
    EXPECT_EQ(ND_REQUEST_TYPE_ROOM_MODERATOR_PIN,
              NDRequestResponseRoomModeratorPinSetting().GetRequestType());
    NDRequestResponseRoomUrlSetting url;
    url.SetOperation(1);
    url.SetRoomId("room1");
    EXPECT_TRUE(url.GetUrl().isEmpty());
    EXPECT_EQ(1, url.GetOperation());
    EXPECT_EQ(ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING,
              NDRequestResponseRoomWebcastUrlSetting().GetRequestType());

    // The call window's lock: operation 1 for the current conference's room.
    NDRequestResponseRoomLock lock;
    lock.SetLockOperation(1);
    lock.SetLocked(true);
    EXPECT_TRUE(lock.GetRoomId().isEmpty());
    EXPECT_EQ(ND_REQUEST_TYPE_ROOM_LOCK, lock.GetRequestType());

    NDRequestResponseModeratorMode mode;
    mode.SetMode(3);
    EXPECT_EQ(ND_REQUEST_TYPE_ROOM_MODERATOR_MODE, mode.GetRequestType());
}
}  // namespace
