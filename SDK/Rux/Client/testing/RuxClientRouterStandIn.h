#pragma once
// A stand-in for a conference's media router: an owner of media sessions (mptest::MediaOwner),
// the first with a video and an audio connection on real UDP, which sends, for scripted
// participants, H.264 video and PCMU audio under the source ids their roster entries name.
//
// Nothing it sends comes from the SDK's own media writers. Video is coded by libopenh264's encoder
// and put into RTP by this file's own RFC 6184 packetiser (single NAL unit packets, FU-A for NAL
// units above the payload limit, the marker on the last packet of an access unit, a 90 kHz clock);
// libopenh264's decoder decodes each access unit as it is sent, and those pictures are the
// reference a receiver's output is compared with. Audio is G.711 mu-law bytes the
// test brings (sox's encoding of its input), 160 to a packet, payload type 0, an 8 kHz clock.
//
// Each pair of connections (each endpoint the router serves) is a media session of the owner's of
// its own, as a router keeps one session with every endpoint: the session sequence numbers an
// endpoint receives, on all its connections together, run 1, 2, 3, ... whatever the others get.
//
// Threads: the test's thread sends; the connections run on the timer manager's loop.

#include <wels/codec_api.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RuxClientSessionTesting.h"
#include "RuxMediaConnectionOwner.h"
#include "RuxMediaPayloadTesting.h"

namespace cltest
{
class RouterStandIn
{
public:
    static constexpr int32_t kVideoPayloadType = 96;
    static constexpr size_t kMaxPayload = 1100;
    static constexpr size_t kIpUdpBytes = 28;

    // Video and audio connections of the transport on 127.0.0.1 (or the IPv4 address `host`),
    // each on a port of its own; pictures of width x height at fps a second. Without references
    // nothing is decoded on this side (for long runs). The video connections offer videoCodec:
    // "H264" for the single-layer stream this side codes, "H264-SVC" for a router that passes on
    // the layered streams of endpoints (which then keep what they sent for retransmission and ask
    // for what they lost).
    RouterStandIn(RuxTimerManager* timers, RuxTransport* transport, uint32_t width, uint32_t height,
                  uint32_t fps = 25, bool references = true, const std::string& host = "127.0.0.1",
                  const std::string& videoCodec = "H264")
        : owner_(std::make_unique<mptest::MediaOwner>("Router", timers)),
          transport_(transport),
          width_(width),
          height_(height),
          fps_(fps),
          keepReferences_(references),
          any_(host + ":0"),
          videoCodec_(videoCodec)
    {
        RuxTransportAddress any;
        RuxTransportAddressConstructFromString(&any, transport, any_.c_str(), any_.size());
        Description video(RUX_SOURCETYPE_VIDEO, &any, &any,
                          {{kVideoPayloadType, videoCodec_.c_str(), 90000}});
        Description audio(RUX_SOURCETYPE_AUDIO, &any, &any, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&any);
        video_ = owner_->Add(video.get(), 90000);
        audio_ = owner_->Add(audio.get(), 8000);
    }
    ~RouterStandIn()
    {
        for (auto& [id, stream] : streams_)
        {
            if (stream.encoder)
            {
                stream.encoder->Uninitialize();
                WelsDestroySVCEncoder(stream.encoder);
            }
            if (stream.decoder)
            {
                stream.decoder->Uninitialize();
                WelsDestroyDecoder(stream.decoder);
            }
        }
        owner_.reset();
    }
    RouterStandIn(const RouterStandIn&) = delete;
    RouterStandIn& operator=(const RouterStandIn&) = delete;

    bool ok() const { return video_ && audio_; }

