// The X11 back end seen from outside: properties, map state and geometry with xprop and xwininfo,
// the full-screen request on the root window, the background read back, reparenting, and the
// window events produced from synthetic X events with chosen times.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "RuxLogCapture.h"
#include "RuxUiTesting.h"
#include "RuxWindowTestFixture.h"

namespace
{
// Copies of the events a window reported.
struct EventLog
{
    // Starts zeroed and gets only the fields its kind carries: mouse for the mouse kinds, key for
    // the two key kinds, clientRect for RESIZED. The record behind the callback's pointer is
    // copied by value, so nothing here refers to it after the callback returns.
    struct Event
    {
        uint32_t kind;
        RuxWindowMouseEvent mouse;
        RuxWindowKeyEvent key;
        RuxRect clientRect;
    };
    // Guards events, which the window's loop appends to while the test thread reads.
    std::mutex mutex;
    std::vector<Event> events;
    // Optional hook, called after the event has been stored. Set it before events can arrive,
    // because the mutex does not guard it.
    std::function<void(RuxWindow*, uint32_t)> also;

    // userData must be the EventLog given at construction, and it must outlive the window.
    static void Callback(RuxWindow* window, uint32_t kind, void* record, void* userData)
    {
        auto* self = static_cast<EventLog*>(userData);
        Event e{};
        e.kind = kind;
        // The range test relies on the mouse kinds being numbered without a gap from MOUSE_DOWN to
        // MOUSE_WHEEL. A different kind numbered in between would have its record read as a mouse
        // event.
        if (kind >= RUX_WINDOW_EVENT_MOUSE_DOWN && kind <= RUX_WINDOW_EVENT_MOUSE_WHEEL)
            e.mouse = *static_cast<RuxWindowMouseEvent*>(record);
        if (kind == RUX_WINDOW_EVENT_KEY_DOWN || kind == RUX_WINDOW_EVENT_KEY_UP)
            e.key = *static_cast<RuxWindowKeyEvent*>(record);
        if (kind == RUX_WINDOW_EVENT_RESIZED)
        {
            EXPECT_EQ(static_cast<RuxWindowResizeEvent*>(record)->resized, 1);
            // The rectangle is read from the window during the callback, because a later resize
            // would replace it before the test looks.
            e.clientRect = *RuxWindowGetRect(window);
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->events.push_back(e);
        }
        // Runs outside the locked block above, so a hook may call size(), Count() or snapshot().
        // These take the same non-recursive mutex and would deadlock if it were still held.
        if (self->also)
            self->also(window, kind);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    // Returns a copy, so the caller can index and iterate without the lock while new events are
    // appended.
    std::vector<Event> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    size_t Count(uint32_t kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                                 [&](const Event& e) { return e.kind == kind; }));
    }
    // Waits for an Expose sent after the events under test: the loop handles events in order.
    bool Mark(const RuxTestXConnection& x, Window window)
    {
        // Counted before sending: if the paint were handled before the count was taken, the wait
        // would look for a further one that never comes.
        const size_t paints = Count(RUX_WINDOW_EVENT_PAINT);
        x.SendExpose(window);
        return RuxTestWaitFor([&] { return Count(RUX_WINDOW_EVENT_PAINT) > paints; });
    }
};

