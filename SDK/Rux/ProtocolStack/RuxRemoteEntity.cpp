#include "RuxRemoteEntity.h"

#include <cstdio>

#include "RuxLog.h"
#include "RuxProtocolStack.h"
#include "RuxProtocolStackRedact.h"
#include "RuxRandomBytes.h"
#include "RuxStackConnection.h"
#include "RuxXmlWriter.h"

namespace
{
#define LOGCAT RuxProtocolStackGetLogCategory()

constexpr RuxTime kMillisecond = 1000000;

enum AddResult
{
    ADD_FAILED = 0,
    ADD_SENT = 1,
    ADD_QUEUED = 2,
    ADD_QUEUED_AFTER_SEND = 3,
    ADD_WAITING = 4,
};

bool Push(RuxTransactionList& list, RuxTransaction* t)
{
    try
    {
        list.push_back(t);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void MoveAll(RuxTransactionList& from, RuxTransactionList& to)
{
    try
    {
        to.insert(to.end(), from.begin(), from.end());
    }
    catch (const std::bad_alloc&)
    {
        // The outcome cannot be reported; the references still go so nothing leaks.
        for (RuxTransaction* t : from) RuxTransactionRemoveReference(t);
    }
    from.clear();
}

RuxTransactionList* NewList(RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(RuxTransactionList));
    return block ? new (block) RuxTransactionList(RuxStdAllocator<RuxTransaction*>(allocator))
                 : nullptr;
}

void DeleteList(RuxTransactionList* list, RuxAllocator* allocator)
{
    list->~RuxTransactionList();
    RuxAllocatorDeallocate(allocator, list, sizeof(RuxTransactionList));
}

void FreeTimer(RuxRemoteEntity* e, RuxTimer* timer)
{
    RuxTimerDestruct(timer);
    RuxAllocatorDeallocate(e->allocator, timer, sizeof(RuxTimer));
}

void FreeConnection(RuxRemoteEntity* e, RuxStackConnection* c)
{
    RuxStackConnectionDestruct(c);
    RuxAllocatorDeallocate(e->allocator, c, sizeof(RuxStackConnection));
}

// Writes the envelope from the local to the remote URI (escaped by the writer) and keeps what was
// queued behind the old prefix.
bool BuildPrefix(RuxRemoteEntity* e)
{
    RuxPacket envelope;
    if (!RuxPacketConstruct(&envelope, RuxStringCStr(&e->localUri), RuxStringCStr(&e->remoteUri),
                            RuxPacketGetProtocolVersion(), e->allocator))
        return false;
    RuxString text;
    RuxStringConstructDefault(&text, e->allocator);
    bool ok = RuxPacketEncodeRoot(&envelope, false, e->parameters->compact, &text);
    RuxPacketDestruct(&envelope);
    const size_t cut = ok ? RuxStringFindLastChar(&text, static_cast<size_t>(-1), '<') : 0;
    ok = ok && cut != static_cast<size_t>(-1) &&
         RuxStringAssignSubstring(&e->tail, &text, cut, static_cast<size_t>(-1));
    if (ok)
    {
        RuxStringErase(&text, cut, static_cast<size_t>(-1));
        const size_t queued = RuxStringLength(&e->packet) - e->prefixLength;
        ok = RuxStringAppendCStrLen(&text, RuxStringData(&e->packet) + e->prefixLength, queued) &&
             RuxStringAssign(&e->packet, &text);
        if (ok)
            e->prefixLength = cut;
    }
    RuxStringDestruct(&text);
    return ok;
}

RuxStackConnection* CurrentConnection(RuxRemoteEntity* e)
{
    return e->hasAddress ? e->outbound : e->inbound;
}

// With the lock held.
bool SendPacket(RuxRemoteEntity* e)
{
    const size_t prefix = e->prefixLength;
    bool ok = RuxStringAppend(&e->packet, &e->tail) != nullptr;
    if (ok && e->tunnel)
    {
        RuxTransactionList* list = NewList(e->allocator);
        ok = list != nullptr;
        if (ok)
        {
            list->swap(e->tunnelList.Get());
            ok = RuxProtocolStackTunnelWrite(e->tunnel, RuxStringData(&e->packet),
                                             RuxStringLength(&e->packet), list);
            if (!ok)
            {
                MoveAll(*list, e->tunnelReleaseList.Get());
                DeleteList(list, e->allocator);
            }
        }
    }
    else if (ok)
    {
        RuxStackConnection* c = CurrentConnection(e);
        ok = c && RuxStackConnectionSend(c, RuxStringData(&e->packet), RuxStringLength(&e->packet));
    }
    if (ok)
    {
        RUX_LOG(RUX_LOG_SENT, LOGCAT, "%s->%s:", e->listenerUri, RuxStringCStr(&e->remoteUri));
        RuxProtocolStackLogRedacted(RUX_LOG_SENT, LOGCAT, RuxStringData(&e->packet),
                                    RuxStringLength(&e->packet), nullptr);
        MoveAll(e->packetList.Get(), e->sentList.Get());
    }
    else
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Send to %s failed", RuxStringCStr(&e->remoteUri));
        MoveAll(e->packetList.Get(), e->failedList.Get());
    }
    RuxStringErase(&e->packet, prefix, static_cast<size_t>(-1));
    return ok;
}

void ProcessSendResults(RuxRemoteEntity* e)
{
    for (;;)
    {
        RuxTransaction* t = nullptr;
        bool sent = false;
        {
            RuxMutexGuard guard(&e->lock);
            RuxTransactionList& s = e->sentList.Get();
            RuxTransactionList& f = e->failedList.Get();
            if (!s.empty())
            {
                t = s.front();
                s.erase(s.begin());
                sent = true;
            }
            else if (!f.empty())
            {
                t = f.front();
                f.erase(f.begin());
            }
        }
        if (!t)
            break;
        if (sent)
            RuxTransactionSent(t);
        else
            RuxTransactionSendFailed(t);
        RuxTransactionRemoveReference(t);
    }
    if (!e->tunnel)
        return;
    for (;;)
    {
        RuxTransaction* t = nullptr;
        {
            RuxMutexGuard guard(&e->lock);
            RuxTransactionList& r = e->tunnelReleaseList.Get();
            if (r.empty())
                return;
            t = r.front();
            r.erase(r.begin());
        }
        RuxTransactionRemoveReference(t);
    }
}

void SendTimerFired(RuxTimer* timer, void* data)
{
    auto* e = static_cast<RuxRemoteEntity*>(data);
    // Sending may finish the last transaction and with it release the entity: keep it meanwhile.
    RuxRemoteEntityAddReference(e);
    bool sent = false;
    {
        RuxMutexGuard guard(&e->lock);
        if (e->sendTimer == timer)
        {
            SendPacket(e);
            e->sendTimer = nullptr;
            sent = true;
        }
    }
    if (sent)
    {
        FreeTimer(e, timer);
        ProcessSendResults(e);
    }
    RuxRemoteEntityRemoveReference(e);
}

// With the lock held. A transaction (null for an ack) takes over one reference when it joins a
// list; *detached receives a send timer to stop after the lock.
int AddTransaction(RuxRemoteEntity* e, RuxTransaction* t, const RuxString* text,
                   RuxTimer** detached)
{
    if (e->stopped)
        return ADD_FAILED;
    int32_t status = RUX_TRANSPORT_CONNECTION_CLOSED;
    if (e->tunnel)
        status = RUX_TRANSPORT_CONNECTION_OPEN;
    else if (RuxStackConnection* c = CurrentConnection(e))
        status = RuxStackConnectionGetState(c);
    else if (e->hasAddress)
    {
        auto* c = static_cast<RuxStackConnection*>(
            RuxAllocatorAllocate(e->allocator, sizeof(RuxStackConnection)));
        if (c && RuxStackConnectionConstructOutbound(c, e->stack, e->transport, e->socket, e,
                                                     &e->address, &status))
            e->outbound = c;
        else
        {
            RuxAllocatorDeallocate(e->allocator, c, sizeof(RuxStackConnection));
            status = RUX_TRANSPORT_CONNECTION_CLOSED;
        }
    }
    if (status == RUX_TRANSPORT_CONNECTION_CONNECTING)
    {
        if (!t)
            return ADD_FAILED;
        return Push(e->waitList.Get(), t) ? ADD_WAITING : ADD_FAILED;
    }
    if (status != RUX_TRANSPORT_CONNECTION_OPEN)
        return ADD_FAILED;

    const RuxProtocolStackParameters* p = e->parameters;
    const size_t message = RuxStringLength(text) + RuxStringLength(&e->tail);
    if (e->prefixLength + message > p->maxPacketSize)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Message exceeds maximum packet size");
        return ADD_FAILED;
    }
    const bool full = RuxStringLength(&e->packet) + message > p->maxPacketSize;
    const bool batchFull =
        !full && t && e->packetList.Get().size() + 1 >= p->maxTransactionsPerPacket;
    if ((full || batchFull) && e->sendTimer)
    {
        *detached = e->sendTimer;
        e->sendTimer = nullptr;
    }
    if (full)
        SendPacket(e);
    if (!RuxStringAppend(&e->packet, text))
        return ADD_FAILED;
    if (!t)
        return full ? ADD_QUEUED_AFTER_SEND : ADD_QUEUED;
    if (e->tunnel)
    {
        RuxTransactionAddReference(t);
        if (!Push(e->tunnelList.Get(), t))
            RuxTransactionRemoveReference(t);
    }
    if (p->sendDelay == 0 || batchFull)
        return SendPacket(e) ? ADD_SENT : ADD_FAILED;
    if (!Push(e->packetList.Get(), t))
        return ADD_FAILED;
    if (e->packetList.Get().size() == 1 && !e->sendTimer)
    {
        auto* timer = static_cast<RuxTimer*>(RuxAllocatorAllocate(e->allocator, sizeof(RuxTimer)));
        if (timer)
        {
            RuxTimerConstruct(timer, SendTimerFired, e, e->stack->timerManager);
            e->sendTimer = timer;
            RuxTimerStart(timer, p->sendDelay);
        }
    }
    return full ? ADD_QUEUED_AFTER_SEND : ADD_QUEUED;
}

