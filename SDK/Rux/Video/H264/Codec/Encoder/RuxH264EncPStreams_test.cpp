// The encoder's IPPP streams checked from outside, with ffmpeg as the oracle (a missing ffmpeg
// fails the test), and the motion behind them checked against motion the test made itself.
//   - Covering set: 60-frame streams of ffmpeg's lavfi testsrc2 and mandelbrot (raw frames the
//     H264EncoderInputs fixture writes into the build tree) at 352x288 and 640x480, one row per
//     configuration, each row its own test. Every value of me method (0, 1), me accuracy (0, 1, 2),
//     entropy mode, tMode (0, 2, 4), the transform-size switch (1-3 on 640x480, the only size
//     whose layer has more than 899 macroblocks, 0 elsewhere), intra skip mode (0, 4) and intra
//     coding mode (0, 1, 2) appears, and every pair of me method and accuracy. ffmpeg decodes each
//     stream in one run: every picture the encoder keeps as a reference (all in tMode 0, temporal
//     id 0 in tMode 2, ids 0-2 in tMode 4) has the MD5 of the encoder's reconstruction up to the
//     last of the 60 (no drift), and every macroblock of every picture has the kind, partition and
//     QP of the encoder's record. A four-task row and a rate-controlled row are checked alike, and
//     two short rows of the hierarchical search (me method 2) with one and with two levels.
//   - Motion found: a spline texture panned by whole, half and quarter samples in each direction
//     gives the pan as the 16x16 vector of the interior macroblocks, and P pictures of a few
//     percent of the IDR's bytes; a texture whose 8x8 blocks move apart gives skips and every
//     partition, which ffmpeg shows macroblock for macroblock. The one-task streams of these
//     synthetic sequences are pinned by their SHA-256.
//   - Closed loop: 300 frames of 640x360 testsrc2 at 500 kbps land on the target, under the normal
//     rate control (rcMethod 1) and under the one of the hierarchical search (rcMethod 2).
//   - No allocation per picture over 100 IPPP pictures, also with the input pre-processing and the
//     hierarchical search under the HME rate control.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "RuxH264EncStreamSupport.h"
#include "RuxH264EncTestImage.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace
{
using namespace rux::h264ffmpeg;
using namespace rux::h264stream;

constexpr uint32_t kIdr = 3;       // the requested picture kind of an IDR picture
constexpr uint32_t kOrdinary = 0;  // a picture the temporal structure places

// ---- Configurations ----

struct PConfig
{
    const char* input;  // lavfi file stem, or the name of a synthetic sequence
    uint32_t width;
    uint32_t height;
    uint32_t meMethod;
    uint32_t meAccuracy;
    uint32_t entropy;  // 0 CAVLC, 1 CABAC
    uint32_t tMode;
    uint32_t transform8x8;
    uint32_t intraSkipMode;
    uint32_t intraCodingMode;
    uint32_t tasks = 1;
    uint32_t rcMethod = 0;   // 0 fixed QP
    uint32_t qp = 28;        // fixed QP, or the first picture's under rate control
    uint32_t kbps = 0;       // under rate control
    bool preprocess = true;  // off: the pictures are coded as drawn
    uint32_t hmeLevels = 2;  // levels of the hierarchical search (me method 2)
    uint32_t frames = 60;    // coded by a covering row
};

std::string Describe(const PConfig& c)
{
    return std::string(c.input) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
           "_me" + std::to_string(c.meMethod) + "_acc" + std::to_string(c.meAccuracy) +
           (c.entropy ? "_CABAC" : "_CAVLC") + "_tMode" + std::to_string(c.tMode) + "_t8x8_" +
           std::to_string(c.transform8x8) + "_skip" + std::to_string(c.intraSkipMode) + "_coding" +
           std::to_string(c.intraCodingMode) + "_tasks" + std::to_string(c.tasks) +
           (c.rcMethod ? "_rc" + std::to_string(c.rcMethod) + "_" + std::to_string(c.kbps) + "kbps"
                       : "_qp" + std::to_string(c.qp)) +
           (c.meMethod == 2 ? "_hme" + std::to_string(c.hmeLevels) : "");
}

void PrintTo(const PConfig& c, std::ostream* os)
{
    *os << Describe(c);
}

// The covering set, six streams. Rows 1-3 (352x288) hold the full search with every accuracy,
// rows 4-6 (640x480) the diamond search with every accuracy and the transform-size switch 1-3, so
// every pair of me method and accuracy appears; each tMode comes with both entropy modes, and
// the 8x8 transform with both. The intra trial runs (intra skip mode 0) with every intra coding
// mode on the small rows; the large rows never try intra in P slices (mode 4), which also keeps
// them fast. Row 2 runs four slice tasks, row 3 rate control (rcMethod 1).
const PConfig kRows[] = {
    {"testsrc2", 352, 288, 0, 0, 0, 0, 0, 0, 0},
    {"mandelbrot", 352, 288, 0, 1, 1, 2, 0, 0, 1, 4},
    {"testsrc2", 352, 288, 0, 2, 1, 4, 0, 0, 2, 1, 1, 30, 400},
    {"mandelbrot", 640, 480, 1, 0, 1, 0, 1, 4, 1},
    {"testsrc2", 640, 480, 1, 1, 0, 4, 2, 4, 2},
    {"mandelbrot", 640, 480, 1, 2, 0, 2, 3, 4, 0},
    // The hierarchical search (me method 2), short: one level (half size) under a fixed QP with
    // one task, and two levels (quarter size) under its own rate control with two tasks, whose
    // stripes search side by side.
    {"testsrc2", 352, 288, 2, 2, 0, 0, 0, 4, 0, 1, 0, 28, 0, true, 1, 8},
    {"mandelbrot", 352, 288, 2, 1, 1, 0, 0, 4, 0, 2, 2, 30, 400, true, 2, 8},
};

// ---- One encode ----

// What the checks read of one macroblock's record: a few bytes instead of the whole record, which
// for sixty 640x480 pictures would be megabytes to copy.
struct MbSummary
{
    std::pair<char, char> mark;  // what ffmpeg's -debug mb_type shows for it
    uint8_t mbType;
    uint8_t partition;
    uint8_t qpY;
    int16_t mv[2];  // the first 4x4 block's vector
};

// What the encoder recorded of one coded picture.
struct PictureRecord
{
    std::string md5;
    bool reference = false;
    uint32_t temporalId = 0;
    uint32_t frameQp = 0;
    bool idr = false;
    uint32_t minMbQp = 51;
    uint32_t maxMbQp = 0;
    std::vector<MbSummary> mbs;  // kept unless the test asks for less
    size_t bytes = 0;            // delivered, start codes included
};

struct Encoded
{
    Bytes parameterSets;
    Bytes stream;  // parameter sets, then every picture's units in task order
    std::vector<PictureRecord> pictures;
};

struct Recorder
{
    const RuxH264Encoder* encoder = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    bool keepMbs = true;
    std::vector<PictureRecord>* pictures = nullptr;

    static void Reconstructed(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
    {
        auto* r = static_cast<Recorder*>(userData);
        const sqLyrData* layer = r->encoder->sqLyr[sqLyr];
        PictureRecord record;
        record.md5 = PictureDigest(EVP_md5(), picture, r->width, r->height);
        record.reference = layer->isReference != 0;
        record.temporalId = layer->temporal_id;
        record.frameQp = layer->frameQp;
        record.idr = layer->idr_flag != 0;
        for (uint32_t i = 0; i < layer->numMbs; ++i)
        {
            record.minMbQp = std::min<uint32_t>(record.minMbQp, layer->mbs[i].qpY);
            record.maxMbQp = std::max<uint32_t>(record.maxMbQp, layer->mbs[i].qpY);
        }
        if (r->keepMbs)
        {
            record.mbs.reserve(layer->numMbs);
            for (uint32_t i = 0; i < layer->numMbs; ++i)
            {
                const RuxH264MbInfo& mb = layer->mbs[i];
                record.mbs.push_back(
                    {DebugMark(mb), mb.mbType, mb.partition, mb.qpY, {mb.mv[0][0], mb.mv[0][1]}});
            }
        }
        r->pictures->push_back(std::move(record));
    }
};

bool FixedRandom(void* buffer, size_t length)
{
    std::memset(buffer, 0x5A, length);
    return true;
}

// Frame n of a sequence as raw 4:2:0 bytes, valid until the next call; frames are asked for in
// order.
using FrameSource = std::function<const Bytes&(uint32_t n)>;

// What a test may do between pictures with the encoder, e.g. look at its allocator.
using AfterPicture = std::function<void(uint32_t n, RuxH264Encoder* x)>;

// Builds the encoder for the configuration from the default records, codes `count` frames (the
// first an IDR picture, then what the temporal structure places) and collects the stream and the
// encoder's records of every picture. The encoder takes its blocks from `heap`.
void Encode(const PConfig& c, const FrameSource& frames, uint32_t count, RuxTestAllocator* heap,
            Encoded* out, const AfterPicture& after = nullptr, bool keepMbs = true)
{
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, c.width, c.height);
    cfg.numThreads = c.tasks;
    cfg.startCodes = 1;
    cfg.gd.enable = 0;
    if (!c.preprocess)
        RuxH264EncSwitchOffPreprocessing(&cfg);
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    layer.tMode = c.tMode;
    layer.transform8x8 = c.transform8x8;
    RuxH264EncQLyrCfg& q = layer.qLyr[0];
    q.entropyCodingMode = c.entropy;
    q.subjective.enable = 0;
    q.rc.rcMethod = c.rcMethod;
    q.rc.initQp = c.qp;
    q.rc.minQp = c.rcMethod ? 18 : 10;
    q.rc.maxQp = c.rcMethod ? 46 : 51;
    for (RuxH264EncTLyrCfg& t : layer.tLyr)
    {
        t.deltaQp = 0;
        t.intraSkipMode = c.intraSkipMode;
        t.intraCodingMode = c.intraCodingMode;
        t.me.search.meMethod = c.meMethod;
        t.me.search.meAccuracy = c.meAccuracy;
        t.me.hme.numLayers = c.hmeLevels;
    }
    RuxH264EncSLyrCfg* layers[] = {&layer, nullptr};

    RuxH264EncTestSink sink(1200);
    RuxH264Encoder storage;
    // idr_pic_id starts from what the random source gives: a fixed value keeps the streams
    // reproducible.
    RuxH264Encoder* x =
        RuxH264EncoderConstructWithRandom_(&storage, &cfg, layers, heap->get(), FixedRandom);
    ASSERT_NE(x, nullptr) << storage.lastStatus;
    // Destroyed however the encode ends, before the sink and the allocator.
    std::unique_ptr<RuxH264Encoder, void (*)(RuxH264Encoder*)> owner(x, RuxH264EncoderDestruct);
    if (c.rcMethod)
    {
        ASSERT_EQ(RuxH264EncoderSetFrameRate(x, 30), 0u);
        ASSERT_EQ(RuxH264EncoderSetBitRate(x, c.kbps), 0u);
    }
    Recorder recorder{x, c.width, c.height, keepMbs, &out->pictures};
    RuxH264EncoderSetReconstructionHook_(x, Recorder::Reconstructed, &recorder);
    for (uint32_t i = 0; i < x->numParamSets[0]; ++i)
    {
        const RuxDataBuffer& nal = x->paramSetNal[0][i];
        out->parameterSets.insert(out->parameterSets.end(), nal.data, nal.data + nal.length);
    }
    out->stream = out->parameterSets;

    RuxYuv420Image image;
    ASSERT_NE(
        RuxYuv420ImageConstruct(&image, c.width, c.height, nullptr, RuxMallocAllocatorGetDefault()),
        nullptr);
    std::unique_ptr<RuxYuv420Image, void (*)(RuxYuv420Image*)> imageOwner(&image,
                                                                          RuxYuv420ImageDestruct);
    for (uint32_t n = 0; n < count; ++n)
    {
        CopyFrame(frames(n), c.width, c.height, &image);
        const uint32_t kinds[RUX_H264_MAX_SLYRS] = {n == 0 ? kIdr : kOrdinary};
        const size_t before = out->pictures.size();
        ASSERT_EQ(
            RuxH264EncoderEncodeFromYuv420Image(x, kinds, &image, RuxH264EncTestSink::Lend,
                                                RuxH264EncTestSink::Deliver, &sink, 0, nullptr, 0),
            0u)
            << "picture " << n;
        ASSERT_EQ(out->pictures.size(), before + 1) << "one reconstruction per picture " << n;
        // A decoder takes a unit that begins at macroblock 0 for a new picture: each task's
        // units in delivery order, the tasks in order.
        std::stable_sort(sink.units.begin(), sink.units.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& unit : sink.units)
        {
            out->stream.insert(out->stream.end(), unit.second.begin(), unit.second.end());
            out->pictures.back().bytes += unit.second.size();
        }
        sink.units.clear();
        if (after)
            after(n, x);
    }
}

// ---- The ffmpeg check ----

// Decodes the stream with ffmpeg and compares: every reference picture's MD5 with the encoder's
// reconstruction, every macroblock's kind, partition and QP with the encoder's record.
void ExpectFfmpegAgrees(const std::string& name, const Encoded& e, uint32_t width, uint32_t height)
{
    const uint32_t widthMbs = (width + 15) / 16;
    const uint32_t heightMbs = (height + 15) / 16;
    const FfmpegView view = RunFfmpeg(name, e.stream, true, widthMbs, heightMbs, false);
    ASSERT_EQ(view.status, 0) << "see " << name << ".log in the test's working directory";
    EXPECT_TRUE(view.decoderErrors.empty())
        << view.decoderErrors.size() << " complaints, the first: " << view.decoderErrors[0];
    ASSERT_EQ(view.md5s.size(), e.pictures.size()) << "decoded pictures";
    ASSERT_GE(view.grids.size(), e.pictures.size());
    const size_t gridBase = view.grids.size() - e.pictures.size();
    for (size_t p = 0; p < e.pictures.size(); ++p)
    {
        const PictureRecord& want = e.pictures[p];
        if (want.reference)
        {
            // The first difference names the picture; the ones after it follow from it.
            ASSERT_EQ(view.md5s[p], want.md5)
                << "picture " << p << " (temporal id " << want.temporalId
                << ") differs from the reconstruction";
        }
        const std::vector<MbCell>& grid = view.grids[gridBase + p];
        ASSERT_EQ(grid.size(), want.mbs.size()) << "picture " << p;
        uint32_t wrong = 0;
        for (size_t mb = 0; mb < grid.size() && wrong < 5; ++mb)
        {
            const auto [kind, partition] = want.mbs[mb].mark;
            if (grid[mb].kind != kind || grid[mb].partition != partition ||
                grid[mb].qp != want.mbs[mb].qpY)
            {
                ++wrong;
                ADD_FAILURE() << "picture " << p << " macroblock " << mb << ": ffmpeg shows '"
                              << grid[mb].kind << grid[mb].partition << "' QP " << grid[mb].qp
                              << ", the encoder decided '" << kind << partition << "' QP "
                              << int{want.mbs[mb].qpY} << " (mbType " << int{want.mbs[mb].mbType}
                              << ", partition " << int{want.mbs[mb].partition} << ")";
            }
        }
        ASSERT_EQ(wrong, 0u);
    }
}

std::string InputPath(const std::string& stem, uint32_t width, uint32_t height)
{
    return RuxTestPath(RUX_H264_ENC_INPUT_DIR) + "/" + stem + "_" + std::to_string(width) + "x" +
           std::to_string(height) + ".yuv";
}

// Codes the first `count` frames of the fixture's rendering of the configuration's input; every
// block the encoder took is given back.
void EncodeInput(const PConfig& c, uint32_t count, Encoded* e, bool keepMbs)
{
    const std::string path = InputPath(c.input, c.width, c.height);
    RawFrameReader reader(path, c.width, c.height);
    ASSERT_TRUE(reader.Holds(count)) << path << " holds fewer than " << count << " frames";
    RuxTestAllocator heap;
    ASSERT_NO_FATAL_FAILURE(Encode(
        c, [&](uint32_t) -> const Bytes& { return reader.Next(); }, count, &heap, e, nullptr,
        keepMbs));
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}

class H264EncPStreams : public ::testing::TestWithParam<PConfig>
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

TEST_P(H264EncPStreams, FfmpegDecodesEveryReferenceToTheReconstruction)
{
    const PConfig& c = GetParam();
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
    Encoded e;
    ASSERT_NO_FATAL_FAILURE(EncodeInput(c, c.frames, &e, true));

    // The temporal structure: which pictures are kept as references, and the QP they carry.
    ASSERT_EQ(e.pictures.size(), c.frames);
    EXPECT_TRUE(e.pictures[0].idr);
    uint32_t references = 0;
    for (size_t p = 0; p < e.pictures.size(); ++p)
    {
        const PictureRecord& r = e.pictures[p];
        EXPECT_EQ(r.idr, p == 0) << "picture " << p;
        // tMode 2 keeps temporal id 0 only; tMode 4 keeps ids 0 to 2, its level-3 pictures none.
        const bool kept = c.tMode <= 1 || r.temporalId == 0 || (c.tMode != 2 && r.temporalId <= 2);
        EXPECT_EQ(r.reference, kept) << "picture " << p << " temporal id " << r.temporalId;
        references += r.reference;
        if (c.rcMethod == 0)
        {
            EXPECT_EQ(r.frameQp, c.qp) << "picture " << p;
        }
    }
    if (c.tMode == 4)
    {
        EXPECT_LT(references, c.frames) << "tMode 4 leaves temporal id 3 unreferenced";
    }
    ExpectFfmpegAgrees(Describe(c), e, c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(Rows, H264EncPStreams, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PConfig>& info) {
                             return "row" + std::to_string(info.index + 1) + "_" +
                                    Describe(info.param);
                         });

// ---- Synthetic motion ----

// A smooth texture that can be sampled at any quarter-sample (luma) or eighth-sample (chroma)
// position: a Catmull-Rom spline through a lattice of seeded values kStep position units apart
// (6 luma or 3 chroma samples), in integer arithmetic, so every platform draws the same pictures.
class SplineTexture
{
public:
    // The lattice values the pictures use are hashed once here; the sums below are those of
    // every sample and, with the test built unoptimised under the sanitizers, are kept lean.
    explicit SplineTexture(uint32_t seed) : seed_(seed)
    {
        for (int32_t j = 0; j < kCached; ++j)
            for (int32_t i = 0; i < kCached; ++i)
                cache_[j][i] = Lattice(kFirstCached + i, kFirstCached + j);
    }

    // The sample at position (px, py) in units of 1/kStep of a lattice step.
    uint8_t At(int32_t px, int32_t py) const
    {
        const int32_t ix = FloorDiv(px), iy = FloorDiv(py);
        const int64_t* wx = kWeights.k[px - kStep * ix];
        // The sum of wx[a] wy[b] L over the 4x4 lattice points, taken as wx against the
        // lattice columns already weighted by wy: the same integer, since nothing is rounded
        // before the end.
        int64_t sum = 0;
        if (Cached(ix) && Cached(iy))
        {
            const int64_t* columns = WeightedColumns(py, iy);
            for (int32_t a = 0; a < 4; ++a) sum += wx[a] * columns[ix - 1 + a - kFirstCached];
        }
        else
        {
            const int64_t* wy = kWeights.k[py - kStep * iy];
            for (int32_t b = 0; b < 4; ++b)
                for (int32_t a = 0; a < 4; ++a)
                    sum += wy[b] * wx[a] * Lattice(ix - 1 + a, iy - 1 + b);
        }
        const int64_t one = int64_t{2 * kStep * kStep * kStep} * (2 * kStep * kStep * kStep);
        const int64_t value = (sum + one / 2) / one;
        return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }

private:
    static constexpr int64_t kStep = 24;
    // Lattice points -8..119 cover a 352x288 picture moved by up to 7 * kStep position units;
    // points outside are hashed when asked for.
    static constexpr int32_t kFirstCached = -8;
    static constexpr int32_t kCached = 128;

    static int32_t FloorDiv(int32_t p)
    {
        return p >= 0 ? p / kStep : -static_cast<int32_t>((kStep - 1 - p) / kStep);
    }
    // Catmull-Rom weights at t = k / S (S = kStep) times 2 S^3: S^3 x (-t^3 + 2t^2 - t,
    // 3t^3 - 5t^2 + 2, -3t^3 + 4t^2 + t, t^3 - t^2) with t^n written as k^n / S^n; one row per k.
    struct WeightTable
    {
        int64_t k[kStep][4];
    };
    static constexpr WeightTable kWeights = []
    {
        WeightTable t{};
        const int64_t s = kStep;
        for (int64_t k = 0; k < kStep; ++k)
        {
            const int64_t k2 = k * k, k3 = k2 * k;
            t.k[k][0] = -k3 + 2 * s * k2 - s * s * k;
            t.k[k][1] = 3 * k3 - 5 * s * k2 + 2 * s * s * s;
            t.k[k][2] = -3 * k3 + 4 * s * k2 + s * s * k;
            t.k[k][3] = k3 - s * k2;
        }
        return t;
    }();
    int64_t Lattice(int32_t i, int32_t j) const
    {
        uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u ^
                     static_cast<uint32_t>(j) * 0x85EBCA77u ^ seed_ * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        return 40 + h % 176;
    }
    // Whether the 4x4 lattice points around index i (i - 1 .. i + 2) are in the cache.
    static bool Cached(int32_t i)
    {
        return i - 1 >= kFirstCached && i + 2 < kFirstCached + kCached;
    }
    // Every cached lattice column weighted by the vertical weights of py (lattice row iy): the
    // sum over b of wy[b] L(i, iy - 1 + b). The last few vertical positions asked for are kept:
    // samples are drawn row by row, and a row of the moving pictures has at most three.
    const int64_t* WeightedColumns(int32_t py, int32_t iy) const
    {
        for (const WeightedRow& row : rows_)
            if (row.valid && row.py == py)
                return row.sums;
        WeightedRow& row = rows_[nextRow_++ % kRows];
        const int64_t* wy = kWeights.k[py - kStep * iy];
        for (int32_t i = 0; i < kCached; ++i)
        {
            int64_t sum = 0;
            for (int32_t b = 0; b < 4; ++b) sum += wy[b] * cache_[iy - 1 + b - kFirstCached][i];
            row.sums[i] = sum;
        }
        row.py = py;
        row.valid = true;
        return row.sums;
    }
    struct WeightedRow
    {
        bool valid = false;
        int32_t py = 0;
        int64_t sums[kCached];
    };
    static constexpr uint32_t kRows = 4;
    mutable WeightedRow rows_[kRows];
    mutable uint32_t nextRow_ = 0;
    uint32_t seed_;
    int64_t cache_[kCached][kCached];
};

struct Vector
{
    int32_t x;
    int32_t y;
    bool operator==(const Vector&) const = default;
};

// A picture whose every luma sample (x, y) shows the texture moved by motion(x, y) (quarter
// samples), chroma likewise at the motion of its co-located luma sample.
template <typename Motion>
Bytes DrawMoved(uint32_t width, uint32_t height, Motion motion)
{
    static const SplineTexture kY(1), kU(2), kV(3);
    Bytes frame(FrameBytes(width, height));
    uint8_t* out = frame.data();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const Vector m = motion(x, y);
            *out++ = kY.At(static_cast<int32_t>(4 * x) + m.x, static_cast<int32_t>(4 * y) + m.y);
        }
    for (const SplineTexture* plane : {&kU, &kV})
        for (uint32_t y = 0; y < height / 2; ++y)
            for (uint32_t x = 0; x < width / 2; ++x)
            {
                // A chroma sample spans two luma samples; its vector in eighth samples is the
                // luma vector in quarter samples.
                const Vector m = motion(2 * x, 2 * y);
                *out++ =
                    plane->At(static_cast<int32_t>(8 * x) + m.x, static_cast<int32_t>(8 * y) + m.y);
            }
    return frame;
}

constexpr uint32_t kSynWidth = 352;
constexpr uint32_t kSynHeight = 288;
constexpr uint32_t kSynWidthMbs = kSynWidth / 16;
constexpr uint32_t kSynHeightMbs = kSynHeight / 16;

// The pan of each P picture against the one before: whole, half and quarter samples, each
// direction.
const Vector kPans[] = {{4, 0}, {-4, 0}, {0, 4}, {0, -4}, {2, 0}, {-2, 0},
                        {0, 2}, {0, -2}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};

// The pan's pictures at one size, drawn once: the IDR picture, then one per pan.
const std::vector<Bytes>& PanFrames(uint32_t width = kSynWidth, uint32_t height = kSynHeight)
{
    static std::map<std::pair<uint32_t, uint32_t>, std::vector<Bytes>> bySize;
    const auto [it, fresh] = bySize.try_emplace({width, height});
    if (fresh)
    {
        Vector offset{0, 0};
        for (size_t n = 0; n <= std::size(kPans); ++n)
        {
            if (n > 0)
                offset = {offset.x + kPans[n - 1].x, offset.y + kPans[n - 1].y};
            it->second.push_back(
                DrawMoved(width, height, [offset](uint32_t, uint32_t) { return offset; }));
        }
    }
    return it->second;
}

// The top-left width x height of a frame frameWidth x frameHeight.
Bytes CropFrom(const Bytes& frame, uint32_t frameWidth, uint32_t frameHeight, uint32_t width,
               uint32_t height)
{
    Bytes out;
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint32_t shift = p ? 1 : 0;
        const size_t base = p == 0   ? 0
                            : p == 1 ? frameWidth * frameHeight
                                     : frameWidth * frameHeight * 5 / 4;
        for (uint32_t y = 0; y < height >> shift; ++y)
        {
            const auto row =
                frame.begin() + static_cast<std::ptrdiff_t>(base + y * (frameWidth >> shift));
            out.insert(out.end(), row, row + (width >> shift));
        }
    }
    return out;
}

