/*
 * Carries one local media source from captured frames to outgoing RTP packets. Frames go to the
 * current encoder, which calls back through a services table with encoded payloads; these get an
 * RTP header, optional energy extension and FEC, enter the packet cache and go to the session.
 * NACK and FIR requests come back the other way and end in a retransmission, a request to the
 * encoder for an intra frame, or a logged refusal. The record's mutex guards the changing state,
 * and encoder calls are made on a counted reference with that mutex released. References count the
 * sender's life, and releasing the last one stops the encoder and tells the session.
 */
#include "RuxClientSender.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "RuxAssert.h"
#include "RuxAudioVolumeControl.h"
#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientMediaSessionCalls.h"
#include "RuxLog.h"
#include "RuxMediaConnection.h"
#include "RuxMediaFrame.h"
#include "RuxRtxPayload.h"
#include "RuxVideoFrame.h"

namespace
{
RuxLogCategory Category()
{
    return RuxClientSenderGetLogCategory();
}

// The public pointer is the address of the record's head, as Construct and Create return it, so
// this cast holds only while head stays the first member of the record.
RuxClientSenderRecord* Rec(RuxClientSender* sender)
{
    return reinterpret_cast<RuxClientSenderRecord*>(sender);
}

// ---- The services table the encoders call ----
uint32_t ServiceGetSendBitRate(RuxClientSender* s)
{
    return RuxClientSenderGetSendBitRate(s);
}
bool ServiceSetPacketCacheSize(RuxClientSender* s, uint32_t size)
{
    return RuxClientSenderSetPacketCacheSize(s, size);
}

// clang-format off
const RuxClientSenderServices kServices = {
    RuxClientSenderSendEncodedFrame,
    ServiceGetSendBitRate,
    ServiceSetPacketCacheSize,
    RuxClientSenderGetSource,
    RuxClientSenderGetEncoderPlugIn,
};
// clang-format on

// Undo of construction; `built` counts the finished steps.
void DestructParts(RuxClientSenderRecord* r, int built)
{
    if (built >= 10)
        RuxUlpFecInOrderSenderDestruct(&r->fecSender);
    if (built >= 9)
        RuxRtpHeaderDestruct(&r->secondaryHeader.header);
    if (built >= 8)
        RuxRtpHeaderDestruct(&r->primaryHeader.header);
    if (built >= 7)
        RuxEnergyRankerCandidateDestruct(&r->energyCandidate);
    if (built >= 6)
        RuxRtpPacketCacheDestruct(&r->packetCache);
    if (built >= 5)
        RuxRateTrackerDestruct(&r->sendBitRate);
    if (built >= 4)
        RuxFrameRateTrackerDestruct(&r->encodedFrameRate);
    if (built >= 3)
        RuxRateTrackerDestruct(&r->sampledRate);
    if (built >= 2)
        RuxSourceDestruct(&r->source);
    if (built >= 1)
        RuxMutexDestruct(&r->mutex);
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
// The allocator has to be the one that CopyMedia used for the block.
void FreeMedia(RuxAllocator* allocator, RuxMedia*& media)
{
    if (!media)
        return;
    RuxMediaDestruct(media);
    RuxAllocatorDeallocate(allocator, media, sizeof(RuxMedia));
    media = nullptr;
}

// A new heap copy of media, or null.
RuxMedia* CopyMedia(RuxAllocator* allocator, const RuxMedia* media)
{
    auto* m = static_cast<RuxMedia*>(RuxAllocatorAllocate(allocator, sizeof(RuxMedia)));
    if (!m)
        return nullptr;
    if (!RuxMediaConstructCopy(m, media))
    {
        RuxAllocatorDeallocate(allocator, m, sizeof(RuxMedia));
        return nullptr;
    }
    return m;
}

// The session's "ulpfec" media for the type, or null.
const RuxMedia* SessionFecMedia(RuxClientMediaSession* s, RuxSourceType type)
{
    const RuxMedia* m = RuxClientMediaSessionGetMedia(s, type);
    return m && RuxMediaIsUlpFec(m) ? m : nullptr;
}

// Two media that agree in name, clock rate, payload type and channels count as the same codec,
// whatever else differs between them. The name comparison is case-sensitive, so "opus" and "OPUS"
// differ and make RuxClientSenderSelectCodec build a new encoder.
bool SameCodec(const RuxMedia* a, const RuxMedia* b)
{
    return std::strcmp(RuxMediaGetNameCStr(a), RuxMediaGetNameCStr(b)) == 0 &&
           RuxMediaGetClockRate(a) == RuxMediaGetClockRate(b) &&
           RuxMediaGetPayloadType(a) == RuxMediaGetPayloadType(b) &&
           RuxMediaGetChannels(a) == RuxMediaGetChannels(b);
}

// Stop slot, encoder-destroyed callback, the sender's reference.
void DropEncoder(RuxClientSenderRecord* r, RuxEncoder* encoder)
{
    RuxEncoderStop(encoder);
    RuxClientMediaSessionCallEncoderDestroyed(r->session, r->source.id, encoder,
                                              r->localSourceHandle);
    RuxEncoderRelease(encoder);
}

// Under the mutex: the FEC media of the source type and the peer's RTX media for the selected
// payload type replace the stored copies (an RTX media the peer no longer lists is dropped).
void RefreshRepairMedia(RuxClientSenderRecord* r)
{
    if (const RuxMedia* fec = SessionFecMedia(r->session, r->source.type))
    {
        // The new copy is made before the old one is freed, so a failed allocation leaves the
        // previous media in place. With no FEC media in the session the stored copy also stays,
        // unlike the RTX copy below, which is freed when the lookup finds nothing.
        if (RuxMedia* copy = CopyMedia(r->allocator, fec))
        {
            FreeMedia(r->allocator, r->fecMedia);
            r->fecMedia = copy;
        }
    }
    RuxMedia rtx;
    if (r->payloadType != RUX_CLIENT_SENDER_NO_PAYLOAD_TYPE &&
        RuxClientMediaSessionFindRemoteRtxMedia(r->session, r->source.type, r->payloadType, &rtx))
    {
        RuxMedia* copy = CopyMedia(r->allocator, &rtx);
        // The lookup filled a local object that must be destructed whether or not the heap copy
        // worked. When the lookup fails, rtx is left alone, as the else branch touches only the
        // stored copy.
        RuxMediaDestruct(&rtx);
        if (copy)
        {
            FreeMedia(r->allocator, r->rtxMedia);
            r->rtxMedia = copy;
        }
    }
    else
    {
        FreeMedia(r->allocator, r->rtxMedia);
    }
}

// Under the mutex: the stored settings reach a newly installed encoder.
// What a newly installed encoder is given.
struct EncoderSettings
{
    RuxSize resolution;
    uint32_t frameRate;
    uint32_t targetBitRate;
    // RuxClientSenderSelectCodec uses this to see whether a setting changed while the mutex was
    // released. A field added to the struct has to be compared here as well, or a change to it
    // during a codec switch would go unnoticed.
    bool operator==(const EncoderSettings& o) const
    {
        return resolution.width == o.resolution.width && resolution.height == o.resolution.height &&
               frameRate == o.frameRate && targetBitRate == o.targetBitRate;
    }
};

// Under the mutex.
EncoderSettings SettingsOf(const RuxClientSenderRecord* r)
{
    return {r->resolution, r->frameRate, r->targetBitRate};
}

// The settings into an encoder no frame reaches yet; answers its packet cache size. The size is
// handed over from the record's copy for the installing thread, which outlives the call.
uint32_t ConfigureEncoder(RuxClientSenderRecord* r, RuxEncoder* encoder,
                          const EncoderSettings& settings)
{
    RuxEncoderSetResolution(encoder, &r->installResolution);
    RuxEncoderSetFrameRate(encoder, settings.frameRate);
    RuxEncoderSetBitRate(encoder, settings.targetBitRate);
    return RuxEncoderGetPacketCacheSize(encoder);
}

// A counted reference to the current encoder, or null.
// The current encoder with a reference for one call, or null. Encoder slots are called without
// the sender's mutex: the encoder's threads hold the encoder's own locks while they hand payloads
// to the sender, which takes the mutex, so holding it into a slot could deadlock against them.
RuxEncoder* HoldEncoder(RuxClientSenderRecord* r)
{
    // The reference is taken under the same lock that reads the pointer. Otherwise another thread
    // could swap the encoder out and release it between the read and the acquire. Each non-null
    // result has to be paired with RuxEncoderRelease. The reference keeps the object alive but
    // does not prevent DropEncoder from stopping it.
    RuxMutexGuard guard(&r->mutex);
    if (r->encoder)
        RuxEncoderAcquire(r->encoder);
    return r->encoder;
}

// Round-trip time of the session, clamped to 50 .. 1000 ms.
RuxTime ClampedRtt(RuxClientSenderRecord* r)
{
    const RuxTime rtt = RuxClientMediaSessionGetRtt(r->session);
    // The bounds keep the repeat windows for FIR and NACK usable when the measured value is
    // extreme: 20 ms becomes 50 ms and 3 s becomes 1000 ms.
    return std::clamp(rtt, RuxTimeFromMilliseconds(50), RuxTimeFromMilliseconds(1000));
}

// Together with Nanoseconds this splits a time for the "%u.%09u" log format: 1500000000 ns gives 1
// and 500000000 and prints as 1.500000000.
uint32_t Seconds(RuxTime t)
{
    return static_cast<uint32_t>(t / 1000000000);
}
uint32_t Nanoseconds(RuxTime t)
{
    return static_cast<uint32_t>(t % 1000000000);
}

}  // namespace

// ---- Statistics ----

void RuxClientSenderStatisticsReset(RuxClientSenderStatistics* s)
{
    // Clearing by memset requires the structure to stay plain data. The round-trip time is then
    // set to infinite, so that "not measured yet" can be told apart from a round trip of zero.
    std::memset(s, 0, sizeof(*s));
    s->roundTripTime = RUX_TIME_INFINITE;
}

RuxClientSenderStatistics* RuxClientSenderStatisticsConstruct(RuxClientSenderStatistics* s)
{
    RuxClientSenderStatisticsReset(s);
    return s;
}

RuxClientSenderStatistics* RuxClientSenderStatisticsConstructCopy(
    RuxClientSenderStatistics* s, const RuxClientSenderStatistics* other)
{
    *s = *other;
    return s;
}

RuxClientSenderStatistics* RuxClientSenderStatisticsAssign(RuxClientSenderStatistics* s,
                                                           const RuxClientSenderStatistics* other)
{
    *s = *other;
    return s;
}

void RuxClientSenderStatisticsDestruct(RuxClientSenderStatistics*) {}

// ---- Life ----

RuxClientSender* RuxClientSenderConstruct(RuxClientSenderRecord* r, const RuxSource* source,
                                          RuxClientMediaSession* session, void* localSourceHandle,
                                          RuxAllocator* allocator)
{
    r->head.services = &kServices;
    int built = 0;
    // Captures built by reference, so a failure undoes exactly the steps counted up to that
    // moment. The mutex is the first part, which is why its own failure returns directly with
    // nothing to undo.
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
    RuxClientSenderStatisticsConstruct(&r->statistics);
    RuxRateTrackerConstruct(&r->sampledRate, RuxTimeFromSeconds(1), allocator);
    built = 3;
    if (!RuxFrameRateTrackerConstruct(&r->encodedFrameRate, allocator))
        return fail();
    built = 4;
    RuxRateTrackerConstruct(&r->sendBitRate, RuxTimeFromSeconds(1), allocator);
    built = 5;
    if (!RuxRtpPacketCacheConstruct(&r->packetCache, 0, allocator))
        return fail();
    built = 6;
    // The candidate is tied to the session's send ranker from here on, so RuxClientSenderDestruct
    // takes it out of that ranker before destructing it.
    if (!RuxEnergyRankerCandidateConstruct(
            &r->energyCandidate, RuxClientMediaSessionGetSendEnergyRanker(session), allocator))
        return fail();
    built = 7;
    if (!RuxRtpHeaderConstructRandom(&r->primaryHeader, allocator))
        return fail();
    // The primary stream carries the id of the source. The secondary header, used for both FEC and
    // RTX packets, gets the secondary id if the source has one and otherwise keeps the ssrc it was
    // constructed with.
    r->primaryHeader.header.ssrc = source->id;
    built = 8;
    if (!RuxRtpHeaderConstructRandom(&r->secondaryHeader, allocator))
        return fail();
    if (source->hasSecondaryId)
        r->secondaryHeader.header.ssrc = source->secondaryId;
    built = 9;
    RuxUlpFecInOrderSenderConstruct(&r->fecSender, allocator);
    built = 10;
    r->lastFecTime = 0;
    r->fecTimeKnown = false;
    // Both media pointers are cleared before the first FEC copy is attempted. A failed copy needs
    // no free of its own, because fecMedia is null again at that point and DestructParts does not
    // touch either pointer.
    r->fecMedia = nullptr;
    r->rtxMedia = nullptr;
    r->allocator = allocator;
    if (const RuxMedia* fec = SessionFecMedia(session, source->type))
    {
        r->fecMedia = CopyMedia(allocator, fec);
        if (!r->fecMedia)
            return fail();
    }
    r->speech = 0;
    r->encoder = nullptr;
    r->pendingEncoder = nullptr;
    r->codecSwitching = false;
    r->enabled = false;
    r->paused = false;
    r->fecEnabled = false;
    r->resolution = RuxSize{0, 0};
    r->installResolution = RuxSize{0, 0};
    r->frameRate = 0;
    r->targetBitRate = 0;
    // -1 stands for "no override"; RuxClientSenderGetMaxBitRate then asks the encoder.
    r->maxBitRateOverride = -1;
    r->hasSent = false;
    r->abaSeeded = false;
    r->payloadType = RUX_CLIENT_SENDER_NO_PAYLOAD_TYPE;
    RuxLogRateLimitReset(&r->noPayloadTypeLog);
    r->firSeen = false;
    r->lastFirSequence = 0;
    r->lastIntraTime = 0;
    r->queuedIntraCount = 0;
    r->referenceCount = 1;
    r->session = session;
    r->localSourceHandle = localSourceHandle;
    r->handleAccepted.store(true);
    return &r->head;
}

RuxClientSender* RuxClientSenderCreate(const RuxSource* source, RuxClientMediaSession* session,
                                       void* localSourceHandle, RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(RuxClientSenderRecord));
    if (!block)
        return nullptr;
    // The placement new runs the C++ constructors of the record's members before
    // RuxClientSenderConstruct stores into them. Both failure and final release therefore call the
    // C++ destructor explicitly before the block is deallocated.
    auto* r = new (block) RuxClientSenderRecord;
    if (!RuxClientSenderConstruct(r, source, session, localSourceHandle, allocator))
    {
        r->~RuxClientSenderRecord();
        RuxAllocatorDeallocate(allocator, block, sizeof(RuxClientSenderRecord));
        return nullptr;
    }
    return &r->head;
}

