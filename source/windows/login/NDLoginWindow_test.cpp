// The login window offscreen, made, wired and shown by the controller over the recording bridge:
// its form, remembered portals, environment references, focus, the status line and its language,
// the smart-card mode and the probe answers, the sign-in answers, IndicateAnError, show and hide,
// the forgot-password link and the time-out.

#include "NDLoginWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPointer>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QUrl>

#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDLog.h"
#include "NDLoginInfoCache.h"
#include "NDLoginWindowTestSupport.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalType.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
// The expected rich text is built from the plain text, so a comparison covers wording and colour
// together. QString::arg puts the text in place of %1; a status shown in the wrong colour fails
// although its words are right.
const QString kLoginWindowTestGreen = QStringLiteral("<span style=\"color:green\">%1</span>");
const QString kLoginWindowTestRed = QStringLiteral("<span style=\"color:red\">%1</span>");
const QString kLoginWindowTestBlue = QStringLiteral("<span style=\"color:blue\">%1</span>");

// Runs a window's protected hooks as the window base and the controller do.
void LoginWindowTestProbe(NDLoginWindow* window)
{
    // The window declares this hook protected, and access is checked on the static type, so the
    // call goes through a base pointer; being virtual, it still runs the window's own version.
    // Tests get the probe at once this way, without the 2000 ms wait of the delayed timer.
    static_cast<NDWindowWidget*>(window)->OnDelayedAndFiltered();
}

// Records the URLs the desktop was asked to open, per scheme.
class LoginWindowTestUrlRecorder : public QObject
{
    Q_OBJECT

public:
    // QDesktopServices keeps its handlers per scheme for the whole process and calls them by
    // method name, which is why the class needs Q_OBJECT and why Open must stay a slot taking a
    // QUrl. The file and smb schemes are registered too, so that an attempt to open such a link is
    // recorded here and does not start a program on the desktop.
    LoginWindowTestUrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file", "smb"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "Open");
    }
    // The registration belongs to the process, not to one test, so it is undone for the same four
    // schemes. A scheme added to the constructor's list has to be added here as well.
    ~LoginWindowTestUrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file", "smb"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QStringList opened;

public Q_SLOTS:
    // The URLs are kept as text in the order of the calls, so a test can compare the whole list,
    // and an empty list means that nothing was opened.
    void Open(const QUrl& url) { opened.append(url.toString()); }
};

// The requests of those types, in order.
std::vector<NDRequestResponse*> LoginWindowTestOfType(
    const std::vector<std::unique_ptr<NDRequestResponse>>& all, int type)
{
    // The pointers found are borrowed: the unique pointers in the list go on owning the requests,
    // so the result is good only while the list lives and still holds them. The loop reads each
    // entry without a null test, so call this before LoginWindowTestRelease has emptied a slot of
    // the same list.
    std::vector<NDRequestResponse*> found;
    for (const auto& request : all)
        if (request->GetRequestType() == type)
            found.push_back(request.get());
    return found;
}
// No shake of the window runs and it stands where it began.
bool LoginWindowTestShakeOver(QWidget* window, QPoint home)
{
    // The window also owns an animation for its buttons, so the target is compared to pick out
    // those that move the window itself. The running state and the position are both needed: a
    // shake swings to both sides of its start, so the window can pass through its home position
    // while the shake still runs.
    for (auto* animation : window->findChildren<QPropertyAnimation*>())
        if (animation->targetObject() == window &&
            animation->state() == QAbstractAnimation::Running)
            return false;
    return window->pos() == home;
}

// The window base's delayed timer, which runs the portal probe.
class LoginWindowTestPeek : public NDLoginWindow
{
public:
    using NDLoginWindow::NDLoginWindow;
    // The timer is a member inherited from the window base and not public, so a derived class is
    // needed to read it. Tests can then see that a probe is armed or stopped without waiting for
    // it to be sent.
    bool IsProbePending() const { return delayedTimer->isActive(); }
    // A QTimer keeps its interval while it is stopped, so this value alone does not say that a
    // probe is pending; ask IsProbePending for that.
    int ProbeDelay() const { return delayedTimer->interval(); }
};

// Takes the first request of the type out of the list; the rest stay there to be freed.
NDRequestResponse* LoginWindowTestRelease(std::vector<std::unique_ptr<NDRequestResponse>>& all,
                                          int type)
{
    // Releasing leaves a null pointer in the slot, so the null test is needed for a second call on
    // the same list. With a login and a logout in the list, the first call for the login returns
    // it and leaves null and logout; a second call skips the null and returns nullptr. The caller
    // owns what it gets and must free it or hand it on.
    for (auto& request : all)
        if (request && request->GetRequestType() == type)
            return request.release();
    return nullptr;
}
}  // namespace

// Checks the form as built, before the window has been shown: the widget tree is looked up by
// object name, then come the texts, the initial states and the intervals. The window is made
// directly with no parent and no login cache, so this also holds the constructor to accepting a
// null cache.
TEST(NDLoginWindowForm, TreeTextsTitleAndLogo)
{
    NDLoginWindowHarness h({}, false);
    NDLoginWindow window(nullptr, nullptr, h.controller);
    EXPECT_EQ(QStringLiteral("NDLoginWindow"), window.objectName());
    // Size, minimum and maximum are the same, which pins the window to 545 by 371; the fixed size
    // policies say the same to a layout. The X11 test reads these numbers back from the window
    // manager's hints.
    EXPECT_EQ(QSize(545, 371), window.size());
    EXPECT_EQ(QSize(545, 371), window.minimumSize());
    EXPECT_EQ(QSize(545, 371), window.maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().verticalPolicy());
    const Qt::WindowFlags flags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                                Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    // Masking with the expected flags demands that these are set and lets others be set too. The
    // mask would therefore hide an unwanted maximise button, which is why that flag is tested on
    // its own in the next check.
    EXPECT_EQ(flags, window.windowFlags() & flags);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(QString::fromUtf16(u"NabroDesktop\u2122 - Log in"), window.windowTitle());

    struct Child
    {
        const char* name;
        const char* className;
        const char* parent;
        QRect geometry;  // empty: laid out, not checked
    };
    // The login and cancel buttons share one rectangle because they take each other's place during
    // a sign-in, one of them being hidden. The logo starts at y = -200 with a height of 179, so
    // its lower edge lies 21 pixels above the top of its parent and nothing of it shows until
    // ShowLogo.
    const std::vector<Child> children = {
        {"ClientArea", "QWidget", "NDLoginWindow", {}},
        {"Content", "QWidget", "ClientArea", {}},
        {"LoginWindowClient", "QWidget", "Content", {}},
        {"BottomWidget", "QWidget", "LoginWindowClient", {}},
        {"LoginWidget", "QWidget", "BottomWidget", {}},
        {"ServerLabel", "QLabel", "LoginWidget", {256, 66, 249, 16}},
        {"UsernameLabel", "QLabel", "LoginWidget", {256, 120, 271, 16}},
        {"PasswordLabel", "QLabel", "LoginWidget", {256, 174, 271, 16}},
        {"ServerCombo", "QComboBox", "LoginWidget", {256, 84, 241, 22}},
        {"UsernameEdit", "QLineEdit", "LoginWidget", {256, 138, 181, 22}},
        {"PasswordEdit", "QLineEdit", "LoginWidget", {256, 192, 181, 22}},
        {"loginButton", "QPushButton", "LoginWidget", {256, 236, 130, 29}},
        {"cancelButton", "QPushButton", "LoginWidget", {256, 236, 130, 29}},
        {"line", "QFrame", "LoginWidget", {215, 22, 7, 261}},
        {"LogoImage", "QWidget", "LoginWidget", {12, -200, 195, 179}},
        {"upperCaseWarning", "QWidget", "LoginWidget", {440, 194, 16, 16}},
        {"loginForgotPassword", "QLabel", "LoginWidget", {256, 281, 250, 16}},
        {"forgotPasswordGuide", "QWidget", "LoginWidget", {230, 281, 16, 16}},
        {"StatusLineWidget", "QFrame", "BottomWidget", {}},
        {"StatusLabel", "QLabel", "StatusLineWidget", {}},
        {"StatusBar", "QWidget", "ClientArea", {}},
        {"StatusBarWidget", "QWidget", "StatusBar", {}},
    };
    for (const Child& child : children)
    {
        SCOPED_TRACE(child.name);
        // findChild searches the whole tree, so finding a name does not tell where the widget
        // sits. The parent is checked as well because geometry is relative to it: the same
        // rectangle under another parent would be another place on the screen.
        auto* widget = window.findChild<QWidget*>(QLatin1String(child.name));
        ASSERT_NE(nullptr, widget);
        // The meta-object names the most derived class that has Q_OBJECT, so promoting a form
        // widget to a class of its own fails here until the table names the new class.
        EXPECT_STREQ(child.className, widget->metaObject()->className());
        ASSERT_NE(nullptr, widget->parentWidget());
        EXPECT_EQ(QLatin1String(child.parent), widget->parentWidget()->objectName());
        if (!child.geometry.isEmpty())
        {
            EXPECT_EQ(child.geometry, widget->geometry());
        }
    }
    Ui_NDLoginWindow& form = window.Form();
    EXPECT_TRUE(form.ServerCombo->isEditable());
    EXPECT_EQ(QLineEdit::Password, form.PasswordEdit->echoMode());
    EXPECT_EQ(QFrame::VLine, form.line->frameShape());
    EXPECT_EQ(QSize(0, 25), form.StatusLineWidget->minimumSize());
    // 16777215 is Qt's value for no maximum, so the status line may grow in width while its height
    // stays at exactly 25, given the minimum of 25 before. The status bar is limited in height
    // alone.
    EXPECT_EQ(QSize(16777215, 25), form.StatusLineWidget->maximumSize());
    EXPECT_EQ(QSize(16777215, 10), form.StatusBar->maximumSize());
    EXPECT_EQ(Qt::PointingHandCursor, form.loginButton->cursor().shape());
    EXPECT_EQ(Qt::PointingHandCursor, form.loginForgotPassword->cursor().shape());
    EXPECT_EQ(QStringLiteral("Arial"), form.ServerLabel->font().family());
    EXPECT_EQ(12, form.ServerLabel->font().pointSize());
    EXPECT_EQ(10, form.loginForgotPassword->font().pointSize());
    EXPECT_EQ(QStringLiteral("loginBtn"), form.loginButton->accessibleName());
    EXPECT_EQ(QStringLiteral("cancelBtn"), form.cancelButton->accessibleName());
    EXPECT_EQ(QStringLiteral("Log in"), form.loginButton->text());
    EXPECT_EQ(QStringLiteral("Cancel"), form.cancelButton->text());
    EXPECT_EQ(QStringLiteral("Username:"), form.UsernameLabel->text());
    EXPECT_EQ(QStringLiteral("Password:"), form.PasswordLabel->text());
    EXPECT_EQ(QStringLiteral("NabroPortal:"), form.ServerLabel->text());
    EXPECT_EQ(QStringLiteral("Please enter your NabroPortal before recovering the password"),
              form.loginForgotPassword->toolTip());
    EXPECT_EQ(QStringLiteral("Warning: Your keyboard has CAPS LOCK on."),
              form.upperCaseWarning->toolTip());
    EXPECT_TRUE(form.upperCaseWarning->isHidden());
    EXPECT_TRUE(form.cancelButton->isHidden());
    // With nothing filled in there is nothing to sign in with, and with no portal there is no link
    // to follow, so both start disabled. Later edits and probe answers enable them.
    EXPECT_FALSE(form.loginButton->isEnabled());
    EXPECT_FALSE(form.loginForgotPassword->isEnabled());
    EXPECT_FALSE(form.loginForgotPassword->openExternalLinks());
    EXPECT_EQ(QRect(510, 300, 24, 24), window.GetAnimationLabel()->geometry());
    // The time-out is set up at construction from the default intervals but runs only during a
    // sign-in, so the interval is 60000 while the timer is still inactive.
    EXPECT_EQ(60000, window.GetLoginTimer().interval());
    EXPECT_FALSE(window.GetLoginTimer().isActive());
    EXPECT_EQ(50, window.GetCapsLockTimer()->interval());
    EXPECT_EQ(0, window.GetLoginMode());
    EXPECT_EQ(0, window.GetButtonState());

    // The text step alone empties the status line; the window then writes its status again.
    window.SetStatus(4);
    // retranslateUi is generated from the form and writes the form's own texts, where the status
    // label is empty. LocalizeUI therefore has to write the last status once more after it;
    // without that step a language change would leave the status line blank.
    form.retranslateUi(&window);
    EXPECT_TRUE(form.StatusLabel->text().isEmpty());
    static_cast<NDControlledWindowWidget&>(window).LocalizeUI();
    EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Login cancelled")), form.StatusLabel->text());

    window.ShowLogo();
    // Only y changes, from -200 to 70; x and the size stay as the form set them. The value is read
    // straight after the call, so the move has to be done by the time ShowLogo returns.
    EXPECT_EQ(QRect(12, 70, 195, 179), form.LogoImage->geometry());
}

