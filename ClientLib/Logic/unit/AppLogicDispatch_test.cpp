// The dispatchers of in-events, private in-events, requests and private requests: every row's
// line, the unknown numbers, the record-size check and the dispatchers' own handlers, against a
// core in test storage with the stand-ins.

#include "AppLogicDispatch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakePortal.h"
#include "AppLogSettings.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicPortal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "NabroClientValues.h"
#include "RuxLog.h"
#include "RuxTestClock.h"

namespace
{
// Every record of the core's two dispatch categories ("App", "AppEvents") with its level and
// category.
class CategoryLog
{
public:
    // The message is held as a std::string copy, so a line stays readable after the callback that
    // delivered it has returned.
    struct Line
    {
        uint32_t level;
        RuxLogCategory category;
        std::string message;
    };
    // The listener keeps a raw pointer to this object as its data, so the object must stay at the
    // same address for as long as it is registered. Levels are set before the listener is added,
    // so the first record it receives already meets them.
    CategoryLog()
    {
        RuxLogListenerConstruct(&listener_, &CategoryLog::Callback, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "debug", false);
        RuxLogAddListener(&listener_);
    }
    // The listener is taken off the list before it is destructed, so no later record is handed to
    // a dead listener.
    ~CategoryLog()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    // Returns a copy made under the lock. The event thread may still be logging, so a reference
    // into the vector could change or move while a test walks it.
    std::vector<Line> Lines() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }
    // A line counts when level, category and the whole text are equal; part of a text does not
    // match. Each comparison yields 0 or 1, which is added to n.
    size_t Count(uint32_t level, RuxLogCategory category, const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const Line& line : lines_)
            n += line.level == level && line.category == category && line.message == text;
        return n;
    }
    // Ignores level and category. This suits the fence, where only the arrival of the text
    // matters, and checks that a text was not logged at all.
    size_t CountText(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const Line& line : lines_) n += line.message == text;
        return n;
    }

private:
    // Takes records from the test's own thread as well as from the event thread, hence the lock
    // around the push. Other categories are dropped before the lock is taken, so unrelated logging
    // cannot disturb the line counts in the tests.
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<CategoryLog*>(RuxLogListenerGetData(listener));
        if (record->category != AppLogicCategory() && record->category != AppLogicEventsCategory())
            return;
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->lines_.push_back({record->level, record->category, record->message});
    }
    RuxLogListener listener_;
    // Mutable so that the const readers can lock it. It guards lines_ and nothing else.
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

// Must equal the dispatcher's text exactly: DispatchInEvent waits for this line and then strips it
// from the result. With a different text every wait would run into its time limit.
const char* const kFenceLine = "Received unknown event from GUI!";
constexpr uint32_t kFence = 50;  // outside both in-event ranges

// Posts the in-event, then a fence, and waits until the event thread has passed the fence: the
// lines logged in between are the event's.
std::vector<CategoryLog::Line> DispatchInEvent(AppLogicTestCore& core, CategoryLog& log,
                                               uint32_t number, const void* record, size_t size)
{
    // Needed before posting: the fence line of an earlier call would otherwise satisfy the wait at
    // once, or bring the count to 2, and the wait accepts exactly 1.
    log.Clear();
    // The method relies on the event thread taking events in the order they were posted. Once the
    // fence's line is in the log, the handler of the first event has finished, so callers may also
    // check state that it changed.
    core.PostGuiEvent(number, record, size);
    core.PostGuiEvent(kFence);
    // A timeout only records a failure with the event number. The function goes on and returns
    // whatever was logged so far, so callers must check the size before they index the result.
    EXPECT_TRUE(RuxTestWaitFor([&] { return log.CountText(kFenceLine) == 1; })) << number;
    std::vector<CategoryLog::Line> lines;
    for (const auto& line : log.Lines())
        if (line.message != kFenceLine)
            lines.push_back(line);
    return lines;
}

// Requests do not go through the event queue. The call runs the dispatcher on the caller's thread,
// so the result, the record and the log lines can be checked as soon as it returns, without a
// fence.
uint32_t Request(AppLogicTestCore& core, uint32_t number, void* record, size_t size)
{
    return AppLogicOnGuiRequest(number, record, size, core.logic());
}

// Wraps the record in an envelope and sends it as the one public request that carries private
// codes. The size in the envelope is the one the private handler sees; the outer size is that of
// the envelope. The result belongs to the outer request: it is 0 even for the unknown code 300999,
// so tests of private codes look at the record, the state or the log instead.
uint32_t PrivateRequest(AppLogicTestCore& core, uint32_t code, void* record, uint64_t size,
                        uint64_t index = 0)
{
    NabroClientPrivateRequestEnvelope envelope{code, record, size, index};
    return Request(core, NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof(envelope));
}

RuxLogCategory App()
{
    return AppLogicCategory();
}
RuxLogCategory Events()
{
    return AppLogicEventsCategory();
}

// One expected outcome of a dispatch. When name is null, level and app are not looked at, and the
// tables fill them with 0 and false.
struct LineRow
{
    uint32_t number;
    const char* name;  // null: the row logs nothing
    uint32_t level;
    bool app;  // category "App", else "AppEvents"
};

// Each test gets a new core and a new log, but the fake portal is shared by all tests. A test that
// lends the core a pointer to its own object must set it back to null before that object goes
// away.
class AppLogicDispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The portal is reset here as well as in TearDown, so calls recorded by anything that ran
        // earlier cannot be counted in this test.
        AppFakePortal().Reset();
        // A fatal failure in SetUp makes the test framework skip the test body, which would
        // otherwise wait for an event thread that is not running.
        ASSERT_TRUE(core_.StartEvents());
    }
    void TearDown() override
    {
        // Must come before the two checks: while the event thread runs, it may still hold blocks
        // for events it has not finished, and the count of live blocks would not be settled.
        core_.StopEvents();
        EXPECT_EQ(core_.liveBlocksSinceConstruction(), 0u);
        EXPECT_EQ(core_.allocator().badFrees(), 0u);
        AppFakePortal().Reset();
    }
    // Declared before log_, so it is constructed first and destructed last. Lines logged while the
    // core is constructed are therefore not captured.
    AppLogicTestCore core_;
    CategoryLog log_;
};
}  // namespace