void RuxClientSenderAcquire(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    ++r->referenceCount;
}

// Returns true when this call dropped the last reference and destroyed the sender, after which the
// pointer is dead. Callers can use the result to tell whether the object is gone.
bool RuxClientSenderRelease(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    {
        // The guard's scope ends before the destruct below, because the mutex is part of the
        // record and must be unlocked before it is destroyed.
        RuxMutexGuard guard(&r->mutex);
        if (--r->referenceCount > 0)
            return false;
    }
    // Read into a local first, since the record that holds the allocator pointer is destroyed
    // before its block is given back.
    RuxAllocator* allocator = r->allocator;
    RuxClientSenderDestruct(sender);
    r->~RuxClientSenderRecord();
    RuxAllocatorDeallocate(allocator, r, sizeof(RuxClientSenderRecord));
    return true;
}

void RuxClientSenderDestruct(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    // The encoder goes first, while the record is still whole: DropEncoder reads the session, the
    // source id and the local source handle, and the encoder may use the services table until it
    // has been stopped.
    if (r->encoder)
    {
        RuxEncoder* encoder = r->encoder;
        r->encoder = nullptr;
        DropEncoder(r, encoder);
    }
    // The session hears of the release of the handle unless RuxClientSenderRefuseHandle was
    // called. A creator that keeps ownership of the handle calls that before dropping its
    // reference, and no release callback follows.
    if (r->handleAccepted.load())
        RuxClientMediaSessionCallLocalSourceReleased(r->session, r->localSourceHandle);
    FreeMedia(r->allocator, r->fecMedia);
    FreeMedia(r->allocator, r->rtxMedia);
    // The ranker has to let go of the candidate before DestructParts destroys it, or it would be
    // left with a pointer into freed memory.
    RuxEnergyRankerRemoveCandidate(RuxClientMediaSessionGetSendEnergyRanker(r->session),
                                   &r->energyCandidate);
    DestructParts(r, 10);
}

RuxClientSenderRecord* RuxClientSenderGetRecord(RuxClientSender* sender)
{
    return Rec(sender);
}

void RuxClientSenderRefuseHandle(RuxClientSender* sender)
{
    Rec(sender)->handleAccepted.store(false);
}

// ---- Codec and encoder ----

