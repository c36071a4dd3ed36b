#include "AppNcapClient.h"

#include <atomic>
#include <cstring>
#include <new>

#include "AppNcapInternal.h"
#include "AppNcapLog.h"
#include "NCAPEncoder.h"
#include "RuxInitTable.h"
#include "RuxProtocolStackModule.h"
#include "RuxProtocolStackRedact.h"
#include "RuxString.h"

namespace
{
constexpr size_t kQueueCapacity = 15;
constexpr int kPushTries = 3;
const RuxTime kPushRetryDelay = RuxTimeFromMilliseconds(10);
const RuxTime kTransactionTimeout = RuxTimeFromSeconds(10);

// Secrets of this vocabulary beyond the protocol stack's own names.
const char* const kNcapSecretNames[] = {"Challenge", "ChallengeResponse", "Token", nullptr};

int32_t g_initCount = 0;
std::atomic<RuxLogCategory> g_category{-1};

bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("AppNcap", "XML-based application protocol");
    return g_category != -1;
}

void ForgetCategory(void)
{
    g_category = -1;
}

const RuxInitTable kTable[] = {
    {RuxProtocolStackInitialize, RuxProtocolStackUninitialize},
    {RegisterCategory, ForgetCategory},
};

enum QueueEventKind : uint32_t
{
    RECEIVED_MESSAGE = 0,
    SEND_RESPONSE = 1,
    SEND_REQUEST = 2,
    SEND_INDICATION = 3,
    SEND_EXTENSION = 4,
    TRANSACTION_TIMEOUT = 5,
    TRANSACTION_CLOSE = 6,
};

struct QueueEvent
{
    uint32_t kind;
    void* data;  // a copy owned by the event, or null
    size_t size;
    AppNcapTransaction* transaction;  // the transaction of kinds 1-4 and 6
};

RuxLogCategory Category()
{
    return g_category.load(std::memory_order_relaxed);
}

// Stops the wait of a sent request: its id leaves the map, its timer is destroyed.
void ClearWait(AppNcapTransaction* transaction)
{
    if (!transaction->timer)
        return;
    if (transaction->client->map->erase(transaction->id) == 0)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Could not remove transaction from map");
    RuxTimerDestruct(transaction->timer);
    RuxAllocatorDeallocate(transaction->client->allocator, transaction->timer, sizeof(RuxTimer));
    transaction->timer = nullptr;
}

void CloseTransaction(AppNcapTransaction* transaction)
{
    ClearWait(transaction);
    AppNcapTransactionRelease(transaction);
}

// Releases an event and its data; an event that is dropped unhandled also closes its transaction,
// which belongs to the NCAP thread once queued.
void ReleaseEvent(AppNcapClient* client, QueueEvent* event, bool closeTransaction)
{
    if (closeTransaction && event->transaction)
        CloseTransaction(event->transaction);
    if (event->data)
        RuxAllocatorDeallocate(client->allocator, event->data, event->size);
    RuxAllocatorDeallocate(client->allocator, event, sizeof *event);
}

bool PushEventOnNcapQueue(AppNcapClient* client, uint32_t kind, const void* data, size_t size,
                          AppNcapTransaction* transaction)
{
    if (!client || !client->allocator)
        return false;
    if (!client->running.load())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "NCAP is not started. Dropping event");
        return false;
    }
    auto* event =
        static_cast<QueueEvent*>(RuxAllocatorAllocate(client->allocator, sizeof(QueueEvent)));
    if (!event)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxAllocatorAllocate() could not allocate event!");
        return false;
    }
    *event = QueueEvent{kind, nullptr, 0, transaction};
    if (data && size > 0)
    {
        event->data = RuxAllocatorAllocate(client->allocator, size);
        if (!event->data)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "RuxAllocatorAllocate() could not allocate data!");
            ReleaseEvent(client, event, false);
            return false;
        }
        std::memcpy(event->data, data, size);
        event->size = size;
    }
    for (int attempt = 0; attempt < kPushTries; ++attempt)
    {
        if (RuxQueueTryPush(&client->queue, event))
            return true;
        if (RuxQueueIsStopped(&client->queue))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "RuxQueueTryPush() failed, queue stopped!");
            break;
        }
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxQueueTryPush() failed, queue probably full!");
        RuxThreadSleep(kPushRetryDelay);
    }
    ReleaseEvent(client, event, false);
    return false;
}

