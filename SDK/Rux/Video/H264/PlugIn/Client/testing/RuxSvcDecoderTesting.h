#pragma once
// Test support of the SVC receive cache: payload builders for the H.264 and H.264 SVC RTP
// packets a test sends, a scripted H.264 decoder that stands in for the embedded one, and a
// fixture that builds an SVC decoder over the recording receiver of the codec plug-in interface.
//
// The scripted decoder records every NAL unit it gets and answers chosen statuses and layer
// counts; it can hold a decode call on a latch so that a test sends packets while a decode runs.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "RuxClientTesting.h"
#include "RuxH264PlugIn.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"
#include "RuxSvcDecoder.h"
#include "RuxSvcDecoderInternal.h"
#include "RuxTestClock.h"

namespace svctest
{
typedef std::vector<uint8_t> Bytes;

class PlugInEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxH264PlugInInitialize()); }
    void TearDown() override { RuxH264PlugInUninitialize(); }
};

// ---- Payloads ----

inline Bytes Filled(Bytes head, size_t total, uint8_t fill)
{
    while (head.size() < total) head.push_back(fill);
    return head;
}
// One NAL unit of `size` bytes: the header byte, then fill (5 IDR slice 0x65, 1 slice 0x41).
inline Bytes Nal(uint8_t header, size_t size = 16, uint8_t fill = 0xA5)
{
    return Filled({header}, size, fill);
}
// The 4-byte SVC NAL unit header of RFC 6190 section 1.1.3 (R = 1, O = 1, RR = 3).
inline Bytes SvcHeader(uint8_t type, uint8_t t, uint8_t d, uint8_t q, bool idr)
{
    return {static_cast<uint8_t>(0x60 | type), static_cast<uint8_t>(0x80 | (idr ? 0x40 : 0)),
            static_cast<uint8_t>(d << 4 | q), static_cast<uint8_t>(t << 5 | 0x04 | 0x03)};
}
inline Bytes Sized(const Bytes& unit)
{
    Bytes out{static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())};
    out.insert(out.end(), unit.begin(), unit.end());
    return out;
}
inline Bytes Stap(const std::vector<Bytes>& units)
{
    Bytes out{0x78};  // NRI 3, type 24
    for (const Bytes& unit : units)
    {
        const Bytes sized = Sized(unit);
        out.insert(out.end(), sized.begin(), sized.end());
    }
    return out;
}

struct Layer
{
    uint8_t t = 0;
    uint8_t d = 0;
    uint8_t q = 0;
    bool intra = false;
    bool y = true;  // TL0PICIDX and IDRPICID present
    bool s = false;
    bool e = false;
    uint8_t tl0 = 0;
    uint16_t idr = 0;
};

// A PACSI NAL unit (RFC 6190 section 4.9) without contained units.
inline Bytes Pacsi(const Layer& l)
{
    Bytes out = SvcHeader(30, l.t, l.d, l.q, l.intra);
    out.push_back(static_cast<uint8_t>((l.y ? 0x40 : 0) | (l.s ? 0x02 : 0) | (l.e ? 0x01 : 0)));
    if (l.y)
    {
        out.push_back(l.tl0);
        out.push_back(static_cast<uint8_t>(l.idr >> 8));
        out.push_back(static_cast<uint8_t>(l.idr));
    }
    return out;
}
// An SVC slice (type 20) of the layer, `size` bytes.
inline Bytes SvcSlice(const Layer& l, size_t size = 24, uint8_t fill = 0x5A)
{
    return Filled(SvcHeader(20, l.t, l.d, l.q, l.intra), size, fill);
}
// A STAP-A opened by the layer's PACSI and carrying one slice of it.
inline Bytes SvcStap(const Layer& l, size_t sliceSize = 24, uint8_t fill = 0x5A)
{
    return Stap({Pacsi(l), SvcSlice(l, sliceSize, fill)});
}
// An FU-A of `size` bytes (indicator and FU header included) of a unit with header nalHeader.
inline Bytes FuA(uint8_t nalHeader, bool start, bool end, size_t size, uint8_t fill = 0x3C)
{
    const uint8_t indicator = static_cast<uint8_t>((nalHeader & 0xE0) | 28);
    const uint8_t fuHeader =
        static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nalHeader & 0x1F));
    return Filled({indicator, fuHeader}, size, fill);
}

