// The favourites window's contact search over the real controller and the recording bridge: when
// a typed text is searched, the request it sends, the batches of its answer (the latest search's
// only), the caption, the banner and the entry of an empty result (the e-mail test checked
// against Python's own regular expressions), a batch while the popover is open, and the
// favourites coming back.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "NDCallPromptTestSupport.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDCustomizationManager.h"
#include "NDFavoritePopover.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesTestSupport.h"
#include "NDFavoritesWindowHarness.h"
#include "NDLog.h"
#include "NDRequestResponseContactSearch.h"
#include "NDSearchBarControl.h"
#include "NDTestSupport.h"

namespace
{
// Only the id, the member type and the name are set. The same shape serves as a favourite in
// Prepare and as a found contact in a batch, so the tests tell the two apart by id alone.
NDContact SearchedMember(const QString& id, const QString& name)
{
    NDContact contact;
    contact.SetEntityID(id);
    contact.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    contact.SetDisplayName(name);
    return contact;
}

// Gives the ids in the model's own order, which can differ from what is on screen; RowNames gives
// the visible order. A null model yields an empty list, so a comparison fails with readable output
// instead of crashing.
std::vector<std::string> ModelIds(NDContactsModel* model)
{
    std::vector<std::string> ids;
    if (model != nullptr)
        for (int i = 0; i < model->GetCount(); ++i)
            ids.push_back(model->GetContactAt(i)->GetEntityID().toStdString());
    return ids;
}

// The display names of the list's rows, top to bottom.
std::vector<std::string> RowNames(NDFavoritesWindow& window)
{
    // findChildren returns the rows in object-tree order, so each is paired with its y position in
    // the window and sorted by that; the name only decides between rows at the same height.
    std::vector<std::pair<int, std::string>> rows;
    // isVisibleTo asks whether the row would show if the window did, so the helper also works for
    // a window that was never shown, where isVisible would be false.
    for (NDFavoritesRowWidget* row : window.findChildren<NDFavoritesRowWidget*>())
        if (row->GetContact() != nullptr && row->isVisibleTo(&window))
            rows.emplace_back(row->mapTo(&window, QPoint(0, 0)).y(),
                              row->GetContact()->GetDisplayName().toStdString());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.second);
    return names;
}