// Every 8x8 block moves by its own whole-sample step per picture, by macroblock row: rows 0, 5,
// ... stand still, 1, 6, ... move as one, 2, 7, ... by halves one above the other, 3, 8, ... by
// halves side by side, 4, 9, ... by quarters.
Vector SplitStep(uint32_t x, uint32_t y)
{
    const bool right = (x % 16) >= 8, lower = (y % 16) >= 8;
    switch ((y / 16) % 5)
    {
        case 0:
            return {0, 0};
        case 1:
            return {4, 0};
        case 2:
            return lower ? Vector{-4, 0} : Vector{4, 0};
        case 3:
            return right ? Vector{0, -4} : Vector{0, 4};
        default:
        {
            static const Vector kQuarters[4] = {{4, 0}, {0, 4}, {0, -4}, {-4, 0}};
            return kQuarters[(lower ? 2 : 0) + (right ? 1 : 0)];
        }
    }
}

constexpr uint32_t kSplitFrames = 4;

// A synthetic sequence as coded: one task, tMode 0, quarter-sample accuracy, QP 24.
struct SyntheticRun
{
    const char* name;
    PConfig config;
    uint32_t frames;
    bool pan;
    Encoded encoded;
};

// The pan with the full and with the diamond search, then the split motion.
std::vector<SyntheticRun> CodeSynthetic()
{
    std::vector<SyntheticRun> runs{
        {"pan_full",
         {"pan", kSynWidth, kSynHeight, 0, 2, 1, 0, 0, 2, 1, 1, 0, 24, 0, false},
         13,
         true,
         {}},
        {"pan_diamond",
         {"pan", kSynWidth, kSynHeight, 1, 2, 0, 0, 0, 2, 1, 1, 0, 24, 0, false},
         13,
         true,
         {}},
        {"split",
         {"split", kSynWidth, kSynHeight, 0, 2, 1, 0, 0, 2, 1, 1, 0, 24, 0, false},
         kSplitFrames,
         false,
         {}},
    };
    for (SyntheticRun& run : runs)
    {
        SCOPED_TRACE(run.name);
        RuxTestAllocator heap;
        Bytes split;
        const FrameSource frames = [&run, &split](uint32_t n) -> const Bytes&
        {
            if (run.pan)
                return PanFrames()[n];
            split = DrawMoved(kSynWidth, kSynHeight,
                              [n](uint32_t x, uint32_t y)
                              {
                                  const Vector step = SplitStep(x, y);
                                  return Vector{step.x * static_cast<int32_t>(n),
                                                step.y * static_cast<int32_t>(n)};
                              });
            return split;
        };
        Encode(run.config, frames, run.frames, &heap, &run.encoded);
        EXPECT_EQ(run.encoded.pictures.size(), run.frames);
    }
    return runs;
}

