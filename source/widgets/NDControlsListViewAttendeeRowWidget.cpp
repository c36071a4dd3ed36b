/*
 * Shows one participant of a call as a list row: paintEvent draws the status picture and the name,
 * and a strip of controls below them comes into view when the row expands. SetupContent builds the
 * strip through the Enable methods, which place controls from left to right at the running offset
 * nextControlX; LayoutContent can later move them to fixed places. Clicks leave as signals,
 * carrying the participant's URI or the row itself. Opening the camera pad freezes hover, and
 * closing it lifts the freeze and may pin the row again.
 */
#include "NDControlsListViewAttendeeRowWidget.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "NDCustomizationManager.h"
#include "NDImage.h"
#include "NDImageButton.h"
#include "NDLog.h"

namespace
{
// translate() hands back the key when it finds no translation, and that is the sign to use the
// English text: without a translation, APP_STRINGS_UND_GUEST shows as "Guest".
QString Tr(const char* key, const char* english)
{
    const QString text = QCoreApplication::translate("QTND", key);
    return text == QLatin1String(key) ? QString::fromUtf8(english) : text;
}

// Deletes the control, nulls its pointer and moves the offset back; false when it was absent.
template <typename Control>
bool Remove(Control*& control)
{
    if (control == nullptr)
        return false;
    delete control;
    control = nullptr;
    return true;
}
}  // namespace

NDControlsListViewAttendeeRowWidget::NDControlsListViewAttendeeRowWidget(
    QWidget* parent, const NDAttendee& participant)
    : NDControlsListViewBackgroundRowWidget(parent), participant(participant)
{
    SetBackgroundStyle(2);
    SetBaseColor(QColor(255, 255, 255, 255));
    SetHoverColor(QColor(245, 245, 245, 255));
    SetExpandOnHover(true);
    // The controls start at y = 41 and are 20 high, so a collapsed row of 40 hides them and an
    // expanded one of 70 has room for them down to 61.
    SetCollapsedHeight(40);
    SetExpandedHeight(70);
}

NDControlsListViewAttendeeRowWidget::~NDControlsListViewAttendeeRowWidget()
{
    // Deleting an open pad would leave hover frozen in every list and no end of camera control;
    // closing it runs the usual end, and the re-pin timer goes with this row.
    if (feccWidget != nullptr && feccWidget->isVisible())
    {
        // Cleared before close(), because OnFeccWidgetClosed reads it to decide whether to start
        // the re-pin timer.
        repinAfterCameraControl = false;
        feccWidget->close();
    }
    // Already false when the close above ran OnFeccWidgetClosed, so the freeze is not lifted
    // twice; it is still set if the pad went out of sight without that signal.
    if (frozeHover)
        SetHoverFrozen(false);
    // The pad is created without a parent, so Qt does not delete it along with the row. Deleting
    // null does nothing.
    delete feccWidget;
}

QSize NDControlsListViewAttendeeRowWidget::sizeHint() const
{
    return QSize(120, 40);
}

// Puts a 20 x 20 control at the running offset and moves the offset on. At 100 with an advance of
// 40, the control goes to x = 100 and the next one to 140. RemoveControl must be given the same
// advance to undo this.
void NDControlsListViewAttendeeRowWidget::PlaceControl(QWidget* control, const char* name,
                                                       int advance, const char* creationLog)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(nextControlX, 41, 20, 20);
    // Only push buttons have the flat property; a control of another type passes through
    // unchanged.
    if (auto* button = qobject_cast<QPushButton*>(control))
        button->setFlat(true);
    // A child added to a parent that is already visible stays hidden until it is shown.
    control->show();
    control->setCursor(Qt::PointingHandCursor);
    ND_LOG(ND_LOG_DEBUG, QString::fromLatin1(creationLog).arg(nextControlX));
    nextControlX += advance;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" offset is now at %1").arg(nextControlX));
}

// Steps the offset back only if a control was really deleted, so calling it for an absent control
// leaves the offset as it was.
void NDControlsListViewAttendeeRowWidget::RemoveControl(QWidget*& control, int advance,
                                                        const char* removalLog)
{
    if (!Remove(control))
        return;
    nextControlX -= advance;
    ND_LOG(ND_LOG_DEBUG, QString::fromLatin1(removalLog).arg(nextControlX));
}

