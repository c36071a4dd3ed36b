#pragma once
// The configuration requests of the client core: GET and SET of the configuration record, the
// three web-proxy requests, the far-end camera control setters and the private in-events that
// forward a configuration request from the event thread.
//
// Threads: the handlers run on the thread that sends the request (the desktop program's bridge,
// or the event thread for the private in-events). The local device lists are read under
// `localDeviceListMutex`; the configuration store and the device selection manager lock
// themselves. The set handler is not serialised against the event thread beyond those locks.

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"
#include "NabroClientConfigurationRecord.h"

// Result bits of SET_CONFIGURATION (0 when every field was applied).
enum : uint32_t
{
    APP_CONFIG_MIC_OUT_OF_RANGE = 0x8,
    APP_CONFIG_MIC_FAILED = 0x10,
    APP_CONFIG_SPEAKER_OUT_OF_RANGE = 0x20,
    APP_CONFIG_SPEAKER_FAILED = 0x40,
    APP_CONFIG_CAMERA_OUT_OF_RANGE = 0x80,
    APP_CONFIG_CAMERA_FAILED = 0x100,
    APP_CONFIG_USER_ID_NOT_STORED = 0x200,
    APP_CONFIG_PASSWORD_NOT_STORED = 0x400,
    APP_CONFIG_SERVER_ADDRESS_NOT_STORED = 0x800,
    APP_CONFIG_SERVER_PORT_NOT_STORED = 0x1000,
    APP_CONFIG_MEDIA_LOW_PORT_NOT_STORED = 0x2000,
    APP_CONFIG_MEDIA_HIGH_PORT_NOT_STORED = 0x4000,
    APP_CONFIG_LOGGING_NOT_STORED = 0x8000,
    APP_CONFIG_AUTO_ANSWER_NOT_STORED = 0x10000,
    APP_CONFIG_LOG_WINDOW_NOT_STORED = 0x40000,
    APP_CONFIG_ENTRY_TONE_NOT_STORED = 0x80000,
    APP_CONFIG_VIDEO_PREFERENCE_INVALID = 0x100000,
    APP_CONFIG_LOOPBACK_POLICY_INVALID = 0x200000,
    APP_CONFIG_AEC_REFUSED = 0x1000000,
    APP_CONFIG_AGC_REFUSED = 0x2000000,
};

// Request 100100: 2 for another size, else 0 with the record filled.
uint32_t OnGuiGetConfigurationRequest(AppLogic* logic, void* record, size_t size);
// Request 100101: 2 for another size, else the result mask. Bits 0x2, 0x4, 0x40, 0x80 and 0x100
// of the caller's `proxySettings` are cleared.
uint32_t OnGuiSetConfigurationRequest(AppLogic* logic, void* record, size_t size);
void OnGuiSetFeccEndpoint(AppLogic* logic, uint32_t value);
void OnGuiSetFeccController(AppLogic* logic, uint32_t value);
// Request 101400: one byte, the web-proxy validity test.
uint32_t GetWebProxySettings(AppLogic* logic, void* record, size_t size);
// Request 101402: {remember byte, user name of 64, password of 64}; always 0.
uint32_t OnGuiSetWebProxyUsernamePassword(AppLogic* logic, void* record, size_t size);

// Where SET_CONFIGURATION hands the accepted echo-cancellation and gain-control values: the audio
// settings' own request (OnGuiSetAudioSetting), which stores both keys and applies them.
void AppLogicConfigurationApplyAudioSetting(AppLogic* logic, bool echoCancellation,
                                            bool gainControl);

struct AppLogicWebProxyCredentials
{
    uint8_t remember;  // 1: stored; otherwise the web-proxy client's temporary credentials
    char userName[64];
    char password[64];
};

// The private in-events GET_CONFIGURATION (the record goes back as private out-event 200800) and
// SET_CONFIGURATION (applied, nothing sent); both nothing while the library is not started or for
// a record of another size.
void AppLogicOnPrivateGetConfiguration(AppLogic* logic, const void* payload, size_t size);
void AppLogicOnPrivateSetConfiguration(AppLogic* logic, const void* payload, size_t size);
