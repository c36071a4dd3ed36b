#include "NDContactPinEntryWindow.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>

#include "NDContact.h"
#include "NDCustomizationManager.h"
#include "NDLoginScreenReturnKeyHandler.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDTranslate.h"
#include "ui_NDContactPinEntryWindow.h"

namespace
{
constexpr int kNDContactPinEntryWindowLogoImage80 = 1;

QString Red(const QString& text)
{
    return QStringLiteral("<span style=\"color:red\">") + text + QStringLiteral("</span>");
}
}  // namespace

NDContactPinEntryWindow::NDContactPinEntryWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDContactPinEntryWindow)
{
    ui->setupUi(this);
    ui->lineEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    returnKeyHandler.reset(new NDLoginScreenReturnKeyHandler(this));
    ui->lineEdit->installEventFilter(returnKeyHandler.data());
    connect(ui->okButton, &QPushButton::clicked, this, &NDContactPinEntryWindow::OnOk);
    connect(ui->cancelButton, &QPushButton::clicked, this, &NDContactPinEntryWindow::OnCancel);
    ui->Logo80x80->setStyleSheet(
        QStringLiteral("background-image: url(%1)")
            .arg(*NDCustomizationManager::GetImagePath(kNDContactPinEntryWindowLogoImage80)));
    state = 0;
}

NDContactPinEntryWindow::~NDContactPinEntryWindow() = default;

void NDContactPinEntryWindow::ShowForRequest(NDRequestResponseCallJoinInvite* joinRequest)
{
    // A prompt still unanswered goes back as cancelled before the next takes its place: its join
    // would otherwise never end, and nobody would free it.
    if (request != nullptr && request != joinRequest)
    {
        NDRequestResponseCallJoinInvite* replaced = request;
        request = nullptr;
        replaced->SetCallType(ND_JCI_ACTION_TYPE_PIN_CANCELLED);
        Q_EMIT SendRequest(replaced);
    }
    request = joinRequest;
    ui->lineEdit->clear();
    ui->lineEdit->setCursorPosition(0);
    state = 0;
    ui->okButton->setEnabled(true);
    if (request == nullptr)
        return;

    const NDContact* room = request->GetContact(0);
    const QString roomName = room != nullptr ? room->GetDisplayName() : QString();
    const QString roomId = room != nullptr ? room->GetEntityID() : QString();
    // The room's name comes from the portal: escaped, it shows as text and adds no markup.
    ui->pinMessageLabel->setText(NDTranslate("APP_STRINGS_UND_ROOM_PIN_JOINING")
                                     .arg(QStringLiteral("<strong>"), roomName.toHtmlEscaped(),
                                          QStringLiteral("</strong>")));
    ui->roomPinLabel->setText(NDTranslate("APP_STRINGS_UND_ROOM_PIN"));
    switch (request->GetJoinStatus())
    {
        case 1:
            ui->roomPinLabel->setText(Red(NDTranslate("APP_STRINGS_UND_ROOM_PIN_GENERAL_ERROR")));
            break;
        case 2:
            // A wrong PIN only for the room whose prompt came last: a prompt left by the window
            // manager's close (which cancels the join but keeps the room) is no wrong PIN for
            // another room.
            if (!pendingRoomId.isEmpty() && pendingRoomId == roomId)
                ui->roomPinLabel->setText(Red(NDTranslate("APP_STRINGS_UND_ROOM_PIN_WRONG_PIN")));
            else
                ui->roomPinLabel->setText(Red(QString()));
            pendingRoomId = roomId;
            break;
        case 3:
            ui->roomPinLabel->setText(Red(NDTranslate("APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED")));
            break;
        default:
            break;
    }
}

void NDContactPinEntryWindow::OnReturnKeyPressed()
{
    if (!ui->lineEdit->text().isEmpty())
        OnOk();
}

void NDContactPinEntryWindow::OnOk()
{
    // One hand-back per prompt: a second Return after the submit would give the controller the
    // request it already owns a second time.
    if (state != 0 || request == nullptr)
        return;
    ui->okButton->setEnabled(false);
    state = 1;
    request->SetCallType(ND_JCI_ACTION_TYPE_JOIN_WITH_PIN);
    request->SetRoomPin(ui->lineEdit->text());
    NDRequestResponseCallJoinInvite* submitted = request;
    request = nullptr;
    Q_EMIT SendRequest(submitted);
}

void NDContactPinEntryWindow::OnCancel()
{
    ClearErrors();
    state = 2;
    close();
}

void NDContactPinEntryWindow::ClearErrors()
{
    pendingRoomId.clear();
}

void NDContactPinEntryWindow::closeEvent(QCloseEvent* event)
{
    if ((state == 0 || state == 2) && request != nullptr)
    {
        NDRequestResponseCallJoinInvite* cancelled = request;
        request = nullptr;
        cancelled->SetCallType(ND_JCI_ACTION_TYPE_PIN_CANCELLED);
        Q_EMIT SendRequest(cancelled);
    }
    NDControlledWindowWidget::closeEvent(event);
    event->accept();
}
