/*
 * Gives conference scenes, their participants and their streams a common C-style interface. Each
 * of these objects carries a pointer to a table of functions, and most calls here pass their
 * arguments straight to the matching entry, so the behaviour lies with whoever supplied the table.
 * News travels the other way: RuxConferenceSceneNotifyChanges hands arrays of stream and slot
 * changes to the callback registered on the scene. Those change records are plain values that can
 * be copied, compared and swapped. An object must be constructed before any other call, since that
 * is what sets its table.
 */
#include "RuxConferenceScene.h"

// ---- Value types ----

RuxConferenceSceneStreamParameters* RuxConferenceSceneStreamParametersConstruct(
    RuxConferenceSceneStreamParameters* p, int32_t width, int32_t height, int32_t frameRate)
{
    // The numbers are stored without a range check, so zero and negative values are kept as given.
    p->width = width;
    p->height = height;
    p->frameRate = frameRate;
    return p;
}

RuxConferenceSceneStreamParameters* RuxConferenceSceneStreamParametersConstructCopy(
    RuxConferenceSceneStreamParameters* p, const RuxConferenceSceneStreamParameters* other)
{
    *p = *other;
    return p;
}

RuxConferenceSceneStreamParameters* RuxConferenceSceneStreamParametersAssign(
    RuxConferenceSceneStreamParameters* p, const RuxConferenceSceneStreamParameters* other)
{
    *p = *other;
    return p;
}

// The record holds three integers and owns nothing, so there is nothing to release.
void RuxConferenceSceneStreamParametersDestruct(RuxConferenceSceneStreamParameters*) {}

bool RuxConferenceSceneStreamParametersEqual(const RuxConferenceSceneStreamParameters* a,
                                             const RuxConferenceSceneStreamParameters* b)
{
    return a->width == b->width && a->height == b->height && a->frameRate == b->frameRate;
}

int32_t RuxConferenceSceneStreamParametersGetWidth(const RuxConferenceSceneStreamParameters* p)
{
    return p->width;
}

int32_t RuxConferenceSceneStreamParametersGetHeight(const RuxConferenceSceneStreamParameters* p)
{
    return p->height;
}

int32_t RuxConferenceSceneStreamParametersGetFrameRate(const RuxConferenceSceneStreamParameters* p)
{
    return p->frameRate;
}

RuxConferenceSceneStreamChange* RuxConferenceSceneStreamChangeConstruct(
    RuxConferenceSceneStreamChange* c, RuxConferenceSceneStream* stream, int32_t state,
    const RuxConferenceSceneStreamParameters* parameters)
{
    // Only the pointer is stored. The change does not own the stream or keep it alive.
    c->stream = stream;
    c->state = state;
    // Parameters count only in state 1. With state 0 and 640 x 360 at 30 passed in, hasParameters
    // is false and the stored numbers are 0, 0, 0; state 1 with a null pointer ends the same way.
    c->hasParameters = state == 1 && parameters;
    // The unused case is filled with zeros because the equality test reads the parameters even
    // when hasParameters is false. Leftover memory would make two equal changes compare as
    // different.
    if (c->hasParameters)
        c->parameters = *parameters;
    else
        RuxConferenceSceneStreamParametersConstruct(&c->parameters, 0, 0, 0);
    return c;
}

RuxConferenceSceneStreamChange* RuxConferenceSceneStreamChangeConstructCopy(
    RuxConferenceSceneStreamChange* c, const RuxConferenceSceneStreamChange* other)
{
    *c = *other;
    return c;
}

RuxConferenceSceneStreamChange* RuxConferenceSceneStreamChangeAssign(
    RuxConferenceSceneStreamChange* c, const RuxConferenceSceneStreamChange* other)
{
    *c = *other;
    return c;
}

void RuxConferenceSceneStreamChangeDestruct(RuxConferenceSceneStreamChange*) {}

bool RuxConferenceSceneStreamChangeEqual(const RuxConferenceSceneStreamChange* a,
                                         const RuxConferenceSceneStreamChange* b)
{
    // Streams are compared by address, not by content. Comparing the parameters without looking at
    // the flag first works because the constructor zeroes them when they are absent.
    return a->stream == b->stream && a->state == b->state && a->hasParameters == b->hasParameters &&
           RuxConferenceSceneStreamParametersEqual(&a->parameters, &b->parameters);
}

bool RuxConferenceSceneStreamChangeLess(const RuxConferenceSceneStreamChange*,
                                        const RuxConferenceSceneStreamChange*)
{
    // Changes have no order among themselves: neither of two is ever less than the other, so
    // sorting with this cannot arrange them in a meaningful way.
    return false;
}

