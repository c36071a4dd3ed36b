/*
 * Takes in the RTP packets of one remote source, feeds them to a decoder and passes the decoded
 * frames on to the session, keeping statistics on the way. Each packet looks up or creates the
 * decoder for its payload type; retransmissions are first rebuilt as the original packet, and
 * error-correction packets go to a recovery object that calls back with what it restores. The
 * decoder reports frames, losses and repair requests through a table of services. One mutex guards
 * the decoder slot, payload types, counters and rate trackers, a second one the recovery object.
 * Notifications to the session about decoders and frames are made with the first mutex released.
 */
#include "RuxClientReceiver.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "RuxAudioVolumeControl.h"
#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientMediaSessionCalls.h"
#include "RuxLog.h"
#include "RuxMediaFrame.h"
#include "RuxRtxPayload.h"
#include "RuxVideoFrame.h"

namespace
{
constexpr int64_t kNanosecondsPerSecond = 1000000000;

RuxLogCategory Category()
{
    return RuxClientReceiverGetLogCategory();
}

// The public pointer is the address of the record's head, so this cast back to the record holds as
// long as head stays the first member.
RuxClientReceiverRecord* Rec(RuxClientReceiver* receiver)
{
    return reinterpret_cast<RuxClientReceiverRecord*>(receiver);
}

// ---- The services table the decoders call ----
RuxThreadPool* ServiceGetThreadPool(RuxClientReceiver* r)
{
    return RuxClientReceiverGetDecoderThreadPool(r);
}
RuxTime ServiceGetElapsedTime(RuxClientReceiver* r, uint32_t ts, uint32_t clockRate)
{
    return RuxClientReceiverGetElapsedTime(r, ts, clockRate);
}

// The entries are matched by position, so their order must follow the member order of the struct.
// The decoders reach the receiver through this table, which Construct stores in the head.
const RuxClientReceiverServices kServices = {
    RuxClientReceiverProcessMedia,
    RuxClientReceiverCountDecodedFrame,
    RuxClientReceiverAddClassBytes,
    RuxClientReceiverAddLostPackets,
    RuxClientReceiverAddConcealedFrames,
    ServiceGetThreadPool,
    RuxClientReceiverSendFir,
    RuxClientReceiverClearFir,
    RuxClientReceiverSendNack,
    RuxClientReceiverClearNack,
    RuxClientReceiverIsSendingNack,
    RuxClientReceiverGetCaptureTime,
    ServiceGetElapsedTime,
    RuxClientReceiverGetSource,
    RuxClientReceiverGetDecoderPlugIn,
};

// Gives the six one-second trackers an index so that construction and teardown can loop over them.
// There is no bounds check: i must stay below kTrackerCount, and a tracker added to the array
// needs that constant raised as well.
RuxRateTracker* Trackers(RuxClientReceiverRecord* r, size_t i)
{
    RuxRateTracker* all[] = {&r->decodedRate,         &r->intactDecodedRate, &r->displayedRate,
                             &r->intactDisplayedRate, &r->packetRate,        &r->bitRate};
    return all[i];
}
constexpr size_t kTrackerCount = 6;

// Undo of construction; `built` counts the finished steps.
void DestructParts(RuxClientReceiverRecord* r, int built)
{
    if (built >= 7)
        RuxStringDestruct(&r->name);
    if (built >= 6)
        RuxUlpFecReceiverDestruct(&r->fecReceiver);
    if (built >= 5)
        RuxEnergyRankerCandidateDestruct(&r->energyCandidate);
    if (built >= 4)
        for (size_t i = 0; i < kTrackerCount; ++i) RuxRateTrackerDestruct(Trackers(r, i));
    if (built >= 3)
        RuxFrameRateTrackerDestruct(&r->receivedFrameRate);
    if (built >= 2)
        RuxSourceDestruct(&r->source);
    if (built >= 1)
        RuxMutexDestruct(&r->mutex);
}

void OnFecRecovered(RuxUlpFecReceiver*, void* userData, const RuxRtpHeader* header,
                    const RuxDataBuffer* data);

// The payload type of the session's "ulpfec" media for the type, or 257.
uint32_t FecPayloadTypeOf(RuxClientMediaSession* s, RuxSourceType type)
{
    const RuxMedia* fec = RuxClientMediaSessionGetMedia(s, type);
    // A missing media, one that is not ulpfec and a negative payload type all give the same "none"
    // value, so the cast below does not see a negative number.
    if (!fec || !RuxMediaIsUlpFec(fec) || RuxMediaGetPayloadType(fec) < 0)
        return RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    return static_cast<uint32_t>(RuxMediaGetPayloadType(fec));
}

// Under the mutex: the rtx and FEC payload types of the current decoder, once per decoder.
void LookUpRepairPayloadTypes(RuxClientReceiverRecord* r)
{
    if (!r->decoder || r->repairTypesKnown)
        return;
    // Set before the lookups and whatever they find, so a session without rtx or FEC media is not
    // searched again for every packet. GetDecoder clears the flag when it installs a new decoder.
    r->repairTypesKnown = true;
    RuxMedia rtx;
    // The media is filled in when the search succeeds, and so it is destructed inside this branch
    // alone.
    if (r->rtxPayloadType == RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE &&
        RuxClientMediaSessionFindRtxMedia(r->session, r->source.type, r->decoderPayloadType, &rtx))
    {
        if (RuxMediaGetPayloadType(&rtx) >= 0)
            r->rtxPayloadType = static_cast<uint32_t>(RuxMediaGetPayloadType(&rtx));
        RuxMediaDestruct(&rtx);
    }
    if (r->fecPayloadType == RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE)
        r->fecPayloadType = FecPayloadTypeOf(r->session, r->source.type);
}

// Takes the sender's reported audio level from the packet. The element needs two bytes; when it is
// absent or shorter, the flag is cleared and SetFrameEnergy falls back to measuring the samples.
void ReadEnergyExtension(RuxClientReceiverRecord* r, RuxMediaPayload* payload)
{
    RuxMediaDescription* eng = RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_ENG);
    if (!eng || RuxMediaDescriptionGetSize(eng) < 2)
    {
        r->hasEnergyExtension.store(false);
        return;
    }
    const uint8_t* d = RuxMediaDescriptionGetDataConst(eng);
    // The low seven bits are a level below full scale, so they are negated: 0x1E gives -30, and
    // 0x9E gives -30 too because the top bit is masked off. The largest value, 127, gives -127,
    // which still fits an int8_t.
    const int8_t level = static_cast<int8_t>(-static_cast<int32_t>(d[0] & 0x7F));
    RuxClientReceiverSetEnergy(&r->head, level, d[1]);
}

