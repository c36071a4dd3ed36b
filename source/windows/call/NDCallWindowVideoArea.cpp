// The call window's video area: the size told to the renderer, full screen and its indicators,
// the self view, the waiting room's small video window and the floating toolbar on pointer
// activity.

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include "NDCallWindow.h"
#include "NDCallWindowAlarmsListWidget.h"
#include "NDCallWindowButtons.h"
#include "NDCallWindowState.h"
#include "NDCallWindowWidget.h"
#include "NDLog.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDScreenGeometry.h"
#include "NDSettings.h"
#include "NDTranslate.h"
#include "NDWidget.h"
#include "ui_NDCallWindow.h"

namespace
{
// Counts calls of TrackMouseActivity while the toolbar is shown: calls 1 to 19 return at once, the
// 20th runs the check and starts the count again from 0.
constexpr int kMouseEventsPerCheck = 20;
// Taken off the usable width for the participants pane and, in full screen, for the chat pane.
constexpr int kPaneWidth = 300;
// The small video window's size is both the widget's geometry and the size sent to the renderer,
// so the two stay equal as long as both are taken from here.
constexpr int kWaitingRoomWidth = 221;
constexpr int kWaitingRoomHeight = 161;
constexpr int kWaitingRoomImageSide = 400;
constexpr int kStatusBarHeight = 20;
// The toolkit's largest size less 90: the form's own limit.
constexpr int kVideoContentMaximum = 16777125;
}  // namespace

// Takes the renderer's reported size but does not apply it: the widget keeps its geometry and the
// numbers go to the log. The one effect is in the waiting room, where the small window is placed
// again half a second later.
void NDCallWindow::OnFrameworkResize(uint width, uint height)
{
    if (InFullScreen())
        return;
    QWidget* video = ui->VideoContent;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("Current Size w=%1 h=%2").arg(video->width()).arg(video->height()));
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Framework size w=%1 h=%2").arg(width).arg(height));
    // The casts keep the difference signed: 640 reported for a widget 800 wide logs -160, where
    // unsigned arithmetic would wrap to a huge number.
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Video widgetswize delta  w=%1 h=%2")
                             .arg(int(width) - video->width())
                             .arg(int(height) - video->height()));
    // The room may be left within the 500 ms; ShowVideoContentInWaitingRoom tests both flags again
    // when it runs.
    if (lectureMode && waitingRoom)
        QTimer::singleShot(500, this, &NDCallWindow::ShowVideoContentInWaitingRoom);
}

void NDCallWindow::OnResizeVideoTimerTimeout()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Timer Reached w=%1 h=%2")
                             .arg(pendingVideoSize.width())
                             .arg(pendingVideoSize.height()));
    if (!InFullScreen())
        OnFrameworkResize(uint(pendingVideoSize.width()), uint(pendingVideoSize.height()));
}

// Last step of the path that AdjustVideoFeedToCurrentVideoRect starts: sends the renderer the size
// of the video area. With relayoutEnabled off nothing is sent; the answer to a leave request turns
// it off and the next resizeEvent turns it on again.
void NDCallWindow::OnDelayedResize()
{
    if (!relayoutEnabled)
        return;
    // A direct call takes the place of a pending one; left running, the timer would still run out
    // after this request.
    delayedResizeTimer.stop();
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("--------Performing re-layout of rendered video-----------------"));
    // Read now and not when the timer was started, so the request carries the size after the last
    // layout change of the burst.
    const QRect video = ui->VideoContent->geometry();
    emit SendRequest(new NDRequestResponseResizeVideo(video.width(), video.height()));
}

// Goes through ActivateFullScreen for both values: with startConferenceFullScreen false it runs
// the whole way out of full screen, even if the window was never in it.
void NDCallWindow::OnChangeScreenSize()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("********** OnChangeScreenSize"));
    ActivateFullScreen(startConferenceFullScreen);
}

// Call after anything that may change the video area's size. Each call restarts the delay, so ten
// calls in a row give one request, counted from the last; calls that keep coming faster than the
// delay put it off further.
void NDCallWindow::AdjustVideoFeedToCurrentVideoRect()
{
    // A burst of layout changes gives one request.
    delayedResizeTimer.stop();
    delayedResizeTimer.start(intervals.delayedResize);
}