// Takes over one reference of the caller. False when the transaction could not be handed on.
bool SendTransaction(RuxRemoteEntity* e, RuxTransaction* t)
{
    // Once the transaction is on a list, another thread can send it, see it answered and drop the
    // list's reference before the state calls below run: they need one of their own.
    RuxTransactionAddReference(t);
    RuxTimer* detached = nullptr;
    int code;
    {
        RuxMutexGuard guard(&e->lock);
        code = AddTransaction(e, t, &t->text, &detached);
    }
    switch (code)
    {
        case ADD_FAILED:
            RuxTransactionSendFailed(t);
            RuxTransactionRemoveReference(t);
            ProcessSendResults(e);
            break;
        case ADD_SENT:
            RuxTransactionSent(t);
            RuxTransactionRemoveReference(t);
            ProcessSendResults(e);
            break;
        case ADD_QUEUED_AFTER_SEND:
            ProcessSendResults(e);
            [[fallthrough]];
        case ADD_QUEUED:
            RuxTransactionQueued(t);
            RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Queued %s %u", t->request ? "request" : "response",
                    t->id);
            break;
        case ADD_WAITING:
            RuxTransactionWaitConnected(t);
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s %u waiting for connection",
                    t->request ? "Request" : "Response", t->id);
            break;
    }
    if (detached)
        FreeTimer(e, detached);
    RuxTransactionRemoveReference(t);
    return code != ADD_FAILED;
}

