// The media framework object's side of the client core: alarms and view counts.

#include "AppLogicFramework.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "AppConfiguration.h"
#include "AppFecc.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicDevices.h"
#include "AppLogicDispatch.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicSession.h"
#include "AppLogicTones.h"
#include "AppLogicTransports.h"
#include "DeviceSelectionManager.h"
#include "NabroClientCodes.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAppWrappers.h"
#include "RuxAudioDebugDialog.h"
#include "RuxFont.h"
#include "RuxLocalParticipant.h"
#include "RuxRemoteParticipant.h"
#include "RuxSource.h"
#include "RuxString.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxUri.h"
#include "RuxWindow.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
// The position in this table is the alarm number. The callers below pass bare numbers (0 to 4 in
// OnEncodeInfo, 5 and 6 in LogicOnRendererEvent), so inserting or reordering a name changes what
// they report. The array takes its size from APP_LOGIC_ALARM_COUNT: a surplus name fails to
// compile, but a missing one leaves a null pointer that would reach a %s in the log calls.
constexpr const char* kAlarmNames[APP_LOGIC_ALARM_COUNT] = {
    "High CPU usage",
    "Encode resolution downsampling due to insuffient TX bandwidth",
    "Encode FPS reduced due to insuffient TX bandwidth",
    "Encode resolution downsampling due to high CPU usage",
    "Encode FPS reduced due to high CPU usage",
    "Decode sources reduced due to insuffient RX bandwidth",
    "Decode sources reduced due to insuffient CPU capability",
    "Decode FPS reduced due to high CPU usage",
    "Decode resolution reduced due to high CPU usage",
    "Decode sources reduced due to high CPU usage",
    "GUI safe mode",
    "DC Powered",
    "Power saver plan",
    "Using proxy",
};
}  // namespace

// An out-of-range number gives an empty string instead of null, so the result can go straight into
// a format call. The strings are static and must not be freed.
const char* AppLogicAlarmName(uint32_t alarm)
{
    return alarm < APP_LOGIC_ALARM_COUNT ? kAlarmNames[alarm] : "";
}

namespace
{
// How long an alarm must stay clear before its episode's clear is logged; a raise within it
// continues the episode.
const RuxTime kAlarmSettle = RuxTimeFromSeconds(60);

// The division drops the fraction: 59.9 s reads 59, and an alarm that lasted under a second is
// logged as 0 s.
long long WholeSeconds(RuxTime t)
{
    return static_cast<long long>(t / RuxTimeFromSeconds(1));
}

// Writes the episode's one "cleared" line: plain for a single raise cleared at once, else with how
// many raises it held, over how long, and how long the alarm has been clear. Under alarmLock.
void CloseAlarmEpisode(AppLogic* logic, uint32_t alarm, RuxTime now)
{
    AppLogic::AlarmEpisode& episode = logic->alarmEpisodes[alarm];
    // A lastClear of 0 marks an alarm that is still raised, so there is nothing to close yet. The
    // test for an open episode lets RaiseAlarm call this without first asking whether an earlier
    // episode exists.
    if (!episode.open || episode.lastClear == 0)
        return;
    // The length runs from the first raise to the last clear, gaps included. Raised at 10 s,
    // cleared at 15, raised again at 30, cleared at 40 and closed by a tick at 100, the line reads
    // "raised 2 times in 30 s; clear for the last 60 s".
    const long long length = WholeSeconds(episode.lastClear - episode.start);
    const long long clearFor = WholeSeconds(now - episode.lastClear);
    // The two times are equal when ClearAlarm closes the episode itself, because it passes the
    // same reading that it has just stored in lastClear. A second reading of the clock there would
    // choose one of the "clear for the last" wordings.
    if (episode.raises <= 1 && now == episode.lastClear)
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "%s alarm cleared", kAlarmNames[alarm]);
    else if (now == episode.lastClear)
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "%s alarm cleared (raised %u times in %lld s)",
                kAlarmNames[alarm], episode.raises, length);
    else if (episode.raises <= 1)
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "%s alarm cleared (raised for %lld s; clear for the last %lld s)",
                kAlarmNames[alarm], length, clearFor);
    else
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "%s alarm cleared (raised %u times in %lld s; clear for the last %lld s)",
                kAlarmNames[alarm], episode.raises, length, clearFor);
    // Resetting the entry also sets open to false, which keeps later ticks from writing a second
    // line for the same episode.
    episode = {};
}
}  // namespace

// Raising acts on the change from clear to raised. A repeated raise returns before anything is
// stored or sent, so alarmValue keeps the value of the raise that started it: alarm 1 raised with
// 1 and then with 2 still holds 1 until it has been cleared and raised again.
void RaiseAlarm(AppLogic* logic, uint32_t alarm, uint32_t value)
{
    if (alarm >= APP_LOGIC_ALARM_COUNT)
        return;
    // The out-events go under the lock too: a raise and a clear on two threads reach the desktop
    // program in the order the table changed.
    std::lock_guard<std::mutex> guard(logic->alarmLock);
    if (logic->alarmRaised[alarm].load())
        return;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    AppLogic::AlarmEpisode& episode = logic->alarmEpisodes[alarm];
    // An open episode whose alarm is not raised has its clear time in lastClear. A raise 59 s
    // after that clear joins the episode with a DEBUG line; one after 60 s or more starts a new
    // episode. With the tick switched off, each raise starts its own.
    if (episode.open && logic->alarmLogTicking && now - episode.lastClear < kAlarmSettle)
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "%s alarm raised", kAlarmNames[alarm]);
        ++episode.raises;
    }
    else
    {
        // The earlier episode may have settled without a tick having come by since. Its "cleared"
        // line has to be written before the new "raised" line and before the entry is overwritten,
        // otherwise it would be lost.
        CloseAlarmEpisode(logic, alarm, now);
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "%s alarm raised", kAlarmNames[alarm]);
        episode = {true, 1, now, 0};
    }
    // Needed for the continued episode, which still holds its previous clear time. Zero marks the
    // alarm as raised, so that CloseAlarmEpisode leaves the episode open.
    episode.lastClear = 0;
    // The value goes in before the raised flag, so a reader that has seen the atomic flag set
    // finds the matching value. ClearAlarm works in the opposite order and drops the flag first.
    logic->alarmValue[alarm] = value;
    logic->alarmRaised[alarm] = 1;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_ALARM_RAISED, nullptr, 0);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED, nullptr, 0);
}

// Clearing an alarm that is not raised does nothing, so callers may clear freely whenever a
// condition is absent. The two out-events do not stand for this one alarm: they are sent when the
// last raised alarm goes.
void ClearAlarm(AppLogic* logic, uint32_t alarm)
{
    if (alarm >= APP_LOGIC_ALARM_COUNT)
        return;
    std::lock_guard<std::mutex> guard(logic->alarmLock);
    if (!logic->alarmRaised[alarm].load())
        return;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    logic->alarmEpisodes[alarm].lastClear = now;
    // With the tick running, the episode stays open and AppLogicAlarmLogTick or a later raise
    // writes its line. Without it nobody would come back to the episode, so it is closed here and
    // now.
    if (logic->alarmLogTicking)
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "%s alarm cleared", kAlarmNames[alarm]);
    else
        CloseAlarmEpisode(logic, alarm, now);
    logic->alarmRaised[alarm] = 0;
    logic->alarmValue[alarm] = 0;
    // With alarms 0 and 3 raised, clearing 3 finds 0 still set and returns without an event;
    // clearing 0 afterwards gets through the loop and sends both. The flag of the alarm being
    // cleared must already be 0 here, or the loop would find it and the events would not go out.
    for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
        if (logic->alarmRaised[i].load())
            return;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED, nullptr, 0);
}

// Writes the delayed "cleared" lines. An episode is closed on the first tick at least 60 s after
// its last clear, so the delay seen in the log also depends on how often this is called.
void AppLogicAlarmLogTick(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(logic->alarmLock);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    for (uint32_t alarm = 0; alarm < APP_LOGIC_ALARM_COUNT; ++alarm)
    {
        const AppLogic::AlarmEpisode& episode = logic->alarmEpisodes[alarm];
        // A raised alarm has lastClear 0, which makes the time difference meaningless for it, so
        // the raised flag is tested first.
        if (episode.open && !logic->alarmRaised[alarm].load() &&
            now - episode.lastClear >= kAlarmSettle)
            CloseAlarmEpisode(logic, alarm, now);
    }
}

// Does not take alarmLock itself, although it changes the episodes that the lock guards; the lock
// is not recursive, so taking it here would block a caller that already holds it. Episodes of
// cleared alarms get their line without waiting for the 60 s to pass.
void AppLogicEndAlarmEpisodes(AppLogic* logic)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    for (uint32_t alarm = 0; alarm < APP_LOGIC_ALARM_COUNT; ++alarm)
    {
        if (!logic->alarmRaised[alarm].load())
            CloseAlarmEpisode(logic, alarm, now);
        // The episode of an alarm that is still raised is dropped without a "cleared" line. Its
        // raised flag stays, so a later ClearAlarm still resets it and sends the events, while
        // CloseAlarmEpisode finds no open episode and logs nothing.
        logic->alarmEpisodes[alarm] = {};
    }
}

void AppLogicSetAlarmLogTicking(AppLogic* logic, bool ticking)
{
    std::lock_guard<std::mutex> guard(logic->alarmLock);
    logic->alarmLogTicking = ticking;
    // Switching off has to flush: episodes waiting out their 60 s would otherwise get no line, as
    // no tick follows. Alarms still raised keep their episode, and ClearAlarm closes it at once
    // because alarmLogTicking is now false.
    if (ticking)
        return;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    for (uint32_t alarm = 0; alarm < APP_LOGIC_ALARM_COUNT; ++alarm)
        if (!logic->alarmRaised[alarm].load())
            CloseAlarmEpisode(logic, alarm, now);
}

bool AppLogicIsAlarmRaised(AppLogic* logic, uint32_t alarm)
{
    return alarm < APP_LOGIC_ALARM_COUNT && logic->alarmRaised[alarm].load() != 0;
}

uint32_t LogicGetMaxViewCount(AppLogic* logic)
{
    return AppLogicGetPortalFeature(logic, 13, 0) ? 16 : 9;
}

// The stored count is left as it is and limited on every read. A stored 16 reads as 9 while the
// portal feature is off and as 16 again once it is on, so use this function and not
// logic->viewCount where the effective number matters.
uint32_t LogicGetViewCount(AppLogic* logic)
{
    return std::min(logic->viewCount.load(), LogicGetMaxViewCount(logic));
}

