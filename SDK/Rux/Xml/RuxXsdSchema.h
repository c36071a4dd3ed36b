#pragma once
// Schema descriptors: the constant tables through which every XML format of the system is
// described to the one schema-driven parser (RuxXsdParser.h). Generated code defines, per format,
// a RuxXsdSchema whose root element descriptor leads to element descriptors (the particles of each
// content model), type descriptors, attribute descriptors and converters for simple types, together
// with the small callbacks that build the format's records. Writing does not use the tables.
//
// Every record is a plain aggregate of pointers and numbers whose members default to zero, so
// generated tables are constant initialised (no code runs at start-up) and may name only the
// members they set ({.kind = RUX_XSD_KIND_ELEMENT, .name = "bw", ...}). Descriptors refer to each
// other by address; a type and its element may refer to each other through extern declarations. The
// tables are shared read-only by every parser on every thread.
//
// The callbacks (their contract is fixed for all formats):
//   new_(allocator)           makes the particle's value object, empty; for a repeated particle its
//                             vector. Null when memory runs out.
//   store(parent, object)     copies the object into the parent's member (never takes ownership);
//                             answers 1, or 0 when the copy could not be made, which fails the
//                             document. The parser deletes its own object afterwards.
//   newItem(allocator)        makes one empty item of a repeated particle, or null.
//   delete_(object, allocator), deleteItem(item, allocator)
//                             destruct and free what new_ / newItem made.
//   addItem(vector, item)     appends a copy of the item; answers 1, or 0 (failing the document)
//                             when the copy could not be made.
//   attribute set(target, value, allocator)
//                             converts and stores the value; 1 on success, anything else fails the
//                             document.

#include "RuxAllocator.h"
#include "RuxString.h"
#include "RuxTypes.h"
#include "RuxValueOps.h"

struct RuxXsdElementDef;
struct RuxXsdTypeDef;

// Particle kinds.
#define RUX_XSD_KIND_GROUP 1      // ordered group nested in a sequence, with an object of its own
#define RUX_XSD_KIND_CHOICE 2     // one of its children per occurrence
#define RUX_XSD_KIND_SEQUENCE 3   // its children in order; shares its parent's object
#define RUX_XSD_KIND_EXTENSION 4  // the base part of a type that extends another
#define RUX_XSD_KIND_ELEMENT 5    // one named element

#define RUX_XSD_UNBOUNDED 536870911  // maxOccurs of an unbounded particle (0x1FFFFFFF)

// Attribute use.
#define RUX_XSD_USE_REQUIRED 1
#define RUX_XSD_USE_OPTIONAL 3
#define RUX_XSD_USE_UNPARSED \
    4  // the catch-all "unparsedAttr": receives values of unknown attributes

typedef void* (*RuxXsdNewFunction)(RuxAllocator* allocator);
typedef int (*RuxXsdStoreFunction)(void* parentTarget, void* object);
typedef void (*RuxXsdDeleteFunction)(void* object, RuxAllocator* allocator);
typedef int (*RuxXsdAddItemFunction)(void* vector, void* item);
typedef int (*RuxXsdSetFunction)(void* target, const RuxString* value, RuxAllocator* allocator);

struct RuxXsdConverter
{
    const char* label = nullptr;  // informative
    // True when the converted value is acceptable under the facets of the type.
    bool (*validate)(const void* facets, const void* value) = nullptr;
    // Converts an element's (or attribute's) text into the value in place.
    void (*Xml2C)(void* value, const RuxString* text) = nullptr;
    // Makes a value of the type ready; null for plain numbers and booleans.
    void* (*construct)(void* value, RuxAllocator* allocator) = nullptr;
};

struct RuxXsdElementDef
{
    uint32_t kind = 0;           // RUX_XSD_KIND_...
    const char* name = nullptr;  // element name; "" for other kinds
    uint32_t minOccurs = 0;
    int32_t maxOccurs =
        0;                // 1, or up to RUX_XSD_UNBOUNDED; from 2 up the value is a vector of items
    uint32_t number = 0;  // the generator's identifier; not read by the parser
    uint8_t raw = 0;      // 1 for the catch-all element "unparsed" (matches any name, kept as XML)
    const RuxXsdTypeDef* type = nullptr;    // elements and extension bases; null for groups
    const RuxXsdElementDef* ref = nullptr;  // stands in for name, type and alias when set
    const char* const* alias = nullptr;     // alias[0] is the short name, or null
    uint32_t childCount = 0;                // the particles of a group, in order
    const RuxXsdElementDef* children = nullptr;
    RuxXsdNewFunction new_ = nullptr;
    RuxXsdStoreFunction store = nullptr;
    RuxXsdNewFunction newItem = nullptr;
    RuxXsdDeleteFunction delete_ = nullptr;
    RuxXsdAddItemFunction addItem = nullptr;
    RuxXsdDeleteFunction deleteItem = nullptr;
};

struct RuxXsdAttrDef
{
    const char* name = nullptr;  // compared exactly, prefix included
    const RuxXsdTypeDef* type = nullptr;
    uint32_t use = 0;        // RUX_XSD_USE_...
    uint8_t hasDefault = 0;  // for the generator only: the parser never applies defaults
    const char* defaultText = nullptr;
    uint32_t number = 0;  // not read by the parser
    RuxXsdSetFunction set = nullptr;
};

