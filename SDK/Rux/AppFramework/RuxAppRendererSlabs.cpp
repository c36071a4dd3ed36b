// The renderer object: construction and destruction, the speaker switch, the conference notices
// and the simple settings.

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"

namespace
{
// One bit for each piece that ConstructCommon finishes, collected in r->built and tested by
// DestroyCommon. A new construction step needs its own bit and a matching undo, placed in reverse
// order, or a later failure leaves the piece behind.
enum : uint32_t
{
    kBuiltWindowsLock = 1u << 0,
    kBuiltSourcesLock = 1u << 1,
    kBuiltUpdateLock = 1u << 2,
    kBuiltCpuLock = 1u << 3,
    kBuiltLayoutMaker = 1u << 4,
    kBuiltWindowGroup = 1u << 5,
    kBuiltWindowGroupLock = 1u << 6,
    kBuiltPreviewLock = 1u << 7,
    kBuiltVad = 1u << 8,
    kBuiltLabel = 1u << 9,
    kBuiltScene = 1u << 10,
    kBuiltSpeakerLock = 1u << 11,
    kBuiltParticipantDataLock = 1u << 12,
    kBuiltLimiter = 1u << 13,
    kBuiltRunLock = 1u << 14,
    kBuiltImpl = 1u << 15,
    kBuiltNamesLock = 1u << 16,
    kBuiltNames = 1u << 17,
    kBuiltSpeakerChangeLock = 1u << 18,
    kBuiltSelectionLock = 1u << 19,
    kBuiltSelfView = 1u << 20,
    kBuiltSourceLists = 1u << 21,
    kBuiltPreviewStreamLock = 1u << 22,
    kBuiltPlaceholder = 1u << 23,
    kBuiltPlaceholderLock = 1u << 24,
};

const char kTitle[] = "Conference";

// Ten pixels per second for each bit per second, saturating at 32 bits.
uint32_t PixelRateOf(uint32_t bitsPerSecond)
{
    // The product is formed in 64 bits so that it cannot wrap before the test. 100000000 gives
    // 1000000000, while 429496730 would give 4294967300 and is cut to UINT32_MAX.
    const uint64_t rate = uint64_t(bitsPerSecond) * 10;
    return rate > UINT32_MAX ? UINT32_MAX : uint32_t(rate);
}

// The main window's events (RuxAppRendererOnWindowEvent) after its size is noted for other
// threads. Runs on the window's message-loop thread; RuxWindowDestruct waits for it, so the scene
// outlives it.
void OnWindowEvent(RuxWindow* window, uint32_t kind, void* record, void* userData)
{
    auto* r = static_cast<RuxAppRenderer*>(userData);
    if (r && kind == RUX_WINDOW_EVENT_RESIZED)
    {
        const RuxRect* rect = RuxWindowGetRect(window);
        // A negative extent is raised to 0 before the cast, since -1 as an unsigned value would
        // read as a window over four billion pixels wide.
        r->mainWindowWidth = uint32_t(std::max(rect->right - rect->left, 0));
        r->mainWindowHeight = uint32_t(std::max(rect->bottom - rect->top, 0));
    }
    RuxAppRendererOnWindowEvent(window, kind, record, userData);
}

// Undoes whatever the common construction built, in reverse order.
void DestroyCommon(RuxAppRenderer* r)
{
    // Cleared before anything is taken apart, so that calls which test it, such as
    // RuxAppRendererSelectConferenceLayout, leave the scene alone from here on.
    r->sceneReady = false;
    // The self-view participant was created from the scene, so it goes before the scene does.
    if (r->built & kBuiltSelfView)
        RuxConferenceSceneParticipantDestroy(r->selfViewParticipant);
    if (r->built & kBuiltScene)
        RuxAppRendererSceneDestruct(&r->sceneImpl);
    if (r->built & kBuiltSelectionLock)
        RuxMutexDestruct(&r->selectionLock);
    for (RuxRemoteParticipant& selected : r->selectedParticipants)
        if (selected.impl)
        {
            RuxRemoteParticipantDestruct(&selected);
            selected.impl = nullptr;
        }
    if (r->built & kBuiltSpeakerChangeLock)
        RuxMutexDestruct(&r->speakerChangeLock);
    if (r->built & kBuiltNames)
    {
        // The map was built by placement new in the allocator's memory, so its destructor is
        // called by hand before the memory is returned. The size given back must match the one
        // asked for in ConstructCommon.
        r->participantNames->~map();
        RuxAllocatorDeallocate(r->allocator, r->participantNames, sizeof(*r->participantNames));
    }
    if (r->built & kBuiltNamesLock)
        RuxMutexDestruct(&r->participantNamesLock);
    // Only the cell that holds the allocator pointer is freed. The allocator itself belongs to the
    // caller and is still needed by the steps below.
    if (r->built & kBuiltImpl)
        RuxAllocatorDeallocate(r->allocator, r->impl, sizeof(void*));
    if (r->built & kBuiltRunLock)
        RuxMutexDestruct(&r->runLock);
    if (r->built & kBuiltLimiter)
        RuxAudioLimiterDestruct(&r->playbackLimiter);
    if (r->built & kBuiltParticipantDataLock)
        RuxMutexDestruct(&r->participantDataLock);
    if (r->built & kBuiltSpeakerLock)
        RuxMutexDestruct(&r->speakerLock);
    if (r->built & kBuiltLabel)
        RuxStringDestruct(&r->selfViewLabel);
    if (r->built & kBuiltVad)
        RuxAudioVadDestruct(&r->playbackVad);
    if (r->built & kBuiltPlaceholderLock)
        RuxMutexDestruct(&r->placeholderLock);
    if (r->built & kBuiltPlaceholder)
        RuxYuv420ImageDestruct(&r->placeholderImage);
    if (r->built & kBuiltPreviewStreamLock)
        RuxMutexDestruct(&r->previewStreamLock);
    if (r->built & kBuiltPreviewLock)
        RuxMutexDestruct(&r->previewLock);
    if (r->built & kBuiltWindowGroupLock)
        RuxMutexDestruct(&r->windowGroupLock);
    // Freed directly, whatever its reference count says. After a failed construction the count can
    // still be 3; in a normal destruction RuxAppRendererDestruct has already brought it down to
    // the renderer's own reference.
    if (r->built & kBuiltWindowGroup)
        RuxAllocatorDeallocate(r->allocator, r->defaultWindowGroup, sizeof(RuxAppWindowGroup));
    if (r->built & kBuiltLayoutMaker)
        RuxLayoutMakerDestruct(&r->layoutMaker);
    if (r->built & kBuiltCpuLock)
        RuxMutexDestruct(&r->cpuLock);
    if (r->built & kBuiltUpdateLock)
        RuxMutexDestruct(&r->updateLock);
    if (r->built & kBuiltSourcesLock)
        RuxMutexDestruct(&r->sourcesLock);
    // One bit covers all four lists, because ConstructCommon builds them together with no step
    // between them that can fail.
    if (r->built & kBuiltSourceLists)
        for (RuxVector_RuxRemoteSource* list :
             {&r->layoutList, &r->fixedList, &r->dynamicList, &r->pinnedList})
            RuxVector_RuxRemoteSourceDestruct(list);
    if (r->built & kBuiltWindowsLock)
        RuxMutexDestruct(&r->windowsLock);
    // Marks the record as torn down: RuxAppRendererDestruct returns at once when it finds 0.
    r->built = 0;
}

// Runs one construction step. A failure undoes everything recorded so far and returns null from
// the enclosing function; a success records the bit afterwards, so a failed step is never undone
// itself. The macro works on a local named r, and the do-while makes it a single statement.
#define RUX_RENDERER_STEP(ok, bit) \
    do                             \
    {                              \
        if (!(ok))                 \
        {                          \
            DestroyCommon(r);      \
            return nullptr;        \
        }                          \
        r->built |= (bit);         \
    } while (0)

// The shared part of both constructors. The window must already be built, since its rectangle and
// id are read here. On failure the function undoes its own steps and returns null, but leaves the
// window to its caller.
RuxAppRenderer* ConstructCommon(RuxAppRenderer* r, uint32_t renderMode,
                                const RuxAppRenderer2dLayoutOptions* options,
                                uint32_t maxParticipants, int32_t numPreferred,
                                const RuxResourceMonitor* monitor,
                                RuxAppRendererDecodeLimitCallback onDecodeLimit,
                                RuxAppParticipant** appParticipant, void* userData,
                                RuxAllocator* allocator)
{
    r->built = 0;
    // Before any step can fail: the undo releases every selection handle that holds a record.
    for (RuxRemoteParticipant& selected : r->selectedParticipants) selected.impl = nullptr;
    r->numSelected = 0;
    RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Using RuxAppRendererAlt");
    r->renderMode = renderMode;
    // A null appParticipant is allowed: the renderer is then built unbound, and
    // RuxAppRendererSetParticipant can bind one later.
    r->localParticipant =
        appParticipant ? RuxAppParticipantGetLocalParticipant(appParticipant) : nullptr;
    r->echoSuppressor =
        appParticipant ? RuxAppParticipantGetEchoSuppressor(appParticipant) : nullptr;
    r->allocator = allocator;
    r->playbackGainPercent = 100;
    r->playbackPeak = -96;
    r->highEndMachine = false;
    r->unlimitedPixelRate = false;
    // The per-participant arrays have a fixed length of RUX_APP_RENDERER_MAX_PARTICIPANTS, so a
    // larger request is cut down to it before it becomes userMaxParticipants.
    if (maxParticipants > RUX_APP_RENDERER_MAX_PARTICIPANTS)
        maxParticipants = RUX_APP_RENDERER_MAX_PARTICIPANTS;
    RuxWindowSetPanning(&r->window, 0);
    for (uint32_t& rank : r->layoutRanks) rank = 0;
    for (RuxRect& rect : r->layoutRects) rect = {0, 0, 0, 0};
    r->numLayoutWindows = 0;
    r->numRequested = 0;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->windowsLock), kBuiltWindowsLock);
    r->numWindows = 0;
    for (uint32_t i = 0; i < RUX_APP_RENDERER_MAX_PARTICIPANTS; ++i)
    {
        RuxShowParametersConstruct(&r->windowShowParams[i], allocator);
        RuxShowParametersConstruct(&r->showParams[i], allocator);
        r->windowSlotUsed[i] = false;
        r->sentShowParams[i] = {};
    }
    r->firstDynamicWindow = 0;
    r->endDynamicWindow = 0;
    r->cpuPixelRatePerStream = 3456000;
    r->numDockedShares = 0;
    r->numLayoutSources = 0;
    r->endFixedWindows = 0;
    r->selfViewDocked = false;
    RuxVector_RuxRemoteSourceConstructDefault(&r->pinnedList, allocator);
    RuxVector_RuxRemoteSourceConstructDefault(&r->dynamicList, allocator);
    RuxVector_RuxRemoteSourceConstructDefault(&r->fixedList, allocator);
    RuxVector_RuxRemoteSourceConstructDefault(&r->layoutList, allocator);
    // Set by hand because the list constructors report no result here. It has to come before the
    // next step: if the sources lock cannot be built, the undo then still releases the lists.
    r->built |= kBuiltSourceLists;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->sourcesLock), kBuiltSourcesLock);
    r->updateMask = 0;
    r->updating = false;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->updateLock), kBuiltUpdateLock);
    r->avgReceiveBandwidth = 100000000;
    r->userMaxReceiveBandwidth = 100000000;
    r->showParamsBandwidth = 100000000;
    r->lastResourceCheckTime = 0;
    r->lastBandwidthSampleTime = 0;
    r->audioReceiveBitRate = 0;
    r->bandwidthSampled = false;
    r->showParamsSent = false;
    r->floatingShareOpen = false;
    r->floatingWindows = nullptr;
    r->floatingCallbacks = 0;

    RUX_RENDERER_STEP(RuxMutexConstruct(&r->cpuLock), kBuiltCpuLock);
    // With the starting bandwidth of 100000000 this gives 1000000000, so the saturation does not
    // come into play yet.
    r->userMaxDecodeRate = PixelRateOf(r->userMaxReceiveBandwidth);
    // Dividing by 100 first keeps the result from exceeding the full rate on the way, for
    // percentages up to 100, and drops the remainder. A rate of 248832050 at 75 percent gives
    // 2488320 * 75 = 186624000.
    r->cpuMaxDecodeRate = RuxResourceMonitorGetMaxDecodePixelRate(monitor) / 100 *
                          RuxResourceMonitorGetDecodeCpuPercent(monitor);
    r->bandwidthDecodeRate = PixelRateOf(r->avgReceiveBandwidth);
    // UINT32_MAX means no limit. It compares greater than any real count or rate, so code that
    // tests against these limits needs no special case before the first calculation.
    r->decodeRateLimit = UINT32_MAX;
    r->maxDecodeStreams = UINT32_MAX;
    r->participantLimit = UINT32_MAX;
    r->userMaxParticipants = maxParticipants;
    // A request of -1 turns on the automatic choice and starts the count at 0. Any other number is
    // taken as it is, so 2 gives a fixed count of 2.
    r->autoPreferred = numPreferred == -1;
    r->numPreferred = numPreferred == -1 ? 0u : static_cast<uint32_t>(numPreferred);
    r->maxTiles = 32;
    r->cpuMonitoringDisabled = false;
    r->rxBandwidthMonitoringDisabled = false;

    r->dualCoreHighPercent = 85;
    r->quadCoreHighPercent = 90;
    r->minQuadCoreScore = 10000;
    r->checkIntervalSeconds = 5;
    r->checksToAct = 2;
    r->cpuState = 1;
    r->ladderStep = 1;
    r->highCount = r->lowCount = r->veryLowIncreased = 0;
    r->cutStreamsTo4 = r->cutStreamsTo1 = 0;
    r->cutFps30 = r->cutFps15 = r->cutFps7 = r->cutRes34 = r->cutResHalf = 0;
    r->encodeFpsHalved = r->encodeRes34 = r->encodeResHalf = 0;
    r->resourceCheckDue = 0;
    r->shareFrameWidth = r->shareFrameHeight = 0;
    r->cpuUtilization = 0;
    r->numProcessors = RuxResourceMonitorGetNumCores(monitor);
    r->cpuScore = RuxResourceMonitorGetCpuRating(monitor);
    // The core count, the score and the thresholds above must all be set by now, because the
    // classification reads its inputs from the renderer and takes none as arguments.
    RuxAppRendererClassifyMachine_(r);

    r->safeMode = false;
    r->manualSourceSelection = false;
    r->scalingPreferenceChanged = true;
    r->temporalPreferred = 0;
    r->preferredPixelMode = 0;
    r->minSourceBandwidth = 50000;

    r->layoutOptions = *options;
    RUX_RENDERER_STEP(
        RuxLayoutMakerConstruct(&r->layoutMaker, options->aspectWidth, options->aspectHeight,
                                options->firstPercent, options->secondPercent, options->optionFlag1,
                                options->optionFlag2, options->optionFlag3, allocator),
        kBuiltLayoutMaker);
    const RuxRect* client = RuxWindowGetRect(&r->window);
    r->clientWidth = uint32_t(client->right - client->left);
    r->clientHeight = uint32_t(client->bottom - client->top);
    // The main window's size starts equal to the client area. Afterwards OnWindowEvent updates it
    // on each resize, and RuxAppRendererSetVideoWindowPosition sets it when the window is placed.
    r->mainWindowWidth = r->clientWidth;
    r->mainWindowHeight = r->clientHeight;

    r->defaultWindowGroup =
        static_cast<RuxAppWindowGroup*>(RuxAllocatorAllocate(allocator, sizeof(RuxAppWindowGroup)));
    // The allocation is tested before the record is filled in on the next lines, so a null result
    // never gets written through.
    RUX_RENDERER_STEP(r->defaultWindowGroup != nullptr, kBuiltWindowGroup);
    // The renderer, windowGroup and layoutWindowGroup each hold one reference.
    *r->defaultWindowGroup = {3, r, 1, &r->window};
    r->windowGroup = r->defaultWindowGroup;
    r->layoutWindowGroup = r->defaultWindowGroup;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->windowGroupLock), kBuiltWindowGroupLock);

    r->onWindowResized = nullptr;
    r->previewEnabled = false;
    r->previewMode = 2;
    r->previewOnFirstWindow = false;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->previewLock), kBuiltPreviewLock);
    r->preview = nullptr;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->previewStreamLock), kBuiltPreviewStreamLock);
    RUX_RENDERER_STEP(RuxYuv420ImageConstructDefault(&r->placeholderImage, allocator),
                      kBuiltPlaceholder);
    r->placeholderMode = 0;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->placeholderLock), kBuiltPlaceholderLock);
    RUX_RENDERER_STEP(RuxAudioVadConstructDefault(&r->playbackVad, allocator, nullptr), kBuiltVad);
    RUX_RENDERER_STEP(RuxStringConstructCStr(&r->selfViewLabel, "Self View", allocator),
                      kBuiltLabel);
    RuxColorConstruct(&r->selfViewLabelColors[0], 250, 250, 250);
    RuxColorConstruct(&r->selfViewLabelColors[1], 50, 50, 50);

    r->onParticipantAdded = nullptr;
    r->onParticipantRemoved = nullptr;
    r->onShareAdded = nullptr;
    r->onShareRemoved = nullptr;
    r->onWindowEvent = nullptr;
    r->onDecodeLimit = onDecodeLimit;
    r->onRemoteSourceRemoved = nullptr;
    r->onRemoteSourceAdded = nullptr;
    r->onCpuUsageImpact = nullptr;
    r->playbackLevel = -100;
    r->userData = userData;
    r->letterBoxAllowed = true;

    RuxWindowId id;
    RuxWindowGetId(&r->window, &id);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "mainWindowId = %p",
            reinterpret_cast<void*>(static_cast<uintptr_t>(id.value)));
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "clientArea: width = %d height = %d",
            int(r->clientWidth), int(r->clientHeight));

    // The scene is tied to the window's id and to the client size read above, so both have to be
    // known before this step.
    RUX_RENDERER_STEP(RuxAppRendererSceneConstruct(&r->sceneImpl, &id, r->clientWidth,
                                                   r->clientHeight, r, allocator),
                      kBuiltScene);
    r->scene = &r->sceneImpl.scene;
    // Raised only once the scene and its pointer are in place, because other calls take it as
    // leave to use r->scene.
    r->sceneReady = true;
    r->selfViewParticipant = RuxConferenceSceneCreateParticipant(r->scene, "Self View", nullptr);
    RUX_RENDERER_STEP(r->selfViewParticipant != nullptr, kBuiltSelfView);
    r->previewStream = nullptr;

    // Comes after the rates and limits are given their starting values, since it works on the
    // renderer's fields.
    RuxAppRendererRecalcDecodeLimit(r, false);
    RuxWindowShow(&r->window);
    // Mode 2 means that the scene runs without a thread of its own, so it is not started here, and
    // RuxAppRendererRenderNow can draw on request. In the other modes a failed start is only
    // logged, and the construction goes on.
    RuxAppRendererSceneSetNoOwnThread(&r->sceneImpl, renderMode == 2);
    if (renderMode != 2 && !RuxConferenceSceneStart(r->scene))
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxConferenceSceneStart() returned error!");

    RUX_RENDERER_STEP(RuxMutexConstruct(&r->speakerLock), kBuiltSpeakerLock);
    r->numPlaybackStreams = 0;
    r->speaker = nullptr;
    r->speakerMuted = false;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->participantDataLock), kBuiltParticipantDataLock);
    RUX_RENDERER_STEP(RuxAudioLimiterConstruct(&r->playbackLimiter), kBuiltLimiter);
    r->runState = 0;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->runLock), kBuiltRunLock);
    r->impl = static_cast<void**>(RuxAllocatorAllocate(allocator, sizeof(void*)));
    // Logged before the step macro, because the macro returns from the function on a null pointer.
    if (!r->impl)
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxAllocatorAllocate() returned error!");
    RUX_RENDERER_STEP(r->impl != nullptr, kBuiltImpl);
    *r->impl = allocator;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->participantNamesLock), kBuiltNamesLock);
    void* names = RuxAllocatorAllocate(allocator, sizeof(*r->participantNames));
    // Passes no bit, because at this point there is only raw memory. The undo for kBuiltNames runs
    // the map's destructor, so that bit may be set only after the placement new below.
    RUX_RENDERER_STEP(names != nullptr, 0);
    r->participantNames = new (names) std::map<std::string, std::string>();
    r->built |= kBuiltNames;
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->speakerChangeLock), kBuiltSpeakerChangeLock);
    RUX_RENDERER_STEP(RuxMutexConstruct(&r->selectionLock), kBuiltSelectionLock);

    // Placed after the last step that can fail, so no failure path has to detach the participant
    // again.
    if (RuxLocalParticipant* lp = r->localParticipant.load())
        RuxAppRendererHookUpLocalParticipant_(r, lp);

    RuxConferenceSceneSetChangeCallback(r->scene, RuxAppRendererSetStreamParameters_);
    RuxConferenceSceneSetMaxSlots(r->scene, r->maxTiles);

    // Even the largest 32-bit rate needs well under 100 characters: its four figures run from
    // 621.37 down to 69.04, each with its short unit text. The line therefore fits the buffer.
    char text[160];
    RuxAppRendererFormatPixelRate(r->cpuMaxDecodeRate, text, sizeof text);
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Initial CPU based maximum video decoding is limited to %s (%u pix/sec)", text,
            r->cpuMaxDecodeRate.load());
    return r;
}

