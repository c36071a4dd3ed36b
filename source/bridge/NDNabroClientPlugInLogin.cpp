// The bridge's share of signing in: the login request, the library's sign-in events, the
// remembered credentials, the portal features and banners that end every sign-in, the login type,
// the portal history, the certificate exception and the password change. Bridge thread only.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <QString>
#include <cstring>

#include "NDClientRecord.h"
#include "NDConfigurationFields.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingResponse.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseLoginWelcomeBanner.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalType.h"
#include "NDSecretStore.h"
#include "NDSettings.h"
#include "NabroClientConfigurationRecord.h"
#include "NabroClientOutEventRecords.h"

// Sign-in lines are written inside one frame so that a sign-in can be followed through the log.
#define ND_SIGNIN_LOG(level, text) ND_LOG(level, QStringLiteral("... Login... : %1)").arg(text))

namespace
{
// NABRO_CLIENT_IN_EVENT_LOGIN.
struct NDSignInLoginRecord
{
    // The three texts take 642 bytes, so clientType follows at offset 644 after two bytes of
    // padding. SendLoginInEvent starts from a zeroed record, which keeps leftovers out of the
    // padding and the unused ends of the texts.
    char portalAddress[257];
    char userName[128];
    char password[257];
    uint32_t clientType;
};

// NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED.
struct NDSignInLoginStartedRecord
{
    uint32_t mode;  // 0 external, 1 automatic
    char portalAddress[257];
    char userName[128];
    uint8_t guest;
};
// The fields end at byte 390, and the alignment of mode rounds the size up to 392. Incoming events
// are checked against this size, so a changed field would make the bridge reject or misread them.
static_assert(sizeof(NDSignInLoginStartedRecord) == 392);

// NABRO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA: the flag byte, and the entity record right
// after it (unaligned), as the library writes them.
struct NDSignInSelfAccountRecord
{
    // Kept as plain bytes because a struct of one flag byte and the entity could get padding
    // between them, and the entity would then be read from the wrong place.
    uint8_t bytes[1 + sizeof(NabroClientPortalEntity)];

    NabroClientPortalEntity Account() const
    {
        // Copied out instead of read in place, since the entity starts at offset 1 and may not be
        // aligned for its fields. The caller gets its own copy.
        NabroClientPortalEntity account;
        std::memcpy(&account, bytes + 1, sizeof account);
        return account;
    }
};

// NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE.
struct NDSignInCertificateRecord
{
    char name[512];
    uint32_t index;
};

// NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP with a portal address (codes 55 and 81) or none.
struct NDSignInPortalRequest
{
    uint32_t code;
    uint32_t requestId;
    // Requests without a portal are sent cut off before this field, as 8 bytes, so it has to stay
    // last; see SendPortalRequest.
    char portalAddress[257];
};

// Code 42.
struct NDSignInPasswordRequest
{
    uint32_t code;
    uint32_t requestId;
    char newPassword[257];
};

// These codes go out in the first field of a portal request. A result names its code in
// requestCode, and DispatchSignInPrivateOutEvent picks the handler for 54, 61 and 81 by it.
constexpr uint32_t kNDSignInFeaturesCode = 54;
constexpr uint32_t kNDSignInAnonymousFeaturesCode = 55;
constexpr uint32_t kNDSignInBannersCode = 61;
constexpr uint32_t kNDSignInPrefixCode = 70;
constexpr uint32_t kNDSignInLoginTypeCode = 81;
constexpr uint32_t kNDSignInChangePasswordPageCode = 75;
constexpr uint32_t kNDSignInPasswordCode = 42;
// The sizes AES-256-GCM works with here: a 32-byte key, a 12-byte nonce and a 16-byte tag. Text
// already stored was laid out by them, so changing one makes it unreadable.
constexpr int kNDSignInKeySize = 32;
constexpr int kNDSignInNonceSize = 12;
constexpr int kNDSignInTagSize = 16;
// Marks a password sealed by ProtectPassword. UnprotectPassword refuses text without it and skips
// exactly three characters, so the prefix and that number change together.
const char kNDSignInStoredPrefix[] = "v1:";

template <typename Record>
bool NDSignInCopy(Record* record, const char* param, NabroUint size)
{
    // A missing or short payload leaves the record as the caller prepared it. A longer one is
    // accepted and its tail ignored. The bytes are copied, so the payload needs no particular
    // alignment.
    if (param == nullptr || size < sizeof(Record))
        return false;
    std::memcpy(record, param, sizeof(Record));
    return true;
}

QString NDSignInBit(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// The client feature id of a desktop feature key; 16 for an unknown key.
uint32_t NDSignInFeatureIdOf(int key)
{
    // Indexed by the desktop key: key 3 gives id 9 and key 7 gives id 14. The position is the key,
    // so a new entry belongs at the end.
    static const uint32_t ids[] = {7, 8, 5, 9, 10, 13, 15, 14, 1};
    // Keys below 0 or above 8 get 16, which IsPortalFeatureEnabled takes as a feature that is off.
    if (key < 0 || key >= static_cast<int>(sizeof ids / sizeof ids[0]))
        return 16;
    return ids[key];
}
}  // namespace

void NDNabroClientPlugIn::SetCurrentLoginRequest(NDRequestResponseLogin* value)
{
    // Neither deletes nor answers the request tracked before; callers that own it fetch the
    // pointer first and settle that themselves.
    currentLoginRequest = value;
    // The facts are rebuilt from nothing, which also clears the answered mark. Code that needs the
    // earlier request's mark has to read it before this call, as LoginRequest does.
    loginFacts = LoginFacts();
    if (value != nullptr)
    {
        // Copied so that later steps can use these values even when the message has been answered
        // and is no longer the bridge's to read.
        loginFacts.portal = value->GetPortal();
        loginFacts.userName = value->GetUserName();
        loginFacts.password = value->GetPassword();
        loginFacts.clientReported = value->IsExternalLogin();
        loginFacts.guest = value->IsGuestLogin();
        loginFacts.external = value->GetSignInSource() == 2;
    }
}

void NDNabroClientPlugIn::StartSignIn()
{
    // A store given in the options takes the place of the system's. It is needed before a password
    // can be sealed or opened.
    secretStore = options.secretStore ? options.secretStore : NDMakeSystemSecretStore();
    ResetPortalFeatures();
}

void NDNabroClientPlugIn::FillSignInActions()
{
    using namespace NDPendingRequestsDefs;
    // The library's events queue their follow-up under these keys with SwitchToUi, and the action
    // does the work later. DoGetPortalFeatures leads to FinishSignIn, which first makes sure that
    // a login request is tracked.
    actions[DoFullLogin] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse&)
    { bridge.SendFullLogin(); };
    actions[DoGetPortalFeatures] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse&)
    { bridge.FinishSignIn(); };
    actions[DoExternalLoginStarted] =
        [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse& item)
    { bridge.OnExternalLoginStarted(item); };
    actions[DoSubscribing] = [](NDNabroClientPlugIn& bridge, const SmartNDPendingResponse& item)
    { bridge.OnSubscribing(item); };
}

