// A call from one media session to another over real UDP sockets on 127.0.0.1: each session
// sends two video sources (our H.264 encoder plug-in in AVC mode, fed ffmpeg's lavfi test
// pattern) and two PCMU sources (a 1 kHz sine) under the ids 1-4, so the same SSRCs travel both
// ways, and receives the other's. What each side decodes is compared with independent results:
// the pictures with the sending encoder's own reconstructions (one slice task, as the encoder
// plug-in's tests compare them), the samples with sox's mu-law round trip of the input. The call
// runs over plain sockets and again over ICE on loopback with SRTP both ways. A third session,
// built the same way, sends to the test's own sockets: ffmpeg decodes its video stream and tshark
// reads its RTP and RTCP; a fourth sends SRTP there, which ffmpeg decodes with an a=crypto line
// holding that session's local key. The sessions are built and run once for the suite; each test
// checks one side of it. ffmpeg, sox and tshark are the oracles: the tests fail when they are
// missing.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "RuxAudioVolumeControl.h"
#include "RuxChildProcess.h"
#include "RuxClient.h"
#include "RuxClientFrameSinks.h"
#include "RuxClientMediaSession.h"
#include "RuxClientSender.h"
#include "RuxClientSessionTesting.h"
#include "RuxG711PlugIn.h"
#include "RuxH264CodecCommonFns_.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxTestClock.h"
#include "RuxTransportReceiverTesting.h"
#include "RuxTsharkDissect.h"
#include "RuxUdpTransport.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"
#include "SrtpPlugIn.h"

namespace
{
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kFrames = 12;
constexpr uint32_t kFps = 30;
constexpr uint32_t kAudioFrames = 25;  // 0.5 s of 20 ms frames
constexpr uint32_t kSamplesPerFrame = 160;
// The call's sources, the same on both sides.
struct SourceRow
{
    uint32_t id;
    RuxSourceType type;
};
constexpr SourceRow kSources[] = {{1, RUX_SOURCETYPE_VIDEO},
                                  {2, RUX_SOURCETYPE_AUDIO},
                                  {3, RUX_SOURCETYPE_VIDEO},
                                  {4, RUX_SOURCETYPE_AUDIO}};
// The third session's: not id 1, which each connection's RTCP receiver member holds, and which
// therefore never says BYE while that member stays.
constexpr SourceRow kWireSources[] = {{3, RUX_SOURCETYPE_VIDEO}, {4, RUX_SOURCETYPE_AUDIO}};
constexpr uint32_t kWireVideo = 3;
constexpr uint32_t kWireSecondary = 13;
constexpr uint32_t kWireAudio = 4;
constexpr uint8_t kVideoPt = 96;
const char* const kCodec = "H264";  // our encoder plug-in in AVC mode

class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxClientInitialize());
        ASSERT_TRUE(RuxH264PlugInInitialize());
        // The display rules read monotonic time; a loaded machine would make them drop pictures
        // that must come out here (they have their own tests on the test clock).
        RuxH264PlugInSetClockRateCheck(false);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, RUX_TIME_INFINITE);
    }
    void TearDown() override
    {
        RuxH264PlugInUninitialize();
        RuxClientUninitialize();
    }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

std::vector<int16_t> ReadS16(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// The visible planes of an encoder picture, packed as framemd5 hashes a decoded one.
std::string PictureMd5(const RuxH264Picture* picture)
{
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < kHeight; ++y)
        bytes.insert(bytes.end(), picture->lumaStart + y * picture->lumaPitch,
                     picture->lumaStart + y * picture->lumaPitch + kWidth);
    for (uint8_t* chroma : picture->chromaStart)
        for (uint32_t y = 0; y < kHeight / 2; ++y)
            bytes.insert(bytes.end(), chroma + y * picture->chromaPitch,
                         chroma + y * picture->chromaPitch + kWidth / 2);
    return cltest::Md5Hex(bytes);
}

// The frame index an elapsed time names (ticks of 1/30 s from the first picture).
size_t FrameOf(RuxTime elapsed)
{
    return static_cast<size_t>(std::llround(static_cast<double>(elapsed) * kFps / 1e9));
}

// One media session of the call and what it saw, by source id.
struct Side
{
    RuxClientMediaSession session;
    bool built = false;
    RuxMediaConnection* video = nullptr;
    RuxMediaConnection* audio = nullptr;
    struct Hook
    {
        Side* side;
        uint32_t id;
    };
    std::map<uint32_t, Hook> hooks;  // the reconstruction hooks' user data (stable addresses)
    std::mutex m;
    std::map<uint32_t, std::vector<std::string>> reconstructions;  // in coding order
    std::map<uint32_t, std::map<size_t, std::string>> pictures;    // by frame index
    size_t duplicatePictures = 0;
    std::map<uint32_t, std::vector<int16_t>> samples;

    static Side* Of(RuxClientMediaSession* s) { return static_cast<Side*>(s->userData); }
    static bool OnMedia(RuxClientMediaSession* s, uint32_t id, void*, void*, uint32_t,
                        RuxFrameBase* frame)
    {
        Side* self = Of(s);
        std::lock_guard<std::mutex> l(self->m);
        if (RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame))
        {
            if (RuxVideoFrameGetInterpolated(video))
                return true;
            const std::string md5 = cltest::Md5Hex(
                cltest::Packed(static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(video))));
            const size_t k = FrameOf(RuxVideoFrameGetCaptureTime(video));
            self->duplicatePictures += self->pictures[id].count(k);
            self->pictures[id][k] = md5;
            return true;
        }
        RuxMediaFrame* audio = RuxFrameBaseGetMediaFrame(frame);
        const RuxPcmFrame* pcm = audio ? RuxMediaFrameGetPcmFrame(audio) : nullptr;
        if (pcm)
            self->samples[id].insert(
                self->samples[id].end(), RuxPcmFrameGetSamplesConst(pcm),
                RuxPcmFrameGetSamplesConst(pcm) + RuxPcmFrameGetNumSamples(pcm));
        return true;
    }
    static void Reconstructed(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
    {
        if (sqLyr != 0)
            return;
        const Hook* hook = static_cast<const Hook*>(userData);
        std::lock_guard<std::mutex> l(hook->side->m);
        hook->side->reconstructions[hook->id].push_back(PictureMd5(picture));
    }
    // Every video source has its pictures and every audio source its samples.
    bool Complete(const SourceRow* rows, size_t count, size_t sampleCount)
    {
        std::lock_guard<std::mutex> l(m);
        for (size_t i = 0; i < count; ++i)
            if (rows[i].type == RUX_SOURCETYPE_VIDEO ? pictures[rows[i].id].size() < kFrames
                                                     : samples[rows[i].id].size() < sampleCount)
                return false;
        return true;
    }
};

