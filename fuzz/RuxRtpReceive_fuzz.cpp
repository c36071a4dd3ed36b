// Fuzzes what a media connection and its RTP session do with datagrams a peer sends, after the
// headers parse. Per input: a video media connection on the in-memory network (its packet
// transport, or its stream transport with the 16-bit length framing), protected by the SRTP
// plug-in, with the peer's description applied (destinations, remote keys, extension IDs); an
// owner that handles what arrives as a media client does (count, extension block into the
// bandwidth estimator, receive bit rate, RED, ULP FEC and retransmission unwrapping into a FEC
// receiver); and a sender's packet cache that answers NACKs with retransmissions.
//
// The input is a script: RTP from a small pool of sources (now and then from dozens at once) and
// payload types with chosen fields (CSRCs, extension block, padding, RED/FEC/RTX bodies), FEC
// packets the peer computes over its own media (some of which it loses), compound RTCP (reports,
// SDES, BYE, NACK, PLI, FIR, bandwidth feedback and free subpackets), all protected with the
// peer's own SRTP session so that they authenticate; raw bytes now and then, datagrams from a
// stranger and on the wrong port, framed packets cut at a chosen point; local sends (which fill
// the cache, some entries still queued), the cache's upkeep, local feedback requests, member
// removals, and the passing of virtual time, which runs the RTCP timers on this thread.
//
// Checked: every datagram the connection sends reads back as RTP of a local source or as compound
// RTCP (seen in clear by a crypto plug-in wrapped around the SRTP one); the statistics count what
// the owner counted and sent; the source filter counts each stranger's datagram once; a cache
// lookup answers only the asked number; FEC recovers only the protected source. ASan, UBSan and
// the SDK's assertions check the rest.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RuxAba.h"
#include "RuxFuzzInput.h"
#include "RuxMediaConnection.h"
#include "RuxMediaConnectionDescription.h"
#include "RuxMediaPayload.h"
#include "RuxMemoryTransport.h"
#include "RuxRedRtp.h"
#include "RuxRtcpPacket.h"
#include "RuxRtpPacketCache.h"
#include "RuxRtxPayload.h"
#include "RuxTime.h"
#include "RuxUlpFecReceiver.h"
#include "SrtpPlugIn.h"

namespace
{
constexpr RuxRtpSourceId kLocalSsrc = 0x5eed0001;
constexpr RuxRtpSourceId kLocalRtxSsrc = 0x5eed0002;
// Remote sources; the local ones and the local receiver (1) are in the pool to make collisions.
constexpr RuxRtpSourceId kPool[] = {0x0a0a0a0a, 0x0b0b0b0b, 0x0c0c0c0c, 0x0d0d0d0d,
                                    kLocalSsrc, 1,          0,          0xffffffff};
constexpr RuxRtpSourceId kMediaSource = kPool[0];
constexpr uint8_t kMediaPt = 96;
constexpr uint8_t kRedPt = 97;
constexpr uint8_t kFecPt = 98;
constexpr uint8_t kRtxPt = 99;
constexpr uint8_t kPayloadTypes[] = {kMediaPt, kRedPt, kFecPt, kRtxPt, 0, 127, kMediaPt, kRtxPt};
constexpr uint16_t kLocalPort = 5000;
constexpr uint16_t kPeerPort = 6000;

class Input : public RuxFuzzInput
{
public:
    using RuxFuzzInput::RuxFuzzInput;
    RuxRtpSourceId Source() { return kPool[U8() % std::size(kPool)]; }
};

void Put16(std::vector<uint8_t>* out, uint32_t v)
{
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>* out, uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v);
}
void PutBytes(std::vector<uint8_t>* out, Input* in, size_t n)
{
    size_t taken = 0;
    const uint8_t* at = in->Take(n, &taken);
    out->insert(out->end(), at, at + taken);
}

