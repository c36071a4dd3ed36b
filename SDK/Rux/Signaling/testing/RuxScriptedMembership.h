#pragma once
// A scripted conference membership for tests of the layers above the membership interface: it
// implements the membership's operation table, records every call, answers from a script the test
// fills in, and raises the listener's events when the test asks, from any thread.
//
// Like a plug-in's membership it raises one event at a time, under a lock of its own that Stop
// also takes: after Stop returns no event reaches the listener, and a Stop on another thread waits
// for the event being raised. The lock is recursive, so a listener may stop the membership from
// inside an event. The records and the script have a separate lock, never held while an event
// runs, so the listener may call the membership back.
//
// Counted like the peers of RuxScriptedSignaling.h: the creator gets one reference; the object
// is freed with its last one.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "RuxConferenceMembership.h"

namespace sigtest
{
class ScriptedMembership
{
public:
    // What the operations answer; change it under Lock() or before the membership is shared.
    struct Script
    {
        bool join = true;
        bool leave = true;
        bool showSource = true;
        bool autoSource = true;
        bool hideSource = true;
        bool setDynamicAudio = true;
        bool showGenerations = true;
        bool setSelfViewPolicy = true;
        bool setDynamicViewPolicy = true;
        bool sendGenericData = true;
    };

    static ScriptedMembership* Create(RuxConferenceMembershipListener* listener,
                                      std::string conference)
    {
        auto* self = new ScriptedMembership;
        self->listener_ = listener;
        self->conference_ = std::move(conference);
        return self;
    }
    static ScriptedMembership* From(RuxConferenceMembership* membership)
    {
        return reinterpret_cast<ScriptedMembership*>(reinterpret_cast<char*>(membership) -
                                                     offsetof(ScriptedMembership, membership_));
    }

    RuxConferenceMembership* membership() { return &membership_; }
    const std::string& conference() const { return conference_; }
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
    Script& script() { return script_; }  // under Lock()

    // Every call, in order, as "name" or "name:arguments".
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t Count(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const std::string& c : calls_)
            if (c == name || c.rfind(name + ":", 0) == 0)
                ++n;
        return n;
    }
    bool Stopped()
    {
        std::lock_guard lock(events_);
        return stopped_;
    }

    // ---- Listener events (false when stopped: nothing was raised) ----
    bool RaiseJoinResult(uint32_t result)
    {
        return Raise([&](RuxConferenceMembershipListener* l)
                     { RuxConferenceMembershipListenerJoinResult(l, &membership_, result); });
    }
    bool RaiseLeft(bool answered)
    {
        return Raise([&](RuxConferenceMembershipListener* l)
                     { RuxConferenceMembershipListenerLeft(l, &membership_, answered); });
    }
    bool RaiseEnded(uint32_t reason)
    {
        return Raise([&](RuxConferenceMembershipListener* l)
                     { RuxConferenceMembershipListenerEnded(l, &membership_, reason); });
    }
    bool RaiseParticipants(const RuxVector_RuxPerson* persons)
    {
        return Raise([&](RuxConferenceMembershipListener* l)
                     { RuxConferenceMembershipListenerParticipants(l, &membership_, persons); });
    }
    bool RaiseParticipantsChanged(const RuxVector_RuxPerson* joined,
                                  const RuxVector_RuxPerson* updated, const RuxVector_RuxUri* left)
    {
        return Raise(
            [&](RuxConferenceMembershipListener* l) {
                RuxConferenceMembershipListenerParticipantsChanged(l, &membership_, joined, updated,
                                                                   left);
            });
    }
    bool RaiseSelected(const RuxUri* uris, uint32_t count)
    {
        return Raise(
            [&](RuxConferenceMembershipListener* l)
            { RuxConferenceMembershipListenerSelectedParticipants(l, &membership_, uris, count); });
    }
    bool RaiseGenericData(const char* source, const char* destination, const char* protocol,
                          const char* content)
    {
        return Raise(
            [&](RuxConferenceMembershipListener* l)
            {
                RuxConferenceMembershipListenerGenericData(l, &membership_, source, destination,
                                                           protocol, content);
            });
    }

private:
    ScriptedMembership()
    {
        RuxRefCounterConstruct(&counter_, &ScriptedMembership::Delete);
        RuxConferenceMembershipOpsConstruct(&ops_, Join, Leave, Stop, Unused, Unused, ShowSource,
                                            AutoSource, HideSource, SetDynamicAudio,
                                            ShowGenerations, SetSelfViewPolicy,
                                            SetDynamicViewPolicy, SendGenericData);
        RuxConferenceMembershipConstruct(&membership_, &counter_, &ops_);
    }
    static int32_t Delete(RuxRefCounter* counter)
    {
        auto* self = reinterpret_cast<ScriptedMembership*>(reinterpret_cast<char*>(counter) -
                                                           offsetof(ScriptedMembership, counter_));
        RuxConferenceMembershipDestruct(&self->membership_);
        RuxRefCounterDestruct(&self->counter_);
        delete self;
        return 0;
    }

