// Call statistics and CPU adaptation of the client core: see AppLogicStatistics.h.

#include "AppLogicStatistics.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "DeviceSelectionManager.h"
#include "NabroClientCodes.h"
#include "RuxAppRenderer.h"
#include "RuxAudioCapturer.h"
#include "RuxClientMediaSession.h"
#include "RuxInterruptableSleeper.h"
#include "RuxSource.h"
#include "RuxUnorderedStringVoidPtrMap.h"

namespace
{
// The CPU history is a ring of 30 samples. With one pass a second it covers about the last 30
// seconds, and the short history covers the newest five of them.
constexpr uint32_t kCpuHistory = 30;
constexpr uint32_t kCpuShortHistory = 5;
// Percent, used while the core's own threshold is zero. The alarm needs an average above this
// value, so exactly 90 does not raise it.
constexpr uint32_t kDefaultCpuHighThreshold = 90;
// Starting value for the previous round trip, high enough that the first real measurement does not
// look like a spike: it would have to reach 10050 ms.
constexpr uint32_t kFirstMediaRtt = 10000;
constexpr uint32_t kRttSpikeMs = 50;
// A receivedVideoLoad of 1.0 means one such picture is displayed. Two pictures of 640 x 360 add up
// to 460800 pixels and give 0.5.
constexpr float kReferencePicture = 921600.0f;  // one 1280 x 720 picture
constexpr size_t kRateBuckets = 5;
// URIs that agree in their first 79 characters map to the same entry.
constexpr size_t kUriKeyLength = 79;
// A pass a second: once a minute of a call the allocator's free pages go back to the system (the
// media threads' per-thread pools otherwise keep what they freed, and the process grew all call).
constexpr uint32_t kPassesPerRelease = 60;

// Alarm numbers handed to RaiseAlarm, ClearAlarm and AppLogicIsAlarmRaised. The statistics pass
// drives the first two. The other four follow the renderer's CPU reports:
// LogicRaiseCpuUsageActionAlarm raises them and LogicClearAllCpuUsageActionAlarm clears them.
enum : uint32_t
{
    kAlarmHighCpu = 0,
    kAlarmEncodeDownscale = 1,
    kAlarmEncodeFps = 4,
    kAlarmDecodeFps = 7,
    kAlarmDecodeResolution = 8,
    kAlarmDecodeSources = 9,
};

// What the whole process shares: the client library keeps one core, and the CPU history, the last
// round trip and the pending headers survive calls.
struct StatisticsModule
{
    // participantRates, receivedVideoLoad and the thread's sleeper.
    std::mutex lock;
    // Built by the first StartStatistics that gets that far and then kept, so later statistics
    // threads sleep on the same object.
    RuxInterruptableSleeper sleeper;
    bool sleeperBuilt = false;
    // Touched by the statistics thread only (tests call the pass with the thread stopped).
    uint32_t cpuSamples[kCpuHistory] = {};
    // Index of the slot the next sample overwrites, which is also the oldest sample in the ring.
    uint32_t cpuPosition = 0;
    // Running sum of all 30 slots, kept so that a pass need not add them up. It must change
    // together with cpuSamples, or the averages drift for good.
    uint32_t cpuSum30 = 0;
    // Running sum of the five newest samples, kept in the same way.
    uint32_t cpuSum5 = 0;
    uint32_t lastMediaRtt = kFirstMediaRtt;
    RuxLogRateLimit rttSpikeLog;
    // True until the first statistics table has been logged, so the column headers appear once at
    // info level and at debug level afterwards.
    bool headerPending = true;
    uint32_t passesSinceRelease = 0;
};

// The function-local static is built on first use, and C++ makes that first construction
// thread-safe, so there is no order of static initialisation to rely on.
StatisticsModule& Module()
{
    static StatisticsModule module;
    return module;
}

// Null selects the default table of media functions. The pointer is atomic because the statistics
// thread and the callers of requests both read it.
std::atomic<const AppLogicStatisticsMedia*> g_media{nullptr};

// Loads the pointer anew at every call, so a replaced table takes effect from the next call on,
// even in the middle of a pass.
const AppLogicStatisticsMedia& Media()
{
    const AppLogicStatisticsMedia* media = g_media.load();
    return media ? *media : *AppLogicDefaultStatisticsMedia();
}

// Tests the framework object first, so a true result also tells the caller that appFramework is
// not null.
bool HasMedia(AppLogic* logic)
{
    return logic->appFramework && Media().hasLocalParticipant(logic);
}

// ---- participantRates (under the module's lock) ----
void ReleaseRates(AppLogic* logic)
{
    RuxUnorderedStringVoidPtrMap* map = &logic->participantRates;
    // The map stores plain void pointers to blocks that UpdateRate allocated one by one. They have
    // to be freed here, before the map and its iterators are gone.
    for (auto it = RuxUnorderedMapBegin(map);
         !RuxUnorderedMapIteratorEqual(it, RuxUnorderedMapEnd(map));
         it = RuxUnorderedMapIteratorNext(it))
        RuxAllocatorDeallocate(logic->allocator, RuxUnorderedMapIteratorContentOf(it)->second,
                               sizeof(StatisticsEntry));
    RuxUnorderedMapDestruct(map);
    // StopStatistics and the readers take this flag as the sign that a map exists, so it drops
    // together with the map and under the same lock.
    logic->participantRatesBuilt = false;
}

// The returned entry belongs to the map. It may be used only while the caller holds the module's
// lock, because ReleaseRates frees it under that lock.
StatisticsEntry* FindRate(AppLogic* logic, const RuxString* key)
{
    RuxUnorderedStringVoidPtrMap* map = &logic->participantRates;
    auto it = RuxUnorderedMapFind(map, key);
    if (RuxUnorderedMapIteratorEqual(it, RuxUnorderedMapEnd(map)))
        return nullptr;
    return static_cast<StatisticsEntry*>(RuxUnorderedMapIteratorContentOf(it)->second);
}

// The URI as the map's key (at most 79 characters).
bool BuildKey(AppLogic* logic, const std::string& uri, RuxString* key)
{
    // Writer and reader both build their keys here, so a long URI is cut the same way on insert
    // and on lookup. The caller destructs the key after a true result; after false there is
    // nothing to destruct.
    const size_t length = uri.size() < kUriKeyLength ? uri.size() : kUriKeyLength;
    if (RuxStringConstructCStrLen(key, uri.data(), length, logic->allocator))
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxStringConstructCStr() returned error!");
    return false;
}

// One participant's new byte counts; false when the map cannot take them.
bool UpdateRate(AppLogic* logic, const AppLogicRemoteFigures& figures)
{
    RuxString key;
    if (!BuildKey(logic, figures.uri, &key))
        return false;
    // The counts are kept in 32 bits and subtracted without sign, so a wrap between two passes
    // does no harm: from 4294967000 to 704 the difference is 296 + 704 = 1000 bytes.
    const uint32_t video = static_cast<uint32_t>(figures.videoBytes);
    const uint32_t audio = static_cast<uint32_t>(figures.audioBytes);
    bool ok = true;
    // Held to the end of the function, since request callers look up entries in the same map
    // through AppLogicGetParticipantRates.
    std::lock_guard<std::mutex> guard(Module().lock);
    if (StatisticsEntry* entry = FindRate(logic, &key))
    {
        // Bytes since the last pass, times 8, over 1000. Passes are about a second apart, so the
        // quotient is read as kilobits per second: 250000 new bytes give 2000. The new counts are
        // stored after both subtractions.
        entry->videoKbps = ((video - entry->lastVideoBytes) * 8u) / 1000u;
        entry->audioKbps = ((audio - entry->lastAudioBytes) * 8u) / 1000u;
        entry->lastVideoBytes = video;
        entry->lastAudioBytes = audio;
    }
    else
    {
        // First sight of this participant. The entry starts with the present counts as its
        // baseline and both rates at zero, so bytes received earlier do not show up as one huge
        // rate.
        void* block = RuxAllocatorAllocate(logic->allocator, sizeof(StatisticsEntry));
        RuxPair_RuxString__RuxVoidPtr pair;
        if (!block || !RuxPair_RuxString__RuxVoidPtrConstruct(&pair, &key, &block))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxPairConstruct() returned error!");
            // Construction of the pair may have failed after the allocation succeeded, and then
            // nothing else refers to the block.
            if (block)
                RuxAllocatorDeallocate(logic->allocator, block, sizeof(StatisticsEntry));
            ok = false;
        }
        else
        {
            *static_cast<StatisticsEntry*>(block) = {video, audio, 0, 0};
            // A null link in the returned position means that nothing was inserted, so the block
            // is still ours to free. After a successful insert it belongs to the map until
            // ReleaseRates.
            if (!RuxUnorderedMapInsert(&logic->participantRates, &pair).position.link)
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                             "RuxUnorderedMapInsert() returned error!");
                if (block)
                    RuxAllocatorDeallocate(logic->allocator, block, sizeof(StatisticsEntry));
                ok = false;
            }
            // Needed whether or not the insert worked, because the pair was constructed in both
            // cases. The branch above, where construction failed, must not come here.
            RuxPair_RuxString__RuxVoidPtrDestruct(&pair);
        }
    }
    RuxStringDestruct(&key);
    return ok;
}

