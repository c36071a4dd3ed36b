// The favourites window's contact actions and answers over the real controller and the recording
// bridge: favourites added and removed (the no-contacts row replaced, a refused addition taken
// back), the owner of a composite entry, e-mail invitations through a stand-in mail program, the
// room-lock state from its answers, the first list and its quick refreshes, the refresh answers,
// and the refresh rate driven by window events and the window's clock.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "NDCallPromptTestSupport.h"
#include "NDChatTestSupport.h"
#include "NDCheckBoxMessage.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDControllerLogin.h"
#include "NDCustomizationManager.h"
#include "NDFavoritePopover.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesTestSupport.h"
#include "NDFavoritesWindowHarness.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseGetContactOwner.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseRoomLock.h"
#include "NDSearchBarControl.h"
#include "NDSettings.h"
#include "NDTestSupport.h"

namespace
{
// Builds a contact of the member type and returns it by value; a test that needs a room changes
// the entity type afterwards, as the composite-entry step does. Id and name are what the later
// checks read back, the id through Ids and the name through the "Adding Ann to favorites" log
// line.
NDContact Person(const QString& id, const QString& name)
{
    NDContact contact;
    contact.SetEntityID(id);
    contact.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    contact.SetDisplayName(name);
    return contact;
}

// Finds the label by its object name, so these tests depend on the name FixedCaptionLabel in the
// window's form: findChild gives null for an unknown name, and the text is read without a check.
QString Caption(NDFavoritesWindow& window)
{
    return window.findChild<QLabel*>(QStringLiteral("FixedCaptionLabel"))->text();
}

// The entity ids of the model, in order.
std::vector<std::string> Ids(NDContactsModel* model)
{
    // The ids are copied into std::string because gtest prints these readably when a comparison
    // with the expected list fails. The order is the model's own, so a comparison also pins where
    // a new entry is put.
    std::vector<std::string> ids;
    for (int i = 0; i < model->GetCount(); ++i)
        ids.push_back(model->GetContactAt(i)->GetEntityID().toStdString());
    return ids;
}

// A record counts when its level is exactly the given one and its message begins with start; rfind
// with position 0 tests the beginning alone. "Error inviting" therefore also counts a message that
// continues with "to a meeting", and an empty start would count each record of that level.
int CountLogged(const NDTestLogCapture& log, const std::string& category, int level,
                const std::string& start)
{
    int count = 0;
    for (const NDTestLogRecord& record : log.Records(category))
        if (static_cast<int>(record.level) == level && record.message.rfind(start, 0) == 0)
            ++count;
    return count;
}

// Starts with the shared helper's text, which is the type number for the requests used here, and
// appends the fields of the three request types these tests compare. Adding Ann gives "1016 op 1
// ann", where operation 1 adds and 2 removes; a favourites refresh has no branch and stays "1004".
std::string Describe(NDRequestResponse* request)
{
    std::string text = NDTestDescribeFavoritesRequest(request);
    if (auto* change = dynamic_cast<NDRequestResponseAddRemoveFromFavorites*>(request))
        text += " op " + std::to_string(change->GetOperation()) + " " +
                change->GetEntityId().toStdString();
    if (auto* invite = dynamic_cast<NDRequestResponseInviteContent*>(request))
        text += " caller " + std::to_string(invite->GetCaller()) + " content " +
                std::to_string(invite->GetContentType()) + " " + invite->GetRoomId().toStdString();
    if (auto* owner = dynamic_cast<NDRequestResponseGetContactOwner*>(request))
        text += " " + owner->GetContact().GetEntityID().toStdString();
    return text;
}

// The descriptions of what reached the bridge since the last call (waiting for count).
std::vector<std::string> SentNow(NDFavoritesWindowHarness& h, size_t count = 0)
{
    // The size is taken before Sent appends the new arrivals, so that requests left unanswered by
    // earlier steps stay in pending without being described again. With count 0 nothing is waited
    // for: a test that wants to prove silence has to give the request time to arrive before it
    // calls this.
    const size_t before = h.pending.size();
    h.Sent(count);
    std::vector<std::string> out;
    for (size_t i = before; i < h.pending.size(); ++i) out.push_back(Describe(h.pending[i]));
    return out;
}

class NDFavoritesWindowActionsTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so a missing catalogue shows up as
    // one clear failure and not as many wrong captions. The tests compare English texts literally,
    // which is why the catalogue has to be loaded before a window is made.
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(pictures.Registered());
    }
    NDTestEnglishCatalogue catalogue;
    NDTestFavoritesPictures pictures;
};
}  // namespace

