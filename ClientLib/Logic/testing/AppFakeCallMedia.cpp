#include "AppFakeCallMedia.h"

#include <algorithm>
#include <chrono>

#include "AppLogicAppObj.h"
#include "RuxString.h"

namespace
{
// Any non-null address serves as the participant: the stand-ins never look behind it.
RuxAppParticipant* const kFakeParticipant = reinterpret_cast<RuxAppParticipant*>(0x1000);
RuxLocalParticipant* const kFakeLocal = nullptr;

AppFakeCallMedia& M()
{
    return AppFakeCallMedia::Get();
}

bool FakeCreateAppObj(AppLogic* logic)
{
    if (!M().Record("createAppObj"))
        return false;
    RuxAppObj* obj = new RuxAppObj{};
    obj->maxSendBandwidth = -1;
    obj->maxReceiveBandwidth = -1;
    logic->appFramework = obj;
    return true;
}

void FakeDestroyAppObj(AppLogic* logic)
{
    M().Record("destroyAppObj");
    delete logic->appFramework;
    logic->appFramework = nullptr;
}

bool FakeStartMedia(AppLogic*)
{
    return M().Record("startMedia");
}

void FakeStopMedia(AppLogic*)
{
    M().Record("stopMedia");
}

bool FakeBuildParticipant(AppLogic* logic, uint32_t kind, const AppLogicParticipantArgs* args)
{
    M().NoteKind(kind, args->proxyHost ? args->proxyHost : "");
    if (!M().Record("buildParticipant"))
        return false;
    logic->appFramework->appParticipant = kFakeParticipant;
    logic->appFramework->localParticipant = kFakeLocal;
    logic->appFramework->viaNabroProxy = (kind & APP_LOGIC_PARTICIPANT_PROXIED) != 0;
    return true;
}

void FakeDestroyParticipant(AppLogic* logic)
{
    M().Record("destroyParticipant");
    logic->appFramework->appParticipant = nullptr;
}

void FakeConfigureParticipant(AppLogic*)
{
    M().Record("configureParticipant");
}

void FakeBandwidth(AppLogic*, uint32_t step, uint32_t value)
{
    M().NoteBandwidth(step, value);
}

bool FakeJoin(AppLogic* logic, const RuxUri* uri)
{
    const RuxString* user = RuxUriGetUser(uri);
    const char* host = RuxUriGetHostCStr(uri);
    M().NoteJoinUri(std::string(user ? RuxStringCStr(user) : "") + "@" + (host ? host : ""));
    // Read before the join is counted: a test that waits for the count and then changes the
    // answer means the next join, not this one.
    const AppFakeCallMedia::Answer answer = M().joinAnswer.load();
    if (!M().Record("join"))
        return false;
    if (answer != AppFakeCallMedia::Answer::None)
        M().AnswerFromThread(logic, answer, false);
    return true;
}

void FakeLeave(AppLogic* logic)
{
    const AppFakeCallMedia::Answer answer = M().leaveAnswer.load();
    M().Record("leave");
    if (answer != AppFakeCallMedia::Answer::None)
        M().AnswerFromThread(logic, answer, true);
}

void* FakeStartTimer(AppLogic* logic, RuxTime delay, AppLogicTimerExpiry expiry)
{
    if (!M().Record("startTimer"))
        return nullptr;
    return M().StartTimer(logic, delay, expiry);
}

void FakeStopTimer(AppLogic*, void* timer)
{
    M().Record("stopTimer");
    M().StopTimer(timer);
}

void FakeRaiseAlarm(AppLogic* logic, uint32_t alarm, uint32_t value)
{
    M().Record("raiseAlarm " + std::to_string(alarm));
    logic->alarmRaised[alarm] = 1;
    logic->alarmValue[alarm] = value;
}

void FakeClearAlarm(AppLogic* logic, uint32_t alarm)
{
    M().Record("clearAlarm " + std::to_string(alarm));
    logic->alarmRaised[alarm] = 0;
}

uint32_t FakeResolveFamilies(RuxAllocator*, const char* hostAndPort)
{
    return M().Families(hostAndPort ? hostAndPort : "");
}

uint32_t FakeCapturerDevices(AppLogic*)
{
    return M().capturerDevices.load();
}

void FakeUnshareAudio(AppLogic*)
{
    M().Record("unshareAudio");
}

void FakeStopVideo(AppLogic*)
{
    M().Record("stopVideo");
}

void FakeShowParticipantNames(AppLogic*, bool on)
{
    M().Record(on ? "showParticipantNames on" : "showParticipantNames off");
}

void FakeJoinAcknowledged(AppLogic*, bool stopReceivedAudio)
{
    M().Record(stopReceivedAudio ? "joinAcknowledged no audio" : "joinAcknowledged");
}

void FakeUnbindParticipant(AppLogic*)
{
    M().Record("unbindParticipant");
}

const AppLogicCallMedia kFakeMedia = {
    FakeCreateAppObj,
    FakeDestroyAppObj,
    FakeStartMedia,
    FakeStopMedia,
    FakeBuildParticipant,
    FakeDestroyParticipant,
    FakeConfigureParticipant,
    FakeBandwidth,
    FakeJoin,
    FakeLeave,
    FakeStartTimer,
    FakeStopTimer,
    FakeRaiseAlarm,
    FakeClearAlarm,
    FakeResolveFamilies,
    FakeCapturerDevices,
    FakeUnshareAudio,
    FakeStopVideo,
    FakeShowParticipantNames,
    FakeJoinAcknowledged,
    FakeUnbindParticipant,
};
}  // namespace

