#pragma once
// The sign-in window: a portal box of remembered portals, user name and password (or a smart-card
// sign-in, where both rows are hidden), a login button that turns into a cancel button while a
// sign-in runs, a forgot-password link and a one-line coloured status text. The controller makes
// it once (no parent, the login sub-controller's cache, itself), shows and hides it and routes
// its answers to OnResponse; the window reaches the rest of the program only through SendRequest
// and keeps no pointer to what it sent (the login request only by its id).
//
// Ownership of answers: the window frees the portal-probe answers (1074, 1076) and every failed
// login answer; a successful login answer stays with the login sub-controller, which keeps it as
// the pending login; an answer handed to IndicateAnError stays with the caller. GUI thread only.

#include <QRect>
#include <QSet>
#include <QString>
#include <QTimer>

#include "NDControlledWindowWidget.h"
#include "ui_NDLoginWindow.h"

class NDLoginInfoCache;
class NDLoginScreenReturnKeyHandler;
class NDRequestResponse;
class NDRequestResponseBuddyList;
class NDRequestResponseLogin;
class NDRequestResponsePortalType;
class QLabel;
class QMovie;
class QPropertyAnimation;

// The caps-lock state of the keyboard; this platform has no query, so always off.
bool NDIsCapsLockOn();
// Replaces %NAME% references (letters, digits and slashes between two percent signs) by the
// values of those environment variables, from left to right in one pass: the search goes on after
// an inserted value, so a value that names itself or another variable ends. The first reference
// to an unset or empty variable ends the expansion; it and everything after it stay as they are.
QString NDLoginWindowExpandEnvironmentReferences(const QString& text);

// The window's intervals; tests shorten them.
struct NDLoginWindowIntervals
{
    int loginTimeoutMs = 60000;
};

class NDLoginWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDLoginWindow(QWidget* parent, NDLoginInfoCache* cache, NDWindowOwner* controller);
    // Internal: other intervals (tests).
    NDLoginWindow(QWidget* parent, NDLoginInfoCache* cache, NDWindowOwner* controller,
                  const NDLoginWindowIntervals& intervals);
    ~NDLoginWindow() override;

    // Resets the form for the next sign-in: password cleared, login button back, no sign-in
    // under way; the welcome text when asked for.
    void CleanUpForNextUse(bool showWelcome);
    // Shows the outcome of an answer the controller holds (a failed automatic sign-in); the
    // fields follow the answer when the cache knows it. The answer stays the caller's.
    void IndicateAnError(NDRequestResponseLogin* login);
    bool IsShownUserDriven() const { return shownUserDriven; }
    void SetShownUserDriven(bool userDriven) { shownUserDriven = userDriven; }
    // Moves the logo into view; until then it waits above the window.
    void ShowLogo();
    // Lists the portals of the controller's remembered-logins cache (the login controller calls
    // it when a new cache arrives while the window exists). What the user typed into the fields
    // meanwhile stays in them.
    void LoadPortalsFromCache();

    // The status line's code for Return pressed with the portal filled but no user name.
    static constexpr int kStatusUserNameWanted = 16;
    void SetStatus(int status);
    int GetStatus() const { return lastStatus; }
    void SetLoginMode(int mode) { loginMode = mode; }
    int GetLoginMode() const { return loginMode; }
    // The portal box's text as typed (untrimmed).
    QString GetPortal() const;
    // 0 idle (login button), 1 a sign-in under way (cancel button).
    int GetButtonState() const { return buttonState; }
    int GetLastLoginRequestId() const { return lastLoginRequestId; }
    // Internal, for tests.
    Ui_NDLoginWindow& Form() { return form; }
    QLabel* GetAnimationLabel() const { return animationLabel; }
    QMovie* GetBusyMovie() const { return busyMovie; }
    const QTimer& GetLoginTimer() const { return loginTimer; }
    QTimer* GetCapsLockTimer() const { return capsLockTimer; }
    const QSet<QString>& GetCacPortals() const { return cacPortals; }
    bool IsLoginReady() const;
    bool IsLoginInputValid() const;
    // The first empty field of portal, user name (when enabled) and password takes the focus;
    // none empty: the focus stays.
    void FocusFirstEmptyField();

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void StartTrayIconLoginAnimation();
    void StopTrayIconLoginAnimation();
    void InitialBuddies(NDRequestResponseBuddyList* buddyListRespons);

public Q_SLOTS:
    void OnCloseButton();
    void OnLoginOrCancelButton();
    void OnAnimationFinished();
    void OnLoginTimeout();
    void OnReturnKeyPressed();
    void OnResponse(NDRequestResponse* response);
    void OnServerIndexChanged(int currentIndex);
    void OnCapsLockTimerTick();
    void OnServerTextEdited(QString text);
    void OnDataChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void OnDelayedAndFiltered() override;
    void LocalizeUI() override;

private:
    void RefillPortalsFromCache();
    void Construct();
    void ClearFailureShown();
    void ApplyBrandedTexts();
    void SelectCacheEntry(int index);
    void ApplyLoginMode(bool clearPassword);
    void SetCredentialFieldsVisible(bool visible);
    void SetInputsEnabled(bool enable);
    void SetUsernameEditEnabled(bool enable);
    void LoadCacPortals();
    void SaveCacPortals();
    void RememberCacPortal(NDRequestResponsePortalType* answer);
    void ShowChangePasswordLink(const QString& html);
    // The address the forgot-password probe asks for the portal box's trimmed text.
    static QString ForgotPasswordProbeAddress(const QString& trimmed);
    // Whether an answer to a probe is for the portal the box holds now; logs the others.
    bool IsForCurrentPortal(const QString& asked, const QString& current, const char* what);
    void SetForgotPasswordGrey();
    void OpenPortalLink(const QString& link);
    void ShowLoginButton();
    void ShowCancelButton();
    void StartLoginTimer();
    void StopLoginTimer();
    void StartAnimation();
    void StopAnimation();
    void Login();
    void CancelLogin();
    void LoginTimedout();
    void DitchLoginRequest();
    void HandleLoginAnswer(NDRequestResponseLogin* answer);
    void AnimateButton(QWidget* button);

    Ui_NDLoginWindow form;
    int buttonState = 0;
    QPropertyAnimation* buttonAnimation = nullptr;
    QRect loginButtonGeometry;
    QLabel* animationLabel = nullptr;
    QMovie* busyMovie = nullptr;
    QTimer loginTimer;
    NDLoginScreenReturnKeyHandler* returnKeyHandler = nullptr;
    int lastLoginRequestId = 0;
    NDLoginInfoCache* loginInfoCache = nullptr;
    bool capsLockState = false;
    QTimer* capsLockTimer = nullptr;
    int lastStatus = 0;
    bool shownUserDriven = false;
    int loginMode = 0;
    QSet<QString> cacPortals;
    NDLoginWindowIntervals intervals;
    // The last portal-type probe: its request id (the answer carries it) and the portal asked.
    int portalTypeProbeId = 0;
    QString portalTypeProbePortal;
};
