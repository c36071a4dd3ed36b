// A direct call for real: participants A and B in one process, each on its own SCIP stack
// listening on 127.0.0.1 over UDP, with video and audio connections on 127.0.0.1, the H264-SVC
// and PCMU plug-ins and two local sources each (so both ends use the source ids 1-4), built by
// the direct-call test support. A third participant C calls B during the call. The stacks and
// participants are built once for the suite; each test runs its own call between them. What A
// receives is compared with independent results: the pictures with B's encoder's own
// reconstructions (one slice task, every picture a reference, as the encoder plug-in's tests
// compare them), the samples with sox's mu-law round trip of what B's microphone sent; sox is the
// oracle, and the suite fails without it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxClient.h"
#include "RuxClientDirectCall.h"
#include "RuxClientFrameSinks.h"
#include "RuxClientSessionTesting.h"
#include "RuxG711PlugIn.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTextHelpers.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"
#include "SrtpPlugIn.h"

namespace
{
using Endpoint = cltest::DirectCallEndpoint;
using cltest::kChat;

using cltest::kHeight;
using cltest::kSamplesPerFrame;
using cltest::kWidth;
using cltest::Picture;
using cltest::PrepareCameraForComparison;
using cltest::SendPicture;
using cltest::SendSamples;

constexpr uint32_t kFrames = 12;       // pictures compared
constexpr uint32_t kAudioFrames = 25;  // 0.5 s of 20 ms sample blocks

class ScipCallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(HaveProgram("sox")) << "sox is the outside check of the PCMU samples";
        dir_ = ::testing::TempDir() + "rux_scip_call_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        for (uint32_t i = 0; i < kAudioFrames * kSamplesPerFrame; ++i)
            sine_.push_back(
                static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000 * i / 8000.0))));
        soxRoundTrip_ = cltest::SoxMuLawRoundTrip(sine_, dir_);
        ASSERT_EQ(soxRoundTrip_.size(), sine_.size()) << ReadFileText(dir_ + "/sox.log");
        network_ = new cltest::DirectCallNetwork;
        ASSERT_TRUE(network_->Start(secure_));
        // The display rules read monotonic time; a loaded machine would make them drop pictures
        // that must come out here (they have their own tests on the test clock).
        RuxH264PlugInSetClockRateCheck(false);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, RUX_TIME_INFINITE);
        a_ = new Endpoint;
        b_ = new Endpoint;
        c_ = new Endpoint;
        a_->name = "Alice";
        b_->name = "Bob";
        c_->name = "Carol";
        for (Endpoint* e : {a_, b_, c_}) ASSERT_TRUE(network_->Build(e)) << e->name;
    }
    static void TearDownTestSuite()
    {
        for (Endpoint* e : {a_, b_, c_})
            if (e)
                cltest::DirectCallNetwork::Destroy(e);
        if (network_)
            network_->Stop();
        delete network_;
        network_ = nullptr;
        for (Endpoint* e : {a_, b_, c_}) delete e;
        a_ = b_ = c_ = nullptr;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
        dir_.clear();
        sine_.clear();
        soxRoundTrip_.clear();
    }

    void SetUp() override
    {
        ASSERT_NE(a_, nullptr);
        for (Endpoint* e : {a_, b_, c_})
        {
            ASSERT_TRUE(e->built);
            e->Clear();
            e->answerInside = true;
        }
    }
    void TearDown() override
    {
        // Whatever a failed check left running ends here.
        for (Endpoint* e : {a_, b_, c_})
            if (e->built && e->State() != RUX_LOCALPARTICIPANTCALLSTATE_IDLE)
            {
                RuxLocalParticipantLeave(&e->lp);
                RuxTestWaitFor([&] { return e->State() == RUX_LOCALPARTICIPANTCALLSTATE_IDLE; });
            }
    }

    static bool Call(Endpoint* from, Endpoint* to, bool tcp = false)
    {
        return cltest::DirectCallNetwork::Call(from, to, tcp);
    }
    static bool BothConnected(Endpoint* x, Endpoint* y)
    {
        return cltest::DirectCallNetwork::BothConnected(x, y);
    }
    static bool BothIdle(Endpoint* x, Endpoint* y)
    {
        return cltest::DirectCallNetwork::BothIdle(x, y);
    }
    static bool PeerSource(Endpoint* e, uint32_t id, RuxRemoteSource* out)
    {
        return cltest::DirectCallNetwork::PeerSource(e, id, out);
    }

    static inline std::string dir_;
    static inline std::vector<int16_t> sine_;          // what B's microphone sends
    static inline std::vector<int16_t> soxRoundTrip_;  // sox's mu-law round trip of it
    static inline bool secure_ = false;                // ICE on loopback and SRTP
    static inline cltest::DirectCallNetwork* network_ = nullptr;
    static inline Endpoint* a_ = nullptr;
    static inline Endpoint* b_ = nullptr;
    static inline Endpoint* c_ = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(ScipCallTest, ACallAnsweredInsideTheCallbackShowsSourcesCarriesDataAndEndsOnBothSides)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    LogCapture log("debug");
    ASSERT_TRUE(Call(&a, &b));
    ASSERT_TRUE(BothConnected(&a, &b));
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.Has("sourceAdded:3") && b.Has("sourceAdded:3"); }));
    // A: slot 1 with 0, the peer, then B's two sources in B's order (camera 1, mic 3).
    EXPECT_EQ(a.Events(), (Log{"connected:0", "added:Bob", "sourceAdded:1", "sourceAdded:3"}));
    EXPECT_EQ(b.Events(),
              (Log{"incoming:0:Alice", "added:Alice", "sourceAdded:1", "sourceAdded:3"}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "state = DELAYANSWER"), 1u);
    // No local source starts before the far end asks for it.
    for (Endpoint* e : {&a, &b})
        EXPECT_EQ(
            RuxClientMediaSessionGetStartedCount(RuxLocalParticipantGetMediaSession(&e->lp), 0),
            0u);

    // B reads A's capabilities: A's sources 1 and 3 (secondary 2 and 4), no focus and A's
    // maximum receive bandwidth.
    {
        RuxSignalingPeer* session = RuxLocalParticipantGetSession(&b.lp);
        ASSERT_NE(session, nullptr);
        RuxCapabilities c;
        RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxSignalingPeerGetRemoteCapabilities(session, &c));
        const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(&c);
        ASSERT_NE(sources, nullptr);
        ASSERT_EQ(RuxVector_RuxSourceSize(sources), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_EQ(RuxSourceGetId(RuxVector_RuxSourceAtConst(sources, i)), 2 * i + 1);
            EXPECT_EQ(RuxSourceGetSecondaryId(RuxVector_RuxSourceAtConst(sources, i)), 2 * i + 2);
        }
        EXPECT_FALSE(RuxCapabilitiesGetFlag(&c));
        EXPECT_FALSE(RuxCapabilitiesGetShowByDefault(&c));
        EXPECT_EQ(RuxCapabilitiesGetBandwidth(&c),
                  RuxLocalParticipantGetMaxReceiveBandwidth(&a.lp));
        RuxCapabilitiesDestruct(&c);
        RuxSignalingPeerRemoveReference(session);
    }

    // A source A adds or removes during the call reaches B through a capabilities update.
    RuxLocalSource extra;
    RuxLocalSourceConstruct(&extra, RUX_SOURCETYPE_VIDEO, "Second camera", nullptr, &a.lp,
                            RuxAllocatorGetDefault());
    ASSERT_EQ(RuxLocalSourceAdd(&extra), 0u);
    const uint32_t extraId = RuxLocalSourceGetSourceId(&extra);
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("sourceAdded:" + std::to_string(extraId)); }));
    RuxLocalSourceRemove(&extra);
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("sourceRemoved:" + std::to_string(extraId)); }));
    RuxLocalSourceDestruct(&extra);
    b.Clear();

    // A asks for B's camera with a window size: B reports it and starts the source.
    RuxRemoteSource camera;
    ASSERT_TRUE(PeerSource(&a, 1, &camera));
    RuxShowParameters show;
    RuxShowParametersConstruct(&show, RuxAllocatorGetDefault());
    RuxShowParametersSetWindowSize(&show, kWidth, kHeight);
    EXPECT_TRUE(RuxRemoteSourceShow(&camera, &show));
    RuxShowParametersDestruct(&show);
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("show:1:176x144"); }));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return RuxClientMediaSessionGetStartedCount(RuxLocalParticipantGetMediaSession(&b.lp),
                                                        0) == 1;
        }));

    // Every picture of B's camera reaches A decoded equal to B's encoder's reconstruction of it
    // (picture kFrames only pushes the last compared one out of the decoder).
    ASSERT_TRUE(RuxTestWaitFor([&] { return PrepareCameraForComparison(&b); }));
    for (uint32_t i = 0; i <= kFrames; ++i) ASSERT_TRUE(SendPicture(&b.camera, Picture(i), i)) << i;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(a.mutex);
            return a.shown.size() >= kFrames;
        },
        10000));
    {
        std::map<size_t, std::string> shown;
        std::vector<std::string> made;
        {
            std::lock_guard l(a.mutex);
            shown = a.shown;
            EXPECT_EQ(a.duplicatePictures, 0u);
        }
        {
            std::lock_guard l(b.mutex);
            made = b.reconstructions;
        }
        ASSERT_GE(made.size(), static_cast<size_t>(kFrames));
        for (uint32_t k = 0; k < kFrames; ++k)
        {
            ASSERT_EQ(shown.count(k), 1u) << "picture " << k;
            EXPECT_EQ(shown[k], made[k]) << "picture " << k;
        }
    }
    RuxClientReceiverStatistics stats;
    EXPECT_TRUE(RuxRemoteSourceGetStatistics(&camera, &stats));
    EXPECT_GT(stats.packetsReceived, 0u);

    // And B's microphone, once shown, as PCMU.
    RuxRemoteSource mic;
    ASSERT_TRUE(PeerSource(&a, 3, &mic));
    EXPECT_TRUE(RuxRemoteSourceShow(&mic, nullptr));
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("show:3:4294967295x4294967295"); }));
    // The samples A hears are sox's mu-law round trip of what B's microphone sent.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return RuxClientMediaSessionGetStartedCount(RuxLocalParticipantGetMediaSession(&b.lp),
                                                        RUX_SOURCETYPE_AUDIO) == 1;
        }));
    for (uint32_t i = 0; i < kAudioFrames; ++i)
        ASSERT_TRUE(SendSamples(&b.mic, sine_.data() + i * kSamplesPerFrame, i)) << i;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(a.mutex);
            return a.samples.size() >= sine_.size();
        },
        10000));
    {
        std::lock_guard l(a.mutex);
        ASSERT_EQ(a.samples.size(), soxRoundTrip_.size());
        EXPECT_TRUE(a.samples == soxRoundTrip_);
    }

    // B's sending figures on the live call. A's bandwidth feedback starts once its estimator has
    // seen a second of B's media; the receive rate B then reads is one that A reported.
    uint32_t block = kAudioFrames;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            SendSamples(&b.mic, sine_.data() + (block % kAudioFrames) * kSamplesPerFrame, block);
            ++block;
            return RuxLocalParticipantGetAbaFeedbackReceiveRate(&b.lp) != 0;
        },
        10000));
    {
        const uint32_t reported = RuxLocalParticipantGetAbaFeedbackReceiveRate(&b.lp);
        std::set<uint32_t> rates;
        for (const std::string& m : log.Messages(RUX_LOG_INFO, "[Alice]: ABA Feedback sent"))
        {
            const size_t at = m.find("recv data rate ");
            if (at != std::string::npos)
                rates.insert(static_cast<uint32_t>(std::stoul(m.substr(at + 15))));
        }
        EXPECT_EQ(rates.count(reported), 1u) << reported;
        // The camera's slot is shaped and its allocation and target are the reallocation's.
        uint32_t figures[6] = {};
        RuxLocalParticipantGetSendStatistics(&b.lp, RUX_SOURCETYPE_VIDEO, 1, 0, &figures[0],
                                             &figures[1], &figures[2], &figures[3], &figures[4],
                                             &figures[5]);
        EXPECT_GT(figures[0], 0u);
        EXPECT_GT(figures[1], 0u);
        uint32_t delay = 0, packets = 0, dropped = 0;
        int32_t level = 0;
        EXPECT_EQ(RuxLocalParticipantGetShaperStatistics(&b.lp, RUX_SOURCETYPE_VIDEO, 1, 1, 0,
                                                         &delay, &packets, &dropped, &level),
                  RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_READ);
        EXPECT_EQ(RuxLocalParticipantGetShaperStatistics(&b.lp, RUX_SOURCETYPE_AUDIO, 1, 1, 0,
                                                         &delay, &packets, &dropped, &level),
                  RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_NO_SHAPER);
    }
    EXPECT_TRUE(RuxRemoteSourceHide(&mic));
    RuxRemoteSourceDestruct(&mic);
    EXPECT_TRUE(RuxRemoteSourceHide(&camera));
    // The application hears of the hide before the source stops.
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("hide:1"); }));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return RuxClientMediaSessionGetStartedCount(RuxLocalParticipantGetMediaSession(&b.lp),
                                                        0) == 0;
        }));
    RuxRemoteSourceDestruct(&camera);

    // Generic data: the ids each side registered were announced; others are not sent.
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&a.lp, kChat, "hello", 5), 0u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !b.Received().empty(); }));
    EXPECT_EQ(b.Received(), (Log{std::string(kChat) + "=hello"}));
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&a.lp, "urn:test:other", "x", 1), 1u);

    // C calls B during the call: B answers busy, its call goes on, C ends with reason 3.
    ASSERT_TRUE(Call(c_, &b));
    ASSERT_TRUE(RuxTestWaitFor([&] { return c_->Has("ended:3"); }, 10000));
    EXPECT_EQ(b.State(), RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
    EXPECT_FALSE(b.Has("incoming:0:Carol"));

    // A leaves: A ends with 0, B with 5; sources first, then the peer, on both sides.
    a.Clear();
    b.Clear();
    EXPECT_TRUE(RuxLocalParticipantLeave(&a.lp));
    ASSERT_TRUE(BothIdle(&a, &b));
    EXPECT_EQ(a.Events(), (Log{"sourceRemoved:1", "sourceRemoved:3", "removed:Bob", "ended:0"}));
    EXPECT_EQ(b.Events(), (Log{"sourceRemoved:1", "sourceRemoved:3", "removed:Alice", "ended:5"}));
}

