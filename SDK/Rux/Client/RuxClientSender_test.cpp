/*
 * Drives one sender at a time against a session and a recording encoder plug-in, and checks what
 * reached the encoder, the statistics, the log and the session's callbacks. A test typically
 * builds a sender with Make, installs an encoder with Select, drains the noted slot calls,
 * performs one action and drains again to compare slot numbers and arguments. The noted calls, the
 * answer the slots give and the destroy count are globals, so the fixture resets them before each
 * test. The callbacks write to the owner's event list, which shows the order of creation,
 * destruction and handle return. Time moves only when a test advances the fixture's clock.
 */
#include "RuxClientSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RuxClientMediaSession.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxClientSessionFixture.h"
#include "RuxLogCapture.h"
#include "RuxMediaFrame.h"
#include "RuxVideoFrame.h"

using cltest::Description;
using cltest::MediaSessionTest;
using cltest::Owner;
namespace rec = cltest::recording;

namespace
{
// Registration has to happen before the tests run, so it is done by the initializer of this
// variable. The test framework takes ownership of the environment, hence no delete; the pointer
// itself is not read again.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new cltest::ClientEnvironment);

// Answers null without noting a slot call, so a selection that ends here leaves no trace in the
// recorded calls.
RuxEncoder* FailingCreate(const RuxSource*, const RuxMedia*, RuxClientSender*, void*, RuxAllocator*)
{
    return nullptr;
}

// Only create differs from the recording table. The lookup by codec name therefore succeeds and
// the selection fails one step later, at creation, which gives another log line than a codec
// without plug-in.
RuxEncoderPlugInOps MakeFailingOps()
{
    RuxEncoderPlugInOps ops = rec::kEncoderOps;
    ops.create = FailingCreate;
    return ops;
}
// Registered by address in SetUp; static lifetime keeps that address valid for every session that
// is given it.
const RuxEncoderPlugInOps kFailingOps = MakeFailingOps();

// The slots noted since the last call, as their numbers.
std::vector<int> Slots(const std::vector<rec::SlotCall>& calls)
{
    std::vector<int> out;
    for (const rec::SlotCall& c : calls) out.push_back(c.slot);
    return out;
}
// For tests where only one slot matters, or where several threads make the order of the calls
// unpredictable.
int CountSlot(const std::vector<rec::SlotCall>& calls, int slot)
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const rec::SlotCall& c) { return c.slot == slot; }));
}