void NDControlsListViewAttendeeRowWidget::SetupContent(bool controlMeeting)
{
    // A chat button takes x = 60 and advances the offset to 100, so the camera button lands at 100
    // whether there is a chat button or chat is not allowed. With chat, camera and meeting control
    // the strip is placed at 60, 100, 140, 170 and 200.
    const int start = participant.IsChatAllowed() ? 60 : 100;
    nextControlX = start;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" initializing -- offset is now at %1").arg(nextControlX));
    EnableChat(participant.IsChatAllowed());
    EnableFecc(participant.CanDoFecc());
    EnableControlMeeting(controlMeeting);

    // Sits on the name line, left of the status picture at x = 40, and so is visible in a
    // collapsed row too. It stays hidden until SetPrivateChatIndication(true).
    chatIndicator = new QPushButton(this);
    chatIndicator->setObjectName(QStringLiteral("AttendeeChatButton_p"));
    chatIndicator->setGeometry(20, 7, 20, 20);
    chatIndicator->setFlat(true);
    chatIndicator->hide();
    chatIndicator->setCursor(Qt::PointingHandCursor);
    connect(chatIndicator, &QPushButton::clicked, this,
            &NDControlsListViewAttendeeRowWidget::OnPrivateChatIndicationClicked);
    chatIndicator->setToolTip(QString());

    nextControlX = start;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral(" initializing pvt chat init -- offset is now at %1").arg(nextControlX));
}

void NDControlsListViewAttendeeRowWidget::EnableChat(bool chat)
{
    participant.SetChatAllowed(chat);
    // The participant's permission, the customization and not being the user's own row must all
    // hold. The participant keeps the permission as given even if the other two refuse the button.
    const bool wanted = chat && NDCustomizationManager::IsPrivateChatEnabled() && !IsOwnRow();
    if (wanted)
    {
        chatButton = new QPushButton(this);
        // Far ends choose their names; a tooltip that looks like markup renders as rich text.
        chatButton->setToolTip(
            Tr("APP_STRINGS_UND_CALL_START_PRIVATE_CHAT_WITH", "Start chat with %1")
                .arg(participant.GetDisplayName().toHtmlEscaped()));
        const QPoint global = mapToGlobal(QPoint(nextControlX, 41));
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("ND-7703: chat window dimension %1, %2, %3, %4 xOffset = %5")
                   .arg(global.x())
                   .arg(global.y())
                   .arg(width())
                   .arg(height())
                   .arg(nextControlX));
        connect(chatButton, &QPushButton::clicked, this,
                &NDControlsListViewAttendeeRowWidget::OnChatClicked);
        PlaceControl(chatButton, "AttendeeChatButton", 40, " creating chat button at %1");
    }
    else if (chatButton != nullptr)
    {
        // RemoveControl takes a QWidget*&, to which a QPushButton* member cannot bind, so the
        // pointer goes through a local and the member is nulled here.
        QWidget* control = chatButton;
        chatButton = nullptr;
        RemoveControl(control, 40, " deleting chart button.offset is now at %1");
    }
    Refresh();
}

void NDControlsListViewAttendeeRowWidget::EnableFecc(bool fecc)
{
    participant.SetCanDoFecc(fecc);
    // Acts only on a change: repeating the same value neither creates a second button nor moves
    // the offset.
    if (fecc && cameraButton == nullptr)
    {
        cameraButton = new QPushButton(this);
        cameraButton->setToolTip(Tr("APP_STRINGS_UND_CALL_START_CAMERA", "Control Camera"));
        connect(cameraButton, &QPushButton::clicked, this,
                &NDControlsListViewAttendeeRowWidget::OnFECCClicked);
        PlaceControl(cameraButton, "AttendeeCamButton", 40, " creating fecc button at %1");
    }
    else if (!fecc && cameraButton != nullptr)
    {
        QWidget* control = cameraButton;
        cameraButton = nullptr;
        RemoveControl(control, 40, " deleting fecc button.offset is now at %1");
    }
    Refresh();
}

