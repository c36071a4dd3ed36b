// The intra decisions: their predictions against the shared intra predictors (which are checked
// against a model of ITU-T H.264 8.3 in their own tests), the candidate order with its tie rule,
// masks and penalties, the lambda table, and the SSE2 forms against the portable ones.
#include "RuxH264IntraDecision.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "RuxH264IntraPred.h"

namespace
{
constexpr uint8_t kTopLeft = 1, kTopRight = 2, kTop = 4, kLeft = 8;

// A 48x48 plane of neighbours with the block at (16, 16), and a source plane of its own.
struct Planes
{
    static constexpr uint32_t kStride = 48;
    std::vector<uint8_t> neighbours = std::vector<uint8_t>(kStride * kStride);
    std::vector<uint8_t> source = std::vector<uint8_t>(kStride * kStride);

    uint8_t* Block() { return neighbours.data() + 16 * kStride + 16; }
    uint8_t* Source() { return source.data() + 16 * kStride + 16; }
    void Randomise(std::mt19937& rng)
    {
        for (uint8_t& v : neighbours) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : source) v = static_cast<uint8_t>(rng());
    }
    void FillNeighbours(uint8_t v) { std::fill(neighbours.begin(), neighbours.end(), v); }
    // Copies a packed block into the source.
    void SetSource(const uint8_t* block, uint32_t width, uint32_t height, uint32_t offset = 0)
    {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                Source()[offset + y * kStride + x] = block[y * width + x];
    }
};

uint32_t Sad(const uint8_t* source, uint32_t stride, const uint8_t* block, uint32_t width,
             uint32_t height)
{
    uint32_t sum = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            sum += static_cast<uint32_t>(std::abs(source[y * stride + x] - block[y * width + x]));
    return sum;
}

struct Forms
{
    const char* name;
    RuxIntra4x4PredictionFn intra4x4;
    RuxIntra16x16PredictionFn intra16x16;
    RuxIntraChromaPredictionFn chroma;
};
const Forms kForms[] = {
    {"portable", RuxIntra4x4Prediction, RuxIntra16x16Prediction, RuxIntraChromaPrediction},
    {"sse2", RuxIntra4x4PredictionSse2, RuxIntra16x16PredictionSse2, RuxIntraChromaPredictionSse2},
};

struct Result4
{
    uint32_t cost = 0;
    uint8_t mode = 99;
    std::array<uint8_t, 16> prediction{};
};

Result4 Decide4x4(const Forms& f, Planes& planes, uint8_t flags, uint32_t lambda, uint8_t mpm,
                  uint16_t mask)
{
    Result4 r;
    EXPECT_EQ(f.intra4x4(planes.Source(), Planes::kStride, planes.Block(), Planes::kStride, flags,
                         lambda, &r.cost, &r.mode, r.prediction.data(), mpm, mask),
              0u);
    return r;
}

// The 4x4 modes a decision may evaluate with these neighbours.
bool Usable4x4(uint32_t mode, uint8_t flags)
{
    const bool top = flags & kTop, left = flags & kLeft, corner = top && left && (flags & kTopLeft);
    switch (mode)
    {
        case 0:
        case 3:
        case 7:
            return top;
        case 1:
        case 8:
            return left;
        case 4:
        case 5:
        case 6:
            return corner;
        default:
            return true;
    }
}

TEST(H264IntraDecision, Every4x4ModeUnderEveryAvailabilityPredictsAsTheSharedPredictor)
{
    std::mt19937 rng(4);
    Planes planes;
    for (const Forms& f : kForms)
        for (uint8_t flags = 0; flags < 16; ++flags)
            for (uint8_t mode = 0; mode < 9; ++mode)
            {
                if (!Usable4x4(mode, flags))
                    continue;
                SCOPED_TRACE(testing::Message()
                             << f.name << " flags " << int(flags) << " mode " << int(mode));
                planes.Randomise(rng);
                // The shared predictor takes the corner only with both sides, as the decision.
                const uint8_t shared =
                    (flags & kTop) && (flags & kLeft) ? flags : (flags & ~kTopLeft);
                std::array<uint8_t, 16> expected{};
                ASSERT_EQ(RuxH264PredIntra4x4(planes.Block(), Planes::kStride, expected.data(), 4,
                                              shared, mode),
                          0u);
                planes.SetSource(expected.data(), 4, 4);
                const Result4 r = Decide4x4(*&f, planes, flags, 0, mode, uint16_t(1u << mode));
                EXPECT_EQ(r.mode, mode);
                EXPECT_EQ(r.cost, 0u);
                EXPECT_EQ(r.prediction, expected);
            }
}

