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
#include "RuxH264SliceHeader.h"
#include "RuxH264TestBits.h"
#include "RuxH264TransQuant.h"

namespace
{
using rux::h264test::Bits;
using rux::h264test::GuardedBytes;

// A zeroed buffer with a bitstream over it. The bitstream refers to the vector's storage, so the
// vector must not be resized, and a copy of the struct would still write into the first one's
// buffer.
struct Writer
{
    std::vector<uint8_t> bytes;
    RuxBitstream bs;
    explicit Writer(size_t size = 256) : bytes(size)
    {
        RuxBitstreamConstruct(&bs, bytes.data(), bytes.size());
    }
    // Lists the bits written so far, the most significant bit of each byte first. Bit 10, for
    // example, is in byte 1 and is shifted down by 5.
    std::string Bitstring() const
    {
        std::string s;
        for (size_t i = 0; i < bs.position; ++i)
            s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        return s;
    }
    // Rounds up to whole bytes, so 17 written bits give 3 bytes. The unused low bits of the last
    // byte stay as the buffer had them, which is 0.
    std::vector<uint8_t> Written() const
    {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + (bs.position + 7) / 8);
    }
};

// Owns the bytes it reads, because the bitstream keeps only a pointer to them. As with Writer, a
// copy would read the first object's storage.
struct Reader
{
    std::vector<uint8_t> bytes;
    RuxBitstream bs;
    explicit Reader(std::vector<uint8_t> b) : bytes(std::move(b))
    {
        RuxBitstreamConstruct(&bs, bytes.data(), bytes.size());
    }
};

// Turns a string of 0 and 1 characters into bytes, so that a test can state its input as the bit
// string itself.
std::vector<uint8_t> Pack(const std::string& bits)
{
    Bits b;
    for (char ch : bits) b.u(1, ch == '1');
    return b.pack();
}

// ---------------------------------------------------------------- CAVLC

