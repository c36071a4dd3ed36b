// Residual-prediction reconstruction, every case through the portable and the SSE2 form: the
// worked cases, random macroblocks against a decoder model written from the standard's scaling and
// inverse transforms (the reference layer's coefficients added before the inverse transforms), and
// (in the video kernel-check fixture) each vector form against the portable one on inputs that wrap
// and saturate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../Common/testing/RuxH264TransformModel.h"
#include "RuxH264EncKernelForms.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
using Kernel = decltype(&RuxReconResPredMb_);
namespace model = rux_h264_model;

// Top-left of luma 4x4 block k (luma4x4BlkIdx) by the standard's inverse 4x4 luma block scan.
int BlockX(int k)
{
    // Four 4x4 blocks make an 8x8 quadrant and four quadrants make the macroblock, so k / 4 picks
    // the quadrant and k % 4 the block inside it. Block 6 lies in quadrant 1 at place 2: x = 8 + 0
    // = 8 here, and y = 0 + 4 = 4 in BlockY.
    return 8 * ((k / 4) % 2) + 4 * ((k % 4) % 2);
}
int BlockY(int k)
{
    return 8 * ((k / 4) / 2) + 4 * ((k % 4) / 2);
}

// The level of (i, j) of luma 4x4 block k in the slice context's level layout.
int16_t& Level4x4(RuxH264SliceContext& s, int k, int i, int j)
{
    // coefY has one array per 8x8 quadrant, stored as rows of eight levels, so a 4x4 block is a
    // window in its quadrant and not sixteen consecutive entries. For block 6, (2, 1) the index is
    // coefY[1][(4 + 2) * 8 + 0 + 1] = coefY[1][49].
    return s.coefY[k / 4][(4 * ((k % 4) / 2) + i) * 8 + 4 * (k % 2) + j];
}
int16_t& Level8x8(RuxH264SliceContext& s, int b, int i, int j)
{
    // The same storage as for the 4x4 levels, read as one 8x8 block; the transform size passed to
    // the kernel decides how it is interpreted.
    return s.coefY[b][i * 8 + j];
}

// One macroblock's areas, each with a stride of its own wider than the macroblock and a sentinel
// around it, and a slice context with the form's 4x4 inverse transform.
struct Mb
{
    // No two of these eight strides are equal, so a kernel that steps one area with the stride of
    // another lands on wrong positions and the comparisons fail. The columns beyond 16 or 8 are
    // padding that must keep its initial value.
    static constexpr uint32_t kBlY = 20, kBlC = 12, kCoefY = 24, kCoefC = 10, kResY = 18,
                              kResC = 14, kRecY = 32, kRecC = 16;
    std::vector<int16_t> blY = std::vector<int16_t>(16 * kBlY),
                         blU = std::vector<int16_t>(8 * kBlC), blV = std::vector<int16_t>(8 * kBlC);
    // The output areas start with non-zero values, so a position the kernel forgets to write also
    // shows up where the expected result is 0.
    std::vector<int16_t> coefY = std::vector<int16_t>(16 * kCoefY, 0x1111),
                         coefU = std::vector<int16_t>(8 * kCoefC, 0x1111),
                         coefV = std::vector<int16_t>(8 * kCoefC, 0x1111);
    std::vector<int16_t> resY = std::vector<int16_t>(16 * kResY, 0x2222),
                         resU = std::vector<int16_t>(8 * kResC, 0x2222),
                         resV = std::vector<int16_t>(8 * kResC, 0x2222);
    std::vector<uint8_t> recY = std::vector<uint8_t>(16 * kRecY, 3),
                         recU = std::vector<uint8_t>(8 * kRecC, 3),
                         recV = std::vector<uint8_t>(8 * kRecC, 3);
    std::unique_ptr<RuxH264SliceContext> slice = std::make_unique<RuxH264SliceContext>();
    // One flag for each luma 4x4 block, in the block order of BlockX and BlockY; chroma has no
    // entries here.
    std::array<uint8_t, 16> nonZero;
    // When true, Run hands the kernel the coefficient area as its residual area too, and resY,
    // resU and resV stay out of use.
    bool shared;

    Mb(RuxH264Idct4x4Fn idct, bool sharedAreas = false) : shared(sharedAreas)
    {
        // The clearing must come before the transform pointer is stored, or it would wipe the
        // pointer. It also gives any padding bytes a known value, which the comparison of whole
        // slice contexts by memcmp further down relies on.
        std::memset(slice.get(), 0, sizeof *slice);
        slice->invTransform4x4 = idct;
        // A non-zero filling, so that a flag left unwritten cannot pass for the 0 of an empty
        // block.
        nonZero.fill(0xEE);
    }
    // A copy of the inputs (reference coefficients and slice context) with fresh outputs.
    Mb Twin(RuxH264Idct4x4Fn idct, bool sharedAreas) const
    {
        Mb twin(idct, sharedAreas);
        twin.blY = blY;
        twin.blU = blU;
        twin.blV = blV;
        // Brings over the levels, the prediction and the upsampled residual, since these live in
        // the slice context. The copy also overwrites the transform pointer set by the
        // constructor, so it has to be set again afterwards. Call Twin before Run if the twin is
        // to start from untouched inputs.
        std::memcpy(twin.slice.get(), slice.get(), sizeof *slice);
        twin.slice->invTransform4x4 = idct;
        return twin;
    }

