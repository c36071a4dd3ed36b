// The application object's tray in the test program's process, on the suite's private Xvfb with
// trayer as the tray host: the icon embedded in the tray and its pictures read back with import,
// the context menu's entries by feature mask and its states, the login animation, the balloon of
// an automatic sign-in, and what a double click (sent with xdotool) or a second start's knock
// opens. The controller runs over a recording bridge.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QResource>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NDApplication.h"
#include "NDCallWindow.h"
#include "NDContactTestSupport.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDLog.h"
#include "NDLoginWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseBackendConnectivityStatusChange.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "NDXProbe.h"

namespace
{
const int kTrayWaitMs = 20000;

// Every key of the program's context, marked, so that a text shows which key it came from.
class TrayMarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (QLatin1String(context) != QLatin1String("QTND"))
            return QString();
        return QStringLiteral("<%1>").arg(QLatin1String(sourceText));
    }
};

// The tray icon's own window, the toolkit's top level of the icon.
QWidget* TrayIconWidget()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("QSystemTrayIconSys"))
            return widget;
    return nullptr;
}

// How many opaque pixels of the resource image, painted into the window's rectangle as the
// toolkit paints its icon, differ from the capture (the rest is the tray's background).
long TrayDifferenceFrom(const QImage& captured, const QString& resource)
{
    QImage expected(captured.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        QIcon(resource).paint(&painter, expected.rect());
    }
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    long differences = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
        {
            const QRgb pixel = expected.pixel(x, y);
            if (qAlpha(pixel) != 255)
                continue;
            const QRgb seen = captured.pixel(x, y);
            if (qAbs(qRed(seen) - qRed(pixel)) > 2 || qAbs(qGreen(seen) - qGreen(pixel)) > 2 ||
                qAbs(qBlue(seen) - qBlue(pixel)) > 2)
                ++differences;
        }
    return differences;
}

const QString kTrayDisabled = QStringLiteral(":/images/trayIcon_disabled.png");
const QString kTrayEnabled = QStringLiteral(":/images/trayIcon_enabled.png");
const QString kTrayRegistered = QStringLiteral(":/images/trayIcon_registered.png");

QString TrayFrame(int frame)
{
    return QStringLiteral(":/images/trayIcon_logging_in_%1.png").arg(frame);
}

bool TrayLogged(const NDTestLogCapture& capture, const std::string& category, uint32_t level,
                const std::string& start)
{
    for (const auto& record : capture.Records(category))
        if (record.level == level && record.message.rfind(start, 0) == 0)
            return true;
    return false;
}
}  // namespace

