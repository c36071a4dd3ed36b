#pragma once
// The manager's NCAP application requests (BindUser, UnbindUser, MediaControl), the server-side
// mute of microphone and camera, and the BindUser challenge response.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "AppLogicMuteState.h"

struct AppLogic;
struct AppNcapTransaction;

// One media command: the payload of out-event 2200.
struct NabroClientOutEventMediaControl
{
    uint32_t command;      // 0 mute, 1 unmute, 2 silence
    uint32_t mediaType;    // 0 video, 1 application, 2 audio, 3 other
    uint32_t mediaSource;  // 0 local, 1 remote, 2 other
};

// The NCAP client's events 4, 5 and 6 with their transaction; on the event thread.
void OnNcapEvent(AppLogic* logic, uint32_t event, AppNcapTransaction* transaction);
void NcapBindUserRequest(AppLogic* logic, AppNcapTransaction* transaction);
void NcapUnbindUserRequest(AppLogic* logic, AppNcapTransaction* transaction);
void NcapMediaControlRequest(AppLogic* logic, AppNcapTransaction* transaction);
void ProcessMediaCommand(AppLogic* logic, const NabroClientOutEventMediaControl* record);
void SetMicrophoneMuteByServer(AppLogic* logic, bool mute);
void SetVideoMuteByServer(AppLogic* logic, bool mute);

// The response to a challenge with a key (the session password): 2n lower-case hexadecimal
// characters, n the key's length up to 16 and 64 beyond; empty when either is empty. The
// multiplier is the handshake's (the configuration store's "BindUser Challenge Multiplier").
std::string fnXorChallengeResponse(const char* challenge, const char* key, uint8_t multiplier);
// The same with the multiplier of the logic's configuration store; logs the adjusted challenge
// (DEBUG) and, for an empty challenge or key, the ERROR.
std::string BuildNcapChallengeResponse(AppLogic* logic, const char* challenge, const char* key);

void LogicRequestGenerateAuthToken(AppLogic* logic);
// GetPortalPrefix (only in the certificate login, login type 4) and GetPortalFeatures with the
// session's portal, user and password.
void LogicRequestPortalPrefix(AppLogic* logic);
void LogicRequestPortalFeatures(AppLogic* logic);
// Queues the link-endpoint request of the signed-in user after a guest session; false (with its
// INFO line) without a stored portal, user or password.
bool LogicReconnectSignedInUser(AppLogic* logic);

// The bind wait: on registration without an access key while idle and Registered, a thread waits
// "BindUser Wait Timeout" seconds for BindUser or UnbindUser. Every thread posts internal event 24
// with its record on the way out; LogicBindUserTimeout joins and frees it and acts on a timeout.
void LogicStartBindUserWait(AppLogic* logic);
// Ends the wait (BindUser, UnbindUser, the sign-off): clears `bindUserWaitPending` and wakes a
// waiting thread, which then ends and is joined by the event thread.
void NcapEndBindWait(AppLogic* logic);
void MonitorBindUserFromPortal(AppLogic* logic);
void LogicBindUserTimeout(AppLogic* logic, const void* payload, size_t size);
// After the event thread ended: joins and frees the monitors whose end it never took; answers
// how many.
size_t NcapJoinBindUserMonitors(AppLogic* logic);
