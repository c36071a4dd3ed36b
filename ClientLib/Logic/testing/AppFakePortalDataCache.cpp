// Stand-in of the portal data cache's entries that the core calls (an object of its own, so
// that a program with the real portal client can take it until it has the real cache).

#include <thread>

#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicPortal.h"

struct PortalDataCacheThread
{
    int dummy;
};

namespace
{
PortalDataCacheThread g_thread;
}

// The state is built on the first call and lives until the program ends, so what one test leaves
// in it is seen by the next unless Reset() runs between them.
AppFakePortalState& AppFakePortal()
{
    static AppFakePortalState state;
    return state;
}

void AppFakePortalState::Reset()
{
    // The recorder has a lock of its own, so it is reset before mutex_ is taken. The services
    // pointer and the cores' thread slots are not touched here.
    recorder.Reset();
    stopEndsThread = false;
    stopPostsThreadEnd = false;
    std::lock_guard<std::mutex> guard(mutex_);
    lastManagedEntityId.clear();
    lastCacheEvent_.clear();
    queued_.clear();
    lastCacheRequestRecord_ = nullptr;
}

// Returns a copy made under the lock, so a test can walk it while threads of the core queue more.
std::vector<AppFakePortalState::QueuedRequest> AppFakePortalState::Queued() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return queued_;
}

void AppFakePortalState::NoteQueued(const QueuedRequest& request)
{
    std::lock_guard<std::mutex> guard(mutex_);
    queued_.push_back(request);
}

std::vector<AppFakePortalState::QueuedRequest> AppFakePortalState::QueuedOf(uint32_t code) const
{
    std::vector<QueuedRequest> out;
    // Queued() takes mutex_ itself and hands back a copy. Holding the lock here as well would
    // deadlock, as std::mutex is not recursive. The order of queueing is kept.
    for (const QueuedRequest& request : Queued())
        if (request.code == code)
            out.push_back(request);
    return out;
}

void AppFakePortalState::Answer(AppLogic* logic, const QueuedRequest& request, const void* reply,
                                size_t size)
{
    // A request queued without a response callback has nobody to answer, so the call does nothing.
    if (!request.sender)
        return;
    // The join keeps the arguments captured by reference alive until the callback has returned. It
    // also means that the caller must not hold a lock the callback needs.
    std::thread([&] { request.sender(logic, 200900, reply, size); }).join();
}

std::vector<uint8_t> AppFakePortalState::LastCacheEvent() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return lastCacheEvent_;
}

void AppFakePortalState::NoteCacheEvent(const void* record, size_t size)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    // With a null record both ends of the range are null, so the stored event becomes empty
    // whatever the size says.
    lastCacheEvent_.assign(bytes, bytes ? bytes + size : bytes);
}

void AppFakePortalState::StartCacheThread(AppLogic* logic)
{
    RuxMutexGuard guard(&logic->portalDataCacheMutex);
    logic->portalDataCacheThread = &g_thread;
}

void AppFakePortalState::EndCacheThread(AppLogic* logic)
{
    RuxMutexGuard guard(&logic->portalDataCacheMutex);
    logic->portalDataCacheThread = nullptr;
}

void PortalDataCacheSendRequest(AppLogic* logic, uint32_t request, uint32_t cacheId)
{
    // Request and cache id share one number: request 7 for cache 3 is recorded as 73. The call is
    // logged before the flags act, so the log holds it before the slot changes or the event is
    // sent.
    AppFakePortal().recorder.Record("PortalDataCacheSendRequest", logic, request * 10 + cacheId);
    if (request == 7 && cacheId == 3 && AppFakePortal().stopEndsThread.load())
        AppFakePortal().EndCacheThread(logic);
    // The two flags are independent. With both set, the slot is already cleared when the
    // thread-end event is sent.
    if (request == 7 && cacheId == 3 && AppFakePortal().stopPostsThreadEnd.load())
        AppLogicSendEventPortalDataCacheThreadDestruct(logic);
}

void PortalDataCacheManageCacheRequest(AppLogic* logic, uint32_t operation, uint32_t cacheId,
                                       const char* entityId)
{
    // Operation 2 on cache 3 is recorded as 23. The two parts can be told apart as long as the
    // cache id stays below 10.
    AppFakePortal().recorder.Record("PortalDataCacheManageCacheRequest", logic,
                                    operation * 10 + cacheId);
    // A null entity id is stored as an empty string, so a test cannot tell the two apart here.
    AppFakePortal().lastManagedEntityId = entityId ? entityId : "";
}

void PortalDataCacheDestroyAll(AppLogic* logic)
{
    AppFakePortal().recorder.Record("PortalDataCacheDestroyAll", logic);
    // The slot is cleared before returning, so the core finds no cache thread once this call is
    // done.
    AppFakePortal().EndCacheThread(logic);
}

void PortalDataCacheProcessEvent(AppLogic* logic, const void* record, size_t size)
{
    AppFakePortal().recorder.Record("PortalDataCacheProcessEvent", logic,
                                    static_cast<unsigned>(size));
    // The bytes are copied, so a test can look at them after the caller's record is gone. The log
    // itself carries only the size.
    AppFakePortal().NoteCacheEvent(record, size);
}

void PortalDataCacheRetrieveUserData(AppLogic* logic, NabroClientPrivatePortalDataCachePage* page)
{
    AppFakePortal().recorder.Record("PortalDataCacheRetrieveUserData", logic);
    // Only the address is kept: a test can check that the same record was passed through, but must
    // not count on it still being alive.
    AppFakePortal().NoteCacheRequestRecord(page);
}

void PortalDataCacheRetrieveCacheSummay(AppLogic* logic,
                                        NabroClientPrivatePortalDataCacheSummary* summary)
{
    AppFakePortal().recorder.Record("PortalDataCacheRetrieveCacheSummay", logic);
    AppFakePortal().NoteCacheRequestRecord(summary);
}

void PortalDataCacheToggleDump(void)
{
    // The call carries no core, so it is logged with a null object.
    AppFakePortal().recorder.Record("PortalDataCacheToggleDump", nullptr);
}