    void Run(Kernel kernel, uint32_t qp, uint32_t qpc, uint8_t t8, uint32_t version)
    {
        const RuxH264EncMbPlanes<const int16_t> bl{blY.data(), blU.data(), blV.data(), kBlY, kBlC};
        const RuxH264EncMbPlanes<int16_t> coef{coefY.data(), coefU.data(), coefV.data(), kCoefY,
                                               kCoefC};
        const RuxH264EncMbPlanes<int16_t> res{resY.data(), resU.data(), resV.data(), kResY, kResC};
        const RuxH264EncMbPlanes<uint8_t> rec{recY.data(), recU.data(), recV.data(), kRecY, kRecC};
        // The kernel gets the slice context as a writable pointer: it reads levels, prediction and
        // upsampled residual from it and leaves the chroma DC values in dcRecU and dcRecV.
        kernel(bl, coef, shared ? coef : res, rec, slice.get(), qp, qpc, t8, version,
               nonZero.data());
    }

    // Plane 0 luma, 1 Cb, 2 Cr; (x, y) inside the macroblock.
    int16_t& Bl(int p, int x, int y)
    {
        return p == 0 ? blY[y * kBlY + x] : (p == 1 ? blU : blV)[y * kBlC + x];
    }
    int16_t Coef(int p, int x, int y) const
    {
        return p == 0 ? coefY[y * kCoefY + x] : (p == 1 ? coefU : coefV)[y * kCoefC + x];
    }
    int16_t Res(int p, int x, int y) const
    {
        // With a shared area the residual has replaced the coefficients, so it is read from there.
        // At the chroma DC positions this returns the accumulated DC coefficient instead, and
        // callers have to leave those positions out.
        if (shared)
            return Coef(p, x, y);
        return p == 0 ? resY[y * kResY + x] : (p == 1 ? resU : resV)[y * kResC + x];
    }
    uint8_t Rec(int p, int x, int y) const
    {
        return p == 0 ? recY[y * kRecY + x] : (p == 1 ? recU : recV)[y * kRecC + x];
    }
    uint8_t& Pred(int p, int x, int y)
    {
        // The prediction is stored packed, with a stride of 16 for luma and 8 for chroma, unlike
        // the padded areas of this struct.
        return p == 0 ? slice->predY[y * 16 + x]
                      : (p == 1 ? slice->predU : slice->predV)[y * 8 + x];
    }
    int16_t& BlRes(int p, int x, int y)
    {
        // Packed like the prediction. The plain kernel must ignore these values and the 1:2 kernel
        // must add them after the inverse transform.
        return p == 0 ? slice->blResY[y * 16 + x]
                      : (p == 1 ? slice->blResU : slice->blResV)[y * 8 + x];
    }
};

int Size(int p)
{
    return p == 0 ? 16 : 8;
}

// One of the two kernels of a form, with what a test needs to know to predict its output.
struct Kernels
{
    const char* name;
    Kernel kernel;
    // Selects the expectation: when false, the contents of blResY, blResU and blResV must have no
    // effect on the result.
    bool addsUpsampledResidual;
};

std::array<Kernels, 2> KernelsOf(const RuxH264EncKernelForm& form)
{
    return {{{"plain", form.reconResPredMb, false}, {"1:2", form.reconResPredMb1To2, true}}};
}

class H264ResPred : public ::testing::TestWithParam<RuxH264EncKernelForm>
{
protected:
    // Puts the 4x4 inverse transform of the form under test into the slice context, so kernel and
    // transform come from the same form.
    Mb NewMb(bool shared = false) const { return Mb(GetParam().idct, shared); }
};

// ---- The flag of a block, as deblocking receives it ----

// OR down each column of the values saturated to signed bytes, the four bytes summed, doubled and
// limited to 255; 0 only for an all-zero block.
uint8_t FlagOf(const std::array<std::array<int, 4>, 4>& block)
{
    int sum = 0;
    for (int j = 0; j < 4; ++j)
    {
        uint8_t column = 0;
        // The clamp has to come before the cut to a byte. Without it a value of 256 would leave
        // the byte 0 and the block would count as empty; with it 256 becomes 127. A non-zero value
        // thus always leaves at least one bit in its column.
        for (int i = 0; i < 4; ++i)
            column = uint8_t(column | uint8_t(std::clamp(block[i][j], -128, 127)));
        sum += column;
    }
    // Four column bytes add up to at most 1020, so the doubled sum needs the limit. A lone 7 gives
    // 14, and a lone -1 gives byte 255, doubled to 510 and limited to 255.
    return uint8_t(std::min(255, 2 * sum));
}

// ---- Model: the standard's residual decoding with the reference coefficients accumulated ----

struct Expected
{
    int coef[3][16][16];  // chroma: (0, 0) of each block holds the DC before the 2x2 transform
    int res[3][16][16];
    uint8_t rec[3][16][16];
    // The four DC values of Cb (0) and Cr (1) after the 2x2 transform, in raster order of the
    // chroma blocks; coef holds the ones before it.
    int dcRec[2][4];
    std::array<uint8_t, 16> nonZero;
};