void NDCallWindow::AdjustFullScreenCallWindowPosition() {}

// Follows a full-screen change the system has already made: it reads isFullScreen() and brings the
// indicators and the status bar into line. Unlike ActivateFullScreen it leaves the fullScreen flag
// and the button's record as they are and emits no signal.
void NDCallWindow::processOSXFullScreenChange()
{
    if (isFullScreen())
    {
        if (floatingToolbar && floatingToolbar->IsShown())
            floatingToolbar->HideToolbar(false);
        QTimer::singleShot(2000, this, &NDCallWindow::OnFloatingToolbarEndSuspension);
        ui->StatusBar->hide();
        ND_LOG(ND_LOG_INFO, QStringLiteral("Activating OS X Full screen"));
        if (secureOn)
            ToggleFullScreenSecured(true);
        if (recordingOn)
            ToggleFullScreenRecording(true);
        if (webcastingOn)
            ToggleFullScreenWebcasting(true);
        if (orangeAlarmOn || redAlarmOn)
            ToggleFullScreenAlarm(true);
    }
    else
    {
        if (secureOn)
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral("Toggling full screen secured icon off"));
            ToggleFullScreenSecured(false);
        }
        if (recordingOn)
            ToggleFullScreenRecording(false);
        if (webcastingOn)
            ToggleFullScreenWebcasting(false);
        if (orangeAlarmOn || redAlarmOn)
        {
            // The alarm itself is still on; what goes is its large full-screen copy, and the icon
            // in the status bar takes over.
            ToggleFullScreenAlarm(false);
            ShowStatusBarAlarmIcon();
        }
        ui->StatusBar->show();
    }
    if (waitingRoom)
    {
        QTimer::singleShot(100, this, &NDCallWindow::ShowVideoContentInWaitingRoom);
        RefreshBackgroundImageWidget();
    }
}

void NDCallWindow::OnToggleOSXFullScreenMode() {}

// Sends the stored self-view mode again. With nothing stored the mode is 13 if picture-in-picture
// is enabled and 12 if not; a stored 13 also becomes 12 when picture-in-picture is not enabled,
// while a stored 12 or 14 is used as it is.
void NDCallWindow::OnRestoreSelfView()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Restoring self view"));
    const int fallback = IsPipEnabled() ? 13 : 12;
    const QVariant stored = NDSettingsRead(QString(), QStringLiteral("selfView"));
    int mode = stored.isValid() ? stored.toInt() : fallback;
    if (mode == 13)
        mode = fallback;
    // While a single screen is shared the self view is turned off with 14, but the mode worked out
    // above is saved first so that it can be brought back afterwards.
    if (singleScreenShareMode)
    {
        callWindowState->SetSavedSelfViewMode(mode);
        ND_LOG(ND_LOG_INFO, QStringLiteral("Saved previous self-view state of %1 for easy "
                                           "recovery as we are in share mode")
                                .arg(mode));
        mode = 14;
    }
    SetPreviewMode(uint(mode));
}

// Places the small video window near the bottom right corner and then applies the remembered
// self-view state. It is mostly reached through timers, so it first checks that the window is
// still in the waiting room.
void NDCallWindow::ShowVideoContentInWaitingRoom()
{
    if (!(lectureMode && waitingRoom))
        return;
    ND_LOG(ND_LOG_INFO, QStringLiteral("-----ShowVideoContentInWaitingRoom-------"));
    // The pending layouts, so that the place below is taken from the panes as they are now; a
    // whole turn of the event loop would also run timers and deferred deletions, a call's end
    // among them, under this window's own handler.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The distance from the window's right edge to the small window's left edge: 221, or 221 + 300
    // = 521 with the participants pane open. In a window of 1000 by 700 with the pane open, x is
    // 479 and y is 524.
    const int reach = participantsShown ? kWaitingRoomWidth + kPaneWidth : kWaitingRoomWidth;
    const int x = width() > reach ? width() - reach : 0;
    // 176 is the height of 161 plus a gap of 15 below the small window.
    const int y = height() > 176 ? height() - 176 : 0;
    // The comparisons above are strict, so a window exactly 521 wide with the pane open gives x =
    // 0 and counts as too narrow. An empty rectangle is then asked for instead of one lying over
    // the pane.
    const bool fits = x != 0 && y != 0;
    const QString tag = participantsShown
                            ? (fits ? QStringLiteral("ShowVideoContentInWaitingRoom2")
                                    : QStringLiteral("ShowVideoContentInWaitingRoom1"))
                            : (fits ? QStringLiteral("ShowVideoContentInWaitingRoom4")
                                    : QStringLiteral("ShowVideoContentInWaitingRoom3"));
    ResizeVideoWindow(tag, fits ? QRect(x, y, kWaitingRoomWidth, kWaitingRoomHeight) : QRect());
    // Must come before the self-view state is applied: that step may hide the area again, and
    // showing it afterwards would undo a self view turned off by the user.
    ShowExplicitly(ui->VideoContent);
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kSelfView, record))
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("We are in a waiting room. so handle selfview ON/OFF"));
        handleSelfViewForWaitingRoom(int(record.state));
    }
}

