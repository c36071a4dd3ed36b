// The conference stand-in, a program of its own: the client tests' CMCP focus on a SCIP stack that
// listens on 127.0.0.1 (TCP, or TLS with the certificate and key given), and the router stand-in
// its capabilities lead to, on a socket/timer loop and transports of this process. A child
// process because the core under test registers its conference transports as the process-wide
// "TCP"/"UDP" (or "TLS") in place of the framework's own while it is in a call.
//
// For the scripted participants p (video 101, audio 102) and q (video 201, audio 202) it sends
// H.264 video (a test pattern of 176x144 at 25 a second or the rate given, p red with a moving
// white square, q blue, an IDR picture every second and after every video request a member sends,
// as a router answers a new receiver) and PCMU audio (a 1 kHz tone at -12 dBFS, 20 ms a packet),
// and decodes what arrives per source (frame count and mean luma of H.264 through libopenh264, the
// level of PCMU audio). Each calling endpoint (by its endpoint id) is given a pair of router
// connections of its own, the first endpoint the first pair, so that the sources of two clients,
// which number them alike, are received apart; the scripted media go out on every pair. Each pair
// (with the endpoint's share connection) is a media session of the router's own, as a router keeps
// one with every endpoint: the session sequence numbers an endpoint receives run without gaps. A
// video packet lost on its way, or a picture that does not decode, asks its sender for a key
// picture (RTCP FIR), as a router's receiver does.
//
// With --two-party it is a router between the endpoints that call it instead: the focus's roster
// lists the joined members themselves (each its own entry first, without sources, then the others,
// named by their display texts), each the selection of the others; the router asks every endpoint
// for the video and audio sources it announces (the video at the largest size and rate the other
// endpoints' tiles ask for, 320x180 at 25 a second before they ask; its video connections offer
// the endpoints' layered "H264-SVC"), decodes what arrives as before, and passes it on to every
// other endpoint: the video packets as they came, every layer (the senders asked for a key picture
// after a video request and whenever a receiver asks for one of their relay source, as a router
// asks for a new receiver and passes a receiver's request on, the request outstanding until a key
// picture of the sender comes: a clean call asks for none after its start; a receiver's request for
// packets it lost, RTCP NACK, goes to their sender as well, for the packets the router sent that
// receiver, and the retransmission is passed on as it comes, and so does a receiver's bandwidth
// feedback, its estimate of what it can take), the audio coded again (PCMU sample by sample), under
// sources of that sender (sender n: video 301 + 10n, audio 302 + 10n); the members' generic data
// (chat, camera messages) is relayed under the sender's URI to its destination or, without one, to
// every other member, as a focus does; a member that leaves, or that the focus ends, leaves the
// others' rosters and participant tables (those of later calls too), the router sends its
// endpoint nothing more and forgets what it received from it, which leaves the report (an
// endpoint's later call, under a new endpoint id, is a new sender; on its old pair it is
// received afresh). A
// member whose session ends, however it ends (a program killed sends no leave: its refreshes go
// unanswered), is ended by the focus and leaves as one that left. Before every roster the members
// hear the router's participant table ("ConfData", a full Notify without sender: per member its
// URI, endpoint id, and the user id and clearance the "participant" command gave), from which an
// endpoint reads a participant's portal id and rights. p and q send nothing and are in no roster.
// The endpoints cannot tell it from a router.
//
// Usage: AppLogicTestConference [--tls CERTIFICATE KEY] [--fps PICTURES_A_SECOND (1-60)]
//                               [--two-party] [--listen IPV4_ADDRESS]
// --listen puts the focus and the router's media on that address instead of 127.0.0.1 (for
// endpoints in another network namespace); the control socket stays on 127.0.0.1.
// It prints "conference <scip port> control <control port>" once it listens, then serves one
// control connection, one command line in, one answer line out ("ok", a value, or "err ..."):
//   uri                 the focus's SCIP URI
//   accept              joins are accepted (the start state)
//   refuse 403 [n]      joins are refused (the focus's join result 403); with n only the next n,
//                       then they are accepted again
//   hold                joins wait for "answer" or "reject"
//   answer | reject     accepts or rejects the held join
//   freeze | thaw       stops and restarts the stand-in's loop: nothing is answered meanwhile
//                       (a leave acknowledgement is withheld while frozen)
//   loss PERCENT        that share (0-100) of the RTP packets that arrive from the endpoints is
//                       dropped at random, as on a lossy path to the router: neither decoded nor
//                       passed on nor measured (0, the start state, drops none)
//   burst COUNT RECEIVER
//                       (--two-party) COUNT forged copies of the video passed on to the endpoint
//                       RECEIVER (0 the first), sent from the router's address and port on its
//                       video connection, a few beside each genuine packet as it goes out: each
//                       carries a session sequence number about 7.7 million ahead of the router's
//                       (one after the other), every third also its RTP timestamp ten minutes
//                       ahead, its sequence number 2000 ahead and its send time five seconds ahead,
//                       every third after that payload type 111 (which no call uses); "ok"
//   forged              how many forged copies went out ("ok <n>")
//   disconnect 0        the focus ends the last joined membership (CMCP leave; the member is
//                       ended at the focus at once, as after its own leave)
//   disconnect 1        the focus ends the last session (SCIP terminate); the membership ends
//                       with it, so a participant sees the same as after "disconnect 0"
//   end                 every membership (as "disconnect 0" ends one) and the session are ended
//   send p|q on|off     a scripted participant's media on or off
//   show [application]  asks the member's session for every video source it announced (with
//                       "application": every application source, a share), as a router asks a
//                       sender for a receiver (320x180 at 25 a second; "ok <n>")
//   listen              the same for every audio source it announced ("ok <n>")
//   events              what the focus heard, "|" between entries
//   report              per received source: "ssrc=<n> pt=<n> packets=<n> frames=<n>
//                       luma=<mean> level=<dBFS> recent=<dBFS> peak=<Hz> sender=<n> keys=<n>
//                       asked=<n> passed=<n> again=<n> late=<n> feedback=<n>", "|" between
//                       sources; recent and peak are of the last half second of PCMU audio (the
//                       level and the strongest frequency in 10 Hz steps, 0 for none), sender the
//                       calling endpoint's number (0 the first; shares count as 0's), keys the
//                       access units that carried an IDR slice (key pictures, damaged ones too, the
//                       sender's own among them), asked the key pictures the two-party router
//                       asked the source's sender for (RTCP FIR) for receivers that started,
//                       passed the receivers' key-picture requests it passed on to the sender,
//                       again the packets it asked the sender for again for receivers that lost
//                       them (RTCP NACK; only packets it sent them), late the packets that came
//                       after a newer one (the sender's retransmissions), feedback the receivers'
//                       bandwidth feedback messages it passed on to the sender
//   sent                per source sent: "ssrc=<n> packets=<n> bytes=<n>" (RTP packets, their
//                       header and payload bytes without IP and UDP), "|" between sources
//   picture SSRC [SENDER]
//                       the last picture decoded from the source (of the sender, 0 by default):
//                       "<width>x<height>" and, for a
//                       grid of 4 x 4 equal cells in rows from the top left, each cell's mean
//                       "<Y>:<U>:<V>" (rounded), "," between cells; "none" before the first
//   heard               the generic data the members sent to the focus and the generic data of the
//                       session itself (the focus's capabilities announce "Camera"), oldest
//                       first, "|" between items: "<protocol> <destination> <content>", the
//                       destination "-" for none and "session" for the session's own; the content
//                       is the document below its root in document order, names without prefix,
//                       ";" between entries: "[<Name>]" for an element with children, before
//                       them, "<Name>=<text>" for the others (a base64 "Msg" as "<bytes>:<first
//                       half's text>:<second half's text>", each half's text up to its first
//                       NUL), "unreadable" for what is no such document; "none" when nothing came
//   cameras             the camera table the members' "ConfData" documents built (Full replaces
//                       it, Add and Change set an entry, Remove drops it, by AltId): per entry
//                       "<CameraId>,<CameraName>,<CameraType>,<control flags>,<CameraSource>,
//                       <status>,<ParticipantUri>" with the flags read back from the control words
//                       ("Camera" 1, "Visca" 2) and the status from its text ("Ready" 1 ...
//                       "Error" 4, another text 5, none 0), "|" between entries
//   generic FROM TO PROTOCOL TEXT
//                       the focus sends TEXT (the rest of the line) as generic data of PROTOCOL to
//                       the last joined member, under the sender URI FROM and for the destination
//                       TO ("-": none, as the focus's own and as a broadcast)
//   data on|off         whether sessions that start from now on (and their updates) are offered,
//                       beside the router's video and audio connections, its application
//                       connection (shares, decoded as video) and the generic-data id "Camera"
//                       for the session's own data; off (the start state) offers what the focus
//                       offers alone
//   party p|q in|out|novideo
//                       a scripted participant in the roster with its video and audio sources (the
//                       start state), out of it (it left), or in it without its video source;
//                       every joined member hears its roster again
//   share p|q on|off    a scripted participant's application source (a share: p 103, q 203) in
//                       its roster entry or out of it; every joined member hears its roster again
//   participant NAME USERID None|Owner|Admin|Moderator
//                       (--two-party) the user id and clearance of the endpoint of that display
//                       text in the router's participant table ("ConfData" Notify, Full, sent
//                       without sender before every roster; entries without facts carry an
//                       empty user id and clearance None); every member hears it again
//   session PROTOCOL TEXT
//                       the focus sends TEXT as the session's own generic data of PROTOCOL
//   quit                ends the program (so does the control connection's end)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AppLogicRelayTimes.h"
#include "RuxCapabilities.h"
#include "RuxClient.h"
#include "RuxClientConferenceRig.h"
#include "RuxClientRouterStandIn.h"
#include "RuxClientScipFocus.h"
#include "RuxCsTls.h"
#include "RuxRtcpPacket.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxString.h"
#include "RuxStringVector.h"
#include "RuxTcpTransport.h"
#include "RuxTimer.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"