// Walks through the status codes and compares the full text and colour, then changes the language
// both ways. What the window keeps is the code, not the text, and that is what lets a shown status
// change its language.
TEST(NDLoginWindowStatus, EveryCodeAndALanguageChange)
{
    NDLoginWindowHarness h;
    struct Row
    {
        int code;
        QString html;
    };
    // Codes 0, 8, 9, 13 and the unknown 99 share the red text for not being logged in. GetStatus
    // still returns the code that was set, so a caller must ask for the code and not draw it from
    // the text: after SetStatus(99) the label reads as for 0 while the status is 99.
    const std::vector<Row> rows = {
        {0, kLoginWindowTestRed.arg(QStringLiteral("Not logged in"))},
        {1, kLoginWindowTestGreen.arg(
                QString::fromUtf16(u"Welcome. Please log in to your NabroPortal\u2026"))},
        {2, kLoginWindowTestRed.arg(
                QStringLiteral("Invalid Username/Password or the user account is disabled"))},
        {3, kLoginWindowTestBlue.arg(QString::fromUtf16(u"Connecting to the NabroPortal\u2026"))},
        {4, kLoginWindowTestRed.arg(QStringLiteral("Login cancelled"))},
        {5, kLoginWindowTestRed.arg(QStringLiteral("Login timed out. Please try again."))},
        {6, kLoginWindowTestGreen.arg(QString::fromUtf16(u"Connected. Loading contacts\u2026"))},
        {7, QStringLiteral(
                "<span style=\"color:green\">Secured Server, logging in using HTTPS</span>")},
        {8, kLoginWindowTestRed.arg(QStringLiteral("Not logged in"))},
        {9, kLoginWindowTestRed.arg(QStringLiteral("Not logged in"))},
        {10, QStringLiteral("<span style=\"color:red\">Error: Internal server error. Contact your "
                            "administrator.</span>")},
        {11, QStringLiteral("<span style=\"color:red\">Error: Server is unreachable.</span>")},
        {12, kLoginWindowTestRed.arg(QStringLiteral("Error contacting NabroPortal"))},
        {13, kLoginWindowTestRed.arg(QStringLiteral("Not logged in"))},
        {14, QStringLiteral(
                 "<span style=\"color:red\">Error: Soft certificate error- untrusted root</span>")},
        {99, kLoginWindowTestRed.arg(QStringLiteral("Not logged in"))},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.code);
        h.window->SetStatus(row.code);
        EXPECT_EQ(row.html, h.window->Form().StatusLabel->text());
        EXPECT_EQ(row.code, h.window->GetStatus());
    }

    // The same code in the new language, and the title built again.
    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_LOGIN_WINDOW_DE_QM)));
    h.window->SetStatus(4);
    // Texts are looked up at the moment they are set, so the translator has to be installed before
    // the controller tells the window of the new language. In the other order the window would
    // look its texts up without the German catalogue and stay English.
    QCoreApplication::installTranslator(&german);
    h.controller->OnLanguageChanged(ND_LANGUAGE_GERMAN);
    EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Anmeldung abgebrochen")),
              h.window->Form().StatusLabel->text());
    EXPECT_EQ(QString::fromUtf16(u"NabroDesktop\u2122 - Anmelden"), h.window->windowTitle());
    EXPECT_EQ(QStringLiteral("Anmelden"), h.window->Form().loginButton->text());
    // The same order on the way back: the translator goes first, then the window writes its texts
    // again and finds the English source texts. Leaving it installed would also give later checks
    // in this test German texts.
    QCoreApplication::removeTranslator(&german);
    h.controller->OnLanguageChanged(ND_LANGUAGE_ENGLISH);
    EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Login cancelled")),
              h.window->Form().StatusLabel->text());
}

// Covers the way from the remembered logins to the fields: the order of the portals, the user name
// with its environment reference, the password that must stay empty, and the setting that locks
// the user name. The steps build on each other, since the lock state carries over from one
// selection to the next.
TEST(NDLoginWindowRemembered, CacheOrderUserNamesLockAndEmptyCaches)
{
    // The variable is set before the window exists and removed at the very end, because the
    // reference is expanded from the environment when its entry is shown, here as late as the
    // selection of index 2.
    qputenv("LWTCAROL", "carol");
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable UsernameEdit Lock"), 0);
    {
        NDLoginWindowHarness h(
            {"portal=https://b.test&un=bob", "portal=a.test&un=", "portal=c.test&un=%LWTCAROL%x"});
        Ui_NDLoginWindow& form = h.window->Form();
        ASSERT_EQ(3, form.ServerCombo->count());
        EXPECT_EQ(QStringLiteral("https://b.test"), form.ServerCombo->itemText(0));
        EXPECT_EQ(QStringLiteral("a.test"), form.ServerCombo->itemText(1));
        EXPECT_EQ(QStringLiteral("c.test"), form.ServerCombo->itemText(2));
        EXPECT_EQ(0, form.ServerCombo->currentIndex());
        // Filling the box selects index 0, and the user name follows the selected entry without
        // any action of the user. The second entry has an empty user name and the third a
        // reference, which gives the later steps one case of each kind.
        EXPECT_EQ(QStringLiteral("bob"), form.UsernameEdit->text());
        EXPECT_TRUE(form.PasswordEdit->text().isEmpty());
        EXPECT_TRUE(form.UsernameEdit->isEnabled());

        // A password the cache holds never reaches the field.
        NDLoginInfoCache* cache = h.controller->GetLoginInfoCache();
        cache->At(2)->SetPassword(QStringLiteral("stored-secret"));
        // Some text is put in first so that the empty field afterwards proves that the selection
        // cleared it; a field that was empty all along would prove nothing. The name shows the
        // expansion: the reference gives carol and the x after it stays, so the field reads
        // carolx.
        form.PasswordEdit->setText(QStringLiteral("typed"));
        form.ServerCombo->setCurrentIndex(2);
        EXPECT_EQ(QStringLiteral("carolx"), form.UsernameEdit->text());
        EXPECT_TRUE(form.PasswordEdit->text().isEmpty());

        // Index -1 (the box while it is cleared) changes nothing.
        form.PasswordEdit->setText(QStringLiteral("typed"));
        // The valid indexes are 0 to 2, so -1 and 7 lie just outside both ends and must be ignored
        // before the cache is asked for an entry. The password typed before is still there
        // afterwards, which shows that the clearing done for a real selection did not run either.
        h.window->OnServerIndexChanged(-1);
        h.window->OnServerIndexChanged(7);
        EXPECT_EQ(QStringLiteral("carolx"), form.UsernameEdit->text());
        EXPECT_EQ(QStringLiteral("typed"), form.PasswordEdit->text());

        // With the lock on, an entry with a user name locks the field; one without leaves it.
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable UsernameEdit Lock"), 1);
        // The setting is read on selection, so it takes effect on a window that already exists.
        // Traced: index 1 has no user name and leaves the field enabled; index 0 brings bob and
        // disables it; back at index 1 the name is emptied but the field stays disabled. An entry
        // without a name therefore never unlocks the field, and the result depends on what was
        // selected before.
        form.ServerCombo->setCurrentIndex(1);
        EXPECT_TRUE(form.UsernameEdit->isEnabled());
        form.ServerCombo->setCurrentIndex(0);
        EXPECT_FALSE(form.UsernameEdit->isEnabled());
        form.ServerCombo->setCurrentIndex(1);
        EXPECT_FALSE(form.UsernameEdit->isEnabled());
        EXPECT_TRUE(form.UsernameEdit->text().isEmpty());
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable UsernameEdit Lock"), 0);
    }
    {
        // No cache at all, and a cache without entries.
        NDLoginWindowHarness none;
        // The window has to work with no cache object at all, which is the state before the first
        // portal history arrives.
        EXPECT_EQ(0, none.window->Form().ServerCombo->count());
        // An entry whose portal is empty is not taken into the cache. The cache object exists with
        // a count of 0, so the window meets an empty cache and not a missing one, and the user
        // name of the dropped entry must not reach the field.
        NDLoginWindowHarness empty({"portal=&un=nobody"});
        ASSERT_NE(nullptr, empty.controller->GetLoginInfoCache());
        EXPECT_EQ(0, empty.controller->GetLoginInfoCache()->Count());
        EXPECT_EQ(0, empty.window->Form().ServerCombo->count());
        EXPECT_TRUE(empty.window->Form().UsernameEdit->text().isEmpty());
    }
    qunsetenv("LWTCAROL");
}

