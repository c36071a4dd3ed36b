// The contacts model: owned copies, duplicate display names with their counts and log lines,
// e-mail domain hiding per mode, several contacts under one entity id, updates that keep the
// stored marks, removal marks, clearing, available members, the entity-id copy and freeing on
// destruction.

#include "NDContactsModel.h"

#include <gtest/gtest.h>

#include <memory>

#include "NDContactTestSupport.h"
#include "NDLog.h"
#include "NDTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{
// The defaults give a member without an e-mail address. Such contacts can become duplicates by
// name but never reach domain hiding, because an empty address has no second part.
NDContact Person(const QString& name, const QString& id, const QString& email = QString(),
                 int type = ND_ENTITY_TYPE_MEMBER)
{
    NDContact c;
    c.SetDisplayName(name);
    c.SetEntityID(id);
    c.SetEmailAddress(email);
    c.SetEntityType(type);
    return c;
}

// Reads the marks in row order, so position i in the result is row i of the model. The rows are
// used without a null check because the index stays in range and AddContact stores no null.
std::vector<bool> DuplicateFlags(NDContactsModel& model)
{
    std::vector<bool> flags;
    for (int i = 0; i < model.GetCount(); ++i)
        flags.push_back(model.GetContactAt(i)->GetHasDuplicateDisplayName());
    return flags;
}

// The same row order as above, for the flag that hides the domain.
std::vector<bool> HideFlags(NDContactsModel& model)
{
    std::vector<bool> flags;
    for (int i = 0; i < model.GetCount(); ++i)
        flags.push_back(model.GetContactAt(i)->GetHideEmailDomain());
    return flags;
}

// Takes the contact by value so that tests can pass a temporary, although AddContact wants a
// pointer; the parameter may die on return because the model holds its own copy. A failed ASSERT
// ends just this helper, not the calling test.
void Add(NDContactsModel& model, NDContact contact)
{
    ASSERT_NE(nullptr, model.AddContact(&contact));
}

// Must match the model's log text to the letter, as the tests compare whole lines.
std::string Duplicate(const std::string& name)
{
    return "Duplicate display name " + name + " so we will display the email address.";
}

// The space before the full stop is part of the logged text.
std::string Count(int count)
{
    return "Number of contacts with this Duplicate display name is " + std::to_string(count) + " .";
}

TEST(NDContactsModel, StoresOwnedCopiesInOrder)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_INVITEES);
    EXPECT_EQ(ND_CONTACTS_MODEL_INVITEES, model.GetMode());
    EXPECT_EQ(nullptr, model.parent());
    NDContact ann = Person("Ann", "eid-ann");
    ann.SetStatusText("by hand");
    NDContact* stored = model.AddContact(&ann);
    ASSERT_NE(nullptr, stored);
    EXPECT_NE(&ann, stored);
    // Changing the original after the add shows that the stored contact is separate from it.
    ann.SetDisplayName("Changed");
    EXPECT_EQ("Ann", stored->GetDisplayName());
    EXPECT_EQ("by hand", stored->GetStatusText());
    NDContact bob = Person("Bob", "eid-bob");
    NDContact* second = model.AddContact(&bob);
    EXPECT_EQ(2, model.GetCount());
    // The rows are the very objects AddContact returned, not further copies.
    EXPECT_EQ(stored, model.GetContactAt(0));
    EXPECT_EQ(second, model.GetContactAt(1));
    // Two rows make 0 and 1 valid, so these two calls sit just outside either end.
    EXPECT_EQ(nullptr, model.GetContactAt(-1));
    EXPECT_EQ(nullptr, model.GetContactAt(2));
    EXPECT_EQ(nullptr, model.AddContact(nullptr));
    EXPECT_EQ(2, model.GetCount());
    EXPECT_TRUE(model.HasContact("eid-ann"));
    // The index compares ids with case.
    EXPECT_FALSE(model.HasContact("EID-ANN"));
    model.RemoveContact("eid-none");
    EXPECT_EQ(2, model.GetCount());
}

