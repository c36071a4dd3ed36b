/*
 * Builds, shares and frees the reference-counted record behind a local media source, and passes
 * calls on a handle to whatever currently does the sending. Control takes one of two paths:
 * statistics, codec, error correction and intra requests go to the sender stored in the record,
 * while adding, frames, codec selection and bit rate limits go through the participant, mostly to
 * its media session by source id. Both the sender and the participant pointer can be null, and
 * each operation that needs one then returns a fallback or does nothing. The record's mutex guards
 * the count, the ids and the sender pointer, whereas the participant pointer and the bit rate cap
 * are atomics read without it.
 */
#include "RuxLocalSource.h"

#include <new>

#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientSender.h"
#include "RuxLocalParticipant.h"
#include "RuxLog.h"

namespace
{
RuxLogCategory Category()
{
    return RuxClientGetLogCategory();
}

RuxLocalSourceImpl* Rec(const RuxLocalSource* handle)
{
    return handle->impl;
}

// The sender with a counted reference for the caller, or null.
RuxClientSender* TakeSender(const RuxLocalSource* handle)
{
    // Reading the pointer and taking the reference happen under one lock, so the sender cannot be
    // detached and freed between the two steps. A caller that gets a non-null result must release
    // it exactly once.
    RuxLocalSourceImpl* r = Rec(handle);
    RuxMutexGuard guard(&r->mutex);
    if (r->sender)
        RuxClientSenderAcquire(r->sender);
    return r->sender;
}

RuxLocalParticipant* ParticipantOf(const RuxLocalSource* handle)
{
    return Rec(handle)->localParticipant.load(std::memory_order_acquire);
}
}  // namespace

// ---- The record ----

RuxLocalSource* RuxLocalSourceConstruct(RuxLocalSource* handle, RuxSourceType type,
                                        const char* name, void* userData,
                                        RuxLocalParticipant* participant, RuxAllocator* allocator)
{
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxLocalSourceImpl));
    if (!storage)
        return nullptr;
    // A temporary description that the record copies, so it is destructed below whether or not the
    // record was built.
    RuxSource source;
    RuxSourceConstruct(&source, type, 0, allocator);
    RuxLocalSourceImpl* record = nullptr;
    // A null name skips naming and still builds the record. If setting the name fails, record
    // stays null and the raw storage is given back below without any record destructor running.
    if (!name || RuxSourceSetNameCStr(&source, name))
        record = RuxLocalSourceImplConstruct(static_cast<RuxLocalSourceImpl*>(storage), &source,
                                             userData, participant, allocator);
    RuxSourceDestruct(&source);
    if (!record)
    {
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxLocalSourceImpl));
        return nullptr;
    }
    handle->impl = record;
    return handle;
}

RuxLocalSourceImpl* RuxLocalSourceImplConstruct(RuxLocalSourceImpl* record, const RuxSource* source,
                                                void* userData, RuxLocalParticipant* participant,
                                                RuxAllocator* allocator)
{
    // Begins the lifetime of the members, the atomics among them; the description and the mutex
    // are then set up by their own construct functions.
    new (record) RuxLocalSourceImpl;
    // The one step here that can fail comes before the mutex is constructed, so the failure path
    // has no mutex to destruct. The storage stays with the caller, who frees it.
    if (!RuxSourceConstructCopy(&record->source, source))
    {
        record->~RuxLocalSourceImpl();
        return nullptr;
    }
    RuxMutexConstruct(&record->mutex);
    record->sender = nullptr;
    record->userData = userData;
    // This first reference belongs to the handle being constructed, so the caller must not add
    // another for it.
    record->refCount = 1;
    record->localParticipant.store(participant, std::memory_order_relaxed);
    record->allocator = allocator;
    record->maxEncodeBitRate.store(UINT32_MAX, std::memory_order_relaxed);
    RUX_LOG(RUX_LOG_INFO, Category(), "Created local source \"%s\"",
            RuxSourceGetNameCStr(&record->source));
    return record;
}

void RuxLocalSourceImplDestruct(RuxLocalSourceImpl* record)
{
    // Logged first, because the name is gone once the description is destructed.
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying local source \"%s\"",
            RuxSourceGetNameCStr(&record->source));
    RuxSourceDestruct(&record->source);
    RuxMutexDestruct(&record->mutex);
    record->~RuxLocalSourceImpl();
}

void RuxLocalSourceImplAddReference(RuxLocalSourceImpl* record)
{
    // The mutex lives inside the record, so the caller must already hold a reference that keeps
    // the record alive during this call.
    RuxMutexGuard guard(&record->mutex);
    ++record->refCount;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Local source %u refs = %d (+)", record->source.id,
            record->refCount);
}

