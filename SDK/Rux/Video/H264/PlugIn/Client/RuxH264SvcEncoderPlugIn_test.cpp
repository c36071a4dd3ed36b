// The encoder plug-in on the test clock with a scripted encoder: frame path, operations and the
// packetiser. Payloads are read back with a STAP-A and PACSI reader of the test's own, written
// from RFC 6184 5.7.1 and RFC 6190 4.9.

#include "RuxH264SvcEncoderPlugIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RuxClientTesting.h"
#include "RuxH264PlugIn.h"
#include "RuxH264PlugInTesting.h"
#include "RuxH264ScriptedEncoder.h"
#include "RuxH264SvcEncoderPlugInInternal_.h"
#include "RuxLogCapture.h"
#include "RuxSource.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxVideoFrame.h"

using namespace scripted;
using plugintest::NalsOf;

namespace
{
// Reads the NAL unit type from the low five bits of each unit's first byte. With a STAP-A the list
// holds the units inside it, not the 24 of the outer packet, so tests that care about the wrapper
// check bytes[0] themselves.
std::vector<int> TypesOf(const Bytes& payload)
{
    std::vector<int> types;
    for (const Bytes& nal : NalsOf(payload)) types.push_back(nal[0] & 0x1F);
    return types;
}

// Field order matters: PacsiOf fills the struct by position. x to e are the eight bits of the flag
// byte, from the most significant down to the least.
struct Pacsi
{
    int x, y, t, a, p, c, s, e;
    int tl0;
    int idrPicId;
    int did, tid, idr;
};

// The PACSI leading the payload (RFC 6190 4.9: 4-byte header, flag byte, TL0PICIDX, IDRPICID).
Pacsi PacsiOf(const Bytes& payload)
{
    // at(0) throws on a payload with no NAL units, so such a payload fails the test here instead
    // of being read out of bounds.
    const Bytes nal = NalsOf(payload).at(0);
    EXPECT_EQ(nal[0] & 0x1F, 30);
    EXPECT_GE(nal.size(), 8u);
    // Example: a flag byte of 0xC3 (1100 0011) gives x, y, s and e as 1 and t, a, p and c as 0,
    // the pattern the two-layer non-intra test expects.
    const uint8_t f = nal[4];
    // IDRPICID is big-endian over bytes 6 and 7, so 77 arrives as 0, 77. The layer id is the three
    // bits below the top bit of byte 2, the temporal id the top three bits of byte 3, and the IDR
    // flag bit 6 of byte 1.
    return {f >> 7,           (f >> 6) & 1,           (f >> 5) & 1,      (f >> 4) & 1,
            (f >> 3) & 1,     (f >> 2) & 1,           (f >> 1) & 1,      f & 1,
            nal[5],           (nal[6] << 8) | nal[7], (nal[2] >> 4) & 7, nal[3] >> 5,
            (nal[1] >> 6) & 1};
}

// The default idrPicId of 9 is read back from the PACSI by the IDR test. Tests that must tell a
// passed-through value from the default give their own, such as 77.
Layer Lyr(uint32_t d, uint32_t t, bool idr, uint32_t tl0, uint32_t idrPicId = 9)
{
    Layer l;
    l.d = d;
    l.t = t;
    l.idr = idr;
    l.tl0 = tl0;
    l.idrPicId = idrPicId;
    l.qp = 20 + d;
    return l;
}

// A base-layer slice of an SVC or AVC stream, and an enhancement-layer (SVC) slice.
Slice Base(uint32_t thread, bool idr, size_t n, bool last)
{
    // n counts the slice's payload without its NAL header. The header adds one byte here and four
    // in Enh, so the 40 and 30 of TwoLayers become units of 41 and 34 bytes.
    return {thread, 0, AvcSlice(idr, 3, n), last};
}

Slice Enh(uint32_t thread, bool idr, uint32_t t, size_t n, bool last)
{
    // NAL type 20 with layer id 1 in the extension header. The temporal id is written into the
    // slice as well as into the Layer entry, so a test has to pass the same t to both.
    return {thread, 1, SvcNal(20, 3, idr, 1, 0, static_cast<uint8_t>(t), n), last};
}

// Runs the plug-in on a manual clock, a counting allocator and a scripted encoder. Most tests call
// the encode step directly on the test's own thread, so payloads can be read as soon as Play
// returns. Only the tests that go through the input queue need waits.
class EncoderPlugInTest : public plugintest::PlugInFixture
{
protected:
    // Members are constructed before this body runs, so alloc_ is ready here, and the base fixture
    // has its allocator before any Make.
    EncoderPlugInTest() { allocator_ = alloc_.get(); }
    void TearDown() override
    {
        // The base fixture tears down first. The counts below are meaningful only once the plug-in
        // has given its memory back, and they make every test in this fixture a leak and bad-free
        // check too.
        PlugInFixture::TearDown();
        EXPECT_EQ(alloc_.liveBlocks(), 0u);
        EXPECT_EQ(alloc_.badFrees(), 0u);
    }
    void BeforeUninitialize() override { script_.FreeBuffers(); }

    void Make(const char* name, RuxSourceType type = RUX_SOURCETYPE_VIDEO)
    {
        PlugInFixture::Make(name, type);
        // The base Make can leave p_ null when creation fails, and the script must not be attached
        // to nothing.
        if (!p_)
            return;
        script_.Attach(p_);
        // The length the sender reports for each payload, whatever its real size. A test that
        // needs another value sets it after Make, which would otherwise overwrite it.
        sender_.sentBytes = 100;
    }

    // One 32 x 32 frame (the encoder's size, so no reconfiguration) through the frame path.
    void EncodeAt(RuxTime capture, uint32_t parNum = 1, uint32_t parDen = 1)
    {
        RuxYuv420Image image;
        ASSERT_TRUE(RuxYuv420ImageConstruct(&image, 32, 32, alloc_.get(), alloc_.get()));
        // Capture time and clock are independent arguments. Most tests move only the capture time
        // and leave the clock still, which keeps the frames at age zero and inside the same rate
        // windows.
        RuxH264SvcEncoderPlugInEncodeSample_(p_, &image, parNum, parDen, 0, capture, 0,
                                             clock_.Now());
        RuxYuv420ImageDestruct(&image);
    }
    // Queues the encoder's answer before the encode call that consumes it. The order cannot be
    // swapped, because EncodeAt runs the encoder before it returns.
    void Play(Frame frame, RuxTime capture)
    {
        script_.frames.push_back(std::move(frame));
        EncodeAt(capture);
    }