// The portal history comes again while the user types (a start asks for it more than once):
// the list is refilled, what was typed stays; an untouched window takes the first entry.
TEST(NDLoginWindowRemembered, ARefillWhileTheUserTypesKeepsWhatWasTyped)
{
    // The new history goes through the login sub-controller, the way it arrives in the program. It
    // puts b.test in front of a.test, so a refill that ignored what the user typed would visibly
    // switch the form from alice to bob.
    const auto refill = [](NDLoginWindowHarness& h)
    {
        h.controller->GetLoginController()->CacheLoginInfo(
            NDTestPortalHistory({"portal=b.test&un=bob", "portal=a.test&un=alice"}));
    };
    {
        NDLoginWindowHarness h({"portal=a.test&un=alice"});
        Ui_NDLoginWindow& form = h.window->Form();
        // Selecting the old text makes the first key replace it. Real key events matter here: a
        // line edit emits textEdited for keys but not for setText, and that difference is what
        // lets typed text be told from a fill by the program.
        form.ServerCombo->lineEdit()->selectAll();
        QTest::keyClicks(form.ServerCombo->lineEdit(), QStringLiteral("https://c.test/carol"));
        form.UsernameEdit->clear();
        QTest::keyClicks(form.UsernameEdit, QStringLiteral("carol"));
        QTest::keyClicks(form.PasswordEdit, QStringLiteral("typed-pw"));
        refill(h);
        // The count of 2 shows that the refill really took place; without it the unchanged fields
        // below could just mean that nothing was refilled. The typed portal matches no entry of
        // the new list and must be kept all the same.
        EXPECT_EQ(2, form.ServerCombo->count());
        EXPECT_EQ(QStringLiteral("https://c.test/carol"), form.ServerCombo->currentText());
        EXPECT_EQ(QStringLiteral("carol"), form.UsernameEdit->text());
        EXPECT_EQ(QStringLiteral("typed-pw"), form.PasswordEdit->text());
    }
    {
        // Only the password typed: the entry shown with it stays too.
        NDLoginWindowHarness h({"portal=a.test&un=alice"});
        Ui_NDLoginWindow& form = h.window->Form();
        // The password was typed for the portal and user shown beside it. If the refill moved on
        // to b.test and bob, the password would end up next to an account it was not meant for, so
        // one typed field holds the other two in place.
        QTest::keyClicks(form.PasswordEdit, QStringLiteral("pw"));
        refill(h);
        EXPECT_EQ(QStringLiteral("a.test"), form.ServerCombo->currentText());
        EXPECT_EQ(QStringLiteral("alice"), form.UsernameEdit->text());
        EXPECT_EQ(QStringLiteral("pw"), form.PasswordEdit->text());
    }
    {
        // Nothing typed: the refill shows the history's first entry.
        NDLoginWindowHarness h({"portal=a.test&un=alice"});
        // The counterpart to the two cases above: with no typing, the same refill does move the
        // form to the first entry. This keeps the protection of typed text from growing into a
        // window that never follows a new history.
        refill(h);
        EXPECT_EQ(QStringLiteral("b.test"), h.window->Form().ServerCombo->currentText());
        EXPECT_EQ(QStringLiteral("bob"), h.window->Form().UsernameEdit->text());
    }
}

// Runs a table of texts through the expansion and compares each result twice, with the value
// written in the table and with the output of a Python script working on the same environment. A
// misreading of the rules in the table would show as a difference from the script.
TEST(NDLoginWindowEnvironment, ReferencesExpandOnceFromLeftToRight)
{
    qputenv("LWTUSER", "bob");
    qputenv("LWTA", "1");
    qputenv("LWTB", "2");
    // An empty value and a missing variable are separate cases for the environment but must act
    // alike: both end the expansion, so the text from that reference on stays as it was.
    qputenv("LWTEMPTY", "");
    qunsetenv("LWTUNSET");
    // A value that names itself, and below it a pair naming each other, would keep an expansion
    // that scans its own output busy forever. With one pass, LWTPING gives the text of the
    // reference to LWTPONG and stops there.
    qputenv("LWTLOOP", "%LWTLOOP%");
    qputenv("LWTPING", "%LWTPONG%");
    qputenv("LWTPONG", "%LWTPING%");
    qputenv("LWT/PATH", "slash");
    struct Row
    {
        const char* text;
        const char* expanded;
    };
    // With LWTLOOP the inserted value is 9 characters long, so the search goes on at position 9
    // and still turns LWTA into 1. Two percent signs in a row form a reference with an empty name,
    // which has no value and ends the work before LWTUSER. A blank or an underscore cannot be part
    // of a name, so 100% opens no reference and LWT_NAME is passed over, while the LWTA after them
    // is expanded.
    const std::vector<Row> rows = {
        {"%LWTUSER%x", "bobx"},
        {"plain", "plain"},
        {"%LWTUNSET%%LWTUSER%", "%LWTUNSET%%LWTUSER%"},
        {"a%LWTUSER%b%LWTUNSET%c%LWTA%", "abobb%LWTUNSET%c%LWTA%"},
        {"%LWTEMPTY%%LWTUSER%", "%LWTEMPTY%%LWTUSER%"},
        {"%LWTA%%LWTB%", "12"},
        {"%LWTLOOP%", "%LWTLOOP%"},
        {"%LWTLOOP%-%LWTA%", "%LWTLOOP%-1"},
        {"%LWTPING%", "%LWTPONG%"},
        {"%LWT/PATH%", "slash"},
        {"%%LWTUSER%", "%%LWTUSER%"},
        {"100% sure %LWTA%", "100% sure 1"},
        {"%LWT_NAME% %LWTA%", "%LWT_NAME% 1"},
    };
    // The same one-pass expansion written with Python's re.search on the pattern, as an outside
    // reading of which references the pattern finds.
    QString script = QStringLiteral(
        "import os, re, sys\n"
        "pattern = re.compile(r'%([0-9A-Za-z\\/]*)%')\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    text, pos = line, 0\n"
        "    while True:\n"
        "        m = pattern.search(text, pos)\n"
        "        if not m: break\n"
        "        value = os.environ.get(m.group(1), '')\n"
        "        if not value: break\n"
        "        text = text[:m.start()] + value + text[m.end():]\n"
        "        pos = m.start() + len(value)\n"
        "    print(text)\n");
    QStringList inputs;
    // The texts travel as lines through one process, so a row must not contain a line break: it
    // would become two lines and shift the results of the rows after it.
    for (const Row& row : rows) inputs.append(QLatin1String(row.text));
    QProcess python;
    // The child process inherits this process's environment at its start, which is how the script
    // sees the variables set above. They may be removed only after it has run and the loop below
    // has expanded the same texts here.
    python.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3), {QStringLiteral("-c"), script});
    ASSERT_TRUE(python.waitForStarted(5000));
    python.write(inputs.join(QLatin1Char('\n')).toUtf8());
    // The script reads its input up to the end. Closing the channel gives it that end; without
    // this it would go on waiting and waitForFinished would run into its 10000 ms limit.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(10000));
    const QStringList outside =
        QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Every printed line ends in a line break, so splitting leaves one empty string at the end: 13
    // rows give 14 parts. Hence at least, not exactly, as many parts as rows. The assertion also
    // keeps the index in the loop below within range.
    ASSERT_GE(outside.size(), int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].text);
        const QString ours = NDLoginWindowExpandEnvironmentReferences(QLatin1String(rows[i].text));
        EXPECT_EQ(QLatin1String(rows[i].expanded), ours);
        EXPECT_EQ(outside[int(i)], ours);
    }
    for (const char* name :
         {"LWTUSER", "LWTA", "LWTB", "LWTEMPTY", "LWTLOOP", "LWTPING", "LWTPONG", "LWT/PATH"})
        qunsetenv(name);
}

