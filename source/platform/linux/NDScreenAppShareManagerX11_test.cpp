// The share list on a real X server: the screens of the client library first, then exactly the
// windows of the window manager's client list (openbox, read back with xprop) that have a name
// and an icon pixmap or the browser word in the name, in the manager's order; a zero entry and a
// missing list; a window brought to the front through the manager (xprop's _NET_ACTIVE_WINDOW),
// also when the bridge starts a window share; the screen saver left alone (xset).

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <clocale>
#include <memory>
#include <string>

#include "NDDirectClientRequests.h"
#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDScreenSaverControl.h"
#include "NDX11TestWindows.h"
#include "NDXProbe.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
// The windows-and-desktops record with two screens, written from its field table.
QByteArray NDShareX11TwoScreens()
{
    // The record is positional: each write takes the place after the previous one, so unused
    // entries are written as zeros or empty texts, and leaving one out would shift all that
    // follows.
    NDClientRecordWriter writer;
    writer.U32(0);
    for (int i = 0; i < 2 * 128; ++i) writer.Text("", 257);
    for (int i = 0; i < 128 * 5; ++i) writer.U32(0);
    // Two of the sixteen slots in each array below are in use; the other fourteen are blank.
    writer.U32(2);
    const char* names[2] = {"First", "Second"};
    for (int i = 0; i < 16; ++i) writer.Text(i < 2 ? names[i] : "", 257);
    // These texts are "7" and "8", while the screens are expected to have the ids 1 and 2, so a
    // mix-up of the two would show.
    for (int i = 0; i < 16; ++i) writer.Text(i < 2 ? QByteArray::number(i + 7) : "", 128);
    const int rects[2][4] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // The first screen's work area begins 24 rows down and is 1080 - 24 = 1056 high. It differs
    // from the full rectangle so that the test can tell which of the two a screen's field was
    // taken from.
    const int work[2][4] = {{0, 24, 1920, 1056}, {1920, 0, 1280, 1000}};
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 4; ++k) writer.I32(i < 2 ? rects[i][k] : 0);
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 4; ++k) writer.I32(i < 2 ? work[i][k] : 0);
    for (int i = 0; i < 16; ++i) writer.I32(0).I32(0).U8(0);
    return writer.Bytes();
}

// A client library that answers a single request. Only sendRequest is filled in, so the screen
// source gets its two screens without a real library.
NDClientApi NDShareX11Library()
{
    NDClientApi api;
    api.sendRequest = [](uint32_t request, void* record, NabroUint size) -> NabroUint
    {
        // Any other request, or a buffer below the required size, gets the nonzero result 2 and
        // leaves the record untouched.
        if (request != NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS || size < 75223)
            return 2;
        const QByteArray bytes = NDShareX11TwoScreens();
        // The smaller of the two sizes is copied, so neither the caller's buffer nor the prepared
        // bytes are overrun.
        std::memcpy(record, bytes.constData(), std::min<size_t>(bytes.size(), size));
        return 0;
    };
    return api;
}

// The window ids of a root property as xprop reads it; empty when it is absent.
std::vector<unsigned long> NDShareX11RootWindows(const char* property)
{
    // A separate process reads the property, so the expected values do not come from the code
    // under test.
    const QString out = NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                                      {QStringLiteral("-root"), QString::fromLatin1(property)});
    std::vector<unsigned long> ids;
    const qsizetype hash = out.indexOf(QLatin1Char('#'));
    // xprop puts a "#" before the window ids. Without one there is no list, and the answer is
    // empty.
    if (hash < 0)
        return ids;
    QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    // The search begins at the "#", so only the value part is scanned. Base 16 accepts the "0x"
    // prefix, and an entry 0x0 is kept as 0, which the test with the zero entry relies on.
    for (const auto& match : hex.globalMatch(out.mid(hash)))
        ids.push_back(match.captured().toULong(nullptr, 16));
    return ids;
}

