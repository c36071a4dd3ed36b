// The SEI NAL units the encoder's owner sends in front of intra pictures: scalability information
// and the codec version, plus the layers-not-present and TL0 index messages. Each is rebuilt from
// the layers of the last coded picture; the owner calls between pictures, so no lock is taken.

#include <cstring>

#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264HighLevel.h"
#include "RuxH264Sei.h"
#include "RuxH264Status.h"
#include "RuxLog.h"
#include "RuxString.h"
#include "RuxVersion.h"

namespace
{
constexpr uint8_t kSeiNalUnitType = 6;

const uint8_t kCodecVersionUuid[RUX_H264_SEI_UUID_BYTES] = {'N', 'a', 'b', 'r', 'o', 'C', 'o', 'd',
                                                            'e', 'c', 'V', 'e', 'r', 'N', 'u', 'm'};

uint32_t TemporalLevels(uint32_t tMode)
{
    return tMode > 2 ? 4 : (tMode == 2 ? 3 : 1);
}

void FillScalabilityInfo(RuxH264Encoder* x)
{
    RuxH264ScalabilityInfo& info = x->scalabilityInfo;
    const uint32_t f = x->frameRate;
    uint32_t n = 0;
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        const sqLyrData* l = x->sqLyr[k];
        const uint32_t q = TemporalLevels(l->tMode);
        const uint32_t dq = 16u * l->dependency_id + l->quality_id;
        const uint32_t refDqId =
            l->refLayer ? 16u * l->refLayer->dependency_id + l->refLayer->quality_id : 0;
        for (uint32_t t = 0; t < q && n < RUX_H264_SEI_MAX_LAYERS; ++t, ++n)
        {
            RuxH264ScalabilityLayerInfo& e = *info.layers[n];
            e.layer_id = static_cast<uint16_t>(128 * l->dependency_id + 8 * l->quality_id + t);
            e.dependency_id = l->dependency_id;
            e.quality_id = l->quality_id;
            e.temporal_id = static_cast<uint8_t>(t);
            e.frm_rate_info_present_flag = 1;
            e.constant_frm_rate_idc = 1;
            uint32_t rate = 256 * f;
            if (t == 0)
                rate = 256 * f / (x->rateDivisor[k] * q);
            else if (t == 1 && q == 4)
                rate = 256 * f / 4;
            else if (t == 2)
                rate = 512 * f / q;
            e.avg_frm_rate = static_cast<uint16_t>(rate);
            e.frm_size_info_present_flag = 1;
            e.frm_width_in_mbs_minus1 = static_cast<uint16_t>(l->mbWidth - 1);
            e.frm_height_in_mbs_minus1 = static_cast<uint16_t>(l->mbHeight - 1);
            e.layer_dependency_info_present_flag = 1;
            const auto below = static_cast<uint16_t>(dq - 1 - refDqId);
            if (k == 0)
            {
                e.num_directly_dependent_layers = t == 0 ? 0 : 1;
                e.directly_dependent_layer_id_delta_minus1[0] = 0;
            }
            else if (t == 0)
            {
                e.num_directly_dependent_layers = 1;
                e.directly_dependent_layer_id_delta_minus1[0] = below;
            }
            else
            {
                e.num_directly_dependent_layers = 2;
                e.directly_dependent_layer_id_delta_minus1[0] = 0;
                e.directly_dependent_layer_id_delta_minus1[1] = below;
            }
            e.parameter_sets_info_present_flag = 1;
            e.num_seq_parameter_sets = 0;
            e.seq_parameter_set_id_delta[0] = static_cast<uint16_t>(x->spsId[k]);
            e.num_subset_seq_parameter_sets = 0;
            e.subset_seq_parameter_set_id_delta[0] = static_cast<uint16_t>(x->spsId[k]);
            e.num_pic_parameter_sets_minus1 = 0;
            e.pic_parameter_set_id_delta[0] = l->pps ? l->pps->pic_parameter_set_id : 0;
        }
    }
    info.num_layers_minus1 = static_cast<uint16_t>(n == 0 ? 0 : n - 1);
}

