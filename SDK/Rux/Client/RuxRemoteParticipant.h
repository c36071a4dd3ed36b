#pragma once
// RuxRemoteParticipant and RuxRemoteSource: another endpoint of a call as this side sees it, and
// one of the media sources it offers.
//
// Ownership: both are handles of one pointer to a shared record. Copying a handle adds a
// reference, destructing it drops one, and the record goes back to its allocator with its last
// handle. Each source holds a reference of its participant and the participant's list holds one
// of each source, so whoever drops a participant takes its sources out first (TakeRemoteSources,
// or UpdateRemoteSources with an empty list); the local participant does so for the peer.
//
// Threads: handles are copied and released on any thread. Each record has its own recursive
// mutex for its count and, for a participant, its source list, for a source, its description.
// No record lock is held while a record is freed or the source-destroyed callback runs. The
// generation, the self flag and the user data are not locked: the conference writes the
// generation under its own lock, the self flag is fixed at creation, the user data is the
// application's.
//
// Log category "RuxClient": creation and destruction at INFO, every reference change at DEBUG.

#include "RuxClientReceiver.h"
#include "RuxMedia.h"
#include "RuxShowParameters.h"
#include "RuxSource.h"
#include "RuxUri.h"
#include "RuxVector.h"

struct RuxClientConference;
struct RuxLocalParticipant;
struct RuxRemoteParticipantImpl;
struct RuxRemoteSourceImpl;

// Generation of a participant that is not in the user-selected list.
#define RUX_CLIENTCONFERENCE_NOT_SELECTED 24

struct RuxRemoteParticipant
{
    RuxRemoteParticipantImpl* impl;
};

struct RuxRemoteSource
{
    RuxRemoteSourceImpl* impl;
};

// ---- Remote sources ----
// A source of participant described by source, with the only reference in handle; null (handle
// untouched) when it cannot be built.
RuxRemoteSource* RuxRemoteSourceConstruct(RuxRemoteSource* handle, const RuxSource* source,
                                          const RuxRemoteParticipant* participant,
                                          RuxAllocator* allocator);
RuxRemoteSource* RuxRemoteSourceConstructCopy(RuxRemoteSource* destination,
                                              const RuxRemoteSource* source);
// Safe when both name the same record, also when destination holds its last reference.
RuxRemoteSource* RuxRemoteSourceAssign(RuxRemoteSource* destination, const RuxRemoteSource* source);
void RuxRemoteSourceDestruct(RuxRemoteSource* handle);
bool RuxRemoteSourceEqual(const RuxRemoteSource* a, const RuxRemoteSource* b);
// Orders by record address (handles have no natural order).
bool RuxRemoteSourceLess(const RuxRemoteSource* a, const RuxRemoteSource* b);
bool RuxRemoteSourceSwap(RuxRemoteSource* a, RuxRemoteSource* b);

RUX_VALUE_OPS(RuxRemoteSource);
RUX_VECTOR_INSTANCE(RuxRemoteSource);

// The participant's handle kept in the record (no reference for the caller).
RuxRemoteParticipant* RuxRemoteSourceGetParticipant(const RuxRemoteSource* handle);
// The description as last received; valid while no update runs on another thread.
const RuxSource* RuxRemoteSourceGetSource(const RuxRemoteSource* handle);
// A copy of the description into out (constructed); false when it cannot be copied.
bool RuxRemoteSourceCopySource(const RuxRemoteSource* handle, RuxSource* out);
RuxSourceType RuxRemoteSourceGetType(const RuxRemoteSource* handle);
uint32_t RuxRemoteSourceGetSourceId(const RuxRemoteSource* handle);
void RuxRemoteSourceSetUserData(RuxRemoteSource* handle, void* data);
void* RuxRemoteSourceGetUserData(const RuxRemoteSource* handle);
// False (the old description kept) when the new one cannot be copied.
bool RuxRemoteSourceUpdate(RuxRemoteSource* handle, const RuxSource* source);
RuxLocalParticipant* RuxRemoteSourceGetLocalParticipant(const RuxRemoteSource* handle);