namespace
{
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kDefaultFps = 25;

// Set by "--two-party": the focus lists the calling endpoints themselves and the router passes
// each one's video, audio and generic data on to the others; nothing scripted is sent.
std::atomic<bool> g_twoParty{false};
// Set by "--listen": the IPv4 address the focus and the router's media listen on (the control
// socket stays on the loopback).
std::string g_listen = "127.0.0.1";

// ---- What the scripted participants send ----

struct Scripted
{
    const char* name;
    uint32_t video;
    uint32_t audio;
    uint8_t y, u, v;  // the picture's colour
    std::atomic<bool> sending{true};
};

Scripted g_p = {"p", 101, 102, 81, 90, 240};
Scripted g_q = {"q", 201, 202, 41, 240, 110};

std::vector<uint8_t> TestPattern(const Scripted& s, uint32_t index)
{
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
    std::memset(out.data(), s.y, kWidth * kHeight);
    std::memset(out.data() + kWidth * kHeight, s.u, kWidth * kHeight / 4);
    std::memset(out.data() + kWidth * kHeight * 5 / 4, s.v, kWidth * kHeight / 4);
    // A white 16x16 square that moves, so that every picture differs.
    const uint32_t x0 = (index * 4) % (kWidth - 16);
    const uint32_t y0 = (index * 2) % (kHeight - 16);
    for (uint32_t y = y0; y < y0 + 16; ++y) std::memset(out.data() + y * kWidth + x0, 235, 16);
    return out;
}

// G.711 mu-law (ITU-T G.711, the segment search with the 0x84 bias).
uint8_t LinearToUlaw(int32_t pcm)
{
    constexpr int32_t kBias = 0x84;
    constexpr int32_t kClip = 32635;
    const int32_t sign = pcm < 0 ? 0x80 : 0;
    int32_t magnitude = pcm < 0 ? -pcm : pcm;
    if (magnitude > kClip)
        magnitude = kClip;
    magnitude += kBias;
    int32_t exponent = 7;
    for (int32_t mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int32_t mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int32_t UlawToLinear(uint8_t code)
{
    const int32_t u = static_cast<uint8_t>(~code);
    const int32_t t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

// 20 ms of a 1 kHz tone at 8 kHz: eight samples a period, so every packet is the same.
std::vector<uint8_t> TonePacket()
{
    std::vector<uint8_t> out(160);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = LinearToUlaw(static_cast<int32_t>(
            std::lround(8192.0 * std::sqrt(2.0) *
                        std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 8000))));
    return out;
}

// ---- What arrives ----

struct ReceivedSource
{
    uint32_t payloadType = 0;
    uint64_t packets = 0;
    uint64_t frames = 0;
    uint64_t keys = 0;          // access units that carried an IDR slice (key pictures)
    uint64_t keysAsked = 0;     // key pictures (FIRs) the router asked its sender for, for starts
    uint64_t keysPassedOn = 0;  // receivers' key-picture requests the router passed on to it
    uint64_t packetsAskedAgain = 0;  // packets the router asked its sender for again (NACKs)
    uint64_t feedbackPassedOn = 0;   // receivers' bandwidth feedback the router passed on to it
    uint64_t late = 0;               // packets older than the newest one received (retransmissions)
    double lumaSum = 0;              // of the decoded pictures' means
    int32_t width = 0, height = 0;   // of the last picture
    std::string cells;               // the last picture's grid, as "picture" reports it
    double squareSum = 0;
    uint64_t samples = 0;
    std::vector<double> recent;  // the last half second of PCMU audio, oldest first
    size_t recentAt = 0;         // where the next sample goes once it is full
    bool video = false;
    ISVCDecoder* decoder = nullptr;
    std::vector<uint8_t> accessUnit;  // Annex B, since the last marker
    bool sequenced = false;           // nextSequence holds the next RTP sequence number
    uint16_t nextSequence = 0;
    bool damaged = false;  // a packet of the access unit is missing
    bool key = false;      // the access unit since the last marker carries an IDR slice
};

// What the two-party router passes on from one sender and has not yet sent on: its video packets
// as they came (every layer it sends, so that each receiver gets the picture at the size and the
// rate it was sent, as a router passes on the layers a receiver asked for) and its audio, decoded
// and coded again.
struct Relayed
{
    struct Packet
    {
        uint16_t seq;
        uint32_t timestamp;
        bool marker;
        std::vector<uint8_t> payload;
        // The sender's own send time of the packet (its TFRC element), when it carried one.
        std::optional<uint32_t> sendTime = std::nullopt;
    };
    std::vector<Packet> packets;
    std::vector<uint8_t> audio;  // PCMU, oldest first
};

class Receiver
{
public:
    ~Receiver()
    {
        for (auto& [key, s] : sources_)
            if (s.decoder)
            {
                s.decoder->Uninitialize();
                WelsDestroyDecoder(s.decoder);
            }
    }
    // What a video packet asks of its connection: a key picture (a lost packet or a picture
    // that did not decode, which the decoder cannot get past until one comes) or, once pictures
    // decode again, the end of that request.
    enum class KeyPicture
    {
        kNothing,
        kRequest,
        kReceived,
    };
    // relay: the packet came on a sender's own video or audio connection (not a share's), so
    // the two-party router passes it on.
    KeyPicture OnPacket(int sender, bool video, const RuxRtpHeader* header,
                        const RuxDataBuffer* payload, bool relay,
                        std::optional<uint32_t> sendTime = std::nullopt)
    {
        const uint8_t* data = RuxDataBufferGetDataConst(payload);
        const size_t length = RuxDataBufferGetLength(payload);
        std::lock_guard lock(mutex_);
        if (left_.count(sender))
            return KeyPicture::kNothing;
        ReceivedSource& s = sources_[{sender, header->ssrc}];
        s.payloadType = header->payloadType;
        s.video = video;
        ++s.packets;
        if (!video)
        {
            if (header->payloadType != 0)
                return KeyPicture::kNothing;
            for (size_t i = 0; i < length; ++i)
            {
                const double x = UlawToLinear(data[i]) / 32768.0;
                s.squareSum += x * x;
                if (s.recent.size() < kRecentSamples)
                {
                    s.recent.push_back(x);
                }
                else
                {
                    s.recent[s.recentAt] = x;
                    s.recentAt = (s.recentAt + 1) % kRecentSamples;
                }
            }
            s.samples += length;
            if (relaying_ && relay)
                KeepAudio(&relayed_[sender], data, length);
            return KeyPicture::kNothing;
        }
        if (relaying_ && relay)
        {
            std::vector<Relayed::Packet>& waiting = relayed_[sender].packets;
            // A stalled loop drops the oldest rather than growing without end.
            if (waiting.size() >= kMostPacketsWaiting)
                waiting.erase(waiting.begin(), waiting.begin() + kMostPacketsWaiting / 2);
            waiting.push_back({header->sequenceNumber, header->timestamp, header->marker != 0,
                               std::vector<uint8_t>(data, data + length), sendTime});
        }
        // A packet older than the newest one (a retransmission of one lost on its way) is passed
        // on but comes too late for the access unit decoded here.
        if (s.sequenced && static_cast<int16_t>(header->sequenceNumber - s.nextSequence) < 0)
        {
            ++s.late;
            return KeyPicture::kNothing;
        }
        if (s.sequenced && header->sequenceNumber != s.nextSequence)
            s.damaged = true;
        s.sequenced = true;
        s.nextSequence = static_cast<uint16_t>(header->sequenceNumber + 1);
        Depacketize(&s, data, length);
        if (!header->marker)
            return KeyPicture::kNothing;
        const bool damaged = s.damaged;
        const bool key = s.key;
        s.damaged = false;
        s.keys += key ? 1 : 0;
        s.key = false;
        const int decoded = Decode(&s);
        if (damaged || decoded < 0)
            return KeyPicture::kRequest;
        return decoded > 0 ? KeyPicture::kReceived : KeyPicture::kNothing;
    }
    std::string Report()
    {
        std::lock_guard lock(mutex_);
        std::ostringstream out;
        bool first = true;
        for (const auto& [key, s] : sources_)
        {
            out << (first ? "" : "|") << "ssrc=" << key.second << " pt=" << s.payloadType
                << " packets=" << s.packets << " frames=" << s.frames
                << " luma=" << (s.frames ? static_cast<long>(std::lround(s.lumaSum / s.frames)) : 0)
                << " level="
                << (s.samples && s.squareSum > 0
                        ? static_cast<long>(std::lround(10 * std::log10(s.squareSum / s.samples)))
                        : -100)
                << " recent=" << RecentLevel(s) << " peak=" << RecentPeak(s)
                << " sender=" << key.first << " keys=" << s.keys << " asked=" << s.keysAsked
                << " passed=" << s.keysPassedOn << " again=" << s.packetsAskedAgain
                << " late=" << s.late << " feedback=" << s.feedbackPassedOn;
            first = false;
        }
        return first ? "none" : out.str();
    }
    // Whether what arrives is kept for the two-party router.
    void SetRelaying(bool on) { relaying_ = on; }
    // The sender left the two-party router: its sources leave the report (a later endpoint on
    // its pair, the same program started again among them, starts its own), and what still
    // comes from it, packets on their way, is neither counted nor passed on until an endpoint
    // calls on its pair again (Take).
    void Forget(int sender)
    {
        std::lock_guard lock(mutex_);
        for (auto s = sources_.begin(); s != sources_.end();)
            if (s->first.first == sender)
            {
                if (s->second.decoder)
                {
                    s->second.decoder->Uninitialize();
                    WelsDestroyDecoder(s->second.decoder);
                }
                s = sources_.erase(s);
            }
            else
                ++s;
        relayed_.erase(sender);
        left_.insert(sender);
    }
    // An endpoint calls on the sender's pair: what comes from it counts again.
    void Take(int sender)
    {
        std::lock_guard lock(mutex_);
        left_.erase(sender);
    }
    // The two-party router asked the sender of a source for a key picture (for a receiver that
    // starts, or passing on a receiver's request), or for packets again.
    void CountKeyPictureAsked(int sender, uint32_t ssrc, bool passedOn)
    {
        std::lock_guard lock(mutex_);
        if (left_.count(sender))
            return;
        ++(passedOn ? sources_[{sender, ssrc}].keysPassedOn : sources_[{sender, ssrc}].keysAsked);
    }
    void CountPacketsAskedAgain(int sender, uint32_t ssrc, int packets)
    {
        std::lock_guard lock(mutex_);
        if (left_.count(sender))
            return;
        sources_[{sender, ssrc}].packetsAskedAgain += static_cast<uint64_t>(packets);
    }
    void CountFeedbackPassedOn(int sender, uint32_t ssrc)
    {
        std::lock_guard lock(mutex_);
        if (left_.count(sender))
            return;
        ++sources_[{sender, ssrc}].feedbackPassedOn;
    }
    // The video packets of every sender that came since the last call, oldest first, by sender.
    std::map<int, std::vector<Relayed::Packet> > TakeVideoPackets()
    {
        std::lock_guard lock(mutex_);
        std::map<int, std::vector<Relayed::Packet> > out;
        for (auto& [sender, r] : relayed_)
            if (!r.packets.empty())
                out[sender].swap(r.packets);
        return out;
    }
    // The next 20 ms (160 bytes of PCMU) of every sender that has that much waiting, by sender.
    std::map<int, std::vector<uint8_t> > TakeAudio()
    {
        std::lock_guard lock(mutex_);
        std::map<int, std::vector<uint8_t> > out;
        for (auto& [sender, r] : relayed_)
            if (r.audio.size() >= kAudioPacket)
            {
                out[sender].assign(r.audio.begin(), r.audio.begin() + kAudioPacket);
                r.audio.erase(r.audio.begin(), r.audio.begin() + kAudioPacket);
            }
        return out;
    }
    std::string Picture(int sender, uint32_t ssrc)
    {
        std::lock_guard lock(mutex_);
        const auto found = sources_.find({sender, ssrc});
        if (found == sources_.end() || found->second.frames == 0)
            return "none";
        return std::to_string(found->second.width) + "x" + std::to_string(found->second.height) +
               " " + found->second.cells;
    }

private:
    static constexpr size_t kRecentSamples = 4000;  // 0.5 s at 8 kHz
    static constexpr size_t kAudioPacket = 160;     // 20 ms at 8 kHz
    static constexpr size_t kMostPacketsWaiting = 4000;
    // More than this waiting (a sender faster than the router's clock, or a stall) is cut back
    // to the newest 100 ms, so what is passed on stays close to what was said.
    static constexpr size_t kMostAudioWaiting = 8000;
    static void KeepAudio(Relayed* r, const uint8_t* data, size_t length)
    {
        for (size_t i = 0; i < length; ++i) r->audio.push_back(LinearToUlaw(UlawToLinear(data[i])));
        if (r->audio.size() > kMostAudioWaiting)
            r->audio.erase(r->audio.begin(),
                           r->audio.end() - static_cast<std::ptrdiff_t>(8 * kAudioPacket));
    }
    static long RecentLevel(const ReceivedSource& s)
    {
        double sum = 0;
        for (double x : s.recent) sum += x * x;
        return s.recent.empty() || sum <= 0
                   ? -100
                   : static_cast<long>(std::lround(10 * std::log10(sum / s.recent.size())));
    }
    // The strongest frequency of the window (Goertzel over 10 Hz steps up to 3.99 kHz).
    static long RecentPeak(const ReceivedSource& s)
    {
        if (s.recent.size() < kRecentSamples)
            return 0;
        long best = 0;
        double bestPower = 1e-9;
        for (long hz = 50; hz < 4000; hz += 10)
        {
            const double c = 2 * std::cos(2 * M_PI * hz / 8000.0);
            double s1 = 0, s2 = 0;
            for (size_t i = 0; i < kRecentSamples; ++i)
            {
                const double s0 = s.recent[(s.recentAt + i) % kRecentSamples] + c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
            if (power > bestPower)
            {
                bestPower = power;
                best = hz;
            }
        }
        return best;
    }
    // The means of a plane's 4 x 4 grid of cells (plane of width x height samples).
    static std::vector<long> CellMeans(const unsigned char* plane, int stride, int width,
                                       int height)
    {
        std::vector<long> out;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
            {
                const int x0 = width * column / 4, x1 = width * (column + 1) / 4;
                const int y0 = height * row / 4, y1 = height * (row + 1) / 4;
                double sum = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) sum += plane[static_cast<size_t>(y) * stride + x];
                const double n = static_cast<double>(x1 - x0) * (y1 - y0);
                out.push_back(n > 0 ? std::lround(sum / n) : 0);
            }
        return out;
    }
    static void AddUnit(ReceivedSource* s, const uint8_t* unit, size_t length)
    {
        // Only the base layer: SVC prefix and extension units are left out, and so are the
        // layered stream's payload-content units (PACSI, 30), which are no H.264 of their own.
        if (length == 0)
            return;
        const uint8_t type = unit[0] & 0x1F;
        if (type == 14 || type == 20 || type >= 24)
            return;
        static const uint8_t kStart[] = {0, 0, 0, 1};
        s->accessUnit.insert(s->accessUnit.end(), kStart, kStart + 4);
        s->accessUnit.insert(s->accessUnit.end(), unit, unit + length);
    }
    // RFC 6184: single NAL unit packets (1-23), STAP-A (24), FU-A (28).
    static void Depacketize(ReceivedSource* s, const uint8_t* data, size_t length)
    {
        if (length < 1)
            return;
        const uint8_t type = data[0] & 0x1F;
        s->key = s->key || type == 5 || (type == 28 && length >= 2 && (data[1] & 0x1F) == 5);
        if (type >= 1 && type <= 23)
            AddUnit(s, data, length);
        else if (type == 24)
        {
            for (size_t at = 1; at + 2 <= length;)
            {
                const size_t n = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
                at += 2;
                if (at + n > length)
                    break;
                s->key = s->key || (n > 0 && (data[at] & 0x1F) == 5);
                AddUnit(s, data + at, n);
                at += n;
            }
        }
        else if (type == 28 && length >= 2)
        {
            const bool start = (data[1] & 0x80) != 0;
            const uint8_t unitType = data[1] & 0x1F;
            if (unitType == 14 || unitType == 20)
                return;
            if (start)
            {
                static const uint8_t kStart[] = {0, 0, 0, 1};
                s->accessUnit.insert(s->accessUnit.end(), kStart, kStart + 4);
                s->accessUnit.push_back(static_cast<uint8_t>((data[0] & 0xE0) | unitType));
            }
            s->accessUnit.insert(s->accessUnit.end(), data + 2, data + length);
        }
    }
    // 1 when the access unit gave a picture, 0 when it gave none without an error (parameter
    // sets alone), -1 when the decoder failed.
    static int Decode(ReceivedSource* s)
    {
        std::vector<uint8_t> unit;
        unit.swap(s->accessUnit);
        if (unit.empty())
            return 0;
        if (!s->decoder)
        {
            if (WelsCreateDecoder(&s->decoder) != 0 || !s->decoder)
                return 0;
            int quiet = WELS_LOG_QUIET;
            s->decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
            SDecodingParam param;
            std::memset(&param, 0, sizeof param);
            param.eEcActiveIdc = ERROR_CON_DISABLE;
            param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
            if (s->decoder->Initialize(&param) != 0)
                return 0;
        }
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info;
        std::memset(&info, 0, sizeof info);
        if (s->decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes,
                                           &info) != dsErrorFree)
            return -1;
        if (info.iBufferStatus != 1 || !planes[0])
            return 0;
        const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
        double sum = 0;
        for (int y = 0; y < b.iHeight; ++y)
            for (int x = 0; x < b.iWidth; ++x)
                sum += planes[0][static_cast<size_t>(y) * b.iStride[0] + x];
        if (b.iWidth > 0 && b.iHeight > 0 && planes[1] && planes[2])
        {
            ++s->frames;
            s->lumaSum += sum / (static_cast<double>(b.iWidth) * b.iHeight);
            s->width = b.iWidth;
            s->height = b.iHeight;
            // 4:2:0: the chroma planes are half the size both ways.
            const std::vector<long> y = CellMeans(planes[0], b.iStride[0], b.iWidth, b.iHeight);
            const std::vector<long> u =
                CellMeans(planes[1], b.iStride[1], (b.iWidth + 1) / 2, (b.iHeight + 1) / 2);
            const std::vector<long> v =
                CellMeans(planes[2], b.iStride[1], (b.iWidth + 1) / 2, (b.iHeight + 1) / 2);
            s->cells.clear();
            for (size_t i = 0; i < y.size(); ++i)
                s->cells += (i ? "," : "") + std::to_string(y[i]) + ":" + std::to_string(u[i]) +
                            ":" + std::to_string(v[i]);
            return 1;
        }
        return 0;
    }

    std::mutex mutex_;
    std::map<std::pair<int, uint32_t>, ReceivedSource> sources_;  // by sender, then SSRC
    std::atomic<bool> relaying_{false};
    std::map<int, Relayed> relayed_;  // by sender
    std::set<int> left_;              // senders that left, until their pair is called again
};

// ---- What members send as generic data, read as the message tables have it ----

// One element of a received document: its name without prefix, its text and its children.
struct Element
{
    std::string name;
    std::string text;
    std::vector<Element> children;
    const Element* Child(const std::string& n) const
    {
        for (const Element& c : children)
            if (c.name == n)
                return &c;
        return nullptr;
    }
    std::string ChildText(const std::string& n) const
    {
        const Element* c = Child(n);
        return c ? c->text : std::string();
    }
};

std::string Unescape(const std::string& text)
{
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();)
    {
        bool replaced = false;
        if (text[i] == '&')
            for (const auto& [entity, c] : kEntities)
                if (text.compare(i, std::strlen(entity), entity) == 0)
                {
                    out += c;
                    i += std::strlen(entity);
                    replaced = true;
                    break;
                }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// A small reader of the documents' form (elements and text, no attributes but namespace
// declarations, no comments): false for anything else.
bool ParseXml(const std::string& text, Element* root)
{
    std::vector<Element> stack;
    size_t at = 0;
    bool done = false;
    while (at < text.size())
    {
        if (text[at] != '<')
        {
            const size_t next = text.find('<', at);
            if (stack.empty())
                return false;
            stack.back().text += Unescape(text.substr(at, next - at));
            at = next == std::string::npos ? text.size() : next;
            continue;
        }
        const size_t close = text.find('>', at);
        if (close == std::string::npos || done)
            return false;
        std::string tag = text.substr(at + 1, close - at - 1);
        at = close + 1;
        const bool end = !tag.empty() && tag[0] == '/';
        const bool empty = !tag.empty() && tag.back() == '/';
        if (end)
            tag.erase(0, 1);
        if (empty)
            tag.pop_back();
        tag = tag.substr(0, tag.find_first_of(" \t\r\n"));
        const size_t colon = tag.find(':');
        if (colon != std::string::npos)
            tag.erase(0, colon + 1);
        if (end)
        {
            if (stack.empty() || stack.back().name != tag)
                return false;
            Element e = std::move(stack.back());
            stack.pop_back();
            if (stack.empty())
            {
                *root = std::move(e);
                done = true;
            }
            else
                stack.back().children.push_back(std::move(e));
            continue;
        }
        Element e;
        e.name = tag;
        if (empty)
        {
            if (stack.empty())
            {
                *root = std::move(e);
                done = true;
            }
            else
                stack.back().children.push_back(std::move(e));
        }
        else
            stack.push_back(std::move(e));
    }
    return done;
}

std::vector<uint8_t> Base64Decode(const std::string& text)
{
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text)
    {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;  // "=" padding
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out.push_back(static_cast<uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// A control answer's text must not hold its separators.
std::string Clean(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '|' || c == ';' || c == '\n' || c == '\r')
            c = '?';
    return out;
}

std::string HalfText(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to && bytes[i] != 0; ++i) out += static_cast<char>(bytes[i]);
    return out;
}

// Leaf elements as "<Name>=<text>", the others as "[<Name>]" before their content.
void Leaves(const Element& e, std::string* out)
{
    if (!e.children.empty())
    {
        *out += (out->empty() ? "[" : ";[") + e.name + "]";
        for (const Element& c : e.children) Leaves(c, out);
        return;
    }
    std::string value = e.text;
    if (e.name == "Msg")
    {
        const std::vector<uint8_t> bytes = Base64Decode(e.text);
        const size_t half = bytes.size() / 2;
        value = std::to_string(bytes.size()) + ":" + HalfText(bytes, 0, half) + ":" +
                HalfText(bytes, half, bytes.size());
    }
    *out += (out->empty() ? "" : ";") + e.name + "=" + Clean(value);
}

// The camera table of the members' "ConfData" publications.
class CameraTable
{
public:
    void Apply(const Element& message)
    {
        const Element* table = message.Child("CameraTable");
        if (!table)
            return;
        std::lock_guard lock(mutex_);
        if (table->ChildText("Full") == "true")
            entries_.clear();
        const Element* updates = table->Child("Updates");
        for (size_t i = 0; updates && i < updates->children.size(); ++i)
        {
            const Element& camera = updates->children[i];
            if (camera.name != "Cameras")
                continue;
            const std::string altId = camera.ChildText("AltId");
            const std::string type = camera.ChildText("InfoType");
            auto found = std::find_if(entries_.begin(), entries_.end(),
                                      [&](const auto& e) { return e.first == altId; });
            if (type == "Remove")
            {
                if (found != entries_.end())
                    entries_.erase(found);
                continue;
            }
            const std::string entry =
                Clean(camera.ChildText("CameraId")) + "," + Clean(camera.ChildText("CameraName")) +
                "," + Clean(camera.ChildText("CameraType")) + "," +
                std::to_string(ControlFlags(camera.ChildText("CameraControl"))) + "," +
                Clean(camera.ChildText("CameraSource")) + "," +
                std::to_string(Status(camera.Child("CameraStatus"))) + "," +
                Clean(camera.ChildText("ParticipantUri"));
            if (found != entries_.end())
                found->second = entry;
            else
                entries_.push_back({altId, entry});
        }
    }
    std::string Report()
    {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& [altId, entry] : entries_) out += (out.empty() ? "" : "|") + entry;
        return out.empty() ? "none" : out;
    }

private:
    static uint32_t ControlFlags(const std::string& words)
    {
        uint32_t flags = 0;
        std::istringstream in(words);
        std::string word;
        while (in >> word) flags |= word == "Camera" ? 1u : word == "Visca" ? 2u : 0u;
        return flags;
    }
    static uint32_t Status(const Element* status)
    {
        if (!status || status->text.empty())
            return 0;
        static const char* const kTexts[] = {"Ready", "Privacy", "Locked", "Error"};
        for (uint32_t i = 0; i < 4; ++i)
            if (status->text == kTexts[i])
                return i + 1;
        return 5;
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string> > entries_;  // by AltId, in arrival order
};

// Everything heard, read as it arrives: "<protocol> <destination> <leaves>", the destination of
// the session's own generic data being "session".
std::mutex g_heardMutex;
std::vector<std::string> g_heard;
CameraTable g_cameras;

void NoteHeard(const std::string& protocol, const std::string& destination,
               const std::string& content)
{
    Element document;
    std::string leaves;
    if (ParseXml(content, &document))
    {
        for (const Element& c : document.children) Leaves(c, &leaves);
        if (protocol == "ConfData")
            g_cameras.Apply(document);
    }
    else
        leaves = "unreadable";
    std::lock_guard lock(g_heardMutex);
    g_heard.push_back(Clean(protocol) + " " + Clean(destination) + " " + leaves);
}

void MemberData(RuxConferenceMemberListener* l, RuxConferenceMember* m, const char* protocol,
                const char* source, const char* destination, const char* content)
{
    NoteHeard(protocol ? protocol : "", destination ? destination : "-", content ? content : "");
    // The two-party router passes it on (the sender thread relays what the focus keeps).
    if (g_twoParty)
        cltest::Focus::GenericData(l, m, protocol, source, destination, content);
}

bool SessionData(RuxSignalingPeerListener*, RuxSignalingPeer*, const char* protocol,
                 const char* content, uint32_t length)
{
    NoteHeard(protocol ? protocol : "", "session",
              content ? std::string(content, length) : std::string());
    return true;
}

// The scripted participants' place in the roster, by name: "in", "out" or "novideo".
std::mutex g_presenceMutex;
std::map<std::string, std::string> g_presence = {{"p", "in"}, {"q", "in"}};
// The scripted participants who share (an application source in their roster entry), by name.
std::map<std::string, bool> g_sharing = {{"p", false}, {"q", false}};

// A scripted participant's share source: its video source's id plus two (p 103, q 203).
uint32_t ShareSourceOf(const cltest::Party& party)
{
    return party.video + 2;
}

// ---- The two-party router ----

// A calling endpoint as the two-party router knows it, by its sender number.
struct Endpoint
{
    std::string uri;         // its session's remote URI, as the focus's joined list has it
    std::string name;        // its display text, else the URI's user part
    std::string endpointId;  // the endpoint id its session named, else its URI
    RuxSignalingPeer* session = nullptr;    // one reference
    RuxConferenceMember* member = nullptr;  // its membership once joined (the focus's reference)
    std::vector<uint32_t> asked;            // the sources the router asked it for
    uint32_t askedWidth = 0, askedHeight = 0, askedFps = 0;  // what its video was asked for
};
std::mutex g_endpointsMutex;
std::map<int, Endpoint> g_endpoints;
// A member joined or left: every joined member hears its roster again (the sender thread's job).
std::atomic<bool> g_rosterChanged{false};
// Members that left, whose references the sender thread gives back.
std::vector<RuxConferenceMember*> g_left;  // under g_endpointsMutex
// The endpoints of members that left: the sender thread disconnects their router pairs and gives
// back their sessions' references.
std::vector<Endpoint> g_leftEndpoints;  // under g_endpointsMutex
std::vector<int> g_leftSenders;         // under g_endpointsMutex

// The send time a connection writes on a packet now (its TFRC element): the monotonic clock in
// microseconds, 32 bits.
uint32_t RouterSendTime()
{
    return static_cast<uint32_t>(RuxTimeGetCurrentMonotonicTime() / 1000);
}

// The sources the router sends a sender's media on to the others under: sender 0 video 301 and
// audio 302, sender 1 311 and 312, and so on (apart from the scripted participants' ids).
uint32_t RelayVideoOf(int sender)
{
    return 301 + 10 * static_cast<uint32_t>(sender);
}
uint32_t RelayAudioOf(int sender)
{
    return RelayVideoOf(sender) + 1;
}
// A sender's share (its application source) goes on to the others under 303, 313, and so on.
uint32_t RelayShareOf(int sender)
{
    return RelayVideoOf(sender) + 2;
}

// The two-party router's share connection of each sender (an application connection of its own,
// made with the sender's router pair, in that pair's media session), by sender number; made and
// read on the loop thread, read by the sender thread under the mutex.
std::mutex g_shareConnectionsMutex;
std::map<int, RuxMediaConnection*> g_shareConnections;
// Makes a share connection on the router's transport in a pair's media session (set once the
// router is made).
std::function<RuxMediaConnection*(int pair)> g_makeShareConnection;
// The router's receiver forgets a sender that left, and takes a sender's pair again once an
// endpoint calls on it (set once the router is made; called on the loop thread, in the order
// the ends and calls come).
std::function<void(int)> g_forgetSender;
std::function<void(int)> g_takeSender;

RuxMediaConnection* ShareConnectionOf(int sender)
{
    std::lock_guard lock(g_shareConnectionsMutex);
    RuxMediaConnection*& mc = g_shareConnections[sender];
    if (!mc && g_makeShareConnection)
        mc = g_makeShareConnection(sender);
    return mc;
}

// The sender whose share connection mc is, -1 for none.
int ShareSenderOf(const RuxMediaConnection* mc)
{
    std::lock_guard lock(g_shareConnectionsMutex);
    for (const auto& [sender, connection] : g_shareConnections)
        if (connection == mc)
            return sender;
    return -1;
}

// Whether the session's endpoint announces an application source (it shares).
bool AnnouncesShare(RuxSignalingPeer* session)
{
    bool found = false;
    RuxCapabilities c;
    RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
    if (session && RuxSignalingPeerGetRemoteCapabilities(session, &c))
        if (const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(&c))
            for (size_t i = 0; i < RuxVector_RuxSourceSize(sources) && !found; ++i)
                found = RuxSourceGetType(RuxVector_RuxSourceAtConst(sources, i)) ==
                        RUX_SOURCETYPE_APPLICATION;
    RuxCapabilitiesDestruct(&c);
    return found;
}

std::string TextOf(bool (*get)(RuxSignalingPeer*, RuxString*), RuxSignalingPeer* session)
{
    RuxString text;
    RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
    const std::string out = get(session, &text) ? std::string(RuxStringCStr(&text)) : "";
    RuxStringDestruct(&text);
    return out;
}

void NoteEndpoint(int sender, RuxSignalingPeer* session)
{
    Endpoint e;
    e.uri = TextOf(RuxSignalingPeerGetRemoteUri, session);
    e.name = TextOf(RuxSignalingPeerGetRemoteDisplayText, session);
    const size_t colon = e.uri.find(':'), at = e.uri.find('@');
    if (e.name.empty())
        e.name = colon != std::string::npos && at != std::string::npos && at > colon
                     ? e.uri.substr(colon + 1, at - colon - 1)
                     : e.uri;
    e.endpointId = TextOf(RuxSignalingPeerGetRemoteEndpointId, session);
    if (e.endpointId.empty())
        e.endpointId = e.uri;
    RuxSignalingPeerAddReference(session);
    e.session = session;
    RuxSignalingPeer* old = nullptr;
    {
        std::lock_guard lock(g_endpointsMutex);
        old = g_endpoints[sender].session;
        g_endpoints[sender] = e;
    }
    if (old)
        RuxSignalingPeerRemoveReference(old);
}

// The session's endpoint has joined as the member.
void NoteMember(RuxSignalingPeer* session, RuxConferenceMember* m)
{
    std::lock_guard lock(g_endpointsMutex);
    for (auto& [sender, e] : g_endpoints)
        if (e.session == session)
            e.member = m;
}

// The sender number of a joined member's URI, -1 for none: of the newest session from that URI
// (senders are numbered in the order their endpoints first called).
int SenderOfUri(const std::string& uri, std::string* name)
{
    std::lock_guard lock(g_endpointsMutex);
    int found = -1;
    for (const auto& [sender, e] : g_endpoints)
        if (e.uri == uri)
        {
            *name = e.name;
            found = sender;
        }
    return found;
}

// What the "participant" command told of an endpoint, by its display text: the user id a portal
// knows it by and its clearance text ("None", "Owner", "Admin", "Moderator").
struct ParticipantFacts
{
    std::string userId;
    std::string clearance = "None";
};
std::map<std::string, ParticipantFacts> g_participantFacts;  // under g_endpointsMutex
uint32_t g_confDataNumber = 0;                               // the sender thread's

std::string XmlText(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// The router's replicated participant table as a full "ConfData" Notify: one Add entry per joined
// member, keyed by its sender number, with the URI its roster entry carries. The endpoints read a
// participant's user id and rights from it; a focus sends it without a sender URI.
std::string ParticipantTableNotify(const std::vector<cltest::Focus::Joined>& joined)
{
    std::string entries;
    for (const cltest::Focus::Joined& j : joined)
    {
        std::string name;
        const int sender = SenderOfUri(j.uri, &name);
        if (sender < 0)
            continue;
        ParticipantFacts facts;
        std::string endpointId;
        {
            std::lock_guard lock(g_endpointsMutex);
            endpointId = g_endpoints[sender].endpointId;
            const auto found = g_participantFacts.find(name);
            if (found != g_participantFacts.end())
                facts = found->second;
        }
        auto element = [](const char* tag, const std::string& text)
        { return std::string("<") + tag + ">" + XmlText(text) + "</" + tag + ">"; };
        entries += "<Participants>" + element("InfoType", "Add") +
                   element("AltId", "alt-" + std::to_string(sender)) +
                   element("EndpointId", endpointId) + element("ParticipantUri", j.uri) +
                   element("UserId", facts.userId) + element("ClientType", "None") +
                   element("Clearance", facts.clearance) + element("Job", "None") +
                   element("VideoBlocked", "false") + element("AudioBlocked", "false") +
                   element("ShareBlocked", "false") + "</Participants>";
    }
    return "<RuxCsConfDataParser:ConfDataMessage xmlns:RuxCsConfDataParser=\"https://"
           "schemas.nabro.invalid/ns/RuxCsConfDataParser.xsd\"><Version>1.0.1.0</Version>"
           "<MessageId>" +
           std::to_string(g_confDataNumber++) +
           "</MessageId><MessageType>Notify</MessageType><ParticipantTable><Full>true</Full>"
           "<Updates>" +
           entries + "</Updates></ParticipantTable></RuxCsConfDataParser:ConfDataMessage>";
}

// The member itself first (without sources), then every other joined member with the sources
// the router sends its media on under.
void TwoPartyRoster(cltest::Focus* self, RuxConferenceMember* m, RuxVector_RuxPerson* roster)
{
    std::vector<cltest::Focus::Joined> list;
    {
        std::lock_guard lock(self->mutex);
        list = self->joined;
    }
    std::stable_partition(list.begin(), list.end(),
                          [m](const cltest::Focus::Joined& j) { return j.member == m; });
    for (const cltest::Focus::Joined& j : list)
    {
        std::string name = j.uri;
        const int sender = SenderOfUri(j.uri, &name);
        std::vector<std::pair<RuxSourceType, uint32_t> > sources;
        if (j.member != m && sender >= 0)
        {
            sources = {{RUX_SOURCETYPE_VIDEO, RelayVideoOf(sender)},
                       {RUX_SOURCETYPE_AUDIO, RelayAudioOf(sender)}};
            RuxSignalingPeer* session = nullptr;
            {
                std::lock_guard lock(g_endpointsMutex);
                session = g_endpoints[sender].session;
                if (session)
                    RuxSignalingPeerAddReference(session);
            }
            if (session && AnnouncesShare(session))
                sources.push_back({RUX_SOURCETYPE_APPLICATION, RelayShareOf(sender)});
            if (session)
                RuxSignalingPeerRemoveReference(session);
        }
        cltest::Focus::AddPerson(roster, j.uri, name.c_str(), sources);
    }
}

// Every other joined member is selected.
bool TwoPartySelected(RuxConferenceMemberListener* l, RuxConferenceMember* m, RuxVector_RuxUri* out)
{
    cltest::Focus* self = cltest::Focus::OfMembers(l);
    std::lock_guard lock(self->mutex);
    for (const cltest::Focus::Joined& j : self->joined)
        if (j.member != m)
        {
            RuxUri uri;
            RuxUriConstructCStr(&uri, j.uri.c_str(), RuxAllocatorGetDefault());
            RuxVector_RuxUriPushBack(out, &uri);
            RuxUriDestruct(&uri);
        }
    return true;
}

// A member that left leaves the roster of the others.
void TwoPartyEnded(RuxConferenceMemberListener* l, RuxConferenceMember* m, int reason)
{
    cltest::Focus* self = cltest::Focus::OfMembers(l);
    self->Note("ended:" + std::to_string(reason));
    std::vector<RuxConferenceMember*> left;
    {
        std::lock_guard lock(self->mutex);
        self->generationsOf.erase(m);
        for (auto j = self->joined.begin(); j != self->joined.end();)
            if (j->member == m)
            {
                left.push_back(j->member);
                j = self->joined.erase(j);
            }
            else
                ++j;
    }
    std::vector<int> senders;
    {
        // Its endpoint is gone from the router: nothing more is sent to it or asked of it, and
        // the roster and participant table of the others no longer name its sources.
        std::lock_guard lock(g_endpointsMutex);
        g_left.insert(g_left.end(), left.begin(), left.end());
        for (auto e = g_endpoints.begin(); e != g_endpoints.end();)
            if (e->second.member == m)
            {
                g_leftSenders.push_back(e->first);
                g_leftEndpoints.push_back(e->second);
                senders.push_back(e->first);
                e = g_endpoints.erase(e);
            }
            else
                ++e;
    }
    // Nor is what it sent held among what the router receives.
    if (g_forgetSender)
        for (const int sender : senders) g_forgetSender(sender);
    g_rosterChanged = true;
}

// The session each joined or held member of the two-party router came through (keys only, no
// references: an entry leaves with its member's end), so that a member leaves with its session,
// however that ends: a program killed or cut off sends no leave, its connection just closes, and
// the session ends once its refreshes go unanswered (or the endpoint terminates it). The focus
// then ends the membership, and the member leaves the router, the others' rosters and their
// participant tables, as one that left.
std::mutex g_sessionsMutex;
std::map<RuxConferenceMember*, RuxSignalingPeer*> g_sessionOf;

void NoteSessionOf(RuxConferenceMember* m, RuxSignalingPeer* session)
{
    std::lock_guard lock(g_sessionsMutex);
    g_sessionOf[m] = session;
}

void ForgetSessionOf(RuxConferenceMember* m)
{
    std::lock_guard lock(g_sessionsMutex);
    g_sessionOf.erase(m);
}

// A membership ended (the member left, or the focus ended it): it leaves the router.
void MemberEnded(RuxConferenceMemberListener* l, RuxConferenceMember* m, int reason)
{
    ForgetSessionOf(m);
    TwoPartyEnded(l, m, reason);
}

// The focus ends every membership that came through the session (its end is reported to
// MemberEnded), outside every lock of the router's.
void EndMembershipsOf(RuxSignalingPeer* session)
{
    std::vector<RuxConferenceMember*> members;
    {
        std::lock_guard lock(g_sessionsMutex);
        for (const auto& [m, s] : g_sessionOf)
            if (s == session)
            {
                RuxConferenceMemberAddReference(m);
                members.push_back(m);
            }
    }
    for (RuxConferenceMember* m : members)
    {
        RuxConferenceMemberStop(m);
        RuxConferenceMemberRemoveReference(m);
    }
}

void SessionEnded(RuxSignalingPeerListener* l, RuxSignalingPeer* session, RuxSignalingPeerEndReason)
{
    cltest::Focus::OfPeers(l)->Note("session:ended");
    EndMembershipsOf(session);
}

void SessionTerminated(RuxSignalingPeerListener* l, RuxSignalingPeer* session)
{
    cltest::Focus::OfPeers(l)->Note("session:terminated");
    EndMembershipsOf(session);
}

// The focus's roster with each scripted participant as its presence has it.
bool RosterByPresence(RuxConferenceMemberListener* l, RuxConferenceMember* m,
                      RuxVector_RuxPerson* roster)
{
    cltest::Focus* self = cltest::Focus::OfMembers(l);
    if (g_twoParty)
    {
        TwoPartyRoster(self, m, roster);
        return true;
    }
    if (self->membersInRoster)
        self->MembersRoster(m, roster);
    else
        cltest::Focus::AddPerson(roster, self->selfUri, "Alice", {});
    std::map<std::string, std::string> presence;
    std::map<std::string, bool> sharing;
    {
        std::lock_guard lock(g_presenceMutex);
        presence = g_presence;
        sharing = g_sharing;
    }
    for (const cltest::Party& party : self->parties)
    {
        const std::string& place = presence[party.name];
        if (place == "out")
            continue;
        std::vector<std::pair<RuxSourceType, uint32_t> > sources = {
            {RUX_SOURCETYPE_AUDIO, party.audio}};
        if (place != "novideo")
            sources.insert(sources.begin(), {RUX_SOURCETYPE_VIDEO, party.video});
        if (sharing[party.name])
            sources.push_back({RUX_SOURCETYPE_APPLICATION, ShareSourceOf(party)});
        cltest::Focus::AddPerson(roster, party.uri, party.name, sources);
    }
    return true;
}

// The router's connection for shares (application sources), beside its video and audio ones: what
// arrives on it is decoded as video.
RuxMediaConnection* g_application = nullptr;
// Set by "data on": sessions are offered the application connection and the generic-data ids.
std::atomic<bool> g_offerData{false};
// Set by "loss": the share of arriving RTP packets dropped, in percent.
std::atomic<int> g_lossPercent{0};

// The generic-data ids the focus's capabilities announce for the session's own generic data.
const char* const kSessionDataIds[] = {"Camera"};

// The router pair of each calling endpoint, by its endpoint id (the remote URI when it sent none):
// the first endpoint has the router's first pair, every other one a pair of its own. The loop's.
std::map<std::string, int> g_senders;

int SenderOf(cltest::Focus* self, RuxSignalingPeer* session)
{
    RuxString id;
    RuxStringConstructDefault(&id, RuxAllocatorGetDefault());
    const std::string endpoint = RuxSignalingPeerGetRemoteEndpointId(session, &id)
                                     ? std::string(RuxStringCStr(&id))
                                     : std::string();
    RuxStringDestruct(&id);
    const auto found = g_senders.find(endpoint);
    if (found != g_senders.end())
        return found->second;
    const int pair = g_senders.empty() ? 0 : self->router->AddPair();
    if (pair >= 0)
        g_senders[endpoint] = pair;
    return pair < 0 ? 0 : pair;
}

// The focus's capabilities for the session: the connections of the router pair of its endpoint,
// with "data on" also the application one and the announced ids (the application connection then
// aimed at the session's own).
bool Offer(cltest::Focus* self, RuxSignalingPeer* session, int sender)
{
    const bool data = g_offerData;
    RuxVector_RuxConnection connections;
    RuxVector_RuxConnectionConstructDefault(&connections, RuxAllocatorGetDefault());
    bool ok = self->router->LocalConnections(&connections, sender);
    // The two-party router takes each sender's share on a connection of its own and passes it
    // on to the others on theirs.
    RuxMediaConnection* application = g_twoParty ? ShareConnectionOf(sender)
                                      : data     ? g_application
                                                 : nullptr;
    if (ok && application)
    {
        RuxConnection local;
        ok = RuxMediaConnectionGetLocalConnection(application, &local) &&
             RuxVector_RuxConnectionPushBack(&connections, &local);
        RuxConnectionDestruct(&local);
        RuxCapabilities remote;
        RuxCapabilitiesConstruct(&remote, RuxAllocatorGetDefault());
        if (RuxSignalingPeerGetRemoteCapabilities(session, &remote))
            if (const RuxVector_RuxConnection* theirs = RuxCapabilitiesGetConnections(&remote))
                for (size_t i = 0; i < RuxVector_RuxConnectionSize(theirs); ++i)
                {
                    const RuxConnection* c = RuxVector_RuxConnectionAtConst(theirs, i);
                    if (c->sourceType == RUX_SOURCETYPE_APPLICATION)
                    {
                        RuxMediaConnectionSetRemoteConnection(application, c, false);
                        break;
                    }
                }
        RuxCapabilitiesDestruct(&remote);
    }
    RuxCapabilities c;
    ok = ok && RuxCapabilitiesConstructWith(&c, nullptr, &connections, 2000000, true,
                                            RuxAllocatorGetDefault());
    RuxVector_RuxConnectionDestruct(&connections);
    if (!ok)
        return false;
    if (data)
    {
        RuxStringVector ids;
        RuxStringVectorConstruct(&ids, RuxAllocatorGetDefault());
        for (const char* id : kSessionDataIds)
        {
            RuxString text;
            RuxStringConstructCStr(&text, id, RuxAllocatorGetDefault());
            RuxStringVectorPushBack(&ids, &text);
            RuxStringDestruct(&text);
        }
        RuxCapabilitiesSetStringList(&c, &ids);
        RuxStringVectorDestruct(&ids);
    }
    ok = RuxSignalingPeerSetLocalCapabilities(session, &c);
    RuxCapabilitiesDestruct(&c);
    return ok;
}

// The router pair of the session's endpoint aimed at the session's connections.
bool ConnectSender(cltest::Focus* self, RuxSignalingPeer* session, int sender)
{
    RuxCapabilities c;
    RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
    const bool ok = RuxSignalingPeerGetRemoteCapabilities(session, &c) &&
                    self->router->Connect(RuxCapabilitiesGetConnections(&c), sender);
    RuxCapabilitiesDestruct(&c);
    return ok;
}

// The focus's answer to a session, as the focus gives it, with Offer's capabilities.
int32_t InitiatedWithData(RuxSignalingPeerListener* l, RuxSignalingPeer* session, uint8_t,
                          const RuxStringVector*)
{
    cltest::Focus* self = cltest::Focus::OfPeers(l);
    const int sender = SenderOf(self, session);
    if (g_twoParty)
        NoteEndpoint(sender, session);
    if (g_takeSender)
        g_takeSender(sender);
    const bool connected = ConnectSender(self, session, sender);
    RuxSignalingPeerSetLocalDisplayText(session, "Focus");
    // Set while the session is being set up: stored for the answer, nothing sent yet.
    const bool offered = Offer(self, session, sender);
    RuxSignalingPeerAddReference(session);
    {
        std::lock_guard lock(self->mutex);
        if (self->peer)
            RuxSignalingPeerRemoveReference(self->peer);
        self->peer = session;
    }
    self->Note(connected && offered ? "initiated" : "initiated:no router");
    RuxSignalingPeerAccept(session);
    return RUX_SIGNALINGPEER_ADMIT;
}

// A member's new capabilities (a source added or removed) are answered with the same offer and
// taken, as a focus does.
void UpdatedWithData(RuxSignalingPeerListener* l, RuxSignalingPeer* session, bool offer)
{
    // A share started or stopped (whichever side offered the update): the others hear the
    // roster with or without it. Other updates leave the roster as it is.
    if (g_twoParty)
    {
        static std::mutex sharingMutex;
        static std::map<RuxSignalingPeer*, bool> sharing;
        const bool shares = AnnouncesShare(session);
        std::lock_guard lock(sharingMutex);
        const auto known = sharing.find(session);
        if (known == sharing.end() ? shares : known->second != shares)
            g_rosterChanged = true;
        sharing[session] = shares;
    }
    if (!offer)
        return;
    cltest::Focus* self = cltest::Focus::OfPeers(l);
    Offer(self, session, SenderOf(self, session));
    RuxSignalingPeerAcceptUpdate(session, true);
}

// ---- The loop's freeze ----

class Freezer
{
public:
    explicit Freezer(RuxTimerManager* timers) { RuxTimerConstruct(&timer_, Hold, this, timers); }
    ~Freezer()
    {
        Thaw();
        RuxTimerDestruct(&timer_);
    }
    // Returns once the loop thread waits.
    bool Freeze()
    {
        std::unique_lock lock(mutex_);
        if (frozen_)
            return true;
        frozen_ = true;
        held_ = false;
        if (!RuxTimerStart(&timer_, RuxTimeFromMilliseconds(1)))
        {
            frozen_ = false;
            return false;
        }
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return held_; });
    }
    void Thaw()
    {
        std::lock_guard lock(mutex_);
        frozen_ = false;
        changed_.notify_all();
    }

private:
    static void Hold(RuxTimer*, void* user)
    {
        Freezer* self = static_cast<Freezer*>(user);
        std::unique_lock lock(self->mutex_);
        self->held_ = true;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return !self->frozen_; });
    }