// ---- One pass ----
void ResetCpuHistory(StatisticsModule& m)
{
    // The position can stay where it is: with every slot at zero and both sums at zero, the ring
    // is consistent from any index.
    memset(m.cpuSamples, 0, sizeof m.cpuSamples);
    m.cpuSum30 = 0;
    m.cpuSum5 = 0;
}

// Zero in cpuHighThreshold means that no value was set.
uint32_t CpuHighThreshold(AppLogic* logic)
{
    const uint32_t threshold = logic->cpuHighThreshold.load();
    return threshold ? threshold : kDefaultCpuHighThreshold;
}

void TakeCpuSample(AppLogic* logic, uint32_t percent)
{
    // Published first, for the requests that ask for the current load and for the table logged
    // later in the same pass.
    logic->cpuUsage = percent;
    if (RuxAppObj* app = logic->appFramework)
        if (app->appRenderer)
            RuxAppRendererSetCpuUtilization(app->appRenderer, percent);
    StatisticsModule& m = Module();
    const uint32_t p = m.cpuPosition;
    // The oldest sample has to leave the sum before its slot is overwritten, as its value is lost
    // after that.
    m.cpuSum30 -= m.cpuSamples[p];
    m.cpuSamples[p] = percent;
    m.cpuSum30 += percent;
    m.cpuSum5 += percent;
    // Takes out the sample that has just become the sixth newest. With p = 2 the index is (2 + 30
    // - 5) % 30 = 27, leaving slots 28, 29, 0, 1 and 2. Adding 30 first keeps the unsigned
    // subtraction from going below zero.
    m.cpuSum5 -= m.cpuSamples[(p + kCpuHistory - kCpuShortHistory) % kCpuHistory];
    m.cpuPosition = (p + 1) % kCpuHistory;

    const uint32_t threshold = CpuHighThreshold(logic);
    uint32_t average;
    // Raising looks at the long average and clearing at the short one, so the alarm comes slowly
    // and goes quickly. From an empty history at 100 percent load it takes 28 passes: 2700 / 30 is
    // 90, not above the default threshold, while 2800 / 30 is 93.
    if (!AppLogicIsAlarmRaised(logic, kAlarmHighCpu))
        average = m.cpuSum30 / kCpuHistory;
    else
    {
        average = m.cpuSum5 / kCpuShortHistory;
        // Without this reset the long average, which may still be high, would raise the alarm
        // again on the next pass. The local average keeps the short mean, so the alarm is cleared
        // below.
        if (average <= threshold)
            ResetCpuHistory(m);
    }
    // Holds the 30-sample mean or the 5-sample mean, depending on whether the alarm was raised
    // when the pass began. Fractions are cut off.
    logic->cpuUsageAverage = average;
    if (average > threshold)
        RaiseAlarm(logic, kAlarmHighCpu, 2);
    else
        ClearAlarm(logic, kAlarmHighCpu);
}

void WatchEncodeDownscale(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    // With no capturer the alarm is left as it stands, neither raised nor cleared.
    if (!app || !app->appCapturer)
        return;
    RuxAppCapturer* capturer = app->appCapturer;
    // The alarm follows the capturer's bandwidth flag on each pass, and its level comes from the
    // downsampling ratio, given as numerator and denominator.
    if (RuxAppCapturerGetFlags(capturer) & RUX_APP_CAPTURER_FLAG_BANDWIDTH_DOWNSAMPLING)
        RaiseAlarm(
            logic, kAlarmEncodeDownscale,
            LogicGetEncodeReductionLevel(capturer->bwDsNum.load(), capturer->bwDsDen.load()));
    else
        ClearAlarm(logic, kAlarmEncodeDownscale);
}

// Nanoseconds cut to whole milliseconds, so 12900000 becomes 12. The result is also 0 when there
// is no framework object or no sender figures, which callers cannot tell from a round trip below
// one millisecond.
uint32_t MediaRttMs(AppLogic* logic)
{
    AppLogicSenderFigures sender{};
    if (!logic->appFramework || !Media().senderFigures(logic, &sender))
        return 0;
    return static_cast<uint32_t>(sender.rttNanoseconds / 1000000u);
}

void WatchRoundTrip(AppLogic* logic)
{
    const uint32_t rtt = MediaRttMs(logic);
    StatisticsModule& m = Module();
    // A loaded machine's round trip jumps by 50 ms every few seconds of a call: the first spike
    // is logged, later ones once a minute with their count.
    if (rtt >= m.lastMediaRtt + kRttSpikeMs)
        RUX_LOG_LIMITED_EVERY_BY(&m.rttSpikeLog, RuxTimeFromSeconds(60), RUX_LOG_WARNING,
                                 AppLogicCategory(), "RTT measurements spike from %d ms to %d ms",
                                 m.lastMediaRtt, rtt);
    // Stored on each pass, logged or not, so a spike is a jump against the previous pass: after 40
    // ms, 90 counts and 89 does not. A round trip that stays high counts once.
    m.lastMediaRtt = rtt;
}

// ---- The statistics table ----
struct BandwidthFigures
{
    // Kilobits per second. The available figures exist once per direction, not per kind of media,
    // which is why they are repeated in the log row and in the request records.
    uint32_t availableSend, availableReceive;
    uint32_t send[4], receive[4];  // video, audio, application, total
};

