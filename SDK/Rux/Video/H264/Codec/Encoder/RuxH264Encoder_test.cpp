/*
 * Drives the H.264 encoder through construction, reconfiguration, picture coding, its setters and
 * getters, and its SEI units, and checks the results in the encoder's own records. A test fills a
 * Config, hands it to Build, which constructs the fixture's encoder_ with a fixed random source,
 * and then calls Encode, which leaves the picture's units in sink_. The flag built_ says whether
 * encoder_ is live, so tests that build in a loop destruct the encoder and clear the flag
 * themselves. Refusals are checked by their status numbers, often together with proof that nothing
 * was stored or leaked.
 */
#include "RuxH264Encoder.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxH264EncDriver.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264EncoderFixture.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264Sei.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"
#include "RuxVersion.h"

namespace
{

// A random source that always answers the same bytes, so idr_pic_id is known.
bool FixedRandom(void* buffer, size_t length)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(0xFF - i);  // 0xFF, 0xFE: 0xFEFF & 0x1FFF = 0x1EFF
    return true;
}

// The encoder settings together with up to three layers and the null-terminated pointer list the
// encoder takes. The pointers refer to this object's own layers, so a Config is passed by
// reference: a copy would still point into the original.
struct Config
{
    RuxH264EncCfg cfg;
    std::array<RuxH264EncSLyrCfg, 3> layers;
    // One entry more than there are layers, so a null remains behind the last pointer even with
    // three in use.
    std::array<RuxH264EncSLyrCfg*, 4> pointers{};

    explicit Config(uint32_t width = 1280, uint32_t height = 720, uint32_t numLayers = 3)
    {
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264EncCfgSetResolution(&cfg, width, height);
        // All three layers get defaults, also those not listed, so a test can list more of them
        // later or look at one that the encoder should have left alone.
        for (RuxH264EncSLyrCfg& l : layers) RuxH264EncSLyrCfgConstructDefault(&l);
        SetLayers(numLayers);
    }
    // Lists the first n layers, with n at most 3 so that the closing null survives. The list is
    // cleared first, which lets it shrink, and n = 0 gives an empty list.
    void SetLayers(uint32_t n)
    {
        pointers.fill(nullptr);
        for (uint32_t i = 0; i < n; ++i) pointers[i] = &layers[i];
    }
    RuxH264EncSLyrCfg* const* get() const { return pointers.data(); }
};

class H264Encoder : public RuxH264EncoderFixture
{
protected:
    // Constructs encoder_ and returns null on a refusal. built_ follows the result, so a failed
    // construction is not taken for a live encoder. An encoder that is already live must be
    // destructed before the next call.
    RuxH264Encoder* Build(const Config& c)
    {
        RuxH264Encoder* x = RuxH264EncoderConstructWithRandom_(&encoder_, &c.cfg, c.get(),
                                                               allocator_.get(), FixedRandom);
        built_ = x != nullptr;
        return x;
    }
    // Codes one picture of the given size and returns the encoder's status, or 0xFFFF, which no
    // test expects as a status, when the image itself cannot be made.
    uint32_t Encode(uint32_t width, uint32_t height, const uint32_t* kinds = nullptr,
                    uint64_t age = 0)
    {
        RuxYuv420Image image;
        if (!RuxYuv420ImageConstruct(&image, width, height, nullptr,
                                     RuxMallocAllocatorGetDefault()))
            return 0xFFFF;
        // The units of the previous picture are dropped, so sink_ holds those of the latest one
        // only.
        sink_.units.clear();
        const uint32_t status = RuxH264EncoderEncodeFromYuv420Image(
            &encoder_, kinds, &image, RuxH264EncTestSink::Lend, RuxH264EncTestSink::Deliver, &sink_,
            0, nullptr, age);
        RuxYuv420ImageDestruct(&image);
        return status;
    }
    // Takes the size from the settings in force, so the image follows a reconfiguration without
    // the test naming the new size.
    uint32_t Encode() { return Encode(encoder_.cfg.width, encoder_.cfg.height); }
};

// Checks the derived layer geometry, the links between layers and the starting values after a
// plain construction, before any picture is coded.
TEST_F(H264Encoder, ThreeLayersOf1280x720)
{
    Config c;
    RuxH264Encoder* x = Build(c);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->cfg.topMbWidth, 80);
    // 720 lines would need 45 macroblock rows, but the top layer has 48: the lowest layer's 180
    // lines round up to 12 rows, and each layer above doubles that, 12, 24, 48.
    EXPECT_EQ(x->cfg.topMbHeight, 48);
    EXPECT_EQ(x->numSLyrs, 3u);
    EXPECT_EQ(x->numSQLyrs, 3u);
    const uint32_t widths[] = {320, 640, 1280};
    const uint32_t heights[] = {180, 360, 720};
    const uint32_t mbWidths[] = {20, 40, 80};
    const uint32_t mbHeights[] = {12, 24, 48};
    for (uint32_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(x->sLyrCfg[k].width, widths[k]);
        EXPECT_EQ(x->sLyrCfg[k].height, heights[k]);
        EXPECT_EQ(x->sqLyr[k]->mbWidth, mbWidths[k]);
        EXPECT_EQ(x->sqLyr[k]->mbHeight, mbHeights[k]);
        EXPECT_EQ(x->sqLyr[k]->dependency_id, k);
        // Each layer points at the one below as its reference. The first has none, and so its
        // prediction function is null and its resampling record all zero.
        EXPECT_EQ(x->sqLyr[k]->refLayer, k ? x->sqLyr[k - 1] : nullptr);
        // Layers with a reference layer predict from it at half its scale.
        const RuxH264EncResampling& r = x->sqLyr[k]->resampling;
        EXPECT_EQ(x->sqLyr[k]->predictFromLower, k ? RuxIntraPredictFromBl1To2_ : nullptr);
        EXPECT_EQ(r.width, k ? widths[k] : 0u);
        EXPECT_EQ(r.refHeight, k ? heights[k - 1] : 0u);
        EXPECT_EQ(r.refMbWidth, k ? mbWidths[k - 1] : 0u);
        EXPECT_EQ(r.mbHeight, k ? mbHeights[k] : 0u);
        // 32768 is one half in units of 1/65536: 320 x 65536 / 640 for the middle layer, and the
        // same ratio for the top one and for the heights.
        EXPECT_EQ(r.scaleX, k ? 32768u : 0u);
        EXPECT_EQ(r.scaleY, k ? 32768u : 0u);
        // The value drawn from the fixed random bytes. No IDR picture has been coded yet, and so
        // it has not been counted up.
        EXPECT_EQ(x->sqLyr[k]->idr_pic_id, 0x1EFF);
        EXPECT_EQ(x->numParamSets[k], 2u);
    }
    // Three layers of 200 kbps each, the rate that nextBitrate shows for the top one below.
    EXPECT_EQ(x->totalBitrate, 600u);
    EXPECT_EQ(x->frameRate, 30u);
    EXPECT_EQ(x->forceIntra, 1);
    EXPECT_EQ(x->nextBitrate[2][0], 200u);
    EXPECT_EQ(x->packetOverhead[5][3], 416u);
    EXPECT_EQ(x->gd->numLayers, 3u);
    EXPECT_EQ(x->gd->highestSpatialLevel[2], 0u);
    EXPECT_EQ(RuxH264EncoderGetNominalBitRate(x), 1150u);  // three layers: rate level 3
    EXPECT_EQ(RuxH264EncoderGetNominalMaxBitRate(x), 2300u);
}

// The nominal rates follow every change of size, frame rate and layer count, and are read by the
// send path's bandwidth allocation from its own thread while the owner reconfigures (tsan).
TEST_F(H264Encoder, NominalRatesFollowReconfigurationAndReadWithoutTheLock)
{
    Config c(320, 240, 2);
    ASSERT_NE(Build(c), nullptr);
    // Compares the encoder's stored rates with the plain functions of size, frame rate and layer
    // count, computed afresh from the values the test believes are in force.
    auto expected = [&](uint32_t w, uint32_t h, uint32_t fps, uint32_t layers)
    {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(fps));
        EXPECT_EQ(RuxH264EncoderGetNominalBitRate(&encoder_),
                  RuxH264EncoderNominalBitRate(w, h, fps, layers));
        EXPECT_EQ(RuxH264EncoderGetNominalMaxBitRate(&encoder_),
                  RuxH264EncoderNominalMaxBitRate(w, h, fps, layers));
    };
    expected(320, 240, 30, 2);
    ASSERT_EQ(RuxH264EncoderSetFrameRate(&encoder_, 15), 0u);
    expected(320, 240, 15, 2);
    Config bigger(1280, 720, 3);
    bool rebuilt = false;
    ASSERT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &bigger.cfg, bigger.get(), &rebuilt), 0u);
    EXPECT_TRUE(rebuilt);
    // The 15 fps given to the setter outlives the reconfiguration: size and layer count come from
    // the new settings, the frame rate does not.
    expected(1280, 720, 15, 3);

    std::atomic<bool> done{false};
    // Reads both rates without taking the encoder lock while the main thread keeps changing them.
    // A thread sanitizer would report a plain unsynchronised field here.
    std::thread reader(
        [&]
        {
            uint64_t sum = 0;
            while (!done.load())
                sum += RuxH264EncoderGetNominalMaxBitRate(&encoder_) +
                       RuxH264EncoderGetNominalBitRate(&encoder_);
            EXPECT_GT(sum, 0u);
        });
    // Even rounds set 10 fps and the 1280x720 settings, odd rounds 30 fps and the 320x240 ones.
    // The last round is i = 19, which is odd, and that fixes the values expected after the join.
    for (uint32_t i = 0; i < 20; ++i)
    {
        ASSERT_EQ(RuxH264EncoderSetFrameRate(&encoder_, i % 2 ? 30 : 10), 0u);
        const Config& next = i % 2 ? c : bigger;
        ASSERT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &next.cfg, next.get(), &rebuilt), 0u);
    }
    done = true;
    reader.join();
    expected(320, 240, 30, 2);  // the last round
}

// After a rebuild graceful degradation may thin the top of several layers, or, with a thin top
// layer, only the top.
TEST_F(H264Encoder, RebuildSetsSpatialDegradationLevels)
{
    Config c(320, 240, 2);
    ASSERT_NE(Build(c), nullptr);
    // The inputs are the thin-top-layer switch and the graceful-degradation switch, the rest the
    // levels expected for the top layer.
    struct Case
    {
        uint32_t thin;
        uint8_t enable;
        uint32_t lowestTop, highestTop;
    };
    // Only a thin top layer with degradation enabled gives the pair 0 and 1. Without the thin
    // layer, or with degradation off, the pair is 1 and 0.
    const Case cases[] = {{0, 1, 1, 0}, {1, 1, 0, 1}, {1, 0, 1, 0}};
    for (const Case& k : cases)
    {
        Config n(320, 240, 2);
        n.cfg.thinTopLayer = k.thin;
        n.cfg.gd.enable = k.enable;
        // Flips between 0 and 2 relative to the settings in force, so the new settings differ from
        // the current ones in each round and the layers are built again.
        n.cfg.ppsMode = encoder_.cfg.ppsMode == 0 ? 2 : 0;  // forces the rebuild
        bool rebuilt = false;
        ASSERT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &n.cfg, n.get(), &rebuilt), 0u);
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(encoder_.gd->lowestSpatialLevel[1], k.lowestTop);
        EXPECT_EQ(encoder_.gd->highestSpatialLevel[1], k.highestTop);
        // The lower layer keeps 0 for both levels in all the cases. Only the top layer reacts to
        // the switches.
        EXPECT_EQ(encoder_.gd->lowestSpatialLevel[0], 0u);
        EXPECT_EQ(encoder_.gd->highestSpatialLevel[0], 0u);
        EXPECT_EQ(encoder_.gd->active, k.enable);
    }
}

