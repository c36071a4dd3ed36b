#include "RuxH264EncMotionComp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264Encoder.h"
#include "RuxH264InterPredModel.h"
#include "RuxTestAllocator.h"

namespace
{
using rux_h264_model::ChromaAt;
using rux_h264_model::LumaAt;

constexpr uint32_t kWidthMbs = 3;
constexpr uint32_t kHeightMbs = 3;
constexpr int32_t kWidth = 16 * kWidthMbs;
constexpr int32_t kHeight = 16 * kHeightMbs;
constexpr uint32_t kCentre = 4;  // the macroblock with neighbours on every side

// One vector per 4x4 block (raster) and one reference index per quadrant: what every sample of
// the macroblock is predicted from.
struct Motion
{
    int16_t mv[16][2];  // raster order
    int8_t refIdx[4];
};

// Raster position of the 4x4 block with block index k (ITU-T H.264 6.4.3).
uint32_t RasterOf(uint32_t k)
{
    const uint32_t x = 2 * ((k >> 2) & 1) + (k & 1);
    const uint32_t y = 2 * (k >> 3) + ((k >> 1) & 1);
    return 4 * y + x;
}

class H264MotionComp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::mt19937 random(7);
        for (RuxH264Picture& reference : references_)
        {
            ASSERT_NE(
                RuxH264PictureConstruct(&reference, kWidth, kHeight, true, true, allocator_.get()),
                nullptr);
            FillRandom(reference, random);
        }
        for (uint32_t i = 0; i < kWidthMbs * kHeightMbs; ++i)
        {
            const uint32_t column = i % kWidthMbs;
            const uint32_t row = i / kWidthMbs;
            mbs_[i].lumaOffset = 16 * column + 16 * row * references_[0].lumaPitch;
            mbs_[i].chromaOffset = 8 * column + 8 * row * references_[0].chromaPitch;
        }
        // The layer set-up's bounds: a bounded 16x16 block lies at most 18 samples outside.
        for (int32_t c = 0; c < static_cast<int32_t>(kWidthMbs); ++c)
        {
            limitX_[c][0] = static_cast<int16_t>(-72 - 64 * c);
            limitX_[c][1] = static_cast<int16_t>(4 * kWidth + 8 - 64 * c);
        }
        for (int32_t r = 0; r < static_cast<int32_t>(kHeightMbs); ++r)
        {
            limitY_[r][0] = static_cast<int16_t>(-72 - 64 * r);
            limitY_[r][1] = static_cast<int16_t>(4 * kHeight + 8 - 64 * r);
        }
        layer_.mbWidth = kWidthMbs;
        layer_.mbHeight = kHeightMbs;
        layer_.mvLimitX = limitX_;
        layer_.mvLimitY = limitY_;
        refList_[0] = &references_[0];
        refList_[1] = &references_[1];
        slice_ = std::make_unique<RuxH264EncSlice>();
        SetCurrent(kCentre);
    }

    void TearDown() override
    {
        for (RuxH264Picture& reference : references_) RuxH264PictureDestruct(&reference);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }

    // Random samples over the planes and their borders; the half-sample planes interpolated over
    // the area a bounded vector reaches (24 samples around the picture).
    static void FillRandom(RuxH264Picture& picture, std::mt19937& random)
    {
        const ptrdiff_t pitch = picture.lumaPitch;
        for (int32_t y = -32; y < kHeight + 32; ++y)
            for (int32_t x = -32; x < kWidth + 32; ++x)
                picture.lumaStart[y * pitch + x] = static_cast<uint8_t>(random());
        const ptrdiff_t chromaPitch = picture.chromaPitch;
        for (uint8_t* plane : picture.chromaStart)
            for (int32_t y = -16; y < kHeight / 2 + 16; ++y)
                for (int32_t x = -16; x < kWidth / 2 + 16; ++x)
                    plane[y * chromaPitch + x] = static_cast<uint8_t>(random());
        const ptrdiff_t back = 24 * pitch + 24;
        std::vector<int16_t> temp(2 * picture.lumaPitch + 8);
        RuxH264InterpolateHalfPel(picture.lumaStart - back, picture.halfPelStart[0] - back,
                                  picture.halfPelStart[1] - back, picture.halfPelStart[2] - back,
                                  picture.lumaPitch, kWidth + 48, kHeight + 48, temp.data() + 4);
    }

    void SetCurrent(uint32_t mb)
    {
        current_ = mb;
        slice_->context.mbX = mb % kWidthMbs;
        slice_->context.mbY = mb / kWidthMbs;
    }
    RuxH264MbInfo& Mb() { return mbs_[current_]; }

    // Compensates the current macroblock into the prediction buffers, which start out filled
    // with a marker so that an unwritten sample shows.
    void Compensate(bool clamp)
    {
        std::fill(std::begin(predY_), std::end(predY_), uint8_t{0xA5});
        std::fill(std::begin(predU_), std::end(predU_), uint8_t{0xA5});
        std::fill(std::begin(predV_), std::end(predV_), uint8_t{0xA5});
        RuxMEMotionCompensate_(&layer_, slice_.get(), &Mb(), refList_, predY_, 16, predU_, predV_,
                               8, clamp);
    }

    // The prediction the model gives for every sample of the current macroblock; failures name
    // the plane and the sample.
    void ExpectModel(const Motion& motion, const std::string& what)
    {
        const uint32_t mbX = 16 * (current_ % kWidthMbs);
        const uint32_t mbY = 16 * (current_ / kWidthMbs);
        uint32_t wrong = 0;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
            {
                const int16_t* mv = motion.mv[4 * (y / 4) + x / 4];
                const RuxH264Picture& r = references_[motion.refIdx[2 * (y / 8) + x / 8]];
                const uint8_t luma =
                    LumaAt(r.lumaStart, r.lumaPitch, mbX + x, mbY + y, mv[0], mv[1]);
                wrong += luma != predY_[16 * y + x];
                if (x % 2 || y % 2)
                    continue;
                const uint8_t* prediction[2] = {predU_, predV_};
                for (uint32_t p = 0; p < 2; ++p)
                {
                    const uint8_t chroma = ChromaAt(r.chromaStart[p], r.chromaPitch, (mbX + x) / 2,
                                                    (mbY + y) / 2, mv[0], mv[1]);
                    wrong += chroma != prediction[p][8 * (y / 2) + x / 2];
                }
            }
        EXPECT_EQ(wrong, 0u) << what;
    }

    // Writes the motion into the current record in block-index order.
    void Store(const Motion& motion)
    {
        for (uint32_t k = 0; k < 16; ++k)
        {
            Mb().mv[k][0] = motion.mv[RasterOf(k)][0];
            Mb().mv[k][1] = motion.mv[RasterOf(k)][1];
        }
        std::copy(std::begin(motion.refIdx), std::end(motion.refIdx), Mb().refIdx);
    }

    static Motion Uniform(int16_t mvX, int16_t mvY)
    {
        Motion motion{};
        for (auto& mv : motion.mv)
        {
            mv[0] = mvX;
            mv[1] = mvY;
        }
        return motion;
    }

    RuxTestAllocator allocator_;
    RuxH264Picture references_[2] = {};
    RuxH264Picture* refList_[2] = {};
    RuxH264MbInfo mbs_[kWidthMbs * kHeightMbs] = {};
    int16_t limitX_[kWidthMbs][2] = {};
    int16_t limitY_[kHeightMbs][2] = {};
    sqLyrData layer_{};
    std::unique_ptr<RuxH264EncSlice> slice_;
    uint32_t current_ = 0;
    alignas(16) uint8_t predY_[256] = {};
    alignas(16) uint8_t predU_[64] = {};
    alignas(16) uint8_t predV_[64] = {};
};

