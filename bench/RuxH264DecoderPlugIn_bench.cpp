// The decoder plug-in's own cost on the receiving side, in CPU time (the machine is shared).
//
// ReceivePerPacket/{Lockstep,Burst}: the receive cost per RTP packet without decoding. Our encoder
// plug-in codes 150 frames of 1920x1080 H.264 SVC (one spatial layer, its default temporal
// layers, on a virtual clock at 30 frames per second) once; its payloads become an RTP trace, of
// which a seeded 2 % is lost. Each pass replays the trace into a new "H264-SVC" decoder plug-in
// whose H.264 decoder is the scripted one of the plug-in tests: it answers every unit at once,
// completes a picture with its last slice and hands out one shared 1080p picture, so what is
// measured is the plug-in: the packet tracker with its PACSI and SEI reading, the copy and queue
// hop, validation, the receive cache and its scans, dispatch, the layer state and the display
// path. Retransmission requests are answered the way a sender would, the packet arriving 20
// packets later. Lockstep delivers one packet at a time (the dispatcher thread wakes for each,
// as at a real packet rate); Burst delivers the trace as fast as the plug-in takes it. CPU time
// is that of the delivering calls plus the whole dispatcher thread; the waits between packets do
// not count. Target: under 10 us per packet.
// HandOffPerPacket/Lockstep: the yardstick of Lockstep, empty tasks through a one-thread pool.
//
// DecodeThroughPlugIn/<stream>: 300 frames of a 1280x720 libx264 stream (made with ffmpeg into
// the build tree on the first run). Each iteration decodes it once through the H.264 decoder's own
// entry with the plug-in's decoder settings, NAL unit by NAL unit, and once packetised as RTP
// (single NAL units up to 1200 bytes, FU-A above) into an "H264" decoder plug-in with the real
// decoder, every picture delivered; beside `ffmpeg -threads 1 -benchmark` on the same file.
// Target: the plug-in adds under 5 % to the decoder's own time.
//
// Counters: us_per_packet (median of the passes), trace_mbit_s (payload bytes at 30 frames per
// second); alone_fps, plugin_fps, ffmpeg_fps (ffmpeg's user time, best of 3), *_ratio (ours /
// ffmpeg's) and added_pct (the median over iterations of the plug-in's time over the decoder's
// own, less one).
//
// Run pinned: taskset -c 3 build/bench/bench/RuxH264DecoderPlugIn_bench
//   (cmake --preset bench && cmake --build build/bench --target RuxH264DecoderPlugIn_bench)
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "RuxClientTesting.h"
#include "RuxH264BenchStreams.h"
#include "RuxH264HighLevel.h"
#include "RuxH264MovingPicture.h"
#include "RuxH264PlugIn.h"
#include "RuxH264PlugInTesting.h"
#include "RuxH264Sei.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxH264TestStreams.h"
#include "RuxMallocAllocator.h"
#include "RuxSvcDecoderTesting.h"
#include "RuxThreadPool.h"
#include "RuxVideoFrame.h"

namespace
{
using namespace rux::bench;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTraceWidth = 1920;
constexpr uint32_t kTraceHeight = 1080;
constexpr uint32_t kTraceFrames = 150;
constexpr uint32_t kTraceKbps = 3000;
// The rate control does not hold the target on this picture at 1080p (about 24 Mbit/s, 87
// packets per frame, without a floor); QP 34 and above gives about 4.4 Mbit/s, a conference rate.
constexpr uint32_t kTraceMinQp = 34;
constexpr double kLoss = 0.02;
constexpr size_t kRetransmissionDelay = 20;  // packets between a request and its answer
constexpr size_t kMtuPayload = 1200;
constexpr uint16_t kFirstSeq = 65000;  // a replay crosses 65535 -> 0

RuxAllocator* Heap()
{
    return RuxMallocAllocatorGetDefault();
}

// The module with the time-based display rules off: a replay runs faster than real time, and at
// full speed those rules rightly drop pictures, which would skip the display path.
class Module
{
public:
    Module()
    {
        ok_ = RuxH264PlugInInitialize();
        lag_ = RuxH264PlugInGetMaxDisplayLag(RUX_SOURCETYPE_VIDEO);
        rateCheck_ = RuxH264PlugInGetClockRateCheck();
        RuxH264PlugInSetClockRateCheck(false);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, RUX_TIME_INFINITE);
    }
    ~Module()
    {
        RuxH264PlugInSetClockRateCheck(rateCheck_);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, lag_);
        if (ok_)
            RuxH264PlugInUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_;
    RuxTime lag_;
    bool rateCheck_;
};

