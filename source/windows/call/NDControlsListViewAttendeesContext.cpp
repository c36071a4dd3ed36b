/*
 * Keeps the participants list in step with the attendees model and routes events between its rows,
 * the private chat windows and the outside. PopulateView merges the model into the view and ends
 * by rebuilding rows, the index by URI that the click, pin and chat handlers look participants up
 * in. A chat, meaning a window and a queue of unread messages, belongs to the attendee held by a
 * row, or to keptChats while no row carries it. Messages go to the window if there is one and
 * otherwise into the queue, which OnPrivateChatClicked empties into the window it opens.
 */
#include "NDControlsListViewAttendeesContext.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include "NDAttendeesModel.h"
#include "NDControlsListViewAttendeeRowWidget.h"
#include "NDLog.h"
#include "NDPrivateChatWindow.h"
#include "NDWindowWidget.h"

namespace
{

// Orders the list by its lowercased display names as the user's language sorts them; Qt's own
// item ordering compares UTF-16 code units.
class NDAttendeeListItem : public QListWidgetItem
{
public:
    bool operator<(const QListWidgetItem& other) const override
    {
        // Both texts were lowercased by AddAttendeeRow, so case does not affect the order.
        // sortItems reaches this through the virtual operator.
        return QString::localeAwareCompare(text(), other.text()) < 0;
    }
};
}  // namespace

NDControlsListViewAttendeesContext::NDControlsListViewAttendeesContext(
    NDControlsListView* targetView)
    : NDControlsListViewContext(targetView)
{
}

NDControlsListViewAttendeesContext::~NDControlsListViewAttendeesContext() = default;

NDControlsListViewAttendeeRowWidget* NDControlsListViewAttendeesContext::GetRow(
    const QString& scipID) const
{
    // A quiet lookup for callers that expect misses; the click handlers use FindRow, which logs
    // them.
    return rows.value(scipID, nullptr);
}

