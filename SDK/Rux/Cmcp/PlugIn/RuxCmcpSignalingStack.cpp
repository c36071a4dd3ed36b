/*
 * Exchanges CMCP documents with remote entities whose packets travel as generic data on a
 * signaling session. Received content passes through the protocol stack to the request handler,
 * which parses it, gives each command to an existing or newly opened dialog, collects the results
 * into one replies document and then tells the dialogs that the answer went out. Commands of the
 * local side are written, sent as a request and tracked by a transaction. One mutex guards the
 * dialog map, the member registry, the id counter and the application's handlers, while a separate
 * lock covers sending. The map and the registry own one reference for each entry, and handlers are
 * called with the mutex free.
 */
#include "RuxCmcpSignalingStack.h"

#include <cstdio>
#include <new>
#include <vector>

#include "RuxCmcpMembership.h"
#include "RuxCmcpResult.h"
#include "RuxCmcpServerMember.h"
#include "RuxCmcpServerSubscriber.h"
#include "RuxCmcpSubscription.h"
#include "RuxProtocolStackRedact.h"
#include "RuxRandomBytes.h"

#define LOGCAT RuxCmcpSignalingStackGetLogCategory()

namespace
{
// The value -1 means not registered yet, so registering again only retries what is missing.
RuxLogCategory g_category = -1;
RuxLogCategory g_subscriberCategory = -1;

constexpr const char* kProtocol = "CMCP";
constexpr uint32_t kResultOk = 200;
constexpr uint32_t kResultUnknownDialog = 404;
constexpr uint32_t kResultNotImplemented = 501;

// The tunnel of one tunnel-mode remote entity: its packets go out as generic data on the session.
struct RuxCmcpTunnel
{
    RuxProtocolStackTunnel base;  // first
    RuxSignalingPeer* peer;       // one reference for the tunnel's life
    RuxRemoteEntity* remote;      // not counted
    RuxAllocator* allocator;
};

// What a written packet needs when the session reports its outcome.
struct RuxCmcpTunnelSend
{
    RuxRemoteEntity* remote;  // one reference until the report
    RuxTransactionList* transactions;
    RuxAllocator* allocator;
};

void RuxCmcpTunnelSendComplete(RuxSignalingPeer*, void* userData, bool delivered)
{
    auto* send = static_cast<RuxCmcpTunnelSend*>(userData);
    // Kept in a local because the send record is freed before the entity's reference is dropped.
    RuxRemoteEntity* remote = send->remote;
    RuxRemoteEntityTunnelSendComplete(remote, delivered, send->transactions);
    RuxAllocatorDeallocate(send->allocator, send, sizeof *send);
    RuxRemoteEntityRemoveReference(remote);
}

bool RuxCmcpTunnelSendPacket(RuxProtocolStackTunnel* base, const char* text, size_t length,
                             RuxTransactionList* transactions)
{
    auto* tunnel = reinterpret_cast<RuxCmcpTunnel*>(base);
    // The session takes a 32-bit length; a longer text is refused here instead of being cut by the
    // cast below.
    if (length > UINT32_MAX)
        return false;
    auto* send = static_cast<RuxCmcpTunnelSend*>(
        RuxAllocatorAllocate(tunnel->allocator, sizeof(RuxCmcpTunnelSend)));
    if (!send)
        return false;
    *send = {tunnel->remote, transactions, tunnel->allocator};
    // Taken before the send, so the completion finds its reference however early the outcome is
    // reported.
    RuxRemoteEntityAddReference(tunnel->remote);
    // On success the record and the reference belong to the completion callback. On failure they
    // are released here, which relies on the callback not running for a send that returned false.
    if (RuxSignalingPeerSendGenericDataWithResponse(tunnel->peer, kProtocol, text,
                                                    static_cast<uint32_t>(length),
                                                    RuxCmcpTunnelSendComplete, send))
        return true;
    RuxAllocatorDeallocate(tunnel->allocator, send, sizeof *send);
    RuxRemoteEntityRemoveReference(tunnel->remote);
    return false;
}

void RuxCmcpTunnelDestroy(RuxProtocolStackTunnel* base)
{
    auto* tunnel = reinterpret_cast<RuxCmcpTunnel*>(base);
    RuxSignalingPeerRemoveReference(tunnel->peer);
    RuxProtocolStackTunnelDestructBase(&tunnel->base);
    RuxAllocatorDeallocate(tunnel->allocator, tunnel, sizeof *tunnel);
}

// The address of this table also marks a tunnel as one of this code; RuxCmcpSignalingStackGetPeer
// compares it before it casts.
const RuxProtocolStackTunnelPlugIn kTunnelPlugIn = {RuxCmcpTunnelSendPacket, RuxCmcpTunnelDestroy};

RuxProtocolStackTunnel* RuxCmcpTunnelCreate(RuxRemoteEntity* remote, void* session,
                                            RuxAllocator* allocator)
{
    // The session arrives as an untyped pointer and the cast checks nothing, so whoever passes a
    // session to the protocol stack for these tunnels must pass a RuxSignalingPeer.
    auto* peer = static_cast<RuxSignalingPeer*>(session);
    if (!peer)
        return nullptr;
    auto* tunnel =
        static_cast<RuxCmcpTunnel*>(RuxAllocatorAllocate(allocator, sizeof(RuxCmcpTunnel)));
    if (!tunnel)
        return nullptr;
    RuxProtocolStackTunnelConstructBase(&tunnel->base, &kTunnelPlugIn);
    tunnel->peer = peer;
    tunnel->remote = remote;
    tunnel->allocator = allocator;
    RuxSignalingPeerAddReference(peer);
    return &tunnel->base;
}

const char* KindName(uint32_t kind)
{
    return RuxCmcpDialogGetCommandName(kind);
}

// Chooses the log level of a reply line only. Command processing is stricter and counts just 200
// as success.
bool IsSuccess(int32_t result)
{
    return result >= 200 && result < 300;
}

void LogText(uint32_t level, const RuxString* text)
{
    // Document text is logged through the redacting call, so the values under the names from
    // RuxCmcpSignalingStackSecretNames do not appear in the log as they are.
    RuxProtocolStackLogRedacted(level, LOGCAT, RuxStringData(text), RuxStringLength(text),
                                RuxCmcpSignalingStackSecretNames());
}

// Finds the dialog a command names and checks that it belongs to the entity the command came
// from and to the sender; with a reference on its owner, or null.
RuxCmcpDialog* FindAddressedDialog(RuxCmcpSignalingStack* stack, RuxRemoteEntity* remote,
                                   uint32_t senderId, uint32_t receiverId)
{
    RuxCmcpDialog* dialog = RuxCmcpSignalingStackFindDialog(stack, receiverId);
    if (!dialog)
        return nullptr;
    // Local ids come from one counter for all entities, so an id sent by one entity can match a
    // dialog of another. Without this check a session could send commands into a foreign dialog.
    if (dialog->remote == remote)
    {
        // The first command that names the dialog tells the sender's id; later ones must repeat it.
        uint32_t known = 0;
        // Zero stands for "not known yet". With sender 7 first, the exchange stores 7. A second
        // command from 7 fails the exchange, which loads 7 into known, and matches; one from 9
        // also loads 7 and is turned away. Being atomic, the exchange lets only one of two
        // simultaneous first commands set the id.
        if (dialog->remoteId.compare_exchange_strong(known, senderId) || known == senderId)
            return dialog;
    }
    // Gives back the reference of the lookup, since the caller gets no dialog.
    RuxCmcpDialogRemoveReference(dialog);
    return nullptr;
}

bool HasMembershipHandler(RuxCmcpSignalingStack* stack)
{
    // The answer can be outdated once the guard is gone, so the code that calls the handler reads
    // it again.
    RuxMutexGuard guard(&stack->mutex);
    return stack->membershipHandler != nullptr;
}

bool HasSubscriptionHandler(RuxCmcpSignalingStack* stack)
{
    RuxMutexGuard guard(&stack->mutex);
    return stack->subscriptionHandler != nullptr;
}

// A server subscriber on the entity, entered in the dialog map; its dialog with the construction
// reference for the caller, or null.
RuxCmcpDialog* CreateServerSubscriber(RuxCmcpSignalingStack* stack, RuxRemoteEntity* remote)
{
    RuxCmcpServerSubscriber* subscriber =
        RuxCmcpServerSubscriberCreate(RuxCmcpSignalingStackNextDialogId(stack), remote, stack);
    if (!subscriber)
        return nullptr;
    if (!RuxCmcpSignalingStackAddDialog(stack, &subscriber->dialog))
    {
        // Drops the construction reference, the only one at this point, and so deletes the
        // subscriber.
        RuxRefCounterDecrement(&subscriber->counter);
        return nullptr;
    }
    return &subscriber->dialog;
}

// A server member on the entity, entered in the dialog map and the member registry; its dialog
// with the construction reference for the caller, or null.
RuxCmcpDialog* CreateServerMember(RuxCmcpSignalingStack* stack, RuxRemoteEntity* remote)
{
    // The registry key is the remote URI of the session, the same one
    // RuxCmcpSignalingStackFindMember looks up later. Without a session or a URI no member is
    // created, because no subscribe could find it.
    RuxSignalingPeer* peer = RuxCmcpSignalingStackGetPeer(stack, remote);
    RuxString uri;
    RuxStringConstructDefault(&uri, stack->allocator);
    const bool named = peer && RuxSignalingPeerGetRemoteUri(peer, &uri);
    RuxCmcpServerMember* member =
        named ? RuxCmcpServerMemberCreate(RuxCmcpSignalingStackNextDialogId(stack), remote, stack)
              : nullptr;
    bool registered = false;
    if (member && RuxCmcpSignalingStackAddDialog(stack, &member->dialog))
    {
        // Building the key and the entry can both allocate. The exception is caught here so that
        // the dialog entry can be taken back and the caller gets null.
        try
        {
            RuxMutexGuard guard(&stack->mutex);
            stack->members.Get().emplace(
                RuxCmcpRegistryKey(RuxStringData(&uri), RuxStringLength(&uri),
                                   RuxStdAllocator<char>(stack->allocator)),
                member);
            registered = true;
        }
        catch (const std::bad_alloc&)
        {
        }
        // The registry's own reference, which RuxCmcpSignalingStackRemoveMember drops. If the
        // entry failed, the dialog leaves the map again, so a member is never reachable by id yet
        // missing from the registry.
        if (registered)
            RuxRefCounterIncrement(&member->counter);
        else
            RuxCmcpSignalingStackRemoveDialog(stack, member->dialog.localId);
    }
    RuxStringDestruct(&uri);
    // Covers a failure in either table; dropping the construction reference ends the member.
    if (member && !registered)
    {
        RuxRefCounterDecrement(&member->counter);
        return nullptr;
    }
    return member ? &member->dialog : nullptr;
}

// The dialogs that took commands of one document, each with one reference: they learn that the
// answer went out only after it did, so what a command ends (a membership the focus ended, and with
// it the session that carries the answer) goes after the answer.
using AnsweredDialogs = std::vector<RuxCmcpDialog*, RuxStdAllocator<RuxCmcpDialog*>>;

// Takes over the dialog's reference until the answer went out; without room the dialog is told at
// once.
void KeepUntilAnswered(AnsweredDialogs* answered, RuxCmcpDialog* dialog)
{
    try
    {
        answered->push_back(dialog);
        return;
    }
    catch (const std::bad_alloc&)
    {
    }
    RuxCmcpDialogAnswered(dialog);
    RuxCmcpDialogRemoveReference(dialog);
}

void TellAnswered(AnsweredDialogs* answered)
{
    // Dialogs are told in the order their commands were processed. A dialog that took two commands
    // is listed twice, each time with a reference of its own.
    for (RuxCmcpDialog* dialog : *answered)
    {
        RuxCmcpDialogAnswered(dialog);
        RuxCmcpDialogRemoveReference(dialog);
    }
    answered->clear();
}

// Answers one command into the reply list; true when its result is 200. A reply that cannot be
// built or added sets *failed.
bool ProcessCommand(RuxCmcpSignalingStack* stack, const char* from, RuxRemoteEntity* remote,
                    const RuxCmcpCommand* command, RuxVector_RuxCmcpReply* replies, bool* failed,
                    AnsweredDialogs* answered)
{
    const RuxProtocolHeaderInfo* header = RuxCmcpCommandGetHeaderInfo(command);
    const RuxProtocolDialogId* id = RuxProtocolHeaderInfoGetDialogId(header);
    // The ids are written from the sender's side: its local id is the remote one here, and its
    // remote id, when present, names a dialog of this stack.
    const uint32_t senderId = *RuxProtocolDialogIdGetLocal(id);
    const RuxUint* receiverId = RuxProtocolDialogIdGetRemote(id);
    // The result stays 404 for an id that matches no dialog, for a command without an id that
    // cannot open one, and for a dialog that could not be created.
    int32_t result = kResultUnknownDialog;
    RuxCmcpDialog* dialog = nullptr;
    RuxCmcpDialog* created = nullptr;
    if (receiverId)
    {
        dialog = FindAddressedDialog(stack, remote, senderId, *receiverId);
    }
    else
    {
        // The focus side, which opens a dialog for these, serves only when the application
        // registers its handlers.
        const uint32_t kind = RuxCmcpCommandBodyGetKind(RuxCmcpCommandGetBody(command));
        // Only a join and a subscribe can open a dialog. Without the matching handler they get 501
        // and no dialog is created.
        if (kind == RUXCMCPCOMMANDBODY_conferenceJoin)
        {
            if (HasMembershipHandler(stack))
                created = CreateServerMember(stack, remote);
            else
                result = kResultNotImplemented;
        }
        else if (kind == RUXCMCPCOMMANDBODY_subscribe)
        {
            if (HasSubscriptionHandler(stack))
                created = CreateServerSubscriber(stack, remote);
            else
                result = kResultNotImplemented;
        }
        if (created)
        {
            // The id has to be stored before the reply is built, which reads it below. It also
            // binds the dialog to this sender for the commands that follow.
            created->remoteId.store(senderId);
            // The dialog reference below stands for the creator's reference.
            dialog = created;
        }
    }

    RuxCmcpReply reply;
    bool built;
    if (dialog)
    {
        RuxProtocolDialogId replyId;
        // The reply keeps the sender's view of the ids. If sender 7 opens a dialog that gets local
        // id 12, the reply carries local 7 and remote 12, and so tells the sender which id to
        // address from now on.
        RuxProtocolDialogIdConstruct(&replyId, dialog->remoteId.load(), stack->allocator);
        RuxProtocolDialogIdSetRemote(&replyId, dialog->localId);
        // The reply starts as a success; a dialog that refuses the command overwrites the result
        // while processing it.
        built = RuxCmcpReplyConstruct(&reply, &replyId, kResultOk, stack->allocator) != nullptr;
        RuxProtocolDialogIdDestruct(&replyId);
        if (built)
        {
            RuxCmcpDialogProcessCommand(dialog, from, command, &reply);
            KeepUntilAnswered(answered, dialog);
        }
        else
        {
            RuxCmcpDialogRemoveReference(dialog);
        }
    }
    else
    {
        // With no dialog there is no local id to add, so the reply repeats the command's own id.
        built = RuxCmcpReplyConstruct(&reply, id, result, stack->allocator) != nullptr;
    }
    if (!built)
    {
        *failed = true;
        return false;
    }
    // Read after the dialog had its chance to change it. Any value other than 200, even another
    // one below 300, counts as a failure for the caller.
    const bool ok = *RuxCmcpReplyGetResult(&reply) == static_cast<int32_t>(kResultOk);
    if (!RuxVector_RuxCmcpReplyPushBack(replies, &reply))
        *failed = true;
    RuxCmcpReplyDestruct(&reply);
    return ok;
}

// The kind of the document's first command, which names the command in the reply lines.
uint32_t FirstKind(const RuxVector_RuxCmcpCommand* list)
{
    // An empty document has no first command; zero then goes to the log lines as the kind.
    if (RuxVector_RuxCmcpCommandSize(list) == 0)
        return 0;
    return RuxCmcpCommandBodyGetKind(
        RuxCmcpCommandGetBody(RuxVector_RuxCmcpCommandAtConst(list, 0)));
}

// Sends the replies document on the transaction; false when it could not be written.
bool SendReplies(RuxCmcpSignalingStack* stack, RuxRemoteEntity* remote, RuxTransaction* transaction,
                 const RuxCmcpReplies* replies, uint32_t kind)
{
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    RuxResponse response;
    // Both steps that can fail come before anything is sent. A false return thus means the
    // transaction is still unanswered, and the caller can answer it with a null response.
    const bool ok = RuxCmcpRepliesWriteDocument(replies, false, true, &text) &&
                    RuxResponseConstruct(&response, RuxStringCStr(&text), 0, stack->allocator);
    if (ok)
    {
        // Read before the response is handed over, because the transaction is not touched after
        // that; the log line below needs only the number.
        const uint32_t id = RuxTransactionGetId(transaction);
        RuxRemoteEntitySendResponse(remote, &response, transaction);
        RuxResponseDestruct(&response);
        LogText(RUX_LOG_SENT, &text);
        RuxCmcpSignalingStackLogReplies_(replies, id, kind, true);
    }
    RuxStringDestruct(&text);
    return ok;
}

// Answers a commands document of a supported version with one replies document; false when the
// replies could not be built or written (the request then goes unanswered).
bool AnswerCommands(RuxCmcpSignalingStack* stack, RuxRemoteEntity* remote,
                    RuxTransaction* transaction, const RuxCmcpCommands* commands,
                    AnsweredDialogs* answered)
{
    const char* from = RuxCmcpCommandsGetFromCStr(commands);
    const RuxUint* atomic = RuxCmcpCommandsGetAtomic(commands);
    // With 2 or 3, processing ends at the first result other than 200. If the second of three
    // commands gets 404, two replies go out and the third command is not run. With another value,
    // or none, all three are run and answered.
    const bool stopOnFailure = atomic && (*atomic == 2 || *atomic == 3);
    const RuxVector_RuxCmcpCommand* list = RuxCmcpCommandsGetCommands(commands);

    RuxVector_RuxCmcpReply replies;
    RuxVector_RuxCmcpReplyConstructDefault(&replies, stack->allocator);
    const size_t count = RuxVector_RuxCmcpCommandSize(list);
    bool failed = false;
    for (size_t i = 0; i < count && !failed; ++i)
    {
        const RuxCmcpCommand* command = RuxVector_RuxCmcpCommandAtConst(list, i);
        // The command stands on the left of the condition so that it runs in either mode;
        // stopOnFailure only decides whether the loop goes on.
        if (!ProcessCommand(stack, from, remote, command, &replies, &failed, answered) &&
            stopOnFailure)
            break;
    }

    RuxCmcpRepliesContent content;
    RuxCmcpReplies document;
    bool ok = false;
    // Without every reply the answer would pair results with the wrong commands.
    if (!failed && RuxCmcpRepliesContentConstructReply(&content, &replies, stack->allocator))
    {
        if (RuxCmcpRepliesConstructCStr(&document, RuxRemoteEntityGetLocalUriCStr(remote), &content,
                                        RuxCmcpRepliesGetLocalVersion(), stack->allocator))
        {
            ok = SendReplies(stack, remote, transaction, &document, FirstKind(list));
            RuxCmcpRepliesDestruct(&document);
        }
        RuxCmcpRepliesContentDestruct(&content);
    }
    RuxVector_RuxCmcpReplyDestruct(&replies);
    return ok;
}

void ProcessCommands(RuxCmcpSignalingStack* stack, RuxRemoteEntity* remote,
                     RuxTransaction* transaction, const RuxCmcpCommands* commands)
{
    if (!RuxCmcpCommandsIsVersionSupported(commands))
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Invalid CMCP version used by %s",
                RuxRemoteEntityGetUriCStr(remote));
        // The null response completes the transaction without a replies document; no command of
        // the document has been looked at.
        RuxRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    // Lives outside AnswerCommands so that its dialogs are told after the response on both paths,
    // the replies document and the null response.
    AnsweredDialogs answered{RuxStdAllocator<RuxCmcpDialog*>(stack->allocator)};
    if (!AnswerCommands(stack, remote, transaction, commands, &answered))
        RuxRemoteEntitySendResponse(remote, nullptr, transaction);
    TellAnswered(&answered);
}

