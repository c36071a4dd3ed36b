#pragma once
// The room link by which guests join; the portal makes it, so a create request carries none.

#include <QString>

#include "NDRequestResponseRoomSetting.h"

class NDRequestResponseRoomUrlSetting : public NDRequestResponseRoomSetting
{
public:
    NDRequestResponseRoomUrlSetting();

    QString GetUrl() const { return url; }
    void SetUrl(const QString& value) { url = value; }

private:
    QString url;
};
