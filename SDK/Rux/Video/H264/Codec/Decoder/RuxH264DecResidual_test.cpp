// Residual decoding against the standard's equations typed into the test (flat scaling with
// LevelScale = 16 x normAdjust, the 4x4 and 8x8 inverse transforms, the luma and chroma DC
// transforms), for every kernel form this processor has.
#include "RuxH264DecResidual.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RuxH264ResidualModel.h"

namespace
{
namespace model = rux_h264_residual_model;

// Every combination of residual kernels and 4x4 transform forms this processor runs.
struct KernelForm
{
    // Goes into the failure messages to show which form went wrong.
    std::string name;
    RuxH264DecResidualKernels kernels;
    // Kept beside the kernels because the decoder calls the 4x4 transform through the slice
    // context, not through the kernel table.
    RuxH264Idct4x4Fn idct4x4;
};

// The portable form comes first and is present on any processor. Without SSE2 the tests cover that
// form alone.
std::vector<KernelForm> Forms()
{
    // With no features reported, the selection falls back to the portable kernels even on a
    // processor that has SSE2.
    const RuxH264CodecProcessorFacts none = {false, false};
    std::vector<KernelForm> forms = {
        {"portable", RuxH264DecResidualKernelsSelect(&none), RuxH264SelectIdct4x4(false)}};
    const RuxH264CodecProcessorFacts here = RuxH264CodecProcessorFactsOfThisProcessor();
    if (here.hasSse2)
        forms.push_back(
            {"sse2", RuxH264DecResidualKernelsSelect(&here), RuxH264SelectIdct4x4(true)});
    return forms;
}

// A slice context and record holding one macroblock of parsed data, as the parsers leave it for a
// layer without an upper layer (everything in the slice context's buffers).
struct Harness
{
    // Value-initialised because the tests count on zeros: the decoder adds dcRecY to inter 4x4
    // blocks too and leaves uncoded quadrants untouched.
    std::unique_ptr<RuxH264SliceContext> slice{new RuxH264SliceContext{}};
    RuxH264MbInfo mb{};

    // Sample (row i, column j) of the parsers' layout: luma quadrants of rows of 8, chroma 4x4
    // blocks of rows of 4.
    int16_t& Y(int i, int j) const
    {
        // Y(9, 12) is quadrant 2 * 1 + 1 = 3, index 8 * 1 + 4 = 12. The method can be const and
        // still give write access because the samples belong to the pointed-to slice context.
        return slice->coefY[2 * (i / 8) + j / 8][8 * (i % 8) + j % 8];
    }
    int16_t& C(int plane, int i, int j) const
    {
        // A reference to the whole array keeps its block dimension, so both components share one
        // index formula. C(0, 5, 6) is block 3, index 4 * 1 + 2 = 6.
        int16_t(&blocks)[4][16] = plane ? slice->coefV : slice->coefU;
        return blocks[2 * (i / 4) + j / 4][4 * (i % 4) + j % 4];
    }

    explicit Harness(const model::Mb& in, RuxH264Idct4x4Fn idct4x4)
    {
        // Has to be set before Run, since the decoder calls the 4x4 transform through this member.
        slice->invTransform4x4 = idct4x4;
        mb.mbType = in.intra16x16 ? RUX_H264_MB_I_16X16 : RUX_H264_MB_INTER;
        mb.transform8x8 = in.transform8x8;
        slice->cbpY = static_cast<uint8_t>(in.cbpY);
        slice->cbpC = static_cast<uint8_t>(in.cbpC);
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) Y(i, j) = static_cast<int16_t>(in.lumaLevels[i][j]);
        for (int plane = 0; plane < 2; ++plane)
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    C(plane, i, j) = static_cast<int16_t>(in.chromaLevels[plane][i][j]);
        // The DC levels are stored row by row, so entry 6 comes from row 1, column 2.
        for (int i = 0; i < 16; ++i)
            slice->dcIntraY[i] = static_cast<int16_t>(in.dcLevelsY[i / 4][i % 4]);
        for (int k = 0; k < 4; ++k)
        {
            slice->dcU[k] = static_cast<int16_t>(in.dcLevelsC[0][k]);
            slice->dcV[k] = static_cast<int16_t>(in.dcLevelsC[1][k]);
        }
    }

