/*
 * Builds the two dequantisation scale tables at compile time and does the integer arithmetic that
 * predicts one layer's coefficients from another's. When scaling, each plane's QP pair is first
 * reduced to a factor and a shift, and every level then has its rescaled base level added in
 * place. The DC variant runs the same arithmetic on the first position of each 4x4 base block.
 * When subtracting, each 4x4 block loses its weighted base block, and the chroma DC values are
 * reduced separately. Results go into the caller's buffers, and nothing is kept between calls.
 */
#include "RuxH264CoefPred.h"

#include <cstddef>

namespace
{
// The rows of v in 8-315 and 8-317; the position class picks the column.
constexpr uint8_t kV4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                               {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr uint8_t kV8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                               {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                               {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Positions of mixed parity take the last column of kV4, not the middle one: (1, 1) gives 1, while
// (0, 1) and (1, 0) give 2.
constexpr int Class4(int i, int j)
{
    if (i % 2 == 0 && j % 2 == 0)
        return 0;
    return (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
}

// The conditions exclude one another, so the final return is left with one odd index beside one
// that is 2 modulo 4, such as (1, 2).
constexpr int Class8(int i, int j)
{
    if (i % 4 == 0 && j % 4 == 0)
        return 0;
    if (i % 2 == 1 && j % 2 == 1)
        return 1;
    if (i % 4 == 2 && j % 4 == 2)
        return 2;
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return 4;
    return 5;
}

// Class is a template argument, so one builder serves both sizes. The results initialise constexpr
// arrays, so a class beyond Columns stops the build instead of reading past the row.
template <int N, int (*Class)(int, int), size_t Columns>
constexpr std::array<std::array<uint8_t, N * N>, 6> BuildNorm(const uint8_t (&v)[6][Columns])
{
    std::array<std::array<uint8_t, N * N>, 6> table{};
    for (int m = 0; m < 6; ++m)
        for (int p = 0; p < N * N; ++p) table[m][p] = v[m][Class(p / N, p % N)];
    return table;
}

// The level scaling between layers: the factor and shift for one QP difference.
struct LevelScale
{
    int32_t factor;
    int32_t shift;
};

// The 54 is a multiple of 6 that keeps k positive for QPs 0 to 51 (k runs from 3 to 105) without
// changing its remainder. Equal QPs give k = 54, factor 8 and shift 9: 8 << 9 is 4096, which the
// final >> 12 cancels exactly. A base QP 6 higher adds one to the shift and so doubles the base
// level.
LevelScale ScaleFor(int32_t qp, int32_t baseQp)
{
    static constexpr int32_t kFactors[6] = {8, 9, 10, 11, 13, 14};
    const int32_t k = baseQp - qp + 54;
    return {kFactors[k % 6], k / 6};
}

int16_t AddScaled(int16_t level, int16_t base, LevelScale s)
{
    // The left shift goes through uint32 so a negative base stays defined; the right shift is
    // the arithmetic one the decoders of both sides use.
    const int32_t product = s.factor * base;
    const int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(product) << s.shift);
    // The sum is narrowed to 16 bits, not saturated. With base 7 and a base QP 6 lower, 56 << 8 is
    // 14336, and >> 12 gives 3.
    return static_cast<int16_t>(level + (shifted >> 12));
}

void ScalePlane(int16_t* levels, uint32_t pitch, const int16_t* base, uint32_t basePitch, int size,
                LevelScale s)
{
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            int16_t& level = levels[static_cast<ptrdiff_t>(y) * pitch + x];
            level = AddScaled(level, base[static_cast<ptrdiff_t>(y) * basePitch + x], s);
        }
}

// The weights are in 64ths, to match the >> 6 in SubtractBlock: 16 stands for a quarter.
int32_t ForwardWeight(int u, int v)
{
    if (u % 2 == 0 && v % 2 == 0)
        return 16;
    return (u % 2 == 1 && v % 2 == 1) ? 25 : 20;
}

// Subtracts the weighted base block whose (0, 0) is at `base` from the row-by-row block at
// `block` (row pitch blockPitch).
void SubtractBlock(int16_t* block, int blockPitch, const int16_t* base, uint32_t basePitch)
{
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u)
        {
            const int32_t b = base[static_cast<ptrdiff_t>(v) * basePitch + u];
            int16_t& k = block[v * blockPitch + u];
            // Adding 32 rounds to nearest with ties upwards: at weight 16 a base of 2 removes 1,
            // but a base of -2 removes 0.
            k = static_cast<int16_t>(k - ((b * ForwardWeight(u, v) + 32) >> 6));
        }
}
}  // namespace

// The header's extern declarations give these constexpr arrays external linkage; without that
// include they would be local to this translation unit.
constexpr std::array<std::array<uint8_t, 16>, 6> kRuxH264NormAdjust4x4 = BuildNorm<4, Class4>(kV4);
constexpr std::array<std::array<uint8_t, 64>, 6> kRuxH264NormAdjust8x8 = BuildNorm<8, Class8>(kV8);

void RuxH264ScaleBaseLevels(int16_t* luma, int16_t* cb, int16_t* cr, uint32_t lumaPitch,
                            uint32_t chromaPitch, const int16_t* baseLuma, const int16_t* baseCb,
                            const int16_t* baseCr, uint32_t baseLumaPitch, uint32_t baseChromaPitch,
                            int32_t qpY, int32_t qpC, int32_t baseQpY, int32_t baseQpC)
{
    ScalePlane(luma, lumaPitch, baseLuma, baseLumaPitch, 16, ScaleFor(qpY, baseQpY));
    const LevelScale chroma = ScaleFor(qpC, baseQpC);
    ScalePlane(cb, chromaPitch, baseCb, baseChromaPitch, 8, chroma);
    ScalePlane(cr, chromaPitch, baseCr, baseChromaPitch, 8, chroma);
}

void RuxH264ScaleBaseDcLevels(RuxH264DcLevels* levels, const int16_t* baseLuma,
                              const int16_t* baseCb, const int16_t* baseCr, uint32_t baseLumaPitch,
                              uint32_t baseChromaPitch, int32_t qpY, int32_t qpC, int32_t baseQpY,
                              int32_t baseQpC)
{
    const LevelScale luma = ScaleFor(qpY, baseQpY);
    for (int k = 0; k < 16; ++k)
    {
        // Block k = 5 is in block row 1, column 1, so its DC is read at 4 * baseLumaPitch + 4.
        const ptrdiff_t at = static_cast<ptrdiff_t>(4 * (k / 4)) * baseLumaPitch + 4 * (k % 4);
        levels->luma[k] = AddScaled(levels->luma[k], baseLuma[at], luma);
    }
    const LevelScale chroma = ScaleFor(qpC, baseQpC);
    const int16_t* bases[2] = {baseCb, baseCr};
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 4; ++j)
        {
            const ptrdiff_t at =
                static_cast<ptrdiff_t>(4 * (j / 2)) * baseChromaPitch + 4 * (j % 2);
            levels->chroma[c][j] = AddScaled(levels->chroma[c][j], bases[c][at], chroma);
        }
}

