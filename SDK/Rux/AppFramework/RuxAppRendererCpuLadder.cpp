// The renderer's resource check and CPU adaptation ladder. Every received frame runs the check; it
// averages the receive bandwidth once a second and, at each full check, turns the averages into
// decode limits and into at most one step along a fixed ladder: the lower steps lower what the
// router is asked to send (frame rate, resolution, stream count), the upper ones ask the client to
// lower what it encodes. Low load walks the same ladder back in reverse order.

#include <algorithm>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// Doubles as a marker for no estimate and as an ordinary number in the averages, so an average
// mixed with it moves up towards it instead of being replaced.
const uint32_t kNoBandwidth = 100000000;
// Serves both as the gate (a window at or below this area is left alone) and as the floor of a
// cut, so a window brought down to 240 x 135 is not cut again.
const uint32_t kLeastCutArea = 32400;  // 240 x 135
const uint32_t kAudioChangePercent = 9;

// Steps of the ladder (the value of ladderStep while the step is applied).
enum : uint32_t
{
    // The numeric order is the ladder: the code adds or subtracts one to change step and compares
    // with < and >=, so a new step has to take its place in the sequence, with CounterOf,
    // ReduceAtStep and IncreaseEncode's next steps adjusted to match.
    kStepNone = 1,
    kStepFps30 = 2,
    kStepFps15 = 3,
    kStepFps7 = 4,
    kStepRes34 = 5,
    kStepResHalf = 6,
    kStepStreamsTo4 = 7,
    kStepEncodeFps = 8,
    kStepStreamsTo1 = 9,
    kStepEncodeRes34 = 10,
    kStepEncodeResHalf = 11,
    kStepAllDone = 12,
};

// The state decides how many readings are needed before acting. From normal or optimal, high load
// must repeat checksToAct times; from high or optimal, low load must repeat twice that; inside the
// low state each undo takes checksToAct readings.
enum : uint32_t
{
    kStateNormal = 1,
    kStateHigh = 2,
    kStateLow = 3,
    kStateOptimal = 4,
};

// Decoded video windows: none while the main window shows the layout and has no area.
uint32_t DecodedWindows(RuxAppRenderer* r)
{
    // The range test also protects the unsigned subtraction below: an end before the first window
    // would wrap to a huge count.
    if (RuxAppRendererIsVideoHidden(r) || r->endDynamicWindow <= r->firstDynamicWindow)
        return 0;
    // The cap keeps the count within arrays sized for the maximum number of participants, such as
    // the marks in RuxAppRendererApplyCpuCutsToShowParameters.
    return std::min<uint32_t>(r->endDynamicWindow - r->firstDynamicWindow,
                              RUX_APP_RENDERER_MAX_PARTICIPANTS);
}

// cpuLock held. The callback's answer, 0 without a callback.
uint32_t ReportImpact(RuxAppRenderer* r, uint32_t action)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces the callback in between.
    RuxAppRendererCpuUsageImpactCallback callback = r->onCpuUsageImpact.load();
    if (!callback)
        return 0;
    // Positional initialisation: the counters must stay in the order of the structure, which is
    // ladder order, with the action last. Callers change their counter before reporting, except
    // the encode steps, which must first learn whether the request is accepted.
    const RuxAppRendererCpuUsageImpact impact = {r->cpuState,      r->ladderStep,
                                                 {0, 0},           r->cutFps30,
                                                 r->cutFps15,      r->cutFps7,
                                                 r->cutRes34,      r->cutResHalf,
                                                 r->cutStreamsTo4, r->encodeFpsHalved,
                                                 r->cutStreamsTo1, r->encodeRes34,
                                                 r->encodeResHalf, action};
    // The callback runs while cpuLock is held, so a slow one delays each thread that needs the
    // lock. Only the encode steps use the answer; the decode steps ignore it.
    return callback(r, &impact, r->userData);
}

uint32_t DecodeQualityAction(RuxAppRenderer* r)
{
    return r->ladderStep == kStepNone ? RUX_APP_RENDERER_CPU_NOT_TAKEN
                                      : RUX_APP_RENDERER_CPU_DECODE_QUALITY;
}