    // Two SVC layers, one slice each, one slice thread.
    Frame TwoLayers(bool idr, uint32_t t, uint32_t tl0)
    {
        // Both slices carry last = true because each layer picture consists of a single slice;
        // that flag is what lets the packetiser close the layer.
        return {{Lyr(0, t, idr, tl0), Lyr(1, t, idr, tl0)},
                {Base(0, idr, 40, true), Enh(0, idr, t, 30, true)}};
    }

    void WithParamSets()
    {
        // One group of parameter sets per layer. Their lengths of 4, 4, 5 and 4 bytes are repeated
        // in the budget sum of the IDR test, so a change here has to be made there too.
        script_.paramSets = {{{0x67, 0x42, 0x00, 0x1e}, {0x68, 0xce, 0x38, 0x80}},
                             {{0x6f, 0x53, 0x00, 0x1e, 0x01}, {0x68, 0xce, 0x3c, 0x80}}};
    }

    RuxTestClock clock_;
    RuxTestAllocator alloc_;
    Encoder script_;
};

// RuxTime counts nanoseconds, so one millisecond is 1000000 units and a bare 1 in the tables below
// is one nanosecond.
RuxTime Ms(int64_t ms)
{
    return ms * 1000000;
}

// ---- Frame path ----

TEST_F(EncoderPlugInTest, FirstFrameIsIntraRequestedWithIncrementOne)
{
    Make("H264-SVC");
    Play(TwoLayers(true, 0, 0), Ms(5000));
    ASSERT_EQ(script_.requests.size(), 1u);
    // The plug-in starts with an intra request pending, so the first encode call asks for type 3
    // in every entry without any FIR.
    EXPECT_EQ(script_.requests[0], (std::vector<uint32_t>{3, 3, 3}));
    const auto sent = sender_.Payloads();
    ASSERT_EQ(sent.size(), 2u);
    // There is no earlier capture time to measure from, so the first packet gets the minimum
    // increment of 1. The second packet belongs to the same picture and adds nothing.
    EXPECT_EQ(sent[0].info.timestampIncrement, 1u);
    EXPECT_EQ(sent[1].info.timestampIncrement, 0u);
    // The request is consumed: the next frame asks for nothing.
    Play(TwoLayers(false, 1, 0), Ms(5040));
    EXPECT_EQ(script_.requests[1], (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(EncoderPlugInTest, TimestampIncrementFollowsCaptureGaps)
{
    // Expected ticks at 90 kHz computed by hand: round(90000 x gap).
    struct Row
    {
        RuxTime gap;
        uint32_t ticks;
        bool warns;
    };
    // The rows build on each other, since each gap is added to the capture time the row before
    // left behind. For 40 ms the sum is 0.04 x 90000 = 3600. The last row is exact only if the
    // plug-in took over the earlier time of the -10 ms row as its reference; otherwise the result
    // would be 900 ticks lower.
    const Row rows[] = {
        {Ms(40), 3600, false},
        {1, 1, false},  // 0.00009 ticks rounds to 0, raised to 1
        {0, 1, true},   // equal capture time
        {-Ms(10), 1, true},
        // Two days: 15552000000 ticks, which overflows a signed 64-bit product of ns; RTP time
        // runs modulo 2^32: 15552000000 - 3 x 4294967296 = 2667098112.
        {RuxTimeFromSeconds(172800), 2667098112u, false},
    };
    Make("H264-SVC");
    RuxTime capture = Ms(1000);
    // Sets the reference time for the first row; its own increment is not looked at.
    Play(TwoLayers(true, 0, 0), capture);
    for (const Row& row : rows)
    {
        // A new capture for each row, so the expected count is 0 or 1 and not a running total.
        LogCapture log("warning");
        sender_.ClearPayloads();
        capture += row.gap;
        Play(TwoLayers(false, 0, 0), capture);
        const auto sent = sender_.Payloads();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].info.timestampIncrement, row.ticks) << row.gap;
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "relative <= previous sample time"),
                  row.warns ? 1u : 0u)
            << row.gap;
    }
}

// A source that gives no capture time (0 on every picture) is a normal path: each picture gets
// increment 1 and a DEBUG line, never a warning.
TEST_F(EncoderPlugInTest, PicturesWithoutACaptureTimeAreNotWarnedAbout)
{
    Make("H264-SVC");
    LogCapture log("debug");
    Play(TwoLayers(true, 0, 0), 0);
    for (int i = 0; i < 100; ++i)
    {
        sender_.ClearPayloads();
        Play(TwoLayers(false, 0, 0), 0);
        const auto sent = sender_.Payloads();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].info.timestampIncrement, 1u);
    }
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "<= previous sample time"), 0u);
    // 101 pictures are played but 100 lines are expected, because the first picture has no
    // previous sample time to be compared with.
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG,
                                  "Current sample time 0.000000000 sec relative <= previous sample "
                                  "time 0.000000000 sec relative"),
              100u);
}

// Drives the step that takes a frame from the queue without using the queue's thread. The limit is
// on the running average, not on one frame's age: 400 ms brings the average to 40 and is encoded,
// 410 ms brings it to 41 and is dropped.
TEST_F(EncoderPlugInTest, AverageAgeOfFortyMsEncodesAndFortyOneDrops)
{
    Make("H264-SVC");
    struct Row
    {
        RuxTime age;  // from an average of 0: the new average is age / 10
        bool encoded;
    };
    const Row rows[] = {{Ms(400), true}, {Ms(410), false}};
    for (const Row& row : rows)
    {
        // Each row has to start from an average of 0, otherwise the second row would also carry
        // nine tenths of the first.
        p_->avgFrameAgeMs = 0;
        const size_t before = script_.EncodeCalls();
        RuxH264SvcEncoderPlugInQueuedFrame frame{};
        ASSERT_TRUE(RuxYuv420ImageConstruct(&frame.image, 32, 32, alloc_.get(), alloc_.get()));
        frame.parNum = frame.parDen = 1;
        frame.captureTime = clock_.Now();
        frame.pushTime = clock_.Now();
        // The age is the clock's distance from pushTime, so the clock moves after the frame is
        // stamped and before it is processed.
        clock_.Advance(row.age);
        RuxH264SvcEncoderPlugInEncodeSampleFromQueue_(p_, &frame, clock_.Now());
        RuxYuv420ImageDestruct(&frame.image);
        EXPECT_EQ(script_.EncodeCalls() - before, row.encoded ? 1u : 0u) << row.age;
        // The average in milliseconds is a tenth of the age, hence the division by 10 ms. It is
        // updated for the dropped frame as well, to 41.
        EXPECT_EQ(p_->avgFrameAgeMs, static_cast<int32_t>(row.age / Ms(10)));
    }
}