// In the unit program the stand-in is the core's own table.
const AppLogicCallMedia* AppLogicDefaultCallMedia(void)
{
    return &kFakeMedia;
}

AppFakeCallMedia& AppFakeCallMedia::Get()
{
    static AppFakeCallMedia fake;
    return fake;
}

void AppFakeCallMedia::Install()
{
    Reset();
    AppLogicSetCallMediaForTest(&kFakeMedia);
}

void AppFakeCallMedia::Uninstall()
{
    JoinAnswerThreads();
    std::vector<Timer*> timers;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        timers.swap(timers_);
    }
    for (Timer* timer : timers)
    {
        timer->cancelled = true;
        timer->thread.join();
        delete timer;
    }
    AppLogicSetCallMediaForTest(nullptr);
}

void AppFakeCallMedia::Reset()
{
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
    failNext_.clear();
    bandwidth_.clear();
    families_.clear();
    joinAnswer = Answer::None;
    leaveAnswer = Answer::None;
    disconnectValue = 0;
    lastKind_ = 0;
    lastTimerSeconds_ = 0;
    lastProxyHost_.clear();
    lastJoinUri_.clear();
    capturerDevices = 0;
    stopAt_.clear();
    stopLogic_ = nullptr;
    holdAt_.clear();
    held_ = false;
    holdChanged_.notify_all();
}

std::vector<std::string> AppFakeCallMedia::Calls() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

size_t AppFakeCallMedia::Count(const std::string& step) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), step));
}

void AppFakeCallMedia::FailNext(const std::string& step)
{
    std::lock_guard<std::mutex> guard(mutex_);
    failNext_.push_back(step);
}

void AppFakeCallMedia::StopJoinAt(const std::string& step, AppLogic* logic, uint8_t userCancelCode)
{
    std::lock_guard<std::mutex> guard(mutex_);
    stopAt_ = step;
    stopLogic_ = logic;
    stopCode_ = userCancelCode;
}

void AppFakeCallMedia::HoldAt(const std::string& step)
{
    std::lock_guard<std::mutex> guard(mutex_);
    holdAt_ = step;
}

bool AppFakeCallMedia::Held() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return held_;
}

void AppFakeCallMedia::ReleaseHold()
{
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = false;
    holdChanged_.notify_all();
}

