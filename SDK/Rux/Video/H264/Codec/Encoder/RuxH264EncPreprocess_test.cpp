#include "RuxH264EncPreprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "RuxH264EncTestImage.h"
#include "RuxH264EncoderFixture.h"

namespace
{
using Pattern = std::function<uint8_t(uint32_t plane, uint32_t row, uint32_t column)>;

// The samples of an image's planes, row after row.
std::vector<uint8_t> ImageBytes(const RuxYuv420Image& image)
{
    std::vector<uint8_t> out;
    const RuxPlane* planes[3] = {&image.y, &image.u, &image.v};
    for (const RuxPlane* plane : planes)
        for (uint32_t r = 0; r < RuxPlaneGetHeight(plane); ++r)
        {
            const uint8_t* row = plane->startPixel + r * RuxPlaneGetPitch(plane);
            out.insert(out.end(), row, row + RuxPlaneGetWidth(plane));
        }
    return out;
}

uint8_t* PlaneStart(const RuxH264Picture* p, uint32_t plane)
{
    return plane == 0 ? p->lumaStart : p->chromaStart[plane - 1];
}

uint32_t PlanePitch(const RuxH264Picture* p, uint32_t plane)
{
    return plane == 0 ? p->lumaPitch : p->chromaPitch;
}

// The samples of a picture's coded area, plane after plane.
std::vector<uint8_t> PictureBytes(const RuxH264Picture* p)
{
    std::vector<uint8_t> out;
    for (uint32_t plane = 0; plane < 3; ++plane)
    {
        const uint32_t shift = plane ? 1 : 0;
        for (uint32_t r = 0; r < p->height >> shift; ++r)
        {
            const uint8_t* row = PlaneStart(p, plane) + r * PlanePitch(p, plane);
            out.insert(out.end(), row, row + (p->width >> shift));
        }
    }
    return out;
}

class H264EncPreprocess : public RuxH264EncoderFixture
{
protected:
    // tMode 0: every picture starts a temporal group; fixed QP, no graceful degradation.
    RuxH264Encoder* Build(uint32_t width, uint32_t height, uint32_t threads = 1,
                          uint32_t layers = 1, uint32_t staticMarking = 1)
    {
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264EncCfgSetResolution(&cfg, width, height);
        cfg.numThreads = threads;
        cfg.gd.enable = 0;
        RuxH264EncSLyrCfg* pointers[RUX_H264_MAX_SLYRS + 1] = {};
        for (uint32_t i = 0; i < layers; ++i)
        {
            RuxH264EncSLyrCfgConstructDefault(&layerCfgs_[i]);
            layerCfgs_[i].tMode = 0;
            layerCfgs_[i].staticMarking = staticMarking;
            layerCfgs_[i].qLyr[0].rc.rcMethod = 0;
            layerCfgs_[i].qLyr[0].rc.initQp = 30;
            pointers[i] = &layerCfgs_[i];
        }
        RuxH264Encoder* x = RuxH264EncoderConstruct(&encoder_, &cfg, pointers, allocator_.get());
        built_ = x != nullptr;
        return x;
    }

    uint32_t Encode(const RuxYuv420Image* image)
    {
        const uint32_t status =
            RuxH264EncoderEncodeFromYuv420Image(&encoder_, nullptr, image, RuxH264EncTestSink::Lend,
                                                RuxH264EncTestSink::Deliver, &sink_, 0, nullptr, 0);
        sink_.units.clear();
        return status;
    }

    // The top layer's source picture: what the layers are coded from.
    const RuxH264Picture* Source() const { return encoder_.pictures[0]; }
    uint8_t Sample(uint32_t plane, uint32_t r, uint32_t c) const
    {
        return PlaneStart(Source(), plane)[r * PlanePitch(Source(), plane) + c];
    }

