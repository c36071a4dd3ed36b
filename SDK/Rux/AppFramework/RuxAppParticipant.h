#pragma once
// RuxAppParticipant: the conference endpoint of the application framework. One object owns the
// SCIP signaling stack with its listeners, the local participant with its media session, the
// offered video and audio codec lists, the three media connections (video, audio, application
// share), the statistics window of the local participant and the echo suppressor the capturer
// uses. It answers every incoming call by itself, asks for a static view of every call it
// answers or connects, and chooses the audio codec of the audio source.
//
// The record comes from the default allocator and is reached through a handle (a pointer the
// caller stores); every operation takes the handle's address, which is also what the application
// callbacks receive. Callbacks arrive on the media-client and signaling threads; the participant
// keeps no lock: the connection states are single words written from those threads.

#include <atomic>

#include "RuxAudioAES.h"
#include "RuxClientStatisticsDialog.h"
#include "RuxLocalParticipant.h"
#include "RuxMedia.h"
#include "RuxScipSignalingStack.h"
#include "RuxTransportAddress.h"
#include "RuxUri.h"

struct RuxAppParticipant;
struct RuxCryptoPlugIn;

typedef void (*RuxAppParticipantCallback)(RuxAppParticipant** handle, void* userData);
typedef void (*RuxAppParticipantRemoteDisconnectCallback)(RuxAppParticipant** handle, bool flag,
                                                          void* userData);
typedef void (*RuxAppParticipantValueCallback)(RuxAppParticipant** handle, uint32_t value,
                                               void* userData);

// DSCP values per kind; a media value is applied only when it lies in 0..63.
struct RuxAppDscpValues
{
    int32_t audio;
    int32_t video;
    int32_t app;
    int32_t message;
    int32_t text;
    int32_t oam;  // not used by the participant
    int32_t signaling;
};

// Connectivity of one media kind.
enum
{
    RUX_APP_CONN_STATE_NOT_CONNECTED = 0,
    RUX_APP_CONN_STATE_CHECK_FAILED = 1,
    RUX_APP_CONN_STATE_CONNECTED = 2,
};

// Error codes of RuxAppParticipantConstructEx.
enum
{
    RUX_APP_PARTICIPANT_OK = 0,
    RUX_APP_PARTICIPANT_NO_STACK = 1,  // stack not built or a listener not added
    RUX_APP_PARTICIPANT_NO_MEDIA_SESSION = 2,
    RUX_APP_PARTICIPANT_NO_LOCAL = 3,      // local participant not built otherwise
    RUX_APP_PARTICIPANT_NO_INTERFACE = 4,  // a media connection found no network interface
    RUX_APP_PARTICIPANT_REFUSED = 5,       // the media session refused a media connection
    RUX_APP_PARTICIPANT_CONNECTION = 6,    // a media connection failed otherwise
    RUX_APP_PARTICIPANT_NOT_STARTED = 7,   // the stack could not be started
    RUX_APP_PARTICIPANT_NO_MEMORY = 8,     // also: the statistics window could not be built
};

struct RuxAppParticipant
{
    RuxScipSignalingStack signalingStack;
    RuxVector_RuxMedia videoCodecs;  // offered on the video and application connections
    RuxVector_RuxMedia audioCodecs;
    RuxLocalParticipant localParticipant;  // its callback user data is the handle's address
    RuxClientStatisticsDialog statisticsDialog;
    std::atomic<RuxAppParticipantCallback> onJoinAck;
    std::atomic<RuxAppParticipantCallback> onJoinNack;
    std::atomic<RuxAppParticipantRemoteDisconnectCallback> onRemoteDisconnect;
    std::atomic<RuxAppParticipantCallback> onLeaveAck;
    std::atomic<RuxAppParticipantValueCallback> onNotify;
    std::atomic<RuxAppParticipantValueCallback> onConnectivityFailed;
    RuxAudioAES* echoSuppressor;
    uint32_t audioMode;  // 1 caps the preferred redundant-audio clock rate at 16000 Hz
    std::atomic<uint32_t> audioConnState;
    std::atomic<uint32_t> videoConnState;
    std::atomic<uint32_t> appConnState;
    void* userData;
};

