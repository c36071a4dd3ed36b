// The encoder's streams checked from outside, with ffmpeg as the oracle (a missing ffmpeg fails
// the test). IDR-only 352x288 streams with start codes are made from synthetic pictures drawn
// here and from ffmpeg's lavfi testsrc2 and mandelbrot (raw frames the H264EncoderInputs fixture
// writes into the build tree), over a covering set of configurations: every value of the entropy
// mode, the slice-task count (1, 4) and the output buffer size (300, 1200) with every pair of them
// on the lavfi inputs, profiles 66, 77 and 100, both idr_pic_id forms, every deblocking idc rule
// and QPs 26, 30, 36 and 47 with and without the QP-dependent deblocking offsets. The streams go
// into one file that ffmpeg reads once, decoding it (framemd5, -debug mb_type+qp) and tracing its
// headers (trace_headers) in the same run:
//   - every decoded picture has the MD5 of the encoder's reconstruction, which the picture driver
//     hands to the test hook;
//   - every macroblock has the kind and QP of the encoder's macroblock record;
//   - the parameter sets and slice headers carry the values the configuration asks for;
//   - on the lavfi inputs our slice bytes are at most 1.5 times those of libx264 (superfast,
//     intra only, the same QP and entropy mode; the fixture's streams).
// ffmpeg refuses AVC slices with disable_deblocking_filter_idc 3 (avcFilterIdc3), so those
// streams are only traced, in a second run.
// The one-task streams of the synthetic inputs are pinned by their SHA-256 (OpenSSL), which
// changes only on purpose; four-task encodes are not reproducible, so they are compared with
// ffmpeg within the run only. The reconstructions are hashed with OpenSSL's MD5, as framemd5
// hashes the decoded planes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RuxH264EncStreamSupport.h"
#include "RuxH264EncTestImage.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264FfmpegOutput.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace
{
using namespace rux::h264ffmpeg;
using namespace rux::h264stream;

constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;
constexpr uint32_t kWidthMbs = kWidth / 16;
constexpr uint32_t kHeightMbs = kHeight / 16;
constexpr uint32_t kMbs = kWidthMbs * kHeightMbs;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;
constexpr uint32_t kFrames = 2;
constexpr uint32_t kIdr = 3;  // the requested picture kind of an IDR picture

// SHA-256 of the one-task streams of the synthetic inputs, one after another.
constexpr const char* kPinnedSha256 =
    "089588904e34bbf9b6622111dabe4c37cde57c9d4f7e6682a0e18c0e700941af";

// ---- Inputs ----

// A picture in the planar layout framemd5 hashes: Y, then U, then V, without padding.
struct Picture
{
    Bytes bytes = Bytes(kPictureBytes);
    uint8_t& Y(uint32_t x, uint32_t y) { return bytes[y * kWidth + x]; }
    uint8_t& U(uint32_t x, uint32_t y) { return bytes[kWidth * kHeight + y * kWidth / 2 + x]; }
    uint8_t& V(uint32_t x, uint32_t y)
    {
        return bytes[kWidth * kHeight * 5 / 4 + y * kWidth / 2 + x];
    }
};

uint8_t Clip(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Smooth ramps that move a little from picture to picture: what intra 16x16 and its plane and DC
// modes serve best.
Picture Ramps(uint32_t f)
{
    Picture p;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            p.Y(x, y) =
                Clip(16 + static_cast<int>((x * 180) / kWidth + (y * 40) / kHeight + 3 * f));
    for (uint32_t y = 0; y < kHeight / 2; ++y)
        for (uint32_t x = 0; x < kWidth / 2; ++x)
        {
            p.U(x, y) = Clip(96 + static_cast<int>(x / 3 + f));
            p.V(x, y) = Clip(160 - static_cast<int>(y / 2));
        }
    return p;
}

// Stripes, diagonals and blocks with sharp edges: what the directional intra 4x4 modes serve.
Picture Edges(uint32_t f)
{
    Picture p;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
        {
            int v;
            if (x < kWidth / 3)
                v = ((x + f) / 5) % 2 ? 200 : 50;  // vertical stripes
            else if (x < 2 * kWidth / 3)
                v = ((x + y + 2 * f) / 7) % 2 ? 180 : 70;  // diagonal stripes
            else
                v = ((y / 6) % 2) ^ ((x / 9) % 2) ? 230 : 30;  // checks
            p.Y(x, y) = Clip(v);
        }
    for (uint32_t y = 0; y < kHeight / 2; ++y)
        for (uint32_t x = 0; x < kWidth / 2; ++x)
        {
            p.U(x, y) = (x / 8 + y / 8) % 2 ? 100 : 150;
            p.V(x, y) = Clip(128 + static_cast<int>((y % 16) * 4) - 30);
        }
    return p;
}

// A ramp under seeded noise: many levels in every block. mt19937's raw output is the same on
// every platform (the distributions are not).
Picture Texture(uint32_t f)
{
    std::mt19937 random(1234 + f);
    Picture p;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            p.Y(x, y) =
                Clip(static_cast<int>(60 + x / 3 + y / 4) + static_cast<int>(random() % 25) - 12);
    for (uint32_t y = 0; y < kHeight / 2; ++y)
        for (uint32_t x = 0; x < kWidth / 2; ++x)
        {
            p.U(x, y) = Clip(128 + static_cast<int>(random() % 9) - 4);
            p.V(x, y) = Clip(110 + static_cast<int>(x / 4) + static_cast<int>(random() % 9) - 4);
        }
    return p;
}

// The first frames of the fixture's 352x288 rendering of a lavfi source.
std::vector<Picture> LoadFrames(const std::string& name)
{
    std::vector<Picture> frames;
    for (Bytes& bytes :
         LoadRawFrames(RuxTestPath(RUX_H264_ENC_INPUT_DIR) + "/" + name + "_352x288.yuv", kWidth,
                       kHeight, kFrames))
    {
        frames.emplace_back();
        frames.back().bytes = std::move(bytes);
    }
    return frames;
}

std::vector<Picture> MakeFrames(const std::string& input)
{
    Picture (*draw)(uint32_t) = input == "ramps" ? Ramps : input == "edges" ? Edges : Texture;
    if (input == "testsrc2" || input == "mandelbrot")
        return LoadFrames(input);
    std::vector<Picture> frames;
    for (uint32_t f = 0; f < kFrames; ++f) frames.push_back(draw(f));
    return frames;
}

bool IsSynthetic(const std::string& input)
{
    return input != "testsrc2" && input != "mandelbrot";
}

// ---- Configurations ----

struct StreamCase
{
    const char* name;
    const char* input;  // "ramps", "edges", "texture", "testsrc2", "mandelbrot"
    uint32_t entropy;   // 0 CAVLC, 1 CABAC
    bool transform8x8;  // High profile
    uint32_t tasks;
    uint32_t maxSliceSize;
    uint32_t qp;
    uint32_t ppsQp;  // the initial QP the encoder is built with; qp is set afterwards
    bool oneBitIdrPicId;
    bool avcFilterIdc3;
    bool deblockingOffsets;   // subjective improvement 2
    uint16_t randomIdrPicId;  // what the random source gives (13 bits taken)
    const char* x264;         // libx264's stream of the same input, QP and entropy mode
};

// Covering set: the lavfi rows hold every pair of entropy mode, task count and buffer size;
// the synthetic rows bring profile 100, one-bit idr_pic_id, its wrap at 8192, avcFilterIdc3 over
// several task ranges, a slice QP that differs from the PPS's, QP 47 and the offsets switched
// off.
const StreamCase kCases[] = {
    {"ramps, CAVLC, one task, 1200 bytes", "ramps", 0, false, 1, 1200, 26, 26, false, false, false,
     0x1FFE, nullptr},
    {"edges, CABAC, one task, 300 bytes", "edges", 1, false, 1, 300, 47, 47, true, false, true, 5,
     nullptr},
    {"edges, CAVLC, four tasks, 300 bytes, idc 3", "edges", 0, false, 4, 300, 30, 30, false, true,
     true, 0x0042, nullptr},
    {"texture, High, four tasks, 1200 bytes", "texture", 1, true, 4, 1200, 36, 30, false, false,
     true, 0x0123, nullptr},
    {"testsrc2, QP 26, CAVLC, four tasks, 1200 bytes", "testsrc2", 0, false, 4, 1200, 26, 26, false,
     false, true, 0x0456, "testsrc2_qp26_cavlc"},
    {"testsrc2, QP 36, CABAC, four tasks, 300 bytes", "testsrc2", 1, false, 4, 300, 36, 36, false,
     false, true, 0x0789, "testsrc2_qp36_cabac"},
    {"mandelbrot, QP 26, CABAC, one task, 1200 bytes", "mandelbrot", 1, false, 1, 1200, 26, 26,
     false, false, true, 0x0ABC, "mandelbrot_qp26_cabac"},
    {"mandelbrot, QP 36, CAVLC, one task, 300 bytes", "mandelbrot", 0, false, 1, 300, 36, 36, false,
     false, true, 0x0DEF, "mandelbrot_qp36_cavlc"},
};

// The QP-indexed table of the deblocking offsets (both offset_div2 values), typed from the
// encoder's description of subjective improvement 2.
int OffsetDiv2(uint32_t qp)
{
    if (qp < 20)
        return 0;
    if (qp < 35)
        return static_cast<int>(1 + (qp - 20) / 3);
    if (qp < 46)
        return 6;
    return static_cast<int>(51 - qp);
}

uint32_t Profile(const StreamCase& c)
{
    return c.transform8x8 ? 100 : c.entropy ? 77 : 66;
}

// ---- One encode ----

// What the test expects of one slice NAL unit, from the encoder's own records.
struct SliceRecord
{
    uint32_t firstMb;
    uint32_t rangeFirstMb;  // of its slice task
    uint32_t idc;           // disable_deblocking_filter_idc
};

struct PictureRecord
{
    std::string md5;
    std::array<uint8_t, kMbs> kinds{};
    std::array<uint8_t, kMbs> qps{};
    uint32_t idrPicId = 0;
    std::vector<SliceRecord> slices;  // in stream order
};

struct Encoded
{
    Bytes parameterSets;
    Bytes pps;                  // the last parameter set
    std::vector<Bytes> slices;  // in stream order, start codes included
    std::vector<PictureRecord> pictures;
    size_t sliceBytes = 0;  // without start codes
    bool startCodes = true;

    // With `ppsBeforeEachSlice` every slice comes after a copy of the PPS, which makes ffmpeg's
    // parser put it into a packet of its own.
    Bytes Stream(bool ppsBeforeEachSlice = false) const
    {
        Bytes stream = parameterSets;
        for (const Bytes& slice : slices)
        {
            if (ppsBeforeEachSlice)
                stream.insert(stream.end(), pps.begin(), pps.end());
            stream.insert(stream.end(), slice.begin(), slice.end());
        }
        return stream;
    }
};

struct TaskSlot
{
    RuxDataBuffer buffer{};
    std::vector<Bytes> units;
    std::vector<uint32_t> nextMbs;  // first_mb_in_slice of the unit after each one
    uint32_t rangeFirstMb = 0;
};

// The callbacks' user data. Each task touches only its own slot, so no lock is needed.
struct Recorder
{
    RuxH264Encoder* encoder = nullptr;
    uint32_t maxSliceSize = 0;
    std::array<TaskSlot, 4> slots;
    std::vector<PictureRecord> pictures;

    ~Recorder()
    {
        for (TaskSlot& slot : slots) RuxDataBufferDestruct(&slot.buffer);
    }
};

// The encoder and the input image of one encode, given back however the encode ends.
struct Resources
{
    RuxH264Encoder storage;
    RuxH264Encoder* encoder = nullptr;
    RuxYuv420Image image;
    bool imageBuilt = false;

    void Release()
    {
        if (encoder)
            RuxH264EncoderDestruct(encoder);
        encoder = nullptr;
        if (imageBuilt)
            RuxYuv420ImageDestruct(&image);
        imageBuilt = false;
    }
    ~Resources() { Release(); }
};

RuxDataBuffer* OutputBuffer(uint32_t task, uint32_t* size, void* userData)
{
    auto* r = static_cast<Recorder*>(userData);
    if (task >= r->slots.size())
        return nullptr;
    *size = r->maxSliceSize;
    return &r->slots[task].buffer;
}

void Deliver(uint32_t task, RuxDataBuffer* buffer, void* userData)
{
    auto* r = static_cast<Recorder*>(userData);
    TaskSlot& slot = r->slots[task];
    const RuxH264EncSlice& slice = r->encoder->sqLyr[0]->sliceList[task];
    slot.units.emplace_back(buffer->data, buffer->data + buffer->length);
    slot.nextMbs.push_back(slice.firstMb + slice.numMbsDone);
    slot.rangeFirstMb = slice.firstMb;
}

void Reconstructed(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
{
    auto* r = static_cast<Recorder*>(userData);
    PictureRecord record;
    record.md5 = Digest(EVP_md5(), PictureBytes(picture, kWidth, kHeight));
    const sqLyrData* layer = r->encoder->sqLyr[sqLyr];
    for (uint32_t i = 0; i < kMbs && i < layer->numMbs; ++i)
    {
        record.kinds[i] = layer->mbs[i].mbType;
        record.qps[i] = layer->mbs[i].qpY;
    }
    record.idrPicId = layer->idr_pic_id;
    r->pictures.push_back(record);
}

// What the random source answers for the encoder being built: the case's chosen start of
// idr_pic_id.
uint16_t g_randomIdrPicId = 0;

bool ChosenRandom(void* buffer, size_t length)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, length);
    if (length >= 2)
    {
        bytes[0] = static_cast<uint8_t>(g_randomIdrPicId & 0xFF);
        bytes[1] = static_cast<uint8_t>(g_randomIdrPicId >> 8);
    }
    return true;
}

class H264EncStreams : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }

    // Builds the encoder for the case, codes every frame as an IDR picture and collects the
    // stream with the encoder's records of every picture and slice.
    void Encode(const StreamCase& c, const std::vector<Picture>& frames, Encoded* out)
    {
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
        cfg.numThreads = c.tasks;
        cfg.startCodes = 1;
        cfg.oneBitIdrPicId = c.oneBitIdrPicId;
        cfg.avcFilterIdc3 = c.avcFilterIdc3;
        cfg.gd.enable = 0;
        // The synthetic pictures are coded as drawn: their decisions are what is pinned.
        if (IsSynthetic(c.input))
            RuxH264EncSwitchOffPreprocessing(&cfg);
        RuxH264EncSLyrCfg layer;
        RuxH264EncSLyrCfgConstructDefault(&layer);
        layer.transform8x8 = c.transform8x8 ? 1 : 0;
        RuxH264EncQLyrCfg& q = layer.qLyr[0];
        q.entropyCodingMode = c.entropy;
        q.subjectiveImprovement2 = c.deblockingOffsets;
        q.subjective.enable = 0;
        q.rc.rcMethod = 0;
        q.rc.minQp = 10;
        q.rc.maxQp = 51;
        q.rc.initQp = c.ppsQp;
        RuxH264EncSLyrCfg* layers[] = {&layer, nullptr};

        // Declared in this order so that an assertion that returns early still stops the
        // encoder's tasks before their buffers and the allocator go.
        RuxTestAllocator heap;
        Recorder recorder;
        Resources resources;
        g_randomIdrPicId = c.randomIdrPicId;
        RuxH264Encoder* x = RuxH264EncoderConstructWithRandom_(&resources.storage, &cfg, layers,
                                                               heap.get(), ChosenRandom);
        ASSERT_NE(x, nullptr) << resources.storage.lastStatus;
        resources.encoder = x;
        if (c.qp != c.ppsQp)
        {
            q.rc.initQp = c.qp;
            bool rebuilt = true;
            EXPECT_EQ(RuxH264EncoderSetEncCfgs(x, &cfg, layers, &rebuilt), 0u);
            EXPECT_FALSE(rebuilt);
        }
        recorder.encoder = x;
        recorder.maxSliceSize = c.maxSliceSize;
        for (TaskSlot& slot : recorder.slots)
            ASSERT_NE(RuxDataBufferConstruct(&slot.buffer, c.maxSliceSize,
                                             RuxMallocAllocatorGetDefault()),
                      nullptr);
        RuxH264EncoderSetReconstructionHook_(x, Reconstructed, &recorder);

        for (uint32_t i = 0; i < x->numParamSets[0]; ++i)
        {
            const RuxDataBuffer& nal = x->paramSetNal[0][i];
            out->parameterSets.insert(out->parameterSets.end(), nal.data, nal.data + nal.length);
            out->pps.assign(nal.data, nal.data + nal.length);
        }
        RuxYuv420Image& image = resources.image;
        ASSERT_NE(RuxYuv420ImageConstruct(&image, kWidth, kHeight, nullptr,
                                          RuxMallocAllocatorGetDefault()),
                  nullptr);
        resources.imageBuilt = true;
        const uint32_t kinds[RUX_H264_MAX_SLYRS] = {kIdr, kIdr, kIdr};
        for (const Picture& frame : frames)
        {
            CopyFrame(frame.bytes, kWidth, kHeight, &image);
            for (TaskSlot& slot : recorder.slots)
            {
                slot.units.clear();
                slot.nextMbs.clear();
            }
            const size_t before = recorder.pictures.size();
            ASSERT_EQ(RuxH264EncoderEncodeFromYuv420Image(x, kinds, &image, OutputBuffer, Deliver,
                                                          &recorder, 0, nullptr, 0),
                      0u);
            ASSERT_EQ(recorder.pictures.size(), before + 1) << "one reconstruction per picture";
            Collect(c, &recorder, out);
        }
        resources.Release();
        EXPECT_EQ(heap.liveBlocks(), 0u);
        EXPECT_EQ(heap.badFrees(), 0u);
        out->pictures.insert(out->pictures.end(), recorder.pictures.begin(),
                             recorder.pictures.end());
    }

    // The picture's units in task order (a decoder takes a unit that begins at macroblock 0 for
    // a new picture), with what each slice header must say.
    static void Collect(const StreamCase& c, Recorder* r, Encoded* out)
    {
        PictureRecord& picture = r->pictures.back();
        const uint32_t idcFirstRow = c.avcFilterIdc3 ? 3 : 2;
        const uint32_t idcLater = c.avcFilterIdc3 ? 3 : 0;
        for (uint32_t t = 0; t < c.tasks; ++t)
        {
            const TaskSlot& slot = r->slots[t];
            uint32_t firstMb = slot.rangeFirstMb;
            for (size_t u = 0; u < slot.units.size(); ++u)
            {
                const Bytes& unit = slot.units[u];
                out->startCodes = out->startCodes && unit.size() > 4 && unit[0] == 0 &&
                                  unit[1] == 0 && unit[2] == 0 && unit[3] == 1;
                out->slices.push_back(unit);
                out->sliceBytes += unit.size() - std::min<size_t>(unit.size(), 4);
                const bool firstRow = firstMb < slot.rangeFirstMb + kWidthMbs;
                picture.slices.push_back(
                    {firstMb, slot.rangeFirstMb, firstRow ? idcFirstRow : idcLater});
                firstMb = slot.nextMbs[u];
            }
        }
    }
};

