// Inter prediction of a macroblock against a model written here from ITU-T H.264 8.4.2.2: plain
// W x H reference planes without margins, every sample coordinate clipped into the picture as
// the standard does, the 6-tap and bilinear luma equations, the eighth-sample chroma formula, and
// partitions found from the macroblock and sub-macroblock shapes. The pictures under test have
// their margins filled and lie between inaccessible pages, so any read beyond the top or bottom
// margin faults; a read past a side margin lands in the neighbouring row and shows as a wrong
// sample. Every case runs with the portable and the vector interpolation kernels.
#include "RuxH264MotionCompensate.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RuxH264CodecFnTable.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr int kWidth = 64;
constexpr int kHeight = 64;
constexpr int kMbs = 4;  // per row and per column

// ---- The model ----

struct Plane
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> samples;

    // The standard's reference sample: both coordinates clipped into the picture.
    int At(int x, int y) const
    {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return samples[static_cast<size_t>(y) * width + x];
    }
};

struct Reference
{
    Plane luma;
    Plane chroma[2];
};

int Clip1(int v)
{
    return std::clamp(v, 0, 255);
}

int Tap6(int e, int f, int g, int h, int i, int j)
{
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// 8.4.2.2.1 at full-sample position (x, y) and fraction (xFrac, yFrac).
int ModelLuma(const Plane& p, int x, int y, int xFrac, int yFrac)
{
    auto b1 = [&](int u, int v)
    {
        return Tap6(p.At(u - 2, v), p.At(u - 1, v), p.At(u, v), p.At(u + 1, v), p.At(u + 2, v),
                    p.At(u + 3, v));
    };
    auto h1 = [&](int u, int v)
    {
        return Tap6(p.At(u, v - 2), p.At(u, v - 1), p.At(u, v), p.At(u, v + 1), p.At(u, v + 2),
                    p.At(u, v + 3));
    };
    const int G = p.At(x, y), H = p.At(x + 1, y), M = p.At(x, y + 1);
    const int b = Clip1((b1(x, y) + 16) >> 5);
    const int h = Clip1((h1(x, y) + 16) >> 5);
    const int s = Clip1((b1(x, y + 1) + 16) >> 5);
    const int m = Clip1((h1(x + 1, y) + 16) >> 5);
    // cc, dd, h1, m1, ee, ff: the vertical intermediates of columns x - 2 .. x + 3.
    const int j1 =
        Tap6(h1(x - 2, y), h1(x - 1, y), h1(x, y), h1(x + 1, y), h1(x + 2, y), h1(x + 3, y));
    const int j = Clip1((j1 + 512) >> 10);
    auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
    // Table 8-12, rows by xFracL, columns by yFracL.
    const int table[4][4] = {
        {G, avg(G, h), h, avg(M, h)},
        {avg(G, b), avg(b, h), avg(h, j), avg(h, s)},
        {b, avg(b, j), j, avg(j, s)},
        {avg(H, b), avg(b, m), avg(j, m), avg(m, s)},
    };
    return table[xFrac][yFrac];
}

// 8.4.2.2.2 at full-sample position (x, y) and fraction (xFrac, yFrac) in eighths.
int ModelChroma(const Plane& p, int x, int y, int xFrac, int yFrac)
{
    const int A = p.At(x, y), B = p.At(x + 1, y), C = p.At(x, y + 1), D = p.At(x + 1, y + 1);
    return ((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B + (8 - xFrac) * yFrac * C +
            xFrac * yFrac * D + 32) >>
           6;
}

// The macroblock's shapes (Tables 7-13 and 7-17): the partition size, and the sub-macroblock
// partition size of each 8x8 quadrant for P_8x8.
struct Shape
{
    int width;
    int height;
};

Shape PartitionOf(const RuxH264MbInfo& mb, int x, int y)
{
    switch (mb.partition)
    {
        case 0:
        case 9:
            return {16, 16};
        case 1:
            return {16, 8};
        case 2:
            return {8, 16};
        default:
        {
            const Shape sub[4] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}};
            return sub[mb.sub_mb_type[(y / 8) * 2 + x / 8]];
        }
    }
}

