/*
 * Keeps the shared, reference-counted records behind the participant and source handles. A handle
 * copy or release goes through the AddReference and RemoveReference helpers, and the release that
 * brings a count to 0 destroys the record and returns its memory to the allocator it came from.
 * Participants and their listed sources refer to each other, so neither count can reach 0 until
 * the list has been emptied. UpdateRemoteSources matches incoming descriptions to listed sources
 * by id, building on TakeRemoteSources and AppendNewSource. Requests about a source's media are
 * passed on to the local participant found through the source's participant.
 */
#include "RuxRemoteParticipant.h"

#include <new>

#include "RuxClient.h"
#include "RuxLocalParticipant.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxTextHelpers.h"

// The record that copies of one source handle share. It is built by placement new in allocator
// memory, so its end takes an explicit destructor call and a deallocation of the same size.
struct RuxRemoteSourceImpl
{
    RuxMutex mutex;  // guards refCount and source
    RuxSource source;
    RuxRemoteParticipant participant;  // a counted reference for the source's whole life
    // A plain pointer that is not freed here. The accessors take the mutex for it too;
    // SourceDestruct reads it without the lock, when the count is already 0.
    void* userData;
    int32_t refCount;
    RuxAllocator* allocator;
};

// The record that copies of one participant handle share. The name, address and self flag are
// written only while it is built, which is why their getters take no lock.
struct RuxRemoteParticipantImpl
{
    RuxMutex mutex;  // guards refCount and sources
    RuxString name;
    RuxUri uri;
    RuxVector_RuxRemoteSource sources;
    int32_t generation;
    bool isSelf;
    void* userData;
    int32_t refCount;
    // Plain pointers with no reference behind them. The local participant must stay valid until
    // the last source of this participant is gone, because SourceDestruct reads its callbacks.
    RuxClientConference* conference;
    RuxLocalParticipant* localParticipant;
    RuxAllocator* allocator;
};

namespace
{
RuxLogCategory Category()
{
    return RuxClientGetLogCategory();
}

// The name as the participant's peer or conference sent it, made safe for one log line.
struct NameForLog
{
    // The text sits inside the object, 1025 bytes on the stack. A temporary lives until the end of
    // the full expression, so its text can be passed straight to a log call but must not be kept
    // afterwards.
    explicit NameForLog(const RuxString* name)
    {
        RuxTextEscapeForLog(reinterpret_cast<const uint8_t*>(RuxStringData(name)),
                            RuxStringLength(name), text, sizeof text);
    }
    char text[4 * 256 + 1];
};

void ParticipantAddReference(RuxRemoteParticipantImpl* r)
{
    RuxMutexGuard guard(&r->mutex);
    ++r->refCount;
    // The level is tested first so that the name is not escaped on each reference change while
    // DEBUG is off. Logging under the lock makes the printed count the one this call produced.
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Participant %s refs = %d (+)",
                NameForLog(&r->name).text, r->refCount);
}

void ParticipantRemoveReference(RuxRemoteParticipantImpl* r);

void SourceAddReference(RuxRemoteSourceImpl* r)
{
    RuxMutexGuard guard(&r->mutex);
    ++r->refCount;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Remote source %u refs = %d (+)", RuxSourceGetId(&r->source),
            r->refCount);
}

// Runs once the count is 0, with the record's own mutex released. The caller still has to give the
// memory back.
void SourceDestruct(RuxRemoteSourceImpl* r)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying remote source %u", RuxSourceGetId(&r->source));
    // The callback comes before any teardown because it is handed the participant handle stored in
    // this record. The slot is loaded once into a local, so the pointer tested is the pointer
    // called.
    if (RuxLocalParticipant* lp = r->participant.impl->localParticipant)
        if (const auto cb = lp->callbacks.remoteSourceGone.load())
            cb(lp, &r->participant, r->userData, lp->userData);
    // This may drop the participant's last reference and free that record as well, so nothing
    // after it may go through r->participant.
    RuxRemoteParticipantDestruct(&r->participant);
    RuxSourceDestruct(&r->source);
    RuxMutexDestruct(&r->mutex);
    // The parts with their own Destruct functions are already ended; this ends the object that
    // placement new began.
    r->~RuxRemoteSourceImpl();
}