BandwidthFigures ReadBandwidth(AppLogic* logic)
{
    const AppLogicStatisticsMedia& media = Media();
    BandwidthFigures b{};
    // The media functions' bit rates are divided by 1000 and cut, so anything below 1000 becomes
    // 0.
    b.availableSend = media.availableSendBitRate(logic) / 1000u;
    b.availableReceive = media.availableReceiveBitRate(logic) / 1000u;
    // This order fixes the index of send and receive. The log columns and both layouts written by
    // Bandwidth count on video, audio, application and total at 0 to 3.
    const uint32_t kinds[4] = {RUX_SOURCETYPE_VIDEO, RUX_SOURCETYPE_AUDIO,
                               RUX_SOURCETYPE_APPLICATION, RUX_CLIENT_MEDIA_SESSION_ALL_TYPES};
    for (int i = 0; i < 4; ++i)
    {
        b.send[i] = media.sendBitRate(logic, kinds[i]) / 1000u;
        b.receive[i] = media.receiveBitRate(logic, kinds[i]) / 1000u;
    }
    return b;
}

// For (video, queue 1), (video, queue 2), (data, queue 1), (data, queue 2): three statistics.
void ReadShapers(AppLogic* logic, uint32_t out[4][3])
{
    const uint32_t shapers[4][2] = {{0, 1}, {0, 2}, {2, 1}, {2, 2}};
    for (int i = 0; i < 4; ++i)
        Media().shaperStatistics(logic, shapers[i][0], shapers[i][1], out[i]);
}

// Each group of figures comes with a flag that tells whether it could be read, so a caller can
// tell real zeros from missing ones.
struct MediaCounters
{
    bool videoStatistics;
    RuxAppCapturerVideoStatistics video;
    bool sender;
    AppLogicSenderFigures senderFigures;
};

MediaCounters ReadMediaCounters(AppLogic* logic)
{
    MediaCounters c{};
    c.videoStatistics = Media().videoStatistics(logic, &c.video);
    // Clears whatever a failed read may have left behind, so a group whose flag is false holds
    // zeros.
    if (!c.videoStatistics)
        c.video = {};
    c.sender = Media().senderFigures(logic, &c.senderFigures);
    if (!c.sender)
        c.senderFigures = {};
    return c;
}

// The header texts have to keep the column order and widths of the format strings in
// LogStatisticsInfo.
constexpr const char* kVideoHeader = "Video CPU% Widt Heig Cap Enc Trx IFram FIRs  Nacks meRTT";
constexpr const char* kBandwidthHeader =
    "Bandwidth ViTxAv AuTxAv ApTxAv ToTxAv  ViTxAc AuTxAc ApTxAc ToTxAc  ViRxAv AuRxAv ApRxAv "
    "ToRxAv  ViRxAc AuRxAc ApRxAc ToRxAc";
// Six columns per kind: four for queue 1 and two for queue 2. The third column of each kind is
// logged as a constant 0.
constexpr const char* kRateshaperHeader =
    "Rateshaper VDeN VNpN VNfN VNdN VDeR VNpR  ADeN ANpN ANfN ANdN ADeR ANpR";

// Headers repeat with each table, but after the first one at debug level, so an info log is not
// filled with them.
void LogHeader(bool pending, const char* header)
{
    RUX_LOG_TEXT(pending ? RUX_LOG_INFO : RUX_LOG_DEBUG, AppLogicStatsCategory(), header);
}

void LogStatisticsInfo(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    // Leaving here keeps headerPending set, so the info-level headers wait for the first table
    // that has something to show.
    if (!app || !HasMedia(logic))
        return;
    StatisticsModule& m = Module();
    // Read once and cleared at the very end, so all three headers of a table get the same level.
    const bool pending = m.headerPending;
    const MediaCounters c = ReadMediaCounters(logic);
    // Converted from the figures already read instead of calling MediaRttMs, so firs, nacks and
    // round trip in a row come from one reading.
    const uint32_t rtt = static_cast<uint32_t>(c.senderFigures.rttNanoseconds / 1000000u);
    LogHeader(pending, kVideoHeader);
    RUX_LOG(RUX_LOG_INFO, AppLogicStatsCategory(), "Video %4d %4d %4d %3d %3d %3d %5d %5d %5d %5d",
            logic->cpuUsage.load(), app->encodeConfiguration.croppedWidth,
            app->encodeConfiguration.croppedHeight, c.video.captureRate, c.video.currentFrameRate,
            c.video.encodedFrameRate, c.video.intraFrames, c.senderFigures.firs,
            c.senderFigures.nacks, rtt);

    const BandwidthFigures b = ReadBandwidth(logic);
    LogHeader(pending, kBandwidthHeader);
    RUX_LOG(RUX_LOG_INFO, AppLogicStatsCategory(),
            "Bandwidth %6d %6d %6d %6d  %6d %6d %6d %6d  %6d %6d %6d %6d  %6d %6d %6d %6d",
            b.availableSend, b.availableSend, b.availableSend, b.availableSend, b.send[0],
            b.send[1], b.send[2], b.send[3], b.availableReceive, b.availableReceive,
            b.availableReceive, b.availableReceive, b.receive[0], b.receive[1], b.receive[2],
            b.receive[3]);

    uint32_t s[4][3];
    ReadShapers(logic, s);
    LogHeader(pending, kRateshaperHeader);
    // The values of this row stay at debug level, even when its header goes out at info level for
    // the first table.
    RUX_LOG(RUX_LOG_DEBUG, AppLogicStatsCategory(),
            "Rateshape %4d %4d %4d %4d %4d %4d  %4d %4d %4d %4d %4d %4d", s[0][0], s[0][1], 0,
            s[0][2], s[1][0], s[1][1], s[2][0], s[2][1], 0, s[2][2], s[3][0], s[3][1]);
    m.headerPending = false;
}

// Steps 4 and 6 over one copy of the participant list; false when the rates cannot be kept.
bool PassParticipants(AppLogic* logic)
{
    std::vector<AppLogicRemoteFigures> participants;
    if (logic->appFramework)
        Media().remoteParticipants(logic, &participants);
    // With no framework object or an empty list the sum stays 0, so the load falls back to 0 and
    // no old value is left standing.
    uint32_t pixels = 0;
    for (const AppLogicRemoteFigures& p : participants)
        pixels += p.displayedWidth * p.displayedHeight;
    {
        // Held just for the store. GET_TOTAL_VIDEO_RESOLUTION reads the value under the same lock
        // from its caller's thread.
        std::lock_guard<std::mutex> guard(Module().lock);
        logic->receivedVideoLoad = static_cast<float>(pixels) / kReferencePicture;
    }
    // Runs before the switch is tested, so round trip spikes are logged with statistics disabled
    // too.
    WatchRoundTrip(logic);
    if (!logic->statisticsEnabled.load())
        return true;
    LogStatisticsInfo(logic);
    // A pass can also run through AppLogicStatisticsPass without StartStatistics, and then there
    // is no map to update.
    if (!logic->participantRatesBuilt)
        return true;
    // The first entry that cannot be kept ends the pass with false, which makes the statistics
    // thread leave its loop.
    for (const AppLogicRemoteFigures& p : participants)
        if (!UpdateRate(logic, p))
            return false;
    return true;
}

bool RunPass(AppLogic* logic, uint32_t cpuPercent)
{
    StatisticsModule& m = Module();
    // Counts before comparing, so memory goes back on the 60th pass and then on every 60th after
    // it. The counter belongs to the module, so a new call goes on from where the last one
    // stopped.
    if (++m.passesSinceRelease >= kPassesPerRelease)
    {
        m.passesSinceRelease = 0;
        LogicReturnFreedMemory();
    }
    // Comes before the participants' part, whose log row prints the cpuUsage stored here.
    TakeCpuSample(logic, cpuPercent);
    WatchEncodeDownscale(logic);
    // Placed after the raising and clearing of the two alarms that the pass itself watches.
    AppLogicAlarmLogTick(logic);
    return PassParticipants(logic);
}