bool ManagerSend(RuxTransaction* t, void* data)
{
    auto* e = static_cast<RuxRemoteEntity*>(data);
    RuxRemoteEntityAddReference(e);
    const bool ok = SendTransaction(e, t);
    RuxRemoteEntityRemoveReference(e);
    return ok;
}

void ManagerAddReference(void* data)
{
    RuxRemoteEntityAddReference(static_cast<RuxRemoteEntity*>(data));
}

void ManagerRemoveReference(void* data)
{
    RuxRemoteEntityRemoveReference(static_cast<RuxRemoteEntity*>(data));
}

void ProcessRequest(RuxRemoteEntity* e, const RuxRequest* request)
{
    const RuxTransactionId id = *RuxRequestGetTransactionIdAttribute(request);
    RUX_LOG(RUX_LOG_RECEIVED, LOGCAT, "Request %u. (%s)", id, RuxStringCStr(&e->remoteUri));
    RuxProtocolStack* stack = e->stack;
    if (!stack->handler)
        return;
    RuxTransaction* t = RuxTransactionManagerGetTransaction(&e->manager, id, false, true);
    if (!t)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT,
                "Ignoring duplicate request %u from %s. Response already acked.", id,
                RuxStringCStr(&e->remoteUri));
        return;
    }
    if (RuxTransactionOnRcvdRequest(t))
        stack->handler(stack, e, t, request, stack->userData);
    else
        RuxTransactionRemoveReference(t);
}

