// Group and private chat and lecture mode in the call window.

#include <QCoreApplication>
#include <QLayout>
#include <QTimer>
#include <memory>

#include "NDCallWindow.h"
#include "NDCallWindowButtons.h"
#include "NDCallWindowState.h"
#include "NDChatHistoryWidget.h"
#include "NDChatTextWidget.h"
#include "NDControlsListViewAttendeeRowWidget.h"
#include "NDControlsListViewAttendeesContext.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDPrivateChatWindow.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseVisibleStreams.h"
#include "NDToolBarButton.h"
#include "NDTranslate.h"
#include "ui_NDCallWindow.h"

namespace
{
// The pane itself is 300 wide, but the window's minimum width grows by 350 while the pane is open.
// HideChatPane has to take off the same 350.
constexpr int kChatPaneWidth = 300;
constexpr int kChatPaneWidthGrowth = 350;
constexpr int kWaitingRoomVideoWidth = 221;
constexpr int kWaitingRoomVideoHeight = 161;
// The bridge's status of a chat line it could not hand to the client library (1: handed on).
constexpr int kChatNotHandedOn = 2;
}  // namespace

// Opens the pane, clears the chat button's count and widens the window's minimum size. The layouts
// are brought up to date before the video is fitted, because the video's rectangle depends on the
// room the pane leaves. Without a floating toolbar the pane keeps its width, but the button's
// record and the minimum size are still changed.
void NDCallWindow::ShowChatPane()
{
    if (floatingToolbar)
    {
        const auto logRect = [](const char* format, const QRect& r)
        {
            ND_LOG(
                ND_LOG_DEBUG,
                QString::fromLatin1(format).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
        };
        logRect("ND-7703: Click on chat: videoWnd %1, %2, %3, %4", ui->VideoContent->geometry());
        logRect("ND-7703: chatwnd %1, %2, %3, %4", ui->ChatWidget->geometry());
        logRect("ND-7703: attendeewnd %1, %2, %3, %4", ui->Attendees->geometry());
        if (NDToolBarButton* button = floatingToolbar->GetButton(NDCallWindowButton::kChat))
        {
            button->SetNotificationCount(0);
            button->SetNotificationShown(false);
        }
        chatPaneShown = true;
        // Equal maximum and minimum fix the pane's width at 300. HideChatPane sets both to 0 in
        // the same way, so the pane is closed by its width and not by hiding the widget.
        ui->ChatWidget->setMaximumWidth(kChatPaneWidth);
        ui->ChatWidget->setMinimumWidth(kChatPaneWidth);
        // The full-screen indicators make room for the pane.
        if (InFullScreen())
            PositionFullScreenIndicators();
        // Only the layouts, as in ShowParticipants: no timer or deferred deletion runs inside a
        // toolbar's click.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // What follows reads the pane's place: the layouts from the pane up to the window are
        // done now, even when a busy event loop has not yet got round to them.
        for (QWidget* level = ui->ChatWidget->parentWidget(); level != nullptr;
             level = level->isWindow() ? nullptr : level->parentWidget())
            if (QLayout* layout = level->layout())
                layout->activate();
        AdjustVideoFeedToCurrentVideoRect();
    }
    else
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Toolbar MUST be visible when this method is called"));
    // The stored record is updated apart from the toolbar's button above. OnGroupChat counts on
    // from this record, so without the reset the next unseen line would continue the old count and
    // make no sound.
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kChat, record))
    {
        record.state = 2;
        record.notificationCount = 0;
        SetButtonState(NDCallWindowButton::kChat, record);
    }
    // The flag lets the growth happen once. With a minimum width of 600 the first call gives 950
    // and a second call leaves it at 950; hiding then returns to 600.
    if (!chatMinimumWidthAdded)
        setMinimumWidth(minimumWidth() + kChatPaneWidthGrowth);
    chatMinimumWidthAdded = true;
    setMinimumHeight(300);
    // The pane opens under a shown toolbar: it moves aside.
    if (floatingToolbar && floatingToolbar->IsShown())
        floatingToolbar->setGeometry(GetFloatingToolbarRect());
}