// Gives each test a 320 x 180 window whose events go to log_, and a separate X connection that
// acts as the outside client.
class RuxWindowX11Test : public RuxUiTest
{
protected:
    void SetUp() override
    {
        RuxUiTest::SetUp();
        ASSERT_TRUE(x_.get());
        ASSERT_TRUE(RuxWindowConstruct(&window_, "Conference", 320, 180, EventLog::Callback, &log_,
                                       RuxMallocAllocatorGetDefault()));
        // X window ids are valid across the whole server, so the test's own connection and the
        // command-line tools can use this one.
        id_ = static_cast<Window>(window_.windowId.value);
    }
    void TearDown() override
    {
        // A test may destruct window_ itself, as the reparenting test does; the flag then prevents
        // a second destruct.
        if (window_.built)
            RuxWindowDestruct(&window_);
        RuxUiTest::TearDown();
    }
    // Keeps the order of arrival, so index 0 is the oldest event of that kind.
    std::vector<EventLog::Event> EventsOfKind(uint32_t kind)
    {
        std::vector<EventLog::Event> out;
        for (const auto& e : log_.snapshot())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    RuxTestXConnection x_;
    RuxWindow window_;
    // The window keeps a pointer to this log. TearDown destructs the window while the log still
    // exists, whatever the order of the members.
    EventLog log_;
    Window id_ = 0;
};

TEST_F(RuxWindowX11Test, TopLevelWindowSeenFromOutside)
{
    EXPECT_EQ(RuxTestXprop(id_, "WM_NAME"), "\"Conference\"");
    EXPECT_NE(RuxTestXprop(id_, "WM_PROTOCOLS").find("WM_DELETE_WINDOW"), std::string::npos);
    // Construction creates the window without mapping it; it appears only after RuxWindowShow.
    EXPECT_EQ(RuxTestXwininfo(id_)["Map State"], "IsUnMapped");
    RuxWindowShow(&window_);
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id_)["Map State"] == "IsViewable"; }));
    RuxWindowSetTitle(&window_, "Shared screen");
    EXPECT_EQ(RuxTestXprop(id_, "WM_NAME"), "\"Shared screen\"");

    RuxRect rect;
    // X rejects a window of width 0, so the width asked for as 0 must become 1, both on the server
    // and in the rectangle the window reports. The height of 90 passes unchanged.
    RuxRectConstructFromPositionAndSize(&rect, 30, 40, 0, 90);
    RuxWindowSetPosition(&window_, &rect);
    auto info = RuxTestXwininfo(id_);
    EXPECT_EQ(info["Width"], "1");
    EXPECT_EQ(info["Height"], "90");
    EXPECT_EQ(info["Absolute upper-left X"], "30");
    EXPECT_EQ(RuxRectGetWidth(RuxWindowGetRect(&window_)), 1);

    RuxWindowSetSize(&window_, 200, 100);
    info = RuxTestXwininfo(id_);
    EXPECT_EQ(info["Width"], "200");
    EXPECT_EQ(info["Height"], "100");
    RuxWindowHide(&window_);
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id_)["Map State"] == "IsUnMapped"; }));
}

TEST_F(RuxWindowX11Test, FullScreenWindowAndRequests)
{
    RuxWindow full;
    ASSERT_TRUE(RuxWindowConstructFullScreen(&full, 0, "Full", nullptr, nullptr,
                                             RuxMallocAllocatorGetDefault()));
    const Window fullId = static_cast<Window>(full.windowId.value);
    auto info = RuxTestXwininfo(fullId);
    EXPECT_EQ(info["Width"], "1");
    EXPECT_EQ(info["Height"], "1");
    // The state is a property on the window itself here, set at construction. The ordinary window
    // has none, and the messages tested further down go to the root window instead.
    EXPECT_EQ(RuxTestXprop(fullId, "_NET_WM_STATE"), "_NET_WM_STATE_FULLSCREEN");
    EXPECT_EQ(RuxTestXprop(id_, "_NET_WM_STATE"), "");
    RuxWindowDestruct(&full);

    // Size mode 4 and back ask the window manager (a client of the root window) to add and remove
    // the state.
    XSelectInput(x_.get(), DefaultRootWindow(x_.get()), StructureNotifyMask);
    // Makes the server take the selection before the size modes change. The requests travel on
    // different connections, so without the round trip the messages could be sent before this
    // client listens.
    XSync(x_.get(), False);
    RuxWindowSetSizeMode(&window_, 4);
    RuxWindowSetSizeMode(&window_, 0);
    // Lives outside the lambda, so actions found in one poll are kept for the next when the two
    // messages arrive apart.
    std::vector<long> actions;
    const Atom state = x_.atom("_NET_WM_STATE");
    const Atom fullScreen = x_.atom("_NET_WM_STATE_FULLSCREEN");
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            // Drains what has arrived without blocking; XNextEvent alone would sleep on an empty
            // queue and defeat the timeout of the wait.
            while (XPending(x_.get()))
            {
                XEvent e;
                XNextEvent(x_.get(), &e);
                // The root window reports other structure events too, so type, window, format and
                // state must all match. data.l[0] is the action and data.l[1] the state it applies
                // to.
                if (e.type == ClientMessage && e.xclient.message_type == state &&
                    e.xclient.window == id_ && e.xclient.format == 32 &&
                    static_cast<Atom>(e.xclient.data.l[1]) == fullScreen)
                    actions.push_back(e.xclient.data.l[0]);
            }
            return actions.size() >= 2;
        }));
    // Action 1 adds the state and 0 removes it, in the order of the two calls: mode 4, then mode
    // 0.
    EXPECT_EQ(actions, (std::vector<long>{1, 0}));
}

