#pragma once
// RuxLocalSource: one medium the local endpoint sends (a camera, a microphone, a shared window, or
// media fed in by the application). The application creates a source, adds it to its local
// participant to start sending, feeds it frames and removes it to stop; a removed source may be
// added again and then gets new RTP source ids.
//
// Ownership: a RuxLocalSource is a handle of one pointer to a shared record (RuxLocalSourceImpl).
// Copying a handle adds a reference, destructing it drops one, and the record is freed to its
// allocator with its last reference. Handles are held by the application, by the participant's
// list of added sources and by the source's sender in the media session.
//
// Threads: handles may be copied and dropped on any thread; the record's mutex guards the
// reference count, the description's ids and the sender pointer. Frames may be sent from capture
// and encoder threads while the application adds and removes the source on its own threads. The
// sender operations take a counted reference of the sender under the mutex and work on it after
// unlocking, so a concurrent removal cannot free the sender under them.
//
// Log category "RuxClient": creation and destruction at INFO, every reference change at DEBUG.

#include <atomic>

#include "RuxMedia.h"
#include "RuxMutex.h"
#include "RuxSource.h"
#include "RuxVector.h"

struct RuxClientSender;
struct RuxClientSenderStatistics;
struct RuxFrameBase;
struct RuxLocalParticipant;

struct RuxLocalSourceImpl
{
    RuxMutex mutex;  // guards refCount, the ids in source and sender
    RuxSource source;
    RuxClientSender* sender;  // while added; null before adding and after removal
    void* userData;
    int32_t refCount;
    // Cleared when the participant is destructed while the application still holds the source.
    std::atomic<RuxLocalParticipant*> localParticipant;
    RuxAllocator* allocator;
    std::atomic<uint32_t> maxEncodeBitRate;  // UINT32_MAX: no cap
};

struct RuxLocalSource
{
    RuxLocalSourceImpl* impl;
};

// ---- The record ----
// A record of the type with id 0 and the name (null: none) in storage from allocator, with one
// reference held by handle; null (handle untouched) when it cannot be built.
RuxLocalSource* RuxLocalSourceConstruct(RuxLocalSource* handle, RuxSourceType type,
                                        const char* name, void* userData,
                                        RuxLocalParticipant* participant, RuxAllocator* allocator);
RuxLocalSourceImpl* RuxLocalSourceImplConstruct(RuxLocalSourceImpl* record, const RuxSource* source,
                                                void* userData, RuxLocalParticipant* participant,
                                                RuxAllocator* allocator);
void RuxLocalSourceImplDestruct(RuxLocalSourceImpl* record);
void RuxLocalSourceImplAddReference(RuxLocalSourceImpl* record);
// The last reference destructs the record and gives its storage back.
void RuxLocalSourceImplRemoveReference(RuxLocalSourceImpl* record);

// ---- Handles (the element operations of the generic containers) ----
RuxLocalSource* RuxLocalSourceConstructCopy(RuxLocalSource* destination,
                                            const RuxLocalSource* source);
void RuxLocalSourceDestruct(RuxLocalSource* handle);
// Safe when both name the same record, also when destination holds its last reference.
RuxLocalSource* RuxLocalSourceAssign(RuxLocalSource* destination, const RuxLocalSource* source);
bool RuxLocalSourceEqual(const RuxLocalSource* a, const RuxLocalSource* b);
// Orders by record address (handles have no natural order).
bool RuxLocalSourceLess(const RuxLocalSource* a, const RuxLocalSource* b);
bool RuxLocalSourceSwap(RuxLocalSource* a, RuxLocalSource* b);

RUX_VALUE_OPS(RuxLocalSource);
RUX_VECTOR_INSTANCE(RuxLocalSource);

// The description; its ids change when the source is added.
const RuxSource* RuxLocalSourceGetSource(const RuxLocalSource* handle);
// False when the properties cannot be copied (the old ones stay).
bool RuxLocalSourceSetProperties(RuxLocalSource* handle, const RuxVector_RuxProperty* properties);
uint32_t RuxLocalSourceGetSourceId(const RuxLocalSource* handle);
uint32_t RuxLocalSourceGetSecondaryId(const RuxLocalSource* handle);
RuxSourceType RuxLocalSourceGetType(const RuxLocalSource* handle);
// "?" when the source has no name.
const char* RuxLocalSourceGetName(const RuxLocalSource* handle);
void* RuxLocalSourceGetUserData(const RuxLocalSource* handle);
// The sender while the source is added, null otherwise; valid only while the source stays added
// (no reference is taken).
RuxClientSender* RuxLocalSourceGetSender(const RuxLocalSource* handle);

// ---- Sender operations (false, nothing done, without a sender) ----
bool RuxLocalSourceGetStatistics(const RuxLocalSource* handle, RuxClientSenderStatistics* out);
// The codec the sender encodes with, constructed into media; false without an encoder.
bool RuxLocalSourceGetMedia(const RuxLocalSource* handle, RuxMedia* media);
void RuxLocalSourceSetFecEnabled(RuxLocalSource* handle, bool enabled);
bool RuxLocalSourceGetFecEnabled(const RuxLocalSource* handle);
// A full intra request to the sender's encoder, when it has one.
void RuxLocalSourceRequestIntra(RuxLocalSource* handle);

// ---- Through the participant's media session ----
// RuxLocalParticipantAddLocalSource's result (4 when the participant is gone).
uint32_t RuxLocalSourceAdd(RuxLocalSource* handle);
void RuxLocalSourceRemove(RuxLocalSource* handle);
// True when the media session took the frame (RuxLocalSourceSendFrameResult answered 0).
bool RuxLocalSourceSendFrame(RuxLocalSource* handle, RuxFrameBase* frame);
// RuxClientMediaSessionSendFrame's code: 0 sent, 1 no sender, 7 no media connection for the
// type, 2 not yet connected, else the sender's code.
int32_t RuxLocalSourceSendFrameResult(RuxLocalSource* handle, RuxFrameBase* frame);
bool RuxLocalSourceSelectCodec(RuxLocalSource* handle, const RuxMedia* codec);
// The sender's maximum bit rate (its override, else its encoder's); UINT32_MAX without one.
uint32_t RuxLocalSourceGetMaxEncodeBitRate(const RuxLocalSource* handle);
// Stored in the record (a later sender gets it when the source is added) and given to the
// current sender, which uses it at the next allocation. UINT32_MAX: no cap.
void RuxLocalSourceSetMaxEncodeBitRate(RuxLocalSource* handle, uint32_t bitsPerSecond);
bool RuxLocalSourceIsActive(const RuxLocalSource* handle);