// The parameter sets of a case as trace_headers shows them; answers pic_init_qp_minus26.
int64_t CheckParameterSets(const StreamCase& c, const std::vector<TraceUnit>& units, size_t* u)
{
    if (*u + 1 >= units.size())
    {
        ADD_FAILURE() << "no parameter sets traced";
        return 0;
    }
    const TraceUnit& sps = units[(*u)++];
    EXPECT_EQ(sps.title, "Sequence Parameter Set");
    EXPECT_EQ(sps.Get("profile_idc"), Profile(c));
    EXPECT_EQ(sps.Get("pic_width_in_mbs_minus1"), kWidthMbs - 1);
    EXPECT_EQ(sps.Get("pic_height_in_map_units_minus1"), kHeightMbs - 1);
    EXPECT_EQ(sps.Get("frame_mbs_only_flag"), 1);
    EXPECT_EQ(sps.Get("frame_cropping_flag"), 0);
    const TraceUnit& pps = units[(*u)++];
    EXPECT_EQ(pps.title, "Picture Parameter Set");
    EXPECT_EQ(pps.Get("entropy_coding_mode_flag"), c.entropy);
    EXPECT_EQ(pps.Get("deblocking_filter_control_present_flag"), 1);
    EXPECT_EQ(pps.Get("transform_8x8_mode_flag", 0), c.transform8x8 ? 1 : 0);
    return pps.Get("pic_init_qp_minus26");
}