// Gives an audio frame a volume and a speech flag from the first source that has them: a volume
// already on the frame is kept, then the level reported in the packets is used, and last the level
// measured on PCM samples. A frame in another format without a reported level is left as it is.
void SetFrameEnergy(RuxClientReceiverRecord* r, RuxMediaFrame* frame)
{
    if (RuxMediaFrameHasVolume(frame))
        return;
    if (r->hasEnergyExtension.load())
    {
        // The frame carries a level in dB of full scale, as if measured on its samples: the far
        // end's reported level, not the ranker's smoothed linear energy (which would overflow
        // every consumer of the level). The element can say down to -127 dB; -96 is silence.
        const int32_t level = RuxEnergyRankerCandidateGetLevel(&r->energyCandidate);
        // The clamp raises anything below the floor: a reported -127 becomes -96, while -30 passes
        // through unchanged.
        RuxMediaFrameSetVolume(frame, std::max(level, -96));
        RuxMediaFrameSetSpeech(frame, r->speech.load() != 0);
        return;
    }
    RuxMediaFormat pcm;
    RuxMediaFormatConstructCStr(&pcm, "*PCM");
    const bool isPcm = RuxMediaFormatEqual(RuxMediaFrameGetFormat(frame), &pcm);
    RuxMediaFormatDestruct(&pcm);
    if (!isPcm)
        return;
    const RuxPcmFrame* samples = RuxMediaFrameGetPcmFrame(frame);
    const uint32_t count = samples ? RuxPcmFrameGetNumSamples(samples) : 0;
    const uint32_t channels = samples ? RuxPcmFrameGetNumChannels(samples) : 0;
    // A decoder's empty or partial block has no whole frame to measure.
    if (channels == 0 || count < channels)
        return;
    RuxMediaFrameSetVolume(frame, RuxVolumeAdjustGetVolume(RuxPcmFrameGetSamplesConst(samples),
                                                           count, channels, true));
    // Without a reported speech value there is nothing to judge by, so a measured frame is marked
    // as speech.
    RuxMediaFrameSetSpeech(frame, true);
}

// Updates the rates and byte counts for one packet, primary or secondary. Secondary packets add to
// the packet and bit rates but not to the received frame rate, which works from the RTP timestamps
// of primary packets and of those recovered by FEC.
void CountPacket(RuxClientReceiverRecord* r, const RuxRtpHeader* header, size_t payloadLength,
                 bool secondary)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    const uint64_t headerLength = RuxRtpHeaderGetLength(header);
    RuxMutexGuard guard(&r->mutex);
    if (!secondary)
        RuxFrameRateTrackerUpdateWithTime(&r->receivedFrameRate, RuxRtpHeaderGetTimestamp(header),
                                          now);
    RuxRateTrackerUpdateWithTime(&r->packetRate, 1, now);
    // The bit rate counts a fixed 28 bytes per packet on top of the RTP header and payload; the
    // byte counters below leave them out. A 1000-byte payload with a 12-byte header adds (1000 +
    // 12 + 28) * 8 = 8320 bits here, 1012 to bytesReceived and 1000 to payloadBytesReceived.
    RuxRateTrackerUpdateWithTime(&r->bitRate, (payloadLength + headerLength + 28) * 8, now);
    r->statistics.bytesReceived += payloadLength + headerLength;
    r->statistics.payloadBytesReceived += payloadLength;
}

// Hands a media packet to the decoder, with the decoder's NACK window set first.
void Decode(RuxClientReceiverRecord* r, RuxDecoder* decoder, const RuxRtpHeader* header,
            RuxMediaPayload* payload)
{
    const uint32_t window = RuxDecoderGetPacketCacheSize(decoder);
    // nackWindow remembers the last size the session accepted, so the session is called on a
    // change rather than for each packet. After a failure the old value stays, and the next packet
    // tries again. GetDecoder resets it to 0 so that a new decoder's size is compared afresh.
    if (window != r->nackWindow.load())
    {
        if (RuxClientReceiverSetNackWindow(&r->head, window))
            r->nackWindow.store(window);
        else
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Failed to set NACK window count to %lu for source %u",
                    static_cast<unsigned long>(window), r->source.id);
    }
    RuxDecoderReceivePacket(decoder, header, payload);
}

void FeedFecMedia(RuxClientReceiverRecord* r, const RuxRtpHeader* header, RuxMediaPayload* payload)
{
    RuxMediaDescription* pkt = RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_PKT);
    if (!pkt)
        return;
    // The recovery object needs the media packets as well as the FEC packets to rebuild a missing
    // one. It has its own mutex, which is shared with the FEC branch of ReceivePacket and with
    // GetStatistics.
    RuxMutexGuard guard(&r->fecMutex);
    RuxUlpFecReceiverMediaPacketReceived(&r->fecReceiver, header,
                                         RuxMediaDescriptionGetDataBuffer(pkt));
}

// The RTX packet rebuilt as the original: header (sequence number, decoder payload type, source
// id) and a payload copy whose "#PKT" holds the original bytes. False when it cannot be parsed.
bool UnwrapRtx(RuxClientReceiverRecord* r, const RuxRtpHeader* header, RuxMediaPayload* payload,
               const RuxDataBuffer* data, RuxRtpHeader* originalHeader,
               RuxMediaPayload* originalPayload)
{
    const int seq = RuxRtpHeaderGetSequenceNumber(header);
    const unsigned long ts = RuxRtpHeaderGetTimestamp(header);
    RuxRtxPayload rtx;
    if (!RuxRtxPayloadParse(&rtx, data))
    {
        RUX_LOG_LIMITED_BY(
            &r->rtxParseLog, RUX_LOG_ERROR, Category(),
            "Unable to parse RTX packet seq %d ts %lu length %lu pt %u from source %u.", seq, ts,
            static_cast<unsigned long>(RuxDataBufferGetLength(data)),
            RuxRtpHeaderGetPayloadType(header), r->source.id);
        return false;
    }
    const uint16_t original = RuxRtxPayloadGetOriginalSequenceNumber(&rtx);
    RuxDataBuffer* originalData = RuxRtxPayloadGetData(&rtx);
    uint32_t decoderPayloadType = 0;
    {
        RuxMutexGuard guard(&r->mutex);
        decoderPayloadType = r->decoderPayloadType;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Recovered packet seq %d ts %lu length %lu pt %u from RTX packet seq %d for source %u "
            "pt %u (on secondary source %u)",
            static_cast<int>(original), ts,
            static_cast<unsigned long>(RuxDataBufferGetLength(originalData)),
            RuxRtpHeaderGetPayloadType(header), seq, r->source.id, decoderPayloadType,
            RuxRtpHeaderGetSsrc(header));
    // The copy keeps the other descriptions of the packet, such as the energy element. Its "#PKT"
    // entry still holds the RTX bytes, so that entry is removed before the one with the original
    // bytes goes in.
    bool ok = RuxMediaPayloadConstructCopy(originalPayload, payload) != nullptr;
    if (ok)
    {
        RuxMediaPayloadRemoveDescription(originalPayload, RUX_MEDIA_PAYLOAD_KEY_PKT);
        RuxMediaDescription pkt;
        ok = RuxMediaDescriptionConstructFromDataBuffer(&pkt, RUX_MEDIA_PAYLOAD_KEY_PKT,
                                                        originalData) != nullptr;
        if (ok)
        {
            ok = RuxMediaPayloadInsertDescription(originalPayload, RUX_MEDIA_PAYLOAD_KEY_PKT, &pkt);
            RuxMediaDescriptionDestruct(&pkt);
        }
        // The payload copy already exists at this point, so a failure to build or insert the new
        // entry has to undo it; the same holds for a failed header copy below.
        if (!ok)
            RuxMediaPayloadDestruct(originalPayload);
    }
    if (ok && !RuxRtpHeaderConstructCopy(originalHeader, header))
    {
        RuxMediaPayloadDestruct(originalPayload);
        ok = false;
    }
    // Parsed data is released after its last use: the "#PKT" entry has been built from it, and the
    // original sequence number was copied out at the start.
    RuxRtxPayloadDestruct(&rtx);
    if (!ok)
        return false;
    // These three fields make the packet look as if it had come on the primary source. A
    // retransmission with its own sequence number 500 that carries original number 120 goes on as
    // packet 120, with the decoder's payload type and the primary source id.
    RuxRtpHeaderSetSequenceNumber(originalHeader, original);
    RuxRtpHeaderSetPayloadType(originalHeader, static_cast<uint8_t>(decoderPayloadType));
    RuxRtpHeaderSetSsrc(originalHeader, r->source.id);
    // The packet has arrived after all, so the request for it is withdrawn under its original
    // number, not under that of the RTX packet.
    RuxClientReceiverClearNack(&r->head, original);
    return true;
}

