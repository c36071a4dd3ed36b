/*
 * Holds the sign-in state and announces the portal state by signal when it changes. The handlers
 * for requests and answers write a log line and differ in what becomes of their argument: two of
 * them delete the answer, the others only look at the pointer.
 */
#include "NDControllerLogin.h"

#include "NDLog.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseLogin.h"

NDControllerLogin::NDControllerLogin(NDController* controller, QObject* parent)
    : QObject(parent), controller(controller)
{
}

NDControllerLogin::~NDControllerLogin() = default;

void NDControllerLogin::Startup()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Login startup ran"));
}

void NDControllerLogin::BeginLogin(NDRequestResponseLogin* login)
{
    if (login == nullptr)
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Begin login ran"));
}

bool NDControllerLogin::StartInternalLogin(const QString& userName, const QString& password,
                                           const QString& portal, bool addToPortalHistory,
                                           bool automaticLogin)
{
    // The password is not used and stays out of the log line below.
    Q_UNUSED(password);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Internal login ran (user=%1, portal=%2, history=%3, automatic=%4)")
              .arg(userName, portal)
              .arg(addToPortalHistory ? 1 : 0)
              .arg(automaticLogin ? 1 : 0));
    return true;
}

void NDControllerLogin::HandleResponseLogin(NDRequestResponseLogin* answer)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Login answer ran"));
    // Deleting null does nothing, so no check is needed; the caller must not touch the answer
    // after this call.
    delete answer;
}

void NDControllerLogin::CacheLoginInfo(NDRequestResponse* answer)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Login cache ran"));
    delete answer;
}

void NDControllerLogin::HandleResponseGuestLink(NDRequestResponseJoinLinkAsGuest* answer)
{
    if (answer == nullptr)
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Guest link answer ran"));
}

NDControllerPortalState NDControllerLogin::GetPortalState() const
{
    return portalState;
}

void NDControllerLogin::SetPortalState(NDControllerPortalState state)
{
    // Repeating the current state sends nothing, so the slots run once per change.
    if (state == portalState)
        return;
    portalState = state;
    emit SigPortalStateChanged(state);
}

// The plain and the secure signed-in state both count; every other state reads as signed out, also
// a connection that is just being restored.
bool NDControllerLogin::IsLoggedIn() const
{
    return portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
           portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

void NDControllerLogin::SetLoggedPortal(const QString& value)
{
    // An empty value leaves the earlier portal in place, so this setter cannot be used to clear
    // it.
    if (!value.isEmpty())
        loggedPortal = value;
}

// The portal address, the entity id and the logged portal keep their values. The three texts are
// emptied by separate calls, so a reader on another thread can meet one already empty and the next
// still filled.
void NDControllerLogin::ClearIdentity()
{
    displayName.Set(QString());
    tenant.Set(QString());
    userName.Set(QString());
}
