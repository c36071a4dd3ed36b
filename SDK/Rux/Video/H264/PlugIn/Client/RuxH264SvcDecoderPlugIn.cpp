// The decoder plug-in: its operation table, the decode operation and the packet tracker hookup
// (PACSI and SEI of every STAP-A, retransmission and intra requests).

#include "RuxH264SvcDecoderPlugIn.h"

#include "RuxH264HighLevel.h"
#include "RuxH264PlugIn.h"
#include "RuxH264Rtp.h"
#include "RuxH264Sei.h"
#include "RuxH264Status.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSvcDecoderInternal.h"

namespace
{
using rux::svcdecoder::Lock;

#define RUX_PLUGIN_LOG(level, ...) \
    RUX_LOG((level), g_ruxH264SvcDecoderPlugInLogCategory, __VA_ARGS__)
#define RUX_NACK_LOG(level, ...) \
    RUX_LOG((level), g_ruxH264SvcDecoderPlugInNackLogCategory, __VA_ARGS__)

// The inverse of RuxH264SvcDecoderPlugInFromDecoder, for calls that take the generic decoder.
RuxDecoder* Base(RuxH264SvcDecoderPlugIn* p)
{
    return &p->baseSvcDecoder.baseClass;
}

uint32_t SourceId(const RuxH264SvcDecoderPlugIn* p)
{
    return p->baseSvcDecoder.sourceId;
}

const char* ReasonName(RuxH264SvcPacketTrackerState reason)
{
    // Indexed by the numeric value of the state, so the order must follow the enumeration. Values
    // 0 to 7 have a name; 8 and above fall through to "unknown reason" instead of reading past the
    // table.
    static const char* const kNames[] = {
        "unmentioned", "missing", "tentative missing", "received",
        "not needed",  "purged",  "tentative purged",  "tracker destructed",
    };
    return reason < sizeof(kNames) / sizeof(kNames[0]) ? kNames[reason] : "unknown reason";
}

// Tracker callback that turns a gap into a retransmission request. The user data is the plug-in
// pointer handed over at construction. The tracker is fed and destructed with the decoder's Lock
// held, so a callback made during those calls runs under that lock.
bool SvcPacketNeeded(RuxH264SvcPacketTracker* tracker, uint16_t seq)
{
    auto* p = static_cast<RuxH264SvcDecoderPlugIn*>(RuxH264SvcPacketTrackerGetUserData(tracker));
    RUX_NACK_LOG(RUX_LOG_DEBUG, "SVC tracker indicated RTP packet %u needed for source %u", seq,
                 SourceId(p));
    RuxDecoderSendNack(Base(p), seq);
    return true;
}

// Tracker callback that ends the wait for a packet. A purged packet gets two actions: its request
// is withdrawn and then an intra frame is requested. A tentatively purged one only has its request
// withdrawn.
void SvcPacketNotNeeded(RuxH264SvcPacketTracker* tracker, uint16_t seq,
                        RuxH264SvcPacketTrackerState reason)
{
    auto* p = static_cast<RuxH264SvcDecoderPlugIn*>(RuxH264SvcPacketTrackerGetUserData(tracker));
    const bool purged = reason == RUX_H264_SVC_PACKET_TRACKER_PURGED;
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, g_ruxH264SvcDecoderPlugInNackLogCategory))
        RUX_NACK_LOG(RUX_LOG_DEBUG,
                     "SVC tracker indicated RTP packet %u not needed for source %u: %s.%s", seq,
                     SourceId(p), ReasonName(reason), purged ? "  Requesting Intra." : "");
    if (reason == RUX_H264_SVC_PACKET_TRACKER_RECEIVED)
    {
        // The receiver withdraws a request when the packet arrives; one that still asks (a
        // receiver that did not see the packet first) is told to stop rather than trusted.
        if (RuxDecoderIsSendingNack(Base(p), seq))
        {
            RUX_NACK_LOG(RUX_LOG_WARNING,
                         "Receiver still requesting received RTP packet %u for source %u: "
                         "withdrawing the request.",
                         seq, SourceId(p));
            RuxDecoderClearNack(Base(p), seq);
        }
    }
    else
    {
        // For reasons other than received, the request is withdrawn without first asking whether
        // one is open.
        RuxDecoderClearNack(Base(p), seq);
    }
    if (purged)
        RuxDecoderSendFir(Base(p));
}