bool NDNabroClientPlugIn::DispatchSignInPrivateOutEvent(uint32_t event, const char* param,
                                                        NabroUint size)
{
    // True means the event was dealt with here, even if it was ignored or too short. False leaves
    // it to the caller, as for portal results with other request codes or a payload too short for
    // its head.
    switch (event)
    {
        case NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS:
            // A status that arrives after the sign-out would otherwise write the remembered
            // credentials again and start the portal requests of a session that has ended.
            // SendLoginInEvent and OnSignInOutEvent lift this block.
            if (signedOutSinceSignIn)
            {
                ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("Portal communication status after the "
                                                          "sign-out ignored"));
                return true;
            }
            // Both the status byte and the token byte are needed. A shorter payload is passed on
            // as null and handled as an incomplete automatic sign-in.
            OnReceivedAutoLoginStatus(param != nullptr && size >= 2 ? param : nullptr);
            return true;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL"));
            autoLoginOutcome = 2;
            OnReceivedAutoLoginStatus(nullptr);
            return true;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED:
            if (param == nullptr || size < sizeof(NDSignInLoginStartedRecord))
            {
                ND_LOG(ND_LOG_WARNING, QStringLiteral("Short payload for out-event %1 (%2 bytes)")
                                           .arg(event)
                                           .arg(size));
                return true;
            }
            // Passes on the size of the known record and not that of the payload, which may be
            // longer. OnExternalLoginStarted checks the size again before it reads.
            SwitchToUi(NDPendingRequestsDefs::DoExternalLoginStarted, param,
                       static_cast<int>(sizeof(NDSignInLoginStartedRecord)));
            return true;
        case NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP:
            break;
        default:
            return false;
    }
    // The head is read first because its request code tells which longer record the payload should
    // hold.
    NabroClientPrivateSoapOutEvent head{};
    if (!NDSignInCopy(&head, param, size))
        return false;
    switch (head.requestCode)
    {
        case kNDSignInFeaturesCode:
        {
            NabroClientPrivateSoapOutEventGetPortalFeatures features{};
            if (!NDSignInCopy(&features, param, size))
            {
                // An error result may come without its list: the head says enough.
                features = NDZeroedRecord<NabroClientPrivateSoapOutEventGetPortalFeatures>();
                features.head = head;
                // A result that claims success but lacks its list is turned into an error.
                // Otherwise the zeroed list would pass for a portal that names no features.
                if (head.pluginResult == 0)
                    features.head.pluginResult = 1;
            }
            // The result does not say for whom it was asked. OnSignInOutEvent sets this flag
            // before the guest's request goes out, and the guest handler clears it.
            if (guestPortalFeatures)
                OnGotPortalFeaturesForGuest(features);
            else
                OnGotPortalFeatures(features);
            return true;
        }
        case kNDSignInBannersCode:
        {
            auto banner = NDZeroedRecord<NabroClientPrivateSoapOutEventLoginWelcomeBanner>();
            if (!NDSignInCopy(&banner, param, size))
            {
                banner.head = head;
                // A banner result that is too short still has to end the sign-in, so it is passed
                // on as one without a banner.
                banner.result = NDRequestResponseLoginWelcomeBanner::kStatusNoBanner;
            }
            OnNotifyOnSignedIn(&banner);
            return true;
        }
        case kNDSignInLoginTypeCode:
        {
            auto loginType = NDZeroedRecord<NabroClientPrivateSoapOutEventGetLoginType>();
            if (!NDSignInCopy(&loginType, param, size))
            {
                loginType.head = head;
                // Marks a result without its type as failed, so that OnHandleLoginType falls back
                // to type 1 and does not read the zeroed field as an answer.
                if (head.pluginResult == 0)
                    loginType.head.pluginResult = 1;
            }
            OnHandleLoginType(&loginType);
            return true;
        }
        default:
            return false;
    }
}

// ---- Requests ----

void NDNabroClientPlugIn::LoginRequest(NDRequestResponseLogin* request)
{
    if (request == nullptr)
        return;
    // The switches of the portal signed in to before must not stay in force while the new one has
    // not reported its own.
    ResetPortalFeatures();
    if (request->IsLoginDespiteServerIdentityNotVerified())
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Calling HandleLoginDespiteServerIdentityNotVerified"));
        HandleLoginDespiteServerIdentityNotVerified(request);
    }
    // Has to come before the login is sent and tracked: for a confirmed certificate login it
    // empties the user name and password, and both the login record and loginFacts are filled from
    // the request.
    SetLoginRequestForCac(request);
    ND_SIGNIN_LOG(
        ND_LOG_INFO,
        QStringLiteral("LoginRequest:(%1),(%2)").arg(request->GetPortal(), request->GetUserName()));
    // The library would refuse a login while the cancelled sign-in is still ending. The request is
    // tracked all the same, and EndCancelledSignIn sends it later.
    loginHeld = cancelledSignInEnding;
    if (loginHeld)
        ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("Login held until the cancelled sign-in ends"));
    else
        SendLoginInEvent(request);
    // An earlier request nobody was answered on is the bridge's; an answered one is the
    // controller's.
    NDRequestResponseLogin* earlier = currentLoginRequest.data();
    // Read before SetCurrentLoginRequest resets the facts. Taken afterwards it would be false, and
    // a request the controller already holds would be deleted.
    const bool earlierAnswered = loginFacts.answered;
    SetCurrentLoginRequest(request);
    if (earlier != nullptr && earlier != request && !earlierAnswered)
        delete earlier;
    // State 1 with an unanswered request is what LogoutRequest takes for a sign-in under way, to
    // be cancelled and not signed off.
    loginState = 1;
}

void NDNabroClientPlugIn::SendLoginInEvent(NDRequestResponseLogin* request)
{
    // Lifted before the event goes out, so that the portal status of the new sign-in is not
    // dropped as a leftover of the last session.
    signedOutSinceSignIn = false;
    auto record = NDZeroedRecord<NDSignInLoginRecord>();
    NDPutText(record.portalAddress, request->GetPortal(), NDTextEncoding::Utf8);
    NDPutText(record.userName, request->GetUserName(), NDTextEncoding::Utf8);
    NDPutText(record.password, request->GetPassword(), NDTextEncoding::Utf8);
    record.clientType = static_cast<uint32_t>(GetClientType());
    api.sendEvent(NABRO_CLIENT_IN_EVENT_LOGIN, &record, sizeof record);
    // The record holds the password in plain text. OPENSSL_cleanse is used because a plain memset
    // just before the end of the function may be optimized away.
    OPENSSL_cleanse(&record, sizeof record);
}

void NDNabroClientPlugIn::LogoutRequest(NDRequestResponse* request)
{
    // All three conditions are needed. Once the request has been answered, the user is leaving a
    // session and a sign-off is right, even if loginState is still 1.
    if (loginState == 1 && !currentLoginRequest.isNull() && !loginFacts.answered)
        CancelSignIn();
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Sending logout request"));
        api.sendEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0);
    }
    // Done for a cancel as well as a sign-off. User, password and portal are overwritten with
    // empty texts, so SendFullLogin finds nothing to sign in with at the next start.
    StoreLoginCredentials(false, QString(), QString(), QString(), false);
    delete request;
}

// Gives up the tracked login without answering it. A held login never reached the library, so it
// is just dropped, and cancelledSignInEnding stays set for the earlier sign-in that is still
// ending.
void NDNabroClientPlugIn::CancelSignIn()
{
    // A sign-off now would mark the library idle while its sign-in still runs: that sign-in would
    // go on, refuse the next login and answer it when its own wait ends. The cancel ends it at its
    // next step, and the library signs off the part already done itself.
    if (loginHeld)
        ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("Held login dropped"));
    else if (api.sendEvent(NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL, nullptr, 0))
    {
        ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("Sign-in cancelled"));
        // Set only when the library took the cancel. Until OnSignedInOutEvent or
        // OnSignedOutOutEvent sees the end of that sign-in, LoginRequest holds back new logins.
        cancelledSignInEnding = true;
    }
    loginHeld = false;
    // Never answered, so still the bridge's; the window that gave up on it waits for nothing.
    NDRequestResponseLogin* abandoned = currentLoginRequest.data();
    // Untracked before it is deleted, so that neither currentLoginRequest nor loginFacts goes on
    // describing a request that is gone.
    SetCurrentLoginRequest(nullptr);
    delete abandoned;
    loginState = 2;
}

// The end of the sign-in the library was asked to cancel: the held login goes now.
void NDNabroClientPlugIn::EndCancelledSignIn()
{
    ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("The cancelled sign-in ended"));
    // Cleared even when no login is held, since otherwise the next LoginRequest would wait for an
    // end that has already been seen.
    cancelledSignInEnding = false;
    if (!loginHeld)
        return;
    loginHeld = false;
    if (!currentLoginRequest.isNull())
        SendLoginInEvent(currentLoginRequest.data());
}

