/*
 * Drives a client media session through its public functions and checks what comes out at the far
 * end: the owner's callbacks, a scripted decoder, the captured log and the bandwidth estimate.
 * Most tests share one fixture, which supplies the session, the owner, the decoder script and a
 * clock moved by hand. The usual order is to add a connection, register a decoder plug-in for its
 * codec, register a remote source and then deliver packets, because a decoder comes into being
 * with the first packet rather than with the registration. The two life tests that construct a
 * session themselves bring their own timer loop and a counting allocator. Look-ups that succeed
 * hand out something the caller must destroy or release, so each of them is paired with that call.
 */
#include "RuxClientMediaSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxClient.h"
#include "RuxClientReceiver.h"
#include "RuxClientSessionFixture.h"
#include "RuxClientSessionTesting.h"
#include "RuxLogCapture.h"
#include "RuxMediaFrame.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxMemoryTransport.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestNamespace.h"
#include "RuxTimerLoop.h"

using cltest::DecoderScript;
using cltest::Description;
using cltest::Fields;
using cltest::ListedMedia;
using cltest::MediaSessionTest;
using cltest::Owner;
using mptest::Bytes;
using mptest::Packet;
using mptest::PacketFields;

namespace
{
// The initialiser is what matters here: it registers the environment during static initialisation,
// before RUN_ALL_TESTS, as GoogleTest requires. GoogleTest then owns the object, so nothing may
// delete it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new cltest::ClientEnvironment);

using cltest::kRemotePort;

// ---- Life ----

TEST(MediaSessionLife, ConstructionUnderEveryAllocationFailureLeavesNothingBehind)
{
    RuxTestClock clock;
    RuxTimerLoop loop;
    ASSERT_NE(RuxTimerLoopConstruct(&loop, "Life", 0, 1, RuxAllocatorGetDefault()), nullptr);
    // Each mode measures its own number of allocations, so the sweep below stays complete even
    // when ICE needs more blocks than the plain mode.
    for (bool useIce : {false, true})
    {
        SCOPED_TRACE(useIce ? "ICE" : "plain");
        RuxTestAllocator allocator;
        RuxClientMediaSession session;
        // The same storage is constructed again and again. Each success must therefore be followed
        // by a Destruct before the next call, while a null result leaves nothing to destruct.
        auto construct = [&]
        {
            return RuxClientMediaSessionConstruct(&session, "me@example.net", "Life", useIce,
                                                  nullptr, RuxTimerLoopGetTimerManager(&loop),
                                                  allocator.get(), nullptr) != nullptr;
        };
        // Forgets earlier blocks, so that the number read after the next construction counts that
        // construction alone.
        allocator.clearRecord();
        ASSERT_TRUE(construct());  // no STUN name constructs
        // Read before Destruct, so that an allocation made while tearing down could not lengthen
        // the sweep.
        const size_t allocations = allocator.sizes().size();
        RuxClientMediaSessionDestruct(&session);
        ASSERT_EQ(allocator.liveBlocks(), 0u);
        ASSERT_GT(allocations, 0u);
        // Runs the construction once for each allocation it makes, refusing the first, then the
        // second, and so on. With five allocations, k goes from 1 to 5 and each run has exactly
        // one refusal. A construction may survive a refusal, so both results are accepted, but the
        // final check wants at least one failure; otherwise the sweep would prove nothing.
        size_t refused = 0;
        for (size_t k = 1; k <= allocations; ++k)
        {
            SCOPED_TRACE(k);
            allocator.failOnce(static_cast<long>(k));
            if (construct())
                RuxClientMediaSessionDestruct(&session);
            else
                ++refused;
            // After a failed construction no Destruct has run, so zero live blocks means that the
            // constructor itself gave back everything it had taken up to the refused allocation.
            // The second check catches a cleanup that frees a block wrongly, which a count of live
            // blocks could miss.
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            EXPECT_EQ(allocator.badFrees(), 0u);
        }
        EXPECT_GT(refused, 0u);
    }
    RuxTimerLoopDestruct(&loop);
}

// Runs only inside the namespace the next test makes (no route off the machine, only lo up).
TEST(MediaSessionLife, DISABLED_StunNameThatCannotBeResolvedInsideTheNamespace)
{
    RuxTestClock clock;
    RuxTimerLoop loop;
    ASSERT_NE(RuxTimerLoopConstruct(&loop, "Stun", 0, 1, RuxAllocatorGetDefault()), nullptr);
    RuxTestAllocator allocator;
    {
        LogCapture log("error");
        RuxClientMediaSession session;
        // ICE is on and a server name is given, so construction has to resolve it. Failure comes
        // back as null, and the session is not destructed afterwards; the block counts at the end
        // therefore measure the constructor's own cleanup.
        EXPECT_EQ(RuxClientMediaSessionConstruct(
                      &session, "me@example.net", "Stun", true, "stun.unresolvable.test",
                      RuxTimerLoopGetTimerManager(&loop), allocator.get(), nullptr),
                  nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Bad stun server name"), 1u);
        // Besides the resolver's own lines for the two address families, nothing else failed.
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR),
                  1 + log.CountContaining(RUX_LOG_ERROR, "RuxHostConstruct failed"));
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
    RuxTimerLoopDestruct(&loop);
}

TEST(MediaSessionLife, AStunNameThatCannotBeResolvedFailsConstruction)
{
    // The string must match the suite and name of the disabled test above, prefix included.
    // Renaming that test means changing it here too.
    RuxTestRunInOwnNetworkNamespace(
        "MediaSessionLife.DISABLED_StunNameThatCannotBeResolvedInsideTheNamespace");
}

// Uses two extra threads. One delivers a packet and gets stuck in the owner's callback; the other
// calls Stop, which must not return while that callback is running. The main thread opens the
// gate, joins both and then delivers one more packet to show that the callback is no longer
// reached.
TEST_F(MediaSessionTest, StopWaitsForABlockedMediaCallbackAndNoCallbackRunsAfterIt)
{
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 0x1111), nullptr);

    // The decoder hands every packet on as a frame; the owner's callback blocks until released.
    static std::mutex gateMutex;
    static std::condition_variable gateCv;
    static bool inside = false;
    static bool release = false;
    static std::atomic<int> calls{0};
    // Static objects outlive a single run of the test, so they are reset here; with a repeated run
    // the gate would otherwise start open. They are static because the callback below captures
    // nothing and could not reach local variables.
    inside = release = false;
    calls = 0;
    RuxClientMediaSessionSetMediaReceivedCallback(
        &session,
        [](RuxClientMediaSession*, uint32_t, void*, void*, uint32_t, RuxFrameBase*)
        {
            ++calls;
            // Waiting gives up the mutex, which lets the main thread take it to see that the
            // callback is inside and later to open the gate. The predicate makes a spurious
            // wake-up harmless.
            std::unique_lock<std::mutex> l(gateMutex);
            inside = true;
            gateCv.notify_all();
            gateCv.wait(l, [] { return release; });
            return true;
        });
    // Turns each packet into a one-byte frame, whatever the packet holds, so that the media
    // callback runs within the delivery. The frame is destroyed as soon as RuxDecoderProcessMedia
    // returns, so the callback may not keep it.
    script.onPacket = [](RuxDecoder* d, const RuxRtpHeader*)
    {
        RuxMediaFormat format;
        RuxMediaFormatConstructCStr(&format, "TEST");
        const uint8_t byte = 0;
        RuxMediaFrame frame;
        ASSERT_TRUE(RuxMediaFrameConstructFromBuffer(&frame, &byte, 1, &format, 0,
                                                     RUX_TIME_INFINITE, RuxAllocatorGetDefault()));
        RuxDecoderProcessMedia(d, RuxMediaFrameGetFrameBase(&frame));
        RuxMediaFrameDestruct(&frame);
    };

    std::thread dispatcher([&] { Deliver(video, Fields().Seq(1).Pt(96).Ssrc(0x1111)); });
    {
        std::unique_lock<std::mutex> l(gateMutex);
        // Stop must not start until the callback is known to be running; if it ran first, there
        // would be nothing for it to wait for. The predicate also covers a notification sent
        // before this wait began, and the time limit turns a callback that does not come into a
        // failure instead of a hang.
        ASSERT_TRUE(gateCv.wait_for(l, std::chrono::seconds(5), [] { return inside; }));
    }
    std::atomic<bool> stopped{false};
    std::thread stopper(
        [&]
        {
            RuxClientMediaSessionStop(&session);
            stopped = true;
        });
    // The pause gives a Stop that returns too early the time to show itself. A slow machine cannot
    // make a correct Stop fail here, since the gate is still shut.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());  // still waiting for the callback
    {
        std::lock_guard<std::mutex> l(gateMutex);
        // The flag changes under the mutex, so the callback cannot check it and then fall asleep
        // between the change and the notification.
        release = true;
    }
    gateCv.notify_all();
    stopper.join();
    dispatcher.join();
    EXPECT_TRUE(stopped.load());
    // Stop gave the source's handle back before it returned, so the owner could free it.
    EXPECT_EQ(owner.Released().size(), 1u);
    // After Stop returned nothing reaches the owner, even for a packet dispatched now.
    const size_t before = owner.Events().size();
    Deliver(video, Fields().Seq(2).Pt(96).Ssrc(0x1111));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(owner.Events().size(), before);
}

