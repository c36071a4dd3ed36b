#pragma once
// A far end for media-session tests: an owner of media connections (mptest::MediaOwner) with one
// connection on a transport of the test's choosing (the in-memory network or real UDP), which
// sends prepared RTP through that connection (its own header elements added, as a sender's send
// path does), retransmissions in RFC 4588 form on a secondary SSRC, groups of media packets with a
// ULP FEC packet (RFC 5109, made with the in-order FEC sender) on the secondary SSRC, and reads
// the RTCP it was sent off the in-memory network, for the dissect routine.
//
// Threads: the test's thread; the owner records what its connection receives under its own lock.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RuxClientMediaSession.h"
#include "RuxClientSessionTesting.h"
#include "RuxMediaConnectionOwner.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxMemoryTransport.h"
#include "RuxTsharkDissect.h"
#include "RuxUlpFecInOrderSender.h"

namespace cltest
{
class FarEnd
{
public:
    // A connection of the type with RTP at rtp and RTCP at rtcp (the transport's address texts).
    FarEnd(RuxTimerManager* timers, const RuxTransportAddress* rtp, const RuxTransportAddress* rtcp,
           RuxSourceType type, const std::vector<Description::Codec>& codecs)
        : owner_(std::make_unique<mptest::MediaOwner>("Far", timers)),
          description_(type, rtp, rtcp, codecs)
    {
        connection_ = owner_->Add(description_.get(), type == RUX_SOURCETYPE_AUDIO ? 8000 : 90000);
    }
    RuxMediaConnection* connection() { return connection_; }
    mptest::MediaOwner* owner() { return owner_.get(); }

    // Each side applies the other's description: the session this far end's, the far end the
    // local description of the session's connection.
    bool Connect(RuxClientMediaSession* session, RuxMediaConnection* ours)
    {
        if (!connection_)
            return false;
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxVector_RuxConnectionPushBack(&remotes, description_.get());
        RuxClientMediaSessionApplyRemoteConnections(session, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
        RuxConnection c;
        if (!RuxMediaConnectionGetLocalConnection(ours, &c))
            return false;
        const bool ok = RuxMediaConnectionSetRemoteConnection(connection_, &c, false);
        RuxConnectionDestruct(&c);
        return ok;
    }

    // One packet with these fields; fec, when given, is brought up to date with the header the
    // connection sends.
    bool Send(uint32_t ssrc, uint8_t pt, uint16_t seq, uint32_t ts, const mptest::Bytes& payload,
              RuxList_RuxSharedPtr_RuxUlpFecPacket* fec = nullptr)
    {
        mptest::Packet p(Fields(ssrc, pt, seq, ts, payload));
        if (fec && !RuxMediaConnectionAddDummyExtensionHeaders(connection_, p.header(), nullptr))
            return false;
        return RuxMediaConnectionSendRtp(connection_, p.header(), nullptr, p.payload(),
                                         RUX_TIME_INFINITE, -1, owner_->aba(), fec) != 0;
    }
    // A retransmission: the original sequence number in network order, then the original payload.
    bool SendRtx(uint32_t secondary, uint8_t rtxPt, uint16_t rtxSeq, uint16_t original, uint32_t ts,
                 const mptest::Bytes& originalPayload)
    {
        mptest::Bytes payload = {static_cast<uint8_t>(original >> 8),
                                 static_cast<uint8_t>(original)};
        payload.insert(payload.end(), originalPayload.begin(), originalPayload.end());
        return Send(secondary, rtxPt, rtxSeq, ts, payload);
    }
    // Media packets seqs (payload and timestamp of each from the functions) protected by one ULP
    // FEC packet sent last on the secondary SSRC; the withheld ones are not sent.
    template <typename PayloadOf, typename TimestampOf>
    bool SendFecGroup(uint32_t ssrc, uint8_t pt, const std::vector<uint16_t>& seqs,
                      const std::set<uint16_t>& withheld, uint32_t secondary, uint8_t fecPt,
                      uint16_t fecSeq, PayloadOf payloadOf, TimestampOf timestampOf)
    {
        RuxUlpFecInOrderSender sender;
        RuxUlpFecInOrderSenderConstruct(&sender, RuxAllocatorGetDefault());
        RuxList_RuxSharedPtr_RuxUlpFecPacket completed;
        RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&completed, RuxAllocatorGetDefault());
        bool ok = true;
        for (size_t i = 0; ok && i < seqs.size(); ++i)
        {
            mptest::Packet p(Fields(ssrc, pt, seqs[i], timestampOf(seqs[i]), payloadOf(seqs[i])));
            // Protected with the header as it will be sent: the connection's own elements are in
            // it as placeholders, which sending fills in.
            ok = RuxMediaConnectionAddDummyExtensionHeaders(connection_, p.header(), nullptr);
            RuxList_RuxSharedPtr_RuxUlpFecPacket protecting;
            RuxList_RuxSharedPtr_RuxUlpFecPacketConstructDefault(&protecting,
                                                                 RuxAllocatorGetDefault());
            ok = ok &&
                 RuxUlpFecInOrderSenderProcessPacket(&sender, p.header(), p.payload(),
                                                     i + 1 == seqs.size(), &protecting, &completed);
            if (ok && !withheld.count(seqs[i]))
                ok = RuxMediaConnectionSendRtp(connection_, p.header(), nullptr, p.payload(),
                                               RUX_TIME_INFINITE, -1, owner_->aba(),
                                               &protecting) != 0;
            RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&protecting);
        }
        ok = ok && RuxList_RuxSharedPtr_RuxUlpFecPacketSize(&completed) == 1;
        if (ok)
        {
            const RuxUlpFecPacket* fec = RuxSharedPtr_RuxUlpFecPacketGet(
                RuxList_RuxSharedPtr_RuxUlpFecPacketFront(&completed));
            RuxDataBuffer encoded;
            RuxDataBufferConstruct(&encoded, RuxUlpFecPacketGetLength(fec),
                                   RuxAllocatorGetDefault());
            ok = RuxUlpFecPacketEncodePayload(fec, &encoded, RuxAllocatorGetDefault());
            const uint8_t* b = RuxDataBufferGetDataConst(&encoded);
            if (ok)
                ok = Send(secondary, fecPt, fecSeq, timestampOf(seqs.back()),
                          mptest::Bytes(b, b + RuxDataBufferGetLength(&encoded)));
            RuxDataBufferDestruct(&encoded);
        }
        RuxList_RuxSharedPtr_RuxUlpFecPacketDestruct(&completed);
        RuxUlpFecInOrderSenderDestruct(&sender);
        return ok;
    }

