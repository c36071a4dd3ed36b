#pragma once
// The Speex codec plug-in ("SPEEX"): narrowband, wideband or ultra-wideband after the codec's
// clock rate (up to 8000, up to 16000, above), mono or in-band stereo, one or more Speex frames per
// RTP payload, the RTP timestamp stepping by the sample instants of each frame.
//
// The decoder conceals up to three missing frames with Speex's packet-loss concealment, counts
// lost packets for gaps below 20 and drops packets older than expected (unless two in a row show
// the sender jumped). The encoder refuses frames of another rate or channel count or shorter than
// one Speex frame, pads a last partial Speex frame with silence and never writes into the caller's
// samples. Each instance is used by its owner's thread only; the plug-in takes no lock.
//
// Log categories "RuxSpeexPlugIn", "RuxSpeexEncoderPlugIn", "RuxSpeexDecoderPlugIn": registered by
// RuxSpeexPlugInInitialize (reference counted, with the audio common module beneath it).

#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxLog.h"

bool RuxSpeexPlugInInitialize(void);
void RuxSpeexPlugInUninitialize(void);
extern RuxLogCategory g_ruxSpeexPlugInLogCategory;
extern RuxLogCategory g_ruxSpeexEncoderPlugInLogCategory;
extern RuxLogCategory g_ruxSpeexDecoderPlugInLogCategory;

const RuxDecoderPlugInOps* RuxSpeexDecoderPlugInGetOps(void);
const RuxEncoderPlugInOps* RuxSpeexEncoderPlugInGetOps(void);