// A 16 x 16 picture of four coloured quarters and a diagonal.
QImage NDShareX11Icon()
{
    QImage icon(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            // Four different quarters make a flipped or rotated picture, or one with red and blue
            // exchanged, compare unequal.
            QRgb colour = x < 8 ? (y < 8 ? qRgb(200, 30, 30) : qRgb(30, 30, 200))
                                : (y < 8 ? qRgb(30, 160, 30) : qRgb(230, 200, 20));
            if (x == y)
                colour = qRgb(255, 255, 255);
            icon.setPixel(x, y, colour);
        }
    return icon;
}

// Log lines are written in Latin-1 (other characters as "?"), followed by the thread's name.
int NDShareX11Logged(const NDTestLogCapture& capture, int level, const QString& text)
{
    // The tab closes the text: without it, a search for a name "Plain" would also count a line for
    // "Plainer".
    const std::string start = text.toLatin1().toStdString() + "\t";
    int count = 0;
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (static_cast<int>(record.level) == level && record.message.rfind(start, 0) == 0)
            ++count;
    return count;
}
}  // namespace

// Gives each test its own X windows and, on request, a running openbox. Tests call StartManager
// themselves, because one of them needs the display without a manager. The Wait helpers poll the
// root window's properties, since the manager updates them some time after a request.
class NDShareableWindowsFullHdX11 : public NDMachineFixture
{
protected:
    void SetUp() override
    {
        NDMachineFixture::SetUp();
        // The window names arrive in the locale's multibyte encoding, as in the program.
        const char* previous = std::setlocale(LC_CTYPE, nullptr);
        // The string is copied at once, because the next setlocale call may overwrite the buffer
        // behind the pointer.
        savedLocale = previous != nullptr ? previous : "C";
        // The first test uses a title in Cyrillic and Japanese, which the plain C locale could not
        // convert.
        ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
        ASSERT_TRUE(windows.IsOpen());
    }

    void TearDown() override
    {
        // The manager goes first, before the base fixture is taken down; this is harmless for a
        // test that never started one.
        StopManager();
        std::setlocale(LC_CTYPE, savedLocale.c_str());
        NDMachineFixture::TearDown();
    }

    void StartManager()
    {
        manager = std::make_unique<QProcess>();
        manager->setStandardOutputFile(QProcess::nullDevice());
        manager->setStandardErrorFile(QProcess::nullDevice());
        manager->start(QStringLiteral(ND_TEST_OPENBOX), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(manager->waitForStarted(20000));
        // A started process is not yet a working manager. wmctrl -m has something to report only
        // when a manager has announced itself on the display, so it is polled for up to 30
        // seconds.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !NDXProbe::Run(QStringLiteral(ND_TEST_WMCTRL), {QStringLiteral("-m")})
                            .isNull();
            },
            30000));
    }

    void StopManager()
    {
        if (!manager)
            return;
        // A polite end comes first, and kill only after ten seconds without one. The second wait
        // collects the killed process before its QProcess is deleted.
        manager->terminate();
        if (!manager->waitForFinished(10000))
            manager->kill();
        manager->waitForFinished(5000);
        manager.reset();
    }

    // Waits until the manager lists every one of the windows, mapping them again now and then.
    bool WaitListed(const std::vector<unsigned long>& wanted)
    {
        int polls = 0;
        return QTest::qWaitFor(
            [&]
            {
                // Every twentieth poll maps the windows again, for the case that the first mapping
                // did not get them into the manager's list.
                if (++polls % 20 == 0)
                    windows.MapAgain();
                const auto listed = NDShareX11RootWindows("_NET_CLIENT_LIST");
                // Only presence counts here: the order is free and further windows are allowed, so
                // a test that needs an exact list checks that itself.
                for (unsigned long id : wanted)
                    if (std::find(listed.begin(), listed.end(), id) == listed.end())
                        return false;
                return true;
            },
            30000);
    }

    bool WaitActive(unsigned long window)
    {
        // The whole property must equal a list of this one id, so an absent property or a
        // different window keeps the wait going.
        return QTest::qWaitFor(
            [&] { return NDShareX11RootWindows("_NET_ACTIVE_WINDOW") == std::vector{window}; },
            30000);
    }

    std::string savedLocale;
    NDX11TestWindows windows;
    std::unique_ptr<QProcess> manager;
};