// Once the framework object has a participant, the flag kept in that object decides; before that,
// the kind of the connection does. Kind 4 counts here and in AppLogicIsUsingWebProxy as well, so
// both can be true together, whereas 2 belongs to this one alone and 3 to the other.
bool AppLogicIsUsingProxy(AppLogic* logic)
{
    const RuxAppObj* app = logic->appFramework;
    if (app && app->appParticipant)
        return app->viaNabroProxy;
    return logic->emcpConnectionKind == 2 || logic->emcpConnectionKind == 4;
}

bool AppLogicIsUsingWebProxy(AppLogic* logic)
{
    const RuxAppObj* app = logic->appFramework;
    if (app && app->appParticipant)
        return app->viaWebProxy;
    return logic->emcpConnectionKind == 3 || logic->emcpConnectionKind == 4;
}

// Turns a scale of numerator over denominator into level 0, 1 or 2. A scale of 3/4 gives 400 / 3 =
// 133 and level 1, 1/2 gives 200 and level 2, and 1/1 gives 100 and level 0. The division drops
// the fraction, so 199/200 also gives 100 and level 0. A numerator of 0 counts as unscaled instead
// of dividing by zero, and the 64-bit product cannot overflow.
uint32_t LogicGetEncodeReductionLevel(uint32_t numerator, uint32_t denominator)
{
    const uint64_t r = numerator == 0 ? 100 : static_cast<uint64_t>(denominator) * 100 / numerator;
    if (r <= 100)
        return 0;
    return r < 200 ? 1 : 2;
}

namespace
{
constexpr uint32_t kCpuDownsamplingFlag = 0x1;

// Turns one encoder report into alarms 0 to 4. A report at full size can raise a frame-rate alarm
// (2 or 4); a scaled one is judged by the capturer's flags and can raise the resolution alarms (1
// and 3).
void OnEncodeInfo(AppLogic* logic, RuxAppCapturer* capturer, const RuxAppCapturerEncodeInfo& info)
{
    if (RuxAppObj* app = logic->appFramework)
        app->encodeConfiguration = {info.encodeWidth,    info.encodeHeight,     info.encodeRate,
                                    info.scaleNumerator, info.scaleDenominator, info.spatialLayers,
                                    info.cpuHalfRate,    info.bwHalfRate};
    if (info.scaleNumerator == info.scaleDenominator)
    {
        // Bandwidth is tested first, so a report with both halvings raises alarm 2 and not 4. Only
        // a report with full size and full rate clears the four encode alarms together.
        if (info.bwHalfRate)
            RaiseAlarm(logic, 2, 1);
        else if (info.cpuHalfRate)
            RaiseAlarm(logic, 4, 2);
        else
            for (uint32_t alarm : {2u, 4u, 1u, 3u}) ClearAlarm(logic, alarm);
        return;
    }
    // Read from the record itself: the flags are an atomic of the capturer.
    const uint32_t flags = capturer ? capturer->flags.load() : 0;
    // The flags read as 0 without a capturer, so the branches that use the capturer's scale
    // pointers are entered only when it exists. Bandwidth and CPU are judged separately: alarms 1
    // and 3 can stand at the same time, each with the level from its own ratio.
    if (flags & RUX_APP_CAPTURER_FLAG_BANDWIDTH_DOWNSAMPLING)
    {
        RaiseAlarm(
            logic, 1,
            LogicGetEncodeReductionLevel(capturer->bwDsNum.load(), capturer->bwDsDen.load()));
        ClearAlarm(logic, 2);
    }
    else
        ClearAlarm(logic, 1);
    if (flags & kCpuDownsamplingFlag)
    {
        RaiseAlarm(
            logic, 3,
            LogicGetEncodeReductionLevel(capturer->cpuDsNum.load(), capturer->cpuDsDen.load()));
        // The more specific alarm 3 replaces the general CPU alarm here, just as alarm 1 replaces
        // the bandwidth frame-rate alarm 2 above.
        ClearAlarm(logic, 0);
    }
    else
        ClearAlarm(logic, 3);
}
}  // namespace

// Adjusts an encoder the capturer has just configured. It reads the encoder's whole configuration
// with its spatial layers, changes one field and writes everything back, so that the other
// settings stay as the capturer chose them. For the camera of a room system it also sets the
// number of encode threads and announces the encoder.
void EncoderCallback(RuxAppCapturer*, RuxEncoder* encoder, bool isWindowShare, void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    // The comparison of the operation tables proves that this encoder is the H.264 SVC plug-in.
    // Another kind of encoder must not get past this line, since the conversion and the calls
    // below work on the plug-in's own type.
    if (!logic || !encoder || encoder->ops != RuxH264SvcEncoderPlugInGetOps())
        return;
    RuxH264SvcEncoderPlugIn* plugIn = RuxH264SvcEncoderPlugInFromEncoder(encoder);
    if (!plugIn)
        return;
    const bool room = logic->roomSystemMode;
    if (room)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "isWindowShare %d", isWindowShare ? 1 : 0);
        if (!isWindowShare)
        {
            // The pointer is borrowed, not owned. StopMedia and DestroyRuxAppObj set it back to
            // null, because it must not be used once the capturer has stopped or gone.
            logic->cameraEncoder = encoder;
            RuxAppObj* app = logic->appFramework;
            const uint32_t processors = app ? app->resourceMonitor.numCores : 0;
            const bool hyperThreading = app && app->resourceMonitor.coreIxHyperThreading;
            // More than four processors, or exactly four with hyper-threading, get 5 threads. Four
            // without it, fewer, or no framework object (which counts as 0 processors) get 2.
            const uint32_t wanted = processors > 4 || (processors == 4 && hyperThreading) ? 5 : 2;
            const uint32_t current = RuxH264SvcEncoderPlugInGetNumThreads(plugIn);
            if (current != wanted)
            {
                RuxH264SvcEncoderPlugInSetNumThreads(plugIn, wanted);
                RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Encode threads: %u -> %u", current,
                        wanted);
            }
        }
    }
    RuxH264EncCfg cfg;
    if (!RuxH264EncCfgConstructDefault(&cfg))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxH264EncCfgConstructDefault() returned error");
        return;
    }
    // Two layers are all a desktop client sends; a room system may use every layer up to eight.
    uint32_t count = std::min<uint32_t>(RuxH264SvcEncoderPlugInGetNumSLyrs(plugIn), room ? 8 : 2);
    // The array has one slot more than the largest permitted count, so the entry after the last
    // layer remains null whatever number the plug-in reports.
    count = std::min<uint32_t>(count, RUX_H264_MAX_SLYRS);
    RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {};
    // Counts the layers that are fully constructed. The cleanup loop goes by this number, so it
    // does not touch a layer that failed halfway.
    uint32_t built = 0;
    bool ok = true;
    for (; built < count; ++built)
    {
        auto* layer = static_cast<RuxH264EncSLyrCfg*>(
            RuxAllocatorAllocate(logic->allocator, sizeof(RuxH264EncSLyrCfg)));
        if (!layer || !RuxH264EncSLyrCfgConstructDefault(layer))
        {
            // A layer whose construction failed is handed back as bare memory, without a destruct
            // call, and is not entered in the array.
            if (layer)
                RuxAllocatorDeallocate(logic->allocator, layer, sizeof(RuxH264EncSLyrCfg));
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxH264EncSLyrCfgConstructDefault() returned error");
            ok = false;
            break;
        }
        layers[built] = layer;
    }
    if (ok && !RuxH264SvcEncoderPlugInGetEncCfg(plugIn, &cfg))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxH264SvcEncoderPlugInGetEncCfg() returned error");
        ok = false;
    }
    if (ok && !RuxH264SvcEncoderPlugInGetSLyrCfg(plugIn, layers))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxH264SvcEncoderPlugInGetSLyrCfg() returned error");
        ok = false;
    }
    if (ok)
    {
        // This is the one field changed. It has to come after both reads, since
        // RuxH264SvcEncoderPlugInGetEncCfg fills the structure and would overwrite it.
        cfg.ppsMode = 1;
        if (!RuxH264SvcEncoderPlugInSetParams(plugIn, &cfg, layers))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxH264SvcEncoderPlugInSetParams() returned error");
            ok = false;
        }
        else
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Set encodeer succeeded");
    }
    // Reached on success and on failure alike. A failure above therefore sets ok to false and goes
    // on instead of returning, which would leak the layers and the configuration.
    for (uint32_t i = 0; i < built; ++i)
    {
        RuxH264EncSLyrCfgDestruct(layers[i]);
        RuxAllocatorDeallocate(logic->allocator, layers[i], sizeof(RuxH264EncSLyrCfg));
    }
    RuxH264EncCfgDestruct(&cfg);
    // Announced only after the parameters have been accepted, and only for the camera of a room
    // system; a window share or a desktop client sends no such event.
    if (ok && room && !isWindowShare)
        AppLogicSendEventVideoEncoderCreated(logic);
}

// The kind decides what record points to, so each case casts to its own type and must stay paired
// with its kind. The user pointer is the core that CreateRuxAppObj passed when it constructed the
// capturer.
void LogicOnCapturerEvent(RuxAppCapturer* capturer, uint32_t kind, const void* record, void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    switch (kind)
    {
        case RUX_APP_CAPTURER_EVENT_CAMERA_INFO:
            if (record && logic->appFramework)
            {
                const auto* info = static_cast<const RuxAppCapturerCameraInfo*>(record);
                logic->appFramework->captureInfo = {info->captureWidth, info->captureHeight,
                                                    info->captureRate, info->format};
            }
            break;
        case RUX_APP_CAPTURER_EVENT_ENCODE_INFO:
            if (record)
                OnEncodeInfo(logic, capturer,
                             *static_cast<const RuxAppCapturerEncodeInfo*>(record));
            break;
        case RUX_APP_CAPTURER_EVENT_WINDOW_GONE:
            // The code the desktop program knows as the end of a window share.
            AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SCREEN_ADDED, nullptr, 0);
            // The capturer ends a share on its own when the shared window disappears. The flag has
            // to follow here, because StopMedia, the other place in these functions that resets
            // it, may not run until much later.
            logic->sharingActive = false;
            break;
        default:
            break;
    }
}

// ---- The framework object's life ----

RuxH264OperatingMode* AppEncodePreferencesInit(RuxH264OperatingMode* preferences,
                                               uint32_t complexity, uint32_t rate,
                                               uint32_t scalability)
{
    preferences->complexity = complexity;
    preferences->rate = rate;
    preferences->scalability = scalability;
    return preferences;
}