// Whether this was the last reference is decided under the lock but acted on after it is released,
// because the mutex lies inside the record and the guard must not unlock a destroyed one. With two
// handles the first release goes from 2 to 1 and returns; the second goes from 1 to 0 and
// destroys.
void SourceRemoveReference(RuxRemoteSourceImpl* r)
{
    bool last = false;
    {
        RuxMutexGuard guard(&r->mutex);
        --r->refCount;
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Remote source %u refs = %d (-)",
                RuxSourceGetId(&r->source), r->refCount);
        last = r->refCount == 0;
    }
    if (!last)
        return;
    // Read now, since the record can no longer be read after SourceDestruct.
    RuxAllocator* allocator = r->allocator;
    SourceDestruct(r);
    RuxAllocatorDeallocate(allocator, r, sizeof(RuxRemoteSourceImpl));
}

// A listed source of this participant holds a reference to it, so a count of 0 means that none of
// its own sources is still in the list. The parts are torn down in the reverse order of their
// construction.
void ParticipantDestruct(RuxRemoteParticipantImpl* r)
{
    if (RuxLogIsEnabled(RUX_LOG_INFO, Category()))
        RUX_LOG(RUX_LOG_INFO, Category(), "Destroying remote participant %s",
                NameForLog(&r->name).text);
    RuxVector_RuxRemoteSourceDestruct(&r->sources);
    RuxUriDestruct(&r->uri);
    RuxStringDestruct(&r->name);
    RuxMutexDestruct(&r->mutex);
    r->~RuxRemoteParticipantImpl();
}

// Follows the same pattern as SourceRemoveReference: count under the lock, destroy outside it, and
// fetch the allocator before the record ends.
void ParticipantRemoveReference(RuxRemoteParticipantImpl* r)
{
    bool last = false;
    {
        RuxMutexGuard guard(&r->mutex);
        --r->refCount;
        if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Participant %s refs = %d (-)",
                    NameForLog(&r->name).text, r->refCount);
        last = r->refCount == 0;
    }
    if (!last)
        return;
    RuxAllocator* allocator = r->allocator;
    ParticipantDestruct(r);
    RuxAllocatorDeallocate(allocator, r, sizeof(RuxRemoteParticipantImpl));
}

// May be null, so callers test the result. No lock is taken, because the functions here set both
// pointers on the way only during construction.
RuxLocalParticipant* LocalOf(const RuxRemoteSource* handle)
{
    return handle->impl->participant.impl->localParticipant;
}

// A new source of the participant appended to list (and to the participant's sources); false,
// nothing kept, when it cannot be built or listed. Called with the participant's lock held.
bool AppendNewSource(RuxRemoteParticipant* participant, const RuxSource* description,
                     RuxVector_RuxRemoteSource* list)
{
    RuxRemoteParticipantImpl* r = participant->impl;
    RuxRemoteSource created;
    // Building the source copies the participant handle, which locks the participant's mutex again
    // on this thread. That works only because the mutex is recursive.
    if (!RuxRemoteSourceConstruct(&created, description, participant, r->allocator))
        return false;
    bool ok = RuxVector_RuxRemoteSourcePushBack(&r->sources, &created);
    if (ok && list && !RuxVector_RuxRemoteSourcePushBack(list, &created))
    {
        // Takes back the entry just appended, so that the participant does not list a source the
        // caller was not told about.
        RuxVector_RuxRemoteSourcePopBack(&r->sources);
        ok = false;
    }
    // Drops the reference from construction. With both lists filled the count goes 1, 2, 3 and
    // back to 2, one for each list; after a failure this was the only reference and the new record
    // ends here.
    RuxRemoteSourceDestruct(&created);
    return ok;
}
}  // namespace

// ---- Remote sources ----

