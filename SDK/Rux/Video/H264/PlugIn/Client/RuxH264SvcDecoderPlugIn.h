#pragma once
// RuxH264SvcDecoderPlugIn: the decoder plug-in for H.264 SVC video of one received source; an
// instance made for the codec "H264" works in single-layer (AVC) mode. It is the SVC receive
// cache and dispatcher (RuxSvcDecoder, first, so the RuxDecoder handle and the plug-in are the
// same object) followed by a packet tracker that asks for retransmissions of lost packets worth
// having, withdraws them, and asks for an intra frame when packets are lost for good.
//
// The media client reaches an instance only through the 7-slot table of
// RuxH264SvcDecoderPlugInGetOps. The decode operation runs on the packet-delivery thread; the
// tracker is only touched under the SVC decoder's lock, so its callbacks take the receiver's lock
// after the decoder's. NACK messages go to "RuxH264SvcDecoderPlugInNack", the rest to
// "RuxH264SvcDecoderPlugIn".

#include "RuxDecoder.h"
#include "RuxH264SvcPacketTracker.h"
#include "RuxSvcDecoder.h"

#define RUX_H264_SVC_DECODER_PLUGIN_TRACKER_SLOTS 1024
// The highest codec version the H.264 decoder accepts.
#define RUX_H264_SVC_DECODER_MAX_CODEC_VERSION 3

struct RuxH264SvcDecoderPlugIn
{
    RuxSvcDecoder baseSvcDecoder;
    RuxH264SvcPacketTracker packetTracker;
};
static_assert(offsetof(RuxH264SvcDecoderPlugIn, baseSvcDecoder) == 0,
              "RuxH264SvcDecoderPlugIn must begin with its RuxSvcDecoder");

const RuxDecoderPlugInOps* RuxH264SvcDecoderPlugInGetOps(void);
RuxH264SvcDecoderPlugIn* RuxH264SvcDecoderPlugInFromDecoder(RuxDecoder* decoder);

// Null when the SVC decoder or the tracker cannot be built; nothing is left behind then.
RuxH264SvcDecoderPlugIn* RuxH264SvcDecoderPlugInConstruct(RuxH264SvcDecoderPlugIn* p,
                                                          const RuxSource* source,
                                                          const RuxMedia* codec,
                                                          RuxClientReceiver* receiver,
                                                          void* userData, RuxAllocator* allocator);
// Withdraws every outstanding retransmission request, then destructs the SVC decoder.
void RuxH264SvcDecoderPlugInDestruct(RuxH264SvcDecoderPlugIn* p);

// Slots 0, 1, 2 and 6.
RuxDecoder* RuxH264SvcDecoderPlugInNew(const RuxSource* source, const RuxMedia* codec,
                                       RuxClientReceiver* receiver, void* userData,
                                       RuxAllocator* allocator);
void RuxH264SvcDecoderPlugInDelete(RuxDecoder* decoder);
// False (ERROR logged) for a payload without "#PKT" bytes; true for a retransmission of a packet
// already tracked (not decoded); otherwise the answer of RuxSvcDecoderProcessPacket.
bool RuxH264SvcDecoderPlugInDecode(RuxDecoder* decoder, const RuxRtpHeader* rtpHeader,
                                   RuxMediaPayload* mediaPayload);
// 0 in AVC mode (no retransmission is ever requested), else 1024.
uint32_t RuxH264SvcDecoderPlugInGetPacketCacheSize(RuxDecoder* decoder);

void RuxH264SvcDecoderPlugInSetInterpolationType(RuxDecoder* decoder, uint32_t type);
uint32_t RuxH264SvcDecoderPlugInGetInterpolationType(RuxDecoder* decoder);
uint32_t RuxH264SvcDecoderGetActiveCodecVersion(RuxDecoder* decoder);
// Versions above 3 are refused by the decoder.
uint32_t RuxH264SvcDecoderSetActiveCodecVersion(RuxDecoder* decoder, uint32_t version);
uint32_t RuxH264SvcDecoderGetMaxCodecVersion(RuxDecoder* decoder);
