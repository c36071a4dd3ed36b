// The favourites window on a real X server under openbox, read and driven from outside: its size
// hints, the window manager's close, the picture of a list with three favourites and the refresh
// rate as activation and minimizing change it.

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include "NDCallPromptTestSupport.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDController.h"
#include "NDFavoritePopover.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesTestSupport.h"
#include "NDFavoritesWindow.h"
#include "NDRequestResponseRoomList.h"
#include "NDSearchBarControl.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
// Formats a window id as the hexadecimal text that the X tools print and take, so 255 becomes
// 0xff. The xdotool calls below pass the same id in decimal instead, through QString::number.
QString Hex(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}

// One window manager serves the whole suite, while each test gets its own controller, already
// signed in before the test makes its window. The controller is a member and the windows are
// locals of the tests, so a window is gone before the controller it was given.
class NDFavoritesWindowX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(pictures.Registered());
        // Counted before the test body makes a window. TearDown runs after the body's locals are
        // destroyed and expects the same number again, so a request that is sent and never deleted
        // fails the test.
        liveAtStart = NDRequestResponseLiveCount();
        controller.SetUserDisplayName(QStringLiteral("Alice"));
        // Only the host of this address comes back in the window title: the scheme and the path /x
        // are dropped, which leaves portal.example.
        controller.SetLoggedPortal(QStringLiteral("https://portal.example/x"));
        controller.SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    }
    void TearDown() override { EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount()); }

    NDTestEnglishCatalogue catalogue;
    NDTestFavoritesPictures pictures;
    NDController controller{nullptr};
    int liveAtStart = 0;
};

}  // namespace

TEST_F(NDFavoritesWindowX11, SizeHintsAndPictureWithThreeFavourites)
{
    NDFavoritesWindow window(nullptr, &controller);
    const struct
    {
        const char* id;
        const char* name;
        int status;
    } people[] = {{"a", "Ann Archer", 1}, {"b", "Bob Baker", 2}, {"c", "Cy Cole", 0}};
    for (const auto& person : people)
    {
        NDContact contact;
        contact.SetEntityID(QString::fromLatin1(person.id));
        contact.SetEntityType(ND_ENTITY_TYPE_MEMBER);
        contact.SetDisplayName(QString::fromLatin1(person.name));
        contact.SetMemberStatus(person.status);
        // The contact lives for one pass of the loop only, so the rows and pictures made further
        // down must not depend on its address.
        window.GetContactsModel()->AddContact(&contact);
    }
    window.GetListContext()->RefreshView(false);
    window.PrepareAfterLogin(nullptr);
    // Sets the form's texts anew after the title was made, so the title check below also shows
    // that the window's own title survives this call.
    window.OnLanguageChanged(ND_LANGUAGE_NONE);
    window.show();
    // Everything read below comes from the X server, so the test stops here if the window is not
    // mapped.
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    const NDXWindowInfo info = NDXProbe::Window(&window);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(QSize(374, 673), info.size);
    EXPECT_EQ(QStringLiteral("Alice - portal.example - NabroDesktop\u2122"), info.netWmName);
    EXPECT_TRUE(info.normalHints.contains(QStringLiteral("minimum size: 200 by 400")))
        << info.normalHints.toStdString();
    // Asks xwininfo for the size as well, so the expected 374 by 673 does not rest on the probe's
    // reading alone.
    const QString geometry = NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                                           {QStringLiteral("-id"), Hex(window.winId())});
    EXPECT_TRUE(geometry.contains(QStringLiteral("Width: 374"))) << geometry.toStdString();
    EXPECT_TRUE(geometry.contains(QStringLiteral("Height: 673"))) << geometry.toStdString();
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(&window));
}