class NDApplicationTrayX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QCoreApplication::instance(), nullptr) << "run through ctest";
        static int argc = 1;
        static char name[] = "NDDesktop_test";
        static char* argv[] = {name, nullptr};
        application_ = NDApplication::Instance(argc, argv);
        // The program's images and catalogue under the names the tray loads.
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
        // A double click made of separate xdotool runs on a busy machine still counts as one.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(5000);
        tray_ = std::make_unique<QProcess>();
        tray_->start(QStringLiteral(ND_TEST_TRAYER), {});
        ASSERT_TRUE(tray_->waitForStarted(kTrayWaitMs)) << "trayer is missing";
        ASSERT_TRUE(
            NDTestWaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kTrayWaitMs));
        application_->SetBridgeFactory([] { return new NDRecordingBridge; });
        application_->SetCustomizationStarter([](NDCustomizationManager&) { return true; });
        application_->SetActivationObserver([](bool) { ++activations_; });
        ASSERT_TRUE(application_->Setup());
        ASSERT_TRUE(NDTestWaitUntil([] { return TrayIconWidget() != nullptr; }, kTrayWaitMs));
    }

    static void TearDownTestSuite()
    {
        // The windows the controller keeps for the program's run go before the toolkit's list
        // of top-level widgets that holds them.
        if (application_ != nullptr && application_->GetController() != nullptr)
            NDTestDeleteLongLivedWindows(application_->GetController());
        delete application_;
        application_ = nullptr;
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
        EXPECT_EQ(NDRequestResponseLiveCount(), 0);
        if (tray_)
        {
            tray_->kill();
            tray_->waitForFinished(kTrayWaitMs);
            tray_.reset();
        }
    }

    void SetUp() override
    {
        ASSERT_NE(application_, nullptr);
        ASSERT_NE(application_->GetController(), nullptr);
    }

    static NDController* Controller() { return application_->GetController(); }

    // The actions by name, in the order of the menu tables.
    static std::vector<QAction*> Actions()
    {
        std::vector<QAction*> found;
        for (const char* key :
             {"APP_STRINGS_MWBT_CONFIGURATION", "APP_STRINGS_TIM_LOGIN", "APP_STRINGS_TIM_LOGOUT",
              "APP_STRINGS_TIM_QUIT", "APP_STRINGS_UND_MM_CONTACTS",
              "APP_STRINGS_TIM_START_MY_MEETING", "APP_STRINGS_TIM_CHECK_UPDATES",
              "APP_STRINGS_UND_TIM_MANAGE_ACCOUNT"})
        {
            QAction* match = nullptr;
            for (QAction* action : application_->findChildren<QAction*>())
                if (action->text() == QCoreApplication::translate("QTND", key))
                    match = action;
            found.push_back(match);
        }
        return found;
    }

    // "Configuration", "-" for a separator, ...
    static std::vector<std::string> MenuRows()
    {
        std::vector<std::string> rows;
        for (QAction* action : application_->GetTrayMenu()->actions())
            rows.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        return rows;
    }

    // Double-clicks the tray icon with xdotool and waits for the activation.
    static bool DoubleClickTheIcon()
    {
        QWidget* icon = TrayIconWidget();
        if (icon == nullptr || !NDXProbe::MouseMove(icon, icon->rect().center()))
            return false;
        const int before = activations_;
        // One xdotool run: both clicks reach the server at once.
        if (NDXProbe::Run(
                QStringLiteral(ND_TEST_XDOTOOL),
                {QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mouseup"),
                 QStringLiteral("1"), QStringLiteral("mousedown"), QStringLiteral("1"),
                 QStringLiteral("mouseup"), QStringLiteral("1")})
                .isNull())
            return false;
        // A single click is an activation of its own before the double click's.
        return NDTestWaitUntil([&] { return activations_ >= before + 2; }, kTrayWaitMs) &&
               NDTestWaitUntil([]
                               { return !QApplication::mouseButtons().testFlag(Qt::LeftButton); },
                               kTrayWaitMs);
    }

    static NDApplication* application_;
    static std::unique_ptr<QProcess> tray_;
    static int activations_;
};

NDApplication* NDApplicationTrayX11::application_ = nullptr;
std::unique_ptr<QProcess> NDApplicationTrayX11::tray_;
int NDApplicationTrayX11::activations_ = 0;

// Set-up leaves the icon in the tray with the offline picture and the offline menu; the
// animation's timer has its real interval.
TEST_F(NDApplicationTrayX11, SetUpEmbedsTheIconOffline)
{
    QWidget* icon = TrayIconWidget();
    ASSERT_NE(icon, nullptr);
    // The icon's window hangs in the tray host's window, not in the root.
    const QString tree = NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                                       {QStringLiteral("-root"), QStringLiteral("-tree")});
    const QString id = QStringLiteral("0x%1").arg(icon->winId(), 0, 16);
    EXPECT_TRUE(tree.contains(id + QLatin1Char(' '))) << tree.toStdString();
    const QString own = NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                                      {QStringLiteral("-id"), id, QStringLiteral("-tree")});
    ASSERT_NE(icon->internalWinId(), 0u);
    const QRegularExpressionMatch root =
        QRegularExpression(QStringLiteral("Root window id: (0x[0-9a-f]+)")).match(own);
    const QRegularExpressionMatch parent =
        QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)")).match(own);
    ASSERT_TRUE(root.hasMatch() && parent.hasMatch()) << own.toStdString();
    EXPECT_NE(parent.captured(1), root.captured(1)) << own.toStdString();
    EXPECT_NE(parent.captured(1), QStringLiteral("0x0")) << own.toStdString();
    EXPECT_EQ(application_->GetTrayImage(), kTrayDisabled);
    EXPECT_EQ(application_->GetTrayIcon()->contextMenu(), application_->GetTrayMenu());
    EXPECT_TRUE(application_->GetTrayIcon()->isVisible());
    ASSERT_NE(application_->GetAnimationTimer(), nullptr);
    EXPECT_EQ(application_->GetAnimationTimer()->interval(), 200);
    EXPECT_FALSE(application_->GetAnimationTimer()->isActive());
    const std::vector<QAction*> actions = Actions();
    for (QAction* action : actions) ASSERT_NE(action, nullptr);
    // Configuration, Log in and Quit only.
    const std::vector<bool> offline = {true, true, false, true, false, false, false, false};
    for (size_t i = 0; i < actions.size(); ++i)
        EXPECT_EQ(offline[i], actions[i]->isEnabled()) << actions[i]->text().toStdString();
}