// Keeps at most one sender in its member and releases it at the end. A test that releases the
// sender itself must set the member to null.
class SenderTest : public MediaSessionTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because everything below registers on its session.
        MediaSessionTest::SetUp();
        RuxClientMediaSessionSetEncoderCreatedCallback(&session, EncoderCreated);
        RuxClientMediaSessionSetEncoderDestroyedCallback(&session, EncoderDestroyed);
        RuxClientMediaSessionSetLocalSourceReleasedCallback(&session, LocalReleased);
        // Both names share one ops table: switching between them is a real encoder replacement,
        // yet the calls of both encoders land in one list and in one order.
        for (const char* name : {"H264-SVC", "H264"})
            ASSERT_TRUE(RuxClientMediaSessionRegisterEncoderPlugIn(&session, name,
                                                                   &rec::kEncoderOps, nullptr));
        ASSERT_TRUE(
            RuxClientMediaSessionRegisterEncoderPlugIn(&session, "FAILING", &kFailingOps, nullptr));
        // Reset last, so that nothing noted by an earlier test or by the set-up counts in the test
        // body.
        rec::gSlotResult = 0;
        rec::TakeSlotCalls();
        rec::gDestroyCount = 0;
    }
    void TearDown() override
    {
        // Released while the session still exists: destroying the sender calls the session's
        // encoder-destroyed and local-source-released callbacks.
        if (sender)
            RuxClientSenderRelease(sender);
        rec::gSlotResult = 0;
        MediaSessionTest::TearDown();
    }
    static void EncoderCreated(RuxClientMediaSession*, uint32_t id, RuxEncoder* e, void* u, void*)
    {
        Owner::Of(u)->Note("created " + std::to_string(id) + " " +
                           RuxStringCStr(RuxEncoderGetCodecName(e)));
        // The hook is taken out before it runs, so it runs once. A selection made inside it leads
        // to another created callback, which would otherwise start the hook again.
        if (auto hook = std::exchange(onCreated, nullptr))
            hook();
    }
    // Static because the callbacks are static functions. It outlives a single test, so set it
    // directly before a selection that creates an encoder; otherwise it would fire in a later test
    // with dangling references.
    static inline std::function<void()> onCreated;
    // Reads the codec name from the encoder, so the tests also rely on this callback coming while
    // the encoder is still alive.
    static void EncoderDestroyed(RuxClientMediaSession*, uint32_t id, RuxEncoder* e, void* u, void*)
    {
        Owner::Of(u)->Note("destroyed " + std::to_string(id) + " " +
                           RuxStringCStr(RuxEncoderGetCodecName(e)));
    }
    // The handle is the address of the fixture's int that Make passed in, so its value in the
    // event proves that the same pointer came back.
    static void LocalReleased(RuxClientMediaSession*, void* handle, void* u)
    {
        Owner::Of(u)->Note("released " + std::to_string(*static_cast<int*>(handle)));
    }

    // The secondary id is 64 bits wide so that -1 can mean none while every 32-bit id stays
    // usable. The result may be null; the caller checks it.
    RuxClientSender* Make(RuxSourceType type, uint32_t id, int64_t secondary = -1)
    {
        RuxSource source;
        RuxSourceConstruct(&source, type, id, RuxAllocatorGetDefault());
        if (secondary >= 0)
            RuxSourceSetSecondaryId(&source, static_cast<uint32_t>(secondary));
        RuxClientSender* s = RuxClientSenderCreate(&source, &session, &handle, allocator.get());
        // The sender works on the copy in its record, so the local source can go before the sender
        // is used.
        RuxSourceDestruct(&source);
        return s;
    }
    // The caller destructs the returned media, as Select does. The default of 90000 is the usual
    // RTP clock rate for video.
    static RuxMedia Codec(int32_t payloadType, const char* name, uint32_t clockRate = 90000)
    {
        RuxMedia m;
        RuxMediaConstruct(&m, payloadType, name, RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&m, clockRate);
        return m;
    }
    // The media is destructed as soon as the selection returns, so an installed encoder cannot
    // depend on it. Apart from the sender it touches only locals, which lets two threads call it
    // at once.
    bool Select(int32_t payloadType, const char* name)
    {
        RuxMedia m = Codec(payloadType, name);
        const bool ok = RuxClientSenderSelectCodec(sender, &m);
        RuxMediaDestruct(&m);
        return ok;
    }
    // The far end's description of the type with the codecs and, when rtx >= 0, an "rtx" media
    // for the first codec.
    void ApplyRemote(RuxSourceType type, std::vector<Description::Codec> codecs, int32_t rtx)
    {
        RuxTransportAddress rtp = Address(cltest::kRemotePort);
        RuxTransportAddress rtcp = Address(cltest::kRemotePort + 1);
        Description remote(type, &rtp, &rtcp, codecs);
        // With an rtx payload type the codec list must not be empty, since the first entry is read
        // here.
        if (rtx >= 0)
            remote.AddRtx(rtx, 90000, codecs[0].payloadType);
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxVector_RuxConnectionPushBack(&remotes, remote.get());
        RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
    }

    // Its address is the local-source handle of the senders from Make; the value appears in the
    // event "released 7".
    int handle = 7;
    RuxClientSender* sender = nullptr;
};

// ---- Codec selection ----

