#include "RuxScipSignalingStack.h"

#include <cstring>
#include <new>

#include "RuxProtocolStackRedact.h"
#include "RuxScipPublication.h"
#include "RuxScipResult.h"
#include "RuxScipSessionDialog.h"
#include "RuxScipSubscription.h"
#include "RuxTransportManager.h"

#define LOGCAT RuxScipSignalingStackGetLogCategory()

namespace
{
constexpr int32_t kResultOk = 200;
constexpr int32_t kResultUnknownDialog = 404;
constexpr int32_t kResultServerError = 500;
constexpr int32_t kResultNotImplemented = 501;

RuxScipSignalingStack* FromBase(RuxSignalingStack* base)
{
    return reinterpret_cast<RuxScipSignalingStack*>(reinterpret_cast<char*>(base) -
                                                    offsetof(RuxScipSignalingStack, base));
}

// A copy of the URI without its user part names the remote entity; with a reference, or null.
RuxRemoteEntity* GetRemoteByUri(RuxScipSignalingStack* stack, const RuxUri* uri,
                                const RuxTransportAddress* address)
{
    if (std::strcmp(RuxStringCStr(RuxUriGetScheme(uri)), "scip") != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Invalid URI. Not SCIP");
        return nullptr;
    }
    const char* name = RuxUriGetTransport(uri);
    if (!name)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "URI does not specify a transport");
        return nullptr;
    }
    RuxTransport* transport =
        RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), name);
    if (!transport)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "No transport registered for %s", name);
        return nullptr;
    }
    RuxUri copy;
    if (!RuxUriConstructCopy(&copy, uri))
        return nullptr;
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    RuxRemoteEntity* remote = nullptr;
    if (RuxUriSetUser(&copy, "") && RuxUriAsString(&copy, &text))
    {
        if (address)
        {
            remote = RuxProtocolStackGetOrCreateRemote(&stack->protocolStack, RuxStringCStr(&text),
                                                       transport, address);
        }
        else
        {
            const char* hostPort = RuxUriGetHostAndPortCStr(&copy);
            RuxTransportAddress resolved;
            if (hostPort && RuxTransportAddressConstructFromString(&resolved, transport, hostPort,
                                                                   std::strlen(hostPort)))
            {
                remote = RuxProtocolStackGetOrCreateRemote(
                    &stack->protocolStack, RuxStringCStr(&text), transport, &resolved);
                RuxTransportAddressDestruct(&resolved);
            }
        }
    }
    RuxStringDestruct(&text);
    RuxUriDestruct(&copy);
    return remote;
}

bool GetLocalUris(RuxSignalingStack* base, RuxVector_RuxUri* uris)
{
    RuxScipSignalingStack* stack = FromBase(base);
    const size_t count = RuxVector_RuxUriSize(&stack->localUris);
    for (size_t i = 0; i < count; ++i)
        if (!RuxVector_RuxUriPushBack(uris, RuxVector_RuxUriAtConst(&stack->localUris, i)))
            return false;
    return true;
}

RuxSignalingPeer* CreatePeer(RuxSignalingStack* base, const RuxUri* uri,
                             const RuxTransportAddress* address, RuxSignalingPeerListener* listener)
{
    RuxScipSignalingStack* stack = FromBase(base);
    RuxRemoteEntity* remote = GetRemoteByUri(stack, uri, address);
    if (!remote)
        return nullptr;
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    RuxScipSession* session = nullptr;
    if (RuxUriAsString(uri, &text))
        session = RuxScipSessionCreate(stack, RuxStringCStr(&text), remote, listener);
    RuxStringDestruct(&text);
    RuxRemoteEntityRemoveReference(remote);
    return session ? RuxScipSessionGetPeer(session) : nullptr;
}

RuxConferenceMembership* CreateMembership(RuxSignalingStack* base, const char* conference,
                                          RuxSignalingPeer* peer,
                                          RuxConferenceMembershipListener* listener,
                                          const char* meshId)
{
    return RuxCmcpSignalingStackCreateMembership(&FromBase(base)->cmcp, conference, peer, listener,
                                                 meshId);
}