// Works in a fixed order: with keepRows false it first saves the chats and drops all rows, then it
// adds or updates a row for each model entry, removes rows the model no longer has, sorts, and
// rebuilds the index. With keepRows true the existing widgets stay and just their differences from
// the model are applied.
void NDControlsListViewAttendeesContext::PopulateView(bool keepRows)
{
    NDControlsListView* view = GetTargetView();
    auto* model = qobject_cast<NDAttendeesModel*>(GetModel());
    if (model == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("attendeesModel != __null"));
        return;
    }

    if (!keepRows)
    {
        // The new rows come from the model, which carries no chat: take each participant's
        // window and queue from the rows about to go, by URI.
        for (int i = 0; i < view->count(); ++i)
        {
            auto* row =
                qobject_cast<NDControlsListViewAttendeeRowWidget*>(view->itemWidget(view->item(i)));
            if (row == nullptr)
                continue;
            NDAttendee& participant = row->GetAttendee();
            auto& pending = participant.GetPendingPrivateMessages();
            if (participant.GetPrivateChatWindow() == nullptr && pending.empty())
                continue;
            // Finds or creates the entry, so a chat already kept for this URI is merged: its
            // window is replaced only by a non-null one, and the row's messages go behind those
            // already waiting. splice moves the nodes and leaves the row's queue empty.
            KeptChat& kept = keptChats[participant.GetUri()];
            kept.displayName = participant.GetDisplayName();
            if (participant.GetPrivateChatWindow() != nullptr)
                kept.window = participant.GetPrivateChatWindow();
            kept.pending.splice(kept.pending.end(), pending);
            participant.SetPrivateChatWindow(nullptr);
        }
        // The index and pinnedRow point at widgets that ClearRows drops, so both are reset first.
        // The pin is not carried over: pinnedRow stays null until the next OnPinnedConfirmation
        // for a row in the list.
        rows.clear();
        pinnedRow = nullptr;
        view->ClearRows();
    }

    for (auto entry = model->GetUriIndex().cbegin(); entry != model->GetUriIndex().cend(); ++entry)
    {
        NDAttendee* stored = entry.value();
        if (stored == nullptr)
            continue;
        NDControlsListViewAttendeeRowWidget* row = rows.value(entry.key(), nullptr);
        if (row == nullptr)
        {
            // AddAttendeeRow does not touch rows, so it cannot disturb the index here, and the
            // removal loop below does not see the new rows. They are indexed in the last step.
            if (!rows.contains(entry.key()))
                AddAttendeeRow(*stored);
            continue;
        }
        // The row holds its own attendee, apart from the model's. Comparing the two first means
        // the row is touched just where something changed.
        NDAttendee& shown = row->GetAttendee();
        // A row kept for its chat after the participant left is in use again once the URI is back
        // in the model.
        if (shown.HasLeftTheCall())
            row->SetLeftTheCall(false);
        if (shown.CanDoFecc() != stored->CanDoFecc())
            row->EnableFecc(stored->CanDoFecc());
        if (shown.IsChatAllowed() != stored->IsChatAllowed())
            row->EnableChat(stored->IsChatAllowed());
        // Turns off just the row's indication; the queued messages are not touched and still count
        // as pending.
        if (stored->IsChatLockedByLecture())
            row->SetPrivateChatIndication(false);
        if (controlMeetingEnabled)
        {
            row->SetMicMuteImage(row->IsMicMuted());
            row->SetCamMuteImage(row->IsCamMuted());
        }
    }

    for (auto entry = rows.begin(); entry != rows.end(); ++entry)
    {
        NDControlsListViewAttendeeRowWidget* row = entry.value();
        if (row == nullptr || model->FindAttendeeByUri(entry.key()) != nullptr)
            continue;
        NDAttendee& participant = row->GetAttendee();
        // A participant who left with a chat window open or messages unread keeps the row, marked
        // as having left, so that the chat can still be reached. A later population removes the
        // row once both are gone.
        if (!participant.GetPendingPrivateMessages().empty() ||
            participant.GetPrivateChatWindow() != nullptr)
        {
            row->SetLeftTheCall(true);
            continue;
        }
        // Must come before the delete, or the next OnPinnedConfirmation would call MarkUnpinned on
        // a destroyed row.
        if (row == pinnedRow)
            pinnedRow = nullptr;
        // Read the item while the row still exists. takeItem hands the item over to the caller,
        // which is why it is deleted here by hand along with its widget.
        QListWidgetItem* item = row->GetListItem();
        row->DisableHover();
        view->takeItem(view->row(item));
        delete row;
        delete item;
        // The entry is nulled and not erased, which keeps the iterator of this loop valid. The
        // rebuild below drops the null entries.
        entry.value() = nullptr;
    }

    // New items were appended at the end, so the sort has to follow all additions.
    view->sortItems(Qt::AscendingOrder);

    // Rebuilt from the view, which now holds exactly the surviving and the new rows. The map is
    // ordered by URI, so walking it does not give the order on screen.
    rows.clear();
    for (int i = 0; i < view->count(); ++i)
    {
        auto* row =
            qobject_cast<NDControlsListViewAttendeeRowWidget*>(view->itemWidget(view->item(i)));
        if (row != nullptr)
            rows.insert(row->GetAttendeeUri(), row);
    }
}