// Each row takes valid 64x64 settings with three layers, breaks one thing and names the status
// that the constructor must leave in lastStatus.
TEST_F(H264Encoder, ConstructionRefusals)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, since the lambdas of the table capture nothing.
        void (*change)(Config&);
        uint32_t status;
    };
    // The statuses separate the causes: 1 for a value out of range, 3 for an empty layer list, 14
    // for temporal modes that differ between layers. Two quality layers answer 13, three answer 7.
    const Case cases[] = {
        {"two quality layers", [](Config& c) { c.layers[1].numQLyr = 2; }, 13},
        {"three quality layers", [](Config& c) { c.layers[0].numQLyr = 3; }, 7},
        {"temporal modes differ", [](Config& c) { c.layers[2].tMode = 2; }, 14},
        {"same-size layer above the first",
         [](Config& c) { c.layers[1].sMode = RUX_H264_SMODE_OneToOne; }, 13},
        {"no layer", [](Config& c) { c.SetLayers(0); }, 3},
        {"33 slice tasks", [](Config& c) { c.cfg.numThreads = 33; }, 1},
        {"no slice task", [](Config& c) { c.cfg.numThreads = 0; }, 1},
        {"intra skip mode 5", [](Config& c) { c.layers[0].tLyr[1].intraSkipMode = 5; }, 1},
        {"transform8x8 4", [](Config& c) { c.layers[2].transform8x8 = 4; }, 1},
        {"sparse level 0", [](Config& c) { c.layers[0].tLyr[0].me.hme.sparseLevelX = 0; }, 1},
        {"hme layers 3", [](Config& c) { c.layers[0].tLyr[0].me.hme.numLayers = 3; }, 1},
        {"me accuracy 3", [](Config& c) { c.layers[1].tLyr[3].me.search.meAccuracy = 3; }, 1},
        // 4112 x 4096 is 257 x 256 = 65792 macroblocks: more than the slice syntax can count.
        {"layer above 65535 macroblocks",
         [](Config& c)
         {
             c.SetLayers(1);
             RuxH264EncCfgSetResolution(&c.cfg, 4112, 4096);
         },
         13},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Config c(64, 64);
        k.change(c);
        // The storage belongs to the test, so lastStatus can still be read after the constructor
        // has answered null.
        RuxH264Encoder storage;
        EXPECT_EQ(RuxH264EncoderConstruct(&storage, &c.cfg, c.get(), allocator_.get()), nullptr);
        EXPECT_EQ(storage.lastStatus, k.status);
        // A refused construction must have given back what it had already allocated. The allocator
        // is shared by all rows, so a leak would also show in the rows that follow.
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
    }
}

// Makes one allocation of the construction fail, a later one in each round, and checks that the
// half-built encoder is taken down completely.
TEST_F(H264Encoder, EveryAllocationFailureLeavesNothing)
{
    Config c(64, 48, 2);
    c.cfg.numThreads = 2;  // the slice tasks' pool too
    // The loop has no upper bound of its own: it ends when k lies beyond the last allocation,
    // since then nothing fails and the construction succeeds.
    for (long k = 1;; ++k)
    {
        // A fresh heap per round, so the count of allocations starts again and the balance covers
        // this one construction.
        RuxTestAllocator heap;
        heap.failOnce(k);
        RuxH264Encoder storage;
        RuxH264Encoder* x = RuxH264EncoderConstruct(&storage, &c.cfg, c.get(), heap.get());
        if (x)
        {
            // Proves that the loop did its work: at least 20 constructions failed before the first
            // one succeeded.
            EXPECT_GT(k, 20);
            RuxH264EncoderDestruct(x);
            EXPECT_EQ(heap.liveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(storage.lastStatus, 3u) << k;
        EXPECT_EQ(heap.liveBlocks(), 0u) << k;
        // No block was freed twice or with a wrong pointer on the way out, which the count of live
        // blocks alone might not show.
        EXPECT_EQ(heap.badFrees(), 0u) << k;
    }
}

// The parameter sets each layer sends, read back with our own readers.
struct ParamSets
{
    // Parsed with an allocator, so whoever receives the result must clear it with RuxH264SpsClear.
    RuxH264Sps sps{};
    std::vector<RuxH264Pps> pps;
    uint8_t spsType = 0;
};

// Undoes the encoder's packing for each parameter set of layer k: it strips the start code and the
// emulation prevention bytes into an RBSP, then parses that. The first unit must be the sequence
// parameter set, all later ones picture parameter sets.
ParamSets ReadBack(RuxH264Encoder* x, uint32_t k, RuxAllocator* allocator)
{
    ParamSets sets;
    // The parser takes a whole table of picture parameter sets, so the list has the full
    // RUX_H264_MAX_PPS entries even though a layer sends one or two.
    std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
    for (uint32_t i = 0; i < x->numParamSets[k]; ++i)
    {
        RuxDataBuffer& nal = x->paramSetNal[k][i];
        RuxBitstream in;
        RuxBitstreamConstruct(&in, nal.data, nal.length);
        // The size of the unit is enough, because unpacking only takes bytes away.
        std::vector<uint8_t> rbsp(nal.length);
        RuxBitstream out;
        RuxBitstreamConstruct(&out, rbsp.data(), rbsp.size());
        uint8_t refIdc = 0, type = 0;
        bool more = false;
        // The last argument must agree with the encoder's start code setting, or the reader would
        // look for the header byte in the wrong place.
        EXPECT_EQ(RuxGetNalUnitRbsp(&in, &out, &refIdc, &type, &more, x->cfg.startCodes != 0), 0u);
        RuxBitstream bs;
        // Only the bytes that the unpacking produced are parsed. The rest of the vector is unused
        // room.
        RuxBitstreamConstruct(&bs, rbsp.data(), out.length);
        if (i == 0)
        {
            sets.spsType = type;
            uint32_t bits = 0;
            // Type 15 is a subset sequence parameter set, which carries an extension that the
            // parser must be told to expect.
            EXPECT_EQ(RuxGetSpsRbsp(&bs, &sets.sps, type == 15, &bits, allocator), 0u);
            continue;
        }
        EXPECT_EQ(type, 8);
        RuxH264Pps* entry = nullptr;
        // Success is a positive value here, while the sequence parameter set reader answers 0. The
        // entry is then copied by value, so the result does not depend on the local table.
        EXPECT_GT(RuxGetPpsRbsp(&bs, list.data(), &entry), 0u);
        if (entry)
            sets.pps.push_back(*entry);
    }
    return sets;
}

// Builds encoders with different settings and checks that the fields a decoder would read from
// their parameter sets agree with those settings.
TEST_F(H264Encoder, ParameterSetsReadBack)
{
    struct Case
    {
        const char* name;
        uint32_t width, height, layers, ppsMode, entropy, transform8x8, tMode, initQp;
        bool markAll, startCodes;
        uint16_t sarW, sarH;
        uint8_t profile0;
    };
    // The profile of the first layer follows the tools in use: 66 (Baseline) for plain CAVLC, 77
    // (Main) once CABAC is on, 100 (High) with the 8x8 transform.
    const Case cases[] = {
        {"CAVLC, one PPS, 3 layers", 1280, 720, 3, 0, 0, 0, 4, 40, false, false, 1, 1, 66},
        {"CABAC, two PPSs", 640, 480, 2, 1, 1, 0, 3, 30, false, true, 1, 1, 77},
        {"8x8 transform, ppsMode 2", 352, 288, 1, 2, 1, 1, 2, 26, true, false, 5, 7, 100},
        {"odd crop, tMode 1", 1278, 718, 2, 0, 0, 0, 1, 51, false, false, 1, 1, 66},
        {"tMode 0 with all references", 320, 240, 1, 1, 0, 0, 0, 20, true, true, 1, 1, 66},
    };
    // Reference frames by temporal mode 0 to 4. Marking all frames as reference adds two, so the
    // mode 2 row expects 2 + 2 = 4 and the mode 0 row 1 + 2 = 3.
    const uint32_t refsByMode[] = {1, 1, 2, 3, 4};
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        Config c(t.width, t.height, t.layers);
        c.cfg.ppsMode = t.ppsMode;
        c.cfg.markAllFramesAsReference = t.markAll;
        c.cfg.startCodes = t.startCodes;
        RuxH264EncCfgSetSampleAspectRatio(&c.cfg, t.sarW, t.sarH);
        for (RuxH264EncSLyrCfg& l : c.layers)
        {
            l.tMode = t.tMode;
            l.qLyr[0].entropyCodingMode = t.entropy;
            l.qLyr[0].rc.initQp = t.initQp;
        }
        // Set on the first layer only. The one row that uses it has a single layer, which is
        // therefore also the top layer.
        c.layers[0].transform8x8 = t.transform8x8;
        RuxH264Encoder storage;
        RuxH264Encoder* x = RuxH264EncoderConstruct(&storage, &c.cfg, c.get(), allocator_.get());
        ASSERT_NE(x, nullptr) << storage.lastStatus;
        for (uint32_t k = 0; k < t.layers; ++k)
        {
            SCOPED_TRACE(k);
            // A heap of its own for the parsed sets, kept apart from the allocator that the
            // encoder was built with.
            RuxTestAllocator heap;
            ParamSets p = ReadBack(x, k, heap.get());
            const bool top = k + 1 == t.layers;
            // The base layer sends an ordinary sequence parameter set that any H.264 decoder can
            // read. Upper layers send the subset form with profile 83, Scalable Baseline.
            EXPECT_EQ(p.spsType, k == 0 ? 7 : 15);
            EXPECT_EQ(p.sps.profile_idc, k == 0 ? t.profile0 : 83);
            EXPECT_EQ(p.sps.seq_parameter_set_id, k);
            EXPECT_EQ(p.sps.max_num_ref_frames, refsByMode[t.tMode] + (t.markAll ? 2 : 0));
            // Temporal modes above 1 allow gaps in frame_num, so a stream whose upper temporal
            // layers were dropped still decodes.
            EXPECT_EQ(p.sps.gaps_in_frame_num_value_allowed_flag, t.tMode <= 1 ? 0 : 1);
            const uint32_t mbW = p.sps.pic_width_in_mbs_minus1 + 1u;
            const uint32_t mbH = p.sps.pic_height_in_map_units_minus1 + 1u;
            EXPECT_EQ(mbW, x->sqLyr[k]->mbWidth);
            // Cropping is counted in units of two luma samples for 4:2:0. At 1280x720 with three
            // layers the top layer has 48 rows, 768 lines, so a bottom offset of 24 brings it back
            // to 720.
            EXPECT_EQ(16 * mbW - 2 * p.sps.frame_crop_right_offset, x->sLyrCfg[k].width);
            EXPECT_EQ(16 * mbH - 2 * p.sps.frame_crop_bottom_offset, x->sLyrCfg[k].height);
            // Square samples are not signalled. 5:7 is sent as aspect_ratio_idc 255, Extended_SAR,
            // followed by the two numbers.
            const bool sar = t.sarW != t.sarH;
            EXPECT_EQ(p.sps.vui.aspect_ratio_info_present_flag, sar ? 1 : 0);
            if (sar)
            {
                EXPECT_EQ(p.sps.vui.aspect_ratio_idc, 255);
                EXPECT_EQ(p.sps.vui.sar_width, t.sarW);
                EXPECT_EQ(p.sps.vui.sar_height, t.sarH);
            }
            // Released here, after the last use of the SPS and before the next ASSERT, which could
            // leave the function.
            RuxH264SpsClear(&p.sps);
            ASSERT_EQ(p.pps.size(), t.ppsMode == 1 ? 2u : 1u);
            for (size_t i = 0; i < p.pps.size(); ++i)
            {
                const RuxH264Pps& pps = p.pps[i];
                // With two sets per layer the ids run on across the layers, so layer 1 owns 2 and
                // 3. With one set per layer the id is the layer number.
                const uint32_t id = t.ppsMode == 1 ? 2 * k + static_cast<uint32_t>(i) : k;
                EXPECT_EQ(pps.pic_parameter_set_id, id);
                EXPECT_EQ(pps.seq_parameter_set_id, k);
                // The syntax stores the initial QP relative to 26: 40 is sent as 14, 20 as -6.
                EXPECT_EQ(pps.pic_init_qp_minus26, static_cast<int>(t.initQp) - 26);
                EXPECT_EQ(pps.entropy_coding_mode_flag, t.entropy);
                // Mode 0 sets the flag everywhere and mode 2 nowhere. Mode 1 offers both forms:
                // the first set has it clear and the second has it set, except in the top layer,
                // where both are clear.
                const uint8_t cip = t.ppsMode == 0   ? 1
                                    : t.ppsMode == 2 ? 0
                                                     : (i == 0 || top ? 0 : 1);
                EXPECT_EQ(pps.constrained_intra_pred_flag, cip);
                EXPECT_EQ(pps.deblocking_filter_control_present_flag, 1);
                EXPECT_EQ(pps.transform_8x8_mode_flag, top && t.transform8x8 ? 1 : 0);
            }
        }
        RuxH264EncoderDestruct(x);
    }
}

// The sender's packets share the parameter sets' bytes and may wait in its queues after the
// encoder is gone (a source removed while its packets wait to be paced out): the bytes and what
// releases them must outlive the encoder.
TEST_F(H264Encoder, ParameterSetsHandedOutOutliveTheEncoder)
{
    Config c(640, 360, 2);
    // On the heap, so the encoder's own storage can be freed as well before the kept buffer is
    // read.
    auto storage = std::make_unique<RuxH264Encoder>();
    RuxH264Encoder* x = RuxH264EncoderConstruct(storage.get(), &c.cfg, c.get(), allocator_.get());
    ASSERT_NE(x, nullptr) << storage->lastStatus;
    ASSERT_TRUE(x->paramSetNalReady[0]);
    const RuxDataBuffer& sps = x->paramSetNal[0][0];
    // A separate copy of the bytes, independent of any buffer, to compare with at the end.
    const std::vector<uint8_t> bytes(sps.data, sps.data + sps.length);
    ASSERT_FALSE(bytes.empty());
    RuxDataBuffer kept;
    // Stands for a packet that waits in a queue: a second buffer made from the encoder's one, not
    // a copy of bytes by the test.
    ASSERT_NE(RuxDataBufferConstructCopy(&kept, &sps), nullptr);
    RuxH264EncoderDestruct(x);
    // From here on, anything in the kept buffer that pointed into the encoder object would be read
    // from freed memory, which an address sanitizer reports.
    storage.reset();
    EXPECT_EQ(std::vector<uint8_t>(kept.data, kept.data + kept.length), bytes);
    // The last holder lets go after the encoder is gone. The fixture's allocator is still alive at
    // this point and must remain so for the release.
    RuxDataBufferDestruct(&kept);
}

// Applies one change at a time to a running encoder and checks whether the layers are kept or
// built anew, and that an IDR picture follows just in the second case.
TEST_F(H264Encoder, ReconfigurationKeepsOrRebuilds)
{
    Config c(320, 240, 2);
    ASSERT_NE(Build(c), nullptr);
    // The first picture is IDR and the second is not, so any later IDR picture must come from a
    // reconfiguration.
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(encoder_.sqLyr[0]->idr_flag, 1);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(encoder_.sqLyr[0]->idr_flag, 0);

    struct Case
    {
        const char* name;
        void (*change)(Config&);
        bool rebuilt;
    };
    // Rate control values are taken over in place. The PPS mode, the entropy mode and the number
    // of layers alter the layers or their parameter sets and need a rebuild.
    const Case cases[] = {
        {"initQp", [](Config& n) { n.layers[0].qLyr[0].rc.initQp = 30; }, false},
        {"bitrateLimit", [](Config& n) { n.layers[1].qLyr[0].rc.bitrateLimit = 900; }, false},
        {"ppsMode", [](Config& n) { n.cfg.ppsMode = 1; }, true},
        {"entropy mode", [](Config& n) { n.layers[1].qLyr[0].entropyCodingMode = 1; }, true},
        {"layer count", [](Config& n) { n.SetLayers(1); }, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Config n(320, 240, 2);
        k.change(n);
        // Kept layers must be the very same record afterwards, not an equal one at another
        // address.
        sqLyrData* before = encoder_.sqLyr[0];
        // Starts as the opposite of the expected answer, so the check fails if the call does not
        // write it.
        bool rebuilt = !k.rebuilt;
        ASSERT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &n.cfg, n.get(), &rebuilt), 0u);
        EXPECT_EQ(rebuilt, k.rebuilt);
        EXPECT_EQ(encoder_.forceIntra, k.rebuilt ? 1 : 0);
        if (!k.rebuilt)
        {
            EXPECT_EQ(encoder_.sqLyr[0], before);
        }
        ASSERT_EQ(Encode(), 0u);
        EXPECT_EQ(encoder_.sqLyr[0]->idr_flag, k.rebuilt ? 1 : 0);
        // The new initial QP is in force after the next picture either way, through the rebuild or
        // through the kept record.
        EXPECT_EQ(encoder_.sqLyr[0]->initQp, n.layers[0].qLyr[0].rc.initQp);
        // Back to the first configuration for the next row.
        ASSERT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &c.cfg, c.get(), &rebuilt), 0u);
        // This picture uses up the IDR that a rebuild on the way back has made due, so the next
        // row starts with forceIntra at 0.
        ASSERT_EQ(Encode(), 0u);
    }
}

