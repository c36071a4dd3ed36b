// Motion-vector prediction from the neighbour caches, the cache loader, and weighted prediction.
#include "RuxH264MvPred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Hand-built caches for one prediction. Vectors start at zero and references at -2, so a case
// names just the neighbours it needs and the others are missing.
struct Caches
{
    RuxH264MvCache mv{};
    RuxH264RefIdxCache ref{};
    Caches()
    {
        for (auto& row : ref)
            for (auto& r : row) r = RUX_H264_REF_UNAVAILABLE;
    }
    // Block (x, y) relative to the macroblock, -1 for the neighbours.
    void Set(int x, int y, int16_t mvx, int16_t mvy, int16_t refIdx)
    {
        mv[y + 1][x + 1][0] = mvx;
        mv[y + 1][x + 1][1] = mvy;
        // The same mapping as the predictor's cell lookup, written for coordinates that start at
        // -1. The entry covers a whole 8x8 block, so the last Set in a block decides the reference
        // for its four positions; x = 4 reaches entry 3, the top-right one.
        ref[(y + 2) / 2][(x + 2) / 2] = refIdx;
    }
};

std::array<int16_t, 2> Partition(const Caches& c, uint32_t shape, int32_t refIdx, uint32_t block8,
                                 uint32_t block4, uint32_t widthCode)
{
    // No case expects -999, so an output the predictor failed to write shows up as a mismatch.
    int16_t out[2] = {-999, -999};
    RuxH264PredictMvPartition(c.mv, c.ref, shape, refIdx, block8, block4, widthCode, out);
    return {out[0], out[1]};
}

using Mv = std::array<int16_t, 2>;

