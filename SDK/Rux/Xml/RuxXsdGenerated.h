#pragma once
// What the generated code of every XML vocabulary is built on (schemagen/rux_schemagen.py writes
// that code from a vocabulary's W3C XML Schema file; cmake/RuxSchemaGen.cmake runs it).
//
// Generated records are plain values: the caller provides the storage, constructs, destructs. Their
// members are strings, numbers, booleans, base64 data buffers, enumerations, other generated
// records and choices, and vectors of those. The overloads below give every member type the same
// operations, so that the generated code treats members uniformly; each generated header adds the
// overloads of its own records, choices and enumerations.
//
// Writers stop at the first part that cannot be written and answer false, vectors included: a
// document that could not be written whole is never reported as written.

#include <type_traits>

#include "RuxBasicContainers.h"
#include "RuxDataBuffer.h"
#include "RuxString.h"
#include "RuxStringVector.h"
#include "RuxUintVector.h"
#include "RuxXmlWriter.h"
#include "RuxXsdParser.h"
#include "RuxXsdSchema.h"

// The value of an enumeration member that nothing has set, and of one whose text named no
// enumerator. Several enumerations give 0 a meaning ("on", "remove"), so 0 never stands in for "no
// value".
#define RUX_XSD_ENUM_UNSET 0xFFFFFFFFu

// ---- Default construction: strings and vectors empty, numbers 0, enumerations unset ----

template <typename T>
requires std::is_arithmetic_v<T> T* RuxXsdValueConstructDefault(T* value, RuxAllocator*)
{
    *value = 0;
    return value;
}
template <typename T>
requires std::is_enum_v<T> T* RuxXsdValueConstructDefault(T* value, RuxAllocator*)
{
    *value = static_cast<T>(RUX_XSD_ENUM_UNSET);
    return value;
}
inline RuxString* RuxXsdValueConstructDefault(RuxString* value, RuxAllocator* allocator)
{
    return RuxStringConstructDefault(value, allocator);
}
inline RuxDataBuffer* RuxXsdValueConstructDefault(RuxDataBuffer* value, RuxAllocator* allocator)
{
    return RuxDataBufferConstruct(value, 0, allocator);
}
template <typename T, typename I>
RuxVectorT<T, I>* RuxXsdValueConstructDefault(RuxVectorT<T, I>* value, RuxAllocator* allocator)
{
    return RuxVectorConstructDefault(value, allocator);
}

// ---- Copy, assignment, destruction: the containers' element contract ----

template <typename T>
T* RuxXsdValueCopy(T* destination, const T* source)
{
    return RuxValueOps<T>::ConstructCopy(destination, source);
}
template <typename T>
T* RuxXsdValueAssign(T* destination, const T* source)
{
    return RuxValueOps<T>::Assign(destination, source);
}
template <typename T>
void RuxXsdValueDestruct(T* value)
{
    RuxValueOps<T>::Destruct(value);
}
// Data buffers share their block on copy.
inline RuxDataBuffer* RuxXsdValueCopy(RuxDataBuffer* destination, const RuxDataBuffer* source)
{
    return RuxDataBufferConstructCopy(destination, source);
}
inline RuxDataBuffer* RuxXsdValueAssign(RuxDataBuffer* destination, const RuxDataBuffer* source)
{
    return RuxDataBufferAssign(destination, source);
}
inline void RuxXsdValueDestruct(RuxDataBuffer* value)
{
    RuxDataBufferDestruct(value);
}

// ---- Three-way comparison of values: negative, 0, positive ----

