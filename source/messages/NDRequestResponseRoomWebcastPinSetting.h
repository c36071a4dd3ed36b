#pragma once
// The webcast PIN: the new PIN in a set request, a mask in a read result. It is read together with
// the webcast link only.

#include <QString>

#include "NDRequestResponseRoomSetting.h"

class NDRequestResponseRoomWebcastPinSetting : public NDRequestResponseRoomSetting
{
public:
    NDRequestResponseRoomWebcastPinSetting();

    QString GetPin() const { return pin; }
    void SetValue(const QString& value) { pin = value; }

private:
    QString pin;
};