// The SEI records one packet carried.
struct PacketSei
{
    RuxH264ScalabilityInfo ssei;
    RuxH264LayersNotPresent lnp;
    bool haveSsei = false;
    bool haveLnp = false;

    // May be called again without harm: clearing the flag prevents a second destruct.
    void DropSsei()
    {
        if (haveSsei)
            RuxH264ScalabilityInfoDestruct(&ssei);
        haveSsei = false;
    }
    void DropLnp()
    {
        if (haveLnp)
            RuxH264LayersNotPresentDestruct(&lnp);
        haveLnp = false;
    }
    ~PacketSei()
    {
        DropSsei();
        DropLnp();
    }
};

// Unpacks one SEI unit into its RBSP, lists the payload types in it and parses the two kinds the
// tracker uses into *sei. True also covers a unit with neither kind; false means that a buffer,
// the unpacking or a parse failed, and the caller then does not track the packet. Since *sei is
// shared by all SEI units of the packet, a later unit can replace what an earlier one left.
bool ProcessSeiForTracker(RuxH264SvcDecoderPlugIn* p, const RuxDataBuffer* seiNal,
                          uint32_t seiIndex, PacketSei* sei)
{
    RuxAllocator* allocator = p->baseSvcDecoder.allocator;
    const uint32_t sourceId = SourceId(p);
    RuxDataBuffer rbsp;
    // The NAL unit's length is enough, because unpacking only removes bytes (the header and the
    // emulation prevention bytes).
    if (!RuxDataBufferConstruct(&rbsp, RuxDataBufferGetLength(seiNal), allocator))
    {
        RUX_NACK_LOG(RUX_LOG_INFO,
                     "Error constructing data buffer for RBSP for SEI %u for packet on source %u.",
                     seiIndex, sourceId);
        return false;
    }
    // Destructs the RBSP on every return below. It is declared after the construct check, so a
    // buffer that failed to construct is not destructed.
    struct Release
    {
        RuxDataBuffer* b;
        ~Release() { RuxDataBufferDestruct(b); }
    } release{&rbsp};
    uint8_t refIdc = 0, nalType = 0;
    bool moreUnits = false;
    uint32_t status = RuxH264NalToRbsp(seiNal, &rbsp, &refIdc, &nalType, &moreUnits, false);
    if (status != 0)
    {
        RUX_NACK_LOG(RUX_LOG_INFO,
                     "Error constructing RBSP for SEI %u for packet on source %u: %s (Err #%d)",
                     seiIndex, sourceId, RuxH264GetStatusString(status), static_cast<int>(status));
        return false;
    }
    uint32_t count = 0;
    // One entry per message; the index m into this array is also the message index given to the
    // parser.
    uint32_t types[RUX_H264_SEI_MAX_MESSAGES];
    status = RuxH264SeiGetPayloadTypes(&rbsp, &count, types);
    if (status != 0)
    {
        RUX_NACK_LOG(RUX_LOG_INFO, "Error scanning SEI %u for packet on source %u: %s (Err #%d)",
                     seiIndex, sourceId, RuxH264GetStatusString(status), static_cast<int>(status));
        return false;
    }
    for (uint32_t m = 0; m < count; ++m)
    {
        // Payload type 24 is the scalability information and 28 the layers not present.
        if (types[m] == 24)
        {
            // New scalability information also discards an earlier layers-not-present record.
            // Messages in the order 24, 28 therefore leave both records, while 28, 24 leave only
            // the scalability information.
            sei->DropSsei();
            sei->DropLnp();
            if (!RuxH264ScalabilityInfoConstruct(&sei->ssei, 1, allocator))
                return false;
            // Set before parsing, so that a failed parse can release the constructed record
            // through DropSsei.
            sei->haveSsei = true;
            status = RuxH264SeiParsePayload(&rbsp, m, 24, &sei->ssei);
            if (status != 0)
            {
                RUX_NACK_LOG(
                    RUX_LOG_INFO,
                    "Error parsing SSEI %u in SEI %u for packet on source %u: %s (Err #%d)", m,
                    seiIndex, sourceId, RuxH264GetStatusString(status), static_cast<int>(status));
                sei->DropSsei();
                return false;
            }
        }
        else if (types[m] == 28)
        {
            // Only its own kind is replaced: of two such messages the last one counts, and the
            // scalability information stays.
            sei->DropLnp();
            if (!RuxH264LayersNotPresentConstruct(&sei->lnp, 0, nullptr))
                return false;
            sei->haveLnp = true;
            status = RuxH264SeiParsePayload(&rbsp, m, 28, &sei->lnp);
            if (status != 0)
            {
                RUX_NACK_LOG(RUX_LOG_INFO,
                             "Error parsing LayersNotPresent SEI %u in SEI %u for packet on source "
                             "%u: %s (Err #%d)",
                             m, seiIndex, sourceId, RuxH264GetStatusString(status),
                             static_cast<int>(status));
                sei->DropLnp();
                return false;
            }
        }
    }
    return true;
}

