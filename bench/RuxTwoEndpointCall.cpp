// One endpoint of a two-endpoint call over the public framework headers, for the call benchmark
// (bench/call_quality.sh runs one process per endpoint on 127.0.0.1 under Xvfb):
//   a  joins b and sends external video: a moving pattern with its frame number as a bar code
//      (16 cells across a band at a third of the height: 12 bits of number, 4 of check);
//   b  listens, shows a's video in its main window ("Conference", 2W x 2H by default, which asks
//      a for W x H; "--window WxH" sets another size, e.g. the video's own), and reads the bar
//      code back off the screen every 5 ms. "--preview 1" also shows b's own picture of W x H at
//      30 a second as the program's camera preview does (picture in picture, bottom right),
//      handed to the renderer as the capturer hands its frames; run without a, b's window then
//      holds nothing but its own picture.
// Each prints one line of figures (key=value) when it ends: b its pictures and freezes over the
// counted window, both their CPU (% of one core over that window) and peak RSS.
//
//   RuxTwoEndpointCall a --port PA --peer PB --media 41000-41019 --size 640x360 --seconds 45
//   RuxTwoEndpointCall b --port PB --media 41020-41039 --size 640x360 --seconds 40 --count 20
//   RuxTwoEndpointCall paint --size 640x360 --frames 1800 > pictures.i420   (a's pictures)
//   RuxTwoEndpointCall watch --name 'sip:a@' --size 640x360 --seconds 40 --count 20
// "watch" reads another client's window (the first whose name starts with --name) as b reads its
// own and prints b's figures, so that a reference client sending "paint"'s pictures is counted
// the same way.
// --log takes the log selection written to stderr (default "warning"); "--like-program 1" makes
// a encode with the program's resource monitor and PACE operating mode; "--both-ways 1" (to both)
// makes b send the same pattern back and a show it in a window of its own; "--router PORT" (to
// both) makes both join the conference of the router stand-in (AppLogicTestConference
// --two-party, as NabroLocalServices runs it) at that SCIP port instead of a calling b.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/resource.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxMediaFormat.h"
#include "RuxResourceMonitor.h"
#include "RuxUri.h"
#include "RuxVideoFrame.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kCells = 16;
constexpr uint32_t kFps = 30;

struct Options
{
    bool sender = false;
    // "paint": the sender's pictures as raw I420 on stdout (for another client's file source);
    // "watch": count the pictures of another client's window, whose name starts with `watchName`.
    bool paint = false;
    bool watch = false;
    std::string watchName;
    uint32_t frames = 1800;
    uint16_t port = 0;
    uint16_t peer = 0;
    uint16_t mediaMin = 0;
    uint16_t mediaMax = 0;
    uint32_t width = 640;
    uint32_t height = 360;
    // b's window; 0 x 0 means twice the video's size each way.
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    double seconds = 40;
    double counted = 20;
    std::string log = "warning";
    // a: encode as the program does (a resource monitor at 55 % of the CPU for encoding, which
    // sets the encode threads and the CPU pixel-rate limit, and its PACE operating mode).
    bool likeProgram = false;
    // b: its own picture in the corner of its window, as a camera's preview.
    bool preview = false;
    // b sends the pattern too and a shows it.
    bool bothWays = false;
    // Both join the conference of the router stand-in on 127.0.0.1 at this SCIP port (the try
    // road), a instead of calling b.
    uint16_t router = 0;
};

