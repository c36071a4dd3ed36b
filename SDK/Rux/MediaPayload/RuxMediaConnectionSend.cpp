// The per-packet side of the media connection: the send path with the own extension elements,
// the outgoing-packet record, FIR, BYE and NACK requests, receive-side counting and statistics.

#include <new>

#include "RuxAssert.h"
#include "RuxMediaConnection.h"
#include "RuxMediaPayload.h"

namespace
{
// Stands for a 20-byte IPv4 header without options plus an 8-byte UDP header. Packet sizes and
// send rates computed here therefore describe the datagram on the network, not just the bytes
// handed to the transport.
constexpr size_t kIpUdpOverhead = 28;
// Capacity for a block that starts without caller elements. The own elements take 12 bytes
// together: one element header byte plus 7 bytes of data for TFRC, and one plus 3 for the session
// sequence.
constexpr size_t kExtensionCapacity = 32;
// In microseconds, so 100 ms. It is what a fresh statistics value and a connection after a
// statistics reset report until a round trip has been measured.
constexpr uint32_t kDefaultRtt = 100000;

RuxLogCategory Category()
{
    return RuxMediaConnectionGetLogCategory();
}

// Matches the %lu of the log formats whatever integer type the source ID has. Where unsigned long
// has 32 bits, as on 64-bit Windows, higher bits would be cut, which touches the log text only.
unsigned long Ul(uint64_t v)
{
    return static_cast<unsigned long>(v);
}

// The values the own elements carry: live ones from the ABA object, or zeros for the dummy
// layout (aba null).
struct OwnValues
{
    RuxAba* aba;
    uint32_t Rtt() const { return aba ? RuxAbaGetRtt(aba) : 0; }
    uint32_t Timestamp() const
    {
        // Monotonic nanoseconds become microseconds cut to 32 bits. The value wraps after about
        // 71.6 minutes, so differences between two timestamps have to be taken modulo 2^32.
        return aba ? static_cast<uint32_t>(RuxTimeGetCurrentMonotonicTime() / 1000) : 0;
    }
    // With a live object this is not a plain getter: the call takes the next number from the ABA
    // object, which several connections may share. Ask once per packet, and only when the element
    // is about to be written, or the numbers on the wire show a gap.
    uint32_t SessionSequence() const { return aba ? RuxAbaNextSessionSequence(aba) : 0; }
};

// On true the block is constructed and the caller has to destruct it; on false there is nothing to
// destruct.
bool StartBlock(RuxMediaConnection* mc, const RuxDataBuffer* extension,
                RuxRtpExtensionHeader* block)
{
    if (extension)
    {
        // The caller's elements are taken over by filling the block by hand instead of
        // constructing an empty one. Working on a copy keeps the caller's buffer unchanged when
        // the own elements are appended.
        block->allocator = mc->allocator;
        if (!RuxDataBufferConstructCopy(&block->buffer, extension))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Unable to construct local copy of RTP extension header");
            return false;
        }
        RuxDataBufferSetBitPosition(&block->buffer, 0);
        return true;
    }
    if (!RuxRtpExtensionHeaderConstruct(block, kExtensionCapacity, mc->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to construct local RTP extension header");
        return false;
    }
    return true;
}

bool AddTfrc(RuxMediaConnection* mc, const OwnValues& values, RuxRtpExtensionHeader* block)
{
    // An element that was not negotiated is a success, and the packet simply goes without it. This
    // has to be asked before the ID is fetched, because a position that was never set reads as 15,
    // which is no usable ID in the one-byte element form.
    if (!RuxMediaConnectionHasExtensionHeader(mc, RUX_MEDIA_CONNECTION_EXTENSION_TFRC))
        return true;
    const auto id = static_cast<uint8_t>(
        RuxMediaConnectionGetExtensionHeaderId(mc, RUX_MEDIA_CONNECTION_EXTENSION_TFRC));
    RuxTfrcExtensionHeader tfrc;
    if (!RuxTfrcExtensionHeaderConstruct(&tfrc, values.Rtt(), values.Timestamp()))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to construct TFRC extension header");
        return false;
    }
    const bool added = RuxTfrcExtensionHeaderAdd(&tfrc, block, id);
    // Destructed before the result is looked at, so the failure path needs no cleanup of its own.
    RuxTfrcExtensionHeaderDestruct(&tfrc);
    if (!added)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Unable to add TFRC extension header to RTP extension header");
    return added;
}

