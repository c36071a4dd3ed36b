/*
 * Repeats a join by room link once its PIN is typed. ShowPrompt stores the link's data and picks
 * the wording from firstPrompt, then the caller shows the window and showEvent empties the field,
 * so ShowPrompt has to come before show(). Typing switches Done on and off through OnTextEdited.
 * OnJoin and OnClose both clear firstPrompt, emit their request, if there is one, and close the
 * window. From then on each prompt reads as a retry until SetFirstPrompt(true) is called.
 */
#include "NDRoomLinkPin.h"

#include <QFont>
#include <QShowEvent>
#include <QStyle>

#include "NDFancyPlaceHolderLineEdit.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDTranslate.h"
#include "NDWindowWidget.h"
#include "ui_NDRoomLinkPin.h"

namespace
{
// The look from construction until the first edit after a wrong PIN; that edit puts
// kRoomLinkPinInputStyle, which adds the border image, in its place.
const char kRoomLinkPinEditStyle[] = "QLineEdit {color : #535353; }";
const char kRoomLinkPinInputStyle[] =
    "QLineEdit {color : #535353;border-image: url(:/images/GuestLogin/login_guest_input.png) 5 5 "
    "5 5 stretch stretch;}";

// The button belongs to parent, which deletes it with its other children, so callers keep a plain
// pointer. The object name is what findChild looks it up by.
NDImageButton* RoomLinkPinButton(QWidget* parent, const char* name, const char* key, QRect geometry)
{
    auto* button = new NDImageButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(NDTranslate(key));
    button->SetImageSet(QStringLiteral(":/images/GuestLogin/login_btn_short.png"),
                        QStringLiteral(":/images/GuestLogin/login_btn_short_tap.png"),
                        QStringLiteral(":/images/GuestLogin/login_btn_short_disabled.png"));
    button->setGeometry(geometry);
    return button;
}
}  // namespace

NDRoomLinkPin::NDRoomLinkPin(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDRoomLinkPin)
{
    // Has to run before any use of ui->pinEdit or ui->pinLabel, since it creates them.
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    // Every getter and ShowPrompt dereference this without a check, so it must exist before the
    // constructor returns.
    data.reset(new NDRoomLinkPinData);

    cancelButton = RoomLinkPinButton(this, "CancelButton", "APP_STRINGS_CASWB_CANCEL",
                                     QRect(30, 100, 133, 34));
    connect(cancelButton, &NDImageButton::clicked, this, &NDRoomLinkPin::OnClose);
    doneButton = RoomLinkPinButton(this, "DoneButton", "APP_STRINGS_UND_ROOM_LINK_DONE_BUTTON",
                                   QRect(190, 100, 133, 34));
    connect(doneButton, &NDImageButton::clicked, this, &NDRoomLinkPin::OnJoin);
    // The field starts empty; OnTextEdited enables Done with the first character.
    doneButton->setEnabled(false);
    // Without focus on the buttons, a click on one leaves the keyboard focus in the PIN field.
    cancelButton->setFocusPolicy(Qt::NoFocus);
    doneButton->setFocusPolicy(Qt::NoFocus);

    setWindowTitle(QStringLiteral("Nabro"));
    // setWindowFlags replaces the whole set, so the flags given above are read back and kept.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    ui->pinEdit->setStyleSheet(QString::fromLatin1(kRoomLinkPinEditStyle));
    ui->pinEdit->SetTipEnabled(true);
    ui->pinEdit->SetPlaceHolderText(
        NDTranslate("APP_STRINGS_UND_ROOM_LINK_PROMPT_ROOM_PIN_PLACEHOLDER"));
    // textEdited reports typing by the user but not clear() or setText(), so code that changes the
    // text has to update Done itself.
    connect(ui->pinEdit, &QLineEdit::textEdited, this, &NDRoomLinkPin::OnTextEdited);
    connect(ui->pinEdit, &QLineEdit::returnPressed, this, &NDRoomLinkPin::OnPressedEnter);

    QFont font(QStringLiteral("Avenir"));
    // 25 on the old scale.
    font.setWeight(QFont::Light);
    font.setPixelSize(18);
    font.setStyleStrategy(QFont::PreferAntialias);
    for (QWidget* widget : {static_cast<QWidget*>(ui->pinLabel), static_cast<QWidget*>(ui->pinEdit),
                            static_cast<QWidget*>(doneButton), static_cast<QWidget*>(cancelButton)})
        widget->setFont(font);

    errorStylePending = false;
    SetSaveWindowBounds(false);
}

NDRoomLinkPin::~NDRoomLinkPin()
{
    // The form object is not a QObject and has no parent to delete it; the widgets it points to go
    // with the window.
    delete ui;
}

