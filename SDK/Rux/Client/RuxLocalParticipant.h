#pragma once
// RuxLocalParticipant: the local endpoint of calls. One participant lives for the whole run: the
// application constructs it with the signaling stack, adds its media connections and codec
// plug-ins, fills its callback table and uses it for every call in turn. It embeds the media
// session that carries the RTP media of all calls, keeps the local sources and announces them,
// with the media connections, in its capabilities, and chooses the codec of each local source
// from what the far end offers.
//
// Ownership: the participant owns its media session, containers and strings, holds one reference
// of every added local source and of the signaling session of the current call. It does not own
// the signaling stack, the user data or the attached capturer and renderer objects. Every
// allocation comes from the allocator given at construction.
//
// Threads: the application's threads, the signaling stack's thread, the conference's delivery and
// the media session's threads (socket/timer loop, encoder and decoder threads) enter it. The
// participant lock (recursive) guards the call fields, the list of local sources, the next source
// id and additions to the identification list; it is held only for short decisions: no callback,
// signaling call or media-session call is made while it is held. The generic-data map and the far
// end's id set have a lock each. Callback slots are atomics: setting one from one thread while
// another invokes it is safe; a slot's function must stay callable until it is replaced.
// The selected-list size is applied on the participant's own worker ("ListSize"), never on the
// setting thread: the renderer sets it while it shows a decoded picture, holding that decoder's
// lock, and the conference delivers change lists on the thread that applies the size; a delivery
// may remove a source and destroy its decoder, which takes (and waits for) that lock.
//
// Log category "RuxClient".

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "RuxClientMediaSession.h"
#include "RuxGenericData.h"
#include "RuxIdentity.h"
#include "RuxLocalSource.h"
#include "RuxRemoteParticipant.h"
#include "RuxSignalingPeer.h"
#include "RuxSignalingStack.h"
#include "RuxThreadPool.h"
#include "RuxUri.h"

struct RuxCall;
struct RuxClientConference;
struct RuxClientConferenceSelectionEntry;
struct RuxLocalParticipant;
struct RuxRemoteParticipant;
struct RuxRemoteSource;

// Call states (the log names are the enumerators without the prefix).
typedef uint32_t RuxLocalParticipantCallState;
enum
{
    RUX_LOCALPARTICIPANTCALLSTATE_IDLE = 0,
    RUX_LOCALPARTICIPANTCALLSTATE_AUTHORIZING = 1,
    RUX_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER = 2,
    RUX_LOCALPARTICIPANTCALLSTATE_DELAYANSWER = 3,
    RUX_LOCALPARTICIPANTCALLSTATE_CONNECTING = 4,
    RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED = 5,
    RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING = 6,
    RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED = 7,
};

// Error codes of RuxLocalParticipantConstruct.
enum
{
    RUX_LOCALPARTICIPANT_CONSTRUCTED = 0,
    RUX_LOCALPARTICIPANT_NO_MEDIA_SESSION = 1,
    RUX_LOCALPARTICIPANT_CONSTRUCTION_FAILED = 2,
};

// Results of RuxLocalParticipantAddLocalSource.
enum
{
    RUX_LOCALPARTICIPANT_SOURCE_ADDED = 0,
    RUX_LOCALPARTICIPANT_SOURCE_NO_CONNECTION = 1,
    RUX_LOCALPARTICIPANT_SOURCE_DUPLICATE = 2,
    RUX_LOCALPARTICIPANT_SOURCE_NO_SENDER = 3,
    RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY = 4,
};

// Results of RuxLocalParticipantAddMediaConnection.
enum
{
    RUX_LOCALPARTICIPANT_CONNECTION_ADDED = 0,
    RUX_LOCALPARTICIPANT_CONNECTION_NOT_AVPF = 2,
    RUX_LOCALPARTICIPANT_CONNECTION_NO_ADDRESS = 3,
    RUX_LOCALPARTICIPANT_CONNECTION_REFUSED = 4,
    RUX_LOCALPARTICIPANT_CONNECTION_NO_EXTENSIONS = 5,
};

// ---- The callback table (slot order; userData is always the last argument) ----
typedef void (*RuxLocalParticipantIncomingCallCallback)(RuxLocalParticipant*, RuxCall* call,
                                                        uint8_t conference, void* userData);
typedef void (*RuxLocalParticipantCallConnectedCallback)(RuxLocalParticipant*, uint8_t conference,
                                                         void* userData);
typedef void (*RuxLocalParticipantCallEndedCallback)(RuxLocalParticipant*, uint32_t zero,
                                                     uint32_t reason, void* userData);
// Slots 3, 4 and 14 (4 and 14 are never invoked).
typedef void (*RuxLocalParticipantNoticeCallback)(RuxLocalParticipant*, void* userData);
typedef void (*RuxLocalParticipantParticipantCallback)(RuxLocalParticipant*,
                                                       RuxRemoteParticipant* remote,
                                                       void* userData);