void ProcessRequest(RuxProtocolStack*, RuxRemoteEntity* remote, RuxTransaction* transaction,
                    const RuxRequest* request, void* userData)
{
    auto* stack = static_cast<RuxCmcpSignalingStack*>(userData);
    const RuxString* body = RuxRequestGetUnparsedWithString_(request);
    // A missing body and an unreadable one end the same way: no commands, a log line and a null
    // response.
    RuxCmcpCommands* commands =
        body ? RuxCmcpCommandsParseCStr(RuxStringCStr(body), stack->allocator) : nullptr;
    if (!commands)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Could not parse request %u",
                RuxTransactionGetId(transaction));
        RuxRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    LogText(RUX_LOG_RECEIVED, body);
    if (RuxLogIsEnabled(RUX_LOG_INFO, LOGCAT))
        RuxCmcpSignalingStackLogCommands_(commands, RuxTransactionGetId(transaction), false);
    ProcessCommands(stack, remote, transaction, commands);
    // Freed last, since the sender's name and the commands given to the dialogs point into this
    // document.
    RuxCmcpCommandsDestroy(commands);
}
}  // namespace

bool RuxCmcpSignalingStackRegisterCategories(void)
{
    if (g_category == -1)
        g_category = RuxLogRegisterCategory("RuxCmcpSignaling", "CMCP Signaling Stack");
    // The result is kept instead of returned at once, so a failure here does not stop the
    // subscriber category from being registered.
    const bool member = RuxCmcpServerMemberRegisterCategory();
    if (g_subscriberCategory == -1)
        g_subscriberCategory =
            RuxLogRegisterCategory("RuxCmcpServerSubscriber", "CMCP Server Subscriber");
    return member && g_category != -1 && g_subscriberCategory != -1;
}

