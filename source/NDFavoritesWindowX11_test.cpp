// The favourites window on a real X server under openbox, read and driven from outside: its size
// hints, the window manager's close, the picture of a list with three favourites and the refresh
// rate as activation and minimizing change it.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTest>

#include "NDCallPromptTestSupport.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesTestSupport.h"
#include "NDFavoritesWindow.h"
#include "NDSearchBarControl.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
// Window id in the hexadecimal form the command line tools accept: 4194311 becomes "0x400007". The
// field width of 0 means no padding.
QString Hex(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}

// Shares one window manager among the tests of the suite, while the catalogue, pictures and
// controller are made anew for each test. Each test builds its window as a local, so the window is
// gone before TearDown compares the request count.
class NDFavoritesWindowX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(pictures.Registered());
        // Counted after the controller is constructed and before its setters run, so a request
        // that the setters or the test create and nobody deletes shows up as a difference in
        // TearDown.
        liveAtStart = NDRequestResponseLiveCount();
        controller.SetUserDisplayName(QStringLiteral("Alice"));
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

// The contacts are in the model before the window is first shown, so it is mapped with its rows
// already present. Title, size and hints are then read back from the X server rather than from the
// widget.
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
        window.GetContactsModel()->AddContact(&contact);
    }
    window.GetListContext()->RefreshView(false);
    window.PrepareAfterLogin(nullptr);
    window.OnLanguageChanged(ND_LANGUAGE_NONE);
    window.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    const NDXWindowInfo info = NDXProbe::Window(&window);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(QSize(374, 673), info.size);
    EXPECT_EQ(QStringLiteral("NabroDesktop\u2122  - Alice - portal.example"), info.netWmName);
    EXPECT_TRUE(info.normalHints.contains(QStringLiteral("minimum size: 200 by 400")))
        << info.normalHints.toStdString();
    // A second reading of the size, by a separate process, that must agree with the probe's 374 by
    // 673.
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
    // Gives the close something to clear: the text must be empty again once the window is hidden.
    bar->setText(QStringLiteral("bo"));
    EXPECT_TRUE(window.GetLastClosedTime().isNull());
    EXPECT_FALSE(window.IsClosedByUser());
    // Lower bound for the closing time. Together with the current time read at the end it brackets
    // the moment the window must have remembered.
    const QDateTime before = QDateTime::currentDateTime();
    window.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    // With -c the tool asks the window manager to close the window, as a click on the title bar
    // would, and -i makes it read the argument as a window id instead of a title. Exit code 0 only
    // says the request was sent.
    ASSERT_EQ(0,
              QProcess::execute(QStringLiteral(ND_TEST_WMCTRL),
                                {QStringLiteral("-i"), QStringLiteral("-c"), Hex(window.winId())}));
    // The wait runs the event loop, without which the close event would not be handled. It gives
    // up after 20 seconds.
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
    // The lambda takes over each request: it notes the type and deletes the object, which keeps
    // the live count in TearDown balanced.
    QObject::connect(&window, &NDFavoritesWindow::SendRequest,
                     [&](NDRequestResponse* request)
                     {
                         sent.push_back(request->GetRequestType());
                         delete request;
                     });
    // Long enough that no timer of the window fires while the test runs.
    NDFavoritesWindowIntervals quiet;
    // 600000 ms is ten minutes, while each qWaitFor below gives up after 20 seconds. The timer
    // type can therefore be observed without a tick sending a request.
    quiet.extraTickMs = quiet.delayedRefreshMs = quiet.fastMs = quiet.slowMs = 600000;
    window.SetIntervalsForTest(quiet);
    window.PrepareAfterLogin(nullptr);
    window.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    const QString id = QString::number(window.winId());
    ASSERT_EQ(0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("windowactivate"), id}));
    // The activation reaches the window as an event after the application has taken it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.GetTimerType() == NDContactsWindowDefs::ND_TIMER_TYPE_FAST; }, 20000));
    EXPECT_TRUE(window.isActiveWindow());
    ASSERT_EQ(0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("windowminimize"), id}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 20000));
    // Waited for separately, as the minimized state may be visible before the rate has changed.
    // The test only asks that the fast rate is left, not which type replaces it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.GetTimerType() != NDContactsWindowDefs::ND_TIMER_TYPE_FAST; }, 20000));
    // Activating the minimized window must restore it and bring the fast rate back.
    ASSERT_EQ(0, QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("windowactivate"), id}));
    // The activation reaches the window as an event after the application has taken it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.GetTimerType() == NDContactsWindowDefs::ND_TIMER_TYPE_FAST; }, 20000));
    EXPECT_TRUE(window.isActiveWindow());
    // Called within the process, so the stopped timer is expected at once, with no wait for the
    // server.
    window.hide();
    EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, window.GetTimerType());
    // The refresh at the first show was not due: the window had just asked at its making.
    EXPECT_EQ(std::vector<int>{}, sent);
}
