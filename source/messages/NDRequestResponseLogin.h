#pragma once
// A sign-in to a portal and its answer. The bridge keeps completing the answer (banners, tenant,
// display name) while the login controller on the GUI thread holds the same object, and the
// controller sets the banner-acknowledged flag while the bridge may still read it; those fields
// are therefore read and written under the object's own lock. The password is never logged.

#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>

#include "NDRequestResponse.h"
#include "NDRequestResponseLoginWelcomeBanner.h"

// The error code of a sign-in the library gave up on, or one the user gave up on while the
// library still waited: the manager never made the endpoint active. It reads as a time-out, not
// as refused credentials.
constexpr int kNDLoginErrorTimedOut = 18;

class NDRequestResponseLogin : public NDRequestResponse
{
public:
    // Sign-in source 3 (the application asked), response kind 0, the other flags clear, and a new,
    // empty banner.
    NDRequestResponseLogin(const QString& userName, const QString& password, const QString& portal,
                           bool portalHistoryRefresh, bool autoLogin);
    // A new message (new request id, status and error code 0) with every field read through the
    // source's getters, so the texts arrive trimmed; both share the source's banner object.
    NDRequestResponseLogin(const NDRequestResponseLogin& other);
    NDRequestResponseLogin& operator=(const NDRequestResponseLogin&) = delete;

    // The three texts come back without white space at either end; the stored text is kept.
    QString GetUserName() const { return userName.trimmed(); }
    void SetUserName(const QString& value) { userName = value; }
    QString GetPassword() const { return password.trimmed(); }
    void SetPassword(const QString& value) { password = value; }
    QString GetPortal() const { return portal.trimmed(); }
    void SetPortal(const QString& value) { portal = value; }
    bool IsPortalHistoryRefresh() const { return portalHistoryRefresh; }
    bool IsAutoLogin() const { return autoLogin; }
    bool IsSecureConnection() const { return secureConnection; }
    void SetSecureConnection(bool value) { secureConnection = value; }
    QString GetTenant() const;
    void SetTenant(const QString& value);
    QString GetDisplayName() const;
    void SetDisplayName(const QString& value);
    bool IsExternalLogin() const { return externalLogin; }
    void SetExternalLogin(bool value) { externalLogin = value; }
    bool GetShowLoginOption() const { return showLoginOption; }
    void SetShowLoginOption(bool value) { showLoginOption = value; }
    // 1 the client signed in again by itself, 2 a web browser handed the sign-in over, 3 the
    // application asked.
    int GetSignInSource() const { return signInSource; }
    void SetSignInSource(int value) { signInSource = value; }
    bool IsLoginDespiteServerIdentityNotVerified() const { return loginDespiteUnverifiedServer; }
    void SetLoginDespiteServerIdentityNotVerified(bool value)
    {
        loginDespiteUnverifiedServer = value;
    }
    QString GetPortalService() const { return portalService; }
    void SetPortalService(const QString& value) { portalService = value; }
    bool IsGuestLogin() const { return guestLogin; }
    void SetGuestLogin(bool value) { guestLogin = value; }
    bool IsInternalLogin() const { return internalLogin; }
    void SetInternalLogin(bool value) { internalLogin = value; }
    // 0 the final answer; 1 a handed-over sign-in has started; 2 an external sign-in was seen.
    int GetResponseKind() const { return responseKind; }
    void SetResponseKind(int value) { responseKind = value; }
    bool IsBannerAcknowledged() const;
    void SetBannerAcknowledged(bool value);
    // The bridge may set the banner flags again after it answered (a late features answer).
    bool IsLoginBannerShown() const;
    void SetLoginBannerShown(bool value);
    bool IsWelcomeBannerShown() const;
    void SetWelcomeBannerShown(bool value);
    // A copy of the pointer made under the lock; the banner itself is not changed once stored.
    QSharedPointer<NDRequestResponseLoginWelcomeBanner> GetLoginWelcomeBanner() const;
    void SetLoginWelcomeBanner(const QSharedPointer<NDRequestResponseLoginWelcomeBanner>& value);
    bool IsCacLogin() const { return cacLogin; }
    void SetCacLogin(bool value) { cacLogin = value; }
    bool IsCacLoginConfirmed() const { return cacLoginConfirmed; }
    void SetCacLoginConfirmed(bool value) { cacLoginConfirmed = value; }
    QString GetCacCertificate() const { return cacCertificate; }
    void SetCacCertificate(const QString& value) { cacCertificate = value; }
    int GetCacCertificateIndex() const { return cacCertificateIndex; }
    void SetCacCertificateIndex(int value) { cacCertificateIndex = value; }

private:
    QString userName;
    QString password;
    QString portal;
    bool portalHistoryRefresh;
    bool autoLogin;
    bool secureConnection = false;
    QString tenant;       // guarded by bannerLock
    QString displayName;  // guarded by bannerLock
    bool externalLogin = false;
    bool showLoginOption = false;
    int signInSource = 3;
    bool loginDespiteUnverifiedServer = false;
    QString portalService;
    bool guestLogin = false;
    bool internalLogin = false;
    int responseKind = 0;
    bool bannerAcknowledged = false;                             // guarded by bannerLock
    bool loginBannerShown = false;                               // guarded by bannerLock
    bool welcomeBannerShown = false;                             // guarded by bannerLock
    QSharedPointer<NDRequestResponseLoginWelcomeBanner> banner;  // guarded by bannerLock
    mutable QReadWriteLock bannerLock;
    bool cacLogin = false;
    bool cacLoginConfirmed = false;
    QString cacCertificate;
    int cacCertificateIndex = 0;
};
