/*
 * Drives the sign-in form from a typed portal to a finished or failed login. A portal text sets
 * loginMode, and two probes ask the portal for its password page and its type; requests leave
 * through SendRequest and answers come back in OnResponse. buttonState is 0 while the form waits
 * and 1 while a sign-in runs, and lastLoginRequestId names the login answer that counts. A click
 * first runs a short button animation, whose end starts or cancels the login. Cancel, time-out,
 * final failure and hiding the window all go through DitchLoginRequest, which resets that state.
 */
#include "NDLoginWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QShowEvent>
#include <QUrl>

#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDLoginInfoCache.h"
#include "NDLoginScreenReturnKeyHandler.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalType.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDTranslate.h"

namespace
{
const QString kLoginWindowCacPortalsKey = QStringLiteral("CacPortals");
const QString kLoginWindowExternalGroup = QStringLiteral("external");
// The smart-card sign-in needs a non-empty password in the request; the portal ignores it.
const QString kLoginWindowPlaceholderKey = QStringLiteral("CacPlaceholderPassword");
const QString kLoginWindowPlaceholderDefault = QStringLiteral("mqzr7");
constexpr int kLoginWindowProbeDelayMs = 2000;
constexpr int kLoginWindowButtonAnimationMs = 100;
constexpr int kLoginWindowCapsLockPollMs = 50;
constexpr int kLoginWindowSmartCardMode = 4;
constexpr int kLoginWindowLogoImage = 0;

void LoginWindowLog(int line, const char* function, int level, const QString& text)
{
    NDLog(__FILE__, line, function, level, text);
}

// A macro, because __LINE__ and Q_FUNC_INFO must be taken where the message is logged; inside
// LoginWindowLog they would name that function for every message.
#define ND_LOGIN_WINDOW_LOG(level, text) LoginWindowLog(__LINE__, Q_FUNC_INFO, level, text)

QString LoginWindowSpan(const char* colour, const QString& text)
{
    return QStringLiteral("<span style=\"color:%1\">").arg(QLatin1String(colour)) + text +
           QStringLiteral("</span>");
}

QString LoginWindowPlaceholderPassword()
{
    const QVariant stored = NDSettingsRead(kLoginWindowExternalGroup, kLoginWindowPlaceholderKey);
    return stored.isValid() ? stored.toString() : kLoginWindowPlaceholderDefault;
}
}  // namespace

bool NDIsCapsLockOn()
{
    return false;
}

// Replaces %NAME% references from left to right, where a name consists of letters, digits and
// slashes. With USER set to ann, "%USER%-pc" matches at 0, becomes "ann-pc", and the search goes
// on at 0 + 3 = 3.
QString NDLoginWindowExpandEnvironmentReferences(const QString& text)
{
    static const QRegularExpression reference(QStringLiteral("%([0-9A-Za-z\\/]*)%"));
    QString result = text;
    qsizetype from = 0;
    for (;;)
    {
        const QRegularExpressionMatch match = reference.match(result, from);
        if (!match.hasMatch())
            break;
        const QString value = qEnvironmentVariable(match.captured(1).toLocal8Bit().constData());
        // An unset or empty variable ends the whole pass, not just this reference: it stays in the
        // text, and so do the references after it. "%NOSUCH%-%USER%" comes back unchanged even
        // when USER is set.
        if (value.isEmpty())
            break;
        result.replace(match.capturedStart(), match.capturedLength(), value);
        // Searching again from the start would expand a value that names itself for ever.
        from = match.capturedStart() + value.size();
    }
    return result;
}

NDLoginWindow::NDLoginWindow(QWidget* parent, NDLoginInfoCache* cache, NDWindowOwner* controller)
    : NDLoginWindow(parent, cache, controller, NDLoginWindowIntervals())
{
}

NDLoginWindow::NDLoginWindow(QWidget* parent, NDLoginInfoCache* cache, NDWindowOwner* controller,
                             const NDLoginWindowIntervals& intervals)
    : NDControlledWindowWidget(parent, controller), loginInfoCache(cache), intervals(intervals)
{
    Construct();
}

NDLoginWindow::~NDLoginWindow()
{
    delete returnKeyHandler;
    // QLabel does not own the movie it shows, and this one was made without a parent, so it has to
    // be freed here.
    delete busyMovie;
}