bool RuxClientSenderSelectCodec(RuxClientSender* sender, const RuxMedia* codec)
{
    RuxClientSenderRecord* r = Rec(sender);
    bool installed = false;
    {
        RuxMutexGuard guard(&r->mutex);
        installed = r->encoder && SameCodec(RuxEncoderGetCodec(r->encoder), codec);
    }
    if (!installed)
    {
        const char* name = RuxMediaGetNameCStr(codec);
        void* pluginData = nullptr;
        const RuxEncoderPlugInOps* ops =
            RuxClientMediaSessionGetEncoderPlugInByMimeType(r->session, name, &pluginData);
        if (!ops)
            return false;
        // Created without the mutex and before any state changes, so that a failure here costs
        // nothing and plug-in code does not run under the sender's lock.
        RuxEncoder* created =
            RuxEncoderCreate(ops, &r->source, codec, sender, pluginData, r->allocator);
        if (!created)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(), "Encoder construct failure for codec %s", name);
            return false;
        }
        RUX_LOG(RUX_LOG_INFO, Category(), "Created encoder for codec %s", name);
        RuxEncoder* old = nullptr;
        bool installer = true;
        {
            // One thread at a time is the installer, marked by codecSwitching. It takes the old
            // encoder out and clears r->encoder, so frames arriving during the switch are answered
            // with RUX_CLIENT_SENDER_FRAME_NO_ENCODER.
            RuxMutexGuard guard(&r->mutex);
            if (r->codecSwitching)
            {
                // The installing thread picks it up; an encoder waiting before it is superseded.
                old = r->pendingEncoder;
                r->pendingEncoder = created;
                installer = false;
            }
            else
            {
                old = r->encoder;
                r->encoder = nullptr;
                r->codecSwitching = true;
            }
        }
        if (!installer)
        {
            // An encoder replaced while still waiting was not announced to the session or
            // configured, so it is released without the stop and the destroyed callback that
            // DropEncoder makes.
            if (old)
                RuxEncoderRelease(old);
        }
        else
        {
            // One pass per encoder to install. If thread A is configuring X when thread B selects
            // Y, B leaves Y in pendingEncoder and returns. A then finds Y, makes X the old
            // encoder, and goes round again: X is stopped and reported as destroyed, Y is reported
            // as created and configured. The session therefore sees a destroyed call for each
            // encoder it was told about and that did not stay.
            for (;;)
            {
                if (old)
                    DropEncoder(r, old);
                RuxClientMediaSessionCallEncoderCreated(r->session, r->source.id, created,
                                                        r->localSourceHandle);
                // Configured before it is installed, without the mutex (see HoldEncoder): while
                // codecSwitching is set no frame or setting reaches an encoder, and settings
                // stored meanwhile are given again before it is installed.
                RuxMutexGuard guard(&r->mutex);
                uint32_t cacheSize = 0;
                bool superseded = false;
                for (;;)
                {
                    // Repeats until the settings handed over still equal the stored ones once the
                    // lock is held again. If the frame rate goes from 30 to 15 while the encoder
                    // is being given 30, the comparison fails and a second round gives it 15. A
                    // setter finds no encoder during the switch, so its value reaches the new one
                    // only through this loop.
                    const EncoderSettings given = SettingsOf(r);
                    r->installResolution = given.resolution;
                    guard.Unlock();
                    cacheSize = ConfigureEncoder(r, created, given);
                    guard.Lock();
                    superseded = r->pendingEncoder != nullptr;
                    if (superseded || SettingsOf(r) == given)
                        break;
                }
                if (superseded)
                {
                    old = created;
                    created = r->pendingEncoder;
                    r->pendingEncoder = nullptr;
                    // The guard belongs to the loop body, so continue unlocks the mutex before the
                    // next pass calls DropEncoder and the session.
                    continue;
                }
                // The lock has been held since the settings were last compared, so encoder,
                // payload type and cache size change together for other threads. A negative
                // payload type from the encoder is stored as RUX_CLIENT_SENDER_NO_PAYLOAD_TYPE,
                // which makes RuxClientSenderSendEncodedFrame refuse its packets.
                r->encoder = created;
                const int32_t pt = RuxEncoderGetPayloadType(created);
                r->payloadType =
                    pt >= 0 ? static_cast<uint32_t>(pt) : RUX_CLIENT_SENDER_NO_PAYLOAD_TYPE;
                // A FIR that repeats the last sequence number must not be taken for a
                // retransmission once the encoder that answered the first one has been replaced.
                r->firSeen = false;
                if (!RuxRtpPacketCacheSetSize(&r->packetCache, cacheSize))
                    RUX_LOG(RUX_LOG_ERROR, Category(),
                            "Unable to size the packet cache of source %u to %u", r->source.id,
                            cacheSize);
                r->codecSwitching = false;
                break;
            }
        }
    }
    // Also runs when the encoder was kept, because the peer's media may have changed although the
    // codec did not. The RTX lookup depends on r->payloadType, so it has to follow the install.
    RuxMutexGuard guard(&r->mutex);
    RefreshRepairMedia(r);
    return true;
}

void RuxClientSenderReleaseEncoder(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        // During a switch r->encoder is null and the encoder being set up belongs to the
        // installing thread, so there is nothing here to take out.
        if (r->codecSwitching)
            return;
        encoder = r->encoder;
        r->encoder = nullptr;
        r->payloadType = RUX_CLIENT_SENDER_NO_PAYLOAD_TYPE;
    }
    if (encoder)
        DropEncoder(r, encoder);
}

// Gives the caller a counted reference, or null. It is handed back through
// RuxClientSenderPutEncoder, which accepts null, so the two can be paired without a test in
// between.
RuxEncoder* RuxClientSenderGetEncoder(RuxClientSender* sender)
{
    return HoldEncoder(Rec(sender));
}

void RuxClientSenderPutEncoder(RuxClientSender*, RuxEncoder* encoder)
{
    if (encoder)
        RuxEncoderRelease(encoder);
}

// The codec object belongs to the encoder, which another thread may replace, so the caller gets a
// copy made under the mutex. On false nothing was constructed in codec, and the caller must not
// destruct it.
bool RuxClientSenderGetEncoderCodec(RuxClientSender* sender, RuxMedia* codec)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->encoder && RuxMediaConstructCopy(codec, RuxEncoderGetCodec(r->encoder)) != nullptr;
}

uint32_t RuxClientSenderGetEncoderClockRate(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->encoder ? RuxMediaGetClockRate(RuxEncoderGetCodec(r->encoder)) : 0;
}

const RuxEncoderPlugInOps* RuxClientSenderGetEncoderPlugIn(RuxClientSender* sender,
                                                           uint32_t payloadType, RuxMedia* codec,
                                                           void** pluginData)
{
    RuxClientSenderRecord* r = Rec(sender);
    return RuxClientMediaSessionGetEncoderPlugIn(r->session, r->source.type, payloadType, codec,
                                                 pluginData);
}

// Copies the stored media into the caller's storage under the mutex, as RefreshRepairMedia may
// free the stored one at any later time. The caller destructs the copy after a true result only.
// RuxClientSenderGetRtxMedia follows the same rule.
bool RuxClientSenderGetFecMedia(RuxClientSender* sender, RuxMedia* media)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->fecMedia && RuxMediaConstructCopy(media, r->fecMedia) != nullptr;
}

bool RuxClientSenderGetRtxMedia(RuxClientSender* sender, RuxMedia* media)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->rtxMedia && RuxMediaConstructCopy(media, r->rtxMedia) != nullptr;
}

// ---- Frames ----

int32_t RuxClientSenderSendFrame(RuxClientSender* sender, RuxFrameBase* frame)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        // Counted before the checks, so the sampled frame rate and the picture size in the
        // statistics describe what the source delivers, even when the frame goes no further.
        RuxRateTrackerUpdateWithTime(&r->sampledRate, 1, RuxTimeGetCurrentMonotonicTime());
        if (frame->kind == RUX_FRAME_KIND_VIDEO)
        {
            const auto* video = reinterpret_cast<const RuxVideoFrame*>(frame);
            const int32_t height = RuxVideoFrameGetHeight(video);
            r->statistics.width = static_cast<uint64_t>(std::max(0, RuxVideoFrameGetWidth(video)));
            // A negative height marks rows stored bottom-up, not a smaller picture.
            r->statistics.height = static_cast<uint64_t>(height < 0 ? -int64_t{height} : height);
        }
        if (!r->enabled)
            return RUX_CLIENT_SENDER_FRAME_NOT_ENABLED;
        if (r->paused)
            return RUX_CLIENT_SENDER_FRAME_PAUSED;
        if (!r->encoder)
            return RUX_CLIENT_SENDER_FRAME_NO_ENCODER;
        encoder = r->encoder;
        RuxEncoderAcquire(encoder);
    }
    // The level is stored before the encoder sees the frame, so that packets the encoder produces
    // from it pick up the new energy value in BuildEnergyExtension.
    if (r->source.type == RUX_SOURCETYPE_AUDIO)
        RuxClientSenderSetFrameEnergy(sender, frame);
    const bool accepted = RuxEncoderProcessFrame(encoder, frame);
    RuxEncoderRelease(encoder);
    return accepted ? RUX_CLIENT_SENDER_FRAME_ACCEPTED : RUX_CLIENT_SENDER_FRAME_REFUSED;
}

// Updates the sender's energy level and speech flag from an audio frame. A volume already set on
// the frame is taken as it is. Otherwise it is computed from PCM samples and written back to the
// frame together with the speech flag. Frames in other formats, or with less than one sample per
// channel, leave the previous level in place.
void RuxClientSenderSetFrameEnergy(RuxClientSender* sender, RuxFrameBase* base)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMediaFrame* frame = RuxFrameBaseGetMediaFrame(base);
    if (!frame)
        return;
    if (!RuxMediaFrameHasVolume(frame))
    {
        RuxMediaFormat pcm;
        RuxMediaFormatConstructCStr(&pcm, "*PCM");
        const bool isPcm = RuxMediaFormatEqual(RuxMediaFrameGetFormat(frame), &pcm);
        RuxMediaFormatDestruct(&pcm);
        if (!isPcm)
            return;
        const RuxPcmFrame* samples = RuxMediaFrameGetPcmFrame(frame);
        const uint32_t count = samples ? RuxPcmFrameGetNumSamples(samples) : 0;
        const uint32_t channels = samples ? RuxPcmFrameGetNumChannels(samples) : 0;
        if (channels == 0 || count < channels)
            return;
        RuxMediaFrameSetVolume(frame, RuxVolumeAdjustGetVolume(RuxPcmFrameGetSamplesConst(samples),
                                                               count, channels, true));
        RuxMediaFrameSetSpeech(frame, true);
    }
    const int32_t volume = RuxMediaFrameGetVolume(frame);
    // The clamp keeps the value within the range of int8_t before the cast: -200 becomes -127 and
    // 5 becomes 0.
    const int8_t level = static_cast<int8_t>(std::clamp(volume, -127, 0));
    RuxMutexGuard guard(&r->mutex);
    r->speech = RuxMediaFrameGetSpeech(frame) ? 1 : 0;
    bool changed = false;
    RuxEnergyRankerCandidateUpdate(&r->energyCandidate, level, &changed);
}

