#pragma once
// The window of joining a room from a room link: as a guest under a typed name, with an account's
// user name and password, or as the user already signed in to the link's portal. It shows the
// link's portal, lets the user choose camera, microphone and speaker "upon connection" (stored in
// the settings group "callPref") and, where enabled, a screen share, and sends one join request
// through SendRequest, whose receiver owns it; then it hides. It never sees the answers. The
// controller makes it once, without parent, fills it for each link and keeps it for the rest of
// the run. GUI thread only.
//
// A room link may come from any web page or local program while the user types in another
// window: the window shows on top without taking the keyboard, and a join is only ever the user's
// act on this window (a click on Connect, or Return once the user has clicked or focused it).

#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include "NDControlledWindowWidget.h"

class NDGuestLoginButton;
class NDImageButton;
class NDImageWidget;
class NDRequestResponse;
class QCheckBox;
class QParallelAnimationGroup;

namespace Ui
{
class NDRoomLinkAsGuest;
}

struct NDRoomLinkData
{
    // The link's portal address; also the window title.
    QString portal;
    // Offered in the name field in guest mode, and in account mode.
    QString displayName;
    QString userName;
    QString roomKey;
    // false: join as guest (name only); true: with user name and password.
    bool accountMode = false;
    // The previous join as user was refused for wrong credentials; cleared when shown.
    bool authFailed = false;
};

class NDRoomLinkAsGuest : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDRoomLinkAsGuest(QWidget* parent, NDWindowOwner* controller);
    ~NDRoomLinkAsGuest() override;

    // Before each show: the link's portal and room key, the signed-in user's display and user
    // names (empty when nobody is signed in), and whether the last join as user was refused for
    // its credentials (then the mode and the typed fields stay as the user left them).
    void Initialize(const QString& portal, const QString& roomKey, const QString& displayName,
                    const QString& userName, bool authFailed);
    // The user is signed in to the link's portal: the next show offers to join as that user.
    void SetAlreadyLoggedIn(bool loggedIn);
    bool IsAlreadyLoggedIn() const { return alreadyLoggedIn; }

    // Internal, for tests: what the window holds, and the running mode change (null when none).
    QString GetPortal() const { return data->portal; }
    QString GetRoomKey() const { return data->roomKey; }
    QString GetDisplayName() const { return data->displayName; }
    QString GetUserName() const { return data->userName; }
    bool IsAccountMode() const { return data->accountMode; }
    bool IsAuthFailed() const { return data->authFailed; }
    bool IsErrorStylePending() const { return errorStylePending; }
    QParallelAnimationGroup* GetModeAnimation() const { return modeAnimation.data(); }
    // Whether the user has turned to the window (clicked or focused it) since the last link.
    bool IsKeyboardJoinAllowed() const { return userTurnedHere; }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    void OnJoinClicked();
    void OnJoin(bool withInstantShare);
    void OnJoinAsUser(bool withInstantShare, bool waitForLogin);
    // Nothing.
    void OnJoinPlusShare();
    void OnDataChanged();
    // Flips the mode in the record only.
    void onClickedLoginDetails();
    void OnLoginModesChanged();
    void OnPressedEnter();
    void OnTextEdited(const QString& string);
    void OnClickMuteCamera();
    void OnClickMuteMic();
    void OnClickMuteSpeaker();
    void OnShareCheckboxClicked();

public:
    // The base's slot runs it when the language changes.
    void LocalizeUI() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void UpdateLoginMode();
    bool IsInputValid() const;
    void Join(bool withInstantShare);
    void JoinWithExternalLogin();
    void ShowSignedInAccount();
    QString CredentialsPrompt() const;
    void LoadMutePreferences();
    void SaveMutePreference(int which);
    void UpdateMuteButtons(bool keepCurrent);
    void Emit(NDRequestResponse* request);

    Ui::NDRoomLinkAsGuest* ui = nullptr;
    QSharedPointer<NDRoomLinkData> data;
    NDImageWidget* logo = nullptr;
    NDGuestLoginButton* connectButton = nullptr;
    QCheckBox* shareCheckbox = nullptr;
    NDImageButton* muteCameraButton = nullptr;
    NDImageButton* muteMicButton = nullptr;
    NDImageButton* muteSpeakerButton = nullptr;
    QPointer<QParallelAnimationGroup> modeAnimation;
    bool errorStylePending = false;
    bool shakeAfterShow = false;
    bool alreadyLoggedIn = false;
    // Set when the window is activated (by the user's click or focus change: it never takes the
    // keyboard itself) or a field is clicked, cleared by each new link: until then Return joins
    // nothing.
    bool userTurnedHere = false;
    // The choices "upon connection": true means off.
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
};