// Four windows cover the rule: name and icon, browser name without icon, name alone, and icon
// alone. The first two must be listed, the other two only logged.
TEST_F(NDShareableWindowsFullHdX11, ScreensComeFirstThenTheManagersWindowsThatPassTheRule)
{
    StartManager();
    const QString title = QStringLiteral("Редактор — 日本語 notes");
    const QImage icon = NDShareX11Icon();
    const unsigned long named = windows.Create(title, icon, QSize(200, 120));
    // The mixed case shows that the browser word is found whatever its case, and the null image
    // that such a window needs no icon.
    const unsigned long browser =
        windows.Create(QStringLiteral("Start page - ChRoMe"), QImage(), QSize(220, 130));
    const unsigned long plain = windows.Create(QStringLiteral("Plain"), QImage(), QSize(180, 100));
    const unsigned long unnamed = windows.Create(std::nullopt, icon, QSize(160, 90));
    ASSERT_TRUE(WaitListed({named, browser, plain, unnamed}));
    const auto listed = NDShareX11RootWindows("_NET_CLIENT_LIST");
    // The logged count of 4 further down holds only if the manager lists no other window.
    ASSERT_EQ(4u, listed.size()) << "the manager lists other windows too";
    // The log lines number a window by its place in the manager's list, counting the rejected
    // ones, so the place is looked up in that list and not in the share list.
    const auto position = [&](unsigned long id)
    { return static_cast<int>(std::find(listed.begin(), listed.end(), id) - listed.begin()); };

    NDScreenAppShareManager shares(NDClientLibraryScreenSource(NDShareX11Library()));
    shares.PopulateAppScreens();

    ASSERT_EQ(2, shares.GetScreenCount());
    EXPECT_EQ(QStringLiteral("First"), shares.GetScreen(0)->name);
    EXPECT_EQ(1, shares.GetScreen(0)->id);
    EXPECT_EQ(1920, shares.GetScreen(0)->resolutionWidth);
    // Height 1056 and top left (0, 24) come from the work area, not from the full rectangle with
    // its 1080 rows.
    EXPECT_EQ(1056, shares.GetScreen(0)->logicalHeight);
    EXPECT_EQ(QPoint(0, 24), shares.GetScreen(0)->topLeft);
    EXPECT_EQ(QStringLiteral("Second"), shares.GetScreen(1)->name);
    EXPECT_EQ(2, shares.GetScreen(1)->id);
    EXPECT_EQ(QPoint(1920, 0), shares.GetScreen(1)->topLeft);

    // Exactly the windows of the manager's list that pass, in its order.
    std::vector<unsigned long> expected;
    // The order is taken from the list as read, because the manager and not the order of creation
    // decides it.
    for (unsigned long id : listed)
        if (id == named || id == browser)
            expected.push_back(id);
    ASSERT_EQ(static_cast<int>(expected.size()), shares.GetAppCount());
    for (int i = 0; i < shares.GetAppCount(); ++i)
    {
        const NDSharedApp* app = shares.GetApp(i);
        EXPECT_EQ(static_cast<int>(expected[static_cast<size_t>(i)]), app->GetWindowId());
        if (expected[static_cast<size_t>(i)] == named)
        {
            EXPECT_EQ(title, app->GetName());
            ASSERT_FALSE(app->GetIcon().isNull());
            // QImage comparison also looks at the format, so the icon is brought to the format of
            // the original first.
            EXPECT_EQ(icon, app->GetIcon().convertToFormat(QImage::Format_ARGB32));
        }
        else
        {
            EXPECT_EQ(QStringLiteral("Start page - ChRoMe"), app->GetName());
            // A window accepted by its name alone gets the stock picture, not a null icon.
            EXPECT_EQ(QImage(QStringLiteral(":/images/share_no_icon.png")), app->GetIcon());
        }
    }
    const auto line = [](const char* text, int k, const QString& name = QString())
    { return QString::fromLatin1(text).arg(k).arg(name); };
    // The number logged is that of the windows examined, so it is 4 although only two are
    // accepted.
    EXPECT_EQ(1, NDShareX11Logged(capture, ND_LOG_DEBUG,
                                  QStringLiteral("###LocalShare###.....Number of sharable windows "
                                                 "found=(4)")));
    EXPECT_EQ(1, NDShareX11Logged(capture, ND_LOG_DEBUG,
                                  line("###LocalShare###.....Added window =(%1), name=(%2)",
                                       position(named), title)));
    EXPECT_EQ(1, NDShareX11Logged(capture, ND_LOG_DEBUG,
                                  line("###LocalShare###.....Chrome window =(%1), name=(%2)",
                                       position(browser), QStringLiteral("Start page - ChRoMe"))));
    EXPECT_EQ(1, NDShareX11Logged(capture, ND_LOG_DEBUG,
                                  line("###LocalShare###.....No hint for window =(%1), name=(%2)",
                                       position(plain), QStringLiteral("Plain"))));
    // The icon does not help a window without a name: it is passed over with a warning.
    EXPECT_EQ(1, NDShareX11Logged(
                     capture, ND_LOG_WARNING,
                     QStringLiteral("###LocalShare###.....Status is unsuccessful for window =(%1)")
                         .arg(position(unnamed))));
}

