#include "RuxXmlWriter.h"

#include <charconv>
#include <cstring>

#include "RuxDataBuffer.h"
#include "RuxTextHelpers.h"

namespace
{
bool HasText(const char* s)
{
    return s && *s;
}

template <typename Number>
RuxString* AppendNumber(Number value, RuxString* output)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return RuxStringAppendCStrLen(output, digits, static_cast<size_t>(result.ptr - digits));
}

// Start tag, content, end tag; the content is written even when the tags are left out.
template <typename Content>
bool WriteElement(const char* name, const char* prefix, const char* ns, RuxString* output,
                  Content content)
{
    // The start tag carries the prefix only with a namespace; so must the end tag.
    return RuxXmlWriteStartTag(name, prefix, ns, output) && content() &&
           RuxXmlWriteEndTag(name, HasText(ns) ? prefix : nullptr, output);
}

template <typename Vector, typename Writer>
bool WriteVector(const Vector* vector, Writer writer, const char* name, const char* prefix,
                 const char* ns, bool compact, RuxString* output)
{
    for (auto* item = vector->begin; item != vector->end; ++item)
        writer(*item, name, prefix, ns, compact, output);
    return true;
}
}  // namespace

RuxString* RuxXmlEscapeAppend(RuxString* output, const RuxString* text)
{
    const char* begin = RuxStringData(text);
    const char* run = begin;
    const char* end = run + RuxStringLength(text);
    for (const char* c = run; c != end; ++c)
    {
        // "]]>" may not stand in character data, so its '>' is escaped (only there: every other
        // '>' is written as it is).
        const bool closesCdataMark = *c == '>' && c - begin >= 2 && c[-1] == ']' && c[-2] == ']';
        const char* replacement = *c == '&'         ? "&amp;"
                                  : *c == '<'       ? "&lt;"
                                  : *c == '"'       ? "&quot;"
                                  : closesCdataMark ? "&gt;"
                                                    : nullptr;
        if (!replacement)
            continue;
        if (!RuxStringAppendCStrLen(output, run, static_cast<size_t>(c - run)) ||
            !RuxStringAppendCStr(output, replacement))
            return nullptr;
        run = c + 1;
    }
    return RuxStringAppendCStrLen(output, run, static_cast<size_t>(end - run));
}

RuxString* RuxXmlAppendEscaped(const RuxString* text, RuxString* output)
{
    return RuxXmlEscapeAppend(output, text);
}

RuxString* RuxIntConvC2Xml(int32_t value, RuxString* output)
{
    return AppendNumber(value, output);
}
RuxString* RuxUintConvC2Xml(uint32_t value, RuxString* output)
{
    return AppendNumber(value, output);
}
RuxString* RuxBoolConvC2Xml(uint8_t value, RuxString* output)
{
    return RuxStringAppendCStr(output, value ? "true" : "false");
}

bool RuxXmlWriteStartTagOpen(const char* name, const char* prefix, const char* ns,
                             RuxString* output)
{
    if (!HasText(name))
        return true;
    const bool qualified = HasText(prefix) && HasText(ns);
    if (!RuxStringAppendChar(output, '<'))
        return false;
    if (qualified && !(RuxStringAppendCStr(output, prefix) && RuxStringAppendChar(output, ':')))
        return false;
    if (!RuxStringAppendCStr(output, name))
        return false;
    if (!qualified)
        return true;
    return RuxStringAppendCStr(output, " xmlns:") && RuxStringAppendCStr(output, prefix) &&
           RuxStringAppendCStr(output, "=\"") && RuxStringAppendCStr(output, ns) &&
           RuxStringAppendChar(output, '"');
}

bool RuxXmlWriteBareStartTagOpen(const char* name, const char* prefix, const char* ns,
                                 RuxString* output)
{
    if (!HasText(name))
        return true;
    if (HasText(ns))
        return RuxXmlWriteStartTagOpen(name, prefix, ns, output);
    if (!RuxStringAppendChar(output, '<'))
        return false;
    if (HasText(prefix) &&
        !(RuxStringAppendCStr(output, prefix) && RuxStringAppendChar(output, ':')))
        return false;
    return RuxStringAppendCStr(output, name) != nullptr;
}

bool RuxXmlWriteBareStartTag(const char* name, const char* prefix, const char* ns,
                             RuxString* output)
{
    if (!HasText(name))
        return true;
    return RuxXmlWriteBareStartTagOpen(name, prefix, ns, output) &&
           RuxStringAppendChar(output, '>');
}

bool RuxXmlWriteStartTag(const char* name, const char* prefix, const char* ns, RuxString* output)
{
    if (!HasText(name))
        return true;
    return RuxXmlWriteStartTagOpen(name, prefix, ns, output) && RuxStringAppendChar(output, '>');
}

bool RuxXmlWriteEndTag(const char* name, const char* prefix, RuxString* output)
{
    if (!HasText(name))
        return true;
    if (!RuxStringAppendCStr(output, "</"))
        return false;
    if (HasText(prefix) &&
        !(RuxStringAppendCStr(output, prefix) && RuxStringAppendChar(output, ':')))
        return false;
    return RuxStringAppendCStr(output, name) && RuxStringAppendChar(output, '>');
}