namespace
{
// Sent when the layout options, the object's memory, the resource monitor or the capturer cannot
// be had. A failed renderer has its own number below, and a failed audio debug dialog sends no
// user message at all.
constexpr uint32_t kAppFrameworkBuildFailedMessage = 33;
constexpr uint32_t kAppFrameworkRendererFailedMessage = 42;

void AppFrameworkSendUserMessage(AppLogic* logic, uint32_t type)
{
    NabroClientOutEventUserMessage message;
    // Clears the whole record, including fields not set here and padding, since its raw bytes are
    // handed out as the event's data.
    memset(&message, 0, sizeof(message));
    message.messageType = type;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, &message, sizeof(message));
}

// The built flag separates two kinds of undoing: a capturer whose constructor failed, or did not
// run, must be freed without being destructed. Setting the pointer to null makes a second call do
// nothing.
void AppFrameworkFreeCapturer(AppLogic* logic, RuxAppObj* app, bool built)
{
    if (!app->appCapturer)
        return;
    if (built)
        RuxAppCapturerDestruct(app->appCapturer);
    RuxDelete(logic->allocator, app->appCapturer);
    app->appCapturer = nullptr;
}

void AppFrameworkFreeRenderer(AppLogic* logic, RuxAppObj* app, bool built)
{
    if (!app->appRenderer)
        return;
    if (built)
        RuxAppRendererDestruct(app->appRenderer);
    // The renderer was allocated as raw storage of this size, not with RuxNew, so it goes back to
    // the allocator with the same size.
    RuxAllocatorDeallocate(logic->allocator, app->appRenderer, RuxAppRendererStorageSize());
    app->appRenderer = nullptr;
}

// Undoes a creation that stopped after the block was allocated.
void AppFrameworkUnwind(AppLogic* logic, RuxAppObj* app, bool capturerBuilt, bool monitorBuilt)
{
    // The renderer is passed as not built because CreateRuxAppObj unwinds for the last time when
    // its construction fails. The monitor comes after the capturer and the renderer, as both were
    // given its address, and the block that contains it is freed last.
    AppFrameworkFreeRenderer(logic, app, false);
    AppFrameworkFreeCapturer(logic, app, capturerBuilt);
    if (monitorBuilt)
        RuxResourceMonitorDestruct(&app->resourceMonitor);
    RuxDelete(logic->allocator, app);
}
}  // namespace

namespace
{
// The limit check of a participant limit: the alarm stands while the renderer shows fewer
// participants than both the view count and the conference's others.
void AppFrameworkCheckParticipantLimit(AppLogic* logic, uint32_t count, uint32_t alarm)
{
    RuxAppObj* app = logic->appFramework;
    size_t n = app && app->appParticipant
                   ? RuxAppParticipantGetParticipantListSize(&app->appParticipant)
                   : 0;
    if (n != 0)
        --n;  // the client's own entry
    // With a view count of 9 and a list of 6 entries, the others number 5: a limit of 4 raises the
    // alarm and a limit of 5 clears it. Without a participant n is 0, no limit is below it, and
    // the alarm is cleared.
    if (count < LogicGetViewCount(logic) && count < n)
        RaiseAlarm(logic, alarm, 1);
    else
        ClearAlarm(logic, alarm);
}
}  // namespace

// Handles the renderer's report of how many streams it can decode. The reason selects the alarm, 5
// for bandwidth and 6 for CPU; a report with a different reason changes no alarm but still sends
// both events.
void LogicOnRendererEvent(RuxAppRenderer*, uint32_t kind, const RuxAppRendererDecodeLimit* record,
                          void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    if (kind != RUX_APP_RENDERER_DECODE_STREAM_LIMIT || !record || !logic)
        return;
    const uint32_t count = record->limit;
    const uint32_t reason = record->reason;
    if (reason == RUX_APP_RENDERER_LIMIT_BANDWIDTH)
    {
        // Only the bandwidth limit is remembered. The public event below carries the last such
        // value even when the present report was caused by the CPU.
        logic->participantLimitByBandwidth = count;
        AppFrameworkCheckParticipantLimit(logic, count, 5);
    }
    else if (reason == RUX_APP_RENDERER_LIMIT_CPU)
        AppFrameworkCheckParticipantLimit(logic, count, 6);
    const uint32_t viewCount = LogicGetViewCount(logic);
    // The private event gets the limit cut to the view count, so a limit of 12 with 9 views is
    // sent as 9. The public event carries the stored limits uncut with the view count beside them.
    const uint32_t limit = std::min(count, viewCount);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT, &limit,
                         sizeof(limit));
    const uint32_t report[3] = {logic->participantLimitByBandwidth.load(),
                                logic->participantLimitSecond.load(), viewCount};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT, report, sizeof(report));
}

void LogicApplySelfViewLabel(AppLogic* logic, const char* text)
{
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appRenderer)
        return;
    static const uint8_t kForeground[3] = {250, 250, 250};
    static const uint8_t kBackground[3] = {50, 50, 50};
    RuxAppRendererSetSelfViewLabel(app->appRenderer, text, kForeground, kBackground);
}

// Keeps the text in the core, so that a renderer built later starts with it, and applies it at
// once if there is an object. Only label 0 exists; an empty text is accepted and counts as set.
void LogicSetSelfViewLabelText(AppLogic* logic, uint32_t labelNumber, const char* text)
{
    if (labelNumber != 0 || !text)
        return;
    // A private copy lets the renderer be called after textLock has been released, so the
    // renderer's work does not run under that lock and another thread may change the stored label
    // meanwhile.
    char label[APP_LOGIC_SELF_VIEW_LABEL_SIZE];
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->selfViewLabelSet = true;
        // At most 32 bytes of the text are kept; the precision also bounds how far the source is
        // read.
        snprintf(logic->selfViewLabel, sizeof(logic->selfViewLabel), "%.32s", text);
        memcpy(label, logic->selfViewLabel, sizeof label);
    }
    if (logic->appFramework)
        LogicApplySelfViewLabel(logic, label);
}

// The result tells "no label was set" apart from an empty label. In both cases out is a terminated
// string, so CreateRuxAppObj can pass it to the renderer's constructor without testing.
bool LogicCopySelfViewLabel(AppLogic* logic, char (&out)[APP_LOGIC_SELF_VIEW_LABEL_SIZE])
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    if (!logic->selfViewLabelSet)
    {
        out[0] = '\0';
        return false;
    }
    memcpy(out, logic->selfViewLabel, sizeof out);
    out[sizeof out - 1] = '\0';
    return true;
}

// ---- The renderer's callbacks ----

void LogicOnRendererWindowResized(RuxAppRenderer*, uint32_t width, uint32_t height, void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    RuxRect rect = AppLogicGetVideoRect(logic);
    // An all-zero rectangle means that none was set. It is then left alone, so a resize of the
    // renderer's own window does not turn into a configured rectangle.
    const bool rectSet = rect.left || rect.top || rect.right || rect.bottom;
    if (rectSet && (width || height))
    {
        // The top left corner stays and the far edges follow the new size: a corner at 100, 50 and
        // a size of 640 by 480 give right 740 and bottom 530. A size of 0 by 0 is not stored,
        // though the resize event is still sent.
        rect.right = rect.left + static_cast<int32_t>(width);
        rect.bottom = rect.top + static_cast<int32_t>(height);
        AppLogicSetVideoRect(logic, &rect);
    }
    const uint32_t size[2] = {width, height};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_RESIZE, size, sizeof(size));
}

void LogicReportParticipantsChanged(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appRenderer)
        return;
    // The renderer copies its participants into this temporary list merely to have them counted.
    // The list needs its destruct call after the size has been read; without a renderer the
    // function leaves before building it and sends nothing.
    RuxVector_RuxRemoteParticipant participants;
    RuxVector_RuxRemoteParticipantConstructDefault(&participants, logic->allocator);
    RuxAppRendererGetRemoteParticipants(app->appRenderer, &participants);
    const uint32_t count = static_cast<uint32_t>(RuxVector_RuxRemoteParticipantSize(&participants));
    RuxVector_RuxRemoteParticipantDestruct(&participants);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, &count,
                         sizeof(count));
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, &count, sizeof(count));
}

