// Screen and application sharing of the call window: the own share (screens, windows and the
// checked set of applications), the window's getting out of the way of a shared screen and its
// return, and the remote shares the bridge reports.

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

#include "NDAvailableSharesLock.h"
#include "NDCallWindow.h"
#include "NDCallWindowButtons.h"
#include "NDCallWindowState.h"
#include "NDCallWindowToolbarToggleShareDropDown.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDScreenGeometry.h"
#include "NDToolBarButton.h"
#include "NDTranslate.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
// The four special ids stand in the same number space as real screen and window ids: 0 and three
// values at the top of the uint range. A new special id also has to be excluded in IsRealShareId,
// or InvokeScreenAppShare would try to share it as a window.
constexpr uint kStopShareId = 0;
constexpr uint kPlayAllId = 4294967294u;
constexpr uint kCheckedSetChangedId = 4294967293u;
constexpr uint kPresentationId = 4294967292u;
// States of the share button, used both for its stored record and for the buttons on the toolbars.
// The toggle button for remote shares has its own pair, 10 and 11, in ShareToggleButtonOn.
constexpr uint kSharing = 9;
constexpr uint kNotSharing = 8;
constexpr int kSingleScreenWidth = 430;
constexpr int kSingleScreenHeight = 160;
constexpr int kSingleScreenLeft = 10;
// The reduced window sits this far above the bottom of the work area.
constexpr int kSingleScreenBottomGap = 278;

// Tells whether a share id kept as text is among the message's checked ids. Empty text, text that
// is no number and a null message all give false. The number is read as unsigned and then cast to
// int because checkedIds holds ints, so "4294967290" is looked up as -6.
bool CheckedIdsHold(const NDToolBarButtonMessage* message, const QString& shareId)
{
    if (message == nullptr || shareId.isEmpty())
        return false;
    bool ok = false;
    const int id = static_cast<int>(shareId.toUInt(&ok));
    return ok && message->checkedIds.contains(id);
}

// A copy of a share list: its screens and windows, none marked; it lists nothing anew.
class CopiedShareList : public NDScreenAppShareManagerBase
{
public:
    explicit CopiedShareList(const NDScreenAppShareManagerBase& other)
        : NDScreenAppShareManagerBase(other)
    {
    }
    void PopulateAppScreens() override {}
    void PopulateAppIcon(const NDSharedApplication&, NDSharedApp&) override {}
};

// Marks each of the message's checked applications in the list; bad ids are logged
// and skipped.
void MarkCheckedApplications(NDScreenAppShareManagerBase& selection,
                             const NDToolBarButtonMessage& message)
{
    // A bad id costs only its own entry: the loop goes on, so the valid applications after it are
    // still marked.
    for (const int id : message.checkedIds)
    {
        if (id < 0)
        {
            ND_LOG(ND_LOG_WARNING, QStringLiteral("negative value"));
            continue;
        }
        const int index = selection.FindApp(id, false);
        if (index < 0)
        {
            ND_LOG(ND_LOG_WARNING, QStringLiteral("negative index"));
            continue;
        }
        NDSharedApp* app = selection.GetApp(index);
        if (app == nullptr)
        {
            ND_LOG(ND_LOG_WARNING, QStringLiteral("null sharedApp"));
            continue;
        }
        app->SetShared(true);
    }
}
}  // namespace

// Makes and fills a new list on each call, from the factory if one is set. The result can be null
// when the factory returns null. Screen indexes taken from one list should be used with that same
// list, since a later call may find other screens.
QSharedPointer<NDScreenAppShareManagerBase> NDCallWindow::CreateLocalShareList() const
{
    QSharedPointer<NDScreenAppShareManagerBase> list =
        shareListFactory ? shareListFactory()
                         : QSharedPointer<NDScreenAppShareManagerBase>(new NDScreenAppShareManager);
    if (list)
        list->Populate();
    return list;
}

void NDCallWindow::SetButtonRecordState(uint buttonId, uint state)
{
    // Reads the record first so that only its state changes and the other fields are written back
    // as they were. A button without a record is left alone.
    NDToolBarButtonState record;
    if (!GetButtonState(buttonId, record))
        return;
    record.state = state;
    SetButtonState(buttonId, record);
}