    RuxH264EncSLyrCfg layerCfgs_[RUX_H264_MAX_SLYRS];
};

// The padded value of sample (r, c) of a plane of an input w x h coded as W x H: columns past the
// input are 128 when at least 8 are missing, else the row's last sample; rows past it are the
// last (padded) row when fewer than 8 are missing, else 128.
uint8_t Padded(const Pattern& f, uint32_t plane, uint32_t r, uint32_t c, uint32_t w, uint32_t h,
               uint32_t W, uint32_t H)
{
    const uint32_t pw = plane ? w / 2 : w;
    const uint32_t ph = plane ? h / 2 : h;
    if (r >= ph)
    {
        if (H - h >= 8)
            return 128;
        r = ph - 1;
    }
    if (c >= pw)
        return W - w >= 8 ? 128 : f(plane, r, pw - 1);
    return f(plane, r, c);
}

uint8_t Blend(int s, int r)
{
    return static_cast<uint8_t>((7 * s + 9 * r + 8) >> 4);
}

TEST_F(H264EncPreprocess, PaddingFillsOrRepeatsInTheEncodersPictureAndNeverWritesTheInput)
{
    struct Case
    {
        uint32_t width, height;
    };
    const Case cases[] = {
        {1272, 720},  // 8 columns missing: 128
        {1275, 32},   // 5 missing: column 1274 repeated, chroma column 636
        {40, 40},     // 8 columns and 8 rows missing: 128 both ways
        {44, 36},     // 4 columns repeated, 12 rows of 128
        {36, 44},     // 12 columns of 128, 4 rows repeated
    };
    const Pattern f = [](uint32_t p, uint32_t r, uint32_t c)
    { return static_cast<uint8_t>(40 + 7 * p + 3 * r + 5 * c); };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height);
        RuxH264Encoder* x = Build(k.width, k.height);
        ASSERT_NE(x, nullptr);
        RuxH264EncTestImage input(k.width, k.height, f, true);
        ASSERT_EQ(RuxYuv420ImageGetPitchY(&input.image), k.width) << "no slack after a row";
        const std::vector<uint8_t> before = ImageBytes(input.image);
        ASSERT_EQ(Encode(&input.image), 0u);
        EXPECT_EQ(ImageBytes(input.image), before) << "the caller's planes are read only";
        const uint32_t W = 16u * x->cfg.topMbWidth;
        const uint32_t H = 16u * x->cfg.topMbHeight;
        ASSERT_EQ(Source()->width, W);
        ASSERT_EQ(Source()->height, H);
        uint32_t wrong = 0;
        for (uint32_t p = 0; p < 3; ++p)
            for (uint32_t r = 0; r < (p ? H / 2 : H); ++r)
                for (uint32_t c = 0; c < (p ? W / 2 : W); ++c)
                    if (Sample(p, r, c) != Padded(f, p, r, c, k.width, k.height, W, H) &&
                        ++wrong < 4)
                        ADD_FAILURE() << "plane " << p << " row " << r << " column " << c << ": "
                                      << int{Sample(p, r, c)};
        EXPECT_EQ(wrong, 0u);
        RuxH264EncoderDestruct(x);
        built_ = false;
    }
}