TEST(H264IntraDecision, FourByFourOrderTiesMasksAndPenalties)
{
    Planes planes;
    std::mt19937 rng(44);
    for (const Forms& f : kForms)
    {
        SCOPED_TRACE(f.name);
        // No neighbours: DC of 128 whatever the mask; the penalty follows the most probable mode.
        planes.Randomise(rng);
        std::array<uint8_t, 16> flat128;
        flat128.fill(128);
        const uint32_t sad128 = Sad(planes.Source(), Planes::kStride, flat128.data(), 4, 4);
        for (uint16_t mask : {0, 0x1FF})
            for (uint8_t mpm : {2, 5})
            {
                const Result4 r = Decide4x4(f, planes, kTopRight | kTopLeft, 3, mpm, mask);
                EXPECT_EQ(r.mode, 2);
                EXPECT_EQ(r.prediction, flat128);
                EXPECT_EQ(r.cost, sad128 + (mpm == 2 ? 0 : 12));
            }

        // Row above only, mask 0, most probable DC: Vertical first, DC only when strictly cheaper.
        planes.FillNeighbours(100);
        std::array<uint8_t, 16> source;
        source.fill(100);
        planes.SetSource(source.data(), 4, 4);
        EXPECT_EQ(Decide4x4(f, planes, kTop, 0, 2, 0).mode, 0) << "a tie keeps Vertical";
        uint8_t* above = planes.Block() - Planes::kStride;
        above[0] = above[1] = 0;
        above[2] = above[3] = 200;  // Vertical costs 1600, DC (100) nothing
        Result4 r = Decide4x4(f, planes, kTop, 0, 2, 0);
        EXPECT_EQ(r.mode, 2);
        EXPECT_EQ(r.cost, 0u);
        // Diagonal_Down_Left is in the mask now but costs more than DC.
        EXPECT_EQ(Decide4x4(f, planes, kTop, 0, 2, 1u << 3).mode, 2);

        // Flat neighbours, flat source of the same value: with lambda 0 the first candidate,
        // with lambda > 0 the most probable mode wherever its neighbours exist.
        planes.FillNeighbours(77);
        source.fill(77);
        planes.SetSource(source.data(), 4, 4);
        r = Decide4x4(f, planes, 15, 0, 8, 0x1FF);
        EXPECT_EQ(r.mode, 0);
        EXPECT_EQ(r.cost, 0u);
        for (uint8_t mpm = 0; mpm < 9; ++mpm)
        {
            r = Decide4x4(f, planes, 15, 5, mpm, 0x1FF);
            EXPECT_EQ(r.mode, mpm);
            EXPECT_EQ(r.cost, 0u);
        }
        // Diagonal_Down_Right as most probable mode without the corner is never evaluated.
        r = Decide4x4(f, planes, kTop | kLeft | kTopRight, 5, 4, 0x1FF);
        EXPECT_EQ(r.mode, 0);
        EXPECT_EQ(r.cost, 20u);

        // Without the top-right samples the diagonal modes repeat p[3, -1].
        above[0] = 10, above[1] = 20, above[2] = 30, above[3] = 40;
        above[4] = above[5] = above[6] = above[7] = 250;
        const std::array<uint8_t, 16> ddl = {20, 30, 38, 40, 30, 38, 40, 40,
                                             38, 40, 40, 40, 40, 40, 40, 40};
        planes.SetSource(ddl.data(), 4, 4);
        r = Decide4x4(f, planes, kTop, 0, 3, 0);
        EXPECT_EQ(r.mode, 3);
        EXPECT_EQ(r.prediction, ddl);
    }
}