// ConstructCommon undoes only its own steps when it fails. The window was built before it by the
// public constructor, which therefore has to take it down here.
void DestroyWindowAfterFailure(RuxAppRenderer* r)
{
    RuxWindowDestruct(&r->window);
}
}  // namespace

uint32_t RuxAppRendererDecodeLimitGetLimit(const RuxAppRendererDecodeLimit* record)
{
    return record->limit;
}

uint32_t RuxAppRendererDecodeLimitGetReason(const RuxAppRendererDecodeLimit* record)
{
    return record->reason;
}

// Writes the rate as multiples of four frame formats at 30 frames per second, with hundredths cut
// off rather than rounded. For 10368000 the figures are 1.50, 0.66, 0.37 and 0.16. The result is
// that of snprintf: the length the full text needs, which can exceed size when the text was cut.
int RuxAppRendererFormatPixelRate(uint32_t v, char* buffer, size_t size)
{
    // The remainders times 100 exceed 32 bits for rates near the 1080p unit.
    const uint64_t value = v;
    return snprintf(buffer, size,
                    "%u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u 720p@30 = %u.%02u 1080p@30",
                    unsigned(value / 6912000), unsigned(value % 6912000 * 25 / 1728000),
                    unsigned(value / 15552000), unsigned(value % 15552000 / 155520),
                    unsigned(value / 27648000), unsigned(value % 27648000 * 25 / 6912000),
                    unsigned(value / 62208000), unsigned(value % 62208000 * 100 / 62208000));
}

