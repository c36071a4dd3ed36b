// Stand-in of the application framework: see AppFakeFramework.h.

#include "AppFakeFramework.h"

#include <deque>
#include <mutex>

#include "RuxAppFramework.h"
#include "RuxAudioDebugDialog.h"
#include "RuxCsTls.h"
#include "RuxRemoteParticipant.h"
#include "RuxSocketTimerLoop.h"
#include "RuxSource.h"
#include "RuxString.h"
#include "RuxTcpTransport.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "RuxUri.h"
#include "RuxWindow.h"
#include "RuxYuv420Image.h"

namespace
{
RuxSocketTimerLoop g_loop;  // the framework's loop: storage only

struct FakeFrameworkState
{
    std::mutex lock;
    bool built = false;
    RuxSocketTimerLoop loop;
    RuxTcpTransport tcp;
    RuxUdpTransport udp;
    int failWith = 0;
    int live = 0;
    std::vector<AppFakeParticipantRecord> records;
    AppFakeFrameworkObjects objects;
    AppFakeFrameworkLayer failLayer = APP_FAKE_FRAMEWORK_NONE;
    uint32_t monitorCores = 2;
    bool monitorHyperThreading = false;
    size_t participantListSize = 0;
    size_t remoteParticipants = 0;
};

FakeFrameworkState& State()
{
    static FakeFrameworkState state;
    return state;
}

std::string AddressText(const RuxTransportAddress* address)
{
    char text[300] = "";
    RuxTransportAddressToString(address, text, sizeof text);
    return std::string(RuxTransportGetType(RuxTransportAddressGetTransport(address))) + " " + text;
}

// A participant of the stand-in is a token that nobody reads through.
struct FakeParticipant
{
    uint64_t token;
};
}  // namespace

RuxSocketTimerLoop* RuxAppFrameworkGetSocketTimerLoop(void)
{
    return &g_loop;
}

void AppFakeFrameworkSetUp()
{
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    AppFakeSharing() = AppFakeSharingState{};
    s.records.clear();
    s.failWith = 0;
    s.objects = {};
    s.failLayer = APP_FAKE_FRAMEWORK_NONE;
    s.monitorCores = 2;
    s.monitorHyperThreading = false;
    s.participantListSize = 0;
    s.remoteParticipants = 0;
    if (s.built)
        return;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxSocketTimerLoopConstruct(&s.loop, "FakeFwLoop", 0, allocator);
    RuxTcpTransportConstruct(&s.tcp, RuxSocketTimerLoopGetSocketEngine(&s.loop), allocator);
    RuxUdpTransportConstruct(&s.udp, RuxSocketTimerLoopGetSocketEngine(&s.loop), allocator);
    RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                         RuxTcpTransportGetTransport(&s.tcp));
    RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                         RuxUdpTransportGetTransport(&s.udp));
    s.built = true;
}

void FakeFrameworkReleaseVideoPeers();

void AppFakeFrameworkTearDown()
{
    {
        std::lock_guard<std::mutex> guard(State().lock);
        FakeFrameworkReleaseVideoPeers();
    }
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.clear();
    s.failWith = 0;
    s.objects = {};
    s.failLayer = APP_FAKE_FRAMEWORK_NONE;
    s.monitorCores = 2;
    s.monitorHyperThreading = false;
    s.participantListSize = 0;
    s.remoteParticipants = 0;
    if (!s.built)
        return;
    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                           RuxTcpTransportGetTransport(&s.tcp));
    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                           RuxUdpTransportGetTransport(&s.udp));
    RuxTcpTransportDestruct(&s.tcp);
    RuxUdpTransportDestruct(&s.udp);
    RuxSocketTimerLoopDestruct(&s.loop);
    s.built = false;
}

void AppFakeFrameworkFailParticipant(int error)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().failWith = error;
}

std::vector<AppFakeParticipantRecord> AppFakeFrameworkParticipants()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().records;
}

int AppFakeFrameworkLiveParticipants()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().live;
}

RuxTransport* AppFakeFrameworkTcp()
{
    return State().built ? RuxTcpTransportGetTransport(&State().tcp) : nullptr;
}

RuxTransport* AppFakeFrameworkUdp()
{
    return State().built ? RuxUdpTransportGetTransport(&State().udp) : nullptr;
}

RuxTransport* RuxAppFrameworkGetTcpTransport(void)
{
    return AppFakeFrameworkTcp();
}

RuxTransport* RuxAppFrameworkGetUdpTransport(void)
{
    return AppFakeFrameworkUdp();
}

void RuxAppFrameworkUnregisterTcpTransport(void)
{
    if (RuxTransport* t = AppFakeFrameworkTcp())
        RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(), t);
}

void RuxAppFrameworkUnregisterUdpTransport(void)
{
    if (RuxTransport* t = AppFakeFrameworkUdp())
        RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(), t);
}

void RuxAppFrameworkRegisterTcpTransport(void)
{
    RuxTransport* t = AppFakeFrameworkTcp();
    if (t && !RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), "TCP"))
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(), t);
}