// A data buffer holding bytes (its own storage).
struct Buffer
{
    RuxDataBuffer b;
    Buffer(const void* data, size_t length)
    {
        if (!RuxDataBufferConstruct(&b, length, RuxAllocatorGetDefault()))
            std::abort();
        if (length)
            std::memcpy(RuxDataBufferGetData(&b), data, length);
        RuxDataBufferSetLength(&b, length);
    }
    explicit Buffer(const std::vector<uint8_t>& v) : Buffer(v.data(), v.size()) {}
    ~Buffer() { RuxDataBufferDestruct(&b); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

// ---- A crypto plug-in that sees every outgoing packet in clear, then lets SRTP protect it ----

RuxCryptoPlugIn* g_srtp = nullptr;

struct CheckedSession
{
    RuxCryptoSession base;  // first
    RuxCryptoSession* inner;
};
RuxCryptoSession* Inner(RuxCryptoSession* s)
{
    return reinterpret_cast<CheckedSession*>(s)->inner;
}

void CheckOutgoingRtp(const std::vector<uint8_t>& plain)
{
    Buffer packet(plain);
    RuxRtpHeader header;
    RuxDataBuffer payload;
    RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
    RuxDataBufferConstruct(&payload, 0, RuxAllocatorGetDefault());
    if (!RuxRtpHeaderParse(&header, &packet.b, &payload))
        std::abort();
    if (header.ssrc != kLocalSsrc && header.ssrc != kLocalRtxSsrc)
        std::abort();
    RuxDataBufferDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
}

void CheckOutgoingRtcp(const void* data, size_t length)
{
    RuxString text;
    RuxStringConstructCStrLen(&text, static_cast<const char*>(data), length,
                              RuxAllocatorGetDefault());
    RuxRtcpPacket packet;
    RuxRtcpPacketConstruct(&packet, RuxAllocatorGetDefault());
    if (!RuxRtcpPacketRead(&packet, &text))
        std::abort();
    RuxRtcpPacketDestruct(&packet);
    RuxStringDestruct(&text);
}

bool SetLocal(RuxCryptoSession* s, const RuxSrtpKeys* k, const RuxEncryption* e1,
              const RuxAuthentication* a1, const RuxEncryption* e2, const RuxAuthentication* a2)
{
    return RuxCryptoSessionSetLocalCryptoData(Inner(s), k, e1, a1, e2, a2);
}
bool SetRemote(RuxCryptoSession* s, const RuxSrtpKeys* k, const RuxEncryption* e1,
               const RuxAuthentication* a1, const RuxEncryption* e2, const RuxAuthentication* a2)
{
    return RuxCryptoSessionSetRemoteCryptoData(Inner(s), k, e1, a1, e2, a2);
}
bool AddLocal(RuxCryptoSession* s, uint32_t ssrc)
{
    return RuxCryptoSessionAddLocalSource(Inner(s), ssrc);
}
void RemoveLocal(RuxCryptoSession* s, uint32_t ssrc)
{
    RuxCryptoSessionRemoveLocalSource(Inner(s), ssrc);
}
void RemoveRemote(RuxCryptoSession* s, uint32_t ssrc)
{
    RuxCryptoSessionRemoveRemoteSource(Inner(s), ssrc);
}
bool EncryptRtp(RuxCryptoSession* s, const RuxTransportBuffer* buffers, size_t count,
                RuxDataBuffer* out, RuxAllocator* a)
{
    std::vector<uint8_t> plain;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* d = static_cast<const uint8_t*>(buffers[i].data);
        if (buffers[i].length)
            plain.insert(plain.end(), d, d + buffers[i].length);
    }
    CheckOutgoingRtp(plain);
    return RuxCryptoSessionEncryptRtp(Inner(s), buffers, count, out, a);
}
bool EncryptRtcp(RuxCryptoSession* s, const void* data, size_t length, RuxDataBuffer* out,
                 RuxAllocator* a)
{
    CheckOutgoingRtcp(data, length);
    return RuxCryptoSessionEncryptRtcp(Inner(s), data, length, out, a);
}
bool DecryptRtp(RuxCryptoSession* s, const RuxDataBuffer* in, RuxDataBuffer* out, RuxAllocator* a)
{
    return RuxCryptoSessionDecryptRtp(Inner(s), in, out, a);
}
bool DecryptRtcp(RuxCryptoSession* s, const RuxDataBuffer* in, RuxDataBuffer* out, RuxAllocator* a)
{
    return RuxCryptoSessionDecryptRtcp(Inner(s), in, out, a);
}

RuxCryptoSessionOperations g_sessionOps;

RuxCryptoSession* CreateChecked(RuxCryptoPlugIn*)
{
    RuxCryptoSession* inner = RuxCryptoPlugInCreateSession(g_srtp);
    if (!inner)
        return nullptr;
    auto* s = new CheckedSession;
    RuxCryptoSessionConstruct(&s->base, &g_sessionOps);
    s->inner = inner;
    return &s->base;
}
void DestroyChecked(RuxCryptoPlugIn*, RuxCryptoSession* session)
{
    auto* s = reinterpret_cast<CheckedSession*>(session);
    RuxCryptoPlugInDestroySession(g_srtp, s->inner);
    delete s;
}
void DestructChecked(RuxCryptoPlugIn*) {}

// ---- Descriptions ----

// Video, RTP at port and RTCP at port + 1 on the memory transport, own extension headers, SRTP
// authentication (and encryption when asked) with fresh keys.
bool MakeDescription(RuxConnection* c, RuxMemoryTransport* transport, uint16_t port,
                     int32_t profile, bool encrypt)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxConnectionConstruct(c, 1, RUX_SOURCETYPE_VIDEO, profile, allocator);
    for (int32_t type : {0, 1})
    {
        RuxComponent k;
        RuxComponentConstruct(&k, type, nullptr, allocator);
        RuxTransportAddress a;
        const std::string at = "127.0.0.1:" + std::to_string(port + type);
        if (!transport->MakeAddress(at.c_str(), &a))
            std::abort();
        RuxComponentAddAddress(&k, &a);
        RuxTransportAddressDestruct(&a);
        if (encrypt)
            RuxComponentSetEncryptionCStr(&k, "AES", "CM", 128);
        RuxComponentSetAuthenticationCStr(&k, "SHA-1", "HMAC", 160, 80);
        RuxConnectionAddComponent(c, &k);
        RuxComponentDestruct(&k);
    }
    return RuxMediaConnectionAddOwnExtensionHeaders(c, allocator) &&
           RuxMediaConnectionGenerateSrtpKeys(c);
}

bool SetCryptoData(RuxCryptoSession* s, RuxConnection* c, bool local)
{
    auto enc = [&](int32_t t)
    {
        RuxComponent* k = RuxConnectionGetComponentByType(c, t);
        return k ? RuxComponentGetEncryption(k) : nullptr;
    };
    auto auth = [&](int32_t t)
    {
        RuxComponent* k = RuxConnectionGetComponentByType(c, t);
        return k ? RuxComponentGetAuthentication(k) : nullptr;
    };
    const RuxSrtpKeys* keys = RuxConnectionGetSrtpKeys(c);
    return local ? RuxCryptoSessionSetLocalCryptoData(s, keys, enc(0), auth(0), enc(1), auth(1))
                 : RuxCryptoSessionSetRemoteCryptoData(s, keys, enc(0), auth(0), enc(1), auth(1));
}

// ---- The owner: the receive side of a media client session, and a sender's cache ----

struct Owner
{
    RuxMediaConnection mc;
    RuxAba aba;
    RuxRtpPacketCache cache;
    RuxUlpFecReceiver fec;
    RuxRateTracker receiveRate;
    RuxRateTracker sessionRate;  // the session-wide one the RTP session feeds
    uint32_t counted = 0;        // packets the owner counted since the last statistics reset
    uint32_t sendCalls = 0;      // send-path calls since the last statistics reset
    uint16_t nextSeq = 0;        // of the local media source
    uint16_t nextRtxSeq = 0;     // of the local retransmission source
    uint32_t timestamp = 0;
    bool cacheStarted = false;
    uint64_t recoveredSeen = 0;
};

void OnRecovered(RuxUlpFecReceiver*, void*, const RuxRtpHeader* header, const RuxDataBuffer*)
{
    if (RuxRtpHeaderGetSsrc(header) != kMediaSource)
        std::abort();
}