TEST(H264MvPred, PartitionAndMedianRules)
{
    const struct
    {
        // Printed when the case fails. Several texts give the value another rule would produce, so
        // the number seen in a failure points to the rule that was taken.
        const char* what;
        void (*setup)(Caches&);
        uint32_t shape;
        int32_t refIdx;
        uint32_t block8, block4, widthCode;
        Mv expected;
    } cases[] = {
        {"16x8 lower takes A although B and C match too (median would give 50)",
         [](Caches& c)
         {
             // Fills the upper half as if already decoded. The lower half starts at x = 0, y = 2,
             // so B is block (0, 1) with 50 and A is block (-1, 2) with 60. The median of 60, 50
             // and 10 is 50, which tells it apart from the directional result.
             for (int y = 0; y < 2; ++y)
                 for (int x = 0; x < 4; ++x) c.Set(x, y, 50, 50, 0);
             c.Set(-1, 1, 10, 10, 0);  // D, which is C of the lower partition
             c.Set(-1, 2, 60, 60, 0);
         },
         1,
         0,
         2,
         0,
         3,
         {60, 60}},
        {"16x8 upper takes B (median would give 30)",
         [](Caches& c)
         {
             // All three neighbours have reference 0, so the median of 30, 20 and 40 would be 30;
             // the upper half returns B's 20 before that rule is reached.
             c.Set(-1, 0, 30, 30, 0);
             c.Set(0, -1, 20, 20, 0);
             c.Set(4, -1, 40, 40, 0);
         },
         1,
         0,
         0,
         0,
         3,
         {20, 20}},
        {"16x8 upper without a top-right macroblock uses D as C",
         [](Caches& c)
         {
             // A and B have reference 1, so the directional test on B fails. The top-right entry
             // is still -2, so D stands in as C and is the one match for reference 0.
             c.Set(-1, 0, 30, 30, 1);
             c.Set(0, -1, 20, 20, 1);
             c.Set(-1, -1, 7, 7, 0);
         },
         1,
         0,
         0,
         0,
         3,
         {7, 7}},
        {"8x16 right takes C (median would give 20)",
         [](Caches& c)
         {
             c.Set(-1, 0, 30, 30, 0);
             c.Set(0, -1, 20, 20, 0);
             c.Set(1, -1, 20, 20, 0);
             c.Set(2, -1, 10, 10, 0);
             c.Set(3, -1, 10, 10, 0);
             // The right half starts at x = 2 and is two blocks wide, so C lies at x = 4, in cache
             // column 5. That is this cell, and its reference 0 matches.
             c.Set(4, -1, 5, 5, 0);
             for (int y = 0; y < 4; ++y)
                 for (int x = 0; x < 2; ++x) c.Set(x, y, 20, 20, 0);
         },
         2,
         0,
         1,
         0,
         1,
         {5, 5}},
        {"4x4 block (1, 1) uses D for C: block (2, 0) is not decoded yet (C would give 9)",
         [](Caches& c)
         {
             // The partition is at x = 1, y = 1. With D for C the median of 1, 9 and 5 is 5; with
             // the 100 of block (2, 0) it would be 9. That block is given reference 0 so that its
             // reference alone cannot rule it out.
             c.Set(0, 0, 5, 5, 0);  // D
             c.Set(1, 0, 9, 9, 0);  // B
             c.Set(0, 1, 1, 1, 0);  // A
             c.Set(2, 0, 100, 100, 0);
         },
         3,
         0,
         0,
         3,
         0,
         {5, 5}},
        {"4x4 block (3, 1): C right of the macroblock is missing, D takes its place",
         [](Caches& c)
         {
             // The vectors encode the position as 10x + y. For block (3, 1), A is (2, 1) with 21,
             // B is (3, 0) with 30 and D is (2, 0) with 20; the median is 21.
             for (int y = 0; y < 2; ++y)
                 for (int x = 0; x < 4; ++x) c.Set(x, y, static_cast<int16_t>(10 * x + y), 0, 0);
             c.mv[2][5][0] = 1000;  // never a neighbour: a read of it gives 30
         },
         3,
         0,
         1,
         3,
         0,
         {21, 0}},
        {"exactly one neighbour with the reference gives its vector",
         [](Caches& c)
         {
             // The 8-sample partition at (0, 0) finds C at x = 2 in the row above. References 1, 2
             // and 0 leave C as the single match, so its vector is copied and no median is taken.
             c.Set(-1, 0, 3, 3, 1);
             c.Set(0, -1, 4, 4, 2);
             c.Set(2, -1, 5, 5, 0);
         },
         3,
         0,
         0,
         0,
         1,
         {5, 5}},
        {"no match, B and C missing, A present: A",
         [](Caches& c) { c.Set(-1, 0, -7, 8, 1); },
         3,
         0,
         0,
         0,
         1,
         {-7, 8}},
        {"no match with B present: the median per component",
         [](Caches& c)
         {
             // No reference is 0, and B is intra, not missing, so the rule that copies A does not
             // apply. The medians of -7, 3, 9 and of 80, -4, 2 are 3 and 2, taken from different
             // neighbours.
             c.Set(-1, 0, -7, 80, 1);
             c.Set(0, -1, 3, -4, RUX_H264_REF_INTRA);
             c.Set(2, -1, 9, 2, 2);
         },
         3,
         0,
         0,
         0,
         1,
         {3, 2}},
    };
    for (const auto& row : cases)
    {
        // A new object for each case, so cells set by one case cannot become neighbours in the
        // next.
        Caches fresh;
        row.setup(fresh);
        EXPECT_EQ(Partition(fresh, row.shape, row.refIdx, row.block8, row.block4, row.widthCode),
                  row.expected)
            << row.what;
    }
}

// Records of a 3-macroblock-wide picture with the current macroblock at (1, 1).
struct Field
{
    // With a width of 3 the current record is index 4, so the loader's offsets -1, -3, -2 and -4
    // land on records 3, 1, 2 and 0.
    std::vector<RuxH264MbInfo> records = std::vector<RuxH264MbInfo>(9);
    RuxH264MbInfo* current() { return &records[4]; }
    RuxH264MbInfo& left() { return records[3]; }
    RuxH264MbInfo& top() { return records[1]; }
    RuxH264MbInfo& topRight() { return records[2]; }
    RuxH264MbInfo& topLeft() { return records[0]; }
    // Runs after the vector member has been built, so each test starts from initialised records
    // and changes just the fields it is about.
    Field() { RuxH264InitMbRecords(records.data(), 9); }
    static void Inter(RuxH264MbInfo& r, int8_t refBase, int16_t mvBase)
    {
        r.mbType = RUX_H264_MB_FIRST_INTER;
        // Each 8x8 block gets a different index and, below, each 4x4 block a different vector,
        // with y the negative of x. A loader that picked the wrong block would then give a wrong
        // value.
        for (int i = 0; i < 4; ++i) r.refIdx[i] = static_cast<int8_t>(refBase + i);
        for (int b = 0; b < 16; ++b)
        {
            r.mv[b][0] = static_cast<int16_t>(mvBase + b);
            r.mv[b][1] = static_cast<int16_t>(-mvBase - b);
        }
    }
};