namespace
{
void AppFrameworkOnParticipantsChanged(RuxAppRenderer*, RuxRemoteParticipant*, void* user)
{
    LogicReportParticipantsChanged(static_cast<AppLogic*>(user));
    UpdateParticipantMap(static_cast<AppLogic*>(user));
}

// A participant left: besides the count, a listener of a lecture loses its presenter.
void AppFrameworkOnParticipantRemoved(RuxAppRenderer* renderer, RuxRemoteParticipant* participant,
                                      void* user)
{
    // The count and the participant map are brought up to date before the lecture code hears of
    // the departure. That code is called only while this client listens to a lecture whose
    // presenter is known.
    auto* logic = static_cast<AppLogic*>(user);
    LogicReportParticipantsChanged(logic);
    UpdateParticipantMap(logic);
    if (logic->lectureListening.load() && LogicIsPresenterKnown(logic))
        ParticipantDroppedInLectureModeWithPresenter(logic, participant);
    (void)renderer;
}

// A participant's camera came or went: the camera list's privacy follows it.
void AppFrameworkFeccPrivacy(AppLogic* logic, uint32_t sourceType, RuxRemoteSource* source,
                             uint8_t privacy)
{
    if (!source || sourceType != RUX_SOURCETYPE_VIDEO)
        return;
    const RuxRemoteParticipant* participant = RuxRemoteSourceGetParticipant(source);
    const RuxUri* uri = participant ? RuxRemoteParticipantGetUri(participant) : nullptr;
    RuxString text;
    // The order of the test matters: the string is constructed only when there is a URI, so this
    // return has nothing to destruct. After it, the string is released whether or not the
    // conversion worked.
    if (!uri || !RuxStringConstructDefault(&text, logic->allocator))
        return;
    if (RuxUriAsString(uri, &text))
        AppFeccSetParticipantPrivacy(logic, RuxStringCStr(&text), privacy);
    RuxStringDestruct(&text);
}

// Out-events 1210 and 1211 for a remote video or audio source of a participant.
void AppFrameworkReportRemoteSource(AppLogic* logic, uint32_t event, uint32_t sourceType,
                                    RuxRemoteSource* source)
{
    // Audio passes as well as video, although the event names speak of video. The mediaKind field
    // tells the receiver which it is: 0 for video, 2 for audio.
    if (!source || (sourceType != RUX_SOURCETYPE_VIDEO && sourceType != RUX_SOURCETYPE_AUDIO))
        return;
    const RuxRemoteParticipant* participant = RuxRemoteSourceGetParticipant(source);
    if (!participant)
        return;
    AppRemoteSourceRecord record;
    // Each text is filled in only if it can be obtained, and a missing URI or name does not hold
    // the event back. The zeroed record makes such a field an empty string; snprintf cuts longer
    // texts to the field and terminates them.
    memset(&record, 0, sizeof(record));
    record.mediaKind = sourceType == RUX_SOURCETYPE_VIDEO ? 0 : 2;
    RuxString uri;
    if (!RuxStringConstructDefault(&uri, logic->allocator))
        return;
    if (const RuxUri* participantUri = RuxRemoteParticipantGetUri(participant))
        if (RuxUriAsString(participantUri, &uri))
            snprintf(record.uri, sizeof(record.uri), "%s", RuxStringCStr(&uri));
    RuxStringDestruct(&uri);
    if (const char* name = RuxRemoteParticipantGetName(participant))
        snprintf(record.displayName, sizeof(record.displayName), "%s", name);
    if (const RuxSource* description = RuxRemoteSourceGetSource(source))
        if (const char* name = RuxSourceGetNameCStr(description))
            snprintf(record.sourceName, sizeof(record.sourceName), "%s", name);
    AppLogicSendOutEvent(logic, event, &record, sizeof(record));
}

void AppFrameworkOnRemoteSourceAdded(RuxAppRenderer*, uint32_t sourceType, RuxRemoteSource* source,
                                     void* user)
{
    if (sourceType == RUX_SOURCETYPE_VIDEO)
        AppLogicWatchRemoteSourceAdded(static_cast<AppLogic*>(user), source);
    AppFrameworkReportRemoteSource(static_cast<AppLogic*>(user),
                                   NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_ADDED, sourceType,
                                   source);
    AppFrameworkFeccPrivacy(static_cast<AppLogic*>(user), sourceType, source, 0);
}

void AppFrameworkOnRemoteSourceRemoved(RuxAppRenderer*, uint32_t sourceType,
                                       RuxRemoteSource* source, void* user)
{
    AppFrameworkReportRemoteSource(static_cast<AppLogic*>(user),
                                   NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_REMOVED, sourceType,
                                   source);
    // The last argument is the privacy value: 1 when the video source goes and 0 when it is added.
    AppFrameworkFeccPrivacy(static_cast<AppLogic*>(user), sourceType, source, 1);
}
}  // namespace

namespace
{
// Room for 256 characters and the terminator. AppFrameworkReportShare refuses a URI of 257
// characters or more, so one that gets as far as the public event is not cut.
constexpr size_t kAppFrameworkShareUriField = 257;

// The URI text of the participant offering a share; false (with its ERROR) when it cannot be
// built.
bool AppFrameworkShareUri(AppLogic* logic, RuxRemoteSource* source, std::string* text)
{
    const RuxRemoteParticipant* participant =
        source ? RuxRemoteSourceGetParticipant(source) : nullptr;
    const RuxUri* uri = participant ? RuxRemoteParticipantGetUri(participant) : nullptr;
    RuxString string;
    if (!RuxStringConstructDefault(&string, logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxStringConstruct() returned error!");
        return false;
    }
    // A missing source, participant or URI takes the same path as a failed conversion: the error
    // is logged, false is returned and the caller's text is left unchanged.
    const bool converted = uri && RuxUriAsString(uri, &string);
    if (converted)
        text->assign(RuxStringCStr(&string));
    RuxStringDestruct(&string);
    if (!converted)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxUriAsString() returned error!");
    return converted;
}

void AppFrameworkSendShare(AppLogic* logic, const std::string& uri, bool added)
{
    // The private event carries the text with its terminator, the public one a fixed field.
    AppLogicSendOutEvent(logic,
                         added ? NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_ADDED
                               : NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_REMOVED,
                         uri.c_str(), uri.size() + 1);
    char field[kAppFrameworkShareUriField] = {};
    // The last byte of the zeroed field is not written, which keeps it terminated. A URI of 20
    // characters goes out as 21 bytes in the private event and as the full 257 in the public one.
    memcpy(field, uri.data(), std::min(uri.size(), sizeof field - 1));
    AppLogicSendOutEvent(
        logic, added ? NABRO_CLIENT_OUT_EVENT_ADD_SHARE : NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE,
        field, sizeof field);
}

// What the renderer does with a share it was told about: the client's own share is not shown.
int32_t AppFrameworkShareMode(RuxRemoteSource* source)
{
    // Answers 0 for the client's own share and 1 otherwise, which includes a source without a
    // participant.
    const RuxRemoteParticipant* participant =
        source ? RuxRemoteSourceGetParticipant(source) : nullptr;
    return participant && RuxRemoteParticipantIsSelf(participant) ? 0 : 1;
}

// Shared by the four share callbacks. An unobtainable or overlong URI ends the report, but the add
// callbacks still return their mode to the renderer, so whether the share is shown does not depend
// on the report.
void AppFrameworkReportShare(AppLogic* logic, RuxRemoteSource* source, bool added, bool noAction)
{
    const char* name = added ? (noAction ? "ShareAddEventNoAction" : "ShareAddEvent")
                             : (noAction ? "ShareRemEventNoAction" : "ShareRemEvent");
    if (noAction)
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "in %s", name);
    std::string uri;
    if (!AppFrameworkShareUri(logic, source, &uri))
        return;
    if (uri.size() >= kAppFrameworkShareUriField)
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "%s - URI is too long = %u", name,
                static_cast<unsigned>(uri.size()));
        return;
    }
    if (noAction)
    {
        // With share events held back only other participants' shares are reported.
        char own[sizeof logic->participantId];
        {
            // The client's own id is copied under textLock, and the comparison and the events come
            // after the lock is released.
            std::lock_guard<std::mutex> guard(logic->textLock);
            memcpy(own, logic->participantId, sizeof own);
        }
        own[sizeof own - 1] = '\0';
        // The id may stand anywhere in the URI for the share to count as the client's own. The
        // test for an empty id is needed because find returns 0 for an empty string: without it, a
        // client that has no id yet would take every share for its own and report none.
        if (!own[0] || uri.find(own) == std::string::npos)
            AppFrameworkSendShare(logic, uri, added);
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "leaving %s", name);
        return;
    }
    AppFrameworkSendShare(logic, uri, added);
}
}  // namespace

int32_t ShareAddEvent(RuxAppRenderer*, RuxRemoteSource* source, void* user)
{
    AppFrameworkReportShare(static_cast<AppLogic*>(user), source, true, false);
    return AppFrameworkShareMode(source);
}

void ShareRemEvent(RuxAppRenderer*, RuxRemoteSource* source, void* user)
{
    AppFrameworkReportShare(static_cast<AppLogic*>(user), source, false, false);
}

int32_t ShareAddEventNoAction(RuxAppRenderer*, RuxRemoteSource* source, void* user)
{
    AppFrameworkReportShare(static_cast<AppLogic*>(user), source, true, true);
    return AppFrameworkShareMode(source);
}

void ShareRemEventNoAction(RuxAppRenderer*, RuxRemoteSource* source, void* user)
{
    AppFrameworkReportShare(static_cast<AppLogic*>(user), source, false, true);
}

namespace
{
// The tile names a remote application share.
RuxRemoteSource* AppFrameworkShareTile(const RuxAppRendererWindowEvent* tile)
{
    // Gives the share's source, or null for a tile that is something else. Callers use the result
    // both as the test and as the argument, and a non-null result also proves that tile itself was
    // not null.
    if (!tile || tile->target != 2 || !tile->source)
        return nullptr;
    const RuxSource* description = RuxRemoteSourceGetSource(tile->source);
    return description && RuxSourceGetType(description) == RUX_SOURCETYPE_APPLICATION ? tile->source
                                                                                      : nullptr;
}

void AppFrameworkSendPointer(AppLogic* logic, uint32_t event, const RuxWindowMouseEvent* mouse)
{
    // The fields are copied one by one into a zeroed record, so what reaches the desktop program
    // is the event's own layout and not that of the window library's structure.
    AppWindowPointerRecord record{};
    record.button = mouse->button;
    record.clicks = mouse->clicks;
    record.x = mouse->x;
    record.y = mouse->y;
    record.shift = mouse->shift;
    record.control = mouse->control;
    record.alt = mouse->alt;
    record.mod2 = mouse->mod2;
    record.wheelUp = mouse->wheelUp;
    record.wheelDown = mouse->wheelDown;
    record.extra = mouse->extra;
    AppLogicSendOutEvent(logic, event, &record, sizeof(record));
}

void AppFrameworkSendFloatingWindow(AppLogic* logic, uint64_t id)
{
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_FLOATING_WINDOW, &id, sizeof(id));
}
}  // namespace