// Fills e from the inputs of mb alone and changes nothing in mb. Accumulated coefficients and
// residuals are not wrapped or saturated to 16 bits here, so the result can be compared with a
// kernel only for inputs that stay in that range, which is what Randomise provides.
void ModelOf(Mb& mb, uint32_t qp, uint32_t qpc, bool t8, uint32_t version, bool addUpsampled,
             Expected& e)
{
    RuxH264SliceContext& s = *mb.slice;
    if (t8)
        for (int b = 0; b < 4; ++b)
        {
            model::Block8 c{};
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) c[i][j] = Level8x8(s, b, i, j);
            model::Block8 d = model::Scale8x8(c, int(qp));
            const int x0 = 8 * (b % 2), y0 = 8 * (b / 2);
            // The sum is stored back into d as well as into the expected coefficients, because the
            // transform below must see the reference coefficients too.
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    e.coef[0][y0 + i][x0 + j] = d[i][j] += mb.Bl(0, x0 + j, y0 + i);
            const model::Block8 r = model::Transform8x8(d);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) e.res[0][y0 + i][x0 + j] = r[i][j];
        }
    else
        for (int k = 0; k < 16; ++k)
        {
            model::Block4 c{};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) c[i][j] = Level4x4(s, k, i, j);
            model::Block4 d = model::Scale4x4(c, int(qp), false);
            const int x0 = BlockX(k), y0 = BlockY(k);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    e.coef[0][y0 + i][x0 + j] = d[i][j] += mb.Bl(0, x0 + j, y0 + i);
            const model::Block4 r = model::Transform4x4(d);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) e.res[0][y0 + i][x0 + j] = r[i][j];
        }
    // The flags are taken from the accumulated coefficients by 4x4 position, also with the 8x8
    // transform, where each 4x4 window covers a quarter of the block's coefficients.
    for (int k = 0; k < 16; ++k)
    {
        std::array<std::array<int, 4>, 4> block;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) block[i][j] = e.coef[0][BlockY(k) + i][BlockX(k) + j];
        e.nonZero[size_t(k)] = FlagOf(block);
    }
    // The four entries of an 8x8 block receive the OR of their flag values, not a plain 1: flags
    // 0, 0, 0, 10 become 10, 10, 10, 10. The step of four works because the blocks of one quadrant
    // have consecutive indices.
    if (t8 && version > 2)
        for (int b = 0; b < 16; b += 4)
        {
            const uint8_t merged =
                uint8_t(e.nonZero[b] | e.nonZero[b + 1] | e.nonZero[b + 2] | e.nonZero[b + 3]);
            std::fill_n(e.nonZero.begin() + b, 4, merged);
        }
    for (int p = 1; p < 3; ++p)
    {
        const int16_t* dcLevels = p == 1 ? s.dcU : s.dcV;
        int16_t(*ac)[16] = p == 1 ? s.coefU : s.coefV;
        // The DC level scaled like an AC coefficient at (0, 0) (8.5.12.1), the reference value
        // added; the 2x2 transform of 8.5.11.2 then needs only the halving, since the scale is
        // already in.
        int d[4];
        // Chroma block k lies at (4 * (k % 2), 4 * (k / 2)), so its reference DC value is at the
        // top left of that block. The reference value joins after scaling and before the 2x2
        // transform, which spreads it over the four blocks.
        for (int k = 0; k < 4; ++k)
        {
            model::Block4 c{};
            c[0][0] = dcLevels[k];
            d[k] = model::Scale4x4(c, int(qpc), false)[0][0] + mb.Bl(p, 4 * (k % 2), 4 * (k / 2));
        }
        // The signs follow raster order: f[1] takes the left column minus the right, f[2] the top
        // row minus the bottom. With d = 130, 0, 0, 0 all four values are 130 >> 1 = 65. The shift
        // rounds down, so a sum of -3 gives -2.
        const int f[4] = {(d[0] + d[1] + d[2] + d[3]) >> 1, (d[0] - d[1] + d[2] - d[3]) >> 1,
                          (d[0] + d[1] - d[2] - d[3]) >> 1, (d[0] - d[1] - d[2] + d[3]) >> 1};
        for (int k = 0; k < 4; ++k)
        {
            e.dcRec[p - 1][k] = f[k];
            model::Block4 c{};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) c[i][j] = ac[k][i * 4 + j];
            // f[k] already carries the scale, so the following call must pass position (0, 0)
            // through and scale the AC levels alone.
            c[0][0] = f[k];
            model::Block4 dk = model::Scale4x4(c, int(qpc), true);
            const int x0 = 4 * (k % 2), y0 = 4 * (k / 2);
            // Position (0, 0) is left out, since its reference value already went into d[k];
            // adding it here would count it twice.
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    if (i || j)
                        dk[i][j] += mb.Bl(p, x0 + j, y0 + i);
            const model::Block4 r = model::Transform4x4(dk);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                {
                    // The DC position expects d[k], the value before the 2x2 transform, although
                    // the inverse transform ran on f[k].
                    e.coef[p][y0 + i][x0 + j] = (i || j) ? dk[i][j] : d[k];
                    e.res[p][y0 + i][x0 + j] = r[i][j];
                }
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Size(p); ++y)
            for (int x = 0; x < Size(p); ++x)
            {
                // The upsampled residual is added to the expected residual itself and not just to
                // the sample, so the kernel's residual output must contain it. The residual stays
                // unclipped; the limit to 0..255 applies to the sample alone.
                if (addUpsampled)
                    e.res[p][y][x] += mb.BlRes(p, x, y);
                e.rec[p][y][x] = model::Clip1(mb.Pred(p, x, y) + e.res[p][y][x]);
            }
}