// Called by the FEC receiver for each packet it rebuilds; userData is the record given at
// construction. The packet goes straight to the decoder and bypasses CountPacket, so it shows up
// in the received frame rate but not in the packet, byte or bit counts.
void OnFecRecovered(RuxUlpFecReceiver*, void* userData, const RuxRtpHeader* header,
                    const RuxDataBuffer* data)
{
    auto* r = static_cast<RuxClientReceiverRecord*>(userData);
    RuxClientReceiverClearNack(&r->head, RuxRtpHeaderGetSequenceNumber(header));
    {
        // The guard is confined to this block because GetDecoder below locks the same mutex.
        RuxMutexGuard guard(&r->mutex);
        RuxFrameRateTrackerUpdateWithTime(&r->receivedFrameRate, RuxRtpHeaderGetTimestamp(header),
                                          RuxTimeGetCurrentMonotonicTime());
    }
    RuxMediaPayload payload;
    if (!RuxMediaPayloadConstruct(&payload, r->allocator))
        return;
    RuxMediaDescription pkt;
    if (RuxMediaDescriptionConstructFromDataBuffer(&pkt, RUX_MEDIA_PAYLOAD_KEY_PKT, data))
    {
        const bool inserted =
            RuxMediaPayloadInsertDescription(&payload, RUX_MEDIA_PAYLOAD_KEY_PKT, &pkt);
        RuxMediaDescriptionDestruct(&pkt);
        // The lookup is made as for a primary packet, so a recovered packet may also create the
        // decoder or switch to another one. If no decoder comes back, the packet is dropped and
        // the payload is still destructed below.
        RuxDecoder* decoder = inserted ? RuxClientReceiverGetDecoder(
                                             &r->head, RuxRtpHeaderGetPayloadType(header), false)
                                       : nullptr;
        if (decoder)
        {
            RuxDecoderReceivePacket(decoder, header, &payload);
            RuxDecoderRelease(decoder);
        }
    }
    RuxMediaPayloadDestruct(&payload);
}

// Fills the buffer with a text in each case, so callers can log it without a check: "Unknown" for
// an infinite time and "Invalid time" when the conversion or the formatting fails.
void FormatCalendar(RuxTime wallTime, char* buffer, size_t size)
{
    if (wallTime == RUX_TIME_INFINITE)
    {
        snprintf(buffer, size, "Unknown");
        return;
    }
    RuxGregorianTime g;
    if (!RuxGregorianTimeConstruct(&g, wallTime) || !RuxGregorianTimeFormat(&g, buffer, size))
        snprintf(buffer, size, "Invalid time");
}
}  // namespace

// ---- Statistics record ----

RuxClientReceiverStatistics* RuxClientReceiverStatisticsConstruct(RuxClientReceiverStatistics* s)
{
    std::memset(s, 0, sizeof *s);
    return s;
}
RuxClientReceiverStatistics* RuxClientReceiverStatisticsConstructCopy(
    RuxClientReceiverStatistics* s, const RuxClientReceiverStatistics* other)
{
    *s = *other;
    return s;
}
RuxClientReceiverStatistics* RuxClientReceiverStatisticsAssign(
    RuxClientReceiverStatistics* s, const RuxClientReceiverStatistics* other)
{
    *s = *other;
    return s;
}
void RuxClientReceiverStatisticsDestruct(RuxClientReceiverStatistics*) {}
uint64_t RuxClientReceiverStatisticsGetClassBytes(const RuxClientReceiverStatistics* s,
                                                  uint32_t index)
{
    // There are three classes, 0 to 2; a larger index reads as 0 instead of running past the
    // array.
    return index < 3 ? s->classBytes[index] : 0;
}
uint64_t RuxClientReceiverStatisticsGetReorderedCount(const RuxClientReceiverStatistics* s)
{
    // New requests beyond the packets the session counts as NACKed: 10 requests with 7 packets
    // give 3. Both values are unsigned, so the comparison is needed: 5 requests with 7 packets
    // give 0, where a plain subtraction would wrap to a huge number. GetStatistics fills in
    // firstNacksSent.
    return s->newNackRequests > s->firstNacksSent ? s->newNackRequests - s->firstNacksSent : 0;
}

// ---- Life ----

RuxClientReceiver* RuxClientReceiverConstruct(RuxClientReceiver* receiver, const RuxSource* source,
                                              RuxClientMediaSession* session,
                                              void* remoteSourceHandle, RuxAllocator* allocator)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    r->head.services = &kServices;
    for (RuxLogRateLimit* limit :
         {&r->payloadTypeLog, &r->secondaryFirstLog, &r->rtxParseLog, &r->secondaryTypeLog})
        RuxLogRateLimitReset(limit);
    // Raised after each finished step, so that a failure undoes exactly the parts that exist. The
    // numbers must agree with the thresholds in DestructParts; a step added in the middle shifts
    // both.
    int built = 0;
    auto fail = [&]
    {
        DestructParts(r, built);
        return nullptr;
    };
    if (!RuxMutexConstruct(&r->mutex))
        return nullptr;
    built = 1;
    if (!RuxSourceConstructCopy(&r->source, source))
        return fail();
    built = 2;
    RuxClientReceiverStatisticsConstruct(&r->statistics);
    if (!RuxFrameRateTrackerConstruct(&r->receivedFrameRate, allocator))
        return fail();
    built = 3;
    for (size_t i = 0; i < kTrackerCount; ++i)
    {
        if (!RuxRateTrackerConstruct(Trackers(r, i), RuxTimeFromSeconds(1), allocator))
        {
            // The trackers count as one step, and built is still 3 here, so DestructParts will not
            // touch them. Those finished before the failing one are undone by hand: if the tracker
            // at index 2 fails, 0 and 1 are destructed.
            for (size_t j = 0; j < i; ++j) RuxRateTrackerDestruct(Trackers(r, j));
            return fail();
        }
    }
    built = 4;
    if (!RuxEnergyRankerCandidateConstruct(
            &r->energyCandidate, RuxClientMediaSessionGetReceiveEnergyRanker(session), allocator))
        return fail();
    built = 5;
    // The record is passed as user data and comes back in OnFecRecovered, so its address must not
    // change for as long as the FEC receiver lives.
    if (!RuxUlpFecReceiverConstruct(&r->fecReceiver, source->id, 256, OnFecRecovered, r, allocator))
        return fail();
    built = 6;
    if (!RuxStringConstructCStr(&r->name, "", allocator))
        return fail();
    built = 7;
    if (!RuxMutexConstruct(&r->fecMutex))
        return fail();
    r->speech.store(0);
    r->hasEnergyExtension.store(false);
    r->decoder = nullptr;
    r->decoderSwitching = false;
    r->decoderPayloadType = RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->rtxPayloadType = RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->fecPayloadType = RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->repairTypesKnown = false;
    r->senderReportTime = RUX_TIME_INFINITE;
    r->senderReportRtp = 0;
    r->elapsedTime = RUX_TIME_INFINITE;
    r->elapsedRtp = 0;
    // The creator holds this first reference and gives it up with Release.
    r->referenceCount = 1;
    r->session = session;
    r->remoteSourceHandle = remoteSourceHandle;
    r->handleAccepted.store(false);
    r->nackWindow.store(0);
    r->allocator = allocator;
    r->lruPrevious = nullptr;
    r->lruNext = nullptr;
    r->inLru = false;
    return receiver;
}