TEST(NDContactsModel, DuplicateDisplayNamesAreFlaggedAndCounted)
{
    NDTestLogCapture capture;
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_SEARCH);
    Add(model, Person("Ann", "a1", "ann@a.test"));
    Add(model, Person("Bob", "b1"));
    // Names are compared with case too, so this one is no duplicate of the first row and nothing
    // is logged.
    Add(model, Person("ann", "a-lower"));
    EXPECT_EQ(std::vector<bool>({false, false, false}), DuplicateFlags(model));
    EXPECT_TRUE(NDTestLogMessages(capture, ND_LOG_DEBUG).empty());

    // Marks the first row as well as the new one, and the count starts at 2.
    Add(model, Person("Ann", "a2", "ann@a.test"));
    EXPECT_EQ(std::vector<bool>({true, false, false, true}), DuplicateFlags(model));
    EXPECT_EQ(std::vector<std::string>({Duplicate("Ann"), Count(2)}),
              NDTestLogMessages(capture, ND_LOG_DEBUG));

    // The third of the name raises the count by one. Row 3 is not visited again; it still has the
    // mark from its own adding.
    Add(model, Person("Ann", "a3"));
    EXPECT_EQ(std::vector<bool>({true, false, false, true, true}), DuplicateFlags(model));
    // The capture keeps earlier lines, so the expected list holds those of both duplicates.
    EXPECT_EQ(std::vector<std::string>({Duplicate("Ann"), Count(2), Duplicate("Ann"), Count(3)}),
              NDTestLogMessages(capture, ND_LOG_DEBUG));
    // Duplicates in another mode never hide a domain, even when they share one.
    EXPECT_EQ(std::vector<bool>({false, false, false, false, false}), HideFlags(model));
}

TEST(NDContactsModel, EmailDomainsOfDuplicatesAreHiddenOnlyInTheFavouritesWhileShared)
{
    const std::string same =
        "Duplicate display name with same email domain name. enhancement not to show domain name.";
    const std::string differ =
        "Duplicate display name with Diff email domain name. show domain names as they are diff.";
    // Runs through the values of ContactsModelMode from 0 to 4, with a new model and capture for
    // each.
    for (int mode = 0; mode <= 4; ++mode)
    {
        SCOPED_TRACE(mode);
        NDTestLogCapture capture;
        NDContactsModel model(nullptr, static_cast<ContactsModelMode>(mode));
        Add(model, Person("Ann", "a1", "ann@a.test"));
        Add(model, Person("Ann", "a2", "ann.b@a.test"));
        Add(model, Person("Cy", "c1", "cy@a.test"));
        // A second pair on the same domain keeps hiding on, so all four rows hide it in the
        // favourites mode.
        Add(model, Person("Cy", "c2", "cy.2@a.test"));
        const bool favourites = mode == ND_CONTACTS_MODEL_FAVORITES;
        EXPECT_EQ(std::vector<bool>(4, favourites), HideFlags(model));

        Add(model, Person("Bob", "b1", "bob@b.test"));
        // This pair agrees on b.test while the hidden domain is a.test, which ends hiding.
        Add(model, Person("Bob", "b2", "bob.2@b.test"));
        // The pair sharing another domain ends hiding on every stored contact, for good.
        EXPECT_EQ(std::vector<bool>(6, false), HideFlags(model));
        // This pair uses the domain that was hidden at first, yet stays shown, because the ended
        // state is checked before the domains are compared with the remembered one.
        Add(model, Person("Di", "d1", "di@a.test"));
        Add(model, Person("Di", "d2", "di.2@a.test"));
        EXPECT_EQ(std::vector<bool>(8, false), HideFlags(model));
        // The name marks do not depend on the mode or on the state of domain hiding.
        EXPECT_EQ(std::vector<bool>(8, true), DuplicateFlags(model));

        std::vector<std::string> expected;
        if (favourites)
        {
            expected = {Duplicate("Ann"), Count(2), same,  Duplicate("Cy"), Count(2), same,
                        Duplicate("Bob"), Count(2), differ};
            // Five names for six contacts: the second Bob is still being checked and is not in the
            // list yet, so the reset does not reach it.
            for (const char* name : {"Ann", "Ann", "Cy", "Cy", "Bob"})
                expected.push_back(std::string("enhancement is being reset for contact with "
                                               "display name ") +
                                   name + ".");
            // Once hiding has ended, a pair logs its name and count lines and nothing about
            // domains.
            expected.insert(expected.end(), {Duplicate("Di"), Count(2)});
        }
        else
        {
            // The other modes leave before any domain is looked at, so just the name and count
            // lines remain.
            expected = {Duplicate("Ann"), Count(2), Duplicate("Cy"), Count(2),
                        Duplicate("Bob"), Count(2), Duplicate("Di"), Count(2)};
        }
        EXPECT_EQ(expected, NDTestLogMessages(capture, ND_LOG_DEBUG));
    }

    // Pairs in a fresh favourites model: the first address, the second, whether both hide.
    struct Pair
    {
        const char* first;
        const char* second;
        bool hidden;
    };
    // The rows cover an equal domain, a different one, one differing in case alone, and addresses
    // without an at sign on either side or both.
    const Pair pairs[] = {
        {"ann@a.test", "ann.b@a.test", true},
        {"ann@a.test", "ann@b.test", false},
        {"ann@a.test", "ann@A.test", false},
        {"ann", "ann@a.test", false},
        {"ann@a.test", "ann", false},
        {"", "", false},
        {"", "ann@a.test", false},
        // The domain ends at a second at sign.
        {"ann@a.test@x", "ann.b@a.test", true},
    };
    for (const Pair& pair : pairs)
    {
        SCOPED_TRACE(std::string(pair.first) + " / " + pair.second);
        // Each pair needs its own model: after a pair on a.test has turned hiding on, the state
        // would carry over and change what the next pair does.
        NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
        Add(model, Person("Ann", "a1", pair.first));
        Add(model, Person("Ann", "a2", pair.second));
        EXPECT_EQ(std::vector<bool>(2, pair.hidden), HideFlags(model));
        // Equal names are marked whatever the addresses look like.
        EXPECT_EQ(std::vector<bool>(2, true), DuplicateFlags(model));
    }
}