// Every quarter-sample luma position and every eighth-sample chroma position, at positive and
// negative whole parts, against the standard's equations on random samples.
TEST_F(H264MotionComp, EveryFractionMatchesTheStandard)
{
    Mb().partition = 0;
    for (int16_t mvY = -17; mvY <= 16; ++mvY)
        for (int16_t mvX = -17; mvX <= 16; ++mvX)
        {
            const Motion motion = Uniform(mvX, mvY);
            Store(motion);
            Compensate(false);
            ExpectModel(motion,
                        "vector (" + std::to_string(mvX) + ", " + std::to_string(mvY) + ")");
        }
}

// The named cases, sample by sample from the planes: (1, 0) is the mean of G and the horizontal
// half sample b, and one eighth of the way from A to B in chroma; mvx -1 is whole part -1 with
// the last quarter (the mean of the next full sample and b) and chroma fraction 7.
TEST_F(H264MotionComp, NamedVectorsReadTheExpectedSamples)
{
    Mb().partition = 0;
    const RuxH264Picture& r = references_[0];
    const ptrdiff_t pitch = r.lumaPitch;
    const ptrdiff_t chromaPitch = r.chromaPitch;
    const uint8_t* g = r.lumaStart + Mb().lumaOffset;
    const uint8_t* b = r.halfPelStart[0] + Mb().lumaOffset;
    const uint8_t* a = r.chromaStart[0] + Mb().chromaOffset;

    Store(Uniform(1, 0));
    Compensate(false);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(predY_[16 * y + x], (g[y * pitch + x] + b[y * pitch + x] + 1) >> 1);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            const int32_t A = a[y * chromaPitch + x];
            const int32_t B = a[y * chromaPitch + x + 1];
            ASSERT_EQ(predU_[8 * y + x], A + ((B - A + 4) >> 3));
        }

    Store(Uniform(-1, 0));
    Compensate(false);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(predY_[16 * y + x], (g[y * pitch + x] + b[y * pitch + x - 1] + 1) >> 1);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            const int32_t A = a[y * chromaPitch + x - 1];
            const int32_t B = a[y * chromaPitch + x];
            ASSERT_EQ(predU_[8 * y + x], (1 * 8 * A + 7 * 8 * B + 32) >> 6);
        }

    // Whole-sample vectors copy.
    Store(Uniform(-16, 24));
    Compensate(false);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(predY_[16 * y + x], g[(y + 6) * pitch + x - 4]);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(predU_[8 * y + x], a[(y + 3) * chromaPitch + x - 2]);
}

