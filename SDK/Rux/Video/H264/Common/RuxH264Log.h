#pragma once
// The codec's log categories, registered on first use once the log is initialised (until then a
// line goes nowhere and the next use tries again).

#include "RuxLog.h"

// "RuxH264Decoder": the decoder and the readers it calls.
RuxLogCategory RuxH264DecoderLogCategory(void);
