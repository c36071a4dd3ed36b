/*
 * These tests run the layer setup against an allocator that counts live blocks and can fail a
 * chosen request. Expected values are worked out by hand for tiny layers, mostly 4 by 3
 * macroblocks, whose corners and edges are easy to check. A small fixture supplies the dimensions
 * and links that construction reads. The tests that build layers also check that no block stays
 * live, both after normal teardown and after a failed construction.
 */
#include "RuxH264EncLayerSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RuxTestAllocator.h"

namespace
{

TEST(H264EncLayerSetup, IntraRefreshCycleVisitsEveryMacroblock)
{
    struct Case
    {
        uint32_t n, c, want;
    };
    // The cases cover each way out of the search. 99 mod 50 is 49, or m - 1, so 50 is kept; 3600
    // mod 600 is 0, so the search moves to 601, which leaves 595. 396 and 616 share 44, which
    // leads to the cap of 617.
    const Case cases[] = {
        {396, 50, 53},   {99, 50, 50},  {3600, 50, 53}, {3600, 600, 601},
        {396, 700, 617}, {1, 700, 700}, {396, 0, 0},    {396, 616, 617},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.n) + ", " + std::to_string(c.c));
        const uint32_t m = RuxH264AdjustIntraRefreshCycle(c.n, c.c);
        EXPECT_EQ(m, c.want);
        // A result of 0 has no cycle to walk, and 617 is returned without the remainder test, so
        // neither is walked.
        if (m == 0 || m == 617)
            continue;
        // A refresh stepping by n mod m through a cycle of m reaches every residue.
        std::vector<bool> seen(m, false);
        // For n = 99 and m = 50 the step is 49, so the walk goes 0, 49, 48 and so on down to 1,
        // touching all 50 positions in 50 steps.
        uint32_t at = 0;
        for (uint32_t i = 0; i < m; ++i, at = (at + c.n % m) % m) seen[at] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(m));
    }
}

TEST(H264EncLayerSetup, PpsInitFillsTheRecord)
{
    RuxH264Pps pps;
    // A non-zero fill exposes any field that is neither set nor cleared; the checks on
    // transform_8x8_mode_flag and chroma_qp_index_offset depend on it.
    std::memset(&pps, 0xA5, sizeof pps);
    RuxH264EncPpsInit(&pps, 3, 1, 1, 40, 1);
    EXPECT_EQ(pps.pic_parameter_set_id, 3);
    EXPECT_EQ(pps.seq_parameter_set_id, 1);
    EXPECT_EQ(pps.entropy_coding_mode_flag, 1);
    EXPECT_EQ(pps.pic_init_qp_minus26, 14);
    EXPECT_EQ(pps.constrained_intra_pred_flag, 1);
    EXPECT_EQ(pps.deblocking_filter_control_present_flag, 1);
    EXPECT_EQ(pps.transform_8x8_mode_flag, 0);
    EXPECT_EQ(pps.chroma_qp_index_offset, 0);
    // A qp below 26 checks that the stored difference keeps its sign.
    RuxH264EncPpsInit(&pps, 0, 0, 0, 10, 0);
    EXPECT_EQ(pps.pic_init_qp_minus26, -16);
}

// Holds the layer together with the parameter set it points to. The layer stores addresses inside
// this same object, so a TestLayer must stay where it was constructed and not be copied.
struct TestLayer
{
    RuxH264Sps sps{};
    sqLyrData layer{};
    TestLayer(uint32_t mbWidth, uint32_t mbHeight, bool lower, bool upper)
    {
        sps.max_num_ref_frames = 1;
        layer.sps = &sps;
        layer.mbWidth = static_cast<uint16_t>(mbWidth);
        layer.mbHeight = static_cast<uint16_t>(mbHeight);
        layer.widthPx = 16 * mbWidth;
        layer.heightPx = 16 * mbHeight;
        layer.numMbs = mbWidth * mbHeight;
        layer.tMode = 0;
        // Two pyramid levels together with meMethod 2 make a lowest layer take every optional step
        // of the frame list stage, including the source pyramid.
        layer.hmeNumLyrs = 2;
        layer.meMethod = 2;
        // Only the presence of a link matters to the buffers.
        layer.refLayer = lower ? &layer : nullptr;
        layer.upperLayer = upper ? &layer : nullptr;
    }
};