    // Another pair of video and audio connections on the transport, for another sender, in a media
    // session of its own: what arrives on it stays apart from the first pair's (senders number
    // their sources alike), and the scripted sources go out on every pair that was connected. Its
    // number (the first pair is 0), or -1 when a connection could not be made.
    int AddPair()
    {
        const int session = owner_->AddSession();
        if (session < 0)
            return -1;
        RuxTransportAddress any;
        RuxTransportAddressConstructFromString(&any, transport_, any_.c_str(), any_.size());
        Description video(RUX_SOURCETYPE_VIDEO, &any, &any,
                          {{kVideoPayloadType, videoCodec_.c_str(), 90000}});
        Description audio(RUX_SOURCETYPE_AUDIO, &any, &any, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&any);
        RuxMediaConnection* v = owner_->Add(video.get(), 90000, session);
        RuxMediaConnection* a = owner_->Add(audio.get(), 8000, session);
        if (!v || !a)
            return -1;
        std::lock_guard<std::mutex> lock(pairsMutex_);
        pairs_.push_back({v, a, false, session});
        return static_cast<int>(pairs_.size());
    }
    // One more connection of a pair's media session on the local description (a share
    // connection for that pair's endpoint): what goes out on it is numbered with the pair's
    // video and audio. Null when it could not be made or there is no such pair.
    RuxMediaConnection* AddToPair(int pair, const RuxConnection* local, uint32_t clockRate)
    {
        int session = 0;
        if (pair != 0)
        {
            std::lock_guard<std::mutex> lock(pairsMutex_);
            if (pair < 0 || static_cast<size_t>(pair) > pairs_.size())
                return nullptr;
            session = pairs_[static_cast<size_t>(pair - 1)].session;
        }
        return owner_->Add(local, clockRate, session);
    }
    // The pair a connection belongs to (0 for any connection not of a later pair).
    int PairOf(const RuxMediaConnection* mc)
    {
        std::lock_guard<std::mutex> lock(pairsMutex_);
        for (size_t i = 0; i < pairs_.size(); ++i)
            if (pairs_[i].video == mc || pairs_[i].audio == mc)
                return static_cast<int>(i + 1);
        return 0;
    }

    // The local descriptions of both connections of a pair, with the ports they are bound to.
    bool LocalConnections(RuxVector_RuxConnection* out, int pair = 0)
    {
        RuxMediaConnection* connections[2] = {video_, audio_};
        if (!PairConnections(pair, connections))
            return false;
        for (RuxMediaConnection* mc : connections)
        {
            RuxConnection c;
            if (!mc || !RuxMediaConnectionGetLocalConnection(mc, &c))
                return false;
            const bool pushed = RuxVector_RuxConnectionPushBack(out, &c);
            RuxConnectionDestruct(&c);
            if (!pushed)
                return false;
        }
        return true;
    }
    // The far end's connections, matched to a pair's by source type.
    bool Connect(const RuxVector_RuxConnection* remote, int pair = 0)
    {
        RuxMediaConnection* connections[2] = {video_, audio_};
        if (!PairConnections(pair, connections))
            return false;
        bool video = false, audio = false;
        for (size_t i = 0; remote && i < RuxVector_RuxConnectionSize(remote); ++i)
        {
            const RuxConnection* c = RuxVector_RuxConnectionAtConst(remote, i);
            if (c->sourceType == RUX_SOURCETYPE_VIDEO && !video)
                video = RuxMediaConnectionSetRemoteConnection(connections[0], c, false);
            else if (c->sourceType == RUX_SOURCETYPE_AUDIO && !audio)
                audio = RuxMediaConnectionSetRemoteConnection(connections[1], c, false);
        }
        if (video && audio)
        {
            std::lock_guard<std::mutex> lock(pairsMutex_);
            if (pair > 0)
                pairs_[static_cast<size_t>(pair - 1)].connected = true;
            else
                firstDisconnected_ = false;
        }
        return video && audio;
    }
    // Nothing more goes out on the pair (its sender left) until it is connected again; the
    // streams it was sent are forgotten, and a later call on it starts them afresh.
    void Disconnect(int pair)
    {
        RuxMediaConnection* connections[2] = {video_, audio_};
        {
            std::lock_guard<std::mutex> lock(pairsMutex_);
            if (pair == 0)
                firstDisconnected_ = true;
            else if (pair > 0 && static_cast<size_t>(pair) <= pairs_.size())
                pairs_[static_cast<size_t>(pair - 1)].connected = false;
        }
        if (!PairConnections(pair, connections))
            return;
        {
            std::lock_guard<std::mutex> lock(newestReadMutex_);
            for (auto it = newestRead_.begin(); it != newestRead_.end();)
                it = it->first.first == connections[0] || it->first.first == connections[1]
                         ? newestRead_.erase(it)
                         : std::next(it);
        }
        std::lock_guard<std::mutex> lock(sentMutex_);
        for (auto it = streamsSent_.begin(); it != streamsSent_.end();)
            it = it->first.first == connections[0] || it->first.first == connections[1]
                     ? streamsSent_.erase(it)
                     : std::next(it);
    }

