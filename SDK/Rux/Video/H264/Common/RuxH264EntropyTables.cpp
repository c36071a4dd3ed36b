/*
 * Supplies the constant tables for CABAC and CAVLC coding, plus two small selectors that map a
 * block category to its context slots and nC to a coeff_token class. The CAVLC tables start as
 * separate length and value arrays, which constexpr helpers merge into 16-bit codes, and the 8x8
 * scan is unpacked from raster positions in the same way. Nothing is written at run time, so
 * concurrent readers need no lock.
 */
#include "RuxH264EntropyTables.h"

#include <array>

namespace
{

// Rows follow RuxH264BlockCat. Each last range starts 76 slots after its significant range, and
// the two are stepped by different increments. The 8x8 row lies between luma 4x4 and chroma DC in
// the slot order: 125 is between 110 and 140. Moving a range means changing RuxH264CabacSlot too.
constexpr RuxH264CabacBlockSets kBlockSets[6] = {
    {61, 81, 157, 233},                             // luma DC
    {65, 96, 172, 243},                             // luma AC
    {69, 110, 186, 253},                            // luma 4x4
    {73, 140, 216, 273},                            // chroma DC
    {77, 143, 219, 282},                            // chroma AC
    {RUX_H264_CABAC_CONTEXT_COUNT, 125, 201, 263},  // luma 8x8
};

// The value needs only 8 bits although codes run to 16, because the longer ones begin with zeros.
// A real code has a length of at least 1 and is therefore nonzero even when its value is 0, which
// leaves 0 free as the marker for impossible combinations.
constexpr uint16_t Code(uint8_t length, uint8_t value)
{
    return static_cast<uint16_t>(length << 8 | value);
}

// coeff_token lengths and values as the code table lists them: [class][TrailingOnes][TotalCoeff].
constexpr uint8_t kTokenLength[5][4][17] = {
    {{1, 6, 8, 9, 10, 11, 13, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16},
     {0, 2, 6, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 15, 16, 16, 16},
     {0, 0, 3, 7, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 16, 16, 16},
     {0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 13, 14, 14, 15, 15, 16, 16}},
    {{2, 6, 6, 7, 8, 8, 9, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14},
     {0, 2, 5, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 14, 14, 14},
     {0, 0, 3, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 13, 14, 14},
     {0, 0, 0, 4, 4, 5, 6, 6, 7, 9, 11, 11, 12, 13, 13, 13, 14}},
    {{4, 6, 6, 6, 7, 7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 10},
     {0, 4, 5, 5, 5, 5, 6, 6, 7, 8, 8, 9, 9, 9, 10, 10, 10},
     {0, 0, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 10},
     {0, 0, 0, 4, 4, 4, 4, 4, 5, 6, 7, 8, 8, 9, 10, 10, 10}},
    {},  // the 6-bit fixed-length class is built below
    {{2, 6, 6, 6, 6}, {0, 1, 6, 7, 8}, {0, 0, 3, 7, 8}, {0, 0, 0, 6, 7}},
};
// Must match kTokenLength entry by entry. A 0 here says nothing by itself; the length decides
// whether a code exists.
constexpr uint8_t kTokenValue[5][4][17] = {
    {{1, 5, 7, 7, 7, 7, 15, 11, 8, 15, 11, 15, 11, 15, 11, 7, 4},
     {0, 1, 4, 6, 6, 6, 6, 14, 10, 14, 10, 14, 10, 1, 14, 10, 6},
     {0, 0, 1, 5, 5, 5, 5, 5, 13, 9, 13, 9, 13, 9, 13, 9, 5},
     {0, 0, 0, 3, 3, 4, 4, 4, 4, 4, 12, 12, 8, 12, 8, 12, 8}},
    {{3, 11, 7, 7, 7, 4, 7, 15, 11, 15, 11, 8, 15, 11, 7, 9, 7},
     {0, 2, 7, 10, 6, 6, 6, 6, 14, 10, 14, 10, 14, 10, 11, 8, 6},
     {0, 0, 3, 9, 5, 5, 5, 5, 13, 9, 13, 9, 13, 9, 6, 10, 5},
     {0, 0, 0, 5, 4, 6, 8, 4, 4, 4, 12, 8, 12, 12, 8, 1, 4}},
    {{15, 15, 11, 8, 15, 11, 9, 8, 15, 11, 15, 11, 8, 13, 9, 5, 1},
     {0, 14, 15, 12, 10, 8, 14, 10, 14, 14, 10, 14, 10, 7, 12, 8, 4},
     {0, 0, 13, 14, 11, 9, 13, 9, 13, 10, 13, 9, 13, 9, 11, 7, 3},
     {0, 0, 0, 12, 11, 10, 9, 8, 13, 12, 12, 12, 8, 12, 10, 6, 2}},
    {},
    {{1, 7, 4, 3, 2}, {0, 1, 6, 3, 3}, {0, 0, 1, 2, 2}, {0, 0, 0, 5, 0}},
};

using TokenTable = RuxH264CoeffTokenTable;

// Swaps the last two indexes: the sources are [class][TrailingOnes][TotalCoeff], the result is
// [class][TotalCoeff][TrailingOnes]. For class 0 with one coefficient that is a trailing one,
// length 2 and value 1 give 0x0201.
constexpr TokenTable BuildTokens()
{
    // Zero-filled, so combinations skipped below keep the marker 0.
    TokenTable t{};
    for (uint32_t cls = 0; cls < 5; ++cls)
        for (uint32_t total = 0; total < 17; ++total)
            for (uint32_t ones = 0; ones < 4 && ones <= total; ++ones)
            {
                // Tested first because the source rows of class 3 are empty and would leave the
                // whole class marked impossible.
                if (cls == 3)
                {
                    // Fixed length: 000011 for no coefficient, else (TotalCoeff - 1, TrailingOnes).
                    const uint32_t value = total == 0 ? 3 : ((total - 1) << 2) | ones;
                    // Five coefficients with three trailing ones give 4 << 2 | 3 = 19, and the
                    // largest, 16 with three, gives 63, which still fits 6 bits. The value 3 is
                    // free for total 0, since one coefficient can't have three trailing ones.
                    t[cls][total][ones] = Code(6, static_cast<uint8_t>(value));
                }
                else if (kTokenLength[cls][ones][total] != 0)
                    t[cls][total][ones] =
                        Code(kTokenLength[cls][ones][total], kTokenValue[cls][ones][total]);
            }
    return t;
}

// Row TotalCoeff - 1 has 17 - TotalCoeff entries, as a 4x4 block has room for no more zeros. The
// rest of the row is filled with length 0: with 15 coefficients just 0 or 1 zeros are possible.
constexpr uint8_t kTotalZerosLength[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9},
    {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},
    {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},
    {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},
    {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},
    {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},
    {4, 4, 2, 1, 3},
    {3, 3, 1, 2},
    {2, 2, 1},
    {1, 1},
};
constexpr uint8_t kTotalZerosValue[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1},
    {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},
    {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},
    {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},
    {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},
    {0, 1, 1, 1, 1},
    {0, 1, 1, 1},
    {0, 1, 1},
    {0, 1},
};