// SHA-256 of the one-task streams of the synthetic sequences, one after another.
constexpr const char* kPinnedSha256 =
    "3524e952b4e5d96acb4fcfc92ff5d311cdf40870da993c9f0cad43288ff421c9";

class H264EncPMotion : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

// The synthetic streams, one after another in one file, decode to the reconstructions and show
// every decision; their bytes are pinned.
TEST_F(H264EncPMotion, OneTaskSyntheticStreamsArePinnedAndFfmpegShowsTheirDecisions)
{
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
    std::vector<SyntheticRun> runs = CodeSynthetic();
    ASSERT_FALSE(HasFailure());
    Encoded all;
    for (SyntheticRun& run : runs)
    {
        all.stream.insert(all.stream.end(), run.encoded.stream.begin(), run.encoded.stream.end());
        for (PictureRecord& picture : run.encoded.pictures)
            all.pictures.push_back(std::move(picture));
    }
    EXPECT_EQ(Digest(EVP_sha256(), all.stream), kPinnedSha256)
        << "the one-task streams changed: pin the new hash only for an intended change";
    ExpectFfmpegAgrees("motion_synthetic", all, kSynWidth, kSynHeight);
}

// The pan is found to the quarter sample, and the P pictures cost little; the split motion makes
// every kind and partition that ffmpeg's marks tell apart.
TEST_F(H264EncPMotion, PanIsFoundAndSplitMotionMakesEveryPartition)
{
    const std::vector<SyntheticRun> runs = CodeSynthetic();
    ASSERT_FALSE(HasFailure());
    for (const SyntheticRun& run : runs)
    {
        if (!run.pan)
            continue;
        SCOPED_TRACE(run.name);
        const std::vector<PictureRecord>& pictures = run.encoded.pictures;
        const size_t idrBytes = pictures[0].bytes;
        for (size_t p = 1; p < pictures.size(); ++p)
        {
            const Vector pan = kPans[p - 1];
            SCOPED_TRACE("picture " + std::to_string(p) + ", pan (" + std::to_string(pan.x) + ", " +
                         std::to_string(pan.y) + ")");
            uint32_t interior = 0, found = 0;
            for (uint32_t my = 1; my + 1 < kSynHeightMbs; ++my)
                for (uint32_t mx = 1; mx + 1 < kSynWidthMbs; ++mx)
                {
                    const MbSummary& mb = pictures[p].mbs[my * kSynWidthMbs + mx];
                    const bool whole = mb.mbType == RUX_H264_MB_P_SKIP ||
                                       (mb.mbType == RUX_H264_MB_INTER && mb.partition == 0);
                    ++interior;
                    found += whole && Vector{mb.mv[0], mb.mv[1]} == pan;
                }
            EXPECT_GE(100 * found, 95 * interior)
                << found << " of " << interior << " interior macroblocks have the pan as vector";
            EXPECT_LE(10 * pictures[p].bytes, idrBytes)
                << pictures[p].bytes << " bytes against the IDR's " << idrBytes;
        }
    }
    std::map<std::pair<char, char>, uint32_t> seen;
    for (const PictureRecord& picture : runs.back().encoded.pictures)
        if (!picture.idr)
            for (const MbSummary& mb : picture.mbs) ++seen[mb.mark];
    for (const std::pair<char, char>& mark :
         {std::pair{'S', ' '}, std::pair{'>', ' '}, std::pair{'>', '-'}, std::pair{'>', '|'},
          std::pair{'>', '+'}})
        EXPECT_GT(seen[mark], 0u) << "no macroblock '" << mark.first << mark.second << "'";
}