// Where the caption strip, the list and each row lie in the window, as a user sees them.
std::string Placement(NDFavoritesWindow& window)
{
    // The whole layout becomes one string, so a single comparison covers every rectangle and a
    // failure prints both layouts. Rows are listed in object-tree order, so two equal strings also
    // mean the same rows in the same child order.
    std::string all;
    const auto rect = [&](const char* name, QWidget* widget)
    {
        // mapTo puts the strip, the list and the rows into window coordinates, whatever their
        // parent is; a widget's own pos() would be relative to its parent and not comparable.
        const QRect at(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        all += std::string(name) + " " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
               " " + std::to_string(at.width()) + "x" + std::to_string(at.height()) + "\n";
    };
    rect("caption", window.findChild<QWidget*>(QStringLiteral("FixedCaption")));
    rect("list", window.findChild<QWidget*>(QStringLiteral("FavoritesListWidget")));
    for (NDFavoritesRowWidget* row : window.findChildren<NDFavoritesRowWidget*>())
        if (row->GetContact() != nullptr && row->isVisibleTo(&window))
            rect(row->GetContact()->GetDisplayName().toUtf8().constData(), row);
    return all;
}

// Every event the window has posted to itself handled.
void Settle()
{
    // Handling one posted event can post another, such as a layout request that leads to a resize,
    // so one pass is not enough. The count is a fixed bound, not a wait for idleness: a timer that
    // is not yet due stays pending.
    for (int i = 0; i < 5; ++i)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class NDFavoritesWindowSearchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body. The tests compare English
        // captions literally, so without the catalogue they would fail for a reason unrelated to
        // searching.
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(pictures.Registered());
    }
    static NDSearchBarControl* Bar(NDFavoritesWindow& window)
    {
        return window.findChild<NDSearchBarControl*>(QStringLiteral("SearchBar"));
    }
    static QString Caption(NDFavoritesWindow& window)
    {
        return window.findChild<QLabel*>(QStringLiteral("FixedCaptionLabel"))->text();
    }
    // Reads the limit set on the strip, not its laid-out height, so it is right at once and
    // without a shown window: 0 when the strip is hidden, 22 when it is there.
    static int CaptionHeight(NDFavoritesWindow& window)
    {
        return window.findChild<QWidget*>(QStringLiteral("FixedCaption"))->maximumHeight();
    }
    // The window signed in with two favourites, and the search delays as given.
    static void Prepare(NDFavoritesWindowHarness& h, int shortMs, int longMs)
    {
        NDFavoritesWindow& window = *h.window;
        // The present intervals are read, two of them changed and the set written back, so the
        // window's other timings keep their values.
        NDFavoritesWindowIntervals intervals = window.GetIntervals();
        intervals.searchShortTextMs = shortMs;
        intervals.searchLongTextMs = longMs;
        window.SetIntervalsForTest(intervals);
        window.OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        auto* list = new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        list->AddContact(SearchedMember(QStringLiteral("fav-1"), QStringLiteral("Fay")));
        list->AddContact(SearchedMember(QStringLiteral("fav-2"), QStringLiteral("Gus")));
        window.ProcessInitialFavorites(list);
        // ProcessInitialFavorites leaves the list to its caller, so it is freed here. That differs
        // from OnResponse, which frees the batch it is given.
        delete list;
    }
    // The search texts that reached the bridge since the last call (waiting for count).
    static std::vector<std::string> Searched(NDFavoritesWindowHarness& h, size_t count = 0)
    {
        // The size is noted before Sent runs, so only requests added during this call are reported
        // and a second call returns nothing old. With count left at 0 it serves to show that no
        // further search went out.
        const size_t before = h.pending.size();
        h.Sent(count);
        std::vector<std::string> texts;
        // Other kinds of request land in the same list; the cast skips them, so favourites traffic
        // does not count as a search.
        for (size_t i = before; i < h.pending.size(); ++i)
            if (auto* search = dynamic_cast<NDRequestResponseContactSearch*>(h.pending[i]))
                texts.push_back(search->GetSearchText().toStdString());
        return texts;
    }
    // What the search bar reports after its own pause in the typing.
    static void Typed(NDFavoritesWindow& window, const QString& text)
    {
        // The text is set before the signal, so a slot that reads the bar sees the new text.
        // Emitting by hand leaves out the bar's own pause, and the window's two delays are what
        // gets measured.
        Bar(window)->setText(text);
        emit Bar(window)->TextChanged(text);
    }
    // A batch of the answer to the taken search request, as the bridge makes it.
    static NDRequestResponseContactSearch* Batch(NDRequestResponseContactSearch* pending,
                                                 bool first, bool last,
                                                 const std::vector<NDContact>& contacts)
    {
        // Building the batch from the request ties it to that search, which is how the window
        // tells a current batch from a stale one. The caller passes the batch on to the window and
        // must not delete it afterwards.
        auto* batch = new NDRequestResponseContactSearch(pending);
        batch->SetFirstBatch(first);
        batch->SetLastBatch(last);
        for (const NDContact& contact : contacts) batch->AddContact(contact);
        return batch;
    }
    // Fixture members are built before SetUp and destroyed after the test body, so the catalogue
    // and the pictures outlive every harness and window a test creates.
    NDTestEnglishCatalogue catalogue;
    NDTestFavoritesPictures pictures;
};
}  // namespace