typedef void (*RuxLocalParticipantRemoteSourceCallback)(RuxLocalParticipant*,
                                                        RuxRemoteParticipant* remote,
                                                        RuxRemoteSource* source, void* userData);
typedef void (*RuxLocalParticipantRemoteSourceDestroyedCallback)(RuxLocalParticipant*,
                                                                 RuxRemoteParticipant* remote,
                                                                 void* sourceAppData,
                                                                 void* userData);
typedef void (*RuxLocalParticipantLocalSourceShowCallback)(RuxLocalParticipant*,
                                                           RuxLocalSource* source, uint32_t width,
                                                           uint32_t height, uint32_t frameRate,
                                                           void* userData);
typedef void (*RuxLocalParticipantLocalSourceHideCallback)(RuxLocalParticipant*,
                                                           RuxLocalSource* source, void* userData);
typedef void (*RuxLocalParticipantSelectionChangedCallback)(
    RuxLocalParticipant*, const RuxClientConferenceSelectionEntry* entries,
    const uint32_t* oldGenerations, const uint32_t* newGenerations, uint32_t count,
    uint32_t selectedCount, void* userData);
// The index of the preferred candidate; any value not below the list's size means none.
typedef uint32_t (*RuxLocalParticipantChooseCodecCallback)(RuxLocalParticipant*,
                                                           RuxLocalSource* source,
                                                           const RuxVector_RuxMedia* candidates,
                                                           void* userData);
typedef void (*RuxLocalParticipantEncoderCallback)(RuxLocalParticipant*, RuxLocalSource* source,
                                                   RuxEncoder* encoder, void* userData);
typedef void (*RuxLocalParticipantDecoderCallback)(RuxLocalParticipant*, RuxRemoteSource* source,
                                                   RuxDecoder* decoder, void* userData);
typedef void (*RuxLocalParticipantMediaReceivedCallback)(RuxLocalParticipant*,
                                                         RuxRemoteSource* source,
                                                         RuxFrameBase* frame, void* userData);
typedef void (*RuxLocalParticipantSocketErrorCallback)(RuxLocalParticipant*, const char* status,
                                                       uint8_t isRtcp, uint8_t flag,
                                                       void* userData);
// True consumes the packet: the media session does not dispatch it.
typedef bool (*RuxLocalParticipantRtpReceivedCallback)(RuxLocalParticipant*,
                                                       const RuxRtpHeader* header,
                                                       const RuxDataBuffer* payload, uint8_t flag,
                                                       void* userData);
typedef void (*RuxLocalParticipantConferenceGenericDataCallback)(RuxLocalParticipant*,
                                                                 const char* senderUri,
                                                                 const char* dataId,
                                                                 const char* content,
                                                                 void* userData);
// sourceType 5 when unknown.
typedef void (*RuxLocalParticipantConnectivityFailedCallback)(RuxLocalParticipant*,
                                                              uint32_t sourceType, void* userData);

// An incoming call as the application sees it: the session (one reference), the far end's URI and
// display name and the conference URIs of the offer. The application copies it to answer after
// its incoming-call callback has returned.
struct RuxCall
{
    RuxSignalingPeer* session;
    RuxUri remoteUri;
    bool hasRemoteUri;  // false when the far end's URI could not be read
    RuxString remoteName;
    RuxStringVector conferenceUris;
};

// Null when a part cannot be copied (nothing left built).
RuxCall* RuxCallConstructCopy(RuxCall* call, const RuxCall* other);
void RuxCallDestruct(RuxCall* call);
// Null when the far end's URI could not be read.
const RuxUri* RuxCallGetRemoteUri(const RuxCall* call);
const char* RuxCallGetRemoteName(const RuxCall* call);
const RuxStringVector* RuxCallGetConferenceUris(const RuxCall* call);

// The listener the signaling stack calls; it finds its participant through owner.
struct RuxLocalParticipantListener
{
    RuxSignalingPeerListener base;  // first: the stack passes &base
    RuxLocalParticipant* owner;
};