    // The datagrams sent to `to` from `from` on the in-memory network (address texts).
    static std::vector<mptest::Bytes> SentOn(const RuxMemoryNetwork& network,
                                             const std::string& from, const std::string& to)
    {
        std::vector<mptest::Bytes> out;
        for (const auto& s : network.SentMessages())
            if (s.from == from && s.to == to)
                out.emplace_back(s.bytes.begin(), s.bytes.end());
        return out;
    }
    // The compound RTCP datagrams holding a packet of that type and FMT (or report count).
    static std::vector<mptest::Bytes> WithFeedback(const std::vector<mptest::Bytes>& datagrams,
                                                   uint8_t type, uint8_t fmt)
    {
        std::vector<mptest::Bytes> out;
        for (const mptest::Bytes& d : datagrams)
            for (size_t i = 0; i + 4 <= d.size(); i += 4 * (1 + (d[i + 2] << 8 | d[i + 3])))
                if (d[i + 1] == type && (d[i] & 0x1F) == fmt)
                {
                    out.push_back(d);
                    break;
                }
        return out;
    }
    // tshark's view of RTCP datagrams (see RuxTsharkDissect.h).
    static bool DissectRtcp(const std::vector<mptest::Bytes>& datagrams,
                            const std::vector<std::string>& fields, uint16_t port,
                            std::vector<TsharkDissection>* out, std::string* error)
    {
        std::vector<TsharkDatagram> wrapped;
        for (const mptest::Bytes& d : datagrams) wrapped.push_back({d, true});
        return RuxTsharkDissect(wrapped, fields, port, ::testing::TempDir(), out, error);
    }

private:
    static mptest::PacketFields Fields(uint32_t ssrc, uint8_t pt, uint16_t seq, uint32_t ts,
                                       const mptest::Bytes& payload)
    {
        mptest::PacketFields f;
        f.seq = seq;
        f.payloadType = pt;
        f.timestamp = ts;
        f.ssrc = ssrc;
        f.payload = payload;
        return f;
    }

    std::unique_ptr<mptest::MediaOwner> owner_;
    Description description_;
    RuxMediaConnection* connection_ = nullptr;
};
}  // namespace cltest