void NDControlsListViewAttendeeRowWidget::EnableControlMeeting(bool enable)
{
    // The three meeting controls come and go together and advance the offset by 90 in all, for
    // example from 140 to 230. The user's own row takes the other branch, so nobody gets controls
    // to mute or disconnect themselves here.
    if (enable && !IsOwnRow())
    {
        micMuteButton = new NDImageButton(this);
        micMuteButton->SetImages(QStringLiteral(":/images/ic_mic.png"),
                                 QStringLiteral(":/images/ic_mic_hi.png"));
        micMuteButton->SetHeldDownImage(QStringLiteral(":/images/ic_mic_touch.png"));
        connect(micMuteButton, &NDImageButton::clicked, this,
                &NDControlsListViewAttendeeRowWidget::OnMicMuteButtonClicked);
        PlaceControl(micMuteButton, "AttendeeMicMuteButton", 30, " Creating mic button at %1");

        camMuteButton = new NDImageButton(this);
        camMuteButton->SetImages(QStringLiteral(":/images/ic_cam.png"),
                                 QStringLiteral(":/images/ic_cam_hi.png"));
        camMuteButton->SetHeldDownImage(QStringLiteral(":/images/ic_cam_touch.png"));
        connect(camMuteButton, &NDImageButton::clicked, this,
                &NDControlsListViewAttendeeRowWidget::OnCamMuteButtonClicked);
        PlaceControl(camMuteButton, "AttendeeCamMuteButton", 30, " Creating cam button at %1");

        disconnectButton = new QPushButton(this);
        connect(disconnectButton, &QPushButton::clicked, this,
                &NDControlsListViewAttendeeRowWidget::OnDisconnectButtonClicked);
        PlaceControl(disconnectButton, "AttendeeDisconnectButton", 30,
                     " Creating disconnect button at %1");
    }
    else
    {
        // RemoveControl ignores null, so this branch also works when the controls were not
        // created.
        QWidget* control = micMuteButton;
        micMuteButton = nullptr;
        RemoveControl(control, 30, " deleting mic button.offset is now at %1");
        control = camMuteButton;
        camMuteButton = nullptr;
        RemoveControl(control, 30, " deleting cam button.offset is now at %1");
        control = disconnectButton;
        disconnectButton = nullptr;
        RemoveControl(control, 30, " deleting disc button.offset is now at %1");
    }
    Refresh();
}

// Does nothing without a button, so a caller need not know whether the meeting can be controlled.
// All pictures are swapped together, or pressing the button would show the picture of the other
// state.
void NDControlsListViewAttendeeRowWidget::SetMicMuteImage(bool muted)
{
    if (micMuteButton == nullptr)
        return;
    if (muted)
    {
        micMuteButton->SetImages(QStringLiteral(":/images/ic_mic_mute.png"),
                                 QStringLiteral(":/images/ic_mic_mute_hi.png"));
        micMuteButton->SetHeldDownImage(QStringLiteral(":/images/ic_mic_mute_touch.png"));
    }
    else
    {
        micMuteButton->SetImages(QStringLiteral(":/images/ic_mic.png"),
                                 QStringLiteral(":/images/ic_mic_hi.png"));
        micMuteButton->SetHeldDownImage(QStringLiteral(":/images/ic_mic_touch.png"));
    }
    micMuteButton->update();
}

// Works as SetMicMuteImage does, with the camera pictures.
void NDControlsListViewAttendeeRowWidget::SetCamMuteImage(bool muted)
{
    if (camMuteButton == nullptr)
        return;
    if (muted)
    {
        camMuteButton->SetImages(QStringLiteral(":/images/ic_cam_off.png"),
                                 QStringLiteral(":/images/ic_cam_off_hi.png"));
        camMuteButton->SetHeldDownImage(QStringLiteral(":/images/ic_cam_off_touch.png"));
    }
    else
    {
        camMuteButton->SetImages(QStringLiteral(":/images/ic_cam.png"),
                                 QStringLiteral(":/images/ic_cam_hi.png"));
        camMuteButton->SetHeldDownImage(QStringLiteral(":/images/ic_cam_touch.png"));
    }
    camMuteButton->update();
}

void NDControlsListViewAttendeeRowWidget::SetPrivateChatIndication(bool show)
{
    // The indicator exists only once SetupContent has run.
    if (chatIndicator == nullptr)
        return;
    // The tooltip is rebuilt at each showing, so it carries the name the participant has at that
    // moment.
    if (show)
    {
        chatIndicator->setToolTip(
            Tr("APP_STRINGS_UND_CALL_INCOMING_PRIVATE_CHAT_FROM", "Incoming chat from %1")
                .arg(participant.GetDisplayName().toHtmlEscaped()));
    }
    chatIndicator->setVisible(show);
}

