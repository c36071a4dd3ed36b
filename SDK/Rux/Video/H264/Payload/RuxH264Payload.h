#pragma once
// The H.264 payload module: the RTP payload format of H.264 and H.264 SVC video (RuxH264Rtp.h,
// RuxH264SvcRtp.h) and the packet tracker of a received SVC stream (RuxH264SvcPacketTracker.h).
// Initialisation brings up Utils and Os and registers the two log categories; it is counted, so
// every successful initialise needs its uninitialise. Initialisation runs on one thread at a time.

#include "RuxLog.h"

bool RuxH264PayloadInitialize(void);
void RuxH264PayloadUninitialize(void);

// "RuxH264Payload": every message of the payload format functions.
RuxLogCategory RuxH264PayloadGetLogCategory(void);
// "RuxH264SvcPacketTracker": the packet tracker's messages.
RuxLogCategory RuxH264SvcPacketTrackerGetLogCategory(void);