TEST_F(NDFavoritesWindowX11, WindowManagersCloseHidesAndRemembers)
{
    NDFavoritesWindow window(nullptr, &controller);
    window.PrepareAfterLogin(nullptr);
    auto* bar = window.findChild<NDSearchBarControl*>(QStringLiteral("SearchBar"));
    // A search is left in the bar on purpose. Only then do the empty text and the favourites model
    // checked after the close show that closing ended the search.
    bar->setText(QStringLiteral("bo"));
    EXPECT_TRUE(window.GetLastClosedTime().isNull());
    EXPECT_FALSE(window.IsClosedByUser());
    // Taken before the window is shown, as the lower bound for the closing time. The current time
    // at the end of the test is the upper bound.
    const QDateTime before = QDateTime::currentDateTime();
    window.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    // With -i wmctrl takes its argument as a numeric id instead of a title, and -c asks for an
    // orderly close. The request thus reaches the window from outside, as a user's close would,
    // and not as a call of close() in this process.
    ASSERT_EQ(0,
              QProcess::execute(QStringLiteral(ND_TEST_WMCTRL),
                                {QStringLiteral("-i"), QStringLiteral("-c"), Hex(window.winId())}));
    // wmctrl may end before the window has handled the close. The wait runs the event loop,
    // without which the close event would not be delivered, and gives up after 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 20000));
    EXPECT_TRUE(window.IsClosedByUser());
    EXPECT_EQ(QString(), bar->text());
    EXPECT_EQ(window.GetContactsModel(), window.GetListContext()->GetModel());
    EXPECT_FALSE(window.GetLastClosedTime().isNull());
    EXPECT_LE(before, window.GetLastClosedTime());
    EXPECT_LE(window.GetLastClosedTime(), QDateTime::currentDateTime());
}

TEST_F(NDFavoritesWindowX11, RefreshRateFollowsActivationAndMinimizing)
{
    NDFavoritesWindow window(nullptr, &controller);
    std::vector<int> sent;
    // The receiver of SendRequest has to delete the request. The type is read first, because the
    // request is gone after the lambda.
    QObject::connect(&window, &NDFavoritesWindow::SendRequest,
                     [&](NDRequestResponse* request)
                     {
                         sent.push_back(request->GetRequestType());
                         delete request;
                     });
    // Long enough that no timer of the window fires while the test runs.
    NDFavoritesWindowIntervals quiet;
    // Ten minutes for each interval, against waits of at most 20 seconds. They are set before the
    // sign-in hook and the first show, and the test then judges the rate by GetTimerType and not
    // by ticks.
    quiet.extraTickMs = quiet.delayedRefreshMs = quiet.fastMs = quiet.slowMs = 600000;
    window.SetIntervalsForTest(quiet);
    window.PrepareAfterLogin(nullptr);
    window.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    const QString id = QString::number(window.winId());
    // The window is shown without being activated, so the activation is asked for from outside.
    ASSERT_EQ(0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("windowactivate"), id}));
    // The activation reaches the window as an event after the application has taken it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.GetTimerType() == NDContactsWindowDefs::ND_TIMER_TYPE_FAST; }, 20000));
    EXPECT_TRUE(window.isActiveWindow());
    ASSERT_EQ(0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("windowminimize"), id}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 20000));
    // The minimized state and the change of rate are waited for separately, as the first need not
    // bring the second at the same moment. Any rate other than the fast one is accepted here.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.GetTimerType() != NDContactsWindowDefs::ND_TIMER_TYPE_FAST; }, 20000));
    // Activating a minimized window also brings it back, so this one step covers the restoring and
    // the return to the fast rate.
    ASSERT_EQ(0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("windowactivate"), id}));
    // The activation reaches the window as an event after the application has taken it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.GetTimerType() == NDContactsWindowDefs::ND_TIMER_TYPE_FAST; }, 20000));
    EXPECT_TRUE(window.isActiveWindow());
    window.hide();
    // Checked without a wait: hiding has to stop the timer before hide() returns.
    EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, window.GetTimerType());
    // The refresh at the first show was not due: the window had just asked at its making.
    EXPECT_EQ(std::vector<int>{}, sent);
}