// Every partition shape, each partition with its own vector and the quadrants with their own
// reference pictures; a split below 8x8 rules out the 8x8 transform, 8x8 quadrants leave it.
TEST_F(H264MotionComp, EveryPartitionShapeTakesItsOwnVector)
{
    struct Row
    {
        const char* name;
        uint8_t type;
        uint8_t subTypes[4];
        bool transform8x8Kept;
    };
    const Row rows[] = {
        {"16x16", 0, {}, true},
        {"16x8", 1, {}, true},
        {"8x16", 2, {}, true},
        {"8x8", 3, {0, 0, 0, 0}, true},
        {"8x8ref0", 4, {0, 0, 0, 0}, true},
        {"8x8 with 8x4, 4x8, 4x4", 3, {1, 2, 3, 0}, false},
        {"8x8 with 4x4 only in the last", 4, {0, 0, 0, 3}, false},
        {"8x8 all 8x4", 3, {1, 1, 1, 1}, false},
    };
    std::mt19937 random(11);
    const auto component = [&random]() { return static_cast<int16_t>(random() % 80) - 40; };
    for (const Row& row : rows)
    {
        // A vector per 4x4 block; the record holds the one of each partition's first block.
        Motion given{};
        for (auto& mv : given.mv)
        {
            mv[0] = component();
            mv[1] = component();
        }
        for (int8_t& refIdx : given.refIdx) refIdx = static_cast<int8_t>(random() % 2);
        // What each sample is predicted from: each partition's first block rules it.
        Motion expected = given;
        for (uint32_t raster = 0; raster < 16; ++raster)
        {
            const uint32_t x = raster % 4;
            const uint32_t y = raster / 4;
            const uint32_t q = 2 * (y / 2) + x / 2;
            uint32_t first = raster;
            if (row.type == 0)
                first = 0;
            else if (row.type == 1)
                first = y < 2 ? 0 : 8;
            else if (row.type == 2)
                first = x < 2 ? 0 : 2;
            else if (row.subTypes[q] == 0)
                first = 4 * (2 * (q / 2)) + 2 * (q % 2);
            else if (row.subTypes[q] == 1)
                first = 4 * y + 2 * (q % 2);
            else if (row.subTypes[q] == 2)
                first = 4 * (2 * (q / 2)) + x;
            expected.mv[raster][0] = given.mv[first][0];
            expected.mv[raster][1] = given.mv[first][1];
        }
        // 16x16 takes refIdx[0]; 16x8 the first quadrant of each half; 8x16 of each column.
        for (uint32_t q = 0; q < 4; ++q)
        {
            if (row.type == 0)
                expected.refIdx[q] = given.refIdx[0];
            else if (row.type == 1)
                expected.refIdx[q] = given.refIdx[q & 2];
            else if (row.type == 2)
                expected.refIdx[q] = given.refIdx[q & 1];
        }
        Store(given);
        Mb().partition = row.type;
        std::copy(std::begin(row.subTypes), std::end(row.subTypes), Mb().sub_mb_type);
        slice_->transform8x8Permitted = 1;
        Compensate(false);
        ExpectModel(expected, row.name);
        EXPECT_EQ(slice_->transform8x8Permitted, row.transform8x8Kept ? 1 : 0) << row.name;
    }
}