void NDNabroClientPlugIn::HandlePortalHistory(NDRequestResponsePortalHistory* request)
{
    if (request == nullptr)
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("We will attempt to get login history"));
    // The request is made with a fixed record of 1964 bytes. It starts as zeros and is parsed
    // whole, so what the library does not fill reads as zero.
    QByteArray record(1964, '\0');
    const NabroUint result = api.sendRequest(NABRO_CLIENT_REQUEST_GET_PORTAL_HISTORY, record.data(),
                                             static_cast<NabroUint>(record.size()));
    if (result != 0)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error getting portal history"));
        // Not answered: the request ends here.
        delete request;
        return;
    }
    // The request takes in the history and then serves as its own answer, so it must not be
    // deleted on this path.
    request->ParseClientHistory(std::as_bytes(
        std::span<const char>(record.constData(), static_cast<size_t>(record.size()))));
    SendResponse(request);
}

void NDNabroClientPlugIn::HandlePortalLoginType(NDRequestResponsePortalType* request)
{
    GetPortalType(request, true);
}

// ---- Out-events ----

void NDNabroClientPlugIn::OnLoginOutEvent(const NabroClientOutEventLogIn* record)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("NABRO_CLIENT_OUT_EVENT_LOGIN event intercepted."));
    NDRequestResponseLogin* request = currentLoginRequest.data();
    // Result 0 is no failure and leaves the request tracked; a successful sign-in is answered
    // later by OnNotifyOnSignedIn. OnSignedOutOutEvent also calls this method, with records it
    // makes up itself.
    if (record == nullptr || request == nullptr || record->result == 0)
        return;
    request->SetStatus(2);
    // Translates the library's result into the client's error code: 401 becomes 1 and 407 becomes
    // 4, for instance. A result without a case keeps the error code the request had, and status 2
    // still marks the failure.
    switch (record->result)
    {
        case 60:
            request->SetErrorCode(6);
            request->SetPortalService(NDGetText(record->portalAddress, NDTextEncoding::Latin1));
            break;
        case 302:
            request->SetErrorCode(3);
            break;
        case 401:
            request->SetErrorCode(1);
            break;
        case 406:
            request->SetErrorCode(17);
            break;
        case 407:
            request->SetErrorCode(4);
            break;
        case 2002:
        case 2003:
            request->SetErrorCode(kNDLoginErrorTimedOut);
            break;
        default:
            break;
    }
    // Untracked before it is sent, because the answer then belongs to its receiver. The lines
    // after the send read the record and not the request.
    SetCurrentLoginRequest(nullptr);
    SendResponse(request);
    ND_SIGNIN_LOG(ND_LOG_INFO,
                  QStringLiteral("Login credentials rejected. Reason=%1").arg(record->result));
    loginState = 2;
}

void NDNabroClientPlugIn::OnSignInOutEvent(const char* param, NabroUint size)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("NABRO_CLIENT_OUT_EVENT_SIGN_IN event intercepted."));
    NabroClientOutEventSignIn record{};
    if (!NDSignInCopy(&record, param, size))
        return;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("NABRO_CLIENT_OUT_EVENT_SIGN_IN: guest login (%1)").arg(record.guest));
    signedOutSinceSignIn = false;
    // Without a tracked request the library has signed in by itself. One is made so that the later
    // steps have something to fill in and to answer with.
    if (currentLoginRequest.isNull())
    {
        auto* created = new NDRequestResponseLogin(QString(), QString(), QString(), false, true);
        // Set before the request is tracked, because SetCurrentLoginRequest copies this mark into
        // loginFacts.clientReported, which is tested further down and in OnSignedInOutEvent.
        created->SetExternalLogin(true);
        created->SetStatus(1);
        SetCurrentLoginRequest(created);
    }
    NDRequestResponseLogin* request = currentLoginRequest.data();
    request->SetShowLoginOption(record.showStartMeeting == 1);
    request->SetSignInSource(static_cast<int>(record.kind));
    request->SetGuestLogin(record.guest == 1);
    // The facts were taken before these values were known, so they are brought into line with the
    // request here.
    loginFacts.guest = record.guest == 1;
    loginFacts.external = record.kind == 2;
    if (record.guest == 1)
    {
        // Set before the request is sent, so that its result goes to OnGotPortalFeaturesForGuest.
        // A failed send is not to end the sign-in, hence the false on the next line.
        guestPortalFeatures = true;
        HandlePortalFeatures(false);
    }
    // A login that was asked for gets its account details now. One the client reported gets them
    // in OnSignedInOutEvent, from the current user.
    if (!loginFacts.clientReported)
    {
        ObtainUserDetails(request);
        request->SetSecureConnection(record.secured != 0);
    }
}

void NDNabroClientPlugIn::OnSignedInOutEvent()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("NABRO_CLIENT_OUT_EVENT_SIGNED_IN event intercepted."));
    if (cancelledSignInEnding)
    {
        // Complete before the cancel reached the library: the user gave up on it all the same.
        ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("Signing off the sign-in that was cancelled"));
        api.sendEvent(NABRO_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0);
        // Must come before EndCancelledSignIn. That call may send the held login, which clears the
        // mark again; in the other order the new sign-in's portal status would be ignored.
        signedOutSinceSignIn = true;
        EndCancelledSignIn();
        return;
    }
    NDRequestResponseLogin* request = currentLoginRequest.data();
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("No pending request. Must be autologin"));
        return;
    }
    if (NDCustomizationManager::IsSamlAuthentication() && pendingJoinAsUser &&
        pendingJoinAsUser->IsLoggedIn())
        HandleRoomEntityFromKey(pendingJoinAsUser.data());
    // The session stands, so SendFullLogin must not try the remembered credentials any more.
    loginFlag = false;
    // A sign-in the client reported has its details refreshed and leaves loginState as it is; the
    // lines below are for a login that was asked for.
    if (loginFacts.clientReported)
    {
        ObtainCurrentUserDetails(request);
        request->SetSecureConnection(IsConectionSecure());
        return;
    }
    // State 4 is what lets OnSignedOutOutEvent report a sign-out by the server. The request is not
    // answered yet: that waits for the portal features and banners.
    loginState = 4;
    request->SetStatus(1);
}

void NDNabroClientPlugIn::OnSignedOutOutEvent(const char* param, NabroUint size)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("NABRO_CLIENT_OUT_SIGNED_OUT event intercepted."));
    NabroClientOutEventSignedOut record{};
    // When the payload cannot be read the record stays zero, and a zero cause would look like a
    // real one. Each branch below therefore tests read first.
    const bool read = NDSignInCopy(&record, param, size);
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("Signed out event received with error %1").arg(record.status));
    signedOutSinceSignIn = true;
    if (read && record.cause == 2 && loginState == 4)
        emit ServerSignOut();
    // Tested before the tracked request, because that request may be the held login. This sign-out
    // belongs to the cancelled sign-in, and taking it for the new login would answer that one as
    // rejected before it was sent.
    if (read && record.cause == 0 && cancelledSignInEnding)
        EndCancelledSignIn();
    else if (read && record.cause == 0 && !currentLoginRequest.isNull())
    {
        // 2002: the manager never made the endpoint active; 2003: the sign-in was cancelled.
        // Neither is a refusal of the credentials.
        auto result = NDZeroedRecord<NabroClientOutEventLogIn>();
        // Reduces the many status values to those OnLoginOutEvent is given: 60 stays 60, 6 and 408
        // become 408, and 2002 and 2003 are kept. Others count as refused credentials, so 500
        // becomes 401 and ends as error code 1.
        result.result = record.status == 60                              ? 60
                        : record.status == 408 || record.status == 6     ? 408
                        : record.status == 2002 || record.status == 2003 ? record.status
                                                                         : 401;
        OnLoginOutEvent(&result);
    }
    else if (read && record.cause == 4 && !currentLoginRequest.isNull() && !loginFacts.answered)
    {
        // The portal refused the session (401) before the sign-in was answered: the sign-in is
        // refused, rather than answered later by the portal requests still under way.
        auto result = NDZeroedRecord<NabroClientOutEventLogIn>();
        result.result = 401;
        OnLoginOutEvent(&result);
    }
    emit SignedOut();
}

// ---- Automatic sign-in ----