// The entries are filtered by the features, in five groups with separators between the groups
// that have entries; each text is its key's translation and follows a language change.
TEST_F(NDApplicationTrayX11, MenuFollowsTheFeaturesAndTheLanguage)
{
    const struct
    {
        int mask;
        std::vector<std::string> rows;
    } table[] = {
        {15,
         {"Manage Account", "-", "Configuration", "Contacts", "Check for Updates", "-",
          "Start My Meeting", "-", "Log in", "Log out", "-", "Quit"}},
        {0, {"Configuration", "-", "Quit"}},
        {4, {"Configuration", "Contacts", "-", "Log in", "-", "Quit"}},
        {1,
         {"Manage Account", "-", "Configuration", "Contacts", "Check for Updates", "-",
          "Start My Meeting", "-", "Log out", "-", "Quit"}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.mask);
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Features"), row.mask);
        NDCustomizationManager reread(nullptr);
        application_->FillTrayMenu();
        EXPECT_EQ(MenuRows(), row.rows);
    }
    NDSettings()->clear();
    NDCustomizationManager reread(nullptr);
    application_->FillTrayMenu();
    ASSERT_EQ(MenuRows().size(), 12u);

    TrayMarkingTranslator marking;
    QCoreApplication::installTranslator(&marking);
    // The controller announces a change only for another language than the one in use: the
    // announcement itself is what the tray follows.
    emit Controller()->LanguageChanged(ND_LANGUAGE_ENGLISH);
    EXPECT_EQ(MenuRows(),
              (std::vector<std::string>{
                  "<APP_STRINGS_UND_TIM_MANAGE_ACCOUNT>", "-", "<APP_STRINGS_MWBT_CONFIGURATION>",
                  "<APP_STRINGS_UND_MM_CONTACTS>", "<APP_STRINGS_TIM_CHECK_UPDATES>", "-",
                  "<APP_STRINGS_TIM_START_MY_MEETING>", "-", "<APP_STRINGS_TIM_LOGIN>",
                  "<APP_STRINGS_TIM_LOGOUT>", "-", "<APP_STRINGS_TIM_QUIT>"}));
    QCoreApplication::removeTranslator(&marking);
    emit Controller()->LanguageChanged(ND_LANGUAGE_ENGLISH);
    EXPECT_EQ(MenuRows().back(), "Quit");
}