// Routes a choice from the share list. A real id is shared at once, and the special ids stop the
// share or set up the checked applications. The message is needed only for the special ids that
// read the checked set, so OnWindowChanged can pass null with a real id. The share button is set
// last, after any stop or start has run.
void NDCallWindow::InvokeScreenAppShare(unsigned int shareId, bool noStartRequest,
                                        NDToolBarButtonMessage* message)
{
    bool started = false;
    if (IsRealShareId(shareId))
    {
        AddScreenAppShare(shareId, noStartRequest);
        started = true;
    }
    else if (shareId == kStopShareId)
    {
        // With a null message this ends the watching and clears the selection but sends no stop
        // request. The request comes from the next call, so one stop goes out and not two.
        StopMultiShareMode(nullptr);
        RemoveScreenAppShare(0);
        if (NDWindowOwner* owner = GetController())
            owner->SetSharesList({});
    }
    else if (shareId == kPresentationId)
    {
        // The first checked id is shared at once, and the whole checked set is then watched
        // without a delayed start.
        if (message != nullptr && !message->checkedIds.isEmpty())
        {
            AddScreenAppShare(static_cast<unsigned int>(message->checkedIds.first()),
                              noStartRequest);
            started = true;
        }
        ScreenAppSharePlayAll(message, false);
    }
    else if (shareId == kPlayAllId)
    {
        // The order matters: the old selection and its monitor must be gone before
        // ScreenAppSharePlayAll installs new ones, as the stop would otherwise clear the new
        // selection. The variable started stays false here, because the first application is
        // shared later from a timer.
        StopMultiShareMode(message);
        ScreenAppSharePlayAll(message, true);
    }
    else if (shareId == kCheckedSetChangedId)
    {
        StopMultiShareMode(message);
        ScreenAppSharePlayAll(message, false);
    }
    uint state = started ? kSharing : kNotSharing;
    // A changed set starts nothing by itself, but the running share goes on if it is still
    // checked. With ownShareId "5001" and checked ids 5001 and 5002 the state is 9. With only 5002
    // checked, StopMultiShareMode has already stopped the share and cleared ownShareId, so the
    // state is 8.
    if (shareId == kCheckedSetChangedId && CheckedIdsHold(message, ownShareId))
        state = kSharing;
    ShowShareButtonState(state);
}

// Brings the stored record and the buttons of both toolbars to the same state. Either toolbar may
// be absent. The window title and the return of the call window belong to the screen share
// toolbar, so they are skipped without it.
void NDCallWindow::ShowShareButtonState(uint state)
{
    SetButtonRecordState(NDCallWindowButton::kShare, state);
    if (floatingToolbar)
    {
        if (NDToolBarButton* button = floatingToolbar->GetButton(NDCallWindowButton::kShare))
            button->SetState(state);
        else
            ND_LOG(ND_LOG_ERROR, QStringLiteral("Can't locate ND_TB_CALL_WINDOW_BTN_SHARE"));
    }
    if (!screenShareToolbar)
        return;
    if (NDToolBarButton* button = screenShareToolbar->GetButton(NDCallWindowButton::kShare))
    {
        button->SetState(state);
        screenShareToolbar->setWindowTitle(
            NDTranslate(state == kSharing ? "APP_STRINGS_UND_YOU_ARE_NOW_SHARING"
                                          : "APP_STRINGS_UND_SELECT_SCREEN_TO_SHARE"));
    }
    if (state == kNotSharing)
    {
        screenShareToolbar->HideToolbar(false);
        show();
    }
}

// Sorts a share id into one of four cases by comparing it with the screens in the list. An id that
// matches no screen counts as an application, and so does every id when the list is null or has no
// screens. The screenIndex result is the position in this list, or -1 for an application.
NdCallTypesOfShares NDCallWindow::DetermineTypeOfScreenShare(unsigned int shareId,
                                                             NDScreenAppShareManagerBase* shares,
                                                             int& screenIndex)
{
    screenIndex = -1;
    const int count = shares != nullptr ? shares->GetScreenCount() : 0;
    for (int i = 0; i < count; ++i)
    {
        const NDSharedScreen* screen = shares->GetScreen(i);
        ND_LOG(ND_LOG_INFO, QStringLiteral("SCREENSHARE: monitor %1  %2, %3, %4, %5")
                                .arg(screen->id)
                                .arg(screen->topLeft.x())
                                .arg(screen->topLeft.y())
                                .arg(screen->logicalWidth)
                                .arg(screen->logicalHeight));
        // The loop does not stop at a match, so the log shows every screen. Should two entries
        // have the same id, the last one is used.
        if (static_cast<uint>(screen->id) != shareId)
            continue;
        screenIndex = i;
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("SCREENSHARE: Sharing screen %1 - Logical rectangle %2, %3, %4, %5")
                   .arg(i)
                   .arg(screen->topLeft.x())
                   .arg(screen->topLeft.y())
                   .arg(screen->logicalWidth)
                   .arg(screen->logicalHeight));
    }
    if (screenIndex < 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("This is not a screen share"));
        return ND_SHARE_TYPE_APPLICATION;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("SCREENSHARE: We've been asked to share a screen"));
    // With a single screen there is nowhere to move the window to, so its position is not looked
    // at.
    if (count == 1)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("There is only one screen."));
        return ND_SHARE_TYPE_ONLY_SCREEN;
    }
    const NDSharedScreen* shared = shares->GetScreen(screenIndex);
    const QRect sharedRect(shared->topLeft, QSize(shared->logicalWidth, shared->logicalHeight));
    // This is the area without the window frame, so a frame that alone reaches into the shared
    // screen does not count as overlap.
    const QRect windowRect = geometry();
    const auto logRect = [](const char* format, const QRect& rect)
    {
        ND_LOG(ND_LOG_INFO, QString::fromLatin1(format)
                                .arg(rect.left())
                                .arg(rect.top())
                                .arg(rect.width())
                                .arg(rect.height()));
    };
    logRect("SCREENSHARE: sharedSCreenRect %1, %2, %3, %4", sharedRect);
    logRect("SCREENSHARE: Call window rect %1, %2, %3, %4", windowRect);
    // One shared pixel is enough. With the shared screen at 0,0 and 1920 by 1080, a window
    // starting at x 1900 covers its last 20 columns and must move, while a window starting at x
    // 1920 does not overlap.
    if (!sharedRect.intersects(windowRect))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("SCREENSHARE: Rects do not overlap!"));
        return ND_SHARE_TYPE_OTHER_SCREEN;
    }
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("SCREENSHARE: Call window needs to be vacated into another screen"));
    return ND_SHARE_TYPE_CALL_WINDOW_SCREEN;
}