void RuxLocalSourceImplRemoveReference(RuxLocalSourceImpl* record)
{
    // The decision is made under the lock but carried out after it: the guard has to unlock the
    // mutex before the record containing it is destroyed. With two handles, the first drop takes
    // the count from 2 to 1 and returns; the second reaches 0 and frees.
    bool last = false;
    {
        RuxMutexGuard guard(&record->mutex);
        --record->refCount;
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Local source %u refs = %d (-)", record->source.id,
                record->refCount);
        last = record->refCount == 0;
    }
    if (!last)
        return;
    // Read out now, since the record can no longer be read after its destruction.
    RuxAllocator* allocator = record->allocator;
    RuxLocalSourceImplDestruct(record);
    RuxAllocatorDeallocate(allocator, record, sizeof(RuxLocalSourceImpl));
}

// ---- Handles ----

RuxLocalSource* RuxLocalSourceConstructCopy(RuxLocalSource* destination,
                                            const RuxLocalSource* source)
{
    // The destination is treated as unconstructed: a record it already named would not be
    // released. Use RuxLocalSourceAssign for a live handle.
    destination->impl = source->impl;
    RuxLocalSourceImplAddReference(destination->impl);
    return destination;
}

void RuxLocalSourceDestruct(RuxLocalSource* handle)
{
    RuxLocalSourceImplRemoveReference(handle->impl);
}

RuxLocalSource* RuxLocalSourceAssign(RuxLocalSource* destination, const RuxLocalSource* source)
{
    // The new reference first: when both name the same record, dropping the old one first could
    // free it while it is still to be copied.
    RuxLocalSourceImpl* old = destination->impl;
    RuxLocalSourceImplAddReference(source->impl);
    destination->impl = source->impl;
    // Assigning a sole handle to itself takes the count 1, 2, 1, so it never touches 0.
    RuxLocalSourceImplRemoveReference(old);
    return destination;
}

bool RuxLocalSourceEqual(const RuxLocalSource* a, const RuxLocalSource* b)
{
    // Identity, not content: two records with the same type and name are unequal.
    return a->impl == b->impl;
}

bool RuxLocalSourceLess(const RuxLocalSource* a, const RuxLocalSource* b)
{
    return a->impl < b->impl;
}

bool RuxLocalSourceSwap(RuxLocalSource* a, RuxLocalSource* b)
{
    // No counts change, because each record is still named by as many handles as before.
    RuxLocalSourceImpl* t = a->impl;
    a->impl = b->impl;
    b->impl = t;
    return true;
}

const RuxSource* RuxLocalSourceGetSource(const RuxLocalSource* handle)
{
    // Points into the record, so the result is usable only while some handle keeps the record
    // alive.
    return &Rec(handle)->source;
}

bool RuxLocalSourceSetProperties(RuxLocalSource* handle, const RuxVector_RuxProperty* properties)
{
    RuxLocalSourceImpl* r = Rec(handle);
    RuxMutexGuard guard(&r->mutex);
    return RuxSourceSetProperties(&r->source, properties);
}

uint32_t RuxLocalSourceGetSourceId(const RuxLocalSource* handle)
{
    RuxLocalSourceImpl* r = Rec(handle);
    RuxMutexGuard guard(&r->mutex);
    return r->source.id;
}

uint32_t RuxLocalSourceGetSecondaryId(const RuxLocalSource* handle)
{
    RuxLocalSourceImpl* r = Rec(handle);
    RuxMutexGuard guard(&r->mutex);
    // 0 stands for no secondary id.
    return r->source.hasSecondaryId ? r->source.secondaryId : 0;
}

RuxSourceType RuxLocalSourceGetType(const RuxLocalSource* handle)
{
    return Rec(handle)->source.type;
}

const char* RuxLocalSourceGetName(const RuxLocalSource* handle)
{
    const char* name = RuxSourceGetNameCStr(&Rec(handle)->source);
    // A null name and an empty one both give the placeholder.
    return name && *name ? name : "?";
}

void* RuxLocalSourceGetUserData(const RuxLocalSource* handle)
{
    return Rec(handle)->userData;
}

RuxClientSender* RuxLocalSourceGetSender(const RuxLocalSource* handle)
{
    RuxLocalSourceImpl* r = Rec(handle);
    RuxMutexGuard guard(&r->mutex);
    return r->sender;
}

// ---- Sender operations ----

bool RuxLocalSourceGetStatistics(const RuxLocalSource* handle, RuxClientSenderStatistics* out)
{
    RuxClientSender* sender = TakeSender(handle);
    if (!sender)
        return false;
    RuxClientSenderGetStatistics(sender, out);
    RuxClientSenderRelease(sender);
    return true;
}

bool RuxLocalSourceGetMedia(const RuxLocalSource* handle, RuxMedia* media)
{
    RuxClientSender* sender = TakeSender(handle);
    if (!sender)
        return false;
    const bool ok = RuxClientSenderGetEncoderCodec(sender, media);
    RuxClientSenderRelease(sender);
    return ok;
}

