// The call window's video area, full screen and waiting room.
// Slots without a body here still wait for their behaviour; the window's frame connects them.

#include <QGuiApplication>
#include <QScreen>

#include "NDCallWindow.h"
#include "NDCallWindowAlarmsListWidget.h"
#include "NDCallWindowWidget.h"
#include "NDLog.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDTranslate.h"

void NDCallWindow::OnFrameworkResize(uint, uint) {}

void NDCallWindow::OnResizeVideoTimerTimeout() {}

void NDCallWindow::OnDelayedResize() {}

void NDCallWindow::OnChangeScreenSize() {}

void NDCallWindow::AdjustVideoFeedToCurrentVideoRect() {}

void NDCallWindow::AdjustFullScreenCallWindowPosition() {}

void NDCallWindow::processOSXFullScreenChange() {}

void NDCallWindow::OnToggleOSXFullScreenMode() {}

void NDCallWindow::OnRestoreSelfView() {}

void NDCallWindow::ShowVideoContentInWaitingRoom() {}

void NDCallWindow::OnKeyPressedOnVideoRenderWindow() {}

void NDCallWindow::OnFocusEditBoxes(QWidget*) {}

namespace
{
// A full-screen copy of a status indicator at its distance from the primary screen's bottom
// right; null when off (the previous copy is deleted either way).
void CallWindowToggleFullScreenIndicator(NDCallWindowWidget*& indicator, bool on,
                                         const QString& image, const char* toolTipKey, int dx)
{
    if (indicator != nullptr)
    {
        indicator->hide();
        delete indicator;
        indicator = nullptr;
    }
    if (!on)
        return;
    indicator = new NDCallWindowWidget(image, NDTranslate(toolTipKey), nullptr, 400, false);
    indicator->show();
    indicator->raise();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->geometry() : QRect();
    indicator->move(area.width() - dx, area.height() - 40);
}
}  // namespace

void NDCallWindow::ToggleFullScreenSecured(bool on)
{
    CallWindowToggleFullScreenIndicator(fullScreenSecureIndicator, on,
                                        QStringLiteral(":images/call_icon_secure.png"),
                                        "APP_STRINGS_CASWST_USING_SECURE_CONNECTION", 50);
}

void NDCallWindow::ToggleFullScreenRecording(bool on)
{
    CallWindowToggleFullScreenIndicator(fullScreenRecordingIndicator, on,
                                        QStringLiteral(":images/call_icon_recording.png"),
                                        "APP_STRINGS_MWBT_CONFERENCE_RECORDING", 90);
}

void NDCallWindow::ToggleFullScreenWebcasting(bool on)
{
    CallWindowToggleFullScreenIndicator(fullScreenWebcastingIndicator, on,
                                        QStringLiteral(":images/call_icon_webcasting.png"),
                                        "APP_STRINGS_MWBT_CONFERENCE_WEBCASTING", 130);
}

void NDCallWindow::ToggleFullScreenAlarm(bool on)
{
    if (!on)
        alarmsList->hide();
    CallWindowToggleFullScreenIndicator(
        largeAlarmIndicator, on,
        redAlarmOn ? QStringLiteral(":images/call_icon_alarm_red_large.png")
                   : QStringLiteral(":images/call_icon_alarm_orange_large.png"),
        "APP_STRINGS_UND_CALL_CLICK_FOR_ACTIVE_ALARMS", 170);
    if (largeAlarmIndicator != nullptr)
        connect(largeAlarmIndicator, &NDCallWindowWidget::Clicked, this,
                &NDCallWindow::OnAlarmWidgetClick);
}

void NDCallWindow::SetSecureIndicator(bool on)
{
    secureIndicator->setVisible(on);
    secureOn = on;
    if (IsFullScreen())
        ToggleFullScreenSecured(on);
}

void NDCallWindow::SetRecordingIndicator(bool on)
{
    recordingIndicator->setVisible(on);
    recordingOn = on;
    if (IsFullScreen())
        ToggleFullScreenRecording(on);
}

void NDCallWindow::SetWebcastingIndicator(bool on)
{
    webcastingIndicator->setVisible(on);
    webcastingOn = on;
    if (IsFullScreen())
        ToggleFullScreenWebcasting(on);
}

// The least of the video-area operations that the toolbar commands call; the waiting room's
// video, the indicators' positions and the video feed's geometry come with the video area.

void NDCallWindow::ResizeVideoWindow(const QString& tag, const QRect& geometry)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Resizing video window for %1 to %2, %3, %4 x %5")
                             .arg(tag)
                             .arg(geometry.x())
                             .arg(geometry.y())
                             .arg(geometry.width())
                             .arg(geometry.height()));
}

void NDCallWindow::HideFloatingToolbar(bool animated)
{
    if (floatingToolbar)
        floatingToolbar->HideToolbar(animated);
}

void NDCallWindow::ActivateFullScreen(bool on)
{
    NDToolBarButtonState record;
    if (!GetButtonState(3, record))
        return;
    fullScreen = on;
    if (on)
    {
        record.state = 7;
        savedFullScreenGeometry = saveGeometry();
        ND_LOG(ND_LOG_INFO, QStringLiteral("Activating Full screen"));
        wasMaximized = isMaximized();
        if (IsUnityDesktop())
            showMaximized();
        else
            showFullScreen();
        activateWindow();
    }
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Returning from Full screen"));
        record.state = 6;
        if (!savedFullScreenGeometry.isEmpty())
            restoreGeometry(savedFullScreenGeometry);
        if (wasMaximized)
            showMaximized();
        else
            showNormal();
    }
    emit ConferenceFullScreenMode(on);
    SetButtonState(3, record);
}

void NDCallWindow::SetPreviewMode(uint mode)
{
    auto* preview = new NDRequestResponsePreviewMode;
    switch (mode)
    {
        case 13:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Preview turned PIP"));
            preview->SetPreviewMode(1);
            break;
        case 14:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Preview turned OFF"));
            preview->SetPreviewMode(0);
            break;
        case 12:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Preview turned DOCK"));
            preview->SetPreviewMode(2);
            break;
        default:
            break;
    }
    // Read before it is sent: once sent, the request belongs to the road.
    HandleGetSelfView(preview);
    emit SendRequest(preview);
}
