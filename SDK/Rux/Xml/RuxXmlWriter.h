#pragma once
// XML writing primitives: every message the system writes as XML is produced by appending to a
// RuxString. A generated Encode operation writes its own start tag and attributes and calls these
// for its members. The output is one line of compact XML: no whitespace between tags, no XML
// declaration, no self-closed elements, attribute values in double quotes, and only the ampersand,
// the less-than sign and the double quote escaped.
//
// Element names are NUL-terminated; an empty name means no element is wanted (the tag primitives
// write nothing, element writers write only the content). Prefix and namespace URI may be null or
// empty; a prefix is written only together with a namespace URI. The compact flag is passed along
// for the generated writers; the name that reaches a primitive is already the one to write.
//
// Output strings are only appended to. The only failure is an append that runs out of memory: tag
// and element writers then answer false, leaving what was appended before. Nothing is logged.

#include "RuxString.h"
#include "RuxStringVector.h"
#include "RuxTypes.h"
#include "RuxUintVector.h"

struct RuxDataBuffer;

// Appends the text with & < and " written as &amp; &lt; &quot; and the > of "]]>" (which character
// data may not hold) as &gt;; answers the output, or null.
RuxString* RuxXmlEscapeAppend(RuxString* output, const RuxString* text);
// The same with the arguments the other way round (generated writers use it for attribute values).
RuxString* RuxXmlAppendEscaped(const RuxString* text, RuxString* output);

// Attribute values: "%d", "%u", and "true"/"false" (true for any non-zero byte).
RuxString* RuxIntConvC2Xml(int32_t value, RuxString* output);
RuxString* RuxUintConvC2Xml(uint32_t value, RuxString* output);
RuxString* RuxBoolConvC2Xml(uint8_t value, RuxString* output);

// "<" [prefix ":"] name [" xmlns:" prefix "=\"" namespace "\""], left open for attributes.
bool RuxXmlWriteStartTagOpen(const char* name, const char* prefix, const char* ns,
                             RuxString* output);
// The same followed by ">".
bool RuxXmlWriteStartTag(const char* name, const char* prefix, const char* ns, RuxString* output);
// As the two above, except that a prefix is written whenever it is non-empty: without a namespace
// it is written bare, for an element inside one that declares the prefix.
bool RuxXmlWriteBareStartTagOpen(const char* name, const char* prefix, const char* ns,
                                 RuxString* output);
bool RuxXmlWriteBareStartTag(const char* name, const char* prefix, const char* ns,
                             RuxString* output);
// "</" [prefix ":"] name ">"; the prefix whenever it is non-empty (callers pass the prefix only
// where their start tag carried it).
bool RuxXmlWriteEndTag(const char* name, const char* prefix, RuxString* output);

// Element writers: start tag, content, end tag.
bool RuxXmlWriteRawElement(const RuxString* value, const char* name, const char* prefix,
                           const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteStringElement(const RuxString* value, const char* name, const char* prefix,
                              const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteIntElement(int32_t value, const char* name, const char* prefix, const char* ns,
                           bool compact, RuxString* output);
bool RuxXmlWriteUintElement(uint32_t value, const char* name, const char* prefix, const char* ns,
                            bool compact, RuxString* output);
bool RuxXmlWriteUint16Element(uint16_t value, const char* name, const char* prefix, const char* ns,
                              bool compact, RuxString* output);
bool RuxXmlWriteInt64Element(int64_t value, const char* name, const char* prefix, const char* ns,
                             bool compact, RuxString* output);
bool RuxXmlWriteUint64Element(uint64_t value, const char* name, const char* prefix, const char* ns,
                              bool compact, RuxString* output);
bool RuxXmlWriteBoolElement(uint8_t value, const char* name, const char* prefix, const char* ns,
                            bool compact, RuxString* output);
// Standard base64 with "=" padding of the buffer's bytes; false when the scratch buffer cannot be
// had (then nothing is written).
bool RuxXmlWriteBase64Element(const RuxDataBuffer* value, const char* name, const char* prefix,
                              const char* ns, bool compact, RuxString* output);

// List writers: one complete element per item, in order; per-item failures are not reported and
// the answer is always true. An empty vector writes nothing.
bool RuxXmlWriteRawVector(const RuxStringVector* vector, const char* name, const char* prefix,
                          const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteStringVector(const RuxStringVector* vector, const char* name, const char* prefix,
                             const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteIntVector(const RuxVector_RuxInt* vector, const char* name, const char* prefix,
                          const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteUintVector(const RuxUintVector* vector, const char* name, const char* prefix,
                           const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteUint16Vector(const RuxUint16Vector* vector, const char* name, const char* prefix,
                             const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteInt64Vector(const RuxVector_RuxInt64* vector, const char* name, const char* prefix,
                            const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteUint64Vector(const RuxVector_RuxUint64* vector, const char* name,
                             const char* prefix, const char* ns, bool compact, RuxString* output);
bool RuxXmlWriteBoolVector(const RuxBoolVector* vector, const char* name, const char* prefix,
                           const char* ns, bool compact, RuxString* output);