void RuxAppFrameworkRegisterUdpTransport(void)
{
    RuxTransport* t = AppFakeFrameworkUdp();
    if (t && !RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), "UDP"))
        RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(), t);
}

int RuxAppParticipantConstructEx(RuxAppParticipant** handle, const char* displayName,
                                 const RuxUri* scipUri,
                                 const RuxVector_RuxTransportAddress* listenAddresses,
                                 const RuxVector_RuxTransportAddress* mediaAddresses, bool useIce,
                                 const char* stunServer, uint32_t audioMode, bool dscpEnabled,
                                 const RuxAppDscpValues* dscpValues, RuxCryptoPlugIn* cryptoPlugIn,
                                 void* userData)
{
    AppFakeParticipantRecord r;
    r.displayName = displayName ? displayName : "";
    RuxString text;
    RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
    if (scipUri && RuxUriAsString(scipUri, &text))
        r.uri = RuxStringCStr(&text);
    RuxStringDestruct(&text);
    const size_t sig = listenAddresses ? RuxVector_RuxTransportAddressSize(listenAddresses) : 0;
    for (size_t i = 0; i < sig; ++i)
    {
        const RuxTransportAddress* a = RuxVector_RuxTransportAddressAtConst(listenAddresses, i);
        r.signalingAddresses.push_back(AddressText(a));
        const int32_t* mode = RuxTransportAddressGetConnectionMode(a);
        r.signalingModes.push_back(mode ? *mode : -1);
        r.signalingTransports.push_back(RuxTransportAddressGetTransport(a));
        const char* host = RuxCsTlsTransportAddressGetHostName(a);
        r.signalingHostNames.push_back(host ? host : "-");
    }
    const size_t media = mediaAddresses ? RuxVector_RuxTransportAddressSize(mediaAddresses) : 0;
    for (size_t i = 0; i < media; ++i)
    {
        const RuxTransportAddress* a = RuxVector_RuxTransportAddressAtConst(mediaAddresses, i);
        r.mediaAddresses.push_back(AddressText(a));
        r.mediaMinPorts.push_back(RuxTransportAddressGetMinPort(a));
        r.mediaMaxPorts.push_back(RuxTransportAddressGetMaxPort(a));
        r.mediaTransports.push_back(RuxTransportAddressGetTransport(a));
    }
    r.useIce = useIce;
    r.stunServerGiven = stunServer != nullptr;
    r.audioMode = audioMode;
    r.dscpEnabled = dscpEnabled;
    if (dscpValues)
        r.dscp = *dscpValues;
    r.cryptoPlugIn = cryptoPlugIn;
    r.userData = userData;

    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.push_back(r);
    *handle = nullptr;
    if (s.failWith != 0)
    {
        const int error = s.failWith;
        s.failWith = 0;
        return error;
    }
    *handle = reinterpret_cast<RuxAppParticipant*>(new FakeParticipant{1});
    ++s.live;
    return RUX_APP_PARTICIPANT_OK;
}

void RuxAppParticipantDestruct(RuxAppParticipant** handle)
{
    if (!handle || !*handle)
        return;
    delete reinterpret_cast<FakeParticipant*>(*handle);
    *handle = nullptr;
    std::lock_guard<std::mutex> guard(State().lock);
    --State().live;
}

// ---- The media framework object's parts ----

namespace
{
// True when the layer is the one scripted to fail (the script is then spent).
bool FakeFrameworkFails(FakeFrameworkState& s, AppFakeFrameworkLayer layer)
{
    if (s.failLayer != layer)
        return false;
    s.failLayer = APP_FAKE_FRAMEWORK_NONE;
    return true;
}

void FakeFrameworkRecordRenderer(FakeFrameworkState& s, uint32_t renderMode,
                                 const RuxAppRenderer2dLayoutOptions* options,
                                 uint32_t maxParticipants, int32_t numPreferred, const char* label,
                                 RuxAppRendererDecodeLimitCallback onDecodeLimit, void* userData)
{
    AppFakeFrameworkObjects& o = s.objects;
    ++o.renderersBuilt;
    ++o.renderersLive;
    o.renderMode = renderMode;
    o.layoutOptions = *options;
    o.maxParticipants = maxParticipants;
    o.numPreferred = numPreferred;
    o.selfViewLabel = label ? label : "(null)";
    o.onDecodeLimit = onDecodeLimit;
    o.rendererUserData = userData;
    o.running = true;
}
}  // namespace

void AppFakeFrameworkFailLayer(AppFakeFrameworkLayer layer)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().failLayer = layer;
}

void AppFakeFrameworkSetMonitorFacts(uint32_t numCores, bool coreIxHyperThreading)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().monitorCores = numCores;
    State().monitorHyperThreading = coreIxHyperThreading;
}

AppFakeFrameworkObjects AppFakeFrameworkGetObjects()
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().objects;
}

void AppFakeFrameworkSetParticipantListSize(size_t count)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().participantListSize = count;
}

