// Fuzzes the macroblock-layer parsers with slice data from the network: the macroblock loop of a
// 5x4 picture as the slice decoder runs it (skip flags or skip runs, one parser call per coded
// macroblock, end_of_slice_flag or the end of the data), under CABAC or CAVLC, for P, I, EP and
// EI slices with fixed parameter sets chosen by the first bytes. A layer with an upper layer
// takes its levels into a level picture. AddressSanitizer and UBSan check every access.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "RuxAllocator.h"
#include "RuxH264CabacDecoder.h"
#include "RuxH264DecMb.h"
#include "RuxH264MvPred.h"
#include "RuxOs.h"
#include "RuxUtils.h"

namespace
{
// Small enough for a short input to reach the last row, yet with edge and inner macroblocks, so
// neighbours are both present and absent.
constexpr uint32_t kWidth = 5;
constexpr uint32_t kHeight = 4;
constexpr uint32_t kMbs = kWidth * kHeight;

// Picks the slice's settings from two bytes.
void Configure(uint8_t a, uint8_t b, RuxH264SliceHeader* sh, RuxH264Pps* pps)
{
    static constexpr uint8_t kTypes[4] = {RUX_CODEC_SLICE_P, RUX_CODEC_SLICE_I, RUX_CODEC_SLICE_EP,
                                          RUX_CODEC_SLICE_EI};
    static constexpr uint8_t kRefs[4] = {0, 1, 3, 15};
    pps->entropy_coding_mode_flag = a & 1;
    sh->slice_type = kTypes[(a >> 1) & 3];
    sh->num_ref_idx_l0_active_minus1 = kRefs[(a >> 3) & 3];
    pps->transform_8x8_mode_flag = (a >> 5) & 1;
    const bool adaptive = (a >> 6) & 1;
    sh->adaptive_base_mode_flag = adaptive;
    sh->adaptive_motion_prediction_flag = adaptive;
    sh->adaptive_residual_prediction_flag = adaptive;
    sh->default_motion_prediction_flag = !adaptive;
    sh->default_residual_prediction_flag = (b >> 7) & 1;
    // The top bit of a picks a range whose start, 6, lies above its end, 3. Otherwise the range
    // starts at 0 and ends at 7 or, with bit 3 of b set, at 15.
    sh->scan_idx_start = (a >> 7) ? 6 : 0;
    sh->scan_idx_end = (a >> 7) ? 3 : static_cast<uint8_t>(7 + (b & 8));
    // The remainder keeps the index within 0 to 2: a b of 0x50 gives 5 % 3 = 2.
    sh->cabac_init_idc = static_cast<uint8_t>((b >> 4) % 3);
}

// Everything one slice needs, built afresh for each input so that no state carries over. layer
// points into this object's own vectors and pps, so a Picture must not be copied or moved, nor its
// vectors resized.
struct Picture
{
    Picture() : mbs(kMbs), avail(kMbs)
    {
        RuxH264InitMbRecords(mbs.data(), kMbs);
        RuxH264BuildMbAvailabilityMap(kWidth, kHeight, avail.data());
        layer.mbs = mbs.data();
        layer.avail = avail.data();
        layer.mbWidth = kWidth;
        layer.mbHeight = kHeight;
        layer.numMbs = kMbs;
        layer.pps = &pps;
    }
    ~Picture()
    {
        // The level picture is optional, and only a constructed one may be destroyed.
        if (levelPicBuilt)
            RuxH264PictureDestruct(&levelPicture);
    }