// Feeds one packet to the tracker: *isRetransmission when the tracker saw it before,
// *dependencyId the dependency id of its PACSI (left alone without one).
void ProcessPacketForTracker(RuxH264SvcDecoderPlugIn* p, const RuxRtpHeader* rtpHeader,
                             const RuxDataBuffer* payload, bool* isRetransmission,
                             uint32_t* dependencyId)
{
    *isRetransmission = false;
    const uint32_t sourceId = SourceId(p);
    const int seq = RuxRtpHeaderGetSequenceNumber(rtpHeader);
    const uint8_t* bytes = RuxDataBufferGetDataConst(payload);
    // The length is tested first, so the first byte of an empty payload is not read. The low five
    // bits are the NAL unit type: 0x78 & 0x1F is 24, a STAP-A. Other packets return with both
    // outputs untouched by the tracker, and the caller still decodes them.
    if (RuxDataBufferGetLength(payload) == 0 || (bytes[0] & 0x1F) != 24)
    {
        RUX_NACK_LOG(RUX_LOG_DEBUG,
                     "Not tracking SVC packet rtpSeq %d received for source %u: not a STAP-A.", seq,
                     sourceId);
        return;
    }
    RuxAllocator* allocator = p->baseSvcDecoder.allocator;
    RuxDataBuffer stap;
    // The walk over the units moves the read position, and the caller goes on using the payload
    // afterwards, so the walk gets its own buffer object.
    if (!RuxDataBufferConstructCopy(&stap, payload))
    {
        RUX_NACK_LOG(RUX_LOG_DEBUG,
                     "Not tracking SVC packet rtpSeq %d received for source %u: unable to "
                     "construct payload copy.",
                     seq, sourceId);
        return;
    }
    RuxDataBufferSetBitPosition(&stap, 0);
    RuxDataBuffer nal;
    if (!RuxDataBufferConstruct(&nal, 0, allocator))
    {
        RUX_NACK_LOG(RUX_LOG_DEBUG,
                     "Not tracking SVC packet rtpSeq %d received for source %u: unable to "
                     "construct STAP-A NAL buffer.",
                     seq, sourceId);
        RuxDataBufferDestruct(&stap);
        return;
    }
    // Holds a constructed value only while havePacsi is true.
    RuxH264Pacsi pacsi;
    bool havePacsi = false;
    PacketSei sei;
    bool seiFailed = false;
    bool error = false;
    // The loop ends both after the last unit and on a malformed one; only the error flag, tested
    // after the loop, tells them apart.
    for (uint32_t index = 0; RuxH264RtpPacketGetNextNalFromStapA(&stap, &nal, &error); ++index)
    {
        // An empty unit gets type 0, which matches neither branch below and is skipped.
        const uint8_t type =
            RuxDataBufferGetLength(&nal) ? RuxDataBufferGetDataConst(&nal)[0] & 0x1F : 0;
        // A PACSI (type 30) counts only as the first unit of the packet.
        if (index == 0 && type == 30)
        {
            if (RuxH264PacsiPeek(&pacsi, &nal, allocator))
            {
                // The Y bit says that the TL0PICIDX and IDRPICID fields are present. A PACSI
                // without it is destructed at once, because the cleanup at the end covers only one
                // that was kept.
                if (pacsi.y)
                    havePacsi = true;
                else
                    RuxH264PacsiDestruct(&pacsi);
            }
        }
        else if (type == 6 && !ProcessSeiForTracker(p, &nal, index, &sei))
        {
            // Stops the walk but does not return, so the buffers and a kept PACSI still pass
            // through the cleanup below.
            seiFailed = true;
            break;
        }
    }
    // The first matching case decides the message: a packet with no usable PACSI and a broken SEI
    // is reported as having no PACSI.
    if (error)
    {
        RUX_NACK_LOG(RUX_LOG_DEBUG,
                     "Not tracking SVC packet rtpSeq %d received for source %u: error parsing "
                     "STAP-A.",
                     seq, sourceId);
    }
    else if (!havePacsi)
    {
        RUX_NACK_LOG(RUX_LOG_DEBUG,
                     "Not tracking SVC packet rtpSeq %d received for source %u: no PACSI (or PACSI "
                     "without Y bit).",
                     seq, sourceId);
    }
    else if (seiFailed)
    {
        RUX_NACK_LOG(RUX_LOG_DEBUG,
                     "Not tracking SVC packet rtpSeq %d received for source %u: error parsing SEI.",
                     seq, sourceId);
    }
    else
    {
        const RuxH264SvcNalHeader& h = pacsi.header;
        RUX_NACK_LOG(RUX_LOG_DEBUG,
                     "Tracking SVC packet rtpSeq %d received for source %u: t %d, d %d, q %d, idr "
                     "%d, tl0 %d%s%s%s%s%s",
                     seq, sourceId, h.temporalId, h.dependencyId, h.qualityId, pacsi.idrPicId,
                     pacsi.tl0PicIdx, pacsi.s ? ", S" : "", pacsi.e ? ", E" : "",
                     h.idrFlag ? ", I" : "", sei.haveSsei ? ", SSEI" : "",
                     sei.haveLnp ? ", LNPSEI" : "");
        bool consistent;
        {
            // Only the tracker call needs the lock; the parsing above works on this call's own
            // objects. The inner block releases it before the logging and the intra request below.
            Lock lock(&p->baseSvcDecoder);
            // A null record tells the tracker that the packet carried no such SEI.
            consistent = RuxH264SvcPacketTrackerTrackPacket(
                &p->packetTracker, static_cast<uint16_t>(seq), &pacsi,
                sei.haveSsei ? &sei.ssei : nullptr, sei.haveLnp ? &sei.lnp : nullptr,
                isRetransmission);
        }
        if (!consistent)
        {
            RUX_NACK_LOG(RUX_LOG_DEBUG,
                         "Tracker reported inconsistency while tracking SVC packet rtpSeq %d "
                         "received for source %u.  Requesting Intra.",
                         seq, sourceId);
            // An intra frame gives the decoder a fresh start when the tracker's view of the stream
            // no longer fits.
            RuxDecoderSendFir(Base(p));
        }
    }
    // Runs even when the packet was not tracked because of a broken unit or SEI, so its bytes are
    // still counted under the right dependency id.
    if (havePacsi)
    {
        *dependencyId = pacsi.header.dependencyId;
        RuxH264PacsiDestruct(&pacsi);
    }
    RuxDataBufferDestruct(&nal);
    RuxDataBufferDestruct(&stap);
}

