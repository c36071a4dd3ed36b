#pragma once
// A moderator's action on one participant: 0 mute its microphone, 1 unmute it, 2 mute its
// camera, 3 unmute it, 4 disconnect it. Always answered.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseControlMeeting : public NDRequestResponse
{
public:
    NDRequestResponseControlMeeting();

    int GetOperation() const { return operation; }
    void SetOperation(int value) { operation = value; }
    // The id the participant list keys the participant's row by.
    QString GetParticipantId() const { return participantId; }
    void SetParticipantId(const QString& value) { participantId = value; }

private:
    int operation = 0;
    QString participantId;
};
