// Entropy coding in both directions: the encoder's CABAC and CAVLC writers against the decoder's
// readers, codes pinned as bit strings built independently of both, damaged data and the
// writers' preconditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RuxH264CabacDecoder.h"
#include "RuxH264CabacEncoder.h"
#include "RuxH264CavlcReader.h"
#include "RuxH264CavlcWriter.h"
#include "RuxH264TestBits.h"

namespace
{
using rux::h264test::Bits;
using rux::h264test::GuardedBytes;

struct Writer
{
    std::vector<uint8_t> bytes;
    RuxBitstream bs;
    explicit Writer(size_t size = 1 << 17) : bytes(size)
    {
        RuxBitstreamConstruct(&bs, bytes.data(), bytes.size());
    }
    std::string Bitstring() const
    {
        std::string s;
        for (size_t i = 0; i < bs.position; ++i)
            s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        return s;
    }
    std::vector<uint8_t> Written() const
    {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + (bs.position + 7) / 8);
    }
};

struct Reader
{
    std::vector<uint8_t> bytes;
    RuxBitstream bs;
    explicit Reader(std::vector<uint8_t> b) : bytes(std::move(b))
    {
        RuxBitstreamConstruct(&bs, bytes.data(), bytes.size());
    }
};

std::vector<uint8_t> Pack(const std::string& bits)
{
    Bits b;
    for (char ch : bits) b.u(1, ch == '1');
    return b.pack();
}

// ---------------------------------------------------------------- CAVLC

TEST(H264Cavlc, ZeroBlockWritesTheNoCoefficientCodeOfEachClass)
{
    const char* expected[5] = {"1", "11", "1111", "000011", "01"};
    for (uint32_t cls = 0; cls < 5; ++cls)
    {
        SCOPED_TRACE(cls);
        Writer w;
        int16_t block[16] = {};
        uint8_t total = 99;
        const uint32_t last = cls == 4 ? 3 : 15;
        const uint32_t stride = cls == 4 ? 2 : 4;
        const uint32_t bits =
            RuxPutResidualBlockCavlc(&w.bs, block, stride, 0, last, cls, &total, false, 0);
        EXPECT_EQ(w.Bitstring(), expected[cls]);
        EXPECT_EQ(bits, w.bs.position);
        EXPECT_EQ(total, 0);
        Reader back(Pack(expected[cls]));
        int16_t out[16] = {};
        uint8_t readTotal = 99;
        EXPECT_EQ(
            RuxGetResidualBlockCavlc(&back.bs, out, stride, 0, last, cls, &readTotal, false, 0),
            bits);
        EXPECT_EQ(readTotal, 0);
    }
}

// level_prefix and level_suffix as clause 9.2.2.1 defines them, built without the writer.
std::string LevelCodeBits(uint32_t levelCode, uint32_t s)
{
    Bits b;
    const uint32_t base = s == 0 ? 30 : 15u << s;
    auto prefix = [&](uint32_t p) { b.u(p, 0).u(1, 1); };
    if (s == 0 && levelCode < 14)
        prefix(levelCode);
    else if (s == 0 && levelCode < 30)
        prefix(14), b.u(4, levelCode - 14);
    else if (s > 0 && levelCode < base)
        prefix(levelCode >> s), b.u(s, levelCode & ((1u << s) - 1));
    else
    {
        const uint32_t x = levelCode - base + 4096;
        uint32_t k = 12;
        while ((x >> (k + 1)) != 0) ++k;
        prefix(k + 3), b.u(k, x - (1u << k));
    }
    return b.str();
}

