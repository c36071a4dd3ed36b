#pragma once
// RuxAudioResampler: converts interleaved 16-bit PCM between two sample rates with a polyphase
// windowed-sinc low-pass filter in fixed point. One converter serves one continuous stream: it
// keeps the stream's input history, so successive calls continue without gaps or clicks, and a
// change of rates between calls redesigns the filter and keeps the history.
//
// The filter comes from one of sixteen prototype tables (quality 0 to 15, process default 15).
// Coefficients for each fractional output position are computed on demand and kept in the
// converter's coefficient cache (taken from its allocator when the filter is designed), so a
// steady rational ratio costs one dot product per output frame and channel. Converting allocates
// nothing.
//
// Threads: no lock; one thread uses a converter at a time. The default quality is process-wide
// and is set before converters are made.
//
// Stream position: 15.49 fixed point (a frame is 2^49). At equal rates the output lags the input
// by taps - half frames (19 at quality 15); after RuxAudioResamplerConstruct the start-up delay is
// already consumed with silence, after RuxAudioResamplerConstructDefault the first half input
// frames produce no output.

#include "RuxAllocator.h"
#include "RuxTypes.h"

#define RUX_AUDIO_RESAMPLER_MAX_CHANNELS 8
#define RUX_AUDIO_RESAMPLER_MAX_TAPS 1024
#define RUX_AUDIO_RESAMPLER_HISTORY 8192
#define RUX_AUDIO_RESAMPLER_MAX_CACHE_ENTRIES 2048

struct RuxAudioResampler
{
    int32_t channels;
    int32_t writeIndex;  // history frame the next input overwrites (also the oldest)
    int32_t taps;
    int32_t half;
    int32_t cacheEntries;
    int32_t cacheEntriesLog2;
    int32_t entryLength;
    int32_t entryLengthLog2;
    int64_t reuseTolerance;
    int32_t cacheShift;
    int32_t cacheSize;                                         // bytes of cache
    int64_t entryTags[RUX_AUDIO_RESAMPLER_MAX_CACHE_ENTRIES];  // fraction of each entry
    int16_t* cache;                                // cacheEntries x entryLength Q14 coefficients
    int16_t history[RUX_AUDIO_RESAMPLER_HISTORY];  // frame f, channel c at f x channels + c
    uint32_t lastInputRate;                        // reduced pair the filter was designed for
    uint32_t lastOutputRate;
    int64_t previousPosition;
    int64_t position;
    int64_t step;         // input frames per output frame
    uint32_t filterStep;  // prototype advance per input frame, in 1/256 entries
    int16_t gain;         // Q15
    int16_t cutoff;       // Q14
    const int16_t* prototype;
    int32_t zeroCrossings;
    int32_t prototypeLength;
    int32_t prototypeLast;
    int32_t quality;  // -1: the process default at initialisation
    RuxAllocator* allocator;
    bool initialised;
};

// Ready for the rates and channels, start-up delay consumed. Null (nothing left allocated) when
// converter or allocator is missing, memory runs out, the pair or channel count is out of range,
// or the sample size is not 2 or 4.
RuxAudioResampler* RuxAudioResamplerConstruct(RuxAudioResampler* converter, uint32_t inputRate,
                                              uint32_t outputRate, uint32_t sampleSize,
                                              uint32_t channels, RuxAllocator* allocator);
// Not initialised: the first conversion sets the filter up. Null without converter or allocator.
RuxAudioResampler* RuxAudioResamplerConstructDefault(RuxAudioResampler* converter,
                                                     RuxAllocator* allocator);
// As the default constructor at the given quality (above 15 taken as 15).
RuxAudioResampler* RuxAudioResamplerConstructWithQuality(RuxAudioResampler* converter,
                                                         uint32_t quality, RuxAllocator* allocator);
// The destination takes the source's configuration, history and positions, and designs and
// allocates its own cache at its next conversion. Null when either is missing; a copy of a source
// without allocator is left without allocator, cache or initialisation.
RuxAudioResampler* RuxAudioResamplerConstructCopy(RuxAudioResampler* converter,
                                                  const RuxAudioResampler* other);
RuxAudioResampler* RuxAudioResamplerAssign(RuxAudioResampler* converter,
                                           const RuxAudioResampler* other);
void RuxAudioResamplerDestruct(RuxAudioResampler* converter);

// Converts inputFrames interleaved frames. Sample size 2: 16-bit samples; 4: 32-bit words whose
// upper 16 bits carry the sample. The output must hold ceil(inputFrames x outputRate /
// inputRate) + 1 frames; *outputSize receives its bytes (0 on failure). False, nothing written and
// the stream untouched, for a channel count other than the converter's, a sample size other than
// 2 or 4, a filter that cannot be designed or a cache that cannot be allocated.
bool RuxAudioResamplerResample(RuxAudioResampler* converter, const void* input, uint32_t inputRate,
                               void* output, uint32_t outputRate, uint32_t* outputSize,
                               uint32_t inputFrames, uint32_t sampleSize, uint32_t channels);

// Designs the filter for the pair: 1 on success (also when already designed for it), else -1
// (more than 1024 taps: a line on standard output, nothing changed; also for a rate of 0 or a
// converter never initialised), -2 (no cache), -3 or -4 (cache geometry too small).
int32_t RuxAudioResamplerSetRates(RuxAudioResampler* converter, uint32_t inputRate,
                                  uint32_t outputRate);

// The new default, or the unchanged current one when level is above 15.
int32_t RuxAudioResamplerSetDefaultQuality(uint32_t level);
int32_t RuxAudioResamplerGetDefaultQuality(void);
// The converter's quality (-1: the default; -1 for no converter).
int32_t RuxAudioResamplerGetQuality(const RuxAudioResampler* converter);
// The prototype table of a quality level (right half of the symmetric filter, entry 0 the centre,
// 512 entries per zero crossing); *length receives its entries.
const int16_t* RuxAudioResamplerGetPrototype(int32_t quality, int32_t* length);
