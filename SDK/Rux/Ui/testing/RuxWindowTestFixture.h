#pragma once
// Test support of the video windows: frames to queue, a recording render step with a latch, and a
// fixture that runs the UI module around each test.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RuxMallocAllocator.h"
#include "RuxTestClock.h"
#include "RuxUi.h"
#include "RuxWindow.h"
#include "RuxWindowTesting.h"

// A video frame that owns what it refers to.
class RuxTestFrame
{
public:
    // A "*420" frame whose luma rises with x + y + seed.
    static std::unique_ptr<RuxTestFrame> I420(int32_t width, int32_t height, RuxTime captureTime,
                                              RuxAllocator* allocator = nullptr,
                                              uint32_t numerator = 1, uint32_t denominator = 1,
                                              int seed = 0)
    {
        if (!allocator)
            allocator = RuxMallocAllocatorGetDefault();
        auto f = std::unique_ptr<RuxTestFrame>(new RuxTestFrame);
        RuxYuv420Image image;
        RuxYuv420ImageConstruct(&image, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                allocator, allocator);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                RuxYuv420ImageGetStartPixelY(&image)[y * RuxYuv420ImageGetPitchY(&image) + x] =
                    static_cast<uint8_t>((x * 7 + y * 13 + seed) & 0xFF);
        for (int32_t y = 0; y < height / 2; ++y)
            for (int32_t x = 0; x < width / 2; ++x)
            {
                RuxYuv420ImageGetStartPixelU(&image)[y * RuxYuv420ImageGetPitchU(&image) + x] = 100;
                RuxYuv420ImageGetStartPixelV(&image)[y * RuxYuv420ImageGetPitchV(&image) + x] = 150;
            }
        RuxVideoFrameConstruct(&f->frame, &image, numerator, denominator, captureTime, 0,
                               allocator);
        RuxYuv420ImageDestruct(&image);
        return f;
    }
    // A frame of another pixel format whose bytes are copied.
    static std::unique_ptr<RuxTestFrame> Bytes(const char* format, const std::vector<uint8_t>& data,
                                               int32_t width, int32_t height, RuxTime captureTime)
    {
        auto f = std::unique_ptr<RuxTestFrame>(new RuxTestFrame);
        RuxMediaFormat code;
        RuxMediaFormatConstructCStr(&code, format);
        RuxVideoFrameConstructFromBuffer(&f->frame, data.data(), data.size(), &code, width, height,
                                         1, 1, captureTime, 0, RuxMallocAllocatorGetDefault());
        return f;
    }
    ~RuxTestFrame() { RuxVideoFrameDestruct(&frame); }
    const RuxYuv420Image* image() const
    {
        return static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(&frame));
    }

    RuxVideoFrame frame;

private:
    RuxTestFrame() = default;
};

// The luma rows of an image, without padding.
inline std::vector<uint8_t> RuxTestLuma(const RuxYuv420Image* image)
{
    std::vector<uint8_t> out;
    const uint64_t w = RuxYuv420ImageGetWidth(image);
    const uint64_t h = RuxYuv420ImageGetHeight(image);
    for (uint64_t y = 0; y < h; ++y)
    {
        const uint8_t* row =
            RuxYuv420ImageGetStartPixelY(image) + y * RuxYuv420ImageGetPitchY(image);
        out.insert(out.end(), row, row + w);
    }
    return out;
}

// A render step that records every drawn entry and answers a chosen result. With the latch
// closed, the renderer waits inside the step (after recording) until it is opened.
class RuxTestRecorder
{
public:
    struct Drawn
    {
        uint64_t width;
        uint64_t height;
        RuxRect rect;
        RuxTime captureTime;
        RuxTime drawTime;  // the monotonic (test) clock when drawn
        const uint8_t* lumaStart;
        std::vector<uint8_t> luma;
    };

    void Attach(RuxWindow* window) { RuxWindowSetRenderStepForTest(window, &Step, this); }

    void CloseLatch()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    void OpenLatch()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    // The result answered for each drawn picture (default 1).
    void SetResult(std::function<uint32_t(const Drawn&)> result)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = std::move(result);
    }
    // True once n entries were drawn (real time-out 5 s).
    bool WaitForDrawn(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return drawn_.size() >= n; });
    }
    std::vector<Drawn> drawn() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return drawn_;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return drawn_.size();
    }

private:
    static uint32_t Step(RuxWindow*, const RuxYuv420Image* picture, const RuxRect* rect,
                         RuxTime captureTime, void* context)
    {
        auto* self = static_cast<RuxTestRecorder*>(context);
        Drawn d{RuxYuv420ImageGetWidth(picture),
                RuxYuv420ImageGetHeight(picture),
                *rect,
                captureTime,
                RuxTimeGetCurrentMonotonicTime(),
                RuxYuv420ImageGetWidth(picture) ? RuxYuv420ImageGetStartPixelY(picture) : nullptr,
                RuxTestLuma(picture)};
        std::unique_lock<std::mutex> lock(self->mutex_);
        self->drawn_.push_back(d);
        const uint32_t result = self->result_ ? self->result_(d) : 1;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return !self->closed_; });
        return result;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Drawn> drawn_;
    std::function<uint32_t(const Drawn&)> result_;
    bool closed_ = false;
};

// Runs the UI module around each test.
class RuxUiTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxUiInitialize()); }
    void TearDown() override { RuxUiUninitialize(); }
};

// Destroys the window while moving the test clock on, so that a renderer asleep in a lip-sync or
// smoothness wait wakes and sees the stop flag.
inline void RuxTestDestroyWindow(RuxWindow* window, RuxTestClock* clock)
{
    std::atomic<bool> done{false};
    std::thread destroyer(
        [&]
        {
            RuxWindowDestruct(window);
            done = true;
        });
    while (!done)
    {
        if (clock)
            clock->AdvanceMilliseconds(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    destroyer.join();
}
