#pragma once
// A small stand-in for the media client session that owns media connections, for tests: one ABA
// object shared by its connections, a session-wide receive bit rate, and the receive side a media
// client session runs per RTP packet (count, "#PKT", the extension block through the connection's
// handler table, the receive bit rate, "#TFR" and "#SSQ" into the ABA object). The ABA feedback
// callback sends the requested form of feedback through the first connection's RTP session, and
// received feedback goes back into the ABA object. It records what it saw for the test.
//
// Threads: the receive callbacks run on whatever thread delivers packets (the in-memory network's
// Pump caller in these tests); the records are guarded by a mutex.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "RuxAba.h"
#include "RuxLog.h"
#include "RuxMediaConnection.h"
#include "RuxMediaPayload.h"
#include "RuxRateTracker.h"
#include "RuxRtpTesting.h"

namespace mptest
{
// The owner's mapping of an ABA mode onto both algorithm states and the delay-difference
// tracker's level: mode n uses level n for 0..2; any other mode is warned about and uses level 0.
inline void ApplyAbaMode(RuxAba* aba, uint32_t mode)
{
    int32_t level = static_cast<int32_t>(mode);
    if (mode > 2)
    {
        RUX_LOG(RUX_LOG_WARNING, RuxMediaConnectionGetLogCategory(),
                "Invalid ABA algorithm DDT leve %u", mode);
        level = 0;
    }
    RuxMutexGuard guard(&aba->mutex);
    RuxAbaSetMode(&aba->senderState, mode);
    RuxAbaSetMode(&aba->receiverState, mode);
    RuxDelayDiffTrackerSetMode(&aba->delayDiffTracker, level);
}

class MediaOwner
{
public:
    struct Received
    {
        uint16_t seq;
        size_t payloadLength;
        bool hasTfrc;
        uint32_t tfrcRtt;
        uint32_t tfrcTimestamp;
        bool hasSequence;
        uint32_t sessionSequence;
        rtptest::Bytes extension;  // the block as received, padding included
        RuxTime arrival;
    };
    struct Feedback
    {
        RuxRtcpPsfbAfbAbafb abafb;  // as received
        uint32_t bandwidthBefore;   // the local ABA bandwidth before it was applied
        uint32_t bandwidthAfter;
        uint32_t rttAfter;
        RuxTime arrival;
    };

    MediaOwner(const char* name, RuxTimerManager* timers, RuxCryptoPlugIn* crypto = nullptr)
        : timers_(timers), crypto_(crypto)
    {
        RuxRateTrackerConstruct(&receiveRate_, RuxTimeFromSeconds(1), RuxAllocatorGetDefault());
        abaOk_ =
            RuxAbaConstruct(&aba_, OnFeedback, name, this, RuxAllocatorGetDefault()) != nullptr;
        EXPECT_TRUE(abaOk_);
    }
    ~MediaOwner()
    {
        for (auto& c : connections_) RuxMediaConnectionDestruct(c.get());
        connections_.clear();
        if (abaOk_)
            RuxAbaDestruct(&aba_);
        RuxRateTrackerDestruct(&receiveRate_);
    }
    MediaOwner(const MediaOwner&) = delete;
    MediaOwner& operator=(const MediaOwner&) = delete;

    // A media connection on the local description; null when construction fails.
    RuxMediaConnection* Add(const RuxConnection* local, uint32_t clockRate = 90000)
    {
        RuxRtpSessionCallbacks cb;
        RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, OnSubpacket, nullptr, nullptr, nullptr,
                                        timers_, RuxTimeFromMilliseconds(100), clockRate, crypto_,
                                        RuxAllocatorGetDefault());
        auto mc = std::make_unique<RuxMediaConnection>();
        if (!RuxMediaConnectionConstruct(mc.get(), &cb, local, "owner@example.net", "Owner", 1,
                                         nullptr, nullptr, this, RuxAllocatorGetDefault()))
            return nullptr;
        connections_.push_back(std::move(mc));
        return connections_.back().get();
    }