void NDNabroClientPlugIn::OnReceivedAutoLoginStatus(const char* record)
{
    // The first byte tells whether the sign-in is complete and the second whether a token came
    // with it: 1,1 takes the token path and 1,0 the path without. A null record or a zero first
    // byte means manual sign-in.
    if (record != nullptr)
    {
        const bool complete = record[0] == 1;
        const bool token = record[1] == 1;
        ND_SIGNIN_LOG(ND_LOG_INFO,
                      QStringLiteral("  OnReceivedAutoLoginStatus (status=%1) and (useToken=%2)")
                          .arg(NDSignInBit(complete), NDSignInBit(token)));
        if (record[0] != 0)
        {
            if (token)
                OnReceivedAutoLoginStatusCompleteWithToken();
            else
                OnReceivedAutoLoginStatusCompleteWithoutToken();
            return;
        }
    }
    OnReceivedAutoLoginStatusIncomplete();
}

void NDNabroClientPlugIn::OnReceivedAutoLoginStatusCompleteWithToken()
{
    // The portal is taken from the facts, since the tracked message may be shared with the
    // controller by now.
    const QString portal =
        currentLoginRequest.isNull() ? QStringLiteral("unknown") : loginFacts.portal;
    ND_SIGNIN_LOG(ND_LOG_INFO,
                  QStringLiteral("Valid token. We are working with newer version of portal"));
    autoLoginOutcome = 4;
    loginFlag = false;
    // With a token neither user nor password is kept. IsValidToken becomes true, and SendFullLogin
    // then leaves the remembered credentials alone.
    StoreLoginCredentials(true, QString(), QString(), portal, false);
    SwitchToUi(NDPendingRequestsDefs::DoGetPortalFeatures, nullptr, 0);
}

void NDNabroClientPlugIn::OnReceivedAutoLoginStatusCompleteWithoutToken()
{
    ND_SIGNIN_LOG(ND_LOG_INFO,
                  QStringLiteral("No valid token. We are working with older version of portal. "
                                 "User account info cached"));
    if (!currentLoginRequest.isNull())
    {
        // Without a token the next start needs the credentials themselves, so they are remembered;
        // StoreLoginCredentials seals the password before writing it.
        StoreLoginCredentials(false, loginFacts.userName, loginFacts.password, loginFacts.portal,
                              false);
        SwitchToUi(NDPendingRequestsDefs::DoGetPortalFeatures, nullptr, 0);
        return;
    }
    ND_LOG(ND_LOG_WARNING, QStringLiteral("We have logged in but no saved credentials. "));
    // With no tracked login there is nothing to remember and no request to finish, so the user is
    // led to a manual sign-in.
    OnReceivedAutoLoginStatusIncomplete();
}

void NDNabroClientPlugIn::OnReceivedAutoLoginStatusIncomplete()
{
    ND_SIGNIN_LOG(ND_LOG_INFO,
                  QStringLiteral("Please move ahead with manual sign in as we received "
                                 "NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL"));
    // The last argument limits the write to IsValidToken. User, password and portal have to
    // survive, because the DoFullLogin step queued next reads them.
    StoreLoginCredentials(false, QString(), QString(), QString(), true);
    SwitchToUi(NDPendingRequestsDefs::DoFullLogin, nullptr, 0);
}

// Tries the remembered credentials once or, failing that, answers with error 15 so that the user
// is asked to sign in. The attempt needs three things: no valid token on record, loginFlag set,
// and both a user and a portal saved.
void NDNabroClientPlugIn::SendFullLogin()
{
    ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("NDPendingRequestsDefs::DoFullLogin"));
    QString user, password, portal;
    if (NDSettingsRead(QString(), QStringLiteral("IsValidToken")).toBool())
        ND_SIGNIN_LOG(ND_LOG_DEBUG, QStringLiteral("Why are we here. We have a valid token"));
    else if (!loginFlag)
        ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("SendFullLogin is simply ignored and we ask the "
                                                  "user to relogin as we know we cant auto login"));
    else
    {
        user = NDSettingsRead(QString(), QStringLiteral("LastUser")).toString();
        password = NDSettingsRead(QString(), QStringLiteral("LastPassword")).toString();
        // Opened in place. Text that cannot be opened becomes empty, and the attempt is still
        // made, as the test below looks at user and portal only.
        UnprotectPassword(password);
        portal = NDSettingsRead(QString(), QStringLiteral("LastPortal")).toString();
        if (user.isEmpty() || portal.isEmpty())
            ND_SIGNIN_LOG(ND_LOG_DEBUG,
                          QStringLiteral("Probably first time as there is nothing saved"));
        else
        {
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Attempting auto login manually :-)"));
            // Cleared before the attempt. If this login also ends as incomplete, the next
            // DoFullLogin takes the failure path and does not repeat the same credentials.
            loginFlag = false;
            LoginRequest(new NDRequestResponseLogin(user, password, portal, true, true));
            return;
        }
    }
    NDRequestResponseLogin* request = GetOrMakePendingLogin(user, password, portal);
    // The pending login may be the notice of a sign-in the client made by itself at the manager
    // (a restart whose endpoint the manager still binds to the user): its failure is the answer
    // that asks the user to sign in, not one more notice of that sign-in, which the controller
    // would take for the sign-in already noted and leave the start waiting.
    request->SetResponseKind(0);
    request->SetFailed(15);
    SetCurrentLoginRequest(nullptr);
    SendResponse(request);
}

void NDNabroClientPlugIn::FinishSignIn()
{
    // An automatic sign-in can get here without a tracked request. ObtainPortalDetails may return
    // null; OnGotPortalFeatures then still applies the features but has nobody to answer.
    if (currentLoginRequest.isNull())
        SetCurrentLoginRequest(ObtainPortalDetails());
    // True because the user is waiting: if the request cannot even be sent, the sign-in is
    // answered at once without banners.
    HandlePortalFeatures(true);
}

void NDNabroClientPlugIn::OnExternalLoginStarted(const SmartNDPendingResponse& item)
{
    NDSignInLoginStartedRecord record{};
    if (!item || !NDSignInCopy(&record, reinterpret_cast<const char*>(item->GetData()),
                               static_cast<NabroUint>(item->GetSize())))
        return;
    // Leaves out just the automatic sign-in of a user who is no guest. A guest goes on in either
    // mode, and so does an external sign-in.
    if (record.guest == 0 && record.mode != 0)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("currently nothing to do in this situation"));
        return;
    }
    // Allows SendFullLogin to try the remembered credentials, should the library then report that
    // it has none of its own.
    loginFlag = true;
    NDRequestResponseLogin* notification = ObtainPortalDetails();
    if (notification == nullptr)
        return;
    notification->SetShowLoginOption(true);
    notification->SetSignInSource(2);
    notification->SetGuestLogin(true);
    notification->SetStatus(1);
    // The event's user and portal replace those ObtainPortalDetails read from the library, because
    // they name the sign-in that has just started.
    notification->SetUserName(NDGetText(record.userName, NDTextEncoding::Utf8));
    notification->SetPortal(NDGetText(record.portalAddress, NDTextEncoding::Utf8));
    // Tells the notices apart: 1 for a sign-in that has started, 2 for the one OnSubscribing
    // detects, and 0 for the answer to a login.
    notification->SetResponseKind(1);
    if (NDRequestResponseLogin* current = currentLoginRequest.data())
    {
        // Only while the bridge has not answered it is the object the bridge's alone.
        if (!loginFacts.answered)
            current->SetPortal(notification->GetPortal());
        // Updated even when the message itself may no longer be changed, since
        // StoreLoginCredentials is given the portal from the facts.
        loginFacts.portal = notification->GetPortal();
    }
    ND_SIGNIN_LOG(ND_LOG_INFO,
                  QStringLiteral("login process has somehow started for (user=%1)  (server=%2) "
                                 "\n\t\t(ShowLoginOption=%3) (PortalService=%4)")
                      .arg(notification->GetUserName(), notification->GetPortal(),
                           NDSignInBit(notification->GetShowLoginOption()),
                           notification->GetPortalService()));
    SendResponse(notification);
}