// The steps share one window and each starts from the list the one before it left: placeholder,
// then ann, then ann and bob, ann again after the refusal, then ann, carl and room9, then ann and
// room9, and at last room9 alone. Moving or dropping a step changes what the later ones expect.
TEST_F(NDFavoritesWindowActionsTest, FavouritesAddedRefusedAndRemoved)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    NDContactsModel* favorites = window.GetContactsModel();
    NDFavoritesListViewContext* list = window.GetListContext();
    window.SetViewForNoContacts(true);
    ASSERT_EQ((std::vector<std::string>{"ND-NO-CONTACTS"}), Ids(favorites));

    {
        SCOPED_TRACE("the first favourite replaces the no-contacts row");
        NDTestLogCapture log;
        // A local of this block, while the favourites are read again in later blocks after it is
        // gone; the window has to keep an entry of its own and must not hold on to this pointer.
        NDContact ann = Person(QStringLiteral("ann"), QStringLiteral("Ann"));
        window.OnAddToFavorites(&ann);
        EXPECT_EQ(1, CountLogged(log, "AppGui", ND_LOG_INFO, "Adding Ann to favorites"));
        EXPECT_TRUE(ann.GetIsInMyContacts());
        // Shown before the portal has answered.
        EXPECT_EQ((std::vector<std::string>{"ann"}), Ids(favorites));
        EXPECT_NE(nullptr, list->GetRowForEntityID(QStringLiteral("ann")));
        EXPECT_EQ(nullptr, list->GetRowForEntityID(QStringLiteral("ND-NO-CONTACTS")));
        // One and not two: the placeholder is a row of the same model and would be counted if the
        // addition had left it there.
        EXPECT_EQ(QStringLiteral("MY CONTACTS: 1"), Caption(window));
        EXPECT_EQ((std::vector<std::string>{"1016 op 1 ann"}), SentNow(h, 1));
        // Already held: nothing.
        window.OnAddToFavorites(&ann);
        window.OnAddToFavorites(nullptr);
        // Requests reach the bridge through its own thread, so an empty result right after the
        // call would prove nothing. The short wait gives a wrongly sent request time to show up.
        QTest::qWait(50);
        EXPECT_TRUE(SentNow(h).empty());
        EXPECT_EQ(1, favorites->GetCount());
    }
    {
        SCOPED_TRACE("a refused addition goes again; an accepted one stays");
        NDContact bob = Person(QStringLiteral("bob"), QStringLiteral("Bob"));
        window.OnAddToFavorites(&bob);
        EXPECT_EQ((std::vector<std::string>{"1016 op 1 bob"}), SentNow(h, 1));
        EXPECT_EQ(QStringLiteral("MY CONTACTS: 2"), Caption(window));
        // Last picks Bob's request, the newest of its type; Ann's is still unanswered at the front
        // of pending. Status 2 stands for a refusal here and status 1, used below, for an accepted
        // change.
        auto* refused = h.Last<NDRequestResponseAddRemoveFromFavorites>();
        refused->SetStatus(2);
        // A QPointer turns null when its object is destroyed, so the check after Deliver proves
        // that the window freed the answer it was given.
        QPointer<NDRequestResponse> watched = refused;
        h.Deliver(refused);
        EXPECT_TRUE(watched.isNull());
        EXPECT_EQ((std::vector<std::string>{"ann"}), Ids(favorites));
        EXPECT_EQ(nullptr, list->GetRowForEntityID(QStringLiteral("bob")));
        EXPECT_EQ(QStringLiteral("MY CONTACTS: 1"), Caption(window));
        // The answer to Ann's addition.
        auto* accepted = dynamic_cast<NDRequestResponseAddRemoveFromFavorites*>(h.pending.front());
        ASSERT_NE(nullptr, accepted);
        accepted->SetStatus(1);
        h.Deliver(accepted);
        EXPECT_EQ((std::vector<std::string>{"ann"}), Ids(favorites));
        EXPECT_NE(nullptr, list->GetRowForEntityID(QStringLiteral("ann")));
    }
    {
        SCOPED_TRACE("a composite entry adds its owner, then itself");
        NDContact room = Person(QStringLiteral("room9"), QStringLiteral("Carl's room"));
        room.SetEntityType(ND_ENTITY_TYPE_ROOM);
        // The entry brings just the id of its parent, so the window first asks the portal who the
        // owner is and adds nothing yet. The answer triggers both additions, the owner before the
        // room, and the model and the requests to the portal are checked for that same order.
        window.OnCompositeAddToFavorites(&room, QStringLiteral("carl"));
        EXPECT_EQ((std::vector<std::string>{"1071 room9"}), SentNow(h, 1));
        auto* owner = h.Last<NDRequestResponseGetContactOwner>();
        owner->SetOwner(Person(QStringLiteral("carl"), QStringLiteral("Carl")));
        QPointer<NDRequestResponse> watched = owner;
        h.Deliver(owner);
        EXPECT_TRUE(watched.isNull());
        EXPECT_EQ((std::vector<std::string>{"ann", "carl", "room9"}), Ids(favorites));
        EXPECT_EQ((std::vector<std::string>{"1016 op 1 carl", "1016 op 1 room9"}), SentNow(h, 2));
    }
    {
        SCOPED_TRACE("removing asks the portal and leaves the model to its answer");
        NDContact ann = Person(QStringLiteral("ann"), QStringLiteral("Ann"));
        // This slot sends the request and leaves the list alone, hence still three entries: ann,
        // carl and room9. OnRemoveFromContacts in the next step sends the same operation but takes
        // the entry out at once.
        window.OnRemoveFromFavorites(&ann);
        EXPECT_EQ((std::vector<std::string>{"1016 op 2 ann"}), SentNow(h, 1));
        EXPECT_EQ(3, favorites->GetCount());
    }
    {
        SCOPED_TRACE("the star closes the popover and takes the row away");
        NDContact carl = Person(QStringLiteral("carl"), QStringLiteral("Carl"));
        // Created on the heap because the window takes it over and destroys it when the star is
        // used; GetPopover is a QPointer and so reads null afterwards.
        window.SetPopoverForTest(new NDFavoritePopover(&carl, h.controller, false, false));
        window.OnRemoveFromContacts(&carl);
        EXPECT_TRUE(window.GetPopover().isNull());
        EXPECT_EQ((std::vector<std::string>{"1016 op 2 carl"}), SentNow(h, 1));
        EXPECT_EQ((std::vector<std::string>{"ann", "room9"}), Ids(favorites));
        EXPECT_EQ(nullptr, list->GetRowForEntityID(QStringLiteral("carl")));
        EXPECT_EQ(QStringLiteral("MY CONTACTS: 2"), Caption(window));
    }
    {
        SCOPED_TRACE("while search results are shown the shown list keeps its rows");
        // A search model on the stack, put into the list in place of the favourites. It holds Ann
        // as well, so the step can tell the two models apart: she stays as a search result with
        // her contact mark off, and leaves the favourites.
        NDContactsModel search(nullptr, ND_CONTACTS_MODEL_SEARCH);
        NDContact ann = Person(QStringLiteral("ann"), QStringLiteral("Ann"));
        search.AddContact(&ann);
        list->SetModel(&search);
        window.OnRemoveFromContacts(&ann);
        EXPECT_EQ((std::vector<std::string>{"1016 op 2 ann"}), SentNow(h, 1));
        EXPECT_EQ((std::vector<std::string>{"ann"}), Ids(&search));
        EXPECT_FALSE(search.GetContactAt(0)->GetIsInMyContacts());
        // The favourites, not shown, lose it without a row to take away.
        EXPECT_EQ((std::vector<std::string>{"room9"}), Ids(favorites));
        // The list has to go back to the favourites before the block ends, because the search
        // model is destroyed there and the list would be left with a dangling pointer.
        list->SetModel(favorites);
    }
}