TEST_F(EncoderPlugInTest, AspectRatioAloneReconfiguresWithoutResolutionChange)
{
    Make("H264-SVC");
    Play(TwoLayers(true, 0, 0), Ms(1000));
    const RuxTime rateStart = p_->lastFrameRateUpdate.load();
    // A zero start would make the later comparison say nothing about whether the frame-rate
    // measurement was restarted.
    ASSERT_NE(rateStart, 0);
    sender_.ClearPayloads();
    // Scripted by hand because Play encodes at an aspect ratio of 1:1.
    script_.frames.push_back(TwoLayers(false, 0, 0));
    // With the clock moved on, a restarted rate measurement would get a new start time and differ
    // from rateStart.
    clock_.Advance(Ms(40));
    EncodeAt(Ms(1040), 4, 3);
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    // The ratio is read back from the plug-in's encoder configuration, which proves that the
    // reconfiguration took place although the checks below see no operating point change.
    RuxH264SvcEncoderPlugInGetEncCfg(p_, &cfg);
    uint16_t num = 0;
    uint16_t den = 0;
    RuxH264EncCfgGetSampleAspectRatio(&cfg, &num, &den);
    RuxH264EncCfgDestruct(&cfg);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
    const auto sent = sender_.Payloads();
    ASSERT_FALSE(sent.empty());
    for (const auto& s : sent) EXPECT_FALSE(s.operatingPointChanged);
    EXPECT_EQ(p_->lastFrameRateUpdate.load(), rateStart);

    // A new size does both.
    sender_.ClearPayloads();
    script_.frames.push_back(TwoLayers(true, 0, 0));
    RuxYuv420Image image;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&image, 64, 64, alloc_.get(), alloc_.get()));
    RuxH264SvcEncoderPlugInEncodeSample_(p_, &image, 4, 3, 0, Ms(1080), 0, clock_.Now());
    RuxYuv420ImageDestruct(&image);
    const auto resized = sender_.Payloads();
    ASSERT_FALSE(resized.empty());
    // Only the packet that opens the resized picture announces the change; the last packet of the
    // same picture does not.
    EXPECT_TRUE(resized[0].operatingPointChanged);
    EXPECT_FALSE(resized.back().operatingPointChanged);
}

TEST_F(EncoderPlugInTest, FirWithinASecondOfAnIntraFrameIsIgnoredAndAPendingRequestKept)
{
    Make("H264-SVC");
    // Pending since construction: a FIR keeps it, nothing is logged.
    {
        LogCapture log("warning");
        RuxEncoderProcessFir(encoder_);
        EXPECT_EQ(p_->intraRequest, 3);
        EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 0u);
        // A NACK is refused before the first intra frame and accepted after it, as the second call
        // below shows.
        EXPECT_FALSE(RuxEncoderProcessNack(encoder_, 1));
    }
    Play(TwoLayers(true, 0, 0), Ms(1000));
    EXPECT_EQ(RuxH264SvcEncoderPlugInGetNumIntraFrames(p_), 1u);
    EXPECT_TRUE(RuxEncoderProcessNack(encoder_, 1));
    const std::string ignored = "Ignoring FIR: current I frame rate 1 is >= max rate 1";
    LogCapture log("warning");
    {
        clock_.Advance(Ms(500));
        RuxEncoderProcessFir(encoder_);
        // The clock stands 500 ms after the intra frame, so one intra frame still counts against
        // the maximum of one per second. The FIR leaves no request behind.
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, ignored), 1u);
        EXPECT_EQ(p_->intraRequest, 0);
        // A receiver repeating its FIR: the repeats are only counted.
        for (int i = 0; i < 9999; ++i) RuxEncoderProcessFir(encoder_);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Ignoring FIR"), 1u);
        EXPECT_EQ(p_->intraRequest, 0);
    }
    // Once the intra frame left the one-second window the FIR is taken.
    clock_.Advance(Ms(1100));
    // The clock is now 500 + 1100 = 1600 ms past the intra frame.
    RuxEncoderProcessFir(encoder_);
    EXPECT_EQ(p_->intraRequest, 3);
    // The next ignored FIR, more than a second after the last report, carries the count.
    Play(TwoLayers(true, 0, 0), Ms(2600));
    ASSERT_EQ(RuxH264SvcEncoderPlugInGetNumIntraFrames(p_), 2u);
    // Play did not move the clock, so the new intra frame is of age zero and this FIR is ignored.
    // The last report is 1100 ms old, which permits a new line with the 9999 repeats.
    RuxEncoderProcessFir(encoder_);
    EXPECT_EQ(log.Messages(RUX_LOG_WARNING, "Ignoring FIR"),
              (std::vector<std::string>{ignored, ignored + " (9999 more since the last report)"}));
}

TEST_F(EncoderPlugInTest, RtxAndPacketCacheDependOnTheCodec)
{
    struct Row
    {
        const char* name;
        bool rtx;
    };
    // The case of the name matters to supportsRtx: "H264" gives false and "h264" gives true, so
    // these two rows are not duplicates.
    const Row rows[] = {{"H264", false}, {"H264-SVC", true}, {"h264", true}};
    for (const Row& row : rows)
    {
        RuxMedia codec;
        ASSERT_TRUE(RuxMediaConstruct(&codec, 96, row.name, alloc_.get()));
        EXPECT_EQ(RuxH264SvcEncoderPlugInGetOps()->supportsRtx(&codec), row.rtx) << row.name;
        RuxMediaDestruct(&codec);
    }
    Make("H264-SVC");
    EXPECT_EQ(RuxEncoderGetPacketCacheSize(encoder_), 1024u);
}

// The counterpart of the 1024 entries that SVC mode reports: in AVC mode the size is 0, in line
// with the cache flag staying false on AVC packets.
TEST_F(EncoderPlugInTest, AvcModeKeepsNoPacketCache)
{
    Make("h264");
    EXPECT_EQ(p_->mode, RUX_H264_SVC_PLUGIN_MODE_AVC);
    EXPECT_EQ(RuxEncoderGetPacketCacheSize(encoder_), 0u);
}