TEST(H264MvPred, LoaderFollowsAvailabilityAndKind)
{
    // Each neighbour is missing, intra or inter in every combination.
    enum Kind
    {
        Missing,
        Intra,
        Inter
    };
    const struct
    {
        // A pointer to the accessor, not to a record, since a new Field is built for each
        // combination.
        RuxH264MbInfo& (Field::*neighbour)();
        uint32_t flag;
        // Together with mvCells this states by hand which cell comes from which block, so the
        // expected caches are not derived from the loader's own tables.
        std::vector<std::array<int, 3>> refCells;  // cache row, column, the neighbour's 8x8 block
        std::vector<std::array<int, 3>> mvCells;   // cache row, column, the neighbour's 4x4 block
    } neighbours[] = {
        {&Field::left,
         RUX_H264_AVAIL_LEFT,
         {{1, 0, 1}, {2, 0, 3}},
         {{1, 0, 5}, {2, 0, 7}, {3, 0, 13}, {4, 0, 15}}},
        {&Field::top,
         RUX_H264_AVAIL_TOP,
         {{0, 1, 2}, {0, 2, 3}},
         {{0, 1, 10}, {0, 2, 11}, {0, 3, 14}, {0, 4, 15}}},
        {&Field::topRight, RUX_H264_AVAIL_TOP_RIGHT, {{0, 3, 2}}, {{0, 5, 10}}},
        {&Field::topLeft, RUX_H264_AVAIL_TOP_LEFT, {{0, 0, 3}}, {{0, 0, 15}}},
    };
    // Four neighbours with three kinds each make 3^4 = 81 combinations.
    for (int combo = 0; combo < 81; ++combo)
    {
        Field field;
        uint32_t flags = 0;
        Kind kinds[4];
        for (int n = 0, rest = combo; n < 4; ++n, rest /= 3)
        {
            // The combination is read as base-3 digits, left neighbour first. Number 5 is 2 + 1 *
            // 3: left is Inter, top is Intra, and both corners are Missing.
            kinds[n] = static_cast<Kind>(rest % 3);
            RuxH264MbInfo& record = (field.*neighbours[n].neighbour)();
            if (kinds[n] != Missing)
                flags |= neighbours[n].flag;
            // A missing neighbour still has motion in its record: the loader must not take it.
            Field::Inter(record, static_cast<int8_t>(4 * n), static_cast<int16_t>(100 * (n + 1)));
            // The type is changed after the motion was written, so an intra record still holds
            // vectors and indexes that must not reach the caches.
            if (kinds[n] == Intra)
                record.mbType = RUX_H264_MB_I_16X16;
        }
        RuxH264MvCache mv;
        RuxH264RefIdxCache ref;
        // A nonzero fill, so a cell the loader fails to write differs from the expected zero or
        // reference.
        memset(mv, 0x5A, sizeof(mv));
        memset(ref, 0x5A, sizeof(ref));
        RuxH264LoadMbNeighboursL0(field.current(), flags, 3, mv, ref);
        // Starts at zero, which is also the required content of the macroblock's own cells and of
        // the vectors of missing and intra neighbours.
        RuxH264MvCache expectedMv{};
        RuxH264RefIdxCache expectedRef{};
        expectedRef[1][3] = expectedRef[2][3] = -2;
        for (int n = 0; n < 4; ++n)
        {
            const RuxH264MbInfo& record = (field.*neighbours[n].neighbour)();
            for (const auto& cell : neighbours[n].refCells)
                expectedRef[cell[0]][cell[1]] = static_cast<int16_t>(
                    kinds[n] == Missing ? -2 : (kinds[n] == Intra ? -1 : record.refIdx[cell[2]]));
            for (const auto& cell : neighbours[n].mvCells)
                for (int k = 0; k < 2 && kinds[n] == Inter; ++k)
                    expectedMv[cell[0]][cell[1]][k] = record.mv[cell[2]][k];
        }
        // Comparing the whole arrays also covers cells that belong to no neighbour, such as column
        // 5 below row 0.
        EXPECT_EQ(memcmp(ref, expectedRef, sizeof(ref)), 0) << "combination " << combo;
        EXPECT_EQ(memcmp(mv, expectedMv, sizeof(mv)), 0) << "combination " << combo;
    }
}

