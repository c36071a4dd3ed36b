// The web-proxy credentials dialog with the real controller over the recording bridge: the read
// of the stored credentials after opening, the store with what was typed, and the hand-back of
// the sign-in or guest join that waits in it (sent again, answered as failed, or abandoned).

#include "NDWebProxyWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerTestSupport.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseWebProxy.h"
#include "NDRequestTypes.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
constexpr int kWebProxyWaitMs = 20000;

class WebProxyHarness
{
public:
    WebProxyHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; }))
    {
        // Stands in for the login window until the controller has one: what it is handed and
        // does not keep ends here.
        QObject::connect(controller, &NDController::SigSendResponseToLoginWindow,
                         [this](NDRequestResponse* response)
                         {
                             ++handedToLoginWindow;
                             if (controller->GetLoginWindow() == nullptr &&
                                 response != controller->GetLoginController()->GetPendingLogin())
                                 delete response;
                         });
    }
    ~WebProxyHarness()
    {
        Drop();
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    WebProxyHarness(const WebProxyHarness&) = delete;
    WebProxyHarness& operator=(const WebProxyHarness&) = delete;

    std::vector<NDRequestResponse*> Settle()
    {
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        QCoreApplication::processEvents();
        std::vector<NDRequestResponse*> all;
        for (const auto& entry : bridge->Requests()) all.push_back(entry.request);
        return all;
    }
    void Drop()
    {
        for (NDRequestResponse* request : Settle()) delete request;
        bridge->TakeRequests();
    }
    // Every request the bridge holds, taken over by the caller.
    std::vector<NDRequestResponse*> TakeAll()
    {
        std::vector<NDRequestResponse*> all = Settle();
        bridge->TakeRequests();
        return all;
    }
    // Waits until the bridge holds a request of that type and takes it alone.
    template <typename T>
    T* WaitFor(int type)
    {
        T* found = nullptr;
        NDTestWaitUntil(
            [&]
            {
                for (NDRequestResponse* request : Settle())
                    if (request->GetRequestType() == type)
                        found = static_cast<T*>(request);
                return found != nullptr;
            },
            kWebProxyWaitMs);
        if (found == nullptr)
            return nullptr;
        std::vector<NDRequestResponse*> all = TakeAll();
        for (NDRequestResponse* request : all)
            if (request != found)
                bridge->RunOnBridgeThread([this, request] { bridge->OnIncomingRequest(request); });
        return found;
    }
    // The bridge's answer, from its own thread.
    void Answer(NDRequestResponse* answer)
    {
        bridge->RunOnBridgeThread([this, answer] { emit bridge->SendPlugInResponse(answer); });
        QCoreApplication::processEvents();
    }
    // A typed sign-in that reached the bridge, answered there: the web proxy wants credentials.
    NDRequestResponseLogin* SignInRefusedByProxy(const QString& user = QStringLiteral("user1"))
    {
        controller->OnRequest(new NDRequestResponseLogin(
            user, QStringLiteral("pw"), QStringLiteral("https://p.test"), true, false));
        auto* login = WaitFor<NDRequestResponseLogin>(ND_REQUEST_TYPE_LOGIN);
        if (login == nullptr)
            return nullptr;
        Drop();
        login->SetStatus(2);
        login->SetErrorCode(4);
        Answer(login);
        return login;
    }
    NDWebProxyWindow* Dialog() const { return controller->GetWebProxyWindow(); }
    template <typename T>
    T* Child(const char* name) const
    {
        return Dialog() ? Dialog()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // The dialog's read of the stored credentials, once it has reached the bridge.
    NDRequestResponseWebProxy* TakeRead()
    {
        return WaitFor<NDRequestResponseWebProxy>(ND_REQUEST_TYPE_WEB_PROXY);
    }

    int liveBefore;
    int handedToLoginWindow = 0;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
};

NDRequestResponseJoinLinkAsGuest* WebProxyGuestJoinAnswer(int result)
{
    auto* join = new NDRequestResponseJoinLinkAsGuest();
    join->SetResult(result);
    join->SetPortal(QStringLiteral("https://g.example"));
    join->SetRoomKey(QStringLiteral("GuestKey"));
    join->SetGuestName(QStringLiteral("Gina"));
    join->SetVersionChecked(true);
    return join;
}

// Types each character as a key press carrying it, as a keyboard layout would deliver it.
void WebProxyTypeInto(QWidget* widget, const QString& text)
{
    for (const QChar character : text)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(widget, &release);
    }
}

