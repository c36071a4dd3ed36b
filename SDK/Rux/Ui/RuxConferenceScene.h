/*
 * Sets up a three-level interface in C style: a scene creates participants, a participant creates
 * streams, and each of these records begins with a pointer to a constant table of functions
 * supplied by the implementation. Requests go down through free functions that take the record
 * first and reach the matching table entry. News comes back up through one callback stored in the
 * scene, which receives an array of stream changes and an array of slot changes together. Those
 * changes are plain value records with their own construct, copy, assign and compare functions,
 * and a vector of each is instantiated here. Construct functions fill storage that the caller
 * provides, so a scene, participant or stream record can sit inside a larger object.
 */
#pragma once
// RuxConferenceScene: the interface between the video renderer of the application framework and
// whatever draws the conference: a table of 19 operations with a change callback and user data,
// the participant and stream records the operations hand out, and the value types that report
// which streams are shown, in which slot and at which size. This module holds only the dispatch
// and the value types; the one implementation (slots, layout, change reporting) belongs to the
// application framework.
//
// Threads: the dispatchers add nothing; what may be called from where is the implementation's
// contract. The change callback must not call back into operations that take the implementation's
// lock.

#include <cstdint>

#include "RuxTime.h"
#include "RuxValueOps.h"
#include "RuxVector.h"
#include "RuxVideoFrame.h"
#include "RuxWindow.h"

// Declared ahead because the tables and change records below name these types by pointer before
// their definitions appear.
struct RuxConferenceScene;
struct RuxConferenceSceneParticipant;
struct RuxConferenceSceneStream;

// ---- Value types ----
struct RuxConferenceSceneStreamParameters
{
    // Width, height and frame rate together form one value: 640 x 360 at 30 and 640 x 360 at 15 do
    // not compare equal.
    int32_t width;
    int32_t height;
    int32_t frameRate;
};
RuxConferenceSceneStreamParameters* RuxConferenceSceneStreamParametersConstruct(
    RuxConferenceSceneStreamParameters* p, int32_t width, int32_t height, int32_t frameRate);
// For storage that holds no value yet; use the assign function when the target was constructed
// before. The same split applies to both change records.
RuxConferenceSceneStreamParameters* RuxConferenceSceneStreamParametersConstructCopy(
    RuxConferenceSceneStreamParameters* p, const RuxConferenceSceneStreamParameters* other);
RuxConferenceSceneStreamParameters* RuxConferenceSceneStreamParametersAssign(
    RuxConferenceSceneStreamParameters* p, const RuxConferenceSceneStreamParameters* other);
void RuxConferenceSceneStreamParametersDestruct(RuxConferenceSceneStreamParameters* p);
bool RuxConferenceSceneStreamParametersEqual(const RuxConferenceSceneStreamParameters* a,
                                             const RuxConferenceSceneStreamParameters* b);
int32_t RuxConferenceSceneStreamParametersGetWidth(const RuxConferenceSceneStreamParameters* p);
int32_t RuxConferenceSceneStreamParametersGetHeight(const RuxConferenceSceneStreamParameters* p);
int32_t RuxConferenceSceneStreamParametersGetFrameRate(const RuxConferenceSceneStreamParameters* p);

// State 0: no slot, wanted size to be cleared; 1: a slot outside the shown range, parameters give
// the wanted size; 2: a slot inside the shown range (sized by the slot changes), or no slot while
// keeping parameters.
struct RuxConferenceSceneStreamChange
{
    // Stored and compared as a bare address. Building, copying or comparing a record must not look
    // inside the stream, and the record says nothing about how long the stream lives.
    RuxConferenceSceneStream* stream;
    int32_t state;
    // Tells absent parameters from real ones, so a reader need not take a size of 0 as a sign.
    // State 1 does not guarantee it: constructing with state 1 and null parameters leaves it
    // false, and the getter then returns null.
    bool hasParameters;                             // only with state 1
    // Held by value, so the record does not depend on the object whose address was passed to the
    // constructor.
    RuxConferenceSceneStreamParameters parameters;  // all 0 when absent
};
// parameters may be null; they are kept only with state 1.
RuxConferenceSceneStreamChange* RuxConferenceSceneStreamChangeConstruct(
    RuxConferenceSceneStreamChange* c, RuxConferenceSceneStream* stream, int32_t state,
    const RuxConferenceSceneStreamParameters* parameters);