void RuxLocalSourceSetFecEnabled(RuxLocalSource* handle, bool enabled)
{
    RuxClientSender* sender = TakeSender(handle);
    if (!sender)
        return;
    RuxClientSenderSetFecEnabled(sender, enabled);
    RuxClientSenderRelease(sender);
}

bool RuxLocalSourceGetFecEnabled(const RuxLocalSource* handle)
{
    RuxClientSender* sender = TakeSender(handle);
    if (!sender)
        return false;
    RuxClientSenderRecord* record = RuxClientSenderGetRecord(sender);
    bool enabled = false;
    {
        // This is the sender's own mutex; the source's was already released in TakeSender. The
        // inner scope unlocks it before the release below, which may drop the last reference to
        // the sender.
        RuxMutexGuard guard(&record->mutex);
        enabled = record->fecEnabled;
    }
    RuxClientSenderRelease(sender);
    return enabled;
}

void RuxLocalSourceRequestIntra(RuxLocalSource* handle)
{
    RuxClientSender* sender = TakeSender(handle);
    if (!sender)
        return;
    RuxClientSenderRequestIntra(sender);
    RuxClientSenderRelease(sender);
}

// ---- Through the participant's media session ----

uint32_t RuxLocalSourceAdd(RuxLocalSource* handle)
{
    RuxLocalParticipant* lp = ParticipantOf(handle);
    // Without a participant the out-of-memory code is returned, so that result alone does not
    // prove an allocation failed.
    return lp ? RuxLocalParticipantAddLocalSource(lp, handle)
              : static_cast<uint32_t>(RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY);
}

void RuxLocalSourceRemove(RuxLocalSource* handle)
{
    if (RuxLocalParticipant* lp = ParticipantOf(handle))
        RuxLocalParticipantRemoveLocalSource(lp, handle);
}

int32_t RuxLocalSourceSendFrameResult(RuxLocalSource* handle, RuxFrameBase* frame)
{
    RuxLocalParticipant* lp = ParticipantOf(handle);
    if (!lp)
        return RUX_CLIENT_SEND_FRAME_NO_SENDER;
    // The session finds the sender by source id. The id is read anew for every frame because
    // adding the source changes it.
    return RuxClientMediaSessionSendFrame(&lp->mediaSession, RuxLocalSourceGetSourceId(handle),
                                          frame);
}

bool RuxLocalSourceSendFrame(RuxLocalSource* handle, RuxFrameBase* frame)
{
    // Any nonzero code becomes false, for example 2 while not yet connected; use the result
    // variant to tell the reasons apart.
    return RuxLocalSourceSendFrameResult(handle, frame) == 0;
}

bool RuxLocalSourceSelectCodec(RuxLocalSource* handle, const RuxMedia* codec)
{
    RuxLocalParticipant* lp = ParticipantOf(handle);
    return lp && RuxClientMediaSessionSelectCodec(&lp->mediaSession,
                                                  RuxLocalSourceGetSourceId(handle), codec);
}

uint32_t RuxLocalSourceGetMaxEncodeBitRate(const RuxLocalSource* handle)
{
    RuxLocalParticipant* lp = ParticipantOf(handle);
    if (!lp)
        return UINT32_MAX;
    // Asks the session, not the cap stored in the record: with 500000 stored but no participant,
    // the answer is still UINT32_MAX.
    return RuxClientMediaSessionGetMaxEncodeBitRateSource(&lp->mediaSession,
                                                          RuxLocalSourceGetSourceId(handle));
}

void RuxLocalSourceSetMaxEncodeBitRate(RuxLocalSource* handle, uint32_t bitsPerSecond)
{
    // Stored whether or not a participant exists. For a source with id 0, a cap of 500000 is only
    // recorded here and the session is not called.
    Rec(handle)->maxEncodeBitRate.store(bitsPerSecond, std::memory_order_relaxed);
    // Before adding there is no sender: adding hands the stored cap to the new one.
    RuxLocalParticipant* lp = ParticipantOf(handle);
    // Id 0 is the value a record is created with, so it marks a source that has not been given an
    // id by adding.
    if (lp && RuxLocalSourceGetSourceId(handle) != 0)
        RuxClientMediaSessionSetMaxEncodeBitRateSource(
            &lp->mediaSession, RuxLocalSourceGetSourceId(handle), bitsPerSecond);
}

bool RuxLocalSourceIsActive(const RuxLocalSource* handle)
{
    RuxLocalParticipant* lp = ParticipantOf(handle);
    return lp && RuxClientMediaSessionIsSenderActive(&lp->mediaSession,
                                                     RuxLocalSourceGetSourceId(handle));
}