// Passes the video window's input on as out-events. The event pointer is read according to the
// kind, so each case must keep to its own type; tileRecord may be null, which
// AppFrameworkShareTile allows for.
void LogicOnVideoWindowEvent(RuxAppRenderer* renderer, uint32_t kind, void* event, void* tileRecord,
                             void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    if (!logic || !event)
        return;
    const auto* tile = static_cast<const RuxAppRendererWindowEvent*>(tileRecord);
    switch (kind)
    {
        case RUX_WINDOW_EVENT_CLOSE:
            // Closing the separate window of a share is reported as id 0, meaning that no floating
            // window is left.
            if (AppFrameworkShareTile(tile))
                AppFrameworkSendFloatingWindow(logic, 0);
            break;
        case RUX_WINDOW_EVENT_KEY_DOWN:
        case RUX_WINDOW_EVENT_KEY_UP:
        {
            const auto* key = static_cast<const RuxWindowKeyEvent*>(event);
            const bool down = kind == RUX_WINDOW_EVENT_KEY_DOWN;
            // The repeat count belongs to a key press; a release sends 0 in its place, so both
            // events have the same two values.
            const uint32_t values[2] = {key->key, down ? key->count : 0};
            AppLogicSendOutEvent(
                logic, down ? NABRO_CLIENT_OUT_EVENT_KEYDOWN : NABRO_CLIENT_OUT_EVENT_KEYUP, values,
                sizeof(values));
            break;
        }
        case RUX_WINDOW_EVENT_MOUSE_DOWN:
        {
            const auto* mouse = static_cast<const RuxWindowMouseEvent*>(event);
            if (RuxRemoteSource* share = mouse->button == 2 ? AppFrameworkShareTile(tile) : nullptr)
            {
                // The middle button on a share moves it between the layout and its own window.
                auto* window = static_cast<RuxWindow*>(
                    RuxAppRendererSetVideoMode(renderer, share, tile->inRendererWindow ? 4 : 1));
                // The id starts at 0 and stays so when the mode change returned no window, which
                // tells the receiver that the share is not in a window of its own. The ordinary
                // mouse-down event follows in either case.
                RuxWindowId id{0};
                if (window)
                    RuxWindowGetId(window, &id);
                AppFrameworkSendFloatingWindow(logic, id.value);
            }
            AppFrameworkSendPointer(logic, NABRO_CLIENT_OUT_EVENT_MOUSE_DOWN, mouse);
            break;
        }
        case RUX_WINDOW_EVENT_MOUSE_UP:
            AppFrameworkSendPointer(logic, NABRO_CLIENT_OUT_EVENT_MOUSE_UP,
                                    static_cast<const RuxWindowMouseEvent*>(event));
            break;
        case RUX_WINDOW_EVENT_MOUSE_MOVE:
            AppFrameworkSendPointer(logic, NABRO_CLIENT_OUT_EVENT_MOUSE_OTHER,
                                    static_cast<const RuxWindowMouseEvent*>(event));
            break;
        case RUX_WINDOW_EVENT_AUX:
        {
            const auto* aux = static_cast<const RuxWindowAuxEvent*>(event);
            // Kinds 0 to 2 go through unchanged and higher ones are folded into 3, so the receiver
            // sees four possible values.
            const uint32_t values[4] = {aux->value1, aux->value2, aux->value3,
                                        aux->kind <= 2 ? aux->kind : 3};
            AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_WINDOW_INPUT, values,
                                 sizeof(values));
            break;
        }
        default:
            break;
    }
}

void LogicPlayDtmfTone(AppLogic* logic, char key, uint32_t durationMs)
{
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appCapturer || !app->appRenderer)
        return;
    // Heard locally and sent with the microphone audio, or not at all.
    RuxAudioPlaybackDevice* speakers = RuxAppRendererGetSpeakers(app->appRenderer);
    if (!speakers || !RuxAppCapturerGetMicrophone(app->appCapturer))
        return;
    RuxAudioPlaybackDevicePlayDtmfTone(speakers, key, durationMs);
    RuxAppCapturerPlayDtmfTone(app->appCapturer, key, durationMs);
}

// The return value tells the renderer whether somebody will act on the report. The proposed action
// is confirmed only after the event has been queued; if there is no record or the queue refuses
// it, the answer is that it was not taken.
uint32_t LogicOnCpuUsageImpact(RuxAppRenderer*, const void* impact, void* user)
{
    auto* logic = static_cast<AppLogic*>(user);
    if (!impact)
        return RUX_APP_RENDERER_CPU_NOT_TAKEN;
    const auto* record = static_cast<const RuxAppRendererCpuUsageImpact*>(impact);
    if (record->action == RUX_APP_RENDERER_CPU_NOT_TAKEN)
        return RUX_APP_RENDERER_CPU_NOT_TAKEN;
    // The event thread works on its own copy; the renderer builds a new record per report.
    if (!AppLogicSendEventCpuUsageImpact(logic, record, sizeof(*record)))
        return RUX_APP_RENDERER_CPU_NOT_TAKEN;
    return record->action;
}

void LogicInstallRendererCallbacks(AppLogic* logic, RuxAppRenderer* renderer)
{
    // Read once so that the added and removed callbacks come from the same pair. A later change of
    // the flag does not reach a renderer until this function is run on it again.
    const bool disabled = logic->shareEventsDisabled.load();
    RuxAppRendererSetShareAddedCallback(renderer, disabled ? ShareAddEventNoAction : ShareAddEvent);
    RuxAppRendererSetShareRemovedCallback(renderer,
                                          disabled ? ShareRemEventNoAction : ShareRemEvent);
    RuxAppRendererSetWindowEventCallback(renderer, LogicOnVideoWindowEvent);
    RuxAppRendererSetWindowResizedCallback(renderer, LogicOnRendererWindowResized);
    RuxAppRendererSetParticipantAddedCallback(renderer, AppFrameworkOnParticipantsChanged);
    RuxAppRendererSetParticipantRemovedCallback(renderer, AppFrameworkOnParticipantRemoved);
    RuxAppRendererSetRemoteSourceAddedCallback(renderer, AppFrameworkOnRemoteSourceAdded);
    RuxAppRendererSetRemoteSourceRemovedCallback(renderer, AppFrameworkOnRemoteSourceRemoved);
    RuxAppRendererSetCpuUsageImpactCallback(renderer, LogicOnCpuUsageImpact);
}

namespace
{
// The core whose object this thread holds (the innermost hold's), so that holds nest.
thread_local const AppLogic* t_appFrameworkHeld = nullptr;

void AppFrameworkPublish(AppLogic* logic, RuxAppObj* app);
RuxAppObj* AppFrameworkWithdraw(AppLogic* logic);
}  // namespace

// Keeps the framework object from being taken away while the hold lasts, by holding
// appFrameworkLock shared. A thread must not create or destroy the object inside its own hold,
// because both need the lock exclusively and would wait for that very thread.
AppFrameworkHold::AppFrameworkHold(AppLogic* logic) : logic_(logic)
{
    // Locking a std::shared_mutex again on a thread that already holds it is undefined, and can
    // block for good if another thread is waiting to write. An inner hold on the same core
    // therefore takes no lock and relies on the outer one.
    nested_ = t_appFrameworkHeld == logic;
    if (nested_)
        return;
    logic_->appFrameworkLock.lock_shared();
    outer_ = t_appFrameworkHeld;
    t_appFrameworkHeld = logic;
}

AppFrameworkHold::~AppFrameworkHold()
{
    if (nested_)
        return;
    // Restores the core held before, so holds must end in the reverse order of their beginning.
    // Keeping them as local variables, as StopMedia does, ensures that.
    t_appFrameworkHeld = outer_;
    logic_->appFrameworkLock.unlock_shared();
}

// Builds the monitor, capturer, renderer and debug dialog in a block that no other thread can see,
// then publishes it. Up to the renderer a failure undoes what exists and returns false, leaving
// the core without an object; after publishing there is no failing path.
bool CreateRuxAppObj(AppLogic* logic)
{
    // An existing object goes first, even if building the new one then fails. This waits for
    // running holds to end, so the caller must not be inside one.
    DestroyRuxAppObj(logic);
    RuxAppRenderer2dLayoutOptions options;
    if (!RuxAppRenderer2dLayoutOptionsConstruct(&options, 16, 9, 30, 0, true, true, true))
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                "RuxAppRenderer2dLayoutOptionsConstruct() returned error!");
        AppFrameworkSendUserMessage(logic, kAppFrameworkBuildFailedMessage);
        return false;
    }
    RuxAppObj* app = RuxNew<RuxAppObj>(logic->allocator);
    if (!app)
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "could not allocate RuxApp object!");
        AppFrameworkSendUserMessage(logic, kAppFrameworkBuildFailedMessage);
        return false;
    }
    if (!RuxResourceMonitorConstruct(&app->resourceMonitor))
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "RuxResourceMonitorConstruct() returned error!");
        AppFrameworkSendUserMessage(logic, kAppFrameworkBuildFailedMessage);
        AppFrameworkUnwind(logic, app, false, false);
        return false;
    }
    RuxProcessorLoadSampleRead(&logic->cpuLoadSample);
    app->viaNabroProxy = false;
    app->viaWebProxy = false;
    app->secure = AppLogicIsCurrentConnectionSecured(logic);
    // The new capturer starts without devices, so the selections of the previous object no longer
    // hold; the speaker's flag is reset below, before the new renderer is made.
    logic->cameraSelected = false;
    logic->micSelected = false;
    logic->videoPreference = AppConfigurationGetVideoPreferences(logic->configuration);
    RuxResourceMonitorSetEncodeCpuPercent(&app->resourceMonitor, 55);

    RuxH264OperatingMode pace;
    AppEncodePreferencesInit(&pace, 2, 1, 1);
    app->appCapturer = RuxNew<RuxAppCapturer>(logic->allocator);
    // The capturer keeps company with the monitor inside the same block, so app must not move
    // after this. A failure unwinds with the capturer marked as not built and the monitor as
    // built.
    if (!app->appCapturer ||
        !RuxAppCapturerConstruct(app->appCapturer, 16, 9, 82944000, &pace, false,
                                 &app->resourceMonitor, LogicOnCapturerEvent, nullptr, logic,
                                 logic->allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "RuxAppCapturerConstruct() returned error!");
        AppFrameworkSendUserMessage(logic, kAppFrameworkBuildFailedMessage);
        AppFrameworkUnwind(logic, app, false, true);
        return false;
    }
    RuxAppCapturerSetForceCaptureEnergy(
        app->appCapturer, AppConfigurationGetForceAudioCaptureEnergy(logic->configuration));
    RuxAppCapturerSetEncoderConfiguredCallback(app->appCapturer, EncoderCallback);
    app->maxSendBandwidth = -1;
    app->maxReceiveBandwidth = -1;
    logic->speakerSelected = false;

    char label[APP_LOGIC_SELF_VIEW_LABEL_SIZE];
    // If no label was set, the buffer is an empty string: the renderer is constructed with it, and
    // labelSet later skips applying the label and its colours.
    const bool labelSet = LogicCopySelfViewLabel(logic, label);
    const RuxRect videoRect = AppLogicGetVideoRect(logic);
    const uint32_t viewCount = LogicGetViewCount(logic);
    void* rendererStorage = RuxAllocatorAllocate(logic->allocator, RuxAppRendererStorageSize());
    app->appRenderer = static_cast<RuxAppRenderer*>(rendererStorage);
    bool rendererBuilt = false;
    // A failed allocation is not handled on the spot. It makes both ways of construction below
    // fail, so they share one path with its log line, user message and unwinding.
    const bool rendererMayBuild = app->appRenderer != nullptr;
    // Remembers which window this object was built for. ReleaseEndedCallWindow compares it with
    // the current handle to tell a used window from one given since.
    logic->builtGuiWindow = logic->guiWindow.load();
    if (logic->guiWindow)
    {
        const RuxRect& rect = videoRect;
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "layoutRect: l = %d t = %d r = %u b = %u",
                rect.left, rect.top, static_cast<unsigned>(rect.right),
                static_cast<unsigned>(rect.bottom));
        RuxWindowId parent{logic->guiWindow};
        rendererBuilt =
            rendererMayBuild && RuxAppRendererConstructChild(
                                    app->appRenderer, &parent, &rect, 0, 0, &options, viewCount,
                                    static_cast<int32_t>(viewCount), &app->resourceMonitor, label,
                                    LogicOnRendererEvent, nullptr, logic, 0, logic->allocator);
        if (!rendererBuilt)
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "RuxAppRendererConstructChild() returned error!");
    }
    else
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "about to call RuxAppRendererConstruct()");
        // Without a host window the renderer opens its own, and only the size of the stored
        // rectangle is used, not its position.
        const uint32_t width =
            static_cast<uint32_t>(logic->videoRect.right - logic->videoRect.left);
        const uint32_t height =
            static_cast<uint32_t>(logic->videoRect.bottom - logic->videoRect.top);
        rendererBuilt =
            rendererMayBuild &&
            RuxAppRendererConstruct(app->appRenderer, width, height, 0, &options, viewCount,
                                    static_cast<int32_t>(viewCount), &app->resourceMonitor, label,
                                    LogicOnRendererEvent, nullptr, logic, 0, logic->allocator);
        if (!rendererBuilt)
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "RuxAppRendererConstruct() returned error!");
    }
    if (!rendererBuilt)
    {
        AppFrameworkSendUserMessage(logic, kAppFrameworkRendererFailedMessage);
        AppFrameworkUnwind(logic, app, true, true);
        return false;
    }
    // More than three cores with hyper-threading count as a high-end machine. This has to follow
    // the construction of the renderer, which receives the setting.
    if (RuxResourceMonitorIsCoreIxHyperThreading(&app->resourceMonitor) &&
        RuxResourceMonitorGetNumCores(&app->resourceMonitor) > 3)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Found high end system");
        RuxAppRendererSetHighEndMachine(app->appRenderer, true);
    }
    // The renderer is left stopped here; StartMedia or LogicStartRenderer starts it when the call
    // needs it.
    RuxAppRendererStop(app->appRenderer);
    // Built before the object is published: a request may show it from then on.
    app->audioDebugDialog = RuxNew<RuxAudioDebugDialog>(logic->allocator);
    // A failed dialog does not fail the object. The pointer becomes null, which
    // AppLogicShowAudioDebugWindow and DestroyRuxAppObj both test for.
    if (!app->audioDebugDialog ||
        !RuxAudioDebugDialogConstruct(app->audioDebugDialog, nullptr, nullptr, logic->allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                "RuxAudioDebugDialogConstruct() failed to construct debug dialog!");
        RuxDelete(logic->allocator, app->audioDebugDialog);
        app->audioDebugDialog = nullptr;
    }

    // The steps below reach the object through the core and not through app: the camera selection
    // gets only logic, and LogicApplyBackgroundImage takes the pointer from a hold. Before this
    // line they would find no object.
    AppFrameworkPublish(logic, app);
    uint32_t cameraIndex = AppLogicSelectCameraForNewFramework(logic);
    // The null record means that no new image is given: the background already kept for the
    // process is handed to the new renderer.
    if (logic->roomSystemMode)
        LogicApplyBackgroundImage(logic, nullptr, false);
    AppConfigurationDisablePreferredLayout(logic->configuration);

    LogicInstallRendererCallbacks(logic, app->appRenderer);
    if (labelSet)
        LogicApplySelfViewLabel(logic, label);
    RuxAppRendererShowParticipantNames(
        app->appRenderer, AppConfigurationIsShowConfParticipantNameEnabled(logic->configuration));
    RuxAppRendererControlResourceMonitoring(app->appRenderer, logic->cpuMonitoring.load(),
                                            logic->rxBandwidthMonitoring.load());

    AppLogicReportCameraNotSelected(logic, cameraIndex);
    return true;
}