TEST(H264Cavlc, LevelCodesAtTheLevelPrefixSteps)
{
    struct Row
    {
        uint32_t levelCode, suffixLength, prefix, suffixBits, suffix;
    } rows[] = {
        {4125, 0, 15, 12, 4095},
        {4126, 0, 16, 13, 0},
        {(15u << 1) + 4095, 1, 15, 12, 4095},
        {(15u << 1) + 4096, 1, 16, 13, 0},
        {(15u << 6) + 4095, 6, 15, 12, 4095},
        {(15u << 6) + 4096, 6, 16, 13, 0},
        {30 + 8192 - 4096 + 5, 0, 16, 13, 5},  // x = 8197 is no power of two: 2^13 and 5
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.levelCode);
        Writer w;
        RuxPutLevelCodeCavlc(&w.bs, row.levelCode, row.suffixLength);
        EXPECT_EQ(w.Bitstring(),
                  Bits().u(row.prefix, 0).u(1, 1).u(row.suffixBits, row.suffix).str());
    }
}

TEST(H264Cavlc, EveryLevelCodeOfASigned16BitLevelComesBackAtEverySuffixLength)
{
    for (uint32_t s = 0; s <= 6; ++s)
    {
        Writer w(1 << 20);
        for (uint32_t levelCode = 0; levelCode <= 65535; ++levelCode)
            RuxPutLevelCodeCavlc(&w.bs, levelCode, s);
        ASSERT_EQ(w.bs.marks, 0u);
        Reader r(w.Written());
        for (uint32_t levelCode = 0; levelCode <= 65535; ++levelCode)
        {
            uint32_t back = 0;
            ASSERT_TRUE(RuxGetLevelCodeCavlc(&r.bs, s, &back));
            ASSERT_EQ(back, levelCode) << "suffixLength " << s;
        }
        EXPECT_EQ(r.bs.position, w.bs.position);
        for (uint32_t levelCode : {0u, 13u, 14u, 29u, 30u, 100u, 4125u, 4126u, 20000u, 65535u})
        {
            Writer one;
            RuxPutLevelCodeCavlc(&one.bs, levelCode, s);
            EXPECT_EQ(one.Bitstring(), LevelCodeBits(levelCode, s)) << levelCode << " at " << s;
        }
    }
}