void NDNabroClientPlugIn::OnSubscribing(const SmartNDPendingResponse& item)
{
    uint32_t status = 0;
    if (!item || item->GetSize() < static_cast<int>(sizeof status))
        return;
    std::memcpy(&status, item->GetData(), sizeof status);
    if (status != 2)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received (endpointStatus=%1)").arg(status));
        return;
    }
    // The tracked login is the user's own, neither guest nor external, and gets its answer by the
    // usual path. A notice here would announce the same sign-in twice.
    if (!currentLoginRequest.isNull() && !loginFacts.guest && !loginFacts.external)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Ignoring subscribing request as it is a valid login "
                                           "request from genuine login =%1")
                                .arg(status));
        return;
    }
    NDRequestResponseLogin* notification = ObtainPortalDetails();
    if (notification == nullptr)
        return;
    notification->SetShowLoginOption(true);
    notification->SetSignInSource(2);
    notification->SetGuestLogin(true);
    notification->SetStatus(1);
    notification->SetResponseKind(2);
    ND_SIGNIN_LOG(ND_LOG_INFO,
                  QStringLiteral("OnSubscribing External login detected (user=%1)  (server=%2) "
                                 "\n\t\t(ShowLoginOption=%3) (PortalService=%4)")
                      .arg(notification->GetUserName(), notification->GetPortal(),
                           NDSignInBit(notification->GetShowLoginOption()),
                           notification->GetPortalService()));
    ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("Getting version features before returning to user"));
    // SendResponse gives the notification away, so the bridge tracks a copy of its own. Without it
    // the portal features that follow would find no request to fill in.
    if (currentLoginRequest.isNull())
    {
        auto* copy = new NDRequestResponseLogin(*notification);
        copy->SetExternalLogin(true);
        copy->SetShowLoginOption(true);
        copy->SetSignInSource(2);
        copy->SetGuestLogin(true);
        copy->SetStatus(1);
        copy->SetResponseKind(2);
        copy->SetSecureConnection(notification->IsSecureConnection());
        SetCurrentLoginRequest(copy);
    }
    SendResponse(notification);
}

// ---- Helpers ----

void NDNabroClientPlugIn::SetLoginRequestForCac(NDRequestResponseLogin* request)
{
    // All three are needed: a certificate login, the user's confirmation and a certificate name.
    // Otherwise the request keeps its user name and password.
    if (!request->IsCacLogin() || !request->IsCacLoginConfirmed() ||
        request->GetCacCertificate().isEmpty())
        return;
    auto record = NDZeroedRecord<NDSignInCertificateRecord>();
    NDPutText(record.name, request->GetCacCertificate(), NDTextEncoding::Utf8);
    record.index = static_cast<uint32_t>(request->GetCacCertificateIndex());
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, &record,
                           sizeof record) != 0)
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral(
                   "Failed to set NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE"));
    // The certificate stands in for the credentials, so the login record built next carries
    // neither. This is done even when setting the certificate failed.
    request->SetUserName(QString());
    request->SetPassword(QString());
}

// Builds a new login message from the library's current user and connection; the caller owns it.
// If either of those two requests fails the result is null, while missing account data costs only
// the tenant.
NDRequestResponseLogin* NDNabroClientPlugIn::ObtainPortalDetails()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: ObtainPortalDetails"));
    auto user = NDZeroedRecord<NDSignInCurrentUserRecord>();
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user) != 0)
        return nullptr;
    auto connectivity = NDZeroedRecord<NDSignInConnectivityRecord>();
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &connectivity,
                        sizeof connectivity) != 0)
        return nullptr;
    auto* login = new NDRequestResponseLogin(
        NDGetText(user.userId, NDTextEncoding::Latin1), QString(),
        NDGetText(connectivity.portalAddress, NDTextEncoding::Latin1), false, true);
    login->SetSecureConnection(connectivity.secure == 1);
    login->SetExternalLogin(true);
    // The callers that send the result as a notice turn this on themselves; FinishSignIn tracks it
    // with the option off.
    login->SetShowLoginOption(false);
    login->SetSignInSource(2);
    login->SetLoginDespiteServerIdentityNotVerified(false);
    login->SetDisplayName(NDGetText(user.displayName, NDTextEncoding::Utf8));
    NDSignInSelfAccountRecord account{};
    std::memset(&account, 0, sizeof account);
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, &account,
                           sizeof account) == 0)
        login->SetTenant(NDGetText(account.Account().tenant, NDTextEncoding::Utf8));
    return login;
}

// Tells whether the user's own sign-in, and not a guest's or an external one, is in force. The
// bridge's facts rule out most cases without a request; then the library has to confirm that the
// connection is not a guest's.
bool NDNabroClientPlugIn::IsOwnSignInActive()
{
    // The facts, not the message: the login controller frees its record of the sign-in once the
    // first contacts have come.
    if (!loginFacts.answered || loginFacts.guest || loginFacts.external || signedOutSinceSignIn)
        return false;
    auto connectivity = NDZeroedRecord<NDSignInConnectivityRecord>();
    // A failed request counts as not signed in.
    return api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &connectivity,
                           sizeof connectivity) == 0 &&
           connectivity.guest == 0;
}

void NDNabroClientPlugIn::ObtainUserDetails(NDRequestResponseLogin* request)
{
    NDSignInSelfAccountRecord account{};
    std::memset(&account, 0, sizeof account);
    // On failure the request keeps the tenant and display name it had.
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, &account,
                           sizeof account) != 0)
        return;
    const NabroClientPortalEntity entity = account.Account();
    request->SetTenant(NDGetText(entity.tenant, NDTextEncoding::Utf8));
    request->SetDisplayName(NDGetText(entity.displayName, NDTextEncoding::Utf8));
}

void NDNabroClientPlugIn::ObtainCurrentUserDetails(NDRequestResponseLogin* request)
{
    auto user = NDZeroedRecord<NDSignInCurrentUserRecord>();
    if (request == nullptr ||
        api.sendRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user) != 0)
        return;
    request->SetDisplayName(NDGetText(user.displayName, NDTextEncoding::Utf8));
    const QString userId = NDGetText(user.userId, NDTextEncoding::Latin1);
    request->SetUserName(userId);
    // The facts follow the library's own form of the user id, which is what the log and the
    // remembered credentials take from them afterwards.
    loginFacts.userName = userId;
}

bool NDNabroClientPlugIn::IsConectionSecure()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: IsConectionSecure"));
    auto connectivity = NDZeroedRecord<NDSignInConnectivityRecord>();
    // A request that fails is reported as an insecure connection, never as a secure one.
    return api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &connectivity,
                           sizeof connectivity) == 0 &&
           connectivity.secure == 1;
}

NDRequestResponseLogin* NDNabroClientPlugIn::GetOrMakePendingLogin(const QString& userName,
                                                                   const QString& password,
                                                                   const QString& portal)
{
    // A tracked login wins and the three arguments are then ignored. A new one is returned
    // untracked, so the caller has to send it or delete it.
    if (NDRequestResponseLogin* current = currentLoginRequest.data())
        return current;
    return new NDRequestResponseLogin(userName, password, portal, true, true);
}

// ---- Remembered credentials ----

void NDNabroClientPlugIn::StoreLoginCredentials(bool validToken, const QString& userName,
                                                const QString& password, const QString& portal,
                                                bool tokenOnly)
{
    // Written in both modes; tokenOnly protects the three entries below from being overwritten.
    NDSettingsWrite(QString(), QStringLiteral("IsValidToken"), validToken);
    if (!tokenOnly)
    {
        // Sealing works in place, so it is done on a copy. An empty password is stored as it is,
        // which lets a sign-out clear the entry without asking the secret store for a key.
        QString stored = password;
        if (!stored.isEmpty())
            ProtectPassword(stored);
        NDSettingsWrite(QString(), QStringLiteral("LastUser"), userName);
        NDSettingsWrite(QString(), QStringLiteral("LastPassword"), stored);
        NDSettingsWrite(QString(), QStringLiteral("LastPortal"), portal);
    }
    // Written through at once: the settings store saves later from the GUI thread's loop, and a
    // quit right after a sign-out would otherwise leave the old account remembered.
    NDSettings()->sync();
}