bool RuxConferenceSceneStreamChangeSwap(RuxConferenceSceneStreamChange* a,
                                        RuxConferenceSceneStreamChange* b)
{
    // The copy in t keeps the first value while it is overwritten. Passing the same record twice
    // leaves it unchanged, and the result is true in every case.
    const RuxConferenceSceneStreamChange t = *a;
    *a = *b;
    *b = t;
    return true;
}

RuxConferenceSceneStream* RuxConferenceSceneStreamChangeGetStream(
    const RuxConferenceSceneStreamChange* c)
{
    return c->stream;
}

int32_t RuxConferenceSceneStreamChangeGetState(const RuxConferenceSceneStreamChange* c)
{
    return c->state;
}

const RuxConferenceSceneStreamParameters* RuxConferenceSceneStreamChangeGetParameters(
    const RuxConferenceSceneStreamChange* c)
{
    // The result points into the change itself, so it is valid only as long as the record lives,
    // and assigning to the record changes what it shows. Null tells the caller that there are no
    // parameters, which zeros alone would not.
    return c->hasParameters ? &c->parameters : nullptr;
}

RuxConferenceSceneSlotChange* RuxConferenceSceneSlotChangeConstruct(
    RuxConferenceSceneSlotChange* c, int32_t index, bool active,
    const RuxConferenceSceneStreamParameters* parameters)
{
    c->index = index;
    c->active = active;
    // The same rule as for stream changes, with active in the place of state 1. An inactive slot
    // drops the parameters it was given, and an active one may come without any.
    c->hasParameters = active && parameters;
    // Zeroing the absent parameters keeps equality dependable here too.
    if (c->hasParameters)
        c->parameters = *parameters;
    else
        RuxConferenceSceneStreamParametersConstruct(&c->parameters, 0, 0, 0);
    return c;
}

RuxConferenceSceneSlotChange* RuxConferenceSceneSlotChangeConstructCopy(
    RuxConferenceSceneSlotChange* c, const RuxConferenceSceneSlotChange* other)
{
    *c = *other;
    return c;
}

RuxConferenceSceneSlotChange* RuxConferenceSceneSlotChangeAssign(
    RuxConferenceSceneSlotChange* c, const RuxConferenceSceneSlotChange* other)
{
    *c = *other;
    return c;
}

void RuxConferenceSceneSlotChangeDestruct(RuxConferenceSceneSlotChange*) {}

bool RuxConferenceSceneSlotChangeEqual(const RuxConferenceSceneSlotChange* a,
                                       const RuxConferenceSceneSlotChange* b)
{
    // The index takes part, so the same parameters in slots 0 and 1 make two different changes.
    return a->index == b->index && a->active == b->active && a->hasParameters == b->hasParameters &&
           RuxConferenceSceneStreamParametersEqual(&a->parameters, &b->parameters);
}

bool RuxConferenceSceneSlotChangeLess(const RuxConferenceSceneSlotChange*,
                                      const RuxConferenceSceneSlotChange*)
{
    // Slot changes are unordered as well; even different indexes do not rank them.
    return false;
}

bool RuxConferenceSceneSlotChangeSwap(RuxConferenceSceneSlotChange* a,
                                      RuxConferenceSceneSlotChange* b)
{
    // A whole-record exchange, so index, flags and parameters move together.
    const RuxConferenceSceneSlotChange t = *a;
    *a = *b;
    *b = t;
    return true;
}

int32_t RuxConferenceSceneSlotChangeGetIndex(const RuxConferenceSceneSlotChange* c)
{
    return c->index;
}

bool RuxConferenceSceneSlotChangeIsActive(const RuxConferenceSceneSlotChange* c)
{
    return c->active;
}

const RuxConferenceSceneStreamParameters* RuxConferenceSceneSlotChangeGetParameters(
    const RuxConferenceSceneSlotChange* c)
{
    // Points into the record, with the same lifetime limits as the getter for stream changes.
    return c->hasParameters ? &c->parameters : nullptr;
}

// ---- Stream ----

RuxConferenceSceneStream* RuxConferenceSceneStreamConstruct(RuxConferenceSceneStream* stream,
                                                            const RuxConferenceSceneStreamOps* ops,
                                                            int32_t kind, bool shown,
                                                            bool keepsParameters, void* userData)
{
    // The table is kept by pointer, not copied, so it must outlive the stream. Several streams can
    // share one table and differ in their user data.
    stream->ops = ops;
    stream->kind = kind;
    stream->shown = shown;
    stream->keepsParameters = keepsParameters;
    stream->userData = userData;
    return stream;
}

// Does not reach the table's destroy entry. An implementation can therefore call this from its own
// destroy without starting a second round.
void RuxConferenceSceneStreamDestruct(RuxConferenceSceneStream*) {}

