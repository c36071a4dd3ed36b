/*
 * Turns residual blocks into quantised levels and levels back into residuals, with integer
 * arithmetic whose widths and shifts are part of the result. On the forward side a block is
 * transformed in place, then quantised in place, and the cost rules may then zero the levels and
 * update the coded block pattern. On the decoding side levels are scaled by the D4 or D8 factors,
 * and an 8x8 block then goes through the inverse transform. The constant tables at the top are the
 * only shared data, and the functions keep no state between calls. QP arguments index those tables
 * unchecked, so they must lie in 0..51.
 */
#include "RuxH264TransQuant.h"

#include <cstdlib>

#include "RuxH264CoefPred.h"

// ---- Tables ----

const RuxH264ScanPos RuxH264ScanChromaDc[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// Entry k is the place of the k-th level in scan order. Column comes first, so {1, 0} is the
// second value of the top row, and swapping the members would transpose the scan.
const RuxH264ScanPos RuxH264Scan4x4[16] = {
    {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
    {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3},
};

namespace
{
// Raster indices, 8 * row + column, in scan order. The builder below splits each one: the low
// three bits are the column and the rest the row, so 17 becomes column 1, row 2.
constexpr uint8_t kZigZag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

constexpr std::array<RuxH264ScanPos, 64> BuildScan8x8()
{
    std::array<RuxH264ScanPos, 64> t{};
    for (size_t i = 0; i < 64; ++i)
        t[i] = {static_cast<uint8_t>(kZigZag8x8[i] & 7), static_cast<uint8_t>(kZigZag8x8[i] >> 3)};
    return t;
}

// a, b, c of the 4x4 multipliers and the six position classes of the 8x8 ones, per QP % 6.
constexpr int32_t kMf4Abc[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                   {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
// The columns follow the return values of Class8, so neither can be reordered alone.
constexpr int16_t kMf8Classes[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

// The 8x8 position class of normAdjust8x8 (u, v = row, column modulo 4).
constexpr int Class8(int u, int v)
{
    // The tests split the sixteen (u, v) pairs without overlap. What falls through to 5 is a 2
    // paired with an odd index, such as (1, 2) or (2, 3).
    if (u == 0 && v == 0)
        return 0;
    if (u % 2 == 1 && v % 2 == 1)
        return 1;
    if (u == 2 && v == 2)
        return 2;
    if ((u == 0 && v % 2 == 1) || (v == 0 && u % 2 == 1))
        return 3;
    if ((u == 0 && v == 2) || (v == 0 && u == 2))
        return 4;
    return 5;
}

constexpr std::array<std::array<int32_t, 16>, 6> BuildMf4()
{
    std::array<std::array<int32_t, 16>, 6> t{};
    for (int m = 0; m < 6; ++m)
        for (int p = 0; p < 16; ++p)
        {
            const int i = p / 4, j = p % 4;
            // Both indices even picks a, both odd picks b, a mixed pair picks c. Position 5 is (1,
            // 1) and takes 5243 at QP % 6 = 0; position 1 is (0, 1) and takes 8066.
            const int k = (i % 2 == 0 && j % 2 == 0) ? 0 : ((i % 2 == 1 && j % 2 == 1) ? 1 : 2);
            t[m][p] = kMf4Abc[m][k];
        }
    return t;
}

constexpr std::array<std::array<int16_t, 64>, 6> BuildMf8()
{
    std::array<std::array<int16_t, 64>, 6> t{};
    for (int m = 0; m < 6; ++m)
        for (int p = 0; p < 64; ++p) t[m][p] = kMf8Classes[m][Class8((p / 8) % 4, (p % 8) % 4)];
    return t;
}

// The DC offsets are twice the 4x4 offsets of the same QP, which is not the same as the 8x8 ones
// (21844 against 21845 at QP 6): that is the encoder's choice and the tables keep it.
constexpr std::array<std::array<std::array<int32_t, 52>, 4>, 3> BuildQuantParams()
{
    std::array<std::array<std::array<int32_t, 52>, 4>, 3> t{};
    for (int qp = 0; qp < 52; ++qp)
    {
        // Every six QPs add one bit to the shift, while the multiplier depends only on QP % 6;
        // together they double the quantiser step per six QPs.
        const int s = qp / 6;
        const int32_t qbits[3] = {15 + s, 16 + s, 16 + s};
        for (int kind = 0; kind < 3; ++kind)
        {
            // Halving the base and doubling after the division truncates at a different point. At
            // QP 6 the DC inter offset is 2 * (65536 / 6) = 21844, while the 8x8 one is 131072 / 6
            // = 21845.
            const int32_t base = kind == RUX_H264_QUANT_DC ? (1 << (15 + s)) : (1 << qbits[kind]);
            const int32_t scale = kind == RUX_H264_QUANT_DC ? 2 : 1;
            t[kind][RUX_H264_QUANT_ROW_QBITS][qp] = qbits[kind];
            t[kind][RUX_H264_QUANT_ROW_M][qp] = qp % 6;
            t[kind][RUX_H264_QUANT_ROW_INTER][qp] = scale * (base / 6);
            t[kind][RUX_H264_QUANT_ROW_INTRA][qp] = scale * (base / 3);
        }
    }
    return t;
}
}  // namespace

// The builders are constexpr, so these tables are filled by constant initialisation and can be
// read from the dynamic initialisers of other translation units.
const std::array<RuxH264ScanPos, 64> RuxH264Scan8x8 = BuildScan8x8();

const std::array<uint8_t, 52> kRuxH264ChromaQp = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
    34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,
};

uint32_t RuxH264ChromaQpOf(int32_t qp, int32_t chromaQpIndexOffset)
{
    int32_t qpi = qp + chromaQpIndexOffset;
    // The sum may leave the table on both sides: QP 5 with offset -6 gives -1 and reads entry 0,
    // QP 51 with offset 12 gives 63 and reads entry 51, which is 39.
    qpi = qpi < 0 ? 0 : (qpi > 51 ? 51 : qpi);
    return kRuxH264ChromaQp[static_cast<size_t>(qpi)];
}

const std::array<std::array<int32_t, 16>, 6> kRuxH264Mf4 = BuildMf4();
const std::array<std::array<int16_t, 64>, 6> kRuxH264Mf8 = BuildMf8();
const std::array<std::array<std::array<int32_t, 52>, 4>, 3> kRuxH264QuantParams =
    BuildQuantParams();
// Indexed by the zero run. A 4x4 scan has at most 15 zeros before a level, so 16 entries cover it,
// and a level after six or more zeros costs nothing.
const std::array<uint8_t, 16> kRuxH264CoefCost = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int16_t RuxH264D4(uint32_t qp, uint32_t i, uint32_t j)
{
    // The table holds the scales for QP 0..5, and each further six QPs double them: 10 at (0, 0)
    // for QP 0 becomes 40 at QP 12.
    return static_cast<int16_t>(kRuxH264NormAdjust4x4[qp % 6][i * 4 + j] << (qp / 6));
}

int16_t RuxH264D8(uint32_t qp, uint32_t i, uint32_t j)
{
    return static_cast<int16_t>(kRuxH264NormAdjust8x8[qp % 6][i * 8 + j] << (qp / 6));
}

// ---- Forward half ----

namespace
{
inline int16_t W(int v)
{
    // Sums are formed in int and cut back to the low 16 bits here. Dropping a W between two steps
    // would change results once an intermediate value overflows, and no longer match 16-bit vector
    // lanes.
    return static_cast<int16_t>(v);
}

// One line of the forward 4x4 transform, x[k * step].
void Forward4Line(int16_t* x, uint32_t step)
{
    const int16_t s03 = W(x[0] + x[3 * step]), d03 = W(x[0] - x[3 * step]);
    const int16_t s12 = W(x[step] + x[2 * step]), d12 = W(x[step] - x[2 * step]);
    x[0] = W(s03 + s12);
    x[step] = W(2 * d03 + d12);
    x[2 * step] = W(s03 - s12);
    x[3 * step] = W(d03 - 2 * d12);
}

void Forward8Line(int16_t* x, uint32_t step)
{
    int16_t v[8];
    for (int k = 0; k < 8; ++k) v[k] = x[k * step];
    const int16_t a0 = W(v[0] + v[7]), a1 = W(v[1] + v[6]), a2 = W(v[2] + v[5]),
                  a3 = W(v[3] + v[4]);
    const int16_t b0 = W(a0 + a3), b1 = W(a1 + a2), b2 = W(a0 - a3), b3 = W(a1 - a2);
    const int16_t a4 = W(v[0] - v[7]), a5 = W(v[1] - v[6]), a6 = W(v[2] - v[5]),
                  a7 = W(v[3] - v[4]);
    // (a >> 1) + a is one and a half times a, with the half rounded down: 3 gives 4 and -3 gives
    // -5. The inner W wraps that term by itself before it joins the sum.
    const int16_t b4 = W(a5 + a6 + W((a4 >> 1) + a4));
    const int16_t b5 = W(a4 - a7 - W((a6 >> 1) + a6));
    const int16_t b6 = W(a4 + a7 - W((a5 >> 1) + a5));
    const int16_t b7 = W(a5 - a6 + W((a7 >> 1) + a7));
    x[0] = W(b0 + b1);
    x[4 * step] = W(b0 - b1);
    x[2 * step] = W(b2 + (b3 >> 1));
    x[6 * step] = W((b2 >> 1) - b3);
    x[1 * step] = W(b4 + (b7 >> 2));
    x[7 * step] = W((b4 >> 2) - b7);
    x[3 * step] = W(b5 + (b6 >> 2));
    x[5 * step] = W(b6 - (b5 >> 2));
}
}  // namespace

void RuxH264Forward4x4(int16_t* block, uint32_t stride)
{
    // This transform has no shifts, so in wrapping arithmetic either pass order gives the same
    // values.
    for (int j = 0; j < 4; ++j) Forward4Line(block + j, stride);
    for (uint32_t i = 0; i < 4; ++i) Forward4Line(block + i * stride, 1);
}

void RuxH264Forward8x8(int16_t* block, uint32_t stride)
{
    // Here the order does matter: the right shifts in each line discard bits, so running columns
    // first could give different low bits.
    for (uint32_t i = 0; i < 8; ++i) Forward8Line(block + i * stride, 1);
    for (int j = 0; j < 8; ++j) Forward8Line(block + j, stride);
}

void RuxH264ForwardLumaDc(int16_t dc[16])
{
    // Columns in 16 bits.
    for (int j = 0; j < 4; ++j)
    {
        const int16_t d0 = dc[j], d1 = dc[4 + j], d2 = dc[8 + j], d3 = dc[12 + j];
        const int16_t s01 = W(d0 + d1), d01 = W(d0 - d1), s23 = W(d2 + d3), d23 = W(d2 - d3);
        dc[j] = W(s01 + s23);
        dc[4 + j] = W(s01 - s23);
        dc[8 + j] = W(d01 - d23);
        dc[12 + j] = W(d01 + d23);
    }
    // Rows in 32 bits, halved.
    for (int i = 0; i < 4; ++i)
    {
        int16_t* r = dc + 4 * i;
        const int32_t s01 = r[0] + r[1], d01 = r[0] - r[1], s23 = r[2] + r[3], d23 = r[2] - r[3];
        // The sum of four 16-bit values needs more than 16 bits before halving: 40000 would wrap
        // negative, yet its half fits. Sixteen inputs of 100 become 400 in the top row after the
        // columns, then 1600 >> 1 = 800 at index 0 and zero elsewhere.
        r[0] = W((s01 + s23) >> 1);
        r[1] = W((s01 - s23) >> 1);
        r[2] = W((d01 - d23) >> 1);
        r[3] = W((d01 + d23) >> 1);
    }
}

void RuxH264ForwardChromaDc(int16_t dc[4])
{
    // Copies are taken first because each output needs all four inputs.
    const int16_t c00 = dc[0], c01 = dc[1], c10 = dc[2], c11 = dc[3];
    dc[0] = W(c00 + c01 + c10 + c11);
    dc[1] = W(c00 - c01 + c10 - c11);
    dc[2] = W(c00 + c01 - c10 - c11);
    dc[3] = W(c00 - c01 - c10 + c11);
}

namespace
{
uint32_t Descriptor(const int16_t* block, uint32_t stride, uint32_t size)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < size; ++i)
        for (uint32_t j = 0; j < size; ++j) count += block[i * stride + j] != 0;
    // A 4x4 block has at most 16 non-zero levels, so the count never reaches bit 7. A single level
    // at (0, 0) gives 0x81.
    return count | (block[0] != 0 ? 0x80u : 0u);
}
}  // namespace

uint32_t RuxH264Quant4x4(int16_t* block, uint32_t stride, uint32_t qp, uint32_t intra)
{
    const auto& p = kRuxH264QuantParams[RUX_H264_QUANT_4X4];
    const int32_t qbits = p[RUX_H264_QUANT_ROW_QBITS][qp];
    // The inter and intra rows are adjacent, so `intra` is a row offset and must be exactly 0 or
    // 1; a larger value would index past the four rows.
    const int32_t f = p[RUX_H264_QUANT_ROW_INTER + intra][qp];
    const auto& mf = kRuxH264Mf4[qp % 6];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
        {
            int16_t& x = block[i * stride + j];
            x = RuxH264QuantCoef(x, mf[i * 4 + j], f, qbits);
        }
    return Descriptor(block, stride, 4);
}

uint32_t RuxH264Quant8x8(int16_t* block, uint32_t stride, uint32_t qp, uint32_t intra)
{
    const auto& p = kRuxH264QuantParams[RUX_H264_QUANT_8X8];
    const int32_t qbits = p[RUX_H264_QUANT_ROW_QBITS][qp];
    const int32_t f = p[RUX_H264_QUANT_ROW_INTER + intra][qp];
    const auto& mf = kRuxH264Mf8[qp % 6];
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
        {
            int16_t& x = block[i * stride + j];
            x = RuxH264QuantCoef(x, mf[i * 8 + j], f, qbits);
        }
    // Counts to 64 do not fit the 4x4 descriptor's five bits; only "any" matters for 8x8.
    uint32_t count = 0;
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j) count += block[i * stride + j] != 0;
    return count;
}

uint32_t RuxH264QuantDc(int16_t* dc, uint32_t count, uint32_t qp, uint32_t intra)
{
    const auto& p = kRuxH264QuantParams[RUX_H264_QUANT_DC];
    const int32_t qbits = p[RUX_H264_QUANT_ROW_QBITS][qp];
    const int32_t f = p[RUX_H264_QUANT_ROW_INTER + intra][qp];
    // Every DC level uses the multiplier of position (0, 0), because each was the (0, 0)
    // coefficient of its own block. The DC row shifts by one bit more than the 4x4 row: 32767 at
    // QP 0 becomes 6553, not 13106.
    const int32_t mf = kRuxH264Mf4[qp % 6][0];
    uint32_t nonZero = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        dc[k] = RuxH264QuantCoef(dc[k], mf, f, qbits);
        nonZero += dc[k] != 0;
    }
    // dc[0] is read whatever the count, so count must be at least 1.
    return nonZero | (dc[0] != 0 ? 0x80u : 0u);
}

