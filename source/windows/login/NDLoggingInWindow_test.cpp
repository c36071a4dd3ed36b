// The logging-in window: its form as typed from its description, Cancel's order of events, the
// texts in a second language with the title kept; under Xvfb with a window manager, shown above
// the focused window without taking the focus.

#include "NDLoggingInWindow.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDFormTestSupport.h"
#include "NDRequestTypes.h"
#include "NDTestPath.h"
#include "NDXProbe.h"

namespace
{
// Checks around each test that as many request objects are alive at the end as at the start.
class NDLoggingInWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        liveAtStart = NDRequestResponseLiveCount();
    }
    // Runs after the test's own window and controller are destroyed, so requests they still held
    // are expected to be gone too. A test that catches a request from the signal has to delete it.
    void TearDown() override { EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount()); }

    NDTestEnglishCatalogue catalogue;
    int liveAtStart = 0;
};
using NDLoggingInWindowForm = NDLoggingInWindowTest;

// Checks the finished form without showing it, from the window itself inwards to the three placed
// widgets.
TEST_F(NDLoggingInWindowForm, WidgetsLayoutsFlagsAndTexts)
{
    NDController controller(nullptr);
    NDLoggingInWindow window(nullptr, &controller);
    EXPECT_EQ("NDLoggingInWindow", window.objectName().toStdString());
    EXPECT_EQ(QSize(250, 230), window.minimumSize());
    EXPECT_EQ(QSize(250, 230), window.maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().verticalPolicy());
    const Qt::WindowFlags flags = window.windowFlags();
    // The mask leaves only the window type. Dialog and tool types contain the bit of Qt::Window as
    // well, so testing that one flag would not tell them apart.
    EXPECT_EQ(Qt::Window, flags & Qt::WindowType_Mask);
    for (Qt::WindowType hint :
         {Qt::WindowTitleHint, Qt::CustomizeWindowHint, Qt::WindowCloseButtonHint,
          Qt::WindowMinimizeButtonHint, Qt::WindowStaysOnTopHint})
        EXPECT_TRUE(flags.testFlag(hint)) << hint;
    // With CustomizeWindowHint only the hints named apply, so the missing maximize button is a
    // result of the list above.
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(QString::fromUtf16(u"NabroDesktop\u2122"), window.windowTitle());

    // Each widget with its layout: parent, the layout on it, spacing and margins.
    const NDFormNest nests[] = {
        {"ClientArea", "NDLoggingInWindow", "verticalLayout_14", 0, {0, 0, 0, 0}, "Content"},
        {"Content", "ClientArea", "verticalLayout_15", 0, {0, 0, 0, 0}, "LoggingInWindowClient"},
        {"LoggingInWindowClient",
         "Content",
         "verticalLayout_16",
         0,
         {5, 5, 5, 0},
         "BottomWidget_LoggingInWindow"},
        {"BottomWidget_LoggingInWindow",
         "LoggingInWindowClient",
         "verticalLayout_17",
         3,
         {0, 0, 0, 0},
         "LoggingInWindowWidget"},
    };
    // A fatal failure inside the helper ends only the helper; the wrapper ends the test too,
    // before the lookups below use widgets that may not exist.
    ASSERT_NO_FATAL_FAILURE(NDExpectFormNests(window, nests));
    EXPECT_EQ(QRect(0, 0, 250, 230),
              window.findChild<QWidget*>(QStringLiteral("ClientArea"))->geometry());
    auto* content = window.findChild<QWidget*>(QStringLiteral("Content"));
    EXPECT_EQ(QSizePolicy::Expanding, content->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    auto* inner = window.findChild<QWidget*>(QStringLiteral("LoggingInWindowWidget"));
    // The inner widget has its own font size of 11, while the prompt sets 13 for itself, as
    // checked further down.
    EXPECT_EQ(11, inner->font().pointSize());
    EXPECT_EQ(QFont::Normal, inner->font().weight());

    struct Placed
    {
        const char* name;
        QRect geometry;
    };
    // Each position is relative to the inner widget, so the parent is checked along with the
    // rectangle.
    for (const Placed& p : {Placed{"LoggingInWindowCancelButton", {50, 170, 130, 29}},
                            Placed{"Logo80x80", {75, 20, 80, 80}},
                            Placed{"PromptLoggingInWindowTextLabel", {20, 110, 201, 61}}})
    {
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(nullptr, w) << p.name;
        EXPECT_EQ(inner, w->parentWidget()) << p.name;
        EXPECT_EQ(p.geometry, w->geometry()) << p.name;
    }
    auto* button = window.findChild<QPushButton*>(QStringLiteral("LoggingInWindowCancelButton"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
    EXPECT_EQ("loginBtn", button->accessibleName().toStdString());
    EXPECT_EQ("Cancel", button->text().toStdString());
    auto* logo = window.findChild<QWidget*>(QStringLiteral("Logo80x80"));
    EXPECT_EQ(
        QStringLiteral("background-image: url(%1)").arg(*NDCustomizationManager::GetImagePath(1)),
        logo->styleSheet());
    // The comparison above calls the same function on both sides and would also pass with an empty
    // path; this rules that out.
    EXPECT_FALSE(NDCustomizationManager::GetImagePath(1)->isEmpty());
    auto* prompt = window.findChild<QLabel*>(QStringLiteral("PromptLoggingInWindowTextLabel"));
    EXPECT_EQ(QString::fromUtf16(u"Starting up\u2026"), prompt->text());
    EXPECT_EQ(Qt::AlignCenter, prompt->alignment());
    EXPECT_TRUE(prompt->wordWrap());
    EXPECT_EQ("Arial", prompt->font().family().toStdString());
    EXPECT_EQ(13, prompt->font().pointSize());
    EXPECT_EQ(QFont::Normal, prompt->font().weight());
    EXPECT_FALSE(prompt->font().italic());
}

// Records what a receiver sees at the moment of each signal, not just that both were sent.
TEST_F(NDLoggingInWindowTest, CancelSendsTheLogoutThenAsksForLoginThenHides)
{
    NDController controller(nullptr);
    NDLoggingInWindow window(nullptr, &controller);
    window.show();
    // One list for both signals, so that their order is kept; each entry also notes whether the
    // window was visible then.
    std::vector<std::string> events;
    std::vector<NDRequestResponse*> requests;
    QObject::connect(&window, &NDLoggingInWindow::SendRequest,
                     [&](NDRequestResponse* request)
                     {
                         events.push_back("request " + std::to_string(request->GetRequestType()) +
                                          (window.isVisible() ? " visible" : " hidden"));
                         requests.push_back(request);
                     });
    QObject::connect(&window, &NDLoggingInWindow::SigShowLoginWindow,
                     [&]
                     { events.push_back(window.isVisible() ? "login visible" : "login hidden"); });
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("LoggingInWindowCancelButton")),
                      Qt::LeftButton);
    // 1001 is the value of ND_REQUEST_TYPE_LOGOUT, as the check of the type below confirms. Both
    // entries say visible because the window closes only after both signals have returned.
    EXPECT_EQ((std::vector<std::string>{"request 1001 visible", "login visible"}), events);
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(ND_REQUEST_TYPE_LOGOUT, requests[0]->GetRequestType());
    // The signal hands over ownership, and here the test is the receiver. Without this the count
    // in TearDown would be one too high.
    for (NDRequestResponse* request : requests) delete request;
}

TEST_F(NDLoggingInWindowTest, TextsFollowTheLanguageAndTheTitleStays)
{
    NDController controller(nullptr);
    NDLoggingInWindow window(nullptr, &controller);
    auto* button = window.findChild<QPushButton*>(QStringLiteral("LoggingInWindowCancelButton"));
    auto* prompt = window.findChild<QLabel*>(QStringLiteral("PromptLoggingInWindowTextLabel"));
    // Kept from before the switch, to compare with the title after it.
    const QString title = window.windowTitle();
    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_AUX_WINDOWS_DE_QM)));
    // Qt asks the translator installed last first, so the German texts win until this one is
    // removed.
    QCoreApplication::installTranslator(&german);
    window.OnLanguageChanged(ND_LANGUAGE_GERMAN);
    EXPECT_EQ(QString::fromUtf16(u"Wird gestartet\u2026"), prompt->text());
    EXPECT_EQ("Abbrechen", button->text().toStdString());
    // The accessible name is set anew as well, but reads the same in both languages.
    EXPECT_EQ("loginBtn", button->accessibleName().toStdString());
    EXPECT_EQ(title, window.windowTitle());
    // Must happen before the switch back, or the German texts would still be found; it also keeps
    // the local translator from staying installed after the test.
    QCoreApplication::removeTranslator(&german);
    window.OnLanguageChanged(ND_LANGUAGE_ENGLISH);
    EXPECT_EQ(QString::fromUtf16(u"Starting up\u2026"), prompt->text());
    EXPECT_EQ("Cancel", button->text().toStdString());
}