// Returns the index of the largest screen other than the shared one, or -1 if there is none with a
// positive area. With screen 0 shared, screen 1 at 1920 by 1080 and screen 2 at 2560 by 1440, the
// areas are 2073600 and 3686400, so 2 is picked.
int NDCallWindow::PickScreenForCallWindow(int sharedScreen, NDScreenAppShareManagerBase* shares)
{
    int picked = -1;
    qint64 largest = 0;
    const int count = shares != nullptr ? shares->GetScreenCount() : 0;
    for (int i = 0; i < count; ++i)
    {
        if (i == sharedScreen)
            continue;
        const NDSharedScreen* screen = shares->GetScreen(i);
        // Widened before multiplying, so the product cannot overflow an int.
        const qint64 area = qint64(screen->logicalWidth) * qint64(screen->logicalHeight);
        // Strictly larger only: of equal screens the first in list order wins.
        if (area > largest)
        {
            largest = area;
            picked = i;
        }
    }
    return picked;
}

// Shares one screen or window. The call window is first moved out of the way or brought back, then
// the start request is sent, and the toolbars are switched last. With noStartRequest all of this
// happens except the request and the steps tied to it.
void NDCallWindow::AddScreenAppShare(unsigned int shareId, bool noStartRequest)
{
    QSharedPointer<NDScreenAppShareManagerBase> shares = CreateLocalShareList();
    int screenIndex = -1;
    const NdCallTypesOfShares type =
        DetermineTypeOfScreenShare(shareId, shares.data(), screenIndex);
    switch (type)
    {
        case ND_SHARE_TYPE_APPLICATION:
            ND_LOG(ND_LOG_INFO, QStringLiteral("This is not a screen share"));
            // An earlier screen share may have moved or reduced the call window. An application
            // does not need that, so the window goes back.
            RestoreToPrevScreen();
            break;
        case ND_SHARE_TYPE_OTHER_SCREEN:
            ND_LOG(ND_LOG_INFO, QStringLiteral("Sharing another escreen - so nothing to do"));
            break;
        case ND_SHARE_TYPE_ONLY_SCREEN:
        {
            const NDSharedScreen* screen = shares->GetScreen(screenIndex);
            ND_LOG(ND_LOG_INFO, QStringLiteral("Sharing the only screen"));
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("SCREENSHARE: Screen Shared: %1 -- switching call to screen %2")
                       .arg(screenIndex)
                       .arg(screenIndex));
            ND_LOG(ND_LOG_INFO, QStringLiteral("SCREENSHARE: placing call at point %1,%2")
                                    .arg(screen->topLeft.x())
                                    .arg(screen->topLeft.y()));
            // A maximized or full-screen state is dropped first, since the window is about to get
            // a small size and a position of its own.
            setWindowState(Qt::WindowNoState);
            SendToSingleScreenShareMode(screenIndex);
            break;
        }
        case ND_SHARE_TYPE_CALL_WINDOW_SCREEN:
        {
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("SCREENSHARE: Call window needs to be vacated into another "
                                  "screen"));
            const int target = PickScreenForCallWindow(screenIndex, shares.data());
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("SCREENSHARE: Screen Shared: %1 -- switching call to screen %2")
                       .arg(screenIndex)
                       .arg(target));
            // A negative target means no other usable screen was found, and the window then stays
            // where it is.
            if (target >= 0)
            {
                const NDSharedScreen* screen = shares->GetScreen(target);
                ND_LOG(ND_LOG_INFO, QStringLiteral("SCREENSHARE: placing call at point %1,%2")
                                        .arg(screen->topLeft.x())
                                        .arg(screen->topLeft.y()));
                // MoveCallWindow takes top before left, so y is passed first.
                MoveCallWindow(screen->topLeft.y(), screen->topLeft.x(), screen->logicalWidth,
                               screen->logicalHeight);
            }
            break;
        }
    }
    if (!noStartRequest)
    {
        auto* start = new NDRequestResponseScreenSharingAction;
        start->SetAction(ND_REQUEST_RESPONSE_SSA_START_SHARING);
        start->SetWindowHandle(shareId);
        // Only a screen share ends the watching of checked applications. If it went on, a checked
        // window coming to the top would replace the screen share. Application shares leave it
        // running, because OnWindowChanged switches between them through this same method.
        if (type != ND_SHARE_TYPE_APPLICATION)
        {
            StopMultiShareMode(nullptr);
            start->SetShareScreen(true);
            if (type == ND_SHARE_TYPE_ONLY_SCREEN)
                start->SetSingleScreenMode(true);
        }
        // The request is handed over with the signal; this method neither uses nor deletes it
        // afterwards.
        emit SendRequest(start);
    }
    // The reduced window works with the screen share toolbar in place of the floating one. In the
    // other cases the floating toolbar comes back, but only if the screen share toolbar was there
    // to replace.
    if (type == ND_SHARE_TYPE_ONLY_SCREEN)
    {
        HideFloatingToolbar(false);
        ShowScreenShareToolbar(false, false, false, true);
    }
    else if (screenShareToolbar)
    {
        DestroyScreenShareToolbar();
        PlaceAndShowFloatingToolbar(4);
    }
    // Kept as decimal text, which CheckedIdsHold turns back into a number. Empty text means that
    // there is no own share.
    ownShareId = QString::number(shareId);
}

