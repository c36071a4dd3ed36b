// Fuzzes the decoder plug-in with sequences of RTP packets from the network: sequence numbers,
// timestamps and payloads all come from the input, so the receive cache, its checks, the
// dispatcher, the packet tracker and the layer state see reordering, duplicates, jumps, wraps and
// malformed STAP-A, FU-A, PACSI and SEI units. The first byte picks the codec ("H264" or
// "H264-SVC") and whether the real H.264 decoder runs or a scripted one answers chosen statuses
// and layer counts. The plug-in's allocator refuses blocks above 32 MiB, as a memory-limited
// process would; every block must come back when the plug-in is deleted.
//   cmake --preset fuzz && cmake --build build/fuzz --target RuxH264SvcDecoderPlugIn_fuzz
//   build/fuzz/fuzz/RuxH264SvcDecoderPlugIn_fuzz -max_len=20000 -max_total_time=60
#include <cstdint>
#include <cstdlib>

#include "RuxClientTesting.h"
#include "RuxFuzzInput.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"
#include "RuxTestAllocator.h"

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
    return 0;
}