// ---- Connections ----

TEST_F(MediaSessionTest, ASecondConnectionOfATypeIsRefusedAndTheFirstStays)
{
    // The second description differs from the first in its codec, payload type 8 against 0, so the
    // comparison of the local media would show if the refused one had replaced or extended
    // anything. The -1 in a listed medium stands where an rtx medium names the payload type it
    // repairs.
    RuxMediaConnection* first = Add(RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}});
    ASSERT_NE(first, nullptr);
    RuxTransportAddress rtp = Address(7000);
    RuxTransportAddress rtcp = Address(7001);
    Description again(RUX_SOURCETYPE_AUDIO, &rtp, &rtcp, {{8, "PCMA", 8000}});
    EXPECT_EQ(RuxClientMediaSessionAddMediaConnection(&session, again.get()), nullptr);
    EXPECT_EQ(RuxClientMediaSessionGetMediaConnection(&session, RUX_SOURCETYPE_AUDIO), first);
    EXPECT_EQ(RuxClientMediaSessionGetMediaConnectionCount(&session), 1u);
    EXPECT_EQ(cltest::LocalMedia(first), (std::vector<ListedMedia>{{0, "PCMU", 8000, -1}}));
    RuxTransportAddressDestruct(&rtp);
    RuxTransportAddressDestruct(&rtcp);
}

