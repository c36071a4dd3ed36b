#pragma once
// The user's sign-in road (request code 8) and the pieces it shares with the guest's: the portal
// address rules, the portal version and sign-in exchanges, the endpoint link that hands the
// conference-manager data to the core, the wait until the manager has the endpoint, and the
// reports of the outcome. A road runs on its request's worker thread after the worker has chosen
// the service, found the web proxy and built the context; it reaches the core only through the
// seam and waits only on the core's linking sleeper.

#include <stddef.h>
#include <stdint.h>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapWebProxy.h"

// Values of the core's sign-in state the roads write (0, cancelled, only the core writes).
enum NabroClientSoapSignInState : uint32_t
{
    NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED = 0,
    NABRO_CLIENT_SOAP_SIGN_IN_IDLE = 1,
    NABRO_CLIENT_SOAP_SIGN_IN_VERSION = 2,
    NABRO_CLIENT_SOAP_SIGN_IN_VERSION_RETRIED = 3,
    NABRO_CLIENT_SOAP_SIGN_IN_USER_NAME = 4,
    NABRO_CLIENT_SOAP_SIGN_IN_SIGNING_IN = 5,
    NABRO_CLIENT_SOAP_SIGN_IN_ANSWERED = 6,
    NABRO_CLIENT_SOAP_SIGN_IN_WAIT_REGISTERED = 7,
    NABRO_CLIENT_SOAP_SIGN_IN_LINKING = 8,
    NABRO_CLIENT_SOAP_SIGN_IN_LINKED = 9,
    NABRO_CLIENT_SOAP_SIGN_IN_WAIT_ACTIVE = 10,
};

// Room-link stages of the ROOM_LINK out-event.
enum NabroClientSoapRoomLinkStage : uint32_t
{
    NABRO_CLIENT_SOAP_ROOM_LINK_NOTHING = 0,
    NABRO_CLIENT_SOAP_ROOM_LINK_VERSION = 1,
    NABRO_CLIENT_SOAP_ROOM_LINK_SIGNED_IN = 2,
    NABRO_CLIENT_SOAP_ROOM_LINK_LINKED = 3,
    NABRO_CLIENT_SOAP_ROOM_LINK_ROOM_FOUND = 4,
    NABRO_CLIENT_SOAP_ROOM_LINK_CANCELLED = 5,
    NABRO_CLIENT_SOAP_ROOM_LINK_JOINED = 6,
};

// A redirect that is not followed.
constexpr uint32_t NABRO_CLIENT_SOAP_REDIRECT_REFUSED = 6;

// ---- The road ----
// Code 8 after the worker's steps 1 to 5: the context as the worker built it, the request's own
// sign-in record, the web proxy it found (address empty: none) and its verify-peer flag. Every
// report goes out from here; the worker only frees the context and posts the reap. Returns the
// road's result (0 when signed in).
uint32_t NabroClientPrivateSoapRunLogInRoad(AppLogic* core, AppNcsoapContext* context,
                                            AppNcsoapLogInRecord* record,
                                            const NabroClientPrivateWebProxyInfo* webProxy,
                                            uint8_t verifyPeer);

// ---- Address rules ----
// True when the host of the text (after a "//" when it holds one, up to the next "/") is an IPv6
// literal without brackets.
bool NabroClientPrivateIsIpv6Address(const char* text);
// The user road's address edits, in place within 257 bytes: a scheme-less address gets "https://";
// one written with another scheme than https sets both flags (the first version try goes without
// the password; one move to https after a time-out); an IPv6 host gets brackets; the text ends in
// "/services/".
void NabroClientPrivateNormaliseLogInAddress(char* address /* 257 */, bool* withoutPasswordFirst,
                                             bool* mayUpgrade);
// True when a move from the address to the redirect may be followed: http to https on the same
// host and path. target (257 bytes) then holds the redirect up to and including "/services/".
bool NabroClientPrivateIsSecureRedirect(const char* address, const char* redirect, char* target);

