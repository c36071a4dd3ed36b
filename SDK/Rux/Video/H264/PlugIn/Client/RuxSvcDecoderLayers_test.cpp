// Layer state after decodes, the layer table from the scalability information, and the display
// rules (lag, clock rate, interpolation, quality, the 8-slot layer report) of delivered frames.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "RuxH264Rtp.h"
#include "RuxH264Sei.h"
#include "RuxLogCapture.h"
#include "RuxSvcDecoderTesting.h"
#include "RuxTestAllocator.h"
#include "RuxVideoFrame.h"

using namespace svctest;
using namespace rux::svcdecoder;

namespace
{
// What a delivered frame carried while the receiver held it.
struct Shown
{
    uint32_t quality;
    int32_t numLayers;
    int32_t numActiveLayers;
    uint8_t interpolated;
    int32_t layer7BitRate;
};
std::vector<Shown> g_shown;

class SvcDecoderLayers : public SvcDecoderFixture
{
protected:
    SvcDecoderLayers()
    {
        g_shown.clear();
        services_ = *receiver_.base.services;
        services_.processMedia = Capture;
        receiver_.base.services = &services_;
    }
    static bool Capture(RuxClientReceiver* r, RuxFrameBase* base)
    {
        auto* frame = reinterpret_cast<RuxVideoFrame*>(base);
        auto* info = static_cast<RuxH264SvcFrameLayerInfo*>(RuxVideoFrameGetSourceData(frame));
        // Without memory for the source name the frame goes out without its report.
        g_shown.push_back({RuxVideoFrameGetQuality(frame), info ? info->numLayers : -1,
                           info ? info->numActiveLayers : -1, RuxVideoFrameGetInterpolated(frame),
                           info ? info->layerBitRate[7] : -1});
        return RuxRecordingReceiver::ProcessMedia(r, base);
    }
    static RuxSvcDecoderCacheEntry Entry(uint16_t seq, uint32_t ts, uint8_t t, uint8_t dLevel,
                                         bool intra)
    {
        RuxSvcDecoderCacheEntry e;
        RuxSvcDecoderCacheEntryConstruct(&e);
        e.rtpSeq = seq;
        e.rtpTimestamp = ts;
        e.tLevel = t;
        e.dLevel = dLevel;
        e.isIntraPart = intra;
        e.haveLevelInfo = true;
        e.packetType = RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL;
        return e;
    }
    // A decode of e with layersComplete, as the dispatcher reports it.
    void Decoded(RuxSvcDecoder* d, RuxSvcDecoderCacheEntry* e, int32_t layersComplete)
    {
        const Bytes slice = SvcSlice({});
        RuxDataBuffer nal;
        RuxDataBufferConstruct(&nal, slice.size(), RuxAllocatorGetDefault());
        RuxDataBufferWriteBytes(&nal, slice.data(), slice.size());
        if (e->rtpTimestamp != d->curFrameTimestamp)
            RuxSvcDecoderDisplayOrResetCurrentFrame_(d);
        d->curFrameTimestamp = e->rtpTimestamp;
        d->curFrameIsIntra = e->isIntraPart;
        d->curFrameTLevel = e->tLevel;
        if (e->tLevel == 0)
            d->tl0Timestamp = e->rtpTimestamp;
        RuxSvcDecoderOnDecoded_(d, e, &nal, true, false, layersComplete);
        RuxDataBufferDestruct(&nal);
    }
    static void Tl0Layers(RuxSvcDecoder* d, int n)
    {
        d->numTIds = 1;
        d->sLayerTable[0].count = static_cast<uint64_t>(n);
        for (int i = 0; i < n; ++i)
        {
            d->sLayerTable[0].dLevel[i] = static_cast<uint8_t>(i);
            d->sLayerTable[0].qLevel[i] = 0;
        }
        d->numTl0Layers = static_cast<uint64_t>(n);
    }
    static RuxH264DecodedImageInfo Picture(uint32_t ts, bool interpolated = false)
    {
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstruct(&info, ts, interpolated, 0, 1);
        return info;
    }
    static void Received(RuxSvcDecoder* d, uint32_t ts)
    {
        d->haveLatestReceived = true;
        d->latestReceivedTimestamp = ts;
    }