// ---- Settings ----

void RuxClientSenderSetTargetBitRate(RuxClientSender* sender, uint32_t bitRate)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        r->targetBitRate = bitRate;
        if (bitRate == 0)
            return;
        encoder = HoldEncoder(r);
    }
    if (!encoder)
        return;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    RuxEncoderGetBitRateRange(encoder, &minimum, &maximum);
    uint32_t clamped = std::max(bitRate, minimum);
    clamped = std::min(clamped, maximum);
    RuxEncoderSetBitRate(encoder, clamped);
    RuxEncoderRelease(encoder);
}

// The size is stored first and then given to the encoder if there is one. During a codec switch
// r->encoder is null, and the installing thread finds the stored value when it compares settings.
// RuxClientSenderSetFrameRate works the same way.
void RuxClientSenderSetResolution(RuxClientSender* sender, const RuxSize* resolution)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        r->resolution = *resolution;
        encoder = HoldEncoder(r);
    }
    if (!encoder)
        return;
    RuxEncoderSetResolution(encoder, resolution);
    RuxEncoderRelease(encoder);
}

void RuxClientSenderSetFrameRate(RuxClientSender* sender, uint32_t frameRate)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        r->frameRate = frameRate;
        encoder = HoldEncoder(r);
    }
    if (!encoder)
        return;
    RuxEncoderSetFrameRate(encoder, frameRate);
    RuxEncoderRelease(encoder);
}

// Passes the limits straight to the current encoder. Nothing is kept in the record, so the call
// has no effect without an encoder and has to be repeated after a new one is installed.
void RuxClientSenderSetServerParams(RuxClientSender* sender, const RuxSize* minResolution,
                                    const RuxSize* maxResolution, uint32_t minFrameRate,
                                    uint32_t maxFrameRate, uint32_t minPixelRate,
                                    uint32_t maxPixelRate, uint32_t minBandwidth,
                                    uint32_t maxBandwidth)
{
    RuxEncoder* encoder = HoldEncoder(Rec(sender));
    if (!encoder)
        return;
    RuxEncoderSetServerParams(encoder, minResolution, maxResolution, minFrameRate, maxFrameRate,
                              minPixelRate, maxPixelRate, minBandwidth, maxBandwidth);
    RuxEncoderRelease(encoder);
}

void RuxClientSenderSetSuspended(RuxClientSender* sender, uint8_t suspended)
{
    RuxEncoder* encoder = HoldEncoder(Rec(sender));
    if (!encoder)
        return;
    RuxEncoderSetSuspended(encoder, suspended);
    RuxEncoderRelease(encoder);
}

// Asks the encoder through the same slot as a received FIR but leaves the FIR count, the last
// sequence number and the intra time alone. A FIR from the peer shortly afterwards is therefore
// not held back by this call.
void RuxClientSenderRequestIntra(RuxClientSender* sender)
{
    RUX_ASSERT(sender);
    RuxEncoder* encoder = HoldEncoder(Rec(sender));
    if (!encoder)
        return;
    RuxEncoderProcessFir(encoder);
    RuxEncoderRelease(encoder);
}

void RuxClientSenderForceIntra(RuxClientSender* sender)
{
    RUX_ASSERT(sender);
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = HoldEncoder(r);
    if (encoder)
    {
        RuxEncoderForceIntra(encoder);
        RuxEncoderRelease(encoder);
    }
    // Clearing hasSent makes RuxClientSenderIsActive answer false until RuxClientSenderSend
    // handles the next packet. This happens even when there is no encoder to force.
    RuxMutexGuard guard(&r->mutex);
    r->hasSent = false;
}

void RuxClientSenderPause(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        // The flag is set before the encoder is told, so RuxClientSenderSendFrame already turns
        // new frames away while the encoder is pausing. It is also set when there is no encoder,
        // and frames are then refused as paused once one is installed.
        r->paused = true;
        encoder = r->encoder;
        if (encoder)
            RuxEncoderAcquire(encoder);
    }
    if (!encoder)
        return;
    RuxEncoderPause(encoder);
    RuxEncoderRelease(encoder);
}

void RuxClientSenderResume(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        r->paused = false;
        encoder = r->encoder;
        if (encoder)
            RuxEncoderAcquire(encoder);
    }
    if (!encoder)
        return;
    RuxEncoderResume(encoder);
    RuxEncoderRelease(encoder);
}

// ---- Queries ----

uint32_t RuxClientSenderGetTargetBitRate(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->targetBitRate;
}

// A stored override wins over the encoder's own limit. With neither an override nor an encoder the
// answer is UINT32_MAX, meaning no limit is known, whereas RuxClientSenderGetMinBitRate answers 0
// in that case.
uint32_t RuxClientSenderGetMaxBitRate(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = nullptr;
    {
        RuxMutexGuard guard(&r->mutex);
        if (r->maxBitRateOverride != -1)
            return static_cast<uint32_t>(r->maxBitRateOverride);
        encoder = HoldEncoder(r);
    }
    if (!encoder)
        return UINT32_MAX;
    const uint32_t maximum = RuxEncoderGetMaxBitRate(encoder);
    RuxEncoderRelease(encoder);
    return maximum;
}

void RuxClientSenderSetMaxBitRate(RuxClientSender* sender, int32_t bitRate)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    r->maxBitRateOverride = bitRate;
}

uint32_t RuxClientSenderGetMinBitRate(RuxClientSender* sender)
{
    RuxEncoder* encoder = HoldEncoder(Rec(sender));
    if (!encoder)
        return 0;
    const uint32_t minimum = RuxEncoderGetMinBitRate(encoder);
    RuxEncoderRelease(encoder);
    return minimum;
}

// Both outputs are set to zero first, so they hold defined values even when the answer is false
// because there is no encoder.
bool RuxClientSenderGetBitRateRange(RuxClientSender* sender, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = 0;
    *maximum = 0;
    RuxEncoder* encoder = HoldEncoder(Rec(sender));
    if (!encoder)
        return false;
    RuxEncoderGetBitRateRange(encoder, minimum, maximum);
    RuxEncoderRelease(encoder);
    return true;
}

uint32_t RuxClientSenderGetEncoderFrameRate(RuxClientSender* sender)
{
    RuxEncoder* encoder = HoldEncoder(Rec(sender));
    if (!encoder)
        return 0;
    const uint32_t frameRate = RuxEncoderGetFrameRate(encoder);
    RuxEncoderRelease(encoder);
    return frameRate;
}

uint32_t RuxClientSenderGetEncodedFrameRate(RuxClientSender* sender, RuxTime now)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return static_cast<uint32_t>(RuxFrameRateTrackerGetRateWithTime(&r->encodedFrameRate, now));
}

uint32_t RuxClientSenderGetSendBitRate(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return static_cast<uint32_t>(
        RuxRateTrackerGetRateWithTime(&r->sendBitRate, RuxTimeGetCurrentMonotonicTime()));
}

uint32_t RuxClientSenderGetQualityLevel(RuxClientSender* sender)
{
    RuxEncoder* encoder = HoldEncoder(Rec(sender));
    if (!encoder)
        return 0;
    const uint32_t level = RuxEncoderGetQualityLevel(encoder);
    RuxEncoderRelease(encoder);
    return level;
}

// True only after RuxClientSenderSend has handled a packet since construction or the last
// RuxClientSenderForceIntra, and while the sender is enabled and not paused.
bool RuxClientSenderIsActive(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->enabled && !r->paused && r->hasSent;
}

void RuxClientSenderSetEnabled(RuxClientSender* sender, bool enabled)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    r->enabled = enabled;
}

bool RuxClientSenderIsEnabled(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->enabled;
}

bool RuxClientSenderIsPaused(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->paused;
}

bool RuxClientSenderHasSent(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->hasSent;
}

void RuxClientSenderSetFecEnabled(RuxClientSender* sender, bool enabled)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    r->fecEnabled = enabled;
}

uint32_t RuxClientSenderGetPayloadType(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->payloadType;
}

const RuxSource* RuxClientSenderGetSource(RuxClientSender* sender)
{
    // Returned without the mutex, because the source is written in RuxClientSenderConstruct and
    // not changed afterwards. The pointer leads into the record, so it is valid only as long as
    // the caller keeps a reference to the sender.
    return &Rec(sender)->source;
}

uint32_t RuxClientSenderGetSourceId(RuxClientSender* sender)
{
    return Rec(sender)->source.id;
}

RuxSourceType RuxClientSenderGetSourceType(RuxClientSender* sender)
{
    return Rec(sender)->source.type;
}

bool RuxClientSenderIsSecondaryId(RuxClientSender* sender, uint32_t id)
{
    const RuxSource& s = Rec(sender)->source;
    // Without a secondary id the answer is false for any id, so RuxClientSenderSend then treats
    // every header as belonging to the primary stream.
    return s.hasSecondaryId && s.secondaryId == id;
}

RuxEnergyRankerCandidate* RuxClientSenderGetEnergyCandidate(RuxClientSender* sender)
{
    return &Rec(sender)->energyCandidate;
}

uint8_t RuxClientSenderGetSpeech(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->speech;
}