intptr_t StatisticsThreadEntry(RuxThread*, void* argument)
{
    auto* logic = static_cast<AppLogic*>(argument);
    StatisticsModule& m = Module();
    while (logic->statisticsRunning.load())
    {
        // The deadline is counted from now, after the previous pass, so the period is one second
        // plus the length of a pass.
        RuxInterruptableSleeperSleepUntil(&m.sleeper,
                                          RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(1));
        // StopStatistics clears the flag and then wakes the sleeper. This second test keeps a
        // woken thread from running one more pass.
        if (!logic->statisticsRunning.load())
            break;
        RuxProcessorLoadSample now;
        RuxProcessorLoadSampleConstruct(&now);
        RuxProcessorLoadSampleRead(&now);
        // The load is measured between the stored sample and this one. The new sample then becomes
        // the base of the next measurement, so each percentage covers one period.
        const uint32_t percent = RuxProcessorLoadSampleGetLoad(&logic->cpuLoadSample, &now);
        RuxProcessorLoadSampleAssign(&logic->cpuLoadSample, &now);
        RuxProcessorLoadSampleDestruct(&now);
        if (!RunPass(logic, percent))
            break;
    }
    // Matters when the thread ends by itself after a failed pass: StartStatistics would otherwise
    // take it for running and return at once. The map stays built, so StopStatistics still joins
    // the thread.
    logic->statisticsRunning = false;
    return 0;
}

// ---- CPU adaptation ----
void ClearLadderAlarm(AppLogic* logic, uint32_t alarm, const char* line)
{
    // An alarm that is not raised is passed over without a log line, so repeated reports of no
    // action stay quiet.
    if (!AppLogicIsAlarmRaised(logic, alarm))
        return;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), line);
    ClearAlarm(logic, alarm);
}

// Leaves the high CPU and encode downscale alarms alone, since the statistics pass sets and clears
// those from its own measurements.
void LogicClearAllCpuUsageActionAlarm(AppLogic* logic)
{
    ClearLadderAlarm(logic, kAlarmDecodeFps, "Clearing RX FPS reduction due to CPU usage alarm");
    ClearLadderAlarm(logic, kAlarmDecodeResolution,
                     "Clearing RX resolution reduction due to CPU usage alarm");
    ClearLadderAlarm(logic, kAlarmDecodeSources,
                     "Clearing RX sources reduction due to CPU usage alarm");
    ClearLadderAlarm(logic, kAlarmEncodeFps, "Clearing TX FPS reduction due to CPU usage alarm");
}

void LogicRaiseCpuUsageActionAlarm(AppLogic* logic, const RuxAppRendererCpuUsageImpact& r)
{
    // The level is picked at the moment the alarm goes up, and the log line appears once for that
    // rise. A cut to 7 frames gives level 2, a cut to 30 or 15 gives level 1.
    if ((r.cutFps30 || r.cutFps15 || r.cutFps7) && !AppLogicIsAlarmRaised(logic, kAlarmDecodeFps))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Raising RX FPS reduction due to CPU usage alarm");
        RaiseAlarm(logic, kAlarmDecodeFps, r.cutFps7 ? 2 : 1);
    }
    if ((r.cutRes34 || r.cutResHalf) && !AppLogicIsAlarmRaised(logic, kAlarmDecodeResolution))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Raising RX resolution reduction due to CPU usage alarm");
        RaiseAlarm(logic, kAlarmDecodeResolution, r.cutResHalf ? 2 : 1);
    }
    const uint32_t streamCut = r.cutStreamsTo4 + r.cutStreamsTo1;
    if (streamCut)
    {
        const uint32_t views = logic->viewCount.load();
        // Level 2 means that more than half of the views lost their stream: 3 cuts of 5 views give
        // 60 and level 2, while 2 of 4 give 50 and level 1. Without views the division is skipped
        // and the level is 1.
        const uint32_t level = views != 0 && streamCut * 100u / views > 50u ? 2 : 1;
        // Unlike the two alarms above, this one is raised again with each report that has stream
        // cuts, as the level depends on the present number of views.
        RaiseAlarm(logic, kAlarmDecodeSources, level);
    }
    if (r.encodeFpsHalved)
        RaiseAlarm(logic, kAlarmEncodeFps, 1);
}

// Payload of out-event 2720.
struct CpuUsageImpactPayload
{
    // 2 when the renderer's cpuState is 2, otherwise 1.
    uint32_t cpuLevel;
    uint32_t cutFps30, cutFps15, cutFps7;
    uint32_t cutRes34, cutResHalf;
    uint32_t streamCuts;
    uint32_t encodeFpsHalvings;
    uint32_t encodeRes34, encodeResHalf;
};
// The payload leaves as raw bytes, so the order and size of its ten 32-bit fields are part of the
// event. The check catches a field added or widened by mistake.
static_assert(sizeof(CpuUsageImpactPayload) == 40);

// ---- Requests ----
constexpr uint32_t kOk = NABRO_CLIENT_REQUEST_RESULT_OK;
constexpr uint32_t kRefused = NABRO_CLIENT_REQUEST_RESULT_REFUSED;
constexpr uint32_t kWrongSize = NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;

uint32_t WrongSize()
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
    return kWrongSize;
}

// Exact match, so a larger record is refused as well. Requests that accept larger records compare
// the size themselves.
bool SizeIs(size_t size, uint32_t request)
{
    return size == NabroClientRecordSize(request);
}