    RuxTimer timer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool frozen_ = false;
    bool held_ = false;
};

// ---- The focus's join decisions ----

enum class JoinPolicy
{
    kAccept,
    kRefuse,
    kHold,
};

std::atomic<JoinPolicy> g_policy{JoinPolicy::kAccept};
std::atomic<int> g_refusalsLeft{-1};  // of kRefuse; -1: no end
std::mutex g_heldMutex;
RuxConferenceMember* g_held = nullptr;  // one reference

bool DecidingJoin(RuxConferenceMemberListener* l, RuxConferenceMember* m, RuxSignalingPeer* session,
                  const char* conference, const char* mesh)
{
    cltest::Focus* focus = cltest::Focus::OfMembers(l);
    switch (g_policy.load())
    {
        case JoinPolicy::kRefuse:
            focus->Note(std::string("refused:") + conference);
            if (g_refusalsLeft > 0 && --g_refusalsLeft == 0)
                g_policy = JoinPolicy::kAccept;
            return false;
        case JoinPolicy::kHold:
        {
            focus->Note(std::string("held:") + conference);
            if (g_twoParty)
                NoteSessionOf(m, session);
            RuxConferenceMemberAddReference(m);
            std::lock_guard lock(g_heldMutex);
            if (g_held)
                RuxConferenceMemberRemoveReference(g_held);
            g_held = m;
            return true;
        }
        default:
        {
            const bool accepted = cltest::Focus::Join(l, m, session, conference, mesh);
            if (g_twoParty && accepted)
            {
                NoteMember(session, m);
                NoteSessionOf(m, session);
            }
            g_rosterChanged = true;
            return accepted;
        }
    }
}