// ---- The receiving owner ----

// A receiver that only counts, keeps retransmission requests for the replay to answer and
// answers the RTP timestamp as the elapsed time.
struct BenchReceiver
{
    RuxClientReceiver base;
    const RuxSource* source = nullptr;
    std::atomic<uint64_t> shown{0};
    std::atomic<uint64_t> firs{0};
    std::mutex mutex;
    std::condition_variable shownChanged;
    std::vector<uint16_t> nacks;  // asked, not yet taken by the replay

    BenchReceiver() : base{&kServices} {}
    static BenchReceiver* Of(RuxClientReceiver* r) { return reinterpret_cast<BenchReceiver*>(r); }

    static bool ProcessMedia(RuxClientReceiver* r, RuxFrameBase* frame)
    {
        if (RuxVideoFrameGetInterpolated(reinterpret_cast<RuxVideoFrame*>(frame)))
            return true;
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->shown.fetch_add(1, std::memory_order_relaxed);
        Of(r)->shownChanged.notify_all();
        return true;
    }
    // False when fewer pictures were shown after 10 s of real time.
    bool WaitShown(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return shownChanged.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return shown.load() >= count; });
    }
    static void CountDecodedFrame(RuxClientReceiver*, uint8_t) {}
    static void AddReceivedBytes(RuxClientReceiver*, uint32_t, uint32_t) {}
    static void AddCount(RuxClientReceiver*, uint32_t) {}
    static RuxThreadPool* NoPool(RuxClientReceiver*) { return nullptr; }
    static void SendFir(RuxClientReceiver* r) { Of(r)->firs.fetch_add(1); }
    static void ClearFir(RuxClientReceiver*) {}
    static bool SendNack(RuxClientReceiver* r, uint16_t seq)
    {
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->nacks.push_back(seq);
        return true;
    }
    static bool ClearNack(RuxClientReceiver*, uint16_t) { return true; }
    static bool IsSendingNack(RuxClientReceiver*, uint16_t) { return false; }
    static RuxTime CaptureTime(RuxClientReceiver*, uint32_t) { return RUX_TIME_INFINITE; }
    static RuxTime Elapsed(RuxClientReceiver*, uint32_t ts, uint32_t) { return ts; }
    static const RuxSource* Source(RuxClientReceiver* r) { return Of(r)->source; }
    static const RuxDecoderPlugInOps* NoPlugIn(RuxClientReceiver*, uint32_t, RuxMedia*, void**)
    {
        return nullptr;
    }
    static constexpr RuxClientReceiverServices kServices = {
        ProcessMedia,  CountDecodedFrame, AddReceivedBytes, AddCount, AddCount,
        NoPool,        SendFir,           ClearFir,         SendNack, ClearNack,
        IsSendingNack, CaptureTime,       Elapsed,          Source,   NoPlugIn,
    };
};