// Sets the three fields and the start of the focus by hand and checks where the focus goes. The
// order is portal, user name, password, and a disabled user name is passed over, since it could
// not take the focus anyway.
TEST(NDLoginWindowFocus, FirstEmptyFieldTakesTheFocus)
{
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    struct Row
    {
        const char* name;
        QString portal, user, password;
        bool userEnabled;
        QWidget* start;
        QWidget* expected;
    };
    // The start differs from the expected field in the rows where the focus has to move, so a call
    // that did nothing would fail. In the row with nothing empty they are the same on purpose,
    // because there the focus has to stay. A portal of two blanks counts as empty: the text is
    // judged after trimming.
    const std::vector<Row> rows = {
        {"all empty", {}, {}, {}, true, form.PasswordEdit, form.ServerCombo},
        {"password empty", "p.test", "u", {}, true, form.ServerCombo, form.PasswordEdit},
        {"user empty and disabled", "p.test", {}, {}, false, form.ServerCombo, form.PasswordEdit},
        {"user empty and enabled", "p.test", {}, {}, true, form.ServerCombo, form.UsernameEdit},
        {"nothing empty", "p.test", "u", "pw", true, form.UsernameEdit, form.UsernameEdit},
        {"blank portal", "  ", "u", "pw", true, form.PasswordEdit, form.ServerCombo},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        h.Fill(row.portal, row.user, row.password);
        form.UsernameEdit->setEnabled(row.userEnabled);
        row.start->setFocus();
        // Asks the window for its own focus widget, which Qt keeps even when the window is not the
        // active one, as may be the case offscreen. The assertion makes sure that the start
        // position really was taken before the call under test.
        ASSERT_EQ(row.start, h.window->focusWidget());
        h.window->FocusFirstEmptyField();
        EXPECT_EQ(row.expected, h.window->focusWidget());
    }
    form.UsernameEdit->setEnabled(true);
}

// Follows one window through the mode changes: the two requests of a probe, a smart-card answer, a
// repeated answer, then typing away from the smart-card portal and back. The parts share the
// window and its remembered portals, so their order matters.
TEST(NDLoginWindowModes, ProbeSmartCardAndRememberedSmartCardPortals)
{
    // The remembered smart-card portals are loaded from the settings when a window is made, so the
    // list has to be emptied before the harness makes one. A left-over portal.test would switch
    // the form to the smart-card mode before any answer came.
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("CacPortals"), QString());
    qputenv("USERNAME", "card.user");
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    EXPECT_EQ(0, h.window->GetLoginMode());

    // The probe's addresses: a portal without a scheme asks for its page over HTTPS; a typed
    // scheme stays; the portal-type request has the trimmed text.
    struct ProbeRow
    {
        const char* typed;
        const char* page;
        const char* portal;
    };
    for (const ProbeRow& row : std::vector<ProbeRow>{
             {"portal.test", "https://portal.test", "portal.test"},
             {"  portal.test ", "https://portal.test", "portal.test"},
             {"https://portal.test", "https://portal.test", "https://portal.test"},
             {"http://portal.test", "http://portal.test", "http://portal.test"},
             {"HTTP://portal.test", "https://HTTP://portal.test", "HTTP://portal.test"}})
    {
        SCOPED_TRACE(row.typed);
        form.ServerCombo->setEditText(QLatin1String(row.typed));
        LoginWindowTestProbe(h.window);
        // Taking the requests also empties the bridge, so the counts of 1 below hold for this row
        // alone. The requests belong to this list and end with the loop pass; the typed pointers
        // taken from it must not be kept longer.
        auto all = h.TakeAll();
        auto pages = LoginWindowTestOfType(all, ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL);
        auto types = LoginWindowTestOfType(all, ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE);
        ASSERT_EQ(1u, pages.size());
        ASSERT_EQ(1u, types.size());
        auto* page = static_cast<NDRequestResponseGetChangePasswordHtmlUrl*>(pages[0]);
        EXPECT_EQ(1, page->GetUrlKind());
        EXPECT_EQ(QLatin1String(row.page), page->GetPortal());
        auto* type = static_cast<NDRequestResponsePortalType*>(types[0]);
        EXPECT_EQ(QLatin1String(row.portal), type->GetPortal());
        EXPECT_EQ(1, type->GetPortalType());
    }
    // An empty text sends nothing and greys the link.
    form.ServerCombo->setEditText(QString());
    LoginWindowTestProbe(h.window);
    EXPECT_TRUE(h.Types().empty());
    EXPECT_EQ(QStringLiteral("<font color = gray >Forgot your password?"),
              form.loginForgotPassword->text());

    // A smart-card answer: rows hidden, the account's name and the placeholder, button enabled,
    // the portal remembered in the settings.
    form.ServerCombo->setEditText(QStringLiteral("portal.test"));
    // The mode moves from 0 for a fresh window to 1 with the edit of a portal not known for smart
    // cards, and to 4 when the answer says so. An edit alone never asks the portal; that is left
    // to the probe.
    EXPECT_EQ(1, h.window->GetLoginMode());
    LoginWindowTestProbe(h.window);
    auto probes = h.TakeAll();
    auto types = LoginWindowTestOfType(probes, ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE);
    auto pages = LoginWindowTestOfType(probes, ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL);
    ASSERT_EQ(1u, types.size());
    ASSERT_EQ(1u, pages.size());
    // Ownership has to leave the list because the window will free the answered request; kept in
    // the list, it would be freed twice. From here on the list holds nulls, so the typed pointers
    // had to be collected before, and the page request, which gets no answer, has to be deleted by
    // hand further down.
    for (auto& request : probes) request.release();
    // The id is read now because the object is gone once it has been answered. The second answer
    // below needs the same id to count as an answer to the last probe.
    const int probeId = types[0]->GetRequestId();
    static_cast<NDRequestResponsePortalType*>(types[0])->SetPortalType(4);
    types[0]->SetStatus(1);
    // A QPointer turns null when its object is destroyed, so it can be asked after the call
    // without touching freed memory. It shows that the window, as owner of probe answers, has
    // freed this one.
    QPointer<NDRequestResponse> typeWatch(types[0]);
    h.Answer(types[0]);
    EXPECT_TRUE(typeWatch.isNull());
    EXPECT_EQ(4, h.window->GetLoginMode());
    EXPECT_TRUE(form.UsernameEdit->isHidden());
    EXPECT_TRUE(form.PasswordEdit->isHidden());
    EXPECT_TRUE(form.UsernameLabel->isHidden());
    EXPECT_TRUE(form.PasswordLabel->isHidden());
    EXPECT_EQ(QStringLiteral("card.user"), form.UsernameEdit->text());
    EXPECT_EQ(QStringLiteral("mqzr7"), form.PasswordEdit->text());
    // The user has typed neither name nor password, yet sign-in is possible: both fields are
    // filled by the mode itself, and the button follows their content.
    EXPECT_TRUE(form.loginButton->isEnabled());
    // Writes pending changes out first, since the next check reads the stored value by another
    // route than the settings object and would otherwise see the old state.
    NDSettings()->sync();
    EXPECT_EQ("portal.test", NDTestConfigParserRead("external", "CacPortals"));
    // The same answer again writes nothing.
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("CacPortals"),
                    QStringLiteral("marker"));
    // A new object is needed because the first was freed. The stored value was replaced by a
    // marker just before: if the window saved its list again for a portal it already remembers,
    // the marker would be overwritten with portal.test and the check would fail.
    auto* again = new NDRequestResponsePortalType(QStringLiteral("portal.test"));
    again->SetRequestId(probeId);
    again->SetPortalType(4);
    h.Answer(again);
    EXPECT_EQ(QStringLiteral("marker"),
              NDSettingsRead(QStringLiteral("external"), QStringLiteral("CacPortals")).toString());
    delete pages[0];

    // Typing another portal shows the rows and clears the password; typing the smart-card
    // portal hides them at once.
    form.ServerCombo->setEditText(QStringLiteral("other.test"));
    EXPECT_EQ(1, h.window->GetLoginMode());
    EXPECT_FALSE(form.UsernameEdit->isHidden());
    EXPECT_FALSE(form.PasswordEdit->isHidden());
    // What the mode filled in must not stay behind as the password for an ordinary portal, where
    // the user would not know of it and could send it.
    EXPECT_TRUE(form.PasswordEdit->text().isEmpty());
    // No probe runs here: the set of remembered portals decides as soon as the text changes, so
    // the form does not show the two rows for two seconds before hiding them.
    form.ServerCombo->setEditText(QStringLiteral("portal.test"));
    EXPECT_EQ(4, h.window->GetLoginMode());
    EXPECT_TRUE(form.PasswordEdit->isHidden());
    EXPECT_EQ(QStringLiteral("mqzr7"), form.PasswordEdit->text());

    // Without USERNAME the name is empty and the sign-in still allowed.
    qunsetenv("USERNAME");
    // The blank at the end does two jobs. It makes the text differ from the one in the box,
    // without which there would be no change to react to, and it shows that the lookup uses the
    // trimmed text. An empty user name does not block this mode, unlike an empty portal.
    form.ServerCombo->setEditText(QStringLiteral("portal.test "));
    EXPECT_TRUE(form.UsernameEdit->text().isEmpty());
    EXPECT_TRUE(form.loginButton->isEnabled());
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("CacPortals"), QString());
}

