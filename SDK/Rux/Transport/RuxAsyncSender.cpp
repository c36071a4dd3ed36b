#include "RuxAsyncSender.h"

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxTransport.h"

namespace
{
RuxLogCategory Category()
{
    return RuxTransportGetLogCategory();
}

void AsyncSenderSendReady(RuxSocketListener* listener, void* userData);
void AsyncSenderSendBlocked(RuxSocketListener* listener, void* userData);

unsigned Descriptor(const RuxSocketListener* listener)
{
    return static_cast<unsigned>(listener->socket->handle);
}

// Arms writing on `listener`: the writable callback and, for congestion, its negative. On failure
// nothing stays armed. Called without the mutex, the engine thread may run the writable callback
// between the two settings and, having written everything, clear it again, so that the negative
// is refused: `drained` then answers whether nothing is left to write, and the arming is done.
bool Arm(RuxAsyncSender* as, RuxSocketListener* listener, const char* readyError,
         const char* blockedError, bool (*drained)(RuxAsyncSender*) = nullptr)
{
    if (!RuxSocketListenerSetCallback(listener, AsyncSenderSendReady, RUX_SOCKET_LISTENER_WRITABLE,
                                      as))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), readyError);
        return false;
    }
    if (!RuxSocketListenerSetNegativeCallback(listener, AsyncSenderSendBlocked,
                                              RUX_SOCKET_LISTENER_WRITABLE, as))
    {
        if (drained && drained(as))
            return true;
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), blockedError);
        RuxSocketListenerSetCallback(listener, nullptr, RUX_SOCKET_LISTENER_WRITABLE, nullptr);
        return false;
    }
    return true;
}

// The second half of a close, after the state became closed under the mutex: runs without the
// mutex so that a writable callback waiting for it on the engine thread can finish, and so that the
// close callback may re-enter. Nothing of the sender is touched after the callback.
void DoClose(RuxAsyncSender* as, RuxSocketListener* listener, RuxSocketStatus status)
{
    if (listener)
        RuxSocketListenerSetCallback(listener, nullptr, RUX_SOCKET_LISTENER_WRITABLE, nullptr);
    if (status != RUX_SOCKET_OK)
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Abnormal async sender close: %s",
                RuxSocketStatusGetString(status));
    if (as->closeCallback)
        as->closeCallback(as, status);
}

// Mutex held: moves to closed and answers whether the caller must finish the close.
bool EnterClosed(RuxAsyncSender* as)
{
    const bool wasClosed = as->state == RUX_ASYNC_SENDER_CLOSED;
    as->state = RUX_ASYNC_SENDER_CLOSED;
    as->congestionStart = RUX_TIME_INFINITE;
    return !wasClosed;
}

void AsyncSenderSendReady(RuxSocketListener* listener, void* userData)
{
    auto* as = static_cast<RuxAsyncSender*>(userData);
    RuxMutexGuard lock(&as->mutex);
    // A close on another thread may be waiting for this callback to clear the condition.
    if (as->state == RUX_ASYNC_SENDER_CLOSED)
        return;
    RUX_ASSERT(as->listener == listener);
    if (as->congestionStart != RUX_TIME_INFINITE)
    {
        const RuxTime elapsed = RuxTimeGetElapsed(as->congestionStart);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Socket congestion cleared after %lld.%06ld ms on socket %u",
                static_cast<long long>(elapsed / 1000000), static_cast<long>(elapsed % 1000000),
                Descriptor(listener));
        as->congestionStart = RUX_TIME_INFINITE;
    }
    const size_t buffered = RuxStringLength(&as->buffer);
    size_t written = 0;
    RuxSocketStatus status = RUX_SOCKET_OK;
    if (buffered > 0)
    {
        {
            // The system call runs without the mutex so that senders keep appending behind the
            // bytes it reads; only this thread takes bytes out, and a send that must move the
            // buffer to grow it waits on `writing` instead.
            RuxPlainMutexGuard writing(&as->writing);
            const char* bytes = RuxStringData(&as->buffer);
            lock.Unlock();
            status = RuxSocketSend(listener->socket, bytes, buffered, 0, &written);
        }
        lock.Lock();
        // Closed meanwhile: the closer finishes the close and the buffered bytes are dropped.
        if (as->state == RUX_ASYNC_SENDER_CLOSED)
            return;
    }
    // What the listener needs next is decided under the mutex and done after releasing it, so that
    // senders are not held up by the engine's system calls. No other thread can change this
    // listener's writable condition in between: such a change waits until this callback returns.
    enum class Next
    {
        kNothing,
        kWatchCongestion,
        kStopWriting,
        kClose
    } next = Next::kNothing;
    if (status != RUX_SOCKET_OK)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Send %lu bytes to socket %u failed: %s",
                static_cast<unsigned long>(buffered), Descriptor(listener),
                RuxSocketStatusGetString(status));
        if (EnterClosed(as))
            next = Next::kClose;
    }
    else
    {
        RUX_LOG(RUX_LOG_SENT, Category(),
                "Sent %lu bytes (of %lu buffered) on async sender to socket %u",
                static_cast<unsigned long>(written), static_cast<unsigned long>(buffered),
                Descriptor(listener));
        RuxStringErase(&as->buffer, 0, written);
        if (!RuxStringEmpty(&as->buffer))
            next = Next::kWatchCongestion;
        else if (as->state == RUX_ASYNC_SENDER_CLOSING)
            next = EnterClosed(as) ? Next::kClose : Next::kNothing;
        else
            next = Next::kStopWriting;
    }
    lock.Unlock();
    switch (next)
    {
        case Next::kNothing:
            break;
        case Next::kWatchCongestion:
            if (!RuxSocketListenerSetNegativeCallback(listener, AsyncSenderSendBlocked,
                                                      RUX_SOCKET_LISTENER_WRITABLE, as))
                RUX_LOG(RUX_LOG_ERROR, Category(),
                        "Error setting negative write callback for async sender on socket %u",
                        Descriptor(listener));
            break;
        case Next::kStopWriting:
            RuxSocketListenerSetCallback(listener, nullptr, RUX_SOCKET_LISTENER_WRITABLE, nullptr);
            break;
        case Next::kClose:
            DoClose(as, listener, status);
            break;
    }
}