    template <typename F>
    bool Raise(F&& raise)
    {
        std::lock_guard lock(events_);
        if (stopped_ || !listener_)
            return false;
        raise(listener_);
        return true;
    }
    template <typename F>
    static bool Record(RuxConferenceMembership* m, std::string call, F&& answer)
    {
        ScriptedMembership* self = From(m);
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(std::move(call));
        return answer(self->script_);
    }
    static std::string Text(const char* s) { return s ? s : "(null)"; }

    static bool Join(RuxConferenceMembership* m)
    {
        return Record(m, "join", [](const Script& s) { return s.join; });
    }
    static bool Leave(RuxConferenceMembership* m)
    {
        return Record(m, "leave", [](const Script& s) { return s.leave; });
    }
    static void Stop(RuxConferenceMembership* m)
    {
        ScriptedMembership* self = From(m);
        {
            std::lock_guard lock(self->events_);
            self->stopped_ = true;
        }
        Record(m, "stop", [](const Script&) { return true; });
    }
    static uint32_t Unused(RuxConferenceMembership*, uint32_t) { return 0; }
    static bool ShowSource(RuxConferenceMembership* m, uint32_t id, const RuxShowParameters* p)
    {
        return Record(m, "showSource:" + std::to_string(id) + (p ? ":params" : ""),
                      [](const Script& s) { return s.showSource; });
    }
    static bool AutoSource(RuxConferenceMembership* m, uint32_t id)
    {
        return Record(m, "autoSource:" + std::to_string(id),
                      [](const Script& s) { return s.autoSource; });
    }
    static bool HideSource(RuxConferenceMembership* m, uint32_t id)
    {
        return Record(m, "hideSource:" + std::to_string(id),
                      [](const Script& s) { return s.hideSource; });
    }
    static bool SetDynamicAudio(RuxConferenceMembership* m, uint32_t count)
    {
        return Record(m, "setDynamicAudio:" + std::to_string(count),
                      [](const Script& s) { return s.setDynamicAudio; });
    }
    // "showGenerations:0=on,1=off[;params][;hideUnlisted]" with the generations as listed.
    static bool ShowGenerations(RuxConferenceMembership* m, const uint32_t* generations,
                                const uint8_t* onFlags, bool defaultOn,
                                const RuxShowParameters* parameters, uint32_t count,
                                bool listUnlisted)
    {
        std::string call = "showGenerations:";
        for (uint32_t i = 0; i < count; ++i)
        {
            const bool on = onFlags ? onFlags[i] != 0 : defaultOn;
            call += (i ? "," : "") + std::to_string(generations ? generations[i] : i) +
                    (on ? "=on" : "=off");
        }
        if (parameters)
            call += ";params";
        if (listUnlisted)
            call += ";hideUnlisted";
        return Record(m, call, [](const Script& s) { return s.showGenerations; });
    }
    static bool SetSelfViewPolicy(RuxConferenceMembership* m, uint32_t policy)
    {
        return Record(m, "setSelfViewPolicy:" + std::to_string(policy),
                      [](const Script& s) { return s.setSelfViewPolicy; });
    }
    static bool SetDynamicViewPolicy(RuxConferenceMembership* m, bool showEvenIfStatic)
    {
        return Record(m, std::string("setDynamicViewPolicy:") + (showEvenIfStatic ? "1" : "0"),
                      [](const Script& s) { return s.setDynamicViewPolicy; });
    }
    // "sendGenericData:source|destination|protocol|content".
    static bool SendGenericData(RuxConferenceMembership* m, const char* source,
                                const char* destination, const char* protocol, const char* content,
                                uint32_t length)
    {
        return Record(m,
                      "sendGenericData:" + Text(source) + "|" + Text(destination) + "|" +
                          Text(protocol) + "|" +
                          (content ? std::string(content, length) : std::string("(null)")),
                      [](const Script& s) { return s.sendGenericData; });
    }

    RuxRefCounter counter_;
    RuxConferenceMembership membership_;
    RuxConferenceMembershipOps ops_;
    RuxConferenceMembershipListener* listener_ = nullptr;
    std::string conference_;
    std::mutex mutex_;
    Script script_;
    std::vector<std::string> calls_;
    std::recursive_mutex events_;
    bool stopped_ = false;  // under events_
};
}  // namespace sigtest