void NDCallWindow::HideChatPane()
{
    HideChatPane(false);
}

// Reverses ShowChatPane: width 0, layouts, video, then the button's record (state 3, no count) and
// the window's minimum size. It may run while the pane is already closed, as ResetForLectureMode
// calls it without asking.
void NDCallWindow::HideChatPane(bool animated)
{
    if (animated)
        return;
    ui->ChatWidget->setMaximumWidth(0);
    ui->ChatWidget->setMinimumWidth(0);
    // Only the layouts, as in ShowParticipants.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    AdjustVideoFeedToCurrentVideoRect();
    chatPaneShown = false;
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kChat, record))
    {
        record.state = 3;
        record.notificationCount = 0;
        SetButtonState(NDCallWindowButton::kChat, record);
    }
    // A minimum width other than 0 means that the attendees pane still takes room, so the window
    // keeps what that pane needs. Otherwise the minimum is set outright to 155 by 140, whatever
    // was added before.
    if (ui->Attendees->minimumWidth() != 0)
    {
        // Only the width the chat pane added goes: hiding twice must not shrink it further.
        if (chatMinimumWidthAdded)
            setMinimumWidth(minimumWidth() - kChatPaneWidthGrowth);
        setMinimumHeight(300);
    }
    else
        setMinimumSize(155, 140);
    // Cleared on both paths, so that the next ShowChatPane adds its width again.
    chatMinimumWidthAdded = false;
    if (InFullScreen())
        PositionFullScreenIndicators();
}

// The box's prompt does not count as text: the button is enabled, at full opacity, only for
// something the user typed.
void NDCallWindow::OnGroupChatTextChanged()
{
    const bool hasText = !ui->ChatBox->IsShowingPrompt() && !ui->ChatBox->toPlainText().isEmpty();
    ui->SendChatButton->setEnabled(hasText);
    ui->SendChatButton->SetOpacity(hasText ? 1.0 : 0.5);
}

// Adds a line break and hands the text to OnGroupChatTextTyped, then empties the box.
void NDCallWindow::OnSendChatClicked()
{
    OnGroupChatTextTyped(ui->ChatBox->toPlainText() + QLatin1Char('\n'));
    ui->ChatBox->clear();
}

// Shows the user's line at once, sends it, and remembers it as not yet followed by a line of
// another. "hello" and a line break are shown and sent as "hello<br>" but remembered as "hello".
void NDCallWindow::OnGroupChatTextTyped(QString text)
{
    QString typed = text;
    while (typed.endsWith(QLatin1Char('\n'))) typed.chop(1);
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // The controller may be absent and the display name may be empty; both cases fall back to the
    // translated word for the user.
    QString name = controller != nullptr ? controller->GetDisplayName() : QString();
    if (name.isEmpty())
        name = NDTranslate("APP_STRINGS_UND_CHAT_INDICATION_YOU");
    ui->ChatBrowser->AddChatHistoryItem(name, text);
    SendGroupChat(text);
    // A text of line breaks alone is shown and sent but not remembered. The empty participant
    // marks the entry as a group line, which OnChatLineOfAnother and QuotedChatLine rely on.
    if (!typed.isEmpty())
        chatLinesNotFollowed.push_back({typed, QString(), QString()});
}

// The request is created on the heap and leaves with the signal; this method neither deletes it
// nor keeps a pointer to it.
void NDCallWindow::SendGroupChat(const QString& text)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Sending group chat message"));
    auto* message = new NDRequestResponseGroupChatMessage;
    message->SetMessageText(text);
    emit SendRequest(message);
}