void SendNcapEvent(AppNcapClient* client, int32_t event, AppNcapTransaction* transaction)
{
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Sending event %d from channel %s", event,
            client->channelName);
    client->eventCallback(event, transaction, client->userData);
}

void SendData(AppNcapClient* client, const RuxString* text, AppNcapTransaction* transaction)
{
    const size_t length = RuxStringLength(text);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Sending data of size %d on channel %s",
            static_cast<int>(length), client->channelName);
    RuxProtocolStackLogRedacted(RUX_LOG_SENT, Category(), RuxStringCStr(text), length,
                                kNcapSecretNames);
    (void)client->sendCallback(RuxStringCStr(text), length, client->userData, transaction);
}

// Writes the message and sends it; false (logged with failureText) when it cannot be written.
bool EncodeAndSend(AppNcapClient* client, const NCAP20Message* message,
                   AppNcapTransaction* transaction, const char* failureText)
{
    RuxString text;
    if (!RuxStringConstructDefault(&text, client->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringConstructDefault() failed");
        return false;
    }
    const bool written = NCAP20MessageEncodeRoot(message, true, true, &text);
    if (written)
        SendData(client, &text, transaction);
    else
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), failureText);
    RuxStringDestruct(&text);
    return written;
}

AppNcapTransactionId NextId(AppNcapClient* client)
{
    return ++client->lastTransactionId;
}

bool IncomingNcapRequest(AppNcapClient* client, NCAP20Message* message)
{
    const NCAP20RequestMessage* request = NCAP20MessageGetRequest(message);
    if (!request)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Request not found in NCAP message");
        return false;
    }
    int32_t event;
    uint32_t kind;
    switch (NCAP20RequestSelectionGetSelection(NCAP20RequestMessageGetRequestSelection(request)))
    {
        case NCAP20REQUESTSELECTION_bindUser:
            event = APPNCAP_EVENT_REQUEST_BINDUSER, kind = APPNCAP_TRANSACTION_BINDUSER;
            break;
        case NCAP20REQUESTSELECTION_unbindUser:
            event = APPNCAP_EVENT_REQUEST_UNBINDUSER, kind = APPNCAP_TRANSACTION_UNBINDUSER;
            break;
        case NCAP20REQUESTSELECTION_mediaControl:
            event = APPNCAP_EVENT_REQUEST_MEDIACONTROL, kind = APPNCAP_TRANSACTION_MEDIACONTROL;
            break;
        case NCAP20REQUESTSELECTION_keypress:
            event = APPNCAP_EVENT_REQUEST_KEYPRESS, kind = APPNCAP_TRANSACTION_KEYPRESS;
            break;
        case NCAP20REQUESTSELECTION_eventNotify:
            event = APPNCAP_EVENT_REQUEST_EVENTNOTIFY, kind = APPNCAP_TRANSACTION_EVENTNOTIFY;
            break;
        case NCAP20REQUESTSELECTION_lectureMode:
            event = APPNCAP_EVENT_REQUEST_LECTUREMODE, kind = APPNCAP_TRANSACTION_NONE;
            break;
        case NCAP20REQUESTSELECTION_joinToLegacy:
            event = APPNCAP_EVENT_REQUEST_JOINTOLEGACY, kind = APPNCAP_TRANSACTION_NONE;
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Received unrecognized request");
            return false;
    }
    const AppNcapTransactionId id = *NCAP20RequestMessageGetRequestID(request);
    AppNcapTransaction* transaction = AppNcapTransactionAllocate(client, id, message, kind);
    if (!transaction)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Allocation failed for incoming request");
        return false;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Received %s request on channel %s with request ID %d",
            AppNcapTransactionKindName(kind), client->channelName, static_cast<int>(id));
    SendNcapEvent(client, event, transaction);
    return true;
}

