/*
 * Runs the endpoint's side of the management protocol over a contact manager, with one send
 * contact for the manager. Requests go out as numbered notifications, and the acknowledgement,
 * error or timeout that ends one is turned into the owner's matching ack callback. Received text
 * is parsed in ProcessMsg, checked for version and certificate, and passed on as a command
 * callback that the owner answers through the response functions, using the context it was handed.
 * The client's mutex guards the send contact, address, TLS settings and certificate state, and it
 * is released before each owner callback, so the owner may call back into the client from there.
 * Message strings given to callbacks point into the parsed document, which is freed when
 * ProcessMsg ends.
 */
#include "RuxCsEmcpClient.h"

#include <cstring>

#include "RuxAllocator.h"
#include "RuxCsConnMgrConn.h"
#include "RuxCsTls.h"

namespace
{
// Handed to the contact with each request. A request that runs out of this time comes back through
// RuxCsEmcpClientContactRequestTimeout and reaches the owner as an ack callback with 0 for
// "acknowledged".
constexpr uint32_t kRequestTimeoutSeconds = 8;
constexpr uint32_t kReconnectSeconds = 5;
constexpr uint32_t kMaxReconnects = 10;

// SendError casts these numbers straight to the generated message error type, so they have to stay
// equal to its values. SysError is 0, a real code, which is why ProcessConnect marks "no error"
// with UINT32_MAX instead of 0.
enum : uint32_t
{
    kErrorSysError = 0,
    kErrorBadSenderId = 2,
    kErrorNotificationUnexpected = 3,
    kErrorDisconnecting = 4,
    kErrorBadConnection = 5,
    kErrorBadVersion = 6,
    kErrorBadMessage = 7,
    kErrorConnectExpected = 8,
};

RuxLogCategory Category()
{
    return RuxCsEmcpGetLogCategory();
}

const char* Text(const RuxString* s)
{
    return s ? RuxStringCStr(s) : "NULL";
}

const char* Id(const RuxCsEmcpClient* client)
{
    return RuxStringCStr(&client->epId);
}

const RuxString* Opt(bool set, const RuxString* s)
{
    // The set flag keeps "not given" apart from "given but empty": the string fields exist from
    // construction on and hold an empty text when unset, so their content alone could not tell the
    // two apart. An unset item reaches the TLS settings as null.
    return set ? s : nullptr;
}

// Command kinds numbered 1 (Connect) to 11 (Reset); 0 for anything else.
uint32_t CommandKind(uint32_t parserKind)
{
    // ProcessCommand switches on these numbers and RuxCsEmcpCommandTypeToCStr uses them, less one,
    // as an index into its name table. A new command therefore needs the same number in all three
    // places; StartRing, for example, is 5 here, case 5 there and the fifth name.
    switch (parserKind)
    {
        case RUXCSEMCPPARSERCOMMAND_Connect:
            return 1;
        case RUXCSEMCPPARSERCOMMAND_StartUpdates:
            return 2;
        case RUXCSEMCPPARSERCOMMAND_JoinConf:
            return 3;
        case RUXCSEMCPPARSERCOMMAND_LeaveConf:
            return 4;
        case RUXCSEMCPPARSERCOMMAND_StartRing:
            return 5;
        case RUXCSEMCPPARSERCOMMAND_StopRing:
            return 6;
        case RUXCSEMCPPARSERCOMMAND_StartAlert:
            return 7;
        case RUXCSEMCPPARSERCOMMAND_StopAlert:
            return 8;
        case RUXCSEMCPPARSERCOMMAND_EndpointStatus:
            return 9;
        case RUXCSEMCPPARSERCOMMAND_AppMsg:
            return 10;
        case RUXCSEMCPPARSERCOMMAND_Reset:
            return 11;
        default:
            return 0;
    }
}

// Request kinds numbered 1 (Join) to 6 (ConnCheck); 0 for anything else.
uint32_t AckKind(uint32_t parserKind)
{
    // Maps the acknowledgement's kind onto the request number stored when the request was sent, so
    // ProcessAck can compare the two directly. 0 matches no request kind, so an unparsed
    // acknowledgement ends as a mismatch and thus as NoAck.
    switch (parserKind)
    {
        case RUXCSEMCPPARSERACKNOWLEDGEMENT_Join:
            return RUXCSEMCP_REQUEST_JOIN;
        case RUXCSEMCPPARSERACKNOWLEDGEMENT_Exit:
            return RUXCSEMCP_REQUEST_EXIT;
        case RUXCSEMCPPARSERACKNOWLEDGEMENT_Heartbeat:
            return RUXCSEMCP_REQUEST_HEARTBEAT;
        case RUXCSEMCPPARSERACKNOWLEDGEMENT_EndpointChanged:
            return RUXCSEMCP_REQUEST_ENDPOINT_CHANGED;
        case RUXCSEMCPPARSERACKNOWLEDGEMENT_AppEvent:
            return RUXCSEMCP_REQUEST_APP_EVENT;
        case RUXCSEMCPPARSERACKNOWLEDGEMENT_ConnCheck:
            return RUXCSEMCP_REQUEST_CONN_CHECK;
        default:
            return 0;
    }
}

// The IP part of "host:port" (brackets of an IPv6 address kept).
void IpOf(const RuxString* address, RuxString* ip)
{
    const char* text = RuxStringCStr(address);
    // The last ':' is searched because a bracketed IPv6 address holds colons of its own before the
    // port. "name:80" gives a colon at index 4 and so "name"; a text without a colon is taken
    // whole.
    const char* colon = std::strrchr(text, ':');
    RuxStringAssignCStrLen(ip, text, colon ? static_cast<size_t>(colon - text) : std::strlen(text));
}

// Remembers the IP address the manager's contact last spoke from. Under the client's lock.
void NotePeerIp(RuxCsEmcpClient* client, RuxCsConnMgrConn* connection)
{
    RuxString remote;
    // The string is constructed by the call only when it succeeds, so the failing path must not
    // destruct it. On failure the address noted earlier stays in place.
    if (!RuxCsConnMgrConnGetRemoteAddressStr(connection, &remote))
        return;
    IpOf(&remote, &client->nmPeerIp);
    RuxStringDestruct(&remote);
}

void ClearSecurityInfo(RuxCsEmcpClient* client)
{
    // The flags and the texts are reset together, since GetSendContact decides by the flags alone
    // which strings go into the TLS settings. The caller holds the client's lock.
    client->caListSet = client->certificateSet = client->privateKeySet = false;
    client->keyPasswordSet = false;
    RuxStringAssignCStr(&client->caList, "");
    RuxStringAssignCStr(&client->certificate, "");
    RuxStringAssignCStr(&client->privateKey, "");
    RuxStringAssignCStr(&client->keyPassword, "");
}

bool StoreItem(RuxCsEmcpClient* client, const RuxString* item, RuxString* field, bool* set,
               const char* name)
{
    // A null item counts as success and leaves the flag false, as ClearSecurityInfo set it. The
    // flag is raised only after the copy has worked, so a failed copy is not offered to the TLS
    // layer as a given value.
    if (!item)
        return true;
    if (!RuxStringAssign(field, item))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: SetSecurityInfo failed - StringConstructCopy of %s failed.",
                Id(client), name);
        return false;
    }
    *set = true;
    return true;
}

bool SetSecurityInfo(RuxCsEmcpClient* client, const RuxString* caList, const RuxString* certificate,
                     const RuxString* privateKey, const RuxString* keyPassword)
{
    // Clearing first means that an item left out of this call does not survive from an earlier
    // one.
    ClearSecurityInfo(client);
    bool ok = StoreItem(client, caList, &client->caList, &client->caListSet, "caList");
    // The call stands to the left of "&& ok" so that it runs even after an earlier item failed.
    // All four items are tried and each failure gets its own log line, while the result is false
    // if one of them failed.
    ok =
        StoreItem(client, certificate, &client->certificate, &client->certificateSet, "cert") && ok;
    ok = StoreItem(client, privateKey, &client->privateKey, &client->privateKeySet, "privateKey") &&
         ok;
    ok = StoreItem(client, keyPassword, &client->keyPassword, &client->keyPasswordSet,
                   "keyPassword") &&
         ok;
    return ok;
}