// Carries over the stream pointer, the state and the parameters, so that the copy compares equal
// to its source.
RuxConferenceSceneStreamChange* RuxConferenceSceneStreamChangeConstructCopy(
    RuxConferenceSceneStreamChange* c, const RuxConferenceSceneStreamChange* other);
RuxConferenceSceneStreamChange* RuxConferenceSceneStreamChangeAssign(
    RuxConferenceSceneStreamChange* c, const RuxConferenceSceneStreamChange* other);
void RuxConferenceSceneStreamChangeDestruct(RuxConferenceSceneStreamChange* c);
// Member by member.
bool RuxConferenceSceneStreamChangeEqual(const RuxConferenceSceneStreamChange* a,
                                         const RuxConferenceSceneStreamChange* b);
// Changes are not ordered: always false.
bool RuxConferenceSceneStreamChangeLess(const RuxConferenceSceneStreamChange* a,
                                        const RuxConferenceSceneStreamChange* b);
bool RuxConferenceSceneStreamChangeSwap(RuxConferenceSceneStreamChange* a,
                                        RuxConferenceSceneStreamChange* b);
RuxConferenceSceneStream* RuxConferenceSceneStreamChangeGetStream(
    const RuxConferenceSceneStreamChange* c);
// Check this before relying on the parameters: for states 0 and 2 the getter below returns null
// even if the constructor was given some.
int32_t RuxConferenceSceneStreamChangeGetState(const RuxConferenceSceneStreamChange* c);
// Null when absent.
const RuxConferenceSceneStreamParameters* RuxConferenceSceneStreamChangeGetParameters(
    const RuxConferenceSceneStreamChange* c);
// Both macros receive just the type name and stand after the functions of the record. Keep that
// order and the naming pattern when adding another record type.
RUX_VALUE_OPS(RuxConferenceSceneStreamChange);
RUX_VECTOR_INSTANCE(RuxConferenceSceneStreamChange);

// Describes a position on screen rather than a stream. A stream that is inside the shown range
// (state 2) has no size in its own change; the size travels in the record of its slot.
struct RuxConferenceSceneSlotChange
{
    int32_t index;  // from 0
    bool active;
    // Follows from active at construction: slot 3 built active with 640 x 360 at 30 keeps those
    // values, while slot 4 built inactive from the same parameters reports none.
    bool hasParameters;  // only when active
    RuxConferenceSceneStreamParameters parameters;
};
RuxConferenceSceneSlotChange* RuxConferenceSceneSlotChangeConstruct(
    RuxConferenceSceneSlotChange* c, int32_t index, bool active,
    const RuxConferenceSceneStreamParameters* parameters);
RuxConferenceSceneSlotChange* RuxConferenceSceneSlotChangeConstructCopy(
    RuxConferenceSceneSlotChange* c, const RuxConferenceSceneSlotChange* other);
RuxConferenceSceneSlotChange* RuxConferenceSceneSlotChangeAssign(
    RuxConferenceSceneSlotChange* c, const RuxConferenceSceneSlotChange* other);
void RuxConferenceSceneSlotChangeDestruct(RuxConferenceSceneSlotChange* c);
bool RuxConferenceSceneSlotChangeEqual(const RuxConferenceSceneSlotChange* a,
                                       const RuxConferenceSceneSlotChange* b);
// Gives no order here either, not even by index: slot 3 is not less than slot 4, nor 4 less than
// 3. Sorting with it arranges nothing, and two records that are both "not less" may still differ,
// so use the equality function to compare.
bool RuxConferenceSceneSlotChangeLess(const RuxConferenceSceneSlotChange* a,
                                      const RuxConferenceSceneSlotChange* b);
bool RuxConferenceSceneSlotChangeSwap(RuxConferenceSceneSlotChange* a,
                                      RuxConferenceSceneSlotChange* b);
int32_t RuxConferenceSceneSlotChangeGetIndex(const RuxConferenceSceneSlotChange* c);
bool RuxConferenceSceneSlotChangeIsActive(const RuxConferenceSceneSlotChange* c);
// Null for an inactive slot, so test the result before reading a size from it.
const RuxConferenceSceneStreamParameters* RuxConferenceSceneSlotChangeGetParameters(
    const RuxConferenceSceneSlotChange* c);