TEST(H264Cavlc, ZeroBlockWritesTheNoCoefficientCodeOfEachClass)
{
    // One code for each coefficient class. Classes 0 to 3 are used with blocks of up to 16
    // coefficients, class 4 with the four chroma DC coefficients.
    const char* expected[5] = {"1", "11", "1111", "000011", "01"};
    for (uint32_t cls = 0; cls < 5; ++cls)
    {
        SCOPED_TRACE(cls);
        Writer w;
        int16_t block[16] = {};
        // A starting value that no block can produce shows that the writer sets the total even
        // when it is 0.
        uint8_t total = 99;
        // Chroma DC is a block of two by two, hence the last index 3 and a stride of 2.
        const uint32_t last = cls == 4 ? 3 : 15;
        const uint32_t stride = cls == 4 ? 2 : 4;
        const uint32_t bits =
            RuxPutResidualBlockCavlc(&w.bs, block, stride, 0, last, cls, &total, false, 0);
        EXPECT_EQ(w.Bitstring(), expected[cls]);
        EXPECT_EQ(bits, w.bs.position);
        EXPECT_EQ(total, 0);
        // The reader gets the expected string and not the writer's output, so each side is checked
        // against the pinned code by itself.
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
    // The first level code that needs the escape form: 30 when the suffix length is 0, otherwise
    // 15 << s, which is 30 for s = 1 and 60 for s = 2.
    const uint32_t base = s == 0 ? 30 : 15u << s;
    // A level_prefix of p is p zero bits and a closing 1.
    auto prefix = [&](uint32_t p) { b.u(p, 0).u(1, 1); };
    // The forms below the escape, by example: at s = 0, code 5 is prefix 5 alone and code 20 is
    // prefix 14 with the 4-bit suffix 6. At s = 2, code 13 is prefix 3 with the 2-bit suffix 1.
    if (s == 0 && levelCode < 14)
        prefix(levelCode);
    else if (s == 0 && levelCode < 30)
        prefix(14), b.u(4, levelCode - 14);
    else if (s > 0 && levelCode < base)
        prefix(levelCode >> s), b.u(s, levelCode & ((1u << s) - 1));
    else
    {
        // The offset of 4096 makes the position of the top bit of x, called k, give both lengths:
        // the prefix is k + 3 and the suffix has k bits. Code 30 at s = 0 gives x = 4096, k = 12,
        // prefix 15 and a suffix of 0. Code 4126 gives x = 8192, k = 13, prefix 16 and again a
        // suffix of 0.
        const uint32_t x = levelCode - base + 4096;
        uint32_t k = 12;
        while ((x >> (k + 1)) != 0) ++k;
        prefix(k + 3), b.u(k, x - (1u << k));
    }
    return b.str();
}

// Checks both sides of the step from prefix 15 to prefix 16, where the suffix grows from 12 to 13
// bits.
TEST(H264Cavlc, LevelCodesAtTheLevelPrefixSteps)
{
    struct Row
    {
        // The last three columns are the expected prefix, suffix length and suffix. Prefix 15
        // covers 4096 codes from the first escape code on, so at suffix length 0 its last one is
        // 30 + 4095 = 4125.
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

// Writes all 65536 codes into one stream for each suffix length and reads them back. One wrong
// code length would shift every code after it, so the equal final positions also matter.
TEST(H264Cavlc, EveryLevelCodeOfASigned16BitLevelComesBackAtEverySuffixLength)
{
    for (uint32_t s = 0; s <= 6; ++s)
    {
        // The longest code here has prefix 19 and a 16-bit suffix, 36 bits in all. So 65536 codes
        // take at most 294912 bytes, and this buffer of 1048576 holds them.
        Writer w(1 << 20);
        for (uint32_t levelCode = 0; levelCode <= 65535; ++levelCode)
            RuxPutLevelCodeCavlc(&w.bs, levelCode, s);
        // A mark would mean that the writer had run out of buffer, and the comparison below would
        // then fail for the wrong reason.
        ASSERT_EQ(w.bs.marks, 0u);
        Reader r(w.Written());
        for (uint32_t levelCode = 0; levelCode <= 65535; ++levelCode)
        {
            uint32_t back = 0;
            ASSERT_TRUE(RuxGetLevelCodeCavlc(&r.bs, s, &back));
            ASSERT_EQ(back, levelCode) << "suffixLength " << s;
        }
        EXPECT_EQ(r.bs.position, w.bs.position);
        // A writer and a reader with the same mistake would agree with each other. These values,
        // most of them next to a change of form, are therefore compared with the separately built
        // bits.
        for (uint32_t levelCode : {0u, 13u, 14u, 29u, 30u, 100u, 4125u, 4126u, 20000u, 65535u})
        {
            Writer one;
            RuxPutLevelCodeCavlc(&one.bs, levelCode, s);
            EXPECT_EQ(one.Bitstring(), LevelCodeBits(levelCode, s)) << levelCode << " at " << s;
        }
    }
}

// Level code 65535 needs prefix 19, so a longer run of zeros cannot come from a 16-bit level. The
// reader has to give up at that point and not go on to a suffix.
TEST(H264Cavlc, LevelPrefixAbove19EndsTheBlockWithinItsBits)
{
    Reader r(Bits().u(20, 0).u(1, 1).u(16, 0xFFFF).pack());
    uint32_t levelCode = 0;
    EXPECT_FALSE(RuxGetLevelCodeCavlc(&r.bs, 0, &levelCode));
    // At most the 20 zero bits may be taken: the 1 that follows and the suffix must not be read.
    EXPECT_LE(r.bs.position, 20u);
    // Inside a block: coeff_token of class 3 for 13 levels and no trailing one, then the run.
    Reader block(Bits().u(6, 12u << 2).u(40, 0).pack());
    int16_t out[16] = {};
    uint8_t total = 0;
    // The block as a whole reports 0 although its coeff_token was valid, because a level in it
    // could not be read.
    EXPECT_EQ(RuxGetResidualBlockCavlc(&block.bs, out, 4, 0, 15, 3, &total, false, 0), 0u);
    // Six bits of coeff_token plus at most 20 bits of the run.
    EXPECT_LE(block.bs.position, 6u + 20u);
    // No level may be stored from a block that failed part of the way through.
    for (int16_t v : out) EXPECT_EQ(v, 0);
}

TEST(H264Cavlc, PinnedBlocks)
{
    // TotalCoeff 11 with no trailing ones: the first level (2, levelCode 0) at suffixLength 1 is
    // "10", not the "1" of suffixLength 0.
    {
        Writer w;
        int16_t block[16] = {};
        // Fills the first 11 zig-zag positions with 2. No level is 1 or -1, so there are no
        // trailing ones, and more than 10 coefficients make the first level start at suffix length
        // 1.
        for (int i = 0; i < 11; ++i)
            block[RuxH264Scan4x4[i].row * 4 + RuxH264Scan4x4[i].column] = 2;
        uint8_t total = 0;
        RuxPutResidualBlockCavlc(&w.bs, block, 4, 0, 15, 0, &total, false, 0);
        EXPECT_EQ(total, 11);
        // Fifteen bits of coeff_token, then the two bits of the first level.
        EXPECT_EQ(w.Bitstring().substr(0, 17), Bits().u(15, 15).u(2, 2).str());
    }
    struct Case
    {
        const char* name;
        std::string bits;
        uint32_t idxLast, cls, stride;
        // The count is the sum of the pieces. The run of 11 takes 3 + 2 + 6 + 8 = 19 bits and the
        // run of 7 takes 3 + 2 + 6 + 4 = 15.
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
        // The 1 bits at the end keep the reader clear of the end of the data, so a failure comes
        // from the code itself. The bit count then shows that none of them belonged to the block.
        Reader r(Pack(c.bits + "1111111111111111"));
        int16_t out[16] = {};
        uint8_t total = 0;
        EXPECT_EQ(
            RuxGetResidualBlockCavlc(&r.bs, out, c.stride, 0, c.idxLast, c.cls, &total, false, 0),
            c.result);
        // The whole array is compared, so a level at a wrong position fails as well as a missing
        // one. With 14 zeros in total and a run of 11, the higher level is at zig-zag 15 and the
        // other at 15 - 12 = 3, which is raster index 8.
        int16_t expected[16] = {};
        for (auto [index, level] : c.levels) expected[index] = level;
        EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    }
}

// Draws a level that is never 0, so the caller's density alone decides how many coefficients a
// block has.
int16_t SmallMostly(std::mt19937& rng)
{
    const uint32_t r = rng() % 100;
    // Out of 100 draws about 70 give magnitude 1, 20 give 2 to 4, 8 give 5 to 64 and 2 reach up to
    // 32767. Small levels exercise the trailing ones, and the rare large ones the escape codes.
    int32_t magnitude = r < 70   ? 1
                        : r < 90 ? 2 + static_cast<int32_t>(rng() % 3)
                        : r < 98 ? 5 + static_cast<int32_t>(rng() % 60)
                                 : 1 + static_cast<int32_t>(rng() % 32767);
    return static_cast<int16_t>((rng() & 1) ? -magnitude : magnitude);
}

// The range of scan positions a block codes and how it lies in memory. AC blocks start at position
// 1, because their DC coefficient is coded in another block.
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

// Maps coefficient k of a block to its row and column. An 8x8 block is split into four interleaved
// blocks of 16, so quarter 2 takes scan positions 2, 6, 10 and so on: k = 3 is position 14.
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
            // Class 4 goes with chroma DC and with nothing else, so the other combinations are
            // skipped.
            if ((kind.idxLast == 3) != (cls == 4))
                continue;
            for (int trial = 0; trial < 400; ++trial)
            {
                const uint32_t quarter = rng() % 4;
                int16_t block[64] = {};
                // The density runs from 0 to 100 percent, so both empty and completely filled
                // blocks occur.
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
                // The returned length must agree with how far the stream moved, and the reader has
                // to report the same number below.
                ASSERT_EQ(bits, w.bs.position);
                Reader r(w.Written());
                int16_t out[64] = {};
                uint8_t readTotal = 0;
                // The message prints the block and its bits, so a failing random case can be
                // turned into a pinned one.
                ASSERT_EQ(
                    RuxGetResidualBlockCavlc(&r.bs, out, kind.stride, kind.idxFirst, kind.idxLast,
                                             cls, &readTotal, kind.is8x8, quarter),
                    bits)
                    << kind.name << " class " << cls << " trial " << trial << " "
                    << ::testing::PrintToString(std::vector<int16_t>(block, block + 64)) << " "
                    << w.Bitstring();
                EXPECT_EQ(readTotal, total);
                // Walks the scan positions of the kind, so for AC blocks position 0 is left out of
                // the comparison.
                for (uint32_t k = kind.idxFirst; k <= kind.idxLast; ++k)
                {
                    const RuxH264ScanPos pos = CavlcPos(kind, k, quarter);
                    const uint32_t at = pos.row * kind.stride + pos.column;
                    ASSERT_EQ(out[at], block[at]) << kind.name << " class " << cls << " k " << k;
                }
            }
        }
}

// Reads blocks from random bytes. No result is checked, since random data may be valid or not:
// what counts is that the reader returns and reports the overrun.
TEST(H264Cavlc, DamagedDataStaysInsideTheBuffer)
{
    std::mt19937 rng(51);
    for (int trial = 0; trial < 3000; ++trial)
    {
        std::vector<uint8_t> data(rng() % 24);
        // About a quarter of the bytes are forced to 0, which makes the long runs of zeros that
        // lead to prefixes and tables without a code.
        for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
        GuardedBytes guarded(data);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, guarded.data(), guarded.size());
        // Sixty blocks are meant to use up at most 23 bytes, so many of these calls begin at or
        // past the end of the data.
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

// Random states, or, every other time, the states a slice starts from (the slots its type leaves
// keep their random states), so that the coders also meet the extreme states QP 0 and 51 give.
void RandomContexts(RuxH264CabacContexts contexts, std::mt19937& rng)
{
    // State indexes 0 to 62 are the ones an adaptive context can have. State 63 belongs to the
    // terminate bin and is left out.
    for (uint32_t i = 0; i < RUX_H264_CABAC_CONTEXT_COUNT; ++i)
        contexts[i] = {static_cast<uint16_t>(rng() % 63), static_cast<uint16_t>(rng() & 1)};
    if (rng() & 1)
    {
        const uint32_t types[] = {RUX_CODEC_SLICE_P, RUX_CODEC_SLICE_I, RUX_CODEC_SLICE_EP,
                                  RUX_CODEC_SLICE_EI};
        // The quantiser is 0 to 51 and the table index 0 to 2. The random fill above comes first,
        // because this call leaves some slots as they are.
        RuxH264CabacInitContexts(contexts, types[rng() % 4], static_cast<int32_t>(rng() % 52),
                                 rng() % 3);
    }
}

// One residual category with its scan range and stride. The category selects the context sets, the
// range selects the scan.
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
// One syntax element as two closures: the first encodes a fixed value, the second decodes it and
// compares. Both get the start of a whole context array and add their own offset, and both must
// use the same increments or the decoder loses its place.
struct Element
{
    Put write;
    Check readAndCheck;
};

// Makes a residual block with random content and the pair of closures that write it and read it
// back.
Element ResidualElement(std::mt19937& rng)
{
    const ResidualKind kind = kCabacKinds[rng() % 6];
    const uint32_t inc = rng() % 4;
    // The block is shared between the two closures. They run after this function has returned, and
    // std::function needs closures that can be copied.
    auto block = std::make_shared<std::vector<int16_t>>(64);
    const uint32_t density = rng() % 101;
    // The last index is enough to choose the scan: 63 means 8x8, 3 means chroma DC, and the others
    // use the 4x4 order.
    const RuxH264ScanPos* scan = kind.idxLast == 63  ? RuxH264Scan8x8.data()
                                 : kind.idxLast == 3 ? RuxH264ScanChromaDc
                                                     : RuxH264Scan4x4;
    // Both directions are checked against this count, the writer's answer and the reader's.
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
        // The sets are looked up when the closure runs, since they point into the context array it
        // is given.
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
        // The output starts as zeros and all 64 entries are compared, so a level written outside
        // the block's range is found too.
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
    // The value is captured by copy, so the element stays valid after the loop variable or local
    // it came from has gone.
    return {put, [=](auto* d, auto* bs, auto* c) { EXPECT_EQ(get(d, bs, c), value); }};
}

// Draws one of eleven element types or, for the last number, a residual block. Each case draws its
// increments and value from the range that the writer accepts.
Element RandomElement(std::mt19937& rng)
{
    switch (rng() % 12)
    {
        case 0:
        {
            // Intra types 0 to 24. Type 25 is I_PCM, which ends in a terminate bin, and the writer
            // refuses it.
            const uint32_t inc = rng() % 3, v = rng() % 25;
            return Pair([=](auto* e, auto* bs, auto* c)
                        { RuxPutAeMbTypeI_(e, bs, c + RUX_H264_CABAC_MB_TYPE, inc, v); },
                        [=](auto* d, auto* bs, auto* c)
                        { return RuxGetAeMbTypeI_(d, bs, c + RUX_H264_CABAC_MB_TYPE, inc); },
                        v);
        }
        case 1:
        {
            // Types from 5 on are the intra types shifted by 5, so 29 is intra type 24. Type 4 is
            // written with the code of type 3 and therefore comes back as 3.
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
            // Reference indexes are unary, so 40 gives a run of 40 one bins.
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
            // The two vector components adapt separate context slots. The pick is made once and
            // captured, so that the writer and the reader use the same one.
            const uint32_t slot = (rng() & 1) ? RUX_H264_CABAC_MVD_X : RUX_H264_CABAC_MVD_Y;
            // One in four differences covers -8192 to 8192 and the rest lie between -20 and 20,
            // which keeps both the plain prefix and the escape suffix in use.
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
            // The range is -26 to 25, and the element maps signed values to a unary code.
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
            // The four neighbour terms are packed into the bits of t. For t = 10 they are 0, 1, 0
            // and 1.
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
            // The first bin uses increments 0 to 3 and the second 4 to 7, so the two bins never
            // share a context.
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
    // Encoder and decoder each adapt their own copy of the contexts. The copies must start equal,
    // because the decoder splits its range by the same states the encoder used.
    RuxH264CabacContexts encContexts;
    RandomContexts(encContexts, rng);
    RuxH264CabacContexts decContexts;
    std::memcpy(decContexts, encContexts, sizeof encContexts);

    Writer w(1 << 17);
    RuxH264CabacEncoder enc;
    RuxCabacEncoderInit(&enc);
    for (const Element& e : elements)
    {
        e.write(&enc, &w.bs, encContexts);
        // The flag is coded after each element, so the reader has to decode one in the same
        // places. Leaving it out on one side would shift everything that follows.
        RuxCabacEncodeTerminate(&enc, &w.bs, 0);
    }
    // A final terminate bin of 1 must come before the flush, which writes out what the coder still
    // holds.
    RuxCabacEncodeTerminate(&enc, &w.bs, 1);
    RuxCabacEncodeFlush(&enc, &w.bs);
    ASSERT_EQ(w.bs.marks, 0u);
    // The flush ends on a byte boundary, so Written has no partly filled byte.
    ASSERT_EQ(w.bs.position % 8, 0u);

    Reader r(w.Written());
    RuxH264CabacDecoder dec;
    RuxH264CabacDecoderInit(&dec, &r.bs);
    for (size_t i = 0; i < elements.size(); ++i)
    {
        SCOPED_TRACE(i);
        elements[i].readAndCheck(&dec, &r.bs, decContexts);
        ASSERT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 0u);
        // After one wrong bin the decoder is out of step and all later elements would fail too, so
        // the first failure ends the check.
        if (::testing::Test::HasFailure())
            return;
    }
    ASSERT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 1u);
    // Equal contexts at the end show that both sides used the same slots in the same order, which
    // equal values alone would not prove.
    EXPECT_EQ(std::memcmp(encContexts, decContexts, sizeof encContexts), 0);
    // The decoder has read up to and including the stop bit; only the alignment is left.
    const size_t decoded = r.bs.position;
    // The check below reads bit decoded - 1, so the position must not be 0.
    ASSERT_GT(decoded, 0u);
    // Looks at the last bit that was read. With 17 bits read it is bit 16, the top bit of byte 2,
    // and it has to be the stop bit.
    EXPECT_EQ((w.bytes[(decoded - 1) / 8] >> (7 - (decoded - 1) % 8)) & 1, 1);
    // After skipping to the byte boundary the reader must stand exactly where the writer ended,
    // without having run past the data.
    RuxGetAlignBits(&r.bs, 8);
    EXPECT_EQ(r.bs.position, w.bs.position);
    EXPECT_EQ(r.bs.marks, 0u);
}

TEST(H264Cabac, RandomElementSequencesComeBackWithTheSameContexts)
{
    // A fixed seed makes a failure repeatable from one run to the next.
    std::mt19937 rng(52);
    // Sixty sequences of 300 elements, each with fresh starting contexts. The loop stops at the
    // first failure.
    for (int slice = 0; slice < 60 && !HasFailure(); ++slice)
    {
        std::vector<Element> elements;
        for (int i = 0; i < 300; ++i) elements.push_back(RandomElement(rng));
        RoundTrip(elements, rng);
    }
}

// Goes through the elements systematically, increment by increment, and codes everything as one
// long slice. The contexts are not reset in between, so each element also meets the states left by
// those before it.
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
    // The P type takes no increment from the caller, so one pass over its 30 values is enough.
    for (uint32_t v = 0; v < 30; ++v)
        all.push_back(Pair([=](auto* e, auto* bs, auto* c)
                           { RuxPutAeMbTypeP_(e, bs, c + RUX_H264_CABAC_MB_TYPE, v); },
                           [=](auto* d, auto* bs, auto* c)
                           { return RuxGetAeMbTypeP_(d, bs, c + RUX_H264_CABAC_MB_TYPE); },
                           v == 4 ? 3u : v));
    // The sub-macroblock type has no increment either, and its four values are listed completely.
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
    // All 16 combinations of neighbour terms with all 16 patterns, 256 elements in all.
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
    // Four first increments, four second ones and three values give 48 elements.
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
    // Residual blocks have too many possible contents to list, so 600 random ones are added at the
    // end.
    for (int i = 0; i < 600; ++i) all.push_back(ResidualElement(rng));
    RoundTrip(all, rng);
}

// ---------------------------------------------------------------- pinned CABAC bins

TEST(H264CabacPinned, PutBitFlushAndInitialisation)
{
    {
        // The encoder drops the first bit of a slice, which carries no information, and clears its
        // first-bit flag doing so. The second bit is the first to reach the stream.
        Writer w;
        RuxH264CabacEncoder enc;
        RuxCabacEncoderInit(&enc);
        RuxCabacPutBit(&enc, &w.bs, 1);
        EXPECT_EQ(w.bs.position, 0u) << "the first PutBit of a slice writes nothing";
        RuxCabacPutBit(&enc, &w.bs, 1);
        EXPECT_EQ(w.Bitstring(), "1");
    }
    {
        Writer w;
        RuxH264CabacEncoder enc;
        RuxCabacEncoderInit(&enc);
        // The flag is set by hand to stand past the dropped first bit, so that every bit is
        // visible in the output.
        enc.firstBitSize = 1;
        // Outstanding bits are held back until a carry is decided, and then go out as the opposite
        // of the deciding bit: a 0 followed by forty 1s. Forty is more than fits into one 32-bit
        // write.
        enc.bitsOutstanding = 40;
        RuxCabacPutBit(&enc, &w.bs, 0);
        EXPECT_EQ(w.Bitstring(), "0" + std::string(40, '1'));
        EXPECT_EQ(enc.bitsOutstanding, 0u);
    }
    // The flush writes bits 9 and 8 of the low register, then the stop bit 1, then zeros up to the
    // byte boundary. For 0x100 these are 0, 1 and 1, followed by five zeros.
    struct Flush
    {
        uint16_t low;
        const char* bits;
    } flushes[] = {{0x300, "11100000"}, {0x100, "01100000"}, {0x200, "10100000"}, {0, "00100000"}};
    for (const Flush& f : flushes)
    {
        Writer w;
        RuxH264CabacEncoder enc;
        RuxCabacEncoderInit(&enc);
        // As above, this keeps the first of the two bits from being dropped.
        enc.firstBitSize = 1;
        enc.codILow = f.low;
        RuxCabacEncodeFlush(&enc, &w.bs);
        EXPECT_EQ(w.Bitstring(), f.bits) << f.low;
        EXPECT_EQ(enc.bitsOutstanding, 0u);
        EXPECT_EQ(enc.firstBitSize, 1u);
    }
    // The decoder starts by reading 9 bits into its offset. From 0x12 0x34 these are 000100100,
    // which is 36, and the range starts at 510.
    Reader r({0x12, 0x34});
    RuxH264CabacDecoder dec;
    RuxH264CabacDecoderInit(&dec, &r.bs);
    EXPECT_EQ(dec.range, 510);
    EXPECT_EQ(dec.offset, 36);
    EXPECT_EQ(r.bs.position, 9u);
}

// Sets range and offset by hand to force each outcome, and so checks the two ends of the state
// table and the terminate bin.
TEST(H264CabacPinned, DecisionStateEnds)
{
    Reader r(std::vector<uint8_t>(8, 0));
    // The offset is one below the range, the highest value it can have, so it falls into the less
    // probable part whatever that part's size.
    RuxH264CabacDecoder dec{510, 509};
    RuxH264CabacContext lps{0, 0};
    EXPECT_EQ(RuxH264CabacDecodeDecision(&dec, &r.bs, &lps), 1u);
    EXPECT_EQ(lps.valMPS, 1) << "an LPS in state 0 flips valMPS";
    EXPECT_EQ(lps.pStateIdx, 0);
    // An offset of 0 is in the more probable part. State 62 is the highest that adaptation
    // reaches, so it must stay there and not move on to 63.
    dec = {510, 0};
    RuxH264CabacContext mps{62, 0};
    EXPECT_EQ(RuxH264CabacDecodeDecision(&dec, &r.bs, &mps), 0u);
    EXPECT_EQ(mps.pStateIdx, 62);
    EXPECT_EQ(mps.valMPS, 0);
    // Terminating takes 2 from the range, 300 - 2 = 298. The offset is not below that, so the bin
    // is 1, and the range stays at 298.
    dec = {300, 298};
    EXPECT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 1u);
    EXPECT_EQ(dec.range, 298);
}