TEST_F(AppLogicDispatchTest, UnknownNumbers)
{
    // 142: inside the public range, without a row (numbers below 99 are refused as not the
    // desktop program's before either dispatcher sees them).
    auto lines = DispatchInEvent(core_, log_, 142, nullptr, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, RUX_LOG_WARNING);
    EXPECT_EQ(lines[0].category, Events());
    EXPECT_EQ(lines[0].message, "Received unknown public in event!");

    // The private range has its own text for a number without a row, so this also shows that
    // 200150 went to the private dispatcher and not to the public one.
    lines = DispatchInEvent(core_, log_, 200150, nullptr, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, RUX_LOG_WARNING);
    EXPECT_EQ(lines[0].category, Events());
    EXPECT_EQ(lines[0].message, "Received unknown private in event!");

    log_.Clear();
    uint8_t record[8] = {};
    // An unknown request is told apart from a refused record by its result: 4 here, while a wrong
    // size gives 2 in the tests below.
    EXPECT_EQ(Request(core_, 42, record, sizeof(record)), 4u);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, Events(), "Got an unhandled NabroClientRequest!"), 1u);

    log_.Clear();
    EXPECT_EQ(PrivateRequest(core_, 300999, record, sizeof(record)), 0u);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, Events(),
                         "Received NABRO_CLIENT_REQUEST_PRIVATE that is unknown!(requestType = "
                         "300999)"),
              1u);
    EXPECT_EQ(log_.Lines().size(), 2u);  // the envelope's line and the warning
    // The record was filled with zeros above, so any byte written for the unknown code would show
    // here.
    for (uint8_t b : record) EXPECT_EQ(b, 0u);
}

// Walks tables of numbers and checks the first line each one logs. Later lines are left open on
// purpose, because a handler or the size check may add its own after it.
TEST_F(AppLogicDispatchTest, EveryRowLogsItsLine)
{
    // In-event rows log at info level, also those of category "App". The three rows with a null
    // name must stay silent, which the loop checks by an empty result rather than by a missing
    // text.
    const LineRow inEvents[] = {
        {700, "NABRO_CLIENT_IN_EVENT_SETUP_CAMERA", RUX_LOG_INFO, false},
        {1100, "NABRO_CLIENT_IN_EVENT_SET_ECHO_DETECT", RUX_LOG_INFO, false},
        {1302, "NABRO_CLIENT_IN_EVENT_STOP_PLAYING_CONTINUOUS_DIAL_TONE", RUX_LOG_INFO, true},
        {1503, "NABRO_CLIENT_IN_EVENT_RAW_FRAME", RUX_LOG_INFO, true},
        {1601, "NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL", RUX_LOG_INFO, false},
        {1702, "NABRO_CLIENT_IN_EVENT_SET_ORIENTATION", RUX_LOG_INFO, false},
        {1704, nullptr, 0, false},
        {1800, "NABRO_CLIENT_IN_EVENT_ENABLE_STATUS_BAR", RUX_LOG_INFO, false},
        {1801, "NABRO_CLIENT_IN_EVENT_ENABLE_BUTTON_BAR", RUX_LOG_INFO, false},
        {1802, "NABRO_CLIENT_IN_EVENT_TOGGLE_VIDEO_DOCK", RUX_LOG_INFO, false},
        {1803, "NABRO_CLIENT_IN_EVENT_TOGGLE_APPLICATION_DOCK", RUX_LOG_INFO, false},
        {1804, nullptr, 0, false},
        {1805, nullptr, 0, false},
        {1901, "NABRO_CLIENT_IN_EVENT_RENDERER_SHOW_ICON", RUX_LOG_INFO, false},
        {3000, "NABRO_CLIENT_IN_EVENT_SET_DISPLAY_NAME", RUX_LOG_INFO, false},
        {3100, "NABRO_CLIENT_IN_EVENT_RESET_DISPLAY_NAME", RUX_LOG_INFO, false},
        {3220, "NABRO_CLIENT_IN_EVENT_START_ACQUIRE_AUDIO", RUX_LOG_INFO, false},
        {3221, "NABRO_CLIENT_IN_EVENT_STOP_ACQUIRE_AUDIO", RUX_LOG_INFO, false},
        {200300, "NABRO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS", RUX_LOG_INFO, false},
        {201100, "NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE", RUX_LOG_INFO, false},
        {201600, "NABRO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT", RUX_LOG_INFO, false},
        {250000, "NABRO_CLIENT_PRIVATE_IN_EVENT_PREVIEW", RUX_LOG_INFO, false},
        {250001, "NABRO_CLIENT_PRIVATE_IN_EVENT_VGA2USB", RUX_LOG_INFO, false},
    };
    // One zeroed record serves every row. A row that finds the size wrong still passes, since its
    // line is logged before the size is checked.
    const uint8_t record[8] = {};
    for (const LineRow& row : inEvents)
    {
        auto lines = DispatchInEvent(core_, log_, row.number, record, sizeof(record));
        if (!row.name)
        {
            EXPECT_TRUE(lines.empty()) << row.number;
            continue;
        }
        ASSERT_FALSE(lines.empty()) << row.number;
        EXPECT_EQ(lines[0].message, std::string("Received ") + row.name);
        EXPECT_EQ(lines[0].level, row.level) << row.number;
        EXPECT_EQ(lines[0].category, row.app ? App() : Events()) << row.number;
    }

    // Unlike the in-events, most of these log at debug level; 102300 and 102500 log at info.
    const LineRow requests[] = {
        {100200, "NABRO_CLIENT_REQUEST_GET_EID", RUX_LOG_DEBUG, true},
        {101000, "NABRO_CLIENT_REQUEST_GET_MUTE_AUDIO_IN", RUX_LOG_DEBUG, true},
        {101002, "NABRO_CLIENT_REQUEST_GET_MUTED_VIDEO", RUX_LOG_DEBUG, true},
        {101003, "NABRO_CLIENT_REQUEST_GET_MUTED_SERVER_AUDIO_IN", RUX_LOG_DEBUG, true},
        {101004, "NABRO_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO", RUX_LOG_DEBUG, true},
        {101700, "NABRO_CLIENT_REQUEST_GET_STRING", RUX_LOG_DEBUG, false},
        {101900, "NABRO_CLIENT_REQUEST_SET_LAYOUT_RECT", RUX_LOG_DEBUG, false},
        {102000, "NABRO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES", RUX_LOG_DEBUG, false},
        {102300, "NABRO_CLIENT_REQUEST_SET_BACKGROUND", RUX_LOG_INFO, false},
        {102401, nullptr, 0, false},
        {102500, "NABRO_CLIENT_REQUEST_GET_ALARMS", RUX_LOG_INFO, false},
        {102520, "NABRO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT", RUX_LOG_DEBUG, false},
        {102521, "NABRO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT", RUX_LOG_DEBUG, false},
    };
    for (const LineRow& row : requests)
    {
        // The result is not checked here, because 128 bytes is not a valid size for every row: the
        // mute getters, for example, take a single byte and refuse more. Their line must appear
        // all the same.
        alignas(8) uint8_t buffer[128] = {};
        log_.Clear();
        Request(core_, row.number, buffer, sizeof(buffer));
        auto lines = log_.Lines();
        if (!row.name)
        {
            EXPECT_TRUE(lines.empty()) << row.number;
            continue;
        }
        ASSERT_FALSE(lines.empty()) << row.number;
        EXPECT_EQ(lines[0].message, std::string("Received ") + row.name);
        EXPECT_EQ(lines[0].level, row.level) << row.number;
        EXPECT_EQ(lines[0].category, row.app ? App() : Events()) << row.number;
    }

    const uint32_t privateRequests[] = {
        300101, 300200, 300718, 300800, 301100, 301200, 301400, 301401, 301900, 302100, 302101,
        302102, 302200, 302204, 302205, 302400, 302401, 307001, 307002, 350000, 350001, 350002};
    // Sized for the largest record in the list, the page that 302100 asks for, and shared by the
    // other codes.
    std::vector<uint8_t> big(APP_LOGIC_PORTAL_DATA_CACHE_PAGE_SIZE);
    for (uint32_t code : privateRequests)
    {
        log_.Clear();
        // The language request carries its number in the record field itself.
        void* record = code == 301401 ? reinterpret_cast<void*>(uintptr_t{3}) : big.data();
        EXPECT_EQ(PrivateRequest(core_, code, record, big.size()), 0u) << code;
        auto lines = log_.Lines();
        // The outer request and the private code each log one line, in this order, before the
        // handler runs. A handler may add further lines, so two is a lower bound.
        ASSERT_GE(lines.size(), 2u) << code;
        EXPECT_EQ(lines[0].message, "Received NABRO_CLIENT_REQUEST_PRIVATE");
        EXPECT_EQ(lines[0].level, RUX_LOG_DEBUG);
        EXPECT_EQ(lines[1].message,
                  std::string("Received ") + NabroClientPrivateRequestToCStr(code));
        // The expected text above is built from this same lookup. If the name were empty, a bare
        // "Received " would match itself and the check would prove nothing.
        EXPECT_NE(NabroClientPrivateRequestToCStr(code)[0], '\0') << code;
        EXPECT_EQ(lines[1].level, RUX_LOG_DEBUG) << code;
        EXPECT_EQ(lines[1].category, Events()) << code;
    }
}

