// A capture as a program makes one, for the tests of the fake V4L2 library: the device layer
// started with no test seam (so it loads whatever libv4l2 comes first), its detection's cameras
// listed, the first one started at WIDTH x HEIGHT in YUYV and FRAMES pictures taken. It prints
// "camera <name> <id>" per camera, then per picture "frame <width> <height> <format> <mean Y>
// <mean U> <mean V> <x>", x being where the middle row first differs from its first pixel (-1
// for a flat row); it ends with status 0 when every picture came, 1 otherwise.
//
// Usage: RuxFakeV4l2Probe WIDTH HEIGHT FRAMES

#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "RuxDeviceManager.h"
#include "RuxMediaFormat.h"
#include "RuxVideoCapturer.h"
#include "RuxVideoCapturerManager.h"
#include "RuxVideoFrame.h"

namespace
{
struct Sink
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> lines;
    size_t wanted = 0;
};

bool Frame(RuxVideoCapturer*, const RuxVideoFrame* frame, void* data)
{
    auto* sink = static_cast<Sink*>(data);
    const int32_t width = RuxVideoFrameGetWidth(frame);
    const int32_t height = RuxVideoFrameGetHeight(frame);
    const auto* bytes = static_cast<const uint8_t*>(RuxVideoFrameGetData(frame));
    const uint64_t size = RuxVideoFrameGetSize(frame);
    char code[8] = {};
    RuxMediaFormatGetCStr(RuxVideoFrameGetFormat(frame), code);
    if (!bytes || width <= 0 || height <= 0 || size < static_cast<uint64_t>(width) * height * 2)
        return true;
    double sum[3] = {0, 0, 0};
    for (uint64_t i = 0; i + 3 < static_cast<uint64_t>(width) * height * 2; i += 4)
    {
        sum[0] += bytes[i] + bytes[i + 2];
        sum[1] += bytes[i + 1];
        sum[2] += bytes[i + 3];
    }
    const double pixels = static_cast<double>(width) * height;
    const uint8_t* row = bytes + static_cast<size_t>(height / 2) * width * 2;
    int32_t x = -1;
    for (int32_t i = 0; i < width && x < 0; ++i)
        if (row[i * 2] != row[0])
            x = i;
    char line[160];
    std::snprintf(line, sizeof line, "frame %d %d %s %.1f %.1f %.1f %d", width, height, code,
                  sum[0] / pixels, sum[1] / (pixels / 2), sum[2] / (pixels / 2), x);
    std::lock_guard<std::mutex> lock(sink->mutex);
    if (sink->lines.size() < sink->wanted)
        sink->lines.push_back(line);
    sink->arrived.notify_all();
    return true;
}

bool Event(RuxVideoCapturerManager*, int32_t, RuxVideoCapturer*, void*)
{
    return true;
}
}  // namespace

// The device layer starts the sound server's client library too: libpulse orders its packet and
// I/O records and publishes its static mutexes in code ThreadSanitizer cannot see into (the
// library is not instrumented), as the microphone tests' program says as well.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\nrace:pa_mutex_lock\n";
}

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FRAMES\n", argv[0]);
        return 2;
    }
    const int32_t width = std::atoi(argv[1]);
    const int32_t height = std::atoi(argv[2]);
    Sink sink;
    sink.wanted = static_cast<size_t>(std::atoi(argv[3]));
    if (!RuxDeviceManagerInitialize())
        return 1;
    int status = 1;
    RuxVideoCapturerManager manager;
    RuxVideoCapturerManagerConstruct(&manager, nullptr);
    if (RuxVideoCapturerManagerStart(&manager, Event, nullptr))
    {
        const size_t count = RuxVideoCapturerManagerGetNumDevices(&manager);
        for (size_t i = 0; i < count; ++i)
        {
            RuxVideoCapturer* camera = RuxVideoCapturerManagerGetDevice(&manager, i);
            std::printf("camera %s %s\n", RuxStringCStr(RuxVideoCapturerGetName(camera)),
                        RuxStringCStr(&camera->id));
        }
        RuxVideoCapturer* camera = count ? RuxVideoCapturerManagerGetDevice(&manager, 0) : nullptr;
        RuxMediaFormat yuyv;
        RuxMediaFormatConstructCStr(&yuyv, "YUYV");
        if (camera && RuxVideoCapturerStart(camera, width, height, &yuyv, 0, Frame, &sink))
        {
            std::unique_lock<std::mutex> lock(sink.mutex);
            // A generous wait: a loaded machine only delays the pictures.
            sink.arrived.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return sink.lines.size() >= sink.wanted; });
            status = sink.lines.size() >= sink.wanted ? 0 : 1;
            for (const std::string& line : sink.lines) std::printf("%s\n", line.c_str());
            lock.unlock();
            RuxVideoCapturerStop(camera);
        }
        RuxVideoCapturerManagerStop(&manager);
    }
    RuxVideoCapturerManagerDestruct(&manager);
    RuxDeviceManagerUninitialize();
    std::fflush(stdout);
    return status;
}