// A bin as the decoder sees it: a decision in context `ctx` (an index into the element's set),
// a bypass bin (ctx -1) or a terminate bin (ctx -2).
struct Bin
{
    int ctx;
    uint32_t value;
};
// Both markers are negative, so they cannot be mistaken for an index into a context set.
constexpr int kBypass = -1;
constexpr int kTerminate = -2;

// Writes through `put`, then reads the bins one at a time with the engine alone.
void ExpectBins(
    const std::function<void(RuxH264CabacEncoder*, RuxBitstream*, RuxH264CabacContext*)>& put,
    const std::vector<Bin>& bins)
{
    // Each slot starts with a different state, from 0 to 45, and the more probable value
    // alternates. A bin coded in the wrong slot therefore tends to decode wrongly or put later
    // bins out of step.
    RuxH264CabacContext encSet[16], decSet[16];
    for (int i = 0; i < 16; ++i)
        encSet[i] = decSet[i] = {static_cast<uint16_t>(i * 3), static_cast<uint16_t>(i & 1)};
    Writer w;
    RuxH264CabacEncoder enc;
    RuxCabacEncoderInit(&enc);
    put(&enc, &w.bs, encSet);
    // The terminate bin closes the sequence, so that the check at the end can tell whether the
    // element wrote more bins than the list has.
    RuxCabacEncodeTerminate(&enc, &w.bs, 1);
    RuxCabacEncodeFlush(&enc, &w.bs);
    Reader r(w.Written());
    RuxH264CabacDecoder dec;
    RuxH264CabacDecoderInit(&dec, &r.bs);
    for (size_t i = 0; i < bins.size(); ++i)
    {
        const Bin& b = bins[i];
        // Decodes each bin with the engine function for its kind, without any element reader, so a
        // mistake shared by an element's writer and reader still shows.
        const uint32_t got = b.ctx == kBypass ? RuxH264CabacDecodeBypass(&dec, &r.bs)
                             : b.ctx == kTerminate
                                 ? RuxH264CabacDecodeTerminate(&dec, &r.bs)
                                 : RuxH264CabacDecodeDecision(&dec, &r.bs, &decSet[b.ctx]);
        EXPECT_EQ(got, b.value) << "bin " << i;
    }
    EXPECT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 1u) << "more bins were written";
}