    // Decodes in place, so the residual replaces the levels and a Harness serves for one run only.
    // `in` must be the macroblock given to the constructor; just its QPs are read here.
    void Run(const model::Mb& in, const RuxH264DecResidualKernels& kernels)
    {
        RuxH264MbResidualBuffers buffers;
        for (int k = 0; k < 4; ++k)
        {
            buffers.levels.y[k] = slice->coefY[k];
            buffers.levels.cb[k] = slice->coefU[k];
            buffers.levels.cr[k] = slice->coefV[k];
        }
        buffers.levels.yStride = 8;
        buffers.levels.cStride = 4;
        // All three sets share the slice context's memory, as RuxH264DecResidualBuffers arranges
        // for a layer without an upper layer.
        buffers.coefs = buffers.residual = buffers.levels;
        RuxH264DecodeResidual(slice.get(), &mb, static_cast<uint32_t>(in.qpY),
                              static_cast<uint32_t>(in.qpC), static_cast<uint32_t>(model::CrQp(in)),
                              &buffers, &kernels);
    }

    // Reads the residual through the same accessors that stored the levels, which works because
    // decoding is in place. A failed ASSERT leaves only this function, so a caller that wants to
    // stop has to check HasFatalFailure itself.
    void ExpectEquals(const model::Residual& expected, const std::string& what) const
    {
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
                ASSERT_EQ(Y(i, j), expected.y[i][j])
                    << what << ": luma row " << i << " column " << j;
        for (int plane = 0; plane < 2; ++plane)
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    ASSERT_EQ(C(plane, i, j), expected.c[plane][i][j])
                        << what << ": chroma " << plane << " row " << i << " column " << j;
    }
};

// Random levels where a parser may put them, halved until the standard's 16-bit limits hold.
model::Mb RandomMb(std::mt19937& rng, bool intra16x16, bool t8, int qpY, int qpC, int qpCr,
                   int cbpY, int cbpC)
{
    model::Mb mb;
    mb.intra16x16 = intra16x16;
    // Intra_16x16 has no 8x8 transform, so the flag is dropped for it.
    mb.transform8x8 = t8 && !intra16x16;
    mb.qpY = qpY;
    mb.qpC = qpC;
    mb.qpCr = qpCr;
    mb.cbpY = cbpY;
    mb.cbpC = cbpC;
    // Tries the bounds 600, 300, 150, 75, 37, 18, 9, 4, 2 and 1 and returns the first candidate
    // that fits.
    for (int bound = 600; bound >= 1; bound /= 2)
    {
        std::uniform_int_distribution<int> level(-bound, bound);
        // Starts from the empty macroblock each time, so no level drawn with a larger bound
        // survives into the next try.
        model::Mb candidate = mb;
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j)
            {
                const int q = 2 * (i / 8) + j / 8;
                const bool dcPosition = i % 4 == 0 && j % 4 == 0;
                // Intra_16x16 leaves the corner of each 4x4 block at zero because its DC comes
                // from dcLevelsY and is added there by the decoder. Levels shrink away from that
                // corner: with bound 600 the one at (3, 3) is at most 600 / 7 = 85.
                if (((cbpY >> q) & 1) && !(intra16x16 && dcPosition))
                    candidate.lumaLevels[i][j] = level(rng) / (1 + i % 4 + j % 4);
            }
        if (intra16x16)
            for (auto& row : candidate.dcLevelsY)
                for (int& v : row) v = level(rng);
        for (int plane = 0; plane < 2; ++plane)
        {
            // Chroma pattern 1 carries DC levels only, and pattern 2 adds the other positions. The
            // corner of each chroma block stays zero, as its DC is held in dcLevelsC.
            if (cbpC >= 1)
                for (int& v : candidate.dcLevelsC[plane]) v = level(rng);
            if (cbpC == 2)
                for (int i = 0; i < 8; ++i)
                    for (int j = 0; j < 8; ++j)
                        if (i % 4 || j % 4)
                            candidate.chromaLevels[plane][i][j] = level(rng) / (1 + i % 4 + j % 4);
        }
        if (model::Decode(candidate).fits16)
            return candidate;
    }
    return mb;  // all levels zero
}