// ---- Closed loop ----

class H264EncPRate : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

// Codes 300 frames of 640x360 testsrc2 at 500 kbps with the me and rc methods: the bytes of
// frames 60-300 land within 10 % of the target.
void ExpectRateLandsOnTarget(uint32_t meMethod, uint32_t rcMethod)
{
    constexpr uint32_t kFrames = 300, kFirstCounted = 60, kKbps = 500, kFps = 30;
    // No intra trial in P slices keeps the 300 pictures quick under the sanitizers; what is
    // checked is the rate control around them.
    const PConfig c{"testsrc2", 640, 360, meMethod, 2, 0, 4, 0, 4, 2, 1, rcMethod, 30, kKbps};
    Encoded e;
    ASSERT_NO_FATAL_FAILURE(EncodeInput(c, kFrames, &e, false));
    ASSERT_EQ(e.pictures.size(), kFrames);
    size_t bytes = 0;
    for (uint32_t p = kFirstCounted; p < kFrames; ++p) bytes += e.pictures[p].bytes;
    const double target = double{kKbps} * 1000 * (kFrames - kFirstCounted) / kFps / 8;
    EXPECT_NEAR(static_cast<double>(bytes), target, 0.1 * target)
        << "bytes delivered over frames " << kFirstCounted << "-" << kFrames;
    // The first picture follows its own rule; every later one stays in the range.
    for (uint32_t p = 1; p < kFrames; ++p)
    {
        EXPECT_GE(e.pictures[p].minMbQp, 18u) << "picture " << p;
        EXPECT_LE(e.pictures[p].maxMbQp, 46u) << "picture " << p;
    }
}