int WebProxyCountOfType(const std::vector<NDRequestResponse*>& requests, int type)
{
    int count = 0;
    for (NDRequestResponse* request : requests)
        if (request->GetRequestType() == type)
            ++count;
    return count;
}
}  // namespace

TEST(NDWebProxyDialog, OpeningForASignInReadsTheStoredCredentials)
{
    for (int readStatus : {1, 2})
    {
        SCOPED_TRACE(readStatus);
        WebProxyHarness h;
        QPointer<NDRequestResponseLogin> login = h.SignInRefusedByProxy();
        ASSERT_FALSE(login.isNull());
        NDWebProxyWindow* dialog = h.Dialog();
        ASSERT_NE(nullptr, dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(login.data(), dialog->GetRequest());
        EXPECT_EQ(5, login->GetErrorCode());

        // One read, operation 0, and the status line's text.
        QPointer<NDRequestResponseWebProxy> read = h.TakeRead();
        ASSERT_FALSE(read.isNull());
        EXPECT_EQ(0, read->GetOperation());
        EXPECT_EQ("Web proxy user name / password are not correct",
                  h.Child<QLabel>("StatusLabel")->text().toStdString());
        QLineEdit* user = h.Child<QLineEdit>("UsernameEdit");
        QLineEdit* password = h.Child<QLineEdit>("PasswordEdit");
        ASSERT_NE(nullptr, user);
        ASSERT_NE(nullptr, password);
        user->setText(QStringLiteral("typed-before"));

        // The bridge answers the stored name and its marker for the stored password.
        read->SetStatus(readStatus);
        read->SetUserName(QStringLiteral("proxyuser"));
        read->SetPassword(QString::fromLatin1(NDUnchangedPasswordMarker));
        h.Answer(read);
        ASSERT_TRUE(NDTestWaitUntil([&] { return read.isNull(); }, kWebProxyWaitMs));
        EXPECT_EQ(QLineEdit::Password, password->echoMode());
        if (readStatus == 1)
        {
            EXPECT_EQ("proxyuser", user->text().toStdString());
            EXPECT_EQ(NDUnchangedPasswordMarker, password->text().toStdString());
        }
        else
        {
            EXPECT_EQ("typed-before", user->text().toStdString());
            EXPECT_TRUE(password->text().isEmpty());
        }
        // No second read: it runs once, after the dialog is made.
        EXPECT_EQ(0, WebProxyCountOfType(h.Settle(), ND_REQUEST_TYPE_WEB_PROXY));

        // OK without touching the password sends the marker back: the stored one is kept.
        QTest::mouseClick(h.Child<QPushButton>("WebProxyApplyButton"), Qt::LeftButton);
        QPointer<NDRequestResponseWebProxy> store = h.TakeRead();
        ASSERT_FALSE(store.isNull());
        EXPECT_EQ(1, store->GetOperation());
        EXPECT_EQ(readStatus == 1 ? NDUnchangedPasswordMarker : "",
                  store->GetPassword().toStdString());
        // A failed store: the dialog stays with its sign-in.
        store->SetStatus(2);
        store->SetErrorCode(1);
        h.Answer(store);
        ASSERT_TRUE(NDTestWaitUntil([&] { return store.isNull(); }, kWebProxyWaitMs));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(login.data(), dialog->GetRequest());
        delete login.data();
    }
}

TEST(NDWebProxyDialog, StoringAndTheSignInsHandBack)
{
    const struct
    {
        const char* name;
        const char* user;
        const char* password;
        bool remember;
        bool ok;          // OK, else Cancel
        int storeStatus;  // the bridge's answer to the store
        bool staysOpen;
        const char* outcome;  // "resent", "failed", "waits"
    } rows[] = {
        {"stored", "proxyuser", "s3cret", true, true, 1, false, "resent"},
        {"stored, empty fields", "", "", false, true, 1, false, "resent"},
        {"store failed", "proxyuser", "wrong", false, true, 2, true, "waits"},
        {"cancelled", "proxyuser", "s3cret", true, false, 0, false, "failed"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        WebProxyHarness h;
        QPointer<NDRequestResponseLogin> login = h.SignInRefusedByProxy();
        ASSERT_FALSE(login.isNull());
        NDWebProxyWindow* dialog = h.Dialog();
        ASSERT_NE(nullptr, dialog);
        delete h.TakeRead();
        QSignalSpy done(dialog, &NDWebProxyWindow::WebProxyWindowDone);
        h.Child<QLineEdit>("UsernameEdit")->setText(QString::fromUtf8(row.user));
        h.Child<QLineEdit>("PasswordEdit")->setText(QString::fromUtf8(row.password));
        EXPECT_FALSE(h.Child<QCheckBox>("RememberMe")->isChecked());
        h.Child<QCheckBox>("RememberMe")->setChecked(row.remember);
        NDTestLogCapture capture;
        if (!row.ok)
        {
            QTest::mouseClick(h.Child<QPushButton>("WebProxyCancelButton"), Qt::LeftButton);
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(1, done.count());
            // Answered to its sender as failed: nothing reaches the bridge, and the login
            // controller reports the sign-in's error.
            const std::vector<NDRequestResponse*> sent = h.Settle();
            EXPECT_EQ(0, WebProxyCountOfType(sent, ND_REQUEST_TYPE_LOGIN));
            EXPECT_EQ(0, WebProxyCountOfType(sent, ND_REQUEST_TYPE_WEB_PROXY));
            EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "Error in login=5"));
            EXPECT_EQ(nullptr, dialog->GetRequest());
            continue;
        }
        QTest::mouseClick(h.Child<QPushButton>("WebProxyApplyButton"), Qt::LeftButton);
        QPointer<NDRequestResponseWebProxy> store = h.TakeRead();
        ASSERT_FALSE(store.isNull());
        EXPECT_EQ(1, store->GetOperation());
        EXPECT_EQ(row.user, store->GetUserName().toStdString());
        EXPECT_EQ(row.password, store->GetPassword().toStdString());
        EXPECT_EQ(row.remember, store->IsRememberMe());
        store->SetStatus(row.storeStatus);
        store->SetErrorCode(row.storeStatus == 1 ? 0 : 1);
        h.Answer(store);
        ASSERT_TRUE(NDTestWaitUntil([&] { return store.isNull(); }, kWebProxyWaitMs));
        EXPECT_EQ(row.staysOpen, dialog->isVisible());
        EXPECT_EQ("Web proxy user name / password are not correct",
                  h.Child<QLabel>("StatusLabel")->text().toStdString());
        if (std::string(row.outcome) == "resent")
        {
            // The same sign-in reaches the bridge a second time, marked to be sent again.
            auto* again = h.WaitFor<NDRequestResponseLogin>(ND_REQUEST_TYPE_LOGIN);
            ASSERT_EQ(login.data(), again);
            EXPECT_EQ(4, again->GetErrorCode());
            EXPECT_EQ(1, done.count());
            EXPECT_EQ(nullptr, dialog->GetRequest());
            delete again;
        }
        else
        {
            EXPECT_EQ(0, done.count());
            EXPECT_EQ(5, login->GetErrorCode());
            EXPECT_EQ(0, WebProxyCountOfType(h.Settle(), ND_REQUEST_TYPE_LOGIN));
            delete login.data();
        }
    }
}

