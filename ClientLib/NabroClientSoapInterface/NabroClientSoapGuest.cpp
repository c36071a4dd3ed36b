/*
 * Takes a guest from a room link into its conference through a chain of SOAP exchanges, and sends
 * the endpoint details. One GuestRoad object on the caller's stack carries the context, the
 * request's record and the outcome values result, combined and stage from step to step. A step
 * that returns false cuts the chain short, and the two End methods turn the values into events for
 * the core. The steps must keep their order, since later ones use what earlier ones left in the
 * record, the context or the road. A cancel arrives as a change of the core's sign-in state, which
 * the steps poll after blocking calls.
 */
#include "NabroClientSoapGuest.h"

#include <openssl/crypto.h>
#include <string.h>

#include "AppNcsoapGuest.h"
#include "AppNcsoapLecture.h"
#include "AppNcsoapRooms.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapResults.h"
#include "NabroClientSoapSignIn.h"
#include "NabroClientSoapWorker.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
RuxLogCategory AppCategory()
{
    // The function-local static registers the category on the first call and returns the same one
    // afterwards; C++ makes that first initialisation thread-safe.
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

const NabroClientSoapCoreServices* S()
{
    return NabroClientSoapInterfaceCoreServices();
}

constexpr const char kGuestService[] = "NabroPortalGuestService";
// Sent as the ROOM_LINK result of a refused join in place of the mapped code, so the receiver sees
// one value whatever the portal answered.
constexpr uint32_t kJoinRefused = 1020;
constexpr uint32_t kNotBound = 1019;
// Counts the tries after the first one, so a portal that keeps answering 1019 gets six requests.
constexpr int kDetailsRetries = 5;

uint32_t State(AppLogic* core)
{
    return S()->GetSignInState(core);
}

void SetState(AppLogic* core, uint32_t state)
{
    S()->SetSignInState(core, state);
}

// Nothing here interrupts an exchange that is under way: a cancel takes effect at the next place
// that asks this.
bool Cancelled(AppLogic* core)
{
    return State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED;
}

// A null source is stored as an empty string, so optional fields need no check at the call.
void Copy(char* destination, size_t size, const char* source)
{
    RuxStrLCpy(destination, source ? source : "", size);
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    return RuxStrNCaseCmp(text, prefix, strlen(prefix)) == 0;
}

// The values of one guest road.
struct GuestRoad
{
    AppLogic* core;
    AppNcsoapContext* context;
    AppNcsoapGuestLogInRecord* record;
    const NabroClientPrivateWebProxyInfo* webProxy;
    int32_t guestProxyState;
    // Raw outcome of the latest exchange that stores one, and the value the road returns. The
    // features and endpoint details calls leave it alone because their failure does not end the
    // road.
    uint32_t result = 0;
    // The outcome after the HTTP status and the portal's own result code are mapped in; ROOM_LINK
    // reports this one. The two can differ: a refused sign-in may leave result at 500 and combined
    // at 1021.
    uint32_t combined = 0;
    // The step that a failure report will name. It is set right after the exchange, before the
    // outcome is looked at, so an early return already has the right stage.
    uint32_t stage = 0;
    uint32_t statusBeforeSignIn = 0;  // the endpoint status before the core had the guest's sign-in
    bool linked = false;
    bool stopping = false;
    bool featuresKnown = false;
    // The portal address last asked for its version, which is the text of the ROOM_LINK success
    // events. Failure reports use the record's address or the proxy's instead.
    char kept[257] = {};
    AppNcsoapPortalVersionRecord version{};

    // False when the road goes on to the sign-in end.
    bool AskVersion();
    bool SignIn();
    bool Link();
    bool Wait();
    // False when the join was refused (the sign-in end is skipped).
    bool Join();
    void EndSignIn(bool* cancelled);
    void EndRoomLink(bool cancelled);
};

// Makes at most two tries. Between them it may change the address or the proxy, so the context is
// set up again from the record at the top of each try.
bool GuestRoad::AskVersion()
{
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        AppNcsoapContextSetPortal(context, record->portalAddress, kGuestService, "", "");
        Copy(kept, sizeof kept, record->portalAddress);
        SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_VERSION);
        result = AppNcsoapGetPortalVersionRequest(context, &version, kGuestService);
        stage = NABRO_CLIENT_SOAP_ROOM_LINK_VERSION;
        combined = NabroClientPrivateMapHttpResult(static_cast<int32_t>(result),
                                                   version.head.httpStatus, version.resultCode);
        if (Cancelled(core))
            return false;
        if (combined == 0)
            return true;
        if (combined == 302)
        {
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "Got HTTP_302_REDIRECT error after %d attempt",
                    attempt);
            char target[257] = {};
            // The target is taken over only if the check accepts it; otherwise the road ends here
            // with 302 as its result.
            if (!NabroClientPrivateIsSecureRedirect(record->portalAddress, version.redirectUrl,
                                                    target))
                return false;
            Copy(record->portalAddress, sizeof record->portalAddress, target);
            continue;
        }
        if (combined == 28)
        {
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "Got TIMED_OUT error after %d attempt", attempt);
            // The version is a courtesy: after the last try the sign-in is still attempted.
            if (attempt == 2)
                return true;
            if (guestProxyState != 1 && !StartsWithNoCase(record->portalAddress, "https://"))
            {
                char rest[257];
                Copy(rest, sizeof rest,
                     record->portalAddress +
                         (StartsWithNoCase(record->portalAddress, "http://") ? 7 : 0));
                Copy(record->portalAddress, sizeof record->portalAddress, "https://");
                RuxStrLCat(record->portalAddress, rest, sizeof record->portalAddress);
                continue;
            }
            if (guestProxyState == 1)
            {
                // Clears the proxy in the context only. guestProxyState stays 1, so the sign-in
                // event later still names the proxy's address.
                AppNcsoapContextSetWebProxy(context, nullptr, nullptr, nullptr, nullptr);
                continue;
            }
            // A direct https address has no other way left to try, so its first time-out ends the
            // road.
            return false;
        }
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "GetPortalVersionRequest for guest login failed %d time with plugin error = %d "
                "and HTTP status code = %d using path = %s",
                attempt, static_cast<int>(combined), static_cast<int>(version.head.httpStatus),
                guestProxyState == 1 ? "Web Proxy" : "Direct");
        // A portal without the version operation: the version stays empty.
        return result == 500;
    }
    return true;
}