// The host part of the address: before the first ':' after a closing ']' (from the start without
// one); a ':' in first position leaves the name empty, which no certificate matches.
bool SetNmHostName(RuxCsEmcpClient* client, const RuxString* address)
{
    const char* text = RuxStringCStr(address);
    // Starting the search at the ']' steps over the colons inside a bracketed IPv6 address.
    // "manager:443" gives 7 characters, "manager"; for a bracketed address the brackets stay part
    // of the name.
    const char* bracket = std::strchr(text, ']');
    const char* colon = std::strchr(bracket ? bracket : text, ':');
    const size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (!RuxStringAssignCStrLen(&client->nmHostName, text, length))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: SetNmHostName failed - StringAssign of host name failed.",
                Id(client));
        return false;
    }
    return true;
}

void ForgetNmAddress(RuxCsEmcpClient* client)
{
    // The id and the address go with the flag, so nothing of the old manager remains once
    // GetSendContact sees no address. A send contact that already exists is not touched.
    client->hasNmAddress = false;
    RuxStringAssignCStr(&client->nmId, "");
    RuxStringAssignCStr(&client->nmAddress, "");
}

bool SetNmAddress(RuxCsEmcpClient* client, const RuxString* nmId, const RuxString* nmAddress)
{
    // The old address is dropped before the new one is looked at, so each failure below leaves the
    // client without an address and not with a mix of old and new. A null or empty new address is
    // the regular way to clear it and succeeds.
    ForgetNmAddress(client);
    if (!nmAddress || RuxStringLength(nmAddress) == 0)
        return true;
    // A null id with an address gets here only in compatibility mode 204, as both public callers
    // refuse it in the other modes. The fixed name then serves as the contact's id.
    if (nmId ? !RuxStringAssign(&client->nmId, nmId)
             : !RuxStringAssignCStr(&client->nmId, "NabroManager"))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: SetNmAddress failed - %s of nmId failed.", Id(client),
                nmId ? "StringConstructCopy" : "StringConstructCStr");
        ForgetNmAddress(client);
        return false;
    }
    if (!RuxStringAssign(&client->nmAddress, nmAddress))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: SetNmAddress failed - StringConstructCopy of nmAddress failed.",
                Id(client));
        ForgetNmAddress(client);
        return false;
    }
    // Set last, after both copies have worked, because GetSendContact reads the id and the address
    // on the strength of this flag.
    client->hasNmAddress = true;
    return true;
}

// The send contact with one more reference for the caller, created and connected when an address
// is set; null without one.
RuxCsContactMgrContact* GetSendContact(RuxCsEmcpClient* client)
{
    // Held over the whole creation, so two threads sending at once cannot both find no contact and
    // create two. The second one waits and gets the contact the first one made.
    RuxMutexGuard guard(&client->lock);
    // An existing contact wins over the stored address. A changed address or changed TLS settings
    // therefore take effect only when the next contact is created, after
    // RuxCsEmcpClientDisconnectNm has dropped this one.
    if (client->sendContact)
        return RuxCsContactMgrContactAddReference(client->sendContact);
    // Without an address the client waits for the manager to connect, and ProcessConnect installs
    // the send contact. Until then requests fail here without a log line. A stopped client creates
    // no new contact either.
    if (!client->hasNmAddress || client->stopped)
        return nullptr;
    RuxCsContactMgrContact* contact =
        RuxCsContactMgrNewContact(&client->contactMgr, &client->nmId, client->secure, client);
    if (!contact)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: GetSendContact failed - ContactMgrNewContact failed.", Id(client));
        return nullptr;
    }
    client->sendContact = contact;
    // The settings point at the client's own strings, which change only under the lock held here.
    // An empty exception text is passed as null, so "no exception" has one form for the TLS layer.
    RuxCsConnMgrConnTlsSettings tls{};
    tls.caList = Opt(client->caListSet, &client->caList);
    tls.certificate = Opt(client->certificateSet, &client->certificate);
    tls.privateKey = Opt(client->privateKeySet, &client->privateKey);
    tls.keyPassword = Opt(client->keyPasswordSet, &client->keyPassword);
    tls.checkHostName = true;
    tls.serverException =
        RuxStringLength(&client->serverException) > 0 ? &client->serverException : nullptr;
    if (!RuxCsContactMgrConnectToContact(&client->contactMgr, contact, &client->nmAddress,
                                         RuxTimeFromSeconds(kReconnectSeconds), true,
                                         kMaxReconnects, &tls))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: GetSendContact failed - ConnectToContact failed.", Id(client));
        // The field is cleared before the lock is released, so no other thread can pick up a
        // contact that is about to be deleted. The unlock comes before the deletion because the
        // contact callbacks of this client take the same mutex.
        client->sendContact = nullptr;
        guard.Unlock();
        RuxCsContactMgrDeleteContact(&client->contactMgr, contact);
        RuxCsContactMgrContactRelease(contact);
        return nullptr;
    }
    // The reference from creation stays with sendContact and the one added here belongs to the
    // caller. SendRequest can thus go on using the contact while another thread runs
    // RuxCsEmcpClientDisconnectNm.
    return RuxCsContactMgrContactAddReference(contact);
}

uint32_t NextRequestNum(RuxCsEmcpClient* client)
{
    // Takes the lock itself, so the caller must not hold it; SendRequest calls it after
    // GetSendContact has let go. Numbers start at 0 and, being unsigned, go from 4294967295 back
    // to 0.
    RuxMutexGuard guard(&client->lock);
    return client->nextRequestNum++;
}

// Builds the request with the number given (its text in `text`) and sends it on the send contact.
template <typename Build>
bool SendRequest(RuxCsEmcpClient* client, uint32_t kind, void* requestData, Build build)
{
    if (!client)
        return false;
    // No number is used up when there is no contact to send on. A false result from this function
    // means that the request was not handed over, so the caller should look at the result before
    // it waits for an ack callback.
    RuxCsContactMgrContact* contact = GetSendContact(client);
    if (!contact)
        return false;
    // The same number becomes the message id in the text and the key under which the contact keeps
    // the request. The peer's acknowledgement carries it back, and ProcessMsg uses it to recover
    // the kind and requestData.
    const uint32_t requestNum = NextRequestNum(client);
    RuxString text;
    bool sent = false;
    // The builder constructs the string only on success, so the destruct belongs inside this
    // branch. A builder may also refuse: ConnCheck gives null in compatibility mode 204, and the
    // request then ends as false with its number skipped.
    if (build(&text, requestNum))
    {
        sent = RuxCsContactMgrContactSendRequest(
            contact, requestNum, static_cast<int32_t>(kind), requestData,
            RuxTimeFromSeconds(kRequestTimeoutSeconds),
            reinterpret_cast<const uint8_t*>(RuxStringData(&text)), RuxStringLength(&text));
        RuxStringDestruct(&text);
    }
    RuxCsContactMgrContactRelease(contact);
    return sent;
}

void SignalNoAck(RuxCsEmcpClient* client, uint32_t kind, void* requestData)
{
    // The 0 after requestData says "not acknowledged". The codes that follow are OK values used as
    // fillers, so the owner has to test that flag first: a Join without an answer carries the
    // reject code OK, and only the 0 tells it from an accepted one. The client's lock must not be
    // held here.
    const RuxCsEmcpClientCallbacks& cb = client->callbacks;
    switch (kind)
    {
        case RUXCSEMCP_REQUEST_JOIN:
            cb.joinAck(client, client->owner, requestData, 0, RUXCSEMCPPARSERREJECTCODETYPE_OK,
                       nullptr, nullptr, nullptr);
            break;
        case RUXCSEMCP_REQUEST_EXIT:
            cb.exitAck(client, client->owner, requestData, 0);
            break;
        case RUXCSEMCP_REQUEST_HEARTBEAT:
            cb.heartbeatAck(client, client->owner, requestData, 0,
                            RUXCSEMCPPARSERHEARTBEATSTATUSTYPE_OK);
            break;
        case RUXCSEMCP_REQUEST_ENDPOINT_CHANGED:
            cb.endpointChangedAck(client, client->owner, requestData, 0,
                                  RUXCSEMCPPARSERRESULTCODETYPE_OK);
            break;
        case RUXCSEMCP_REQUEST_APP_EVENT:
            cb.appEventAck(client, client->owner, requestData, 0, RUXCSEMCPPARSERRESULTCODETYPE_OK);
            break;
        case RUXCSEMCP_REQUEST_CONN_CHECK:
            cb.connCheckAck(client, client->owner, requestData, 0, nullptr, nullptr);
            break;
        default:
            break;
    }
}