void NDCallWindow::MoveCallWindow(int top, int left, int width, int height)
{
    // Only the first move saves the geometry. If the window goes from its own place to screen 1
    // and then to screen 2, the saved rectangle is still its own place, and RestoreToPrevScreen
    // returns there. That method clears the saved value so that the next move can save again.
    if (!callWindowState->GetPreviousGeometry())
        callWindowState->SavePreviousGeometry(geometry());
    else
        ND_LOG(ND_LOG_INFO, QStringLiteral("Another screen is being shared. So let us not save "
                                           "anything"));
    move(left, top);
    updateGeometry();
    resize(width, height);
    updateGeometry();
    // The position is asked for again once the size has changed, so that it holds for the final
    // size. The video is fitted after that, when the rectangle is settled.
    move(left, top);
    updateGeometry();
    AdjustVideoFeedToCurrentVideoRect();
    ND_LOG(ND_LOG_INFO, QStringLiteral("SCREENSHARE: resizing to %1,%2").arg(width).arg(height));
}

// Reduces the call window to a small strip that stays on top while the only screen is shared. The
// side panes are closed first, and what has to come back is noted in callWindowState for
// RecoverFromSingleScreenShareMode.
void NDCallWindow::SendToSingleScreenShareMode(int screenIndex)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("SendToSingleScreenShareMode"));
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kParticipants, record) && record.state == 0)
        HideParticipants(true);
    // Cleared before the check, so that a value left from an earlier share cannot open a chat pane
    // that was closed this time.
    callWindowState->SetReopenChatPane(false);
    if (GetButtonState(NDCallWindowButton::kChat, record) && record.state == 2)
    {
        callWindowState->SetReopenChatPane(true);
        HideChatPane(false);
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("We are in SingleScreenShareMode"));
    // Must be set before the next call, which reads this flag to decide between turning the self
    // view off and restoring it.
    singleScreenShareMode = true;
    HandleSelfViewForShareModeTransitions();
    // The position in the share list is used here as the screen number, so both must count the
    // screens in the same order. The gap is measured to the window's top edge: with a work area
    // from 0 to 1040 the top is 1040 - 278 = 762, and the window of height 160 ends at 922, 118
    // above the bottom.
    const QRect available = NDScreenGeometry::AvailableGeometry(screenIndex);
    // x is global, not relative to the screen: the window goes to the desktop's left edge.
    const int top = available.top() + available.height() - kSingleScreenBottomGap;
    SetStaysOnTop(true);
    show();
    MoveCallWindow(top, kSingleScreenLeft, kSingleScreenWidth, kSingleScreenHeight);
}

