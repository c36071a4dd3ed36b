#pragma once
// The Speex mode and encoder quality for an RTP clock rate, the same on both sides.

#include <speex/speex.h>

#include "RuxTypes.h"

struct RuxSpeexMode
{
    const SpeexMode* mode;  // null for clock rate 0
    int32_t quality;
};

inline RuxSpeexMode RuxSpeexModeForClockRate(uint32_t clockRate)
{
    if (clockRate == 0)
        return {nullptr, 0};
    if (clockRate <= 8000)
        return {&speex_nb_mode, 6};
    if (clockRate <= 16000)
        return {&speex_wb_mode, 5};
    return {&speex_uwb_mode, 8};
}
