/*
 * Reads one CAVLC residual block in the fixed order token, signs, levels, zero count and runs,
 * because each part decides how the next is read. Code tables are searched by peeking 16 bits, and
 * bits are skipped only once a code length is known. Levels and runs are gathered from the highest
 * frequency down and placed from the lowest up at the end, so a block that fails writes no
 * coefficient.
 */
#include "RuxH264CavlcReader.h"

#include "RuxAssert.h"
#include "RuxH264EntropyTables.h"
#include "RuxH264TransQuant.h"

namespace
{

// The most an 8-bit stream can use; longer prefixes only come from damaged data.
constexpr uint32_t kMaxLevelPrefix = 19;

// A length of 0 marks a table entry with no code; testing it first also keeps the shift below 16.
bool Matches(uint32_t lookahead16, uint16_t code)
{
    const uint32_t length = RuxH264CodeLength(code);
    return length != 0 && (lookahead16 >> (16 - length)) == RuxH264CodeValue(code);
}

struct Token
{
    uint32_t totalCoeff;
    uint32_t trailingOnes;
    uint32_t length;
};

// Only peeks at the stream; the caller must skip the returned length.
Token ReadCoeffToken(RuxBitstream* bs, uint32_t tableClass)
{
    const uint32_t v = RuxPeekBits(bs, 16);
    const auto& table = RuxH264CoeffTokenCode[tableClass];
    for (uint32_t total = 0; total < 17; ++total)
        for (uint32_t ones = 0; ones < 4; ++ones)
            if (Matches(v, table[total][ones]))
                return {total, ones, RuxH264CodeLength(table[total][ones])};
    // Patterns that are no code: the all-zero lookahead of classes 0-2 reads as the class's
    // longest code, the unused 6-bit codes of class 3 as no coefficient.
    static const Token kUnmatched[5] = {
        {13, 1, 15}, {15, 3, 13}, {16, 0, 10}, {0, 0, 6}, {0, 0, 8}};
    return kUnmatched[tableClass];
}

// The value of the first code of `codes` that the lookahead begins with; -1 for none.
template <size_t N>
int32_t ReadCode(RuxBitstream* bs, const std::array<uint16_t, N>& codes, uint32_t count)
{
    const uint32_t v = RuxPeekBits(bs, 16);
    for (uint32_t i = 0; i < count && i < N; ++i)
        if (Matches(v, codes[i]))
        {
            RuxSkipBits(bs, RuxH264CodeLength(codes[i]));
            return static_cast<int32_t>(i);
        }
    return -1;
}

uint32_t ReadRunBefore(RuxBitstream* bs, uint32_t zerosLeft)
{
    if (zerosLeft <= 6)
    {
        const int32_t run = ReadCode(bs, RuxH264RunBeforeCode[zerosLeft - 1], zerosLeft + 1);
        return run < 0 ? 0 : static_cast<uint32_t>(run);
    }
    const uint32_t v = RuxGetBits(bs, 3);
    // Codes 111 down to 001 mean runs 0 to 6; 000 opens the longer codes, where a following 1 is 7
    // and 01 is 8.
    if (v != 0)
        return 7 - v;
    if (RuxGetOneBit(bs) == 1)
        return 7;
    // A run cannot exceed the zeros left: on damaged data the count stops just past them.
    uint32_t run = 8;
    while (RuxGetOneBit(bs) == 0)
        if (++run > zerosLeft)
            break;
    return run;
}

}  // namespace

bool RuxGetLevelCodeCavlc(RuxBitstream* bs, uint32_t suffixLength, uint32_t* levelCode)
{
    uint32_t prefix = 0;
    while (RuxGetOneBit(bs) == 0)
        if (++prefix > kMaxLevelPrefix)
            return false;
    uint32_t suffixBits = suffixLength;
    if (suffixLength == 0 && prefix == 14)
        suffixBits = 4;
    if (prefix >= 15)
        suffixBits = prefix - 3;
    // At suffix length 0, prefix 14 with 4 suffix bits covers codes 14 to 29, and prefix 15 with
    // 12 bits starts at 15 + 15 = 30, so the ranges join without a gap.
    uint32_t code = ((prefix < 15 ? prefix : 15) << suffixLength) + RuxGetBits(bs, suffixBits);
    if (suffixLength == 0 && prefix >= 15)
        code += 15;
    // Prefix 16 starts 4096 higher, just after the 4096 codes of prefix 15.
    if (prefix >= 16)
        code += (1u << (prefix - 3)) - 4096;
    *levelCode = code;
    return true;
}