bool VerifyNm(RuxCsEmcpClient* client, RuxCsConnMgrConn* connection)
{
    RuxMutexGuard guard(&client->lock);
    if (!connection->secure || !client->caListSet)
        return true;
    // The result of a check is remembered for one connection, by its id. If connection 7 was
    // verified and a message arrives on 8, the flag falls and the certificate of 8 is checked; a
    // later message on 7 is then checked anew as well.
    if (client->verifiedConnId != connection->id)
        client->verified = false;
    if (client->verified)
        return true;
    long verifyResult = 0;
    // The certificate comes with a reference that belongs to this function, so each path below
    // frees it. The chain result arrives separately in verifyResult, where 0 means no error.
    X509* certificate = RuxCsConnMgrConnGetPeerCertificate(connection, &verifyResult);
    if (!certificate)
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpClient %s: VerifyNm failed - NabroManager provided no certificate.",
                Id(client));
        return false;
    }
    // A chain error passes only for the certificate of the stored exception, which the TLS layer
    // already let through.
    const bool excepted =
        verifyResult != 0 && RuxStringLength(&client->serverException) > 0 &&
        RuxCsTlsCertMatchesFingerprint(certificate, RuxStringCStr(&client->serverException));
    // The exception excuses the chain error only. A certificate accepted through its fingerprint
    // still has to pass the host name comparison below.
    if (verifyResult != 0 && !excepted)
    {
        X509_free(certificate);
        guard.Unlock();
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpClient %s: VerifyNm failed - NabroManager provided an invalid certificate "
                "(verifyResult=%ld).",
                Id(client), verifyResult);
        return false;
    }
    // An empty stored host name counts as no match without asking the TLS helper.
    const bool match = RuxStringLength(&client->nmHostName) > 0 &&
                       RuxCsTlsCertVerifyHostName(certificate, &client->nmHostName);
    X509_free(certificate);
    if (match)
    {
        // The flag and the id are written together under the lock, because MaySwitch also reads
        // them as a pair to decide whether this very connection has been checked.
        client->verified = true;
        client->verifiedConnId = connection->id;
    }
    // The lock is released before logging. The result was copied into a local, so it does not
    // depend on state that another thread may now change.
    guard.Unlock();
    if (match)
        RUX_LOG(RUX_LOG_INFO, Category(),
                "EmcpClient %s: VerifyNm - NabroManager certificate verified.", Id(client));
    else
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpClient %s: VerifyNm failed - NabroManager host name did not verify against "
                "certificate.",
                Id(client));
    return match;
}

// True when a command on a new connection may move the send contact onto it: it comes from the
// address the manager spoke from before, or its certificate was checked on this connection.
bool MaySwitch(RuxCsEmcpClient* client, RuxCsContactMgrContact* contact,
               RuxCsConnMgrConn* connection)
{
    // Reads the send contact, the certificate state and the noted peer address under one lock.
    // ProcessMsg has run VerifyNm on this connection just before, so the certificate state is
    // current if a check took place.
    RuxMutexGuard guard(&client->lock);
    if (contact != client->sendContact)
        return true;  // not the manager's contact: answered Disconnecting after the switch
    if (connection->secure && client->caListSet && client->verified &&
        client->verifiedConnId == connection->id)
        return true;
    // Falls back to comparing the IP alone, because a reconnecting peer usually comes from another
    // source port. When the address cannot be read, the switch is refused.
    RuxString remote;
    if (!RuxCsConnMgrConnGetRemoteAddressStr(connection, &remote))
        return false;
    RuxString ip;
    RuxStringConstructDefault(&ip, RuxAllocatorGetDefault());
    IpOf(&remote, &ip);
    // An empty noted address means that no address of the manager has been recorded yet, and that
    // does not count as equal.
    const bool same =
        RuxStringLength(&client->nmPeerIp) > 0 && RuxStringEqual(&ip, &client->nmPeerIp);
    RuxStringDestruct(&ip);
    RuxStringDestruct(&remote);
    return same;
}

template <typename Build>
bool SendResponse(RuxCsEmcpClient* client, const RuxCsEmcpClientCommandContext* context,
                  Build build)
{
    // This function does not take the client's lock, and ProcessConnect relies on that when it
    // answers while still holding it.
    if (!client || !context || !context->connection)
        return false;
    RuxString text;
    // The answer carries the command's own number, which is how the peer pairs the two. A refused
    // build has constructed no string, so there is nothing to destruct on that return.
    if (!build(&text, context->requestNum))
        return false;
    const bool sent = RuxCsConnMgrConnSendMsg(
        context->connection, reinterpret_cast<const uint8_t*>(RuxStringData(&text)),
        RuxStringLength(&text));
    RuxStringDestruct(&text);
    return sent;
}

void ProcessConnect(RuxCsEmcpClient* client, const RuxCsEmcpClientCommandContext* context,
                    const RuxCsEmcpMessage* message, const RuxString* senderId,
                    RuxCsContactMgrContact* contact)
{
    const RuxString* endpointId = nullptr;
    // A Connect without an endpoint id cannot be compared with this client's id and is answered
    // like one that could not be read.
    if (!RuxCsEmcpMessageGetCommandConnect(message, &endpointId) || !endpointId)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: Command from %s could not be processed, responding with "
                "BadMessage.",
                Id(client), Text(senderId));
        RuxCsEmcpClientSendError(client, context->requestNum, context->connection,
                                 kErrorBadMessage);
        return;
    }
    const bool connectOk = RuxStringEqual(endpointId, &client->epId);
    RuxCsConnMgrConn* connection = context->connection;
    // A Connect on an established contact changes no state. The right endpoint id is just
    // confirmed; a wrong one is answered with false and also reported to the owner, with 0 as the
    // last argument.
    if (contact)
    {
        RuxCsEmcpClientConnectResponse(client, context, connectOk);
        if (connectOk)
            return;
        RuxString local;
        // The address may be null here, and the callback is made even so; the string is then left
        // alone, as it was not constructed. For a new contact below, a missing address is an error
        // instead.
        const RuxString* address = RuxCsConnMgrConnGetLocalAddressStr(connection, &local);
        client->callbacks.connect(client, client->owner, endpointId, senderId, address, 0);
        if (address)
            RuxStringDestruct(&local);
        return;
    }
    // Held from the checks until the answer is sent, so that two incoming connections cannot both
    // find the place free, and no request can go out on the new contact ahead of the Connect
    // response.
    RuxMutexGuard guard(&client->lock);
    uint32_t error = UINT32_MAX;
    // With an address set, the client is the side that opens the connection, so a Connect from an
    // unassociated connection is turned away even while no send contact exists.
    if (client->hasNmAddress)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpClient %s: incoming connection from %s not allowed, responding with "
                "BadConnection.",
                Id(client), Text(senderId));
        error = kErrorBadConnection;
    }
    else if (client->sendContact)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpClient %s: incoming connection from %s when one already exists to %s, "
                "responding with BadSenderId.",
                Id(client), Text(senderId), client->sendContact->id.c_str());
        error = kErrorBadSenderId;
    }
    RuxString local;
    const RuxString* address = nullptr;
    if (error == UINT32_MAX)
    {
        // Fetched before a contact is created, so a failure here leaves nothing to undo. Once it
        // succeeds, each way out below has to destruct the string.
        address = RuxCsConnMgrConnGetLocalAddressStr(connection, &local);
        if (!address)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "EmcpClient %s: GetConnLocalAddressStr failed on incoming connection from %s, "
                    "responding with SysError.",
                    Id(client), Text(senderId));
            error = kErrorSysError;
        }
    }
    RuxCsContactMgrContact* created = nullptr;
    // A Connect meant for another endpoint id creates no contact. It is no protocol error either:
    // it runs on to the response with connectOk false and to the callback with 0.
    if (error == UINT32_MAX && connectOk)
    {
        // For an accepted connection the client takes over its kind, plain or TLS, and
        // RuxCsEmcpClientIsSecure reports that from now on.
        client->secure = connection->secure;
        created = RuxCsContactMgrNewContact(&client->contactMgr, senderId, client->secure, client);
        if (!created)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "EmcpClient %s: ContactMgrNewContact failed on incoming connection from %s, "
                    "responding with SysError.",
                    Id(client), Text(senderId));
            error = kErrorSysError;
        }
        else
        {
            // Published before the connection is attached and withdrawn again if that fails. Other
            // threads see neither state in between, as they need the lock to read the field.
            client->sendContact = created;
            if (!RuxCsContactMgrContactUseConn(created, &client->contactMgr.connMgr, connection))
            {
                client->sendContact = nullptr;
                // Deleting a contact has to happen without the lock, since this client's contact
                // callbacks take it. That is why the common error exit below asks whether the
                // guard is still held.
                guard.Unlock();
                RuxCsContactMgrDeleteContact(&client->contactMgr, created);
                RuxCsContactMgrContactRelease(created);
                created = nullptr;
                RUX_LOG(RUX_LOG_WARNING, Category(),
                        "EmcpClient %s: UseConnection failed on incoming connection from %s, "
                        "responding with SysError.",
                        Id(client), Text(senderId));
                error = kErrorSysError;
            }
            else
            {
                // Recorded so that MaySwitch can recognise the manager by its address if it
                // returns on another connection before it has sent anything more.
                NotePeerIp(client, connection);
            }
        }
    }
    if (error != UINT32_MAX)
    {
        if (guard.IsHeld())
            guard.Unlock();
        RuxCsEmcpClientSendError(client, context->requestNum, connection, error);
        if (address)
            RuxStringDestruct(&local);
        return;
    }
    // The response leaves before the owner hears of the connection, so requests that the owner
    // sends from inside the callback follow it. For a refused endpoint id the callback runs too,
    // with 0.
    if (RuxCsEmcpClientConnectResponse(client, context, connectOk))
    {
        guard.Unlock();
        client->callbacks.connect(client, client->owner, endpointId, senderId, address,
                                  connectOk ? 1 : 0);
    }
    else
    {
        // The peer did not get its answer, so the contact is taken back as if the Connect had not
        // come, and the owner is not told. A later Connect finds the place free again.
        if (created)
            client->sendContact = nullptr;
        guard.Unlock();
        if (created)
        {
            RuxCsContactMgrDeleteContact(&client->contactMgr, created);
            RuxCsContactMgrContactRelease(created);
        }
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpClient %s: ConnectResponse failed on incoming connection from %s, ignoring "
                "request.",
                Id(client), Text(senderId));
    }
    RuxStringDestruct(&local);
}

