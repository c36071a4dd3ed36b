// A driver for profiling our encoder alone: codes a raw I420 file with the configuration of
// RuxH264EncodeCompare_bench (one spatial layer, default layer configuration, rate control at the
// given rate with QP 15..51, graceful degradation off, one thread) and a fixed idr_pic_id, so
// that two builds can be compared byte for byte and under `perf record`.
//
// Run: RuxH264EncodeProfile <in.yuv> <width> <height> <kbps> [out.264]
// Prints frames, CPU seconds, frames per CPU second and the stream's size.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "RuxH264EncSliceTasks.h"
#include "RuxH264EncStreamSupport.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxMallocAllocator.h"
#include "RuxYuv420Image.h"

namespace
{
using rux::h264stream::Bytes;
using rux::h264stream::CopyFrame;

double CpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool FixedRandom(void* bytes, size_t size)
{
    std::memset(bytes, 0x5A, size);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: %s in.yuv width height kbps [out.264]\n", argv[0]);
        return 2;
    }
    const uint32_t width = static_cast<uint32_t>(std::atoi(argv[2]));
    const uint32_t height = static_cast<uint32_t>(std::atoi(argv[3]));
    const uint32_t kbps = static_cast<uint32_t>(std::atoi(argv[4]));
    // Frames are read one at a time: the profile then shows the encoder, not the filling and
    // faulting-in of a buffer the size of the whole file.
    std::ifstream in(argv[1], std::ios::binary);
    const size_t frameBytes = size_t{width} * height * 3 / 2;
    Bytes frame(frameBytes);
    const auto readFrame = [&]
    {
        return in.read(reinterpret_cast<char*>(frame.data()),
                       static_cast<std::streamsize>(frame.size()))
                   .gcount() == static_cast<std::streamsize>(frame.size());
    };
    if (width == 0 || height == 0 || kbps == 0 || !readFrame())
    {
        std::fprintf(stderr, "bad arguments or short input\n");
        return 2;
    }
    RuxH264EncoderInitialize();
    RuxAllocator* heap = RuxMallocAllocatorGetDefault();
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, width, height);
    cfg.numThreads = 1;
    cfg.startCodes = 1;
    cfg.gd.enable = 0;
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    RuxH264EncSLyrCfg* layers[] = {&layer, nullptr};
    auto storage = std::make_unique<RuxH264Encoder>();
    RuxH264Encoder* x =
        RuxH264EncoderConstructWithRandom_(storage.get(), &cfg, layers, heap, FixedRandom);
    if (!x || RuxH264EncoderSetFrameRate(x, 30) != 0 || RuxH264EncoderSetBitRate(x, kbps) != 0 ||
        RuxH264EncoderSetQp(x, 0, 0, 15, 51) != 0)
    {
        std::fprintf(stderr, "encoder refused the configuration\n");
        return 1;
    }
    // One slice task, so the units come in stream order.
    RuxH264EncTestSink sink(4 << 20);
    Bytes stream;
    for (uint32_t i = 0; i < x->numParamSets[0]; ++i)
        stream.insert(stream.end(), x->paramSetNal[0][i].data,
                      x->paramSetNal[0][i].data + x->paramSetNal[0][i].length);
    RuxYuv420Image image;
    if (!RuxYuv420ImageConstruct(&image, width, height, nullptr, heap))
        return 1;
    uint32_t frames = 0;
    double cpu = 0;
    do
    {
        CopyFrame(frame.data(), width, height, &image);
        const uint32_t kinds[RUX_H264_MAX_SLYRS] = {frames == 0 ? 3u : 0u};
        const double start = CpuSeconds();
        const uint32_t status =
            RuxH264EncoderEncodeFromYuv420Image(x, kinds, &image, RuxH264EncTestSink::Lend,
                                                RuxH264EncTestSink::Deliver, &sink, 0, nullptr, 0);
        cpu += CpuSeconds() - start;
        if (status != 0)
        {
            std::fprintf(stderr, "picture %u failed with %u\n", frames, status);
            return 1;
        }
        for (const auto& unit : sink.units)
            stream.insert(stream.end(), unit.second.begin(), unit.second.end());
        sink.units.clear();
        ++frames;
    } while (readFrame());
    std::printf("%u frames, %.3f CPU s, %.1f fps, %zu bytes\n", frames, cpu, frames / cpu,
                stream.size());
    if (argc > 5)
    {
        std::ofstream out(argv[5], std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    RuxYuv420ImageDestruct(&image);
    RuxH264EncoderDestruct(x);
    return 0;
}
