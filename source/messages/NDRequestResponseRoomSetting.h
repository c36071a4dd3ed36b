#pragma once
// The common part of the room's link and PIN settings: the room and the operation, 0 create or
// set, 1 remove, 2 read. A PIN is never handed back to a window: a read result carries a mask.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseRoomSetting : public NDRequestResponse
{
public:
    // The bridge does nothing for an empty room id.
    QString GetRoomId() const { return roomId; }
    void SetRoomId(const QString& value) { roomId = value; }
    int GetOperation() const { return operation; }
    void SetOperation(int value) { operation = value; }
    // On a failed answer: whether the portal refused the value sent (a PIN it does not take), as
    // opposed to a portal that could not carry the request out.
    bool IsValueRefused() const { return valueRefused; }
    void SetValueRefused(bool value) { valueRefused = value; }

    // What a PIN result carries: for a read (operation 2) of a room that has the PIN a run of 8 to
    // 17 "@" of random length, otherwise nothing.
    static QString PinResultValue(int operation, bool pinSet);
    // A text of "@" only, as a shown mask is; such a field is not saved.
    static bool IsPinMask(const QString& text);

protected:
    explicit NDRequestResponseRoomSetting(int requestType) : NDRequestResponse(requestType) {}

private:
    QString roomId;
    int operation = 0;
    bool valueRefused = false;
};
