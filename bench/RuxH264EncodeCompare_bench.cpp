// Our encoder beside libopenh264's and libx264 on the same inputs: 300 frames at 30 fps of lavfi
// testsrc2, mandelbrot and a still desktop-like picture (a desktop with two windows, text and a
// table grid drawn with drawbox, drawgrid and drawtext), at 640x360 (500 kbps) and 1280x720
// (1500 kbps), each with one and four threads. The inputs are rendered with ffmpeg into the build
// tree on the first run (nothing is downloaded).
//
// - ours: one spatial layer through the C API, the default layer configuration (CAVLC, its
//   temporal layering), rate control at the bitrate with the QP free up to 51, graceful
//   degradation off so that no frame is dropped; one slice per slice task.
// - libopenh264 through its installed C++ interface (wels/codec_api.h): one spatial and one
//   temporal layer, RC_BITRATE_MODE at the same bitrate, frame skipping off, no B frames (it has
//   none); a single slice on one thread, one slice per thread on four.
// - libx264 as `ffmpeg -c:v libx264 -preset superfast -tune zerolatency -bf 0 -b:v <rate>`,
//   with -threads 1 or 4.
//
// Every encoder's output is decoded by ffmpeg and compared with the source by its psnr filter
// (PSNR of the mean squared error over the 300 frames; a stream that does not decode to 300
// frames is an error). The bit rate counts every byte of the stream, parameter sets included, over
// its 10 seconds; ours is sent as the plug-in's single-layer mode sends it, without prefix units.
//
// The machine is shared, so the encoders run in rounds, ours, libopenh264 and libx264 one after
// the other in each round (RUX_BENCH_ROUNDS, 3 by default), and each figure is the median over
// the rounds. RUX_BENCH_ME_METHOD=1 (or 0) runs ours with the diamond (or full) search and the
// ordinary rate control instead of the hierarchical search and the rate control built on it.
// Frame rates: with one thread, frames per second of CPU time of the process (ours
// and libopenh264 around their encode calls, ffmpeg's user + system time, which includes its
// start and the reading of the raw input); with four threads, frames per second of wall time.
//
// Counters, per encoder (ours, o264, x264): Fps, CpuFps (frames per CPU second, also with four
// threads), Kbps, Psnr (luma) and PsnrAvg (the three planes);
// fpsRatio (ours / libopenh264), dPsnr (ours - libopenh264, luma), dKbps (ours / libopenh264
// rate - 1). Each case also prints one table row on stderr: fps / kbps / luma PSNR per encoder,
// with four threads "wall fps (CPU fps)".
//
// Run: taskset -c 4-7 build/bench/bench/RuxH264EncodeCompare_bench   (cmake --preset bench &&
// cmake --build build/bench --target RuxH264EncodeCompare_bench); --benchmark_filter picks cases.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxH264EncSliceTasks.h"
#include "RuxH264EncStreamSupport.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxMallocAllocator.h"
#include "RuxYuv420Image.h"

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFrames = 300, kFps = 30;

struct Content
{
    const char* name;
    // The lavfi source for a size, "%s" standing for WxH.
    const char* graph;
};

// The desktop is drawn at 1280x720 and scaled, as a shared screen is sent at a lower size; the
// table's grid is drawn on its own and laid over the editor window.
constexpr const char* kDesktop =
    "color=c=white:size=680x260:rate=30,drawgrid=w=85:h=26:t=1:color=0xb0b0b0[table];"
    "color=c=0x2d5a88:size=1280x720:rate=30,"
    "drawbox=x=60:y=50:w=720:h=460:color=0xf4f4f4:t=fill,"
    "drawbox=x=60:y=50:w=720:h=28:color=0x3c3c3c:t=fill,"
    "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=15:"
    "fontcolor=white:x=72:y=56:text='Quarterly report - Editor',"
    "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=14:"
    "fontcolor=0x202020:line_spacing=6:x=80:y=96:text='The first quarter closed with revenue "
    "of 4.2 million, up 12 percent.\nCosts held flat while the team grew by three people.\nThe "
    "second quarter starts with two launches and the annual review.\nOpen items\\: hiring plan, "
    "office move, new build server.\nNext meeting on Tuesday at 10\\:30 in the small room.'[desk];"
    "[desk][table]overlay=x=80:y=230,"
    "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf:fontsize=13:"
    "fontcolor=black:line_spacing=13:x=86:y=237:text='Region   Q1       Q2       Q3       "
    "Q4\nNorth    1204     1330     1298     1411\nSouth     987     1012     1100     "
    "1154\nEast     1530     1498     1602     1688\nWest      876      903      944      "
    "991\nTotal    4597     4743     4944     5244',"
    "drawbox=x=840:y=140:w=380:h=470:color=0xe8e8e8:t=fill,"
    "drawbox=x=840:y=140:w=380:h=28:color=0x505050:t=fill,"
    "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=15:"
    "fontcolor=white:x=852:y=146:text='Chat',"
    "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=13:"
    "fontcolor=0x101010:line_spacing=10:x=852:y=186:text='Anna\\: can everyone see my "
    "screen?\nBen\\: yes, the report is readable\nAnna\\: good, page two next\nCarl\\: one "
    "moment, joining from the car\nBen\\: the numbers for West look low\nAnna\\: they are "
    "from last week',"
    "drawbox=x=0:y=688:w=1280:h=32:color=0x202020:t=fill,"
    "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:fontsize=14:"
    "fontcolor=0xdddddd:x=1180:y=696:text='10\\:42',"
    "scale=%s:flags=bicubic[out0]";