RuxSubscription* CreateSubscription(RuxSignalingStack* base, const RuxUri* uri,
                                    const RuxTransportAddress* address, const char* package,
                                    const RuxStringVector* resources,
                                    RuxSubscriptionListener* listener)
{
    RuxScipSignalingStack* stack = FromBase(base);
    RuxRemoteEntity* remote = GetRemoteByUri(stack, uri, address);
    if (!remote)
        return nullptr;
    RuxScipSubscription* subscription =
        RuxScipSubscriptionCreate(stack, remote, package, resources, listener);
    RuxRemoteEntityRemoveReference(remote);
    return subscription ? RuxScipSubscriptionGetInterface(subscription) : nullptr;
}

RuxPublication* CreatePublication(RuxSignalingStack* base, const RuxUri* uri,
                                  const RuxTransportAddress* address,
                                  RuxPublicationListener* listener)
{
    RuxScipSignalingStack* stack = FromBase(base);
    RuxRemoteEntity* remote = GetRemoteByUri(stack, uri, address);
    if (!remote)
        return nullptr;
    RuxScipPublication* publication = RuxScipPublicationCreate(stack, remote, listener);
    RuxRemoteEntityRemoveReference(remote);
    return publication ? RuxScipPublicationGetInterface(publication) : nullptr;
}

void SetPeerListener(RuxSignalingStack* base, RuxSignalingPeerListener* listener, const RuxUri* uri)
{
    RuxScipSignalingStack* stack = FromBase(base);
    if (!uri)
    {
        RuxMutexGuard guard(&stack->listenerLock);
        stack->defaultPeerListener = listener;
        return;
    }
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    if (RuxUriAsString(uri, &text))
    {
        RuxMutexGuard guard(&stack->listenerLock);
        RuxScipPeerListenerMap& map = stack->peerListeners.Get();
        try
        {
            RuxScipListenerKey key(RuxStringCStr(&text), RuxStringLength(&text),
                                   RuxStdAllocator<char>(stack->allocator));
            if (listener)
                map[key] = listener;
            else
                map.erase(key);
        }
        catch (const std::bad_alloc&)
        {
            RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Could not set the listener of %s",
                    RuxStringCStr(&text));
        }
    }
    RuxStringDestruct(&text);
}

void SetMemberListener(RuxSignalingStack* base, RuxConferenceMemberListener* listener)
{
    RuxCmcpSignalingStackSetCallback(&FromBase(base)->cmcp, listener);
}

void SetSubscriptionListener(RuxSignalingStack* base, RuxServerSubscriptionListener* listener)
{
    RuxScipSignalingStack* stack = FromBase(base);
    {
        RuxMutexGuard guard(&stack->listenerLock);
        stack->subscriptionListener = listener;
    }
    RuxCmcpSignalingStackSetSubscriptionHandler(&stack->cmcp, listener);
}

void SetPublicationListener(RuxSignalingStack* base, RuxServerPublicationListener* listener)
{
    RuxScipSignalingStack* stack = FromBase(base);
    RuxMutexGuard guard(&stack->listenerLock);
    stack->publicationListener = listener;
}

const RuxSignalingStackOps kOps = {
    GetLocalUris,          CreatePeer,      CreateMembership,  CreateSubscription,
    CreatePublication,     SetPeerListener, SetMemberListener, SetSubscriptionListener,
    SetPublicationListener};

// Finds the dialog the command names, accepted only from the entity the dialog talks to and from
// the sender it already knows; with a reference on its owner, or null.
RuxScipDialog* FindAddressedDialog(RuxScipSignalingStack* stack, RuxRemoteEntity* remote,
                                   uint32_t senderNumber, uint32_t number)
{
    RuxScipDialog* dialog = RuxScipSignalingStackFindDialog(stack, number);
    if (!dialog)
        return nullptr;
    if (dialog->remote == remote)
    {
        uint32_t known = 0;
        if (dialog->remoteNumber.compare_exchange_strong(known, senderNumber) ||
            known == senderNumber)
            return dialog;
    }
    RuxScipDialogRemoveReference(dialog);
    return nullptr;
}