bool AddSessionSequence(RuxMediaConnection* mc, const OwnValues& values,
                        RuxRtpExtensionHeader* block)
{
    // Returning here also keeps the shared counter still: SessionSequence() is evaluated further
    // down, so a connection without this element uses up no number.
    if (!RuxMediaConnectionHasExtensionHeader(mc, RUX_MEDIA_CONNECTION_EXTENSION_SESSION_SEQUENCE))
        return true;
    const auto id = static_cast<uint8_t>(RuxMediaConnectionGetExtensionHeaderId(
        mc, RUX_MEDIA_CONNECTION_EXTENSION_SESSION_SEQUENCE));
    RuxSessionSequenceExtensionHeader seq;
    if (!RuxSessionSequenceExtensionHeaderConstruct(&seq, values.SessionSequence()))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Unable to construct session sequence extension header");
        return false;
    }
    const bool added = RuxSessionSequenceExtensionHeaderAdd(&seq, block, id);
    RuxSessionSequenceExtensionHeaderDestruct(&seq);
    if (!added)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Unable to add session sequence extension header to RTP extension header");
    return added;
}

// The caller's elements, then TFRC, then session sequence, padded only at the end; an empty block
// leaves the header without extension.
bool ApplyExtension(RuxMediaConnection* mc, RuxRtpHeader* header, const RuxDataBuffer* extension,
                    const OwnValues& values)
{
    RuxRtpExtensionHeader block;
    if (!StartBlock(mc, extension, &block))
        return false;
    // The order fixes the layout on the wire, and the short circuit means that a failed TFRC
    // element takes no session sequence number.
    bool ok = AddTfrc(mc, values, &block) && AddSessionSequence(mc, values, &block);
    if (ok && RuxRtpExtensionHeaderIsEmpty(&block))
        RuxRtpHeaderClearExtension(header);
    else if (ok && !RuxRtpHeaderSetExtension(header, RUX_RTP_EXTENSION_HEADER_PROFILE,
                                             RuxRtpExtensionHeaderGetPaddedData(&block)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to add RTP extension header to RTP header");
        ok = false;
    }
    // Reached on success and on failure alike once StartBlock has succeeded; the early return
    // above is the one path with no block to release.
    RuxRtpExtensionHeaderDestruct(&block);
    return ok;
}

// Exchanges the media header known to each FEC packet for the one that is really sent, which
// differs by the own elements. A null list means there is no FEC. A null entry or a failed
// replacement is logged, and the loop goes on with the remaining packets.
void UpdateFecHeaders(RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets, const RuxRtpHeader* header,
                      const RuxRtpHeader* sent)
{
    if (!fecPackets)
        return;
    auto end = RuxList_RuxSharedPtr_RuxUlpFecPacketEnd(fecPackets);
    for (auto it = RuxList_RuxSharedPtr_RuxUlpFecPacketBegin(fecPackets);
         !RuxListIteratorEqual(it, end); RuxListIteratorIncrement(&it))
    {
        RuxUlpFecPacket* fec = RuxSharedPtr_RuxUlpFecPacketGet(RuxListIteratorValue(it));
        if (!fec || !RuxUlpFecPacketReplaceRtpHeader(fec, header, sent))
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                         "Unable to update media header for FEC packet");
    }
}
}  // namespace

// ---- Statistics value ----

RuxMediaConnectionStats* RuxMediaConnectionStatsConstruct(RuxMediaConnectionStats* s)
{
    *s = RuxMediaConnectionStats{};
    // The other fields start at zero, but an RTT of zero would read as a measured value, so the
    // default goes in.
    s->rtt = kDefaultRtt;
    return s;
}

RuxMediaConnectionStats* RuxMediaConnectionStatsConstructCopy(RuxMediaConnectionStats* s,
                                                              const RuxMediaConnectionStats* other)
{
    *s = *other;
    return s;
}

RuxMediaConnectionStats* RuxMediaConnectionStatsAssign(RuxMediaConnectionStats* s,
                                                       const RuxMediaConnectionStats* other)
{
    *s = *other;
    return s;
}

void RuxMediaConnectionStatsDestruct(RuxMediaConnectionStats* s)
{
    *s = RuxMediaConnectionStats{};
}

