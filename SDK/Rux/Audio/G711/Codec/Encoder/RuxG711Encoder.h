#pragma once
// G.711 encoders: 16-bit linear PCM to one mu-law or A-law byte per sample. Stateless, no
// allocation, callable from any thread.
//
// Both quantise by truncation toward smaller magnitudes, as the G.711 reference coder does (tools
// that round to the nearest level may give the next code up on some inputs).

#include "RuxTypes.h"

// out receives numberOfSamples bytes; outBufferLen must equal numberOfSamples (asserted). Answers
// numberOfSamples.
int32_t RuxG711MuLawEncode(const int16_t* samples, int32_t numberOfSamples, uint8_t* out,
                           int32_t outBufferLen);
int32_t RuxG711ALawEncode(const int16_t* samples, int32_t numberOfSamples, uint8_t* out,
                          int32_t outBufferLen);