RUX_VALUE_OPS(RuxConferenceSceneSlotChange);
RUX_VECTOR_INSTANCE(RuxConferenceSceneSlotChange);

// ---- Stream ----
struct RuxConferenceSceneStreamOps
{
    // Ends the implementation's stream object. It is a table entry because the code holding a
    // RuxConferenceSceneStream pointer does not know the full object behind it. As tables can be
    // filled by position, moving an entry here shifts the ones after it.
    void (*destroy)(RuxConferenceSceneStream* stream);
    // The result goes back to the caller of the dispatcher unchanged, and the frame is passed by
    // address.
    bool (*addFrame)(RuxConferenceSceneStream* stream, const RuxVideoFrame* frame);
    bool (*slot2)(RuxConferenceSceneStream* stream, bool value);
    // Minimum comes first. Both are RuxTime, so the compiler will not notice if a caller swaps
    // them.
    void (*setDelay)(RuxConferenceSceneStream* stream, RuxTime minimum, RuxTime maximum);
    bool (*slot4)(RuxConferenceSceneStream* stream, bool value);
};

// The common part that the dispatchers and getters work on. Kind, shown and keepsParameters are
// given at construction and have getters but no setters here.
struct RuxConferenceSceneStream
{
    // Kept as a pointer, so the table must live at least as long as the record. The same holds for
    // the participant and scene records.
    const RuxConferenceSceneStreamOps* ops;
    int32_t kind;  // 0 video, 1 audio, 2 application (shared content)
    bool shown;
    // Read it together with state 2 of a stream change, which also covers a stream that has no
    // slot but keeps its parameters.
    bool keepsParameters;
    // Belongs to the creator of the stream; it is handed back as it was given.
    void* userData;
};
RuxConferenceSceneStream* RuxConferenceSceneStreamConstruct(RuxConferenceSceneStream* stream,
                                                            const RuxConferenceSceneStreamOps* ops,
                                                            int32_t kind, bool shown,
                                                            bool keepsParameters, void* userData);
// Ends the shared record alone. To end a stream from outside, call the Destroy dispatcher below,
// which goes through the table to the implementation.
void RuxConferenceSceneStreamDestruct(RuxConferenceSceneStream* stream);
int32_t RuxConferenceSceneStreamGetKind(const RuxConferenceSceneStream* stream);
bool RuxConferenceSceneStreamIsShown(const RuxConferenceSceneStream* stream);
bool RuxConferenceSceneStreamKeepsParameters(const RuxConferenceSceneStream* stream);
void* RuxConferenceSceneStreamGetUserData(const RuxConferenceSceneStream* stream);
void RuxConferenceSceneStreamDestroy(RuxConferenceSceneStream* stream);
bool RuxConferenceSceneStreamAddFrame(RuxConferenceSceneStream* stream, const RuxVideoFrame* frame);
// The number in such names is the position in the table, counted from 0: this one reaches slot2,
// the third entry. The value is passed on and the implementation's bool is returned.
bool RuxConferenceSceneStreamSlot2(RuxConferenceSceneStream* stream, bool value);
void RuxConferenceSceneStreamSetDelay(RuxConferenceSceneStream* stream, RuxTime minimum,
                                      RuxTime maximum);
bool RuxConferenceSceneStreamSlot4(RuxConferenceSceneStream* stream, bool value);

// ---- Participant ----
struct RuxConferenceSceneParticipantOps
{
    void (*destroy)(RuxConferenceSceneParticipant* participant);
    // The last four arguments come in the same order as in RuxConferenceSceneStreamConstruct,
    // which an implementation can call with them. The stream record has no field for the name, so
    // an implementation that needs it later must keep it itself.
    RuxConferenceSceneStream* (*createStream)(RuxConferenceSceneParticipant* participant,
                                              const char* name, int32_t kind, bool shown,
                                              bool keepsParameters, void* userData);
    void (*slot2)(RuxConferenceSceneParticipant* participant, uint64_t value);  // null
    void (*slot3)(RuxConferenceSceneParticipant* participant, uint64_t value);  // null
};