// Looks at the delayed timer itself: an edit arms the probe, and clearing the portal or hiding the
// window disarms it. The collector on the window's requests shows at the end that none slipped out
// on the way.
TEST(NDLoginWindowModes, ClearingOrHidingStopsThePendingProbe)
{
    NDLoginWindowHarness h({}, false);
    LoginWindowTestPeek window(nullptr, nullptr, h.controller);
    NDTestRequestCollector sent(&window);
    Ui_NDLoginWindow& form = window.Form();
    form.ServerCombo->setEditText(QStringLiteral("portal.test"));
    EXPECT_TRUE(window.IsProbePending());
    EXPECT_EQ(2000, window.ProbeDelay());
    form.ServerCombo->setEditText(QString());
    // There is no portal left to ask about, so a timer still running could only send a probe with
    // nothing in it. The link goes grey in the same step because it belonged to the text that is
    // gone.
    EXPECT_FALSE(window.IsProbePending());
    EXPECT_EQ(QStringLiteral("<font color = gray >Forgot your password?"),
              form.loginForgotPassword->text());
    EXPECT_FALSE(form.loginForgotPassword->isEnabled());
    // A link shown before goes grey again with the next edit.
    form.loginForgotPassword->setText(QStringLiteral("<a href=\"https://p.test\">x</a>"));
    form.loginForgotPassword->setEnabled(true);
    form.ServerCombo->setEditText(QStringLiteral("p"));
    // The enabled link set by hand plays the part of an earlier answer. One more edit makes it the
    // link of a portal the box no longer names, so it is disabled at once and not when the next
    // answer arrives.
    EXPECT_FALSE(form.loginForgotPassword->isEnabled());
    window.show();
    EXPECT_TRUE(window.IsProbePending());
    window.hide();
    // A probe left running would send its requests, and get its answers, while nobody sees the
    // window.
    EXPECT_FALSE(window.IsProbePending());
    EXPECT_TRUE(sent.Received().empty());
}

TEST(NDLoginWindowModes, SmartCardLoginCarriesTheFlagAndPlaceholderIsASetting)
{
    // Both settings are written before the window is made, which is when the portals are loaded.
    // The list is separated by semicolons and empty parts are dropped, so card.test followed by
    // two semicolons gives a set of one portal and not a set that also holds an empty name, which
    // would match an empty box.
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("CacPortals"),
                    QStringLiteral("card.test;;"));
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("CacPlaceholderPassword"),
                    QStringLiteral("other-placeholder"));
    NDLoginWindowHarness h({}, false);
    // The capture starts before the window is made, so it covers construction, the fill by the
    // smart-card mode and the sign-in itself; the loop at the end searches the records of all
    // three.
    NDTestLogCapture capture;
    NDLoginWindow window(nullptr, nullptr, h.controller);
    EXPECT_EQ(QSet<QString>{QStringLiteral("card.test")}, window.GetCacPortals());
    NDTestRequestCollector sent(&window);
    window.Form().ServerCombo->setEditText(QStringLiteral("card.test"));
    EXPECT_EQ(QStringLiteral("other-placeholder"), window.Form().PasswordEdit->text());
    window.Form().loginButton->click();
    // The request does not follow at once: the click first runs the button's animation, and the
    // sign-in starts when that has ended. Hence the wait, with a generous limit for slow machines.
    ASSERT_TRUE(NDTestWaitUntil([&] { return !sent.Received().empty(); }, 20000));
    ASSERT_EQ(ND_REQUEST_TYPE_LOGIN, sent.Received()[0]->GetRequestType());
    auto* login = static_cast<NDRequestResponseLogin*>(sent.Received()[0]);
    EXPECT_TRUE(login->IsCacLogin());
    EXPECT_EQ(QStringLiteral("card.test"), login->GetPortal());
    // The placeholder is never written to the log.
    for (const NDTestLogRecord& record : capture.Records())
        EXPECT_EQ(std::string::npos, record.message.find("other-placeholder")) << record.message;
    // The settings outlive the test, so both are taken back; a later window would otherwise start
    // out with card.test remembered or with a different text for the password field.
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("CacPortals"), QString());
    NDSettings()->remove(QStringLiteral("external/CacPlaceholderPassword"));
}

namespace
{
struct LoginWindowTestAnswerRow
{
    const char* name;
    int status;
    int error;
    QString html;
};
}  // namespace

// Sends one failing answer after another to the same window. Each row checks that the sign-in has
// ended completely: text, buttons, request id, timer and busy picture, and that the answer was
// freed.
TEST(NDLoginWindowAnswers, FailuresAbandonShakeAndAreFreed)
{
    // Status 2 marks the failure and the second number says why. The codes 4 and 99 lead to the
    // same text, since a code with no text of its own is reported as an unreachable server.
    const std::vector<LoginWindowTestAnswerRow> rows = {
        {"wrong credentials", 2, 1,
         kLoginWindowTestRed.arg(
             QStringLiteral("Invalid Username/Password or the user account is disabled"))},
        {"internal error", 2, 2,
         QStringLiteral("<span style=\"color:red\">Error: Internal server error. Contact your "
                        "administrator.</span>")},
        {"untrusted root", 2, 17,
         QStringLiteral(
             "<span style=\"color:red\">Error: Soft certificate error- untrusted root</span>")},
        {"web proxy", 2, 4,
         QStringLiteral("<span style=\"color:red\">Error: Server is unreachable.</span>")},
        {"any other", 2, 99,
         QStringLiteral("<span style=\"color:red\">Error: Server is unreachable.</span>")},
    };
    NDLoginWindowHarness h;
    // Taken once, before the first shake. Taken inside the loop it could catch the window in the
    // middle of the previous row's shake, and the later checks would compare with a wrong place.
    QPoint home = h.window->pos();
    for (const LoginWindowTestAnswerRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
        std::unique_ptr<NDRequestResponse> request = h.SignIn();
        ASSERT_NE(nullptr, request);
        // The previous row's shake, running while this sign-in started, is over and back home.
        ASSERT_TRUE(
            NDTestWaitUntil([&] { return LoginWindowTestShakeOver(h.window, home); }, 20000));
        EXPECT_EQ(1, h.window->GetButtonState());
        // The window remembers the sign-in by this number alone. An answer is matched against it,
        // which is why the 0 checked after the answer means that no later login answer can be
        // taken for the current one.
        EXPECT_EQ(request->GetRequestId(), h.window->GetLastLoginRequestId());
        request->SetStatus(row.status);
        request->SetErrorCode(row.error);
        QPointer<NDRequestResponse> watch(request.get());
        // The test gives up its ownership here, because the window frees a failed login answer;
        // keeping the pointer would free it a second time at the end of the row.
        h.controller->SendResponseToLoginWindow(request.release());
        EXPECT_TRUE(watch.isNull());
        EXPECT_EQ(row.html, h.window->Form().StatusLabel->text());
        EXPECT_EQ(0, h.window->GetButtonState());
        EXPECT_EQ(0, h.window->GetLastLoginRequestId());
        EXPECT_FALSE(h.window->GetLoginTimer().isActive());
        EXPECT_FALSE(h.window->Form().loginButton->isHidden());
        EXPECT_TRUE(h.window->GetAnimationLabel()->isHidden());
        // Checked directly after the answer: the shake already runs although the window may not
        // have moved yet, which the next line waits for. The loop then goes on without waiting for
        // the end, so that the next sign-in begins while the shake is still under way.
        EXPECT_FALSE(LoginWindowTestShakeOver(h.window, home));
        EXPECT_TRUE(NDTestWaitUntil([&] { return h.window->pos() != home; }, 20000));
        h.Drop();
    }
    EXPECT_TRUE(NDTestWaitUntil([&] { return LoginWindowTestShakeOver(h.window, home); }, 20000));
}

// A failure's text answers the sign-in it was shown for: once the user types into a field it
// goes, while the window's own fills keep it; Return without a user name says so.
TEST(NDLoginWindowAnswers, TypingAfterAFailureClearsItsTextAndAMissingUserNameIsNamed)
{
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    const QString unreachable =
        QStringLiteral("<span style=\"color:red\">Error: Server is unreachable.</span>");
    // Signs in and lets it fail with a code that gives the unreachable text. It returns a bool
    // because the fatal assertions of GoogleTest need a function returning void; the caller
    // asserts on the result, which is true only if the expected text is really shown.
    auto fail = [&]
    {
        h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
        std::unique_ptr<NDRequestResponse> request = h.SignIn();
        if (request == nullptr)
            return false;
        request->SetStatus(2);
        request->SetErrorCode(99);
        h.controller->SendResponseToLoginWindow(request.release());
        h.Drop();
        return form.StatusLabel->text() == unreachable;
    };
    const struct
    {
        const char* name;
        QWidget* field;
    } typed[] = {
        {"portal", form.ServerCombo->lineEdit()},
        {"user name", form.UsernameEdit},
        {"password", form.PasswordEdit},
    };
    for (const auto& row : typed)
    {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fail());
        // Filled by the window (a remembered portal, a sign-in handed over): the text stays.
        form.ServerCombo->setEditText(QStringLiteral("portal2.test"));
        form.UsernameEdit->setText(QStringLiteral("bob"));
        EXPECT_EQ(unreachable, form.StatusLabel->text());
        // The line edit is the child of an editable combo box and exists only while the box is
        // editable, so a null here would point to a changed form. It is also the widget that
        // receives the keys, not the box around it.
        ASSERT_NE(nullptr, row.field);
        // One typed character is enough. The fills just before changed two fields and left the
        // text alone, because setText and setEditText do not count as typing; this key does, and
        // the status goes back to the welcome text, code 1.
        QTest::keyClicks(row.field, QStringLiteral("x"));
        EXPECT_EQ(1, h.window->GetStatus());
        EXPECT_NE(unreachable, form.StatusLabel->text());
    }

    // The portal and password given, the user name not: Return names what is missing.
    form.ServerCombo->setEditText(QStringLiteral("portal.test"));
    form.UsernameEdit->clear();
    form.PasswordEdit->setText(QStringLiteral("pw"));
    // The portal and the password are given, so the missing user name is the one gap that Return
    // can name. The status is 16, and the sign-in is not started.
    h.window->OnReturnKeyPressed();
    EXPECT_EQ(NDLoginWindow::kStatusUserNameWanted, h.window->GetStatus());
    EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Please enter your username.")),
              form.StatusLabel->text());
    // The requests are filtered by type because edits of the portal can lead to probes, which
    // would be no mistake here; what must not appear is a login.
    EXPECT_TRUE(LoginWindowTestOfType(h.TakeAll(), ND_REQUEST_TYPE_LOGIN).empty());
    // Typing the name takes the hint away.
    QTest::keyClicks(form.UsernameEdit, QStringLiteral("ann"));
    EXPECT_EQ(1, h.window->GetStatus());
}

