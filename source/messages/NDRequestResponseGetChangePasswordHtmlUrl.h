#pragma once
// Asks the portal for a web page's address: kind 1 the forgot-password page (login window), kind
// 0 the account page reached with a change-password token (controller).

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseGetChangePasswordHtmlUrl : public NDRequestResponse
{
public:
    explicit NDRequestResponseGetChangePasswordHtmlUrl(int urlKind = 0);
    // A new message (new request id) with the same kind and texts: the bridge keeps one while it
    // waits for the portal.
    NDRequestResponseGetChangePasswordHtmlUrl(
        const NDRequestResponseGetChangePasswordHtmlUrl& other);
    NDRequestResponseGetChangePasswordHtmlUrl& operator=(
        const NDRequestResponseGetChangePasswordHtmlUrl&) = delete;

    int GetUrlKind() const { return urlKind; }
    QString GetPortal() const { return portal; }
    void SetPortal(const QString& value) { portal = value; }
    QString GetUrl() const { return url; }
    void SetUrl(const QString& value) { url = value; }

private:
    int urlKind;
    QString portal;
    QString url;
};