RuxClientReceiver* RuxClientReceiverCreate(const RuxSource* source, RuxClientMediaSession* session,
                                           void* remoteSourceHandle, RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(RuxClientReceiverRecord));
    if (!block)
        return nullptr;
    // The placement new starts the lifetime of the record and its atomics in the raw block;
    // Construct then fills it. Teardown mirrors this in three steps: destruct the parts, run the
    // C++ destructor, give back the block with the same size.
    auto* r = new (block) RuxClientReceiverRecord;
    if (!RuxClientReceiverConstruct(&r->head, source, session, remoteSourceHandle, allocator))
    {
        r->~RuxClientReceiverRecord();
        RuxAllocatorDeallocate(allocator, block, sizeof(RuxClientReceiverRecord));
        return nullptr;
    }
    return &r->head;
}

void RuxClientReceiverAcquire(RuxClientReceiver* receiver)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    RuxMutexGuard guard(&r->mutex);
    ++r->referenceCount;
}

// Returns true when this call dropped the last reference and destroyed the receiver; the pointer
// must not be used after that.
bool RuxClientReceiverRelease(RuxClientReceiver* receiver)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    {
        // The block ends the guard before the teardown, since Destruct locks this mutex again and
        // then destroys it.
        RuxMutexGuard guard(&r->mutex);
        if (--r->referenceCount > 0)
            return false;
    }
    // Copied out first because the record that holds the pointer is gone by the time the block is
    // deallocated.
    RuxAllocator* allocator = r->allocator;
    RuxClientReceiverDestruct(receiver);
    r->~RuxClientReceiverRecord();
    RuxAllocatorDeallocate(allocator, r, sizeof(RuxClientReceiverRecord));
    return true;
}

void RuxClientReceiverDestruct(RuxClientReceiver* receiver)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    // The decoder's threads may still be delivering a picture, which reads the slot.
    RuxDecoder* decoder = nullptr;
    {
        // Emptying the slot under the mutex stops AcquireDecoder from handing out the decoder any
        // more, while the notification and the release run without the lock.
        RuxMutexGuard guard(&r->mutex);
        decoder = r->decoder;
        r->decoder = nullptr;
    }
    if (decoder)
    {
        RuxClientMediaSessionCallDecoderDestroyed(r->session, r->source.id, decoder,
                                                  r->remoteSourceHandle);
        RuxDecoderRelease(decoder);
    }
    // The handle is reported as released if AcceptHandle was called. Otherwise the session gets no
    // such call, and the handle remains the business of whoever passed it in.
    if (r->handleAccepted.load())
        RuxClientMediaSessionCallRemoteSourceReleased(r->session, r->remoteSourceHandle);
    RuxMutexDestruct(&r->fecMutex);
    // The ranker has to let go of the candidate before DestructParts destroys it; the other way
    // round, it would be left with a pointer to a dead object.
    RuxEnergyRankerRemoveCandidate(RuxClientMediaSessionGetReceiveEnergyRanker(r->session),
                                   &r->energyCandidate);
    DestructParts(r, 7);
}

// Marks the remote source handle as taken over, which makes Destruct report it as released.
void RuxClientReceiverAcceptHandle(RuxClientReceiver* receiver)
{
    Rec(receiver)->handleAccepted.store(true);
}

RuxClientReceiverRecord* RuxClientReceiverGetRecord(RuxClientReceiver* receiver)
{
    return Rec(receiver);
}

// ---- Packets ----

void RuxClientReceiverReceivePacket(RuxClientReceiver* receiver, const RuxRtpHeader* header,
                                    RuxMediaPayload* payload)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    {
        // Counted before any check, so packetsReceived includes packets that are rejected just
        // below, while the byte counts and rates do not.
        RuxMutexGuard guard(&r->mutex);
        ++r->statistics.packetsReceived;
    }
    RuxMediaDescription* pkt = RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_PKT);
    if (!pkt)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "No packet payload entry in media payload.");
        return;
    }
    const RuxDataBuffer* data = RuxMediaDescriptionGetDataBuffer(pkt);
    const uint32_t ssrc = RuxRtpHeaderGetSsrc(header);
    const uint32_t payloadType = RuxRtpHeaderGetPayloadType(header);
    // A source whose secondary id equals its primary id has no separate repair stream, so its
    // packets are treated as primary.
    const bool secondary =
        r->source.hasSecondaryId && ssrc == r->source.secondaryId && ssrc != r->source.id;
    // Must come before the payload types are read, because this call may install a decoder and
    // look up the rtx and FEC types that belong to it. A returned decoder carries a reference that
    // each path below has to release.
    RuxDecoder* decoder = RuxClientReceiverGetDecoder(receiver, payloadType, secondary);
    uint32_t rtxType = 0;
    uint32_t fecType = 0;
    {
        RuxMutexGuard guard(&r->mutex);
        rtxType = r->rtxPayloadType;
        fecType = r->fecPayloadType;
    }
    // An unknown type holds a value above the seven-bit range of RTP payload types, so these
    // comparisons fail without a separate check. If both types were the same number, the packet
    // would count as RTX.
    const bool isRtx = payloadType == rtxType;
    const bool isFec = !isRtx && payloadType == fecType;
    const size_t length = RuxDataBufferGetLength(data);
    const int seq = RuxRtpHeaderGetSequenceNumber(header);
    const unsigned long ts = RuxRtpHeaderGetTimestamp(header);
    if (secondary)
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Received RTP packet seq %d ts %lu length %lu pt %u from source %u (secondary for "
                "source %u).",
                seq, ts, static_cast<unsigned long>(length), payloadType, ssrc, r->source.id);
    else
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Received RTP packet seq %d ts %lu length %lu pt %u from source %u.", seq, ts,
                static_cast<unsigned long>(length), payloadType, r->source.id);
    // Done before decoding, so the reported level is already in place when the decoder gets the
    // packet and delivers a frame.
    ReadEnergyExtension(r, payload);
    CountPacket(r, header, length, secondary);
    const bool fecKnown = fecType != RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;

    RuxRtpHeader rebuiltHeader;
    RuxMediaPayload rebuiltPayload;
    bool rebuilt = false;
    const RuxRtpHeader* mediaHeader = header;
    RuxMediaPayload* mediaPayload = payload;
    if (secondary)
    {
        if (isFec)
        {
            RuxMutexGuard guard(&r->fecMutex);
            RuxUlpFecReceiverFecPacketReceived(&r->fecReceiver, data);
        }
        else if (isRtx && decoder)
        {
            // When the rebuild fails, the two pointers below refer to objects that were not
            // constructed; the early return under !rebuilt keeps them from being used.
            rebuilt = UnwrapRtx(r, header, payload, data, &rebuiltHeader, &rebuiltPayload);
            mediaHeader = &rebuiltHeader;
            mediaPayload = &rebuiltPayload;
        }
        else if (decoder)
        {
            RUX_LOG_LIMITED_BY(&r->secondaryTypeLog, RUX_LOG_WARNING, Category(),
                               "Packet seq %d ts %lu length %lu has unsupported payload type %d "
                               "for secondary source %u (primary source %u)",
                               seq, ts, static_cast<unsigned long>(length),
                               static_cast<int>(payloadType), ssrc, r->source.id);
        }
        if (!rebuilt)
        {
            if (decoder)
                RuxDecoderRelease(decoder);
            return;
        }
    }
    // Rebuilt retransmissions are fed in too, under their original sequence number, since they can
    // help to recover a further packet.
    if (fecKnown)
        FeedFecMedia(r, mediaHeader, mediaPayload);
    if (decoder)
    {
        Decode(r, decoder, mediaHeader, mediaPayload);
        RuxDecoderRelease(decoder);
    }
    if (rebuilt)
    {
        // UnwrapRtx left both objects constructed, so they are destructed here, after the decoder
        // and the FEC receiver have seen them.
        RuxMediaPayloadDestruct(&rebuiltPayload);
        RuxRtpHeaderDestruct(&rebuiltHeader);
    }
}