constexpr Content kContents[] = {
    {"testsrc2", "testsrc2=size=%s:rate=30"},
    {"mandelbrot", "mandelbrot=size=%s:rate=30"},
    {"desktop", kDesktop},
};

struct Shape
{
    uint32_t width, height, kbps;
};
constexpr Shape kShapes[] = {{640, 360, 500}, {1280, 720, 1500}};

size_t FrameBytes(const Shape& s)
{
    return size_t{s.width} * s.height * 3 / 2;
}

std::string SizeText(const Shape& s)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

std::string InputPath(const Content& c, const Shape& s)
{
    return std::string(RUX_BENCH_STREAM_DIR) + "/" + c.name + "_" + SizeText(s) + "_300.yuv";
}

// RUX_BENCH_ME_METHOD: our motion search on every temporal layer, 2 (hierarchical, the
// default), 1 (diamond) or 0 (full).
uint32_t MeMethod()
{
    const char* text = std::getenv("RUX_BENCH_ME_METHOD");
    const int method = text ? std::atoi(text) : 2;
    return method >= 0 && method <= 2 ? static_cast<uint32_t>(method) : 2;
}

// The streams and PSNR logs of a run, kept for a look; a folder per search, so that runs of the
// two configurations side by side do not share files.
std::string WorkPath(const std::string& name)
{
    const std::string folder =
        std::string(RUX_BENCH_STREAM_DIR) + "/out-me" + std::to_string(MeMethod());
    mkdir(RUX_BENCH_STREAM_DIR, 0755);
    mkdir(folder.c_str(), 0755);
    return folder + "/" + name;
}

bool MakeInput(const Content& c, const Shape& s)
{
    const std::string path = InputPath(c, s);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == FrameBytes(s) * kFrames)
        return true;
    mkdir(RUX_BENCH_STREAM_DIR, 0755);
    std::string graph = c.graph;
    graph.replace(graph.find("%s"), 2, SizeText(s));
    const std::string command = std::string(RUX_BENCH_FFMPEG) +
                                " -v error -nostdin -f lavfi -i \"" + graph +
                                "\" -frames:v 300 -pix_fmt yuv420p -f rawvideo -y " + path +
                                ".part && mv " + path + ".part " + path;
    return std::system(command.c_str()) == 0;
}