void NDCallWindow::OnKeyPressedOnVideoRenderWindow() {}

void NDCallWindow::OnFocusEditBoxes(QWidget*) {}

// Besides asking for a new video size, a resize hides the floating and status toolbars at once,
// without animation, as their places belong to the old size.
void NDCallWindow::resizeEvent(QResizeEvent* event)
{
    NDControlledWindowWidget::resizeEvent(event);
    HideFloatingToolbar(false);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("---------got to resizeEvent------------------"));
    // Has to be on before the delay runs out, or OnDelayedResize would drop the request started on
    // the next line.
    relayoutEnabled = true;
    AdjustVideoFeedToCurrentVideoRect();
    OnUpdateParticipantPanesHeights();
    if (lectureStatusToolbar && lectureStatusToolbar->IsShown())
        lectureStatusToolbar->HideToolbar(false);
    if (lectureMode && waitingRoom)
    {
        RefreshBackgroundImageWidget();
        // The small window stays hidden while the size is changing and comes back after 550 ms.
        // Each resize event starts its own shot; every one works from the window's size at the
        // time it runs, so the last leaves the right place.
        HideExplicitly(ui->VideoContent);
        QTimer::singleShot(550, this, &NDCallWindow::ShowVideoContentInWaitingRoom);
    }
    if (muteStatusToolbar && muteStatusToolbar->IsShown())
        muteStatusToolbar->HideToolbar(false);
}

// hide() does nothing on a widget already marked as explicitly hidden. Clearing the hidden mark
// first makes the call go through whatever the state was.
void NDCallWindow::HideExplicitly(QWidget* widget)
{
    // The toolkit then really hides it, so its geometry may change while hidden.
    widget->setAttribute(Qt::WA_WState_ExplicitShowHide, true);
    widget->setAttribute(Qt::WA_WState_Hidden, false);
    widget->hide();
}

// The counterpart of HideExplicitly: show() does nothing on a widget marked as explicitly shown,
// so the explicit mark is cleared to make it run in full.
void NDCallWindow::ShowExplicitly(QWidget* widget)
{
    widget->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    widget->setAttribute(Qt::WA_WState_Hidden, false);
    widget->show();
}

// Red wins when both alarms are on. Relies on the caller to have checked that one is: with neither
// on it would show the orange icon.
void NDCallWindow::ShowStatusBarAlarmIcon()
{
    alarmIndicator->SetImage(redAlarmOn ? QStringLiteral(":images/call_icon_alarm_red.png")
                                        : QStringLiteral(":images/call_icon_alarm_orange.png"));
    alarmIndicator->show();
}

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
        // The indicator is a reference to the window's own member, so this clears the member too.
        // The null tests in PositionFullScreenIndicators and ToggleFullScreenAlarm depend on it.
        indicator = nullptr;
    }
    if (!on)
        return;
    // The copy has no parent and is a top-level window of its own, so no other widget deletes it;
    // the block above does so at the next toggle.
    indicator = new NDCallWindowWidget(image, NDTranslate(toolTipKey), nullptr, 400, false);
    indicator->show();
    indicator->raise();
    const QRect area = NDScreenGeometry::Geometry(NDScreenGeometry::PrimaryScreen());
    // On a 1920 by 1080 screen a dx of 50 gives (1870, 1040). The callers use 50, 90, 130 and 170,
    // so each indicator has its own slot 40 apart whichever others are on. The chat pane is not
    // counted here; PositionFullScreenIndicators adds that shift.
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