TEST_F(MediaSessionTest, AfterMappingTypeTwoToSlotZeroEveryTypeTwoOperationUsesTheVideoConnection)
{
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    // The state before the mapping: the application type has no connection, so the look-up gives
    // null and a NACK is refused. The same look-up after the mapping gives the video connection
    // itself, not a copy.
    EXPECT_EQ(RuxClientMediaSessionGetMediaConnection(&session, RUX_SOURCETYPE_APPLICATION),
              nullptr);
    EXPECT_FALSE(RuxClientMediaSessionSendNack(&session, RUX_SOURCETYPE_APPLICATION, 5, 1));
    ASSERT_TRUE(RuxClientMediaSessionSetConnectionIndex(&session, RUX_SOURCETYPE_APPLICATION, 0));
    EXPECT_EQ(RuxClientMediaSessionGetConnectionIndex(&session, RUX_SOURCETYPE_APPLICATION), 0u);
    EXPECT_EQ(RuxClientMediaSessionGetMediaConnection(&session, RUX_SOURCETYPE_APPLICATION), video);
    // Decoder look-up by the local list of the video connection.
    RuxMedia media;
    void* data = nullptr;
    EXPECT_EQ(RuxClientMediaSessionGetDecoderPlugIn(&session, RUX_SOURCETYPE_APPLICATION, 96,
                                                    &media, &data),
              &cltest::kScriptedDecoderOps);
    // The pointer given at registration comes back with the plug-in. The medium filled in by a
    // successful look-up belongs to the caller and is destructed next.
    EXPECT_EQ(data, &script);
    RuxMediaDestruct(&media);
    // Packets of an application source registered on the shared connection reach its decoder.
    ASSERT_NE(Register(RUX_SOURCETYPE_APPLICATION, 0x2222), nullptr);
    Deliver(video, Fields().Seq(9).Pt(96).Ssrc(0x2222));
    ASSERT_EQ(script.Packets().size(), 1u);
    EXPECT_EQ(script.Packets()[0].decoderSource, 0x2222u);
    // An index of 5 is refused both as the source type and as the slot it should map to.
    EXPECT_FALSE(RuxClientMediaSessionSetConnectionIndex(&session, 5, 0));
    EXPECT_FALSE(RuxClientMediaSessionSetConnectionIndex(&session, 2, 5));
}

// ---- Registry and retransmission payload types ----

TEST_F(MediaSessionTest, RegistryEntriesAndLookUpsByPayloadType)
{
    LogCapture log("error");
    // Encoder and decoder are registered separately under one name and must land in the same
    // entry, which is why the registry's size is 1 further down. Names are compared with case, so
    // the lower-case spelling finds nothing, and a failed look-up leaves no entry to destruct.
    ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(&session, "H264-SVC",
                                                           &cltest::kRtxEncoderOps, nullptr));
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264-SVC",
                                                           &cltest::kScriptedDecoderOps, &script));
    RuxCodecPlugInInfo entry;
    ASSERT_TRUE(RuxClientMediaSessionFindCodecPlugIn(&session, "H264-SVC", false, &entry));
    EXPECT_EQ(entry.encoderOps, &cltest::kRtxEncoderOps);
    EXPECT_EQ(entry.decoderOps, &cltest::kScriptedDecoderOps);
    RuxCodecPlugInInfoDestruct(&entry);
    EXPECT_EQ(RuxVector_RuxCodecPlugInInfoSize(&session.registry), 1u);
    EXPECT_FALSE(RuxClientMediaSessionFindCodecPlugIn(&session, "h264-svc", false, &entry));
    EXPECT_FALSE(RuxClientMediaSessionHasDecoderPlugIn(&session, "h264-svc"));
    EXPECT_TRUE(RuxClientMediaSessionHasDecoderPlugIn(&session, "H264-SVC"));

    // Decoders by the local list, encoders by the remote one.
    RuxMediaConnection* video =
        Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}, {102, "VP8", 90000}});
    // The two sides use different numbers for the same codecs: 100 and 102 locally, 101 and 103
    // remotely. A look-up that searched the wrong list would then miss instead of passing by
    // accident.
    ASSERT_NE(video, nullptr);
    RuxTransportAddress rtp = Address(kRemotePort);
    RuxTransportAddress rtcp = Address(kRemotePort + 1);
    Description remote(RUX_SOURCETYPE_VIDEO, &rtp, &rtcp,
                       {{101, "H264-SVC", 90000}, {103, "VP8", 90000}});
    RuxVector_RuxConnection remotes;
    RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
    RuxVector_RuxConnectionPushBack(&remotes, remote.get());
    // The vector of remote connections is destroyed right after this call and before any encoder
    // look-up, so the session may not rely on it later.
    RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, false);
    RuxVector_RuxConnectionDestruct(&remotes);
    RuxTransportAddressDestruct(&rtp);
    RuxTransportAddressDestruct(&rtcp);

    RuxMedia media;
    void* data = nullptr;
    EXPECT_EQ(
        RuxClientMediaSessionGetDecoderPlugIn(&session, RUX_SOURCETYPE_VIDEO, 100, &media, &data),
        &cltest::kScriptedDecoderOps);
    EXPECT_STREQ(RuxMediaGetNameCStr(&media), "H264-SVC");
    RuxMediaDestruct(&media);
    EXPECT_EQ(
        RuxClientMediaSessionGetEncoderPlugIn(&session, RUX_SOURCETYPE_VIDEO, 101, &media, &data),
        &cltest::kRtxEncoderOps);
    RuxMediaDestruct(&media);
    // Both successful look-ups must be silent. This also sets the starting point for the exact
    // counts that follow.
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
    // The numbers are swapped on purpose: 101 exists only in the remote list and 100 only in the
    // local one, so the decoder and the encoder look-up must each fail and name the payload type
    // in the log.
    EXPECT_EQ(
        RuxClientMediaSessionGetDecoderPlugIn(&session, RUX_SOURCETYPE_VIDEO, 101, &media, &data),
        nullptr);
    EXPECT_EQ(
        RuxClientMediaSessionGetEncoderPlugIn(&session, RUX_SOURCETYPE_VIDEO, 100, &media, &data),
        nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Payload type 101 not registered"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Payload type 100 not registered"), 1u);
    // Looks up by codec name, without any payload type. It writes the same line as the look-up of
    // payload type 103 further down, so that later check expects two.
    EXPECT_EQ(RuxClientMediaSessionGetEncoderPlugInByMimeType(&session, "VP8", &data), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No encoder plug-in registered for codec VP8"), 1u);
    // A listed codec without a registry entry, on either side.
    EXPECT_EQ(
        RuxClientMediaSessionGetDecoderPlugIn(&session, RUX_SOURCETYPE_VIDEO, 102, &media, &data),
        nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No decoder plug-in registered for codec VP8"), 1u);
    EXPECT_EQ(
        RuxClientMediaSessionGetEncoderPlugIn(&session, RUX_SOURCETYPE_VIDEO, 103, &media, &data),
        nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No encoder plug-in registered for codec VP8"), 2u);
    EXPECT_EQ(
        RuxClientMediaSessionGetDecoderPlugIn(&session, RUX_SOURCETYPE_AUDIO, 0, &media, &data),
        nullptr);  // no audio connection: nothing, no line
}

TEST_F(MediaSessionTest, RetransmissionPayloadTypesAreAssignedFromTheFreeDynamicRange)
{
    LogCapture log("warning");
    ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(&session, "H264-SVC",
                                                           &cltest::kRtxEncoderOps, nullptr));
    ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(&session, "H264",
                                                           &cltest::kNoRtxEncoderOps, nullptr));
    // Fills the whole dynamic range, 96 to 127, which makes 32 entries. The codec that wants
    // retransmission sits at 100, so no number is left for its rtx medium.
    std::vector<Description::Codec> all;
    for (int32_t pt = 96; pt <= 127; ++pt) all.push_back({pt, pt == 100 ? "H264-SVC" : "X", 90000});
    struct Case
    {
        const char* what;
        RuxSourceType type;
        std::vector<Description::Codec> codecs;
        std::vector<ListedMedia> rtx;  // the "rtx" media appended
    };
    // The lowest free number from 96 upwards is taken. With 96, 97 and 100 in use, the rtx medium
    // for 100 gets 98. H264 at 97 gets none, because its encoder is registered with other
    // operations, and X has no encoder at all. Each case has its own source type, since the
    // session lives through all of them and refuses a second connection of a type.
    const Case cases[] = {
        {"alone at 100",
         RUX_SOURCETYPE_VIDEO,
         {{100, "H264-SVC", 90000}},
         {{96, "rtx", 90000, 100}}},
        {"96 and 97 in use",
         RUX_SOURCETYPE_APPLICATION,
         {{96, "X", 90000}, {97, "H264", 90000}, {100, "H264-SVC", 90000}},
         {{98, "rtx", 90000, 100}}},
        {"all 32 taken", RUX_SOURCETYPE_AUDIO, all, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const char* warning =
            "No free dynamic payload type for retransmission of H264-SVC (payload type 100)";
        // The log is shared by all cases, so the count before Add is subtracted afterwards. That
        // leaves the warnings of this case: one if no number was free, otherwise none.
        const size_t warned = log.Count(RUX_LOG_WARNING, warning);
        RuxMediaConnection* mc = Add(c.type, c.codecs);
        ASSERT_NE(mc, nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, warning) - warned, c.rtx.empty() ? 1u : 0u);
        std::vector<ListedMedia> appended;
        for (const ListedMedia& m : cltest::LocalMedia(mc))
            if (m.name == "rtx")
                appended.push_back(m);
        EXPECT_EQ(appended, c.rtx);
        // A second run adds nothing.
        const auto before = cltest::LocalMedia(mc);
        // Assignment runs again whenever a connection is added, so it must recognise media that
        // already have their rtx partner and leave the list as it is.
        RuxClientMediaSessionAssignRtxPayloadTypes(&session, mc);
        EXPECT_EQ(cltest::LocalMedia(mc), before);
        RuxMedia rtx;
        // The medium is filled in only when the look-up succeeds, so it is destructed under the
        // same condition.
        EXPECT_EQ(RuxClientMediaSessionFindRtxMedia(&session, c.type, 100, &rtx), !c.rtx.empty());
        if (!c.rtx.empty())
            RuxMediaDestruct(&rtx);
    }
}

