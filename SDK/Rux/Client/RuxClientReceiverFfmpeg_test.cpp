// End to end against outside senders on 127.0.0.1: ffmpeg's RTP muxer sends a libx264 stream and
// a PCMU sine into a media session over real UDP sockets; what comes out of the media-received
// callback is compared with ffmpeg's own decode (per-frame MD5s) and with sox's decoding of the
// mu-law bytes ffmpeg wrote in the same run. ffmpeg and sox are the oracles: the tests fail when
// they are missing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "RuxAudioVolumeControl.h"
#include "RuxChildProcess.h"
#include "RuxClient.h"
#include "RuxClientFrameSinks.h"
#include "RuxClientMediaSession.h"
#include "RuxClientReceiver.h"
#include "RuxClientSessionTesting.h"
#include "RuxG711PlugIn.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxLogCapture.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxTransportReceiverTesting.h"
#include "RuxUdpTransport.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"
#include "SrtpPlugIn.h"

namespace
{
using cltest::Sink;

// The picture size goes only into the encoder's command line. kFrames is both the number of
// pictures encoded and the number the video tests expect back, so a change here reaches both
// sides.
constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kFrames = 30;
// 90000 / 25 = 3600 ticks of the 90 kHz RTP video clock per picture. The 25 must stay equal to the
// rate given to testsrc, or elapsed times no longer divide into frame numbers.
constexpr uint32_t kTicksPerFrame = 90000 / 25;
// Both SSRCs are handed to ffmpeg as decimal text (this one as 305441741) and must fit a signed
// 32-bit integer, because its ssrc option has that range. The same constants go to Register, which
// ties the stream to its receiver.
constexpr uint32_t kVideoSsrc = 0x1234ABCD;
constexpr uint32_t kAudioSsrc = 0x0A0D10;

class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxClientInitialize());
        ASSERT_TRUE(RuxH264PlugInInitialize());
        // The display rules read monotonic time; a loaded machine would make them drop frames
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
// The static initializer registers the environment before RUN_ALL_TESTS, which googletest
// requires. Googletest then owns the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// A file that cannot be opened yields an empty vector rather than an error, so the caller has to
// check the size it gets.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