RuxRemoteSource* RuxRemoteSourceConstruct(RuxRemoteSource* handle, const RuxSource* source,
                                          const RuxRemoteParticipant* participant,
                                          RuxAllocator* allocator)
{
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxRemoteSourceImpl));
    if (!storage)
        return nullptr;
    auto* r = new (storage) RuxRemoteSourceImpl;
    // The step that can fail comes before the mutex and the participant reference are set up, so
    // undoing it means only ending the object and returning the memory.
    if (!RuxSourceConstructCopy(&r->source, source))
    {
        r->~RuxRemoteSourceImpl();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxRemoteSourceImpl));
        return nullptr;
    }
    RuxMutexConstruct(&r->mutex);
    // Adds one to the participant's count, which keeps the participant alive as long as this
    // source exists.
    RuxRemoteParticipantConstructCopy(&r->participant, participant);
    r->userData = nullptr;
    r->refCount = 1;
    r->allocator = allocator;
    RUX_LOG(RUX_LOG_INFO, Category(), "Created remote source %u", RuxSourceGetId(&r->source));
    handle->impl = r;
    return handle;
}

// The destination is overwritten without a release, so it must not hold a reference yet. Use
// RuxRemoteSourceAssign for a handle that does.
RuxRemoteSource* RuxRemoteSourceConstructCopy(RuxRemoteSource* destination,
                                              const RuxRemoteSource* source)
{
    destination->impl = source->impl;
    SourceAddReference(destination->impl);
    return destination;
}

// The destination must already hold a live handle, whose reference is released. Assigning a sole
// handle to itself takes the count from 1 to 2 and back to 1, where releasing first would have
// destroyed the record.
RuxRemoteSource* RuxRemoteSourceAssign(RuxRemoteSource* destination, const RuxRemoteSource* source)
{
    // The new reference first: the old one may be the record's last.
    RuxRemoteSourceImpl* old = destination->impl;
    SourceAddReference(source->impl);
    destination->impl = source->impl;
    SourceRemoveReference(old);
    return destination;
}

// The pointer in the handle is not cleared, so the handle must be constructed again before any
// further use.
void RuxRemoteSourceDestruct(RuxRemoteSource* handle)
{
    SourceRemoveReference(handle->impl);
}

// Compares records, not ids: two sources built separately from the same description are different.
bool RuxRemoteSourceEqual(const RuxRemoteSource* a, const RuxRemoteSource* b)
{
    return a->impl == b->impl;
}

bool RuxRemoteSourceLess(const RuxRemoteSource* a, const RuxRemoteSource* b)
{
    return a->impl < b->impl;
}

// Each reference moves with its pointer, so the counts stay right without being touched and no
// record lock is needed.
bool RuxRemoteSourceSwap(RuxRemoteSource* a, RuxRemoteSource* b)
{
    RuxRemoteSourceImpl* t = a->impl;
    a->impl = b->impl;
    b->impl = t;
    return true;
}

RuxRemoteParticipant* RuxRemoteSourceGetParticipant(const RuxRemoteSource* handle)
{
    return &handle->impl->participant;
}

const RuxSource* RuxRemoteSourceGetSource(const RuxRemoteSource* handle)
{
    return &handle->impl->source;
}

// The copy is made under the lock, so an update on another thread cannot change the description
// halfway through.
bool RuxRemoteSourceCopySource(const RuxRemoteSource* handle, RuxSource* out)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    return RuxSourceConstructCopy(out, &handle->impl->source) != nullptr;
}

RuxSourceType RuxRemoteSourceGetType(const RuxRemoteSource* handle)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    return RuxSourceGetType(&handle->impl->source);
}

uint32_t RuxRemoteSourceGetSourceId(const RuxRemoteSource* handle)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    return RuxSourceGetId(&handle->impl->source);
}

// The renderer attaches its record on the signaling thread while its own threads read it.
void RuxRemoteSourceSetUserData(RuxRemoteSource* handle, void* data)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    handle->impl->userData = data;
}

void* RuxRemoteSourceGetUserData(const RuxRemoteSource* handle)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    return handle->impl->userData;
}

bool RuxRemoteSourceUpdate(RuxRemoteSource* handle, const RuxSource* source)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    return RuxSourceAssign(&handle->impl->source, source) != nullptr;
}

RuxLocalParticipant* RuxRemoteSourceGetLocalParticipant(const RuxRemoteSource* handle)
{
    return LocalOf(handle);
}

int32_t RuxRemoteSourceGetReferenceCount(const RuxRemoteSource* handle)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    return handle->impl->refCount;
}