// The bound RTP and RTCP ports of a connection.
void PortsOf(RuxMediaConnection* mc, uint16_t* rtp, uint16_t* rtcp)
{
    RuxTransportAddress a;
    ASSERT_TRUE(RuxMediaConnectionGetLocalRtpAddress(mc, &a));
    *rtp = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&a));
    RuxTransportAddressDestruct(&a);
    ASSERT_TRUE(RuxMediaConnectionGetLocalRtcpAddress(mc, &a));
    *rtcp = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&a));
    RuxTransportAddressDestruct(&a);
}

// A UDP socket of the test on 127.0.0.1 that keeps every datagram it is sent.
struct Recorder
{
    int fd = -1;
    uint16_t port = 0;
    std::vector<std::vector<uint8_t>> datagrams;

    Recorder()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        const int size = 1 << 21;
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~Recorder()
    {
        if (fd >= 0)
            close(fd);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    // Takes what has arrived; the number of datagrams kept.
    size_t Drain()
    {
        uint8_t buffer[65536];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            datagrams.emplace_back(buffer, buffer + n);
        return datagrams.size();
    }
};

// One spatial layer of kWidth x kHeight coded by one slice task, without temporal layers and
// graceful degradation, as the encoder plug-in's own comparisons configure it.
bool ConfigureEncoder(RuxH264SvcEncoderPlugIn* p)
{
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264SvcEncoderPlugInGetEncCfg(p, &cfg);
    RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
    RuxH264EncCfgSetNumThreads(&cfg, 1);
    cfg.gd.enable = 0;
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&layer, nullptr};
    RuxH264SvcEncoderPlugInGetSLyrCfg(p, layers);
    layers[1] = nullptr;
    RuxH264EncSLyrCfgSetTMode(&layer, 1);
    const bool set = RuxH264SvcEncoderPlugInSetParams(p, &cfg, layers);
    RuxH264EncSLyrCfgDestruct(&layer);
    RuxH264EncCfgDestruct(&cfg);
    return set;
}