// Builds the widget and its list item, hands over any kept chat and wires the row's signals to
// this object. The row is not entered in rows here; until PopulateView has rebuilt the index,
// GetRow and FindRow do not find it.
void NDControlsListViewAttendeesContext::AddAttendeeRow(const NDAttendee& participant)
{
    NDControlsListView* view = GetTargetView();
    auto* row = new NDControlsListViewAttendeeRowWidget(view, participant);
    row->SetOwnUri(localUri);
    auto* item = new NDAttendeeListItem();
    item->setSizeHint(QSize(20, 40));
    view->addItem(item);
    row->SetListItem(item);
    // This text is the sort key read by NDAttendeeListItem: "Bob" becomes "bob" and sorts after
    // "ann".
    item->setText(participant.GetDisplayName().toLower());
    row->SetupContent(controlMeetingEnabled);
    row->SetMicMuteImage(row->IsMicMuted());
    row->SetCamMuteImage(row->IsCamMuted());

    // A participant whose row went in an earlier population gets its chat back.
    const auto kept = keptChats.find(participant.GetUri());
    if (kept != keptChats.end())
    {
        NDAttendee& shown = row->GetAttendee();
        // The QPointer yields null if the window was destroyed in the meantime, and the row then
        // starts without one.
        shown.SetPrivateChatWindow(kept->window.data());
        shown.GetPendingPrivateMessages().splice(shown.GetPendingPrivateMessages().end(),
                                                 kept->pending);
        if (!shown.GetPendingPrivateMessages().empty())
            row->SetPrivateChatIndication(true);
        // The chat now belongs to the row. An entry left behind would make OpenChatWindows list
        // the same window twice.
        keptChats.erase(kept);
    }

    // The item was added to the view above; a list widget can attach a widget just to an item it
    // already contains.
    view->AddRowWidget(item, row);

    connect(row, &NDControlsListViewAttendeeRowWidget::Pinned, this,
            &NDControlsListViewAttendeesContext::OnPinned);
    connect(row, &NDControlsListViewAttendeeRowWidget::Unpinned, this,
            &NDControlsListViewAttendeesContext::OnUnpinned);
    // Passed on signal to signal, as the arguments already fit. The other row signals go through
    // slots that turn the widget into its URI, the URI into a participant id, or act on the chat.
    connect(row, &NDControlsListViewAttendeeRowWidget::FECCButtonPressed, this,
            &NDControlsListViewAttendeesContext::FECCButtonPressed);
    connect(row, &NDControlsListViewAttendeeRowWidget::PrivateChatClicked, this,
            &NDControlsListViewAttendeesContext::OnPrivateChatClicked);
    connect(row, &NDControlsListViewAttendeeRowWidget::CameraControlState, this,
            &NDControlsListViewAttendeesContext::OnCameraControlState);
    connect(row, &NDControlsListViewAttendeeRowWidget::MicMuteClicked, this,
            &NDControlsListViewAttendeesContext::OnMicMuteClicked);
    connect(row, &NDControlsListViewAttendeeRowWidget::CamMuteClicked, this,
            &NDControlsListViewAttendeesContext::OnCamMuteClicked);
    connect(row, &NDControlsListViewAttendeeRowWidget::DisconnectParticipantClicked, this,
            &NDControlsListViewAttendeesContext::OnDisconnectParticipantClicked);
}

int NDControlsListViewAttendeesContext::GetPendingPrivateChatCount() const
{
    // Counts participants, not messages: a row with three queued messages and a kept chat with one
    // give 2.
    int count = 0;
    for (NDControlsListViewAttendeeRowWidget* row : rows)
        if (row != nullptr && !row->GetAttendee().GetPendingPrivateMessages().empty())
            ++count;
    for (const KeptChat& kept : keptChats)
        if (!kept.pending.empty())
            ++count;
    return count;
}

NDControlsListViewAttendeeRowWidget* NDControlsListViewAttendeesContext::FindRow(
    const QString& scipID)
{
    const auto entry = rows.constFind(scipID);
    // An unknown URI and an entry without a widget are logged apart; the caller gets null for both
    // and has to stop.
    if (entry == rows.constEnd())
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Can't find row for clicked scipID"));
        return nullptr;
    }
    if (entry.value() == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL widget from scipID or NULL attendee in row"));
        return nullptr;
    }
    return entry.value();
}

void NDControlsListViewAttendeesContext::OnPinned(
    NDControlsListViewAttendeeRowWidget* attendeeWidget)
{
    if (attendeeWidget == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("NULL attendeeWidget"));
        return;
    }
    // Passes on the request alone. The row is marked as pinned later, when OnPinnedConfirmation
    // arrives with the same URI.
    emit Pinned(attendeeWidget->GetAttendeeUri());
}