// Like the five functions after it, this answers false when the participant was built without a
// local participant; otherwise the answer is the local participant's.
bool RuxRemoteSourceShow(RuxRemoteSource* handle, const RuxShowParameters* parameters)
{
    RuxLocalParticipant* lp = LocalOf(handle);
    return lp && RuxLocalParticipantShowRemoteSource(lp, handle, parameters);
}

bool RuxRemoteSourceShowAuto(RuxRemoteSource* handle)
{
    RuxLocalParticipant* lp = LocalOf(handle);
    return lp && RuxLocalParticipantShowRemoteSourceAuto(lp, handle);
}

bool RuxRemoteSourceHide(RuxRemoteSource* handle)
{
    RuxLocalParticipant* lp = LocalOf(handle);
    return lp && RuxLocalParticipantHideRemoteSource(lp, handle);
}

bool RuxRemoteSourceGetStatistics(const RuxRemoteSource* handle, RuxClientReceiverStatistics* out)
{
    RuxLocalParticipant* lp = LocalOf(handle);
    return lp && RuxLocalParticipantGetRemoteSourceStatistics(lp, handle, out);
}

bool RuxRemoteSourceGetMedia(const RuxRemoteSource* handle, RuxMedia* media)
{
    RuxLocalParticipant* lp = LocalOf(handle);
    return lp && RuxLocalParticipantGetRemoteSourceMedia(lp, handle, media);
}

bool RuxRemoteSourceDecoderControl(RuxRemoteSource* handle, uint64_t value)
{
    RuxLocalParticipant* lp = LocalOf(handle);
    return lp && RuxLocalParticipantDecoderControl(lp, handle, value);
}

// ---- Remote participants ----

RuxRemoteParticipant* RuxRemoteParticipantConstruct(RuxRemoteParticipant* handle, const char* name,
                                                    const RuxUri* uri,
                                                    const RuxVector_RuxSource* sources,
                                                    RuxClientConference* conference,
                                                    RuxLocalParticipant* localParticipant,
                                                    RuxAllocator* allocator)
{
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxRemoteParticipantImpl));
    if (!storage)
        return nullptr;
    auto* r = new (storage) RuxRemoteParticipantImpl;
    // built says how far construction got: 1 means the mutex only, 2 the mutex and the name. A
    // failed name therefore calls undo(1), and a failed address undo(2), which destructs the name
    // too. A new step that can fail needs its own number here.
    auto undo = [&](int built) -> RuxRemoteParticipant*
    {
        if (built >= 2)
            RuxStringDestruct(&r->name);
        RuxMutexDestruct(&r->mutex);
        r->~RuxRemoteParticipantImpl();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxRemoteParticipantImpl));
        return nullptr;
    };
    RuxMutexConstruct(&r->mutex);
    if (!RuxStringConstructCStr(&r->name, name ? name : "", allocator))
        return undo(1);
    if (!RuxUriConstructCopy(&r->uri, uri))
        return undo(2);
    // Has no failure to handle, so it stands after the steps that can fail and undo needs no case
    // for it.
    RuxVector_RuxRemoteSourceConstructDefault(&r->sources, allocator);
    r->generation = RUX_CLIENTCONFERENCE_NOT_SELECTED;
    // Decided once from the address; without a local participant it is false.
    r->isSelf = localParticipant && RuxLocalParticipantIsLocalUri(localParticipant, uri);
    r->userData = nullptr;
    r->refCount = 1;
    r->conference = conference;
    r->localParticipant = localParticipant;
    r->allocator = allocator;
    // Must be set, along with the count, before the sources are built: AppendNewSource reads the
    // record through this handle and each source copies it.
    handle->impl = r;
    if (sources)
    {
        // AppendNewSource expects the lock to be held. Each source adds a reference, so a
        // participant built with three sources leaves here with a count of 4, and releasing the
        // caller's handle alone would bring it only to 3.
        RuxMutexGuard guard(&r->mutex);
        for (size_t i = 0; i < RuxVector_RuxSourceSize(sources); ++i)
            AppendNewSource(handle, RuxVector_RuxSourceAtConst(sources, i), nullptr);
    }
    if (RuxLogIsEnabled(RUX_LOG_INFO, Category()))
        RUX_LOG(RUX_LOG_INFO, Category(), "Created remote participant %s",
                NameForLog(&r->name).text);
    return handle;
}