    // The numbers a receiver asks for again (an RTCP generic NACK: pid and the bitmask of the 16
    // after it) that the stand-in sent on the connection under the source, as a request of the
    // same form: the first number kept and the bits of the kept ones after it. A receiver that
    // starts in the middle of a stream (its first packet no key picture's start) asks for the
    // whole window before it, packets the stand-in never sent it; and none is asked of a source
    // the connection was never sent. Nothing when no asked number was sent on the connection.
    // beforeStart (when given) tells whether the request asks for a number before the first one
    // sent on the connection under the source: the receiver has no start of the stream.
    struct Request
    {
        uint16_t pid = 0;
        uint16_t blp = 0;
    };
    std::optional<Request> SentOf(const RuxMediaConnection* mc, uint32_t ssrc, uint16_t pid,
                                  uint16_t blp, bool* beforeStart = nullptr)
    {
        if (beforeStart)
            *beforeStart = false;
        std::optional<SentRun> run;
        {
            std::lock_guard<std::mutex> lock(sentMutex_);
            const auto found = streamsSent_.find({mc, ssrc});
            if (found != streamsSent_.end())
                run = found->second;
        }
        if (!run)
            return std::nullopt;
        std::optional<Request> kept;
        for (int i = 0; i <= 16; ++i)
        {
            if (i > 0 && !(blp & (1u << (i - 1))))
                continue;
            const uint16_t seq = static_cast<uint16_t>(pid + i);
            if (static_cast<int16_t>(static_cast<uint16_t>(seq - run->first)) < 0)
            {
                if (beforeStart)
                    *beforeStart = true;
                continue;
            }
            if (static_cast<int16_t>(static_cast<uint16_t>(run->newest - seq)) < 0)
                continue;
            if (!kept)
                kept = Request{seq, 0};
            else
                kept->blp = static_cast<uint16_t>(
                    kept->blp | 1u << (static_cast<uint16_t>(seq - kept->pid) - 1));
        }
        return kept;
    }

    // What the router read of a sender's video packet (source ssrc, number seq) on the sender's
    // connection mc: one that carries an IDR slice (a single NAL unit, the first fragment of one,
    // or one in an aggregate) ends the request for a key picture outstanding there for that
    // source, which the RTP session repeats in every report until then. Nothing else ends it,
    // however well it decodes: the router asked for receivers that have no start of the stream,
    // and a sender turns away a request that comes within a second of its last key picture, so
    // only the repeat brings them one. A packet older than the newest read (a retransmission a
    // receiver asked for) is no new key picture. The connection's thread calls it.
    void ReadSenderVideo(RuxMediaConnection* mc, uint32_t ssrc, uint16_t seq,
                         const uint8_t* payload, size_t length)
    {
        if (!mc)
            return;
        {
            std::lock_guard<std::mutex> lock(newestReadMutex_);
            const auto [at, first] = newestRead_.try_emplace({mc, ssrc}, seq);
            // Far behind the newest is a stream that started again, not a retransmission.
            constexpr int kRetransmissionsBehind = 3000;
            const int behind = static_cast<int16_t>(static_cast<uint16_t>(at->second - seq));
            if (!first && behind >= 0 && behind < kRetransmissionsBehind)
                return;
            at->second = seq;
        }
        if (CarriesIdrSlice(payload, length) && RuxMediaConnectionIsFirOutstanding(mc, ssrc))
            RuxMediaConnectionClearFir(mc, ssrc);
    }