bool GuestRoad::SignIn()
{
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_SIGNING_IN);
    result = AppNcsoapLogInGuest(context, record);
    // Both kinds of redirect are reported as 302 from here on, so this must come before the
    // mapping.
    if (result == 301)
        result = 302;
    stage = NABRO_CLIENT_SOAP_ROOM_LINK_SIGNED_IN;
    combined = NabroClientPrivateMapHttpResult(static_cast<int32_t>(result),
                                               record->head.httpStatus, record->resultCode);
    // Checked before the next SetState, which would otherwise replace the cancelled state that
    // EndSignIn reads to tell a cancel from a failure.
    if (Cancelled(core))
        return false;
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_ANSWERED);
    // Sent before the result is checked, so a refused sign-in produces this event too.
    NabroClientPrivateSoapSendLogInEvent(
        core, result, guestProxyState == 1 ? webProxy->address : record->portalAddress,
        record->guestName);
    if (result != 0)
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(), "Guest login failed with error = %d",
                static_cast<int>(result));
        return false;
    }
    NabroClientPrivateSendRoomLinkEvent(core, NABRO_CLIENT_SOAP_ROOM_LINK_SIGNED_IN, kept, 0);
    // Failing to get the features does not stop the road; featuresKnown stays false and is passed
    // on to the linking step.
    if (NabroClientGetPortalFeatures(core, context, version.portalVersion) == 0)
    {
        NabroClientPrivateSoapApplyFeatures(core, context, NABRO_CLIENT_SOAP_REQUEST_KIND_GUEST);
        featuresKnown = true;
    }
    return true;
}