// Cuts the text to fit and ends it with a zero byte: width 8 turns "participant" into "partici".
// The width must be at least 1, since width - 1 would wrap at 0. Bytes after the terminator keep
// their old content.
void CopyText(char* out, size_t width, const std::string& text)
{
    const size_t length = text.size() < width - 1 ? text.size() : width - 1;
    memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Returns a copy of the list. An empty result can mean an empty call or a failed read, and the
// optional flag tells the two apart.
std::vector<AppLogicRemoteFigures> Participants(AppLogic* logic, bool* built = nullptr)
{
    std::vector<AppLogicRemoteFigures> participants;
    const bool ok = logic->appFramework && Media().remoteParticipants(logic, &participants);
    if (built)
        *built = ok;
    return participants;
}

void FillStatistics(AppLogic* logic, const AppLogicRemoteFigures& p,
                    NabroClientParticipantStatistics* out)
{
    *out = {};
    CopyText(out->uri, sizeof out->uri, p.uri);
    CopyText(out->name, sizeof out->name, p.name);
    // The first two elements stay 0, so the four read as a rectangle at the origin: 0, 0, width,
    // height.
    out->videoResolution[2] = static_cast<int32_t>(p.displayedWidth);
    out->videoResolution[3] = static_cast<int32_t>(p.displayedHeight);
    out->firs = p.firs;
    out->nacks = p.nacks;
    out->receivedFrameRate = p.receivedFps;
    out->decodedFrameRate = p.decodedFps;
    out->displayedFrameRate = p.displayedFps;
    StatisticsEntry rates{};
    // Takes the module's lock, which is not recursive, so FillStatistics must not be called with
    // that lock held. Without a joined call, a running thread or an entry for this URI, both rates
    // stay 0.
    if (AppLogicGetParticipantRates(logic, p.uri.c_str(), &rates))
    {
        out->videoKbps = rates.videoKbps;
        out->audioKbps = rates.audioKbps;
    }
}

// FillRemoteParticipantStatistics for the participant at the index; false when there is none.
bool FillRemoteParticipantStatistics(AppLogic* logic, uint64_t index,
                                     NabroClientParticipantStatistics* out)
{
    const std::vector<AppLogicRemoteFigures> participants = Participants(logic);
    // Compared in 64 bits before the cast, so a huge index cannot be cut down to a valid one on a
    // 32-bit build.
    if (index >= participants.size())
        return false;
    FillStatistics(logic, participants[static_cast<size_t>(index)], out);
    return true;
}

// Fills one of two layouts with the same 16 numbers. Grouped by kind, each kind has four
// neighbouring words; otherwise each figure has four neighbouring words, one per kind. The
// received audio rate is word 1 * 4 + 3 = 7 in the first and word 12 + 1 = 13 in the second.
void Bandwidth(AppLogic* logic, uint32_t out[16], bool groupedByKind)
{
    const BandwidthFigures b = ReadBandwidth(logic);
    for (int kind = 0; kind < 4; ++kind)
        if (groupedByKind)
        {
            out[kind * 4 + 0] = b.availableSend;
            out[kind * 4 + 1] = b.availableReceive;
            out[kind * 4 + 2] = b.send[kind];
            out[kind * 4 + 3] = b.receive[kind];
        }
        else
        {
            out[kind] = b.availableSend;
            out[4 + kind] = b.send[kind];
            out[8 + kind] = b.availableReceive;
            out[12 + kind] = b.receive[kind];
        }
}

void RateShaperWords(AppLogic* logic, uint32_t out[16], bool grouped)
{
    uint32_t s[4][3];
    ReadShapers(logic, s);
    // Each shaper has three statistics for four places. The third place, word i * 4 + 2 or word 8
    // + i, is not written below and depends on this clearing.
    memset(out, 0, 16 * sizeof(uint32_t));
    for (int i = 0; i < 4; ++i)
        if (grouped)
        {
            out[i * 4 + 0] = s[i][0];
            out[i * 4 + 1] = s[i][1];
            out[i * 4 + 3] = s[i][2];
        }
        else
        {
            out[i] = s[i][0];
            out[4 + i] = s[i][1];
            out[12 + i] = s[i][2];
        }
}

void FrameRateInfo(AppLogic* logic, uint32_t out[3])
{
    RuxAppCapturerVideoStatistics v{};
    // A failed read is answered with three zeros, and the caller is not told about it.
    if (!Media().videoStatistics(logic, &v))
        v = {};
    out[0] = v.captureRate;
    out[1] = v.currentFrameRate;
    out[2] = v.encodedFrameRate;
}

uint32_t ParticipantInfo(AppLogic* logic, AppLogicParticipantInfo* out)
{
    memset(out, 0, sizeof *out);
    bool built = false;
    const std::vector<AppLogicRemoteFigures> participants = Participants(logic, &built);
    // Keeps a list that could not be read apart from a call without participants, which returns OK
    // with a count of 0. The record is already cleared in both cases.
    if (!built)
        return 8;
    uint32_t count = 0;
    for (const AppLogicRemoteFigures& p : participants)
    {
        // Participants beyond the record's capacity are left out, and the count then equals the
        // capacity.
        if (count == APP_LOGIC_PARTICIPANT_INFO_COUNT)
            break;
        CopyText(out->names[count], sizeof out->names[count], p.name);
        CopyText(out->uris[count], sizeof out->uris[count], p.uri);
        // The first index selects the figure and the second the participant. Rows that are not set
        // here keep the zeros of the memset.
        out->values[4][count] = p.receivedFps;
        out->values[5][count] = p.decodedFps;
        out->values[6][count] = p.displayedFps;
        out->values[10][count] = p.displayedWidth;
        out->values[11][count] = p.displayedHeight;
        out->values[12][count] = p.videoBytes;
        out->values[13][count] = p.audioBytes;
        ++count;
    }
    out->count = count;
    return kOk;
}

uint32_t StatisticsList(AppLogic* logic, AppLogicParticipantStatisticsList* list)
{
    // Set before the media test, so a refused caller finds no entries instead of an old count.
    list->count = 0;
    if (!HasMedia(logic))
        return kRefused;
    const std::vector<AppLogicRemoteFigures> participants = Participants(logic);
    // The caller pages through a long list by moving start forward by the count it received. A
    // start at or past the end returns OK with a count of 0. Each request reads the list anew, so
    // participants may shift between pages.
    for (size_t i = list->start; i < participants.size(); ++i)
    {
        if (list->count == APP_LOGIC_STATISTICS_LIST_SIZE)
            break;
        FillStatistics(logic, participants[i], &list->entries[list->count]);
        ++list->count;
    }
    return kOk;
}

void ActiveAudioUsers(AppLogic* logic, AppLogicActiveAudioUser* out)
{
    std::vector<AppLogicActiveAudioSource> sources;
    // On failure the caller's record is left as it was.
    if (!Media().activeAudioSources(logic, &sources))
        return;
    int filled = 0;
    for (const AppLogicActiveAudioSource& s : sources)
    {
        if (filled == APP_LOGIC_ACTIVE_AUDIO_USERS)
            break;
        // Sources with a negative value are skipped without using up a place, so the filled
        // entries stay next to each other.
        if (s.value < 0)
            continue;
        AppLogicActiveAudioUser& user = out[filled++];
        memset(&user, 0, sizeof user);
        CopyText(user.name, 257, s.name);
        // Scaled down by a million and cut: 2500000 becomes 2. Entries after the last filled one
        // are not touched, and no count is returned.
        user.value = static_cast<uint32_t>(s.value / 1000000);
    }
}

// The type decides how many bytes are written, so callers name it instead of leaving it to
// deduction. A record that is too small is left untouched without an error, and memcpy asks no
// alignment of the record.
template <typename T>
void Answer(void* record, uint64_t size, const T& value)
{
    if (record && size >= sizeof(T))
        memcpy(record, &value, sizeof(T));
}

bool Joined(AppLogic* logic)
{
    return logic->callState.load() == APP_STATE_JOINED;
}

// The far-end camera details of a participant go right after its two texts.
void FillFarEndDetails(AppLogic* logic, const AppLogicRemoteFigures& p, char* at,
                       bool publicRequest)
{
    AppFeccParticipantDetails details;
    // The record's own bytes go in as the starting value, and the result is written back only if
    // the fill succeeded. Working on a local copy avoids a cast of an address that may not be
    // aligned for the type.
    memcpy(&details, at, sizeof details);
    if (AppFeccFillParticipantsDetailsFromUri(logic, p.uri.c_str(), p.name.c_str(), &details,
                                              publicRequest))
        memcpy(at, &details, sizeof details);
}
}  // namespace

