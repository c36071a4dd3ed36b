#pragma once
// A source: one stream an endpoint can send (video, audio, application sharing, text, message).
// Each side announces its sources and the other shows or hides them by id. Plain value, not
// locked; its strings and property vector use the source's allocator.

#include "RuxProperty.h"

typedef uint32_t RuxSourceType;
enum
{
    RUX_SOURCETYPE_VIDEO = 0,        // "video"
    RUX_SOURCETYPE_AUDIO = 1,        // "audio"
    RUX_SOURCETYPE_APPLICATION = 2,  // "application"
    RUX_SOURCETYPE_TEXT = 3,         // "text"
    RUX_SOURCETYPE_MESSAGE = 4,      // "message"
    RUX_SOURCETYPE_MAX = 5,
};

struct RuxSource
{
    uint32_t id;
    uint32_t secondaryId;  // meaningful only while hasSecondaryId
    bool hasSecondaryId;
    RuxString name;
    RuxSourceType type;
    bool enabled;
    RuxVector_RuxProperty properties;
    RuxString label;
    RuxAllocator* allocator;
};

// Empty name and label, no properties, no secondary id, not enabled.
RuxSource* RuxSourceConstruct(RuxSource* s, RuxSourceType type, uint32_t id,
                              RuxAllocator* allocator);
// Null (nothing left allocated) when a copy fails.
RuxSource* RuxSourceConstructCopy(RuxSource* s, const RuxSource* other);
// All members, the allocator reference included; null when a copy fails (s stays destructible).
RuxSource* RuxSourceAssign(RuxSource* s, const RuxSource* other);
void RuxSourceDestruct(RuxSource* s);
bool RuxSourceSwap(RuxSource* a, RuxSource* b);
// Every member; the secondary id value only while present.
bool RuxSourceEqual(const RuxSource* a, const RuxSource* b);
// By id, so that sorting a source vector orders it by id.
bool RuxSourceLess(const RuxSource* a, const RuxSource* b);
bool RuxSourceIdEqual(const RuxSource* a, const RuxSource* b);
bool RuxSourceIdLess(const RuxSource* a, const RuxSource* b);

uint32_t RuxSourceGetId(const RuxSource* s);
void RuxSourceSetId(RuxSource* s, uint32_t id);
void RuxSourceSetSecondaryId(RuxSource* s, uint32_t secondaryId);
uint32_t RuxSourceGetSecondaryId(const RuxSource* s);
bool RuxSourceHasSecondaryId(const RuxSource* s);
const RuxString* RuxSourceGetName(const RuxSource* s);
const char* RuxSourceGetNameCStr(const RuxSource* s);
bool RuxSourceSetName(RuxSource* s, const RuxString* name);
bool RuxSourceSetNameCStr(RuxSource* s, const char* name);
RuxSourceType RuxSourceGetType(const RuxSource* s);
void RuxSourceSetType(RuxSource* s, RuxSourceType type);
// Asserts "s->type < RUX_SOURCETYPE_MAX".
const char* RuxSourceGetTypeCStr(const RuxSource* s);
bool RuxSourceIsEnabled(const RuxSource* s);
void RuxSourceSetEnabled(RuxSource* s, bool enabled);
// Assigns the source's properties into the caller's vector.
bool RuxSourceGetProperties(const RuxSource* s, RuxVector_RuxProperty* properties);
bool RuxSourceAddProperty(RuxSource* s, const RuxProperty* property);
bool RuxSourceSetProperties(RuxSource* s, const RuxVector_RuxProperty* properties);
const RuxString* RuxSourceGetLabel(const RuxSource* s);
bool RuxSourceSetLabel(RuxSource* s, const RuxString* label);
RuxAllocator* RuxSourceGetAllocator(const RuxSource* s);

// The text of a type; asserts "index < RUX_SOURCETYPE_MAX".
const char* RuxSourceTypeGetCStr(uint32_t index);
// Any letter case; false, *type untouched, for a text outside the five.
bool RuxSourceTypeFromCStr(const char* text, RuxSourceType* type);

RUX_VALUE_OPS(RuxSource);
RUX_VECTOR_INSTANCE(RuxSource);

// Compares two source lists by id and appends to the outputs: to added the current sources whose
// id previous lacks, to changed the current sources whose previous namesake differs, to removed
// the previous sources whose id current lacks. Without previous, added is assigned current.
// False when a copy fails; the outputs keep what was appended.
bool RuxSourceVectorDiff(const RuxVector_RuxSource* current, const RuxVector_RuxSource* previous,
                         RuxVector_RuxSource* added, RuxVector_RuxSource* changed,
                         RuxVector_RuxSource* removed);
