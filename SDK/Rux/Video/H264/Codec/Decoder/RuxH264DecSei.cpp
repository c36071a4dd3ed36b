// RuxDecodeSei: the SEI messages the decoder keeps (scalability information and its companions)
// and the codec-version message the system's encoder sends.
#include <cstring>

#include "RuxH264DecNal.h"
#include "RuxH264DqTable.h"
#include "RuxH264Log.h"

namespace
{
#define SEI_LOG(function, ...)                                                             \
    (::rux::detail::LogUnionTest(RUX_LOG_DEBUG, RuxH264DecoderLogCategory())               \
         ? RuxLogDoFormatted_(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), RUX_SOURCE_PATH, \
                              __LINE__, (function), __VA_ARGS__)                           \
         : (void)0)

constexpr char kCodecVersionKey[] = "NabroCodecVerNum";
constexpr size_t kLogTextCap = 64;
constexpr uint32_t kMaxVersionDigitsValue = 0x7FFFFFFF;

uint32_t Refuse(const char* text)
{
    SEI_LOG("RuxDecodeSei", "%s", text);
    return RUX_H264_STATUS_InvalidSeiBitstream;
}

int DigitValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// An unsigned number in the base its prefix gives (0x hexadecimal, 0 octal, else decimal), read
// up to the first character that is no digit of that base; no digit at all reads as 0. Large
// values stop growing at INT32_MAX, which is refused as a version all the same.
uint32_t ParseVersion(const uint8_t* text, size_t length)
{
    uint32_t base = 10;
    size_t i = 0;
    if (length > 0 && text[0] == '0')
    {
        base = 8;
        if (length > 2 && (text[1] == 'x' || text[1] == 'X') && DigitValue(text[2]) < 16)
        {
            base = 16;
            i = 2;
        }
    }
    uint64_t value = 0;
    for (; i < length && DigitValue(text[i]) < static_cast<int>(base); ++i)
    {
        value = value * base + static_cast<uint32_t>(DigitValue(text[i]));
        if (value > kMaxVersionDigitsValue)
            value = kMaxVersionDigitsValue;
    }
    return static_cast<uint32_t>(value);
}

// A bit stream over exactly the payload, so a parser never reads into the next message.
RuxBitstream PayloadStream(const RuxBitstream* bs, uint32_t payloadSize)
{
    RuxBitstream payload;
    RuxBitstreamConstruct(&payload, bs->data + bs->byteIndex, payloadSize);
    return payload;
}

bool ParsedWhole(uint32_t bits, const RuxBitstream& payload, uint32_t payloadSize)
{
    return payload.marks == 0 && bits == 8 * payloadSize;
}

uint32_t DecodeUserData(RuxH264Decoder* d, RuxBitstream* payload, uint32_t payloadSize)
{
    RuxH264SeiUserDataUnregistered data;
    if (!RuxH264SeiUserDataUnregisteredConstructDefault(&data, d->allocator))
        return RUX_H264_STATUS_Success;
    const uint32_t bits = RuxGetSeiUserDataUnregistered(&data, payload, payloadSize);
    uint32_t status = RUX_H264_STATUS_Success;
    // A message that does not parse carries no version: the active one stays.
    if (ParsedWhole(bits, *payload, payloadSize))
        status = RuxH264DecoderGetNabroCodecVersionNumberFromSei(d, &data);
    RuxH264SeiUserDataUnregisteredDestruct(&data);
    return status;
}

uint32_t DecodeScalabilityInfo(RuxH264Decoder* d, RuxBitstream* payload, uint32_t payloadSize)
{
    RuxH264ScalabilityInfo* info = &d->scalabilityInfo;
    if (!info->allocator)
        info->allocator = d->allocator;
    if (!ParsedWhole(RuxGetSeiScalabilityInfo(info, payload), *payload, payloadSize))
    {
        RuxH264ScalabilityInfoDestruct(info);
        return Refuse("Invalid ScalabilityInfo SEI");
    }
    d->dqTableValid = 1;
    RuxH264DqTableBuild(&d->dqTable, info, nullptr);
    std::memset(&d->layersNotPresent, 0, sizeof d->layersNotPresent);
    return RUX_H264_STATUS_Success;
}

uint32_t DecodeLayersNotPresent(RuxH264Decoder* d, RuxBitstream* payload, uint32_t payloadSize)
{
    RuxH264LayersNotPresent* lnp = &d->layersNotPresent;
    if (!ParsedWhole(RuxGetSeiLayersNotPresent(lnp, payload), *payload, payloadSize))
    {
        std::memset(lnp, 0, sizeof *lnp);
        return Refuse("Invalid ScalabilityInfoLyrsNotPresent SEI");
    }
    d->dqTableValid = 1;
    RuxH264DqTableBuild(&d->dqTable, &d->scalabilityInfo, lnp);
    return RUX_H264_STATUS_Success;
}