TEST_F(NDFavoritesWindowSearchTest, WhenATypedTextIsSearched)
{
    // A wait that never ends within a test beside one that ends at once tells which was chosen.
    constexpr int kNever = 600000;
    constexpr int kSoon = 20;
    const struct
    {
        const char* name;
        // One delay is set to 20 ms and the other to ten minutes, so a search that arrives shows
        // which was used. With long at 20, "ab" alone never goes out, while "ab" then "abc" does.
        int shortMs, longMs;
        std::vector<const char*> typed;  // what the bar reports, in order
        bool returnPressed;
        // An empty list means that no request may be sent, and selects the other branch of the
        // loop below.
        std::vector<std::string> searched;
    } cases[] = {
        {"two characters wait the short text's time", kSoon, kNever, {"ab"}, false, {"ab"}},
        {"two characters are not searched on the long text's time",
         kNever,
         kSoon,
         {"ab"},
         false,
         {}},
        {"a third character reschedules on the long text's time",
         kNever,
         kSoon,
         {"ab", "abc"},
         false,
         {"abc"}},
        {"one character left keeps the scheduled search, which takes the text as it is now",
         kSoon,
         kNever,
         {"ab", "a"},
         false,
         {"a"}},
        {"one character alone schedules nothing", kSoon, kSoon, {"a"}, false, {}},
        {"Return searches at once, the text as typed",
         kNever,
         kNever,
         {"  Bo b "},
         true,
         {"  Bo b "}},
        {"spaces only with Return: no request", kNever, kNever, {"   "}, true, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        Prepare(h, c.shortMs, c.longMs);
        // The texts follow each other without a return to the event loop, so no timer can fire in
        // between. For "ab" then "a" the 20 ms search is still waiting when the bar changes, and
        // it sends "a".
        for (const char* text : c.typed) Typed(window, QString::fromLatin1(text));
        if (c.returnPressed)
            emit Bar(window)->returnPressed();
        if (c.searched.empty())
        {
            // Ten times the short delay: a search wrongly scheduled on it would have gone out by
            // now.
            QTest::qWait(200);
            EXPECT_TRUE(Searched(h).empty());
            // Still the favourites.
            EXPECT_EQ(window.GetContactsModel(), window.GetListContext()->GetModel());
        }
        else
        {
            EXPECT_EQ(c.searched, Searched(h, c.searched.size()));
            auto* sent = h.Last<NDRequestResponseContactSearch>();
            ASSERT_NE(nullptr, sent);
            // This id is what later batches are compared with, so it must be that of the request
            // really sent.
            EXPECT_EQ(sent->GetRequestId(), window.GetLastSearchRequestId());
            EXPECT_EQ(static_cast<void*>(window.GetContactsModel()), sent->GetRequester());
            // The request carries the favourites' ids, so the answer can mark found contacts that
            // are favourites already. They are compared as a set because their order has no
            // meaning.
            EXPECT_EQ((QSet<QString>{QStringLiteral("fav-1"), QStringLiteral("fav-2")}),
                      sent->GetRequesterEntityIds());
            // Five more periods of the 20 ms delay, enough for a timer that repeats, or was left
            // running, to send the text again.
            QTest::qWait(100);
            EXPECT_TRUE(Searched(h).empty()) << "searched once";
        }
    }
}

TEST_F(NDFavoritesWindowSearchTest, TypedIntoTheBarAtTheRealDelays)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    // Checked before Prepare, which overwrites both values; afterwards the test would only read
    // back its own numbers.
    EXPECT_EQ(5000, window.GetIntervals().searchShortTextMs);
    EXPECT_EQ(500, window.GetIntervals().searchLongTextMs);
    Prepare(h, 5000, 500);
    // Only the bar's pause is shortened. "jo" has two characters and so still waits the window's
    // full 5000 ms, which makes this a test of several seconds.
    Bar(window)->SetSearchDelay(10);
    QTest::keyClicks(Bar(window), QStringLiteral("jo"));
    EXPECT_EQ(std::vector<std::string>{"jo"}, Searched(h, 1));
}