// The answer is a constant, the same for every decoder; it serves both the operation table and
// RuxH264SvcDecoderGetMaxCodecVersion.
uint32_t MaxCodecVersion(RuxDecoder*)
{
    return RUX_H264_SVC_DECODER_MAX_CODEC_VERSION;
}
// A version given through the operation table has no effect;
// RuxH264SvcDecoderSetActiveCodecVersion is the way to reach the H.264 decoder.
void IgnoreCodecVersion(RuxDecoder*, uint32_t) {}
}  // namespace

// The cast is valid only while baseSvcDecoder is the first member of the plug-in and baseClass the
// first member of that, so that all three share one address. The decoder must also be one made by
// this plug-in.
RuxH264SvcDecoderPlugIn* RuxH264SvcDecoderPlugInFromDecoder(RuxDecoder* decoder)
{
    return reinterpret_cast<RuxH264SvcDecoderPlugIn*>(decoder);
}

const RuxDecoderPlugInOps* RuxH264SvcDecoderPlugInGetOps(void)
{
    // Filled by position, so the entries must follow the member order of RuxDecoderPlugInOps. One
    // table serves all decoders and lives as long as the process.
    static const RuxDecoderPlugInOps ops = {
        RuxH264SvcDecoderPlugInNew,
        RuxH264SvcDecoderPlugInDelete,
        RuxH264SvcDecoderPlugInDecode,
        nullptr,
        MaxCodecVersion,
        IgnoreCodecVersion,
        RuxH264SvcDecoderPlugInGetPacketCacheSize,
    };
    return &ops;
}

