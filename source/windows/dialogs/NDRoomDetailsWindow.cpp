#include "NDRoomDetailsWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSet>

#include "NDContact.h"
#include "NDCustomizationManager.h"
#include "NDEmailComposer.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastPinSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"
#include "NDRequestTypes.h"
#include "NDTranslate.h"

namespace
{
// Who asks for an invitation text: the controller hands the answer back to this window.
constexpr int kInviteCallerRoomDetails = 2;

QFont RoomDetailsFont(int pointSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("Avenir"));
    font.setPointSize(pointSize);
    font.setWeight(weight);
    font.setPixelSize(pointSize);
    font.setItalic(false);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// An untouched mask of an existing PIN is never sent back; anything else is (empty: remove).
bool PinNeedsSending(const QString& pin)
{
    if (pin.isEmpty())
        return true;
    return pin != QString(pin.size(), QChar(0x0040));
}

template <typename Setting>
Setting* RoomDetailsRequest(const QString& roomId, int operation)
{
    auto* request = new Setting;
    request->SetRoomId(roomId);
    request->SetOperation(operation);
    return request;
}
}  // namespace

class NDRoomDetailsWindowPrivate
{
public:
    explicit NDRoomDetailsWindowPrivate(NDRoomDetailsWindow* window)
        : window(window), pinValidator(new NDIntValidator(window))
    {
    }

    void SetContact(NDContact* contact)
    {
        const bool otherRoom = contact->GetEntityID() != loadedEntityId;
        if (otherRoom)
            ClearFields();
        room.reset(new NDContact(*contact));
        loadedEntityId = contact->GetEntityID();
        // An open window gets no show for the new room: its values are read now, and Save
        // waits for them (the fields of the room before must not be saved to this one).
        if (otherRoom && window->isVisible())
            Refresh();
    }

    void Close()
    {
        room.reset();
        window->close();
    }

    void ClearFields()
    {
        for (QLineEdit* edit : {window->editRoomPin, window->editRoomLink, window->editWebcastPin,
                                window->editWebcastLink, window->editModeratorPin})
            edit->setText(QString());
        EnableLinkButtons(window->removeRoomLink, window->copyRoomLink, QString());
        EnableLinkButtons(window->removeWebcastLink, window->copyWebcastLink, QString());
    }

    static void EnableLinkButtons(NDImageButton* remove, NDImageButton* copy, const QString& link)
    {
        remove->setEnabled(!link.isEmpty());
        copy->setEnabled(!link.isEmpty());
    }

    // The boxes run a nested loop in which the controller may delete the window, and with it this
    // object: the box then closes with the window, and on false neither may be touched.
    // True for Yes while the window still exists.
    bool AskYesNo(const QString& text)
    {
        NDMessageBox box;
        box.SetMode(1);
        box.SetText(text);
        return box.ExecFor(window) && box.result() == 1;
    }

    // True while the window still exists.
    bool ShowMessage(const QString& text)
    {
        NDMessageBox box;
        box.SetMode(0);
        box.SetText(text);
        return box.ExecFor(window);
    }

    void SetPinText(QLineEdit* edit, const QString& text)
    {
        edit->setValidator(nullptr);
        edit->setText(text);
        edit->setValidator(pinValidator);
    }

    void SetToolTips()
    {
        const QString create = NDTranslate("APP_STRINGS_UND_CREATE_NEW");
        const QString remove = NDTranslate("APP_STRINGS_UND_REMOVE");
        const QString copy = NDTranslate("APP_STRINGS_UND_COPY_LINK");
        window->createRoomLink->setToolTip(create);
        window->removeRoomLink->setToolTip(remove);
        window->copyRoomLink->setToolTip(copy);
        window->createWebcastLink->setToolTip(create);
        window->removeWebcastLink->setToolTip(remove);
        window->copyWebcastLink->setToolTip(copy);
    }