RuxAppRenderer2dLayoutOptions* RuxAppRenderer2dLayoutOptionsConstruct(
    RuxAppRenderer2dLayoutOptions* options, int32_t aspectWidth, int32_t aspectHeight,
    int32_t firstPercent, int32_t secondPercent, bool optionFlag1, bool optionFlag2,
    bool optionFlag3)
{
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (FakeFrameworkFails(s, APP_FAKE_FRAMEWORK_LAYOUT_OPTIONS))
        return nullptr;
    *options = {aspectWidth, aspectHeight, firstPercent, secondPercent,
                optionFlag1, optionFlag2,  optionFlag3};
    return options;
}

RuxResourceMonitor* RuxResourceMonitorConstruct(RuxResourceMonitor* monitor)
{
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (FakeFrameworkFails(s, APP_FAKE_FRAMEWORK_RESOURCE_MONITOR))
        return nullptr;
    *monitor = {};
    monitor->numCores = s.monitorCores;
    monitor->coreIxHyperThreading = s.monitorHyperThreading;
    monitor->encodeCpuPercent = monitor->decodeCpuPercent = 50;
    ++s.objects.monitorsLive;
    return monitor;
}

void RuxResourceMonitorDestruct(RuxResourceMonitor*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    --State().objects.monitorsLive;
}

void RuxResourceMonitorSetEncodeCpuPercent(RuxResourceMonitor* monitor, uint32_t percent)
{
    std::lock_guard<std::mutex> guard(State().lock);
    monitor->encodeCpuPercent = percent;
    State().objects.encodeCpuPercent = percent;
}

bool RuxResourceMonitorIsCoreIxHyperThreading(const RuxResourceMonitor* monitor)
{
    return monitor->coreIxHyperThreading;
}

uint32_t RuxResourceMonitorGetNumCores(const RuxResourceMonitor* monitor)
{
    return monitor->numCores;
}

RuxAppCapturer* RuxAppCapturerConstruct(RuxAppCapturer* capturer, uint32_t aspectWidth,
                                        uint32_t aspectHeight, uint32_t maxPixelRate,
                                        const RuxH264OperatingMode* paceOperatingMode,
                                        bool paceDisabled, RuxResourceMonitor*,
                                        RuxAppCapturerEventCallback eventCallback,
                                        RuxAppParticipant**, void* userData, RuxAllocator*)
{
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (FakeFrameworkFails(s, APP_FAKE_FRAMEWORK_CAPTURER))
        return nullptr;
    AppFakeFrameworkObjects& o = s.objects;
    ++o.capturersLive;
    o.aspectWidth = aspectWidth;
    o.aspectHeight = aspectHeight;
    o.maxPixelRate = maxPixelRate;
    o.paceGiven = paceOperatingMode != nullptr;
    if (paceOperatingMode)
        o.pace = *paceOperatingMode;
    o.paceDisabled = paceDisabled;
    o.capturerCallback = eventCallback;
    o.capturerUserData = userData;
    return capturer;
}

void RuxAppCapturerDestruct(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    --State().objects.capturersLive;
}

bool RuxAppCapturerSetForceCaptureEnergy(RuxAppCapturer*, bool force)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.forceCaptureEnergy = force;
    return true;
}

void RuxAppCapturerSetEncoderConfiguredCallback(RuxAppCapturer*,
                                                RuxAppCapturerEncoderConfiguredCallback callback)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.encoderCallback = callback;
}

namespace
{
void FakeFrameworkCapturerCall(const char* name)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.capturerCalls.push_back(name);
}
}  // namespace

void RuxAppCapturerStopPreview(RuxAppCapturer* capturer)
{
    FakeFrameworkCapturerCall("StopPreview");
    AppFakeMedia().recorder.Record("RuxAppCapturerStopPreview", capturer);
}
bool RuxAppCapturerUnshareAudio_(RuxAppCapturer*)
{
    FakeFrameworkCapturerCall("UnshareAudio");
    return true;
}
void RuxAppCapturerStopVideo(RuxAppCapturer* capturer)
{
    FakeFrameworkCapturerCall("StopVideo");
    AppFakeMedia().recorder.Record("RuxAppCapturerStopVideo", capturer);
}
bool RuxAppCapturerStartMicrophoneTest(RuxAppCapturer* capturer)
{
    FakeFrameworkCapturerCall("StartMicrophoneTest");
    return AppFakeMedia().recorder.Record("RuxAppCapturerStartMicrophoneTest", capturer);
}
void RuxAppCapturerStopAudio(RuxAppCapturer* capturer, bool keepCapturing)
{
    FakeFrameworkCapturerCall("StopAudio");
    AppFakeMedia().recorder.Record("RuxAppCapturerStopAudio", capturer, keepCapturing ? 1 : 0);
}
void RuxAppCapturerStopScreenShare(RuxAppCapturer*)
{
    FakeFrameworkCapturerCall("StopScreenShare");
}
void RuxAppCapturerStopWindowShare(RuxAppCapturer*)
{
    FakeFrameworkCapturerCall("StopWindowShare");
}