void ReleaseEndedCallWindow(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(logic->guiWindowLock);
    // A window kept by SetGuiWindow during the call takes precedence, and the exchange with 0
    // makes sure it is used once. Otherwise the handle is cleared if it is still the one the
    // object was built for: built for 5 and now 5 becomes 0, while built for 5 and now 7 stays 7.
    if (const uint64_t next = logic->nextGuiWindow.exchange(0))
        logic->guiWindow = next;
    else if (logic->guiWindow.load() == logic->builtGuiWindow.load())
        logic->guiWindow = 0;  // a window given since, with no object to refuse it, stays
}

// Unlike ReleaseEndedCallWindow, this leaves the present handle in place when no next window is
// waiting.
void TakeNextCallWindow(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(logic->guiWindowLock);
    if (const uint64_t next = logic->nextGuiWindow.exchange(0))
        logic->guiWindow = next;
}

// Returns false only if stopped says so. True means that the call may go on, not that a window has
// arrived: after the timeout the handle is still 0, and CreateRuxAppObj then builds a renderer
// with a window of its own.
bool WaitForCallWindow(AppLogic* logic, const std::function<bool()>& stopped)
{
    // Waiting makes sense only if there is no object yet, no window at hand, the host has given a
    // window before and windows are dropped between calls. A host that has not handed one over is
    // not waited for.
    if (logic->appFramework || logic->guiWindow.load() || !logic->guiWindowGiven.load() ||
        !logic->callWindowAutoClean.load())
        return true;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Waiting for the call's GUI Window handle");
    // Generous: the host hands the window over after a pause of its own, on a loaded machine late.
    constexpr int kRounds = 1500;
    // Up to 1500 rounds of 20 ms, about 30 seconds. The stop condition is asked before each pause,
    // so a cancelled call leaves within roughly one pause.
    for (int round = 0; round < kRounds && !logic->guiWindow.load(); ++round)
    {
        if (stopped())
            return false;
        RuxThreadSleep(RuxTimeFromMilliseconds(20));
    }
    if (!logic->guiWindow.load())
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "No GUI Window handle for the call: the video shows in a window of its own");
    return true;
}

// Withdraws the pointer first and takes the object apart afterwards. Withdrawing waits for current
// holds and gives later ones null, so no holder still has the object when its parts go. A second
// call finds nothing and returns.
void DestroyRuxAppObj(AppLogic* logic)
{
    RuxAppObj* app = AppFrameworkWithdraw(logic);
    if (!app)
        return;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Destroying AppFramework object");
    logic->cameraEncoder = nullptr;
    if (app->audioDebugDialog)
    {
        RuxAudioDebugDialogDestruct(app->audioDebugDialog);
        RuxDelete(logic->allocator, app->audioDebugDialog);
        app->audioDebugDialog = nullptr;
    }
    if (app->localParticipant)
    {
        // A core destroyed in a call still has the participant bound: the capturer and the
        // renderer let go of it before it is freed.
        if (app->appCapturer)
            RuxAppCapturerClearParticipant(app->appCapturer);
        if (app->appRenderer)
            RuxAppRendererClearParticipant(app->appRenderer);
        LogicDestroyParticipantAndTransports(app);
    }
    // Both must go before the monitor, whose address they were given when they were constructed,
    // and the monitor goes before the block it lies in.
    AppFrameworkFreeCapturer(logic, app, true);
    AppFrameworkFreeRenderer(logic, app, true);
    RuxResourceMonitorDestruct(&app->resourceMonitor);
    RuxDelete(logic->allocator, app);
}

// Devices are selected before the renderer starts, and the selection is stored for the conference
// once that is done. Without an object it does nothing.
void StartMedia(AppLogic* logic)
{
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "StartMedia Entry");
    RuxAppObj* app = logic->appFramework;
    if (!app)
        return;
    AppLogicSelectDevicesForMediaStart(logic);
    // The volume needs a playback device in the renderer. Its absence is logged as an error only
    // when a speaker had been selected; a client with no speaker is a normal case.
    if (RuxAppRendererGetSpeakers(app->appRenderer))
        ApplySpeakerVolumeToDevice(logic);
    else if (logic->speakerSelected.load())
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "No audio playback object in framework!");
    RuxAppRendererStart(app->appRenderer);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "   The renderer is started");
    AppLogicStoreDeviceSelectionInConference(logic);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "StartMedia Exit");
}

// Silences the object without destroying it: renderer, preview, shares, camera, microphone and
// speaker are released, and StartMedia can select devices again. A repeated call is possible, as
// the preview and the external share are guarded by their own state.
void StopMedia(AppLogic* logic)
{
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "StopMedia Entry");
    // The library's stop runs this on its caller's thread while the event thread may be ending
    // the call and destroying the object.
    const AppFrameworkHold hold(logic);
    RuxAppObj* app = hold.Get();
    if (!app)
        return;
    RuxAppRendererStop(app->appRenderer);
    if (logic->previewMode.load() != 0)
    {
        RuxAppCapturerStopPreview(app->appCapturer);
        logic->previewMode = 0;
    }
    logic->cameraEncoder = nullptr;
    if (logic->roomSystemMode)
    {
        const uint32_t muted[2] = {0, 0};
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, muted,
                             sizeof(muted));
    }
    if (app->externalShareActive)
    {
        if (app->externalShareSource)
        {
            // The source leaves the participant before it is destructed and freed, so the
            // participant does not keep a pointer to freed memory.
            if (app->localParticipant)
                RuxLocalParticipantRemoveLocalSource(app->localParticipant,
                                                     app->externalShareSource);
            RuxLocalSourceDestruct(app->externalShareSource);
            RuxDelete(logic->allocator, app->externalShareSource);
            app->externalShareSource = nullptr;
        }
        app->externalShareActive = false;
    }
    RuxAppCapturerUnshareAudio_(app->appCapturer);
    // Every call's end runs this once or twice: its entry and exit tell a reader enough, the
    // steps between are DEBUG lines.
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Stopping camera");
    RuxAppCapturerStopVideo(app->appCapturer);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Stopping microphone");
    RuxAppCapturerStopAudio(app->appCapturer, false);
    // Comes after the microphone has been stopped, so the volume is not changed back while audio
    // is still being captured.
    LogicRestoreMicMasterVolume(logic);
    RuxAppCapturerStopPreview(app->appCapturer);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Stopping share");
    RuxAppCapturerStopScreenShare(app->appCapturer);
    RuxAppCapturerStopWindowShare(app->appCapturer);
    logic->sharingActive = false;
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Capturers stopped");
    RuxAppRendererSetSpeakers(app->appRenderer, nullptr, false, 0);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Speaker stopped");
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "StopMedia Exit");
}

