#pragma once
// Test support: a fake V4L2 device layer. No camera, no video device support and no kernel modules
// exist on the test machines, so this stands where the driver would, behind the device-function
// seams of the camera back end and of camera detection (RuxDeviceManagerTesting.h).
//
// Per node path a script (Node) says what the driver answers. Opening a node hands out a real
// descriptor (the read end of a pipe): the fake makes it readable when it fills a buffer and hangs
// it up to simulate an unplugged camera, so the capture thread's own poll runs. Buffers are real
// anonymous memory, mapped by the fake's mmap, so a test can check where a frame points. Every
// call is counted and logged in order.
//
// One instance at a time; construct it before the device-manager module is initialised (it
// installs the seams) and destroy it after the module is uninitialised. RuxFakeV4l2Driver is the
// same driver without the seams, for a program's own libv4l2 (RuxFakeV4l2Preload.cpp), whose
// functions call its entry points.

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RuxDeviceManagerTesting.h"

class RuxFakeV4l2Driver
{
public:
    struct Interval
    {
        uint32_t type;  // V4L2_FRMIVAL_TYPE_*
        v4l2_fract discrete;
        v4l2_fract min, max, step;  // ranges
    };
    struct FrameSize
    {
        uint32_t type;  // V4L2_FRMSIZE_TYPE_*
        uint32_t width;
        uint32_t height;
        std::vector<Interval> intervals;
    };
    struct Format
    {
        uint32_t pixelFormat;
        std::vector<FrameSize> sizes;
    };
    struct Node
    {
        std::string card = "Fake Camera";
        uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        uint32_t deviceCaps = 0;
        bool characterDevice = true;  // false: a regular file
        int openError = 0;            // errno of every open, 0: opens
        int opensBeforeError = 0;     // with openError: that many opens succeed first
        int queryCapError = 0;
        std::vector<Format> formats;
        std::deque<int> setFormatErrors;  // one per S_FMT, 0 or an errno; empty: success
        uint32_t adjustedWidth = 0;       // what G_FMT reports; 0: as asked
        uint32_t adjustedHeight = 0;
        bool timePerFrame = true;
        uint32_t grantedBuffers = 4;
        uint32_t bufferLength = 4096;
        int queueBufferError = 0;  // errno of the QBUF call number queueBufferFailAt (from 1)
        uint32_t queueBufferFailAt = 0;
        int streamOnError = 0;
        int mapFailAt = 0;  // the n-th mmap (from 1) fails
    };

    static Interval Discrete(uint32_t numerator, uint32_t denominator)
    {
        Interval i{};
        i.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i.discrete = {numerator, denominator};
        return i;
    }
    static Interval Range(uint32_t type, v4l2_fract min, v4l2_fract max, v4l2_fract step = {1, 1})
    {
        Interval i{};
        i.type = type;
        i.min = min;
        i.max = max;
        i.step = step;
        return i;
    }
    static FrameSize Size(uint32_t width, uint32_t height, std::vector<Interval> intervals)
    {
        return {V4L2_FRMSIZE_TYPE_DISCRETE, width, height, std::move(intervals)};
    }

    RuxFakeV4l2Driver() { Instance() = this; }
    ~RuxFakeV4l2Driver()
    {
        for (auto& [fd, file] : files_) CloseFile(fd, file);
        Instance() = nullptr;
    }
    RuxFakeV4l2Driver(const RuxFakeV4l2Driver&) = delete;
    RuxFakeV4l2Driver& operator=(const RuxFakeV4l2Driver&) = delete;

