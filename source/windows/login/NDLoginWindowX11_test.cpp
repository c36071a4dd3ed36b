// The login window on a real X server under openbox, made and shown by the controller over the
// recording bridge, read and driven from outside: its hints, name and allowed actions, its
// picture, keys and typing into its fields, the portal probe on the real clock, and a sign-in by
// mouse with the button animation, the blue status text, cancel and the shake.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>

#include "NDController.h"
#include "NDLoginWindow.h"
#include "NDLoginWindowTestSupport.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalType.h"
#include "NDRequestTypes.h"
#include "NDShellTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
QString LoginWindowX11Hex(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}

// Shows the window until the manager has mapped it and given it the focus (a window mapped while
// the manager starts stays unmapped).
bool LoginWindowX11ShowManaged(QWidget* window)
{
    for (int i = 0; i < 5; ++i)
    {
        if (QTest::qWaitForWindowExposed(window, 1000))
        {
            window->activateWindow();
            return QTest::qWaitForWindowActive(window, 2000);
        }
        window->hide();
        window->show();
    }
    return false;
}

bool LoginWindowX11ClickInto(QWidget* widget)
{
    return NDXProbe::MouseMove(widget, widget->rect().center()) && NDXProbe::Click() &&
           QTest::qWaitFor(
               [&]
               {
                   QWidget* focus = QApplication::focusWidget();
                   return focus == widget || widget->isAncestorOf(focus);
               },
               3000);
}

// The probe pairs the bridge holds: (page address, portal-type portal) of each request.
struct LoginWindowX11Probes
{
    QStringList pages;
    QStringList portals;
};

LoginWindowX11Probes LoginWindowX11TakeProbes(NDLoginWindowHarness& h)
{
    LoginWindowX11Probes probes;
    for (const auto& request : h.TakeAll())
    {
        if (request->GetRequestType() == ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL)
            probes.pages.append(
                static_cast<NDRequestResponseGetChangePasswordHtmlUrl*>(request.get())
                    ->GetPortal());
        else if (request->GetRequestType() == ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE)
            probes.portals.append(
                static_cast<NDRequestResponsePortalType*>(request.get())->GetPortal());
    }
    return probes;
}

class NDLoginWindowX11 : public NDWindowManagerTest
{
};

}  // namespace

TEST_F(NDLoginWindowX11, HintsNameActionsAndPicture)
{
    NDLoginWindowHarness h;
    ASSERT_TRUE(LoginWindowX11ShowManaged(h.window));
    const NDXWindowInfo info = NDXProbe::Window(h.window);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(QSize(545, 371), info.size);
    EXPECT_EQ(QString::fromUtf16(u"NabroDesktop\u2122 - Log in"), info.netWmName);
    EXPECT_TRUE(info.normalHints.contains(QStringLiteral("minimum size: 545 by 371")))
        << info.normalHints.toStdString();
    EXPECT_TRUE(info.normalHints.contains(QStringLiteral("maximum size: 545 by 371")))
        << info.normalHints.toStdString();
    // What the window manager allows: no maximising; closing and minimising stay.
    QString actions;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            actions = NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                                    {QStringLiteral("-id"), LoginWindowX11Hex(h.window->winId()),
                                     QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
            return actions.contains(QLatin1String("_NET_WM_ACTION_CLOSE"));
        },
        3000))
        << actions.toStdString();
    EXPECT_FALSE(actions.contains(QLatin1String("MAXIMIZE"))) << actions.toStdString();
    EXPECT_TRUE(actions.contains(QLatin1String("_NET_WM_ACTION_MINIMIZE")))
        << actions.toStdString();

    // An opaque window with a status line: the screen holds what the window paints.
    h.window->SetStatus(3);
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(h.window));
    // The connecting text is drawn in pure blue.
    QLabel* status = h.window->Form().StatusLabel;
    const QRect area(status->mapTo(h.window, QPoint(0, 0)), status->size());
    int blue = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (probe.Pixel(x, y) == QColor(0, 0, 255))
                ++blue;
    EXPECT_GT(blue, 10);
}

TEST_F(NDLoginWindowX11, KeysTypingAndTheProbe)
{
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    ASSERT_TRUE(LoginWindowX11ShowManaged(h.window));
    h.Drop();

    // A fresh window: the button stays disabled with all three fields filled; keypad Enter in
    // the password field does nothing, Return sends one login.
    {
        QSignalBlocker quiet(form.ServerCombo);
        form.ServerCombo->setEditText(QStringLiteral("portal.test"));
    }
    ASSERT_TRUE(LoginWindowX11ClickInto(form.UsernameEdit));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("ann")));
    ASSERT_TRUE(LoginWindowX11ClickInto(form.PasswordEdit));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("pw")));
    EXPECT_EQ(QStringLiteral("pw"), form.PasswordEdit->text());
    EXPECT_EQ(0, h.window->GetLoginMode());
    EXPECT_FALSE(form.loginButton->isEnabled());
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("KP_Enter")));
    QTest::qWait(150);
    EXPECT_TRUE(h.Types().empty());
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Return")));
    ASSERT_TRUE(h.bridge->WaitForRequests(1, 20000));
    {
        auto sent = h.TakeAll();
        ASSERT_EQ(1u, sent.size());
        ASSERT_EQ(ND_REQUEST_TYPE_LOGIN, sent[0]->GetRequestType());
        auto* login = static_cast<NDRequestResponseLogin*>(sent[0].release());
        EXPECT_EQ(QStringLiteral("ann"), login->GetUserName());
        EXPECT_EQ(QStringLiteral("pw"), login->GetPassword());
        EXPECT_EQ(QStringLiteral("portal.test"), login->GetPortal());
        login->SetStatus(2);
        login->SetErrorCode(1);
        h.controller->SendResponseToLoginWindow(login);
        EXPECT_EQ(0, h.window->GetButtonState());
        ASSERT_TRUE(NDTestWindowShakes(h.window));
    }

    // Two edits a second apart: one probe pair, two seconds after the second; the page over
    // HTTPS, the portal type for the trimmed text.
    ASSERT_TRUE(LoginWindowX11ClickInto(form.ServerCombo));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("a.test")));
    QTest::qWait(1000);
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("portal.test ")));
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    EXPECT_EQ(1, h.window->GetLoginMode());
    ASSERT_TRUE(h.bridge->WaitForRequests(2, 20000));
    const qint64 waited = sinceLastKey.elapsed();
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 3000);
    LoginWindowX11Probes probes = LoginWindowX11TakeProbes(h);
    EXPECT_EQ(QStringList{QStringLiteral("https://portal.test")}, probes.pages);
    EXPECT_EQ(QStringList{QStringLiteral("portal.test")}, probes.portals);
}