// ---- Exchanges ----
// The portal version; under the CAC sign-in over the guest service on a context of its own,
// without credentials or the client certificate.
uint32_t NabroClientPrivateSoapGetPortalVersion(AppLogic* core, AppNcsoapContext* context,
                                                AppNcsoapPortalVersionRecord* record,
                                                const char* serviceName,
                                                const NabroClientPrivateWebProxyInfo* webProxy,
                                                uint8_t verifyPeer);
// The sign-in, in the form the portal version knows (without the client type for an unknown
// version and for 2.1, 2.2, 2.3 and 3.0).
uint32_t NabroClientPrivateSoapLogIn(AppLogic* core, AppNcsoapContext* context,
                                     AppNcsoapLogInRecord* record, const char* portalVersion);

// ---- The signed-in record ----
// The conference manager of a sign-in answer's manager address ("id@host[:port][;transport=tls]"),
// or the portal's host when the text is empty.
void NabroClientPrivateSoapFillManager(const char* nmAddress, const char* portalAddress,
                                       NabroClientSignedInRecord* signedIn);
// The media (kind 1) or reverse (kind 2) proxy of a sign-in answer.
void NabroClientPrivateSoapFillProxy(int32_t proxyKind, const char* proxyAddress,
                                     const char* reverseProxyAddress,
                                     NabroClientSignedInRecord* signedIn);

// Links the endpoint (a user's when guestId is 0, else the guest's) and posts the signed-in
// record: 0, 2003 when cancelled, else the link's result. linkRan, when given, tells whether the
// link exchange took place.
uint32_t LoginLinkEndPointAndReportSuccess(AppLogic* core, AppNcsoapContext* context,
                                           const AppNcsoapLogInRecord* record, bool versionKnown,
                                           uint32_t guestId,
                                           const AppNcsoapPortalVersionRecord* version,
                                           bool* linkRan = nullptr);
// Waits until the conference manager has the endpoint; true when it is active. stopping becomes
// true when the client stops during a wait. signedOutPosted, when given, tells whether the wait
// posted the signed-out event of a cancel. statusBeforeSignIn, when given, is the endpoint status
// the road read before it handed the core its sign-in: a guest's road, whose first wait otherwise
// waits for a wake of the manager, then ends at once on a registration that landed meanwhile.
bool LoginWaitForLinking(AppLogic* core, bool* stopping, bool guest,
                         bool* signedOutPosted = nullptr,
                         const uint32_t* statusBeforeSignIn = nullptr);

// ---- Reports ----
void LoginReportSignInResult(AppLogic* core, uint32_t result, uint32_t status, bool linked,
                             bool guest);
void LoginReportSignedInPortalAccount(AppLogic* core, const char* portalAddress,
                                      const char* userName, uint32_t result, bool linked);
void NabroClientPrivateSendRoomLinkEvent(AppLogic* core, uint32_t stage, const char* text,
                                         uint32_t result);
void NabroClientPrivateSendLoginRetryEvent(AppLogic* core, uint32_t value);
// LOGIN (2300): the result, the address (at most 256 characters) and the user name.
void NabroClientPrivateSoapSendLogInEvent(AppLogic* core, uint32_t result, const char* address,
                                          const char* userName);

// ---- Small helpers the guest road shares ----
// Replace one credential text of the context, keeping the others.
void NabroClientPrivateSoapSetContextUserName(AppNcsoapContext* context, const char* userName);
void NabroClientPrivateSoapSetContextPassword(AppNcsoapContext* context, const char* password);
// The context's feature level and endpoint-details flag from the core's feature record of the
// kind (1 user, 2 guest).
void NabroClientPrivateSoapApplyFeatures(AppLogic* core, AppNcsoapContext* context, uint32_t kind);
// The link's application elements: build tag (32), application name (24), machine model (24, or
// "Unknown Device") and the operating-system name (24).
void NabroClientPrivateSoapApplicationFacts(char* buildTag, char* applicationName,
                                            char* deviceModel, char* osName);