TEST_F(EncoderPlugInTest, SuspendedApplicationSourceDropsFramesAndEmptiesTheQueue)
{
    Make("H264-SVC", RUX_SOURCETYPE_APPLICATION);
    // Blocks the encoder inside its encode call, so the plug-in's thread cannot drain the queue
    // while the test looks at it.
    script_.Hold();
    RuxYuv420Image image;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&image, 32, 32, alloc_.get(), alloc_.get()));
    RuxVideoFrame frame;
    ASSERT_TRUE(RuxVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, alloc_.get()));
    // One frame in the encoder (held there), two waiting.
    ASSERT_TRUE(RuxH264SvcEncoderPlugInSendFrame(p_, &frame, false));
    // The first frame must have left the queue before the next two are sent. The queue is full
    // with two waiting frames, so without this wait the result would depend on thread timing.
    ASSERT_TRUE(RuxTestWaitFor([&] { return script_.Entered(); }));
    ASSERT_TRUE(RuxH264SvcEncoderPlugInSendFrame(p_, &frame, false));
    ASSERT_TRUE(RuxH264SvcEncoderPlugInSendFrame(p_, &frame, false));
    EXPECT_TRUE(RuxQueueIsFull(&p_->inputQueue));
    RuxEncoderSetSuspended(encoder_, 1);
    // Dropping while suspended counts as success for the caller. The same call also discards the
    // two frames that were waiting, as the next checks show.
    EXPECT_TRUE(RuxH264SvcEncoderPlugInSendFrame(p_, &frame, false));
    EXPECT_FALSE(RuxQueueIsFull(&p_->inputQueue));
    void* item = nullptr;
    EXPECT_EQ(RuxQueueTryPop(&p_->inputQueue, &item), RUX_QUEUE_STATUS_EMPTY);
    // The encoder has to be let go before the stop, because the stop waits for the thread that is
    // held in it.
    script_.Release();
    RuxEncoderStop(encoder_);
    // The one call is the frame that was already inside the encoder when the source was suspended.
    EXPECT_EQ(script_.EncodeCalls(), 1u);
    RuxVideoFrameDestruct(&frame);
    RuxYuv420ImageDestruct(&image);
}

TEST_F(EncoderPlugInTest, StopJoinsTheThreadAndDiscardsQueuedFrames)
{
    Make("H264-SVC");
    script_.Hold();
    RuxYuv420Image image;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&image, 32, 32, alloc_.get(), alloc_.get()));
    RuxVideoFrame frame;
    ASSERT_TRUE(RuxVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, alloc_.get()));
    ASSERT_TRUE(RuxEncoderProcessFrame(encoder_, RuxVideoFrameGetFrameBase(&frame)));
    ASSERT_TRUE(RuxTestWaitFor([&] { return script_.Entered(); }));
    ASSERT_TRUE(RuxEncoderProcessFrame(encoder_, RuxVideoFrameGetFrameBase(&frame)));
    ASSERT_TRUE(RuxEncoderProcessFrame(encoder_, RuxVideoFrameGetFrameBase(&frame)));
    // The stop waits for the encoding thread, which is still held in the encoder, so it needs a
    // thread of its own or the test would never reach Release.
    std::thread stopper([&] { RuxEncoderStop(encoder_); });
    // Release must come after the queue is marked stopped. If the encoder returned earlier, its
    // thread could take the next waiting frame and the count below would be 2.
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxQueueIsStopped(&p_->inputQueue); }));
    script_.Release();
    stopper.join();
    EXPECT_EQ(script_.EncodeCalls(), 1u);
    // A frame after the stop is refused.
    EXPECT_FALSE(RuxEncoderProcessFrame(encoder_, RuxVideoFrameGetFrameBase(&frame)));
    RuxVideoFrameDestruct(&frame);
    RuxYuv420ImageDestruct(&image);
}

// Checks that an error in the middle of a picture leaves nothing behind: no held slices, no byte
// count, no per-thread packets and the delivery turn back at thread 0. Anything left over would be
// mixed into the next picture's packets.
TEST_F(EncoderPlugInTest, EncoderFailureDropsHeldSlicesAndMakesTheNextFrameIntra)
{
    Make("H264-SVC");
    Play(TwoLayers(true, 0, 0), Ms(1000));
    script_.numSliceThreads = 3;
    LogCapture log("error");
    // Thread 0's tail slice is held for aggregation, thread 2's slice for in-order delivery
    // behind thread 1, which never delivers: the encoder fails.
    Frame failing = {{Lyr(0, 0, false, 1)},
                     {Base(0, false, 30, true), Base(2, false, 30, true)},
                     RUX_H264_STATUS_GeneralError};
    Play(failing, Ms(1040));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error encoding: General error (Err #2)"), 1u);
    EXPECT_TRUE(RuxVectorEmpty(&p_->pendingSlices));
    EXPECT_EQ(p_->pendingSliceSize, 0u);
    EXPECT_EQ(p_->activeNonAsoThread, 0u);
    for (const auto& entry : p_->nonAsoThreadData) EXPECT_TRUE(RuxVectorEmpty(&entry.packets));
    // The next frame is intra and packetises from a clean state.
    sender_.ClearPayloads();
    Play({{Lyr(0, 0, true, 0)},
          {Base(0, true, 30, true), Base(1, true, 30, true), Base(2, true, 30, true)}},
         Ms(1080));
    // Nobody sent a FIR; the failed encode alone raised this request, since the receiver may now
    // miss a reference picture.
    EXPECT_EQ(script_.requests.back(), (std::vector<uint32_t>{3, 3, 3}));
    const auto sent = sender_.Payloads();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().info.marker);
}

// ---- Mended faults ----

TEST_F(EncoderPlugInTest, SliceBufferTheFailingEncoderKeepsIsFreed)
{
    Make("H264-SVC");
    Play(TwoLayers(true, 0, 0), Ms(1000));
    // Set after the first picture, so that one runs with a single slice thread and only the
    // failing picture uses two.
    script_.numSliceThreads = 2;
    // Thread 1 takes its buffer and fails before handing it back; the fixture's allocator finds
    // any block still live at the end.
    Slice kept = Base(1, false, 30, true);
    kept.handedBack = false;
    Play({{Lyr(0, 0, false, 1)}, {Base(0, false, 30, true), kept}, RUX_H264_STATUS_GeneralError},
         Ms(1040));
    // Two slices of the first picture and two of the failing one. The fourth entry proves that the
    // slice never handed back did get its buffer.
    EXPECT_EQ(script_.budgets.size(), 4u);
    EXPECT_EQ(p_->lentSlices, nullptr);
}