// Encodes the bins with the engine alone and answers the bytes.
std::vector<uint8_t> EncodeBins(const std::vector<Bin>& bins, RuxH264CabacContext* set)
{
    // The counterpart of ExpectBins: the bins are chosen by the test, including sequences that the
    // element writers would not produce.
    Writer w;
    RuxH264CabacEncoder enc;
    RuxCabacEncoderInit(&enc);
    // The contexts in the set adapt as the bins go in, so the caller has to give the decoder a
    // separate set with the same starting states.
    for (const Bin& b : bins)
        if (b.ctx == kBypass)
            RuxCabacEncodeBypass(&enc, &w.bs, b.value);
        else if (b.ctx == kTerminate)
            RuxCabacEncodeTerminate(&enc, &w.bs, b.value);
        else
            RuxCabacEncodeDecision(&enc, &w.bs, &set[b.ctx], b.value);
    // Ends with a terminate bin as ExpectBins does, so that the caller can check that the element
    // reader stopped at the right bin.
    RuxCabacEncodeTerminate(&enc, &w.bs, 1);
    RuxCabacEncodeFlush(&enc, &w.bs);
    return w.Written();
}

TEST(H264CabacPinned, ElementBins)
{
    // mvd 9 at increment 1: nine 1 bins, four bypass 0 bins (the order-3 suffix of 0), sign 0.
    ExpectBins([](auto* e, auto* bs, auto* c) { RuxPutAeMvd_(e, bs, c, 1, 9); }, {{1, 1},
                                                                                  {3, 1},
                                                                                  {4, 1},
                                                                                  {5, 1},
                                                                                  {6, 1},
                                                                                  {6, 1},
                                                                                  {6, 1},
                                                                                  {6, 1},
                                                                                  {6, 1},
                                                                                  {kBypass, 0},
                                                                                  {kBypass, 0},
                                                                                  {kBypass, 0},
                                                                                  {kBypass, 0},
                                                                                  {kBypass, 0}});
    // The first bin of a vector difference uses the caller's increment, here 2, and the next slot
    // 3. Magnitude 1 is the bins 1 and 0, and the sign bin 1 makes it negative.
    ExpectBins([](auto* e, auto* bs, auto* c) { RuxPutAeMvd_(e, bs, c, 2, -1); },
               {{2, 1}, {3, 0}, {kBypass, 1}});
    // A difference of 0 is a single bin and has no sign.
    ExpectBins([](auto* e, auto* bs, auto* c) { RuxPutAeMvd_(e, bs, c, 0, 0); }, {{0, 0}});
    // mb_qp_delta +1 and -1.
    ExpectBins([](auto* e, auto* bs, auto* c) { RuxPutAeMbQpDelta_(e, bs, c, 1, 1); },
               {{1, 1}, {2, 0}});
    // Signed values are numbered 1, -1, 2, -2, so -1 is number 2: two 1 bins and a closing 0. The
    // slots are the increment first, then 2, then 3.
    ExpectBins([](auto* e, auto* bs, auto* c) { RuxPutAeMbQpDelta_(e, bs, c, 0, -1); },
               {{0, 1}, {2, 1}, {3, 0}});
    // P_8x8ref0 goes out as P_8x8.
    ExpectBins([](auto* e, auto* bs, auto* c) { RuxPutAeMbTypeP_(e, bs, c, 4); },
               {{0, 0}, {1, 0}, {2, 1}});
    // Magnitude 15 in a 4x4 block: 14 prefix bins, the suffix 0 and the sign.
    std::vector<Bin> magnitude15 = {{0, 1}, {1, 1}, {2, 1}, {4, 1}};
    // Together with the bin in slot 4 these thirteen make the 14 prefix bins. The level set starts
    // at slot 3, so its first bin is at offset 1 and the others at offset 5.
    for (int i = 0; i < 13; ++i) magnitude15.push_back({8, 1});
    // Magnitude 15 is coded as 14 above the minimum of 1. The prefix covers all 14, which leaves 0
    // for the suffix, a single bypass bin, and then comes the sign.
    magnitude15.push_back({kBypass, 0});
    magnitude15.push_back({kBypass, 0});
    ExpectBins(
        [](auto* e, auto* bs, auto* c)
        {
            // cbf at c[0], significance at c[1..], last at c[2..], levels at c[3..]: the sets
            // overlap on purpose so every bin lands in a context the table above names.
            int16_t block[16] = {15};
            // The order is coded block flag, significance, last and level, the same order in which
            // the bins are listed.
            const RuxH264CabacResidualSets sets = {c, c + 1, c + 2, c + 3};
            uint8_t count = 0;
            RuxPutAeResidualBlock_(e, bs, &sets, 0, block, 4, 0, 15, &count);
        },
        magnitude15);
}