// ---- Coefficient-cost rule ----

uint32_t RuxH264BlockCost(const int16_t* block, uint32_t stride, uint32_t firstScan)
{
    // With levels 1, 0, -1 in scan order the first costs 3 (run 0) and the second 2 (run 1), 5 in
    // all. Sixteen levels of magnitude 1 cost 48, so 255 can only mean that a larger level was
    // found. An empty block costs 0.
    uint32_t cost = 0, run = 0;
    for (uint32_t k = firstScan; k < 16; ++k)
    {
        const int16_t level = block[RuxH264Scan4x4[k].row * stride + RuxH264Scan4x4[k].column];
        if (level == 0)
        {
            ++run;
            continue;
        }
        if (level > 1 || level < -1)
            return 255;
        cost += kRuxH264CoefCost[run];
        run = 0;
    }
    return cost;
}

void RuxH264EliminateLuma(int16_t (*coefY)[64], uint8_t* cbpY)
{
    uint32_t total = 0;
    for (int q = 0; q < 4; ++q)
    {
        // A quadrant whose bit is clear adds nothing to the total, even if its array holds levels.
        if (!(*cbpY & (1u << q)))
            continue;
        uint32_t cost = 0;
        for (int b = 0; b < 4 && cost < 255; ++b)
        {
            // Block b starts four rows down (32 values) for b 2 and 3, and four columns right for
            // odd b.
            const uint32_t c = RuxH264BlockCost(coefY[q] + (b >> 1) * 32 + (b & 1) * 4, 8, 0);
            // Four blocks cost at most 4 * 48 = 192 without a large level, so 255 is reached only
            // by the marker, which also ends the loop.
            cost = c == 255 ? 255 : cost + c;
        }
        // The cost is added before the quadrant is judged, so dropped quadrants still count
        // towards the total.
        total += cost;
        if (cost <= 4)
        {
            for (auto& level : coefY[q]) level = 0;
            *cbpY = static_cast<uint8_t>(*cbpY & ~(1u << q));
        }
    }
    // Beyond the quadrant rule this catches a lone quadrant of cost exactly 5 when the others cost
    // 0. It also zeroes quadrants that were not coded.
    if (total <= 5)
    {
        for (int q = 0; q < 4; ++q)
            for (auto& level : coefY[q]) level = 0;
        *cbpY = 0;
    }
}