// An IDR still owed to the decoder (the encoder's first picture, or one forced after a picture
// that was cut short) is coded after a reconfiguration that keeps the layers, and only once.
TEST_F(H264Encoder, PendingIdrSurvivesAKeptReconfiguration)
{
    Config c(320, 240, 2);
    ASSERT_NE(Build(c), nullptr);
    Config n(320, 240, 2);
    // A bitrate limit is one of the changes that keep the layers, so the pending IDR cannot come
    // from a rebuild.
    n.layers[1].qLyr[0].rc.bitrateLimit = 900;
    // The first round switches from c to n before any picture was coded. The second goes back to c
    // with an IDR forced by hand, so both calls carry a real change.
    for (const bool fresh : {true, false})
    {
        SCOPED_TRACE(fresh ? "first picture" : "forced later");
        if (!fresh)
        {
            // An ordinary picture first, to show that nothing was owed before forceIntra is set.
            ASSERT_EQ(Encode(), 0u);
            ASSERT_EQ(encoder_.sqLyr[0]->idr_flag, 0);
            encoder_.forceIntra = 1;
        }
        bool rebuilt = true;
        ASSERT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, fresh ? &n.cfg : &c.cfg,
                                           fresh ? n.get() : c.get(), &rebuilt),
                  0u);
        EXPECT_FALSE(rebuilt);
        ASSERT_EQ(Encode(), 0u);
        // Both layers must code the IDR, since the upper one predicts from the lower one in the
        // same picture.
        for (uint32_t k = 0; k < 2; ++k)
        {
            EXPECT_EQ(encoder_.sqLyr[k]->idr_flag, 1);
            EXPECT_EQ(encoder_.sqLyr[k]->pictureKind, 3u);
        }
        EXPECT_EQ(encoder_.sqLyr[0]->nal_unit_type, 5);
        // The debt is paid by one picture: the next is an ordinary one again.
        ASSERT_EQ(Encode(), 0u);
        EXPECT_EQ(encoder_.sqLyr[0]->idr_flag, 0);
    }
}

// Refused settings must leave the old ones whole and the lock free, while an empty layer list is
// accepted and stops coding until layers are configured again.
TEST_F(H264Encoder, ReconfigurationRefusalsAndRemovedLayers)
{
    Config c(320, 240, 1);
    ASSERT_NE(Build(c), nullptr);
    Config n(320, 240, 1);
    n.cfg.codecVersion = 4;
    // Valid in itself, and sent along with the refused codec version to show that a refusal does
    // not store part of the settings.
    n.cfg.startCodes = 1;
    bool rebuilt = true;
    EXPECT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &n.cfg, n.get(), &rebuilt), 58u);
    EXPECT_EQ(encoder_.cfg.startCodes, 0);
    EXPECT_EQ(encoder_.cfg.codecVersion, 2u);
    // The lock is free for another thread.
    int busy = -1;
    std::thread(
        [&]
        {
            // Tried from a second thread, because a try from the thread that made the call could
            // succeed on a recursive mutex it still held. The starting value of -1 is neither
            // success nor an error number that trylock returns.
            busy = pthread_mutex_trylock(&encoder_.lock.mutex);
            if (busy == 0)
                pthread_mutex_unlock(&encoder_.lock.mutex);
        })
        .join();
    EXPECT_EQ(busy, 0);

    // The codec version is valid again, so the status 1 can only come from the skip mode, whose
    // highest accepted value is 4.
    n.cfg.codecVersion = 2;
    n.layers[0].tLyr[2].intraSkipMode = 7;
    EXPECT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &n.cfg, n.get(), &rebuilt), 1u);
    EXPECT_EQ(encoder_.cfg.startCodes, 0);

    // Removing all the layers is not an error. Pictures are then refused with 2, with one logged
    // error for each attempt.
    Config none(320, 240, 0);
    EXPECT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &none.cfg, none.get(), &rebuilt), 0u);
    LogCapture log("error");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Encode(), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error! Encoder not constructed/configured correctly."), 2u);
    // The encoder object was not torn down: giving it layers again builds them, and coding
    // resumes.
    EXPECT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &c.cfg, c.get(), &rebuilt), 0u);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(Encode(), 0u);
}