// A new dialog for a command that opens one; null with *result set when none is made.
RuxScipDialog* CreateDialogFor(RuxScipSignalingStack* stack, const char* from,
                               RuxRemoteEntity* remote, const RuxScipCommand* command,
                               int32_t* result)
{
    const uint32_t kind = RuxScipCommandBodyGetKind(RuxScipCommandGetBody(command));
    if (kind == RUXSCIPCOMMANDBODY_subscribe || kind == RUXSCIPCOMMANDBODY_publish)
    {
        bool installed;
        {
            RuxMutexGuard guard(&stack->listenerLock);
            installed = kind == RUXSCIPCOMMANDBODY_subscribe
                            ? stack->subscriptionListener != nullptr
                            : stack->publicationListener != nullptr;
        }
        RuxScipDialog* dialog = nullptr;
        if (!installed)
            *result = kResultNotImplemented;
        else if (kind == RUXSCIPCOMMANDBODY_subscribe)
        {
            if (RuxScipServerSubscription* made = RuxScipServerSubscriptionCreate(stack, remote))
                dialog = RuxScipServerSubscriptionGetDialog(made);
        }
        else if (RuxScipServerPublication* made = RuxScipServerPublicationCreate(stack, remote))
        {
            dialog = RuxScipServerPublicationGetDialog(made);
        }
        if (installed && !dialog)
            *result = kResultServerError;
        // The creator's reference becomes the caller's.
        return dialog;
    }
    if (kind != RUXSCIPCOMMANDBODY_sessionInitiate)
        return nullptr;
    RuxScipSession* session = RuxScipSessionCreate(
        stack, from ? from : RuxRemoteEntityGetUriCStr(remote), remote, nullptr);
    if (!session)
    {
        *result = kResultServerError;
        return nullptr;
    }
    // The creator's reference becomes the caller's.
    return RuxScipSessionGetDialog(session);
}

// Answers one command into the list; true when its result is 200. *failed when the reply could
// not be built or kept.
bool ProcessCommand(RuxScipSignalingStack* stack, const char* from, RuxRemoteEntity* remote,
                    const RuxScipCommand* command, RuxVector_RuxScipReply* replies, bool* failed)
{
    const RuxProtocolDialogId* id = RuxScipCommandGetDialogId(command);
    const uint32_t senderNumber = *RuxProtocolDialogIdGetLocal(id);
    const RuxUint* number = RuxProtocolDialogIdGetRemote(id);
    int32_t result = kResultUnknownDialog;
    RuxScipDialog* dialog = nullptr;
    if (number)
    {
        dialog = FindAddressedDialog(stack, remote, senderNumber, *number);
    }
    else
    {
        dialog = CreateDialogFor(stack, from, remote, command, &result);
        if (dialog)
            RuxScipDialogSetRemoteNumber(dialog, senderNumber);
    }

    RuxScipReply reply;
    bool built;
    if (dialog)
    {
        RuxProtocolDialogId replyId;
        RuxProtocolDialogIdConstruct(&replyId, RuxScipDialogGetRemoteNumber(dialog),
                                     stack->allocator);
        RuxProtocolDialogIdSetRemote(&replyId, dialog->localNumber);
        built = RuxScipReplyConstruct(&reply, &replyId, kResultOk, stack->allocator) != nullptr;
        RuxProtocolDialogIdDestruct(&replyId);
        if (built)
            RuxScipDialogDispatchCommand(dialog, from, command, &reply);
        RuxScipDialogRemoveReference(dialog);
    }
    else
    {
        built = RuxScipReplyConstruct(&reply, id, result, stack->allocator) != nullptr;
    }
    if (!built)
    {
        *failed = true;
        return false;
    }
    const bool ok = *RuxScipReplyGetResultAttribute(&reply) == kResultOk;
    if (!RuxVector_RuxScipReplyPushBack(replies, &reply))
        *failed = true;
    RuxScipReplyDestruct(&reply);
    return ok;
}