TEST(NDContactsModel, OneEntityIdStoredTwice)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    NDContact first = Person("First", "eid-x");
    NDContact second = Person("Second", "eid-x");
    // The two names differ, so duplicate marks play no part and the test is about the index alone.
    NDContact* storedFirst = model.AddContact(&first);
    NDContact* storedSecond = model.AddContact(&second);
    EXPECT_EQ(2, model.GetCount());
    EXPECT_TRUE(model.HasContact("eid-x"));
    ASSERT_EQ(1u, model.GetEntityIndex().size());
    EXPECT_EQ(storedFirst, model.GetEntityIndex().at("eid-x"));

    // Update goes through the index, so it reaches the first contact and leaves the second as it
    // was.
    model.Update(Person("Updated", "eid-x"));
    EXPECT_EQ("Updated", storedFirst->GetDisplayName());
    EXPECT_EQ("Second", storedSecond->GetDisplayName());

    // The first row is also the indexed one, so its entry goes with it. The entry is not handed to
    // the second contact, which stays in the list while HasContact answers false.
    model.RemoveContact("eid-x");
    ASSERT_EQ(1, model.GetCount());
    EXPECT_EQ(storedSecond, model.GetContactAt(0));
    EXPECT_FALSE(model.HasContact("eid-x"));
    EXPECT_TRUE(model.GetEntityIndex().empty());

    // A contact stored under the id later is indexed, and keeps its entry when the older,
    // unindexed one goes.
    NDContact third = Person("Third", "eid-x");
    // The key is free again, so this contact gets the entry even though an older one with the same
    // id is listed before it.
    NDContact* storedThird = model.AddContact(&third);
    EXPECT_EQ(storedThird, model.GetEntityIndex().at("eid-x"));
    // The list search finds the older contact first. Its pointer differs from the indexed one, so
    // the entry stays with the third.
    model.RemoveContact("eid-x");
    ASSERT_EQ(1, model.GetCount());
    EXPECT_EQ(storedThird, model.GetContactAt(0));
    EXPECT_TRUE(model.HasContact("eid-x"));
    EXPECT_EQ(storedThird, model.GetEntityIndex().at("eid-x"));
    // Now the row found and the indexed contact are the same, so list and index both end up empty.
    model.RemoveContact("eid-x");
    EXPECT_EQ(0, model.GetCount());
    EXPECT_FALSE(model.HasContact("eid-x"));

    // Ids beyond Latin-1 index by their UTF-8 bytes.
    NDContact wide = Person("Wide", QString::fromUtf8("eid-\xC3\xA9-\xE2\x82\xAC"));
    model.AddContact(&wide);
    // Looks the key up as raw bytes, which pins the encoding; the next check goes through the
    // model's own conversion.
    EXPECT_EQ(1u, model.GetEntityIndex().count("eid-\xC3\xA9-\xE2\x82\xAC"));
    EXPECT_TRUE(model.HasContact(QString::fromUtf8("eid-\xC3\xA9-\xE2\x82\xAC")));
    // A conversion to Latin-1 may put a question mark in place of a character it cannot hold, and
    // this id would then match by mistake.
    EXPECT_FALSE(model.HasContact(QString::fromUtf8("eid-\xC3\xA9-?")));
}