TEST_F(MediaSessionTest, AddingAConnectionAssignsOnEveryConnection)
{
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}});
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(cltest::LocalMedia(video).size(), 1u);  // no encoder registered yet
    ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(&session, "H264-SVC",
                                                           &cltest::kRtxEncoderOps, nullptr));
    // The new connection is audio, yet the check is on the video one: adding it makes the session
    // go over the connections it already has. Video then gains rtx at 96 for payload type 100,
    // which it could not get earlier because no encoder was registered.
    ASSERT_NE(Add(RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}}), nullptr);
    EXPECT_EQ(cltest::LocalMedia(video),
              (std::vector<ListedMedia>{{100, "H264-SVC", 90000, -1}, {96, "rtx", 90000, 100}}));
}

// ---- Remote sources ----

TEST_F(MediaSessionTest, ASourceWithASecondaryIdIsFoundUnderBothIdsAndAsPrimaryUnderItsOwn)
{
    RuxClientReceiver* r = Register(RUX_SOURCETYPE_VIDEO, 10, 11);
    ASSERT_NE(r, nullptr);
    for (uint32_t id : {10u, 11u})
    {
        // The look-up returns a reference that the caller must release, here once for each of the
        // two ids.
        RuxClientReceiver* found = RuxClientMediaSessionGetReceiver(&session, id);
        EXPECT_EQ(found, r) << id;
        if (found)
            RuxClientReceiverRelease(found);
    }
    // The flag starts with the opposite of the value a write would leave, so that a call which
    // forgets to write it is noticed. Success leaves it alone; on null it tells the two reasons
    // apart: true for 11, which is another source's secondary id, and false for 12, which nobody
    // has.
    bool secondary = true;
    RuxClientReceiver* primary = RuxClientMediaSessionGetPrimaryReceiver(&session, 10, &secondary);
    EXPECT_EQ(primary, r);
    EXPECT_TRUE(secondary);  // untouched on success
    if (primary)
        RuxClientReceiverRelease(primary);
    secondary = false;
    EXPECT_EQ(RuxClientMediaSessionGetPrimaryReceiver(&session, 11, &secondary), nullptr);
    EXPECT_TRUE(secondary);
    secondary = true;
    EXPECT_EQ(RuxClientMediaSessionGetPrimaryReceiver(&session, 12, &secondary), nullptr);
    EXPECT_FALSE(secondary);
}

