// The encoder's two- and three-layer streams checked from outside. Each configuration is coded
// once from the lavfi testsrc2 frames of the encoder input fixture (tMode 4, fixed QP, CAVLC on
// the base layer), and that one stream is then decoded by every decoder that applies:
//   - our decoder, for every layer as target, with every loop mode (decLoopMode 0, 1, 2; the
//     base layer alone always decodes multi-loop), fed as the SVC front end feeds it: every
//     picture it hands out equals the encoder's reconstruction of that layer picture, bit for bit;
//   - for the all-CAVLC two-layer streams, ffmpeg on the base layer alone (without NAL unit types
//     14, 15 and 20 and the PPSs of the subset SPSs), silently at -v error: the same base pictures.
//   - for three rows (two and three layers), libopenh264's decoder (2.3.1) asked for the top
//     layer, fed the same stream: the encoder's top-layer pictures. Our parameter sets, prefix
//     units and their order are what it takes; it lacks what those rows keep out through the
//     encoder's test seam: it refuses a base-mode macroblock ("iBaseModeFlag (1) != 0,
//     inter-layer prediction not supported."); with base mode, or all inter-layer prediction,
//     kept out of macroblocks but no_inter_layer_pred_flag 0 it fails on the first enhancement
//     slice ("DecodeCurrentAccessUnit() failed (459806)") and overruns its own buffers, so the
//     rows send no inter-layer prediction at all; and it filters with
//     disable_deblocking_filter_idc 3 otherwise than the two-stage filter (the first picture
//     differs), so they send 2. After its first refusal it answers 18 (reference lost, no
//     parameter sets) for every access unit up to the next IDR picture.
//   - every prefix unit says what ITU-T H.264 G.7.4.1.1 asks of one: dependency_id and
//     quality_id 0, no_inter_layer_pred_flag 1, and the nal_ref_idc, IDR-ness and temporal_id of
//     the base-layer slice it precedes.
// Graceful degradation is on with its best spatial level of one layer held above 0 and a fixed QP
// that never moves the ladder, so that layer's pictures of the highest temporal ids go out as
// skipped slices at known positions and their inferred reconstruction is checked like any other.
// Covering set (one row per stream): every pair of layer count and slice tasks (1, 4), of entropy
// mode and tasks, and of layer count and entropy mode; the 8x8 transform on the top layer with
// codec versions 2 and 3 (whose non-zero residual marks differ); refinement of inherited motion on
// and off; concealment of the top layer (temporal id 3, and 2 and 3; of three layers too, where
// every inferred macroblock predicts its residual over middle ones that predicted theirs) and of
// the middle one; the top layer's unreferenced pictures reconstructed on request (compared) and not
// (not compared); one stream per operating mode with all levels low, medium and high, whose base
// layers ffmpeg decodes too.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "RuxH264Decoder.h"
#include "RuxH264EncLayerStreams.h"
#include "RuxH264EncoderModule.h"

