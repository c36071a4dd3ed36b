#pragma once
// The G.711 mu-law ("PCMU") codec plug-in: 8000 Hz mono 16-bit PCM, one byte per sample on the
// wire, the RTP timestamp stepping by the samples of each payload.
//
// The decoder delivers one frame per packet, counts lost packets for gaps below 20, drops packets
// older than expected (unless two in a row show the sender jumped) and conceals nothing. The
// encoder sends one payload per PCM frame and refuses frames of another rate or channel count.
// Each instance is used by its owner's thread only; the plug-in takes no lock.

#include "RuxDecoder.h"
#include "RuxEncoder.h"

const RuxDecoderPlugInOps* RuxG711DecoderPlugInGetOps(void);
const RuxEncoderPlugInOps* RuxG711EncoderPlugInGetOps(void);
