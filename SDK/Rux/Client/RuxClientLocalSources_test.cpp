/*
 * Drives local sources through a client media session and checks what comes out at each end. A
 * source is registered with a heap handle, its sender is started and given a codec, and frames,
 * packets or RTCP feedback are then pushed in. Results are read from the status values, the
 * captured log, the calls noted by a recording encoder plug-in and the bytes that reach the fake
 * network. The recording plug-in keeps its answer and its call list in globals, so each check
 * drains the list just before the action it measures. Sending through the rate shaper happens on
 * another thread while time comes from a test clock, so those tests poll and move the clock on
 * until the shaper has acted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RuxClientMediaSession.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxClientSender.h"
#include "RuxClientSessionFixture.h"
#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestClock.h"
#include "RuxTsharkDissect.h"
#include "RuxVideoFrame.h"

using cltest::MediaSessionTest;
using cltest::Owner;
namespace rec = cltest::recording;

namespace
{
// Registering from a namespace-scope initialiser puts the environment in place before main runs
// the tests. The pointer is kept just to have something to initialise; googletest owns the object
// and deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new cltest::ClientEnvironment);

// Adds a registered recording encoder and helpers for sources and SDES items to the shared session
// fixture. The session, owner, clock and network used in the tests come from the base class.
class LocalSourceTest : public MediaSessionTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the callback and the plug-in below are
        // attached to the session it prepares.
        MediaSessionTest::SetUp();
        RuxClientMediaSessionSetLocalSourceReleasedCallback(&session, Owner::SourceReleased);
        ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(&session, "H264-SVC",
                                                               &rec::kEncoderOps, nullptr));
        // The slot result and the call list are process-wide and outlive a test. Starting from 0
        // and an emptied list keeps one test's leftovers out of the next one's counts.
        rec::gSlotResult = 0;
        rec::TakeSlotCalls();
    }
    void TearDown() override
    {
        rec::gSlotResult = 0;
        MediaSessionTest::TearDown();
    }
    // The handle is owner's storage: given back through slot 9 (which frees it) once accepted,
    // freed here when refused.
    RuxClientSender* RegisterLocal(RuxSourceType type, uint32_t id, uint32_t* status,
                                   int64_t secondary = -1, const char* name = "")
    {
        RuxSource source;
        RuxSourceConstruct(&source, type, id, RuxAllocatorGetDefault());
        // A negative value means no secondary id. The 64-bit parameter leaves the whole uint32_t
        // range usable as ids, 0 included, beside that marker.
        if (secondary >= 0)
            RuxSourceSetSecondaryId(&source, static_cast<uint32_t>(secondary));
        RuxSourceSetNameCStr(&source, name);
        int* handle = new int(static_cast<int>(id));
        RuxClientSender* sender =
            RuxClientMediaSessionRegisterLocalSource(&session, &source, handle, status);
        if (!sender)
            delete handle;
        // The description lives just for the call. A name read back later through Sdes therefore
        // has to come from what the session took over during registration, not from this object.
        RuxSourceDestruct(&source);
        return sender;
    }
    std::string Sdes(RuxMediaConnection* mc, uint32_t member, uint32_t item)
    {
        RuxString out;
        RuxStringConstructCStr(&out, "", RuxAllocatorGetDefault());
        std::string text = RuxMediaConnectionGetLocalMemberSdesItem(mc, member, item, &out)
                               ? RuxStringCStr(&out)
                               : "<none>";
        RuxStringDestruct(&out);
        return text;
    }
};

TEST_F(LocalSourceTest, RegistrationAnswersItsStatusAndSetsTheRtcpItems)
{
    LogCapture log("info");
    // 99 is a marker: a refusal that returned without writing the status would leave it in place
    // and fail the comparison below.
    uint32_t status = 99;
    // No connection for the type.
    EXPECT_EQ(RegisterLocal(RUX_SOURCETYPE_VIDEO, 1, &status), nullptr);
    EXPECT_EQ(status, static_cast<uint32_t>(RUX_CLIENT_LOCAL_SOURCE_NO_CONNECTION));

    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}});
    ASSERT_NE(video, nullptr);
    // Source 1 also claims id 11 as its secondary id. Both ids become keys of the same sender,
    // which the refusals, lookups and counts below rely on.
    RuxClientSender* named = RegisterLocal(RUX_SOURCETYPE_VIDEO, 1, &status, 11, "Camera");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(status, static_cast<uint32_t>(RUX_CLIENT_LOCAL_SOURCE_REGISTERED));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Local source 1 registered."), 1u);
    EXPECT_EQ(Sdes(video, 1, 1), "me@example.net");
    EXPECT_EQ(Sdes(video, 1, 2), "Camera");
    EXPECT_EQ(Sdes(video, 11, 1), "me@example.net");
    RuxClientSender* unnamed = RegisterLocal(RUX_SOURCETYPE_VIDEO, 2, &status);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(Sdes(video, 2, 2), "me@example.net");  // no name: the canonical name

    // Refusals: the id taken, the secondary id taken (as a primary or a secondary id). Nothing
    // of the refused registration stays, and its handle is never given back.
    struct Refusal
    {
        uint32_t id;
        int64_t secondary;
        const char* logged;
    };
    // The table covers the three ways to collide. Id 1 is taken outright. Id 3 is free, but its
    // secondary 2 is another source's primary id. Id 4 is free, but its secondary 11 is already
    // the secondary of source 1.
    const Refusal refusals[] = {
        {1, -1, "Local source 1 already registered."},
        {3, 2, "Local source 2 already registered."},
        {4, 11, "Local source 11 already registered."},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.id);
        status = 99;
        EXPECT_EQ(RegisterLocal(RUX_SOURCETYPE_VIDEO, r.id, &status, r.secondary), nullptr);
        EXPECT_EQ(status, static_cast<uint32_t>(RUX_CLIENT_LOCAL_SOURCE_DUPLICATE));
        EXPECT_GE(log.Count(RUX_LOG_ERROR, r.logged), 1u);
        EXPECT_TRUE(owner.Released().empty());
    }
    // Ids 3 and 4 were free themselves and failed on their secondary id, so a registration that
    // entered the primary key before checking the secondary one would show up here.
    EXPECT_EQ(RuxClientMediaSessionGetSender(&session, 3), nullptr);
    EXPECT_EQ(RuxClientMediaSessionGetSender(&session, 4), nullptr);
    // The count is of keys, not of sender objects: two senders are registered, and the first is
    // entered under two ids.
    EXPECT_EQ(RuxClientMediaSessionGetSenderCount(&session), 3u);  // 1, 11 and 2

    // Lookups: both ids find the sender, only its own id finds it as primary.
    RuxClientSender* found = RuxClientMediaSessionGetSender(&session, 11);
    EXPECT_EQ(found, named);
    // A lookup that finds a sender hands out a reference which the caller must release. The
    // lookups that answer null have nothing to give back.
    RuxClientSenderRelease(found);
    bool secondary = false;
    // The null result has two meanings, and the flag tells them apart: true when the id is known
    // as a secondary one, false when it is not known at all.
    EXPECT_EQ(RuxClientMediaSessionGetPrimarySender(&session, 11, &secondary), nullptr);
    EXPECT_TRUE(secondary);
    // The flag still holds true from the lookup before, so finding it false proves that it is
    // written for an unknown id too.
    EXPECT_EQ(RuxClientMediaSessionGetPrimarySender(&session, 99, &secondary), nullptr);
    EXPECT_FALSE(secondary);
    found = RuxClientMediaSessionGetPrimarySender(&session, 1, &secondary);
    EXPECT_EQ(found, named);
    RuxClientSenderRelease(found);

    // The source name changes the NAME item of its own id only.
    RuxClientMediaSessionSetSourceName(&session, 1, "Front camera");
    RuxClientMediaSessionSetSourceName(&session, 11, "ignored");
    EXPECT_EQ(Sdes(video, 1, 2), "Front camera");
    EXPECT_EQ(Sdes(video, 1, 1), "me@example.net");
    EXPECT_EQ(Sdes(video, 11, 2), "<none>");

    // Unregistration: both keys go, the handle comes back once.
    RuxClientMediaSessionUnregisterLocalSource(&session, 1);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Local secondary source 11 unregistered."), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Local source 1 unregistered."), 1u);
    // One handle comes back although two keys were removed, since the handle belongs to the source
    // and not to its ids. A second release would free the same int twice.
    EXPECT_EQ(owner.Released().size(), 1u);
    EXPECT_EQ(RuxClientMediaSessionGetSender(&session, 11), nullptr);
    RuxClientMediaSessionUnregisterLocalSource(&session, 1);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Cannot unregister local source 1. Not found."), 1u);
    // Three keys less the two of source 1 leave source 2. The repeated unregistration above
    // changed nothing but the log.
    EXPECT_EQ(RuxClientMediaSessionGetSenderCount(&session), 1u);
    // Source 2 is given back when the session goes (TearDown checks the allocator).
}

// Checks that a connection used by two source types stays enabled until the last started source of
// either type has stopped, and that repeated starts and stops do not disturb the counts.
TEST_F(LocalSourceTest, StartsAndStopsEnableTheSharedConnection)
{
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}});
    RuxMediaConnection* audio = Add(RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}});
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    // Index 0 is the video connection, the first one added, so application sharing and video now
    // use the same connection while audio keeps its own.
    ASSERT_TRUE(RuxClientMediaSessionSetConnectionIndex(&session, RUX_SOURCETYPE_APPLICATION, 0));
    uint32_t status = 0;
    ASSERT_NE(RegisterLocal(RUX_SOURCETYPE_VIDEO, 1, &status), nullptr);
    ASSERT_NE(RegisterLocal(RUX_SOURCETYPE_VIDEO, 2, &status), nullptr);
    ASSERT_NE(RegisterLocal(RUX_SOURCETYPE_APPLICATION, 3, &status), nullptr);
    ASSERT_NE(RegisterLocal(RUX_SOURCETYPE_AUDIO, 4, &status), nullptr);
    // Registering a source enables nothing; a connection is first enabled by a start.
    ASSERT_FALSE(RuxMediaConnectionIsEnabled(video));
    ASSERT_FALSE(RuxMediaConnectionIsEnabled(audio));

    // One start or stop and the state expected after it. videoCount covers sources of the video
    // type alone, while sharedCount covers every started source on the connection that application
    // sharing uses, video included.
    struct Step
    {
        const char* what;
        bool start;
        uint32_t id;
        bool videoEnabled, audioEnabled;
        uint64_t videoCount, sharedCount;
    };
    // The steps build on each other. After "sharing starts" two videos and one shared application
    // run, so the counts are 2 and 3. Stopping both videos gives 0 and 1, and the connection stays
    // enabled because of that 1. Stopping video 2 a second time must leave 0 and 1, as a count
    // taken down twice would disable the connection under the running share or wrap round.
    const Step steps[] = {
        {"video 1 starts", true, 1, true, false, 1, 1},
        {"video 1 again", true, 1, true, false, 1, 1},
        {"video 2 starts", true, 2, true, false, 2, 2},
        {"sharing starts", true, 3, true, false, 2, 3},
        {"audio starts", true, 4, true, true, 2, 3},
        {"video 1 stops", false, 1, true, true, 1, 2},
        {"video 2 stops", false, 2, true, true, 0, 1},  // sharing still uses the connection
        {"video 2 again", false, 2, true, true, 0, 1},
        {"sharing stops", false, 3, false, true, 0, 0},
        {"audio stops", false, 4, false, false, 0, 0},
        {"video 1 restarts", true, 1, true, false, 1, 1},
    };
    const RuxSize size{640, 360};
    const uint32_t fps = 15;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        if (s.start)
            RuxClientMediaSessionStartLocalSource(&session, s.id, &size, &fps);
        else
            RuxClientMediaSessionStopLocalSource(&session, s.id);
        EXPECT_EQ(RuxMediaConnectionIsEnabled(video), s.videoEnabled);
        EXPECT_EQ(RuxMediaConnectionIsEnabled(audio), s.audioEnabled);
        EXPECT_EQ(RuxClientMediaSessionGetStartedCount(&session, RUX_SOURCETYPE_VIDEO),
                  s.videoCount);
        EXPECT_EQ(
            RuxClientMediaSessionGetStartedCountOfConnection(&session, RUX_SOURCETYPE_APPLICATION),
            s.sharedCount);
    }
    // The last step restarted source 1, so its sender must be enabled and hold the 640x360 size
    // and 15 frames per second that were passed to the start.
    RuxClientSender* sender = RuxClientMediaSessionGetSender(&session, 1);
    ASSERT_NE(sender, nullptr);
    EXPECT_TRUE(RuxClientSenderIsEnabled(sender));
    EXPECT_EQ(RuxClientSenderGetRecord(sender)->resolution.width, 640u);
    EXPECT_EQ(RuxClientSenderGetRecord(sender)->frameRate, 15u);
    RuxClientSenderRelease(sender);
    // Unregistering a started source counts its stop.
    RuxClientMediaSessionUnregisterLocalSource(&session, 1);
    EXPECT_EQ(RuxClientMediaSessionGetStartedCount(&session, RUX_SOURCETYPE_VIDEO), 0u);
    EXPECT_FALSE(RuxMediaConnectionIsEnabled(video));
}

// Walks one frame through each answer SendFrame can give here, from an unknown id up to an encoder
// that accepts it.
TEST_F(LocalSourceTest, SendFrameAnswersInEveryCase)
{
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}});
    ASSERT_NE(video, nullptr);
    uint32_t status = 0;
    ASSERT_NE(RegisterLocal(RUX_SOURCETYPE_VIDEO, 1, &status), nullptr);
    ASSERT_NE(RegisterLocal(RUX_SOURCETYPE_VIDEO, 2, &status), nullptr);
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, "I420");
    // A 16x8 I420 picture takes 128 luma bytes and two chroma planes of 32 each, 192 in all, which
    // is what 16 * 8 * 3 / 2 yields.
    std::vector<uint8_t> pixels(16 * 8 * 3 / 2, 0x80);
    RuxVideoFrame frame;
    ASSERT_NE(RuxVideoFrameConstructFromExternal(&frame, pixels.data(), pixels.size(), &format, 16,
                                                 8, 1, 1, 0, 0, RuxAllocatorGetDefault()),
              nullptr);
    RuxMediaFormatDestruct(&format);
    RuxMedia codec;
    RuxMediaConstruct(&codec, 100, "H264-SVC", RuxAllocatorGetDefault());
    RuxMediaSetClockRate(&codec, 90000);

    // One answer and the change that leads to it. The function runs just before the frame is sent,
    // and its effect stays for the cases that follow.
    struct Case
    {
        const char* what;
        uint32_t id;
        std::function<void()> before;
        int32_t expected;
    };
    // The order matters, because each case removes the obstacle of the one before and meets the
    // next. Index 3 names no connection, as just one was added, and the case after it restores
    // index 0. Connectivity, start, codec and resume then follow in turn. Moving a case would
    // change which check answers first.
    const Case cases[] = {
        {"no sender", 9, [] {}, RUX_CLIENT_SEND_FRAME_NO_SENDER},
        {"no connection for the type", 1,
         [&] { RuxClientMediaSessionSetConnectionIndex(&session, RUX_SOURCETYPE_VIDEO, 3); },
         RUX_CLIENT_SEND_FRAME_NO_CONNECTION},
        {"not connected", 1,
         [&] { RuxClientMediaSessionSetConnectionIndex(&session, RUX_SOURCETYPE_VIDEO, 0); },
         RUX_CLIENT_SEND_FRAME_NOT_CONNECTED},
        {"not started", 1,
         [&]
         { RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(video), true); },
         RUX_CLIENT_SENDER_FRAME_NOT_ENABLED},
        {"no encoder", 1,
         [&] { RuxClientMediaSessionStartLocalSource(&session, 1, nullptr, nullptr); },
         RUX_CLIENT_SENDER_FRAME_NO_ENCODER},
        {"paused", 1,
         [&]
         {
             // Selecting the codec gives the sender its encoder. The pause comes after it, so this
             // answer can no longer be the one for an absent encoder. A failed ASSERT here leaves
             // just the lambda, and the loop carries on.
             ASSERT_TRUE(RuxClientMediaSessionSelectCodec(&session, 1, &codec));
             RuxClientSender* s = RuxClientMediaSessionGetSender(&session, 1);
             RuxClientSenderPause(s);
             RuxClientSenderRelease(s);
         },
         RUX_CLIENT_SENDER_FRAME_PAUSED},
        {"refused", 1,
         [&]
         {
             RuxClientSender* s = RuxClientMediaSessionGetSender(&session, 1);
             RuxClientSenderResume(s);
             RuxClientSenderRelease(s);
             rec::gSlotResult = 0;
         },
         RUX_CLIENT_SENDER_FRAME_REFUSED},
        {"accepted", 1, [&] { rec::gSlotResult = 1; }, RUX_CLIENT_SENDER_FRAME_ACCEPTED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.before();
        // Starting a source or selecting a codec may call the encoder as well. Draining here
        // leaves just the calls made by the send itself.
        rec::TakeSlotCalls();
        EXPECT_EQ(RuxClientMediaSessionSendFrame(&session, c.id, &frame.base), c.expected);
        const std::vector<rec::SlotCall> calls = rec::TakeSlotCalls();
        // Slot 2 is the encode call. It must be seen when the encoder decided, whether it accepted
        // or refused, and must not be seen when the session or the sender turned the frame away
        // earlier.
        const bool encoded = std::any_of(calls.begin(), calls.end(),
                                         [](const rec::SlotCall& k) { return k.slot == 2; });
        EXPECT_EQ(encoded, c.expected == RUX_CLIENT_SENDER_FRAME_ACCEPTED ||
                               c.expected == RUX_CLIENT_SENDER_FRAME_REFUSED);
    }
    // The boolean form is true for a frame the encoder accepts; the slot result is still 1 from
    // the last case. Source 2 was registered but never started, so its frame is turned down.
    EXPECT_TRUE(RuxClientMediaSessionTrySendFrame(&session, 1, &frame.base));
    EXPECT_FALSE(RuxClientMediaSessionTrySendFrame(&session, 2, &frame.base));
    // Only frames that reached the sender count; the paused one counts in the sampled rate and
    // nowhere else (it never reached the encoder, checked above).
    RuxClientSender* sender = RuxClientMediaSessionGetSender(&session, 1);
    RuxClientSenderStatistics stats;
    RuxClientSenderGetStatistics(sender, &stats);
    // The first three cases are answered before the frame gets to a sender. Not started, no
    // encoder, paused, refused and accepted make 5, and the successful TrySendFrame makes 6. The
    // one for source 2 went to another sender.
    EXPECT_EQ(stats.sampledFrameRate, 6u);  // not started .. accepted, and the TrySendFrame
    // The recording encoder accepts frames without producing packets, so an accepted frame alone
    // must not move the packet and byte counters.
    EXPECT_EQ(stats.packetsSent, 0u);
    EXPECT_EQ(stats.payloadBytesSent, 0u);
    RuxClientSenderRelease(sender);
    RuxMediaDestruct(&codec);
    RuxVideoFrameDestruct(&frame);
}

// Feeds RTCP feedback to the session directly and checks that it reaches the sender whose primary
// id it names, while secondary and unknown ids end in a warning or are passed over.
TEST_F(LocalSourceTest, RtcpFirEntriesAndReportBlocksReachThePrimarySenders)
{
    LogCapture log("info");
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}});
    ASSERT_NE(video, nullptr);
    uint32_t status = 0;
    RuxClientSender* sender = RegisterLocal(RUX_SOURCETYPE_VIDEO, 1, &status, 11);
    ASSERT_NE(sender, nullptr);
    RuxMedia codec;
    RuxMediaConstruct(&codec, 100, "H264-SVC", RuxAllocatorGetDefault());
    RuxMediaSetClockRate(&codec, 90000);
    ASSERT_TRUE(RuxClientMediaSessionSelectCodec(&session, 1, &codec));
    RuxMediaDestruct(&codec);
    RuxClientMediaSessionStartLocalSource(&session, 1, nullptr, nullptr);
    RuxRtpSession* rtp = RuxMediaConnectionGetRtpSession(video);

    RuxRtcpSubpacket fir;
    ASSERT_NE(RuxRtcpPsfbFirConstruct(&fir.psfb.fir, RuxAllocatorGetDefault()), nullptr);
    // The three entries name the primary id 1, the secondary id 11 and an id that no source has,
    // so a single packet covers all three outcomes.
    for (const RuxRtcpPsfbFirEntry& e :
         {RuxRtcpPsfbFirEntry{1, 7}, RuxRtcpPsfbFirEntry{11, 8}, RuxRtcpPsfbFirEntry{99, 9}})
        ASSERT_TRUE(
            RuxVector_RuxRtcpPsfbFirEntryPushBack(RuxRtcpPsfbFirGetEntries(&fir.psfb.fir), &e));
    rec::TakeSlotCalls();
    RuxClientMediaSessionOnRtcpReceived(rtp, &fir);
    std::vector<rec::SlotCall> calls = rec::TakeSlotCalls();
    // Slot 14 is the request for an intra frame. One call for three entries shows that the
    // secondary id is not quietly mapped to its sender.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const rec::SlotCall& c) { return c.slot == 14; }),
              1);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Received PSFB FIR for secondary source 11"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Received PSFB FIR for unknown source 99"), 1u);
    // The owner's slot 8 may take the request instead.
    static std::atomic<int> taken{0};
    // A lambda without captures is needed to convert to a plain function pointer, which is why the
    // counter is static. It adds up ids rather than calls: exactly 1 means that source 1 was
    // reported once, while including 11 would give 12.
    RuxClientMediaSessionSetFirReceivedCallback(&session,
                                                [](RuxClientMediaSession*, uint32_t id, void*)
                                                {
                                                    taken += static_cast<int>(id);
                                                    return true;
                                                });
    clock.AdvanceSeconds(2);
    RuxClientMediaSessionOnRtcpReceived(rtp, &fir);
    calls = rec::TakeSlotCalls();
    EXPECT_EQ(taken.load(), 1);
    // The callback returned true, meaning the owner has dealt with the request, so the encoder
    // must not be asked as well.
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                             [](const rec::SlotCall& c) { return c.slot == 14; }));
    RuxRtcpSubpacketDestruct(&fir);

    // Report blocks about our source reach its sender and encoder; others are left alone.
    RuxRtcpSubpacket rr;
    ASSERT_NE(RuxRtcpRrConstruct(&rr.rr, RuxAllocatorGetDefault()), nullptr);
    rr.rr.ssrc = 0x77;
    RuxRtcpReportBlock own{};
    own.ssrc = 1;
    own.fractionLost = 25;
    own.cumulativeLost = 40;
    // The foreign block goes into the report ahead of our own, so the search has to go past a
    // block that does not match instead of stopping at it.
    RuxRtcpReportBlock stranger{};
    stranger.ssrc = 42;
    stranger.fractionLost = 200;
    ASSERT_TRUE(RuxVector_RuxRtcpReportBlockPushBack(&rr.rr.reportBlocks, &stranger));
    ASSERT_TRUE(RuxVector_RuxRtcpReportBlockPushBack(&rr.rr.reportBlocks, &own));
    RuxClientMediaSessionOnRtcpReceived(rtp, &rr);
    RuxRtcpSubpacketDestruct(&rr);
    calls = rec::TakeSlotCalls();
    // Two blocks but one encoder call: the block about SSRC 42 leads to none. The first value
    // handed over is 0x77, the SSRC of the receiver that sent the report.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 15);
    EXPECT_EQ(calls[0].values[0], 0x77u);
    RuxClientSenderStatistics stats;
    RuxClientSenderGetStatistics(sender, &stats);
    // A mix-up with the foreign block would show 200 here.
    EXPECT_EQ(stats.fractionLost, 25u);
    EXPECT_EQ(stats.cumulativeLost, 40u);
}

// ---- Shaped sending (test clock) ----

TEST_F(LocalSourceTest, ShapedSendingKeepsTheQueuedIntraCountAndCacheMarksRight)
{
    // Packets pass through a slow shaper so that some can be caught waiting. The text connection
    // is added as well but gets no remote address and no shaping, for the refusal checked near the
    // end.
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}});
    RuxMediaConnection* text = Add(RUX_SOURCETYPE_TEXT, {{98, "t140", 1000}});
    ASSERT_NE(video, nullptr);
    ASSERT_NE(text, nullptr);
    uint32_t status = 0;
    RuxClientSender* sender = RegisterLocal(RUX_SOURCETYPE_VIDEO, 1, &status);
    RuxClientSender* texter = RegisterLocal(RUX_SOURCETYPE_TEXT, 3, &status);
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(texter, nullptr);
    ASSERT_TRUE(RuxClientSenderSetPacketCacheSize(sender, 64));
    // A far-end address, so that sends succeed and the shaper charges them to its allocation.
    RuxTransportAddress rtp = Address(cltest::kRemotePort);
    RuxTransportAddress rtcp = Address(cltest::kRemotePort + 1);
    cltest::Description remote(RUX_SOURCETYPE_VIDEO, &rtp, &rtcp, {{100, "H264-SVC", 90000}});
    RuxVector_RuxConnection remotes;
    RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
    RuxVector_RuxConnectionPushBack(&remotes, remote.get());
    RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, false);
    RuxVector_RuxConnectionDestruct(&remotes);
    RuxTransportAddressDestruct(&rtp);
    RuxTransportAddressDestruct(&rtcp);
    RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(video), true);
    RuxClientMediaSessionStartLocalSource(&session, 1, nullptr, nullptr);
    RuxClientMediaSessionStartLocalSource(&session, 3, nullptr, nullptr);
    // 8 kbit/s: a packet of 8320 bits waits about a second behind the one before it.
    RuxRateShaperSetSetAvailableBandwidth(&session.shaperSet, RUX_SOURCETYPE_VIDEO, 8000);
    const std::vector<uint8_t> body(1000, 0x5A);
    // Builds an RTP packet and hands it straight to the sender, without an encoder. The SSRC is
    // separate from the sender so that one the session does not know can be tried. The result is
    // the packet's size when the shaper takes it and 0 when it is refused.
    auto send = [&](RuxClientSender* s, uint32_t ssrc, uint16_t seq, bool intra, bool cache)
    {
        cltest::Fields f;
        f.Seq(seq).Ts(3000u * seq).Ssrc(ssrc).Pt(100).Payload(body);
        mptest::Packet p(f.f);
        return RuxClientSenderSend(s, p.header(), nullptr, p.payload(), nullptr, clock.Now(), cache,
                                   intra, intra, 0, 1, seq, false);
    };
    // Looks the entry up afresh on each use, so the checks see the cache as it is at that moment
    // and hold no pointer across sends.
    auto entry = [&](uint16_t seq)
    { return RuxRtpPacketCacheGetEntry(&RuxClientSenderGetRecord(sender)->packetCache, seq); };

    // A queued packet answers its full size. The first leaves at once (on the shaper's thread),
    // and its marks go with it.
    const uint32_t size = static_cast<uint32_t>(body.size() + 12 + 28);
    // This tracker's total grows when the shaper really sends on the video connection, which makes
    // it the sign that a packet has left the queue.
    RuxRateTracker* sentBits = RuxRateShaperSetGetTracker(&session.shaperSet, 0, 2);
    // The full size is 1040 bytes: 1000 of payload, 12 of RTP header and 28 of IPv4 and UDP
    // headers. That makes the 8320 bits mentioned above, or 1.04 seconds at 8000 bit/s.
    EXPECT_EQ(send(sender, 1, 10, true, true), size);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxRateTrackerGetTotal(sentBits) > 0; }));
    EXPECT_EQ(RuxClientSenderGetQueuedIntraCount(sender), 0u);
    ASSERT_NE(entry(10), nullptr);
    EXPECT_TRUE(RuxRtpPacketCacheEntryHasPayload(entry(10)));
    EXPECT_FALSE(RuxRtpPacketCacheEntryGetQueued(entry(10)));
    // The next two wait behind it: counted and marked while they wait (11 intra and cached, 12
    // header-only).
    EXPECT_EQ(send(sender, 1, 11, true, true), size);
    EXPECT_EQ(send(sender, 1, 12, false, false), size);
    // Packet 10 has left and 12 is not intra, so 11 is the one that counts.
    EXPECT_EQ(RuxClientSenderGetQueuedIntraCount(sender), 1u);
    ASSERT_NE(entry(12), nullptr);
    // Sending without caching still makes an entry, just without payload. It lets a later NACK
    // tell a packet that was sent but not kept from one that was never seen.
    EXPECT_FALSE(RuxRtpPacketCacheEntryHasPayload(entry(12)));
    EXPECT_TRUE(RuxRtpPacketCacheEntryGetQueued(entry(11)));
    EXPECT_TRUE(RuxRtpPacketCacheEntryGetQueued(entry(12)));

    // The connection is disabled while they wait: the shaper's runs send nothing, and the
    // bookkeeping is undone exactly once (a second decrement would end the process).
    RuxMediaConnectionDisable(video);
    const uint64_t sentBefore = RuxRateTrackerGetTotal(sentBits);
    // Each poll moves the clock by 100 ms, so a 1040 ms wait passes after about eleven polls. Both
    // conditions are needed: the intra count follows packet 11, while 12 was never part of it and
    // shows its end in its queued mark alone.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            clock.AdvanceMilliseconds(100);
            return RuxClientSenderGetQueuedIntraCount(sender) == 0 &&
                   !RuxRtpPacketCacheEntryGetQueued(entry(12));
        }));
    EXPECT_FALSE(RuxRtpPacketCacheEntryGetQueued(entry(11)));
    EXPECT_EQ(RuxRateTrackerGetTotal(sentBits), sentBefore);  // nothing more went out

    // Text goes to an unshaped slot that refuses it: 0, nothing counted as sent.
    EXPECT_EQ(send(texter, 3, 1, false, true), 0u);
    RuxClientSenderStatistics stats;
    RuxClientSenderGetStatistics(texter, &stats);
    EXPECT_EQ(stats.packetsSent, 0u);
    EXPECT_EQ(stats.sendBitRate, 0u);
    // A paused (stopped) video slot refuses as well.
    RuxClientMediaSessionStopLocalSource(&session, 1);
    // Being intra and cached must not raise the queued count when the slot refuses the packet,
    // since no later shaper run would bring it down again.
    EXPECT_EQ(send(sender, 1, 13, true, true), 0u);
    EXPECT_EQ(RuxClientSenderGetQueuedIntraCount(sender), 0u);
    RuxClientSenderGetStatistics(sender, &stats);
    // A packet counts as sent once the shaper has taken it, so 10, 11 and 12 make 3 although the
    // last two never reached the network. Of these, 10 and 11 were intra. The refused 13 adds to
    // neither.
    EXPECT_EQ(stats.packetsSent, 3u);
    EXPECT_EQ(stats.intraFrames, 2u);
    EXPECT_EQ(stats.packetsCached, 3u);  // 10, 11 and the refused 13, which a NACK may ask for
    // A stranger's SSRC has no sender: 0.
    EXPECT_EQ(send(sender, 77, 14, false, false), 0u);
}

// ---- Repair (test clock) ----

struct SentRecord
{
    // What the sent callback saw of one packet. The payload is a copy of the bytes, so it can be
    // examined after the callback has returned.
    uint32_t ssrc;
    uint8_t payloadType;
    uint16_t seq;
    std::vector<uint8_t> payload;
};
// Guards gSent, which the callback fills and the test clears and copies. Both are globals because
// RecordSent has no user pointer through which to reach a test's own storage.
std::mutex gSentMutex;
std::vector<SentRecord> gSent;

// Notes each packet the session reports as sent. The bytes are read through the buffer's own
// length, so an RTX packet is recorded with its two extra bytes.
void RecordSent(RuxClientMediaSession*, RuxSourceType, const RuxRtpHeader* h, const RuxDataBuffer*,
                const RuxDataBuffer* payload, RuxTime, uint8_t, uint8_t, uint8_t, uint8_t)
{
    const auto* bytes = static_cast<const uint8_t*>(RuxDataBufferGetDataConst(payload));
    std::lock_guard<std::mutex> lock(gSentMutex);
    gSent.push_back({h->ssrc, h->payloadType, h->sequenceNumber,
                     std::vector<uint8_t>(bytes, bytes + RuxDataBufferGetLength(payload))});
}

// Sends three packets, asks for them and for others again by NACK, and checks which requests cause
// a retransmission, an intra request or neither. The whole course runs once with plain resending
// and once with RTX.
TEST_F(LocalSourceTest, NacksRetransmitOncePerRoundTripOrAskForIntra)
{
    LogCapture log("info");
    for (bool withRtx : {false, true})
    {
        SCOPED_TRACE(withRtx ? "RTX" : "plain");
        RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}});
        ASSERT_NE(video, nullptr);
        RuxTransportAddress rtp = Address(cltest::kRemotePort);
        RuxTransportAddress rtcp = Address(cltest::kRemotePort + 1);
        cltest::Description remote(RUX_SOURCETYPE_VIDEO, &rtp, &rtcp, {{100, "H264-SVC", 90000}});
        // With RTX agreed, packets of payload type 100 are repeated as payload type 97 on the
        // sender's secondary SSRC, which is why source 1 is registered with id 11 below.
        if (withRtx)
            remote.AddRtx(97, 90000, 100);
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxVector_RuxConnectionPushBack(&remotes, remote.get());
        RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(video), true);
        // The recording encoder's range (1..2 bit/s) would seed ABA's estimate with 1 bit/s, and
        // the bandwidth reallocation would then pace the video slot at that.
        RuxClientMediaSessionSetSendBandwidthIfNoEstimate(&session, 100000000);
        uint32_t status = 0;
        RuxClientSender* sender = RegisterLocal(RUX_SOURCETYPE_VIDEO, 1, &status, 11);
        ASSERT_NE(sender, nullptr);
        RuxMedia codec;
        RuxMediaConstruct(&codec, 100, "H264-SVC", RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&codec, 90000);
        rec::gSlotResult = 1;  // processNack: retransmission wanted
        ASSERT_TRUE(RuxClientMediaSessionSelectCodec(&session, 1, &codec));
        RuxMediaDestruct(&codec);
        ASSERT_TRUE(RuxClientSenderSetPacketCacheSize(sender, 64));
        RuxClientMediaSessionStartLocalSource(&session, 1, nullptr, nullptr);
        RuxClientMediaSessionSetRtpSentCallback(&session, RecordSent);
        RuxRateTracker* sentBits = RuxRateShaperSetGetTracker(&session.shaperSet, 0, 2);
        const std::vector<uint8_t> body(200, 0x33);
        // Sends one packet and waits until the shaper has let it go, because a NACK for a packet
        // still queued is merely counted. The total is read before sending; read afterwards, it
        // could already include the packet and the wait would never end.
        auto send = [&](uint16_t seq, bool cache, bool start)
        {
            cltest::Fields f;
            f.Seq(seq).Ts(3000u * seq).Ssrc(1).Pt(100).Payload(body);
            mptest::Packet p(f.f);
            const uint64_t before = RuxRateTrackerGetTotal(sentBits);
            ASSERT_NE(RuxClientSenderSend(sender, p.header(), nullptr, p.payload(), nullptr,
                                          clock.Now(), cache, start, start, 0, 1, seq, false),
                      0u);
            ASSERT_TRUE(RuxTestWaitFor(
                [&]
                {
                    clock.AdvanceMilliseconds(1);  // the shaper paces on the test clock
                    return RuxRateTrackerGetTotal(sentBits) > before;
                }));
        };
        // The three packets differ on purpose: 10 starts the stream and is cached, 11 leaves an
        // entry without payload, and 12 is cached but does not start a stream. The steps below ask
        // for each of them.
        send(10, true, true);
        send(11, false, false);
        send(12, true, false);
        {
            std::lock_guard<std::mutex> lock(gSentMutex);
            gSent.clear();
        }

        struct Step
        {
            const char* what;
            uint64_t advanceMs;
            uint16_t seq;
            bool retransmits;
            bool asksIntra;
            const char* logged;  // a line the answer logs (contained)
        };
        // The clock is never set back, so the delays add up. The second NACK for 10 comes shortly
        // after its retransmission and is ignored; the third comes at least 70 ms after it and is
        // served. Packets 11 and 9 cause neither a resend nor an intra request. Packet 300 is
        // unknown and asks for intra. Packet 12 does have its payload, so it is its age of over 6
        // seconds that turns the request into one for intra.
        const Step steps[] = {
            {"first NACK", 0, 10, true, false, "not previously retransmitted.  Retransmitting."},
            {"again within the round trip", 10, 10, false, false,
             "Ignoring NACK for packet 10 (source 1): Last retransmitted"},
            {"after the round trip", 60, 10, true, false, "Retransmitting again."},
            {"header-only entry", 0, 11, false, false, "packet was not cached when transmitted."},
            {"before the stream start, inside the window", 0, 9, false, false,
             "before most recent stream start packet 10.  Ignoring."},
            {"unknown after the window", 0, 300, false, true, "not tracked in sender cache"},
            {"older than the cache time", 6000, 12, false, true, "MaxPacketCacheTime"},
        };
        RuxRateTracker* offeredBits = RuxRateShaperSetGetTracker(&session.shaperSet, 0, 8);
        // Marks where the NACK traffic begins, so the dissection further down skips the three
        // first transmissions and, in the RTX round, everything the plain round sent.
        const size_t wireBefore = network.SentMessages().size();
        for (const Step& st : steps)
        {
            SCOPED_TRACE(st.what);
            clock.AdvanceMilliseconds(st.advanceMs);
            const uint64_t before = RuxRateTrackerGetTotal(sentBits);
            {
                std::lock_guard<std::mutex> lock(gSentMutex);
                gSent.clear();
            }
            rec::TakeSlotCalls();
            // The log capture covers both rounds and some texts occur more than once, so each step
            // compares the count before and after instead of expecting a fixed number.
            const size_t logged = log.CountContaining(RUX_LOG_INFO, st.logged);
            const uint64_t offeredBefore = RuxRateTrackerGetTotal(offeredBits);
            RuxClientSenderProcessNack(sender, st.seq);
            // A retransmission is never counted as offered (category 8).
            EXPECT_LE(RuxRateTrackerGetTotal(offeredBits), offeredBefore);
            const std::vector<rec::SlotCall> calls = rec::TakeSlotCalls();
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                    [](const rec::SlotCall& c) { return c.slot == 14; }),
                      st.asksIntra ? 1 : 0);
            EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, st.logged), logged + 1);
            std::vector<SentRecord> sent;
            {
                std::lock_guard<std::mutex> lock(gSentMutex);
                sent = gSent;
            }
            // The callback has run by the time the NACK call returns, even though the packet
            // itself may still wait in the shaper. Asserting the size also protects the accesses
            // to sent[0] below.
            ASSERT_EQ(sent.size(), st.retransmits ? 1u : 0u);
            if (!st.retransmits)
                continue;
            // The retransmission leaves through the shaper and records its time there.
            ASSERT_TRUE(RuxTestWaitFor(
                [&]
                {
                    clock.AdvanceMilliseconds(1);  // the shaper paces on the test clock
                    return RuxRateTrackerGetTotal(sentBits) > before;
                }));
            if (withRtx)
            {
                // An RTX packet has its own SSRC and payload type and puts the original sequence
                // number, high byte first, ahead of the payload. For packet 10 that is 0x00 0x0A
                // and then the 200 bytes of 0x33, 202 in total.
                EXPECT_EQ(sent[0].ssrc, 11u);
                EXPECT_EQ(sent[0].payloadType, 97u);
                ASSERT_EQ(sent[0].payload.size(), body.size() + 2);
                EXPECT_EQ(sent[0].payload[0], 0);
                EXPECT_EQ(sent[0].payload[1], st.seq);
                EXPECT_EQ(sent[0].payload[2], 0x33);
            }
            else
            {
                // Without RTX the packet is repeated exactly as first sent, with the same SSRC,
                // payload type, sequence number and payload.
                EXPECT_EQ(sent[0].ssrc, 1u);
                EXPECT_EQ(sent[0].payloadType, 100u);
                EXPECT_EQ(sent[0].seq, st.seq);
                EXPECT_EQ(sent[0].payload, body);
            }
        }
        // Through RTCP: PID 12 with BLP bit 0 (13, unknown after the window) and bit 1 (14);
        // the secondary id is not a NACK target.
        {
            RuxRtcpSubpacket nack;
            RuxRtcpRtpfbNackConstructFull(&nack.rtpfb.nack, 0x77, 1, 12, 0x3,
                                          RuxAllocatorGetDefault());
            rec::TakeSlotCalls();
            RuxClientMediaSessionOnRtcpReceived(RuxMediaConnectionGetRtpSession(video), &nack);
            const std::vector<rec::SlotCall> calls = rec::TakeSlotCalls();
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                    [](const rec::SlotCall& c) { return c.slot == 13; }),
                      3);  // the encoder is asked about each of 12, 13 and 14
            // The same message is reused with the secondary SSRC as its target. It ends in a
            // warning and must not add to the NACK count checked below.
            nack.rtpfb.nack.mediaSsrc = 11;
            RuxClientMediaSessionOnRtcpReceived(RuxMediaConnectionGetRtpSession(video), &nack);
            EXPECT_GE(log.Count(RUX_LOG_WARNING, "Received RTP FB NACK for secondary source 11"),
                      1u);
            RuxRtcpSubpacketDestruct(&nack);
        }
        // A packet still waiting in the shaper only counts the request.
        RuxClientSenderSetPacketQueued(sender, 12, true);
        // Nothing is really waiting at this point. The mark was set by hand, which reaches this
        // branch without depending on the shaper's timing.
        RuxClientSenderProcessNack(sender, 12);
        EXPECT_GE(log.CountContaining(RUX_LOG_INFO, "packet is currently in leaky bucket queue."),
                  1u);
        RuxClientSenderStatistics stats;
        RuxClientSenderGetStatistics(sender, &stats);
        // Seven steps, three sequence numbers from the RTCP message and the one for the queued
        // packet make 11.
        EXPECT_EQ(stats.nackCount, 11u);
        EXPECT_EQ(stats.nackedPackets, 3u);         // 10, 11 and 12, each once
        EXPECT_EQ(stats.retransmittedPackets, 1u);  // 10, retransmitted twice, counts once
        // Retransmissions count in categories 1 and 2, never as offered (8).
        EXPECT_GT(RuxRateTrackerGetTotal(RuxRateShaperSetGetTracker(&session.shaperSet, 0, 1)), 0u);
        // On the wire, as tshark reads it: the two retransmissions of packet 10, as RTX on the
        // secondary SSRC with the original sequence number first, or as the cached packet.
        {
            const auto wire = network.SentMessages();
            std::vector<TsharkDatagram> datagrams;
            // Starts at the mark taken before the steps and keeps what went to the remote RTP
            // port, so anything sent to the RTCP port next to it is left out.
            for (size_t i = wireBefore; i < wire.size(); ++i)
                if (wire[i].to == "127.0.0.1:" + std::to_string(cltest::kRemotePort))
                    datagrams.push_back(
                        {mptest::Bytes(wire[i].bytes.begin(), wire[i].bytes.end()), false});
            std::vector<TsharkDissection> d;
            std::string error;
            ASSERT_TRUE(RuxTsharkDissect(datagrams,
                                         {"rtp.ssrc", "rtp.p_type", "rtp.seq", "rtp.payload"},
                                         40000, ::testing::TempDir(), &d, &error))
                << error;
            // Two datagrams, from the first NACK and from the one after the round trip. The
            // ignored request between them must have left no trace on the wire.
            ASSERT_EQ(d.size(), 2u);
            for (const TsharkDissection& p : d)
            {
                // 0x0000000b is the secondary id 11 and 0x00000001 the primary id.
                EXPECT_EQ(p["rtp.ssrc"],
                          std::vector<std::string>{withRtx ? "0x0000000b" : "0x00000001"});
                EXPECT_EQ(p["rtp.p_type"], std::vector<std::string>{withRtx ? "97" : "100"});
                ASSERT_EQ(p["rtp.payload"].size(), 1u);
                const std::string& payload = p["rtp.payload"][0];
                // Four hex digits are the first two payload bytes: 000a is the original sequence
                // number 10 in front of an RTX payload, 3333 the start of the plain body.
                EXPECT_EQ(payload.substr(0, 4), withRtx ? "000a" : "3333") << payload;
                // RTX packets are numbered in a sequence of their own, so the header's number is
                // compared with 10 in the plain case alone.
                if (!withRtx)
                {
                    EXPECT_EQ(p["rtp.seq"], std::vector<std::string>{"10"});
                }
            }
        }
        RuxClientMediaSessionSetRtpSentCallback(&session, nullptr);
        // Clears the session for the next round, which registers ids 1 and 11 again and would be
        // refused as a duplicate if they were still there. The sources go before the connection
        // they send on.
        RuxClientMediaSessionUnregisterAllLocalSources(&session);
        ASSERT_TRUE(RuxClientMediaSessionRemoveMediaConnection(&session, RUX_SOURCETYPE_VIDEO));
    }
}

}  // namespace