// 6.4.3: the index of the 4x4 block holding luma sample (x, y) of a macroblock.
int BlockIndex(int x, int y)
{
    return 4 * ((y / 8) * 2 + x / 8) + ((y % 8) / 4) * 2 + (x % 8) / 4;
}

struct Prediction
{
    uint8_t luma[256];
    uint8_t chroma[2][64];
};

// The macroblock's prediction: every sample takes the vector of its partition's first block and
// the reference index of that block's quadrant.
Prediction ModelMacroblock(const std::vector<const Reference*>& list, const RuxH264MbInfo& mb,
                           int mbX, int mbY)
{
    Prediction out;
    struct Motion
    {
        const Reference* reference;
        int mvx, mvy;
    };
    auto motionAt = [&](int x, int y)
    {
        const Shape shape = PartitionOf(mb, x, y);
        const int ox = x - x % shape.width, oy = y - y % shape.height;
        const int block = BlockIndex(ox, oy);
        return Motion{list.at(static_cast<uint8_t>(mb.refIdx[block / 4])), mb.mv[block][0],
                      mb.mv[block][1]};
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const Motion m = motionAt(x, y);
            out.luma[16 * y + x] =
                static_cast<uint8_t>(ModelLuma(m.reference->luma, 16 * mbX + x + (m.mvx >> 2),
                                               16 * mbY + y + (m.mvy >> 2), m.mvx & 3, m.mvy & 3));
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const Motion m = motionAt(2 * x, 2 * y);
            for (int k = 0; k < 2; ++k)
                out.chroma[k][8 * y + x] = static_cast<uint8_t>(
                    ModelChroma(m.reference->chroma[k], 8 * mbX + x + (m.mvx >> 3),
                                8 * mbY + y + (m.mvy >> 3), m.mvx & 7, m.mvy & 7));
        }
    return out;
}

// ---- Pictures at guard pages ----

// A mapping with an inaccessible page before and after; the plane's last byte sits right before
// the second one, and with a size of whole pages its first byte right after the first.
class GuardedPlane
{
public:
    explicit GuardedPlane(size_t bytes) : bytes_(bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t span = (bytes + page - 1) / page * page;
        total_ = span + 2 * page;
        void* base =
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
        {
            ADD_FAILURE() << "mmap";
            return;
        }
        base_ = static_cast<uint8_t*>(base);
        EXPECT_EQ(mprotect(base_, page, PROT_NONE), 0);
        EXPECT_EQ(mprotect(base_ + page + span, page, PROT_NONE), 0);
        data_ = base_ + page + span - bytes;
    }
    ~GuardedPlane()
    {
        if (base_)
            munmap(base_, total_);
    }
    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;
    uint8_t* data() const { return data_; }
    size_t size() const { return bytes_; }

private:
    size_t bytes_;
    size_t total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

// A picture of the decoder's geometry (32- and 16-sample margins) over guarded planes.
struct GuardedPicture
{
    static constexpr uint32_t kLumaPitch = kWidth + 2 * RUX_H264_LUMA_BORDER;
    static constexpr uint32_t kChromaPitch = kWidth / 2 + 2 * RUX_H264_CHROMA_BORDER;
    GuardedPlane luma{size_t{kLumaPitch} * (kHeight + 2 * RUX_H264_LUMA_BORDER)};
    GuardedPlane chroma[2] = {
        GuardedPlane{size_t{kChromaPitch} * (kHeight / 2 + 2 * RUX_H264_CHROMA_BORDER)},
        GuardedPlane{size_t{kChromaPitch} * (kHeight / 2 + 2 * RUX_H264_CHROMA_BORDER)}};
    RuxH264Picture picture{};

    GuardedPicture()
    {
        picture.width = kWidth;
        picture.height = kHeight;
        picture.lumaPitch = kLumaPitch;
        picture.chromaPitch = kChromaPitch;
        picture.lumaStart = luma.data() + RUX_H264_LUMA_BORDER * (kLumaPitch + 1);
        for (int k = 0; k < 2; ++k)
            picture.chromaStart[k] = chroma[k].data() + RUX_H264_CHROMA_BORDER * (kChromaPitch + 1);
    }