void NDLoginWindow::Construct()
{
    form.setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

    connect(form.loginButton, &QPushButton::clicked, this, &NDLoginWindow::OnLoginOrCancelButton);
    connect(form.cancelButton, &QPushButton::clicked, this, &NDLoginWindow::OnLoginOrCancelButton);
    connect(form.ServerCombo, &QComboBox::currentIndexChanged, this,
            &NDLoginWindow::OnServerIndexChanged);
    connect(form.ServerCombo, &QComboBox::editTextChanged, this,
            &NDLoginWindow::OnServerTextEdited);

    // The link comes from the portal's answer: the label opens nothing by itself, the window
    // opens web pages only.
    form.loginForgotPassword->setTextFormat(Qt::RichText);
    form.loginForgotPassword->setTextInteractionFlags(Qt::TextBrowserInteraction);
    form.loginForgotPassword->setOpenExternalLinks(false);
    connect(form.loginForgotPassword, &QLabel::linkActivated, this,
            [this](const QString& link) { OpenPortalLink(link); });
    form.loginForgotPassword->setEnabled(false);
    form.forgotPasswordGuide->show();

    form.UsernameEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    form.PasswordEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    form.ServerCombo->setAttribute(Qt::WA_MacShowFocusRect, false);

    // textEdited fires for typing only, not for setText() or clear(). Code that fills or empties
    // these fields has to renew the login button's state itself, through OnDataChanged or
    // ShowLoginButton.
    connect(form.UsernameEdit, &QLineEdit::textEdited, this, &NDLoginWindow::OnDataChanged);
    connect(form.PasswordEdit, &QLineEdit::textEdited, this, &NDLoginWindow::OnDataChanged);
    // What the user types answers the failure shown: its text goes. The window's own fills of
    // the fields (remembered portals, a failed sign-in handed over) keep it.
    for (QLineEdit* field : {form.ServerCombo->lineEdit(), form.UsernameEdit, form.PasswordEdit})
        if (field != nullptr)
            connect(field, &QLineEdit::textEdited, this, &NDLoginWindow::ClearFailureShown);

    LoadPortalsFromCache();

    buttonState = 0;
    form.cancelButton->hide();
    // Saved before any button animation, which shrinks the button to nothing. ShowLoginButton and
    // ShowCancelButton put their button back on this rectangle, so both appear in the same place.
    loginButtonGeometry = form.loginButton->geometry();
    form.cancelButton->setGeometry(loginButtonGeometry);

    animationLabel = new QLabel(this);
    animationLabel->setGeometry(510, 300, 24, 24);
    busyMovie = new QMovie(QStringLiteral(":/images/loggingIn.gif"));
    animationLabel->setMovie(busyMovie);
    animationLabel->hide();

    loginTimer.setInterval(intervals.loginTimeoutMs);
    loginTimer.stop();
    connect(&loginTimer, &QTimer::timeout, this, &NDLoginWindow::OnLoginTimeout);

    returnKeyHandler = new NDLoginScreenReturnKeyHandler(this);
    form.PasswordEdit->installEventFilter(returnKeyHandler);
    form.UsernameEdit->installEventFilter(returnKeyHandler);
    form.ServerCombo->installEventFilter(returnKeyHandler);

    // Parked above the visible area: from y = -200 with a height of 179 it ends at -21. ShowLogo
    // moves it down to y = 70.
    form.LogoImage->setGeometry(12, -200, 195, 179);

    form.upperCaseWarning->hide();
    form.upperCaseWarning->setToolTip(NDTranslate("APP_STRINGS_UND_LOGIN_CAPS_LOCK_WARNING"));

    capsLockState = false;
    capsLockTimer = new QTimer(this);
    capsLockTimer->setInterval(kLoginWindowCapsLockPollMs);
    capsLockTimer->setSingleShot(false);
    connect(capsLockTimer, &QTimer::timeout, this, &NDLoginWindow::OnCapsLockTimerTick);

    LocalizeUI();

    form.LogoImage->setStyleSheet(
        QStringLiteral("background-image: url(%1)")
            .arg(*NDCustomizationManager::GetImagePath(kLoginWindowLogoImage)));

    // LoadPortalsFromCache above may already have set a mode through the combo's signals. Mode 0
    // keeps IsLoginReady false, and with it the login button disabled, until a portal text or a
    // type answer sets a mode again.
    loginMode = 0;
    LoadCacPortals();
    form.loginButton->setEnabled(false);
    // After LocalizeUI, because retranslateUi can write the form's own texts over the branded
    // label and tool tips.
    ApplyBrandedTexts();
}

void NDLoginWindow::ApplyBrandedTexts()
{
    const QString guide =
        NDCustomizationManager::GetText("APP_STRINGS_CASWNT_FORGOT_PASSWORD_GUIDE");
    form.loginForgotPassword->setToolTip(guide);
    form.forgotPasswordGuide->setToolTip(guide);
    form.ServerLabel->setText(
        NDCustomizationManager::GetText("APP_STRINGS_UND_LOGIN_CONFERENCING_SERVER"));
}