TEST(H264Cavlc, LevelPrefixAbove19EndsTheBlockWithinItsBits)
{
    Reader r(Bits().u(20, 0).u(1, 1).u(16, 0xFFFF).pack());
    uint32_t levelCode = 0;
    EXPECT_FALSE(RuxGetLevelCodeCavlc(&r.bs, 0, &levelCode));
    EXPECT_LE(r.bs.position, 20u);
    // Inside a block: coeff_token of class 3 for 13 levels and no trailing one, then the run.
    Reader block(Bits().u(6, 12u << 2).u(40, 0).pack());
    int16_t out[16] = {};
    uint8_t total = 0;
    EXPECT_EQ(RuxGetResidualBlockCavlc(&block.bs, out, 4, 0, 15, 3, &total, false, 0), 0u);
    EXPECT_LE(block.bs.position, 6u + 20u);
    for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST(H264Cavlc, PinnedBlocks)
{
    // TotalCoeff 11 with no trailing ones: the first level (2, levelCode 0) at suffixLength 1 is
    // "10", not the "1" of suffixLength 0.
    {
        Writer w;
        int16_t block[16] = {};
        for (int i = 0; i < 11; ++i)
            block[RuxH264Scan4x4[i].row * 4 + RuxH264Scan4x4[i].column] = 2;
        uint8_t total = 0;
        RuxPutResidualBlockCavlc(&w.bs, block, 4, 0, 15, 0, &total, false, 0);
        EXPECT_EQ(total, 11);
        EXPECT_EQ(w.Bitstring().substr(0, 17), Bits().u(15, 15).u(2, 2).str());
    }
    struct Case
    {
        const char* name;
        std::string bits;
        uint32_t idxLast, cls, stride;
        uint32_t result;                              // 0 or the bit count
        std::vector<std::pair<int, int16_t>> levels;  // raster index, level
    } cases[] = {
        // TotalCoeff 2 with two trailing ones, total_zeros 14, run_before 0000 0001 = 11: the
        // levels at zig-zag 3 and 15.
        {"run 11", Bits().u(3, 1).u(2, 0).u(6, 0).u(8, 1).str(), 15, 0, 4, 19, {{8, 1}, {15, 1}}},
        // run_before 0001 = 7: zig-zag 7 and 15.
        {"run 7", Bits().u(3, 1).u(2, 0).u(6, 0).u(4, 1).str(), 15, 0, 4, 15, {{6, 1}, {15, 1}}},
        // TotalCoeff 1 with nine zero bits as total_zeros: no code.
        {"tz none", Bits().u(2, 1).u(1, 0).u(9, 0).str(), 15, 0, 4, 0, {}},
        // Chroma DC TotalCoeff 1 with 000: total_zeros 3, the level at (1, 1).
        {"dc tz 3", Bits().u(1, 1).u(1, 0).u(3, 0).str(), 3, 4, 2, 5, {{3, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reader r(Pack(c.bits + "1111111111111111"));
        int16_t out[16] = {};
        uint8_t total = 0;
        EXPECT_EQ(
            RuxGetResidualBlockCavlc(&r.bs, out, c.stride, 0, c.idxLast, c.cls, &total, false, 0),
            c.result);
        int16_t expected[16] = {};
        for (auto [index, level] : c.levels) expected[index] = level;
        EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    }
}

int16_t SmallMostly(std::mt19937& rng)
{
    const uint32_t r = rng() % 100;
    int32_t magnitude = r < 70   ? 1
                        : r < 90 ? 2 + static_cast<int32_t>(rng() % 3)
                        : r < 98 ? 5 + static_cast<int32_t>(rng() % 60)
                                 : 1 + static_cast<int32_t>(rng() % 32767);
    return static_cast<int16_t>((rng() & 1) ? -magnitude : magnitude);
}

struct BlockKind
{
    const char* name;
    uint32_t idxFirst, idxLast, stride;
    bool is8x8;
};
const BlockKind kCavlcKinds[] = {
    {"intra16x16 DC", 0, 15, 4, false}, {"AC", 1, 15, 16, false},      {"4x4", 0, 15, 16, false},
    {"8x8 quarter", 0, 15, 8, true},    {"chroma DC", 0, 3, 2, false},
};

RuxH264ScanPos CavlcPos(const BlockKind& kind, uint32_t k, uint32_t quarter)
{
    if (kind.is8x8)
        return RuxH264Scan8x8[4 * k + quarter];
    return kind.idxLast == 3 ? RuxH264ScanChromaDc[k] : RuxH264Scan4x4[k];
}

TEST(H264Cavlc, RandomBlocksOfEveryKindInEveryClassComeBack)
{
    std::mt19937 rng(50);
    for (const BlockKind& kind : kCavlcKinds)
        for (uint32_t cls = 0; cls < 5; ++cls)
        {
            if ((kind.idxLast == 3) != (cls == 4))
                continue;
            for (int trial = 0; trial < 400; ++trial)
            {
                const uint32_t quarter = rng() % 4;
                int16_t block[64] = {};
                const uint32_t density = rng() % 101;
                for (uint32_t k = kind.idxFirst; k <= kind.idxLast; ++k)
                    if (rng() % 100 < density)
                    {
                        const RuxH264ScanPos pos = CavlcPos(kind, k, quarter);
                        block[pos.row * kind.stride + pos.column] = SmallMostly(rng);
                    }
                Writer w;
                uint8_t total = 0;
                const uint32_t bits =
                    RuxPutResidualBlockCavlc(&w.bs, block, kind.stride, kind.idxFirst, kind.idxLast,
                                             cls, &total, kind.is8x8, quarter);
                ASSERT_EQ(bits, w.bs.position);
                Reader r(w.Written());
                int16_t out[64] = {};
                uint8_t readTotal = 0;
                ASSERT_EQ(
                    RuxGetResidualBlockCavlc(&r.bs, out, kind.stride, kind.idxFirst, kind.idxLast,
                                             cls, &readTotal, kind.is8x8, quarter),
                    bits)
                    << kind.name << " class " << cls << " trial " << trial << " "
                    << ::testing::PrintToString(std::vector<int16_t>(block, block + 64)) << " "
                    << w.Bitstring();
                EXPECT_EQ(readTotal, total);
                for (uint32_t k = kind.idxFirst; k <= kind.idxLast; ++k)
                {
                    const RuxH264ScanPos pos = CavlcPos(kind, k, quarter);
                    const uint32_t at = pos.row * kind.stride + pos.column;
                    ASSERT_EQ(out[at], block[at]) << kind.name << " class " << cls << " k " << k;
                }
            }
        }
}

TEST(H264Cavlc, DamagedDataStaysInsideTheBuffer)
{
    std::mt19937 rng(51);
    for (int trial = 0; trial < 3000; ++trial)
    {
        std::vector<uint8_t> data(rng() % 24);
        for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        GuardedBytes guarded(data);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, guarded.data(), guarded.size());
        for (int block = 0; block < 60; ++block)
        {
            const BlockKind& kind = kCavlcKinds[rng() % 5];
            const uint32_t cls = kind.idxLast == 3 ? 4 : rng() % 4;
            int16_t out[64] = {};
            uint8_t total = 0;
            RuxGetResidualBlockCavlc(&bs, out, kind.stride, kind.idxFirst, kind.idxLast, cls,
                                     &total, kind.is8x8, rng() % 4);
        }
        EXPECT_NE(bs.marks & RUX_BITSTREAM_OVERRUN, 0u);
    }
}

// ---------------------------------------------------------------- CABAC

void RandomContexts(RuxH264CabacContexts contexts, std::mt19937& rng)
{
    for (uint32_t i = 0; i < RUX_H264_CABAC_CONTEXT_COUNT; ++i)
        contexts[i] = {static_cast<uint16_t>(rng() % 63), static_cast<uint16_t>(rng() & 1)};
}

struct ResidualKind
{
    uint32_t cat, idxFirst, idxLast, stride;
};
const ResidualKind kCabacKinds[] = {
    {RUX_H264_CAT_LUMA_DC, 0, 15, 4},   {RUX_H264_CAT_LUMA_AC, 1, 15, 4},
    {RUX_H264_CAT_LUMA_4X4, 0, 15, 4},  {RUX_H264_CAT_CHROMA_DC, 0, 3, 2},
    {RUX_H264_CAT_CHROMA_AC, 1, 15, 4}, {RUX_H264_CAT_LUMA_8X8, 0, 63, 8},
};

using Put = std::function<void(RuxH264CabacEncoder*, RuxBitstream*, RuxH264CabacContext*)>;
using Check = std::function<void(RuxH264CabacDecoder*, RuxBitstream*, RuxH264CabacContext*)>;
struct Element
{
    Put write;
    Check readAndCheck;
};

Element ResidualElement(std::mt19937& rng)
{
    const ResidualKind kind = kCabacKinds[rng() % 6];
    const uint32_t inc = rng() % 4;
    auto block = std::make_shared<std::vector<int16_t>>(64);
    const uint32_t density = rng() % 101;
    const RuxH264ScanPos* scan = kind.idxLast == 63  ? RuxH264Scan8x8.data()
                                 : kind.idxLast == 3 ? RuxH264ScanChromaDc
                                                     : RuxH264Scan4x4;
    uint32_t nonZero = 0;
    for (uint32_t k = kind.idxFirst; k <= kind.idxLast; ++k)
        if (rng() % 100 < density)
        {
            (*block)[scan[k].row * kind.stride + scan[k].column] = SmallMostly(rng);
            ++nonZero;
        }
    if (kind.idxLast == 63 && nonZero == 0)  // an 8x8 block is sent only with a level
        (*block)[0] = 1, nonZero = 1;
    Put put = [=](auto* e, auto* bs, auto* c)
    {
        const RuxH264CabacResidualSets sets = RuxH264CabacResidualSetsOf(c, kind.cat);
        uint8_t count = 0;
        EXPECT_EQ(RuxPutAeResidualBlock_(e, bs, &sets, inc, block->data(), kind.stride,
                                         kind.idxFirst, kind.idxLast, &count),
                  nonZero != 0 ? 1u : 0u);
        EXPECT_EQ(count, nonZero);
    };
    Check check = [=](auto* d, auto* bs, auto* c)
    {
        const RuxH264CabacResidualSets sets = RuxH264CabacResidualSetsOf(c, kind.cat);
        std::vector<int16_t> out(64);
        uint8_t count = 0;
        RuxGetResidualBlockCabac(d, bs, sets.codedBlockFlag, inc, sets.significant, sets.last,
                                 sets.absLevel, out.data(), kind.stride, kind.idxFirst,
                                 kind.idxLast, &count);
        EXPECT_EQ(out, *block) << "category " << kind.cat;
        EXPECT_EQ(count, nonZero);
    };
    return {put, check};
}

// A writer call and the reader call that must answer `value`.
template <typename PutFn, typename GetFn, typename Value>
Element Pair(PutFn put, GetFn get, Value value)
{
    return {put, [=](auto* d, auto* bs, auto* c) { EXPECT_EQ(get(d, bs, c), value); }};
}

Element RandomElement(std::mt19937& rng)
{
    switch (rng() % 12)
    {
        case 0:
        {
            const uint32_t inc = rng() % 3, v = rng() % 25;
            return Pair([=](auto* e, auto* bs, auto* c)
                        { RuxPutAeMbTypeI_(e, bs, c + RUX_H264_CABAC_MB_TYPE, inc, v); },
                        [=](auto* d, auto* bs, auto* c)
                        { return RuxGetAeMbTypeI_(d, bs, c + RUX_H264_CABAC_MB_TYPE, inc); },
                        v);
        }
        case 1:
        {
            const uint32_t v = rng() % 30;
            return Pair([=](auto* e, auto* bs, auto* c)
                        { RuxPutAeMbTypeP_(e, bs, c + RUX_H264_CABAC_MB_TYPE, v); },
                        [=](auto* d, auto* bs, auto* c)
                        { return RuxGetAeMbTypeP_(d, bs, c + RUX_H264_CABAC_MB_TYPE); },
                        v == 4 ? 3u : v);
        }
        case 2:
        {
            const uint32_t v = rng() % 4;
            return Pair([=](auto* e, auto* bs, auto* c)
                        { RuxPutAeSubMbTypeP_(e, bs, c + RUX_H264_CABAC_SUB_MB_TYPE, v); },
                        [=](auto* d, auto* bs, auto* c)
                        { return RuxGetAeSubMbTypeP_(d, bs, c + RUX_H264_CABAC_SUB_MB_TYPE); },
                        v);
        }
        case 3:
        {
            const uint32_t inc = rng() % 4, v = rng() % 41;
            return Pair([=](auto* e, auto* bs, auto* c)
                        { RuxPutAeRefIdx_(e, bs, c + RUX_H264_CABAC_REF_IDX, inc, v); },
                        [=](auto* d, auto* bs, auto* c)
                        { return RuxGetAeRefIdx_(d, bs, c + RUX_H264_CABAC_REF_IDX, inc); },
                        v);
        }
        case 4:
        {
            const uint32_t inc = rng() % 3;
            const uint32_t slot = (rng() & 1) ? RUX_H264_CABAC_MVD_X : RUX_H264_CABAC_MVD_Y;
            const int32_t v = (rng() % 4 == 0) ? static_cast<int32_t>(rng() % 16385) - 8192
                                               : static_cast<int32_t>(rng() % 41) - 20;
            return Pair([=](auto* e, auto* bs, auto* c) { RuxPutAeMvd_(e, bs, c + slot, inc, v); },
                        [=](auto* d, auto* bs, auto* c)
                        { return static_cast<int32_t>(RuxGetAeMvd_(d, bs, c + slot, inc)); },
                        v);
        }
        case 5:
        {
            const uint32_t inc = rng() % 3, v = rng() % 4;
            return Pair(
                [=](auto* e, auto* bs, auto* c)
                { RuxPutAeChromaPredMode_(e, bs, c + RUX_H264_CABAC_CHROMA_PRED_MODE, inc, v); },
                [=](auto* d, auto* bs, auto* c) {
                    return RuxGetAeChromaPredMode_(d, bs, c + RUX_H264_CABAC_CHROMA_PRED_MODE, inc);
                },
                v);
        }
        case 6:
        {
            const uint32_t inc = rng() % 2;
            const int32_t v = static_cast<int32_t>(rng() % 52) - 26;
            return Pair([=](auto* e, auto* bs, auto* c)
                        { RuxPutAeMbQpDelta_(e, bs, c + RUX_H264_CABAC_MB_QP_DELTA, inc, v); },
                        [=](auto* d, auto* bs, auto* c)
                        { return RuxGetAeMbQpDelta_(d, bs, c + RUX_H264_CABAC_MB_QP_DELTA, inc); },
                        v);
        }
        case 7:
        {
            const uint32_t v = rng() % 8;
            return Pair(
                [=](auto* e, auto* bs, auto* c)
                { RuxPutAeRemIntraPredMode_(e, bs, c + RUX_H264_CABAC_REM_INTRA_PRED, v); },
                [=](auto* d, auto* bs, auto* c)
                { return RuxGetAeRemIntraPredMode_(d, bs, c + RUX_H264_CABAC_REM_INTRA_PRED); },
                v);
        }
        case 8:
        {
            const uint32_t t = rng() % 16, v = rng() % 16;
            return Pair(
                [=](auto* e, auto* bs, auto* c) {
                    RuxPutAeCbpLuma_(e, bs, c + RUX_H264_CABAC_CBP_LUMA, t & 1, t >> 1 & 1,
                                     t >> 2 & 1, t >> 3, v);
                },
                [=](auto* d, auto* bs, auto* c)
                {
                    return RuxGetAeCbpLuma_(d, bs, c + RUX_H264_CABAC_CBP_LUMA, t & 1, t >> 1 & 1,
                                            t >> 2 & 1, t >> 3);
                },
                v);
        }
        case 9:
        {
            const uint32_t inc0 = rng() % 4, inc1 = 4 + rng() % 4, v = rng() % 3;
            return Pair(
                [=](auto* e, auto* bs, auto* c)
                { RuxPutAeCbpChroma_(e, bs, c + RUX_H264_CABAC_CBP_CHROMA, inc0, inc1, v); },
                [=](auto* d, auto* bs, auto* c)
                { return RuxGetAeCbpChroma_(d, bs, c + RUX_H264_CABAC_CBP_CHROMA, inc0, inc1); },
                v);
        }
        default:
            return ResidualElement(rng);
    }
}

// Writes the elements, each followed by end_of_slice_flag 0, then 1 and the flush; reads them
// back and checks the values, the final contexts and the position.
void RoundTrip(const std::vector<Element>& elements, std::mt19937& rng)
{
    RuxH264CabacContexts encContexts;
    RandomContexts(encContexts, rng);
    RuxH264CabacContexts decContexts;
    std::memcpy(decContexts, encContexts, sizeof encContexts);

    Writer w;
    RuxH264CabacEncoder enc;
    RuxCabacEncoderInit(&enc);
    for (const Element& e : elements)
    {
        e.write(&enc, &w.bs, encContexts);
        RuxCabacEncodeTerminate(&enc, &w.bs, 0);
    }
    RuxCabacEncodeTerminate(&enc, &w.bs, 1);
    RuxCabacEncodeFlush(&enc, &w.bs);
    ASSERT_EQ(w.bs.marks, 0u);
    ASSERT_EQ(w.bs.position % 8, 0u);

    Reader r(w.Written());
    RuxH264CabacDecoder dec;
    RuxH264CabacDecoderInit(&dec, &r.bs);
    for (size_t i = 0; i < elements.size(); ++i)
    {
        SCOPED_TRACE(i);
        elements[i].readAndCheck(&dec, &r.bs, decContexts);
        ASSERT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 0u);
        if (::testing::Test::HasFailure())
            return;
    }
    ASSERT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 1u);
    EXPECT_EQ(std::memcmp(encContexts, decContexts, sizeof encContexts), 0);
    // The decoder has read up to and including the stop bit; only the alignment is left.
    const size_t decoded = r.bs.position;
    ASSERT_GT(decoded, 0u);
    EXPECT_EQ((w.bytes[(decoded - 1) / 8] >> (7 - (decoded - 1) % 8)) & 1, 1);
    RuxGetAlignBits(&r.bs, 8);
    EXPECT_EQ(r.bs.position, w.bs.position);
    EXPECT_EQ(r.bs.marks, 0u);
}

TEST(H264Cabac, RandomElementSequencesComeBackWithTheSameContexts)
{
    std::mt19937 rng(52);
    for (int slice = 0; slice < 60 && !HasFailure(); ++slice)
    {
        std::vector<Element> elements;
        for (int i = 0; i < 300; ++i) elements.push_back(RandomElement(rng));
        RoundTrip(elements, rng);
    }
}

TEST(H264Cabac, EveryValueOfEveryElementComesBack)
{
    std::mt19937 rng(53);
    std::vector<Element> all;
    for (uint32_t inc = 0; inc < 3; ++inc)
        for (uint32_t v = 0; v < 25; ++v)
            all.push_back(Pair([=](auto* e, auto* bs, auto* c)
                               { RuxPutAeMbTypeI_(e, bs, c + RUX_H264_CABAC_MB_TYPE, inc, v); },
                               [=](auto* d, auto* bs, auto* c)
                               { return RuxGetAeMbTypeI_(d, bs, c + RUX_H264_CABAC_MB_TYPE, inc); },
                               v));
    for (uint32_t v = 0; v < 30; ++v)
        all.push_back(Pair([=](auto* e, auto* bs, auto* c)
                           { RuxPutAeMbTypeP_(e, bs, c + RUX_H264_CABAC_MB_TYPE, v); },
                           [=](auto* d, auto* bs, auto* c)
                           { return RuxGetAeMbTypeP_(d, bs, c + RUX_H264_CABAC_MB_TYPE); },
                           v == 4 ? 3u : v));
    for (uint32_t v = 0; v < 4; ++v)
        all.push_back(Pair([=](auto* e, auto* bs, auto* c)
                           { RuxPutAeSubMbTypeP_(e, bs, c + RUX_H264_CABAC_SUB_MB_TYPE, v); },
                           [=](auto* d, auto* bs, auto* c)
                           { return RuxGetAeSubMbTypeP_(d, bs, c + RUX_H264_CABAC_SUB_MB_TYPE); },
                           v));
    for (uint32_t inc = 0; inc < 4; ++inc)
        for (uint32_t v = 0; v <= 40; ++v)
            all.push_back(Pair([=](auto* e, auto* bs, auto* c)
                               { RuxPutAeRefIdx_(e, bs, c + RUX_H264_CABAC_REF_IDX, inc, v); },
                               [=](auto* d, auto* bs, auto* c)
                               { return RuxGetAeRefIdx_(d, bs, c + RUX_H264_CABAC_REF_IDX, inc); },
                               v));
    for (uint32_t inc = 0; inc < 3; ++inc)
        for (int32_t v = -8192; v <= 8192; v += (v > -40 && v < 40) ? 1 : 97)
            all.push_back(Pair([=](auto* e, auto* bs, auto* c)
                               { RuxPutAeMvd_(e, bs, c + RUX_H264_CABAC_MVD_X, inc, v); },
                               [=](auto* d, auto* bs, auto* c) {
                                   return static_cast<int32_t>(
                                       RuxGetAeMvd_(d, bs, c + RUX_H264_CABAC_MVD_X, inc));
                               },
                               v));
    for (uint32_t inc = 0; inc < 3; ++inc)
        for (uint32_t v = 0; v < 4; ++v)
            all.push_back(Pair(
                [=](auto* e, auto* bs, auto* c)
                { RuxPutAeChromaPredMode_(e, bs, c + RUX_H264_CABAC_CHROMA_PRED_MODE, inc, v); },
                [=](auto* d, auto* bs, auto* c) {
                    return RuxGetAeChromaPredMode_(d, bs, c + RUX_H264_CABAC_CHROMA_PRED_MODE, inc);
                },
                v));
    for (uint32_t inc = 0; inc < 2; ++inc)
        for (int32_t v = -26; v <= 25; ++v)
            all.push_back(
                Pair([=](auto* e, auto* bs, auto* c)
                     { RuxPutAeMbQpDelta_(e, bs, c + RUX_H264_CABAC_MB_QP_DELTA, inc, v); },
                     [=](auto* d, auto* bs, auto* c)
                     { return RuxGetAeMbQpDelta_(d, bs, c + RUX_H264_CABAC_MB_QP_DELTA, inc); },
                     v));
    for (uint32_t v = 0; v < 8; ++v)
        all.push_back(
            Pair([=](auto* e, auto* bs, auto* c)
                 { RuxPutAeRemIntraPredMode_(e, bs, c + RUX_H264_CABAC_REM_INTRA_PRED, v); },
                 [=](auto* d, auto* bs, auto* c)
                 { return RuxGetAeRemIntraPredMode_(d, bs, c + RUX_H264_CABAC_REM_INTRA_PRED); },
                 v));
    for (uint32_t t = 0; t < 16; ++t)
        for (uint32_t v = 0; v < 16; ++v)
            all.push_back(Pair(
                [=](auto* e, auto* bs, auto* c) {
                    RuxPutAeCbpLuma_(e, bs, c + RUX_H264_CABAC_CBP_LUMA, t & 1, t >> 1 & 1,
                                     t >> 2 & 1, t >> 3, v);
                },
                [=](auto* d, auto* bs, auto* c)
                {
                    return RuxGetAeCbpLuma_(d, bs, c + RUX_H264_CABAC_CBP_LUMA, t & 1, t >> 1 & 1,
                                            t >> 2 & 1, t >> 3);
                },
                v));
    for (uint32_t inc0 = 0; inc0 < 4; ++inc0)
        for (uint32_t inc1 = 4; inc1 < 8; ++inc1)
            for (uint32_t v = 0; v < 3; ++v)
                all.push_back(Pair(
                    [=](auto* e, auto* bs, auto* c)
                    { RuxPutAeCbpChroma_(e, bs, c + RUX_H264_CABAC_CBP_CHROMA, inc0, inc1, v); },
                    [=](auto* d, auto* bs, auto* c) {
                        return RuxGetAeCbpChroma_(d, bs, c + RUX_H264_CABAC_CBP_CHROMA, inc0, inc1);
                    },
                    v));
    for (int i = 0; i < 600; ++i) all.push_back(ResidualElement(rng));
    RoundTrip(all, rng);
}
}  // namespace
