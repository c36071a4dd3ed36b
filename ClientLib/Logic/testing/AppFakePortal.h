#pragma once
// Stand-in of the portal client and its data cache for the core's unit tests: the functions the
// core calls, compiled against their declarations, each recorded with the core and its number
// argument. The cache thread is a flag of the stand-in: the core sees it through its own slot,
// which the stand-in sets and clears as the real cache does (the test may clear it itself, as the
// thread's end would). A reap joins the thread of the request copy when it carries one.

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AppFakeRecorder.h"

struct AppLogic;
struct NabroClientSoapCoreServices;

class AppFakePortalState
{
public:
    AppFakeRecorder recorder;
    // When set, a STOP for cache 3 ends the cache thread (clears the core's slot).
    std::atomic<bool> stopEndsThread{false};
    // When set, a STOP for cache 3 makes the cache thread ask the core to end it, as the real one
    // does once it has stopped: through the core's thread-end event.
    std::atomic<bool> stopPostsThreadEnd{false};
    // The table the core registered last (null after it withdrew it).
    std::atomic<const NabroClientSoapCoreServices*> services{nullptr};
    // The entity id of the last MANAGE request that reached the cache (recorded as operation * 10
    // + cache id).
    std::string lastManagedEntityId;

    // The record of the last PortalDataCacheProcessEvent (copied) and the records handed to the
    // two request entries.
    std::vector<uint8_t> LastCacheEvent() const;
    const void* lastCacheRequestRecord() const { return lastCacheRequestRecord_.load(); }
    void NoteCacheEvent(const void* record, size_t size);
    void NoteCacheRequestRecord(const void* record) { lastCacheRequestRecord_ = record; }

    // Every request the core queued through the portal client's door, with its texts.
    struct QueuedRequest
    {
        uint32_t code = 0;
        std::string portal, user, password;
        // The in-event record as the core gave it (the door's own requests: empty), the response
        // callback, and what the door's own requests were called with.
        std::vector<uint8_t> record;
        void (*sender)(AppLogic*, uint32_t, const void*, size_t) = nullptr;
        uint32_t requestId = 0;
        std::string roomId, pin;
    };
    std::vector<QueuedRequest> Queued() const;
    void NoteQueued(const QueuedRequest& request);
    // The queued requests of one code.
    std::vector<QueuedRequest> QueuedOf(uint32_t code) const;
    // Calls the request's response callback with the reply from a thread of the stand-in's own,
    // as the portal client's request thread does, and waits for it.
    static void Answer(AppLogic* logic, const QueuedRequest& request, const void* reply,
                       size_t size);

    void Reset();
    // Puts a cache thread into the core's slot (storage of the stand-in).
    void StartCacheThread(AppLogic* logic);
    void EndCacheThread(AppLogic* logic);

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> lastCacheEvent_;
    std::vector<QueuedRequest> queued_;
    std::atomic<const void*> lastCacheRequestRecord_{nullptr};
};

AppFakePortalState& AppFakePortal();