// Rewrites the guest's answer as a user's sign-in record, so that the linking code of the user's
// road can be reused.
bool GuestRoad::Link()
{
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_LINKING);
    AppNcsoapLogInRecord login;
    memset(&login, 0, sizeof login);
    Copy(login.portalAddress, sizeof login.portalAddress, record->portalAddress);
    Copy(login.userName, sizeof login.userName, record->guestUserName);
    Copy(login.nmAddress, sizeof login.nmAddress, record->nmAddress);
    Copy(login.pak, sizeof login.pak, record->pak);
    Copy(login.proxyAddress, sizeof login.proxyAddress, record->proxyAddress);
    // A tag given in the request wins over the one in the record's other field: with "loc-request"
    // and "loc-answer" the first is used.
    Copy(login.locationTag, sizeof login.locationTag,
         record->requestLocationTag[0] ? record->requestLocationTag : record->locationTag);
    Copy(login.reverseProxyAddress, sizeof login.reverseProxyAddress, record->reverseProxyAddress);
    Copy(login.clientIpAddress, sizeof login.clientIpAddress, record->clientIpAddress);
    Copy(login.pak2, sizeof login.pak2, record->pak2);
    login.proxyKind = record->proxyKind;
    login.clientType = record->clientType;
    // Must be read before the next call, which hands the sign-in to the core. An endpoint that
    // registers between that call and the wait then shows as a change from this value, and the
    // wait does not sleep for a wake that has already passed.
    statusBeforeSignIn = S()->GetEndpointStatus(core);
    result = LoginLinkEndPointAndReportSuccess(core, context, &login, featuresKnown,
                                               record->guestID, &version);
    // Wiped before the result is examined, so the copies of both secrets are gone on either way
    // out. OPENSSL_cleanse is used because a plain memset of a buffer that is not read again may
    // be optimised away.
    OPENSSL_cleanse(login.pak, sizeof login.pak);
    OPENSSL_cleanse(login.pak2, sizeof login.pak2);
    stage = NABRO_CLIENT_SOAP_ROOM_LINK_LINKED;
    // combined is not updated here and still holds the sign-in's code, so a failed link is
    // reported as stage 3 with result 0 while the road itself returns the link's error.
    if (result != 0 || Cancelled(core))
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "Guest login failed with error = %d loginstate = %d", static_cast<int>(result),
                static_cast<int>(State(core)));
        return false;
    }
    return true;
}

bool GuestRoad::Wait()
{
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_LINKED);
    // A wait that ends without a link leaves result at 0; linked is what lets EndSignIn turn that
    // into an error.
    linked = LoginWaitForLinking(core, &stopping, true, nullptr, &statusBeforeSignIn);
    if (!linked || Cancelled(core))
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "Guest login failed with error = %d loginstate = %d linked = %d",
                static_cast<int>(result), static_cast<int>(State(core)), linked ? 1 : 0);
        return false;
    }
    NabroClientPrivateSendRoomLinkEvent(core, NABRO_CLIENT_SOAP_ROOM_LINK_LINKED, kept, 0);
    if (Cancelled(core))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(), "Guest login cancelled in loginstate = 0");
        return false;
    }
    // The outcome is logged and then ignored: the join goes ahead even if the portal does not
    // support or refuses the details.
    if (NabroClientSetEndpointDetails(core, context, record->guestID) == 0)
        RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "Guest login - SetEndpoint features completed");
    else
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(), "Guest login - SetEndpoint features failed");
    return true;
}