void RuxH264SubtractBaseCoefs(const RuxH264Picture* baseCoefs, const RuxH264MbInfo* record,
                              RuxH264MbCoefs* coefs)
{
    const int16_t* luma = baseCoefs->residualLumaStart[0] + record->lumaOffset;
    const uint32_t lumaPitch = baseCoefs->lumaPitch;
    for (int quadrant = 0; quadrant < 4; ++quadrant)
        for (int sub = 0; sub < 4; ++sub)
        {
            const int x = 8 * (quadrant % 2) + 4 * (sub % 2);
            const int y = 8 * (quadrant / 2) + 4 * (sub / 2);
            // A quadrant is stored 8 wide, so its lower 4x4 blocks start 4 rows, or 32 elements,
            // further on; sub = 3 starts at 36.
            int16_t* block = coefs->luma[quadrant] + 32 * (sub / 2) + 4 * (sub % 2);
            SubtractBlock(block, 8, luma + static_cast<ptrdiff_t>(y) * lumaPitch + x, lumaPitch);
        }
    const uint32_t chromaPitch = baseCoefs->chromaPitch;
    for (int c = 0; c < 2; ++c)
    {
        const int16_t* chroma = baseCoefs->residualChromaStart[c] + record->chromaOffset;
        for (int j = 0; j < 4; ++j)
        {
            const int16_t* base =
                chroma + static_cast<ptrdiff_t>(4 * (j / 2)) * chromaPitch + 4 * (j % 2);
            SubtractBlock(coefs->chroma[c][j], 4, base, chromaPitch);
            // The DC is taken from the base picture, not from the block just reduced, so the order
            // of the two subtractions does not matter. A base of 65 removes 33.
            coefs->chromaDc[c][j] =
                static_cast<int16_t>(coefs->chromaDc[c][j] - ((base[0] + 1) >> 1));
        }
    }
}