// Covers the size check at the entry and the layer records of IDR and ordinary pictures, including
// the count of IDR picture ids.
TEST_F(H264Encoder, PictureEntryChecksTheImageAndForcesIdr)
{
    Config c(320, 240, 2);
    ASSERT_NE(Build(c), nullptr);
    {
        LogCapture log("warning");
        // Two columns short of the configured 320, so the image cannot fill the picture and is
        // refused with 61 and one warning.
        EXPECT_EQ(Encode(318, 240), 61u);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "Encoder not configured to encode the input resolution (318 x 240), "
                            "configured to encode 320 x 240"),
                  1u);
    }
    EXPECT_EQ(encoder_.forceIntra, 1);  // nothing changed by the refusal
    ASSERT_EQ(Encode(336, 256), 0u);    // a larger image is accepted
    for (uint32_t k = 0; k < 2; ++k)
    {
        EXPECT_EQ(encoder_.sqLyr[k]->idr_flag, 1);
        EXPECT_EQ(encoder_.sqLyr[k]->pictureKind, 3u);
        // The base layer's IDR slices use type 5, and the upper layer type 20, the slice
        // extension. Type 20 is the same for IDR and other pictures, as the next picture shows, so
        // idr_flag is what tells them apart.
        EXPECT_EQ(encoder_.sqLyr[k]->nal_unit_type, k == 0 ? 5 : 20);
        // The injected random bytes give 0x1EFF; the first IDR counts it up.
        EXPECT_EQ(encoder_.sqLyr[k]->idr_pic_id, 0x1F00);
    }
    EXPECT_EQ(RuxH264EncoderIsFrameDroppedByGd(&encoder_), 0);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(encoder_.sqLyr[1]->idr_flag, 0);
    EXPECT_EQ(encoder_.sqLyr[1]->nal_unit_type, 20);
    encoder_.forceIntra = 1;
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(encoder_.sqLyr[0]->idr_flag, 1);
    EXPECT_EQ(encoder_.sqLyr[1]->idr_flag, 1);
    // One above the first IDR's 0x1F00, although an ordinary picture was coded in between: only
    // IDR pictures advance the id.
    EXPECT_EQ(encoder_.sqLyr[0]->idr_pic_id, 0x1F01);
    EXPECT_EQ(encoder_.sqLyr[0]->dqId, 0);
    // The base layer has no layer to refer to and carries 240. The layer above names DQ id 0, the
    // base layer.
    EXPECT_EQ(encoder_.sqLyr[0]->refDqId, 240);
    EXPECT_EQ(encoder_.sqLyr[1]->refDqId, 0);
}

// Every picture reconstructs into a picture of its layer's frame list, which also gives the
// temporal id of a picture that is not IDR; a full frame list refuses the picture with 15.
TEST_F(H264Encoder, PictureBuffersFromTheFrameList)
{
    // A temporal mode with the temporal ids expected of successive input pictures, the first of
    // which is IDR.
    struct IdCase
    {
        uint32_t tMode;
        std::vector<uint32_t> ids;  // of input pictures 0, 1, ...
    };
    const IdCase idCases[] = {
        {3, {0, 3, 2, 3, 0, 3}},
        {2, {0, 2, 0, 2}},
        {0, {0, 0, 0}},
    };
    // By the picture's index in the frame list directly, past one group too.
    const uint8_t mode3[] = {0, 3, 2, 3, 1, 3, 2, 3};
    // The bare function by index: in modes 3 and 4 index 4 gives id 1. The encoder in mode 3 gives
    // its input picture 4 the id 0 instead, since a new group begins there and the index starts
    // over.
    for (uint32_t n = 0; n < 8; ++n)
    {
        EXPECT_EQ(RuxMETemporalIdOf_(n, 3), mode3[n]) << n;
        EXPECT_EQ(RuxMETemporalIdOf_(n, 4), mode3[n]) << n;
        EXPECT_EQ(RuxMETemporalIdOf_(n, 2), n == 0 ? 0 : 2) << n;
    }
    for (const IdCase& c : idCases)
    {
        SCOPED_TRACE(c.tMode);
        Config cfg(64, 48, 1);
        cfg.layers[0].tMode = c.tMode;
        RuxH264Encoder storage;
        RuxH264Encoder* x = RuxH264EncoderConstructWithRandom_(&storage, &cfg.cfg, cfg.get(),
                                                               allocator_.get(), FixedRandom);
        ASSERT_NE(x, nullptr);
        // The layer's own pool of pictures, fetched once: the list is made with the layer and
        // serves for all pictures of the round.
        RuxH264Picture* const* pool = x->sqLyr[0]->frameList->pictures;
        const uint32_t poolSize = x->sqLyr[0]->frameList->numPictures;
        for (uint32_t id : c.ids)
        {
            RuxYuv420Image image;
            ASSERT_TRUE(
                RuxYuv420ImageConstruct(&image, 64, 48, nullptr, RuxMallocAllocatorGetDefault()));
            sink_.units.clear();
            ASSERT_EQ(RuxH264EncoderEncodeFromYuv420Image(
                          x, nullptr, &image, RuxH264EncTestSink::Lend, RuxH264EncTestSink::Deliver,
                          &sink_, 0, nullptr, 0),
                      0u);
            RuxYuv420ImageDestruct(&image);
            const sqLyrData* l = x->sqLyr[0];
            EXPECT_EQ(l->temporal_id, id);
            // The reconstruction must be one of the pool's pictures, not a buffer from elsewhere.
            EXPECT_TRUE(std::find(pool, pool + poolSize, l->recPicture) != pool + poolSize);
            // The top temporal layer of modes 2 and 3 is not kept for reference.
            const bool top = (c.tMode == 3 && id == 3) || (c.tMode == 2 && id == 2);
            EXPECT_EQ(l->isReference, top ? 0 : 1);
        }
        RuxH264EncoderDestruct(x);
    }

    Config c(320, 240, 2);
    // Modes 0 and 1 take any free picture; the others have fixed places.
    c.layers[0].tMode = c.layers[1].tMode = 0;
    ASSERT_NE(Build(c), nullptr);
    ASSERT_EQ(Encode(), 0u);
    for (uint32_t k = 0; k < 2; ++k)
    {
        // The top layer codes the input picture, the one below its own smaller picture.
        const sqLyrData* l = encoder_.sqLyr[k];
        const RuxH264Picture* source = k == 1 ? encoder_.pictures[0] : l->inputPicture;
        ASSERT_EQ(l->srcPicture, source);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->width, l->widthPx);
        // The last macroblock shows errors in both directions. In the 20 x 16 macroblock top layer
        // it is column 19, row 15, so its luma offset is 304 + 240 x pitch and its chroma offset
        // 152 + 120 x pitch.
        const uint32_t last = l->numMbs - 1;
        const uint32_t row = l->mbHeight - 1u;
        const uint32_t column = l->mbWidth - 1u;
        EXPECT_EQ(l->mbs[last].srcOffsetY, 16 * column + 16 * row * source->lumaPitch);
        EXPECT_EQ(l->mbs[last].srcOffsetC, 8 * column + 8 * row * source->chromaPitch);
        // The second macroblock starts 16 luma samples to the right of the first, with no step
        // down.
        EXPECT_EQ(l->mbs[1].srcOffsetY, 16u);
    }
    // Every picture of the top layer's list in use: the next picture has nowhere to go.
    RuxFrameList* fl = encoder_.sqLyr[1]->frameList;
    // Set by hand in the records, since ordinary coding would release pictures again and not fill
    // the list.
    for (uint32_t i = 0; i < fl->numPictures; ++i) fl->pictures[i]->isUsed = 1;
    EXPECT_EQ(Encode(), 15u);
}

// Follows the bitrate through the split between layers to the automatic QP range, first at the
// default 600 kbps, then at 90.
TEST_F(H264Encoder, DriverDecisionsInTheLayerRecords)
{
    Config c(320, 240, 2);
    c.layers[0].qLyr[0].rc.autoQpRange = 1;
    c.layers[1].qLyr[0].rc.autoQpRange = 1;
    c.layers[1].qLyr[0].rc.maxQp = 44;  // not used: the range is automatic
    ASSERT_NE(Build(c), nullptr);
    ASSERT_EQ(Encode(), 0u);
    // 600 kbps split 200 / 400; 160x120 has nominal rates 65 (with margin) and 200.
    EXPECT_EQ(encoder_.sqLyr[0]->bitrate, 200u);
    EXPECT_EQ(encoder_.sqLyr[1]->bitrate, 400u);
    EXPECT_EQ(encoder_.rc[0]->maxQp, 37);  // far beyond 40 % of the way
    EXPECT_EQ(encoder_.rc[0]->minQp, 15);
    EXPECT_EQ(encoder_.rc[1]->maxQp, 37);  // its own ceiling, 37, is no higher than the copy
    EXPECT_EQ(encoder_.rc[1]->minQp, 15);
    ASSERT_EQ(RuxH264EncoderSetBitRate(&encoder_, 90), 0u);
    ASSERT_EQ(Encode(), 0u);
    // The split stays at one third and two thirds: 90 kbps gives 30 and 60.
    EXPECT_EQ(encoder_.sqLyr[0]->bitrate, 30u);
    EXPECT_EQ(encoder_.rc[0]->maxQp, 48);  // below the reference 65 x 10 / 13 = 50
    // The second layer's 60 kbps also lies below its own reference of 106 kbps for 320x256, so its
    // ceiling is 48 by either way.
    EXPECT_EQ(encoder_.rc[1]->maxQp, 48);
    // The share in Q20, cut to a whole number: 60 % is 629145 of 1048576.
    EXPECT_EQ(encoder_.rc[0]->defaultRatio[0], (60u << 20) / 100);
}

// An upper layer whose share lies lower between its own nominal rates than the first layer's
// does between theirs gets its own, higher automatic ceiling; the minimum still follows below.
TEST_F(H264Encoder, AutoQpRangeOfAnUpperLayerRisesToItsOwnCeiling)
{
    // A total rate and the weight of the upper layer, with the maximum QP expected for each of the
    // two layers.
    struct Case
    {
        uint32_t kbps, weight1, maxQp0, maxQp1;
    };
    // Layer sizes in whole macroblock pairs: 160x128 and 320x256. Nominal rates at 30 fps, rate
    // level 1 (13 % off): 160x128 (e = 2400) 53800 -> 46806, raised to 50 kbps, 50 + 15 = 65 with
    // the margin, reference 50 (650 <= 662), maximum 236000 -> 205; 320x256 (e = 9600) 122480 ->
    // 106, 106 + 32 = 138 with the margin, reference 138 x 10 / 13 = 106, maximum 535480 -> 465.
    // p = (r - c) x 100 / (n2 - c), v = (10 p >> 2) - 12: p > 40 gives 37, p < 0 48, else by v.
    const Case cases[] = {
        // 400 / 200: p0 = 225 -> 37; p1 = 9400 / 359 = 26, v = 53 < 61 -> 41.
        {600, 50, 37, 41},
        // 120 / 60: p0 = 45 -> 37; p1 < 0 -> 48, where the copy alone would hold it at 37.
        {180, 50, 37, 48},
        // 200 / 400: p1 = 81 -> 37, the same as the copy.
        {600, 0, 37, 37},
    };
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.kbps);
        Config c(320, 240, 2);
        c.layers[0].qLyr[0].rc.autoQpRange = 1;
        c.layers[1].qLyr[0].rc.autoQpRange = 1;
        // A weight of 50 turns the split round, so the lower layer gets two thirds of the rate.
        // With 0 the upper layer has the two thirds.
        c.layers[1].qLyr[0].rc.weight = t.weight1;
        ASSERT_NE(Build(c), nullptr);
        ASSERT_EQ(RuxH264EncoderSetBitRate(&encoder_, t.kbps), 0u);
        ASSERT_EQ(Encode(), 0u);
        EXPECT_EQ(encoder_.rc[0]->maxQp, static_cast<int32_t>(t.maxQp0));
        EXPECT_EQ(encoder_.rc[1]->maxQp, static_cast<int32_t>(t.maxQp1));
        EXPECT_EQ(encoder_.rc[1]->minQp, 15);
        // The next round builds into the same storage, so this encoder goes first. Clearing the
        // flag keeps the fixture from destructing it a second time.
        RuxH264EncoderDestruct(&encoder_);
        built_ = false;
    }
}