void NDControlsListViewAttendeesContext::OnUnpinned(
    NDControlsListViewAttendeeRowWidget* attendeeWidget)
{
    if (attendeeWidget == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("NULL attendeeWidget"));
        return;
    }
    emit UnPinned(attendeeWidget->GetAttendeeUri());
}

void NDControlsListViewAttendeesContext::OnPinnedConfirmation(QString scipID)
{
    if (qobject_cast<NDAttendeesModel*>(GetModel()) == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("attendeesModel != __null"));
        return;
    }
    NDControlsListViewAttendeeRowWidget* row = rows.value(scipID, nullptr);
    // A confirmation for a participant without a row, such as one hidden by a search, changes
    // nothing, and the previous pinnedRow stays.
    if (row == nullptr)
        return;
    row->MarkPinned();
    // The comparison with row matters when the same pin is confirmed twice: without it the row
    // just marked would be unmarked again.
    if (pinnedRow != nullptr && pinnedRow != row)
        pinnedRow->MarkUnpinned();
    pinnedRow = row;
}

void NDControlsListViewAttendeesContext::OnUnPinnedConfirmation(QString scipID)
{
    if (qobject_cast<NDAttendeesModel*>(GetModel()) == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("attendeesModel != __null"));
        return;
    }
    NDControlsListViewAttendeeRowWidget* row = rows.value(scipID, nullptr);
    if (row == nullptr)
        return;
    row->MarkUnpinned();
    pinnedRow = nullptr;
}

void NDControlsListViewAttendeesContext::OnCameraControlState(
    NDControlsListViewAttendeeRowWidget* attendeeWidget)
{
    // Unlike the pin handlers, a null widget still sends the signal, with an empty URI.
    emit CameraControlState(attendeeWidget != nullptr ? attendeeWidget->GetAttendeeUri()
                                                      : QString());
}

// Brings the participant's chat window to the front, or creates and wires it on the first click,
// then moves the queued messages into it. The window is created without a parent and lives until
// OnPrivateChatClosing schedules its deletion.
void NDControlsListViewAttendeesContext::OnPrivateChatClicked(QString displayName, QString scipID)
{
    NDControlsListViewAttendeeRowWidget* row = FindRow(scipID);
    if (row == nullptr)
        return;
    NDAttendee& participant = row->GetAttendee();
    NDPrivateChatWindow* window = participant.GetPrivateChatWindow();
    if (window != nullptr)
    {
        window->raise();
        window->show();
        NDCenterOnPrimaryScreen(window);
    }
    else
    {
        window = new NDPrivateChatWindow(nullptr);
        // Stays on top only over a full-screen call window, which needs the call window's own
        // code; until then a new window is an ordinary one.
        NDSetStayOnTop(window, false);
        NDCenterOnPrimaryScreen(window);
        window->setWindowTitle(
            [&]
            {
                // translate returns the key itself when no translation is installed; the plain
                // English pattern then takes over, so "Ann" gives "Chat - Ann".
                const QString text =
                    QCoreApplication::translate("QTND", "APP_STRINGS_UND_CALL_PRIVATE_CHAT_WITH");
                return text == QLatin1String("APP_STRINGS_UND_CALL_PRIVATE_CHAT_WITH")
                           ? QStringLiteral("Chat - %1")
                           : text;
            }()
                .arg(displayName));
        window->SetParticipantName(displayName);
        window->SetTargetScipID(scipID);
        window->SetMyName(localDisplayName);
        // Qt::Popup contains the Qt::Window bit, so masking it out clears that bit too and it has
        // to be set again. Changing the flags hides a widget, hence show() comes after this.
        window->setWindowFlags((window->windowFlags() & ~Qt::WindowFlags(Qt::Popup)) | Qt::Window);
        window->show();
        window->raise();
        // Connected in the creating branch alone, so clicking again for an open window does not
        // add a second connection and send each message twice.
        connect(window, &NDPrivateChatWindow::PrivateChatClosing, this,
                &NDControlsListViewAttendeesContext::OnPrivateChatClosing);
        connect(window, &NDPrivateChatWindow::PrivateMessageOut, this,
                &NDControlsListViewAttendeesContext::PrivateChatMessageOut);
        participant.SetPrivateChatWindow(window);
    }
    auto& pending = participant.GetPendingPrivateMessages();
    // Messages appear in order of arrival with the time they were received, not the time of this
    // click. Clearing the queue afterwards keeps the next click from adding them again.
    for (const NDPendingPrivateMessage& message : pending)
        window->AddIncomingChat(message.time, message.text);
    pending.clear();
    // Sent even if nothing was queued. It means that the queues may have changed, up or down, and
    // carries no number; GetPendingPrivateChatCount gives the current one.
    emit PrivateChatMessagePending();
}