void ProcessCommand(RuxCsEmcpClient* client, const RuxCsEmcpClientCommandContext* context,
                    const RuxCsEmcpMessage* message, const RuxString* senderId,
                    RuxCsContactMgrContact* contact)
{
    const uint32_t kind = CommandKind(message->kind);
    if (contact)
    {
        RuxMutexGuard guard(&client->lock);
        // A contact stays known to its connection for a while after RuxCsEmcpClientDisconnectNm
        // has dropped it or another has replaced it. Its commands are answered with Disconnecting
        // and do not reach the owner.
        if (contact != client->sendContact)
        {
            guard.Unlock();
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "EmcpClient %s: Command received on old contact (%s), responding with "
                    "Disconnecting.",
                    Id(client), contact->id.c_str());
            RuxCsEmcpClientSendError(client, context->requestNum, context->connection,
                                     kErrorDisconnecting);
            return;
        }
    }
    else if (kind != 1)
    {
        // An unassociated connection can start with Connect and nothing else. An unknown command
        // has kind 0 and so also ends here, as ConnectExpected and not as BadMessage.
        RUX_LOG(RUX_LOG_INFO, Category(),
                "EmcpClient %s: Did not receive Connect message from new contact (%s), responding "
                "with ConnectExpected.",
                Id(client), Text(senderId));
        RuxCsEmcpClientSendError(client, context->requestNum, context->connection,
                                 kErrorConnectExpected);
        return;
    }
    // The guard above has gone out of scope, so the callbacks run unlocked. The context lies on
    // ProcessMsg's stack and the strings inside the parsed message: an owner that answers later
    // must copy what it needs before it returns.
    const RuxCsEmcpClientCallbacks& cb = client->callbacks;
    void* owner = client->owner;
    bool read = true;
    switch (kind)
    {
        case 1:
            // Returns directly instead of breaking, because ProcessConnect sends its own answers,
            // BadMessage included. The shared error path below would answer a second time.
            ProcessConnect(client, context, message, senderId, contact);
            return;
        case 2:
            read = RuxCsEmcpMessageGetCommandStartUpdates(message);
            if (read)
                cb.startUpdates(client, owner, context);
            break;
        case 3:
        {
            const RuxString *conferenceId = nullptr, *displayName = nullptr, *routerId = nullptr;
            const RuxString *routerAddress = nullptr, *routerInfo = nullptr;
            const RuxDataBuffer* appInfo = nullptr;
            bool resume = false;
            read = RuxCsEmcpMessageGetCommandJoinConf(message, &conferenceId, &displayName, &resume,
                                                      &routerId, &routerAddress, &routerInfo,
                                                      &appInfo);
            if (read)
                cb.joinConf(client, owner, context, conferenceId, displayName, resume ? 1 : 0,
                            routerId, routerAddress, routerInfo, appInfo);
            break;
        }
        case 4:
            read = RuxCsEmcpMessageGetCommandLeaveConf(message);
            if (read)
                cb.leaveConf(client, owner, context);
            break;
        case 5:
        {
            const RuxString* source = nullptr;
            uint32_t duration = 0;
            const RuxDataBuffer* ringInfo = nullptr;
            read = RuxCsEmcpMessageGetCommandStartRing(message, &source, &duration, &ringInfo);
            if (read)
                cb.startRing(client, owner, context, source, duration, ringInfo);
            break;
        }
        case 6:
            read = RuxCsEmcpMessageGetCommandStopRing(message);
            if (read)
                cb.stopRing(client, owner, context);
            break;
        case 7:
        {
            const RuxString* target = nullptr;
            const RuxDataBuffer* alertInfo = nullptr;
            read = RuxCsEmcpMessageGetCommandStartAlert(message, &target, &alertInfo);
            if (read)
                cb.startAlert(client, owner, context, target, alertInfo);
            break;
        }
        case 8:
        {
            uint32_t reason = 0;
            read = RuxCsEmcpMessageGetCommandStopAlert(message, &reason);
            if (read)
                cb.stopAlert(client, owner, context, reason);
            break;
        }
        case 9:
            read = RuxCsEmcpMessageGetCommandEndpointStatus(message);
            if (read)
                cb.endpointStatus(client, owner, context);
            break;
        case 10:
        {
            const RuxDataBuffer* appMsg = nullptr;
            read = RuxCsEmcpMessageGetCommandAppMsg(message, &appMsg);
            if (read)
                cb.appMsg(client, owner, context, appMsg);
            break;
        }
        case 11:
        {
            uint32_t resetType = 0;
            read = RuxCsEmcpMessageGetCommandReset(message, &resetType);
            if (read)
                cb.reset(client, owner, context, resetType);
            break;
        }
        default:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "EmcpClient %s: Unknown Command (%d) received from %s.", Id(client),
                    static_cast<int>(message->kind), Text(senderId));
            read = false;
            break;
    }
    // The callback was skipped in each case that leads here, so the error is the one answer to
    // this command. When the read worked, answering is up to the owner.
    if (!read)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: Command from %s could not be processed, responding with "
                "BadMessage.",
                Id(client), Text(senderId));
        RuxCsEmcpClientSendError(client, context->requestNum, context->connection,
                                 kErrorBadMessage);
    }
}