TEST(NDContactsModel, UpdateKeepsTheStoredMarksAndTakesThePresentation)
{
    NDTestLogCapture capture;
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    Add(model, Person("Ann", "a1", "ann@a.test", ND_ENTITY_TYPE_POPOVER_MEMBER));
    // The same name and the same domain give both rows both marks.
    Add(model, Person("Ann", "a2", "ann.b@a.test"));
    Add(model, Person("Bob", "b1"));
    NDContact* popover = model.GetContactAt(0);
    // Makes sure the marks are set before the update; without this, finding them unchanged
    // afterwards would prove little.
    ASSERT_TRUE(popover->GetHasDuplicateDisplayName());
    ASSERT_TRUE(popover->GetHideEmailDomain());

    // Differs from the stored contact in name, domain and type, and has neither mark, so a kept
    // value can only come from the stored one.
    NDContact given = Person("Ann Changed", "a1", "ann@c.test", ND_ENTITY_TYPE_MEMBER);
    given.SetMemberStatus(1);
    given.SetMemberMode(1);
    given.SetStatusText("given by hand");
    given.SetListIcon("given-list");
    model.Update(given);
    // The contact is overwritten in place, so the pointer taken earlier is still the row.
    EXPECT_EQ(popover, model.GetContactAt(0));
    EXPECT_EQ("Ann Changed", popover->GetDisplayName());
    EXPECT_EQ("ann@c.test", popover->GetEmailAddress());
    EXPECT_EQ(1, popover->GetMemberStatus());
    EXPECT_EQ(ND_ENTITY_TYPE_POPOVER_MEMBER, popover->GetEntityType());
    EXPECT_TRUE(popover->GetHasDuplicateDisplayName());
    EXPECT_TRUE(popover->GetHideEmailDomain());
    EXPECT_EQ("given by hand", popover->GetStatusText());
    EXPECT_EQ("given-list", popover->GetListIcon());
    // Update sets the kept marks on its own copy, not on the caller's contact.
    EXPECT_FALSE(given.GetHasDuplicateDisplayName());

    // Another type is taken as given; so are clear flags over clear flags.
    NDContact room = Person("Bob's room", "b1", "", ND_ENTITY_TYPE_ROOM);
    // The opposite direction: a mark set on the given contact must not get through to an unmarked
    // stored one.
    room.SetHasDuplicateDisplayName(true);
    model.Update(room);
    // Just the popover type resists an update; a stored member becomes a room here.
    EXPECT_EQ(ND_ENTITY_TYPE_ROOM, model.GetContactAt(2)->GetEntityType());
    EXPECT_FALSE(model.GetContactAt(2)->GetHasDuplicateDisplayName());

    const std::vector<std::string> debug = NDTestLogMessages(capture, ND_LOG_DEBUG);
    ASSERT_GE(debug.size(), 2u);
    // Counted from the end because adding the pair logged lines too. The size check above keeps
    // the subtraction from wrapping around.
    EXPECT_EQ("Successfully updated: Ann Changed", debug[debug.size() - 2]);
    EXPECT_EQ("Successfully updated: Bob's room", debug.back());
    // No error so far, so the single one expected below belongs to the unknown id.
    EXPECT_TRUE(NDTestLogMessages(capture, ND_LOG_ERROR).empty());

    model.Update(Person("Nobody", "eid-unknown"));
    EXPECT_EQ(std::vector<std::string>({"Model: NULL contact passed"}),
              NDTestLogMessages(capture, ND_LOG_ERROR));
    // An unknown id is not added as a new contact, and the rows keep their names.
    EXPECT_EQ(3, model.GetCount());
    EXPECT_EQ("Ann Changed", model.GetContactAt(0)->GetDisplayName());
    EXPECT_EQ("Ann", model.GetContactAt(1)->GetDisplayName());
    EXPECT_EQ("Bob's room", model.GetContactAt(2)->GetDisplayName());
}