TEST_F(ScipCallTest, ACallAnsweredFromTheTestThreadAndASecondCallBetweenTheSameEnds)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    LogCapture log("info");
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        a.Clear();
        b.Clear();
        b.answerInside = false;
        ASSERT_TRUE(Call(&a, &b));
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return b.State() == RUX_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER; }, 10000));
        ASSERT_TRUE(b.call.has_value());
        // The SCIP stack sends B's accept at once; A must hold B's answer to the initiate first.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                return log.CountContaining(RUX_LOG_INFO, "Received answer for the initiate from") >
                       static_cast<size_t>(round);
            },
            10000));
        EXPECT_TRUE(RuxLocalParticipantAnswer(&b.lp, &*b.call));
        RuxCallDestruct(&*b.call);
        b.call.reset();
        ASSERT_TRUE(BothConnected(&a, &b));
        ASSERT_TRUE(RuxTestWaitFor([&] { return a.Has("sourceAdded:3"); }));
        EXPECT_EQ(a.Events(), (Log{"connected:0", "added:Bob", "sourceAdded:1", "sourceAdded:3"}));
        EXPECT_TRUE(RuxLocalParticipantLeave(&b.lp));  // this time B hangs up
        ASSERT_TRUE(BothIdle(&a, &b));
        EXPECT_TRUE(a.Has("ended:5"));
        EXPECT_TRUE(b.Has("ended:0"));
    }
}
TEST_F(ScipCallTest, TheSameCallOverTcp)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    ASSERT_NE(b.Uri(true), "");
    ASSERT_TRUE(Call(&a, &b, true));
    ASSERT_TRUE(BothConnected(&a, &b));
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.Has("sourceAdded:3") && b.Has("sourceAdded:3"); }));
    EXPECT_EQ(a.Events(), (Log{"connected:0", "added:Bob", "sourceAdded:1", "sourceAdded:3"}));
    EXPECT_EQ(RuxLocalParticipantSendGenericData(&b.lp, kChat, "over tcp", 8), 0u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !a.Received().empty(); }));
    EXPECT_EQ(a.Received(), (Log{std::string(kChat) + "=over tcp"}));
    EXPECT_TRUE(RuxLocalParticipantLeave(&a.lp));
    ASSERT_TRUE(BothIdle(&a, &b));
    EXPECT_TRUE(a.Has("ended:0"));
    EXPECT_TRUE(b.Has("ended:5"));
}
// The call again over ICE on loopback with SRTP on both connections.
class SecureScipCallTest : public ScipCallTest
{
protected:
    static void SetUpTestSuite()
    {
        secure_ = true;
        ScipCallTest::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ScipCallTest::TearDownTestSuite();
        secure_ = false;
    }
};