TEST_F(NDFavoritesWindowSearchTest, BatchesOfTheLatestSearch)
{
    // The blocks below share this window and build on each other: each starts from the model,
    // request and caption the one before left, so they cannot be reordered or run alone.
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    Prepare(h, 10, 10);
    NDFavoritesListViewContext* list = window.GetListContext();
    Bar(window)->setText(QStringLiteral("old"));
    emit Bar(window)->returnPressed();
    // Waiting here, before the next text is entered, makes sure that Last returns the request for
    // "old" and that the two searches get separate requests.
    Searched(h, 1);
    auto* older = h.Last<NDRequestResponseContactSearch>();
    Bar(window)->setText(QStringLiteral("bob"));
    emit Bar(window)->returnPressed();
    Searched(h, 1);
    auto* latest = h.Last<NDRequestResponseContactSearch>();
    {
        SCOPED_TRACE("a batch of an earlier search is dropped and freed");
        NDTestLogCapture log;
        QPointer<NDRequestResponse> stale = Batch(older, true, true, {});
        // A QPointer turns null when its object is destroyed. Checking it straight after the call,
        // with no event loop in between, shows that the batch was freed before OnResponse
        // returned.
        window.OnResponse(stale);
        EXPECT_TRUE(stale.isNull());
        EXPECT_TRUE(NDTestLoggedStart(
            log, ND_LOG_WARNING,
            "Search result passed does not match last search request ID. Ignoring."));
        EXPECT_EQ(window.GetContactsModel(), list->GetModel());
    }
    {
        SCOPED_TRACE("the first batch shows the results; a total above the fetch count says so");
        // The contacts are given out of alphabetical order on purpose: the model keeps Zed before
        // Abel, and the rows must show Abel first.
        auto* first = Batch(latest, true, false,
                            {SearchedMember(QStringLiteral("m-2"), QStringLiteral("Bob Zed")),
                             SearchedMember(QStringLiteral("m-1"), QStringLiteral("Bob Abel"))});
        // 250 matches against 100 fetched means some are missing, so the notice appears. The
        // number in its text is the configured maximum, not this fetch count.
        first->SetFetchCount(100);
        first->SetTotalOnPortal(250);
        QPointer<NDRequestResponse> watched = first;
        h.Deliver(first);
        // Deliver goes through the bridge and the batch arrives later, so its destruction is the
        // sign that the window has handled it. From here on the raw pointer first must not be
        // used.
        ASSERT_TRUE(NDTestWaitUntil([&] { return watched.isNull(); }, 20000));
        ASSERT_NE(nullptr, window.GetSearchModel());
        EXPECT_EQ(window.GetSearchModel(), list->GetModel());
        EXPECT_TRUE(window.IsShowingSearchResults());
        EXPECT_EQ((std::vector<std::string>{"Bob Abel", "Bob Zed"}), RowNames(window));
        EXPECT_EQ(QStringLiteral("Too many search results. First %1 shown")
                      .arg(NDCustomizationManager::GetMaxSearchResults()),
                  Caption(window));
        EXPECT_EQ(22, CaptionHeight(window));
    }
    {
        SCOPED_TRACE("a later batch while the popover is open is sorted when it closes");
        NDContact shown = SearchedMember(QStringLiteral("m-1"), QStringLiteral("Bob Abel"));
        window.SetPopoverForTest(new NDFavoritePopover(&shown, h.controller, false, true));
        const auto sorts = [](const NDTestLogCapture& log)
        {
            // rfind with position 0 can only match at the very start, so this is a prefix test;
            // each matching record adds one.
            int count = 0;
            for (const NDTestLogRecord& record : log.Records())
                count += record.message.rfind("Sorted View", 0) == 0;
            return count;
        };
        NDTestLogCapture log;
        window.OnResponse(Batch(latest, false, true,
                                {SearchedMember(QStringLiteral("m-0"), QStringLiteral("Bob Aa"))}));
        // A batch that is not the first is appended to the existing model: m-0 comes last here
        // although its name sorts first.
        EXPECT_EQ((std::vector<std::string>{"m-2", "m-1", "m-0"}),
                  ModelIds(window.GetSearchModel()));
        EXPECT_EQ(3u, RowNames(window).size());
        // The rows' own placement only; the window's sort waits.
        const int placed = sorts(log);
        window.OnPopoverClosed();
        EXPECT_EQ(placed + 1, sorts(log));
        EXPECT_EQ((std::vector<std::string>{"Bob Aa", "Bob Abel", "Bob Zed"}), RowNames(window));
        // The first close used up the waiting sort, so a second close must find nothing to do.
        window.OnPopoverClosed();
        EXPECT_EQ(placed + 1, sorts(log)) << "sorted once";
    }
    {
        SCOPED_TRACE("a new search's first batch within the fetch count: the caption bar hidden");
        Bar(window)->setText(QStringLiteral("bobby"));
        emit Bar(window)->returnPressed();
        Searched(h, 1);
        auto* next = h.Last<NDRequestResponseContactSearch>();
        auto* first = Batch(next, true, true,
                            {SearchedMember(QStringLiteral("m-7"), QStringLiteral("Bobby"))});
        // The boundary case: a total of 1 equals the fetch count and is not above it, so nothing
        // is missing and no notice is due.
        first->SetFetchCount(1);
        first->SetTotalOnPortal(1);
        window.OnResponse(first);
        // A first batch replaces the results: the three contacts of the search for "bob" are gone,
        // not joined by m-7.
        EXPECT_EQ((std::vector<std::string>{"m-7"}), ModelIds(window.GetSearchModel()));
        EXPECT_EQ((std::vector<std::string>{"Bobby"}), RowNames(window));
        EXPECT_EQ(0, CaptionHeight(window));
    }
    {
        SCOPED_TRACE("clearing: the favourites back, the search model gone, late batches dropped");
        // The request is picked up before clearing, so that a batch for it can be made to arrive
        // afterwards.
        auto* next = h.Last<NDRequestResponseContactSearch>();
        Bar(window)->setText(QString());
        emit Bar(window)->SearchCleared();
        // Zero stands for no search under way. With the id reset, the late batch below matches
        // nothing and takes the same path as a stale one.
        EXPECT_EQ(0, window.GetLastSearchRequestId());
        EXPECT_EQ(nullptr, window.GetSearchModel());
        EXPECT_FALSE(window.IsShowingSearchResults());
        EXPECT_EQ(window.GetContactsModel(), list->GetModel());
        EXPECT_EQ(22, CaptionHeight(window));
        // Not the too-many-results notice of the earlier search.
        EXPECT_EQ(QStringLiteral("MY CONTACTS: 2"), Caption(window));
        EXPECT_EQ((std::vector<std::string>{"Fay", "Gus"}), RowNames(window));
        NDTestLogCapture log;
        QPointer<NDRequestResponse> late = Batch(next, false, true, {});
        window.OnResponse(late);
        EXPECT_TRUE(late.isNull());
        EXPECT_TRUE(NDTestLoggedStart(
            log, ND_LOG_WARNING,
            "Search result passed does not match last search request ID. Ignoring."));
        EXPECT_EQ(nullptr, window.GetSearchModel());
    }
}