TEST(H264IntraDecision, LambdaByQp)
{
    // (first QP, last QP, lambda)
    const struct
    {
        uint32_t first, last, lambda;
    } rows[] = {{0, 17, 1},   {18, 21, 2},  {22, 23, 3},  {24, 25, 4},  {26, 27, 5},  {28, 29, 6},
                {30, 30, 7},  {31, 32, 8},  {33, 33, 9},  {34, 34, 10}, {35, 35, 12}, {36, 36, 14},
                {37, 37, 15}, {38, 38, 16}, {39, 39, 17}, {40, 40, 20}, {41, 41, 23}, {42, 42, 27},
                {43, 43, 30}, {44, 44, 33}, {45, 45, 36}, {46, 46, 39}, {47, 47, 43}, {48, 48, 47},
                {49, 49, 50}, {50, 50, 54}, {51, 51, 58}};
    for (const auto& row : rows)
        for (uint32_t qp = row.first; qp <= row.last; ++qp)
            EXPECT_EQ(RuxH264IntraLambda(qp), row.lambda) << qp;
}

struct Result16
{
    uint32_t cost = 0;
    uint8_t mode = 99;
    std::array<uint8_t, 256> prediction{};
};

Result16 Decide16(const Forms& f, Planes& planes, uint8_t flags, uint32_t lambda, uint8_t mask)
{
    Result16 r;
    EXPECT_EQ(f.intra16x16(planes.Source(), Planes::kStride, planes.Block(), Planes::kStride, flags,
                           lambda, &r.cost, &r.mode, r.prediction.data(), mask),
              0u);
    return r;
}

struct ResultChroma
{
    uint32_t cost = 0;
    uint8_t mode = 99;
    std::array<uint8_t, 64> cb{}, cr{};
};

// Cb at the block position, Cr 24 samples to its right in the same planes.
ResultChroma DecideChroma(const Forms& f, Planes& planes, uint8_t flags, uint32_t lambda)
{
    ResultChroma r;
    EXPECT_EQ(f.chroma(planes.Source(), planes.Source() + 24, Planes::kStride, planes.Block(),
                       planes.Block() + 24, Planes::kStride, flags, lambda, &r.cost, &r.mode,
                       r.cb.data(), r.cr.data()),
              0u);
    return r;
}

