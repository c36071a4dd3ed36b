// Slice preparation and slice decoding of layered streams through the decoder's NAL unit entry:
// the spatial relation an enhancement layer is set up with, the refusals of preparation, the
// range of a skipped slice and single-loop output.
#include <gtest/gtest.h>

#include <cstring>

#include "RuxH264DecSlice.h"
#include "RuxH264DecTestFixture.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxH264LayeredStreams.h"
#include "RuxH264Status.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
using rux::h264layers::Bytes;
using rux::h264layers::LayerShape;
using rux::h264layers::LayerWriter;

class H264DecLayered : public RuxH264DecTestFixture
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(ConstructDecoder(3)); }
    uint32_t Decode(const Bytes& unit, uint8_t refPath = 1, uint32_t* layerOut = nullptr)
    {
        uint32_t out = 0;
        const uint32_t status =
            RuxH264DecoderDecode(d, unit.data(), unit.size(), refPath, timestamp, &out);
        if (layerOut)
            *layerOut = out;
        return status;
    }
    // The parameter sets of every writer, then the base layer's flat IDR picture.
    void StartWith(std::vector<LayerWriter*> writers, uint32_t layers, uint32_t loopMode)
    {
        ASSERT_EQ(RuxH264DecoderSetNumSLyrsToDecode(d, layers, loopMode), 0u);
        for (LayerWriter* w : writers)
        {
            ASSERT_EQ(Decode(w->Sps()), 0u);
            ASSERT_EQ(Decode(w->Pps()), 0u);
        }
        uint32_t layerOut = 0;
        ASSERT_EQ(Decode(writers[0]->FlatIdrSlice(26), 1, &layerOut), 0u);
        ASSERT_EQ(layerOut, 1u);
    }

    uint32_t timestamp = 3000;
};