void AppLogicGetAecAgcInformation(AppLogic* logic, void* record, uint64_t size)
{
    if (!record || size < sizeof(AppLogicAecAgcInformation))
        return;
    // Zero is the answer for whatever is not filled in below, such as the device flags outside a
    // joined call.
    AppLogicAecAgcInformation info{};
    info.method = logic->configuration ? AppConfigurationGetAecAgcMethod(logic->configuration) : 0;
    info.flags[0] = DeviceSelectionManagerEchoCancellationEnabled();
    info.flags[1] = DeviceSelectionManagerAgcEnabled();
    const bool joined = Joined(logic);
    const bool active = LogicIsMicrophoneActive(logic);
    info.flags[6] = joined;
    info.flags[7] = active;
    // The capabilities and the present settings are asked of the live microphone, so flags 2 to 5
    // and 8 to 11 can be set only in a joined call with the microphone active.
    if (joined && active)
    {
        RuxAudioCapturer* microphone =
            RuxAppCapturerGetMicrophone(logic->appFramework->appCapturer);
        const uint32_t aec = GetOsAecCapability(microphone);
        const uint32_t agc = GetOsAgcCapability(microphone);
        info.flags[2] = aec != 0;
        info.flags[3] = agc != 0;
        // The capability has more than two values: anything but 0 sets flag 2 or 3, and exactly 2
        // also sets flag 4 or 5.
        info.flags[4] = aec == 2;
        info.flags[5] = agc == 2;
        bool on = false;
        info.flags[8] = aec != 0 && RuxAudioCapturerGetVoiceProcessing(microphone, &on) && on;
        // Cleared so that the voice processing answer cannot carry over into the gain answer.
        on = false;
        info.flags[9] = agc != 0 && RuxAudioCapturerGetAutoGain(microphone, &on) && on;
        info.flags[10] = LogicIsOwnEchoSuppressorOn(logic);
        info.flags[11] = LogicIsOwnAgcOn(logic);
    }
    memcpy(record, &info, sizeof info);
}

// ---- Interface ----

const AppLogicStatisticsMedia* AppLogicGetStatisticsMedia(void)
{
    return &Media();
}

// Null brings the default table back. The table is not copied, so it has to live as long as it is
// in use.
void AppLogicSetStatisticsMediaForTest(const AppLogicStatisticsMedia* media)
{
    g_media = media;
}

bool StartStatistics(AppLogic* logic)
{
    // A second start changes nothing, and the enabled switch keeps its present state.
    if (logic->statisticsRunning.load())
        return true;
    // A thread that ended by itself (its map failed) is joined before a new one is built.
    StopStatistics(logic);
    StatisticsModule& m = Module();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        // The map is built anew for each start, while the sleeper below is shared by all of them.
        if (!RuxUnordered_RuxString__RuxVoidPtrConstruct(&logic->participantRates, RuxStringHash,
                                                         kRateBuckets, logic->allocator,
                                                         logic->allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxUnorderedMapConstruct() returned error!");
            return false;
        }
        logic->participantRatesBuilt = true;
        if (!m.sleeperBuilt)
            m.sleeperBuilt = RuxInterruptableSleeperConstruct(&m.sleeper) != nullptr;
        // A stop's wake that came before its thread slept is still remembered: it would end the
        // new thread's first second at once (a pass right at the start).
        else
            RuxInterruptableSleeperSleep(&m.sleeper, 0);
    }
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    // A sleeper that could not be built is handled like a failed thread, since the thread could
    // not wait without it.
    if (!m.sleeperBuilt || !AppLogicConstructThread(&logic->statisticsThread, "AppLogicStatThread",
                                                    priority, StatisticsThreadEntry, logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        std::lock_guard<std::mutex> guard(m.lock);
        // StopStatistics takes a built map as proof that there is a thread to join. The map has to
        // go here, or the next stop would join a thread that was never constructed.
        ReleaseRates(logic);
        return false;
    }
    // Has to be set before the thread starts: its loop tests the flag first and would end at once.
    logic->statisticsRunning = true;
    // Each start begins with the table and the participant rates switched off, until a request
    // enables them. CPU and alarm watching run regardless.
    logic->statisticsEnabled = false;
    AppLogicSetAlarmLogTicking(logic, true);
    if (!AppLogicStartThread(&logic->statisticsThread))
    {
        // Undoes the steps above in turn. The thread object exists but never ran, so it is
        // destructed without a join.
        AppLogicSetAlarmLogTicking(logic, false);
        logic->statisticsRunning = false;
        RuxThreadDestruct(&logic->statisticsThread);
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        std::lock_guard<std::mutex> guard(m.lock);
        ReleaseRates(logic);
        return false;
    }
    return true;
}

// Does nothing when there is no map, so it may be called twice or without a start. It joins the
// statistics thread and therefore must not be called from it.
void StopStatistics(AppLogic* logic)
{
    StatisticsModule& m = Module();
    // The thread may have ended by itself (a map failure): its object and the map are still here.
    if (!logic->participantRatesBuilt)
        return;
    logic->statisticsEnabled = false;
    // Cleared before the wake: a thread woken first could still see the flag set and go on with
    // another pass.
    logic->statisticsRunning = false;
    // Without the wake the join below could wait for the rest of the thread's one-second sleep.
    RuxInterruptableSleeperWake(&m.sleeper);
    // The lock is taken after the join, not before: the thread needs it to finish its pass, and
    // holding it here would leave both waiting for each other.
    RuxThreadJoin(&logic->statisticsThread);
    RuxThreadDestruct(&logic->statisticsThread);
    AppLogicSetAlarmLogTicking(logic, false);
    std::lock_guard<std::mutex> guard(m.lock);
    ReleaseRates(logic);
}

// Runs the pass on the caller's thread and drops the result that would end the statistics thread.
// The CPU history has no lock of its own.
void AppLogicStatisticsPass(AppLogic* logic, uint32_t cpuPercent)
{
    (void)RunPass(logic, cpuPercent);
}

// Restores the values that outlive a call. The sleeper and the participant map are not touched.
void AppLogicResetStatisticsStateForTest(void)
{
    StatisticsModule& m = Module();
    ResetCpuHistory(m);
    m.cpuPosition = 0;
    m.lastMediaRtt = kFirstMediaRtt;
    RuxLogRateLimitReset(&m.rttSpikeLog);
    m.headerPending = true;
    m.passesSinceRelease = 0;
}

void AppLogicGetCpuHistorySumsForTest(uint32_t* sum5, uint32_t* sum30)
{
    *sum5 = Module().cpuSum5;
    *sum30 = Module().cpuSum30;
}

bool AppLogicGetParticipantRates(AppLogic* logic, const char* uri, StatisticsEntry* out)
{
    // A cheap refusal before any key is built. Rates are given out only during a joined call.
    if (!logic->statisticsRunning.load() || !Joined(logic))
        return false;
    RuxString key;
    // A null URI is looked up as the empty text.
    if (!BuildKey(logic, uri ? uri : "", &key))
        return false;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(Module().lock);
        // Tested again under the lock, because StopStatistics may have released the map since the
        // check at the top. The entry is copied out for the same reason, as its block can be freed
        // once the lock is gone.
        if (logic->participantRatesBuilt)
            if (const StatisticsEntry* entry = FindRate(logic, &key))
            {
                *out = *entry;
                found = true;
            }
    }
    RuxStringDestruct(&key);
    return found;
}