void MediaReceived(Owner* o, const RuxRtpHeader* header, const RuxDataBuffer* payload)
{
    if (header->ssrc == kMediaSource)
        RuxUlpFecReceiverMediaPacketReceived(&o->fec, header, payload);
}

// A RED block or a retransmission: the header it would have had, with its own payload type and
// sequence number.
void Unwrapped(Owner* o, const RuxRtpHeader* outer, uint8_t payloadType, uint16_t seq,
               const RuxDataBuffer* payload)
{
    if (payloadType == kFecPt)
    {
        RuxUlpFecReceiverFecPacketReceived(&o->fec, payload);
        return;
    }
    RuxRtpHeader h;
    if (!RuxRtpHeaderConstructCopy(&h, outer))
        return;
    h.payloadType = payloadType & 0x7f;
    h.sequenceNumber = seq;
    if (h.ssrc != kMediaSource && outer->payloadType == kRtxPt)
        h.ssrc = kMediaSource;  // the retransmission source of the media source
    MediaReceived(o, &h, payload);
    RuxRtpHeaderDestruct(&h);
}

Owner* OwnerOf(RuxRtpSession* s)
{
    auto* mc = static_cast<RuxMediaConnection*>(RuxRtpSessionGetMediaConnection(s));
    return static_cast<Owner*>(RuxMediaConnectionGetUserData(mc));
}

void OnRtp(RuxRtpSession* s, const RuxRtpHeader* header, const RuxDataBuffer* payload, bool,
           const RuxTransportPacketInfo* info)
{
    Owner* o = OwnerOf(s);
    RuxMediaConnection* mc = &o->mc;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    const RuxTime arrival = RuxTimeGetCurrentMonotonicTime();
    const size_t size = RuxDataBufferGetLength(payload) + RuxRtpHeaderGetLength(header) + 28;
    RuxMediaConnectionCountReceivedPacket(mc, header);
    ++o->counted;

    RuxMediaPayload media;
    if (!RuxMediaPayloadConstruct(&media, allocator))
        std::abort();
    uint16_t profile = 0;
    RuxDataBuffer block;
    RuxDataBufferConstruct(&block, 0, allocator);
    if (RuxRtpHeaderGetExtension(header, &profile, &block) &&
        profile == RUX_RTP_EXTENSION_HEADER_PROFILE)
        RuxRtpExtensionHeaderParserParseExtension(&mc->extensionHandlers, &block, &media);
    RuxDataBufferDestruct(&block);
    RuxMediaConnectionUpdateRecvBitRate(mc, size, arrival);
    RuxRateTrackerUpdateWithTime(&o->receiveRate, 8 * size, arrival);
    RuxMediaDescription* tfr = RuxMediaPayloadGetDescription(&media, RUX_MEDIA_PAYLOAD_KEY_TFR);
    RuxMediaDescription* ssq = RuxMediaPayloadGetDescription(&media, RUX_MEDIA_PAYLOAD_KEY_SSQ);
    if (tfr && RuxMediaDescriptionGetSize(tfr) == 8)
    {
        uint32_t rtt = 0;
        uint32_t stamp = 0;
        uint32_t sequence = 0;
        std::memcpy(&rtt, RuxMediaDescriptionGetDataConst(tfr), 4);
        std::memcpy(&stamp, RuxMediaDescriptionGetDataConst(tfr) + 4, 4);
        const bool hasSequence = ssq && RuxMediaDescriptionGetSize(ssq) == 4;
        if (hasSequence)
            std::memcpy(&sequence, RuxMediaDescriptionGetDataConst(ssq), 4);
        RuxTfrcExtensionHeader tfrc;
        RuxTfrcExtensionHeaderConstruct(&tfrc, rtt, stamp);
        RuxAbaRtpPacketReceived(
            &o->aba, &tfrc, hasSequence ? &sequence : nullptr, arrival,
            static_cast<uint32_t>(RuxRateTrackerGetRateWithTime(&o->receiveRate, arrival)), info);
        RuxTfrcExtensionHeaderDestruct(&tfrc);
    }
    RuxMediaPayloadDestruct(&media);

    switch (header->payloadType)
    {
        case kRedPt:
        {
            RuxRedRtp red;
            if (!RuxRedRtpPayloadConstruct(&red, allocator))
                std::abort();
            if (RuxRedRtpDecodeFromBuf(&red, payload))
                for (size_t i = 0; i < RuxRedRtpPayloadGetBlockCount(&red); ++i)
                    Unwrapped(o, header, RuxRedRtpPayloadGetBlockPayloadType(&red, i),
                              header->sequenceNumber, RuxRedRtpPayloadGetBlockData(&red, i));
            RuxRedRtpPayloadDestruct(&red);
            break;
        }
        case kFecPt:
            RuxUlpFecReceiverFecPacketReceived(&o->fec, payload);
            break;
        case kRtxPt:
        {
            RuxRtxPayload rtx;
            if (RuxRtxPayloadParse(&rtx, payload))
            {
                Unwrapped(o, header, kMediaPt, RuxRtxPayloadGetOriginalSequenceNumber(&rtx),
                          RuxRtxPayloadGetData(&rtx));
                RuxRtxPayloadDestruct(&rtx);
            }
            break;
        }
        default:
            MediaReceived(o, header, payload);
            break;
    }
    const uint64_t recovered = RuxUlpFecReceiverGetRecoveredCount(&o->fec);
    if (recovered < o->recoveredSeen)
        std::abort();
    o->recoveredSeen = recovered;
}

