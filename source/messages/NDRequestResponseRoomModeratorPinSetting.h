#pragma once
// The moderator PIN: the new PIN in a set request, a mask in a read result.

#include <QString>

#include "NDRequestResponseRoomSetting.h"

class NDRequestResponseRoomModeratorPinSetting : public NDRequestResponseRoomSetting
{
public:
    NDRequestResponseRoomModeratorPinSetting();

    QString GetPin() const { return pin; }
    void SetValue(const QString& value) { pin = value; }

private:
    QString pin;
};