void ProcessResponse(RuxRemoteEntity* e, const RuxResponse* response)
{
    const RuxTransactionId id = *RuxResponseGetTransactionIdAttribute(response);
    RuxTransaction* t = RuxTransactionManagerGetTransaction(&e->manager, id, true, false);
    RUX_LOG(RUX_LOG_RECEIVED, LOGCAT, "Response %u. (%s)", id, RuxStringCStr(&e->remoteUri));
    if (!t)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received response to unknown request %u from %s", id,
                RuxStringCStr(&e->remoteUri));
        return;
    }
    if (RuxTransactionOnRcvdResponse(t, response))
    {
        RuxTimer* detached = nullptr;
        int code = ADD_FAILED;
        {
            RuxMutexGuard guard(&e->lock);
            RuxStringClear(&e->ack);
            if (RuxXmlWriteUintElement(id, "ack", nullptr, nullptr, e->parameters->compact,
                                       &e->ack))
                code = AddTransaction(e, nullptr, &e->ack, &detached);
            RuxStringClear(&e->ack);
        }
        if (code == ADD_QUEUED_AFTER_SEND)
            ProcessSendResults(e);
        if (detached)
            FreeTimer(e, detached);
    }
    RuxTransactionRemoveReference(t);
}

void ProcessResponseAck(RuxRemoteEntity* e, RuxTransactionId id)
{
    RuxTransaction* t = RuxTransactionManagerGetTransaction(&e->manager, id, false, false);
    RUX_LOG(RUX_LOG_RECEIVED, LOGCAT, "Response ack %u. (%s)", id, RuxStringCStr(&e->remoteUri));
    if (!t)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received response ack for unknown response %u from %s", id,
                RuxStringCStr(&e->remoteUri));
        return;
    }
    RuxTransactionOnRcvdResponseAck(t);
    RuxTransactionRemoveReference(t);
}
}  // namespace

RuxProtocolStackTunnel* RuxProtocolStackTunnelConstructBase(
    RuxProtocolStackTunnel* tunnel, const RuxProtocolStackTunnelPlugIn* plugIn)
{
    tunnel->plugIn = plugIn;
    return tunnel;
}

void RuxProtocolStackTunnelDestructBase(RuxProtocolStackTunnel*) {}

bool RuxProtocolStackTunnelWrite(RuxProtocolStackTunnel* tunnel, const char* text, size_t length,
                                 RuxTransactionList* transactions)
{
    return tunnel->plugIn->write(tunnel, text, length, transactions);
}

void RuxProtocolStackTunnelDestroy(RuxProtocolStackTunnel* tunnel)
{
    tunnel->plugIn->destroy(tunnel);
}