// Hides the chat and camera buttons instead of deleting them, so the offset stays valid and
// passing false brings them back. The repaint then picks the matching status picture, text suffix
// and pen.
void NDControlsListViewAttendeeRowWidget::SetLeftTheCall(bool left)
{
    participant.SetHasLeftTheCall(left);
    if (chatButton != nullptr)
        chatButton->setVisible(!left);
    if (cameraButton != nullptr)
        cameraButton->setVisible(!left);
    update();
}

// Moves controls to fixed places 30 apart, overriding what PlaceControl chose: with a controllable
// camera the microphone button goes from 140 to 130. Without one, the meeting controls keep their
// places. nextControlX is not touched.
void NDControlsListViewAttendeeRowWidget::LayoutContent(const QSize& size)
{
    Q_UNUSED(size);
    if (participant.CanDoFecc())
    {
        if (cameraButton != nullptr)
            cameraButton->setGeometry(100, 41, 20, 20);
        if (micMuteButton != nullptr)
            micMuteButton->setGeometry(130, 41, 20, 20);
        if (camMuteButton != nullptr)
            camMuteButton->setGeometry(160, 41, 20, 20);
        if (disconnectButton != nullptr)
            disconnectButton->setGeometry(190, 41, 20, 20);
    }
    if (!IsOwnRow() && chatButton != nullptr)
        chatButton->setGeometry(70, 41, 20, 20);
}

void NDControlsListViewAttendeeRowWidget::Refresh()
{
    update();
}

void NDControlsListViewAttendeeRowWidget::OnRowEnabledChanged(bool enabled)
{
    Q_UNUSED(enabled);
}

void NDControlsListViewAttendeeRowWidget::OnPinClicked()
{
    emit Pinned(this);
}

void NDControlsListViewAttendeeRowWidget::OnUnpinClicked()
{
    emit Unpinned(this);
}

void NDControlsListViewAttendeeRowWidget::OnFECCClicked()
{
    if (cameraButton == nullptr)
        return;
    // Read before the signal goes out, because a slot connected to it could change the pin state.
    repinAfterCameraControl = pinned;
    emit CameraControlState(this);
    // A point inside the 20 x 20 button, in global coordinates, since the pad is a window of its
    // own.
    const QPoint anchor = cameraButton->mapToGlobal(QPoint(8, 17));
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the height counts as 0, so the pad opens above the button.
    const int screenHeight = screen != nullptr ? screen->geometry().height() : 0;
    // A row has at most one pad, so the previous one goes before a new one is made.
    delete feccWidget;
    // On a screen 1080 high, an anchor at y = 914 gives 1080 and the pad still opens below; at 915
    // it opens above, from y = 737 to 900. The constructor argument goes with the side: 1 above, 2
    // below.
    if (anchor.y() + 166 > screenHeight)
    {
        feccWidget = new NDFECCWidget(1);
        feccWidget->setGeometry(anchor.x() - 32, anchor.y() - 178, 176, 164);
    }
    else
    {
        feccWidget = new NDFECCWidget(2);
        feccWidget->setGeometry(anchor.x() - 32, anchor.y(), 176, 164);
    }
    feccWidget->show();
    feccWidget->raise();
    connect(feccWidget, &NDFECCWidget::OnClosed, this,
            &NDControlsListViewAttendeeRowWidget::OnFeccWidgetClosed);
    connect(feccWidget, &NDFECCWidget::FECCButtonPressed, this,
            &NDControlsListViewAttendeeRowWidget::OnFECCButtonPressed);
    feccWidget->activateWindow();
    // Hover stays frozen while the pad is open; frozeHover records that this row did it, so the
    // destructor knows whether it has a freeze to lift.
    SetHoverFrozen(true);
    frozeHover = true;
    setMouseTracking(true);
}

void NDControlsListViewAttendeeRowWidget::OnFeccWidgetClosed()
{
    // Null tells the listeners that no row controls a camera any more.
    emit CameraControlState(nullptr);
    SetHoverFrozen(false);
    frozeHover = false;
    setMouseTracking(false);
    // With this row as the timer's context, Qt drops the call if the row is destroyed within the
    // 100 ms.
    if (repinAfterCameraControl)
        QTimer::singleShot(100, this, &NDControlsListViewAttendeeRowWidget::OnDelayedPin);
}

void NDControlsListViewAttendeeRowWidget::OnFECCButtonPressed(NDFeccWidgets::FECCButtonType type)
{
    // The pad knows just the button type; the row adds whose camera is meant.
    emit FECCButtonPressed(type, participant.GetUri());
}