// A sender's answer to a NACK: every named packet the cache holds with its payload goes out again
// as a retransmission on the local retransmission source.
void Retransmit(Owner* o, uint16_t seq)
{
    RuxRtpPacketCacheEntry* e = RuxRtpPacketCacheGetEntry(&o->cache, seq);
    if (!e)
        return;
    if (RuxRtpPacketCacheEntryGetSequenceNumber(e) != seq)
        std::abort();
    if (!RuxRtpPacketCacheEntryHasPayload(e) || RuxRtpPacketCacheEntryGetQueued(e))
        return;
    RuxMediaDescription* pkt = RuxMediaPayloadGetDescription(RuxRtpPacketCacheEntryGetPayload(e),
                                                             RUX_MEDIA_PAYLOAD_KEY_PKT);
    if (!pkt)
        return;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxRtxPayload rtx;
    if (!RuxRtxPayloadConstruct(&rtx, seq, RuxMediaDescriptionGetDataBuffer(pkt)))
        return;
    RuxDataBuffer wire;
    RuxDataBufferConstruct(&wire, 0, allocator);
    RuxRtpHeader h;
    if (RuxRtxPayloadWrite(&rtx, &wire, allocator) &&
        RuxRtpHeaderConstructCopy(&h, RuxRtpPacketCacheEntryGetHeader(e)))
    {
        h.ssrc = kLocalRtxSsrc;
        h.payloadType = kRtxPt;
        h.sequenceNumber = o->nextRtxSeq++;
        h.receiveTime = RUX_TIME_INFINITE;
        RuxMediaConnectionSendRtp(&o->mc, &h, nullptr, &wire, RUX_TIME_INFINITE, -1, &o->aba,
                                  nullptr);
        ++o->sendCalls;
        RuxRtpHeaderDestruct(&h);
        RuxRtpPacketCacheEntrySetRetransmitTime(e, RuxTimeGetCurrentMonotonicTime());
        RuxRtpPacketCacheEntrySetNacked(e, true);
    }
    RuxDataBufferDestruct(&wire);
    RuxRtxPayloadDestruct(&rtx);
}

void OnSubpacket(RuxRtpSession* s, const RuxRtcpSubpacket* sp)
{
    Owner* o = OwnerOf(s);
    if (sp->type == RUX_RTCP_RTPFB && sp->rtpfb.unk.fmt == RUX_RTCP_RTPFB_NACK)
    {
        const uint16_t pid = sp->rtpfb.nack.pid;
        Retransmit(o, pid);
        for (int bit = 0; bit < 16; ++bit)
            if (sp->rtpfb.nack.blp >> bit & 1)
                Retransmit(o, static_cast<uint16_t>(pid + bit + 1));
        return;
    }
    if (sp->type == RUX_RTCP_RTPFB && sp->rtpfb.unk.fmt == RUX_RTCP_RTPFB_ABAFB)
    {
        RuxAbaOldFeedbackReceived(&o->aba, &sp->rtpfb.abafb);
        return;
    }
    if (sp->type != RUX_RTCP_PSFB || sp->psfb.unk.fmt != RUX_RTCP_PSFB_AFB)
        return;
    const RuxRtcpPsfbAfb* afb = &sp->psfb.afb;
    if (afb->unk.afbType == RUX_RTCP_PSFB_AFB_ALBR)
        RuxAbaSetBandwidth(&o->aba, afb->albr.bitrate);
    else if (afb->unk.afbType == RUX_RTCP_PSFB_AFB_ABAFB)
    {
        RuxAbaFeedbackReceived(&o->aba, &afb->abafb);
        RuxMediaConnectionSetRtt(&o->mc, RuxAbaGetRtt(&o->aba));
    }
}

void OnAbaFeedback(void* userData, uint32_t echoed, uint32_t delay, uint32_t rate, uint32_t loss,
                   uint32_t abaRate, int32_t dd, uint32_t ad, uint32_t mode)
{
    RuxRtpSession* s = RuxMediaConnectionGetRtpSession(&static_cast<Owner*>(userData)->mc);
    if (mode == 1)
        RuxRtpSessionSendAbaFeedback(s, echoed, delay, rate, loss, abaRate, dd, ad);
    else if (mode == 0)
        RuxRtpSessionSendOldAbaFeedback(s, echoed, delay, rate, loss, abaRate);
    else if (mode == 2)
        RuxRtpSessionSendAvailableLinkBitrate(s, abaRate);
}

// ---- What the peer sends ----

// An extension block: the own one-byte elements (IDs 6..8 are the negotiated ones) with chosen
// lengths and bodies, or free words.
std::vector<uint8_t> ExtensionBody(Input* in)
{
    std::vector<uint8_t> body;
    const uint8_t shape = in->U8();
    if (shape & 1)
    {
        PutBytes(&body, in, 4 * (shape >> 4));
        return body;
    }
    const int elements = shape >> 1 & 3;
    for (int i = 0; i < elements; ++i)
    {
        const uint8_t id = static_cast<uint8_t>(5 + in->U8() % 5);  // 5..9
        const uint8_t length = in->U8() % 16;
        body.push_back(static_cast<uint8_t>(id << 4 | length));
        PutBytes(&body, in, length + 1u);
    }
    while (body.size() % 4) body.push_back(0);
    return body;
}

// The payload for the payload type: RED blocks, a FEC header and mask, an OSN, or free bytes.
std::vector<uint8_t> PayloadBody(Input* in, uint8_t payloadType)
{
    std::vector<uint8_t> body;
    const size_t freeLength = in->U8() % 64;
    switch (payloadType)
    {
        case kRedPt:
        {
            const int blocks = in->U8() % 4;
            for (int i = 0; i < blocks; ++i)
            {
                const uint8_t pt = in->U8() & 1 ? kFecPt : kMediaPt;
                body.push_back(static_cast<uint8_t>(0x80 | pt));
                Put16(&body, static_cast<uint32_t>(in->U16()) << 2 | (in->U8() >> 6));
                body.push_back(in->U8());  // block length, low bits
            }
            body.push_back(in->U8() & 1 ? kFecPt : kMediaPt);
            break;
        }
        case kFecPt:
        {
            // E, L, P, X, CC, M, PT recovery, SN base, TS recovery, length recovery, then a level
            // header: protection length and a mask of 16 or 48 bits.
            const uint8_t flags = in->U8();
            body.push_back(flags & 0x7f);
            body.push_back(in->U8());
            Put16(&body, in->U16());
            Put32(&body, in->U32());
            Put16(&body, in->U16() % 256);
            Put16(&body, in->U16() % 128);
            Put16(&body, in->U16());
            if (flags & 0x40)
                Put32(&body, in->U32());
            break;
        }
        case kRtxPt:
            Put16(&body, in->U16());
            break;
        default:
            break;
    }
    PutBytes(&body, in, freeLength);
    return body;
}