void ProcessAck(RuxCsEmcpClient* client, uint32_t requestKind, void* requestData,
                const RuxCsEmcpMessage* message, const RuxString* senderId,
                RuxCsConnMgrConn* connection)
{
    // From here on, a request of a known kind ends in exactly one ack callback: the real one after
    // a successful read, or NoAck on each failing path. The request has already been taken off the
    // contact, so returning silently would leave the owner waiting.
    const uint32_t ackKind = AckKind(message->kind);
    // The number matched but the kind did not. If request 12 was a Heartbeat and a Join
    // acknowledgement comes back for 12, the owner gets heartbeatAck with 0, since the callback
    // follows what was asked and not what was received.
    if (ackKind != requestKind)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: Ack mismatch. Expected a %s Ack, got a %s Ack, signaling NoAck.",
                Id(client), RuxCsEmcpRequestTypeToCStr(requestKind),
                RuxCsEmcpRequestTypeToCStr(ackKind));
        SignalNoAck(client, requestKind, requestData);
        return;
    }
    // The payload of an acknowledgement is withheld until the manager's check has passed, so
    // session ids and reject codes from a failed peer do not reach the owner.
    if (!VerifyNm(client, connection))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: Security check of NabroManager failed, signaling NoAck.",
                Id(client));
        SignalNoAck(client, requestKind, requestData);
        return;
    }
    const RuxCsEmcpClientCallbacks& cb = client->callbacks;
    void* owner = client->owner;
    // Starts false, unlike in ProcessCommand, so that the default case falls into the NoAck path
    // without setting it.
    bool read = false;
    switch (ackKind)
    {
        case RUXCSEMCP_REQUEST_JOIN:
        {
            uint32_t rejectCode = 0;
            const RuxString *version = nullptr, *sessionId = nullptr, *participantId = nullptr;
            read = RuxCsEmcpMessageGetAcknowledgementJoin(message, &rejectCode, &version,
                                                          &sessionId, &participantId);
            if (read)
                cb.joinAck(client, owner, requestData, 1, rejectCode, version, sessionId,
                           participantId);
            break;
        }
        case RUXCSEMCP_REQUEST_EXIT:
            read = RuxCsEmcpMessageGetAcknowledgementExit(message);
            if (read)
                cb.exitAck(client, owner, requestData, 1);
            break;
        case RUXCSEMCP_REQUEST_HEARTBEAT:
        {
            uint32_t status = 0;
            read = RuxCsEmcpMessageGetAcknowledgementHeartbeat(message, &status);
            if (read)
                cb.heartbeatAck(client, owner, requestData, 1, status);
            break;
        }
        case RUXCSEMCP_REQUEST_ENDPOINT_CHANGED:
        {
            uint32_t resultCode = 0;
            read = RuxCsEmcpMessageGetAcknowledgementEndpointChanged(message, &resultCode);
            if (read)
                cb.endpointChangedAck(client, owner, requestData, 1, resultCode);
            break;
        }
        case RUXCSEMCP_REQUEST_APP_EVENT:
        {
            uint32_t resultCode = 0;
            read = RuxCsEmcpMessageGetAcknowledgementAppEvent(message, &resultCode);
            if (read)
                cb.appEventAck(client, owner, requestData, 1, resultCode);
            break;
        }
        case RUXCSEMCP_REQUEST_CONN_CHECK:
        {
            RuxString local;
            // The "&&" keeps the address string unconstructed when the message itself does not
            // fit. Both the sender id and the local address are needed for this callback, so
            // failing to get the address also ends as NoAck.
            read = RuxCsEmcpMessageGetAcknowledgementConnCheck(message) &&
                   RuxCsConnMgrConnGetLocalAddressStr(connection, &local);
            if (read)
            {
                cb.connCheckAck(client, owner, requestData, 1, senderId, &local);
                RuxStringDestruct(&local);
            }
            break;
        }
        default:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "EmcpClient %s: Unknown Acknowledgement (%d) received from %s.", Id(client),
                    static_cast<int>(message->kind), Text(senderId));
            break;
    }
    if (!read)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient %s: %s Acknowledgement from %s could not be processed, signaling "
                "NoAck.",
                Id(client), RuxCsEmcpRequestTypeToCStr(requestKind), Text(senderId));
        SignalNoAck(client, requestKind, requestData);
    }
}

void ProcessMsg(RuxCsEmcpClient* client, RuxCsContactMgrContact* contact,
                RuxCsConnMgrConn* connection, const uint8_t* text, size_t length)
{
    const char* contactId = contact ? contact->id.c_str() : "NULL";
    RuxCsEmcpMessage message{};
    // A text that does not parse has no usable message id, so it can be neither answered nor
    // matched to a request. It is logged and dropped, and nothing needs freeing.
    if (!RuxCsEmcpMessageConstruct(&message, reinterpret_cast<const char*>(text), length))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "EmcpClient %s: parsing error on message from %s.",
                Id(client), contactId);
        return;
    }
    const RuxString* version = nullptr;
    const RuxString* senderId = nullptr;
    uint32_t requestNum = 0;
    uint32_t type = 0;
    if (!RuxCsEmcpMessageGetInfo(&message, &version, &senderId, &requestNum, &type))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpClient %s: message info error in message from %s.", Id(client), contactId);
        RuxCsEmcpMessageDestruct(&message);
        return;
    }
    // Major and minor decide. With the module at "1.6.2", the text "1.06" also gives 1 and 6 and
    // passes, while "1.05" gives 1 and 5 and does not.
    if (!RuxCsEmcpIsVersionCompatible(RuxStringCStr(version)))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpClient %s: recived message with an incompatible version (%s) from %s.",
                Id(client), RuxStringCStr(version), contact ? contactId : Text(senderId));
        // Commands alone are answered here. An acknowledgement with a wrong version is dropped
        // before its request is completed, so that request stays open on the contact until its
        // timeout reports NoAck.
        if (type == RUXCSEMCP_MESSAGE_COMMAND)
            RuxCsEmcpClientSendError(client, requestNum, connection, kErrorBadVersion);
        RuxCsEmcpMessageDestruct(&message);
        return;
    }
    // A differing sender id is noted in the log and nothing more; processing goes on with the
    // contact that the connection belongs to.
    if (contact && !RuxStringEqualCStr(senderId, contactId) &&
        RuxCsEmcpGetCompatibilityMode() != 204)
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "EmcpClient %s: message from %s had a bad sender id (%s).", Id(client), contactId,
                Text(senderId));
    switch (type)
    {
        case RUXCSEMCP_MESSAGE_COMMAND:
        {
            RUX_LOG(RUX_LOG_INFO, Category(), "EmcpClient %s: %s Command received from %s.",
                    Id(client), RuxCsEmcpCommandTypeToCStr(CommandKind(message.kind)),
                    Text(senderId));
            // Checked before a contact is looked up or switched, so a failed check changes no
            // contact. It leaves by break and not by return, because the message still has to be
            // destructed at the end.
            if (!VerifyNm(client, connection))
            {
                RUX_LOG(RUX_LOG_ERROR, Category(),
                        "EmcpClient %s: Security check of NabroManager failed on command from %s, "
                        "responding with BadConnection.",
                        Id(client), Text(senderId));
                RuxCsEmcpClientSendError(client, requestNum, connection, kErrorBadConnection);
                break;
            }
            const RuxCsEmcpClientCommandContext context{connection, requestNum};
            if (contact)
            {
                ProcessCommand(client, &context, &message, senderId, contact);
                break;
            }
            // The connection has no contact, but the sender may be a known one that reconnected.
            // The lookup hands over a reference, which is released after the switch was refused,
            // failed or done.
            RuxCsContactMgrContact* known =
                RuxCsContactMgrGetContactById(&client->contactMgr, senderId);
            if (!known)
            {
                ProcessCommand(client, &context, &message, senderId, nullptr);
                break;
            }
            // The sender id is just text in the message, so it does not suffice to move an
            // existing contact. A refusal leaves the contact on its old connection.
            if (!MaySwitch(client, known, connection))
            {
                RUX_LOG(RUX_LOG_WARNING, Category(),
                        "EmcpClient %s: command from %s on a new connection from another address, "
                        "responding with BadSenderId.",
                        Id(client), Text(senderId));
                RuxCsEmcpClientSendError(client, requestNum, connection, kErrorBadSenderId);
            }
            else
            {
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "EmcpClient %s: Notification from %s on a new connection. Switching.",
                        Id(client), Text(senderId));
                if (!RuxCsContactMgrContactUseConn(known, &client->contactMgr.connMgr, connection))
                {
                    RUX_LOG(RUX_LOG_ERROR, Category(),
                            "EmcpClient %s: Could not switch %s to new connection, UseConnection "
                            "failed, responding with BadConnection.",
                            Id(client), Text(senderId));
                    RuxCsEmcpClientSendError(client, requestNum, connection, kErrorBadConnection);
                }
                else
                {
                    // Goes on with the known contact and not with null, so the command is not held
                    // to the Connect-first rule. If that contact is no longer the send contact,
                    // the answer is Disconnecting.
                    ProcessCommand(client, &context, &message, senderId, known);
                }
            }
            RuxCsContactMgrContactRelease(known);
            break;
        }
        case RUXCSEMCP_MESSAGE_RESPONSE:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "EmcpClient %s: recived a Response from %s. This is not allowed.", Id(client),
                    Text(senderId));
            break;
        case RUXCSEMCP_MESSAGE_NOTIFICATION:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "EmcpClient %s: recived a Notification from %s. This is not allowed.",
                    Id(client), Text(senderId));
            RuxCsEmcpClientSendError(client, requestNum, connection, kErrorNotificationUnexpected);
            break;
        case RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT:
        {
            RUX_LOG(RUX_LOG_INFO, Category(), "EmcpClient %s: %s Acknowledgement received from %s.",
                    Id(client), RuxCsEmcpRequestTypeToCStr(AckKind(message.kind)), Text(senderId));
            if (!contact)
            {
                RUX_LOG(RUX_LOG_WARNING, Category(),
                        "EmcpClient %s: acknowledgement received from unknown contact %s.",
                        Id(client), Text(senderId));
                break;
            }
            int32_t requestKind = 0;
            void* requestData = nullptr;
            // Hands back the kind and requestData that SendRequest stored under this number.
            // Failure is taken as no such request waiting, as for an acknowledgement that comes
            // after the timeout, and the owner is not called.
            if (!RuxCsContactMgrContactRequestComplete(contact, requestNum, &requestKind,
                                                       &requestData))
            {
                RUX_LOG(RUX_LOG_WARNING, Category(),
                        "EmcpClient %s: spurious acknowledgement received from %s.", Id(client),
                        Text(senderId));
                break;
            }
            ProcessAck(client, static_cast<uint32_t>(requestKind), requestData, &message, senderId,
                       connection);
            break;
        }
        case RUXCSEMCP_MESSAGE_ERROR:
        {
            // An error on an unassociated connection cannot belong to a request, as requests go
            // out on contacts.
            if (!contact)
                break;
            int32_t requestKind = 0;
            void* requestData = nullptr;
            if (!RuxCsContactMgrContactRequestComplete(contact, requestNum, &requestKind,
                                                       &requestData))
            {
                RUX_LOG(RUX_LOG_WARNING, Category(),
                        "EmcpClient %s: spurious error (%d) received from %s.", Id(client),
                        static_cast<int>(message.kind), Text(senderId));
                break;
            }
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "EmcpClient %s: %s Acknowledgement from %s is an error (%d), signaling NoAck.",
                    Id(client), RuxCsEmcpRequestTypeToCStr(static_cast<uint32_t>(requestKind)),
                    Text(senderId), static_cast<int>(message.kind));
            // The owner learns that the request failed but not why: the error number goes to the
            // log, and the callback is the same as after a timeout.
            SignalNoAck(client, static_cast<uint32_t>(requestKind), requestData);
            break;
        }
        default:
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "EmcpClient %s: unknown message type received from %s.", Id(client),
                    Text(senderId));
            break;
    }
    // Frees the strings and payloads the callbacks were given. Each break in the switch above
    // leads here.
    RuxCsEmcpMessageDestruct(&message);
}