TEST(H264DecResidual, MacroblocksEqualTheStandardsDecoding)
{
    struct Case
    {
        const char* what;
        bool intra16x16, t8;
        int qpY, qpC, qpCr, cbpY, cbpC;  // qpCr -1: Cb's
    };
    // The partial luma patterns 0x9, 0x6, 0x5 and 0xA code quadrants 0 and 3, 1 and 2, 0 and 2,
    // and 1 and 3, so between them each quadrant is seen both coded and uncoded with either
    // transform size.
    const Case cases[] = {
        {"inter 4x4, all quadrants, chroma AC", false, false, 28, 28, -1, 15, 2},
        {"inter 4x4 at QP 0, two quadrants", false, false, 0, 0, -1, 0x9, 1},
        {"inter 4x4 at QP 51", false, false, 51, 39, -1, 0x6, 2},
        {"inter 8x8, all quadrants", false, true, 26, 26, -1, 15, 2},
        {"inter 8x8 at QP 0 and 51", false, true, 0, 0, -1, 0x5, 0},
        {"inter 8x8 at QP 51", false, true, 51, 39, -1, 0xA, 1},
        {"inter 8x8 at QP 37", false, true, 37, 34, -1, 15, 0},
        {"intra 16x16, luma pattern 0, chroma pattern 1", true, false, 20, 20, -1, 0, 1},
        {"intra 16x16, luma pattern 15", true, false, 36, 34, -1, 15, 2},
        {"intra 16x16 at QP 51", true, false, 51, 39, -1, 15, 2},
        {"intra 16x16 at QP 0", true, false, 0, 0, -1, 0, 2},
        // A second chroma offset: Cr scaled with a QP of its own, above Cb's or below it.
        {"inter 4x4, Cr above Cb", false, false, 30, 29, 36, 15, 2},
        {"inter 8x8, Cr below Cb, chroma DC only", false, true, 40, 36, 31, 15, 1},
        {"intra 16x16, Cr above Cb", true, false, 24, 24, 32, 15, 2},
    };
    // The vector forms run where the processor has them.
    const RuxH264CodecProcessorFacts here = RuxH264CodecProcessorFactsOfThisProcessor();
    // All forms must give equal values, so comparing results cannot show which one ran. Comparing
    // the function pointers does.
    if (here.hasSse2)
    {
        EXPECT_EQ(RuxH264DecResidualKernelsSelect(&here).idct8x8, &RuxH264Idct8x8Sse2);
        EXPECT_EQ(RuxH264DecResidualKernelsOfThisProcessor()->scale8x8, &RuxH264Scale8x8Sse2);
    }
    // The fixed seed repeats the same sequence on each run with the same standard library. The
    // generator is shared across the loops, so each form gets macroblocks of its own, 14 cases
    // times 4 rounds.
    std::mt19937 rng(57);
    for (const KernelForm& form : Forms())
        for (const Case& c : cases)
            for (int round = 0; round < 4; ++round)
            {
                const model::Mb in =
                    RandomMb(rng, c.intra16x16, c.t8, c.qpY, c.qpC, c.qpCr, c.cbpY, c.cbpC);
                Harness h(in, form.idct4x4);
                h.Run(in, form.kernels);
                h.ExpectEquals(model::Decode(in), form.name + ", " + c.what);
                // Stops at the first mismatch instead of reporting the rounds after it as well.
                if (HasFatalFailure())
                    return;
            }
}