// Runs short scripts of registrations and removals and compares two collections: the handles of
// accepted sources and the handles given back to the owner. They must be equal once everything has
// been unregistered.
TEST_F(MediaSessionTest, EveryAcceptedHandleIsReleasedOnceAndNoRefusedOneEver)
{
    struct Step
    {
        bool registering;
        uint32_t id;
        // A value of -1 means that the source has no secondary id. The type is wider than an id,
        // so -1 cannot clash with a real one.
        int64_t secondary;
        bool accepted;  // for registrations
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        // Counts ids, not sources: one source with ids 1 and 2 counts as 2. In the case where a
        // secondary is already taken, source 5 with 2 stays and source 1 is refused whole, so the
        // count is 2 and not 3.
        size_t registeredAfter;
    };
    const Case cases[] = {
        {"register, unregister", {{true, 1, -1, true}, {false, 1, -1, false}}, 0},
        {"duplicate id", {{true, 1, -1, true}, {true, 1, -1, false}}, 1},
        {"duplicate with secondary", {{true, 1, 2, true}, {true, 1, 3, false}}, 2},
        {"secondary taken by a primary", {{true, 2, -1, true}, {true, 1, 2, false}}, 1},
        {"secondary taken by a secondary", {{true, 5, 2, true}, {true, 1, 2, false}}, 2},
        {"primary equal to another's secondary", {{true, 5, 2, true}, {true, 2, -1, false}}, 2},
        {"unregister by secondary id is not found",
         {{true, 5, 6, true}, {false, 6, -1, false}, {false, 5, -1, false}},
         0},
        {"unknown unregister", {{false, 9, -1, false}}, 0},
        {"re-register after unregister",
         {{true, 1, 2, true}, {false, 1, -1, false}, {true, 1, 2, true}},
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<void*> accepted;
        for (const Step& s : c.steps)
        {
            if (!s.registering)
            {
                RuxClientMediaSessionUnregisterRemoteSource(&session, s.id);
                continue;
            }
            RuxClientReceiver* r = Register(RUX_SOURCETYPE_VIDEO, s.id, s.secondary);
            EXPECT_EQ(r != nullptr, s.accepted) << s.id;
            // The handle is read while the source is still registered; a later step may remove it.
            if (r)
                accepted.push_back(RuxClientReceiverGetRecord(r)->remoteSourceHandle);
        }
        EXPECT_EQ(RuxClientMediaSessionGetReceiverCount(&session), c.registeredAfter);
        // Removes what the steps left behind. This makes the owner receive the remaining handles
        // and also empties the session, because the next case uses the same ids again.
        RuxClientMediaSessionUnregisterAllRemoteSources(&session);
        std::vector<void*> released = owner.Released();
        // Multisets ignore the order of release but keep duplicates, so a handle released twice,
        // one not released and one released for a refused source all make them differ.
        std::multiset<void*> a(accepted.begin(), accepted.end());
        std::multiset<void*> b(released.begin(), released.end());
        EXPECT_EQ(a, b);
        std::lock_guard<std::mutex> l(owner.m);
        owner.released.clear();
    }
}

// Follows the cache through a limit of 2. After packets from 1, 2 and 1 again, 2 is the least
// recent, so 3 pushes it out. The cache then holds 1 and 3, and a packet from 2 pushes out 1. The
// log names who was evicted and the owner's events show the order.
TEST_F(MediaSessionTest, DecoderCacheEvictsTheLeastRecentlyReceivedVideoDecoder)
{
    LogCapture log("info");
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    RuxMediaConnection* audio = Add(RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}});
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "PCMU",
                                                           &cltest::kScriptedDecoderOps, &script));
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 1, -1, "Ann"), nullptr);
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 2, -1, ""), nullptr);
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 3, -1, "Cy"), nullptr);
    ASSERT_NE(Register(RUX_SOURCETYPE_AUDIO, 4, -1, "Dee"), nullptr);
    RuxClientMediaSessionSetDecoderCacheSize(&session, 2);
    uint16_t seq = 0;
    auto video_ = [&](uint32_t id) { Deliver(video, Fields().Seq(++seq).Pt(96).Ssrc(id)); };
    video_(1);
    video_(2);
    Deliver(audio, Fields().Seq(++seq).Pt(0).Ssrc(4));  // audio never enters
    EXPECT_EQ(RuxClientMediaSessionGetDecoderCacheCount(&session), 2u);
    // Two video decoders and the audio one are alive, although the cache counts just the two.
    EXPECT_EQ(script.live.load(), 3);
    video_(1);  // 2 is now the oldest
    video_(3);
    EXPECT_EQ(RuxClientMediaSessionGetDecoderCacheCount(&session), 2u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Decoder cache size of 2 exceeded. Destroying decoder for source."),
        1u);
    // The creation is the last event, so the old decoder has already been destroyed by the time
    // the owner hears of the new one.
    EXPECT_EQ(owner.Events().back(), "decoder created 3");
    EXPECT_NE(std::find(owner.Events().begin(), owner.Events().end(), "decoder destroyed 2"),
              owner.Events().end());
    EXPECT_EQ(script.live.load(), 3);  // 1, 3 and the audio decoder
    video_(2);                         // 1 goes now; 2 gets a new decoder
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Decoder cache size of 2 exceeded. Destroying decoder for Ann."),
        1u);
    EXPECT_EQ(owner.Events().back(), "decoder created 2");
    EXPECT_EQ(RuxClientMediaSessionGetDecoderCacheCount(&session), 2u);
    // Limit 0 keeps every decoder.
    RuxClientMediaSessionSetDecoderCacheSize(&session, 0);
    video_(1);
    video_(3);
    video_(2);
    // With no limit, the decoder made again for source 1 joins those of 3 and 2. Together with the
    // audio decoder that makes four.
    EXPECT_EQ(script.live.load(), 4);
}