TEST_F(AppLogicDispatchTest, GetStringAnswersBeforeTheTable)
{
    // With 8-byte pointers the record has 16 bytes: the index in the first 4, 4 bytes of padding,
    // then the pointer that the request fills in.
    struct
    {
        uint32_t index;
        const char16_t* text;
    } record{5, nullptr};
    EXPECT_EQ(Request(core_, NABRO_CLIENT_REQUEST_GET_STRING, &record, sizeof(record)), 0u);
    ASSERT_NE(record.text, nullptr);
    EXPECT_EQ(record.text[0], u'\0');  // no string tables: every index gives the empty text
    auto lines = log_.Lines();
    // Exactly one line: the request logs its name and nothing else on its way to the answer.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Received NABRO_CLIENT_REQUEST_GET_STRING");
    EXPECT_EQ(lines[0].level, RUX_LOG_DEBUG);
    EXPECT_EQ(lines[0].category, Events());
    record.text = nullptr;
    // Eight bytes cover the index and the padding but not the pointer. The request is refused with
    // 2, and the next line proves that the pointer was not written.
    EXPECT_EQ(Request(core_, NABRO_CLIENT_REQUEST_GET_STRING, &record, 8), 2u);
    EXPECT_EQ(record.text, nullptr);
}

// A copy shorter than the row's record is dropped before the handler; the rows without a record
// take any size.
TEST_F(AppLogicDispatchTest, ShortRecordsDroppedBeforeTheHandler)
{
    const uint32_t value = 77;
    // All below the four bytes of the row's record. Size 0 is posted with a null pointer, so the
    // drop must be decided without reading the record.
    const size_t shortSizes[] = {0, 2, 3};
    for (size_t size : shortSizes)
    {
        auto lines = DispatchInEvent(core_, log_, 201600, size ? &value : nullptr, size);
        ASSERT_EQ(lines.size(), 2u) << size;
        EXPECT_EQ(lines[0].message, "Received NABRO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT");
        EXPECT_EQ(lines[1].level, RUX_LOG_WARNING);
        EXPECT_EQ(lines[1].message,
                  "NABRO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT dropped: its record has " +
                      std::to_string(size) + " bytes, 4 expected");
    }
    // The first four bytes are 77 in little-endian order and the rest is noise. Sent once with 4
    // bytes and once with all 9, it must give the same "(77)" in the error line, so extra bytes
    // are accepted and ignored.
    uint8_t longer[9] = {77, 0, 0, 0, 1, 2, 3, 4, 5};
    for (size_t size : {sizeof(value), sizeof(longer)})
    {
        auto lines = DispatchInEvent(core_, log_, 201600, longer, size);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].level, RUX_LOG_ERROR);
        EXPECT_EQ(lines[1].category, App());
        EXPECT_EQ(lines[1].message,
                  "NABRO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT(77) is not implemented for this "
                  "platform");
    }
    std::vector<uint8_t> large(4096, 0xEE);
    // These four rows read no record, so no size may lead to a "dropped" line: each gives its one
    // info line at 0, 1 and 4096 bytes, and 1704 stays silent at all three.
    for (size_t size : {size_t{0}, size_t{1}, large.size()})
        for (uint32_t number : {700u, 1704u, 3221u, 250001u})
        {
            auto lines = DispatchInEvent(core_, log_, number, size ? large.data() : nullptr, size);
            ASSERT_EQ(lines.size(), number == 1704 ? 0u : 1u) << number << " " << size;
            if (!lines.empty())
            {
                EXPECT_EQ(lines[0].level, RUX_LOG_INFO);
            }
        }
}