template <typename T>
requires(std::is_arithmetic_v<T> || std::is_enum_v<T>) int RuxXsdValueCompare(const T* a,
                                                                              const T* b)
{
    return *a < *b ? -1 : *b < *a ? 1 : 0;
}
inline int RuxXsdValueCompare(const RuxString* a, const RuxString* b)
{
    const int32_t order = RuxStringCompare(a, b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}
inline int RuxXsdValueCompare(const RuxDataBuffer* a, const RuxDataBuffer* b)
{
    return RuxDataBufferLess(a, b) ? -1 : RuxDataBufferLess(b, a) ? 1 : 0;
}
// Item by item; a proper prefix comes first.
template <typename T, typename I>
int RuxXsdValueCompare(const RuxVectorT<T, I>* a, const RuxVectorT<T, I>* b)
{
    const T* x = a->begin;
    const T* y = b->begin;
    for (; x != a->end && y != b->end; ++x, ++y)
    {
        if (const int order = RuxXsdValueCompare(x, y))
            return order;
    }
    return x != a->end ? 1 : y != b->end ? -1 : 0;
}
// An absent member comes before a present one.
inline int RuxXsdComparePresence(bool a, bool b)
{
    return a == b ? 0 : a ? 1 : -1;
}
template <typename T>
int RuxXsdCompareOptional(bool hasA, const T* a, bool hasB, const T* b)
{
    if (hasA != hasB || !hasA)
        return RuxXsdComparePresence(hasA, hasB);
    return RuxXsdValueCompare(a, b);
}

// ---- Optional members: a presence bit per member ----

// Copy-constructs an absent member, assigns a present one; sets the bit once the member holds the
// value. Null when the copy could not be made (the member is then as it was).
template <typename T>
T* RuxXsdSetOptional(T* member, uint32_t* presence, uint32_t bit, const T* value)
{
    if (*presence & bit)
        return RuxXsdValueAssign(member, value);
    if (!RuxXsdValueCopy(member, value))
        return nullptr;
    *presence |= bit;
    return member;
}
inline RuxString* RuxXsdSetOptionalText(RuxString* member, uint32_t* presence, uint32_t bit,
                                        const char* text, RuxAllocator* allocator)
{
    if (*presence & bit)
        return RuxStringAssignCStr(member, text);
    if (!RuxStringConstructCStr(member, text, allocator))
        return nullptr;
    *presence |= bit;
    return member;
}
// Assignment of one optional member: present in both, assigned; only in the source, copy
// constructed; only in the destination, destructed. The destination's bit follows what it holds,
// so a failed copy leaves a record that can still be destructed.
template <typename T>
bool RuxXsdAssignOptional(T* member, uint32_t* presence, const T* source, uint32_t sourcePresence,
                          uint32_t bit)
{
    const bool inSource = (sourcePresence & bit) != 0;
    if (inSource)
        return RuxXsdSetOptional(member, presence, bit, source) != nullptr;
    if (*presence & bit)
    {
        RuxXsdValueDestruct(member);
        *presence &= ~bit;
    }
    return true;
}
// Optional vectors always exist; their bit only records that they were set.
template <typename V>
bool RuxXsdAssignOptionalVector(V* member, uint32_t* presence, const V* source,
                                uint32_t sourcePresence, uint32_t bit)
{
    if (!RuxXsdValueAssign(member, source))
        return false;
    *presence = (*presence & ~bit) | (sourcePresence & bit);
    return true;
}
template <typename T>
void RuxXsdDestructOptional(T* member, uint32_t presence, uint32_t bit)
{
    if (presence & bit)
        RuxXsdValueDestruct(member);
}

// Fills an empty vector from an array of items (the form in which Construct takes a required
// repeated member); false when an item could not be copied.
template <typename T, typename I>
bool RuxXsdVectorAppendArray(RuxVectorT<T, I>* vector, const T* items, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (!RuxVectorPushBack(vector, &items[i]))
            return false;
    }
    return true;
}
inline bool RuxXsdVectorAppendTexts(RuxStringVector* vector, const char* const* texts, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (!texts[i] || !RuxStringVectorAddCStr(vector, texts[i], false))
            return false;
    }
    return true;
}

// ---- Writing ----

