#pragma once
// Test support of the scene: a fixture with a shown video window on the test server and a scene
// drawing into it, read back through the test's own X connection; frames of solid colour
// quadrants; an item kind that records the segments it is asked about.

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "RuxMallocAllocator.h"
#include "RuxOpenGlTesting.h"
#include "RuxScene.h"
#include "RuxSceneImpl.h"
#include "RuxUiTesting.h"
#include "RuxWindowTestFixture.h"
#include "RuxYuv420Image.h"

struct RuxTestRgb
{
    int r, g, b;
};

inline bool RuxTestNear(RuxTestRgb a, RuxTestRgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline std::ostream& operator<<(std::ostream& out, const RuxTestRgb& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A window of width x height and a scene on it; the scene is built by Build so that tests can
// choose the configuration and allocator.
class RuxSceneTest : public RuxUiTest
{
protected:
    void OpenWindow(uint32_t width, uint32_t height, RuxWindowEventCallback callback = nullptr,
                    void* userData = nullptr)
    {
        width_ = width;
        height_ = height;
        ASSERT_TRUE(x_.get());
        ASSERT_TRUE(RuxWindowConstruct(&window_, "Scene", width, height, callback, userData,
                                       RuxMallocAllocatorGetDefault()));
        windowBuilt_ = true;
        RuxWindowShow(&window_);
        id_ = static_cast<Window>(window_.windowId.value);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                XWindowAttributes a;
                return XGetWindowAttributes(x_.get(), id_, &a) && a.map_state == IsViewable;
            }));
    }
    void SetUp() override
    {
        RuxUiTest::SetUp();
        OpenWindow(320, 240);
    }
    void TearDown() override
    {
        if (sceneBuilt_)
            RuxSceneDestruct(&scene_);
        if (windowBuilt_)
            RuxWindowDestruct(&window_);
        RuxUiTest::TearDown();
    }
    bool Build(const RuxSceneConfig* config = nullptr,
               RuxAllocator* allocator = RuxMallocAllocatorGetDefault())
    {
        sceneBuilt_ = RuxSceneConstructEx(&scene_, &window_.windowId, width_, height_, config,
                                          nullptr, allocator) != nullptr;
        return sceneBuilt_;
    }
    // One scene unit per pixel, origin at the bottom left corner of the window.
    void PixelView()
    {
        RuxSceneSetOrthographic(&scene_, true, width_, height_, -10, 10);
        ASSERT_TRUE(RuxSceneLookAtConstruct(&camera_, RuxMallocAllocatorGetDefault(), width_ / 2.0,
                                            height_ / 2.0, 0, width_ / 2.0, height_ / 2.0, -1, 0, 1,
                                            0));
        cameraBuilt_ = true;
        ASSERT_TRUE(RuxSceneGroupConstruct(&wall_, RuxMallocAllocatorGetDefault()));
        wallBuilt_ = true;
        RuxSceneItemSetCamera(&wall_.item, &camera_);
        ASSERT_TRUE(RuxSceneAddItem(&scene_, &wall_.item));
    }
    void DestroyView()
    {
        if (wallBuilt_)
        {
            RuxSceneRemoveItem(&scene_, &wall_.item);
            RuxSceneGroupDestruct(&wall_);
            wallBuilt_ = false;
        }
        if (cameraBuilt_)
        {
            RuxSceneLookAtDestruct(&camera_);
            cameraBuilt_ = false;
        }
    }
    void Frame() { RuxSceneRenderAndSwap(&scene_); }
    std::vector<uint8_t> Read()
    {
        XSync(x_.get(), False);
        return x_.ReadBgra(id_, width_, height_);
    }
    // The pixel at scene (x, y) of the pixel view (y upward).
    RuxTestRgb At(const std::vector<uint8_t>& bgra, int x, int y) const
    {
        const int row = int(height_) - 1 - y;
        const uint8_t* p = &bgra[(size_t(row) * width_ + size_t(x)) * 4];
        return {p[2], p[1], p[0]};
    }

    RuxTestXConnection x_;
    RuxWindow window_{};
    Window id_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool windowBuilt_ = false;
    RuxScene scene_;
    bool sceneBuilt_ = false;
    RuxSceneCamera camera_;
    bool cameraBuilt_ = false;
    RuxSceneGroup wall_;
    bool wallBuilt_ = false;
};