// Returns null for kStepNone and kStepAllDone, and the callers dereference the result unchecked,
// so they must pass steps 2 to 11. ApplyLowCpuUsage clamps step 12 to 11 for this reason.
uint32_t* CounterOf(RuxAppRenderer* r, uint32_t step)
{
    switch (step)
    {
        case kStepFps30:
            return &r->cutFps30;
        case kStepFps15:
            return &r->cutFps15;
        case kStepFps7:
            return &r->cutFps7;
        case kStepRes34:
            return &r->cutRes34;
        case kStepResHalf:
            return &r->cutResHalf;
        case kStepStreamsTo4:
            return &r->cutStreamsTo4;
        case kStepEncodeFps:
            return &r->encodeFpsHalved;
        case kStepStreamsTo1:
            return &r->cutStreamsTo1;
        case kStepEncodeRes34:
            return &r->encodeRes34;
        case kStepEncodeResHalf:
            return &r->encodeResHalf;
        default:
            return nullptr;
    }
}

// ---- The steps down ----
bool ReduceDecodeFps(RuxAppRenderer* r, uint32_t target, uint32_t total, uint32_t u)
{
    // The counter holds how many windows this step has cut so far. This function only raises it;
    // the rates themselves change later, in RuxAppRendererApplyCpuCutsToShowParameters.
    uint32_t* counter = CounterOf(r, target == 30   ? kStepFps30
                                     : target == 15 ? kStepFps15
                                                    : kStepFps7);
    // Every window is cut already: what the router still sends above the target is not this
    // step's to change (a three-quarter window stays above the least area and would hold the
    // ladder at one step for ever).
    if (*counter >= total)
        return false;
    // Looks at what was last sent to the router. If no window is above the target the step has
    // nothing to gain, and false lets the caller try the next step in the same check.
    bool found = false;
    for (uint32_t i = 0; i < total && !found; ++i) found = r->sentShowParams[i].fps > target;
    if (!found)
        return false;
    // The 30 fps step cuts all windows at once; the lower ones cut more per check the higher the
    // load. With 10 windows at 95 %, the 15 fps step goes to 8 in the first check and to min(16,
    // 10) = 10 in the second.
    uint32_t cut = total;
    if (target == 15)
        cut = u >= 95 ? 8 : u >= 90 ? 4 : 1;
    else if (target == 7)
        cut = u >= 95 ? 4 : u >= 90 ? 2 : 1;
    *counter = std::min(*counter + cut, total);
    ReportImpact(r, DecodeQualityAction(r));
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            target == 30   ? "High CPU - Reducing the decode FPS to 30. Total = %d Cut = %d"
            : target == 15 ? "High CPU - Reducing the decode FPS to 15. Total = %d Cut = %d"
                           : "High CPU - Reducing the decode FPS to 7. Total = %d Cut = %d",
            int(total), int(*counter));
    return true;
}

// Works like ReduceDecodeFps, with the area of the sent windows deciding whether a cut is still
// worthwhile. At 95 % load four windows are added per check, at 90 % two, below that one.
bool ReduceDecodeResolution(RuxAppRenderer* r, bool half, uint32_t total, uint32_t u)
{
    uint32_t* counter = half ? &r->cutResHalf : &r->cutRes34;
    if (*counter >= total)
        return false;
    bool found = false;
    // The 64-bit product keeps large window sizes from overflowing before the comparison.
    for (uint32_t i = 0; i < total && !found; ++i)
        found = uint64_t(r->sentShowParams[i].width) * r->sentShowParams[i].height > kLeastCutArea;
    if (!found)
        return false;
    const uint32_t cut = u >= 95 ? 4 : u >= 90 ? 2 : 1;
    *counter = std::min(*counter + cut, total);
    ReportImpact(r, DecodeQualityAction(r));
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            half ? "High CPU - Reducing the decode resolution to half. Total = %d Cut = %d"
                 : "High CPU - Reducing the decode resolution to 3/4th. Total = %d Cut = %d",
            int(total), int(*counter));
    return true;
}

// The current argument is the number of decoded windows. Four or fewer leave nothing for this
// step, so a small conference passes straight on to the encode frame rate.
bool ReduceDecodeStreamsToFour(RuxAppRenderer* r, uint32_t current, uint32_t u)
{
    if (current <= 4)
        return false;
    // Two streams go at once only with more than eight windows and a load of at least 90 %;
    // otherwise one goes per check.
    uint32_t cut = current > 8 && u >= 90 ? 2 : 1;
    if (current - cut <= 3)
        cut = current - 4;
    // The user may have lowered the maximum below what was cut already (the counters outlive a
    // conference): nothing more is cut then, rather than a wrapped difference.
    const uint32_t userMax = r->userMaxParticipants;
    // The room is what may still be cut before the user's maximum less the cuts reaches four. At a
    // maximum of 6 it is 2 with nothing cut and 0 after two cuts, which ends this step.
    const uint32_t room = userMax >= r->cutStreamsTo4 + 4 ? userMax - r->cutStreamsTo4 - 4 : 0;
    cut = std::min(cut, room);
    if (cut == 0)
        return false;
    r->cutStreamsTo4 += cut;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "High CPU - Reducing the decode stream to 4. Current = %d cut = %d", int(current),
            int(r->cutStreamsTo4));
    ReportImpact(r, RUX_APP_RENDERER_CPU_DECODE_STREAMS);
    return true;
}

