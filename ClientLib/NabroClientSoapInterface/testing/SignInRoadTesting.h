#pragma once
// Test support of the sign-in roads' tests: a plug-in stack over the curl plug-in that answers the
// URLs a test names at once with a plug-in time-out (code 28, status 0) or sends them to another
// address (an https try to the stand-in's https listener), the portal answers typed from the
// member tables, the recorded out-events of a road and a configuration store over a temporary
// folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppConfiguration.h"
#include "AppNcsoapTesting.h"
#include "HttpStack.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "RecordingSoapCore.h"
#include "RuxCurlHttp.h"

namespace roadtest
{
// ---- The plug-in stack ----
struct TimeOutSession
{
    HttpSession base;
};

struct StackState
{
    std::mutex lock;
    std::vector<std::string> timeOuts;                          // URL prefixes answered 28
    std::vector<std::pair<std::string, std::string>> rewrites;  // URL prefix -> other prefix
    std::vector<std::string> urls;                              // every session's URL, in order
    RuxCurlHttpStack* curl = nullptr;
};

inline StackState& State()
{
    static StackState state;
    return state;
}

inline bool TimeOutSend(HttpSession*, HttpRequest*, HttpProperties*, HttpResponse* response)
{
    HttpResponseSetResult(response, 28);
    HttpResponseSetStatusCode(response, 0);
    return false;
}

inline const HttpSessionOperations kTimeOutOperations = {nullptr, nullptr, TimeOutSend};

inline bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline HttpSession* CreateSession(HttpStack*, const RuxString* url, RuxAllocator* allocator)
{
    StackState& s = State();
    std::string target = RuxStringCStr(url);
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.urls.push_back(target);
        for (const auto& prefix : s.timeOuts)
            if (StartsWith(target, prefix))
                return &(new TimeOutSession{{&kTimeOutOperations}})->base;
        for (const auto& [from, to] : s.rewrites)
            if (StartsWith(target, from))
            {
                target = to + target.substr(from.size());
                break;
            }
    }
    RuxString other;
    RuxStringConstructDefault(&other, allocator);
    RuxStringAssignCStr(&other, target.c_str());
    HttpSession* session = RuxCurlHttpCreateSession(&s.curl->base, &other, allocator);
    RuxStringDestruct(&other);
    return session;
}

inline void ReleaseSession(HttpSession* session)
{
    if (session && session->operations == &kTimeOutOperations)
        delete reinterpret_cast<TimeOutSession*>(session);
    else
        RuxCurlHttpSessionDelete(session);
}

inline const HttpStackOperations kStackOperations = {CreateSession};

// Installs the stack once per program (every unscripted URL still goes to curl) and forgets the
// scripts of the test before.
inline bool UseScriptedStack()
{
    static bool ok = []
    {
        EXPECT_TRUE(RuxOsInitialize());
        State().curl = RuxCurlHttpStackCreate(RuxAllocatorGetDefault());
        static HttpStack stack{&kStackOperations};
        return State().curl && AppNcsoapClientInitializeWithStack_(&stack, ReleaseSession);
    }();
    std::lock_guard<std::mutex> lock(State().lock);
    State().timeOuts.clear();
    State().rewrites.clear();
    State().urls.clear();
    return ok;
}

inline void TimeOut(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().timeOuts.push_back(prefix);
}

inline void Rewrite(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().rewrites.emplace_back(from, to);
}

inline std::vector<std::string> Urls()
{
    std::lock_guard<std::mutex> lock(State().lock);
    return State().urls;
}

// ---- Answers ----
inline std::string Member(const std::string& name, const std::string& inner)
{
    return PortalEnvelope("<ns:" + name + ">" + inner + "</ns:" + name + ">");
}

inline StandinAnswer Ok(const std::string& body)
{
    return StandinAnswer().Header("Content-Type", "text/xml;charset=UTF-8").Body(body);
}

inline StandinAnswer Version(const std::string& version)
{
    return Ok(
        Member("GetPortalVersionResponse", "<ns:portalVersion>" + version + "</ns:portalVersion>"));
}