TEST(H264DecResidual, PatternsThatStillTransformEveryBlock)
{
    for (const KernelForm& form : Forms())
    {
        // Intra_16x16 with luma pattern 0: every one of the sixteen blocks carries its DC.
        model::Mb in;
        in.intra16x16 = true;
        in.qpY = in.qpC = 30;
        // Levels whose transforms leave no block's DC zero.
        in.dcLevelsY[0][0] = 10;
        in.dcLevelsY[0][1] = -1;
        in.dcLevelsY[2][3] = 2;
        in.cbpC = 1;  // chroma DC only: all eight chroma blocks carry theirs
        for (int plane = 0; plane < 2; ++plane)
        {
            // The 2x2 sums are 8, 6, 6, 8 for Cb and -5, -7, -7, -5 for Cr, so no chroma block
            // ends up with a zero DC.
            in.dcLevelsC[plane][0] = plane ? -6 : 7;
            in.dcLevelsC[plane][3] = 1;
        }
        Harness h(in, form.idct4x4);
        h.Run(in, form.kernels);
        const model::Residual expected = model::Decode(in);
        // Guards the test's own input: the comparison with the model is meant for values that stay
        // within 16 bits.
        ASSERT_TRUE(expected.fits16);
        h.ExpectEquals(expected, form.name);
        // A block with only a DC has the same value in all its samples, so checking the first one
        // is enough to show that the block was transformed.
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx)
                EXPECT_NE(h.Y(4 * by, 4 * bx), 0)
                    << form.name << ": luma block at " << bx << ", " << by << " left out";
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_NE(h.C(0, 4 * (k >> 1), 4 * (k & 1)), 0) << "Cb " << k;
            EXPECT_NE(h.C(1, 4 * (k >> 1), 4 * (k & 1)), 0) << "Cr " << k;
        }
    }
}

TEST(H264DecResidual, DcOnlyBlockGivesRoundedDcInEverySample)
{
    struct Case
    {
        int qp, level;
    };
    // c = level x normAdjust4x4(qp % 6, 0, 0) << qp / 6, positive and negative, with and without
    // a remainder below 64.
    const Case cases[] = {{0, 1},  {0, -1},   {4, 7},  {12, -19},
                          {28, 3}, {33, -50}, {51, 1}, {51, -2}};
    for (const KernelForm& form : Forms())
        for (const Case& c : cases)
        {
            model::Mb in;
            in.qpY = in.qpC = c.qp;
            // Codes quadrant 2 alone, so the other three must remain zero.
            in.cbpY = 0x4;
            in.lumaLevels[12][4] = c.level;  // (0, 0) of the block at column 1, row 3 (quadrant 2)
            Harness h(in, form.idct4x4);
            h.Run(in, form.kernels);
            const int coefficient = c.level * rux_h264_model::NormAdjust4x4(c.qp % 6, 0, 0)
                                    << (c.qp / 6);
            const int expected = (coefficient + 32) >> 6;
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j)
                {
                    // The other three blocks of quadrant 2 are transformed as well, but their zero
                    // coefficients give (0 + 32) >> 6 = 0.
                    const bool inBlock = i >= 12 && j >= 4 && j < 8;
                    ASSERT_EQ(h.Y(i, j), inBlock ? expected : 0)
                        << form.name << " qp " << c.qp << " level " << c.level << " at " << i
                        << ", " << j;
                }
        }
}

// The 8x8 inverse transform as a decoder carries it out in 16-bit registers: every stage wraps at
// 16 bits except the last butterfly of the column pass, which adds 32 to its first operand in 16
// bits and forms the sum or difference in 32 bits before the shift, saturating the result.
struct Wrapped8x8
{
    int lastOutside = 0;  // last butterflies whose 32-bit sum left the 16-bit range
    int wraps = 0;        // earlier values that wrapped

