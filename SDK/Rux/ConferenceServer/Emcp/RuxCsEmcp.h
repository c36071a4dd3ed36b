#pragma once
// RuxCsEmcp: the endpoint management messages as XML text and back. The module keeps the
// process-wide protocol version and compatibility mode, builds every outgoing message (commands,
// responses, notifications, acknowledgements, errors) as the text of one "EmcpMessage" document,
// and wraps a received document in a RuxCsEmcpMessage with typed getters for each kind of message.
// Both peers' sides are here: the endpoint builds notifications, responses and errors and reads
// commands and acknowledgements; a manager (and the tests) do the reverse.
//
// Records and their operations come from RuxCsEmcpParser.xsd (generated RuxCsEmcpParser.h).
//
// Memory: a constructor constructs the output string in the caller's storage with the default
// allocator and the caller destructs it; nothing else outlives the call. A RuxCsEmcpMessage owns
// its parsed document until RuxCsEmcpMessageDestruct; the pointers its getters hand out point into
// that document and are valid until then.
//
// Threads: constructors, the parse and the getters work on their arguments and read the module's
// version and mode without a lock, so any number of threads may use them at once. The mode and the
// version override are set by the application before it builds an endpoint client, never while
// messages are being built or checked.
//
// Logging: category "RuxCsEmcp". Every failure is one ERROR line naming the failed step. Payloads
// (application messages and events, ring, alert, application and result data) are logged by their
// length only; a whole document goes to the log through RuxCsEmcpLogDocument, which writes those
// payloads as "***".

#include <cstddef>
#include <cstdint>

#include "RuxCsEmcpParser.h"
#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxString.h"

// ---- Module ----

// Counted: the runtime, the transport, the XML layer, the connection and contact managers, then on
// the first call the module state (version "1.6.2", mode 0).
bool RuxCsEmcpInitialize(void);
void RuxCsEmcpUninitialize(void);
RuxLogCategory RuxCsEmcpGetLogCategory(void);

// The version every outgoing message carries: "1.6.2", or "1.05" / "1.06" in the compatibility
// modes 204 / 214.
const RuxString* RuxCsEmcpGetVersion(void);
const char* RuxCsEmcpGetVersionCStr(void);
// Copies the parsed numbers of the version into the outputs given (each may be null).
void RuxCsEmcpGetVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* revision,
                                uint32_t* build);
// Splits a dotted version at '.' into up to four decimal numbers (each from its leading digits,
// a fifth field ignored). Every output given is 0 first. False for null, for an empty text and for
// one beginning with '.'; an empty field ends the parse with true and the rest 0.
bool RuxCsEmcpParseVersion(const char* version, uint32_t* major, uint32_t* minor,
                           uint32_t* revision, uint32_t* build);
// True when the version parses and its major and minor equal the module's.
bool RuxCsEmcpIsVersionCompatible(const char* version);
// 0 (current protocol), 204 (version "1.05", no ConnCheck) or 214 (version "1.06", the Join
// carries the module's version and no external address or heartbeat timeout). The current mode
// again changes nothing; any other mode is refused.
bool RuxCsEmcpSetCompatibilityMode(uint32_t mode);
uint32_t RuxCsEmcpGetCompatibilityMode(void);
// Changes only the version text: 0 gives "1.6.2", 214 "1.06"; the mode stays as it is. Any other
// value is refused.
bool RuxCsEmcpOverrideVersionStr(uint32_t mode);

// Logs a whole document at the level given, with every payload element written as "***" (and the
// protocol stack's own secret names).
void RuxCsEmcpLogDocument(uint32_t level, const char* text, size_t length);
// The payload elements that RuxCsEmcpLogDocument redacts; null-terminated.
const char* const* RuxCsEmcpSecretElementNames(void);

// ---- Outgoing messages ----
//
// Every constructor takes the output string storage, the message id and the sender id first and
// answers the output, or null (with one ERROR line) when a required argument is missing or a step
// fails. A string or payload argument that the message writes "when given" is written only when it
// is non-null and non-empty; a number only when non-zero. Enumeration values are the generated
// ones (RUXCSEMCPPARSERRESULTCODETYPE_unknown and so on).

RuxString* RuxCsEmcpCommandConstruct(RuxString* output, uint32_t messageId,
                                     const RuxString* senderId,
                                     const RuxCsEmcpParserCommand* command);
RuxString* RuxCsEmcpResponseConstruct(RuxString* output, uint32_t messageId,
                                      const RuxString* senderId,
                                      const RuxCsEmcpParserResponse* response);
RuxString* RuxCsEmcpNotificationConstruct(RuxString* output, uint32_t messageId,
                                          const RuxString* senderId,
                                          const RuxCsEmcpParserNotification* notification);