bool LoadInput(const std::string& path, size_t bytes, Bytes* out)
{
    std::ifstream in(path, std::ios::binary);
    out->resize(bytes);
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(bytes)));
}

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// What one encoder run gave: the stream a decoder is fed, every byte it counts, and its times.
struct Run
{
    Bytes stream;
    size_t bytes = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    std::string error;
};

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every thread of the process: the encoders' own worker threads included.
double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Run CodeOurs(const Bytes& input, const Shape& s, uint32_t threads)
{
    Run run;
    RuxAllocator* heap = RuxMallocAllocatorGetDefault();
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, s.width, s.height);
    cfg.numThreads = threads;
    cfg.startCodes = 1;
    cfg.gd.enable = 0;
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    // The default rate control takes its picture complexity from the hierarchical search; with
    // another search it takes the ordinary one's.
    if (const uint32_t method = MeMethod(); method != 2)
    {
        for (RuxH264EncTLyrCfg& t : layer.tLyr) t.me.search.meMethod = method;
        layer.qLyr[0].rc.rcMethod = 1;
    }
    RuxH264EncSLyrCfg* layers[] = {&layer, nullptr};
    auto storage = std::make_unique<RuxH264Encoder>();
    RuxH264Encoder* x = RuxH264EncoderConstruct(storage.get(), &cfg, layers, heap);
    if (!x)
    {
        run.error = "our encoder was not built: " + std::to_string(storage->lastStatus);
        return run;
    }
    std::unique_ptr<RuxH264Encoder, void (*)(RuxH264Encoder*)> owner(x, RuxH264EncoderDestruct);
    if (RuxH264EncoderSetFrameRate(x, kFps) != 0 || RuxH264EncoderSetBitRate(x, s.kbps) != 0 ||
        RuxH264EncoderSetQp(x, 0, 0, 15, 51) != 0)
    {
        run.error = "our encoder refused the rate settings";
        return run;
    }
    for (uint32_t i = 0; i < x->numParamSets[0]; ++i)
    {
        const RuxDataBuffer& nal = x->paramSetNal[0][i];
        run.stream.insert(run.stream.end(), nal.data, nal.data + nal.length);
    }
    RuxYuv420Image image;
    if (!RuxYuv420ImageConstruct(&image, s.width, s.height, nullptr, heap))
    {
        run.error = "no input image";
        return run;
    }
    std::unique_ptr<RuxYuv420Image, void (*)(RuxYuv420Image*)> imageOwner(&image,
                                                                          RuxYuv420ImageDestruct);
    // One large buffer per slice task, so that a slice is never cut by the buffer size.
    RuxH264EncTestSink sink(4 << 20);
    for (uint32_t n = 0; n < kFrames; ++n)
    {
        rux::h264stream::CopyFrame(input.data() + n * FrameBytes(s), s.width, s.height, &image);
        const uint32_t kinds[RUX_H264_MAX_SLYRS] = {n == 0 ? 3u : 0u};
        const double cpu = ProcessCpuSeconds();
        const double wall = WallSeconds();
        const uint32_t status =
            RuxH264EncoderEncodeFromYuv420Image(x, kinds, &image, RuxH264EncTestSink::Lend,
                                                RuxH264EncTestSink::Deliver, &sink, 0, nullptr, 0);
        run.wallSeconds += WallSeconds() - wall;
        run.cpuSeconds += ProcessCpuSeconds() - cpu;
        if (status != 0)
        {
            run.error =
                "our picture " + std::to_string(n) + " failed with " + std::to_string(status);
            return run;
        }
        if (RuxH264EncoderIsFrameDroppedByGd(x))
        {
            run.error = "our picture " + std::to_string(n) + " was dropped";
            return run;
        }
        std::stable_sort(sink.units.begin(), sink.units.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& unit : sink.units)
            run.stream.insert(run.stream.end(), unit.second.begin(), unit.second.end());
        sink.units.clear();
    }
    run.bytes = run.stream.size();
    return run;
}

Run CodeOpenH264(const Bytes& input, const Shape& s, uint32_t threads)
{
    Run run;
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
    {
        run.error = "libopenh264 gave no encoder";
        return run;
    }
    std::unique_ptr<ISVCEncoder, void (*)(ISVCEncoder*)> owner(encoder, WelsDestroySVCEncoder);
    int traceLevel = WELS_LOG_ERROR;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &traceLevel);
    SEncParamExt param;
    encoder->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = static_cast<int>(s.width);
    param.iPicHeight = static_cast<int>(s.height);
    param.iTargetBitrate = static_cast<int>(s.kbps * 1000);
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = kFps;
    param.iSpatialLayerNum = 1;
    param.iTemporalLayerNum = 1;
    param.uiIntraPeriod = 0;
    param.bEnableFrameSkip = false;
    param.iMultipleThreadIdc = static_cast<unsigned short>(threads);
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = param.iPicWidth;
    layer.iVideoHeight = param.iPicHeight;
    layer.fFrameRate = kFps;
    layer.iSpatialBitrate = param.iTargetBitrate;
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    layer.sSliceArgument.uiSliceMode = threads > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = threads;
    if (encoder->InitializeExt(&param) != cmResultSuccess)
    {
        run.error = "libopenh264 refused its parameters";
        return run;
    }
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    const size_t luma = size_t{s.width} * s.height;
    for (uint32_t n = 0; n < kFrames; ++n)
    {
        uint8_t* frame = const_cast<uint8_t*>(input.data()) + n * FrameBytes(s);
        SSourcePicture picture{};
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = param.iPicWidth;
        picture.iPicHeight = param.iPicHeight;
        picture.iStride[0] = param.iPicWidth;
        picture.iStride[1] = picture.iStride[2] = param.iPicWidth / 2;
        picture.pData[0] = frame;
        picture.pData[1] = frame + luma;
        picture.pData[2] = frame + luma + luma / 4;
        picture.uiTimeStamp = static_cast<long long>(n) * 1000 / kFps;
        SFrameBSInfo info{};
        const double cpu = ProcessCpuSeconds();
        const double wall = WallSeconds();
        const int status = encoder->EncodeFrame(&picture, &info);
        run.wallSeconds += WallSeconds() - wall;
        run.cpuSeconds += ProcessCpuSeconds() - cpu;
        if (status != cmResultSuccess)
        {
            run.error = "libopenh264 failed on picture " + std::to_string(n);
            break;
        }
        if (info.eFrameType == videoFrameTypeSkip)
        {
            run.error = "libopenh264 skipped picture " + std::to_string(n);
            break;
        }
        for (int l = 0; l < info.iLayerNum; ++l)
        {
            const SLayerBSInfo& bs = info.sLayerInfo[l];
            size_t size = 0;
            for (int i = 0; i < bs.iNalCount; ++i)
                size += static_cast<size_t>(bs.pNalLengthInByte[i]);
            run.stream.insert(run.stream.end(), bs.pBsBuf, bs.pBsBuf + size);
        }
    }
    encoder->Uninitialize();
    run.bytes = run.stream.size();
    return run;
}

