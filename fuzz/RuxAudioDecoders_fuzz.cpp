// Fuzzes the audio decoder plug-ins (PCMU, Speex narrowband mono and wideband stereo, RED over
// PCMU and Speex) with arbitrary packets: each input is a decoder choice byte, then packets of
// {sequence (2 bytes), timestamp (4), length (1), payload}. AddressSanitizer and UBSan check every
// access; frames are delivered to a recording receiver.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "RuxAudioPlugInTesting.h"
#include "RuxG711PlugIn.h"
#include "RuxRedPlugIn.h"
#include "RuxSpeexPlugIn.h"

namespace
{
struct Codecs
{
    TestCodec pcmu{0, "PCMU", 8000, 1, RuxAllocatorGetDefault()};
    TestCodec speexNarrow{98, "SPEEX", 8000, 1, RuxAllocatorGetDefault()};
    TestCodec speexStereo{99, "SPEEX", 16000, 2, RuxAllocatorGetDefault()};
    TestCodec red{100, "RED", 8000, 1, RuxAllocatorGetDefault(), {0, 98, 0}};
};

uint32_t Read(const uint8_t*& data, size_t& size, size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes && size > 0; ++i, --size) value = value << 8 | *data++;
    return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Codecs* codecs = []
    {
        if (!RuxRedPlugInInitialize() || !RuxSpeexPlugInInitialize())
            std::abort();
        return new Codecs;
    }();
    if (size == 0)
        return 0;
    const RuxMedia* choices[] = {&codecs->pcmu.media, &codecs->speexNarrow.media,
                                 &codecs->speexStereo.media, &codecs->red.media};
    const RuxDecoderPlugInOps* tables[] = {
        RuxG711DecoderPlugInGetOps(), RuxSpeexDecoderPlugInGetOps(), RuxSpeexDecoderPlugInGetOps(),
        RuxRedDecoderPlugInGetOps()};
    const size_t choice = *data++ % 4;
    --size;

    KeepingReceiver receiver;
    receiver.plugIns = {{0, RuxG711DecoderPlugInGetOps(), &codecs->pcmu.media},
                        {98, RuxSpeexDecoderPlugInGetOps(), &codecs->speexNarrow.media}};
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxDecoder* decoder = RuxDecoderCreate(tables[choice], nullptr, choices[choice], receiver.Get(),
                                           nullptr, allocator);
    if (!decoder)
        std::abort();
    while (size > 0)
    {
        const auto sequence = static_cast<uint16_t>(Read(data, size, 2));
        const uint32_t timestamp = Read(data, size, 4);
        const size_t length = std::min<size_t>(Read(data, size, 1) * 4u, size);
        TestPacket packet(sequence, timestamp, std::vector<uint8_t>(data, data + length),
                          allocator);
        data += length;
        size -= length;
        RuxDecoderReceivePacket(decoder, &packet.header, &packet.payload);
    }
    RuxDecoderRelease(decoder);
    return 0;
}