// Brings the form back to its waiting state without sending a LOGOUT, unlike CancelLogin and
// LoginTimedout. A login answer that comes later finds buttonState 0 and is dealt with at the end
// of OnResponse.
void NDLoginWindow::CleanUpForNextUse(bool showWelcome)
{
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral("Clearing login window for next use"));
    form.PasswordEdit->clear();
    // After the password is cleared: clear() does not reach OnDataChanged, so it is
    // ShowLoginButton that works out the button's enabled state from the now empty field.
    ShowLoginButton();
    if (showWelcome)
        SetStatus(1);
    FocusFirstEmptyField();
    DitchLoginRequest();
}

void NDLoginWindow::ShowLogo()
{
    form.LogoImage->setGeometry(12, 70, 195, 179);
}

QString NDLoginWindow::GetPortal() const
{
    return form.ServerCombo->currentText();
}

// Keeps the number in lastStatus as well as showing its text: LocalizeUI builds the same message
// again from it, and ClearFailureShown reads from it whether a failure is on show.
void NDLoginWindow::SetStatus(int status)
{
    lastStatus = status;
    QString html;
    switch (status)
    {
        case 1:
            html = LoginWindowSpan(
                "green", NDCustomizationManager::GetText("APP_STRINGS_UND_LOGIN_WELCOME"));
            break;
        case 2:
            html = LoginWindowSpan("red", NDTranslate("APP_STRINGS_AUTH_FAIL_ACCOUNT_DISABLED"));
            break;
        case 3:
            html = LoginWindowSpan("blue", NDCustomizationManager::GetText(
                                               "APP_STRINGS_UND_LOGIN_CONNECTING_TO_SERVER"));
            break;
        case 4:
            html = LoginWindowSpan("red", NDTranslate("APP_STRINGS_UND_LOGIN_CANCELLED"));
            break;
        case 5:
            html = LoginWindowSpan("red", NDTranslate("APP_STRINGS_UND_LOGIN_TIMEOUT"));
            break;
        case 6:
            html = LoginWindowSpan("green", NDTranslate("APP_STRINGS_UND_LOGIN_CONNECTED"));
            break;
        case 7:
            html = QStringLiteral(
                "<span style=\"color:green\">Secured Server, logging in using HTTPS</span>");
            break;
        case 10:
            html = QStringLiteral(
                "<span style=\"color:red\">Error: Internal server error. "
                "Contact your administrator.</span>");
            break;
        case 11:
            html = QStringLiteral("<span style=\"color:red\">Error: Server is unreachable.</span>");
            break;
        case 12:
            html = LoginWindowSpan("red", NDCustomizationManager::GetText(
                                              "APP_STRINGS_ERROR_CONTACTING_NABRO_PORTAL"));
            break;
        case 14:
            html = QStringLiteral(
                "<span style=\"color:red\">Error: Soft certificate error- untrusted root</span>");
            break;
        case kStatusUserNameWanted:
            html = LoginWindowSpan("red", NDTranslate("APP_STRINGS_UND_LOGIN_ENTER_USERNAME"));
            break;
        // Numbers without a case of their own end here, among them the 13 that IndicateAnError
        // uses for errors it does not tell apart.
        default:
            html = LoginWindowSpan("red", NDTranslate("APP_STRINGS_CASWST_NOT_SIGNED_IN"));
            break;
    }
    form.StatusLabel->setText(html);
}

void NDLoginWindow::LocalizeUI()
{
    form.retranslateUi(this);
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark() + QStringLiteral(" - ") +
                   NDTranslate("APP_STRINGS_TIM_LOGIN"));
    SetStatus(lastStatus);
}

void NDLoginWindow::showEvent(QShowEvent* event)
{
    // Not the window base's: the login window keeps no remembered bounds.
    QWidget::showEvent(event);
    capsLockTimer->start();
    // The refill can change the combo's text and so, through OnServerTextEdited, loginMode.
    // ApplyLoginMode therefore comes after it, and with false, so that a typed password put back
    // by the refill stays.
    LoadPortalsFromCache();
    ApplyBrandedTexts();
    if (controller != nullptr)
        controller->SetCheckForUpdateOnShow(true);
    ApplyLoginMode(false);
}

void NDLoginWindow::hideEvent(QHideEvent* event)
{
    CleanUpForNextUse(true);
    capsLockTimer->stop();
    StopTimeoutTimer();
    QWidget::hideEvent(event);
}