    void AddNode(const std::string& path, Node node)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nodes_[path] = std::move(node);
    }
    void RemoveNode(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nodes_.erase(path);
    }
    // Changes a node's script in place.
    template <typename F>
    void Edit(const std::string& path, F change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(nodes_.at(path));
    }

    // Fills the oldest queued buffer of the node's stream with `fill` bytes and the timestamp, and
    // makes the descriptor readable. False when no buffer is queued.
    bool Fill(const std::string& path, timeval stamp, uint8_t fill = 0x5a)
    {
        return Paint(path, stamp,
                     [fill](uint8_t* memory, uint32_t length, uint32_t, uint32_t)
                     { memset(memory, fill, length); });
    }
    // The same with a picture of the painter's: painter(memory, length, width, height) writes the
    // buffer in the format the stream was set to.
    template <typename Painter>
    bool Paint(const std::string& path, timeval stamp, Painter painter)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        File* file = Streaming(path);
        if (!file)
            return false;
        for (uint32_t index : file->queued)
        {
            Buffer& b = file->buffers[index];
            if (b.memory)
                painter(static_cast<uint8_t*>(b.memory), b.length, file->width, file->height);
            b.stamp = stamp;
            file->filled.push_back(index);
            file->queued.erase(std::find(file->queued.begin(), file->queued.end(), index));
            lastFilled_ = std::chrono::steady_clock::now();
            Wake(*file);
            return true;
        }
        return false;
    }
    // The next DQBUF of the node's stream fails with that errno (the descriptor becomes readable).
    bool FailNextDequeue(const std::string& path, int error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        File* file = Streaming(path);
        if (!file)
            return false;
        file->dequeueErrors.push_back(error);
        Wake(*file);
        return true;
    }
    // Closes the pipe's write end: poll reports a hang-up.
    bool HangUp(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        File* file = Streaming(path);
        if (!file || file->writeEnd < 0)
            return false;
        ::close(file->writeEnd);
        file->writeEnd = -1;
        return true;
    }

    // The next call of that name ("STREAMOFF", "DQBUF" ...) blocks until Release.
    void Hold(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = call;
        holding_ = false;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.clear();
        heldChanged_.notify_all();
    }
    // True once a thread blocks in the held call.
    bool Holding() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }

    // ---- What happened ----
    template <typename F>
    auto Locked(F f) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }
    int Opens() const
    {
        return Locked([&] { return opens_; });
    }
    int Closes() const
    {
        return Locked([&] { return closes_; });
    }
    int StreamOns() const
    {
        return Locked([&] { return streamOns_; });
    }
    int StreamOffs() const
    {
        return Locked([&] { return streamOffs_; });
    }
    int Maps() const
    {
        return Locked([&] { return maps_; });
    }
    int Unmaps() const
    {
        return Locked([&] { return unmaps_; });
    }
    int QueryControls() const
    {
        return Locked([&] { return queryControls_; });
    }
    int OpenFiles() const
    {
        return Locked([&] { return static_cast<int>(files_.size()); });
    }
    std::vector<v4l2_fract> FrameRatesAsked() const
    {
        return Locked([&] { return sParm_; });
    }
    // The latest calls, oldest first: at most kCallsKept of them.
    std::vector<std::string> Calls() const
    {
        return Locked([&] { return std::vector<std::string>(calls_.begin(), calls_.end()); });
    }
    // The camera preloaded into a program (tools/try's test picture) is asked twice a frame and
    // once a second for detection for as long as the program runs: a record of every call grew
    // by megabytes an hour of a call.
    static constexpr size_t kCallsKept = 4096;
    // The node's streaming buffers: [start, start + length) each.
    std::vector<std::pair<const uint8_t*, uint32_t>> Buffers(const std::string& path) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<const uint8_t*, uint32_t>> out;
        for (const auto& [fd, file] : files_)
            if (file.path == path)
                for (const Buffer& b : file.buffers)
                    out.emplace_back(static_cast<const uint8_t*>(b.memory), b.length);
        return out;
    }
    // When the last Fill marked its buffer filled: after the pixels were written, just before the
    // descriptor became readable (delivery latency starts there).
    std::chrono::steady_clock::time_point LastFilled() const
    {
        return Locked([&] { return lastFilled_; });
    }
    // Buffers of the node's stream queued to the driver (not filled, not dequeued).
    int Queued(const std::string& path) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [fd, file] : files_)
            if (file.path == path && file.streaming)
                return static_cast<int>(file.queued.size());
        return -1;
    }

    // Whether the descriptor is one the driver opened, and whether a node has that path.
    bool Owns(int fd) const
    {
        return Locked([&] { return files_.count(fd) != 0; });
    }
    bool HasNode(const std::string& path) const
    {
        return Locked([&] { return nodes_.count(path) != 0; });
    }