// An RTP datagram in clear.
std::vector<uint8_t> PeerRtp(Input* in)
{
    const uint8_t flags = in->U8();
    const uint8_t payloadType = kPayloadTypes[in->U8() % std::size(kPayloadTypes)];
    const RuxRtpSourceId ssrc = in->Source();
    const uint8_t csrcs = flags & 0x08 ? in->U8() % 16 : 0;
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(0x80 | (flags & 0x20) | (flags & 0x10) | csrcs));
    out.push_back(static_cast<uint8_t>((flags & 0x80) | payloadType));
    Put16(&out, in->U16());
    Put32(&out, in->U32());
    Put32(&out, ssrc);
    for (uint8_t i = 0; i < csrcs; ++i) Put32(&out, in->Source());
    if (flags & 0x10)
    {
        const std::vector<uint8_t> body = ExtensionBody(in);
        Put16(&out, flags & 0x04 ? in->U16() : RUX_RTP_EXTENSION_HEADER_PROFILE);
        Put16(&out, static_cast<uint32_t>(body.size() / 4));
        out.insert(out.end(), body.begin(), body.end());
    }
    const std::vector<uint8_t> body = PayloadBody(in, payloadType);
    out.insert(out.end(), body.begin(), body.end());
    if (flags & 0x20)
    {
        // Padding whose count may lie.
        const uint8_t pad = in->U8();
        const uint8_t real = static_cast<uint8_t>(1 + pad % 8);
        for (uint8_t i = 1; i < real; ++i) out.push_back(0);
        out.push_back(flags & 0x02 ? pad : real);
    }
    return out;
}

void Subpacket(std::vector<uint8_t>* out, uint8_t count, uint8_t type,
               const std::vector<uint8_t>& body)
{
    out->push_back(static_cast<uint8_t>(0x80 | (count & 0x1f)));
    out->push_back(type);
    Put16(out, static_cast<uint32_t>(body.size() / 4));
    out->insert(out->end(), body.begin(), body.end());
}

// A NACK's packet ID: near what was sent, just outside the cache, or anywhere.
uint16_t NackedSequence(Owner* o, Input* in)
{
    const uint8_t how = in->U8();
    switch (how % 4)
    {
        case 0:
            return static_cast<uint16_t>(o->nextSeq - 1 - (how >> 2));
        case 1:
            return static_cast<uint16_t>(RuxRtpPacketCacheGetFirstSequenceNumber(&o->cache) -
                                         (how >> 2));
        case 2:
            return static_cast<uint16_t>(RuxRtpPacketCacheGetLastSequenceNumber(&o->cache) +
                                         (how >> 2));
        default:
            return in->U16();
    }
}

// A compound RTCP datagram in clear: one to four subpackets, each a report, SDES, BYE, NACK, PLI,
// FIR, bandwidth feedback or a free subpacket with whole words.
std::vector<uint8_t> PeerRtcp(Owner* o, Input* in)
{
    std::vector<uint8_t> out;
    const int count = 1 + in->U8() % 4;
    size_t last = 0;
    for (int i = 0; i < count; ++i)
    {
        last = out.size();
        const uint8_t kind = in->U8();
        std::vector<uint8_t> body;
        Put32(&body, in->Source());
        switch (kind % 10)
        {
            case 0:
            case 1:
            {
                // Sender (0) or receiver (1) report with report blocks about local sources.
                const uint8_t blocks = in->U8() % 3;
                if (kind % 10 == 0)
                {
                    Put32(&body, in->U32());
                    Put32(&body, in->U32());
                    Put32(&body, in->U32());
                    Put32(&body, in->U16());
                    Put32(&body, in->U32());
                }
                for (uint8_t b = 0; b < blocks; ++b)
                {
                    Put32(&body, in->U8() & 1 ? kLocalSsrc : in->Source());
                    Put32(&body, in->U32());
                    Put32(&body, static_cast<uint32_t>(o->nextSeq + in->U8()));
                    Put32(&body, in->U16());
                    Put32(&body, in->U32());
                    Put32(&body, in->U16());
                }
                Subpacket(&out, blocks, kind % 10 == 0 ? 200 : 201, body);
                break;
            }
            case 2:
            {
                // SDES: a CNAME item for the source.
                const uint8_t length = in->U8() % 24;
                body.push_back(1);
                body.push_back(length);
                PutBytes(&body, in, length);
                body.push_back(0);
                while (body.size() % 4) body.push_back(0);
                Subpacket(&out, 1, 202, body);
                break;
            }
            case 3:
            {
                const uint8_t more = in->U8() % 3;
                for (uint8_t b = 0; b < more; ++b) Put32(&body, in->Source());
                Subpacket(&out, static_cast<uint8_t>(1 + more), 203, body);
                break;
            }
            case 4:
            case 5:
                // Generic NACK for a local source.
                Put32(&body, in->U8() & 1 ? kLocalSsrc : in->Source());
                Put16(&body, NackedSequence(o, in));
                Put16(&body, in->U16());
                Subpacket(&out, 1, 205, body);
                break;
            case 6:
                // PLI, or FIR with one entry.
                if (in->U8() & 1)
                {
                    Put32(&body, 0);
                    Put32(&body, in->U8() & 1 ? kLocalSsrc : in->Source());
                    Put32(&body, static_cast<uint32_t>(in->U8()) << 24);
                    Subpacket(&out, 4, 206, body);
                }
                else
                {
                    Put32(&body, in->U8() & 1 ? kLocalSsrc : in->Source());
                    Subpacket(&out, 1, 206, body);
                }
                break;
            case 7:
                // Bandwidth feedback: the transport-layer form (five words) or the
                // application-layer one ("Nb", a type, then the words of an estimate or a rate).
                Put32(&body, in->U8() & 1 ? kLocalSsrc : in->Source());
                if (in->U8() & 1)
                {
                    for (int w = 0; w < 5; ++w) Put32(&body, in->U32());
                    Subpacket(&out, 30, 205, body);
                }
                else
                {
                    const uint8_t afbType = in->U8();
                    body.push_back('N');
                    body.push_back('b');
                    Put16(&body, afbType % 4);
                    for (int w = 0, n = afbType & 4 ? 1 : 7; w < n; ++w) Put32(&body, in->U32());
                    Subpacket(&out, 15, 206, body);
                }
                break;
            default:
            {
                // Any type and count with whole words.
                const uint8_t first = in->U8();
                const uint32_t words = in->U8() % 12;
                for (uint32_t w = 0; w < words; ++w)
                    Put32(&body, in->U8() & 1 ? kPool[in->U8() % std::size(kPool)] : in->U32());
                Subpacket(&out, first & 0x1f, static_cast<uint8_t>(200 + (first >> 5)), body);
                break;
            }
        }
    }
    if (in->U8() % 8 == 0)
    {
        // Padding after the last subpacket's stated length, with a count that may lie.
        const uint8_t pad = in->U8();
        for (int i = 0; i < 3; ++i) out.push_back(0);
        out.push_back(pad);
        out[last] |= 0x20;
    }
    return out;
}