uint32_t FirstKind(const RuxVector_RuxScipCommand* list)
{
    if (RuxVector_RuxScipCommandSize(list) == 0)
        return 0;
    return RuxScipCommandBodyGetKind(
        RuxScipCommandGetBody(RuxVector_RuxScipCommandAtConst(list, 0)));
}

bool SendReplies(RuxScipSignalingStack* stack, RuxRemoteEntity* remote, RuxTransaction* transaction,
                 const RuxScipReplies* replies, uint32_t kind)
{
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    RuxResponse response;
    bool ok = RuxScipRepliesEncodeRoot(replies, false, true, &text) &&
              RuxResponseConstruct(&response, RuxStringCStr(&text), 0, stack->allocator);
    if (ok)
    {
        const uint32_t id = RuxTransactionGetId(transaction);
        ok = RuxRemoteEntitySendResponse(remote, &response, transaction);
        RuxResponseDestruct(&response);
        RuxScipSignalingStackLogText_(RUX_LOG_SENT, RuxStringCStr(&text), RuxStringLength(&text));
        RuxScipSignalingStackLogReplies_(replies, id, kind, true);
        // The transaction's reference went with the response, answered or not.
        ok = true;
    }
    RuxStringDestruct(&text);
    return ok;
}

bool AnswerCommands(RuxScipSignalingStack* stack, RuxRemoteEntity* remote,
                    RuxTransaction* transaction, const RuxScipCommands* commands)
{
    const char* from = RuxScipCommandsGetFrom(commands);
    const RuxUint* atomic = RuxScipCommandsGetAtomicAttribute(commands);
    const bool stopOnFailure = atomic && (*atomic == 2 || *atomic == 3);
    const RuxVector_RuxScipCommand* list = RuxScipCommandsGetCommand(commands);

    RuxVector_RuxScipReply replies;
    RuxVector_RuxScipReplyConstructDefault(&replies, stack->allocator);
    const size_t count = RuxVector_RuxScipCommandSize(list);
    bool failed = false;
    for (size_t i = 0; i < count && !failed; ++i)
    {
        const RuxScipCommand* command = RuxVector_RuxScipCommandAtConst(list, i);
        if (!ProcessCommand(stack, from, remote, command, &replies, &failed) && stopOnFailure)
            break;
    }

    RuxScipRepliesContent content;
    RuxScipReplies document;
    bool ok = false;
    // Without every reply the answer would pair results with the wrong commands.
    if (!failed && RuxScipRepliesContentConstructReply(&content, &replies, stack->allocator))
    {
        if (RuxScipRepliesConstruct(&document, RuxRemoteEntityGetLocalUriCStr(remote), &content,
                                    RuxScipRepliesGetProtocolVersion(), stack->allocator))
        {
            ok = SendReplies(stack, remote, transaction, &document, FirstKind(list));
            RuxScipRepliesDestruct(&document);
        }
        RuxScipRepliesContentDestruct(&content);
    }
    RuxVector_RuxScipReplyDestruct(&replies);
    return ok;
}

void LogCommands(const RuxScipCommands* commands, uint32_t transactionId, bool outgoing)
{
    if (!RuxLogIsEnabled(RUX_LOG_INFO, LOGCAT))
        return;
    const RuxVector_RuxScipCommand* list = RuxScipCommandsGetCommand(commands);
    const size_t count = RuxVector_RuxScipCommandSize(list);
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t kind = RuxScipCommandBodyGetKind(
            RuxScipCommandGetBody(RuxVector_RuxScipCommandAtConst(list, i)));
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s Request %u <%s>", outgoing ? "--->" : "<---",
                transactionId, RuxScipSignalingStackKindName(kind));
    }
}