TEST_F(SenderTest, SelectingCodecsCreatesReplacesAndKeepsEncoders)
{
    // The level has to be info, because the creation lines counted below are logged at that level.
    LogCapture log("info");
    sender = Make(RUX_SOURCETYPE_VIDEO, 1);
    ASSERT_NE(sender, nullptr);
    const RuxSize size{352, 288};
    // The three settings are stored before any encoder exists; the first selection then has to
    // hand them on.
    RuxClientSenderSetResolution(sender, &size);
    RuxClientSenderSetFrameRate(sender, 30);
    RuxClientSenderSetTargetBitRate(sender, 500000);
    EXPECT_EQ(RuxClientSenderGetPayloadType(sender), RUX_CLIENT_SENDER_NO_PAYLOAD_TYPE);
    EXPECT_EQ(RuxClientSenderGetMaxBitRate(sender), UINT32_MAX);
    EXPECT_EQ(RuxClientSenderGetMinBitRate(sender), 0u);
    EXPECT_EQ(RuxClientSenderGetEncoderClockRate(sender), 0u);
    rec::TakeSlotCalls();

    // The first selection: the new encoder is told the stored settings and sizes the cache.
    rec::gSlotResult = 64;
    ASSERT_TRUE(Select(100, "H264-SVC"));
    std::vector<rec::SlotCall> calls = rec::TakeSlotCalls();
    // In call order: 0 creates the encoder, 5 takes the resolution, 6 the frame rate, 7 the target
    // bit rate, and 12 is asked for the packet cache size, which is why the answer 64 turns up as
    // the size below.
    EXPECT_EQ(Slots(calls), (std::vector<int>{0, 5, 6, 7, 12}));
    ASSERT_EQ(calls.size(), 5u);
    // The recorder keeps the pointer, not the value, so the size is read after the call has
    // returned. That works because an encoder being installed is given the record's own
    // installResolution, which lives as long as the sender.
    const auto* given = static_cast<const RuxSize*>(calls[1].pointers[0]);
    EXPECT_EQ(given->width, 352u);
    EXPECT_EQ(given->height, 288u);
    EXPECT_EQ(calls[2].values, (std::vector<uint64_t>{30}));
    EXPECT_EQ(calls[3].values, (std::vector<uint64_t>{500000}));
    EXPECT_EQ(RuxClientSenderGetPacketCacheSize(sender), 64u);
    EXPECT_EQ(RuxClientSenderGetPayloadType(sender), 100u);
    EXPECT_EQ(RuxClientSenderGetEncoderClockRate(sender), 90000u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Created encoder for codec H264-SVC"), 1u);
    RuxEncoder* first = RuxClientSenderGetEncoder(sender);
    ASSERT_NE(first, nullptr);
    // Given back at once. A reference still held would keep the old encoder alive through the
    // switch below, and its destroy would be missing from the calls. From here on the pointer
    // serves only for comparing addresses.
    RuxClientSenderPutEncoder(sender, first);

    // The same codec again creates nothing.
    ASSERT_TRUE(Select(100, "H264-SVC"));
    EXPECT_EQ(CountSlot(rec::TakeSlotCalls(), 0), 0);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Created encoder for codec H264-SVC"), 1u);

    // Another codec: the old encoder is stopped and reported destroyed before the new one is
    // reported created; the new one gets the settings and its own cache size.
    rec::gSlotResult = 32;
    ASSERT_TRUE(Select(101, "H264"));
    calls = rec::TakeSlotCalls();
    // The new encoder is created (0) before the old one is stopped (17) and destroyed (1); only
    // then does the new one get its settings. Creating first is what lets a failed creation keep
    // the old encoder.
    EXPECT_EQ(Slots(calls), (std::vector<int>{0, 17, 1, 5, 6, 7, 12}));
    EXPECT_EQ(calls[1].instance, first);
    EXPECT_EQ(calls[2].instance, first);
    EXPECT_EQ(rec::gDestroyCount.load(), 1);
    // "created" follows "destroyed" although slot 0 ran first: the callback reports the
    // installation, not the creation.
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"created 1 H264-SVC",
                                                        "destroyed 1 H264-SVC", "created 1 H264"}));
    EXPECT_EQ(RuxClientSenderGetPacketCacheSize(sender), 32u);
    EXPECT_EQ(RuxClientSenderGetPayloadType(sender), 101u);

    // Failed creations keep the old encoder: no plug-in, and a plug-in whose create fails.
    ASSERT_FALSE(Select(102, "VP8"));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No encoder plug-in registered for codec VP8"), 1u);
    // This name is registered, so the lookup succeeds and the null from FailingCreate is what ends
    // the selection.
    ASSERT_FALSE(Select(103, "FAILING"));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Encoder construct failure for codec FAILING"), 1u);
    EXPECT_EQ(RuxClientSenderGetPayloadType(sender), 101u);
    RuxMedia current;
    ASSERT_TRUE(RuxClientSenderGetEncoderCodec(sender, &current));
    EXPECT_STREQ(RuxMediaGetNameCStr(&current), "H264");
    RuxMediaDestruct(&current);
    // No stop call: neither failed attempt touched the installed encoder.
    EXPECT_EQ(CountSlot(rec::TakeSlotCalls(), 17), 0);

    // Release: stop, destroyed, then the handle back.
    RuxClientSenderRelease(sender);
    // Null keeps TearDown from releasing the sender a second time.
    sender = nullptr;
    calls = rec::TakeSlotCalls();
    EXPECT_EQ(Slots(calls), (std::vector<int>{17, 1}));
    EXPECT_EQ(rec::gDestroyCount.load(), 2);
    const std::vector<std::string> events = owner.Events();
    // The event list accumulates: three events from the two selections, two from the release. The
    // assertion also guards the indexing below.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[3], "destroyed 1 H264");
    EXPECT_EQ(events[4], "released 7");
}

