// Context initialisation: the clause 9.3.1.1 formula with its arithmetic shift and clipping, which
// slots each slice type writes or leaves, and (m, n) entries at both ends of every element's slot
// range, given by the standard's ctxIdx so that a slot mapped to the wrong ctxIdx shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "RuxH264EntropyTables.h"
#include "RuxH264SliceHeader.h"

namespace
{
// Cannot be mistaken for a result: a written state is at most 62 and a written valMPS at most 1,
// while this is far above both.
constexpr uint16_t kSentinel = 0x5A5A;

// A full context array that starts out as the sentinel, so that a slot the initialisation skips
// can be told from one it writes. Equality compares the whole array, so two equal results also
// left the same slots alone.
struct Contexts
{
    RuxH264CabacContexts c;
    Contexts()
    {
        for (RuxH264CabacContext& context : c) context = {kSentinel, kSentinel};
    }
    bool operator==(const Contexts& other) const { return std::memcmp(c, other.c, sizeof(c)) == 0; }
};

// Starts from fresh sentinels on each call, so nothing written for one slice type or QP can show
// up in another's result.
Contexts Init(uint32_t sliceTypeCode, int32_t qp, uint32_t idc)
{
    Contexts contexts;
    RuxH264CabacInitContexts(contexts.c, sliceTypeCode, qp, idc);
    return contexts;
}

// Clause 9.3.1.1, written out with division so that the shift's rounding is checked: the floor
// of a negative quotient, not its truncation.
RuxH264CabacContext Expected(int32_t m, int32_t n, int32_t qp)
{
    // For m = -13, n = 102 at QP 1 the product is -13, and -((13 + 15) / 16) is -1, where plain
    // division would give 0. That leads to 101 and not 102, and so to state 37 with valMPS 1.
    const int32_t product = m * qp;
    const int32_t shifted = product >= 0 ? product / 16 : -((-product + 15) / 16);
    // The clip keeps the state at 62 or below: 1 gives 62 with valMPS 0, and 126 gives 62 with
    // valMPS 1.
    const int32_t pre = std::clamp(shifted + n, 1, 126);
    // The two halves meet at state 0, the least certain one: 63 gives state 0 with valMPS 0, and
    // 64 gives state 0 with valMPS 1.
    if (pre <= 63)
        return {static_cast<uint16_t>(63 - pre), 0};
    return {static_cast<uint16_t>(pre - 64), 1};
}

// Uses EXPECT, so one wrong slot does not hide the ones after it. The what text and the slot
// number identify the entry on top of any enclosing trace.
void ExpectState(const Contexts& contexts, uint32_t slot, RuxH264CabacContext expected,
                 const char* what)
{
    EXPECT_EQ(contexts.c[slot].pStateIdx, expected.pStateIdx) << what << " slot " << slot;
    EXPECT_EQ(contexts.c[slot].valMPS, expected.valMPS) << what << " slot " << slot;
}

// Used as an index into the tables array of the first test, so the order has to stay I, then P
// with cabac_init_idc 0, 1 and 2.
enum Table
{
    I,
    P0,
    P1,
    P2
};

struct SpotEntry
{
    Table table;
    // The position in the codec's own context array, which is ordered differently from the
    // standard: slot 11 holds ctxIdx 73, and slot 23 holds ctxIdx 60. The lookup uses this field,
    // while ctxIdx appears only in failure messages.
    uint32_t slot;
    uint32_t ctxIdx;  // the standard's number, for the reader of this table
    // The pair (m, n) of the standard's initialisation tables for this ctxIdx. It goes through
    // Expected, so an entry is checked at every QP without listing any states.
    int32_t m;
    int32_t n;
};

// clang-format off
const SpotEntry kSpotEntries[] = {
        {I, 3, 3, 20, -15},
        {I, 9, 9, -1, 54},
        {I, 10, 10, 7, 51},
        {I, 11, 73, -17, 127},
        {I, 14, 76, -7, 74},
        {I, 15, 77, -21, 107},
        {I, 22, 84, -30, 127},
        {I, 23, 60, 0, 41},
        {I, 26, 63, 0, 63},
        {I, 27, 399, 31, 21},
        {I, 29, 401, 25, 50},
        {I, 32, 68, 13, 41},
        {I, 33, 69, 3, 62},
        {I, 34, 64, -9, 83},
        {I, 37, 67, -7, 72},
        {I, 61, 85, -17, 123},
        {I, 80, 104, -22, 125},
        {I, 81, 105, -7, 93},
        {I, 95, 119, -2, 78},
        {I, 96, 120, 1, 50},
        {I, 109, 133, 14, 62},
        {I, 110, 134, -13, 108},
        {I, 124, 148, 18, 59},
        {I, 125, 402, -17, 120},
        {I, 139, 416, -11, 74},
        {I, 140, 149, -8, 102},
        {I, 142, 151, 0, 95},
        {I, 143, 152, -4, 75},
        {I, 156, 165, 12, 72},
        {I, 157, 166, 24, 0},
        {I, 171, 180, 7, 61},
        {I, 172, 181, 12, 38},
        {I, 185, 194, 0, 89},
        {I, 186, 195, 26, -19},
        {I, 200, 209, 41, 17},
        {I, 201, 417, 23, -13},
        {I, 209, 425, 19, 82},
        {I, 216, 210, 30, -6},
        {I, 218, 212, 26, 22},
        {I, 219, 213, 37, -16},
        {I, 232, 226, 2, 97},
        {I, 233, 227, -3, 71},
        {I, 242, 236, -9, 91},
        {I, 243, 237, -5, 67},
        {I, 252, 246, -10, 86},
        {I, 253, 247, -12, 92},
        {I, 262, 256, -17, 110},
        {I, 263, 426, -3, 75},
        {I, 272, 435, -9, 92},
        {I, 273, 257, -11, 97},
        {I, 281, 265, -19, 117},
        {I, 282, 266, -8, 78},
        {I, 291, 275, -14, 97},
        {P0, 0, 11, 23, 33},
        {P0, 2, 13, 21, 0},
        {P0, 3, 14, 1, 9},
        {P0, 9, 20, 1, 62},
        {P0, 11, 73, -27, 126},
        {P0, 14, 76, -23, 67},
        {P0, 15, 77, -28, 82},
        {P0, 22, 84, -29, 127},
        {P0, 23, 60, 0, 41},
        {P0, 26, 63, 0, 63},
        {P0, 27, 399, 12, 40},
        {P0, 29, 401, 14, 59},
        {P0, 32, 68, 13, 41},
        {P0, 33, 69, 3, 62},
        {P0, 34, 64, -9, 83},
        {P0, 37, 67, -7, 72},
        {P0, 38, 54, -7, 67},
        {P0, 43, 59, 1, 58},
        {P0, 44, 40, -3, 69},
        {P0, 50, 46, 2, 88},
        {P0, 51, 47, 0, 58},
        {P0, 57, 53, 0, 88},
        {P0, 58, 21, 12, 49},
        {P0, 60, 23, 17, 50},
        {P0, 61, 85, -7, 92},
        {P0, 80, 104, -8, 88},
        {P0, 81, 105, -2, 85},
        {P0, 95, 119, -2, 76},
        {P0, 96, 120, 11, 35},
        {P0, 109, 133, -7, 100},
        {P0, 110, 134, 9, 53},
        {P0, 124, 148, 13, 68},
        {P0, 125, 402, -4, 79},
        {P0, 139, 416, -20, 63},
        {P0, 140, 149, 3, 64},
        {P0, 142, 151, 9, 63},
        {P0, 143, 152, 7, 50},
        {P0, 156, 165, 9, 69},
        {P0, 157, 166, 11, 28},
        {P0, 171, 180, 4, 63},
        {P0, 172, 181, 6, 51},
        {P0, 185, 194, -1, 84},
        {P0, 186, 195, 25, 7},
        {P0, 200, 209, 17, 70},
        {P0, 201, 417, 9, -2},
        {P0, 209, 425, 36, 59},
        {P0, 216, 210, 1, 67},
        {P0, 218, 212, 9, 67},
        {P0, 219, 213, 16, 30},
        {P0, 232, 226, -9, 108},
        {P0, 233, 227, -6, 76},
        {P0, 242, 236, -17, 102},
        {P0, 243, 237, -9, 77},
        {P0, 252, 246, -30, 119},
        {P0, 253, 247, 1, 58},
        {P0, 262, 256, -10, 90},
        {P0, 263, 426, -6, 66},
        {P0, 272, 435, -8, 76},
        {P0, 273, 257, 0, 70},
        {P0, 281, 265, -11, 97},
        {P0, 282, 266, 0, 58},
        {P0, 291, 275, -8, 85},
        {P1, 0, 11, 22, 25},
        {P1, 2, 13, 16, 0},
        {P1, 3, 14, -2, 9},
        {P1, 9, 20, 5, 52},
        {P1, 11, 73, -39, 127},
        {P1, 14, 76, -26, 81},
        {P1, 15, 77, -35, 98},
        {P1, 22, 84, -36, 127},
        {P1, 23, 60, 0, 41},
        {P1, 26, 63, 0, 63},
        {P1, 27, 399, 25, 32},
        {P1, 29, 401, 21, 54},
        {P1, 32, 68, 13, 41},
        {P1, 33, 69, 3, 62},
        {P1, 34, 64, -9, 83},
        {P1, 37, 67, -7, 72},
        {P1, 38, 54, -1, 66},
        {P1, 43, 59, 0, 61},
        {P1, 44, 40, -2, 69},
        {P1, 50, 46, -3, 100},
        {P1, 51, 47, 1, 56},
        {P1, 57, 53, -5, 95},
        {P1, 58, 21, 9, 50},
        {P1, 60, 23, 10, 54},
        {P1, 61, 85, 0, 80},
        {P1, 80, 104, -9, 88},
        {P1, 81, 105, -13, 103},
        {P1, 95, 119, -46, 127},
        {P1, 96, 120, -4, 66},
        {P1, 109, 133, -44, 127},
        {P1, 110, 134, 0, 54},
        {P1, 124, 148, 18, 55},
        {P1, 125, 402, -5, 85},
        {P1, 139, 416, 2, 59},
        {P1, 140, 149, -4, 71},
        {P1, 142, 151, 7, 61},
        {P1, 143, 152, 9, 41},
        {P1, 156, 165, 0, 89},
        {P1, 157, 166, 4, 45},
        {P1, 171, 180, 56, -15},
        {P1, 172, 181, 33, -4},
        {P1, 185, 194, 27, 36},
        {P1, 186, 195, 33, -25},
        {P1, 200, 209, 29, 41},
        {P1, 201, 417, 17, -10},
        {P1, 209, 425, 47, 57},
        {P1, 216, 210, 0, 75},
        {P1, 218, 212, 8, 77},
        {P1, 219, 213, 14, 35},
        {P1, 232, 226, -10, 116},
        {P1, 233, 227, -23, 112},
        {P1, 242, 236, -34, 127},
        {P1, 243, 237, -21, 101},
        {P1, 252, 246, -28, 122},
        {P1, 253, 247, -11, 76},
        {P1, 262, 256, -9, 86},
        {P1, 263, 426, -5, 71},
        {P1, 272, 435, -7, 82},
        {P1, 273, 257, 2, 66},
        {P1, 281, 265, -8, 89},
        {P1, 282, 266, 3, 52},
        {P1, 291, 275, -4, 78},
        {P2, 0, 11, 29, 16},
        {P2, 2, 13, 14, 0},
        {P2, 3, 14, -10, 51},
        {P2, 9, 20, 5, 57},
        {P2, 11, 73, -36, 127},
        {P2, 14, 76, -25, 84},
        {P2, 15, 77, -25, 86},
        {P2, 22, 84, -37, 127},
        {P2, 23, 60, 0, 41},
        {P2, 26, 63, 0, 63},
        {P2, 27, 399, 21, 33},
        {P2, 29, 401, 17, 61},
        {P2, 32, 68, 13, 41},
        {P2, 33, 69, 3, 62},
        {P2, 34, 64, -9, 83},
        {P2, 37, 67, -7, 72},
        {P2, 38, 54, 3, 55},
        {P2, 43, 59, 1, 60},
        {P2, 44, 40, -11, 89},
        {P2, 50, 46, 6, 96},
        {P2, 51, 47, 1, 63},
        {P2, 57, 53, -1, 101},
        {P2, 58, 21, 6, 57},
        {P2, 60, 23, 14, 57},
        {P2, 61, 85, 11, 80},
        {P2, 80, 104, -13, 98},
        {P2, 81, 105, -4, 86},
        {P2, 95, 119, -1, 74},
        {P2, 96, 120, -4, 44},
        {P2, 109, 133, -5, 90},
        {P2, 110, 134, 1, 67},
        {P2, 124, 148, 13, 91},
        {P2, 125, 402, -3, 78},
        {P2, 139, 416, -11, 68},
        {P2, 140, 149, 3, 65},
        {P2, 142, 151, 8, 77},
        {P2, 143, 152, -10, 66},
        {P2, 156, 165, -22, 127},
        {P2, 157, 166, 4, 39},
        {P2, 171, 180, 6, 60},
        {P2, 172, 181, 8, 44},
        {P2, 185, 194, 8, 63},
        {P2, 186, 195, 35, -18},
        {P2, 200, 209, 22, 73},
        {P2, 201, 417, 9, -2},
        {P2, 209, 425, 20, 64},
        {P2, 216, 210, 20, 34},
        {P2, 218, 212, 27, 44},
        {P2, 219, 213, 19, 16},
        {P2, 232, 226, -24, 127},
        {P2, 233, 227, -24, 115},
        {P2, 242, 236, -29, 127},
        {P2, 243, 237, -21, 100},
        {P2, 252, 246, -37, 127},
        {P2, 253, 247, -10, 82},
        {P2, 262, 256, -18, 108},
        {P2, 263, 426, -9, 71},
        {P2, 272, 435, -10, 79},
        {P2, 273, 257, -4, 79},
        {P2, 281, 265, -13, 99},
        {P2, 282, 266, -13, 81},
        {P2, 291, 275, -10, 87},
};
// clang-format on

TEST(H264CabacInit, EntriesAtBothEndsOfEveryRangeGiveClauseStatesAtEveryQp)
{
    // The whole QP range is covered because a wrong pair can agree with the right one at a single
    // QP: at QP 0 the product vanishes and m has no effect at all.
    for (int32_t qp = 0; qp <= 51; ++qp)
    {
        // The four arrays are built once per QP and shared by the entries. They must follow the
        // order of enum Table, which indexes them.
        const Contexts tables[4] = {Init(RUX_CODEC_SLICE_I, qp, 0), Init(RUX_CODEC_SLICE_P, qp, 0),
                                    Init(RUX_CODEC_SLICE_P, qp, 1), Init(RUX_CODEC_SLICE_P, qp, 2)};
        for (const SpotEntry& e : kSpotEntries)
        {
            // Names the table, ctxIdx and QP on failure, which the slot number printed by
            // ExpectState cannot tell.
            SCOPED_TRACE(testing::Message()
                         << "table " << e.table << " ctxIdx " << e.ctxIdx << " QP " << qp);
            ExpectState(tables[e.table], e.slot, Expected(e.m, e.n, qp), "spot");
        }
    }
}

TEST(H264CabacInit, SliceTypesWriteTheirSlotsAndLeaveTheRest)
{
    // Each base slice type comes with its scalable-extension counterpart, so that a code falling
    // into the wrong branch shows up against its sibling's rules.
    const uint32_t codes[] = {RUX_CODEC_SLICE_P,  RUX_CODEC_SLICE_I, RUX_CODEC_SLICE_EP,
                              RUX_CODEC_SLICE_EI, RUX_CODEC_SLICE_B, RUX_CODEC_SLICE_EB};
    // The idc goes one past the valid 0 to 2 in order to check the clamping of 3. The QPs take
    // both ends, the middle, and 1, where a negative product already depends on the direction of
    // rounding.
    for (uint32_t code : codes)
        for (uint32_t idc = 0; idc <= 3; ++idc)
            for (int32_t qp : {0, 1, 26, 51})
            {
                SCOPED_TRACE(testing::Message()
                             << "code " << code << " idc " << idc << " QP " << qp);
                const Contexts contexts = Init(code, qp, idc);
                const bool intra = code == RUX_CODEC_SLICE_I || code == RUX_CODEC_SLICE_EI;
                for (uint32_t slot = 0; slot < RUX_H264_CABAC_CONTEXT_COUNT; ++slot)
                {
                    const bool untouched = (intra && slot >= 38 && slot <= 60) ||
                                           (!intra && slot == 10) ||
                                           (code == RUX_CODEC_SLICE_EI && slot >= 295);
                    if (untouched)
                    {
                        EXPECT_EQ(contexts.c[slot].pStateIdx, kSentinel) << "slot " << slot;
                        // Without this the sentinel would fail the range checks below, which are
                        // meant for written slots only.
                        continue;
                    }
                    // Does two jobs: a slot that should have been written but still holds the
                    // sentinel fails here, and so does a state of 63, which CABAC reserves for the
                    // terminate decision.
                    EXPECT_LE(contexts.c[slot].pStateIdx, 62) << "slot " << slot;
                    EXPECT_LE(contexts.c[slot].valMPS, 1) << "slot " << slot;
                }

                // B and EB take the P path; EP differs from P nowhere; idc 3 acts as 2.
                const uint32_t clampedIdc = std::min(idc, 2u);
                // For an EP, B or EB code this compares two different slice types over the whole
                // array, slots left alone included. For P itself, and for the intra codes in the
                // other branch, the comparison has something to find only at idc 3, where the
                // reference call uses 2.
                if (!intra)
                    EXPECT_TRUE(contexts == Init(RUX_CODEC_SLICE_P, qp, clampedIdc));
                else
                    EXPECT_TRUE(contexts == Init(code, qp, clampedIdc));
                // mb_skip_flag takes the P values of the slice's idc whatever the type.
                const Contexts p = Init(RUX_CODEC_SLICE_P, qp, clampedIdc);
                EXPECT_EQ(std::memcmp(contexts.c, p.c, 3 * sizeof(RuxH264CabacContext)), 0);
            }
}

TEST(H264CabacInit, PinnedStates)
{
    // (-13, 102) at QP 1: -13 >> 4 is -1, so 101, not 102.
    ExpectState(Init(RUX_CODEC_SLICE_I, 1, 0), RUX_H264_CABAC_CBP_LUMA + 1, {37, 1}, "ctxIdx 74");
    // The (0, 0) entries of the idc 1 table start at 62/0 at every QP.
    for (int32_t qp = 0; qp <= 51; ++qp)
    {
        // With m and n both 0 the sum is 0 at any QP, and the lower clip raises it to 1, which is
        // state 62 with valMPS 0. The two slots sit just below slots 171 and 185 of the spot
        // table, at the end of their ranges' inner part.
        const Contexts contexts = Init(RUX_CODEC_SLICE_P, qp, 1);
        ExpectState(contexts, 170, {62, 0}, "ctxIdx 179");
        ExpectState(contexts, 184, {62, 0}, "ctxIdx 193");
    }
    // (102, -94) clips at both ends of the QP range.
    ExpectState(Init(RUX_CODEC_SLICE_P, 0, 1), 169, {62, 0}, "ctxIdx 178 at QP 0");
    // At QP 0 the sum is -94, clipped up to 1. At QP 51 it is 5202 / 16 = 325, less 94 = 231,
    // clipped down to 126. One entry thus reaches both extremes, with the state 62 the same and
    // valMPS flipped.
    ExpectState(Init(RUX_CODEC_SLICE_P, 51, 1), 169, {62, 1}, "ctxIdx 178 at QP 51");

    // The scalable-extension contexts: EI's own base_mode_flag row, the common row elsewhere.
    const Contexts ei = Init(RUX_CODEC_SLICE_EI, 26, 1);
    // The product is -364, whose floor after division by 16 is -23, so 138 becomes 115: state 51
    // with valMPS 1. The literal 51 two checks further down ties Expected itself to a worked
    // value, so the model is not trusted on its own word.
    ExpectState(ei, RUX_H264_CABAC_BASE_MODE, Expected(-14, 138, 26), "EI base_mode 0");
    // Here -286 rounds down to -18, which gives 81 and therefore state 17 with valMPS 1.
    ExpectState(ei, RUX_H264_CABAC_BASE_MODE + 2, Expected(-11, 99, 26), "EI base_mode 2");
    EXPECT_EQ(Expected(-14, 138, 26).pStateIdx, 51);
    // The same row has to appear for all three codes, so an EI row used for another slice type
    // would fail here. The idc is 1 throughout, as in the EI case above.
    for (uint32_t code : {RUX_CODEC_SLICE_EP, RUX_CODEC_SLICE_I, RUX_CODEC_SLICE_P})
    {
        const Contexts other = Init(code, 26, 1);
        // 52 / 16 = 3 gives 68, so state 4 with valMPS 1.
        ExpectState(other, RUX_H264_CABAC_BASE_MODE + 1, Expected(2, 65, 26), "base_mode 1");
        if (code == RUX_CODEC_SLICE_I)
            continue;
        // -156 rounds down to -10, which gives 57: below 64, so state 6 with valMPS 0.
        ExpectState(other, RUX_H264_CABAC_MOTION_PRED, Expected(-6, 67, 26), "motion_pred");
        // -910 rounds down to -57, where truncation would give -56. The result is 49, so state 14
        // with valMPS 0; a rounding slip would show as state 13.
        ExpectState(other, RUX_H264_CABAC_RESIDUAL_PRED + 1, Expected(-35, 106, 26), "res_pred 1");
    }
}
}  // namespace
