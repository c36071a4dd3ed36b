#pragma once
// Changed conference information, from the bridge. Kind 0 recording (flag on), 1 webcasting (flag
// on), 2 participants (the count), 3 a room looked up by its key (the text and whether it is the
// user's own), 4 the user owns the conference room (flag).

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseUpdateConferenceInfo : public NDRequestResponse
{
public:
    NDRequestResponseUpdateConferenceInfo();

    int GetInfoKind() const { return infoKind; }
    void SetInfoKind(int value) { infoKind = value; }
    bool GetFlag() const { return flag; }
    void SetFlag(bool value) { flag = value; }
    int GetParticipantCount() const { return participantCount; }
    void SetParticipantCount(int value) { participantCount = value; }
    QString GetText() const { return text; }
    void SetText(const QString& value) { text = value; }
    bool IsMyRoom() const { return isMyRoom; }
    void SetIsMyRoom(bool value) { isMyRoom = value; }

private:
    int infoKind = 0;
    bool flag = false;
    int participantCount = 0;
    QString text;
    bool isMyRoom = false;
};