// The diamond search under the normal rate control.
TEST_F(H264EncPRate, RateControlLandsOnTheTargetOverTenSeconds)
{
    ExpectRateLandsOnTarget(1, 1);
}

// The hierarchical search under the rate control that reads its costs.
TEST_F(H264EncPRate, HierarchicalRateControlLandsOnTheTargetOverTenSeconds)
{
    ExpectRateLandsOnTarget(2, 2);
}

// ---- Allocation ----

class H264EncPAllocation : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

// Nothing is allocated after the first picture with one slice task; with several, only work items
// the pool has no spare of yet, a bounded few in all. `check` sees the encoder after each picture.
void ExpectNoAllocationPerPicture(const PConfig& shape, const AfterPicture& check)
{
    constexpr uint32_t kPictures = 100;
    for (uint32_t tasks : {1u, 4u})
    {
        SCOPED_TRACE(std::to_string(tasks) + " tasks");
        PConfig c = shape;
        c.tasks = tasks;
        RuxTestAllocator heap;
        Encoded e;
        size_t allocated = 0;  // after the first picture
        const AfterPicture after = [&](uint32_t n, RuxH264Encoder* x)
        {
            if (check)
                check(n, x);
            const std::vector<size_t> sizes = heap.sizes();
            heap.clearRecord();
            if (n == 0)
                return;
            if (tasks == 1)
            {
                EXPECT_TRUE(sizes.empty()) << sizes.size() << " blocks at picture " << n;
                return;
            }
            // Work items the pool has no spare of yet (a worker hands its item back after the
            // task's end was signalled); the spares only grow, so the total stays bounded.
            allocated += sizes.size();
        };
        // The pan drawn at the coded size is the top-left corner of the 352x288 one: a sample
        // depends only on its position.
        const std::vector<Bytes>& pan = PanFrames(c.width, c.height);
        ASSERT_NO_FATAL_FAILURE(Encode(
            c, [&pan](uint32_t n) -> const Bytes& { return pan[n % pan.size()]; }, kPictures, &heap,
            &e, after, false));
        EXPECT_EQ(e.pictures.size(), kPictures);
        // Far below one block per picture: at most a few pictures' work items in all.
        EXPECT_LE(allocated, 4u * tasks);
        EXPECT_EQ(heap.liveBlocks(), 0u);
        EXPECT_EQ(heap.badFrees(), 0u);
    }
}