void NDCallWindow::SetStaysOnTop(bool on)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (flags == windowFlags())
        return;
    // setWindowFlags would give the window new native windows, the video area's among them: the
    // client library keeps drawing into the one it was given, gone by then, and its own picture
    // window inside it goes with it. The hint is told to the window system on the same window.
    overrideWindowFlags(flags);
    // There is no handle until the native window exists. Until then only the widget's own flags
    // are changed.
    if (QWindow* handle = windowHandle())
        handle->setFlags(flags);
}

// Undoes SendToSingleScreenShareMode apart from the geometry, which RestoreToPrevScreen handles.
// It can be called when the mode is not active; the participants are then not touched.
void NDCallWindow::RecoverFromSingleScreenShareMode()
{
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint))
    {
        SetStaysOnTop(false);
        show();
    }
    if (singleScreenShareMode)
    {
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("recovering from single screen share mode so show participants."));
        // Runs from the event loop after the current call has returned. By then the mode flag is
        // down and RestoreToPrevScreen, if it was the caller, has set the old size.
        QTimer::singleShot(0, this, &NDCallWindow::OnShowParticipants);
    }
    if (callWindowState->GetReopenChatPane())
        ShowChatPane();
    callWindowState->SetReopenChatPane(false);
    // Lowered before the next call, which would otherwise turn the self view off again where it
    // should restore it.
    singleScreenShareMode = false;
    HandleSelfViewForShareModeTransitions();
}

// Works in the direction given by singleScreenShareMode, so the flag has to be changed before the
// call. The saved mode kSelfViewOff also means that there is nothing to restore.
void NDCallWindow::HandleSelfViewForShareModeTransitions()
{
    if (singleScreenShareMode)
    {
        callWindowState->SetSavedSelfViewMode(NDCallWindowState::kSelfViewOff);
        NDToolBarButtonState record;
        if (GetButtonState(NDCallWindowButton::kSelfView, record) &&
            record.state != uint(NDCallWindowState::kSelfViewOff))
        {
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("Turning selfview OFF as we are in Singlescreen share mode"));
            // The mode is saved before it is switched off, since the button record would no longer
            // tell which one was in use.
            callWindowState->SetSavedSelfViewMode(static_cast<int>(record.state));
            SetPreviewMode(NDCallWindowState::kSelfViewOff);
        }
        return;
    }
    const int saved = callWindowState->GetSavedSelfViewMode();
    if (saved == NDCallWindowState::kSelfViewOff)
        return;
    ND_LOG(
        ND_LOG_INFO,
        QStringLiteral("Restoring selfview as we are recovering/exiting Singlescreen share mode"));
    SetPreviewMode(static_cast<uint>(saved));
    // Forgotten once used, so that a later recovery does not switch on a self view the user has
    // turned off since.
    callWindowState->SetSavedSelfViewMode(NDCallWindowState::kSelfViewOff);
}

// Ends the single screen mode and puts the window back where it was before the first move. The
// mode ends even if there is no geometry to restore. For a hidden window the saved geometry is
// kept, so a later call can still use it.
void NDCallWindow::RestoreToPrevScreen()
{
    RecoverFromSingleScreenShareMode();
    const QSharedPointer<QRect> saved = callWindowState->GetPreviousGeometry();
    if (!isVisible() || !saved)
        return;
    move(saved->topLeft());
    resize(saved->size());
    const QRect now = geometry();
    // The saved rectangle is without the frame, while move places the frame, so the content can
    // land too low. If y 100 was wanted and the content is at 130, dy is -30, and the second move
    // goes to 70, which brings the content to 100.
    const int dx = saved->left() - now.left();
    const int dy = saved->top() - now.top();
    if (dx != 0 || dy != 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Wanted to move to (%1, %2) but moved to(%3, %4)")
                                .arg(saved->left())
                                .arg(saved->top())
                                .arg(now.left())
                                .arg(now.top()));
        ND_LOG(ND_LOG_INFO, QStringLiteral("Discovered offset to remove %1, %2").arg(dx).arg(dy));
        move(saved->left() + dx, saved->top() + dy);
    }
    callWindowState->SetPreviousGeometry({});
    updateGeometry();
}

// Puts the window back, asks for the stop and forgets the own share. It does not set the share
// button; InvokeScreenAppShare does that when its stop or change of selection is done.
void NDCallWindow::RemoveScreenAppShare(unsigned int windowId)
{
    auto* stop = new NDRequestResponseScreenSharingAction;
    stop->SetAction(ND_REQUEST_RESPONSE_SSA_STOP_SHARING);
    stop->SetWindowHandle(windowId);
    DestroyScreenShareToolbar();
    RestoreToPrevScreen();
    emit SendRequest(stop);
    ownShareId.clear();
}