TEST(NDWebProxyDialog, ShowingsHidingsAndTheirRequests)
{
    WebProxyHarness h;
    QPointer<NDRequestResponseLogin> first = h.SignInRefusedByProxy(QStringLiteral("first"));
    ASSERT_FALSE(first.isNull());
    NDWebProxyWindow* dialog = h.Dialog();
    ASSERT_NE(nullptr, dialog);
    delete h.TakeRead();
    QSignalSpy done(dialog, &NDWebProxyWindow::WebProxyWindowDone);

    // A sign-in gone before the dialog hides: the hide hands nothing back.
    delete first.data();
    dialog->hide();
    EXPECT_EQ(0, done.count());

    // Shown again for a new sign-in: RememberMe starts unchecked again.
    dialog->findChild<QCheckBox*>(QStringLiteral("RememberMe"))->setChecked(true);
    QPointer<NDRequestResponseLogin> second = h.SignInRefusedByProxy(QStringLiteral("second"));
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(dialog, h.Dialog());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->findChild<QCheckBox*>(QStringLiteral("RememberMe"))->isChecked());
    EXPECT_EQ(second.data(), dialog->GetRequest());
    EXPECT_EQ(5, second->GetErrorCode());

    // A third sign-in while the dialog is still open: the second is answered as failed at once,
    // the third waits and is the one sent again after the store.
    NDTestLogCapture capture;
    QPointer<NDRequestResponseLogin> third = h.SignInRefusedByProxy(QStringLiteral("third"));
    ASSERT_FALSE(third.isNull());
    EXPECT_EQ(1, done.count());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_ERROR, "Error in login=5"));
    EXPECT_EQ(third.data(), dialog->GetRequest());
    EXPECT_EQ(5, third->GetErrorCode());
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("WebProxyApplyButton")),
                      Qt::LeftButton);
    NDRequestResponseWebProxy* store = h.TakeRead();
    ASSERT_NE(nullptr, store);
    store->SetStatus(1);
    h.Answer(store);
    auto* again = h.WaitFor<NDRequestResponseLogin>(ND_REQUEST_TYPE_LOGIN);
    ASSERT_EQ(third.data(), again);
    EXPECT_EQ("third", again->GetUserName().toStdString());
    EXPECT_EQ(2, done.count());
    // Handed back once: a late second success hands nothing back again.
    auto* late = new NDRequestResponseWebProxy();
    late->SetOperation(1);
    late->SetStatus(1);
    h.Answer(late);
    dialog->show();
    dialog->hide();
    EXPECT_EQ(2, done.count());
    EXPECT_EQ(4, again->GetErrorCode());
    delete again;
}