    // The reference's samples with the margins repeating the edge samples.
    void Load(const Reference& reference)
    {
        Put(reference.luma, picture.lumaStart, kLumaPitch, RUX_H264_LUMA_BORDER);
        for (int k = 0; k < 2; ++k)
            Put(reference.chroma[k], picture.chromaStart[k], kChromaPitch, RUX_H264_CHROMA_BORDER);
    }
    void Fill(uint8_t value)
    {
        memset(luma.data(), value, luma.size());
        for (auto& plane : chroma) memset(plane.data(), value, plane.size());
    }
    std::vector<uint8_t> Snapshot() const
    {
        std::vector<uint8_t> all(luma.data(), luma.data() + luma.size());
        for (const auto& plane : chroma)
            all.insert(all.end(), plane.data(), plane.data() + plane.size());
        return all;
    }

private:
    static void Put(const Plane& plane, uint8_t* start, uint32_t pitch, uint32_t border)
    {
        for (int y = 0; y < plane.height; ++y)
            memcpy(start + y * pitch, &plane.samples[static_cast<size_t>(y) * plane.width],
                   plane.width);
        RuxH264PlaneExtendBorders(start, pitch, plane.width, plane.height, true, true, border);
    }
};

// ---- Content ----

enum Content
{
    kRandom,     // any value
    kBinary,     // only 0 and 255
    kQuadrants,  // 0 left, 255 right, inverted in the lower half: the sides' edges differ
};

Plane MakePlane(int width, int height, Content content, std::mt19937& rng)
{
    Plane p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t v = static_cast<uint8_t>(rng());
            if (content == kBinary)
                v = (v & 1) ? 255 : 0;
            if (content == kQuadrants)
                v = ((x >= width / 2) != (y >= height / 2)) ? 255 : 0;
            p.samples[static_cast<size_t>(y) * width + x] = v;
        }
    return p;
}

Reference MakeReference(Content content, std::mt19937& rng)
{
    Reference r;
    r.luma = MakePlane(kWidth, kHeight, content, rng);
    for (auto& c : r.chroma) c = MakePlane(kWidth / 2, kHeight / 2, content, rng);
    return r;
}

// ---- The decoder's side ----

// A 4x4-macroblock layer with its real limit tables and offsets, two reference pictures and a
// current picture, all at guard pages, and a slice context.
struct Bench
{
    RuxTestAllocator allocator;
    RuxH264Sps sps = RuxH264TestSps(kMbs, kMbs);
    RuxH264SQLyrData layer{};
    std::unique_ptr<RuxH264SliceContext> slice{new RuxH264SliceContext{}};
    Reference references[2];
    GuardedPicture pictures[2];
    GuardedPicture current;

    Bench()
    {
        layer.sps = &sps;
        EXPECT_NE(RuxH264SLyrDataConstructBuffers(&layer, allocator.get()), nullptr);
        layer.reconPic = &current.picture;
        slice->numRefPicList0 = 2;
        for (int i = 0; i < 2; ++i) slice->refPicList0[i] = &pictures[i].picture;
        current.Fill(0x5A);
    }
    ~Bench() { RuxH264SLyrDataDestructBuffers(&layer); }

    void Load(Content content, uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (int i = 0; i < 2; ++i)
        {
            references[i] = MakeReference(content, rng);
            pictures[i].Load(references[i]);
        }
    }
    std::vector<const Reference*> List() const { return {&references[0], &references[1]}; }