TEST_F(H264EncPreprocess, FirstPictureIsCopiedThenSmallChangesBlendUnlessTheDcChanged)
{
    RuxH264Encoder* x = Build(32, 32);
    ASSERT_NE(x, nullptr);
    const Pattern base = [](uint32_t p, uint32_t r, uint32_t c)
    { return static_cast<uint8_t>(p ? 120 + r + c : 90 + 2 * r + c); };
    RuxH264EncTestImage first(32, 32, base);
    ASSERT_EQ(Encode(&first.image), 0u);
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t r = 0; r < (p ? 16u : 32u); ++r)
            for (uint32_t c = 0; c < (p ? 16u : 32u); ++c)
                ASSERT_EQ(Sample(p, r, c), base(p, r, c)) << p << " " << r << " " << c;

    // A change of 9 is at most the select threshold (10): the reference is blended in; 11 is not.
    struct Change
    {
        uint32_t plane, row, column;
        int delta;
    };
    const Change small[] = {{0, 3, 5, 9},  {0, 7, 2, 11},   {1, 2, 2, 9},
                            {2, 1, 1, 11}, {0, 20, 20, -9}, {0, 21, 20, -11}};
    auto changed = [&](uint32_t p, uint32_t r, uint32_t c)
    {
        int v = base(p, r, c);
        for (const Change& s : small)
            if (s.plane == p && s.row == r && s.column == c)
                v += s.delta;
        return static_cast<uint8_t>(v);
    };
    RuxH264EncTestImage second(32, 32, changed);
    ASSERT_EQ(Encode(&second.image), 0u);
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t r = 0; r < (p ? 16u : 32u); ++r)
            for (uint32_t c = 0; c < (p ? 16u : 32u); ++c)
            {
                const int s = changed(p, r, c);
                const int ref = base(p, r, c);
                const uint8_t want =
                    std::abs(s - ref) > 10 ? static_cast<uint8_t>(s) : Blend(s, ref);
                ASSERT_EQ(Sample(p, r, c), want) << p << " " << r << " " << c;
            }
    EXPECT_EQ(Sample(0, 3, 5), Blend(base(0, 3, 5) + 9, base(0, 3, 5)));
    EXPECT_EQ(Sample(0, 7, 2), base(0, 7, 2) + 11);

    // Against the picture just made: macroblock 0 brightens by 3 (DC change 767 > 256, so the
    // large-change thresholds of 2 apply and a change of 3 is kept) except one sample by 2 (still
    // blended); macroblock 1 brightens 50 samples by 3 (DC change 150): the normal thresholds
    // blend them all.
    const std::vector<uint8_t> reference = PictureBytes(Source());
    auto ref = [&](uint32_t r, uint32_t c) { return int{reference[r * 32 + c]}; };
    auto third = [&](uint32_t p, uint32_t r, uint32_t c) -> uint8_t
    {
        const size_t at = p == 0 ? r * 32 + c : 1024 + (p - 1) * 256 + r * 16 + c;
        int v = reference[at];
        if (p == 0 && r < 16 && c < 16)
            v += r == 0 && c == 0 ? 2 : 3;
        if (p == 0 && r < 16 && c >= 16 && (r * 16 + c - 16) < 50)
            v += 3;
        return static_cast<uint8_t>(v);
    };
    RuxH264EncTestImage picture3(32, 32, third);
    ASSERT_EQ(Encode(&picture3.image), 0u);
    EXPECT_EQ(x->analysis[0].dcDiff, 255u * 3 + 2);
    EXPECT_EQ(x->analysis[1].dcDiff, 150u);
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 32; ++c)
        {
            const int s = third(0, r, c);
            const bool large = c < 16;
            const uint8_t want = std::abs(s - ref(r, c)) > (large ? 2 : 10)
                                     ? static_cast<uint8_t>(s)
                                     : Blend(s, ref(r, c));
            ASSERT_EQ(Sample(0, r, c), want) << r << " " << c;
        }
    // Under the normal thresholds no sample of macroblock 1 counts as changed (3 is not above
    // 10) and its SAD of 150 is within 1024: it is quiet in every plane, so static while the
    // marks still follow the measurement (the first 24 pictures).
    EXPECT_EQ(x->sqLyr[0]->mbAnalysis[1].staticMark & 7, 7);
}

TEST_F(H264EncPreprocess, SpatialFilterSmoothsTheCodedLumaByTheMacroblocksAge)
{
    // Above 2024 macroblocks the configured spatial filter runs: mode 3 is level 2, and a
    // macroblock that was busy a moment ago (age 600) gets strength max((600 + 60) / 120 + 2, 4).
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, 1280, 720);
    cfg.gd.enable = 0;
    cfg.spatialFilter = 3;
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    layer.tMode = 0;
    layer.qLyr[0].rc.rcMethod = 0;
    RuxH264EncSLyrCfg* layers[] = {&layer, nullptr};
    RuxH264Encoder* x = RuxH264EncoderConstruct(&encoder_, &cfg, layers, allocator_.get());
    ASSERT_NE(x, nullptr);
    built_ = true;
    const Pattern f = [](uint32_t p, uint32_t r, uint32_t c)
    { return static_cast<uint8_t>(p ? 128 : (r * 37 + c * 11 + ((r * c) >> 3)) % 200 + 20); };
    RuxH264EncTestImage image(1280, 720, f);
    ASSERT_EQ(Encode(&image.image), 0u);
    // Nothing to compare with yet: the coded luma is the input.
    EXPECT_EQ(Sample(0, 100, 200), f(0, 100, 200));
    ASSERT_EQ(Encode(&image.image), 0u);
    const uint32_t strength = std::max((600 + 60) / 120 + 2, 4);
    ASSERT_EQ(strength, 7u);
    const int s = static_cast<int>(strength);
    uint32_t smoothed = 0;
    for (const uint32_t m : {10u * 80 + 10, 20u * 80 + 40})
    {
        const uint32_t mx = m % 80, my = m / 80;
        ASSERT_EQ(x->sqLyr[0]->mbAnalysis[m].bgAge, 600);
        for (uint32_t r = 16 * my; r < 16 * my + 16; ++r)
            for (uint32_t c = 16 * mx; c < 16 * mx + 16; ++c)
            {
                int others = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        if (dx || dy)
                            others += f(0, r + dy, c + dx);
                const int want = (f(0, r, c) * (256 - 24 * s) + s * others + 128) >> 8;
                ASSERT_EQ(Sample(0, r, c), want) << "row " << r << " column " << c;
                smoothed += want != f(0, r, c);
            }
    }
    EXPECT_GT(smoothed, 256u) << "the texture is smoothed, not passed through";
}