void NDLoginWindow::LoadPortalsFromCache()
{
    // The portal history may come again while the user types (a start asks for it more than
    // once, and the answers come when they come): the list is refilled, what was typed stays.
    // (A field emptied by the window itself counts as edited too, so only one with text does.)
    QLineEdit* portalEdit = form.ServerCombo->lineEdit();
    const auto typedInto = [](const QLineEdit* edit)
    { return edit != nullptr && edit->isModified() && !edit->text().isEmpty(); };
    const bool typed =
        typedInto(portalEdit) || typedInto(form.UsernameEdit) || typedInto(form.PasswordEdit);
    // Taken before the refill, which empties the combo and overwrites the user name and password.
    // If any one field was typed into, all three are put back, so that the typed part stays with
    // the portal and account it was typed for.
    const QString typedPortal = form.ServerCombo->currentText();
    const QString typedUser = form.UsernameEdit->text();
    const QString typedPassword = form.PasswordEdit->text();
    RefillPortalsFromCache();
    if (!typed)
        return;
    // The portal goes back first: changing its text fires editTextChanged, and OnServerTextEdited
    // then clears the password. Restored earlier, the password would be lost.
    if (portalEdit != nullptr)
    {
        portalEdit->setText(typedPortal);
        // setText() resets the modified flag. Without this the next refill would take the text for
        // the window's own and drop it.
        portalEdit->setModified(true);
    }
    form.UsernameEdit->setText(typedUser);
    form.UsernameEdit->setModified(true);
    form.PasswordEdit->setText(typedPassword);
    form.PasswordEdit->setModified(true);
}

void NDLoginWindow::RefillPortalsFromCache()
{
    form.ServerCombo->clear();
    // Asked on every refill, since the controller may hold another cache by now. With a controller
    // its answer replaces the cache given to the constructor, even by null.
    if (controller != nullptr)
        loginInfoCache = controller->GetLoginInfoCache();
    if (loginInfoCache == nullptr || loginInfoCache->Count() < 1)
        return;
    QStringList portals;
    {
        // One read lock over Count and At keeps Fill from changing the list between them; the
        // inner calls lock again, which the recursive lock allows. Duplicates are kept: two
        // accounts on one portal give two rows, so that a row number in the combo is also the
        // cache index SelectCacheEntry needs.
        QReadLocker locker(loginInfoCache->GetLock());
        const int count = loginInfoCache->Count();
        for (int i = 0; i < count; ++i)
        {
            if (NDLoginInfo* entry = loginInfoCache->At(i))
                portals.append(entry->GetPortal());
        }
    }
    form.ServerCombo->addItems(portals);
    SelectCacheEntry(0);
}

void NDLoginWindow::SelectCacheEntry(int index)
{
    if (loginInfoCache == nullptr)
        return;
    // Held to the end because the cache owns the entry and Fill deletes it under the write lock.
    // Code reached from here must not call Fill on this thread: it would wait for this read lock
    // for ever.
    QReadLocker locker(loginInfoCache->GetLock());
    NDLoginInfo* entry = loginInfoCache->At(index);
    if (entry == nullptr)
        return;
    // If the row changes, currentIndexChanged brings control back into this method through
    // OnServerIndexChanged. The inner call finds the row already set, so no further signal follows
    // and the nesting ends there.
    form.ServerCombo->setCurrentIndex(index);
    const QString userName = entry->GetUserName();
    if (NDCustomizationManager::IsUsernameEditLockEnabled() && !userName.isEmpty())
        form.UsernameEdit->setEnabled(false);
    form.UsernameEdit->setText(NDLoginWindowExpandEnvironmentReferences(userName));
    // The remembered password never reaches the field.
    form.PasswordEdit->clear();
}

void NDLoginWindow::OnServerIndexChanged(int currentIndex)
{
    // Emptying the combo gives -1; At then answers null and SelectCacheEntry changes nothing.
    SelectCacheEntry(currentIndex);
}

void NDLoginWindow::FocusFirstEmptyField()
{
    // Tested from the last to the first: the first empty one wins.
    if (form.PasswordEdit->text().trimmed().isEmpty())
        form.PasswordEdit->setFocus();
    if (form.UsernameEdit->isEnabled() && form.UsernameEdit->text().trimmed().isEmpty())
        form.UsernameEdit->setFocus();
    if (form.ServerCombo->currentText().trimmed().isEmpty())
        form.ServerCombo->setFocus();
}

void NDLoginWindow::SetForgotPasswordGrey()
{
    form.loginForgotPassword->setText(QStringLiteral("<font color = gray >%1")
                                          .arg(NDTranslate("APP_STRINGS_CASWNT_FORGOT_PASSWORD")));
    form.loginForgotPassword->setEnabled(false);
}

// Runs on editTextChanged, so for typing as well as for a refill or a chosen row. Each change
// greys out the password link, which belonged to the former text, and picks a first mode: 4 for a
// portal in cacPortals, 1 for others. The answer to the portal-type probe replaces that guess in
// OnResponse.
void NDLoginWindow::OnServerTextEdited(QString text)
{
    const QString trimmed = text.trimmed();
    SetForgotPasswordGrey();
    if (trimmed.isEmpty())
    {
        StopTimeoutTimer();
        return;
    }
    loginMode = cacPortals.contains(trimmed) ? kLoginWindowSmartCardMode : 1;
    ApplyLoginMode(true);
    StartTimeoutTimer(kLoginWindowProbeDelayMs);
}