// Three cuts are the limit, the distance from four streams to one. Unlike the step to four, it
// takes one stream per check whatever the load.
bool ReduceDecodeStreamsToOne(RuxAppRenderer* r, uint32_t current)
{
    if (current <= 1 || r->cutStreamsTo1 > 2)
        return false;
    r->cutStreamsTo1 += 1;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "High CPU - Reducing the decode stream to 1. Current = %d cut = %d", int(current),
            int(r->cutStreamsTo1));
    ReportImpact(r, RUX_APP_RENDERER_CPU_DECODE_STREAMS);
    return true;
}

// An encode step is all or nothing, so its counter is 0 or 1. A counter of 1 means the step is in
// force and makes the ladder move on.
bool ReduceEncode(RuxAppRenderer* r, uint32_t step)
{
    uint32_t* counter = CounterOf(r, step);
    if (*counter != 0 || !r->onCpuUsageImpact.load())
        return false;
    const uint32_t action = step == kStepEncodeFps     ? RUX_APP_RENDERER_CPU_ENCODE_FPS_HALF
                            : step == kStepEncodeRes34 ? RUX_APP_RENDERER_CPU_ENCODE_RES_3_4
                                                       : RUX_APP_RENDERER_CPU_ENCODE_RES_HALF;
    // The client accepts by returning the very action it was asked for. With any other answer the
    // counter stays 0, so the way back will not ask to undo something that never took effect.
    if (ReportImpact(r, action) != action)
        return false;
    *counter = 1;
    RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                 step == kStepEncodeFps     ? "High CPU - Reducing the encode FPS to half"
                 : step == kStepEncodeRes34 ? "High CPU - Reducing the encode resolution to 3/4th"
                                            : "High CPU - Reducing the encode resolution to half");
    return true;
}

// Each case answers whether something was cut. False sends ApplyHighCpuUsage on to the next step,
// so a case must return true only after it changed a counter.
bool ReduceAtStep(RuxAppRenderer* r, uint32_t step, uint32_t total, uint32_t u)
{
    switch (step)
    {
        case kStepFps30:
            return ReduceDecodeFps(r, 30, total, u);
        case kStepFps15:
            return ReduceDecodeFps(r, 15, total, u);
        case kStepFps7:
            return ReduceDecodeFps(r, 7, total, u);
        case kStepRes34:
            return ReduceDecodeResolution(r, false, total, u);
        case kStepResHalf:
            return ReduceDecodeResolution(r, true, total, u);
        case kStepStreamsTo4:
            return ReduceDecodeStreamsToFour(r, total, u);
        case kStepStreamsTo1:
            return ReduceDecodeStreamsToOne(r, total);
        case kStepEncodeFps:
        case kStepEncodeRes34:
        case kStepEncodeResHalf:
            return ReduceEncode(r, step);
        default:
            return false;
    }
}

// Returns true when a cut was made, which makes FullCheck recompute and resend the show
// parameters.
bool ApplyHighCpuUsage(RuxAppRenderer* r, uint32_t total, uint32_t u)
{
    // A single peak does not cut anything: with checksToAct at 2, the first high reading only
    // counts and the second acts. In the other two states a high reading acts at once.
    if (r->cpuState == kStateNormal || r->cpuState == kStateOptimal)
    {
        r->veryLowIncreased = 0;
        r->lowCount = 0;
        r->highCount += 1;
        if (r->highCount < r->checksToAct)
            return false;
        r->cpuState = kStateHigh;
    }
    else
    {
        r->lowCount = 0;
    }
    // At most one step: a step with nothing to change passes to the next in the same check.
    for (;;)
    {
        // Once all steps are used up, further high readings end here, so the warning below is
        // logged once per descent.
        if (r->ladderStep >= kStepAllDone)
            return false;
        if (r->ladderStep == kStepNone)
        {
            // The step is entered with a zeroed counter, as each later one is, so a value left
            // from an earlier descent cannot make it look finished.
            r->ladderStep = kStepFps30;
            *CounterOf(r, kStepFps30) = 0;
        }
        if (ReduceAtStep(r, r->ladderStep, total, u))
            return true;
        // The last step must not be incremented by the code below, because kStepAllDone has no
        // counter to reset.
        if (r->ladderStep == kStepEncodeResHalf)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, g_ruxAppFrameworkLogCategory,
                         "High CPU usage all possible defined actions are completed");
            r->ladderStep = kStepAllDone;
            return false;
        }
        // The counters of the steps left behind keep their values: the way back needs them to know
        // how much to undo. For example, windows already at 30 fps pass step 2 and are cut by step
        // 3 in the same check.
        r->ladderStep += 1;
        *CounterOf(r, r->ladderStep) = 0;
    }
}

