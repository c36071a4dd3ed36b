#pragma once
// RuxSocketEngine: the readiness loop under every socket of the system (Linux epoll,
// level-triggered). Sockets are watched through socket listeners. A listener belongs to one socket
// and holds, for each of four conditions (readable, writable, accepting, connected), a callback,
// optionally a negative callback that runs in every step in which the condition did not occur, and
// optionally a request for packet timing (RuxTransportPacketInfo).
//
// Threads. One thread runs the engine by calling RuxSocketEngineExecute again and again with the
// deadline of its next timer; each call waits once and then calls the callbacks of the ready
// listeners on that thread. Every other operation may be called from any thread, also from inside a
// callback. The engine's mutex is never held while a callback runs, so callbacks may call every
// operation of the engine and its listeners. Changes made from another thread while the engine
// waits take effect at once (the engine wakes itself through a local socket pair). The fields of an
// attached listener are guarded by its engine's mutex; those of a detached one, and the attachment
// itself, by a process-wide lock, so callbacks may be set on one thread while another attaches the
// listener.
//
// Callback rules. A listener removed (or a condition changed) from inside a callback on the engine
// thread takes effect at once: a removed listener is never called again, and its storage may be
// released as soon as RuxSocketEngineRemoveListener returns. The same removal or change made from
// another thread waits until a running callback of that listener (of that condition) has returned.
// A callback must return quickly: one above the slow-callback threshold (50 ms by default) is
// logged at WARNING.
//
// Ownership. Engine and listeners live in storage their owners provide. A listener must be removed
// (or destructed, which removes it) before its storage goes. RuxSocketEngineDestruct may be called
// from another thread while a step runs: it returns after that step answered
// RUX_SOCKET_ENGINE_DESTRUCTED; it must not be called from the engine's own thread while a step
// runs. Messages use the category "RuxSocketEngine".

#include <atomic>
#include <vector>

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxSocket.h"
#include "RuxStdAllocator.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxTransportPlugIn.h"

struct RuxSocketEngine;
struct RuxSocketListener;
struct epoll_event;

// Conditions, in the order their callbacks run for one event.
enum RuxSocketListenerCondition : int32_t
{
    RUX_SOCKET_LISTENER_READABLE = 0,   // EPOLLIN|EPOLLPRI|EPOLLERR|EPOLLHUP|EPOLLRDHUP
    RUX_SOCKET_LISTENER_WRITABLE = 1,   // EPOLLOUT|EPOLLERR|EPOLLHUP
    RUX_SOCKET_LISTENER_ACCEPTING = 2,  // EPOLLIN|EPOLLERR|EPOLLHUP
    RUX_SOCKET_LISTENER_CONNECTED = 3,  // EPOLLOUT|EPOLLERR|EPOLLHUP; excludes writable
};
#define RUX_SOCKET_LISTENER_CONDITION_COUNT 4

// Results of one step.
enum
{
    RUX_SOCKET_ENGINE_NORMAL = 0,
    RUX_SOCKET_ENGINE_TIMEOUT = 1,
    RUX_SOCKET_ENGINE_USER_WAKEUP = 2,
    RUX_SOCKET_ENGINE_DESTRUCTED = 3,
};

// Engine states.
enum
{
    RUX_SOCKET_ENGINE_INVALID_ = 0,     // not constructed, or destructed
    RUX_SOCKET_ENGINE_IDLE_ = 1,        // between steps
    RUX_SOCKET_ENGINE_WAITING_ = 2,     // the engine thread waits for sockets
    RUX_SOCKET_ENGINE_PROCESSING_ = 3,  // callbacks are being called
    RUX_SOCKET_ENGINE_DESTRUCTED_ = 4,  // destruction requested while a step runs
};

typedef void (*RuxSocketListenerCallback)(RuxSocketListener* listener, void* userData);
typedef void (*RuxSocketListenerPacketInfoCallback)(RuxSocketListener* listener,
                                                    const RuxTransportPacketInfo* packetInfo,
                                                    void* userData);