// Returns a key of exactly 32 bytes or nothing. Only sealing may create one: a new key could not
// open a password sealed earlier, so UnprotectPassword asks with create off.
QByteArray NDNabroClientPlugIn::RememberedPasswordKey(bool create)
{
    if (!secretStore || !secretStore->IsAvailable())
    {
        // Logged once, as this can be reached with every password that is sealed or opened.
        if (!noSecretStoreLogged)
            ND_LOG(ND_LOG_INFO, QStringLiteral("No secret store; the password is not remembered"));
        noSecretStoreLogged = true;
        return {};
    }
    QByteArray key = secretStore->ReadKey();
    // A stored key of another length counts as no key. With create set it is replaced below, and
    // text sealed under an earlier key can then no longer be opened.
    if (key.size() == kNDSignInKeySize || !create)
        return key.size() == kNDSignInKeySize ? key : QByteArray();
    key.resize(kNDSignInKeySize);
    // The key is used only once the store has accepted it. A password sealed with a key that was
    // not kept could never be opened again.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kNDSignInKeySize) != 1 ||
        !secretStore->WriteKey(key))
    {
        OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("The secret store keeps no key; the password is not remembered"));
        return {};
    }
    return key;
}

void NDNabroClientPlugIn::ProtectPassword(QString& text)
{
    QByteArray plain = text.toUtf8();
    // Emptied before anything can fail, so that on each failure path the caller stores an empty
    // text and not the plain password.
    text.clear();
    QByteArray key = RememberedPasswordKey(true);
    if (key.isEmpty())
    {
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return;
    }
    // The layout is nonce, cipher text, tag. A password of 10 bytes gives 12 + 10 + 16 = 38 bytes,
    // which is 52 characters in Base64 and 55 with the prefix.
    QByteArray sealed(kNDSignInNonceSize + plain.size() + kNDSignInTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A new random nonce for each sealing, written at the front where UnprotectPassword reads it.
    // Under GCM the same nonce must not be used twice with one key.
    bool ok = RAND_bytes(out, kNDSignInNonceSize) == 1;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int final = 0;
    // The chain stops at the first step that fails. The order is fixed by GCM: the tag exists only
    // after the final step, and it is written right behind the cipher text.
    ok = ok && context != nullptr &&
         EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                            reinterpret_cast<const unsigned char*>(key.constData()), out) == 1 &&
         EVP_EncryptUpdate(context, out + kNDSignInNonceSize, &written,
                           reinterpret_cast<const unsigned char*>(plain.constData()),
                           static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(context, out + kNDSignInNonceSize + written, &final) == 1 &&
         EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kNDSignInTagSize,
                             out + kNDSignInNonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(context);
    // Password and key are wiped whether or not the sealing worked, so neither stays behind in
    // freed memory.
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    if (ok)
        text = QLatin1String(kNDSignInStoredPrefix) + QString::fromLatin1(sealed.toBase64());
}

void NDNabroClientPlugIn::UnprotectPassword(QString& text)
{
    const QString stored = text;
    text.clear();
    // Text that was not written by ProtectPassword, an empty entry included, comes out empty and
    // is not taken for a password.
    if (!stored.startsWith(QLatin1String(kNDSignInStoredPrefix)))
        return;
    // A damaged entry decodes to nothing instead of to partial bytes, and the size check after it
    // then ends the method.
    const QByteArray sealed =
        QByteArray::fromBase64(stored.mid(3).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (sealed.size() < kNDSignInNonceSize + kNDSignInTagSize)
        return;
    QByteArray key = RememberedPasswordKey(false);
    if (key.isEmpty())
        return;
    // What remains between nonce and tag: of 38 bytes, 38 - 12 - 16 = 10 are cipher text. The
    // check above keeps this from going below zero.
    const int cipherSize = static_cast<int>(sealed.size()) - kNDSignInNonceSize - kNDSignInTagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    // One byte more than needed, so that the buffer is not empty when there is no cipher text.
    QByteArray plain(cipherSize + 1, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int final = 0;
    // The tag has to be set before the final step, because that step compares it. A changed entry
    // or another key fails there, and the text stays empty.
    const bool ok =
        context != nullptr &&
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), in) == 1 &&
        EVP_DecryptUpdate(context, out, &written, in + kNDSignInNonceSize, cipherSize) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kNDSignInTagSize,
                            const_cast<unsigned char*>(in + kNDSignInNonceSize + cipherSize)) ==
            1 &&
        EVP_DecryptFinal_ex(context, out + written, &final) == 1;
    EVP_CIPHER_CTX_free(context);
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    // The decrypted bytes are used only after the tag has matched; until then they are unverified.
    if (ok)
        text = QString::fromUtf8(plain.constData(), written + final);
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
}

// ---- Certificate exception and password change ----

void NDNabroClientPlugIn::HandleLoginDespiteServerIdentityNotVerified(
    NDRequestResponseLogin* request)
{
    // The library takes the configuration as a whole, so it is read, changed in one field and
    // written back. If the read fails nothing is written, since the zeroed record would overwrite
    // the other settings.
    auto configuration = std::make_unique<NabroClientRequestConfiguration>();
    std::memset(configuration.get(), 0, sizeof *configuration);
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, configuration.get(),
                        sizeof *configuration) != 0)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Error NABRO_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX  "));
        return;
    }
    const QString account =
        NDCertificateExceptionText(request->GetPortal(), request->GetUserName());
    NDPutText(configuration->accountWithoutCertificate, account, NDTextEncoding::Latin1);
    if (api.sendRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, configuration.get(),
                        sizeof *configuration) != 0)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error NABRO_CLIENT_REQUEST_SET_CONFIGURATION  "));
        return;
    }
    // The user's decision, with portal and user only.
    ND_LOG(ND_LOG_INFO, QStringLiteral("Certificate exception recorded for %1 (user %2)")
                            .arg(request->GetPortal(), request->GetUserName()));
    // Cleared only after the exception has been stored; on both failure paths the request keeps
    // its error code.
    request->SetErrorCode(0);
}

void NDNabroClientPlugIn::HandlePortalPassword(const QString& password)
{
    // An empty text or the marker for an unchanged password means there is nothing to change, so
    // the portal is not asked.
    if (password.isEmpty() || password == QLatin1String(NDUnchangedPasswordMarker))
        return;
    auto record = NDZeroedRecord<NDSignInPasswordRequest>();
    record.code = kNDSignInPasswordCode;
    record.requestId = static_cast<uint32_t>(NDNextRequestId());
    // UTF-8, as the sign-in sends it: the next sign-in must send the same bytes.
    NDPutText(record.newPassword, password, NDTextEncoding::Utf8);
    const bool sent = api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
    // Wiped right after sending, whether or not the library took the event, because the record
    // holds the new password in plain text.
    OPENSSL_cleanse(&record, sizeof record);
    ND_LOG(ND_LOG_INFO, sent ? QStringLiteral("Password update request sent")
                             : QStringLiteral("Failed to update password"));
}

// ---- Portal features, banners and login type ----

bool NDNabroClientPlugIn::SendPortalRequest(uint32_t code, uint32_t requestId,
                                            const QString* portal)
{
    auto record = NDZeroedRecord<NDSignInPortalRequest>();
    record.code = code;
    record.requestId = requestId;
    // The pointer decides the length, not the text: an empty portal still sends the full 268-byte
    // record, while null sends just the 8 bytes of code and request id.
    if (portal != nullptr)
    {
        NDPutText(record.portalAddress, *portal, NDTextEncoding::Utf8);
        return api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
    }
    return api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record,
                         offsetof(NDSignInPortalRequest, portalAddress));
}

bool NDNabroClientPlugIn::IsPortalFeatureEnabled(
    int key, const NabroClientPrivateSoapOutEventGetPortalFeatures& features, bool defaultValue)
{
    const uint32_t id = NDSignInFeatureIdOf(key);
    // Here 16 is the mark for an unknown key. It gives false even if the caller's default is true.
    if (id == 16)
        return false;
    // Here 16 is the most entries that are looked at: a result claiming 40 is read up to the
    // sixteenth. The first entry with the id decides, and the default applies only if none has it.
    const uint32_t count = std::min<uint32_t>(features.featureList.count, 16);
    for (uint32_t i = 0; i < count; ++i)
        if (features.featureList.features[i].feature == id)
            return features.featureList.features[i].enabled == 1;
    return defaultValue;
}