// The suite makes the reference stream and its MD5s once, then every test builds its own transport
// and session. A test calls Build, then Connect to learn the ports, then registers the decoder
// plug-in and the source, and only then starts ffmpeg, so that the first packet already finds its
// receiver. Results gather in sink, which the media-received callback fills.
class ReceiverFfmpegTest : public ::testing::Test
{
protected:
    // The video stream and ffmpeg's per-frame MD5s of it, made once for the suite.
    static void SetUpTestSuite()
    {
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = ::testing::TempDir() + "rux_client_ffmpeg_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        // The early returns here report nothing themselves. They leave md5s_ short, and SetUp then
        // fails each test with a message.
        if (!HaveProgram("ffmpeg"))
            return;
        const std::string stream = dir_ + "/s.264";
        // With keyint=12 key frames are at most 12 pictures apart, and bframes=0 makes decoding
        // order equal display order.
        if (RunProgram(
                {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                     ":rate=25",
                 "-frames:v", std::to_string(kFrames), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                 "-x264-params", "keyint=12:bframes=0", stream},
                dir_ + "/enc.log") != 0)
            return;
        // The reference is ffmpeg's decode of the encoded stream, not the testsrc pictures, since
        // the encoding is lossy. H.264 decoding is exact to the bit, so a correct decoder must
        // give the same MD5s.
        if (RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", stream,
                        "-f", "framemd5", dir_ + "/s.md5"},
                       dir_ + "/md5.log") != 0)
            return;
        std::istringstream lines(ReadFileText(dir_ + "/s.md5"));
        for (std::string line; std::getline(lines, line);)
        {
            if (line.empty() || line[0] == '#')
                continue;
            // The hash is the last field of a framemd5 line, after a comma and a space. In "0, 3,
            // 3, 1, 152064, <md5>" the + 2 skips both characters. Header lines begin with '#' and
            // were passed over above.
            md5s_.push_back(line.substr(line.rfind(',') + 2));
        }
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    void SetUp() override
    {
        ASSERT_TRUE(HaveProgram("ffmpeg")) << "ffmpeg is the outside check of this test";
        // Catches an encode or decode run that failed or gave too few pictures. The comparisons
        // index md5s_ by frame number and rely on all 30 entries.
        ASSERT_EQ(md5s_.size(), static_cast<size_t>(kFrames)) << ReadFileText(dir_ + "/enc.log");
        ASSERT_TRUE(loop.ok);
        ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        // The counter is static and outlives a test, so each test starts it from zero.
        decodersCreated_ = 0;
    }
    void TearDown() override
    {
        // The session goes first, while the transport its connections run on and the crypto
        // plug-in it was given still exist. The flags keep TearDown from destructing what Build
        // never constructed.
        if (sessionOk_)
            RuxClientMediaSessionDestruct(&session);
        RuxUdpTransportDestruct(&udp);
        if (srtpOk_)
        {
            SrtpFactoryDestruct(&srtp_);
            SrtpPlugInUninitialize();
        }
    }
    // The session, with the SRTP plug-in when asked.
    bool Build(bool withSrtp = false)
    {
        // Stays null without SRTP, and the session is then constructed without a crypto plug-in.
        RuxCryptoPlugIn* crypto = nullptr;
        if (withSrtp)
        {
            if (!SrtpPlugInInitialize())
                return false;
            if (!SrtpFactoryConstruct(&srtp_, RuxAllocatorGetDefault()))
            {
                // srtpOk_ is still false at this point, so TearDown would not undo the
                // initialization.
                SrtpPlugInUninitialize();
                return false;
            }
            // Set before the session is constructed, so TearDown also cleans up the factory when
            // the session's construction fails.
            srtpOk_ = true;
            crypto = SrtpFactoryGetCryptoPlugIn(&srtp_);
        }
        if (!RuxClientMediaSessionConstructWithCrypto(&session, "me@example.net", "Ffmpeg", false,
                                                      nullptr, loop.Timers(), crypto,
                                                      RuxAllocatorGetDefault(), &sink))
            return false;
        sessionOk_ = true;
        RuxClientMediaSessionSetMediaReceivedCallback(&session, Sink::OnMedia);
        // The lambda captures nothing, so it converts to a plain function pointer. That is why
        // decodersCreated_ is a static member, and it is atomic because the callback need not run
        // on the test's thread.
        RuxClientMediaSessionSetDecoderCreatedCallback(
            &session, [](RuxClientMediaSession*, uint32_t, RuxDecoder*, void*, void*)
            { ++decodersCreated_; });
        return true;
    }

    // A connection on two ephemeral ports, the far end's destination on 127.0.0.1.
    RuxMediaConnection* Connect(RuxSourceType type, cltest::Description::Codec codec,
                                uint16_t* rtpPort, uint16_t* rtcpPort,
                                const std::vector<uint8_t>* srtpKeyAndSalt = nullptr)
    {
        RuxTransport* t = RuxUdpTransportGetTransport(&udp);
        RuxTransportAddress any;
        // Port 0 lets the system pick a free port for RTP and for RTCP, so parallel runs do not
        // collide. The 11 is the length of the address text.
        RuxTransportAddressConstructFromString(&any, t, "127.0.0.1:0", 11);
        cltest::Description local(type, &any, &any, {codec});
        // The local description names the algorithms without a key. Only the remote one carries
        // the master key, because incoming packets are unprotected with the sender's key.
        if (srtpKeyAndSalt)
            AddSrtp(local.get(), nullptr);
        RuxMediaConnection* mc = RuxClientMediaSessionAddMediaConnection(&session, local.get());
        RuxTransportAddress far;
        RuxTransportAddressConstructFromString(&far, t, "127.0.0.1:9", 11);
        cltest::Description remote(type, &far, &far, {codec});
        if (srtpKeyAndSalt)
            AddSrtp(remote.get(), srtpKeyAndSalt);
        // Both addresses are destructed before the null check, so the early return leaves neither
        // behind.
        RuxTransportAddressDestruct(&far);
        RuxTransportAddressDestruct(&any);
        if (!mc)
            return nullptr;
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxVector_RuxConnectionPushBack(&remotes, remote.get());
        RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
        RuxTransportAddress a;
        // Reads back the ports the system chose, which ffmpeg needs for its URL. These are EXPECT
        // checks because the fatal ASSERT macros do not compile in a function that returns a
        // value.
        EXPECT_TRUE(RuxMediaConnectionGetLocalRtpAddress(mc, &a));
        *rtpPort = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&a));
        RuxTransportAddressDestruct(&a);
        EXPECT_TRUE(RuxMediaConnectionGetLocalRtcpAddress(mc, &a));
        *rtcpPort = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&a));
        RuxTransportAddressDestruct(&a);
        return mc;
    }
    // AES_CM_128_HMAC_SHA1_80 on both components; the far end's master key (16 bytes) and salt
    // (14 bytes) when given.
    static void AddSrtp(RuxConnection* c, const std::vector<uint8_t>* keyAndSalt)
    {
        for (size_t i = 0; i < RuxVector_RuxComponentSize(&c->components); ++i)
        {
            RuxComponent* k = RuxVector_RuxComponentAt(&c->components, i);
            RuxComponentSetEncryptionCStr(k, "AES", "CM", 128);
            RuxComponentSetAuthenticationCStr(k, "SHA-1", "HMAC", 160, 80);
        }
        // Without a key the components keep the cipher and authentication settings just made, and
        // the connection gets no master key from here.
        if (!keyAndSalt)
            return;
        RuxSrtpKeys keys;
        RuxSrtpKeysConstruct(&keys, RuxAllocatorGetDefault());
        RuxMasterKey key;
        // The input holds the key in bytes 0 to 15 and the salt in bytes 16 to 29, the order
        // ffmpeg's SRTP parameter uses. The constructor takes the salt first, hence the swapped
        // offsets.
        RuxMasterKeyConstruct(&key, keyAndSalt->data() + 16, 14, keyAndSalt->data(), 16,
                              RuxAllocatorGetDefault());
        RuxSrtpKeysAddMasterKey(&keys, &key);
        RuxMasterKeyDestruct(&key);
        EXPECT_TRUE(RuxConnectionSetSrtpKeys(c, &keys));
        RuxSrtpKeysDestruct(&keys);
    }
    // Has to run before the sender starts. The null is the remote source handle, for which these
    // tests have no use.
    RuxClientReceiver* Register(RuxSourceType type, uint32_t ssrc)
    {
        RuxSource source;
        RuxSourceConstruct(&source, type, ssrc, RuxAllocatorGetDefault());
        RuxClientReceiver* r =
            RuxClientMediaSessionRegisterRemoteSource(&session, &source, nullptr);
        RuxSourceDestruct(&source);
        return r;
    }
    // ffmpeg sends the stream at real time to the url; waits until it ends.
    void SendVideo(const std::string& url, const std::string& srtpParams = "")
    {
        // "-c copy" sends the encoded pictures without encoding them again, which the MD5
        // comparison depends on. "-readrate 1" paces the 30 pictures over about 1.2 seconds
        // instead of one burst. The payload type 96 must match the codec passed to Connect.
        std::vector<std::string> argv = {"ffmpeg",
                                         "-hide_banner",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-readrate",
                                         "1",
                                         "-i",
                                         dir_ + "/s.264",
                                         "-c",
                                         "copy",
                                         "-f",
                                         "rtp",
                                         "-ssrc",
                                         std::to_string(kVideoSsrc),
                                         "-payload_type",
                                         "96"};
        // The parameter is the Base64 text of key followed by salt: 30 bytes give 40 characters
        // without padding.
        if (!srtpParams.empty())
            argv.insert(argv.end(), {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80",
                                     "-srtp_out_params", srtpParams});
        // ffmpeg applies options to the output named after them, so the URL has to come last.
        argv.push_back(url);
        // When Wait returns, the last packets may still be on their way through the socket and the
        // decoder. Callers that expect pictures must therefore wait for them as well.
        ChildProcess muxer(argv, dir_ + "/mux.log");
        EXPECT_EQ(muxer.Wait(), 0) << ReadFileText(dir_ + "/mux.log");
    }

    static std::string dir_;
    static std::vector<std::string> md5s_;
    static std::atomic<int> decodersCreated_;
    // googletest destroys the fixture after TearDown, so the loop's engine and timers are still
    // there while the session and the transport are destructed.
    TestLoop loop;
    RuxUdpTransport udp;
    RuxClientMediaSession session;
    bool sessionOk_ = false;
    SrtpFactory srtp_;
    bool srtpOk_ = false;
    Sink sink;
};
std::string ReceiverFfmpegTest::dir_;
std::vector<std::string> ReceiverFfmpegTest::md5s_;
std::atomic<int> ReceiverFfmpegTest::decodersCreated_{0};

