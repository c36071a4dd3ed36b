#include "NDRoomLinkAsGuest.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEasingCurve>
#include <QFont>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QStyle>
#include <QUrl>

#include "NDCustomizationManager.h"
#include "NDFancyPlaceHolderLineEdit.h"
#include "NDGuestLoginButton.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDSettings.h"
#include "NDTranslate.h"
#include "NDWidget.h"
#include "ui_NDRoomLinkAsGuest.h"

namespace
{
const char kRoomLinkFontFamily[] = "Avenir";
const char kRoomLinkMuteImages[] = ":images/FavoritesWindow-4-2014/PopoverMute/";
const char kRoomLinkLabelStyle[] = "QLabel {color : #535353; }";
const char kRoomLinkEditStyle[] = "QLineEdit {color : #535353; }";
const char kRoomLinkInputStyle[] =
    "QLineEdit {color : #535353;border-image: url(:/images/GuestLogin/login_guest_input.png) 5 5 "
    "5 5 stretch stretch;}";
// The target of the mode link: nothing reads it, activating the link only switches the mode.
const char kRoomLinkModeAnchor[] = "<a href=\"http://nabro.example/mode\">%1</a>";

const QRect kRoomLinkWelcomeRect(70, 145, 181, 55);
const QRect kRoomLinkAuthFailRect(45, 145, 255, 55);
const QRect kRoomLinkEnterNameRect(-90, 175, 511, 55);
const QRect kRoomLinkUserFieldUpper(30, 225, 274, 37);
const QRect kRoomLinkUserFieldLower(30, 275, 274, 37);
const QRect kRoomLinkPasswordShown(30, 275, 274, 37);
const QRect kRoomLinkPasswordAway(-400, 275, 274, 37);
const QRect kRoomLinkConnectRect(30, 325, 273, 34);
const QRect kRoomLinkConnectSignedInRect(30, 230, 273, 34);

// Durations of the mode change, in milliseconds.
constexpr int kRoomLinkLabelAnimationMs = 97;
constexpr int kRoomLinkUserFieldAnimationMs = 150;
constexpr int kRoomLinkPasswordAnimationMs = 180;
constexpr int kRoomLinkConnectAnimationMs = 150;

enum RoomLinkMuteChoice
{
    kRoomLinkMuteCamera = 1,
    kRoomLinkMuteMicrophone = 2,
    kRoomLinkMuteSpeaker = 3,
};

QFont RoomLinkFont(int pixelSize, QFont::Weight weight)
{
    QFont font(QString::fromLatin1(kRoomLinkFontFamily));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The host of the portal address as the user knows it: a bare address is read as https, an IPv6
// host comes without its brackets.
QString RoomLinkPortalHost(const QString& portal)
{
    QUrl url(portal.trimmed(), QUrl::TolerantMode);
    if (url.scheme().isEmpty() || url.host().isEmpty())
        url = QUrl(QStringLiteral("https://") + portal.trimmed(), QUrl::TolerantMode);
    const QString host = url.host();
    return host.isEmpty() ? portal : host;
}

QString RoomLinkModeLink(const QString& text)
{
    return QString::fromLatin1(kRoomLinkModeAnchor).arg(text);
}

QPropertyAnimation* RoomLinkGeometryAnimation(QWidget* widget, int durationMs, QRect from, QRect to)
{
    auto* animation = new QPropertyAnimation(widget, "geometry");
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

void RoomLinkRestyle(QWidget* widget, const QString& styleSheet)
{
    widget->setStyleSheet(styleSheet);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
}  // namespace

NDRoomLinkAsGuest::NDRoomLinkAsGuest(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller),
      ui(new Ui::NDRoomLinkAsGuest),
      data(new NDRoomLinkData)
{
    ui->setupUi(this);

    connect(ui->usernameEdit, &QLineEdit::textEdited, this, &NDRoomLinkAsGuest::OnDataChanged);
    connect(ui->usernameEdit, &QLineEdit::textEdited, this, &NDRoomLinkAsGuest::OnTextEdited);
    connect(ui->passwordEdit, &QLineEdit::textEdited, this, &NDRoomLinkAsGuest::OnDataChanged);
    connect(ui->passwordEdit, &QLineEdit::textEdited, this, &NDRoomLinkAsGuest::OnTextEdited);

    shareCheckbox = new QCheckBox(this);
    shareCheckbox->setObjectName(QStringLiteral("ShareScreenCheckbox"));
    QFont shareFont = RoomLinkFont(16, QFont::Bold);
    // The later weight stands: 0 on the old scale.
    shareFont.setWeight(QFont::Thin);
    shareCheckbox->setFont(shareFont);
    shareCheckbox->setText(NDTranslate("APP_STRINGS_UND_SHARE_SCREEN_UPON_CONNECTION"));
    connect(shareCheckbox, &QCheckBox::clicked, this, &NDRoomLinkAsGuest::OnShareCheckboxClicked);
    shareCheckbox->setGeometry(30, 410, 273, 27);
    shareCheckbox->setVisible(NDCustomizationManager::IsStartShareEnabled());

    setWindowTitle(QStringLiteral("Nabro"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // Shown on top, but the keyboard stays where the user is typing: a stray Return must not land
    // on a join the user never looked at.
    setAttribute(Qt::WA_ShowWithoutActivating);

    logo = new NDImageWidget(this);
    logo->setObjectName(QStringLiteral("GuestLoginLogo"));
    logo->SetImage(QStringLiteral(":/images/GuestLogin/nabro_logo_vertical.png"));
    logo->setGeometry(80, 50, 164, 60);
    logo->show();

    const QFont textFont = RoomLinkFont(15, QFont::Light);
    for (QWidget* widget :
         {static_cast<QWidget*>(ui->LabelEnterYourName), static_cast<QWidget*>(ui->LabelWelcome),
          static_cast<QWidget*>(ui->usernameEdit), static_cast<QWidget*>(ui->passwordEdit)})
        widget->setFont(textFont);
    ui->LabelEnterYourName->setStyleSheet(QStringLiteral(
        "QLabel {color : #535353; background: rgba(255, 255, 0, 5);padding:0; margin:0; }"));
    ui->LabelWelcome->setStyleSheet(QString::fromLatin1(kRoomLinkLabelStyle));
    ui->usernameEdit->setStyleSheet(QString::fromLatin1(kRoomLinkEditStyle));
    ui->passwordEdit->setStyleSheet(QString::fromLatin1(kRoomLinkEditStyle));
    ui->usernameEdit->SetPlaceHolderText(NDTranslate("APP_STRINGS_EXTERNALLINK_NAME"));

    connectButton = new NDGuestLoginButton(this);
    connectButton->setObjectName(QStringLiteral("ConnectButton"));
    connectButton->SetText(NDTranslate("APP_STRINGS_UND_CONNECT"));
    connectButton->setGeometry(kRoomLinkConnectRect);
    connect(connectButton, &NDPopoverButton::clicked, this, &NDRoomLinkAsGuest::OnJoinClicked);
    connectButton->SetClickable(false);
    connectButton->show();

    ui->passwordEdit->setGeometry(-400, 10, 354, 54);
    ui->passwordEdit->SetPlaceHolderText(NDTranslate("APP_STRINGS_LOGIN_PASSWORD"));
    ui->LoginModes->setFont(RoomLinkFont(12, QFont::Light));

    connect(ui->LoginModes, &QLabel::linkActivated, this, &NDRoomLinkAsGuest::OnLoginModesChanged);
    connect(ui->usernameEdit, &QLineEdit::returnPressed, this, &NDRoomLinkAsGuest::OnPressedEnter);
    connect(ui->passwordEdit, &QLineEdit::returnPressed, this, &NDRoomLinkAsGuest::OnPressedEnter);
    // A click into a field is the user's act on the window even while it is already active (a
    // new link shown into the window the user has in front).
    ui->usernameEdit->installEventFilter(this);
    ui->passwordEdit->installEventFilter(this);

    UpdateMuteButtons(false);
}

NDRoomLinkAsGuest::~NDRoomLinkAsGuest()
{
    delete ui;
}

void NDRoomLinkAsGuest::Initialize(const QString& portal, const QString& roomKey,
                                   const QString& displayName, const QString& userName,
                                   bool authFailed)
{
    data->portal = portal;
    data->roomKey = roomKey;
    data->displayName = displayName;
    data->userName = userName;
    data->authFailed = authFailed;
    // A new link: whatever the user did with the window before was not about this one.
    userTurnedHere = false;
    if (!authFailed)
    {
        data->accountMode = false;
        ui->passwordEdit->clear();
    }
    UpdateLoginMode();
    setWindowTitle(portal);
    if (!displayName.isEmpty())
        ui->usernameEdit->setText(displayName);
    OnDataChanged();
}

void NDRoomLinkAsGuest::SetAlreadyLoggedIn(bool loggedIn)
{
    alreadyLoggedIn = loggedIn;
}

QString NDRoomLinkAsGuest::CredentialsPrompt() const
{
    // The portal named by the link shows before anybody types an account's password for it. The
    // host comes from outside: escaped, it stays text.
    const QString host =
        QStringLiteral(
            "<br><span style=\"font-family:'%1'; font-weight:900;\"><b>%2</b></span><br>")
            .arg(QString::fromLatin1(kRoomLinkFontFamily),
                 RoomLinkPortalHost(data->portal).toHtmlEscaped());
    return NDTranslate("APP_STRINGS_UND_ROOM_LINK_PROMPT_CREDENTIALS").arg(host);
}

void NDRoomLinkAsGuest::UpdateLoginMode()
{
    ui->LabelEnterYourName->setTextFormat(Qt::AutoText);
    if (data->accountMode)
    {
        ui->LoginModes->setText(
            RoomLinkModeLink(NDTranslate("APP_STRINGS_UND_ROOM_LINK_LOGIN_AS_GUEST")));
        ui->LabelEnterYourName->setText(CredentialsPrompt());
        ui->usernameEdit->SetPlaceHolderText(
            NDTranslate("APP_STRINGS_SETTINGS_WEBPROXY_USERNAME_TITLE"));
        ui->usernameEdit->SetTipEnabled(true);
        if (ui->usernameEdit->text().isEmpty())
            ui->usernameEdit->setFocus();
        else
            ui->passwordEdit->setFocus();
    }
    else
    {
        const QString host = QStringLiteral("<br><span style=\"font-size:22px;\">%1 </span>")
                                 .arg(RoomLinkPortalHost(data->portal).toHtmlEscaped());
        ui->LoginModes->setText(RoomLinkModeLink(
            NDTranslate("APP_STRINGS_UND_ROOM_LINK_ALREADY_HAVE_AN_ACCOUNT").arg(host)));
        ui->LabelEnterYourName->show();
        ui->LabelEnterYourName->setText(
            NDTranslate("APP_STRINGS_UND_ROOM_LINK_PROMPT_DISPLAY_NAME"));
        ui->usernameEdit->SetPlaceHolderText(NDTranslate("APP_STRINGS_EXTERNALLINK_NAME"));
        ui->usernameEdit->SetTipEnabled(false);
        ui->usernameEdit->setFocus();
    }
    OnDataChanged();
}

bool NDRoomLinkAsGuest::IsInputValid() const
{
    // Blanks are content: a name of blanks is a name.
    if (data->accountMode)
        return !ui->usernameEdit->text().isEmpty() && !ui->passwordEdit->text().isEmpty();
    return !ui->usernameEdit->text().isEmpty();
}

void NDRoomLinkAsGuest::OnDataChanged()
{
    connectButton->SetClickable(IsInputValid());
}

void NDRoomLinkAsGuest::OnPressedEnter()
{
    if (IsInputValid())
    {
        if (!userTurnedHere)
        {
            ND_LOG(
                ND_LOG_WARNING,
                QStringLiteral("Room link: Return ignored before the user turned to the window"));
            return;
        }
        // Enter never asks for an instant share, whatever the check box shows.
        Join(false);
        return;
    }
    if (!data->accountMode)
        return;
    if (ui->usernameEdit->text().isEmpty())
        ui->usernameEdit->setFocus();
    else if (ui->passwordEdit->text().isEmpty())
        ui->passwordEdit->setFocus();
}

void NDRoomLinkAsGuest::OnJoinClicked()
{
    Join(shareCheckbox->isChecked());
}

void NDRoomLinkAsGuest::Join(bool withInstantShare)
{
    if (alreadyLoggedIn)
        OnJoinAsUser(withInstantShare, false);
    else if (data->accountMode)
        OnJoinAsUser(withInstantShare, true);
    else
        OnJoin(withInstantShare);
}

void NDRoomLinkAsGuest::OnJoin(bool withInstantShare)
{
    auto* request = new NDRequestResponseJoinLinkAsGuest();
    request->SetPortal(data->portal);
    request->SetGuestName(ui->usernameEdit->text());
    request->SetRoomKey(data->roomKey);
    request->SetRoomPin(QString());
    request->SetInstantShare(withInstantShare);
    request->SetMuteCamera(muteCamera);
    request->SetMuteMicrophone(muteMicrophone);
    request->SetMuteSpeaker(muteSpeaker);
    Emit(request);
}

void NDRoomLinkAsGuest::OnJoinAsUser(bool withInstantShare, bool waitForLogin)
{
    auto* request = new NDRequestResponseJoinLinkAsUser();
    request->SetPortal(data->portal);
    request->SetRoomKey(data->roomKey);
    request->SetRoomPin(QString());
    if (waitForLogin)
    {
        request->SetUserName(ui->usernameEdit->text());
        request->SetPassword(ui->passwordEdit->text());
    }
    else
    {
        // The signed-in account joins, as the window showed it: the hidden fields may hold a
        // password typed for another portal, which this join must not carry.
        request->SetUserName(data->userName);
    }
    request->SetLoginNeeded(waitForLogin);
    request->SetInstantShare(withInstantShare);
    request->SetMuteCamera(muteCamera);
    request->SetMuteMicrophone(muteMicrophone);
    request->SetMuteSpeaker(muteSpeaker);
    Emit(request);
}

void NDRoomLinkAsGuest::JoinWithExternalLogin()
{
    auto* request = new NDRequestResponseJoinLinkAsUser();
    request->SetPortal(data->portal);
    request->SetRoomKey(data->roomKey);
    request->SetRoomPin(QString());
    request->SetUserName(ui->usernameEdit->text());
    request->SetPassword(ui->passwordEdit->text());
    request->SetMuteCamera(muteCamera);
    request->SetMuteMicrophone(muteMicrophone);
    request->SetMuteSpeaker(muteSpeaker);
    request->SetLoggedIn(true);
    Emit(request);
}

void NDRoomLinkAsGuest::Emit(NDRequestResponse* request)
{
    Q_EMIT SendRequest(request);
    close();
}

void NDRoomLinkAsGuest::OnJoinPlusShare() {}

void NDRoomLinkAsGuest::onClickedLoginDetails()
{
    data->accountMode = !data->accountMode;
}

void NDRoomLinkAsGuest::OnLoginModesChanged()
{
    ui->LabelWelcome->setText(NDTranslate("APP_STRINGS_UND_WELCOME"));
    ui->LabelWelcome->setStyleSheet(QString::fromLatin1(kRoomLinkLabelStyle));

    if (!data->accountMode && NDCustomizationManager::IsSamlAuthentication())
    {
        // The portal signs the user in on its own page; the join waits for that sign-in.
        const QUrl page(*NDCustomizationManager::GetSamlUrl(NDCustomizationManagerDefs::SamlLogin));
        const QString scheme = page.scheme().toLower();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
            QDesktopServices::openUrl(page);
        else
            ND_LOG(ND_LOG_WARNING, QStringLiteral("SAML sign-in page not opened: not http(s)"));
        JoinWithExternalLogin();
        return;
    }

    auto* group = new QParallelAnimationGroup(this);
    group->addAnimation(RoomLinkGeometryAnimation(ui->LabelWelcome, kRoomLinkLabelAnimationMs,
                                                  kRoomLinkWelcomeRect, kRoomLinkWelcomeRect));
    group->addAnimation(RoomLinkGeometryAnimation(ui->LabelEnterYourName, kRoomLinkLabelAnimationMs,
                                                  kRoomLinkEnterNameRect, kRoomLinkEnterNameRect));
    if (data->accountMode)
    {
        group->addAnimation(
            RoomLinkGeometryAnimation(ui->usernameEdit, kRoomLinkUserFieldAnimationMs,
                                      kRoomLinkUserFieldUpper, kRoomLinkUserFieldLower));
        group->addAnimation(
            RoomLinkGeometryAnimation(ui->passwordEdit, kRoomLinkPasswordAnimationMs,
                                      kRoomLinkPasswordShown, kRoomLinkPasswordAway));
        ui->passwordEdit->hide();
        ui->usernameEdit->setText(data->displayName);
    }
    else
    {
        group->addAnimation(
            RoomLinkGeometryAnimation(ui->usernameEdit, kRoomLinkUserFieldAnimationMs,
                                      kRoomLinkUserFieldLower, kRoomLinkUserFieldUpper));
        ui->passwordEdit->show();
        group->addAnimation(
            RoomLinkGeometryAnimation(ui->passwordEdit, kRoomLinkPasswordAnimationMs,
                                      kRoomLinkPasswordAway, kRoomLinkPasswordShown));
        ui->usernameEdit->setText(data->userName);
        ui->passwordEdit->clear();
    }
    group->addAnimation(RoomLinkGeometryAnimation(connectButton, kRoomLinkConnectAnimationMs,
                                                  kRoomLinkConnectRect, kRoomLinkConnectRect));
    modeAnimation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);

    data->accountMode = !data->accountMode;
    UpdateLoginMode();
    OnDataChanged();
    OnTextEdited(QString());
}

void NDRoomLinkAsGuest::OnTextEdited(const QString& /*string*/)
{
    if (errorStylePending)
    {
        RoomLinkRestyle(ui->usernameEdit, QString::fromLatin1(kRoomLinkInputStyle));
        RoomLinkRestyle(ui->passwordEdit, QString::fromLatin1(kRoomLinkInputStyle));
        errorStylePending = false;
    }
    for (NDFancyPlaceHolderLineEdit* field :
         {static_cast<NDFancyPlaceHolderLineEdit*>(ui->usernameEdit),
          static_cast<NDFancyPlaceHolderLineEdit*>(ui->passwordEdit)})
    {
        if (!field->text().isEmpty() && field->hasFocus())
            field->OnFocusOutTimerTick();
    }
}

void NDRoomLinkAsGuest::LoadMutePreferences()
{
    const QString group = QStringLiteral("callPref");
    muteCamera = NDSettingsRead(group, QStringLiteral("cameraMute")).toBool();
    muteMicrophone = NDSettingsRead(group, QStringLiteral("micMute")).toBool();
    muteSpeaker = NDSettingsRead(group, QStringLiteral("speakerMute")).toBool();
}

void NDRoomLinkAsGuest::SaveMutePreference(int which)
{
    const QString group = QStringLiteral("callPref");
    switch (which)
    {
        case kRoomLinkMuteCamera:
            NDSettingsWrite(group, QStringLiteral("cameraMute"), muteCamera);
            break;
        case kRoomLinkMuteMicrophone:
            NDSettingsWrite(group, QStringLiteral("micMute"), muteMicrophone);
            break;
        case kRoomLinkMuteSpeaker:
            NDSettingsWrite(group, QStringLiteral("speakerMute"), muteSpeaker);
            break;
        default:
            break;
    }
}

void NDRoomLinkAsGuest::UpdateMuteButtons(bool keepCurrent)
{
    if (!keepCurrent)
        LoadMutePreferences();
    struct MuteButton
    {
        NDImageButton*& button;
        const char* name;
        QRect geometry;
        void (NDRoomLinkAsGuest::*slot)();
        bool off;
        const char* offImages[2];
        const char* onImages[2];
        const char* offTip;
        const char* onTip;
    };
    const MuteButton buttons[] = {
        {muteCameraButton,
         "muteCameraButton",
         QRect(185, 440, 30, 30),
         &NDRoomLinkAsGuest::OnClickMuteCamera,
         muteCamera,
         {"tb_camera_useroff_reg.png", "tb_camera_useroff_press.png"},
         {"tb_camera_on_reg.png", "tb_camera_on_press.png"},
         "APP_STRINGS_UND_CAMERA_OFF_UPON_CONNECTION",
         "APP_STRINGS_UND_CAMERA_ON_UPON_CONNECTION"},
        {muteMicButton,
         "muteMicButton",
         QRect(225, 440, 30, 30),
         &NDRoomLinkAsGuest::OnClickMuteMic,
         muteMicrophone,
         {"tb_mic_user_mute_reg.png", "tb_mic_user_mute_press.png"},
         {"tb_mic_on_reg.png", "tb_mic_on_press.png"},
         "APP_STRINGS_UND_MIC_OFF_UPON_CONNECTION",
         "APP_STRINGS_UND_MIC_ON_UPON_CONNECTION"},
        {muteSpeakerButton,
         "muteSpeakerButton",
         QRect(265, 440, 34, 30),
         &NDRoomLinkAsGuest::OnClickMuteSpeaker,
         muteSpeaker,
         {"tb_volume_mute_reg.png", "tb_volume_mute_press.png"},
         {"tb_volume_on_reg.png", "tb_volume_on_press.png"},
         "APP_STRINGS_UND_SPEAKER_OFF_UPON_CONNECTION",
         "APP_STRINGS_UND_SPEAKER_ON_UPON_CONNECTION"},
    };
    const QString folder = QString::fromLatin1(kRoomLinkMuteImages);
    for (const MuteButton& entry : buttons)
    {
        if (entry.button == nullptr)
        {
            entry.button = new NDImageButton(this);
            entry.button->setObjectName(QString::fromLatin1(entry.name));
            entry.button->setCursor(Qt::PointingHandCursor);
            entry.button->setFocusPolicy(Qt::NoFocus);
            connect(entry.button, &NDImageButton::clicked, this, entry.slot);
        }
        const char* const* images = entry.off ? entry.offImages : entry.onImages;
        entry.button->SetImages(folder + QString::fromLatin1(images[0]),
                                folder + QString::fromLatin1(images[1]));
        entry.button->setToolTip(NDTranslate(entry.off ? entry.offTip : entry.onTip));
        entry.button->setGeometry(entry.geometry);
        entry.button->repaint();
    }
}

void NDRoomLinkAsGuest::OnClickMuteCamera()
{
    muteCamera = !muteCamera;
    SaveMutePreference(kRoomLinkMuteCamera);
    UpdateMuteButtons(true);
}

void NDRoomLinkAsGuest::OnClickMuteMic()
{
    muteMicrophone = !muteMicrophone;
    SaveMutePreference(kRoomLinkMuteMicrophone);
    UpdateMuteButtons(true);
}

void NDRoomLinkAsGuest::OnClickMuteSpeaker()
{
    muteSpeaker = !muteSpeaker;
    SaveMutePreference(kRoomLinkMuteSpeaker);
    UpdateMuteButtons(true);
}

void NDRoomLinkAsGuest::OnShareCheckboxClicked()
{
    if (!shareCheckbox->isChecked())
    {
        UpdateMuteButtons(false);
        return;
    }
    // A share on joining goes out with camera, microphone and speaker off, for this join only.
    muteCamera = true;
    muteMicrophone = true;
    muteSpeaker = true;
    UpdateMuteButtons(true);
}

void NDRoomLinkAsGuest::ShowSignedInAccount()
{
    // Which account joins where, as plain text: both come from outside.
    const QString account = data->displayName.isEmpty() ? data->userName : data->displayName;
    ui->LabelEnterYourName->setTextFormat(Qt::PlainText);
    ui->LabelEnterYourName->setText(account + QLatin1Char('\n') + RoomLinkPortalHost(data->portal));
    ui->LabelEnterYourName->setGeometry(kRoomLinkEnterNameRect);
    ui->LabelEnterYourName->show();
}

bool NDRoomLinkAsGuest::event(QEvent* event)
{
    // The window never asks for the focus, so its activation is the user's: a click on it or a
    // change of window through the window manager.
    if (event->type() == QEvent::WindowActivate && isVisible())
        userTurnedHere = true;
    return NDControlledWindowWidget::event(event);
}

bool NDRoomLinkAsGuest::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        userTurnedHere = true;
    return NDControlledWindowWidget::eventFilter(watched, event);
}

void NDRoomLinkAsGuest::showEvent(QShowEvent* event)
{
    if (data->authFailed)
    {
        UpdateLoginMode();
        ui->LabelEnterYourName->hide();
        ui->LabelWelcome->setText(NDTranslate("APP_STRINGS_UND_ROOM_LINK_AUTH_FAIL"));
        ui->LabelWelcome->setStyleSheet(QStringLiteral("color: red;"));
        ui->LabelWelcome->setGeometry(kRoomLinkAuthFailRect);
        errorStylePending = true;
        data->authFailed = false;
        shakeAfterShow = true;
    }
    else
    {
        ui->LabelWelcome->setText(NDTranslate("APP_STRINGS_UND_WELCOME"));
        ui->LabelWelcome->setStyleSheet(QString::fromLatin1(kRoomLinkLabelStyle));
        ui->LabelWelcome->setGeometry(kRoomLinkWelcomeRect);
        ui->LabelEnterYourName->show();
        ui->LabelEnterYourName->setGeometry(kRoomLinkEnterNameRect);
        UpdateLoginMode();
        setFixedSize(330, 530);
        if (alreadyLoggedIn)
        {
            ui->LoginModes->hide();
            ui->LabelWelcome->setText(NDTranslate("APP_STRINGS_UND_WELCOME_BACK"));
            ShowSignedInAccount();
            ui->usernameEdit->hide();
            ui->passwordEdit->hide();
            connectButton->setGeometry(kRoomLinkConnectSignedInRect);
        }
        else
        {
            connectButton->setGeometry(kRoomLinkConnectRect);
            if (data->accountMode)
            {
                // Formatted as in the mode change, so the portal shows here too.
                ui->LabelEnterYourName->setText(CredentialsPrompt());
                ui->usernameEdit->setGeometry(kRoomLinkUserFieldUpper);
                ui->passwordEdit->setGeometry(kRoomLinkPasswordShown);
                ui->passwordEdit->show();
            }
            else
            {
                ui->passwordEdit->hide();
                ui->usernameEdit->setGeometry(kRoomLinkUserFieldLower);
                ui->LabelEnterYourName->setText(
                    NDTranslate("APP_STRINGS_UND_ROOM_LINK_PROMPT_DISPLAY_NAME"));
            }
            ui->usernameEdit->setEnabled(true);
            ui->usernameEdit->show();
            ui->LoginModes->setVisible(!NDCustomizationManager::IsSamlAuthentication());
        }
    }
    NDControlledWindowWidget::showEvent(event);
    NDCenterOnPrimaryScreen(this);
    // From where the window stands now: a shake begun before the centring would end at the old
    // place.
    if (shakeAfterShow)
        Shake(0);
    shakeAfterShow = false;
}

void NDRoomLinkAsGuest::LocalizeUI()
{
    const QString title = windowTitle();
    // The form's prompt holds a line break as markup.
    ui->LabelEnterYourName->setTextFormat(Qt::AutoText);
    ui->retranslateUi(this);
    setWindowTitle(title);
}