TEST_F(AppLogicDispatchTest, LoginCancel)
{
    AppLogic* logic = core_.logic();
    struct Case
    {
        uint32_t before;
        uint32_t after;
    };
    // A cancel changes the state only when a sign-in is under way: idle stays idle, while 5 and 10
    // both become cancelled. The fence inside DispatchInEvent ensures that the event has been
    // handled before the state is read.
    for (const Case& c : {Case{SIGN_IN_STATE_IDLE, SIGN_IN_STATE_IDLE},
                          Case{5, SIGN_IN_STATE_CANCELLED}, Case{10, SIGN_IN_STATE_CANCELLED}})
    {
        logic->signInState = c.before;
        DispatchInEvent(core_, log_, NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL, nullptr, 0);
        EXPECT_EQ(logic->signInState.load(), c.after) << c.before;
    }

    // A portal login waiting for the link gives up at once.
    logic->signInState = 5;
    // Holds -1 until the sleep returns, then 1 or 0 for the sleep's result. The three values let
    // the main thread tell "still sleeping" from either outcome.
    std::atomic<int> woken{-1};
    std::thread waiter(
        [&]
        {
            // Set before the sleep, because the main thread holds the cancel back until it sees
            // this value. Posted earlier, the event might find nobody waiting for the link.
            logic->linkWaitState = APP_LOGIC_WAIT_WAITING;
            woken = RuxInterruptableSleeperSleep(&logic->linkWaitSleeper,
                                                 RuxTimeFromMilliseconds(60000))
                        ? 1
                        : 0;
            logic->linkWaitState = APP_LOGIC_WAIT_NONE;
        });
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return logic->linkWaitState.load() == APP_LOGIC_WAIT_WAITING; }));
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL);
    ASSERT_TRUE(RuxTestWaitFor([&] { return woken.load() != -1; }));
    waiter.join();
    // A sleep that simply ran its full minute would not count: the result must be the one that
    // stands for being woken.
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(logic->signInState.load(), static_cast<uint32_t>(SIGN_IN_STATE_CANCELLED));
}

TEST_F(AppLogicDispatchTest, EidAndMuteGetters)
{
    AppLogic* logic = core_.logic();
    // Longer than the answer can be, to show the cut. The short id gives 10 characters and a
    // terminator, with bytes 11 to 128 left alone. The long one gives 127 characters with the
    // terminator at index 127, and byte 128 is left alone.
    std::string longId(200, 'e');
    for (const std::string& id : {std::string("endpoint-7"), longId})
    {
        snprintf(logic->endpointId, sizeof(logic->endpointId), "%s", id.c_str());
        char text[129];
        memset(text, 0x5A, sizeof(text));
        EXPECT_EQ(Request(core_, 100200, text, sizeof(text)), 0u);
        std::string expected = id.substr(0, 127);
        EXPECT_EQ(std::string(text), expected);
        // The loop starts just past the terminator. Finding 0x5A up to the end shows that the
        // answer is not padded with zeros and does not run past its limit.
        for (size_t i = expected.size() + 1; i < sizeof(text); ++i) EXPECT_EQ(text[i], 0x5A);
    }

    struct MuteCase
    {
        uint32_t request;
        std::atomic<bool>* flag;
    };
    const MuteCase cases[] = {{101000, &logic->micMuted},
                              {101002, &logic->videoPrivacy},
                              {101003, &logic->micMutedByServer},
                              {101004, &logic->videoMutedByServer}};
    for (const MuteCase& c : cases)
    {
        // A mute getter takes exactly one byte. Four would be enough room, yet the request is
        // refused with 2 and the buffer keeps its 9.
        uint8_t wide[4] = {9, 9, 9, 9};
        EXPECT_EQ(Request(core_, c.request, wide, sizeof(wide)), 2u);
        EXPECT_EQ(wide[0], 9u);
        for (bool value : {true, false})
        {
            // Sets all four flags to the opposite value first and then only the one under test, so
            // a getter that reads a neighbouring flag gives the wrong answer in both rounds.
            for (const MuteCase& other : cases) *other.flag = !value;
            *c.flag = value;
            uint8_t byte = 9;
            EXPECT_EQ(Request(core_, c.request, &byte, 1), 0u);
            EXPECT_EQ(byte, value ? 1u : 0u) << c.request;
        }
    }
}

TEST_F(AppLogicDispatchTest, LayoutRectangle)
{
    AppLogic* logic = core_.logic();
    // Sixteen bytes without padding. The public request wants exactly this size, so both 12 and 20
    // are refused below and the stored rectangle stays zero.
    struct
    {
        int32_t x, y;
        uint32_t width, height;
    } rect{-10, 20, 640, 360};
    for (size_t size : {size_t{12}, size_t{20}})
    {
        EXPECT_EQ(Request(core_, 101900, &rect, size), 2u);
    }
    RuxRect now = AppLogicGetVideoRect(logic);
    EXPECT_EQ(now.left, 0);
    EXPECT_EQ(now.right, 0);
    EXPECT_EQ(Request(core_, 101900, &rect, sizeof(rect)), 0u);
    now = AppLogicGetVideoRect(logic);
    EXPECT_EQ(now.left, -10);
    EXPECT_EQ(now.top, 20);
    // Width and height are stored in right and bottom as they come, with x and y not added: x -10
    // and width 640 give a right of 640, not 630. Whoever reads the video rectangle must count on
    // this meaning.
    EXPECT_EQ(now.right, 640);
    EXPECT_EQ(now.bottom, 360);

    // Private: a null record changes nothing, a record sets it whatever the size.
    EXPECT_EQ(PrivateRequest(core_, 300101, nullptr, 16), 0u);
    EXPECT_EQ(AppLogicGetVideoRect(logic).right, 640);
    rect = {1, 2, 3, 4};
    // The size of 0 is deliberate: the private form looks only at whether the pointer is null, so
    // callers must always pass a whole rectangle.
    EXPECT_EQ(PrivateRequest(core_, 300101, &rect, 0), 0u);
    now = AppLogicGetVideoRect(logic);
    EXPECT_EQ(now.left, 1);
    EXPECT_EQ(now.top, 2);
    EXPECT_EQ(now.right, 3);
    EXPECT_EQ(now.bottom, 4);
}

