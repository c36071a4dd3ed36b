// Stand-in of the application framework: see AppFakeFramework.h.

#include "AppFakeFramework.h"

#include <mutex>

#include "RuxAppFramework.h"
#include "RuxCsTls.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"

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
    s.records.clear();
    s.failWith = 0;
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

void AppFakeFrameworkTearDown()
{
    FakeFrameworkState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.records.clear();
    s.failWith = 0;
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

// ---- Capturer, renderer and audio debug window ----

#include "RuxAppCapturer.h"
#include "RuxAppRenderer.h"
#include "RuxAudioDebugDialog.h"
#include "RuxLocalParticipant.h"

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

void RuxAppCapturerStopVideo(RuxAppCapturer* capturer)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerStopVideo", capturer);
}

bool RuxAppCapturerStartPreview(RuxAppCapturer* capturer, RuxAppRenderer*)
{
    return AppFakeMedia().recorder.Record("RuxAppCapturerStartPreview", capturer);
}

void RuxAppCapturerStopPreview(RuxAppCapturer* capturer)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerStopPreview", capturer);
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

void RuxAppCapturerStopAudio(RuxAppCapturer* capturer, bool keepCapturing)
{
    AppFakeMedia().recorder.Record("RuxAppCapturerStopAudio", capturer, keepCapturing ? 1 : 0);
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

bool RuxLocalParticipantSetReceiveAudio(RuxLocalParticipant* participant, uint32_t count)
{
    return AppFakeMedia().recorder.Record("RuxLocalParticipantSetReceiveAudio", participant, count);
}