TEST(H264IntraDecision, WholeBlockModesPredictAsTheSharedPredictors)
{
    std::mt19937 rng(16);
    Planes planes;
    for (const Forms& f : kForms)
        for (uint8_t flags = 0; flags < 16; flags = uint8_t(flags + 1))
            for (uint8_t mode = 0; mode < 4; ++mode)
                for (bool extreme : {false, true})
                {
                    SCOPED_TRACE(testing::Message() << f.name << " flags " << int(flags) << " mode "
                                                    << int(mode) << " extreme " << extreme);
                    const bool top = flags & kTop, left = flags & kLeft;
                    const bool corner = top && left && (flags & kTopLeft);
                    planes.Randomise(rng);
                    if (extreme)  // one half of each side 0, the other 255
                        for (int i = -1; i < 24; ++i)
                        {
                            const uint8_t v = i < 8 ? 0 : 255;
                            (planes.Block() - Planes::kStride)[i] = v;
                            planes.Block()[i * int(Planes::kStride) - 1] = uint8_t(255 - v);
                        }
                    const uint8_t shared = corner ? flags : (flags & ~kTopLeft);
                    // 16x16: 0 Vertical, 1 Horizontal, 2 DC, 3 Plane.
                    const bool usable16 = mode == 0   ? top
                                          : mode == 1 ? left
                                          : mode == 3 ? corner
                                                      : true;
                    if (usable16)
                    {
                        std::array<uint8_t, 256> expected{};
                        ASSERT_EQ(RuxH264PredIntra16x16(planes.Block(), Planes::kStride,
                                                        expected.data(), 16, shared, mode),
                                  0u);
                        planes.SetSource(expected.data(), 16, 16);
                        const Result16 r = Decide16(f, planes, flags, 0, uint8_t(1u << mode));
                        EXPECT_EQ(r.mode, mode);
                        EXPECT_EQ(r.cost, 0u);
                        EXPECT_EQ(r.prediction, expected);
                    }
                    // Chroma: 0 DC, 1 Horizontal, 2 Vertical, 3 Plane.
                    const bool usableChroma = mode == 2   ? top
                                              : mode == 1 ? left
                                              : mode == 3 ? corner
                                                          : true;
                    if (usableChroma)
                    {
                        std::array<uint8_t, 64> cb{}, cr{};
                        ASSERT_EQ(RuxH264PredIntraChroma(planes.Block(), Planes::kStride, cb.data(),
                                                         8, shared, mode),
                                  0u);
                        ASSERT_EQ(RuxH264PredIntraChroma(planes.Block() + 24, Planes::kStride,
                                                         cr.data(), 8, shared, mode),
                                  0u);
                        planes.SetSource(cb.data(), 8, 8);
                        planes.SetSource(cr.data(), 8, 8, 24);
                        const ResultChroma r = DecideChroma(f, planes, flags, 0);
                        EXPECT_EQ(r.mode, mode);
                        EXPECT_EQ(r.cost, 0u);
                        EXPECT_EQ(r.cb, cb);
                        EXPECT_EQ(r.cr, cr);
                    }
                }
}

TEST(H264IntraDecision, WholeBlockOrderMasksAndLambda)
{
    std::mt19937 rng(61);
    Planes planes;
    for (const Forms& f : kForms)
    {
        SCOPED_TRACE(f.name);
        // No neighbours: DC of 128 (16x16 mode 2 whatever the mask, chroma mode 0 with SAD +
        // lambda).
        planes.Randomise(rng);
        std::array<uint8_t, 256> flat16;
        flat16.fill(128);
        for (uint8_t mask : {0, 15})
        {
            const Result16 r = Decide16(f, planes, kTopLeft, 9, mask);
            EXPECT_EQ(r.mode, 2);
            EXPECT_EQ(r.prediction, flat16);
            EXPECT_EQ(r.cost, Sad(planes.Source(), Planes::kStride, flat16.data(), 16, 16));
        }
        std::array<uint8_t, 64> flat8;
        flat8.fill(128);
        ResultChroma c = DecideChroma(f, planes, 0, 7);
        EXPECT_EQ(c.mode, 0);
        EXPECT_EQ(c.cb, flat8);
        EXPECT_EQ(c.cr, flat8);
        EXPECT_EQ(c.cost, Sad(planes.Source(), Planes::kStride, flat8.data(), 8, 8) +
                              Sad(planes.Source() + 24, Planes::kStride, flat8.data(), 8, 8) + 7);

        // Mask 0: Vertical alone with the row above, Horizontal alone with only the left column,
        // even when the source is exactly the DC prediction.
        std::array<uint8_t, 256> dc{};
        ASSERT_EQ(RuxH264PredIntra16x16(planes.Block(), Planes::kStride, dc.data(), 16, 15, 2), 0u);
        planes.SetSource(dc.data(), 16, 16);
        EXPECT_EQ(Decide16(f, planes, 15, 0, 0).mode, 0);
        EXPECT_EQ(Decide16(f, planes, kLeft | kTopLeft, 0, 0).mode, 1);
        EXPECT_EQ(Decide16(f, planes, 15, 0, 4).mode, 2);

        // Plane is never tried without the corner, even when it would cost nothing.
        std::array<uint8_t, 256> plane{};
        ASSERT_EQ(RuxH264PredIntra16x16(planes.Block(), Planes::kStride, plane.data(), 16, 15, 3),
                  0u);
        planes.SetSource(plane.data(), 16, 16);
        EXPECT_EQ(Decide16(f, planes, 15, 0, 15).mode, 3);
        EXPECT_NE(Decide16(f, planes, kTop | kLeft, 0, 15).mode, 3);

        // 16x16 results do not depend on lambda.
        for (uint8_t flags = 0; flags < 16; ++flags)
        {
            planes.Randomise(rng);
            const Result16 a = Decide16(f, planes, flags, 0, 15);
            const Result16 b = Decide16(f, planes, flags, 1000, 15);
            EXPECT_EQ(a.cost, b.cost);
            EXPECT_EQ(a.mode, b.mode);
            EXPECT_EQ(a.prediction, b.prediction);
        }

        // Chroma: a source equal to both the Vertical and the DC prediction returns Vertical.
        planes.FillNeighbours(90);
        std::array<uint8_t, 64> flat90;
        flat90.fill(90);
        planes.SetSource(flat90.data(), 8, 8);
        planes.SetSource(flat90.data(), 8, 8, 24);
        c = DecideChroma(f, planes, 15, 0);
        EXPECT_EQ(c.mode, 2);
        EXPECT_EQ(c.cost, 0u);

        // With only the row above, the bottom DC quarters repeat the top ones.
        uint8_t* above = planes.Block() - Planes::kStride;
        for (int x = 0; x < 8; ++x) above[x] = above[24 + x] = uint8_t(x < 4 ? 40 : 200);
        std::array<uint8_t, 64> expected{};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) expected[8 * y + x] = x < 4 ? 40 : 200;
        planes.SetSource(expected.data(), 8, 8);
        planes.SetSource(expected.data(), 8, 8, 24);
        // Vertical costs 3 lambda, DC (the same samples here) lambda: DC wins.
        c = DecideChroma(f, planes, kTop, 3);
        EXPECT_EQ(c.mode, 0);
        EXPECT_EQ(c.cost, 3u);
        EXPECT_EQ(c.cb, expected);
        for (int y = 4; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(c.cr[8 * y + x], c.cr[8 * (y - 4) + x]) << x << "," << y;
    }
}