bool RuxXmlWriteRawElement(const RuxString* value, const char* name, const char* prefix,
                           const char* ns, bool, RuxString* output)
{
    return WriteElement(name, prefix, ns, output,
                        [&] { return RuxStringAppend(output, value) != nullptr; });
}

bool RuxXmlWriteStringElement(const RuxString* value, const char* name, const char* prefix,
                              const char* ns, bool, RuxString* output)
{
    return WriteElement(name, prefix, ns, output,
                        [&] { return RuxXmlEscapeAppend(output, value) != nullptr; });
}

bool RuxXmlWriteIntElement(int32_t value, const char* name, const char* prefix, const char* ns,
                           bool, RuxString* output)
{
    return WriteElement(name, prefix, ns, output,
                        [&] { return AppendNumber(value, output) != nullptr; });
}

bool RuxXmlWriteUintElement(uint32_t value, const char* name, const char* prefix, const char* ns,
                            bool, RuxString* output)
{
    return WriteElement(name, prefix, ns, output,
                        [&] { return AppendNumber(value, output) != nullptr; });
}

bool RuxXmlWriteUint16Element(uint16_t value, const char* name, const char* prefix, const char* ns,
                              bool, RuxString* output)
{
    return WriteElement(name, prefix, ns, output,
                        [&] { return AppendNumber(value, output) != nullptr; });
}

bool RuxXmlWriteInt64Element(int64_t value, const char* name, const char* prefix, const char* ns,
                             bool, RuxString* output)
{
    return WriteElement(name, prefix, ns, output,
                        [&] { return AppendNumber(value, output) != nullptr; });
}

bool RuxXmlWriteUint64Element(uint64_t value, const char* name, const char* prefix, const char* ns,
                              bool, RuxString* output)
{
    return WriteElement(name, prefix, ns, output,
                        [&] { return AppendNumber(value, output) != nullptr; });
}

bool RuxXmlWriteBoolElement(uint8_t value, const char* name, const char* prefix, const char* ns,
                            bool, RuxString* output)
{
    return WriteElement(name, prefix, ns, output,
                        [&] { return RuxBoolConvC2Xml(value, output) != nullptr; });
}

bool RuxXmlWriteBase64Element(const RuxDataBuffer* value, const char* name, const char* prefix,
                              const char* ns, bool, RuxString* output)
{
    const size_t length = RuxDataBufferGetLength(value);
    const size_t size = RUX_BASE64_ENCODED_SIZE(length);
    RuxAllocator* allocator = RuxStringGetAllocator(output);
    auto* scratch = static_cast<char*>(RuxAllocatorAllocate(allocator, size));
    if (!scratch)
        return false;
    RuxBase64Encode(RuxDataBufferGetDataConst(value), length, scratch);
    const bool ok = WriteElement(name, prefix, ns, output,
                                 [&] { return RuxStringAppendCStr(output, scratch) != nullptr; });
    RuxAllocatorDeallocate(allocator, scratch, size);
    return ok;
}

bool RuxXmlWriteRawVector(const RuxStringVector* vector, const char* name, const char* prefix,
                          const char* ns, bool compact, RuxString* output)
{
    return WriteVector(
        vector, [](const RuxString& s, auto... a) { return RuxXmlWriteRawElement(&s, a...); }, name,
        prefix, ns, compact, output);
}

bool RuxXmlWriteStringVector(const RuxStringVector* vector, const char* name, const char* prefix,
                             const char* ns, bool compact, RuxString* output)
{
    return WriteVector(
        vector, [](const RuxString& s, auto... a) { return RuxXmlWriteStringElement(&s, a...); },
        name, prefix, ns, compact, output);
}

bool RuxXmlWriteIntVector(const RuxVector_RuxInt* vector, const char* name, const char* prefix,
                          const char* ns, bool compact, RuxString* output)
{
    return WriteVector(vector, RuxXmlWriteIntElement, name, prefix, ns, compact, output);
}

bool RuxXmlWriteUintVector(const RuxUintVector* vector, const char* name, const char* prefix,
                           const char* ns, bool compact, RuxString* output)
{
    return WriteVector(vector, RuxXmlWriteUintElement, name, prefix, ns, compact, output);
}

bool RuxXmlWriteUint16Vector(const RuxUint16Vector* vector, const char* name, const char* prefix,
                             const char* ns, bool compact, RuxString* output)
{
    return WriteVector(vector, RuxXmlWriteUint16Element, name, prefix, ns, compact, output);
}

bool RuxXmlWriteInt64Vector(const RuxVector_RuxInt64* vector, const char* name, const char* prefix,
                            const char* ns, bool compact, RuxString* output)
{
    return WriteVector(vector, RuxXmlWriteInt64Element, name, prefix, ns, compact, output);
}

bool RuxXmlWriteUint64Vector(const RuxVector_RuxUint64* vector, const char* name,
                             const char* prefix, const char* ns, bool compact, RuxString* output)
{
    return WriteVector(vector, RuxXmlWriteUint64Element, name, prefix, ns, compact, output);
}

bool RuxXmlWriteBoolVector(const RuxBoolVector* vector, const char* name, const char* prefix,
                           const char* ns, bool compact, RuxString* output)
{
    return WriteVector(vector, RuxXmlWriteBoolElement, name, prefix, ns, compact, output);
}