// A leaf that records the segments it is asked about and is hit at its plane z inside its box.
struct RuxTestLeaf
{
    RuxSceneItem item;
    double z = 0;
    double x0 = -1e9, y0 = -1e9, x1 = 1e9, y1 = 1e9;
    std::vector<std::vector<float>> segments;
    int events = 0;
    void* lastData = nullptr;
    void* lastUserData = nullptr;

    RuxTestLeaf() { RuxSceneItemConstruct(&item, &kOps); }
    static RuxTestLeaf* Of(RuxSceneItem* item) { return reinterpret_cast<RuxTestLeaf*>(item); }
    static void Render(RuxSceneItem*, RuxScene*) {}
    static bool Hit(RuxSceneItem* item, RuxScene*, const float* p0, const float* p1, float* t,
                    RuxSceneItemId*, RuxSceneItemId*)
    {
        RuxTestLeaf* self = Of(item);
        self->segments.push_back({p0[0], p0[1], p0[2], p1[0], p1[1], p1[2]});
        float hit;
        double x, y;
        if (!RuxSceneIntersectPlane_(p0, p1, self->z, *t, &hit, &x, &y))
            return false;
        if (x < self->x0 || x > self->x1 || y < self->y0 || y > self->y1)
            return false;
        *t = hit;
        return true;
    }
    static void Callback(RuxSceneItem* item, void* data, void* userData)
    {
        RuxTestLeaf* self = Of(item);
        self->events += 1;
        self->lastData = data;
        self->lastUserData = userData;
    }
    static constexpr RuxSceneItemOps kOps = {nullptr, nullptr, Render, Hit, RuxSceneItemLeafEvent_,
                                             nullptr};
};

// A frame of width x height in four solid quadrants: top left, top right, bottom left, bottom
// right (picture rows top-down), as YUV 4:2:0 whose colours the converters give back.
struct RuxTestQuadrantColours
{
    uint8_t y[4], u[4], v[4];
};

inline std::unique_ptr<RuxTestFrame> RuxTestQuadrants(int32_t width, int32_t height,
                                                      const RuxTestQuadrantColours& c,
                                                      RuxTime captureTime = 0)
{
    auto f = RuxTestFrame::I420(width, height, captureTime);
    auto* image = const_cast<RuxYuv420Image*>(f->image());
    for (int32_t row = 0; row < height; ++row)
        for (int32_t col = 0; col < width; ++col)
        {
            const int q = (row >= height / 2 ? 2 : 0) + (col >= width / 2 ? 1 : 0);
            RuxYuv420ImageGetStartPixelY(image)[row * RuxYuv420ImageGetPitchY(image) + col] =
                c.y[q];
        }
    for (int32_t row = 0; row < height / 2; ++row)
        for (int32_t col = 0; col < width / 2; ++col)
        {
            const int q = (row >= height / 4 ? 2 : 0) + (col >= width / 4 ? 1 : 0);
            RuxYuv420ImageGetStartPixelU(image)[row * RuxYuv420ImageGetPitchU(image) + col] =
                c.u[q];
            RuxYuv420ImageGetStartPixelV(image)[row * RuxYuv420ImageGetPitchV(image) + col] =
                c.v[q];
        }
    return f;
}

// A leaf whose drawing runs a test's function on the drawing thread.
struct RuxTestDrawItem
{
    RuxSceneItem item;
    std::function<void(RuxScene*)> draw;

    RuxTestDrawItem() { RuxSceneItemConstruct(&item, &kOps); }
    static void Render(RuxSceneItem* item, RuxScene* scene)
    {
        auto* self = reinterpret_cast<RuxTestDrawItem*>(item);
        if (self->draw)
            self->draw(scene);
    }
    static bool Hit(RuxSceneItem*, RuxScene*, const float*, const float*, float*, RuxSceneItemId*,
                    RuxSceneItemId*)
    {
        return false;
    }
    static constexpr RuxSceneItemOps kOps = {nullptr, nullptr, Render, Hit, RuxSceneItemLeafEvent_,
                                             nullptr};
};
