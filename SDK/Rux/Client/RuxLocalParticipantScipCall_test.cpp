// A direct call for real: participants A and B in one process, each on its own SCIP stack
// listening on 127.0.0.1 over UDP, with video and audio connections on 127.0.0.1, the H264-SVC
// and PCMU plug-ins and two local sources each (so both ends use the source ids 1-4), built by
// the direct-call test support. A third participant C calls B during the call. The stacks and
// participants are built once for the suite; each test runs its own call between them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
using cltest::kWidth;
using cltest::Picture;
using cltest::SendPicture;
using cltest::SendSamples;

// Peak signal-to-noise ratio of the luma planes, in dB.
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double error = 0;
    for (size_t i = 0; i < kWidth * kHeight; ++i)
        error += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (error == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / error);
}

class ScipCallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        network_ = new cltest::DirectCallNetwork;
        ASSERT_TRUE(network_->Start(secure_));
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

    static inline bool secure_ = false;  // ICE on loopback and SRTP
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

    // B's camera pictures reach A decoded, close to what B captured.
    uint32_t sentPictures = 0;
    std::vector<std::vector<uint8_t>> inputs;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            inputs.push_back(Picture(sentPictures));
            SendPicture(&b.camera, inputs.back(), sentPictures++);
            std::lock_guard l(a.mutex);
            return a.pictures.size() >= 5;
        },
        10000));
    {
        std::lock_guard l(a.mutex);
        for (const std::vector<uint8_t>& picture : a.pictures)
        {
            ASSERT_EQ(picture.size(), inputs[0].size());
            double best = 0;
            for (const std::vector<uint8_t>& input : inputs)
                best = std::max(best, LumaPsnr(picture, input));
            EXPECT_GT(best, 30.0);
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
    std::vector<int16_t> tone(160);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
    uint32_t sentFrames = 0;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            SendSamples(&b.mic, tone.data(), sentFrames++);
            std::lock_guard l(a.mutex);
            return a.samples.size() >= 800;
        },
        10000));
    {
        // μ-law keeps each sample within its segment's step.
        std::lock_guard l(a.mutex);
        for (size_t i = 0; i < 800; ++i)
            ASSERT_LE(std::abs(a.samples[i] - tone[i % 160]), std::abs(tone[i % 160]) / 16 + 8)
                << i;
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

TEST_F(SecureScipCallTest, PicturesTravelOverIceAndSrtpAndTheLogHoldsNoKeyNorPassword)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    LogCapture log("debug");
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
    std::vector<std::vector<uint8_t>> inputs;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            inputs.push_back(Picture(sent));
            SendPicture(&b.camera, inputs.back(), sent++);
            std::lock_guard l(a.mutex);
            return a.pictures.size() >= 5;
        },
        15000));
    RuxRemoteSourceDestruct(&camera);

    // The secrets of the call: every connection's SRTP master key and salt (as bytes in hex and
    // as base64) and its ICE password.
    std::vector<std::string> secrets;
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
            }
            RuxConnectionDestruct(&c);
        }
    EXPECT_EQ(passwords, 4u);
    EXPECT_GE(secrets.size(), 20u);  // four keys, four salts, in two forms, four passwords
    EXPECT_TRUE(RuxLocalParticipantLeave(&a.lp));
    ASSERT_TRUE(BothIdle(&a, &b));
    size_t lines = 0;
    for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_LEAVE; ++level)
    {
        const std::vector<std::string> messages = log.Messages(level, "");
        lines += messages.size();
        for (const std::string& m : messages)
            for (const std::string& secret : secrets)
                ASSERT_EQ(m.find(secret), std::string::npos) << "a secret in: " << m;
    }
    EXPECT_GT(lines, 100u);  // the capture saw the call
}
}  // namespace
