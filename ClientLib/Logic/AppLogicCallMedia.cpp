// The core's own media steps of a call: what the join, leave and cleanup threads and the
// participant's builders do through the media framework object, the application framework's
// participant, capturer and renderer, the framework loop's timers and the resolver.

#include <string.h>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTransports.h"
#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxHost.h"
#include "RuxLocalParticipant.h"
#include "RuxRedPlugIn.h"
#include "RuxSocketTimerLoop.h"
#include "RuxSpeexPlugIn.h"
#include "RuxTimer.h"

namespace
{
// Ceiling for the receive bandwidth that DefaultConfigureParticipant passes on: a stored limit of
// 2000000 goes through unchanged, one of 250000000 becomes 100000000. The send limit is passed
// without this ceiling.
constexpr uint32_t kNoLimit = 100000000;

// ---- The core's own media steps ----

struct JoinTimer
{
    // RuxTimerConstruct gets the address of this member, so the whole object has to stay where it
    // was allocated until RuxTimerDestruct has run.
    RuxTimer timer;
    AppLogic* logic;
    AppLogicTimerExpiry expiry;
};

// Turns the framework's timer callback into an AppLogicTimerExpiry, which takes just the core. The
// user pointer is the JoinTimer that DefaultStartTimer passed in. Nothing is freed here: whoever
// holds the handle still has to give it to DefaultStopTimer after the timer has fired.
void JoinTimerFired(RuxTimer*, void* user)
{
    JoinTimer* timer = static_cast<JoinTimer*>(user);
    timer->expiry(timer->logic);
}

// Returns an opaque handle to a running timer, or null when none could be started. On null
// everything taken so far has been given back, so the caller has nothing to stop.
void* DefaultStartTimer(AppLogic* logic, RuxTime delay, AppLogicTimerExpiry expiry)
{
    RuxSocketTimerLoop* loop = RuxAppFrameworkGetSocketTimerLoop();
    RuxTimerManager* manager = loop ? RuxSocketTimerLoopGetTimerManager(loop) : nullptr;
    JoinTimer* timer =
        static_cast<JoinTimer*>(RuxAllocatorAllocate(logic->allocator, sizeof(JoinTimer)));
    // Two failures meet here. If only the timer manager is absent, the block has already been
    // allocated and must be returned to the allocator before leaving.
    if (!manager || !timer)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxTimerConstruct() returned error!");
        if (timer)
            RuxAllocatorDeallocate(logic->allocator, timer, sizeof(JoinTimer));
        return nullptr;
    }
    // Both fields are filled before the start, since JoinTimerFired reads them and may run as soon
    // as the timer is started.
    timer->logic = logic;
    timer->expiry = expiry;
    RuxTimerConstruct(&timer->timer, JoinTimerFired, timer, manager);
    // A timer that was constructed but not started still has to be destructed before its memory
    // goes back.
    if (!RuxTimerStart(&timer->timer, delay))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxTimerStart() returned RUX_FALSE!");
        RuxTimerDestruct(&timer->timer);
        RuxAllocatorDeallocate(logic->allocator, timer, sizeof(JoinTimer));
        return nullptr;
    }
    return timer;
}

// Ends the life of a handle from DefaultStartTimer, which must not be null and must not be used
// again. LeaveThreadEntry calls it both for a timer that fired and for one that an early
// acknowledgement made needless.
void DefaultStopTimer(AppLogic* logic, void* handle)
{
    JoinTimer* timer = static_cast<JoinTimer*>(handle);
    RuxTimerDestruct(&timer->timer);
    RuxAllocatorDeallocate(logic->allocator, timer, sizeof(JoinTimer));
}

// The participant functions take the address of the pointer field, not the pointer, which is why
// &obj->appParticipant is passed. Without a framework object or a participant the result is false
// and no join is sent.
bool DefaultJoin(AppLogic* logic, const RuxUri* uri)
{
    RuxAppObj* obj = logic->appFramework;
    return obj && obj->appParticipant && RuxAppParticipantJoin(&obj->appParticipant, uri);
}

void DefaultLeave(AppLogic* logic)
{
    RuxAppObj* obj = logic->appFramework;
    if (obj && obj->appParticipant)
        RuxAppParticipantLeave(&obj->appParticipant);
}

// Adapts the participant's boolean to the numeric value that OnRemoteDisconnect forwards.
// RemoteDisconnect later reads false, as 0, as a disconnect by the server and true, as 1, as a
// lost connection.
void OnRemoteDisconnectFlag(RuxAppParticipant** participant, bool flag, void* logic)
{
    OnRemoteDisconnect(participant, flag ? 1u : 0u, logic);
}

void OnParticipantNotify(RuxAppParticipant**, uint32_t, void*) {}