// As with sources, the destination must not hold a reference yet, because nothing is released.
RuxRemoteParticipant* RuxRemoteParticipantConstructCopy(RuxRemoteParticipant* destination,
                                                        const RuxRemoteParticipant* source)
{
    destination->impl = source->impl;
    ParticipantAddReference(destination->impl);
    return destination;
}

// The new reference is taken before the old one is dropped, so assigning a handle to itself cannot
// free the record.
RuxRemoteParticipant* RuxRemoteParticipantAssign(RuxRemoteParticipant* destination,
                                                 const RuxRemoteParticipant* source)
{
    RuxRemoteParticipantImpl* old = destination->impl;
    ParticipantAddReference(source->impl);
    destination->impl = source->impl;
    ParticipantRemoveReference(old);
    return destination;
}

void RuxRemoteParticipantDestruct(RuxRemoteParticipant* handle)
{
    ParticipantRemoveReference(handle->impl);
}

bool RuxRemoteParticipantEqual(const RuxRemoteParticipant* a, const RuxRemoteParticipant* b)
{
    return a->impl == b->impl;
}

bool RuxRemoteParticipantLess(const RuxRemoteParticipant*, const RuxRemoteParticipant*)
{
    return false;
}

bool RuxRemoteParticipantSwap(RuxRemoteParticipant* a, RuxRemoteParticipant* b)
{
    RuxRemoteParticipantImpl* t = a->impl;
    a->impl = b->impl;
    b->impl = t;
    return true;
}

// Points into the record, so it is valid only while some handle keeps the participant alive.
const char* RuxRemoteParticipantGetName(const RuxRemoteParticipant* handle)
{
    return RuxStringCStr(&handle->impl->name);
}

const RuxUri* RuxRemoteParticipantGetUri(const RuxRemoteParticipant* handle)
{
    return &handle->impl->uri;
}

bool RuxRemoteParticipantIsSelf(const RuxRemoteParticipant* handle)
{
    return handle->impl->isSelf;
}

RuxLocalParticipant* RuxRemoteParticipantGetLocalParticipant(const RuxRemoteParticipant* handle)
{
    return handle->impl->localParticipant;
}

RuxClientConference* RuxRemoteParticipantGetConference(const RuxRemoteParticipant* handle)
{
    return handle->impl->conference;
}

void RuxRemoteParticipantSetUserData(RuxRemoteParticipant* handle, void* data)
{
    handle->impl->userData = data;
}

void* RuxRemoteParticipantGetUserData(const RuxRemoteParticipant* handle)
{
    return handle->impl->userData;
}

void RuxRemoteParticipantSetGeneration(RuxRemoteParticipant* handle, int32_t generation)
{
    handle->impl->generation = generation;
}

int32_t RuxRemoteParticipantGetGeneration(const RuxRemoteParticipant* handle)
{
    return handle->impl->generation;
}

int32_t RuxRemoteParticipantGetReferenceCount(const RuxRemoteParticipant* handle)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    return handle->impl->refCount;
}

// On failure the entries appended so far stay in out, unlike in TakeRemoteSources, which removes
// them again.
bool RuxRemoteParticipantGetRemoteSources(RuxRemoteParticipant* handle,
                                          RuxVector_RuxRemoteSource* out)
{
    RuxRemoteParticipantImpl* r = handle->impl;
    RuxMutexGuard guard(&r->mutex);
    for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&r->sources); ++i)
        if (!RuxVector_RuxRemoteSourcePushBack(out,
                                               RuxVector_RuxRemoteSourceAtConst(&r->sources, i)))
            return false;
    return true;
}