    // Keeps the low 16 bits and counts the loss: W(40000) returns 40000 - 65536 = -25536 and adds
    // one to wraps.
    int16_t W(int v)
    {
        if (v < -32768 || v > 32767)
            ++wraps;
        return static_cast<int16_t>(v);
    }
    // Equations 8-355 to 8-370 with 16-bit values; out[k] even part, out[4 + k] odd part.
    void Parts(const int16_t d[8], int16_t e[4], int16_t o[4])
    {
        // Each expression is computed in int and wrapped once at the end. Wrapping after every
        // single addition would leave the same low 16 bits, so this matches 16-bit registers
        // whatever the order of their additions.
        const int16_t e0 = W(d[0] + d[4]), e2 = W(d[0] - d[4]);
        const int16_t e4 = W((d[2] >> 1) - d[6]), e6 = W(d[2] + (d[6] >> 1));
        const int16_t e1 = W(-d[3] + d[5] - d[7] - (d[7] >> 1));
        const int16_t e3 = W(d[1] + d[7] - d[3] - (d[3] >> 1));
        const int16_t e5 = W(-d[1] + d[7] + d[5] + (d[5] >> 1));
        const int16_t e7 = W(d[3] + d[5] + d[1] + (d[1] >> 1));
        e[0] = W(e0 + e6);  // f0, f2, f4, f6
        e[1] = W(e2 + e4);
        e[2] = W(e2 - e4);
        e[3] = W(e0 - e6);
        // Ordered so that o[k] pairs with e[k]: their sum is output k and their difference output
        // 7 - k.
        o[0] = W(e7 - (e1 >> 2));  // f7, f5, f3, f1
        o[1] = W((e3 >> 2) - e5);
        o[2] = W(e3 + (e5 >> 2));
        o[3] = W(e1 + (e7 >> 2));
    }
    int16_t Last(int16_t even, int16_t odd, int sign)
    {
        // For even 32700 and odd 1000 the rounded operand is 32732 and the sum 33732, which is
        // outside 16 bits but still gives 33732 >> 6 = 527. A sum wrapped to 16 bits would have
        // given -497.
        const int16_t rounded = static_cast<int16_t>(even + 32);
        const int sum = rounded + sign * odd;
        if (sum < -32768 || sum > 32767)
            ++lastOutside;
        const int shifted = sum >> 6;
        return static_cast<int16_t>(shifted < -32768 ? -32768
                                                     : (shifted > 32767 ? 32767 : shifted));
    }
    // Rows come before columns, and only the column pass rounds and shifts. With values that wrap,
    // swapping the passes could change the result.
    void Run(const int16_t in[8][8], int16_t out[8][8])
    {
        int16_t rows[8][8];
        for (int i = 0; i < 8; ++i)
        {
            int16_t e[4], o[4];
            Parts(in[i], e, o);
            for (int k = 0; k < 4; ++k)
            {
                rows[i][k] = W(e[k] + o[k]);
                rows[i][7 - k] = W(e[k] - o[k]);
            }
        }
        for (int j = 0; j < 8; ++j)
        {
            int16_t column[8], e[4], o[4];
            // Parts takes eight adjacent values, so the column is gathered first.
            for (int i = 0; i < 8; ++i) column[i] = rows[i][j];
            Parts(column, e, o);
            for (int k = 0; k < 4; ++k)
            {
                out[k][j] = Last(e[k], o[k], 1);
                out[7 - k][j] = Last(e[k], o[k], -1);
            }
        }
    }
};

TEST(H264DecResidual, LastEightByEightButterflySaturatesWhileEarlierStagesWrap)
{
    std::mt19937 rng(8);
    // The largest 8x8 factor at QP 0 is 32, so a level of 1200 gives at most (1200 * 32 + 2) >> 2
    // = 9600.
    std::uniform_int_distribution<int> level(-1200, 1200);
    Wrapped8x8 totals;
    for (const KernelForm& form : Forms())
        for (int round = 0; round < 40; ++round)
        {
            // QP 0: coefficient = (level x normAdjust8x8 + 2) >> 2 stays within 16 bits.
            model::Mb in;
            in.transform8x8 = true;
            in.cbpY = 1;
            int16_t coefficients[8][8];
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                {
                    // The first 20 rounds are random, the rest a fixed pattern that drives one
                    // corner high. Its coefficients are 6000, 5700, 5700 and 5400, so the row pass
                    // leaves 6000 + 8550 = 14550 and 5700 + 8100 = 13800 in column 0. The last
                    // butterfly there forms 14550 + 32 + 20700 = 35282, beyond 16 bits, and the
                    // sample is 551.
                    in.lumaLevels[i][j] = round < 20 ? level(rng) : (i < 2 && j < 2 ? 1200 : 0);
                    coefficients[i][j] = static_cast<int16_t>(
                        (in.lumaLevels[i][j] * rux_h264_model::NormAdjust8x8(0, i, j) + 2) >> 2);
                }
            // The expectation comes from this 16-bit model and not from model::Decode, because the
            // values are meant to leave the range in which the two agree.
            Wrapped8x8 wrapped;
            int16_t expected[8][8];
            wrapped.Run(coefficients, expected);
            // Added up over all rounds and forms, because a single round need not reach both
            // rules.
            totals.lastOutside += wrapped.lastOutside;
            totals.wraps += wrapped.wraps;
            Harness h(in, form.idct4x4);
            h.Run(in, form.kernels);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j)
                    ASSERT_EQ(h.Y(i, j), expected[i][j])
                        << form.name << " round " << round << " at " << i << ", " << j;
        }
    // The cases reach both rules.
    EXPECT_GT(totals.lastOutside, 0);
    EXPECT_GT(totals.wraps, 0);
}

