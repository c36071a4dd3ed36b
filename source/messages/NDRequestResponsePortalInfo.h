#pragma once
// The bridge's notice of the portal prefix; empty when the portal could not be asked.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponsePortalInfo : public NDRequestResponse
{
public:
    NDRequestResponsePortalInfo();
    explicit NDRequestResponsePortalInfo(const QString& prefix);

    QString GetPortalPrefix() const { return portalPrefix; }
    void SetPortalPrefix(const QString& value) { portalPrefix = value; }

private:
    QString portalPrefix;
};