TEST_F(SenderTest, RepairMediaFollowTheSessionFecMediaAndThePeersRtx)
{
    ASSERT_NE(Add(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}, {101, "H264", 90000}}), nullptr);
    RuxMedia fec;
    RuxMediaConstructUlpFec(&fec, 127, 90000, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxClientMediaSessionSetMedia(&session, RUX_SOURCETYPE_VIDEO, &fec));
    RuxMediaDestruct(&fec);
    // The peer offers RTX payload type 96 for codec 100 alone, so selecting 100 finds a repair
    // media and selecting 101 does not.
    ApplyRemote(RUX_SOURCETYPE_VIDEO, {{100, "H264-SVC", 90000}, {101, "H264", 90000}}, 96);

    sender = Make(RUX_SOURCETYPE_VIDEO, 1, 11);
    ASSERT_NE(sender, nullptr);
    RuxMedia m;
    ASSERT_TRUE(RuxClientSenderGetFecMedia(sender, &m));  // copied at construction
    EXPECT_EQ(RuxMediaGetPayloadType(&m), 127);
    RuxMediaDestruct(&m);
    // RTX belongs to a codec, so there is none before the first selection even though the peer
    // already offers it.
    EXPECT_FALSE(RuxClientSenderGetRtxMedia(sender, &m));

    ASSERT_TRUE(Select(100, "H264-SVC"));
    ASSERT_TRUE(RuxClientSenderGetRtxMedia(sender, &m));
    EXPECT_EQ(RuxMediaGetPayloadType(&m), 96);
    EXPECT_STREQ(RuxMediaGetNameCStr(&m), "rtx");
    RuxMediaDestruct(&m);

    // The FEC media of the session changes: the next selection takes the new one. The peer has
    // no "rtx" for 101, so the old RTX media goes.
    RuxMediaConstructUlpFec(&fec, 126, 90000, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxClientMediaSessionSetMedia(&session, RUX_SOURCETYPE_VIDEO, &fec));
    RuxMediaDestruct(&fec);
    ASSERT_TRUE(Select(101, "H264"));
    ASSERT_TRUE(RuxClientSenderGetFecMedia(sender, &m));
    EXPECT_EQ(RuxMediaGetPayloadType(&m), 126);
    RuxMediaDestruct(&m);
    EXPECT_FALSE(RuxClientSenderGetRtxMedia(sender, &m));
    // The source has id 1 and secondary id 11; the primary id must not pass as a secondary one.
    EXPECT_TRUE(RuxClientSenderIsSecondaryId(sender, 11));
    EXPECT_FALSE(RuxClientSenderIsSecondaryId(sender, 1));
}

TEST_F(SenderTest, ConcurrentSelectionsInstallOneEncoderAndDestroyEveryOtherOnce)
{
    sender = Make(RUX_SOURCETYPE_VIDEO, 1);
    ASSERT_NE(sender, nullptr);
    constexpr int kRounds = 40;
    std::atomic<bool> go{false};
    // Both threads spin until the flag is set, so their loops start close together and their
    // selections have a chance to overlap.
    auto run = [&](int32_t pt, const char* name, const char* other)
    {
        while (!go.load())
        {
        }
        // Neighbouring rounds of a thread ask for different codecs, so the request is not simply a
        // repeat. Thread a alternates 102 "H264" and 100 "H264-SVC", thread b 103 "H264-SVC" and
        // 101 "H264". The last round, 39, is odd: a ends on 100 and b on 101, and either may win.
        for (int i = 0; i < kRounds; ++i) Select(i % 2 ? pt : pt + 2, i % 2 ? name : other);
    };
    std::thread a(run, 100, "H264-SVC", "H264");
    std::thread b(run, 101, "H264", "H264-SVC");
    go = true;
    a.join();
    b.join();
    const std::vector<rec::SlotCall> calls = rec::TakeSlotCalls();
    const int created = CountSlot(calls, 0);
    EXPECT_GT(created, 1);
    EXPECT_EQ(rec::gDestroyCount.load(), created - 1);  // one stays installed
    // The installed encoder is alive and is the one the last selection asked for (freed
    // encoders' addresses are reused, so counts, not addresses, tell the destroyed ones apart).
    RuxEncoder* installed = RuxClientSenderGetEncoder(sender);
    ASSERT_NE(installed, nullptr);
    const std::string name = RuxStringCStr(RuxEncoderGetCodecName(installed));
    EXPECT_TRUE(name == "H264-SVC" || name == "H264") << name;
    // The stored payload type must belong to the installed encoder; a mix of two selections would
    // stamp packets with the wrong type.
    EXPECT_EQ(static_cast<uint32_t>(RuxEncoderGetPayloadType(installed)),
              RuxClientSenderGetPayloadType(sender));
    // The reference goes back before the sender is released, otherwise that release could not
    // destroy the encoder and the final count would be one short.
    RuxClientSenderPutEncoder(sender, installed);
    // The record is read without its mutex, which is fine once both threads are joined. With no
    // switch in progress and nothing pending, no created encoder is left waiting.
    EXPECT_FALSE(RuxClientSenderGetRecord(sender)->codecSwitching);
    EXPECT_EQ(RuxClientSenderGetRecord(sender)->pendingEncoder, nullptr);
    RuxClientSenderRelease(sender);
    sender = nullptr;
    // Every created encoder destroyed exactly once: a second destroy would count twice (and
    // touch freed memory under AddressSanitizer).
    EXPECT_EQ(rec::gDestroyCount.load(), created);
    // The calls were drained after the joins, so the one destroy seen here is that of the
    // installed encoder.
    EXPECT_EQ(CountSlot(rec::TakeSlotCalls(), 1), 1);
}

