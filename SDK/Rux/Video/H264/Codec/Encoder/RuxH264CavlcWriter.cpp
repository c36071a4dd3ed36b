/*
 * Turns one block of quantised levels into CAVLC bits in a single backward walk followed by the
 * writes. The walk goes from the highest scan position down and fills levels, runs and the counts.
 * Everything written afterwards comes from those, in the order a decoder needs: each code selects
 * the table or length of the next one. Levels go out through RuxPutLevelCodeCavlc, the rest
 * through table codes, and the bit counts are summed for the caller.
 */
#include "RuxH264CavlcWriter.h"

#include "RuxH264EncAssert.h"
#include "RuxH264EntropyTables.h"
#include "RuxH264TransQuant.h"

namespace
{

struct Scan
{
    const RuxH264ScanPos* positions;
    uint32_t step;
    uint32_t start;
};

// An 8x8 quarter takes every fourth position of the 8x8 scan: quarter 2 at k = 3 reads entry 14.
// The test of is8x8 must come first, since a quarter is never chroma DC whatever its idxLast.
Scan ChooseScan(uint32_t idxLast, bool is8x8, uint32_t quarter)
{
    if (is8x8)
        return {RuxH264Scan8x8.data(), 4, quarter};
    if (idxLast <= 3)
        return {RuxH264ScanChromaDc, 1, 0};
    return {RuxH264Scan4x4, 1, 0};
}

uint32_t PutCode(RuxBitstream* bs, uint16_t code)
{
    return RuxPutBits(bs, RuxH264CodeValue(code), RuxH264CodeLength(code));
}

}  // namespace

// The prefix goes out as that many zeros and a 1, then the suffix. At suffixLength 0, levelCode 5
// is prefix 5 alone, while 20 is prefix 14 with the 4-bit suffix 6. At suffixLength 2, levelCode
// 13 is prefix 3, suffix 1.
uint32_t RuxPutLevelCodeCavlc(RuxBitstream* bs, uint32_t levelCode, uint32_t suffixLength)
{
    uint32_t prefix = 0;
    uint32_t suffix = 0;
    uint32_t suffixBits = 0;
    const uint32_t base = suffixLength == 0 ? 30 : 15u << suffixLength;
    if (suffixLength == 0 && levelCode < 14)
        prefix = levelCode;
    else if (suffixLength == 0 && levelCode < 30)
        prefix = 14, suffix = levelCode - 14, suffixBits = 4;
    else if (suffixLength > 0 && levelCode < base)
        prefix = levelCode >> suffixLength, suffix = levelCode & ((1u << suffixLength) - 1),
        suffixBits = suffixLength;
    else if (levelCode < base + 4096)
        prefix = 15, suffix = levelCode - base, suffixBits = 12;
    else
    {
        // Escape beyond 12 bits: each further prefix step adds a suffix bit. With base 30,
        // levelCode 4126 gives x = 8192, k = 13, prefix 16 and suffix 0.
        const uint32_t x = levelCode - base + 4096;
        uint32_t k = 13;
        while ((x >> (k + 1)) != 0) ++k;
        prefix = k + 3, suffix = x - (1u << k), suffixBits = k;
    }
    uint32_t bits = RuxPutBits(bs, 1, prefix + 1);
    bits += RuxPutBits(bs, suffix, suffixBits);
    return bits;
}