void LogicStartRenderer(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    if (!app)
        return;
    RuxAppRendererStart(app->appRenderer);
    const bool names = AppConfigurationIsShowConfParticipantNameEnabled(logic->configuration);
    // The setting is read and applied again after the start, so a change made since the object was
    // built takes effect here.
    RuxAppRendererShowParticipantNames(app->appRenderer, names);
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Display name is tuned %s after renderer start",
            names ? "on" : "off");
}

void LogicReleaseSystemFont(AppLogic* logic)
{
    // The flag says whether the core owns a font, so a second call is harmless. It must be reset
    // together with the pointer, or the same font would be freed twice.
    if (!logic->systemFontLoaded)
        return;
    auto* font = static_cast<RuxFont*>(logic->systemFont);
    RuxFontDestruct(font);
    RuxDelete(logic->allocator, font);
    logic->systemFont = nullptr;
    logic->systemFontLoaded = false;
}

// ---- Window handle, rectangle, font and freeze ----

void UseUpdatedGuiWindowHandle(AppLogic* logic)
{
    DestroyRuxAppObj(logic);
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Using the updated GUI Window handle %p",
            reinterpret_cast<void*>(static_cast<uintptr_t>(logic->guiWindow)));
}

namespace
{
bool AppFrameworkWindowMayChange(uint32_t state)
{
    return state == APP_STATE_IDLE || state == APP_STATE_ANSWERING ||
           state == APP_STATE_WAIT_CALLING || state == APP_STATE_CALLING;
}
}  // namespace

// A new handle takes effect in one of three ways: stored at once when there is no object, kept for
// the next call when the call state forbids a change, or stored with the old object being removed.
// guiWindowLock keeps this from mixing with the two functions that move nextGuiWindow.
void SetGuiWindow(AppLogic* logic, uint64_t windowHandle)
{
    std::lock_guard<std::mutex> guard(logic->guiWindowLock);
    // Set once and not taken back by a zero handle; WaitForCallWindow reads it as a sign that this
    // host supplies windows.
    if (windowHandle)
        logic->guiWindowGiven = true;
    // A request outside the dispatcher's hold, since it may destroy the object.
    if (!AppFrameworkHold(logic).Get())
    {
        // With no object, storing the handle is enough, since the next object is built with it.
        // The hold in the test above ended with the condition, so it does not block a later
        // destruction.
        logic->guiWindow = windowHandle;
        return;
    }
    const uint32_t state = logic->callState.load();
    if (!AppFrameworkWindowMayChange(state))
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "GUI Window handle cannot be changed when in state %d", static_cast<int>(state));
        // The object goes with this call: the window is the next call's.
        if (logic->callWindowAutoClean.load())
        {
            // A second request during the same call replaces the first. ReleaseEndedCallWindow or
            // TakeNextCallWindow makes it current; a handle of 0 stored here looks to them as if
            // none were waiting.
            logic->nextGuiWindow = windowHandle;
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "GUI Window handle %p kept for the next call",
                    reinterpret_cast<void*>(static_cast<uintptr_t>(windowHandle)));
        }
        return;
    }
    if (windowHandle == logic->guiWindow)
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                "Ignoring the request to change GUI Window handle as window handle remain "
                "unchanged (%x)",
                static_cast<unsigned>(windowHandle));
        return;
    }
    // Stored before the event is sent, because the event carries no handle: whoever rebuilds the
    // object afterwards reads it from here.
    logic->guiWindow = windowHandle;
    // The event thread, the join thread and the statistics thread read the object without a
    // hold: it goes away on the event thread, between two of its events.
    if (AppLogicSendEventGuiWindowChanged(logic))
        return;
    // Without an event thread no other thread uses it.
    if (!logic->acceptingEvents.load())
        UseUpdatedGuiWindowHandle(logic);
}

// Runs on the event thread and judges the state anew, since a call may have begun between the
// request and this event. Only then does it remove the object built for the old window.
void LogicOnGuiWindowChanged(AppLogic* logic)
{
    if (!logic->appFramework)
        return;
    // The framework thread is still building the object; its end destroys it.
    if (logic->startFwThreadRunning.load())
    {
        // The object must not be destroyed under the thread that is building it, so the wish is
        // noted and carried out when that thread has ended.
        logic->guiWindowChangePending = true;
        return;
    }
    const uint32_t state = logic->callState.load();
    if (!AppFrameworkWindowMayChange(state) || logic->joinThreadRunning.load())
    {
        // The call was accepted after the request: its join uses the object.
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "GUI Window handle cannot be changed when in state %d", static_cast<int>(state));
        return;
    }
    UseUpdatedGuiWindowHandle(logic);
}

void ResizeChildWindow(AppLogic* logic, int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    RuxAppObj* app = logic->appFramework;
    if (!app)
        return;
    // A width or height of 0 keeps the stored rectangle, so such a call merely applies it again.
    // Position 10, 20 with size 640 by 360 is stored as the edges 10, 20, 650, 380.
    if (width && height)
    {
        const RuxRect rect = {x, y, x + static_cast<int32_t>(width),
                              y + static_cast<int32_t>(height)};
        AppLogicSetVideoRect(logic, &rect);
    }
    // The window is moved only in a joined call. Earlier than that the rectangle just stays
    // stored, and CreateRuxAppObj gives it to the renderer when it builds one.
    if (logic->callState.load() == APP_STATE_JOINED)
    {
        const RuxRect rect = AppLogicGetVideoRect(logic);
        RuxAppRendererSetVideoWindowPosition(app->appRenderer, &rect);
    }
}

void OnGuiSetFontFile(AppLogic* logic, const char* path)
{
    if (!path || !*path)
        return;
    // The previous font is given up before the new file is tried, so a file that cannot be loaded
    // leaves the core without a system font. A null or empty path returns earlier and keeps the
    // present one.
    LogicReleaseSystemFont(logic);
    RuxFont* font = RuxNew<RuxFont>(logic->allocator);
    if (!font || !RuxFontConstruct(font, path, 0, logic->allocator))
    {
        if (font)
        {
            RuxFontDestruct(font);  // an empty handle: harmless
            RuxDelete(logic->allocator, font);
        }
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Failed to set system font!");
        return;
    }
    logic->systemFont = font;
    logic->systemFontLoaded = true;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Successfully set system font to %s", path);
    // Texts built from now on are drawn in it.
    RuxFontSetDefault(font);
}

void LogicSetFreezeImage(AppLogic* logic, bool freeze)
{
    if (RuxAppObj* app = logic->appFramework)
        RuxAppCapturerSetVideoHold(app->appCapturer, freeze);
}

namespace
{
uint32_t AppFrameworkLayerCount(uint32_t count)
{
    // Four is reported as 3, the values 1 to 3 as they are, and 0 or anything above 4 as 0.
    if (count == 4)
        return 3;
    return count >= 1 && count <= 3 ? count : 0;
}
}  // namespace

void AppLogicGetVideoEncoderLayers(AppLogic* logic, uint32_t* level, uint32_t* layers)
{
    *level = 0;
    *layers = 0;
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appCapturer)
        return;
    *level = AppFrameworkLayerCount(RuxAppCapturerGetEncodeLevel(app->appCapturer));
    // Here 4 is not folded into 3 as it is for the level: anything outside 1 to 3 reads 0. Both
    // results were set to 0 first, so a caller gets defined values even without a capturer.
    const uint32_t second = RuxAppCapturerGetNumEncodedLayers(app->appCapturer);
    *layers = second >= 1 && second <= 3 ? second : 0;
}

void AppLogicShowAudioDebugWindow(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    if (app && app->audioDebugDialog)
        RuxAudioDebugDialogShow(app->audioDebugDialog);
}

// ---- Room-system monitors ----

namespace
{
// The process's last monitor mode: a room system keeps its screens across objects.
std::atomic<uint32_t> g_appFrameworkLastMonitorMode{1};

void AppFrameworkFullScreen(RuxAppObj* app, uint32_t count, const uint32_t* screens)
{
    RuxAppRendererCreateFullScreenWindows(app->appRenderer, count, screens);
}
}  // namespace

// Turns arbitrary public numbers into a request that SetMonitors can carry out. Any mode but 2
// becomes the default single-screen request. For mode 2 the screens must be 0 and 1 in either
// order; a pair such as 0 and 2 is ignored and the default order 0, 1 stays.
AppLogicMonitorRequest LogicMonitorRequestFromPublic(uint32_t mode, uint32_t firstScreen,
                                                     uint32_t secondScreen)
{
    AppLogicMonitorRequest request{1, 0, 1, 0};
    if (mode != 2)
        return request;
    request.mode = 2;
    if ((firstScreen == 0 && secondScreen == 1) || (firstScreen == 1 && secondScreen == 0))
    {
        request.firstScreen = firstScreen;
        request.secondScreen = secondScreen;
    }
    return request;
}

uint32_t LogicGetLastMonitorMode(void)
{
    return g_appFrameworkLastMonitorMode.load();
}

void SetMonitors(AppLogic* logic, const AppLogicMonitorRequest* request)
{
    RuxAppObj* app = logic->appFramework;
    if (!logic->appFrameworkReady.load() || !logic->roomSystemMode || !app || !app->appRenderer)
        return;
    // A null request repeats the last mode, for example on a new renderer. The mode alone is
    // remembered for the process, not the screens, so a repeated two-screen mode uses the order 1,
    // 0.
    if (!request)
    {
        if (g_appFrameworkLastMonitorMode.load() == 1)
            AppFrameworkFullScreen(app, 1, nullptr);
        else
        {
            const uint32_t screens[2] = {1, 0};
            AppFrameworkFullScreen(app, 2, screens);
        }
        return;
    }
    g_appFrameworkLastMonitorMode = request->mode;
    if (request->mode == 1)
        AppFrameworkFullScreen(app, 1, nullptr);
    else if (request->mode == 2)
    {
        const uint32_t screens[2] = {request->firstScreen, request->secondScreen};
        AppFrameworkFullScreen(app, 2, screens);
    }
    // The report says that the request was processed. It is sent after the window calls and does
    // not depend on their outcome.
    if (request->report)
    {
        const uint32_t done = 1;
        AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_250003, &done,
                             sizeof(done));
    }
}

// ---- Conference background ----

