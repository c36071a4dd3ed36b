// Participants and their model: copies with their own pending lists and a shared chat window that
// reads null once gone, the model's dropping, duplicate URIs, ordering, bounds and index, and the
// addresses that lookups hand out staying valid while participants are added; answers about one
// participant changing the model's copy of it.

#include "NDAttendeesModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "NDMessageTestSupport.h"
#include "NDPrivateChatWindow.h"
#include "NDRequestResponseAttendeeData.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponsePin.h"
#include "NDTestSupport.h"

namespace
{
// Returns a participant without a Qt parent, by value. Only the name and the URI are set here,
// because these two decide whether the model keeps a participant and where its index files it.
NDAttendee Person(const QString& name, const QString& uri)
{
    NDAttendee attendee;
    attendee.SetDisplayName(name);
    attendee.SetUri(uri);
    return attendee;
}

// Fills one source, then checks the two ways of copying, construction and assignment, against it.
// At the end the window is destroyed under the copies, and each of them has to read null instead
// of a dangling pointer.
TEST(NDAttendee, CopyHasEveryFieldAndAPendingListOfItsOwn)
{
    auto window = std::make_unique<NDPrivateChatWindow>(nullptr);
    NDAttendee source;
    source.SetDisplayName(QStringLiteral("Ann"));
    source.SetParticipantId(QStringLiteral("p-7"));
    source.SetUri(QStringLiteral("scip:ann@example"));
    source.SetCanDoFecc(true);
    source.SetPinned(true);
    source.SetHasLeftTheCall(true);
    source.SetChatAllowed(false);
    source.SetChatLockedByLecture(true);
    source.SetGuest(true);
    source.SetPrivateChatWindow(window.get());
    source.GetPendingPrivateMessages().push_back({QDateTime::currentDateTime(), "first"});

    // Declared before parented, so it is destroyed after it: parented first takes itself off its
    // parent's list. In the other order the parent would delete an object that lives on the stack.
    QObject parent;
    NDAttendee parented(&parent);
    NDAttendee copy(source);
    EXPECT_EQ(nullptr, copy.parent());
    // Leaves out the Qt parent and the pending list, which a copy holds separately from its
    // source; the test checks those two on their own.
    const auto same = [](const NDAttendee& a, const NDAttendee& b)
    {
        return a.GetDisplayName() == b.GetDisplayName() &&
               a.GetParticipantId() == b.GetParticipantId() && a.GetUri() == b.GetUri() &&
               a.CanDoFecc() == b.CanDoFecc() && a.IsPinned() == b.IsPinned() &&
               a.HasLeftTheCall() == b.HasLeftTheCall() && a.IsChatAllowed() == b.IsChatAllowed() &&
               a.IsChatLockedByLecture() == b.IsChatLockedByLecture() &&
               a.IsGuest() == b.IsGuest() && a.GetPrivateChatWindow() == b.GetPrivateChatWindow();
    };
    EXPECT_TRUE(same(source, copy));
    // Appending to the copy alone shows whether the lists are separate: 1 entry in the source and
    // 2 in the copy. A shared list would give 2 in both.
    copy.GetPendingPrivateMessages().push_back({QDateTime::currentDateTime(), "second"});
    EXPECT_EQ(1u, source.GetPendingPrivateMessages().size());
    EXPECT_EQ(2u, copy.GetPendingPrivateMessages().size());

    // Assignment replaces every field and the pending list, and keeps the Qt parent.
    parented.GetPendingPrivateMessages().push_back({QDateTime(), "old"});
    parented = source;
    EXPECT_TRUE(same(source, parented));
    // The "old" entry must be gone: replacing leaves 1 entry, appending would have left 2. This is
    // an ASSERT because front() on an empty list is undefined.
    ASSERT_EQ(1u, parented.GetPendingPrivateMessages().size());
    EXPECT_EQ(QStringLiteral("first"), parented.GetPendingPrivateMessages().front().text);
    EXPECT_EQ(&parent, parented.parent());

    // Destroying a participant leaves its window alone; the window's end reaches every copy.
    {
        NDAttendee goner(source);
    }
    EXPECT_EQ(window.get(), source.GetPrivateChatWindow());
    window.reset();
    EXPECT_EQ(nullptr, source.GetPrivateChatWindow());
    EXPECT_EQ(nullptr, copy.GetPrivateChatWindow());
    EXPECT_EQ(nullptr, parented.GetPrivateChatWindow());
}

TEST(NDAttendeesModel, AddingOrderingBoundsAndIndex)
{
    NDAttendeesModel model(nullptr);
    EXPECT_EQ(nullptr, model.parent());
    NDAttendee unnamed = Person("", "scip:nobody");
    model.AddAttendee(&unnamed);
    model.AddAttendee(nullptr);
    EXPECT_EQ(0, model.GetCount());
    EXPECT_EQ(nullptr, model.FindAttendeeByUri("scip:nobody"));

    // beta and twin share scip:b, so the model ends with four elements but three index keys, and
    // the key scip:b leads to gamma, the later one.
    NDAttendee beta = Person("beta", "scip:b"), alpha = Person("Alpha", "scip:a"),
               zulu = Person("Zulu", "scip:z"), twin = Person("gamma", "scip:b");
    model.AddAttendee(&beta);
    model.AddAttendee(&alpha);
    model.AddAttendee(&zulu);
    model.AddAttendee(&twin);
    EXPECT_EQ(4, model.GetCount());
    ASSERT_NE(nullptr, model.FindAttendeeByUri("scip:b"));
    EXPECT_EQ(QStringLiteral("gamma"), model.FindAttendeeByUri("scip:b")->GetDisplayName());
    // Only the model's copy is stored.
    EXPECT_NE(&beta, model.FindAttendeeByUri("scip:b"));

    model.Sort();
    QStringList order;
    for (int i = 0; i < model.GetCount(); ++i)
        order << model.GetAttendeePointerAt(i)->GetDisplayName();
    // Capitals come before small letters, since the names compare by code unit: Z is 90 and b is
    // 98, so Zulu precedes beta. An order that ignored case would put Zulu last.
    EXPECT_EQ((QStringList{"Alpha", "Zulu", "beta", "gamma"}), order);
    // The later of the two in list order keeps the index.
    EXPECT_EQ(QStringLiteral("gamma"), model.FindAttendeeByUri("scip:b")->GetDisplayName());

    NDAttendee out = Person("untouched", "scip:u");
    EXPECT_FALSE(model.GetAttendeeAt(-1, &out));
    // With four elements the valid indexes are 0 to 3, so the count itself is the first one past
    // the end.
    EXPECT_FALSE(model.GetAttendeeAt(model.GetCount(), &out));
    EXPECT_EQ(QStringLiteral("untouched"), out.GetDisplayName());
    EXPECT_EQ(nullptr, model.GetAttendeePointerAt(-1));
    EXPECT_EQ(nullptr, model.GetAttendeePointerAt(4));
    // Index 2 follows the sorted order Alpha, Zulu, beta, gamma; in the order of adding it was
    // Zulu.
    ASSERT_TRUE(model.GetAttendeeAt(2, &out));
    EXPECT_EQ(QStringLiteral("beta"), out.GetDisplayName());

    QStringList uris;
    for (auto it = model.GetUriIndex().begin(); it != model.GetUriIndex().end(); ++it)
        uris << it.key();
    EXPECT_EQ((QStringList{"scip:a", "scip:b", "scip:z"}), uris);

    model.Clear();
    EXPECT_EQ(0, model.GetCount());
    for (const char* uri : {"scip:a", "scip:b", "scip:z"})
        EXPECT_EQ(nullptr, model.FindAttendeeByUri(uri)) << uri;
    EXPECT_TRUE(model.GetUriIndex().isEmpty());
}

TEST(NDAttendeesModel, LookedUpParticipantsKeepTheirAddressesWhileMoreAreAdded)
{
    NDAttendeesModel model(nullptr);
    std::vector<NDAttendee*> found;
    for (int i = 0; i < 1000; ++i)
    {
        NDAttendee attendee = Person(QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0')),
                                     QStringLiteral("scip:p%1").arg(i));
        model.AddAttendee(&attendee);
        NDAttendee* stored = model.FindAttendeeByUri(QStringLiteral("scip:p%1").arg(i));
        ASSERT_NE(nullptr, stored) << i;
        found.push_back(stored);
    }
    // Runs after all the additions, so the pointer taken in round 0 has outlived 999 further ones.
    // Storage that moves its elements as it grows, such as a vector, would fail here.
    for (int i = 0; i < 1000; ++i)
    {
        NDAttendee* stored = model.FindAttendeeByUri(QStringLiteral("scip:p%1").arg(i));
        ASSERT_EQ(found[i], stored) << i;
        // Written through the pointer handed out at its addition: freed memory under ASan.
        found[i]->SetPinned(i % 2 == 0);
        EXPECT_EQ(QStringLiteral("scip:p%1").arg(i), found[i]->GetUri());
    }
    // Reads the flags by position, another way to the same elements: nothing was sorted, so
    // position i still holds the i-th participant added.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(i % 2 == 0, model.GetAttendeePointerAt(i)->IsPinned()) << i;
    // And through the answers that look them up.
    for (int i = 0; i < 1000; ++i)
    {
        NDRequestResponsePin pin;
        pin.SetAttendeeUri(QStringLiteral("scip:p%1").arg(i));
        // Asks for the opposite of what the loop above set: participant 4 was pinned and gets
        // action 1, which clears it; participant 5 was not pinned and gets action 0, which pins
        // it. An answer without effect would thus fail the check below.
        pin.SetPinAction(i % 2 == 0 ? 1 : 0);
        model.UpdateAttendeeInfo(&pin);
    }
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(i % 2 != 0, found[i]->IsPinned()) << i;
}

// A participant answer of a type no message class carries.
class AttendeeAnswer : public NDRequestResponseAttendeeData
{
public:
    explicit AttendeeAnswer(int type) : NDRequestResponseAttendeeData(type) {}
};

class NDAttendeesModelUpdate : public NDMessageTest
{
};

TEST_F(NDAttendeesModelUpdate, AnswersChangeOnlyTheModelsCopyOfTheirParticipant)
{
    // Both flags of the target start as true, so a false in a row marks the flag its answer
    // clears: "pin 1" expects false, true and "hide" expects true, false. Each factory makes a
    // fresh answer, which the loop then owns.
    const struct
    {
        const char* what;
        std::function<NDRequestResponseAttendeeData*()> make;
        bool pinnedAfter;
        bool canDoFeccAfter;
    } cases[] = {
        {"pin 0",
         []
         {
             auto* m = new NDRequestResponsePin;
             m->SetPinAction(0);
             return m;
         },
         true, true},
        {"pin 1",
         []
         {
             auto* m = new NDRequestResponsePin;
             m->SetPinAction(1);
             return m;
         },
         false, true},
        {"pin 7",
         []
         {
             auto* m = new NDRequestResponsePin;
             // Neither 0 nor 1: an action other than 0 counts as an unpin.
             m->SetPinAction(7);
             return m;
         },
         false, true},
        {"hide", [] { return new NDRequestResponseAttendeeHide; }, true, false},
        {"connection", [] { return new NDRequestResponseAttendeeConnection; }, true, false},
        {"1035", [] { return new AttendeeAnswer(1035); }, true, false},
        {"1031",
         []
         {
             auto* m = new NDRequestResponseAttendeeFecc;
             m->SetFeccCommand(2);
             return m;
         },
         true, true},
        {"1036", [] { return new AttendeeAnswer(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL); }, true,
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NDAttendeesModel model(nullptr);
        NDAttendee target = Person("Target", "scip:t;");
        target.SetPinned(true);
        target.SetCanDoFecc(true);
        NDAttendee bystander = Person("Bystander", "scip:b;");
        bystander.SetPinned(true);
        bystander.SetCanDoFecc(true);
        model.AddAttendee(&target);
        model.AddAttendee(&bystander);

        // The test keeps ownership throughout; the model gets a bare pointer for the length of the
        // call, so the same answer can be sent again below with another URI.
        std::unique_ptr<NDRequestResponseAttendeeData> answer(c.make());
        answer->SetAttendeeUri(QStringLiteral("scip:t;"));
        NDTestLogCapture log;
        model.UpdateAttendeeInfo(answer.get());
        const NDAttendee* stored = model.FindAttendeeByUri(QStringLiteral("scip:t;"));
        ASSERT_NE(nullptr, stored);
        EXPECT_EQ(c.pinnedAfter, stored->IsPinned());
        EXPECT_EQ(c.canDoFeccAfter, stored->CanDoFecc());
        // The participant given to the model, and the other participant, stay as they were.
        EXPECT_TRUE(target.IsPinned());
        EXPECT_TRUE(target.CanDoFecc());
        const NDAttendee* other = model.FindAttendeeByUri(QStringLiteral("scip:b;"));
        EXPECT_TRUE(other->IsPinned());
        EXPECT_TRUE(other->CanDoFecc());
        for (const NDTestLogRecord& r : log.Records("AppGui"))
            EXPECT_EQ(std::string::npos, r.message.find("can't find attendee by uri"));

        // A URI the model does not hold (another case) changes nobody and says so.
        answer->SetAttendeeUri(QStringLiteral("SCIP:t;"));
        model.UpdateAttendeeInfo(answer.get());
        // Searching with rfind from position 0 can match only at the beginning of the message, so
        // the loop tests for a prefix.
        bool warned = false;
        for (const NDTestLogRecord& r : log.Records("AppGui"))
            warned =
                warned || (r.level == 2 && r.message.rfind("can't find attendee by uri", 0) == 0);
        EXPECT_TRUE(warned);
        // The pointers stored and other are still valid here, since nothing was added, sorted or
        // cleared after the lookups.
        EXPECT_EQ(c.pinnedAfter, stored->IsPinned());
        EXPECT_EQ(c.canDoFeccAfter, stored->CanDoFecc());
        EXPECT_TRUE(other->IsPinned());
        EXPECT_TRUE(other->CanDoFecc());
    }
    // Nothing to do without an answer.
    NDAttendeesModel model(nullptr);
    // Passes by returning: a null answer must be turned away before its type or URI is read.
    model.UpdateAttendeeInfo(nullptr);
}
}  // namespace