    RuxClientReceiverServices services_;
};

TEST_F(SvcDecoderLayers, IntraSetsActiveAndTargetAndLaterTl0FrameAsksForIntra)
{
    ASSERT_TRUE(Build());
    With(
        [&](RuxSvcDecoder* d)
        {
            Tl0Layers(d, 3);
            Received(d, 9000);
            RuxSvcDecoderCacheEntry idr = Entry(10, 3000, 0, 1, true);
            Decoded(d, &idr, 2);
            EXPECT_EQ(d->activeLayers, 2);
            EXPECT_EQ(d->targetLayers, 3);
            // Fewer layers than the table lists: the intra frame waits for the next frame.
            EXPECT_TRUE(d->haveUndisplayedFrame);
            RuxSvcDecoderCacheEntry p = Entry(11, 6000, 0, 1, false);
            Decoded(d, &p, 2);
            EXPECT_EQ(d->activeLayers, 2);
            EXPECT_EQ(d->targetLayers, 3);
            RuxSvcDecoderCacheEntryDestruct(&idr);
            RuxSvcDecoderCacheEntryDestruct(&p);
        });
    const auto calls = scripted_.LayerCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(3u, 2u));
    EXPECT_EQ(Firs(), 1u);
    // The intra frame (displayed when the P frame started) and the complete P frame.
    EXPECT_EQ(g_shown.size(), 2u);
}

TEST_F(SvcDecoderLayers, LayerTableFromScalabilityInformation)
{
    ASSERT_TRUE(Build());
    RuxH264ScalabilityInfo info;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&info, 4, RuxAllocatorGetDefault()));
    const uint8_t ids[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 2, 0}};  // t, d, q
    for (int k = 0; k < 4; ++k)
    {
        RuxH264ScalabilityLayerInfo* layer = RuxH264ScalabilityInfoGetLayer(&info, k);
        RuxH264ScalabilityLayerInfoSetTemporalId(layer, ids[k][0]);
        RuxH264ScalabilityLayerInfoSetDependencyId(layer, ids[k][1]);
        RuxH264ScalabilityLayerInfoSetQualityId(layer, ids[k][2]);
    }
    struct
    {
        int lnpCount;
        uint64_t row0;
    } cases[] = {{0, 2}, {1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lnpCount);
        RuxH264LayersNotPresent lnp;
        const uint16_t notPresent[1] = {1};
        RuxH264LayersNotPresentConstruct(&lnp, static_cast<uint16_t>(c.lnpCount), notPresent);
        scripted_.SetLayerInfo(&info, &lnp);
        LogCapture log;
        With(
            [&](RuxSvcDecoder* d)
            {
                UpdateLayerInfo(d);
                EXPECT_EQ(d->numTIds, 2u);
                EXPECT_EQ(d->sLayerTable[0].count, c.row0);
                // (t 1, d 2) has no TL0 layer: logged and left out.
                EXPECT_EQ(d->sLayerTable[1].count, 2u);
                EXPECT_EQ(d->numTl0Layers, 2u);
            });
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "No TL0 SLyr found for tId=1, dId=2, qId=0 for source 7"),
                  1u);
    }
    scripted_.SetLayerInfo(nullptr, nullptr);
    RuxH264ScalabilityInfoDestruct(&info);
}

TEST_F(SvcDecoderLayers, DisplayLagLimitBySourceType)
{
    const struct
    {
        RuxSourceType type;
        uint32_t behind;
        bool shown;
    } cases[] = {
        // 350 ms and 1 s at 90 kHz.
        {RUX_SOURCETYPE_VIDEO, 90000 * 350 / 1000, true},
        {RUX_SOURCETYPE_VIDEO, 90000 * 350 / 1000 + 1, false},
        {RUX_SOURCETYPE_APPLICATION, 90000, true},
        {RUX_SOURCETYPE_APPLICATION, 90001, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.behind);
        ASSERT_TRUE(Build("H264-SVC", 90000, c.type));
        With(
            [&](RuxSvcDecoder* d)
            {
                // Across the 32-bit wrap.
                Received(d, 1000);
                RuxH264DecodedImageInfo info = Picture(1000u - c.behind);
                EXPECT_EQ(DisplayCurrentFrame(d, &info, clock_.Now()).display, c.shown);
            });
    }
}