bool AllSlotsSet(const RuxCsEmcpClientCallbacks* callbacks)
{
    using Slot = void (*)();
    // The callback table is copied into an array of plain function pointers to test each slot in a
    // loop. This relies on the struct holding function pointers and nothing else, so a member of
    // another type must not be added to it.
    Slot slots[sizeof(RuxCsEmcpClientCallbacks) / sizeof(Slot)];
    std::memcpy(slots, callbacks, sizeof slots);
    for (Slot slot : slots)
        if (!slot)
            return false;
    return true;
}
}  // namespace

const char* RuxCsEmcpRequestTypeToCStr(uint32_t requestType)
{
    // The order follows the request numbers from 1 (Join) to 6 (ConnCheck): number 3 reads index
    // 2, "Heartbeat". 0 and numbers above 6 give "UNKNOWN", so the result can go straight into a
    // log line.
    static const char* const names[] = {"Join",     "Exit",     "Heartbeat", "EndpointChanged",
                                        "AppEvent", "ConnCheck"};
    return requestType >= 1 && requestType <= 6 ? names[requestType - 1] : "UNKNOWN";
}

const char* RuxCsEmcpCommandTypeToCStr(uint32_t commandType)
{
    // The order has to match the numbers CommandKind gives out, from 1 to 11.
    static const char* const names[] = {"Connect",        "StartUpdates", "JoinConf",   "LeaveConf",
                                        "StartRing",      "StopRing",     "StartAlert", "StopAlert",
                                        "EndpointStatus", "AppMsg",       "Reset"};
    return commandType >= 1 && commandType <= 11 ? names[commandType - 1] : "UNKNOWN";
}

RuxCsEmcpClient* RuxCsEmcpClientConstruct(RuxCsEmcpClient* client, const RuxString* sysVersion,
                                          const RuxString* epId, RuxTimerManager* timerManager,
                                          size_t engineCount, int32_t threadPriority,
                                          const RuxCsProxyInfo* proxyInfo, int32_t precedence,
                                          bool enableTls, const RuxCsEmcpClientCallbacks* callbacks,
                                          void* owner)
{
    // All callback slots are required, as the code calls them without testing for null. These
    // refusals come before anything is constructed and write no log line.
    if (!client || !epId || RuxStringLength(epId) == 0 || !timerManager || engineCount == 0 ||
        !callbacks || !AllSlotsSet(callbacks))
        return nullptr;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    // A null version means the module's current one. It is copied now, so a later change of the
    // compatibility mode does not alter this field.
    if (!RuxStringConstructCopy(&client->sysVersion,
                                sysVersion ? sysVersion : RuxCsEmcpGetVersion()))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient construct failed - StringConstructCopy of sysVersion failed.");
        return nullptr;
    }
    if (!RuxStringConstructCopy(&client->epId, epId))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient construct failed - StringConstructCopy of epId failed.");
        RuxStringDestruct(&client->sysVersion);
        return nullptr;
    }
    if (!RuxMutexConstruct(&client->lock))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "EmcpClient construct failed - MutexConstruct failed.");
        RuxStringDestruct(&client->epId);
        RuxStringDestruct(&client->sysVersion);
        return nullptr;
    }
    // The same nine strings are listed in RuxCsEmcpClientDestruct. A new string field has to go
    // into both lists, or it is used unconstructed or not freed.
    RuxString* strings[] = {&client->nmHostName,  &client->nmId,        &client->nmAddress,
                            &client->caList,      &client->certificate, &client->privateKey,
                            &client->keyPassword, &client->nmPeerIp,    &client->serverException};
    // Counts the strings constructed so far, so a failure undoes exactly those. If the fourth one
    // fails, built is 3 and indexes 0 to 2 are destructed; if the contact manager fails, built is
    // 9 and all of them are.
    size_t built = 0;
    for (; built < sizeof strings / sizeof strings[0]; ++built)
        if (!RuxStringConstructDefault(strings[built], allocator))
            break;
    const RuxCsContactMgrCallbacks contactCallbacks = {RuxCsEmcpClientContactMsgReceived,
                                                       RuxCsEmcpClientContactRequestTimeout};
    const bool stringsOk = built == sizeof strings / sizeof strings[0];
    if (!stringsOk)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient construct failed - StringConstructDefault failed.");
    else if (!RuxCsContactMgrConstruct(&client->contactMgr, timerManager, engineCount,
                                       threadPriority, proxyInfo, precedence, enableTls,
                                       &contactCallbacks, RuxCsEmcpClientMsgReceived, client))
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "EmcpClient construct failed - ContactMgrConstruct failed.");
    else
        built = SIZE_MAX;
    // SIZE_MAX stands for complete success, a value the count itself cannot reach. The undo runs
    // in reverse of construction: strings, mutex, then the two copies made first.
    if (built != SIZE_MAX)
    {
        for (size_t i = 0; i < built; ++i) RuxStringDestruct(strings[i]);
        RuxMutexDestruct(&client->lock);
        RuxStringDestruct(&client->epId);
        RuxStringDestruct(&client->sysVersion);
        return nullptr;
    }
    // The table is copied, so the caller's may go away after this call. The owner pointer is kept
    // as it is and passed back in each callback.
    client->callbacks = *callbacks;
    client->owner = owner;
    client->nextRequestNum = 0;
    client->hasNmAddress = false;
    client->secure = client->verified = false;
    client->verifiedConnId = 0;
    client->caListSet = client->certificateSet = client->privateKeySet = false;
    client->keyPasswordSet = false;
    client->sendContact = nullptr;
    client->stopped = false;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "EmcpClient %s constructed (sysVersion:%s, socketEngines:%lu, enableTls:%s).",
            Id(client), RuxStringCStr(&client->sysVersion), static_cast<unsigned long>(engineCount),
            enableTls ? "TRUE" : "FALSE");
    return client;
}

