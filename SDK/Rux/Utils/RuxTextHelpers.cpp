/*
 * Formats into fixed buffers, splits text in place, converts Base64 and escapes bytes for log
 * lines. The writer and the lexer carry a position from call to call: the writer's is a character
 * count, the lexer's points into the caller's text and becomes null when the text is used up. The
 * Base64 and log functions keep no state and write into buffers the caller provides.
 */
#include "RuxTextHelpers.h"

#include <cstring>

RuxBoundedWriter* RuxBoundedWriterConstruct(RuxBoundedWriter* writer, char* buffer, size_t size)
{
    writer->buffer = buffer;
    writer->size = size;
    writer->position = 0;
    return writer;
}

void RuxBoundedWriterDestruct(RuxBoundedWriter*) {}

RuxBoundedWriter* RuxBoundedWriterVPrintf(RuxBoundedWriter* writer, const char* format,
                                          va_list arguments)
{
    // The position grows by the formatter's result, not by the room left, so it can reach or pass
    // the size. Without this test the subtraction would wrap: position 12 with size 10 would look
    // like an enormous room.
    const bool room = writer->position < writer->size;
    writer->position += RuxVSNPrintf(room ? writer->buffer + writer->position : nullptr,
                                     room ? writer->size - writer->position : 0, format, arguments);
    return writer;
}

RuxBoundedWriter* RuxBoundedWriterPrintf(RuxBoundedWriter* writer, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    RuxBoundedWriterVPrintf(writer, format, arguments);
    va_end(arguments);
    return writer;
}

// The result can be larger than the buffer, so it must not be used as an index without a check.
size_t RuxBoundedWriterGetLength(const RuxBoundedWriter* writer)
{
    return writer->position;
}

RuxSimpleLexer* RuxSimpleLexerConstruct(RuxSimpleLexer* lexer, char* text)
{
    lexer->position = text;
    return lexer;
}

void RuxSimpleLexerDestruct(RuxSimpleLexer* lexer)
{
    lexer->position = nullptr;
}

// Cuts a token out of the caller's text by writing a terminator over the delimiter that ends it,
// so the text must be writable and outlive the tokens. Splitting "a,b" at commas answers "a", "b"
// and then null. Without skipLeading empty tokens are kept: "a," answers "a", "" and null.
char* RuxSimpleLexerGetToken(RuxSimpleLexer* lexer, const char* delimiters, bool skipLeading,
                             bool escapes)
{
    char* p = lexer->position;
    if (!p)
        return nullptr;
    if (skipLeading)
    {
        while (*p != '\0' && std::strchr(delimiters, *p)) ++p;
        if (*p == '\0')
        {
            lexer->position = nullptr;
            return nullptr;
        }
    }
    char* const token = p;
    // The terminator has to be ruled out before strchr, which would find it at the end of the
    // delimiter list itself.
    while (*p != '\0')
    {
        if (escapes && *p == '\\')
        {
            // Pulls the rest of the text, terminator included, over the backslash. The character
            // now at p is stepped over without a delimiter test, so "a\,b" split at commas is the
            // single token "a,b".
            std::memmove(p, p + 1, std::strlen(p + 1) + 1);
            if (*p == '\0')
                break;  // a trailing backslash escapes nothing
            ++p;
            continue;
        }
        if (std::strchr(delimiters, *p))
            break;
        ++p;
    }
    if (*p == '\0')
    {
        // Null, rather than a pointer to the terminator, makes the next call answer null instead
        // of one more empty token.
        lexer->position = nullptr;
    }
    else
    {
        *p = '\0';
        lexer->position = p + 1;
    }
    return token;
}

namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, or -1 (also for "=" and the terminator).
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
}  // namespace

// The output needs 4 characters for each started group of three bytes, plus the terminator: 4
// bytes take 8 + 1. For n = 0 only the terminator is written.
void RuxBase64Encode(const uint8_t* bytes, size_t n, char* output)
{
    size_t i = 0;
    for (; i + 3 <= n; i += 3)
    {
        // Three bytes form 24 bits, read as four 6-bit indices. The top one needs no mask because
        // nothing lies above bit 23.
        const uint32_t group =
            uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        *output++ = kAlphabet[group >> 18];
        *output++ = kAlphabet[(group >> 12) & 0x3F];
        *output++ = kAlphabet[(group >> 6) & 0x3F];
        *output++ = kAlphabet[group & 0x3F];
    }
    // One byte fills two characters: 0x4D gives index 19, T, and its low bits 01 shifted up give
    // 16, Q, so the text is "TQ==".
    if (n - i == 1)
    {
        *output++ = kAlphabet[bytes[i] >> 2];
        *output++ = kAlphabet[(bytes[i] & 0x03) << 4];
        *output++ = '=';
        *output++ = '=';
    }
    else if (n - i == 2)
    {
        *output++ = kAlphabet[bytes[i] >> 2];
        *output++ = kAlphabet[(bytes[i] & 0x03) << 4 | bytes[i + 1] >> 4];
        *output++ = kAlphabet[(bytes[i + 1] & 0x0F) << 2];
        *output++ = '=';
    }
    *output = '\0';
}