RuxRemoteEntity* RuxRemoteEntityConstruct(RuxRemoteEntity* e, const char* remoteUri,
                                          const char* listenerUri,
                                          const RuxProtocolStackParameters* parameters,
                                          RuxTransport* transport, RuxTransportSocket* socket,
                                          const RuxTransportAddress* address,
                                          RuxProtocolStack* stack)
{
    RuxAllocator* allocator = stack->allocator;
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Constructing remote = %p", static_cast<void*>(e));
    if (!RuxMutexConstruct(&e->lock))
        return nullptr;
    RuxStringConstructDefault(&e->remoteUri, allocator);
    RuxStringConstructDefault(&e->localUri, allocator);
    RuxStringConstructDefault(&e->packet, allocator);
    RuxStringConstructDefault(&e->tail, allocator);
    RuxStringConstructDefault(&e->ack, allocator);
    for (auto* list : {&e->waitList, &e->packetList, &e->sentList, &e->failedList, &e->tunnelList,
                       &e->tunnelReleaseList})
        list->Create(RuxStdAllocator<RuxTransaction*>(allocator));
    e->allocator = allocator;
    e->parameters = parameters;
    e->prefixLength = 0;
    e->hasAddress = false;
    RuxAtomicIntConstructValue(&e->references, 1);
    e->released = false;
    e->stopped = false;
    e->sendTimer = nullptr;
    e->nextId = 1;
    (void)RuxRandomGetBytes(&e->nextId, sizeof e->nextId);
    e->transport = transport;
    e->socket = socket;
    e->outbound = e->inbound = nullptr;
    e->tunnel = nullptr;
    e->listenerUri = listenerUri;
    e->stack = stack;
    e->datagramRecord = nullptr;
    const RuxTransactionManagerOwner owner = {ManagerSend, ManagerAddReference,
                                              ManagerRemoveReference, e};
    bool ok = RuxStringAssignCStr(&e->remoteUri, remoteUri) &&
              RuxStringAssignCStr(&e->localUri, listenerUri) && BuildPrefix(e);
    if (ok && address)
        ok = e->hasAddress = RuxTransportAddressConstructCopy(&e->address, address) != nullptr;
    if (ok && !RuxTransactionManagerConstruct(&e->manager, parameters, stack->timerManager,
                                              allocator, &owner))
    {
        if (e->hasAddress)
            RuxTransportAddressDestruct(&e->address);
        ok = false;
    }
    if (ok)
        return e;
    for (auto* list : {&e->waitList, &e->packetList, &e->sentList, &e->failedList, &e->tunnelList,
                       &e->tunnelReleaseList})
        list->Destroy();
    for (RuxString* s : {&e->remoteUri, &e->localUri, &e->packet, &e->tail, &e->ack})
        RuxStringDestruct(s);
    RuxMutexDestruct(&e->lock);
    return nullptr;
}

void RuxRemoteEntityDestruct(RuxRemoteEntity* e)
{
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Destructing remote = %p", static_cast<void*>(e));
    RuxRemoteEntityLogStatistics(e);
    if (e->tunnel)
        RuxProtocolStackTunnelDestroy(e->tunnel);
    if (e->hasAddress)
        RuxTransportAddressDestruct(&e->address);
    RuxTransactionManagerDestruct(&e->manager);
    for (auto* list : {&e->waitList, &e->packetList, &e->sentList, &e->failedList, &e->tunnelList,
                       &e->tunnelReleaseList})
        list->Destroy();
    for (RuxString* s : {&e->remoteUri, &e->localUri, &e->packet, &e->tail, &e->ack})
        RuxStringDestruct(s);
    RuxMutexDestruct(&e->lock);
}

void RuxRemoteEntityStop_(RuxRemoteEntity* e)
{
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Stopping remote = %p", static_cast<void*>(e));
    RuxTimer* timer = nullptr;
    RuxStackConnection* outbound = nullptr;
    RuxStackConnection* inbound = nullptr;
    RuxTransactionList packets(RuxStdAllocator<RuxTransaction*>(e->allocator));
    RuxTransactionList waiting(RuxStdAllocator<RuxTransaction*>(e->allocator));
    {
        RuxMutexGuard guard(&e->lock);
        if (e->sendTimer)
        {
            timer = e->sendTimer;
            e->sendTimer = nullptr;
            SendPacket(e);
        }
        outbound = e->outbound;
        inbound = e->inbound;
        e->outbound = e->inbound = nullptr;
        e->stopped = true;
        packets.swap(e->packetList.Get());
        waiting.swap(e->waitList.Get());
    }
    if (timer)
    {
        ProcessSendResults(e);
        FreeTimer(e, timer);
    }
    if (outbound)
        FreeConnection(e, outbound);
    if (inbound)
        FreeConnection(e, inbound);
    for (RuxTransaction* t : packets) RuxTransactionRemoveReference(t);
    for (RuxTransaction* t : waiting) RuxTransactionRemoveReference(t);
    RuxTransactionManagerStop(&e->manager);
}