TEST_F(ReceiverFfmpegTest, EveryFrameOfFfmpegsRtpStreamEqualsFfmpegsDecode)
{
    ASSERT_TRUE(Build());
    // Capturing starts before any packet is sent, so the info line about the decoder's creation
    // cannot be missed.
    LogCapture log("info");
    uint16_t rtp = 0;
    uint16_t rtcp = 0;
    ASSERT_NE(Connect(RUX_SOURCETYPE_VIDEO, {96, "H264", 90000}, &rtp, &rtcp), nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
        &session, "H264", RuxH264SvcDecoderPlugInGetOps(), nullptr));
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, kVideoSsrc), nullptr);
    SendVideo("rtp://127.0.0.1:" + std::to_string(rtp) + "?rtcpport=" + std::to_string(rtcp));
    // Waits for at least 30 pictures without holding the sink's mutex, which the callback needs to
    // deliver them. The exact count is checked below, so a surplus picture already delivered by
    // then fails too.
    EXPECT_TRUE(RuxTestWaitFor([&] { return sink.PictureCount() >= kFrames; }, 5000));

    // The payload type stays the same throughout, so one decoder must serve the whole stream. A
    // second one would mean it was dropped and created again on the way.
    EXPECT_EQ(decodersCreated_.load(), 1);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Created H264 decoder for source " + std::to_string(kVideoSsrc)),
        1u);
    std::lock_guard<std::mutex> l(sink.m);
    ASSERT_EQ(sink.pictures.size(), static_cast<size_t>(kFrames));
    bool haveWall = false;
    for (size_t i = 0; i < sink.pictures.size(); ++i)
    {
        const Sink::Picture& p = sink.pictures[i];
        // The elapsed time counts RTP ticks from the first picture: it names the frame.
        const RuxTime step = RuxTimeFromSeconds(1) * kTicksPerFrame / 90000;
        // One step is 3600 / 90000 of a second, or 40 ms. A remainder would mean that a timestamp
        // was mapped wrongly.
        ASSERT_EQ(p.elapsed % step, 0) << i;
        // An elapsed time of 120 ms gives k = 3, so the picture is compared with the fourth MD5.
        // Using the time rather than i checks the timestamp and the content together.
        const size_t k = static_cast<size_t>(p.elapsed / step);
        ASSERT_LT(k, md5s_.size());
        EXPECT_EQ(p.md5, md5s_[k]) << "frame " << k;
        // Once a sender report has come, capture times grow by 1/90000 s per tick.
        if (p.wall == RUX_TIME_INFINITE || i == 0 || sink.pictures[i - 1].wall == RUX_TIME_INFINITE)
            continue;
        // Reached only when two neighbouring pictures both have a capture time. Without this flag
        // the test would pass even if no sender report ever arrived, since every comparison would
        // be skipped.
        haveWall = true;
        const RuxTime delta = p.wall - sink.pictures[i - 1].wall;
        // The two differences may be one time unit apart, because each time is rounded on its own
        // when ticks are converted.
        EXPECT_LE(std::abs(delta - (p.elapsed - sink.pictures[i - 1].elapsed)), 1) << i;
    }
    EXPECT_TRUE(haveWall) << "no sender report reached the receiver";
}

