// The macroblock layer under CAVLC: Exp-Golomb elements, the coded block pattern mapping and
// the residual with nC from the neighbouring blocks' coefficient counts.
#include "RuxH264CavlcReader.h"
#include "RuxH264EntropyTables.h"
#include "RuxH264Log.h"
#include "internal/RuxH264DecMbFlow.h"

namespace
{
// Reads the macroblock elements directly from the slice's bit stream as single bits, fixed fields
// and Exp-Golomb codes, through the same set of operations as the CABAC reader, so that one
// ParseMacroblock flow can drive either. There is no engine state to carry: apart from the bit
// position, context exists only as the neighbouring cbp and the coefficient counts in the records.
// Those counts select the table for each residual block, so blocks have to be parsed and stored in
// order. A bad code sets the failure text and returns false up the chain, and the entry point
// turns success into the number of bits consumed.
constexpr const char* kBadCbp = "Invalid cbp code num";
constexpr const char* kBadCoefficients = "Invalid coefficient bits";

class CavlcSyntax
{
public:
    explicit CavlcSyntax(RuxH264DecMbState* st) : st_(st), bs_(st->bs) {}

    uint32_t BaseModeFlag() { return RuxGetOneBit(bs_); }
    uint32_t MbType()
    {
        uint32_t value = 0;
        RuxGetUe32(bs_, &value);
        return value;
    }
    uint32_t SubMbType() { return MbType(); }
    uint32_t MotionPredFlag() { return RuxGetOneBit(bs_); }
    uint32_t RefIdx(uint32_t)
    {
        uint8_t value = 0;
        // The truncated code depends on the largest index allowed. When that is 1 it is a single
        // inverted bit: 1 means index 0 and 0 means index 1.
        RuxGetTe8(bs_, st_->slice->sliceHeader.num_ref_idx_l0_active_minus1, &value);
        return value;
    }
    // Component and position matter only for context selection, which this coding does not need.
    int16_t Mvd(uint32_t, uint32_t, uint32_t)
    {
        int16_t value = 0;
        RuxGetSe16(bs_, &value);
        return value;
    }
    uint32_t Transform8x8Flag() { return RuxGetOneBit(bs_); }
    uint32_t PrevIntraPredFlag() { return RuxGetOneBit(bs_); }
    uint32_t RemIntraPred() { return RuxGetBits(bs_, 3); }
    uint32_t ChromaPredMode() { return MbType(); }
    // Nothing to restart: after the samples the bit stream already stands at the next element.
    void AfterPcm() {}
    void IntraCodedBlockFlagEdges(bool) {}
    uint32_t ResidualPredFlag(bool) { return RuxGetOneBit(bs_); }
    bool CodedBlockPattern(uint32_t mode, uint32_t* cbp)
    {
        uint32_t codeNum = 0;
        RuxGetUe32(bs_, &codeNum);
        // The mapping table has rows 0 to 47, so the number is checked before it can be used as an
        // index.
        if (codeNum > 47)
        {
            st_->failure = kBadCbp;
            return false;
        }
        // The same code number maps to a different pattern for 4x4 and 8x8 intra prediction
        // (column 0) than for other modes (column 1).
        const uint32_t column =
            mode == RUX_H264_MB_I_NXN_4X4 || mode == RUX_H264_MB_I_NXN_8X8 ? 0 : 1;
        const RuxH264SliceHeader& sh = st_->slice->sliceHeader;
        // A scan range of 0 to 15 differs by 15 and is complete; 0 to 14 or 1 to 15 differs by 14
        // and is partial.
        if (st_->svc && sh.scan_idx_end - sh.scan_idx_start <= 14)
        {
            // A partial scan range codes "as the neighbour" as codeNum 0.
            if (codeNum == 0)
            {
                *cbp = NeighbourCbp();
                return true;
            }
            // The extra meaning of 0 shifts the other numbers by one, so 1 selects row 0 of the
            // table.
            --codeNum;
        }
        *cbp = RuxH264CbpOfCodeNum[codeNum][column];
        return true;
    }
    int32_t QpDelta()
    {
        int32_t value = 0;
        RuxGetSe32(bs_, &value);
        return value;
    }
    bool Residual();

private:
    uint32_t NeighbourCbp() const
    {
        // The left neighbour wins over the upper one, and with neither available the pattern is
        // empty.
        if (st_->mbFlags & RUX_H264_AVAIL_LEFT)
            return st_->mb[-1].cbp;
        if (st_->mbFlags & RUX_H264_AVAIL_TOP)
            return st_->mb[-int32_t{st_->layer->mbWidth}].cbp;
        return 0;
    }
    // The count a neighbouring macroblock's block contributes to nC.
    static uint32_t NeighbourCount(const RuxH264MbInfo& neighbour, uint8_t count)
    {
        // Reading PCM samples stores no coefficient counts, so the full 16 is supplied here
        // instead of the record's value.
        if (neighbour.mbType == RUX_H264_MB_I_PCM)
            return 16;
        return neighbour.mbType == RUX_H264_MB_P_SKIP ? 0 : count;
    }
    static int32_t Combine(bool hasA, uint32_t nA, bool hasB, uint32_t nB)
    {
        // The mean is rounded up: 3 and 4 give 4. A single available neighbour counts in full
        // instead of being halved, and with none nC is 0.
        if (hasA && hasB)
            return static_cast<int32_t>((nA + nB + 1) >> 1);
        if (hasA)
            return static_cast<int32_t>(nA);
        return hasB ? static_cast<int32_t>(nB) : 0;
    }
    int32_t LumaNc(uint32_t blk) const;
    int32_t ChromaNc(uint32_t c, uint32_t b) const;
    bool Block(int16_t* destination, uint32_t stride, uint32_t first, uint32_t last, int32_t nC,
               uint8_t* total, bool is8x8 = false, uint32_t part = 0)
    {
        // A return of 0 means the bits match no valid block. The message is set here, so the
        // callers only have to pass false on.
        if (RuxGetResidualBlockCavlc(bs_, destination, stride, first, last,
                                     RuxH264CoeffTokenClass(nC), total, is8x8, part) != 0)
            return true;
        st_->failure = kBadCoefficients;
        return false;
    }
    bool LumaQuadrant(uint32_t q, bool intra16x16);