// A P_Skip vector is bounded whatever the request, any other only on request; the record keeps
// the vector it had. A requested clamp turns an inherited or refined skip kind into P_Skip.
TEST_F(H264MotionComp, BoundingFollowsTheKindAndTheRequest)
{
    struct Row
    {
        const char* name;
        uint32_t mb;
        uint8_t type;
        uint8_t kind;
        uint8_t baseMode;
        uint8_t changed;
        bool clamp;
        int16_t mv[2];
        uint8_t typeAfter;
        bool bounded;
    };
    const Row rows[] = {
        {"P_Skip far left-up, no request",
         0,
         9,
         RUX_H264_MB_P_SKIP,
         0,
         0,
         false,
         {-4000, -3000},
         9,
         true},
        {"P_Skip far right-down, request",
         8,
         9,
         RUX_H264_MB_P_SKIP,
         0,
         0,
         true,
         {3000, 2500},
         9,
         true},
        {"P_Skip (-400, 12) at the centre",
         4,
         9,
         RUX_H264_MB_P_SKIP,
         0,
         0,
         false,
         {-400, 12},
         9,
         true},
        {"16x16 outside, no request", 4, 0, RUX_H264_MB_INTER, 0, 0, false, {-140, 100}, 0, false},
        {"16x16 outside, request", 4, 0, RUX_H264_MB_INTER, 0, 0, true, {-400, 300}, 0, true},
        {"skip kind, request, flags clear",
         4,
         0,
         RUX_H264_MB_P_SKIP,
         0,
         0,
         true,
         {-140, 100},
         0,
         true},
        {"skip kind, base mode, no request",
         4,
         0,
         RUX_H264_MB_P_SKIP,
         1,
         0,
         false,
         {-140, 100},
         0,
         false},
        {"skip kind, base mode, request",
         4,
         0,
         RUX_H264_MB_P_SKIP,
         1,
         0,
         true,
         {-400, 12},
         9,
         true},
        {"skip kind, refined, request", 4, 0, RUX_H264_MB_P_SKIP, 0, 1, true, {-400, 12}, 9, true},
    };
    for (const Row& row : rows)
    {
        SetCurrent(row.mb);
        Motion motion = Uniform(row.mv[0], row.mv[1]);
        Store(motion);
        Mb().partition = row.type;
        Mb().mbType = row.kind;
        Mb().base_mode_flag = row.baseMode;
        slice_->mvChanged = row.changed;
        Compensate(row.clamp);
        EXPECT_EQ(Mb().partition, row.typeAfter) << row.name;
        EXPECT_EQ(Mb().mv[15][0], row.mv[0]) << row.name;
        EXPECT_EQ(Mb().mv[15][1], row.mv[1]) << row.name;
        if (row.bounded)
        {
            const int16_t* x = limitX_[row.mb % kWidthMbs];
            const int16_t* y = limitY_[row.mb / kWidthMbs];
            motion = Uniform(std::clamp(row.mv[0], x[0], x[1]), std::clamp(row.mv[1], y[0], y[1]));
        }
        ExpectModel(motion, row.name);
    }
    slice_->mvChanged = 0;
}

TEST_F(H264MotionComp, UnknownPartitionTypesAreProgrammingErrors)
{
    struct Row
    {
        uint8_t type;
        uint8_t subType;
    };
    for (const Row row : {Row{5, 0}, Row{10, 0}, Row{3, 4}})
    {
        SCOPED_TRACE(testing::Message() << int(row.type) << "/" << int(row.subType));
        Mb().partition = row.type;
        Mb().sub_mb_type[2] = row.subType;
        EXPECT_DEATH(Compensate(false), "\\(0\\), function RuxMEMotionCompensate_");
    }
}
}  // namespace