TEST_F(AppLogicDispatchTest, LogLevelsAndCategories)
{
    AppLogSettings settings;
    // Built with a console listener as well as a file listener, so the request has two listeners
    // to change.
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&settings, true, core_.directory().c_str(), "Disp_",
                                               -1, RuxAllocatorGetDefault()));
    AppLogic* logic = core_.logic();
    // The core only borrows the settings, which live on this test's stack. The pointer is set back
    // to null before they are destructed, here and with the second settings object below.
    logic->logSettings = &settings;
    char text[] = "fatal error warning info";
    EXPECT_EQ(Request(core_, 102000, text, sizeof(text)), 0u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, App(),
                         "setting log levels and categories to fatal error warning info"),
              1u);
    EXPECT_EQ(log_.CountText("bad log level/category string!"), 0u);
    // Both listeners must have taken the new levels: info is the lowest one named in the text, so
    // info passes and debug does not.
    for (RuxLogListener* listener : {&settings.consoleListener, settings.fileLogListener})
    {
        ASSERT_NE(listener, nullptr);
        EXPECT_TRUE(RuxLogListenerIsEnabled(listener, RUX_LOG_INFO, App()));
        EXPECT_FALSE(RuxLogListenerIsEnabled(listener, RUX_LOG_DEBUG, App()));
    }
    // One line just below the new limit and one on it. The file is read while its listener is
    // still open, so the info line must have been written out by then, not only when the listener
    // is destructed.
    RUX_LOG_TEXT(RUX_LOG_DEBUG, App(), "dispatch-test debug line");
    RUX_LOG_TEXT(RUX_LOG_INFO, App(), "dispatch-test info line");
    char name[512] = {};
    AppLogSettingsGetLogFileName(&settings, name, sizeof(name));
    std::ifstream file(name);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_NE(content.str().find("dispatch-test info line"), std::string::npos) << name;
    EXPECT_EQ(content.str().find("dispatch-test debug line"), std::string::npos);

    // Refused by both listeners: one line each, and still 0. A text without its terminator is
    // read only up to its size.
    log_.Clear();
    // Five characters and no terminator. The logged text must be exactly "bogus", which fails if
    // the handler reads on into the bytes behind the array.
    char refused[] = {'b', 'o', 'g', 'u', 's'};
    EXPECT_EQ(Request(core_, 102000, refused, sizeof(refused)), 0u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, App(), "setting log levels and categories to bogus"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, App(), "bad log level/category string!"), 2u);
    logic->logSettings = nullptr;
    AppLogSettingsDestruct(&settings);

    // A missing listener counts as accepting.
    AppLogSettings fileOnly;
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&fileOnly, false, core_.directory().c_str(),
                                               "Disp2_", -1, RuxAllocatorGetDefault()));
    logic->logSettings = &fileOnly;
    log_.Clear();
    EXPECT_EQ(Request(core_, 102000, refused, sizeof(refused)), 0u);
    // Only the file listener is there to refuse the text, so there is one error instead of two.
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, App(), "bad log level/category string!"), 1u);
    logic->logSettings = nullptr;
    AppLogSettingsDestruct(&fileOnly);
    log_.Clear();
    // With no log settings at all the request still succeeds and reports no bad string.
    EXPECT_EQ(Request(core_, 102000, text, sizeof(text)), 0u);
    EXPECT_EQ(log_.CountText("bad log level/category string!"), 0u);
}

TEST_F(AppLogicDispatchTest, AlarmsBackgroundAndWatchFormat)
{
    AppLogic* logic = core_.logic();
    // Every third alarm is raised and the values go up in sevens from 1000, so index 4, for
    // example, must come back as not raised with 1028. A shifted or swapped entry would show.
    for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
    {
        logic->alarmRaised[i] = i % 3 == 0;
        logic->alarmValue[i] = 1000 + i * 7;
    }
    // Fourteen bytes of flags, two of padding, then 56 bytes of values make 72. The size of 70
    // used below is the sum without the padding and is refused with 2.
    struct
    {
        uint8_t raised[14];
        uint32_t value[14];
    } alarms;
    // The filler differs from both flag values, 0 and 1, so an entry written by the refused
    // request would be visible.
    memset(&alarms, 0xCC, sizeof(alarms));
    EXPECT_EQ(Request(core_, 102500, &alarms, 70), 2u);
    EXPECT_EQ(alarms.raised[0], 0xCCu);
    EXPECT_EQ(Request(core_, 102500, &alarms, sizeof(alarms)), 0u);
    for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
    {
        EXPECT_EQ(alarms.raised[i], i % 3 == 0 ? 1u : 0u) << i;
        EXPECT_EQ(alarms.value[i], 1000 + i * 7) << i;
    }

    log_.Clear();
    // This request needs no record, so null with size 0 succeeds.
    EXPECT_EQ(Request(core_, 102300, nullptr, 0), 0u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, Events(), "Received NABRO_CLIENT_REQUEST_SET_BACKGROUND"),
              1u);

    // Reads the number back as its four bytes in memory. Codes can then be compared as text, and
    // the test does not depend on the byte order of the machine.
    auto get = [&]
    {
        uint32_t format = 0;
        EXPECT_EQ(Request(core_, 102520, &format, sizeof(format)), 0u);
        return std::string(reinterpret_cast<const char*>(&format), 4);
    };
    EXPECT_EQ(get(), "ARGB");
    // Ends on a code other than the initial "ARGB". The refusals that follow can then be told from
    // a fall back to the default, since the format must still be "I420".
    for (const char* code : {"I420", "YU12", "ARGB", "I420"})
    {
        uint32_t format;
        memcpy(&format, code, 4);
        EXPECT_EQ(Request(core_, 102521, &format, sizeof(format)), 0u);
        EXPECT_EQ(get(), code);
    }
    uint32_t nv12;
    memcpy(&nv12, "NV12", 4);
    log_.Clear();
    // An unsupported format is not an error for the caller: the result is 0, a warning carries the
    // number in decimal, and the old format stays. A wrong size, in contrast, gives 2 without a
    // change.
    EXPECT_EQ(Request(core_, 102521, &nv12, sizeof(nv12)), 0u);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, App(),
                         "Received request to change watch video format to " +
                             std::to_string(nv12) + " is ignored as it is not supported"),
              1u);
    EXPECT_EQ(get(), "I420");
    uint16_t narrow = 0;
    EXPECT_EQ(Request(core_, 102521, &narrow, sizeof(narrow)), 2u);
    EXPECT_EQ(get(), "I420");
}