// The colour is chosen when the copy is built, so a change between orange and red needs another
// call with true. Turning it off also hides the list of alarms.
void NDCallWindow::ToggleFullScreenAlarm(bool on)
{
    if (!on)
        alarmsList->hide();
    CallWindowToggleFullScreenIndicator(
        largeAlarmIndicator, on,
        redAlarmOn ? QStringLiteral(":images/call_icon_alarm_red_large.png")
                   : QStringLiteral(":images/call_icon_alarm_orange_large.png"),
        "APP_STRINGS_UND_CALL_CLICK_FOR_ACTIVE_ALARMS", 170);
    // The toggle builds a new widget each time, so the click must be connected each time; the old
    // connection went with the deleted widget.
    if (largeAlarmIndicator != nullptr)
        connect(largeAlarmIndicator, &NDCallWindowWidget::Clicked, this,
                &NDCallWindow::OnAlarmWidgetClick);
}

// Outside full screen the flag is still kept, because ActivateFullScreen and
// processOSXFullScreenChange read it to decide which copies to build. The recording and webcasting
// setters below work the same way.
void NDCallWindow::SetSecureIndicator(bool on)
{
    secureIndicator->setVisible(on);
    secureOn = on;
    if (InFullScreen())
        ToggleFullScreenSecured(on);
}

void NDCallWindow::SetRecordingIndicator(bool on)
{
    recordingIndicator->setVisible(on);
    recordingOn = on;
    if (InFullScreen())
        ToggleFullScreenRecording(on);
}

void NDCallWindow::SetWebcastingIndicator(bool on)
{
    webcastingIndicator->setVisible(on);
    webcastingOn = on;
    if (InFullScreen())
        ToggleFullScreenWebcasting(on);
}

// Places the existing copies again with the chat pane taken into account. Both tests are needed: a
// flag can be on outside full screen, when there is no copy. The distances must match those the
// toggles pass.
void NDCallWindow::PositionFullScreenIndicators()
{
    if (secureOn && fullScreenSecureIndicator != nullptr)
        MoveFullScreenIndicator(fullScreenSecureIndicator, 50, 40);
    if (recordingOn && fullScreenRecordingIndicator != nullptr)
        MoveFullScreenIndicator(fullScreenRecordingIndicator, 90, 40);
    if (webcastingOn && fullScreenWebcastingIndicator != nullptr)
        MoveFullScreenIndicator(fullScreenWebcastingIndicator, 130, 40);
    if ((orangeAlarmOn || redAlarmOn) && largeAlarmIndicator != nullptr)
        MoveFullScreenIndicator(largeAlarmIndicator, 170, 40);
}

// Here x and y are distances from the screen's right and bottom edges, not coordinates. With the
// chat pane open on a 1920 by 1080 screen, 50 and 40 give (1920 - 50 - 300, 1080 - 40) = (1570,
// 1040).
void NDCallWindow::MoveFullScreenIndicator(QWidget* indicator, int x, int y)
{
    const QRect area = NDScreenGeometry::Geometry(NDScreenGeometry::PrimaryScreen());
    const int shift = chatPaneShown ? kPaneWidth : 0;
    indicator->move(area.width() - x - shift, area.height() - y);
}

// Moves the widget and sends nothing to the renderer; a caller that changes the size has to send
// the request itself. The tag goes into the log to tell the callers apart.
void NDCallWindow::ResizeVideoWindow(const QString& tag, const QRect& geometry)
{
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("******(%1)**** Resizing call window to loc(%2, %3) width=%4, height=%5")
               .arg(tag)
               .arg(geometry.x())
               .arg(geometry.y())
               .arg(geometry.width())
               .arg(geometry.height()));
    ui->VideoContent->setGeometry(geometry);
}

void NDCallWindow::HideFloatingToolbar(bool animated)
{
    // A hidden toolbar reports its hiding again and would be built anew for nothing.
    if (floatingToolbar && floatingToolbar->IsShown())
        floatingToolbar->HideToolbar(animated);
}

bool NDCallWindow::InFullScreen() const
{
    // Full screen by the window's own entry (maximised on that one desktop) or by the system.
    return fullScreen || IsFullScreen();
}

