#pragma once
// The room's webcast link; its read also answers the webcast PIN.

#include <QString>

#include "NDRequestResponseRoomSetting.h"

class NDRequestResponseRoomWebcastUrlSetting : public NDRequestResponseRoomSetting
{
public:
    NDRequestResponseRoomWebcastUrlSetting();

    QString GetUrl() const { return url; }
    void SetUrl(const QString& value) { url = value; }

private:
    QString url;
};