// With window sharing on, the pictures after the IDR are coded as kind 1 until ten have gone by,
// provided the QP is above 26.
TEST_F(H264Encoder, WindowSharingCodesAtMostTenRefreshFrames)
{
    Config c(320, 240, 1);
    c.cfg.windowSharing = 1;
    // Fixed-QP rate control: every picture takes the initial QP 40, above 26.
    c.layers[0].qLyr[0].rc.rcMethod = 0;
    ASSERT_NE(Build(c), nullptr);
    ASSERT_EQ(Encode(), 0u);  // IDR: no sharing frame
    EXPECT_EQ(encoder_.sqLyr[0]->pictureKind, 3u);
    // The run of kind-1 pictures; the group's own key pictures may follow later.
    uint32_t run = 0;
    // Latches to false at the first picture of another kind, so a later picture of kind 1 does not
    // add to the run.
    bool inRun = true;
    // Four pictures more than the limit, enough to see the run stop by itself.
    for (int i = 0; i < 14; ++i)
    {
        ASSERT_EQ(Encode(), 0u);
        inRun = inRun && encoder_.sqLyr[0]->pictureKind == 1;
        run += inRun;
    }
    EXPECT_EQ(run, 10u);
    // The test left degradation at its default, which is on. Window sharing has switched it off.
    EXPECT_EQ(encoder_.cfg.gd.enable, 0);
    EXPECT_EQ(encoder_.sLyrCfg[0].qLyr[0].rc.maxQp, 46u);
    // A QP of 26 or less restarts the count.
    encoder_.sLyrCfg[0].qLyr[0].rc.initQp = 26;
    ASSERT_EQ(Encode(), 0u);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(encoder_.sharingCount, 0u);
}

// The settings are logged with the first picture and again after a change, not with each picture.
TEST_F(H264Encoder, SettingsDumpOnceAfterAChange)
{
    Config c(320, 240, 1);
    c.layers[0].qLyr[0].rc.tl2Share = 5;
    // Without adaptive allocation the configured shares replace the construction's on the first
    // picture after the IDR picture.
    c.layers[0].qLyr[0].rc.atbaOn = 0;
    ASSERT_NE(Build(c), nullptr);
    LogCapture log("info");
    ASSERT_EQ(Encode(), 0u);
    // A second picture without a change in between must add no second dump.
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "****** Encoder Settings ******"), 1u);
    // The dump shows the shares in force: at the IDR picture still rate control's own 60/20/10 %.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "temporal bit allocation ratio          :   0.60 0.20 0.10"),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "width and height of the input  : 320x240"), 1u);
    // A new frame rate makes the dump due again, and the next picture writes it.
    ASSERT_EQ(RuxH264EncoderSetFrameRate(&encoder_, 15), 0u);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "****** Encoder Settings ******"), 2u);
    // The Q20 ratios of 60, 20 and 5 % are each a little under the true value; the dump rounds,
    // and the last keeps its leading zero.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "temporal bit allocation ratio          :   0.60 0.20 0.05"),
              1u);
}

// Values at and just beyond the limits, bad indices and null encoders, each with the status that
// tells them apart.
TEST_F(H264Encoder, SettersRefuseWhatTheyCannotTake)
{
    Config c(320, 240, 1);
    ASSERT_NE(Build(c), nullptr);
    // The accepted frame rates run from 1 to 122. Both refusals leave the default of 30 in place,
    // as the getter shows.
    EXPECT_EQ(RuxH264EncoderSetFrameRate(&encoder_, 0), 1u);
    EXPECT_EQ(RuxH264EncoderSetFrameRate(&encoder_, 123), 1u);
    EXPECT_EQ(RuxH264EncoderGetFrameRate(&encoder_), 30u);
    EXPECT_EQ(RuxH264EncoderSetFrameRate(&encoder_, 122), 0u);
    // A temporal index beyond 3 answers 8, and a null encoder 5. The lowest-temporal-level setter
    // below differs: it answers 1 for both a bad value and a null encoder.
    EXPECT_EQ(RuxH264EncoderSetGdDegradeQp(&encoder_, 4, 40), 8u);
    EXPECT_EQ(RuxH264EncoderSetGdUpgradeQp(nullptr, 0, 40), 5u);
    EXPECT_EQ(RuxH264EncoderSetGdFastDegradeQp(&encoder_, 3, 47), 0u);
    EXPECT_EQ(encoder_.cfg.gd.fastDegradeQp[3], 47u);
    EXPECT_EQ(RuxH264EncoderSetGdLowestTemporalLevel(&encoder_, 4), 1u);
    EXPECT_EQ(RuxH264EncoderSetGdLowestTemporalLevel(nullptr, 1), 1u);
    LogCapture log("warning");
    // A spread of 10 only draws the warning. The call succeeds and the values are stored.
    EXPECT_EQ(RuxH264EncoderSetQp(&encoder_, 0, 0, 30, 40), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "maxQP - minQP = 10 < 15; Graceful Degradation might not work properly."),
              1u);
    EXPECT_EQ(encoder_.sLyrCfg[0].qLyr[0].rc.maxQp, 40u);
    // The two indices have statuses of their own: 6 for the spatial layer, 7 for the quality
    // layer.
    EXPECT_EQ(RuxH264EncoderSetQp(&encoder_, 3, 0, 30, 40), 6u);
    EXPECT_EQ(RuxH264EncoderSetQp(&encoder_, 0, 1, 30, 40), 7u);
    EXPECT_EQ(RuxH264EncoderGetMaxSLyrs(&encoder_), 3u);
    EXPECT_EQ(RuxH264EncoderGetAgeBasedEncodingMode(&encoder_), 0u);
}

// The threshold setters hold the encoder lock, so they wait for a picture in progress.
TEST_F(H264Encoder, GdSettersWaitForTheLock)
{
    Config c(320, 240, 1);
    ASSERT_NE(Build(c), nullptr);
    // The test takes the place of a picture in progress by holding the encoder lock itself.
    RuxMutexLock(&encoder_.lock);
    std::atomic<bool> done{false};
    std::thread setter(
        [&]
        {
            RuxH264EncoderSetGdDegradeQp(&encoder_, 0, 33);
            RuxH264EncoderSetGdLowestTemporalLevel(&encoder_, 1);
            // Set only after both setters have returned, so it stays false if even the first one
            // waits.
            done = true;
        });
    // Time for the other thread to start and reach the lock. Setters that did not wait would
    // normally be finished well within it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    RuxMutexUnlock(&encoder_.lock);
    setter.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(encoder_.cfg.gd.degradeQp[0], 33u);
    EXPECT_EQ(encoder_.cfg.gd.lowestTemporalLevel, 1u);
}

}  // namespace

namespace
{

// A level that could not be completed is never searched: every picture retries it and is refused
// with 3 until the memory is there again.
TEST_F(H264Encoder, IncompleteHierarchicalLevelsRefusePictures)
{
    Config c(160, 128, 1);
    c.layers[0].tLyr[0].me.hme.numLayers = 1;  // the other temporal layers use two levels
    ASSERT_NE(Build(c), nullptr);
    // The construction made only the single level that the first temporal layer asks for. The
    // second is added when a picture needs it.
    ASSERT_EQ(encoder_.sqLyr[0]->hmeLyr.coarser, nullptr);
    ASSERT_EQ(Encode(), 0u);  // IDR: no search, no new level
    // From here on the encoder's allocator fails, so the second level cannot be made for the next
    // picture, which belongs to a higher temporal layer.
    allocator_.failAfter(0);
    EXPECT_EQ(Encode(), 3u);
    EXPECT_EQ(encoder_.levelsIncomplete, 1);
    // The second refusal shows that the failed attempt was remembered and tried again, not taken
    // as done.
    EXPECT_EQ(Encode(), 3u);
    // An IDR picture needs only its own single level, which is complete.
    encoder_.forceIntra = 1;
    // Succeeds while the allocator still fails, so coding an IDR picture needs nothing new from
    // it.
    EXPECT_EQ(Encode(), 0u);
    EXPECT_EQ(encoder_.sqLyr[0]->idr_flag, 1);
    // The IDR picture has not cleared the shortage: the next ordinary picture is refused once
    // more.
    EXPECT_EQ(Encode(), 3u);
    // Memory is available again. The next picture completes the level and is coded without any
    // other repair.
    allocator_.failAfter(-1);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(encoder_.levelsIncomplete, 0);
    ASSERT_NE(encoder_.sqLyr[0]->hmeLyr.coarser, nullptr);
    EXPECT_EQ(encoder_.sqLyr[0]->hmeLyr.coarser->width, 10u);
}

}  // namespace