TEST_F(RuxWindowX11Test, BackgroundColorShowsInTheExposedWindow)
{
    RuxColor color;
    RuxColorConstruct(&color, 200, 100, 50);
    RuxWindowSetBackgroundColor(&window_, &color);
    RuxWindowShow(&window_);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id_)["Map State"] == "IsViewable"; }));
    std::vector<uint8_t> pixels;
    // The window can be viewable before its background is drawn, so the first pixel is polled. The
    // bytes are in B, G, R order: colour (200, 100, 50) reads back as 50, 100, 200.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            pixels = x_.ReadBgra(id_, 320, 180);
            return !pixels.empty() && pixels[0] == 50 && pixels[1] == 100 && pixels[2] == 200;
        }));
    ASSERT_EQ(pixels.size(), 320u * 180 * 4);
    // Mismatches are counted and checked once, so a wrong colour gives one failure instead of up
    // to 57600. The fourth byte of each pixel is not compared.
    size_t other = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        other += !(pixels[i] == 50 && pixels[i + 1] == 100 && pixels[i + 2] == 200);
    EXPECT_EQ(other, 0u);
    // The test's read-back agrees with xwd's dump decoded by ffmpeg (colours; ffmpeg leaves the
    // fourth byte as xwd stored it).
    const std::vector<uint8_t> dumped = RuxTestXwdBgra(id_);
    // Must be fatal: the loop below indexes both buffers with the same i.
    ASSERT_EQ(dumped.size(), pixels.size());
    size_t differ = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        differ += pixels[i] != dumped[i] || pixels[i + 1] != dumped[i + 1] ||
                  pixels[i + 2] != dumped[i + 2];
    EXPECT_EQ(differ, 0u);
}

