#include "NDRequestResponseSoftwareUpdate.h"

#include <QUrl>

NDRequestResponseSoftwareUpdate::NDRequestResponseSoftwareUpdate()
    : NDRequestResponse(ND_REQUEST_TYPE_SOFTWARE_UPDATE)
{
}

QString NDRequestResponseSoftwareUpdate::HostOfUrl(const QString& url)
{
    return QUrl(url, QUrl::StrictMode).host();
}