size_t RuxAppRendererStorageSize(void)
{
    return 64;
}

RuxAppRenderer* RuxAppRendererConstruct(RuxAppRenderer* renderer, uint32_t width, uint32_t height,
                                        uint32_t renderMode,
                                        const RuxAppRenderer2dLayoutOptions* layoutOptions,
                                        uint32_t maxParticipants, int32_t numPreferred,
                                        const RuxResourceMonitor*, const char* selfViewLabel,
                                        RuxAppRendererDecodeLimitCallback onDecodeLimit,
                                        RuxAppParticipant**, void* userData, int32_t, RuxAllocator*)
{
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (FakeFrameworkFails(s, APP_FAKE_FRAMEWORK_RENDERER))
        return nullptr;
    FakeFrameworkRecordRenderer(s, renderMode, layoutOptions, maxParticipants, numPreferred,
                                selfViewLabel, onDecodeLimit, userData);
    s.objects.child = false;
    s.objects.width = width;
    s.objects.height = height;
    return renderer;
}

RuxAppRenderer* RuxAppRendererConstructChild(
    RuxAppRenderer* renderer, const RuxWindowId* parentWindowId, const RuxRect* layoutRect,
    uint32_t, uint32_t renderMode, const RuxAppRenderer2dLayoutOptions* layoutOptions,
    uint32_t maxParticipants, int32_t numPreferred, const RuxResourceMonitor*,
    const char* selfViewLabel, RuxAppRendererDecodeLimitCallback onDecodeLimit, RuxAppParticipant**,
    void* userData, int32_t, RuxAllocator*)
{
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (FakeFrameworkFails(s, APP_FAKE_FRAMEWORK_RENDERER))
        return nullptr;
    FakeFrameworkRecordRenderer(s, renderMode, layoutOptions, maxParticipants, numPreferred,
                                selfViewLabel, onDecodeLimit, userData);
    s.objects.child = true;
    s.objects.parentWindow = parentWindowId->value;
    s.objects.layoutRect = *layoutRect;
    return renderer;
}

void RuxAppRendererDestruct(RuxAppRenderer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    --State().objects.renderersLive;
}

void RuxAppRendererStart(RuxAppRenderer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.running = true;
    ++State().objects.starts;
}

void RuxAppRendererStop(RuxAppRenderer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.running = false;
    ++State().objects.stops;
}

void RuxAppRendererSetHighEndMachine(RuxAppRenderer*, bool on)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.highEnd = on;
}

void RuxAppRendererShowParticipantNames(RuxAppRenderer*, bool on)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.showNames = on;
}

void RuxAppRendererControlResourceMonitoring(RuxAppRenderer*, bool disableCpu,
                                             bool disableRxBandwidth)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.disableCpu = disableCpu;
    State().objects.disableRxBandwidth = disableRxBandwidth;
    ++State().objects.resourceMonitoringCalls;
}

void RuxAppRendererSetSelfViewLabel(RuxAppRenderer*, const char* text, const uint8_t* colorA,
                                    const uint8_t* colorB)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.appliedLabel = text;
    State().objects.labelColors.assign(colorA, colorA + 3);
    State().objects.labelColors.insert(State().objects.labelColors.end(), colorB, colorB + 3);
}

void RuxAppCapturerPlayDtmfTone(RuxAppCapturer*, char key, uint32_t durationMs)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.capturerTones.push_back({key, durationMs});
}

bool RuxAudioPlaybackDevicePlayDtmfTone(RuxAudioPlaybackDevice*, char key, uint32_t durationMs)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.speakerTones.push_back({key, durationMs});
    return true;
}

// The devices' own stand-in keeps the renderer's speakers and the capturer's microphone.
void AppFakeFrameworkSetAudioDevices(RuxAudioPlaybackDevice* speakers, RuxAudioCapturer* microphone)
{
    AppFakeMedia().speaker = speakers;
    AppFakeMedia().microphone = microphone;
}

size_t RuxAppParticipantGetParticipantListSize(RuxAppParticipant**)
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().participantListSize;
}

RuxAudioDebugDialog* RuxAudioDebugDialogConstruct(RuxAudioDebugDialog* dialog,
                                                  RuxAudioPlaybackDevice*, RuxAudioCapturer*,
                                                  RuxAllocator*)
{
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (FakeFrameworkFails(s, APP_FAKE_FRAMEWORK_AUDIO_DEBUG_DIALOG))
        return nullptr;
    ++s.objects.dialogsLive;
    return dialog;
}

void RuxAudioDebugDialogDestruct(RuxAudioDebugDialog*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    --State().objects.dialogsLive;
}

void AppFakeFrameworkSetRemoteParticipantCount(size_t count)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().remoteParticipants = count;
}

std::deque<RuxRemoteParticipant>& FakeFrameworkVideoPeers()
{
    static std::deque<RuxRemoteParticipant> peers;
    return peers;
}