TEST_F(AppLogicDispatchTest, PrivateRequestsOwnHandlers)
{
    AppLogic* logic = core_.logic();
    uint32_t status = 0;
    EXPECT_EQ(PrivateRequest(core_, 300200, &status, sizeof(status)), 0u);
    EXPECT_EQ(status, 1u);

    // All members are bytes, so the record has no padding: one flag and 20 characters make 21
    // bytes.
    struct
    {
        uint8_t flag;
        char tag[20];
    } tag{1, "Guest"};
    PrivateRequest(core_, 300718, &tag, sizeof(tag));
    EXPECT_EQ(logic->guestTagEnabled, 1u);
    EXPECT_STREQ(logic->guestTag, "Guest");
    // With a flag of 2 the flag itself is stored but the text is not: the old "Guest" is emptied
    // and "x" is not taken over.
    tag = {2, "x"};
    PrivateRequest(core_, 300718, &tag, sizeof(tag));
    EXPECT_EQ(logic->guestTagEnabled, 2u);
    EXPECT_STREQ(logic->guestTag, "");
    memset(&tag, 'T', sizeof(tag));  // an unterminated tag keeps 19 characters
    // The memset above overwrote the flag too. It is set back to 1, the value with which the text
    // is kept.
    tag.flag = 1;
    PrivateRequest(core_, 300718, &tag, sizeof(tag));
    EXPECT_EQ(std::string(logic->guestTag), std::string(19, 'T'));

    char name[64];
    // Without a call the answer is the fixed text "<None>"; the caller's name is given only once
    // the call state says there is a call.
    PrivateRequest(core_, 300800, name, sizeof(name));
    EXPECT_STREQ(name, "<None>");
    memset(name, 0x5A, sizeof(name));
    // The size includes the terminator, so 3 bytes hold "<N" and a zero. Byte 3 keeps its filler,
    // which shows that the writing stopped at the size.
    PrivateRequest(core_, 300800, name, 3);
    EXPECT_STREQ(name, "<N");
    EXPECT_EQ(name[3], 0x5A);
    snprintf(logic->remoteCallerName, sizeof(logic->remoteCallerName), "Ada Caller");
    logic->callState = APP_STATE_ANSWERING;
    PrivateRequest(core_, 300800, name, sizeof(name));
    EXPECT_STREQ(name, "Ada Caller");
    logic->callState = APP_STATE_IDLE;

    snprintf(logic->routerAddress, sizeof(logic->routerAddress), "198.51.100.23");
    PrivateRequest(core_, 301100, name, sizeof(name));
    EXPECT_STREQ(name, "198.51.100.23");
    // Cut in the same way: 5 bytes leave room for the four characters "198." and the terminator.
    PrivateRequest(core_, 301100, name, 5);
    EXPECT_STREQ(name, "198.");

    for (bool p2p : {true, false})
    {
        logic->isPointToPointCall = p2p;
        uint8_t flag = 9;
        PrivateRequest(core_, 301200, &flag, 1);
        EXPECT_EQ(flag, p2p ? 1u : 0u);
    }

    // The record field is the number itself and never points to memory. Only its lower 32 bits
    // count: 0xABCD00000007 is read back as 7. The size plays no part and may be 0.
    PrivateRequest(core_, 301401, reinterpret_cast<void*>(uintptr_t{0xABCD00000007ull}), 0);
    uint32_t language = 0;
    PrivateRequest(core_, 301400, &language, sizeof(language));
    EXPECT_EQ(language, 7u);
    // The language is not just kept in memory: it is already in the configuration file when the
    // set request has returned.
    EXPECT_NE(core_.ReadConfigXml().find(
                  "<value name=\"Current Language\"><valueItem>7</valueItem></value>"),
              std::string::npos);

    AppConfiguration* configuration = core_.configuration();
    ASSERT_TRUE(AppConfigurationSetShowDialpad(configuration, true));
    ASSERT_TRUE(AppConfigurationSetShowStartmeeting(configuration, false));
    uint8_t info[2] = {9, 9};
    PrivateRequest(core_, 301900, info, sizeof(info));
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 0u);
    // A guest sign-in hides the dial pad although the configuration shows it, so the first byte
    // goes from 1 to 0. The second was 0 already and stays so.
    logic->currentSignIn.guestLogin = 1;
    PrivateRequest(core_, 301900, info, sizeof(info));
    EXPECT_EQ(info[0], 0u);
    EXPECT_EQ(info[1], 0u);
    logic->currentSignIn.guestLogin = 0;
    uint8_t one = 9;
    PrivateRequest(core_, 301900, &one, 1);  // too small for the two bytes: untouched
    EXPECT_EQ(one, 9u);

    uint8_t rc = 9;
    PrivateRequest(core_, 302200, &rc, 1);
    EXPECT_EQ(rc, AppConfigurationIsRemoteControlInterfaceEnabled(configuration) ? 1u : 0u);

    ASSERT_TRUE(AppConfigurationSetNabroClientPlugins(configuration, "plugA;plugB"));
    // This record does not hold the text; it names the caller's buffer and how many bytes fit in
    // it. A null buffer or a size of 0 is refused with an error line and nothing is written.
    struct
    {
        char* buffer;
        uint64_t size;
    } plugins{nullptr, 32};
    log_.Clear();
    PrivateRequest(core_, 302204, &plugins, sizeof(plugins));
    char buffer[32];
    memset(buffer, 0x5A, sizeof(buffer));
    plugins = {buffer, 0};
    PrivateRequest(core_, 302204, &plugins, sizeof(plugins));
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, App(), "Parameter size is invalid!"), 2u);
    EXPECT_EQ(buffer[0], 0x5A);
    plugins = {buffer, sizeof(buffer)};
    PrivateRequest(core_, 302204, &plugins, sizeof(plugins));
    EXPECT_STREQ(buffer, "plugA;plugB");
    // Six bytes take five characters and the terminator. The result looks like a whole plugin name
    // only because the separator is the sixth character; the cut follows the size and not the
    // list.
    plugins = {buffer, 6};
    PrivateRequest(core_, 302204, &plugins, sizeof(plugins));
    EXPECT_STREQ(buffer, "plugA");

    // The start values belong to no object and would carry over into other tests, hence the reset
    // at the end of this part. The answer is made from the tag's numbers: 3_6_3_017 becomes "3.6.3
    // (017) ".
    NabroClientValuesSetStartInfo_(nullptr, "TAG_ND_3_6_3_017", nullptr, nullptr);
    char version[40];
    memset(version, 0x5A, sizeof(version));
    PrivateRequest(core_, 302205, version, sizeof(version));
    EXPECT_STREQ(version, "3.6.3  (017) ");
    memset(version, 0x5A, sizeof(version));
    // The text has 13 characters and needs 14 bytes. Unlike the name and the address above, it is
    // not cut to fit but left out altogether.
    PrivateRequest(core_, 302205, version, 8);  // no room for the text: untouched
    EXPECT_EQ(version[0], 0x5A);
    NabroClientValuesReset_();

    logic->enableClientLink = 0;
    // A null record must leave the value alone, even with a size that claims one byte.
    PrivateRequest(core_, 302400, nullptr, 1);
    EXPECT_EQ(logic->enableClientLink.load(), 0u);
    uint8_t enable = 1;
    PrivateRequest(core_, 302400, &enable, 1);
    EXPECT_EQ(logic->enableClientLink.load(), 1u);

    // The nothing-further codes log their line only.
    for (uint32_t code : {302401u, 307001u, 307002u, 350000u, 350001u, 350002u})
    {
        uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        log_.Clear();
        PrivateRequest(core_, code, untouched, sizeof(untouched));
        // Two lines are the envelope's and the code's own, so the handler itself logged nothing.
        EXPECT_EQ(log_.Lines().size(), 2u) << code;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(untouched[i], i + 1);
    }
}