TEST(H264CabacPinned, ElementDecodersOnChosenBins)
{
    // Encodes the given bins, lets one element reader decode them and returns its value. The
    // terminate bin is decoded straight after the reader, so a reader that takes too few or too
    // many bins is caught along with a wrong value.
    auto decodeWith = [&](const std::vector<Bin>& bins, auto get)
    {
        // Both sets start zeroed and so equal, which the two sides of the coder need.
        RuxH264CabacContext encSet[16] = {}, decSet[16] = {};
        Reader r(EncodeBins(bins, encSet));
        RuxH264CabacDecoder dec;
        RuxH264CabacDecoderInit(&dec, &r.bs);
        const auto value = get(&dec, &r.bs, decSet);
        EXPECT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 1u) << "the decoder read too few bins";
        return value;
    };
    // P mb_type: bins 1, 1 then terminate 1 is I_PCM (30); bins 1, 0 is I_NxN (5).
    EXPECT_EQ(decodeWith({{0, 1}, {3, 1}, {kTerminate, 1}},
                         [](auto* d, auto* bs, auto* c) { return RuxGetAeMbTypeP_(d, bs, c); }),
              30u);
    EXPECT_EQ(decodeWith({{0, 1}, {3, 0}},
                         [](auto* d, auto* bs, auto* c) { return RuxGetAeMbTypeP_(d, bs, c); }),
              5u);
    // With increment 2 the first bin is in slot 2, and a terminate bin of 1 after it means I_PCM.
    // It is 25 among the intra types and 5 + 25 = 30 in a P slice.
    EXPECT_EQ(decodeWith({{2, 1}, {kTerminate, 1}},
                         [](auto* d, auto* bs, auto* c) { return RuxGetAeMbTypeI_(d, bs, c, 2); }),
              25u);
    // mvd prefix 9 with suffix 0 1 0 1 is 14, the sign bin deciding +/-.
    for (uint32_t sign : {0u, 1u})
    {
        // The nine 1 bins give 9. The first bypass 0 ends the escape part at order 3, and the next
        // three bins 1, 0, 1 add 5.
        std::vector<Bin> bins = {{0, 1},       {3, 1},         {4, 1},       {5, 1},
                                 {6, 1},       {6, 1},         {6, 1},       {6, 1},
                                 {6, 1},       {kBypass, 0},   {kBypass, 1}, {kBypass, 0},
                                 {kBypass, 1}, {kBypass, sign}};
        EXPECT_EQ(
            decodeWith(bins, [](auto* d, auto* bs, auto* c) { return RuxGetAeMvd_(d, bs, c, 0); }),
            sign ? -14 : 14);
    }
    // mb_qp_delta unary 1, 2, 3, 4.
    const int32_t qp[] = {1, -1, 2, -2};
    // A code of k one bins and a closing 0 is value number k, so 3 gives 2 and 4 gives -2.
    for (uint32_t k = 1; k <= 4; ++k)
    {
        std::vector<Bin> bins = {{0, 1}};
        // The second bin is in slot 2 and all later ones in slot 3. The closing 0 follows the same
        // rule: for k = 1 it is itself the second bin.
        for (uint32_t i = 1; i < k; ++i) bins.push_back({i == 1 ? 2 : 3, 1});
        bins.push_back({k == 1 ? 2 : 3, 0});
        EXPECT_EQ(decodeWith(bins, [](auto* d, auto* bs, auto* c)
                             { return RuxGetAeMbQpDelta_(d, bs, c, 0); }),
                  qp[k - 1]);
    }
    // The three bins carry the mode from its lowest bit upwards and share slot 0, so 1, 0, 0 is
    // mode 1 and not 4.
    EXPECT_EQ(decodeWith({{0, 1}, {0, 0}, {0, 0}}, [](auto* d, auto* bs, auto* c)
                         { return RuxGetAeRemIntraPredMode_(d, bs, c); }),
              1u);
    // coded_block_pattern luma: no neighbour terms and all bins 1 use increments 0, 0, 0, 0;
    // terms 1 and all bins 0 use 3, 3, 3, 3.
    EXPECT_EQ(decodeWith({{0, 1}, {0, 1}, {0, 1}, {0, 1}}, [](auto* d, auto* bs, auto* c)
                         { return RuxGetAeCbpLuma_(d, bs, c, 0, 0, 0, 0); }),
              15u);
    EXPECT_EQ(decodeWith({{3, 0}, {3, 0}, {3, 0}, {3, 0}}, [](auto* d, auto* bs, auto* c)
                         { return RuxGetAeCbpLuma_(d, bs, c, 1, 1, 1, 1); }),
              0u);
}