TEST(H264MvPred, SliceFirstRowAndSkipCases)
{
    // First row of a slice: only the left macroblock exists; every prediction falls back to A.
    Field field;
    Field::Inter(field.left(), 0, 0);
    for (int b : {5, 7, 13, 15})
    {
        field.left().mv[b][0] = 7;
        field.left().mv[b][1] = -3;
    }
    RuxH264MvCache mv;
    RuxH264RefIdxCache ref;
    RuxH264LoadMbNeighboursL0(field.current(), RUX_H264_AVAIL_LEFT, 3, mv, ref);
    int16_t out[2];
    // The left record's 8x8 block 1 has reference 1. Asking for 1 therefore takes the single-match
    // rule, and asking for 0 takes the rule for B and C both missing; both give A.
    for (int32_t refIdx : {0, 1})
    {
        RuxH264PredictMvMedian(mv, ref, refIdx, out);
        EXPECT_EQ((Mv{out[0], out[1]}), (Mv{7, -3})) << refIdx;
    }
    // Without the top, P_Skip is still; likewise at the left picture edge.
    RuxH264PredictMvPSkip(mv, ref, RUX_H264_AVAIL_LEFT, out);
    EXPECT_EQ((Mv{out[0], out[1]}), (Mv{0, 0}));

    Field edge;
    Field::Inter(edge.top(), 0, 8);
    Field::Inter(edge.topRight(), 0, 8);
    const uint32_t topOnly = RUX_H264_AVAIL_TOP | RUX_H264_AVAIL_TOP_RIGHT;
    RuxH264LoadMbNeighboursL0(edge.current(), topOnly, 3, mv, ref);
    // Here the zero comes from the missing left flag. The top and top-right vectors are (18, -18),
    // and the median with A's empty cell would have given that vector.
    RuxH264PredictMvPSkip(mv, ref, topOnly, out);
    EXPECT_EQ((Mv{out[0], out[1]}), (Mv{0, 0}));

    // With the left present and moving, P_Skip is the median: A (5, -5) from block 5 of the
    // left, B block 10 of the top (18, -18), C block 10 of the top right (18, -18).
    Field::Inter(edge.left(), 0, 0);
    // Inter numbers the references upwards, so the cells used would hold 1, 2 and 2. Setting them
    // to 0 makes all three match the reference P_Skip predicts for, and the median of 5, 18 and 18
    // is 18.
    for (RuxH264MbInfo* r : {&edge.left(), &edge.top(), &edge.topRight()})
        std::fill(r->refIdx, r->refIdx + 4, int8_t{0});
    const uint32_t all = topOnly | RUX_H264_AVAIL_LEFT;
    RuxH264LoadMbNeighboursL0(edge.current(), all, 3, mv, ref);
    RuxH264PredictMvPSkip(mv, ref, all, out);
    EXPECT_EQ((Mv{out[0], out[1]}), (Mv{18, -18}));
    // A still neighbour with reference 0 makes the skip still.
    edge.left().mv[5][0] = edge.left().mv[5][1] = 0;
    // The caches are copies, so a change to a record has no effect on the prediction until they
    // are loaded again.
    RuxH264LoadMbNeighboursL0(edge.current(), all, 3, mv, ref);
    RuxH264PredictMvPSkip(mv, ref, all, out);
    // The median of 0, 18 and 18 would still be 18, so this zero can come only from the test for a
    // still neighbour.
    EXPECT_EQ((Mv{out[0], out[1]}), (Mv{0, 0}));
}

