#include "RuxMediaFormat.h"

#include "RuxAssert.h"

namespace
{
constexpr uint32_t kFirstCharacterCode = 40;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number of a one- or two-digit text worth 1-39, else 0.
uint32_t SmallNumber(const char* text)
{
    uint32_t value = 0;
    size_t length = 0;
    for (; text[length] != '\0'; ++length)
    {
        if (length == 2 || !IsDigit(text[length]))
            return 0;
        value = value * 10 + static_cast<uint32_t>(text[length] - '0');
    }
    return value < kFirstCharacterCode ? value : 0;
}

// Character i of the code sits in byte i, so comparing bytes from the low end orders by text.
uint32_t CharacterOrderKey(uint32_t code)
{
    return __builtin_bswap32(code);
}
}  // namespace

RuxMediaFormat* RuxMediaFormatConstruct(RuxMediaFormat* format, uint32_t code)
{
    RUX_ASSERT(format);
    format->code = code;
    return format;
}

RuxMediaFormat* RuxMediaFormatConstructCStr(RuxMediaFormat* format, const char* text)
{
    RUX_ASSERT(format);
    RUX_ASSERT(text);
    const uint32_t number = SmallNumber(text);
    if (number != 0)
        return RuxMediaFormatConstruct(format, number);
    uint32_t code = 0;
    for (uint32_t i = 0; i < 4 && text[i] != '\0'; ++i)
        code |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
    return RuxMediaFormatConstruct(format, code);
}

RuxMediaFormat* RuxMediaFormatConstructCopy(RuxMediaFormat* format, const RuxMediaFormat* other)
{
    return RuxMediaFormatConstruct(format, other->code);
}

RuxMediaFormat* RuxMediaFormatAssign(RuxMediaFormat* format, const RuxMediaFormat* other)
{
    format->code = other->code;
    return format;
}

void RuxMediaFormatDestruct(RuxMediaFormat*) {}

bool RuxMediaFormatEqual(const RuxMediaFormat* a, const RuxMediaFormat* b)
{
    return a->code == b->code;
}

bool RuxMediaFormatLess(const RuxMediaFormat* a, const RuxMediaFormat* b)
{
    return CharacterOrderKey(a->code) < CharacterOrderKey(b->code);
}

uint32_t RuxMediaFormatToFourCC(const RuxMediaFormat* format)
{
    return format->code;
}

uint32_t RuxMediaFormatGetValue(const RuxMediaFormat* format)
{
    return format->code;
}

char* RuxMediaFormatGetCStr(const RuxMediaFormat* format, char* buffer)
{
    RUX_ASSERT(buffer);
    uint32_t code = format->code;
    if (code >= kFirstCharacterCode)
    {
        for (int i = 0; i < 4; ++i, code >>= 8) buffer[i] = static_cast<char>(code & 0xFF);
        buffer[4] = '\0';
        return buffer;
    }
    // At most two digits below 40.
    size_t length = 0;
    if (code >= 10)
        buffer[length++] = static_cast<char>('0' + code / 10);
    buffer[length++] = static_cast<char>('0' + code % 10);
    buffer[length] = '\0';
    return buffer;
}

bool RuxMediaFormatSwap(RuxMediaFormat* a, RuxMediaFormat* b)
{
    RUX_ASSERT(a != NULL);
    RUX_ASSERT(b != NULL);
    const uint32_t code = a->code;
    a->code = b->code;
    b->code = code;
    return true;
}