struct RuxLocalParticipantCallbacks
{
    std::atomic<RuxLocalParticipantIncomingCallCallback> incomingCall;                    // 0
    std::atomic<RuxLocalParticipantCallConnectedCallback> callConnected;                  // 1
    std::atomic<RuxLocalParticipantCallEndedCallback> callEnded;                          // 2
    std::atomic<RuxLocalParticipantNoticeCallback> conferenceJoined;                      // 3
    std::atomic<RuxLocalParticipantNoticeCallback> slot4;                                 // 4
    std::atomic<RuxLocalParticipantParticipantCallback> participantAdded;                 // 5
    std::atomic<RuxLocalParticipantParticipantCallback> participantRemoved;               // 6
    std::atomic<RuxLocalParticipantParticipantCallback> participantUpdated;               // 7
    std::atomic<RuxLocalParticipantRemoteSourceCallback> remoteSourceAdded;               // 8
    std::atomic<RuxLocalParticipantRemoteSourceCallback> remoteSourceRemoved;             // 9
    std::atomic<RuxLocalParticipantRemoteSourceCallback> remoteSourceUpdated;             // 10
    std::atomic<RuxLocalParticipantRemoteSourceDestroyedCallback> remoteSourceGone;       // 11
    std::atomic<RuxLocalParticipantLocalSourceShowCallback> localSourceShow;              // 12
    std::atomic<RuxLocalParticipantLocalSourceHideCallback> localSourceHide;              // 13
    std::atomic<RuxLocalParticipantNoticeCallback> slot14;                                // 14
    std::atomic<RuxLocalParticipantSelectionChangedCallback> selectionChanged;            // 15
    std::atomic<RuxLocalParticipantChooseCodecCallback> chooseCodec;                      // 16
    std::atomic<RuxLocalParticipantEncoderCallback> encoderCreated;                       // 17
    std::atomic<RuxLocalParticipantEncoderCallback> encoderDestroyed;                     // 18
    std::atomic<RuxLocalParticipantDecoderCallback> decoderCreated;                       // 19
    std::atomic<RuxLocalParticipantDecoderCallback> decoderDestroyed;                     // 20
    std::atomic<RuxLocalParticipantMediaReceivedCallback> mediaReceived;                  // 21
    std::atomic<RuxLocalParticipantSocketErrorCallback> socketError;                      // 22
    std::atomic<RuxLocalParticipantRtpReceivedCallback> rtpReceived;                      // 23
    std::atomic<RuxLocalParticipantConferenceGenericDataCallback> conferenceGenericData;  // 24
    std::atomic<RuxLocalParticipantConnectivityFailedCallback> connectivityFailed;        // 25
};

struct RuxLocalParticipant
{
    RuxAllocator* allocator;
    RuxVector_RuxUri localUris;  // never empty after construction
    bool uriGiven;
    RuxUri* uri;  // the first element of localUris
    RuxString name;
    RuxMutex mutex;
    RuxClientMediaSession mediaSession;     // its user data is the participant
    RuxVector_RuxLocalSource localSources;  // under mutex; one reference each
    RuxVector_RuxIdentity identities;       // additions under mutex
    RuxMutex genericDataLock;
    RuxGenericDataMap genericDataMap;  // under genericDataLock
    RuxMutex peerGenericDataLock;
    RuxGenericDataIdSet peerGenericDataIds;  // under peerGenericDataLock
    uint32_t state;                          // under mutex
    RuxSignalingPeer* session;               // under mutex; one reference, or null
    RuxString conferenceId;
    RuxString endpointId;    // replaced without a lock, before the first call
    char uriText[257] = {};  // under mutex: the text form of its URI its owner stored
    RuxClientConference* conference;
    RuxClientConference* previousConference;
    RuxRemoteParticipant* peer;  // under mutex; handle storage from allocator, or null
    uint32_t nextSourceId;       // under mutex
    bool conferenceMode;         // under mutex
    std::atomic<bool> mediaResetPending;
    int32_t callRefs;  // under mutex, as are the four fields below
    bool waitingForConf;
    bool waitingForSession;
    bool endReasonValid;
    uint32_t endReason;
    uint32_t unknownSources;  // under mutex: sources claimed from unknown SSRCs in this call
    bool unknownSourcesWarned;
    RuxSemaphore resetGate;
    // Signalled at the end of every reset, so that destruction can wait for one running elsewhere.
    std::mutex idleLock;
    std::condition_variable idleCondition;
    bool resetting;  // under idleLock: a reset has begun and not yet ended
    RuxSignalingPeerListenerOps listenerOps;
    RuxLocalParticipantListener listener;
    RuxSignalingStack* signalingStack;  // not owned
    RuxLocalParticipantCallbacks callbacks;
    void* userData;
    std::atomic<void*> capturerData;
    std::atomic<void*> rendererData;
    // The selected-list size waiting for the worker, which takes it under mutex and applies the
    // newest one; sizes set while a run is queued only replace it.
    uint64_t requestedListSize;  // under mutex, as are the three flags below
    bool listSizeQueued;
    bool listSizeApplying;       // the worker is handing a size to the conference
    bool listSizeClosed;         // destruction began: nothing is queued any more
    RuxThreadPool listSizePool;  // no worker until the first size is set
};

// ---- Construction and destruction ----
// The participant in its storage, or null with *errorCode 1 when the media session could not be
// built and 2 for every other failure (nothing left built). Without a URI every local URI of the
// stack is the participant's. stunServer and cryptoPlugIn may be null; the timer manager (the
// socket/timer loop's) and the plug-in must outlive the participant.
RuxLocalParticipant* RuxLocalParticipantConstruct(
    RuxLocalParticipant* participant, const char* name, RuxSignalingStack* stack, const RuxUri* uri,
    bool useIce, const char* stunServer, RuxTimerManager* timerManager,
    RuxCryptoPlugIn* cryptoPlugIn, void* userData, RuxAllocator* allocator, int32_t* errorCode);
RuxLocalParticipant* RuxLocalParticipantConstructWithCrypto(
    RuxLocalParticipant* participant, const char* name, RuxSignalingStack* stack, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxCryptoPlugIn* cryptoPlugIn,
    void* userData, RuxAllocator* allocator, int32_t* errorCode);
