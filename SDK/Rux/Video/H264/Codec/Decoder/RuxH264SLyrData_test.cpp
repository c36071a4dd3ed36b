// Layer buffers: geometry, sample offsets against a real padded picture, availability, the
// motion-vector limits against the 18-sample margin they must keep, who owns the shared frame
// list and limit tables, and every failed allocation.
#include "RuxH264SLyrData.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxH264DecoderTestLayers.h"
#include "RuxTestAllocator.h"

namespace
{
// A record as the decoder keeps it, zeroed, with an optional lower and upper layer.
struct Layer
{
    RuxH264SQLyrData record{};
    // The record points at this member, so a Layer must stay where it was constructed: a copy's
    // record would still refer to the first object's SPS.
    RuxH264Sps sps;
    explicit Layer(RuxH264Sps s) : sps(s) { record.sps = &sps; }
};

// The limits hold a 16x16 block within 18 samples of the picture: position 16c + mv / 4.
void ExpectLimitsKeepTheMargin(const RuxH264SQLyrData& layer)
{
    for (int32_t c = 0; c < layer.mbWidth; ++c)
    {
        // The limits are multiples of 4, so the division is exact and hides no rounding. Column 1
        // gives 16 + -136 / 4 = -18.
        ASSERT_EQ(16 * c + layer.mvLimitMinX[c] / 4, -18) << c;
        // The extra 16 moves from the block's left edge to its right edge, which is the side that
        // meets this limit.
        ASSERT_EQ(16 * c + layer.mvLimitMaxX[c] / 4 + 16, int32_t(layer.width) + 18) << c;
    }
    for (int32_t r = 0; r < layer.mbHeight; ++r)
    {
        ASSERT_EQ(16 * r + layer.mvLimitMinY[r] / 4, -18) << r;
        ASSERT_EQ(16 * r + layer.mvLimitMaxY[r] / 4 + 16, int32_t(layer.height) + 18) << r;
    }
}

// Checks the formulas at the picture's corners with literal numbers, then across every row and
// column through the margin they must keep.
TEST(H264LayerBuffers, GeometryOffsetsAndLimitsOf720p)
{
    RuxTestAllocator allocator;
    Layer layer(RuxH264TestSps(80, 45));
    ASSERT_EQ(RuxH264SLyrDataConstructBuffers(&layer.record, allocator.get()), &layer.record);
    const RuxH264SQLyrData& l = layer.record;
    EXPECT_EQ(l.numMbs, 3600u);
    EXPECT_EQ(l.decodedMbs, 3600u);
    EXPECT_EQ(l.width, 1280u);
    EXPECT_EQ(l.height, 720u);
    EXPECT_EQ(l.allocWidth, 1280u);
    EXPECT_EQ(l.allocHeight, 720u);
    EXPECT_EQ(l.mvLimitMinX[0], -72);
    EXPECT_EQ(l.mvLimitMaxX[79], 72);
    // The last row is 44: -64 * 44 - 72 = -2888. The first row's upper limit mirrors it with 4 *
    // 720 + 8.
    EXPECT_EQ(l.mvLimitMinY[44], -2888);
    EXPECT_EQ(l.mvLimitMaxY[0], 2888);
    ExpectLimitsKeepTheMargin(l);
    EXPECT_TRUE(l.ownsShared);
    EXPECT_TRUE(l.newBuffers);
    ASSERT_NE(l.frameList, nullptr);
    // 16 is 1 << (0 + 4), the smallest value the frame list formula yields.
    EXPECT_EQ(l.frameList->maxFrameNum, 16);
    EXPECT_EQ(l.frameList->tMode, 0u);

    // Column 2, row 1: the offsets address that macroblock in the decoder's padded picture.
    const RuxH264MbInfo& mb = l.mbs[1 * 80 + 2];
    // The luma pitch is 1280 + 64 = 1344, so 16 * 1344 + 32 = 21536; the chroma pitch is 640 + 32
    // = 672, so 8 * 672 + 16 = 5392.
    EXPECT_EQ(mb.lumaOffset, 21536u);
    EXPECT_EQ(mb.chromaOffset, 5392u);
    RuxH264Picture picture;
    ASSERT_NE(RuxH264PictureConstruct(&picture, 1280, 720, false, true, allocator.get()), nullptr);
    // The same offsets are worked out again from the pitches of a constructed picture, so a change
    // to the padding on one side alone fails here.
    EXPECT_EQ(mb.lumaOffset, 16 * picture.lumaPitch + 32);
    EXPECT_EQ(mb.chromaOffset, 8 * picture.chromaPitch + 16);
    RuxH264PictureDestruct(&picture);

    RuxH264SLyrDataDestructBuffers(&layer.record);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(layer.record.allocWidth, 1280u) << "the committed size stays";
}

TEST(H264LayerBuffers, AvailabilityOfSmallPicturesAndLimitsOfWideOnes)
{
    // Besides a 3x2 picture, the rows cover a single macroblock, a single column and a single row,
    // where neighbours are missing on more sides. Each lists one byte per macroblock, row by row.
    const struct
    {
        uint32_t w, h;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {3, 2, {0x30, 0x38, 0x28, 0x16, 0x1F, 0x0D}},
        {1, 1, {0x00}},
        {1, 3, {0x20, 0x24, 0x04}},
        {3, 1, {0x10, 0x18, 0x08}},
    };
    for (const auto& row : rows)
    {
        RuxTestAllocator allocator;
        Layer layer(RuxH264TestSps(row.w, row.h));
        ASSERT_NE(RuxH264SLyrDataConstructBuffers(&layer.record, allocator.get()), nullptr);
        const std::vector<uint8_t> got(layer.record.availDefault,
                                       layer.record.availDefault + row.w * row.h);
        EXPECT_EQ(got, row.bytes) << row.w << "x" << row.h;
        const std::vector<uint8_t> avail(layer.record.avail, layer.record.avail + row.w * row.h);
        // Right after a build the working map must equal the default one it was copied from.
        EXPECT_EQ(avail, row.bytes);
        RuxH264SLyrDataDestructBuffers(&layer.record);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }

    // More than 511 macroblocks wide or high: 16-bit limits would wrap.
    RuxTestAllocator allocator;
    Layer wide(RuxH264TestSps(600, 2));
    ASSERT_NE(RuxH264SLyrDataConstructBuffers(&wide.record, allocator.get()), nullptr);
    // 4 * 9600 + 8 = 38408 exceeds the 16-bit maximum of 32767. At 511 macroblocks the value is
    // 32712 and still fits; at 512 it is 32776.
    EXPECT_EQ(wide.record.mvLimitMaxX[0], 38408);
    EXPECT_EQ(wide.record.mvLimitMinX[599], -38408);
    ExpectLimitsKeepTheMargin(wide.record);
    RuxH264SLyrDataDestructBuffers(&wide.record);
    Layer high(RuxH264TestSps(1, 600));
    ASSERT_NE(RuxH264SLyrDataConstructBuffers(&high.record, allocator.get()), nullptr);
    EXPECT_EQ(high.record.mvLimitMaxY[0], 38408);
    ExpectLimitsKeepTheMargin(high.record);
    RuxH264SLyrDataDestructBuffers(&high.record);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(H264LayerBuffers, InterLayerPicturesOnlyUnderAnUpperLayer)
{
    RuxTestAllocator allocator;
    Layer lower(RuxH264TestSps(2, 2)), upper(RuxH264TestSps(4, 4));
    ASSERT_NE(RuxH264SLyrDataConstructBuffers(&lower.record, allocator.get()), nullptr);
    EXPECT_EQ(lower.record.levelPic, nullptr);
    EXPECT_EQ(lower.record.residualPic, nullptr);
    EXPECT_EQ(lower.record.intraCopyPic, nullptr);
    // The block count of a build without inter-layer pictures, which the last rebuild must reach
    // again exactly.
    const size_t without = allocator.liveBlocks();

    // The build only looks at whether upperLayer is set, so the upper record needs no buffers of
    // its own.
    lower.record.upperLayer = &upper.record;
    ASSERT_NE(RuxH264SLyrDataConstructBuffers(&lower.record, allocator.get()), nullptr);
    ASSERT_NE(lower.record.levelPic, nullptr);
    ASSERT_NE(lower.record.residualPic, nullptr);
    ASSERT_NE(lower.record.intraCopyPic, nullptr);
    EXPECT_TRUE(lower.record.levelPic->isResPic);
    EXPECT_TRUE(lower.record.residualPic->isResPic);
    // Two macroblocks are 32 samples, with a border of 32 on either side.
    EXPECT_EQ(lower.record.intraCopyPic->lumaPitch, 32u + 64u);
    EXPECT_GT(allocator.liveBlocks(), without) << "the rebuild released the old buffers first";

    // A rebuild without the upper layer gives everything of the first build back.
    lower.record.upperLayer = nullptr;
    ASSERT_NE(RuxH264SLyrDataConstructBuffers(&lower.record, allocator.get()), nullptr);
    // Equality catches both a leak from the two earlier builds and inter-layer pictures left
    // behind.
    EXPECT_EQ(allocator.liveBlocks(), without);
    RuxH264SLyrDataDestructBuffers(&lower.record);
    // The second call finds cleared pointers and ownsShared at 0, so nothing is left for it to
    // free.
    RuxH264SLyrDataDestructBuffers(&lower.record);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u) << "releasing twice gives nothing back twice";
}

TEST(H264LayerBuffers, QualityLayersAndCopiesShareWithoutFreeing)
{
    RuxTestAllocator allocator;
    // The copy starts with a 9x9 SPS, so the width of 32 and the SPS pointer checked later can
    // only come from the base record.
    Layer base(RuxH264TestSps(2, 2)), quality(RuxH264TestSps(2, 2)), copy(RuxH264TestSps(9, 9));
    quality.record.isQualityLayer = 1;
    quality.record.baseLayer = &base.record;
    // The quality record's own buffers are already built when the missing frame list stops it, so
    // the zero block count also shows that Fail returned them.
    EXPECT_EQ(RuxH264SLyrDataConstructBuffers(&quality.record, allocator.get()), nullptr)
        << "no frame list below yet";
    EXPECT_EQ(allocator.liveBlocks(), 0u);

    ASSERT_NE(RuxH264SLyrDataConstructBuffers(&base.record, allocator.get()), nullptr);
    ASSERT_NE(RuxH264SLyrDataConstructBuffers(&quality.record, allocator.get()), nullptr);
    EXPECT_EQ(quality.record.frameList, base.record.frameList);
    // This record owns its limit tables but only refers to the frame list, so the release must
    // free the one and spare the other.
    RuxH264SLyrDataDestructBuffers(&quality.record);
    EXPECT_EQ(base.record.frameList->numPictures, 4u) << "the lower layer keeps its list";

    // The copy was never built, so it also takes over the source's allocator, which is checked
    // below.
    ASSERT_NE(RuxH264SLyrDataCopyBuffers(&copy.record, &base.record), nullptr);
    EXPECT_EQ(copy.record.frameList, base.record.frameList);
    EXPECT_EQ(copy.record.mvLimitMaxX, base.record.mvLimitMaxX);
    EXPECT_NE(copy.record.mbs, base.record.mbs);
    EXPECT_EQ(copy.record.width, 32u);
    EXPECT_EQ(copy.record.sps, &base.sps);
    EXPECT_EQ(copy.record.allocator, allocator.get());
    // Ownership moved with the copy: releasing the source keeps what the copy uses.
    EXPECT_TRUE(copy.record.ownsShared);
    EXPECT_FALSE(base.record.ownsShared);
    // The source now frees only its own records and maps; the list read next through the copy must
    // still be intact.
    RuxH264SLyrDataDestructBuffers(&base.record);
    EXPECT_EQ(copy.record.frameList->numPictures, 4u);
    RuxH264SLyrDataDestructBuffers(&copy.record);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

// Moves a single allocation failure one step further each round until the build gets through
// untouched, once for Construct and once for Copy. The upper layer is set so that the inter-layer
// pictures, marks and lock are among the failing steps.
TEST(H264LayerBuffers, EveryFailedAllocationLeavesNothing)
{
    for (bool copy : {false, true})
        for (long k = 1;; ++k)
        {
            // Bounds the loop, which otherwise ends only when a build succeeds.
            ASSERT_LT(k, 200);
            RuxTestAllocator allocator;
            Layer source(RuxH264TestSps(3, 2)), upper(RuxH264TestSps(6, 4));
            Layer target(RuxH264TestSps(3, 2));
            source.record.upperLayer = &upper.record;
            target.record.upperLayer = &upper.record;
            if (copy)
            {
                // The source is built before the failure is armed, so only allocations made by the
                // copy can fail.
                ASSERT_NE(RuxH264SLyrDataConstructBuffers(&source.record, allocator.get()),
                          nullptr);
            }
            const size_t before = allocator.liveBlocks();
            allocator.failOnce(k);
            RuxH264SQLyrData* result =
                copy ? RuxH264SLyrDataCopyBuffers(&target.record, &source.record)
                     : RuxH264SLyrDataConstructBuffers(&target.record, allocator.get());
            const bool done = result != nullptr;
            if (!done)
            {
                // For a copy the baseline is what the source holds, so this also shows that the
                // failed copy freed none of it.
                EXPECT_EQ(allocator.liveBlocks(), before) << copy << " " << k;
                // The target was never built before, and a failure must not commit a size.
                EXPECT_EQ(target.record.allocWidth, 0u);
                EXPECT_EQ(target.record.frameList, nullptr);
                if (copy)
                {
                    EXPECT_TRUE(source.record.ownsShared) << "a failed copy takes nothing";
                }
            }
            RuxH264SLyrDataDestructBuffers(&target.record);
            // After a successful copy the target was the owner and has freed the shared buffers,
            // so the source may release only its own. In the Construct rounds the source was never
            // built and holds nothing.
            RuxH264SLyrDataDestructBuffers(&source.record);
            EXPECT_EQ(allocator.liveBlocks(), 0u) << copy << " " << k;
            EXPECT_EQ(allocator.badFrees(), 0u);
            if (done)
                break;
        }
}

// Base, dyadic and quality layer in sqLyrDataList and every reference row, one of them rebuilt:
// one owner per layer index, and destructing the decoder gives everything back once.
TEST(H264LayerBuffers, OneOwnerPerLayerThroughRebuildsAndDestruction)
{
    RuxTestAllocator allocator;
    {
        // The inner scope ends the decoder before the block counts are checked.
        RuxH264TestDecoder d;
        ASSERT_NE(d.Construct(1, 3, 3, allocator.get()), nullptr);
        RuxH264Sps base = RuxH264TestSps(4, 3), dyadic = RuxH264TestSps(8, 6),
                   quality = RuxH264TestSps(8, 6), rebuilt = RuxH264TestSps(10, 8, 2);
        // Layers are built from the bottom up because the quality layer takes its frame list from
        // the one below.
        ASSERT_TRUE(d.BuildLayer(0, &base));
        ASSERT_TRUE(d.BuildLayer(1, &dyadic));
        ASSERT_TRUE(d.BuildLayer(2, &quality, true));
        auto owners = [&](uint32_t k)
        {
            uint32_t n = 0;
            // ownsShared is 0 or 1, so the sum over the lists is the number of owners at that
            // index.
            d.ForEachList([&](RuxH264SQLyrData** list) { n += list[k]->ownsShared; });
            return n;
        };
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(owners(k), 1u) << k;
        d.ForEachList(
            [&](RuxH264SQLyrData** list)
            {
                // Each list's quality record must refer to the frame list of layer 1, whichever
                // record owns it.
                EXPECT_EQ(list[2]->frameList, d.decoder->sqLyrDataList[1]->frameList);
                EXPECT_EQ(list[0]->frameList, d.decoder->sqLyrDataRListBuff[2][0]->frameList);
            });

        // Layer 0 is rebuilt at another size and then back at the first, so ownership has to move
        // through two rebuilds while the old shared buffers are released.
        ASSERT_TRUE(d.BuildLayer(0, &rebuilt));
        ASSERT_TRUE(d.BuildLayer(0, &base));
        EXPECT_EQ(owners(0), 1u);
        d.ForEachList(
            [&](RuxH264SQLyrData** list)
            {
                EXPECT_EQ(list[0]->frameList, d.decoder->sqLyrDataList[0]->frameList);
                // Four macroblocks of 16 samples; a record left over from the 10x8 rebuild would
                // show 160.
                EXPECT_EQ(list[0]->width, 64u);
            });
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}
}  // namespace
