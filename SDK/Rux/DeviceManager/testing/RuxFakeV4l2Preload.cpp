// A camera for a whole program under test, which has no test hook of its own: the fake V4L2
// driver (RuxFakeV4l2Driver) behind a libv4l2 of the test tree. Built as "libv4l2.so.0" (with
// "libv4l2.so" beside it) in a folder of its own: first on LD_LIBRARY_PATH, it is the libv4l2 that
// the camera back end and camera detection load at run time, and its v4l2_* functions answer for
// the scripted node and pass every other path and descriptor to the C library. Detection also
// asks stat(2) whether the node is a character device: preloaded (LD_PRELOAD), the library
// answers stat for the scripted node too.
//
// The script is the file named by RUX_FAKE_V4L2_SCRIPT, one setting a line ("#" starts a
// comment), every line optional:
//   device /dev/video0          the node's path
//   card Test Camera            the name the driver reports
//   picture 640 480 15          YUYV pictures of that size, that many a second
//   colour 81 90 240            the pictures' Y, U and V
//   square 235 128 128          the Y, U and V of a square of a quarter of the height that moves
//                               across the picture and back, one step of 1/32 of the width a
//                               picture, so that no two pictures in a row are alike
// Without the variable (or with a file that cannot be read) there is no node: every call goes to
// the C library. While the node streams, a thread of the library fills its buffers at the rate.

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "RuxFakeV4l2.h"

namespace
{
struct Script
{
    std::string device = "/dev/video0";
    std::string card = "Test Camera";
    uint32_t width = 640, height = 480, rate = 15;
    uint8_t colour[3] = {128, 128, 128};
    uint8_t square[3] = {235, 128, 128};
};

bool ReadTriple(std::istringstream& in, uint8_t out[3])
{
    int a = -1, b = -1, c = -1;
    in >> a >> b >> c;
    if (a < 0 || a > 255 || b < 0 || b > 255 || c < 0 || c > 255)
        return false;
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(b);
    out[2] = static_cast<uint8_t>(c);
    return true;
}

bool ReadScript(const char* path, Script* script)
{
    std::ifstream file(path);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line))
    {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string key;
        if (!(in >> key))
            continue;
        bool ok = true;
        if (key == "device")
            ok = static_cast<bool>(in >> script->device);
        else if (key == "card")
            std::getline(in >> std::ws, script->card);
        else if (key == "picture")
            ok = static_cast<bool>(in >> script->width >> script->height >> script->rate) &&
                 script->width >= 64 && script->width <= 1920 && script->width % 2 == 0 &&
                 script->height >= 64 && script->height <= 1080 && script->rate >= 1 &&
                 script->rate <= 60;
        else if (key == "colour")
            ok = ReadTriple(in, script->colour);
        else if (key == "square")
            ok = ReadTriple(in, script->square);
        else
            ok = false;
        if (!ok)
        {
            std::fprintf(stderr, "fake V4L2: cannot use the script line \"%s\"\n", line.c_str());
            return false;
        }
    }
    return true;
}

// Picture n of the script: YUYV, the colour with the square at its place.
void PaintPicture(const Script& s, uint64_t n, uint8_t* memory, uint32_t length, uint32_t width,
                  uint32_t height)
{
    if (static_cast<uint64_t>(width) * height * 2 > length)
        return;
    const uint32_t side = height / 4 & ~1u;
    const uint32_t steps = 32;
    const uint32_t step = static_cast<uint32_t>(n % (2 * steps));
    const uint32_t at = step < steps ? step : 2 * steps - step;
    const uint32_t x0 = (width - side) * at / steps & ~1u;
    const uint32_t y0 = (height - side) / 2;
    for (uint32_t y = 0; y < height; ++y)
    {
        uint8_t* row = memory + static_cast<size_t>(y) * width * 2;
        for (uint32_t x = 0; x < width; x += 2)
        {
            const bool inSquare = y >= y0 && y < y0 + side && x >= x0 && x < x0 + side;
            const uint8_t* c = inSquare ? s.square : s.colour;
            uint8_t* pair = row + static_cast<size_t>(x) * 2;
            pair[0] = c[0];
            pair[1] = c[1];
            pair[2] = c[0];
            pair[3] = c[2];
        }
    }
}