// Prepares a built participant for a call: it binds capturer and renderer, hooks up the callbacks,
// registers the codecs and applies the limits. Each group of steps tests the objects it needs, so
// an absent renderer or configuration skips its own steps and leaves the rest in force.
void DefaultConfigureParticipant(AppLogic* logic)
{
    RuxAppObj* obj = logic->appFramework;
    AppConfiguration* configuration = logic->configuration;
    if (!obj || !obj->appParticipant)
        return;
    RuxAppParticipant** participant = &obj->appParticipant;
    RuxLocalParticipant* local = RuxAppParticipantGetLocalParticipant(participant);
    // Stored even when null: DefaultBandwidth and DefaultJoinAcknowledged read the local
    // participant from here and skip their local steps if there is none.
    obj->localParticipant = local;
    if (local)
    {
        RuxLocalParticipantSetDecoderCacheSize(local, 20);
        RuxString text;
        // A string whose construction failed must not be destructed, so RuxStringDestruct sits
        // inside the else branch, where it also covers a failed URI conversion.
        if (!RuxStringConstructDefault(&text, logic->allocator))
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "RuxStringConstructDefault failed");
        else
        {
            const RuxUri* uri = RuxLocalParticipantGetUri(local);
            if (!uri || !RuxUriAsString(uri, &text))
                RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "RuxUriAsString failed");
            else
                RuxLocalParticipantSetUriText(local, RuxStringCStr(&text));
            RuxStringDestruct(&text);
        }
    }
    if (obj->appCapturer)
    {
        if (configuration)
            RuxAppCapturerSetEncoderBaseBaseLayerBwLimit(
                obj->appCapturer, AppConfigurationGetBaseBaseLayerEncodeBWLimit(configuration));
        RuxAppCapturerSetParticipant(obj->appCapturer, participant);
    }
    if (obj->appRenderer)
    {
        if (configuration)
            RuxAppRendererSetMinimumRemoteSourceBw(
                obj->appRenderer,
                static_cast<int32_t>(AppConfigurationGetMinimumShowBW(configuration)));
        RuxAppRendererSetParticipant(obj->appRenderer, participant);
    }
    // The join and leave threads depend on these callbacks: they set a flag and push a wake-up
    // into the queue on which the thread waits. Without the leave callback an unanswered leave
    // would last until its timer expires.
    RuxAppParticipantSetJoinAckCallback(participant, OnJoinAck);
    RuxAppParticipantSetJoinNackCallback(participant, OnJoinNAck);
    RuxAppParticipantSetRemoteDisconnectCallback(participant, OnRemoteDisconnectFlag);
    RuxAppParticipantSetLeaveAckCallback(participant, OnLeaveAck);
    RuxAppParticipantSetNotifyCallback(participant, OnParticipantNotify);
    RuxAppParticipantSetConnectivityFailedCallback(participant,
                                                   OnRtpSessionConnectivityCheckFailed);
    RuxAppParticipantRegisterEncoderPlugIn(participant, "RED", RuxRedEncoderPlugInGetOps(),
                                           nullptr);
    RuxAppParticipantRegisterDecoderPlugIn(participant, "RED", RuxRedDecoderPlugInGetOps(),
                                           nullptr);
    RuxAppParticipantRegisterEncoderPlugIn(participant, "SPEEX", RuxSpeexEncoderPlugInGetOps(),
                                           nullptr);
    RuxAppParticipantRegisterDecoderPlugIn(participant, "SPEEX", RuxSpeexDecoderPlugInGetOps(),
                                           nullptr);
    // A negative rate means that no limit is applied, while 0 is passed on as a value. The sign is
    // tested before the cast, because -1 converted to uint32_t would become 4294967295.
    if (local && logic->maxReceiveBitrate.load() >= 0)
    {
        const uint32_t receive = static_cast<uint32_t>(logic->maxReceiveBitrate.load());
        RuxLocalParticipantSetMaxReceiveBandwidth(local, receive < kNoLimit ? receive : kNoLimit);
    }
    if (local && logic->maxSendBitrate.load() >= 0)
        RuxLocalParticipantSetMaxSendBandwidth(local,
                                               static_cast<uint32_t>(logic->maxSendBitrate.load()));
    if (obj->appRenderer && configuration)
    {
        bool temporal;
        // In room system mode a configuration flag decides. Otherwise the preferences 1, 10, 12
        // and 20 choose the temporal setting, so 10 gives 1 and 11 gives 0.
        if (logic->roomSystemMode)
            temporal = AppConfigurationIsHighReceiveFrameRateEnabled(configuration);
        else
        {
            const uint32_t preference = AppConfigurationGetVideoPreferences(configuration);
            temporal = preference == 1 || preference == 10 || preference == 12 || preference == 20;
        }
        RuxAppRendererSetTemporalSpatialPreference(obj->appRenderer, temporal ? 1 : 0);
        RuxAppRendererCpuResourceConfiguration cpu{};
        cpu.dualCoreHighPercent = AppConfigurationGetDualCoreHighCPUThreshold(configuration);
        cpu.quadCoreHighPercent = AppConfigurationGetQuadCoreHighCPUThreshold(configuration);
        cpu.minQuadCoreScore = AppConfigurationGetMinQuadCoreCPUScore(configuration);
        cpu.checkIntervalSeconds = AppConfigurationGetResourceMonitoringWindowSize(configuration);
        cpu.checksToAct = AppConfigurationGetResourceMonitoringProvingWindowSize(configuration);
        // What is kept is the value the renderer returns, which need not equal either of the two
        // percentages handed in.
        logic->cpuHighThreshold =
            RuxAppRendererSetCpuResourceManagerConfiguration(obj->appRenderer, &cpu);
        RuxAppRendererSetNumPreferredParticipants(
            obj->appRenderer, AppConfigurationIsPreferredLayoutEnabled(configuration) ? 1 : 0);
        RuxAppRendererAllowLetterBoxScaling_(
            obj->appRenderer, AppConfigurationIsLetterBoxScalingAllowed(configuration));
    }
}