// One element per simple value; an empty name writes the content alone.
inline bool RuxXsdWriteValue(const RuxString* value, const char* name, bool compact,
                             RuxString* output)
{
    return RuxXmlWriteStringElement(value, name, nullptr, nullptr, compact, output);
}
inline bool RuxXsdWriteValue(const RuxInt* value, const char* name, bool compact, RuxString* output)
{
    return RuxXmlWriteIntElement(*value, name, nullptr, nullptr, compact, output);
}
inline bool RuxXsdWriteValue(const RuxUint* value, const char* name, bool compact,
                             RuxString* output)
{
    return RuxXmlWriteUintElement(*value, name, nullptr, nullptr, compact, output);
}
inline bool RuxXsdWriteValue(const RuxUint16* value, const char* name, bool compact,
                             RuxString* output)
{
    return RuxXmlWriteUint16Element(*value, name, nullptr, nullptr, compact, output);
}
inline bool RuxXsdWriteValue(const RuxInt64* value, const char* name, bool compact,
                             RuxString* output)
{
    return RuxXmlWriteInt64Element(*value, name, nullptr, nullptr, compact, output);
}
inline bool RuxXsdWriteValue(const RuxUint64* value, const char* name, bool compact,
                             RuxString* output)
{
    return RuxXmlWriteUint64Element(*value, name, nullptr, nullptr, compact, output);
}
inline bool RuxXsdWriteValue(const RuxBool* value, const char* name, bool compact,
                             RuxString* output)
{
    return RuxXmlWriteBoolElement(*value ? 1 : 0, name, nullptr, nullptr, compact, output);
}
inline bool RuxXsdWriteValue(const RuxDataBuffer* value, const char* name, bool compact,
                             RuxString* output)
{
    return RuxXmlWriteBase64Element(value, name, nullptr, nullptr, compact, output);
}
// One element per item, all under the same name; false at the first item that cannot be written.
template <typename T, typename I>
bool RuxXsdWriteVector(const RuxVectorT<T, I>* vector, const char* name, bool compact,
                       RuxString* output)
{
    for (const T* item = vector->begin; item != vector->end; ++item)
    {
        if (!RuxXsdWriteValue(item, name, compact, output))
            return false;
    }
    return true;
}
// Kept unknown XML, appended exactly as stored.
inline bool RuxXsdWriteRaw(const RuxString* value, RuxString* output)
{
    return RuxXmlWriteRawElement(value, "", nullptr, nullptr, false, output);
}
inline bool RuxXsdWriteRawVector(const RuxStringVector* vector, RuxString* output)
{
    for (const RuxString* item = vector->begin; item != vector->end; ++item)
    {
        if (!RuxXsdWriteRaw(item, output))
            return false;
    }
    return true;
}

// Attribute values, without the quotes.
inline bool RuxXsdAppendAttributeValue(const RuxString* value, RuxString* output)
{
    return RuxXmlAppendEscaped(value, output) != nullptr;
}
inline bool RuxXsdAppendAttributeValue(const RuxInt* value, RuxString* output)
{
    return RuxIntConvC2Xml(*value, output) != nullptr;
}
inline bool RuxXsdAppendAttributeValue(const RuxUint* value, RuxString* output)
{
    return RuxUintConvC2Xml(*value, output) != nullptr;
}
inline bool RuxXsdAppendAttributeValue(const RuxUint16* value, RuxString* output)
{
    return RuxUintConvC2Xml(*value, output) != nullptr;
}
inline bool RuxXsdAppendAttributeValue(const RuxInt64* value, RuxString* output)
{
    return RuxStringAppendFormatted(output, "%lld", static_cast<long long>(*value)) != nullptr;
}
inline bool RuxXsdAppendAttributeValue(const RuxUint64* value, RuxString* output)
{
    return RuxStringAppendFormatted(output, "%llu", static_cast<unsigned long long>(*value)) !=
           nullptr;
}
inline bool RuxXsdAppendAttributeValue(const RuxBool* value, RuxString* output)
{
    return RuxBoolConvC2Xml(*value ? 1 : 0, output) != nullptr;
}
// ' name="value"'
template <typename T>
bool RuxXsdWriteAttribute(const char* name, const T* value, RuxString* output)
{
    return RuxStringAppendChar(output, ' ') && RuxStringAppendCStr(output, name) &&
           RuxStringAppendCStr(output, "=\"") && RuxXsdAppendAttributeValue(value, output) &&
           RuxStringAppendChar(output, '"');
}

// ---- Descriptor callbacks shared by every vocabulary ----

// new / newItem: one value of the member type from the allocator, default constructed.
template <typename T>
void* RuxXsdNew(RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(T));
    if (!block)
        return nullptr;
    return RuxXsdValueConstructDefault(static_cast<T*>(block), allocator);
}
// delete / deleteItem
template <typename T>
void RuxXsdDelete(void* object, RuxAllocator* allocator)
{
    RuxXsdValueDestruct(static_cast<T*>(object));
    RuxAllocatorDeallocate(allocator, object, sizeof(T));
}
// addItem: appends a copy; 0 when the copy could not be made.
template <typename V>
int RuxXsdAddItem(void* vector, void* item)
{
    return RuxVectorPushBack(static_cast<V*>(vector), static_cast<const typename V::Value*>(item))
               ? 1
               : 0;
}