bool RuxMediaConnectionStatsSwap(RuxMediaConnectionStats* a, RuxMediaConnectionStats* b)
{
    const RuxMediaConnectionStats t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxMediaConnectionStatsEqual(const RuxMediaConnectionStats*, const RuxMediaConnectionStats*)
{
    return false;
}

bool RuxMediaConnectionStatsLess(const RuxMediaConnectionStats*, const RuxMediaConnectionStats*)
{
    return false;
}

uint32_t RuxMediaConnectionStatsGetPacketsReceived(const RuxMediaConnectionStats* s)
{
    return s->packetsReceived;
}

uint32_t RuxMediaConnectionStatsGetPacketsSent(const RuxMediaConnectionStats* s)
{
    return s->packetsSent;
}

uint64_t RuxMediaConnectionStatsGetReceiveBitRate(const RuxMediaConnectionStats* s)
{
    return s->receiveBitRate;
}

uint64_t RuxMediaConnectionStatsGetSendBitRate(const RuxMediaConnectionStats* s)
{
    return s->sendBitRate;
}

uint32_t RuxMediaConnectionStatsGetRtt(const RuxMediaConnectionStats* s)
{
    return s->rtt;
}

int64_t RuxMediaConnectionStatsGetAverageSendLatency(const RuxMediaConnectionStats* s)
{
    return s->averageSendLatency;
}

int64_t RuxMediaConnectionStatsGetMaxSendLatency(const RuxMediaConnectionStats* s)
{
    return s->maxSendLatency;
}

// ---- Send path ----

size_t RuxMediaConnectionSendRtp(RuxMediaConnection* mc, const RuxRtpHeader* header,
                                 const RuxDataBuffer* extension, const RuxDataBuffer* payload,
                                 RuxTime sampleTime, int32_t precedence, RuxAba* aba,
                                 RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets)
{
    RUX_ASSERT(mc && header && payload && aba);
    // Counted before the first step that can fail, so this is the number of attempts: a send
    // refused by a stopped session counts too. Relaxed order is enough because no other data is
    // published through the counter.
    mc->packetsSent.fetch_add(1, std::memory_order_relaxed);
    RuxRtpHeader copy;
    if (!RuxRtpHeaderConstructCopy(&copy, header))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to construct local copy of RTP header");
        return 0;
    }
    // Zero is the failure answer. It cannot be confused with a sent packet, whose size includes at
    // least the 28 bytes of overhead.
    size_t result = 0;
    if (ApplyExtension(mc, &copy, extension, OwnValues{aba}))
    {
        // Set on the session ahead of the send so that it is in place for this packet. A failure
        // is only logged, and the packet still goes out.
        if (!RuxRtpSessionSetRtpPrecedence(&mc->rtpSession, precedence))
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to set RTP precedence");
        // Has to follow ApplyExtension, because only then does the copy hold its final elements.
        // It runs before the send, so the FEC packets are updated even when that send fails.
        UpdateFecHeaders(fecPackets, header, &copy);
        const size_t length = RuxDataBufferGetLength(payload);
        if (RuxRtpSessionSendRtp(&mc->rtpSession, &copy, payload, length, sampleTime))
        {
            // A 100-byte payload behind a 12-byte header with 4 + 12 bytes of extension gives 100
            // + 28 + 28 = 156 bytes, and the rate tracker gets 1248 bits.
            result = length + RuxRtpHeaderGetLength(&copy) + kIpUdpOverhead;
            RuxRateTrackerUpdateWithTime(&mc->sendBitRate, 8 * static_cast<uint64_t>(result),
                                         RuxTimeGetCurrentMonotonicTime());
        }
    }
    RuxRtpHeaderDestruct(&copy);
    return result;
}

// Runs the same steps as a real send but writes into the caller's own header. The zeros fill as
// many bytes as live values, so RuxMediaConnectionGetPacketSize on the result foretells what
// RuxMediaConnectionSendRtp will answer, as long as the negotiated IDs and the caller's elements
// stay the same. No session sequence number is used up.
bool RuxMediaConnectionAddDummyExtensionHeaders(RuxMediaConnection* mc, RuxRtpHeader* header,
                                                const RuxDataBuffer* extension)
{
    RUX_ASSERT(mc && header);
    return ApplyExtension(mc, header, extension, OwnValues{nullptr});
}

size_t RuxMediaConnectionGetPacketSize(const RuxMediaConnection* mc, const RuxDataBuffer* payload,
                                       const RuxRtpHeader* header)
{
    RUX_ASSERT(mc && payload && header);
    return RuxDataBufferGetLength(payload) + RuxRtpHeaderGetLength(header) + kIpUdpOverhead;
}

// ---- Outgoing-packet record ----

