#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "RuxH264EncMotionComp.h"
#include "RuxH264Encoder.h"

namespace
{
constexpr uint32_t kWidthMbs = 3;
constexpr uint32_t kCentre = 4;
constexpr uint8_t kAllAbove =
    RUX_H264_AVAIL_LEFT | RUX_H264_AVAIL_TOP | RUX_H264_AVAIL_TOP_RIGHT | RUX_H264_AVAIL_TOP_LEFT;

// Block index (ITU-T H.264 6.4.3) of the 4x4 block at raster column x, row y.
uint32_t BlockAt(uint32_t x, uint32_t y)
{
    return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + (x % 2);
}

void Set(int16_t mv[2], int16_t x, int16_t y)
{
    mv[0] = x;
    mv[1] = y;
}

// The centre macroblock of a 3x3 picture with the motion of its neighbours in their records.
class H264MotionRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        slice_ = std::make_unique<RuxH264EncSlice>();
        for (RuxH264MbInfo& mb : mbs_) mb.mbType = RUX_H264_MB_INTER;
        Mb().mbType = RUX_H264_MB_INTER;
    }

    RuxH264MbInfo& Mb() { return mbs_[kCentre]; }
    RuxH264MbInfo& Left() { return mbs_[kCentre - 1]; }
    RuxH264MbInfo& Top() { return mbs_[kCentre - kWidthMbs]; }
    RuxMEContext& Me() { return slice_->me; }

    // The prediction caches as the decision loads them before it searches.
    void LoadCaches()
    {
        RuxH264LoadMbNeighboursL0(&Mb(), kAllAbove, kWidthMbs, Me().mvCache, Me().refIdxCache);
    }
    void Update(uint32_t noBounding)
    {
        RuxMEUpdateMBStruct_(boundsX_, boundsY_, slice_.get(), &Mb(), noBounding);
    }
    void ExpectBlock(uint32_t block, int16_t mvX, int16_t mvY, int16_t mvdX, int16_t mvdY,
                     const std::string& what)
    {
        EXPECT_EQ(Mb().mv[block][0], mvX) << what << " block " << block;
        EXPECT_EQ(Mb().mv[block][1], mvY) << what << " block " << block;
        EXPECT_EQ(Mb().mvd[block][0], mvdX) << what << " block " << block;
        EXPECT_EQ(Mb().mvd[block][1], mvdY) << what << " block " << block;
    }

    RuxH264MbInfo mbs_[9] = {};
    std::unique_ptr<RuxH264EncSlice> slice_;
    int16_t boundsX_[2] = {-1000, 1000};
    int16_t boundsY_[2] = {-1000, 1000};
};

// P_Skip keeps its predicted vector, far as it points: the compensation bounds it.
TEST_F(H264MotionRecord, SkipStoresItsPredictionUnboundedWithZeroDifferences)
{
    LoadCaches();
    Set(Me().mvPSkip[0], -400, 12);
    Mb().partition = 9;
    boundsX_[0] = -72;
    boundsX_[1] = 72;
    for (uint32_t k = 0; k < 16; ++k)
    {
        Mb().mvd[k][0] = 5;  // left from an earlier try of the macroblock
        Mb().mvd[k][1] = 5;
    }
    Update(0);
    for (uint32_t k = 0; k < 16; ++k) ExpectBlock(k, -400, 12, 0, 0, "P_Skip");
}