// One slice header against the encoder's records of its picture and slice. ffmpeg stops reading
// a header at a disable_deblocking_filter_idc it refuses, so `cut` headers end there.
void CheckSliceHeader(const StreamCase& c, const TraceUnit& slice, const PictureRecord& picture,
                      const SliceRecord& want, int64_t picInitQpMinus26, bool cut)
{
    EXPECT_EQ(slice.title, "Slice Header");
    EXPECT_EQ(slice.Get("nal_unit_type"), 5);
    EXPECT_EQ(slice.Get("slice_type") % 5, 2);
    EXPECT_EQ(slice.Get("first_mb_in_slice"), want.firstMb);
    EXPECT_EQ(slice.Get("idr_pic_id"), picture.idrPicId);
    EXPECT_EQ(slice.Get("slice_qp_delta"), static_cast<int64_t>(c.qp) - 26 - picInitQpMinus26);
    EXPECT_EQ(slice.Get("disable_deblocking_filter_idc"), want.idc);
    if (cut)
        return;
    const int64_t offset = c.deblockingOffsets ? OffsetDiv2(c.qp) : 0;
    EXPECT_EQ(slice.Get("slice_alpha_c0_offset_div2"), offset);
    EXPECT_EQ(slice.Get("slice_beta_offset_div2"), offset);
}