// The caption strip and the rows change places in one step: a click aimed at a row between a
// result's rows and the strip's own move would land on the row beside it.
TEST_F(NDFavoritesWindowSearchTest, TheCaptionAndTheRowsMoveTogether)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    Prepare(h, 10, 10);
    // Positions only mean something once the window is shown and laid out. The fixed size keeps
    // the later layouts comparable with the first.
    window.resize(320, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    // Layout work left over from showing the window must be done before the starting placement is
    // taken, or it would look like movement caused by a step.
    Settle();
    const std::string favourites = Placement(window);
    // The steps run in order on one window, and the second undoes the first; the comparison after
    // the loop relies on that.
    const struct
    {
        const char* step;
        std::function<void()> act;
        int captionHeight;
    } steps[] = {
        {"an empty result hides the strip",
         [&]
         {
             Bar(window)->setText(QStringLiteral("nobody"));
             emit Bar(window)->returnPressed();
             Searched(h, 1);
             // The answer is handed over directly and not through Deliver, so no events run
             // between its handling and the placement taken right after the step.
             window.OnResponse(Batch(h.Last<NDRequestResponseContactSearch>(), true, true, {}));
         },
         0},
        {"clearing brings the favourites and the strip back",
         [&]
         {
             Bar(window)->setText(QString());
             emit Bar(window)->SearchCleared();
         },
         22},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.step);
        step.act();
        // Taken before any event is handled. If the strip or a row moved only in a posted layout
        // pass, the placement after Settle would differ from this one.
        const std::string atOnce = Placement(window);
        Settle();
        EXPECT_EQ(Placement(window), atOnce);
        // The real height in the shown window, unlike CaptionHeight, which reads only the limit.
        EXPECT_EQ(step.captionHeight,
                  window.findChild<QWidget*>(QStringLiteral("FixedCaption"))->height());
    }
    EXPECT_EQ(Placement(window), favourites);
}

