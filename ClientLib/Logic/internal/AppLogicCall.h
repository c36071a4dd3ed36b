#pragma once
// The call of the client core: the call state machine and its worker threads, the manager's and
// the user's call commands, and the joining of a conference. Everything runs on the event thread
// except the worker threads, the participant callbacks and the timer callbacks, which only set
// flags, wake the join or leave wait, or post events.

#include <stddef.h>
#include <stdint.h>

#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "RuxTime.h"
#include "RuxUri.h"

struct RuxAppParticipant;

// ---- States and the clearing path ----
// The log text of a state ("<Unknown>" for 2 and anything above 10).
const char* AppStateName(uint32_t state);
// The call state the desktop program sees (CALL_STATE's payload).
uint32_t GetClientCallState(uint32_t state);
// Stores the state and sends CALL_STATE, also without a change.
void UpdateState(AppLogic* logic, uint32_t state);
// The first reason of a call wins; in APP_STATE_IDLE nothing is stored.
void SetConferenceEndReason(AppLogic* logic, uint32_t reason);
// Ends the call from any state and tells the desktop program; ends in APP_STATE_IDLE.
void ClearConferenceStatus(AppLogic* logic);
// USER_MESSAGE with a code and an optional text (cut to the record's field).
void AppLogicSendUserMessage(AppLogic* logic, uint32_t code, const char* text);

// ---- Workers ----
bool StartAnswer(AppLogic* logic);
void StopAnswer(AppLogic* logic);
bool StartCalling(AppLogic* logic);
void StopCalling(AppLogic* logic);
bool StartWaitCalling(AppLogic* logic);
void StopWaitCalling(AppLogic* logic);
void StartWaitCallingIfIdle(AppLogic* logic);
bool StartJoin(AppLogic* logic);
void StopJoin(AppLogic* logic);
bool StartLeave(AppLogic* logic);
bool StartCleanup(AppLogic* logic);
bool StartFw(AppLogic* logic);

// ---- Event-thread handlers of the workers' ends and of the participant's disconnect ----
// Internal events 0-6, 8, 11, 29, 30 and 37 (true when the number is one of them).
bool AppLogicHandleCallInternalEvent(AppLogic* logic, uint32_t number, const void* payload,
                                     size_t size);
// The callback event of the router's disconnect (a 32-bit value).
void RemoteDisconnect(AppLogic* logic, const void* payload, size_t size);

// ---- Participant and timer callbacks (other threads) ----
void OnJoinAck(RuxAppParticipant** participant, void* logic);
void OnJoinNAck(RuxAppParticipant** participant, void* logic);
void OnRemoteDisconnect(RuxAppParticipant** participant, uint32_t value, void* logic);
void OnLeaveAck(RuxAppParticipant** participant, void* logic);
void OnRtpSessionConnectivityCheckFailed(RuxAppParticipant** participant, uint32_t value,
                                         void* logic);
void OnJoinTimerExpiry(AppLogic* logic);
void OnLeaveTimerExpiry(AppLogic* logic);

// ---- Call commands (event thread) ----
// The caller's name into out (size bytes) and whether the call is point-to-point.
void ParseInviteSource(const char* source, char* out, size_t size, bool* pointToPoint);
void EmcpInvite(AppLogic* logic, AppEmcpEndpointInviteRequest* request);
void EmcpCancel(AppLogic* logic, AppEmcpEndpointCancelRequest* request);
void EmcpLeave(AppLogic* logic, AppEmcpEndpointLeaveRequest* request);
void EmcpCalling(AppLogic* logic, AppEmcpEndpointCallingRequest* request);
void EmcpReject(AppLogic* logic, AppEmcpEndpointRejectRequest* request);
void EmcpAnswer(AppLogic* logic);
void EmcpDecline(AppLogic* logic);
void Cancel(AppLogic* logic, uint8_t code);
void CancelGuestLogin(AppLogic* logic);
void HandleLowMemory(AppLogic* logic);
void Leave(AppLogic* logic);
void Logout(AppLogic* logic);
// AppLogicStop's end of a call that is still running.
void ForceTerminatecall(AppLogic* logic);
// AppLogicStop's last resort when the call did not become idle: media stopped, workers joined,
// conference cleared.
void AppLogicForceEndCall(AppLogic* logic);
// Joins every worker thread object that still exists (AppLogicStop, once the event thread is
// gone): a worker that ended by itself is otherwise joined only by the next call.
void AppLogicJoinCallWorkers(AppLogic* logic);
// The manager's call events 10-15 (payload: the record's address).
void AppLogicOnEmcpCallEvent(AppLogic* logic, uint32_t event, const void* payload, size_t size);

// ---- Joining ----
// NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS's record.
struct NabroClientPrivateInEventJoinSvcs
{
    char routerHost[257];
    char routerPort[6];
    char conferenceId[257];
    uint8_t secure;
};
void EmcpJoin(AppLogic* logic, AppEmcpEndpointJoinRequest* request);
void JoinSvcs(AppLogic* logic, const NabroClientPrivateInEventJoinSvcs* record);
bool IsNewPortalVersion(AppLogic* logic);
// Hosts of 128 and ports of 8 bytes.
void GetCurrentNabroRouterProxyAddress(AppLogic* logic, char* proxyHost, char* proxyPort);
// 11 both families, 10 only IPv6, 2 otherwise.
uint32_t GetRouterAddressFamily(RuxAllocator* allocator, const char* routerAddress);
bool CreateRuxAppParticipant(AppLogic* logic, const char* userName, const char* displayName,
                             const char* proxyHost, const char* proxyPort);