TEST_F(RuxWindowX11Test, ReparentingMovesTheWindowUnderTheNewParent)
{
    RuxWindow host;
    ASSERT_TRUE(RuxWindowConstruct(&host, "Host", 640, 480, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxRect rect;
    RuxRectConstructFromPositionAndSize(&rect, 50, 60, 320, 180);
    // Moves the window away from the origin first, so that the relative position 0, 0 checked
    // below can only come from the reparenting.
    RuxWindowSetPosition(&window_, &rect);
    RuxWindowSetParentId(&window_, &host.windowId);
    RuxWindowId parent;
    RuxWindowGetParentId(&window_, &parent);
    EXPECT_TRUE(RuxWindowIdEqual(&parent, &host.windowId));
    const auto children = RuxTestXwininfoChildren(host.windowId.value);
    EXPECT_NE(std::find(children.begin(), children.end(), id_), children.end());
    auto info = RuxTestXwininfo(id_);
    EXPECT_EQ(info["Relative upper-left X"], "0");
    EXPECT_EQ(info["Relative upper-left Y"], "0");

    // Into another RuxWindow, registered when the window follows its parent.
    RuxWindow second;
    ASSERT_TRUE(RuxWindowConstruct(&second, "Second", 640, 480, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    // Set before the call, since the registration in second.children depends on it.
    window_.followFlags = 4;
    RuxWindowSetParentWindow(&window_, &second);
    EXPECT_EQ(window_.parentWindow, &second);
    EXPECT_EQ(RuxVector_RuxVoidPtrSize(&second.children), 1u);
    const auto moved = RuxTestXwininfoChildren(second.windowId.value);
    EXPECT_NE(std::find(moved.begin(), moved.end(), id_), moved.end());
    // Going to a parent given only by id must undo the registration: second drops its entry and
    // parentWindow becomes null, so neither side keeps a pointer to the other.
    RuxWindowSetParentId(&window_, &host.windowId);
    EXPECT_EQ(RuxVector_RuxVoidPtrSize(&second.children), 0u);
    EXPECT_EQ(window_.parentWindow, nullptr);
    // The child goes first: the X server destroys subwindows together with their parent, and
    // window_ now lies inside host. TearDown then finds built cleared and skips it.
    RuxWindowDestruct(&window_);
    RuxWindowDestruct(&second);
    RuxWindowDestruct(&host);
}

TEST_F(RuxWindowX11Test, ButtonPressesWithinTwoHundredFortyNineMillisecondsDoubleClick)
{
    // gap is the time in milliseconds between the two presses, second the click count expected for
    // the later one. 249 still counts as a double click, 250 does not, and equal times do.
    struct Case
    {
        Time gap;
        uint32_t second;
    };
    Time t = 100000;
    for (const Case& c : {Case{249, 2}, Case{250, 1}, Case{0, 2}})
    {
        SCOPED_TRACE(c.gap);
        const size_t before = EventsOfKind(RUX_WINDOW_EVENT_MOUSE_DOWN).size();
        // Ten seconds between cases keep the first press of a case from pairing with the last
        // press of the one before. The first case presses at 110000 and 110249, the next starts at
        // 120249.
        t += 10000;
        x_.SendButton(id_, ButtonPress, Button1, 5, 6, 0, t);
        // X reports the button state from just before the event, so a release carries Button1Mask
        // while a press carries 0.
        x_.SendButton(id_, ButtonRelease, Button1, 5, 6, Button1Mask, t + 1);
        x_.SendButton(id_, ButtonPress, Button1, 5, 6, 0, t + c.gap);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return EventsOfKind(RUX_WINDOW_EVENT_MOUSE_DOWN).size() == before + 2; }));
        // Earlier cases stay in the log, so before and before + 1 are the indexes of this case's
        // two presses.
        const auto downs = EventsOfKind(RUX_WINDOW_EVENT_MOUSE_DOWN);
        EXPECT_EQ(downs[before].mouse.clicks, 1u);
        EXPECT_EQ(downs[before + 1].mouse.clicks, c.second);
        EXPECT_EQ(downs[before + 1].mouse.button, 1);
        EXPECT_EQ(downs[before + 1].mouse.action, 0u);
        EXPECT_EQ(downs[before + 1].mouse.x, 5);
        EXPECT_EQ(downs[before + 1].mouse.y, 6);
        t += c.gap;
    }
    const auto ups = EventsOfKind(RUX_WINDOW_EVENT_MOUSE_UP);
    ASSERT_FALSE(ups.empty());
    EXPECT_EQ(ups[0].mouse.clicks, 1u);
    EXPECT_EQ(ups[0].mouse.action, 1u);
}

// One X button release becomes two window events, in a fixed order. With the paint from Mark that
// makes at least three entries.
TEST_F(RuxWindowX11Test, WheelReleaseGivesAWheelEventThenTheRelease)
{
    x_.SendButton(id_, ButtonRelease, Button4, 7, 8, Button4Mask | ShiftMask | Mod2Mask, 5000);
    ASSERT_TRUE(log_.Mark(x_, id_));
    const auto events = log_.snapshot();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].kind, RUX_WINDOW_EVENT_MOUSE_WHEEL);
    EXPECT_EQ(events[0].mouse.action, 3u);
    // The wheel event names no button and uses -1; the release that follows carries the real
    // number, 4, and repeats the wheel values.
    EXPECT_EQ(events[0].mouse.button, -1);
    EXPECT_EQ(events[0].mouse.wheelUp, 17);
    EXPECT_EQ(events[0].mouse.wheelDown, 0);
    // The modifiers come from the state mask that was sent: Shift and Mod2 are set, Control is
    // not.
    EXPECT_EQ(events[0].mouse.shift, 1);
    EXPECT_EQ(events[0].mouse.mod2, 1);
    EXPECT_EQ(events[0].mouse.control, 0);
    EXPECT_EQ(events[1].kind, RUX_WINDOW_EVENT_MOUSE_UP);
    EXPECT_EQ(events[1].mouse.button, 4);
    EXPECT_EQ(events[1].mouse.wheelUp, 17);
    EXPECT_EQ(events[1].mouse.wheelDown, 0);
    EXPECT_EQ(events[1].mouse.x, 7);
    // Button 5 with Button5Mask: wheel down.
    x_.SendButton(id_, ButtonRelease, Button5, 7, 8, Button5Mask, 5001);
    ASSERT_TRUE(log_.Mark(x_, id_));
    const auto wheels = EventsOfKind(RUX_WINDOW_EVENT_MOUSE_WHEEL);
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(wheels[1].mouse.wheelUp, 0);
    EXPECT_EQ(wheels[1].mouse.wheelDown, 34);
}

