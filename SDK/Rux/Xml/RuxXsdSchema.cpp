#include "RuxXsdSchema.h"

#include <cstring>

#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"
#include "RuxTextHelpers.h"
#include "RuxXsdParser.h"

// ---- Descriptor rules ----

const RuxXsdElementDef* RuxXsdElementResolve(const RuxXsdElementDef* element)
{
    return element->ref ? element->ref : element;
}

const RuxXsdElementDef* RuxXsdTypeGetContent(const RuxXsdTypeDef* type)
{
    return type->choiceContent ? type->choiceContent : type->sequenceContent;
}

const RuxXsdConverter* RuxXsdTypeFindConverter(const RuxXsdTypeDef* type)
{
    if (!type)
        return nullptr;
    if (type->converter)
        return type->converter;
    if (type->base)
        return type->base->converter;
    if (type->extensionBase)
        return RuxXsdTypeFindConverter(RuxXsdElementResolve(type->extensionBase)->type);
    return nullptr;
}

bool RuxXsdTypeValidate(const RuxXsdTypeDef* type, const void* value)
{
    const RuxXsdConverter* converter = type->converter ? type->converter
                                       : type->base    ? type->base->converter
                                                       : nullptr;
    return !converter || !converter->validate || converter->validate(type->facets, value);
}

// ---- Converters ----

namespace
{
bool AlwaysValid(const void*, const void*)
{
    return true;
}

bool ValidBoolean(const void*, const void* value)
{
    uint8_t byte;
    std::memcpy(&byte, value, 1);
    return byte <= 1;
}

void* ConstructString(void* value, RuxAllocator* allocator)
{
    auto* string = RuxStringConstructDefault(static_cast<RuxString*>(value), allocator);
    RuxStringReserve(string, 80);
    return string;
}

void* ConstructDataBuffer(void* value, RuxAllocator* allocator)
{
    return RuxDataBufferConstruct(static_cast<RuxDataBuffer*>(value), 0, allocator);
}

template <typename Target, typename Source>
void Store(void* value, Source converted)
{
    const Target narrowed = static_cast<Target>(converted);
    std::memcpy(value, &narrowed, sizeof narrowed);
}
}  // namespace

void RuxStringConvXml2C(void* value, const RuxString* text)
{
    if (!RuxStringAssign(static_cast<RuxString*>(value), text))
        RUX_LOG(RUX_LOG_ERROR, RuxXsdGetLogCategory(), "Error in data conversion to string.");
}

void RuxIntConvXml2C(void* value, const RuxString* text)
{
    Store<int32_t>(value, RuxStrToL(RuxStringCStr(text), nullptr, 0));
}

void RuxUintConvXml2C(void* value, const RuxString* text)
{
    Store<uint32_t>(value, RuxStrToUL(RuxStringCStr(text), nullptr, 0));
}

void RuxUint16ConvXml2C(void* value, const RuxString* text)
{
    Store<uint16_t>(value, RuxStrToUL(RuxStringCStr(text), nullptr, 0));
}

void RuxInt64ConvXml2C(void* value, const RuxString* text)
{
    Store<int64_t>(value, RuxStrToLL(RuxStringCStr(text), nullptr, 10));
}

void RuxUint64ConvXml2C(void* value, const RuxString* text)
{
    Store<uint64_t>(value, RuxStrToULL(RuxStringCStr(text), nullptr, 10));
}

void RuxBoolConvXml2C(void* value, const RuxString* text)
{
    Store<uint8_t>(value, RuxStrCaseCmp(RuxStringCStr(text), "true") == 0 ? 1 : 0);
}

void RuxDataBufferConvXml2C(void* value, const RuxString* text)
{
    auto* buffer = static_cast<RuxDataBuffer*>(value);
    const size_t length = RuxStringLength(text);
    // A value converted twice must not keep its first block.
    RuxDataBufferDestruct(buffer);
    if (!RuxDataBufferConstruct(buffer, length * 3 / 4, RuxStringGetAllocator(text)))
    {
        RuxDataBufferConstruct(buffer, 0, RuxStringGetAllocator(text));
        return;
    }
    // Only whole groups of four decode, so the output never passes three quarters of the text.
    size_t decoded = 0;
    if (length % 4 != 0 || std::strlen(RuxStringCStr(text)) != length ||
        !RuxBase64Decode(RuxStringCStr(text), RuxDataBufferGetData(buffer), &decoded))
    {
        RUX_LOG(RUX_LOG_ERROR, RuxXsdGetLogCategory(), "Error while decoding base64Binary");
        decoded = 0;
    }
    RuxDataBufferSetLength(buffer, decoded);
}