// A source's name is what its sender signalled: the line shows its characters, and its control
// bytes escaped, so that it cannot start a line of its own.
TEST_F(MediaSessionTest, TheEvictedSourcesNameReachesTheLogEscaped)
{
    LogCapture log("info");
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 1, -1, "Zo\xc3\xab\r\nERROR forged \xff"), nullptr);
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 2, -1, "Ann"), nullptr);
    // A limit of 1 lets the second source's first packet evict the first source, which is what
    // writes its name to the log.
    RuxClientMediaSessionSetDecoderCacheSize(&session, 1);
    Deliver(video, Fields().Seq(1).Pt(96).Ssrc(1));
    Deliver(video, Fields().Seq(2).Pt(96).Ssrc(2));
    // The bytes C3 AB form one valid UTF-8 character and stay as they are. Carriage return and
    // line feed become the visible text \x0d and \x0a, and FF, which cannot occur in UTF-8, is
    // escaped the same way.
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Decoder cache size of 1 exceeded. Destroying decoder for "
                        "Zo\xc3\xab\\x0d\\x0aERROR forged \\xff."),
              1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "forged"), 0u);
}

// Asks the same questions in three states: no such receiver, a receiver that has had no packet,
// and a receiver with a decoder. Statistics need just the receiver, while the received medium and
// decoder control need a decoder. Releasing a decoder that does not exist must do nothing, and the
// empty event list confirms it.
TEST_F(MediaSessionTest, ReceiverForwardersAnswerWithAndWithoutAReceiverOrDecoder)
{
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    RuxClientReceiverStatistics stats;
    RuxMedia media;
    // No receiver.
    EXPECT_FALSE(RuxClientMediaSessionGetReceiverStatistics(&session, 7, &stats));
    EXPECT_FALSE(RuxClientMediaSessionGetReceiveMedia(&session, 7, &media));
    EXPECT_FALSE(RuxClientMediaSessionDecoderControl(&session, 7, 1));
    RuxClientMediaSessionReleaseDecoder(&session, 7);
    // A receiver without a decoder.
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 7), nullptr);
    EXPECT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, 7, &stats));
    EXPECT_EQ(stats.packetsReceived, 0u);
    EXPECT_FALSE(RuxClientMediaSessionGetReceiveMedia(&session, 7, &media));
    EXPECT_FALSE(RuxClientMediaSessionDecoderControl(&session, 7, 1));
    RuxClientMediaSessionReleaseDecoder(&session, 7);
    EXPECT_TRUE(owner.Events().empty());
    // With a decoder.
    Deliver(video, Fields().Seq(1).Pt(96).Ssrc(7).Payload(Bytes{1, 2, 3}));
    EXPECT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&session, 7, &stats));
    EXPECT_EQ(stats.packetsReceived, 1u);
    ASSERT_TRUE(RuxClientMediaSessionGetReceiveMedia(&session, 7, &media));
    EXPECT_EQ(RuxMediaGetPayloadType(&media), 96);
    EXPECT_STREQ(RuxMediaGetNameCStr(&media), "H264");
    RuxMediaDestruct(&media);
    // The decoder's own answer is passed back to the caller, true or false. The list of values
    // holds 42 and 43 but not the earlier 1, because those calls found no decoder to reach.
    script.controlResult = true;
    EXPECT_TRUE(RuxClientMediaSessionDecoderControl(&session, 7, 42));
    script.controlResult = false;
    EXPECT_FALSE(RuxClientMediaSessionDecoderControl(&session, 7, 43));
    EXPECT_EQ(script.controlValues, (std::vector<uint64_t>{42, 43}));
    RuxClientMediaSessionReleaseDecoder(&session, 7);
    EXPECT_EQ(owner.Events(),
              (std::vector<std::string>{"decoder created 7", "decoder destroyed 7"}));
    EXPECT_EQ(script.live.load(), 0);
    // The receiver is still registered, but the medium it reported went away with its decoder.
    EXPECT_FALSE(RuxClientMediaSessionGetReceiveMedia(&session, 7, &media));
}

// ---- Dispatch ----

TEST_F(MediaSessionTest, UnknownSourcesAreLoggedAndCountedUnlessSlotThirteenCreatesTheReceiver)
{
    LogCapture log("warning");
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // Nobody has registered source 77, so the packet is not decoded, yet its bytes still count
    // towards the receive rate: 140 bytes make 1120 bits.
    Deliver(video, Fields().Seq(1).Pt(96).Ssrc(77).Payload(Bytes(100, 1)));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Packet received for unknown source ID 77"), 1u);
    // (100 + 12 + 28) bytes in bits, in receive category 0 of the video slot.
    EXPECT_EQ(RuxRateShaperSetTrackerGetRate(&session.shaperSet, RUX_SOURCETYPE_VIDEO, 0, now),
              140u * 8);
    EXPECT_TRUE(script.Packets().empty());

    // The owner registers the source from within the callback and answers true. The session must
    // then look the source up again and go on with the same packet: sequence number 2 reaches the
    // decoder and no second warning appears.
    owner.onUnknown = [this](RuxClientMediaSession*, uint32_t id)
    { return Register(RUX_SOURCETYPE_VIDEO, id) != nullptr; };
    Deliver(video, Fields().Seq(2).Pt(96).Ssrc(77));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Packet received for unknown source ID 77"), 1u);
    ASSERT_EQ(script.Packets().size(), 1u);
    EXPECT_EQ(script.Packets()[0].seq, 2u);

    // Slot 6 consuming keeps the packet from the receiver.
    owner.consumeRtp = true;
    Deliver(video, Fields().Seq(3).Pt(96).Ssrc(77));
    EXPECT_EQ(script.Packets().size(), 1u);
}