// Turns each group of three bytes into four characters and fills a short last group with '='. The
// single byte 0x4D gives n = 0x4D0000, indexes 19 and 16, and so "TQ==". Empty input gives an
// empty string.
std::string Base64(const std::vector<uint8_t>& bytes)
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

TEST_F(ReceiverFfmpegTest, FfmpegsSrtpStreamDecodesWithTheRemoteKeyAndNotWithAnother)
{
    std::vector<uint8_t> keyAndSalt(30);
    // The largest value is 7 * 29 + 1 = 204, so nothing wraps and all 30 bytes differ. A mix-up of
    // key and salt offsets would therefore show.
    for (size_t i = 0; i < keyAndSalt.size(); ++i) keyAndSalt[i] = static_cast<uint8_t>(7 * i + 1);
    ASSERT_TRUE(Build(true));
    uint16_t rtp = 0;
    uint16_t rtcp = 0;
    ASSERT_NE(Connect(RUX_SOURCETYPE_VIDEO, {96, "H264", 90000}, &rtp, &rtcp, &keyAndSalt),
              nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
        &session, "H264", RuxH264SvcDecoderPlugInGetOps(), nullptr));
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, kVideoSsrc), nullptr);
    const std::string url =
        "srtp://127.0.0.1:" + std::to_string(rtp) + "?rtcpport=" + std::to_string(rtcp);
    // Another key first: nothing gets through, nothing breaks.
    std::vector<uint8_t> other = keyAndSalt;
    // Byte 3 lies in the master key, not in the salt. One changed bit gives different session
    // keys, so the authentication tag of every packet fails to verify.
    other[3] ^= 0x40;
    SendVideo(url, Base64(other));
    // SendVideo has waited for ffmpeg to end, so these zeros are read after the whole stream was
    // sent. No decoder may exist either, since a rejected packet must not get as far as the
    // receiver.
    EXPECT_EQ(sink.PictureCount(), 0u);
    EXPECT_EQ(decodersCreated_.load(), 0);
    // The same session, ports and SSRC are used again, so this also shows that the rejected
    // packets left no state behind. Had they started the elapsed time, the first picture would not
    // map to frame 0.
    SendVideo(url, Base64(keyAndSalt));
    EXPECT_TRUE(RuxTestWaitFor([&] { return sink.PictureCount() >= kFrames; }, 5000));
    std::lock_guard<std::mutex> l(sink.m);
    ASSERT_EQ(sink.pictures.size(), static_cast<size_t>(kFrames));
    const RuxTime step = RuxTimeFromSeconds(1) * kTicksPerFrame / 90000;
    for (const Sink::Picture& p : sink.pictures)
    {
        const size_t k = static_cast<size_t>(p.elapsed / step);
        ASSERT_LT(k, md5s_.size());
        EXPECT_EQ(p.md5, md5s_[k]) << "frame " << k;
    }
}