TEST_F(AppLogicDispatchTest, PortalDataCacheRequestsAndShortEnvelope)
{
    AppLogic* logic = core_.logic();
    std::vector<uint8_t> page(APP_LOGIC_PORTAL_DATA_CACHE_PAGE_SIZE);
    std::vector<uint8_t> summary(APP_LOGIC_PORTAL_DATA_CACHE_SUMMARY_SIZE);
    PrivateRequest(core_, 302100, page.data(), page.size());
    // The same address shows that the cache is given the caller's own buffer to fill, not a copy
    // in between.
    EXPECT_EQ(AppFakePortal().lastCacheRequestRecord(), page.data());
    PrivateRequest(core_, 302102, summary.data(), summary.size());
    EXPECT_EQ(AppFakePortal().lastCacheRequestRecord(), summary.data());
    PrivateRequest(core_, 302101, nullptr, 0);
    // A record smaller than what the cache writes never reaches it.
    PrivateRequest(core_, 302100, page.data(), page.size() - 1);
    PrivateRequest(core_, 302102, summary.data(), summary.size() - 1);
    auto calls = AppFakePortal().recorder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "PortalDataCacheRetrieveUserData");
    // The core is passed on as the object of the call; the names and the order of the calls match
    // the requests sent.
    EXPECT_EQ(calls[0].object, logic);
    EXPECT_EQ(calls[1].function, "PortalDataCacheRetrieveCacheSummay");
    EXPECT_EQ(calls[1].object, logic);
    EXPECT_EQ(calls[2].function, "PortalDataCacheToggleDump");

    // An envelope shorter than its record is not read.
    log_.Clear();
    uint8_t shortEnvelope[16] = {};
    EXPECT_EQ(Request(core_, NABRO_CLIENT_REQUEST_PRIVATE, shortEnvelope, sizeof(shortEnvelope)),
              2u);
    // A null envelope is refused with 2 like the short one, and both log the same error, which
    // makes the count of 2 below.
    EXPECT_EQ(Request(core_, NABRO_CLIENT_REQUEST_PRIVATE, nullptr, 32), 2u);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, App(), "Parameter size is invalid!"), 2u);
}

namespace
{
// Takes the place of the log window for the next test. No window is opened; it only counts how
// often one is asked for. The count is atomic because Show runs on the event thread while the test
// reads it from its own.
struct DialogCounter
{
    static inline std::atomic<int> shows{0};
    static inline int token = 0;
    // Returns the address of a static variable, so the caller gets a handle that is not null and
    // there is nothing to free in Destruct.
    static void* Construct(const char*, RuxLogListener*, RuxAllocator*) { return &token; }
    static void Show(void*) { ++shows; }
    static void Destruct(void*) {}
};
const AppLogDialogOps kCounterOps = {DialogCounter::Construct, DialogCounter::Show,
                                     DialogCounter::Destruct};
}  // namespace

TEST_F(AppLogicDispatchTest, PrivateInEventsOwnHandlers)
{
    // Put in place before the settings are constructed and taken out after they are destructed, so
    // one set of functions serves the settings from start to end.
    AppLogSettingsSetDialogOps_(&kCounterOps);
    AppLogSettings settings;
    ASSERT_NE(nullptr, AppLogSettingsConstruct(&settings, false, core_.directory().c_str(),
                                               "Disp3_", -1, RuxAllocatorGetDefault()));
    AppLogic* logic = core_.logic();
    DispatchInEvent(core_, log_, 200300, nullptr, 0);  // without log settings: nothing
    EXPECT_EQ(DialogCounter::shows.load(), 0);
    logic->logSettings = &settings;
    // The same event as before, now with settings. The difference between the two counts shows
    // that the handler goes by logSettings, and the fence ensures that Show has run before the
    // count is read.
    DispatchInEvent(core_, log_, 200300, nullptr, 0);
    EXPECT_EQ(DialogCounter::shows.load(), 1);  // the file listener's window
    logic->logSettings = nullptr;
    AppLogSettingsDestruct(&settings);
    AppLogSettingsSetDialogOps_(nullptr);

    uint8_t record[37];
    // Gives 1, 6, 11 and so on up to 181, with no value twice, so a copy that is cut short,
    // shifted or out of order cannot pass the comparison below.
    for (size_t i = 0; i < sizeof(record); ++i) record[i] = static_cast<uint8_t>(i * 5 + 1);
    DispatchInEvent(core_, log_, 201100, record, sizeof(record));
    EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheProcessEvent"), 1u);
    EXPECT_EQ(AppFakePortal().LastCacheEvent(),
              std::vector<uint8_t>(record, record + sizeof(record)));
}

