#pragma once
// Media format code: the 32-bit value that names a pixel or audio format. Codes 1-39 are small
// numeric formats; codes of 40 and above are up to four characters packed low byte first ("*420"
// is 0x3032342A), a shorter code having zero bytes above its last character. 0 means no format.
// The named codes belong to the modules that use them. A plain value type; no allocation.

#include "RuxTypes.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxMediaFormat
{
    uint32_t code;
};

#define RUX_MEDIAFORMAT_CSTR_SIZE 5

RuxMediaFormat* RuxMediaFormatConstruct(RuxMediaFormat* format, uint32_t code);
// A text of one or two decimal digits worth 1-39 gives that number; any other text packs its first
// (at most four) characters, character i in bits 8i-8i+7. "05" gives 5, "100" a three-character
// code, "" gives 0.
RuxMediaFormat* RuxMediaFormatConstructCStr(RuxMediaFormat* format, const char* text);
RuxMediaFormat* RuxMediaFormatConstructCopy(RuxMediaFormat* format, const RuxMediaFormat* other);
RuxMediaFormat* RuxMediaFormatAssign(RuxMediaFormat* format, const RuxMediaFormat* other);
void RuxMediaFormatDestruct(RuxMediaFormat* format);
bool RuxMediaFormatEqual(const RuxMediaFormat* a, const RuxMediaFormat* b);
// Strict order: byte-wise over the code's characters, first character first (unsigned bytes).
bool RuxMediaFormatLess(const RuxMediaFormat* a, const RuxMediaFormat* b);
uint32_t RuxMediaFormatToFourCC(const RuxMediaFormat* format);
uint32_t RuxMediaFormatGetValue(const RuxMediaFormat* format);
// Writes the text form into buffer (RUX_MEDIAFORMAT_CSTR_SIZE bytes) and answers it: the code's
// characters for codes of 40 and above, the decimal number for smaller ones.
char* RuxMediaFormatGetCStr(const RuxMediaFormat* format, char* buffer);
// Exchanges the two codes; cannot fail.
bool RuxMediaFormatSwap(RuxMediaFormat* a, RuxMediaFormat* b);

RUX_VALUE_OPS(RuxMediaFormat);
RUX_VECTOR_INSTANCE(RuxMediaFormat);