// Handles both the lines of others and the answers to the user's own lines. An incoming line is
// added to the pane and, while the pane is closed, counted on the chat button; an answer changes
// the pane only when its status is kChatNotHandedOn.
void NDCallWindow::OnGroupChat(NDRequestResponseGroupChatMessage* message)
{
    if (message == nullptr)
        return;
    // This method owns the message from here on, so each of the returns below frees it.
    const std::unique_ptr<NDRequestResponseGroupChatMessage> owned(message);
    if (message->IsIncoming())
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Incoming group chat message"));
        // Another's line came through the conference after the user's own lines.
        if (!message->GetSenderName().isEmpty())
            OnChatLineOfAnother(message->GetParticipantUri());
    }
    else
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("group chat status"));
        if (message->GetStatus() == kChatNotHandedOn)
            MarkChatLineNotSent(ui->ChatBrowser, message->GetText());
        // The answer to the user's own line, which the pane shows since it was typed: nothing
        // more to show, nothing counts.
        return;
    }
    ui->ChatBrowser->AddChatHistoryItem(message->GetSenderName(), message->GetText());
    // Lines without a sender name or without text are added to the history but never counted or
    // announced.
    if (chatPaneShown || message->GetSenderName().isEmpty() || message->GetText().isEmpty())
        return;
    NDToolBarButtonState record;
    if (!GetButtonState(NDCallWindowButton::kChat, record))
        return;
    // Only the step from 0 to 1 shows the toolbar and plays the sound; the second and third unseen
    // lines just raise the number. Showing or hiding the pane sets the count to 0, so the next
    // unseen line sounds again.
    if (record.notificationCount++ == 0)
    {
        PlaceAndShowFloatingToolbar(4);
        PlayNotificationSound(QStringLiteral("/newPrivateChat.wav"));
    }
    SetButtonState(NDCallWindowButton::kChat, record);
    if (floatingToolbar)
        if (NDToolBarButton* button = floatingToolbar->GetButton(NDCallWindowButton::kChat))
        {
            button->SetNotificationCount(record.notificationCount);
            button->SetNotificationShown(true);
        }
}

// Sends the text first and then remembers it with its participant. The name is stored along with
// it because the chat window or the attendee's row may be gone when the line is quoted later.
void NDCallWindow::OnPrivateChatMessageOut(QString participantId, QString text)
{
    SendPrivateChat(text, participantId);
    const QString typed = ChatLineAsTyped(text);
    if (typed.isEmpty())
        return;
    QString name;
    // An open chat window is asked first and the attendee's row only when there is no window. If
    // the one found gives an empty name, the participant's id stands in for it.
    if (const NDPrivateChatWindow* window =
            participantsContext->GetPrivateChatWindow(participantId))
        name = window->GetParticipantName();
    else if (NDControlsListViewAttendeeRowWidget* row = participantsContext->GetRow(participantId))
        name = row->GetAttendee().GetDisplayName();
    chatLinesNotFollowed.push_back({typed, participantId, name.isEmpty() ? participantId : name});
}

void NDCallWindow::SendPrivateChat(const QString& text, const QString& participantUri)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Sending private chat message"));
    auto* message = new NDRequestResponsePrivateChatMessage;
    message->SetMessageText(text);
    message->SetParticipantUri(participantUri);
    emit SendRequest(message);
}

// Takes ownership of the message, as OnGroupChat does. An incoming line goes to the participants
// context; an answer matters only when the line was not handed on, and is then noted in that
// participant's chat window, if it is still open.
void NDCallWindow::OnPrivateChat(NDRequestResponsePrivateChatMessage* message)
{
    if (message == nullptr)
        return;
    const std::unique_ptr<NDRequestResponsePrivateChatMessage> owned(message);
    if (!message->IsIncoming())
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("private chat status"));
        if (message->GetStatus() != kChatNotHandedOn)
            return;
        NDPrivateChatWindow* window =
            participantsContext->GetPrivateChatWindow(message->GetParticipantUri());
        if (window != nullptr)
            MarkChatLineNotSent(window->GetChatHistory(), message->GetText());
        else
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("A private chat line was not sent; its chat window is closed"));
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Incoming private chat message"));
    // Done before the line is passed on, so the remembered lines are already up to date when the
    // context handles it.
    OnChatLineOfAnother(message->GetParticipantUri());
    participantsContext->ProcessIncomingPrivateChat(message->GetParticipantUri(),
                                                    message->GetText());
}

