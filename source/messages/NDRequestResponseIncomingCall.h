#pragma once
// A call that rings or ended, from the bridge to the controller. Call event 1 rings, 2 ended; end
// reason 3 the caller cancelled, 4 it timed out; a direct call, or an invitation to a room.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseIncomingCall : public NDRequestResponse
{
public:
    NDRequestResponseIncomingCall();

    int GetEndReason() const { return endReason; }
    void SetEndReason(int value) { endReason = value; }
    int GetCallEvent() const { return callEvent; }
    void SetCallEvent(int value) { callEvent = value; }
    QString GetCallerName() const { return callerName; }
    void SetCallerName(const QString& value) { callerName = value; }
    bool IsDirectCall() const { return directCall; }
    void SetDirectCall(bool value) { directCall = value; }

private:
    int endReason = 0;
    int callEvent = 0;
    QString callerName;
    bool directCall = true;
};