// Every output against the model, and nothing written outside the macroblock.
::testing::AssertionResult Matches(const Mb& mb, const Expected& e)
{
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Size(p); ++y)
            for (int x = 0; x < Size(p); ++x)
            {
                // True at the top left of each chroma 4x4 block. Luma has no such exception, so
                // with a shared area all of its positions hold the residual.
                const bool dcPosition = p > 0 && x % 4 == 0 && y % 4 == 0;
                // A shared area holds the residual except at the chroma DC positions.
                if (!mb.shared || dcPosition)
                {
                    if (mb.Coef(p, x, y) != e.coef[p][y][x])
                        return ::testing::AssertionFailure()
                               << "coef plane " << p << " (" << x << ", " << y << ") "
                               << mb.Coef(p, x, y) << " want " << e.coef[p][y][x];
                }
                // At a chroma DC position of a shared area the residual is not stored anywhere, so
                // it is checked through the reconstructed sample below.
                if (!(mb.shared && dcPosition) && mb.Res(p, x, y) != e.res[p][y][x])
                    return ::testing::AssertionFailure()
                           << "residual plane " << p << " (" << x << ", " << y << ") "
                           << mb.Res(p, x, y) << " want " << e.res[p][y][x];
                if (mb.Rec(p, x, y) != e.rec[p][y][x])
                    return ::testing::AssertionFailure()
                           << "sample plane " << p << " (" << x << ", " << y << ") "
                           << int(mb.Rec(p, x, y)) << " want " << int(e.rec[p][y][x]);
            }
    for (int k = 0; k < 4; ++k)
        if (mb.slice->dcRecU[k] != e.dcRec[0][k] || mb.slice->dcRecV[k] != e.dcRec[1][k])
            return ::testing::AssertionFailure() << "DC value of chroma block " << k;
    if (mb.nonZero != e.nonZero)
        return ::testing::AssertionFailure() << "flags";
    auto untouched = [](const auto& plane, uint32_t stride, uint32_t size, int sentinel)
    {
        // i % stride is the column and i / stride the row. In coefY, with stride 24, entry 40 is
        // column 16 of row 1, which is padding and must still hold 0x1111.
        for (size_t i = 0; i < plane.size(); ++i)
            if ((i % stride >= size || i / stride >= size) && plane[i] != sentinel)
                return false;
        return true;
    };
    if (!untouched(mb.coefY, Mb::kCoefY, 16, 0x1111) ||
        !untouched(mb.coefU, Mb::kCoefC, 8, 0x1111) ||
        !untouched(mb.coefV, Mb::kCoefC, 8, 0x1111) || !untouched(mb.recY, Mb::kRecY, 16, 3) ||
        !untouched(mb.recU, Mb::kRecC, 8, 3) || !untouched(mb.recV, Mb::kRecC, 8, 3))
        return ::testing::AssertionFailure() << "written outside the macroblock";
    // With a shared area the kernel never receives the separate residual vectors, so there is
    // nothing to check in them.
    if (!mb.shared &&
        (!untouched(mb.resY, Mb::kResY, 16, 0x2222) || !untouched(mb.resU, Mb::kResC, 8, 0x2222) ||
         !untouched(mb.resV, Mb::kResC, 8, 0x2222)))
        return ::testing::AssertionFailure() << "residual written outside the macroblock";
    return ::testing::AssertionSuccess();
}

// Sparse levels that keep every value of the standard's arithmetic inside 16 bits up to QP 39,
// sparse reference coefficients, any prediction and a small upsampled residual.
void Randomise(std::mt19937& rng, Mb& mb, uint32_t qp)
{
    std::uniform_int_distribution<int> coin(0, 7), sample(0, 255), small(-40, 40), bl(-100, 100);
    // The scale doubles every six QP steps, so the largest level halves with it and the scaled
    // values stay in about the same range: 40 at QP 0, 5 at QP 18. At QP 36 the shift gives 0, and
    // the lower limit of 1 keeps levels from vanishing.
    const int reach = std::max(1, 40 >> (qp / 6));
    std::uniform_int_distribution<int> level(-reach, reach);
    // coin yields 0..7, so a density of 2 draws a level in a quarter of the cases and a density of
    // 4 in half of them. The drawn level may still be 0.
    auto sparse = [&](int density) { return coin(rng) < density ? level(rng) : 0; };
    RuxH264SliceContext& s = *mb.slice;
    const int density = qp < 24 ? 2 : 1;
    for (auto& q : s.coefY)
        for (auto& l : q) l = int16_t(sparse(density));
    for (auto* comp : {s.coefU, s.coefV})
        for (int k = 0; k < 4; ++k)
            for (auto& l : comp[k]) l = int16_t(sparse(density));
    // The DC levels are denser than the AC levels, so that the 2x2 transform usually has several
    // inputs to mix.
    for (auto& l : s.dcU) l = int16_t(sparse(4));
    for (auto& l : s.dcV) l = int16_t(sparse(4));
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Size(p); ++y)
            for (int x = 0; x < Size(p); ++x)
            {
                // About a quarter of the reference coefficients are drawn, independently of the
                // levels, so positions with a level alone, a reference value alone, both and
                // neither can occur.
                mb.Bl(p, x, y) = int16_t(coin(rng) < 2 ? bl(rng) : 0);
                mb.Pred(p, x, y) = uint8_t(sample(rng));
                mb.BlRes(p, x, y) = int16_t(small(rng));
            }
}