// Slices in order, and the task ranges of the first picture whole rows split evenly, the last
// taking the rest; idr_pic_id toggles with one bit, else counts on modulo 8192 from the random
// 13-bit start.
void CheckSlicesAndIdrPicIds(const StreamCase& c, const Encoded& e)
{
    ASSERT_EQ(e.pictures.size(), kFrames);
    std::vector<uint32_t> starts;
    for (const SliceRecord& s : e.pictures[0].slices)
        if (starts.empty() || starts.back() != s.rangeFirstMb)
            starts.push_back(s.rangeFirstMb);
    ASSERT_EQ(starts.size(), c.tasks);
    for (uint32_t t = 0; t < c.tasks; ++t)
        EXPECT_EQ(starts[t], t * kWidthMbs * (kHeightMbs / c.tasks)) << "task " << t;
    for (size_t p = 0; p < e.pictures.size(); ++p)
    {
        const std::vector<SliceRecord>& slices = e.pictures[p].slices;
        ASSERT_FALSE(slices.empty());
        EXPECT_EQ(slices[0].firstMb, 0u);
        for (size_t s = 1; s < slices.size(); ++s)
            EXPECT_GT(slices[s].firstMb, slices[s - 1].firstMb) << "picture " << p;
        const uint32_t id = e.pictures[p].idrPicId;
        if (c.oneBitIdrPicId)
        {
            EXPECT_LE(id, 1u) << p;
            if (p > 0)
            {
                EXPECT_EQ(id, 1 - e.pictures[p - 1].idrPicId) << p;
            }
        }
        else
        {
            EXPECT_EQ(id, ((c.randomIdrPicId & 0x1FFFu) + 1 + p) % 8192) << p;
        }
    }
}