// The default temporal layers (hierarchical search included) and rate control run over a pan at
// every step size.
TEST_F(H264EncPAllocation, NoAllocationPerPictureOverHundredIpppPictures)
{
    RuxH264EncSLyrCfg defaults;
    RuxH264EncSLyrCfgConstructDefault(&defaults);
    const RuxH264EncTLyrCfg& t0 = defaults.tLyr[0];
    const PConfig c{"pan",
                    176,
                    144,
                    t0.me.search.meMethod,
                    t0.me.search.meAccuracy,
                    1,
                    defaults.tMode,
                    0,
                    t0.intraSkipMode,
                    t0.intraCodingMode,
                    1,
                    1,
                    30,
                    300};
    ExpectNoAllocationPerPicture(c, nullptr);
}

// Every picture a reference, the input pre-processing on and the hierarchical search over two
// levels, whose vectors and costs the HME rate control (rcMethod 2) reads.
TEST_F(H264EncPAllocation, NoAllocationPerPictureWithPreprocessingAndHierarchicalSearch)
{
    const PConfig c{"pan", 176, 144, 2, 2, 0, 0, 0, 0, 1, 1, 2, 30, 300};
    ExpectNoAllocationPerPicture(c,
                                 [](uint32_t n, RuxH264Encoder* x)
                                 {
                                     if (n > 0)
                                         return;
                                     EXPECT_EQ(RuxH264EncoderGetPreProcessing(x), 1);
                                     EXPECT_EQ(x->sqLyr[0]->meMethod, 2u);
                                     EXPECT_EQ(x->sqLyr[0]->hmeNumLyrs, 2u);
                                     EXPECT_EQ(x->sqLyr[0]->rcMethod, 2u);
                                 });
}

// An input 1272 wide is coded 1280 wide, the encoder padding its own copy: ffmpeg crops the
// stream back and decodes every reference picture to the reconstruction. The frames are the
// 1280x720 input without its last 8 columns.
class H264EncPPadded : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

TEST_F(H264EncPPadded, InputThatNeedsPaddingDecodesToTheReconstruction)
{
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
    constexpr uint32_t kFrames = 3;
    const std::vector<Bytes> full =
        LoadRawFrames(InputPath("testsrc2", 1280, 720), 1280, 720, kFrames);
    ASSERT_EQ(full.size(), kFrames);
    const PConfig c{"testsrc2", 1272, 720, 1, 1, 1, 0, 0, 2, 1, 2, 0, 30};
    std::vector<Bytes> frames;
    for (const Bytes& f : full) frames.push_back(CropFrom(f, 1280, 720, c.width, c.height));
    RuxTestAllocator heap;
    Encoded e;
    ASSERT_NO_FATAL_FAILURE(Encode(
        c, [&](uint32_t n) -> const Bytes& { return frames[n]; }, kFrames, &heap, &e));
    ExpectFfmpegAgrees(Describe(c), e, c.width, c.height);
}

}  // namespace