void NDControlsListViewAttendeeRowWidget::OnDelayedPin()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Delayed pin"));
    // Cleared so that one camera session pins the row again once.
    repinAfterCameraControl = false;
    OnPinClicked();
}

void NDControlsListViewAttendeeRowWidget::OnChatClicked()
{
    // The indicator's click arrives here too, and it can do so when the row has no chat button.
    if (chatButton == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Private chat notification for an invalid user"));
        return;
    }
    const QPoint global = chatButton->mapToGlobal(QPoint(0, 0));
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("ND-7703: chat window dimension %1, %2, %3, %4")
                             .arg(global.x())
                             .arg(global.y())
                             .arg(width())
                             .arg(height()));
    emit PrivateChatClicked(participant.GetDisplayName(), participant.GetUri());
    // Opening the chat answers the incoming message, whichever of the two buttons was clicked.
    if (chatIndicator != nullptr)
        chatIndicator->hide();
}

void NDControlsListViewAttendeeRowWidget::OnPrivateChatIndicationClicked()
{
    OnChatClicked();
}

void NDControlsListViewAttendeeRowWidget::OnMicMuteButtonClicked()
{
    // The flag and the picture change at once, without waiting for an answer, and the signal
    // carries the new state: from false, a click shows the muted pictures and emits true.
    micMuted = !micMuted;
    SetMicMuteImage(micMuted);
    emit MicMuteClicked(participant.GetUri(), micMuted);
}

void NDControlsListViewAttendeeRowWidget::OnCamMuteButtonClicked()
{
    // Follows the same order as the microphone: flag, picture, then the signal with the new state.
    camMuted = !camMuted;
    SetCamMuteImage(camMuted);
    emit CamMuteClicked(participant.GetUri(), camMuted);
}

void NDControlsListViewAttendeeRowWidget::OnDisconnectButtonClicked()
{
    // Only passes the request on; the row itself stays as it is.
    emit DisconnectParticipantClicked(participant.GetUri());
}

void NDControlsListViewAttendeeRowWidget::mousePressEvent(QMouseEvent* event)
{
    // Consumed, so the list does not select the row.
    event->accept();
}

// Without mouse tracking Qt delivers moves only while a button is held; OnFECCClicked turns
// tracking on. The first move that finds the row out of hover puts it into hover, and tracking is
// then no longer needed.
void NDControlsListViewAttendeeRowWidget::mouseMoveEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    if (!IsHovering())
    {
        SetHovering(true);
        setMouseTracking(false);
    }
}

void NDControlsListViewAttendeeRowWidget::paintEvent(QPaintEvent* event)
{
    // The base paints first, so its background lies beneath, and this painter opens after it
    // because a widget takes one active painter at a time.
    NDControlsListViewBackgroundRowWidget::paintEvent(event);
    QPainter painter(this);

    NDImage status(
        participant.HasLeftTheCall()
            ? QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_offline.png")
            : QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_available.png"));
    status.DrawAt(&painter, QRect(40, 7, 25, 25), 1.0);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    // Bold marks the user's own row.
    font.setWeight(IsOwnRow() ? QFont::Bold : QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    QColor pen(83, 83, 83);

    QString text;
    // The guest mark goes before the name and the left mark after it. Eliding cuts on the right,
    // so a long name loses "(Left the call)" first, while the paler pen still shows it.
    if (participant.IsGuest())
    {
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral(" Attendee %1 is guest.").arg(participant.GetDisplayName()));
        text += QStringLiteral(" (") + Tr("APP_STRINGS_UND_GUEST", "Guest") + QStringLiteral(") ");
    }
    text += participant.GetDisplayName();
    if (participant.HasLeftTheCall())
    {
        text += QStringLiteral(" (") + Tr("APP_STRINGS_UND_LEFT_THE_CALL", "Left the call") +
                QStringLiteral(")");
        pen = QColor(200, 200, 200);
    }
    painter.setPen(pen);
    // The text starts at x = 70, past the status picture, so a row 240 wide leaves it 170 pixels.
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideRight, width() - 70);
    painter.drawText(QRect(70, 13, width() - 70, height() - 5), Qt::AlignLeft | Qt::AlignTop,
                     elided);

    painter.setPen(QColor(234, 234, 234));
    // A separator two pixels high on the row's last two lines; it follows height(), so it moves
    // down as the row expands.
    painter.drawLine(0, height() - 2, width(), height() - 2);
    painter.drawLine(0, height() - 1, width(), height() - 1);
}