bool RuxRemoteParticipantTakeRemoteSources(RuxRemoteParticipant* handle,
                                           RuxVector_RuxRemoteSource* out)
{
    RuxRemoteParticipantImpl* r = handle->impl;
    RuxMutexGuard guard(&r->mutex);
    // Marks where this call's entries begin, so a failure can be undone without touching what the
    // caller already had in out.
    const size_t start = RuxVector_RuxRemoteSourceSize(out);
    // Into an empty vector the list moves whole: whoever drops a participant can always break
    // the references between it and its sources, also when memory is short.
    if (start == 0 && RuxVectorGetAllocator(out) == RuxVectorGetAllocator(&r->sources))
    {
        // The references move with the storage, so no count changes, and the participant is left
        // with the empty vector that out was.
        RuxVectorSwap(out, &r->sources);
        return true;
    }
    for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&r->sources); ++i)
        if (!RuxVector_RuxRemoteSourcePushBack(out,
                                               RuxVector_RuxRemoteSourceAtConst(&r->sources, i)))
        {
            // If out came with 2 entries and the third of three sources fails, out has grown to 4
            // and is popped back to 2.
            while (RuxVector_RuxRemoteSourceSize(out) > start)
                RuxVector_RuxRemoteSourcePopBack(out);
            return false;
        }
    // Cleared only after every copy succeeded. Each source then still has its reference in out, so
    // clearing the list destroys none of them.
    RuxVector_RuxRemoteSourceClear(&r->sources);
    return true;
}

// The source is appended as given, without a look at its id, so one that is already listed is
// listed again.
bool RuxRemoteParticipantAddRemoteSource(RuxRemoteParticipant* handle,
                                         const RuxRemoteSource* source)
{
    RuxMutexGuard guard(&handle->impl->mutex);
    return RuxVector_RuxRemoteSourcePushBack(&handle->impl->sources, source);
}

// With sources 1, 2, 3 listed, descriptions 2, 4 and removed empty, all three first move to
// removed. Id 2 goes back to the list and into updated, id 4 is created and goes into added, which
// leaves the list as 2, 4 and removed as 1, 3.
bool RuxRemoteParticipantUpdateRemoteSources(RuxRemoteParticipant* handle,
                                             const RuxVector_RuxSource* sources,
                                             RuxVector_RuxRemoteSource* added,
                                             RuxVector_RuxRemoteSource* removed,
                                             RuxVector_RuxRemoteSource* updated)
{
    RuxRemoteParticipantImpl* r = handle->impl;
    const size_t start = RuxVector_RuxRemoteSourceSize(removed);
    // Held across the whole update, so other threads do not see the list while it is emptied and
    // refilled. The calls below lock the same recursive mutex again.
    RuxMutexGuard guard(&r->mutex);
    // Every current source becomes a candidate for removal; a failed move changes nothing.
    if (!RuxRemoteParticipantTakeRemoteSources(handle, removed))
        return false;
    bool complete = true;
    for (size_t d = 0; d < RuxVector_RuxSourceSize(sources); ++d)
    {
        const RuxSource* description = RuxVector_RuxSourceAtConst(sources, d);
        const uint32_t id = RuxSourceGetId(description);
        RuxRemoteSource* match = nullptr;
        // Searches only what this call moved. A matched entry is erased from removed, so a second
        // description with the same id finds nothing and gets a new source.
        for (size_t i = start; !match && i < RuxVector_RuxRemoteSourceSize(removed); ++i)
        {
            RuxRemoteSource* candidate = RuxVector_RuxRemoteSourceAt(removed, i);
            // Takes the source's lock while the participant's is held. Code that needs both must
            // keep this order, since the reverse could deadlock.
            if (RuxRemoteSourceGetSourceId(candidate) == id)
                match = candidate;
        }
        if (!match)
        {
            // The call stands to the left of && so that it still runs after an earlier failure;
            // the same holds for the two calls further down.
            complete = AppendNewSource(handle, description, added) && complete;
            continue;
        }
        // A kept source that cannot be listed again stays among the removed ones, which is what
        // it then is.
        if (!RuxVector_RuxRemoteSourcePushBack(&r->sources, match))
        {
            complete = false;
            continue;
        }
        // A failure here or on the next line only makes the result false. The source stays listed,
        // with its old description or missing from updated.
        complete = RuxRemoteSourceUpdate(match, description) && complete;
        complete = RuxVector_RuxRemoteSourcePushBack(updated, match) && complete;
        // Must come last, because match points into removed and is not valid after the erase. The
        // reference now in the participant's list keeps the source alive.
        RuxVector_RuxRemoteSourceErase(removed, match);
    }
    return complete;
}
