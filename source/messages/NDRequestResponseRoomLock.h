#pragma once
// Locks or unlocks a room (operation 1), or reports its lock state (operation 0, built by the
// bridge). An empty room id means the room of the current conference.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseRoomLock : public NDRequestResponse
{
public:
    NDRequestResponseRoomLock();

    int GetLockOperation() const { return lockOperation; }
    void SetLockOperation(int value) { lockOperation = value; }
    bool IsLocked() const { return locked; }
    void SetLocked(bool value) { locked = value; }
    QString GetRoomId() const { return roomId; }
    void SetRoomId(const QString& value) { roomId = value; }

private:
    int lockOperation = 0;
    bool locked = false;
    QString roomId;
};