    // Codes picture (packed I420 of the stand-in's size) as the next picture of the video source
    // id and sends it; its decoded form joins References(id). With exceptPair (a pair's number) it
    // goes out on every pair but that one: a sender's own media are not sent back to it.
    bool SendPicture(uint32_t id, const std::vector<uint8_t>& picture, int exceptPair = -1)
    {
        Stream& s = streams_[id];
        if (!s.encoder && !Open(&s))
            return false;
        SSourcePicture source;
        std::memset(&source, 0, sizeof source);
        source.iColorFormat = videoFormatI420;
        source.iPicWidth = static_cast<int>(width_);
        source.iPicHeight = static_cast<int>(height_);
        source.iStride[0] = static_cast<int>(width_);
        source.iStride[1] = source.iStride[2] = static_cast<int>(width_ / 2);
        std::vector<uint8_t> copy = picture;
        source.pData[0] = copy.data();
        source.pData[1] = copy.data() + width_ * height_;
        source.pData[2] = source.pData[1] + width_ * height_ / 4;
        source.uiTimeStamp = static_cast<long long>(s.pictures) * 1000 / fps_;
        SFrameBSInfo info;
        std::memset(&info, 0, sizeof info);
        if (s.encoder->EncodeFrame(&source, &info) != cmResultSuccess ||
            info.eFrameType == videoFrameTypeSkip)
            return false;
        std::vector<uint8_t> annexB;
        std::vector<std::vector<uint8_t>> units;
        for (int l = 0; l < info.iLayerNum; ++l)
        {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            const uint8_t* at = layer.pBsBuf;
            for (int n = 0; n < layer.iNalCount; ++n)
            {
                const size_t length = static_cast<size_t>(layer.pNalLengthInByte[n]);
                annexB.insert(annexB.end(), at, at + length);
                // Each unit starts with a start code: zero bytes up to and including a 1.
                size_t start = 0;
                while (start < length && at[start] == 0) ++start;
                if (start < length && at[start] == 1)
                    ++start;
                if (start < length)
                    units.emplace_back(at + start, at + length);
                at += length;
            }
        }
        if (keepReferences_ && !Reference(&s, annexB))
            return false;
        const uint32_t timestamp = s.pictures * (90000 / fps_);
        ++s.pictures;
        bool sent = true;
        for (size_t u = 0; sent && u < units.size(); ++u)
        {
            const std::vector<uint8_t>& nal = units[u];
            const bool lastUnit = u + 1 == units.size();
            if (nal.size() <= kMaxPayload)
            {
                sent = SendRtp(video_, id, kVideoPayloadType, s.seq++, timestamp, lastUnit, nal,
                               exceptPair);
                continue;
            }
            // FU-A: the indicator keeps F and NRI with type 28; the FU header carries S, E and
            // the unit's type, and the unit's own header byte is not repeated.
            const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
            const uint8_t type = static_cast<uint8_t>(nal[0] & 0x1F);
            for (size_t at = 1; sent && at < nal.size();)
            {
                const size_t n = std::min(kMaxPayload - 2, nal.size() - at);
                const bool first = at == 1;
                const bool last = at + n == nal.size();
                std::vector<uint8_t> payload = {
                    indicator, static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type)};
                payload.insert(payload.end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
                               nal.begin() + static_cast<std::ptrdiff_t>(at + n));
                sent = SendRtp(video_, id, kVideoPayloadType, s.seq++, timestamp, lastUnit && last,
                               payload, exceptPair);
                at += n;
            }
        }
        return sent;
    }
    // Passes on a video packet another endpoint sent as a packet of the source id, as it came:
    // its sequence number, RTP time, marker and payload unchanged (a receiver's packet tracking
    // reads the sender's numbering), exceptPair as SendPicture's. So a router passes on every
    // layer of what a sender sends.
    bool ForwardVideo(uint32_t id, uint16_t seq, uint32_t timestamp, bool marker,
                      const std::vector<uint8_t>& payload, int exceptPair = -1)
    {
        return SendRtp(video_, id, kVideoPayloadType, seq, timestamp, marker, payload, exceptPair);
    }
    // The same on one connection of the owner's (a share connection of the caller's own).
    bool ForwardOn(RuxMediaConnection* mc, uint32_t id, uint16_t seq, uint32_t timestamp,
                   bool marker, const std::vector<uint8_t>& payload)
    {
        return SendRtpOn(mc, id, kVideoPayloadType, seq, timestamp, marker, payload);
    }
    // A forged copy of a video packet on the video connection of one pair, from the router's own
    // address and port as its genuine packets: the RTP fields and payload given, and the
    // extension elements the connection adds (send time, session sequence number) carrying the
    // values given instead of the live ones. What an attacker who copies a real datagram and
    // changes it can send; nothing of the router's own numbering moves.
    bool ForgeVideo(int pair, uint32_t id, uint8_t payloadType, uint16_t seq, uint32_t timestamp,
                    bool marker, const std::vector<uint8_t>& payload, uint32_t sendTime,
                    uint32_t sessionSequence)
    {
        RuxMediaConnection* connections[2] = {video_, audio_};
        if (!PairConnections(pair, connections))
            return false;
        RuxMediaConnection* mc = connections[0];
        mptest::PacketFields f;
        f.seq = seq;
        f.payloadType = payloadType;
        f.timestamp = timestamp;
        f.ssrc = id;
        f.marker = marker;
        f.payload = payload;
        mptest::Packet packet(f);
        RuxRtpHeader header;
        if (!RuxRtpHeaderConstructCopy(&header, packet.header()))
            return false;
        RuxRtpExtensionHeader block;
        bool ok = RuxRtpExtensionHeaderConstruct(&block, 32, RuxAllocatorGetDefault()) != nullptr;
        if (ok && RuxMediaConnectionHasExtensionHeader(mc, RUX_MEDIA_CONNECTION_EXTENSION_TFRC))
        {
            RuxTfrcExtensionHeader tfrc;
            ok = RuxTfrcExtensionHeaderConstruct(&tfrc, RuxAbaGetRtt(owner_->aba()), sendTime) &&
                 RuxTfrcExtensionHeaderAdd(
                     &tfrc, &block,
                     static_cast<uint8_t>(RuxMediaConnectionGetExtensionHeaderId(
                         mc, RUX_MEDIA_CONNECTION_EXTENSION_TFRC)));
            RuxTfrcExtensionHeaderDestruct(&tfrc);
        }
        if (ok && RuxMediaConnectionHasExtensionHeader(
                      mc, RUX_MEDIA_CONNECTION_EXTENSION_SESSION_SEQUENCE))
        {
            RuxSessionSequenceExtensionHeader ssq;
            ok = RuxSessionSequenceExtensionHeaderConstruct(&ssq, sessionSequence) &&
                 RuxSessionSequenceExtensionHeaderAdd(
                     &ssq, &block,
                     static_cast<uint8_t>(RuxMediaConnectionGetExtensionHeaderId(
                         mc, RUX_MEDIA_CONNECTION_EXTENSION_SESSION_SEQUENCE)));
            RuxSessionSequenceExtensionHeaderDestruct(&ssq);
        }
        if (ok && !RuxRtpExtensionHeaderIsEmpty(&block))
            ok = RuxRtpHeaderSetExtension(&header, RUX_RTP_EXTENSION_HEADER_PROFILE,
                                          RuxRtpExtensionHeaderGetPaddedData(&block));
        RuxRtpExtensionHeaderDestruct(&block);
        ok = ok && RuxRtpSessionSendRtp(&mc->rtpSession, &header, packet.payload(), payload.size(),
                                        RUX_TIME_INFINITE);
        RuxRtpHeaderDestruct(&header);
        return ok;
    }
    // The session sequence number the router's packets carried last (the forger's starting
    // point).
    uint32_t LastSessionSequence()
    {
        RuxAba* aba = owner_->aba();
        RuxMutexGuard guard(&aba->mutex);
        return aba->sessionSequence;
    }
    // The next picture of the video source id is an IDR picture (for a receiver that joins late).
    void ForceIntra(uint32_t id)
    {
        auto it = streams_.find(id);
        if (it != streams_.end() && it->second.encoder)
            it->second.encoder->ForceIntraFrame(true);
    }
    // The next 20 ms of audio of the source id: 160 mu-law bytes (exceptPair as SendPicture's).
    bool SendAudio(uint32_t id, const uint8_t* ulaw, int exceptPair = -1)
    {
        Stream& s = streams_[id];
        const uint32_t timestamp = s.pictures * 160;
        ++s.pictures;
        return SendRtp(audio_, id, 0, s.seq++, timestamp, s.pictures == 1,
                       std::vector<uint8_t>(ulaw, ulaw + 160), exceptPair);
    }
    // What went out for a source id: RTP packets and their bytes (the header with the
    // extensions the connection added, and the payload; without IP and UDP), counted as the
    // connection sends each. Any thread may ask.
    struct SentCount
    {
        uint64_t packets = 0;
        uint64_t bytes = 0;
    };
    SentCount Sent(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(sentMutex_);
        auto it = sent_.find(id);
        return it == sent_.end() ? SentCount() : it->second;
    }
    // libopenh264's decoding of what was sent for the source id, packed I420, in order.
    std::vector<std::vector<uint8_t>> References(uint32_t id) { return streams_[id].references; }
    mptest::MediaOwner* owner() { return owner_.get(); }
    RuxMediaConnection* videoConnection() { return video_; }
    // A pair's video connection (the first pair's is videoConnection()), null for no such pair.
    RuxMediaConnection* videoConnectionOf(int pair)
    {
        RuxMediaConnection* connections[2] = {video_, audio_};
        return PairConnections(pair, connections) ? connections[0] : nullptr;
    }
    RuxMediaConnection* audioConnection() { return audio_; }

private:
    // RFC 6184: whether an RTP payload carries an IDR slice (NAL unit type 5) as a single NAL unit
    // packet, in a STAP-A (24) or as the first fragment of an FU-A (28).
    static bool CarriesIdrSlice(const uint8_t* data, size_t length)
    {
        if (length < 1)
            return false;
        const uint8_t type = data[0] & 0x1F;
        if (type == 5)
            return true;
        if (type == 28)
            return length >= 2 && (data[1] & 0x80) && (data[1] & 0x1F) == 5;
        if (type != 24)
            return false;
        for (size_t at = 1; at + 2 <= length;)
        {
            const size_t n = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
            at += 2;
            if (n == 0 || at + n > length)
                return false;
            if ((data[at] & 0x1F) == 5)
                return true;
            at += n;
        }
        return false;
    }
    struct Stream
    {
        ISVCEncoder* encoder = nullptr;
        ISVCDecoder* decoder = nullptr;
        uint16_t seq = 1000;
        uint32_t pictures = 0;
        std::vector<std::vector<uint8_t>> references;
    };

