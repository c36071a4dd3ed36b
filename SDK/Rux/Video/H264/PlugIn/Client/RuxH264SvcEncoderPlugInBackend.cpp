// The real encoder behind the plug-in's encoder table.
//
// The per-picture queries are asked by the slice callbacks while the encode call holds the
// encoder's lock and waits for its slice tasks, so they read the encoder's layer records without
// that lock (the encoder writes them only between pictures). Its own locked getters would
// deadlock there as soon as a second slice task calls them.

#include "RuxH264SvcEncoderPlugIn.h"

namespace
{
RuxH264Encoder* Enc(void* encoder)
{
    return static_cast<RuxH264Encoder*>(encoder);
}

uint32_t Encode(void* encoder, const uint32_t* requestedKinds, const RuxYuv420Image* image,
                RuxH264EncOutputBufferCallback outputBuffer, RuxH264EncDeliveryCallback deliver,
                void* userData, int32_t sendRate, uint64_t frameAgeNs)
{
    return RuxH264EncoderEncodeFromYuv420Image(Enc(encoder), requestedKinds, image, outputBuffer,
                                               deliver, userData, sendRate, nullptr, frameAgeNs);
}

uint32_t GetNumSLyrs(void* encoder)
{
    return Enc(encoder)->numSLyrs;
}

uint32_t GetNumSQLyrs(void* encoder)
{
    return Enc(encoder)->numSQLyrs;
}

uint32_t GetNumSliceThreads(void* encoder)
{
    return RuxH264EncoderGetNumSliceThreads(Enc(encoder));
}

uint32_t IsSliceThreadDone(void* encoder, uint32_t thread)
{
    return RuxH264EncoderIsSliceThreadDone(Enc(encoder), thread);
}

uint32_t GetSliceThreadSLyr(void* encoder, uint32_t thread)
{
    return RuxH264EncoderGetSliceThreadSLyr(Enc(encoder), thread);
}

// The layer record of SQ layer k, or null.
const sqLyrData* LayerOf(void* encoder, uint32_t k)
{
    RuxH264Encoder* x = Enc(encoder);
    return k < RUX_H264_MAX_SQ_LYRS && k < x->numSQLyrs ? x->sqLyr[k] : nullptr;
}

// One field of SQ layer k's record, 0 for a layer the encoder does not have.
template <auto Field>
uint32_t LayerField(void* encoder, uint32_t layer)
{
    const sqLyrData* l = LayerOf(encoder, layer);
    return l ? l->*Field : 0;
}

uint32_t GetPrefixNal(void* encoder, RuxDataBuffer* buffer)
{
    return RuxH264EncoderGetPrefixNal_(Enc(encoder), buffer);
}

uint32_t GetSei(void* encoder, uint32_t payloadType, RuxDataBuffer* buffer)
{
    return RuxH264EncoderGetSei_(Enc(encoder), payloadType, buffer);
}

// With one quality layer per spatial layer (the only kind the encoder builds) the SQ index of a
// spatial layer is the spatial layer itself.
uint32_t GetNumParamSets(void* encoder, uint32_t sLyr)
{
    RuxH264Encoder* x = Enc(encoder);
    if (sLyr >= RUX_H264_MAX_SQ_LYRS || sLyr >= x->numSQLyrs || !x->paramSetNalReady[sLyr])
        return 0;
    return x->numParamSets[sLyr];
}

const RuxDataBuffer* GetParamSet(void* encoder, uint32_t sLyr, uint32_t i)
{
    return &Enc(encoder)->paramSetNal[sLyr][i];
}

uint32_t SetPacketOverhead(void* encoder, uint32_t sqLyr, uint32_t tLyr, uint32_t bits)
{
    return RuxH264EncoderSetPacketOverhead(Enc(encoder), sqLyr, tLyr, bits);
}
}  // namespace

const RuxH264SvcEncoderBackend RuxH264SvcEncoderPlugInRealEncoder = {
    Encode,
    GetNumSLyrs,
    GetNumSQLyrs,
    GetNumSliceThreads,
    IsSliceThreadDone,
    GetSliceThreadSLyr,
    LayerField<&sqLyrData::dependency_id>,
    LayerField<&sqLyrData::quality_id>,
    LayerField<&sqLyrData::temporal_id>,
    LayerField<&sqLyrData::idr_flag>,
    LayerField<&sqLyrData::tl0Index>,
    LayerField<&sqLyrData::idr_pic_id>,
    LayerField<&sqLyrData::frameQp>,
    GetPrefixNal,
    GetSei,
    GetNumParamSets,
    GetParamSet,
    SetPacketOverhead,
};