class CallBetweenSessions : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = ::testing::TempDir() + "rux_client_call_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        state_ = std::make_unique<State>();
        State& s = *state_;
        if (!HaveProgram("ffmpeg") || !HaveProgram("sox"))
        {
            s.failure = "ffmpeg and sox are the outside checks of this suite";
            return;
        }
        s.failure = Prepare(s);
        if (s.failure.empty())
            s.failure = BuildCall(s);
        if (s.failure.empty())
            s.failure = RunCall(s);
        if (s.failure.empty())
            s.failure = RunRecorded(s);
        if (s.failure.empty())
            s.failure = RunIceCall(s);
        if (s.failure.empty())
            s.failure = RunSrtpToFfmpeg(s);
    }
    static void TearDownTestSuite()
    {
        if (state_)
        {
            State& s = *state_;
            for (Side* side : {&s.a, &s.b, &s.c, &s.d, &s.e, &s.f})
                if (side->built)
                    RuxClientMediaSessionDestruct(&side->session);
            if (s.udpOk)
                RuxUdpTransportDestruct(&s.udp);
            if (s.srtpOk)
            {
                SrtpFactoryDestruct(&s.srtp);
                SrtpPlugInUninitialize();
            }
        }
        state_.reset();
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override { ASSERT_EQ(state_->failure, "") << state_->failure; }

    struct State
    {
        std::string failure;
        TestLoop loop{"Call loop"};
        RuxUdpTransport udp{};
        bool udpOk = false;
        Side a;
        Side b;
        // A third session built as A, aimed at the test's own sockets: the wire and ffmpeg.
        Side c;
        Recorder videoRtp, videoRtcp, audioRtp, audioRtcp;
        std::vector<uint8_t> energies;            // the element each audio frame should carry
        std::vector<std::vector<uint8_t>> input;  // I420 pictures
        std::vector<int16_t> sine;
        std::vector<int16_t> soxRoundTrip;
        std::vector<std::string> ffmpegMd5s;  // the same sender's stream decoded by ffmpeg
        // The call again over ICE on loopback with SRTP both ways (D controlling, E).
        SrtpFactory srtp{};
        bool srtpOk = false;
        Side d;
        Side e;
        // A session with SRTP aimed at the test's sockets, whose stream ffmpeg decodes with the
        // session's own key.
        Side f;
        Recorder srtpVideoRtp, srtpVideoRtcp, srtpAudioRtp, srtpAudioRtcp;
        std::vector<std::string> srtpFfmpegMd5s;
    };

    // The lavfi pattern as raw I420 pictures, the sine and sox's mu-law round trip of it.
    static std::string Prepare(State& s)
    {
        const std::string yuv = dir_ + "/in.yuv";
        if (RunProgram(
                {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                     ":rate=" + std::to_string(kFps),
                 "-frames:v", std::to_string(kFrames), "-pix_fmt", "yuv420p", "-f", "rawvideo",
                 yuv},
                dir_ + "/lavfi.log") != 0)
            return "lavfi: " + ReadFileText(dir_ + "/lavfi.log");
        const std::vector<uint8_t> all = ReadBytes(yuv);
        const size_t size = kWidth * kHeight * 3 / 2;
        if (all.size() != size * kFrames)
            return "lavfi gave " + std::to_string(all.size()) + " bytes";
        for (uint32_t i = 0; i < kFrames; ++i)
            s.input.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i * size),
                                 all.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
        const uint32_t n = kAudioFrames * kSamplesPerFrame;
        for (uint32_t i = 0; i < n; ++i)
            s.sine.push_back(
                static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000 * i / 8000.0))));
        {
            std::ofstream out(dir_ + "/sine.s16", std::ios::binary);
            for (int16_t v : s.sine)
            {
                const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
                out.write(b, 2);
            }
        }
        const std::vector<std::string> raw = {
            "-t", "s16", "-e", "signed-integer", "-b", "16", "-L", "-r", "8000", "-c", "1"};
        // -D: sox dithers when it narrows samples, which no codec does.
        std::vector<std::string> toUlaw = {"sox", "-D"};
        toUlaw.insert(toUlaw.end(), raw.begin(), raw.end());
        toUlaw.insert(toUlaw.end(),
                      {dir_ + "/sine.s16", "-t", "ul", "-r", "8000", "-c", "1", dir_ + "/sine.ul"});
        std::vector<std::string> back = {"sox",  "-t", "ul", "-r",
                                         "8000", "-c", "1",  dir_ + "/sine.ul"};
        back.insert(back.end(), raw.begin(), raw.end());
        back.push_back(dir_ + "/back.s16");
        if (RunProgram(toUlaw, dir_ + "/sox.log") != 0 || RunProgram(back, dir_ + "/sox.log") != 0)
            return "sox: " + ReadFileText(dir_ + "/sox.log");
        s.soxRoundTrip = ReadS16(dir_ + "/back.s16");
        return "";
    }

    // A session with a video and an audio connection on ephemeral ports of 127.0.0.1, over ICE
    // (controlling or not) or plain sockets, with SRTP (AES_CM_128_HMAC_SHA1_80, its own keys)
    // when asked.
    static bool BuildSide(State& s, Side* side, const char* name, bool ice = false,
                          bool controlling = false, bool srtp = false)
    {
        if (srtp && !s.srtpOk)
        {
            if (!SrtpPlugInInitialize())
                return false;
            if (!SrtpFactoryConstruct(&s.srtp, RuxAllocatorGetDefault()))
            {
                SrtpPlugInUninitialize();
                return false;
            }
            s.srtpOk = true;
        }
        if (!RuxClientMediaSessionConstructWithCrypto(
                &side->session, name, "Call", ice, nullptr, s.loop.Timers(),
                srtp ? SrtpFactoryGetCryptoPlugIn(&s.srtp) : nullptr, RuxAllocatorGetDefault(),
                side))
            return false;
        side->built = true;
        if (ice)
            RuxClientMediaSessionSetIceControlling(&side->session, controlling ? 1 : 0);
        RuxClientMediaSession* session = &side->session;
        // The estimate starts high: seeded from the encoders' minima, it would pace the video
        // slots below what the pictures need (the allocation follows it).
        RuxClientMediaSessionSetSendBandwidthIfNoEstimate(session, 100000000);
        RuxClientMediaSessionSetMediaReceivedCallback(session, Side::OnMedia);
        if (!RuxClientMediaSessionRegisterEncoderPlugIn(session, kCodec,
                                                        RuxH264SvcEncoderPlugInGetOps(), nullptr) ||
            !RuxClientMediaSessionRegisterDecoderPlugIn(session, kCodec,
                                                        RuxH264SvcDecoderPlugInGetOps(), nullptr) ||
            !RuxClientMediaSessionRegisterEncoderPlugIn(session, "PCMU",
                                                        RuxG711EncoderPlugInGetOps(), nullptr) ||
            !RuxClientMediaSessionRegisterDecoderPlugIn(session, "PCMU",
                                                        RuxG711DecoderPlugInGetOps(), nullptr))
            return false;
        RuxTransportAddress any;
        RuxTransportAddressConstructFromString(&any, RuxUdpTransportGetTransport(&s.udp),
                                               "127.0.0.1:0", 11);
        if (ice)
            RuxTransportAddressSetDefault(&any, RUX_TRUE);
        cltest::Description video(RUX_SOURCETYPE_VIDEO, &any, &any, {{kVideoPt, kCodec, 90000}});
        cltest::Description audio(RUX_SOURCETYPE_AUDIO, &any, &any, {{0, "PCMU", 8000}});
        RuxTransportAddressDestruct(&any);
        if (srtp)
        {
            AddSrtp(video.get(), nullptr);
            AddSrtp(audio.get(), nullptr);
        }
        side->video = RuxClientMediaSessionAddMediaConnection(session, video.get());
        side->audio = RuxClientMediaSessionAddMediaConnection(session, audio.get());
        return side->video && side->audio;
    }

    struct Ports
    {
        uint16_t videoRtp, videoRtcp, audioRtp, audioRtcp;
    };
    static Ports PortsOfSide(Side* side)
    {
        Ports p{};
        PortsOf(side->video, &p.videoRtp, &p.videoRtcp);
        PortsOf(side->audio, &p.audioRtp, &p.audioRtcp);
        return p;
    }

    // The far end's ports on 127.0.0.1 as this side's remote connections.
    static void ApplyFarEnd(State& s, Side* side, const Ports& far,
                            const std::vector<uint8_t>* srtpKeyAndSalt = nullptr)
    {
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        std::vector<std::unique_ptr<cltest::Description>> held;
        for (auto [type, rtp, rtcp, codec] :
             {std::tuple{RUX_SOURCETYPE_VIDEO, far.videoRtp, far.videoRtcp,
                         cltest::Description::Codec{kVideoPt, kCodec, 90000}},
              std::tuple{RUX_SOURCETYPE_AUDIO, far.audioRtp, far.audioRtcp,
                         cltest::Description::Codec{0, "PCMU", 8000}}})
        {
            RuxTransport* t = RuxUdpTransportGetTransport(&s.udp);
            const std::string rtpText = "127.0.0.1:" + std::to_string(rtp);
            const std::string rtcpText = "127.0.0.1:" + std::to_string(rtcp);
            RuxTransportAddress rtpAddress;
            RuxTransportAddress rtcpAddress;
            RuxTransportAddressConstructFromString(&rtpAddress, t, rtpText.c_str(), rtpText.size());
            RuxTransportAddressConstructFromString(&rtcpAddress, t, rtcpText.c_str(),
                                                   rtcpText.size());
            held.push_back(std::make_unique<cltest::Description>(
                type, &rtpAddress, &rtcpAddress, std::vector<cltest::Description::Codec>{codec}));
            if (srtpKeyAndSalt)
                AddSrtp(held.back()->get(), srtpKeyAndSalt);
            RuxVector_RuxConnectionPushBack(&remotes, held.back()->get());
            RuxTransportAddressDestruct(&rtpAddress);
            RuxTransportAddressDestruct(&rtcpAddress);
        }
        RuxClientMediaSessionApplyRemoteConnections(&side->session, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
    }

    // AES_CM_128_HMAC_SHA1_80 on both components; the master key (16 bytes) and salt (14
    // bytes) when given.
    static void AddSrtp(RuxConnection* c, const std::vector<uint8_t>* keyAndSalt)
    {
        for (size_t i = 0; i < RuxVector_RuxComponentSize(&c->components); ++i)
        {
            RuxComponent* k = RuxVector_RuxComponentAt(&c->components, i);
            RuxComponentSetEncryptionCStr(k, "AES", "CM", 128);
            RuxComponentSetAuthenticationCStr(k, "SHA-1", "HMAC", 160, 80);
        }
        if (!keyAndSalt)
            return;
        RuxSrtpKeys keys;
        RuxSrtpKeysConstruct(&keys, RuxAllocatorGetDefault());
        RuxMasterKey key;
        RuxMasterKeyConstruct(&key, keyAndSalt->data() + 16, 14, keyAndSalt->data(), 16,
                              RuxAllocatorGetDefault());
        RuxSrtpKeysAddMasterKey(&keys, &key);
        RuxMasterKeyDestruct(&key);
        EXPECT_TRUE(RuxConnectionSetSrtpKeys(c, &keys));
        RuxSrtpKeysDestruct(&keys);
    }

    // The master key and salt of a connection's local description (empty without one).
    static std::vector<uint8_t> LocalKeyAndSalt(RuxMediaConnection* mc)
    {
        std::vector<uint8_t> out;
        RuxConnection c;
        if (!RuxMediaConnectionGetLocalConnection(mc, &c))
            return out;
        const RuxSrtpKeys* keys = RuxConnectionGetSrtpKeys(&c);
        if (keys && RuxSrtpKeysGetCount(keys) > 0)
        {
            const RuxMasterKey* k = RuxSrtpKeysGetMasterKey(keys, 0);
            out.assign(RuxMasterKeyGetKey(k), RuxMasterKeyGetKey(k) + RuxMasterKeyGetKeyLength(k));
            out.insert(out.end(), RuxMasterKeyGetSalt(k),
                       RuxMasterKeyGetSalt(k) + RuxMasterKeyGetSaltLength(k));
        }
        RuxConnectionDestruct(&c);
        return out;
    }

    // Whether ICE has gathered the candidates of both connections; they are then in the local
    // descriptions.
    static bool Gathered(Side* side)
    {
        for (RuxMediaConnection* mc : {side->video, side->audio})
        {
            RuxMutexGuard guard(&mc->rtpSession.mutex);
            if (mc->rtpSession.iceStream.addressGatheringState !=
                RUX_ICE_MEDIA_STREAM_PHASE_Complete)
                return false;
        }
        RuxMediaConnectionFillLocalAddresses(side->video);
        RuxMediaConnectionFillLocalAddresses(side->audio);
        return true;
    }

    // Offer and answer: the other side's local descriptions as this side's remote ones.
    static void ApplyLocalDescriptionsOf(Side* side, Side* other)
    {
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxClientMediaSessionGetLocalConnections(&other->session, &remotes);
        RuxClientMediaSessionApplyRemoteConnections(&side->session, &remotes, true);
        RuxVector_RuxConnectionDestruct(&remotes);
    }

    static bool Connected(Side* side)
    {
        return RuxTestWaitFor(
            [&]
            { return side->video->destinationsSet.load() && side->audio->destinationsSet.load(); },
            5000);
    }

    // Local sources (the wire video source with its secondary id and name) and remote sources
    // under the same ids, their codecs selected, started, the encoders configured.
    static bool RegisterSources(Side* side, const SourceRow* rows, size_t count)
    {
        RuxClientMediaSession* session = &side->session;
        RuxMedia h264;
        RuxMediaConstruct(&h264, kVideoPt, kCodec, RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&h264, 90000);
        RuxMedia pcmu;
        RuxMediaConstruct(&pcmu, 0, "PCMU", RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&pcmu, 8000);
        RuxMediaSetChannels(&pcmu, 1);
        bool ok = true;
        for (size_t i = 0; ok && i < count; ++i)
        {
            const SourceRow& row = rows[i];
            const bool video = row.type == RUX_SOURCETYPE_VIDEO;
            RuxSource source;
            RuxSourceConstruct(&source, row.type, row.id, RuxAllocatorGetDefault());
            if (video && row.id == kWireVideo && rows == kWireSources)
            {
                RuxSourceSetSecondaryId(&source, kWireSecondary);
                RuxSourceSetNameCStr(&source, "Camera");
            }
            uint32_t status = 99;
            ok = RuxClientMediaSessionRegisterLocalSource(session, &source, nullptr, &status) &&
                 RuxClientMediaSessionRegisterRemoteSource(session, &source, nullptr) &&
                 RuxClientMediaSessionSelectCodec(session, row.id, video ? &h264 : &pcmu);
            RuxSourceDestruct(&source);
            if (!ok)
                break;
            const RuxSize size{kWidth, kHeight};
            const uint32_t fps = kFps;
            RuxClientMediaSessionStartLocalSource(session, row.id, video ? &size : nullptr,
                                                  video ? &fps : nullptr);
            if (!video)
                continue;
            // The installed encoder, configured as the reconstructions are compared:
            // synchronous, one slice task, its reconstructions recorded.
            RuxClientSender* sender = RuxClientMediaSessionGetSender(session, row.id);
            RuxEncoder* encoder = RuxClientSenderGetEncoder(sender);
            RuxClientSenderRelease(sender);
            ok = encoder != nullptr;
            if (!ok)
                break;
            RuxH264SvcEncoderPlugIn* p = RuxH264SvcEncoderPlugInFromEncoder(encoder);
            RuxH264SvcEncoderPlugInSetSynchronous(p, 1);
            ok = ConfigureEncoder(p);
            side->hooks[row.id] = Side::Hook{side, row.id};
            RuxH264EncoderSetReconstructionHook_(&p->encoder, Side::Reconstructed,
                                                 &side->hooks[row.id]);
            RuxClientSenderPutEncoder(nullptr, encoder);
        }
        RuxMediaDestruct(&h264);
        RuxMediaDestruct(&pcmu);
        return ok;
    }

    static std::string BuildCall(State& s)
    {
        if (!s.loop.ok)
            return "no socket/timer loop";
        if (!RuxUdpTransportConstruct(&s.udp, s.loop.Engine(), RuxAllocatorGetDefault()))
            return "no UDP transport";
        s.udpOk = true;
        if (!BuildSide(s, &s.a, "a@example.net") || !BuildSide(s, &s.b, "b@example.net"))
            return "a session or its connections could not be built";
        ApplyFarEnd(s, &s.a, PortsOfSide(&s.b));
        ApplyFarEnd(s, &s.b, PortsOfSide(&s.a));
        if (!Connected(&s.a) || !Connected(&s.b))
            return "the connections never connected";
        if (!RegisterSources(&s.a, kSources, std::size(kSources)) ||
            !RegisterSources(&s.b, kSources, std::size(kSources)))
            return "sources could not be registered, selected or configured";
        return "";
    }

    static int32_t SendPicture(Side* side, uint32_t id, const std::vector<uint8_t>& i420,
                               uint32_t index)
    {
        RuxAllocator* a = RuxAllocatorGetDefault();
        RuxYuv420Image image;
        if (!RuxYuv420ImageConstruct(&image, kWidth, kHeight, a, a))
            return -1;
        RuxYuv420ImageMakeExclusive(&image);
        const uint8_t* at = i420.data();
        for (RuxPlane* plane : {&image.y, &image.u, &image.v})
        {
            const uint64_t w = RuxPlaneGetWidth(plane);
            for (uint64_t y = 0; y < RuxPlaneGetHeight(plane); ++y, at += w)
                std::memcpy(plane->startPixel + y * RuxPlaneGetPitch(plane), at, w);
        }
        RuxVideoFrame frame;
        RuxVideoFrameConstruct(&frame, &image, 1, 1, RuxTimeFromSeconds(1) * index / kFps, 0, a);
        const int32_t result = RuxClientMediaSessionSendFrame(&side->session, id, &frame.base);
        RuxVideoFrameDestruct(&frame);
        RuxYuv420ImageDestruct(&image);
        return result;
    }

    static int32_t SendSamples(Side* side, uint32_t id, const int16_t* samples, uint32_t index)
    {
        RuxAllocator* a = RuxAllocatorGetDefault();
        RuxPcmFrame pcm;
        RuxPcmFrameConstruct(&pcm, 16, 8000, 1, a);
        RuxPcmFrameSetSamples(&pcm, kSamplesPerFrame, samples);
        RuxMediaFrame frame;
        RuxMediaFrameConstruct(&frame, &pcm, 0, RuxTimeFromMilliseconds(20) * index, a);
        RuxPcmFrameDestruct(&pcm);
        const int32_t result =
            RuxClientMediaSessionSendFrame(&side->session, id, RuxMediaFrameGetFrameBase(&frame));
        RuxMediaFrameDestruct(&frame);
        return result;
    }

    // Step i of the input through every source of the rows: picture i (kFrames gives the first
    // again, which only pushes the last compared one out of the decoder) and sample block i.
    static std::string SendStep(State& s, Side* side, const SourceRow* rows, size_t count,
                                uint32_t i)
    {
        for (size_t r = 0; r < count; ++r)
        {
            const SourceRow& row = rows[r];
            if (row.type == RUX_SOURCETYPE_VIDEO && i <= kFrames &&
                SendPicture(side, row.id, s.input[i % kFrames], i) != 0)
                return "a picture of source " + std::to_string(row.id) + " was refused";
            if (row.type == RUX_SOURCETYPE_AUDIO && i < kAudioFrames &&
                SendSamples(side, row.id, s.sine.data() + i * kSamplesPerFrame, i) != 0)
                return "a sample block of source " + std::to_string(row.id) + " was refused";
        }
        return "";
    }

    // Both sides send every picture and every sample block, then wait until the other has them.
    static std::string RunCall(State& s) { return RunBoth(s, &s.a, &s.b); }

    static std::string RunBoth(State& s, Side* x, Side* y)
    {
        for (uint32_t i = 0; i <= std::max(kFrames, kAudioFrames); ++i)
            for (Side* side : {x, y})
            {
                const std::string failure = SendStep(s, side, kSources, std::size(kSources), i);
                if (!failure.empty())
                    return failure;
            }
        const bool arrived = RuxTestWaitFor(
            [&]
            {
                return x->Complete(kSources, std::size(kSources), s.sine.size()) &&
                       y->Complete(kSources, std::size(kSources), s.sine.size());
            },
            10000);
        return arrived ? "" : "not every picture and sample block arrived";
    }

    // Session C sends the same pictures and samples to the test's sockets, then unregisters its
    // sources (BYE); ffmpeg decodes the recorded video stream. Its sources are registered before
    // it connects, so the first RTCP report carries their SDES items.
    static std::string RunRecorded(State& s)
    {
        for (Recorder* r : {&s.videoRtp, &s.videoRtcp, &s.audioRtp, &s.audioRtcp})
            if (r->port == 0)
                return "no recording socket";
        if (!BuildSide(s, &s.c, "c@example.net") ||
            !RegisterSources(&s.c, kWireSources, std::size(kWireSources)))
            return "session C could not be built or its sources registered";
        ApplyFarEnd(s, &s.c,
                    Ports{s.videoRtp.port, s.videoRtcp.port, s.audioRtp.port, s.audioRtcp.port});
        if (!Connected(&s.c))
            return "session C did not connect";
        for (uint32_t i = 0; i <= std::max(kFrames, kAudioFrames); ++i)
        {
            if (i < kAudioFrames)
            {
                const int16_t* block = s.sine.data() + i * kSamplesPerFrame;
                const int32_t volume = RuxVolumeAdjustGetVolume(block, kSamplesPerFrame, 1, true);
                s.energies.push_back(static_cast<uint8_t>(0x80 | -std::clamp(volume, -127, 0)));
            }
            const std::string failure = SendStep(s, &s.c, kWireSources, std::size(kWireSources), i);
            if (!failure.empty())
                return failure;
        }
        RuxClientSender* sender = RuxClientMediaSessionGetSender(&s.c.session, kWireVideo);
        RuxClientSenderStatistics stats;
        RuxClientSenderGetStatistics(sender, &stats);
        RuxClientSenderRelease(sender);
        if (!RuxTestWaitFor(
                [&] {
                    return s.videoRtp.Drain() >= stats.packetsSent &&
                           s.audioRtp.Drain() >= kAudioFrames;
                },
                5000))
            return "C's packets did not all arrive";
        // Unregistration says BYE for both ids of the video source and for the audio source.
        const size_t rtcpBefore = s.videoRtcp.Drain() + s.audioRtcp.Drain();
        RuxClientMediaSessionUnregisterLocalSource(&s.c.session, kWireVideo);
        RuxClientMediaSessionUnregisterLocalSource(&s.c.session, kWireAudio);
        if (!RuxTestWaitFor(
                [&] { return s.videoRtcp.Drain() + s.audioRtcp.Drain() >= rtcpBefore + 2; }, 5000))
            return "no BYE arrived";
        return DecodeWithFfmpeg(s);
    }

    // The call over ICE on loopback, SRTP on every connection of both sides: D offers and
    // controls, E answers.
    static std::string RunIceCall(State& s)
    {
        if (!BuildSide(s, &s.d, "d@example.net", true, true, true) ||
            !BuildSide(s, &s.e, "e@example.net", true, false, true))
            return "an ICE session could not be built";
        if (!RuxTestWaitFor([&] { return Gathered(&s.d) && Gathered(&s.e); }, 10000))
            return "ICE gathered no candidates";
        ApplyLocalDescriptionsOf(&s.e, &s.d);
        ApplyLocalDescriptionsOf(&s.d, &s.e);
        if (!Connected(&s.d) || !Connected(&s.e))
            return "ICE checks did not complete";
        if (!RegisterSources(&s.d, kSources, std::size(kSources)) ||
            !RegisterSources(&s.e, kSources, std::size(kSources)))
            return "sources of the ICE call could not be registered";
        return RunBoth(s, &s.d, &s.e);
    }

    // A session with SRTP sends the wire sources to the test's sockets; ffmpeg decodes the
    // recorded stream with an a=crypto line holding the session's local key.
    static std::string RunSrtpToFfmpeg(State& s)
    {
        for (Recorder* r : {&s.srtpVideoRtp, &s.srtpVideoRtcp, &s.srtpAudioRtp, &s.srtpAudioRtcp})
            if (r->port == 0)
                return "no recording socket";
        if (!BuildSide(s, &s.f, "f@example.net", false, false, true) ||
            !RegisterSources(&s.f, kWireSources, std::size(kWireSources)))
            return "the SRTP session could not be built or its sources registered";
        std::vector<uint8_t> farKey(30);
        for (size_t i = 0; i < farKey.size(); ++i) farKey[i] = static_cast<uint8_t>(5 * i + 3);
        ApplyFarEnd(s, &s.f,
                    Ports{s.srtpVideoRtp.port, s.srtpVideoRtcp.port, s.srtpAudioRtp.port,
                          s.srtpAudioRtcp.port},
                    &farKey);
        if (!Connected(&s.f))
            return "the SRTP session did not connect";
        for (uint32_t i = 0; i <= std::max(kFrames, kAudioFrames); ++i)
        {
            const std::string failure = SendStep(s, &s.f, kWireSources, std::size(kWireSources), i);
            if (!failure.empty())
                return failure;
        }
        RuxClientSender* sender = RuxClientMediaSessionGetSender(&s.f.session, kWireVideo);
        RuxClientSenderStatistics stats;
        RuxClientSenderGetStatistics(sender, &stats);
        RuxClientSenderRelease(sender);
        if (!RuxTestWaitFor([&] { return s.srtpVideoRtp.Drain() >= stats.packetsSent; }, 5000))
            return "the SRTP packets did not all arrive";
        const std::vector<uint8_t> key = LocalKeyAndSalt(s.f.video);
        if (key.size() != 30)
            return "no local SRTP key";
        return DecodeWithFfmpeg(s, s.srtpVideoRtp.datagrams,
                                "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + Base64(key) + "\n",
                                &s.srtpFfmpegMd5s);
    }

    static std::string Base64(const std::vector<uint8_t>& bytes)
    {
        static const char* alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < bytes.size(); i += 3)
        {
            const uint32_t n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                               (i + 2 < bytes.size() ? bytes[i + 2] : 0);
            out += alphabet[n >> 18 & 63];
            out += alphabet[n >> 12 & 63];
            out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
            out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
        }
        return out;
    }

    static std::string DecodeWithFfmpeg(State& s)
    {
        return DecodeWithFfmpeg(s, s.videoRtp.datagrams, "", &s.ffmpegMd5s);
    }

    // ffmpeg on an SDP of the stream (SRTP when a crypto line is given), fed the recorded video
    // datagrams at once.
    static std::string DecodeWithFfmpeg(State&, const std::vector<std::vector<uint8_t>>& datagrams,
                                        const std::string& cryptoLine,
                                        std::vector<std::string>* md5s)
    {
        uint16_t port = 0;
        {
            Recorder probe;  // a free port for ffmpeg, given up just before it binds
            port = probe.port;
        }
        const std::string sdp = dir_ + "/s.sdp";
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=call\nc=IN IP4 127.0.0.1\nt=0 0\n"
                           << "m=video " << port
                           << (cryptoLine.empty() ? " RTP/AVP " : " RTP/SAVP ") << int{kVideoPt}
                           << "\n"
                           << cryptoLine << "a=rtpmap:" << int{kVideoPt} << " H264/90000\n"
                           << "a=fmtp:" << int{kVideoPt} << " packetization-mode=1\n";
        const std::string md5Path = dir_ + "/out.md5";
        // Probing stops at the first packets and nothing waits for reordering: the whole stream
        // arrives at once and nothing follows it.
        ChildProcess ffmpeg({"ffmpeg",
                             "-nostdin",
                             "-v",
                             "error",
                             "-protocol_whitelist",
                             "file,udp,rtp,srtp",
                             "-analyzeduration",
                             "0",
                             "-probesize",
                             "32",
                             "-max_delay",
                             "0",
                             "-reorder_queue_size",
                             "0",
                             "-threads",
                             "1",
                             "-i",
                             sdp,
                             "-frames:v",
                             std::to_string(kFrames),
                             "-f",
                             "framemd5",
                             "-y",
                             md5Path},
                            dir_ + "/ffmpeg.log");
        if (!RuxTestWaitFor([&] { return UdpPortBound(port); }, 20000))
            return "ffmpeg never listened: " + ReadFileText(dir_ + "/ffmpeg.log");
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const std::vector<uint8_t>& d : datagrams)
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        close(fd);
        // Our own kill timer: ffmpeg ends by itself after kFrames pictures.
        if (!RuxTestWaitFor([&] { return !ffmpeg.Running(); }, 15000))
        {
            ffmpeg.Stop(SIGKILL);
            return "ffmpeg did not end: " + ReadFileText(dir_ + "/ffmpeg.log");
        }
        std::istringstream lines(ReadFileText(md5Path));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                md5s->push_back(line.substr(line.rfind(',') + 2));
        return "";
    }

    // True once a UDP socket is bound to the port (/proc/net/udp lists it in hex).
    static bool UdpPortBound(uint16_t port)
    {
        char needle[8];
        std::snprintf(needle, sizeof needle, ":%04X ", port);
        return ReadFileText("/proc/net/udp").find(needle) != std::string::npos;
    }

    // tshark's view of C's datagrams: RTP of both connections, or RTCP of both.
    static std::vector<TsharkDissection> Dissect(bool rtcp, const std::vector<std::string>& fields)
    {
        std::vector<TsharkDatagram> datagrams;
        for (const Recorder* r :
             rtcp ? std::vector<const Recorder*>{&state_->videoRtcp, &state_->audioRtcp}
                  : std::vector<const Recorder*>{&state_->videoRtp, &state_->audioRtp})
            for (const auto& d : r->datagrams) datagrams.push_back({d, rtcp});
        std::vector<TsharkDissection> out;
        std::string error;
        EXPECT_TRUE(RuxTsharkDissect(datagrams, fields, 40000, dir_, &out, &error)) << error;
        EXPECT_EQ(out.size(), datagrams.size());
        return out;
    }

    static std::string dir_;
    static std::unique_ptr<State> state_;
};
std::string CallBetweenSessions::dir_;
std::unique_ptr<CallBetweenSessions::State> CallBetweenSessions::state_;

