#pragma once
// Test support: the out-event callback of a test core. It copies every out-event with the name of
// the thread that sent it, lets a test wait (real time-out) for events, and can hold the sending
// thread inside the callback until the test releases it: that is how a test keeps the event
// thread busy.

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct AppLogicRecordedEvent
{
    uint32_t number;
    std::vector<uint8_t> payload;
    bool payloadWasNull;
    size_t size;
    std::string threadName;
};

class AppLogicOutEventRecorder
{
public:
    // The callback to hand to the core, with this recorder as its user data.
    static void Callback(uint32_t event, const void* payload, size_t size, void* userData);

    std::vector<AppLogicRecordedEvent> Events() const;
    size_t Count(uint32_t number) const;
    // Waits until the n-th (1-based) event of that number arrived; false after the time-out. The
    // default deadlines are generous (a loaded machine of two cores takes seconds for what a quiet
    // one does at once): a wait returns as soon as its event is there.
    bool WaitFor(uint32_t number, size_t n = 1, int realTimeoutMilliseconds = 20000) const;
    // Waits until these numbers arrived in this order (other events may lie between them).
    bool WaitForSequence(const std::vector<uint32_t>& numbers,
                         int realTimeoutMilliseconds = 20000) const;
    // The next event of that number blocks its sender inside the callback (after it has been
    // recorded) until Release(). WaitHeld() waits until a sender is held.
    void HoldNext(uint32_t number);
    bool WaitHeld(int realTimeoutMilliseconds = 20000) const;
    void Release();

private:
    bool HasSequence(const std::vector<uint32_t>& numbers) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<AppLogicRecordedEvent> events_;
    bool holdArmed_ = false;
    uint32_t holdNumber_ = 0;
    bool held_ = false;
    bool released_ = false;
};