// One decoder plug-in for the codec over a BenchReceiver.
class PlugIn
{
public:
    explicit PlugIn(const char* codecName)
    {
        RuxSourceConstruct(&source_, RUX_SOURCETYPE_VIDEO, 7, Heap());
        RuxMediaConstruct(&codec_, 96, codecName, Heap());
        RuxMediaSetClockRate(&codec_, 90000);
        receiver.source = &source_;
        decoder_ = RuxH264SvcDecoderPlugInGetOps()->create(&source_, &codec_, &receiver.base,
                                                           nullptr, Heap());
    }
    ~PlugIn()
    {
        if (decoder_)
            RuxH264SvcDecoderPlugInGetOps()->destroy(decoder_);
        RuxMediaDestruct(&codec_);
        RuxSourceDestruct(&source_);
    }
    bool ok() const { return decoder_ != nullptr; }
    RuxSvcDecoder* Svc() { return &RuxH264SvcDecoderPlugInFromDecoder(decoder_)->baseSvcDecoder; }
    bool Receive(svctest::TestPacket* packet)
    {
        return RuxH264SvcDecoderPlugInGetOps()->receivePacket(decoder_, &packet->header,
                                                              &packet->payload);
    }
    // Waits without a time-out: a replay that hangs is a fault to see.
    void WaitIdle()
    {
        for (;;)
        {
            {
                rux::svcdecoder::Lock lock(Svc());
                if (Svc()->pendingDispatches == 0 && Svc()->packetsDecoding == 0)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

    BenchReceiver receiver;

private:
    RuxSource source_;
    RuxMedia codec_;
    RuxDecoder* decoder_ = nullptr;
};

// ---- RTP traces ----

// The median of the values (none empty).
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct RtpPacket
{
    uint16_t seq;
    uint32_t timestamp;
    Bytes payload;
};

// The received packets of a pass, each built just before its delivery (outside the measured
// call), so that it is as fresh in the cache as one the RTP layer has just parsed; all are kept
// until the pass ends.
class Arrivals
{
public:
    explicit Arrivals(const std::vector<RtpPacket>& trace) : trace_(trace), built_(trace.size()) {}
    svctest::TestPacket* Get(size_t i)
    {
        if (!built_[i])
            built_[i] = std::make_unique<svctest::TestPacket>(trace_[i].seq, trace_[i].timestamp,
                                                              trace_[i].payload);
        return built_[i].get();
    }

private:
    const std::vector<RtpPacket>& trace_;
    std::vector<std::unique_ptr<svctest::TestPacket>> built_;
};

// CPU time of the plug-in in a replay: the delivering thread inside the receive calls, less the
// cost of reading its clock (a system call here, calibrated before the pass), and the whole life
// of the dispatcher thread, whose clock the decode calls it makes report. Neither the waits
// between packets nor building and tearing down count.
class ReplayClock
{
public:
    void Start()
    {
        constexpr int kPairs = 2000;
        const double before = ThreadCpuSeconds();
        for (int i = 0; i < kPairs; ++i) Deliver([] {});
        overhead_ = (ThreadCpuSeconds() - before) / kPairs;
        inCalls_ = 0;
        calls_ = 0;
    }
    template <typename F>
    void Deliver(F f)
    {
        const double t = ThreadCpuSeconds();
        f();
        inCalls_ += ThreadCpuSeconds() - t;
        ++calls_;
    }
    // Called on the dispatcher thread (every decode call; only the first one counts).
    void NoteDispatcher()
    {
        if (haveDispatcher_.load(std::memory_order_acquire))
            return;
        pthread_getcpuclockid(pthread_self(), &dispatcher_);
        haveDispatcher_.store(true, std::memory_order_release);
    }
    // Seconds of CPU since Start; the plug-in is idle and its dispatcher still alive.
    double Stop() const
    {
        const double dispatcher =
            haveDispatcher_.load(std::memory_order_acquire) ? CpuSeconds(dispatcher_) : 0;
        return std::max(0.0, inCalls_ - overhead_ * static_cast<double>(calls_)) + dispatcher;
    }
    bool SawDispatcher() const { return haveDispatcher_.load(); }

private:
    double overhead_ = 0;
    double inCalls_ = 0;
    uint64_t calls_ = 0;
    clockid_t dispatcher_{};
    std::atomic<bool> haveDispatcher_{false};
};

// The decode entry of a codec-call table with the dispatcher's clock noted first.
struct ClockedDecode
{
    static inline ReplayClock* clock = nullptr;
    static inline uint32_t (*inner)(void*, RuxH264Decoder*, const uint8_t*, size_t, uint8_t,
                                    uint32_t, uint32_t*) = nullptr;

    static uint32_t Decode(void* context, RuxH264Decoder* decoder, const uint8_t* nal, size_t size,
                           uint8_t refPath, uint32_t timestamp, uint32_t* layersComplete)
    {
        clock->NoteDispatcher();
        return inner(context, decoder, nal, size, refPath, timestamp, layersComplete);
    }
    // calls with its decode entry wrapped.
    static RuxSvcDecoderCodecCalls Wrap(RuxSvcDecoderCodecCalls calls, ReplayClock* c)
    {
        clock = c;
        inner = calls.decode;
        calls.decode = Decode;
        return calls;
    }
};

// ---- The 1080p SVC trace of our encoder ----

struct SvcTrace
{
    std::vector<RtpPacket> packets;
    std::vector<bool> lost;
    // Slices per picture, by RTP timestamp: the scripted decoder completes a picture with its last.
    std::unordered_map<uint32_t, uint32_t> slices;
    RuxH264ScalabilityInfo ssei{};
    bool haveSsei = false;
    std::string error;
};

bool IsSlice(uint8_t type)
{
    return type == 1 || type == 5 || type == 20;
}

// The NAL units of a payload, as headers: a STAP-A's members, an FU-A's unit once (its start).
void ForEachUnit(const Bytes& payload, const std::function<void(const uint8_t*, size_t)>& f)
{
    if (payload.empty())
        return;
    const uint8_t type = payload[0] & 0x1F;
    if (type == 28)
    {
        if (payload.size() > 1 && (payload[1] & 0x80))
        {
            const uint8_t header = static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F));
            f(&header, 1);
        }
        return;
    }
    if (type != 24)
    {
        f(payload.data(), payload.size());
        return;
    }
    for (size_t at = 1; at + 2 <= payload.size();)
    {
        const size_t n = size_t{payload[at]} << 8 | payload[at + 1];
        at += 2;
        if (at + n > payload.size())
            return;
        f(&payload[at], n);
        at += n;
    }
}

// The scalability information of an SEI unit, as the real decoder would report it.
bool ReadSsei(const uint8_t* unit, size_t size, RuxH264ScalabilityInfo* ssei)
{
    RuxDataBuffer nal, rbsp;
    RuxDataBufferConstruct(&nal, size, Heap());
    RuxDataBufferWriteBytes(&nal, unit, size);
    RuxDataBufferSetBitPosition(&nal, 0);
    RuxDataBufferConstruct(&rbsp, size, Heap());
    uint8_t refIdc = 0, type = 0;
    bool more = false;
    uint32_t count = 0;
    uint32_t types[RUX_H264_SEI_MAX_MESSAGES];
    bool found = false;
    if (RuxH264NalToRbsp(&nal, &rbsp, &refIdc, &type, &more, false) == 0 &&
        RuxH264SeiGetPayloadTypes(&rbsp, &count, types) == 0)
        for (uint32_t m = 0; m < count && !found; ++m)
            if (types[m] == 24)
            {
                RuxH264ScalabilityInfoConstruct(ssei, 1, Heap());
                found = RuxH264SeiParsePayload(&rbsp, m, 24, ssei) == 0;
                if (!found)
                    RuxH264ScalabilityInfoDestruct(ssei);
            }
    RuxDataBufferDestruct(&rbsp);
    RuxDataBufferDestruct(&nal);
    return found;
}

// Codes the trace with our encoder plug-in in synchronous mode; the payloads it sends get
// consecutive sequence numbers and its timestamp increments.
void MakeSvcTrace(SvcTrace* trace)
{
    RuxTestClock clock;
    RuxRecordingSender sender;
    sender.keepPayloads = true;
    sender.sentBytes = 1;
    RuxMedia codec{};
    RuxSource source{};
    RuxMediaConstruct(&codec, 96, "H264-SVC", Heap());
    codec.clockRate = 90000;
    RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, 7, Heap());
    sender.source = &source;
    RuxEncoder* encoder =
        RuxH264SvcEncoderPlugInGetOps()->create(&source, &codec, sender.Get(), nullptr, Heap());
    if (!encoder)
    {
        trace->error = "the encoder plug-in could not be made";
        return;
    }
    RuxH264SvcEncoderPlugIn* p = RuxH264SvcEncoderPlugInFromEncoder(encoder);
    RuxH264SvcEncoderPlugInSetSynchronous(p, 1);
    RuxH264SvcEncoderPlugInDisablePace(p);
    const bool configured = plugintest::ConfigureOneLayer(p, kTraceWidth, kTraceHeight, 4) &&
                            RuxH264SvcEncoderPlugInSetTargetBitRate(p, kTraceKbps) &&
                            RuxH264EncoderSetQp(&p->encoder, 0, 0, kTraceMinQp, 51) == 0;
    RuxYuv420Image image;
    RuxYuv420ImageConstruct(&image, kTraceWidth, kTraceHeight, Heap(), Heap());
    for (uint32_t i = 0; configured && i < kTraceFrames; ++i)
    {
        RuxYuv420ImageMakeExclusive(&image);
        RuxH264PaintMovingPicture(&image, kTraceWidth, kTraceHeight, i);
        clock.AdvanceMilliseconds(33);
        RuxVideoFrame frame;
        RuxVideoFrameConstruct(&frame, &image, 1, 1, RuxTimeFromMilliseconds(1000 + 33 * i), 0,
                               Heap());
        RuxH264SvcEncoderPlugInSendFrame(p, &frame, false);
        RuxVideoFrameDestruct(&frame);
    }
    RuxYuv420ImageDestruct(&image);
    RuxH264SvcEncoderPlugInGetOps()->destroy(encoder);
    RuxMediaDestruct(&codec);
    RuxSourceDestruct(&source);
    if (!configured)
    {
        trace->error = "the encoder plug-in refused the 1080p configuration";
        return;
    }