const char* RuxRemoteEntityGetUriCStr(const RuxRemoteEntity* e)
{
    return RuxStringCStr(&e->remoteUri);
}

const char* RuxRemoteEntityGetLocalUriCStr(const RuxRemoteEntity* e)
{
    return e->listenerUri;
}

void RuxRemoteEntityAppendLocalUri(RuxRemoteEntity* e, const char* text)
{
    RuxMutexGuard guard(&e->lock);
    if (RuxStringAppendCStr(&e->localUri, text))
        BuildPrefix(e);
}

bool RuxRemoteEntityIsStopped(RuxRemoteEntity* e)
{
    RuxMutexGuard guard(&e->lock);
    return e->stopped;
}

RuxTransaction* RuxRemoteEntitySendRequest(RuxRemoteEntity* e, const RuxRequest* request,
                                           RuxTransactionCallback callback, void* userData)
{
    RuxTransactionId id;
    {
        RuxMutexGuard guard(&e->lock);
        id = e->nextId++;
    }
    RuxTransaction* t = RuxTransactionManagerGetTransaction(&e->manager, id, true, true);
    if (!t)
        return nullptr;
    RuxTransactionSetCallback(t, callback, userData);
    RuxRequest copy;
    bool ok = RuxRequestConstructCopy(&copy, request) != nullptr;
    if (ok)
    {
        RuxRequestSetTransactionIdAttribute(&copy, id);
        ok = RuxRequestEncode(&copy, "request", nullptr, nullptr, e->parameters->compact, &t->text);
        RuxRequestDestruct(&copy);
    }
    if (!ok)
    {
        RuxTransactionSendFailed(t);
        RuxTransactionRemoveReference(t);
        return nullptr;
    }
    return SendTransaction(e, t) ? t : nullptr;
}

bool RuxRemoteEntitySendResponse(RuxRemoteEntity* e, const RuxResponse* response, RuxTransaction* t)
{
    if (!response)
    {
        RuxTransactionIgnore(t);
        RuxTransactionRemoveReference(t);
        return true;
    }
    RuxResponse copy;
    bool ok = false;
    if (RuxResponseConstructCopy(&copy, response))
    {
        RuxResponseSetTransactionIdAttribute(&copy, t->id);
        {
            RuxMutexGuard guard(&t->lock);
            RuxStringClear(&t->text);
            ok = RuxResponseEncode(&copy, "response", nullptr, nullptr, e->parameters->compact,
                                   &t->text);
        }
        RuxResponseDestruct(&copy);
    }
    if (!ok)
    {
        RuxTransactionSendFailed(t);
        RuxTransactionRemoveReference(t);
        return false;
    }
    return SendTransaction(e, t);
}

void RuxRemoteEntitySetTunnel(RuxRemoteEntity* e, RuxProtocolStackTunnel* tunnel)
{
    RuxMutexGuard guard(&e->lock);
    e->tunnel = tunnel;
}

void RuxRemoteEntityTunnelSendComplete(RuxRemoteEntity* e, bool success,
                                       RuxTransactionList* transactions)
{
    for (RuxTransaction* t : *transactions)
    {
        RuxTransactionSendAcked(t, success);
        RuxTransactionRemoveReference(t);
    }
    DeleteList(transactions, e->allocator);
}