TEST_F(EncoderPlugInTest, RefusedFrameKeepsThePendingIntraRequest)
{
    Make("H264-SVC");
    RuxH264SvcEncoderPlugInSetPacketizationMode(p_, 0);
    LogCapture log("error");
    // No frame is scripted because the encoder must not be reached. The refusal comes before the
    // intra request is consumed.
    EncodeAt(Ms(1000));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Packetization mode 0 not supported for non-AVC streams"),
              1u);
    EXPECT_EQ(script_.EncodeCalls(), 0u);
    EXPECT_EQ(p_->intraRequest, 3);
    // Takes back the forced mode 0, after which SVC pictures are accepted again and the kept
    // request reaches the encoder.
    RuxH264SvcEncoderPlugInSetPacketizationMode(p_, -1);
    Play(TwoLayers(true, 0, 0), Ms(1040));
    EXPECT_EQ(script_.requests.back(), (std::vector<uint32_t>{3, 3, 3}));
}

TEST_F(EncoderPlugInTest, SetNumThreadsReportsAFailedApply)
{
    Make("H264-SVC");
    // Two empty parameter set groups stand for two layers without any parameter set bytes, which
    // is enough for the per-layer overheads to be applied.
    script_.paramSets = {{}, {}};
    EXPECT_TRUE(RuxH264SvcEncoderPlugInSetNumThreads(p_, 2));
    script_.overheadStatus = RUX_H264_STATUS_InvalidValue;
    LogCapture log("error");
    EXPECT_FALSE(RuxH264SvcEncoderPlugInSetNumThreads(p_, 3));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR,
                                  "Error setting nominal packet overhead for sqlyr 0, "
                                  "tlyr 0 to 520"),
              1u);
}

// A base slice without its prefix loses its PACSI too and goes out as type 1 alone, still
// decodable as plain AVC. The enhancement slice asks for no prefix, so it keeps its PACSI and
// there is one error line, not two.
TEST_F(EncoderPlugInTest, FailedPrefixSendsTheSliceWithoutPrefixAndPacsi)
{
    Make("H264-SVC");
    script_.prefixStatus = RUX_H264_STATUS_GeneralError;
    LogCapture log("error");
    Play(TwoLayers(false, 0, 0), Ms(1000));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error getting prefix NAL unit: General error (Err #2)"),
              1u);
    const auto sent = sender_.Payloads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(TypesOf(sent[0].bytes), (std::vector<int>{1}));
    EXPECT_EQ(TypesOf(sent[1].bytes), (std::vector<int>{30, 20}));
    EXPECT_TRUE(sent[1].info.marker);
}

// ---- Packetisation ----

TEST_F(EncoderPlugInTest, NonIntraTwoLayersSendEachSliceAsStapAOfPacsiPrefixAndSlice)
{
    Make("H264-SVC");
    Play(TwoLayers(false, 0, 4), Ms(1000));
    const auto sent = sender_.Payloads();
    ASSERT_EQ(sent.size(), 2u);
    // 30 is the PACSI, 14 the prefix unit that gives the base slice its SVC header fields, and 1
    // the non-IDR slice. Type 20 has those fields in its own header and needs no prefix.
    EXPECT_EQ(TypesOf(sent[0].bytes), (std::vector<int>{30, 14, 1}));
    EXPECT_EQ(TypesOf(sent[1].bytes), (std::vector<int>{30, 20}));
    EXPECT_EQ(sent[0].bytes[0] & 0x1F, 24);
    EXPECT_EQ(sent[1].bytes[0] & 0x1F, 24);
    EXPECT_FALSE(sent[0].info.marker);
    EXPECT_TRUE(sent[1].info.marker);
    EXPECT_FALSE(sent[0].info.isIntra);
    // PACSI of each layer picture: its own header's layer, first and last packet of the layer.
    const Pacsi base = PacsiOf(sent[0].bytes);
    const Pacsi top = PacsiOf(sent[1].bytes);
    EXPECT_EQ(base.did, 0);
    EXPECT_EQ(top.did, 1);
    // s and e are both 1 because each layer picture fits into one packet, which is therefore its
    // first and its last.
    for (const Pacsi& pacsi : {base, top})
    {
        EXPECT_EQ(pacsi.x, 1);
        EXPECT_EQ(pacsi.y, 1);
        EXPECT_EQ(pacsi.t, 0);
        EXPECT_EQ(pacsi.a, 0);
        EXPECT_EQ(pacsi.p, 0);
        EXPECT_EQ(pacsi.c, 0);
        EXPECT_EQ(pacsi.s, 1);
        EXPECT_EQ(pacsi.e, 1);
        EXPECT_EQ(pacsi.tl0, 4);
    }
}

TEST_F(EncoderPlugInTest, FirstPacketOfAnIdrAccessUnitCarriesParameterSetsAndSei)
{
    Make("H264-SVC");
    WithParamSets();
    Play(TwoLayers(true, 0, 0), Ms(1000));
    const auto sent = sender_.Payloads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(TypesOf(sent[0].bytes), (std::vector<int>{30, 7, 8, 15, 8, 6, 6, 14, 5}));
    // The SEIs in order: scalability information, then the codec version.
    const auto nals = NalsOf(sent[0].bytes);
    EXPECT_EQ(nals[5], script_.scalabilitySei);
    EXPECT_EQ(nals[6], script_.codecVersionSei);
    EXPECT_TRUE(sent[0].info.isIntra);
    EXPECT_TRUE(sent[0].info.intraStart);
    // The packet that starts an intra picture gets 0, ahead of the 1 that the priority table gives
    // layer 0 at temporal id 0.
    EXPECT_EQ(sent[0].info.priority, 0);
    const Pacsi pacsi = PacsiOf(sent[0].bytes);
    EXPECT_EQ(pacsi.a, 1);
    EXPECT_EQ(pacsi.c, 1);
    EXPECT_EQ(pacsi.idrPicId, 9);
    // The top layer's packet is intra, not an intra start, and has its table priority.
    EXPECT_EQ(TypesOf(sent[1].bytes), (std::vector<int>{30, 20}));
    EXPECT_TRUE(sent[1].info.isIntra);
    EXPECT_FALSE(sent[1].info.intraStart);
    EXPECT_EQ(sent[1].info.priority, 1);
    // The budget of the first base slice left room for the leading units: every SPS and PPS and
    // both SEIs with their 2-byte sizes.
    const uint32_t extra = (4 + 2) + (4 + 2) + (5 + 2) + (4 + 2) + (6 + 2) + (6 + 2);
    EXPECT_EQ(script_.budgets[0], 1200 - extra);
    EXPECT_EQ(script_.budgets[1], 1200u);
}