// Called for each pointer event over the video. Shows a hidden toolbar when the pointer is over
// the video of the active window, and hides a shown one once the pointer has left both the window
// and the toolbar.
void NDCallWindow::TrackMouseActivity()
{
    // A hidden toolbar comes back at the first movement over the video; only the check that
    // hides a shown one waits for a run of moves.
    const bool hidden = floatingToolbar && !floatingToolbar->IsShown();
    // The count goes up on every call, also when a hidden toolbar lets the call through early.
    // With no toolbar at all, hidden is false and the calls are thinned out as for a shown one.
    if (++mouseActivityCount < kMouseEventsPerCheck && !hidden)
        return;
    mouseActivityCount = 0;
    const QPoint cursor = QCursor::pos();
    // In the waiting room the video is a small corner window, so the whole call window counts as
    // the active area.
    QWidget* area = lectureMode && waitingRoom ? static_cast<QWidget*>(this) : ui->VideoContent;
    const QPoint origin = area->mapToGlobal(QPoint(10, 0));
    // Leaves out 10 pixels at the left, right and top but none at the bottom: an area of 800 by
    // 600 at (100, 100) gives 780 by 590 from (110, 110), down to the lower edge.
    const QRect active(origin.x(), origin.y() + 10, area->width() - 20, area->height() - 10);
    // Null when the pointer is not over a widget of this application. The rectangle alone can't
    // tell that another program's window covers the video.
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    const bool overWindow = under != nullptr && isAncestorOf(under);
    if (!singleScreenShareMode && floatingToolbar && !floatingToolbar->IsShown() &&
        active.contains(cursor) && overWindow && isActiveWindow())
    {
        PlaceAndShowFloatingToolbar(4);
        // Ends here so that the toolbar just shown is not tested for hiding in the same call.
        return;
    }
    // isAncestorOf holds only within one window, so a toolbar in a window of its own does not
    // count as part of this one. Without this test it would vanish under the pointer about to
    // click it.
    const bool overToolbar = under != nullptr && floatingToolbar &&
                             (under == floatingToolbar || floatingToolbar->isAncestorOf(under));
    // All three must fail to hold the toolbar: moving from the video to another widget of this
    // window keeps it shown.
    if (floatingToolbar && floatingToolbar->IsShown() && !active.contains(cursor) && !overWindow &&
        !overToolbar)
        floatingToolbar->HideToolbar(false);
}