    std::mt19937 random(20260418);
    std::uniform_real_distribution<double> loss(0.0, 1.0);
    uint16_t seq = kFirstSeq;
    uint32_t timestamp = 900000;
    for (const RuxRecordedPayload& sent : sender.Payloads())
    {
        timestamp += sent.info.timestampIncrement;
        trace->packets.push_back({seq++, timestamp, sent.bytes});
        trace->lost.push_back(loss(random) < kLoss);
        ForEachUnit(sent.bytes,
                    [&](const uint8_t* unit, size_t size)
                    {
                        const uint8_t type = unit[0] & 0x1F;
                        if (IsSlice(type))
                            ++trace->slices[timestamp];
                        else if (type == 6 && !trace->haveSsei)
                            trace->haveSsei = ReadSsei(unit, size, &trace->ssei);
                    });
    }
    if (trace->packets.empty())
        trace->error = "the encoder sent nothing";
    else if (!trace->haveSsei)
        trace->error = "the trace carries no scalability information";
}

// Made once and kept until the process ends (never destructed: the allocators it used may be
// gone by the time static destructors run).
const SvcTrace& GetSvcTrace()
{
    static SvcTrace* trace = []
    {
        auto* t = new SvcTrace;
        MakeSvcTrace(t);
        return t;
    }();
    return *trace;
}