int32_t RuxConferenceSceneStreamGetKind(const RuxConferenceSceneStream* stream)
{
    return stream->kind;
}

bool RuxConferenceSceneStreamIsShown(const RuxConferenceSceneStream* stream)
{
    return stream->shown;
}

bool RuxConferenceSceneStreamKeepsParameters(const RuxConferenceSceneStream* stream)
{
    return stream->keepsParameters;
}

void* RuxConferenceSceneStreamGetUserData(const RuxConferenceSceneStream* stream)
{
    return stream->userData;
}

void RuxConferenceSceneStreamDestroy(RuxConferenceSceneStream* stream)
{
    // How the stream ends is up to the table, which may free the memory, so callers should not use
    // the pointer afterwards.
    stream->ops->destroy(stream);
}

bool RuxConferenceSceneStreamAddFrame(RuxConferenceSceneStream* stream, const RuxVideoFrame* frame)
{
    // The entry is called without a null check, as are the other stream entries, so a stream's
    // table has to fill in each one used here. The frame goes through as a pointer and the result
    // comes back unchanged.
    return stream->ops->addFrame(stream, frame);
}

bool RuxConferenceSceneStreamSlot2(RuxConferenceSceneStream* stream, bool value)
{
    return stream->ops->slot2(stream, value);
}

void RuxConferenceSceneStreamSetDelay(RuxConferenceSceneStream* stream, RuxTime minimum,
                                      RuxTime maximum)
{
    // Minimum and maximum are not compared or swapped here; a reversed pair reaches the
    // implementation as it is.
    stream->ops->setDelay(stream, minimum, maximum);
}

bool RuxConferenceSceneStreamSlot4(RuxConferenceSceneStream* stream, bool value)
{
    return stream->ops->slot4(stream, value);
}

// ---- Participant ----

RuxConferenceSceneParticipant* RuxConferenceSceneParticipantConstruct(
    RuxConferenceSceneParticipant* participant, const RuxConferenceSceneParticipantOps* ops,
    void* userData)
{
    // As with streams, the table is borrowed and must stay valid for the participant's lifetime.
    participant->ops = ops;
    participant->userData = userData;
    return participant;
}

// Leaves the table alone; ending a participant through its implementation is the job of
// RuxConferenceSceneParticipantDestroy.
void RuxConferenceSceneParticipantDestruct(RuxConferenceSceneParticipant*) {}

void* RuxConferenceSceneParticipantGetUserData(const RuxConferenceSceneParticipant* participant)
{
    return participant->userData;
}

void RuxConferenceSceneParticipantDestroy(RuxConferenceSceneParticipant* participant)
{
    // The participant may be gone when this returns, so nothing is read from it afterwards.
    participant->ops->destroy(participant);
}

RuxConferenceSceneStream* RuxConferenceSceneParticipantCreateStream(
    RuxConferenceSceneParticipant* participant, const char* name, int32_t kind, bool shown,
    bool keepsParameters, void* userData)
{
    // The new stream comes from the participant's own table, so the implementation chooses its
    // concrete type. Its result is returned unchecked, and a caller has to be ready for whatever
    // that entry reports on failure.
    return participant->ops->createStream(participant, name, kind, shown, keepsParameters,
                                          userData);
}

void RuxConferenceSceneParticipantSlot2(RuxConferenceSceneParticipant* participant, uint64_t value)
{
    // This entry is optional: a table may leave it null and the value is then dropped silently.
    // The create and destroy entries have no such check and must be present.
    if (participant->ops->slot2)
        participant->ops->slot2(participant, value);
}

void RuxConferenceSceneParticipantSlot3(RuxConferenceSceneParticipant* participant, uint64_t value)
{
    // Optional in the same way, and tested separately, so a table can supply either of the two
    // without the other.
    if (participant->ops->slot3)
        participant->ops->slot3(participant, value);
}

// ---- Scene ----

RuxConferenceScene* RuxConferenceSceneConstruct(RuxConferenceScene* scene,
                                                const RuxConferenceSceneOps* ops, void* userData)
{
    scene->ops = ops;
    // Cleared so that a notification sent before a callback is registered does nothing, instead of
    // jumping through an unset pointer.
    scene->changeCallback = nullptr;
    // This one pointer serves two purposes: the getter returns it, and it is the last argument of
    // each change callback.
    scene->userData = userData;
    return scene;
}

void RuxConferenceSceneDestruct(RuxConferenceScene*) {}

void RuxConferenceSceneSetChangeCallback(RuxConferenceScene* scene,
                                         RuxConferenceSceneChangeCallback callback)
{
    // A scene has one callback at a time. A new one replaces the old, and null turns notifications
    // off.
    scene->changeCallback = callback;
}

