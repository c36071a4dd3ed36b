// Alarms and view counts of the media framework's side of the client core.

#include "AppLogicFramework.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AppLogicAppObj.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxLogCapture.h"

namespace
{
// GET_ALARMS's record: raised flags, then values.
struct AppLogicFrameworkAlarms
{
    // One byte per alarm, indexed by the alarm's number, so raised[1] and value[1] describe the
    // same alarm.
    uint8_t raised[APP_LOGIC_ALARM_COUNT];
    uint32_t value[APP_LOGIC_ALARM_COUNT];
};

// The test framework builds a new fixture, and with it a new core and recorder, for each test, so
// no alarm or event carries over from one test to the next.
class AppLogicFrameworkTest : public ::testing::Test
{
protected:
    AppLogic* logic() { return core_.logic(); }
    // Counts from the start of the test and is not reset between steps, so expectations add up: 2
    // raised events after alarm 13 include the one for alarm 1.
    size_t Sent(uint32_t event) { return core_.recorder().Count(event); }
    AppLogicFrameworkAlarms Alarms()
    {
        AppLogicFrameworkAlarms r;
        // The 0xff fill makes a field that the handler leaves out show up as 255 or 0xffffffff
        // instead of passing for a cleared alarm.
        memset(&r, 0xff, sizeof r);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_ALARMS, &r, sizeof r, logic()), 0u);
        return r;
    }
    AppLogicTestCore core_;
};

TEST_F(AppLogicFrameworkTest, AlarmsReportTheirFirstRaiseAndTheLastClear)
{
    LogCapture log;
    // The second raise finds alarm 1 already raised, so it must add no event and no log line, and
    // must not replace the value 2 with 3.
    RaiseAlarm(logic(), 1, 2);
    RaiseAlarm(logic(), 1, 3);
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED), 1u);
    EXPECT_EQ(Sent(NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED), 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING,
                  "Encode resolution downsampling due to insuffient TX bandwidth alarm raised"),
        1u);
    EXPECT_TRUE(AppLogicIsAlarmRaised(logic(), 1));
    EXPECT_EQ(Alarms().raised[1], 1);
    EXPECT_EQ(Alarms().value[1], 2u);  // the first raise holds

    RaiseAlarm(logic(), 13, 1);
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED), 2u);
    // The log line belongs to the single alarm, while the cleared event tells that the whole table
    // has become empty. With alarm 1 still raised, only the log line may appear.
    ClearAlarm(logic(), 13);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Using proxy alarm cleared"), 1u);
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED), 0u);  // alarm 1 is still raised
    // Alarm 13 is already clear, so this call must do nothing; the next one empties the table and
    // accounts for the single cleared event.
    ClearAlarm(logic(), 13);
    ClearAlarm(logic(), 1);
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED), 1u);
    EXPECT_EQ(Sent(NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED), 1u);
    EXPECT_FALSE(AppLogicIsAlarmRaised(logic(), 1));
    const AppLogicFrameworkAlarms after = Alarms();
    EXPECT_EQ(after.raised[1], 0);
    EXPECT_EQ(after.value[1], 0u);
    // Outside the table: nothing.
    RaiseAlarm(logic(), APP_LOGIC_ALARM_COUNT, 1);
    // APP_LOGIC_ALARM_COUNT is one past the last valid index, the nearest number that has to be
    // turned away.
    ClearAlarm(logic(), APP_LOGIC_ALARM_COUNT);
    EXPECT_FALSE(AppLogicIsAlarmRaised(logic(), APP_LOGIC_ALARM_COUNT));
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED), 2u);
}

// Callback threads and the event thread raise and clear at once: the events still pair up, and
// the last one tells the table's state.
TEST_F(AppLogicFrameworkTest, ConcurrentRaisesAndClearsLoseNoEvent)
{
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back(
            [this, t]
            {
                // Each thread uses its own alarm number, so a raise always finds that alarm clear
                // and counts as a first raise. That makes the number of raised events exact even
                // though the threads interleave freely.
                for (int i = 0; i < 300; ++i)
                {
                    RaiseAlarm(logic(), t, 1);
                    ClearAlarm(logic(), t);
                }
            });
    // The table and the recorded events are final only once all four threads have ended.
    for (std::thread& t : threads) t.join();
    for (uint32_t t = 0; t < 4; ++t) EXPECT_FALSE(AppLogicIsAlarmRaised(logic(), t));
    // Each "all cleared" follows a raise since the previous one, and the table ends clear.
    uint32_t raisedSinceClear = 0;
    uint32_t lastKind = 0;
    // The number of cleared events depends on the interleaving: raise 0, raise 1, clear 0, clear 1
    // gives two raised events but a single cleared one. The loop therefore checks their order and
    // not their count.
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
    {
        if (e.number == NABRO_CLIENT_OUT_EVENT_ALARM_RAISED)
            ++raisedSinceClear;
        if (e.number == NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED)
        {
            EXPECT_GT(raisedSinceClear, 0u);
            raisedSinceClear = 0;
        }
        if (e.number == NABRO_CLIENT_OUT_EVENT_ALARM_RAISED ||
            e.number == NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED)
            lastKind = e.number;
    }
    // The table ends empty, so a raised event in last place would leave the client showing an
    // alarm that no longer exists.
    EXPECT_EQ(lastKind, static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED));
    // 4 threads times 300 rounds.
    EXPECT_EQ(Sent(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED), 1200u);
}