bool RuxH264EliminateChromaAc(int16_t (*coef)[16])
{
    uint32_t cost = 0;
    for (int b = 0; b < 4 && cost < 255; ++b)
    {
        // Starting at scan position 1 leaves the (0, 0) levels out of the cost, but the clearing
        // below includes them, so a caller that needs them must take them out first.
        const uint32_t c = RuxH264BlockCost(coef[b], 4, 1);
        cost = c == 255 ? 255 : cost + c;
    }
    // A single 1 right at the start costs 3 and is dropped; a second one behind one zero makes 5
    // and keeps all four blocks. Blocks without AC levels cost 0 and also answer true.
    if (cost > 3)
        return false;
    for (int b = 0; b < 4; ++b)
        for (auto& level : coef[b]) level = 0;
    return true;
}

void RuxH264ChromaDcRule(uint32_t qp, int16_t dcU[4], int16_t dcV[4], uint8_t* cbpC)
{
    if (qp > 17 || *cbpC != 1)
        return;
    uint32_t cleared = 0;
    for (int16_t* dc : {dcU, dcV})
    {
        uint32_t sum = 0;
        for (int k = 0; k < 4; ++k)
        {
            // Widening to 32 bits first keeps abs defined for -32768.
            const uint32_t a = static_cast<uint32_t>(std::abs(static_cast<int32_t>(dc[k])));
            sum += a > 255 ? 255 : a;
        }
        if (sum > 1)
            continue;
        for (int k = 0; k < 4; ++k) dc[k] = 0;
        // A component that was already all zero counts as cleared too, so cbpC drops to 0 when one
        // component is empty and the other sums to 1.
        ++cleared;
    }
    if (cleared == 2)
        *cbpC = 0;
}