void DestroyRuxAppParticipant(AppLogic* logic);
// Gives the allocator's free pages back to the system; called once a call's participant or the
// whole framework object is gone.
void LogicReturnFreedMemory(void);
void SetMaxSendReceiveBandWidth(AppLogic* logic);
void ChangeBandwidths(AppLogic* logic, int32_t level);
void SetMaxSendBandwidth(AppLogic* logic, uint32_t bitRate);
// Resets the deferral counter of the manager's join command (tests).
void AppLogicResetJoinDeferrals(void);

// ---- What a call needs of the media framework and the SDK ----
// The join, leave and cleanup threads and the builders reach the media framework object, the
// participant and the socket/timer loop's timers only through this table, so that the unit tests
// can stand in for them. A null entry counts as a failed step.
enum AppLogicParticipantKind : uint32_t
{
    APP_LOGIC_PARTICIPANT_DIRECT = 0,
    APP_LOGIC_PARTICIPANT_SECURE = 1,
    APP_LOGIC_PARTICIPANT_PROXIED = 2,
    APP_LOGIC_PARTICIPANT_SECURE_PROXIED = 3,
};
struct AppLogicParticipantArgs
{
    const char* endpointId;
    const char* displayName;
    uint32_t mediaLowPort;
    uint32_t mediaHighPort;
    const char* proxyHost;
    const char* proxyPort;
    const char* webProxyHost;
    const char* webProxyPort;
    const char* webProxyUser;
    const char* webProxyPassword;
};
enum AppLogicBandwidthStep : uint32_t
{
    APP_LOGIC_BW_RENDERER_RECEIVE = 0,      // the renderer's receive allocation starts here
    APP_LOGIC_BW_SEND_IF_NO_ESTIMATE = 1,   // fixed send bandwidth while adaptation is off
    APP_LOGIC_BW_LOCAL_MAX_SEND = 2,        // the local participant's maximum send bandwidth
    APP_LOGIC_BW_LOCAL_MAX_RECEIVE = 3,     // its maximum receive bandwidth
    APP_LOGIC_BW_UNLIMITED_PIXEL_RATE = 4,  // the renderer's old-portal pixel-rate allocation
    APP_LOGIC_BW_CAPTURER_MAX_VIDEO = 5,    // the capturer's maximum video send bit rate
};
typedef void (*AppLogicTimerExpiry)(AppLogic* logic);
struct AppLogicCallMedia
{
    bool (*createAppObj)(AppLogic* logic);
    void (*destroyAppObj)(AppLogic* logic);
    bool (*startMedia)(AppLogic* logic);
    void (*stopMedia)(AppLogic* logic);
    // Builds the participant with its transports into the media framework object.
    bool (*buildParticipant)(AppLogic* logic, uint32_t kind, const AppLogicParticipantArgs* args);
    // Tears down the participant and its transports (the object keeps its capturer and renderer).
    void (*destroyParticipant)(AppLogic* logic);
    // The participant's settings after its building: callbacks, plug-ins, limits, preferences.
    void (*configureParticipant)(AppLogic* logic);
    // One bandwidth setting of the participant, renderer or capturer (AppLogicBandwidthStep).
    void (*bandwidth)(AppLogic* logic, uint32_t step, uint32_t value);
    bool (*join)(AppLogic* logic, const RuxUri* conferenceUri);
    void (*leave)(AppLogic* logic);
    // A started one-shot timer on the framework loop, or null; stop releases it.
    void* (*startTimer)(AppLogic* logic, RuxTime delay, AppLogicTimerExpiry expiry);
    void (*stopTimer)(AppLogic* logic, void* timer);
    void (*raiseAlarm)(AppLogic* logic, uint32_t alarm, uint32_t value);
    void (*clearAlarm)(AppLogic* logic, uint32_t alarm);
    // The address families a host name resolves to: bit 0 IPv4, bit 1 IPv6.
    uint32_t (*resolveFamilies)(RuxAllocator* allocator, const char* hostAndPort);
    // The capturer's devices (bit 0 microphone, bit 1 camera); the server-side mutes at the
    // join; the names in the video; the participant's settings once the router acknowledged the
    // join (the self-view policy, and no received audio when asked); unbinding capturer and
    // renderer from the participant.
    uint32_t (*capturerDevices)(AppLogic* logic);
    void (*unshareAudio)(AppLogic* logic);
    void (*stopVideo)(AppLogic* logic);
    void (*showParticipantNames)(AppLogic* logic, bool on);
    void (*joinAcknowledged)(AppLogic* logic, bool stopReceivedAudio);
    void (*unbindParticipant)(AppLogic* logic);
};
// The table in force; a null table puts back the core's own.
const AppLogicCallMedia* AppLogicGetCallMedia(void);
void AppLogicSetCallMediaForTest(const AppLogicCallMedia* media);
// The core's own table (entries the framework object does not provide yet are null); the unit
// tests' stand-in defines it in their program instead.
const AppLogicCallMedia* AppLogicDefaultCallMedia(void);
// Tests run work on the event thread as internal event APP_LOGIC_CALL_TEST_EVENT, whose payload
// the hook receives; without a hook the event is ignored.
#define APP_LOGIC_CALL_TEST_EVENT 0x7fff0001u
typedef void (*AppLogicCallTestHook)(AppLogic* logic, const void* payload, size_t size);
void AppLogicSetCallTestHookForTest(AppLogicCallTestHook hook);