void* RuxConferenceSceneGetUserData(const RuxConferenceScene* scene)
{
    return scene->userData;
}

void RuxConferenceSceneNotifyChanges(RuxConferenceScene* scene,
                                     const RuxConferenceSceneStreamChange* streamChanges,
                                     size_t streamChangeCount,
                                     const RuxConferenceSceneSlotChange* slotChanges,
                                     size_t slotChangeCount)
{
    // Without a callback the changes are lost; they are not stored for one registered later. With
    // a callback, the call is made even when both counts are 0, and the arrays are passed on by
    // pointer without being copied here.
    if (scene->changeCallback)
        scene->changeCallback(scene, streamChanges, streamChangeCount, slotChanges, slotChangeCount,
                              scene->userData);
}

bool RuxConferenceSceneStart(RuxConferenceScene* scene)
{
    // The implementation's result is the only sign of whether the scene started; no running state
    // is recorded here, so repeated starts are not filtered out.
    return scene->ops->start(scene);
}

void RuxConferenceSceneStop(RuxConferenceScene* scene)
{
    // Reaches the table even if the scene was never started, since this layer keeps no state to
    // check.
    scene->ops->stop(scene);
}

void RuxConferenceSceneStop2(RuxConferenceScene* scene)
{
    // A separate entry from stop: neither call triggers the other, so a table must provide both.
    scene->ops->stop2(scene);
}

void RuxConferenceSceneRender(RuxConferenceScene* scene)
{
    scene->ops->render(scene);
}

void RuxConferenceSceneSetSize(RuxConferenceScene* scene, uint32_t width, uint32_t height,
                               bool flag)
{
    // Width and height are passed on unchecked, including 0, which an implementation has to
    // expect.
    scene->ops->setSize(scene, width, height, flag);
}

void RuxConferenceSceneSlot5(RuxConferenceScene* scene)
{
    scene->ops->slot5(scene);
}

void RuxConferenceSceneReset(RuxConferenceScene* scene)
{
    scene->ops->reset(scene);
}

void RuxConferenceSceneSlot7(RuxConferenceScene* scene, uint32_t value)
{
    scene->ops->slot7(scene, value);
}

void RuxConferenceSceneSlot8(RuxConferenceScene* scene, uint64_t value)
{
    scene->ops->slot8(scene, value);
}

void RuxConferenceSceneMouseEvent(RuxConferenceScene* scene, const RuxWindowMouseEvent* event)
{
    // The event is lent by pointer and no copy is made at this level.
    scene->ops->mouseEvent(scene, event);
}

void RuxConferenceSceneAuxEvent(RuxConferenceScene* scene, const RuxWindowAuxEvent* event)
{
    scene->ops->auxEvent(scene, event);
}

void RuxConferenceSceneSlot11(RuxConferenceScene* scene, uint64_t value)
{
    scene->ops->slot11(scene, value);
}

void RuxConferenceSceneSlot12(RuxConferenceScene* scene, uint32_t value)
{
    scene->ops->slot12(scene, value);
}

RuxConferenceSceneParticipant* RuxConferenceSceneCreateParticipant(RuxConferenceScene* scene,
                                                                   const char* name, void* userData)
{
    // The name and the user data go to the implementation as they are, and the scene keeps no list
    // of participants at this level.
    return scene->ops->createParticipant(scene, name, userData);
}

void RuxConferenceSceneSetParticipantOrder(RuxConferenceScene* scene,
                                           RuxConferenceSceneParticipant* const* participants,
                                           size_t count)
{
    // The array holds count pointers and is passed without a copy or a check for duplicates or
    // null elements.
    scene->ops->setParticipantOrder(scene, participants, count);
}

void RuxConferenceSceneSetNumPreferred(RuxConferenceScene* scene, uint32_t count)
{
    // Not compared with the slot maximum, so the two limits can be set in either order and may
    // contradict each other by the time they reach the implementation.
    scene->ops->setNumPreferred(scene, count);
}

void RuxConferenceSceneSetMaxSlots(RuxConferenceScene* scene, uint32_t count)
{
    // Zero is passed through like any other count.
    scene->ops->setMaxSlots(scene, count);
}

RuxConferenceSceneExtra* RuxConferenceSceneCreateExtra(RuxConferenceScene* scene, uint64_t a,
                                                       uint64_t b, uint64_t c, uint64_t d)
{
    // Scene entries are called without null checks, so a table needs this one even if it has
    // nothing to create. The four values keep their order.
    return scene->ops->createExtra(scene, a, b, c, d);
}

void RuxConferenceSceneSlot18(RuxConferenceScene* scene, uint64_t value)
{
    scene->ops->slot18(scene, value);
}
