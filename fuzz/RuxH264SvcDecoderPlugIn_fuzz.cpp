// Fuzzes the decoder plug-in with sequences of RTP packets from the network: sequence numbers,
// timestamps and payloads all come from the input, so the receive cache, its checks, the
// dispatcher, the packet tracker and the layer state see reordering, duplicates, jumps, wraps and
// malformed STAP-A, FU-A, PACSI and SEI units. The first byte picks the codec ("H264" or
// "H264-SVC") and whether the real H.264 decoder runs or a scripted one answers chosen statuses
// and layer counts. The plug-in's allocator refuses blocks above 32 MiB, as a memory-limited
// process would; every block must come back when the plug-in is deleted.
//
// Then, on a fresh plug-in, a genuine stream of base-layer packets meets a flood of forged copies
// whose timestamps jump far from the stream's and whose numbers lie a whole window or more ahead,
// at points and in numbers the input picks (no copy follows another). With the clock standing
// still, no copy may reset the decoder, every genuine packet stays in the receive cache (none
// refused as too old or taken for a retransmission), and each message about the copies comes at
// most once. The same holds when, as a forger replaying the stream does, every copy is moved by
// the same offsets (its flood repeating the same copy): the copies then follow one another in
// their own numbering, but a genuine packet always comes between two of them.
//
// Last, on a fresh plug-in, a run of forged copies of earlier packets, renumbered a whole window
// or more away and following one another, takes the stream as a sender that started again would;
// once it stops and the genuine sender answers the intra request with an intra frame, every
// genuine packet is decoded again, none refused as too old or taken for a retransmission.
//   cmake --preset fuzz && cmake --build build/fuzz --target RuxH264SvcDecoderPlugIn_fuzz
//   build/fuzz/fuzz/RuxH264SvcDecoderPlugIn_fuzz -max_len=20000 -max_total_time=60
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RuxClientTesting.h"
#include "RuxFuzzInput.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxLogCapture.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"
#include "RuxSvcDecoderInternal.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
constexpr size_t kBlockCap = size_t{32} << 20;

// The scripted decoder: statuses and layer counts from a fixed cycle the input seeds.
struct Script
{
    uint32_t state;
};
uint32_t ScriptedDecode(void* context, RuxH264Decoder*, const uint8_t*, size_t, uint8_t, uint32_t,
                        uint32_t* layersComplete)
{
    auto* s = static_cast<Script*>(context);
    s->state = s->state * 1103515245u + 12345u;
    static const uint32_t kStatuses[] = {0, 0, 0, 0, 15, 47, 51, 3};
    *layersComplete = (s->state >> 8) % 4;
    return kStatuses[(s->state >> 16) % 8];
}
uint32_t ScriptedAbandon(void*, RuxH264Decoder*)
{
    return 0;
}
// A decoder that decodes everything: its calls are counted.
uint32_t CountedDecode(void* context, RuxH264Decoder*, const uint8_t*, size_t, uint8_t, uint32_t,
                       uint32_t* layersComplete)
{
    ++*static_cast<uint64_t*>(context);
    *layersComplete = 1;
    return 0;
}

// A STAP-A of a base-layer packet: its PACSI (Y, S and E set, the TL0PICIDX given) and one slice.
std::vector<uint8_t> BaseLayerStap(uint8_t tl0, bool intra = false)
{
    const uint8_t flags = intra ? 0xC0 : 0x80;  // R, and the IDR flag of an intra packet
    const std::vector<uint8_t> pacsi = {0x7E, flags, 0x00, 0x07, 0x43, tl0, 0x00, 0x00};
    std::vector<uint8_t> slice = {0x74, flags, 0x00, 0x07};  // an SVC slice, t 0 d 0 q 0
    slice.resize(24, 0x5A);
    std::vector<uint8_t> out = {0x78};
    for (const std::vector<uint8_t>* unit :
         {&pacsi, static_cast<const std::vector<uint8_t>*>(&slice)})
    {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(unit->size()));
        out.insert(out.end(), unit->begin(), unit->end());
    }
    return out;
}