RuxLocalParticipant* RuxLocalParticipantConstructPlain(RuxLocalParticipant* participant,
                                                       const char* name, RuxSignalingStack* stack,
                                                       bool useIce, const char* stunServer,
                                                       RuxTimerManager* timerManager,
                                                       void* userData, RuxAllocator* allocator,
                                                       int32_t* errorCode);
// Drops the reference of every local source (the application's handles stay valid, their sender
// gone) and destroys the media session and everything else the participant owns.
void RuxLocalParticipantDestruct(RuxLocalParticipant* participant);

// ---- Plain accessors ----
const RuxUri* RuxLocalParticipantGetUri(RuxLocalParticipant* participant);
// Moves the listener's registration to the URI, which becomes the participant's first; true.
bool RuxLocalParticipantSetUri(RuxLocalParticipant* participant, const RuxUri* uri);
const char* RuxLocalParticipantGetName(RuxLocalParticipant* participant);
// False (the old name kept) when the text cannot be copied.
bool RuxLocalParticipantSetName(RuxLocalParticipant* participant, const char* name);
// The text form of the participant's URI as its owner stored it, cut to 256 characters ("" until
// stored); the getter copies it into out (size bytes, always terminated when size > 0).
void RuxLocalParticipantSetUriText(RuxLocalParticipant* participant, const char* text);
void RuxLocalParticipantGetUriText(RuxLocalParticipant* participant, char* out, size_t size);
bool RuxLocalParticipantIsLocalUri(RuxLocalParticipant* participant, const RuxUri* uri);
// Under the lock: in CONNECTED stores the conference mode and answers true; otherwise false.
bool RuxLocalParticipantGetConferenceMode(RuxLocalParticipant* participant, bool* conferenceMode);
void RuxLocalParticipantSetCapturerData(RuxLocalParticipant* participant, void* data);
void* RuxLocalParticipantGetCapturerData(RuxLocalParticipant* participant);
void RuxLocalParticipantSetRendererData(RuxLocalParticipant* participant, void* data);
void* RuxLocalParticipantGetRendererData(RuxLocalParticipant* participant);
RuxClientMediaSession* RuxLocalParticipantGetMediaSession(RuxLocalParticipant* participant);
// The signaling session of the current call with one reference for the caller, or null.
RuxSignalingPeer* RuxLocalParticipantGetSession(RuxLocalParticipant* participant);

// ---- Callback setters (each only stores the pointer) ----
void RuxLocalParticipantSetIncomingCallCallback(RuxLocalParticipant*,
                                                RuxLocalParticipantIncomingCallCallback);
void RuxLocalParticipantSetCallConnectedCallback(RuxLocalParticipant*,
                                                 RuxLocalParticipantCallConnectedCallback);
void RuxLocalParticipantSetCallEndedCallback(RuxLocalParticipant*,
                                             RuxLocalParticipantCallEndedCallback);
void RuxLocalParticipantSetConferenceJoinedCallback(RuxLocalParticipant*,
                                                    RuxLocalParticipantNoticeCallback);
void RuxLocalParticipantSetSlot4Callback(RuxLocalParticipant*, RuxLocalParticipantNoticeCallback);
void RuxLocalParticipantSetParticipantAddedCallback(RuxLocalParticipant*,
                                                    RuxLocalParticipantParticipantCallback);
void RuxLocalParticipantSetParticipantRemovedCallback(RuxLocalParticipant*,
                                                      RuxLocalParticipantParticipantCallback);
void RuxLocalParticipantSetParticipantUpdatedCallback(RuxLocalParticipant*,
                                                      RuxLocalParticipantParticipantCallback);
void RuxLocalParticipantSetRemoteSourceAddedCallback(RuxLocalParticipant*,
                                                     RuxLocalParticipantRemoteSourceCallback);
void RuxLocalParticipantSetRemoteSourceRemovedCallback(RuxLocalParticipant*,
                                                       RuxLocalParticipantRemoteSourceCallback);
void RuxLocalParticipantSetRemoteSourceUpdatedCallback(RuxLocalParticipant*,
                                                       RuxLocalParticipantRemoteSourceCallback);
void RuxLocalParticipantSetRemoteSourceDestroyedCallback(
    RuxLocalParticipant*, RuxLocalParticipantRemoteSourceDestroyedCallback);
void RuxLocalParticipantSetLocalSourceShowCallback(RuxLocalParticipant*,
                                                   RuxLocalParticipantLocalSourceShowCallback);
void RuxLocalParticipantSetLocalSourceHideCallback(RuxLocalParticipant*,
                                                   RuxLocalParticipantLocalSourceHideCallback);
void RuxLocalParticipantSetSlot14Callback(RuxLocalParticipant*, RuxLocalParticipantNoticeCallback);
void RuxLocalParticipantSetSelectionChangedCallback(RuxLocalParticipant*,
                                                    RuxLocalParticipantSelectionChangedCallback);