// An escape suffix can claim more bits than any valid value has. The readers must limit the order
// and the result, and still consume a defined number of bins so that decoding stays in step.
TEST(H264CabacDamaged, ExpGolombSuffixesStopGrowingAt16AndSaturate)
{
    // mvd: prefix 9, then 20 bypass 1 bins (k stops at 16 after 13 of them), the 0, sixteen
    // suffix bins and the sign: the magnitude saturates and exactly these bins are read.
    std::vector<Bin> bins = {{0, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1},
                             {6, 1}, {6, 1}, {6, 1}, {6, 1}};
    for (int i = 0; i < 20; ++i) bins.push_back({kBypass, 1});
    bins.push_back({kBypass, 0});
    for (int i = 0; i < 16; ++i) bins.push_back({kBypass, 1});
    // The sign is read after the suffix, so it also has to be right for a saturated magnitude.
    for (uint32_t sign : {0u, 1u})
    {
        std::vector<Bin> withSign = bins;
        withSign.push_back({kBypass, sign});
        RuxH264CabacContext encSet[16] = {}, decSet[16] = {};
        Reader r(EncodeBins(withSign, encSet));
        RuxH264CabacDecoder dec;
        RuxH264CabacDecoderInit(&dec, &r.bs);
        // The result is held to the limits of a signed 16-bit value, and the negative side reaches
        // one further.
        EXPECT_EQ(RuxGetAeMvd_(&dec, &r.bs, decSet, 0), sign ? -32768 : 32767);
        // The next bin decodes as the terminate bin only if the reader took exactly the 20 ones,
        // the 0, the sixteen suffix bins and the sign.
        EXPECT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 1u) << "the suffix read other bins";
    }
    // A level: coded_block_flag, position 0 significant and last, 14 prefix bins, the same
    // suffix and the sign.
    std::vector<Bin> level = {{0, 1}, {1, 1}, {2, 1}, {4, 1}};
    // With the bin in slot 4 these are the 14 prefix bins, after which the level goes on with a
    // bypass suffix.
    for (int i = 0; i < 13; ++i) level.push_back({8, 1});
    for (int i = 0; i < 20; ++i) level.push_back({kBypass, 1});
    level.push_back({kBypass, 0});
    for (int i = 0; i < 16; ++i) level.push_back({kBypass, 1});
    // The sign bin is 0, so the saturated level is positive.
    level.push_back({kBypass, 0});
    RuxH264CabacContext encSet[16] = {}, decSet[16] = {};
    Reader r(EncodeBins(level, encSet));
    RuxH264CabacDecoder dec;
    RuxH264CabacDecoderInit(&dec, &r.bs);
    int16_t out[16] = {};
    uint8_t count = 0;
    // The block still counts as coded. The oversized level is stored as 32767 and does not end the
    // block.
    EXPECT_EQ(RuxGetResidualBlockCabac(&dec, &r.bs, decSet, 0, decSet + 1, decSet + 2, decSet + 3,
                                       out, 4, 0, 15, &count),
              1u);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 1u);
}