struct Harness
{
    RuxMemoryNetwork network{1};
    RuxMemoryTransport udp{&network, "MEMUDP", false};
    RuxMemoryTransport tcp{&network, "MEMTCP", true};
    RuxMemoryTransport* transport = &udp;  // the one the connection uses
    RuxTimerManager tm;
    RuxConnection local;
    RuxConnection remote;
    Owner owner;
    RuxCryptoSession* peer = nullptr;
    RuxTransportAddress peerRtp;
    RuxTransportAddress peerRtcp;
    RuxTransportAddress stranger;
    // The peer's FEC group over the media packets it built, and whether it protects any yet.
    RuxUlpFecPacket group;
};

void RunTimers(Harness* h)
{
    while (RuxTimerManagerExecute(&h->tm, 0) <= RuxTimeGetCurrentMonotonicTime())
    {
    }
    h->network.Pump();
}

// A datagram to the RTP or RTCP port: from an address over the packet transport, or as a framed
// packet read in two pieces (split) on the connection of the stream transport.
void Deliver(Harness* h, bool rtcpPort, const RuxTransportAddress* from,
             const std::vector<uint8_t>& bytes, size_t split = 0)
{
    RuxRtpSession* s = &h->owner.mc.rtpSession;
    const uint64_t filteredBefore = RuxRtpSessionGetFilteredPacketCount(s);
    if (h->transport == &h->tcp)
    {
        RuxTransportConnection* c = rtcpPort ? s->rtcpConnection : s->rtpConnection;
        std::vector<uint8_t> framed;
        Put16(&framed, static_cast<uint32_t>(bytes.size()));
        framed.insert(framed.end(), bytes.begin(), bytes.end());
        split %= framed.size() + 1;
        RuxRtpSessionProcessData(&s->receiver.base, c, nullptr, framed.data(), split, false,
                                 nullptr);
        RuxRtpSessionProcessData(&s->receiver.base, c, nullptr, framed.data() + split,
                                 framed.size() - split, false, nullptr);
        from = nullptr;
    }
    else
    {
        RuxRtpSessionProcessPacket(&s->receiver.base, rtcpPort ? s->rtcpSocket : s->rtpSocket,
                                   bytes.data(), bytes.size(), h->udp.get(), from, nullptr);
    }
    const uint64_t filtered = RuxRtpSessionGetFilteredPacketCount(s) - filteredBefore;
    if (filtered != (from == &h->stranger ? 1u : 0u))
        std::abort();
}

// Media of the FEC-protected source joins the peer's group; true when it did.
bool JoinGroup(Harness* h, const std::vector<uint8_t>& plain)
{
    Buffer packet(plain);
    RuxRtpHeader header;
    RuxDataBuffer payload;
    RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
    RuxDataBufferConstruct(&payload, 0, RuxAllocatorGetDefault());
    const bool joined = RuxRtpHeaderParse(&header, &packet.b, &payload) &&
                        header.ssrc == kMediaSource && header.payloadType == kMediaPt &&
                        RuxUlpFecPacketAddMediaPacket(&h->group, &header, &payload);
    RuxDataBufferDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
    return joined;
}

// The peer's FEC packet over its group, alone or as the primary block of a RED packet; the group
// starts again.
std::vector<uint8_t> GroupFec(Harness* h, Input* in)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxDataBuffer encoded;
    RuxDataBufferConstruct(&encoded, RuxUlpFecPacketGetLength(&h->group), allocator);
    std::vector<uint8_t> out;
    const bool red = in->U8() & 1;
    out.push_back(0x80);
    out.push_back(red ? kRedPt : kFecPt);
    Put16(&out, in->U16());
    Put32(&out, in->U32());
    Put32(&out, kMediaSource);
    if (red)
        out.push_back(kFecPt);
    if (RuxUlpFecPacketEncodePayload(&h->group, &encoded, allocator))
    {
        const uint8_t* d = RuxDataBufferGetDataConst(&encoded);
        out.insert(out.end(), d, d + RuxDataBufferGetLength(&encoded));
    }
    RuxDataBufferDestruct(&encoded);
    RuxUlpFecPacketDestruct(&h->group);
    RuxUlpFecPacketConstruct(&h->group, allocator);
    return out;
}

std::vector<uint8_t> Protect(Harness* h, const std::vector<uint8_t>& plain, bool rtcp)
{
    RuxDataBuffer out;
    RuxDataBufferConstruct(&out, 0, RuxAllocatorGetDefault());
    bool ok = false;
    if (rtcp)
    {
        ok = RuxCryptoSessionEncryptRtcp(h->peer, plain.data(), plain.size(), &out,
                                         RuxAllocatorGetDefault());
    }
    else
    {
        RuxTransportBuffer buffer{const_cast<uint8_t*>(plain.data()), plain.size()};
        ok = RuxCryptoSessionEncryptRtp(h->peer, &buffer, 1, &out, RuxAllocatorGetDefault());
    }
    std::vector<uint8_t> wire = plain;
    if (ok)
    {
        const uint8_t* d = RuxDataBufferGetDataConst(&out);
        wire.assign(d, d + RuxDataBufferGetLength(&out));
    }
    RuxDataBufferDestruct(&out);
    return wire;
}