void ProcessRequest(RuxProtocolStack*, RuxRemoteEntity* remote, RuxTransaction* transaction,
                    const RuxRequest* request, void* userData)
{
    auto* stack = static_cast<RuxScipSignalingStack*>(userData);
    const RuxString* body = RuxRequestGetUnparsedWithString_(request);
    RuxScipCommands* commands =
        body ? RuxScipCommandsCreateFromXml(RuxStringCStr(body), RuxStringLength(body),
                                            stack->allocator)
             : nullptr;
    if (!commands)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Could not parse request %u",
                RuxTransactionGetId(transaction));
        RuxRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    RuxScipSignalingStackLogText_(RUX_LOG_RECEIVED, RuxStringCStr(body), RuxStringLength(body));
    LogCommands(commands, RuxTransactionGetId(transaction), false);
    if (!RuxScipCommandsHasSupportedVersion(commands))
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Invalid SCIP version used by %s",
                RuxRemoteEntityGetUriCStr(remote));
        RuxRemoteEntitySendResponse(remote, nullptr, transaction);
    }
    else if (!AnswerCommands(stack, remote, transaction, commands))
    {
        RuxRemoteEntitySendResponse(remote, nullptr, transaction);
    }
    RuxScipCommandsDestroy(commands);
}
}  // namespace