// The scripted decoder of the plug-in tests, completing a picture with its last slice and
// handing out one shared picture (as the real decoder lends its own).
struct Scripted
{
    svctest::ScriptedDecoder scripted;
    RuxSvcDecoderCodecCalls calls;
    const SvcTrace* trace;
    std::unordered_map<uint32_t, uint32_t> slicesSeen;
    RuxYuv420Image picture;

    explicit Scripted(const SvcTrace* t) : trace(t)
    {
        current = this;
        calls = *scripted.Table();
        calls.decode = Decode;
        calls.getYuv420Image = Picture;
        scripted.SetLayerInfo(&trace->ssei, nullptr);
        RuxYuv420ImageConstruct(&picture, kTraceWidth, kTraceHeight, Heap(), Heap());
    }
    ~Scripted()
    {
        RuxYuv420ImageDestruct(&picture);
        current = nullptr;
    }
    // The codec calls' context is the scripted decoder itself, so the wrappers find this here.
    static inline Scripted* current = nullptr;

    static uint32_t Decode(void* context, RuxH264Decoder* decoder, const uint8_t* nal, size_t size,
                           uint8_t refPath, uint32_t timestamp, uint32_t* layersComplete)
    {
        Scripted* self = current;
        const uint32_t status = self->scripted.Table()->decode(context, decoder, nal, size, refPath,
                                                               timestamp, layersComplete);
        *layersComplete = 0;
        if (size && IsSlice(nal[0] & 0x1F))
        {
            const auto expected = self->trace->slices.find(timestamp);
            *layersComplete = expected != self->trace->slices.end() &&
                              ++self->slicesSeen[timestamp] == expected->second;
        }
        return status;
    }
    static uint32_t Picture(void* context, RuxH264Decoder* decoder, uint32_t layer,
                            RuxYuv420Image* image, RuxH264DecodedImageInfo* info, uint8_t* more)
    {
        const uint32_t status =
            current->scripted.Table()->getYuv420Image(context, decoder, layer, image, info, more);
        RuxYuv420ImageAssign(image, &current->picture);
        return status;
    }
};