    // A record at (mbX, mbY) with the layer's offsets.
    RuxH264MbInfo Record(uint32_t mbX, uint32_t mbY) const
    {
        RuxH264MbInfo mb{};
        mb.mbType = RUX_H264_MB_FIRST_INTER + 2;
        mb.lumaOffset = layer.mbs[mbY * kMbs + mbX].lumaOffset;
        mb.chromaOffset = layer.mbs[mbY * kMbs + mbX].chromaOffset;
        return mb;
    }
    uint32_t Run(RuxH264MbInfo* mb, uint32_t mbX, uint32_t mbY)
    {
        slice->mbX = mbX;
        slice->mbY = mbY;
        memset(slice->predY, 0x5A, sizeof slice->predY);
        memset(slice->predU, 0x5A, sizeof slice->predU);
        memset(slice->predV, 0x5A, sizeof slice->predV);
        return RuxMotionCompensateMB(&layer, slice.get(), mb);
    }
    Prediction Buffers() const
    {
        Prediction p;
        memcpy(p.luma, slice->predY, 256);
        memcpy(p.chroma[0], slice->predU, 64);
        memcpy(p.chroma[1], slice->predV, 64);
        return p;
    }
};

// The first sample where two predictions differ, or "" when they are equal.
std::string Difference(const Prediction& got, const Prediction& want)
{
    for (int i = 0; i < 256; ++i)
        if (got.luma[i] != want.luma[i])
            return "luma (" + std::to_string(i % 16) + ", " + std::to_string(i / 16) +
                   "): " + std::to_string(got.luma[i]) + " instead of " +
                   std::to_string(want.luma[i]);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 64; ++i)
            if (got.chroma[k][i] != want.chroma[k][i])
                return std::string(k ? "Cr" : "Cb") + " (" + std::to_string(i % 8) + ", " +
                       std::to_string(i / 8) + "): " + std::to_string(got.chroma[k][i]) +
                       " instead of " + std::to_string(want.chroma[k][i]);
    return "";
}

// The seven partition shapes, as macroblock and sub-macroblock types.
struct ShapeCase
{
    const char* name;
    uint8_t mbType;
    uint8_t subType;
};
constexpr ShapeCase kShapes[] = {
    {"16x16", 0, 0}, {"16x8", 1, 0}, {"8x16", 2, 0}, {"8x8", 3, 0},
    {"8x4", 3, 1},   {"4x8", 3, 2},  {"4x4", 4, 3},
};

// Runs body with the portable kernels in the codec table, then with this processor's.
template <typename Body>
void ForEachKernelForm(Body body)
{
    const RuxH264CodecFnTable saved = g_ruxH264CodecFnTable;
    g_ruxH264CodecFnTable = RuxH264CodecFnTablePortable();
    {
        SCOPED_TRACE("portable kernels");
        body();
    }
    const RuxH264CodecProcessorFacts facts = RuxH264CodecProcessorFactsOfThisProcessor();
    if (facts.hasSse2)
    {
        RuxH264CodecSelectKernels(&facts, &g_ruxH264CodecFnTable);
        SCOPED_TRACE("SSE2 kernels");
        body();
    }
    g_ruxH264CodecFnTable = saved;
    if (!facts.hasSse2)
        GTEST_SKIP() << "no SSE2: only the portable kernels ran";
}

void SetAll(RuxH264MbInfo* mb, const ShapeCase& shape)
{
    mb->partition = shape.mbType;
    for (auto& s : mb->sub_mb_type) s = shape.subType;
}

TEST(H264MotionCompensate, EveryFractionAndShapeMatchesTheStandard)
{
    Bench bench;
    ForEachKernelForm(
        [&]
        {
            for (Content content : {kRandom, kBinary})
            {
                bench.Load(content, 57 + content);
                std::mt19937 rng(5700 + content);
                for (const ShapeCase& shape : kShapes)
                    for (int fraction = 0; fraction < 16; ++fraction)
                    {
                        const uint32_t mbX = rng() % kMbs, mbY = rng() % kMbs;
                        RuxH264MbInfo mb = bench.Record(mbX, mbY);
                        SetAll(&mb, shape);
                        // Integer parts up to 24 samples either way: some blocks reach into
                        // the margins without being clamped.
                        for (auto& v : mb.mv)
                        {
                            v[0] = static_cast<int16_t>(4 * (int(rng() % 49) - 24) + fraction / 4);
                            v[1] = static_cast<int16_t>(4 * (int(rng() % 49) - 24) + fraction % 4);
                        }
                        for (auto& r : mb.refIdx)
                            r = shape.mbType == 4 ? 0 : static_cast<int8_t>(rng() % 2);
                        ASSERT_EQ(bench.Run(&mb, mbX, mbY), 0u);
                        const Prediction want = ModelMacroblock(bench.List(), mb, mbX, mbY);
                        ASSERT_EQ(Difference(bench.Buffers(), want), "")
                            << shape.name << " fraction (" << fraction / 4 << ", " << fraction % 4
                            << ") content " << content << " at (" << mbX << ", " << mbY << ")";
                        EXPECT_EQ(mb.mbType, RUX_H264_MB_FIRST_INTER + 2) << "class kept";
                    }
            }
        });
}