RuxMediaConnectionOutgoingPacket* RuxMediaConnectionOutgoingPacketConstruct(
    RuxMediaConnection* mc, RuxSourceType sourceType, const RuxRtpHeader* header,
    const RuxDataBuffer* extension, const RuxDataBuffer* payload,
    const RuxDataBuffer* secondPayload, const RuxMedia* media, uint32_t ssrc, RuxTime sampleTime,
    int32_t precedence, bool keyFrame, bool callerFlag,
    const RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets, int32_t callerValue,
    RuxAllocator* allocator)
{
    RUX_ASSERT(header && payload);
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxMediaConnectionOutgoingPacket));
    if (!storage)
        return nullptr;
    // Value initialization leaves the has... flags false, which
    // RuxMediaConnectionOutgoingPacketDestruct relies on to tell which optional parts exist.
    auto* p = new (storage) RuxMediaConnectionOutgoingPacket{};
    if (!RuxRtpHeaderConstructCopy(&p->header, header))
    {
        // Only the raw storage goes back, since no other part of the record has been built at this
        // point.
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxMediaConnectionOutgoingPacket));
        return nullptr;
    }
    // Kept as a bare pointer and not used here, so null is accepted. The record does not keep the
    // connection alive.
    p->mediaConnection = mc;
    p->sourceType = sourceType;
    // Needed again to release the record, so the allocator has to outlive it.
    p->allocator = allocator;
    RuxDataBufferConstructCopy(&p->payload, payload);
    // A part whose copy fails is left out, so destruction never meets a half-made part.
    p->hasExtension = extension && RuxDataBufferConstructCopy(&p->extension, extension);
    p->hasSecondPayload =
        secondPayload && RuxDataBufferConstructCopy(&p->secondPayload, secondPayload);
    p->hasMedia = media && RuxMediaConstructCopy(&p->media, media);
    p->hasFecList =
        fecPackets && RuxList_RuxSharedPtr_RuxUlpFecPacketConstructCopy(&p->fecPackets, fecPackets);
    p->callerValue = callerValue;
    p->sampleTime = sampleTime;
    p->precedence = precedence;
    p->ssrc = ssrc;
    p->keyFrame = keyFrame;
    p->callerFlag = callerFlag;
    return p;
}

void RuxMediaConnectionOutgoingPacketDestruct(RuxMediaConnectionOutgoingPacket* p)
{
    if (!p)
        return;
    RuxRtpHeaderDestruct(&p->header);
    RuxDataBufferDestruct(&p->payload);
    if (p->hasExtension)
        RuxDataBufferDestruct(&p->extension);
    if (p->hasSecondPayload)
        RuxDataBufferDestruct(&p->secondPayload);
    if (p->hasMedia)
        RuxMediaDestruct(&p->media);
    if (p->hasFecList)
        RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&p->fecPackets);
    // Read out first, because the record must not be touched once its destructor has run, and the
    // storage still has to go back to the allocator it came from with the same size.
    RuxAllocator* allocator = p->allocator;
    p->~RuxMediaConnectionOutgoingPacket();
    RuxAllocatorDeallocate(allocator, p, sizeof(RuxMediaConnectionOutgoingPacket));
}

// ---- Feedback requests ----

bool RuxMediaConnectionSendFir(RuxMediaConnection* mc, RuxRtpSourceId source)
{
    RUX_ASSERT(mc);
    // A request already under way counts as success, so callers may ask for every damaged frame
    // without starting a second FIR. RuxMediaConnectionClearFir ends that state.
    if (RuxRtpSessionIsFirOutstanding(&mc->rtpSession, source))
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "mc=%p: Already sending FIR for source %lu",
                static_cast<void*>(mc), Ul(source));
        return true;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "mc=%p: Sending FIR for source %lu", static_cast<void*>(mc),
            Ul(source));
    const bool ok = RuxRtpSessionSendFir(&mc->rtpSession, source);
    if (!ok)
        RUX_LOG(RUX_LOG_ERROR, Category(), "mc=%p: Sending FIR for source %lu failed",
                static_cast<void*>(mc), Ul(source));
    return ok;
}

bool RuxMediaConnectionClearFir(RuxMediaConnection* mc, RuxRtpSourceId source)
{
    RUX_ASSERT(mc);
    const bool ok = RuxRtpSessionClearFir(&mc->rtpSession, source);
    if (!ok)
        RUX_LOG(RUX_LOG_ERROR, Category(), "mc=%p: Clearing FIR for source %lu failed",
                static_cast<void*>(mc), Ul(source));
    return ok;
}

bool RuxMediaConnectionIsFirOutstanding(RuxMediaConnection* mc, RuxRtpSourceId source)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionIsFirOutstanding(&mc->rtpSession, source);
}