// Returns the decoder for the payload type with a reference for the caller, or null. A matching
// decoder is reused; a primary packet with another payload type creates a new decoder and replaces
// the old one. The caller must not hold the mutex.
RuxDecoder* RuxClientReceiverGetDecoder(RuxClientReceiver* receiver, uint32_t payloadType,
                                        bool secondary)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    {
        RuxMutexGuard guard(&r->mutex);
        // A secondary packet carries the payload type of its repair format, not of the codec, so
        // it is given the current decoder whatever its type.
        if (r->decoder && (secondary || r->decoderPayloadType == payloadType))
        {
            RuxDecoderAcquire(r->decoder);
            RuxDecoder* d = r->decoder;
            LookUpRepairPayloadTypes(r);
            return d;
        }
    }
    // A repair packet cannot tell which codec it belongs to, so it does not create a decoder; that
    // waits for a primary packet.
    if (secondary)
    {
        RUX_LOG_LIMITED_BY(&r->secondaryFirstLog, RUX_LOG_ERROR, Category(),
                           "Received secondary packets before primary packets (payload type %u "
                           "from source %u)",
                           payloadType, r->source.id);
        return nullptr;
    }
    RuxMedia codec;
    void* pluginData = nullptr;
    const RuxDecoderPlugInOps* ops = RuxClientMediaSessionGetDecoderPlugIn(
        r->session, r->source.type, payloadType, &codec, &pluginData);
    if (!ops)
    {
        // The sender picks the payload type of every packet: once a second with the count.
        RUX_LOG_LIMITED_BY(&r->payloadTypeLog, RUX_LOG_ERROR, Category(),
                           "Received unexpected payload type %u from source %u", payloadType,
                           r->source.id);
        return nullptr;
    }
    // The decoder is built without the mutex held, so two threads may each build one;
    // decoderSwitching below decides which of them is installed.
    RuxDecoder* created =
        RuxDecoderCreate(ops, &r->source, &codec, receiver, pluginData, r->allocator);
    if (!created)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Could not create %s decoder for source %u",
                RuxMediaGetNameCStr(&codec), r->source.id);
        RuxMediaDestruct(&codec);
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Created %s decoder for source %u",
            RuxMediaGetNameCStr(&codec), r->source.id);
    RuxMediaDestruct(&codec);
    RuxDecoder* old = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        // Another thread is between emptying the slot and filling it. This thread gives up its own
        // decoder and returns null, so its packet goes undecoded. The mutex is unlocked first to
        // keep the decoder's teardown out of the lock.
        if (r->decoderSwitching)
        {
            guard.Unlock();
            RuxDecoderRelease(created);
            return nullptr;
        }
        old = r->decoder;
        // The slot stays empty during the notifications, and AcquireDecoder returns null
        // meanwhile. The flag has to be cleared again when the new decoder is installed, or no
        // later switch could succeed.
        r->decoder = nullptr;
        r->decoderSwitching = true;
    }
    if (old)
    {
        RuxClientMediaSessionCallDecoderDestroyed(r->session, r->source.id, old,
                                                  r->remoteSourceHandle);
        RuxDecoderRelease(old);
    }
    // The session hears of the new decoder before the slot publishes it, and of the old one's end
    // before that, so its view changes in order.
    RuxClientMediaSessionCallDecoderCreated(r->session, r->source.id, created,
                                            r->remoteSourceHandle);
    RuxMutexGuard guard(&r->mutex);
    // Creation gave one reference, which the slot now keeps; this second one belongs to the
    // caller.
    RuxDecoderAcquire(created);
    r->decoder = created;
    r->decoderPayloadType = payloadType;
    // The repair types depend on the decoder's payload type, so those of the old decoder are
    // forgotten before the new lookup, which skips values that are already known.
    r->rtxPayloadType = RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->fecPayloadType = RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    r->repairTypesKnown = false;
    r->decoderSwitching = false;
    r->nackWindow.store(0);
    LookUpRepairPayloadTypes(r);
    return created;
}

// Returns the current decoder with a reference to be released by the caller, or null. Reading the
// slot and taking the reference happen under one lock, so another thread cannot drop the last
// reference in between.
RuxDecoder* RuxClientReceiverAcquireDecoder(RuxClientReceiver* receiver)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    RuxMutexGuard guard(&r->mutex);
    if (r->decoder)
        RuxDecoderAcquire(r->decoder);
    return r->decoder;
}

uint32_t RuxClientReceiverGetRtxPayloadType(RuxClientReceiver* receiver)
{
    RuxMutexGuard guard(&Rec(receiver)->mutex);
    return Rec(receiver)->rtxPayloadType;
}

uint32_t RuxClientReceiverGetFecPayloadType(RuxClientReceiver* receiver)
{
    RuxMutexGuard guard(&Rec(receiver)->mutex);
    return Rec(receiver)->fecPayloadType;
}

