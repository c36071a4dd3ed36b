#pragma once
// Test support: a client core for the portal library's tests. Its seam table answers from a plain
// struct of fields that a test sets, records every call in order (slot name, event number, a copy
// of the payload, the texts passed and the calling thread's name), lets a test wait with a real
// time-out for the n-th call of a slot, holds SleepOnLinkingSleeper until the test wakes it or the
// monotonic clock (a test clock when one is installed) passes its seconds, and makes Pause a wait
// on that clock. Like the real core it reaps each portal worker that posts its reap event on a
// thread of its own (its "event thread"); a test may hold the reaps to look at the request first.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NabroClientSoapCore.h"
#include "RuxInterruptableSleeper.h"

// The core's fields as the portal sees them; a test sets them before its workers start or with
// RecordingSoapCore::Update.
struct RecordingSoapCoreFields
{
    uint32_t applicationState = 0;
    uint32_t clientType = 6;
    uint32_t endpointStatus = 0;
    uint8_t guest = 0;
    uint32_t guestId = 0;
    uint32_t loginType = 1;
    uint8_t downloadCancel = 0;
    uint32_t signInState = 1;
    uint32_t linkingWait = 0;
    uint8_t pak2Used = 0;
    bool soapInterfaceDisabled = false;
    std::string userName, sak, guestUserName, cacCertificate, portalPrefix, conferenceId;
    std::string endpointIdentifier = "recording-endpoint";
    std::string portalAddress, userId, password, passwordForSoap;
    NabroClientPortalEntity selfAccount{};
    NabroClientPortalFeatureList userFeatures{};
    bool userFeaturesStored = false;
    NabroClientPortalFeatureList guestFeatures{};
    bool guestFeaturesStored = false;
    PortalDataCacheThread* portalDataCache = nullptr;
    // What the posting slots answer.
    bool postsSucceed = true;
    bool collectWebProxy = false;
    // The configured proxy CollectWebProxyConfiguration answers (method "configured") when
    // collectWebProxy is set.
    std::string proxyHost, proxyPort, proxyUser, proxyPassword;
    // The allocator GetAllocator answers; null answers the default allocator.
    RuxAllocator* allocator = nullptr;
    // The configuration store's authentication token.
    std::string authToken;
    std::string caFile;                // the certificate store's trusted-certificate file
    std::string portalVersion;         // the configured "Portal Version"
    std::string certificateException;  // "Account Without Certificate"
    // The configuration store GetConfiguration answers (a test's own, over a temporary folder).
    AppConfiguration* configuration = nullptr;
};

struct RecordingSoapCoreCall
{
    std::string slot;     // the seam slot's name, "SetPortalFeatures"
    uint32_t number = 0;  // event number, reason or milliseconds where the slot takes one
    std::vector<uint8_t> payload;
    std::vector<std::string> texts;
    std::string thread;
};

class RecordingSoapCore
{
public:
    RecordingSoapCore();
    ~RecordingSoapCore();
    RecordingSoapCore(const RecordingSoapCore&) = delete;
    RecordingSoapCore& operator=(const RecordingSoapCore&) = delete;

    AppLogic* Core() { return reinterpret_cast<AppLogic*>(this); }
    static const NabroClientSoapCoreServices* Services();
    // Registers the table with the portal library (and unregisters it on destruction).
    void Install();

    // The fields, for a test that sets them while no worker runs.
    RecordingSoapCoreFields& Fields() { return fields_; }
    // Changes fields under the core's lock.
    template <typename F>
    void Update(F change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(fields_);
    }
    RecordingSoapCoreFields Snapshot() const;

    std::vector<RecordingSoapCoreCall> Calls(const std::string& slot = "") const;
    size_t CallCount(const std::string& slot) const;
    // True once the slot has been called n times; false after the real time-out.
    bool WaitForCall(const std::string& slot, size_t n, int32_t realTimeoutMilliseconds = 5000);
    // Ends a SleepOnLinkingSleeper (remembered when nobody sleeps).
    void WakeLinkingSleeper();

    // While held, SendOutEvent waits (unrecorded) in the thread that sends, until released: a test
    // holds a sending thread where it stands. OutEventsWaiting counts the senders waiting now.
    void HoldOutEvents(bool hold);
    size_t OutEventsWaiting() const;
    void WaitWhileOutEventsHeld();

    // While held, posted request copies wait unreaped (still owned by their worker's request).
    void HoldReaps(bool hold);
    // The request copies posted for reaping, in order.
    std::vector<void*> PostedRequestCopies() const;
    // True once n request copies have been reaped; false after the real time-out.
    bool WaitForReaped(size_t n, int32_t realTimeoutMilliseconds = 5000);
    size_t ReapedCount() const;
    // Called by the seam slot: queues the copy for the reaper thread.
    void PostReap(void* requestCopy);

    // ---- for the table's functions ----
    static RecordingSoapCore* From(AppLogic* core)
    {
        return reinterpret_cast<RecordingSoapCore*>(core);
    }
    void Record(const char* slot, uint32_t number, const void* payload, size_t size,
                std::vector<std::string> texts = {});
    std::mutex& Mutex() { return mutex_; }
    RuxInterruptableSleeper* Sleeper() { return &sleeper_; }
    // Runs on the calling thread after each recorded call, before the slot goes on (set it while
    // no worker runs): a test lands the core's moves between a road's steps.
    std::function<void(const RecordingSoapCoreCall&)> afterRecord;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    RecordingSoapCoreFields fields_;
    std::vector<RecordingSoapCoreCall> calls_;
    RuxInterruptableSleeper sleeper_;
    bool installed_ = false;

    void ReaperLoop();
    std::vector<void*> posted_;
    std::deque<void*> reapQueue_;
    size_t reaped_ = 0;
    bool holdReaps_ = false;
    bool holdOutEvents_ = false;
    size_t outEventsWaiting_ = 0;
    bool stopping_ = false;
    std::thread reaper_;
};