bool Parse(int argc, char** argv, Options* o)
{
    if (argc < 2)
        return false;
    o->sender = std::strcmp(argv[1], "a") == 0;
    o->paint = std::strcmp(argv[1], "paint") == 0;
    o->watch = std::strcmp(argv[1], "watch") == 0;
    if (!o->sender && !o->paint && !o->watch && std::strcmp(argv[1], "b") != 0)
        return false;
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        unsigned x = 0, y = 0;
        if (key == "--port")
            o->port = uint16_t(std::atoi(value));
        else if (key == "--peer")
            o->peer = uint16_t(std::atoi(value));
        else if (key == "--media" && std::sscanf(value, "%u-%u", &x, &y) == 2)
            o->mediaMin = uint16_t(x), o->mediaMax = uint16_t(y);
        else if (key == "--size" && std::sscanf(value, "%ux%u", &x, &y) == 2)
            o->width = x, o->height = y;
        else if (key == "--window" && std::sscanf(value, "%ux%u", &x, &y) == 2 && x && y)
            o->windowWidth = x, o->windowHeight = y;
        else if (key == "--seconds")
            o->seconds = std::atof(value);
        else if (key == "--count")
            o->counted = std::atof(value);
        else if (key == "--log")
            o->log = value;
        else if (key == "--like-program")
            o->likeProgram = std::strcmp(value, "1") == 0;
        else if (key == "--preview")
            o->preview = std::strcmp(value, "1") == 0;
        else if (key == "--router")
            o->router = uint16_t(std::atoi(value));
        else if (key == "--both-ways")
            o->bothWays = std::strcmp(value, "1") == 0;
        else if (key == "--name")
            o->watchName = value;
        else if (key == "--frames")
            o->frames = uint32_t(std::atoi(value));
        else
            return false;
    }
    if (o->paint)
        return o->frames != 0;
    if (o->watch)
        return !o->watchName.empty();
    return o->port != 0 && o->mediaMin != 0 && (!o->sender || o->peer != 0 || o->router != 0);
}

uint32_t Check(uint32_t number)
{
    return (number * 7 + 3) & 15;
}

// Process CPU time in seconds.
double CpuSeconds()
{
    tms t;
    times(&t);
    return double(t.tms_utime + t.tms_stime) / double(sysconf(_SC_CLK_TCK));
}