TEST_F(CallBetweenSessions, EachSidesPicturesEqualTheOthersReconstructions)
{
    State& s = *state_;
    const std::tuple<Side*, Side*, const char*> directions[] = {
        {&s.b, &s.a, "UDP, A to B"},
        {&s.a, &s.b, "UDP, B to A"},
        {&s.e, &s.d, "ICE and SRTP, D to E"},
        {&s.d, &s.e, "ICE and SRTP, E to D"}};
    for (auto [receiver, sender, what] : directions)
    {
        SCOPED_TRACE(what);
        // Copies taken under one side's lock at a time.
        std::map<uint32_t, std::vector<std::string>> reconstructions;
        std::map<uint32_t, std::map<size_t, std::string>> pictures;
        {
            std::lock_guard<std::mutex> l(sender->m);
            reconstructions = sender->reconstructions;
        }
        {
            std::lock_guard<std::mutex> l(receiver->m);
            pictures = receiver->pictures;
            EXPECT_EQ(receiver->duplicatePictures, 0u);
        }
        for (const SourceRow& row : kSources)
        {
            if (row.type != RUX_SOURCETYPE_VIDEO)
                continue;
            SCOPED_TRACE(row.id);
            const std::vector<std::string>& made = reconstructions[row.id];
            std::map<size_t, std::string>& shown = pictures[row.id];
            ASSERT_GE(made.size(), static_cast<size_t>(kFrames));
            for (uint32_t k = 0; k < kFrames; ++k)
            {
                ASSERT_EQ(shown.count(k), 1u) << "picture " << k;
                EXPECT_EQ(shown[k], made[k]) << "picture " << k;
            }
        }
    }
}