typedef void (*RuxSocketListenerNegativeCallback)(RuxSocketListener* listener, void* userData);

struct RuxSocketListenerConditionState
{
    RuxSocketListenerCallback callback;                      // plain form
    RuxSocketListenerPacketInfoCallback packetInfoCallback;  // packet-info form
    bool withPacketInfo;
    void* userData;
    int64_t lastStep;   // engine step in which the condition last fired, or was added
    RuxTime readyTime;  // INT64_MAX when unknown
    RuxSocketListenerNegativeCallback negativeCallback;
    void* negativeUserData;
    RuxTime pausedUntil;  // not watched before this time; 0 when watched
};

struct RuxSocketListener
{
    RuxSocketListenerConditionState conditions[RUX_SOCKET_LISTENER_CONDITION_COUNT];
    RuxSocket* socket;        // watched, not owned
    RuxSocketEngine* engine;  // null when detached
    // Links of the engine's main (or pending) list and of its negative list.
    RuxSocketListener* prev;
    RuxSocketListener* next;
    RuxSocketListener* negativePrev;
    RuxSocketListener* negativeNext;
    bool inNegativeList;
    bool inMainListenerList;  // registered with epoll
};

struct RuxSocketListenerList
{
    RuxSocketListener* first;
    RuxSocketListener* last;
};

// The epoll part; made from the engine's allocator.
struct RuxSocketEngineSystem
{
    explicit RuxSocketEngineSystem(RuxAllocator* allocator)
        : deletedWhileWaiting(RuxStdAllocator<RuxSocketListener*>(allocator))
    {
    }

    int epollHandle = -1;
    epoll_event* events = nullptr;
    size_t capacity = 0;  // 1024 at construction; only grows
    int numEvents = 0;    // returned by the last wait
    int eventIndex = 0;   // event being dispatched
    // Listeners removed while the engine waited; room for every attached listener is reserved when
    // it is added, so a removal never allocates.
    std::vector<RuxSocketListener*, RuxStdAllocator<RuxSocketListener*>> deletedWhileWaiting;
};

struct RuxSocketEngine
{
    RuxAllocator* allocator;
    RuxSocketListenerList mainList;     // registered with epoll
    RuxSocketListenerList pendingList;  // added, registered at the start of the next step
    RuxSocketListenerList negativeList;
    RuxSocketListener* currentListener;  // being called back
    RuxSocketListener* nextListener;     // after it, during the negative walk
    int32_t currentCondition;
    bool currentNegative;
    bool inCallback;  // the mutex is released for a callback of currentListener
    RuxPlainMutex mutex;
    RuxCondition condition;  // waiters for a running callback
    RuxSocket wakeupA;       // written by wakers, read by destruct
    RuxSocket wakeupB;       // watched by epoll, read by the engine
    RuxTime packetInfoWaitCap;
    RuxTime slowCallbackThreshold;
    RuxTime previousWaitReturn;  // INT64_MAX before the first wait
    RuxTime lastCompletion;      // INT64_MAX before the first step ended
    RuxTime previousPassTime;
    RuxTime currentWaitReturn;
    uint64_t stepCount;
    uint64_t waitCount;
    RuxThreadId dispatchingThread;
    int32_t state;
    size_t listener_count;
    size_t listener_conditions_with_packetinfo;
    bool userWakeupPending;
    bool internalWakeupPending;
    bool currentListenerRemoved;
    bool pollNext;
    bool userWakeupRead;
    RuxTime nextResume;  // earliest end of a paused condition; 0 when none is paused
    RuxSocketEngineSystem* system;
};