// The base layer bounds the 16x16 vector and charges its difference from the bounded vector
// against the search's prediction; the enhancement layer uses the vector as it is and predicts
// it again by the median rule unless its flag holds the inherited prediction.
TEST_F(H264MotionRecord, SixteenBySixteenBoundingAndPrediction)
{
    // Neighbours A (4, 4), B (8, -8), C (12, 0): the median is (8, 0).
    for (int16_t(&mv)[2] : Left().mv) Set(mv, 4, 4);
    for (int16_t(&mv)[2] : Top().mv) Set(mv, 8, -8);
    for (int16_t(&mv)[2] : mbs_[kCentre - kWidthMbs + 1].mv) Set(mv, 12, 0);
    boundsX_[1] = 60;
    struct Row
    {
        const char* name;
        uint32_t noBounding;
        uint8_t flag;
        int16_t mv[2];
        int16_t mvd[2];
    };
    const Row rows[] = {
        {"base layer beyond the right bound", 0, 0, {60, 8}, {50, 12}},
        {"enhancement, predicted again", 1, 0, {90, 8}, {82, 8}},
        {"enhancement, inherited prediction", 1, 1, {90, 8}, {80, 12}},
    };
    for (const Row& row : rows)
    {
        LoadCaches();
        for (int16_t(&mv)[2] : Me().mv16x16) Set(mv, 90, 8);
        Set(Me().pmv16x16, 10, -4);
        Mb().partition = 0;
        Mb().motionPredictionFlags[0] = row.flag;
        Update(row.noBounding);
        for (uint32_t k = 0; k < 16; ++k)
            ExpectBlock(k, row.mv[0], row.mv[1], row.mvd[0], row.mvd[1], row.name);
        EXPECT_EQ(Me().mv16x16[3][0], row.mv[0]) << row.name << ": the context slot";
    }
}

// P_8x8 with sub-types (1, 0, 0, 0): the lower 8x4 of quadrant 0 has its top-right neighbour in
// quadrant 1, not yet coded, so the upper-left one replaces it, whatever the search left in the
// cache there.
TEST_F(H264MotionRecord, LowerEightByFourOfTheFirstQuadrantPredictsFromD)
{
    Set(Left().mv[5], -20, 6);  // beside row 0: D of the lower 8x4, A of the upper
    Set(Left().mv[7], 4, 40);   // beside row 1: A of the lower 8x4
    LoadCaches();
    Set(Me().mvCache[1][3], 100, -100);  // quadrant 1 as the search left it
    for (uint32_t k = 0; k < 4; ++k)
    {
        Set(Me().mv8x4[0][k], k < 2 ? 10 : 30, k < 2 ? 10 : -2);
        for (uint32_t q = 1; q < 4; ++q) Set(Me().mv8x8[q][k], 0, 0);
    }
    Mb().partition = 3;
    const uint8_t subTypes[4] = {1, 0, 0, 0};
    std::copy(std::begin(subTypes), std::end(subTypes), Mb().sub_mb_type);
    Update(0);
    // median(A (4, 40), B (10, 10), D (-20, 6)) = (4, 10).
    for (uint32_t k : {2u, 3u}) ExpectBlock(k, 30, -2, 26, -12, "lower 8x4");
    EXPECT_EQ(slice_->mvdCache[2][2][0], 26);
    EXPECT_EQ(slice_->mvdCache[2][2][1], -12);
    EXPECT_EQ(Me().mvCache[2][1][0], 30);
}

// An enhancement 16x8 macroblock with flags (1, x, 0, x): the upper half keeps the inherited
// prediction; the lower half is predicted again after the upper one entered the caches. With an
// intra left neighbour only B, the upper half, has reference 0, so it is the prediction.
TEST_F(H264MotionRecord, SecondSixteenByEightSeesTheFirstInTheCaches)
{
    Left().mbType = RUX_H264_MB_I_16X16;
    for (int16_t(&mv)[2] : Top().mv) Set(mv, 50, 50);
    LoadCaches();
    Set(Me().mv16x8[0], 20, -4);
    Set(Me().mv16x8[1], 20, -4);
    Set(Me().mv16x8[2], 24, 0);
    Set(Me().mv16x8[3], 24, 0);
    Set(Me().pmv16x8[0], 7, 7);
    Set(Me().pmv16x8[1], 99, 99);
    Mb().partition = 1;
    const uint8_t flags[4] = {1, 1, 0, 0};
    std::copy(std::begin(flags), std::end(flags), Mb().motionPredictionFlags);
    Update(1);
    for (uint32_t k = 0; k < 8; ++k) ExpectBlock(k, 20, -4, 13, -11, "upper 16x8");
    for (uint32_t k = 8; k < 16; ++k) ExpectBlock(k, 24, 0, 4, 4, "lower 16x8");
}