// Zero levels and zero reference coefficients: nothing but the prediction (and, for the 1:2 form,
// the upsampled residual) reaches the samples.
TEST_P(H264ResPred, ZeroInputReconstructsThePrediction)
{
    struct Row
    {
        uint8_t pred;
        int16_t upsampled;
        uint8_t plain, oneToTwo;
    };
    // 250 + 10 clips to 255 and 5 - 10 clips to 0, while 100 - 3 = 97 and 0 + 255 = 255 need no
    // clipping. The upsampled values are set for the plain kernel as well, which shows that it
    // does not add them.
    const Row rows[] = {{250, 10, 250, 255}, {5, -10, 5, 0}, {100, -3, 100, 97}, {0, 255, 0, 255}};
    for (const Row& row : rows)
        for (const Kernels& k : KernelsOf(GetParam()))
            for (uint8_t t8 : {0, 1})
            {
                SCOPED_TRACE(::testing::Message()
                             << k.name << " pred " << int(row.pred) << " t8 " << int(t8));
                Mb mb = NewMb();
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < Size(p); ++y)
                        for (int x = 0; x < Size(p); ++x)
                        {
                            mb.Pred(p, x, y) = row.pred;
                            mb.BlRes(p, x, y) = row.upsampled;
                        }
                mb.Run(k.kernel, 30, 30, t8, 3);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < Size(p); ++y)
                        for (int x = 0; x < Size(p); ++x)
                        {
                            ASSERT_EQ(0, mb.Coef(p, x, y)) << p << " " << x << " " << y;
                            // The residual is expected unclipped: in the first row it stays 10
                            // even though the sample can rise by 5 at most.
                            ASSERT_EQ(k.addsUpsampledResidual ? row.upsampled : 0, mb.Res(p, x, y));
                            ASSERT_EQ(k.addsUpsampledResidual ? row.oneToTwo : row.plain,
                                      mb.Rec(p, x, y));
                        }
                EXPECT_EQ(mb.nonZero, (std::array<uint8_t, 16>{}));
                // The OR of the two values is 0 only if both are 0.
                for (int i = 0; i < 4; ++i) EXPECT_EQ(0, mb.slice->dcRecU[i] | mb.slice->dcRecV[i]);
            }
}

// Single luma levels: the standard's scaling, then the kernels' 16-bit rules (8x8 saturates, 4x4
// wraps).
TEST_P(H264ResPred, LumaScalingSaturatesAndWraps)
{
    struct Level
    {
        int block, i, j, level;
    };
    struct Row
    {
        const char* what;
        uint8_t t8;
        uint32_t qp;
        std::vector<Level> levels;
        // Runs parallel to levels and must have the same length, as both are read with one index.
        std::vector<int> coefs;  // the coefficient at each level's place, as the issue works them
    };
    // At QP 51 a 4x4 level of 10 at (0, 0) scales to 10 * 224 * 16 = 35840, which wraps to 35840 -
    // 65536 = -29696. For -3 at (2, 1), QP 13, the product is -3 * 224 = -672 and (-672 + 2) >> 2
    // = -168, so rounding a negative value is covered too.
    const Row rows[] = {
        {"8x8 level 3 at QP 0", 1, 0, {{0, 0, 0, 3}}, {15}},
        {"8x8 level 3 at QP 28", 1, 28, {{0, 0, 0, 3}}, {384}},
        {"8x8 level 3 at QP 28, block 3", 1, 28, {{3, 0, 0, 3}}, {384}},
        {"8x8 +-2000 at QP 51 saturate",
         1,
         51,
         {{0, 0, 0, 2000}, {0, 1, 1, -2000}},
         {32767, -32768}},
        {"4x4 level 10 at QP 51 wraps", 0, 51, {{0, 0, 0, 10}}, {-29696}},
        {"4x4 level 10 at QP 51 wraps, block 9", 0, 51, {{9, 0, 0, 10}}, {-29696}},
        {"4x4 level -3 at (2, 1) of block 6, QP 13", 0, 13, {{6, 2, 1, -3}}, {-168}},
    };
    for (const Row& row : rows)
        for (const Kernels& k : KernelsOf(GetParam()))
        {
            SCOPED_TRACE(::testing::Message() << k.name << ": " << row.what);
            Mb mb = NewMb();
            for (const Level& l : row.levels)
                (row.t8 ? Level8x8(*mb.slice, l.block, l.i, l.j)
                        : Level4x4(*mb.slice, l.block, l.i, l.j)) = int16_t(l.level);
            // The reference coefficients are all zero here, so the accumulated coefficient is the
            // scaled level itself.
            mb.Run(k.kernel, row.qp, 0, row.t8, 3);
            for (size_t n = 0; n < row.levels.size(); ++n)
            {
                const Level& l = row.levels[n];
                // The standard's value in 32 bits, then the 16-bit rule of the transform size.
                int scaled;
                int x, y;
                if (row.t8)
                {
                    model::Block8 c{};
                    c[l.i][l.j] = l.level;
                    // The two branches differ in the 16-bit rule on purpose: the 8x8 value is
                    // clamped to the range, the 4x4 value keeps its low 16 bits. Applying one rule
                    // to both sizes would break the QP 51 rows.
                    scaled = std::clamp(model::Scale8x8(c, int(row.qp))[l.i][l.j], -32768, 32767);
                    x = 8 * (l.block % 2) + l.j, y = 8 * (l.block / 2) + l.i;
                }
                else
                {
                    model::Block4 c{};
                    c[l.i][l.j] = l.level;
                    scaled = int16_t(model::Scale4x4(c, int(row.qp), false)[l.i][l.j]);
                    x = BlockX(l.block) + l.j, y = BlockY(l.block) + l.i;
                }
                // The table value is held against the model first and the kernel second, so a
                // failure tells which of the two disagrees.
                EXPECT_EQ(row.coefs[n], scaled) << "the worked value";
                EXPECT_EQ(row.coefs[n], mb.Coef(0, x, y));
            }
        }
}