// Exactly twice the base is dyadic; the base's own size without offsets is a same-resolution
// refinement (no upsampler); any other ratio, or the same size reached through offsets, is
// refused with 42 and leaves the set-up pending.
TEST_F(H264DecLayered, AnEnhancementLayerIsSetUpByItsRatioToTheBase)
{
    const struct
    {
        const char* what;
        uint32_t baseMbs, enhancementMbs;
        int16_t offset;  // each scaled reference-layer offset, in the SPS
        int32_t sMode;   // -1: refused with 42
    } cases[] = {
        {"twice the base", 4, 8, 0, RUX_H264_SMODE_OneToTwo},
        {"the base's size", 4, 4, 0, RUX_H264_SMODE_OneToOne},
        {"one and a half times the base", 4, 6, 0, -1},
        {"twice the base's size less offsets to the base's", 4, 8, 16, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test.Destruct();
        ASSERT_NE(test.Construct(4, 3, 1, allocator.get()), nullptr);
        d = test.decoder;
        LayerWriter base({c.baseMbs, c.baseMbs, 0, 0, 0}, 0, false);
        LayerWriter upper({c.enhancementMbs, c.enhancementMbs, 1, 0, 0}, 1, false);
        StartWith({&base, &upper}, 2, 2);
        RuxH264Sps& sps = d->subsetSpsList[1];
        sps.seq_scaled_ref_layer_left_offset = sps.seq_scaled_ref_layer_right_offset = c.offset;
        sps.seq_scaled_ref_layer_top_offset = sps.seq_scaled_ref_layer_bottom_offset = c.offset;
        const uint16_t n = static_cast<uint16_t>(c.enhancementMbs * c.enhancementMbs);
        LogCapture log;
        const uint32_t status =
            Decode(upper.SkippedSlice(true, 0, RUX_CODEC_SLICE_EI, 0, n - 1, 26));
        const RuxH264SQLyrData* layer = d->sqLyrDataList[1];
        if (c.sMode < 0)
        {
            EXPECT_EQ(status, 42u);
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Unsupported spatial scalability type"), 2u);
            EXPECT_EQ(d->interLayerSetupPending, 1);
            continue;
        }
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(d->interLayerSetupPending, 0);
        EXPECT_EQ(layer->sMode, c.sMode);
        EXPECT_EQ(layer->upsampleIntraMb == nullptr, c.sMode == RUX_H264_SMODE_OneToOne);
        EXPECT_EQ(d->sqLyrDataRListBuff[0][1]->sMode, c.sMode);
    }
}

// A skipped slice whose range runs past the layer's last macroblock is invalid.
TEST_F(H264DecLayered, ASkippedSliceRunningPastThePictureIsInvalid)
{
    LayerWriter base({4, 3, 0, 0, 0}, 0, false);
    LayerWriter upper({8, 6, 1, 0, 0}, 1, false);
    StartWith({&base, &upper}, 2, 2);
    LogCapture log;
    EXPECT_EQ(Decode(upper.SkippedSlice(true, 0, RUX_CODEC_SLICE_EI, 40, 8, 26)), 33u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid bitstream"), 1u);
    EXPECT_EQ(d->sqLyrDataList[1]->mbs[47].decoded, 0);
}
// The inter macroblocks of a skipped slice in the top layer name their reference picture by its
// place in the frame list, as those of every other slice do, for the deblocking filter.
TEST_F(H264DecLayered, ASkippedSliceNamesItsReferencePicturesAsOtherSlicesDo)
{
    LayerWriter base({4, 3, 0, 0, 0}, 0, false);
    LayerWriter upper({8, 6, 1, 0, 0}, 1, false);
    StartWith({&base, &upper}, 2, 2);
    ASSERT_EQ(Decode(upper.SkippedSlice(true, 0, RUX_CODEC_SLICE_EI, 0, 47, 26)), 0u);
    // Two P pictures: the second predicts from the first, which the pool holds after the IDR.
    for (uint16_t frameNum = 1; frameNum <= 2; ++frameNum)
    {
        timestamp += 3000;
        ASSERT_EQ(Decode(base.SkippedPSlice(frameNum, 26)), 0u);
        ASSERT_EQ(Decode(upper.SkippedSlice(false, frameNum, RUX_CODEC_SLICE_EP, 0, 47, 26)), 0u);
    }
    const RuxH264SQLyrData* layer = d->curLyrList[1];
    const RuxH264Picture* reference = d->sliceCtx[0]->refPicList0[0];
    const RuxFrameList* fl = layer->frameList;
    int32_t slot = -1;
    for (uint32_t k = 0; k < fl->numPictures; ++k)
        if (fl->pictures[k] == reference)
            slot = static_cast<int32_t>(k);
    ASSERT_GT(slot, 0);  // not 0, which the list index would be
    for (uint32_t i = 0; i < layer->numMbs; ++i)
    {
        ASSERT_GT(layer->mbs[i].mbType, RUX_H264_MB_I_BL) << i;
        for (int8_t refIdx : layer->mbs[i].refIdx) ASSERT_EQ(refIdx, slot) << i;
    }
}

// In single-loop decoding only the target layer is reconstructed; loop mode 1 is single-loop off
// the reference path. Asking for the base layer then gives 45, without a log.
TEST_F(H264DecLayered, ALowerLayerOfASingleLoopPictureIsNotHandedOut)
{
    const struct
    {
        uint32_t loopMode;
        uint8_t refPath;
        uint32_t status;
    } rows[] = {
        {1, 0, 45},
        {1, 1, 0},
        {0, 1, 45},
        {2, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << "loop mode " << row.loopMode << " reference path " << int(row.refPath));
        test.Destruct();
        ASSERT_NE(test.Construct(4, 3, 1, allocator.get()), nullptr);
        d = test.decoder;
        LayerWriter base({4, 3, 0, 0, 0}, 0, true);
        LayerWriter upper({8, 6, 1, 0, 0}, 1, true);
        StartWith({&base, &upper}, 2, row.loopMode);
        uint32_t layerOut = 0;
        ASSERT_EQ(Decode(upper.FlatIdrSlice(26), 1, &layerOut), 0u);
        ASSERT_EQ(layerOut, 2u);
        timestamp += 3000;
        ASSERT_EQ(Decode(base.SkippedPSlice(1, 26), row.refPath, &layerOut), 0u);
        ASSERT_EQ(layerOut, 1u);
        LogCapture log;
        RuxYuv420Image image;
        ASSERT_NE(RuxYuv420ImageConstructDefault(&image, allocator.get()), nullptr);
        RuxH264DecodedImageInfo info;
        uint8_t interpolated = 0;
        EXPECT_EQ(RuxH264DecoderGetYuv420Image(d, 0, &image, &info, &interpolated), row.status);
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 0u);
        RuxYuv420ImageDestruct(&image);
    }
}

// An MGS layer whose SPS asks for more reference pictures at an IDR decodes into its base layer's
// frame list; without a base layer it is refused with 2 and its message.
TEST_F(H264DecLayered, AnMgsLayerWithoutItsBaseIsRefused)
{
    LayerWriter quality({4, 3, 0, 1, 0}, 1, false);
    ASSERT_EQ(Decode(quality.Sps()), 0u);
    ASSERT_EQ(Decode(quality.Pps()), 0u);
    // A quality layer whose base layer record was never built: it has no frame list.
    RuxH264SQLyrData* layer = d->sqLyrDataList[1];
    ASSERT_NE(layer->baseLayer, nullptr);
    ASSERT_EQ(layer->baseLayer->frameList, nullptr);
    layer->nal_ref_idc = 1;
    layer->nal_unit_type = 20;
    layer->idr_flag = 1;
    layer->quality_id = 1;
    RuxH264SliceContext* ctx = d->sliceCtx[0];
    ctx->idle = 0;
    auto prepare = [&]
    {
        const Bytes unit = quality.SkippedSlice(true, 0, RUX_CODEC_SLICE_EI, 0, 11, 26);
        // The RBSP after the four header bytes, as the NAL unit decoding leaves it.
        const uint32_t size = static_cast<uint32_t>(unit.size() - 4);
        EXPECT_TRUE(RuxH264SliceContextReserveRbsp(ctx, size));
        std::memcpy(ctx->rbspBuffer, unit.data() + 4, size);
        RuxBitstreamConstruct(&ctx->rbsp, ctx->rbspBuffer, size);
        RuxMutexGuard lock(&d->mutex);
        return RuxGetReadyToDecodeSlice(d, layer, ctx);
    };
    // The layer's buffers as its SPS had them built; then the SPS asks for more references.
    ASSERT_TRUE(test.BuildLayer(1, &d->subsetSpsList[1]));
    d->subsetSpsList[1].max_num_ref_frames = 2;
    LogCapture log;
    EXPECT_EQ(prepare(), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Trying to process an MGS enhancement layer without its base layer"),
              1u);
    ctx->idle = 1;
}
}  // namespace