void NDControlsListViewAttendeesContext::OnPrivateChatClosing(QString scipID)
{
    NDControlsListViewAttendeeRowWidget* row = rows.value(scipID, nullptr);
    if (row != nullptr && row->GetAttendee().GetPrivateChatWindow() != nullptr)
    {
        // This slot runs inside a signal of that window, so the window may go only after the
        // emission has returned. The pointer is cleared at once, and later messages are queued
        // until the next click.
        row->GetAttendee().GetPrivateChatWindow()->deleteLater();
        row->GetAttendee().SetPrivateChatWindow(nullptr);
        return;
    }
    // A window kept while its participant has no row still goes when the user closes it.
    const auto kept = keptChats.find(scipID);
    if (kept != keptChats.end() && kept->window != nullptr)
    {
        kept->window->deleteLater();
        kept->window = nullptr;
        // Unread messages keep the entry alive without a window, ready for the row's return; an
        // empty one has nothing left to carry.
        if (kept->pending.empty())
            keptChats.erase(kept);
    }
}

// Delivers to the kept chat if the participant has no row, otherwise to the row's chat. An open
// window gets the text directly and no signal is sent, since nothing is left pending. With neither
// a row nor a kept chat, FindRow logs the miss and the message is dropped.
void NDControlsListViewAttendeesContext::ProcessIncomingPrivateChat(QString scipID, QString text)
{
    if (scipID.isEmpty() || text.isEmpty())
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Is scipID empty? %1. Is the text empty? %2")
                                 .arg(scipID.isEmpty() ? 1 : 0)
                                 .arg(text.isEmpty() ? 1 : 0));
        return;
    }
    // A participant a search hides has no row, but may have his chat kept here: the message
    // reaches his window, or waits with his queue until his row is shown again.
    const auto kept = rows.contains(scipID) ? keptChats.end() : keptChats.find(scipID);
    if (kept != keptChats.end())
    {
        if (kept->window != nullptr)
        {
            kept->window->AddIncomingChat(QDateTime::currentDateTime(), text);
            return;
        }
        kept->pending.push_back({QDateTime::currentDateTime(), text});
        emit PrivateChatMessagePending();
        return;
    }
    NDControlsListViewAttendeeRowWidget* row = FindRow(scipID);
    if (row == nullptr)
        return;
    NDAttendee& participant = row->GetAttendee();
    if (NDPrivateChatWindow* window = participant.GetPrivateChatWindow())
    {
        window->AddIncomingChat(QDateTime::currentDateTime(), text);
        return;
    }
    participant.GetPendingPrivateMessages().push_back({QDateTime::currentDateTime(), text});
    // The row shows that something is waiting. A kept chat has no row to mark; AddAttendeeRow sets
    // the indication when the row comes back.
    row->SetPrivateChatIndication(true);
    emit PrivateChatMessagePending();
}