void LocalSend(Owner* o, Input* in)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    const uint8_t how = in->U8();
    if (how % 16 == 0)
        o->nextSeq = static_cast<uint16_t>(o->nextSeq + in->U16());  // a jump, maybe a wrap
    else
        o->nextSeq = static_cast<uint16_t>(o->nextSeq + how % 3 / 2);  // now and then a gap
    RuxRtpHeader h;
    RuxRtpHeaderConstruct(&h, allocator);
    h.ssrc = kLocalSsrc;
    h.payloadType = kMediaPt;
    h.sequenceNumber = o->nextSeq++;
    o->timestamp += 3000;
    h.timestamp = o->timestamp;
    h.marker = how & 0x20;
    std::vector<uint8_t> bytes(1 + in->U8() % 200, static_cast<uint8_t>(h.sequenceNumber));
    Buffer payload(bytes);
    RuxMediaConnectionSendRtp(&o->mc, &h, nullptr, &payload.b, RUX_TIME_INFINITE, -1, &o->aba,
                              nullptr);
    ++o->sendCalls;
    RuxMediaPayload media;
    RuxMediaPayloadConstruct(&media, allocator);
    RuxMediaDescription pkt;
    if (RuxMediaDescriptionConstructFromDataBuffer(&pkt, RUX_MEDIA_PAYLOAD_KEY_PKT, &payload.b))
    {
        RuxMediaPayloadInsertDescription(&media, RUX_MEDIA_PAYLOAD_KEY_PKT, &pkt);
        RuxMediaDescriptionDestruct(&pkt);
    }
    const bool startWindow = !o->cacheStarted || how & 0x40;
    if (RuxRtpPacketCacheAddEntry(&o->cache, &h, &media, !(how & 0x80), startWindow))
    {
        o->cacheStarted = true;
        // Still in the sender's queue: a NACK for it is not answered.
        if (how & 0x10)
            RuxRtpPacketCacheSetQueued(&o->cache, h.sequenceNumber, true);
    }
    RuxMediaPayloadDestruct(&media);
    RuxRtpHeaderDestruct(&h);
}

void CheckStats(Owner* o)
{
    RuxMediaConnectionStats stats;
    RuxMediaConnectionGetStats(&o->mc, &stats);
    if (stats.packetsReceived != o->counted || stats.packetsSent != o->sendCalls)
        std::abort();
    // A script sends a few megabits at most; more is an amount that wrapped below zero.
    if (RuxRateTrackerGetTotal(&o->sessionRate) > uint64_t{1} << 40)
        std::abort();
}