namespace
{
// A high threshold below the gap gives 0: a wrapped low threshold would count every reading as
// low.
uint32_t LowThreshold(uint32_t high, uint32_t gap)
{
    // A high value of 85 with a gap of 10 gives 75, while 8 with the same gap gives 0 instead of
    // wrapping to a huge number.
    return high > gap ? high - gap : 0;
}
}  // namespace

// Picks the CPU usage thresholds from fields already in the renderer, so it can be run again after
// those fields change. Up to three processors use the dual-core figure; four or more use the
// quad-core figure only if the score is high enough. With the starting values that is 85 and 75,
// or 90 and 85.
void RuxAppRendererClassifyMachine_(RuxAppRenderer* r, bool initial)
{
    // The construction's lines are DEBUG and say "initially"; a configuration's are INFO.
    const RuxLogLevel level = initial ? RUX_LOG_DEBUG : RUX_LOG_INFO;
    if (r->numProcessors <= 3)
    {
        r->highPercent = r->dualCoreHighPercent;
        r->lowPercent = LowThreshold(r->highPercent, 10);
        RUX_LOG(level, g_ruxAppFrameworkLogCategory,
                initial ? "Machine is declared as dual core for CPU usage initially. High =  %u%% "
                          "and Low =  %u%%"
                        : "Machine is declared as dual core for CPU usage. High =  %u%% and Low =  "
                          "%u%%",
                r->highPercent, r->lowPercent);
    }
    else if (r->cpuScore < r->minQuadCoreScore)
    {
        // Enough processors, but a score below the minimum: with the starting minimum of 10000, an
        // eight-core machine that scores 9000 still gets 85 and 75. A score of exactly 10000
        // passes on to the branch below.
        r->highPercent = r->dualCoreHighPercent;
        r->lowPercent = LowThreshold(r->highPercent, 10);
        RUX_LOG(level, g_ruxAppFrameworkLogCategory,
                initial ? "Machine is declared as dual core for CPU usage initially due to low CPU "
                          "score (%d). High =  %u%% and Low =  %u%%"
                        : "Machine is declared as dual core for CPU usage due to low cpu score "
                          "(%d). High =  %u%% and Low =  %u%%",
                int(r->cpuScore), r->highPercent, r->lowPercent);
    }
    else
    {
        // The gap between the thresholds is 5 here instead of 10, so the low mark lies closer to
        // the high one than on a dual-core machine.
        r->highPercent = r->quadCoreHighPercent;
        r->lowPercent = LowThreshold(r->highPercent, 5);
        RUX_LOG(level, g_ruxAppFrameworkLogCategory,
                initial ? "Machine is declared as quad core or better for CPU usage initially. "
                          "High =  %u%% and Low =  %u%%"
                        : "Machine is declared as quad core or better for CPU usage. High =  %u%% "
                          "and Low =  %u%%",
                r->highPercent, r->lowPercent);
    }
}