TEST_F(RuxWindowX11Test, DraggingPansAndTheNextFrameClamps)
{
    RuxTestRecorder recorder;
    recorder.Attach(&window_);
    RuxWindowSetScaleMode(&window_, 0);
    RuxWindowSetAlignment(&window_, 0, 0);
    auto frame = RuxTestFrame::I420(400, 180, 0);  // d = 320 - 400 = -80
    ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 1u);
    // Starting point: with alignment 0, 0 and no drag yet, the frame is drawn at the left edge
    // although it is 80 pixels too wide.
    EXPECT_EQ(RuxRectGetLeft(&recorder.drawn().back().rect), 0);

    struct Case
    {
        int toX;
        int32_t dragged;  // offset right after the drag
        int32_t drawn;    // left of the next frame's rectangle
    };
    // Each drag starts at (100, 100).
    const Case cases[] = {{90, -10, -10}, {0, -110, -80}, {300, 120, 0}};
    Time t = 1000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.toX);
        // A second between drags keeps the presses too far apart to count as double clicks.
        x_.SendButton(id_, ButtonPress, Button1, 100, 100, 0, t += 1000);
        x_.SendMotion(id_, c.toX, 100, Button1Mask, t += 10);
        x_.SendButton(id_, ButtonRelease, Button1, c.toX, 100, Button1Mask, t += 10);
        // The drag is handled by the loop, so the offset may be read only once the marker behind
        // it has come through.
        ASSERT_TRUE(log_.Mark(x_, id_));
        RuxRect rect;
        int32_t offsetX = 0, offsetY = 0;
        uint8_t exceeds = 0;
        RuxWindowGetLayoutForTest(&window_, &rect, &offsetX, &offsetY, &exceeds);
        EXPECT_EQ(offsetX, c.dragged);
        EXPECT_EQ(exceeds, 1);
        ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 1u);
        EXPECT_EQ(RuxRectGetLeft(&recorder.drawn().back().rect), c.drawn);
    }
    EXPECT_EQ(EventsOfKind(RUX_WINDOW_EVENT_MOUSE_MOVE).back().mouse.button, 0);
    EXPECT_EQ(EventsOfKind(RUX_WINDOW_EVENT_MOUSE_MOVE).back().mouse.action, 2u);
}

TEST_F(RuxWindowX11Test, PointerShapeFollowsPanningAndVideoExceeds)
{
    // What each shape looks like, from windows of the test's own.
    const unsigned int fontShapes[4] = {XC_left_ptr, XC_hand2, XC_crosshair, XC_watch};
    // Reference images, indexed like fontShapes: 0 arrow, 1 hand, 2 crosshair, 3 watch.
    std::vector<std::vector<unsigned long>> looks;
    for (unsigned int shape : fontShapes)
    {
        const Window probe =
            XCreateSimpleWindow(x_.get(), DefaultRootWindow(x_.get()), 600, 600, 40, 40, 0, 0, 0);
        XDefineCursor(x_.get(), probe, XCreateFontCursor(x_.get(), shape));
        XMapWindow(x_.get(), probe);
        // The window must be mapped with its cursor on the server before the shown cursor is read.
        XSync(x_.get(), False);
        looks.push_back(RuxTestShownCursor(x_.get(), probe));
        XDestroyWindow(x_.get(), probe);
        // An empty result would match another empty one and let the comparisons below pass without
        // proving anything.
        ASSERT_FALSE(looks.back().empty());
    }
    // The cases expecting the arrow mean something only if it differs from the other three.
    for (size_t i = 1; i < 4; ++i) ASSERT_NE(looks[i], looks[0]);

    RuxTestRecorder recorder;
    recorder.Attach(&window_);
    RuxWindowSetScaleMode(&window_, 0);
    RuxWindowShow(&window_);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id_)["Map State"] == "IsViewable"; }));
    // cursor is the value given to RuxWindowSetCursor; shape is the index into looks of the image
    // expected on screen.
    struct Case
    {
        int32_t videoWidth;
        uint8_t panning;
        uint32_t cursor;
        int32_t shape;
    };
    // The two panning rows also choose cursor 3, which shows that panning overrides the chosen
    // shape. The window is 320 wide, so a video of 100 fits and one of 400 exceeds it.
    const Case cases[] = {
        {100, 1, 3, 0},                  // panning, the video fits: arrow
        {400, 1, 3, 1},                  // panning, the video exceeds: hand
        {400, 0, 2, 2},                  // no panning: the chosen shape
        {100, 0, 3, 3}, {100, 0, 9, 0},  // out of range: arrow
    };
    Time t = 1000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.videoWidth << " " << int(c.panning));
        RuxWindowSetPanning(&window_, c.panning);
        RuxWindowSetCursor(&window_, c.cursor);
        auto frame = RuxTestFrame::I420(c.videoWidth, 100, 0);
        // The frame comes before the motion, so that the pointer event is handled with the layout
        // of this video size already in place.
        ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 1u);
        x_.SendMotion(id_, 10, 10, 0, t += 10);
        ASSERT_TRUE(log_.Mark(x_, id_));
        // The server takes the two connections' requests in its own order.
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            { return RuxTestShownCursor(x_.get(), id_) == looks[static_cast<size_t>(c.shape)]; },
            2000));
    }
}