// ---- Decoding half ----

void RuxH264Dequant4x4(const int16_t* levels, uint32_t levelStride, int16_t* out,
                       uint32_t outStride, uint32_t qp)
{
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            out[i * outStride + j] = W(levels[i * levelStride + j] * RuxH264D4(qp, i, j));
}

void RuxH264Dequant8x8(const int16_t* levels, uint32_t levelStride, int16_t* out,
                       uint32_t outStride, uint32_t qp)
{
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
        {
            // Adding 2 rounds the division by 4: a level 1 at (0, 0) and QP 0 gives (20 + 2) >> 2
            // = 5.
            int32_t d = (levels[i * levelStride + j] * RuxH264D8(qp, i, j) + 2) >> 2;
            d = d < -32768 ? -32768 : (d > 32767 ? 32767 : d);
            out[i * outStride + j] = W(d);
        }
}

void RuxH264DequantLumaDc(const int16_t levels[16], int16_t out[16], uint32_t qp)
{
    // Sixteen 16-bit levels can add up to 20 bits, so both passes run in 32 bits.
    int32_t c[16];
    for (int j = 0; j < 4; ++j)
    {
        const int32_t l0 = levels[j], l1 = levels[4 + j], l2 = levels[8 + j], l3 = levels[12 + j];
        c[j] = l0 + l1 + l2 + l3;
        c[4 + j] = l0 + l1 - l2 - l3;
        c[8 + j] = l0 - l1 - l2 + l3;
        c[12 + j] = l0 - l1 + l2 - l3;
    }
    const int32_t scale = RuxH264D4(qp, 0, 0);
    for (int i = 0; i < 4; ++i)
    {
        const int32_t* r = c + 4 * i;
        const int32_t row[4] = {r[0] + r[1] + r[2] + r[3], r[0] + r[1] - r[2] - r[3],
                                r[0] - r[1] - r[2] + r[3], r[0] - r[1] + r[2] - r[3]};
        // The product can leave 32 bits at high QPs; multiplying as unsigned makes it wrap instead
        // of being undefined, and the cast back restores the sign for the shift. A lone level 4 at
        // index 0 with QP 12 gives (4 * 40 + 2) >> 2 = 40 in all sixteen outputs.
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] =
                W(static_cast<int32_t>(
                      static_cast<uint32_t>(row[j]) * static_cast<uint32_t>(scale) + 2u) >>
                  2);
    }
}