    RuxAba* aba() { return &aba_; }
    // Called with every RTP packet after it was counted, on the delivering thread; set it before
    // any packet can arrive.
    std::function<void(RuxMediaConnection*, const RuxRtpHeader*, const RuxDataBuffer*)> onPacket;
    // The same with what the owner read of the packet (its send time among them), called just
    // before onPacket; set it before any packet can arrive.
    std::function<void(RuxMediaConnection*, const RuxRtpHeader*, const RuxDataBuffer*,
                       const Received&)>
        onReceived;
    // Asked first for every RTP packet, on the delivering thread: true drops it, as a lossy path
    // would (only the connection's RTP session has seen it); set it before any packet can arrive.
    std::function<bool(RuxMediaConnection*, const RuxRtpHeader*)> dropIncoming;
    // Called with every RTCP subpacket its connections receive (a receiver's FIR or NACK among
    // them), on the delivering thread, before the owner reads its own feedback; set it before any
    // packet can arrive.
    std::function<void(RuxMediaConnection*, const RuxRtcpSubpacket*)> onSubpacket;
    // Whether every packet and feedback received is recorded for ReceivedPackets() and
    // FeedbackReceived(): a test's short call reads them; an owner that runs for hours (the local
    // services' router) turns it off before any packet can arrive, as the record only grows.
    bool keepRecords = true;
    uint64_t ReceiveRate(RuxTime at) { return RuxRateTrackerGetRateWithTime(&receiveRate_, at); }

    std::vector<Received> ReceivedPackets()
    {
        std::lock_guard<std::mutex> l(m_);
        return received_;
    }
    std::vector<Feedback> FeedbackReceived()
    {
        std::lock_guard<std::mutex> l(m_);
        return feedback_;
    }
    size_t FeedbackRequested()
    {
        std::lock_guard<std::mutex> l(m_);
        return requested_;
    }

private:
    static MediaOwner* OwnerOf(RuxRtpSession* s, RuxMediaConnection** mc)
    {
        *mc = static_cast<RuxMediaConnection*>(RuxRtpSessionGetMediaConnection(s));
        return static_cast<MediaOwner*>(RuxMediaConnectionGetUserData(*mc));
    }

    static void OnRtp(RuxRtpSession* s, const RuxRtpHeader* header, const RuxDataBuffer* payload,
                      bool, const RuxTransportPacketInfo* info)
    {
        RuxMediaConnection* mc = nullptr;
        MediaOwner* self = OwnerOf(s, &mc);
        if (self->dropIncoming && self->dropIncoming(mc, header))
            return;
        const RuxTime arrival = info ? info->arrivalTime : RuxTimeGetCurrentMonotonicTime();
        const size_t size = RuxDataBufferGetLength(payload) + RuxRtpHeaderGetLength(header) + 28;
        RuxMediaConnectionCountReceivedPacket(mc, header);

        RuxMediaPayload media;
        ASSERT_TRUE(RuxMediaPayloadConstruct(&media, RuxAllocatorGetDefault()));
        RuxMediaDescription pkt;
        if (RuxMediaDescriptionConstructFromDataBuffer(&pkt, RUX_MEDIA_PAYLOAD_KEY_PKT, payload))
        {
            RuxMediaPayloadInsertDescription(&media, RUX_MEDIA_PAYLOAD_KEY_PKT, &pkt);
            RuxMediaDescriptionDestruct(&pkt);
        }
        Received r{header->sequenceNumber,
                   RuxDataBufferGetLength(payload),
                   false,
                   0,
                   0,
                   false,
                   0,
                   {},
                   arrival};
        uint16_t profile = 0;
        RuxDataBuffer block;
        RuxDataBufferConstruct(&block, 0, RuxAllocatorGetDefault());
        if (RuxRtpHeaderGetExtension(header, &profile, &block) &&
            profile == RUX_RTP_EXTENSION_HEADER_PROFILE)
        {
            const uint8_t* d = RuxDataBufferGetDataConst(&block);
            r.extension.assign(d, d + RuxDataBufferGetLength(&block));
            RuxRtpExtensionHeaderParserParseExtension(&mc->extensionHandlers, &block, &media);
        }
        RuxDataBufferDestruct(&block);
        RuxMediaConnectionUpdateRecvBitRate(mc, size, arrival);
        RuxRateTrackerUpdateWithTime(&self->receiveRate_, 8 * size, arrival);

        RuxMediaDescription* tfr = RuxMediaPayloadGetDescription(&media, RUX_MEDIA_PAYLOAD_KEY_TFR);
        RuxMediaDescription* ssq = RuxMediaPayloadGetDescription(&media, RUX_MEDIA_PAYLOAD_KEY_SSQ);
        if (ssq && RuxMediaDescriptionGetSize(ssq) == 4)
        {
            r.hasSequence = true;
            std::memcpy(&r.sessionSequence, RuxMediaDescriptionGetDataConst(ssq), 4);
        }
        if (tfr && RuxMediaDescriptionGetSize(tfr) == 8)
        {
            r.hasTfrc = true;
            std::memcpy(&r.tfrcRtt, RuxMediaDescriptionGetDataConst(tfr), 4);
            std::memcpy(&r.tfrcTimestamp, RuxMediaDescriptionGetDataConst(tfr) + 4, 4);
        }
        if (self->keepRecords)
        {
            std::lock_guard<std::mutex> l(self->m_);
            self->received_.push_back(r);
        }
        if (r.hasTfrc)
        {
            RuxTfrcExtensionHeader tfrc;
            RuxTfrcExtensionHeaderConstruct(&tfrc, r.tfrcRtt, r.tfrcTimestamp);
            RuxAbaRtpPacketReceived(&self->aba_, &tfrc,
                                    r.hasSequence ? &r.sessionSequence : nullptr, arrival,
                                    static_cast<uint32_t>(self->ReceiveRate(arrival)), info);
            RuxTfrcExtensionHeaderDestruct(&tfrc);
        }
        RuxMediaPayloadDestruct(&media);
        if (self->onReceived)
            self->onReceived(mc, header, payload, r);
        if (self->onPacket)
            self->onPacket(mc, header, payload);
    }