// Two calls in turn: each connects over ICE and SRTP and carries pictures; the second runs on new
// ICE credentials and new SRTP keys on every connection of both ends. A debug-level capture of
// both holds none of the secrets.
TEST_F(SecureScipCallTest, TwoCallsOverIceAndSrtpOnNewCredentialsAndTheLogHoldsNoSecret)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    LogCapture log("debug");
    // The secrets of the calls: every connection's SRTP master key and salt (as bytes in hex and
    // as base64) and its ICE password; and per call and connection its ICE user name, password
    // and key.
    std::vector<std::string> secrets;
    std::vector<std::vector<std::array<std::string, 3>>> credentials(2);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        a.Clear();
        b.Clear();
        ASSERT_TRUE(Call(&a, &b));
        ASSERT_TRUE(BothConnected(&a, &b));
        RuxRemoteSource camera;
        ASSERT_TRUE(RuxTestWaitFor([&] { return PeerSource(&a, 1, &camera); }));
        RuxShowParameters show;
        RuxShowParametersConstruct(&show, RuxAllocatorGetDefault());
        RuxShowParametersSetWindowSize(&show, kWidth, kHeight);
        EXPECT_TRUE(RuxRemoteSourceShow(&camera, &show));
        RuxShowParametersDestruct(&show);
        ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("show:1:176x144"); }));
        uint32_t sent = 0;
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                SendPicture(&b.camera, Picture(sent), sent);
                ++sent;
                std::lock_guard l(a.mutex);
                return a.pictures.size() >= 5;
            },
            15000));
        RuxRemoteSourceDestruct(&camera);

        size_t passwords = 0;
        for (Endpoint* e : {&a, &b})
            for (RuxSourceType type : {RUX_SOURCETYPE_VIDEO, RUX_SOURCETYPE_AUDIO})
            {
                RuxMediaConnection* mc = RuxClientMediaSessionGetMediaConnection(
                    RuxLocalParticipantGetMediaSession(&e->lp), type);
                ASSERT_NE(mc, nullptr);
                RuxConnection c;
                ASSERT_NE(RuxMediaConnectionGetLocalConnection(mc, &c), nullptr);
                if (c.passwordPresent && RuxStringLength(&c.password) > 0)
                {
                    secrets.push_back(RuxStringCStr(&c.password));
                    ++passwords;
                }
                const RuxSrtpKeys* keys = RuxConnectionGetSrtpKeys(&c);
                ASSERT_NE(keys, nullptr);
                ASSERT_GT(RuxSrtpKeysGetCount(keys), 0u);
                const RuxMasterKey* k = RuxSrtpKeysGetMasterKey(keys, 0);
                std::string hexKey;
                for (auto [bytes, n] :
                     {std::pair{RuxMasterKeyGetKey(k), RuxMasterKeyGetKeyLength(k)},
                      std::pair{RuxMasterKeyGetSalt(k), RuxMasterKeyGetSaltLength(k)}})
                {
                    std::vector<char> base64(RUX_BASE64_ENCODED_SIZE(n));
                    RuxBase64Encode(bytes, n, base64.data());
                    secrets.push_back(base64.data());
                    std::string hex;
                    char two[3];
                    for (size_t i = 0; i < n; ++i)
                    {
                        snprintf(two, sizeof two, "%02x", bytes[i]);
                        hex += two;
                    }
                    secrets.push_back(hex);
                    if (hexKey.empty())
                        hexKey = hex;
                }
                credentials[round].push_back({c.usernamePresent ? RuxStringCStr(&c.username) : "",
                                              c.passwordPresent ? RuxStringCStr(&c.password) : "",
                                              hexKey});
                RuxConnectionDestruct(&c);
            }
        EXPECT_EQ(passwords, 4u);
        EXPECT_TRUE(RuxLocalParticipantLeave(&a.lp));
        ASSERT_TRUE(BothIdle(&a, &b));
    }
    // Every connection of both ends: user name, password and key of the second call are new.
    ASSERT_EQ(credentials[0].size(), 4u);
    ASSERT_EQ(credentials[1].size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 3; ++j)
        {
            EXPECT_FALSE(credentials[0][i][j].empty()) << i << " " << j;
            EXPECT_NE(credentials[0][i][j], credentials[1][i][j])
                << "connection " << i << ", part " << j;
        }
    EXPECT_GE(secrets.size(), 40u);  // per call four keys, four salts, in two forms, four passwords
    size_t lines = 0;
    for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_LEAVE; ++level)
    {
        const std::vector<std::string> messages = log.Messages(level, "");
        lines += messages.size();
        for (const std::string& m : messages)
            for (const std::string& secret : secrets)
                ASSERT_EQ(m.find(secret), std::string::npos) << "a secret in: " << m;
    }
    EXPECT_GT(lines, 200u);  // the capture saw both calls
}
}  // namespace