// Runs a real window manager for each test, since stacking and focus are decided by the manager
// and not by Qt alone.
class NDLoggingInWindowX11 : public NDLoggingInWindowTest
{
protected:
    void SetUp() override
    {
        NDLoggingInWindowTest::SetUp();
        // Keeps the manager's own messages out of the way; nobody reads its pipes here.
        manager.setStandardOutputFile(QProcess::nullDevice());
        manager.setStandardErrorFile(QProcess::nullDevice());
        manager.start(QStringLiteral(ND_TEST_OPENBOX), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(manager.waitForStarted(5000));
        // A started process is not yet a manager in charge of the screen. wmctrl -m asks for the
        // running manager, so it is repeated for up to 20 seconds until it gives an answer.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return !NDXProbe::Run(QStringLiteral(ND_TEST_WMCTRL), {QStringLiteral("-m")})
                            .isNull();
            },
            20000));
    }
    void TearDown() override
    {
        manager.terminate();
        // Asks politely first and kills after five seconds. The wait that follows lets a killed
        // process end before the QProcess object is destroyed; after a normal exit it returns at
        // once.
        if (!manager.waitForFinished(5000))
            manager.kill();
        manager.waitForFinished(2000);
        NDLoggingInWindowTest::TearDown();
    }

    QProcess manager;
};