bool RuxMediaConnectionSendByeForMember(RuxMediaConnection* mc, RuxRtpSourceId member,
                                        const char* reason)
{
    RUX_ASSERT(mc);
    RuxRtpSourceId receiver = 0;
    // The local receiver sends no BYE while it is the only local member; with fewer than two
    // members the call answers true and sends nothing. If the session has no local receiver, the
    // request goes straight to the session.
    if (RuxRtpSessionGetLocalReceiver(&mc->rtpSession, &receiver) && receiver == member &&
        RuxRtpSessionGetNumLocalMembers(&mc->rtpSession) < 2)
        return true;
    return RuxRtpSessionSendByeForMember(&mc->rtpSession, member, reason);
}

bool RuxMediaConnectionSetNackTrackerSize(RuxMediaConnection* mc, RuxRtpSourceId source,
                                          size_t size)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionSetNackTrackerSize(&mc->rtpSession, source, size);
}

bool RuxMediaConnectionSendNack(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t seq)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionSendNack(&mc->rtpSession, source, seq);
}

bool RuxMediaConnectionIsNacking(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t seq)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionIsNacking(&mc->rtpSession, source, seq);
}

bool RuxMediaConnectionClearNack(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t seq)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionClearNack(&mc->rtpSession, source, seq);
}

bool RuxMediaConnectionClearNacks(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t first,
                                  uint16_t last)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionClearNacks(&mc->rtpSession, source, first, last);
}

bool RuxMediaConnectionClearNacksBefore(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t seq)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionClearNacksBefore(&mc->rtpSession, source, seq);
}

size_t RuxMediaConnectionGetNackCount(RuxMediaConnection* mc, RuxRtpSourceId source)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetNackCount(&mc->rtpSession, source);
}

uint32_t RuxMediaConnectionGetLossFraction(RuxMediaConnection* mc, RuxRtpSourceId source)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetLossFraction(&mc->rtpSession, source);
}

bool RuxMediaConnectionRemoveRemoteMember(RuxMediaConnection* mc, RuxRtpSourceId source)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionRemoveRemoteMember(&mc->rtpSession, source);
}

// ---- Receive side and statistics ----

void RuxMediaConnectionUpdateSendBitRate(RuxMediaConnection* mc, uint64_t bits, RuxTime time)
{
    RUX_ASSERT(mc);
    // Takes bits, whereas the receive counterpart takes bytes. RuxMediaConnectionSendRtp already
    // feeds this tracker for its own packets, so reporting those here as well would count them
    // twice.
    RuxRateTrackerUpdateWithTime(&mc->sendBitRate, bits, time);
}

void RuxMediaConnectionUpdateRecvBitRate(RuxMediaConnection* mc, uint64_t bytes, RuxTime time)
{
    RUX_ASSERT(mc);
    // Bytes become bits here: 100 bytes are recorded as 800.
    RuxRateTrackerUpdateWithTime(&mc->receiveBitRate, 8 * bytes, time);
}

uint64_t RuxMediaConnectionGetSendBitRate(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return RuxRateTrackerGetRate(&mc->sendBitRate);
}

uint64_t RuxMediaConnectionGetRecvBitRate(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return RuxRateTrackerGetRate(&mc->receiveBitRate);
}

// The header plays no part; the call itself is the count. The received bits are reported
// separately through RuxMediaConnectionUpdateRecvBitRate.
void RuxMediaConnectionCountReceivedPacket(RuxMediaConnection* mc, const RuxRtpHeader*)
{
    RUX_ASSERT(mc);
    mc->packetsReceived.fetch_add(1, std::memory_order_relaxed);
}

void RuxMediaConnectionGetStats(RuxMediaConnection* mc, RuxMediaConnectionStats* out)
{
    RUX_ASSERT(mc && out);
    // The values are read one after another without a common lock, so packets handled meanwhile
    // can show in one field and not yet in another.
    out->packetsReceived = mc->packetsReceived.load(std::memory_order_relaxed);
    out->packetsSent = mc->packetsSent.load(std::memory_order_relaxed);
    out->rtt = mc->rtt.load(std::memory_order_relaxed);
    out->receiveBitRate = RuxMediaConnectionGetRecvBitRate(mc);
    out->sendBitRate = RuxMediaConnectionGetSendBitRate(mc);
    out->averageSendLatency = static_cast<int64_t>(RuxRtpSessionGetAverageLatency(&mc->rtpSession));
    out->maxSendLatency = static_cast<int64_t>(RuxRtpSessionGetMaxLatency(&mc->rtpSession));
}

void RuxMediaConnectionResetStats(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    mc->packetsReceived.store(0, std::memory_order_relaxed);
    mc->packetsSent.store(0, std::memory_order_relaxed);
    // The RTT goes back to the default, not to zero. The rate trackers and the latencies held by
    // the RTP session are not touched and carry on across a reset.
    mc->rtt.store(kDefaultRtt, std::memory_order_relaxed);
}
