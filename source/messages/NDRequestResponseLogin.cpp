/*
 * Creates and copies sign-in messages and gives locked access to the fields that may change after
 * the message is handed on. Each accessor here takes bannerLock itself, with false in the getters
 * and true in the setters, and holds it for one field only. Two getters called in a row can
 * therefore see a change made between them. The other fields are reached through the header's
 * inline methods, without the lock.
 */
#include "NDRequestResponseLogin.h"

#include "NDLockGuard.h"

// The banner is created here, so GetLoginWelcomeBanner gives a non-null pointer until a caller
// stores another one.
NDRequestResponseLogin::NDRequestResponseLogin(const QString& userName, const QString& password,
                                               const QString& portal, bool portalHistoryRefresh,
                                               bool autoLogin)
    : NDRequestResponse(ND_REQUEST_TYPE_LOGIN),
      userName(userName),
      password(password),
      portal(portal),
      portalHistoryRefresh(portalHistoryRefresh),
      autoLogin(autoLogin),
      banner(new NDRequestResponseLoginWelcomeBanner)
{
}

// The base is built from the request type, not from the source, which is what makes this a new
// message. bannerLock is not in the list: the copy gets a lock of its own. The guarded fields are
// fetched one getter at a time, each under the source's lock.
NDRequestResponseLogin::NDRequestResponseLogin(const NDRequestResponseLogin& other)
    : NDRequestResponse(ND_REQUEST_TYPE_LOGIN),
      userName(other.GetUserName()),
      password(other.GetPassword()),
      portal(other.GetPortal()),
      portalHistoryRefresh(other.IsPortalHistoryRefresh()),
      autoLogin(other.IsAutoLogin()),
      secureConnection(other.IsSecureConnection()),
      tenant(other.GetTenant()),
      displayName(other.GetDisplayName()),
      externalLogin(other.IsExternalLogin()),
      showLoginOption(other.GetShowLoginOption()),
      signInSource(other.GetSignInSource()),
      loginDespiteUnverifiedServer(other.IsLoginDespiteServerIdentityNotVerified()),
      portalService(other.GetPortalService()),
      guestLogin(other.IsGuestLogin()),
      internalLogin(other.IsInternalLogin()),
      responseKind(other.GetResponseKind()),
      bannerAcknowledged(other.IsBannerAcknowledged()),
      loginBannerShown(other.IsLoginBannerShown()),
      welcomeBannerShown(other.IsWelcomeBannerShown()),
      banner(other.GetLoginWelcomeBanner()),
      cacLogin(other.IsCacLogin()),
      cacLoginConfirmed(other.IsCacLoginConfirmed()),
      cacCertificate(other.GetCacCertificate()),
      cacCertificateIndex(other.GetCacCertificateIndex())
{
}

QString NDRequestResponseLogin::GetTenant() const
{
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, false);
    // The return value is constructed before guard is destroyed, so the string is copied while the
    // lock is held.
    return tenant;
}

void NDRequestResponseLogin::SetTenant(const QString& value)
{
    // Swapped in under the lock; the old text is released by this frame after the lock is gone.
    QString text(value);
    // Must stay declared after text: locals are destroyed in reverse order, so the lock goes first
    // and the old string second.
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, true);
    tenant.swap(text);
}

QString NDRequestResponseLogin::GetDisplayName() const
{
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, false);
    return displayName;
}

void NDRequestResponseLogin::SetDisplayName(const QString& value)
{
    // Swapped in under the lock; the old text is released by this frame after the lock is gone.
    QString text(value);
    // Declared after text for the same reason as in SetTenant.
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, true);
    displayName.swap(text);
}

bool NDRequestResponseLogin::IsLoginBannerShown() const
{
    // The flag is a plain bool, so reading it on one thread while another writes it is only
    // defined under the lock.
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, false);
    return loginBannerShown;
}

void NDRequestResponseLogin::SetLoginBannerShown(bool value)
{
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, true);
    loginBannerShown = value;
}

bool NDRequestResponseLogin::IsWelcomeBannerShown() const
{
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, false);
    return welcomeBannerShown;
}

void NDRequestResponseLogin::SetWelcomeBannerShown(bool value)
{
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, true);
    welcomeBannerShown = value;
}

bool NDRequestResponseLogin::IsBannerAcknowledged() const
{
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, false);
    return bannerAcknowledged;
}

void NDRequestResponseLogin::SetBannerAcknowledged(bool value)
{
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, true);
    bannerAcknowledged = value;
}

QSharedPointer<NDRequestResponseLoginWelcomeBanner> NDRequestResponseLogin::GetLoginWelcomeBanner()
    const
{
    LockButAutoUnlock guard;
    guard.Lock(&bannerLock, false);
    // The returned pointer is an owner too, so the caller's banner stays alive if
    // SetLoginWelcomeBanner replaces it afterwards.
    return banner;
}

void NDRequestResponseLogin::SetLoginWelcomeBanner(
    const QSharedPointer<NDRequestResponseLoginWelcomeBanner>& value)
{
    // The old banner is released outside the lock: its destructor must not run under it.
    QSharedPointer<NDRequestResponseLoginWelcomeBanner> old;
    {
        LockButAutoUnlock guard;
        guard.Lock(&bannerLock, true);
        // This second reference keeps the next assignment from destroying the old banner, even
        // when this message was its only owner.
        old = banner;
        banner = value;
    }
}