// Both arrays must have the same dimensions or the call does not compile. The test is on length,
// not value, because a value of 0 is legitimate: length 1 with value 0 becomes 0x0100, the single
// bit 0.
template <size_t Rows, size_t Cols>
constexpr std::array<std::array<uint16_t, Cols>, Rows> Pack(const uint8_t (&length)[Rows][Cols],
                                                            const uint8_t (&value)[Rows][Cols])
{
    std::array<std::array<uint16_t, Cols>, Rows> t{};
    for (size_t r = 0; r < Rows; ++r)
        for (size_t c = 0; c < Cols; ++c)
            t[r][c] = length[r][c] == 0 ? 0 : Code(length[r][c], value[r][c]);
    return t;
}

// Same layout for the four chroma DC coefficients: row TotalCoeff - 1 has 5 - TotalCoeff entries.
constexpr uint8_t kTotalZerosDcLength[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
constexpr uint8_t kTotalZerosDcValue[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};

// Row zerosLeft - 1 holds runs 0 to zerosLeft. With zerosLeft 3, a run of 2 has length 2 and value
// 1, the bits 01.
constexpr uint8_t kRunLength[6][7] = {{1, 1},          {1, 2, 2},          {2, 2, 2, 2},
                                      {2, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, {2, 3, 3, 3, 3, 3, 3}};
// The last row does not fall steadily (run 0 is 11, run 1 is 000), so its values can't be derived
// from the run.
constexpr uint8_t kRunValue[6][7] = {{1, 0},          {1, 1, 0},          {3, 2, 1, 0},
                                     {3, 2, 1, 1, 0}, {3, 2, 3, 2, 1, 0}, {3, 0, 1, 3, 2, 5, 4}};

}  // namespace

// blockCat is unsigned, so one comparison covers the range; callers must handle null for 6 and
// above. The result points into constant storage and is not to be freed.
const RuxH264CabacBlockSets* RuxH264CabacBlockSetsOf(uint32_t blockCat)
{
    return blockCat < 6 ? &kBlockSets[blockCat] : nullptr;
}

// The row is pStateIdx, the column bits 6 and 7 of the current range. A range of 300 selects
// column 0, so in state 0 the less probable symbol gets 128 and the other keeps 172. The extern
// declaration in the header is what makes this const array visible to other units.
const uint8_t RuxH264RangeTabLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};