bool AppFakeCallMedia::Record(const std::string& step)
{
    std::unique_lock<std::mutex> guard(mutex_);
    calls_.push_back(step);
    if (!stopAt_.empty() && step == stopAt_ && stopLogic_)
    {
        stopLogic_->userCancelCode = stopCode_;
        StopJoin(stopLogic_);
        stopAt_.clear();
    }
    if (!holdAt_.empty() && step == holdAt_)
    {
        holdAt_.clear();
        held_ = true;
        holdChanged_.wait(guard, [this] { return !held_; });
    }
    auto it = std::find(failNext_.begin(), failNext_.end(), step);
    if (it == failNext_.end())
        return true;
    failNext_.erase(it);
    return false;
}

std::vector<std::pair<uint32_t, uint32_t>> AppFakeCallMedia::Bandwidth() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return bandwidth_;
}

void AppFakeCallMedia::NoteBandwidth(uint32_t step, uint32_t value)
{
    std::lock_guard<std::mutex> guard(mutex_);
    bandwidth_.emplace_back(step, value);
}

void AppFakeCallMedia::NoteKind(uint32_t kind, const std::string& proxyHost)
{
    std::lock_guard<std::mutex> guard(mutex_);
    lastKind_ = kind;
    lastProxyHost_ = proxyHost;
}

void AppFakeCallMedia::NoteJoinUri(const std::string& uri)
{
    std::lock_guard<std::mutex> guard(mutex_);
    lastJoinUri_ = uri;
}

std::string AppFakeCallMedia::LastProxyHost() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return lastProxyHost_;
}

std::string AppFakeCallMedia::LastJoinUri() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return lastJoinUri_;
}

void AppFakeCallMedia::SetFamilies(const std::string& hostAndPort, uint32_t families)
{
    std::lock_guard<std::mutex> guard(mutex_);
    families_[hostAndPort] = families;
}

uint32_t AppFakeCallMedia::Families(const std::string& hostAndPort) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = families_.find(hostAndPort);
    return it == families_.end() ? 1u : it->second;
}

void AppFakeCallMedia::AnswerFromThread(AppLogic* logic, Answer answer, bool leave)
{
    const uint32_t value = disconnectValue.load();
    std::thread thread(
        [logic, answer, leave, value]
        {
            RuxAppParticipant* participant = kFakeParticipant;
            switch (answer)
            {
                case Answer::Ack:
                    if (leave)
                        OnLeaveAck(&participant, logic);
                    else
                        OnJoinAck(&participant, logic);
                    break;
                case Answer::Nack:
                    OnJoinNAck(&participant, logic);
                    break;
                case Answer::Disconnect:
                    OnRemoteDisconnect(&participant, value, logic);
                    break;
                case Answer::ConnectivityFailed:
                    OnRtpSessionConnectivityCheckFailed(&participant, 0, logic);
                    break;
                case Answer::None:
                    break;
            }
        });
    std::lock_guard<std::mutex> guard(mutex_);
    answerThreads_.push_back(std::move(thread));
}

void AppFakeCallMedia::JoinAnswerThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        threads.swap(answerThreads_);
    }
    for (std::thread& thread : threads) thread.join();
}

void* AppFakeCallMedia::StartTimer(AppLogic* logic, RuxTime delay, AppLogicTimerExpiry expiry)
{
    Timer* timer = new Timer;
    timer->logic = logic;
    timer->expiry = expiry;
    timer->deadline = RuxTimeGetCurrentMonotonicTime() + delay;
    lastTimerSeconds_ = delay / RuxTimeFromSeconds(1);
    timer->thread = std::thread(
        [timer]
        {
            while (!timer->cancelled.load())
            {
                if (RuxTimeGetCurrentMonotonicTime() >= timer->deadline)
                {
                    timer->expiry(timer->logic);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    std::lock_guard<std::mutex> guard(mutex_);
    timers_.push_back(timer);
    return timer;
}

void AppFakeCallMedia::StopTimer(void* handle)
{
    Timer* timer = static_cast<Timer*>(handle);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    }
    timer->cancelled = true;
    timer->thread.join();
    delete timer;
}

size_t AppFakeCallMedia::PendingTimers() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return timers_.size();
}
