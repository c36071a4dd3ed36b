// The read-only queries on a running decoder and the codec version.
#include "RuxAssert.h"
#include "RuxH264Decoder.h"
#include "RuxH264Log.h"

namespace
{
// ITU-T H.264 Table E-1, aspect_ratio_idc 1..16.
constexpr uint16_t kSampleAspectRatios[16][2] = {
    {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},  {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},
};
constexpr uint8_t kExtendedSar = 255;

// Layers count from 0, so with two layers to decode 0 and 1 pass, while layer 2 is refused and the
// log names 1 as the highest. Callers hold the decoder's mutex across this check and the use of
// the index.
bool LayerDecoded(const RuxH264Decoder* decoder, uint32_t layer)
{
    if (layer < decoder->numSLyrsToDecode)
        return true;
    RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(),
            "DQ layer (%u) is greater than that is supported by the decoder (%u)", layer,
            decoder->numSLyrsToDecode - 1);
    return false;
}

// The layer's SPS, or null after logging that there is none.
const RuxH264Sps* LayerSps(const RuxH264Decoder* decoder, uint32_t layer)
{
    // The index is not checked here, so LayerDecoded must have accepted the layer first.
    const RuxH264Sps* sps = decoder->curLyrList[layer]->sps;
    if (!sps)
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(),
                "No SPS is available for the dependency layer (%u)", layer);
    return sps;
}
}  // namespace

uint32_t RuxH264DecoderGetMaxSLyrs(RuxH264Decoder* decoder)
{
    // The null check must come before the lock, because the mutex is a member of the decoder.
    if (!decoder)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s", "Invalid decoder");
        return 0;
    }
    RuxMutexGuard lock(&decoder->mutex);
    return decoder->maxSLyrs;
}

uint32_t RuxH264DecoderGetSLyrWidth(RuxH264Decoder* decoder, uint32_t layer)
{
    RuxMutexGuard lock(&decoder->mutex);
    // An accepted layer that has not been set up yet also answers 0, so 0 alone does not tell a
    // refused layer from an early call.
    return LayerDecoded(decoder, layer) ? decoder->curLyrList[layer]->width : 0;
}

uint32_t RuxH264DecoderGetSLyrHeight(RuxH264Decoder* decoder, uint32_t layer)
{
    RuxMutexGuard lock(&decoder->mutex);
    return LayerDecoded(decoder, layer) ? decoder->curLyrList[layer]->height : 0;
}

uint32_t RuxH264DecoderGetSLyrCropOffsets(RuxH264Decoder* decoder, uint32_t layer, uint16_t* left,
                                          uint16_t* right, uint16_t* top, uint16_t* bottom)
{
    RuxMutexGuard lock(&decoder->mutex);
    if (!LayerDecoded(decoder, layer))
        return RUX_H264_STATUS_InvalidSpatialLayer;
    const RuxH264Sps* sps = LayerSps(decoder, layer);
    if (!sps)
        return RUX_H264_STATUS_SpsNotAssigned;
    // Offsets count chroma samples: two luma samples each in 4:2:0.
    *left = static_cast<uint16_t>(sps->frame_crop_left_offset * 2);
    *right = static_cast<uint16_t>(sps->frame_crop_right_offset * 2);
    *top = static_cast<uint16_t>(sps->frame_crop_top_offset * 2);
    *bottom = static_cast<uint16_t>(sps->frame_crop_bottom_offset * 2);
    return RUX_H264_STATUS_Success;
}

// Both outputs are zeroed before the checks, so a refused layer, a missing SPS or an idc that
// neither branch below handles leaves 0:0 instead of the caller's old values.
uint32_t RuxH264DecoderVuiGetSampleAspectRatio(RuxH264Decoder* decoder, uint32_t layer,
                                               uint16_t* sarWidth, uint16_t* sarHeight)
{
    *sarWidth = 0;
    *sarHeight = 0;
    RuxMutexGuard lock(&decoder->mutex);
    if (!LayerDecoded(decoder, layer))
        return RUX_H264_STATUS_InvalidSpatialLayer;
    const RuxH264Sps* sps = LayerSps(decoder, layer);
    if (!sps)
        return RUX_H264_STATUS_SpsNotAssigned;
    const uint8_t idc = sps->vui.aspect_ratio_idc;
    // The table starts at idc 1, hence the shift by one: idc 2 reads row 1, which is 12:11. Values
    // 0 and 17 to 254 match neither branch and return Success with 0:0.
    if (idc >= 1 && idc <= 16)
    {
        *sarWidth = kSampleAspectRatios[idc - 1][0];
        *sarHeight = kSampleAspectRatios[idc - 1][1];
    }
    else if (idc == kExtendedSar)
    {
        *sarWidth = sps->vui.sar_width;
        *sarHeight = sps->vui.sar_height;
    }
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecoderGetRYuv420Image(RuxH264Decoder* decoder, uint32_t layer,
                                       RuxYuv420Image* image)
{
    RuxMutexGuard lock(&decoder->mutex);
    if (!LayerDecoded(decoder, layer))
        return RUX_H264_STATUS_InvalidSpatialLayer;
    // With no entries the subtraction below would index outside refRowOf. Otherwise the last entry
    // is the one used.
    if (decoder->numRefEntries == 0)
        return RUX_H264_STATUS_NoDecodedImage;
    RuxH264SQLyrData** row = decoder->refRowOf[decoder->numRefEntries - 1];
    // A row can be present before its layer has a picture, so each pointer is tested before the
    // next one is followed.
    if (!row || !row[layer] || !row[layer]->reconPic)
        return RUX_H264_STATUS_NoDecodedImage;
    RuxYuv420ImageAssign(image, &row[layer]->reconPic->image);
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecoderGetActiveCodecVersion(RuxH264Decoder* x)
{
    RUX_ASSERT(x);
    RuxMutexGuard lock(&x->mutex);
    return x->activeCodecVersion;
}

uint32_t RuxH264DecoderSetActiveCodecVersion(RuxH264Decoder* decoder, uint32_t version)
{
    // Here 1 means accepted and 0 refused, the reverse of the status codes, where 0 is Success. A
    // refused version leaves the active one as it was.
    if (version > RUX_H264_DEC_MAX_CODEC_VERSION)
        return 0;
    RuxMutexGuard lock(&decoder->mutex);
    decoder->activeCodecVersion = version;
    return 1;
}

uint32_t RuxH264DecoderGetMaxCodecVersion(void)
{
    return RUX_H264_DEC_MAX_CODEC_VERSION;
}