// Takes one window through the answers that do not simply end a sign-in: a success, an answer to
// an older request, the change to HTTPS, probe answers in between, and answers arriving after a
// cancel. Who frees the object differs from case to case, so the ownership in the test follows it
// closely.
TEST(NDLoginWindowAnswers, OkStaleHttpsProbesAndIdleAnswers)
{
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    QSignalSpy trayStop(h.window, &NDLoginWindow::StopTrayIconLoginAnimation);

    // OK: status 6, the identity handed on, the sign-in still shown as under way.
    h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
    std::unique_ptr<NDRequestResponse> request = h.SignIn();
    ASSERT_NE(nullptr, request);
    auto* ok = static_cast<NDRequestResponseLogin*>(request.get());
    ok->SetStatus(1);
    ok->SetDisplayName(QStringLiteral("Ann Example"));
    ok->SetTenant(QStringLiteral("tenant-1"));
    ok->SetUserName(QStringLiteral("ann@portal"));
    // Passed without releasing it: a successful answer is not freed by the window, and the login
    // side goes on referring to it as the pending login. The test therefore keeps the object alive
    // until the window has been hidden and frees it after that.
    h.controller->SendResponseToLoginWindow(ok);
    EXPECT_EQ(kLoginWindowTestGreen.arg(QString::fromUtf16(u"Connected. Loading contacts\u2026")),
              form.StatusLabel->text());
    EXPECT_EQ(QStringLiteral("Ann Example"), h.controller->GetDisplayName());
    EXPECT_EQ(QStringLiteral("tenant-1"), h.controller->GetLoginController()->GetTenant());
    EXPECT_EQ(QStringLiteral("ann@portal"), h.controller->GetLoginUserName());
    EXPECT_EQ(1, h.window->GetButtonState());
    EXPECT_FALSE(form.cancelButton->isHidden());
    EXPECT_FALSE(h.window->GetAnimationLabel()->isHidden());
    // A success is not the end for the window. The contacts still have to load, so the cancel
    // button, the busy picture and the time-out stay until the controller hides the window.
    EXPECT_TRUE(h.window->GetLoginTimer().isActive());
    // The controller hides the window: the clean-up ends the sign-in.
    trayStop.clear();
    h.controller->HideLoginWindow();
    // Hiding the window runs its clean-up, which brings back the login button and the welcome
    // text. The spy was cleared just before, so the one signal counted next comes from the hiding
    // and from nothing earlier.
    EXPECT_EQ(0, h.window->GetButtonState());
    EXPECT_EQ(1, trayStop.count());
    EXPECT_EQ(kLoginWindowTestGreen.arg(
                  QString::fromUtf16(u"Welcome. Please log in to your NabroPortal\u2026")),
              form.StatusLabel->text());
    request.reset();
    h.controller->ShowLoginWindow(nullptr, true);

    // A stale request id: logged and freed, the sign-in goes on.
    h.Fill(QStringLiteral("HTTP://Portal.Test"), QStringLiteral("ann"), QStringLiteral("pw"));
    request = h.SignIn();
    ASSERT_NE(nullptr, request);
    {
        NDTestLogCapture capture;
        // A request made anew has an id other than the one the window waits for. It is answered as
        // a failure, which would end the sign-in and show an error if the window looked at the
        // status before the id.
        auto* stale = new NDRequestResponseLogin(QStringLiteral("ann"), QStringLiteral("pw"),
                                                 QStringLiteral("portal.test"), true, false);
        stale->SetStatus(2);
        stale->SetErrorCode(1);
        QPointer<NDRequestResponse> watch(stale);
        h.controller->SendResponseToLoginWindow(stale);
        EXPECT_TRUE(watch.isNull());
        EXPECT_TRUE(
            NDTestLoggedStart(capture, ND_LOG_INFO,
                              ">>>> Received response for non-latest login request, ignoring."));
        EXPECT_EQ(1, h.window->GetButtonState());
    }

    // Error 3: the same object again, over HTTPS, the time-out left running.
    {
        // Read before the answer so that it can be compared afterwards. Had the second attempt
        // started the timer again, the remaining time would be back near 60000 and above this
        // value; as it is, both attempts share one time-out.
        const int remaining = h.window->GetLoginTimer().remainingTime();
        // The window takes the object over and sends the same one out again, so it must not stay
        // with the test. The id is noted for the check that it does not change; with a new id the
        // window would have to remember another number.
        auto* secure = static_cast<NDRequestResponseLogin*>(request.release());
        const int id = secure->GetRequestId();
        secure->SetStatus(2);
        secure->SetErrorCode(3);
        h.controller->SendResponseToLoginWindow(secure);
        EXPECT_EQ(QStringLiteral(
                      "<span style=\"color:green\">Secured Server, logging in using HTTPS</span>"),
                  form.StatusLabel->text());
        auto again = h.TakeAll();
        ASSERT_EQ(1u, LoginWindowTestOfType(again, ND_REQUEST_TYPE_LOGIN).size());
        NDRequestResponse* resent = LoginWindowTestRelease(again, ND_REQUEST_TYPE_LOGIN);
        EXPECT_EQ(secure, resent);
        EXPECT_EQ(id, resent->GetRequestId());
        EXPECT_EQ(QStringLiteral("https://portal.test"), secure->GetPortal());
        EXPECT_EQ(1, h.window->GetButtonState());
        EXPECT_TRUE(h.window->GetLoginTimer().isActive());
        EXPECT_LE(h.window->GetLoginTimer().remainingTime(), remaining);
        // Answered again with error 3 while already over HTTPS: unreachable, not sent again.
        QPointer<NDRequestResponse> watch(secure);
        // A portal already asked over HTTPS cannot be moved to HTTPS again. Treating the code as
        // an ordinary failure here keeps the window from sending the same request round and round;
        // the object is freed and the form is idle again.
        h.controller->SendResponseToLoginWindow(secure);
        EXPECT_TRUE(h.Types().empty());
        EXPECT_EQ(QStringLiteral("<span style=\"color:red\">Error: Server is unreachable.</span>"),
                  form.StatusLabel->text());
        EXPECT_TRUE(watch.isNull());
        EXPECT_EQ(0, h.window->GetButtonState());
        EXPECT_TRUE(NDTestWindowShakes(h.window));
    }

    // A portal without a scheme gets "https://" in front.
    h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
    request = h.SignIn();
    ASSERT_NE(nullptr, request);
    {
        auto* secure = static_cast<NDRequestResponseLogin*>(request.release());
        secure->SetStatus(2);
        secure->SetErrorCode(3);
        h.controller->SendResponseToLoginWindow(secure);
        auto again = h.TakeAll();
        auto* late = static_cast<NDRequestResponseLogin*>(
            LoginWindowTestRelease(again, ND_REQUEST_TYPE_LOGIN));
        ASSERT_NE(nullptr, late);
        // The second way to an HTTPS address: with no scheme to replace, the prefix is put in
        // front. The request stays unanswered for now, which leaves a sign-in under way for the
        // steps that follow.
        EXPECT_EQ(QStringLiteral("https://portal.test"), late->GetPortal());
        request.reset(nullptr);
        // Probe answers during the sign-in are handled and freed.
        auto* page = new NDRequestResponseGetChangePasswordHtmlUrl(1);
        page->SetPortal(QStringLiteral("https://portal.test"));
        page->SetUrl(
            QStringLiteral("<a href=\"https://portal.test/reset\">Forgot your "
                           "password?</a>"));
        QPointer<NDRequestResponse> pageWatch(page);
        h.Answer(page);
        EXPECT_TRUE(pageWatch.isNull());
        EXPECT_TRUE(form.loginForgotPassword->isEnabled());
        auto* type = new NDRequestResponsePortalType(QStringLiteral("portal.test"));
        QPointer<NDRequestResponse> typeWatch(type);
        h.Answer(type);
        EXPECT_TRUE(typeWatch.isNull());
        // The probe answers reached the form but left the sign-in alone: answers are sorted by
        // their type, and only a login answer can change the button state.
        EXPECT_EQ(1, h.window->GetButtonState());
        // A first contact list during the sign-in is not the window's.
        QSignalSpy buddies(h.window, &NDLoginWindow::InitialBuddies);
        // The list lives on the stack, so the window must neither free nor keep it. No signal is
        // expected, since contacts that arrive during the sign-in are meant for others.
        NDRequestResponseBuddyList list(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        h.window->OnResponse(&list);
        EXPECT_EQ(0, buddies.count());
        // Cancel: then a late answer is ignored, and freed when it failed.
        h.window->Form().cancelButton->click();
        ASSERT_TRUE(NDTestWaitUntil([&] { return h.window->GetButtonState() == 0; }, 20000));
        // The cancel has set the remembered id to 0, so this answer matches nothing even though it
        // belongs to the last request sent. It is freed as a failure, and the text about the
        // cancelled login stays instead of turning into one about wrong credentials.
        late->SetStatus(2);
        late->SetErrorCode(1);
        QPointer<NDRequestResponse> lateWatch(late);
        h.controller->SendResponseToLoginWindow(late);
        EXPECT_TRUE(lateWatch.isNull());
        EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Login cancelled")),
                  form.StatusLabel->text());
        // The same situation with a success. Here the window leaves the object alone, because a
        // successful answer belongs to the login side, so the test has to delete it itself.
        auto* lateOk = new NDRequestResponseLogin(QStringLiteral("ann"), QStringLiteral("pw"),
                                                  QStringLiteral("portal.test"), true, false);
        lateOk->SetStatus(1);
        QPointer<NDRequestResponse> okWatch(lateOk);
        h.controller->SendResponseToLoginWindow(lateOk);
        EXPECT_FALSE(okWatch.isNull());
        delete lateOk;
    }
}

