// The call window's sharing: what a share id means on lists of screens, where the window goes when
// a screen is shared and how it comes back, the special ids of the share list, the bridge's
// refusal, the remote shares and the own share as the bridge flags it, and the one lock of the
// share map under two threads.

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>

#include "NDAvailableSharesLock.h"
#include "NDCallWindowShareHarness.h"
#include "NDFloatingToolbar.h"
#include "NDToolBarButtonDropDown.h"

namespace
{
// Sent() is filtered by these two request types, so an expectation on the share requests is not
// disturbed by a preview request sent in the same step.
constexpr int kShareAction = ND_REQUEST_TYPE_SCREEN_SHARING_ACTION;
constexpr int kPreview = ND_REQUEST_TYPE_SET_PREVIEW_MODE;
// Whole rectangle first, then the part left for windows. The 40 px missing at the bottom matter:
// the small window of single-screen mode is placed from 1040, not from 1080.
const NDScreenGeometryScreen kFullHd{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
const NDScreenGeometryScreen kRightSxga{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)};
// The first number is the share id handed to InvokeScreenAppShare. The list index is a different
// number: id 1 is index 0 here.
const NDShareTestScreen kListedFullHd{1, QRect(0, 0, 1920, 1080)};
const NDShareTestScreen kListedRightSxga{2, QRect(1920, 0, 1280, 1024)};
// Equals no listed screen id, and that alone makes it an application for the classification.
constexpr uint kApplication = 0x3a00007;

// The flags expected below are 0 for an application, 1 for a screen and 3 for the only screen,
// which also starts single-screen mode.
NDShareSent Start(uint handle, int flags)
{
    return {kShareAction, ND_REQUEST_RESPONSE_SSA_START_SHARING, int(handle), flags};
}
// The tests pass 0 even while kApplication is shared: the stop request does not name the share it
// ends.
NDShareSent Stop(uint handle)
{
    return {kShareAction, ND_REQUEST_RESPONSE_SSA_STOP_SHARING, int(handle), 0};
}
// For actions on the viewing of remote shares, which carry neither a handle nor flags.
NDShareSent Action(int action)
{
    return {kShareAction, action, 0, 0};
}
}  // namespace

// Both decisions are asked for directly with a list of their own, so nothing is shared or moved
// here. The classification takes a share id, the choice of a screen takes a list index.
TEST(NDCallWindowSharing, ClassificationAndScreenChoiceOnScreenLists)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    struct Case
    {
        const char* name;
        std::vector<NDShareTestScreen> screens;
        uint shareId;
        NdCallTypesOfShares type;
        // Position in the list, not the id: share id 2 is found at index 1. An id that is no
        // screen gives -1.
        int index;
    };
    // The window sits at (100, 100, 1000 x 700), on the first screen.
    const std::vector<Case> cases = {
        {"the only screen", {kListedFullHd}, 1, ND_SHARE_TYPE_ONLY_SCREEN, 0},
        {"the other screen", {kListedFullHd, kListedRightSxga}, 2, ND_SHARE_TYPE_OTHER_SCREEN, 1},
        {"the window's screen",
         {kListedFullHd, kListedRightSxga},
         1,
         ND_SHARE_TYPE_CALL_WINDOW_SCREEN,
         0},
        {"no screen",
         {kListedFullHd, kListedRightSxga},
         kApplication,
         ND_SHARE_TYPE_APPLICATION,
         -1},
    };
    for (const Case& c : cases)
    {
        NDShareTestList list(c.screens);
        list.Populate();
        // No case expects 99, so a call that leaves the index unwritten fails, also where -1 is
        // expected.
        int index = 99;
        EXPECT_EQ(c.type, h.window->DetermineTypeOfScreenShare(c.shareId, &list, index)) << c.name;
        EXPECT_EQ(c.index, index) << c.name;
    }

    // The screen the window should go to is the one with the largest area apart from the shared
    // one. Both numbers are list indexes, and -1 means that there is nowhere to go.
    struct Pick
    {
        const char* name;
        std::vector<NDShareTestScreen> screens;
        int shared;
        int picked;
    };
    // In the first row index 1 has 800 x 600 = 480000 pixels and index 2 has 1280 x 1024 =
    // 1310720, so 2 wins. On equal areas the earlier index stays. A width of 0 gives no area,
    // which rules the screen out even as the only candidate.
    const std::vector<Pick> picks = {
        {"the larger other screen",
         {kListedFullHd, {2, QRect(1920, 0, 800, 600)}, {3, QRect(2720, 0, 1280, 1024)}},
         0,
         2},
        {"the first of two equal ones",
         {kListedFullHd, {2, QRect(1920, 0, 1280, 1024)}, {3, QRect(3200, 0, 1280, 1024)}},
         0,
         1},
        {"never the shared one", {kListedFullHd, kListedRightSxga}, 1, 0},
        {"no other screen with an area", {kListedFullHd, {2, QRect(1920, 0, 0, 1024)}}, 0, -1},
    };
    for (const Pick& p : picks)
    {
        NDShareTestList list(p.screens);
        list.Populate();
        EXPECT_EQ(p.picked, h.window->PickScreenForCallWindow(p.shared, &list)) << p.name;
    }
}

