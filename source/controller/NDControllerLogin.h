#pragma once
// The login sub-controller: keeps the portal state, the signed-in identity and the request that
// waits for a sign-in; drives the automatic, typed, external and room-link sign-ins with their
// answers, the certificate prompt, the login banners, the first contact list and the way out.
// GUI thread, except the guarded members, which any thread may read and write.

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include "NDController.h"
#include "NDRequestResponse.h"

class NDControllerLoginPrivate;
class NDLoginInfoCache;
class NDRequestResponseBuddyList;
class NDRequestResponseJoinLinkAsGuest;
class NDRequestResponseLogin;
class QDialog;

// Every interval of the class, in milliseconds.
struct NDControllerLoginTimes
{
    // Shows the login window when start-up brought no sign-in.
    int loginWindowMs = 90000;
    // Asks for the first contacts again after a failed answer.
    int reattemptAfterFailureMs = 1000;
    // Asks for the first contacts again once the bridge reports another entity id.
    int reattemptAfterEntityIdMs = 200;
    // Tells the user of a sign-out they did not ask for, unless a sign-in came meanwhile.
    int signedOutMessageMs = 7000;
};

class NDControllerLogin : public QObject
{
    Q_OBJECT

public:
    NDControllerLogin(NDController* controller, QObject* parent);
    // Internal: other intervals (tests shorten them).
    NDControllerLogin(NDController* controller, QObject* parent,
                      const NDControllerLoginTimes& times);
    // Stops the login-window timer; frees the pending login answer and the banner dialog.
    ~NDControllerLogin() override;

    // Once, from the controller's start-up.
    void Startup();
    // A sign-in request about to go to the client bridge.
    void BeginLogin(NDRequestResponseLogin* login);
    // A sign-in on behalf of a room link; always true.
    bool StartInternalLogin(const QString& userName, const QString& password, const QString& portal,
                            bool addToPortalHistory, bool automaticLogin);
    // Every login answer; what it keeps, sends on or frees is said where it happens.
    void HandleResponseLogin(NDRequestResponseLogin* answer);
    // A portal-history answer becomes the remembered-logins cache; the answer is freed and an
    // existing login window lists the new cache's portals. The cache before stays a child of this
    // object until it goes.
    void CacheLoginInfo(NDRequestResponse* answer);
    // An external or guest sign-in's answer, freed here; none means the session is gone and the
    // user goes offline as after the bridge's sign-out report.
    void HandleExternalLogin(NDRequestResponseLogin* answer);
    // A guest room-link answer of result 0; the caller keeps the answer.
    void HandleResponseGuestLink(NDRequestResponseJoinLinkAsGuest* answer);
    // The first contact list after a sign-in; freed here.
    void OnReceivedFirstTimeContacts(NDRequestResponseBuddyList* answer);
    void OnSignOutRequested();
    void OnSignedOut();
    // Whether the host part of the address differs from the logged portal's.
    bool IsDifferentPortal(const QString& portal) const;
    // The text between the first "//" and the next one; the whole text without one.
    static QString PortalHostPart(const QString& portal);
    // A banner's attempt time ("yyyy-MM-ddTHH:mm:ss.zzz" and a zone offset) as the dialog shows
    // it ("MM/dd/yyyy hh:mm:ss AP", local time); empty when it is not a date.
    static QString BannerAttemptTimeText(const QString& attemptTime);

    NDControllerPortalState GetPortalState() const;
    void SetPortalState(NDControllerPortalState state);
    bool IsLoggedIn() const;
    bool IsSessionActive() const;
    bool IsExternalOrReconnecting() const;
    bool IsLoggedOut() const;
    // The menu options of a portal state.
    static AppMenuState::Options MenuOptionsFor(NDControllerPortalState state);

    QString GetPortalAddress() const;
    void SetPortalAddress(const QString& value);
    QString GetTenant() const;
    void SetTenant(const QString& value);
    QString GetUserName() const;
    void SetUserName(const QString& value);
    QString GetDisplayName() const;
    void SetDisplayName(const QString& value);
    QString GetLoggedEntityId() const;
    // A changed id asks for the first contacts again a moment later.
    void SetLoggedEntityId(const QString& value);
    QString GetLoggedPortal() const;
    // An empty portal is never stored.
    void SetLoggedPortal(const QString& value);
    bool IsVersionChecked() const;
    void SetVersionChecked(bool value);
    // The successful answer kept until the first contacts arrive; owned here.
    NDRequestResponseLogin* GetPendingLogin() const;
    void SetPendingLogin(NDRequestResponseLogin* value);
    // Not owned: reads as none once the request is gone.
    NDRequestResponse* GetDeferredRequest() const;
    void SetDeferredRequest(NDRequestResponse* value);
    NDLoginInfoCache* GetLoginInfoCache() const;
    void SetLoginInfoCache(NDLoginInfoCache* value);
    bool IsFirstContactsReceived() const;
    int GetContactAttempts() const;
    // Empties the display name, the tenant and the user name; the logged portal stays.
    void ClearIdentity();

    void ShowLoginWindow(NDRequestResponseLogin* login, bool userDriven);
    void HideLoginWindow();
    // Emits the controller's SendRequest: the request goes to the client bridge.
    void SendRequest(NDRequestResponse* request);

    // Internal, for tests: the login-window timer, the banner dialog and the intervals.
    bool IsLoginWindowTimerActive() const;
    int GetLoginWindowTimerInterval() const;
    QDialog* GetBannerDialog() const { return bannerDialog; }
    // Shows the banner dialog that a sign-in completed during the call kept back.
    void ShowBannersAfterCall();
    const NDControllerLoginTimes& GetTimes() const;

Q_SIGNALS:
    void SigSendResponseToLoginWindow(NDRequestResponse* response);
    void SigPortalStateChanged(NDControllerPortalState portalState);
    void SigStartedInternalLogin(QString server, QString user);
    void SigMenuStatusChanged(AppMenuState::Options onlineState);
    void SigShowLoggingIn(bool doIShow);

public Q_SLOTS:
    void OnShowLoginWindowIfNotLoggedIn();
    void OnShowSignedOutIfRequired();
    void OnReattemptFirstContacts();
    void OnBannerAcknowledge();

private:
    friend class NDControllerLoginPrivate;

    QSharedPointer<NDControllerLoginPrivate> d;
    // Built on the first banner, deleted on acknowledgement.
    QPointer<QDialog> bannerDialog;
};