void Receive(const RuxDecoderPlugInOps* ops, RuxDecoder* decoder, uint16_t seq, uint32_t ts,
             const std::vector<uint8_t>& bytes)
{
    RuxRtpHeader header;
    RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
    RuxRtpHeaderSetSequenceNumber(&header, seq);
    RuxRtpHeaderSetTimestamp(&header, ts);
    RuxMediaPayload payload;
    RuxMediaPayloadConstruct(&payload, RuxAllocatorGetDefault());
    RuxMediaDescription description;
    RuxMediaDescriptionConstructFromBytes(&description, RUX_MEDIA_PAYLOAD_KEY_PKT, bytes.data(),
                                          bytes.size(), RuxAllocatorGetDefault());
    RuxMediaPayloadInsertDescription(&payload, RUX_MEDIA_PAYLOAD_KEY_PKT, &description);
    RuxMediaDescriptionDestruct(&description);
    ops->receivePacket(decoder, &header, &payload);
    RuxMediaPayloadDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
}

// The decoder plug-in a probe feeds: H.264 SVC at 90 kHz into a recording receiver, with the
// probe's decoder calls (on its context) in place of the real decoder's. Closed by the probe
// while that context still lives, as the plug-in may abandon a picture on its way out.
struct ProbeDecoder
{
    using Decode = decltype(RuxSvcDecoderCodecCalls::decode);
    ProbeDecoder(void* context, Decode decode)
    {
        RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, 1, RuxAllocatorGetDefault());
        RuxMediaConstruct(&codec, 96, "H264-SVC", RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&codec, 90000);
        receiver.boolResult = false;
        receiver.source = &source;
        decoder = ops->create(&source, &codec, receiver.Get(), nullptr, RuxAllocatorGetDefault());
        RuxFuzzCheck(decoder != nullptr);
        calls.context = context;
        calls.decode = decode;
        calls.abandonPicture = ScriptedAbandon;
        d = &RuxH264SvcDecoderPlugInFromDecoder(decoder)->baseSvcDecoder;
        d->codecCalls = &calls;
    }
    ProbeDecoder(const ProbeDecoder&) = delete;
    ProbeDecoder& operator=(const ProbeDecoder&) = delete;
    void Close()
    {
        ops->destroy(decoder);
        RuxMediaDestruct(&codec);
        RuxSourceDestruct(&source);
    }

    RuxSource source;
    RuxMedia codec;
    RuxRecordingReceiver receiver;
    const RuxDecoderPlugInOps* ops = RuxH264SvcDecoderPlugInGetOps();
    RuxDecoder* decoder = nullptr;
    RuxSvcDecoderCodecCalls calls = *RuxSvcDecoderGetDefaultCodecCalls();
    RuxSvcDecoder* d = nullptr;
};