RuxScipSignalingStack* RuxScipSignalingStackConstruct(RuxScipSignalingStack* stack,
                                                      RuxTimerManager* timerManager,
                                                      RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&stack->registryLock))
        return nullptr;
    if (!RuxMutexConstruct(&stack->listenerLock))
    {
        RuxMutexDestruct(&stack->registryLock);
        return nullptr;
    }
    if (!RuxMutexConstruct(&stack->sendLock))
    {
        RuxMutexDestruct(&stack->listenerLock);
        RuxMutexDestruct(&stack->registryLock);
        return nullptr;
    }
    RuxSignalingStackConstruct(&stack->base, &kOps);
    if (!RuxProtocolStackConstruct(&stack->protocolStack, timerManager, stack, allocator))
    {
        RuxSignalingStackDestruct(&stack->base);
        RuxMutexDestruct(&stack->sendLock);
        RuxMutexDestruct(&stack->listenerLock);
        RuxMutexDestruct(&stack->registryLock);
        return nullptr;
    }
    RuxProtocolStackParametersConstructReliable(&stack->reliableParameters);
    RuxProtocolStackParametersConstructUnreliable(&stack->unreliableParameters);
    RuxVector_RuxUriConstructDefault(&stack->localUris, allocator);
    bool ok = true;
    try
    {
        stack->registry.Create(
            16, std::hash<uint32_t>(), std::equal_to<uint32_t>(),
            RuxStdAllocator<std::pair<const uint32_t, RuxScipDialog*>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    if (ok && !RuxCmcpSignalingStackConstruct(&stack->cmcp, timerManager, allocator))
    {
        stack->registry.Destroy();
        ok = false;
    }
    if (ok)
    {
        try
        {
            stack->peerListeners.Create(
                16, RuxScipListenerKeyHash(), std::equal_to<RuxScipListenerKey>(),
                RuxStdAllocator<std::pair<const RuxScipListenerKey, RuxSignalingPeerListener*>>(
                    allocator));
        }
        catch (const std::bad_alloc&)
        {
            RuxCmcpSignalingStackDestruct(&stack->cmcp);
            stack->registry.Destroy();
            ok = false;
        }
    }
    if (!ok)
    {
        RuxVector_RuxUriDestruct(&stack->localUris);
        RuxProtocolStackDestruct(&stack->protocolStack);
        RuxSignalingStackDestruct(&stack->base);
        RuxMutexDestruct(&stack->sendLock);
        RuxMutexDestruct(&stack->listenerLock);
        RuxMutexDestruct(&stack->registryLock);
        return nullptr;
    }
    // Every SCIP transaction leaves at once.
    RuxProtocolStackParametersSetSendDelay(&stack->reliableParameters, 0);
    RuxProtocolStackParametersSetSendDelay(&stack->unreliableParameters, 0);
    RuxProtocolStackSetRequestHandler(&stack->protocolStack, ProcessRequest);
    stack->precedence = -1;
    stack->nextDialogNumber = 1;
    stack->defaultPeerListener = nullptr;
    stack->subscriptionListener = nullptr;
    stack->publicationListener = nullptr;
    stack->timerManager = timerManager;
    stack->allocator = allocator;
    return stack;
}

void RuxScipSignalingStackDestruct(RuxScipSignalingStack* stack)
{
    RuxScipSignalingStackStop(stack);
    stack->peerListeners.Destroy();
    RuxCmcpSignalingStackDestruct(&stack->cmcp);
    // Dialogs still registered hold remote entities, which the protocol stack waits for.
    for (;;)
    {
        RuxScipDialog* dialog = nullptr;
        {
            RuxMutexGuard guard(&stack->registryLock);
            RuxScipDialogRegistry& map = stack->registry.Get();
            if (map.empty())
                break;
            dialog = map.begin()->second;
            map.erase(map.begin());
        }
        RuxScipDialogRemoveReference(dialog);
    }
    stack->registry.Destroy();
    RuxVector_RuxUriDestruct(&stack->localUris);
    RuxProtocolStackDestruct(&stack->protocolStack);
    RuxSignalingStackDestruct(&stack->base);
    RuxMutexDestruct(&stack->sendLock);
    RuxMutexDestruct(&stack->listenerLock);
    RuxMutexDestruct(&stack->registryLock);
}

void RuxScipSignalingStackSetPrecedence(RuxScipSignalingStack* stack, int32_t precedence)
{
    stack->precedence = precedence;
}

bool RuxScipSignalingStackAddListener(RuxScipSignalingStack* stack, const RuxUri* given,
                                      const RuxTransportAddress* address)
{
    RuxUri uri;
    if (!RuxUriConstructCopy(&uri, given))
        return false;
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    if (!RuxUriAsString(&uri, &text))
    {
        RuxStringDestruct(&text);
        RuxUriDestruct(&uri);
        return false;
    }
    RuxTransport* transport = RuxTransportAddressGetTransport(address);
    RuxProtocolStackAddTransport(&stack->protocolStack, transport,
                                 RuxTransportIsReliable(transport) ? &stack->reliableParameters
                                                                   : &stack->unreliableParameters);
    RuxTransportSocket* socket = RuxProtocolStackAddListener(
        &stack->protocolStack, RuxStringCStr(&text), transport, address);
    if (!socket)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT,
                "Could not bind to SCIP signaling address %s. (Port in use?)",
                RuxUriGetHostAndPortCStr(&uri));
        RuxStringDestruct(&text);
        RuxUriDestruct(&uri);
        return false;
    }
    // A URI without a port on a listener bound to port 0 takes the port the system chose: peers
    // tell this endpoint from others on the same host by the URI its packets come from.
    const RuxSocketAddress* requested = RuxTransportAddressGetAddress(address);
    bool ok = true;
    if (RuxUriGetPort(&uri) == 0 && requested && RuxSocketAddressGetPort(requested) == 0)
    {
        RuxTransportAddress local;
        ok = RuxTransportSocketGetLocalAddress(socket, &local);
        if (ok)
        {
            const RuxSocketAddress* bound = RuxTransportAddressGetAddress(&local);
            RuxUriSetPort(&uri, bound ? RuxSocketAddressGetPort(bound) : 0);
            RuxTransportAddressDestruct(&local);
        }
        ok = ok && RuxUriGetPort(&uri) != 0 && RuxUriAsString(&uri, &text) &&
             RuxProtocolStackSetListenerUri(&stack->protocolStack, socket, RuxStringCStr(&text));
    }
    if (ok)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Added listener: %s", RuxStringCStr(&text));
        if (stack->precedence != -1)
            RuxTransportSocketSetPrecedence(socket, static_cast<uint32_t>(stack->precedence));
        // Only the first listener is shared with CMCP.
        if (RuxVector_RuxUriSize(&stack->localUris) == 0)
            RuxCmcpSignalingStackAddListener(&stack->cmcp, &uri);
        ok = RuxVector_RuxUriPushBack(&stack->localUris, &uri);
    }
    RuxStringDestruct(&text);
    RuxUriDestruct(&uri);
    return ok;
}

uint16_t RuxScipSignalingStackGetListenerPort(RuxScipSignalingStack* stack, size_t index)
{
    return RuxProtocolStackGetListenerPort(&stack->protocolStack, index);
}

