/*
 * Turns a plan into an Annex B byte stream and records, macroblock by macroblock, what a decoder
 * should report for it. Encode writes the parameter sets once, EncodePicture resets the
 * per-picture state, and EncodeSlice walks the macroblocks: Decide draws a record and its levels,
 * then the CABAC or CAVLC writer codes them, while PutPcm codes I_PCM by hand. The parameter sets
 * and the slices share one buffer, so finished bytes are copied to the stream before the next
 * slice starts. No picture is predicted or reconstructed here: levels and vector differences are
 * random, and the samples are whatever a decoder makes of them.
 */
#pragma once
// Test support: a small test-only encoder that turns chosen decisions (macroblock kinds,
// partitions, differences, levels, QPs, slices, entropy modes) into Annex B streams of a 5x4
// macroblock picture with the parameter-set, slice-header and macroblock writers, with the
// macroblock kind and QP ffmpeg must report for each, and the streams the writers' outside check
// makes with it (which the decoder checks against ffmpeg's pictures too).

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264EncMbWriter.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264HighLevel.h"

namespace rux::h264mini
{

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidthMbs = 5;
constexpr uint32_t kHeightMbs = 4;
constexpr uint32_t kMbs = kWidthMbs * kHeightMbs;

// The order matters: ExpectedOf indexes its tables by these values, and Decide takes kind -
// kP16x16 as the P mb_type, so the four inter partitions must stay consecutive and in this order.
enum Kind
{
    kSkip,
    kIntra4x4,
    kIntra16x16,
    kP16x16,
    kP16x8,
    kP8x16,
    kP8x8,
    kPcm,
};

// A slice runs from firstMb up to the next slice's firstMb, the last one up to kMbs. The qp is the
// slice QP, around which Decide draws each macroblock's own.
struct SlicePlan
{
    uint32_t firstMb;
    uint8_t qp;
};

struct PicturePlan
{
    bool idr;
    std::vector<SlicePlan> slices;  // in macroblock order, the first at 0
    std::vector<Kind> kinds;        // kMbs entries
};

struct StreamPlan
{
    const char* name;
    bool cabac;
    uint8_t cabacInitIdc;
    bool transform8x8;  // High profile with the 8x8 transform for inter macroblocks
    std::vector<PicturePlan> pictures;
};

// What ffmpeg must report for one macroblock.
struct Expected
{
    char kind;
    char partition;
    uint32_t qp;
};

// Prefixes the start code and inserts the emulation prevention byte, so that no start code can
// appear inside the payload: 00 00 01 becomes 00 00 03 01.
inline Bytes Escape(const uint8_t* nal, size_t size)
{
    Bytes out = {0, 0, 0, 1};
    uint32_t zeros = 0;
    for (size_t i = 0; i < size; ++i)
    {
        // The count restarts after an inserted 3, and the current byte then counts afresh: four
        // zero bytes come out as 00 00 03 00 00, with the third zero starting a new run.
        if (zeros >= 2 && nal[i] <= 3)
        {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(nal[i]);
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The test's encoder: one layer, decisions drawn from a seeded generator around the plan.
class MiniEncoder
{
public:
    // Levels are drawn from -maxLevel..maxLevel.
    explicit MiniEncoder(const StreamPlan& plan, int16_t maxLevel = 3)
        : plan_(plan),
          mbs_(kMbs),
          template_(kMbs),
          avail_(kMbs),
          starts_(kMbs),
          buffer_(1 << 16),
          random_(56),
          maxLevel_(maxLevel)
    {
        // The 8x8 transform needs High (100) whatever the entropy mode; without it CABAC needs
        // Main (77), and CAVLC gets by with Baseline (66).
        const uint8_t profile = plan.transform8x8 ? 100 : (plan.cabac ? 77 : 66);
        RuxH264SpsConstructForLayer(&sps_, profile, 0, plan.cabac, 16 * kWidthMbs, 16 * kHeightMbs,
                                    kWidthMbs, kHeightMbs, 1, 15);
        pps_.entropy_coding_mode_flag = plan.cabac;
        pps_.transform_8x8_mode_flag = plan.transform8x8;
        RuxH264BuildMbAvailabilityMap(kWidthMbs, kHeightMbs, template_.data());
        // layer_ keeps raw pointers into this object and its vectors, so the encoder has to stay
        // where it was built and these vectors must not be resized afterwards.
        layer_.sps = &sps_;
        layer_.pps = &pps_;
        layer_.mbs = mbs_.data();
        layer_.mbAvailable = avail_.data();
        layer_.mbWidth = kWidthMbs;
        layer_.mbHeight = kHeightMbs;
        layer_.sMode = RUX_H264_SMODE_OneToTwo;
        layer_.nal_ref_idc = 1;
        layer_.idr_pic_id = 3;
        slice_ = std::make_unique<RuxH264SliceContext>();
        cabac_ = std::make_unique<RuxH264EncCabacSlice>();
    }

    // Meant to run once per object: another call would append to expected and go on from the
    // generator's current state, giving different levels.
    Bytes Encode()
    {
        Bytes stream;
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, buffer_.data(), buffer_.size());
        RuxPutSpsNalUnit(&bs, &sps_, true);
        RuxPutPpsRbsp(&bs, &pps_, true);
        // The parameter sets are copied out here because EncodeSlice constructs its own bitstream
        // at the start of the same buffer_ and overwrites them.
        stream.assign(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(bs.byteIndex));
        // The picture's index serves as frame_num. H.264 requires 0 for an IDR picture, so a plan
        // may have one only in first place.
        for (size_t p = 0; p < plan_.pictures.size(); ++p)
            EncodePicture(plan_.pictures[p], static_cast<uint16_t>(p), stream);
        return stream;
    }

    // Per picture, per macroblock in raster order.
    std::vector<std::vector<Expected>> expected;

private:
    void EncodePicture(const PicturePlan& picture, uint16_t frameNum, Bytes& stream)
    {
        // Records and availability must not carry over between pictures. avail_ is the working
        // copy in which slice starts are marked, so it is restored from the untouched template_.
        RuxH264InitMbRecords(mbs_.data(), kMbs);
        avail_ = template_;
        std::fill(starts_.begin(), starts_.end(), 0);
        layer_.nal_unit_type = picture.idr ? 5 : 1;
        layer_.frame_num = frameNum;
        expected.emplace_back(kMbs);
        for (size_t s = 0; s < picture.slices.size(); ++s)
        {
            // With slices starting at 0 and 10, the first codes macroblocks 0 to 9 and the second
            // 10 to 19; end is exclusive.
            const uint32_t end =
                s + 1 < picture.slices.size() ? picture.slices[s + 1].firstMb : kMbs;
            EncodeSlice(picture, picture.slices[s], end, stream);
        }
    }

    void EncodeSlice(const PicturePlan& picture, const SlicePlan& plan, uint32_t end, Bytes& stream)
    {
        // Marked before any macroblock is coded, since H.264 predicts neither modes, vectors nor
        // contexts across a slice boundary.
        RuxH264MarkSliceStart(avail_.data(), starts_.data(), plan.firstMb, kWidthMbs, kMbs);
        RuxBitstreamConstruct(&slice_->rbsp, buffer_.data(), buffer_.size());
        RuxH264SliceHeader& header = slice_->sliceHeader;
        header = {};
        // The defaults go in first and the plan's values over them; the other way round the
        // defaults could overwrite the plan.
        RuxSetSliceHeaderDefaults(&layer_, &header);
        header.first_mb_in_slice = static_cast<uint16_t>(plan.firstMb);
        header.slice_type = picture.idr ? RUX_CODEC_SLICE_I : RUX_CODEC_SLICE_P;
        header.cabac_init_idc = plan_.cabacInitIdc;
        // In place before the header is written, because H.264 codes the slice QP there, as
        // slice_qp_delta.
        slice_->qp = plan.qp;
        RuxPutSliceHeaderAvc(&layer_, slice_.get(), false);
        RuxBitstream* bs = &slice_->rbsp;
        if (plan_.cabac)
        {
            // CABAC slice data starts on a byte boundary, filled with one bits. Contexts are
            // initialised here once per slice; an I_PCM macroblock later restarts the engine but
            // keeps them.
            RuxPutAlignBits(bs, 8, true);
            RuxCabacEncoderInit(&cabac_->engine);
            RuxH264CabacInitContexts(cabac_->contexts, header.slice_type, plan.qp,
                                     plan_.cabacInitIdc);
        }
        // CAVLC codes skipped macroblocks as a count before the next coded one, so the run has to
        // survive from one macroblock to the next.
        uint16_t skipRun = 0;
        // The QP a decoder holds. It moves only when mb_qp_delta is sent: in a slice at QP 30, a
        // macroblock with residual at 32 followed by a skipped one gives 32 for both.
        uint32_t runningQp = plan.qp;
        for (uint32_t mbAddr = plan.firstMb; mbAddr < end; ++mbAddr)
        {
            const Kind kind = picture.kinds[mbAddr];
            if (kind == kPcm)
            {
                // I_PCM is reported with QP 0, yet it sends no mb_qp_delta, so runningQp passes
                // over it unchanged to the next macroblock.
                PutPcm(mbAddr, skipRun);
                expected.back()[mbAddr] = ExpectedOf(kind, 0);
                if (plan_.cabac)
                    RuxCabacEncodeTerminate(&cabac_->engine, bs, mbAddr + 1 == end);
                continue;
            }
            // Has to precede the writers, which read the record and levels it leaves in mbs_ and
            // slice_.
            const bool residual = Decide(kind, mbAddr, plan.qp);
            if (residual)
                runningQp = mbs_[mbAddr].qpY;
            expected.back()[mbAddr] = ExpectedOf(kind, runningQp);
            uint32_t residualBits = 0;
            if (plan_.cabac)
            {
                RuxPutMbDataCabac(&layer_, slice_.get(), cabac_.get(), mbAddr, &residualBits);
                RuxCabacEncodeTerminate(&cabac_->engine, bs, mbAddr + 1 == end);
            }
            else
            {
                RuxBitstream snapshot;
                RuxPutMbDataCavlc(&layer_, slice_.get(), mbAddr, &residualBits, &snapshot,
                                  &skipRun);
            }
        }
        // A CAVLC slice that ends in skipped macroblocks still owes their count. The first slice
        // of the third P picture in MiniStreamPlans is four skips, so its slice data is just this
        // ue(4).
        if (plan_.cabac)
            RuxCabacEncodeFlush(&cabac_->engine, bs);
        else if (skipRun != 0)
            RuxPutUe16(bs, skipRun);
        RuxPutSliceTrailingBits(bs, plan_.cabac);
        // A failed ASSERT_EQ returns from this function alone: the slice is then missing from the
        // stream, but EncodePicture goes on with the next one.
        ASSERT_EQ(bs->marks, 0u);
        const Bytes nal = Escape(buffer_.data(), bs->byteIndex);
        stream.insert(stream.end(), nal.begin(), nal.end());
    }

    // I_PCM, which the macroblock writers leave to their caller: mb_type, the alignment, 384
    // samples and, under CABAC, the engine's flush before and its restart after them.
    void PutPcm(uint32_t mbAddr, uint16_t& skipRun)
    {
        RuxBitstream* bs = &slice_->rbsp;
        const bool pSlice = slice_->sliceHeader.slice_type == RUX_CODEC_SLICE_P;
        RuxH264MbInfo& mb = mbs_[mbAddr];
        if (plan_.cabac)
        {
            RuxH264MbNeighbourContext& nb = cabac_->neighbours;
            RuxH264LoadMbNeighbours(&mb, avail_[mbAddr], kWidthMbs, &nb);
            RuxH264CabacContext* ctx = cabac_->contexts;
            if (pSlice)
            {
                // The bins in a P slice: not skipped, then the prefix saying intra, then the first
                // bin of the intra suffix saying not I_NxN. The terminate bin below, set to 1,
                // completes I_PCM.
                RuxCabacEncodeDecision(&cabac_->engine, bs, &ctx[nb.mbSkipCtx], 0);
                RuxCabacEncodeDecision(&cabac_->engine, bs, &ctx[RUX_H264_CABAC_MB_TYPE], 1);
                RuxCabacEncodeDecision(&cabac_->engine, bs, &ctx[RUX_H264_CABAC_MB_TYPE + 3], 1);
            }
            else
                RuxCabacEncodeDecision(&cabac_->engine, bs,
                                       &ctx[RUX_H264_CABAC_MB_TYPE + nb.mbTypeICtx], 1);
            RuxCabacEncodeTerminate(&cabac_->engine, bs, 1);
            RuxCabacEncodeFlush(&cabac_->engine, bs);
        }
        else
        {
            // In a P slice mb_skip_run precedes every coded macroblock, so it is written even when
            // it is 0.
            if (pSlice)
                RuxPutUe16(bs, skipRun);
            skipRun = 0;
            RuxPutUe8(bs, pSlice ? 30 : 25);
            RuxPutAlignBits(bs, 8, false);
        }
        // 256 luma samples and 64 for each of the two chroma planes, one byte each.
        for (int i = 0; i < 384; ++i) RuxPutBits(bs, random_() & 0xFF, 8);
        if (plan_.cabac)
            RuxCabacEncoderInit(&cabac_->engine);
        // Decide does not run for I_PCM, so the record that later macroblocks read as a neighbour
        // is filled here. The zero delta matters to CABAC, whose mb_qp_delta context looks at the
        // previous macroblock.
        RuxH264ResetMbRecord(&mb);
        mb.mbType = RUX_H264_MB_I_PCM;
        mb.mb_qp_delta = 0;
    }

    static Expected ExpectedOf(Kind kind, uint32_t qp)
    {
        static const char kKinds[] = {'S', 'i', 'I', '>', '>', '>', '>', 'P'};
        static const char kParts[] = {' ', ' ', ' ', ' ', '-', '|', '+', ' '};
        return {kKinds[kind], kParts[kind], qp};
    }

    int16_t Level()
    {
        // With maxLevel_ 3 the remainder is 0 to 6, giving -3 to 3. A second draw keeps one value
        // in three, so about two levels in seven are nonzero. Any added or reordered draw changes
        // everything coded after it.
        const int16_t v =
            static_cast<int16_t>(random_() % static_cast<uint32_t>(2 * maxLevel_ + 1)) - maxLevel_;
        return random_() % 3 == 0 ? v : 0;
    }

    // Fills the record and the slice context's levels; answers whether mb_qp_delta is sent.
    bool Decide(Kind kind, uint32_t mbAddr, uint8_t sliceQp)
    {
        RuxH264MbInfo& mb = mbs_[mbAddr];
        RuxH264SliceContext& s = *slice_;
        std::memset(s.coefY, 0, sizeof s.coefY);
        std::memset(s.coefU, 0, sizeof s.coefU);
        std::memset(s.coefV, 0, sizeof s.coefV);
        std::memset(s.coefIntraY, 0, sizeof s.coefIntraY);
        std::memset(s.coefIntraU, 0, sizeof s.coefIntraU);
        std::memset(s.coefIntraV, 0, sizeof s.coefIntraV);
        std::memset(s.dcU, 0, sizeof s.dcU);
        std::memset(s.dcV, 0, sizeof s.dcV);
        std::memset(s.dcIntraU, 0, sizeof s.dcIntraU);
        std::memset(s.dcIntraV, 0, sizeof s.dcIntraV);
        std::memset(s.dcIntraY, 0, sizeof s.dcIntraY);
        const bool pSlice = slice_->sliceHeader.slice_type == RUX_CODEC_SLICE_P;
        // Up to 4 either side of the slice QP, clamped to 0..51: slice QP 2 gives 0 to 6, and 49
        // gives 45 to 51.
        const int32_t qp = static_cast<int32_t>(sliceQp) + static_cast<int32_t>(random_() % 9) - 4;
        mb.qpY = static_cast<uint8_t>(qp < 0 ? 0 : (qp > 51 ? 51 : qp));
        mb.transform8x8 = 0;
        mb.intraChromaPredMode = 0;
        // One bit per 8x8 luma quadrant; for chroma 0 is nothing, 1 DC only, 2 DC and AC. Luma
        // levels are drawn even for quadrants whose bit is 0, while chroma levels follow cbpC.
        const uint8_t cbpY = static_cast<uint8_t>(random_() % 16);
        const uint8_t cbpC = static_cast<uint8_t>(random_() % 3);
        const bool intra = kind == kIntra4x4 || kind == kIntra16x16;
        int16_t(*luma)[64] = intra ? s.coefIntraY : s.coefY;
        int16_t(*chromaAc[2])[16] = {intra ? s.coefIntraU : s.coefU,
                                     intra ? s.coefIntraV : s.coefV};
        int16_t* chromaDc[2] = {intra ? s.dcIntraU : s.dcU, intra ? s.dcIntraV : s.dcV};
        for (int q = 0; q < 4; ++q)
            for (int i = 0; i < 64; ++i) luma[q][i] = Level();
        for (int c = 0; c < 2; ++c)
        {
            // Starts at 1 because a chroma block's coefficient 0 is its DC, which is sent
            // separately through chromaDc.
            for (int b = 0; b < 4; ++b)
                for (int i = 1; i < 16; ++i) chromaAc[c][b][i] = cbpC == 2 ? Level() : 0;
            for (int i = 0; i < 4; ++i) chromaDc[c][i] = cbpC ? Level() : 0;
        }
        switch (kind)
        {
            case kSkip:
                // A skipped macroblock sends neither levels nor a QP, so the ones drawn above go
                // unused; false leaves the running QP alone.
                mb.mbType = RUX_H264_MB_P_SKIP;
                return false;
            case kIntra16x16:
            {
                mb.mbType = RUX_H264_MB_I_16X16;
                // Intra_16x16 has a single flag for all luma AC levels instead of four cbp bits,
                // whereas its DC levels are sent in any case.
                const uint32_t lumaCoded = random_() % 2;
                for (int i = 0; i < 16; ++i) s.dcIntraY[i] = Level();
                if (!lumaCoded)
                    std::memset(s.coefIntraY, 0, sizeof s.coefIntraY);
                // DC prediction, which any neighbourhood allows.
                const uint32_t type = 1 + 2 + 4 * cbpC + 12 * lumaCoded;
                // The type number carries prediction mode and cbp: with cbpC 2 and luma coded it
                // is 1 + 2 + 8 + 12 = 23, or 28 in a P slice. No separate cbp is sent and
                // mb_qp_delta always is, hence the unconditional true.
                mb.partition = static_cast<uint8_t>(pSlice ? 5 + type : type);
                return true;
            }
            case kIntra4x4:
                mb.mbType = RUX_H264_MB_I_NXN_4X4;
                mb.partition = pSlice ? 5 : 0;
                // Predicted modes throughout (DC or horizontal, as the neighbours give), and one
                // remaining mode 1 in the last block, whose left neighbour always exists: it comes
                // out as horizontal or DC, both possible there.
                for (int k = 0; k < 15; ++k) mb.intraPredModes[k] = 0x80;
                mb.intraPredModes[15] = 0x01;
                s.cbpIntraY = cbpY;
                s.cbpIntraC = cbpC;
                return cbpY != 0 || cbpC != 0;
            default:
                break;
        }
        mb.mbType = 102;
        // Gives the P mb_type: 0 for 16x16, 1 for 16x8, 2 for 8x16, 3 for 8x8.
        mb.partition = static_cast<uint8_t>(kind - kP16x16);
        // Half of the inter macroblocks of a High-profile stream take the 8x8 transform, with
        // 8x8 sub-partitions where they have any.
        mb.transform8x8 = plan_.transform8x8 && random_() % 2;
        for (int q = 0; q < 4; ++q)
        {
            mb.refIdx[q] = 0;
            // H.264 allows the 8x8 transform only with undivided 8x8 sub-macroblocks, so
            // transform8x8 has to be settled before this choice.
            mb.sub_mb_type[q] =
                kind == kP8x8 && !mb.transform8x8 ? static_cast<uint8_t>(random_() % 4) : 0;
        }
        for (auto& d : mb.mvd)
        {
            // These are differences of -8 to 8 quarter samples, at most two samples; the vectors
            // themselves follow from the decoder's prediction. All entries are filled, whatever
            // the partition uses.
            d[0] = static_cast<int16_t>(static_cast<int32_t>(random_() % 17) - 8);
            d[1] = static_cast<int16_t>(static_cast<int32_t>(random_() % 17) - 8);
        }
        s.cbpY = cbpY;
        s.cbpC = cbpC;
        return cbpY != 0 || cbpC != 0;
    }

    // Held by reference, so the caller must keep the plan alive as long as the encoder.
    const StreamPlan& plan_;
    RuxH264Sps sps_{};
    RuxH264Pps pps_{};
    sqLyrData layer_{};
    std::vector<RuxH264MbInfo> mbs_;
    std::vector<uint8_t> template_;
    std::vector<uint8_t> avail_;
    std::vector<uint8_t> starts_;
    Bytes buffer_;
    std::unique_ptr<RuxH264SliceContext> slice_;
    std::unique_ptr<RuxH264EncCabacSlice> cabac_;
    // A fixed seed makes the same plan and maxLevel give the same stream on each run.
    std::mt19937 random_;
    int16_t maxLevel_;
};

inline std::vector<Kind> Kinds(const char* pattern)
{
    // S skip, i Intra_4x4, I Intra_16x16, P I_PCM, > 16x16, - 16x8, | 8x16, + 8x8.
    std::vector<Kind> kinds;
    // Whatever is not matched, '+' included, becomes kP8x8, so a mistyped character goes
    // unnoticed. A pattern needs kMbs characters, since EncodeSlice indexes the result by
    // macroblock address.
    for (const char* p = pattern; *p; ++p)
        kinds.push_back(*p == 'S'   ? kSkip
                        : *p == 'i' ? kIntra4x4
                        : *p == 'I' ? kIntra16x16
                        : *p == '>' ? kP16x16
                        : *p == '-' ? kP16x8
                        : *p == '|' ? kP8x16
                        : *p == 'P' ? kPcm
                                    : kP8x8);
    return kinds;
}

// The outside check's streams: an IDR picture of every intra kind and three P pictures of every
// partition and skips, over CAVLC, CABAC with each cabac_init_idc, and the 8x8 transform.
inline std::vector<StreamPlan> MiniStreamPlans()
{
    // QPs 2 and 49 lie near the ends of the range, so the clamp in Decide comes into play. One
    // I_PCM closes the first slice and the other sits inside the third, covering the CABAC restart
    // in both places.
    const PicturePlan idr = {true, {{0, 2}, {7, 49}, {13, 26}}, Kinds("iIiIIiPIIiIiiIiPiIIi")};
    const PicturePlan p1 = {false, {{0, 30}, {10, 20}}, Kinds("S>-|+iISS>+|-IiP>S+-")};
    const PicturePlan p2 = {false, {{0, 49}}, Kinds("+-|>SSSiI+++|||---S>")};
    const PicturePlan p3 = {false, {{0, 2}, {4, 40}}, Kinds("SSSSSS>>>>SSSS+++SSS")};
    return {
        {"mbwriter_cavlc.264", false, 0, false, {idr, p1, p2, p3}},
        {"mbwriter_cabac0.264", true, 0, false, {idr, p1, p2, p3}},
        {"mbwriter_cabac1.264", true, 1, true, {idr, p2, p1}},
        {"mbwriter_cabac2.264", true, 2, false, {idr, p3, p2}},
        {"mbwriter_cavlc8x8.264", false, 0, true, {idr, p2, p1}},
    };
}

}  // namespace rux::h264mini