TEST_F(CallBetweenSessions, EachSidesSamplesEqualSoxsMuLawRoundTripOfTheSine)
{
    ASSERT_EQ(state_->soxRoundTrip.size(), state_->sine.size());
    for (Side* receiver : {&state_->a, &state_->b, &state_->d, &state_->e})
    {
        std::lock_guard<std::mutex> l(receiver->m);
        for (const SourceRow& row : kSources)
        {
            if (row.type != RUX_SOURCETYPE_AUDIO)
                continue;
            SCOPED_TRACE(row.id);
            ASSERT_EQ(receiver->samples[row.id].size(), state_->soxRoundTrip.size());
            EXPECT_TRUE(receiver->samples[row.id] == state_->soxRoundTrip);
        }
    }
}

TEST_F(CallBetweenSessions, FfmpegDecodesTheThirdSessionsStreamToItsReconstructions)
{
    State& s = *state_;
    std::lock_guard<std::mutex> l(s.c.m);
    ASSERT_EQ(s.ffmpegMd5s.size(), static_cast<size_t>(kFrames))
        << ReadFileText(dir_ + "/ffmpeg.log");
    const std::vector<std::string>& made = s.c.reconstructions[kWireVideo];
    ASSERT_GE(made.size(), static_cast<size_t>(kFrames));
    for (uint32_t k = 0; k < kFrames; ++k) EXPECT_EQ(s.ffmpegMd5s[k], made[k]) << "picture " << k;
}