// Each announcement sets only the entries of its table ('+' on, '0' off, '.' unchanged, in the
// order Configuration, Log in, Log out, Quit, Contacts, Start My Meeting, Check for Updates,
// Manage Account), seen from all entries on and from all off; and the picture of the menu state.
TEST_F(NDApplicationTrayX11, MenuStatesSetTheirEntries)
{
    using Announce = std::function<void()>;
    auto menu = [](AppMenuState::Options options)
    { return [options] { application_->OnMenuStatusChanged(options); }; };
    auto portal = [](int state)
    { return [state] { application_->OnPortalStateChanged(NDControllerPortalState(state)); }; };
    auto action = [](int state)
    { return [state] { application_->OnActionStateChanged(NDControllerActionState(state)); }; };
    const AppMenuState::Options online(AppMenuState::Online | AppMenuState::SignedIn);
    const AppMenuState::Options external(AppMenuState::External | AppMenuState::SignedIn);
    const struct
    {
        const char* name;
        AppMenuState::Options stored;  // the menu state announced before
        Announce announce;
        const char* entries;  // set by the announcement itself
        const char* image;    // null: not checked
    } table[] = {
        {"offline", online, menu(AppMenuState::Offline), "++0+0000",
         ":/images/trayIcon_disabled.png"},
        {"online", AppMenuState::Offline, menu(online), "+0++++++",
         ":/images/trayIcon_enabled.png"},
        {"external", AppMenuState::Offline, menu(external), "+0++00++",
         ":/images/trayIcon_registered.png"},
        {"online and external", AppMenuState::Offline,
         menu(AppMenuState::Online | AppMenuState::External), "+0++++++",
         ":/images/trayIcon_enabled.png"},
        {"portal 11", online, portal(11), ".0...000", ":/images/trayIcon_disabled.png"},
        {"portal 12", online, portal(12), ".0...000", ":/images/trayIcon_disabled.png"},
        {"portal 13", online, portal(13), ".0...000", ":/images/trayIcon_disabled.png"},
        {"portal 14", online, portal(14), ".0...000", ":/images/trayIcon_enabled.png"},
        {"portal 5", online, portal(5), "........", nullptr},
        {"portal 10", online, portal(10), "........", nullptr},
        {"own room", online, action(3), ".00..0..", nullptr},
        {"direct call", online, action(5), ".00..0..", nullptr},
        {"room", online, action(7), ".00..0..", nullptr},
        {"external conference", external, action(10), ".00..0..", nullptr},
        {"idle signed out", online, action(0), "++0+0000", nullptr},
        {"idle signed in", online, action(1), "+0++++++", nullptr},
        // Start My Meeting is off outside idle, then the online menu turns it on again.
        {"joining own room, online", online, action(2), "+0++++++", nullptr},
        {"joining own room, external", external, action(2), "+0++00++", nullptr},
        {"incoming call, external", external, action(8), "+0++00++", nullptr},
    };
    const std::vector<QAction*> actions = Actions();
    for (QAction* entry : actions) ASSERT_NE(entry, nullptr);
    for (const auto& row : table)
    {
        for (const bool baseline : {true, false})
        {
            SCOPED_TRACE(std::string(row.name) + (baseline ? " from on" : " from off"));
            application_->OnMenuStatusChanged(row.stored);
            ASSERT_EQ(application_->GetMenuState(), row.stored);
            for (QAction* entry : actions) entry->setEnabled(baseline);
            row.announce();
            std::string seen;
            for (size_t i = 0; i < actions.size(); ++i)
            {
                const char wanted = row.entries[i];
                const bool expected = wanted == '.' ? baseline : wanted == '+';
                seen += actions[i]->isEnabled() == expected ? wanted : '!';
            }
            EXPECT_EQ(seen, row.entries);
            if (row.image != nullptr)
            {
                EXPECT_EQ(application_->GetTrayImage().toStdString(), row.image);
            }
        }
    }
    application_->OnMenuStatusChanged(AppMenuState::Offline);
    EXPECT_EQ(application_->GetMenuState(), AppMenuState::Options(AppMenuState::Offline));
}

