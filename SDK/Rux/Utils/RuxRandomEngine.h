#pragma once
// Random-engine interface: a pointer to a one-slot operations table followed by the generator's own
// state. The runtime's random helpers (uniform, range, exponential) draw through it, so they work
// over the 48-bit LCG below as well as over the crypto module's random bytes.
//
// An engine is not locked: one engine is used by one thread at a time unless its generate is
// thread-safe itself (the crypto engine's is).

#include "RuxTypes.h"

struct RuxRandomEngine;

struct RuxRandomEngineOperations
{
    // Fills n bytes at buffer.
    void (*generate)(RuxRandomEngine* engine, void* buffer, size_t n);
};

struct RuxRandomEngine
{
    const RuxRandomEngineOperations* operations;
};

// Calls the engine's generate.
void RuxRandomEngineGenerate(RuxRandomEngine* engine, void* buffer, size_t n);

// Uniform value in 0 .. n - 1 without modulo bias; 0 for n below 2 (nothing is drawn then).
uint32_t RuxRandomUniform(RuxRandomEngine* engine, uint32_t n);
// low + RuxRandomUniform(engine, high - low + 1); the full 32-bit range (0 .. 0xFFFFFFFF) answers
// a whole drawn value. high must not be below low.
uint32_t RuxRandomUniformRange(RuxRandomEngine* engine, uint32_t low, uint32_t high);
// Exponentially distributed value with the given mean: -mean * ln(1 - v / 2^32).
double RuxRandomExponential(RuxRandomEngine* engine, double mean);

// ---- 48-bit linear congruential generator ----
// State: only the low 48 bits are used. Next answers bits 16-47 of the state before the step
// s <- (s * 0x5DEECE66D + 11) mod 2^48. Not for anything that must be unpredictable.
struct RuxLcgRandom
{
    uint64_t state;
};

RuxLcgRandom* RuxLcgRandomConstruct(RuxLcgRandom* random, uint64_t seed);
void RuxLcgRandomDestruct(RuxLcgRandom* random);
uint32_t RuxLcgRandomNext(RuxLcgRandom* random);

// The LCG as an engine: whole 32-bit values in native byte order while 4 or more bytes remain, then
// the 1-3 remaining bytes from one further value, low byte first.
struct RuxLcgRandomEngine
{
    RuxRandomEngine base;  // first member: pass &engine->base (or the engine cast) to the helpers
    RuxLcgRandom random;
};

RuxLcgRandomEngine* RuxLcgRandomEngineConstruct(RuxLcgRandomEngine* engine, uint64_t seed);
void RuxLcgRandomEngineDestruct(RuxLcgRandomEngine* engine);
RuxRandomEngine* RuxLcgRandomEngineGetEngine(RuxLcgRandomEngine* engine);