// A shell script named like the desktop's mail launcher is placed first on PATH and records its
// arguments, so the test sees exactly what the window passes on without a mail program being
// opened. The answers are then delivered one by one: content, no link, unsupported, failed, and
// finally content with no launcher to be found.
TEST_F(NDFavoritesWindowActionsTest, EmailInvitationsThroughTheMailProgram)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString script = bin.filePath(QStringLiteral("xdg-email"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each argument is followed by a line of two dashes, which keeps arguments apart even when
        // they contain line breaks. The output is written under a temporary name and renamed when
        // complete, so the waiting test cannot read half of it.
        file.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$0.args.part\"\n"
            "mv \"$0.args.part\" \"$0.args\"\n");
        file.close();
        // Without the execute permission the search through PATH would pass over the script.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end for the tests that run later.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    const auto args = [&]
    {
        // Gives an empty string while the file does not exist, which lets the same lambda serve as
        // the condition of a wait and as the proof that no mail program was started.
        QFile file(bin.filePath(QStringLiteral("xdg-email.args")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    {
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        // Both slots send the same type as caller 1, the e-mail invitation; they differ in the
        // content type, 1 for the invitation itself and 2 for one whose link is to be made first.
        window.OnInviteByEmail(QStringLiteral("room1"));
        window.OnInviteByEmailAfterCreateingLink(QStringLiteral("room1"));
        EXPECT_EQ((std::vector<std::string>{"1055 caller 1 content 1 room1",
                                            "1055 caller 1 content 2 room1"}),
                  SentNow(h, 2));

        // The texts go to the mail program as they are: quotes, blanks and line breaks kept.
        auto* first = dynamic_cast<NDRequestResponseInviteContent*>(h.pending.front());
        ASSERT_NE(nullptr, first);
        // The reply kind selects the path: 2 brings a subject and a body for the mail program, 1
        // says that the room has no link.
        first->SetReplyKind(2);
        first->SetSubject(QStringLiteral("Join \"my\"  room"));
        first->SetBody(QStringLiteral("Line one\n  'two'\nhttps://p.example/join?key=a&b=c"));
        QPointer<NDRequestResponse> watched = first;
        h.Deliver(first);
        EXPECT_TRUE(watched.isNull());
        // The script runs as a process of its own and may finish well after Deliver has returned,
        // so its result has to be waited for.
        ASSERT_TRUE(NDTestWaitUntil([&] { return !args().isEmpty(); }, 20000));
        // Four arguments are expected: the option --subject, its text, the option --body and its
        // text. The double blank, both kinds of quotes, the line breaks and the ampersand would be
        // changed or split if the texts went through a shell.
        EXPECT_EQ(
            "--subject\n--\nJoin \"my\"  room\n--\n--body\n--\nLine one\n  'two'\n"
            "https://p.example/join?key=a&b=c\n--\n",
            args().toStdString());

        // No link yet: Yes asks for one to be made for the user's own room.
        auto* noLink = h.Last<NDRequestResponseInviteContent>();
        noLink->SetReplyKind(1);
        QString asked;
        // Armed before Deliver because the question is modal: Deliver does not return until
        // somebody has answered it. The handler notes the text first and then presses Yes, which
        // closes the box.
        NDTestOnNextModal(
            [&](QWidget* modal)
            {
                if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                    asked = label->text();
                if (auto* box = qobject_cast<NDMessageBox*>(modal))
                    box->OnClickYes();
            });
        h.Deliver(noLink);
        EXPECT_EQ(
            QStringLiteral("Your room does not have a link setup.Would you like one created?"),
            asked);
        EXPECT_EQ(1u, SentNow(h, 1).size());
        auto* again = h.Last<NDRequestResponseInviteContent>();
        EXPECT_EQ(2, again->GetContentType());
        // The request that found no link was for room1, yet the follow-up names the signed-in
        // user's own entity.
        EXPECT_EQ(h.controller->GetLoggedEntityID(), again->GetRoomId());

        // A portal without the operation: the branded text even with content, and no mail
        // program.
        QFile::remove(bin.filePath(QStringLiteral("xdg-email.args")));
        again->SetReplyKind(2);
        // Kind 2 alone would open the mail program. The error code has to win over it, and the
        // unsupported flag then chooses between this text and the general failure tested next.
        again->SetErrorCode(3);
        again->SetUnsupported(true);
        QString refused;
        NDTestOnNextModal(
            [&](QWidget* modal)
            {
                if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                    refused = label->text();
                modal->close();
            });
        h.Deliver(again);
        EXPECT_EQ(QStringLiteral("This NabroPortal doesn't support this operation"), refused);
        EXPECT_TRUE(args().isEmpty());

        // A portal that failed to make it (a fault, no answer): told as the portal's failure.
        auto* faulted = new NDRequestResponseInviteContent(1);
        faulted->SetReplyKind(2);
        faulted->SetErrorCode(3);
        QString failed;
        NDTestOnNextModal(
            [&](QWidget* modal)
            {
                if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                    failed = label->text();
                modal->close();
            });
        h.Deliver(faulted);
        EXPECT_EQ(QStringLiteral("Error contacting NabroPortal"), failed);
        EXPECT_TRUE(args().isEmpty());

        // No mail program at all.
        qputenv("PATH", QByteArray("/nonexistent"));
        NDTestLogCapture log;
        auto* lost = new NDRequestResponseInviteContent(1);
        lost->SetReplyKind(2);
        h.Deliver(lost);
        EXPECT_EQ(1, CountLogged(log, "AppGui", ND_LOG_WARNING, "Error inviting"));
    }
    qputenv("PATH", path);
}

TEST_F(NDFavoritesWindowActionsTest, RoomLockStateFromItsAnswers)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    EXPECT_EQ(0, window.GetRoomLockState(QStringLiteral("own")));
    // The rows run in order against one window, and each expected state builds on the one before:
    // 0 at the start, 2 after the report of a locked room, still 2, 1 after the report of an
    // unlocked one, still 1, then 2 from the failure with code 12 and still 2 after code 3. A
    // reordered table needs new expected values.
    const struct
    {
        const char* name;
        int operation, status, error;
        bool locked;
        int stateAfter;
    } rows[] = {
        {"a done lock reported by query", 0, 1, 0, true, 2},
        {"a lock answer with status 0 changes nothing", 1, 0, 0, false, 2},
        {"an unlocked state report", 0, 1, 0, false, 1},
        {"a lock answer changes nothing", 1, 1, 0, true, 1},
        {"the bridge's failure report: the state before the request", 1, 2, 12, true, 2},
        {"another failure changes nothing", 1, 2, 3, false, 2},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Lives on the stack, so the test would break at once if the window freed it as it frees
        // its other answers.
        NDRequestResponseRoomLock answer;
        answer.SetLockOperation(r.operation);
        answer.SetStatus(r.status);
        answer.SetErrorCode(r.error);
        answer.SetLocked(r.locked);
        answer.SetRoomId(QStringLiteral("own"));
        // The controller frees a room-lock answer after every window has seen it.
        window.OnResponse(&answer);
        EXPECT_EQ(r.stateAfter, window.GetRoomLockState(QStringLiteral("own")));
    }
}

TEST_F(NDFavoritesWindowActionsTest, FirstListQuickRefreshesAndRefreshAnswers)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    NDFavoritesWindowIntervals fast;
    // Ten quick refreshes at the real second apart would take ten seconds; at 10 ms they are over
    // in moments. It has to be set before the empty list arrives, which starts the series. The
    // other times keep their defaults.
    fast.quickRefreshMs = 10;
    window.SetIntervalsForTest(fast);
    NDContactsModel* favorites = window.GetContactsModel();
    NDFavoritesListViewContext* list = window.GetListContext();

    // An earlier fill, whose rows are on screen when the empty list comes.
    NDRequestResponseBuddyList full(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    full.AddContact(Person(QStringLiteral("ann"), QStringLiteral("Ann")));
    full.AddContact(Person(QStringLiteral("bob"), QStringLiteral("Bob")));
    window.ProcessInitialFavorites(&full);
    EXPECT_EQ((std::vector<std::string>{"ann", "bob"}), Ids(favorites));
    EXPECT_EQ(QStringLiteral("MY CONTACTS: 2"), Caption(window));
    EXPECT_EQ(1, favorites->GetContactAt(0)->GetFavorite());
    window.show();
    QCoreApplication::processEvents();

    NDTestLogCapture log;
    NDRequestResponseBuddyList empty(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    window.ProcessInitialFavorites(&empty);
    // Unlike update(), repaint() paints immediately. The old contacts have just been freed, and a
    // row still pointing at one of them would be drawn here.
    window.repaint();
    EXPECT_EQ((std::vector<std::string>{"ND-NO-CONTACTS"}), Ids(favorites));
    ASSERT_NE(nullptr, list->GetRowForEntityID(QStringLiteral("ND-NO-CONTACTS")));
    EXPECT_EQ(nullptr, list->GetRowForEntityID(QStringLiteral("ann")));
    EXPECT_EQ(QStringLiteral("There are no saved contacts"),
              favorites->GetContactAt(0)->GetDisplayName());
    // The caption counts rows of the model, so the placeholder makes it 1 although
    // IsFavoritesListEmpty reports the list as empty.
    EXPECT_EQ(QStringLiteral("MY CONTACTS: 1"), Caption(window));
    EXPECT_TRUE(window.IsFavoritesListEmpty());
    // The refresh that comes with every call's end and window show is no INFO line.
    EXPECT_EQ(0, CountLogged(log, "AppGui", ND_LOG_INFO,
                             "... Login... : Quick refresh of contacts, firstTime=1, "
                             "refreshCount=10)"));

    // Each empty answer asks again, ten times in all.
    int requests = 0;
    // Rounds 0 to 9 each wait for one request and hand it back without contacts, which is an empty
    // answer and uses up one of the ten tries. Rounds 10 and 11 have nothing to wait for: they
    // pause for 100 ms, ten times the quick interval, and expect no further request.
    for (int round = 0; round < 12; ++round)
    {
        std::vector<std::string> sent = SentNow(h, round < 10 ? 1 : 0);
        if (round >= 10)
        {
            QTest::qWait(100);
            sent = SentNow(h);
        }
        requests += static_cast<int>(sent.size());
        for (const std::string& s : sent) EXPECT_EQ("1004", s);
        while (!h.pending.empty()) h.Deliver(h.pending.front());
    }
    EXPECT_EQ(10, requests);
    EXPECT_EQ(0, window.GetRefreshRetriesLeft());

    // A refresh answer with contacts while only the placeholder shows fills the list.
    auto* filled = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS);
    filled->AddContact(Person(QStringLiteral("cid"), QStringLiteral("Cid")));
    filled->AddContact(Person(QStringLiteral("dee"), QStringLiteral("Dee")));
    QPointer<NDRequestResponse> watched = filled;
    h.Deliver(filled);
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ((std::vector<std::string>{"cid", "dee"}), Ids(favorites));
    EXPECT_NE(nullptr, list->GetRowForEntityID(QStringLiteral("dee")));
    EXPECT_EQ(QStringLiteral("MY CONTACTS: 2"), Caption(window));

    // A later one changes the rows in place and never adds or removes favourites.
    auto* update = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS);
    NDContact dee = Person(QStringLiteral("dee"), QStringLiteral("Dee"));
    dee.SetMemberStatus(2);
    update->AddContact(dee);
    h.Deliver(update);
    EXPECT_EQ((std::vector<std::string>{"cid", "dee"}), Ids(favorites));
    QTest::qWait(50);
    EXPECT_TRUE(SentNow(h).empty());

    // While search results are shown it only re-sorts them.
    NDContactsModel search(nullptr, ND_CONTACTS_MODEL_SEARCH);
    NDContact zed = Person(QStringLiteral("zed"), QStringLiteral("Zed"));
    search.AddContact(&zed);
    list->SetModel(&search);
    // Eve is in neither model. She must not slip into the search results on screen nor be added to
    // the favourites behind them.
    auto* whileSearching = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS);
    whileSearching->AddContact(Person(QStringLiteral("eve"), QStringLiteral("Eve")));
    h.Deliver(whileSearching);
    EXPECT_EQ((std::vector<std::string>{"zed"}), Ids(&search));
    EXPECT_EQ((std::vector<std::string>{"cid", "dee"}), Ids(favorites));
    list->SetModel(favorites);
    window.hide();

    // A fresh capture, so that the two counts cover just these calls with null. Each is refused
    // with an error line and leaves the window as it is.
    NDTestLogCapture nulls;
    window.ProcessInitialFavorites(nullptr);
    window.ProcessFavoritesUpdateResults(nullptr);
    EXPECT_EQ(1, CountLogged(nulls, "AppGui", ND_LOG_ERROR, "Invalid favoritesLst passed"));
    EXPECT_EQ(1, CountLogged(nulls, "AppGui", ND_LOG_ERROR, "Invalid buddyResponse passed"));
}