bool IncomingNcapIndication(AppNcapClient* client, NCAP20Message* message)
{
    const NCAP20IndicationMessage* indication = NCAP20MessageGetIndication(message);
    if (!indication)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Indication not found in NCAP message");
        return false;
    }
    if (NCAP20IndicationSelectionGetSelection(NCAP20IndicationMessageGetIndicationSelection(
            indication)) != NCAP20INDICATIONSELECTION_remoteControl)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Received unrecognized request");
        return false;
    }
    const AppNcapTransactionId id = *NCAP20IndicationMessageGetIndicationID(indication);
    AppNcapTransaction* transaction =
        AppNcapTransactionAllocate(client, id, message, APPNCAP_TRANSACTION_REMOTECONTROL);
    if (!transaction)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Allocation failed for indication transaction");
        return false;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Received %s indication on channel %s with indication ID %d",
            AppNcapTransactionKindName(APPNCAP_TRANSACTION_REMOTECONTROL), client->channelName,
            static_cast<int>(id));
    SendNcapEvent(client, APPNCAP_EVENT_INDICATION_REMOTECONTROL, transaction);
    return true;
}

bool IncomingNcapExtension(AppNcapClient* client, NCAP20Message* message)
{
    if (!NCAP20MessageGetExtension(message))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Extension not found in NCAP message");
        return false;
    }
    AppNcapTransaction* transaction =
        AppNcapTransactionAllocate(client, 0, message, APPNCAP_TRANSACTION_EXTENSION);
    if (!transaction)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Allocation failed for extension transaction");
        return false;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Received an extension message on channel %s",
            client->channelName);
    SendNcapEvent(client, APPNCAP_EVENT_EXTENSION, transaction);
    return true;
}

int32_t ResponseEventOf(uint32_t kind)
{
    switch (kind)
    {
        case APPNCAP_TRANSACTION_EVENTSUBSCRIBE:
            return APPNCAP_EVENT_RESPONSE_EVENTSUBSCRIBE;
        case APPNCAP_TRANSACTION_PUBLISHCAPABILITIES:
            return APPNCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES;
        case APPNCAP_TRANSACTION_BINDUSER:
            return APPNCAP_EVENT_REQUEST_BINDUSER;
        case APPNCAP_TRANSACTION_UNBINDUSER:
            return APPNCAP_EVENT_REQUEST_UNBINDUSER;
        case APPNCAP_TRANSACTION_MEDIACONTROL:
            return APPNCAP_EVENT_REQUEST_MEDIACONTROL;
        case APPNCAP_TRANSACTION_KEYPRESS:
            return APPNCAP_EVENT_REQUEST_KEYPRESS;
        case APPNCAP_TRANSACTION_EVENTNOTIFY:
            return APPNCAP_EVENT_REQUEST_EVENTNOTIFY;
        case APPNCAP_TRANSACTION_REMOTECONTROL:
            return APPNCAP_EVENT_INDICATION_REMOTECONTROL;
        default:
            return -1;
    }
}

bool IncomingNcapResponse(AppNcapClient* client, NCAP20Message* message)
{
    const NCAP20ResponseMessage* response = NCAP20MessageGetResponse(message);
    if (!response)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Response not found in NCAP message");
        return false;
    }
    const AppNcapTransactionId id = *NCAP20ResponseMessageGetRequestID(response);
    const auto found = client->map->find(id);
    if (found == client->map->end())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not find transaction for received response");
        return false;
    }
    AppNcapTransaction* transaction = found->second;
    ClearWait(transaction);
    const int32_t event = ResponseEventOf(transaction->kind);
    if (event < 0)
    {
        // Never sent as a request by this client; nobody would ever own it, so it ends here.
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Response received for unrecognized request");
        CloseTransaction(transaction);
        return false;
    }
    transaction->response = message;
    RUX_LOG(RUX_LOG_INFO, Category(), "Received %s response on channel %s with request ID %d",
            AppNcapTransactionKindName(transaction->kind), client->channelName,
            static_cast<int>(id));
    SendNcapEvent(client, event, transaction);
    return true;
}