void FakeFrameworkReleaseVideoPeers()
{
    for (RuxRemoteParticipant& peer : FakeFrameworkVideoPeers())
    {
        RuxVector_RuxRemoteSource sources;
        RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        RuxRemoteParticipantTakeRemoteSources(&peer, &sources);
        RuxVector_RuxRemoteSourceDestruct(&sources);
        RuxRemoteParticipantDestruct(&peer);
    }
    FakeFrameworkVideoPeers().clear();
}

void RuxAppRendererGetRemoteParticipants(RuxAppRenderer*, RuxVector_RuxRemoteParticipant* out)
{
    size_t count = 0, withVideo = 0;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        count = State().remoteParticipants;
        withVideo = AppFakeSharing().remoteWithVideo;
    }
    RuxVector_RuxRemoteParticipantClear(out);
    for (size_t i = 0; i < count; ++i)
    {
        const std::string text = "scip:p" + std::to_string(i) + "@127.0.0.1";
        RuxUri uri;
        RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
        // The first withVideo participants send a camera. A participant with sources holds them
        // and they hold it, so the stand-in keeps those until its tear-down breaks the cycle.
        if (i < withVideo)
        {
            std::lock_guard<std::mutex> guard(State().lock);
            auto& peers = FakeFrameworkVideoPeers();
            while (peers.size() <= i)
            {
                RuxVector_RuxSource descriptions;
                RuxVector_RuxSourceConstructDefault(&descriptions, RuxAllocatorGetDefault());
                RuxSource source;
                RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, 1, RuxAllocatorGetDefault());
                RuxVector_RuxSourcePushBack(&descriptions, &source);
                RuxSourceDestruct(&source);
                const std::string peerText = "scip:p" + std::to_string(peers.size()) + "@127.0.0.1";
                RuxUri peerUri;
                RuxUriConstructCStr(&peerUri, peerText.c_str(), RuxAllocatorGetDefault());
                peers.emplace_back();
                RuxRemoteParticipantConstruct(&peers.back(), "P", &peerUri, &descriptions, nullptr,
                                              nullptr, RuxAllocatorGetDefault());
                RuxUriDestruct(&peerUri);
                RuxVector_RuxSourceDestruct(&descriptions);
            }
            RuxVector_RuxRemoteParticipantPushBack(out, &peers[i]);
            RuxUriDestruct(&uri);
            continue;
        }
        RuxRemoteParticipant participant;
        if (RuxRemoteParticipantConstruct(&participant, "P", &uri, nullptr, nullptr, nullptr,
                                          RuxAllocatorGetDefault()))
        {
            RuxVector_RuxRemoteParticipantPushBack(out, &participant);
            RuxRemoteParticipantDestruct(&participant);
        }
        RuxUriDestruct(&uri);
    }
}

#define APP_FAKE_FRAMEWORK_SETTER(Name, Type, field)                       \
    void RuxAppRendererSet##Name##Callback(RuxAppRenderer*, Type callback) \
    {                                                                      \
        std::lock_guard<std::mutex> guard(State().lock);                   \
        State().objects.field = callback;                                  \
    }
APP_FAKE_FRAMEWORK_SETTER(WindowResized, RuxAppRendererWindowResizedCallback, onResized)
APP_FAKE_FRAMEWORK_SETTER(ParticipantAdded, RuxAppRendererParticipantCallback, onParticipantAdded)
APP_FAKE_FRAMEWORK_SETTER(ParticipantRemoved, RuxAppRendererParticipantCallback,
                          onParticipantRemoved)
APP_FAKE_FRAMEWORK_SETTER(RemoteSourceAdded, RuxAppRendererRemoteSourceCallback, onSourceAdded)
APP_FAKE_FRAMEWORK_SETTER(RemoteSourceRemoved, RuxAppRendererRemoteSourceCallback, onSourceRemoved)
APP_FAKE_FRAMEWORK_SETTER(CpuUsageImpact, RuxAppRendererCpuUsageImpactCallback, onCpuUsageImpact)
APP_FAKE_FRAMEWORK_SETTER(ShareAdded, RuxAppRendererShareAddedCallback, onShareAdded)
APP_FAKE_FRAMEWORK_SETTER(ShareRemoved, RuxAppRendererShareRemovedCallback, onShareRemoved)
APP_FAKE_FRAMEWORK_SETTER(WindowEvent, RuxAppRendererWindowEventCallback, onWindowEvent)
#undef APP_FAKE_FRAMEWORK_SETTER

// The stand-in renderer makes no windows; its window ids are none.
void RuxWindowGetId(RuxWindow*, RuxWindowId* id)
{
    if (id)
        id->value = 0;
}