// ---- The way back ----
enum class Undo
{
    // One window, stream or encode setting was given back, and the check ends with a change.
    Acted,
    Passed,   // nothing to undo here: one step down
    Stopped,  // the step stays and the call ends
};

// Gives back one window or stream per call, however many a single cut took: eight windows cut in
// one check need eight undos. The ladder step is left as it is, and the next acting check finds
// the counter at 0 and passes on.
Undo IncreaseDecode(RuxAppRenderer* r, uint32_t step, uint32_t total)
{
    uint32_t* counter = CounterOf(r, step);
    if (*counter == 0)
        return Undo::Passed;
    *counter -= 1;
    const bool streams = step == kStepStreamsTo4 || step == kStepStreamsTo1;
    // Reported after the decrement, so the record shows the cuts that remain.
    ReportImpact(r,
                 streams ? uint32_t(RUX_APP_RENDERER_CPU_DECODE_STREAMS) : DecodeQualityAction(r));
    const char* text = nullptr;
    switch (step)
    {
        case kStepStreamsTo1:
            text = "Low CPU - Increasing the decode stream to 4. Current = %d cut = %d";
            break;
        case kStepStreamsTo4:
            text = "Low CPU - Increasing the decode stream to user max. Current = %d cut = %d";
            break;
        case kStepResHalf:
            text = "Low CPU - Increasing the decode resolution to 3/4th. Total = %d Cut = %d";
            break;
        case kStepRes34:
            text = "Low CPU - Increasing the decode resolution to full. Total = %d Cut = %d";
            break;
        case kStepFps7:
            text = "Low CPU - Increasing the decode FPS to 15. Total = %d Cut = %d";
            break;
        case kStepFps15:
            text = "Low CPU - Increasing the decode FPS to 30. Total = %d Cut = %d";
            break;
        default:
            text = "Low CPU - Increasing the decode FPS to 60. Total = %d Cut = %d";
            break;
    }
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, text, int(total), int(*counter));
    return Undo::Acted;
}

// Undoes an encode step as a whole and, unlike IncreaseDecode, moves ladderStep itself.
Undo IncreaseEncode(RuxAppRenderer* r, uint32_t step)
{
    uint32_t* counter = CounterOf(r, step);
    if (*counter == 0)
        return Undo::Passed;
    // The step is in force at the client and nobody can be asked to lift it, so it stays. Passing
    // on would forget a limit that still applies.
    if (!r->onCpuUsageImpact.load())
        return Undo::Stopped;
    // The defaults describe the frame rate step; the two resolution steps replace all three
    // values. Each next value is the step directly below the one undone.
    uint32_t action = RUX_APP_RENDERER_CPU_ENCODE_FPS_FULL;
    uint32_t next = kStepStreamsTo4;
    const char* text = "Low CPU - Increasing the encode FPS to full";
    if (step == kStepEncodeResHalf)
    {
        action = RUX_APP_RENDERER_CPU_ENCODE_RES_3_4_AGAIN;
        next = kStepEncodeRes34;
        text = "Low CPU - Increasing the encode resolution to 3/4th";
    }
    else if (step == kStepEncodeRes34)
    {
        action = RUX_APP_RENDERER_CPU_ENCODE_RES_FULL;
        next = kStepStreamsTo1;
        text = "Low CPU - Increasing the encode resolution to full";
    }
    // A refusal keeps both the counter and the step, so the same request is made again at the next
    // acting low check.
    if (ReportImpact(r, action) != action)
        return Undo::Stopped;
    *counter = 0;
    // Assigned rather than decremented because ladderStep may be 12 while step 11 is undone; a
    // decrement would then stop at 11 instead of 10.
    r->ladderStep = next;
    RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, text);
    return Undo::Acted;
}