TEST_F(H264EncPreprocess, ReferencesWithoutHalfSamplePlanesGetThemBandByBand)
{
    // The planes a reference normally gets once its picture is finished, made again by two tasks
    // in bands, borders included, when a reference comes without them.
    RuxH264Encoder* x = Build(64, 64, 2);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x), 2u);
    const Pattern f = [](uint32_t p, uint32_t r, uint32_t c)
    { return static_cast<uint8_t>(p ? 128 : (r * 29 + c * 17 + ((r ^ c) & 15)) % 230); };
    RuxH264EncTestImage image(64, 64, f);
    for (uint32_t n = 0; n < 2; ++n) ASSERT_EQ(Encode(&image.image), 0u);
    RuxFrameList* fl = x->sqLyr[0]->frameList;
    struct Saved
    {
        RuxH264Picture* picture;
        std::vector<uint8_t> planes[3];
    };
    std::vector<Saved> saved;
    for (uint32_t i = 0; i < fl->numPictures; ++i)
    {
        RuxH264Picture* p = fl->pictures[i];
        if (!p || !p->halfPelValid)
            continue;
        Saved s{p, {}};
        const size_t size = size_t{p->lumaPitch} * (p->height + 2 * RUX_H264_LUMA_BORDER);
        for (uint32_t k = 0; k < 3; ++k)
        {
            uint8_t* begin =
                p->halfPelStart[k] - RUX_H264_LUMA_BORDER * p->lumaPitch - RUX_H264_LUMA_BORDER;
            s.planes[k].assign(begin, begin + size);
            std::fill(begin, begin + size, uint8_t{0});
        }
        p->halfPelValid = 0;
        saved.push_back(std::move(s));
    }
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(Encode(&image.image), 0u);
    ASSERT_GT(fl->numRefPicList0, 0);
    const RuxH264Picture* ref = fl->refPicList0[0];
    bool checked = false;
    for (const Saved& s : saved)
    {
        if (s.picture != ref)
            continue;
        // Its valid mark is gone again: storing the new picture let the window drop it.
        checked = true;
        for (uint32_t k = 0; k < 3; ++k)
        {
            const uint8_t* begin =
                ref->halfPelStart[k] - RUX_H264_LUMA_BORDER * ref->lumaPitch - RUX_H264_LUMA_BORDER;
            EXPECT_TRUE(std::equal(s.planes[k].begin(), s.planes[k].end(), begin))
                << "half-sample plane " << k;
        }
    }
    EXPECT_TRUE(checked) << "the reference of the last picture had its planes taken away";
}

// Busy macroblocks swing their luma by 40 every picture, the others stand still.
Pattern Swinging(const std::set<std::pair<uint32_t, uint32_t>>& busy, uint32_t picture)
{
    return [busy, picture](uint32_t p, uint32_t r, uint32_t c) -> uint8_t
    {
        const uint8_t still = static_cast<uint8_t>(p ? 128 : 60 + (r * 7 + c * 3) % 50);
        const bool swing = p == 0 && busy.count({c / 16, r / 16}) && (picture & 1);
        return static_cast<uint8_t>(still + (swing ? 40 : 0));
    };
}

// Quiet neighbours of (mx, my) in a w x h grid: each missing side counts 2.
uint32_t QuietNeighbours(const std::set<std::pair<uint32_t, uint32_t>>& busy, uint32_t mx,
                         uint32_t my, uint32_t w, uint32_t h)
{
    uint32_t q = 2 * ((mx == 0) + (my == 0) + (mx == w - 1) + (my == h - 1));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int nx = static_cast<int>(mx) + dx;
            const int ny = static_cast<int>(my) + dy;
            if ((dx || dy) && nx >= 0 && ny >= 0 && nx < static_cast<int>(w) &&
                ny < static_cast<int>(h))
                q += busy.count({nx, ny}) == 0;
        }
    return q;
}