TEST_F(NDFavoritesWindowSearchTest, AnEmptyResultOffersToCallWhatWasTyped)
{
    const struct
    {
        const char* text;
        // What the text is taken for decides all three values. With the prefix "70", "7001" and
        // "70" itself count as extensions, "x7001" has the prefix but not at its start and falls
        // back to the legacy type, and the e-mail address becomes a room on another portal.
        int type, special, roomStatus;
    } cases[] = {
        {"jo", ND_ENTITY_TYPE_LEGACY, 1, 0},
        {"ann@example.org", ND_ENTITY_TYPE_OTHER_PORTAL_ROOM, 2, 1},
        {"7001", ND_ENTITY_TYPE_EXTENSION_ROOM, 3, 1},
        {"70", ND_ENTITY_TYPE_EXTENSION_ROOM, 3, 1},
        {"x7001", ND_ENTITY_TYPE_LEGACY, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        Prepare(h, 10, 10);
        // The prefix has to be in place before the answer is handled, because the entry's type is
        // worked out from it then.
        h.controller->SetPortalPrefix(QStringLiteral("70"));
        Bar(window)->setText(QString::fromLatin1(c.text));
        emit Bar(window)->returnPressed();
        Searched(h, 1);
        // One batch that is both first and last and holds no contacts: the complete answer to a
        // search that found nothing.
        auto* empty = Batch(h.Last<NDRequestResponseContactSearch>(), true, true, {});
        window.OnResponse(empty);
        NDContactsModel* model = window.GetSearchModel();
        ASSERT_NE(nullptr, model);
        // The banner comes first, and the entry to call has an empty id, since it stands for typed
        // text and not for a known contact.
        EXPECT_EQ((std::vector<std::string>{"ND-BANNER-EXTERNAL", ""}), ModelIds(model));
        ASSERT_EQ(2, model->GetCount());
        EXPECT_EQ(QStringLiteral("No match found? Call externally:"),
                  model->GetContactAt(0)->GetDisplayName());
        EXPECT_EQ(ND_ENTITY_TYPE_BANNER, model->GetContactAt(0)->GetEntityType());
        NDContact* entry = model->GetContactAt(1);
        EXPECT_EQ(QString::fromLatin1(c.text), entry->GetDisplayName());
        EXPECT_EQ(c.type, entry->GetEntityType());
        EXPECT_EQ(c.special, entry->GetSpecialAttributes());
        EXPECT_EQ(c.roomStatus, entry->GetRoomStatus());
        EXPECT_EQ(1, entry->GetMemberStatus());
        EXPECT_EQ(1, entry->GetMemberMode());
        // The banner takes a row of its own, so both contacts are on screen.
        EXPECT_EQ(2u, RowNames(window).size());
    }
}

TEST_F(NDFavoritesWindowSearchTest, TheEmailTestAgreesWithPython)
{
    // Chosen around the edges of the pattern: one letter after the last dot, a doubled @, a
    // trailing space, an address inside other text, a hyphen in the last part and nothing before
    // the @. The expected digits are 11000010.
    const char* const texts[] = {
        "ann@example.org",    "a.b-c_d%e@sub-domain.example.co",
        "ann@example.o",      "ann@@example.org",
        "ann@example.org ",   "Ann Smith <ann@example.org>",
        "ann@-x.example.d-e", "@example.org",
    };
    // fullmatch accepts a text only if the pattern covers all of it, so the trailing space counts
    // as a mismatch. The script prints one digit for each argument, in order.
    QStringList arguments{
        QStringLiteral("-c"),
        QStringLiteral(
            "import re, sys\n"
            "p = r'[a-zA-Z0-9._%-]+@[a-zA-Z0-9-.]+\\.[a-zA-Z0-9-]{2,}'\n"
            "print(''.join('1' if re.fullmatch(p, t) else '0' for t in sys.argv[1:]))\n")};
    std::string ours;
    for (const char* text : texts)
    {
        // Argument and own digit are added in the same pass, so position n in both strings refers
        // to the same text.
        arguments << QString::fromLatin1(text);
        ours += NDFavoritesWindow::IsEmailAddress(QString::fromLatin1(text)) ? '1' : '0';
    }
    QProcess python;
    // The arguments go as a list and not through a shell, so spaces and angle brackets reach the
    // script unchanged.
    python.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3), arguments);
    // This is false also when the interpreter could not be started, so a missing Python fails the
    // test here instead of giving an empty answer.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(0, python.exitCode()) << python.readAllStandardError().toStdString();
    // print ends its output with a newline, which has to go before the strings are compared.
    const std::string theirs = python.readAllStandardOutput().trimmed().toStdString();
    EXPECT_EQ(theirs, ours);
    // Both accept and refuse some.
    EXPECT_NE(std::string::npos, ours.find('1'));
    EXPECT_NE(std::string::npos, ours.find('0'));
}