// Applies one bandwidth step to the object it concerns. A step whose object is absent, or a step
// number not listed, is dropped without a report. The unit of value depends on the step: for the
// pixel rate it is a switch, where 0 is off and other values are on.
void DefaultBandwidth(AppLogic* logic, uint32_t step, uint32_t value)
{
    RuxAppObj* obj = logic->appFramework;
    if (!obj)
        return;
    RuxLocalParticipant* local = obj->localParticipant;
    switch (step)
    {
        case APP_LOGIC_BW_RENDERER_RECEIVE:
            if (obj->appRenderer)
                RuxAppRendererResetReceiveBandwidth(obj->appRenderer, value);
            break;
        case APP_LOGIC_BW_SEND_IF_NO_ESTIMATE:
            if (local)
                RuxLocalParticipantSetSendBandwidthIfNoEstimate(local, value);
            break;
        case APP_LOGIC_BW_LOCAL_MAX_SEND:
            if (local)
                RuxLocalParticipantSetMaxSendBandwidth(local, value);
            break;
        case APP_LOGIC_BW_LOCAL_MAX_RECEIVE:
            if (local)
                RuxLocalParticipantSetMaxReceiveBandwidth(local, value);
            break;
        case APP_LOGIC_BW_UNLIMITED_PIXEL_RATE:
            if (obj->appRenderer)
                RuxAppRendererSetUnlimitedPixelRate(obj->appRenderer, value != 0);
            break;
        case APP_LOGIC_BW_CAPTURER_MAX_VIDEO:
            if (obj->appCapturer)
                RuxAppCapturerSetMaxVideoSendBitRate_(obj->appCapturer, value);
            break;
        default:
            break;
    }
}

// Returns a bit mask of the address families a name resolves to: 1 for IPv4, 2 for IPv6. A host
// with one IPv4 and two IPv6 addresses gives 3. A failed resolution gives 0, as does a host
// without addresses, so the caller cannot tell these apart.
uint32_t DefaultResolveFamilies(RuxAllocator* allocator, const char* hostAndPort)
{
    RuxHost host;
    if (!RuxHostConstructFromName(&host, hostAndPort, allocator))
        return 0;
    uint32_t families = 0;
    const size_t count = RuxHostGetNumAddresses(&host);
    for (size_t i = 0; i < count; ++i)
    {
        const RuxSocketAddress* address = RuxHostGetAddress(&host, i);
        const RuxIpAddress* ip = address ? RuxSocketAddressGetIpAddress(address) : nullptr;
        if (ip && RuxIpAddressIsV4(ip))
            families |= 1;
        else if (ip && RuxIpAddressIsV6(ip))
            families |= 2;
    }
    RuxHostDestruct(&host);
    return families;
}

// Bit 1 stands for a microphone and bit 2 for a camera, so 3 means both. JoinGood tests these bits
// before it enforces a mute on a device.
uint32_t DefaultCapturerDevices(AppLogic* logic)
{
    RuxAppObj* obj = logic->appFramework;
    if (!obj || !obj->appCapturer)
        return 0;
    return (RuxAppCapturerGetMicrophone(obj->appCapturer) ? 1u : 0u) |
           (RuxAppCapturerGetCamera(obj->appCapturer) ? 2u : 0u);
}