TEST_F(EncoderPlugInTest, AvcModeSendsSingleNalUnitsWithEachParameterSetFlaggedIntra)
{
    Make("H264");
    script_.paramSets = {{{0x67, 0x42, 0x00, 0x1e}, {0x68, 0xce, 0x38, 0x80}}};
    Play({{Lyr(0, 0, true, 0)}, {Base(0, true, 50, true)}}, Ms(1000));
    const auto sent = sender_.Payloads();
    // Without aggregation SPS, PPS and slice each travel as a payload of their own. The intra
    // start is flagged on the SPS and the marker on the slice, so each appears once in the
    // picture.
    ASSERT_EQ(sent.size(), 3u);
    const int types[] = {7, 8, 5};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(sent[i].bytes[0] & 0x1F, types[i]);
        EXPECT_TRUE(sent[i].info.isIntra);
        EXPECT_EQ(sent[i].info.intraStart, i == 0);
        EXPECT_EQ(sent[i].info.marker, i == 2);
        EXPECT_FALSE(sent[i].info.cache);
    }
    // Budget: single NAL unit packets need no room for leading units.
    EXPECT_EQ(script_.budgets[0], 1200u);
    sender_.ClearPayloads();
    Play({{Lyr(0, 0, false, 1)}, {Base(0, false, 50, true)}}, Ms(1040));
    const auto next = sender_.Payloads();
    // A non-intra picture repeats no parameter sets.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].bytes[0] & 0x1F, 1);
    EXPECT_FALSE(next[0].info.isIntra);
}

TEST_F(EncoderPlugInTest, SlicesOfLaterThreadsWaitForTheThreadsBeforeThem)
{
    Make("H264-SVC");
    script_.numSliceThreads = 4;
    // Slices tell their origin by their payload size: thread k, slice j has 100 + 10k + j bytes.
    auto s = [](uint32_t k, uint32_t j, bool last)
    { return Base(k, false, 100 + 10 * k + j, last); };
    // Thread 0 finishes first and passes the turn to thread 1. Both slices of thread 2 then arrive
    // while thread 1 is still open, which accounts for the two debug lines below. The last slice
    // of thread 1 releases them, and thread 3 follows directly.
    Frame frame = {{Lyr(0, 0, false, 1)},
                   {s(0, 0, true), s(1, 0, false), s(2, 0, false), s(2, 1, true), s(1, 1, true),
                    s(3, 0, true)}};
    LogCapture log("debug");
    Play(frame, Ms(1000));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG,
                                  "Preserving slice for in-order delivery: "
                                  "current thread 2, active thread 1"),
              2u);
    std::vector<size_t> order;
    const auto sent = sender_.Payloads();
    for (const auto& payload : sent)
        for (const Bytes& nal : NalsOf(payload.bytes))
            if ((nal[0] & 0x1F) == 1)
                order.push_back(nal.size() - 1);
    // Sizes without the 1-byte NAL header. 121 is thread 2, slice 1: 100 + 20 + 1. The list is in
    // thread order although 111 was handed over after 120 and 121.
    EXPECT_EQ(order, (std::vector<size_t>{100, 110, 111, 120, 121, 130}));
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().info.marker);
    // The turn must be back at thread 0 after a complete picture, or the next picture's first
    // slices would be held.
    EXPECT_EQ(p_->activeNonAsoThread, 0u);
}

// Slice buffers and the packet's NAL list are made once and lent again: after two frames, a frame
// of four slices per thread allocates exactly what a frame of one slice per thread does, held
// (in-order) slices included.
TEST_F(EncoderPlugInTest, SliceBuffersAndPacketListsAreLentAgainFrameAfterFrame)
{
    Make("H264");
    constexpr uint32_t kThreads = 4;
    script_.numSliceThreads = kThreads;
    // Thread i % 4 codes slice i, so threads 1-3 hand slices over before thread 0 is done.
    auto frame = [](uint32_t perThread)
    {
        Frame f = {{Lyr(0, 0, false, 1)}, {}};
        const uint32_t n = perThread * kThreads;
        // The last kThreads slices are the final ones of their threads. With 4 per thread, n is 16
        // and slices 12 to 15 carry the flag.
        for (uint32_t i = 0; i < n; ++i)
            f.slices.push_back(Base(i % kThreads, false, 500, i + kThreads >= n));
        return f;
    };
    // Two warm-up pictures of the larger kind let buffers and lists reach their full number before
    // anything is recorded.
    Play(frame(4), Ms(1000));
    Play(frame(4), Ms(1040));
    auto allocationsOf = [&](uint32_t perThread, RuxTime capture)
    {
        alloc_.clearRecord();
        Play(frame(perThread), capture);
        return alloc_.sizes();
    };
    const std::vector<size_t> one = allocationsOf(1, Ms(1080));
    const std::vector<size_t> four = allocationsOf(4, Ms(1120));
    // Compares the sizes of all recorded allocations in order, not just their number, so one
    // buffer made anew for an extra slice is enough to fail.
    EXPECT_EQ(four, one);
    // One payload per slice in AVC mode, never cleared: 32 from the warm-up, then 4 and 16, which
    // is 52. This also proves that the larger picture did send its slices.
    EXPECT_EQ(sender_.Payloads().size(), 2u * 16 + 4 + 16);
}

TEST_F(EncoderPlugInTest, HeldTailSliceAndANextTailOverTheBudgetGoAsTwoPackets)
{
    struct Row
    {
        size_t first;
        size_t second;
        size_t packets;
    };
    // Each tail costs its slice, a 4-byte prefix and two 2-byte sizes; the budget is 1200.
    const Row rows[] = {{700, 700, 2}, {300, 300, 1}};
    Make("H264-SVC");
    script_.numSliceThreads = 2;
    for (const Row& row : rows)
    {
        sender_.ClearPayloads();
        Play({{Lyr(0, 0, false, 1)},
              {Base(0, false, row.first, true), Base(1, false, row.second, true)}},
             Ms(1000) + static_cast<RuxTime>(row.first));
        const auto sent = sender_.Payloads();
        ASSERT_EQ(sent.size(), row.packets) << row.first;
        std::vector<int> all;
        for (const auto& payload : sent)
            for (int type : TypesOf(payload.bytes)) all.push_back(type);
        // A shared packet has one PACSI in front of both prefix and slice pairs; split packets
        // each bring their own.
        const std::vector<int> expected = row.packets == 2 ? std::vector<int>{30, 14, 1, 30, 14, 1}
                                                           : std::vector<int>{30, 14, 1, 14, 1};
        EXPECT_EQ(all, expected);
        EXPECT_TRUE(sent.back().info.marker);
        if (row.packets == 2)
        {
            EXPECT_FALSE(sent[0].info.marker);
            EXPECT_FALSE(sent[0].info.fecGroupEnd);
            // The layer picture now spans two packets, so the first one must not claim its end nor
            // the second one its start. For the same reason the FEC group stays open after the
            // first.
            EXPECT_EQ(PacsiOf(sent[0].bytes).e, 0);
            EXPECT_EQ(PacsiOf(sent[1].bytes).s, 0);
        }
    }
}