void RuxCsEmcpClientDestruct(RuxCsEmcpClient* client)
{
    if (!client)
        return;
    // Stops first if the owner has not done so; a client that was already stopped passes through
    // unharmed. The contact manager goes next, before the mutex and the strings, because its
    // callbacks use them.
    RuxCsEmcpClientStop(client);
    RUX_LOG(RUX_LOG_INFO, Category(), "EmcpClient %s destructed .", Id(client));
    RuxCsContactMgrDestruct(&client->contactMgr);
    RuxString* strings[] = {&client->nmHostName,  &client->nmId,        &client->nmAddress,
                            &client->caList,      &client->certificate, &client->privateKey,
                            &client->keyPassword, &client->nmPeerIp,    &client->serverException};
    for (RuxString* s : strings) RuxStringDestruct(s);
    RuxMutexDestruct(&client->lock);
    RuxStringDestruct(&client->epId);
    RuxStringDestruct(&client->sysVersion);
}

void RuxCsEmcpClientStart(RuxCsEmcpClient* client)
{
    if (client)
        RuxCsContactMgrStart(&client->contactMgr);
}

void RuxCsEmcpClientStop(RuxCsEmcpClient* client)
{
    if (!client)
        return;
    // Locks on its own, so it runs before the guard below. It drops the send contact first, and
    // timeouts of requests still open on it are then not reported to the owner.
    RuxCsEmcpClientDisconnectNm(client);
    {
        RuxMutexGuard guard(&client->lock);
        // Makes a second call, such as the one from RuxCsEmcpClientDestruct, end here without
        // stopping the contact manager twice. Nothing resets the flag, so a stopped client creates
        // no send contact after a new start.
        if (client->stopped)
            return;
        client->stopped = true;
    }
    // Called with the lock released, since the contact manager's callbacks into this client take
    // it.
    RuxCsContactMgrStop(&client->contactMgr);
}

bool RuxCsEmcpClientAddListenAddr(RuxCsEmcpClient* client, const RuxSocketAddress* address)
{
    return client && RuxCsContactMgrAddListenAddr(&client->contactMgr, address);
}

bool RuxCsEmcpClientAddSecureListenAddr(RuxCsEmcpClient* client, const RuxSocketAddress* address,
                                        const RuxString* caList, const RuxString* certificate,
                                        const RuxString* privateKey, const RuxString* keyPassword)
{
    // The CA list and the certificate are required; the private key and its password are passed on
    // even when null. The order changes on the way: the contact manager takes the CA list last.
    if (!client || !caList || !certificate)
        return false;
    return RuxCsContactMgrAddSecureListenAddr(&client->contactMgr, address, certificate, privateKey,
                                              keyPassword, caList);
}

const RuxString* RuxCsEmcpClientGetEpId(const RuxCsEmcpClient* client)
{
    // Read without the lock, as the id is set by the constructor and stays the same until
    // destruction. The pointer is valid as long as the client.
    return client ? &client->epId : nullptr;
}

const RuxString* RuxCsEmcpClientGetSysVersion(const RuxCsEmcpClient* client)
{
    return client ? &client->sysVersion : nullptr;
}

bool RuxCsEmcpClientIsSecure(RuxCsEmcpClient* client)
{
    if (!client)
        return false;
    // Locked, unlike the id and version getters, because the address changes and an accepted
    // Connect rewrite this flag while the client runs.
    RuxMutexGuard guard(&client->lock);
    return client->secure;
}

bool RuxCsEmcpClientChangeNmAddress(RuxCsEmcpClient* client, const RuxString* nmId,
                                    const RuxString* nmAddress)
{
    // An address needs an id except in mode 204, where a default id is filled in. Clearing the
    // address with null or an empty text needs no id in either case.
    if (!client || (nmAddress && RuxStringLength(nmAddress) > 0 && !nmId &&
                    RuxCsEmcpGetCompatibilityMode() != 204))
        return false;
    RuxMutexGuard guard(&client->lock);
    RUX_LOG(RUX_LOG_INFO, Category(), "EmcpClient %s: ChangeNmAddress for NM %s to %s.", Id(client),
            Text(nmId), Text(nmAddress));
    const bool ok = SetNmAddress(client, nmId, nmAddress);
    // A plain address carries no TLS state over from an earlier secure one: the items, the
    // exception and the host name go, even when storing the address failed. An exception therefore
    // has to be set after this call.
    ClearSecurityInfo(client);
    RuxStringAssignCStr(&client->serverException, "");
    client->secure = false;
    RuxStringAssignCStr(&client->nmHostName, "");
    return ok;
}

bool RuxCsEmcpClientChangeNmAddressSecure(RuxCsEmcpClient* client, const RuxString* nmId,
                                          const RuxString* nmAddress, const RuxString* caList,
                                          const RuxString* certificate, const RuxString* privateKey,
                                          const RuxString* keyPassword)
{
    const bool hasAddress = nmAddress && RuxStringLength(nmAddress) > 0;
    if (!client || (hasAddress && !nmId && RuxCsEmcpGetCompatibilityMode() != 204))
        return false;
    RuxMutexGuard guard(&client->lock);
    RUX_LOG(RUX_LOG_INFO, Category(), "EmcpClient %s: ChangeNmAddressSecure for NM %s to %s.",
            Id(client), Text(nmId), Text(nmAddress));
    bool ok = SetNmAddress(client, nmId, nmAddress);
    // Clearing the address also drops the TLS items, so none of the arguments given for them are
    // stored.
    if (!hasAddress)
    {
        ClearSecurityInfo(client);
        RuxStringAssignCStr(&client->nmHostName, "");
        client->secure = false;
        return ok;
    }
    // The steps run in order and stop at the first failure. The host name is taken from the
    // address given here and is what VerifyNm later compares with the certificate.
    if (ok)
        ok = SetSecurityInfo(client, caList, certificate, privateKey, keyPassword) &&
             SetNmHostName(client, nmAddress);
    client->secure = ok;
    // All or nothing: a partly stored set would let GetSendContact connect without, say, the CA
    // list the caller asked for. After a failure there is no address left, so no connection is
    // attempted.
    if (!ok)
    {
        ForgetNmAddress(client);
        ClearSecurityInfo(client);
        RuxStringAssignCStr(&client->nmHostName, "");
    }
    return ok;
}

bool RuxCsEmcpClientSetNmServerException(RuxCsEmcpClient* client, const RuxString* fingerprint)
{
    if (!client)
        return false;
    // A null fingerprint removes the exception, and so does a failed copy, so the old exception
    // does not outlive a failed call. GetSendContact passes it on when a contact is created, while
    // VerifyNm reads the current one at each check.
    RuxMutexGuard guard(&client->lock);
    const bool ok = fingerprint ? RuxStringAssign(&client->serverException, fingerprint)
                                : RuxStringAssignCStr(&client->serverException, "");
    if (!ok)
        RuxStringAssignCStr(&client->serverException, "");
    return ok;
}

void RuxCsEmcpClientDisconnectNm(RuxCsEmcpClient* client)
{
    if (!client)
        return;
    RuxMutexGuard guard(&client->lock);
    RuxCsContactMgrContact* contact = client->sendContact;
    // Cleared under the lock before the contact is deleted. Two threads calling this cannot both
    // take the contact, and callbacks that arrive during the deletion already see it as an old
    // one.
    client->sendContact = nullptr;
    if (contact)
        RUX_LOG(RUX_LOG_INFO, Category(), "EmcpClient %s DisconnectNm .", Id(client));
    guard.Unlock();
    if (contact)
    {
        // Deletes the contact from the manager and then gives up the reference that sendContact
        // held. A SendRequest running elsewhere still has its own reference.
        RuxCsContactMgrDeleteContact(&client->contactMgr, contact);
        RuxCsContactMgrContactRelease(contact);
    }
}

bool RuxCsEmcpClientSendJoin(RuxCsEmcpClient* client, void* requestData,
                             const RuxString* localAddress, const RuxString* sessionId,
                             const RuxString* endpointName, const RuxString* locationTag,
                             const RuxString* externalAddress, uint32_t heartbeatTimeout)
{
    // The builder runs inside this call, so capturing the arguments by reference is sound, and the
    // caller's strings need to live no longer than the call. The version sent is the client's own
    // copy.
    return SendRequest(client, RUXCSEMCP_REQUEST_JOIN, requestData,
                       [&](RuxString* text, uint32_t num)
                       {
                           return RuxCsEmcpJoinNotificationConstruct(
                               text, num, &client->epId, &client->sysVersion, localAddress,
                               sessionId, endpointName, locationTag, externalAddress,
                               heartbeatTimeout);
                       });
}

bool RuxCsEmcpClientSendExit(RuxCsEmcpClient* client, void* requestData)
{
    return SendRequest(client, RUXCSEMCP_REQUEST_EXIT, requestData,
                       [&](RuxString* text, uint32_t num)
                       { return RuxCsEmcpExitNotificationConstruct(text, num, &client->epId); });
}