// Works without a manager, so the test writes the client list itself and can put entries in it
// that a manager would not list.
TEST_F(NDShareableWindowsFullHdX11, WithoutTheManagersListOnlyScreensAndAZeroEntryIsSkipped)
{
    const unsigned long named =
        windows.Create(QStringLiteral("Named"), NDShareX11Icon(), QSize(100, 100));
    const unsigned long browser =
        windows.Create(QStringLiteral("chrome"), QImage(), QSize(100, 100));
    ASSERT_NE(0u, named);
    ASSERT_NE(0u, browser);

    // No window manager runs: no client list.
    windows.DeleteRootProperty("_NET_CLIENT_LIST");
    ASSERT_TRUE(NDShareX11RootWindows("_NET_CLIENT_LIST").empty());
    {
        NDScreenAppShareManager shares(NDClientLibraryScreenSource(NDShareX11Library()));
        shares.PopulateAppScreens();
        EXPECT_EQ(2, shares.GetScreenCount());
        // Both windows exist and would pass the rule, yet neither is found: the windows come from
        // the property alone.
        EXPECT_EQ(0, shares.GetAppCount());
    }

    // A list with a zero, a window that is gone and a window whose icon pixmap is gone between
    // two windows: the loop goes on after each.
    const unsigned long gone = 0x1FFFFF00;
    const unsigned long lostIcon =
        windows.Create(QStringLiteral("Lost icon"), QImage(), QSize(100, 100));
    // The hint names a pixmap that does not exist. The window still counts as having one, so it is
    // listed with the stock picture.
    windows.SetIconPixmap(lostIcon, 0x1FFFFF01);
    windows.SetRootClientList({named, 0, gone, lostIcon, browser});
    ASSERT_EQ(NDShareX11RootWindows("_NET_CLIENT_LIST"),
              (std::vector<unsigned long>{named, 0, gone, lostIcon, browser}));
    NDScreenAppShareManager shares(NDClientLibraryScreenSource(NDShareX11Library()));
    shares.PopulateAppScreens();
    // Of the five entries the zero and the vanished window drop out, which leaves places 0, 3 and
    // 4 of the list as entries 0, 1 and 2.
    ASSERT_EQ(3, shares.GetAppCount());
    EXPECT_EQ(static_cast<int>(named), shares.GetApp(0)->GetWindowId());
    EXPECT_EQ(static_cast<int>(lostIcon), shares.GetApp(1)->GetWindowId());
    EXPECT_EQ(QImage(QStringLiteral(":/images/share_no_icon.png")), shares.GetApp(1)->GetIcon());
    EXPECT_EQ(static_cast<int>(browser), shares.GetApp(2)->GetWindowId());
    // The two failures are told apart in the log: the zero at place 1 is skipped, and the vanished
    // window at place 2 fails when it is read.
    EXPECT_EQ(1, NDShareX11Logged(capture, ND_LOG_WARNING,
                                  QStringLiteral("###LocalShare###.....Skipping window =(1)")));
    EXPECT_EQ(1,
              NDShareX11Logged(
                  capture, ND_LOG_WARNING,
                  QStringLiteral("###LocalShare###.....Status is unsuccessful for window =(2)")));
    // Removes the made-up list so that a later test on the same display does not read it.
    windows.DeleteRootProperty("_NET_CLIENT_LIST");
}