class Camera
{
public:
    explicit Camera(const Script& script) : script_(script)
    {
        RuxFakeV4l2::Node node;
        node.card = script.card;
        node.formats = {{v4l2_fourcc('Y', 'U', 'Y', 'V'),
                         {RuxFakeV4l2Driver::Size(script.width, script.height,
                                                  {RuxFakeV4l2Driver::Discrete(1, script.rate)})}}};
        node.bufferLength = script.width * script.height * 2;
        driver_.AddNode(script.device, node);
        feeder_ = std::thread([this] { Feed(); });
    }
    ~Camera()
    {
        feeding_ = false;
        feeder_.join();
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    bool IsNode(const char* path) const { return path && script_.device == path; }
    bool Owns(int fd) const { return driver_.Owns(fd); }

private:
    // At the script's rate on an absolute schedule; a picture goes into a buffer only while the
    // node streams with one queued, and the pattern moves on with each one delivered.
    void Feed()
    {
        auto next = std::chrono::steady_clock::now();
        uint64_t n = 0;
        while (feeding_)
        {
            timeval now;
            gettimeofday(&now, nullptr);
            if (driver_.Paint(script_.device, now,
                              [&](uint8_t* memory, uint32_t length, uint32_t width, uint32_t height)
                              { PaintPicture(script_, n, memory, length, width, height); }))
                ++n;
            next += std::chrono::microseconds(1000000 / script_.rate);
            const auto late = std::chrono::steady_clock::now() - next;
            if (late > std::chrono::seconds(1))
                next = std::chrono::steady_clock::now();  // after a stall: from now on
            std::this_thread::sleep_until(next);
        }
    }

    Script script_;
    RuxFakeV4l2Driver driver_;
    std::atomic<bool> feeding_{true};
    std::thread feeder_;
};

// The library's camera, made on first use from the script (none without one).
Camera* TheCamera()
{
    static std::unique_ptr<Camera> camera = []
    {
        Script script;
        const char* path = std::getenv("RUX_FAKE_V4L2_SCRIPT");
        return path && ReadScript(path, &script) ? std::make_unique<Camera>(script) : nullptr;
    }();
    return camera.get();
}

using StatFunction = int (*)(const char*, struct stat*);

StatFunction NextStat(const char* name)
{
    return reinterpret_cast<StatFunction>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C"
{
    __attribute__((visibility("default"))) int v4l2_open(const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if (flags & (O_CREAT | O_TMPFILE))
        {
            va_list arguments;
            va_start(arguments, flags);
            mode = static_cast<mode_t>(va_arg(arguments, int));
            va_end(arguments);
        }
        Camera* camera = TheCamera();
        if (camera && camera->IsNode(path))
            return RuxFakeV4l2Driver::Open(path, flags);
        return ::open(path, flags, mode);
    }

    __attribute__((visibility("default"))) int v4l2_close(int fd)
    {
        Camera* camera = TheCamera();
        if (camera && camera->Owns(fd))
            return RuxFakeV4l2Driver::Close(fd);
        return ::close(fd);
    }

    __attribute__((visibility("default"))) int v4l2_ioctl(int fd, unsigned long request, ...)
    {
        va_list arguments;
        va_start(arguments, request);
        void* argument = va_arg(arguments, void*);
        va_end(arguments);
        Camera* camera = TheCamera();
        if (camera && camera->Owns(fd))
            return RuxFakeV4l2Driver::Ioctl(fd, request, argument);
        return ::ioctl(fd, request, argument);
    }

    __attribute__((visibility("default"))) void* v4l2_mmap(void* start, size_t length,
                                                           int protection, int flags, int fd,
                                                           int64_t offset)
    {
        Camera* camera = TheCamera();
        if (camera && camera->Owns(fd))
            return RuxFakeV4l2Driver::Mmap(start, length, protection, flags, fd, offset);
        return ::mmap(start, length, protection, flags, fd, static_cast<off_t>(offset));
    }

    __attribute__((visibility("default"))) int v4l2_munmap(void* start, size_t length)
    {
        // The driver's own buffers are forgotten by it; any other mapping is only unmapped.
        if (TheCamera())
            return RuxFakeV4l2Driver::Munmap(start, length);
        return ::munmap(start, length);
    }

    // Preloaded: the node is a character device for detection; every other path is the C
    // library's.
    __attribute__((visibility("default"))) int stat(const char* path, struct stat* status) noexcept
    {
        // Only a video node's path can be the script's: nothing else makes the camera.
        Camera* camera = std::strncmp(path, "/dev/video", 10) == 0 ? TheCamera() : nullptr;
        if (camera && camera->IsNode(path))
            return RuxFakeV4l2Driver::Stat(path, status);
        static const StatFunction next = NextStat("stat");
        return next ? next(path, status) : (errno = ENOSYS, -1);
    }
}