TEST(H264EncLayerSetup, PicturesFollowTheLinks)
{
    struct Case
    {
        bool lower, upper;
        bool full0, full1, res, intra, refresh;
    };
    // All four link combinations appear. The last row is the mixed case: a layer with neighbours
    // on both sides has pictures[0] but not pictures[1], next to its residual and intra pictures.
    const Case cases[] = {
        {false, false, true, true, false, false, true},
        {true, false, true, true, false, false, false},
        {false, true, false, false, true, true, true},
        {true, true, true, false, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.lower ? "lower " : "") + (c.upper ? "upper" : ""));
        RuxTestAllocator allocator;
        TestLayer t(4, 3, c.lower, c.upper);
        ASSERT_EQ(RuxH264EncLayerBuffersConstruct(&t.layer, 16, allocator.get()), &t.layer);
        EXPECT_EQ(t.layer.pictures[0] != nullptr, c.full0);
        EXPECT_EQ(t.layer.pictures[1] != nullptr, c.full1);
        EXPECT_EQ(t.layer.resPicture != nullptr, c.res);
        EXPECT_EQ(t.layer.intraPicture != nullptr, c.intra);
        EXPECT_EQ(t.layer.intraRefreshFlags != nullptr, c.refresh);
        EXPECT_EQ(t.layer.isLowest, c.lower ? 0 : 1);
        if (c.res)
        {
            EXPECT_EQ(t.layer.resPicture->isResPic, 1);
        }
        // The lines below dereference the list, so the test has to stop here if it is missing.
        ASSERT_NE(t.layer.frameList, nullptr);
        // The lowest layer's references carry their half-size pyramids, and its source has one.
        EXPECT_EQ(t.layer.frameList->pictures[0]->pyramidNext != nullptr, !c.lower);
        EXPECT_EQ(t.layer.inputPyramid != nullptr, !c.lower);
        if (!c.lower)
        {
            // The layer is 64 by 48 samples. Its source pyramid starts at half size, 32 by 24, and
            // the next level halves that again to 16 by 12.
            EXPECT_EQ(t.layer.inputPyramid->width, 32u);
            ASSERT_NE(t.layer.inputPyramid->pyramidNext, nullptr);
            EXPECT_EQ(t.layer.inputPyramid->pyramidNext->height, 12u);
        }
        // The layer's own input picture goes back with the buffers.
        ASSERT_TRUE(RuxH264EncLayerInputPictureConstruct(&t.layer));
        EXPECT_EQ(t.layer.inputPictureState, 2);
        EXPECT_EQ(t.layer.inputPicture->width, 64u);
        RuxH264EncLayerBuffersDestruct(&t.layer);
        EXPECT_EQ(t.layer.mbs, nullptr);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

TEST(H264EncLayerSetup, AvailabilityOffsetsAndVectorLimits)
{
    RuxTestAllocator allocator;
    TestLayer t(4, 3, false, false);
    ASSERT_NE(RuxH264EncLayerBuffersConstruct(&t.layer, 16, allocator.get()), nullptr);
    // Each value is 0x3F with the bits of the outside neighbours removed. Index 4 is row 1, column
    // 0, which loses bits 0 and 3: 0x3F - 0x09 = 0x36.
    const uint8_t* av = t.layer.availability;
    EXPECT_EQ(av[0], 0x30);   // top left: right and lower
    EXPECT_EQ(av[3], 0x28);   // top right: left and lower
    EXPECT_EQ(av[5], 0x3F);   // inside
    EXPECT_EQ(av[4], 0x36);   // left column: no left, no upper-left
    EXPECT_EQ(av[11], 0x0D);  // bottom right: upper-left, upper, left
    // Macroblock 5 lies at row 1, column 1, so one full bordered row and one macroblock are added:
    // 16 * 128 + 16 luma and 8 * 64 + 8 chroma samples.
    EXPECT_EQ(t.layer.mbs[5].lumaOffset, 16u * (64 + 64) + 16u);
    EXPECT_EQ(t.layer.mbs[5].chromaOffset, 8u * (32 + 32) + 8u);
    EXPECT_EQ(t.layer.mvLimitX[0][0], -72);
    EXPECT_EQ(t.layer.mvLimitX[0][1], 4 * 64 + 8);
    EXPECT_EQ(t.layer.mvLimitXFull[0][0], -8);
    EXPECT_EQ(t.layer.mvLimitXFull[3][1], 64 - 48 + 8);
    // Row 2 starts 32 samples down, or 128 quarter samples, and the upward limit adds the 72
    // allowed beyond the edge.
    EXPECT_EQ(t.layer.mvLimitY[2][0], -(128 + 72));
    EXPECT_EQ(t.layer.mvLimitYFull[2][1], 48 - 32 + 8);
    RuxH264EncLayerBuffersDestruct(&t.layer);

    // With a single row every macroblock touches both the top and the bottom edge, so the last
    // column keeps only its left neighbour, bit 3.
    TestLayer flat(4, 1, false, false);
    ASSERT_NE(RuxH264EncLayerBuffersConstruct(&flat.layer, 16, allocator.get()), nullptr);
    EXPECT_EQ(flat.layer.availability[3], 0x08);
    RuxH264EncLayerBuffersDestruct(&flat.layer);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(H264EncLayerSetup, EveryAllocationFailureLeavesNothing)
{
    for (bool lower : {false, true})
        for (bool upper : {false, true})
        {
            SCOPED_TRACE(std::string(lower ? "lower " : "") + (upper ? "upper" : ""));
            // Each pass fails a later request, using a new allocator and layer so that nothing
            // carries over. The loop ends at the first k beyond the number of requests, where
            // construction succeeds.
            for (long k = 1;; ++k)
            {
                RuxTestAllocator allocator;
                TestLayer t(2, 2, lower, upper);
                allocator.failOnce(k);
                sqLyrData* built = RuxH264EncLayerBuffersConstruct(&t.layer, 16, allocator.get());
                if (built)
                {
                    // The setup code itself requests at least 15 arrays for every link
                    // combination, so success at a k of 10 or less would mean that a failed
                    // request went unnoticed.
                    EXPECT_GT(k, 10);
                    RuxH264EncLayerBuffersDestruct(&t.layer);
                    EXPECT_EQ(allocator.liveBlocks(), 0u);
                    break;
                }
                // No teardown is called on this path, because the constructor has already released
                // everything before returning null. The printed k identifies the request that
                // failed.
                EXPECT_EQ(t.layer.frameList, nullptr) << k;
                EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
                EXPECT_EQ(allocator.badFrees(), 0u) << k;
            }
        }
}

}  // namespace