// Enters or leaves full screen and brings the status bar, the indicators, the panes, the
// renderer's size and the button into line. Without a record for the full-screen button it returns
// before changing anything.
void NDCallWindow::ActivateFullScreen(bool on)
{
    NDToolBarButtonState record;
    if (!GetButtonState(NDCallWindowButton::kFullScreen, record))
        return;
    // Set before the window is shown in its new state, so that InFullScreen() already gives the
    // new answer to whatever runs during the change.
    fullScreen = on;
    if (lectureMode && waitingRoom)
        HideExplicitly(ui->VideoContent);
    if (on)
    {
        // 7 is the button's state in full screen and 6 the one outside it; the record is stored,
        // and the button updated, at the end.
        record.state = 7;
        // Saved while the window still has its ordinary geometry, which is what the way out
        // restores.
        savedFullScreenGeometry = saveGeometry();
        ui->StatusBar->setFixedHeight(0);
        ND_LOG(ND_LOG_INFO, QStringLiteral("Activating Full screen"));
        // Has to be read before the calls below: after showMaximized() it would be true for a
        // window that was not maximised, which would then come back maximised.
        wasMaximized = isMaximized();
        // That desktop's shell keeps its panels over a full-screen window.
        if (IsUnityDesktop())
            showMaximized();
        else
            showFullScreen();
        if (secureOn)
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral("Toggling full screen secured icon ON"));
            ToggleFullScreenSecured(true);
        }
        if (recordingOn)
            ToggleFullScreenRecording(true);
        if (webcastingOn)
            ToggleFullScreenWebcasting(true);
        if (orangeAlarmOn || redAlarmOn)
            ToggleFullScreenAlarm(true);
        // The toggles above build the copies without the chat pane's shift, so this must come
        // after them.
        if (chatPaneShown)
            PositionFullScreenIndicators();
        activateWindow();
    }
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Returning from Full screen"));
        record.state = 6;
        // Empty when full screen was never entered, as when OnChangeScreenSize passes false at
        // first; the window then keeps its place.
        if (!savedFullScreenGeometry.isEmpty())
            restoreGeometry(savedFullScreenGeometry);
        if (secureOn)
            ToggleFullScreenSecured(false);
        if (recordingOn)
            ToggleFullScreenRecording(false);
        if (webcastingOn)
            ToggleFullScreenWebcasting(false);
        // The flags stay on and just the full-screen copies go, so the next entry into full screen
        // builds them again.
        if (orangeAlarmOn || redAlarmOn)
        {
            ToggleFullScreenAlarm(false);
            ShowStatusBarAlarmIcon();
        }
        SetStaysOnTop(false);
        ui->StatusBar->setFixedHeight(kStatusBarHeight);
        if (wasMaximized)
            showMaximized();
        else
            showNormal();
    }
    emit ConferenceFullScreenMode(on);
    // No event loop here: this runs inside the full-screen button's own click, and events
    // handled in it reach that button and its toolbar before the click has ended.
    if (waitingRoom)
        RefreshBackgroundImageWidget();
    OnUpdateParticipantPanesHeights();
    // Asks through the delay, so the size is read after the layouts that the change of state sets
    // off and not in the middle of them.
    AdjustVideoFeedToCurrentVideoRect();
    // Stored before the toolbar is looked at, so the state is kept even when there is no toolbar
    // or it lacks the button.
    SetButtonState(NDCallWindowButton::kFullScreen, record);
    if (!floatingToolbar)
        return;
    if (NDToolBarButton* button = floatingToolbar->GetButton(NDCallWindowButton::kFullScreen))
        button->SetState(record.state);
    else
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("Can't locate button: ND_TB_CALL_WINDOW_BTN_FULLSCREEN"));
}

// Translates the self-view button's states into the request's modes: 13 becomes 1, 14 becomes 0
// and 12 becomes 2. Any other value still sends a request, with the mode it was constructed with.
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
    // The request goes to the renderer; in the waiting room the video widget itself also has to be
    // shown or hidden.
    handleSelfViewForWaitingRoom(int(mode));
    // Read before it is sent: once sent, the request belongs to the road.
    HandleGetSelfView(preview);
    emit SendRequest(preview);
}

// Mode 12 shows the small window and 14 hides it. Other modes, 13 among them, leave it as it is:
// after 14 it stays hidden, after 12 it stays visible. Outside the waiting room nothing happens.
void NDCallWindow::handleSelfViewForWaitingRoom(int mode)
{
    if (!(lectureMode && waitingRoom))
        return;
    if (mode == 12)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Showing selfview"));
        ui->VideoContent->show();
    }
    else if (mode == 14)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Hiding Selfview"));
        ui->VideoContent->hide();
    }
    // Only the layouts, as in ShowParticipants: this runs inside the toolbar's self-view click.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Switches the video area between the small corner window over the waiting-room image and the full