TEST_F(CallBetweenSessions, FfmpegDecodesAnSrtpStreamWithTheSessionsLocalKey)
{
    State& s = *state_;
    std::lock_guard<std::mutex> l(s.f.m);
    ASSERT_EQ(s.srtpFfmpegMd5s.size(), static_cast<size_t>(kFrames))
        << ReadFileText(dir_ + "/ffmpeg.log");
    const std::vector<std::string>& made = s.f.reconstructions[kWireVideo];
    ASSERT_GE(made.size(), static_cast<size_t>(kFrames));
    for (uint32_t k = 0; k < kFrames; ++k)
        EXPECT_EQ(s.srtpFfmpegMd5s[k], made[k]) << "picture " << k;
    // The parameter sets, the same from C's encoder and F's, went out in the clear from C and
    // encrypted from F (RFC 3711: the payload enciphered, a 10-byte tag appended).
    auto payloadOf = [](const std::vector<uint8_t>& d, size_t tag)
    {
        size_t header = 12;
        if (d.size() >= 16 && (d[0] & 0x10))
            header += 4 + 4 * (size_t{d[14]} << 8 | d[15]);
        return d.size() >= header + tag ? std::vector<uint8_t>(d.begin() + header, d.end() - tag)
                                        : std::vector<uint8_t>();
    };
    ASSERT_GE(s.srtpVideoRtp.datagrams.size(), 2u);
    ASSERT_GE(s.videoRtp.datagrams.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const std::vector<uint8_t> plain = payloadOf(s.videoRtp.datagrams[i], 0);
        const std::vector<uint8_t> secret = payloadOf(s.srtpVideoRtp.datagrams[i], 10);
        ASSERT_FALSE(plain.empty());
        EXPECT_TRUE((plain[0] & 0x1F) == 7 || (plain[0] & 0x1F) == 8) << i;  // SPS, PPS
        ASSERT_EQ(secret.size(), plain.size()) << i;
        EXPECT_NE(secret, plain) << i;
    }
}