TEST_F(EncoderPlugInTest, TimestampIncrementOnlyOnAFramesFirstPacketAndCarriedPastEmptyFrames)
{
    Make("H264-SVC");
    Play(TwoLayers(true, 0, 0), Ms(1000));
    sender_.ClearPayloads();
    // The encoder succeeds but delivers no slices, as when it skips a picture.
    Play(Frame{{Lyr(0, 0, false, 1), Lyr(1, 0, false, 1)}, {}}, Ms(1040));
    EXPECT_TRUE(sender_.Payloads().empty());
    Play(TwoLayers(false, 0, 2), Ms(1080));
    const auto sent = sender_.Payloads();
    ASSERT_EQ(sent.size(), 2u);
    // 80 ms since the last picture that sent anything: 0.08 x 90000 = 7200. Measuring from the
    // empty picture would give 3600 and let the RTP time fall behind the capture time.
    EXPECT_EQ(sent[0].info.timestampIncrement, 7200u);
    EXPECT_EQ(sent[1].info.timestampIncrement, 0u);
}

TEST_F(EncoderPlugInTest, PacsiCarriesEachLayerPicturesTl0AndIdrIds)
{
    Make("H264-SVC");
    struct Row
    {
        bool idr;
        uint32_t t;
        uint32_t tl0;  // TL0PICIDX: +1 modulo 256 at each access unit of temporal id 0
    };
    // The numbers are the script's own and cross the 8-bit wrap from 255 to 0. Pictures with a
    // temporal id above 0 repeat the value of the picture before them.
    const Row rows[] = {
        {true, 0, 254}, {false, 1, 254}, {false, 0, 255}, {false, 0, 0}, {false, 2, 0}};
    for (const Row& row : rows)
    {
        sender_.ClearPayloads();
        Frame frame = {{Lyr(0, row.t, row.idr, row.tl0, 77), Lyr(1, row.t, row.idr, row.tl0, 77)},
                       {Base(0, row.idr, 30, false), Base(0, row.idr, 30, true),
                        Enh(0, row.idr, row.t, 30, true)}};
        Play(frame, Ms(1000) + static_cast<RuxTime>(row.tl0 * 7 + row.t));
        const auto sent = sender_.Payloads();
        ASSERT_EQ(sent.size(), 3u);
        // The base layer is split into two packets and the enhancement layer has one, so the start
        // flags read 1, 0, 1 and the end flags 0, 1, 1.
        const int firsts[] = {1, 0, 1};
        const int lasts[] = {0, 1, 1};
        for (size_t i = 0; i < 3; ++i)
        {
            const Pacsi pacsi = PacsiOf(sent[i].bytes);
            EXPECT_EQ(pacsi.tl0, static_cast<int>(row.tl0));
            EXPECT_EQ(pacsi.idrPicId, 77);
            EXPECT_EQ(pacsi.a, row.idr ? 1 : 0);
            EXPECT_EQ(pacsi.c, row.idr ? 1 : 0);
            EXPECT_EQ(pacsi.s, firsts[i]);
            EXPECT_EQ(pacsi.e, lasts[i]);
            EXPECT_EQ(pacsi.tid, static_cast<int>(row.t));
            // Cached for retransmission unless temporal id above 0 on a non-IDR frame.
            EXPECT_EQ(sent[i].info.cache, row.idr || row.t == 0);
        }
    }
}

TEST_F(EncoderPlugInTest, PriorityShaperQueueAndFecFollowTheirTables)
{
    struct Row
    {
        int32_t sourceType;
        uint32_t sLyr;
        uint32_t t;
        int32_t priority;
        int32_t queue;
    };
    // The source type changes the priority only: layer 1 at temporal id 1 has priority 3 for
    // source type 0 and 2 for type 2, with queue 1 in both. The temporal id of 4 lies past the
    // tabulated ids and gets priority 7 and queue 0.
    const Row rows[] = {
        {0, 0, 0, 1, 2}, {0, 0, 1, 2, 1}, {0, 0, 2, 3, 1}, {0, 0, 3, 5, 0}, {0, 1, 0, 1, 2},
        {0, 1, 1, 3, 1}, {0, 1, 2, 4, 0}, {0, 1, 3, 6, 0}, {2, 1, 1, 2, 1}, {2, 1, 2, 3, 0},
        {2, 1, 3, 5, 0}, {0, 2, 0, 1, 2}, {0, 2, 1, 7, 0}, {2, 0, 4, 7, 0}, {2, 0, 2, 3, 1},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(RuxH264SvcEncoderPlugInPriority_(row.sourceType, row.sLyr, row.t), row.priority)
            << row.sourceType << " " << row.sLyr << " " << row.t;
        EXPECT_EQ(RuxH264SvcEncoderPlugInShaperQueue_(row.sLyr, row.t), row.queue)
            << row.sLyr << " " << row.t;
    }
    // FEC on the base layer only, for temporal ids 0 and 1; the block closes on the last packet
    // of the layer picture.
    Make("H264-SVC");
    for (uint32_t t = 0; t < 3; ++t)
    {
        sender_.ClearPayloads();
        Play(TwoLayers(false, t, 3), Ms(1000) + t);
        const auto sent = sender_.Payloads();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].info.fecProtect, t <= 1) << t;
        EXPECT_EQ(sent[0].info.fecGroupEnd, t <= 1) << t;
        EXPECT_FALSE(sent[1].info.fecProtect);
        // The transport class on the packet is the shaper queue of the table above: 2 for temporal
        // id 0 of the base layer, 1 for ids 1 and 2.
        EXPECT_EQ(sent[0].info.transportClass, static_cast<uint32_t>(t == 0 ? 2 : 1));
    }
}