// Holds no name and no list of streams; an implementation that needs either keeps it beside this
// record.
struct RuxConferenceSceneParticipant
{
    const RuxConferenceSceneParticipantOps* ops;
    void* userData;
};
RuxConferenceSceneParticipant* RuxConferenceSceneParticipantConstruct(
    RuxConferenceSceneParticipant* participant, const RuxConferenceSceneParticipantOps* ops,
    void* userData);
void RuxConferenceSceneParticipantDestruct(RuxConferenceSceneParticipant* participant);
void* RuxConferenceSceneParticipantGetUserData(const RuxConferenceSceneParticipant* participant);
// Goes through the table, unlike the destruct function above, which is for the shared record.
void RuxConferenceSceneParticipantDestroy(RuxConferenceSceneParticipant* participant);
RuxConferenceSceneStream* RuxConferenceSceneParticipantCreateStream(
    RuxConferenceSceneParticipant* participant, const char* name, int32_t kind, bool shown,
    bool keepsParameters, void* userData);
// Slots 2 and 3: nothing when the implementation leaves them null.
void RuxConferenceSceneParticipantSlot2(RuxConferenceSceneParticipant* participant, uint64_t value);
// The null rule is specific to these two entries; nothing similar is stated for the other
// dispatchers, so an implementation should fill the remaining entries.
void RuxConferenceSceneParticipantSlot3(RuxConferenceSceneParticipant* participant, uint64_t value);

// ---- Scene ----
// The object slot 17 hands out: three operations.
struct RuxConferenceSceneExtra;
// This table has no dispatch functions in this header, so a holder of the object calls through its
// ops pointer.
struct RuxConferenceSceneExtraOps
{
    void (*slot0)(RuxConferenceSceneExtra* extra, uint64_t value);
    void (*slot1)(RuxConferenceSceneExtra* extra, uint64_t value);
    bool (*slot2)(RuxConferenceSceneExtra* extra, bool value);
};
// Consists of the table pointer alone, with no user data, so an implementation must find its own
// state from the object's address.
struct RuxConferenceSceneExtra
{
    const RuxConferenceSceneExtraOps* ops;
};

// The trailing numbers are the positions that names such as slot7 refer to. There is no destroy
// entry, unlike in the participant and stream tables, so whoever created the scene ends it by the
// implementation's own means.
struct RuxConferenceSceneOps
{
    // The one entry in this table that reports success or failure; the create entries return an
    // object and the rest return nothing.
    bool (*start)(RuxConferenceScene* scene);                                                // 0
    void (*stop)(RuxConferenceScene* scene);                                                 // 1
    void (*stop2)(RuxConferenceScene* scene);                                                // 2
    void (*render)(RuxConferenceScene* scene);                                               // 3
    void (*setSize)(RuxConferenceScene* scene, uint32_t width, uint32_t height, bool flag);  // 4
    void (*slot5)(RuxConferenceScene* scene);                                                // 5
    void (*reset)(RuxConferenceScene* scene);                                                // 6
    void (*slot7)(RuxConferenceScene* scene, uint32_t value);                                // 7
    // Mind the argument widths: slots 7 and 12 take 32 bits, while slots 8, 11 and 18 take 64.
    void (*slot8)(RuxConferenceScene* scene, uint64_t value);                                // 8
    void (*mouseEvent)(RuxConferenceScene* scene, const RuxWindowMouseEvent* event);         // 9
    void (*auxEvent)(RuxConferenceScene* scene, const RuxWindowAuxEvent* event);             // 10
    void (*slot11)(RuxConferenceScene* scene, uint64_t value);                               // 11
    void (*slot12)(RuxConferenceScene* scene, uint32_t value);                               // 12
    RuxConferenceSceneParticipant* (*createParticipant)(RuxConferenceScene* scene, const char* name,
                                                        void* userData);  // 13
    // An array of pointers plus its length. The const covers the array, not the participants it
    // points to.
    void (*setParticipantOrder)(RuxConferenceScene* scene,
                                RuxConferenceSceneParticipant* const* participants,
                                size_t count);                           // 14
    void (*setNumPreferred)(RuxConferenceScene* scene, uint32_t count);  // 15
    void (*setMaxSlots)(RuxConferenceScene* scene, uint32_t count);      // 16
    RuxConferenceSceneExtra* (*createExtra)(RuxConferenceScene* scene, uint64_t a, uint64_t b,
                                            uint64_t c, uint64_t d);  // 17
    void (*slot18)(RuxConferenceScene* scene, uint64_t value);        // 18
};