// When this answers false, output may already hold the bytes of earlier groups, and *length is
// left as it was. length may be null.
bool RuxBase64Decode(const char* text, uint8_t* output, size_t* length)
{
    size_t written = 0;
    while (*text != '\0')
    {
        // Each read stops at the terminator, so a short last group is seen as invalid, never
        // read past.
        const int a = base64Value(text[0]);
        const int b = a < 0 ? -1 : base64Value(text[1]);
        if (a < 0 || b < 0)
            return false;
        const char thirdChar = text[2];
        const int c = base64Value(thirdChar);
        if (c < 0 && thirdChar != '=')
            return false;
        const char fourthChar = text[3];
        const int d = base64Value(fourthChar);
        if (d < 0 && fourthChar != '=')
            return false;
        if (thirdChar == '=')
        {
            // "x=" followed by a data character is no valid group; "==" must close the text.
            if (fourthChar != '=' || text[4] != '\0')
                return false;
            // For "TQ==" a is 19 and b is 16: 76 | 1 = 77, the byte 0x4D.
            output[written++] = static_cast<uint8_t>(a << 2 | b >> 4);
        }
        else if (fourthChar == '=')
        {
            output[written++] = static_cast<uint8_t>(a << 2 | b >> 4);
            output[written++] = static_cast<uint8_t>((b & 0x0F) << 4 | c >> 2);
        }
        else
        {
            output[written++] = static_cast<uint8_t>(a << 2 | b >> 4);
            output[written++] = static_cast<uint8_t>((b & 0x0F) << 4 | c >> 2);
            output[written++] = static_cast<uint8_t>((c & 0x03) << 6 | d);
        }
        text += 4;
    }
    if (length)
        *length = written;
    return true;
}

namespace
{
// Characters that would make a log line read other than it is written: C1 controls, zero-width and
// direction marks and embeddings, line and paragraph separators, invisible operators and isolates,
// the byte-order mark and the interlinear annotation marks.
bool HiddenInLogLine(uint32_t c)
{
    return c <= 0x9F || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The length of the well-formed UTF-8 character (RFC 3629: no overlong form, no surrogate, at most
// U+10FFFF) that starts bytes and may stand in a log line as it is; 0 when there is none.
size_t ShownUtf8Length(const uint8_t* bytes, size_t length)
{
    // 0xC0 and 0xC1 could only start overlong forms and leads above 0xF4 lie beyond U+10FFFF.
    // These and stray continuation bytes match no branch and leave n at 0.
    const uint8_t lead = bytes[0];
    size_t n = 0;
    uint32_t c = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        n = 2;
        c = lead & 0x1F;
        least = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        n = 3;
        c = lead & 0x0F;
        least = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        n = 4;
        c = lead & 0x07;
        least = 0x10000;
    }
    // Must come before the loop, which would otherwise read past the input when a character is cut
    // off at its end.
    if (n == 0 || length < n)
        return 0;
    for (size_t i = 1; i < n; ++i)
    {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (bytes[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, below the least value 0x800 for three bytes, and is refused as
    // overlong. E2 82 AC decodes to 0x20AC and is accepted.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || HiddenInLogLine(c))
        return 0;
    return n;
}
}  // namespace

// Backslashes are doubled, so a literal \x0a in the input cannot be mistaken for an escaped
// newline. Input that does not fit is dropped from the end; the result is the length written,
// without the terminator.
size_t RuxTextEscapeForLog(const uint8_t* bytes, size_t length, char* text, size_t size)
{
    // There is no room even for the terminator, and size - 1 below would wrap.
    if (size == 0)
        return 0;
    static constexpr char kHex[] = "0123456789abcdef";
    size_t written = 0;
    for (size_t i = 0; i < length;)
    {
        const uint8_t b = bytes[i];
        char escaped[4] = {static_cast<char>(b)};
        const char* out = escaped;
        size_t n = 1;
        size_t taken = 1;
        if (b == '\\')
        {
            escaped[1] = '\\';
            n = 2;
        }
        else if (b >= 0x80 && (taken = ShownUtf8Length(bytes + i, length - i)) > 0)
        {
            out = reinterpret_cast<const char*>(bytes + i);
            n = taken;
        }
        else if (b < 0x20 || b > 0x7E)
        {
            escaped[0] = '\\';
            escaped[1] = 'x';
            escaped[2] = kHex[b >> 4];
            escaped[3] = kHex[b & 0x0F];
            n = 4;
            // The failed UTF-8 check left taken at 0, which would stop the loop from advancing.
            // Only this byte is consumed, so E2 80 AE comes out as \xe2\x80\xae, one byte per
            // round.
            taken = 1;
        }
        // A piece goes in whole or not at all, so no escape or character is cut in half. A newline
        // with size 4 needs 4 characters plus the terminator, so the text stays empty.
        if (written + n > size - 1)
            break;
        std::memcpy(text + written, out, n);
        written += n;
        i += taken;
    }
    text[written] = '\0';
    return written;
}