uint32_t DecodeMessage(RuxH264Decoder* d, uint32_t type, RuxBitstream* payload, uint32_t size)
{
    switch (type)
    {
        case RUX_H264_SEI_USER_DATA_UNREGISTERED:
            return DecodeUserData(d, payload, size);
        case RUX_H264_SEI_SCALABILITY_INFO:
            return DecodeScalabilityInfo(d, payload, size);
        case RUX_H264_SEI_LAYERS_NOT_PRESENT:
            return DecodeLayersNotPresent(d, payload, size);
        case RUX_H264_SEI_SCALABLE_NESTING:
            if (ParsedWhole(RuxGetSeiScalableNesting(&d->scalableNesting, payload), *payload, size))
                return RUX_H264_STATUS_Success;
            std::memset(&d->scalableNesting, 0, sizeof d->scalableNesting);
            return Refuse("Invalid ScalableNesting SEI");
        case RUX_H264_SEI_TL0_DEP_REP_INDEX:
            if (ParsedWhole(RuxGetSeiTl0DepRepIndex(&d->tl0DepRepIdx, payload), *payload, size))
                return RUX_H264_STATUS_Success;
            return Refuse("Invalid Tl0PicIdx SEI");
        default:
            return RUX_H264_STATUS_UnsupportedSei;
    }
}
}  // namespace

std::string RuxH264DecEscapeForLog(const uint8_t* text, size_t length, size_t cap)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i)
    {
        const uint8_t c = text[i];
        const bool plain = c >= 0x20 && c < 0x7F && c != '|' && c != '\\';
        if (out.size() + (plain ? 1 : 4) > cap)
            break;
        if (plain)
            out.push_back(static_cast<char>(c));
        else
        {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

uint32_t RuxH264DecoderGetNabroCodecVersionNumberFromSei(RuxH264Decoder* decoder,
                                                         const RuxH264SeiUserDataUnregistered* data)
{
    if (std::memcmp(data->uuid_iso_iec_11578, kCodecVersionKey, RUX_H264_SEI_UUID_BYTES) != 0)
        return RUX_H264_STATUS_Success;
    const uint8_t* value = data->value;
    const size_t length = data->length;
    const void* colon = value ? std::memchr(value, ':', length) : nullptr;
    if (!colon)
        return RUX_H264_STATUS_Success;
    // The value comes from the peer's bitstream: logged escaped and short.
    const std::string shown = RuxH264DecEscapeForLog(value, length, kLogTextCap);
    SEI_LOG(__func__, "Received unregistered SEI message (id %s, value: %s) from bitstream",
            kCodecVersionKey, shown.c_str());
    const uint32_t version =
        ParseVersion(value, static_cast<size_t>(static_cast<const uint8_t*>(colon) - value));
    SEI_LOG(__func__, "Setting codec version to %d", static_cast<int32_t>(version));
    if (version > RUX_H264_DEC_MAX_CODEC_VERSION)
        return RUX_H264_STATUS_UnsupportedCodecVersion;
    decoder->activeCodecVersion = version == 0 ? RUX_H264_DEC_CODEC_VERSION : version;
    return RUX_H264_STATUS_Success;
}

uint32_t RuxDecodeSei(RuxH264Decoder* decoder, RuxBitstream* bs)
{
    do
    {
        uint32_t type = 0;
        uint32_t size = 0;
        if (RuxGetSeiPayloadType(bs, &type) == 0 || RuxGetSeiPayloadSize(bs, &size) == 0)
            return RUX_H264_STATUS_InvalidSeiBitstream;
        // The payload must lie inside the RBSP before any reader sees it.
        const size_t left = bs->byteIndex < bs->length ? bs->length - bs->byteIndex : 0;
        if (bs->lastByteBit != 0 || size > left)
            return RUX_H264_STATUS_InvalidSeiBitstream;
        RuxBitstream payload = PayloadStream(bs, size);
        const uint32_t status = DecodeMessage(decoder, type, &payload, size);
        if (status != RUX_H264_STATUS_Success)
            return status;
        RuxSkipBytes(bs, size);
        if (bs->byteIndex >= bs->length)
            return RUX_H264_STATUS_Success;
    } while (RuxMoreRbspData(bs));
    return RUX_H264_STATUS_Success;
}
