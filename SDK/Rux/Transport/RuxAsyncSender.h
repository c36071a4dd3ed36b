#pragma once
// RuxAsyncSender: the buffered, non-blocking write side of a stream connection. Callers append
// from any thread and never block; the bytes are written on the socket engine's thread whenever
// the socket is writable. At most 10 MiB are held: a send that would go past that is refused
// whole. A socket that stays unwritable is reported once as congested (WARNING) and its end as
// cleared (INFO).
//
// Closing. ShutDown closes once everything buffered has been written (status 0); Close closes at
// once and drops what is buffered (status 0); a write error closes at once with that error's
// socket status. The close callback runs exactly once per close, without the sender's mutex held,
// on the thread that closed it (the engine thread for writes); it may call back into the sender or
// destroy its owner, and the sender is not touched after it.
//
// Listener. The sender writes through the writable condition of the connection's socket listener
// (RuxSocketEngine.h). Without a listener (a connection still connecting) everything is buffered
// until RuxAsyncSenderSetSocketListener gives one. The writable condition excludes "connected":
// clear that before handing the listener over.
//
// Threads. The mutex serialises senders, the engine thread's callbacks and closes, except that the
// engine thread's write system call and the listener changes around it run without it: senders
// append behind the bytes being written meanwhile (only the engine thread removes bytes), and a
// close waits for that callback to return. A sender that finds the buffer empty arms the listener
// after releasing the mutex, holding only the senders' own lock.
//
// Ownership: embedded in its owner, built with an allocator for the buffer. Messages use the
// category "RuxTransport".

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxSocket.h"
#include "RuxSocketEngine.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTransportPlugIn.h"

#define RUX_ASYNC_SENDER_MAX_BUFFER_SIZE 10485760u

enum
{
    RUX_ASYNC_SENDER_OPEN = 0,
    RUX_ASYNC_SENDER_CLOSING = 1,  // ShutDown with bytes still buffered
    RUX_ASYNC_SENDER_CLOSED = 2,
};

struct RuxAsyncSender;
// status: RUX_SOCKET_OK for an orderly close, else the status of the failed write.
typedef void (*RuxAsyncSenderCloseCallback)(RuxAsyncSender* sender, RuxSocketStatus status);

struct RuxAsyncSender
{
    // Held by the engine thread while its system call reads the front of the buffer without the
    // mutex; taken (after the mutex) by a send that must grow, and so move, the buffer.
    RuxPlainMutex writing;
    // Taken by senders (and a listener change) before the mutex: a sender that must arm the
    // listener does so holding only this, so the engine thread it wakes does not wait for it.
    RuxPlainMutex senders;
    RuxMutex mutex;               // every member below
    RuxString buffer;             // bytes not yet written, oldest first
    int32_t state;                // RUX_ASYNC_SENDER_*
    RuxSocketListener* listener;  // null while the socket is not usable yet
    RuxAsyncSenderCloseCallback closeCallback;
    RuxTime congestionStart;  // RUX_TIME_INFINITE when not congested
    void* userData;
};

// Open, not congested. Null when the mutex cannot be made.
RuxAsyncSender* RuxAsyncSenderConstruct(RuxAsyncSender* sender, RuxSocketListener* listener,
                                        RuxAsyncSenderCloseCallback closeCallback, void* userData,
                                        RuxAllocator* allocator);
// Closes a sender that is not closed yet (callback with status 0), then frees the buffer.
void RuxAsyncSenderDestruct(RuxAsyncSender* sender);
void* RuxAsyncSenderGetUserData(RuxAsyncSender* sender);
// Moves writing to another listener (or gives the first one); what is buffered is written through
// it. False, logged, when its callbacks cannot be set.
bool RuxAsyncSenderSetSocketListener(RuxAsyncSender* sender, RuxSocketListener* listener);
// Buffers every buffer or none. False when the sender is not open, when the 10 MiB limit would be
// passed, or when memory or the listener fail (then everything buffered is dropped).
bool RuxAsyncSenderSendMsg(RuxAsyncSender* sender, const RuxTransportBuffer* buffers, size_t count);
bool RuxAsyncSenderSend(RuxAsyncSender* sender, const void* data, size_t length);
// Orderly close: at once when nothing is buffered, else once it has drained. Nothing when not open.
void RuxAsyncSenderShutDown(RuxAsyncSender* sender);
// Immediate close; buffered bytes are dropped.
void RuxAsyncSenderClose(RuxAsyncSender* sender);