const RuxXsdConverter RuxXsdConvString = {"string", AlwaysValid, RuxStringConvXml2C,
                                          ConstructString};
const RuxXsdConverter RuxXsdConvInt = {"integer", AlwaysValid, RuxIntConvXml2C, nullptr};
const RuxXsdConverter RuxXsdConvUint = {"unsignedInteger", AlwaysValid, RuxUintConvXml2C, nullptr};
const RuxXsdConverter RuxXsdConvUint16 = {"unsignedShort", AlwaysValid, RuxUint16ConvXml2C,
                                          nullptr};
const RuxXsdConverter RuxXsdConvInt64 = {"integer 64 bit", AlwaysValid, RuxInt64ConvXml2C, nullptr};
const RuxXsdConverter RuxXsdConvUint64 = {"unsignedInteger 64 bit", AlwaysValid, RuxUint64ConvXml2C,
                                          nullptr};
const RuxXsdConverter RuxXsdConvBool = {"Boolean", ValidBoolean, RuxBoolConvXml2C, nullptr};
const RuxXsdConverter RuxXsdConvBase64 = {"Boolean", AlwaysValid, RuxDataBufferConvXml2C,
                                          ConstructDataBuffer};

// ---- Built-in simple types ----

const RuxXsdTypeDef RuxXsdTypeString = {.name = "string", .converter = &RuxXsdConvString};
const RuxXsdTypeDef RuxXsdTypeNormalizedString = {.name = "normalizedString",
                                                  .converter = &RuxXsdConvString};
const RuxXsdTypeDef RuxXsdTypeString2 = {.name = "string", .converter = &RuxXsdConvString};
const RuxXsdTypeDef RuxXsdTypeAnyUri = {.name = "anyURI", .converter = &RuxXsdConvString};
const RuxXsdTypeDef RuxXsdTypeAnyType = {.name = "anyType", .converter = &RuxXsdConvString};
const RuxXsdTypeDef RuxXsdTypeBoolean = {.name = "boolean", .converter = &RuxXsdConvBool};
const RuxXsdTypeDef RuxXsdTypeDuration = {.name = "duration", .converter = &RuxXsdConvString};
const RuxXsdTypeDef RuxXsdTypeInt = {.name = "positiveInteger", .converter = &RuxXsdConvInt};
const RuxXsdTypeDef RuxXsdTypeInt2 = {.name = "positiveInteger", .converter = &RuxXsdConvInt};
const RuxXsdTypeDef RuxXsdTypeInt64 = {.name = "positiveInteger", .converter = &RuxXsdConvInt64};
const RuxXsdTypeDef RuxXsdTypeUint = {.name = "positiveInteger", .converter = &RuxXsdConvUint};
const RuxXsdTypeDef RuxXsdTypeUint16 = {.name = "unsignedShort", .converter = &RuxXsdConvUint16};
const RuxXsdTypeDef RuxXsdTypeUint2 = {.name = "positiveInteger", .converter = &RuxXsdConvUint};
const RuxXsdTypeDef RuxXsdTypeUint64 = {.name = "64bit unsigned integer",
                                        .converter = &RuxXsdConvUint64};
const RuxXsdTypeDef RuxXsdTypeBase64Binary = {.name = "base64 encoded binary data",
                                              .converter = &RuxXsdConvBase64};
const RuxXsdTypeDef RuxXsdTypeNmToken = {.name = "NM Token", .converter = &RuxXsdConvString};

// ---- Value helpers ----

RuxInt* RuxIntConstructDefault(RuxInt* value, RuxAllocator*)
{
    *value = 0;
    return value;
}

RuxUint* RuxUintConstructDefault(RuxUint* value, RuxAllocator*)
{
    *value = 0;
    return value;
}

RuxInt64* RuxInt64ConstructDefault(RuxInt64* value, RuxAllocator*)
{
    *value = 0;
    return value;
}

void RuxIntDestruct(RuxInt*) {}
void RuxUintDestruct(RuxUint*) {}

RuxString* RuxXsdStringConstructDefault(RuxString* value, RuxAllocator* allocator)
{
    return RuxStringConstructDefault(value, allocator);
}