private:
    struct Buffer
    {
        void* memory = nullptr;
        uint32_t length = 0;
        timeval stamp{};
    };
    struct File
    {
        std::string path;
        int writeEnd = -1;
        uint32_t width = 0, height = 0, pixelFormat = 0;
        std::vector<Buffer> buffers;
        std::vector<uint32_t> queued;
        std::deque<uint32_t> filled;
        std::deque<int> dequeueErrors;
        bool streaming = false;
        uint32_t queueCalls = 0;
        v4l2_fract timePerFrame{0, 0};
    };

    static RuxFakeV4l2Driver*& Instance()
    {
        static RuxFakeV4l2Driver* instance = nullptr;
        return instance;
    }
    File* Streaming(const std::string& path)
    {
        for (auto& [fd, file] : files_)
            if (file.path == path && file.streaming)
                return &file;
        return nullptr;
    }
    static void Wake(File& file)
    {
        if (file.writeEnd >= 0)
        {
            const char byte = 1;
            (void)!::write(file.writeEnd, &byte, 1);
        }
    }
    static void Drain(int fd)
    {
        char byte;
        (void)!::read(fd, &byte, 1);
    }
    void CloseFile(int fd, File& file)
    {
        for (Buffer& b : file.buffers)
            if (b.memory)
                ::munmap(b.memory, b.length);
        if (file.writeEnd >= 0)
            ::close(file.writeEnd);
        ::close(fd);
    }

public:
    // ---- The driver's entry points, as the device functions of the camera back end and of
    // detection (or a libv4l2 of the test's) call them ----
    static int Open(const char* path, int, ...)
    {
        RuxFakeV4l2Driver* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->Record(std::string("open ") + path);
        auto node = self->nodes_.find(path);
        if (node == self->nodes_.end())
        {
            errno = ENOENT;
            return -1;
        }
        if (node->second.openError && node->second.opensBeforeError > 0)
            --node->second.opensBeforeError;
        else if (node->second.openError)
        {
            errno = node->second.openError;
            return -1;
        }
        int ends[2];
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
            return -1;
        File file;
        file.path = path;
        file.writeEnd = ends[1];
        self->files_[ends[0]] = std::move(file);
        ++self->opens_;
        return ends[0];
    }
    static int Close(int fd)
    {
        RuxFakeV4l2Driver* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->Record("close");
        auto file = self->files_.find(fd);
        if (file == self->files_.end())
        {
            errno = EBADF;
            return -1;
        }
        self->CloseFile(fd, file->second);
        self->files_.erase(file);
        ++self->closes_;
        return 0;
    }
    static int Stat(const char* path, struct stat* status)
    {
        RuxFakeV4l2Driver* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->Record(std::string("stat ") + path);
        auto node = self->nodes_.find(path);
        if (node == self->nodes_.end())
        {
            errno = ENOENT;
            return -1;
        }
        memset(status, 0, sizeof *status);
        status->st_mode = node->second.characterDevice ? (S_IFCHR | 0660) : (S_IFREG | 0644);
        return 0;
    }
    static void* Mmap(void*, size_t length, int, int, int fd, int64_t offset)
    {
        RuxFakeV4l2Driver* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->Record("mmap");
        auto file = self->files_.find(fd);
        if (file == self->files_.end())
            return MAP_FAILED;
        const Node& node = self->nodes_[file->second.path];
        ++self->mapAttempts_;
        if (node.mapFailAt && self->mapAttempts_ == node.mapFailAt)
            return MAP_FAILED;
        const auto index = static_cast<size_t>(offset / node.bufferLength);
        if (index >= file->second.buffers.size())
            return MAP_FAILED;
        void* memory =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return MAP_FAILED;
        file->second.buffers[index].memory = memory;
        file->second.buffers[index].length = static_cast<uint32_t>(length);
        ++self->maps_;
        return memory;
    }
    static int Munmap(void* start, size_t length)
    {
        RuxFakeV4l2Driver* self = Instance();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->Record("munmap");
        for (auto& [fd, file] : self->files_)
            for (Buffer& b : file.buffers)
                if (b.memory == start)
                    b.memory = nullptr;
        ++self->unmaps_;
        return ::munmap(start, length);
    }

private:
    static int Fail(int error)
    {
        errno = error;
        return -1;
    }