// Returns true when something was given back or raised, and false when the reading only counted or
// nothing changed.
bool ApplyLowCpuUsage(RuxAppRenderer* r, uint32_t total)
{
    r->highCount = 0;
    if (r->cpuState == kStateHigh || r->cpuState == kStateOptimal)
    {
        r->lowCount += 1;
        // Going back takes more patience than cutting. With checksToAct at 2, three low readings
        // only count; the fourth enters the low state and goes on to the first undo in the same
        // check.
        if (r->lowCount < 2 * r->checksToAct)
            return false;
        r->lowCount = 0;
        r->cpuState = kStateLow;
    }
    else if (r->cpuState == kStateNormal)
    {
        // With no cuts in force, low load raises the frame rate of one more window per check,
        // without counting readings first, until all windows are covered.
        if (r->veryLowIncreased >= total)
            return false;
        r->veryLowIncreased += 1;
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "Very Low CPU - Increasing the decode FPS to max. Total = %d increased = %d",
                int(total), int(r->veryLowIncreased));
        return true;
    }
    else
    {
        r->lowCount += 1;
        if (r->lowCount < r->checksToAct)
            return false;
        r->lowCount = 0;
    }
    for (;;)
    {
        // Reached by passing below the first step with all counters at 0. The state returns to
        // normal, from where the next low reading starts raising frame rates.
        if (r->ladderStep < kStepFps30)
        {
            // Everything is undone.
            r->cpuState = kStateNormal;
            r->ladderStep = kStepNone;
            return false;
        }
        // kStepAllDone is handled as the last real step. If that step has nothing to undo, one
        // turn of the loop moves from 12 to 11 and the next one from 11 to 10.
        const uint32_t step = std::min<uint32_t>(r->ladderStep, kStepEncodeResHalf);
        const Undo undo =
            step == kStepEncodeFps || step == kStepEncodeRes34 || step == kStepEncodeResHalf
                ? IncreaseEncode(r, step)
                : IncreaseDecode(r, step, total);
        if (undo == Undo::Acted)
            return true;
        if (undo == Undo::Stopped)
            return false;
        r->ladderStep -= 1;
    }
}

// ---- The cuts on the show parameters ----
uint32_t Fps(RuxAppRenderer* r, uint32_t i)
{
    return RuxShowParametersGetFramesPerSec(&r->showParams[i]);
}

uint64_t Area(RuxAppRenderer* r, uint32_t i)
{
    return uint64_t(RuxShowParametersGetWindowWidth(&r->showParams[i])) *
           RuxShowParametersGetWindowHeight(&r->showParams[i]);
}

// Cuts up to n windows above the target rate to it, from the last window towards the first;
// marks what it changed.
void CutFps(RuxAppRenderer* r, uint32_t total, uint32_t n, uint32_t target, bool* marked)
{
    // The decrement inside the condition makes k run from total - 1 down to 0 without the unsigned
    // index wrapping inside the body.
    for (uint32_t k = total; k-- > 0 && n > 0;)
    {
        // Windows skipped here do not use up n, so the count applies to windows that really
        // change.
        if ((marked && marked[k]) || Fps(r, k) <= target)
            continue;
        RuxShowParametersSetFramesPerSec(&r->showParams[k], target);
        if (marked)
            marked[k] = true;
        --n;
    }
}

// Same walk as CutFps, on the window size: 1280 x 720 becomes 640 x 360 when halved and 960 x 540
// at three quarters.
void CutSize(RuxAppRenderer* r, uint32_t total, uint32_t n, bool half, bool* marked)
{
    for (uint32_t k = total; k-- > 0 && n > 0;)
    {
        // The marks matter when two passes follow each other. A window halved to 640 x 360 is
        // still above the least area, and an unmarked second pass would shrink it again to 480 x
        // 270.
        if ((marked && marked[k]) || Area(r, k) <= kLeastCutArea)
            continue;
        const uint32_t w = RuxShowParametersGetWindowWidth(&r->showParams[k]);
        const uint32_t h = RuxShowParametersGetWindowHeight(&r->showParams[k]);
        uint32_t nw = half ? w / 2 : uint32_t(uint64_t(w) * 3 / 4);
        uint32_t nh = half ? h / 2 : uint32_t(uint64_t(h) * 3 / 4);
        // The floor replaces both sides, whatever the window's shape: half of 400 x 300 is 200 x
        // 150, an area of 30000, so 240 x 135 is used.
        if (uint64_t(nw) * nh <= kLeastCutArea)
        {
            nw = 240;
            nh = 135;
        }
        RuxShowParametersSetWindowSize(&r->showParams[k], nw, nh);
        if (marked)
            marked[k] = true;
        --n;
    }
}
// The update cycle taken by this thread, unless another runs one.
bool EnterUpdateCycle(RuxAppRenderer* r)
{
    // Does not wait: a caller that gets false must give up or retry later, and one that gets true
    // must call LeaveUpdateCycle.
    RuxMutexGuard lock(&r->updateLock);
    if (r->updating)
        return false;
    r->updating = true;
    return true;
}