void Step(Harness* h, Input* in)
{
    Owner* o = &h->owner;
    RuxMediaConnection* mc = &o->mc;
    const uint8_t op = in->U8();
    switch (op % 14)
    {
        case 0:
        case 1:
        case 2:
        {
            std::vector<uint8_t> plain = PeerRtp(in);
            const uint8_t how = in->U8();
            const uint8_t split = in->U8();
            if (how % 8 == 0 && !plain.empty())
                plain[in->U8() % plain.size()] ^= in->U8();  // a header the writer would not make
            // Protected by the peer's FEC, and now and then lost on the way.
            if (how & 0x40 && JoinGroup(h, plain) && how & 0x80)
                break;
            const bool raw = how % 16 == 1;
            const std::vector<uint8_t> wire = raw ? plain : Protect(h, plain, false);
            const RuxTransportAddress* from = how % 32 == 2 ? &h->stranger : &h->peerRtp;
            Deliver(h, how % 32 == 3, from, wire, split);
            break;
        }
        case 12:
            Deliver(h, false, &h->peerRtp, Protect(h, GroupFec(h, in), false), in->U8());
            break;
        case 13:
        {
            // Many sources at once, more than one report can describe.
            const uint32_t base = in->U32();
            const uint16_t seq = in->U16();
            const int sources = in->U8() % 40;
            for (int i = 0; i < sources; ++i)
            {
                std::vector<uint8_t> plain = {0x80, kMediaPt};
                Put16(&plain, seq);
                Put32(&plain, 0);
                Put32(&plain, base + static_cast<uint32_t>(i));
                plain.push_back(static_cast<uint8_t>(i));
                Deliver(h, false, &h->peerRtp, Protect(h, plain, false));
            }
            break;
        }
        case 3:
        case 4:
        {
            const std::vector<uint8_t> plain = PeerRtcp(o, in);
            const uint8_t how = in->U8();
            const bool raw = how % 16 == 1;
            const std::vector<uint8_t> wire = raw ? plain : Protect(h, plain, true);
            const RuxTransportAddress* from = how % 32 == 2 ? &h->stranger : &h->peerRtcp;
            Deliver(h, how % 32 != 3, from, wire, in->U8());
            break;
        }
        case 5:
        {
            // Raw bytes on either port.
            std::vector<uint8_t> bytes;
            PutBytes(&bytes, in, in->U8());
            Deliver(h, op & 0x10, &h->peerRtp, bytes, in->U8());
            break;
        }
        case 6:
        case 7:
            LocalSend(o, in);
            break;
        case 8:
            RuxTimeTestAdvance(RuxTimeFromMilliseconds(uint64_t{in->U8()} * 10 + 1));
            RunTimers(h);
            break;
        case 9:
        {
            const RuxRtpSourceId source = in->Source();
            const uint16_t seq = in->U16();
            switch (op / 14 % 8)
            {
                case 0:
                    RuxMediaConnectionSendNack(mc, source, seq);
                    break;
                case 1:
                    RuxMediaConnectionClearNacks(mc, source, seq,
                                                 static_cast<uint16_t>(seq + in->U8()));
                    break;
                case 2:
                    RuxMediaConnectionClearNacksBefore(mc, source, seq);
                    break;
                case 3:
                    RuxMediaConnectionSetNackTrackerSize(mc, source, in->U8());
                    break;
                case 4:
                    RuxMediaConnectionSendFir(mc, source);
                    break;
                case 5:
                    RuxMediaConnectionClearFir(mc, source);
                    break;
                case 6:
                    RuxMediaConnectionRemoveRemoteMember(mc, source);
                    break;
                default:
                    RuxMediaConnectionGetNackCount(mc, source);
                    RuxMediaConnectionGetLossFraction(mc, source);
                    RuxMediaConnectionIsFirOutstanding(mc, source);
                    break;
            }
            break;
        }
        case 10:
            if (op & 0x80)
            {
                RuxMediaConnectionResetStats(mc);
                o->counted = 0;
                o->sendCalls = 0;
            }
            else
            {
                // The sender's own cache upkeep: a new size, a packet leaving the queue, or a
                // packet dropped.
                const uint16_t seq = static_cast<uint16_t>(o->nextSeq - 1 - in->U8() % 32);
                if (op & 0x40)
                    RuxRtpPacketCacheSetSize(&o->cache, in->U16() % 300);
                else if (op & 0x20)
                    RuxRtpPacketCacheSetQueued(&o->cache, seq, false);
                else
                    RuxRtpPacketCacheRemoveEntry(&o->cache, seq);
            }
            break;
        default:
            RuxUlpFecReceiverSetFecWindow(&o->fec, in->U8() % 64);
            break;
    }
    CheckStats(o);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SrtpFactory factory;
    static RuxCryptoPlugInOperations pluginOps;
    static RuxCryptoPlugIn checked;
    static const bool initialised = []
    {
        if (!RuxMediaPayloadModuleInitialize() || !RuxPacketCacheInitialize() ||
            !SrtpPlugInInitialize() || !SrtpFactoryConstruct(&factory, RuxAllocatorGetDefault()))
            std::abort();
        g_srtp = SrtpFactoryGetCryptoPlugIn(&factory);
        RuxCryptoSessionOperationsInit(&g_sessionOps, SetLocal, SetRemote, AddLocal, RemoveLocal,
                                       RemoveRemote, EncryptRtp, EncryptRtcp, DecryptRtp,
                                       DecryptRtcp);
        RuxCryptoPlugInOperationsInit(&pluginOps, DestructChecked, CreateChecked, DestroyChecked);
        RuxCryptoPlugInConstruct(&checked, &pluginOps);
        RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
        return true;
    }();
    (void)initialised;

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    Input in(data, size);
    const uint8_t config = in.U8();
    const int32_t profile = config & 1 ? 2 : 1;
    const bool encrypt = config & 2;
    const bool stream = config & 4;

    auto h = std::make_unique<Harness>();
    if (!RuxTimerManagerConstruct(&h->tm, 16, 1, allocator))
        std::abort();
    if (stream)
        h->transport = &h->tcp;
    RuxUlpFecPacketConstruct(&h->group, allocator);
    if (!MakeDescription(&h->local, h->transport, kLocalPort, profile, encrypt) ||
        !MakeDescription(&h->remote, h->transport, kPeerPort, profile, encrypt))
        std::abort();
    if (!h->udp.MakeAddress("127.0.0.1:6000", &h->peerRtp) ||
        !h->udp.MakeAddress("127.0.0.1:6001", &h->peerRtcp) ||
        !h->udp.MakeAddress("127.0.0.2:6000", &h->stranger))
        std::abort();
    Owner* o = &h->owner;
    RuxRateTrackerConstruct(&o->receiveRate, RuxTimeFromSeconds(1), allocator);
    RuxRateTrackerConstruct(&o->sessionRate, RuxTimeFromSeconds(1), allocator);
    if (!RuxAbaConstruct(&o->aba, OnAbaFeedback, "fuzz", o, allocator) ||
        !RuxRtpPacketCacheConstruct(&o->cache, 16 + (config >> 3) * 4, allocator) ||
        !RuxUlpFecReceiverConstruct(&o->fec, kMediaSource, 16, OnRecovered, nullptr, allocator))
        std::abort();

    RuxAbaSetFeedbackMode(&o->aba, config >> 6 & 3);  // 3: an unknown mode
    {
        // The owner's algorithm mode, 0..2, on both states and the delay-difference tracker.
        const uint32_t mode = (config >> 4 & 3) % 3;
        RuxMutexGuard guard(&o->aba.mutex);
        RuxAbaSetMode(&o->aba.senderState, mode);
        RuxAbaSetMode(&o->aba.receiverState, mode);
        RuxDelayDiffTrackerSetMode(&o->aba.delayDiffTracker, static_cast<int32_t>(mode));
    }
    RuxRtpSessionCallbacks cb;
    RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, OnSubpacket, nullptr, nullptr, nullptr, &h->tm,
                                    RuxTimeFromMilliseconds(100), 90000, &checked, allocator);
    if (!RuxMediaConnectionConstruct(&o->mc, &cb, &h->local, "fuzz@example.net", "Fuzz", 1, nullptr,
                                     &o->sessionRate, o, allocator))
        std::abort();
    RuxConnection applied;
    RuxMediaConnectionGetLocalConnection(&o->mc, &applied);
    if (!RuxMediaConnectionSetRemoteConnection(&o->mc, &h->remote, true))
        std::abort();
    h->peer = RuxCryptoPlugInCreateSession(g_srtp);
    if (!h->peer || !SetCryptoData(h->peer, &h->remote, true) ||
        !SetCryptoData(h->peer, &applied, false))
        std::abort();
    RuxConnectionDestruct(&applied);

    for (int steps = 0; !in.Empty() && steps < 128; ++steps) Step(h.get(), &in);

    RuxMediaConnectionDestruct(&o->mc);
    RunTimers(h.get());
    RuxCryptoPlugInDestroySession(g_srtp, h->peer);
    RuxUlpFecPacketDestruct(&h->group);
    RuxUlpFecReceiverDestruct(&o->fec);
    RuxRtpPacketCacheDestruct(&o->cache);
    RuxAbaDestruct(&o->aba);
    RuxRateTrackerDestruct(&o->sessionRate);
    RuxRateTrackerDestruct(&o->receiveRate);
    RuxTransportAddressDestruct(&h->stranger);
    RuxTransportAddressDestruct(&h->peerRtcp);
    RuxTransportAddressDestruct(&h->peerRtp);
    RuxConnectionDestruct(&h->remote);
    RuxConnectionDestruct(&h->local);
    RuxTimerManagerDestruct(&h->tm);
    return 0;
}