// With update checks disabled, Check for Updates goes out of sight in the online and the
// external menu and stays so.
TEST_F(NDApplicationTrayX11, UpdateChecksDisabledHideTheirEntry)
{
    QAction* check = Actions()[6];
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(check->isVisible());
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"), 0);
    application_->OnMenuStatusChanged(AppMenuState::Offline);
    EXPECT_TRUE(check->isVisible());
    application_->OnMenuStatusChanged(AppMenuState::External | AppMenuState::SignedIn);
    EXPECT_FALSE(check->isVisible());
    NDSettings()->clear();
    application_->OnMenuStatusChanged(AppMenuState::Online | AppMenuState::SignedIn);
    application_->OnMenuStatusChanged(AppMenuState::Offline);
    EXPECT_FALSE(check->isVisible());
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"), 0);
    check->setVisible(true);
    application_->OnMenuStatusChanged(AppMenuState::Online | AppMenuState::SignedIn);
    EXPECT_FALSE(check->isVisible());
    // For the other tests of this process.
    NDSettings()->clear();
    check->setVisible(true);
    application_->OnMenuStatusChanged(AppMenuState::Offline);
}

// The pictures the X server shows in the tray are the resources', per menu state.
TEST_F(NDApplicationTrayX11, TrayShowsThePictureOfTheMenuState)
{
    const QString all[] = {kTrayDisabled, kTrayEnabled, kTrayRegistered};
    const struct
    {
        AppMenuState::Options options;
        QString image;
    } table[] = {
        {AppMenuState::Offline, kTrayDisabled},
        {AppMenuState::Online | AppMenuState::SignedIn, kTrayEnabled},
        {AppMenuState::External | AppMenuState::SignedIn, kTrayRegistered},
        {AppMenuState::Offline, kTrayDisabled},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.image.toStdString());
        application_->OnMenuStatusChanged(row.options);
        NDXProbe probe;
        EXPECT_TRUE(NDTestWaitUntil(
            [&]
            {
                QWidget* icon = TrayIconWidget();
                return icon != nullptr && probe.Capture(icon) &&
                       TrayDifferenceFrom(probe.Captured(), row.image) == 0;
            },
            kTrayWaitMs));
        ASSERT_FALSE(probe.Captured().isNull());
        for (const QString& other : all)
        {
            if (other != row.image)
            {
                EXPECT_GT(TrayDifferenceFrom(probe.Captured(), other), 0) << other.toStdString();
            }
        }
    }
}

// The connection to the services lost while signed in: the tray shows the offline picture, also
// once a sign-in attempt's animation stops while the loss holds, and the signed-in picture again
// only when the sign-in is back; reconnecting and reconnected without a sign-in stay offline. The
// loss and the sign-in come as the bridge reports them, through the controller.
TEST_F(NDApplicationTrayX11, ALostConnectionShowsTheOfflinePictureUntilSignedInAgain)
{
    auto report = [](int status)
    {
        auto* change = new NDRequestResponseBackendConnectivityStatusChange();
        change->SetStatus(status);
        Controller()->OnPlugInResponse(change);
    };
    auto shows = [](const QString& image)
    {
        NDXProbe probe;
        return NDTestWaitUntil(
            [&]
            {
                QWidget* icon = TrayIconWidget();
                return icon != nullptr && probe.Capture(icon) &&
                       TrayDifferenceFrom(probe.Captured(), image) == 0;
            },
            kTrayWaitMs);
    };
    const struct
    {
        const char* name;
        std::vector<int> statuses;  // reported after the sign-in, in this order
    } table[] = {
        {"lost", {0}},
        {"lost and reconnecting", {1}},
        {"lost, then reconnected", {0, 2}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        ASSERT_EQ(application_->GetTrayImage(), kTrayEnabled);
        ASSERT_TRUE(shows(kTrayEnabled));
        for (int status : row.statuses) report(status);
        EXPECT_NE(Controller()->GetPortalState(), ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        EXPECT_EQ(application_->GetTrayImage(), kTrayDisabled);
        EXPECT_TRUE(shows(kTrayDisabled));
        // A sign-in attempt during the loss: its animation's end keeps the offline picture.
        Controller()->OnStartTrayIconLoginAnimation();
        application_->GetAnimationTimer()->stop();
        application_->OnIconAnimationTimer();
        Controller()->OnStopTrayIconLoginAnimation();
        EXPECT_EQ(application_->GetTrayImage(), kTrayDisabled);
        // Signed in again.
        Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        EXPECT_EQ(application_->GetTrayImage(), kTrayEnabled);
        EXPECT_TRUE(shows(kTrayEnabled));
    }
    // Lost during a call: the call goes on under the signed-in picture; its end shows the loss.
    Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    Controller()->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
    report(0);
    EXPECT_EQ(application_->GetTrayImage(), kTrayEnabled);
    Controller()->OnConferenceEnded(false);
    Controller()->GetNetworkLossTimer()->stop();
    EXPECT_EQ(Controller()->GetPortalState(), ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
    EXPECT_EQ(application_->GetTrayImage(), kTrayDisabled);
    EXPECT_TRUE(shows(kTrayDisabled));
    Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    EXPECT_EQ(application_->GetTrayImage(), kTrayEnabled);
    // Signed out after a loss: offline, and a later sign-in shows the signed-in picture.
    report(0);
    Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT);
    EXPECT_EQ(application_->GetTrayImage(), kTrayDisabled);
    Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    EXPECT_EQ(application_->GetTrayImage(), kTrayEnabled);
    Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT);
    EXPECT_EQ(application_->GetTrayImage(), kTrayDisabled);
    // For the other tests of this process: idle and signed out, as before.
    Controller()->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT);
}