NDPrivateChatWindow* NDControlsListViewAttendeesContext::GetPrivateChatWindow(
    const QString& scipID) const
{
    if (NDControlsListViewAttendeeRowWidget* row = rows.value(scipID))
        if (NDPrivateChatWindow* window = row->GetAttendee().GetPrivateChatWindow())
            return window;
    // Also reached when the row exists but has no window.
    const auto kept = keptChats.find(scipID);
    return kept != keptChats.end() ? kept->window.data() : nullptr;
}

QList<QPair<QString, NDPrivateChatWindow*>> NDControlsListViewAttendeesContext::OpenChatWindows()
    const
{
    QList<QPair<QString, NDPrivateChatWindow*>> windows;
    // Gathers raw pointers into a list of its own, so the result does not follow later changes to
    // rows or keptChats.
    for (NDControlsListViewAttendeeRowWidget* row : rows)
        if (row != nullptr && row->GetAttendee().GetPrivateChatWindow() != nullptr)
            windows.append(
                {row->GetAttendee().GetDisplayName(), row->GetAttendee().GetPrivateChatWindow()});
    for (const KeptChat& kept : keptChats)
        if (kept.window != nullptr)
            windows.append({kept.displayName, kept.window.data()});
    return windows;
}

void NDControlsListViewAttendeesContext::WalkChatWindows(const QString& firstLine, int firstLevel,
                                                         void (NDPrivateChatWindow::*action)())
{
    ND_LOG(firstLevel, firstLine);
    // Runs over the list made by OpenChatWindows, not over the maps. An action that leads to
    // OnPrivateChatClosing may therefore change keptChats without upsetting this loop, and
    // deleteLater keeps the window valid until control is back in the event loop.
    for (const auto& [name, window] : OpenChatWindows())
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("...for attendee: ") + name);
        (window->*action)();
    }
}

void NDControlsListViewAttendeesContext::FlushAllPrivateChatWindows()
{
    // Takes no lock, unlike the two lecture walks below.
    WalkChatWindows(QStringLiteral("Deleteing open private chat windows"), ND_LOG_INFO,
                    &NDPrivateChatWindow::Orphanize);
}

void NDControlsListViewAttendeesContext::onLectureFlushChatWindows()
{
    // Held for the whole walk. QMutex is not recursive, so nothing called from a window's action
    // may enter either lecture method again on this thread.
    QMutexLocker locker(&lock);
    WalkChatWindows(QStringLiteral("Set Offline open private chat windows"), ND_LOG_INFO,
                    &NDPrivateChatWindow::OnLectureSetOffline);
}

void NDControlsListViewAttendeesContext::onLectureOffResetChatWindows()
{
    QMutexLocker locker(&lock);
    WalkChatWindows(QStringLiteral("Set Online open private chat windows"), ND_LOG_DEBUG,
                    &NDPrivateChatWindow::OnLectureOffSetOnline);
}

// The call window's slots that answer these signals come with the call window; until then the
// signals go out with no receiver, as for a click before SetCallWindow.
void NDControlsListViewAttendeesContext::OnMicMuteClicked(QString scipID, bool muteStatus)
{
    // Rows report clicks by URI, while the outgoing signal needs the participant id, so the row is
    // looked up to translate. muteStatus passes through unchanged and the row's own picture is not
    // altered here.
    if (NDControlsListViewAttendeeRowWidget* row = FindRow(scipID))
        emit ControlMeetingMicMute(row->GetAttendeeParticipantId(), muteStatus);
}

void NDControlsListViewAttendeesContext::OnCamMuteClicked(QString scipID, bool muteStatus)
{
    if (NDControlsListViewAttendeeRowWidget* row = FindRow(scipID))
        emit ControlMeetingCamMute(row->GetAttendeeParticipantId(), muteStatus);
}

void NDControlsListViewAttendeesContext::OnDisconnectParticipantClicked(QString scipID)
{
    // Just asks for the disconnect. The row stays until a population finds the URI gone from the
    // model.
    if (NDControlsListViewAttendeeRowWidget* row = FindRow(scipID))
        emit ControlMeetingDisconnectParticipant(row->GetAttendeeParticipantId());
}