void NDLoginWindow::OnDelayedAndFiltered()
{
    const QString trimmed = form.ServerCombo->currentText().trimmed();
    if (trimmed.isEmpty())
    {
        SetForgotPasswordGrey();
        return;
    }
    auto* page = new NDRequestResponseGetChangePasswordHtmlUrl(1);
    page->SetPortal(ForgotPasswordProbeAddress(trimmed));
    emit SendRequest(page);
    auto* type = new NDRequestResponsePortalType(trimmed);
    // Noted before the request is emitted, because a directly connected slot could bring the
    // answer back before emit returns. A new probe overwrites the id, so the answer to an earlier
    // one no longer matches.
    portalTypeProbeId = type->GetRequestId();
    portalTypeProbePortal = trimmed;
    emit SendRequest(type);
}

QString NDLoginWindow::ForgotPasswordProbeAddress(const QString& trimmed)
{
    // A portal typed without a scheme is asked for its password page over HTTPS: that page takes
    // account details. A scheme the user typed is kept.
    const bool hasScheme = trimmed.startsWith(QLatin1String("http://")) ||
                           trimmed.startsWith(QLatin1String("https://"));
    const QString prefix = hasScheme ? QString() : QStringLiteral("https://");
    return QStringLiteral("%1%2").arg(prefix, trimmed);
}

// Neither side may be empty to match: an empty current means no portal is shown, an empty asked
// comes from a type answer whose id is not the last probe's. This only judges and logs; the caller
// frees the response in both cases.
bool NDLoginWindow::IsForCurrentPortal(const QString& asked, const QString& current,
                                       const char* what)
{
    // The portals' answers come when they come: one for a portal the user has since replaced
    // would set up the form for the wrong portal.
    if (!current.isEmpty() && asked == current)
        return true;
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO,
                        QStringLiteral("%1 for another portal than the one shown is ignored")
                            .arg(QLatin1String(what)));
    return false;
}

void NDLoginWindow::ShowChangePasswordLink(const QString& html)
{
    form.loginForgotPassword->setText(html);
    form.loginForgotPassword->setEnabled(true);
}

