#pragma once
// Two NCAP clients wired back to back on one socket/timer loop whose timer manager follows a test
// clock: each client's send callback hands the text to the other's AppNcapClientReceiveMessage.
// Both event callbacks record what they are given; a hook may handle an event on the NCAP thread
// (as the client core does), otherwise the transaction waits in the record for the test, which
// reads and closes it. Whatever the test leaves open is closed at the end, and the allocator must
// then hold nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AppNcapClient.h"
#include "AppNcapTestSupport.h"
#include "AppNcapTransaction.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxThread.h"

namespace appncaptest
{
struct Reported
{
    int32_t event;
    AppNcapTransaction* transaction;
    AppNcapTransactionId id;
    uint32_t kind;
    bool open;  // still the test's to end
};

class Side
{
public:
    AppNcapClient* client = nullptr;
    Side* peer = nullptr;
    bool forward = true;  // hand sent text to the peer
    // Runs on the NCAP thread first; true when it ended the transaction itself.
    std::function<bool(int32_t, AppNcapTransaction*)> onEvent;
    // Runs on the NCAP thread before a text is recorded as sent.
    std::function<void(const std::string&)> onSend;

    static void EventCallback(int32_t event, AppNcapTransaction* t, void* userData)
    {
        auto* self = static_cast<Side*>(userData);
        const bool handled = self->onEvent && self->onEvent(event, t);
        std::lock_guard lock(self->mutex_);
        self->reported_.push_back(
            {event, t, AppNcapTransactionGetId(t), AppNcapTransactionGetType(t), !handled});
        self->changed_.notify_all();
    }

    static bool SendCallback(const char* text, size_t length, void* userData, AppNcapTransaction*)
    {
        auto* self = static_cast<Side*>(userData);
        const std::string sent(text, length);
        if (self->onSend)
            self->onSend(sent);
        {
            std::lock_guard lock(self->mutex_);
            self->sent_.push_back(sent);
            self->changed_.notify_all();
        }
        if (self->forward && self->peer && self->peer->client)
            (void)AppNcapClientReceiveMessage(self->peer->client, text, length);
        return true;
    }

    // Waits (real time) until at least n events were reported; false after 5 s.
    bool WaitReported(size_t n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return reported_.size() >= n; });
    }
    bool WaitSent(size_t n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= n; });
    }
    std::vector<Reported> ReportedSnapshot()
    {
        std::lock_guard lock(mutex_);
        return reported_;
    }
    Reported At(size_t i)
    {
        std::lock_guard lock(mutex_);
        return reported_.at(i);
    }
    std::vector<std::string> Sent()
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The test ends a transaction it was given (true when queued).
    bool Close(size_t i)
    {
        AppNcapTransaction* t;
        {
            std::lock_guard lock(mutex_);
            if (!reported_.at(i).open)
                return false;
            reported_.at(i).open = false;
            t = reported_.at(i).transaction;
        }
        return AppNcapClientTransactionClose(t);
    }
    // The test hands a transaction on itself (Respond); it is no longer the test's to close.
    void Disown(size_t i)
    {
        std::lock_guard lock(mutex_);
        reported_.at(i).open = false;
    }
    void CloseAll()
    {
        for (size_t i = 0; i < ReportedSnapshot().size(); ++i) (void)Close(i);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reported> reported_;
    std::vector<std::string> sent_;
};

// A gate a callback waits at until the test opens it.
class Gate
{
public:
    void Enter()
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool WaitEntered(int n = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= n; });
    }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

class NcapPairTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxSocketTimerLoopConstruct(
            &loop_, "Socket/Timer loop",
            (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2, RuxAllocatorGetDefault()));
        loopBuilt_ = true;
        a_.peer = &b_;
        b_.peer = &a_;
        a_.client = Create("A", &a_);
        b_.client = Create("B", &b_);
        ASSERT_TRUE(a_.client && b_.client);
        ASSERT_TRUE(AppNcapClientStart(a_.client));
        ASSERT_TRUE(AppNcapClientStart(b_.client));
    }

    void TearDown() override
    {
        a_.CloseAll();
        b_.CloseAll();
        // Stop both before destroying either: a sending client must not find its peer gone.
        if (a_.client)
            AppNcapClientStop(a_.client);
        if (b_.client)
            AppNcapClientStop(b_.client);
        AppNcapClientDestroy(a_.client);
        AppNcapClientDestroy(b_.client);
        a_.client = b_.client = nullptr;
        if (loopBuilt_)
            RuxSocketTimerLoopDestruct(&loop_);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }

    AppNcapClient* Create(const char* name, Side* side)
    {
        return AppNcapClientCreate(name, &Side::EventCallback, &Side::SendCallback, side,
                                   RuxSocketTimerLoopGetTimerManager(&loop_), allocator_.get());
    }

    // Queues a document for a client as if its carrier delivered it.
    static bool Deliver(Side& side, const std::string& text)
    {
        return AppNcapClientReceiveMessage(side.client, text.data(), text.size());
    }

    bool EngineWaiting()
    {
        RuxPlainMutexLock(&loop_.engine.mutex);
        const bool waiting = loop_.engine.state == RUX_SOCKET_ENGINE_WAITING_;
        RuxPlainMutexUnlock(&loop_.engine.mutex);
        return waiting;
    }

    // Waits (real time) until n timers are pending on the loop: a sent request's timer starts just
    // after its text went out.
    bool WaitPendingTimers(size_t n)
    {
        return RuxTestWaitFor(
            [&] {
                return RuxTimerManagerGetHeapSize(RuxSocketTimerLoopGetTimerManager(&loop_), 0) ==
                       n;
            });
    }

    // Moves the virtual clock and waits until the loop thread ran every timer then due (their
    // callbacks have queued what they queue) and waits again.
    bool Advance(RuxTime delta)
    {
        if (!RuxTestWaitFor([&] { return EngineWaiting(); }))
            return false;
        const uint64_t waits = RuxSocketTimerLoopGetEngineWaitCount(&loop_);
        clock_.Advance(delta);
        return RuxTestWaitFor(
            [&]
            { return RuxSocketTimerLoopGetEngineWaitCount(&loop_) > waits && EngineWaiting(); });
    }

    RuxTestClock clock_;  // before the loop, which waits on it
    RuxTestAllocator allocator_;
    RuxSocketTimerLoop loop_{};
    bool loopBuilt_ = false;
    Side a_;
    Side b_;
};
}  // namespace appncaptest