void* RuxAppRendererSetVideoMode(RuxAppRenderer*, RuxRemoteSource* source, uint32_t mode)
{
    std::string uriText;
    const RuxRemoteParticipant* participant =
        source ? RuxRemoteSourceGetParticipant(source) : nullptr;
    if (const RuxUri* uri = participant ? RuxRemoteParticipantGetUri(participant) : nullptr)
    {
        RuxString text;
        if (RuxStringConstructDefault(&text, RuxAllocatorGetDefault()))
        {
            if (RuxUriAsString(uri, &text))
                uriText = RuxStringCStr(&text);
            RuxStringDestruct(&text);
        }
    }
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.videoModes.push_back(mode);
    AppFakeSharing().shareModes.emplace_back(uriText, mode);
    return nullptr;  // no floating window: the stand-in draws nothing
}

void RuxAppRendererSetVideoWindowPosition(RuxAppRenderer*, const RuxRect* rect)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.windowPositions.push_back(*rect);
}

void RuxAppCapturerSetVideoHold(RuxAppCapturer*, bool hold)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.videoHold.push_back(hold);
}

uint32_t RuxAppCapturerGetEncodeLevel(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().objects.encodeLevel;
}

uint32_t RuxAppCapturerGetNumEncodedLayers(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().objects.encodedLayers;
}

void RuxAudioDebugDialogShow(RuxAudioDebugDialog*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    ++State().objects.dialogShows;
}

void AppFakeFrameworkSetEncodeLayers(uint32_t level, uint32_t layers)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.encodeLevel = level;
    State().objects.encodedLayers = layers;
}

void AppFakeFrameworkEdit(void (*edit)(AppFakeFrameworkObjects& objects, const void* value),
                          const void* value)
{
    std::lock_guard<std::mutex> guard(State().lock);
    edit(State().objects, value);
}

void RuxAppRendererCreateFullScreenWindows(RuxAppRenderer*, uint32_t count, const uint32_t* screens)
{
    std::vector<uint32_t> call{count};
    if (screens)
        call.insert(call.end(), screens, screens + count);
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.fullScreenWindows.push_back(call);
}

void RuxAppRendererAdjustLayoutSize(RuxAppRenderer*, int32_t* width, int32_t* height,
                                    int32_t currentWidth, int32_t currentHeight, int32_t minWidth,
                                    int32_t minHeight, int32_t maxWidth, int32_t maxHeight,
                                    uint32_t fitMode)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeFrameworkObjects& o = State().objects;
    o.snapCalls.push_back({*width, *height, currentWidth, currentHeight, minWidth, minHeight,
                           maxWidth, maxHeight, static_cast<int32_t>(fitMode)});
    *width = o.snapWidth;
    *height = o.snapHeight;
}

void RuxAppRendererSetPlaceholderImage(RuxAppRenderer*, const RuxYuv420Image* image, uint32_t mode)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeFrameworkObjects& o = State().objects;
    ++o.placeholderCalls;
    o.placeholderMode = mode;
    if (!image)
        return;
    o.placeholderWidth = static_cast<uint32_t>(RuxYuv420ImageGetWidth(image));
    o.placeholderHeight = static_cast<uint32_t>(RuxYuv420ImageGetHeight(image));
    o.placeholderLuma.clear();
    const uint8_t* row = RuxYuv420ImageGetStartPixelY(image);
    for (uint32_t y = 0; y < o.placeholderHeight; ++y, row += RuxYuv420ImageGetPitchY(image))
        o.placeholderLuma.insert(o.placeholderLuma.end(), row, row + o.placeholderWidth);
}

uint32_t RuxAppRendererGetNumDockedWindows(RuxAppRenderer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().objects.dockedWindows;
}

int32_t RuxAppRendererGetAudioLevel(RuxAppRenderer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().objects.speakerLevel;
}

int32_t RuxAppCapturerGetMicrophoneLevel(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().objects.microphoneLevel;
}

int32_t RuxAppParticipantGetEchoLevel(RuxAppParticipant**)
{
    std::lock_guard<std::mutex> guard(State().lock);
    return State().objects.echoLevel;
}

// ---- Capturer, renderer and audio debug window ----

#include "RuxAppCapturer.h"
#include "RuxAppRenderer.h"
#include "RuxAudioDebugDialog.h"
void AppFakeMediaState::Reset()
{
    recorder.Reset();
    camera = nullptr;
    cameraModes.clear();
    cameraModesGiven = false;
    skipSlowModes = false;
    microphone = nullptr;
    speaker = nullptr;
    speakerSwitchFailures = 0;
    videoStartFailures = 0;
}

AppFakeMediaState& AppFakeMedia()
{
    static AppFakeMediaState state;
    return state;
}

bool RuxAppCapturerSetCamera(RuxAppCapturer* capturer, RuxVideoCapturer* camera,
                             const RuxVector_RuxVideoCapturerCapability* capabilities,
                             bool skipSlowModes)
{
    AppFakeMediaState& media = AppFakeMedia();
    bool ok = media.recorder.Record("RuxAppCapturerSetCamera", capturer, camera ? 1 : 0);
    media.camera = camera;
    media.cameraModes.clear();
    media.cameraModesGiven = capabilities != nullptr;
    for (size_t i = 0; capabilities && i < RuxVector_RuxVideoCapturerCapabilitySize(capabilities);
         ++i)
        media.cameraModes.push_back(*RuxVector_RuxVideoCapturerCapabilityAtConst(capabilities, i));
    media.skipSlowModes = skipSlowModes;
    return ok;
}