// Frames 0 to 5 and one step more on frame 5, then 0 again; a stop shows the menu state's
// picture and keeps the frame, so the next start goes on from there. The steps are driven here.
TEST_F(NDApplicationTrayX11, LoginAnimationStepsStopsAndGoesOn)
{
    QAction* logIn = Actions()[1];
    ASSERT_NE(logIn, nullptr);
    application_->OnMenuStatusChanged(AppMenuState::Offline);
    ASSERT_TRUE(logIn->isEnabled());
    Controller()->OnStartTrayIconLoginAnimation();
    EXPECT_TRUE(application_->GetAnimationTimer()->isActive());
    EXPECT_FALSE(logIn->isEnabled());
    // The steps of this test are its own.
    application_->GetAnimationTimer()->stop();
    // The counter keeps its value across runs: step to the start of a cycle first.
    for (int i = 0; i < 7 && application_->GetAnimationFrame() != 0; ++i)
        application_->OnIconAnimationTimer();
    ASSERT_EQ(application_->GetAnimationFrame(), 0);
    std::vector<QString> images;
    for (int tick = 0; tick < 8; ++tick)
    {
        application_->OnIconAnimationTimer();
        images.push_back(application_->GetTrayImage());
    }
    EXPECT_EQ(images,
              (std::vector<QString>{TrayFrame(0), TrayFrame(1), TrayFrame(2), TrayFrame(3),
                                    TrayFrame(4), TrayFrame(5), TrayFrame(5), TrayFrame(0)}));
    // A new run from frame 0: three steps, a stop, a start.
    for (int i = 0; i < 6; ++i) application_->OnIconAnimationTimer();
    ASSERT_EQ(application_->GetAnimationFrame(), 0);
    for (int i = 0; i < 3; ++i) application_->OnIconAnimationTimer();
    EXPECT_EQ(application_->GetTrayImage(), TrayFrame(2));
    application_->OnMenuStatusChanged(AppMenuState::External | AppMenuState::SignedIn);
    Controller()->OnStopTrayIconLoginAnimation();
    EXPECT_FALSE(application_->GetAnimationTimer()->isActive());
    EXPECT_EQ(application_->GetTrayImage(), kTrayRegistered);
    Controller()->OnStartTrayIconLoginAnimation();
    application_->GetAnimationTimer()->stop();
    application_->OnIconAnimationTimer();
    EXPECT_EQ(application_->GetTrayImage(), TrayFrame(3));
    Controller()->OnStopTrayIconLoginAnimation();
    application_->OnMenuStatusChanged(AppMenuState::Offline);
    EXPECT_EQ(application_->GetTrayImage(), kTrayDisabled);
}

