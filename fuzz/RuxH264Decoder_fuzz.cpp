// Fuzzes the whole decoder (one layer or two) with Annex B streams from the network: the units are
// fed one by one as the front end feeds them (bare, a new timestamp at each slice that opens a
// picture, the picture taken after each completed one), or the buffer is handed over whole to an
// Annex B decoder, as the first byte chooses. The decoder's allocator refuses blocks above 32 MiB,
// as a memory-limited process would, so a huge SPS must give status 3 rather than exhaust memory.
// AddressSanitizer and UBSan check every access; every block must come back, with its size.
//
// Seeds: the decoder tests' stream fixture writes its streams into the build tree; its script
// copies them into a corpus directory, each behind the first byte that feeds it unit by unit to
// a decoder of one layer (0), or of two layers for the scalable streams (2), at most 60000 bytes:
//   ctest --test-dir build/test -R H264DecoderTestStreams
//   /usr/bin/python3 SDK/Rux/Video/H264/Codec/Decoder/testing/RuxH264MakeTestStreams.py seeds
//     build/test/SDK/Rux/Video/H264/Codec/Decoder/teststreams /tmp/h264dec-corpus
//   build/fuzz/fuzz/RuxH264Decoder_fuzz -dict=fuzz/RuxH264Decoder_fuzz.dict
//     -max_len=60001 -max_total_time=300 /tmp/h264dec-corpus
// (each command on one line)
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "RuxH264Decoder.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr size_t kBlockCap = size_t{32} << 20;

struct Unit
{
    const uint8_t* data;
    size_t size;
};

// The units between 00 00 01 start codes, without the trailing zero bytes of the next code.
std::vector<Unit> SplitAnnexB(const uint8_t* data, size_t size)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Unit> units;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
        while (end > starts[k] && data[end - 1] == 0) --end;
        units.push_back({data + starts[k], end - starts[k]});
    }
    return units;
}

void TakePictures(RuxH264Decoder* decoder, uint32_t layers)
{
    for (uint32_t layer = 0; layer < layers; ++layer)
    {
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, RuxAllocatorGetDefault());
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        RuxH264DecoderGetYuv420Image(decoder, layer, &image, &info, &interpolated);
        if (interpolated)
            RuxH264DecoderGetYuv420Image(decoder, layer, &image, &info, &interpolated);
        RuxYuv420ImageDestruct(&image);
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!RuxH264DecoderInitialize())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const bool whole = mode & 1;
    const uint32_t layers = 1 + ((mode >> 1) & 1);
    RuxTestAllocator heap;
    heap.refuseAbove(kBlockCap);
    {
        RuxH264DecCfg cfg;
        RuxH264DecCfgConstruct(&cfg);
        cfg.maxThreads = 2;
        cfg.maxSLyrs = layers;
        cfg.maxDRFrames = 1 + ((mode >> 2) & 1);
        cfg.annexB = whole;
        cfg.interpolationType = (mode >> 3) & 1;
        std::unique_ptr<RuxH264Decoder> storage(new RuxH264Decoder);
        RuxH264Decoder* decoder = RuxH264DecoderConstruct(storage.get(), &cfg, heap.get());
        if (!decoder)
            return 0;
        const uint8_t refPathMask = (mode >> 4) & 1;
        uint32_t layerOut = 0;
        if (whole)
        {
            RuxH264DecoderDecode(decoder, data + 1, size - 1, 1, 3000, &layerOut);
            TakePictures(decoder, layers);
        }
        else
        {
            uint32_t timestamp = 0;
            for (const Unit& unit : SplitAnnexB(data + 1, size - 1))
            {
                const uint8_t type = unit.size ? unit.data[0] & 31 : 0;
                if ((type == 1 || type == 5) && unit.size > 1 && (unit.data[1] & 0x80))
                    timestamp += 3000;
                const uint8_t refPath = !(refPathMask && (timestamp / 3000) % 2);
                RuxH264DecoderDecode(decoder, unit.data, unit.size, refPath, timestamp, &layerOut);
                if (layerOut != 0)
                    TakePictures(decoder, layers);
            }
        }
        RuxH264DecoderDestruct(decoder);
    }
    if (heap.liveBlocks() != 0 || heap.badFrees() != 0)
        std::abort();
    return 0;
}