RuxLogCategory RuxCmcpSignalingStackGetLogCategory(void)
{
    return g_category;
}

const char* const* RuxCmcpSignalingStackSecretNames(void)
{
    // The compact name of authinfo.
    static const char* const kNames[] = {"auth", nullptr};
    return kNames;
}

RuxCmcpSignalingStack* RuxCmcpSignalingStackConstruct(RuxCmcpSignalingStack* stack,
                                                      RuxTimerManager* timerManager,
                                                      RuxAllocator* allocator)
{
    // Each later step that fails undoes the earlier ones in reverse order and returns null, so the
    // caller must not destruct a stack whose construction failed. A new step needs its undo in
    // each failure branch after it.
    if (!RuxMutexConstruct(&stack->mutex))
        return nullptr;
    if (!RuxMutexConstruct(&stack->sendLock))
    {
        RuxMutexDestruct(&stack->mutex);
        return nullptr;
    }
    if (!RuxProtocolStackConstruct(&stack->protocolStack, timerManager, stack, allocator))
    {
        RuxMutexDestruct(&stack->sendLock);
        RuxMutexDestruct(&stack->mutex);
        return nullptr;
    }
    RuxProtocolStackParametersConstructReliable(&stack->listenerParameters);
    // Every request and response leaves at once in a packet of its own.
    RuxProtocolStackParametersSetSendDelay(&stack->listenerParameters, 0);
    // Creating the table can throw for lack of memory; the exception is turned into the null
    // result the other steps use.
    try
    {
        stack->dialogs.Create(
            16, std::hash<uint32_t>(), std::equal_to<uint32_t>(),
            RuxStdAllocator<std::pair<const uint32_t, RuxCmcpDialog*>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        RuxProtocolStackDestruct(&stack->protocolStack);
        RuxMutexDestruct(&stack->sendLock);
        RuxMutexDestruct(&stack->mutex);
        return nullptr;
    }
    try
    {
        stack->members.Create(
            16, RuxCmcpRegistryHash(), std::equal_to<RuxCmcpRegistryKey>(),
            RuxStdAllocator<std::pair<const RuxCmcpRegistryKey, RuxCmcpServerMember*>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        stack->dialogs.Destroy();
        RuxProtocolStackDestruct(&stack->protocolStack);
        RuxMutexDestruct(&stack->sendLock);
        RuxMutexDestruct(&stack->mutex);
        return nullptr;
    }
    // Ids start at 1 because 0 is what FindAddressedDialog reads as an id not known yet.
    stack->nextDialogId = 1;
    stack->membershipHandler = nullptr;
    stack->subscriptionHandler = nullptr;
    stack->allocator = allocator;
    // Set last, when the tables, handlers and allocator that ProcessRequest uses are in place.
    RuxProtocolStackSetRequestHandler(&stack->protocolStack, ProcessRequest);
    return stack;
}

void RuxCmcpSignalingStackDestruct(RuxCmcpSignalingStack* stack)
{
    RuxProtocolStackStop(&stack->protocolStack);
    // The protocol stack goes first: its deletion thread still frees entities with the allocator.
    RuxProtocolStackDestruct(&stack->protocolStack);
    // The tables hold plain pointers, so destroying them drops no reference. Dialogs and members
    // have to be removed before the stack is destructed.
    stack->members.Destroy();
    stack->dialogs.Destroy();
    RuxMutexDestruct(&stack->sendLock);
    RuxMutexDestruct(&stack->mutex);
}

bool RuxCmcpSignalingStackAddListener(RuxCmcpSignalingStack* stack, const RuxUri* uri)
{
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    // Only the way to make tunnels is registered here. RuxCmcpTunnelCreate is passed along for the
    // protocol stack to call when an entity needs its tunnel.
    const bool ok = RuxUriAsString(uri, &text) &&
                    RuxProtocolStackAddTunnel(&stack->protocolStack, RuxStringCStr(&text),
                                              &stack->listenerParameters, RuxCmcpTunnelCreate);
    RuxStringDestruct(&text);
    return ok;
}

bool RuxCmcpSignalingStackStart(RuxCmcpSignalingStack* stack)
{
    return RuxProtocolStackStart(&stack->protocolStack);
}

void RuxCmcpSignalingStackStop(RuxCmcpSignalingStack* stack)
{
    RuxProtocolStackStop(&stack->protocolStack);
}

void RuxCmcpSignalingStackProcessContent(RuxCmcpSignalingStack* stack, RuxSignalingPeer* peer,
                                         const char* content)
{
    // The peer goes along as the tunnel's session, the pointer RuxCmcpTunnelCreate casts back.
    RuxProtocolStackProcessPacketFromTunnel(&stack->protocolStack, content, peer);
}

uint32_t RuxCmcpSignalingStackNextDialogId(RuxCmcpSignalingStack* stack)
{
    // Reading and advancing the counter under the mutex keeps two threads from getting the same
    // id.
    RuxMutexGuard guard(&stack->mutex);
    return stack->nextDialogId++;
}

bool RuxCmcpSignalingStackAddDialog(RuxCmcpSignalingStack* stack, RuxCmcpDialog* dialog)
{
    {
        RuxMutexGuard guard(&stack->mutex);
        try
        {
            // An id already in the map makes emplace report false and leaves the existing entry
            // alone; the new dialog then gets no reference from the map.
            if (!stack->dialogs.Get().emplace(dialog->localId, dialog).second)
                return false;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    // The map's own reference. The caller has to hold one during the call, since the entry is
    // visible to other threads before this line.
    RuxCmcpDialogAddReference(dialog);
    return true;
}

void RuxCmcpSignalingStackRemoveDialog(RuxCmcpSignalingStack* stack, uint32_t localId)
{
    RuxCmcpDialog* dialog = nullptr;
    {
        RuxMutexGuard guard(&stack->mutex);
        RuxCmcpDialogMap& map = stack->dialogs.Get();
        auto it = map.find(localId);
        // An id that is not in the map is ignored, so removing a dialog twice drops the map's
        // reference only once.
        if (it == map.end())
            return;
        dialog = it->second;
        map.erase(it);
    }
    // Done after the mutex is released, because the last reference deletes the dialog and that
    // code should not run under the stack's mutex.
    RuxCmcpDialogRemoveReference(dialog);
}

RuxCmcpDialog* RuxCmcpSignalingStackFindDialog(RuxCmcpSignalingStack* stack, uint32_t localId)
{
    RuxMutexGuard guard(&stack->mutex);
    RuxCmcpDialogMap& map = stack->dialogs.Get();
    auto it = map.find(localId);
    if (it == map.end())
        return nullptr;
    // Taken while the mutex is still held; otherwise RuxCmcpSignalingStackRemoveDialog could free
    // the dialog on another thread before the caller gets it. The caller has to drop this
    // reference.
    RuxCmcpDialogAddReference(it->second);
    return it->second;
}

RuxSignalingPeer* RuxCmcpSignalingStackGetPeer(RuxCmcpSignalingStack*, RuxRemoteEntity* remote)
{
    // The table address shows that the tunnel really is a RuxCmcpTunnel, which makes the cast
    // below valid. The peer comes back without a reference of its own and must not be used beyond
    // the life of the tunnel.
    if (!remote || !remote->tunnel || remote->tunnel->plugIn != &kTunnelPlugIn)
        return nullptr;
    return reinterpret_cast<RuxCmcpTunnel*>(remote->tunnel)->peer;
}

RuxRemoteEntity* RuxCmcpSignalingStackCreateRemote_(RuxCmcpSignalingStack* stack,
                                                    RuxSignalingPeer* peer)
{
    RuxString uri;
    RuxStringConstructDefault(&uri, stack->allocator);
    RuxRemoteEntity* remote = nullptr;
    // The fresh random tag makes the URI differ on every call, so in practice the lookup finds no
    // existing entity and creates a new one for this session.
    if (RuxSignalingPeerGetRemoteUri(peer, &uri) && RuxCmcpSignalingStackAppendTag(&uri))
        remote = RuxProtocolStackGetOrCreateRemoteByTunnel(&stack->protocolStack,
                                                           RuxStringCStr(&uri), peer);
    // Emptied so that the second tag stands alone. The local URI gets just the ";tag=" suffix,
    // with random digits different from those of the remote side.
    RuxStringClear(&uri);
    if (remote && RuxCmcpSignalingStackAppendTag(&uri))
        RuxRemoteEntityAppendLocalUri(remote, RuxStringCStr(&uri));
    RuxStringDestruct(&uri);
    return remote;
}

RuxConferenceMembership* RuxCmcpSignalingStackCreateMembership(
    RuxCmcpSignalingStack* stack, const char* conference, RuxSignalingPeer* peer,
    RuxConferenceMembershipListener* listener, const char* meshId)
{
    RuxRemoteEntity* remote = RuxCmcpSignalingStackCreateRemote_(stack, peer);
    if (!remote)
        return nullptr;
    RuxConferenceMembership* result = nullptr;
    RuxCmcpMembership* membership = RuxCmcpMembershipCreate(
        RuxCmcpSignalingStackNextDialogId(stack), remote, conference, listener, meshId, stack);
    if (membership)
    {
        // On success two references exist: the map's and the construction reference, which passes
        // to the caller with the interface. If the entry fails, the construction reference is
        // dropped and the membership goes with it.
        if (RuxCmcpSignalingStackAddDialog(stack, &membership->dialog))
            result = &membership->interface;
        else
            RuxRefCounterDecrement(&membership->counter);
    }
    // Ends this function's own reference on the entity, whether or not a membership was created.
    RuxRemoteEntityRemoveReference(remote);
    return result;
}

void RuxCmcpSignalingStackSetCallback(RuxCmcpSignalingStack* stack,
                                      RuxConferenceMemberListener* handler)
{
    // Setting null turns the focus side off: a join that would open a new dialog is then answered
    // with 501.
    RuxMutexGuard guard(&stack->mutex);
    stack->membershipHandler = handler;
}

void RuxCmcpSignalingStackSetSubscriptionHandler(RuxCmcpSignalingStack* stack,
                                                 RuxServerSubscriptionListener* handler)
{
    RuxMutexGuard guard(&stack->mutex);
    stack->subscriptionHandler = handler;
}

void RuxCmcpSignalingStackCallFocus(RuxCmcpSignalingStack* stack, RuxConferenceMember* member,
                                    RuxConferenceMemberListener** focus, RuxSignalingPeer* peer,
                                    const char* conference, const char* meshId, bool* accepted)
{
    {
        // The handler is copied under the mutex and called after it, so the application can call
        // back into the stack from its join callback. It is also returned through focus, and
        // without one accepted becomes false.
        RuxMutexGuard guard(&stack->mutex);
        *focus = stack->membershipHandler;
    }
    *accepted = *focus && RuxConferenceMemberListenerJoin(*focus, member, peer, conference, meshId);
}

RuxCmcpServerMember* RuxCmcpSignalingStackFindMember(RuxCmcpSignalingStack* stack,
                                                     RuxRemoteEntity* remote,
                                                     const RuxString* conference)
{
    RuxSignalingPeer* peer = RuxCmcpSignalingStackGetPeer(stack, remote);
    RuxString uri;
    RuxStringConstructDefault(&uri, stack->allocator);
    RuxCmcpServerMember* found = nullptr;
    if (peer && RuxSignalingPeerGetRemoteUri(peer, &uri))
    {
        try
        {
            RuxMutexGuard guard(&stack->mutex);
            const RuxCmcpRegistryKey key(RuxStringData(&uri), RuxStringLength(&uri),
                                         RuxStdAllocator<char>(stack->allocator));
            auto range = stack->members.Get().equal_range(key);
            // Several members can share one URI, one for each conference joined from it, so the
            // entries of the key are searched for the wanted conference.
            for (auto it = range.first; it != range.second && !found; ++it)
            {
                RuxCmcpServerMember* member = it->second;
                // Here a member's lock is taken while the stack's mutex is held. Code that holds a
                // member's lock must therefore not wait for the stack's mutex, or the two threads
                // could block each other.
                RuxMutexGuard memberGuard(&member->lock);
                if (RuxStringEqual(&member->conference, conference))
                {
                    // Taken before the locks are released, so the member cannot go away on its way
                    // to the caller, who has to drop the reference.
                    RuxRefCounterIncrement(&member->counter);
                    found = member;
                }
            }
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    RuxStringDestruct(&uri);
    return found;
}

void RuxCmcpSignalingStackCallSubscriptionHandler(RuxCmcpSignalingStack* stack,
                                                  RuxServerSubscription* subscription,
                                                  RuxServerSubscriptionListener** handler,
                                                  const RuxUri* from, const char* package,
                                                  const RuxStringVector* resources,
                                                  uint32_t* status)
{
    {
        RuxMutexGuard guard(&stack->mutex);
        *handler = stack->subscriptionHandler;
    }
    // Without a handler the status keeps the value the caller put in. ProcessSubscribe therefore
    // looks at the returned handler before it uses the status.
    if (*handler)
        *status =
            RuxServerSubscriptionListenerIncoming(*handler, subscription, from, package, resources);
}

RuxLogCategory RuxCmcpServerSubscriberGetLogCategory_(void)
{
    return g_subscriberCategory;
}

void RuxCmcpSignalingStackRemoveMember(RuxCmcpSignalingStack* stack, RuxCmcpServerMember* member)
{
    {
        RuxMutexGuard guard(&stack->mutex);
        RuxCmcpMemberRegistry& registry = stack->members.Get();
        // The search goes by pointer, since the caller does not supply the URI the entry is filed
        // under; its cost grows with the number of registered members.
        auto it = registry.begin();
        while (it != registry.end() && it->second != member) ++it;
        // A member that is not registered, or no longer, keeps its count unchanged, so a second
        // removal does no harm.
        if (it == registry.end())
            return;
        registry.erase(it);
    }
    RuxRefCounterDecrement(&member->counter);
}

RuxSubscription* RuxCmcpSignalingStackCreateSubscription(RuxCmcpSignalingStack* stack,
                                                         RuxRemoteEntity* remote,
                                                         const char* package,
                                                         const RuxStringVector* resources,
                                                         RuxSubscriptionListener* listener)
{
    RuxCmcpSubscription* subscription = RuxCmcpSubscriptionCreate(
        RuxCmcpSignalingStackNextDialogId(stack), remote, package, resources, listener, stack);
    if (!subscription)
        return nullptr;
    // After success the map holds one reference and the caller receives the construction reference
    // with the interface. After a failure that reference is dropped here, which deletes the
    // subscription.
    if (!RuxCmcpSignalingStackAddDialog(stack, &subscription->dialog))
    {
        RuxRefCounterDecrement(&subscription->counter);
        return nullptr;
    }
    return &subscription->interface;
}

RuxTransaction* RuxCmcpSignalingStackSendCommands_(RuxCmcpSignalingStack* stack,
                                                   RuxRemoteEntity* remote,
                                                   const RuxCmcpCommand* commands, size_t count,
                                                   RuxTransactionCallback completion, void* context)
{
    RuxCmcpCommands document;
    // When this fails nothing has been built yet, so there is nothing to release. As with the
    // later failures, null tells the caller that no request was sent.
    if (!RuxCmcpCommandsConstructCStr(&document, RuxRemoteEntityGetLocalUriCStr(remote), commands,
                                      count, RuxCmcpCommandsGetLocalVersion(), stack->allocator))
        return nullptr;
    RuxString text;
    RuxStringConstructDefault(&text, stack->allocator);
    RuxTransaction* transaction = nullptr;
    RuxRequest request;
    // Held until the function returns. The completion may run on another thread before the caller
    // has the transaction, and RuxCmcpSignalingStackWaitForSend_ lets that thread wait for the
    // send to finish.
    RuxMutexGuard guard(&stack->sendLock);
    if (RuxCmcpCommandsWriteDocument(&document, false, true, &text) &&
        RuxRequestConstruct(&request, RuxStringCStr(&text), 0, stack->allocator))
    {
        transaction = RuxRemoteEntitySendRequest(remote, &request, completion, context);
        RuxRequestDestruct(&request);
    }
    if (transaction)
    {
        LogText(RUX_LOG_SENT, &text);
        if (RuxLogIsEnabled(RUX_LOG_INFO, LOGCAT))
            RuxCmcpSignalingStackLogCommands_(&document, RuxTransactionGetId(transaction), true);
    }
    RuxStringDestruct(&text);
    RuxCmcpCommandsDestruct(&document);
    return transaction;
}

void RuxCmcpSignalingStackWaitForSend_(RuxCmcpSignalingStack* stack)
{
    // The empty locked section is the whole effect: taking the lock succeeds only after a send in
    // progress on another thread has left RuxCmcpSignalingStackSendCommands_.
    RuxMutexGuard guard(&stack->sendLock);
}

void RuxCmcpSignalingStackLogCommands_(const RuxCmcpCommands* commands, uint32_t transactionId,
                                       bool outgoing)
{
    const RuxVector_RuxCmcpCommand* list = RuxCmcpCommandsGetCommands(commands);
    const size_t count = RuxVector_RuxCmcpCommandSize(list);
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t kind = RuxCmcpCommandBodyGetKind(
            RuxCmcpCommandGetBody(RuxVector_RuxCmcpCommandAtConst(list, i)));
        // One line goes out per command, all with the same transaction number, so the lines of one
        // document can be matched with its replies.
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s Request %u <%s>", outgoing ? "--->" : "<---",
                transactionId, KindName(kind));
    }
}

void RuxCmcpSignalingStackLogReplies_(const RuxCmcpReplies* replies, uint32_t transactionId,
                                      uint32_t kind, bool outgoing)
{
    const RuxCmcpRepliesContent* content = RuxCmcpRepliesGetContent(replies);
    // A mismatch stands in place of results, so it is logged with both versions and the reply list
    // is not read.
    if (const RuxProtocolVersionMismatch* mismatch =
            RuxCmcpRepliesContentGetVersionMismatch(content))
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Version mismatch: Local = %u, %s = %u",
                static_cast<uint32_t>(RuxCmcpRepliesGetLocalVersion()),
                RuxCmcpRepliesGetFromCStr(replies),
                *RuxProtocolVersionMismatchGetCurrentVersion(mismatch));
        return;
    }
    const RuxVector_RuxCmcpReply* list = RuxCmcpRepliesContentGetReply(content);
    // The list can be absent from the content; it then counts as empty and nothing is logged.
    const size_t count = list ? RuxVector_RuxCmcpReplySize(list) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        const int32_t result = *RuxCmcpReplyGetResult(RuxVector_RuxCmcpReplyAtConst(list, i));
        // Every line carries the kind passed in, even when the document answers several different
        // commands; the result text is what tells them apart.
        RUX_LOG(IsSuccess(result) ? RUX_LOG_INFO : RUX_LOG_ERROR, LOGCAT, "%s Response %u <%s>: %s",
                outgoing ? "--->" : "<---", transactionId, KindName(kind),
                RuxCmcpResultGetText(static_cast<uint32_t>(result)));
    }
}

bool RuxCmcpSignalingStackAppendTag(RuxString* string)
{
    uint8_t random[8];
    // Without random bytes the string is left as it was and the caller learns that there is no
    // tag.
    if (!RuxRandomGetBytes(random, sizeof random))
        return false;
    // Room for the 5 characters of the prefix, 16 hex digits and the terminator, 22 in all.
    char tag[5 + 2 * sizeof random + 1] = ";tag=";
    for (size_t i = 0; i < sizeof random; ++i)
        std::snprintf(tag + 5 + 2 * i, 3, "%02X", static_cast<unsigned>(random[i]));
    return RuxStringAppendCStr(string, tag) != nullptr;
}