TEST(NDCallWindowSharing, NoScreenToMoveToLeavesTheWindowAndStillStarts)
{
    // The desktop's second screen is a real 1280 x 1024, but the share list gives it a width of 0.
    // The list decides, so no target is found.
    NDCallWindowShareHarness h({kFullHd, kRightSxga},
                               {kListedFullHd, {2, QRect(1920, 0, 0, 1024)}});
    h.ShowActive();
    const QRect before = h.window->geometry();
    h.window->InvokeScreenAppShare(1, false, nullptr);
    EXPECT_EQ(before, h.window->geometry());
    // Flag 1 and not 3: two screens are listed, so this is a plain screen share although the
    // window could not move away.
    EXPECT_EQ(std::vector<NDShareSent>{Start(1, 1)}, h.Sent(kShareAction));
    // Button 4 is the own share's: 9 while something is shared, 8 when nothing is.
    EXPECT_EQ(9u, h.Remembered(4));
}

TEST(NDCallWindowSharing, SingleScreenModeAndItsEnd)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    h.ShowActive();
    // Button 6 belongs to the self view. 12 is its docked state, which single-screen mode has to
    // turn into 14 (off) and later bring back.
    h.Remember(6, 12);
    const QRect before = h.window->geometry();
    h.window->InvokeScreenAppShare(1, false, nullptr);

    EXPECT_TRUE(h.window->IsInSingleScreenShareMode());
    // Placed by its frame, as a move places a window.
    EXPECT_EQ(QPoint(10, 1040 - 278), h.window->pos());
    // With the top at 1040 - 278 = 762 and a height of 160 the client area ends near 922, inside
    // the available 1040.
    EXPECT_EQ(QSize(430, 160), h.window->size());
    EXPECT_TRUE(h.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(h.window->isVisible());
    // The self view goes off (preview 0) and the start carries both screen flags.
    EXPECT_EQ((std::vector<NDShareSent>{{kPreview, 0, 0, 0}, Start(1, 3)}),
              (std::vector<NDShareSent>{h.Sent(kPreview).at(0), h.Sent(kShareAction).at(0)}));
    EXPECT_EQ(14u, h.Remembered(6));
    ASSERT_NE(nullptr, h.window->GetScreenShareToolbar());
    // The share toolbar stands in for the floating one, so the two are not shown together.
    EXPECT_FALSE(h.window->GetFloatingToolbar()->IsShown());
    EXPECT_EQ(9u, h.Remembered(4));
    // The own share is kept as the decimal text of its id, for screens and applications alike.
    EXPECT_EQ(QStringLiteral("1"), h.window->GetOwnShareId());
    // Empties the record, so that the checks after the next share see only what that share sent.
    h.FreeRequests();

    // Going from the screen straight to an application ends the mode without a stop request: the
    // new start is the only share action sent.
    h.window->InvokeScreenAppShare(kApplication, false, nullptr);
    EXPECT_FALSE(h.window->IsInSingleScreenShareMode());
    EXPECT_FALSE(h.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(before, h.window->geometry());
    // The docked self view (preview 2) comes back; the application's start has no screen flag.
    EXPECT_EQ((std::vector<NDShareSent>{{kPreview, 2, 0, 0}}), h.Sent(kPreview));
    EXPECT_EQ(std::vector<NDShareSent>{Start(kApplication, 0)}, h.Sent(kShareAction));
    EXPECT_EQ(12u, h.Remembered(6));
    EXPECT_EQ(nullptr, h.window->GetScreenShareToolbar());
    EXPECT_EQ(9u, h.Remembered(4));
}

// The mode brings back only a self view that it switched off itself. With the button at 14 from
// the start, neither preview 0 on entering nor preview 2 on leaving may be sent.
TEST(NDCallWindowSharing, SelfViewAlreadyOffStaysOffAcrossSingleScreenMode)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    h.ShowActive();
    h.Remember(6, 14);
    h.window->InvokeScreenAppShare(1, false, nullptr);
    h.window->InvokeScreenAppShare(kApplication, false, nullptr);
    EXPECT_TRUE(h.Sent(kPreview).empty());
    EXPECT_EQ(14u, h.Remembered(6));
}