    void Refresh()
    {
        const QString title = NDTranslate("APP_STRINGS_UND_ROOM_DETAILS_TITLE");
        window->setWindowTitle(title);
        if (!room)
            return;
        window->setWindowTitle(QStringLiteral("%1 - %2").arg(title, room->GetDisplayName()));
        const QString id = room->GetEntityID();
        // Save waits for a read of each PIN: a field whose PIN never arrived would remove that
        // PIN. The answers are the bridge's own objects (the webcast PIN's comes with the webcast
        // link's answer), so a read is known by its type and room, not by the request sent.
        pendingPinReads = {ND_REQUEST_TYPE_ROOM_PIN, ND_REQUEST_TYPE_ROOM_MODERATOR_PIN,
                           ND_REQUEST_TYPE_ROOM_WEBCAST_PIN};
        window->saveButton->setEnabled(false);
        emit window->SendRequest(RoomDetailsRequest<NDRequestResponseRoomUrlSetting>(id, 2));
        emit window->SendRequest(RoomDetailsRequest<NDRequestResponseRoomWebcastUrlSetting>(id, 2));
        emit window->SendRequest(RoomDetailsRequest<NDRequestResponseRoomPinSetting>(id, 2));
        emit window->SendRequest(
            RoomDetailsRequest<NDRequestResponseRoomModeratorPinSetting>(id, 2));
        emit window->SendRequest(RoomDetailsRequest<NDRequestResponseRoomWebcastPinSetting>(id, 2));
    }

    // A read answer of another room than the one loaded (one read before another room was
    // loaded) must not fill this room's fields. An answer that names no room is taken.
    bool OfAnotherRoom(NDRequestResponse* answer) const
    {
        auto* setting = dynamic_cast<NDRequestResponseRoomSetting*>(answer);
        return setting != nullptr && !setting->GetRoomId().isEmpty() &&
               setting->GetRoomId() != loadedEntityId;
    }

    template <typename Setting>
    void SendPin(QLineEdit* edit)
    {
        const QString pin = edit->text();
        if (!room || !PinNeedsSending(pin))
            return;
        auto* request = RoomDetailsRequest<Setting>(room->GetEntityID(), pin.isEmpty() ? 1 : 0);
        if (!pin.isEmpty())
            request->SetValue(pin);
        emit window->SendRequest(request);
    }

    void SavePins()
    {
        SendPin<NDRequestResponseRoomPinSetting>(window->editRoomPin);
        SendPin<NDRequestResponseRoomModeratorPinSetting>(window->editModeratorPin);
        SendPin<NDRequestResponseRoomWebcastPinSetting>(window->editWebcastPin);
    }

    bool PinsValid() const
    {
        for (QLineEdit* edit :
             {window->editRoomPin, window->editModeratorPin, window->editWebcastPin})
        {
            const qsizetype length = edit->text().size();
            if (length > 0 && length <= 2)
                return false;
        }
        return true;
    }

    QString BuildPinSnapshot() const
    {
        return QStringLiteral("RoomPin=%1;").arg(window->editRoomPin->text()) +
               QStringLiteral("ModeratorPin=%1;").arg(window->editModeratorPin->text()) +
               QStringLiteral("WebcastPin=%1;").arg(window->editWebcastPin->text());
    }

    void StorePinSnapshot() { pinSnapshot = BuildPinSnapshot(); }
    bool PinsChanged() const { return BuildPinSnapshot() != pinSnapshot; }

    // A read of one of the loaded room's PINs has answered; a failed one stays pending.
    void PinReadAnswered(NDRequestResponse* answer)
    {
        if (answer->GetStatus() == 2 || answer->GetErrorCode() != 0)
            return;
        if (!pendingPinReads.remove(answer->GetRequestType()))
            return;
        if (pendingPinReads.isEmpty())
            window->saveButton->setEnabled(true);
    }

