#pragma once
// A small stand-in for the media client session that owns media connections, for tests: one ABA
// object shared by the connections of a session, a session-wide receive bit rate, and the receive
// side a media client session runs per RTP packet (count, "#PKT", the extension block through the
// connection's handler table, the receive bit rate, "#TFR" and "#SSQ" into the ABA object). The ABA
// feedback callback sends the requested form of feedback through the first connection's RTP
// session, and received feedback goes back into the ABA object. It records what it saw for the
// test.
//
// An owner that plays a router holds one media session per endpoint (AddSession): each has an ABA
// object and a receive bit rate of its own, so that the session sequence numbers an endpoint
// receives run without the gaps the packets of the other endpoints' sessions would leave, and
// each endpoint's packets and feedback are measured apart. Session 0 is there from the start and
// holds every connection added without a session.
//
// Threads: the receive callbacks run on whatever thread delivers packets (the in-memory network's
// Pump caller in these tests); the records are guarded by a mutex, the sessions by another.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
        : timers_(timers), crypto_(crypto), name_(name)
    {
        EXPECT_EQ(AddSession(), 0);
    }
    ~MediaOwner()
    {
        for (auto& c : connections_) RuxMediaConnectionDestruct(c.get());
        connections_.clear();
        for (auto& s : sessions_)
        {
            if (s->abaOk)
                RuxAbaDestruct(&s->aba);
            RuxRateTrackerDestruct(&s->receiveRate);
        }
        sessions_.clear();
    }
    MediaOwner(const MediaOwner&) = delete;
    MediaOwner& operator=(const MediaOwner&) = delete;

    // Another media session (a router's session with one more endpoint): its number, or -1 when
    // its ABA object could not be made. Its ABA object computes no feedback of its own once
    // DisableAbaReceivers was called.
    int AddSession()
    {
        auto s = std::make_unique<Session>();
        s->owner = this;
        RuxRateTrackerConstruct(&s->receiveRate, RuxTimeFromSeconds(1), RuxAllocatorGetDefault());
        std::lock_guard<std::mutex> l(sessionsMutex_);
        const int number = static_cast<int>(sessions_.size());
        const std::string name = number == 0 ? name_ : name_ + "#" + std::to_string(number);
        s->abaOk = RuxAbaConstruct(&s->aba, OnFeedback, name.c_str(), s.get(),
                                   RuxAllocatorGetDefault()) != nullptr;
        EXPECT_TRUE(s->abaOk);
        if (!s->abaOk)
        {
            RuxRateTrackerDestruct(&s->receiveRate);
            return -1;
        }
        if (!receiversEnabled_)
            RuxAbaDisableReceiver(&s->aba);
        sessions_.push_back(std::move(s));
        return number;
    }
    // The ABA object of every session, those added later too, computes no bandwidth feedback of
    // its own (a router that passes its receivers' feedback on instead).
    void DisableAbaReceivers()
    {
        std::lock_guard<std::mutex> l(sessionsMutex_);
        receiversEnabled_ = false;
        for (auto& s : sessions_) RuxAbaDisableReceiver(&s->aba);
    }

    // A media connection on the local description in a session (0 unless given); null when
    // construction fails or there is no such session.
    RuxMediaConnection* Add(const RuxConnection* local, uint32_t clockRate = 90000, int session = 0)
    {
        Session* owning = nullptr;
        {
            std::lock_guard<std::mutex> l(sessionsMutex_);
            if (session < 0 || static_cast<size_t>(session) >= sessions_.size())
                return nullptr;
            owning = sessions_[static_cast<size_t>(session)].get();
        }
        RuxRtpSessionCallbacks cb;
        RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, OnSubpacket, nullptr, nullptr, nullptr,
                                        timers_, RuxTimeFromMilliseconds(100), clockRate, crypto_,
                                        RuxAllocatorGetDefault());
        auto mc = std::make_unique<RuxMediaConnection>();
        RuxMediaConnection* added = mc.get();
        {
            // Known to its session before its socket can deliver anything.
            std::lock_guard<std::mutex> l(sessionsMutex_);
            sessionOf_[added] = owning;
        }
        if (!RuxMediaConnectionConstruct(added, &cb, local, "owner@example.net", "Owner", 1,
                                         nullptr, nullptr, this, RuxAllocatorGetDefault()))
        {
            std::lock_guard<std::mutex> l(sessionsMutex_);
            sessionOf_.erase(added);
            return nullptr;
        }
        connections_.push_back(std::move(mc));
        std::lock_guard<std::mutex> l(sessionsMutex_);
        if (!owning->feedbackConnection)
            owning->feedbackConnection = added;
        return added;
    }

    // The ABA object of a session (the first unless given), null for no such session.
    RuxAba* aba(int session = 0)
    {
        std::lock_guard<std::mutex> l(sessionsMutex_);
        if (session < 0 || static_cast<size_t>(session) >= sessions_.size())
            return nullptr;
        return &sessions_[static_cast<size_t>(session)]->aba;
    }
    // The ABA object of the session a connection of the owner's belongs to: the one its packets
    // are sent with (the first session's for a connection of no session).
    RuxAba* AbaOf(const RuxMediaConnection* mc) { return &SessionOf(mc)->aba; }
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
    // The receive bit rate of a session (the first unless given).
    uint64_t ReceiveRate(RuxTime at, int session = 0)
    {
        Session* s = nullptr;
        {
            std::lock_guard<std::mutex> l(sessionsMutex_);
            if (session < 0 || static_cast<size_t>(session) >= sessions_.size())
                return 0;
            s = sessions_[static_cast<size_t>(session)].get();
        }
        return RuxRateTrackerGetRateWithTime(&s->receiveRate, at);
    }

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
    // One media session: its ABA object, its receive bit rate, and the connection its feedback
    // goes out on (its first).
    struct Session
    {
        MediaOwner* owner = nullptr;
        RuxAba aba;
        bool abaOk = false;
        RuxRateTracker receiveRate;
        RuxMediaConnection* feedbackConnection = nullptr;
    };
    Session* SessionOf(const RuxMediaConnection* mc)
    {
        std::lock_guard<std::mutex> l(sessionsMutex_);
        const auto found = sessionOf_.find(mc);
        return found == sessionOf_.end() ? sessions_.front().get() : found->second;
    }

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
        Session* session = self->SessionOf(mc);
        RuxRateTrackerUpdateWithTime(&session->receiveRate, 8 * size, arrival);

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
            RuxAbaRtpPacketReceived(&session->aba, &tfrc,
                                    r.hasSequence ? &r.sessionSequence : nullptr, arrival,
                                    static_cast<uint32_t>(RuxRateTrackerGetRateWithTime(
                                        &session->receiveRate, arrival)),
                                    info);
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
        RuxAba* aba = self->AbaOf(mc);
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

    // The connection that carries a session's feedback is the owner's choice: its first one.
    static void OnFeedback(void* userData, uint32_t echoed, uint32_t delay, uint32_t rate,
                           uint32_t loss, uint32_t abaRate, int32_t dd, uint32_t ad, uint32_t mode)
    {
        auto* session = static_cast<Session*>(userData);
        MediaOwner* self = session->owner;
        RuxMediaConnection* mc = nullptr;
        {
            std::lock_guard<std::mutex> l(self->sessionsMutex_);
            mc = session->feedbackConnection;
        }
        if (!mc)
            return;
        RuxRtpSession* s = RuxMediaConnectionGetRtpSession(mc);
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
    std::string name_;
    std::vector<std::unique_ptr<RuxMediaConnection>> connections_;
    std::mutex sessionsMutex_;
    std::vector<std::unique_ptr<Session>> sessions_;  // never fewer than one once constructed
    std::map<const RuxMediaConnection*, Session*> sessionOf_;
    bool receiversEnabled_ = true;
    std::mutex m_;
    std::vector<Received> received_;
    std::vector<Feedback> feedback_;
    size_t requested_ = 0;
};
}  // namespace mptest