RuxH264SvcDecoderPlugIn* RuxH264SvcDecoderPlugInConstruct(RuxH264SvcDecoderPlugIn* p,
                                                          const RuxSource* source,
                                                          const RuxMedia* codec,
                                                          RuxClientReceiver* receiver,
                                                          void* userData, RuxAllocator* allocator)
{
    // The base comes first, because the tracker's callbacks reach the source id and the generic
    // decoder through it.
    if (!RuxSvcDecoderConstruct(&p->baseSvcDecoder, source, codec, receiver,
                                RuxH264SvcDecoderPlugInGetOps(), userData, allocator))
        return nullptr;
    if (!RuxH264SvcPacketTrackerConstruct(&p->packetTracker,
                                          RUX_H264_SVC_DECODER_PLUGIN_TRACKER_SLOTS,
                                          SvcPacketNeeded, SvcPacketNotNeeded, p, allocator))
    {
        // Undoes the finished half, so a null result leaves nothing constructed and the caller
        // only has to free the block.
        RuxSvcDecoderDestruct(&p->baseSvcDecoder);
        return nullptr;
    }
    return p;
}

void RuxH264SvcDecoderPlugInDestruct(RuxH264SvcDecoderPlugIn* p)
{
    {
        // The lock belongs to the base decoder, so the inner block must release it before the base
        // is destructed. The tracker goes first, while its callbacks can still use the base.
        Lock lock(&p->baseSvcDecoder);
        RuxH264SvcPacketTrackerDestruct(&p->packetTracker);
    }
    RuxSvcDecoderDestruct(&p->baseSvcDecoder);
}

RuxDecoder* RuxH264SvcDecoderPlugInNew(const RuxSource* source, const RuxMedia* codec,
                                       RuxClientReceiver* receiver, void* userData,
                                       RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(RuxH264SvcDecoderPlugIn));
    if (!block)
        return nullptr;
    auto* p = static_cast<RuxH264SvcDecoderPlugIn*>(block);
    // Construction does not free the block on failure; that is done here, with the same size as
    // the allocation.
    if (!RuxH264SvcDecoderPlugInConstruct(p, source, codec, receiver, userData, allocator))
    {
        RuxAllocatorDeallocate(allocator, block, sizeof(RuxH264SvcDecoderPlugIn));
        return nullptr;
    }
    return Base(p);
}

void RuxH264SvcDecoderPlugInDelete(RuxDecoder* decoder)
{
    RuxH264SvcDecoderPlugIn* p = RuxH264SvcDecoderPlugInFromDecoder(decoder);
    // Read before the destruct, since the pointer is stored inside the object being torn down.
    RuxAllocator* allocator = p->baseSvcDecoder.allocator;
    RuxH264SvcDecoderPlugInDestruct(p);
    RuxAllocatorDeallocate(allocator, p, sizeof(RuxH264SvcDecoderPlugIn));
}