void HandleReceivedNcapMessage(AppNcapClient* client, const char* bytes, size_t length)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received RECEIVED_MESSAGE event on queue");
    auto* buffer = static_cast<char*>(RuxAllocatorAllocate(client->allocator, length + 1));
    if (!buffer)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error allocating buffer");
        return;
    }
    if (length > 0)
        std::memcpy(buffer, bytes, length);
    buffer[length] = '\0';
    RUX_LOG(RUX_LOG_DEBUG, Category(), "NCAP message (size %d, channel %s)",
            static_cast<int>(length), client->channelName);
    RuxProtocolStackLogRedacted(RUX_LOG_RECEIVED, Category(), buffer, length, kNcapSecretNames);
    NCAP20Message* message = NCAP20MessageCreateFromXml(buffer, client->allocator);
    RuxAllocatorDeallocate(client->allocator, buffer, length + 1);
    if (!message)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "NCAP message parse failed");
        return;
    }
    bool taken;
    const char* failure;
    switch (NCAP20MessageSelectionGetSelection(NCAP20MessageGetMessageSelection(message)))
    {
        case NCAP20MESSAGESELECTION_request:
            taken = IncomingNcapRequest(client, message);
            failure = "Failed to handle NCAP Request";
            break;
        case NCAP20MESSAGESELECTION_response:
            taken = IncomingNcapResponse(client, message);
            failure = "Failed to handle NCAP Response";
            break;
        case NCAP20MESSAGESELECTION_indication:
            taken = IncomingNcapIndication(client, message);
            failure = "Failed to handle NCAP Indication";
            break;
        case NCAP20MESSAGESELECTION_extension:
            taken = IncomingNcapExtension(client, message);
            failure = "Failed to handle NCAP Extension";
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unknown NCAP message type");
            NCAP20MessageDelete(message);
            return;
    }
    if (!taken)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), failure);
        NCAP20MessageDelete(message);
    }
}

void NcapTransactionTimerExpired(RuxTimer*, void* userData)
{
    // Runs on the timer manager's thread and only queues the id: the transaction may be closed
    // by the time the NCAP thread sees the event.
    const AppNcapTransaction* transaction = static_cast<const AppNcapTransaction*>(userData);
    const AppNcapTransactionId id = transaction->id;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Timer expired for transaction with ID %d",
            static_cast<int>(id));
    if (!PushEventOnNcapQueue(transaction->client, TRANSACTION_TIMEOUT, &id, sizeof id, nullptr))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Send of NCAP timer expiry failed");
}

void HandleSendNcapRequest(AppNcapClient* client, AppNcapTransaction* transaction)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received SEND_REQUEST event on queue");
    // A request that cannot be sent is reported to nobody, so it is closed here.
    const AppNcapTransactionId id = NextId(client);
    transaction->id = id;
    if (!NCAPEncoderSetRequestID(transaction->request, id))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Failed setting request ID");
        CloseTransaction(transaction);
        return;
    }
    RuxString text;
    if (!RuxStringConstructDefault(&text, client->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringConstructDefault() failed");
        CloseTransaction(transaction);
        return;
    }
    const auto fail = [&](const char* why)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), why);
        RuxStringDestruct(&text);
        CloseTransaction(transaction);
    };
    if (!NCAP20MessageEncodeRoot(transaction->request, true, true, &text))
        return fail("Request encoding failed");
    auto* timer = static_cast<RuxTimer*>(RuxAllocatorAllocate(client->allocator, sizeof(RuxTimer)));
    if (!timer)
        return fail("NCAP timer construct failed");
    RuxTimerConstruct(timer, NcapTransactionTimerExpired, transaction, client->timerManager);
    bool inserted = false;
    try
    {
        inserted = client->map->emplace(id, transaction).second;
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!inserted)
    {
        RuxTimerDestruct(timer);
        RuxAllocatorDeallocate(client->allocator, timer, sizeof(RuxTimer));
        return fail("Insertion of transaction failed");
    }
    transaction->timer = timer;
    SendData(client, &text, transaction);
    RuxStringDestruct(&text);
    if (!RuxTimerStart(timer, kTransactionTimeout))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not set timer for NCAP transaction");
}

// Indications, extensions and responses are closed right after sending, whatever happened: on
// this thread, since queueing the close here could find the queue full with nobody to drain it.
void HandleSendNcapIndication(AppNcapClient* client, AppNcapTransaction* transaction)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received SEND_INDICATION event on queue");
    const AppNcapTransactionId id = NextId(client);
    transaction->id = id;
    if (NCAPEncoderSetIndicationID(transaction->request, id))
        (void)EncodeAndSend(client, transaction->request, transaction, "Request encoding failed");
    else
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Failed setting indication ID");
    CloseTransaction(transaction);
}

void HandleSendNcapExtension(AppNcapClient* client, AppNcapTransaction* transaction)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received SEND_EXTENSION event on queue");
    (void)EncodeAndSend(client, transaction->request, transaction, "Request encoding failed");
    CloseTransaction(transaction);
}