// The condTermFlags of ITU-T H.264 9.3.3.1.1.1 (mb_skip_flag), .3 (mb_type, I slices), .4
// (coded_block_pattern), .8 (intra_chroma_pred_mode) and .9 (coded_block_flag) that one kind of
// neighbour gives, typed per kind; a missing neighbour gives 0 everywhere (the intra
// coded_block_flag rule is the parser's).
struct NeighbourKind
{
    const char* what;
    // Applies the kind to an initialised record. Null means the neighbour is missing: the record
    // is left alone and its availability bit is not set.
    void (*make)(RuxH264MbInfo&);
    uint8_t skip, mbTypeI, intraChroma;
    // Left and top need separate values because they read different blocks of the same record: 8x8
    // blocks 1 and 3 as left, 2 and 3 as top. The chroma pair holds the terms for bins 0 and 1.
    uint8_t cbpLumaAsLeft[2], cbpLumaAsTop[2], cbpChroma[2];
    uint8_t lumaDc, chromaDc[2];
    uint8_t lumaLeft[4], lumaTop[4];  // blocks 5, 7, 13, 15 / 10, 11, 14, 15
    // Indexed by plane, then by row for left and column for top. The left uses column 1 of each
    // 2x2 plane, the top uses row 1.
    uint8_t chromaLeft[2][2], chromaTop[2][2];
};

const NeighbourKind kNeighbourKinds[] = {
    {"missing", nullptr, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, 0, {0, 0}, {}, {}, {}, {}},
    {"I_PCM",
     [](RuxH264MbInfo& r) { r.mbType = RUX_H264_MB_I_PCM; },
     1,
     1,
     0,
     {0, 0},
     {0, 0},
     {1, 1},
     1,
     {1, 1},
     {1, 1, 1, 1},
     {1, 1, 1, 1},
     {{1, 1}, {1, 1}},
     {{1, 1}, {1, 1}}},
    {"P_Skip",
     [](RuxH264MbInfo& r)
     {
         // cbp is not set here. The expected luma terms of 1 depend on its luma bits being clear
         // after initialisation, because that term has no special case for P_Skip.
         r.mbType = RUX_H264_MB_P_SKIP;
         r.skip = 1;
     },
     0,
     1,
     0,
     {1, 1},
     {1, 1},
     {0, 0},
     0,
     {0, 0},
     {},
     {},
     {},
     {}},
    {"I_NxN, chroma mode 2, cbp luma 0110 chroma 2",
     [](RuxH264MbInfo& r)
     {
         r.mbType = RUX_H264_MB_I_NXN_4X4;
         r.intraChromaPredMode = 2;
         // The low four bits, 0110, mark 8x8 blocks 1 and 2 as coded. As left, blocks 1 and 3 give
         // 0 and 1; as top, blocks 2 and 3 give 0 and 1. The upper part is 2, so both chroma bins
         // are 1.
         r.cbp = 0x26;
         // Block 5 is row 0 of the right column and block 14 is column 2 of the bottom row, so
         // each shows up on one side only.
         r.codedBlockFlags[5] = r.codedBlockFlags[14] = 1;
         // Block 17 is Cb's top-right block, seen as left row 0. Block 22 is Cr's bottom-left
         // block, seen as top column 0.
         r.codedBlockFlags[16 + 1] = r.codedBlockFlags[20 + 2] = 1;
         r.chromaDcCodedBlockFlags[0] = 1;
     },
     1,
     0,
     1,
     {0, 1},
     {0, 1},
     {1, 1},
     0,
     {1, 0},
     {1, 0, 0, 0},
     {0, 0, 1, 0},
     {{1, 0}, {0, 0}},
     {{0, 0}, {1, 0}}},
    {"inter, cbp luma 1001 chroma 1, stray chroma mode",
     [](RuxH264MbInfo& r)
     {
         r.mbType = RUX_H264_MB_FIRST_INTER;
         // An inter macroblock has no intra chroma mode, so this value must be ignored and the
         // expected term is 0.
         r.intraChromaPredMode = 3;
         // Bits 1001 mark 8x8 blocks 0 and 3. As left, blocks 1 and 3 give 1 and 0, and as top,
         // blocks 2 and 3 give the same. The chroma part is 1, so bin 0 is 1 and bin 1 is 0.
         r.cbp = 0x19;
         // Block 15 is the bottom-right corner, so it appears both as left row 3 and as top column
         // 3; block 7 appears as left row 1 only.
         r.codedBlockFlags[7] = r.codedBlockFlags[15] = 1;
         // Block 23 is the bottom-right block of Cr and likewise counts for both sides.
         r.codedBlockFlags[20 + 3] = 1;
     },
     1,
     1,
     0,
     {1, 0},
     {1, 0},
     {1, 0},
     0,
     {0, 0},
     {0, 1, 0, 1},
     {0, 0, 0, 1},
     {{0, 0}, {0, 1}},
     {{0, 0}, {0, 1}}},
    {"I_16x16 with luma DC, chroma mode 0",
     [](RuxH264MbInfo& r)
     {
         r.mbType = RUX_H264_MB_I_16X16;
         // All luma bits are set, so the inverted luma terms are 0, and the chroma part is 0. The
         // DC flags below are separate fields that do not depend on cbp.
         r.cbp = 0x0F;
         r.lumaDcCodedBlockFlag = 1;
         r.chromaDcCodedBlockFlags[1] = 1;
     },
     1,
     1,
     0,
     {0, 0},
     {0, 0},
     {0, 0},
     1,
     {0, 1},
     {},
     {},
     {},
     {}},
};