// Checks where a decoded level ends up in the block, and how the flags of the last position are
// treated.
TEST(H264CabacPinned, BlockPlacement)
{
    // An 8x8 block: no coded_block_flag; position 2 significant and last puts the level at
    // column 0, row 1.
    {
        // Significance, last and level each get an array of their own, so the slot numbers below
        // are the offsets within each set.
        RuxH264CabacContext sig[16] = {}, last[16] = {}, level[16] = {};
        Writer w;
        RuxH264CabacEncoder enc;
        RuxCabacEncoderInit(&enc);
        // Positions 0 and 1 are not significant, and such positions have no last flag, so the two
        // zeros follow each other directly.
        RuxCabacEncodeDecision(&enc, &w.bs, &sig[0], 0);
        RuxCabacEncodeDecision(&enc, &w.bs, &sig[1], 0);
        RuxCabacEncodeDecision(&enc, &w.bs, &sig[2], 1);
        // In an 8x8 block several positions share a last slot: position 2 uses significance slot 2
        // but last slot 1.
        RuxCabacEncodeDecision(&enc, &w.bs, &last[1], 1);
        RuxCabacEncodeDecision(&enc, &w.bs, &level[1], 1);  // magnitude 2
        // The 1 before this says that the magnitude is above 1 and this 0 ends the prefix, which
        // makes 2. The bypass 0 that follows is a positive sign.
        RuxCabacEncodeDecision(&enc, &w.bs, &level[5], 0);
        RuxCabacEncodeBypass(&enc, &w.bs, 0);
        RuxCabacEncodeTerminate(&enc, &w.bs, 1);
        RuxCabacEncodeFlush(&enc, &w.bs);
        // The encoder has changed its contexts, so decoding needs a second set that is still in
        // the starting state.
        RuxH264CabacContext dsig[16] = {}, dlast[16] = {}, dlevel[16] = {};
        Reader r(w.Written());
        RuxH264CabacDecoder dec;
        RuxH264CabacDecoderInit(&dec, &r.bs);
        int16_t out[64] = {};
        uint8_t count = 0;
        // No coded block flag set is passed: with 64 coefficients the reader must not touch that
        // pointer.
        EXPECT_EQ(RuxGetResidualBlockCabac(&dec, &r.bs, nullptr, 0, dsig, dlast, dlevel, out, 8, 0,
                                           63, &count),
                  1u);
        EXPECT_EQ(count, 1);
        // Scan position 2 is the first column of the second row, so with a stride of 8 the level
        // is at index 8.
        EXPECT_EQ(out[1 * 8 + 0], 2);
        EXPECT_EQ(RuxH264CabacDecodeTerminate(&dec, &r.bs), 1u);
    }
    // A chroma DC block with all four positions significant codes three flags and infers the last.
    {
        RuxH264CabacContext enc[16] = {};
        Writer w;
        RuxH264CabacEncoder e;
        RuxCabacEncoderInit(&e);
        int16_t block[4] = {1, -1, 1, -1};
        // The sets begin at slots 0, 1, 3 and 6. Slot 3 serves both the last flag of position 0
        // and the significance of position 2, which works because the loop below uses the same
        // slots in the same order.
        const RuxH264CabacResidualSets sets = {enc, enc + 1, enc + 3, enc + 6};
        uint8_t count = 0;
        RuxPutAeResidualBlock_(&e, &w.bs, &sets, 0, block, 2, 0, 3, &count);
        RuxCabacEncodeTerminate(&e, &w.bs, 1);
        RuxCabacEncodeFlush(&e, &w.bs);
        RuxH264CabacContext dec[16] = {};
        Reader r(w.Written());
        RuxH264CabacDecoder d;
        RuxH264CabacDecoderInit(&d, &r.bs);
        // cbf, then (significant, last) for positions 0..2 and the four levels with signs.
        EXPECT_EQ(RuxH264CabacDecodeDecision(&d, &r.bs, &dec[0]), 1u);
        // Each of the first three positions is significant and not the last. Position 3 needs no
        // flags, since a block without a last flag by then must end there.
        for (int p = 0; p < 3; ++p)
        {
            EXPECT_EQ(RuxH264CabacDecodeDecision(&d, &r.bs, &dec[1 + p]), 1u);
            EXPECT_EQ(RuxH264CabacDecodeDecision(&d, &r.bs, &dec[3 + p]), 0u);
        }
    }
}

// ---------------------------------------------------------------- damaged data

TEST(H264CabacDamaged, EveryDecoderStaysInsideTheBufferAndStops)
{
    // Feeds damaged bytes to all the element readers in random order. The values are ignored: the
    // readers have to return, and the stream has to report the overrun.
    std::mt19937 rng(54);
    for (int trial = 0; trial < 600; ++trial)
    {
        // Lengths run from 0 to 39 bytes. The shortest are used up by the 9 bits that the decoder
        // reads when it starts.
        std::vector<uint8_t> data(rng() % 40);
        const uint32_t fill = rng() % 3;
        // A whole buffer is either random, all 1s or all 0s. The constant ones lead to extreme
        // offsets that random bytes seldom give.
        for (auto& b : data) b = fill == 0 ? static_cast<uint8_t>(rng()) : fill == 1 ? 0xFF : 0x00;
        GuardedBytes guarded(data);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, guarded.data(), guarded.size());
        RuxH264CabacContexts contexts;
        RandomContexts(contexts, rng);
        RuxH264CabacDecoder dec;
        RuxH264CabacDecoderInit(&dec, &bs);
        // Until the data is used up, then on past its end for a while.
        int pastEnd = 0;
        // Goes on for 50 calls after the overrun shows, because a caller may notice the mark late.
        // The large limit on calls ends the loop if the data is never used up.
        for (int call = 0; call < 100000 && pastEnd < 50; ++call)
        {
            if (bs.marks & RUX_BITSTREAM_OVERRUN)
                ++pastEnd;
            // Numbers 0 to 10 pick one element each, and 11 and 12 both fall to the residual
            // block.
            switch (rng() % 13)
            {
                case 0:
                    RuxGetAeMbTypeI_(&dec, &bs, contexts + RUX_H264_CABAC_MB_TYPE, rng() % 3);
                    break;
                case 1:
                    RuxGetAeMbTypeP_(&dec, &bs, contexts + RUX_H264_CABAC_MB_TYPE);
                    break;
                case 2:
                    RuxGetAeSubMbTypeP_(&dec, &bs, contexts + RUX_H264_CABAC_SUB_MB_TYPE);
                    break;
                case 3:
                    RuxGetAeRefIdx_(&dec, &bs, contexts + RUX_H264_CABAC_REF_IDX, rng() % 4);
                    break;
                case 4:
                    RuxGetAeMvd_(&dec, &bs, contexts + RUX_H264_CABAC_MVD_X, rng() % 3);
                    break;
                case 5:
                    RuxGetAeChromaPredMode_(&dec, &bs, contexts + RUX_H264_CABAC_CHROMA_PRED_MODE,
                                            rng() % 3);
                    break;
                case 6:
                    RuxGetAeMbQpDelta_(&dec, &bs, contexts + RUX_H264_CABAC_MB_QP_DELTA, rng() % 2);
                    break;
                case 7:
                    RuxGetAeRemIntraPredMode_(&dec, &bs, contexts + RUX_H264_CABAC_REM_INTRA_PRED);
                    break;
                case 8:
                    RuxGetAeCbpLuma_(&dec, &bs, contexts + RUX_H264_CABAC_CBP_LUMA, rng() & 1,
                                     rng() & 1, rng() & 1, rng() & 1);
                    break;
                case 9:
                    RuxGetAeCbpChroma_(&dec, &bs, contexts + RUX_H264_CABAC_CBP_CHROMA, rng() % 4,
                                       4 + rng() % 4);
                    break;
                case 10:
                    RuxH264CabacDecodeTerminate(&dec, &bs);
                    break;
                default:
                {
                    // The kind sets the category and the range together, since the context sets
                    // fit one scan range only.
                    const ResidualKind kind = kCabacKinds[rng() % 6];
                    const RuxH264CabacResidualSets sets =
                        RuxH264CabacResidualSetsOf(contexts, kind.cat);
                    int16_t out[64] = {};
                    uint8_t count = 0;
                    RuxGetResidualBlockCabac(&dec, &bs, sets.codedBlockFlag, rng() % 4,
                                             sets.significant, sets.last, sets.absLevel, out,
                                             kind.stride, kind.idxFirst, kind.idxLast, &count);
                }
            }
        }
        EXPECT_NE(bs.marks & RUX_BITSTREAM_OVERRUN, 0u) << "trial " << trial;
    }
}