TEST_F(SenderTest, ASelectionDuringAnInstallWaitsAndIsInstalledByTheInstallingThread)
{
    sender = Make(RUX_SOURCETYPE_VIDEO, 1);
    ASSERT_NE(sender, nullptr);
    // While the first encoder is being reported created, another selection comes in: it must not
    // install on its own, and the installing thread must replace the first with it.
    bool nestedResult = false;
    // Runs inside the created callback, on the same thread, while the outer selection is still
    // installing. The nested selection only leaves its encoder in pendingEncoder and still answers
    // true.
    onCreated = [&] { nestedResult = Select(101, "H264"); };
    ASSERT_TRUE(Select(100, "H264-SVC"));
    EXPECT_TRUE(nestedResult);
    // The same events as for two selections made one after the other: the pending encoder goes
    // through the full replacement.
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"created 1 H264-SVC",
                                                        "destroyed 1 H264-SVC", "created 1 H264"}));
    EXPECT_EQ(rec::gDestroyCount.load(), 1);
    // The outer selection asked for 100 and answered true, yet 101 is current when it returns,
    // because the later request wins.
    EXPECT_EQ(RuxClientSenderGetPayloadType(sender), 101u);
    EXPECT_FALSE(RuxClientSenderGetRecord(sender)->codecSwitching);
    EXPECT_EQ(RuxClientSenderGetRecord(sender)->pendingEncoder, nullptr);
    RuxMedia current;
    ASSERT_TRUE(RuxClientSenderGetEncoderCodec(sender, &current));
    EXPECT_STREQ(RuxMediaGetNameCStr(&current), "H264");
    RuxMediaDestruct(&current);
}

// ---- Frames and settings ----

TEST_F(SenderTest, SendFrameAnswersByStateAndCountsEveryOfferedFrame)
{
    sender = Make(RUX_SOURCETYPE_VIDEO, 1);
    ASSERT_NE(sender, nullptr);
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, "I420");
    // I420 at 16 by 8 needs 128 bytes of luma and two chroma planes of 32, which makes 192.
    std::vector<uint8_t> pixels(16 * 8 * 3 / 2, 0x80);
    RuxVideoFrame frame;
    // The height of -8 marks a bottom-up picture; the statistics must report 8.
    ASSERT_NE(RuxVideoFrameConstructFromExternal(&frame, pixels.data(), pixels.size(), &format, 16,
                                                 -8, 1, 1, 0, 0, RuxAllocatorGetDefault()),
              nullptr);
    RuxMediaFormatDestruct(&format);

    struct Case
    {
        const char* what;
        bool select, enable, pause;
        uint64_t encoderAnswer;
        int32_t expected;
        bool reachesEncoder;
    };
    // The rows depend on their order: the encoder installed by the third row stays for the later
    // ones, so "no encoder" has to come before it. The first row has neither start nor encoder and
    // answers NOT_ENABLED, which shows that the enabled state is checked first.
    const Case cases[] = {
        {"not started", false, false, false, 1, RUX_CLIENT_SENDER_FRAME_NOT_ENABLED, false},
        {"no encoder", false, true, false, 1, RUX_CLIENT_SENDER_FRAME_NO_ENCODER, false},
        {"not started, encoder", true, false, false, 1, RUX_CLIENT_SENDER_FRAME_NOT_ENABLED, false},
        {"paused", true, true, true, 1, RUX_CLIENT_SENDER_FRAME_PAUSED, false},
        {"refused", true, true, false, 0, RUX_CLIENT_SENDER_FRAME_REFUSED, true},
        {"accepted", true, true, false, 1, RUX_CLIENT_SENDER_FRAME_ACCEPTED, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.select)
        {
            // From the fourth row on this selects the current codec again and creates nothing.
            ASSERT_TRUE(Select(100, "H264-SVC"));
        }
        RuxClientSenderSetEnabled(sender, c.enable);
        if (c.pause)
            RuxClientSenderPause(sender);
        else
            RuxClientSenderResume(sender);
        rec::TakeSlotCalls();
        // Set after the selection, so the answer applies to the offered frame; 0 makes the encoder
        // refuse it.
        rec::gSlotResult = c.encoderAnswer;
        EXPECT_EQ(RuxClientSenderSendFrame(sender, &frame.base), c.expected);
        EXPECT_EQ(CountSlot(rec::TakeSlotCalls(), 2), c.reachesEncoder ? 1 : 0);
    }
    RuxClientSenderStatistics stats;
    RuxClientSenderGetStatistics(sender, &stats);
    // One frame for each of the six rows, refused and paused ones included; the clock stood still,
    // so all of them fall into the window.
    EXPECT_EQ(stats.sampledFrameRate, 6u);  // every offered frame, within the last second
    EXPECT_EQ(stats.width, 16u);
    EXPECT_EQ(stats.height, 8u);  // a bottom-up frame is as tall as it is
    // No receiver report has come yet, so the round-trip time still has its reset value.
    EXPECT_EQ(stats.roundTripTime, RUX_TIME_INFINITE);
    clock.AdvanceSeconds(2);
    RuxClientSenderGetStatistics(sender, &stats);
    EXPECT_EQ(stats.sampledFrameRate, 0u);
    RuxVideoFrameDestruct(&frame);
}