// The window is never shown: events sent straight to its id are handled while it is unmapped.
TEST_F(RuxWindowX11Test, KeysExposeAndConfigure)
{
    x_.SendKey(id_, KeyPress, XK_a, 100);
    x_.SendKey(id_, KeyRelease, XK_a, 110);
    x_.SendKey(id_, KeyPress, XK_Shift_L, 120);
    x_.SendConfigure(id_, 10, 20, 300, 200);
    ASSERT_TRUE(log_.Mark(x_, id_));
    const auto downs = EventsOfKind(RUX_WINDOW_EVENT_KEY_DOWN);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].key.kind, 0u);
    EXPECT_EQ(downs[0].key.key, static_cast<uint32_t>(XK_a));
    // The letter gives a count of 1, while Shift, which produces no character, is still reported
    // but with 0.
    EXPECT_EQ(downs[0].key.count, 1u);
    EXPECT_EQ(downs[1].key.key, static_cast<uint32_t>(XK_Shift_L));
    EXPECT_EQ(downs[1].key.count, 0u);
    const auto ups = EventsOfKind(RUX_WINDOW_EVENT_KEY_UP);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].key.kind, 1u);
    EXPECT_EQ(ups[0].key.key, static_cast<uint32_t>(XK_a));
    EXPECT_EQ(ups[0].key.count, 1u);
    const auto resizes = EventsOfKind(RUX_WINDOW_EVENT_RESIZED);
    // The synthetic configure event does not resize the window on the server. Size and position
    // are taken from the event: 300 x 200 at 10, 20.
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(RuxRectGetWidth(&resizes[0].clientRect), 300);
    EXPECT_EQ(RuxRectGetHeight(&resizes[0].clientRect), 200);
    EXPECT_EQ(RuxRectGetLeft(RuxWindowGetPosition(&window_)), 10);
    EXPECT_EQ(RuxRectGetTop(RuxWindowGetPosition(&window_)), 20);
    EXPECT_GE(log_.Count(RUX_WINDOW_EVENT_PAINT), 1u);
}