// Runs a shell command and answers what it printed (stdout; redirect stderr into it), or sets
// *ok to false when it failed.
std::string Capture(const std::string& command, bool* ok)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        *ok = false;
        return out;
    }
    char line[1024];
    while (fgets(line, sizeof line, pipe)) out += line;
    *ok = pclose(pipe) == 0;
    return out;
}

double FieldAfter(const std::string& text, const char* key)
{
    const size_t at = text.rfind(key);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(key));
}

Run CodeX264(const Content& c, const Shape& s, uint32_t threads)
{
    Run run;
    const std::string out = WorkPath(std::string("x264_") + c.name + "_" + SizeText(s) + "_t" +
                                     std::to_string(threads) + ".264");
    const std::string command =
        std::string(RUX_BENCH_FFMPEG) +
        " -hide_banner -nostdin -nostats -benchmark -f rawvideo -pix_fmt yuv420p -s " +
        SizeText(s) + " -r 30 -i " + InputPath(c, s) +
        " -c:v libx264 -preset superfast -tune zerolatency -bf 0 -b:v " + std::to_string(s.kbps) +
        "k -threads " + std::to_string(threads) + " -f h264 -y " + out + " 2>&1";
    bool ok = false;
    const std::string log = Capture(command, &ok);
    const double utime = FieldAfter(log, "utime="), stime = FieldAfter(log, "stime="),
                 rtime = FieldAfter(log, "rtime=");
    if (!ok || utime < 0 || stime < 0 || rtime < 0)
    {
        run.error = "ffmpeg with libx264 failed: " + log.substr(0, 300);
        return run;
    }
    run.cpuSeconds = utime + stime;
    run.wallSeconds = rtime;
    std::ifstream in(out, std::ios::binary);
    run.stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    run.bytes = run.stream.size();
    return run;
}

struct Quality
{
    double y = 0, average = 0;
    std::string error;
};