// Builds the renderer with its own top-level window in storage the caller provides, which must
// hold RuxAppRendererStorageSize bytes. A missing required pointer returns null before the storage
// is touched. The unnamed string and integer parameters are not used.
RuxAppRenderer* RuxAppRendererConstruct(RuxAppRenderer* renderer, uint32_t width, uint32_t height,
                                        uint32_t renderMode,
                                        const RuxAppRenderer2dLayoutOptions* layoutOptions,
                                        uint32_t maxParticipants, int32_t numPreferred,
                                        const RuxResourceMonitor* resourceMonitor, const char*,
                                        RuxAppRendererDecodeLimitCallback onDecodeLimit,
                                        RuxAppParticipant** appParticipant, void* userData, int32_t,
                                        RuxAllocator* allocator)
{
    if (!renderer || !layoutOptions || !resourceMonitor || !allocator)
        return nullptr;
    new (renderer) RuxAppRenderer();
    // Set before the window is attempted: if that fails, the record stays marked as not built, and
    // RuxAppRendererDestruct on it does nothing.
    renderer->built = 0;
    renderer->sceneReady = false;
    if (!RuxWindowConstruct(&renderer->window, kTitle, width, height, OnWindowEvent, renderer,
                            allocator))
        return nullptr;
    // Stored before ConstructCommon runs and shows the window. The same option is handed to the
    // layout maker there.
    renderer->fitWindowToLayout = layoutOptions->optionFlag3;
    if (renderer->fitWindowToLayout)
        RuxWindowSetSizeMode(&renderer->window, 5);
    if (!ConstructCommon(renderer, renderMode, layoutOptions, maxParticipants, numPreferred,
                         resourceMonitor, onDecodeLimit, appParticipant, userData, allocator))
    {
        // The undo has already cleared built, so RuxAppRendererDestruct would skip this record.
        // The window has to be destroyed here, as nothing later would do it.
        DestroyWindowAfterFailure(renderer);
        return nullptr;
    }
    return renderer;
}