TEST_F(NDFavoritesWindowSearchTest, FavouritesChangedAfterSendingLeaveTheSearchsMarks)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    Prepare(h, 10, 10);
    Bar(window)->setText(QStringLiteral("bob"));
    emit Bar(window)->returnPressed();
    Searched(h, 1);
    auto* sent = h.Last<NDRequestResponseContactSearch>();
    ASSERT_NE(nullptr, sent);
    const QSet<QString> atSending{QStringLiteral("fav-1"), QStringLiteral("fav-2")};
    EXPECT_EQ(atSending, sent->GetRequesterEntityIds());
    NDContact added = SearchedMember(QStringLiteral("m-5"), QStringLiteral("Bob New"));
    window.OnAddToFavorites(&added);
    NDContact removed = SearchedMember(QStringLiteral("fav-1"), QStringLiteral("Fay"));
    window.OnRemoveFromContacts(&removed);
    // Adding and removing each send a request; both are awaited before the favourites are looked
    // at.
    h.Sent(2);
    EXPECT_EQ((QSet<QString>{QStringLiteral("fav-2"), QStringLiteral("m-5")}),
              window.GetContactsModel()->GetEntityIds());
    // The request holds the ids as they were when it was sent. If it shared the model's live set,
    // it would now show fav-2 and m-5.
    EXPECT_EQ(atSending, sent->GetRequesterEntityIds());
}