TEST(NDCallWindowSharing, TwoScreensMoveTheWindowOffTheSharedOneAndBack)
{
    NDCallWindowShareHarness h({kFullHd, kRightSxga}, {kListedFullHd, kListedRightSxga});
    h.ShowActive();
    const QRect before = h.window->geometry();

    // The window at (100, 100) is on screen 1, so sharing screen 2 does not cover it and it stays
    // where it is.
    h.window->InvokeScreenAppShare(2, false, nullptr);
    EXPECT_EQ(before, h.window->geometry());
    EXPECT_FALSE(h.window->IsInSingleScreenShareMode());
    EXPECT_EQ(std::vector<NDShareSent>{Start(2, 1)}, h.Sent(kShareAction));
    h.FreeRequests();

    // Now the window's own screen is shared. It takes the other screen's whole rectangle, and the
    // one it had is saved for the way back.
    h.window->InvokeScreenAppShare(1, false, nullptr);
    EXPECT_EQ(QPoint(1920, 0), h.window->pos());
    EXPECT_EQ(QSize(1280, 1024), h.window->size());
    EXPECT_EQ(std::vector<NDShareSent>{Start(1, 1)}, h.Sent(kShareAction));
    // Asserted because the next line dereferences the pointer, which is null while no rectangle is
    // saved.
    ASSERT_TRUE(h.window->GetWindowState()->GetPreviousGeometry());
    EXPECT_EQ(before, *h.window->GetWindowState()->GetPreviousGeometry());

    // Now the second screen holds the window: sharing it moves the window to the first one, and
    // the rectangle saved first stays.
    h.window->InvokeScreenAppShare(2, false, nullptr);
    // The window fills the listed 1080 lines, not the available 1040: here the size comes from the
    // share list.
    EXPECT_EQ(QPoint(0, 0), h.window->pos());
    EXPECT_EQ(QSize(1920, 1080), h.window->size());
    EXPECT_EQ(before, *h.window->GetWindowState()->GetPreviousGeometry());

    // Moving the frame to the saved client rectangle puts the client one frame margin off (the
    // offscreen platform's frame is 2 px): the offset is removed.
    h.window->InvokeScreenAppShare(kApplication, false, nullptr);
    EXPECT_EQ(before, h.window->geometry());
    // Coming back uses up the saved rectangle. A null pointer again means that the window is at
    // its own place.
    EXPECT_FALSE(h.window->GetWindowState()->GetPreviousGeometry());
}