TEST_F(H264EncPreprocess, QuietMacroblocksBecomeBackgroundAfterTheirRunWithEnoughQuietNeighbours)
{
    // 5 x 5 macroblocks: a busy ring round the centre (which is quiet with no quiet neighbour),
    // and (0, 1) busy, so that the edge macroblock (0, 2) has one quiet neighbour; (2, 0) has two
    // and its missing row makes them four.
    const std::set<std::pair<uint32_t, uint32_t>> busy = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2},
                                                          {1, 3}, {2, 3}, {3, 3}, {0, 1}};
    ASSERT_EQ(QuietNeighbours(busy, 2, 0, 5, 5), 4u);
    ASSERT_EQ(QuietNeighbours(busy, 0, 2, 5, 5), 3u);
    ASSERT_EQ(QuietNeighbours(busy, 2, 2, 5, 5), 0u);
    for (const uint32_t staticMarking : {1u, 0u})
    {
        SCOPED_TRACE(testing::Message() << "staticMarking " << staticMarking);
        RuxH264Encoder* x = Build(80, 80, 1, 1, staticMarking);
        ASSERT_NE(x, nullptr);
        // The first picture has nothing to compare with and counts as a quiet group start.
        const uint32_t run = staticMarking ? 6 : 0;
        for (uint32_t k = 0; k < 9; ++k)
        {
            RuxH264EncTestImage frame(80, 80, Swinging(busy, k));
            ASSERT_EQ(Encode(&frame.image), 0u);
            if (k == 0)
                continue;
            for (uint32_t m = 0; m < 25; ++m)
            {
                const uint32_t mx = m % 5, my = m / 5;
                const bool quiet = busy.count({mx, my}) == 0;
                const bool background =
                    quiet && k + 1 > run && QuietNeighbours(busy, mx, my, 5, 5) >= 4;
                EXPECT_EQ(x->analysis[m].bgLatch, background ? 1 : 0)
                    << "picture " << k << " macroblock (" << mx << ", " << my << ")";
            }
            const uint32_t threshold = x->cfg.preprocessing.scale;
            if (k >= 4)
            {
                EXPECT_GE(threshold, 40u) << "picture " << k;
                EXPECT_LE(threshold, 320u) << "picture " << k;
            }
        }
        RuxH264EncoderDestruct(x);
        built_ = false;
    }
}