TEST(H264MotionCompensate, FarOutAndLimitVectorsMatchTheStandard)
{
    Bench bench;
    ForEachKernelForm(
        [&]
        {
            for (Content content : {kBinary, kQuadrants})
            {
                bench.Load(content, 570 + content);
                std::mt19937 rng(57000 + content);
                for (const ShapeCase& shape : kShapes)
                    for (uint32_t mbY = 0; mbY < kMbs; ++mbY)
                        for (uint32_t mbX = 0; mbX < kMbs; ++mbX)
                        {
                            RuxH264MbInfo mb = bench.Record(mbX, mbY);
                            SetAll(&mb, shape);
                            // Each component: far out, the 16-bit extremes, or a few quarter
                            // samples around a limit of the block's own offset, fraction and all.
                            for (int b = 0; b < 16; ++b)
                                for (int axis = 0; axis < 2; ++axis)
                                {
                                    const int offset = axis == 0
                                                           ? 4 * (b & 1) + 8 * ((b >> 2) & 1)
                                                           : 4 * ((b >> 1) & 1) + 8 * (b >> 3);
                                    const int32_t* minTable = axis == 0 ? bench.layer.mvLimitMinX
                                                                        : bench.layer.mvLimitMinY;
                                    const int32_t* maxTable = axis == 0 ? bench.layer.mvLimitMaxX
                                                                        : bench.layer.mvLimitMaxY;
                                    const uint32_t at = axis == 0 ? mbX : mbY;
                                    const int near = static_cast<int>(rng() % 13) - 6;
                                    const int candidates[6] = {-2000,
                                                               2000,
                                                               -32768,
                                                               32767,
                                                               minTable[at] - 4 * offset + near,
                                                               maxTable[at] - 4 * offset + near};
                                    mb.mv[b][axis] = static_cast<int16_t>(candidates[rng() % 6]);
                                }
                            for (auto& r : mb.refIdx)
                                r = shape.mbType == 4 ? 0 : static_cast<int8_t>(rng() % 2);
                            ASSERT_EQ(bench.Run(&mb, mbX, mbY), 0u);
                            const Prediction want = ModelMacroblock(bench.List(), mb, mbX, mbY);
                            ASSERT_EQ(Difference(bench.Buffers(), want), "")
                                << shape.name << " content " << content << " at (" << mbX << ", "
                                << mbY << ")";
                        }
            }

            // (-2000, -2000) from the top-left macroblock gives the top-left samples everywhere,
            // and the same far right and below from the bottom-right one the bottom-right ones.
            bench.Load(kRandom, 5);
            const struct
            {
                uint32_t mb;
                int16_t mv;
                int x, y;
            } corners[] = {{0, -2000, 0, 0}, {kMbs - 1, 2000, kWidth - 1, kHeight - 1}};
            for (const auto& corner : corners)
            {
                RuxH264MbInfo mb = bench.Record(corner.mb, corner.mb);
                mb.mv[0][0] = mb.mv[0][1] = corner.mv;
                ASSERT_EQ(bench.Run(&mb, corner.mb, corner.mb), 0u);
                const Prediction got = bench.Buffers();
                const Reference& r = bench.references[0];
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ(got.luma[i], r.luma.At(corner.x, corner.y)) << i;
                for (int k = 0; k < 2; ++k)
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ(got.chroma[k][i], r.chroma[k].At(corner.x / 2, corner.y / 2))
                            << i;
            }
        });
}