void NDLoginWindow::OpenPortalLink(const QString& link)
{
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    {
        ND_LOGIN_WINDOW_LOG(ND_LOG_WARNING,
                            QStringLiteral("Not opening a portal link that is not a web page: %1")
                                .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return;
    }
    QDesktopServices::openUrl(url);
}

void NDLoginWindow::LoadCacPortals()
{
    const QString stored =
        NDSettingsRead(kLoginWindowExternalGroup, kLoginWindowCacPortalsKey).toString();
    cacPortals.clear();
    // Splitting an empty setting yields one empty string, and "a;;b" yields one between two names;
    // both are dropped, so no empty portal gets into the set here.
    for (const QString& portal : stored.split(QLatin1Char(';')))
    {
        if (!portal.isEmpty())
            cacPortals.insert(portal);
    }
}

void NDLoginWindow::SaveCacPortals()
{
    QStringList portals;
    for (const QString& portal : cacPortals)
    {
        if (!portal.isEmpty())
            portals.append(portal);
    }
    NDSettingsWrite(kLoginWindowExternalGroup, kLoginWindowCacPortalsKey,
                    portals.join(QLatin1Char(';')));
}

void NDLoginWindow::RememberCacPortal(NDRequestResponsePortalType* answer)
{
    if (answer->GetPortalType() != kLoginWindowSmartCardMode ||
        cacPortals.contains(answer->GetPortal()))
        return;
    cacPortals.insert(answer->GetPortal());
    SaveCacPortals();
}

// Smart-card mode hides the credential fields and fills them, because the login request is still
// built from them. Any other mode shows them. clearPassword counts only outside smart-card mode: a
// portal edit passes true, so that a password meant for the former portal does not stay for the
// next.
void NDLoginWindow::ApplyLoginMode(bool clearPassword)
{
    if (loginMode == kLoginWindowSmartCardMode)
    {
        SetCredentialFieldsVisible(false);
        OnDataChanged();
        form.UsernameEdit->setText(qEnvironmentVariable("USERNAME"));
        form.PasswordEdit->setText(LoginWindowPlaceholderPassword());
        return;
    }
    SetCredentialFieldsVisible(true);
    OnDataChanged();
    if (clearPassword)
        form.PasswordEdit->clear();
}

void NDLoginWindow::SetCredentialFieldsVisible(bool visible)
{
    form.UsernameLabel->setVisible(visible);
    form.UsernameEdit->setVisible(visible);
    form.PasswordLabel->setVisible(visible);
    form.PasswordEdit->setVisible(visible);
}

void NDLoginWindow::OnDataChanged()
{
    form.loginButton->setEnabled(IsLoginReady());
}

// Stricter than IsLoginInputValid: it also wants a mode. It governs the button's enabled state,
// while the click and Return check only the input.
bool NDLoginWindow::IsLoginReady() const
{
    if (loginMode == 0)
        return false;
    return IsLoginInputValid();
}

bool NDLoginWindow::IsLoginInputValid() const
{
    if (loginMode == kLoginWindowSmartCardMode)
        return true;
    return !form.UsernameEdit->text().isEmpty() && !form.PasswordEdit->text().isEmpty() &&
           !form.ServerCombo->currentText().isEmpty();
}

void NDLoginWindow::OnCapsLockTimerTick()
{
    const bool on = NDIsCapsLockOn();
    if (on == capsLockState)
        return;
    capsLockState = on;
    form.upperCaseWarning->setVisible(on);
}

// Leaves UsernameEdit out: SelectCacheEntry may have locked it, and switching it back on with the
// rest after a failed sign-in would undo the lock. The cancel path in OnAnimationFinished enables
// it in a step of its own.
void NDLoginWindow::SetInputsEnabled(bool enable)
{
    form.PasswordEdit->setEnabled(enable);
    form.ServerCombo->setEnabled(enable);
    form.UsernameLabel->setEnabled(enable);
    form.PasswordLabel->setEnabled(enable);
    form.ServerLabel->setEnabled(enable);
}

void NDLoginWindow::SetUsernameEditEnabled(bool enable)
{
    form.UsernameEdit->setEnabled(enable);
}

void NDLoginWindow::OnCloseButton()
{
    close();
}

void NDLoginWindow::OnLoginOrCancelButton()
{
    if (buttonState == 0)
    {
        if (!IsLoginInputValid())
        {
            SetStatus(form.ServerCombo->currentText().isEmpty() ? 12 : 2);
            Shake(0);
            return;
        }
        AnimateButton(form.loginButton);
        return;
    }
    AnimateButton(form.cancelButton);
}

// Shrinks the button from 79 by 27 to nothing near its middle: 24 + 79 / 2 is about 64, 343 + 27 /
// 2 about 357. The work follows in OnAnimationFinished, 100 ms later, so a click alone sends no
// request yet.
void NDLoginWindow::AnimateButton(QWidget* button)
{
    buttonAnimation = new QPropertyAnimation(button, "geometry");
    buttonAnimation->setDuration(kLoginWindowButtonAnimationMs);
    buttonAnimation->setStartValue(QRect(24, 343, 79, 27));
    buttonAnimation->setEndValue(QRect(64, 358, 0, 0));
    connect(buttonAnimation, &QPropertyAnimation::finished, this,
            &NDLoginWindow::OnAnimationFinished);
    buttonAnimation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NDLoginWindow::OnAnimationFinished()
{
    // The animation deletes itself after stopping, so the pointer is dropped before it can dangle.
    buttonAnimation = nullptr;
    if (buttonState == 0)
    {
        // buttonState has to be 1 before the request goes out, otherwise OnResponse would treat
        // the answer as one that came after a cancel.
        ShowCancelButton();
        StartAnimation();
        Login();
        return;
    }
    ShowLoginButton();
    StopAnimation();
    SetUsernameEditEnabled(true);
    CancelLogin();
}

void NDLoginWindow::OnReturnKeyPressed()
{
    // Checks the input rather than the button's enabled state. While a sign-in runs with valid
    // input, Return works as a click on cancel, since the shared slot goes by buttonState.
    if (IsLoginInputValid())
    {
        OnLoginOrCancelButton();
        return;
    }
    if (buttonState != 0)
        return;
    // The login button waits for all three fields; Return says which one the user still owes.
    FocusFirstEmptyField();
    if (!form.ServerCombo->currentText().isEmpty() && form.UsernameEdit->isEnabled() &&
        form.UsernameEdit->text().isEmpty())
        SetStatus(kStatusUserNameWanted);
}

void NDLoginWindow::ClearFailureShown()
{
    // Green and blue texts (welcome, connecting, connected, secure) are no failure.
    if (buttonState != 0 || lastStatus == 1 || lastStatus == 3 || lastStatus == 6 ||
        lastStatus == 7)
        return;
    SetStatus(1);
}

void NDLoginWindow::ShowCancelButton()
{
    form.loginButton->hide();
    form.cancelButton->setGeometry(loginButtonGeometry);
    form.cancelButton->show();
    buttonState = 1;
}

void NDLoginWindow::ShowLoginButton()
{
    form.cancelButton->hide();
    form.loginButton->setGeometry(loginButtonGeometry);
    form.loginButton->setEnabled(IsLoginReady());
    form.loginButton->show();
    buttonState = 0;
}

void NDLoginWindow::StartLoginTimer()
{
    loginTimer.start();
}

void NDLoginWindow::StopLoginTimer()
{
    loginTimer.stop();
}

void NDLoginWindow::StartAnimation()
{
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral("Starting Animation"));
    SetInputsEnabled(false);
    animationLabel->show();
    busyMovie->start();
    emit StartTrayIconLoginAnimation();
}

// Can run without a StartAnimation before it: hiding the window gets here through
// DitchLoginRequest, and a cancel gets here twice. Slots on StopTrayIconLoginAnimation have to
// accept a stop when nothing is running.
void NDLoginWindow::StopAnimation()
{
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral("Stopping Animation"));
    SetInputsEnabled(true);
    busyMovie->stop();
    animationLabel->hide();
    emit StopTrayIconLoginAnimation();
}