TEST_F(NDLoginWindowX11, SignInByMouseCancelAndShake)
{
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    ASSERT_TRUE(LoginWindowX11ShowManaged(h.window));
    QSignalSpy trayStart(h.window, &NDLoginWindow::StartTrayIconLoginAnimation);

    // Another portal typed after the password clears it while the button stays enabled: a click
    // then gives status 2 and a shake of ten pixels each way, back within 300 ms; an emptied
    // portal gives status 12.
    h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
    form.ServerCombo->setEditText(QStringLiteral("other.test"));
    ASSERT_TRUE(form.PasswordEdit->text().isEmpty());
    ASSERT_TRUE(form.loginButton->isEnabled());
    ASSERT_TRUE(NDXProbe::MouseMove(form.loginButton, form.loginButton->rect().center()));
    ASSERT_TRUE(NDXProbe::Click());
    EXPECT_EQ(2, h.window->GetStatus());
    int widest = 0;
    EXPECT_TRUE(NDTestWindowShakes(h.window, kNDTestShakeWaitMs, &widest));
    EXPECT_EQ(10, widest);
    form.PasswordEdit->setText(QStringLiteral("pw"));
    emit form.PasswordEdit->textEdited(QStringLiteral("pw"));
    form.ServerCombo->setEditText(QString());
    ASSERT_TRUE(form.loginButton->isEnabled());
    ASSERT_TRUE(NDXProbe::Click());
    EXPECT_EQ(12, h.window->GetStatus());
    EXPECT_TRUE(NDTestWindowShakes(h.window));
    h.Drop();

    // A valid click: the button shrinks, then the cancel button takes its place.
    h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
    ASSERT_TRUE(form.loginButton->isEnabled());
    ASSERT_TRUE(NDXProbe::MouseMove(form.loginButton, form.loginButton->rect().center()));
    QElapsedTimer clicked;
    clicked.start();
    ASSERT_TRUE(NDXProbe::Click());
    QList<QRect> seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            seen.append(form.loginButton->geometry());
            return h.window->GetButtonState() == 1;
        },
        2000));
    const qint64 swapped = clicked.elapsed();
    EXPECT_GE(swapped, 90);
    EXPECT_LT(swapped, 1000);
    // Somewhere on the way from (24, 343, 79 x 27) to a point at (64, 358).
    bool shrinking = false;
    for (const QRect& rect : seen)
        if (rect.width() < 79 && rect.width() > 0 && rect.x() > 24 && rect.x() < 64)
            shrinking = true;
    EXPECT_TRUE(shrinking);
    EXPECT_EQ(QRect(64, 358, 0, 0), form.loginButton->geometry());
    EXPECT_TRUE(form.loginButton->isHidden());
    EXPECT_FALSE(form.cancelButton->isHidden());
    EXPECT_EQ(QRect(256, 236, 130, 29), form.cancelButton->geometry());
    EXPECT_FALSE(h.window->GetAnimationLabel()->isHidden());
    EXPECT_EQ(1, trayStart.count());
    EXPECT_EQ(QString::fromUtf16(
                  u"<span style=\"color:blue\">Connecting to the NabroPortal\u2026</span>"),
              form.StatusLabel->text());
    {
        auto sent = h.TakeAll();
        ASSERT_EQ(1u, sent.size());
        ASSERT_EQ(ND_REQUEST_TYPE_LOGIN, sent[0]->GetRequestType());
        auto* login = static_cast<NDRequestResponseLogin*>(sent[0].get());
        EXPECT_TRUE(login->IsPortalHistoryRefresh());
        EXPECT_FALSE(login->IsAutoLogin());
        EXPECT_EQ(login->GetRequestId(), h.window->GetLastLoginRequestId());
    }

    // Cancel by mouse: one logout request, the red text, the login button back.
    QTest::qWait(50);
    ASSERT_TRUE(NDXProbe::MouseMove(form.cancelButton, form.cancelButton->rect().center()));
    ASSERT_TRUE(NDXProbe::Click());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->GetButtonState() == 0; }, 20000));
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LOGOUT}, h.Types());
    EXPECT_EQ(QStringLiteral("<span style=\"color:red\">Login cancelled</span>"),
              form.StatusLabel->text());
    EXPECT_FALSE(form.loginButton->isHidden());
    EXPECT_EQ(QRect(256, 236, 130, 29), form.loginButton->geometry());
}