// Same sequence as RuxAppRendererConstruct, but the window is made inside the given parent at
// layoutRect, and no title or starting width and height are passed.
RuxAppRenderer* RuxAppRendererConstructChild(
    RuxAppRenderer* renderer, const RuxWindowId* parentWindowId, const RuxRect* layoutRect,
    uint32_t windowFlags, uint32_t renderMode, const RuxAppRenderer2dLayoutOptions* layoutOptions,
    uint32_t maxParticipants, int32_t numPreferred, const RuxResourceMonitor* resourceMonitor,
    const char*, RuxAppRendererDecodeLimitCallback onDecodeLimit,
    RuxAppParticipant** appParticipant, void* userData, int32_t, RuxAllocator* allocator)
{
    if (!renderer || !layoutOptions || !resourceMonitor || !allocator)
        return nullptr;
    new (renderer) RuxAppRenderer();
    renderer->built = 0;
    renderer->sceneReady = false;
    if (!RuxWindowConstructChild(&renderer->window, parentWindowId, layoutRect, windowFlags,
                                 OnWindowEvent, renderer, allocator))
        return nullptr;
    // A child window is not sized to its layout, even if optionFlag3 is set. The layout maker
    // still receives that option through ConstructCommon.
    renderer->fitWindowToLayout = false;
    if (!ConstructCommon(renderer, renderMode, layoutOptions, maxParticipants, numPreferred,
                         resourceMonitor, onDecodeLimit, appParticipant, userData, allocator))
    {
        DestroyWindowAfterFailure(renderer);
        return nullptr;
    }
    return renderer;
}

size_t RuxAppRendererStorageSize(void)
{
    // Callers see only a byte count, so they cannot ask for a special alignment. The check makes
    // sure that memory from a general allocator such as malloc is aligned well enough for the
    // renderer.
    static_assert(alignof(RuxAppRenderer) <= alignof(std::max_align_t));
    return sizeof(RuxAppRenderer);
}

// Takes the renderer apart but does not free its storage, which remains the caller's. The order
// matters: what uses the window, scene or locks is stopped or released first, and the locks go
// last in DestroyCommon.
void RuxAppRendererDestruct(RuxAppRenderer* r)
{
    // Covers a null pointer, a failed construction and a second call, since built is 0 in the last
    // two cases.
    if (!r || !r->built)
        return;
    // A floating window outlives its renderer's record otherwise, with an event handler that
    // reads the renderer.
    RuxAppRendererCloseFloatingWindows_(r);
    RuxAppPreview* preview = nullptr;
    {
        // The pointer is taken out under the lock and released after it, so later users of the
        // field find null and the release does not run with previewLock held.
        RuxMutexGuard lock(&r->previewLock);
        preview = r->preview;
        r->preview = nullptr;
    }
    RuxAppPreviewRelease(preview);
    {
        RuxMutexGuard lock(&r->previewStreamLock);
        if (r->previewStream)
            RuxConferenceSceneStreamDestroy(r->previewStream);
        r->previewStream = nullptr;
    }
    RuxAppWindowGroup* group = nullptr;
    RuxAppWindowGroup* layoutGroup = nullptr;
    {
        RuxMutexGuard lock(&r->windowGroupLock);
        group = r->windowGroup;
        layoutGroup = r->layoutWindowGroup;
        // Both fields fall back to the default group before their references are dropped, so
        // neither is left pointing at a group that the releases below destroy.
        r->windowGroup = r->layoutWindowGroup = r->defaultWindowGroup;
    }
    // A full-screen group's last release destroys its windows.
    RuxAppWindowGroupRelease(group);
    RuxAppWindowGroupRelease(layoutGroup);
    {
        RuxMutexGuard lock(&r->windowGroupLock);
        // The default group started with 3 references. Once the two held by the group fields are
        // gone, only the renderer's own is left, and DestroyCommon can free the memory directly.
        RUX_ASSERT(r->defaultWindowGroup->refs == 1);
    }
    // The scene's thread stops first, then the window goes (its event callback uses the scene),
    // and only then the scene and the locks.
    if (r->renderMode != 2)
        RuxConferenceSceneStop(r->scene);
    RuxWindowHide(&r->window);
    // A null speaker in mode 0 stops the current device and starts no other. It has to happen
    // while speakerChangeLock still exists.
    RuxAppRendererSetSpeakers(r, nullptr, false, 0);
    r->sceneReady = false;  // late window events find no scene
    RuxWindowDestruct(&r->window);
    DestroyCommon(r);
}