TEST_F(NDFavoritesWindowActionsTest, RefreshRateAndTicks)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    {
        SCOPED_TRACE("the real rates");
        // Read before the test puts in its own times, which makes this the check that the defaults
        // meant for users have not been changed along with the test values.
        const NDFavoritesWindowIntervals& real = window.GetIntervals();
        EXPECT_EQ(300000, real.slowMs);
        EXPECT_EQ(30000, real.fastMs);
        EXPECT_EQ(1000, real.extraTickMs);
        EXPECT_EQ(7000, real.delayedRefreshMs);
        EXPECT_EQ(1000, real.quickRefreshMs);
        NDTestLogCapture log;
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, false);
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_SLOW, false);
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, false);
        const auto records = log.Records("AppGuiUser");
        std::vector<std::string> lines;
        // The user-action log adds its own fields after a tab.
        for (const NDTestLogRecord& r : records)
            lines.push_back(r.message.substr(0, r.message.find('\t')));
        // The texts follow from the interval in milliseconds: 30000 is 30 seconds or 0.5 minutes,
        // 300000 is 300 seconds or 5 minutes, and a stopped timer is told as 0.
        EXPECT_EQ((std::vector<std::string>{
                      "Setting Favorites updates interval at 30 seconds (0.5 minutes)",
                      "Setting Favorites updates interval at 300 seconds (5 minutes)",
                      "Setting Favorites updates interval at 0 seconds (0 minutes)"}),
                  lines);
        auto* timer = window.findChild<QTimer*>(QStringLiteral("updateTimer"));
        EXPECT_FALSE(timer->isActive());
        // Every activation sets the rate again: a new rate at INFO, the same again at DEBUG.
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, false);
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, false);
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, false);
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_SLOW, false);
        // The same capture holds the three INFO lines from above followed by four more: stopped
        // again (DEBUG), fast (INFO), fast again (DEBUG), slow (INFO). What counts is whether the
        // interval differs from the one last logged, not whether the call was made before.
        std::vector<uint32_t> levels;
        for (const NDTestLogRecord& r : log.Records("AppGuiUser")) levels.push_back(r.level);
        EXPECT_EQ((std::vector<uint32_t>{ND_LOG_INFO, ND_LOG_INFO, ND_LOG_INFO, ND_LOG_DEBUG,
                                         ND_LOG_INFO, ND_LOG_DEBUG, ND_LOG_INFO}),
                  levels);
    }

    // The window's clock, moved by the test.
    QDateTime now = QDateTime(QDate(2026, 12, 30), QTime(12, 0, 0));
    // The lambda refers to now itself, so each later assignment to that variable moves the
    // window's time without a real wait.
    window.SetClockForTest([&] { return now; });
    NDFavoritesWindowIntervals slow;  // no tick or refresh comes by itself during the test
    slow.extraTickMs = 600000;
    slow.delayedRefreshMs = 600000;
    slow.fastMs = 600000;
    window.SetIntervalsForTest(slow);
    // An hour back, so that the first tick is not taken for one that follows a recent request. The
    // rate is set after the intervals, which gives the running timer the ten-minute period.
    window.SetLastFavoritesRequestTime(now.addSecs(-3600));
    window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, false);

    // What a tick sent has reached the bridge once the bridge's thread has run what was queued to
    // it before.
    const auto tick = [&]
    {
        window.OnUpdateTimerTick();
        QCoreApplication::processEvents();
        h.bridge->RunOnBridgeThread([] {});
        return SentNow(h);
    };
    EXPECT_EQ((std::vector<std::string>{"1004"}), tick());
    {
        SCOPED_TRACE("10 s after a timer request: skipped");
        // With 30 seconds as the measure a request counts as recent for 30 x 750 ms, which is 22.5
        // s; 10 s lie below that.
        now = now.addSecs(10);
        NDTestLogCapture log;
        EXPECT_TRUE(tick().empty());
        EXPECT_EQ(1, CountLogged(log, "AppGui", ND_LOG_INFO,
                                 "Skipping favorites update, due to recent request"));
    }
    {
        SCOPED_TRACE("30 s after it: sent");
        // The clock is now 30 s past the last request sent, beyond the 22.5 s. It also shows that
        // a skipped tick leaves the remembered time alone: counted from the skipped one, only 20 s
        // would have passed and this tick would be held back too.
        now = now.addSecs(20);
        EXPECT_EQ((std::vector<std::string>{"1004"}), tick());
        now = now.addSecs(30);
        EXPECT_EQ((std::vector<std::string>{"1004"}), tick());
    }
    {
        SCOPED_TRACE("text in the search bar: nothing, the rate kept");
        // A full minute on, so that a recent request cannot be the reason for the silence; the
        // text in the bar is. It is cleared at the end for the same reason, as the next steps have
        // their own causes to test.
        now = now.addSecs(60);
        auto* bar = window.findChild<NDSearchBarControl*>(QStringLiteral("SearchBar"));
        bar->setText(QStringLiteral("an"));
        EXPECT_TRUE(tick().empty());
        EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, window.GetTimerType());
        bar->setText(QString());
    }
    {
        SCOPED_TRACE("stopped: nothing");
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, false);
        EXPECT_TRUE(tick().empty());
    }
    {
        SCOPED_TRACE("just after midnight a request just before it is not recent");
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, false);
        // In truth two seconds lie between the two times. Compared by time of day, the request
        // stands 86398 seconds later than now, so it does not count as recent and the tick goes
        // out.
        window.SetLastFavoritesRequestTime(QDateTime(QDate(2026, 12, 30), QTime(23, 59, 59)));
        now = QDateTime(QDate(2026, 12, 31), QTime(0, 0, 1));
        EXPECT_FALSE(window.RecentFavoritesRequest(30));
        EXPECT_EQ((std::vector<std::string>{"1004"}), tick());
    }
    {
        SCOPED_TRACE("window events");
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
        window.activateWindow();
        ASSERT_TRUE(NDTestWaitUntil([&] { return window.isActiveWindow(); }, 20000));
        EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, window.GetTimerType());
        QEvent deactivate(QEvent::WindowDeactivate);
        // Sent straight to the window, the event is handled before the call returns, so the change
        // of rate does not depend on how the desktop moves the focus.
        QCoreApplication::sendEvent(&window, &deactivate);
        EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_SLOW, window.GetTimerType());
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&window, &activate);
        EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, window.GetTimerType());
        // Minimized, a tick at the fast rate falls back to the slow one and sends nothing.
        SentNow(h);
        window.showMinimized();
        ASSERT_TRUE(NDTestWaitUntil([&] { return window.isMinimized(); }, 20000));
        // Minimizing hides the window (stopping the timer); a tick already under way at the
        // fast rate still finds it minimized.
        window.SetTimerInterval(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, false);
        // An hour later no request is recent any more, so only the minimized state can explain why
        // nothing is sent.
        now = now.addSecs(3600);
        EXPECT_TRUE(tick().empty());
        EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_SLOW, window.GetTimerType());
        window.hide();
        EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, window.GetTimerType());
    }
}