// ffmpeg decodes the stream and its psnr filter compares it with the source frame by frame (both
// renumbered, so that the raw stream's guessed frame rate cannot pair the wrong frames).
Quality Measure(const std::string& name, const Bytes& stream, const Content& c, const Shape& s)
{
    Quality q;
    const std::string file = WorkPath(name + ".264"), stats = WorkPath(name + ".psnr");
    if (!WriteFile(file, stream))
    {
        q.error = "cannot write " + file;
        return q;
    }
    const std::string command =
        std::string(RUX_BENCH_FFMPEG) + " -hide_banner -nostdin -nostats -threads 1 -f h264 -i " +
        file + " -f rawvideo -pix_fmt yuv420p -s " + SizeText(s) + " -r 30 -i " + InputPath(c, s) +
        " -lavfi \"[0:v]settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr=stats_file=" +
        stats + "\" -f null - 2>&1";
    bool ok = false;
    const std::string log = Capture(command, &ok);
    const size_t at = log.rfind("PSNR y:");
    if (!ok || at == std::string::npos)
    {
        q.error = "ffmpeg could not compare " + name + ": " + log.substr(0, 300);
        return q;
    }
    const std::string summary = log.substr(at);
    q.y = FieldAfter(summary, "y:");
    q.average = FieldAfter(summary, "average:");
    std::ifstream in(stats);
    std::string line;
    uint32_t frames = 0;
    while (std::getline(in, line)) frames += line.rfind("n:", 0) == 0;
    if (frames != kFrames)
        q.error = name + " decoded to " + std::to_string(frames) + " frames";
    return q;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

uint32_t Rounds()
{
    const char* text = std::getenv("RUX_BENCH_ROUNDS");
    const int rounds = text ? std::atoi(text) : 3;
    return rounds > 0 ? static_cast<uint32_t>(rounds) : 3;
}

double Kbps(size_t bytes)
{
    return 8.0 * static_cast<double>(bytes) * kFps / kFrames / 1000;
}

void Compare(benchmark::State& state, const Content* c, const Shape* s, uint32_t threads)
{
    if (!MakeInput(*c, *s))
    {
        state.SkipWithError("ffmpeg could not render the input");
        return;
    }
    Bytes input;
    if (!LoadInput(InputPath(*c, *s), FrameBytes(*s) * kFrames, &input))
    {
        state.SkipWithError("the input is short");
        return;
    }
    constexpr int kEncoders = 3;
    static const char* const kNames[kEncoders] = {"ours", "o264", "x264"};
    std::array<std::vector<double>, kEncoders> seconds, cpuSeconds;
    std::array<Run, kEncoders> last;
    for (auto _ : state)
        for (uint32_t round = 0; round < Rounds(); ++round)
        {
            last[0] = CodeOurs(input, *s, threads);
            last[1] = CodeOpenH264(input, *s, threads);
            last[2] = CodeX264(*c, *s, threads);
            for (int e = 0; e < kEncoders; ++e)
            {
                if (!last[e].error.empty())
                {
                    state.SkipWithError(last[e].error.c_str());
                    return;
                }
                seconds[e].push_back(threads == 1 ? last[e].cpuSeconds : last[e].wallSeconds);
                cpuSeconds[e].push_back(last[e].cpuSeconds);
            }
        }
    std::array<double, kEncoders> fps{}, kbps{};
    std::array<Quality, kEncoders> quality;
    const std::string stem =
        std::string(c->name) + "_" + SizeText(*s) + "_t" + std::to_string(threads);
    std::string row = "| " + std::string(c->name) + " | " + SizeText(*s) + " | " +
                      std::to_string(s->kbps) + " | " + std::to_string(threads) + " |";
    for (int e = 0; e < kEncoders; ++e)
    {
        quality[e] = Measure(std::string(kNames[e]) + "_" + stem, last[e].stream, *c, *s);
        if (!quality[e].error.empty())
        {
            state.SkipWithError(quality[e].error.c_str());
            return;
        }
        fps[e] = kFrames / Median(seconds[e]);
        const double cpuFps = kFrames / Median(cpuSeconds[e]);
        kbps[e] = Kbps(last[e].bytes);
        const std::string name = kNames[e];
        state.counters[name + "Fps"] = fps[e];
        state.counters[name + "Kbps"] = kbps[e];
        state.counters[name + "Psnr"] = quality[e].y;
        state.counters[name + "PsnrAvg"] = quality[e].average;
        char cell[96];
        state.counters[name + "CpuFps"] = cpuFps;
        if (threads == 1)
            std::snprintf(cell, sizeof cell, " %.1f / %.0f / %.2f |", fps[e], kbps[e],
                          quality[e].y);
        else
            std::snprintf(cell, sizeof cell, " %.1f (%.1f) / %.0f / %.2f |", fps[e], cpuFps,
                          kbps[e], quality[e].y);
        row += cell;
    }
    state.counters["fpsRatio"] = fps[0] / fps[1];
    state.counters["dPsnr"] = quality[0].y - quality[1].y;
    state.counters["dKbps"] = kbps[0] / kbps[1] - 1;
    char tail[96];
    std::snprintf(tail, sizeof tail, " %.2fx | %+.2f dB | %+.1f %% |", fps[0] / fps[1],
                  quality[0].y - quality[1].y, 100 * (kbps[0] / kbps[1] - 1));
    std::fprintf(stderr, "%s%s\n", row.c_str(), tail);
}

int RegisterAll()
{
    RuxH264EncoderInitialize();
    for (const Content& c : kContents)
        for (const Shape& s : kShapes)
            for (uint32_t threads : {1u, 4u})
            {
                const std::string name = std::string("Compare/") + c.name + "/" + SizeText(s) +
                                         "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(name.c_str(), Compare, &c, &s, threads)
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            }
    return 0;
}
const int registered = RegisterAll();
}  // namespace