TEST(NDWebProxyDialog, GuestJoinCancelledOrSentAgain)
{
    for (bool cancel : {true, false})
    {
        SCOPED_TRACE(cancel ? "Cancel" : "stored");
        WebProxyHarness h;
        h.Answer(WebProxyGuestJoinAnswer(8));
        NDWebProxyWindow* dialog = h.Dialog();
        ASSERT_NE(nullptr, dialog);
        ASSERT_TRUE(dialog->isVisible());
        QPointer<NDRequestResponse> copy = dialog->GetRequest();
        ASSERT_FALSE(copy.isNull());
        EXPECT_EQ(0, copy->GetErrorCode());
        delete h.TakeRead();
        QSignalSpy done(dialog, &NDWebProxyWindow::WebProxyWindowDone);
        if (cancel)
        {
            QTest::mouseClick(h.Child<QPushButton>("WebProxyCancelButton"), Qt::LeftButton);
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(0, done.count());
            EXPECT_TRUE(copy.isNull());
            // One guest join reaches the bridge, the one that abandons the join.
            const std::vector<NDRequestResponse*> sent = h.Settle();
            ASSERT_EQ(1u, sent.size());
            ASSERT_EQ(ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST, sent[0]->GetRequestType());
            EXPECT_EQ(1, static_cast<NDRequestResponseJoinLinkAsGuest*>(sent[0])->GetJoinState());
            continue;
        }
        QTest::mouseClick(h.Child<QPushButton>("WebProxyApplyButton"), Qt::LeftButton);
        NDRequestResponseWebProxy* store = h.TakeRead();
        ASSERT_NE(nullptr, store);
        store->SetStatus(1);
        h.Answer(store);
        auto* again =
            h.WaitFor<NDRequestResponseJoinLinkAsGuest>(ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST);
        ASSERT_EQ(copy.data(), again);
        EXPECT_EQ(0, again->GetJoinState());
        EXPECT_EQ("GuestKey", again->GetRoomKey().toStdString());
        EXPECT_EQ(1, done.count());
        delete again;
    }
}

// The dialog owns the copy of a guest join it holds: destroyed with it still held, it frees it.
TEST(NDWebProxyDialog, TheGuestJoinCopyHeldGoesWithTheDialog)
{
    QPointer<NDRequestResponse> copy;
    {
        WebProxyHarness h;
        h.Answer(WebProxyGuestJoinAnswer(8));
        ASSERT_NE(nullptr, h.Dialog());
        copy = h.Dialog()->GetRequest();
        ASSERT_FALSE(copy.isNull());
        delete h.TakeRead();
    }
    EXPECT_TRUE(copy.isNull());
}