void AsyncSenderSendBlocked(RuxSocketListener* listener, void* userData)
{
    auto* as = static_cast<RuxAsyncSender*>(userData);
    RuxMutexGuard lock(&as->mutex);
    if (as->state == RUX_ASYNC_SENDER_CLOSED)
        return;
    if (as->congestionStart == RUX_TIME_INFINITE)
    {
        as->congestionStart = RuxTimeGetCurrentMonotonicTime();
        RUX_LOG(RUX_LOG_WARNING, Category(), "Socket %u congested, %lu bytes buffered",
                Descriptor(listener), static_cast<unsigned long>(RuxStringLength(&as->buffer)));
    }
    // Armed again after the next partial write.
    RuxSocketListenerSetNegativeCallback(listener, nullptr, RUX_SOCKET_LISTENER_WRITABLE, nullptr);
}

// Sum of the lengths, false when it does not fit a size_t.
bool TotalLength(const RuxTransportBuffer* buffers, size_t count, size_t* total)
{
    size_t sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (buffers[i].length > SIZE_MAX - sum)
            return false;
        sum += buffers[i].length;
    }
    *total = sum;
    return true;
}
}  // namespace

RuxAsyncSender* RuxAsyncSenderConstruct(RuxAsyncSender* sender, RuxSocketListener* listener,
                                        RuxAsyncSenderCloseCallback closeCallback, void* userData,
                                        RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&sender->mutex))
        return nullptr;
    if (!RuxPlainMutexConstruct(&sender->writing))
    {
        RuxMutexDestruct(&sender->mutex);
        return nullptr;
    }
    if (!RuxPlainMutexConstruct(&sender->senders))
    {
        RuxPlainMutexDestruct(&sender->writing);
        RuxMutexDestruct(&sender->mutex);
        return nullptr;
    }
    RuxStringConstructDefault(&sender->buffer, allocator);
    sender->state = RUX_ASYNC_SENDER_OPEN;
    sender->listener = listener;
    sender->closeCallback = closeCallback;
    sender->congestionStart = RUX_TIME_INFINITE;
    sender->userData = userData;
    return sender;
}

void RuxAsyncSenderDestruct(RuxAsyncSender* sender)
{
    RuxAsyncSenderClose(sender);
    RuxStringDestruct(&sender->buffer);
    RuxPlainMutexDestruct(&sender->senders);
    RuxPlainMutexDestruct(&sender->writing);
    RuxMutexDestruct(&sender->mutex);
}

void* RuxAsyncSenderGetUserData(RuxAsyncSender* sender)
{
    return sender->userData;
}

bool RuxAsyncSenderSetSocketListener(RuxAsyncSender* sender, RuxSocketListener* listener)
{
    // Not while a sender arms the listener it read.
    RuxPlainMutexGuard senders(&sender->senders);
    RuxMutexLock(&sender->mutex);
    RuxSocketListener* old = sender->listener;
    RuxMutexUnlock(&sender->mutex);
    if (old == listener)
        return true;
    if (old)
        RuxSocketListenerSetCallback(old, nullptr, RUX_SOCKET_LISTENER_WRITABLE, nullptr);
    RuxMutexGuard lock(&sender->mutex);
    sender->listener = listener;
    sender->congestionStart = RUX_TIME_INFINITE;
    if (sender->state == RUX_ASYNC_SENDER_CLOSED || RuxStringEmpty(&sender->buffer) || !listener)
        return true;
    return Arm(sender, listener, "Set listener callback failed.",
               "Set negative listener callback failed.");
}