void RuxLocalParticipantSetChooseCodecCallback(RuxLocalParticipant*,
                                               RuxLocalParticipantChooseCodecCallback);
void RuxLocalParticipantSetEncoderCreatedCallback(RuxLocalParticipant*,
                                                  RuxLocalParticipantEncoderCallback);
void RuxLocalParticipantSetEncoderDestroyedCallback(RuxLocalParticipant*,
                                                    RuxLocalParticipantEncoderCallback);
void RuxLocalParticipantSetDecoderCreatedCallback(RuxLocalParticipant*,
                                                  RuxLocalParticipantDecoderCallback);
void RuxLocalParticipantSetDecoderDestroyedCallback(RuxLocalParticipant*,
                                                    RuxLocalParticipantDecoderCallback);
void RuxLocalParticipantSetMediaReceivedCallback(RuxLocalParticipant*,
                                                 RuxLocalParticipantMediaReceivedCallback);
void RuxLocalParticipantSetSocketErrorCallback(RuxLocalParticipant*,
                                               RuxLocalParticipantSocketErrorCallback);
void RuxLocalParticipantSetRtpReceivedCallback(RuxLocalParticipant*,
                                               RuxLocalParticipantRtpReceivedCallback);
void RuxLocalParticipantSetConferenceGenericDataCallback(
    RuxLocalParticipant*, RuxLocalParticipantConferenceGenericDataCallback);
void RuxLocalParticipantSetConnectivityFailedCallback(
    RuxLocalParticipant*, RuxLocalParticipantConnectivityFailedCallback);

// ---- Local sources ----
// 0 added, 1 no media connection for the type, 2 already registered, 3 no sender, 4 no memory.
// The ids are given before the media session is asked, so they advance also when it refuses.
uint32_t RuxLocalParticipantAddLocalSource(RuxLocalParticipant* participant,
                                           RuxLocalSource* source);
// Always true; a source that was never added unregisters nothing.
bool RuxLocalParticipantRemoveLocalSource(RuxLocalParticipant* participant, RuxLocalSource* source);
// Appends a copy of every added handle, in the order of adding.
void RuxLocalParticipantGetLocalSources(RuxLocalParticipant* participant,
                                        RuxVector_RuxLocalSource* sources);
bool RuxLocalParticipantFindLocalSource(RuxLocalParticipant* participant, uint32_t sourceId,
                                        RuxLocalSource* out);
void RuxLocalParticipantGetLocalSourceDescriptions(RuxLocalParticipant* participant,
                                                   RuxVector_RuxSource* sources);

// ---- Endpoint id and identification list ----
// Replaces the endpoint id; 0 (1 when the text cannot be copied).
int32_t RuxLocalParticipantSetEndpointId(RuxLocalParticipant* participant, const char* id);
const char* RuxLocalParticipantGetEndpointId(RuxLocalParticipant* participant);
// Appends the pair when both are valid tokens; false (list unchanged) otherwise.
bool RuxLocalParticipantAddIdentification(RuxLocalParticipant* participant, const char* name,
                                          const char* version);
// Letters, digits and "_.+-" only; the empty text is valid.
bool RuxLocalParticipantIsValidIdentificationToken(const char* token);
// A copy of the identification list appended to out.
bool RuxLocalParticipantGetIdentities(RuxLocalParticipant* participant, RuxVector_RuxIdentity* out);

// ---- Media connections, capabilities and codec selection ----
// Appends the host addresses of the interfaces for the "UDP" transport and then for the "TCP"
// one (loopback and address-less interfaces have none); false when either transport is not
// registered, the enumeration fails or no address results.
bool RuxLocalParticipantBuildHostAddresses(RuxVector_RuxTransportAddress* addresses,
                                           RuxAllocator* allocator);
uint32_t RuxLocalParticipantAddMediaConnection(RuxLocalParticipant* participant,
                                               const RuxConnection* connection);
bool RuxLocalParticipantRemoveMediaConnection(RuxLocalParticipant* participant, RuxSourceType type);
bool RuxLocalParticipantUpdateConnections(RuxLocalParticipant* participant,
                                          const RuxSourceType* types,
                                          const RuxConnection* connections, size_t count);
bool RuxLocalParticipantUpdateConnection(RuxLocalParticipant* participant, RuxSourceType type,
                                         const RuxConnection* connection);
bool RuxLocalParticipantSetConnectionIndex(RuxLocalParticipant* participant, RuxSourceType type,
                                           uint32_t slot);
bool RuxLocalParticipantGetLocalConnections(RuxLocalParticipant* participant,
                                            RuxVector_RuxConnection* connections);
// Sends the local capabilities on the current session, when there is one; true.
bool RuxLocalParticipantSendCapabilities(RuxLocalParticipant* participant);
bool RuxLocalParticipantSendCapabilitiesOn(RuxLocalParticipant* participant,
                                           RuxSignalingPeer* session);
// Chooses the codec of every local source from the far end's connections.
void RuxLocalParticipantSelectCodecs(RuxLocalParticipant* participant,
                                     const RuxVector_RuxConnection* remotes);