namespace
{
using namespace rux::h264layers;

struct Row
{
    LayersCfg cfg;
    bool outside;           // ffmpeg decodes its base layer too
    bool openh264 = false;  // libopenh264's decoder decodes its top layer too
};

std::string Describe(const Row& r)
{
    const LayersCfg& c = r.cfg;
    std::string name = std::to_string(c.layers) + "layers_" + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + "_" + std::to_string(c.frames) + "frames_tasks" +
                       std::to_string(c.tasks) + (c.cabacAbove ? "_CABACabove" : "_CAVLC") +
                       "_t8x8_" + std::to_string(c.transform8x8) + "_v" +
                       std::to_string(c.codecVersion) + "_refine" +
                       std::to_string(c.refineInherited);
    if (c.concealLayer)
        name += "_conceal" + std::to_string(c.concealLayer) + "at" + std::to_string(c.concealLevel);
    if (c.operatingMode)
        name += "_mode" + std::to_string(c.operatingMode->complexity) +
                std::to_string(c.operatingMode->rate) +
                std::to_string(c.operatingMode->scalability);
    if (c.svcToolsOff)
        name += "_svcToolsOff" + std::to_string(c.svcToolsOff);
    return name + (c.reconstructAll ? "_reconstructAll" : "");
}

void PrintTo(const Row& r, std::ostream* os)
{
    *os << Describe(r);
}

constexpr RuxH264OperatingMode kAllLow{0, 0, 0};
constexpr RuxH264OperatingMode kAllMedium{1, 1, 1};
constexpr RuxH264OperatingMode kAllHigh{2, 2, 2};
constexpr uint32_t kOpenh264Lacks =
    RUX_H264_ENC_SVC_INTER_LAYER | RUX_H264_ENC_SVC_DEBLOCK_SECOND_STAGE;

// clang-format off
const Row kRows[] = {
    //  input      width height layers frames tasks CABAC t8x8 version refine qp conceal level all
    {{"testsrc2",  640,  360,   2,    30,    1,   false, 1,   3,      1,    30, 1,      1,    1}, true},
    {{"testsrc2",  640,  360,   2,    16,    4,   false, 3,   2,      0,    30, 1,      2,    1}, true},
    {{"testsrc2",  640,  360,   2,    16,    1,   true,  2,   2,      1,    30, 1,      1,    0}, false},
    {{"testsrc2", 1280,  720,   3,     8,    4,   true,  1,   3,      1,    30, 1,      2,    1}, false},
    {{"testsrc2", 1280,  720,   3,     4,    1,   false, 2,   2,      0,    30, 1,      1,    1}, false},
    {{"testsrc2",  640,  360,   3,     4,    4,   true,  1,   2,      1,    30, 2,      1,    1}, false},
    // One stream per operating mode (low, low, low), (medium, medium, medium), (high, high, high):
    // the mode sets the layer count, temporal mode, entropy modes, 8x8 transform and profile.
    {{"testsrc2",  352,  288,   1,     6,    1,   false, 0,   2,      1,    30, 0,      0,    1, &kAllLow}, true},
    {{"testsrc2",  352,  288,   2,     6,    2,   false, 0,   2,      1,    30, 0,      0,    1, &kAllMedium}, true},
    {{"testsrc2",  640,  360,   3,     5,    2,   false, 0,   2,      1,    30, 0,      0,    1, &kAllHigh}, true},
    // Base mode alone kept out (intra over intra base macroblocks, partitions sent, motion and
    // residual still predicted), under CABAC: our decoder only.
    {{"testsrc2",  640,  360,   2,     4,    4,   true,  1,   3,      1,    30, 0,      0,    1, nullptr, RUX_H264_ENC_SVC_BASE_MODE}, false},
    // libopenh264's decoder on the top layer too, with the tools it lacks kept out (see above).
    {{"testsrc2",  640,  360,   2,     6,    1,   false, 0,   2,      1,    30, 0,      0,    1, nullptr, kOpenh264Lacks}, true, true},
    {{"testsrc2",  640,  360,   2,     6,    4,   false, 0,   2,      0,    30, 0,      0,    1, nullptr, kOpenh264Lacks}, true, true},
    {{"testsrc2",  640,  360,   3,     6,    2,   false, 0,   2,      1,    30, 0,      0,    1, nullptr, kOpenh264Lacks}, true, true},
};
// clang-format on

// Each prefix unit against the base-layer slice that follows it and the picture it belongs to.
void ExpectPrefixUnitsConform(const LayeredStream& s)
{
    const std::vector<Bytes> units = rux::h264ffmpeg::SplitAnnexB(s.stream);
    size_t picture = 0;
    uint32_t prefixes = 0;
    for (size_t i = 0; i + 1 < units.size(); ++i)
    {
        const Bytes& prefix = units[i];
        const Bytes& slice = units[i + 1];
        if (prefix.empty() || (prefix[0] & 0x1F) != 14)
            continue;
        ++prefixes;
        ASSERT_GE(prefix.size(), 4u);
        ASSERT_FALSE(slice.empty());
        const uint8_t sliceType = slice[0] & 0x1F;
        ASSERT_TRUE(sliceType == 1 || sliceType == 5) << "unit " << i + 1 << " after a prefix";
        // A base slice that starts a picture (first_mb_in_slice 0) moves on to the next one.
        if (prefixes > 1 && slice.size() > 1 && (slice[1] & 0x80) != 0)
            ++picture;
        ASSERT_LT(picture, s.layers[0].size());
        SCOPED_TRACE("prefix unit " + std::to_string(i) + ", picture " + std::to_string(picture));
        EXPECT_EQ(prefix[0] & 0x60, slice[0] & 0x60) << "nal_ref_idc";
        EXPECT_EQ(prefix[1] >> 6 & 1, sliceType == 5 ? 1 : 0) << "idr_flag";
        EXPECT_EQ(prefix[2] >> 7, 1) << "no_inter_layer_pred_flag";
        EXPECT_EQ(prefix[2] & 0x7F, 0) << "dependency_id and quality_id";
        EXPECT_EQ(prefix[3] >> 5, s.layers[0][picture].temporalId) << "temporal_id";
    }
    EXPECT_GE(prefixes, s.layers[0].size());
}

class H264EncLayers : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxH264EncoderInitialize());
        ASSERT_TRUE(RuxH264DecoderInitialize());
    }
    void TearDown() override
    {
        RuxH264DecoderUninitialize();
        RuxH264EncoderUninitialize();
    }
};

TEST_P(H264EncLayers, EveryDecoderGivesTheReconstructionOfEveryLayer)
{
    const Row& row = GetParam();
    const LayersCfg& c = row.cfg;
    const std::string name = Describe(row);
    LayeredStream s;
    ASSERT_NO_FATAL_FAILURE(EncodeLayers(c, &s));

    // The held ladder conceals exactly the chosen layer's pictures of the left-out temporal ids.
    for (uint32_t k = 0; k < c.layers; ++k)
        for (size_t p = 0; p < s.layers[k].size(); ++p)
        {
            const LayerPicture& picture = s.layers[k][p];
            const bool leftOut =
                k == c.concealLayer && k > 0 && picture.temporalId >= (c.concealLevel == 2 ? 2 : 3);
            EXPECT_EQ(picture.concealed, leftOut) << "layer " << k << " picture " << p;
            // A left-out picture is one skipped slice; a coded one has a slice per task at least.
            if (leftOut)
                EXPECT_EQ(picture.units, 1u) << "layer " << k << " picture " << p;
            else
                EXPECT_GE(picture.units, c.tasks) << "layer " << k << " picture " << p;
        }

    ExpectPrefixUnitsConform(s);
    for (uint32_t k = 0; k < c.layers; ++k)
        for (uint32_t mode : {0u, 1u, 2u})
        {
            // The base layer alone always decodes multi-loop.
            if (k == 0 && mode != 2)
                continue;
            ExpectLayerAgrees(s, k, DecodeWithOurs(s.stream, k, mode),
                              "our decoder, loop mode " + std::to_string(mode));
        }
    if (row.openh264)
        ExpectLayerAgrees(s, c.layers - 1, DecodeTopWithOpenh264(name, s.stream), "libopenh264");
    if (!row.outside)
        return;
    ExpectLayerAgrees(s, 0, DecodeBaseWithFfmpeg(name, s.stream), "ffmpeg");
}

INSTANTIATE_TEST_SUITE_P(Rows, H264EncLayers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return "row" + std::to_string(info.index + 1) + "_" +
                                    Describe(info.param);
                         });

}  // namespace