void HandleSendNcapResponse(AppNcapClient* client, AppNcapTransaction* transaction)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received SEND_RESPONSE event on queue");
    (void)EncodeAndSend(client, transaction->response, transaction, "Response encoding failed");
    CloseTransaction(transaction);
}

void HandleTransactionTimeout(AppNcapClient* client, const QueueEvent* event)
{
    AppNcapTransactionId id;
    if (!event->data || event->size != sizeof id)
        return;
    std::memcpy(&id, event->data, sizeof id);
    const auto found = client->map->find(id);
    if (found == client->map->end())
    {
        // Its response came first (or it was closed): it has been reported already.
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Time-out of transaction %d that no longer waits",
                static_cast<int>(id));
        return;
    }
    AppNcapTransaction* transaction = found->second;
    ClearWait(transaction);
    SendNcapEvent(client, APPNCAP_EVENT_TIMEOUT, transaction);
}

void Dispatch(AppNcapClient* client, QueueEvent* event)
{
    switch (event->kind)
    {
        case RECEIVED_MESSAGE:
            HandleReceivedNcapMessage(client, static_cast<const char*>(event->data), event->size);
            break;
        case SEND_RESPONSE:
            HandleSendNcapResponse(client, event->transaction);
            break;
        case SEND_REQUEST:
            HandleSendNcapRequest(client, event->transaction);
            break;
        case SEND_INDICATION:
            HandleSendNcapIndication(client, event->transaction);
            break;
        case SEND_EXTENSION:
            HandleSendNcapExtension(client, event->transaction);
            break;
        case TRANSACTION_TIMEOUT:
            HandleTransactionTimeout(client, event);
            break;
        case TRANSACTION_CLOSE:
            CloseTransaction(event->transaction);
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unknnown event type in NCAP Queue");
            ReleaseEvent(client, event, true);
            return;
    }
    ReleaseEvent(client, event, false);
}

intptr_t NcapThread(RuxThread*, void* argument)
{
    auto* client = static_cast<AppNcapClient*>(argument);
    while (client->running.load())
    {
        void* item = nullptr;
        const RuxQueueStatus status = RuxQueuePop(&client->queue, &item);
        if (status == RUX_QUEUE_STATUS_OK)
        {
            Dispatch(client, static_cast<QueueEvent*>(item));
            continue;
        }
        if (status == RUX_QUEUE_STATUS_STOPPED)
            ReleaseEvent(client, static_cast<QueueEvent*>(item), true);
        else if (status != RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            RUX_LOG(RUX_LOG_ERROR, Category(), "RuxQueuePop() returned unknown status of %u!",
                    static_cast<unsigned>(status));
        break;
    }
    client->running.store(false);
    return 0;
}
}  // namespace

RuxLogCategory AppNcapGetLogCategory(void)
{
    return Category();
}

bool AppNcapClientInitialize(void)
{
    return RuxInitTableInitializeEx(kTable, &g_initCount);
}

void AppNcapClientUninitialize(void)
{
    RuxInitTableUninitializeEx(kTable, &g_initCount);
}

AppNcapClient* AppNcapClientCreate(const char* channelName, AppNcapEventCallback eventCallback,
                                   AppNcapSendCallback sendCallback, void* userData,
                                   RuxTimerManager* timerManager, RuxAllocator* allocator)
{
    if (!eventCallback || !sendCallback || !timerManager || !allocator)
        return nullptr;
    void* block = RuxAllocatorAllocate(allocator, sizeof(AppNcapClient));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error allocating NCAP object");
        return nullptr;
    }
    auto* client = new (block) AppNcapClient{};
    std::strncpy(client->channelName, channelName ? channelName : "", APP_NCAP_CHANNEL_NAME_MAX);
    client->channelName[APP_NCAP_CHANNEL_NAME_MAX] = '\0';
    client->eventCallback = eventCallback;
    client->sendCallback = sendCallback;
    client->userData = userData;
    client->timerManager = timerManager;
    client->allocator = allocator;
    if (!RuxQueueConstruct(&client->queue, kQueueCapacity, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxQueueConstruct() returned error");
        client->~AppNcapClient();
        RuxAllocatorDeallocate(allocator, block, sizeof(AppNcapClient));
        return nullptr;
    }
    void* mapBlock = RuxAllocatorAllocate(allocator, sizeof(AppNcapTransactionMap));
    if (!mapBlock)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Construction of NCAP map failed");
        RuxQueueDestruct(&client->queue);
        client->~AppNcapClient();
        RuxAllocatorDeallocate(allocator, block, sizeof(AppNcapClient));
        return nullptr;
    }
    // An empty map allocates nothing, so its construction cannot throw.
    client->map = new (mapBlock) AppNcapTransactionMap(
        0, AppNcapIdHash{}, std::equal_to<AppNcapTransactionId>{},
        RuxStdAllocator<std::pair<const AppNcapTransactionId, AppNcapTransaction*>>(allocator));
    return client;
}