void RuxRemoteEntityProcessPacket(RuxRemoteEntity* e, const RuxPacket* packet)
{
    RUX_LOG(RUX_LOG_RECEIVED, LOGCAT, "%s<-%s", e->listenerUri, RuxStringCStr(&e->remoteUri));
    const RuxInt* version = RuxPacketGetVersionAttribute(packet);
    if (!version || *version != RuxPacketGetProtocolVersion())
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Received packet with incompatible version %d from %s",
                version ? static_cast<int>(*version) : 0, RuxStringCStr(&e->remoteUri));
        return;
    }
    {
        RuxMutexGuard guard(&e->lock);
        const char* dst = RuxPacketGetDstUriAttribute(packet);
        if (dst && !RuxStringEqualCStr(&e->localUri, dst))
        {
            RuxString previous;
            RuxStringConstructCopy(&previous, &e->localUri);
            if (RuxStringAssignCStr(&e->localUri, dst) && BuildPrefix(e))
                RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s thinks my uri is %s",
                        RuxStringCStr(&e->remoteUri), RuxStringCStr(&e->localUri));
            else
                RuxStringAssign(&e->localUri, &previous);
            RuxStringDestruct(&previous);
        }
    }
    const RuxVector_RuxContent* items = RuxPacketGetContent(packet);
    const size_t count = items ? RuxVector_RuxContentSize(items) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        const RuxContent* item = RuxVector_RuxContentAtConst(items, i);
        switch (RuxContentGetKind(item))
        {
            case RUXCONTENT_request:
                ProcessRequest(e, RuxContentGetRequest(item));
                break;
            case RUXCONTENT_response:
                ProcessResponse(e, RuxContentGetResponse(item));
                break;
            case RUXCONTENT_ack:
                ProcessResponseAck(e, *RuxContentGetAck(item));
                break;
            default:
                break;
        }
    }
}

void RuxRemoteEntityGetStatistics(RuxRemoteEntity* e, RuxTransactionStatistics* s)
{
    RuxTransactionManagerGetStatistics(&e->manager, s);
}

void RuxRemoteEntityLogStatistics(RuxRemoteEntity* e)
{
    if (!RuxLogIsEnabled(RUX_LOG_INFO, RuxProtocolStackGetStatsLogCategory()))
        return;
    RuxTransactionStatistics s;
    RuxTransactionManagerGetStatistics(&e->manager, &s);
    char text[700];
    snprintf(
        text, sizeof text,
        "\nEntity: %s\nConnections/Failures        %10u %10u\nRequests Sent               "
        "%10u\n    Resent/Total Resends    %10u %10u\n    Send Failures           %10u\n    "
        "Got Response/Timed Out  %10u %10u\n    Response Time Avg/Dev   %10d %10d ms\nRequests "
        "Received           %10u\n    Ignored/No App Response %10u %10u\nResponses Sent      "
        "        %10u\n    Resent/Total Resends    %10u %10u\n    Send Failures           "
        "%10u\n    Acked/Timed Out         %10u %10u\n",
        RuxStringCStr(&e->remoteUri), s.connections, s.connectionFailures, s.requestsSent,
        s.requestsResent, s.requestResends, s.requestSendFailures, s.responsesReceived,
        s.requestsTimedOut, static_cast<int>(s.roundTripAverage / kMillisecond),
        static_cast<int>(s.roundTripDeviation / kMillisecond), s.requestsReceived,
        s.requestsIgnored, s.requestsUnanswered, s.responsesSent, s.responsesResent,
        s.responseResends, s.responseSendFailures, s.responsesAcked, s.responsesTimedOut);
    RUX_LOG(RUX_LOG_INFO, RuxProtocolStackGetStatsLogCategory(), "%s", text);
}

void RuxRemoteEntitySetNextRequestIdForTest(RuxRemoteEntity* e, RuxTransactionId id)
{
    RuxMutexGuard guard(&e->lock);
    e->nextId = id;
}

void RuxRemoteEntitySetRandomSourceForTest(RuxRemoteEntity* e, RuxRandomByteFunction randomByte,
                                           void* data)
{
    RuxTransactionManagerSetRandomSource(&e->manager, randomByte, data);
}