// ---- Scripted decoder ----

class ScriptedDecoder
{
public:
    struct Call
    {
        Bytes nal;
        uint8_t refPath;
        uint32_t timestamp;
    };
    struct Answer
    {
        uint32_t status;
        uint32_t layersComplete;
    };

    ScriptedDecoder()
    {
        table_ = *RuxSvcDecoderGetDefaultCodecCalls();
        table_.context = this;
        table_.decode = Decode;
        table_.abandonPicture = Abandon;
        table_.setNumSLyrsToDecode = SetLayers;
        table_.getYuv420Image = Picture;
        table_.getSLyrCropOffsets = NoCrop;
        table_.getSampleAspectRatio = NoAspect;
        table_.getScalabilityInfo = Ssei;
        table_.getLayersNotPresent = Lnp;
    }
    // A picture the decoder hands out: its timestamp (0: that of the latest decode call), flags
    // and the QP of layer 0; status non-zero makes the fetch fail.
    struct Picture_
    {
        uint32_t timestamp = 0;
        bool interpolated = false;
        bool concealed = false;
        bool display = true;
        uint32_t qp = 30;
        uint32_t status = 0;
    };
    void QueuePicture(const Picture_& picture)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pictures_.push_back(picture);
    }
    // (count, mode) of every call setting the layers to decode.
    std::vector<std::pair<uint32_t, uint32_t>> LayerCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return layerCalls_;
    }
    // The scalability information and layers-not-present list the decoder reports (not owned).
    void SetLayerInfo(const RuxH264ScalabilityInfo* ssei, const RuxH264LayersNotPresent* lnp)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ssei_ = ssei;
        lnp_ = lnp;
    }
    const RuxSvcDecoderCodecCalls* Table() const { return &table_; }

    // The answer of every call without a queued one.
    void SetAnswer(uint32_t status, uint32_t layersComplete)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = {status, layersComplete};
    }
    void QueueAnswer(uint32_t status, uint32_t layersComplete)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back({status, layersComplete});
    }
    // The next decode call waits inside the decoder until Release.
    void HoldNext()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdNext_ = true;
    }
    // True once a call is held (waits up to 5 s of real time).
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return held_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t Abandoned() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return abandoned_;
    }