TEST(NDWebProxyDialog, CredentialsTakeAtMost63BytesOfUtf8)
{
    NDWebProxyWindow dialog(nullptr, nullptr, nullptr);
    const struct
    {
        const char* name;
        const char* field;
        QString typed;
        int kept;  // characters
    } rows[] = {
        {"ASCII user name", "UsernameEdit", QString(70, QLatin1Char('a')), 63},
        {"two-byte password", "PasswordEdit", QString(40, QChar(0xE9)), 31},
        {"three-byte user name", "UsernameEdit", QString(30, QChar(0x20AC)), 21},
        {"exactly 63", "PasswordEdit", QString(63, QLatin1Char('p')), 63},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(row.field));
        ASSERT_NE(nullptr, edit);
        edit->clear();
        WebProxyTypeInto(edit, row.typed);
        EXPECT_EQ(row.kept, edit->text().size());
        EXPECT_LE(edit->text().toUtf8().size(), 63);
        // A paste beyond the limit is refused whole, not cut.
        edit->clear();
        edit->insert(
            row.typed +
            QStringLiteral("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"));
        EXPECT_TRUE(edit->text().isEmpty());
    }
    // Without a controller the read still goes out through the signal: none left behind here.
    QSignalSpy sent(&dialog, &NDWebProxyWindow::SendRequest);
    ASSERT_TRUE(sent.wait(kWebProxyWaitMs) || sent.count() > 0);
    for (const QList<QVariant>& arguments : sent)
        delete arguments.at(0).value<NDRequestResponse*>();
}

namespace
{
class NDWebProxyDialogX11 : public NDWindowManagerTest
{
};

bool WebProxyClickInto(QWidget* widget)
{
    return NDXProbe::MouseMove(widget, widget->rect().center()) && NDXProbe::Click() &&
           QTest::qWaitFor([&] { return QApplication::focusWidget() == widget; }, kWebProxyWaitMs);
}
}  // namespace

// The real dialog under a window manager: its size and hints as the X server holds them, and
// credentials typed with xdotool reaching the bridge exactly as typed.
TEST_F(NDWebProxyDialogX11, MappedTypedAndStoredAsAUser)
{
    WebProxyHarness h;
    QPointer<NDRequestResponseLogin> login = h.SignInRefusedByProxy();
    ASSERT_FALSE(login.isNull());
    NDWebProxyWindow* dialog = h.Dialog();
    ASSERT_NE(nullptr, dialog);
    delete h.TakeRead();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(dialog));
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog, kWebProxyWaitMs));

    const NDXWindowInfo info = NDXProbe::Window(dialog);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(QSize(400, 250), info.size);
    ASSERT_NO_FATAL_FAILURE(NDExpectNoDecorations(*dialog));
    EXPECT_TRUE(NDTestWaitUntil(
        [&] {
            return NDXProbe::Window(dialog).netWmState.contains(
                QStringLiteral("_NET_WM_STATE_ABOVE"));
        },
        kWebProxyWaitMs));

    ASSERT_TRUE(WebProxyClickInto(h.Child<QLineEdit>("UsernameEdit")));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("proxyuser")));
    ASSERT_TRUE(WebProxyClickInto(h.Child<QLineEdit>("PasswordEdit")));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("pa55-word")));
    QPushButton* ok = h.Child<QPushButton>("WebProxyApplyButton");
    ASSERT_TRUE(NDXProbe::MouseMove(ok, ok->rect().center()) && NDXProbe::Click());
    NDRequestResponseWebProxy* store = h.TakeRead();
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(1, store->GetOperation());
    EXPECT_EQ("proxyuser", store->GetUserName().toStdString());
    EXPECT_EQ("pa55-word", store->GetPassword().toStdString());
    EXPECT_FALSE(store->IsRememberMe());
    store->SetStatus(1);
    h.Answer(store);
    auto* again = h.WaitFor<NDRequestResponseLogin>(ND_REQUEST_TYPE_LOGIN);
    ASSERT_EQ(login.data(), again);
    EXPECT_FALSE(dialog->isVisible());
    delete again;
}