void* RuxClientSenderGetLocalSourceHandle(RuxClientSender* sender)
{
    return Rec(sender)->localSourceHandle;
}

// ---- Packet cache and shaper bookkeeping ----

bool RuxClientSenderSetPacketCacheSize(RuxClientSender* sender, uint32_t size)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return RuxRtpPacketCacheSetSize(&r->packetCache, size);
}

uint32_t RuxClientSenderGetPacketCacheSize(RuxClientSender* sender)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return RuxRtpPacketCacheGetSize(&r->packetCache);
}

// Records when a cached packet was sent again, which RuxClientSenderProcessNack uses to hold back
// repeats. It answers false if the packet has left the cache.
bool RuxClientSenderSetPacketRetransmitTime(RuxClientSender* sender, uint16_t sequenceNumber,
                                            RuxTime time)
{
    RUX_ASSERT(sender);
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    RuxRtpPacketCacheEntry* entry = RuxRtpPacketCacheGetEntry(&r->packetCache, sequenceNumber);
    if (!entry)
        return false;
    // An infinite time means the packet has not been retransmitted yet. It is counted on that
    // first occasion only, so a packet sent again three times adds one to retransmittedPackets.
    if (RuxRtpPacketCacheEntryGetRetransmitTime(entry) == RUX_TIME_INFINITE)
        ++r->statistics.retransmittedPackets;
    return RuxRtpPacketCacheSetRetransmitTime(&r->packetCache, sequenceNumber, time);
}

// While an entry is marked as queued, RuxClientSenderProcessNack ignores requests for it, since
// the packet is still waiting to leave. The mark has to be cleared once it is sent, or later NACKs
// for it would go unanswered.
bool RuxClientSenderSetPacketQueued(RuxClientSender* sender, uint16_t sequenceNumber, bool queued)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return RuxRtpPacketCacheGetEntry(&r->packetCache, sequenceNumber) &&
           RuxRtpPacketCacheSetQueued(&r->packetCache, sequenceNumber, queued);
}

// RuxClientSenderProcessFir measures its repeat window from this time, so storing a later time
// lengthens the period in which a FIR with the same sequence number is ignored.
void RuxClientSenderSetLastIntraTime(RuxClientSender* sender, RuxTime time)
{
    RUX_ASSERT(sender);
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    r->lastIntraTime = time;
}

uint64_t RuxClientSenderGetQueuedIntraCount(RuxClientSender* sender)
{
    RUX_ASSERT(sender);
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    return r->queuedIntraCount;
}

void RuxClientSenderIncrementQueuedIntraCount(RuxClientSender* sender)
{
    RUX_ASSERT(sender);
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    ++r->queuedIntraCount;
}

void RuxClientSenderDecrementQueuedIntraCount(RuxClientSender* sender)
{
    RUX_ASSERT(sender);
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    // Each decrement must match an earlier increment. The counter is unsigned, so going below zero
    // would wrap to a huge value, and RuxClientSenderProcessFir would ignore requests because it
    // sees intra slices queued.
    RUX_ASSERT(r->queuedIntraCount != 0);
    --r->queuedIntraCount;
}

void RuxClientSenderAddRtpBytes(RuxClientSender* sender, uint32_t bytes)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    r->statistics.rtpBytesSent += bytes;
}

// Copies the stored counters and then fills in the three rates, which are not kept in the record
// but computed from their trackers. One time is used for all three, so they describe the same
// moment.
void RuxClientSenderGetStatistics(RuxClientSender* sender, RuxClientSenderStatistics* out)
{
    RuxClientSenderRecord* r = Rec(sender);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxMutexGuard guard(&r->mutex);
    *out = r->statistics;
    out->sampledFrameRate =
        static_cast<uint32_t>(RuxRateTrackerGetRateWithTime(&r->sampledRate, now));
    out->encodedFrameRate =
        static_cast<uint32_t>(RuxFrameRateTrackerGetRateWithTime(&r->encodedFrameRate, now));
    out->sendBitRate = static_cast<uint32_t>(RuxRateTrackerGetRateWithTime(&r->sendBitRate, now));
}

// ---- Repair requests ----

void RuxClientSenderProcessFir(RuxClientSender* sender, uint8_t sequenceNumber)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = HoldEncoder(r);
    if (!encoder)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Received FIR Request prior to encoder selection");
        return;
    }
    const uint32_t ssrc = r->source.id;
    RuxMutexGuard guard(&r->mutex);
    if (!r->enabled)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Ignoring FIR Request ssrc:%u seq:%u: source is not enabled", ssrc,
                unsigned{sequenceNumber});
    }
    else if (r->queuedIntraCount != 0)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Ignoring FIR Request ssrc:%u seq:%u: %lu Intra slices already queued for source",
                ssrc, unsigned{sequenceNumber}, static_cast<unsigned long>(r->queuedIntraCount));
    }
    else
    {
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        const RuxTime rtt = ClampedRtt(r);
        // A repeat has the last sequence number and arrives within two round trips of the last
        // intra time. With a measured round trip of 20 ms, clamped to 50 ms, the window is 100 ms:
        // the same number after 80 ms is ignored, after 120 ms it is served again. A new sequence
        // number is served at once. The now >= lastIntraTime test comes first so that the
        // subtraction cannot go below zero.
        if (r->firSeen && sequenceNumber == r->lastFirSequence && now >= r->lastIntraTime &&
            now - r->lastIntraTime <= 2 * rtt)
        {
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Ignoring retransmission of FIR Request ssrc:%u seq:%u time:%u.%09u "
                    "lastFirTime=%u.%09u rtt:%u.%09u",
                    ssrc, unsigned{sequenceNumber}, Seconds(now), Nanoseconds(now),
                    Seconds(r->lastIntraTime), Nanoseconds(r->lastIntraTime), Seconds(rtt),
                    Nanoseconds(rtt));
        }
        else
        {
            r->firSeen = true;
            r->lastFirSequence = sequenceNumber;
            r->lastIntraTime = now;
            ++r->statistics.firCount;
            // The state is recorded before unlocking, so a second thread with the same request
            // already sees it as a repeat. The encoder is then called without the mutex, and the
            // log line after it uses only local values.
            guard.Unlock();
            RuxEncoderProcessFir(encoder);
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Received FIR Request ssrc:%u seq:%u time:%u.%09u rtt:%u.%09u", ssrc,
                    unsigned{sequenceNumber}, Seconds(now), Nanoseconds(now), Seconds(rtt),
                    Nanoseconds(rtt));
        }
    }
    // The accepted path has already unlocked, the ignored ones have not. The lock has to be gone
    // before the release below, which may be the last one and destroy the encoder.
    if (guard.IsHeld())
        guard.Unlock();
    RuxEncoderRelease(encoder);
}

// Stores the loss figures and round trip for the statistics even when there is no encoder, then
// lets the encoder react to the report outside the mutex.
void RuxClientSenderProcessReceiverReport(RuxClientSender* sender, uint32_t reporterSsrc,
                                          const RuxRtcpReportBlock* block)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = HoldEncoder(r);
    {
        RuxMutexGuard guard(&r->mutex);
        r->statistics.roundTripTime = RuxClientMediaSessionGetRtt(r->session);
        r->statistics.fractionLost = block->fractionLost;
        r->statistics.cumulativeLost = block->cumulativeLost;
    }
    if (!encoder)
        return;
    RuxEncoderProcessReceiverReport(encoder, reporterSsrc, block);
    RuxEncoderRelease(encoder);
}

// ---- Sending ----