// ---- Forwarders to the media session ----
// A new value reallocates the send bandwidth at once.
void RuxLocalParticipantSetMaxSendBandwidth(RuxLocalParticipant* participant, uint32_t bps);
uint32_t RuxLocalParticipantGetMaxSendBandwidth(RuxLocalParticipant* participant);
void RuxLocalParticipantSetMaxReceiveBandwidth(RuxLocalParticipant* participant, uint32_t bps);
uint32_t RuxLocalParticipantGetMaxReceiveBandwidth(RuxLocalParticipant* participant);
uint32_t RuxLocalParticipantGetReceiveBandwidthLimit(RuxLocalParticipant* participant);
bool RuxLocalParticipantSetSendBandwidthIfNoEstimate(RuxLocalParticipant* participant,
                                                     uint32_t bps);
uint32_t RuxLocalParticipantGetAvailableSendBandwidth(RuxLocalParticipant* participant);
uint32_t RuxLocalParticipantGetAvailableReceiveBandwidth(RuxLocalParticipant* participant);
bool RuxLocalParticipantIsAbaSendEnabled(RuxLocalParticipant* participant);
void RuxLocalParticipantEnableAbaSend(RuxLocalParticipant* participant);
void RuxLocalParticipantDisableAbaSend(RuxLocalParticipant* participant);
bool RuxLocalParticipantIsAbaReceiveEnabled(RuxLocalParticipant* participant);
void RuxLocalParticipantEnableAbaReceive(RuxLocalParticipant* participant);
void RuxLocalParticipantDisableAbaReceive(RuxLocalParticipant* participant);
uint32_t RuxLocalParticipantGetAbaLossEventRate(RuxLocalParticipant* participant);
// The receive rate (bit/s) the far end reported in its last bandwidth feedback; 0 before one.
uint32_t RuxLocalParticipantGetAbaFeedbackReceiveRate(RuxLocalParticipant* participant);
uint32_t RuxLocalParticipantGetSendBitRate(RuxLocalParticipant* participant, RuxSourceType type);
// 5: the sum over the types that have a media connection.
uint32_t RuxLocalParticipantGetReceiveBitRate(RuxLocalParticipant* participant, RuxSourceType type);
// As RuxClientMediaSessionGetSendStatistics: available bandwidth, last target, offered,
// retransmitted and sent rates of the type's shaper slot, and its NORM queue's delay of which and
// kind.
void RuxLocalParticipantGetSendStatistics(RuxLocalParticipant* participant, RuxSourceType type,
                                          uint32_t which, uint32_t kind, uint32_t* available,
                                          uint32_t* target, uint32_t* offered,
                                          uint32_t* retransmitted, uint32_t* sent,
                                          uint32_t* queueFigure);
// Results of RuxLocalParticipantGetShaperStatistics.
enum
{
    RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_READ = RUX_CLIENT_QUEUE_STATS_READ,
    // Audio, text, message or a type above 4.
    RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_NO_SHAPER = RUX_CLIENT_QUEUE_STATS_NO_SHAPER,
    // A queue above 2 or which above 1.
    RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_BAD_QUERY = RUX_CLIENT_QUEUE_STATS_BAD_QUERY,
};
// The statistics query of the type's rate shaper (RuxClientMediaSessionGetQueueStats): delay,
// queued packets, dropped count and drop level, each 0 when the answer is not READ.
uint32_t RuxLocalParticipantGetShaperStatistics(RuxLocalParticipant* participant,
                                                RuxSourceType type, uint32_t queueIndex,
                                                uint32_t which, uint32_t kind, uint32_t* delay,
                                                uint32_t* packets, uint32_t* droppedCount,
                                                int32_t* dropLevel);
uint32_t RuxLocalParticipantGetEncoderFrameRate(RuxLocalParticipant* participant,
                                                const RuxLocalSource* source);
// The receiver of the remote source's id: false without one (statistics), or without a current
// decoder (media, control) or when the decoder refuses the control value.
bool RuxLocalParticipantGetRemoteSourceStatistics(RuxLocalParticipant* participant,
                                                  const RuxRemoteSource* source,
                                                  RuxClientReceiverStatistics* out);
bool RuxLocalParticipantGetRemoteSourceMedia(RuxLocalParticipant* participant,
                                             const RuxRemoteSource* source, RuxMedia* media);
bool RuxLocalParticipantDecoderControl(RuxLocalParticipant* participant,
                                       const RuxRemoteSource* source, uint64_t value);
bool RuxLocalParticipantRegisterEncoderPlugIn(RuxLocalParticipant* participant, const char* name,
                                              const RuxEncoderPlugInOps* ops, void* data);
// Announces the new decoder in the capabilities.
bool RuxLocalParticipantRegisterDecoderPlugIn(RuxLocalParticipant* participant, const char* name,
                                              const RuxDecoderPlugInOps* ops, void* data);