uint32_t RuxPutResidualBlockCavlc(RuxBitstream* bs, const int16_t* coefficients, uint32_t stride,
                                  uint32_t idxFirst, uint32_t idxLast, uint32_t idxNc,
                                  uint8_t* totalCoeff, bool is8x8, uint32_t quarter)
{
    if (is8x8 || idxLast > 3)
        RUX_H264_ENC_ASSERT(idxLast < 16, "idxLast < 16");
    const Scan scan = ChooseScan(idxLast, is8x8, quarter);
    auto levelAt = [&](uint32_t k)
    {
        const RuxH264ScanPos pos = scan.positions[k * scan.step + scan.start];
        return coefficients[pos.row * stride + pos.column];
    };

    int16_t levels[16];
    uint8_t runs[16];
    uint32_t totCoefsTemp = 0;
    uint32_t trailingOnes = 0;
    uint32_t signs = 0;
    uint32_t totZeros = 0;
    bool countingOnes = true;
    int32_t k = static_cast<int32_t>(idxLast);
    while (k >= static_cast<int32_t>(idxFirst) && levelAt(static_cast<uint32_t>(k)) == 0) --k;
    // The skip above stops on a non-zero level, so the first pass stores one and runs[totCoefsTemp
    // - 1] is valid at any later zero. Scan levels 3, 0, -1, 1 give levels 1, -1, 3, runs 0, 1, 0,
    // two trailing ones, signs binary 01 and totZeros 1. Zeros do not end the trailing ones; a
    // larger level or the third one does.
    for (; k >= static_cast<int32_t>(idxFirst); --k)
    {
        const int16_t level = levelAt(static_cast<uint32_t>(k));
        if (level == 0)
        {
            ++totZeros;
            ++runs[totCoefsTemp - 1];
            continue;
        }
        if (countingOnes && (level == 1 || level == -1))
        {
            signs = signs << 1 | (level < 0 ? 1u : 0u);
            if (++trailingOnes == 3)
                countingOnes = false;
        }
        else
            countingOnes = false;
        levels[totCoefsTemp] = level;
        runs[totCoefsTemp] = 0;
        ++totCoefsTemp;
    }

    RUX_H264_ENC_ASSERT(idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4,
                        "idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4");
    RUX_H264_ENC_ASSERT(totCoefsTemp <= idxLast - idxFirst + 1,
                        "totCoefsTemp <= idxLast-idxFirst+1");
    *totalCoeff = static_cast<uint8_t>(totCoefsTemp);
    uint32_t bits = PutCode(bs, RuxH264CoeffTokenCode[idxNc][totCoefsTemp][trailingOnes]);
    if (totCoefsTemp == 0)
        return bits;
    bits += RuxPutBits(bs, signs, trailingOnes);

    uint32_t suffixLength = (totCoefsTemp > 10 && trailingOnes < 3) ? 1 : 0;
    for (uint32_t i = trailingOnes; i < totCoefsTemp; ++i)
    {
        const int32_t level = levels[i];
        uint32_t levelCode = level > 0 ? static_cast<uint32_t>(2 * level - 2)
                                       : static_cast<uint32_t>(-2 * level - 1);
        // With fewer than three trailing ones this level cannot be 1 or -1, so its code is at
        // least 2 and the subtraction cannot wrap; level 3 goes from 4 to 2.
        if (i == trailingOnes && trailingOnes < 3)
            levelCode -= 2;
        bits += RuxPutLevelCodeCavlc(bs, levelCode, suffixLength);
        if (suffixLength == 0)
            suffixLength = 1;
        const uint32_t magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
        // Tested after suffixLength has left 0, so a first level of magnitude above 3 moves it
        // straight to 2.
        if (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }

    // A full block has no zeros to report, so total_zeros is left out.
    if (totCoefsTemp < idxLast - idxFirst + 1)
    {
        if (idxLast == 3 && !is8x8)
        {
            RUX_H264_ENC_ASSERT(totCoefsTemp < 4 && totZeros < 4,
                                "totCoefsTemp < 4 && totZeros < 4");
            bits += PutCode(bs, RuxH264TotalZerosChromaDcCode[totCoefsTemp - 1][totZeros]);
        }
        else if (totCoefsTemp < 8)
        {
            RUX_H264_ENC_ASSERT(totZeros < 16, "totZeros < 16");
            bits += PutCode(bs, RuxH264TotalZerosCode[totCoefsTemp - 1][totZeros]);
        }
        else
        {
            RUX_H264_ENC_ASSERT(totCoefsTemp < 16 && totZeros < 9,
                                "totCoefsTemp < 16 && totZeros < 9");
            bits += PutCode(bs, RuxH264TotalZerosCode[totCoefsTemp - 1][totZeros]);
        }
    }

    uint32_t zerosLeft = totZeros;
    // The last run is not written, because it equals the zeros still left.
    for (uint32_t i = 0; i + 1 < totCoefsTemp && zerosLeft > 0; ++i)
    {
        if (zerosLeft <= 6)
        {
            RUX_H264_ENC_ASSERT(runs[i] < 7, "runs[i] < 7");
            bits += PutCode(bs, RuxH264RunBeforeCode[zerosLeft - 1][runs[i]]);
        }
        else
        {
            RUX_H264_ENC_ASSERT(runs[i] < 15, "runs[i] < 15");
            bits += PutCode(bs, RuxH264RunBeforeManyCode[runs[i]]);
        }
        zerosLeft -= runs[i];
    }
    return bits;
}