uint32_t RuxGetResidualBlockCavlc(RuxBitstream* bs, int16_t* coefficients, uint32_t stride,
                                  uint32_t idxFirst, uint32_t idxLast, uint32_t tableClass,
                                  uint8_t* totalCoeff, bool is8x8, uint32_t part)
{
    RUX_ASSERT(idxLast < 16);
    const size_t start = bs->position;
    const RuxH264ScanPos* scan = RuxH264Scan4x4;
    uint32_t shift = 0;
    uint32_t mask = 15;
    uint32_t scanStart = 0;
    if (is8x8)
        scan = RuxH264Scan8x8.data(), shift = 2, mask = 63, scanStart = part;
    else if (idxLast < 4)
        scan = RuxH264ScanChromaDc, mask = 3;

    const Token token = ReadCoeffToken(bs, tableClass);
    RuxSkipBits(bs, token.length);
    *totalCoeff = static_cast<uint8_t>(token.totalCoeff);
    const uint32_t maxNumCoeff = idxLast - idxFirst + 1;
    // The tables hold at most 16 coefficients; the bound also keeps the work arrays in range.
    uint32_t n = token.totalCoeff < maxNumCoeff ? token.totalCoeff : maxNumCoeff;
    n = n < 16 ? n : 16;
    if (n == 0)
        return static_cast<uint32_t>(bs->position - start);
    const uint32_t trailingOnes = token.trailingOnes < n ? token.trailingOnes : n;

    int16_t levels[16];
    // The first sign bit read belongs to the highest-frequency coefficient.
    const uint32_t signs = RuxGetBits(bs, trailingOnes);
    for (uint32_t i = 0; i < trailingOnes; ++i)
        levels[i] = ((signs >> (trailingOnes - 1 - i)) & 1) ? -1 : 1;

    uint32_t suffixLength = (n > 10 && trailingOnes < 3) ? 1 : 0;
    for (uint32_t i = trailingOnes; i < n; ++i)
    {
        uint32_t levelCode = 0;
        if (!RuxGetLevelCodeCavlc(bs, suffixLength, &levelCode))
            return 0;
        // With fewer than three trailing ones the next level cannot be 1 or -1, so its code is
        // sent 2 lower.
        if (i == trailingOnes && trailingOnes < 3)
            levelCode += 2;
        // Codes 0, 1, 2, 3 become 1, -1, 2, -2.
        const int32_t level = (levelCode & 1) == 0 ? static_cast<int32_t>((levelCode + 2) >> 1)
                                                   : -static_cast<int32_t>((levelCode + 1) >> 1);
        levels[i] = static_cast<int16_t>(level);
        if (suffixLength == 0)
            suffixLength = 1;
        const uint32_t magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
        // Magnitudes above 3, 6, 12, 24 and 48 raise the suffix length step by step to 6; a first
        // level above 3 takes it from 0 straight to 2.
        if (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }

    uint32_t totalZeros = 0;
    // A full block has no room for zeros, so no count is coded.
    if (n < maxNumCoeff)
    {
        int32_t zeros = idxLast == 3 && !is8x8
                            ? ReadCode(bs, RuxH264TotalZerosChromaDcCode[n - 1], 4 - n + 1)
                            : ReadCode(bs, RuxH264TotalZerosCode[n - 1], 16 - n + 1);
        if (zeros < 0)
            return 0;
        totalZeros = static_cast<uint32_t>(zeros);
    }

    uint8_t runs[16];
    uint32_t zerosLeft = totalZeros;
    for (uint32_t i = 0; i + 1 < n; ++i)
    {
        runs[i] = zerosLeft == 0 ? 0 : static_cast<uint8_t>(ReadRunBefore(bs, zerosLeft));
        zerosLeft -= runs[i] < zerosLeft ? runs[i] : zerosLeft;
    }
    // The lowest coefficient gets the remaining zeros without a code of its own.
    runs[n - 1] = static_cast<uint8_t>(zerosLeft);

    // Wraps for idxFirst 0 and comes back into range with the first addition. Two coefficients
    // with runs[0] = 1 and runs[1] = 2 then land at k = 4 and k = 2.
    uint32_t k = idxFirst - 1;
    for (uint32_t i = n; i-- > 0;)
    {
        k += runs[i] + 1u;
        // An 8x8 block is sent as four interleaved parts: k = 5 of part 2 is scan position 22.
        const RuxH264ScanPos pos = scan[((k << shift) & mask) + scanStart];
        coefficients[pos.row * stride + pos.column] = levels[i];
    }
    return static_cast<uint32_t>(bs->position - start);
}