void NDLoginWindow::Login()
{
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral("Login Clicked"));
    if (!IsLoginInputValid())
        return;
    SetStatus(3);
    auto* login = new NDRequestResponseLogin(form.UsernameEdit->text(), form.PasswordEdit->text(),
                                             GetPortal(), true, false);
    if (loginMode == kLoginWindowSmartCardMode)
        login->SetCacLogin(true);
    // Timer and id are set before the request is emitted, as the answer might arrive inside the
    // emit; with the old id HandleLoginAnswer would take it for a stale one.
    StartLoginTimer();
    lastLoginRequestId = login->GetRequestId();
    emit SendRequest(login);
}

void NDLoginWindow::CancelLogin()
{
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral("User Cancelled Login Request"));
    // After the LOGOUT, DitchLoginRequest forgets the id and returns to buttonState 0, so a failed
    // answer still on its way is only deleted in OnResponse.
    emit SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    SetStatus(4);
    DitchLoginRequest();
}

void NDLoginWindow::OnLoginTimeout()
{
    // Construct does not make loginTimer single-shot, so a time-out has to stop it or it would
    // fire again after the next interval.
    StopLoginTimer();
    LoginTimedout();
}

void NDLoginWindow::LoginTimedout()
{
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral("Sign-in request timed out"));
    // The sign-in is abandoned as a cancel abandons it: left running, the library would refuse
    // the next attempt and answer it later with the end of this one.
    emit SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    SetStatus(5);
    DitchLoginRequest();
}

// Leaves the status text alone, so callers may set their message before it, and can run when no
// sign-in is pending.
void NDLoginWindow::DitchLoginRequest()
{
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral("Ditching login request"));
    StopAnimation();
    ShowLoginButton();
    lastLoginRequestId = 0;
    StopLoginTimer();
}

// Who frees the response depends on its type: probe answers are deleted here, a failed login is
// deleted here or in HandleLoginAnswer unless it is sent again, and a contact list or a successful
// login is left to its receivers.
void NDLoginWindow::OnResponse(NDRequestResponse* response)
{
    if (response == nullptr)
        return;
    const int type = response->GetRequestType();
    const QString shown = form.ServerCombo->currentText().trimmed();
    if (type == ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL)
    {
        auto* page = static_cast<NDRequestResponseGetChangePasswordHtmlUrl*>(response);
        if (IsForCurrentPortal(page->GetPortal(),
                               shown.isEmpty() ? QString() : ForgotPasswordProbeAddress(shown),
                               "Forgot-password link"))
            ShowChangePasswordLink(page->GetUrl());
        delete response;
        return;
    }
    if (type == ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE)
    {
        // The answer carries the login address, not the portal asked: it is known by its id.
        auto* answer = static_cast<NDRequestResponsePortalType*>(response);
        const QString asked =
            answer->GetRequestId() == portalTypeProbeId ? portalTypeProbePortal : QString();
        if (IsForCurrentPortal(asked, shown, "Portal type"))
        {
            loginMode = answer->GetPortalType();
            RememberCacPortal(answer);
            ApplyLoginMode(false);
        }
        delete response;
        return;
    }
    if (buttonState == 1)
    {
        if (type == ND_REQUEST_TYPE_LOGIN)
            HandleLoginAnswer(static_cast<NDRequestResponseLogin*>(response));
        // A first contact list during a sign-in goes to the login sub-controller, not here.
        return;
    }
    if (type == ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS)
    {
        emit InitialBuddies(static_cast<NDRequestResponseBuddyList*>(response));
        return;
    }
    // A login answer after a cancel or a time-out: nobody else frees a failed one; a successful
    // one is the login sub-controller's pending login.
    if (type == ND_REQUEST_TYPE_LOGIN && response->GetStatus() != 1)
        delete response;
}