// A peer flooding packets for sources nobody announced writes one line a second, with the count.
TEST_F(MediaSessionTest, AFloodOfUnknownSourcesLogsOnceASecondWithTheCount)
{
    LogCapture log("warning");
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    const std::string text = "Packet received for unknown source ID ";
    // Every packet carries a new source id, so a limit kept separately for each id would not hold
    // the lines back. The starting values used below keep the three ranges apart.
    auto flood = [&](uint32_t first, int count)
    {
        for (int i = 0; i < count; ++i)
            Deliver(video, Fields()
                               .Seq(static_cast<uint16_t>(i))
                               .Pt(96)
                               .Ssrc(first + static_cast<uint32_t>(i))
                               .Payload(Bytes(20, 1)));
    };
    flood(1000, 10000);
    EXPECT_EQ(log.Messages(RUX_LOG_WARNING, text), (std::vector<std::string>{text + "1000"}));
    // One millisecond short of a second, the whole second flood stays silent. One more millisecond
    // lets the first packet of the third flood through. Its line counts what was held back: 9999
    // from the first flood and 10000 from the second, so 19999. The 9999 packets that follow it
    // are held back in turn.
    clock.AdvanceMilliseconds(999);
    flood(20000, 10000);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, text), 1u);
    clock.AdvanceMilliseconds(1);
    flood(40000, 10000);
    EXPECT_EQ(log.Messages(RUX_LOG_WARNING, text),
              (std::vector<std::string>{text + "1000",
                                        text + "40000 (19999 more since the last report)"}));
    EXPECT_TRUE(script.Packets().empty());
}

TEST_F(MediaSessionTest, OneByteExtensionsFeedAbaAndOtherFormsAreLoggedAndStillDecoded)
{
    LogCapture log("info");
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 0x10), nullptr);
    // TFRC (ID 6, seven bytes) and session sequence (ID 7, three bytes).
    const Bytes own = {0x66, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78, 0x72, 0x00, 0x00, 0x05};
    // In the one-byte form the high four bits of an element's first byte are the ID and the low
    // four are the length minus one. 0x66 is thus ID 6 with 7 bytes and 0x72 is ID 7 with 3 bytes.
    // That makes 1 + 7 + 1 + 3 = 12 bytes, a multiple of four, so no padding is needed.
    const uint64_t before = RuxAbaGetReceivedPackets(&session.aba);
    Deliver(video, Fields().Seq(1).Pt(96).Ssrc(0x10).Ext(true).Profile(0xBEDE).Body(own));
    EXPECT_EQ(RuxAbaGetReceivedPackets(&session.aba), before + 1);
    Deliver(video, Fields().Seq(2).Ts(900).Ssrc(0x10));
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "RTP packet seq=2 ts=900 from source 16: no extension header."),
        1u);
    // The profile 0x1000 is not the one-byte form's 0xBEDE, so the contents are not parsed and the
    // log gives the profile in hexadecimal. Sources are printed in decimal, so 0x10 appears as 16.
    Deliver(video,
            Fields().Seq(3).Ts(1800).Ssrc(0x10).Ext(true).Profile(0x1000).Body(Bytes{1, 2, 3, 4}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "RTP packet seq=3 ts=1800 from source 16: extension header has unknown "
                        "type 1000."),
              1u);
    // Of the three packets just the first counted for ABA, while the decoder received all three: a
    // missing or unknown extension costs the bandwidth estimate its input, not the picture.
    EXPECT_EQ(RuxAbaGetReceivedPackets(&session.aba), before + 1);
    ASSERT_EQ(script.Packets().size(), 3u);
}