// Drops the remembered lines that this line follows. With a group line and private lines to A and
// B remembered, a line from A removes the group line and the one to A; the line to B stays.
void NDCallWindow::OnChatLineOfAnother(const QString& participantUri)
{
    // Any line of another follows the group lines; a private line is followed only by its
    // participant's.
    std::erase_if(chatLinesNotFollowed,
                  [&](const ChatLineNotFollowed& line)
                  {
                      // An empty participantUri removes the group lines only. The check for it
                      // keeps the two conditions apart, as group entries are the ones with an
                      // empty participant.
                      return line.participantUri.isEmpty() ||
                             (!participantUri.isEmpty() && line.participantUri == participantUri);
                  });
}

// Turns sent text back into what the user typed: "a<br>b<br>" becomes "a", a line break and "b".
// Trailing breaks go, inner ones stay, so the result matches the form in which
// OnGroupChatTextTyped remembers a line.
QString NDCallWindow::ChatLineAsTyped(QString sentText)
{
    sentText.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    while (sentText.endsWith(QLatin1Char('\n'))) sentText.chop(1);
    return sentText;
}

QString NDCallWindow::QuotedChatLine(const ChatLineNotFollowed& line)
{
    const QString quoted = QStringLiteral("\u201C%1\u201D").arg(line.text);
    if (line.participantUri.isEmpty())
        return quoted;
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls, a "%2" typed in the chat line would be taken for the second place.
    return QStringLiteral("%1 (%2)").arg(
        quoted, NDTranslate("APP_STRINGS_UND_CALL_PRIVATE_CHAT_WITH").arg(line.participantName));
}

// Gives the remembered lines in the order they were sent, group and private mixed, each quoted for
// display.
QStringList NDCallWindow::GetChatLinesNotFollowed() const
{
    QStringList lines;
    for (const ChatLineNotFollowed& line : chatLinesNotFollowed) lines.append(QuotedChatLine(line));
    return lines;
}

void NDCallWindow::MarkChatLineNotSent(NDChatHistoryWidget* history, const QString& sentText)
{
    // The history shows the line as the user sent it; the bridge could not hand it on, so the
    // pane says so under it rather than leave it looking sent.
    ND_LOG(ND_LOG_INFO, QStringLiteral("A chat line was not handed to the client library"));
    const QString typed = ChatLineAsTyped(sentText);
    // A closed history or a line of nothing but breaks gets no notice, as there would be nowhere
    // to put it or nothing to quote.
    if (history == nullptr || typed.isEmpty())
        return;
    history->AddNotice(NDTranslate("APP_STRINGS_UND_CHAT_MESSAGES_NOT_SENT")
                           .arg(QStringLiteral("\u201C%1\u201D").arg(typed)));
}

// Brings the participants button in line with the number of waiting private chats. A count of 0
// also passes through, to clear the number, but without toolbar or sound; in lecture mode nothing
// is changed.
void NDCallWindow::OnPrivateChatPending()
{
    if (lectureMode)
        return;
    const int pending = participantsContext->GetPendingPrivateChatCount();
    ND_LOG(ND_LOG_INFO, QStringLiteral("Number of pending private chats: %1").arg(pending));
    if (pending > 0)
    {
        PlaceAndShowFloatingToolbar(4);
        PlayNotificationSound(QStringLiteral("/newPrivateChat.wav"));
    }
    // The record is written before the button is looked up, so the count is kept even when there
    // is no toolbar to show it.
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kParticipants, record))
    {
        record.notificationCount = pending;
        SetButtonState(NDCallWindowButton::kParticipants, record);
    }
    NDToolBarButton* button =
        floatingToolbar ? floatingToolbar->GetButton(NDCallWindowButton::kParticipants) : nullptr;
    if (button == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("No attendee button found"));
        return;
    }
    button->SetNotificationCount(pending);
}