void LogicProcessCpuUsageImpact(AppLogic* logic, const void* record, size_t size)
{
    // A longer record is accepted, and only the known part at its start is read.
    if (!record || size < sizeof(RuxAppRendererCpuUsageImpact))
        return;
    RuxAppRendererCpuUsageImpact r;
    memcpy(&r, record, sizeof r);
    // The renderer has taken no action, so the four action alarms go down and no event is sent.
    if (r.action == RUX_APP_RENDERER_CPU_NOT_TAKEN)
    {
        LogicClearAllCpuUsageActionAlarm(logic);
        return;
    }
    RuxAppObj* app = logic->appFramework;
    if (r.action == RUX_APP_RENDERER_CPU_DECODE_STREAMS)
    {
        if (app && app->appRenderer)
            RuxAppRendererUpdateParticipantLimit(app->appRenderer);
    }
    else if (r.action >= RUX_APP_RENDERER_CPU_ENCODE_FPS_HALF &&
             r.action <= RUX_APP_RENDERER_CPU_ENCODE_RES_3_4_AGAIN)
    {
        // A missing capturer or a refused recommendation is logged and nothing more. The event and
        // the alarms below still follow.
        if (!app || !app->appCapturer ||
            !RuxAppCapturerSetCpuChangeEncodeRecommendation(app->appCapturer, r.action))
            RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Failed to apply CPU usage action %d",
                    r.action);
    }
    const CpuUsageImpactPayload payload = {
        r.cpuState == 2 ? 2u : 1u,
        r.cutFps30,
        r.cutFps15,
        r.cutFps7,
        r.cutRes34,
        r.cutResHalf,
        r.cutStreamsTo4 + r.cutStreamsTo1,
        r.encodeFpsHalved,
        r.encodeRes34,
        r.encodeResHalf,
    };
    // The event goes out before the alarms change, and it goes out for each report with an action,
    // whether or not an alarm changes.
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, &payload, sizeof payload);
    LogicRaiseCpuUsageActionAlarm(logic, r);
}

void LogicUpdateCpuPixelRatePerStream(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appCapturer || !app->appRenderer || !HasMedia(logic))
        return;
    RuxAppCapturerEncodeInfo info{};
    if (!RuxAppCapturerGetCpuPixelRatePerStream(app->appCapturer, &info))
        info = {};
    // Pixels encoded per second: 1280 x 720 at 30 frames gives 27648000.
    const uint32_t rate = info.encodeWidth * info.encodeHeight * info.encodeRate;
    const bool sharing = logic->sharingActive.load();
    // Sharing with a screen object set is a desktop share, and sharing without one is a window
    // share. Both flags are false when nothing is shared.
    const bool desktopShare = sharing && logic->sharedScreen != nullptr;
    const bool windowShare = sharing && logic->sharedScreen == nullptr;
    // Either the encode figures could not be read or one of them is still zero. The renderer then
    // keeps its present limits.
    if (rate == 0)
        return;
    const bool limited = logic->videoPreference == 3;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Recalculating number of decode streams based on encode pixel rate: (%d) and limited "
            "BW = %d",
            rate, limited ? 1 : 0);
    RuxAppRendererRecalculateCpuPixelRatePerStream(app->appRenderer, rate, limited, desktopShare,
                                                   windowShare);
}

void OnGuiControlResourceMonitoring(AppLogic* logic, const void* record, uint64_t size)
{
    if (!record || size < 2)
        return;
    // Two switches of one byte each, CPU first and received bandwidth second. Any value but 0
    // means on.
    const auto* bytes = static_cast<const uint8_t*>(record);
    bool changed = false;
    const bool cpu = bytes[0] != 0, rx = bytes[1] != 0;
    if (cpu != logic->cpuMonitoring.load())
    {
        logic->cpuMonitoring = cpu;
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Resource monitoring for CPU is modified to %d",
                cpu ? 1 : 0);
        changed = true;
    }
    if (rx != logic->rxBandwidthMonitoring.load())
    {
        logic->rxBandwidthMonitoring = rx;
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                "Resource monitoring for RX BW is modified to %d", rx ? 1 : 0);
        changed = true;
    }
    RuxAppObj* app = logic->appFramework;
    // The renderer hears of it only when a switch really changed, and it is then given both
    // values. Without a renderer the choice is just stored.
    if (changed && app && app->appRenderer)
        RuxAppRendererControlResourceMonitoring(app->appRenderer, cpu, rx);
}

// Works in stages. The first switch holds rows that answer without the local participant, next
// come three rows with size rules of their own, and the last switch is reached only with an exact
// size and media present.
uint32_t AppLogicStatisticsRequest(AppLogic* logic, uint32_t request, void* record, size_t size)
{
    switch (request)
    {
        case NABRO_CLIENT_REQUEST_STATISTICS_ENABLE:
            // Just sets the flag. The statistics thread reads it in its next pass, so the first
            // table can be about a second away.
            logic->statisticsEnabled = true;
            return kOk;
        case NABRO_CLIENT_REQUEST_STATISTICS_DISABLE:
            logic->statisticsEnabled = false;
            return kOk;
        case NABRO_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL:
            if (!record || !SizeIs(size, request))
                return WrongSize();
            Answer<uint32_t>(record, size, logic->cpuUsage.load());
            return kOk;
        case NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT:
        {
            // The record's index, then the texts; the result is always 0.
            if (!record || size < sizeof(AppLogicParticipantDetailsAt) || !Joined(logic))
                return kOk;
            auto* details = static_cast<AppLogicParticipantDetailsAt*>(record);
            const std::vector<AppLogicRemoteFigures> participants = Participants(logic);
            // An index past the end leaves the record unchanged, and the caller still gets 0.
            if (details->index < participants.size())
            {
                const AppLogicRemoteFigures& p = participants[details->index];
                CopyText(details->uri, sizeof details->uri, p.uri);
                CopyText(details->name, sizeof details->name, p.name);
                FillFarEndDetails(logic, p,
                                  reinterpret_cast<char*>(record) + sizeof(uint32_t) +
                                      APP_LOGIC_PARTICIPANT_DETAILS_TEXTS,
                                  true);
            }
            return kOk;
        }
        case NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS:
            // The result is OK even if nothing was written, so the caller cannot learn from it
            // that the record was too small or the call not joined.
            if (record && size >= APP_LOGIC_ACTIVE_AUDIO_USERS * sizeof(AppLogicActiveAudioUser) &&
                Joined(logic) && logic->appFramework)
                ActiveAudioUsers(logic, static_cast<AppLogicActiveAudioUser*>(record));
            return kOk;
        default:
            break;
    }
    // The remaining rows need the framework object's local participant.
    if (request == NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST)
    {
        if (!record || !SizeIs(size, request))
        {
            // Even with the wrong size the count is zeroed if the two leading words fit, so a
            // caller that ignores the result walks over no entries.
            if (record && size >= 2 * sizeof(uint32_t))
                static_cast<AppLogicParticipantStatisticsList*>(record)->count = 0;
            return WrongSize();
        }
        return StatisticsList(logic, static_cast<AppLogicParticipantStatisticsList*>(record));
    }
    if (request == NABRO_CLIENT_REQUEST_GET_PARTICIPANT_INFO)
    {
        // A larger record is accepted here, unlike in the rows that go through SizeIs.
        if (!record || size < NabroClientRecordSize(request))
            return WrongSize();
        if (!HasMedia(logic))
            return kRefused;
        return ParticipantInfo(logic, static_cast<AppLogicParticipantInfo*>(record));
    }
    if (request == NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT)
    {
        if (!record || size < sizeof(NabroClientParticipantStatisticsAt))
            return WrongSize();
        auto* at = static_cast<NabroClientParticipantStatisticsAt*>(record);
        // Filled apart from the record, so a refused request leaves the caller's statistics as
        // they were.
        NabroClientParticipantStatistics statistics;
        if (!HasMedia(logic) || !FillRemoteParticipantStatistics(logic, at->index, &statistics))
            return kRefused;
        at->statistics = statistics;
        return kOk;
    }
    if (!record || !SizeIs(size, request))
        return WrongSize();
    if (!HasMedia(logic))
        return kRefused;
    switch (request)
    {
        case NABRO_CLIENT_REQUEST_GET_BANDWIDTH_INFO:
        {
            uint32_t values[16];
            // The public request uses the layout by figure for bandwidth and the grouped one for
            // the rate shapers. The private requests use the opposite layouts, so the two flags
            // must not be made alike.
            Bandwidth(logic, values, false);
            memcpy(record, values, sizeof values);
            return kOk;
        }
        case NABRO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO:
        {
            uint32_t words[16];
            RateShaperWords(logic, words, true);
            memcpy(record, words, sizeof words);
            return kOk;
        }
        case NABRO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
        {
            const int32_t rect[4] = {
                0, 0, static_cast<int32_t>(logic->appFramework->encodeConfiguration.croppedWidth),
                static_cast<int32_t>(logic->appFramework->encodeConfiguration.croppedHeight)};
            memcpy(record, rect, sizeof rect);
            return kOk;
        }
        case NABRO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
        {
            uint32_t rates[3];
            FrameRateInfo(logic, rates);
            memcpy(record, rates, sizeof rates);
            return kOk;
        }
        case NABRO_CLIENT_REQUEST_GET_MEDIA_INFO:
        {
            const MediaCounters c = ReadMediaCounters(logic);
            const uint32_t values[4] = {
                c.video.intraFrames, c.senderFigures.firs, c.senderFigures.nacks,
                static_cast<uint32_t>(c.senderFigures.rttNanoseconds / 1000000u)};
            memcpy(record, values, sizeof values);
            // The record is written in any case, with zeros for what could not be read. The result
            // adds 8 for missing video statistics and 16 for missing sender figures, so 24 means
            // neither was there.
            return (c.videoStatistics ? 0u : 8u) + (c.sender ? 0u : 16u);
        }
        default:
            return NABRO_CLIENT_REQUEST_RESULT_UNKNOWN;
    }
}