private:
    static uint32_t Decode(void* context, RuxH264Decoder*, const uint8_t* nal, size_t size,
                           uint8_t refPath, uint32_t timestamp, uint32_t* layersComplete)
    {
        auto* self = static_cast<ScriptedDecoder*>(context);
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->calls_.push_back({Bytes(nal, nal + size), refPath, timestamp});
        Answer answer = self->answer_;
        if (!self->queued_.empty())
        {
            answer = self->queued_.front();
            self->queued_.pop_front();
        }
        if (self->holdNext_)
        {
            self->holdNext_ = false;
            self->held_ = true;
            self->changed_.notify_all();
            self->changed_.wait(lock, [self] { return self->released_; });
        }
        *layersComplete = answer.layersComplete;
        return answer.status;
    }
    static uint32_t Abandon(void* context, RuxH264Decoder*)
    {
        auto* self = static_cast<ScriptedDecoder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->abandoned_;
        return 0;
    }

    static uint32_t SetLayers(void* context, RuxH264Decoder*, uint32_t count, uint32_t mode)
    {
        auto* self = static_cast<ScriptedDecoder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->layerCalls_.push_back({count, mode});
        return 0;
    }
    static uint32_t Picture(void* context, RuxH264Decoder*, uint32_t, RuxYuv420Image*,
                            RuxH264DecodedImageInfo* info, uint8_t* more)
    {
        auto* self = static_cast<ScriptedDecoder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        Picture_ picture;
        if (!self->pictures_.empty())
        {
            picture = self->pictures_.front();
            self->pictures_.pop_front();
        }
        if (picture.timestamp == 0 && !self->calls_.empty())
            picture.timestamp = self->calls_.back().timestamp;
        RuxH264DecodedImageInfoSetTimestamp(info, picture.timestamp);
        RuxH264DecodedImageInfoSetInterpolated(info, picture.interpolated);
        RuxH264DecodedImageInfoSetConcealed(info, picture.concealed);
        RuxH264DecodedImageInfoSetDisplay(info, picture.display);
        RuxH264DecodedImageInfoSetQp(info, 0, picture.qp);
        *more = 0;
        return picture.status;
    }
    static uint32_t NoCrop(void*, RuxH264Decoder*, uint32_t, uint16_t*, uint16_t*, uint16_t*,
                           uint16_t*)
    {
        return 2;
    }
    static uint32_t NoAspect(void*, RuxH264Decoder*, uint32_t, uint16_t*, uint16_t*) { return 2; }
    static const RuxH264ScalabilityInfo* Ssei(void* context, RuxH264Decoder*)
    {
        return static_cast<ScriptedDecoder*>(context)->ssei_;
    }
    static const RuxH264LayersNotPresent* Lnp(void* context, RuxH264Decoder*)
    {
        return static_cast<ScriptedDecoder*>(context)->lnp_;
    }

    RuxSvcDecoderCodecCalls table_;
    std::deque<Picture_> pictures_;
    std::vector<std::pair<uint32_t, uint32_t>> layerCalls_;
    const RuxH264ScalabilityInfo* ssei_ = nullptr;
    const RuxH264LayersNotPresent* lnp_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::deque<Answer> queued_;
    Answer answer_{0, 1};
    bool holdNext_ = false;
    bool held_ = false;
    bool released_ = false;
    size_t abandoned_ = 0;
};

// ---- One received packet ----

struct TestPacket
{
    RuxRtpHeader header;
    RuxMediaPayload payload;

    TestPacket(uint16_t seq, uint32_t ts, const Bytes& bytes)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxRtpHeaderConstruct(&header, allocator);
        RuxRtpHeaderSetSequenceNumber(&header, seq);
        RuxRtpHeaderSetTimestamp(&header, ts);
        RuxMediaPayloadConstruct(&payload, allocator);
        RuxMediaDescription description;
        RuxMediaDescriptionConstructFromBytes(&description, RUX_MEDIA_PAYLOAD_KEY_PKT, bytes.data(),
                                              bytes.size(), allocator);
        RuxMediaPayloadInsertDescription(&payload, RUX_MEDIA_PAYLOAD_KEY_PKT, &description);
        RuxMediaDescriptionDestruct(&description);
    }
    ~TestPacket()
    {
        RuxMediaPayloadDestruct(&payload);
        RuxRtpHeaderDestruct(&header);
    }
};

// Waits until no dispatch and no decode of the decoder is outstanding.
inline bool WaitDecoderIdle(RuxSvcDecoder* d)
{
    return RuxTestWaitFor(
        [d]
        {
            rux::svcdecoder::Lock lock(d);
            return d->pendingDispatches == 0 && d->packetsDecoding == 0;
        });
}

// ---- Fixture ----

// An SVC decoder over the recording receiver and the scripted decoder, on a test clock. Without a
// shared pool every packet is validated, scanned and decoded on the decoder's own dispatcher
// thread in arrival order; Feed waits until that thread is idle.
class SvcDecoderFixture : public ::testing::Test
{
protected:
    ~SvcDecoderFixture() override
    {
        // A test that stopped at an assertion while a decode call was held would otherwise leave
        // the decoder's worker waiting for ever, and Destroy would hang on it.
        scripted_.Release();
        Destroy();
        if (poolBuilt_)
            RuxThreadPoolDestruct(&pool_);
    }