// Shows the window until the manager has mapped it (a window mapped while the manager starts
// stays unmapped).
bool LoggingInShowManaged(QWidget* window)
{
    // Ten tries of two seconds each, so at most about 20 seconds before it gives up with false.
    for (int i = 0; i < 10; ++i)
    {
        if (QTest::qWaitForWindowExposed(window, 2000))
            return true;
        // Hiding and showing sends the manager a new request to map the window.
        window->hide();
        window->show();
    }
    return false;
}

// xdotool prints the id of the focused window as a decimal number with a line end, which is
// trimmed so that it can be compared with a winId turned into text.
QString LoggingInFocusedWindow()
{
    return NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL), {QStringLiteral("getwindowfocus")})
        .trimmed();
}

// Gives another window the focus first, then shows the sign-in window and checks that it is kept
// above while the focus stays where it was.
TEST_F(NDLoggingInWindowX11, ShownAboveTheFocusedWindowWithoutTakingTheFocus)
{
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(400, 300);
    other.show();
    ASSERT_TRUE(LoggingInShowManaged(&other));
    other.activateWindow();
    const QString otherId = QString::number(other.winId());
    // The manager grants the focus in its own time. Unless the other window really has it, the
    // comparison at the end would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LoggingInFocusedWindow() == otherId; }, 20000))
        << LoggingInFocusedWindow().toStdString();

    NDController controller(nullptr);
    NDLoggingInWindow window(nullptr, &controller);
    window.show();
    ASSERT_TRUE(LoggingInShowManaged(&window));
    // Reads the state from the X server, not from Qt's flags, to see that the hint has reached the
    // window's properties.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return NDXProbe::Window(&window).netWmState.contains(
                QStringLiteral("_NET_WM_STATE_ABOVE"));
        },
        20000));
    // Give the manager its chance to move the focus, then read it.
    QTest::qWait(200);
    EXPECT_EQ(otherId, LoggingInFocusedWindow());
    // Qt's own view has to agree with what the X server reports.
    EXPECT_FALSE(window.isActiveWindow());
    EXPECT_EQ(QString::fromUtf16(u"NabroDesktop\u2122"), NDXProbe::Window(&window).netWmName);
}
}  // namespace
