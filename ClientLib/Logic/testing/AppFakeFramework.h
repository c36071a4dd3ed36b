#pragma once
// Stand-in of the application framework for the client core's unit program: the framework's
// socket/timer loop (storage only), its own "TCP" and "UDP" transports (real transports on a loop
// of the stand-in, registered by AppFakeFrameworkSetUp), and an app participant that records what
// it was built with and fails with the error a test scripts.

#include <stdint.h>

#include <string>
#include <vector>

#include "RuxAppParticipant.h"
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

// ---- Capturer, renderer and audio debug window ----
// The calls of the capturer, renderer, audio debug window and local participant that the core's
// device and camera code makes, each recorded with its object and one number (the flag, rate,
// level or mode it carried). The capturer keeps what it was given: its camera with the mode list
// and the strict flag, its microphone, the renderer's speaker. Failures are scripted through the
// counters below..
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
    RuxAudioCapturer* microphone = nullptr;
    RuxAudioPlaybackDevice* speaker = nullptr;
    unsigned speakerSwitchFailures = 0;
    std::atomic<unsigned> videoStartFailures{
        0};  // the next n video starts fail  // the next n switches (mode 0) of the renderer fail
    void Reset();
};
AppFakeMediaState& AppFakeMedia();