void CabacCachesTakeDifferencesAndContextReferences()
{
    Field field;
    // The indexes are 2 to 5, so the two blocks that touch the current macroblock, 1 and 3, have 3
    // and 5. Both are nonzero, which makes the change to 0 in the context cache visible.
    Field::Inter(field.left(), 2, 0);
    field.left().skip = 1;  // a skipped left counts as reference 0 for the ref_idx contexts
    Field::Inter(field.top(), 3, 0);
    field.top().motionPredictionFlags[2] = 1;  // from the base layer: 0 as well
    Field::Inter(field.topRight(), 1, 0);
    field.topRight().skip = 1;  // but a skipped top right keeps its index
    field.topLeft().mbType = RUX_H264_MB_I_16X16;
    for (RuxH264MbInfo* r : {&field.left(), &field.top(), &field.topRight(), &field.topLeft()})
        for (int k = 0; k < 16; ++k)
        {
            // The tens give the record index and the units come from the block: left values start
            // at 30, top at 10 and top right at 20, so a value shows which block it was read from.
            r->mvd[k][0] = static_cast<int16_t>(10 * (r - field.records.data()) + k);
            r->mvd[k][1] = static_cast<int16_t>(-k);
        }
    RuxH264MbNeighbourContext c;
    memset(&c, 0x5A, sizeof c);
    RuxH264LoadMbNeighbours(field.current(), 15, 3, &c);
    // Indexes are base + 8x8 block: left 2.., top 3.., top right 1...
    const RuxH264RefIdxCache expectedCtx = {{-1, 0, 3 + 3, 1 + 2}, {0, 0, 0, -2}, {0, 0, 0, -2}};
    EXPECT_EQ(memcmp(c.refIdxCtxCache, expectedCtx, sizeof expectedCtx), 0);
    // The prediction cache keeps the real indexes of the same neighbours. Skip and base-layer
    // motion change the context cache alone, and vector prediction must not see those zeros.
    const RuxH264RefIdxCache expectedRef = {
        {-1, 3 + 2, 3 + 3, 1 + 2}, {2 + 1, 0, 0, -2}, {2 + 3, 0, 0, -2}};
    EXPECT_EQ(memcmp(c.refIdxCache, expectedRef, sizeof expectedRef), 0);
    RuxH264MvCache expectedMvd{};
    const int leftBlocks[4] = {5, 7, 13, 15}, topBlocks[4] = {10, 11, 14, 15};
    for (int i = 0; i < 4; ++i)
    {
        expectedMvd[1 + i][0][0] = static_cast<int16_t>(30 + leftBlocks[i]);
        expectedMvd[1 + i][0][1] = static_cast<int16_t>(-leftBlocks[i]);
        expectedMvd[0][1 + i][0] = static_cast<int16_t>(10 + topBlocks[i]);
        expectedMvd[0][1 + i][1] = static_cast<int16_t>(-topBlocks[i]);
    }
    // Record 2, block 10: the bottom-left block of the top-right macroblock.
    expectedMvd[0][5][0] = 20 + 10;
    expectedMvd[0][5][1] = -10;  // the intra top left contributes none
    EXPECT_EQ(memcmp(c.mvdCache, expectedMvd, sizeof expectedMvd), 0);
}