// Both arrays arrive as the notifier passed them, by address and without a copy, so a receiver
// that needs the records later should copy them. The user data is the scene's own, not a value
// given along with the callback.
typedef void (*RuxConferenceSceneChangeCallback)(
    RuxConferenceScene* scene, const RuxConferenceSceneStreamChange* streamChanges,
    size_t streamChangeCount, const RuxConferenceSceneSlotChange* slotChanges,
    size_t slotChangeCount, void* userData);

struct RuxConferenceScene
{
    const RuxConferenceSceneOps* ops;
    // Must be null after construction, because notifying before a callback is set has to do
    // nothing.
    RuxConferenceSceneChangeCallback changeCallback;
    void* userData;
};

// Returns the scene pointer it was given, ready for use with an empty callback.
RuxConferenceScene* RuxConferenceSceneConstruct(RuxConferenceScene* scene,
                                                const RuxConferenceSceneOps* ops, void* userData);
void RuxConferenceSceneDestruct(RuxConferenceScene* scene);
// There is room for one callback, so setting another replaces the first.
void RuxConferenceSceneSetChangeCallback(RuxConferenceScene* scene,
                                         RuxConferenceSceneChangeCallback callback);
void* RuxConferenceSceneGetUserData(const RuxConferenceScene* scene);
// Calls the change callback (when set) with both lists and the user data.
void RuxConferenceSceneNotifyChanges(RuxConferenceScene* scene,
                                     const RuxConferenceSceneStreamChange* streamChanges,
                                     size_t streamChangeCount,
                                     const RuxConferenceSceneSlotChange* slotChanges,
                                     size_t slotChangeCount);

bool RuxConferenceSceneStart(RuxConferenceScene* scene);
void RuxConferenceSceneStop(RuxConferenceScene* scene);
void RuxConferenceSceneStop2(RuxConferenceScene* scene);
void RuxConferenceSceneRender(RuxConferenceScene* scene);
void RuxConferenceSceneSetSize(RuxConferenceScene* scene, uint32_t width, uint32_t height,
                               bool flag);
void RuxConferenceSceneSlot5(RuxConferenceScene* scene);
void RuxConferenceSceneReset(RuxConferenceScene* scene);
void RuxConferenceSceneSlot7(RuxConferenceScene* scene, uint32_t value);
void RuxConferenceSceneSlot8(RuxConferenceScene* scene, uint64_t value);
void RuxConferenceSceneMouseEvent(RuxConferenceScene* scene, const RuxWindowMouseEvent* event);
void RuxConferenceSceneAuxEvent(RuxConferenceScene* scene, const RuxWindowAuxEvent* event);
void RuxConferenceSceneSlot11(RuxConferenceScene* scene, uint64_t value);
void RuxConferenceSceneSlot12(RuxConferenceScene* scene, uint32_t value);
// Returns what the implementation's create entry returns. The user data given here is for the
// participant and is separate from the scene's.
RuxConferenceSceneParticipant* RuxConferenceSceneCreateParticipant(RuxConferenceScene* scene,
                                                                   const char* name,
                                                                   void* userData);
void RuxConferenceSceneSetParticipantOrder(RuxConferenceScene* scene,
                                           RuxConferenceSceneParticipant* const* participants,
                                           size_t count);
void RuxConferenceSceneSetNumPreferred(RuxConferenceScene* scene, uint32_t count);
void RuxConferenceSceneSetMaxSlots(RuxConferenceScene* scene, uint32_t count);
// The four values are passed on in the given order and the returned pointer comes back unchanged.
RuxConferenceSceneExtra* RuxConferenceSceneCreateExtra(RuxConferenceScene* scene, uint64_t a,
                                                       uint64_t b, uint64_t c, uint64_t d);
void RuxConferenceSceneSlot18(RuxConferenceScene* scene, uint64_t value);