// Unary elements have no length of their own and end at the first 0 bin. The overrun mark has to
// end them when the data no longer can.
TEST(H264CabacDamaged, UnaryRunsStopPastTheEnd)
{
    // Contexts certain of 1 keep answering 1 on zero bits: the runs must stop at the end.
    for (size_t size : {0u, 1u, 3u})
    {
        SCOPED_TRACE(size);
        GuardedBytes guarded(std::vector<uint8_t>(size, 0));
        RuxH264CabacContext sure[16];
        // State 62 with the more probable value 1 leaves the smallest adaptive share of the range
        // to a 0 bin.
        for (auto& c : sure) c = {62, 1};
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, guarded.data(), guarded.size());
        RuxH264CabacDecoder dec;
        RuxH264CabacDecoderInit(&dec, &bs);
        const uint32_t refIdx = RuxGetAeRefIdx_(&dec, &bs, sure, 0);
        // Buffers of 0 and 1 bytes have fewer than the 9 bits read at the start, so they are past
        // the end before the first bin. The run can be expected to grow only with 3 bytes.
        if (size > 1)
        {
            EXPECT_GT(refIdx, 1u) << "the run went on while the data lasted";
        }
        EXPECT_EQ(bs.byteIndex, bs.length + 1) << "the run ends at the first 1 bin past the end";
        EXPECT_NE(bs.marks & RUX_BITSTREAM_OVERRUN, 0u);
        // Two more elements are read on the exhausted stream. Their values do not matter, but the
        // position must stay within 8 bytes of the end.
        RuxGetAeMbQpDelta_(&dec, &bs, sure, 0);
        RuxGetAeMvd_(&dec, &bs, sure, 0);
        EXPECT_LE(bs.byteIndex, bs.length + 8u);
    }
}

// ---------------------------------------------------------------- writer preconditions

TEST(H264EntropyWriterDeathTest, PreconditionsEndWithTheirText)
{
    // Each case breaks a single precondition and names the condition that has to appear when the
    // process ends.
    struct Case
    {
        // EXPECT_DEATH treats this text as a regular expression, so a condition with brackets, a
        // star or a plus sign would need escaping.
        const char* text;
        std::function<void(RuxH264CabacEncoder*, RuxBitstream*, RuxH264CabacContext*)> call;
    } cases[] = {
        {"ctxIncMbTypeBin0 < 3",
         [](auto* e, auto* bs, auto* c) { RuxPutAeMbTypeI_(e, bs, c, 3, 0); }},
        {"mbType < 25", [](auto* e, auto* bs, auto* c) { RuxPutAeMbTypeI_(e, bs, c, 0, 25); }},
        {"mbType < 25", [](auto* e, auto* bs, auto* c) { RuxPutAeMbTypeP_(e, bs, c, 30); }},
        {"subMbType < 4", [](auto* e, auto* bs, auto* c) { RuxPutAeSubMbTypeP_(e, bs, c, 4); }},
        {"ctxIncRefIdxBin0 < 4",
         [](auto* e, auto* bs, auto* c) { RuxPutAeRefIdx_(e, bs, c, 4, 0); }},
        {"ctxIncMvdBin0 < 3", [](auto* e, auto* bs, auto* c) { RuxPutAeMvd_(e, bs, c, 3, 0); }},
        {"ctxIncChromaPredModeBin0 < 3",
         [](auto* e, auto* bs, auto* c) { RuxPutAeChromaPredMode_(e, bs, c, 3, 0); }},
        {"chromaPredMode == 3",
         [](auto* e, auto* bs, auto* c) { RuxPutAeChromaPredMode_(e, bs, c, 0, 4); }},
        {"ctxIncQpDeltaBin0 < 2",
         [](auto* e, auto* bs, auto* c) { RuxPutAeMbQpDelta_(e, bs, c, 2, 0); }},
        {"remMode < 8", [](auto* e, auto* bs, auto* c) { RuxPutAeRemIntraPredMode_(e, bs, c, 8); }},
        {"cbpLuma < 16",
         [](auto* e, auto* bs, auto* c) { RuxPutAeCbpLuma_(e, bs, c, 0, 0, 0, 0, 16); }},
        {"cbpChroma < 3",
         [](auto* e, auto* bs, auto* c) { RuxPutAeCbpChroma_(e, bs, c, 0, 4, 3); }},
        {"idxLast < 16",
         [](auto*, auto* bs, auto*)
         {
             // The last index is 16, one above the highest allowed.
             int16_t block[64] = {};
             uint8_t total = 0;
             RuxPutResidualBlockCavlc(bs, block, 4, 0, 16, 0, &total, false, 0);
         }},
        {"idxNc < 5 && totCoefsTemp < 17 && trailingOnes < 4",
         [](auto*, auto* bs, auto*)
         {
             // The block itself is valid and empty. Only the class, 5, is one too high.
             int16_t block[16] = {};
             uint8_t total = 0;
             RuxPutResidualBlockCavlc(bs, block, 4, 0, 15, 5, &total, false, 0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The statement runs in a child process, so the abort ends that process and the loop goes
        // on with the next case. The writer, contexts and encoder are made inside it, fresh for
        // each call.
        EXPECT_DEATH(
            {
                Writer w;
                RuxH264CabacContexts contexts = {};
                RuxH264CabacEncoder enc;
                RuxCabacEncoderInit(&enc);
                c.call(&enc, &w.bs, contexts);
            },
            c.text);
    }
}
}  // namespace