TEST_F(H264EncPreprocess, AdaptiveBackgroundThresholdFollowsTheHistogramWithin40And320)
{
    auto stats = [](std::vector<uint32_t> dcDiffs)
    {
        std::vector<RuxH264EncMbStats> out(dcDiffs.size());
        for (size_t i = 0; i < dcDiffs.size(); ++i) out[i].dcDiff = dcDiffs[i];
        return out;
    };
    // Bin of a DC change d: 0 up to d >> 2 = 2, then (d >> 2) - 3, 119 from d >> 2 = 123 on.
    struct Case
    {
        const char* what;
        std::vector<uint32_t> dcDiffs;
        uint32_t want;
    };
    std::vector<uint32_t> falling(10, 32);  // 10 in bin 5
    falling.insert(falling.end(), 3, 36);   // 3 in bin 6 (not below 10 x 20 / 100 = 2)
    falling.push_back(40);                  // 1 in bin 7: k = 7, 4 k + 32
    const Case cases[] = {
        {"all below bin 1: no peak, k = 119, capped", std::vector<uint32_t>(20, 4), 320},
        {"all above bin 118", std::vector<uint32_t>(20, 5000), 320},
        {"peak at bin 1 with nothing after: k = 2", std::vector<uint32_t>(20, 16), 40},
        {"a falling tail", falling, 4 * 7 + 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        uint32_t histogram[120] = {};
        const std::vector<RuxH264EncMbStats> s = stats(c.dcDiffs);
        EXPECT_EQ(
            RuxH264EncAdaptBkgThreshold_(histogram, s.data(), static_cast<uint32_t>(s.size())),
            c.want);
    }
    // A peak above twice the macroblock count scales the histogram down by 4.
    {
        uint32_t histogram[120] = {};
        const std::vector<RuxH264EncMbStats> s = stats(std::vector<uint32_t>(3, 32));
        for (int i = 0; i < 6; ++i) RuxH264EncAdaptBkgThreshold_(histogram, s.data(), 3);
        // Bin 5 after each call: 3, 6, 9 (above 2 x 3: scaled to 2), 5, 8 (scaled to 2), 5.
        EXPECT_EQ(histogram[5], 5u);
    }
    // Whatever the DC changes, the adapted threshold stays within 40..320.
    std::mt19937 random(7);
    uint32_t histogram[120] = {};
    for (int round = 0; round < 200; ++round)
    {
        std::vector<uint32_t> d(1 + random() % 40);
        for (uint32_t& v : d) v = random() % (round % 2 ? 600 : 60);
        const std::vector<RuxH264EncMbStats> s = stats(d);
        const uint32_t k =
            RuxH264EncAdaptBkgThreshold_(histogram, s.data(), static_cast<uint32_t>(s.size()));
        ASSERT_GE(k, 40u);
        ASSERT_LE(k, 320u);
    }
}

TEST_F(H264EncPreprocess, IsolatedStaticMacroblocksLoseTheirMarkAndEnclosedBusyOnesGainIt)
{
    // The centre (2, 2) is still between busy (2, 1) and (2, 3); (2, 1) and (2, 3) are busy with
    // only still neighbours, so they gain the mark, which the centre must not see: the pass reads
    // the marks as they were before it. (4, 4) is a busy corner whose two neighbours are still.
    const std::set<std::pair<uint32_t, uint32_t>> busy = {{2, 1}, {2, 3}, {4, 4}, {0, 2}, {1, 2}};
    RuxH264Encoder* x = Build(80, 80);
    ASSERT_NE(x, nullptr);
    for (uint32_t k = 0; k < 2; ++k)
    {
        RuxH264EncTestImage frame(80, 80, Swinging(busy, k));
        ASSERT_EQ(Encode(&frame.image), 0u);
    }
    auto wasStatic = [&](int mx, int my) { return busy.count({mx, my}) == 0; };
    for (int m = 0; m < 25; ++m)
    {
        const int mx = m % 5, my = m / 5;
        const bool up = my > 0, down = my<4, left = mx> 0, right = mx < 4;
        bool want = false;
        if (wasStatic(mx, my))
            want = !(up && down && !wasStatic(mx, my - 1) && !wasStatic(mx, my + 1)) &&
                   !(left && right && !wasStatic(mx - 1, my) && !wasStatic(mx + 1, my));
        else
            want = (!up || wasStatic(mx, my - 1)) && (!down || wasStatic(mx, my + 1)) &&
                   (!left || wasStatic(mx - 1, my)) && (!right || wasStatic(mx + 1, my));
        EXPECT_EQ((x->sqLyr[0]->mbAnalysis[m].staticMark & 7) == 7, want)
            << "macroblock (" << mx << ", " << my << ")";
    }
    // The cases the layout is there for.
    EXPECT_NE(x->sqLyr[0]->mbAnalysis[2 * 5 + 2].staticMark & 7, 7);
    EXPECT_EQ(x->sqLyr[0]->mbAnalysis[1 * 5 + 2].staticMark & 7, 7);
    EXPECT_EQ(x->sqLyr[0]->mbAnalysis[4 * 5 + 4].staticMark & 7, 7);
}

// Every sample of `below` is the rounded mean of its 2x2 block of `above` (luma).
uint32_t HalvingErrors(const RuxH264Picture* above, const RuxH264Picture* below)
{
    uint32_t wrong = 0;
    for (uint32_t r = 0; r < below->height; ++r)
        for (uint32_t c = 0; c < below->width; ++c)
        {
            const uint8_t* a = above->lumaStart + 2 * r * above->lumaPitch + 2 * c;
            const int want = (a[0] + a[1] + a[above->lumaPitch] + a[above->lumaPitch + 1] + 2) >> 2;
            wrong += below->lumaStart[r * below->lumaPitch + c] != want;
        }
    return wrong;
}

TEST_F(H264EncPreprocess, HierarchicalSearchGetsBothPyramidsAndTheStaticMap)
{
    // Two levels, two tasks: the source pyramid of the picture and the padded pyramid of its
    // reference are 2x2 means of the level above, and the static map follows the marks.
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, 128, 96);
    cfg.numThreads = 2;
    cfg.gd.enable = 0;
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    layer.tMode = 0;
    layer.qLyr[0].rc.rcMethod = 0;
    for (RuxH264EncTLyrCfg& t : layer.tLyr)
    {
        t.me.search.meMethod = 2;
        t.me.hme.numLayers = 2;
        t.me.hme.sparseLevelX = t.me.hme.sparseLevelY = 2;
        t.me.hme.bottomRangeX = t.me.hme.bottomRangeY = 4;
    }
    RuxH264EncSLyrCfg* layers[] = {&layer, nullptr};
    RuxH264Encoder* x = RuxH264EncoderConstruct(&encoder_, &cfg, layers, allocator_.get());
    ASSERT_NE(x, nullptr);
    built_ = true;
    ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x), 2u);
    const std::set<std::pair<uint32_t, uint32_t>> busy = {{1, 1}, {5, 4}};
    for (uint32_t n = 0; n < 3; ++n)
    {
        RuxH264EncTestImage image(128, 96, Swinging(busy, n));
        ASSERT_EQ(Encode(&image.image), 0u);
    }
    const sqLyrData* l = x->sqLyr[0];
    const RuxH264Picture* half = l->inputPyramid;
    ASSERT_NE(half, nullptr);
    ASSERT_NE(half->pyramidNext, nullptr);
    EXPECT_EQ(HalvingErrors(l->srcPicture, half), 0u);
    EXPECT_EQ(HalvingErrors(half, half->pyramidNext), 0u);
    // The reference of the last picture, with the levels made for it while it was coded.
    const RuxFrameList* fl = l->frameList;
    ASSERT_GT(fl->numRefPicList0, 0);
    const RuxH264Picture* ref = fl->refPicList0[0];
    ASSERT_NE(ref->pyramidNext, nullptr);
    EXPECT_TRUE(ref->pyramidChildValid);
    EXPECT_EQ(HalvingErrors(ref, ref->pyramidNext), 0u);
    EXPECT_EQ(HalvingErrors(ref->pyramidNext, ref->pyramidNext->pyramidNext), 0u);
    const RuxH264Picture* quarter = ref->pyramidNext->pyramidNext;
    for (uint32_t c = 0; c < quarter->width; ++c)
    {
        const uint8_t top = quarter->lumaStart[c];
        ASSERT_EQ(quarter->lumaStart[c - 32 * static_cast<ptrdiff_t>(quarter->lumaPitch)], top)
            << "the border above repeats the first row, column " << c;
    }
    for (uint32_t m = 0; m < l->numMbs; ++m)
    {
        const bool isStatic = (l->mbAnalysis[m].staticMark & 7) == 7;
        const RuxMEHmeLyr& finest = l->hmeLyr;
        const uint32_t cell = 2 * (m / l->mbWidth) * finest.width + 2 * (m % l->mbWidth);
        EXPECT_EQ(finest.staticMarks[cell] != 0, isStatic) << m;
        EXPECT_EQ(finest.staticMarks[cell + finest.width + 1] != 0, isStatic) << m;
        EXPECT_EQ(finest.coarser->staticMarks[m] != 0, isStatic) << m;
    }
}