inline std::string Feature(const std::string& name, bool enabled)
{
    return "<ns:PortalFeature><ns:feature>" + name + "</ns:feature><ns:enable>" +
           (enabled ? "true" : "false") + "</ns:enable></ns:PortalFeature>";
}

inline std::string Entity(const std::string& id)
{
    return "<ns:Entity><entityID>" + id +
           "</entityID><EntityType>Member</EntityType><displayName>" + id +
           "</displayName><extension>4711</extension><description></description></ns:Entity>";
}

// ---- Recorded events ----
inline std::vector<RecordingSoapCoreCall> OutEvents(const RecordingSoapCore& core, uint32_t event)
{
    std::vector<RecordingSoapCoreCall> out;
    for (const auto& call : core.Calls())
        if ((call.slot == "CallOutEventCallback" || call.slot == "SendOutEvent") &&
            call.number == event)
            out.push_back(call);
    return out;
}

template <typename Record>
Record As(const RecordingSoapCoreCall& call)
{
    Record r;
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(call.payload.size(), sizeof r);
    if (call.payload.size() == sizeof r)
        std::memcpy(&r, call.payload.data(), sizeof r);
    return r;
}

// The sign-in states the road wrote, repeats of one value folded.
inline std::vector<uint32_t> States(const RecordingSoapCore& core)
{
    std::vector<uint32_t> out;
    for (const auto& call : core.Calls("SetSignInState"))
        if (out.empty() || out.back() != call.number)
            out.push_back(call.number);
    return out;
}

// The slots of the out-events and posts in order, "2302" for an out-event.
inline std::vector<std::string> Reports(const RecordingSoapCore& core)
{
    std::vector<std::string> out;
    for (const auto& call : core.Calls())
    {
        if (call.slot == "CallOutEventCallback" || call.slot == "SendOutEvent" ||
            call.slot == "PostInEvent")
            out.push_back(std::to_string(call.number));
        else if (call.slot.rfind("SendEvent", 0) == 0)
            out.push_back(call.slot.substr(9));
    }
    return out;
}

// Every call as "slot number", for a failure message.
inline std::string Dump(const RecordingSoapCore& core)
{
    std::string out;
    for (const auto& call : core.Calls())
        out += call.slot + " " + std::to_string(call.number) + "\n";
    return out;
}

// A road on a thread of its own; a test that fails early still ends it (woken, then joined).
class RoadThread
{
public:
    RoadThread(RecordingSoapCore& core, std::function<void()> body)
        : core_(core), thread_(std::move(body))
    {
    }
    ~RoadThread() { Join(); }
    void Join()
    {
        if (!thread_.joinable())
            return;
        while (core_.Snapshot().linkingWait == 1)
        {
            core_.WakeLinkingSleeper();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.join();
    }

private:
    RecordingSoapCore& core_;
    std::thread thread_;
};

// ---- The configuration store ----
class TempStore
{
public:
    TempStore()
    {
        char pattern[] = "/tmp/signin-road-XXXXXX";
        dir_ = std::string(mkdtemp(pattern)) + "/";
        live_ =
            AppConfigurationConstruct(&store_, dir_.c_str(), RuxAllocatorGetDefault()) != nullptr;
    }
    ~TempStore()
    {
        if (live_)
            AppConfigurationDestruct(&store_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    AppConfiguration* Get() { return live_ ? &store_ : nullptr; }
    // The key as a new store over the same folder reads it from config.xml.
    bool PortalIsCac2OnDisk()
    {
        AppConfiguration other;
        if (!AppConfigurationConstruct(&other, dir_.c_str(), RuxAllocatorGetDefault()))
            return false;
        const bool value = AppConfigurationGetPortalIsCac2(&other);
        AppConfigurationDestruct(&other);
        return value;
    }

private:
    std::string dir_;
    AppConfiguration store_{};
    bool live_ = false;
};
}  // namespace roadtest