// Takes one packet through the tracker, then the byte count, then the base decoder. False comes
// from a missing packet payload or from the base decoder.
bool RuxH264SvcDecoderPlugInDecode(RuxDecoder* decoder, const RuxRtpHeader* rtpHeader,
                                   RuxMediaPayload* mediaPayload)
{
    RuxH264SvcDecoderPlugIn* p = RuxH264SvcDecoderPlugInFromDecoder(decoder);
    RuxMediaDescription* description =
        RuxMediaPayloadGetDescription(mediaPayload, RUX_MEDIA_PAYLOAD_KEY_PKT);
    const RuxDataBuffer* payload =
        description ? RuxMediaDescriptionGetDataBuffer(description) : nullptr;
    if (!payload)
    {
        RUX_PLUGIN_LOG(RUX_LOG_ERROR, "Media payload missing packet payload");
        return false;
    }
    bool isRetransmission = false;
    // Stays 0 for a packet without a usable PACSI, so its bytes are counted under dependency id 0.
    uint32_t dependencyId = 0;
    ProcessPacketForTracker(p, rtpHeader, payload, &isRetransmission, &dependencyId);
    // Counted before the retransmission test, so repeated packets add to the received bytes as
    // well.
    RuxDecoderAddReceivedBytes(decoder, dependencyId,
                               static_cast<uint32_t>(RuxDataBufferGetLength(payload)));
    if (isRetransmission)
    {
        RUX_PLUGIN_LOG(RUX_LOG_DEBUG,
                       "RTP packet seq=%u (timestamp %lu) is a retransmission for source %u: "
                       "ignoring.",
                       RuxRtpHeaderGetSequenceNumber(rtpHeader),
                       static_cast<unsigned long>(RuxRtpHeaderGetTimestamp(rtpHeader)),
                       SourceId(p));
        // A packet the tracker has already seen is a success, not an error; passing it on would
        // feed the same data to the decoder twice.
        return true;
    }
    return RuxSvcDecoderProcessPacket(&p->baseSvcDecoder, rtpHeader, mediaPayload);
}

uint32_t RuxH264SvcDecoderPlugInGetPacketCacheSize(RuxDecoder* decoder)
{
    // In AVC mode there is no cache to report; otherwise the answer is the number of slots the
    // tracker was constructed with.
    return RuxH264SvcDecoderPlugInFromDecoder(decoder)->baseSvcDecoder.isAvc
               ? 0
               : RUX_H264_SVC_DECODER_PLUGIN_TRACKER_SLOTS;
}

// Forwards to the base decoder, which keeps the value; the getter below reads it from the same
// place.
void RuxH264SvcDecoderPlugInSetInterpolationType(RuxDecoder* decoder, uint32_t type)
{
    RuxSvcDecoderSetInterpolationType_(&RuxH264SvcDecoderPlugInFromDecoder(decoder)->baseSvcDecoder,
                                       type);
}

uint32_t RuxH264SvcDecoderPlugInGetInterpolationType(RuxDecoder* decoder)
{
    return RuxSvcDecoderGetInterpolationType_(
        &RuxH264SvcDecoderPlugInFromDecoder(decoder)->baseSvcDecoder);
}

uint32_t RuxH264SvcDecoderGetActiveCodecVersion(RuxDecoder* decoder)
{
    // The pointer is dereferenced in the next statement, so null is a caller error and not a case
    // with an answer.
    RUX_ASSERT(decoder != NULL);
    return RuxH264DecoderGetActiveCodecVersion(
        &RuxH264SvcDecoderPlugInFromDecoder(decoder)->baseSvcDecoder.decoder);
}

// Reaches the H.264 decoder inside the base decoder directly, and the result is that decoder's own
// return value.
uint32_t RuxH264SvcDecoderSetActiveCodecVersion(RuxDecoder* decoder, uint32_t version)
{
    RUX_ASSERT(decoder != NULL);
    return RuxH264DecoderSetActiveCodecVersion(
        &RuxH264SvcDecoderPlugInFromDecoder(decoder)->baseSvcDecoder.decoder, version);
}

uint32_t RuxH264SvcDecoderGetMaxCodecVersion(RuxDecoder* decoder)
{
    return MaxCodecVersion(decoder);
}