struct RuxXsdTypeDef
{
    const char* name = nullptr;  // informative
    const RuxXsdElementDef* extensionBase =
        nullptr;  // kind 4; its type is the type this one extends
    const RuxXsdElementDef* choiceContent = nullptr;    // kind 2
    const RuxXsdElementDef* sequenceContent = nullptr;  // kind 3
    uint32_t attributeCount = 0;
    const RuxXsdAttrDef* attributes = nullptr;
    const void* facets = nullptr;                // handed to validate
    const RuxXsdTypeDef* base = nullptr;         // the simple type this one restricts
    const RuxXsdConverter* converter = nullptr;  // types with simple content
    const RuxXsdTypeDef* pointerAlias =
        nullptr;  // the value is reached through one pointer indirection
};

struct RuxXsdSchema
{
    const RuxXsdElementDef* root = nullptr;
};

// ---- Descriptor rules the parser follows ----

// An element's name, type and alias, after following ref.
const RuxXsdElementDef* RuxXsdElementResolve(const RuxXsdElementDef* element);
// Choice content when set, else sequence content (null for simple types).
const RuxXsdElementDef* RuxXsdTypeGetContent(const RuxXsdTypeDef* type);
// Own converter; else the restricted base type's own converter; else, with an extension base, the
// converter found for that base particle; else null (complex content).
const RuxXsdConverter* RuxXsdTypeFindConverter(const RuxXsdTypeDef* type);
// The type's own converter validates, else the base type's converter, else the value is valid.
bool RuxXsdTypeValidate(const RuxXsdTypeDef* type, const void* value);

// ---- Built-in simple types ----

extern const RuxXsdTypeDef RuxXsdTypeString;
extern const RuxXsdTypeDef RuxXsdTypeNormalizedString;
extern const RuxXsdTypeDef RuxXsdTypeString2;
extern const RuxXsdTypeDef RuxXsdTypeAnyUri;
// The type of every catch-all element and attribute; kept unknown content is recognised by it.
extern const RuxXsdTypeDef RuxXsdTypeAnyType;
extern const RuxXsdTypeDef RuxXsdTypeBoolean;
extern const RuxXsdTypeDef RuxXsdTypeDuration;
extern const RuxXsdTypeDef RuxXsdTypeInt;
extern const RuxXsdTypeDef RuxXsdTypeInt2;
extern const RuxXsdTypeDef RuxXsdTypeInt64;
extern const RuxXsdTypeDef RuxXsdTypeUint;
extern const RuxXsdTypeDef RuxXsdTypeUint16;
extern const RuxXsdTypeDef RuxXsdTypeUint2;
extern const RuxXsdTypeDef RuxXsdTypeUint64;
extern const RuxXsdTypeDef RuxXsdTypeBase64Binary;
extern const RuxXsdTypeDef RuxXsdTypeNmToken;

// ---- Built-in converters ----

extern const RuxXsdConverter RuxXsdConvString;  // RuxString
extern const RuxXsdConverter RuxXsdConvInt;     // int32_t, base 0
extern const RuxXsdConverter RuxXsdConvUint;    // uint32_t, base 0
extern const RuxXsdConverter RuxXsdConvUint16;  // uint16_t, base 0
extern const RuxXsdConverter RuxXsdConvInt64;   // int64_t, base 10
extern const RuxXsdConverter RuxXsdConvUint64;  // uint64_t, base 10
extern const RuxXsdConverter RuxXsdConvBool;    // uint8_t: 1 for "true" in any letter case
extern const RuxXsdConverter RuxXsdConvBase64;  // RuxDataBuffer

// Number conversions stop at the first character that does not belong to the number and report
// nothing; text without a number gives 0. Numbers that do not fit are cut to the member's width.
void RuxStringConvXml2C(void* value, const RuxString* text);
void RuxIntConvXml2C(void* value, const RuxString* text);
void RuxUintConvXml2C(void* value, const RuxString* text);
void RuxUint16ConvXml2C(void* value, const RuxString* text);
void RuxInt64ConvXml2C(void* value, const RuxString* text);
void RuxUint64ConvXml2C(void* value, const RuxString* text);
void RuxBoolConvXml2C(void* value, const RuxString* text);
// Standard base64 with "=" padding into a buffer of three quarters of the text's length; text that
// is not valid base64 is logged and leaves the buffer empty.
void RuxDataBufferConvXml2C(void* value, const RuxString* text);

// ---- Value helpers for generated code ----

// Make a number member ready (its value is 0 until something sets it).
RuxInt* RuxIntConstructDefault(RuxInt* value, RuxAllocator* allocator);
RuxUint* RuxUintConstructDefault(RuxUint* value, RuxAllocator* allocator);
RuxInt64* RuxInt64ConstructDefault(RuxInt64* value, RuxAllocator* allocator);
void RuxIntDestruct(RuxInt* value);
void RuxUintDestruct(RuxUint* value);
// An empty string with the allocator.
RuxString* RuxXsdStringConstructDefault(RuxString* value, RuxAllocator* allocator);