    std::vector<RuxH264MbInfo> mbs;
    std::vector<uint8_t> avail;
    RuxH264Pps pps{};
    RuxH264SQLyrData layer{};
    // Stands in for the neighbouring layer, below, above or both, as the input picks.
    RuxH264SQLyrData other{};
    RuxH264Picture levelPicture{};
    bool levelPicBuilt = false;
    std::unique_ptr<RuxH264SliceContext> slice = std::make_unique<RuxH264SliceContext>();
};

// Leaves the record as later macroblocks must find it: their contexts and coefficient counts are
// predicted from their neighbours, so a skipped one has to show no coefficients and no QP change.
void MarkSkipped(RuxH264MbInfo* mb)
{
    RuxH264ResetMbRecord(mb);
    mb->mbType = RUX_H264_MB_P_SKIP;
    mb->skip = 1;
    mb->base_mode_flag = 0;
    mb->mb_qp_delta = 0;
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    std::memset(mb->totalCoeffChroma, 0, sizeof mb->totalCoeffChroma);
}

// Decodes from address 0 until the picture is full, the slice ends, a parser call answers 0 or
// bs->marks becomes nonzero. The slice header, QP and bit stream must be set before the call, as
// the CABAC contexts are derived from them.
void RunSlice(Picture& pic, bool cabac, bool pLike)
{
    RuxH264SliceContext* slice = pic.slice.get();
    RuxBitstream* bs = &slice->rbsp;
    RuxH264CabacDecoder engine{};
    if (cabac)
    {
        RuxH264CabacInitContexts(slice->cabacContexts, slice->sliceHeader.slice_type, slice->qp,
                                 slice->sliceHeader.cabac_init_idc);
        RuxH264CabacDecoderInit(&engine, bs);
    }
    uint32_t mbAddr = 0;
    while (mbAddr < kMbs && bs->marks == 0)
    {
        RuxH264MbInfo* mb = &pic.mbs[mbAddr];
        if (pLike && cabac)
        {
            RuxH264MbNeighbourContext nb;
            // The skip flag's context depends on the neighbours' records, so they are loaded
            // before the flag is decoded.
            RuxH264LoadMbNeighbours(mb, pic.avail[mbAddr], kWidth, &nb);
            if (RuxH264CabacDecodeDecision(
                    &engine, bs, &slice->cabacContexts[RUX_H264_CABAC_MB_SKIP + nb.mbSkipCtx]))
            {
                MarkSkipped(mb);
                ++mbAddr;
                // Under CABAC an end-of-slice decision follows skipped macroblocks as well as
                // coded ones.
                if (RuxH264CabacDecodeTerminate(&engine, bs))
                    return;
                continue;
            }
        }
        else if (pLike)
        {
            uint32_t run = 0;
            RuxGetUe32(bs, &run);
            // A run comes before each coded macroblock: a run of 3 at address 4 skips 4 to 6 and
            // leaves 7 to be parsed. The address check cuts an oversized run, so 30 at address 15
            // stops at 20.
            for (; run > 0 && mbAddr < kMbs; --run) MarkSkipped(&pic.mbs[mbAddr++]);
            // A slice may end with a run, in which case no coded macroblock follows it.
            if (mbAddr == kMbs || !RuxMoreRbspData(bs))
                return;
            mb = &pic.mbs[mbAddr];
        }
        if (cabac)
        {
            // The parser takes the arithmetic decoder's state from the slice, while the skip and
            // end decisions here use the local engine. The state is handed over before the call
            // and taken back after it, or the two would fall out of step on the same bit stream.
            slice->cabacRange = engine.range;
            slice->cabacOffset = engine.offset;
        }
        RuxH264StartMacroblock(slice, mbAddr, pic.avail[mbAddr], kWidth);
        const uint32_t result = cabac ? RuxGetMbDataCabac(&pic.layer, slice, mbAddr)
                                      : RuxGetMbDataCavlc(&pic.layer, slice, mbAddr);
        if (result == 0)
            return;
        ++mbAddr;
        if (cabac)
        {
            engine.range = slice->cabacRange;
            engine.offset = slice->cabacOffset;
            if (RuxH264CabacDecodeTerminate(&engine, bs))
                return;
        }
        else if (!RuxMoreRbspData(bs))
        {
            return;
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxUtilsInitialize() && RuxOsInitialize();
    (void)initialized;
    if (size < 3)
        return 0;
    Picture pic;
    RuxH264SliceHeader& sh = pic.slice->sliceHeader;
    Configure(data[0], data[1], &sh, &pic.pps);
    // Keeps QP within the 0 to 51 of 8-bit H.264; a byte of 200 gives 44.
    pic.slice->qp = static_cast<uint8_t>(data[2] % 52);
    if (data[1] & 1)
        pic.layer.baseLayer = &pic.other;
    // The level picture is 80x64 samples. If it cannot be built, the slice simply runs without an
    // upper layer.
    if ((data[1] & 2) && RuxH264ResPictureConstruct(&pic.levelPicture, kWidth * 16, kHeight * 16, 0,
                                                    RuxAllocatorGetDefault()))
    {
        pic.levelPicBuilt = true;
        pic.layer.upperLayer = &pic.other;
        pic.layer.levelPic = &pic.levelPicture;
    }
    // A block of exactly the remaining length, so that AddressSanitizer sees a read past the slice
    // data. It must outlive RunSlice, which reads through the bit stream.
    std::vector<uint8_t> bytes(data + 3, data + size);
    RuxBitstreamConstruct(&pic.slice->rbsp, bytes.data(), bytes.size());
    const uint8_t type = sh.slice_type;
    const bool pLike = type == RUX_CODEC_SLICE_P || type == RUX_CODEC_SLICE_EP;
    RunSlice(pic, pic.pps.entropy_coding_mode_flag != 0, pLike);
    return 0;
}