TEST_F(ReceiverFfmpegTest, APcmuSineComesOutSampleForSampleAsSoxDecodesIt)
{
    // Checked here and not in SetUp because the video tests do without sox.
    ASSERT_TRUE(HaveProgram("sox")) << "sox is the outside check of this test";
    ASSERT_TRUE(Build());
    uint16_t rtp = 0;
    uint16_t rtcp = 0;
    // Payload type 0 is the static RTP assignment for PCMU at 8000 Hz. It has to match the
    // -payload_type given to ffmpeg below.
    ASSERT_NE(Connect(RUX_SOURCETYPE_AUDIO, {0, "PCMU", 8000}, &rtp, &rtcp), nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "PCMU",
                                                           RuxG711DecoderPlugInGetOps(), nullptr));
    ASSERT_NE(Register(RUX_SOURCETYPE_AUDIO, kAudioSsrc), nullptr);
    const std::string ulaw = dir_ + "/sine.ul";
    // One run writes the RTP stream and the mu-law bytes it carries.
    ChildProcess muxer(
        {"ffmpeg",
         "-hide_banner",
         "-nostdin",
         "-v",
         "error",
         "-y",
         "-re",
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=1000:sample_rate=8000:duration=1",
         "-map",
         "0:a",
         "-c:a",
         "pcm_mulaw",
         "-f",
         "rtp",
         "-ssrc",
         std::to_string(kAudioSsrc),
         "-payload_type",
         "0",
         "rtp://127.0.0.1:" + std::to_string(rtp) + "?rtcpport=" + std::to_string(rtcp),
         "-map",
         "0:a",
         "-c:a",
         "pcm_mulaw",
         "-f",
         "mulaw",
         ulaw},
        dir_ + "/audio.log");
    // The mu-law file is complete only once ffmpeg has exited, so sox must not start earlier.
    ASSERT_EQ(muxer.Wait(), 0) << ReadFileText(dir_ + "/audio.log");
    const std::string raw = dir_ + "/sine.s16";
    // Raw mu-law has no header, so rate and channel count are spelled out. -L fixes little-endian
    // output, which the loop below relies on whatever the host's byte order.
    ASSERT_EQ(RunProgram({"sox", "-t", "ul", "-r", "8000", "-c", "1", ulaw, "-t", "s16", "-e",
                          "signed-integer", "-b", "16", "-L", raw},
                         dir_ + "/sox.log"),
              0)
        << ReadFileText(dir_ + "/sox.log");
    const std::vector<uint8_t> bytes = ReadBytes(raw);
    std::vector<int16_t> expected(bytes.size() / 2);
    // Low byte first: 0x84, 0x82 becomes 0x8284, which the cast turns into -32124, the most
    // negative mu-law sample.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    // One second at 8000 Hz. This also stops the test when the file could not be read, as an empty
    // expectation would otherwise be met at once.
    ASSERT_EQ(expected.size(), 8000u);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            // The lock is taken anew on each poll and released in between, so the callback can
            // append samples while the test waits.
            std::lock_guard<std::mutex> l(sink.m);
            return sink.samples.size() >= expected.size();
        },
        3000));
    std::lock_guard<std::mutex> l(sink.m);
    // The wait accepts more samples than expected, but this does not: samples added by concealment
    // or a repeated packet would fail here.
    ASSERT_EQ(sink.samples.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a failure message short, where EXPECT_EQ would print the
    // contents of both vectors.
    EXPECT_TRUE(sink.samples == expected);
    EXPECT_GT(sink.audioFrames, 0u);
    EXPECT_EQ(sink.badVolumes, 0u);
    EXPECT_EQ(sink.withoutSpeech, 0u);
}
}  // namespace