RuxVideoCapturer* RuxAppCapturerGetCamera(RuxAppCapturer*)
{
    return AppFakeMedia().camera;
}

bool RuxAppCapturerStartVideo(RuxAppCapturer* capturer)
{
    AppFakeMediaState& media = AppFakeMedia();
    bool ok = media.recorder.Record("RuxAppCapturerStartVideo", capturer);
    unsigned left = media.videoStartFailures.load();
    while (ok && left > 0 && !media.videoStartFailures.compare_exchange_weak(left, left - 1))
    {
    }
    return ok && left == 0;
}

bool RuxAppCapturerStartPreview(RuxAppCapturer* capturer, RuxAppRenderer*)
{
    return AppFakeMedia().recorder.Record("RuxAppCapturerStartPreview", capturer);
}

void RuxAppCapturerSetMaxEncodeRate_(RuxAppCapturer* capturer, uint32_t fps)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerSetMaxEncodeRate_", capturer, fps);
}

void RuxAppCapturerSetMinPixelRateThreshold(RuxAppCapturer* capturer, uint32_t level)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerSetMinPixelRateThreshold", capturer, level);
}

void RuxAppCapturerSetGdFrameRatePreference(RuxAppCapturer* capturer, uint32_t preference)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerSetGdFrameRatePreference", capturer, preference);
}

void RuxAppCapturerSetMinEncodeRate(RuxAppCapturer* capturer, uint32_t rate)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerSetMinEncodeRate", capturer, rate);
}

void RuxAppCapturerSetUseCpuLimit(RuxAppCapturer* capturer, bool use)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerSetUseCpuLimit", capturer, use ? 1 : 0);
}

void RuxAppCapturerSetDownsamplingEnabled(RuxAppCapturer* capturer, bool enabled)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerSetDownsamplingEnabled", capturer,
                                   enabled ? 1 : 0);
}

bool RuxAppCapturerSetMicrophone(RuxAppCapturer* capturer, RuxAudioCapturer* microphone,
                                 bool missing)
{
    AppFakeMediaState& media = AppFakeMedia();
    media.microphone = microphone;
    return media.recorder.Record("RuxAppCapturerSetMicrophone", capturer, missing ? 1 : 0);
}

RuxAudioCapturer* RuxAppCapturerGetMicrophone(RuxAppCapturer*)
{
    return AppFakeMedia().microphone;
}

// The framework object's destruction in a call lets the two go of the participant; nothing is
// bound to the stand-ins.
bool RuxAppCapturerClearParticipant(RuxAppCapturer*)
{
    return false;
}
bool RuxAppRendererClearParticipant(RuxAppRenderer*)
{
    return false;
}

RuxAudioPlaybackDevice* RuxAppRendererGetSpeakers(RuxAppRenderer*)
{
    return AppFakeMedia().speaker;
}

bool RuxAppRendererSetSpeakers(RuxAppRenderer* renderer, RuxAudioPlaybackDevice* speaker,
                               bool keepRunning, uint32_t mode)
{
    AppFakeMediaState& media = AppFakeMedia();
    bool ok = media.recorder.Record("RuxAppRendererSetSpeakers", renderer,
                                    mode * 10 + (keepRunning ? 1 : 0));
    if (ok && mode == 0 && media.speakerSwitchFailures > 0)
    {
        --media.speakerSwitchFailures;
        ok = false;
    }
    if (ok && mode == 0)
        media.speaker = speaker;
    if (!speaker && mode == 0)
    {
        std::lock_guard<std::mutex> guard(State().lock);
        ++State().objects.speakersCleared;
    }
    return ok;
}

void RuxAppRendererSetPreviewMode(RuxAppRenderer* renderer, uint32_t mode)
{
    AppFakeMedia().recorder.Record("RuxAppRendererSetPreviewMode", renderer, mode);
}

void RuxAppRendererSetPreviewOnFirstWindow(RuxAppRenderer* renderer, bool first)
{
    AppFakeMedia().recorder.Record("RuxAppRendererSetPreviewOnFirstWindow", renderer,
                                   first ? 1 : 0);
}

void RuxAudioDebugDialogSetPlaybackDevice(RuxAudioDebugDialog* dialog, RuxAudioPlaybackDevice*)
{
    AppFakeMedia().recorder.Record("RuxAudioDebugDialogSetPlaybackDevice", dialog);
}

void RuxAudioDebugDialogSetCapturer(RuxAudioDebugDialog* dialog, RuxAudioCapturer*)
{
    AppFakeMedia().recorder.Record("RuxAudioDebugDialogSetCapturer", dialog);
}

// ---- The statistics' calls ----