TEST_F(MediaSessionTest, RtcpReachesTheReceiverAndAbaAndByeLeavesReceiversRegistered)
{
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    RuxClientReceiver* r = Register(RUX_SOURCETYPE_VIDEO, 0x50, 0x51);
    ASSERT_NE(r, nullptr);
    Deliver(video, Fields().Seq(1).Ts(1000).Ssrc(0x50));
    RuxRtpSession* rtp = RuxMediaConnectionGetRtpSession(video);

    // A sender report of the primary id gives capture times; one of the secondary id does not.
    RuxRtcpSubpacket sr;
    RuxRtcpSrConstruct(&sr.sr, RuxAllocatorGetDefault());
    // The same report is sent twice with nothing changed but the sender's id, so the different
    // results can only come from that id.
    sr.sr.ssrc = 0x51;
    sr.sr.ntpTimestamp = 0x83AA7E8000000000ull;  // 1970-01-01
    sr.sr.rtpTimestamp = 1000;
    RuxClientMediaSessionOnRtcpReceived(rtp, &sr);
    EXPECT_EQ(RuxClientReceiverGetCaptureTime(r, 1000), RUX_TIME_INFINITE);
    sr.sr.ssrc = 0x50;
    RuxClientMediaSessionOnRtcpReceived(rtp, &sr);
    // The report ties RTP timestamp 1000 to the Unix epoch. At 90000 ticks a second, a timestamp
    // 90000 higher lies exactly one second later.
    EXPECT_EQ(RuxClientReceiverGetCaptureTime(r, 1000 + 90000), RuxTimeFromSeconds(1));
    RuxRtcpSubpacketDestruct(&sr);

    // Feedback: old form and ABAFB set ABA's and the connection's round-trip time; ALBR the rate.
    const uint32_t nowUs = static_cast<uint32_t>(RuxTimeGetCurrentMonotonicTime() / 1000);
    // The round-trip time is the present time minus the time stamp echoed in the feedback, in
    // microseconds. A stamp 30000 in the past gives 30000, and the exact match needs the clock to
    // stand still in between. The second message gives 45000 at once, so a new value replaces the
    // old one and is not averaged with it.
    RuxRtcpSubpacket old;
    RuxRtcpRtpfbAbafbConstructFull(&old.rtpfb.abafb, 1, nowUs - 30000, 0, 500000, 0, 600000);
    RuxClientMediaSessionOnRtcpReceived(rtp, &old);
    EXPECT_EQ(RuxAbaGetRtt(&session.aba), 30000u);
    EXPECT_EQ(RuxMediaConnectionGetRtt(video), 30000u);
    RuxRtcpSubpacket afb;
    RuxRtcpPsfbAfbAbafbConstructFull(&afb.psfb.afb.abafb, 1, nowUs - 45000, 0, 500000, 0, 600000, 0,
                                     20000);
    RuxClientMediaSessionOnRtcpReceived(rtp, &afb);
    EXPECT_EQ(RuxAbaGetRtt(&session.aba), 45000u);
    EXPECT_EQ(RuxMediaConnectionGetRtt(video), 45000u);
    EXPECT_NE(RuxClientMediaSessionGetAvailableSendBandwidth(&session), UINT32_MAX);
    RuxRtcpSubpacket albr;
    RuxRtcpPsfbAfbAlbrConstructFull(&albr.psfb.afb.albr, 1, 777000, RuxAllocatorGetDefault());
    RuxClientMediaSessionOnRtcpReceived(rtp, &albr);
    // ALBR carries a rate of its own, which becomes the send bandwidth unchanged, in place of the
    // estimate the earlier feedback left.
    EXPECT_EQ(RuxClientMediaSessionGetAvailableSendBandwidth(&session), 777000u);
    RuxRtcpSubpacketDestruct(&albr);
    RuxRtcpSubpacketDestruct(&afb);
    RuxRtcpSubpacketDestruct(&old);

    RuxRtcpSubpacket bye;
    RuxVector_RuxRtpSourceId sources;
    RuxVector_RuxRtpSourceIdConstructDefault(&sources, RuxAllocatorGetDefault());
    const RuxRtpSourceId id = 0x50;
    RuxVector_RuxRtpSourceIdPushBack(&sources, &id);
    RuxString reason;
    RuxStringConstructCStr(&reason, "", RuxAllocatorGetDefault());
    ASSERT_NE(RuxRtcpByeConstructFull(&bye.bye, &sources, &reason, RuxAllocatorGetDefault()),
              nullptr);
    RuxStringDestruct(&reason);
    RuxClientMediaSessionOnRtcpReceived(rtp, &bye);
    RuxRtcpSubpacketDestruct(&bye);
    RuxVector_RuxRtpSourceIdDestruct(&sources);
    // A BYE from the primary id removes nothing. The count is 2 because the one source is entered
    // under both of its ids; it stays until the owner unregisters it.
    EXPECT_EQ(RuxClientMediaSessionGetReceiverCount(&session), 2u);
}

TEST_F(MediaSessionTest, AOneByteBlockThatNoHandlerTakesIsLoggedAndStillDecoded)
{
    LogCapture log("info");
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, 0x10), nullptr);
    struct Case
    {
        const char* what;
        Bytes body;  // of a 0xBEDE extension
    };
    // Read by the one-byte rules, 0x30 is ID 3 with one byte, followed by two bytes of padding.
    // 0x6F announces 16 bytes where three follow. 0x05 has ID 0 but a length, so it is not plain
    // padding. 0xF0 has ID 15, which ends the parsing, so the TFRC element behind it is not read.
    const Case cases[] = {
        {"an ID no handler is registered for", {0x30, 0xAA, 0x00, 0x00}},
        {"an element longer than the block", {0x6F, 0x01, 0x02, 0x03}},
        {"a non-padding byte with ID 0", {0x05, 0x00, 0x00, 0x00}},
        {"the end marker first, then TFRC", {0xF0, 0x66, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56}},
    };
    const uint64_t aba = RuxAbaGetReceivedPackets(&session.aba);
    uint16_t seq = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        clock.AdvanceSeconds(1);  // the line comes once a second
        // The timestamp and the payload's fill byte both follow the sequence number, so each log
        // line is unique and a payload left over from an earlier case would not match.
        const uint32_t ts = 900u * seq;
        const size_t decoded = script.Packets().size();
        Deliver(video,
                Fields().Seq(seq).Ts(ts).Ssrc(0x10).Ext(true).Profile(0xBEDE).Body(c.body).Payload(
                    Bytes(50, static_cast<uint8_t>(seq))));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "RTP packet seq=" + std::to_string(seq) +
                                              " ts=" + std::to_string(ts) +
                                              " from source 16: unable to parse extension header."),
                  1u);
        // Still decoded, whole; ABA gets nothing from it.
        const std::vector<cltest::DecodedPacket> packets = script.Packets();
        // This has to stop the test when it fails, since the next lines read the last packet and
        // there might be none.
        ASSERT_EQ(packets.size(), decoded + 1);
        EXPECT_EQ(packets.back().seq, seq);
        EXPECT_EQ(packets.back().bytes, Bytes(50, static_cast<uint8_t>(seq)));
        EXPECT_EQ(RuxAbaGetReceivedPackets(&session.aba), aba);
        ++seq;
    }
}
}  // namespace