TEST_F(CallBetweenSessions, TsharkShowsTheRtpHeadersAndExtensionElementsWeSent)
{
    typedef std::vector<std::string> V;
    const std::vector<TsharkDissection> d =
        Dissect(false, {"rtp.seq", "rtp.timestamp", "rtp.marker", "rtp.ssrc", "rtp.p_type",
                        "rtp.ext.profile", "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.len",
                        "rtp.ext.rfc5285.data"});
    const std::string tfrc = std::to_string(RuxMediaConnectionGetExtensionHeaderId(
        state_->c.video, RUX_MEDIA_CONNECTION_EXTENSION_TFRC));
    const std::string ssq = std::to_string(RuxMediaConnectionGetExtensionHeaderId(
        state_->c.video, RUX_MEDIA_CONNECTION_EXTENSION_SESSION_SEQUENCE));
    const std::string energy = std::to_string(RuxMediaConnectionGetExtensionHeaderId(
        state_->c.audio, RUX_MEDIA_CONNECTION_EXTENSION_ENERGY));
    struct Stream
    {
        uint32_t ssrc;
        std::string payloadType;
        uint32_t step;
    };
    const Stream streams[] = {{kWireVideo, std::to_string(kVideoPt), 90000 / kFps},
                              {kWireAudio, "0", kSamplesPerFrame}};
    for (const Stream& stream : streams)
    {
        SCOPED_TRACE(stream.ssrc);
        std::vector<const TsharkDissection*> packets;
        for (const TsharkDissection& p : d)
        {
            EXPECT_FALSE(p.malformed);
            EXPECT_FALSE(p.expertError);
            if (!p["rtp.ssrc"].empty() && std::stoul(p["rtp.ssrc"][0], nullptr, 0) == stream.ssrc)
                packets.push_back(&p);
        }
        const bool video = stream.ssrc == kWireVideo;
        ASSERT_EQ(packets.size() >= (video ? kFrames + 1 : kAudioFrames), true) << packets.size();
        const unsigned long first = std::stoul((*packets[0])["rtp.seq"].at(0));
        EXPECT_LE(first - 1, 32767u);  // drawn below 32768, advanced before the first packet
        size_t frames = 1;
        for (size_t i = 0; i < packets.size(); ++i)
        {
            SCOPED_TRACE(i);
            const TsharkDissection& p = *packets[i];
            EXPECT_EQ(p["rtp.seq"], V{std::to_string((first + i) % 65536)});
            EXPECT_EQ(p["rtp.p_type"], V{stream.payloadType});
            EXPECT_EQ(p["rtp.ext.profile"], V{"0xbede"});
            // Our elements first (audio: its energy), then TFRC and the session sequence.
            const V ids = video ? V{tfrc, ssq} : V{energy, tfrc, ssq};
            const V lengths = video ? V{"7", "3"} : V{"1", "7", "3"};
            EXPECT_EQ(p["rtp.ext.rfc5285.id"], ids);
            EXPECT_EQ(p["rtp.ext.rfc5285.len"], lengths);
            ASSERT_EQ(p["rtp.ext.rfc5285.data"].size(), ids.size());
            if (!video)
            {
                char text[3];
                std::snprintf(text, sizeof text, "%02x", state_->energies.at(i));
                EXPECT_EQ(p["rtp.ext.rfc5285.data"][0], text) << "the frame's energy";
            }
            const uint32_t ts = static_cast<uint32_t>(std::stoul(p["rtp.timestamp"].at(0)));
            const bool last = i + 1 == packets.size();
            const uint32_t nextTs =
                last ? ts
                     : static_cast<uint32_t>(std::stoul((*packets[i + 1])["rtp.timestamp"].at(0)));
            if (video)
            {
                // The marker closes each frame; the next frame is 3000 ticks on.
                EXPECT_EQ(p["rtp.marker"], V{last || nextTs != ts ? "1" : "0"});
                if (!last && nextTs != ts)
                {
                    EXPECT_EQ(nextTs - ts, stream.step);
                    ++frames;
                }
            }
            else if (!last)
            {
                EXPECT_EQ(nextTs - ts, stream.step);
            }
        }
        if (video)
        {
            EXPECT_EQ(frames, kFrames + 1u);
        }
    }
}