// ---- Engine ----
RuxSocketEngine* RuxSocketEngineConstruct(RuxSocketEngine* se, RuxAllocator* allocator);
void RuxSocketEngineDestruct(RuxSocketEngine* se);
// One step: register added listeners, wait once until deadline (absolute monotonic ns; INT64_MAX
// waits without limit, 0 or a past time does not block), call the ready listeners' callbacks and
// the negative callbacks. Answers RUX_SOCKET_ENGINE_NORMAL, _TIMEOUT (nothing arrived),
// _USER_WAKEUP or _DESTRUCTED.
int32_t RuxSocketEngineExecute(RuxSocketEngine* se, RuxTime deadline);
// Makes a waiting step, or the next one, answer RUX_SOCKET_ENGINE_USER_WAKEUP promptly.
void RuxSocketEngineUserWakeup(RuxSocketEngine* se);
// The listener becomes active in the next step. Asserts it is detached. False when no room can be
// reserved for it.
bool RuxSocketEngineAddListener(RuxSocketEngine* se, RuxSocketListener* sl);
// False when the listener is not attached.
bool RuxSocketEngineRemoveListener(RuxSocketEngine* se, RuxSocketListener* sl);
// While a packet-info condition is set, waits end at most this long after the previous wait
// returned (30 ms by default). False for 0 or less.
bool RuxSocketEngineSetPacketInfoWaitCap(RuxSocketEngine* se, RuxTime cap);
RuxTime RuxSocketEngineGetPacketInfoWaitCap(RuxSocketEngine* se);
// False below 0.
bool RuxSocketEngineSetSlowCallbackThreshold(RuxSocketEngine* se, RuxTime threshold);
RuxTime RuxSocketEngineGetSlowCallbackThreshold(RuxSocketEngine* se);
uint64_t RuxSocketEngineGetStepCount(RuxSocketEngine* se);
uint64_t RuxSocketEngineGetWaitCount(RuxSocketEngine* se);
// Process-wide: waits that lasted longer than their timeout.
uint64_t RuxSocketEngineGetLateWaitCount(void);
RuxAllocator* RuxSocketEngineGetAllocator(RuxSocketEngine* se);

// ---- Listener ----
// All conditions unset, detached.
RuxSocketListener* RuxSocketListenerConstruct(RuxSocketListener* sl, RuxSocket* socket);
// Removes it from its engine when attached.
void RuxSocketListenerDestruct(RuxSocketListener* sl);
RuxSocket* RuxSocketListenerGetSocket(RuxSocketListener* sl);
RuxSocketEngine* RuxSocketListenerGetEngine(RuxSocketListener* sl);
// Sets (or with null clears, together with its negative callback) the condition's callback.
// Writable and connected exclude each other: setting one while the other is set answers false.
bool RuxSocketListenerSetCallback(RuxSocketListener* sl, RuxSocketListenerCallback callback,
                                  int32_t condition, void* userData);
bool RuxSocketListenerSetCallbackWithPacketInfo(RuxSocketListener* sl,
                                                RuxSocketListenerPacketInfoCallback callback,
                                                int32_t condition, void* userData);
// Needs the condition's callback to be set (false otherwise).
bool RuxSocketListenerSetNegativeCallback(RuxSocketListener* sl,
                                          RuxSocketListenerNegativeCallback callback,
                                          int32_t condition, void* userData);
// Stops watching the condition of an attached listener until `until` (absolute, on the engine's
// monotonic clock, which a test clock drives); the first step after that watches it again. For a
// cause that persists, such as a listening socket that cannot accept for want of descriptors, so
// that the level-triggered condition does not fire in every step. Removing the listener ends the
// pause. False when the listener is not attached and registered or the condition is not set.
bool RuxSocketListenerPauseCondition(RuxSocketListener* sl, int32_t condition, RuxTime until);
bool ListenerHasSocketCondition(const RuxSocketListener* sl, int32_t condition);
// "readable", "writable", "accepting", "connected".
const char* RuxSocketListenerConditionGetString(int32_t condition);