// The flags come from the accumulated coefficients: the reference layer's alone set them, a
// cancellation clears them, and later codec versions flag 8x8 blocks whole.
TEST_P(H264ResPred, FlagsFollowTheAccumulatedCoefficients)
{
    for (const Kernels& k : KernelsOf(GetParam()))
    {
        SCOPED_TRACE(k.name);
        // One reference coefficient in block b sets entry b alone (the case is block 8).
        for (int b = 0; b < 16; ++b)
        {
            Mb mb = NewMb();
            // No level is set, so the flag can come from the reference coefficient alone. The
            // offsets (1, 2) keep it away from the block's corner, where an error in the row or
            // column order would not show.
            mb.Bl(0, BlockX(b) + 1, BlockY(b) + 2) = 7;
            mb.Run(k.kernel, 20, 20, 0, 3);
            std::array<uint8_t, 16> expected{};
            expected[size_t(b)] = 14;  // one column byte of 7, doubled
            ASSERT_EQ(mb.nonZero, expected) << "block " << b;
        }
        // Flag values of block 5 by its contents: saturated bytes ORed per column.
        struct Row
        {
            std::vector<std::array<int, 3>> values;  // (i, j, value)
            uint8_t flag;
        };
        const Row rows[] = {
            {{{0, 0, -1}}, 255},                                // byte 0xFF: 510, limited
            {{{3, 3, 300}}, 254},                               // saturated to 127
            {{{0, 2, 1}, {3, 2, 2}}, 6},                        // one column: 1 | 2
            {{{1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {1, 3, 1}}, 8},  // four columns of 1
            {{{2, 1, -300}}, 255},                              // saturated to -128: 0x80
        };
        for (const Row& row : rows)
        {
            Mb mb = NewMb();
            std::array<std::array<int, 4>, 4> block{};
            for (const auto& v : row.values)
            {
                // The triple is (row, column, value) while Bl takes x first, hence v[1] before
                // v[0]. Block 5 starts at (12, 0).
                mb.Bl(0, BlockX(5) + v[1], BlockY(5) + v[0]) = int16_t(v[2]);
                block[size_t(v[0])][size_t(v[1])] = v[2];
            }
            mb.Run(k.kernel, 20, 20, 0, 3);
            // FlagOf is checked against the table as well, because ModelOf uses it for the flags
            // of the random macroblocks.
            EXPECT_EQ(row.flag, FlagOf(block));
            EXPECT_EQ(row.flag, mb.nonZero[5]) << "first value " << row.values[0][2];
        }
        // A level whose scaled value the reference coefficient cancels leaves the flag 0.
        for (uint8_t t8 : {0, 1})
        {
            Mb mb = NewMb();
            const uint32_t qp = 28;
            int scaled;
            if (t8)
            {
                Level8x8(*mb.slice, 1, 2, 5) = 3;
                model::Block8 c{};
                c[2][5] = 3;
                scaled = model::Scale8x8(c, int(qp))[2][5];
                mb.Bl(0, 8 + 5, 2) = int16_t(-scaled);
            }
            else
            {
                // Block 5 starts at (12, 0), so the level and its opposite meet at luma (13, 1).
                // With a flat scale, 3 at QP 28 becomes 3 * 400 = 1200 and the reference value is
                // -1200. The levels themselves remain non-zero, so a kernel that derived its flags
                // from them would fail.
                Level4x4(*mb.slice, 5, 1, 1) = 3;
                model::Block4 c{};
                c[1][1] = 3;
                scaled = model::Scale4x4(c, int(qp), false)[1][1];
                mb.Bl(0, BlockX(5) + 1, BlockY(5) + 1) = int16_t(-scaled);
            }
            // Guards the case against becoming empty: with a scaled value of 0 there would be
            // nothing to cancel.
            ASSERT_NE(0, scaled);
            mb.Run(k.kernel, qp, qp, t8, 2);
            EXPECT_EQ(mb.nonZero, (std::array<uint8_t, 16>{})) << "t8 " << int(t8);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) ASSERT_EQ(0, mb.Res(0, x, y)) << x << " " << y;
        }
        // One value in the lower right 4x4 of the first 8x8 block: entry 3 at codec version 2
        // (and without the 8x8 transform at any version), entries 0..3 at version 3.
        struct Version
        {
            uint8_t t8;
            uint32_t version;
            std::array<uint8_t, 16> flags;
        };
        const Version versions[] = {
            {1, 2, {0, 0, 0, 10}},
            {1, 3, {10, 10, 10, 10}},
            {0, 3, {0, 0, 0, 10}},
        };
        for (const Version& v : versions)
        {
            Mb mb = NewMb();
            // Luma (6, 6) lies in block 3, column 2, and the value 5 gives the flag 2 * 5 = 10.
            // Merging then copies 10 to entries 0..2 and leaves the other quadrants at 0.
            mb.Bl(0, 6, 6) = 5;
            mb.Run(k.kernel, 20, 20, v.t8, v.version);
            EXPECT_EQ(mb.nonZero, v.flags) << "t8 " << int(v.t8) << " version " << v.version;
        }
    }
}

