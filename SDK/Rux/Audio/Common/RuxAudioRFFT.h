#pragma once
// RuxAudioRFFT: the single-precision FFT of real signals under the noise and echo suppressors. N
// real samples (N a power of two, 2..4096) become the N/2 + 1 non-redundant bins of their
// spectrum, packed into N floats:
//   [0] Re X[0]; [2k - 1], [2k] Re X[k], Im X[k] for k = 1 .. N/2 - 1; [N - 1] Re X[N/2]
// (for N = 2 simply X[0], X[1]). The imaginary parts of X[0] and X[N/2] are zero for real input
// and are not stored.
//
// Scaling: with forward scaling off the inverse multiplies by 1/N; with it on the forward does, so
// inverse(forward(x)) = x either way.
//
// Memory: every table comes from the allocator given at construction; a transform allocates
// nothing (its work area is on the stack) and changes nothing in the object. Input and output of
// a transform may be the same array.
//
// Threads: no lock. The object is read-only after construction, so transforms from several
// threads may share it; its owner serialises construction and destruction against them.
//
// Log category "RuxAudioRfft".

#include "RuxAllocator.h"
#include "RuxTypes.h"

#define RUX_AUDIO_RFFT_MAX_LENGTH 4192

struct RuxAudioComplexArray
{
    float* data;  // re0, im0, re1, im1, ...
    uint32_t length;
    uint32_t floatCount;
    RuxAllocator* allocator;
};

struct RuxAudioRFFT
{
    uint32_t length;
    RuxAudioComplexArray* forwardTables;  // stage s serves groups of 2^(s + 1), 2^s entries
    RuxAudioComplexArray* inverseTables;
    uint32_t stageCount;
    uint32_t* bitReverse;
    uint32_t* packedIndex;  // where the inverse's first stage finds each bin in the packed input
    float scale;            // 1/N
    bool forwardScaling;
    RuxAllocator* allocator;
    // The stage tables again with cosines and sines apart (stage s at 4 * (2^s - 1): forward
    // cosines, forward sines, inverse cosines, inverse sines, 2^s each), so that the butterflies
    // load four twiddles at once without shuffling them apart.
    float* splitTables;
};

// Null, with the object all zero, for a length that is not a power of two, above 4192 (so 4096 is
// the largest), below 2, or when memory runs out.
RuxAudioRFFT* RuxAudioRFFTConstruct(RuxAudioRFFT* rfft, uint32_t length, RuxAllocator* allocator);
// Frees every table and zeroes the object; nothing for an object already zero.
void RuxAudioRFFTDestruct(RuxAudioRFFT* rfft);
void RuxAudioRFFTSetForwardScaling(RuxAudioRFFT* rfft, bool forwardScaling);
// input: N samples; output: the packed spectrum. False, output untouched, when length is not N.
bool RuxAudioRFFTForwardTransform(const RuxAudioRFFT* rfft, const float* input, uint32_t length,
                                  float* output);
// input: a packed spectrum; output: N samples. False, output untouched, when length is not N.
bool RuxAudioRFFTInverseTransform(const RuxAudioRFFT* rfft, const float* input, uint32_t length,
                                  float* output);

// length complex zeros; null (array zero) when the data cannot be allocated.
RuxAudioComplexArray* RuxAudioComplexArrayConstruct(RuxAudioComplexArray* array, uint32_t length,
                                                    RuxAllocator* allocator);
void RuxAudioComplexArrayDestruct(RuxAudioComplexArray* array);