TEST_F(EncoderPlugInTest, NominalOverheadsGoToTheEncoderInBits)
{
    struct Row
    {
        const char* codec;
        size_t layers;
        std::vector<uint32_t> bytes;  // per SQ layer
    };
    // 48 below the payload; SVC adds the STAP-A header, 2-byte sizes and leading units:
    // 48 + 1 + 2 x 3 + 10 = 65 on the first SQ layer, 48 + 1 + 2 x 2 + 6 = 59 above it.
    const Row rows[] = {{"H264", 1, {48}}, {"H264-SVC", 2, {65, 59}}};
    for (const Row& row : rows)
    {
        Make(row.codec);
        // The number of parameter set groups tells the plug-in how many layers to set overheads
        // for; their contents are left empty.
        script_.paramSets.assign(row.layers, {});
        // Drops whatever was recorded before the call under test, so the comparison covers this
        // one update.
        script_.overheads.clear();
        ASSERT_TRUE(RuxH264SvcEncoderPlugInUpdatePacketOverhead(p_));
        std::vector<std::vector<uint32_t>> expected;
        for (uint32_t k = 0; k < row.layers; ++k)
            for (uint32_t t = 0; t < 4; ++t) expected.push_back({k, t, row.bytes[k] * 8});
        // Layers on the outside, temporal ids 0 to 3 inside. In bits the values are 384 for AVC,
        // and 520 and 472 for the two SVC layers.
        EXPECT_EQ(script_.overheads, expected) << row.codec;
        // Each row needs a plug-in for another codec, so the old one is taken down before the next
        // Make.
        Unmake();
    }
}

TEST_F(EncoderPlugInTest, PerPacketAndPerFrameInfoTextsReachAListener)
{
    Make("H264-SVC");
    sender_.sentBytes = 77;
    LogCapture log("info");
    Play(TwoLayers(true, 0, 3), Ms(1000));
    const auto sent = sender_.Payloads();
    ASSERT_EQ(sent.size(), 2u);
    // Len is what the sender reported, here 77, and the number in brackets is the payload's real
    // size. Using a value other than the fixture's 100 shows that it comes from the sender.
    const std::string first = "Send SVC -- Layer:0 t:0 d:0 q:0 tl0:3 Len:77 (" +
                              std::to_string(sent[0].bytes.size()) +
                              ") cache:true clear:true fec:true";
    EXPECT_EQ(log.Count(RUX_LOG_INFO, first), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "I-packet sent."), 2u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Processed encoded buffer in "), 2u);
}

TEST_F(EncoderPlugInTest, OverheadFeedbackIsSentMinusEncodedBytesAndNeverNegative)
{
    Make("H264-SVC");
    sender_.sentBytes = 100;
    Play(TwoLayers(false, 0, 0), Ms(1000));
    // Encoded: the two slices; sent: 100 per payload.
    const uint64_t encoded = (1 + 40) + (4 + 30);
    EXPECT_EQ(RuxH264SvcEncoderPlugInGetOverheadBits_(p_), (200 - encoded) * 8);
    // Reading the value resets it, so the same overhead is not reported twice.
    EXPECT_EQ(RuxH264SvcEncoderPlugInGetOverheadBits_(p_), 0u);
    sender_.sentBytes = 0;  // every send failed
    Play(TwoLayers(false, 0, 1), Ms(1040));
    // 0 sent minus 75 encoded would wrap to a huge number in unsigned arithmetic; the result is
    // held at 0.
    EXPECT_EQ(RuxH264SvcEncoderPlugInGetOverheadBits_(p_), 0u);
}

// Frames flowing (their PACE update runs the application's callback, which reconfigures the
// encoder's operating mode), the server's limits through slot 24 and the PACE setters from other
// threads, all at once: plug-in lock before PACE lock, never the reverse. Checked for lock-order
// inversions and races under the tsan preset (deadlock detection on).
struct CallbackContext
{
    RuxH264SvcEncoderPlugIn* p;
    std::atomic<int> calls{0};
};

void ApplyPaceRecommendation(void* data, const RuxPaceInfo* info)
{
    auto* context = static_cast<CallbackContext*>(data);
    ++context->calls;
    // Calls back into the plug-in from inside a PACE update. If PACE still held its lock here, a
    // setter that takes the plug-in lock would acquire the two in the reverse order.
    RuxH264SvcEncoderPlugInSetOperatingMode(context->p, RuxPaceInfoGetOperatingMode(info));
    RuxH264SvcEncoderPlugInSetPaceLowRateHdMode(context->p, false);
}

TEST_F(EncoderPlugInTest, FramesServerLimitsAndPaceCallbackKeepTheLockOrder)
{
    Make("H264-SVC");
    CallbackContext context;
    context.p = p_;
    // The data goes in before the callback and both before PACE is enabled, so the callback cannot
    // run with a null context.
    RuxH264SvcEncoderPlugInSetPaceCallbackData(p_, &context);
    RuxH264SvcEncoderPlugInSetPaceCallback(p_, ApplyPaceRecommendation);
    RuxH264SvcEncoderPlugInEnablePace(p_);
    RuxH264SvcEncoderPlugInSetMaxInputParams(p_, 1280, 720, 30);
    const RuxH264OperatingMode mode = {2, 1, 0};
    RuxPaceSetEncoderParams(&p_->pace, 640, 360, 30, 1, &mode, true);
    const RuxSize none{0, 0};
    RuxEncoderSetServerParams(encoder_, &none, &none, 0, 0, 3000000000u, 0, 1000000, 0);

    std::atomic<bool> done{false};
    std::thread server(
        [&]
        {
            for (uint32_t i = 0; !done.load(); ++i)
            {
                // The last limit cycles through 900000, 1000000 and 1100000, so consecutive passes
                // bring a changed value and not a repeat.
                RuxEncoderSetServerParams(encoder_, &none, &none, 0, 0, 3000000000u, 0,
                                          900000 + i % 3 * 100000, 0);
                RuxH264SvcEncoderPlugInSetPaceFullResolutionOnly(p_, i % 2 == 0);
                RuxEncoderProcessFir(encoder_);
            }
        });
    for (uint32_t i = 0; i < 120; ++i)
    {
        Play(TwoLayers(i % 30 == 0, 0, i), Ms(1000 + 40 * i));
        // Every tenth frame moves the clock by three seconds, so time-based updates come due many
        // times within 120 frames without any real waiting.
        clock_.Advance(i % 10 == 0 ? RuxTimeFromSeconds(3) : Ms(40));
    }
    done = true;
    // The server thread uses the encoder and p_, so it has to end before the test body returns and
    // the fixture tears them down.
    server.join();
    // How often the callback runs depends on how the threads interleave, so only its having run is
    // checked. The encode count is exact because Play bypasses the input queue and its age limit.
    EXPECT_GT(context.calls.load(), 0);
    EXPECT_EQ(script_.EncodeCalls(), 120u);
}
}  // namespace