// The steps other threads asked for meanwhile run now, as the cycle's end would run them.
void LeaveUpdateCycle(RuxAppRenderer* r)
{
    uint32_t mask = 0;
    {
        RuxMutexGuard lock(&r->updateLock);
        // The pending steps are taken and the cycle ended under one hold of the lock; with two
        // holds, a request arriving between them could be left waiting for a later cycle.
        mask = r->updateMask;
        r->updateMask = 0;
        r->updating = false;
    }
    // Runs after updateLock is released and the flag cleared, so the update can take the cycle
    // afresh.
    if (mask)
        RuxAppRendererUpdate(r, mask);
}
}  // namespace

// A running average with three quarters weight on the past: 80 followed by 100 gives (240 + 100) /
// 4 = 85. Zero stands for no reading yet, so the first value, or one after the average fell to 0,
// is taken as it is.
void RuxAppRendererSetCpuUtilization(RuxAppRenderer* r, uint32_t percent)
{
    RuxMutexGuard lock(&r->cpuLock);
    r->cpuUtilization = r->cpuUtilization == 0
                            ? percent
                            : uint32_t((uint64_t(r->cpuUtilization) * 3 + percent) / 4);
}

// A load equal to the high threshold counts as high and one equal to the low threshold as optimal.
// The result says whether the show parameters need to be computed again.
bool RuxAppRendererApplyCpuUsage(RuxAppRenderer* r)
{
    RuxMutexGuard lock(&r->cpuLock);
    const uint32_t total = DecodedWindows(r);
    const uint32_t u = r->cpuUtilization;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Average CPU utilization of machine is %u%%.", u);
    if (u >= r->highPercent)
        return ApplyHighCpuUsage(r, total, u);
    if (u < r->lowPercent)
        return ApplyLowCpuUsage(r, total);
    if (r->lowPercent <= u && u < r->highPercent)
    {
        // A reading between the thresholds breaks a run in either direction, so highs and lows
        // must be counted anew. The ladder step and its cuts stay in force.
        r->veryLowIncreased = 0;
        r->lowCount = 0;
        r->highCount = 0;
        r->cpuState = kStateOptimal;
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "CPU utilization at optimal point Low = %u%% Current = %u%% and High = %u%% ",
                r->lowPercent, u, r->highPercent);
        return false;
    }
    RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory, "Invalid state of CPU threshold %d %d",
            int(r->highPercent), int(u));
    return false;
}

// Lowers the values already in showParams according to the current step. The steps build on one
// another: a resolution step also holds all windows to 7 fps, and the later steps keep both
// limits. Returns true whenever there are windows, even if none changed.
bool RuxAppRendererApplyCpuCutsToShowParameters(RuxAppRenderer* r)
{
    const uint32_t total = DecodedWindows(r);
    if (total == 0)
        return false;
    RuxMutexGuard lock(&r->cpuLock);
    bool marked[RUX_APP_RENDERER_MAX_PARTICIPANTS] = {};
    const uint32_t step = r->ladderStep;
    // Windows may have gone since a counter was raised, so it is limited to those present now.
    const auto limit = [total](uint32_t n) { return std::min(n, total); };
    if (step <= kStepNone)
    {
        // Raised from the first window on: the most preferred windows get the rate first.
        const uint32_t max = r->highEndMachine ? 60 : 30;
        uint32_t raised = 0;
        // Only windows below the maximum count as raised, so windows already fast enough do not
        // use up the allowance.
        for (uint32_t i = 0; i < total && raised < r->veryLowIncreased; ++i)
            if (Fps(r, i) < max)
            {
                RuxShowParametersSetFramesPerSec(&r->showParams[i], max);
                ++raised;
            }
    }
    else if (step == kStepFps30)
    {
        CutFps(r, total, limit(r->cutFps30), 30, nullptr);
    }
    else if (step == kStepFps15)
    {
        // The first pass takes the counted windows to 15 fps, starting at the last; the second
        // holds the rest to 30, the target of the step before. Step 7 fps follows the same pattern
        // with 7 and 15.
        CutFps(r, total, limit(r->cutFps15), 15, marked);
        CutFps(r, total, total, 30, marked);
    }
    else if (step == kStepFps7)
    {
        CutFps(r, total, limit(r->cutFps7), 7, marked);
        CutFps(r, total, total, 15, marked);
    }
    else if (step == kStepRes34)
    {
        CutFps(r, total, total, 7, nullptr);
        CutSize(r, total, limit(r->cutRes34), false, nullptr);
    }
    else if (step == kStepResHalf)
    {
        CutFps(r, total, total, 7, nullptr);
        // The stronger cut runs first and marks its windows; the three-quarter pass then takes the
        // unmarked ones.
        CutSize(r, total, limit(r->cutResHalf), true, marked);
        CutSize(r, total, total, false, marked);
    }
    else
    {
        // The stream and encode steps change no sizes or rates of their own here, so the full cuts
        // of the earlier steps stay in place.
        CutFps(r, total, total, 7, nullptr);
        CutSize(r, total, total, true, nullptr);
    }
    return true;
}