long PeakRssKb()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Seconds since the epoch: a's call start and b's first picture are compared across the two
// processes by the script.
double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double Since(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Warnings and errors to stderr, one line each: the script counts the network thread's stalls in
// them ("Execution of socket listener ... took N ms").
void WriteToStderr(void*, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void LogToStderr(RuxLogListener*, const RuxLogRecord* record)
{
    RuxLogRecordFormat(record, true, true, WriteToStderr, nullptr);
}

// ---- a: the sender ----

// A moving pattern (diagonal ramps and a travelling box, so every picture changes everywhere a
// little) with the frame number's bar code in a band at a third of the height.
void Paint(std::vector<uint8_t>* i420, uint32_t w, uint32_t h, uint32_t frame)
{
    uint8_t* y = i420->data();
    uint8_t* u = y + size_t(w) * h;
    uint8_t* v = u + size_t(w / 2) * (h / 2);
    const uint32_t boxX = (frame * 7) % (w > 64 ? w - 64 : 1);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
        {
            uint8_t value = uint8_t(64 + ((c * 3 + r * 2 + frame * 5) & 127));
            if (c >= boxX && c < boxX + 64 && r >= h / 2 && r < h / 2 + 64)
                value = uint8_t(200 - ((c + r) & 31));
            y[size_t(r) * w + c] = value;
        }
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w / 2; ++c)
        {
            u[size_t(r) * (w / 2) + c] = uint8_t(96 + ((c + frame) & 63));
            v[size_t(r) * (w / 2) + c] = uint8_t(96 + ((r + frame * 2) & 63));
        }
    const uint32_t number = frame & 4095;
    const uint32_t code = (number << 4) | Check(number);
    const uint32_t top = h * 28 / 100, bottom = h * 42 / 100;
    for (int cell = 0; cell < kCells; ++cell)
    {
        const bool one = (code >> (kCells - 1 - cell)) & 1;
        const uint32_t left = w * cell / kCells, right = w * (cell + 1) / kCells;
        for (uint32_t r = top; r < bottom; ++r)
        {
            std::memset(y + size_t(r) * w + left, one ? 235 : 16, right - left);
            std::memset(u + size_t(r / 2) * (w / 2) + left / 2, 128, (right - left) / 2);
            std::memset(v + size_t(r / 2) * (w / 2) + left / 2, 128, (right - left) / 2);
        }
    }
}

// The pattern sent as external video at 30 a second through the participant's capturer (a's,
// and b's too both ways).
struct PatternSender
{
    RuxResourceMonitor monitor{};
    RuxAppCapturer capturer{};
    RuxMediaFormat i420{};
    std::atomic<bool> running{false};
    std::thread feeder;

    // 0, or the exit status of the step that failed.
    int Start(const Options& o, RuxAppParticipant** participant, RuxAllocator* heap)
    {
        RuxResourceMonitorConstruct(&monitor);
        RuxResourceMonitorSetEncodeCpuPercent(&monitor, 55);
        const RuxH264OperatingMode pace = {2, 1, 1};
        if (!RuxAppCapturerConstruct(&capturer, 16, 9, 82944000, o.likeProgram ? &pace : nullptr,
                                     false, o.likeProgram ? &monitor : nullptr, nullptr,
                                     participant, nullptr, heap))
            return 3;
        RuxMediaFormatConstructCStr(&i420, "I420");
        if (!RuxAppCapturerStartExternalVideo(&capturer, &i420, o.width, o.height, kFps))
            return 4;
        running = true;
        feeder = std::thread(
            [this, &o, heap]
            {
                std::vector<uint8_t> picture(size_t(o.width) * o.height * 3 / 2);
                auto next = Clock::now();
                for (uint32_t frame = 0; running; ++frame)
                {
                    Paint(&picture, o.width, o.height, frame);
                    RuxVideoFrame f;
                    if (RuxVideoFrameConstructFromExternal(&f, picture.data(), picture.size(),
                                                           &i420, int32_t(o.width),
                                                           int32_t(o.height), 1, 1, 0, 0, heap))
                    {
                        RuxAppCapturerSendExternalVideoFrame(&capturer, &f);
                        RuxVideoFrameDestruct(&f);
                    }
                    next += std::chrono::microseconds(1000000 / kFps);
                    std::this_thread::sleep_until(next);
                }
            });
        return 0;
    }
    // Before the participant leaves.
    void Stop()
    {
        running = false;
        if (feeder.joinable())
            feeder.join();
        RuxAppCapturerStopExternalVideo(&capturer);
    }
    // After it left.
    void Destruct()
    {
        RuxAppCapturerDestruct(&capturer);
        RuxResourceMonitorDestruct(&monitor);
    }
};

// The far end's video in a window of the renderer's ("Conference"), 2W x 2H unless --window.
RuxAppRenderer* ShowFarVideo(const Options& o, RuxResourceMonitor* monitor,
                             RuxAppParticipant** participant, RuxAllocator* heap)
{
    const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
    auto* renderer = static_cast<RuxAppRenderer*>(std::calloc(1, RuxAppRendererStorageSize()));
    const uint32_t winW = o.windowWidth ? o.windowWidth : 2 * o.width;
    const uint32_t winH = o.windowHeight ? o.windowHeight : 2 * o.height;
    if (!RuxAppRendererConstruct(renderer, winW, winH, 0, &options, 16, -1, monitor, nullptr,
                                 nullptr, participant, nullptr, 0, heap))
    {
        std::free(renderer);
        return nullptr;
    }
    return renderer;
}

// a calls b, or (--router) joins the router's conference as b does.
bool Join(const Options& o, RuxAppParticipant** participant, RuxAllocator* heap)
{
    RuxUri uri;
    if (o.router)
    {
        const std::string text =
            "scip:conf1@127.0.0.1:" + std::to_string(o.router) + ";transport=TCP";
        RuxUriConstructCStr(&uri, text.c_str(), heap);
    }
    else
        RuxUriConstructScip(&uri, nullptr, "127.0.0.1", o.peer, "TCP", heap);
    const bool joined = RuxAppParticipantJoin(participant, &uri);
    RuxUriDestruct(&uri);
    return joined;
}

int RunSender(const Options& o, RuxAppParticipant** participant, RuxAllocator* heap)
{
    PatternSender sender;
    if (const int failed = sender.Start(o, participant, heap))
        return failed;
    // Both ways a shows b's pictures too, as b shows a's (on a display of its own, so that b
    // finds its own window).
    RuxResourceMonitor shownMonitor;
    RuxResourceMonitorConstruct(&shownMonitor);
    RuxAppRenderer* shown =
        o.bothWays ? ShowFarVideo(o, &shownMonitor, participant, heap) : nullptr;
    if (o.bothWays && !shown)
        return 7;
    const double callAt = WallSeconds();
    const bool joined = Join(o, participant, heap);
    const auto start = Clock::now();
    const double cpu0 = CpuSeconds();
    // The counted window is b's last `counted` seconds; a's CPU is taken over the same span of
    // its own run, ending a second before it leaves.
    const double countFrom = std::max(0.0, o.seconds - 1 - o.counted);
    double cpuAt = cpu0;
    bool counting = false;
    auto countStart = start;
    while (Since(start, Clock::now()) < o.seconds - 1)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!counting && Since(start, Clock::now()) >= countFrom)
        {
            counting = true;
            cpuAt = CpuSeconds();
            countStart = Clock::now();
        }
    }
    const double cpu = (CpuSeconds() - cpuAt) / std::max(1e-3, Since(countStart, Clock::now()));
    sender.Stop();
    RuxAppParticipantLeave(participant);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (shown)
    {
        RuxAppRendererDestruct(shown);
        std::free(shown);
    }
    RuxResourceMonitorDestruct(&shownMonitor);
    sender.Destruct();
    std::printf("endpoint=a joined=%d cpu_percent=%.0f peak_rss_mb=%.1f call_at=%.3f\n",
                joined ? 1 : 0, 100 * cpu, PeakRssKb() / 1024.0, callAt);
    return joined ? 0 : 5;
}