    RuxH264DecMbState* st_;
    RuxBitstream* bs_;
};

int32_t CavlcSyntax::LumaNc(uint32_t blk) const
{
    const RuxH264MbInfo* mb = st_->mb;
    const uint32_t x = RuxH264DecBlockX(blk), y = RuxH264DecBlockY(blk);
    // The conditions below also assign these flags: a neighbour outside the macroblock that is not
    // available clears its flag, and Combine then leaves it out instead of averaging in a 0.
    bool hasA = true, hasB = true;
    uint32_t nA = 0, nB = 0;
    // Inside the macroblock the counts come from its own record. They were cleared at the start,
    // so a quadrant without a cbp bit contributes 0.
    if (x > 0)
        nA = mb->totalCoeff[RuxH264DecBlockIndex(x - 1, y)];
    else if ((hasA = (st_->mbFlags & RUX_H264_AVAIL_LEFT) != 0))
        nA = NeighbourCount(mb[-1], mb[-1].totalCoeff[RuxH264DecBlockIndex(3, y)]);
    if (y > 0)
        nB = mb->totalCoeff[RuxH264DecBlockIndex(x, y - 1)];
    else if ((hasB = (st_->mbFlags & RUX_H264_AVAIL_TOP) != 0))
    {
        const RuxH264MbInfo& top = mb[-int32_t{st_->layer->mbWidth}];
        nB = NeighbourCount(top, top.totalCoeff[RuxH264DecBlockIndex(x, 3)]);
    }
    return Combine(hasA, nA, hasB, nB);
}

int32_t CavlcSyntax::ChromaNc(uint32_t c, uint32_t b) const
{
    // Counts lie as 4 * c + b with two blocks per row. For c = 1, b = 0 the left macroblock
    // supplies entry 5, its right column, and the upper one entry 6, its bottom row.
    const RuxH264MbInfo* mb = st_->mb;
    const uint32_t x = b & 1, y = b >> 1;
    bool hasA = true, hasB = true;
    uint32_t nA = 0, nB = 0;
    if (x > 0)
        nA = mb->totalCoeffChroma[4 * c + b - 1];
    else if ((hasA = (st_->mbFlags & RUX_H264_AVAIL_LEFT) != 0))
        nA = NeighbourCount(mb[-1], mb[-1].totalCoeffChroma[4 * c + b + 1]);
    if (y > 0)
        nB = mb->totalCoeffChroma[4 * c + b - 2];
    else if ((hasB = (st_->mbFlags & RUX_H264_AVAIL_TOP) != 0))
    {
        const RuxH264MbInfo& top = mb[-int32_t{st_->layer->mbWidth}];
        nB = NeighbourCount(top, top.totalCoeffChroma[4 * c + b + 2]);
    }
    return Combine(hasA, nA, hasB, nB);
}

bool CavlcSyntax::LumaQuadrant(uint32_t q, bool intra16x16)
{
    RuxH264MbInfo* mb = st_->mb;
    uint32_t stride = 0;
    const bool is8x8 = mb->transform8x8 != 0;
    // An 8x8 block is coded as four interleaved parts of 16 levels. All four write into the same
    // block, and the part number says which scan positions are meant: part 1 fills 1, 5, 9 and so
    // on.
    int16_t* block8x8 = is8x8 ? RuxH264DecMbLuma8x8(&st_->levels, q, &stride) : nullptr;
    bool any = false;
    for (uint32_t b = 4 * q; b < 4 * q + 4; ++b)
    {
        uint8_t total = 0;
        int16_t* block = is8x8 ? block8x8 : RuxH264DecMbLumaBlock(&st_->levels, b, &stride);
        if (!Block(block, stride, intra16x16 ? 1 : 0, 15, LumaNc(b), &total, is8x8, b & 3))
            return false;
        // Stored at once, since LumaNc for the next block of the quadrant may read it.
        mb->totalCoeff[b] = total;
        mb->nonZero[b] = total;
        any = any || total != 0;
    }
    // Deblocking sees the 8x8 block as one: coefficients in any part mark all four.
    if (is8x8 && any)
        for (uint32_t b = 4 * q; b < 4 * q + 4; ++b) mb->nonZero[b] = 1;
    return true;
}

bool CavlcSyntax::Residual()
{
    RuxH264MbInfo* mb = st_->mb;
    RuxH264SliceContext* slice = st_->slice;
    const bool intra16x16 = mb->mbType == RUX_H264_MB_I_16X16;
    uint8_t total = 0;
    // The DC block uses the nC of block 0, but its count is not stored, so totalCoeff holds AC
    // counts only for this type.
    if (intra16x16 && !Block(slice->dcIntraY, 4, 0, 15, LumaNc(0), &total))
        return false;
    for (uint32_t q = 0; q < 4; ++q)
        if ((slice->cbpY & (1u << q)) && !LumaQuadrant(q, intra16x16))
            return false;
    if (slice->cbpC == 0)
        return true;
    // The value -1 selects the table reserved for chroma DC; no neighbour counts are involved, and
    // the total is dropped.
    for (uint32_t c = 0; c < 2; ++c)
        if (!Block(c == 0 ? slice->dcU : slice->dcV, 2, 0, 3, -1, &total))
            return false;
    if (slice->cbpC != 2)
        return true;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t b = 0; b < 4; ++b)
        {
            uint32_t stride = 0;
            int16_t* block = RuxH264DecMbChromaBlock(&st_->levels, c, b, &stride);
            if (!Block(block, stride, 1, 15, ChromaNc(c, b), &total))
                return false;
            mb->totalCoeffChroma[4 * c + b] = total;
        }
    return true;
}
}  // namespace

uint32_t RuxGetMbDataCavlc(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr)
{
    RuxH264DecMbState st;
    RuxH264DecMbBegin(&st, layer, slice, mbAddr);
    // Taken before the first element is read, so that the difference at the end covers the whole
    // macroblock.
    const size_t start = slice->rbsp.position;
    CavlcSyntax syntax(&st);
    const uint32_t result = rux::h264dec::ParseMacroblock(syntax, &st);
    if (result == 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s", st.failure);
        return 0;
    }
    // An I_PCM result is passed on unchanged. Its 3072 is the sample data alone: 256 luma and 128
    // chroma samples of 8 bits.
    if (result >= 3072)
        return result;
    // Callers test only against 0; a macroblock coded entirely by defaults still counts.
    const size_t bits = slice->rbsp.position - start;
    return bits > 0 ? static_cast<uint32_t>(bits) : 1;
}