TEST(NDCallWindowSharing, SpecialIdsOfTheShareList)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    h.ShowActive();
    // Each case needs a running share to begin with. A failing ASSERT leaves only this lambda, not
    // the test, and for that the lambda must return void.
    auto startApplication = [&h]
    {
        h.window->InvokeScreenAppShare(kApplication, false, nullptr);
        h.FreeRequests();
        ASSERT_EQ(9u, h.Remembered(4));
    };

    // The stop row.
    startApplication();
    // A list is set beforehand so that its removal by the stop can be seen.
    h.controller->SetSharesList(QSharedPointer<NDScreenAppShareManagerBase>(
        new NDShareTestList({}, {NDSharedApp(QStringLiteral("Editor"), QImage(), 5)})));
    h.window->InvokeScreenAppShare(0, false, nullptr);
    EXPECT_EQ(std::vector<NDShareSent>{Stop(0)}, h.Sent(kShareAction));
    EXPECT_FALSE(h.controller->GetSharesList());
    EXPECT_EQ(8u, h.Remembered(4));
    EXPECT_TRUE(h.window->GetOwnShareId().isEmpty());
    h.FreeRequests();

    // The button is a column of its own because it does not follow from stopped: the empty set
    // puts it to 8 yet sends no stop and keeps the own share's id.
    struct Case
    {
        const char* name;
        QVector<int> checked;
        bool stopped;
        uint button;
    };
    const std::vector<Case> cases = {
        {"own share among the checked ids", {7, int(kApplication)}, false, 9},
        {"a set without the own share", {7}, true, 8},
        {"an empty set, no earlier selection", {}, false, 8},
    };
    for (const Case& c : cases)
    {
        // Started anew for each case, since the one before may have stopped the share or changed
        // the button.
        startApplication();
        NDToolBarButtonMessage message;
        message.checkedIds = c.checked;
        message.fromList = true;
        // 4294967293 is -3 as an unsigned 32-bit number. It names no share but says that the
        // checked ids in the message are to be compared with the own share.
        h.window->InvokeScreenAppShare(4294967293u, false, &message);
        EXPECT_EQ(c.stopped, h.Sent(kShareAction) == std::vector<NDShareSent>{Stop(0)}) << c.name;
        // Needed beside the line above, which would also accept one wrong request where no stop is
        // expected.
        EXPECT_EQ(c.stopped, h.Sent(kShareAction).size() == 1) << c.name;
        EXPECT_EQ(c.button, h.Remembered(4)) << c.name;
        EXPECT_EQ(c.stopped, h.window->GetOwnShareId().isEmpty()) << c.name;
        h.FreeRequests();
    }
}

TEST(NDCallWindowSharing, RefusedStartPutsTheButtonBackAndLeavesSingleScreenMode)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    h.ShowActive();
    const QRect before = h.window->geometry();
    h.window->InvokeScreenAppShare(1, false, nullptr);
    ASSERT_TRUE(h.window->IsInSingleScreenShareMode());
    const auto starts = h.Sent(kShareAction);
    // Also guarantees that the search below finds a start and ends.
    ASSERT_EQ(1u, starts.size());
    // The bridge answers with the request itself, status 2.
    int index = 0;
    while (h.Sent().at(index).type != kShareAction) ++index;
    // Taken out before FreeRequests, which would otherwise free the answer along with the rest.
    // The index runs over all requests, and the preview request is among them.
    NDRequestResponse* answer = h.Take(index);
    answer->SetStatus(2);
    h.FreeRequests();
    h.window->OnResponse(answer);

    EXPECT_EQ(8u, h.Remembered(4));
    EXPECT_FALSE(h.window->IsInSingleScreenShareMode());
    EXPECT_FALSE(h.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(before, h.window->geometry());
    EXPECT_TRUE(h.window->GetOwnShareId().isEmpty());
    EXPECT_EQ(nullptr, h.window->GetScreenShareToolbar());
    // Nothing was started, so nothing is stopped.
    EXPECT_TRUE(h.Sent(kShareAction).empty());
}

