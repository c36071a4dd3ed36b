#pragma once
// AppNcapClient: carries NCAP messages over one named channel ("EMCP", "ConfInfoUpdate"). It knows
// no carrier: its creator gives it a send callback for outgoing text and feeds it the text of
// incoming messages. Each client has its own queue (15 events) and thread "NCAP"; on that thread
// it parses received text, turns incoming requests, indications and extension messages into
// transactions reported to the event callback, numbers outgoing requests and indications from one
// counter (the first id is 1), keeps every sent request in its transaction map with a 10-second
// timer until the response arrives, and reports responses and time-outs.
//
// Threads: every operation below only queues, from any thread (the carrier's, the client core's,
// the timer manager's, or the event callback itself); the NCAP thread alone runs the handlers,
// the event callback and the send callback, and alone touches transactions and the map (Stop
// touches them after the thread ended). Start, Stop and Destroy belong to the owner.
//
// Ownership: the event callback receives each transaction exactly once (an incoming message, a
// response, or a time-out, never both a response and a time-out) and owns it from then on: it
// ends it with a Respond operation (AppNcapTransaction.h) or AppNcapClientTransactionClose. A
// transaction handed to a Send or Close operation that answered true belongs to the NCAP thread;
// one refused stays with the caller.
//
// Logs go to the category "AppNcap"; whole documents are logged at SENT and RECEIVED with the
// BindUser Challenge and ChallengeResponse, the JoinToLegacy Token and the protocol stack's secret
// names written "***".

#include <cstddef>
#include <cstdint>

#include "RuxAllocator.h"
#include "RuxTimer.h"

struct AppNcapClient;
struct AppNcapTransaction;
typedef AppNcapClient* AppNcapClientPtr;
typedef AppNcapTransaction* AppNcapTransactionPtr;
typedef uint32_t AppNcapTransactionId;

#define APP_NCAP_CHANNEL_NAME_MAX 15

enum AppNcapTransactionKind : uint32_t
{
    APPNCAP_TRANSACTION_NONE = 0,       // incoming LectureMode and JoinToLegacy requests
    APPNCAP_TRANSACTION_EXTENSION = 1,  // incoming extension message
    APPNCAP_TRANSACTION_BINDUSER = 2,
    APPNCAP_TRANSACTION_UNBINDUSER = 3,
    APPNCAP_TRANSACTION_MEDIACONTROL = 4,
    APPNCAP_TRANSACTION_KEYPRESS = 5,
    APPNCAP_TRANSACTION_EVENTNOTIFY = 6,
    APPNCAP_TRANSACTION_EVENTSUBSCRIBE = 7,       // outgoing request
    APPNCAP_TRANSACTION_PUBLISHCAPABILITIES = 8,  // outgoing request
    APPNCAP_TRANSACTION_REMOTECONTROL = 9,        // RemoteControl indication, either way
    APPNCAP_TRANSACTION_EXTENSION_MESSAGE = 10,   // outgoing extension message
};

enum AppNcapEvent : int32_t
{
    APPNCAP_EVENT_TIMEOUT = 2,
    APPNCAP_EVENT_EXTENSION = 3,
    APPNCAP_EVENT_REQUEST_BINDUSER = 4,
    APPNCAP_EVENT_REQUEST_UNBINDUSER = 5,
    APPNCAP_EVENT_REQUEST_MEDIACONTROL = 6,
    APPNCAP_EVENT_REQUEST_KEYPRESS = 7,
    APPNCAP_EVENT_REQUEST_EVENTNOTIFY = 8,
    APPNCAP_EVENT_REQUEST_LECTUREMODE = 9,
    APPNCAP_EVENT_REQUEST_JOINTOLEGACY = 10,
    APPNCAP_EVENT_RESPONSE_EVENTSUBSCRIBE = 11,
    APPNCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES = 12,
    APPNCAP_EVENT_INDICATION_REMOTECONTROL = 13,
};

// Runs on the NCAP thread; takes ownership of the transaction (see above).
typedef void (*AppNcapEventCallback)(int32_t event, AppNcapTransaction* transaction,
                                     void* userData);
// Runs on the NCAP thread with the written document (not terminated at `length`); the result is
// not looked at. The transaction stays the client's.
typedef bool (*AppNcapSendCallback)(const char* text, size_t length, void* userData,
                                    AppNcapTransaction* transaction);

// Module table entry: initialises the protocol stack (and through it the runtime and XML) and
// registers the log category "AppNcap" ("XML-based application protocol"). Reference counted.
bool AppNcapClientInitialize(void);
void AppNcapClientUninitialize(void);

// A client that is not yet running, or null. The channel name is cut to 15 characters; the timer
// manager runs the transaction timers (it must outlive the client); the allocator serves the
// client, its transactions, messages, timers and queue events.
AppNcapClient* AppNcapClientCreate(const char* channelName, AppNcapEventCallback eventCallback,
                                   AppNcapSendCallback sendCallback, void* userData,
                                   RuxTimerManager* timerManager, RuxAllocator* allocator);
// Starts the thread "NCAP"; false when it cannot (the client stays not running).
bool AppNcapClientStart(AppNcapClient* client);
// Stops the queue, waits for the thread, then closes, without reporting them, every transaction
// still waiting in the map or queued. Not from the NCAP thread. True.
bool AppNcapClientStop(AppNcapClient* client);
// Stops a running client, then releases it.
void AppNcapClientDestroy(AppNcapClient* client);

// Queues a copy of the bytes; true when queued. Refused while the client is not running.
bool AppNcapClientReceiveMessage(AppNcapClient* client, const char* bytes, size_t length);
// Queue the transaction on its client's NCAP thread: send its response, request, indication or
// extension (each then closed, except a request, which waits for its response), or close it.
bool AppNcapClientSendResponse(AppNcapTransaction* transaction);
bool AppNcapClientSendRequest(AppNcapTransaction* transaction);
bool AppNcapClientSendIndication(AppNcapTransaction* transaction);
bool AppNcapClientSendExtension(AppNcapTransaction* transaction);
bool AppNcapClientTransactionClose(AppNcapTransaction* transaction);

RuxAllocator* AppNcapClientGetAllocator(AppNcapClient* client);
// The channel name as kept (at most 15 characters).
const char* AppNcapClientGetChannelName(const AppNcapClient* client);