TEST_F(NDFavoritesWindowActionsTest, MeetingInvitationRequests)
{
    // Content 1 is a meeting in the user's own room and carries the user's entity id; content 3 is
    // one in a one-time room, carries no room id and brings the notice. With scheduled rooms off
    // the setting has no effect. With them on, an absent setting acts like 0, 1 adds the PIN and 2
    // goes back to the own room.
    const struct
    {
        const char* name;
        bool scheduledRooms;
        const char* roomType;  // "MeetingRoomType"; null: absent
        int content;
        bool withPin;
        bool ownRoom;
        bool notice;
    } rows[] = {
        {"scheduled rooms off, setting 1", false, "1", 1, false, true, false},
        {"scheduled rooms off, setting absent", false, nullptr, 1, false, true, false},
        {"absent", true, nullptr, 3, false, false, true},
        {"1: with PIN", true, "1", 3, true, false, true},
        {"0: without PIN", true, "0", 3, false, false, true},
        {"2: the personal room", true, "2", 1, false, true, false},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        NDFavoritesWindowHarness h;
        // Static, so it outlives the harness of the row. Each row sets it anew, and the line after
        // the loop turns it off for the tests that follow.
        NDCustomizationManager::SetScheduledRoomEnabledForPortal(r.scheduledRooms);
        if (r.roomType == nullptr)
            NDSettings()->remove(QStringLiteral("MeetingRoomType"));
        else
            NDSettings()->setValue(QStringLiteral("MeetingRoomType"),
                                   QString::fromLatin1(r.roomType).toInt());
        // The notice is a message with a check box whose choice is stored under this key. It is
        // removed for each row, so that a stored choice cannot decide whether the notice appears.
        NDSettings()->remove(QStringLiteral("general/") +
                             NDCheckedMessageKey(NDCheckBoxMessageDefs::ScheduledRoomWarning));
        // Only a notice is waited for: an armed wait would linger into the next row.
        auto notice = std::make_shared<QString>();
        if (r.notice)
        {
            NDTestOnNextModal(
                [notice](QWidget* modal)
                {
                    for (QLabel* label : modal->findChildren<QLabel*>())
                        if (label->text().startsWith(QStringLiteral("You have scheduled")))
                            *notice = label->text();
                    modal->close();
                });
        }
        // A known id makes the two outcomes distinct: "me1" for the own room, an empty string for
        // a one-time room.
        h.controller->GetLoginController()->SetLoggedEntityId(QStringLiteral("me1"));
        h.window->OnScheduleMeetingButton();
        ASSERT_EQ(1u, SentNow(h, 1).size());
        auto* sent = h.Last<NDRequestResponseInviteContent>();
        ASSERT_NE(nullptr, sent);
        EXPECT_EQ(4, sent->GetCaller());
        EXPECT_EQ(r.content, sent->GetContentType());
        EXPECT_EQ(r.withPin, sent->IsWithPin());
        EXPECT_EQ(r.ownRoom ? QStringLiteral("me1") : QString(), sent->GetRoomId());
        EXPECT_EQ(r.notice ? QStringLiteral(
                                 "You have scheduled a meeting in a one-time room. Please note "
                                 "that it is not possible to search for this room. To join the "
                                 "meeting users should either click the room link or connect by "
                                 "specifying the room's extension number")
                           : QString(),
                  *notice);
    }
    NDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
    NDSettings()->remove(QStringLiteral("MeetingRoomType"));
}