void AppFakeFrameworkSetPixelRateInfo(const RuxAppCapturerEncodeInfo* info)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.pixelRateInfoGiven = info != nullptr;
    State().objects.pixelRateInfo = info ? *info : RuxAppCapturerEncodeInfo{};
}

void AppFakeFrameworkRefuseCpuRecommendation(bool refuse)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.refuseCpuRecommendation = refuse;
}

void RuxAppRendererSetCpuUtilization(RuxAppRenderer*, uint32_t percent)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.cpuUtilizations.push_back(percent);
}

// The flags are the capturer record's own (tests set them there).
uint32_t RuxAppCapturerGetFlags(const RuxAppCapturer* capturer)
{
    return capturer->flags.load();
}

bool RuxAppCapturerSetCpuChangeEncodeRecommendation(RuxAppCapturer*, uint32_t action)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.cpuRecommendations.push_back(action);
    return !State().objects.refuseCpuRecommendation;
}

bool RuxAppCapturerGetCpuPixelRatePerStream(RuxAppCapturer*, RuxAppCapturerEncodeInfo* out)
{
    std::lock_guard<std::mutex> guard(State().lock);
    *out = State().objects.pixelRateInfo;
    return State().objects.pixelRateInfoGiven;
}

void RuxAppRendererRecalculateCpuPixelRatePerStream(RuxAppRenderer*, uint32_t encodePixelRate,
                                                    bool limitedBandwidth, bool screenShare,
                                                    bool appShare)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.pixelRateCalls.push_back(
        {encodePixelRate, limitedBandwidth, screenShare, appShare});
}

void RuxAppRendererUpdateParticipantLimit(RuxAppRenderer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    ++State().objects.participantLimitUpdates;
}

// The unit program's statistics read the call through a scripted table; the capturer's own video
// statistics are never running here.
bool RuxAppCapturerGetVideoStatistics(RuxAppCapturer*, RuxAppCapturerVideoStatistics*)
{
    return false;
}

void RuxAppRendererAllowLetterBoxScaling_(RuxAppRenderer*, bool allowed)
{
    std::lock_guard<std::mutex> guard(State().lock);
    State().objects.letterBoxScaling.push_back(allowed);
}

// ---- Layout, sharing and bandwidth ----
#include "AppFakeDevices.h"

AppFakeSharingState& AppFakeSharing()
{
    static AppFakeSharingState state;
    return state;
}

void RuxAppRendererSetMaxParticipants(RuxAppRenderer*, uint32_t n)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().maxParticipants.push_back(n);
}

void RuxAppRendererSetNumPreferredParticipants(RuxAppRenderer*, int32_t n)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().numPreferred.push_back(n);
}

void RuxAppRendererSelectConferenceLayout(RuxAppRenderer*)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().conferenceLayoutSelections += 1;
}

void RuxAppRendererResetReceiveBandwidth(RuxAppRenderer*, uint32_t bitsPerSecond)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().receiveBandwidths.push_back(bitsPerSecond);
}

void RuxAppCapturerSetMaxVideoSendBitRate_(RuxAppCapturer*, uint32_t bitsPerSecond)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().sendBitRates.push_back(bitsPerSecond);
}

void RuxAppCapturerSetBitRateMode(RuxAppCapturer*, bool mode)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().bitRateModes.push_back(mode);
}

void RuxAppCapturerSetDesktopShareFps(RuxAppCapturer*, uint32_t fps)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().desktopShareFps = fps;
}

void RuxAppCapturerSetWindowShareFps(RuxAppCapturer*, uint32_t fps)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().windowShareFps = fps;
}

bool RuxAppCapturerStartScreenShare(RuxAppCapturer*, const void*, RuxScreen* screen)
{
    std::lock_guard<std::mutex> guard(State().lock);
    std::string name = "<none>";
    for (int i = 0; i < 2; ++i)
        if (screen && screen == AppFakeDevicesScreen(i))
            name = "screen" + std::to_string(i);
    AppFakeSharing().shareCalls.push_back("screen " + name);
    return !AppFakeSharing().failScreenShare;
}

bool RuxAppCapturerStartWindowShare(RuxAppCapturer*, const RuxWindowId* window, const char* name)
{
    std::lock_guard<std::mutex> guard(State().lock);
    AppFakeSharing().shareCalls.push_back("window " + std::to_string(window ? window->value : 0) +
                                          " " + (name ? name : ""));
    return !AppFakeSharing().failWindowShare;
}

void RuxAppRendererGetWindowShares(RuxAppRenderer*, RuxVector_RuxRemoteSource* out)
{
    std::vector<RuxRemoteSource*> shares;
    {
        std::lock_guard<std::mutex> guard(State().lock);
        shares = AppFakeSharing().windowShares;
    }
    RuxVector_RuxRemoteSourceClear(out);
    for (RuxRemoteSource* source : shares) RuxVector_RuxRemoteSourcePushBack(out, source);
}

bool RuxAppRendererQueryPinMode(RuxAppRenderer*, RuxRemoteSource*)
{
    return false;  // the renderer pins nothing
}