// Installs the checked applications as the owner's selection and starts watching the top window.
// It needs a message with at least one checked id and a last share list from the owner; otherwise
// it logs and changes nothing. Without startSharing, no share starts here and OnWindowChanged does
// the switching.
void NDCallWindow::ScreenAppSharePlayAll(NDToolBarButtonMessage* message, bool startSharing)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Sharing multiple Apps"));
    if (message == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("ScreenAppSharePlayAll called with no message"));
        return;
    }
    if (message->checkedIds.isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("ScreenAppSharePlayAll called with no shares"));
        return;
    }
    NDWindowOwner* owner = GetController();
    const QSharedPointer<NDScreenAppShareManagerBase> last =
        owner != nullptr ? owner->GetLastShareList() : nullptr;
    if (!last)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("ScreenAppSharePlayAll called with no LastShareManager"));
        return;
    }
    // The marks are made through a copy, as the owner's last list is also the source for later
    // selections and for IsThisSpecialShare.
    QSharedPointer<NDScreenAppShareManagerBase> selection(new CopiedShareList(*last));
    MarkCheckedApplications(*selection, *message);
    // Without this, OnWindowChanged would take the first report for the window shared before as
    // unchanged and ignore it.
    callWindowState->SetCurrentTopWindow({});
    // Set before the monitor starts, because OnWindowChanged ignores windows while there is no
    // selection to look them up in.
    owner->SetSharesList(selection);
    if (const QSharedPointer<NDWindowWatcher> monitor = callWindowState->GetTopWindowMonitor())
        monitor->Start(callWindowState->GetWindowChangeListener().data());
    topWindowMonitorTimer.start(intervals.topWindowMonitor);
    callWindowState->SetFirstMultiShareWindow(0);
    // Kept in the state because StartMultiShareMode runs 250 milliseconds later and does not get
    // the message.
    callWindowState->SetFirstMultiShareWindow(message->checkedIds.first());
    if (startSharing)
        QTimer::singleShot(250, this, &NDCallWindow::StartMultiShareMode);
}

void NDCallWindow::StartMultiShareMode()
{
    if (NDWindowOwner* owner = GetController())
        owner->OnShowCheckedMessage(NDCheckBoxMessageDefs::MultipleShares,
                                    QStringLiteral("The first selected application on the list is "
                                                   "now being shared. To share another "
                                                   "application you have previously selected, "
                                                   "open it."),
                                    NDTranslate("APP_STRINGS_UND_DO_NOT_SHOW_NEXT_TIME"), nullptr);
    // Zero means that no first window is set, and nothing is started then.
    const int first = callWindowState->GetFirstMultiShareWindow();
    if (first != 0)
        AddScreenAppShare(static_cast<unsigned int>(first), false);
}

// Ends the watching of checked applications and drops the selection. With a message it also stops
// the running share if that is no longer checked; with null the share is left to the caller.
void NDCallWindow::StopMultiShareMode(NDToolBarButtonMessage* message)
{
    if (const QSharedPointer<NDWindowWatcher> monitor = callWindowState->GetTopWindowMonitor())
        monitor->Stop();
    topWindowMonitorTimer.stop();
    NDWindowOwner* owner = GetController();
    const QSharedPointer<NDScreenAppShareManagerBase> earlier =
        owner != nullptr ? owner->GetSharesList() : nullptr;
    // Has to be read before the list is cleared below, since it decides whether an empty new set
    // stops the share.
    const bool hadSelection = earlier && earlier->FindApp(-1, true) >= 0;
    if (owner != nullptr)
        owner->SetSharesList({});
    if (message == nullptr || ownShareId.isEmpty() || CheckedIdsHold(message, ownShareId))
        return;
    // Unchecking the last application ends its share, as there was a selection before. A share
    // started singly, with no selection then or now, goes on.
    if (hadSelection || !message->checkedIds.isEmpty())
        RemoveScreenAppShare(0);
}

void NDCallWindow::OnMonitorTopWindow()
{
    if (const QSharedPointer<NDWindowWatcher> monitor = callWindowState->GetTopWindowMonitor())
        monitor->Poll();
}