TEST_F(RuxWindowX11Test, OnlyTheDeleteWindowMessageCloses)
{
    RuxWindowShow(&window_);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id_)["Map State"] == "IsViewable"; }));
    // A ping of the window-manager protocol and a message of another type change nothing.
    x_.SendClientMessage(id_, x_.atom("WM_PROTOCOLS"), static_cast<long>(x_.atom("_NET_WM_PING")),
                         CurrentTime);
    x_.SendClientMessage(id_, x_.atom("XdndEnter"), 0, 0);
    // Here the atom is the message type. A close request has type WM_PROTOCOLS and carries this
    // atom as its first data item, so this one must be ignored.
    x_.SendClientMessage(id_, x_.atom("WM_DELETE_WINDOW"), 0, 0);
    ASSERT_TRUE(log_.Mark(x_, id_));
    EXPECT_EQ(log_.Count(RUX_WINDOW_EVENT_CLOSE), 0u);
    EXPECT_EQ(RuxTestXwininfo(id_)["Map State"], "IsViewable");

    x_.SendDeleteWindow(id_);
    ASSERT_TRUE(RuxTestWaitFor([&] { return log_.Count(RUX_WINDOW_EVENT_CLOSE) == 1; }));
    // Closing hides the window without a call from the test. The X window itself still exists,
    // since xwininfo can describe it.
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id_)["Map State"] == "IsUnMapped"; }));
    // Later events of the window are ignored.
    const size_t before = log_.size();
    x_.SendDeleteWindow(id_);
    x_.SendExpose(id_);
    x_.SendKey(id_, KeyPress, XK_a, 100);
    // A second window's event marks the end of what the loop read.
    RuxWindow other;
    // Mark on log_ cannot be used now, because the closed window no longer reports paints and the
    // wait would time out. The marker is sent on the same connection after the three events, so
    // they have been read when it arrives.
    EventLog otherLog;
    ASSERT_TRUE(RuxWindowConstruct(&other, "Other", 10, 10, EventLog::Callback, &otherLog,
                                   RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(otherLog.Mark(x_, other.windowId.value));
    EXPECT_EQ(log_.size(), before);
    EXPECT_EQ(log_.Count(RUX_WINDOW_EVENT_CLOSE), 1u);
    // Destructed before otherLog goes out of scope, since the callback writes to it.
    RuxWindowDestruct(&other);
}
// The loop sleeps until the X connection has input. An event that another thread's Xlib call
// brought into Xlib's queue never shows on the connection: releasing the display lock wakes the
// loop for it. XPutBackEvent queues one without any traffic, so only that wake-up delivers it;
// a window shown from this thread is the everyday case (its XSync may read the Expose itself).
TEST_F(RuxWindowX11Test, EventsQueuedUnderTheDisplayLockReachTheirWindow)
{
    XEvent expose{};
    expose.xexpose.type = Expose;
    expose.xexpose.display = RuxWindowPlatformGetDisplay_();
    // The window id decides which RuxWindow receives the event.
    expose.xexpose.window = id_;
    expose.xexpose.width = 320;
    expose.xexpose.height = 180;
    RuxWindowPlatformLock_();
    XPutBackEvent(RuxWindowPlatformGetDisplay_(), &expose);
    RuxWindowPlatformUnlock_();
    // Exactly one: the window is still unmapped, so the server has sent no Expose of its own.
    ASSERT_TRUE(RuxTestWaitFor([&] { return log_.Count(RUX_WINDOW_EVENT_PAINT) == 1; }));

    RuxWindowShow(&window_);
    // Mapping makes the server send a real Expose, which adds to the queued one.
    EXPECT_TRUE(RuxTestWaitFor([&] { return log_.Count(RUX_WINDOW_EVENT_PAINT) >= 2; }));
}

// While nothing happens the loop sleeps: over two idle seconds its thread is switched out a few
// times at most (polling every 10 ms it was switched out about 200 times), and it still answers.
TEST_F(RuxWindowX11Test, TheIdleLoopSleepsAndStillAnswers)
{
    ASSERT_TRUE(log_.Mark(x_, id_));  // what the construction caused has been handled
    // The name is 15 characters with its trailing space, the longest Linux keeps for a thread, so
    // it must be given exactly like this.
    const long before = RuxTestThreadSwitches("Window Message ");
    // A negative count would make the difference below meaningless.
    ASSERT_GE(before, 0);
    // The argument is in nanoseconds: 2000 x 1000 x 1000 is two seconds.
    RuxThreadSleep(2000LL * 1000 * 1000);
    const long after = RuxTestThreadSwitches("Window Message ");
    EXPECT_LT(after - before, 20);
    // A loop that had stopped altogether would also show few switches, so it must still deliver a
    // key.
    x_.SendKey(id_, KeyPress, XK_a, 100);
    EXPECT_TRUE(RuxTestWaitFor([&] { return log_.Count(RUX_WINDOW_EVENT_KEY_DOWN) == 1; }));
}
}  // namespace