// Request threads read and write the fields the requests own while the event thread dispatches
// in-events and another thread changes the flags the getters read.
TEST_F(AppLogicDispatchTest, RequestsBesideTheEventThread)
{
    AppLogic* logic = core_.logic();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 300; ++i)
                {
                    uint8_t byte = 0;
                    for (uint32_t r : {101000u, 101002u, 101003u, 101004u})
                        Request(core_, r, &byte, 1);
                    // Each thread writes its own widths, from 100 to 103. Every stored rectangle
                    // therefore has a right of at least 100, which the last check of the test
                    // relies on.
                    struct
                    {
                        int32_t x, y;
                        uint32_t w, h;
                    } rect{t, i, 100u + t, 50u + i};
                    Request(core_, 101900, &rect, sizeof(rect));
                    PrivateRequest(core_, 300101, &rect, sizeof(rect));
                    // Odd and even threads write different formats, so the field really changes
                    // while other threads read it.
                    uint32_t format = t % 2 ? 0x30323449u : APP_LOGIC_WATCH_FORMAT_ARGB;
                    Request(core_, 102521, &format, sizeof(format));
                    Request(core_, 102520, &format, sizeof(format));
                    struct
                    {
                        uint8_t flag;
                        char tag[20];
                    } tag{static_cast<uint8_t>(i % 2), "Guest"};
                    PrivateRequest(core_, 300718, &tag, sizeof(tag));
                    char text[64];
                    PrivateRequest(core_, 300800, text, sizeof(text));
                    PrivateRequest(core_, 301100, text, sizeof(text));
                    Request(core_, 100200, text, sizeof(text));
                    // Exactly the 72 bytes of the alarm record, padding included; any other size
                    // could be refused before the shared fields are read.
                    uint8_t alarms[72];
                    Request(core_, 102500, alarms, sizeof(alarms));
                    uint8_t link = static_cast<uint8_t>(i & 1);
                    PrivateRequest(core_, 302400, &link, 1);
                }
            });
    std::thread flags(
        [&]
        {
            // Runs until stop is set, which happens only after all request threads have been
            // joined, so the flags keep changing for as long as anyone reads them.
            for (uint32_t i = 0; !stop.load(); ++i)
            {
                logic->micMuted = i & 1;
                logic->videoPrivacy = i & 2;
                logic->alarmValue[i % APP_LOGIC_ALARM_COUNT] = i;
                // Set again in every round so that the login cancels posted below keep finding a
                // sign-in to cancel.
                logic->signInState = 5;
            }
        });
    const uint32_t value = 3;
    for (int i = 0; i < 200; ++i)
    {
        // Holds the posting back until fewer than 16 events are waiting, so this loop cannot fill
        // the queue faster than the event thread empties it.
        if (!RuxTestWaitFor([&] { return RuxQueueGetSize(&logic->eventQueue) < 16; }))
        {
            // Records the failure and leaves the loop instead of returning with an assertion: the
            // threads must still be joined below, because destructing a joinable std::thread ends
            // the whole program.
            ADD_FAILURE() << "the event thread does not take its events";
            break;
        }
        core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL);
        core_.PostGuiEvent(201600, &value, sizeof(value));
        core_.PostGuiEvent(3000);
    }
    for (auto& thread : threads) thread.join();
    stop = true;
    flags.join();
    // Read after all writers have ended, so one of their rectangles must be in place and not the
    // initial zeros.
    RuxRect rect = AppLogicGetVideoRect(logic);
    EXPECT_GE(rect.right, 100);
}

// The guards that the later rows take, decided from the call state, the framework object and the
// bandwidth record.
TEST_F(AppLogicDispatchTest, Guards)
{
    using Guard = AppLogicDispatchGuard;
    AppLogic* logic = core_.logic();
    struct StateCase
    {
        uint32_t state;
        bool joined;
        bool joinedJoiningOrLeaving;
    };
    // Joined passes in one state only. The wider guard also takes joining and leaving, but not the
    // retry of leaving, which is easy to take for a kind of leaving.
    const StateCase states[] = {
        {APP_STATE_IDLE, false, false},          {APP_STATE_ANSWERING, false, false},
        {APP_STATE_CALLING, false, false},       {APP_STATE_JOINING, false, true},
        {APP_STATE_JOINED, true, true},          {APP_STATE_LEAVING, false, true},
        {APP_STATE_LEAVING_RETRY, false, false}, {APP_STATE_CLEANUP, false, false},
    };
    for (const StateCase& c : states)
    {
        logic->callState = c.state;
        // The guard without a condition must pass in each state, also with no record at all.
        EXPECT_TRUE(AppLogicDispatchGuardPasses(logic, Guard::None, nullptr, 0));
        EXPECT_EQ(AppLogicDispatchGuardPasses(logic, Guard::Joined, nullptr, 0), c.joined)
            << c.state;
        EXPECT_EQ(AppLogicDispatchGuardPasses(logic, Guard::JoinedJoiningOrLeaving, nullptr, 0),
                  c.joinedJoiningOrLeaving)
            << c.state;
    }
    logic->callState = APP_STATE_IDLE;

    EXPECT_FALSE(AppLogicDispatchGuardPasses(logic, Guard::WithFramework, nullptr, 0));
    alignas(RuxAppObj*) static uint8_t notAnObject[8];
    logic->appFramework = reinterpret_cast<RuxAppObj*>(notAnObject);  // only compared with null
    EXPECT_TRUE(AppLogicDispatchGuardPasses(logic, Guard::WithFramework, nullptr, 0));
    // Set back to null before TearDown, as no real object lies behind the pointer.
    logic->appFramework = nullptr;

    struct BandwidthCase
    {
        int32_t level;
        uint32_t kind;
        bool passes;
    };
    // The level must lie in 1 to 7 and the kind in 1 to 3. The first two rows sit on the limits,
    // and the failing rows step just outside: levels 0, 8 and -1 with a good kind, and kinds 0 and
    // 4 with a good level.
    const BandwidthCase bandwidths[] = {{1, 1, true},  {7, 3, true},  {4, 2, true},
                                        {0, 2, false}, {8, 2, false}, {-1, 2, false},
                                        {3, 0, false}, {3, 4, false}};
    for (const BandwidthCase& c : bandwidths)
    {
        // The record is put together by hand: the level in the first four bytes, the kind in the
        // next four.
        uint8_t record[8];
        memcpy(record, &c.level, 4);
        memcpy(record + 4, &c.kind, 4);
        EXPECT_EQ(AppLogicDispatchGuardPasses(logic, Guard::SendBandwidthRange, record, 8),
                  c.passes)
            << c.level << " " << c.kind;
        // One byte short fails for every row, including those that pass with 8, so the size
        // decides before the values do.
        EXPECT_FALSE(AppLogicDispatchGuardPasses(logic, Guard::SendBandwidthRange, record, 7));
    }
    // A null record fails even when the size given with it is right.
    EXPECT_FALSE(AppLogicDispatchGuardPasses(logic, Guard::SendBandwidthRange, nullptr, 8));
}
