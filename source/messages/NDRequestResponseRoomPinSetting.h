#pragma once
// The room PIN: the new PIN in a set request, a mask in a read result.

#include <QString>

#include "NDRequestResponseRoomSetting.h"

class NDRequestResponseRoomPinSetting : public NDRequestResponseRoomSetting
{
public:
    NDRequestResponseRoomPinSetting();

    QString GetPin() const { return pin; }
    void SetValue(const QString& value) { pin = value; }

private:
    QString pin;
};
