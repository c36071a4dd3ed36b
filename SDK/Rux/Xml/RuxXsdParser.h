#pragma once
// RuxXsdParser: turns an XML document into the record that a format's generated code defines,
// guided by the format's descriptor tables (RuxXsdSchema.h). It drives a tokenizer and, for each
// start tag, searches the content model for the element, opening a context for every particle it
// passes through; the descriptors' callbacks create values, set attributes, convert simple content,
// collect repeated items and store finished values into their parents.
//
// Matching: element names lose everything up to and including their first colon; attributes are
// compared as written, "xmlns..." attributes are dropped. Elements the schema does not name go to
// the catch-all element "unparsed" (kept as re-written XML text), attributes to "unparsedAttr".
// A catch-all takes only children of its own type: a child that the open element cannot hold fails
// the document ("Could not find element %s in schema") rather than falling to an enclosing type's
// catch-all. The content of a chosen alternative keeps its required members required. An
// alternative that may repeat stays open after its end tag, so that its further occurrences add
// items to its vector instead of being refused by the choice.
//
// Two modes: RuxXsdParserSynchronizedParse / RuxXsdParseBuffer parse one whole document and hand
// its record to the caller, who owns it (and frees it with the type's destroy operation). Streaming
// (RuxXsdParserParse with a packet callback) hands each complete document to the callback and
// resets for the next document on the same source.
//
// Ownership: the owner provides the storage, constructs, destructs. Values still held by open
// contexts are deleted when the parser resets or is destructed. One thread at a time.
//
// The packet callback runs inside RuxXsdParserParse; it receives the document's record for the
// duration of the call only (the parser deletes it afterwards) and must not parse, reset or
// destruct the parser.

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxString.h"
#include "RuxTypes.h"
#include "RuxXmlParser.h"
#include "RuxXsdSchema.h"

struct RuxXsdParser;
struct RuxXsdCtxt;

// True when the document was handled; false is logged, and parsing goes on with the next document.
typedef bool (*RuxXsdParserPacketCallback)(RuxXsdParser* parser, void* document, void* userData);

#define RUX_XSD_MAX_CONTEXTS 100

// Parser states.
#define RUX_XSD_STATE_READY 0
#define RUX_XSD_STATE_ERROR 1
#define RUX_XSD_STATE_RESETTING 2  // also after destruction

// Fields are private to the parser; use the functions below.
struct RuxXsdParser
{
    uint32_t state;
    RuxXsdCtxt* stack[RUX_XSD_MAX_CONTEXTS];
    uint32_t top;  // number of contexts on the stack
    RuxXmlParser tokenizer;
    RuxAllocator* allocator;
    void* result;
    RuxXsdParserPacketCallback packetCallback;
    void* packetUserData;
    void* auxValue1;
    void* auxValue2;
    const RuxXsdSchema* schema;
    bool skipMode;
    uint32_t skipDepth;
};

// Null, with nothing left to destruct, when the tokenizer or the document element's value cannot be
// made; a schema without a root is logged as "No root element found in schema.".
RuxXsdParser* RuxXsdParserConstruct(RuxXsdParser* parser, const RuxXsdSchema* schema,
                                    RuxAllocator* allocator);
// Deletes every value still held (nothing is stored) and the tokenizer.
void RuxXsdParserDestruct(RuxXsdParser* parser);
// Drops what was parsed so far (values are deleted, nothing is stored) and starts a new document.
void RuxXsdParserReset(RuxXsdParser* parser);

// Streaming: feed each received piece; resets first when an earlier piece failed. False on any
// error; the error text, line and column stay readable.
bool RuxXsdParserParse(RuxXsdParser* parser, RuxXmlCharSource* source);
// One whole document; the caller owns the answered record. Null after any failure, and when the
// source held no complete document element.
void* RuxXsdParserSynchronizedParse(RuxXsdParser* parser, RuxXmlCharSource* source);

void RuxXsdParserSetPacketCallback(RuxXsdParser* parser, RuxXsdParserPacketCallback callback,
                                   void* userData);
void RuxXsdParserGetPacketCallback(const RuxXsdParser* parser, RuxXsdParserPacketCallback* callback,
                                   void** userData);
// Two values kept for the owner; the parser does not read them.
void RuxXsdParserSetAuxValues(RuxXsdParser* parser, void* value1, void* value2);

// The tokenizer's error text, line and column (of the last failure, or the current position).
const RuxString* RuxXsdParserGetError(const RuxXsdParser* parser);
uint32_t RuxXsdParserGetLine(const RuxXsdParser* parser);
uint32_t RuxXsdParserGetColumn(const RuxXsdParser* parser);

// The source over a whole buffer: its bytes in order, then the end of the document.
struct RuxXsdBufferSource
{
    RuxXmlChunkSource chunk;
};
RuxXmlCharSource* RuxXsdBufferSourceConstruct(RuxXsdBufferSource* source, const char* text,
                                              size_t length);

// Parse a whole text with a parser made on the spot; the caller owns the answered record.
void* RuxXsdParseBuffer(const char* text, size_t length, const RuxXsdSchema* schema,
                        RuxAllocator* allocator);
void* RuxXsdParseCStr(const char* text, const RuxXsdSchema* schema, RuxAllocator* allocator);

// Everything up to and including the first colon removed (the text itself when it has none).
const char* RuxXsdStripPrefix(const char* name);

// The sub-module of the Xml module: registers the log category "RuxXsdParser" ("XSD Parser").
bool RuxXsdInitialize(void);
void RuxXsdUninitialize(void);
RuxLogCategory RuxXsdGetLogCategory(void);