TEST_F(SenderTest, PayloadsWithoutAnInstalledEncoderAreLoggedOnceASecondWithTheCount)
{
    // An encoder's payloads still in flight after its release come in a burst, one per packet:
    // each is dropped, and the line comes once a second with the count.
    LogCapture log;
    sender = Make(RUX_SOURCETYPE_VIDEO, 1);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(RuxClientSenderGetPayloadType(sender), RUX_CLIENT_SENDER_NO_PAYLOAD_TYPE);
    RuxEncodedPacketInfo info;
    RuxEncodedPacketInfoConstruct(&info, 3000, true, false, false, 0, false, false, false, 0, 1);
    // Without a payload type no header can be made and the payload is dropped, so a null payload
    // and context will do here.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(RuxClientSenderSendEncodedFrame(sender, nullptr, &info, nullptr, false), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Unable to get next RTP header"), 1u);
    clock.AdvanceSeconds(1);
    EXPECT_EQ(RuxClientSenderSendEncodedFrame(sender, nullptr, &info, nullptr, false), 0u);
    // Of the first 40 drops one was logged and 39 were held back. The 41st, a second later, is
    // logged with those 39; the count leaves out the drop being reported.
    EXPECT_EQ(log.Messages(RUX_LOG_ERROR, "Unable to get next RTP header"),
              (std::vector<std::string>{
                  "Unable to get next RTP header",
                  "Unable to get next RTP header (39 more since the last report)"}));
    RuxClientSenderStatistics stats;
    RuxClientSenderGetStatistics(sender, &stats);
    EXPECT_EQ(stats.packetsSent, 0u);
}