// Every partition's vector is bounded by the macroblock's bounds less four times its offset in
// the macroblock, so that its own block stays within the macroblock's reach.
TEST_F(H264MotionRecord, PartitionsAreBoundedAtTheirOffsets)
{
    struct Row
    {
        const char* name;
        uint8_t type;
        uint8_t subTypes[4];
    };
    const Row rows[] = {
        {"16x16", 0, {}},
        {"16x8", 1, {}},
        {"8x16", 2, {}},
        {"8x8", 3, {0, 0, 0, 0}},
        {"sub 8x8", 4, {1, 2, 3, 1}},
        {"sub 8x8 again", 3, {3, 1, 2, 2}},
    };
    boundsX_[0] = -300;
    boundsX_[1] = 200;
    boundsY_[0] = -250;
    boundsY_[1] = 150;
    for (const Row& row : rows)
        for (int16_t far : {-2000, 2000})
        {
            LoadCaches();
            RuxMEContext& me = Me();
            for (auto* slots : {me.mv16x16, me.mv16x8, me.mv8x16, me.mv4x4})
                for (uint32_t i = 0; i < (slots == me.mv4x4 ? 16u : 4u); ++i)
                    Set(slots[i], far, static_cast<int16_t>(-far));
            for (uint32_t q = 0; q < 4; ++q)
                for (uint32_t k = 0; k < 4; ++k)
                    for (auto* shape : {me.mv8x8, me.mv8x4, me.mv4x8})
                        Set(shape[q][k], far, static_cast<int16_t>(-far));
            Mb().partition = row.type;
            std::copy(std::begin(row.subTypes), std::end(row.subTypes), Mb().sub_mb_type);
            Update(0);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                {
                    // The partition's top-left 4x4 block, by the type.
                    const uint32_t q = 2 * (y / 2) + x / 2;
                    uint32_t px = x, py = y;
                    if (row.type == 0)
                        px = py = 0;
                    else if (row.type == 1)
                        px = 0, py = y & 2;
                    else if (row.type == 2)
                        px = x & 2, py = 0;
                    else if (row.subTypes[q] == 0)
                        px = x & 2, py = y & 2;
                    else if (row.subTypes[q] == 1)
                        px = x & 2;
                    else if (row.subTypes[q] == 2)
                        py = y & 2;
                    const int32_t dx = 16 * static_cast<int32_t>(px);
                    const int32_t dy = 16 * static_cast<int32_t>(py);
                    const int16_t expectedX =
                        static_cast<int16_t>(far < 0 ? boundsX_[0] - dx : boundsX_[1] - dx);
                    const int16_t expectedY =
                        static_cast<int16_t>(far < 0 ? boundsY_[1] - dy : boundsY_[0] - dy);
                    const uint32_t block = BlockAt(x, y);
                    EXPECT_EQ(Mb().mv[block][0], expectedX) << row.name << " block " << block;
                    EXPECT_EQ(Mb().mv[block][1], expectedY) << row.name << " block " << block;
                }
        }
}

TEST_F(H264MotionRecord, UnknownPartitionTypesAreProgrammingErrors)
{
    struct Row
    {
        uint8_t type;
        uint8_t subType;
    };
    for (const Row row : {Row{7, 0}, Row{12, 0}, Row{4, 4}})
    {
        SCOPED_TRACE(testing::Message() << int(row.type) << "/" << int(row.subType));
        Mb().partition = row.type;
        Mb().sub_mb_type[1] = row.subType;
        EXPECT_DEATH(Update(0), "\\(0\\)");
    }
}

// The temporal id by the picture's index in the frame list: a group of four in modes 3 and 4,
// every picture after the first at 2 in modes up to 2.
TEST(H264MotionTemporalId, FollowsTheIndexInTheGroup)
{
    struct Row
    {
        uint32_t mode;
        uint8_t ids[8];
    };
    const Row rows[] = {
        {3, {0, 3, 2, 3, 1, 3, 2, 3}},
        {4, {0, 3, 2, 3, 1, 3, 2, 3}},
        {2, {0, 2, 2, 2, 2, 2, 2, 2}},
        {0, {0, 2, 2, 2, 2, 2, 2, 2}},
    };
    RuxH264Picture picture{};
    sqLyrData layer{};
    layer.recPicture = &picture;
    for (const Row& row : rows)
        for (uint32_t n = 0; n < 8; ++n)
        {
            layer.tMode = row.mode;
            picture.temporalPosition = n;
            layer.temporal_id = 9;
            RuxMESetTemporalId_(&layer);
            EXPECT_EQ(layer.temporal_id, row.ids[n]) << "mode " << row.mode << ", picture " << n;
        }
}
}  // namespace
