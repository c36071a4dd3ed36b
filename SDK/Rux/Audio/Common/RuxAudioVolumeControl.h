#pragma once
// Block levels and sample scaling of 16-bit PCM, shared by the capture and play-out paths: the mean
// power of a block (of its loudest channel), that power in whole dB, and scaling by a percentage.
// Pure functions.
//
// The dB scale: r dB means a mean power of about 10^((r + 96) / 10), from -96 (the floor) to -5; a
// full-scale square wave reads -6 and a full-scale sine -9.

#include "RuxTypes.h"

// -96 for a power of 0 or less, else -96 + the largest i in 0..91 with round(10^(i/10)) <= power.
int32_t RuxAudioLinearToDb(int32_t power);
// The largest per-channel mean of squared samples over count / channels whole frames (in dB when
// inDb). At least one whole frame is required (a fatal assertion otherwise).
int32_t RuxVolumeAdjustGetVolume(const int16_t* samples, uint32_t count, uint32_t channels,
                                 bool inDb);
// destination[i] = source[i] x percent / 100, truncated toward zero and saturated to 16 bits, for
// percent 0..32767. Source and destination may be the same array. Eight samples at a time.
void RuxAudioScaleSamples(const int16_t* source, int16_t* destination, uint32_t count,
                          int32_t percent);
// The same result, one sample at a time.
void RuxAudioScaleSamplesEach(const int16_t* source, int16_t* destination, uint32_t count,
                              int32_t percent);