bool RuxAsyncSenderSendMsg(RuxAsyncSender* sender, const RuxTransportBuffer* buffers, size_t count)
{
    // Senders queue on `senders` while one of them arms the listener, so that the engine thread,
    // woken by the arming, finds the mutex free.
    RuxPlainMutexGuard senders(&sender->senders);
    RuxSocketListener* listener = nullptr;
    {
        RuxMutexGuard lock(&sender->mutex);
        if (sender->state != RUX_ASYNC_SENDER_OPEN)
            return false;
        const size_t old = RuxStringLength(&sender->buffer);
        size_t added = 0;
        const bool fits = TotalLength(buffers, count, &added) && added <= SIZE_MAX - old;
        const size_t need = fits ? old + added : SIZE_MAX;
        // Checked on every send, not only when the buffer must grow: the buffer's capacity may
        // already exceed the limit after an earlier growth.
        if (need > RUX_ASYNC_SENDER_MAX_BUFFER_SIZE)
        {
            RUX_LOG(
                RUX_LOG_ERROR, Category(),
                "Send failed. Send buffer for async sender %p full: requested send capacity %lu "
                "(%lu old + %lu new) > max buffer size %lu.",
                static_cast<void*>(sender), static_cast<unsigned long>(need),
                static_cast<unsigned long>(old), static_cast<unsigned long>(added),
                static_cast<unsigned long>(RUX_ASYNC_SENDER_MAX_BUFFER_SIZE));
            return false;
        }
        if (RuxStringCapacity(&sender->buffer) < need)
        {
            // Growing moves the bytes: not while the engine thread writes from them.
            RuxPlainMutexGuard writing(&sender->writing);
            if (!RuxStringReserve(&sender->buffer, need))
            {
                RUX_LOG(
                    RUX_LOG_ERROR, Category(),
                    "Send failed. String reserve for async sender %p buffer capacity %lu failed.",
                    static_cast<void*>(sender), static_cast<unsigned long>(need));
                return false;
            }
        }
        for (size_t i = 0; i < count; ++i)
        {
            RuxString* s = RuxStringAppendCStrLen(
                &sender->buffer, static_cast<const char*>(buffers[i].data), buffers[i].length);
            RUX_ASSERT(s != NULL);
        }
        if (old > 0 || !sender->listener)
            return true;
        listener = sender->listener;
    }
    // Unarmed, the engine thread leaves the buffer alone, and other senders wait on `senders`: the
    // buffer holds exactly this send's bytes until the writable callback is set.
    const bool armed =
        Arm(sender, listener, "Send failed. Set listener callback failed.",
            "Send failed. Set negative listener callback failed.",
            [](RuxAsyncSender* as)
            {
                RuxMutexGuard lock(&as->mutex);
                return RuxStringEmpty(&as->buffer) || as->state == RUX_ASYNC_SENDER_CLOSED;
            });
    RuxMutexLock(&sender->mutex);
    const bool closed = sender->state == RUX_ASYNC_SENDER_CLOSED;
    // A ShutDown meanwhile waits for bytes that are now dropped: it closes here instead.
    const bool close = !armed && sender->state == RUX_ASYNC_SENDER_CLOSING && EnterClosed(sender);
    if (!armed)
        RuxStringClear(&sender->buffer);
    RuxMutexUnlock(&sender->mutex);
    senders.Unlock();
    // A close that cleared the condition before it was set here leaves nothing armed behind it.
    if (armed && closed)
        RuxSocketListenerSetCallback(listener, nullptr, RUX_SOCKET_LISTENER_WRITABLE, nullptr);
    if (close)
        DoClose(sender, listener, RUX_SOCKET_OK);
    return armed;
}

bool RuxAsyncSenderSend(RuxAsyncSender* sender, const void* data, size_t length)
{
    const RuxTransportBuffer buffer = {const_cast<void*>(data), length};
    return RuxAsyncSenderSendMsg(sender, &buffer, 1);
}

void RuxAsyncSenderShutDown(RuxAsyncSender* sender)
{
    RuxMutexLock(&sender->mutex);
    if (sender->state != RUX_ASYNC_SENDER_OPEN)
    {
        RuxMutexUnlock(&sender->mutex);
        return;
    }
    if (!RuxStringEmpty(&sender->buffer))
    {
        sender->state = RUX_ASYNC_SENDER_CLOSING;
        RuxMutexUnlock(&sender->mutex);
        return;
    }
    EnterClosed(sender);
    RuxSocketListener* listener = sender->listener;
    RuxMutexUnlock(&sender->mutex);
    DoClose(sender, listener, RUX_SOCKET_OK);
}

void RuxAsyncSenderClose(RuxAsyncSender* sender)
{
    RuxMutexLock(&sender->mutex);
    const bool close = EnterClosed(sender);
    RuxSocketListener* listener = sender->listener;
    RuxMutexUnlock(&sender->mutex);
    if (close)
        DoClose(sender, listener, RUX_SOCKET_OK);
}