TEST_F(H264EncStreams, FfmpegDecodesTheReconstructionsAndShowsTheDecisionsAndHeaders)
{
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
    std::vector<Encoded> encoded(std::size(kCases));
    Bytes decodable, refused, pinned;
    for (size_t k = 0; k < std::size(kCases); ++k)
    {
        const StreamCase& c = kCases[k];
        SCOPED_TRACE(c.name);
        const std::vector<Picture> frames = MakeFrames(c.input);
        ASSERT_EQ(frames.size(), kFrames) << "input frames of " << c.input;
        ASSERT_NO_FATAL_FAILURE(Encode(c, frames, &encoded[k]));
        const Encoded& e = encoded[k];
        EXPECT_TRUE(e.startCodes) << "every slice NAL unit begins 00 00 00 01";
        ASSERT_NO_FATAL_FAILURE(CheckSlicesAndIdrPicIds(c, e));
        const Bytes stream = e.Stream(c.avcFilterIdc3);
        (c.avcFilterIdc3 ? refused : decodable)
            .insert(c.avcFilterIdc3 ? refused.end() : decodable.end(), stream.begin(),
                    stream.end());
        if (IsSynthetic(c.input) && c.tasks == 1)
            pinned.insert(pinned.end(), stream.begin(), stream.end());
    }
    EXPECT_EQ(Digest(EVP_sha256(), pinned), kPinnedSha256)
        << "the one-task streams changed: pin the new hash only for an intended change";

    const FfmpegView view = RunFfmpeg("encoder_streams", decodable, true, kWidthMbs, kHeightMbs);
    ASSERT_EQ(view.status, 0) << "see encoder_streams.log in the test's working directory";
    EXPECT_TRUE(view.decoderErrors.empty())
        << view.decoderErrors.size() << " complaints, the first: " << view.decoderErrors[0];
    // AVC slices with disable_deblocking_filter_idc 3 are refused by ffmpeg's decoder and by its
    // header reader, which stops at that value: their streams are only traced, each slice in a
    // packet of its own, after the first decodable stream, without which ffmpeg learns no picture
    // size and copies nothing.
    ASSERT_FALSE(kCases[0].avcFilterIdc3);
    Bytes primed = encoded[0].Stream();
    primed.insert(primed.end(), refused.begin(), refused.end());
    const FfmpegView trace =
        RunFfmpeg("encoder_streams_idc3", primed, false, kWidthMbs, kHeightMbs);

    size_t pictureCount = 0;
    for (size_t k = 0; k < std::size(kCases); ++k)
        if (!kCases[k].avcFilterIdc3)
            pictureCount += encoded[k].pictures.size();
    ASSERT_EQ(view.md5s.size(), pictureCount);
    ASSERT_GE(view.grids.size(), pictureCount);
    size_t picture = 0;
    const size_t gridBase = view.grids.size() - pictureCount;
    size_t u = 0, t = 1;  // the next trace unit of either run
    while (t < trace.units.size() && trace.units[t].title != "Sequence Parameter Set") ++t;
    for (size_t k = 0; k < std::size(kCases); ++k)
    {
        const StreamCase& c = kCases[k];
        const Encoded& e = encoded[k];
        SCOPED_TRACE(c.name);
        const bool cut = c.avcFilterIdc3;
        const std::vector<TraceUnit>& units = cut ? trace.units : view.units;
        size_t& next = cut ? t : u;
        const int64_t picInitQpMinus26 = CheckParameterSets(c, units, &next);
        bool sawIntra4x4 = false, sawIntra16x16 = false;
        for (size_t p = 0; p < e.pictures.size(); ++p)
        {
            SCOPED_TRACE("picture " + std::to_string(p));
            const PictureRecord& want = e.pictures[p];
            for (size_t s = 0; s < want.slices.size(); ++s)
            {
                SCOPED_TRACE("slice " + std::to_string(s));
                // In the traced-only stream every slice has a PPS before it and ffmpeg's
                // complaint after it.
                while (cut && next < units.size() && units[next].title != "Slice Header") ++next;
                ASSERT_LT(next, units.size());
                CheckSliceHeader(c, units[next++], want, want.slices[s], picInitQpMinus26, cut);
            }
            if (cut)
                continue;
            EXPECT_EQ(view.md5s[picture], want.md5)
                << "decoded picture differs from the reconstruction";
            const std::vector<MbCell>& grid = view.grids[gridBase + picture++];
            ASSERT_EQ(grid.size(), kMbs);
            for (uint32_t mb = 0; mb < kMbs; ++mb)
            {
                const char kind = want.kinds[mb] == RUX_H264_MB_I_NXN_4X4 ? 'i'
                                  : want.kinds[mb] == RUX_H264_MB_I_16X16 ? 'I'
                                                                          : '?';
                EXPECT_EQ(grid[mb].kind, kind) << "macroblock " << mb;
                EXPECT_EQ(grid[mb].qp, want.qps[mb]) << "macroblock " << mb;
                EXPECT_EQ(want.qps[mb], c.qp) << "macroblock " << mb << " at a fixed QP";
                sawIntra4x4 = sawIntra4x4 || grid[mb].kind == 'i';
                sawIntra16x16 = sawIntra16x16 || grid[mb].kind == 'I';
            }
        }
        if (!IsSynthetic(c.input))
        {
            EXPECT_TRUE(sawIntra4x4 && sawIntra16x16) << "both intra kinds decided on " << c.input;
        }
        if (c.x264)
        {
            const std::string bytes =
                ReadFile(RuxTestPath(RUX_H264_ENC_INPUT_DIR) + "/" + c.x264 + ".264");
            size_t theirs = 0;
            for (const Bytes& nal : SplitAnnexB(Bytes(bytes.begin(), bytes.end())))
                if (!nal.empty() && ((nal[0] & 0x1F) == 1 || (nal[0] & 0x1F) == 5))
                    theirs += nal.size();
            ASSERT_GT(theirs, 0u) << c.x264;
            EXPECT_LE(2 * e.sliceBytes, 3 * theirs)
                << "our slices " << e.sliceBytes << " bytes, libx264's " << theirs;
        }
    }
    EXPECT_EQ(u, view.units.size()) << "units ffmpeg traced beyond ours";
}

// An IDR picture is a reference picture: ITU-T H.264 7.4.1 forbids nal_ref_idc 0 in a NAL unit of
// type 5, and a decoder keeps no picture whose slices carry it as a reference for the pictures
// that follow.
TEST_F(H264EncStreams, IdrSlicesAreMarkedAsReference)
{
    const StreamCase& c = kCases[0];
    Encoded e;
    ASSERT_NO_FATAL_FAILURE(Encode(c, {Ramps(0)}, &e));
    ASSERT_FALSE(e.slices.empty());
    for (const Bytes& slice : e.slices)
    {
        ASSERT_GT(slice.size(), 4u);
        EXPECT_EQ(slice[4] & 0x1F, 5) << "nal_unit_type";
        EXPECT_NE((slice[4] >> 5) & 3, 0) << "nal_ref_idc";
    }
}

}  // namespace