TEST(NDContactsModel, RemovingADuplicateBringsTheMarksUpToDate)
{
    const std::string removing = "contact being removed has a duplicate display name Ann.";
    const std::string showing = "show email addr for contact with display name Ann.";
    // Which of two "Ann" goes: the survivor shows no e-mail address any more either way.
    for (const char* gone : {"a1", "a2"})
    {
        SCOPED_TRACE(gone);
        NDTestLogCapture capture;
        NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
        // Without addresses the domain step logs nothing, which keeps the expected list to name
        // lines.
        Add(model, Person("Ann", "a1"));
        Add(model, Person("Ann", "a2"));
        Add(model, Person("Bob", "b1"));
        model.RemoveContact(gone);
        ASSERT_EQ(2, model.GetCount());
        // Two rows are left, the remaining Ann and Bob, and neither is marked.
        EXPECT_EQ(std::vector<bool>({false, false}), DuplicateFlags(model));
        const std::vector<std::string> debug = NDTestLogMessages(capture, ND_LOG_DEBUG);
        // The removal is logged first, then the row whose mark is cleared.
        EXPECT_EQ(std::vector<std::string>({Duplicate("Ann"), Count(2), removing, showing}), debug);
        // The name's count is gone: the next "Ann" starts a pair again.
        Add(model, Person("Ann", "a3"));
        EXPECT_EQ(Count(2), NDTestLogMessages(capture, ND_LOG_DEBUG).back());
    }

    NDTestLogCapture capture;
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    Add(model, Person("Ann", "a1"));
    Add(model, Person("Ann", "a2"));
    Add(model, Person("Ann", "a3"));
    // Lowers the count from 3 to 2, so two contacts still share the name and both stay marked.
    model.RemoveContact("a2");
    EXPECT_EQ(std::vector<bool>({true, true}), DuplicateFlags(model));
    std::vector<std::string> debug = NDTestLogMessages(capture, ND_LOG_DEBUG);
    // The removal line being last shows that no mark was cleared after it.
    EXPECT_EQ(removing, debug.back());
    Add(model, Person("Ann", "a4"));
    // Reaches 3 again because the lowered count of 2 was stored; without that the line would say
    // 4.
    EXPECT_EQ(Count(3), NDTestLogMessages(capture, ND_LOG_DEBUG).back());
    // A contact without the flag changes no mark.
    Add(model, Person("Bob", "b1"));
    // Taken after adding Bob, so a line logged by his removal would show as a difference.
    const size_t lines = NDTestLogMessages(capture, ND_LOG_DEBUG).size();
    model.RemoveContact("b1");
    EXPECT_EQ(lines, NDTestLogMessages(capture, ND_LOG_DEBUG).size());
    EXPECT_EQ(std::vector<bool>({true, true, true}), DuplicateFlags(model));
}