bool GuestRoad::Join()
{
    AppNcsoapGuestJoinRecord join;
    memset(&join, 0, sizeof join);
    join.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK;
    join.head.httpStatus = 200;
    join.head.requestId = record->head.requestId;
    join.guestID = record->guestID;
    Copy(join.PIN, sizeof join.PIN, record->PIN);
    Copy(join.referenceNumber, sizeof join.referenceNumber, record->referenceNumber);
    result = AppNcsoapJoinConferenceGuest(context, &join);
    combined = NabroClientPrivateMapHttpResult(static_cast<int32_t>(result), join.head.httpStatus,
                                               join.resultCode);
    stage = NABRO_CLIENT_SOAP_ROOM_LINK_JOINED;
    OPENSSL_cleanse(join.PIN, sizeof join.PIN);
    // Decides by the joined flag and not by result. An answer whose text is "ok" instead of "OK"
    // gives result 0 with the flag unset and counts as a refusal.
    if (join.joined)
    {
        NabroClientPrivateSendRoomLinkEvent(core, NABRO_CLIENT_SOAP_ROOM_LINK_JOINED, kept, 0);
        return true;
    }
    combined = kJoinRefused;
    RUX_LOG(RUX_LOG_ERROR, AppCategory(),
            "NCSOAP_GUEST_LINK: AppNcsoapJoinConferenceGuest returned non-OK- error = %d, fault = "
            "%d, httop code = %d",
            static_cast<int>(result), static_cast<int>(join.faultType),
            static_cast<int>(join.head.httpStatus));
    // The reply has a fixed size with its data at the two ends: the 16-byte head at offset 0 and
    // the 8-byte tail at 5636 - 8 = 5628. The bytes between stay zero.
    uint8_t reply[NABRO_CLIENT_SOAP_GUEST_JOIN_REPLY_SIZE] = {};
    const NabroClientPrivateSoapOutEvent head{NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK, result,
                                              join.head.httpStatus, record->head.requestId};
    memcpy(reply, &head, sizeof head);
    const int32_t tail[2] = {join.resultCode, join.faultType};
    memcpy(reply + sizeof reply - sizeof tail, tail, sizeof tail);
    S()->SendOutEvent(core, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, reply, sizeof reply);
    return false;
}

void GuestRoad::EndSignIn(bool* cancelled)
{
    // Read once, so the cancelled flag handed back and the logged state cannot disagree.
    const uint32_t state = State(core);
    *cancelled = state == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED;
    // The later checks override the earlier ones: the exchange's error first, then "signed in but
    // not active" when result is 0 without a link, and a cancel above both.
    uint32_t status = result;
    if (result == 0 && !linked)
        status = NABRO_CLIENT_SOAP_ERROR_SIGNED_IN_NOT_ACTIVE;
    if (*cancelled)
        status = NABRO_CLIENT_SOAP_ERROR_CANCELLED;
    if (result != 0 || !linked || *cancelled)
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "Guest login failed error = %u, linked = %u and logninState = %u", result,
                static_cast<unsigned>(linked), state);
        S()->PostInEvent(core, NABRO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, nullptr, 0);
    }
    LoginReportSignInResult(core, result, status, linked, true);
    // Gives the caller an error where the exchanges themselves succeeded, such as a wait that ran
    // out. A result that is already an error is kept, even when the status is a cancel.
    if (result == 0 && status != 0)
        result = status;
}

void GuestRoad::EndRoomLink(bool cancelled)
{
    // A cancel is reported as one, whatever result the cancel left behind.
    if (cancelled)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(), "Guest login faileddue to user cancel");
        NabroClientPrivateSendRoomLinkEvent(core, NABRO_CLIENT_SOAP_ROOM_LINK_CANCELLED, kept, 0);
        S()->SetGuestPortalFeaturesStored(core, 0);
    }
    else if (result != 0 || combined != 0)
    {
        // A 407 got through the proxy comes under the proxy's name, so the user can be asked for
        // the right credentials; other failures name the portal.
        const bool proxyHost = guestProxyState == 1 && result == 407;
        NabroClientPrivateSendRoomLinkEvent(
            core, stage, proxyHost ? webProxy->address : record->portalAddress, combined);
        RUX_LOG(RUX_LOG_WARNING, AppCategory(), "Guest login failed error = %u, errorCombo = %u",
                result, combined);
        S()->SetGuestPortalFeaturesStored(core, 0);
    }
    // Comes last on each way out, the refused join included, so the core is back at idle when the
    // road returns.
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_IDLE);
}

void AppendServices(char* address, size_t size)
{
    const size_t length = strlen(address);
    if (length && address[length - 1] != '/' && length + 1 < size)
    {
        address[length] = '/';
        address[length + 1] = '\0';
    }
    if (!strstr(address, "services/"))
        RuxStrLCat(address, "services/", size);
}
}  // namespace

