#include "RuxScipDialog.h"

#include "RuxAssert.h"
#include "RuxScipResult.h"
#include "RuxScipSignalingStack.h"

#define LOGCAT RuxScipSignalingStackGetLogCategory()

namespace
{
constexpr int32_t kResultOk = 200;
constexpr uint32_t kWatchdogSeconds = 30;

// One per command sent; holds a reference on the dialog's owner while it exists.
struct ResponseContext
{
    RuxScipDialog* dialog;
    uint32_t kind;
    RuxScipDialogReplyCallback callback;
    void* userData;
};

RuxAllocator* AllocatorOf(const RuxScipDialog* dialog)
{
    return dialog->refresher.allocator;
}

void RefresherProcessResponse(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*,
                              bool, void*);

void ProcessResponse(RuxTransaction* transaction, const RuxResponse* response, void* data)
{
    auto* context = static_cast<ResponseContext*>(data);
    RuxScipDialog* dialog = context->dialog;
    RuxScipSignalingStackWaitForSend_(dialog->stack);
    RuxAllocator* allocator = AllocatorOf(dialog);
    const RuxString* body = response ? RuxResponseGetUnparsedWithString_(response) : nullptr;
    RuxScipReplies* replies = nullptr;
    const RuxScipReply* reply = nullptr;
    if (body)
    {
        RuxScipSignalingStackLogText_(RUX_LOG_RECEIVED, RuxStringCStr(body), RuxStringLength(body));
        replies =
            RuxScipRepliesCreateFromXml(RuxStringCStr(body), RuxStringLength(body), allocator);
        const RuxVector_RuxScipReply* list =
            replies ? RuxScipRepliesContentGetReply(RuxScipRepliesGetContent(replies)) : nullptr;
        if (list && RuxVector_RuxScipReplySize(list) > 0)
            reply = RuxVector_RuxScipReplyAtConst(list, 0);
    }
    if (reply)
    {
        // The answer to our own refresh says the peer is alive, not that it spoke on its own:
        // counting it as traffic would suppress every other refresh.
        if (context->callback != RefresherProcessResponse)
            RuxScipDialogRefresherNoteTraffic(&dialog->refresher);
        RuxScipSignalingStackLogReplies_(replies, RuxTransactionGetId(transaction), context->kind,
                                         false);
    }
    else
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "%s response received for %s. (Request %u)",
                body ? "Bogus" : "No", RuxScipSignalingStackKindName(context->kind),
                RuxTransactionGetId(transaction));
    }
    if (context->callback)
        context->callback(dialog, reply, transaction, reply == nullptr && body == nullptr,
                          context->userData);
    if (replies)
        RuxScipRepliesDestroy(replies);
    RuxAllocatorDeallocate(allocator, context, sizeof *context);
    RuxScipDialogRemoveReference(dialog);
}

bool OpensDialog(uint32_t kind)
{
    return kind == RUXSCIPCOMMANDBODY_sessionInitiate || kind == RUXSCIPCOMMANDBODY_subscribe ||
           kind == RUXSCIPCOMMANDBODY_publish;
}

void Failed(RuxScipDialogRefresher* refresher)
{
    if (refresher->failureCallback)
        refresher->failureCallback(refresher->dialog);
}

void RefresherProcessResponse(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*,
                              bool, void*)
{
    // A refresh that gets no response at all is left to the watchdog.
    if (!reply)
        return;
    RuxScipDialogRefresher* refresher = &dialog->refresher;
    const int32_t result = *RuxScipReplyGetResultAttribute(reply);
    if (result == kResultOk)
    {
        RuxMutexGuard guard(&refresher->lock);
        refresher->alive = true;
        return;
    }
    RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Terminating session on Refresh NACK (%s)",
            RuxScipResultGetText(result));
    RuxScipDialogRefresherStop(refresher);
    Failed(refresher);
}

bool Refresh(RuxScipDialogRefresher* refresher, bool send)
{
    uint32_t timeOut;
    {
        RuxMutexGuard guard(&refresher->lock);
        if (!refresher->started || !refresher->refreshCommand)
            return false;
        timeOut = refresher->timeOut;
    }
    if (send && !RuxScipDialogSendCommand(refresher->dialog, refresher->refreshCommand,
                                          RefresherProcessResponse, nullptr))
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Terminating session on Refresh send failure");
        RuxScipDialogRefresherStop(refresher);
        Failed(refresher);
        return false;
    }
    RUX_ASSERT(timeOut);
    RuxTimerStop(&refresher->refreshTimer);
    RuxTimerStart(&refresher->refreshTimer, static_cast<RuxTime>(timeOut) * 1000000000 / 2);
    return true;
}