// Switches the share to the window that came to the top, if it is a chosen one. A fixed window
// from the customization comes before the user's selection.
void NDCallWindow::OnWindowChanged(NDTopScreenWindowPtr& window)
{
    if (!window)
        return;
    const NDTopScreenWindowPtr current = callWindowState->GetCurrentTopWindow();
    // Only windows the share was switched to are recorded as current. With 5001 shared, an
    // unchecked window 7000 on top changes nothing, and when 5001 returns it still equals the
    // current one, so its share is not started again.
    if (current && current->windowId == window->windowId)
        return;
    const NDTopScreenWindowPtr fixed = NDCustomizationManager::GetHardCodedTopWindow();
    // An id of 0 must not get through, as InvokeScreenAppShare would read it as the stop id.
    if (fixed && fixed->windowId != 0 && !fixed->title.isEmpty())
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("****APP SHARE**** hardCodedTopWindow=(%1) and (%2)")
                                .arg(fixed->title)
                                .arg(fixed->windowId));
        if (current && current->windowId == fixed->windowId)
            return;
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("****APP SHARE**** Switching share to a preselected share"));
        callWindowState->SetCurrentTopWindow(fixed);
        InvokeScreenAppShare(static_cast<unsigned int>(fixed->windowId), false, nullptr);
        return;
    }
    NDWindowOwner* owner = GetController();
    const QSharedPointer<NDScreenAppShareManagerBase> selection =
        owner != nullptr ? owner->GetSharesList() : nullptr;
    const bool checked =
        selection && selection->FindApp(static_cast<int>(window->windowId), true) >= 0;
    if (!checked)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Not a preselected window"));
        // A window whose id is not marked can still qualify by its title, so the selection is not
        // bound to ids alone.
        if (!selection || !selection->IsPreselectedApplication(window->title))
            return;
        ND_LOG(
            ND_LOG_INFO,
            QStringLiteral("****APP SHARE****  preselected application = (%1), and window = (%2)")
                .arg(window->title)
                .arg(window->windowId));
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Switching share to a preselected share"));
    // Recorded before the share starts, so that another report of the same window is dropped at
    // the top of this method.
    callWindowState->SetCurrentTopWindow(window);
    InvokeScreenAppShare(static_cast<unsigned int>(window->windowId), false, nullptr);
}

// Tells only that the id is none of the special ones; whether such a screen or window exists is
// not checked.
bool NDCallWindow::IsRealShareId(uint shareId)
{
    return shareId != kStopShareId && shareId != kPlayAllId && shareId != kCheckedSetChangedId &&
           shareId != kPresentationId;
}

bool NDCallWindow::IsThisSpecialShare(unsigned int windowId)
{
    NDWindowOwner* owner = GetController();
    const QSharedPointer<NDScreenAppShareManagerBase> last =
        owner != nullptr ? owner->GetLastShareList() : nullptr;
    if (!last)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("ScreenAppSharePlayAll called with no LastShareManager"));
        return false;
    }
    // Looks in the owner's last list and not in a new one, so a window that list does not hold
    // gives false. The name test below is case-sensitive and accepts the text anywhere in the
    // name.
    const int index = last->FindApp(static_cast<int>(windowId), false);
    const NDSharedApp* app = index >= 0 ? last->GetApp(index) : nullptr;
    if (app == nullptr)
        return false;
    const QString name = app->GetName();
    return name.contains(QLatin1String("Microsoft PowerPoint")) ||
           name.contains(QLatin1String("Keynote"));
}

// Brings the window's state in line with what the bridge reports about shares, remote and own. The
// local share is tracked by two values: ownShareUri to recognise its removal and ownShareId for
// the shared screen or window.
void NDCallWindow::ProcessIncomingshareRequest(NDRequestResponseScreenSharingAction* request)
{
    if (request == nullptr)
        return;
    const QString shareName = request->GetShareName();
    switch (request->GetAction())
    {
        case ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED:
        case ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SWITCHED:
            // The reduced window is not used to view shares, so viewing is turned off and the
            // share is not added to the list.
            if (singleScreenShareMode)
            {
                ND_LOG(ND_LOG_INFO,
                       QStringLiteral("We are in single screen share mode so stop viewing share"));
                ViewRemoteShare(QString());
                return;
            }
            ShareToggleButtonOn(true);
            AddAvailableShare(request->GetParticipantUri(), shareName);
            viewedShareName = shareName;
            // The bridge knows the own share from this endpoint's participant id; a display
            // name is whatever a participant chose to be called.
            if (request->IsOwnShare())
            {
                ownShareUri = request->GetParticipantUri();
                // A share can be reported again after its removal. The removal stored the id as
                // the stopped share window, so "5001" stored there becomes the own id again.
                if (ownShareId.isEmpty())
                    ownShareId = callWindowState->GetStoppedShareWindow();
                SetButtonRecordState(NDCallWindowButton::kShare, kSharing);
            }
            UpdateSelfViewButton();
            return;
        case ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED:
        {
            RemoveAvailableShare(shareName);
            bool anyLeft = false;
            QString first;
            {
                // The lock covers only the reading of the map. The name is copied out because
                // ViewRemoteShare emits a signal, which should not happen with the lock held. The
                // map is sorted, so the first key is the first name in order.
                QMutexLocker lock(&NDAvailableSharesLock());
                anyLeft = !availableShares.isEmpty();
                if (anyLeft)
                    first = availableShares.firstKey();
            }
            if (anyLeft)
            {
                // If another share is being viewed, the removal of this one does not change the
                // view.
                if (shareName == viewedShareName)
                    ViewRemoteShare(first);
            }
            else
            {
                ViewRemoteShare(QString());
                ShareToggleButtonOn(false);
            }
            // Without the check for empty text, a removal with no URI would pass for the own share
            // whenever none is recorded.
            const bool own = !ownShareUri.isEmpty() && request->GetParticipantUri() == ownShareUri;
            if (!own)
                return;
            ownShareUri.clear();
            NDToolBarButtonState record;
            if (GetButtonState(NDCallWindowButton::kShare, record))
            {
                // Stored before it is cleared, so that the case for added shares can take it back.
                callWindowState->SetStoppedShareWindow(ownShareId);
                ownShareId.clear();
                SetButtonRecordState(NDCallWindowButton::kShare, kNotSharing);
            }
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("External closure of a shared window detected. Stopping the "
                                  "share."));
            return;
        }
        case ND_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE_CHANGED:
            // The bridge has already switched, so only the name is noted and no request goes back.
            viewedShareName = shareName;
            return;
        case ND_REQUEST_RESPONSE_SSA_START_SHARING:
            // The bridge could not start the share the button already shows as started.
            if (request->GetStatus() != 2)
                return;
            ND_LOG(ND_LOG_WARNING, QStringLiteral("The share could not be started"));
            // Takes back what AddScreenAppShare had set up in advance: the id, the toolbar, the
            // window's place and the button. No stop request is sent, as no share was started.
            ownShareId.clear();
            DestroyScreenShareToolbar();
            RestoreToPrevScreen();
            ShowShareButtonState(kNotSharing);
            return;
        default:
            return;
    }
}