    template <typename Setting>
    void HandlePinAnswer(NDRequestResponse* response, QLineEdit* edit)
    {
        auto* answer = dynamic_cast<Setting*>(response);
        if (answer == nullptr)
            return;
        if (answer->GetOperation() == 2)
        {
            if (OfAnotherRoom(answer))
                return;
            SetPinText(edit, answer->GetPin());
            StorePinSnapshot();
            PinReadAnswered(answer);
            return;
        }
        // A PIN the portal refused is invalid; any other failure (a fault, no answer) is the
        // portal's, and the PIN the user typed may well be valid.
        if (answer->GetOperation() == 0 && answer->GetErrorCode() != 0 &&
            !ShowMessage(
                answer->IsValueRefused()
                    ? NDTranslate("APP_STRINGS_UND_INVALID_PIN")
                    : NDCustomizationManager::GetText("APP_STRINGS_ERROR_CONTACTING_NABRO_PORTAL")))
            return;
        Refresh();
    }

    template <typename Setting>
    void HandleLinkAnswer(NDRequestResponse* response, QLineEdit* edit, NDImageButton* remove,
                          NDImageButton* copy)
    {
        auto* answer = dynamic_cast<Setting*>(response);
        if (answer == nullptr)
            return;
        if (answer->GetOperation() != 2)
        {
            Refresh();
            return;
        }
        if (OfAnotherRoom(answer))
            return;
        edit->setText(answer->GetUrl());
        EnableLinkButtons(remove, copy, answer->GetUrl());
    }

    void HandleInviteAnswer(NDRequestResponse* response)
    {
        auto* answer = dynamic_cast<NDRequestResponseInviteContent*>(response);
        if (answer == nullptr)
            return;
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("About to send invite"));
        // Only a portal that does not know the operation lacks it; any other failure (a fault,
        // no answer) is the portal's failing to make the invitation.
        if (answer->GetErrorCode() != 0)
        {
            ShowMessage(NDCustomizationManager::GetText(
                answer->IsUnsupported() ? "APP_STRINGS_UND_OLD_PORTAL"
                                        : "APP_STRINGS_ERROR_CONTACTING_NABRO_PORTAL"));
            return;
        }
        NDEmailComposer composer;
        if (!composer.Compose(answer->GetSubject(), answer->GetBody()))
            ND_LOG(ND_LOG_WARNING, QStringLiteral("Error inviting"));
    }

    QSharedPointer<NDContact> room;
    NDRoomDetailsWindow* window;
    QString pinSnapshot;
    QString loadedEntityId;
    // A child of the window, shared by the three PIN edits.
    NDIntValidator* pinValidator;
    // The PIN reads (by request type) of the latest refresh still to answer.
    QSet<int> pendingPinReads;
};