void ReceivePerPacket(benchmark::State& state, bool lockstep)
{
    Module module;
    const SvcTrace& trace = GetSvcTrace();
    if (!module.ok() || !trace.error.empty())
    {
        state.SkipWithError(module.ok() ? trace.error.c_str() : "the module did not start");
        return;
    }
    std::vector<double> perPacket;  // us, per pass
    uint64_t delivered = 0, retransmitted = 0, shown = 0, firs = 0, frames = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const uint64_t deliveredBefore = delivered;
        auto packets = std::make_unique<Arrivals>(trace.packets);
        std::map<uint16_t, size_t> indexOfSeq;
        for (size_t i = 0; i < trace.packets.size(); ++i) indexOfSeq[trace.packets[i].seq] = i;
        auto scripted = std::make_unique<Scripted>(&trace);
        auto plugIn = std::make_unique<PlugIn>("H264-SVC");
        if (!plugIn->ok())
        {
            state.SkipWithError("the decoder plug-in could not be made");
            return;
        }
        ReplayClock clock;
        const RuxSvcDecoderCodecCalls calls = ClockedDecode::Wrap(scripted->calls, &clock);
        plugIn->Svc()->codecCalls = &calls;
        std::vector<bool> answered(trace.packets.size());
        std::multimap<size_t, size_t> due;  // replay position -> packet index
        clock.Start();
        state.ResumeTiming();

        auto deliver = [&](size_t index)
        {
            svctest::TestPacket* packet = packets->Get(index);
            clock.Deliver([&] { plugIn->Receive(packet); });
            ++delivered;
            if (lockstep)
                plugIn->WaitIdle();
        };
        for (size_t i = 0; i < trace.packets.size(); ++i)
        {
            for (auto it = due.begin(); it != due.end() && it->first <= i; it = due.erase(it))
            {
                deliver(it->second);
                ++retransmitted;
            }
            if (!trace.lost[i])
                deliver(i);
            std::vector<uint16_t> nacks;
            {
                std::lock_guard<std::mutex> lock(plugIn->receiver.mutex);
                nacks.swap(plugIn->receiver.nacks);
            }
            for (uint16_t seq : nacks)
            {
                const auto at = indexOfSeq.find(seq);
                if (at != indexOfSeq.end() && trace.lost[at->second] && !answered[at->second])
                {
                    answered[at->second] = true;
                    due.emplace(i + kRetransmissionDelay, at->second);
                }
            }
        }
        for (const auto& [when, index] : due)
        {
            deliver(index);
            ++retransmitted;
        }
        plugIn->WaitIdle();
        perPacket.push_back(clock.Stop() * 1e6 / static_cast<double>(delivered - deliveredBefore));

        state.PauseTiming();
        shown += plugIn->receiver.shown.load();
        firs += plugIn->receiver.firs.load();
        frames += trace.slices.size();
        plugIn.reset();
        scripted.reset();
        packets.reset();
        state.ResumeTiming();
    }
    state.counters["us_per_packet"] = Median(perPacket);
    const double passes = static_cast<double>(state.iterations());
    state.counters["packets"] = static_cast<double>(delivered) / passes;
    state.counters["retransmitted"] = static_cast<double>(retransmitted) / passes;
    state.counters["shown"] = static_cast<double>(shown) / passes;
    state.counters["frames"] = static_cast<double>(frames) / passes;
    state.counters["firs"] = static_cast<double>(firs) / passes;
    double bytes = 0;
    for (const RtpPacket& p : trace.packets) bytes += static_cast<double>(p.payload.size());
    state.counters["trace_mbit_s"] = bytes * 8 / (kTraceFrames / 30.0) / 1e6;
}

// The yardstick of Lockstep: the same number of empty tasks, one at a time, through a thread pool
// of one worker like the plug-in's dispatcher, measured the same way: what waking a thread for
// every packet costs on this machine before the plug-in does anything.
struct HandOff
{
    ReplayClock* clock;
    std::atomic<uint64_t> done{0};

    static void Task(void* argument)
    {
        auto* self = static_cast<HandOff*>(argument);
        self->clock->NoteDispatcher();
        self->done.fetch_add(1, std::memory_order_release);
    }
};