// Next state after the less probable symbol. State 0 stays at 0, where the coder flips valMPS
// instead; 63 maps to itself.
const uint8_t RuxH264TransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

// Next state after the more probable symbol: one higher, saturating at 62, so adaptation never
// enters the terminate state 63.
const uint8_t RuxH264TransIdxMps[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 62, 63,
};

// Pairs are column, then row.
const RuxH264ScanPos RuxH264ScanChromaDc[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

const RuxH264ScanPos RuxH264Scan4x4[16] = {
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
    {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3},
};

namespace
{
// Raster positions, 8 * row + column, in zig-zag order.
constexpr uint8_t kZigZag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Splits each position into its low three bits (column) and the rest (row): scan position 4 holds
// 9 and becomes {1, 1}.
constexpr std::array<RuxH264ScanPos, 64> BuildScan8x8()
{
    std::array<RuxH264ScanPos, 64> t{};
    for (size_t i = 0; i < 64; ++i)
        t[i] = {static_cast<uint8_t>(kZigZag8x8[i] & 7), static_cast<uint8_t>(kZigZag8x8[i] >> 3)};
    return t;
}
}  // namespace

const std::array<RuxH264ScanPos, 64> RuxH264Scan8x8 = BuildScan8x8();

// Added to the first significant slot of category 5. The largest increment, 14, reaches slot 125 +
// 14 = 139, just below the chroma DC range at 140.
const uint8_t RuxH264Sig8x8CtxInc[64] = {
    0, 1, 2, 3,  4,  5,  5,  4, 4, 3,  3,  4, 4,  4,  5,  5,  4,  4,  4,  4, 3,  3,
    6, 7, 7, 7,  8,  9,  10, 9, 8, 7,  7,  6, 11, 12, 13, 11, 6,  7,  8,  9, 14, 10,
    9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12, 0,
};

// Coarser than the significance increments, with neighbouring positions sharing a context: 1 to 15
// use increment 1, and position 40 uses 4, slot 201 + 4 = 205.
const uint8_t RuxH264Last8x8CtxInc[64] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 0,
};

// The initialisers here are constant expressions, so the tables are ready before any dynamic
// initialisation and other units' static objects may read them.
const RuxH264CoeffTokenTable RuxH264CoeffTokenCode = BuildTokens();
const std::array<std::array<uint16_t, 16>, 15> RuxH264TotalZerosCode =
    Pack(kTotalZerosLength, kTotalZerosValue);
const std::array<std::array<uint16_t, 4>, 3> RuxH264TotalZerosChromaDcCode =
    Pack(kTotalZerosDcLength, kTotalZerosDcValue);
const std::array<std::array<uint16_t, 7>, 6> RuxH264RunBeforeCode = Pack(kRunLength, kRunValue);
// Runs of 7 and more end in a 1 after ever more zeros.
const std::array<uint16_t, 15> RuxH264RunBeforeManyCode = {
    Code(3, 7), Code(3, 6), Code(3, 5), Code(3, 4),  Code(3, 3),
    Code(3, 2), Code(3, 1), Code(4, 1), Code(5, 1),  Code(6, 1),
    Code(7, 1), Code(8, 1), Code(9, 1), Code(10, 1), Code(11, 1),
};

// The result is within 0 to 4 for every input and can index RuxH264CoeffTokenCode directly.
uint32_t RuxH264CoeffTokenClass(int32_t nC)
{
    // Has to come first, or a negative nC would pass the next test and select class 0.
    if (nC < 0)
        return 4;
    if (nC < 2)
        return 0;
    if (nC < 4)
        return 1;
    // 4 to 7 select class 2; from 8 up the fixed-length class 3 applies.
    return nC < 8 ? 2 : 3;
}