NDRoomDetailsWindow::NDRoomDetailsWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDRoomDetailsWindow"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(314, 559);
    setStyleSheet(QStringLiteral("#NDRoomDetailsWindow {\nbackground: #fcfcfc;\n}"));
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("Content_RoomDetails"));
    content->setGeometry(0, 0, 314, 559);
    content->setMinimumSize(0, 0);
    content->setStyleSheet(QStringLiteral("#Content_RoomDetails {\nbackground: #fcfcfc;\n}"));
    auto label = [&](const char* name, QRect geometry)
    {
        auto* l = new QLabel(content);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        return l;
    };
    auto edit = [&](const char* name, QRect geometry, bool pin)
    {
        auto* e = new QLineEdit(content);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(geometry);
        if (pin)
        {
            e->setMaxLength(10);
            e->setEchoMode(QLineEdit::Password);
        }
        else
        {
            // Links only display, and are copied whole: no length limit.
            e->setEchoMode(QLineEdit::Normal);
            e->setEnabled(false);
        }
        return e;
    };
    auto line = [&](const char* name, int y)
    {
        auto* f = new QFrame(content);
        f->setObjectName(QString::fromLatin1(name));
        f->setGeometry(0, y, 531, 20);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
    };
    labelRoomPin = label("LabelRoomDetailsRoomPin", {20, 4, 161, 26});
    editRoomPin = edit("EditRoomDetailsRoomPin", {20, 40, 188, 26}, true);
    labelRoomLink = label("LabelRoomDetailsRoomLink", {20, 80, 161, 26});
    editRoomLink = edit("EditRoomDetailsRoomLink", {20, 110, 188, 26}, false);
    line("line_2", 186);
    labelWebcastPin = label("LabelRoomDetailsWebcastPin", {20, 196, 161, 26});
    editWebcastPin = edit("EditRoomDetailsWebcastPin", {20, 230, 188, 26}, true);
    labelWebcastLink = label("labelRoomDetailsWebcastLink", {20, 270, 161, 26});
    editWebcastLink = edit("EditRoomDetailsWebcastLink", {20, 300, 188, 26}, false);
    line("line_3", 372);
    labelModeratorPin = label("LabelRoomDetailsModeratorPin", {20, 390, 161, 26});
    editModeratorPin = edit("EditRoomDetailsModeratorPin", {20, 420, 188, 26}, true);
    editModeratorPin->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoAutoUppercase |
                                          Qt::ImhNoPredictiveText);
    line("line_4", 465);

    const QFont labelFont = RoomDetailsFont(11, QFont::Normal);
    const QFont editFont = RoomDetailsFont(13, QFont::Light);
    const QFont copyFont = RoomDetailsFont(12, QFont::Light);
    const QFont actionFont = RoomDetailsFont(15, QFont::Light);
    for (QLabel* l :
         {labelRoomPin, labelRoomLink, labelWebcastPin, labelWebcastLink, labelModeratorPin})
        l->setFont(labelFont);

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

    auto button =
        [&](QRect geometry, const QString& normal, const QString& pressed, const QString& disabled)
    {
        auto* b = new NDImageButton(this);
        b->setGeometry(geometry);
        b->SetImageSet(normal, pressed, disabled);
        return b;
    };
    const QString add = QStringLiteral(":/images/btn_new.png");
    const QString minus = QStringLiteral(":/images/btn_remove.png");
    const QString copy = QStringLiteral(":/images/btn_copy.png");
    const QString copyTap = QStringLiteral(":/images/btn_copy_tap.png");
    const QString copyOff = QStringLiteral(":/images/btn_copy_disabled.png");
    const QString action = QStringLiteral(":/images/GuestLogin/login_btn_short.png");
    const QString actionTap = QStringLiteral(":/images/GuestLogin/login_btn_short_tap.png");
    const QString actionOff = QStringLiteral(":/images/GuestLogin/login_btn_short_disabled.png");
    createRoomLink = button({20, 155, 26, 26}, add, add, add);
    removeRoomLink = button({56, 155, 26, 26}, minus, minus, minus);
    copyRoomLink = button({240, 110, 59, 26}, copy, copyTap, copyOff);
    createWebcastLink = button({20, 345, 26, 26}, add, add, add);
    removeWebcastLink = button({56, 345, 26, 26}, minus, minus, minus);
    copyWebcastLink = button({240, 300, 59, 26}, copy, copyTap, copyOff);
    cancelButton = button({20, 500, 133, 34}, action, actionTap, actionOff);
    saveButton = button({160, 500, 133, 34}, action, actionTap, actionOff);
    createRoomLink->setObjectName(QStringLiteral("CreateRoomLinkButton"));
    removeRoomLink->setObjectName(QStringLiteral("RemoveRoomLinkButton"));
    copyRoomLink->setObjectName(QStringLiteral("CopyRoomLinkButton"));
    createWebcastLink->setObjectName(QStringLiteral("CreateWebcastLinkButton"));
    removeWebcastLink->setObjectName(QStringLiteral("RemoveWebcastLinkButton"));
    copyWebcastLink->setObjectName(QStringLiteral("CopyWebcastLinkButton"));
    cancelButton->setObjectName(QStringLiteral("CancelButton"));
    saveButton->setObjectName(QStringLiteral("SaveButton"));
    for (NDImageButton* b : {copyRoomLink, copyWebcastLink})
    {
        b->setFont(copyFont);
        b->SetTextColor(QStringLiteral("#2090f0"));
        b->setStyleSheet(QStringLiteral("text-align : center;"));
    }
    cancelButton->setFont(actionFont);
    saveButton->setFont(actionFont);

    for (QLineEdit* e :
         {editRoomPin, editRoomLink, editWebcastPin, editWebcastLink, editModeratorPin})
    {
        e->setAttribute(Qt::WA_MacShowFocusRect, false);
        e->setFont(editFont);
    }

    d.reset(new NDRoomDetailsWindowPrivate(this));

    connect(createRoomLink, &QAbstractButton::clicked, this,
            &NDRoomDetailsWindow::OnCreateRoomLink);
    connect(removeRoomLink, &QAbstractButton::clicked, this,
            &NDRoomDetailsWindow::OnRemoveRoomLink);
    connect(copyRoomLink, &QAbstractButton::clicked, this, &NDRoomDetailsWindow::OnCopyRoomLink);
    connect(createWebcastLink, &QAbstractButton::clicked, this,
            &NDRoomDetailsWindow::OnCreateWebcastLink);
    connect(removeWebcastLink, &QAbstractButton::clicked, this,
            &NDRoomDetailsWindow::OnRemoveWebcastLink);
    connect(copyWebcastLink, &QAbstractButton::clicked, this,
            &NDRoomDetailsWindow::OnCopyWebcastLink);
    connect(cancelButton, &QAbstractButton::clicked, this, &NDRoomDetailsWindow::OnClickedClose);
    connect(saveButton, &QAbstractButton::clicked, this, &NDRoomDetailsWindow::OnSaveClicked);
    for (QLineEdit* e : {editRoomPin, editModeratorPin, editWebcastPin})
    {
        connect(e, &QLineEdit::textEdited, this, &NDRoomDetailsWindow::OnDataChanged);
        e->setValidator(d->pinValidator);
    }
    editRoomPin->setStyleSheet(QStringLiteral("QLineEdit {color : #535353;}"));
    editRoomPin->setFocus();
    LocalizeUI();
    d->ClearFields();
}