    static void OnSubpacket(RuxRtpSession* s, const RuxRtcpSubpacket* sp)
    {
        RuxMediaConnection* mc = nullptr;
        MediaOwner* self = OwnerOf(s, &mc);
        if (self->onSubpacket)
            self->onSubpacket(mc, sp);
        RuxAba* aba = &self->aba_;
        if (sp->type == RUX_RTCP_RTPFB && sp->rtpfb.unk.fmt == RUX_RTCP_RTPFB_ABAFB)
        {
            RuxAbaOldFeedbackReceived(aba, &sp->rtpfb.abafb);
            return;
        }
        if (sp->type != RUX_RTCP_PSFB || sp->psfb.unk.fmt != RUX_RTCP_PSFB_AFB)
            return;
        const RuxRtcpPsfbAfb* afb = &sp->psfb.afb;
        if (afb->unk.afbType == RUX_RTCP_PSFB_AFB_ALBR)
        {
            RuxAbaSetBandwidth(aba, afb->albr.bitrate);
            return;
        }
        if (afb->unk.afbType != RUX_RTCP_PSFB_AFB_ABAFB)
            return;
        Feedback f{afb->abafb, RuxAbaGetBandwidth(aba), 0, 0, RuxTimeGetCurrentMonotonicTime()};
        RuxAbaFeedbackReceived(aba, &afb->abafb);
        f.bandwidthAfter = RuxAbaGetBandwidth(aba);
        f.rttAfter = RuxAbaGetRtt(aba);
        RuxMediaConnectionSetRtt(mc, f.rttAfter);
        if (!self->keepRecords)
            return;
        std::lock_guard<std::mutex> l(self->m_);
        self->feedback_.push_back(f);
    }

    // The connection that carries feedback is the owner's choice: the first one.
    static void OnFeedback(void* userData, uint32_t echoed, uint32_t delay, uint32_t rate,
                           uint32_t loss, uint32_t abaRate, int32_t dd, uint32_t ad, uint32_t mode)
    {
        auto* self = static_cast<MediaOwner*>(userData);
        if (self->connections_.empty())
            return;
        RuxRtpSession* s = RuxMediaConnectionGetRtpSession(self->connections_.front().get());
        {
            std::lock_guard<std::mutex> l(self->m_);
            ++self->requested_;
        }
        if (mode == 1)
            RuxRtpSessionSendAbaFeedback(s, echoed, delay, rate, loss, abaRate, dd, ad);
        else if (mode == 0)
            RuxRtpSessionSendOldAbaFeedback(s, echoed, delay, rate, loss, abaRate);
        else if (mode == 2)
            RuxRtpSessionSendAvailableLinkBitrate(s, abaRate);
    }

    RuxTimerManager* timers_;
    RuxCryptoPlugIn* crypto_;
    RuxAba aba_;
    bool abaOk_ = false;
    RuxRateTracker receiveRate_;
    std::vector<std::unique_ptr<RuxMediaConnection>> connections_;
    std::mutex m_;
    std::vector<Received> received_;
    std::vector<Feedback> feedback_;
    size_t requested_ = 0;
};
}  // namespace mptest
