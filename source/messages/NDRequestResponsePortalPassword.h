#pragma once
// The result of a password change: error code 0 the portal accepted it, 11 it refused. The text
// is the configuration window's unchanged-password marker, never a password.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponsePortalPassword : public NDRequestResponse
{
public:
    NDRequestResponsePortalPassword();

    QString GetText() const { return text; }
    void SetText(const QString& value) { text = value; }

private:
    QString text;
};