// The record changes even when there is no floating toolbar; the visible button is set only if
// there is one.
void NDCallWindow::ShareToggleButtonOn(bool on)
{
    const uint state = on ? 10 : 11;
    SetButtonRecordState(NDCallWindowButton::kToggleShare, state);
    if (!floatingToolbar)
        return;
    if (NDToolBarButton* button = floatingToolbar->GetButton(NDCallWindowButton::kToggleShare))
        button->SetState(state);
    else
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("Can't find button: ND_TB_CALL_WINDOW_BTN_TOGGLE_SHARE"));
}

// Asks the bridge to show the named share, or to stop showing shares when the name is empty. The
// own state is updated before the request goes out, so code that runs on the signal sees the new
// one.
void NDCallWindow::ViewRemoteShare(const QString& shareName)
{
    auto* view = new NDRequestResponseScreenSharingAction;
    if (shareName.isEmpty())
    {
        view->SetAction(ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING);
        // A placeholder instead of empty text, so that the removal of a share without a name is
        // not taken for the viewed one.
        viewedShareName = QStringLiteral("NO-VIEWED-SHARE");
        ShareToggleButtonOn(false);
    }
    else
    {
        view->SetAction(ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE);
        viewedShareName = shareName;
        ShareToggleButtonOn(true);
    }
    view->SetShareName(shareName);
    UpdateSelfViewButton();
    emit SendRequest(view);
}

// Reads the name from the drop-down list of the toggle button, so the row counts as that list
// shows it. A missing toolbar, button or list, or a row out of range, gives an empty text.
QString NDCallWindow::GetSharingParticipantNameForRow(int row)
{
    if (!floatingToolbar)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Toolbar must be visible when this is called"));
        return QString();
    }
    NDToolBarButton* button = floatingToolbar->GetButton(NDCallWindowButton::kToggleShare);
    auto* list = button != nullptr
                     ? qobject_cast<NDCallWindowToolbarToggleShareDropDown*>(button->GetDropDown())
                     : nullptr;
    if (list == nullptr || list->GetListWidget() == nullptr)
        return QString();
    QListWidgetItem* item = list->GetListWidget()->item(row);
    return item != nullptr ? item->text() : QString();
}

void NDCallWindow::AddAvailableShare(const QString& participantUri, const QString& shareName)
{
    QMutexLocker lock(&NDAvailableSharesLock());
    // A repeated notification keeps the URI first reported.
    if (!availableShares.contains(shareName))
        availableShares.insert(shareName, participantUri);
}

QMap<QString, QString> NDCallWindow::GetAvailableSharesForTest() const
{
    QMutexLocker lock(&NDAvailableSharesLock());
    // The copy is made while the lock is held, and later changes to the map do not show in it.
    return availableShares;
}

void NDCallWindow::RemoveAvailableShare(const QString& shareName)
{
    // Takes the lock itself, so ProcessIncomingshareRequest calls it before locking for its own
    // reading. A name that is not in the map is ignored.
    QMutexLocker lock(&NDAvailableSharesLock());
    availableShares.remove(shareName);
}