void NDCallWindow::SetLectureMode(bool on)
{
    lectureMode = on;
    callWindowState->SetShowLectureStatus(on);
}

// Lecture mode starts with the chat pane closed, no own share and no count on the participants
// button. The count has to go here, since OnPrivateChatPending no longer touches it once
// lectureMode is set.
void NDCallWindow::ResetForLectureMode()
{
    HideChatPane(false);
    ownShareId.clear();
    NDToolBarButtonState record;
    if (GetButtonState(NDCallWindowButton::kParticipants, record))
    {
        record.notificationCount = 0;
        SetButtonState(NDCallWindowButton::kParticipants, record);
    }
}

// Creates the bar on the first call only and places it then; a bar that already exists is not
// moved. Callers that need it at the present place call PlaceLectureToolbar themselves. False
// means that there is still no bar.
bool NDCallWindow::EnsureLectureToolbar()
{
    if (!lectureStatusToolbar)
    {
        CreateLectureStatusToolbar();
        PlaceLectureToolbar();
    }
    return lectureStatusToolbar != nullptr;
}

// Changes the state in the stored record and then refreshes the status text. Without a record for
// the button neither happens.
void NDCallWindow::SetLectureStatus(uint state)
{
    NDToolBarButtonState record;
    if (!GetButtonState(NDCallWindowButton::kLectureStatus, record))
        return;
    record.state = state;
    SetButtonState(NDCallWindowButton::kLectureStatus, record);
    UpdateLectureStatusText();
}

void NDCallWindow::PlaceLectureToolbar()
{
    // The rectangle is empty: it gives the place only, the bar keeps the size it was built with.
    if (lectureStatusToolbar && isVisible())
        lectureStatusToolbar->move(GetLectureStatusToolbarRect().topLeft());
}