// The SSE2 forms give the portable forms' results, ties included (sources near the predictions).
TEST(H264IntraDecision, Sse2FormsEqualPortableForms)
{
    std::mt19937 rng(2);
    Planes planes;
    for (int trial = 0; trial < 3000; ++trial)
    {
        planes.Randomise(rng);
        if (trial % 3 == 0)  // small differences make ties and near-ties
            for (size_t i = 0; i < planes.source.size(); ++i)
                planes.source[i] = uint8_t(planes.neighbours[i] / 64 * 64 + rng() % 3);
        const uint8_t flags = uint8_t(rng() % 16);
        const uint32_t lambda = rng() % 60;
        const uint8_t mpm = uint8_t(rng() % 9);
        const uint16_t mask = uint16_t(rng() & 0x1FF);
        const Result4 a = Decide4x4(kForms[0], planes, flags, lambda, mpm, mask);
        const Result4 b = Decide4x4(kForms[1], planes, flags, lambda, mpm, mask);
        ASSERT_EQ(a.cost, b.cost);
        ASSERT_EQ(a.mode, b.mode);
        ASSERT_EQ(a.prediction, b.prediction);
        const Result16 c = Decide16(kForms[0], planes, flags, lambda, uint8_t(mask & 15));
        const Result16 d = Decide16(kForms[1], planes, flags, lambda, uint8_t(mask & 15));
        ASSERT_EQ(c.cost, d.cost);
        ASSERT_EQ(c.mode, d.mode);
        ASSERT_EQ(c.prediction, d.prediction);
        const ResultChroma e = DecideChroma(kForms[0], planes, flags, lambda);
        const ResultChroma g = DecideChroma(kForms[1], planes, flags, lambda);
        ASSERT_EQ(e.cost, g.cost);
        ASSERT_EQ(e.mode, g.mode);
        ASSERT_EQ(e.cb, g.cb);
        ASSERT_EQ(e.cr, g.cr);
    }
}
}  // namespace