void NDNabroClientPlugIn::ResetPortalFeatures()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Portal features reset"));
    // Both chats start allowed and the other switches here start off, the same defaults
    // OnGotPortalFeatures uses for features a portal does not list.
    html5ModeratorFlag = false;
    NDCustomizationManager::SetPrivateChatEnabledForPortal(true);
    NDCustomizationManager::SetPublicChatEnabledForPortal(true);
    NDCustomizationManager::Set16TilesEnabledForPortal(false);
    NDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
    NDCustomizationManager::SetPortalFeature6EnabledForPortal(false);
}

void NDNabroClientPlugIn::HandlePortalFeatures(bool notifyOnFailure)
{
    if (SendPortalRequest(kNDSignInFeaturesCode, 0, nullptr))
        ND_LOG(ND_LOG_INFO, QStringLiteral("Get portal features sent"));
    else
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error portal features"));
        // No result will come for a request that was not sent, so a waiting sign-in has to be
        // ended here. Callers with nobody waiting pass false.
        if (notifyOnFailure)
            OnNotifyOnSignedIn(nullptr);
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Requesting portal prefix"));
    // Sent whether or not the features request went out; nothing in the sign-in waits for it.
    SendPortalRequest(kNDSignInPrefixCode, static_cast<uint32_t>(NDNextRequestId()), nullptr);
}

void NDNabroClientPlugIn::OnRetryPortalFeatures()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Ready to retry portal features"));
    // The sign-in was already answered before the retry was queued, so a failed send must not
    // answer it again.
    HandlePortalFeatures(false);
}

void NDNabroClientPlugIn::OnGotPortalFeatures(
    const NabroClientPrivateSoapOutEventGetPortalFeatures& features)
{
    NDRequestResponseLogin* request = currentLoginRequest.data();
    // A portal that cannot report its features does not stop the sign-in: it is answered without
    // banners.
    if (features.head.pluginResult != 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Portal sends error while getting portal features"));
        if (request != nullptr)
        {
            request->SetWelcomeBannerShown(false);
            request->SetLoginBannerShown(false);
            ResetPortalFeatures();
        }
        OnNotifyOnSignedIn(nullptr);
        // Result 28 alone is tried again. The sign-in has been answered by then, so a later result
        // changes the switches and the banner fields but not the rest of the request.
        if (features.head.pluginResult == 28)
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral("We will retry portal feature after some time"));
            SwitchToUi(NDPendingRequestsDefs::DoRetryPortalFeatures, nullptr, 0);
        }
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Success calling portalfeatures"));
    // The first argument is the desktop key, not the portal's id: key 2 looks for id 5 and key 3
    // for id 9. The last one applies when the portal does not list the feature, so chat stays on
    // with a portal that says nothing about it.
    html5ModeratorFlag = IsPortalFeatureEnabled(2, features, false);
    NDCustomizationManager::SetPrivateChatEnabledForPortal(
        IsPortalFeatureEnabled(3, features, true));
    NDCustomizationManager::SetPublicChatEnabledForPortal(
        IsPortalFeatureEnabled(4, features, true));
    NDCustomizationManager::Set16TilesEnabledForPortal(IsPortalFeatureEnabled(5, features, false));
    NDCustomizationManager::SetScheduledRoomEnabledForPortal(
        IsPortalFeatureEnabled(8, features, false));
    NDCustomizationManager::SetPortalFeature6EnabledForPortal(
        IsPortalFeatureEnabled(6, features, false));
    NDCustomizationManager::SetChangePasswordHtmlEnabledForPortal(
        IsPortalFeatureEnabled(7, features, false));
    // Tested after the switches are set, because they hold for the client as a whole and not just
    // for a tracked login.
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("unset login request"));
        OnNotifyOnSignedIn(nullptr);
        return;
    }
    const bool welcome = IsPortalFeatureEnabled(1, features, false);
    const bool login = IsPortalFeatureEnabled(0, features, false);
    request->SetWelcomeBannerShown(welcome);
    request->SetLoginBannerShown(login);
    ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("welcome banner =%1").arg(NDSignInBit(welcome)));
    ND_SIGNIN_LOG(ND_LOG_INFO, QStringLiteral("login banner = %1").arg(NDSignInBit(login)));
    // With no banner to fetch the sign-in is answered now. Otherwise the answer waits for the
    // banner result, which reaches OnNotifyOnSignedIn through DispatchSignInPrivateOutEvent.
    if (!welcome && !login)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("banner features are not enabled"));
        OnNotifyOnSignedIn(nullptr);
        return;
    }
    if (SendPortalRequest(kNDSignInBannersCode, 0, nullptr))
        ND_LOG(ND_LOG_INFO, QStringLiteral("Get Login and Welcome banners sent"));
    else
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error Login and Welcome banners"));
        // No banner result will follow, so the sign-in is answered here instead of being left
        // waiting.
        OnNotifyOnSignedIn(nullptr);
    }
}

void NDNabroClientPlugIn::OnGotPortalFeaturesForGuest(
    const NabroClientPrivateSoapOutEventGetPortalFeatures& features)
{
    // Cleared first, on the error path too, so that the next features result goes to the handler
    // for a signed-in user.
    guestPortalFeatures = false;
    if (features.head.pluginResult != 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Portal does not support version request"));
        ResetPortalFeatures();
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Success calling portalfeatures"));
    const bool privateChat = IsPortalFeatureEnabled(3, features, true);
    NDCustomizationManager::SetPrivateChatEnabledForPortal(privateChat);
    // Both chat switches are kept under the guest's portal, where ApplyRememberedGuestFeatures
    // finds them again.
    WriteGuestFeature(guestPortalAddress, QStringLiteral("PrivateChatEnabledForPortal"),
                      privateChat);
    const bool groupChat = IsPortalFeatureEnabled(4, features, true);
    NDCustomizationManager::SetPublicChatEnabledForPortal(groupChat);
    WriteGuestFeature(guestPortalAddress, QStringLiteral("PublicChatEnabledForPortal"), groupChat);
    NDCustomizationManager::Set16TilesEnabledForPortal(IsPortalFeatureEnabled(5, features, false));
    NDCustomizationManager::SetScheduledRoomEnabledForPortal(
        IsPortalFeatureEnabled(8, features, false));
    NDCustomizationManager::SetPortalFeature6EnabledForPortal(false);
    // Cleared last, since both writes above use the address as part of their key.
    guestPortalAddress.clear();
}

void NDNabroClientPlugIn::ApplyRememberedGuestFeatures(const QString& portal)
{
    html5ModeratorFlag =
        ReadGuestFeature(portal, QStringLiteral("PortalSupportsHtml5Moderator"), false);
    // Unlike a result from the portal, a missing entry here means off: for a portal with nothing
    // remembered both chats are disabled.
    NDCustomizationManager::SetPrivateChatEnabledForPortal(
        ReadGuestFeature(portal, QStringLiteral("PrivateChatEnabledForPortal"), false));
    NDCustomizationManager::SetPublicChatEnabledForPortal(
        ReadGuestFeature(portal, QStringLiteral("PublicChatEnabledForPortal"), false));
    NDCustomizationManager::Set16TilesEnabledForPortal(false);
    NDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
}

bool NDNabroClientPlugIn::ReadGuestFeature(const QString& portal, const QString& name,
                                           bool defaultValue)
{
    const QString key = QStringLiteral("%1-%2").arg(portal, name);
    const QVariant value = NDSettingsRead(QStringLiteral("GuestFeatures"), key);
    // An entry that was never written is told apart from one stored as false; only the former
    // gives the default.
    return value.isValid() ? value.toBool() : defaultValue;
}

void NDNabroClientPlugIn::WriteGuestFeature(const QString& portal, const QString& name, bool value)
{
    // The key has to be built as ReadGuestFeature builds it: portal "p" and name
    // "PublicChatEnabledForPortal" give "p-PublicChatEnabledForPortal".
    NDSettingsWrite(QStringLiteral("GuestFeatures"), QStringLiteral("%1-%2").arg(portal, name),
                    value);
}

void NDNabroClientPlugIn::OnNotifyOnSignedIn(
    NabroClientPrivateSoapOutEventLoginWelcomeBanner* banner)
{
    // Ends a sign-in by answering the tracked request. It is reached from the banner result and
    // from each path that gives up on features or banners, which pass null; with no request
    // tracked there is nothing to answer.
    NDRequestResponseLogin* request = currentLoginRequest.data();
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("login details are null"));
        return;
    }
    // Answered once already, the object is the controller's too: only the fields kept under its
    // lock change (the others hold these values since the first answer).
    if (!loginFacts.answered)
    {
        request->SetShowLoginOption(true);
        request->SetSignInSource(3);
        request->SetGuestLogin(false);
        request->SetResponseKind(0);
        request->SetStatus(1);
    }
    // From here the sign-in counts as the user's own. IsOwnSignInActive and OnSubscribing read
    // these two facts.
    loginFacts.guest = false;
    loginFacts.external = false;
    if (banner != nullptr && banner->result != NDRequestResponseLoginWelcomeBanner::kStatusNoBanner)
    {
        // The banner object is built from the raw bytes starting at this field, kRecordSize of
        // them, so the order of the fields from here on matters.
        const auto* bytes = reinterpret_cast<const std::byte*>(&banner->loginBanner);
        request->SetLoginWelcomeBanner(QSharedPointer<NDRequestResponseLoginWelcomeBanner>::create(
            std::span<const std::byte>(bytes, NDRequestResponseLoginWelcomeBanner::kRecordSize)));
    }
    else
    {
        // The features may have promised banners that did not come. Left set, the flags would
        // announce a banner the request does not carry.
        request->SetLoginBannerShown(false);
        request->SetWelcomeBannerShown(false);
    }
    pendingInitialBuddyRequest = nullptr;
    ND_SIGNIN_LOG(
        ND_LOG_INFO,
        QStringLiteral("Autologin detected (user=%1)  (server=%2) \n\t\t(ShowLoginOption=%3) "
                       "(PortalService=%4))")
            .arg(loginFacts.userName, loginFacts.portal, NDSignInBit(true),
                 request->GetPortalService()));
    // Set before the request is posted, because the controller shares the object from then on. It
    // stays tracked, but LoginRequest no longer deletes it and later calls leave most of its
    // fields alone.
    loginFacts.answered = true;
    PostToController(request);
}

