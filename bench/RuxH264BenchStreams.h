// What the H.264 decoding benchmarks share: libx264 streams made with ffmpeg into the build tree on
// the first run (nothing is downloaded), ffmpeg's own single-threaded decode time of a stream as
// the yardstick, CPU clocks, and the decoder fed from memory NAL unit by NAL unit as the front end
// feeds it (a timestamp per picture, the picture taken after each completed one).
//
// A program including it defines RUX_BENCH_FFMPEG and RUX_BENCH_STREAM_DIR.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RuxH264Decoder.h"

namespace rux::bench
{
struct H264StreamKind
{
    const char* name;
    const char* profile;
    const char* params;  // -x264-params
    const char* size;    // lavfi testsrc2 size, "1280x720"
    uint32_t frames;
};

inline std::string H264StreamPath(const H264StreamKind& kind)
{
    return std::string(RUX_BENCH_STREAM_DIR) + "/" + kind.name + ".264";
}

// One encoder thread, so the stream is the same on every machine; kept once made.
inline bool MakeH264Stream(const H264StreamKind& kind)
{
    const std::string path = H264StreamPath(kind);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return true;
    mkdir(RUX_BENCH_STREAM_DIR, 0755);
    const std::string command = std::string(RUX_BENCH_FFMPEG) +
                                " -v error -nostdin -f lavfi -i testsrc2=size=" + kind.size +
                                ":rate=30 -frames:v " + std::to_string(kind.frames) +
                                " -pix_fmt yuv420p -c:v libx264 -threads 1 -profile:v " +
                                kind.profile + " -x264-params " + kind.params + " -f h264 -y " +
                                path + ".part && mv " + path + ".part " + path;
    return std::system(command.c_str()) == 0;
}

// ffmpeg's frame rate on the stream: frames over its user time ("bench: utime=...s"), best of 3;
// 0 when ffmpeg gave no time.
inline double FfmpegFps(const H264StreamKind& kind)
{
    double best = 0;
    for (int run = 0; run < 3; ++run)
    {
        const std::string command = std::string(RUX_BENCH_FFMPEG) +
                                    " -hide_banner -nostats -nostdin -threads 1 -benchmark -i " +
                                    H264StreamPath(kind) + " -f null - 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return 0;
        char line[512];
        double utime = 0;
        while (fgets(line, sizeof line, pipe))
            if (const char* at = std::strstr(line, "bench: utime="))
                utime = std::atof(at + 13);
        if (pclose(pipe) != 0 || utime <= 0)
            return 0;
        best = std::max(best, kind.frames / utime);
    }
    return best;
}

inline double CpuSeconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
inline double ThreadCpuSeconds()
{
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}
inline double ProcessCpuSeconds()
{
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

inline uint8_t H264NalType(const std::vector<uint8_t>& unit)
{
    return unit[0] & 0x1F;
}

// A slice whose first_mb_in_slice is 0 (ue(v) code "1") opens a picture.
inline bool H264OpensPicture(const std::vector<uint8_t>& unit)
{
    const uint8_t type = H264NalType(unit);
    return (type == 1 || type == 5) && unit.size() > 1 && (unit[1] & 0x80) != 0;
}

// Decodes the units on a constructed decoder; answers the pictures taken, or -1 on a failing unit.
// timestamp advances by 3000 per picture.
inline int DecodeH264Units(RuxH264Decoder* decoder, const std::vector<std::vector<uint8_t>>& units,
                           uint32_t& timestamp, RuxAllocator* allocator)
{
    RuxYuv420Image image;
    RuxYuv420ImageConstructDefault(&image, allocator);
    RuxH264DecodedImageInfo info;
    RuxH264DecodedImageInfoConstructDefault(&info);
    int pictures = 0;
    for (const std::vector<uint8_t>& unit : units)
    {
        if (H264OpensPicture(unit))
            timestamp += 3000;
        uint32_t layerOut = 0;
        if (RuxH264DecoderDecode(decoder, unit.data(), unit.size(), 1, timestamp, &layerOut) != 0)
        {
            pictures = -1;
            break;
        }
        uint8_t interpolated = 0;
        if (layerOut == 1 &&
            RuxH264DecoderGetYuv420Image(decoder, 0, &image, &info, &interpolated) == 0)
        {
            benchmark::DoNotOptimize(image.y);
            ++pictures;
        }
    }
    RuxH264DecodedImageInfoDestruct(&info);
    RuxYuv420ImageDestruct(&image);
    return pictures;
}
}  // namespace rux::bench
