#pragma once
// One RTP payload type a connection can receive: number, encoding name, clock rate, channels, the
// payload types it binds (RED), its RTCP feedback messages, free properties and, for "rtx", the
// payload type it retransmits. Two names have a fixed meaning: "ulpfec" and "rtx". Plain value,
// not locked; it keeps the allocator it was built with. No operation checks its arguments; bool
// results are false only when memory runs out.

#include "RuxBasicContainers.h"
#include "RuxFeedbackMessage.h"
#include "RuxProperty.h"
#include "RuxUintVector.h"

struct RuxMedia
{
    int32_t payloadType;
    int32_t associatedPayloadType;
    RuxString name;
    uint32_t clockRate;
    uint32_t channels;
    RuxUintVector bindings;
    RuxVector_RuxFeedbackMessage feedbackMessages;
    RuxVector_RuxProperty properties;
    bool bindingsPresent;
    bool associatedPayloadTypePresent;
    RuxAllocator* allocator;
};

// Clock rate 0, one channel, nothing else; null (nothing left allocated) on failure.
RuxMedia* RuxMediaConstruct(RuxMedia* m, int32_t payloadType, const char* name,
                            RuxAllocator* allocator);
RuxMedia* RuxMediaConstructUlpFec(RuxMedia* m, int32_t payloadType, uint32_t clockRate,
                                  RuxAllocator* allocator);
RuxMedia* RuxMediaConstructRtx(RuxMedia* m, int32_t payloadType, uint32_t clockRate,
                               int32_t associatedPayloadType, RuxAllocator* allocator);
// Every member, with the source's allocator.
RuxMedia* RuxMediaConstructCopy(RuxMedia* m, const RuxMedia* other);
// Payload type, name, clock rate, channels and associated payload type; the lists start empty.
RuxMedia* RuxMediaConstructCopyBasic(RuxMedia* m, const RuxMedia* other);
RuxMedia* RuxMediaAssign(RuxMedia* m, const RuxMedia* other);
void RuxMediaDestruct(RuxMedia* m);
bool RuxMediaSwap(RuxMedia* a, RuxMedia* b);
// Names, clock rates and channel counts; nothing else takes part.
bool RuxMediaEqual(const RuxMedia* a, const RuxMedia* b);
// By name (byte order), then clock rate.
bool RuxMediaLess(const RuxMedia* a, const RuxMedia* b);
uint64_t RuxMediaHash(const RuxMedia* m);

int32_t RuxMediaGetPayloadType(const RuxMedia* m);
bool RuxMediaSetPayloadType(RuxMedia* m, int32_t payloadType);
const RuxString* RuxMediaGetName(const RuxMedia* m);
const char* RuxMediaGetNameCStr(const RuxMedia* m);
bool RuxMediaSetName(RuxMedia* m, const RuxString* name);
bool RuxMediaSetNameCStr(RuxMedia* m, const char* name);
uint32_t RuxMediaGetClockRate(const RuxMedia* m);
bool RuxMediaSetClockRate(RuxMedia* m, uint32_t clockRate);
uint32_t RuxMediaGetChannels(const RuxMedia* m);
bool RuxMediaSetChannels(RuxMedia* m, uint32_t channels);

// Null while no bindings are present.
const RuxUintVector* RuxMediaGetBindings(const RuxMedia* m);
bool RuxMediaSetBindings(RuxMedia* m, const RuxUintVector* bindings);
// Appends (duplicates allowed) and marks the bindings present.
bool RuxMediaAddBinding(RuxMedia* m, uint32_t payloadType);
void RuxMediaClearBindings(RuxMedia* m);
bool RuxMediaHasBinding(const RuxMedia* m, uint32_t payloadType);

RuxVector_RuxFeedbackMessage* RuxMediaGetFeedbackMessages(RuxMedia* m);
const RuxVector_RuxFeedbackMessage* RuxMediaGetFeedbackMessagesConst(const RuxMedia* m);
bool RuxMediaSetFeedbackMessages(RuxMedia* m, const RuxVector_RuxFeedbackMessage* messages);
// Assigns the media's properties into the caller's vector.
bool RuxMediaGetProperties(const RuxMedia* m, RuxVector_RuxProperty* properties);
bool RuxMediaSetProperties(RuxMedia* m, const RuxVector_RuxProperty* properties);
// Appends a copy; false when the copy cannot be made.
bool RuxMediaAddProperty(RuxMedia* m, const RuxProperty* property);

bool RuxMediaIsUlpFec(const RuxMedia* m);
bool RuxMediaIsRtx(const RuxMedia* m);
int32_t RuxMediaGetAssociatedPayloadType(const RuxMedia* m);
bool RuxMediaSetAssociatedPayloadType(RuxMedia* m, int32_t payloadType);
bool RuxMediaHasAssociatedPayloadType(const RuxMedia* m);

RUX_VALUE_OPS(RuxMedia);
RUX_VECTOR_INSTANCE(RuxMedia);

typedef bool (*RuxMediaPredicate)(const RuxMedia* element, const RuxMedia* media);

// Whether the predicate holds for some element, tested in list order.
bool RuxMediaListContains(const RuxVector_RuxMedia* list, const RuxMedia* media,
                          RuxMediaPredicate predicate);
// Appends copies (by RuxMediaEqual): to common the first-list media the second list also has, to
// removed those it lacks, to added the second-list media the first lacks. Any output may be null.
// False when a copy fails; the outputs then keep what was appended.
bool RuxMediaListDiff(const RuxVector_RuxMedia* first, const RuxVector_RuxMedia* second,
                      RuxVector_RuxMedia* added, RuxVector_RuxMedia* removed,
                      RuxVector_RuxMedia* common);
// Whether the list holds a "ulpfec" media; the first is copy-constructed into out (when given).
// False, out untouched, also when that copy cannot be made.
bool RuxMediaListFindUlpFec(const RuxVector_RuxMedia* list, RuxMedia* out);
// The same for an "rtx" media whose associated payload type is present and equal.
bool RuxMediaListFindRtx(const RuxVector_RuxMedia* list, int32_t associatedPayloadType,
                         RuxMedia* out);
// Erase the "ulpfec" and "rtx" media, resp. only the "rtx" ones, keeping the order of the rest.
void RuxMediaListRemoveFecAndRtx(RuxVector_RuxMedia* list);
void RuxMediaListRemoveRtx(RuxVector_RuxMedia* list);