void NDNabroClientPlugIn::GetPortalType(NDRequestResponsePortalType* request, bool answerWanted)
{
    if (request == nullptr)
        return;
    // Kept until the result arrives, which does not say whether somebody is waiting. There is one
    // flag, so the latest call decides.
    loginTypeAnswerWanted = answerWanted;
    const QString portal = request->GetPortal();
    // The portal's result names this id; the answer carries it back to the asker.
    const auto requestId = static_cast<uint32_t>(request->GetRequestId());
    // Portal and id have been copied by now. The answer will be a new object made in
    // OnHandleLoginType, so this one is no longer needed.
    delete request;
    if (!SendPortalRequest(kNDSignInLoginTypeCode, requestId, &portal))
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral(
                   "NabroClientPrivateSoapInEventGetLoginType  : Failed  - may be old portal"));
}

void NDNabroClientPlugIn::OnHandleLoginType(NabroClientPrivateSoapOutEventGetLoginType* loginType)
{
    if (loginType == nullptr)
        return;
    auto* answer = new NDRequestResponsePortalType();
    answer->SetRequestId(static_cast<int>(loginType->head.requestId));
    // Read and cleared together, so that one request leads to at most one answer.
    const bool wanted = loginTypeAnswerWanted;
    loginTypeAnswerWanted = false;
    answer->SetPortalType(1);
    answer->SetPortal(NDGetText(loginType->loginURL, NDTextEncoding::Utf8));
    if (loginType->head.pluginResult != 0)
        ND_LOG(ND_LOG_INFO, QStringLiteral("PortalLogintype = defaulting to LoginTypePortal"));
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("PortalLogintype = (%1) ").arg(loginType->loginType));
        const uint32_t type = loginType->loginType;
        // Types 2 to 4 are passed on and others become 1: 3 stays 3, while 0 and 7 give 1. After
        // an error the type 1 set above stands.
        answer->SetPortalType(type >= 2 && type <= 4 ? static_cast<int>(type) : 1);
    }
    if (wanted)
    {
        SendResponse(answer);
        return;
    }
    delete answer;
    // Nobody asked for an answer, so the type goes to the library instead, as received and not
    // narrowed to the range used for answers.
    uint32_t type = loginType->loginType;
    SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, &type, sizeof type);
}

void NDNabroClientPlugIn::HandleGetChangePasswordHtmlUrl(
    NDRequestResponseGetChangePasswordHtmlUrl* request)
{
    if (request == nullptr)
        return;
    // Kind 1 asks for the link for a forgotten password, other kinds for the page of a signed-in
    // user. Both handlers take over the request.
    if (request->GetUrlKind() == 1)
        HandleGetResetPasswordUrl(request);
    else
        HandleGetModeratorUrl(request);
}

void NDNabroClientPlugIn::HandleGetResetPasswordUrl(
    NDRequestResponseGetChangePasswordHtmlUrl* request)
{
    // The copy's own request id goes to the portal: the portal's answer names the request it
    // answers, so an answer to a request this one replaced is told apart.
    auto pending = QSharedPointer<NDRequestResponseGetChangePasswordHtmlUrl>::create(*request);
    // Stored before the request goes out, so that the result finds it. It replaces an earlier
    // pending request, whose result is then turned away by its id.
    SetPendingChangePasswordUrl(pending);
    const QString portal = request->GetPortal();
    if (SendPortalRequest(kNDSignInAnonymousFeaturesCode,
                          static_cast<uint32_t>(pending->GetRequestId()), &portal))
    {
        ND_LOG(
            ND_LOG_DEBUG,
            QStringLiteral("waiting for NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS"));
        // The pending copy takes over, and the answer will be made from it.
        delete request;
        return;
    }
    ND_LOG(ND_LOG_WARNING, QStringLiteral("NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS  "
                                          ": Failed  - may be old portal"));
    // With nothing sent, no result may be matched to the copy any more. The original request is
    // answered at once with the classic link.
    SetPendingChangePasswordUrl({});
    request->SetStatus(1);
    request->SetUrl(NDClassicForgotPasswordLink(portal));
    SendResponse(request);
}

void NDNabroClientPlugIn::HandleGetModeratorUrl(NDRequestResponseGetChangePasswordHtmlUrl* request)
{
    // Needs no portal address, so the short form of the request is sent. The request is deleted
    // whether or not the send worked.
    if (SendPortalRequest(kNDSignInChangePasswordPageCode, static_cast<uint32_t>(NDNextRequestId()),
                          nullptr))
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("request made = GetChangePasswordHtmlUrlWithToken "));
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("GetChangePasswordHtmlUrlWithToken  : Failed "));
    // The page's answer is the object the portal's result makes.
    delete request;
}

void NDNabroClientPlugIn::OnHandleAnonymousPortalFeatures(
    NabroClientPrivateSoapOutEventGetPortalFeaturesAnonymous* features)
{
    const QSharedPointer<NDRequestResponseGetChangePasswordHtmlUrl> pending =
        GetPendingChangePasswordUrl();
    // A result for a request that a later one replaced tells nothing about the later portal.
    if (features == nullptr || pending.isNull() ||
        features->head.requestId != static_cast<uint32_t>(pending->GetRequestId()))
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("uninitiated AnonymousPortalFeatures"));
        return;
    }
    auto* answer = new NDRequestResponseGetChangePasswordHtmlUrl(*pending);
    // The classic link is the fallback. It stands if the portal reports an error or has the
    // feature switched off.
    answer->SetUrl(NDClassicForgotPasswordLink(pending->GetPortal()));
    if (features->head.pluginResult == 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Portal supports AnonymousPortalFeatures request"));
        ND_LOG(ND_LOG_INFO, QStringLiteral("Success calling portalfeatures"));
        // Key 7 looks for id 14. The default is true, so a portal that answers without listing the
        // feature gets the HTML5 link.
        if (IsPortalFeatureEnabled(7, *features, true))
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral("Portal supports html5 forgot password link"));
            answer->SetUrl(NDHtml5ForgotPasswordLink(pending->GetPortal()));
        }
    }
    // Cleared once answered, so that a second result with the same id ends in the warning above
    // and not in another answer.
    SetPendingChangePasswordUrl({});
    SendResponse(answer);
}

#undef ND_SIGNIN_LOG