RuxString* RuxCsEmcpAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                             const RuxString* senderId,
                                             const RuxCsEmcpParserAcknowledgement* acknowledgement);
RuxString* RuxCsEmcpErrorConstruct(RuxString* output, uint32_t messageId, const RuxString* senderId,
                                   RuxCsEmcpParserMessageErrorType error);

// Commands (the manager's side).
RuxString* RuxCsEmcpConnectCommandConstruct(RuxString* output, uint32_t messageId,
                                            const RuxString* senderId, const RuxString* epId);
RuxString* RuxCsEmcpStartUpdatesCommandConstruct(RuxString* output, uint32_t messageId,
                                                 const RuxString* senderId);
// conferenceId, displayName and routerId required; routerAddress, routerInfo, appInfo when given.
RuxString* RuxCsEmcpJoinConfCommandConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId, const RuxString* conferenceId,
    const RuxString* displayName, bool resume, const RuxString* routerId,
    const RuxString* routerAddress, const RuxString* routerInfo, const RuxDataBuffer* appInfo);
RuxString* RuxCsEmcpLeaveConfCommandConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId);
RuxString* RuxCsEmcpStartRingCommandConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId, const RuxString* source,
                                              uint32_t duration, const RuxDataBuffer* ringInfo);
RuxString* RuxCsEmcpStopRingCommandConstruct(RuxString* output, uint32_t messageId,
                                             const RuxString* senderId);
RuxString* RuxCsEmcpStartAlertCommandConstruct(RuxString* output, uint32_t messageId,
                                               const RuxString* senderId, const RuxString* target,
                                               const RuxDataBuffer* alertInfo);
RuxString* RuxCsEmcpStopAlertCommandConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId,
                                              RuxCsEmcpParserStopAlertReasonType reason);
RuxString* RuxCsEmcpEndpointStatusCommandConstruct(RuxString* output, uint32_t messageId,
                                                   const RuxString* senderId);
// appMsg required and not empty.
RuxString* RuxCsEmcpAppMsgCommandConstruct(RuxString* output, uint32_t messageId,
                                           const RuxString* senderId, const RuxDataBuffer* appMsg);
RuxString* RuxCsEmcpResetCommandConstruct(RuxString* output, uint32_t messageId,
                                          const RuxString* senderId,
                                          RuxCsEmcpParserResetReasonType resetOption);

// Responses (the endpoint's side). A result code is written only when it is not OK (0).
RuxString* RuxCsEmcpConnectResponseConstruct(RuxString* output, uint32_t messageId,
                                             const RuxString* senderId, bool connectOk);
RuxString* RuxCsEmcpStartUpdatesResponseConstruct(RuxString* output, uint32_t messageId,
                                                  const RuxString* senderId,
                                                  RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpJoinConfResponseConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId,
                                              RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpLeaveConfResponseConstruct(RuxString* output, uint32_t messageId,
                                               const RuxString* senderId,
                                               RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpStartRingResponseConstruct(RuxString* output, uint32_t messageId,
                                               const RuxString* senderId,
                                               RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpStopRingResponseConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId,
                                              RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpStartAlertResponseConstruct(RuxString* output, uint32_t messageId,
                                                const RuxString* senderId,
                                                RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpStopAlertResponseConstruct(RuxString* output, uint32_t messageId,
                                               const RuxString* senderId,
                                               RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpResetResponseConstruct(RuxString* output, uint32_t messageId,
                                           const RuxString* senderId,
                                           RuxCsEmcpParserResultCodeType resultCode);
// The ids when given, ringing and alerting always, lastRing and lastAlert when non-zero.
RuxString* RuxCsEmcpEndpointStatusResponseConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId, const RuxString* conferenceId,
    const RuxString* routerId, bool ringing, RuxCsEmcpParserLastRingReasonType lastRing,
    bool alerting, RuxCsEmcpParserLastAlertReasonType lastAlert);
RuxString* RuxCsEmcpAppMsgResponseConstruct(RuxString* output, uint32_t messageId,
                                            const RuxString* senderId,
                                            RuxCsEmcpParserResultCodeType resultCode,
                                            const RuxDataBuffer* resultData);

// Notifications (the endpoint's side). The Join's sysVersion is required; a heartbeat timeout of
// 1 to 19 is raised to 20. In a compatibility mode the module's version replaces sysVersion and
// the external address and heartbeat timeout are left out.
RuxString* RuxCsEmcpJoinNotificationConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId, const RuxString* sysVersion,
    const RuxString* localAddress, const RuxString* sessionId, const RuxString* endpointName,
    const RuxString* locationTag, const RuxString* externalAddress, uint32_t heartbeatTimeout);
RuxString* RuxCsEmcpExitNotificationConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId);
RuxString* RuxCsEmcpHeartbeatNotificationConstruct(RuxString* output, uint32_t messageId,
                                                   const RuxString* senderId);
RuxString* RuxCsEmcpEndpointChangedNotificationConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId, const RuxString* conferenceId,
    const RuxString* routerId, bool ringing, RuxCsEmcpParserLastRingReasonType lastRing,
    bool alerting, RuxCsEmcpParserLastAlertReasonType lastAlert);
RuxString* RuxCsEmcpAppEventNotificationConstruct(RuxString* output, uint32_t messageId,
                                                  const RuxString* senderId,
                                                  const RuxDataBuffer* payload);
// Null without a log line in compatibility mode 204, which has no connection check.
RuxString* RuxCsEmcpConnCheckNotificationConstruct(RuxString* output, uint32_t messageId,
                                                   const RuxString* senderId);

// Acknowledgements (the manager's side). The reject code is written unless it is OK (3), the
// heartbeat status unless it is OK (2), a result code unless it is OK (0).
RuxString* RuxCsEmcpJoinAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                 const RuxString* senderId,
                                                 RuxCsEmcpParserRejectCodeType rejectCode,
                                                 const RuxString* sysVersion,
                                                 const RuxString* sessionId,
                                                 const RuxString* participantId);
RuxString* RuxCsEmcpExitAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                 const RuxString* senderId);
RuxString* RuxCsEmcpHeartbeatAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                      const RuxString* senderId,
                                                      RuxCsEmcpParserHeartbeatStatusType status);
RuxString* RuxCsEmcpEndpointChangedAcknowledgementConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId,
    RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpAppEventAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                     const RuxString* senderId,
                                                     RuxCsEmcpParserResultCodeType resultCode);
RuxString* RuxCsEmcpConnCheckAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                      const RuxString* senderId);

// ---- Received messages ----

enum : uint32_t
{
    RUXCSEMCP_MESSAGE_COMMAND = 1,
    RUXCSEMCP_MESSAGE_RESPONSE = 2,
    RUXCSEMCP_MESSAGE_NOTIFICATION = 3,
    RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT = 4,
    RUXCSEMCP_MESSAGE_ERROR = 5,
};

// One received document. Every pointer points into root.
struct RuxCsEmcpMessage
{
    RuxCsEmcpParserMessage* root;
    const RuxCsEmcpParserContent* content;
    const RuxString* version;
    const RuxString* senderId;
    const uint32_t* messageId;
    uint32_t messageType;  // RUXCSEMCP_MESSAGE_…: the content's kind
    // The inner choice's kind (RUXCSEMCPPARSERCOMMAND_JoinConf and so on, the "unparsed" kind
    // included), or for an error the error value.
    uint32_t kind;
    const void* body;  // the member of that kind; null for an error
};

// Parses one document of length bytes into the caller's storage; null when it does not parse or
// has no content of a known type (an unknown content element included).
RuxCsEmcpMessage* RuxCsEmcpMessageConstruct(RuxCsEmcpMessage* message, const char* text,
                                            size_t length);
// Frees the parsed document; a message without one is left alone.
void RuxCsEmcpMessageDestruct(RuxCsEmcpMessage* message);
// False when the message or any output is missing.
bool RuxCsEmcpMessageGetInfo(const RuxCsEmcpMessage* message, const RuxString** version,
                             const RuxString** senderId, uint32_t* messageId,
                             uint32_t* messageType);

// Typed getters: each succeeds only for its own message type and kind, and needs every output
// location; on failure (one ERROR line) the outputs are left as they were. Strings and payloads
// point into the message; optional ones are null when absent. An enumeration whose text matched
// no literal comes out as RUX_XSD_ENUM_UNSET, outside every list, never as a valid value.
bool RuxCsEmcpMessageGetCommandConnect(const RuxCsEmcpMessage* message, const RuxString** epId);
bool RuxCsEmcpMessageGetCommandStartUpdates(const RuxCsEmcpMessage* message);
bool RuxCsEmcpMessageGetCommandJoinConf(const RuxCsEmcpMessage* message,
                                        const RuxString** conferenceId,
                                        const RuxString** displayName, bool* resume,
                                        const RuxString** routerId, const RuxString** routerAddress,
                                        const RuxString** routerInfo,
                                        const RuxDataBuffer** appInfo);
bool RuxCsEmcpMessageGetCommandLeaveConf(const RuxCsEmcpMessage* message);
// duration 0 when absent.
bool RuxCsEmcpMessageGetCommandStartRing(const RuxCsEmcpMessage* message, const RuxString** source,
                                         uint32_t* duration, const RuxDataBuffer** ringInfo);