void RefreshTimerCallback(RuxTimer*, void* userData)
{
    auto* refresher = static_cast<RuxScipDialogRefresher*>(userData);
    bool traffic;
    {
        RuxMutexGuard guard(&refresher->lock);
        if (!refresher->started)
            return;
        traffic = refresher->traffic;
    }
    // Only a silent peer needs a refresh.
    Refresh(refresher, !traffic);
}

void WatchdogCallback(RuxTimer*, void* userData)
{
    auto* refresher = static_cast<RuxScipDialogRefresher*>(userData);
    {
        RuxMutexGuard guard(&refresher->lock);
        if (!refresher->started)
            return;
        if (refresher->alive)
        {
            refresher->alive = false;
            refresher->traffic = false;
            RuxTimerStart(&refresher->watchdogTimer, RuxTimeFromSeconds(kWatchdogSeconds));
            return;
        }
    }
    RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Terminating session on watchdog expiry");
    RuxScipDialogRefresherStop(refresher);
    Failed(refresher);
}
}  // namespace

RuxScipDialog* RuxScipDialogConstruct(RuxScipDialog* dialog, uint32_t localNumber,
                                      RuxRefCounter* ownerCounter, RuxRemoteEntity* remote,
                                      RuxScipSignalingStack* stack,
                                      RuxScipDialogCommandHandler handler)
{
    RuxScipDialogRefresher* refresher = &dialog->refresher;
    if (!RuxMutexConstruct(&refresher->lock))
        return nullptr;
    dialog->localNumber = localNumber;
    dialog->remoteNumber.store(0);
    dialog->ownerCounter = ownerCounter;
    dialog->remote = remote;
    dialog->stack = stack;
    dialog->handler = handler;
    RuxTimerConstruct(&refresher->refreshTimer, RefreshTimerCallback, refresher,
                      stack->timerManager);
    RuxTimerConstruct(&refresher->watchdogTimer, WatchdogCallback, refresher, stack->timerManager);
    refresher->timeOut = 0;
    refresher->started = false;
    refresher->alive = false;
    refresher->traffic = false;
    refresher->dialog = dialog;
    refresher->failureCallback = nullptr;
    refresher->refreshCommand = nullptr;
    refresher->allocator = stack->allocator;
    RuxStringConstructDefault(&dialog->from, stack->allocator);
    RuxRemoteEntityAddReference(remote);
    return dialog;
}

void RuxScipDialogDestruct(RuxScipDialog* dialog)
{
    RuxScipDialogRefresher* refresher = &dialog->refresher;
    RuxStringDestruct(&dialog->from);
    RuxTimerDestruct(&refresher->refreshTimer);
    RuxTimerDestruct(&refresher->watchdogTimer);
    RuxMutexDestruct(&refresher->lock);
    if (refresher->refreshCommand)
    {
        RuxScipCommandBodyDestruct(refresher->refreshCommand);
        RuxAllocatorDeallocate(refresher->allocator, refresher->refreshCommand,
                               sizeof(RuxScipCommandBody));
    }
    RuxRemoteEntityRemoveReference(dialog->remote);
}

void RuxScipDialogAddReference(RuxScipDialog* dialog)
{
    RuxRefCounterIncrement(dialog->ownerCounter);
}

void RuxScipDialogRemoveReference(RuxScipDialog* dialog)
{
    RuxRefCounterDecrement(dialog->ownerCounter);
}

uint32_t RuxScipDialogGetLocalNumber(const RuxScipDialog* dialog)
{
    return dialog->localNumber;
}

uint32_t RuxScipDialogGetRemoteNumber(const RuxScipDialog* dialog)
{
    return dialog->remoteNumber.load();
}

void RuxScipDialogSetRemoteNumber(RuxScipDialog* dialog, uint32_t number)
{
    dialog->remoteNumber.store(number);
}

void RuxScipDialogDispatchCommand(RuxScipDialog* dialog, const char* from,
                                  const RuxScipCommand* command, RuxScipReply* reply)
{
    if (dialog->handler)
        dialog->handler(dialog, from, command, reply);
    else
        RuxScipReplySetResultAttribute(reply, 400);
}