TEST_F(AppLogicFrameworkTest, ViewCountIsCappedByThePortalFeature)
{
    // Without valid portal features the cap is 9, so the stored 12 is read as 9. The stored number
    // stays 12, which shows below when the cap rises and 12 comes back.
    logic()->viewCount = 12;
    EXPECT_EQ(LogicGetMaxViewCount(logic()), 9u);
    EXPECT_EQ(LogicGetViewCount(logic()), 9u);
    {
        // The feature list is guarded by textLock; the valid flag is set after the list has been
        // filled.
        std::lock_guard<std::mutex> guard(logic()->textLock);
        logic()->userPortalFeatures.count = 1;
        logic()->userPortalFeatures.features[0].feature = 13;
        logic()->userPortalFeatures.features[0].enabled = 1;
    }
    logic()->userPortalFeaturesValid = true;
    EXPECT_EQ(LogicGetMaxViewCount(logic()), 16u);
    EXPECT_EQ(LogicGetViewCount(logic()), 12u);
    // Above the higher cap too: the smaller of 20 and 16 is reported.
    logic()->viewCount = 20;
    EXPECT_EQ(LogicGetViewCount(logic()), 16u);
}

TEST_F(AppLogicFrameworkTest, ProxyStateFollowsTheChainsElseTheManagerPath)
{
    // Sends one private request and returns the value it wrote. The using-proxy answer is a single
    // byte, the web proxy state a 32-bit value, hence the two sizes.
    auto ask = [&](uint32_t code) -> uint32_t
    {
        uint32_t value = 0xffffffffu;
        NabroClientPrivateRequestEnvelope envelope{};
        envelope.requestType = code;
        envelope.data = &value;
        envelope.dataSize = code == NABRO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY ? 1 : 4;
        OnGuiPrivateRequest(logic(), &envelope);
        // The one-byte answer leaves the other three bytes at 0xff. The mask keeps the low byte,
        // which is the first one in memory on a little-endian machine.
        return code == NABRO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY ? (value & 0xff) : value;
    };
    const struct
    {
        uint32_t kind;
        uint32_t proxy;
        uint32_t web;
    } rows[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 1}, {4, 1, 1}};
    // No participant exists yet, so the kind alone decides: 2 is a proxy, 3 a web proxy, 4 both,
    // and 0 and 1 neither.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.kind);
        logic()->emcpConnectionKind = row.kind;
        EXPECT_EQ(ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY), row.proxy);
        EXPECT_EQ(ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE), row.web);
    }
    // With a participant, its chains tell.
    RuxAppObj app{};
    // Only the address is used, as a non-null participant. There is no real object behind it, so
    // the requests must not look inside.
    uint64_t token = 0;
    app.appParticipant = reinterpret_cast<RuxAppParticipant*>(&token);
    app.viaNabroProxy = false;
    app.viaWebProxy = true;
    logic()->appFramework = &app;
    // Kind 2 alone would answer 1 and 0, the opposite of the two chain flags, so the answers 0 and
    // 1 prove which source was used.
    logic()->emcpConnectionKind = 2;
    EXPECT_EQ(ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY), 0u);
    EXPECT_EQ(ask(NABRO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE), 1u);
    // The object is a local of this test while the core lives on until the fixture is destroyed,
    // so the pointer is taken back first.
    logic()->appFramework = nullptr;
}

