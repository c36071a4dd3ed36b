#pragma once
// The RED redundant-audio plug-in ("RED"): every packet carries the newest frame and encodings of
// the frames before it, one block per binding of the RED codec (oldest first, primary last), each
// made by the plug-in registered for the binding's payload type. A receiver rebuilds a lost frame
// from the redundant block of the next packet.
//
// The encoder sends nothing for the first depth - 1 frames and reuses the blocks of the last
// packet instead of encoding a frame twice. The decoder routes each block that is newer than the
// last packet (RTP timestamps compared in serial arithmetic) to the sub-decoder of its payload
// type, which delivers to the receiver itself. Each instance is used by its owner's thread only;
// the plug-in takes no lock, and its sub-codecs run on the same thread.
//
// Log categories "RuxRedPlugIn", "RuxRedEncoderPlugIn", "RuxRedDecoderPlugIn": registered by
// RuxRedPlugInInitialize (reference counted, with the audio common module beneath it).

#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxLog.h"

bool RuxRedPlugInInitialize(void);
void RuxRedPlugInUninitialize(void);
extern RuxLogCategory g_ruxRedPlugInLogCategory;
extern RuxLogCategory g_ruxRedEncoderPlugInLogCategory;
extern RuxLogCategory g_ruxRedDecoderPlugInLogCategory;

const RuxDecoderPlugInOps* RuxRedDecoderPlugInGetOps(void);
const RuxEncoderPlugInOps* RuxRedEncoderPlugInGetOps(void);