// An automatic sign-in's balloon: the program's name over the server's text.
TEST_F(NDApplicationTrayX11, AutomaticSignInShowsABalloon)
{
    ASSERT_TRUE(QSystemTrayIcon::supportsMessages());
    Controller()->OnAutoLogInStarted(QStringLiteral("portal.example"), QStringLiteral("user1"));
    QWidget* balloon = nullptr;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (QLatin1String(widget->metaObject()->className()) ==
                        QLatin1String("QBalloonTip") &&
                    widget->isVisible())
                    balloon = widget;
            return balloon != nullptr;
        },
        kTrayWaitMs));
    QStringList texts;
    for (QLabel* label : balloon->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("NabroDesktop"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("portal.example"))) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.join('|').contains(QStringLiteral("user1")));
    balloon->close();
}

// What a double click opens, in order of the cases, without ever signing out; a right click
// opens the menu and does nothing else.
TEST_F(NDApplicationTrayX11, DoubleClickOpensTheWindowThatFits)
{
    NDController* controller = Controller();
    // Signed out: the login window.
    controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT);
    if (controller->GetLoginWindow() != nullptr)
        controller->GetLoginWindow()->hide();
    {
        NDTestLogCapture capture;
        ASSERT_TRUE(DoubleClickTheIcon());
        ASSERT_NE(controller->GetLoginWindow(), nullptr);
        EXPECT_TRUE(NDTestWaitUntil([&] { return controller->GetLoginWindow()->isVisible(); },
                                    kTrayWaitMs));
        EXPECT_TRUE(
            TrayLogged(capture, "AppGuiUser", ND_LOG_INFO, "Double clicked the application icon"));
        EXPECT_TRUE(
            TrayLogged(capture, "AppGui", ND_LOG_INFO, "double click. Action=0 Portal=10 \t"));
        EXPECT_TRUE(TrayLogged(capture, "AppGui", ND_LOG_INFO, "Show login window"));
        // The first click of the pair is a single click of its own: nothing to warn about.
        EXPECT_FALSE(TrayLogged(capture, "AppGui", ND_LOG_WARNING, "NO action is taken"));
    }
    controller->GetLoginWindow()->hide();

    // Signed in: the favourites window, unless a second start knocks right after the user
    // closed it.
    controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    controller->ShowFavoritesWindow(nullptr, false);
    NDFavoritesWindow* favorites = controller->GetFavoritesWindow();
    ASSERT_NE(favorites, nullptr);
    favorites->hide();
    favorites->SetClosedByUser(false);
    favorites->SetLastClosedTime(QDateTime::currentDateTime().addMSecs(-1000));
    {
        NDTestLogCapture capture;
        application_->OnActOnIPCMessage();
        EXPECT_FALSE(favorites->isVisible());
        EXPECT_TRUE(TrayLogged(capture, "AppGui", ND_LOG_INFO, "May be Showing favorites"));
        const std::string warning = "NO action is taken on double click. Action=" +
                                    std::to_string(controller->GetActionState()) + " Portal=5 \t";
        EXPECT_TRUE(TrayLogged(capture, "AppGui", ND_LOG_WARNING, warning));
    }
    {
        NDTestLogCapture capture;
        ASSERT_TRUE(DoubleClickTheIcon());
        EXPECT_TRUE(NDTestWaitUntil([&] { return favorites->isVisible(); }, kTrayWaitMs));
        EXPECT_TRUE(TrayLogged(capture, "AppGui", ND_LOG_INFO, "Showing favorites"));
    }
    favorites->hide();
    favorites->SetLastClosedTime(QDateTime::currentDateTime().addSecs(-60));
    application_->OnActOnIPCMessage();
    EXPECT_TRUE(favorites->isVisible());
    favorites->hide();

    // In a call: the call window.
    controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
    controller->GetCallWindow()->hide();
    {
        NDTestLogCapture capture;
        ASSERT_TRUE(DoubleClickTheIcon());
        EXPECT_TRUE(
            NDTestWaitUntil([&] { return controller->GetCallWindow()->isVisible(); }, kTrayWaitMs));
        EXPECT_TRUE(TrayLogged(capture, "AppGui", ND_LOG_INFO, "Showing Call window"));
        EXPECT_FALSE(favorites->isVisible());
    }
    controller->GetCallWindow()->hide();
    controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);

    // A double click only brings a window, whatever the sign-in: an outside sign-in (an automatic
    // sign-in waiting for its banner) gets the login window, a user whose connection is lost, and
    // whom the program signs in again once the services are back, the contacts window. No logout
    // reaches the bridge and the portal state stays.
    auto* bridge = qobject_cast<NDRecordingBridge*>(controller->GetClientBridge());
    ASSERT_NE(bridge, nullptr);
    const struct
    {
        NDControllerPortalState state;
        bool contacts;  // else the login window
    } brought[] = {
        // Lost while signed in, as the program goes there; an outside sign-in last, since it
        // discards the contacts window.
        {ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY, true},
        {ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY, true},
        {ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY, true},
        {ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, false},
        {ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE, false},
    };
    for (const auto& row : brought)
    {
        SCOPED_TRACE(int(row.state));
        if (row.contacts)
            controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        controller->SetPortalState(row.state);
        ASSERT_EQ(controller->GetPortalState(), row.state);
        favorites = controller->GetFavoritesWindow();
        ASSERT_EQ(favorites != nullptr, row.contacts);
        if (favorites != nullptr)
            favorites->hide();
        if (controller->GetLoginWindow() != nullptr)
            controller->GetLoginWindow()->hide();
        const size_t requestsBefore = bridge->Requests().size();
        NDTestLogCapture capture;
        ASSERT_TRUE(DoubleClickTheIcon());
        // A sign-out would discard the contacts window: watched, not owned.
        const QPointer<QWidget> expected =
            row.contacts ? static_cast<QWidget*>(favorites)
                         : static_cast<QWidget*>(controller->GetLoginWindow());
        ASSERT_FALSE(expected.isNull());
        EXPECT_TRUE(
            NDTestWaitUntil([&] { return expected && expected->isVisible(); }, kTrayWaitMs));
        const QPointer<QWidget> other =
            row.contacts ? static_cast<QWidget*>(controller->GetLoginWindow())
                         : static_cast<QWidget*>(controller->GetFavoritesWindow());
        EXPECT_TRUE(other.isNull() || !other->isVisible());
        EXPECT_TRUE(TrayLogged(capture, "AppGui", ND_LOG_INFO,
                               row.contacts ? "Showing favorites" : "Show login window"));
        EXPECT_FALSE(TrayLogged(capture, "AppGui", ND_LOG_INFO, "Logging out as guest"));
        EXPECT_EQ(controller->GetPortalState(), row.state);
        const std::vector<NDRecordingBridge::Received> requests = bridge->Requests();
        for (size_t i = requestsBefore; i < requests.size(); ++i)
            EXPECT_NE(requests[i].request->GetRequestType(), ND_REQUEST_TYPE_LOGOUT);
    }
    if (controller->GetFavoritesWindow() != nullptr)
        controller->GetFavoritesWindow()->hide();
    if (controller->GetLoginWindow() != nullptr)
        controller->GetLoginWindow()->hide();

    // A right click opens the menu and is neither taken for a double click nor warned about.
    controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT);
    QWidget* icon = TrayIconWidget();
    ASSERT_TRUE(NDXProbe::MouseMove(icon, icon->rect().center()));
    {
        NDTestLogCapture capture;
        const int before = activations_;
        ASSERT_TRUE(NDXProbe::Click(3));
        EXPECT_TRUE(NDTestWaitUntil([&] { return activations_ > before; }, kTrayWaitMs));
        EXPECT_TRUE(
            NDTestWaitUntil([] { return application_->GetTrayMenu()->isVisible(); }, kTrayWaitMs));
        EXPECT_FALSE(
            TrayLogged(capture, "AppGuiUser", ND_LOG_INFO, "Double clicked the application icon"));
        EXPECT_FALSE(TrayLogged(capture, "AppGui", ND_LOG_WARNING, "NO action is taken"));
        EXPECT_FALSE(TrayLogged(capture, "AppGui", ND_LOG_INFO, "double click. Action="));
    }
    application_->GetTrayMenu()->hide();
}
