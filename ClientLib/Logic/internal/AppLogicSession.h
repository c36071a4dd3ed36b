#pragma once
// The account session of the client core: the sign-in records it accepts, the getters of the
// session's account, manager and portal parameters, the stored proxy lists and the certificate
// exception, and the sign-out. The sign-in and sign-out run on the event thread; the getters and
// the certificate-exception check are read from any thread (the portal request threads).

#include <stddef.h>
#include <stdint.h>

#include "NabroClientOutEventRecords.h"

struct AppLogic;
struct AppWpadWebProxyQuery;
struct AppWpadWebProxy;
struct NabroClientSignedInRecord;

enum AppManagerState : uint32_t
{
    MANAGER_STATE_INACTIVE = 0,
    MANAGER_STATE_REGISTERED = 1,
    MANAGER_STATE_ACTIVE = 2,
};

enum AppSignInKind : uint32_t
{
    SIGN_IN_KIND_REPEAT = 1,
    SIGN_IN_KIND_PORTAL = 2,
    SIGN_IN_KIND_CLIENT = 3,
};

// What a sign-out was raised by; the cause the desktop program sees is SignOffCauseOf's.
enum AppSignOffReason : uint32_t
{
    SIGN_OFF_REASON_NEW_LOGIN = 0,
    SIGN_OFF_REASON_USER = 1,
    SIGN_OFF_REASON_LOGIN_CANCELLED = 2,
    SIGN_OFF_REASON_UNAUTHORIZED = 3,
    SIGN_OFF_REASON_UNBOUND = 4,
    SIGN_OFF_REASON_BIND_TIMEOUT = 5,
    SIGN_OFF_REASON_MANAGER_RETRIES = 6,
};

// The cause of NABRO_CLIENT_OUT_EVENT_SIGNED_OUT for a reason; 0 when none is sent.
uint32_t AppLogicSignOffCauseOf(uint32_t reason);

// ---- Session getters: the guest record's value in a guest session, else the stored one ----
// Each copies into out (cut to size - 1; nothing for size 0) and answers out.
char* AppLogicGetCurrentServerAddress(AppLogic* logic, char* out, size_t size);
char* AppLogicGetCurrentServerPort(AppLogic* logic, char* out, size_t size);
char* AppLogicGetCurrentUserId(AppLogic* logic, char* out, size_t size);
char* AppLogicGetCurrentPassword(AppLogic* logic, char* out, size_t size);
char* AppLogicGetCurrentPortalAddress(AppLogic* logic, char* out, size_t size);
char* AppLogicGetCurrentPortalVersion(AppLogic* logic, char* out, size_t size);
char* AppLogicGetCurrentNabroManagerId(AppLogic* logic, char* out, size_t size);
char* AppLogicGetCurrentLocationTag(AppLogic* logic, char* out, size_t size);
char* AppLogicGetCurrentExternalAddress(AppLogic* logic, char* out, size_t size);
bool AppLogicIsCurrentConnectionSecured(AppLogic* logic);
bool AppLogicIsGuestSession(AppLogic* logic);

// The cookie of a browser sign-in: the record's first 512 bytes after the guest word (empty when
// the sign-in has none). Its first byte NUL means no cookie.
constexpr size_t kAppLogicSignedInCookieSize = 512;
char* AppLogicSignedInCookie(NabroClientSignedInRecord* record);
const char* AppLogicSignedInCookie(const NabroClientSignedInRecord* record);

// ---- Sign-in and sign-out (event thread) ----
// record may be null only for SIGN_IN_KIND_REPEAT.
void LogicSignIn(AppLogic* logic, const NabroClientSignedInRecord* record, uint32_t kind);
void LogicSignOff(AppLogic* logic, bool keepCertificateException, uint32_t reason);
// Rebuilds "Nabro Proxies" and "Reverse Proxies" from a sign-in record.
void UpdateProxyList(AppLogic* logic, const NabroClientSignedInRecord* record);
// Empties "Account Without Certificate" when it names another user or another portal.
void AppLogicClearCertificateExceptionIfOtherAccount(AppLogic* logic, const char* userName,
                                                     const char* portalAddress);
// The portal address as the sign-in stores it: "/" and "services/" appended when missing, at
// most size - 1 characters. True when it was corrected.
bool AppLogicCompletePortalAddress(const char* portal, char* out, size_t size);

// ---- The session's portal requests (event thread) ----
// NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER's record.
struct AppLogicInEventClientVersionOnServer
{
    char portalAddress[257];
    uint32_t value;
    uint8_t flag;
};
void AppLogicRequestClientVersionOnServer(AppLogic* logic,
                                          const AppLogicInEventClientVersionOnServer* record);
void AppLogicRequestClearRaiseHand(AppLogic* logic, uint8_t flag);
// A portal request of the desktop program (private in-event NCSOAP), size bytes of its record.
void AppLogicRequestPortal(AppLogic* logic, const void* record, size_t size);
// The user the desktop program shows: while the manager state is Active the display name, else
// the session's user; the empty text otherwise.
void AppLogicGetShownUser(AppLogic* logic, char* out, size_t size);

// ---- Portal features (any thread) ----
// The enabled value of a feature in the session's list (the guest's in a guest session).
uint8_t AppLogicGetPortalFeature(AppLogic* logic, uint32_t feature, uint8_t fallback);
// Feature 6 (TLS tunnelling) with default off.
bool IsNabroProxyTlsEnabled(AppLogic* logic);

// ---- Web proxy (any thread) ----
// Fills the query and the settings for a destination; true when a proxy method applies.
bool AppLogicCollectWebProxyConfiguration(AppLogic* logic, AppWpadWebProxyQuery* query,
                                          AppWpadWebProxy* settings, const char* destination);
bool AppLogicIsWebProxyConfigured(AppLogic* logic);

// ---- Manager connection (event thread) ----
// Sets managerState and reports it (NABRO_CLIENT_OUT_EVENT_SUBSCRIBING).
void SubscribeEvent(AppLogic* logic, uint32_t state);
// Starts the connection over from the first path.
bool LogicResetEmcp(AppLogic* logic);
// (Re)starts the EMCP client with the current path.
bool LogicRestartEmcp(AppLogic* logic);
void SetNextEmcpConnectionPath(AppLogic* logic);
// The media proxy or reverse proxy the session uses (hosts of 128, ports of 8 characters); type 0
// none, 1 media proxy, 2 reverse proxy.
void GetConfiguredProxyAddresses(AppLogic* logic, char* proxyHost, char* proxyPort,
                                 char* reverseHost, char* reversePort, uint32_t* type);
// The EMCP client's events (source EVENT_SOURCE_EMCP) and the desktop program's offline switch.
void OnEmcpEvent(AppLogic* logic, uint32_t event, const void* payload, size_t size);
void OnGuiSetOffline(AppLogic* logic, bool offline);
// False only when the manager is the host the stored certificate exception names.
bool AppLogicManagerNeedsVerification(AppLogic* logic, const char* managerHost);
// The stored exception's certificate fingerprint (its third field) into `out`, "" without one.
void AppLogicManagerExceptionFingerprint(AppLogic* logic, char* out, size_t size);