TEST(NDLoginWindowAnswers, InvalidClicksCancelAndTimeOut)
{
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    // An empty password, then an empty portal: no request, a status and a shake.
    h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QString());
    // The slot is called directly, since with an empty password the button may be disabled and a
    // click would then do nothing. An empty password gives status 2 and an empty portal status 12;
    // both are found before anything is sent.
    h.window->OnLoginOrCancelButton();
    EXPECT_EQ(2, h.window->GetStatus());
    EXPECT_TRUE(NDTestWindowShakes(h.window));
    h.Fill(QString(), QStringLiteral("ann"), QStringLiteral("pw"));
    h.window->OnLoginOrCancelButton();
    EXPECT_EQ(12, h.window->GetStatus());
    EXPECT_TRUE(NDTestWindowShakes(h.window));
    EXPECT_TRUE(LoginWindowTestOfType(h.TakeAll(), ND_REQUEST_TYPE_LOGIN).empty());

    // Cancel: one logout request, the user name enabled again though the lock disabled it.
    h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
    std::unique_ptr<NDRequestResponse> login = h.SignIn();
    ASSERT_NE(nullptr, login);
    EXPECT_FALSE(form.PasswordEdit->isEnabled());
    EXPECT_FALSE(form.ServerCombo->isEnabled());
    // Puts the field into the state that a remembered entry with the lock setting would leave.
    // After the cancel the user must be able to correct the name, so all inputs are enabled again,
    // whatever disabled them.
    form.UsernameEdit->setEnabled(false);
    form.cancelButton->click();
    ASSERT_TRUE(NDTestWaitUntil([&] { return h.window->GetButtonState() == 0; }, 20000));
    // The whole list is compared, so exactly one request may go out. The cancel does not just
    // reset the form: the logout is what tells the other side to give the sign-in up.
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LOGOUT}, h.Types());
    EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Login cancelled")), form.StatusLabel->text());
    EXPECT_TRUE(form.UsernameEdit->isEnabled());
    EXPECT_TRUE(form.PasswordEdit->isEnabled());
    EXPECT_FALSE(form.loginButton->isHidden());
    EXPECT_TRUE(form.cancelButton->isHidden());
    h.Drop();

    // The time-out, shortened through the window's own intervals.
    NDLoginWindowIntervals intervals;
    intervals.loginTimeoutMs = 60;
    // A second window with its own intervals, since the harness's window keeps the 60 s. Only the
    // time-out is shortened, to 60 ms, which leaves the rest of the sign-in as it is in the
    // program.
    NDLoginWindow window(nullptr, nullptr, h.controller, intervals);
    NDTestRequestCollector sent(&window);
    window.Form().ServerCombo->setEditText(QStringLiteral("portal.test"));
    window.Form().UsernameEdit->setText(QStringLiteral("ann"));
    window.Form().PasswordEdit->setText(QStringLiteral("pw"));
    window.OnReturnKeyPressed();
    // Both waits are needed, in this order. The state is 0 before the sign-in begins, so waiting
    // for 0 alone would be over at once and the checks would run before the time-out had happened.
    ASSERT_TRUE(NDTestWaitUntil([&] { return window.GetButtonState() == 1; }, 20000));
    ASSERT_TRUE(NDTestWaitUntil([&] { return window.GetButtonState() == 0; }, 20000));
    EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Login timed out. Please try again.")),
              window.Form().StatusLabel->text());
    // The sign-in, then its abandonment: the request a cancel sends.
    ASSERT_EQ(2u, sent.Received().size());
    EXPECT_EQ(ND_REQUEST_TYPE_LOGIN, sent.Received()[0]->GetRequestType());
    EXPECT_EQ(ND_REQUEST_TYPE_LOGOUT, sent.Received()[1]->GetRequestType());
    auto* sentLogin = static_cast<NDRequestResponseLogin*>(sent.Received()[0]);
    EXPECT_TRUE(sentLogin->IsPortalHistoryRefresh());
    EXPECT_FALSE(sentLogin->IsAutoLogin());
    EXPECT_FALSE(sentLogin->IsCacLogin());
}

// The window gives up on a sign-in the library still runs: the abandonment reaches the bridge
// through the controller as a cancel's does, and the library's own end of a sign-in the manager
// never completed reads as the time-out, not as refused credentials.
TEST(NDLoginWindowAnswers, TheTimeOutAbandonsTheSignInAndTheLibrarysTimeOutReadsAsOne)
{
    // Two ends of the same kind are compared: in the first the window's own timer gives up, in the
    // second the answer itself reports a time-out. Both show status 5's text, but only the first
    // has to send a logout.
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
    std::unique_ptr<NDRequestResponse> login = h.SignIn();
    ASSERT_NE(nullptr, login);
    ASSERT_TRUE(h.window->GetLoginTimer().isActive());
    // The timer's own slot, as its 60 s end runs it.
    h.window->OnLoginTimeout();
    // The logout arrives at the bridge, so the controller has passed it on. The login request is
    // still held by the test and was never answered; the window does not need it back to give up.
    EXPECT_EQ(std::vector<int>{ND_REQUEST_TYPE_LOGOUT}, h.Types());
    EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Login timed out. Please try again.")),
              form.StatusLabel->text());
    EXPECT_EQ(0, h.window->GetButtonState());
    h.Drop();

    h.Fill(QStringLiteral("portal.test"), QStringLiteral("ann"), QStringLiteral("pw"));
    login = h.SignIn();
    ASSERT_NE(nullptr, login);
    login->SetStatus(2);
    // This code has a text of its own. Without it the answer would fall under the general case and
    // tell the user that the server is unreachable, with no hint to try again.
    login->SetErrorCode(kNDLoginErrorTimedOut);
    QPointer<NDRequestResponse> watch(login.get());
    h.controller->SendResponseToLoginWindow(login.release());
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(kLoginWindowTestRed.arg(QStringLiteral("Login timed out. Please try again.")),
              form.StatusLabel->text());
    EXPECT_EQ(0, h.window->GetButtonState());
    EXPECT_FALSE(h.window->GetLoginTimer().isActive());
    EXPECT_FALSE(form.loginButton->isHidden());
    // The library has ended that sign-in itself: nothing to abandon.
    EXPECT_TRUE(h.Types().empty());
}

// Calls IndicateAnError with answers held on the stack, so freeing one would crash the test. The
// first part concerns the status alone, the second how the fields follow an answer that the cache
// knows.
TEST(NDLoginWindowIndicate, ErrorsAndCachedFields)
{
    NDLoginWindowHarness h({"portal=a.test&un=alice", "portal=b.test&un=bob"});
    Ui_NDLoginWindow& form = h.window->Form();
    struct Row
    {
        int error;
        int status;
    };
    // The codes are mapped for an automatic sign-in that has already ended, so they differ in
    // places from those of a running one. Code 3, which there leads to a second attempt over
    // HTTPS, is here just a failure with status 13, and 15 shows the welcome text and no error.
    for (const Row& row : std::vector<Row>{
             {1, 2}, {2, 10}, {15, 1}, {9, 13}, {3, 13}, {17, 14}, {kNDLoginErrorTimedOut, 5}})
    {
        SCOPED_TRACE(row.error);
        NDTestLogCapture capture;
        NDRequestResponseLogin login(QStringLiteral("nobody"), QStringLiteral("x"),
                                     QStringLiteral("z.test"), true, false);
        login.SetErrorCode(row.error);
        h.window->IndicateAnError(&login);
        EXPECT_EQ(row.status, h.window->GetStatus());
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                      ">>>>>>> Login failed " + std::to_string(row.error)));
        // Not in the cache: the fields stay.
        EXPECT_EQ(QStringLiteral("a.test"), form.ServerCombo->currentText());
        EXPECT_EQ(QStringLiteral("alice"), form.UsernameEdit->text());
    }
    // Found at another index: selected, and the index handling fills the entry again.
    NDLoginInfoCache* cache = h.controller->GetLoginInfoCache();
    cache->At(1)->SetPassword(QStringLiteral("bobs"));
    // The entry is found although the case of both the user name and the portal differs. The form
    // then shows the cache's spelling, bob, because the change of index from 0 to 1 runs the usual
    // selection, and that selection also clears the password.
    NDRequestResponseLogin other(QStringLiteral("BOB"), QStringLiteral("bobs"),
                                 QStringLiteral("B.test"), true, false);
    other.SetErrorCode(1);
    h.window->IndicateAnError(&other);
    EXPECT_EQ(1, form.ServerCombo->currentIndex());
    EXPECT_EQ(QStringLiteral("bob"), form.UsernameEdit->text());
    EXPECT_TRUE(form.PasswordEdit->text().isEmpty());
    EXPECT_EQ(2, h.window->GetStatus());
    // Found at the index already selected: the answer's password stays.
    NDRequestResponseLogin same(QStringLiteral("bob"), QStringLiteral("bobs"),
                                QStringLiteral("b.test"), true, false);
    same.SetErrorCode(2);
    h.window->IndicateAnError(&same);
    // Index 1 is already selected, so setting it again causes no index change and nothing clears
    // the field afterwards. That is the whole difference from the case before, where the password
    // was empty at the end.
    EXPECT_EQ(QStringLiteral("bobs"), form.PasswordEdit->text());
    EXPECT_EQ(10, h.window->GetStatus());
    // Error 0 changes no status.
    NDRequestResponseLogin none(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"), true,
                                false);
    // Code 0 means that there is no error to show. The status stays at 10 from the answer before,
    // so a call for an answer without an error does not wipe out the last message.
    h.window->IndicateAnError(&none);
    EXPECT_EQ(10, h.window->GetStatus());
}