RuxConferenceMember* TakeHeld()
{
    std::lock_guard lock(g_heldMutex);
    RuxConferenceMember* m = g_held;
    g_held = nullptr;
    return m;
}

// ---- Sockets ----

int ListenControl(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool ReadLine(int fd, std::string* pending, std::string* line)
{
    size_t end;
    while ((end = pending->find('\n')) == std::string::npos)
    {
        char block[4096];
        const ssize_t n = recv(fd, block, sizeof block, 0);
        if (n <= 0)
            return false;
        pending->append(block, static_cast<size_t>(n));
    }
    *line = pending->substr(0, end);
    pending->erase(0, end + 1);
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

// The focus's stack listening on the listen address over the signaling transport; TLS addresses
// carry the certificate and key.
bool Listen(RuxScipSignalingStack* stack, RuxTimerManager* timers, RuxTransport* transport,
            const char* transportName, const std::string& certificate, const std::string& key,
            bool* built)
{
    if (!RuxScipSignalingStackConstruct(stack, timers, RuxAllocatorGetDefault()))
        return false;
    *built = true;
    RuxTransportAddress any;
    const std::string anyPort = g_listen + ":0";
    RuxTransportAddressConstructFromString(&any, transport, anyPort.c_str(), anyPort.size());
    bool ok = true;
    if (!certificate.empty())
    {
        RuxString cert, privateKey;
        RuxStringConstructCStr(&cert, certificate.c_str(), RuxAllocatorGetDefault());
        RuxStringConstructCStr(&privateKey, key.c_str(), RuxAllocatorGetDefault());
        ok = RuxCsTlsTransportAddressSetTlsInfo(&any, &cert, &privateKey, nullptr, nullptr, false,
                                                false);
        RuxStringDestruct(&cert);
        RuxStringDestruct(&privateKey);
    }
    RuxUri uri;
    const std::string text = "scip:conf@" + g_listen + ";transport=" + transportName;
    RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
    ok = ok && RuxScipSignalingStackAddListener(stack, &uri, &any);
    RuxUriDestruct(&uri);
    RuxTransportAddressDestruct(&any);
    return ok && RuxScipSignalingStackStart(stack);
}

uint16_t PortOf(const std::string& uri)
{
    // "scip:conf@<address>:<port>;transport=..."
    const size_t at = uri.find('@');
    const size_t colon = at == std::string::npos ? at : uri.find(':', at);
    return colon == std::string::npos ? 0
                                      : static_cast<uint16_t>(std::atoi(uri.c_str() + colon + 1));
}

// ---- The program ----

class Conference
{
public:
    Conference(const std::string& certificate, const std::string& key, uint32_t fps)
        : tls_(!certificate.empty()), certificate_(certificate), key_(key), fps_(fps)
    {
    }
    ~Conference() { Shutdown(); }

    bool Start()
    {
        if (!RuxClientInitialize() || !RuxScipPlugInInitialize())
            return false;
        initialized_ = true;
        if (tls_ && !RuxCsTlsInitialize())
            return false;
        tlsInitialized_ = tls_;
        if (!RuxSocketTimerLoopConstruct(&loop_, "conference", 0, RuxAllocatorGetDefault()))
            return false;
        loopBuilt_ = true;
        RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(&loop_);
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop_);
        if (!RuxUdpTransportConstruct(&udp_, engine, RuxAllocatorGetDefault()))
            return false;
        udpBuilt_ = true;
        if (!RuxTcpTransportConstruct(&tcp_, engine, RuxAllocatorGetDefault()))
            return false;
        tcpBuilt_ = true;
        RuxTransportManager* manager = RuxTransportManagerGetDefault();
        RuxTransportManagerRegisterTransport(manager, RuxUdpTransportGetTransport(&udp_));
        RuxTransportManagerRegisterTransport(manager, RuxTcpTransportGetTransport(&tcp_));
        RuxTransport* signaling = RuxTcpTransportGetTransport(&tcp_);
        if (tls_)
        {
            if (!RuxCsTlsTransportConstruct(&tlsTransport_, "TLS", signaling, timers,
                                            RuxAllocatorGetDefault()))
                return false;
            tlsBuilt_ = true;
            signaling = RuxCsTlsTransportGetTransport(&tlsTransport_);
            RuxTransportManagerRegisterTransport(manager, signaling);
        }
        freezer_ = new Freezer(timers);
        // The two-party router offers the endpoints' own layered video, which they keep for
        // retransmission; the scripted media are this side's single-layer stream.
        router_ =
            new cltest::RouterStandIn(timers, RuxUdpTransportGetTransport(&udp_), kWidth, kHeight,
                                      fps_, false, g_listen, g_twoParty ? "H264-SVC" : "H264");
        if (!router_->ok())
            return false;
        // The two-party router sends no bandwidth feedback of its own, in none of its sessions:
        // each sender hears its receivers' feedback alone, which the router passes on, not a
        // second estimate of the router's beside it.
        if (g_twoParty)
            router_->owner()->DisableAbaReceivers();
        // A share (application) connection on any port of the listening address, in the media
        // session of a router pair.
        g_makeShareConnection = [this](int pair) -> RuxMediaConnection*
        {
            RuxTransportAddress any;
            const std::string anyPort = g_listen + ":0";
            RuxTransportAddressConstructFromString(&any, RuxUdpTransportGetTransport(&udp_),
                                                   anyPort.c_str(), anyPort.size());
            cltest::Description application(
                RUX_SOURCETYPE_APPLICATION, &any, &any,
                {{cltest::RouterStandIn::kVideoPayloadType, "H264", 90000}});
            RuxTransportAddressDestruct(&any);
            return router_->AddToPair(pair, application.get(), 90000);
        };
        g_forgetSender = [this](int sender) { receiver_.Forget(sender); };
        g_takeSender = [this](int sender) { receiver_.Take(sender); };
        g_application = g_makeShareConnection(0);
        if (!g_application)
            return false;
        router_->owner()->dropIncoming = [](RuxMediaConnection*, const RuxRtpHeader*)
        {
            // The loop's thread alone delivers packets.
            static std::mt19937 random(std::random_device{}());
            const int percent = g_lossPercent;
            return percent > 0 && std::uniform_int_distribution<int>(0, 99)(random) < percent;
        };
        // A receiver's request for a key picture of a relay source, or for packets of it that
        // it lost, goes to its sender.
        router_->owner()->onSubpacket = [this](RuxMediaConnection* mc, const RuxRtcpSubpacket* sp)
        {
            if (!g_twoParty)
                return;
            if (sp->type == RUX_RTCP_PSFB && sp->psfb.unk.fmt == RUX_RTCP_PSFB_FIR)
                for (size_t i = 0; i < RuxRtcpPsfbFirEntriesSize(&sp->psfb.fir); ++i)
                    AskSenderOfForKeyPicture(RuxRtcpPsfbFirEntriesAt(&sp->psfb.fir, i)->ssrc);
            if (sp->type == RUX_RTCP_RTPFB && sp->rtpfb.unk.fmt == RUX_RTCP_RTPFB_NACK)
                AskSenderOfAgain(mc, sp->rtpfb.nack);
            if ((sp->type == RUX_RTCP_RTPFB && sp->rtpfb.unk.fmt == RUX_RTCP_RTPFB_ABAFB) ||
                (sp->type == RUX_RTCP_PSFB && sp->psfb.unk.fmt == RUX_RTCP_PSFB_AFB))
                PassBandwidthFeedbackOn(router_->PairOf(mc), sp);
        };
        // The router reads each packet as it comes; a record of them all would only grow over a
        // long call of the local services.
        router_->owner()->keepRecords = false;
        router_->owner()->onReceived = [this](RuxMediaConnection* mc, const RuxRtpHeader* header,
                                              const RuxDataBuffer* payload,
                                              const mptest::MediaOwner::Received& read)
        {
            const RuxSourceType type = RuxMediaConnectionGetSourceType(mc);
            const int sharer =
                type == RUX_SOURCETYPE_APPLICATION && g_twoParty ? ShareSenderOf(mc) : -1;
            const int sender = sharer >= 0 ? sharer : router_->PairOf(mc);
            if (sharer >= 0)
            {
                // A sender's share, kept for the others as it came.
                const uint8_t* data = RuxDataBufferGetDataConst(payload);
                std::lock_guard lock(senderVideoMutex_);
                senderShare_[sharer] = {mc, header->ssrc};
                std::vector<Relayed::Packet>& waiting = sharePackets_[sharer];
                if (waiting.size() >= 2000)
                    waiting.erase(waiting.begin(), waiting.begin() + 1000);
                waiting.push_back(
                    {header->sequenceNumber, header->timestamp, header->marker != 0,
                     std::vector<uint8_t>(data, data + RuxDataBufferGetLength(payload))});
            }
            if (type == RUX_SOURCETYPE_VIDEO && g_twoParty)
            {
                std::lock_guard lock(senderVideoMutex_);
                senderVideo_[sender] = {mc, header->ssrc};
            }
            // What the two-party router passes on (a camera's pictures and a share's alike)
            // answers its request for a key picture for its receivers once a key picture came,
            // whole or not (a receiver that lost part of it asks again); the request stays
            // outstanding until then, however well the pictures between decode here.
            if (type != RUX_SOURCETYPE_AUDIO && g_twoParty)
                router_->ReadSenderVideo(mc, header->ssrc, header->sequenceNumber,
                                         RuxDataBufferGetDataConst(payload),
                                         RuxDataBufferGetLength(payload));
            switch (receiver_.OnPacket(
                sender, type != RUX_SOURCETYPE_AUDIO, header, payload,
                type == RUX_SOURCETYPE_VIDEO || type == RUX_SOURCETYPE_AUDIO,
                read.hasTfrc ? std::optional<uint32_t>(read.tfrcTimestamp) : std::nullopt))
            {
                // The router's own receiver of the scripted media asks for a key picture after a
                // lost packet. The two-party router passes on what it got and leaves that to the
                // receivers, whose requests it passes on (a key picture for every loss would
                // stop the sender repairing it by retransmission).
                case Receiver::KeyPicture::kRequest:
                    if (!g_twoParty)
                        RuxMediaConnectionSendFir(mc, header->ssrc);
                    break;
                // The two-party router's requests are its receivers', ended above.
                case Receiver::KeyPicture::kReceived:
                    if (!g_twoParty && RuxMediaConnectionIsFirOutstanding(mc, header->ssrc))
                        RuxMediaConnectionClearFir(mc, header->ssrc);
                    break;
                default:
                    break;
            }
        };
        focus_ = new cltest::Focus;
        focus_->router = router_;
        focus_->parties = {{g_p.name, "scip:p@127.0.0.1", g_p.video, g_p.audio},
                           {g_q.name, "scip:q@127.0.0.1", g_q.video, g_q.audio}};
        focus_->selected = {"scip:p@127.0.0.1"};
        focus_->selfUri = "scip:guest@127.0.0.1";
        // The focus's own join decision goes through the control's policy.
        focus_->memberOps.join = DecidingJoin;
        // What members send is read as it comes (relayed by the two-party router alone).
        focus_->memberOps.genericDataReceived = MemberData;
        focus_->memberOps.getRoster = RosterByPresence;
        if (g_twoParty)
        {
            focus_->memberOps.getSelectedParticipants = TwoPartySelected;
            focus_->memberOps.ended = MemberEnded;
            focus_->peerOps.ended = SessionEnded;
            focus_->peerOps.terminateCompleted = SessionTerminated;
            receiver_.SetRelaying(true);
            g_p.sending = false;
            g_q.sending = false;
        }
        RuxConferenceMemberListenerDestruct(&focus_->members.base);
        RuxConferenceMemberListenerConstruct(&focus_->members.base, &focus_->memberOps);
        focus_->peerOps.initiated = InitiatedWithData;
        focus_->peerOps.remoteUpdated = UpdatedWithData;
        focus_->peerOps.genericDataReceived = SessionData;
        RuxSignalingPeerListenerDestruct(&focus_->peers.base);
        RuxSignalingPeerListenerConstruct(&focus_->peers.base, &focus_->peerOps);
        if (!Listen(&stack_, timers, signaling, tls_ ? "TLS" : "TCP", certificate_, key_,
                    &stackBuilt_))
            return false;
        RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&stack_),
                                         &focus_->peers.base, nullptr);
        RuxCmcpSignalingStackSetCallback(&stack_.cmcp, &focus_->members.base);
        RuxCmcpSignalingStackSetSubscriptionHandler(&stack_.cmcp, &focus_->subscriptions);
        uri_ = cltest::ScipStackUri(&stack_, tls_ ? "TLS" : "TCP");
        sender_ = std::thread([this] { Send(); });
        return PortOf(uri_) != 0;
    }

    std::string Uri() const { return uri_; }

    std::string Command(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb, a, b;
        in >> verb >> a >> b;
        if (verb == "uri")
            return uri_;
        if (verb == "accept")
            return g_policy = JoinPolicy::kAccept, "ok";
        if (verb == "refuse")
        {
            if (a != "403")
                return "err only 403";
            const int count = b.empty() ? -1 : std::atoi(b.c_str());
            if (!b.empty() && count <= 0)
                return "err count";
            g_refusalsLeft = count;
            g_policy = JoinPolicy::kRefuse;
            return "ok";
        }
        if (verb == "hold")
            return g_policy = JoinPolicy::kHold, "ok";
        if (verb == "answer" || verb == "reject")
            return Decide(verb == "answer");
        if (verb == "loss")
        {
            char* end = nullptr;
            const long percent = std::strtol(a.c_str(), &end, 10);
            if (a.empty() || *end != '\0' || percent < 0 || percent > 100)
                return "err loss 0-100";
            g_lossPercent = static_cast<int>(percent);
            return "ok";
        }
        if (verb == "burst")
        {
            char* end = nullptr;
            const long count = std::strtol(a.c_str(), &end, 10);
            if (!g_twoParty || a.empty() || *end != '\0' || count <= 0 || b.empty())
                return "err burst COUNT RECEIVER";
            burstReceiver_ = std::atoi(b.c_str());
            burstLeft_ = count;
            return "ok";
        }
        if (verb == "forged")
            return "ok " + std::to_string(forged_.load());
        if (verb == "freeze")
            return freezer_->Freeze() ? "ok" : "err freeze";
        if (verb == "thaw")
            return freezer_->Thaw(), "ok";
        if (verb == "disconnect")
            return Disconnect(a);
        if (verb == "end")
            return End();
        if (verb == "send")
            return SendSwitch(a, b);
        if (verb == "show")
            return ShowMemberSources(a == "application" ? RUX_SOURCETYPE_APPLICATION
                                                        : RUX_SOURCETYPE_VIDEO);
        if (verb == "listen")
            return ShowMemberAudio();
        if (verb == "events")
        {
            std::string out;
            for (const std::string& e : focus_->Events()) out += (out.empty() ? "" : "|") + e;
            return out.empty() ? "none" : out;
        }
        if (verb == "report")
            return receiver_.Report();
        if (verb == "sent")
            return SentReport();
        if (verb == "picture")
            return receiver_.Picture(std::atoi(b.c_str()),
                                     static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 10)));
        if (verb == "heard")
            return Heard();
        if (verb == "cameras")
            return g_cameras.Report();
        if (verb == "generic")
            return Generic(line);
        if (verb == "session")
            return SessionSend(line);
        if (verb == "party")
            return Party(a, b);
        if (verb == "share")
            return Share(a, b);
        if (verb == "participant")
            return Participant(line);
        if (verb == "data")
            return a == "on" || a == "off" ? (g_offerData = a == "on", "ok") : "err data on|off";
        return "err unknown command";
    }

    void Shutdown()
    {
        stopping_ = true;
        if (sender_.joinable())
            sender_.join();
        if (freezer_)
            freezer_->Thaw();
        if (RuxConferenceMember* held = TakeHeld())
            RuxConferenceMemberRemoveReference(held);
        if (stackBuilt_)
        {
            RuxCmcpSignalingStackSetCallback(&stack_.cmcp, nullptr);
            RuxCmcpSignalingStackSetSubscriptionHandler(&stack_.cmcp, nullptr);
            RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&stack_),
                                             nullptr, nullptr);
        }
        {
            std::lock_guard lock(g_endpointsMutex);
            for (auto& [sender, e] : g_endpoints)
                if (e.session)
                    RuxSignalingPeerRemoveReference(e.session);
            g_endpoints.clear();
            for (RuxConferenceMember* m : g_left) RuxConferenceMemberRemoveReference(m);
            g_left.clear();
        }
        {
            std::lock_guard lock(g_sessionsMutex);
            g_sessionOf.clear();
        }
        // The members the focus's release ends leave no receiver to forget them in.
        g_forgetSender = nullptr;
        g_takeSender = nullptr;
        if (focus_)
            focus_->Release();
        if (stackBuilt_)
            RuxScipSignalingStackDestruct(&stack_);
        stackBuilt_ = false;
        g_application = nullptr;  // the router's
        delete router_;
        router_ = nullptr;
        delete focus_;
        focus_ = nullptr;
        delete freezer_;
        freezer_ = nullptr;
        RuxTransportManager* manager = RuxTransportManagerGetDefault();
        if (loopBuilt_)
            RuxSocketTimerLoopStop(&loop_);
        if (tlsBuilt_)
        {
            RuxTransportManagerUnregisterTransport(manager,
                                                   RuxCsTlsTransportGetTransport(&tlsTransport_));
            RuxCsTlsTransportDestruct(&tlsTransport_);
        }
        tlsBuilt_ = false;
        if (tcpBuilt_)
        {
            RuxTransportManagerUnregisterTransport(manager, RuxTcpTransportGetTransport(&tcp_));
            RuxTcpTransportDestruct(&tcp_);
        }
        tcpBuilt_ = false;
        if (udpBuilt_)
        {
            RuxTransportManagerUnregisterTransport(manager, RuxUdpTransportGetTransport(&udp_));
            RuxUdpTransportDestruct(&udp_);
        }
        udpBuilt_ = false;
        if (loopBuilt_)
            RuxSocketTimerLoopDestruct(&loop_);
        loopBuilt_ = false;
        if (tlsInitialized_)
            RuxCsTlsUninitialize();
        tlsInitialized_ = false;
        if (initialized_)
        {
            RuxScipPlugInUninitialize();
            RuxClientUninitialize();
        }
        initialized_ = false;
    }