// Waits (polling, with a generous deadline) until the dispatcher has taken every packet.
void WaitIdle(RuxSvcDecoder* d)
{
    for (int i = 0; i < 60000; ++i)
    {
        {
            rux::svcdecoder::Lock lock(d);
            if (d->pendingDispatches == 0 && d->packetsDecoding == 0)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::abort();
}

void ProbeJumpFlood(const uint8_t* data, size_t size)
{
    RuxFuzzInput in(data, size);
    uint16_t seq = in.U16();
    uint32_t ts = in.U32();
    const uint8_t every = static_cast<uint8_t>(1 + in.U8() % 8);
    const uint8_t flood = static_cast<uint8_t>(1 + in.U8() % 8);
    uint32_t x = in.U32() | 1;
    const bool shifted = (in.U8() & 1) != 0;
    // More than 60 s of 90 kHz either way; a whole window to half the numbers ahead, or the
    // genuine number itself (a copy with only its timestamp moved).
    const auto jumpOf = [](uint32_t r) { return 5400001u + r % 0x7F000000u; };
    const auto aheadOf = [](uint32_t r) { return static_cast<uint16_t>(1024 + r % 31744); };
    const uint32_t shiftJump = jumpOf(x >> 2);
    const uint16_t shiftAhead = aheadOf(x >> 8);
    const bool shiftUp = (x & 1) != 0;
    const bool shiftSeq = (x & 2) != 0;
    RuxTestClock clock;
    LogCapture log("info debug@RuxH264SvcDecoderPlugIn");  // its retransmission line is DEBUG
    const uint32_t scriptStart = x;
    Script script{scriptStart};
    ProbeDecoder probe(&script, ScriptedDecode);
    const RuxDecoderPlugInOps* ops = probe.ops;
    RuxDecoder* decoder = probe.decoder;
    RuxSvcDecoder* d = probe.d;
    Receive(ops, decoder, seq, ts, BaseLayerStap(0, true));
    WaitIdle(d);
    const uint64_t generation = d->generation;
    std::vector<std::string> genuine;  // each genuine packet as the retransmission line names it
    for (uint8_t k = 1; k < 200; ++k)
    {
        ++seq;
        ts += 3000;
        const std::vector<uint8_t> bytes = BaseLayerStap(k);
        Receive(ops, decoder, seq, ts, bytes);
        genuine.push_back("seq=" + std::to_string(seq) + " (timestamp " + std::to_string(ts) +
                          ") is a retransmission");
        if (k % every != 0)
            continue;
        for (uint8_t f = 0; f < flood; ++f)
        {
            x = x * 1103515245u + 12345u;
            const uint32_t jump = shifted ? shiftJump : jumpOf(x >> 2);
            const uint16_t ahead = shifted ? shiftAhead : aheadOf(x >> 8);
            const bool up = shifted ? shiftUp : (x & 1) != 0;
            const bool moved = shifted ? shiftSeq : (x & 2) != 0;
            const uint16_t spread = shifted ? 0 : static_cast<uint16_t>(f * 3);
            Receive(ops, decoder, static_cast<uint16_t>(moved ? seq + ahead + spread : seq),
                    up ? ts + jump : ts - jump, bytes);
        }
    }
    WaitIdle(d);
    RuxFuzzCheck(script.state != scriptStart);  // the genuine stream was decoded
    RuxFuzzCheck(d->generation == generation);
    RuxFuzzCheck(log.CountContaining(RUX_LOG_WARNING, "Huge timestamp jump") == 0);
    RuxFuzzCheck(log.CountContaining(RUX_LOG_INFO, "too old for receive cache") == 0);
    RuxFuzzCheck(log.CountContaining(RUX_LOG_INFO, "due to validation failure") == 0);
    // A copy at a genuine number is one (it came after the genuine packet); a genuine one never.
    for (const std::string& message : log.Messages(RUX_LOG_DEBUG, "is a retransmission"))
        for (const std::string& line : genuine)
            RuxFuzzCheck(message.find(line) == std::string::npos);
    RuxFuzzCheck(log.CountContaining(RUX_LOG_INFO, "Holding back RTP packet") <= 2);
    probe.Close();
}
void ProbeForgedRun(const uint8_t* data, size_t size)
{
    RuxFuzzInput in(data, size);
    size_t skipped = 0;
    in.Take(8, &skipped);  // past the bytes the jump flood reads first
    uint16_t seq = in.U16();
    uint32_t ts = in.U32();
    const uint16_t offset = static_cast<uint16_t>(1024 + in.U16() % (65536 - 2 * 1024 + 1));
    const uint8_t length = static_cast<uint8_t>(2 + in.U8() % 63);
    const uint8_t before = static_cast<uint8_t>(1 + in.U8() % 100);
    RuxTestClock clock;
    LogCapture log("info debug@RuxH264SvcDecoderPlugIn");
    uint64_t decoded = 0;
    ProbeDecoder probe(&decoded, CountedDecode);
    const RuxDecoderPlugInOps* ops = probe.ops;
    RuxDecoder* decoder = probe.decoder;
    RuxSvcDecoder* d = probe.d;
    const uint32_t first = ts;
    Receive(ops, decoder, seq, ts, BaseLayerStap(0, true));
    for (uint8_t k = 1; k <= before; ++k)
        Receive(ops, decoder, ++seq, ts += 3000, BaseLayerStap(k));
    for (uint8_t f = 0; f < length; ++f)
    {
        const uint8_t k = static_cast<uint8_t>(f % before);
        Receive(ops, decoder, static_cast<uint16_t>(seq + 1 + f + offset), first + 3000u * k,
                BaseLayerStap(k));
    }
    for (int n = 0; n < 3; ++n) Receive(ops, decoder, ++seq, ts += 3000, BaseLayerStap(0));
    WaitIdle(d);
    clock.AdvanceSeconds(2);  // past the rate limit of the messages counted
    const size_t tooOld = log.CountContaining(RUX_LOG_INFO, "too old for receive cache");
    const size_t retransmissions = log.CountContaining(RUX_LOG_DEBUG, "is a retransmission");
    Receive(ops, decoder, ++seq, ts += 3000, BaseLayerStap(0, true));
    WaitIdle(d);
    const uint64_t decodes = decoded;
    for (uint8_t k = 1; k <= 100; ++k) Receive(ops, decoder, ++seq, ts += 3000, BaseLayerStap(k));
    WaitIdle(d);
    // The newest frame waits for the next one to show it complete.
    RuxFuzzCheck(decoded - decodes >= 99);
    RuxFuzzCheck(log.CountContaining(RUX_LOG_INFO, "too old for receive cache") == tooOld);
    RuxFuzzCheck(log.CountContaining(RUX_LOG_DEBUG, "is a retransmission") == retransmissions);
    probe.Close();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!RuxH264PlugInInitialize())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    RuxFuzzInput in(data, size);
    const uint8_t mode = in.U8();
    const bool avc = mode & 1;
    const bool real = mode & 2;
    RuxTestAllocator heap;
    heap.refuseAbove(kBlockCap);
    {
        RuxAllocator* allocator = heap.get();
        RuxSource source;
        RuxSourceConstruct(&source, (mode & 4) ? RUX_SOURCETYPE_APPLICATION : RUX_SOURCETYPE_VIDEO,
                           1, RuxAllocatorGetDefault());
        RuxMedia codec;
        RuxMediaConstruct(&codec, 96, avc ? "H264" : "H264-SVC", RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&codec, 90000);
        RuxRecordingReceiver receiver;
        receiver.boolResult = false;
        receiver.source = &source;
        const RuxDecoderPlugInOps* ops = RuxH264SvcDecoderPlugInGetOps();
        RuxDecoder* decoder = ops->create(&source, &codec, receiver.Get(), nullptr, allocator);
        Script script{mode};
        RuxSvcDecoderCodecCalls calls = *RuxSvcDecoderGetDefaultCodecCalls();
        if (decoder && !real)
        {
            calls.context = &script;
            calls.decode = ScriptedDecode;
            calls.abandonPicture = ScriptedAbandon;
            RuxH264SvcDecoderPlugInFromDecoder(decoder)->baseSvcDecoder.codecCalls = &calls;
        }
        uint16_t seq = in.U16();
        uint32_t ts = static_cast<uint32_t>(in.U16()) << 16;
        while (decoder && !in.Empty())
        {
            // Per packet: a sequence step and a timestamp step (both signed), a length and the
            // payload.
            seq = static_cast<uint16_t>(seq + static_cast<int8_t>(in.U8()));
            const uint8_t tsStep = in.U8();
            ts += tsStep & 0x80 ? static_cast<uint32_t>(static_cast<int8_t>(tsStep)) * 3000u
                                : tsStep * 1500u;
            if (tsStep == 0x7F)
                ts += 6000000;  // a jump past the cache's timestamp window
            const size_t length = in.U16() % 1500;
            size_t take = 0;
            const uint8_t* bytes = in.Take(length, &take);
            RuxRtpHeader header;
            RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
            RuxRtpHeaderSetSequenceNumber(&header, seq);
            RuxRtpHeaderSetTimestamp(&header, ts);
            RuxMediaPayload payload;
            RuxMediaPayloadConstruct(&payload, RuxAllocatorGetDefault());
            RuxMediaDescription description;
            RuxMediaDescriptionConstructFromBytes(&description, RUX_MEDIA_PAYLOAD_KEY_PKT, bytes,
                                                  take, RuxAllocatorGetDefault());
            RuxMediaPayloadInsertDescription(&payload, RUX_MEDIA_PAYLOAD_KEY_PKT, &description);
            RuxMediaDescriptionDestruct(&description);
            ops->receivePacket(decoder, &header, &payload);
            RuxMediaPayloadDestruct(&payload);
            RuxRtpHeaderDestruct(&header);
        }
        if (decoder)
            ops->destroy(decoder);
        RuxMediaDestruct(&codec);
        RuxSourceDestruct(&source);
    }
    if (heap.liveBlocks() != 0 || heap.badFrees() != 0)
        std::abort();
    ProbeJumpFlood(data, size);
    ProbeForgedRun(data, size);
    return 0;
}