namespace
{
// Under the mutex: a primary packet enters the packet cache, with its payload (and extension
// block) when cache is set, as a header-only entry otherwise.
void CachePacket(RuxClientSenderRecord* r, const RuxRtpHeader* header,
                 const RuxDataBuffer* extension, const RuxDataBuffer* payload, bool cache,
                 bool intraStart)
{
    const int seq = header->sequenceNumber;
    const unsigned long ts = header->timestamp;
    const uint32_t id = r->source.id;
    const char* start = intraStart ? "true" : "false";
    // The header-only entry is there for later NACKs. RuxClientSenderProcessNack finds it, sees
    // that it has no payload and ignores the request, whereas an untracked number can make it ask
    // the encoder for an intra frame.
    if (!cache)
    {
        if (RuxRtpPacketCacheGetSize(&r->packetCache) == 0)
        {
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Not tracking packet %d (ts %lu) in sender cache for source %u: cache not "
                    "enabled",
                    seq, ts, id);
            return;
        }
        // A packet sent again under its own header, as happens without RTX media, comes through
        // here with cache false. Its entry must stay as it is, because replacing it with an empty
        // one would lose the stored payload.
        if (RuxRtpPacketCacheGetEntry(&r->packetCache, header->sequenceNumber))
        {
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Not tracking non-cached packet %d (ts %lu): already in in sender cache for "
                    "source %u",
                    seq, ts, id);
            return;
        }
        RuxMediaPayload empty;
        if (!RuxMediaPayloadConstruct(&empty, r->allocator))
            return;
        if (RuxRtpPacketCacheAddEntry(&r->packetCache, header, &empty, false, intraStart))
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Tracked non-cached packet %d (ts %lu) in sender cache for source %u, start=%s",
                    seq, ts, id, start);
        else
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Error tracking non-cached packet %d (ts %lu) in sender cache for source %u, "
                    "start=%s",
                    seq, ts, id, start);
        RuxMediaPayloadDestruct(&empty);
        return;
    }
    // Counted before anything is built, so the number covers attempts to cache, including those
    // that fail below.
    ++r->statistics.packetsCached;
    RuxMediaPayload stored;
    if (!RuxMediaPayloadConstruct(&stored, r->allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Unable to construct media payload for caching packet %d (ts %lu) in sender cache "
                "for source %u",
                seq, ts, id);
        return;
    }
    bool ok = true;
    RuxMediaDescription d;
    if (!RuxMediaDescriptionConstructFromDataBuffer(&d, RUX_MEDIA_PAYLOAD_KEY_PKT, payload))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Unable to construct media description for packet payload for caching packet %d "
                "(ts %lu) in sender cache for source %u",
                seq, ts, id);
        ok = false;
    }
    else
    {
        if (!RuxMediaPayloadInsertDescription(&stored, RUX_MEDIA_PAYLOAD_KEY_PKT, &d))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Unable to insert media description for packet payload for caching packet %d "
                    "(ts %lu) in sender cache for source %u",
                    seq, ts, id);
            ok = false;
        }
        // The local description is destructed whether or not the insert worked. The same variable
        // is then built again for the extension, so it must not hold an object at that point.
        RuxMediaDescriptionDestruct(&d);
    }
    if (ok && extension)
    {
        // RuxClientSenderProcessNack looks the extension up under this same key, so the two
        // strings have to stay equal.
        const uint32_t key = RuxMediaFormatKey("#RXH");
        if (!RuxMediaDescriptionConstructFromDataBuffer(&d, key, extension))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Unable to construct media description for packet extension header for "
                    "caching packet %d (ts %lu) in sender cache for source %u",
                    seq, ts, id);
            ok = false;
        }
        else
        {
            if (!RuxMediaPayloadInsertDescription(&stored, key, &d))
            {
                RUX_LOG(RUX_LOG_ERROR, Category(),
                        "Unable to insert media description for packet extension header for "
                        "caching packet %d (ts %lu) in sender cache for source %u",
                        seq, ts, id);
                ok = false;
            }
            RuxMediaDescriptionDestruct(&d);
        }
    }
    // The entry is added only when payload and extension are both stored. After a failure the
    // packet is not tracked at all, so a retransmission cannot go out without the extension
    // because of it.
    if (ok)
    {
        if (RuxRtpPacketCacheAddEntry(&r->packetCache, header, &stored, true, intraStart))
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Cached packet %d (ts %lu) in sender cache for source %u, start=%s", seq, ts,
                    id, start);
        else
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Error caching packet %d (ts %lu) in sender cache for source %u, start=%s", seq,
                    ts, id, start);
    }
    RuxMediaPayloadDestruct(&stored);
}
}  // namespace

// The common way out for media, FEC and retransmitted packets. It tells the session of the packet,
// seeds the bandwidth estimate if needed, caches primary packets and hands the packet to the
// session. The result is the byte count the session reports, and zero means that it is not counted
// as sent.
uint32_t RuxClientSenderSend(RuxClientSender* sender, const RuxRtpHeader* header,
                             const RuxDataBuffer* extension, const RuxDataBuffer* payload,
                             const RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets,
                             RuxTime sendTime, bool cache, bool isIntra, bool intraStart,
                             uint32_t transportClass, uint8_t priority, uint16_t sequenceNumber,
                             bool operatingPointChanged)
{
    RuxClientSenderRecord* r = Rec(sender);
    const bool primary = !RuxClientSenderIsSecondaryId(sender, header->ssrc);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    if (primary)
    {
        // The tracker is fed the RTP timestamp of primary packets. FEC and RTX packets carry the
        // secondary ssrc when the source has one and are kept out of the encoded frame rate.
        RuxMutexGuard guard(&r->mutex);
        RuxFrameRateTrackerUpdateWithTime(&r->encodedFrameRate, header->timestamp, now);
    }
    RuxClientMediaSessionCallRtpSent(r->session, r->source.type, header, extension, payload,
                                     sendTime, cache, isIntra, intraStart, priority);
    {
        RuxMutexGuard guard(&r->mutex);
        // A changed operating point makes the minimum rate worth comparing with the estimate
        // again, so the seeding below is repeated for this packet.
        if (operatingPointChanged)
            r->abaSeeded = false;
        if (!r->abaSeeded)
        {
            RuxEncoder* encoder = HoldEncoder(r);
            // The encoder slot and the sum over the session's other senders are called with the
            // mutex released. Another thread may do the seeding in that gap, which is why
            // abaSeeded is tested a second time after relocking.
            guard.Unlock();
            const uint64_t minimum = encoder ? RuxEncoderGetMinBitRate(encoder) : 0;
            if (encoder)
                RuxEncoderRelease(encoder);
            const uint64_t others = RuxClientMediaSessionSumOtherMinBitRates(r->session, sender);
            guard.Lock();
            if (!r->abaSeeded)
            {
                RuxAba* aba = RuxClientMediaSessionGetAba(r->session);
                RuxMutexGuard abaGuard(&aba->mutex);
                uint32_t estimate = RuxAbaGetBandwidth(aba);
                // An estimate of UINT32_MAX counts as zero when the other senders need nothing, so
                // this sender's minimum becomes the starting value. With a minimum of 300000 and
                // others at 0, the bandwidth is set to 300000. If others need 200000, UINT32_MAX
                // stays, as no wanted value exceeds it.
                if (estimate == UINT32_MAX && others == 0)
                    estimate = 0;
                // The estimate is only raised here: 300000 plus 200000 against an estimate of
                // 400000 sets 500000, while an estimate of 900000 is kept. The sum is formed in 64
                // bits and capped, so it cannot wrap to a small number.
                const uint64_t wanted = std::min<uint64_t>(minimum + others, UINT32_MAX);
                if (wanted > estimate)
                    RuxAbaSetBandwidth(aba, static_cast<uint32_t>(wanted));
                r->abaSeeded = true;
            }
        }
        r->hasSent = true;
        r->statistics.payloadBytesSent += static_cast<uint32_t>(RuxDataBufferGetLength(payload));
        // Cached before the shaper is fed: the session marks the entry as queued when it feeds
        // the packet, and the shaper may send it on its own thread before Send returns.
        if (primary)
            CachePacket(r, header, extension, payload, cache, intraStart);
    }
    // Called with the mutex released, because the session marks the cache entry as queued through
    // this sender, which takes the mutex itself.
    const uint32_t bytes = RuxClientMediaSessionSend(r->session, r->source.type, header, extension,
                                                     payload, fecPackets, sendTime, isIntra,
                                                     transportClass, priority, sequenceNumber);
    RuxMutexGuard guard(&r->mutex);
    if (bytes != 0)
    {
        // The rate is kept in bits, so 1200 bytes add 9600. The count is widened first so that the
        // product cannot overflow 32 bits. Packets for which the session returned zero do not
        // enter the rate or packetsSent, although their payload was added to payloadBytesSent
        // above.
        RuxRateTrackerUpdateWithTime(&r->sendBitRate, uint64_t{bytes} * 8, now);
        ++r->statistics.packetsSent;
        if (intraStart)
            ++r->statistics.intraFrames;
    }
    return bytes;
}

// ---- Packetising ----