private:
    std::string Heard()
    {
        std::lock_guard lock(g_heardMutex);
        std::string out;
        for (const std::string& h : g_heard) out += (out.empty() ? "" : "|") + h;
        return out.empty() ? "none" : out;
    }
    std::string SessionSend(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb, protocol, text;
        in >> verb >> protocol;
        std::getline(in >> std::ws, text);
        if (protocol.empty() || text.empty())
            return "err session PROTOCOL TEXT";
        RuxSignalingPeer* session;
        {
            std::lock_guard lock(focus_->mutex);
            session = focus_->peer;
            if (session)
                RuxSignalingPeerAddReference(session);
        }
        if (!session)
            return "err no session";
        const bool ok = RuxSignalingPeerSendGenericData(session, protocol.c_str(), text.c_str(),
                                                        static_cast<uint32_t>(text.size()));
        RuxSignalingPeerRemoveReference(session);
        return ok ? "ok" : "err send";
    }
    std::string Generic(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb, from, to, protocol;
        in >> verb >> from >> to >> protocol;
        std::string text;
        std::getline(in >> std::ws, text);
        RuxConferenceMember* m = nullptr;
        {
            std::lock_guard lock(focus_->mutex);
            if (!focus_->joined.empty())
            {
                m = focus_->joined.back().member;
                RuxConferenceMemberAddReference(m);
            }
        }
        if (!m)
            return "err no member";
        if (protocol.empty() || text.empty())
        {
            RuxConferenceMemberRemoveReference(m);
            return "err generic FROM TO PROTOCOL TEXT";
        }
        const bool ok = RuxConferenceMemberSendGenericData(m, from == "-" ? nullptr : from.c_str(),
                                                           to == "-" ? nullptr : to.c_str(),
                                                           protocol.c_str(), text.c_str(), 0);
        RuxConferenceMemberRemoveReference(m);
        return ok ? "ok" : "err send";
    }
    std::string Decide(bool accept)
    {
        RuxConferenceMember* m = TakeHeld();
        if (!m)
            return "err nothing held";
        bool ok;
        if (accept)
        {
            {
                std::lock_guard lock(focus_->mutex);
                if (focus_->member)
                    RuxConferenceMemberRemoveReference(focus_->member);
                RuxConferenceMemberAddReference(m);
                focus_->member = m;
                focus_->joined.push_back({m, ""});  // the list's reference is the held one
            }
            focus_->Note("answered");
            ok = RuxConferenceMemberAccept(m);
            g_rosterChanged = true;
        }
        else
        {
            focus_->Note("rejected");
            ForgetSessionOf(m);  // a rejected member's end is not reported
            ok = RuxConferenceMemberReject(m);
            RuxConferenceMemberRemoveReference(m);
        }
        return ok ? "ok" : "err member";
    }
    std::string Disconnect(const std::string& value)
    {
        if (value == "0")
        {
            RuxConferenceMember* m = focus_->Member();
            if (!m)
                return "err no member";
            RuxConferenceMemberAddReference(m);
            const bool left = EndMembership(m);
            RuxConferenceMemberRemoveReference(m);
            return left ? "ok" : "err no member";
        }
        if (value == "1")
        {
            std::lock_guard lock(focus_->mutex);
            return focus_->peer && RuxSignalingPeerTerminate(focus_->peer) ? "ok"
                                                                           : "err no session";
        }
        return "err value";
    }
    // The focus ends a membership: the member is sent a conference leave and is ended at the
    // focus at once. An endpoint its focus told to leave ends its side without a leave of its
    // own, so a member only sent the leave would stay in the focus's table, and in the roster
    // and participant table of every later call at this router. Whether the leave was sent.
    static bool EndMembership(RuxConferenceMember* m)
    {
        const bool sent = RuxConferenceMemberLeave(m);
        RuxConferenceMemberStop(m);
        return sent;
    }
    std::string End()
    {
        // Each held while it is ended: its end hands the list's reference to the sender thread.
        std::vector<RuxConferenceMember*> members;
        {
            std::lock_guard lock(focus_->mutex);
            for (const cltest::Focus::Joined& j : focus_->joined)
            {
                RuxConferenceMemberAddReference(j.member);
                members.push_back(j.member);
            }
        }
        for (RuxConferenceMember* m : members)
        {
            EndMembership(m);
            RuxConferenceMemberRemoveReference(m);
        }
        std::lock_guard lock(focus_->mutex);
        if (focus_->peer)
            RuxSignalingPeerTerminate(focus_->peer);
        return "ok";
    }
    // Asks the member's session for every source of the type it announced ("ok <n>").
    std::string ShowMemberAudio() { return ShowMemberSources(RUX_SOURCETYPE_AUDIO); }
    std::string ShowMemberSources(RuxSourceType type)
    {
        std::lock_guard lock(focus_->mutex);
        if (!focus_->peer)
            return "err no session";
        RuxCapabilities c;
        RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
        // The window a receiver shows it in: 320x180 at 25 a second, 512 kbit/s.
        RuxShowParameters show;
        RuxShowParametersConstruct(&show, RuxAllocatorGetDefault());
        RuxShowParametersSetWindowSize(&show, 320, 180);
        RuxShowParametersSetFramesPerSec(&show, 25);
        RuxShowParametersSetBandwidth(&show, 512000);
        size_t asked = 0;
        if (RuxSignalingPeerGetRemoteCapabilities(focus_->peer, &c))
            if (const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(&c))
                for (size_t i = 0; i < RuxVector_RuxSourceSize(sources); ++i)
                {
                    const RuxSource* source = RuxVector_RuxSourceAtConst(sources, i);
                    if (RuxSourceGetType(source) == type &&
                        RuxSignalingPeerShowSource(focus_->peer, RuxSourceGetId(source), &show))
                        ++asked;
                }
        RuxShowParametersDestruct(&show);
        RuxCapabilitiesDestruct(&c);
        if (asked)
            return "ok " + std::to_string(asked);
        return type == RUX_SOURCETYPE_VIDEO   ? "err no video source"
               : type == RUX_SOURCETYPE_AUDIO ? "err no audio source"
                                              : "err no application source";
    }
    std::string Party(const std::string& who, const std::string& place)
    {
        if ((who != "p" && who != "q") || (place != "in" && place != "out" && place != "novideo"))
            return "err party p|q in|out|novideo";
        {
            std::lock_guard lock(g_presenceMutex);
            g_presence[who] = place;
        }
        return NotifyRosters();
    }
    std::string Share(const std::string& who, const std::string& how)
    {
        if ((who != "p" && who != "q") || (how != "on" && how != "off"))
            return "err share p|q on|off";
        {
            std::lock_guard lock(g_presenceMutex);
            g_sharing[who] = how == "on";
        }
        return NotifyRosters();
    }
    // Every joined member hears the participant table, then its roster and its selection (the
    // others) again: the table first, since an endpoint reads its entries when the roster changes.
    void NotifyRostersAndSelections()
    {
        std::vector<cltest::Focus::Joined> joined;
        {
            std::lock_guard lock(focus_->mutex);
            joined = focus_->joined;
        }
        if (!joined.empty())
            focus_->SendToAll("ConfData", ParticipantTableNotify(joined));
        NotifyRosters();
        for (const cltest::Focus::Joined& j : joined)
        {
            RuxVector_RuxUri selected;
            RuxVector_RuxUriConstructDefault(&selected, RuxAllocatorGetDefault());
            TwoPartySelected(&focus_->members.base, j.member, &selected);
            RuxConferenceMemberNotifySelectedParticipants(j.member, nullptr, &selected);
            RuxVector_RuxUriDestruct(&selected);
        }
    }
    // Every joined member hears its roster as the presences and shares have it.
    std::string NotifyRosters()
    {
        std::vector<cltest::Focus::Joined> joined;
        {
            std::lock_guard lock(focus_->mutex);
            joined = focus_->joined;
        }
        bool ok = true;
        for (const cltest::Focus::Joined& j : joined)
        {
            RuxVector_RuxPerson roster;
            RuxVector_RuxPersonConstructDefault(&roster, RuxAllocatorGetDefault());
            RosterByPresence(&focus_->members.base, j.member, &roster);
            ok = RuxConferenceMemberNotifyRoster(j.member, nullptr, &roster) && ok;
            RuxVector_RuxPersonDestruct(&roster);
        }
        return ok ? "ok" : "err roster";
    }
    // "participant NAME USERID CLEARANCE": the two-party router's table entry of the endpoint of
    // that display text; every joined member hears the table and its roster again.
    std::string Participant(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb, name, userId, clearance;
        in >> verb >> name >> userId >> clearance;
        if (!g_twoParty)
            return "err two-party only";
        if (name.empty() || userId.empty() ||
            (clearance != "None" && clearance != "Owner" && clearance != "Admin" &&
             clearance != "Moderator"))
            return "err participant NAME USERID None|Owner|Admin|Moderator";
        {
            std::lock_guard lock(g_endpointsMutex);
            g_participantFacts[name] = {userId, clearance};
        }
        g_rosterChanged = true;
        return "ok";
    }
    std::string SendSwitch(const std::string& who, const std::string& how)
    {
        Scripted* s = who == "p" ? &g_p : who == "q" ? &g_q : nullptr;
        if (!s || (how != "on" && how != "off"))
            return "err send p|q on|off";
        s->sending = how == "on";
        return "ok";
    }
    // Whether the focus heard a video request since the last look that asks for something else
    // than the last one of its kind: a member's generations (into *generations) or a single
    // source (into *show). An endpoint repeats an unchanged request, which starts no receiver.
    void NewVideoRequests(bool* generations, bool* show)
    {
        const cltest::FocusLog events = focus_->Events();
        *generations = *show = false;
        for (size_t i = eventsSeen_; i < events.size(); ++i)
            for (const char* kind : {"generations:", "show:"})
                if (events[i].rfind(kind, 0) == 0 && lastVideoRequest_[kind] != events[i])
                {
                    lastVideoRequest_[kind] = events[i];
                    *(kind[0] == 'g' ? generations : show) = true;
                }
        eventsSeen_ = events.size();
    }
    // The receivers that started since the last look, by sender: the members whose last
    // generations turn a video on while their previous ones turned none on (or they sent none).
    // A receiver that changes the size it asks for (its tile, or less under a busy processor)
    // starts nothing: the sender's new size begins with a key picture of its own.
    std::set<int> ReceiversStarted()
    {
        const auto generations = focus_->GenerationsByMember();
        std::set<int> receiving;
        {
            std::lock_guard lock(g_endpointsMutex);
            for (const auto& [sender, e] : g_endpoints)
            {
                const auto found = e.member ? generations.find(e.member) : generations.end();
                if (found != generations.end() &&
                    std::any_of(found->second.begin(), found->second.end(),
                                [](const cltest::Focus::Generation& g) { return g.on; }))
                    receiving.insert(sender);
            }
        }
        std::set<int> started;
        std::set_difference(receiving.begin(), receiving.end(), receiving_.begin(),
                            receiving_.end(), std::inserter(started, started.end()));
        receiving_ = receiving;
        return started;
    }
    std::string SentReport()
    {
        std::ostringstream out;
        bool first = true;
        for (const Scripted* s : {&g_p, &g_q})
            for (const uint32_t ssrc : {s->video, s->audio})
            {
                const cltest::RouterStandIn::SentCount c = router_->Sent(ssrc);
                out << (first ? "" : "|") << "ssrc=" << ssrc << " packets=" << c.packets
                    << " bytes=" << c.bytes;
                first = false;
            }
        return out.str();
    }
    // Audio every 20 ms and a picture every 1/fps s, both on an absolute schedule of the real
    // clock (late sends catch up); an IDR picture every second and after a video request.
    void Send()
    {
        using Clock = std::chrono::steady_clock;
        const std::vector<uint8_t> tone = TonePacket();
        const Clock::time_point start = Clock::now();
        uint64_t audioTick = 0, picture = 0, sinceAsked = 0;
        while (!stopping_)
        {
            const Clock::time_point audioAt = start + std::chrono::milliseconds(20 * audioTick);
            const Clock::time_point videoAt =
                start + std::chrono::microseconds(picture * 1000000 / fps_);
            std::this_thread::sleep_until(std::min(audioAt, videoAt));
            bool generations = false, show = false;
            NewVideoRequests(&generations, &show);
            if (generations || show)
                for (Scripted* s : {&g_p, &g_q}) router_->ForceIntra(s->video);
            const Clock::time_point now = Clock::now();
            const bool audio = now >= audioAt;
            const bool video = now >= videoAt;
            for (Scripted* s : {&g_p, &g_q})
            {
                if (!s->sending)
                    continue;
                if (audio)
                    router_->SendAudio(s->audio, tone.data());
                if (video)
                {
                    if (picture % fps_ == 0)
                        router_->ForceIntra(s->video);
                    router_->SendPicture(s->video, TestPattern(*s, static_cast<uint32_t>(picture)));
                }
            }
            if (g_twoParty)
                PassOn(audio, show, ReceiversStarted(), sinceAsked++ % 50 == 0);
            audioTick += audio;
            picture += video;
        }
    }
    // While a "burst" lasts, forged copies of the video packet p of the sender just passed on to
    // the burst's receiver (the sender thread's).
    void Forge(int sender, const Relayed::Packet& p)
    {
        constexpr int kCopiesEach = 4;
        constexpr uint32_t kSessionSequenceAhead = 7700000;
        constexpr uint32_t kModulus = 1u << 24;  // the session sequence number's
        for (int i = 0; i < kCopiesEach && burstLeft_ > 0; ++i, --burstLeft_)
        {
            const uint64_t n = forged_;
            if (n == 0 || !forgedFrom_)
                forgedFrom_ = router_->LastSessionSequence() + kSessionSequenceAhead;
            const uint32_t sessionSequence = static_cast<uint32_t>(*forgedFrom_ + n) % kModulus;
            uint8_t payloadType = cltest::RouterStandIn::kVideoPayloadType;
            uint16_t seq = p.seq;
            uint32_t timestamp = p.timestamp;
            uint32_t sendTime = RouterSendTime();
            if (n % 3 == 1)
            {
                seq = static_cast<uint16_t>(p.seq + 2000 + n);
                timestamp += 90000u * 600;
                sendTime += 5000000;
            }
            else if (n % 3 == 2)
                payloadType = 111;
            router_->ForgeVideo(burstReceiver_, RelayVideoOf(sender), payloadType, seq, timestamp,
                                p.marker, p.payload, sendTime, sessionSequence);
            ++forged_;
        }
    }
    // The two-party router's turn of the sender thread: each sender's video packets that came
    // since the last turn and its next 20 ms of audio to every other endpoint under that sender's
    // relay sources (the other senders asked for a key picture for the receivers that `started`,
    // every sender after a single source's video request `show`, and a sender whenever a
    // receiver asks for one of its relay source), what the members sent as generic data relayed,
    // rosters sent again after a join or a leave, and about once a second every endpoint asked
    // for the video and audio sources it announced and was not yet asked for, as a router asks a
    // sender for a receiver.
    void PassOn(bool audio, bool show, const std::set<int>& started, bool ask)
    {
        if (audio)
            for (const auto& [sender, bytes] : receiver_.TakeAudio())
                router_->SendAudio(RelayAudioOf(sender), bytes.data(), sender);
        for (const auto& [sender, packets] : receiver_.TakeVideoPackets())
            for (const Relayed::Packet& p : packets)
            {
                // The router's send time that each receiver's copy carries lies between these.
                const uint32_t from = RouterSendTime();
                router_->ForwardVideo(RelayVideoOf(sender), p.seq, p.timestamp, p.marker, p.payload,
                                      sender);
                if (sender != burstReceiver_)
                    Forge(sender, p);
                if (p.sendTime)
                {
                    std::lock_guard lock(relayTimesMutex_);
                    relayTimes_.Forwarded(sender, *p.sendTime, from, RouterSendTime());
                }
            }
        PassOnShares();
        if (show || !started.empty())
            AskSendersForKeyPictures(show ? std::set<int>() : started);
        focus_->Relay();
        if (g_rosterChanged.exchange(false))
            NotifyRostersAndSelections();
        std::vector<RuxConferenceMember*> left;
        std::vector<Endpoint> leftEndpoints;
        std::vector<int> leftSenders;
        {
            std::lock_guard lock(g_endpointsMutex);
            left.swap(g_left);
            leftEndpoints.swap(g_leftEndpoints);
            leftSenders.swap(g_leftSenders);
        }
        for (const int sender : leftSenders)
        {
            router_->Disconnect(sender);
            std::lock_guard lock(relayTimesMutex_);
            relayTimes_.Forget(sender);
        }
        for (const Endpoint& e : leftEndpoints) RuxSignalingPeerRemoveReference(e.session);
        for (RuxConferenceMember* m : left) RuxConferenceMemberRemoveReference(m);
        if (ask)
            AskEndpoints();
    }
    // The sender of a relay video or share source is asked for a key picture (RTCP FIR), for
    // the receiver that asked for one; any other source is none of the router's senders.
    void AskSenderOfForKeyPicture(uint32_t relaySource)
    {
        std::lock_guard lock(senderVideoMutex_);
        for (const auto& [sender, video] : senderVideo_)
            if (RelayVideoOf(sender) == relaySource)
            {
                RuxMediaConnectionSendFir(video.first, video.second);
                receiver_.CountKeyPictureAsked(sender, video.second, true);
            }
        for (const auto& [sender, share] : senderShare_)
            if (RelayShareOf(sender) == relaySource)
            {
                RuxMediaConnectionSendFir(share.first, share.second);
                receiver_.CountKeyPictureAsked(sender, share.second, true);
            }
    }
    // The sender of a relay video source is asked for a key picture (RTCP FIR) for a receiver
    // that has no start of its stream, unless a request for one is outstanding there.
    void AskSenderOfForStart(uint32_t relaySource)
    {
        std::lock_guard lock(senderVideoMutex_);
        for (const auto& [sender, video] : senderVideo_)
            if (RelayVideoOf(sender) == relaySource &&
                !RuxMediaConnectionIsFirOutstanding(video.first, video.second))
            {
                RuxMediaConnectionSendFir(video.first, video.second);
                receiver_.CountKeyPictureAsked(sender, video.second, false);
            }
    }
    // The senders' cameras and shares are asked for a key picture (RTCP FIR) for receivers that
    // start: every sender but the receiver itself when one alone starts, else every sender. The
    // router passes on what the senders send and codes nothing itself.
    void AskSendersForKeyPictures(const std::set<int>& receivers)
    {
        const auto wanted = [&](int sender)
        { return receivers.empty() || receivers.size() > 1 || receivers.count(sender) == 0; };
        std::lock_guard lock(senderVideoMutex_);
        for (const auto& [sender, video] : senderVideo_)
            if (wanted(sender))
            {
                RuxMediaConnectionSendFir(video.first, video.second);
                receiver_.CountKeyPictureAsked(sender, video.second, false);
            }
        for (const auto& [sender, share] : senderShare_)
            if (wanted(sender))
            {
                RuxMediaConnectionSendFir(share.first, share.second);
                receiver_.CountKeyPictureAsked(sender, share.second, false);
            }
    }
    // A receiver's request for packets of a relay source it lost (RTCP generic NACK) goes to the
    // source's sender for the same packets, the same PID and bitmask, less those the router never
    // sent that receiver: the router passes the sender's numbering on, so the sender's
    // retransmission, passed on as it comes, is what the receiver asked for. (The packets the
    // router never received are the ones a receiver misses on these paths.) A receiver whose
    // first packet of the source is no key picture's start asks for the whole window of numbers
    // before it, which the sender mostly never sent or sent before that receiver's stream began
    // (while it was alone in the call): a sender asked for those turns the request away or, for
    // numbers its cache no longer holds, codes a key picture.
    //
    // Such a receiver has no start of the stream to decode from: the key picture the router
    // asked for when it started may have reached it before it knew the source (its roster comes
    // on another road), so the router asks the sender for a key picture for it again, as for a
    // receiver that starts, unless that request is still outstanding.
    void AskSenderOfAgain(RuxMediaConnection* receiver, const RuxRtcpRtpfbNack& nack)
    {
        bool beforeStart = false;
        const std::optional<cltest::RouterStandIn::Request> sent =
            router_->SentOf(receiver, nack.mediaSsrc, nack.pid, nack.blp, &beforeStart);
        if (beforeStart)
            AskSenderOfForStart(nack.mediaSsrc);
        if (!sent)
            return;
        RuxMediaConnection* mc = nullptr;
        uint32_t source = 0;
        {
            std::lock_guard lock(senderVideoMutex_);
            for (const auto& [sender, video] : senderVideo_)
                if (RelayVideoOf(sender) == nack.mediaSsrc)
                {
                    std::tie(mc, source) = video;
                    int packets = 1;
                    for (uint16_t bits = sent->blp; bits != 0; bits &= bits - 1) ++packets;
                    receiver_.CountPacketsAskedAgain(sender, source, packets);
                }
        }
        if (!mc)
            return;
        RuxRtpSession* session = RuxMediaConnectionGetRtpSession(mc);
        RuxRtpSourceId self = 0;
        RuxRtpSessionGetLocalReceiver(session, &self);
        RuxRtcpSubpacket request;
        if (!RuxRtcpRtpfbNackConstructFull(&request.rtpfb.nack, self, source, sent->pid, sent->blp,
                                           RuxAllocatorGetDefault()))
            return;
        RuxRtpSessionSendFeedbackPacket(session, &request);
        RuxRtcpSubpacketDestruct(&request);
    }
    // A receiver's bandwidth feedback (the estimate of what it can take, with the timestamp it
    // echoes and how long it held it) goes to the senders whose video it receives, every sender
    // but the receiver itself, in the form the receiver chose, as the sender's own in their
    // session: without it a sender behind the router keeps its starting estimate for the whole
    // call. The feedback names no source (the estimate is of the receiver's whole stream), so
    // every other sender hears it; with two endpoints that is the one far end. The echoed
    // timestamp is the router's send time of what the receiver got: it goes on in the sender's
    // clock (RelayTimes), so that the sender's round trip is the whole way through the router
    // and back less the receiver's hold; feedback answering nothing the router still knows of
    // the sender is not passed on (an available link bit rate echoes nothing and always is).
    void PassBandwidthFeedbackOn(int receiver, const RuxRtcpSubpacket* sp)
    {
        std::vector<std::pair<int, std::pair<RuxMediaConnection*, uint32_t> > > senders;
        {
            std::lock_guard lock(senderVideoMutex_);
            for (const auto& [sender, video] : senderVideo_)
                if (sender != receiver)
                    senders.push_back({sender, video});
        }
        for (const auto& [sender, video] : senders)
        {
            RuxRtpSession* session = RuxMediaConnectionGetRtpSession(video.first);
            const auto senderTime = [&](uint32_t echoed)
            {
                std::lock_guard lock(relayTimesMutex_);
                return relayTimes_.SenderTime(sender, echoed);
            };
            bool sent = false;
            if (sp->type == RUX_RTCP_RTPFB)
            {
                const RuxRtcpRtpfbAbafb& f = sp->rtpfb.abafb;
                if (const auto echoed = senderTime(f.timestamp))
                    sent = RuxRtpSessionSendOldAbaFeedback(session, *echoed,
                                                           RuxRtcpRtpfbAbafbGetDelay(&f), f.rate,
                                                           f.loss, f.bandwidth);
            }
            else if (sp->psfb.afb.unk.afbType == RUX_RTCP_PSFB_AFB_ABAFB)
            {
                const RuxRtcpPsfbAfbAbafb& f = sp->psfb.afb.abafb;
                if (const auto echoed = senderTime(f.timestamp))
                    sent = RuxRtpSessionSendAbaFeedback(
                        session, *echoed, RuxRtcpPsfbAfbAbafbGetDelay(&f), f.rate, f.loss,
                        f.abaRate, f.averageDelayDifference, f.averageArrivalDifference);
            }
            else if (sp->psfb.afb.unk.afbType == RUX_RTCP_PSFB_AFB_ALBR)
                sent = RuxRtpSessionSendAvailableLinkBitrate(session, sp->psfb.afb.albr.bitrate);
            if (sent)
                receiver_.CountFeedbackPassedOn(sender, video.second);
        }
    }
    // Each sender's share packets that came since the last turn, as they came, to every other
    // endpoint's share connection under the sender's relay share source.
    void PassOnShares()
    {
        std::map<int, std::vector<Relayed::Packet> > packets;
        {
            std::lock_guard lock(senderVideoMutex_);
            packets.swap(sharePackets_);
        }
        if (packets.empty())
            return;
        std::vector<std::pair<int, RuxMediaConnection*> > receivers;
        {
            std::lock_guard lock(g_endpointsMutex);
            for (const auto& [sender, e] : g_endpoints)
                if (e.member)
                    receivers.push_back({sender, nullptr});
        }
        {
            std::lock_guard lock(g_shareConnectionsMutex);
            for (auto& [sender, mc] : receivers)
            {
                const auto found = g_shareConnections.find(sender);
                mc = found == g_shareConnections.end() ? nullptr : found->second;
            }
        }
        for (const auto& [sharer, list] : packets)
            for (const auto& [receiver, mc] : receivers)
                if (receiver != sharer && mc)
                    for (const Relayed::Packet& p : list)
                        router_->ForwardOn(mc, RelayShareOf(sharer), p.seq, p.timestamp, p.marker,
                                           p.payload);
    }
    // The SDK is called without the endpoints' lock: its callbacks on the loop thread take it.
    void AskEndpoints()
    {
        std::vector<std::pair<int, RuxSignalingPeer*> > sessions;
        {
            std::lock_guard lock(g_endpointsMutex);
            for (const auto& [sender, e] : g_endpoints)
            {
                RuxSignalingPeerAddReference(e.session);
                sessions.push_back({sender, e.session});
            }
        }
        const std::map<int, Want> wants = WantedOfEachSender();
        for (const auto& [sender, session] : sessions)
        {
            // A sender's video is asked for what the others' tiles ask (the largest), before any
            // asks 320x180 at 25 a second; asked again when that changes.
            Want want = {320, 180, 25};
            const auto found = wants.find(sender);
            if (found != wants.end())
                want = found->second;
            RuxShowParameters show;
            RuxShowParametersConstruct(&show, RuxAllocatorGetDefault());
            RuxShowParametersSetWindowSize(&show, want.width, want.height);
            RuxShowParametersSetFramesPerSec(&show, want.fps);
            // 512 kbit/s for 320x180 at 25 a second, in proportion to the pixel rate beyond.
            const uint64_t pixelRate = uint64_t(want.width) * want.height * want.fps;
            RuxShowParametersSetBandwidth(
                &show, static_cast<uint32_t>(std::clamp<uint64_t>(
                           pixelRate * 512000 / (320 * 180 * 25), 512000, 4000000)));
            RuxCapabilities c;
            RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
            std::vector<uint32_t> wanted;
            std::set<uint32_t> videoSources;
            if (RuxSignalingPeerGetRemoteCapabilities(session, &c))
                if (const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(&c))
                    for (size_t i = 0; i < RuxVector_RuxSourceSize(sources); ++i)
                    {
                        const RuxSource* source = RuxVector_RuxSourceAtConst(sources, i);
                        const RuxSourceType type = RuxSourceGetType(source);
                        // A share is asked for as well: the router passes it on.
                        if (type == RUX_SOURCETYPE_VIDEO || type == RUX_SOURCETYPE_AUDIO ||
                            type == RUX_SOURCETYPE_APPLICATION)
                            wanted.push_back(RuxSourceGetId(source));
                        if (type == RUX_SOURCETYPE_VIDEO)
                            videoSources.insert(RuxSourceGetId(source));
                    }
            RuxCapabilitiesDestruct(&c);
            std::vector<uint32_t> asked;
            bool changed = false;
            {
                std::lock_guard lock(g_endpointsMutex);
                const Endpoint& e = g_endpoints[sender];
                asked = e.asked;
                changed = e.askedWidth != want.width || e.askedHeight != want.height ||
                          e.askedFps != want.fps;
            }
            for (const uint32_t id : wanted)
            {
                const bool before = std::find(asked.begin(), asked.end(), id) != asked.end();
                if (before && !(changed && videoSources.count(id)))
                    continue;
                if (!RuxSignalingPeerShowSource(session, id, &show))
                    continue;
                if (!before)
                    asked.push_back(id);
                focus_->Note("asked:" + std::to_string(sender) + ":" + std::to_string(id) +
                             (videoSources.count(id)
                                  ? ":" + std::to_string(want.width) + "x" +
                                        std::to_string(want.height) + "@" + std::to_string(want.fps)
                                  : ""));
            }
            {
                std::lock_guard lock(g_endpointsMutex);
                // Only for the session still known for that sender.
                Endpoint& e = g_endpoints[sender];
                if (e.session == session)
                {
                    e.asked = asked;
                    if (std::any_of(asked.begin(), asked.end(),
                                    [&](uint32_t id) { return videoSources.count(id) != 0; }))
                    {
                        e.askedWidth = want.width;
                        e.askedHeight = want.height;
                        e.askedFps = want.fps;
                    }
                }
            }
            RuxShowParametersDestruct(&show);
            RuxSignalingPeerRemoveReference(session);
        }
    }
    // What a sender's video is asked for: the largest window size and frame rate among the other
    // members' last requests for the sources they show (their tiles' sizes), by sender; senders
    // nobody asked a size of are left out.
    struct Want
    {
        uint32_t width, height, fps;
    };
    std::map<int, Want> WantedOfEachSender()
    {
        std::vector<cltest::Focus::Joined> joined;
        {
            std::lock_guard lock(focus_->mutex);
            joined = focus_->joined;
        }
        const auto requests = focus_->GenerationsByMember();
        std::map<int, Want> out;
        for (const auto& [member, generations] : requests)
        {
            int receiver = -1;
            for (const cltest::Focus::Joined& j : joined)
                if (j.member == member)
                {
                    std::string name;
                    receiver = SenderOfUri(j.uri, &name);
                }
            if (receiver < 0)
                continue;
            Want largest = {0, 0, 0};
            for (const cltest::Focus::Generation& g : generations)
                if (g.on && g.width > 0 && g.height > 0)
                {
                    if (uint64_t(g.width) * g.height > uint64_t(largest.width) * largest.height)
                    {
                        largest.width = g.width;
                        largest.height = g.height;
                    }
                    largest.fps = std::max(largest.fps, g.fps);
                }
            if (largest.width == 0)
                continue;
            if (largest.fps == 0)
                largest.fps = 30;
            std::lock_guard lock(g_endpointsMutex);
            for (const auto& [sender, e] : g_endpoints)
            {
                if (sender == receiver)
                    continue;
                Want& w = out.try_emplace(sender, Want{0, 0, 0}).first->second;
                if (uint64_t(largest.width) * largest.height > uint64_t(w.width) * w.height)
                {
                    w.width = largest.width;
                    w.height = largest.height;
                }
                w.fps = std::max(w.fps, largest.fps);
            }
        }
        return out;
    }

    bool tls_;
    std::string certificate_;
    std::string key_;
    uint32_t fps_;
    std::string uri_;
    bool initialized_ = false;
    bool tlsInitialized_ = false;
    RuxSocketTimerLoop loop_;
    bool loopBuilt_ = false;
    RuxUdpTransport udp_;
    bool udpBuilt_ = false;
    RuxTcpTransport tcp_;
    bool tcpBuilt_ = false;
    RuxCsTlsTransport tlsTransport_;
    bool tlsBuilt_ = false;
    RuxScipSignalingStack stack_;
    bool stackBuilt_ = false;
    Freezer* freezer_ = nullptr;
    cltest::RouterStandIn* router_ = nullptr;
    cltest::Focus* focus_ = nullptr;
    Receiver receiver_;
    std::thread sender_;
    size_t eventsSeen_ = 0;                                // the sender's
    std::map<std::string, std::string> lastVideoRequest_;  // by kind (the sender's)
    std::set<int> receiving_;  // the senders whose members asked for video (the sender's)
    std::atomic<bool> stopping_{false};
    // A burst of forged video ("burst"): the receiver, what is left to send, what went out, and
    // the first forged session sequence number (the sender thread's).
    std::atomic<int> burstReceiver_{-1};
    std::atomic<long> burstLeft_{0};
    std::atomic<uint64_t> forged_{0};
    std::optional<uint32_t> forgedFrom_;
    std::mutex senderVideoMutex_;
    // Each sender's video connection and source id, as its packets came.
    std::map<int, std::pair<RuxMediaConnection*, uint32_t> > senderVideo_;
    // Each sender's share connection and source (for key-picture requests) and the share packets
    // that wait for the sender thread, by sender; under senderVideoMutex_.
    std::map<int, std::pair<RuxMediaConnection*, uint32_t> > senderShare_;
    std::map<int, std::vector<Relayed::Packet> > sharePackets_;
    // The senders' and the router's send times of the video passed on, for the receivers'
    // bandwidth feedback (the sender thread writes, the loop thread reads).
    std::mutex relayTimesMutex_;
    cltest::RelayTimes relayTimes_;
};
}  // namespace