TEST_F(SenderTest, SettingsReachTheEncoderClampedAndStoredWithoutOne)
{
    sender = Make(RUX_SOURCETYPE_VIDEO, 1);
    ASSERT_NE(sender, nullptr);
    // Without an encoder only the stored values change.
    RuxClientSenderSetTargetBitRate(sender, 123);
    RuxClientSenderForceIntra(sender);
    RuxClientSenderRequestIntra(sender);
    RuxClientSenderPause(sender);
    EXPECT_TRUE(RuxClientSenderIsPaused(sender));
    RuxClientSenderResume(sender);
    EXPECT_TRUE(rec::TakeSlotCalls().empty());
    EXPECT_EQ(RuxClientSenderGetTargetBitRate(sender), 123u);

    // The recording encoder's range is [answer, answer + 1].
    rec::gSlotResult = 1000;
    // With the answer 1000 the encoder's range becomes 1000 to 1001, narrow enough to show
    // clamping at both ends.
    ASSERT_TRUE(Select(100, "H264-SVC"));
    struct Case
    {
        uint32_t target;
        int64_t given;  // -1: setBitRate not called
    };
    // 500 is raised to 1000 and 5000 lowered to 1001, while 1000 and 1001 pass unchanged. 0 is not
    // clamped up to the minimum: it is stored and setBitRate is not called.
    const Case cases[] = {{500, 1000}, {1000, 1000}, {1001, 1001}, {5000, 1001}, {0, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        rec::TakeSlotCalls();
        RuxClientSenderSetTargetBitRate(sender, c.target);
        // The stored target stays as requested; only the value given to the encoder is clamped.
        EXPECT_EQ(RuxClientSenderGetTargetBitRate(sender), c.target);
        const std::vector<rec::SlotCall> calls = rec::TakeSlotCalls();
        if (c.given < 0)
        {
            EXPECT_EQ(CountSlot(calls, 7), 0);
            continue;
        }
        // The range is asked for (11) before the bit rate is set (7).
        ASSERT_EQ(Slots(calls), (std::vector<int>{11, 7}));
        EXPECT_EQ(calls[1].values[0], static_cast<uint64_t>(c.given));
    }
    // Forwarded settings; forceIntra clears hasSent (which the send path sets).
    rec::TakeSlotCalls();
    RuxClientSenderRequestIntra(sender);
    RuxClientSenderForceIntra(sender);
    RuxClientSenderPause(sender);
    RuxClientSenderResume(sender);
    RuxClientSenderSetSuspended(sender, 1);
    // The slots follow the calls above one to one: 14 request intra, 16 force intra, 21 pause, 22
    // resume, 18 suspended.
    EXPECT_EQ(Slots(rec::TakeSlotCalls()), (std::vector<int>{14, 16, 21, 22, 18}));
    EXPECT_FALSE(RuxClientSenderHasSent(sender));
    // Without an override this is the encoder's own maximum answer, 1000, not the upper end of the
    // range, 1001.
    EXPECT_EQ(RuxClientSenderGetMaxBitRate(sender), 1000u);
    RuxClientSenderSetMaxBitRate(sender, 7777);
    EXPECT_EQ(RuxClientSenderGetMaxBitRate(sender), 7777u);
    uint32_t lo = 0;
    uint32_t hi = 0;
    // The override of 7777 changes the answer of GetMaxBitRate alone; the range still comes from
    // the encoder.
    EXPECT_TRUE(RuxClientSenderGetBitRateRange(sender, &lo, &hi));
    EXPECT_EQ(lo, 1000u);
    EXPECT_EQ(hi, 1001u);
}

// ---- Repair requests ----

TEST_F(SenderTest, FirRequestsAreAnsweredOnceWithinTwiceTheRoundTripTime)
{
    LogCapture log("info");
    sender = Make(RUX_SOURCETYPE_VIDEO, 5);
    ASSERT_NE(sender, nullptr);
    // The missing encoder is noticed before the disabled state, as the log line shows. Sequence
    // number 1 is answered further down all the same, so this request does not make it a repeat.
    RuxClientSenderProcessFir(sender, 1);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Received FIR Request prior to encoder selection"), 1u);
    ASSERT_TRUE(Select(100, "H264-SVC"));
    // Without a measured round-trip time the clamp gives 50 ms, so a repeat is ignored for 100 ms.
    struct Step
    {
        const char* what;
        uint64_t advanceMs;
        bool enabled;
        int queuedIntra;  // change of the queued intra count before the FIR
        bool intraSentNow;
        uint8_t seq;
        bool answered;
    };
    // The steps build on each other, and an answered FIR starts the window itself. Number 1 is
    // answered at 0 ms, ignored at 50 and at exactly 100, and answered at 101. Number 2 is new and
    // needs no wait. Number 3 is held back by the queued intra, answered once that has left,
    // ignored again when an intra was just sent, and answered 101 ms later.
    const Step steps[] = {
        {"not started", 0, false, 0, false, 1, false},
        {"first", 0, true, 0, false, 1, true},
        {"repeat at 50 ms", 50, true, 0, false, 1, false},
        {"repeat at 100 ms", 50, true, 0, false, 1, false},
        {"repeat at 101 ms", 1, true, 0, false, 1, true},
        {"new number at once", 0, true, 0, false, 2, true},
        {"intra queued", 500, true, 1, false, 3, false},
        {"intra left the queue", 0, true, -1, false, 3, true},
        {"repeat after an intra sent", 500, true, 0, true, 3, false},
        {"repeat 101 ms after it", 101, true, 0, false, 3, true},
    };
    uint32_t answers = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        clock.AdvanceMilliseconds(s.advanceMs);
        RuxClientSenderSetEnabled(sender, s.enabled);
        if (s.queuedIntra > 0)
            RuxClientSenderIncrementQueuedIntraCount(sender);
        // Decrementing at 0 is a fatal assertion, so a step with -1 has to follow one with 1.
        if (s.queuedIntra < 0)
            RuxClientSenderDecrementQueuedIntraCount(sender);
        // Takes the clock after the step's advance, so the window starts at the very moment of the
        // FIR.
        if (s.intraSentNow)
            RuxClientSenderSetLastIntraTime(sender, clock.Now());
        rec::TakeSlotCalls();
        RuxClientSenderProcessFir(sender, s.seq);
        EXPECT_EQ(CountSlot(rec::TakeSlotCalls(), 14), s.answered ? 1 : 0);
        answers += s.answered ? 1 : 0;
    }
    RuxClientSenderStatistics stats;
    RuxClientSenderGetStatistics(sender, &stats);
    // Only answered requests count: 5 of the 10 steps, and not the one that came before the
    // encoder.
    EXPECT_EQ(stats.firCount, answers);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Ignoring FIR Request ssrc:5 seq:1: source is not enabled"),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Ignoring FIR Request ssrc:5 seq:3: 1 Intra slices already queued for "
                        "source"),
              1u);
    // The two repeats at 50 and 100 ms. The match is on the beginning of the text because the line
    // goes on after the sequence number.
    EXPECT_EQ(
        log.CountContaining(RUX_LOG_INFO, "Ignoring retransmission of FIR Request ssrc:5 seq:1 "),
        2u);
    EXPECT_EQ(
        log.CountContaining(RUX_LOG_INFO, "Ignoring retransmission of FIR Request ssrc:5 seq:3 "),
        1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Received FIR Request ssrc:5 seq:"), answers);
    EXPECT_EQ(RuxClientSenderGetQueuedIntraCount(sender), 0u);
}

