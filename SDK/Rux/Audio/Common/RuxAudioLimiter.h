#pragma once
// RuxAudioLimiter: the volume stage of the loudspeaker path. Samples are multiplied by a Q30 gain,
// and instead of clipping, everything above the knee is compressed linearly so that the smoothed
// block peak lands on the ceiling. The renderer owns one, writes a preset from the playback volume
// percentage before each mixed block (RuxAudioLimiterSetVolume) and processes the block in place.
//
// Threads: no lock; the renderer's play-out thread alone uses it. Nothing is allocated.

#include "RuxTypes.h"

struct RuxAudioLimiter
{
    bool enabled;      // false: blocks are copied unchanged
    int32_t channels;  // informational
    int64_t gain;      // Q30, 2^30 = 1.0
    int64_t peak;      // smoothed block peak after the gain, at least 32767
    int64_t knee;      // level above which samples are compressed
    int64_t ceiling;   // knee + range: the level the peak maps to
    int64_t range;     // ceiling - knee
};

// Enabled, mono, gain 1.0, peak 32767, knee 16000, ceiling 24000, range 8000. Null for null.
RuxAudioLimiter* RuxAudioLimiterConstruct(RuxAudioLimiter* limiter);
void RuxAudioLimiterDestruct(RuxAudioLimiter* limiter);
// Processes count samples (nothing for count <= 0); input and output may be the same array.
void RuxAudioLimiterProcess(const int16_t* input, int16_t* output, int32_t count,
                            RuxAudioLimiter* limiter);

// Writes the preset of the volume percentage (0..200): up to 100 only attenuation, above it six
// steps of about 1 dB with knee and ceiling raised alike; enables the limiter and resets the peak.
// Null, nothing written, for a null limiter or a channel count other than 1 or 2.
RuxAudioLimiter* RuxAudioLimiterSetVolume(RuxAudioLimiter* limiter, int64_t volume,
                                          int32_t channels);
// Null limiter: nothing.
void RuxAudioLimiterEnable(RuxAudioLimiter* limiter);
void RuxAudioLimiterDisable(RuxAudioLimiter* limiter);