void NDLoginWindow::HandleLoginAnswer(NDRequestResponseLogin* answer)
{
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral("... Login... : %1)")
                                         .arg(QStringLiteral(">>> Response = ND_LOGIN_REQUEST")));
    // After a cancel and a new try, the end of the first can still arrive: with ids 7 and 8, the
    // answer with 7 meets lastLoginRequestId 8 and must not touch the form. A failed one is
    // deleted, a successful one is left alone as in OnResponse.
    if (answer->GetRequestId() != lastLoginRequestId)
    {
        ND_LOGIN_WINDOW_LOG(
            ND_LOG_INFO,
            QStringLiteral(">>>> Received response for non-latest login request, ignoring."));
        if (answer->GetStatus() != 1)
            delete answer;
        return;
    }
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO,
                        QStringLiteral(">>> Login Response matches lastest Login Req ID"));
    if (answer->GetStatus() == 1)
    {
        ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral(">>> Response OK"));
        // The form stays in its signing-in state: buttonState remains 1 and loginTimer runs on
        // until hiding the window stops it. If the window stayed open past the time-out,
        // OnLoginTimeout would still send a LOGOUT.
        SetStatus(6);
        if (controller != nullptr)
        {
            controller->SetUserDisplayName(answer->GetDisplayName());
            controller->SetTenant(answer->GetTenant());
            controller->SetUserName(answer->GetUserName());
        }
        return;
    }
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral(">>> Response ERROR"));
    const int error = answer->GetErrorCode();
    const QString portal = answer->GetPortal().toLower();
    // The switch to HTTPS happens once: a portal that already asks over HTTPS and still answers
    // "secure connection needed" is unreachable, not a reason to send again until the time-out.
    if (error == 3 && !portal.startsWith(QLatin1String("https://")))
    {
        ND_LOGIN_WINDOW_LOG(
            ND_LOG_INFO, QStringLiteral(">>>>>>> HTTPS deteted, re-submitting request securely"));
        SetStatus(7);
        QString secure = portal;
        if (secure.contains(QLatin1String("http://")))
            secure.replace(QLatin1String("http://"), QLatin1String("https://"));
        else if (!secure.contains(QLatin1String("https://")))
            secure.prepend(QLatin1String("https://"));
        answer->SetPortal(secure);
        // The same object goes out again, so it is not deleted here. lastLoginRequestId and
        // loginTimer are left as they are: the second attempt is matched against the id already
        // noted and shares the time left of the first.
        emit SendRequest(answer);
        return;
    }
    if (error == kNDLoginErrorTimedOut)
    {
        // The library gave up waiting for the manager: the same reading as the window's own
        // time-out.
        ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral(">>>>>>> Sign-in timed out"));
        SetStatus(5);
        DitchLoginRequest();
        delete answer;
        return;
    }
    // Errors without a case keep 11, and that takes in error 3 from a portal already on HTTPS,
    // which the resubmission above lets through. Of the others, 1 gives 2, 2 gives 10 and 17 gives
    // 14.
    int status = 11;
    switch (error)
    {
        case 1:
            ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral(">>>>>>> Wrong Credentials"));
            status = 2;
            break;
        case 2:
            ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral(">>>>>>> Internal error"));
            status = 10;
            break;
        case 17:
            ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral(">>>>>>> Untrusted root"));
            status = 14;
            break;
        default:
            ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral(">>>>>>> Server Unreachable"));
            break;
    }
    SetStatus(status);
    DitchLoginRequest();
    Shake(0);
    delete answer;
}

// Only reads the login and does not free it. The error numbers map as in HandleLoginAnswer, except
// that 15 shows the welcome text and errors without a case end at 13 instead of 11.
void NDLoginWindow::IndicateAnError(NDRequestResponseLogin* login)
{
    if (login == nullptr)
        return;
    const int index = loginInfoCache != nullptr
                          ? loginInfoCache->IndexOf(login->GetPortal(), login->GetUserName(),
                                                    login->GetPassword())
                          : -1;
    if (index >= 0)
    {
        form.UsernameEdit->setText(NDLoginWindowExpandEnvironmentReferences(login->GetUserName()));
        form.PasswordEdit->setText(login->GetPassword());
        form.ServerCombo->setCurrentIndex(index);
    }
    const int error = login->GetErrorCode();
    // Error 0 leaves the status as it is; the fields may have been filled all the same.
    if (error == 0)
        return;
    ND_LOGIN_WINDOW_LOG(ND_LOG_INFO, QStringLiteral(">>>>>>> Login failed %1").arg(error));
    int status = 13;
    switch (error)
    {
        case 1:
            status = 2;
            break;
        case 2:
            status = 10;
            break;
        case 15:
            status = 1;
            break;
        case 17:
            status = 14;
            break;
        case kNDLoginErrorTimedOut:
            status = 5;
            break;
        default:
            break;
    }
    SetStatus(status);
}