    bool Open(Stream* s)
    {
        if (WelsCreateSVCEncoder(&s->encoder) != 0 || !s->encoder)
            return false;
        int quiet = WELS_LOG_ERROR;
        s->encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamExt p;
        s->encoder->GetDefaultParams(&p);
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = static_cast<int>(width_);
        p.iPicHeight = static_cast<int>(height_);
        p.fMaxFrameRate = static_cast<float>(fps_);
        p.iRCMode = RC_QUALITY_MODE;
        p.iTargetBitrate = static_cast<int>(width_ * height_ * 4);
        p.bEnableFrameSkip = false;
        p.iTemporalLayerNum = 1;
        p.iSpatialLayerNum = 1;
        p.uiIntraPeriod = 0;
        p.iEntropyCodingModeFlag = 0;
        p.iMultipleThreadIdc = 1;
        SSpatialLayerConfig& layer = p.sSpatialLayers[0];
        layer.iVideoWidth = p.iPicWidth;
        layer.iVideoHeight = p.iPicHeight;
        layer.fFrameRate = static_cast<float>(fps_);
        layer.iSpatialBitrate = p.iTargetBitrate;
        layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
        layer.uiProfileIdc = PRO_BASELINE;
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        if (s->encoder->InitializeExt(&p) != cmResultSuccess)
            return false;
        int format = videoFormatI420;
        s->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
        if (WelsCreateDecoder(&s->decoder) != 0 || !s->decoder)
            return false;
        s->decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        SDecodingParam param;
        std::memset(&param, 0, sizeof param);
        param.eEcActiveIdc = ERROR_CON_DISABLE;
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        return s->decoder->Initialize(&param) == 0;
    }
    bool Reference(Stream* s, const std::vector<uint8_t>& annexB)
    {
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info;
        std::memset(&info, 0, sizeof info);
        if (s->decoder->DecodeFrameNoDelay(annexB.data(), static_cast<int>(annexB.size()), planes,
                                           &info) != dsErrorFree ||
            info.iBufferStatus != 1)
            return false;
        const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
        std::vector<uint8_t> packed;
        for (int p = 0; p < 3; ++p)
        {
            const int w = p == 0 ? b.iWidth : b.iWidth / 2;
            const int h = p == 0 ? b.iHeight : b.iHeight / 2;
            const int stride = b.iStride[p == 0 ? 0 : 1];
            for (int y = 0; y < h; ++y)
                packed.insert(packed.end(), planes[p] + static_cast<size_t>(y) * stride,
                              planes[p] + static_cast<size_t>(y) * stride + w);
        }
        s->references.push_back(std::move(packed));
        return true;
    }
    // On the first pair's connection unless it was disconnected, and on the same kind of
    // connection of every later pair that is connected, leaving out the pair exceptPair (the first
    // pair's result is the answer; without it, whether any went out).
    bool SendRtp(RuxMediaConnection* mc, uint32_t ssrc, int32_t pt, uint16_t seq,
                 uint32_t timestamp, bool marker, const std::vector<uint8_t>& payload,
                 int exceptPair = -1)
    {
        std::vector<RuxMediaConnection*> others;
        bool first = exceptPair != 0;
        {
            std::lock_guard<std::mutex> lock(pairsMutex_);
            for (size_t i = 0; i < pairs_.size(); ++i)
                if (pairs_[i].connected && static_cast<int>(i + 1) != exceptPair)
                    others.push_back(mc == video_ ? pairs_[i].video : pairs_[i].audio);
            first = first && !firstDisconnected_;
        }
        bool any = false;
        for (RuxMediaConnection* other : others)
            any = SendRtpOn(other, ssrc, pt, seq, timestamp, marker, payload) || any;
        if (!first)
            return any;
        return SendRtpOn(mc, ssrc, pt, seq, timestamp, marker, payload);
    }
    bool SendRtpOn(RuxMediaConnection* mc, uint32_t ssrc, int32_t pt, uint16_t seq,
                   uint32_t timestamp, bool marker, const std::vector<uint8_t>& payload)
    {
        mptest::PacketFields f;
        f.seq = seq;
        f.payloadType = static_cast<uint8_t>(pt);
        f.timestamp = timestamp;
        f.ssrc = ssrc;
        f.marker = marker;
        f.payload = payload;
        mptest::Packet packet(f);
        // The size on the wire: the packet with the extensions the connection adds, and the 28
        // bytes of IP and UDP.
        // The connection's own session numbers the packet, as the endpoint it goes to counts it.
        const size_t wire =
            RuxMediaConnectionSendRtp(mc, packet.header(), nullptr, packet.payload(),
                                      RUX_TIME_INFINITE, -1, owner_->AbaOf(mc), nullptr);
        if (wire > kIpUdpBytes)
        {
            std::lock_guard<std::mutex> lock(sentMutex_);
            SentCount& count = sent_[ssrc];
            ++count.packets;
            count.bytes += wire - kIpUdpBytes;
            NoteSent(mc, ssrc, seq);
        }
        return wire != 0;
    }

