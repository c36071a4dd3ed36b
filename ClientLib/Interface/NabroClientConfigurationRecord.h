#pragma once
// The configuration record of NABRO_CLIENT_REQUEST_GET_CONFIGURATION and
// NABRO_CLIENT_REQUEST_SET_CONFIGURATION, and the record of the private in-events of the same
// names (a 64-bit field the client hands back unchanged, then the configuration). Texts are
// NUL-terminated and cut to their field; flags are 32-bit 0 or 1. Plain data, any thread.

#include <stdint.h>

#define NABRO_CLIENT_CONFIGURATION_DEVICES 30
#define NABRO_CLIENT_CONFIGURATION_DEVICE_NAME 128
#define NABRO_CLIENT_CONFIGURATION_PROXIES 8
#define NABRO_CLIENT_CONFIGURATION_PROXY_NAME 137

struct NabroClientRequestConfiguration
{
    char microphones[NABRO_CLIENT_CONFIGURATION_DEVICES][NABRO_CLIENT_CONFIGURATION_DEVICE_NAME];
    char microphonePhysicalNames[NABRO_CLIENT_CONFIGURATION_DEVICES]
                                [NABRO_CLIENT_CONFIGURATION_DEVICE_NAME];
    uint8_t microphoneOsEchoCancellation[NABRO_CLIENT_CONFIGURATION_DEVICES];
    uint32_t numMicrophones;
    int32_t currentMicrophone;  // -1: none
    char speakers[NABRO_CLIENT_CONFIGURATION_DEVICES][NABRO_CLIENT_CONFIGURATION_DEVICE_NAME];
    char speakerPhysicalNames[NABRO_CLIENT_CONFIGURATION_DEVICES]
                             [NABRO_CLIENT_CONFIGURATION_DEVICE_NAME];
    uint32_t numSpeakers;
    int32_t currentSpeaker;
    char cameras[NABRO_CLIENT_CONFIGURATION_DEVICES][NABRO_CLIENT_CONFIGURATION_DEVICE_NAME];
    uint32_t numCameras;
    int32_t currentCamera;
    uint32_t feccEndpoint;
    uint32_t feccController;
    char nabroProxies[NABRO_CLIENT_CONFIGURATION_PROXIES][NABRO_CLIENT_CONFIGURATION_PROXY_NAME];
    uint32_t numNabroProxies;
    uint32_t currentNabroProxy;
    char userId[64];
    char password[64];
    char serverAddress[257];
    char serverPort[6];
    char webProxyAddress[257];
    char webProxyPort[6];
    char webProxyUsername[64];
    char webProxyPassword[64];
    char osWebProxyAddress[257];
    char osWebProxyPort[6];
    char portalAddress[64];
    char ringtoneDevice[64];
    char accountWithoutCertificate[385];
    char webProxyScriptUrl[257];
    char osWebProxyScriptUrl[257];
    uint32_t mediaLowPort;
    uint32_t mediaHighPort;
    uint32_t proxySettings;
    uint32_t videoPreferences;
    uint32_t logging;
    uint32_t autoAnswer;
    uint32_t alwaysUseNabroProxy;
    uint32_t logWindow;
    uint32_t entryTone;
    uint32_t reservedFlag;  // always 0; a change is accepted and has no effect
    uint32_t echoCancellation;
    uint32_t fullScreenVideo;
    uint32_t toolbarInFullScreen;
    uint32_t autoGainControl;
    uint32_t autoStart;
    uint32_t autoLogIn;
    uint32_t showParticipantName;
    uint32_t muteMicrophoneOnJoin;
    uint32_t hideCameraOnJoin;
    uint32_t muteSpeakerOnJoin;
    uint32_t eulaAgreed;
    uint32_t rendering;
    uint32_t backgrounding;
    uint32_t personalRoomForScheduling;
    uint32_t fullDisplaySharing;
    uint32_t selfViewLoopbackPolicy;
    uint32_t lowBackgroundTimeout;
    uint32_t letterBoxScaling;
    // The interface fixes the record at 22816 bytes; the fields above take 22552. The rest is
    // zero on every get and never read.
    uint8_t reservedTail[264];
};
static_assert(sizeof(NabroClientRequestConfiguration) == 22816, "the interface's record size");

// The record of the private in-events GET_CONFIGURATION and SET_CONFIGURATION, and the payload of
// the private out-event that answers GET_CONFIGURATION.
struct NabroClientPrivateConfiguration
{
    uint64_t head;  // handed back unchanged
    NabroClientRequestConfiguration configuration;
};
static_assert(sizeof(NabroClientPrivateConfiguration) == 22824, "the private out-event's size");