// Follows one window through show, hide and show again with a new cache in between. The controller
// keeps the same window, so whatever the hide and the next show do not reset would be carried into
// the next sign-in.
TEST(NDLoginWindowShowHide, ShowReloadsAndHideCleansUp)
{
    NDLoginWindowHarness h({"portal=a.test&un=alice"});
    Ui_NDLoginWindow& form = h.window->Form();
    EXPECT_TRUE(h.window->isVisible());
    EXPECT_TRUE(h.window->IsShownUserDriven());
    EXPECT_TRUE(h.window->GetCapsLockTimer()->isActive());
    EXPECT_EQ(QRect(12, 70, 195, 179), form.LogoImage->geometry());
    EXPECT_EQ(1, h.window->GetStatus());
    form.PasswordEdit->setText(QStringLiteral("pw"));
    // Changes two things that are put right at different moments: the password has to be gone
    // after the hide, while the label gets its text back at the next show.
    form.ServerLabel->setText(QStringLiteral("changed"));

    h.controller->HideLoginWindow();
    EXPECT_FALSE(h.window->isVisible());
    EXPECT_TRUE(form.PasswordEdit->text().isEmpty());
    EXPECT_EQ(1, h.window->GetStatus());
    EXPECT_EQ(0, h.window->GetButtonState());
    EXPECT_EQ(0, h.window->GetLastLoginRequestId());
    EXPECT_FALSE(h.window->GetCapsLockTimer()->isActive());
    // The hide stopped the probe that the reload armed: nothing is sent later.
    NDTestWaitUntil([] { return false; }, 50);
    h.Drop();

    // A new cache: the next show lists it, with the branded label back.
    NDRequestResponsePortalHistory* history =
        NDTestPortalHistory({"portal=n.test&un=nina", "portal=m.test&un=max"});
    NDControllerLogin* login = h.controller->GetLoginController();
    // The cache is exchanged while the window is hidden, and the history it was made from is
    // deleted before the show. The portals listed afterwards therefore come from the new cache,
    // read at the time of showing.
    login->SetLoginInfoCache(new NDLoginInfoCache(history, login));
    delete history;
    h.controller->ShowLoginWindow(nullptr, false);
    EXPECT_FALSE(h.window->IsShownUserDriven());
    ASSERT_EQ(2, form.ServerCombo->count());
    EXPECT_EQ(QStringLiteral("n.test"), form.ServerCombo->currentText());
    EXPECT_EQ(QStringLiteral("nina"), form.UsernameEdit->text());
    EXPECT_EQ(QStringLiteral("NabroPortal:"), form.ServerLabel->text());
    EXPECT_TRUE(h.window->GetCapsLockTimer()->isActive());
    // Showing again has reused the window and not made another one, so the pointers the test holds
    // to its fields are still good.
    EXPECT_EQ(h.window, h.controller->GetLoginWindow());
}

// The portal answers its probes when it answers: the answers for a portal the user has since
// replaced in the box are freed without a trace in the form (no smart-card mode with its
// placeholder password, no link of the other portal); the answers for the portal shown apply.
TEST(NDLoginWindowModes, AnswersForAPortalReplacedMeanwhileAreNotApplied)
{
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("CacPortals"), QString());
    qputenv("USERNAME", "card.user");
    NDLoginWindowHarness h;
    Ui_NDLoginWindow& form = h.window->Form();
    // What is needed later to answer a probe: the id of the portal-type request and the page
    // request itself. An id of 0 means that no portal-type request was seen, which the test
    // asserts against before using it.
    struct Probe
    {
        int typeId = 0;
        std::unique_ptr<NDRequestResponseGetChangePasswordHtmlUrl> page;
    };
    const auto probe = [&](const QString& portal)
    {
        // Fills the form and sends the probe for that portal at once. The portal-type request ends
        // with the local list, since an answer to it needs just its id; the page request is
        // released from the list into the result.
        h.Fill(portal, QStringLiteral("ann"), QStringLiteral("pw"));
        LoginWindowTestProbe(h.window);
        auto all = h.TakeAll();
        Probe sent;
        for (auto& request : all)
        {
            if (request->GetRequestType() == ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE)
                sent.typeId = request->GetRequestId();
            else if (request->GetRequestType() == ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL)
                sent.page.reset(
                    static_cast<NDRequestResponseGetChangePasswordHtmlUrl*>(request.release()));
        }
        return sent;
    };
    // As the bridge answers: a new portal-type object with the probe's id and the login address,
    // and a copy of the page request with the link.
    const auto typeAnswer = [](int id, const char* loginAddress)
    {
        // The address in the answer is not the text in the box: the box says other.test, the
        // answer names an address below it with a scheme. The two cannot be compared as text, so
        // the window has to recognise its answer by the id.
        auto* answer = new NDRequestResponsePortalType(QLatin1String(loginAddress));
        answer->SetRequestId(id);
        answer->SetPortalType(4);
        answer->SetStatus(1);
        return answer;
    };
    const auto pageAnswer = [](const NDRequestResponseGetChangePasswordHtmlUrl& asked)
    {
        // A copy, because the window frees the answer while the test goes on holding the request.
        // The copy still carries the portal asked for, and that is what ties a page answer to the
        // text in the box.
        auto* answer = new NDRequestResponseGetChangePasswordHtmlUrl(asked);
        answer->SetUrl(QStringLiteral("<a href=\"%1/forgotpassword.html\">Forgot your "
                                      "password?</a>")
                           .arg(asked.GetPortal()));
        return answer;
    };

    const Probe card = probe(QStringLiteral("card.test"));
    // The second probe makes the first one out of date: the box now holds other.test, and the
    // window remembers the id of this probe alone. Answers for card.test are late from here on.
    const Probe other = probe(QStringLiteral("other.test"));
    ASSERT_NE(0, card.typeId);
    ASSERT_TRUE(card.page && other.page);
    const QString grey = form.loginForgotPassword->text();

    NDTestLogCapture capture;
    // The smart-card type in this answer would hide both rows and change the password field if it
    // were applied. The checks below look at these effects one by one, and at the set of
    // remembered portals, where a wrong entry would outlast the window through the settings.
    QPointer<NDRequestResponse> lateType(typeAnswer(card.typeId, "https://card.test/services/"));
    h.Answer(lateType);
    QPointer<NDRequestResponse> latePage(pageAnswer(*card.page));
    h.Answer(latePage);
    EXPECT_TRUE(lateType.isNull());
    EXPECT_TRUE(latePage.isNull());
    EXPECT_EQ(1, h.window->GetLoginMode());
    EXPECT_FALSE(form.UsernameEdit->isHidden());
    EXPECT_FALSE(form.PasswordEdit->isHidden());
    EXPECT_EQ(QStringLiteral("pw"), form.PasswordEdit->text());
    EXPECT_TRUE(h.window->GetCacPortals().isEmpty());
    EXPECT_EQ(grey, form.loginForgotPassword->text());
    EXPECT_FALSE(form.loginForgotPassword->isEnabled());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                  "Portal type for another portal than the one shown is ignored"));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                  "Forgot-password link for another portal than the one shown"));
    // A portal-type answer without the probe's id is no answer to it.
    h.Answer(typeAnswer(other.typeId + 1000, "https://other.test/services/"));
    EXPECT_EQ(1, h.window->GetLoginMode());

    // The same kind of answer with the right id switches the mode to 4, so the refusals before
    // were due to the id and not to something else about the answers.
    h.Answer(typeAnswer(other.typeId, "https://other.test/services/"));
    EXPECT_EQ(4, h.window->GetLoginMode());
    EXPECT_TRUE(form.PasswordEdit->isHidden());
    h.Answer(pageAnswer(*other.page));
    EXPECT_EQ(QStringLiteral("<a href=\"https://other.test/forgotpassword.html\">Forgot your "
                             "password?</a>"),
              form.loginForgotPassword->text());
    EXPECT_TRUE(form.loginForgotPassword->isEnabled());
    qunsetenv("USERNAME");
}

TEST(NDLoginWindowLink, OnlyWebPagesOpen)
{
    // Made before the harness and so destroyed after it: the handlers stay registered for as long
    // as the window exists, and no link it activates can reach the real desktop.
    LoginWindowTestUrlRecorder desktop;
    NDLoginWindowHarness h;
    QLabel* label = h.window->Form().loginForgotPassword;
    // The box has to name the portal of the answer below, as a page answer for another portal
    // would be dropped. The text has no scheme while the answer says https, which fits because the
    // probe asks for such a portal over HTTPS.
    h.window->Form().ServerCombo->setEditText(QStringLiteral("portal.test"));
    auto* page = new NDRequestResponseGetChangePasswordHtmlUrl(1);
    page->SetPortal(QStringLiteral("https://portal.test"));
    const QString html =
        QStringLiteral("<a href=\"https://portal.test/reset\">Forgot your password?</a>");
    page->SetUrl(html);
    QPointer<NDRequestResponse> watch(page);
    h.Answer(page);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(html, label->text());
    EXPECT_TRUE(label->isEnabled());

    // The signal is emitted by hand, as a click on the link would do it. Since the label does not
    // open links itself, the decision about the address lies with the window.
    emit label->linkActivated(QStringLiteral("https://portal.test/reset"));
    emit label->linkActivated(QStringLiteral("http://portal.test/reset"));
    EXPECT_EQ((QStringList{QStringLiteral("https://portal.test/reset"),
                           QStringLiteral("http://portal.test/reset")}),
              desktop.opened);
    // The link comes from the portal's answer, so its scheme can be anything. Both schemes have a
    // recorder registered, so an empty list means that the window refused, not that the desktop
    // had no program for them.
    for (const char* link : {"file:///etc/passwd", "smb://host/share"})
    {
        SCOPED_TRACE(link);
        NDTestLogCapture capture;
        desktop.opened.clear();
        emit label->linkActivated(QLatin1String(link));
        EXPECT_TRUE(desktop.opened.isEmpty());
        // The refusal leaves a warning in the log, as the user sees no reaction to the click. The
        // capture is made anew for each link, so a record from the first cannot stand for the
        // second.
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_WARNING, "Not opening a portal link"));
    }
}

#include "NDLoginWindow_test.moc"
