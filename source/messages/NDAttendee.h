#pragma once
// One participant of the current call: names, URI, a few flags, and the private-chat state the
// participants list keeps for it. Copied freely (the bridge's answer, the model, each row); copies
// are independent but for the chat window, which every copy refers to without owning it and which
// reads null once the window is gone. GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <list>

class NDPrivateChatWindow;

// A private message that arrived while no chat window with its sender was open.
struct NDPendingPrivateMessage
{
    QDateTime time;
    QString text;
};

class NDAttendee : public QObject
{
    Q_OBJECT

public:
    explicit NDAttendee(QObject* parent = nullptr);
    // A parentless object with every field of the other, and a pending list of its own.
    NDAttendee(const NDAttendee& other);
    NDAttendee& operator=(const NDAttendee& other);
    ~NDAttendee() override;

    QString GetDisplayName() const { return displayName; }
    void SetDisplayName(const QString& value) { displayName = value; }
    // The target of the moderator requests.
    QString GetParticipantId() const { return participantId; }
    void SetParticipantId(const QString& value) { participantId = value; }
    // The key of the model's index, the list's rows and every per-participant signal.
    QString GetUri() const { return uri; }
    void SetUri(const QString& value) { uri = value; }
    bool CanDoFecc() const { return canDoFecc; }
    void SetCanDoFecc(bool value) { canDoFecc = value; }
    bool IsPinned() const { return pinned; }
    void SetPinned(bool value) { pinned = value; }
    bool HasLeftTheCall() const { return hasLeftTheCall; }
    void SetHasLeftTheCall(bool value) { hasLeftTheCall = value; }
    // Defined beside the chat window (NDAttendeeChatWindow.cpp): a participant record sits below
    // the windows.
    NDPrivateChatWindow* GetPrivateChatWindow() const;
    void SetPrivateChatWindow(NDPrivateChatWindow* window);
    // Oldest first; the participants list appends to, reads and empties this participant's own
    // list.
    std::list<NDPendingPrivateMessage>& GetPendingPrivateMessages() { return pendingMessages; }
    void SetPendingPrivateMessages(const std::list<NDPendingPrivateMessage>& messages)
    {
        pendingMessages = messages;
    }
    bool IsChatAllowed() const { return chatAllowed; }
    void SetChatAllowed(bool value) { chatAllowed = value; }
    bool IsChatLockedByLecture() const { return chatLockedByLecture; }
    void SetChatLockedByLecture(bool value) { chatLockedByLecture = value; }
    bool IsGuest() const { return guest; }
    void SetGuest(bool value) { guest = value; }

    // By display name, comparing UTF-16 code units ("Zulu" before "alpha").
    bool operator<(const NDAttendee& other) const;

private:
    QString displayName;
    QString participantId;
    QString uri;
    bool canDoFecc = false;
    bool pinned = false;
    bool hasLeftTheCall = false;
    QPointer<NDPrivateChatWindow> privateChatWindow;
    std::list<NDPendingPrivateMessage> pendingMessages;
    bool chatAllowed = true;
    bool chatLockedByLecture = false;
    bool guest = false;
};