void RuxClientReceiverProcessSenderReport(RuxClientReceiver* receiver, const RuxRtcpSr* report)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    // An NTP timestamp of 0 leaves the time infinite, and GetCaptureTime then answers infinite
    // until a usable report comes.
    RuxTime time = RUX_TIME_INFINITE;
    if (report->ntpTimestamp != 0)
        RuxTimeFromNtp(report->ntpTimestamp, &time);
    {
        // The time and the RTP timestamp form one pair and are stored under one lock, so
        // GetCaptureTime cannot combine halves of two reports.
        RuxMutexGuard guard(&r->mutex);
        r->senderReportTime = time;
        r->senderReportRtp = report->rtpTimestamp;
    }
    // Returns here unless debug logging is on, which spares the calendar conversion for each
    // report.
    if (!RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
        return;
    if (time == RUX_TIME_INFINITE)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Received sender report, NTP=%llu (RuxTime=RUX_TIME_INFINITE), RTP=%lu from source "
                "%u.",
                static_cast<unsigned long long>(report->ntpTimestamp),
                static_cast<unsigned long>(report->rtpTimestamp), r->source.id);
        return;
    }
    char calendar[64];
    FormatCalendar(time, calendar, sizeof calendar);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Received sender report, NTP=%llu (RuxTime=%lld \"%s\"), RTP=%lu from source %u.",
            static_cast<unsigned long long>(report->ntpTimestamp), static_cast<long long>(time),
            calendar, static_cast<unsigned long>(report->rtpTimestamp), r->source.id);
}

// Drops the current decoder but keeps the receiver going: the next primary packet with a supported
// payload type creates another. Without a decoder this does nothing, so a second call is harmless.
void RuxClientReceiverReleaseDecoder(RuxClientReceiver* receiver)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    RuxDecoder* decoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        decoder = r->decoder;
        r->decoder = nullptr;
        r->decoderPayloadType = RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
    }
    if (!decoder)
        return;
    RuxClientMediaSessionCallDecoderDestroyed(r->session, r->source.id, decoder,
                                              r->remoteSourceHandle);
    RuxDecoderRelease(decoder);
}

// Takes a snapshot from three places: the counters and rates under the mutex, the loss and NACK
// figures from the session, and the FEC count under its own mutex. These are read one after
// another, so packets arriving meanwhile may show in one part and not in another.
void RuxClientReceiverGetStatistics(RuxClientReceiver* receiver, RuxClientReceiverStatistics* out)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    // One time for all the rates, so that they are measured up to the same moment.
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    {
        RuxMutexGuard guard(&r->mutex);
        *out = r->statistics;
        out->receivedFrameRate = RuxFrameRateTrackerGetRateWithTime(&r->receivedFrameRate, now);
        out->decodedFrameRate = RuxRateTrackerGetRateWithTime(&r->decodedRate, now);
        out->intactDecodedFrameRate = RuxRateTrackerGetRateWithTime(&r->intactDecodedRate, now);
        out->displayedFrameRate = RuxRateTrackerGetRateWithTime(&r->displayedRate, now);
        out->intactDisplayedFrameRate = RuxRateTrackerGetRateWithTime(&r->intactDisplayedRate, now);
        out->packetRate = RuxRateTrackerGetRateWithTime(&r->packetRate, now);
        out->bitRate = RuxRateTrackerGetRateWithTime(&r->bitRate, now);
    }
    out->lossFraction =
        RuxClientMediaSessionGetLossFraction(r->session, r->source.type, r->source.id);
    out->firstNacksSent =
        RuxClientMediaSessionGetNackedPacketCount(r->session, r->source.type, r->source.id);
    // The first guard has ended by now, so fecMutex is not taken with mutex held. OnFecRecovered,
    // the callback of the object guarded here, takes mutex itself, and nesting the two in opposite
    // orders could deadlock.
    RuxMutexGuard guard(&r->fecMutex);
    out->fecRecovered = RuxUlpFecReceiverGetRecoveredCount(&r->fecReceiver);
}

bool RuxClientReceiverGetDecoderCodec(RuxClientReceiver* receiver, RuxMedia* codec)
{
    RuxDecoder* d = RuxClientReceiverAcquireDecoder(receiver);
    if (!d)
        return false;
    // The copy is made while the reference keeps the decoder alive. When the result is true, the
    // caller owns the codec and has to destruct it.
    const bool ok = RuxMediaConstructCopy(codec, RuxDecoderGetCodec(d)) != nullptr;
    RuxDecoderRelease(d);
    return ok;
}

// Returns 0 without a decoder; GetCaptureTime relies on that to avoid a division by zero.
uint32_t RuxClientReceiverGetDecoderClockRate(RuxClientReceiver* receiver)
{
    RuxDecoder* d = RuxClientReceiverAcquireDecoder(receiver);
    if (!d)
        return 0;
    const uint32_t rate = RuxMediaGetClockRate(RuxDecoderGetCodec(d));
    RuxDecoderRelease(d);
    return rate;
}

bool RuxClientReceiverDecoderControl(RuxClientReceiver* receiver, uint64_t value)
{
    RuxDecoder* d = RuxClientReceiverAcquireDecoder(receiver);
    if (!d)
        return false;
    const bool ok = RuxDecoderControl(d, value);
    RuxDecoderRelease(d);
    return ok;
}

const RuxDecoderPlugInOps* RuxClientReceiverGetDecoderPlugIn(RuxClientReceiver* receiver,
                                                             uint32_t payloadType, RuxMedia* codec,
                                                             void** pluginData)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    return RuxClientMediaSessionGetDecoderPlugIn(r->session, r->source.type, payloadType, codec,
                                                 pluginData);
}

// ---- Accessors ----

bool RuxClientReceiverSetName(RuxClientReceiver* receiver, const char* name)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    RuxMutexGuard guard(&r->mutex);
    // If the first assignment fails, the second is skipped and the candidate keeps its previous
    // name. If the second fails, the receiver already has the new name although the result is
    // false.
    return RuxStringAssignCStr(&r->name, name) &&
           RuxEnergyRankerCandidateSetName(&r->energyCandidate, name);
}

// Copies the name under the lock, so a concurrent SetName cannot change it midway. On true the
// caller has to destruct the string.
bool RuxClientReceiverGetName(RuxClientReceiver* receiver, RuxString* out)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    RuxMutexGuard guard(&r->mutex);
    return RuxStringConstructCopy(out, &r->name) != nullptr;
}

// The pointer leads into the receiver itself and is valid as long as the caller keeps a reference.
// No lock is taken, since the source is set at construction and not changed afterwards.
const RuxSource* RuxClientReceiverGetSource(RuxClientReceiver* receiver)
{
    return &Rec(receiver)->source;
}

uint32_t RuxClientReceiverGetSourceId(RuxClientReceiver* receiver)
{
    return Rec(receiver)->source.id;
}

RuxSourceType RuxClientReceiverGetSourceType(RuxClientReceiver* receiver)
{
    return Rec(receiver)->source.type;
}

int32_t RuxClientReceiverGetEnergyRank(RuxClientReceiver* receiver)
{
    return RuxEnergyRankerCandidateGetRank(&Rec(receiver)->energyCandidate);
}

uint64_t RuxClientReceiverGetEnergy(RuxClientReceiver* receiver)
{
    return RuxEnergyRankerCandidateGetEnergy(&Rec(receiver)->energyCandidate);
}