TEST_F(NDFavoritesWindowActionsTest, ActivationRefreshesUnlessOneWasJustMade)
{
    // The activation arms an extra tick (10 ms here) and a delayed refresh (30 ms). A request 10 s
    // ago holds back the tick, which looks back 22.5 s, but not the delayed refresh, which gives
    // way only to one within 750 ms; 500 ms holds back both. In the first row both go out, so the
    // tick's own request does not cancel the refresh after it.
    const struct
    {
        const char* name;
        int lastRequestAgoMs;
        std::vector<std::string> sent;  // the extra tick's and the delayed one's
    } rows[] = {
        {"long ago: the tick and the delayed refresh", 3600000, {"1004", "1004"}},
        {"within 750 ms: neither", 500, {}},
        {"10 s ago: only the delayed refresh", 10000, {"1004"}},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        NDFavoritesWindowIntervals quick;
        quick.extraTickMs = 10;
        quick.delayedRefreshMs = 30;
        quick.fastMs = 600000;
        quick.slowMs = 600000;
        window.SetIntervalsForTest(quick);
        const QDateTime now = QDateTime(QDate(2026, 12, 30), QTime(12, 0, 0));
        // Captured by value: time stands still for the window, and the age of the last request
        // stays exactly what the row says however slowly the test runs.
        window.SetClockForTest([now] { return now; });
        window.SetLastFavoritesRequestTime(now.addMSecs(-r.lastRequestAgoMs));
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&window, &activate);
        EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_FAST, window.GetTimerType());
        if (!r.sent.empty())
        {
            EXPECT_EQ(r.sent, SentNow(h, r.sent.size()));
        }
        // Long past both the 10 and the 30 ms, so a request too many would have arrived by now.
        // For the row that expects nothing this is the only wait.
        QTest::qWait(200);
        EXPECT_TRUE(SentNow(h).empty());
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(&window, &deactivate);
        EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_SLOW, window.GetTimerType());
    }
}