namespace
{
// The one background image of the process, shared by every renderer built afterwards. It is
// handed to the object's renderer inside a hold, so that the object cannot go away meanwhile.
struct AppFrameworkBackground
{
    // Guards the image and its present flag together; the image holds something to destruct only
    // while present is true.
    std::mutex lock;
    RuxYuv420Image image{};
    bool present = false;
};
AppFrameworkBackground& AppFrameworkBackgroundState()
{
    // A function-local static is built on first use, and the language makes that first use safe
    // between threads.
    static AppFrameworkBackground state;
    return state;
}

// Ten tries with a pause of 200 ms cover about 2 seconds of a conference being joined.
constexpr uint32_t kAppFrameworkBackgroundTries = 10;
constexpr uint64_t kAppFrameworkBackgroundPauseMs = 200;
// Bounds the size arithmetic: at four bytes a pixel the widest row has 65536 bytes and the largest
// image 1073741824, both within a signed 32-bit integer.
constexpr uint32_t kAppFrameworkMaxBackgroundSide = 16384;
constexpr uint32_t kAppFrameworkPlaceholderAtItsSize = 2;

constexpr uint32_t AppFrameworkFourCc(char a, char b, char c, char d)
{
    // The first character lands in the lowest byte, so '2', '4', 'B', 'G' give 0x47423432. The
    // cast to uint8_t comes first because a negative char would otherwise fill the upper bytes
    // with ones.
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// A new image from the record's pixels; false (and no image) when they cannot make one.
bool AppFrameworkBuildBackground(const AppLogicBackgroundImage& record, RuxYuv420Image* image)
{
    if (!record.pixels || record.width == 0 || record.height == 0 ||
        record.width > kAppFrameworkMaxBackgroundSide ||
        record.height > kAppFrameworkMaxBackgroundSide)
        return false;
    const auto* pixels = static_cast<const uint8_t*>(record.pixels);
    const auto width = static_cast<int32_t>(record.width);
    const auto height = static_cast<int32_t>(record.height);
    // The image belongs to the process and can outlive the core that supplied it, so it is built
    // with the default allocator and not with that core's.
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    // Rows are taken as tightly packed: a width of 5 means 15 bytes a row in this format and 20 in
    // the other. Every format other than this one is read as four-byte BGRA, so the pixels must
    // hold that much.
    if (record.format == AppFrameworkFourCc('2', '4', 'B', 'G'))
        return RuxYuv420ImageConstructFrom24BG(image, pixels, width * 3, width, height, allocator,
                                               allocator) != nullptr;
    return RuxYuv420ImageConstructFromBGRA(image, pixels, width * 4, width, height, allocator,
                                           allocator) != nullptr;
}

// The object's pointer and its ready flag change only while no hold lasts.
void AppFrameworkPublish(AppLogic* logic, RuxAppObj* app)
{
    // The exclusive lock waits until the running holds have ended, so a holder sees the same
    // object from beginning to end of its hold.
    std::unique_lock<std::shared_mutex> guard(logic->appFrameworkLock);
    logic->appFramework = app;
    logic->appFrameworkReady = app != nullptr;
}

// The object taken off the core (null when there was none); the caller destroys it.
RuxAppObj* AppFrameworkWithdraw(AppLogic* logic)
{
    std::unique_lock<std::shared_mutex> guard(logic->appFrameworkLock);
    RuxAppObj* app = logic->appFramework;
    logic->appFramework = nullptr;
    logic->appFrameworkReady = false;
    return app;
}

// A cancel code that is set counts as being in a conference too, so the background thread goes on
// trying then instead of stopping after its first attempt.
bool AppFrameworkInConference(AppLogic* logic)
{
    const uint32_t state = logic->callState.load();
    return state == APP_STATE_JOINED || state == APP_STATE_JOINING ||
           logic->userCancelCode.load() != 0;
}

intptr_t SetBackgroundThreadEntry(RuxThread*, void* argument)
{
    auto* logic = static_cast<AppLogic*>(argument);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Set background for conference window");
    // The renderer of a conference that is being joined may come later: try again for a while.
    for (uint32_t i = 0; i < kAppFrameworkBackgroundTries; ++i)
    {
        // The pixels are kept here because each round builds the image from them again; only the
        // call after the loop lets go of them. Outside a conference one round is enough.
        LogicApplyBackgroundImage(logic, &logic->backgroundImage, false);
        if (!AppFrameworkInConference(logic))
            break;
        RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() +
                            RuxTimeFromMilliseconds(kAppFrameworkBackgroundPauseMs));
    }
    LogicApplyBackgroundImage(logic, &logic->backgroundImage, true);
    // This thread cannot join itself, so it asks the event thread to do it through
    // LogicOnBackgroundThreadEnd. A refused event is an error only while the library is running.
    if (!AppLogicSendEventSetBackgroundThreadEnd(logic) && AppLogicLibraryStarted())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
        AppLogicSendEventDroppedMessage(logic);
    }
    return 0;
}
}  // namespace

void LogicApplyBackgroundImage(AppLogic* logic, AppLogicBackgroundImage* record, bool releasePixels)
{
    AppFrameworkBackground& background = AppFrameworkBackgroundState();
    // The hold comes before the image's lock, and code that needs both must keep that order to
    // avoid two threads waiting for each other. The hold lasts until the renderer has been given
    // the image.
    const AppFrameworkHold hold(logic);
    std::lock_guard<std::mutex> guard(background.lock);
    // Without a record the kept image is used again. With one, the old image goes first, so pixels
    // that cannot be used leave no background at all, and the renderer is then not called.
    if (record)
    {
        if (background.present)
            RuxYuv420ImageDestruct(&background.image);
        background.present = AppFrameworkBuildBackground(*record, &background.image);
        // This forgets the pointer and does not free the memory, which stays with whoever supplied
        // it.
        if (releasePixels)
            record->pixels = nullptr;
    }
    RuxAppObj* app = hold.Get();
    if (background.present && logic->appFrameworkReady.load() && app && app->appRenderer)
        RuxAppRendererSetPlaceholderImage(app->appRenderer, &background.image,
                                          kAppFrameworkPlaceholderAtItsSize);
}

void SetBackgroundImage(AppLogic* logic, const AppLogicBackgroundImage* record)
{
    if (logic->backgroundThreadRunning.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Set background thread is already running");
        return;
    }
    if (!record)
        return;
    // Copies the record but not the pixels it points to. They must stay valid until the thread has
    // applied the image for the last time, up to about 2 seconds later in a conference.
    logic->backgroundImage = *record;
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!AppLogicConstructThread(&logic->backgroundThread, "AppLogicSetBackgroundThread", priority,
                                 SetBackgroundThreadEntry, logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        return;
    }
    // Set before the thread starts, because a short run may send its end event before the start
    // call has returned. LogicOnBackgroundThreadEnd ignores the event while the flag is false, and
    // the thread would not be joined.
    logic->backgroundThreadRunning = true;
    if (!AppLogicStartThread(&logic->backgroundThread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        // The thread was constructed but did not run, so it is destructed without a join, and the
        // flag is taken back to let a later request try again.
        logic->backgroundThreadRunning = false;
        RuxThreadDestruct(&logic->backgroundThread);
    }
}

// Safe to call twice: the flag is cleared after the join, and a second call returns at once. The
// flag also keeps SetBackgroundImage from reusing the thread object before it has been destructed.
void LogicOnBackgroundThreadEnd(AppLogic* logic)
{
    if (!logic->backgroundThreadRunning.load())
        return;
    RuxThreadJoin(&logic->backgroundThread);
    RuxThreadDestruct(&logic->backgroundThread);
    logic->backgroundThreadRunning = false;
}

// Nothing tells the thread to stop early, so this may block until its remaining tries and pauses
// are over.
void LogicEndBackgroundThread(AppLogic* logic)
{
    LogicOnBackgroundThreadEnd(logic);
}

// ---- Requests on the object ----

bool LogicSnapWindowSize(AppLogic* logic, int32_t* width, int32_t* height, const int32_t sizing[6],
                         uint32_t mode)
{
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appRenderer)
        return false;
    // The renderer adjusts width and height in place. Modes above 1 are passed as 2; when there is
    // no renderer, false is returned and both sizes stay as they were.
    RuxAppRendererAdjustLayoutSize(app->appRenderer, width, height, sizing[0], sizing[1], sizing[2],
                                   sizing[3], sizing[4], sizing[5], mode <= 1 ? mode : 2);
    return true;
}

void LogicSetupCamera(AppLogic* logic)
{
    static std::atomic<bool> busy{false};
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->appCapturer || logic->callState.load() != APP_STATE_JOINED)
        return;
    RuxVideoCapturer* camera = RuxAppCapturerGetCamera(app->appCapturer);
    if (!camera || busy.exchange(true))
        return;
    // The cameras of this platform offer no settings dialog of their own, so there is nothing to
    // show; the guard keeps a second request from running while one is under way.
    busy = false;
}

int32_t LogicGetAudioStatsEchoLevel(AppLogic* logic)
{
    constexpr int32_t kNoEchoLevel = -99;
    RuxAppObj* app = logic->appFramework;
    // A level needs a participant, a microphone and echo cancellation switched on. Missing one of
    // them gives -99, which callers have to treat as "no value" and not as a measurement.
    if (!app || !app->appCapturer || !app->appParticipant ||
        !RuxAppCapturerGetMicrophone(app->appCapturer) ||
        !DeviceSelectionManagerEchoCancellationEnabled())
        return kNoEchoLevel;
    return RuxAppParticipantGetEchoLevel(&app->appParticipant);
}

uint32_t LogicGetNumDockedWindows(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    return app && app->appRenderer ? RuxAppRendererGetNumDockedWindows(app->appRenderer) : 1;
}

void LogicGetAudioEnergyInfo(AppLogic* logic, int32_t* speaker, int32_t* microphone)
{
    // dB below full scale: 0 would be the loudest, so a silent side reads -100.
    constexpr int32_t kSilence = -100;
    *speaker = kSilence;
    *microphone = kSilence;
    RuxAppObj* app = logic->appFramework;
    if (!app)
        return;
    const bool joined = logic->callState.load() == APP_STATE_JOINED;
    // The speaker is measured only in a joined call, whereas the microphone may also be measured
    // during a microphone test outside one. Muting by the server silences the microphone reading
    // just as muting by the user does.
    if (joined && !logic->speakerMuted.load() && app->appRenderer)
        *speaker = RuxAppRendererGetAudioLevel(app->appRenderer);
    const bool micMuted = logic->micMuted.load() || logic->micMutedByServer.load();
    if (!micMuted && (joined || logic->microphoneTestRunning.load()) && app->appCapturer)
        *microphone = RuxAppCapturerGetMicrophoneLevel(app->appCapturer);
}
