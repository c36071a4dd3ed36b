/*
 * Records the events a core sends and lets a test wait for them or stall their sender. Callback
 * runs on the sending thread, appends a copy of the event and wakes the waiters; when a hold is
 * armed for that number, it then stays inside until Release(). One mutex guards the log and the
 * hold flags, and one condition variable announces every change to either.
 */
#include "AppLogicOutEventRecorder.h"

#include <pthread.h>

#include <chrono>

namespace
{
// Names the calling thread, so it has to be called on the sender's own thread. The zeroed buffer
// gives an empty name if the lookup fails.
std::string CurrentThreadName()
{
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}
}  // namespace

void AppLogicOutEventRecorder::Callback(uint32_t event, const void* payload, size_t size,
                                        void* userData)
{
    auto* self = static_cast<AppLogicOutEventRecorder*>(userData);
    AppLogicRecordedEvent recorded;
    recorded.number = event;
    // Kept separately because a null payload and an empty one both end up as an empty vector.
    recorded.payloadWasNull = payload == nullptr;
    recorded.size = size;
    if (payload && size)
        recorded.payload.assign(static_cast<const uint8_t*>(payload),
                                static_cast<const uint8_t*>(payload) + size);
    recorded.threadName = CurrentThreadName();
    // The copy and the thread name are finished before the lock is taken, which keeps the time
    // under it short.
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->events_.push_back(std::move(recorded));
    if (self->holdArmed_ && self->holdNumber_ == event)
    {
        // Disarming before the wait limits the hold to one event: another of the same number, sent
        // by a different thread meanwhile, passes through.
        self->holdArmed_ = false;
        self->held_ = true;
        // Clears what an earlier Release() left set; otherwise this hold would end at once.
        self->released_ = false;
        // WaitHeld and the event waiters must be woken here, as the notification at the end is
        // reached only after the release.
        self->changed_.notify_all();
        // The wait gives up the mutex, so the test can still read the log and other threads can
        // still record.
        self->changed_.wait(lock, [self] { return self->released_; });
        self->held_ = false;
    }
    self->changed_.notify_all();
}

std::vector<AppLogicRecordedEvent> AppLogicOutEventRecorder::Events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t AppLogicOutEventRecorder::Count(uint32_t number) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& e : events_) count += e.number == number;
    return count;
}

bool AppLogicOutEventRecorder::WaitFor(uint32_t number, size_t n, int realTimeoutMilliseconds) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMilliseconds),
                             [&]
                             {
                                 // Counts from the start of the log, so an event that came before
                                 // the call is not missed. To wait for a further one, ask for a
                                 // higher n.
                                 size_t count = 0;
                                 for (const auto& e : events_) count += e.number == number;
                                 return count >= n;
                             });
}

// The caller must hold mutex_. With events 5, 9, 7 the sequence {5, 7} is found and {7, 5} is not;
// an empty sequence is found at once.
bool AppLogicOutEventRecorder::HasSequence(const std::vector<uint32_t>& numbers) const
{
    size_t next = 0;
    for (const auto& e : events_)
        if (next < numbers.size() && e.number == numbers[next])
            ++next;
    return next == numbers.size();
}

bool AppLogicOutEventRecorder::WaitForSequence(const std::vector<uint32_t>& numbers,
                                               int realTimeoutMilliseconds) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMilliseconds),
                             [&] { return HasSequence(numbers); });
}

void AppLogicOutEventRecorder::HoldNext(uint32_t number)
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdArmed_ = true;
    holdNumber_ = number;
}

bool AppLogicOutEventRecorder::WaitHeld(int realTimeoutMilliseconds) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMilliseconds),
                             [&] { return held_; });
}

void AppLogicOutEventRecorder::Release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Also cancels a hold whose event has not come yet, so that it cannot block a sender later.
    holdArmed_ = false;
    released_ = true;
    changed_.notify_all();
}