namespace
{

// Runs one set of checks over tables of setters, so a new temporal-layer setting needs only a row
// here.
TEST_F(H264Encoder, TemporalLayerSettersCheckIndicesAndBounds)
{
    Config c(320, 240, 1);
    ASSERT_NE(Build(c), nullptr);
    using Setter = uint32_t (*)(RuxH264Encoder*, uint32_t, uint32_t, uint32_t);
    struct Case
    {
        const char* name;
        Setter set;
        uint32_t good, bad;  // bad: beyond the bound (0 when there is none)
        // Names the field in the record itself, so the setter is checked against what is stored
        // and not through a getter.
        uint32_t RuxH264EncTLyrCfg::*field;
    };
    const Case cases[] = {
        {"intraSkipMode", RuxH264EncoderSetTLyrIntraSkipMode, 4, 5,
         &RuxH264EncTLyrCfg::intraSkipMode},
        {"deltaQp", RuxH264EncoderSetTLyrDeltaQp, 3, 0, &RuxH264EncTLyrCfg::deltaQp},
        {"intraCodingMode", RuxH264EncoderSetTLyrIntraCodingMode, 2, 0,
         &RuxH264EncTLyrCfg::intraCodingMode},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A spatial index of 3 answers 6, a temporal index of 4 answers 8 and a null encoder 5,
        // even though the value itself is good.
        EXPECT_EQ(k.set(&encoder_, 3, 0, k.good), 6u);
        EXPECT_EQ(k.set(&encoder_, 0, 4, k.good), 8u);
        EXPECT_EQ(k.set(nullptr, 0, 0, k.good), 5u);
        // Cleared by hand, so the 1 found below can only come from this setter.
        encoder_.settingsChanged = 0;
        EXPECT_EQ(k.set(&encoder_, 0, 2, k.good), 0u);
        EXPECT_EQ(encoder_.sLyrCfg[0].tLyr[2].*k.field, k.good);
        EXPECT_EQ(encoder_.settingsChanged, 1);
        if (k.bad)
        {
            EXPECT_EQ(k.set(&encoder_, 0, 2, k.bad), 1u);
            // The refused value must not have replaced the good one.
            EXPECT_EQ(encoder_.sLyrCfg[0].tLyr[2].*k.field, k.good);
        }
    }
    EXPECT_EQ(RuxH264EncoderSetTLyrMeMethod(&encoder_, 0, 1, 3), 1u);
    EXPECT_EQ(RuxH264EncoderSetTLyrMeMethod(&encoder_, 0, 1, 0), 0u);
    EXPECT_EQ(encoder_.sLyrCfg[0].tLyr[1].me.search.meMethod, 0u);
    EXPECT_EQ(RuxH264EncoderSetTLyrMeAccuracy(&encoder_, 0, 1, 3), 1u);
    // Stored for layer 0, temporal layer 1, and read back through the getter near the end of the
    // test.
    EXPECT_EQ(RuxH264EncoderSetTLyrSearchRange(&encoder_, 0, 1, 12, 6), 0u);
    EXPECT_EQ(encoder_.sLyrCfg[0].tLyr[1].me.search.searchRangeY, 6u);
    // The packet overheads have six rows, not three: index 5 is the last one allowed, and 6 is
    // refused.
    EXPECT_EQ(RuxH264EncoderSetPacketOverhead(&encoder_, 6, 0, 400), 6u);
    EXPECT_EQ(RuxH264EncoderSetPacketOverhead(&encoder_, 0, 4, 400), 8u);
    EXPECT_EQ(RuxH264EncoderSetPacketOverhead(&encoder_, 0, 2, 400), 0u);
    EXPECT_EQ(encoder_.packetOverhead[0][2], 400u);

    // Every temporal-layer getter reads what its setter stored, and 0 beyond the records.
    using Getter = uint32_t (*)(RuxH264Encoder*, uint32_t, uint32_t);
    using ByteSetter = uint32_t (*)(RuxH264Encoder*, uint32_t, uint32_t, uint8_t);
    // A row fills either set or setByte and leaves the other null, because some settings are bytes
    // and others 32-bit values. The loop calls whichever is present.
    struct RoundTrip
    {
        const char* name;
        Setter set;
        ByteSetter setByte;
        Getter get;
        uint32_t value;
    };
    const RoundTrip trips[] = {
        {"deltaQp", RuxH264EncoderSetTLyrDeltaQp, nullptr, RuxH264EncoderGetTLyrDeltaQp, 5},
        {"intraSkipMode", RuxH264EncoderSetTLyrIntraSkipMode, nullptr,
         RuxH264EncoderGetTLyrIntraSkipMode, 3},
        {"intraCodingMode", RuxH264EncoderSetTLyrIntraCodingMode, nullptr,
         RuxH264EncoderGetTLyrIntraCodingMode, 2},
        {"meMethod", RuxH264EncoderSetTLyrMeMethod, nullptr, RuxH264EncoderGetTLyrMeMethod, 1},
        {"meAccuracy", RuxH264EncoderSetTLyrMeAccuracy, nullptr, RuxH264EncoderGetTLyrMeAccuracy,
         2},
        {"nonSqBlockMode", RuxH264EncoderSetTLyrNonSqBlockMode, nullptr,
         RuxH264EncoderGetTLyrNonSqBlockMode, 3},
        {"me4x4", nullptr, RuxH264EncoderSetTLyrMe4x4, RuxH264EncoderGetTLyrMe4x4, 1},
        {"meEarlyExit", nullptr, RuxH264EncoderSetTLyrMeEarlyExit, RuxH264EncoderGetTLyrMeEarlyExit,
         1},
        {"earlySkip", nullptr, RuxH264EncoderSetTLyrEarlySkip, RuxH264EncoderGetTLyrEarlySkip, 1},
        {"searchStatic", nullptr, RuxH264EncoderSetTLyrSearchStatic,
         RuxH264EncoderGetTLyrSearchStatic, 1},
        {"coeffCostRule", nullptr, RuxH264EncoderSetTLyrCoeffCostRule,
         RuxH264EncoderGetTLyrCoeffCostRule, 1},
    };
    for (const RoundTrip& k : trips)
    {
        SCOPED_TRACE(k.name);
        // First a nonzero value and then 0, so neither a getter with a fixed answer nor a setter
        // that only switches on would pass.
        for (uint32_t v : {k.value, 0u})
        {
            encoder_.settingsChanged = 0;
            // Layer 2 is addressed although one layer is configured: the settings records exist
            // for all three.
            EXPECT_EQ(k.set ? k.set(&encoder_, 2, 3, v)
                            : k.setByte(&encoder_, 2, 3, static_cast<uint8_t>(v)),
                      0u);
            EXPECT_EQ(encoder_.settingsChanged, 1);
            EXPECT_EQ(k.get(&encoder_, 2, 3), v);
        }
        // The byte setters are not in the first table, so their index checks are made here.
        if (k.setByte)
        {
            EXPECT_EQ(k.setByte(&encoder_, 3, 0, 1), 6u);
            EXPECT_EQ(k.setByte(&encoder_, 0, 4, 1), 8u);
        }
        // The nonzero value goes back in, so that the zeros read beyond the records cannot be
        // mistaken for stored ones.
        k.set ? k.set(&encoder_, 2, 3, k.value)
              : k.setByte(&encoder_, 2, 3, static_cast<uint8_t>(k.value));
        EXPECT_EQ(k.get(&encoder_, 3, 3), 0u);
        EXPECT_EQ(k.get(&encoder_, 2, 4), 0u);
        // The largest indices, which would wrap round to small ones in a check that adds to them
        // before comparing.
        EXPECT_EQ(k.get(&encoder_, 0xFFFFFFFF, 0xFFFFFFFF), 0u);
    }
    // Nonzero at the start, so the call for an index beyond the records must really write its
    // zeros.
    uint32_t rangeX = 1, rangeY = 1;
    RuxH264EncoderGetTLyrSearchRange(&encoder_, 0, 1, &rangeX, &rangeY);
    EXPECT_EQ(rangeX, 12u);
    EXPECT_EQ(rangeY, 6u);
    RuxH264EncoderGetTLyrSearchRange(&encoder_, 0, 4, &rangeX, &rangeY);
    EXPECT_EQ(rangeX + rangeY, 0u);
    ASSERT_EQ(RuxH264EncoderSetQp(&encoder_, 0, 0, 20, 40), 0u);
    EXPECT_EQ(RuxH264EncoderGetMinQp(&encoder_, 0, 0), 20u);
    EXPECT_EQ(RuxH264EncoderGetMaxQp(&encoder_, 0, 0), 40u);
    EXPECT_EQ(RuxH264EncoderGetMaxQp(&encoder_, 3, 0), 0u);
    // There are two quality records per layer, and index 2 lies beyond them: the answer is 0, as
    // for a spatial index that is too large.
    EXPECT_EQ(RuxH264EncoderGetMinQp(&encoder_, 0, 2), 0u);
}

// The single settings: each getter reads the copy in force; the graceful-degradation switch and
// the background-refresh values make the settings dump due only when they change, and refused
// values are not stored.
TEST_F(H264Encoder, SingleSettingAccessors)
{
    Config c(320, 240, 1);
    c.cfg.startCodes = 1;
    c.cfg.ppsMode = 2;
    c.cfg.complexityLevel = 3;
    ASSERT_NE(Build(c), nullptr);
    EXPECT_EQ(RuxH264EncoderGetStartCodes(&encoder_), 1);
    EXPECT_EQ(RuxH264EncoderGetPpsMode(&encoder_), 2u);
    EXPECT_EQ(RuxH264EncoderGetComplexityLevel(&encoder_), 3u);
    // Compared with the settings handed in, not with a number, so the test holds whatever the
    // default is.
    EXPECT_EQ(RuxH264EncoderGetOneBitIdrPicId(&encoder_), c.cfg.oneBitIdrPicId);
    EXPECT_EQ(RuxH264EncoderGetMarkAllFramesAsReference(&encoder_), c.cfg.markAllFramesAsReference);
    EXPECT_EQ(RuxH264EncoderGetWindowSharing(&encoder_), 0);
    EXPECT_EQ(RuxH264EncoderGetBitRate(&encoder_), 600u);
    uint32_t width = 0, height = 0;
    RuxH264EncoderGetResolution(&encoder_, &width, &height);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    // This getter hands out the address of the record inside the encoder, not a copy, so the
    // pointer is good only as long as the encoder.
    EXPECT_EQ(RuxH264EncoderGetPreProcessingCfg(&encoder_), &encoder_.cfg.preprocessing);

    struct Case
    {
        const char* name;
        uint32_t (*set)(RuxH264Encoder*, uint32_t);
        uint32_t (*get)(RuxH264Encoder*);
        // Must differ from the default, or the check that a change raises the flag would fail.
        uint32_t other;    // differs from the default
        uint32_t refused;  // beyond the record's bound; 0 when there is none
    };
    // The degradation switch is a byte, so small lambdas adapt its setter and getter to the 32-bit
    // signatures of the table.
    const Case cases[] = {
        {"gd enable",
         [](RuxH264Encoder* x, uint32_t v)
         { return RuxH264EncoderSetGdEnable(x, static_cast<uint8_t>(v)); },
         [](RuxH264Encoder* x) { return uint32_t{RuxH264EncoderGetGdEnable(x)}; }, 0, 0},
        {"bg refresh min qp", RuxH264EncoderSetBgRefreshMinQp, RuxH264EncoderGetBgRefreshMinQp, 30,
         51},
        {"bg refresh qp step", RuxH264EncoderSetBgRefreshQpStep, RuxH264EncoderGetBgRefreshQpStep,
         4, 21},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const uint32_t before = k.get(&encoder_);
        encoder_.settingsChanged = 0;
        // Storing the value that is already there succeeds, but leaves the settings dump not due.
        EXPECT_EQ(k.set(&encoder_, before), 0u);
        EXPECT_EQ(encoder_.settingsChanged, 0);
        EXPECT_EQ(k.set(&encoder_, k.other), 0u);
        EXPECT_EQ(encoder_.settingsChanged, 1);
        EXPECT_EQ(k.get(&encoder_), k.other);
        if (k.refused)
        {
            EXPECT_EQ(k.set(&encoder_, k.refused), 1u);
            EXPECT_EQ(k.get(&encoder_), k.other);
        }
    }

    encoder_.settingsChanged = 0;
    EXPECT_EQ(RuxH264EncoderSetComputeAdaptation(&encoder_, 1), 0u);
    EXPECT_EQ(RuxH264EncoderGetComputeAdaptation(&encoder_), 1u);
    // Compute adaptation does not make the dump due, while the switch for multiple reference
    // frames below does.
    EXPECT_EQ(encoder_.settingsChanged, 0);
    EXPECT_EQ(RuxH264EncoderSetMultipleReferenceFrames(&encoder_, 1), 0u);
    EXPECT_EQ(RuxH264EncoderGetMultipleReferenceFrames(&encoder_), 1);
    EXPECT_EQ(encoder_.settingsChanged, 1);
    EXPECT_EQ(RuxH264EncoderSetPreProcessing(&encoder_, 0), 0u);
    EXPECT_EQ(RuxH264EncoderGetPreProcessing(&encoder_), 0);
    EXPECT_EQ(RuxH264EncoderSetPreProcessingLimits(&encoder_, 300, 70), 0u);
    // The four preprocessing values differ from one another, so a setter that swapped its
    // arguments would be caught.
    EXPECT_EQ(RuxH264EncoderSetPreProcessingThresholds(&encoder_, 8, 9), 0u);
    EXPECT_EQ(RuxH264EncoderSetPreProcessingBlockLimit(&encoder_, 2048, 0, 1, 0), 0u);
    const RuxH264EncImageProcessCfg& p = encoder_.cfg.preprocessing;
    EXPECT_EQ(p.limitFirst, 300);
    EXPECT_EQ(p.limitSecond, 70);
    EXPECT_EQ(p.thresholdFirst, 8);
    EXPECT_EQ(p.thresholdSecond, 9);
    EXPECT_EQ(p.blockLimit, 2048u);
    EXPECT_EQ(p.flagA, 0);
    RuxH264EncoderSetResetTl0AtIdr(&encoder_, 0);
    EXPECT_EQ(encoder_.resetTl0AtIdr, 0);

    // Both start at 1, so the sum of 0 below proves that the getter wrote them.
    uint32_t period = 1;
    uint8_t on = 1;
    RuxH264EncoderGetIntraRefresh(&encoder_, &period, &on);
    EXPECT_EQ(period + on, 0u);
    // 300 macroblocks with a requested cycle of 50 give 53 (n mod 50, 51, 52 share a factor).
    ASSERT_EQ(RuxH264EncoderSetIntraRefresh(&encoder_, 1), 53u);
    // The setter answers the cycle length, not a status. For 300 macroblocks the remainders are 0
    // for 50, 45 for 51 (common factor 3) and 40 for 52 (common factor 4). 53 leaves 35, which
    // shares no factor with it.
    RuxH264EncoderGetIntraRefresh(&encoder_, &period, &on);
    EXPECT_EQ(period, 53u);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(RuxH264EncoderGetIntraRefreshPeriod(&encoder_), 53u);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(RuxH264EncoderGetSlicesInUse(&encoder_), 1u);
}

// Reads the state of single layers after an IDR picture and after an ordinary one, then asks for a
// prefix NAL unit.
TEST_F(H264Encoder, PerLayerQueriesAndPrefixNal)
{
    Config c(320, 240, 2);
    c.layers[1].qLyr[0].rc.initQp = 33;
    ASSERT_NE(Build(c), nullptr);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(RuxH264EncoderGetNumSQLyrs(&encoder_), 2u);
    EXPECT_EQ(RuxH264EncoderGetSQLyrDependencyId(&encoder_, 1), 1u);
    EXPECT_EQ(RuxH264EncoderGetSQLyrQualityId(&encoder_, 1), 0u);
    EXPECT_EQ(RuxH264EncoderIsSQLyrIdr(&encoder_, 1), 1u);
    // One above the value drawn at construction, because the IDR picture has counted it up.
    EXPECT_EQ(RuxH264EncoderGetSQLyrIdrPicId(&encoder_, 0), 0x1F00u);
    EXPECT_EQ(RuxH264EncoderGetSQLyrQp(&encoder_, 1), 33u);  // the provisional frame QP
    EXPECT_EQ(RuxH264EncoderGetSQLyrBitRate(&encoder_, 1, 0), 400u);
    // A layer index beyond those built is answered with 0, not with a refusal.
    EXPECT_EQ(RuxH264EncoderGetSQLyrQp(&encoder_, 5), 0u);
    EXPECT_EQ(RuxH264EncoderGetTemporalLayeringMode(&encoder_), 4u);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(RuxH264EncoderIsSQLyrIdr(&encoder_, 0), 0u);
    EXPECT_EQ(RuxH264EncoderGetSQLyrTemporalId(&encoder_, 0), 3u);  // group position 1

    RuxDataBuffer small, big;
    ASSERT_NE(RuxDataBufferConstruct(&small, 2, RuxMallocAllocatorGetDefault()), nullptr);
    ASSERT_NE(RuxDataBufferConstruct(&big, 64, RuxMallocAllocatorGetDefault()), nullptr);
    // Two bytes cannot hold even the header, and the call answers 11.
    EXPECT_EQ(RuxH264EncoderGetPrefixNal(&encoder_, &small), 11u);
    EXPECT_EQ(RuxH264EncoderGetPrefixNal(&encoder_, &big), 0u);
    // A prefix unit has one header byte and the three bytes of its SVC extension at the least.
    ASSERT_GE(big.length, 4u);
    // Start codes are off by default, so byte 0 is the NAL header. Its low five bits are the type,
    // 14 for a prefix unit.
    EXPECT_EQ(big.data[0] & 0x1F, 14);
    EXPECT_EQ(RuxH264EncoderGetPrefixNal(nullptr, &big), 5u);
    RuxDataBufferDestruct(&small);
    RuxDataBufferDestruct(&big);
}

}  // namespace