TEST_F(NDShareableWindowsFullHdX11, TheManagerActivatesTheWindowAndAWindowShareBringsItsOwn)
{
    StartManager();
    const unsigned long first = windows.Create(QStringLiteral("First"), QImage(), QSize(300, 200));
    const unsigned long second =
        windows.Create(QStringLiteral("Second"), QImage(), QSize(300, 200));
    ASSERT_TRUE(WaitListed({first, second}));

    // A new window may already be active by itself, so both are activated in turn; at least one of
    // the two steps has to change the active window.
    NDActivateX11Window(static_cast<uint32_t>(first));
    ASSERT_TRUE(WaitActive(first));
    NDActivateX11Window(static_cast<uint32_t>(second));
    ASSERT_TRUE(WaitActive(second));

    // Through the bridge, with the program's activation.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, 0, NDShareX11TwoScreens());
    MakeBridge();
    auto* share = new NDRequestResponseScreenSharingAction();
    share->SetAction(ND_REQUEST_RESPONSE_SSA_START_SHARING);
    share->SetWindowHandle(static_cast<uint>(first));
    harness->Send(share);
    // The second window was active until now, so this change can only come from the share.
    EXPECT_TRUE(WaitActive(first));

    // A screen share activates nothing.
    NDActivateX11Window(static_cast<uint32_t>(second));
    ASSERT_TRUE(WaitActive(second));
    auto* screen = new NDRequestResponseScreenSharingAction();
    screen->SetAction(ND_REQUEST_RESPONSE_SSA_START_SHARING);
    screen->SetShareScreen(true);
    screen->SetWindowHandle(1);
    harness->Send(screen);
    // Something that must not happen cannot be waited for, so pending work is finished first and
    // the property is read afterwards.
    Settle();
    // One event for each of the two shares shows that the screen share did reach the client; an
    // ignored request would also have left the active window alone.
    EXPECT_EQ(2u, Events(NABRO_CLIENT_IN_EVENT_SHARE).size());
    EXPECT_EQ(NDShareX11RootWindows("_NET_ACTIVE_WINDOW"), std::vector{second});
}

TEST_F(NDShareableWindowsFullHdX11, WakingTheDisplayLeavesTheScreenSaverAsItIs)
{
    const auto saverState = []
    {
        const QString out = NDXProbe::Run(QStringLiteral("xset"), {QStringLiteral("q")});
        const qsizetype start = out.indexOf(QLatin1String("Screen Saver:"));
        const qsizetype end = out.indexOf(QLatin1String("Colors:"), start);
        // Only the part between the two headings is compared, so other settings that xset prints
        // cannot disturb the result. Without the second heading the rest of the output is used.
        return start < 0 ? QString() : out.mid(start, end < 0 ? -1 : end - start);
    };
    const QString before = saverState();
    // Two empty strings would compare equal and prove nothing.
    ASSERT_FALSE(before.isEmpty()) << "xset q has no screen-saver part";
    NDScreenSaverControl control;
    control.WakeDisplay();
    EXPECT_EQ(before, saverState());

    // A copy uses the same private part as its source, while a control made separately has its
    // own.
    NDScreenSaverControl copy = control;
    EXPECT_TRUE(copy.SharesPrivateWith(control));
    EXPECT_FALSE(NDScreenSaverControl().SharesPrivateWith(control));
}