TEST_F(NDFavoritesWindowActionsTest, MeetingAnswers)
{
    NDFavoritesWindowHarness h;
    // An error code, even with content: a portal without the operation lacks it, one that
    // failed to carry it out (a fault, no answer) is told as failing.
    for (const bool unsupported : {true, false})
    {
        SCOPED_TRACE(unsupported ? "an error code of a portal without the operation"
                                 : "an error code of a failing portal");
        // Caller 4 marks the answer as one to the schedule-a-meeting button, which leads to a
        // calendar file and not to the mail program. It is made here without a request, since
        // Deliver also takes an answer that was not in pending.
        auto* answer = new NDRequestResponseInviteContent(4);
        answer->SetReplyKind(2);
        answer->SetSubject(QStringLiteral("Meeting"));
        answer->SetErrorCode(5);
        answer->SetUnsupported(unsupported);
        auto text = std::make_shared<QString>();
        NDTestOnNextModal(
            [text](QWidget* modal)
            {
                if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                    *text = label->text();
                modal->close();
            });
        h.Deliver(answer);
        EXPECT_EQ(unsupported ? QStringLiteral("This NabroPortal doesn't support this operation")
                              : QStringLiteral("Error contacting NabroPortal"),
                  *text);
    }
    {
        SCOPED_TRACE("another status: the same box");
        auto* answer = new NDRequestResponseInviteContent(4);
        // Neither 1 (no link) nor 2 (content), and no error code is set: a kind the window does
        // not know ends in the box for an unsupported operation.
        answer->SetReplyKind(7);
        auto text = std::make_shared<QString>();
        NDTestOnNextModal(
            [text](QWidget* modal)
            {
                if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                    *text = label->text();
                modal->close();
            });
        h.Deliver(answer);
        EXPECT_EQ(QStringLiteral("This NabroPortal doesn't support this operation"), *text);
    }
    {
        SCOPED_TRACE("no link, and No: nothing more");
        auto* answer = new NDRequestResponseInviteContent(4);
        answer->SetReplyKind(1);
        auto text = std::make_shared<QString>();
        NDTestOnNextModal(
            [text](QWidget* modal)
            {
                if (auto* label = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel")))
                    *text = label->text();
                if (auto* box = qobject_cast<NDMessageBox*>(modal))
                    box->OnClickNo();
            });
        h.Deliver(answer);
        EXPECT_EQ(
            QStringLiteral("Your room does not have a link setup.Would you like one created?"),
            *text);
        QTest::qWait(50);
        EXPECT_TRUE(SentNow(h).empty());
    }
    {
        SCOPED_TRACE("no link, and Yes: a link asked for the user's own room");
        auto* answer = new NDRequestResponseInviteContent(4);
        answer->SetReplyKind(1);
        NDTestOnNextModal(
            [](QWidget* modal)
            {
                if (auto* box = qobject_cast<NDMessageBox*>(modal))
                    box->OnClickYes();
            });
        h.Deliver(answer);
        // The follow-up goes out as caller 1 although a meeting answer led to it: the request for
        // a link is the same one that the e-mail invitation makes.
        EXPECT_EQ((std::vector<std::string>{"1055 caller 1 content 2 " +
                                            h.controller->GetLoggedEntityID().toStdString()}),
                  SentNow(h, 1));
    }

    // The calendar file goes to the user's data folder of this test's own home; the desktop's
    // handler for it is recorded instead of started.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    // HOME decides where the file is written, so it points to a temporary folder while the
    // calendar steps run and is put back at the end. The user's own data folder stays untouched.
    qputenv("HOME", home.path().toLocal8Bit());
    const QString folder = home.path() + QStringLiteral("/.nabro/NabroDesktop/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("nabromeeting.ics");
    NDTestUrlRecorder opened({QStringLiteral("file")});
    {
        SCOPED_TRACE("content for the calendar: the invitation written and handed on");
        auto* answer = new NDRequestResponseInviteContent(4);
        answer->SetReplyKind(2);
        // Semicolon, comma and line break have a meaning of their own in the iCalendar format and
        // must be escaped in the file. That the parser returns these texts unchanged shows that
        // the escaping is right.
        answer->SetSubject(QStringLiteral("Meeting in Alice's room; bring notes, please"));
        answer->SetBody(QStringLiteral("Join here:\nhttps://portal.example/join/abc"));
        answer->SetRoomUrl(QStringLiteral("https://portal.example/join/abc"));
        NDTestLogCapture log;
        h.Deliver(answer);
        EXPECT_EQ(0, CountLogged(log, "AppGui", ND_LOG_WARNING, "Error inviting"));
        EXPECT_EQ(QStringList{QUrl::fromLocalFile(file).toString()}, opened.Opened());
        // Read back by Python's own calendar parser.
        QProcess python;
        python.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                     {QStringLiteral("-c"),
                      QStringLiteral("import json, sys, icalendar\n"
                                     "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb')"
                                     ".read())\n"
                                     "e = [x for x in cal.walk('VEVENT')][0]\n"
                                     "print(json.dumps([str(e['summary']), str(e['description']),"
                                     " str(e['location'])]))\n"),
                      file});
        ASSERT_TRUE(python.waitForFinished(30000));
        ASSERT_EQ(0, python.exitCode()) << python.readAllStandardError().toStdString();
        // The script prints the three fields as one JSON list, in which a line break appears as a
        // backslash and an n; the raw string literals match that character for character.
        // trimmed() takes off the newline that print adds.
        EXPECT_EQ(QByteArray(R"(["Meeting in Alice's room; bring notes, please", )"
                             R"("Join here:\nhttps://portal.example/join/abc", )"
                             R"("https://portal.example/join/abc"])"),
                  python.readAllStandardOutput().trimmed());
    }
    {
        SCOPED_TRACE("a calendar file that cannot be written: a warning, nothing handed on");
        ASSERT_TRUE(QFile::remove(file));
        // A folder of the same name in the file's place makes opening it for writing fail for
        // every user, which a mere change of permissions would not do for root.
        ASSERT_TRUE(QDir().mkpath(file));
        auto* answer = new NDRequestResponseInviteContent(4);
        answer->SetReplyKind(2);
        answer->SetSubject(QStringLiteral("Meeting"));
        NDTestLogCapture log;
        h.Deliver(answer);
        EXPECT_EQ(1, CountLogged(log, "AppGui", ND_LOG_WARNING, "Error inviting to a meeting "));
        // Still the one opening from the step before: the recorder lives across both steps, so a
        // second entry would mean that the failed file was handed on.
        EXPECT_EQ(1, opened.Opened().size());
    }
    qputenv("HOME", oldHome);
}

TEST_F(NDFavoritesWindowActionsTest, FirstContactsAfterASignInFillTheWindow)
{
    NDFavoritesWindowHarness h;
    h.controller->SetUserDisplayName(QStringLiteral("Alice"));
    // The path is there on purpose: the title checked below shows the host alone, without the
    // scheme or "/x".
    h.controller->SetLoggedPortal(QStringLiteral("https://portal.example/x"));
    // Allocated with new because it is given away here, unlike the stack lists passed straight to
    // ProcessInitialFavorites.
    auto* first = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    first->SetStatus(1);
    first->AddContact(Person(QStringLiteral("ann"), QStringLiteral("Ann")));
    first->AddContact(Person(QStringLiteral("bob"), QStringLiteral("Bob")));
    // The login sub-controller frees the list once the window has taken its copies.
    h.controller->GetLoginController()->OnReceivedFirstTimeContacts(first);
    // Taken from the controller and not from the harness, as this test is about the window the
    // controller fills and shows on its own after a sign-in.
    NDFavoritesWindow* made = h.controller->GetFavoritesWindow();
    ASSERT_NE(nullptr, made);
    EXPECT_EQ((std::vector<std::string>{"ann", "bob"}), Ids(made->GetContactsModel()));
    EXPECT_NE(nullptr, made->GetListContext()->GetRowForEntityID(QStringLiteral("bob")));
    EXPECT_EQ(QStringLiteral("MY CONTACTS: 2"), Caption(*made));
    EXPECT_EQ(QStringLiteral("Alice - portal.example - NabroDesktop\u2122"), made->windowTitle());
    // Hiding stops the refresh timer, and the events still queued are run while controller and
    // window exist, before the harness takes them down.
    made->hide();
    QCoreApplication::processEvents();
}
