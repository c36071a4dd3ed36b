#pragma once
// The login sub-controller: keeps the portal state, the signed-in identity and the request that
// waits for a sign-in, and announces the portal state to the controller. GUI thread, except the
// guarded texts, which any thread may read and write.

#include <QObject>
#include <QPointer>
#include <QString>

#include "NDController.h"
#include "NDLockGuard.h"
#include "NDRequestResponse.h"

class NDRequestResponseJoinLinkAsGuest;
class NDRequestResponseLogin;

class NDControllerLogin : public QObject
{
    Q_OBJECT

public:
    NDControllerLogin(NDController* controller, QObject* parent);
    ~NDControllerLogin() override;

    // Once, from the controller's start-up.
    void Startup();
    // A sign-in request about to go to the client bridge.
    void BeginLogin(NDRequestResponseLogin* login);
    // A sign-in on behalf of a room link; always true.
    bool StartInternalLogin(const QString& userName, const QString& password, const QString& portal,
                            bool addToPortalHistory, bool automaticLogin);
    // Every login answer; freed here until the sign-in flow keeps what it needs.
    void HandleResponseLogin(NDRequestResponseLogin* answer);
    // A portal-history answer; freed here.
    void CacheLoginInfo(NDRequestResponse* answer);
    // A guest room-link answer of result 0; the caller keeps the answer.
    void HandleResponseGuestLink(NDRequestResponseJoinLinkAsGuest* answer);

    NDControllerPortalState GetPortalState() const;
    void SetPortalState(NDControllerPortalState state);
    bool IsLoggedIn() const;

    QString GetPortalAddress() const { return portalAddress.Get(); }
    void SetPortalAddress(const QString& value) { portalAddress.Set(value); }
    QString GetTenant() const { return tenant.Get(); }
    void SetTenant(const QString& value) { tenant.Set(value); }
    QString GetUserName() const { return userName.Get(); }
    void SetUserName(const QString& value) { userName.Set(value); }
    QString GetDisplayName() const { return displayName.Get(); }
    void SetDisplayName(const QString& value) { displayName.Set(value); }
    QString GetLoggedEntityId() const { return loggedEntityId.Get(); }
    void SetLoggedEntityId(const QString& value) { loggedEntityId.Set(value); }
    QString GetLoggedPortal() const { return loggedPortal; }
    // An empty portal is never stored.
    void SetLoggedPortal(const QString& value);
    NDRequestResponseLogin* GetPendingLogin() const { return pendingLogin.Get(); }
    void SetPendingLogin(NDRequestResponseLogin* value) { pendingLogin.Set(value); }
    // Not owned: reads as none once the request is gone.
    NDRequestResponse* GetDeferredRequest() const { return deferredRequest.data(); }
    void SetDeferredRequest(NDRequestResponse* value) { deferredRequest = value; }
    // Empties the display name, the tenant and the user name.
    void ClearIdentity();

Q_SIGNALS:
    void SigSendResponseToLoginWindow(NDRequestResponse* response);
    void SigPortalStateChanged(NDControllerPortalState portalState);
    void SigStartedInternalLogin(QString server, QString user);
    void SigMenuStatusChanged(AppMenuState::Options onlineState);
    void SigShowLoggingIn(bool doIShow);

private:
    QPointer<NDController> controller;
    NDControllerPortalState portalState = ND_CONTROLLER_PORTAL_STATE_NONE;
    QPointer<NDRequestResponse> deferredRequest;
    NDGuarded<QString> portalAddress;
    NDGuarded<QString> tenant;
    NDGuarded<QString> userName;
    NDGuarded<QString> loggedEntityId;
    QString loggedPortal;
    NDGuarded<QString> displayName;
    NDGuarded<NDRequestResponseLogin*> pendingLogin;
};