// Gives no result back: a request that cannot be answered leaves the record untouched, apart from
// requests that answer with zeros. The cases are ordered by what they need, from no record at all
// to a joined call and a valid participant index.
void AppLogicStatisticsPrivateRequest(AppLogic* logic, uint32_t request, void* record,
                                      uint64_t size, uint64_t argument)
{
    // The two switches carry no record.
    if (request == NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE ||
        request == NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE)
    {
        logic->statisticsEnabled = request == NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE;
        return;
    }
    if (!record)
        return;
    switch (request)
    {
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION:
            AppLogicGetAecAgcInformation(logic, record, size);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL:
            Answer<uint32_t>(record, size, logic->cpuUsage.load());
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION:
        {
            float load;
            {
                // The scope ends before the answer is written, so the lock covers just the read.
                std::lock_guard<std::mutex> guard(Module().lock);
                load = logic->receivedVideoLoad;
            }
            Answer<float>(record, size, load);
            return;
        }
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS:
            // A 64-bit number, so the record needs eight bytes. Outside a joined call the answer
            // is 0.
            Answer<uint64_t>(record, size, Joined(logic) ? Participants(logic).size() : 0);
            return;
        default:
            break;
    }
    // The rest answers only in a joined call (the dispatcher's guard) and with the local
    // participant.
    if (!Joined(logic) || !HasMedia(logic))
        return;
    // HasMedia has shown that appFramework is set, so the cases below use it without a test.
    switch (request)
    {
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO:
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO:
        {
            uint32_t values[16];
            if (request == NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO)
                Bandwidth(logic, values, true);
            else
                RateShaperWords(logic, values, false);
            if (size >= sizeof values)
                memcpy(record, values, sizeof values);
            return;
        }
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION:
        {
            const RuxAppObj* app = logic->appFramework;
            // Two requests share the record shape. One reads the cropped encode size and the other
            // the size of the captured picture.
            const bool encode = request == NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION;
            const int32_t rect[4] = {
                0, 0,
                static_cast<int32_t>(encode ? app->encodeConfiguration.croppedWidth
                                            : app->captureInfo.width),
                static_cast<int32_t>(encode ? app->encodeConfiguration.croppedHeight
                                            : app->captureInfo.height)};
            if (size >= sizeof rect)
                memcpy(record, rect, sizeof rect);
            return;
        }
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE:
            Answer<uint32_t>(record, size, logic->appFramework->encodeConfiguration.frameRate);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE:
            Answer<uint32_t>(record, size, logic->appFramework->captureInfo.frameRate);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
        {
            uint32_t rates[3];
            FrameRateInfo(logic, rates);
            if (size >= sizeof rates)
                memcpy(record, rates, sizeof rates);
            return;
        }
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES:
            Answer<uint32_t>(record, size, ReadMediaCounters(logic).video.intraFrames);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS:
            Answer<uint32_t>(record, size, ReadMediaCounters(logic).senderFigures.firs);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS:
            Answer<uint32_t>(record, size, ReadMediaCounters(logic).senderFigures.nacks);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT:
            // Reads the sender figures anew, so the value can differ from the last one logged by
            // the statistics thread.
            Answer<uint32_t>(record, size, MediaRttMs(logic));
            return;
        default:
            break;
    }
    // The per-participant getters, with the index in the envelope's argument.
    const std::vector<AppLogicRemoteFigures> participants = Participants(logic);
    // Checked in full width before the cast. The index refers to the copy taken just now, so it
    // may mean another participant in the next request.
    if (argument >= participants.size())
        return;
    const AppLogicRemoteFigures& p = participants[static_cast<size_t>(argument)];
    switch (request)
    {
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT:
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NAME_AT:
            // CopyText needs room for at least the terminator, so a size of 0 must not reach it.
            if (size > 0)
                CopyText(static_cast<char*>(record), static_cast<size_t>(size),
                         request == NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT ? p.uri
                                                                                        : p.name);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT:
            Answer<uint32_t>(record, size, p.firs);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT:
            Answer<uint32_t>(record, size, p.nacks);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_FRAME_RATE_AT:
            Answer<uint32_t>(record, size, p.receivedFps);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT:
            Answer<uint32_t>(record, size, p.decodedFps);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT:
            Answer<uint32_t>(record, size, p.displayedFps);
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT:
        {
            const int32_t rect[4] = {0, 0, static_cast<int32_t>(p.displayedWidth),
                                     static_cast<int32_t>(p.displayedHeight)};
            if (size >= sizeof rect)
                memcpy(record, rect, sizeof rect);
            return;
        }
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT:
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT:
        {
            // Starts at zero and the lookup's result is ignored, so a participant without an entry
            // is answered with a rate of 0.
            StatisticsEntry rates{};
            (void)AppLogicGetParticipantRates(logic, p.uri.c_str(), &rates);
            Answer<uint32_t>(
                record, size,
                request == NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT
                    ? rates.videoKbps
                    : rates.audioKbps);
            return;
        }
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT:
            if (size >= sizeof(NabroClientParticipantStatistics))
            {
                NabroClientParticipantStatistics statistics;
                FillStatistics(logic, p, &statistics);
                memcpy(record, &statistics, sizeof statistics);
            }
            return;
        case NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT:
            if (size >= sizeof(AppLogicParticipantDetailsAt) - sizeof(uint32_t))
            {
                // The private record has no index of its own: the texts start at once.
                char* texts = static_cast<char*>(record);
                // The URI takes the first 257 bytes and the name the next 128, each cut to fit and
                // ended with a zero byte.
                CopyText(texts, 257, p.uri);
                CopyText(texts + 257, 128, p.name);
                FillFarEndDetails(logic, p, texts + APP_LOGIC_PARTICIPANT_DETAILS_TEXTS, false);
            }
            return;
        default:
            return;
    }
}