int main(int argc, char** argv)
{
    std::string certificate, key;
    uint32_t fps = kDefaultFps;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--tls") == 0 && i + 2 < argc)
        {
            certificate = argv[++i];
            key = argv[++i];
        }
        else if (std::strcmp(argv[i], "--two-party") == 0)
            g_twoParty = true;
        else if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc)
        {
            in_addr address;
            if (inet_pton(AF_INET, argv[i + 1], &address) != 1)
            {
                std::fprintf(stderr, "%s: not an IPv4 address: %s\n", argv[0], argv[i + 1]);
                return 2;
            }
            g_listen = argv[++i];
        }
        else if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc &&
                 (fps = static_cast<uint32_t>(std::atoi(argv[i + 1]))) >= 1 && fps <= 60)
            ++i;
        else
        {
            std::fprintf(stderr,
                         "usage: %s [--tls CERTIFICATE KEY] [--fps 1-60] [--two-party] "
                         "[--listen IPV4_ADDRESS]\n",
                         argv[0]);
            return 2;
        }
    Conference conference(certificate, key, fps);
    uint16_t controlPort = 0;
    const int control = ListenControl(&controlPort);
    if (control < 0 || !conference.Start())
    {
        std::fprintf(stderr, "the conference stand-in could not start\n");
        return 1;
    }
    std::printf("conference %u control %u\n", PortOf(conference.Uri()), controlPort);
    std::fflush(stdout);
    const int connection = accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
    close(control);
    std::string pending, line;
    while (connection >= 0 && ReadLine(connection, &pending, &line))
    {
        if (line == "quit")
        {
            send(connection, "ok\n", 3, MSG_NOSIGNAL);
            break;
        }
        const std::string answer = conference.Command(line) + "\n";
        if (send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    if (connection >= 0)
        close(connection);
    conference.Shutdown();
    return 0;
}