uint8_t RuxClientReceiverGetSpeech(RuxClientReceiver* receiver)
{
    return Rec(receiver)->speech.load();
}

RuxThreadPool* RuxClientReceiverGetDecoderThreadPool(RuxClientReceiver* receiver)
{
    return RuxClientMediaSessionGetDecoderThreadPool(Rec(receiver)->session);
}

bool RuxClientReceiverIsSecondaryId(RuxClientReceiver* receiver, uint32_t id)
{
    const RuxSource* s = &Rec(receiver)->source;
    // The same rule as in ReceivePacket: an id equal to the primary one does not count as
    // secondary, even if both ids are the same.
    return id != s->id && s->hasSecondaryId && id == s->secondaryId;
}

// ---- Requests ----

void RuxClientReceiverSendFir(RuxClientReceiver* receiver)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    // Held over both the check and the request, so two threads cannot both find nothing pending
    // and send twice. It also means the session is called with this mutex held, so session code
    // behind these calls must not wait for it.
    RuxMutexGuard guard(&r->mutex);
    if (RuxClientMediaSessionIsFirPending(r->session, r->source.type, r->source.id))
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Sending Intra request for source %u", r->source.id);
    RuxClientMediaSessionSendFir(r->session, r->source.type, r->source.id);
    // Counts the requests made here; calls that returned early because one was pending are not
    // included.
    ++r->statistics.firRequests;
}

void RuxClientReceiverClearFir(RuxClientReceiver* receiver)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    if (!RuxClientMediaSessionIsFirPending(r->session, r->source.type, r->source.id))
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Clearing Intra request for source %u", r->source.id);
    RuxClientMediaSessionClearFir(r->session, r->source.type, r->source.id);
}

bool RuxClientReceiverSendNack(RuxClientReceiver* receiver, uint16_t seq)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    RuxMutexGuard guard(&r->mutex);
    // Has to be asked before the request goes out, since sending is what makes the number pending
    // and every request would then look repeated.
    const bool repeated =
        RuxClientMediaSessionIsNackPending(r->session, r->source.type, r->source.id, seq);
    const bool ok = RuxClientMediaSessionSendNack(r->session, r->source.type, r->source.id, seq);
    if (!ok)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Failure sending NACK request for packet %u of source %u",
                seq, r->source.id);
        return false;
    }
    // Counts first and repeated requests alike, while newNackRequests below counts first ones.
    // Asking three times for one packet while it stays pending adds 3 here and 1 there; a failed
    // request adds to neither.
    ++r->statistics.nackRequests;
    if (repeated)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Sending repeated NACK request for packet %u of source %u", seq, r->source.id);
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Requested new NACK request for packet %u of source %u",
                seq, r->source.id);
        ++r->statistics.newNackRequests;
    }
    return true;
}

bool RuxClientReceiverIsSendingNack(RuxClientReceiver* receiver, uint16_t seq)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    return RuxClientMediaSessionIsNackPending(r->session, r->source.type, r->source.id, seq);
}

bool RuxClientReceiverClearNack(RuxClientReceiver* receiver, uint16_t seq)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    // Read before clearing and used for the log text alone: clearing a number that was not pending
    // is normal and does not change the result.
    const bool pending =
        RuxClientMediaSessionIsNackPending(r->session, r->source.type, r->source.id, seq);
    const bool ok = RuxClientMediaSessionClearNack(r->session, r->source.type, r->source.id, seq);
    if (!ok)
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Failure clearing NACK request for packet %u of source %u", seq, r->source.id);
    else if (pending)
        RUX_LOG(RUX_LOG_INFO, Category(), "Cleared NACK request for packet %u of source %u", seq,
                r->source.id);
    else
        RUX_LOG(RUX_LOG_INFO, Category(),
                "No request pending when clearing NACK request for packet %u of source %u (already "
                "received?)",
                seq, r->source.id);
    return ok;
}

bool RuxClientReceiverClearNacks(RuxClientReceiver* receiver, uint16_t first, uint16_t last)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    const bool ok =
        RuxClientMediaSessionClearNacks(r->session, r->source.type, r->source.id, first, last);
    RUX_LOG(RUX_LOG_INFO, Category(),
            ok ? "Cleared NACK requests for packets %u - %u of source %u"
               : "Failure clearing NACK requests for packets %u - %u of source %u",
            first, last, r->source.id);
    return ok;
}

bool RuxClientReceiverClearNacksBefore(RuxClientReceiver* receiver, uint16_t seq)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    const bool ok =
        RuxClientMediaSessionClearNacksBefore(r->session, r->source.type, r->source.id, seq);
    RUX_LOG(RUX_LOG_INFO, Category(),
            ok ? "Cleared NACK requests for packets before %u of source %u"
               : "Failure clearing NACK requests for packets before %u of source %u",
            seq, r->source.id);
    return ok;
}

bool RuxClientReceiverSetNackWindow(RuxClientReceiver* receiver, uint32_t packets)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    return RuxClientMediaSessionSetNackWindow(r->session, r->source.type, r->source.id, packets);
}

// ---- Decoder bookkeeping ----

