#pragma once
// The text of an invitation to a room, or the creation of a scheduled room. Content type 0 the
// room's invitation, 1 the personal room's, 2 first create the room's link, 3 create a scheduled
// room. The controller routes the answer by the caller: 1 favourites window, 2 room-details
// window, 3 call window, 4 favourites window's calendar invitation; 0 nowhere.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseInviteContent : public NDRequestResponse
{
public:
    // Content type 0.
    explicit NDRequestResponseInviteContent(int caller);
    // The bridge's own copy, from which it answers: every field, with the status and error code.
    NDRequestResponseInviteContent(const NDRequestResponseInviteContent& other);
    NDRequestResponseInviteContent& operator=(const NDRequestResponseInviteContent&) = delete;

    // Empty: the room of the current conference.
    QString GetRoomId() const { return roomId; }
    void SetRoomId(const QString& value) { roomId = value; }
    QString GetBody() const { return body; }
    void SetBody(const QString& value) { body = value; }
    QString GetSubject() const { return subject; }
    void SetSubject(const QString& value) { subject = value; }
    int GetContentType() const { return contentType; }
    void SetContentType(int value) { contentType = value; }
    // 1 the room has no room link, 2 the invitation text is ready.
    int GetReplyKind() const { return replyKind; }
    void SetReplyKind(int value) { replyKind = value; }
    int GetCaller() const { return caller; }
    void SetCaller(int value) { caller = value; }
    QString GetRoomUrl() const { return roomUrl; }
    void SetRoomUrl(const QString& value) { roomUrl = value; }
    bool IsWithPin() const { return withPin; }
    void SetWithPin(bool value) { withPin = value; }
    // On a failed answer: whether the portal does not know the operation (an older portal), as
    // opposed to a portal that could not carry it out (a fault, no answer).
    bool IsUnsupported() const { return unsupported; }
    void SetUnsupported(bool value) { unsupported = value; }

private:
    QString roomId;
    QString body;
    QString subject;
    int contentType = 0;
    int replyKind = 0;
    int caller;
    QString roomUrl;
    bool withPin = false;
    bool unsupported = false;
};
