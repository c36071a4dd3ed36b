#pragma once
// Small text tools over the C library layer: a bounded writer that accumulates formatted chunks
// in a caller's buffer, a destructive tokenizer, base64 (RFC 4648, standard alphabet), and the
// escaping that text from outside gets before it reaches a log line.

#include "RuxStdCLib.h"
#include "RuxTypes.h"

// Writes chunks one after another into a fixed buffer. position keeps counting past size, so
// after the last chunk RuxBoundedWriterGetLength >= size tells that the text was cut and how
// much room it needed.
struct RuxBoundedWriter
{
    char* buffer;
    size_t size;
    size_t position;
};

RuxBoundedWriter* RuxBoundedWriterConstruct(RuxBoundedWriter* writer, char* buffer, size_t size);
void RuxBoundedWriterDestruct(RuxBoundedWriter* writer);
RuxBoundedWriter* RuxBoundedWriterPrintf(RuxBoundedWriter* writer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
RuxBoundedWriter* RuxBoundedWriterVPrintf(RuxBoundedWriter* writer, const char* format,
                                          va_list arguments) __attribute__((format(printf, 2, 0)));
size_t RuxBoundedWriterGetLength(const RuxBoundedWriter* writer);

// Tokenizer over a writable, NUL-terminated text: it writes terminators over the delimiters it
// stops at and removes escaping backslashes in place.
struct RuxSimpleLexer
{
    char* position;  // null once the text is exhausted
};

RuxSimpleLexer* RuxSimpleLexerConstruct(RuxSimpleLexer* lexer, char* text);
void RuxSimpleLexerDestruct(RuxSimpleLexer* lexer);
// Answers the next token, or null at the end. With skipLeading, delimiters before the token are
// stepped over (otherwise two adjacent delimiters give an empty token). With escapes, a
// backslash takes the next character literally, delimiter or not.
char* RuxSimpleLexerGetToken(RuxSimpleLexer* lexer, const char* delimiters, bool skipLeading,
                             bool escapes);

// The output needs RUX_BASE64_ENCODED_SIZE(n) bytes: 4 characters per started group of 3 bytes,
// "=" padded, no line breaks, plus the terminator.
#define RUX_BASE64_ENCODED_SIZE(n) ((((n) + 2) / 3) * 4 + 1)
void RuxBase64Encode(const uint8_t* bytes, size_t n, char* output);
// The output needs 3 bytes per 4 characters. "==" may only close the text; a single "=" group may
// stand anywhere. False on any other character or on a text that ends inside a group; the output
// may then hold part of the bytes. On success *length (when given) receives the byte count.
bool RuxBase64Decode(const char* text, uint8_t* output, size_t* length);

// Bytes from outside (a peer's reason phrase, a CNAME, a name it sent) made safe for one log line:
// printable ASCII stays, a backslash doubles, a well-formed UTF-8 character stays unless it is one
// that changes how a line reads (C1 controls, zero-width and direction marks, line and paragraph
// separators, the byte-order mark), and every other byte (control characters, line breaks, DEL,
// bytes of malformed, overlong or surrogate sequences) becomes \xNN. At most size - 1 bytes and the
// terminator are written (size 0: none), never half an escape or half a character. Answers the
// bytes written.
size_t RuxTextEscapeForLog(const uint8_t* bytes, size_t length, char* text, size_t size);
