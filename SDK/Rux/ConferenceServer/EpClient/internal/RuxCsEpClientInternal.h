#pragma once
// The endpoint client's entries below its public operations: the seventeen handlers it gives its
// EMCP client (also the tests' way to feed values the wire cannot carry), the heartbeat timer and
// the back-off's attempt request.

#include "RuxCsEpClient.h"

void RuxCsEpClientReceivedStartUpdates(RuxCsEmcpClient*, void* client,
                                       const RuxCsEmcpClientCommandContext* context);
void RuxCsEpClientReceivedJoinConf(RuxCsEmcpClient*, void* client,
                                   const RuxCsEmcpClientCommandContext* context,
                                   const RuxString* conferenceId, const RuxString* displayName,
                                   uint8_t resume, const RuxString* routerId,
                                   const RuxString* routerAddress, const RuxString* routerInfo,
                                   const RuxDataBuffer* appInfo);
void RuxCsEpClientReceivedLeaveConf(RuxCsEmcpClient*, void* client,
                                    const RuxCsEmcpClientCommandContext* context);
void RuxCsEpClientReceivedStartRing(RuxCsEmcpClient*, void* client,
                                    const RuxCsEmcpClientCommandContext* context,
                                    const RuxString* source, uint32_t duration,
                                    const RuxDataBuffer* ringInfo);
void RuxCsEpClientReceivedStopRing(RuxCsEmcpClient*, void* client,
                                   const RuxCsEmcpClientCommandContext* context);
void RuxCsEpClientReceivedStartAlert(RuxCsEmcpClient*, void* client,
                                     const RuxCsEmcpClientCommandContext* context,
                                     const RuxString* target, const RuxDataBuffer* alertInfo);
void RuxCsEpClientReceivedStopAlert(RuxCsEmcpClient*, void* client,
                                    const RuxCsEmcpClientCommandContext* context, uint32_t reason);
void RuxCsEpClientReceivedEndpointStatus(RuxCsEmcpClient*, void* client,
                                         const RuxCsEmcpClientCommandContext* context);
void RuxCsEpClientReceivedAppMsg(RuxCsEmcpClient*, void* client,
                                 const RuxCsEmcpClientCommandContext* context,
                                 const RuxDataBuffer* message);
void RuxCsEpClientReceivedReset(RuxCsEmcpClient*, void* client,
                                const RuxCsEmcpClientCommandContext* context, uint32_t resetOption);
void RuxCsEpClientReceivedJoinAck(RuxCsEmcpClient*, void* client, void* requestContext,
                                  uint8_t received, uint32_t rejectCode,
                                  const RuxString* sysVersion, const RuxString* sessionId,
                                  const RuxString* participantId);
void RuxCsEpClientReceivedExitAck(RuxCsEmcpClient*, void* client, void* requestContext,
                                  uint8_t received);
void RuxCsEpClientReceivedHeartbeatAck(RuxCsEmcpClient*, void* client, void* requestContext,
                                       uint8_t received, uint32_t heartbeatStatus);
void RuxCsEpClientReceivedEndpointChangedAck(RuxCsEmcpClient*, void* client, void* requestContext,
                                             uint8_t received, uint32_t resultCode);
void RuxCsEpClientReceivedAppEventAck(RuxCsEmcpClient*, void* client, void* requestContext,
                                      uint8_t received, uint32_t resultCode);
void RuxCsEpClientReceivedConnCheckAck(RuxCsEmcpClient*, void* client, void* requestContext,
                                       uint8_t received, const RuxString* nmId,
                                       const RuxString* localAddress);
void RuxCsEpClientReceivedConnect(RuxCsEmcpClient*, void* client, const RuxString* endpointId,
                                  const RuxString* nmId, const RuxString* localAddress,
                                  uint8_t matched);

// Runs every 10 s on the client's timer loop until the state is Stopped.
void RuxCsEpClientHeartbeatTimer(RuxTimer* timer, void* client);

// With the mutex held: true when the timer may attempt now. Draws the stage's random phase from
// RuxRandomGetBytes when a stage begins.
bool RuxCsEpClientHeartbeatAttemptRequest(RuxCsEpClient* client);
// The same with the random phase given.
bool RuxCsEpClientHeartbeatAttemptRequestWithRandom(RuxCsEpClient* client, uint32_t random);