// Which 8x8 quadrants (bit q) of luma, and the matching 4x4 ones of chroma, hold the prediction;
// the others still hold the buffers' filler.
void ExpectQuadrants(const Prediction& got, const Prediction& want, uint32_t mask)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool predicted = mask >> ((y / 8) * 2 + x / 8) & 1;
            ASSERT_EQ(got.luma[16 * y + x], predicted ? want.luma[16 * y + x] : 0x5A)
                << "luma (" << x << ", " << y << ")";
        }
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const bool predicted = mask >> ((y / 4) * 2 + x / 4) & 1;
                ASSERT_EQ(got.chroma[k][8 * y + x], predicted ? want.chroma[k][8 * y + x] : 0x5A)
                    << "chroma " << k << " (" << x << ", " << y << ")";
            }
}

TEST(H264MotionCompensate, StatusesAndWhatIsPredictedBeforeAFailure)
{
    const struct
    {
        const char* name;
        uint8_t mbType;
        uint8_t subTypes[4];
        int8_t refIdx[4];
        uint32_t status;
        uint32_t predicted;  // quadrant mask
    } rows[] = {
        {"16x16", 0, {}, {1, 9, 9, 9}, 0, 0xF},
        {"16x16 index -1 is 255", 0, {}, {-1, 0, 0, 0}, 33, 0x0},
        {"16x8 top index out of range", 1, {}, {2, 0, 0, 0}, 33, 0x0},
        {"16x8 bottom index out of range", 1, {}, {0, 0, 2, 0}, 33, 0x3},
        {"16x8 reads entries 0 and 2 only", 1, {}, {1, -56, 0, -56}, 0, 0xF},
        {"8x16 right index out of range", 2, {}, {0, 2, 0, 0}, 33, 0x5},
        {"8x16 reads entries 0 and 1 only", 2, {}, {1, 0, -56, -56}, 0, 0xF},
        {"8x8 quadrant 1 index out of range", 3, {0, 1, 2, 3}, {0, 2, 0, 0}, 33, 0x1},
        {"8x8 quadrant 2 sub type 4", 3, {3, 2, 4, 0}, {1, 0, 1, 0}, 54, 0x3},
        {"8x8 quadrant 2 index before sub type", 3, {1, 1, 4, 1}, {0, 0, 7, 0}, 33, 0x3},
        {"8x8ref0 quadrant 3 sub type 7", 4, {2, 2, 2, 7}, {0, 0, 0, 0}, 54, 0x7},
        {"mb_type 5", 5, {}, {}, 54, 0x0},
        {"mb_type 6", 6, {}, {}, 54, 0x0},
        {"mb_type 7", 7, {}, {}, 54, 0x0},
        {"mb_type 8", 8, {}, {}, 54, 0x0},
        {"mb_type 10", 10, {}, {}, 54, 0x0},
        {"mb_type 255", 255, {}, {}, 54, 0x0},
    };
    Bench bench;
    bench.Load(kBinary, 33);
    std::mt19937 rng(54);
    ForEachKernelForm(
        [&]
        {
            for (const auto& row : rows)
            {
                RuxH264MbInfo mb = bench.Record(1, 2);
                mb.partition = row.mbType;
                memcpy(mb.sub_mb_type, row.subTypes, 4);
                memcpy(mb.refIdx, row.refIdx, 4);
                // Whole chroma samples on content of 0 and 255: no prediction equals the filler.
                for (auto& v : mb.mv)
                    for (auto& c : v) c = static_cast<int16_t>(8 * (int(rng() % 9) - 4));
                const std::vector<uint8_t> before = bench.current.Snapshot();
                EXPECT_EQ(bench.Run(&mb, 1, 2), row.status) << row.name;
                EXPECT_EQ(mb.mbType, RUX_H264_MB_FIRST_INTER + 2) << row.name;
                EXPECT_TRUE(bench.current.Snapshot() == before) << row.name;

                // The model of what was predicted, with the failing entries made harmless.
                RuxH264MbInfo valid = mb;
                for (int q = 0; q < 4; ++q)
                {
                    valid.refIdx[q] = static_cast<uint8_t>(mb.refIdx[q]) < 2 ? mb.refIdx[q] : 0;
                    valid.sub_mb_type[q] = mb.sub_mb_type[q] & 3;
                }
                if (valid.partition > 4)
                    valid.partition = 0;
                SCOPED_TRACE(row.name);
                ExpectQuadrants(bench.Buffers(), ModelMacroblock(bench.List(), valid, 1, 2),
                                row.predicted);
            }
        });
}