// What the pre-processing leaves behind for one picture: both layers' source pictures, the
// statistics and the marks.
struct Outcome
{
    std::vector<uint8_t> top, base;
    std::vector<uint32_t> stats;
    std::vector<int32_t> marks;
    bool operator==(const Outcome&) const = default;
};

TEST_F(H264EncPreprocess, OneAndFourTasksGiveTheSamePicturesStatisticsAndMarks)
{
    // Two layers (128 x 128 over 64 x 64) and three (256 x 256 down to 64 x 64, where the middle
    // layer's bands are smoothed across their edges too): a slowly moving texture over a still
    // half, with a brightness step in picture 3.
    for (const uint32_t layers : {2u, 3u})
    {
        SCOPED_TRACE(testing::Message() << layers << " layers");
        const uint32_t size = 64u << (layers - 1);
        const uint32_t pictures = layers == 2 ? 7 : 4;
        const auto frame = [size](uint32_t n)
        {
            return [n, size](uint32_t p, uint32_t r, uint32_t c) -> uint8_t
            {
                if (p)
                    return static_cast<uint8_t>(128 + ((r + c + n) % 9));
                const uint32_t moving = r < size / 2 ? n : 0;
                const uint32_t v = 50 + ((r * 13 + (c + moving) * 7) ^ (r * c)) % 120;
                return static_cast<uint8_t>(v + (n == 3 && c < 40 ? 30 : 0));
            };
        };
        std::vector<Outcome> runs[2];
        const uint32_t threads[2] = {1, 4};
        for (uint32_t t = 0; t < 2; ++t)
        {
            RuxH264Encoder* x = Build(size, size, threads[t], layers);
            ASSERT_NE(x, nullptr);
            ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x), threads[t]);
            for (uint32_t n = 0; n < pictures; ++n)
            {
                RuxH264EncTestImage image(size, size, frame(n));
                ASSERT_EQ(Encode(&image.image), 0u);
                Outcome o;
                o.top = PictureBytes(Source());
                for (uint32_t k = 0; k + 1 < layers; ++k)
                {
                    const std::vector<uint8_t> lower = PictureBytes(x->sqLyr[k]->srcPicture);
                    o.base.insert(o.base.end(), lower.begin(), lower.end());
                }
                for (uint32_t m = 0; m < x->analysisCount; ++m)
                {
                    const RuxH264EncMbStats& s = x->analysis[m];
                    o.stats.insert(o.stats.end(),
                                   {s.flags, s.bgLatch, s.quietRun, s.dcDiff, s.busyCount});
                }
                for (uint32_t k = 0; k < layers; ++k)
                    for (uint32_t m = 0; m < x->sqLyr[k]->numMbs; ++m)
                    {
                        const RuxH264MbAnalysis& a = x->sqLyr[k]->mbAnalysis[m];
                        o.marks.push_back(a.staticMark & 0x0F);
                        o.marks.push_back(a.bgAge);
                    }
                runs[t].push_back(std::move(o));
            }
            RuxH264EncoderDestruct(x);
            built_ = false;
        }
        ASSERT_EQ(runs[0].size(), runs[1].size());
        for (size_t n = 0; n < runs[0].size(); ++n)
        {
            EXPECT_EQ(runs[0][n].top, runs[1][n].top) << "picture " << n;
            EXPECT_EQ(runs[0][n].base, runs[1][n].base) << "picture " << n;
            EXPECT_EQ(runs[0][n].stats, runs[1][n].stats) << "picture " << n;
            EXPECT_EQ(runs[0][n].marks, runs[1][n].marks) << "picture " << n;
        }
        if (layers != 2)
            continue;
        // The lower layer is the upper one smoothed (3x3, border kept) and averaged 2x2: check
        // one inner sample of the last picture from the formulas.
        const std::vector<uint8_t>& top = runs[0].back().top;
        auto smooth = [&](int r, int c)
        {
            int sum = 8 * top[r * 128 + c] + 8;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy)
                        sum += top[(r + dy) * 128 + c + dx];
            return sum >> 4;
        };
        const int r = 20, c = 30;
        const int want = (smooth(2 * r, 2 * c) + smooth(2 * r, 2 * c + 1) +
                          smooth(2 * r + 1, 2 * c) + smooth(2 * r + 1, 2 * c + 1) + 2) >>
                         2;
        EXPECT_EQ(runs[0].back().base[r * 64 + c], want);
    }
}
}  // namespace