void DefaultUnshareAudio(AppLogic* logic)
{
    if (logic->appFramework && logic->appFramework->appCapturer)
        RuxAppCapturerUnshareAudio_(logic->appFramework->appCapturer);
}

void DefaultStopVideo(AppLogic* logic)
{
    if (logic->appFramework && logic->appFramework->appCapturer)
        RuxAppCapturerStopVideo(logic->appFramework->appCapturer);
}

void DefaultShowParticipantNames(AppLogic* logic, bool on)
{
    if (logic->appFramework && logic->appFramework->appRenderer)
        RuxAppRendererShowParticipantNames(logic->appFramework->appRenderer, on);
}

// Runs from OnJoinAck. It can switch received audio off but does not switch it on: false leaves
// the current setting alone.
void DefaultJoinAcknowledged(AppLogic* logic, bool stopReceivedAudio)
{
    RuxLocalParticipant* local =
        logic->appFramework ? logic->appFramework->localParticipant : nullptr;
    if (!local)
        return;
    if (logic->configuration)
        RuxLocalParticipantSetSelfViewLoopbackPolicy(
            local,
            static_cast<int32_t>(AppConfigurationGetSelfViewLoopbackPolicy(logic->configuration)));
    if (stopReceivedAudio)
        RuxLocalParticipantSetReceiveAudio(local, 0);
}

// Undoes the two bindings made by DefaultConfigureParticipant. The participant itself stays alive;
// DefaultDestroyParticipant is the step that ends it.
void DefaultUnbindParticipant(AppLogic* logic)
{
    RuxAppObj* obj = logic->appFramework;
    if (!obj)
        return;
    if (obj->appCapturer)
        RuxAppCapturerClearParticipant(obj->appCapturer);
    if (obj->appRenderer)
        RuxAppRendererClearParticipant(obj->appRenderer);
}

// Picks the builder for the kind of participant; a kind not listed gets the plain direct one. The
// ports are narrowed to 16 bits, so they have to lie between 0 and 65535.
bool DefaultBuildParticipant(AppLogic* logic, uint32_t kind, const AppLogicParticipantArgs* a)
{
    const uint16_t low = static_cast<uint16_t>(a->mediaLowPort);
    const uint16_t high = static_cast<uint16_t>(a->mediaHighPort);
    switch (kind)
    {
        // This builder takes neither an endpoint id nor a port range, so those arguments have no
        // effect for this kind.
        case APP_LOGIC_PARTICIPANT_SECURE_PROXIED:
            return CreateSecureProxiedLocalParticipant(
                logic, a->displayName, a->proxyHost, a->proxyPort, a->webProxyHost, a->webProxyPort,
                a->webProxyUser, a->webProxyPassword);
        case APP_LOGIC_PARTICIPANT_SECURE:
            return CreateSecureLocalParticipant(logic, a->endpointId, a->displayName, low, high);
        case APP_LOGIC_PARTICIPANT_PROXIED:
            return CreateLocalParticipantProxied(
                logic, a->endpointId, a->displayName, low, high, a->proxyHost, a->proxyPort,
                a->webProxyHost, a->webProxyPort, a->webProxyUser, a->webProxyPassword);
        default:
            return CreateLocalParticipant(logic, a->endpointId, a->displayName, low, high);
    }
}

void DefaultDestroyParticipant(AppLogic* logic)
{
    if (logic->appFramework)
        LogicDestroyParticipantAndTransports(logic->appFramework);
}

// Media start reports nothing back: once the object exists, starting it cannot fail.
bool DefaultStartMedia(AppLogic* logic)
{
    StartMedia(logic);
    return true;
}

// The entries are matched to the fields by position. Several, such as DefaultLeave and
// DefaultStopVideo, have the same signature, so two swapped lines would still compile and would
// run the wrong step.
const AppLogicCallMedia kDefaultMedia = {
    CreateRuxAppObj,
    DestroyRuxAppObj,
    DefaultStartMedia,
    StopMedia,
    DefaultBuildParticipant,
    DefaultDestroyParticipant,
    DefaultConfigureParticipant,
    DefaultBandwidth,
    DefaultJoin,
    DefaultLeave,
    DefaultStartTimer,
    DefaultStopTimer,
    RaiseAlarm,
    ClearAlarm,
    DefaultResolveFamilies,
    DefaultCapturerDevices,
    DefaultUnshareAudio,
    DefaultStopVideo,
    DefaultShowParticipantNames,
    DefaultJoinAcknowledged,
    DefaultUnbindParticipant,
};

}  // namespace

// The table has static storage: the pointer is never null, stays valid while the program runs and
// must not be freed.
const AppLogicCallMedia* AppLogicDefaultCallMedia(void)
{
    return &kDefaultMedia;
}
