#include "RuxCmcpDialog.h"

#include <string>

#include "RuxCmcpSignalingStack.h"
#include "RuxProtocolStack.h"
#include "RuxProtocolStackRedact.h"

#define LOGCAT RuxCmcpSignalingStackGetLogCategory()

namespace
{
constexpr size_t kCommandBodyPrefixLength = 19;  // "RUXCMCPCOMMANDBODY_"

// What a sent command needs when its answer, or its absence, comes back.
struct SendContext
{
    RuxCmcpDialog* dialog;
    uint32_t kind;
    RuxCmcpDialogCompletion completion;
};

// Only these open a dialog; every other command needs the peer's id first.
bool OpensDialog(uint32_t kind)
{
    return kind == RUXCMCPCOMMANDBODY_conferenceJoin || kind == RUXCMCPCOMMANDBODY_subscribe;
}

// Parses the answer and hands its first reply to the completion; false when the answer holds no
// usable reply.
bool DeliverReply(SendContext* context, RuxTransaction* transaction, const RuxResponse* response)
{
    const char* body = response ? RuxResponseGetUnparsed(response) : nullptr;
    if (!body)
        return false;
    RuxAllocator* allocator = context->dialog->stack->allocator;
    RuxCmcpReplies* replies = RuxCmcpRepliesParseCStr(body, allocator);
    RuxProtocolStackLogRedacted(RUX_LOG_RECEIVED, LOGCAT, body,
                                std::char_traits<char>::length(body),
                                RuxCmcpSignalingStackSecretNames());
    if (!replies)
        return false;
    const RuxVector_RuxCmcpReply* list =
        RuxCmcpRepliesContentGetReply(RuxCmcpRepliesGetContent(replies));
    const bool handled = list && RuxVector_RuxCmcpReplySize(list) > 0;
    // Also a version mismatch, which is logged and counts as no usable answer.
    RuxCmcpSignalingStackLogReplies_(replies, RuxTransactionGetId(transaction), context->kind,
                                     false);
    if (handled)
    {
        // A request carries one command: replies after the first are not looked at.
        if (context->completion)
            context->completion(context->dialog, RuxVector_RuxCmcpReplyAtConst(list, 0),
                                transaction, false);
    }
    RuxCmcpRepliesDestroy(replies);
    return handled;
}
}  // namespace

RuxCmcpDialog* RuxCmcpDialogConstruct(RuxCmcpDialog* dialog, uint32_t localId, RuxRefCounter* owner,
                                      RuxRemoteEntity* remote, RuxCmcpSignalingStack* stack,
                                      const RuxCmcpDialogHandler* handler)
{
    dialog->localId = localId;
    dialog->remoteId.store(0);
    dialog->owner = owner;
    dialog->remote = remote;
    dialog->stack = stack;
    dialog->handler = handler;
    RuxRemoteEntityAddReference(remote);
    return dialog;
}

void RuxCmcpDialogDestruct(RuxCmcpDialog* dialog)
{
    if (dialog->remote)
        RuxRemoteEntityRemoveReference(dialog->remote);
    dialog->remote = nullptr;
}

void RuxCmcpDialogAddReference(RuxCmcpDialog* dialog)
{
    RuxRefCounterIncrement(dialog->owner);
}

void RuxCmcpDialogRemoveReference(RuxCmcpDialog* dialog)
{
    RuxRefCounterDecrement(dialog->owner);
}

uint32_t RuxCmcpDialogGetLocalId(const RuxCmcpDialog* dialog)
{
    return dialog->localId;
}

uint32_t RuxCmcpDialogGetRemoteId(const RuxCmcpDialog* dialog)
{
    return dialog->remoteId.load();
}

void RuxCmcpDialogSetRemoteId(RuxCmcpDialog* dialog, uint32_t remoteId)
{
    dialog->remoteId.store(remoteId);
}

void RuxCmcpDialogProcessCommand(RuxCmcpDialog* dialog, const char* from,
                                 const RuxCmcpCommand* command, RuxCmcpReply* reply)
{
    dialog->handler->processCommand(dialog, from, command, reply);
}

void RuxCmcpDialogAnswered(RuxCmcpDialog* dialog)
{
    if (dialog->handler->answered)
        dialog->handler->answered(dialog);
}

const char* RuxCmcpDialogGetCommandName(uint32_t kind)
{
    const char* name = RuxCmcpCommandBodyGetName(kind);
    if (kind == 0 || kind > RUXCMCPCOMMANDBODY_unparsed)
        return name;
    return name + kCommandBodyPrefixLength;
}

RuxTransaction* RuxCmcpDialogSendCommand(RuxCmcpDialog* dialog, const RuxCmcpCommandBody* body,
                                         RuxCmcpDialogCompletion completion)
{
    const uint32_t kind = RuxCmcpCommandBodyGetKind(body);
    const uint32_t remoteId = dialog->remoteId.load();
    if (remoteId == 0 && !OpensDialog(kind))
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "%s missing remote dialog ID",
                RuxCmcpDialogGetCommandName(kind));
        return nullptr;
    }
    RuxAllocator* allocator = dialog->stack->allocator;
    RuxProtocolDialogId id;
    RuxProtocolDialogIdConstruct(&id, dialog->localId, allocator);
    if (remoteId != 0)
        RuxProtocolDialogIdSetRemote(&id, remoteId);
    RuxCmcpCommand command;
    const bool built = RuxCmcpCommandConstruct(&command, &id, body, allocator) != nullptr;
    RuxProtocolDialogIdDestruct(&id);
    if (!built)
        return nullptr;

    RuxTransaction* transaction = nullptr;
    auto* context = static_cast<SendContext*>(RuxAllocatorAllocate(allocator, sizeof(SendContext)));
    if (context)
    {
        *context = {dialog, kind, completion};
        RuxCmcpDialogAddReference(dialog);
        transaction = RuxCmcpSignalingStackSendCommands_(dialog->stack, dialog->remote, &command, 1,
                                                         RuxCmcpDialogProcessResponse, context);
        if (!transaction)
        {
            RuxAllocatorDeallocate(allocator, context, sizeof *context);
            RuxCmcpDialogRemoveReference(dialog);
        }
    }
    RuxCmcpCommandDestruct(&command);
    return transaction;
}

void RuxCmcpDialogProcessResponse(RuxTransaction* transaction, const RuxResponse* response,
                                  void* data)
{
    auto* context = static_cast<SendContext*>(data);
    RuxCmcpDialog* dialog = context->dialog;
    RuxCmcpSignalingStackWaitForSend_(dialog->stack);
    if (context->completion || RuxLogIsEnabled(RUX_LOG_INFO, LOGCAT) ||
        RuxLogIsEnabled(RUX_LOG_ERROR, LOGCAT))
    {
        if (!DeliverReply(context, transaction, response))
        {
            RUX_LOG(RUX_LOG_ERROR, LOGCAT, "%s response received for %s. (Request %u)",
                    response ? "Bogus" : "No", RuxCmcpDialogGetCommandName(context->kind),
                    RuxTransactionGetId(transaction));
            if (context->completion)
                context->completion(dialog, nullptr, transaction, response == nullptr);
        }
    }
    RuxAllocatorDeallocate(dialog->stack->allocator, context, sizeof *context);
    RuxCmcpDialogRemoveReference(dialog);
}
