#pragma once
// One operation on calls and rooms (1013), chosen by the call type: call a member directly, abort
// that call, join a room (with or without its PIN), give up a join, or invite contacts into the
// current conference. The bridge fills the outcome of a direct call and the status of a join.

#include <QString>
#include <vector>

#include "NDContact.h"
#include "NDJoinOptions.h"
#include "NDRequestResponse.h"

enum NDJoinCallInviteActionType
{
    ND_JCI_ACTION_TYPE_NONE = 0,
    ND_JCI_ACTION_TYPE_CALL_DIRECT = 1,
    ND_JCI_ACTION_TYPE_ABORT_CALL = 2,
    ND_JCI_ACTION_TYPE_JOIN = 3,
    ND_JCI_ACTION_TYPE_JOIN_WITH_PIN = 4,
    ND_JCI_ACTION_TYPE_PIN_CANCELLED = 5,
    ND_JCI_ACTION_TYPE_INVITE = 6,
};

class NDRequestResponseCallJoinInvite : public NDRequestResponse, public NDJoinOptions
{
public:
    NDRequestResponseCallJoinInvite();
    ~NDRequestResponseCallJoinInvite() override;

    // The member to call, the room to join (the first element) or the contacts to invite.
    void AddContact(const NDContact& contact) { contacts.push_back(contact); }
    // Null outside 0 to count - 1; the element stays the message's.
    NDContact* GetContact(int index);
    int GetContactCount() const { return static_cast<int>(contacts.size()); }
    int GetCallType() const { return callType; }
    void SetCallType(int value) { callType = value; }
    // Direct calls: 0 none yet, 1 declined, 2 not answered, 3 accepted, 4 aborted by the caller,
    // 5 refused by the controller.
    int GetOutcomeType() const { return outcomeType; }
    void SetOutcomeType(int value) { outcomeType = value; }
    bool IsEndCallingProcessed() const { return endCallingProcessed; }
    void SetEndCallingProcessed() { endCallingProcessed = true; }
    bool IsConferenceActiveSeen() const { return conferenceActiveSeen; }
    void SetConferenceActiveSeen() { conferenceActiveSeen = true; }
    QString GetRoomPin() const { return roomPin; }
    void SetRoomPin(const QString& value) { roomPin = value; }
    // Room joins: 0 joined, 1 general error, 2 PIN required or wrong, 3 room locked, 4 another
    // failure of the portal's join, 5 refused by the controller.
    int GetJoinStatus() const { return joinStatus; }
    void SetJoinStatus(int value) { joinStatus = value; }
    QString GetInviteRoomId() const { return inviteRoomId; }
    void SetInviteRoomId(const QString& value) { inviteRoomId = value; }

    // Every type but none and invite is a new call attempt.
    bool IsCallOrJoin() const;

    // The join status for the portal's join-conference result code: 1000 joined, 1004 PIN, 1005
    // locked, 1021 the fourth failure; any other code is logged and keeps the current status.
    static int JoinStatusFromResult(int resultCode, int currentStatus);

private:
    std::vector<NDContact> contacts;
    int callType = ND_JCI_ACTION_TYPE_NONE;
    int outcomeType = 0;
    bool endCallingProcessed = false;
    bool conferenceActiveSeen = false;
    QString roomPin;
    int joinStatus = 0;
    QString inviteRoomId;
};