// A caller's image may carry its chroma planes with different pitches (planes made apart, with
// their own borders): each plane is read with its own pitch, so the pictures coded are those of
// the same input with equal pitches.
TEST_F(H264EncPreprocess, ChromaPlanesWithTheirOwnPitchesCodeAsWithEqualOnes)
{
    const uint32_t w = 64, h = 48;
    const Pattern f = [](uint32_t p, uint32_t r, uint32_t c)
    { return static_cast<uint8_t>(p == 2 ? 200 - 5 * r + 3 * c : 30 + 11 * p + 3 * r + 7 * c); };
    const auto codedWithBorders = [&](uint64_t uBorder, uint64_t vBorder)
    {
        RuxPlane planes[3];
        const uint64_t borders[3] = {16, uBorder, vBorder};
        for (uint32_t p = 0; p < 3; ++p)
        {
            const uint32_t pw = p ? w / 2 : w;
            const uint32_t ph = p ? h / 2 : h;
            EXPECT_NE(RuxPlaneConstruct(&planes[p], pw, ph, 8, borders[p], nullptr,
                                        RuxMallocAllocatorGetDefault()),
                      nullptr);
            for (uint32_t r = 0; r < ph; ++r)
                for (uint32_t c = 0; c < pw; ++c)
                    planes[p].startPixel[r * RuxPlaneGetPitch(&planes[p]) + c] = f(p, r, c);
        }
        RuxYuv420Image image;
        RuxYuv420ImageConstructFromPlanes(&image, &planes[0], &planes[1], &planes[2]);
        EXPECT_EQ(RuxYuv420ImageGetPitchU(&image), w / 2 + 2 * uBorder);
        EXPECT_EQ(RuxYuv420ImageGetPitchV(&image), w / 2 + 2 * vBorder);
        std::vector<std::vector<uint8_t>> coded;
        if (RuxH264Encoder* x = Build(w, h))
        {
            for (int picture = 0; picture < 2; ++picture)
            {
                EXPECT_EQ(Encode(&image), 0u);
                coded.push_back(PictureBytes(x->pictures[1 + x->preprocess.outputIndex]));
            }
            RuxH264EncoderDestruct(x);
            built_ = false;
        }
        RuxYuv420ImageDestruct(&image);
        for (RuxPlane& plane : planes) RuxPlaneDestruct(&plane);
        return coded;
    };
    const auto equal = codedWithBorders(8, 8);
    ASSERT_EQ(equal.size(), 2u);
    EXPECT_EQ(codedWithBorders(8, 0), equal) << "V pitch below U's";
    EXPECT_EQ(codedWithBorders(0, 8), equal) << "V pitch above U's";
}