NDRoomDetailsWindow::~NDRoomDetailsWindow() = default;

void NDRoomDetailsWindow::SetContact(NDContact* contact)
{
    if (contact == nullptr)
        return;
    d->SetContact(contact);
    LocalizeUI();
}

QSharedPointer<NDContact> NDRoomDetailsWindow::GetRoom() const
{
    return d->room;
}

QString NDRoomDetailsWindow::GetLoadedEntityId() const
{
    return d->loadedEntityId;
}

void NDRoomDetailsWindow::LocalizeUI()
{
    labelRoomPin->setText(NDTranslate("APP_STRINGS_UND_ROOM_PIN"));
    labelRoomLink->setText(NDTranslate("APP_STRINGS_UND_ROOM_LINK"));
    labelWebcastPin->setText(NDTranslate("APP_STRINGS_UND_WEBCAST_PIN"));
    labelWebcastLink->setText(NDTranslate("APP_STRINGS_UND_WEBCAST_LINK"));
    labelModeratorPin->setText(NDTranslate("APP_STRINGS_UND_MODERATOR_PIN"));
    saveButton->setText(NDTranslate("APP_STRINGS_CASWB_SAVE"));
    cancelButton->setText(NDTranslate("APP_STRINGS_CASWB_CANCEL"));
    copyRoomLink->setText(NDTranslate("APP_STRINGS_UND_COPY"));
    copyWebcastLink->setText(NDTranslate("APP_STRINGS_UND_COPY"));
}

void NDRoomDetailsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    d->SetToolTips();
    d->Refresh();
}

void NDRoomDetailsWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    d->ClearFields();
}

void NDRoomDetailsWindow::OnRefreshContact(NDContact* contact)
{
    if (contact == nullptr || !d->room || contact->GetEntityID() != d->room->GetEntityID())
        d->Close();
}