// ---- Binding and speakers ----
bool RuxAppRendererSetParticipant(RuxAppRenderer* r, RuxAppParticipant** appParticipant)
{
    // Binds only when nothing is bound yet; to change participants, RuxAppRendererClearParticipant
    // has to come first. A null argument is refused as well.
    if (r->localParticipant.load() || !appParticipant)
        return false;
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(appParticipant);
    RuxAudioAES* aes = RuxAppParticipantGetEchoSuppressor(appParticipant);
    r->echoSuppressor = aes;
    if (aes)
        RuxAudioAESReset(aes, 2);
    // Stored before the hook-up, so code that runs from then on already finds the participant in
    // the renderer.
    r->localParticipant = lp;
    if (lp)
        RuxAppRendererHookUpLocalParticipant_(r, lp);
    return true;
}

// Forgets the participant without releasing it or detaching anything from it. Returns false if
// none was bound; after a true result RuxAppRendererSetParticipant accepts a new one.
bool RuxAppRendererClearParticipant(RuxAppRenderer* r)
{
    if (!r->localParticipant.load())
        return false;
    r->localParticipant = nullptr;
    r->echoSuppressor = nullptr;
    return true;
}

RuxAudioPlaybackDevice* RuxAppRendererGetSpeakers(RuxAppRenderer* r)
{
    return r->speaker.load();
}

bool RuxAppRendererSetSpeakers(RuxAppRenderer* r, RuxAudioPlaybackDevice* speaker, bool keepRunning,
                               uint32_t mode)
{
    // Held over the whole switch, so that two callers cannot mix their stops and starts and
    // r->speaker stays in step with the device that was last started.
    RuxMutexGuard lock(&r->speakerChangeLock);
    RuxAudioPlaybackDevice* current = r->speaker.load();
    switch (mode)
    {
        case 0:
            // Giving the same speaker again neither stops nor restarts it. Null is not caught by
            // this test: with no current speaker it passes through below without stopping or
            // starting a device.
            if (speaker && speaker == current)
            {
                RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "No change in speaker %s",
                        RuxAudioPlaybackDeviceGetName(speaker));
                return true;
            }
            // The old device is stopped before the new pointer is stored and started. The third
            // argument tells the stop whether another speaker follows.
            if (current)
                RuxAppRendererStopAudioPlaybackDevice_(r, current, speaker != nullptr, keepRunning);
            r->speakerMuted = false;
            r->speaker = speaker;
            if (speaker)
                RuxAppRendererStartAudioPlaybackDevice_(r, speaker);
            return true;
        case 1:
            // The unmute's start: its caller reports a false answer as a speaker that failed to
            // start, so the answer is the device's own.
            r->speakerMuted = false;
            return current && RuxAppRendererStartAudioPlaybackDevice_(r, current);
        case 2:
            // The pointer stays in r->speaker, which is what lets mode 1 start the same device
            // again later. With no speaker set there is nothing to mute, and the answer is still
            // true.
            if (current)
            {
                r->speakerMuted = true;
                RuxAppRendererStopAudioPlaybackDevice_(r, current, false, false);
            }
            return true;
        default:
            return false;
    }
}

// ---- Layout settings ----
void RuxAppRendererSetMaxParticipants(RuxAppRenderer* r, uint32_t n)
{
    if (n == r->userMaxParticipants)
        return;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "User max participants changed from = %u to = %u", r->userMaxParticipants.load(), n);
    r->userMaxParticipants = n;
    // The limit is brought up to date before the router's list size is set. With no participant
    // bound there is no list to resize yet; RuxAppRendererOnConferenceJoined sets the size later.
    RuxAppRendererUpdateParticipantLimit(r);
    if (r->localParticipant.load())
        RuxAppRendererSetSelectedParticipantListSize(r);
}

void RuxAppRendererSelectConferenceLayout(RuxAppRenderer* r)
{
    // Accepts a null renderer and does nothing outside the time between the scene's construction
    // and its teardown.
    if (r && r->sceneReady.load())
        RuxConferenceSceneReset(r->scene);
}

// A value of -1 hands the choice to RuxAppRendererCalcNumPreferred, whose result says whether the
// number changed. Any other value is stored as the fixed number, and the renderer updates only if
// it differs from the one before.
void RuxAppRendererSetNumPreferredParticipants(RuxAppRenderer* r, int32_t n)
{
    r->autoPreferred = n == -1;
    bool changed = n == -1 && RuxAppRendererCalcNumPreferred(r);
    if (n != -1)
    {
        // Compared before the field is overwritten on the next line; the other way round, a change
        // would never be seen.
        changed = static_cast<uint32_t>(n) != r->numPreferred;
        r->numPreferred = static_cast<uint32_t>(n);
        // The scene gets UINT32_MAX in place of 0, while the renderer itself keeps 0. A value of 2
        // goes to both unchanged.
        RuxConferenceSceneSetNumPreferred(r->scene, n == 0 ? UINT32_MAX : static_cast<uint32_t>(n));
    }
    if (changed)
    {
        RuxAppRendererUpdate(
            r, RUX_APP_RENDERER_UPDATE_FIT_WINDOW | RUX_APP_RENDERER_UPDATE_RECALC_LAYOUT |
                   RUX_APP_RENDERER_UPDATE_ASSIGN_WINDOWS | RUX_APP_RENDERER_UPDATE_REQUEST_VIDEO);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
    }
}

// ---- Window and layout ----
void RuxAppRendererSetVideoWindowPosition(RuxAppRenderer* r, const RuxRect* rect)
{
    if (!rect)
        return;
    RuxWindowSetPosition(&r->window, rect);
    // A window inside a host gets no resize event of its own: its size is the one given here.
    // Without it a renderer built before its host's video area had a size would take its video
    // for hidden for the whole call (no window decoded or asked for).
    const uint32_t width = uint32_t(std::max(rect->right - rect->left, 0));
    const uint32_t height = uint32_t(std::max(rect->bottom - rect->top, 0));
    r->mainWindowWidth = width;
    r->mainWindowHeight = height;
    // Runs after the new size is stored and before the update, so the layout is calculated with a
    // number chosen for this size. Its result is ignored because the update follows in any case.
    RuxAppRendererCalcNumPreferred(r);
    RuxAppRendererUpdate(
        r, RUX_APP_RENDERER_UPDATE_RECALC_LAYOUT | RUX_APP_RENDERER_UPDATE_ASSIGN_WINDOWS);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Calling Renderer update");
    RuxConferenceSceneSetSize(r->scene, width, height, true);
}