// Cb DC levels 13, 0, 0, 0 at chroma QP 0: d = 130, 0, 0, 0; every DC value 65; every residual 1.
TEST_P(H264ResPred, ChromaDcPath)
{
    for (const Kernels& k : KernelsOf(GetParam()))
        for (bool shared : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << k.name << " shared " << shared);
            Mb mb = NewMb(shared);
            mb.slice->dcU[0] = 13;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) mb.Pred(1, x, y) = mb.Pred(2, x, y) = 100;
            // The luma QP of 26 differs from the chroma QP of 0 so that mixing them up shows: at
            // QP 26 the level 13 would scale to 13 * 208 = 2704 instead of 130.
            mb.Run(k.kernel, 26, 0, 0, 3);
            const std::array<int, 4> dc = model::ChromaDc({13, 0, 0, 0}, 0);
            for (int b = 0; b < 4; ++b)
            {
                EXPECT_EQ(65, dc[size_t(b)]);
                EXPECT_EQ(65, mb.slice->dcRecU[b]);
                EXPECT_EQ(0, mb.slice->dcRecV[b]);
                // The coefficient area keeps the values before the 2x2 transform, 130 and three
                // zeros, even when it is shared; the 65s are found in dcRecU.
                EXPECT_EQ(b == 0 ? 130 : 0, mb.Coef(1, 4 * (b % 2), 4 * (b / 2)));
            }
            model::Block4 only{};
            only[0][0] = 65;
            const model::Block4 r = model::Transform4x4(only);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                {
                    // A lone DC of 65 gives (65 + 32) >> 6 = 1 at each position of the block,
                    // which turns the prediction of 100 into 101. Cr has no levels and stays at
                    // 100.
                    EXPECT_EQ(1, r[size_t(y % 4)][size_t(x % 4)]);
                    if (!(shared && x % 4 == 0 && y % 4 == 0))
                    {
                        EXPECT_EQ(1, mb.Res(1, x, y)) << x << " " << y;
                    }
                    EXPECT_EQ(101, mb.Rec(1, x, y)) << x << " " << y;
                    EXPECT_EQ(100, mb.Rec(2, x, y)) << x << " " << y;
                }
        }
}

// Random macroblocks against the model, both transform sizes, both codec versions, both kernels,
// separate and shared areas; the inputs stay as they were.
TEST_P(H264ResPred, RandomMacroblocksMatchTheDecoderModel)
{
    // The fixed seed starts the same generator sequence on each run, so a failing case can be
    // repeated. Adding a draw or a loop value shifts the inputs of the cases after it.
    std::mt19937 rng(211);
    int n = 0;
    for (uint32_t qp = 0; qp < 40; qp += 3)
        for (uint8_t t8 : {0, 1})
            for (const Kernels& k : KernelsOf(GetParam()))
                for (bool shared : {false, true})
                {
                    ++n;
                    // Luma and chroma QP are usually different, and the remainder keeps the chroma
                    // QP below 40: 39 + 3 = 42 becomes 2. Both must stay in the range for which
                    // Randomise bounds its values.
                    const uint32_t qpc = (qp + uint32_t(n) % 5) % 40;
                    const uint32_t version = 2 + uint32_t(n % 2);
                    Mb mb = NewMb(shared);
                    // One bound serves luma and chroma levels, so it must follow the larger QP,
                    // which scales the most.
                    Randomise(rng, mb, std::max(qp, qpc));
                    // The copy and the model's result are both taken before Run, so a kernel that
                    // altered its inputs could not alter the expectation with them.
                    const Mb before = mb.Twin(GetParam().idct, false);
                    auto e = std::make_unique<Expected>();
                    ModelOf(mb, qp, qpc, t8 != 0, version, k.addsUpsampledResidual, *e);
                    mb.Run(k.kernel, qp, qpc, t8, version);
                    ASSERT_TRUE(Matches(mb, *e))
                        << k.name << " qp " << qp << " qpc " << qpc << " t8 " << int(t8)
                        << " version " << version << " shared " << shared;
                    // Levels and reference coefficients are only read.
                    ASSERT_EQ(0, std::memcmp(before.slice->coefY, mb.slice->coefY,
                                             sizeof mb.slice->coefY));
                    ASSERT_EQ(0, std::memcmp(before.slice->coefU, mb.slice->coefU,
                                             sizeof mb.slice->coefU));
                    ASSERT_EQ(0,
                              std::memcmp(before.slice->dcV, mb.slice->dcV, sizeof mb.slice->dcV));
                    ASSERT_TRUE(before.blY == mb.blY && before.blU == mb.blU &&
                                before.blV == mb.blV);
                }
}

