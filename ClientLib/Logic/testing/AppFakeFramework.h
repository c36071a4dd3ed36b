#pragma once
// Stand-in of the application framework for the client core's unit program: the framework's
// socket/timer loop (storage only), its own "TCP" and "UDP" transports (real transports on a loop
// of the stand-in, registered by AppFakeFrameworkSetUp), and an app participant that records what
// it was built with and fails with the error a test scripts.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "RuxAppCapturer.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAppWrappers.h"
#include "RuxTransport.h"

struct AppFakeParticipantRecord
{
    std::string displayName;
    std::string uri;
    std::vector<std::string> signalingAddresses;  // the transport's type name and the address text
    std::vector<int32_t> signalingModes;          // connection mode, -1 absent
    std::vector<RuxTransport*> signalingTransports;
    std::vector<std::string> mediaAddresses;
    std::vector<uint16_t> mediaMinPorts;
    std::vector<int32_t> mediaMaxPorts;
    std::vector<RuxTransport*> mediaTransports;
    std::vector<std::string> signalingHostNames;  // a TLS address's host name, else "-"
    bool useIce = false;
    bool stunServerGiven = true;
    uint32_t audioMode = 0;
    bool dscpEnabled = false;
    RuxAppDscpValues dscp{};
    RuxCryptoPlugIn* cryptoPlugIn = nullptr;
    void* userData = nullptr;
};

// Builds and registers the stand-in's "TCP" and "UDP"; the tear-down unregisters and frees them.
// Both also forget the records and the scripted error.
void AppFakeFrameworkSetUp();
void AppFakeFrameworkTearDown();
// The next participant construction fails with this code (0: succeeds).
void AppFakeFrameworkFailParticipant(int error);
// Every construction attempt since the set-up, in order.
std::vector<AppFakeParticipantRecord> AppFakeFrameworkParticipants();
// Participants built and not yet destructed.
int AppFakeFrameworkLiveParticipants();
RuxTransport* AppFakeFrameworkTcp();
RuxTransport* AppFakeFrameworkUdp();

// ---- The media framework object's parts ----
// The layers of the framework object a test can make fail.
enum AppFakeFrameworkLayer
{
    APP_FAKE_FRAMEWORK_NONE,
    APP_FAKE_FRAMEWORK_LAYOUT_OPTIONS,
    APP_FAKE_FRAMEWORK_RESOURCE_MONITOR,
    APP_FAKE_FRAMEWORK_CAPTURER,
    APP_FAKE_FRAMEWORK_RENDERER,
    APP_FAKE_FRAMEWORK_AUDIO_DEBUG_DIALOG,
};

// What the stand-in's renderer, capturer, resource monitor and dialog were built with and what
// was called on them since the set-up.
struct AppFakeFrameworkObjects
{
    int renderersBuilt = 0;
    int renderersLive = 0;
    bool child = false;
    uint64_t parentWindow = 0;
    RuxRect layoutRect{};
    uint32_t width = 0, height = 0;
    uint32_t renderMode = 99;
    uint32_t maxParticipants = 0;
    int32_t numPreferred = 0;
    std::string selfViewLabel;
    RuxAppRendererDecodeLimitCallback onDecodeLimit = nullptr;
    void* rendererUserData = nullptr;
    RuxAppRenderer2dLayoutOptions layoutOptions{};
    bool running = true;
    int starts = 0, stops = 0;
    bool highEnd = false;
    bool showNames = false;
    bool disableCpu = true, disableRxBandwidth = true;
    std::string appliedLabel;
    std::vector<uint8_t> labelColors;
    int speakersCleared = 0;
    std::vector<RuxRect> windowPositions;
    std::vector<bool> videoHold;
    RuxAppRendererWindowResizedCallback onResized = nullptr;
    RuxAppRendererParticipantCallback onParticipantAdded = nullptr;
    RuxAppRendererParticipantCallback onParticipantRemoved = nullptr;
    RuxAppRendererRemoteSourceCallback onSourceAdded = nullptr;
    RuxAppRendererRemoteSourceCallback onSourceRemoved = nullptr;
    RuxAppRendererCpuUsageImpactCallback onCpuUsageImpact = nullptr;
    RuxAppRendererShareAddedCallback onShareAdded = nullptr;
    RuxAppRendererShareRemovedCallback onShareRemoved = nullptr;
    RuxAppRendererWindowEventCallback onWindowEvent = nullptr;
    std::vector<std::pair<char, uint32_t>> speakerTones, capturerTones;  // DTMF key, duration
    std::vector<uint32_t> videoModes;  // RuxAppRendererSetVideoMode's modes in order

    int capturersLive = 0;
    uint32_t aspectWidth = 0, aspectHeight = 0, maxPixelRate = 0;
    RuxH264OperatingMode pace{};
    bool paceGiven = false;
    bool paceDisabled = true;
    RuxAppCapturerEventCallback capturerCallback = nullptr;
    void* capturerUserData = nullptr;
    bool forceCaptureEnergy = false;
    RuxAppCapturerEncoderConfiguredCallback encoderCallback = nullptr;
    std::vector<std::string> capturerCalls;  // the stop calls in order

    int monitorsLive = 0;
    uint32_t encodeCpuPercent = 0;
    int dialogsLive = 0;
    int dialogShows = 0;
    uint32_t encodeLevel = 0, encodedLayers = 0;