// Carries out one lecture notification and frees it on return. 0 enters lecture mode and 1 leaves
// it, 2 makes the user presenter, 3 names the presenter or opens the waiting room, 4 and 5 switch
// the raised hand, and 6 shows the status bar. Other values are ignored.
void NDCallWindow::OnLectureMode(NDRequestResponseLecture* lecture)
{
    if (lecture == nullptr)
        return;
    const std::unique_ptr<NDRequestResponseLecture> owned(lecture);
    switch (lecture->GetNotification())
    {
        case 0:
            SetLectureMode(true);
            ResetForLectureMode();
            // The waiting room can already be on when lecture mode starts. The video then goes to
            // the lower right corner: in a window of 1000 by 700 it starts at 779, 539.
            if (waitingRoom)
                ResizeVideoWindow(
                    QStringLiteral("OnLectureMode"),
                    QRect(width() - kWaitingRoomVideoWidth, height() - kWaitingRoomVideoHeight,
                          kWaitingRoomVideoWidth, kWaitingRoomVideoHeight));
            if (!lectureStatusToolbar && isVisible())
                EnsureLectureToolbar();
            if (floatingToolbar)
                floatingToolbar->HideToolbar(false);
            if (lectureStatusToolbar)
            {
                UpdateLectureStatusText();
                callWindowState->SetShowLectureStatus(true);
            }
            // Given this as context, the timer makes no call once the window is destroyed.
            QTimer::singleShot(intervals.showFloatingToolbarAfterLecture, this,
                               &NDCallWindow::ShowFloatingToolbar);
            if (screenShareToolbar)
            {
                screenShareToolbar->HideToolbar(false);
                show();
            }
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Created lecturemode toolbar "));
            // Not tied to the bar: while the window is not visible no bar is created here, but the
            // record still gets its state.
            SetLectureStatus(33);
            lectureToastSuppressed = false;
            break;
        case 1:
            SetLectureMode(false);
            presenter = false;
            waitingRoom = false;
            // presenter and waitingRoom are set before this call, so the video is laid out for the
            // new role and not for the one just left.
            UpdateGeometryOfVideoContent(false);
            if (EnsureLectureToolbar())
            {
                SetLectureStatus(32);
                PlaceLectureToolbar();
            }
            break;
        case 2:
            presenter = true;
            waitingRoom = false;
            UpdateGeometryOfVideoContent(false);
            if (EnsureLectureToolbar())
            {
                SetLectureStatus(35);
                PlaceLectureToolbar();
            }
            break;
        case 3:
        {
            presenter = false;
            NDToolBarButtonState record;
            if (!EnsureLectureToolbar() ||
                !GetButtonState(NDCallWindowButton::kLectureStatus, record))
                break;
            // The name alone decides: with a presenter the waiting room ends (state 31), with an
            // empty name it begins (state 34).
            lecturePresenterName = lecture->GetPresenter();
            if (!lecturePresenterName.isEmpty())
            {
                record.state = 31;
                waitingRoom = false;
                ND_LOG(ND_LOG_INFO, QStringLiteral("Exiting waiting room."));
                UpdateGeometryOfVideoContent(false);
            }
            else
            {
                record.state = 34;
                waitingRoom = true;
                // No picture in picture in the waiting room: the small area is the self view.
                UpdateSelfViewButton();
                ND_LOG(ND_LOG_INFO, QStringLiteral("Entering waiting room."));
                // The video is hidden while it is set up for the waiting room, so the change of
                // place is not seen. ShowVideoContentInWaitingRoom follows by timer, after the
                // move.
                HideExplicitly(ui->VideoContent);
                SetupVideoContentInWaitingRoomMode(true);
                ShowExplicitly(ui->VideoContent);
                QTimer::singleShot(intervals.waitingRoomVideoAfterMove, this,
                                   &NDCallWindow::ShowVideoContentInWaitingRoom);
            }
            SetButtonState(NDCallWindowButton::kLectureStatus, record);
            // Needed here because this case writes the record itself instead of going through
            // SetLectureStatus, which would refresh the text.
            UpdateLectureStatusText();
            break;
        }
        case 4:
        case 5:
        {
            NDToolBarButtonState record;
            if (!GetButtonState(NDCallWindowButton::kRaiseHand, record))
                break;
            // The tool tip names what the next click does: with the hand raised (4) it offers to
            // lower it, otherwise (5) to raise it.
            const bool raised = lecture->GetNotification() == 4;
            record.state = raised ? 27 : 28;
            record.toolTip = raised
                                 ? NDTranslate("APP_STRINGS_UND_CALL_TB_TIP_LECTURE_UNRAISE_HAND")
                                 : NDTranslate("APP_STRINGS_UND_CALL_TB_TIP_LECTURE_RAISE_HAND");
            SetButtonState(NDCallWindowButton::kRaiseHand, record);
            break;
        }
        case 6:
            if (EnsureLectureToolbar())
            {
                SetLectureStatus(30);
                PlaceLectureToolbar();
                ShowLectureStatusToolbar(true, 5);
                callWindowState->SetShowLectureStatus(true);
            }
            break;
        default:
            break;
    }
}

// Stores the number of visible streams and refreshes the self-view button. A null report is logged
// and leaves the last count in force.
void NDCallWindow::OnUpdateVisibleParticipants(NDRequestResponseVisibleStreams* streams)
{
    if (streams == nullptr)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("NULL VisibleParticipants to"));
        return;
    }
    const std::unique_ptr<NDRequestResponseVisibleStreams> owned(streams);
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("Updated VisibleParticipants to %1").arg(streams->GetCount()));
    visibleParticipants = streams->GetCount();
    UpdateSelfViewButton();
}