bool RuxClientReceiverProcessMedia(RuxClientReceiver* receiver, RuxFrameBase* frame)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    bool concealed = false;
    RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame);
    RuxMediaFrame* audio = video ? nullptr : RuxFrameBaseGetMediaFrame(frame);
    if (video)
    {
        // An interpolated video frame counts as concealed and is left out of the two intact rates.
        // Audio frames have no such mark here and always count as intact.
        concealed = RuxVideoFrameGetInterpolated(video) != 0;
        RuxMutexGuard guard(&r->mutex);
        r->statistics.width = static_cast<uint64_t>(RuxVideoFrameGetWidth(video));
        r->statistics.height = static_cast<uint64_t>(RuxVideoFrameGetHeight(video));
    }
    else if (audio)
    {
        SetFrameEnergy(r, audio);
    }
    // The times and names below serve the log line alone, so they are gathered just when it will
    // be written. Times are split into seconds and nanoseconds: 1500000000 prints as 1.500000000.
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
    {
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        const RuxTime capture = video   ? RuxVideoFrameGetCaptureTime(video)
                                : audio ? RuxMediaFrameGetCaptureTime(audio)
                                        : 0;
        const RuxTime wall = video   ? RuxVideoFrameGetWallClockTime(video)
                             : audio ? RuxMediaFrameGetWallClockTime(audio)
                                     : RUX_TIME_INFINITE;
        char calendar[64];
        FormatCalendar(wall, calendar, sizeof calendar);
        char format[RUX_MEDIAFORMAT_CSTR_SIZE] = {0};
        RuxMediaFormatGetCStr(RuxFrameBaseGetFormat(frame), format);
        const RuxString* from = video   ? RuxVideoFrameGetSourceName(video)
                                : audio ? RuxMediaFrameGetSourceName(audio)
                                        : nullptr;
        const char* decoderName = from ? RuxStringCStr(from) : "";
        if (video)
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Processing received video frame for source %u: %d x %d %s frame, from %s "
                    "decoder, elapsed time %lld.%09ld, presentation time %lld.%09ld (%s).  Current "
                    "monotonic time %lld.%09ld.",
                    r->source.id, RuxVideoFrameGetWidth(video), RuxVideoFrameGetHeight(video),
                    format, decoderName, static_cast<long long>(capture / kNanosecondsPerSecond),
                    static_cast<long>(capture % kNanosecondsPerSecond),
                    static_cast<long long>(wall / kNanosecondsPerSecond),
                    static_cast<long>(wall % kNanosecondsPerSecond), calendar,
                    static_cast<long long>(now / kNanosecondsPerSecond),
                    static_cast<long>(now % kNanosecondsPerSecond));
        else
            RUX_LOG(
                RUX_LOG_DEBUG, Category(),
                "Processing received audio frame for source %u: %s frame, from %s decoder, "
                "elapsed time %lld.%09ld, presentation time %lld.%09ld (%s).  Current monotonic "
                "time %lld.%09ld.",
                r->source.id, format, decoderName,
                static_cast<long long>(capture / kNanosecondsPerSecond),
                static_cast<long>(capture % kNanosecondsPerSecond),
                static_cast<long long>(wall / kNanosecondsPerSecond),
                static_cast<long>(wall % kNanosecondsPerSecond), calendar,
                static_cast<long long>(now / kNanosecondsPerSecond),
                static_cast<long>(now % kNanosecondsPerSecond));
    }
    uint32_t payloadType = 0;
    {
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        RuxMutexGuard guard(&r->mutex);
        RuxRateTrackerUpdateWithTime(&r->decodedRate, 1, now);
        // Delivery to the session is what counts as display here. CountDecodedFrame touches the
        // decoded rates and leaves the displayed ones alone.
        RuxRateTrackerUpdateWithTime(&r->displayedRate, 1, now);
        if (!concealed)
        {
            RuxRateTrackerUpdateWithTime(&r->intactDecodedRate, 1, now);
            RuxRateTrackerUpdateWithTime(&r->intactDisplayedRate, 1, now);
        }
        // Copied while the lock is held so that the session can be called after it is released.
        payloadType = r->decoderPayloadType;
    }
    return RuxClientMediaSessionCallMediaReceived(r->session, r->source.id, r->remoteSourceHandle,
                                                  payloadType, frame);
}

void RuxClientReceiverCountDecodedFrame(RuxClientReceiver* receiver, uint8_t concealed)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&r->mutex);
    RuxRateTrackerUpdateWithTime(&r->decodedRate, 1, now);
    if (!concealed)
        RuxRateTrackerUpdateWithTime(&r->intactDecodedRate, 1, now);
}

void RuxClientReceiverAddClassBytes(RuxClientReceiver* receiver, uint32_t index, uint32_t bytes)
{
    // An index outside the three classes is ignored; without this test the addition would write
    // past the array.
    if (index > 2)
        return;
    RuxMutexGuard guard(&Rec(receiver)->mutex);
    Rec(receiver)->statistics.classBytes[index] += bytes;
}

void RuxClientReceiverAddLostPackets(RuxClientReceiver* receiver, uint32_t count)
{
    RuxMutexGuard guard(&Rec(receiver)->mutex);
    Rec(receiver)->statistics.lostPackets += count;
}

void RuxClientReceiverAddConcealedFrames(RuxClientReceiver* receiver, uint32_t count)
{
    RuxMutexGuard guard(&Rec(receiver)->mutex);
    Rec(receiver)->statistics.concealedFrames += count;
}

// Converts an RTP timestamp to the sender's clock, using the last sender report as the reference
// point. Infinite means that there is no usable report or no decoder with a clock rate.
RuxTime RuxClientReceiverGetCaptureTime(RuxClientReceiver* receiver, uint32_t rtpTimestamp)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    // Fetched before the guard because GetDecoderClockRate locks the same mutex.
    const uint32_t clockRate = RuxClientReceiverGetDecoderClockRate(receiver);
    RuxMutexGuard guard(&r->mutex);
    if (r->senderReportTime == RUX_TIME_INFINITE || clockRate == 0)
        return RUX_TIME_INFINITE;
    // The difference is taken in 32 bits and read as signed, so it survives the wrap of the
    // timestamp: with a report at 4294967196 and a packet at 100 it is 200. A packet older than
    // the report gives a negative value and a time before it.
    const int64_t d = static_cast<int32_t>(rtpTimestamp - r->senderReportRtp);
    // At 90000 Hz, a difference of 45000 adds 500000000 ns, half a second. The multiplication
    // comes first to keep the fraction, and it fits: 2^31 times 10^9 is about 2.1 * 10^18, below
    // the int64_t limit of about 9.2 * 10^18.
    return r->senderReportTime + d * kNanosecondsPerSecond / static_cast<int64_t>(clockRate);
}

// Keeps a running time that starts at 0 with the first timestamp and grows by the distance to the
// previous one. Each call moves the state, so the result depends on the order of the calls, and
// the clock rate may differ from call to call.
RuxTime RuxClientReceiverGetElapsedTime(RuxClientReceiver* receiver, uint32_t rtpTimestamp,
                                        uint32_t clockRate)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    if (clockRate == 0)
    {
        RUX_LOG(
            RUX_LOG_WARNING, Category(),
            "Clock rate is 0 in calculation of elapsed time for RTP timestamp %lu for source %u",
            static_cast<unsigned long>(rtpTimestamp), r->source.id);
        // The division below needs a rate other than 0, so the calculation goes on with 90000
        // after the warning.
        clockRate = 90000;
    }
    RuxMutexGuard guard(&r->mutex);
    if (r->elapsedTime == RUX_TIME_INFINITE)
    {
        r->elapsedTime = 0;
    }
    else
    {
        const int32_t d = static_cast<int32_t>(rtpTimestamp - r->elapsedRtp);
        const int64_t rate = clockRate;
        // At 90000 Hz a step of 3000 adds 33333333 ns, and a small step back such as -90000 takes
        // one second off. A step of -270000 lies below the limit of -180000, so after three
        // seconds are taken off, the full timestamp range of 2^32 / 90000, about 47721.86 seconds,
        // is added.
        r->elapsedTime += static_cast<int64_t>(d) * kNanosecondsPerSecond / rate;
        // A step back of more than two seconds is a step forward across the timestamp's wrap.
        if (static_cast<int64_t>(d) < -2 * rate)
            r->elapsedTime += static_cast<int64_t>(
                (static_cast<uint64_t>(kNanosecondsPerSecond) << 32) / static_cast<uint64_t>(rate));
    }
    // Stored in each case, the first call included, as the base of the next step.
    r->elapsedRtp = rtpTimestamp;
    return r->elapsedTime;
}

void RuxClientReceiverSetEnergy(RuxClientReceiver* receiver, int8_t level, uint8_t speech)
{
    RuxClientReceiverRecord* r = Rec(receiver);
    r->speech.store(speech);
    bool changed = false;
    RuxEnergyRankerCandidateUpdate(&r->energyCandidate, level, &changed);
    // Set last, after the candidate has the level, so a frame that finds the flag set does not
    // read a level from before the first update.
    r->hasEnergyExtension.store(true);
}