namespace
{

// Bounds of the degradation levels, the bitrate per layer, and intra refresh switched on and off,
// all with one layer.
TEST_F(H264Encoder, GdLevelsBitratesAndIntraRefresh)
{
    Config c(352, 288, 1);
    ASSERT_NE(Build(c), nullptr);
    EXPECT_EQ(RuxH264EncoderSetGdLowestSpatialLevel_(&encoder_, 0, 3), 1u);
    // Level 1 is a valid value, but layer 1 does not exist in this encoder.
    EXPECT_EQ(RuxH264EncoderSetGdHighestSpatialLevel_(&encoder_, 1, 1), 1u);
    EXPECT_EQ(RuxH264EncoderSetGdHighestSpatialLevel_(&encoder_, 0, 2), 0u);
    EXPECT_EQ(encoder_.gd->highestSpatialLevel[0], 2u);
    EXPECT_EQ(RuxH264EncoderSetLayerBitRate(&encoder_, 3, 0, 100), 6u);
    EXPECT_EQ(RuxH264EncoderSetLayerBitRate(&encoder_, 0, 2, 100), 7u);
    EXPECT_EQ(RuxH264EncoderSetLayerBitRate(&encoder_, 0, 0, 0), 1u);
    // Quality index 1 is accepted although one quality layer is configured: there is a rate record
    // for it. Index 2 is beyond the records and answers 7.
    EXPECT_EQ(RuxH264EncoderSetLayerBitRate(&encoder_, 0, 1, 100), 0u);
    EXPECT_EQ(encoder_.nextBitrate[0][1], 100u);
    // 352x288 is 396 macroblocks: a cycle of 50 becomes 53.
    EXPECT_EQ(RuxH264EncoderSetIntraRefresh(&encoder_, 1), 53u);
    // 396 leaves 46 for 50 (common factor 2), 39 for 51 (3) and 32 for 52 (4). 53 leaves 25 and
    // shares no factor with it, so it is the first cycle that fits.
    EXPECT_EQ(encoder_.sqLyr[0]->intraRefreshPeriod, 53u);
    ASSERT_EQ(Encode(), 0u);
    EXPECT_EQ(encoder_.sqLyr[0]->intraRefreshOn, 1);
    EXPECT_EQ(encoder_.sqLyr[0]->subjective.threshold, 8u);  // no lower layer
    // Switching off answers 0, the cycle length in force from then on.
    EXPECT_EQ(RuxH264EncoderSetIntraRefresh(&encoder_, 0), 0u);
}

// The thin-top-layer switch moves only the top layer's highest GD level; the copies hand back the
// settings in force and stop at the caller's null entry or after the configured layers.
TEST_F(H264Encoder, ThinTopLayerSwitchAndSettingsCopies)
{
    Config c(640, 480, 2);
    c.cfg.numThreads = 3;
    // A value to recognise this layer by when the settings are copied out further down.
    c.layers[1].tLyr[1].deltaQp = 5;
    ASSERT_NE(Build(c), nullptr);
    EXPECT_EQ(RuxH264EncoderGetNumThreads(&encoder_), 3u);
    EXPECT_EQ(RuxH264EncoderGetThinTopLayer(&encoder_), 0u);
    // Kept to compare with after each switch, because the lower layer's level must not move.
    const uint32_t lower = encoder_.gd->highestSpatialLevel[0];
    // 7 shows that any nonzero value counts as on for the level, while the getter returns the
    // value just as it was given.
    for (uint32_t on : {1u, 0u, 7u})
    {
        EXPECT_EQ(RuxH264EncoderSetThinTopLayer(&encoder_, on), 0u) << on;
        EXPECT_EQ(RuxH264EncoderGetThinTopLayer(&encoder_), on);
        EXPECT_EQ(encoder_.gd->highestSpatialLevel[1], on != 0 ? 1u : 0u) << on;
        EXPECT_EQ(encoder_.gd->highestSpatialLevel[0], lower);
    }

    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncoderGetEncCfg(&encoder_, &cfg);
    EXPECT_EQ(cfg.width, 640u);
    EXPECT_EQ(cfg.numThreads, 3u);
    EXPECT_EQ(cfg.thinTopLayer, 7u);
    RuxH264EncCfgDestruct(&cfg);

    Config out(16, 16, 3);
    // A marker in all three layers: where 99 is still found afterwards, the copy has not written.
    for (auto& l : out.layers) l.tLyr[1].deltaQp = 99;
    RuxH264EncoderGetSLyrCfgs(&encoder_, out.get());  // two configured: the third stays
    EXPECT_EQ(out.layers[0].tLyr[1].deltaQp, c.layers[0].tLyr[1].deltaQp);
    EXPECT_EQ(out.layers[1].tLyr[1].deltaQp, 5u);
    EXPECT_EQ(out.layers[2].tLyr[1].deltaQp, 99u);
    out.SetLayers(1);
    // The first copy put 5 here, so the marker is set again before the shorter list is tried.
    out.layers[1].tLyr[1].deltaQp = 99;
    RuxH264EncoderGetSLyrCfgs(&encoder_, out.get());  // the null entry ends the copy
    EXPECT_EQ(out.layers[1].tLyr[1].deltaQp, 99u);

    // The ATBA bound per built layer, in Q20.
    const struct
    {
        uint32_t k, percent, status, stored;
    } atba[] = {{0, 80, 0, 838860}, {0, 81, 1, 838860}, {1, 60, 0, 629145},
                {1, 0, 0, 0},       {2, 50, 9, 0},      {6, 50, 9, 0}};
    // Percentages up to 80 are accepted and 81 is refused, leaving the earlier 80 % in force:
    // 838860 is 80 % of 1048576, cut to a whole number. Layers that were not built answer 9.
    for (const auto& a : atba)
    {
        EXPECT_EQ(RuxH264EncoderSetAtbaMaxR0(&encoder_, a.k, a.percent), a.status) << a.percent;
        // Only the two built layers have a rate control record to look into.
        if (a.k < 2)
        {
            EXPECT_EQ(encoder_.rc[a.k]->atbaMaxR0, a.stored) << a.percent;
        }
    }

    Config none(640, 480, 0);
    bool rebuilt = false;
    ASSERT_EQ(RuxH264EncoderSetEncCfgs(&encoder_, &none.cfg, none.get(), &rebuilt), 0u);
    // Without layers there is no top layer to switch, so the call is refused.
    EXPECT_EQ(RuxH264EncoderSetThinTopLayer(&encoder_, 1), 1u);
}

// An SEI NAL unit from the encoder, its start code checked and taken off, and its RBSP with the
// emulation prevention bytes removed, for our readers.
struct SeiUnit
{
    uint32_t status = 0;
    std::vector<uint8_t> nal;
    RuxDataBuffer rbsp{};

