#pragma once
// The session's callbacks as the receivers invoke them: each passes the callback gate (enter,
// call when the slot is set, leave) and answers false when the gate refused or the slot is unset.

#include "RuxClientMediaSession.h"

void RuxClientMediaSessionCallDecoderCreated(RuxClientMediaSession* session, uint32_t sourceId,
                                             RuxDecoder* decoder, void* remoteSourceHandle);
void RuxClientMediaSessionCallDecoderDestroyed(RuxClientMediaSession* session, uint32_t sourceId,
                                               RuxDecoder* decoder, void* remoteSourceHandle);
bool RuxClientMediaSessionCallMediaReceived(RuxClientMediaSession* session, uint32_t sourceId,
                                            void* remoteSourceHandle, uint32_t payloadType,
                                            RuxFrameBase* frame);
void RuxClientMediaSessionCallRemoteSourceReleased(RuxClientMediaSession* session,
                                                   void* remoteSourceHandle);
// The same for the senders.
void RuxClientMediaSessionCallEncoderCreated(RuxClientMediaSession* session, uint32_t sourceId,
                                             RuxEncoder* encoder, void* localSourceHandle);
void RuxClientMediaSessionCallEncoderDestroyed(RuxClientMediaSession* session, uint32_t sourceId,
                                               RuxEncoder* encoder, void* localSourceHandle);
void RuxClientMediaSessionCallRtpSent(RuxClientMediaSession* session, RuxSourceType type,
                                      const RuxRtpHeader* header, const RuxDataBuffer* extension,
                                      const RuxDataBuffer* payload, RuxTime sendTime, bool cache,
                                      bool intra, bool intraStart, uint8_t priority);
// The encoder minimums of every primary sender but `except` (which may be null) that has sent
// media.
uint64_t RuxClientMediaSessionSumOtherMinBitRates(RuxClientMediaSession* session,
                                                  RuxClientSender* except);
void RuxClientMediaSessionCallLocalSourceReleased(RuxClientMediaSession* session,
                                                  void* localSourceHandle);