// Takes width and height as both input and output: the layout maker may change them, and the
// outcome becomes the client size. With no layout windows they are returned untouched.
void RuxAppRendererAdjustLayoutSize(RuxAppRenderer* r, int32_t* width, int32_t* height,
                                    int32_t currentWidth, int32_t currentHeight, int32_t minWidth,
                                    int32_t minHeight, int32_t maxWidth, int32_t maxHeight,
                                    uint32_t fitMode)
{
    if (!width || !height)
        return;
    // The update cycle lays out with the same maker, whose cache is built on use.
    RuxMutexGuard lock(&r->sourcesLock);
    const uint32_t n = r->numLayoutWindows;
    if (n == 0)
        return;
    // The last two arguments turn fitMode into a pair of flags: 0 sets the first, 1 sets the
    // second, and any other value sets neither.
    RuxLayoutMakerAdjustSize(&r->layoutMaker, n, r->numPreferred, width, height, currentWidth,
                             currentHeight, minWidth, minHeight, maxWidth, maxHeight, fitMode == 0,
                             fitMode == 1);
    // Negative results are stored as 0, since the fields are unsigned. The caller's values are
    // left as the maker set them.
    r->clientWidth = uint32_t(std::max(*width, 0));
    r->clientHeight = uint32_t(std::max(*height, 0));
}

// ---- Callback setters ----
void RuxAppRendererSetWindowResizedCallback(RuxAppRenderer* r,
                                            RuxAppRendererWindowResizedCallback callback)
{
    // Replaces the callback set before. ConstructCommon starts this field at null, so passing null
    // restores the state without a callback. The setters below work the same way on their own
    // fields.
    r->onWindowResized = callback;
}
void RuxAppRendererSetParticipantAddedCallback(RuxAppRenderer* r,
                                               RuxAppRendererParticipantCallback callback)
{
    r->onParticipantAdded = callback;
}
void RuxAppRendererSetParticipantRemovedCallback(RuxAppRenderer* r,
                                                 RuxAppRendererParticipantCallback callback)
{
    r->onParticipantRemoved = callback;
}
void RuxAppRendererSetShareAddedCallback(RuxAppRenderer* r,
                                         RuxAppRendererShareAddedCallback callback)
{
    r->onShareAdded = callback;
}
void RuxAppRendererSetShareRemovedCallback(RuxAppRenderer* r,
                                           RuxAppRendererShareRemovedCallback callback)
{
    r->onShareRemoved = callback;
}
void RuxAppRendererSetWindowEventCallback(RuxAppRenderer* r,
                                          RuxAppRendererWindowEventCallback callback)
{
    r->onWindowEvent = callback;
}
void RuxAppRendererSetRemoteSourceRemovedCallback(RuxAppRenderer* r,
                                                  RuxAppRendererRemoteSourceCallback callback)
{
    r->onRemoteSourceRemoved = callback;
}
void RuxAppRendererSetRemoteSourceAddedCallback(RuxAppRenderer* r,
                                                RuxAppRendererRemoteSourceCallback callback)
{
    r->onRemoteSourceAdded = callback;
}
void RuxAppRendererSetCpuUsageImpactCallback(RuxAppRenderer* r,
                                             RuxAppRendererCpuUsageImpactCallback callback)
{
    r->onCpuUsageImpact = callback;
}

// ---- Simple settings ----
void RuxAppRendererSetSelfViewLabel(RuxAppRenderer* r, const char* text, const uint8_t* colorA,
                                    const uint8_t* colorB)
{
    // All three pointers are required, and each color must point to at least three bytes, which
    // are read below.
    if (!text || !colorA || !colorB)
        return;
    // The label and both colors change under one lock, so a reader that holds it sees a matching
    // set.
    RuxMutexGuard lock(&r->previewLock);
    RuxStringAssignCStr(&r->selfViewLabel, text);
    RuxColorConstruct(&r->selfViewLabelColors[0], colorA[0], colorA[1], colorA[2]);
    RuxColorConstruct(&r->selfViewLabelColors[1], colorB[0], colorB[1], colorB[2]);
}

void RuxAppRendererShowParticipantNames(RuxAppRenderer* r, bool on)
{
    RuxAppRendererSceneSetShowNames(&r->sceneImpl, on);
}

void RuxAppRendererSetTemporalSpatialPreference(RuxAppRenderer* r, uint32_t temporal)
{
    // The changed flag is raised only for a real change and is not lowered here. The log line is
    // written on every call, even when the preference stays the same.
    if (temporal != r->temporalPreferred)
    {
        r->temporalPreferred = temporal;
        r->scalingPreferenceChanged = true;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                 r->temporalPreferred ? "Configured for temporal preferred scalling"
                                      : "Configured for spatial preferred scalling");
}

void RuxAppRendererSetMinimumRemoteSourceBw(RuxAppRenderer* r, int32_t bitsPerSecond)
{
    r->minSourceBandwidth = bitsPerSecond;
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory, "Minimum Show BW set to %d bps",
            bitsPerSecond);
}

void RuxAppRendererAllowLetterBoxScaling_(RuxAppRenderer* r, bool allowed)
{
    // The exchange stores the new value and returns the old one in a single step. If two threads
    // set the same new value together, only one of them sees a change and logs it.
    if (r->letterBoxAllowed.exchange(allowed) != allowed)
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAppFrameworkLogCategory, "Letter box scalling is %s",
                allowed ? "allowed" : "not allowed");
}

void RuxAppRendererSetHighEndMachine(RuxAppRenderer* r, bool on)
{
    r->highEndMachine = on;
    // Runs the bandwidth handling at once, after the flag is stored, so the setting need not wait
    // for the next change in bandwidth.
    RuxAppRendererOnReceiveBandwidthChange(r, false);
}

void RuxAppRendererSetUnlimitedPixelRate(RuxAppRenderer* r, bool on)
{
    // Only the flag is stored. Unlike RuxAppRendererSetHighEndMachine, this call recalculates
    // nothing itself.
    r->unlimitedPixelRate = on;
}

void RuxAppRendererSetPlaybackGain(RuxAppRenderer* r, uint32_t percent)
{
    // Values above 200 are cut to 200, so 250 reads back as 200. The renderer starts at 100.
    r->playbackGainPercent = percent > 200 ? 200 : percent;
}

uint32_t RuxAppRendererGetPlaybackGain(RuxAppRenderer* r)
{
    return r->playbackGainPercent;
}

int32_t RuxAppRendererGetAudioLevel(RuxAppRenderer* r)
{
    return r->playbackLevel;
}

bool RuxAppRendererHasDockedShare(RuxAppRenderer* r)
{
    return r->numDockedShares != 0;
}

uint32_t RuxAppRendererGetNumDockedWindows(RuxAppRenderer* r)
{
    // Waits for any holder of the sources lock, so the count is not read in the middle of a change
    // made under it.
    RuxMutexGuard guard(&r->sourcesLock);
    return r->numDockedShares;
}

bool RuxAppRendererIsShareFloating(RuxAppRenderer* r)
{
    return r->floatingShareOpen;
}