    SeiUnit(RuxH264Encoder* x, uint32_t type, uint32_t capacity = 512)
    {
        RuxDataBuffer out;
        RuxDataBufferConstruct(&out, capacity, RuxMallocAllocatorGetDefault());
        out.length = 0;
        status = RuxH264EncoderGetSei_(x, type, &out);
        nal.assign(out.data, out.data + out.length);
        RuxDataBufferDestruct(&out);
        // The same size as the default capacity of the unit. That is enough, since unpacking only
        // shortens the data.
        RuxDataBufferConstruct(&rbsp, 512, RuxMallocAllocatorGetDefault());
        rbsp.length = 0;
        const bool startCode =
            nal.size() > 4 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1;
        // The payload starts at index 5 behind a four-byte start code and the header byte, or at
        // index 1 without a start code. zeros counts the zero bytes directly before the current
        // one.
        for (size_t i = startCode ? 5 : 1, zeros = 0; i < nal.size(); ++i)  // after the header
        {
            // A 3 after two zeros was put in by the packing and is left out: 0 0 3 1 becomes 0 0
            // 1. The count starts over, so a second 3 further on needs two new zeros before it.
            if (zeros >= 2 && nal[i] == 3)
            {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            rbsp.data[rbsp.length++] = nal[i];
        }
    }
    ~SeiUnit() { RuxDataBufferDestruct(&rbsp); }
};

// The scalability information of one 352x288 layer in temporal mode 4 and of two layers in
// temporal mode 2, read back with our reader.
TEST_F(H264Encoder, ScalabilityInformationSei)
{
    // The expected fields of one scalability layer. The rate is in frames per 256 seconds, so 7680
    // means 30 fps. Sizes are in macroblocks minus one: 21 and 17 stand for 22 x 18, that is
    // 352x288. A dependency is a distance in layer ids minus one, so 0 names the id directly
    // below.
    struct Entry
    {
        uint16_t layerId, rate, width, height, numDeps, dep0, dep1;
    };
    struct Case
    {
        uint32_t width, height, layers, tMode;
        std::vector<Entry> entries;
    } cases[] = {
        {352,
         288,
         1,
         4,
         {{0, 1920, 21, 17, 0, 0, 0},
          {1, 1920, 21, 17, 1, 0, 0},
          {2, 3840, 21, 17, 1, 0, 0},
          {3, 7680, 21, 17, 1, 0, 0}}},
        {640,
         480,
         2,
         2,
         {{0, 2560, 19, 14, 0, 0, 0},
          {1, 7680, 19, 14, 1, 0, 0},
          {2, 5120, 19, 14, 1, 0, 0},
          {128, 2560, 39, 29, 1, 15, 0},
          {129, 7680, 39, 29, 2, 0, 15},
          {130, 5120, 39, 29, 2, 0, 15}}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.width);
        Config c(k.width, k.height, k.layers);
        c.cfg.startCodes = 1;
        // All three layers get the mode, also unlisted ones, because listed layers with different
        // temporal modes are refused.
        for (auto& l : c.layers) l.tMode = k.tMode;
        ASSERT_NE(Build(c), nullptr);
        ASSERT_EQ(Encode(), 0u);
        SeiUnit sei(&encoder_, 24);
        ASSERT_EQ(sei.status, 0u);
        ASSERT_GE(sei.nal.size(), 6u);
        // The start code, the SEI header 6 and the payload type 24.
        EXPECT_EQ(std::vector<uint8_t>(sei.nal.begin(), sei.nal.begin() + 6),
                  (std::vector<uint8_t>{0, 0, 0, 1, 6, 24}));
        RuxH264ScalabilityInfo info;
        ASSERT_NE(RuxH264ScalabilityInfoConstruct(&info, 1, RuxMallocAllocatorGetDefault()),
                  nullptr);
        // The second argument counts the messages within the unit: 0 is the first one.
        ASSERT_EQ(RuxH264SeiParsePayload(&sei.rbsp, 0, 24, &info), 0u);
        ASSERT_EQ(RuxH264ScalabilityInfoGetNumLayers(&info), k.entries.size());
        EXPECT_EQ(info.num_layers_minus1, k.entries.size() - 1);
        for (size_t i = 0; i < k.entries.size(); ++i)
        {
            const Entry& e = k.entries[i];
            const RuxH264ScalabilityLayerInfo& l = *RuxH264ScalabilityInfoGetLayer(&info, i);
            SCOPED_TRACE(i);
            EXPECT_EQ(l.layer_id, e.layerId);
            // A layer id is 128 times the dependency id plus the temporal id: 130 is dependency 1,
            // temporal layer 2.
            EXPECT_EQ(l.temporal_id, e.layerId % 8);
            EXPECT_EQ(l.dependency_id, e.layerId / 128);
            EXPECT_EQ(l.avg_frm_rate, e.rate);
            EXPECT_EQ(l.frm_width_in_mbs_minus1, e.width);
            EXPECT_EQ(l.frm_height_in_mbs_minus1, e.height);
            // ASSERT, because the loop below indexes a two-entry array by this number.
            ASSERT_EQ(l.num_directly_dependent_layers, e.numDeps);
            const uint16_t deps[2] = {e.dep0, e.dep1};
            for (uint32_t d = 0; d < e.numDeps; ++d)
                EXPECT_EQ(l.directly_dependent_layer_id_delta_minus1[d], deps[d]) << d;
            // The sequence parameter set id equals the dependency id, as the parameter set test
            // also finds.
            EXPECT_EQ(l.seq_parameter_set_id_delta[0], e.layerId / 128);
        }
        RuxH264ScalabilityInfoDestruct(&info);
        // The next case builds into the same storage.
        RuxH264EncoderDestruct(&encoder_);
        built_ = false;
    }
}

// The codec version as user data, the nested TL0 index, a type without payload, and the
// refusals.
TEST_F(H264Encoder, CodecVersionAndOtherSei)
{
    Config c(320, 240, 2);
    ASSERT_NE(Build(c), nullptr);
    ASSERT_EQ(Encode(), 0u);
    // A second picture, so the nested message describes an ordinary picture with a temporal id
    // above 0, and not the IDR.
    ASSERT_EQ(Encode(), 0u);

    SeiUnit version(&encoder_, 5);
    ASSERT_EQ(version.status, 0u);
    // No start code with the default settings, so the first byte is the SEI header.
    EXPECT_EQ(version.nal[0], 6);
    RuxBitstream bs;
    // Read in pieces, type, then size, then payload, because the payload reader needs the size to
    // know where the text ends.
    RuxBitstreamConstruct(&bs, version.rbsp.data, version.rbsp.length);
    uint32_t type = 0, size = 0;
    RuxGetSeiPayloadType(&bs, &type);
    RuxGetSeiPayloadSize(&bs, &size);
    EXPECT_EQ(type, 5u);
    RuxH264SeiUserDataUnregistered data;
    ASSERT_NE(RuxH264SeiUserDataUnregisteredConstructDefault(&data, RuxMallocAllocatorGetDefault()),
              nullptr);
    // This reader answers nonzero on success, unlike the calls around it.
    ASSERT_NE(RuxGetSeiUserDataUnregistered(&data, &bs, size), 0u);
    EXPECT_EQ(std::string(data.uuid_iso_iec_11578, data.uuid_iso_iec_11578 + 16),
              "NabroCodecVerNum");
    const RuxVersion sdk = RuxGetSdkVersion();
    const std::string want = "2:" + std::to_string(RuxVersionGetMajor(&sdk)) + "." +
                             std::to_string(RuxVersionGetMinor(&sdk)) + "." +
                             std::to_string(RuxVersionGetBuild(&sdk)) + "." +
                             std::to_string(RuxVersionGetPatch(&sdk));
    EXPECT_EQ(std::string(data.value, data.value + data.length), want);
    // The 16 UUID bytes come before the text and are counted in the payload size.
    EXPECT_EQ(size, 16 + want.size());
    RuxH264SeiUserDataUnregisteredDestruct(&data);

    SeiUnit nested(&encoder_, 34);
    ASSERT_EQ(nested.status, 0u);
    RuxH264ScalableNesting nesting{};
    // Preset to 99, so the comparison with the encoder's index would normally fail if the parser
    // wrote nothing.
    RuxH264Tl0DepRepIndex tl0{99};
    // The unit holds two messages: the scalable nesting (type 30) at position 0 and the TL0 index
    // it applies to at position 1.
    ASSERT_EQ(RuxH264SeiParsePayload(&nested.rbsp, 0, 30, &nesting), 0u);
    ASSERT_EQ(RuxH264SeiParsePayload(&nested.rbsp, 1, 34, &tl0), 0u);
    // The syntax counts minus one: 1 stands for the two layers, and the second entry names
    // dependency id 1.
    EXPECT_EQ(nesting.num_layer_representations_minus1, 1u);
    EXPECT_EQ(nesting.sei_dependency_id[1], 1u);
    EXPECT_EQ(nesting.sei_temporal_id, RuxH264EncoderGetSQLyrTemporalId(&encoder_, 0));
    EXPECT_EQ(tl0.tl0_dep_rep_idx, RuxH264EncoderGetSQLyrTl0PicIdx(&encoder_, 0));

    SeiUnit absent(&encoder_, 28);
    ASSERT_EQ(absent.status, 0u);
    RuxH264LayersNotPresent lnp{};
    // Preset to a wrong number, which the parser must replace: with all layers present the list is
    // empty.
    lnp.num_layers = 3;
    ASSERT_EQ(RuxH264SeiParsePayload(&absent.rbsp, 0, 28, &lnp), 0u);
    EXPECT_EQ(lnp.num_layers, 0u);

    SeiUnit other(&encoder_, 200);
    EXPECT_EQ(other.status, 0u);
    // For a type that the encoder has no payload for, the unit is the header, the type byte and
    // the closing stop bit, with the status still 0.
    EXPECT_EQ(other.nal, (std::vector<uint8_t>{6, 200, 0x80}));

    // Too small for the header, and too small for the whole unit: nothing claimed as written.
    EXPECT_EQ(SeiUnit(&encoder_, 24, 1).status, 11u);
    // 20 bytes take the header and the start of the payload but not all of it. The length must
    // then be 0, not the part that did fit.
    SeiUnit cut(&encoder_, 24, 20);
    EXPECT_EQ(cut.status, 11u);
    EXPECT_TRUE(cut.nal.empty());
    RuxDataBuffer any;
    ASSERT_NE(RuxDataBufferConstruct(&any, 64, RuxMallocAllocatorGetDefault()), nullptr);
    // A null encoder is refused with 5 even though the buffer is good.
    EXPECT_EQ(RuxH264EncoderGetSei_(nullptr, 24, &any), 5u);
    RuxDataBufferDestruct(&any);
}

}  // namespace
