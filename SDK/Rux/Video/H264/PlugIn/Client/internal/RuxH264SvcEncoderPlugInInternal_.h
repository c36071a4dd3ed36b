#pragma once
// What the encoder plug-in's files share with each other and with its tests: the steps of the
// frame path, the packetiser's entry points and the calls into PACE.

#include "RuxH264SvcEncoderPlugIn.h"

// ---- Frame path (encoder thread, or the caller's thread in synchronous mode) ----
// RTP ticks between two capture times: 1 for the first frame (previous = none), for a capture
// time not later than the previous one, and when rounding gives 0; else the rounded product of
// the clock rate and the gap in seconds, computed without overflow and saturated at the largest
// 32-bit value.
uint32_t RuxH264SvcEncoderPlugInTimestampIncrement_(int32_t clockRate, RuxTime previous,
                                                    RuxTime current);
// Updates the running average of the queueing age and answers whether the frame is too old.
bool RuxH264SvcEncoderPlugInIsFrameTooOld_(RuxH264SvcEncoderPlugIn* p, RuxTime frameAge);
// The age rule, then EncodeSample; `now` is monotonic.
void RuxH264SvcEncoderPlugInEncodeSampleFromQueue_(RuxH264SvcEncoderPlugIn* p,
                                                   RuxH264SvcEncoderPlugInQueuedFrame* frame,
                                                   RuxTime now);
void RuxH264SvcEncoderPlugInEncodeSample_(RuxH264SvcEncoderPlugIn* p, const RuxYuv420Image* image,
                                          uint32_t parNum, uint32_t parDen, RuxTime wallClock,
                                          RuxTime captureTime, RuxTime frameAge, RuxTime now);
// Empties the input queue, destroying every frame in it.
void RuxH264SvcEncoderPlugInFlushQueue_(RuxH264SvcEncoderPlugIn* p);
void RuxH264SvcEncoderPlugInQueuedFrameFree_(RuxH264SvcEncoderPlugIn* p,
                                             RuxH264SvcEncoderPlugInQueuedFrame* frame);

// ---- Packetiser (under the plug-in lock) ----
// Drops every held slice of the frame (after an encoder failure or a reconfiguration).
void RuxH264SvcEncoderPlugInDropHeldSlices_(RuxH264SvcEncoderPlugIn* p);
// After the encode call: frees the slice buffers the encoder took and never handed back, and keeps
// the parked ones that nobody shares any more as spare buffers.
void RuxH264SvcEncoderPlugInFreeLentSlices_(RuxH264SvcEncoderPlugIn* p);
// Frees every slice buffer the plug-in holds (at destruction, the encoder thread stopped).
void RuxH264SvcEncoderPlugInFreeSliceStore_(RuxH264SvcEncoderPlugIn* p);
// The encoder's overhead feedback: (bytesSent - bytesEncoded) x 8 of the current frame, then both
// counters restart.
uint32_t RuxH264SvcEncoderPlugInGetOverheadBits_(void* plugIn);
// Nominal bytes per packet of SQ layer sqLyr that the encoder is told: 48 in AVC mode, 65 for
// the first SQ layer and 59 for the others in SVC mode.
uint32_t RuxH264SvcEncoderPlugInNominalOverhead_(const RuxH264SvcEncoderPlugIn* p, uint32_t sqLyr);
// Priority and shaper queue of a payload of spatial layer sLyr and temporal id t.
int32_t RuxH264SvcEncoderPlugInPriority_(int32_t sourceType, uint32_t sLyr, uint32_t t);
int32_t RuxH264SvcEncoderPlugInShaperQueue_(uint32_t sLyr, uint32_t t);

// ---- PACE (plug-in lock held by the caller where noted; PACE takes its own lock inside) ----
bool RuxH264SvcEncoderPlugInPaceConstruct_(RuxH264SvcEncoderPlugIn* p);
void RuxH264SvcEncoderPlugInPaceDestruct_(RuxH264SvcEncoderPlugIn* p);
void RuxH264SvcEncoderPlugInPaceResetHysteresis_(RuxH264SvcEncoderPlugIn* p);
void RuxH264SvcEncoderPlugInPaceSetMeasuredFrameRate_(RuxH264SvcEncoderPlugIn* p, uint32_t fps);
void RuxH264SvcEncoderPlugInPaceUpdateTargetBitrate_(RuxH264SvcEncoderPlugIn* p, uint32_t bps);
// Hands a target stored by RuxH264SvcEncoderPlugInSetTargetBitRate to the encoder and PACE; called
// by the encoding thread before each picture, without the plug-in lock.
void RuxH264SvcEncoderPlugInTakeTargetBitRate_(RuxH264SvcEncoderPlugIn* p);
void RuxH264SvcEncoderPlugInPaceSetEncoderParams_(RuxH264SvcEncoderPlugIn* p, uint32_t width,
                                                  uint32_t height, uint32_t fps, uint32_t numSLyrs,
                                                  const RuxH264OperatingMode* mode, bool rebuilt);
void RuxH264SvcEncoderPlugInPaceSetServerParams_(RuxH264SvcEncoderPlugIn* p,
                                                 const RuxSize* minResolution,
                                                 const RuxSize* maxResolution,
                                                 uint32_t minFrameRate, uint32_t maxFrameRate,
                                                 uint32_t minPixelRate, uint32_t maxPixelRate,
                                                 uint32_t minBandwidth, uint32_t maxBandwidth);
// After an encoded frame: the per-layer rates (bps) of numSLyrs layers.
void RuxH264SvcEncoderPlugInPaceUpdate_(RuxH264SvcEncoderPlugIn* p, const uint32_t* rates,
                                        uint32_t numSLyrs);
// True when PACE took the graceful-degradation signal (a PACE callback is set).
bool RuxH264SvcEncoderPlugInPaceOnGd_(RuxH264SvcEncoderPlugIn* p, const RuxGdSignal* signal);