    // The numbers sent on a connection under a source: from the first (the receiver's start of
    // the stream, or an older packet sent since, a retransmission passed on) to the newest.
    struct SentRun
    {
        uint16_t first;
        uint16_t newest;
    };
    // A number this far from the newest starts the run afresh: the sender numbers a new stream.
    static constexpr uint16_t kNewNumbering = 0x1000;
    // The run keeps no more numbers than this behind the newest, far more than any receiver's
    // window, so that serial order still tells them apart over a call of hours.
    static constexpr uint16_t kKeptBehind = 0x4000;
    void NoteSent(const RuxMediaConnection* mc, uint32_t ssrc, uint16_t seq)  // under sentMutex_
    {
        const auto [found, added] = streamsSent_.try_emplace({mc, ssrc}, SentRun{seq, seq});
        if (added)
            return;
        SentRun& run = found->second;
        const int16_t ahead = static_cast<int16_t>(static_cast<uint16_t>(seq - run.newest));
        if (ahead >= kNewNumbering || ahead <= -kNewNumbering)
            run = {seq, seq};
        else if (ahead > 0)
        {
            run.newest = seq;
            if (static_cast<uint16_t>(run.newest - run.first) > kKeptBehind)
                run.first = static_cast<uint16_t>(run.newest - kKeptBehind);
        }
        else if (static_cast<int16_t>(static_cast<uint16_t>(seq - run.first)) < 0)
            run.first = seq;
    }