    // A decoder for the codec; one built before is destructed first.
    bool Build(const char* codecName = "H264-SVC", uint32_t clockRate = 90000,
               RuxSourceType type = RUX_SOURCETYPE_VIDEO)
    {
        Destroy();
        describes_ = true;
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxSourceConstruct(&source_, type, 7, allocator);
        RuxMediaConstruct(&codec_, 96, codecName, allocator);
        RuxMediaSetClockRate(&codec_, clockRate);
        receiver_.source = &source_;
        built_ = RuxSvcDecoderConstruct(&d_, &source_, &codec_, receiver_.Get(), &ops_, nullptr,
                                        allocator) != nullptr;
        if (built_)
            d_.codecCalls = scripted_.Table();
        return built_;
    }
    void Destroy()
    {
        if (built_)
            RuxSvcDecoderDestruct(&d_);
        built_ = false;
        if (!describes_)
            return;
        RuxMediaDestruct(&codec_);
        RuxSourceDestruct(&source_);
        describes_ = false;
    }
    // Offers the decoder a shared decoding pool of `threads` threads.
    void SharePool(size_t threads)
    {
        poolBuilt_ = RuxThreadPoolConstruct(&pool_, "shared decoding", 0, 0, threads, 256,
                                            RuxAllocatorGetDefault()) != nullptr;
        ASSERT_TRUE(poolBuilt_);
        receiver_.threadPool = &pool_;
    }

    // Runs f on the decoder with its lock held.
    template <typename F>
    auto With(F f)
    {
        rux::svcdecoder::Lock lock(&d_);
        return f(&d_);
    }
    // Waits until every received packet went through the dispatcher (decodes may still run).
    void WaitDispatched()
    {
        ASSERT_TRUE(RuxTestWaitFor(
            [this] { return With([](RuxSvcDecoder* d) { return d->pendingDispatches == 0; }); }));
    }
    void Send(uint16_t seq, uint32_t ts, const Bytes& bytes)
    {
        TestPacket packet(seq, ts, bytes);
        ASSERT_TRUE(RuxSvcDecoderProcessPacket(&d_, &packet.header, &packet.payload));
    }
    void Feed(uint16_t seq, uint32_t ts, const Bytes& bytes)
    {
        Send(seq, ts, bytes);
        WaitIdle();
    }
    void WaitIdle() { ASSERT_TRUE(WaitDecoderIdle(&d_)); }
    RuxSvcDecoderCacheEntry* Entry(uint16_t seq)
    {
        return rux::svcdecoder::GetCacheEntry(&d_, seq);
    }
    bool Holds(uint16_t seq)
    {
        return With(
            [&](RuxSvcDecoder* d)
            {
                const RuxSvcDecoderCacheEntry* e = rux::svcdecoder::GetHeldEntry(d, seq);
                return e && rux::svcdecoder::CacheEntryHasPayload(e);
            });
    }
    size_t Count(RuxReceiverService service) const
    {
        size_t n = 0;
        for (const auto& call : receiver_.record.Calls()) n += call.service == service;
        return n;
    }
    size_t Firs() const { return Count(RuxReceiverService::SendFir); }

    RuxTestClock clock_;
    RuxRecordingReceiver receiver_;
    ScriptedDecoder scripted_;
    RuxDecoderPlugInOps ops_{};
    RuxSource source_;
    RuxMedia codec_;
    RuxThreadPool pool_;
    bool poolBuilt_ = false;
    bool describes_ = false;  // source_ and codec_ are constructed
    RuxSvcDecoder d_;
    bool built_ = false;
};
}  // namespace svctest
