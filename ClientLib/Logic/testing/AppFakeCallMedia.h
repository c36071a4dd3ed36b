#pragma once
// Test stand-in of what a call needs of the media framework: the media framework object, media
// start and stop, the participant builders and teardown, the join and the leave, the framework
// loop's timers (polled against the SDK's monotonic clock, so a RuxTestClock drives them), the
// alarms and the resolver. Every call is recorded in order; a test can fail the next call of a
// step, and the participant answers a join or a leave from a thread of its own, as the test
// scripts it.

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicCall.h"

class AppFakeCallMedia
{
public:
    enum class Answer
    {
        None,                // the participant stays silent
        Ack,                 // join acknowledged (leave completed)
        Nack,                // join refused
        Disconnect,          // remote disconnect with `disconnectValue`
        ConnectivityFailed,  // media connectivity checks failed
    };

    static AppFakeCallMedia& Get();
    // Installs the table in the core (Install) or puts the core's own back (Uninstall, which
    // also joins the answer threads and cancels the timers).
    void Install();
    void Uninstall();
    void Reset();

    std::vector<std::string> Calls() const;
    size_t Count(const std::string& step) const;
    void FailNext(const std::string& step);
    // Bandwidth steps in order (step, value).
    std::vector<std::pair<uint32_t, uint32_t>> Bandwidth() const;
    uint32_t LastParticipantKind() const { return lastKind_.load(); }
    std::string LastProxyHost() const;
    std::string LastJoinUri() const;
    size_t PendingTimers() const;
    // The delay of the last timer started, in seconds.
    uint64_t LastTimerSeconds() const { return lastTimerSeconds_.load(); }

    std::atomic<Answer> joinAnswer{Answer::None};
    std::atomic<Answer> leaveAnswer{Answer::None};
    std::atomic<uint32_t> disconnectValue{0};
    std::atomic<uint32_t> capturerDevices{0};  // bit 0 microphone, bit 1 camera
    // When the named step is taken, the join is stopped as the user's cancel (code 1) or as
    // the manager's stop (code 0) would stop it, from the join thread itself.
    void StopJoinAt(const std::string& step, AppLogic* logic, uint8_t userCancelCode);
    // When the named step is next taken, it waits in the taker's thread until ReleaseHold (a step
    // that is still running while the test looks on); Held tells that it waits.
    void HoldAt(const std::string& step);
    bool Held() const;
    void ReleaseHold();
    // Families (bit 0 IPv4, bit 1 IPv6) per host-and-port text; others resolve to IPv4.
    void SetFamilies(const std::string& hostAndPort, uint32_t families);

    // Called from the test's thread to play the participant.
    void AnswerFromThread(AppLogic* logic, Answer answer, bool leave);
    void JoinAnswerThreads();

    // Used by the table's functions.
    bool Record(const std::string& step);  // false when the step is to fail
    void NoteBandwidth(uint32_t step, uint32_t value);
    void NoteKind(uint32_t kind, const std::string& proxyHost);
    void NoteJoinUri(const std::string& uri);
    void* StartTimer(AppLogic* logic, RuxTime delay, AppLogicTimerExpiry expiry);
    void StopTimer(void* timer);
    uint32_t Families(const std::string& hostAndPort) const;

private:
    struct Timer
    {
        AppLogic* logic;
        AppLogicTimerExpiry expiry;
        RuxTime deadline;
        std::atomic<bool> cancelled{false};
        std::thread thread;
    };
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> failNext_;
    std::vector<std::pair<uint32_t, uint32_t>> bandwidth_;
    std::map<std::string, uint32_t> families_;
    std::vector<std::thread> answerThreads_;
    std::vector<Timer*> timers_;
    std::atomic<uint32_t> lastKind_{0};
    std::atomic<uint64_t> lastTimerSeconds_{0};
    std::string lastProxyHost_;
    std::string stopAt_;
    AppLogic* stopLogic_ = nullptr;
    uint8_t stopCode_ = 0;
    std::string holdAt_;
    bool held_ = false;
    std::condition_variable holdChanged_;
    std::string lastJoinUri_;
};
