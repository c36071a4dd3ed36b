#pragma once
// RuxXmlParser: the system's only reader of XML text. A small, non-validating, push-style
// tokenizer: it reads a document byte by byte from a character source and reports start tags,
// end-of-start-tags, attributes, character data, end tags, comments and processing instructions to
// the handlers its owner installs. It checks that end tags match start tags, resolves the five
// predefined entities and numeric character references, and bounds every buffer. It knows nothing
// of namespaces (a prefix is part of the name), DTDs (rejected) or encodings (bytes 0x80 and up
// pass through text and values unchanged and are never part of a name).
//
// It is incremental: each RuxXmlParserParse consumes what its source offers and keeps its state
// for the next call, so a document may arrive in any number of pieces; the handler calls do not
// depend on how the document was cut.
//
// Ownership: the owner provides the storage, constructs, and destructs. The tokenizer owns its four
// buffers and the element stack. Handlers receive strings owned by the tokenizer, valid only during
// the call. One thread at a time; there are no locks.
//
// Handlers run inside RuxXmlParserParse. They may read line, column, user data and the error text,
// and may set the error text; they must not parse, reset or destruct the tokenizer. Returning false
// fails the parse: a handler that set no error text of its own gets "XML: Semantic error".

#include "RuxAllocator.h"
#include "RuxString.h"
#include "RuxTypes.h"

struct RuxXmlParser;
struct RuxXmlCharSource;

// getChar answers 0 when it stored a byte, 1 when it has nothing more for now (the document goes
// on in a later call), 2 when the document has ended.
typedef int (*RuxXmlGetCharFunction)(RuxXmlCharSource* source, char* byte);

struct RuxXmlCharSource
{
    RuxXmlGetCharFunction getChar;
    void* data;  // the source's own state
};

RuxXmlCharSource* RuxXmlCharSourceConstruct(RuxXmlCharSource* source, RuxXmlGetCharFunction getChar,
                                            void* data);
int RuxXmlCharSourceGetChar(RuxXmlCharSource* source, char* byte);

// The source over one received piece of a document. Pass &chunk->base to RuxXmlParserParse; the
// piece is not copied and must stay valid during the call. At its end the source answers 2 when
// last is set, else 1. The tokenizer reads chunk sources in place, not byte by byte.
struct RuxXmlChunkSource
{
    RuxXmlCharSource base;  // getChar = RuxXmlChunkSourceGetChar, data = the chunk itself
    const char* cursor;
    const char* end;
    bool last;
};

RuxXmlChunkSource* RuxXmlChunkSourceConstruct(RuxXmlChunkSource* chunk, const char* data,
                                              size_t length, bool last);
int RuxXmlChunkSourceGetChar(RuxXmlCharSource* source, char* byte);

// Handlers: each receives the tokenizer first; true continues, false fails the parse.
typedef bool (*RuxXmlStartElemHandler)(RuxXmlParser* parser, const RuxString* name);
typedef bool (*RuxXmlEndOfStartElemHandler)(RuxXmlParser* parser, const RuxString* name);
typedef bool (*RuxXmlEndElemHandler)(RuxXmlParser* parser, const RuxString* name);
typedef bool (*RuxXmlAttrHandler)(RuxXmlParser* parser, const RuxString* name,
                                  const RuxString* value);
// Character data, delivered in runs (possibly empty): before a reference, and from a reference up
// to the next markup; a CDATA section is a run of its own.
typedef bool (*RuxXmlCharHandler)(RuxXmlParser* parser, const RuxString* text);
// Only for names other than the five predefined entities. Replacement is not supported: true gives
// "Entity reference replacement not supported", false "Unknown entity reference <name>".
typedef bool (*RuxXmlEntityHandler)(RuxXmlParser* parser, const RuxString* name,
                                    RuxString* replacement);
typedef bool (*RuxXmlCommentHandler)(RuxXmlParser* parser, const RuxString* text);
// Not called for the target "xml" (an XML declaration is skipped wherever it stands).
typedef bool (*RuxXmlPIHandler)(RuxXmlParser* parser, const RuxString* target,
                                const RuxString* data);