public:
    static int Ioctl(int fd, unsigned long request, ...)
    {
        va_list arguments;
        va_start(arguments, request);
        void* argument = va_arg(arguments, void*);
        va_end(arguments);
        RuxFakeV4l2Driver* self = Instance();
        std::unique_lock<std::mutex> lock(self->mutex_);
        if (!self->held_.empty() && self->held_ == Name(request))
        {
            self->holding_ = true;
            self->heldChanged_.wait(lock, [&] { return self->held_.empty(); });
            self->holding_ = false;
        }
        auto found = self->files_.find(fd);
        if (found == self->files_.end())
            return Fail(EBADF);
        File& file = found->second;
        Node& node = self->nodes_[file.path];
        self->Record(Name(request));
        switch (request)
        {
            case VIDIOC_QUERYCAP:
            {
                if (node.queryCapError)
                    return Fail(node.queryCapError);
                auto* c = static_cast<v4l2_capability*>(argument);
                memset(c, 0, sizeof *c);
                strncpy(reinterpret_cast<char*>(c->card), node.card.c_str(), sizeof c->card - 1);
                c->capabilities = node.capabilities;
                c->device_caps = node.deviceCaps;
                return 0;
            }
            case VIDIOC_ENUM_FMT:
            {
                auto* f = static_cast<v4l2_fmtdesc*>(argument);
                if (f->index >= node.formats.size())
                    return Fail(EINVAL);
                f->pixelformat = node.formats[f->index].pixelFormat;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES:
            {
                auto* s = static_cast<v4l2_frmsizeenum*>(argument);
                const Format* format = FindFormat(node, s->pixel_format);
                if (!format || s->index >= format->sizes.size())
                    return Fail(EINVAL);
                const FrameSize& size = format->sizes[s->index];
                s->type = size.type;
                if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
                    s->discrete = {size.width, size.height};
                else
                    s->stepwise = {size.width, size.width, 1, size.height, size.height, 1};
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS:
            {
                auto* e = static_cast<v4l2_frmivalenum*>(argument);
                const Format* format = FindFormat(node, e->pixel_format);
                if (!format)
                    return Fail(EINVAL);
                for (const FrameSize& size : format->sizes)
                {
                    if (size.width != e->width || size.height != e->height)
                        continue;
                    if (e->index >= size.intervals.size())
                        return Fail(EINVAL);
                    const Interval& i = size.intervals[e->index];
                    e->type = i.type;
                    if (i.type == V4L2_FRMIVAL_TYPE_DISCRETE)
                        e->discrete = i.discrete;
                    else
                        e->stepwise = {i.min, i.max, i.step};
                    return 0;
                }
                return Fail(EINVAL);
            }
            case VIDIOC_S_FMT:
            {
                if (!node.setFormatErrors.empty())
                {
                    const int error = node.setFormatErrors.front();
                    node.setFormatErrors.pop_front();
                    if (error)
                        return Fail(error);
                }
                auto* f = static_cast<v4l2_format*>(argument);
                file.width = node.adjustedWidth ? node.adjustedWidth : f->fmt.pix.width;
                file.height = node.adjustedHeight ? node.adjustedHeight : f->fmt.pix.height;
                file.pixelFormat = f->fmt.pix.pixelformat;
                return 0;
            }
            case VIDIOC_G_FMT:
            {
                auto* f = static_cast<v4l2_format*>(argument);
                f->fmt.pix.width = file.width;
                f->fmt.pix.height = file.height;
                f->fmt.pix.pixelformat = file.pixelFormat;
                return 0;
            }
            case VIDIOC_G_PARM:
            {
                auto* p = static_cast<v4l2_streamparm*>(argument);
                p->parm.capture.capability = node.timePerFrame ? V4L2_CAP_TIMEPERFRAME : 0;
                p->parm.capture.timeperframe = file.timePerFrame;
                return 0;
            }
            case VIDIOC_S_PARM:
            {
                auto* p = static_cast<v4l2_streamparm*>(argument);
                self->sParm_.push_back(p->parm.capture.timeperframe);
                file.timePerFrame = p->parm.capture.timeperframe;
                return 0;
            }
            case VIDIOC_REQBUFS:
            {
                auto* r = static_cast<v4l2_requestbuffers*>(argument);
                r->count = std::min(r->count, node.grantedBuffers);
                file.buffers.assign(r->count, Buffer{});
                return 0;
            }
            case VIDIOC_QUERYBUF:
            {
                auto* b = static_cast<v4l2_buffer*>(argument);
                if (b->index >= file.buffers.size())
                    return Fail(EINVAL);
                b->length = node.bufferLength;
                b->m.offset = b->index * node.bufferLength;
                return 0;
            }
            case VIDIOC_QBUF:
            {
                auto* b = static_cast<v4l2_buffer*>(argument);
                ++file.queueCalls;
                if (node.queueBufferFailAt && file.queueCalls == node.queueBufferFailAt)
                    return Fail(node.queueBufferError);
                if (b->index >= file.buffers.size())
                    return Fail(EINVAL);
                file.queued.push_back(b->index);
                self->queuedChanged_.notify_all();
                return 0;
            }
            case VIDIOC_DQBUF:
            {
                auto* b = static_cast<v4l2_buffer*>(argument);
                if (!file.dequeueErrors.empty())
                {
                    const int error = file.dequeueErrors.front();
                    file.dequeueErrors.pop_front();
                    Drain(fd);
                    return Fail(error);
                }
                if (file.filled.empty())
                    return Fail(EAGAIN);
                const uint32_t index = file.filled.front();
                file.filled.pop_front();
                Drain(fd);
                b->index = index;
                b->timestamp = file.buffers[index].stamp;
                b->length = file.buffers[index].length;
                return 0;
            }
            case VIDIOC_STREAMON:
                if (node.streamOnError)
                    return Fail(node.streamOnError);
                file.streaming = true;
                ++self->streamOns_;
                return 0;
            case VIDIOC_STREAMOFF:
                file.streaming = false;
                ++self->streamOffs_;
                return 0;
            case VIDIOC_QUERYCTRL:
                ++self->queryControls_;
                return Fail(EINVAL);
            default:
                return Fail(ENOTTY);
        }
    }

private:
    static const Format* FindFormat(const Node& node, uint32_t pixelFormat)
    {
        for (const Format& f : node.formats)
            if (f.pixelFormat == pixelFormat)
                return &f;
        return nullptr;
    }

    static std::string Name(unsigned long request)
    {
        switch (request)
        {
            case VIDIOC_QUERYCAP:
                return "QUERYCAP";
            case VIDIOC_ENUM_FMT:
                return "ENUM_FMT";
            case VIDIOC_ENUM_FRAMESIZES:
                return "ENUM_FRAMESIZES";
            case VIDIOC_ENUM_FRAMEINTERVALS:
                return "ENUM_FRAMEINTERVALS";
            case VIDIOC_S_FMT:
                return "S_FMT";
            case VIDIOC_G_FMT:
                return "G_FMT";
            case VIDIOC_G_PARM:
                return "G_PARM";
            case VIDIOC_S_PARM:
                return "S_PARM";
            case VIDIOC_REQBUFS:
                return "REQBUFS";
            case VIDIOC_QUERYBUF:
                return "QUERYBUF";
            case VIDIOC_QBUF:
                return "QBUF";
            case VIDIOC_DQBUF:
                return "DQBUF";
            case VIDIOC_STREAMON:
                return "STREAMON";
            case VIDIOC_STREAMOFF:
                return "STREAMOFF";
            case VIDIOC_QUERYCTRL:
                return "QUERYCTRL";
            default:
                return "ioctl";
        }
    }

    // Under mutex_.
    void Record(std::string call)
    {
        calls_.push_back(std::move(call));
        if (calls_.size() > kCallsKept)
            calls_.pop_front();
    }

    mutable std::mutex mutex_;
    std::condition_variable queuedChanged_;
    std::condition_variable heldChanged_;
    std::string held_;
    bool holding_ = false;
    std::map<std::string, Node> nodes_;
    std::map<int, File> files_;
    int opens_ = 0, closes_ = 0, streamOns_ = 0, streamOffs_ = 0, maps_ = 0, unmaps_ = 0;
    int queryControls_ = 0, mapAttempts_ = 0;
    std::vector<v4l2_fract> sParm_;
    std::deque<std::string> calls_;
    std::chrono::steady_clock::time_point lastFilled_{};
};

// The driver behind the seams of the camera back end and of detection.
class RuxFakeV4l2 : public RuxFakeV4l2Driver
{
public:
    RuxFakeV4l2()
    {
        RuxVideoCapturerDeviceFunctions camera = {Open, Close, Ioctl, Mmap, Munmap};
        RuxVideoCapturerSetDeviceFunctionsForTest(&camera);
        RuxVideoCapturerManagerDeviceFunctions detection = {Open, Close, Ioctl, Stat,
                                                            "/dev/video%d"};
        RuxVideoCapturerManagerSetDeviceFunctionsForTest(&detection);
    }
    ~RuxFakeV4l2()
    {
        RuxVideoCapturerSetDeviceFunctionsForTest(nullptr);
        RuxVideoCapturerManagerSetDeviceFunctionsForTest(nullptr);
    }
};