bool RuxCsEmcpClientSendHeartbeat(RuxCsEmcpClient* client, void* requestData)
{
    return SendRequest(client, RUXCSEMCP_REQUEST_HEARTBEAT, requestData,
                       [&](RuxString* text, uint32_t num) {
                           return RuxCsEmcpHeartbeatNotificationConstruct(text, num, &client->epId);
                       });
}

bool RuxCsEmcpClientSendConnCheck(RuxCsEmcpClient* client, void* requestData)
{
    // In compatibility mode 204 the builder gives null, so this returns false there and no
    // connCheckAck follows.
    return SendRequest(client, RUXCSEMCP_REQUEST_CONN_CHECK, requestData,
                       [&](RuxString* text, uint32_t num) {
                           return RuxCsEmcpConnCheckNotificationConstruct(text, num, &client->epId);
                       });
}

bool RuxCsEmcpClientSendEndpointChanged(RuxCsEmcpClient* client, void* requestData,
                                        const RuxString* conferenceId, const RuxString* routerId,
                                        bool ringing, uint32_t lastRing, bool alerting,
                                        uint32_t lastAlert)
{
    return SendRequest(client, RUXCSEMCP_REQUEST_ENDPOINT_CHANGED, requestData,
                       [&](RuxString* text, uint32_t num)
                       {
                           // The two reasons travel as plain numbers in the client's interface and
                           // are cast here without a range check; a value of 0 is left out of the
                           // message.
                           return RuxCsEmcpEndpointChangedNotificationConstruct(
                               text, num, &client->epId, conferenceId, routerId, ringing,
                               static_cast<RuxCsEmcpParserLastRingReasonType>(lastRing), alerting,
                               static_cast<RuxCsEmcpParserLastAlertReasonType>(lastAlert));
                       });
}

bool RuxCsEmcpClientSendAppEvent(RuxCsEmcpClient* client, void* requestData,
                                 const RuxDataBuffer* payload)
{
    return SendRequest(
        client, RUXCSEMCP_REQUEST_APP_EVENT, requestData,
        [&](RuxString* text, uint32_t num)
        { return RuxCsEmcpAppEventNotificationConstruct(text, num, &client->epId, payload); });
}

// Defines one public response function per kind by pasting the name twice: StartRing gives
// RuxCsEmcpClientStartRingResponse, which calls RuxCsEmcpStartRingResponseConstruct. A search for
// a full name will not find its definition here.
#define RUX_EMCP_RESULT_RESPONSE(Kind)                                                       \
    bool RuxCsEmcpClient##Kind##Response(RuxCsEmcpClient* client,                            \
                                         const RuxCsEmcpClientCommandContext* context,       \
                                         uint32_t resultCode)                                \
    {                                                                                        \
        return SendResponse(client, context,                                                 \
                            [&](RuxString* text, uint32_t num)                               \
                            {                                                                \
                                return RuxCsEmcp##Kind##ResponseConstruct(                   \
                                    text, num, &client->epId,                                \
                                    static_cast<RuxCsEmcpParserResultCodeType>(resultCode)); \
                            });                                                              \
    }

// The kinds whose response is nothing but a result code. Connect, EndpointStatus and AppMsg carry
// other values and are written out below.
RUX_EMCP_RESULT_RESPONSE(StartUpdates)
RUX_EMCP_RESULT_RESPONSE(JoinConf)
RUX_EMCP_RESULT_RESPONSE(LeaveConf)
RUX_EMCP_RESULT_RESPONSE(StartRing)
RUX_EMCP_RESULT_RESPONSE(StopRing)
RUX_EMCP_RESULT_RESPONSE(StartAlert)
RUX_EMCP_RESULT_RESPONSE(StopAlert)
RUX_EMCP_RESULT_RESPONSE(Reset)
#undef RUX_EMCP_RESULT_RESPONSE

bool RuxCsEmcpClientConnectResponse(RuxCsEmcpClient* client,
                                    const RuxCsEmcpClientCommandContext* context, bool connectOk)
{
    // ProcessConnect calls this with the client's lock held, so nothing on this path may take it.
    return SendResponse(
        client, context,
        [&](RuxString* text, uint32_t num)
        { return RuxCsEmcpConnectResponseConstruct(text, num, &client->epId, connectOk); });
}

bool RuxCsEmcpClientEndpointStatusResponse(RuxCsEmcpClient* client,
                                           const RuxCsEmcpClientCommandContext* context,
                                           const RuxString* conferenceId, const RuxString* routerId,
                                           bool ringing, uint32_t lastRing, bool alerting,
                                           uint32_t lastAlert)
{
    return SendResponse(client, context,
                        [&](RuxString* text, uint32_t num)
                        {
                            return RuxCsEmcpEndpointStatusResponseConstruct(
                                text, num, &client->epId, conferenceId, routerId, ringing,
                                static_cast<RuxCsEmcpParserLastRingReasonType>(lastRing), alerting,
                                static_cast<RuxCsEmcpParserLastAlertReasonType>(lastAlert));
                        });
}

bool RuxCsEmcpClientAppMsgResponse(RuxCsEmcpClient* client,
                                   const RuxCsEmcpClientCommandContext* context,
                                   uint32_t resultCode, const RuxDataBuffer* resultData)
{
    return SendResponse(client, context,
                        [&](RuxString* text, uint32_t num)
                        {
                            return RuxCsEmcpAppMsgResponseConstruct(
                                text, num, &client->epId,
                                static_cast<RuxCsEmcpParserResultCodeType>(resultCode), resultData);
                        });
}

bool RuxCsEmcpClientSendError(RuxCsEmcpClient* client, uint32_t requestNum,
                              RuxCsConnMgrConn* connection, uint32_t code)
{
    // Wraps the number and the connection in a context of its own, so errors can also be sent
    // before a command context exists, as for a wrong version. A null connection is refused in
    // SendResponse and gives false.
    const RuxCsEmcpClientCommandContext context{connection, requestNum};
    return SendResponse(client, &context,
                        [&](RuxString* text, uint32_t num)
                        {
                            return RuxCsEmcpErrorConstruct(
                                text, num, &client->epId,
                                static_cast<RuxCsEmcpParserMessageErrorType>(code));
                        });
}

void RuxCsEmcpClientContactMsgReceived(RuxCsContactMgrContact* contact, void* userData,
                                       RuxCsConnMgrConn* connection, const uint8_t* text,
                                       size_t length)
{
    auto* client = static_cast<RuxCsEmcpClient*>(userData);
    if (!client || !contact || !connection)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "EmcpClient %s: message received from %s.", Id(client),
            contact->id.c_str());
    {
        // The noted address is renewed with each message on the send contact, and before the
        // message is processed, so MaySwitch compares with the latest one. Messages on other
        // contacts leave it alone.
        RuxMutexGuard guard(&client->lock);
        if (contact == client->sendContact)
            NotePeerIp(client, connection);
    }
    ProcessMsg(client, contact, connection, text, length);
}

void RuxCsEmcpClientMsgReceived(RuxCsContactMgr*, void* userData, RuxCsConnMgrConn* connection,
                                const uint8_t* text, size_t length)
{
    auto* client = static_cast<RuxCsEmcpClient*>(userData);
    if (!client || !connection)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "EmcpClient %s: message received on unassociated connection %p.", Id(client),
            static_cast<void*>(connection));
    // Null for the contact marks the connection as unassociated: a command must then be a Connect
    // or come from a known sender, and acknowledgements and errors are dropped.
    ProcessMsg(client, nullptr, connection, text, length);
}

void RuxCsEmcpClientContactRequestTimeout(RuxCsContactMgrContact* contact, void* userData, uint32_t,
                                          int32_t requestType, void* requestData)
{
    auto* client = static_cast<RuxCsEmcpClient*>(userData);
    if (!client || !contact)
        return;
    {
        RuxMutexGuard guard(&client->lock);
        // Timeouts of a contact that was dropped or replaced are swallowed, so after
        // RuxCsEmcpClientDisconnectNm the owner gets no late NoAck from here and has to clean up
        // the requestData of open requests itself.
        if (contact != client->sendContact)
            return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "EmcpClient %s: no %s acknowledgement received from %s.",
            Id(client), RuxCsEmcpRequestTypeToCStr(static_cast<uint32_t>(requestType)),
            contact->id.c_str());
    // The guard's block has ended, so the owner may send its next request from inside the
    // callback.
    SignalNoAck(client, static_cast<uint32_t>(requestType), requestData);
}