bool RuxScipDialogSetFromUri(RuxScipDialog* dialog, const RuxUri* uri)
{
    RuxStringClear(&dialog->from);
    return RuxUriAsString(uri, &dialog->from) != nullptr;
}

RuxTransaction* RuxScipDialogSendCommand(RuxScipDialog* dialog, const RuxScipCommandBody* body,
                                         RuxScipDialogReplyCallback callback, void* userData)
{
    const uint32_t kind = RuxScipCommandBodyGetKind(body);
    const uint32_t remoteNumber = RuxScipDialogGetRemoteNumber(dialog);
    if (remoteNumber == 0 && !OpensDialog(kind))
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "%s missing remote dialog ID",
                RuxScipSignalingStackKindName(kind));
        return nullptr;
    }
    const char* from = RuxStringLength(&dialog->from) != 0
                           ? RuxStringCStr(&dialog->from)
                           : RuxRemoteEntityGetLocalUriCStr(dialog->remote);
    RuxAllocator* allocator = AllocatorOf(dialog);
    RuxProtocolDialogId id;
    RuxProtocolDialogIdConstruct(&id, dialog->localNumber, allocator);
    if (remoteNumber != 0)
        RuxProtocolDialogIdSetRemote(&id, remoteNumber);
    RuxScipCommand command;
    const bool built = RuxScipCommandConstruct(&command, &id, body, allocator) != nullptr;
    RuxProtocolDialogIdDestruct(&id);
    if (!built)
        return nullptr;
    auto* context =
        static_cast<ResponseContext*>(RuxAllocatorAllocate(allocator, sizeof(ResponseContext)));
    RuxTransaction* transaction = nullptr;
    if (context)
    {
        *context = {dialog, kind, callback, userData};
        RuxScipDialogAddReference(dialog);
        transaction = RuxScipSignalingStackSendCommands_(dialog->stack, from, dialog->remote,
                                                         &command, ProcessResponse, context);
        if (!transaction)
        {
            RuxAllocatorDeallocate(allocator, context, sizeof *context);
            RuxScipDialogRemoveReference(dialog);
        }
    }
    RuxScipCommandDestruct(&command);
    return transaction;
}

bool RuxScipDialogRefresherSetRefreshCommand(RuxScipDialogRefresher* refresher,
                                             const RuxScipCommandBody* body,
                                             RuxScipDialogFailureCallback failureCallback)
{
    auto* copy = static_cast<RuxScipCommandBody*>(
        RuxAllocatorAllocate(refresher->allocator, sizeof(RuxScipCommandBody)));
    if (!copy)
        return false;
    if (!RuxScipCommandBodyConstructCopy(copy, body))
    {
        RuxAllocatorDeallocate(refresher->allocator, copy, sizeof *copy);
        return false;
    }
    RuxScipCommandBody* old;
    {
        RuxMutexGuard guard(&refresher->lock);
        refresher->failureCallback = failureCallback;
        if (RuxScipSessionInitiate* initiate = RuxScipCommandBodyGetSessionInitiate(copy))
            RuxScipSessionInitiateSetExpires(initiate, refresher->timeOut);
        old = refresher->refreshCommand;
        refresher->refreshCommand = copy;
    }
    if (old)
    {
        RuxScipCommandBodyDestruct(old);
        RuxAllocatorDeallocate(refresher->allocator, old, sizeof *old);
    }
    return true;
}

void RuxScipDialogRefresherStart(RuxScipDialogRefresher* refresher, uint32_t timeOut)
{
    {
        RuxMutexGuard guard(&refresher->lock);
        if (refresher->started)
            return;
        refresher->started = true;
        refresher->timeOut = timeOut;
    }
    Refresh(refresher, false);
    RuxTimerStart(&refresher->watchdogTimer, RuxTimeFromSeconds(kWatchdogSeconds));
}

void RuxScipDialogRefresherStop(RuxScipDialogRefresher* refresher)
{
    {
        RuxMutexGuard guard(&refresher->lock);
        if (refresher->started)
        {
            refresher->timeOut = 0;
            refresher->started = false;
        }
    }
    RuxTimerStop(&refresher->refreshTimer);
    RuxTimerStop(&refresher->watchdogTimer);
}

void RuxScipDialogRefresherNoteTraffic(RuxScipDialogRefresher* refresher)
{
    RuxMutexGuard guard(&refresher->lock);
    refresher->alive = true;
    refresher->traffic = true;
}