namespace
{
std::string UriText(const RuxUri* uri, RuxAllocator* allocator)
{
    RuxString text;
    RuxStringConstructDefault(&text, allocator);
    RuxUriAsString(uri, &text);
    // The text is copied before the RuxString that owns the characters is destroyed. Setting and
    // removing a name both build their key here, so equal URI text finds the same entry.
    std::string result(RuxStringCStr(&text));
    RuxStringDestruct(&text);
    return result;
}
}  // namespace

bool RuxAppRendererSetParticipantName(RuxAppRenderer* r, const RuxUri* uri, const char* name)
{
    if (!uri || !name)
        return false;
    // Built before the lock is taken, so the conversion and its allocations do not hold up other
    // users of the names.
    const std::string key = UriText(uri, r->allocator);
    RuxMutexGuard lock(&r->participantNamesLock);
    (*r->participantNames)[key] = name;
    return true;
}

bool RuxAppRendererRemoveParticipantName(RuxAppRenderer* r, const RuxUri* uri)
{
    if (!uri)
        return false;
    const std::string key = UriText(uri, r->allocator);
    RuxMutexGuard lock(&r->participantNamesLock);
    // A map holds each key at most once, so erase returns 1 or 0, and the result is false when no
    // name was stored for this URI.
    return r->participantNames->erase(key) != 0;
}

void RuxAppRendererGetSelectedParticipants(RuxAppRenderer* r, RuxVector_RuxRemoteParticipant* out)
{
    // The caller's list must already be constructed, and its old content is dropped even when
    // nothing is selected.
    RuxVector_RuxRemoteParticipantClear(out);
    RuxMutexGuard lock(&r->selectionLock);
    // Entries come out in position order, but empty slots are skipped. If slot 1 of three is
    // empty, the second entry in the list is the participant at position 2, so an index is not
    // always a position.
    for (uint64_t i = 0; i < r->numSelected && i < RUX_APP_RENDERER_MAX_PARTICIPANTS; ++i)
        if (r->selectedParticipants[i].impl)
            RuxVector_RuxRemoteParticipantPushBack(out, &r->selectedParticipants[i]);
}

void RuxAppRendererGetRemoteParticipants(RuxAppRenderer* r, RuxVector_RuxRemoteParticipant* out)
{
    // With no participant bound the list is left exactly as the caller passed it, not emptied.
    if (RuxLocalParticipant* lp = r->localParticipant.load())
        RuxLocalParticipantGetRemoteParticipants(lp, out);
}

void RuxAppRendererGetWindowShares(RuxAppRenderer* r, RuxVector_RuxRemoteSource* out)
{
    // Cleared before the early return, so an unbound renderer gives an empty list rather than old
    // entries.
    RuxVector_RuxRemoteSourceClear(out);
    RuxLocalParticipant* lp = r->localParticipant.load();
    if (!lp)
        return;
    RuxVector_RuxRemoteParticipant participants;
    RuxVector_RuxRemoteParticipantConstructDefault(&participants, r->allocator);
    RuxLocalParticipantGetRemoteParticipants(lp, &participants);
    RuxVector_RuxRemoteSource sources;
    RuxVector_RuxRemoteSourceConstructDefault(&sources, r->allocator);
    for (size_t i = 0; i < RuxVector_RuxRemoteParticipantSize(&participants); ++i)
    {
        // The vector is reused for each participant and emptied first, so that sources of the one
        // before cannot be added to the result again.
        RuxVector_RuxRemoteSourceClear(&sources);
        RuxRemoteParticipantGetRemoteSources(RuxVector_RuxRemoteParticipantAt(&participants, i),
                                             &sources);
        for (size_t j = 0; j < RuxVector_RuxRemoteSourceSize(&sources); ++j)
        {
            const RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(&sources, j);
            if (RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_APPLICATION)
                RuxVector_RuxRemoteSourcePushBack(out, source);
        }
    }
    RuxVector_RuxRemoteSourceDestruct(&sources);
    RuxVector_RuxRemoteParticipantDestruct(&participants);
}

bool RuxAppRendererQueryPinMode(RuxAppRenderer*, RuxRemoteSource*)
{
    // Answers false for every source; neither argument is looked at.
    return false;
}

void RuxAppRendererSetRenderMode(RuxAppRenderer* r, uint32_t renderMode)
{
    r->renderMode = renderMode;
    // Passes on the same rule as the construction: mode 2 is the one in which the scene has no
    // thread of its own.
    RuxAppRendererSceneSetNoOwnThread(&r->sceneImpl, renderMode == 2);
}

RuxConferenceScene* RuxAppRendererGetScene(RuxAppRenderer* r)
{
    return r->scene;
}

void RuxAppRendererRenderNow(RuxAppRenderer* r)
{
    if (r->scene)
        RuxConferenceSceneRender(r->scene);
}

// ---- Conference notices ----
void RuxAppRendererOnCallStarted(RuxAppRenderer* r, bool isConference)
{
    {
        // The three values restart together under the CPU lock. The check time is set to now, so
        // the first interval of the new call does not reach back to before it began.
        RuxMutexGuard lock(&r->cpuLock);
        r->lastResourceCheckTime = RuxTimeGetCurrentMonotonicTime();
        r->bandwidthSampled = false;
        r->showParamsSent = false;
    }
    r->manualSourceSelection = isConference;
}

void RuxAppRendererOnConferenceJoined(RuxAppRenderer* r)
{
    RuxLocalParticipant* lp = r->localParticipant.load();
    if (!lp)
        return;
    char name[256];
    // The title changes only if a name could be read; otherwise the window keeps the one it has.
    if (RuxLocalParticipantGetConferenceName(lp, name, sizeof name))
        RuxWindowSetTitle(&r->window, name);
    // A limit set while no participant was bound has not reached the router, so the list size is
    // set again on joining.
    RuxAppRendererSetSelectedParticipantListSize(r);
    RuxLocalParticipantSetReceiveAudio(lp, 3);
}

void RuxAppRendererOnConferenceEnded(RuxAppRenderer* r)
{
    RuxWindowSetTitle(&r->window, kTitle);
    if (RuxLocalParticipant* lp = r->localParticipant.load())
    {
        // The average goes back to the participant's maximum, so a low figure from the call that
        // ended is not carried into the next one. Both values are set before the bandwidth
        // handling runs on them.
        r->avgReceiveBandwidth = RuxLocalParticipantGetMaxReceiveBandwidth(lp);
        r->audioReceiveBitRate = 0;
        RuxAppRendererOnReceiveBandwidthChange(r, false);
    }
    // Runs even when no participant is bound, as does the change of title above, so the renderer
    // is reset in either case.
    RuxAppRendererResetConference(r);
}