TEST_F(SvcDecoderLayers, ClockRateCutoffAndInterpolation)
{
    ASSERT_TRUE(Build());
    With(
        [&](RuxSvcDecoder* d)
        {
            RuxTime now = clock_.Now();
            uint32_t ts = 90000;
            // The newest received packet is always the picture's own.
            Received(d, ts);
            RuxH264DecodedImageInfo first = Picture(ts);
            EXPECT_TRUE(DisplayCurrentFrame(d, &first, now).display);
            // 20000 samples every 100 ms: 200000 samples per second.
            const bool expected[] = {true, true, false, false};
            for (bool shown : expected)
            {
                ts += 20000;
                now += 100000000;
                Received(d, ts);
                RuxH264DecodedImageInfo info = Picture(ts);
                const DisplayDecision decision = DisplayCurrentFrame(d, &info, now);
                EXPECT_EQ(decision.rate, 200000u);
                EXPECT_EQ(decision.display, shown);
            }
            // An interpolated picture is shown and leaves the tracker alone.
            const size_t samples = RuxDequeSize(&d->clockRateTracker.samples);
            Received(d, ts + 18000);
            RuxH264DecodedImageInfo interpolated = Picture(ts + 1000, true);
            EXPECT_TRUE(DisplayCurrentFrame(d, &interpolated, now + 1000000).display);
            EXPECT_EQ(RuxDequeSize(&d->clockRateTracker.samples), samples);
            // 18000 samples in 100 ms is 180000 per second: within the limit, the count restarts.
            RuxClockRateTrackerReset(&d->clockRateTracker);
            RuxClockRateTrackerUpdate(&d->clockRateTracker, ts, now);
            RuxH264DecodedImageInfo slow = Picture(ts + 18000);
            EXPECT_TRUE(DisplayCurrentFrame(d, &slow, now + 100000000).display);
            EXPECT_EQ(d->overRateFrames, 0u);
        });
}