// content of the window. Each branch undoes the style, the image and the size limits of the other,
// so a change to one needs its match in the other.
void NDCallWindow::SetupVideoContentInWaitingRoomMode(bool inWaitingRoom)
{
    QWidget* video = ui->VideoContent;
    if (inWaitingRoom)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("We are in waiting room so show videocontent in small "
                                           "window like in PIP and set a backgroundImageWidget."));
        ui->MainContent->setStyleSheet(QStringLiteral("background-color:white"));
        if (waitingRoomImage != nullptr)
        {
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("We are in waiting room so set a backgroundImageWidget."));
            waitingRoomImage->setEnabled(true);
            waitingRoomImage->SetImage(QStringLiteral(":/images/WaitingRoom.png"));
            waitingRoomImage->setGeometry(GetBackgroundImageRect());
            waitingRoomImage->setFixedSize(kWaitingRoomImageSide, kWaitingRoomImageSide);
            waitingRoomImage->updateGeometry();
            waitingRoomImage->show();
        }
        ResizeVideoWindow(QStringLiteral("SetupVideoContentInWaitingRoomMode"),
                          QRect(width() - kWaitingRoomWidth, height() - kWaitingRoomHeight,
                                kWaitingRoomWidth, kWaitingRoomHeight));
        // Sets the minimum and maximum to the same 221 by 161, so the layout can't stretch the
        // widget back to the full area.
        video->setFixedSize(kWaitingRoomWidth, kWaitingRoomHeight);
        video->updateGeometry();
        if (QLayout* layout = ui->backgroundWidget->layout())
            layout->update();
        // Sent at once, without the delay and whatever relayoutEnabled says.
        emit SendRequest(new NDRequestResponseResizeVideo(kWaitingRoomWidth, kWaitingRoomHeight));
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("We are out of waiting room so show videocontent as the "
                                       "main window content."));
    ui->MainContent->setStyleSheet(QString());
    if (waitingRoomImage != nullptr)
        waitingRoomImage->hide();
    ResizeVideoWindow(QStringLiteral("SetupVideoContentInWaitingRoomMode2"),
                      QRect(0, 0, width(), height()));
    // Lifts the fixed size set on entering the waiting room; with it left in place the video would
    // stay at 221 by 161 in the main window.
    video->setMinimumSize(0, 0);
    video->setMaximumSize(kVideoContentMaximum, kVideoContentMaximum);
    video->setBaseSize(200, 200);
    ND_LOG(ND_LOG_INFO, QStringLiteral("Send resize request as the size of the video content is "
                                       "now changing to the main window size."));
    // Worked out from the window and not read from the widget. With the participants pane open, a
    // window of 1000 by 700 asks for 700 by 700.
    emit SendRequest(new NDRequestResponseResizeVideo(
        participantsShown ? width() - kPaneWidth : width(), height()));
}

// The order matters: the widget is hidden first so that its geometry can change, then placed and
// given its size limits, and shown last so that it appears in its final form.
void NDCallWindow::UpdateGeometryOfVideoContent(bool inWaitingRoom)
{
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("To ensure the ui element videoContent's geometry can be updated. we are "
                          "hiding videocontent and then showing it again when we transition in "
                          "and out of waiting room."));
    HideExplicitly(ui->VideoContent);
    if (!inWaitingRoom)
        ResizeVideoWindow(QStringLiteral("UpdateGeometryOfVideoContent3"),
                          QRect(0, 0, width(), height()));
    else if (participantsShown)
        ResizeVideoWindow(QStringLiteral("UpdateGeometryOfVideoContent1"),
                          QRect(width() - 521, height() - kWaitingRoomHeight, kWaitingRoomWidth,
                                kWaitingRoomHeight));
    else
        ResizeVideoWindow(QStringLiteral("UpdateGeometryOfVideoContent2"),
                          QRect(width() - kWaitingRoomWidth, height() - kWaitingRoomHeight,
                                kWaitingRoomWidth, kWaitingRoomHeight));
    SetupVideoContentInWaitingRoomMode(inWaitingRoom);
    ShowExplicitly(ui->VideoContent);
}

// Does nothing outside the waiting room, so callers need not check it.
void NDCallWindow::RefreshBackgroundImageWidget()
{
    if (!waitingRoom || waitingRoomImage == nullptr)
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("To ensure the backgroundImageWidget geometry can be "
                                        "updated. we are hiding it and then showing it again when "
                                        "window size changes."));
    HideExplicitly(waitingRoomImage);
    waitingRoomImage->setGeometry(GetBackgroundImageRect());
    // A plain show() is enough here, as HideExplicitly has just left the widget marked as hidden.
    waitingRoomImage->show();
}

// Centres the 400 by 400 image in the whole window, whichever panes are open: 1000 by 700 gives
// (300, 150). In a window narrower than 400 x turns negative, -50 for a width of 300, and the
// image is cut equally at both sides.
QRect NDCallWindow::GetBackgroundImageRect()
{
    updateGeometry();
    const int half = kWaitingRoomImageSide / 2;
    const QRect rect(width() / 2 - half, height() / 2 - half, kWaitingRoomImageSide,
                     kWaitingRoomImageSide);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Get geometry of backgroundImage: x:%1,y:%2,w:%3,h:%4")
                             .arg(rect.x())
                             .arg(rect.y())
                             .arg(rect.width())
                             .arg(rect.height()));
    return rect;
}