void HandOffPerPacket(benchmark::State& state)
{
    Module module;  // starts the thread pools
    const SvcTrace& trace = GetSvcTrace();
    if (!module.ok() || !trace.error.empty())
    {
        state.SkipWithError(module.ok() ? trace.error.c_str() : "the module did not start");
        return;
    }
    std::vector<double> perPacket;  // us, per pass
    for (auto _ : state)
    {
        ReplayClock clock;
        HandOff handOff{&clock};
        RuxThreadPool pool;
        if (!RuxThreadPoolConstruct(&pool, "hand-off", 0, 0, 1, 256, Heap()))
        {
            state.SkipWithError("the thread pool could not be made");
            return;
        }
        clock.Start();
        for (uint64_t i = 1; i <= trace.packets.size(); ++i)
        {
            clock.Deliver([&] { RuxThreadPoolExecute(&pool, HandOff::Task, &handOff); });
            while (handOff.done.load(std::memory_order_acquire) < i)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        perPacket.push_back(clock.Stop() * 1e6 / static_cast<double>(trace.packets.size()));
        RuxThreadPoolDestruct(&pool);
    }
    state.counters["us_per_packet"] = Median(perPacket);
}

// ---- Decode throughput on a 720p libx264 stream ----

constexpr uint32_t kDecodeFrames = 300;
const H264StreamKind kStreams[] = {
    {"Baseline1280x720", "baseline", "bframes=0", "1280x720", kDecodeFrames},
    {"High1280x720", "high", "bframes=0", "1280x720", kDecodeFrames},
};

struct LoadedStream
{
    std::vector<Bytes> units;
    std::vector<RtpPacket> packets;
    double ffmpegFps = 0;
    std::string error;
};

// RFC 6184 packetisation mode 1 without aggregation: a unit up to the MTU payload alone, a larger
// one in FU-A fragments. Every unit of an access unit carries its picture's timestamp (a new one
// starts at a parameter set, SEI or delimiter after a slice, or at a slice that opens a picture).
std::vector<RtpPacket> Packetise(const std::vector<Bytes>& units)
{
    std::vector<RtpPacket> out;
    uint16_t seq = kFirstSeq;
    uint32_t timestamp = 900000;
    bool sliceSeen = false;
    for (const Bytes& unit : units)
    {
        const uint8_t type = H264NalType(unit);
        const bool slice = type == 1 || type == 5;
        if (sliceSeen && (!slice || H264OpensPicture(unit)))
        {
            timestamp += 3000;
            sliceSeen = false;
        }
        sliceSeen = sliceSeen || slice;
        if (unit.size() <= kMtuPayload)
        {
            out.push_back({seq++, timestamp, unit});
            continue;
        }
        for (size_t at = 1; at < unit.size();)
        {
            const size_t n = std::min(kMtuPayload - 2, unit.size() - at);
            Bytes fu{static_cast<uint8_t>((unit[0] & 0xE0) | 28),
                     static_cast<uint8_t>((at == 1 ? 0x80 : 0) |
                                          (at + n == unit.size() ? 0x40 : 0) | type)};
            fu.insert(fu.end(), unit.begin() + static_cast<std::ptrdiff_t>(at),
                      unit.begin() + static_cast<std::ptrdiff_t>(at + n));
            out.push_back({seq++, timestamp, std::move(fu)});
            at += n;
        }
    }
    return out;
}

const LoadedStream& Load(const H264StreamKind& kind)
{
    static std::map<const H264StreamKind*, LoadedStream> loaded;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = loaded.find(&kind);
    if (found != loaded.end())
        return found->second;
    LoadedStream& s = loaded[&kind];
    if (!MakeH264Stream(kind))
    {
        s.error = "ffmpeg could not make the stream";
        return s;
    }
    s.units = RuxH264SplitAnnexB(RuxH264ReadTestFile(H264StreamPath(kind)));
    for (const Bytes& unit : s.units)
        if (unit.empty() || unit.size() >= RUX_H264_MAX_NAL_BYTES)
            s.error = "a NAL unit exceeds what the decoder takes";
    s.packets = Packetise(s.units);
    s.ffmpegFps = FfmpegFps(kind);
    if (s.ffmpegFps <= 0)
        s.error = "ffmpeg -benchmark gave no time";
    return s;
}

// One pass of the decoder alone, as the plug-in builds it (RuxSvcDecoder.cpp: single-loop, no
// Annex B, 32 slice contexts, one spatial layer for "H264"), fed on this thread: CPU seconds, or a
// negative value when the stream did not decode to every picture.
double DecodeAlonePass(const LoadedStream& s)
{
    auto storage = std::make_unique<RuxH264Decoder>();
    RuxH264DecCfg cfg;
    RuxH264DecCfgConstruct(&cfg);
    RuxH264DecCfgSetDecLoopMode(&cfg, 1);
    RuxH264DecCfgSetMaxSLyrs(&cfg, 1);
    RuxH264DecCfgSetAnnexB(&cfg, 0);
    RuxH264DecCfgSetMaxThreads(&cfg, 32);
    RuxH264Decoder* decoder = RuxH264DecoderConstruct(storage.get(), &cfg, Heap());
    RuxH264DecCfgDestruct(&cfg);
    if (!decoder)
        return -1;
    uint32_t timestamp = 90000;
    const double start = ThreadCpuSeconds();
    const int pictures = DecodeH264Units(decoder, s.units, timestamp, Heap());
    const double cpu = ThreadCpuSeconds() - start;
    RuxH264DecoderDestruct(decoder);
    return pictures == static_cast<int>(kDecodeFrames) ? cpu : -1;
}

// One pass of the stream's RTP packets into a new "H264" plug-in with the real decoder: CPU
// seconds, or a negative value when not every picture was delivered.
double DecodeThroughPlugInPass(const LoadedStream& s)
{
    Arrivals packets(s.packets);
    auto plugIn = std::make_unique<PlugIn>("H264");
    if (!plugIn->ok())
        return -1;
    ReplayClock clock;
    const RuxSvcDecoderCodecCalls calls =
        ClockedDecode::Wrap(*RuxSvcDecoderGetDefaultCodecCalls(), &clock);
    plugIn->Svc()->codecCalls = &calls;
    clock.Start();
    // A frame's packets come together, as from the network; the next frame follows once the
    // frame before this one was shown (an intra picture shows when the next frame starts), so
    // the delivering thread never waits on a full dispatcher queue.
    uint64_t framesSent = 0;
    for (size_t i = 0; i < s.packets.size(); ++i)
    {
        if (i && s.packets[i].timestamp != s.packets[i - 1].timestamp &&
            !plugIn->receiver.WaitShown(framesSent++))
            return -1;
        svctest::TestPacket* packet = packets.Get(i);
        clock.Deliver([&] { plugIn->Receive(packet); });
    }
    plugIn->WaitIdle();
    const double cpu = clock.Stop();
    return plugIn->receiver.shown.load() == kDecodeFrames ? cpu : -1;
}

// Each iteration decodes the stream once alone and once through the plug-in, back to back and in
// alternating order, so that both see the same machine; the counters are medians over the
// iterations.
void DecodeThroughPlugIn(benchmark::State& state, const H264StreamKind* kind)
{
    Module module;
    const LoadedStream& s = Load(*kind);
    if (!module.ok() || !s.error.empty())
    {
        state.SkipWithError(module.ok() ? s.error.c_str() : "the module did not start");
        return;
    }
    std::vector<double> alone, through, added;
    bool aloneFirst = true;
    for (auto _ : state)
    {
        double a = aloneFirst ? DecodeAlonePass(s) : 0;
        const double t = DecodeThroughPlugInPass(s);
        if (!aloneFirst)
            a = DecodeAlonePass(s);
        aloneFirst = !aloneFirst;
        if (a <= 0 || t <= 0)
        {
            state.SkipWithError(a <= 0 ? "the decoder alone missed pictures"
                                       : "the plug-in did not deliver every picture");
            return;
        }
        alone.push_back(a);
        through.push_back(t);
        added.push_back(t / a - 1);
    }
    state.counters["alone_fps"] = kDecodeFrames / Median(alone);
    state.counters["plugin_fps"] = kDecodeFrames / Median(through);
    state.counters["ffmpeg_fps"] = s.ffmpegFps;
    state.counters["alone_ratio"] = kDecodeFrames / Median(alone) / s.ffmpegFps;
    state.counters["plugin_ratio"] = kDecodeFrames / Median(through) / s.ffmpegFps;
    state.counters["added_pct"] = 100 * Median(added);
}

int RegisterAll()
{
    benchmark::RegisterBenchmark("ReceivePerPacket/Lockstep", ReceivePerPacket, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("ReceivePerPacket/Burst", ReceivePerPacket, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("HandOffPerPacket/Lockstep", HandOffPerPacket)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    for (const H264StreamKind& kind : kStreams)
        benchmark::RegisterBenchmark((std::string("DecodeThroughPlugIn/") + kind.name).c_str(),
                                     DecodeThroughPlugIn, &kind)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(16);
    return 0;
}

const int g_registered = RegisterAll();
}  // namespace