// A stream without layer information (AVC, whether the decoder runs in AVC or SVC mode) has one
// layer: a picture is shown as soon as its decode completes it, an intra picture too, with no
// next picture needed. A share that sends a picture only now and then (a still screen, or a
// sharer starved on a busy machine: one picture in 13 s) shows each picture as it comes; held
// back until the next one, each was by then too late to be shown at all. With a layer table an
// intra picture that completed fewer layers than the table lists waits for the next to start.
TEST_F(SvcDecoderLayers, PicturesWithoutLayerInformationAreShownOnceComplete)
{
    struct Picture
    {
        uint32_t ts;
        uint8_t header;
        size_t shownAfter;
    };
    struct Case
    {
        const char* name;
        const char* codec;
        RuxSourceType type;
        int tl0Layers;  // the layer table's TL0 layers, 0 for none
        std::vector<Picture> pictures;
    };
    constexpr uint32_t k13s = 13 * 90000;
    const Case cases[] = {
        {"AVC camera: intra, then P",
         "H264",
         RUX_SOURCETYPE_VIDEO,
         0,
         {{3000, 0x65, 1}, {6000, 0x41, 2}}},
        {"AVC share: intra pictures 13 s apart",
         "H264",
         RUX_SOURCETYPE_APPLICATION,
         0,
         {{3000, 0x65, 1}, {3000 + k13s, 0x65, 2}, {3000 + 2 * k13s, 0x65, 3}}},
        {"AVC share in an SVC decoder: intra pictures 13 s apart",
         "H264-SVC",
         RUX_SOURCETYPE_APPLICATION,
         0,
         {{3000, 0x65, 1}, {3000 + k13s, 0x65, 2}, {3000 + 2 * k13s, 0x65, 3}}},
        {"SVC, one of two TL0 layers: the intra picture at the next start",
         "H264-SVC",
         RUX_SOURCETYPE_VIDEO,
         2,
         {{3000, 0x65, 0}, {6000, 0x41, 2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_shown.clear();
        ASSERT_TRUE(Build(c.codec, 90000, c.type));
        if (c.tl0Layers != 0)
            With([&](RuxSvcDecoder* d) { Tl0Layers(d, c.tl0Layers); });
        scripted_.SetAnswer(0, 1);
        uint16_t seq = 1;
        for (const Picture& p : c.pictures)
        {
            Feed(seq++, p.ts, Nal(p.header));
            EXPECT_EQ(g_shown.size(), p.shownAfter) << p.ts;
        }
    }
}

TEST_F(SvcDecoderLayers, FrameWithoutCompleteLayersIsDiscarded)
{
    ASSERT_TRUE(Build());
    LogCapture log;
    With(
        [&](RuxSvcDecoder* d)
        {
            d->haveUndisplayedFrame = true;
            d->curFrameLayers = 0;
            d->curFrameTimestamp = 4500;
            d->curFrameTLevel = 2;
            RuxSvcDecoderDisplayOrResetCurrentFrame_(d);
            EXPECT_FALSE(d->haveUndisplayedFrame);
        });
    EXPECT_EQ(scripted_.Abandoned(), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Discarding level 2 frame from source 7 with timestamp 4500: no complete "
                        "layers."),
              1u);
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(SvcDecoderLayers, QualityOfQpAndEightSlotReport)
{
    // Quality levels: 4 below 18, 3 below 23, 2 up to 32, else 1; QP -1 is the lowest.
    const struct
    {
        uint32_t qp;
        uint32_t quality;
    } cases[] = {{17, 4}, {18, 3}, {22, 3}, {23, 2}, {32, 2}, {33, 1}, {0xFFFFFFFFu, 1}};
    ASSERT_TRUE(Build());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.qp);
        g_shown.clear();
        ScriptedDecoder::Picture_ picture;
        picture.timestamp = 3000;
        picture.qp = c.qp;
        scripted_.QueuePicture(picture);
        With(
            [&](RuxSvcDecoder* d)
            {
                Tl0Layers(d, 10);
                for (int i = 0; i < 10; ++i) d->tl0LayerInfo[i] = {16, 16, 1000u * (i + 1)};
                Received(d, 3000);
                d->activeLayers = d->targetLayers = 1;
                d->haveUndisplayedFrame = true;
                d->curFrameLayers = 1;
                d->curFrameTimestamp = 3000;
                RuxClockRateTrackerReset(&d->clockRateTracker);
                RuxSvcDecoderDisplayOrResetCurrentFrame_(d);
            });
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].quality, c.quality);
        // Ten TL0 layers, eight slots: the first eight are described.
        EXPECT_EQ(g_shown[0].numLayers, 8);
        EXPECT_EQ(g_shown[0].layer7BitRate, 8000);
    }
}

TEST_F(SvcDecoderLayers, FailedFrameConstructionCountsAsNotDisplayed)
{
    ASSERT_TRUE(Build());
    // Every allocation of the delivery in turn fails: the picture is then shown, or counted as
    // not displayed with an ERROR line, or kept pending when not even its image can be made.
    size_t frameFailures = 0;
    bool delivered = false;
    for (long n = 0; n < 40 && !delivered; ++n)
    {
        SCOPED_TRACE(n);
        g_shown.clear();
        const size_t before = Count(RuxReceiverService::CountDecodedFrame);
        RuxTestAllocator failing;
        failing.failAfter(n);
        LogCapture log;
        With(
            [&](RuxSvcDecoder* d)
            {
                Received(d, 3000);
                d->activeLayers = d->targetLayers = 1;
                d->haveUndisplayedFrame = true;
                d->curFrameLayers = 1;
                d->curFrameTimestamp = 3000;
                RuxClockRateTrackerReset(&d->clockRateTracker);
                RuxAllocator* kept = d->allocator;
                d->allocator = failing.get();
                RuxSvcDecoderDisplayOrResetCurrentFrame_(d);
                d->allocator = kept;
            });
        delivered = g_shown.size() == 1;
        const bool frameFailed =
            log.CountContaining(RUX_LOG_ERROR, "Unable to construct video frame") == 1;
        const bool imageFailed =
            log.Count(RUX_LOG_ERROR, "Unable to construct YUV Image object") == 1;
        EXPECT_EQ(delivered + frameFailed + imageFailed, 1);
        EXPECT_EQ(Count(RuxReceiverService::CountDecodedFrame) - before, frameFailed ? 1u : 0u);
        frameFailures += frameFailed;
        EXPECT_EQ(failing.liveBlocks(), 0u);
    }
    EXPECT_TRUE(delivered);
    EXPECT_GE(frameFailures, 1u);
}
}  // namespace