void RuxH264DequantChromaDc(const int16_t levels[4], int16_t c[4], int16_t f[4], uint32_t qpc)
{
    const int16_t scale = RuxH264D4(qpc, 0, 0);
    // c is written before the levels are read again below, so c must not share storage with
    // levels. Levels 1, 0, 0, 0 at QPc 0 give c = 10, 0, 0, 0 and f = 5 in every place.
    for (int k = 0; k < 4; ++k) c[k] = W(levels[k] * scale);
    // The transform of the levels, then the scaling, in 32 bits (ITU-T H.264 8.5.11.2): the same
    // values as the transform of the products unless a product leaves 16 bits, which a level of a
    // high chroma QP does.
    const int32_t l0 = levels[0], l1 = levels[1], l2 = levels[2], l3 = levels[3];
    f[0] = W(((l0 + l1 + l2 + l3) * scale) >> 1);
    f[1] = W(((l0 - l1 + l2 - l3) * scale) >> 1);
    f[2] = W(((l0 + l1 - l2 - l3) * scale) >> 1);
    f[3] = W(((l0 - l1 - l2 + l3) * scale) >> 1);
}

namespace
{
// The butterflies of one line up to the last stage: the even part e (b0, b2, b4, b6) and the odd
// part o (b7, b5, b3, b1), so that output k is e[k] + o[k] and output 7 - k is e[k] - o[k].
void Inverse8Parts(const int16_t d[8], int16_t e[4], int16_t o[4])
{
    // The halves and quarters are taken by shifts on wrapped 16-bit values, so regrouping the
    // terms would change the rounding.
    const int16_t a0 = W(d[0] + d[4]), a4 = W(d[0] - d[4]);
    const int16_t a2 = W((d[2] >> 1) - d[6]), a6 = W(d[2] + (d[6] >> 1));
    e[0] = W(a0 + a6);
    e[1] = W(a4 + a2);
    e[2] = W(a4 - a2);
    e[3] = W(a0 - a6);
    const int16_t a1 = W(-d[3] + d[5] - d[7] - (d[7] >> 1));
    const int16_t a3 = W(d[1] + d[7] - d[3] - (d[3] >> 1));
    const int16_t a5 = W(-d[1] + d[7] + d[5] + (d[5] >> 1));
    const int16_t a7 = W(d[3] + d[5] + d[1] + (d[1] >> 1));
    o[0] = W(a7 - (a1 >> 2));
    o[1] = W((a3 >> 2) - a5);
    o[2] = W(a3 + (a5 >> 2));
    o[3] = W(a1 + (a7 >> 2));
}

int16_t Saturate16(int32_t v)
{
    return W(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
}  // namespace

void RuxH264Inverse8x8(const int16_t* in, uint32_t inStride, int16_t* out, uint32_t outStride)
{
    // The whole first pass goes to t before out is touched, which is what allows in and out to be
    // the same block.
    int16_t t[64];
    for (uint32_t i = 0; i < 8; ++i)
    {
        int16_t d[8], e[4], o[4];
        for (int j = 0; j < 8; ++j) d[j] = in[i * inStride + j];
        Inverse8Parts(d, e, o);
        for (int k = 0; k < 4; ++k)
        {
            t[i * 8 + k] = W(e[k] + o[k]);
            t[i * 8 + 7 - k] = W(e[k] - o[k]);
        }
    }
    for (uint32_t j = 0; j < 8; ++j)
    {
        int16_t d[8], e[4], o[4];
        for (int i = 0; i < 8; ++i) d[i] = t[i * 8 + j];
        Inverse8Parts(d, e, o);
        for (uint32_t k = 0; k < 4; ++k)
        {
            // The rounding term 32 is added with 16-bit wrap, but the sum with the odd part is
            // 32-bit, so the shifted result stays within -1024..1023. A lone input of 64 at (0, 0)
            // fills the first row of t with 64, and each output is (64 + 32) >> 6 = 1.
            const int32_t even = W(e[k] + 32);
            out[k * outStride + j] = Saturate16((even + o[k]) >> 6);
            out[(7 - k) * outStride + j] = Saturate16((even - o[k]) >> 6);
        }
    }
}
