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
    while (*p != '\0')
    {
        if (escapes && *p == '\\')
        {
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

void RuxBase64Encode(const uint8_t* bytes, size_t n, char* output)
{
    size_t i = 0;
    for (; i + 3 <= n; i += 3)
    {
        const uint32_t group =
            uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        *output++ = kAlphabet[group >> 18];
        *output++ = kAlphabet[(group >> 12) & 0x3F];
        *output++ = kAlphabet[(group >> 6) & 0x3F];
        *output++ = kAlphabet[group & 0x3F];
    }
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

size_t RuxTextEscapeForLog(const uint8_t* bytes, size_t length, char* text, size_t size)
{
    if (size == 0)
        return 0;
    static constexpr char kHex[] = "0123456789abcdef";
    size_t written = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const uint8_t b = bytes[i];
        char escaped[4] = {static_cast<char>(b)};
        size_t n = 1;
        if (b == '\\')
        {
            escaped[1] = '\\';
            n = 2;
        }
        else if (b < 0x20 || b > 0x7E)
        {
            escaped[0] = '\\';
            escaped[1] = 'x';
            escaped[2] = kHex[b >> 4];
            escaped[3] = kHex[b & 0x0F];
            n = 4;
        }
        if (written + n > size - 1)
            break;
        std::memcpy(text + written, escaped, n);
        written += n;
    }
    text[written] = '\0';
    return written;
}