namespace
{
// What the receiver saw while it held each delivered frame: whether another thread found the
// decoder's lock taken at that moment.
struct HandOverRecord
{
    std::mutex mutex;
    RuxSvcDecoder* decoder = nullptr;
    int frames = 0;
    int underLock = 0;
    // The next frame's hand-over waits in the receiver until the gate opens, as one waits for a
    // lock the decoder's destroyer holds.
    std::condition_variable changed;
    bool holdNext = false;
    bool held = false;
    bool open = false;
};
HandOverRecord g_handOver;

class SvcDecoderHandOver : public SvcDecoderFixture
{
protected:
    SvcDecoderHandOver()
    {
        services_ = *receiver_.base.services;
        services_.processMedia = Probe;
        receiver_.base.services = &services_;
    }
    ~SvcDecoderHandOver() override
    {
        OpenGate();
        Destroy();
        std::lock_guard<std::mutex> lock(g_handOver.mutex);
        g_handOver.decoder = nullptr;
        g_handOver.holdNext = g_handOver.held = g_handOver.open = false;
    }
    // The next frame handed over waits in the receiver until OpenGate.
    static void HoldNextFrame()
    {
        std::lock_guard<std::mutex> lock(g_handOver.mutex);
        g_handOver.holdNext = true;
        g_handOver.held = g_handOver.open = false;
    }
    static bool WaitFrameHeld()
    {
        return RuxTestWaitFor(
            []
            {
                std::lock_guard<std::mutex> lock(g_handOver.mutex);
                return g_handOver.held;
            },
            60000);
    }
    static void OpenGate()
    {
        std::lock_guard<std::mutex> lock(g_handOver.mutex);
        g_handOver.open = true;
        g_handOver.changed.notify_all();
    }
    // Whether the decoder's lock is free and the decoder marked as stopping; the lock is only
    // tried, so a decoder that keeps it is seen as not stopping.
    bool SeenStopping()
    {
        if (pthread_mutex_trylock(&d_.lock.mutex) != 0)
            return false;
        const bool stopping = d_.stopping;
        pthread_mutex_unlock(&d_.lock.mutex);
        return stopping;
    }
    bool BuildProbed(const char* codec)
    {
        if (!Build(codec))
            return false;
        std::lock_guard<std::mutex> lock(g_handOver.mutex);
        g_handOver.decoder = &d_;
        g_handOver.frames = g_handOver.underLock = 0;
        return true;
    }
    // The receiver's media callback reaches the renderer's scene lock, which the scene's thread
    // holds while it destroys decoders: the decoder must have let go of its own lock by now.
    static bool Probe(RuxClientReceiver* r, RuxFrameBase* base)
    {
        RuxSvcDecoder* d = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_handOver.mutex);
            d = g_handOver.decoder;
        }
        bool held = false;
        std::thread probe(
            [&]
            {
                if (pthread_mutex_trylock(&d->lock.mutex) != 0)
                    held = true;
                else
                    pthread_mutex_unlock(&d->lock.mutex);
            });
        probe.join();
        {
            std::unique_lock<std::mutex> lock(g_handOver.mutex);
            g_handOver.frames += 1;
            g_handOver.underLock += held ? 1 : 0;
            if (g_handOver.holdNext)
            {
                g_handOver.holdNext = false;
                g_handOver.held = true;
                g_handOver.changed.notify_all();
                g_handOver.changed.wait(lock, [] { return g_handOver.open; });
            }
        }
        return RuxRecordingReceiver::ProcessMedia(r, base);
    }
    static int Frames()
    {
        std::lock_guard<std::mutex> lock(g_handOver.mutex);
        return g_handOver.frames;
    }
    static int UnderLock()
    {
        std::lock_guard<std::mutex> lock(g_handOver.mutex);
        return g_handOver.underLock;
    }
    // Sends a packet and waits for the frames without touching the decoder's lock meanwhile,
    // then for the decoder to be idle.
    void SendAndAwait(uint16_t seq, uint32_t ts, const Bytes& bytes, int frames)
    {
        Send(seq, ts, bytes);
        ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() >= frames; }));
        WaitIdle();
    }

    RuxClientReceiverServices services_;
};
}  // namespace