uint32_t NabroClientPrivateSoapRunGuestLinkRoad(AppLogic* core, AppNcsoapContext* context,
                                                AppNcsoapGuestLogInRecord* record,
                                                const NabroClientPrivateWebProxyInfo* webProxy,
                                                int32_t guestProxyState)
{
    // The braces fill the first five members by position, so a new member must go after them or be
    // added here too.
    GuestRoad road{core, context, record, webProxy, guestProxyState};
    memset(&road.version, 0, sizeof road.version);
    road.version.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_VERSION;
    road.version.head.httpStatus = 200;
    road.version.resultCode = 1001;
    AppendServices(record->portalAddress, sizeof record->portalAddress);
    S()->PostInEvent(core, NABRO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, nullptr, 0);
    RUX_LOG(RUX_LOG_DEBUG, AppCategory(), "Sending LogInGuest request to %s",
            record->portalAddress);

    bool cancelled = false;
    if (road.AskVersion() && road.SignIn() && road.Link() && road.Wait())
    {
        // The guest is signed in and linked by now, so a refused join skips EndSignIn and its
        // sign-out reports; only the room link is closed as failed.
        if (!road.Join())
        {
            road.EndRoomLink(false);
            return road.result;
        }
    }
    road.EndSignIn(&cancelled);
    road.EndRoomLink(cancelled);
    return road.result;
}

uint32_t NabroClientSetEndpointDetails(AppLogic* core, AppNcsoapContext* context, uint32_t guestId)
{
    if (!context->endpointDetailsSupported)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(),
                     "Endpoint details feature is not supported in this portal");
        return NABRO_CLIENT_SOAP_ERROR_NOT_SUPPORTED;
    }
    AppNcsoapEndpointDetailsRecord record;
    memset(&record, 0, sizeof record);
    record.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS;
    record.head.httpStatus = 200;
    record.resultCode = 1001;
    S()->GetEndpointIdentifier(core, record.EID, sizeof record.EID);
    NabroClientPrivateSoapApplicationFacts(record.applicationVersion, record.applicationName,
                                           record.deviceModel, record.applicationOs);
    record.guestID = static_cast<int32_t>(guestId);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "Sending SOAP SetEndPointDeatils request");
    uint32_t result = AppNcsoapSetEndpointDetails(context, &record);
    if (result == 0)
        return 0;
    RUX_LOG(RUX_LOG_ERROR, AppCategory(),
            "SetEndpointDetails Request failed with plugin error = %d and HTTP status code = %d",
            static_cast<int>(record.head.pluginResult), static_cast<int>(record.head.httpStatus));
    // A refused authentication is not a matter of waiting, so it returns without a retry.
    if (result == 401)
        return result;
    for (int attempt = 0;
         attempt < kDetailsRetries && record.resultCode == static_cast<int32_t>(kNotBound) &&
         S()->GetEndpointStatus(core) == 2;
         ++attempt)
    {
        S()->Pause(core, 1000);
        // The stored token belongs to a signed-in user, so a context on the guest service never
        // receives it.
        if (!strstr(context->servicePath, kGuestService))
        {
            char userName[128] = {};
            S()->GetUserName(core, userName, sizeof userName);
            char token[257] = {};
            S()->GetAuthToken(core, token, sizeof token);
            // The token is replaced only when the context is for the core's current user; after a
            // change of user the old context keeps its own password.
            if (strncmp(context->userName, userName, sizeof userName) == 0 &&
                strncmp(context->password, token, sizeof token) != 0)
            {
                // The core may have stored a new token while the user was not bound yet.
                RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(),
                             "The authentication token changed while SetEndpointDetails waited "
                             "for the user to be bound; using the stored one");
                NabroClientPrivateSoapSetContextPassword(context, token);
            }
            OPENSSL_cleanse(token, sizeof token);
        }
        // The record is reused, so the values the last answer left are reset first. Otherwise a
        // leftover 1019 could be taken for this try's answer and keep the loop going.
        record.resultCode = 1001;
        record.head.pluginResult = 0;
        record.head.httpStatus = 200;
        result = AppNcsoapSetEndpointDetails(context, &record);
        if (result == 0)
            RUX_LOG(RUX_LOG_INFO, AppCategory(),
                    "Response received for SetEndPointDetailsRequest Request after %d retry",
                    attempt);
    }
    return result;
}