TEST(H264MvPred, CabacNeighbourTermsAndCaches)
{
    // Six kinds on each side give 36 pairs, so a term read from the wrong neighbour, or a weight
    // of 2 on the wrong one, shows up where the two kinds differ.
    for (const NeighbourKind& a : kNeighbourKinds)
        for (const NeighbourKind& b : kNeighbourKinds)
        {
            Field field;
            uint32_t flags = 0;
            if (a.make)
            {
                a.make(field.left());
                flags |= RUX_H264_AVAIL_LEFT;
            }
            if (b.make)
            {
                b.make(field.top());
                flags |= RUX_H264_AVAIL_TOP;
            }
            RuxH264MbNeighbourContext c;
            // Prefilled with nonzero bytes so that a context field the loader leaves unwritten
            // does not pass for a 0.
            memset(&c, 0x5A, sizeof c);
            RuxH264LoadMbNeighbours(field.current(), flags, 3, &c);
            const std::string what = std::string("A ") + a.what + ", B " + b.what;
            EXPECT_EQ(c.mbSkipCtx, a.skip + b.skip) << what;
            EXPECT_EQ(c.mbTypeICtx, a.mbTypeI + b.mbTypeI) << what;
            EXPECT_EQ(c.intraChromaPredCtx, a.intraChroma + b.intraChroma) << what;
            for (int i = 0; i < 2; ++i)
            {
                EXPECT_EQ(c.cbpLumaLeft[i], a.cbpLumaAsLeft[i]) << what << " row " << i;
                EXPECT_EQ(c.cbpLumaTop[i], b.cbpLumaAsTop[i]) << what << " column " << i;
                // For bin 1 the 4 is added. With A as I_NxN (1, 1) and B as inter (1, 0), the
                // values are 1 + 2 = 3 and 1 + 0 + 4 = 5.
                EXPECT_EQ(c.cbpChromaCtx[i], a.cbpChroma[i] + 2 * b.cbpChroma[i] + 4 * i)
                    << what << " bin " << i;
                EXPECT_EQ(c.chromaDcCbfCtx[i], a.chromaDc[i] + 2 * b.chromaDc[i]) << what;
                for (int k = 0; k < 2; ++k)
                {
                    // The left flags depend on A alone and the top flags on B alone, so these are
                    // compared without weights.
                    EXPECT_EQ(c.chromaCbfLeft[i][k], a.chromaLeft[i][k]) << what;
                    EXPECT_EQ(c.chromaCbfTop[i][k], b.chromaTop[i][k]) << what;
                }
            }
            EXPECT_EQ(c.lumaDcCbfCtx, a.lumaDc + 2 * b.lumaDc) << what;
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(c.lumaCbfLeft[i], a.lumaLeft[i]) << what << " row " << i;
                EXPECT_EQ(c.lumaCbfTop[i], b.lumaTop[i]) << what << " column " << i;
            }
        }
    // The checks are in a plain function, so this label marks any failure it reports as coming
    // from the cache part.
    SCOPED_TRACE("caches");
    CabacCachesTakeDifferencesAndContextReferences();
}