TEST(NDCallWindowSharing, RemoteSharesAndTheViewedOne)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    h.ShowActive();
    const QString uriA = QStringLiteral("sip:a@example.test");
    const QString uriB = QStringLiteral("sip:b@example.test");
    // Available shares are kept by name with the URI as the value, so a name can be listed only
    // once.
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, uriA, QStringLiteral("A"));
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, uriB, QStringLiteral("B"));
    // A second notification for a listed name keeps the first URI.
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SWITCHED,
             QStringLiteral("sip:other@example.test"), QStringLiteral("A"));
    EXPECT_EQ((QMap<QString, QString>{{QStringLiteral("A"), uriA}, {QStringLiteral("B"), uriB}}),
              h.window->GetAvailableSharesForTest());
    // Button 5 shows 10 while remote shares can be viewed and 11 once viewing is off.
    EXPECT_EQ(10u, h.Remembered(5));
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE_CHANGED, uriB, QStringLiteral("B"));
    ASSERT_EQ(QStringLiteral("B"), h.window->GetViewedShareName());
    h.FreeRequests();

    // The share being viewed goes away while A is still listed, so the window asks the bridge to
    // switch to A instead of turning viewing off.
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED, uriB, QStringLiteral("B"));
    ASSERT_EQ(1u, h.Sent(kShareAction).size());
    auto* view = static_cast<NDRequestResponseScreenSharingAction*>(h.Take(0));
    EXPECT_EQ(ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE, view->GetAction());
    EXPECT_EQ(QStringLiteral("A"), view->GetShareName());
    // A request that was taken belongs to the test, and FreeRequests no longer reaches it.
    delete view;
    EXPECT_EQ(QStringLiteral("A"), h.window->GetViewedShareName());
    h.FreeRequests();

    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED, uriA, QStringLiteral("A"));
    EXPECT_EQ(std::vector<NDShareSent>{Action(ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING)},
              h.Sent(kShareAction));
    // With no share left the viewed name becomes this fixed text, not an empty string.
    EXPECT_EQ(QStringLiteral("NO-VIEWED-SHARE"), h.window->GetViewedShareName());
    EXPECT_EQ(11u, h.Remembered(5));
    EXPECT_TRUE(h.window->GetAvailableSharesForTest().isEmpty());
    h.FreeRequests();

    // The window's own row list of remote sharers is read only from the floating toolbar.
    EXPECT_TRUE(h.window->GetSharingParticipantNameForRow(5).isEmpty());
}

// In this mode a remote share is not even listed: the window asks for viewing to be turned off and
// the map stays empty.
TEST(NDCallWindowSharing, ShareAddedInSingleScreenModeOnlyStopsViewing)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    h.ShowActive();
    h.window->InvokeScreenAppShare(1, false, nullptr);
    h.FreeRequests();
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, QStringLiteral("sip:a@example.test"),
             QStringLiteral("A"));
    EXPECT_EQ(std::vector<NDShareSent>{Action(ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING)},
              h.Sent(kShareAction));
    EXPECT_TRUE(h.window->GetAvailableSharesForTest().isEmpty());
    EXPECT_EQ(11u, h.Remembered(5));
}