TEST(H264DecResidual, BuffersFollowTheLayerAbove)
{
    std::unique_ptr<RuxH264SliceContext> slice{new RuxH264SliceContext{}};
    RuxH264Picture levelPic{}, residualPic{};
    RuxH264PictureInitView(&levelPic, 32, 32);
    RuxH264PictureInitView(&residualPic, 32, 32);
    // Six planes of 64 * 64 = 4096 values, three for each picture, so a pointer into the wrong
    // picture or component cannot match by chance.
    std::vector<int16_t> planes(6 * 64 * 64);
    RuxH264Picture* pictures[2] = {&levelPic, &residualPic};
    for (int p = 0; p < 2; ++p)
    {
        // The luma and chroma pitches differ, so using one in place of the other shows up in the
        // expected addresses.
        pictures[p]->lumaPitch = 64;
        pictures[p]->chromaPitch = 40;
        pictures[p]->residualLumaStart[0] = planes.data() + (3 * p) * 4096;
        pictures[p]->residualChromaStart[0] = planes.data() + (3 * p + 1) * 4096;
        pictures[p]->residualChromaStart[1] = planes.data() + (3 * p + 2) * 4096;
    }
    RuxH264MbInfo mb{};
    // Macroblock column 1, row 1: luma offset 1040 and chroma offset 8 * 40 + 8 = 328. Being
    // non-zero, they reveal an offset that was left out.
    mb.lumaOffset = 16 * 64 + 16;
    mb.chromaOffset = 8 * 40 + 8;
    RuxH264SQLyrData upper{}, layer{};
    layer.levelPic = &levelPic;
    layer.residualPic = &residualPic;
    RuxH264MbResidualBuffers b;

    // The layer has no upper layer yet, so all three sets must point into the slice context even
    // though both pictures are set.
    RuxH264DecResidualBuffers(&layer, slice.get(), &mb, &b);
    for (const RuxH264MbPlanes16* p : {&b.levels, &b.coefs, &b.residual})
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(p->y[k], slice->coefY[k]);
            EXPECT_EQ(p->yStride, 8u);
            EXPECT_EQ(p->cb[k], slice->coefU[k]);
            EXPECT_EQ(p->cr[k], slice->coefV[k]);
            EXPECT_EQ(p->cStride, 4u);
        }

    layer.upperLayer = &upper;
    // Only addresses and strides are compared; nothing is decoded.
    for (int32_t mode : {RUX_H264_SMODE_OneToOne, RUX_H264_SMODE_OneToTwo})
    {
        upper.sMode = mode;
        RuxH264DecResidualBuffers(&layer, slice.get(), &mb, &b);
        // Quadrant 3 and chroma block 3 of the macroblock at column 1, row 1.
        EXPECT_EQ(b.levels.y[3], levelPic.residualLumaStart[0] + mb.lumaOffset + 8 * 64 + 8);
        EXPECT_EQ(b.levels.cr[3], levelPic.residualChromaStart[1] + mb.chromaOffset + 4 * 40 + 4);
        EXPECT_EQ(b.levels.yStride, 64u);
        EXPECT_EQ(b.levels.cStride, 40u);
        // The modes swap two roles: the same-resolution mode keeps coefficients in the picture and
        // residual in the slice context, the double-resolution mode the reverse. Levels go to
        // levelPic in both.
        const RuxH264MbPlanes16& kept = mode == RUX_H264_SMODE_OneToOne ? b.coefs : b.residual;
        const RuxH264MbPlanes16& own = mode == RUX_H264_SMODE_OneToOne ? b.residual : b.coefs;
        EXPECT_EQ(kept.y[0], residualPic.residualLumaStart[0] + mb.lumaOffset) << "mode " << mode;
        EXPECT_EQ(kept.cb[1], residualPic.residualChromaStart[0] + mb.chromaOffset + 4);
        EXPECT_EQ(own.y[2], slice->coefY[2]) << "mode " << mode;
        EXPECT_EQ(own.cr[2], slice->coefV[2]);
    }
}
}  // namespace