    struct Pair
    {
        RuxMediaConnection* video;
        RuxMediaConnection* audio;
        bool connected;
        int session;  // the owner's media session of the pair
    };
    // The pair's connections into out (left as they are for pair 0); false for no such pair.
    bool PairConnections(int pair, RuxMediaConnection* out[2])
    {
        if (pair == 0)
            return true;
        std::lock_guard<std::mutex> lock(pairsMutex_);
        if (pair < 0 || static_cast<size_t>(pair) > pairs_.size())
            return false;
        out[0] = pairs_[static_cast<size_t>(pair - 1)].video;
        out[1] = pairs_[static_cast<size_t>(pair - 1)].audio;
        return true;
    }

    std::unique_ptr<mptest::MediaOwner> owner_;
    RuxTransport* transport_;
    uint32_t width_;
    uint32_t height_;
    uint32_t fps_;
    bool keepReferences_;
    std::string any_;         // the connections' address, any port
    std::string videoCodec_;  // what the video connections offer
    RuxMediaConnection* video_ = nullptr;
    RuxMediaConnection* audio_ = nullptr;
    std::map<uint32_t, Stream> streams_;
    // The newest number read of each sender's source on its connection (ReadSenderVideo's).
    std::mutex newestReadMutex_;
    std::map<std::pair<const RuxMediaConnection*, uint32_t>, uint16_t> newestRead_;
    std::mutex sentMutex_;
    std::map<uint32_t, SentCount> sent_;
    std::map<std::pair<const RuxMediaConnection*, uint32_t>, SentRun> streamsSent_;  // sentMutex_
    std::mutex pairsMutex_;
    std::vector<Pair> pairs_;         // after the first (video_, audio_); owned by owner_
    bool firstDisconnected_ = false;  // the first pair's sender left (under pairsMutex_)
};
}  // namespace cltest