bool RuxLocalParticipantSetTransportSettings(RuxLocalParticipant* participant, RuxSourceType type,
                                             int32_t class0, int32_t class1, int32_t class2,
                                             int32_t class3);
int32_t RuxLocalParticipantGetTransportSetting(RuxLocalParticipant* participant, RuxSourceType type,
                                               uint32_t transportClass);
void RuxLocalParticipantSetDecoderCacheSize(RuxLocalParticipant* participant, uint64_t count);
bool RuxLocalParticipantSetDecoderThreadPool(RuxLocalParticipant* participant, RuxThreadPool* pool);
void RuxLocalParticipantSetMinReceiveBufferSize(RuxLocalParticipant* participant, uint64_t bytes);
uint64_t RuxLocalParticipantGetMinReceiveBufferSize(RuxLocalParticipant* participant);

// ---- Call control ----
// Results of RuxLocalParticipantJoin.
enum
{
    RUX_LOCALPARTICIPANT_JOINING = 0,
    RUX_LOCALPARTICIPANT_JOIN_NOT_IDLE = 1,
    RUX_LOCALPARTICIPANT_JOIN_NO_SESSION = 2,
    RUX_LOCALPARTICIPANT_JOIN_NOT_INITIATED = 3,
    RUX_LOCALPARTICIPANT_JOIN_NO_MEDIA_RESET = 4,
};
uint32_t RuxLocalParticipantJoin(RuxLocalParticipant* participant, const RuxUri* uri);
// False when the call is not the current one or answering failed.
bool RuxLocalParticipantAnswer(RuxLocalParticipant* participant, const RuxCall* call);
// Ends an incoming call that is AUTHORIZING or WAITLOCALANSWER.
void RuxLocalParticipantReject(RuxLocalParticipant* participant);
// True when a disconnect was started; false in IDLE, DISCONNECTING and TERMINATED.
bool RuxLocalParticipantLeave(RuxLocalParticipant* participant);
// Ends the current call at once and returns after its reset has run, wherever it runs.
void RuxLocalParticipantEndCallNow(RuxLocalParticipant* participant);
RuxLocalParticipantCallState RuxLocalParticipantGetCallState(RuxLocalParticipant* participant);
// The reason recorded for the call in progress, when one is.
bool RuxLocalParticipantGetEndReason(RuxLocalParticipant* participant, uint32_t* reason);
// The call end reason of a session failure reason.
uint32_t RuxLocalParticipantSessionFailureToCallEndReason(RuxSignalingPeerEndReason reason);

// ---- The direct-call peer and remote sources ----
// Appends a copy of the peer's handle while a direct call is connected.
void RuxLocalParticipantGetRemoteParticipants(RuxLocalParticipant* participant,
                                              RuxVector_RuxRemoteParticipant* out);
// The peer, copied into out, when its URI equals uri during a connected call; null otherwise.
RuxRemoteParticipant* RuxLocalParticipantFindRemoteParticipant(RuxLocalParticipant* participant,
                                                               RuxRemoteParticipant* out,
                                                               const RuxUri* uri);
bool RuxLocalParticipantShowRemoteSource(RuxLocalParticipant* participant, RuxRemoteSource* source,
                                         const RuxShowParameters* parameters);
bool RuxLocalParticipantShowRemoteSourceAuto(RuxLocalParticipant* participant,
                                             RuxRemoteSource* source);
bool RuxLocalParticipantHideRemoteSource(RuxLocalParticipant* participant, RuxRemoteSource* source);
// The media session's callback for RTP of an unregistered source id: claims a source of the peer.
bool RuxLocalParticipantOnUnknownRemoteSource(RuxClientMediaSession* session, uint32_t sourceId,
                                              RuxSourceType connectionType, uint32_t payloadType,
                                              void* userData);
// At most this many sources are claimed per call from RTP of unknown source ids.
#define RUX_LOCALPARTICIPANT_MAX_UNKNOWN_SOURCES 4

// ---- Generic data over the session ----
// Results of RuxLocalParticipantSendGenericData.
enum
{
    RUX_LOCALPARTICIPANT_GENERICDATA_SENT = 0,
    RUX_LOCALPARTICIPANT_GENERICDATA_NOT_ANNOUNCED = 1,
    RUX_LOCALPARTICIPANT_GENERICDATA_NOT_CONNECTED = 2,
    RUX_LOCALPARTICIPANT_GENERICDATA_REFUSED = 3,
};
// The callback gets (id, content, length, callbackData, participant). A second registration of
// an id replaces the first; true unless the map could not take the entry.
bool RuxLocalParticipantRegisterGenericDataCallback(RuxLocalParticipant* participant,
                                                    const char* dataId,
                                                    RuxGenericDataCallback callback,
                                                    void* callbackData);
bool RuxLocalParticipantGetRegisteredGenericDataIds(RuxLocalParticipant* participant,
                                                    RuxStringVector* ids);
void RuxLocalParticipantAddPeerGenericDataIds(RuxLocalParticipant* participant,
                                              const RuxStringVector* ids);