bool RuxCsEmcpMessageGetCommandStopRing(const RuxCsEmcpMessage* message);
bool RuxCsEmcpMessageGetCommandStartAlert(const RuxCsEmcpMessage* message, const RuxString** target,
                                          const RuxDataBuffer** alertInfo);
bool RuxCsEmcpMessageGetCommandStopAlert(const RuxCsEmcpMessage* message, uint32_t* reason);
bool RuxCsEmcpMessageGetCommandEndpointStatus(const RuxCsEmcpMessage* message);
// Fails when the application message is empty.
bool RuxCsEmcpMessageGetCommandAppMsg(const RuxCsEmcpMessage* message,
                                      const RuxDataBuffer** appMsg);
bool RuxCsEmcpMessageGetCommandReset(const RuxCsEmcpMessage* message, uint32_t* resetOption);

bool RuxCsEmcpMessageGetResponseConnect(const RuxCsEmcpMessage* message, bool* connectOk);
// The result code is 0 (OK) when absent.
bool RuxCsEmcpMessageGetResponseStartUpdates(const RuxCsEmcpMessage* message, uint32_t* resultCode);
bool RuxCsEmcpMessageGetResponseJoinConf(const RuxCsEmcpMessage* message, uint32_t* resultCode);
bool RuxCsEmcpMessageGetResponseLeaveConf(const RuxCsEmcpMessage* message, uint32_t* resultCode);
bool RuxCsEmcpMessageGetResponseStartRing(const RuxCsEmcpMessage* message, uint32_t* resultCode);
bool RuxCsEmcpMessageGetResponseStopRing(const RuxCsEmcpMessage* message, uint32_t* resultCode);
bool RuxCsEmcpMessageGetResponseStartAlert(const RuxCsEmcpMessage* message, uint32_t* resultCode);
bool RuxCsEmcpMessageGetResponseStopAlert(const RuxCsEmcpMessage* message, uint32_t* resultCode);
bool RuxCsEmcpMessageGetResponseReset(const RuxCsEmcpMessage* message, uint32_t* resultCode);
// lastRing and lastAlert 0 when absent.
bool RuxCsEmcpMessageGetResponseEndpointStatus(const RuxCsEmcpMessage* message,
                                               const RuxString** conferenceId,
                                               const RuxString** routerId, bool* ringing,
                                               uint32_t* lastRing, bool* alerting,
                                               uint32_t* lastAlert);
bool RuxCsEmcpMessageGetResponseAppMsg(const RuxCsEmcpMessage* message, uint32_t* resultCode,
                                       const RuxDataBuffer** resultData);

// heartbeatTimeout 0 when absent; 1 to 19 is raised to 20 with a WARNING.
bool RuxCsEmcpMessageGetNotificationJoin(
    const RuxCsEmcpMessage* message, const RuxString** sysVersion, const RuxString** localAddress,
    const RuxString** sessionId, const RuxString** endpointName, const RuxString** locationTag,
    const RuxString** externalAddress, uint32_t* heartbeatTimeout);
bool RuxCsEmcpMessageGetNotificationExit(const RuxCsEmcpMessage* message);
bool RuxCsEmcpMessageGetNotificationHeartbeat(const RuxCsEmcpMessage* message);
bool RuxCsEmcpMessageGetNotificationEndpointChanged(const RuxCsEmcpMessage* message,
                                                    const RuxString** conferenceId,
                                                    const RuxString** routerId, bool* ringing,
                                                    uint32_t* lastRing, bool* alerting,
                                                    uint32_t* lastAlert);
// Fails when the payload is empty.
bool RuxCsEmcpMessageGetNotificationAppEvent(const RuxCsEmcpMessage* message,
                                             const RuxDataBuffer** payload);
bool RuxCsEmcpMessageGetNotificationConnCheck(const RuxCsEmcpMessage* message);

// rejectCode 3 (OK) when absent.
bool RuxCsEmcpMessageGetAcknowledgementJoin(const RuxCsEmcpMessage* message, uint32_t* rejectCode,
                                            const RuxString** sysVersion,
                                            const RuxString** sessionId,
                                            const RuxString** participantId);
bool RuxCsEmcpMessageGetAcknowledgementExit(const RuxCsEmcpMessage* message);
// status 2 (OK) when absent.
bool RuxCsEmcpMessageGetAcknowledgementHeartbeat(const RuxCsEmcpMessage* message, uint32_t* status);
bool RuxCsEmcpMessageGetAcknowledgementEndpointChanged(const RuxCsEmcpMessage* message,
                                                       uint32_t* resultCode);
bool RuxCsEmcpMessageGetAcknowledgementAppEvent(const RuxCsEmcpMessage* message,
                                                uint32_t* resultCode);
bool RuxCsEmcpMessageGetAcknowledgementConnCheck(const RuxCsEmcpMessage* message);