TEST(NDContactsModel, ClearEmptiesButKeepsTheCounts)
{
    NDTestLogCapture capture;
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_SEARCH);
    Add(model, Person("Ann", "a1"));
    Add(model, Person("Ann", "a2"));
    Add(model, Person("Bob", "b1"));
    model.Clear();
    EXPECT_EQ(0, model.GetCount());
    EXPECT_EQ(nullptr, model.GetContactAt(0));
    for (const char* id : {"a1", "a2", "b1"}) EXPECT_FALSE(model.HasContact(id)) << id;
    EXPECT_TRUE(model.GetEntityIndex().empty());
    // No stored contact has the name now, so the check returns before it touches the kept count
    // and this row stays unmarked.
    Add(model, Person("Ann", "a3"));
    EXPECT_EQ(std::vector<bool>({false}), DuplicateFlags(model));
    Add(model, Person("Ann", "a4"));
    // Clearing left the count at 2, so this pair gives 3 although two contacts are stored.
    EXPECT_EQ(Count(3), NDTestLogMessages(capture, ND_LOG_DEBUG).back());
    EXPECT_EQ(2, model.GetCount());
}

TEST(NDContactsModel, AvailableMembersAreOnlyMembersOfTypeOne)
{
    NDTestLogCapture capture;
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_POPOVER);
    // An empty model has nobody available.
    EXPECT_FALSE(model.AreThereAvailableMembers());
    // Sets the member and room values alike, so the entity type is what sets the room, the invitee
    // and the popover member apart from a plain member.
    auto online = [](NDContact c)
    {
        c.SetMemberStatus(1);
        c.SetMemberMode(1);
        c.SetRoomStatus(1);
        return c;
    };
    Add(model, online(Person("Room", "r1", "", ND_ENTITY_TYPE_ROOM)));
    Add(model, online(Person("Invitee", "i1", "", ND_ENTITY_TYPE_INVITEE_MEMBER)));
    Add(model, online(Person("Popover", "p1", "", ND_ENTITY_TYPE_POPOVER_MEMBER)));
    NDContact away = online(Person("Away", "m0"));
    // The right type, but member mode 2 instead of 1; the Offline contact below has no status or
    // mode set.
    away.SetMemberMode(2);
    Add(model, away);
    Add(model, Person("Offline", "m1"));
    EXPECT_FALSE(model.AreThereAvailableMembers());
    Add(model, online(Person("Ann", "m2")));
    Add(model, online(Person("Bob", "m3")));
    EXPECT_TRUE(model.AreThereAvailableMembers());
    // Ann comes first and ends the search, so Bob is not logged. The earlier calls that answered
    // false logged nothing either.
    EXPECT_EQ(std::vector<std::string>({"#INVITE: Evaluating Conference Button: Ann is ready."}),
              NDTestLogMessages(capture, ND_LOG_DEBUG));
}

TEST(NDContactsModel, EntityIdsAreACopyOfTheIndex)
{
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    EXPECT_TRUE(model.GetEntityIds().isEmpty());
    Add(model, Person("Ann", "a1"));
    Add(model, Person("Bob", "b1"));
    // Four rows but three ids, as this one shares the key of the first row.
    Add(model, Person("Ann again", "a1"));
    // An empty id is a key like any other and appears in the set.
    Add(model, Person("Typed", ""));
    const QSet<QString> first = model.GetEntityIds();
    EXPECT_EQ(QSet<QString>({"a1", "b1", ""}), first);
    model.RemoveContact("b1");
    EXPECT_EQ(QSet<QString>({"a1", ""}), model.GetEntityIds());
    model.Clear();
    EXPECT_TRUE(model.GetEntityIds().isEmpty());
    // The set taken at the start still holds three ids after the removal and the clearing.
    EXPECT_EQ(QSet<QString>({"a1", "b1", ""}), first);
}

TEST(NDContactsModel, DestroyingAModelFreesItsContacts)
{
    auto model = std::make_unique<NDContactsModel>(nullptr, ND_CONTACTS_MODEL_SEARCH);
    // The remainder gives ten names used ten times each, so most of these adds also go through the
    // duplicate check, while the ids are all different.
    for (int i = 0; i < 100; ++i)
        Add(*model, Person(QStringLiteral("Person %1").arg(i % 10), QStringLiteral("eid-%1").arg(i),
                           QStringLiteral("p%1@a.test").arg(i)));
    ASSERT_EQ(100, model->GetCount());
    // Destroys the model inside the test, so that the leak check below runs after its contacts
    // should be gone.
    model.reset();
#if defined(__SANITIZE_ADDRESS__)
    // The exit check would find the leak too; checking here names the test that caused it.
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}
}  // namespace