    // The statistics' calls.
    std::vector<uint32_t> cpuUtilizations;     // RuxAppRendererSetCpuUtilization in order
    std::vector<uint32_t> cpuRecommendations;  // the capturer's CPU encode recommendations
    bool refuseCpuRecommendation = false;      // the capturer refuses every recommendation
    int participantLimitUpdates = 0;           // RuxAppRendererUpdateParticipantLimit
    RuxAppCapturerEncodeInfo pixelRateInfo{};  // what GetCpuPixelRatePerStream answers
    bool pixelRateInfoGiven = false;           // false: it answers false
    struct PixelRateCall
    {
        uint32_t rate;
        bool limited, screenShare, appShare;
    };
    std::vector<PixelRateCall> pixelRateCalls;  // RuxAppRendererRecalculateCpuPixelRatePerStream
    int resourceMonitoringCalls = 0;            // RuxAppRendererControlResourceMonitoring
    std::vector<bool> letterBoxScaling;         // RuxAppRendererAllowLetterBoxScaling_ in order
    // Full-screen window requests: the count, then the screens of the list (none for no list).
    std::vector<std::vector<uint32_t>> fullScreenWindows;
    // Layout size requests: width, height, the six sizing values and the fit mode as given; the
    // stand-in answers snapWidth x snapHeight.
    std::vector<std::vector<int32_t>> snapCalls;
    int32_t snapWidth = 0, snapHeight = 0;
    // Placeholder images: the calls, the last mode and a copy of the last image's luma rows.
    int placeholderCalls = 0;
    uint32_t placeholderMode = 99;
    uint32_t placeholderWidth = 0, placeholderHeight = 0;
    std::vector<uint8_t> placeholderLuma;
    // What the renderer, the capturer and the participant answer.
    uint32_t dockedWindows = 0;
    int32_t speakerLevel = 0, microphoneLevel = 0, echoLevel = 0;
};
// The statistics' script: the capturer's pixel-rate figures and whether it refuses the CPU
// recommendations.
void AppFakeFrameworkSetPixelRateInfo(const RuxAppCapturerEncodeInfo* info);
void AppFakeFrameworkRefuseCpuRecommendation(bool refuse);
// Changes what the stand-in answers (under its lock).
void AppFakeFrameworkEdit(void (*edit)(AppFakeFrameworkObjects& objects, const void* value),
                          const void* value);
// What the stand-in capturer reports as its encode level and encoded-layer count.
void AppFakeFrameworkSetEncodeLayers(uint32_t level, uint32_t layers);
// The next creation of this layer fails.
void AppFakeFrameworkFailLayer(AppFakeFrameworkLayer layer);
// The speakers and microphone the stand-in renderer and capturer answer (null: none).
void AppFakeFrameworkSetAudioDevices(RuxAudioPlaybackDevice* speakers,
                                     RuxAudioCapturer* microphone);
// The resource monitor's facts the next construction reports.
void AppFakeFrameworkSetMonitorFacts(uint32_t numCores, bool coreIxHyperThreading);
AppFakeFrameworkObjects AppFakeFrameworkGetObjects();
// The entries of every participant's participant list (the client's own included).
void AppFakeFrameworkSetParticipantListSize(size_t count);
// The stand-in renderer's remote participants.
void AppFakeFrameworkSetRemoteParticipantCount(size_t count);

// ---- Capturer, renderer and audio debug window ----
// The calls of the capturer, renderer and audio debug window that the core's
// device and camera code makes, each recorded with its object and one number (the flag, rate,
// level or mode it carried). The capturer keeps what it was given: its camera with the mode list
// and the strict flag, its microphone, the renderer's speaker. Failures are scripted through the
// counters below.
#include <atomic>

#include "AppFakeRecorder.h"
#include "RuxVideoCapturerCapability.h"

struct RuxAudioCapturer;
struct RuxAudioPlaybackDevice;
struct RuxVideoCapturer;

struct AppFakeMediaState
{
    AppFakeRecorder recorder;
    RuxVideoCapturer* camera = nullptr;
    std::vector<RuxVideoCapturerCapability> cameraModes;
    bool cameraModesGiven = false;  // false: SetCamera was given no list
    bool skipSlowModes = false;
    // Set by the core's event thread and by a detector thread, read by the test.
    std::atomic<RuxAudioCapturer*> microphone{nullptr};
    RuxAudioPlaybackDevice* speaker = nullptr;
    unsigned speakerSwitchFailures = 0;  // the next n switches (mode 0) of the renderer fail
    std::atomic<unsigned> videoStartFailures{0};  // the next n video starts fail
    void Reset();
};
AppFakeMediaState& AppFakeMedia();

// ---- Layout, sharing and bandwidth ----
// What the core set on the stand-in's renderer and capturer for layouts, shares and limits, in
// order, and the remote window shares the renderer answers (the test owns the sources).
struct RuxRemoteSource;
struct AppFakeSharingState
{
    std::vector<uint32_t> maxParticipants;
    std::vector<int32_t> numPreferred;
    uint32_t conferenceLayoutSelections = 0;
    std::vector<uint32_t> receiveBandwidths;
    std::vector<uint32_t> sendBitRates;
    std::vector<bool> bitRateModes;
    uint32_t desktopShareFps = 0, windowShareFps = 0;
    std::vector<std::string> shareCalls;  // "screen <id>", "window <id>"
    bool failScreenShare = false, failWindowShare = false;
    std::vector<RuxRemoteSource*> windowShares;
    std::vector<std::pair<std::string, uint32_t>>
        shareModes;                      // SetVideoMode: participant URI, mode
    std::vector<std::string> screenIds;  // screens the screen manager knows by id
    size_t remoteWithVideo = 0;          // the first n remote participants send a camera
};
AppFakeSharingState& AppFakeSharing();