TEST_F(CallBetweenSessions, TsharkShowsSdesItemsForBothIdsAndAByeForEach)
{
    const std::vector<TsharkDissection> d =
        Dissect(true, {"rtcp.pt", "rtcp.sdes.type", "rtcp.sdes.text", "rtcp.ssrc.identifier"});
    // The SDES items of each chunk's SSRC, and the SSRCs a BYE names. C receives nothing, so
    // its reports hold no blocks: tshark's SSRC identifiers are the SDES chunks' (each ended by
    // an item of type 0), then the BYE's.
    typedef std::vector<std::pair<std::string, std::string>> Items;
    std::map<unsigned long, Items> items;
    std::set<unsigned long> byes;
    for (const TsharkDissection& p : d)
    {
        EXPECT_FALSE(p.malformed);
        const auto& identifiers = p["rtcp.ssrc.identifier"];
        const auto& texts = p["rtcp.sdes.text"];
        size_t chunk = 0;
        size_t text = 0;
        for (const std::string& type : p["rtcp.sdes.type"])
        {
            if (type == "0")
                ++chunk;
            else if (chunk < identifiers.size() && text < texts.size())
                items[std::stoul(identifiers[chunk], nullptr, 0)].emplace_back(type, texts[text++]);
        }
        if (std::count(p["rtcp.pt"].begin(), p["rtcp.pt"].end(), "203") > 0)
            for (size_t i = chunk; i < identifiers.size(); ++i)
                byes.insert(std::stoul(identifiers[i], nullptr, 0));
    }
    auto has = [&](unsigned long ssrc, const char* type, const char* text)
    {
        const Items& list = items[ssrc];
        return std::count(list.begin(), list.end(),
                          std::pair<std::string, std::string>{type, text}) > 0;
    };
    EXPECT_TRUE(has(kWireVideo, "1", "c@example.net"));
    EXPECT_TRUE(has(kWireVideo, "2", "Camera"));
    EXPECT_TRUE(has(kWireSecondary, "1", "c@example.net"));
    EXPECT_TRUE(has(kWireAudio, "1", "c@example.net"));
    EXPECT_TRUE(has(kWireAudio, "2", "c@example.net")) << "no name: the canonical name";
    EXPECT_EQ(byes, (std::set<unsigned long>{kWireVideo, kWireSecondary, kWireAudio}));
}
}  // namespace