namespace
{
constexpr RuxTime kNanosecondsPerSecond = 1000000000;

// Clock ticks in `elapsed` nanoseconds at clockRate: whole seconds and the rest apart, so the
// product stays within 64 bits for any elapsed time. The RTP increment is its low 32 bits.
uint32_t TicksIn(RuxTime elapsed, uint32_t clockRate)
{
    const uint64_t whole = elapsed / kNanosecondsPerSecond * clockRate;
    const uint64_t part = elapsed % kNanosecondsPerSecond * clockRate / kNanosecondsPerSecond;
    return static_cast<uint32_t>(whole + part);
}

// The caller's element block of an audio packet: the energy element, when the audio connection
// negotiated it. False (block not built) otherwise.
bool BuildEnergyExtension(RuxClientSenderRecord* r, RuxRtpExtensionHeader* block)
{
    if (r->source.type != RUX_SOURCETYPE_AUDIO ||
        !RuxClientMediaSessionHasExtensionHeader(r->session, RUX_SOURCETYPE_AUDIO,
                                                 RUX_MEDIA_CONNECTION_EXTENSION_ENERGY))
        return false;
    const uint32_t id = RuxClientMediaSessionGetExtensionHeaderId(
        r->session, RUX_SOURCETYPE_AUDIO, RUX_MEDIA_CONNECTION_EXTENSION_ENERGY);
    RuxEnergyExtension energy;
    RuxEnergyExtensionConstruct(&energy);
    {
        // Level and speech flag are read under one lock, because RuxClientSenderSetFrameEnergy may
        // be storing the values of the next frame on another thread.
        RuxMutexGuard guard(&r->mutex);
        RuxEnergyExtensionSet(&energy, RuxEnergyRankerCandidateGetLevel(&r->energyCandidate),
                              r->speech);
    }
    bool built = false;
    if (RuxRtpExtensionHeaderConstruct(block, 0, r->allocator))
    {
        built = RuxEnergyExtensionAdd(&energy, block, static_cast<uint8_t>(id));
        if (!built)
            RuxRtpExtensionHeaderDestruct(block);
    }
    RuxEnergyExtensionDestruct(&energy);
    return built;
}

// One FEC packet the group closed, after the media packet it follows: for audio the payload is
// encoded now (audio bypasses the shaper), otherwise the session encodes it into the reserved
// buffer when the shaper releases the packet, so a dropped FEC packet is never encoded.
uint32_t SendFecPacket(RuxClientSender* sender, const RuxSharedPtr_RuxUlpFecPacket* shared,
                       const RuxEncodedPacketInfo* info, uint16_t mediaSequenceNumber)
{
    RuxClientSenderRecord* r = Rec(sender);
    const RuxUlpFecPacket* fec = RuxSharedPtr_RuxUlpFecPacketGet(shared);
    if (!fec)
        return 0;
    RuxRtpHeader header;
    // The FEC packet needs its own header on the secondary stream. Without FEC media or with an
    // unusable payload type nothing is sent and zero is returned.
    if (!RuxClientSenderNextFecRtpHeader(sender, RuxTimeGetCurrentMonotonicTime(), &header))
        return 0;
    const size_t length = RuxUlpFecPacketGetLength(fec);
    const bool audio = r->source.type == RUX_SOURCETYPE_AUDIO;
    RuxDataBuffer payload;
    RuxList_RuxSharedPtr_RuxUlpFecPacket list;
    RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&list, r->allocator);
    bool ok = RuxDataBufferConstruct(&payload, length, r->allocator) != nullptr;
    if (ok && audio)
    {
        ok = RuxUlpFecPacketEncodePayload(fec, &payload, r->allocator);
    }
    else if (ok)
    {
        // The buffer gets its final length and zeros as filler, so the session can account for the
        // right packet size while the FEC packet itself travels in the list. The list holds a
        // shared pointer, which keeps the packet alive after this function has destructed its own
        // copy.
        ok = RuxDataBufferSetLength(&payload, length) &&
             RuxList_RuxSharedPtr_RuxUlpFecPacketPushBack(&list, shared);
        if (ok)
            std::memset(RuxDataBufferGetData(&payload), 0, length);
    }
    uint32_t bytes = 0;
    if (ok)
        bytes =
            RuxClientSenderSend(sender, &header, nullptr, &payload, audio ? nullptr : &list,
                                info->sendTime, false, false, info->intraStart,
                                info->transportClass, info->priority, mediaSequenceNumber, false);
    else
        RUX_LOG(RUX_LOG_ERROR, Category(), "Unable to build FEC packet for source %u",
                r->source.id);
    RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&list);
    RuxDataBufferDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
    return bytes;
}
}  // namespace

bool RuxClientSenderNextFecRtpHeader(RuxClientSender* sender, RuxTime now, RuxRtpHeader* out)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxMutexGuard guard(&r->mutex);
    if (!r->fecMedia)
        return false;
    const int32_t payloadType = RuxMediaGetPayloadType(r->fecMedia);
    // The RTP payload type field has seven bits, so a value outside 0 to 127 cannot be sent.
    if (payloadType < 0 || payloadType > 127)
        return false;
    // The FEC stream's timestamps follow the time between FEC packets at the FEC clock rate.
    uint32_t increment = 0;
    // The first FEC packet, or one at a time not later than the last, keeps the timestamp as it
    // is. A packet 20 ms after the previous one at 90000 Hz adds 1800.
    if (r->fecTimeKnown && now > r->lastFecTime)
        increment = TicksIn(now - r->lastFecTime, RuxMediaGetClockRate(r->fecMedia));
    r->lastFecTime = now;
    r->fecTimeKnown = true;
    // RTX packets advance this same header in RuxClientSenderProcessNack, so both kinds share one
    // sequence on the secondary stream. The advance and the copy therefore stay under one lock.
    RuxRtpHeaderAdvance(&r->secondaryHeader.header, static_cast<uint8_t>(payloadType), increment,
                        false);
    return RuxRtpHeaderConstructCopy(out, &r->secondaryHeader.header) != nullptr;
}

// Entry point for encoders through kServices. It puts one encoded payload under the next primary
// header, adds the energy extension and FEC grouping where they apply, and sends it. The result
// sums the bytes of the media packet and of the FEC packets that follow it, or is zero when no
// header could be made.
uint32_t RuxClientSenderSendEncodedFrame(RuxClientSender* sender, RuxDataBuffer* payload,
                                         const RuxEncodedPacketInfo* info, void*,
                                         bool operatingPointChanged)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxRtpHeader header;
    bool protect = false;
    {
        RuxMutexGuard guard(&r->mutex);
        // An encoder that is not installed yet has no payload type to send under.
        if (r->payloadType > 127)
        {
            // Limited in rate, since an encoder without a payload type would otherwise cause a log
            // line for each packet.
            RUX_LOG_LIMITED_BY(&r->noPayloadTypeLog, RUX_LOG_ERROR, Category(),
                               "Unable to get next RTP header");
            return 0;
        }
        RuxRtpHeaderAdvance(&r->primaryHeader.header, static_cast<uint8_t>(r->payloadType),
                            info->timestampIncrement, info->marker);
        // The rest works on a local copy, because the mutex is released and a second call could
        // advance the shared header before this packet has left.
        if (!RuxRtpHeaderConstructCopy(&header, &r->primaryHeader.header))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(), "Unable to get next RTP header");
            return 0;
        }
        // FEC needs three things at once: it is enabled on the sender, the source has a secondary
        // id to send it under, and the encoder asked for protection of this packet.
        protect = r->fecEnabled && r->source.hasSecondaryId && info->fecProtect;
    }
    RuxRtpExtensionHeader block;
    const bool hasExtension = BuildEnergyExtension(r, &block);
    const RuxDataBuffer* extension = hasExtension ? &block.buffer : nullptr;
    const uint16_t seq = header.sequenceNumber;
    uint32_t bytes = 0;
    if (protect)
    {
        RuxList_RuxSharedPtr_RuxUlpFecPacket protecting;
        RuxList_RuxSharedPtr_RuxUlpFecPacket completed;
        RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&protecting, r->allocator);
        RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&completed, r->allocator);
        // Protected with the header as it will leave: the connection's own elements are in it
        // as placeholders of their final size.
        bool grouped = RuxClientMediaSessionAddDummyExtensionHeaders(r->session, r->source.type,
                                                                     &header, extension);
        if (grouped)
        {
            RuxMutexGuard guard(&r->mutex);
            // Two lists come back: the FEC packets that protect this media packet, which travel
            // with it, and those whose group is now complete, which are sent after it. fecGroupEnd
            // lets the encoder mark the last packet of a group.
            grouped = RuxUlpFecInOrderSenderProcessPacket(
                &r->fecSender, &header, payload, info->fecGroupEnd, &protecting, &completed);
        }
        // A grouping failure costs the protection, not the packet: it is still sent below, without
        // a list of protecting packets.
        if (!grouped)
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Unable to add packet %d of source %u to its FEC group", int{seq},
                    r->source.id);
        bytes = RuxClientSenderSend(sender, &header, extension, payload,
                                    grouped ? &protecting : nullptr, info->sendTime, info->cache,
                                    info->isIntra, info->intraStart, info->transportClass,
                                    info->priority, seq, operatingPointChanged);
        auto end = RuxList_RuxSharedPtr_RuxUlpFecPacketEnd(&completed);
        for (auto it = RuxList_RuxSharedPtr_RuxUlpFecPacketBegin(&completed);
             !RuxListIteratorEqual(it, end); RuxListIteratorIncrement(&it))
            bytes += SendFecPacket(sender, RuxListIteratorValue(it), info, seq);
        RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&completed);
        RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&protecting);
    }
    else
    {
        bytes =
            RuxClientSenderSend(sender, &header, extension, payload, nullptr, info->sendTime,
                                info->cache, info->isIntra, info->intraStart, info->transportClass,
                                info->priority, seq, operatingPointChanged);
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Sent %lu byte payload, seq=%d, ts=%lu, isIntra=%s, intraStart=%s, marker=%s",
            static_cast<unsigned long>(RuxDataBufferGetLength(payload)), int{seq},
            static_cast<unsigned long>(header.timestamp), info->isIntra ? "T" : "F",
            info->intraStart ? "T" : "F", info->marker ? "T" : "F");
    if (hasExtension)
        RuxRtpExtensionHeaderDestruct(&block);
    RuxRtpHeaderDestruct(&header);
    return bytes;
}

// ---- NACK ----

namespace
{
constexpr RuxTime kMaxPacketCacheTime = RuxTime{5} * 1000000000;

// Serial order of 16-bit sequence numbers across the wrap. Before(65535, 2) takes the difference
// 65533, which is -3 as int16_t, so 65535 counts as earlier. The order is meaningful for numbers
// less than 32768 apart.
bool Before(uint16_t a, uint16_t b)
{
    return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0;
}

// Used with Us for the "%lld.%06ld" format: 12345678 ns gives 12 and 345678 and prints as
// 12.345678 ms. What Us returns is the remainder in nanoseconds, 0 to 999999, which fills the six
// decimals.
long long Ms(RuxTime t)
{
    return static_cast<long long>(t / 1000000);
}
long Us(RuxTime t)
{
    return static_cast<long>(t % 1000000);
}
}  // namespace