bool AppNcapClientStart(AppNcapClient* client)
{
    if (!client || client->threadConstructed)
        return false;
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&client->thread, "NCAP", priority, 0, NcapThread, client))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadConstruct() returned error!");
        return false;
    }
    client->threadConstructed = true;
    client->running.store(true);
    if (!RuxThreadStart(&client->thread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadStart() returned error!");
        client->running.store(false);
        RuxThreadDestruct(&client->thread);
        client->threadConstructed = false;
        return false;
    }
    return true;
}

bool AppNcapClientStop(AppNcapClient* client)
{
    if (!client)
        return false;
    client->running.store(false);
    RuxQueueStop(&client->queue);
    if (client->threadConstructed)
    {
        RuxThreadDestruct(&client->thread);
        client->threadConstructed = false;
    }
    // What is still queued belongs to the NCAP thread, which has ended: release it here.
    void* item = nullptr;
    for (;;)
    {
        const RuxQueueStatus status = RuxQueueTryPop(&client->queue, &item);
        if (status != RUX_QUEUE_STATUS_OK && status != RUX_QUEUE_STATUS_STOPPED)
            break;
        ReleaseEvent(client, static_cast<QueueEvent*>(item), true);
    }
    for (auto& entry : *client->map)
    {
        AppNcapTransaction* transaction = entry.second;
        RuxTimerDestruct(transaction->timer);
        RuxAllocatorDeallocate(client->allocator, transaction->timer, sizeof(RuxTimer));
        transaction->timer = nullptr;
        AppNcapTransactionRelease(transaction);
    }
    client->map->clear();
    return true;
}

void AppNcapClientDestroy(AppNcapClient* client)
{
    if (!client)
        return;
    AppNcapClientStop(client);
    RuxQueueDestruct(&client->queue);
    RuxAllocator* allocator = client->allocator;
    client->map->~AppNcapTransactionMap();
    RuxAllocatorDeallocate(allocator, client->map, sizeof(AppNcapTransactionMap));
    client->~AppNcapClient();
    RuxAllocatorDeallocate(allocator, client, sizeof(AppNcapClient));
}

bool AppNcapClientReceiveMessage(AppNcapClient* client, const char* bytes, size_t length)
{
    if (!bytes && length > 0)
        return false;
    return PushEventOnNcapQueue(client, RECEIVED_MESSAGE, bytes, length, nullptr);
}

namespace
{
bool QueueTransaction(AppNcapTransaction* transaction, uint32_t kind, const char* failureText)
{
    if (transaction && PushEventOnNcapQueue(transaction->client, kind, nullptr, 0, transaction))
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), failureText);
    return false;
}
}  // namespace

bool AppNcapClientSendResponse(AppNcapTransaction* transaction)
{
    return QueueTransaction(transaction, SEND_RESPONSE, "Send of NCAP response failed");
}

bool AppNcapClientSendRequest(AppNcapTransaction* transaction)
{
    return QueueTransaction(transaction, SEND_REQUEST, "Send of NCAP request failed");
}

bool AppNcapClientSendIndication(AppNcapTransaction* transaction)
{
    return QueueTransaction(transaction, SEND_INDICATION, "Send of NCAP indication failed");
}

bool AppNcapClientSendExtension(AppNcapTransaction* transaction)
{
    return QueueTransaction(transaction, SEND_EXTENSION, "Send of NCAP extension failed");
}

bool AppNcapClientTransactionClose(AppNcapTransaction* transaction)
{
    return QueueTransaction(transaction, TRANSACTION_CLOSE,
                            "Send of NCAP transaction close event failed");
}

RuxAllocator* AppNcapClientGetAllocator(AppNcapClient* client)
{
    return client ? client->allocator : nullptr;
}

const char* AppNcapClientGetChannelName(const AppNcapClient* client)
{
    return client ? client->channelName : "";
}