TEST_F(SenderTest, ReceiverReportsReachStatisticsAndEncoder)
{
    sender = Make(RUX_SOURCETYPE_VIDEO, 5);
    ASSERT_NE(sender, nullptr);
    RuxRtcpReportBlock block{};
    block.ssrc = 5;
    block.fractionLost = 64;
    block.cumulativeLost = 1234;
    RuxClientSenderProcessReceiverReport(sender, 99, &block);  // no encoder: statistics only
    EXPECT_TRUE(rec::TakeSlotCalls().empty());
    ASSERT_TRUE(Select(100, "H264-SVC"));
    rec::TakeSlotCalls();
    // Changed from 64 so that the statistics below can only come from the second report.
    block.fractionLost = 32;
    RuxClientSenderProcessReceiverReport(sender, 99, &block);
    const std::vector<rec::SlotCall> calls = rec::TakeSlotCalls();
    ASSERT_EQ(Slots(calls), (std::vector<int>{15}));
    EXPECT_EQ(calls[0].values[0], 99u);
    // The encoder is given the caller's block itself, not a copy, so the pointer is good only as
    // long as the caller keeps the block.
    EXPECT_EQ(calls[0].pointers[0], &block);
    RuxClientSenderStatistics stats;
    RuxClientSenderGetStatistics(sender, &stats);
    EXPECT_EQ(stats.fractionLost, 32u);
    EXPECT_EQ(stats.cumulativeLost, 1234u);
    // The round-trip time in the statistics is the session's value; the block here carries none.
    EXPECT_EQ(stats.roundTripTime, RuxClientMediaSessionGetRtt(&session));
}

TEST_F(SenderTest, ConstructionUnderEveryAllocationFailureLeavesNothingBehind)
{
    // With FEC media in the session the constructor also copies it, which brings that copy and its
    // undoing into the failure runs.
    RuxMedia fec;
    RuxMediaConstructUlpFec(&fec, 127, 90000, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxClientMediaSessionSetMedia(&session, RUX_SOURCETYPE_VIDEO, &fec));
    RuxMediaDestruct(&fec);
    // Used for the sender alone; the source and the media take the default allocator, so the
    // counts below cover nothing but the sender.
    RuxTestAllocator own;
    RuxSource source;
    RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, 3, RuxAllocatorGetDefault());
    own.clearRecord();
    RuxClientSender* s = RuxClientSenderCreate(&source, &session, &handle, own.get());
    ASSERT_NE(s, nullptr);
    // Read before the release: the number of allocations one successful creation makes, and so the
    // number of failure points to try.
    const size_t allocations = own.sizes().size();
    RuxClientSenderRelease(s);
    ASSERT_GT(allocations, 0u);
    // Starts at 1 because k names the allocation that fails; the last round lets every allocation
    // but the final one succeed.
    for (size_t k = 1; k <= allocations; ++k)
    {
        SCOPED_TRACE(k);
        own.failOnce(static_cast<long>(k));
        s = RuxClientSenderCreate(&source, &session, &handle, own.get());
        // Either outcome is accepted. A null must have undone everything itself, a sender is
        // released here, and in both cases no block may stay live and no free may be wrong.
        if (s)
            RuxClientSenderRelease(s);
        EXPECT_EQ(own.liveBlocks(), 0u);
        EXPECT_EQ(own.badFrees(), 0u);
    }
    RuxSourceDestruct(&source);
}

}  // namespace