// ITU-T H.264 8.4.2.3.2 for one sample.
uint8_t WeightModel(int s, int w, int o, int logWD)
{
    // The case without a shift is written out separately, so the rounding term is not formed for
    // logWD 0.
    const int v = logWD >= 1 ? ((s * w + (1 << (logWD - 1))) >> logWD) + o : s * w + o;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

TEST(H264WeightedPred, SamplesFollowTheWeightingEquation)
{
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(9);
    for (int round = 0; round < 200; ++round)
    {
        RuxH264PredWeightTable table{};
        const int r = static_cast<int>(rng() % 16);
        // Gives 0..7, so the form without rounding is covered too.
        table.lumaLog2WeightDenom = static_cast<uint16_t>(rng() % 8);
        table.chromaLog2WeightDenom = static_cast<uint16_t>(rng() % 8);
        // The cast to int comes before the subtraction because rng() is unsigned and would wrap
        // below 128. The range is -128..127.
        table.lumaWeight[r] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
        table.lumaOffset[r] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
        for (int k = 0; k < 2; ++k)
        {
            table.chromaWeight[r][k] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
            table.chromaOffset[r][k] = static_cast<int16_t>(static_cast<int>(rng() % 256) - 128);
        }
        // The rows are three times as wide as the weighted block, which leaves columns beyond it
        // that must not change.
        uint8_t luma[8 * 24], cb[4 * 12], cr[4 * 12];
        for (auto& s : luma) s = static_cast<uint8_t>(rng());
        for (int i = 0; i < 48; ++i)
        {
            cb[i] = static_cast<uint8_t>(rng());
            cr[i] = static_cast<uint8_t>(rng());
        }
        // Weighting works in place, so the input has to be saved before the calls.
        const std::vector<uint8_t> l0(luma, luma + sizeof(luma)), cb0(cb, cb + 48),
            cr0(cr, cr + 48);
        RuxH264WeightLuma8x8(&table, r, luma, 24);
        RuxH264WeightChroma4x4(&table, r, cb, cr, 12);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ(luma[y * 24 + x],
                          x < 8 ? WeightModel(l0[y * 24 + x], table.lumaWeight[r],
                                              table.lumaOffset[r], table.lumaLog2WeightDenom)
                                : l0[y * 24 + x]);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 12; ++x)
            {
                const int i = y * 12 + x;
                const int d = table.chromaLog2WeightDenom;
                ASSERT_EQ(cb[i], x < 4 ? WeightModel(cb0[i], table.chromaWeight[r][0],
                                                     table.chromaOffset[r][0], d)
                                       : cb0[i]);
                ASSERT_EQ(cr[i], x < 4 ? WeightModel(cr0[i], table.chromaWeight[r][1],
                                                     table.chromaOffset[r][1], d)
                                       : cr0[i]);
            }
    }
}

TEST(H264WeightedPred, MacroblockQuadrantsFollowTheirFlags)
{
    RuxH264PredWeightTable table{};
    table.lumaLog2WeightDenom = 1;
    table.chromaLog2WeightDenom = 1;
    // Reference 0: luma only, logWD 1, weight 2, offset -1 maps s to s - 1 (0 stays 0).
    table.lumaWeightFlags[0] = 1;
    table.lumaWeight[0] = 2;
    table.lumaOffset[0] = -1;
    // Reference 3: chroma only, weights doubling.
    table.chromaWeightFlags[3] = 1;
    // With logWD 1 the result is (4s + 1) >> 1 = 2s: the rounding bit is lost in the shift, so 63
    // becomes 126.
    table.chromaWeight[3][0] = table.chromaWeight[3][1] = 4;
    std::vector<uint8_t> luma(16 * 16), cb(8 * 8), cr(8 * 8);
    // Values 0 to 49 include 0, which exercises the clamp when the offset of -1 is applied.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i % 50);
    for (size_t i = 0; i < cb.size(); ++i) cb[i] = cr[i] = static_cast<uint8_t>(i);
    const auto l0 = luma, c0 = cb;
    // Quadrants 1 and 3 use reference 3, quadrant 0 uses reference 0. Quadrant 2 has both flags
    // clear and must stay as it was in all planes.
    const int8_t refIdx4[4] = {0, 3, 5, 3};  // reference 5 has no weights
    RuxH264WeightMacroblock(&table, refIdx4, luma.data(), 16, cb.data(), cr.data(), 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            // The raster number of the 8x8 quadrant: x = 9, y = 3 gives 1.
            const int k = (y / 8) * 2 + x / 8;
            const int s = l0[y * 16 + x];
            // Quadrants 1 and 3 also stay unchanged in luma, because reference 3 has just its
            // chroma flag set.
            EXPECT_EQ(luma[y * 16 + x], k == 0 ? std::max(s - 1, 0) : s) << x << "," << y;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const int k = (y / 4) * 2 + x / 4;
            const int s = c0[y * 8 + x];
            // Quadrant 0 is unchanged in chroma although its luma is weighted, so the two flags
            // are shown to act separately.
            const int expected = (k == 1 || k == 3) ? std::min(2 * s, 255) : s;
            EXPECT_EQ(cb[y * 8 + x], expected) << x << "," << y;
            EXPECT_EQ(cr[y * 8 + x], expected) << x << "," << y;
        }
}
}  // namespace