void NDRoomDetailsWindow::OnClickedClose()
{
    d->Close();
}

void NDRoomDetailsWindow::OnApplyClicked()
{
    d->SavePins();
}

void NDRoomDetailsWindow::OnSaveClicked()
{
    d->SavePins();
    d->Close();
}

void NDRoomDetailsWindow::OnCreateRoomLink()
{
    if (d->room)
        emit SendRequest(
            RoomDetailsRequest<NDRequestResponseRoomUrlSetting>(d->room->GetEntityID(), 0));
}

void NDRoomDetailsWindow::OnRemoveRoomLink()
{
    // The room may have been dropped while the question was open.
    if (!d->room || !d->AskYesNo(NDTranslate("APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE")) || !d->room)
        return;
    emit SendRequest(
        RoomDetailsRequest<NDRequestResponseRoomUrlSetting>(d->room->GetEntityID(), 1));
}

void NDRoomDetailsWindow::OnCopyRoomLink()
{
    QApplication::clipboard()->setText(editRoomLink->text(), QClipboard::Clipboard);
}

void NDRoomDetailsWindow::OnEmailInvite()
{
    if (!d->room)
        return;
    const bool createLink = editRoomLink->text().isEmpty();
    if (createLink &&
        (!d->AskYesNo(NDTranslate("APP_STRINGS_ROOMLINK_INVALID_SO_CREATE")) || !d->room))
        return;
    auto* request = new NDRequestResponseInviteContent(kInviteCallerRoomDetails);
    if (createLink)
        request->SetContentType(2);
    request->SetRoomId(d->room->GetEntityID());
    emit SendRequest(request);
}

void NDRoomDetailsWindow::OnCreateWebcastLink()
{
    if (d->room)
        emit SendRequest(
            RoomDetailsRequest<NDRequestResponseRoomWebcastUrlSetting>(d->room->GetEntityID(), 0));
}

void NDRoomDetailsWindow::OnRemoveWebcastLink()
{
    if (!d->room || !d->AskYesNo(NDTranslate("APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE")) || !d->room)
        return;
    emit SendRequest(
        RoomDetailsRequest<NDRequestResponseRoomWebcastUrlSetting>(d->room->GetEntityID(), 1));
}

void NDRoomDetailsWindow::OnCopyWebcastLink()
{
    QApplication::clipboard()->setText(editWebcastLink->text(), QClipboard::Clipboard);
}

void NDRoomDetailsWindow::OnDataChanged()
{
    saveButton->setEnabled(d->pendingPinReads.isEmpty() && d->PinsChanged() && d->PinsValid());
}

void NDRoomDetailsWindow::OnResponse(NDRequestResponse* response)
{
    if (response == nullptr)
        return;
    switch (response->GetRequestType())
    {
        case ND_REQUEST_TYPE_ROOM_URL_SETTING:
            d->HandleLinkAnswer<NDRequestResponseRoomUrlSetting>(response, editRoomLink,
                                                                 removeRoomLink, copyRoomLink);
            break;
        case ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING:
            d->HandleLinkAnswer<NDRequestResponseRoomWebcastUrlSetting>(
                response, editWebcastLink, removeWebcastLink, copyWebcastLink);
            break;
        case ND_REQUEST_TYPE_ROOM_PIN:
            d->HandlePinAnswer<NDRequestResponseRoomPinSetting>(response, editRoomPin);
            break;
        case ND_REQUEST_TYPE_ROOM_MODERATOR_PIN:
            d->HandlePinAnswer<NDRequestResponseRoomModeratorPinSetting>(response,
                                                                         editModeratorPin);
            break;
        case ND_REQUEST_TYPE_ROOM_WEBCAST_PIN:
            d->HandlePinAnswer<NDRequestResponseRoomWebcastPinSetting>(response, editWebcastPin);
            break;
        case ND_REQUEST_TYPE_INVITE_CONTENT:
            d->HandleInviteAnswer(response);
            break;
        default:
            break;
    }
    delete response;
}