// The capturer's encode events raise and clear the encode alarms; its window-gone event ends the
// window share.
TEST_F(AppLogicFrameworkTest, CapturerEventsDriveTheEncodeAlarms)
{
    RuxAppObj app{};
    logic()->appFramework = &app;
    RuxAppCapturer capturer{};
    // Reports one encode state: num/den is the scale of the resolution, with 1/1 for full size,
    // and the two flags say whether the CPU or the bandwidth caused a reduction.
    auto encode = [&](uint32_t num, uint32_t den, bool cpuHalf, bool bwHalf)
    {
        RuxAppCapturerEncodeInfo info{1280, 720, 30, num, den, 3, cpuHalf, bwHalf};
        LogicOnCapturerEvent(&capturer, RUX_APP_CAPTURER_EVENT_ENCODE_INFO, &info, logic());
    };
    auto raised = [&](uint32_t alarm) { return AppLogicIsAlarmRaised(logic(), alarm); };
    auto value = [&](uint32_t alarm) { return logic()->alarmValue[alarm].load(); };

    encode(1, 1, false, true);
    EXPECT_TRUE(raised(2));
    EXPECT_EQ(value(2), 1u);
    EXPECT_EQ(app.encodeConfiguration.croppedWidth, 1280u);
    EXPECT_EQ(app.encodeConfiguration.frameRateReducedForBandwidth, 1);
    encode(1, 1, true, false);  // CPU-reduced now: alarm 4 joins alarm 2
    EXPECT_TRUE(raised(4));
    EXPECT_EQ(value(4), 2u);
    EXPECT_TRUE(raised(2));
    // With neither flag set, both alarms go; a change of reason alone, as in the step before,
    // keeps alarm 2.
    encode(1, 1, false, false);
    EXPECT_FALSE(raised(2));
    EXPECT_FALSE(raised(4));

    // Reduced resolution: the capturer's bits and fractions tell the reason and the level.
    const struct
    {
        uint32_t flags, bwNum, bwDen, cpuNum, cpuDen;
        bool alarm1;
        uint32_t level1;
        bool alarm3;
        uint32_t level3;
    } rows[] = {
        {0x2, 3, 4, 1, 1, true, 1, false, 0},  {0x2, 1, 2, 1, 1, true, 2, false, 0},
        {0x1, 1, 1, 3, 4, false, 0, true, 1},  {0x3, 1, 2, 1, 2, true, 2, true, 2},
        {0x0, 1, 1, 1, 1, false, 0, false, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.flags);
        // Alarms 2 and 0 are raised before each row, so that the checks at the end of the row can
        // see whether the downscaling cleared them.
        RaiseAlarm(logic(), 2, 1);
        RaiseAlarm(logic(), 0, 1);
        capturer.flags = row.flags;
        capturer.bwDsNum = row.bwNum;
        capturer.bwDsDen = row.bwDen;
        capturer.cpuDsNum = row.cpuNum;
        capturer.cpuDsDen = row.cpuDen;
        // The scale 9/16 is the same in each row, and by itself would be level 1. The rows that
        // expect level 2 show that the level comes from the capturer's own fractions.
        encode(9, 16, false, false);
        EXPECT_EQ(raised(1), row.alarm1);
        if (row.alarm1)
        {
            EXPECT_EQ(value(1), row.level1);
        }
        EXPECT_EQ(raised(3), row.alarm3);
        if (row.alarm3)
        {
            EXPECT_EQ(value(3), row.level3);
        }
        EXPECT_EQ(raised(2), !(row.flags & 0x2));  // bandwidth downscaling replaces alarm 2
        EXPECT_EQ(raised(0), !(row.flags & 0x1));  // CPU downscaling clears alarm 0
        // Each row must start with an empty table. As the first raise holds its value, alarm 1
        // would otherwise keep level 1 from the first row where the second expects 2.
        for (uint32_t alarm = 0; alarm < 5; ++alarm) ClearAlarm(logic(), alarm);
    }

    RuxAppCapturerCameraInfo camera{640, 480, 30, 7};
    LogicOnCapturerEvent(&capturer, RUX_APP_CAPTURER_EVENT_CAMERA_INFO, &camera, logic());
    EXPECT_EQ(app.captureInfo.width, 640u);
    EXPECT_EQ(app.captureInfo.format, 7u);

    // Set beforehand, so that finding it false afterwards is the work of the window-gone event,
    // which carries no data.
    logic()->sharingActive = true;
    LogicOnCapturerEvent(&capturer, RUX_APP_CAPTURER_EVENT_WINDOW_GONE, nullptr, logic());
    EXPECT_EQ(Sent(2850), 1u);
    EXPECT_FALSE(logic()->sharingActive);
    logic()->appFramework = nullptr;
}

TEST(AppLogicFrameworkLevels, ReductionLevelFollowsTheScale)
{
    EXPECT_EQ(LogicGetEncodeReductionLevel(1, 1), 0u);
    // A zero numerator counts as no reduction and not as the strongest one.
    EXPECT_EQ(LogicGetEncodeReductionLevel(0, 5), 0u);
    EXPECT_EQ(LogicGetEncodeReductionLevel(3, 4), 1u);
    // The border lies at one half: 101/200 is 0.505 and still level 1, while exactly 1/2 is level
    // 2.
    EXPECT_EQ(LogicGetEncodeReductionLevel(101, 200), 1u);
    EXPECT_EQ(LogicGetEncodeReductionLevel(1, 2), 2u);
    EXPECT_EQ(LogicGetEncodeReductionLevel(1, 4), 2u);
}
}  // namespace