void RuxAppRendererRecalculateCpuPixelRatePerStream(RuxAppRenderer* r, uint32_t encode,
                                                    bool limitedBandwidth, bool screenShare,
                                                    bool appShare)
{
    uint32_t rate = 2764800;
    // Limited bandwidth takes precedence over the encode load: even at 62208000 the rate is then
    // 3456000.
    if (limitedBandwidth)
        rate = 3456000;
    else if (encode >= 62208000)
        rate = 13824000;
    else if (encode >= 27648000)
        rate = 6912000;
    else if (encode >= 6912000)
        rate = 3456000;
    // The two additions compound. At an encode load of 27648000 with both kinds of sharing,
    // 6912000 becomes 8985600 and then 9884160; the largest product before dividing still fits in
    // 32 bits.
    if (screenShare)
        rate = rate * 13 / 10;
    if (appShare)
        rate = rate * 11 / 10;
    const uint32_t old = r->cpuPixelRatePerStream;
    // An unchanged rate ends here, so repeated calls with the same load do not apply the limits
    // again.
    if (rate == old)
        return;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "Cpu pixel rate per stream is changed to %u from %u. Encode = %u, Screen Share = %u, "
            "appShare = %u, limited Bw = %u",
            rate, old, encode, unsigned(screenShare), unsigned(appShare),
            unsigned(limitedBandwidth));
    r->cpuPixelRatePerStream = rate;
    RuxAppRendererUpdateDecodeLimitsAndApply(r, true, true);
}

void RuxAppRendererSampleReceiveBandwidth_(RuxAppRenderer* r, RuxTime now, uint32_t estimate)
{
    // RuxAppRendererCheckResources calls this with cpuLock already held, so the lock has to allow
    // the same thread to take it twice.
    RuxMutexGuard lock(&r->cpuLock);
    const uint32_t old = r->avgReceiveBandwidth;
    // Set before the early return below, so each path moves the one-second interval on.
    r->lastBandwidthSampleTime = now;
    // The first sample replaces the average only if it is lower; otherwise it goes through the
    // normal averaging that follows.
    if (!r->bandwidthSampled)
    {
        r->bandwidthSampled = true;
        if (estimate < old)
        {
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                    "ABA RCV BW = %u BPS AVG BW = %u BPS (AVG BW set to ABA RCV BW first time)",
                    estimate, old);
            r->avgReceiveBandwidth = estimate;
            r->showParamsBandwidth = estimate;
            return;
        }
    }
    uint32_t average = old;
    if (estimate == kNoBandwidth)
    {
        // No estimate: an average already taken drifts back towards none.
        if (old != kNoBandwidth)
            average = uint32_t((uint64_t(old) * 3 + estimate) / 4);
    }
    else if (old == kNoBandwidth && uint64_t(estimate) * 10 <= kNoBandwidth - 1)
    {
        // Leaving the marker value, averaging would hide a low estimate for many seconds: 300000
        // starts at 3000000 instead of 75075000. Estimates of 10000000 and more would reach the
        // marker when multiplied by ten and are averaged instead.
        average = estimate * 10;
    }
    else
    {
        average = uint32_t((uint64_t(old) * 3 + estimate) / 4);
    }
    r->avgReceiveBandwidth = average;
    if (average != old)
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                "ABA RCV BW = %u BPS AVG BW = %u BPS (Changed)", estimate, average);
    else
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "AVG RCV BW = %u BPS (Not changed)",
                average);
}