TEST(H264MotionCompensate, SkipPredictsIntoItsOwnAreaOfTheCurrentPicture)
{
    Bench bench;
    bench.Load(kRandom, 9);
    std::mt19937 rng(101);
    const GuardedPicture& current = bench.current;
    const uint32_t lumaPitch = current.picture.lumaPitch;
    const uint32_t chromaPitch = current.picture.chromaPitch;
    ForEachKernelForm(
        [&]
        {
            const uint32_t positions[][2] = {{0, 0}, {3, 0}, {2, 1}, {3, 3}};
            for (const auto& at : positions)
            {
                bench.current.Fill(0x5A);
                const std::vector<uint8_t> before = current.Snapshot();
                RuxH264MbInfo mb = bench.Record(at[0], at[1]);
                mb.partition = 9;
                mb.refIdx[0] = 1;
                mb.mv[0][0] = static_cast<int16_t>(int(rng() % 161) - 80);
                mb.mv[0][1] = static_cast<int16_t>(int(rng() % 161) - 80);
                ASSERT_EQ(bench.Run(&mb, at[0], at[1]), 0u);
                EXPECT_EQ(mb.mbType, RUX_H264_MB_P_SKIP);

                // The macroblock's area as the model predicts it, everything else as it was, and
                // the slice's buffers untouched.
                const Prediction want = ModelMacroblock(bench.List(), mb, at[0], at[1]);
                Prediction got;
                for (int y = 0; y < 16; ++y)
                    memcpy(got.luma + 16 * y,
                           current.picture.lumaStart + mb.lumaOffset + y * lumaPitch, 16);
                for (int k = 0; k < 2; ++k)
                    for (int y = 0; y < 8; ++y)
                        memcpy(got.chroma[k] + 8 * y,
                               current.picture.chromaStart[k] + mb.chromaOffset + y * chromaPitch,
                               8);
                ASSERT_EQ(Difference(got, want), "") << at[0] << ", " << at[1];
                std::vector<uint8_t> after = current.Snapshot();
                auto restore = [&](const uint8_t* start, const uint8_t* plane, uint32_t pitch,
                                   int size, size_t base)
                {
                    const size_t offset = base + static_cast<size_t>(start - plane);
                    for (int y = 0; y < size; ++y) memset(&after[offset + y * pitch], 0x5A, size);
                };
                restore(current.picture.lumaStart + mb.lumaOffset, current.luma.data(), lumaPitch,
                        16, 0);
                for (int k = 0; k < 2; ++k)
                    restore(current.picture.chromaStart[k] + mb.chromaOffset,
                            current.chroma[k].data(), chromaPitch, 8,
                            current.luma.size() + k * current.chroma[0].size());
                EXPECT_TRUE(after == before) << "written outside the macroblock";
                const Prediction buffers = bench.Buffers();
                EXPECT_TRUE(std::all_of(buffers.luma, buffers.luma + 256,
                                        [](uint8_t v) { return v == 0x5A; }));
            }

            // An index out of range: the class is already set, the picture untouched.
            bench.current.Fill(0x5A);
            const std::vector<uint8_t> before = current.Snapshot();
            RuxH264MbInfo mb = bench.Record(1, 1);
            mb.partition = 9;
            mb.refIdx[0] = 2;
            EXPECT_EQ(bench.Run(&mb, 1, 1), 33u);
            EXPECT_EQ(mb.mbType, RUX_H264_MB_P_SKIP);
            EXPECT_TRUE(current.Snapshot() == before);
        });
}
}  // namespace
