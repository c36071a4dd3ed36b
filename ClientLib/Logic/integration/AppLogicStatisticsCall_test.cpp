// The statistics of a real call: the statistics thread with its once-a-second pass over the SDK's
// own figures while the conference stand-in sends p's and q's video (30 pictures a second) and
// audio. The receive rates the core reports are compared with what the stand-in says it sent over
// the same window of several passes, so that a pass stretched by a loaded machine does not decide
// the outcome (the strict figures are the statistics benchmark's).

#include <gtest/gtest.h>

#ifdef APP_LOGIC_NO_TEST_CONFERENCE
TEST(AppLogicStatisticsCallTest, NeedsTheConferenceStandIn)
{
    FAIL() << "libopenh264-dev builds the conference stand-in";
}
#else

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicLiveCall.h"
#include "AppLogicStatistics.h"

namespace
{
using StatsClock = std::chrono::steady_clock;

// "AppLogicStatThread" as the kernel keeps it (15 characters).
size_t StatisticsThreads()
{
    const std::vector<std::string> names = AppLogicTestThreadNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), "AppLogicStatThr"));
}

double StatsMedian(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The numbers of a table row ("Bandwidth" and its sixteen values).
std::vector<double> StatsRowValues(const std::string& row)
{
    std::istringstream in(row);
    std::string word;
    in >> word;
    std::vector<double> out;
    double v = 0;
    while (in >> v) out.push_back(v);
    return out;
}

struct StatsSample
{
    bool ok = false;
    NabroClientParticipantStatistics p{}, q{};
};

class AppLogicStatisticsCallTest : public AppLogicLiveCall
{
protected:
    AppLogicTestConference::Options ConferenceOptions() const override
    {
        AppLogicTestConference::Options options;
        options.fps = 30;
        return options;
    }
    // p's and q's statistics by their URIs, as the bridge thread asks for them.
    StatsSample Sample()
    {
        StatsSample out;
        bool p = false, q = false;
        for (uint32_t index = 0; index < 4; ++index)
        {
            NabroClientParticipantStatisticsAt at{};
            at.index = index;
            if (Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &at, sizeof at) != 0 ||
                at.success != 1)
                break;
            if (strncmp(at.statistics.uri, "scip:p@", 7) == 0)
                out.p = at.statistics, p = true;
            else if (strncmp(at.statistics.uri, "scip:q@", 7) == 0)
                out.q = at.statistics, q = true;
        }
        out.ok = p && q;
        return out;
    }
};

// With statistics enabled during a call with p and q: the "Bandwidth" row's actual receive rates
// and p's and q's per-participant rates lie within 25 % of what the stand-in sent, p's 30 pictures
// a second are received as 30 +- 3, the statistics thread runs once for the call and ends with it.
TEST_F(AppLogicStatisticsCallTest, TheCallsFiguresAreWhatTheStandInSent)
{
    ASSERT_EQ(StatisticsThreads(), 0u);
    ASSERT_TRUE(JoinAndWait()) << ::testing::PrintToString(conference_->Events());
    EXPECT_TRUE(RuxTestWaitFor([] { return StatisticsThreads() == 1; }, 20000));
    // The join's start of the statistics leaves them disabled; the user enables them.
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_STATISTICS_ENABLE, nullptr, 0), 0u);
    // Until both have a rate of a whole pass (a participant's first pass reports 0).
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            const StatsSample s = Sample();
            return s.ok && s.p.videoKbps > 0 && s.q.videoKbps > 0 && s.p.audioKbps > 0 &&
                   s.q.audioKbps > 0;
        },
        10000))
        << "p " << Sample().p.videoKbps << "/" << Sample().p.audioKbps;

    // Six passes: the rates each pass reports, the stand-in's counts at both ends.
    LogCapture log("info");
    const std::map<uint32_t, AppLogicTestConference::Sent> before = conference_->SentBySource();
    const StatsClock::time_point start = StatsClock::now();
    std::map<std::string, std::vector<double> > reported;
    std::vector<double> pFps;
    size_t mostThreads = 0;
    while (StatsClock::now() - start < std::chrono::seconds(6))
    {
        const StatsSample s = Sample();
        ASSERT_TRUE(s.ok);
        reported["p video"].push_back(s.p.videoKbps);
        reported["p audio"].push_back(s.p.audioKbps);
        reported["q video"].push_back(s.q.videoKbps);
        reported["q audio"].push_back(s.q.audioKbps);
        pFps.push_back(s.p.receivedFrameRate);
        mostThreads = std::max(mostThreads, StatisticsThreads());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double seconds = std::chrono::duration<double>(StatsClock::now() - start).count();
    const std::map<uint32_t, AppLogicTestConference::Sent> after = conference_->SentBySource();
    // kbit/s of RTP (header and payload, what a receiver counts of a source), or on the wire
    // (with IP and UDP, what the media session's rates count).
    auto sentKbps = [&](uint32_t ssrc, bool wire)
    {
        const auto b = before.find(ssrc), a = after.find(ssrc);
        if (a == after.end() || b == before.end())
            return 0.0;
        const uint64_t bytes = a->second.bytes - b->second.bytes +
                               (wire ? 28 * (a->second.packets - b->second.packets) : 0);
        return static_cast<double>(bytes) * 8 / 1000 / seconds;
    };
    const std::map<std::string, double> sent = {
        {"p video", sentKbps(AppLogicTestConference::kPVideo, false)},
        {"p audio", sentKbps(AppLogicTestConference::kPAudio, false)},
        {"q video", sentKbps(AppLogicTestConference::kQVideo, false)},
        {"q audio", sentKbps(AppLogicTestConference::kQAudio, false)}};
    for (const auto& [what, kbps] : sent)
    {
        SCOPED_TRACE(what);
        ASSERT_GT(kbps, 0);
        EXPECT_NEAR(StatsMedian(reported[what]), kbps, 0.25 * kbps)
            << ::testing::PrintToString(reported[what]);
    }
    EXPECT_NEAR(StatsMedian(pFps), 30, 3) << ::testing::PrintToString(pFps);
    EXPECT_EQ(mostThreads, 1u);

    // The table's "Bandwidth" rows of the window: the actual video and audio receive rates
    // (ViRxAc, AuRxAc) are p's and q's together, as they went on the wire.
    std::vector<double> videoRx, audioRx;
    for (const std::string& row : log.Messages(RUX_LOG_INFO, "Bandwidth "))
    {
        const std::vector<double> v = StatsRowValues(row);
        if (v.size() != 16)
            continue;  // the header
        videoRx.push_back(v[12]);
        audioRx.push_back(v[13]);
    }
    ASSERT_GE(videoRx.size(), 4u);
    const double videoSent = sentKbps(AppLogicTestConference::kPVideo, true) +
                             sentKbps(AppLogicTestConference::kQVideo, true);
    const double audioSent = sentKbps(AppLogicTestConference::kPAudio, true) +
                             sentKbps(AppLogicTestConference::kQAudio, true);
    EXPECT_NEAR(StatsMedian(videoRx), videoSent, 0.25 * videoSent)
        << ::testing::PrintToString(videoRx);
    EXPECT_NEAR(StatsMedian(audioRx), audioSent, 0.25 * audioSent)
        << ::testing::PrintToString(audioRx);

    ASSERT_TRUE(LeaveAndWait());
    EXPECT_TRUE(RuxTestWaitFor([] { return StatisticsThreads() == 0; }, 5000));
    NabroClientParticipantStatisticsAt at{};
    at.success = 7;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &at, sizeof at), 1u);
    EXPECT_EQ(at.success, 0u);
}
}  // namespace
#endif