namespace
{
// The full check in the update cycle this thread holds. Each step takes cpuLock itself: holding it
// across the bandwidth limit (which reads the layout under sourcesLock) and the cycle's deferred
// steps (which reach the scene) would order cpuLock before sourcesLock and the scene's lock, while
// the scene's frame callback asks for video under its own lock.
void FullCheck(RuxAppRenderer* r, uint32_t audio)
{
    bool audioChanged = false;
    {
        RuxMutexGuard lock(&r->cpuLock);
        // A pair around a zero mean (1 and 0) counts as changed rather than dividing by zero.
        audioChanged =
            RuxAppRendererRelativeDifference(audio, r->audioReceiveBitRate) > kAudioChangePercent;
        // Stored on every check, changed or not, so the next comparison is with the previous check
        // and a slow drift below the limit per check is not reported.
        r->audioReceiveBitRate = audio;
    }
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Actual BW for audio = %u BPS", audio);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
            "AVG BW = %u BPS is used for resource allocation", r->avgReceiveBandwidth.load());
    bool bandwidthApplied = false;
    if (r->rxBandwidthMonitoringDisabled)
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "RX BW resource monitoring and control is disabled");
    else
        bandwidthApplied = RuxAppRendererOnReceiveBandwidthChange(r, audioChanged);
    bool cpuApplied = false;
    if (r->cpuMonitoringDisabled)
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "CPU resource monitoring and control is disabled");
    else
        cpuApplied = RuxAppRendererApplyCpuUsage(r);
    // Both parts have run by now whatever the first returned; either one is enough to compute the
    // parameters again.
    if (!bandwidthApplied && !cpuApplied)
        return;
    RuxMutexGuard lock(&r->cpuLock);
    const uint32_t total = DecodedWindows(r);
    RuxAppRendererAllocateResourceToVideoWindows(r, total);
    RuxAppRendererCalcPixelRate(r);
    RuxAppRendererCalcBandwidthForEachWindow(r);
    RuxAppRendererApplyScalingPreference(r);
    // The cuts come after the four calls above, so none of those can overwrite a reduced rate or
    // size before the parameters are sent.
    RuxAppRendererApplyCpuCutsToShowParameters(r);
    RuxLocalParticipant* lp = r->localParticipant.load();
    // Nothing is sent when the parameters did not change or when there is no local participant.
    if (RuxAppRendererIsShowParamModified(r, total, false) && lp)
    {
        RuxLocalParticipantShowSelected(lp, nullptr, nullptr, true, r->showParams, total, true);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory,
                     "Resource check: Show paramaters are send to the router");
    }
}
}  // namespace

// Does the check without looking at the interval. False means that another thread holds the update
// cycle; true means the check ran, not that it changed anything.
bool RuxAppRendererFullResourceCheck_(RuxAppRenderer* r, RuxTime now, uint32_t audio)
{
    // The layout's windows and ranks change only inside the update cycle: the check runs as one
    // of its steps, or waits for the next frame while another thread runs a cycle.
    {
        RuxMutexGuard lock(&r->cpuLock);
        // updateLock is taken inside cpuLock here and in RuxAppRendererCheckResources, so code
        // holding updateLock must not go on to take cpuLock.
        if (!EnterUpdateCycle(r))
            return false;
        // Moved on only after the cycle was taken, so a check that had to give way stays due.
        r->lastResourceCheckTime = now;
    }
    FullCheck(r, audio);
    LeaveUpdateCycle(r);
    return true;
}

void RuxAppRendererCheckResources(RuxAppRenderer* r)
{
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // Between the sample and the full check a frame only compares the time, without the lock.
    if (now <= r->resourceCheckDue.load(std::memory_order_relaxed))
        return;
    // Loaded once and used for both the bandwidth estimate and the audio rate further down.
    RuxLocalParticipant* lp = r->localParticipant.load();
    bool full = false;
    {
        RuxMutexGuard lock(&r->cpuLock);
        // Strictly more than a second, in line with the early return above, which also lets a
        // frame at exactly the due time go.
        if (now - r->lastBandwidthSampleTime > RuxTimeFromSeconds(1))
            RuxAppRendererSampleReceiveBandwidth_(
                r, now, lp ? RuxLocalParticipantGetAvailableReceiveBandwidth(lp) : kNoBandwidth);
        // One thread takes the full check; while another runs the update cycle, a later frame.
        full = now - r->lastResourceCheckTime > RuxTimeFromSeconds(r->checkIntervalSeconds) &&
               EnterUpdateCycle(r);
        // Set before the lock is released, so another thread arriving during the check finds the
        // interval started again. If the cycle was busy the old time stays, the due time remains
        // in the past and the next frame tries again.
        if (full)
            r->lastResourceCheckTime = now;
        // Whoever else moves the two times later leaves this early, which costs one locked look.
        r->resourceCheckDue.store(
            std::min(r->lastBandwidthSampleTime + RuxTimeFromSeconds(1),
                     r->lastResourceCheckTime + RuxTimeFromSeconds(r->checkIntervalSeconds)),
            std::memory_order_relaxed);
    }
    if (!full)
        return;
    // Runs without cpuLock, as FullCheck needs. With no local participant the audio rate counts as
    // 0.
    FullCheck(r, lp ? RuxLocalParticipantGetReceiveBitRate(lp, RUX_SOURCETYPE_AUDIO) : 0);
    LeaveUpdateCycle(r);
}