TEST(NDCallWindowSharing, OwnShareIsKnownByTheBridgesFlagNotByTheName)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    h.ShowActive();
    h.window->InvokeScreenAppShare(kApplication, false, nullptr);
    const QString ownUri = QStringLiteral("sip:me@example.test;pid=42");
    // The last argument is the bridge's flag for the own share. It ties this URI to the share that
    // was just started.
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, ownUri, QStringLiteral("Pat"), true);

    // Someone else who calls themselves by the user's name shares and stops: the user's share
    // goes on.
    h.controller->SetUserName(QStringLiteral("Pat"));
    h.controller->SetUserDisplayName(QStringLiteral("Pat"));
    // Makes sure the names really are the same, otherwise the case below would prove nothing.
    ASSERT_EQ(QStringLiteral("Pat"), h.controller->GetLoginUserName());
    const QString impostor = QStringLiteral("sip:mallory@example.test");
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, impostor, QStringLiteral("Pat"));
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED, impostor, QStringLiteral("Pat"));
    EXPECT_EQ(9u, h.Remembered(4));
    EXPECT_EQ(QString::number(kApplication), h.window->GetOwnShareId());
    h.FreeRequests();

    // The own share's removal: the button shows 8 and no stop request goes out.
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED, ownUri, QStringLiteral("Pat"));
    EXPECT_EQ(8u, h.Remembered(4));
    EXPECT_TRUE(h.window->GetOwnShareId().isEmpty());
    for (const NDShareSent& sent : h.Sent(kShareAction))
        EXPECT_NE(ND_REQUEST_RESPONSE_SSA_STOP_SHARING, sent.kind);
    // The id is put aside on removal, which is how it can return when the bridge flags the share
    // again.
    EXPECT_EQ(QString::number(kApplication), h.window->GetWindowState()->GetStoppedShareWindow());

    // Flagged again (the bridge saw it come back): the id returns.
    h.Notify(ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, ownUri, QStringLiteral("Pat"), true);
    EXPECT_EQ(9u, h.Remembered(4));
    EXPECT_EQ(QString::number(kApplication), h.window->GetOwnShareId());
}

TEST(NDCallWindowSharing, PresentationApplicationsByName)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    // Without a last share list there are no names to look at, and the answer is false.
    EXPECT_FALSE(h.window->IsThisSpecialShare(1));
    h.controller->SetLastShareList(QSharedPointer<NDScreenAppShareManagerBase>(new NDShareTestList(
        {}, {NDSharedApp(QStringLiteral("Microsoft PowerPoint - deck.pptx"), QImage(), 1),
             NDSharedApp(QStringLiteral("Slides - Keynote"), QImage(), 2),
             NDSharedApp(QStringLiteral("notes - keynote"), QImage(), 3),
             NDSharedApp(QStringLiteral("Editor"), QImage(), 4)})));
    h.controller->GetLastShareList()->Populate();
    struct Case
    {
        uint windowId;
        bool presentation;
    };
    // Window 3 differs from window 2 in the small k of keynote, so the match respects case. 99 is
    // not in the list.
    for (const Case c :
         {Case{1, true}, Case{2, true}, Case{3, false}, Case{4, false}, Case{99, false}})
        EXPECT_EQ(c.presentation, h.window->IsThisSpecialShare(c.windowId)) << c.windowId;
    h.controller->SetLastShareList({});
}

TEST(NDCallWindowSharing, MapLockWithAReaderOnAnotherThread)
{
    NDCallWindowShareHarness h({kFullHd}, {kListedFullHd});
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // A second thread only reads, as the drop-downs' rows would under the same lock.
    QThread* reader = QThread::create(
        [&]
        {
            while (!done.load())
            {
                const QMap<QString, QString> copy = h.window->GetAvailableSharesForTest();
                // The names alternate between "share 0" and "share 1", so the map can never hold
                // more than two entries.
                EXPECT_LE(copy.size(), 2);
                reads.fetch_add(1);
            }
        });
    reader->start();
    for (int i = 0; i < 300; ++i)
    {
        const QString name = QStringLiteral("share %1").arg(i % 2);
        h.window->AddAvailableShare(QStringLiteral("sip:%1@example.test").arg(i), name);
        // The GUI thread's own reader in between, as the toggle-share drop-down's building is.
        {
            // The block releases the lock before RemoveAvailableShare is called.
            QMutexLocker lock(&NDAvailableSharesLock());
        }
        h.window->RemoveAvailableShare(name);
    }
    // The 300 rounds may be over before the reader has run at all. At least one read is waited
    // for.
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor([&] { return reads.load() > 0; }));
    done = true;
    // The reader uses the harness and the counters by reference, so it must have ended before they
    // go, and a QThread must not be deleted while it runs.
    reader->wait();
    delete reader;
    EXPECT_TRUE(h.window->GetAvailableSharesForTest().isEmpty());
}