// Builds the participant into *handle; 0 on success, else an error code above with *handle null
// and nothing left behind. mediaAddresses may be null (the local participant then finds
// addresses itself); stunServer and cryptoPlugIn may be null. A listen address in active mode
// opens no listener: the stack only connects out from it (error 1 when its transport would bind
// a port for it all the same).
int RuxAppParticipantConstructEx(RuxAppParticipant** handle, const char* displayName,
                                 const RuxUri* scipUri,
                                 const RuxVector_RuxTransportAddress* listenAddresses,
                                 const RuxVector_RuxTransportAddress* mediaAddresses, bool useIce,
                                 const char* stunServer, uint32_t audioMode, bool dscpEnabled,
                                 const RuxAppDscpValues* dscpValues, RuxCryptoPlugIn* cryptoPlugIn,
                                 void* userData);
// Listens for SCIP over "TCP" on the IPv4 any address with port, serving "scip:host:port". The
// media sockets take mediaInterface (an IP address text; null: every interface) and ports in
// minPort..maxPort (0..65535: any). The handle, or null.
RuxAppParticipant** RuxAppParticipantConstructWithMediaPortRange(
    RuxAppParticipant** handle, const char* displayName, const char* host, uint16_t port,
    const char* mediaInterface, uint16_t minPort, uint16_t maxPort, const char* stunServer,
    void* userData);
RuxAppParticipant** RuxAppParticipantConstruct(RuxAppParticipant** handle, const char* displayName,
                                               const char* host, uint16_t port,
                                               const char* mediaInterface, const char* stunServer,
                                               void* userData);
// Destructs and frees the participant; *handle becomes null. A shown statistics window is closed
// first (waiting for its own thread when it has one), so it must not be called from the window's
// thread.
void RuxAppParticipantDestruct(RuxAppParticipant** handle);

bool RuxAppParticipantJoin(RuxAppParticipant** handle, const RuxUri* conferenceUri);
void RuxAppParticipantLeave(RuxAppParticipant** handle);
RuxLocalParticipant* RuxAppParticipantGetLocalParticipant(RuxAppParticipant** handle);
// The entries of the conference's participant list, the client's own included (0 outside a
// conference call).
size_t RuxAppParticipantGetParticipantListSize(RuxAppParticipant** handle);
void* RuxAppParticipantGetUserData(RuxAppParticipant** handle);
bool RuxAppParticipantRegisterEncoderPlugIn(RuxAppParticipant** handle, const char* codecName,
                                            const RuxEncoderPlugInOps* ops, void* userData);
bool RuxAppParticipantRegisterDecoderPlugIn(RuxAppParticipant** handle, const char* codecName,
                                            const RuxDecoderPlugInOps* ops, void* userData);

void RuxAppParticipantSetJoinAckCallback(RuxAppParticipant** handle, RuxAppParticipantCallback);
void RuxAppParticipantSetJoinNackCallback(RuxAppParticipant** handle, RuxAppParticipantCallback);
void RuxAppParticipantSetRemoteDisconnectCallback(RuxAppParticipant** handle,
                                                  RuxAppParticipantRemoteDisconnectCallback);
void RuxAppParticipantSetLeaveAckCallback(RuxAppParticipant** handle, RuxAppParticipantCallback);
void RuxAppParticipantSetNotifyCallback(RuxAppParticipant** handle, RuxAppParticipantValueCallback);
void RuxAppParticipantSetConnectivityFailedCallback(RuxAppParticipant** handle,
                                                    RuxAppParticipantValueCallback);

// Shows the statistics window of the local participant (RuxClientStatisticsDialogShow: from any
// thread, returns at once); nothing for a null handle or record.
void RuxAppParticipantShowStatistics(RuxAppParticipant** handle);

// Letters, digits and "_.+-" only, in both texts.
bool RuxAppParticipantAddIdentification(RuxAppParticipant** handle, const char* name,
                                        const char* version);
// Applies the media values (not the signaling one); nothing for a null handle or record.
void RuxAppParticipantSetDscp(RuxAppParticipant** handle, const RuxAppDscpValues* dscpValues);

// Echo suppressor access; a null handle or record has no suppressor (null, false, nothing, 0).
RuxAudioAES* RuxAppParticipantGetEchoSuppressor(RuxAppParticipant** handle);
bool RuxAppParticipantEnableEchoSuppressor(RuxAppParticipant** handle);
bool RuxAppParticipantDisableEchoSuppressor(RuxAppParticipant** handle);
bool RuxAppParticipantIsEchoSuppressorOn(RuxAppParticipant** handle);
void RuxAppParticipantResetEchoSuppressor(RuxAppParticipant** handle, uint32_t value);
int32_t RuxAppParticipantGetEchoLevel(RuxAppParticipant** handle);
