#pragma once
// What the audio codec plug-ins (G.711 here, Speex and RED beside the SDK) share: taking the PCM
// frame out of a media frame, offering "*PCM" as their input format, delivering a decoded frame
// to the receiver, sending one payload, and the receive-side sequence check.
//
// No state of its own; each call works on the plug-in's records on the plug-in's thread.

#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxPcmFrame.h"
#include "RuxSequenceResync.h"
#include "RuxTime.h"

struct RuxFrameBase;

// The PCM frame of a media frame of format "*PCM" and its wall-clock time; null for any other
// frame.
const RuxPcmFrame* RuxAudioPlugInGetPcmFrame(const RuxFrameBase* frame, RuxTime* wallClockTime);
// Appends "*PCM"; the append's result.
bool RuxAudioPlugInAppendPcmFormat(RuxVector_RuxMediaFormat* formats);

// An audio encoder's operation table: the slots the codec answers itself, "*PCM" as its preferred
// and supported input, and for everything audio has no use for (resolution, frame rate,
// retransmission, key frames, suspension, pause, server parameters) slots that do nothing and
// answer 0, false, or codec version 1.
RuxEncoderPlugInOps RuxAudioPlugInEncoderOps(
    decltype(RuxEncoderPlugInOps::create) create, decltype(RuxEncoderPlugInOps::destroy) destroy,
    decltype(RuxEncoderPlugInOps::processFrame) processFrame,
    decltype(RuxEncoderPlugInOps::setBitRate) setBitRate,
    decltype(RuxEncoderPlugInOps::getMinBitRate) getMinBitRate,
    decltype(RuxEncoderPlugInOps::getMaxBitRate) getMaxBitRate,
    decltype(RuxEncoderPlugInOps::getBitRateRange) getBitRateRange);

// Wraps pcm in a media frame stamped for rtpTimestamp (capture time: the elapsed time of the
// timestamp; wall-clock time: the sender's capture time of it), names the codec as its source and
// hands it to the receiver. The frame shares pcm's samples only while the call lasts, unless the
// receiver keeps a copy. False when the frame cannot be built or the receiver refuses it.
bool RuxAudioPlugInDeliver(RuxDecoder* decoder, const RuxPcmFrame* pcm, uint32_t rtpTimestamp,
                           void* userData, RuxAllocator* allocator);

// Sends one audio payload covering timestampIncrement ticks: no FEC, not cached, not intra,
// transport class 1, priority 0. Answers the bytes sent.
uint32_t RuxAudioPlugInSend(RuxEncoder* encoder, RuxDataBuffer* payload,
                            uint32_t timestampIncrement, bool marker, RuxTime wallClockTime,
                            void* userData);

// Receive-side sequence state of the audio decoders: the number expected next and the
// resynchronisation after a far jump.
struct RuxAudioSequence
{
    bool started;
    uint16_t expected;
    RuxSequenceResync resync;
};

enum RuxAudioSequenceResult
{
    RUX_AUDIO_SEQUENCE_FIRST,     // first packet, or the second of two after a far jump
    RUX_AUDIO_SEQUENCE_IN_ORDER,  // at or after the expected number; gap tells how far after
    RUX_AUDIO_SEQUENCE_OLD,       // older than expected: drop it
};

void RuxAudioSequenceClear(RuxAudioSequence* sequence);
// Classifies sequenceNumber against the expected one (16-bit serial arithmetic) and, unless the
// packet is old, expects sequenceNumber + 1 next. gap: 0, or the packets missing before this one.
RuxAudioSequenceResult RuxAudioSequenceCheck(RuxAudioSequence* sequence, uint16_t sequenceNumber,
                                             uint16_t* gap);