// ---- b: the receiver ----

// The top-level window of that name (or whose name starts with it, `prefix`).
Window FindWindow(Display* d, Window w, const char* name, bool prefix = false)
{
    char* text = nullptr;
    if (XFetchName(d, w, &text) && text)
    {
        const bool match = prefix ? std::strncmp(text, name, std::strlen(name)) == 0
                                  : std::strcmp(text, name) == 0;
        XFree(text);
        if (match)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = FindWindow(d, children[i], name, prefix);
    if (children)
        XFree(children);
    return found;
}

// The bar code off one row of the window's pixels; -1 when it does not check.
int ReadNumber(XImage* row, uint32_t width)
{
    uint32_t code = 0;
    for (int cell = 0; cell < kCells; ++cell)
    {
        const int x = int((cell + 0.5) * width / kCells);
        const unsigned long pixel = XGetPixel(row, x, 0);
        const unsigned sum = ((pixel >> 16) & 255) + ((pixel >> 8) & 255) + (pixel & 255);
        code = (code << 1) | (sum > 3 * 128 ? 1u : 0u);
    }
    const uint32_t number = code >> 4;
    return (code & 15) == Check(number) ? int(number) : -1;
}

// Reads the bar code off the window every 5 ms until `seconds` after its first picture (or a
// minute and a half beyond that for the first to come) and prints b's figures; the number of
// changes of the shown number.
size_t Watch(Display* display, Window window, const Options& o, Clock::time_point start,
             uint32_t winW, uint32_t winH)
{
    // Changes of the shown number: when and to what.
    std::vector<std::pair<double, int>> changes;
    int shown = -1;
    Clock::time_point first{};
    double firstAt = 0;
    double cpuAt = 0;
    bool counting = false;
    Clock::time_point countStart{};
    double cpu = 0;
    // Up to a minute and a half beyond the call's length for the first picture to arrive.
    while (Since(start, Clock::now()) < o.seconds + 90)
    {
        const auto now = Clock::now();
        if (!changes.empty() && Since(first, now) >= o.seconds)
            break;
        XWindowAttributes a;
        XGetWindowAttributes(display, window, &a);
        const uint32_t w = uint32_t(a.width), h = uint32_t(a.height);
        XImage* row =
            w && h ? XGetImage(display, window, 0, int(h * 35 / 100), w, 1, AllPlanes, ZPixmap)
                   : nullptr;
        if (row)
        {
            const int number = ReadNumber(row, w);
            XDestroyImage(row);
            if (number >= 0 && number != shown)
            {
                if (changes.empty())
                {
                    first = now;
                    firstAt = WallSeconds();
                }
                shown = number;
                changes.emplace_back(Since(first, now), number);
            }
        }
        if (!changes.empty() && !counting && Since(first, now) >= o.seconds - o.counted)
        {
            counting = true;
            cpuAt = CpuSeconds();
            countStart = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (counting)
        cpu = (CpuSeconds() - cpuAt) / std::max(1e-3, Since(countStart, Clock::now()));
    // Figures over the counted window [seconds - counted, seconds) after the first picture.
    const double from = o.seconds - o.counted, to = o.seconds;
    size_t pictures = 0, freezes = 0;
    double longest = 0, previous = from;
    for (const auto& [t, n] : changes)
    {
        if (t < from || t >= to)
            continue;
        ++pictures;
        longest = std::max(longest, t - previous);
        freezes += t - previous > 0.2 ? 1 : 0;
        previous = t;
    }
    if (!changes.empty())
    {
        longest = std::max(longest, to - previous);
        freezes += to - previous > 0.2 ? 1 : 0;
    }
    // From the first picture to the start of the first whole second with at least `rate` new
    // pictures: 25 (settled), 15 (half the sender's 30).
    const auto firstSecondWith = [&changes](size_t rate)
    {
        for (size_t i = 0; i < changes.size(); ++i)
        {
            size_t j = i;
            while (j < changes.size() && changes[j].first < changes[i].first + 1) ++j;
            if (j - i >= rate)
                return changes[i].first;
        }
        return -1.0;
    };
    const double settle = firstSecondWith(25), half = firstSecondWith(kFps / 2);
    // New pictures a second over the first 5 s from the first picture.
    const size_t early = size_t(
        std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.first < 5; }));
    std::printf(
        "endpoint=b size=%ux%u window=%ux%u pictures_per_s=%.1f longest_freeze_ms=%.0f "
        "freezes_over_200ms=%zu settle_s=%.1f half_rate_s=%.1f first5s_pictures_per_s=%.1f "
        "cpu_percent=%.0f "
        "peak_rss_mb=%.1f changes=%zu first_at=%.3f\n",
        o.width, o.height, winW, winH, pictures / o.counted, 1000 * longest, freezes, settle, half,
        early / 5.0, 100 * cpu, PeakRssKb() / 1024.0, changes.size(), firstAt);
    return changes.size();
}

int RunReceiver(const Options& o, RuxAppParticipant** participant, RuxAllocator* heap)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 6;
    RuxResourceMonitor monitor;
    RuxResourceMonitorConstruct(&monitor);
    const uint32_t winW = o.windowWidth ? o.windowWidth : 2 * o.width;
    const uint32_t winH = o.windowHeight ? o.windowHeight : 2 * o.height;
    RuxAppRenderer* renderer = ShowFarVideo(o, &monitor, participant, heap);
    if (!renderer)
        return 7;
    // Both ways b sends the same pattern back.
    PatternSender sender;
    if (o.bothWays)
        if (const int failed = sender.Start(o, participant, heap))
            return failed;
    if (o.router && !Join(o, participant, heap))
        return 5;
    Window window = 0;
    const auto start = Clock::now();
    while (!window && Since(start, Clock::now()) < 20)
    {
        window = FindWindow(display, DefaultRootWindow(display), "Conference");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!window)
        return 8;
    // b's own picture: the preview in the corner (mode 1), fed at the camera's rate.
    std::atomic<bool> previewing{o.preview};
    std::thread previewFeeder;
    if (o.preview)
    {
        RuxAppRendererSetPreviewMode(renderer, 1);
        RuxAppRendererEnablePreview(renderer, true, nullptr);
        previewFeeder = std::thread(
            [&]
            {
                RuxMediaFormat i420;
                RuxMediaFormatConstructCStr(&i420, "I420");
                // Painted once: b's CPU is the pictures' way to the window, not their making.
                std::vector<std::vector<uint8_t>> pictures(30);
                for (uint32_t k = 0; k < pictures.size(); ++k)
                {
                    pictures[k].resize(size_t(o.width) * o.height * 3 / 2);
                    Paint(&pictures[k], o.width, o.height, k);
                }
                auto next = Clock::now();
                for (uint32_t frame = 0; previewing; ++frame)
                {
                    std::vector<uint8_t>& picture = pictures[frame % pictures.size()];
                    RuxVideoFrame f;
                    if (RuxVideoFrameConstructFromExternal(&f, picture.data(), picture.size(),
                                                           &i420, int32_t(o.width),
                                                           int32_t(o.height), 1, 1, 0, 0, heap))
                    {
                        RuxAppRendererRenderPreviewFrame(renderer, &f);
                        RuxVideoFrameDestruct(&f);
                    }
                    next += std::chrono::microseconds(1000000 / kFps);
                    std::this_thread::sleep_until(next);
                }
            });
    }
    const size_t changes = Watch(display, window, o, start, winW, winH);
    if (o.bothWays)
        sender.Stop();
    // Left before the participant goes, as a ends its side: its destruct stops the stack first,
    // and a peer that is told nothing waits for answers to its refreshes.
    RuxAppParticipantLeave(participant);
    previewing = false;
    if (previewFeeder.joinable())
        previewFeeder.join();
    if (o.preview)
        RuxAppRendererEnablePreview(renderer, false, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RuxAppRendererDestruct(renderer);
    std::free(renderer);
    if (o.bothWays)
        sender.Destruct();
    RuxResourceMonitorDestruct(&monitor);
    XCloseDisplay(display);
    return changes == 0 ? 9 : 0;
}

// Another client's window, shown by that client (its name starts with --name), watched as b
// watches its own: the same figures of the same bar codes.
int RunWatcher(const Options& o)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 6;
    Window window = 0;
    const auto start = Clock::now();
    while (!window && Since(start, Clock::now()) < 60)
    {
        window = FindWindow(display, DefaultRootWindow(display), o.watchName.c_str(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!window)
        return 8;
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    const size_t changes = Watch(display, window, o, start, uint32_t(a.width), uint32_t(a.height));
    XCloseDisplay(display);
    return changes == 0 ? 9 : 0;
}

// The sender's pictures, `frames` of them, as raw I420 on stdout.
int RunPainter(const Options& o)
{
    std::vector<uint8_t> picture(size_t(o.width) * o.height * 3 / 2);
    for (uint32_t frame = 0; frame < o.frames; ++frame)
    {
        Paint(&picture, o.width, o.height, frame);
        if (std::fwrite(picture.data(), 1, picture.size(), stdout) != picture.size())
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, &o))
    {
        std::fprintf(stderr,
                     "usage: %s a|b --port P [--peer P] --media MIN-MAX [--size WxH] "
                     "[--window WxH] [--seconds S] [--count S] [--log SELECTION] "
                     "[--like-program 1] [--preview 1] [--both-ways 1] [--router SCIP-PORT]\n"
                     "       %s paint [--size WxH] [--frames N] > pictures.i420\n"
                     "       %s watch --name WINDOW-NAME-START [--size WxH] [--seconds S] "
                     "[--count S]\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    if (o.paint)
        return RunPainter(o);
    if (o.watch)
        return XInitThreads() ? RunWatcher(o) : 1;
    if (!XInitThreads() || !RuxAppFrameworkInitialize())
        return 1;
    RuxAllocator* heap = RuxMallocAllocatorGetDefault();
    RuxLogListener log;
    RuxLogListenerConstruct(&log, LogToStderr, nullptr, heap);
    RuxLogListenerSetLevelsAndCategoriesFromCStr(&log, o.log.c_str(), false);
    RuxLogAddListener(&log);
    RuxAppParticipant* participant = nullptr;
    if (!RuxAppParticipantConstructWithMediaPortRange(&participant, o.sender ? "Alice" : "Bob",
                                                      "127.0.0.1", o.port, "127.0.0.1", o.mediaMin,
                                                      o.mediaMax, nullptr, nullptr))
        return 1;
    const int status =
        o.sender ? RunSender(o, &participant, heap) : RunReceiver(o, &participant, heap);
    RuxAppParticipantDestruct(&participant);
    RuxLogRemoveListener(&log);
    RuxLogListenerDestruct(&log);
    RuxAppFrameworkUninitialize();
    return status;
}