// One area for coefficients and residual gives what separate areas give.
TEST_P(H264ResPred, SharedAreaMatchesSeparateAreas)
{
    std::mt19937 rng(11);
    for (uint32_t qp : {4u, 22u, 37u})
        for (uint8_t t8 : {0, 1})
            for (const Kernels& k : KernelsOf(GetParam()))
            {
                SCOPED_TRACE(::testing::Message() << k.name << " qp " << qp << " t8 " << int(t8));
                Mb separate = NewMb();
                Randomise(rng, separate, qp);
                // The twin is made before either run, so both start from the same inputs.
                Mb shared = separate.Twin(GetParam().idct, true);
                separate.Run(k.kernel, qp, qp, t8, 3);
                shared.Run(k.kernel, qp, qp, t8, 3);
                EXPECT_EQ(separate.nonZero, shared.nonZero);
                EXPECT_TRUE(separate.recY == shared.recY && separate.recU == shared.recU &&
                            separate.recV == shared.recV);
                EXPECT_EQ(0, std::memcmp(separate.slice->dcRecU, shared.slice->dcRecU, 8));
                EXPECT_EQ(0, std::memcmp(separate.slice->dcRecV, shared.slice->dcRecV, 8));
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < Size(p); ++y)
                        for (int x = 0; x < Size(p); ++x)
                        {
                            const bool dc = p > 0 && x % 4 == 0 && y % 4 == 0;
                            // Matches the layout of a shared area: the coefficient survives at the
                            // chroma DC positions and the residual has replaced it elsewhere.
                            ASSERT_EQ(dc ? separate.Coef(p, x, y) : separate.Res(p, x, y),
                                      shared.Coef(p, x, y))
                                << p << " " << x << " " << y;
                        }
            }
}

INSTANTIATE_TEST_SUITE_P(Forms, H264ResPred, ::testing::ValuesIn(kRuxH264EncKernelForms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The kernel-check fixture: each level's form against the portable one ----

class H264ResPredKernels : public RuxVideoKernelLevelTest
{
};

// Any 16-bit levels, reference coefficients and upsampled residual, every QP: the wraps and
// saturations must agree too. Both sides use the same 4x4 inverse transform, which is the slice
// context's and not part of these kernels.
TEST_P(H264ResPredKernels, VectorFormsMatchPortableOnAnyInput)
{
    for (uint32_t slot : {uint32_t{RUX_H264_ENC_KERNEL_RECON_RES_PRED},
                          uint32_t{RUX_H264_ENC_KERNEL_RECON_RES_PRED_1TO2}})
    {
        const RuxVideoKernelRow& row = kRuxH264EncKernels[slot];
        // The table is indexed by slot, so a row out of place would otherwise pair the test with
        // the wrong kernel.
        ASSERT_EQ(slot, row.slot);
        // The table stores its functions under another pointer type; they must be cast back to the
        // kernel's own type before the call. If there is no form, the skip leaves the whole test,
        // so the loop does not go on to the next slot.
        const auto form = reinterpret_cast<Kernel>(FormOf(row));
        if (!form)
            GTEST_SKIP() << "no form at this level";
        const auto plain = reinterpret_cast<Kernel>(row.plain);
        std::mt19937 rng(1211 + slot);
        std::uniform_int_distribution<int> any(-32768, 32767), shift(0, 15), sample(0, 255);
        // The random shift spreads the values over all magnitudes. Without it nearly all of them
        // would be large, and small sums that neither wrap nor saturate would hardly occur.
        auto value = [&] { return int16_t(any(rng) >> shift(rng)); };
        for (uint32_t qp = 0; qp < 52; ++qp)
            for (uint8_t t8 : {0, 1})
                for (bool shared : {false, true})
                {
                    Mb a(RuxH264Idct4x4, shared);
                    RuxH264SliceContext& s = *a.slice;
                    for (auto& q : s.coefY)
                        for (auto& l : q) l = value();
                    for (auto* comp : {s.coefU, s.coefV})
                        for (int k = 0; k < 4; ++k)
                            for (auto& l : comp[k]) l = value();
                    for (int k = 0; k < 4; ++k) s.dcU[k] = value(), s.dcV[k] = value();
                    for (int p = 0; p < 3; ++p)
                        for (int y = 0; y < Size(p); ++y)
                            for (int x = 0; x < Size(p); ++x)
                            {
                                a.Bl(p, x, y) = value();
                                a.BlRes(p, x, y) = value();
                                a.Pred(p, x, y) = uint8_t(sample(rng));
                            }
                    // Taken before the first run, with the same transform pointer and the same
                    // sharing, so the two sides differ in the kernel alone. The equal pointer is
                    // also needed for the slice contexts to compare equal.
                    Mb b = a.Twin(RuxH264Idct4x4, shared);
                    // 5 and 52 have no common factor, so while qp runs through 0..51 the chroma QP
                    // takes each of these values once: 7 for qp 0, 0 for qp 9. Even QPs use
                    // version 2 and odd ones version 3.
                    const uint32_t qpc = (qp * 5 + 7) % 52, version = 2 + qp % 2;
                    a.Run(plain, qp, qpc, t8, version);
                    b.Run(form, qp, qpc, t8, version);
                    // Whole vectors are compared, padding included, so a write outside the
                    // macroblock by one side shows as well. The slice context comparison covers
                    // the chroma DC values and any change to the inputs. The decoder model is not
                    // used here, as it does not reproduce the 16-bit wraps.
                    ASSERT_TRUE(a.coefY == b.coefY && a.coefU == b.coefU && a.coefV == b.coefV &&
                                a.resY == b.resY && a.resU == b.resU && a.resV == b.resV &&
                                a.recY == b.recY && a.recU == b.recU && a.recV == b.recV &&
                                a.nonZero == b.nonZero &&
                                std::memcmp(a.slice.get(), b.slice.get(), sizeof s) == 0)
                        << row.name << " qp " << qp << " t8 " << int(t8) << " shared " << shared;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, H264ResPredKernels, ::testing::ValuesIn(kRuxVideoKernelLevels),
                         RuxVideoKernelLevelName);
}  // namespace
