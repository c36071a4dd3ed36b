#pragma once
// Fills the call window's participants list from a participants model, one row per URI in the
// locale-aware order of the display names, and is the hub between the rows and the call window:
// row clicks become signals the call window answers with requests, pin confirmations come back to
// the rows, and the private chat windows live here (made on demand, messages queued while none is
// open, switched offline and online for lecture mode, orphaned when the conference ends).
//
// A full population (a participant search swaps models) rebuilds every row; the chat windows and
// queued messages of the rows it drops are carried over by URI, to the new row of the same
// participant or, while that participant has no row, kept here until its row returns.
// GUI thread only; the lock serialises the two lecture walks.

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <list>

#include "NDAttendee.h"
#include "NDControlsListView.h"
#include "NDFECCWidget.h"

class NDCallWindow;
class NDControlsListViewAttendeeRowWidget;

class NDControlsListViewAttendeesContext : public NDControlsListViewContext
{
    Q_OBJECT

public:
    explicit NDControlsListViewAttendeesContext(NDControlsListView* targetView);
    ~NDControlsListViewAttendeesContext() override;

    void SetLocalDisplayName(const QString& name) { localDisplayName = name; }
    QString GetLocalDisplayName() const { return localDisplayName; }
    void SetLocalUri(const QString& uri) { localUri = uri; }
    QString GetLocalUri() const { return localUri; }
    // Not owned.
    void SetCallWindow(NDCallWindow* window) { callWindow = window; }
    NDCallWindow* GetCallWindow() const { return callWindow; }
    void SetControlMeetingEnabled(bool enabled) { controlMeetingEnabled = enabled; }
    bool IsControlMeetingEnabled() const { return controlMeetingEnabled; }

    void PopulateView(bool keepRows) override;
    void ClearRowIndex() override { rows.clear(); }
    void OnModelChanged() override {}

    void AddAttendeeRow(const NDAttendee& participant);
    // Participants with at least one queued private message, rows and kept chats alike.
    int GetPendingPrivateChatCount() const;
    void ProcessIncomingPrivateChat(QString scipID, QString text);
    // The participant's open private chat window, from his row or his kept chat; null if none.
    NDPrivateChatWindow* GetPrivateChatWindow(const QString& scipID) const;
    void FlushAllPrivateChatWindows();
    void onLectureFlushChatWindows();
    void onLectureOffResetChatWindows();

    // The indexed row of the URI, null when there is none.
    NDControlsListViewAttendeeRowWidget* GetRow(const QString& scipID) const;
    NDControlsListViewAttendeeRowWidget* GetPinnedRow() const { return pinnedRow; }
    // URIs whose chat is kept here while they have no row.
    QStringList GetKeptChatUris() const { return keptChats.keys(); }

signals:
    void Pinned(QString scipID);
    void UnPinned(QString scipID);
    void FECCButtonPressed(NDFeccWidgets::FECCButtonType buttonType, QString scipID);
    void PrivateChatMessageOut(QString scipID, QString text);
    void PrivateChatMessagePending();
    void CameraControlState(QString scipID);
    // The first argument carries the participant id, not the URI.
    void ControlMeetingMicMute(QString scipID, bool muteStatus);
    void ControlMeetingCamMute(QString scipID, bool muteStatus);
    void ControlMeetingDisconnectParticipant(QString scipID);

public slots:
    void OnUnpinned(NDControlsListViewAttendeeRowWidget* attendeeWidget);
    void OnPinned(NDControlsListViewAttendeeRowWidget* attendeeWidget);
    void OnPinnedConfirmation(QString scipID);
    void OnUnPinnedConfirmation(QString scipID);
    void OnPrivateChatClicked(QString displayName, QString scipID);
    void OnPrivateChatClosing(QString scipID);
    void OnCameraControlState(NDControlsListViewAttendeeRowWidget* attendeeWidget);
    void OnMicMuteClicked(QString scipID, bool muteStatus);
    void OnCamMuteClicked(QString scipID, bool muteStatus);
    void OnDisconnectParticipantClicked(QString scipID);

private:
    // A participant's chat while no row of the list carries it.
    struct KeptChat
    {
        QString displayName;
        QPointer<NDPrivateChatWindow> window;
        std::list<NDPendingPrivateMessage> pending;
    };

    // The row of the URI with the two ERROR lines of a failed lookup; null then.
    NDControlsListViewAttendeeRowWidget* FindRow(const QString& scipID);
    // Every open chat window with its participant's name, rows first, in URI order.
    QList<QPair<QString, NDPrivateChatWindow*>> OpenChatWindows() const;
    void WalkChatWindows(const QString& firstLine, int firstLevel,
                         void (NDPrivateChatWindow::*action)());

    NDControlsListViewAttendeeRowWidget* pinnedRow = nullptr;
    QMap<QString, NDControlsListViewAttendeeRowWidget*> rows;
    QString localDisplayName;
    QString localUri;
    NDCallWindow* callWindow = nullptr;
    bool controlMeetingEnabled = false;
    QMutex lock;
    QMap<QString, KeptChat> keptChats;
};