void NDRoomLinkPin::ShowPrompt(const QString& portal, const QString& roomKey, const QString& name,
                               bool isGuest, QWidget* parent)
{
    // Kept for OnJoin, which runs later and builds the repeated join from these values.
    data->portal = portal;
    data->roomKey = roomKey;
    data->name = name;
    data->isGuest = isGuest;
    boundsSource = parent;
    // Only read here. Two calls with no Done or Cancel between them show the same wording.
    if (data->firstPrompt)
    {
        ui->pinLabel->setText(NDTranslate("APP_STRINGS_UND_ROOM_LINK_PROMPT_ROOM_PIN"));
        // A first prompt asks; the red of an earlier wrong PIN would make it read as an error.
        ui->pinLabel->setStyleSheet(QString());
        if (parent != nullptr)
        {
            const QRect bounds = NDReadSavedWindowBounds(parent);
            // A null rectangle means no place was saved; the prompt then stays where it is.
            if (!bounds.isNull())
                setGeometry(bounds);
        }
    }
    else
    {
        ui->pinLabel->setText(NDTranslate("APP_STRINGS_UND_ROOM_LINK_PROMPT_ROOM_PIN_AGAIN"));
        ui->pinLabel->setStyleSheet(QStringLiteral("color: red;"));
        // The label turns red now, but the field is restyled only at the next edit, in
        // OnTextEdited.
        errorStylePending = true;
        Shake(0);
    }
    setWindowTitle(portal);
}

void NDRoomLinkPin::SetFirstPrompt(bool firstPrompt)
{
    data->firstPrompt = firstPrompt;
}

void NDRoomLinkPin::showEvent(QShowEvent* event)
{
    NDControlledWindowWidget::showEvent(event);
    // Runs after ShowPrompt, so the centred place wins over the saved bounds set there.
    NDCenterOnPrimaryScreen(this);
    ui->pinEdit->setFocus();
    ui->pinEdit->clear();
    // clear() above does not emit textEdited, so Done would stay enabled over an empty field after
    // a retry.
    doneButton->setEnabled(false);
}

void NDRoomLinkPin::OnTextEdited(const QString& /*string*/)
{
    if (errorStylePending)
    {
        ui->pinEdit->setStyleSheet(QString::fromLatin1(kRoomLinkPinInputStyle));
        // Unpolish and polish make the style take up the new sheet at once.
        style()->unpolish(ui->pinEdit);
        style()->polish(ui->pinEdit);
        errorStylePending = false;
    }
    if (!ui->pinEdit->text().isEmpty() && ui->pinEdit->hasFocus())
        ui->pinEdit->OnFocusOutTimerTick();
    doneButton->setEnabled(!ui->pinEdit->text().isEmpty());
}

void NDRoomLinkPin::OnPressedEnter()
{
    // Enter reaches this slot whether or not Done is enabled, so the empty field is checked again.
    if (!ui->pinEdit->text().isEmpty())
        OnJoin();
}

void NDRoomLinkPin::OnJoin()
{
    // Cleared before the request leaves, so a prompt that follows a refused PIN finds the retry
    // wording.
    data->firstPrompt = false;
    // The choices of the join this prompt repeats, which the controller kept when it forwarded it.
    NDWindowOwner* owner = GetController();
    // Without a controller all four choices fall back to false.
    const bool instantShare = owner != nullptr && owner->GetPendingInstantShare();
    const bool muteCamera = owner != nullptr && owner->GetPendingMuteCamera();
    const bool muteMicrophone = owner != nullptr && owner->GetPendingMuteMicrophone();
    const bool muteSpeaker = owner != nullptr && owner->GetPendingMuteSpeaker();
    NDRequestResponse* request = nullptr;
    if (data->isGuest)
    {
        auto* join = new NDRequestResponseJoinLinkAsGuest();
        join->SetInstantShare(instantShare);
        join->SetPortal(data->portal);
        join->SetGuestName(data->name);
        join->SetRoomKey(data->roomKey);
        join->SetRoomPin(ui->pinEdit->text());
        // The controller checked the version before the first join of this link.
        join->SetVersionChecked(true);
        join->SetMuteCamera(muteCamera);
        join->SetMuteMicrophone(muteMicrophone);
        join->SetMuteSpeaker(muteSpeaker);
        request = join;
    }
    else
    {
        auto* join = new NDRequestResponseJoinLinkAsUser();
        join->SetInstantShare(instantShare);
        join->SetPortal(data->portal);
        join->SetRoomKey(data->roomKey);
        join->SetRoomPin(ui->pinEdit->text());
        join->SetUserName(data->name);
        join->SetMuteCamera(muteCamera);
        join->SetMuteMicrophone(muteMicrophone);
        join->SetMuteSpeaker(muteSpeaker);
        request = join;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteCamera when sending pin=%1").arg(muteCamera ? 1 : 0));
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteMicrophone =%1").arg(muteMicrophone ? 1 : 0));
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteSpeaker =%1").arg(muteSpeaker ? 1 : 0));
    // The receiver owns the request from here on, so it is not touched after the signal; the log
    // lines above use the local copies.
    Q_EMIT SendRequest(request);
    close();
}

void NDRoomLinkPin::OnClose()
{
    data->firstPrompt = false;
    // A join as user has nothing to cancel here, so the window just closes. For a guest, join
    // state 1 marks the request as a cancel; portal, key and PIN stay unset.
    if (data->isGuest)
    {
        auto* cancel = new NDRequestResponseJoinLinkAsGuest();
        cancel->SetJoinState(1);
        Q_EMIT SendRequest(cancel);
    }
    close();
}

void NDRoomLinkPin::LocalizeUI()
{
    // ShowPrompt put the portal in the title, and retranslateUi may write the form's own title
    // over it.
    const QString title = windowTitle();
    ui->retranslateUi(this);
    setWindowTitle(title);
}