// Answers a peer's report of a lost packet. Depending on the cache entry it retransmits, asks the
// encoder for an intra frame, or ignores the request with a log line. Decisions and copies are
// made under the mutex, while the calls to the encoder and RuxClientSenderSend follow once it is
// released.
void RuxClientSenderProcessNack(RuxClientSender* sender, uint16_t seq)
{
    RuxClientSenderRecord* r = Rec(sender);
    RuxEncoder* encoder = HoldEncoder(r);
    const uint32_t id = r->source.id;
    if (!encoder)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Received NACK prior to encoder selection");
        return;
    }
    // Asked before the mutex is taken, as for other encoder slots, and also for packets that turn
    // out not to be cached, so the encoder hears of each NACK that arrives while it is installed.
    const bool encoderWants = RuxEncoderProcessNack(encoder, seq);
    bool askIntra = false;
    bool retransmit = false;
    RuxRtpHeader header;
    RuxDataBuffer payload;
    RuxDataBuffer extension;
    bool hasExtension = false;
    {
        RuxMutexGuard guard(&r->mutex);
        ++r->statistics.nackCount;
        RuxRtpPacketCache* cache = &r->packetCache;
        RuxRtpPacketCacheEntry* entry = RuxRtpPacketCacheGetEntry(cache, seq);
        if (!entry)
        {
            const uint16_t first = cache->first;
            const uint16_t last = cache->last;
            const uint16_t size = static_cast<uint16_t>(RuxRtpPacketCacheGetSize(cache));
            const RuxRtpPacketCacheEntry* start = RuxRtpPacketCacheGetEntry(cache, first);
            // An untracked packet from before the first cached one is ignored if it lies within
            // one cache size of the last, or if the first entry starts a window. With first 100,
            // last 149 and size 64 the limit is 85: packet 90 is ignored, while packet 80 leads to
            // an intra request unless entry 100 is a window start.
            if (cache->valid && Before(seq, first) &&
                (Before(static_cast<uint16_t>(last - size), seq) ||
                 (start && RuxRtpPacketCacheEntryGetWindowStart(start))))
            {
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Received NACK for packet %i for source %u: before most recent stream "
                        "start packet %i.  Ignoring.",
                        int{seq}, id, int{first});
            }
            else
            {
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Received NACK for packet %i for source %u: not tracked in sender cache.  "
                        "Telling encoder to send Intra.",
                        int{seq}, id);
                askIntra = true;
            }
        }
        else
        {
            RUX_LOG(RUX_LOG_INFO, Category(), "Received NACK for packet %i for source %u", int{seq},
                    id);
            const RuxTime now = RuxTimeGetCurrentMonotonicTime();
            const RuxTime rtt = ClampedRtt(r);
            const RuxTime added = RuxRtpPacketCacheEntryGetAddTime(entry);
            const RuxTime retransmitted = RuxRtpPacketCacheEntryGetRetransmitTime(entry);
            if (RuxRtpPacketCacheEntryGetQueued(entry))
            {
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Ignoring NACK for packet %i for source %u: packet is currently in leaky "
                        "bucket queue.",
                        int{seq}, id);
            }
            else
            {
                // nackCount grows with each request, nackedPackets once per cached packet. The
                // flag on the entry keeps repeated NACKs for the same packet from being counted
                // again.
                if (!RuxRtpPacketCacheEntryGetNacked(entry))
                {
                    ++r->statistics.nackedPackets;
                    RuxRtpPacketCacheEntrySetNacked(entry, true);
                }
                if (!RuxRtpPacketCacheEntryHasPayload(entry))
                {
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Ignoring NACK for packet %i for source %u: packet was not cached when "
                            "transmitted.",
                            int{seq}, id);
                }
                else if (!encoderWants)
                {
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Ignoring NACK for packet %i for source %u: encoder plug-in indicated "
                            "NACK not necessary.",
                            int{seq}, id);
                }
                else if (now > added && now - added > kMaxPacketCacheTime)
                {
                    const RuxTime age = now - added;
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "NACK-ed packet %i (source %u)was initially sent %lld.%06ld ms ago "
                            "(MaxPacketCacheTime=%lld.%06ld ms). Telling encoder to send Intra.",
                            int{seq}, id, Ms(age), Us(age), Ms(kMaxPacketCacheTime),
                            Us(kMaxPacketCacheTime));
                    askIntra = true;
                }
                else if (retransmitted != RUX_TIME_INFINITE && retransmitted + rtt > now)
                {
                    const RuxTime ago = now - retransmitted;
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Ignoring NACK for packet %i (source %u): Last retransmitted "
                            "%lld.%06ld ms ago, rtt = %lld.%06ld ms",
                            int{seq}, id, Ms(ago), Us(ago), Ms(rtt), Us(rtt));
                }
                else
                {
                    const RuxRtpHeader* cached = RuxRtpPacketCacheEntryGetHeader(entry);
                    RuxMediaPayload* stored = RuxRtpPacketCacheEntryGetPayload(entry);
                    RuxMediaDescription* pkt =
                        RuxMediaPayloadGetDescription(stored, RUX_MEDIA_PAYLOAD_KEY_PKT);
                    RuxMediaDescription* rxh =
                        RuxMediaPayloadGetDescription(stored, RuxMediaFormatKey("#RXH"));
                    bool built = false;
                    if (r->rtxMedia)
                    {
                        RuxRtpHeader* secondary = &r->secondaryHeader.header;
                        const int32_t rtxType = RuxMediaGetPayloadType(r->rtxMedia);
                        // If any of these steps fails the NACK is given up, without falling back
                        // to a plain resend. The evaluation order matters: a negative type stops
                        // before the shared secondary header is advanced.
                        if (rtxType < 0 ||
                            !RuxRtpHeaderAdvance(secondary, static_cast<uint8_t>(rtxType), 0,
                                                 cached->marker) ||
                            !RuxRtpHeaderConstructCopy(&header, secondary))
                        {
                            RUX_LOG(RUX_LOG_INFO, Category(),
                                    "Ignoring NACK for packet %i (source %u): Unable to construct "
                                    "a RTX packet",
                                    int{seq}, id);
                        }
                        else
                        {
                            // An RTX packet carries the timestamp of the original packet. It is
                            // set on the copy only, so the secondary stream's own timestamp, which
                            // the FEC packets continue from, is not disturbed.
                            header.timestamp = cached->timestamp;
                            RuxRtxPayload rtx;
                            // The original sequence number goes into the RTX payload, because the
                            // RTX header has a number of its own and the receiver needs the old
                            // one to restore the packet.
                            if (pkt && RuxRtxPayloadConstruct(&rtx, seq, &pkt->data))
                            {
                                RuxDataBufferConstruct(&payload, 0, r->allocator);
                                built = RuxRtxPayloadWrite(&rtx, &payload, r->allocator);
                                RuxRtxPayloadDestruct(&rtx);
                                if (!built)
                                    RuxDataBufferDestruct(&payload);
                            }
                            if (!built)
                            {
                                RUX_LOG(RUX_LOG_INFO, Category(),
                                        "Ignoring NACK for packet %i (source %u): Unable to "
                                        "encode RTX payload",
                                        int{seq}, id);
                                RuxRtpHeaderDestruct(&header);
                            }
                        }
                    }
                    else
                    {
                        RUX_LOG(RUX_LOG_INFO, Category(), "Not using RTX for sending retx packets");
                        // Without RTX the packet goes out again under its original header and
                        // sequence number. Payload and header are copied, since the cache entry
                        // may be replaced as soon as the mutex is released.
                        if (pkt && RuxRtpHeaderConstructCopy(&header, cached))
                        {
                            built = RuxDataBufferConstructCopy(&payload, &pkt->data) != nullptr;
                            if (!built)
                                RuxRtpHeaderDestruct(&header);
                        }
                    }
                    if (built)
                    {
                        if (rxh)
                        {
                            // When the extension cannot be copied the packet is still
                            // retransmitted, just without it.
                            hasExtension = RuxDataBufferConstructCopy(&extension, &rxh->data);
                            if (!hasExtension)
                                RUX_LOG(RUX_LOG_ERROR, Category(),
                                        "Error constructing extension header for cached packet");
                        }
                        if (retransmitted == RUX_TIME_INFINITE)
                        {
                            RUX_LOG(RUX_LOG_INFO, Category(),
                                    "Received NACK for packet %i, source %u: not previously "
                                    "retransmitted.  Retransmitting.",
                                    int{seq}, id);
                        }
                        else
                        {
                            const RuxTime ago = now - retransmitted;
                            RUX_LOG(RUX_LOG_INFO, Category(),
                                    "Received NACK for packet %i, source %u: Last retransmitted "
                                    "%lld.%06ld ms ago, rtt = %lld.%06ld ms.  Retransmitting "
                                    "again.",
                                    int{seq}, id, Ms(ago), Us(ago), Ms(rtt), Us(rtt));
                        }
                        // From here on header and payload are both constructed, and extension too
                        // if hasExtension is set. The cleanup after the send relies on this, and
                        // the paths that failed have already destructed what they built.
                        retransmit = true;
                    }
                }
            }
        }
    }
    // Unlike a received FIR this request does not update the FIR sequence, time or count.
    if (askIntra)
        RuxEncoderProcessFir(encoder);
    if (retransmit)
    {
        // Sent with cache false, so the retransmission does not create a second full entry. The
        // number passed as sequenceNumber is that of the original packet, even when the RTX header
        // carries another one.
        RuxClientSenderSend(sender, &header, hasExtension ? &extension : nullptr, &payload, nullptr,
                            RUX_TIME_INFINITE, false, false, false, 2, 0, seq, false);
        if (hasExtension)
            RuxDataBufferDestruct(&extension);
        RuxDataBufferDestruct(&payload);
        RuxRtpHeaderDestruct(&header);
    }
    RuxEncoderRelease(encoder);
}