// Limits (characters, or open elements).
#define RUX_XML_MAX_REFERENCE_LENGTH 32
#define RUX_XML_MAX_NAME_LENGTH 64
#define RUX_XML_MAX_TEXT_LENGTH 10240
#define RUX_XML_MAX_DEPTH 128

// Fields are private to the tokenizer; use the functions below.
struct RuxXmlParser
{
    uint32_t tabWidth;
    uint32_t line;    // 1-based
    uint32_t column;  // 1-based; points just past the byte last read
    uint32_t state;   // 0..28, or the failed state (also entered at the end of a document)
    RuxString error;
    RuxString referenceName;
    RuxString name;
    RuxString text;
    // Open element names, innermost at depth - 1. Slots above depth keep their buffers for reuse.
    RuxString elements[RUX_XML_MAX_DEPTH];
    uint32_t depth;
    char quote;
    bool errorSetByHandler;
    void* userData;
    RuxAllocator* allocator;
    RuxXmlStartElemHandler startElemHandler;
    RuxXmlEndOfStartElemHandler endOfStartElemHandler;
    RuxXmlEndElemHandler endElemHandler;
    RuxXmlAttrHandler attrHandler;
    RuxXmlCharHandler charHandler;
    RuxXmlEntityHandler entityHandler;
    RuxXmlCommentHandler commentHandler;
    RuxXmlPIHandler piHandler;
};

// Line and column 1, no handlers, empty buffers. Null when the initial reservations fail.
RuxXmlParser* RuxXmlParserConstruct(RuxXmlParser* parser, uint32_t tabWidth, void* userData,
                                    RuxAllocator* allocator);
void RuxXmlParserDestruct(RuxXmlParser* parser);

// Reads until the source runs dry (true, state kept), the document ends (true when no element is
// left open, else false with "XML: Missing end-tag(s)") or an error (false; the error text says
// why). After an error or the end of a document the next call starts a new document at line 1.
bool RuxXmlParserParse(RuxXmlParser* parser, RuxXmlCharSource* source);
// Line 1, column 1, a new document; buffers and element stack emptied. The error text stays.
void RuxXmlParserReset(RuxXmlParser* parser);

// The last error, kept until replaced (also across resets).
const RuxString* RuxXmlParserGetError(const RuxXmlParser* parser);
// Replaces the error text with exactly the given text; false when memory runs out.
bool RuxXmlParserSetError(RuxXmlParser* parser, const char* text);

uint32_t RuxXmlParserGetLine(const RuxXmlParser* parser);
uint32_t RuxXmlParserGetColumn(const RuxXmlParser* parser);
void* RuxXmlParserGetUserData(const RuxXmlParser* parser);

// Each installs one handler (null removes it) and answers the previous one.
RuxXmlStartElemHandler RuxXmlParserSetStartElemHandler(RuxXmlParser* parser,
                                                       RuxXmlStartElemHandler handler);
RuxXmlEndOfStartElemHandler RuxXmlParserSetEndOfStartElemHandler(
    RuxXmlParser* parser, RuxXmlEndOfStartElemHandler handler);
RuxXmlEndElemHandler RuxXmlParserSetEndElemHandler(RuxXmlParser* parser,
                                                   RuxXmlEndElemHandler handler);
RuxXmlAttrHandler RuxXmlParserSetAttrHandler(RuxXmlParser* parser, RuxXmlAttrHandler handler);
RuxXmlCharHandler RuxXmlParserSetCharHandler(RuxXmlParser* parser, RuxXmlCharHandler handler);
RuxXmlEntityHandler RuxXmlParserSetEntityHandler(RuxXmlParser* parser, RuxXmlEntityHandler handler);
RuxXmlCommentHandler RuxXmlParserSetCommentHandler(RuxXmlParser* parser,
                                                   RuxXmlCommentHandler handler);
RuxXmlPIHandler RuxXmlParserSetPIHandler(RuxXmlParser* parser, RuxXmlPIHandler handler);

// Writes the UTF-8 form of a code point up to 0x10FFFF into out; answers the byte count (1 to 4).
size_t RuxXmlEncodeUtf8(uint32_t codePoint, char out[4]);