// Frames reach the receiver with the decoder's lock free, whichever path shows them: an intra
// frame that completed fewer layers than the layer table lists when the next frame's first unit is
// decoded, an AVC intra frame and a P frame when their decode completes them, on the decoder's own
// dispatcher thread and on a shared decoding pool.
TEST_F(SvcDecoderHandOver, FramesGoToTheReceiverWithoutTheDecoderLock)
{
    struct Case
    {
        const char* codec;
        uint64_t tl0Layers;  // the layer table's TL0 layers, 0 for none
        int shownAtIntra;
    };
    const Case cases[] = {{"H264-SVC", 2, 0}, {"H264", 0, 1}};
    for (const size_t poolThreads : {size_t(0), size_t(2)})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(poolThreads);
            SCOPED_TRACE(c.codec);
            if (poolThreads != 0 && !poolBuilt_)
                SharePool(poolThreads);
            ASSERT_TRUE(BuildProbed(c.codec));
            With(
                [&](RuxSvcDecoder* d)
                {
                    if (c.tl0Layers == 0)
                        return;
                    d->numTIds = 1;
                    d->sLayerTable[0].count = c.tl0Layers;
                    for (uint64_t i = 0; i < c.tl0Layers; ++i)
                    {
                        d->sLayerTable[0].dLevel[i] = static_cast<uint8_t>(i);
                        d->sLayerTable[0].qLevel[i] = 0;
                    }
                    d->numTl0Layers = c.tl0Layers;
                });
            scripted_.SetAnswer(0, 1);
            if (c.shownAtIntra != 0)
                SendAndAwait(1, 3000, Nal(0x65), c.shownAtIntra);
            else
                Feed(1, 3000, Nal(0x65));
            EXPECT_EQ(Frames(), c.shownAtIntra);
            SendAndAwait(2, 6000, Nal(0x41), 2);
            SendAndAwait(3, 9000, Nal(0x41), 3);
            EXPECT_EQ(Frames(), 3);
            EXPECT_EQ(UnderLock(), 0);
            // The state went on as before: the frames were shown once each and none is pending.
            With([](RuxSvcDecoder* d) { EXPECT_FALSE(d->haveUndisplayedFrame); });
        }
}

// A decoder destroyed while a frame's hand-over waits in the receiver for a lock the destroyer
// holds (the renderer's scene lock). The hand-over runs without the decoder's lock, so the destroy
// takes it and stops the decoder at once; it then waits for the decode task, and ends once the
// hand-over could go on, with the held frame delivered. (A hand-over under the decoder's lock kept
// the destroy from ever taking it.)
TEST_F(SvcDecoderHandOver, ADecoderDestroyedWhileAHandOverWaitsStopsAtOnceAndEndsAfterIt)
{
    for (const size_t poolThreads : {size_t(0), size_t(2)})
    {
        SCOPED_TRACE(poolThreads);
        if (poolThreads != 0)
            SharePool(poolThreads);
        ASSERT_TRUE(BuildProbed("H264"));
        scripted_.SetAnswer(0, 1);
        Feed(1, 3000, Nal(0x65));
        // The P frame complete at its decode: its hand-over waits.
        const size_t shownBefore = Count(RuxReceiverService::ProcessMedia);
        HoldNextFrame();
        Send(2, 6000, Nal(0x41));
        ASSERT_TRUE(WaitFrameHeld());
        std::atomic<bool> destroyed{false};
        built_ = false;
        std::thread destroyer(
            [&]
            {
                RuxSvcDecoderDestruct(&d_);
                destroyed = true;
            });
        const bool stoppedDuringHandOver = RuxTestWaitFor([&] { return SeenStopping(); }, 60000);
        // The destroy waits for the decode task that is handing the frame over.
        const bool destroyedBeforeHandOver = destroyed.load();
        OpenGate();
        destroyer.join();
        EXPECT_TRUE(stoppedDuringHandOver);
        EXPECT_FALSE(destroyedBeforeHandOver);
        // The held frame went on to the receiver once the gate opened.
        EXPECT_GT(Count(RuxReceiverService::ProcessMedia), shownBefore);
    }
}