bool RuxScipSignalingStackStart(RuxScipSignalingStack* stack)
{
    RuxCmcpSignalingStackStart(&stack->cmcp);
    if (RuxProtocolStackStart(&stack->protocolStack))
        return true;
    RuxCmcpSignalingStackStop(&stack->cmcp);
    return false;
}

void RuxScipSignalingStackStop(RuxScipSignalingStack* stack)
{
    RuxProtocolStackStop(&stack->protocolStack);
    RuxCmcpSignalingStackStop(&stack->cmcp);
}

RuxSignalingStack* RuxScipSignalingStackGetSignalingStack(RuxScipSignalingStack* stack)
{
    return &stack->base;
}

uint32_t RuxScipSignalingStackNextDialogNumber(RuxScipSignalingStack* stack)
{
    RuxMutexGuard guard(&stack->registryLock);
    return stack->nextDialogNumber++;
}

bool RuxScipSignalingStackAddDialog(RuxScipSignalingStack* stack, RuxScipDialog* dialog)
{
    {
        RuxMutexGuard guard(&stack->registryLock);
        try
        {
            if (!stack->registry.Get().emplace(dialog->localNumber, dialog).second)
                return false;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    RuxScipDialogAddReference(dialog);
    return true;
}

RuxScipDialog* RuxScipSignalingStackFindDialog(RuxScipSignalingStack* stack, uint32_t number)
{
    RuxMutexGuard guard(&stack->registryLock);
    RuxScipDialogRegistry& map = stack->registry.Get();
    auto it = map.find(number);
    if (it == map.end())
        return nullptr;
    RuxScipDialogAddReference(it->second);
    return it->second;
}

void RuxScipSignalingStackRemoveDialog(RuxScipSignalingStack* stack, uint32_t number)
{
    RuxScipDialog* dialog = nullptr;
    {
        RuxMutexGuard guard(&stack->registryLock);
        RuxScipDialogRegistry& map = stack->registry.Get();
        auto it = map.find(number);
        if (it == map.end())
            return;
        dialog = it->second;
        map.erase(it);
    }
    RuxScipDialogRemoveReference(dialog);
}

void RuxScipSignalingStackCallInitiated(RuxScipSignalingStack* stack, RuxSignalingPeer* peer,
                                        RuxSignalingPeerListener** listener, const char* to,
                                        bool focus, const RuxStringVector* conferences,
                                        int32_t* result)
{
    RuxMutexGuard guard(&stack->listenerLock);
    *listener = stack->defaultPeerListener;
    const RuxScipPeerListenerMap& map = stack->peerListeners.Get();
    if (to && !map.empty())
    {
        try
        {
            auto it = map.find(RuxScipListenerKey(to, RuxStdAllocator<char>(stack->allocator)));
            if (it != map.end())
                *listener = it->second;
        }
        catch (const std::bad_alloc&)
        {
            // The default listener serves.
        }
    }
    if (*listener)
        *result = RuxSignalingPeerListenerInitiated(*listener, peer, focus ? 1 : 0, conferences);
}

void RuxScipSignalingStackCallIncomingSubscription(RuxScipSignalingStack* stack,
                                                   RuxServerSubscription* subscription,
                                                   RuxServerSubscriptionListener** listener,
                                                   const RuxUri* subscriber, const char* package,
                                                   const RuxStringVector* resources,
                                                   uint32_t* result)
{
    RuxMutexGuard guard(&stack->listenerLock);
    *listener = stack->subscriptionListener;
    if (*listener)
        *result = RuxServerSubscriptionListenerIncoming(*listener, subscription, subscriber,
                                                        package, resources);
}

namespace
{
// Asks the publication listener about a received presence, under the listener lock.
template <typename Slot>
void CallWithStatus(RuxScipSignalingStack* stack, const RuxPresencePackagePresence* presence,
                    bool* found, uint32_t* result, Slot slot)
{
    RuxMutexGuard guard(&stack->listenerLock);
    *found = stack->publicationListener != nullptr;
    if (!*found || !presence)
        return;
    RuxPresenceStatus status;
    RuxPresenceStatusConstruct(&status, stack->allocator);
    if (RuxPresenceStatusFromPackage(&status, presence))
        *result = slot(stack->publicationListener, &status);
    RuxPresenceStatusDestruct(&status);
}
}  // namespace

void RuxScipSignalingStackCallPublished(RuxScipSignalingStack* stack,
                                        const RuxPresencePackagePresence* presence, bool* found,
                                        uint32_t* result)
{
    CallWithStatus(stack, presence, found, result, RuxServerPublicationListenerPublished);
}

void RuxScipSignalingStackCallModified(RuxScipSignalingStack* stack,
                                       const RuxPresencePackagePresence* presence, bool* found,
                                       uint32_t* result)
{
    CallWithStatus(stack, presence, found, result, RuxServerPublicationListenerModified);
}

void RuxScipSignalingStackCallRemoved(RuxScipSignalingStack* stack, const RuxString* entity,
                                      bool* found)
{
    RuxMutexGuard guard(&stack->listenerLock);
    *found = stack->publicationListener != nullptr;
    if (*found)
        RuxServerPublicationListenerRemoved(stack->publicationListener, entity);
}

RuxTransaction* RuxScipSignalingStackSendCommands_(RuxScipSignalingStack* stack, const char* from,
                                                   RuxRemoteEntity* remote,
                                                   const RuxScipCommand* command,
                                                   RuxTransactionCallback callback, void* context)
{
    RuxScipCommands document;
    if (!RuxScipCommandsConstruct(&document, from, command, 1, RuxScipCommandsGetProtocolVersion(),
                                  stack->allocator))
        return nullptr;
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    RuxTransaction* transaction = nullptr;
    RuxRequest request;
    RuxMutexGuard guard(&stack->sendLock);
    if (RuxScipCommandsEncodeRoot(&document, false, true, &text) &&
        RuxRequestConstruct(&request, RuxStringCStr(&text), 0, stack->allocator))
    {
        transaction = RuxRemoteEntitySendRequest(remote, &request, callback, context);
        RuxRequestDestruct(&request);
    }
    if (transaction)
    {
        RuxScipSignalingStackLogText_(RUX_LOG_SENT, RuxStringCStr(&text), RuxStringLength(&text));
        LogCommands(&document, RuxTransactionGetId(transaction), true);
    }
    RuxStringDestruct(&text);
    RuxScipCommandsDestruct(&document);
    return transaction;
}

void RuxScipSignalingStackWaitForSend_(RuxScipSignalingStack* stack)
{
    RuxMutexGuard guard(&stack->sendLock);
}

const char* RuxScipSignalingStackKindName(uint32_t kind)
{
    const char* name = RuxScipCommandBodyGetName(kind);
    constexpr const char kPrefix[] = "RUXSCIPCOMMANDBODY_";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) == 0)
        return name + sizeof kPrefix - 1;
    return name;
}

void RuxScipSignalingStackLogReplies_(const RuxScipReplies* replies, uint32_t transactionId,
                                      uint32_t kind, bool outgoing)
{
    const RuxVector_RuxScipReply* list =
        RuxScipRepliesContentGetReply(RuxScipRepliesGetContent(replies));
    const size_t count = list ? RuxVector_RuxScipReplySize(list) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        const int32_t result =
            *RuxScipReplyGetResultAttribute(RuxVector_RuxScipReplyAtConst(list, i));
        RUX_LOG(result >= 200 && result < 300 ? RUX_LOG_INFO : RUX_LOG_ERROR, LOGCAT,
                "%s Response %u <%s>: %s", outgoing ? "--->" : "<---", transactionId,
                RuxScipSignalingStackKindName(kind), RuxScipResultGetText(result));
    }
}

void RuxScipSignalingStackLogText_(uint32_t level, const char* text, size_t length)
{
    // The compact names of SCEL's key and password and of the shared authinfo.
    static const char* const kNames[] = {"k", "pw", "auth", nullptr};
    RuxProtocolStackLogRedacted(level, LOGCAT, text, length, kNames);
}