// "codecVersion:a.b.c.d" as user data under the codec-version identifier.
uint32_t PutCodecVersion(RuxH264Encoder* x, RuxBitstream* bs)
{
    RuxString text;
    if (!RuxStringConstructFormatted(&text, x->allocator, "%u:", x->cfg.codecVersion))
        return 0;
    const RuxVersion sdk = RuxGetSdkVersion();
    uint32_t bits = 0;
    RuxH264SeiUserDataUnregistered data;
    if (RuxVersionAppendToString(&sdk, &text))
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxH264EncoderSettingsLogCategory,
                "Putting unregistered SEI message (id %.16s, value: %s) into bitstream ",
                reinterpret_cast<const char*>(kCodecVersionUuid), text.buffer);
        if (RuxH264SeiUserDataUnregisteredConstruct(
                &data, kCodecVersionUuid, reinterpret_cast<const uint8_t*>(text.buffer),
                static_cast<uint32_t>(text.length), x->allocator))
        {
            bits = RuxPutSeiUserDataUnregistered(&data, bs);
            RuxH264SeiUserDataUnregisteredDestruct(&data);
        }
    }
    RuxStringDestruct(&text);
    return bits;
}

// The TL0 index of the first layer's picture, nested for the layers of this access unit: a
// nesting message (type 30) sized by its header, then the TL0 index message, as readers expect.
uint32_t PutNestedTl0Index(RuxH264Encoder* x, RuxBitstream* bs)
{
    RuxH264ScalableNesting nesting = {};
    nesting.num_layer_representations_minus1 = static_cast<uint16_t>(x->numSQLyrs - 1);
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        nesting.sei_dependency_id[k] = x->sqLyr[k]->dependency_id;
        nesting.sei_quality_id[k] = x->sqLyr[k]->quality_id;
    }
    nesting.sei_temporal_id = x->sqLyr[0]->temporal_id;
    uint8_t header[16];
    RuxBitstream headerBits;
    RuxBitstreamConstruct(&headerBits, header, sizeof header);
    if (RuxPutSeiScalableNesting(&nesting, &headerBits) == 0)
        return 0;
    const size_t bytes = headerBits.position / 8;
    uint32_t bits = RuxPutBits(bs, static_cast<uint32_t>(bytes), 8);  // at most 7 bytes
    for (size_t i = 0; i < bytes; ++i) bits += RuxPutBits(bs, header[i], 8);
    bits += RuxPutBits(bs, RUX_H264_SEI_TL0_DEP_REP_INDEX, 8);
    const RuxH264Tl0DepRepIndex tl0 = {x->sqLyr[0]->tl0Index};
    const uint32_t tl0Bits = RuxPutSeiTl0DepRepIndex(bs, &tl0);
    return tl0Bits == 0 ? 0 : bits + tl0Bits;
}
}  // namespace

uint32_t RuxH264EncoderGetSei_(RuxH264Encoder* x, uint32_t type, RuxDataBuffer* buffer)
{
    if (!x)
        return RUX_H264_STATUS_InvalidCodec;
    if (!x->layersReady || x->numSQLyrs == 0 || !x->scalabilityInfoReady)
        return RUX_H264_STATUS_GeneralError;
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer->data, RuxDataBufferGetCapacity(buffer));
    if (x->cfg.startCodes)
    {
        RuxPutBits(&bs, 1, 32);
        bs.preventionMark = 4;
    }
    RuxPutNalUnitHeader(&bs, 0, kSeiNalUnitType);
    // Nesting is message type 30 on the wire; 34 is the owner's name for "nested TL0 index".
    const uint32_t wireType =
        type == RUX_H264_SEI_TL0_DEP_REP_INDEX ? RUX_H264_SEI_SCALABLE_NESTING : type;
    RuxPutBits(&bs, wireType, 8);
    if (bs.marks & RUX_BITSTREAM_OVERFLOW)
        return RUX_H264_STATUS_BufferTooSmall;
    uint32_t bits = 1;
    switch (type)
    {
        case RUX_H264_SEI_USER_DATA_UNREGISTERED:
            bits = PutCodecVersion(x, &bs);
            break;
        case RUX_H264_SEI_SCALABILITY_INFO:
            FillScalabilityInfo(x);
            bits = RuxPutSeiScalabilityInfo(&bs, &x->scalabilityInfo);
            break;
        case RUX_H264_SEI_LAYERS_NOT_PRESENT:
        {
            const RuxH264LayersNotPresent none = {};
            bits = RuxPutSeiLayersNotPresent(&bs, &none);
            break;
        }
        case RUX_H264_SEI_TL0_DEP_REP_INDEX:
            bits = PutNestedTl0Index(x, &bs);
            break;
        default:
            break;
    }
    RuxPutTrailingBits(&bs);
    RuxPutEmulationPreventionBytes(&bs);
    // A unit longer than the buffer is refused rather than cut: its tail would be lost.
    if (bs.marks & RUX_BITSTREAM_OVERFLOW)
        return RUX_H264_STATUS_BufferTooSmall;
    if (bits == 0)
        return RUX_H264_STATUS_InvalidSeiBitstream;
    buffer->length = bs.position / 8;
    return RUX_H264_STATUS_Success;
}