uint32_t RuxLocalParticipantSendGenericData(RuxLocalParticipant* participant, const char* dataId,
                                            const char* content, uint32_t length);

// ---- Conference calls ----
// The call end reason of a conference join result (1-7), and of a conference end reason.
uint32_t RuxLocalParticipantJoinResultToCallEndReason(int32_t result);
uint32_t RuxLocalParticipantConferenceEndToCallEndReason(int32_t reason);
// For the call's conference: a membership of uri over the call's session, with one reference for
// the conference, while the call is CONNECTED; null otherwise.
RuxConferenceMembership* RuxLocalParticipantCreateMembership(
    RuxLocalParticipant* participant, RuxClientConference* conference, const char* uri,
    RuxConferenceMembershipListener* listener);
// The conference no longer uses a membership; nothing to do.
void RuxLocalParticipantMembershipReleased(RuxLocalParticipant* participant,
                                           RuxClientConference* conference);
// The conference's changes, delivered in its change lists.
void RuxLocalParticipantOnParticipantAdded(RuxLocalParticipant* participant,
                                           RuxRemoteParticipant* remote);
void RuxLocalParticipantOnParticipantRemoved(RuxLocalParticipant* participant,
                                             RuxRemoteParticipant* remote);
void RuxLocalParticipantOnParticipantUpdated(RuxLocalParticipant* participant,
                                             RuxRemoteParticipant* remote);
// Registers the source's receiver with the media session and reports the source; false when no
// receiver was made.
bool RuxLocalParticipantAddRemoteSource(RuxLocalParticipant* participant, RuxRemoteSource* source);
void RuxLocalParticipantRemoveRemoteSource(RuxLocalParticipant* participant,
                                           RuxRemoteSource* source);
void RuxLocalParticipantUpdateRemoteSource(RuxLocalParticipant* participant,
                                           RuxRemoteSource* source);
// While a conference call is connected: the conference URI copied with RuxStrLCpy (nothing with
// size 0) and true; false otherwise.
bool RuxLocalParticipantGetConferenceUri(RuxLocalParticipant* participant, char* buffer,
                                         size_t size);
// The conference's name as the renderer shows it: the text of its URI, the one name the local
// participant holds for its conference. The same answers as RuxLocalParticipantGetConferenceUri.
bool RuxLocalParticipantGetConferenceName(RuxLocalParticipant* participant, char* buffer,
                                          size_t size);
// The current call's conference, or null (for tests and the participant's own parts).
RuxClientConference* RuxLocalParticipantGetConference(RuxLocalParticipant* participant);

// View requests; each acts only while a conference call is connected (those with a result
// answer false otherwise).
// Returns at once: the worker hands the newest size to the conference (see Threads above). A size
// the worker cannot be given is dropped with an ERROR.
void RuxLocalParticipantSetSelectedParticipantListSize(RuxLocalParticipant* participant,
                                                       uint64_t size);
// The conference's participant list (the client's own entry included); 0 without a connected
// conference call.
size_t RuxLocalParticipantGetParticipantListSize(RuxLocalParticipant* participant);
void RuxLocalParticipantSetSelfViewLoopbackPolicy(RuxLocalParticipant* participant, int32_t policy);
void RuxLocalParticipantSetDynamicViewPolicy(RuxLocalParticipant* participant, int32_t policy);
bool RuxLocalParticipantSetReceiveAudio(RuxLocalParticipant* participant, uint32_t count);
// No conference involved.
void RuxLocalParticipantSetAbaThreshold(RuxLocalParticipant* participant, int32_t level);
bool RuxLocalParticipantShowSelected(RuxLocalParticipant* participant, const int32_t* generations,
                                     const bool* flags, bool defaultShow,
                                     const RuxShowParameters* parameters, uint32_t count,
                                     bool hideUnlisted);
bool RuxLocalParticipantShowSelectedFlags(RuxLocalParticipant* participant,
                                          const int32_t* generations, const bool* flags,
                                          const RuxShowParameters* parameters, uint32_t count,
                                          bool hideUnlisted);
bool RuxLocalParticipantShowGenerations(RuxLocalParticipant* participant,
                                        const int32_t* generations,
                                        const RuxShowParameters* parameters, uint32_t count,
                                        bool hideUnlisted);
bool RuxLocalParticipantShowGeneration(RuxLocalParticipant* participant, int32_t generation,
                                       const RuxShowParameters* parameters);
bool RuxLocalParticipantHideGenerations(RuxLocalParticipant* participant,
                                        const int32_t* generations, uint32_t count);
bool RuxLocalParticipantHideGeneration(RuxLocalParticipant* participant, int32_t generation);
// Generations 0 to 23 "off".
bool RuxLocalParticipantHideAllGenerations(RuxLocalParticipant* participant);

// To one remote participant, or with remote null to the whole conference: 0 sent, 2 no connected
// conference call (or no membership any more), 3 refused.
uint32_t RuxLocalParticipantSendConferenceGenericData(RuxLocalParticipant* participant,
                                                      const RuxRemoteParticipant* remote,
                                                      const char* dataId, const char* content);