void RuxRemoteEntityOnConnectComplete(RuxRemoteEntity* e, RuxStackConnection* connection,
                                      bool success)
{
    RuxTransactionList waiting(RuxStdAllocator<RuxTransaction*>(e->allocator));
    {
        RuxMutexGuard guard(&e->lock);
        waiting.swap(e->waitList.Get());
    }
    for (RuxTransaction* t : waiting)
    {
        RuxTransactionOnConnectComplete(t, success);
        RuxTransactionRemoveReference(t);
    }
    if (success)
    {
        RuxTransactionManagerConnectionMade(&e->manager);
        return;
    }
    RuxTransactionManagerConnectionFailed(&e->manager);
    if (RuxRemoteEntityDetachConnection(e, connection))
        FreeConnection(e, connection);
}

RuxStackConnection* RuxRemoteEntityReplaceInbound(RuxRemoteEntity* e,
                                                  RuxStackConnection* connection)
{
    RuxMutexGuard guard(&e->lock);
    RuxStackConnection* previous = e->inbound;
    e->inbound = connection;
    return previous;
}

bool RuxRemoteEntityDetachConnection(RuxRemoteEntity* e, RuxStackConnection* connection)
{
    RuxMutexGuard guard(&e->lock);
    if (e->outbound == connection)
        e->outbound = nullptr;
    else if (e->inbound == connection)
        e->inbound = nullptr;
    else
        return false;
    return true;
}

void RuxRemoteEntitySetAddressIfNone(RuxRemoteEntity* e, const RuxTransportAddress* address)
{
    RuxMutexGuard guard(&e->lock);
    if (!e->hasAddress)
        e->hasAddress = RuxTransportAddressConstructCopy(&e->address, address) != nullptr;
}

const char* RuxRemoteEntityRefuseDatagram(RuxRemoteEntity* e, RuxTransport* transport,
                                          const RuxTransportAddress* source)
{
    RuxMutexGuard guard(&e->lock);
    if (e->tunnel)
        return "it is reached through a tunnel";
    // UDP and TCP ports are separate spaces: the same address on another transport is another
    // sender.
    if (e->transport != transport)
        return "it is reached over another transport";
    if (e->hasAddress)
    {
        const RuxSocketAddress* known = RuxTransportAddressGetAddress(&e->address);
        const RuxSocketAddress* from = RuxTransportAddressGetAddress(source);
        return known && from && RuxSocketAddressEqual(known, from) ? nullptr : "not its address";
    }
    for (RuxStackConnection* c : {e->outbound, e->inbound})
        if (c && RuxStackConnectionGetState(c) != RUX_TRANSPORT_CONNECTION_CLOSED)
            return "it is reached over a connection";
    e->hasAddress = RuxTransportAddressConstructCopy(&e->address, source) != nullptr;
    return nullptr;
}

void RuxRemoteEntityCountConnection(RuxRemoteEntity* e)
{
    RuxTransactionManagerConnectionMade(&e->manager);
}

void RuxRemoteEntityAddReference_(RuxRemoteEntity* e)
{
    const int32_t count = RuxAtomicIntIncrement(&e->references);
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Remote <%s>: refs = %d. (+)", RuxStringCStr(&e->remoteUri),
            count);
}

bool RuxRemoteEntityRemoveReference_(RuxRemoteEntity* e)
{
    const int32_t count = RuxAtomicIntDecrement(&e->references);
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Remote <%s>: refs = %d. (-)", RuxStringCStr(&e->remoteUri),
            count);
    return count == 0;
}

bool RuxRemoteEntityRemoveReferenceIfNotLast_(RuxRemoteEntity* e)
{
    for (int32_t count = RuxAtomicIntGet(&e->references); count > 1;
         count = RuxAtomicIntGet(&e->references))
        if (RuxAtomicIntCompareAndSwap(&e->references, count, count - 1))
        {
            RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Remote <%s>: refs = %d. (-)",
                    RuxStringCStr(&e->remoteUri), count - 1);
            return true;
        }
    return false;
}