// Through the local participant of the source's participant: the conference when it has one,
// otherwise the call's signaling session; false when neither can carry the request.
bool RuxRemoteSourceShow(RuxRemoteSource* handle, const RuxShowParameters* parameters);
bool RuxRemoteSourceShowAuto(RuxRemoteSource* handle);
// Releases the decoder first, also when the request then fails.
bool RuxRemoteSourceHide(RuxRemoteSource* handle);
bool RuxRemoteSourceGetStatistics(const RuxRemoteSource* handle, RuxClientReceiverStatistics* out);
bool RuxRemoteSourceGetMedia(const RuxRemoteSource* handle, RuxMedia* media);
bool RuxRemoteSourceDecoderControl(RuxRemoteSource* handle, uint64_t value);

// ---- Remote participants ----
// A participant with one source per description, in order, and the only handle in handle; null
// (handle untouched) when the record cannot be built. A source that cannot be built is left out.
// conference is null for the peer of a direct call.
RuxRemoteParticipant* RuxRemoteParticipantConstruct(RuxRemoteParticipant* handle, const char* name,
                                                    const RuxUri* uri,
                                                    const RuxVector_RuxSource* sources,
                                                    RuxClientConference* conference,
                                                    RuxLocalParticipant* localParticipant,
                                                    RuxAllocator* allocator);
RuxRemoteParticipant* RuxRemoteParticipantConstructCopy(RuxRemoteParticipant* destination,
                                                        const RuxRemoteParticipant* source);
RuxRemoteParticipant* RuxRemoteParticipantAssign(RuxRemoteParticipant* destination,
                                                 const RuxRemoteParticipant* source);
void RuxRemoteParticipantDestruct(RuxRemoteParticipant* handle);
bool RuxRemoteParticipantEqual(const RuxRemoteParticipant* a, const RuxRemoteParticipant* b);
// Participants have no order: always false.
bool RuxRemoteParticipantLess(const RuxRemoteParticipant* a, const RuxRemoteParticipant* b);
bool RuxRemoteParticipantSwap(RuxRemoteParticipant* a, RuxRemoteParticipant* b);

RUX_VALUE_OPS(RuxRemoteParticipant);
RUX_VECTOR_INSTANCE(RuxRemoteParticipant);

const char* RuxRemoteParticipantGetName(const RuxRemoteParticipant* handle);
const RuxUri* RuxRemoteParticipantGetUri(const RuxRemoteParticipant* handle);
bool RuxRemoteParticipantIsSelf(const RuxRemoteParticipant* handle);
RuxLocalParticipant* RuxRemoteParticipantGetLocalParticipant(const RuxRemoteParticipant* handle);
RuxClientConference* RuxRemoteParticipantGetConference(const RuxRemoteParticipant* handle);
void RuxRemoteParticipantSetUserData(RuxRemoteParticipant* handle, void* data);
void* RuxRemoteParticipantGetUserData(const RuxRemoteParticipant* handle);
void RuxRemoteParticipantSetGeneration(RuxRemoteParticipant* handle, int32_t generation);
int32_t RuxRemoteParticipantGetGeneration(const RuxRemoteParticipant* handle);
// The reference count (for tests and logs; it may change at once on other threads).
int32_t RuxRemoteParticipantGetReferenceCount(const RuxRemoteParticipant* handle);
int32_t RuxRemoteSourceGetReferenceCount(const RuxRemoteSource* handle);

// Appends copies of the current sources (a snapshot; out is not cleared); false when out could
// not take them all.
bool RuxRemoteParticipantGetRemoteSources(RuxRemoteParticipant* handle,
                                          RuxVector_RuxRemoteSource* out);
// Appends the current sources and empties the list; false (the list kept) when out could not
// take them all.
bool RuxRemoteParticipantTakeRemoteSources(RuxRemoteParticipant* handle,
                                           RuxVector_RuxRemoteSource* out);
bool RuxRemoteParticipantAddRemoteSource(RuxRemoteParticipant* handle,
                                         const RuxRemoteSource* source);
// Brings the list in step with the descriptions, in their order: a kept id is updated and
// appended to updated, a new one is created and appended to added, and what is no longer named is
// appended to removed. Only entries this call appends are looked at in the three vectors. A source
// that cannot be created, or an entry that cannot be appended, is left out of every list: what is
// reported was created and is listed. False when anything was left out.
bool RuxRemoteParticipantUpdateRemoteSources(RuxRemoteParticipant* handle,
                                             const RuxVector_RuxSource* sources,
                                             RuxVector_RuxRemoteSource* added,
                                             RuxVector_RuxRemoteSource* removed,
                                             RuxVector_RuxRemoteSource* updated);