// Rows clicked for real: a click opens the row's popover beside it and asks for the member's
// rooms; a Ctrl-click on another row opens that row's popover, not the one of the row clicked
// before.
TEST_F(NDFavoritesWindowX11, ARowClickedOpensItsOwnPopoverBesideIt)
{
    NDFavoritesWindow window(nullptr, &controller);
    std::vector<std::string> sent;
    QObject::connect(&window, &NDFavoritesWindow::SendRequest,
                     [&](NDRequestResponse* request)
                     {
                         // Requests of other types give null in the cast and are deleted
                         // unrecorded, so the list holds just the contact ids of the rooms
                         // requests, in the order they were sent.
                         if (auto* rooms = dynamic_cast<NDRequestResponseRoomList*>(request))
                             sent.push_back(rooms->GetContactEntityId().toStdString());
                         delete request;
                     });
    NDFavoritesWindowIntervals quiet;
    quiet.extraTickMs = quiet.delayedRefreshMs = quiet.fastMs = quiet.slowMs = 600000;
    window.SetIntervalsForTest(quiet);
    for (const char* id : {"a", "b"})
    {
        NDContact contact;
        contact.SetEntityID(QString::fromLatin1(id));
        contact.SetEntityType(ND_ENTITY_TYPE_MEMBER);
        contact.SetDisplayName(QString::fromLatin1(*id == 'a' ? "Ann Archer" : "Bob Baker"));
        contact.SetMemberStatus(1);
        contact.SetMemberMode(1);
        contact.UpdateStatusPresentation();
        contact.SetFavorite(1);
        window.GetContactsModel()->AddContact(&contact);
    }
    window.GetListContext()->RefreshView(false);
    window.PrepareAfterLogin(nullptr);
    window.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    ASSERT_EQ(
        0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                             {QStringLiteral("windowactivate"), QString::number(window.winId())}));
    // The first pass is a plain click on row a. The second holds Ctrl and clicks row b while the
    // popover of row a is the one the window knows.
    for (const char* id : {"a", "b"})
    {
        SCOPED_TRACE(id);
        NDFavoritesRowWidget* row = window.GetListContext()->GetRowForEntityID(id);
        ASSERT_NE(nullptr, row);
        // A point 25 pixels in from the row's left edge at half its height, on the screen. A row
        // at (100, 200) that is 40 high gives (125, 220), which is what the popover must report as
        // its leftmost point.
        const QPoint left = row->mapToGlobal(QPoint(25, row->height() / 2));
        // Null in the first pass. A QPointer also turns null if the old popover is destroyed, so
        // the comparison in the wait below never uses a dangling address.
        QPointer<NDFavoritePopover> before = window.GetPopover();
        ASSERT_TRUE(NDXProbe::MouseMove(row, QPoint(row->width() / 3, row->height() / 2)));
        const bool control = *id == 'b';
        if (control)
        {
            // Key down and key up are separate xdotool runs, so that Ctrl is held on the X server
            // while the click between them arrives.
            ASSERT_EQ(0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                           {QStringLiteral("keydown"), QStringLiteral("ctrl")}));
        }
        ASSERT_TRUE(NDXProbe::Click());
        if (control)
        {
            ASSERT_EQ(0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                           {QStringLiteral("keyup"), QStringLiteral("ctrl")}));
        }
        // A visible popover is not enough in the second pass, since the one of row a would satisfy
        // that. It also has to be a different object from the one seen before the click.
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                NDFavoritePopover* popover = window.GetPopover();
                return popover != nullptr && popover != before.data() && popover->isVisible();
            },
            20000));
        NDFavoritePopover* popover = window.GetPopover();
        EXPECT_EQ(QString::fromLatin1(id), popover->GetContacts()->first().GetEntityID());
        EXPECT_EQ(left, popover->GetLeftMost());
        // Beside the row, to its right, on the row's height.
        EXPECT_GE(popover->geometry().left(), left.x());
        // The point takes its x from the popover's own centre, so only the vertical extent is
        // tested: the row's middle has to lie between the popover's top and bottom.
        EXPECT_TRUE(
            popover->geometry().contains(QPoint(popover->geometry().center().x(), left.y())));
        // The list is not emptied between the passes, so exactly one request for each click means
        // a size of 1 after row a and 2 after row b.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent.size() == (control ? 2u : 1u); }, 20000));
        EXPECT_EQ(id, sent.back());
    }
    window.GetPopover()->close();
    window.hide();
}
