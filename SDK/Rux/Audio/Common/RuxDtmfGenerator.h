#pragma once
// RuxDtmfGenerator: synthesises the dual tones of a telephone keypad (the Q.23 frequency pairs)
// in 16-bit fixed point. The owner queues keys with a duration (or without end), and while the
// generator is active asks it for each block of audio and mixes the block in itself: the
// generator writes a complete block of tone and silence. A key starts at a block boundary with
// both phases at 0; unknown keys play silence for their duration.
//
// Threads: key presses arrive on the application's thread while blocks are generated on the
// audio thread. Every operation that touches the queue holds the generator's recursive mutex;
// RuxDtmfGeneratorIsActive reads an atomic flag without it, as a hint for the audio thread.
// Generating allocates nothing; queuing may grow the queue (owner's allocator).

#include <atomic>

#include "RuxAllocator.h"
#include "RuxDeque.h"
#include "RuxMutex.h"
#include "RuxTypes.h"

struct RuxDtmfTone
{
    uint8_t key;
    uint64_t remaining;  // sample instants still to play; UINT64_MAX for an endless tone
    uint32_t played;
    bool continuous;  // ends only by RuxDtmfGeneratorStop
};

RuxDtmfTone* RuxDtmfToneConstructCopy(RuxDtmfTone* destination, const RuxDtmfTone* source);
RuxDtmfTone* RuxDtmfToneAssign(RuxDtmfTone* destination, const RuxDtmfTone* source);
void RuxDtmfToneDestruct(RuxDtmfTone* tone);
bool RuxDtmfToneEqual(const RuxDtmfTone* a, const RuxDtmfTone* b);
bool RuxDtmfToneLess(const RuxDtmfTone* a, const RuxDtmfTone* b);
bool RuxDtmfToneSwap(RuxDtmfTone* a, RuxDtmfTone* b);
RUX_VALUE_OPS(RuxDtmfTone);
RUX_DEQUE_INSTANCE(RuxDtmfTone);

struct RuxDtmfGenerator
{
    std::atomic<bool> active;  // a tone is queued or playing; written under the mutex
    RuxDtmfTone* current;      // the queue's front while it plays, else null
    RuxDeque_RuxDtmfTone tones;
    uint32_t lowPhase;  // 2^32 is one period
    uint32_t lowIncrement;
    uint32_t highPhase;
    uint32_t highIncrement;
    RuxMutex mutex;
};

// Inactive with an empty queue. Null (nothing left) when the mutex cannot be created.
RuxDtmfGenerator* RuxDtmfGeneratorConstruct(RuxDtmfGenerator* generator, RuxAllocator* allocator);
void RuxDtmfGeneratorDestruct(RuxDtmfGenerator* generator);
// Queues key for duration ms, duration x (sampleRate / 1000) instants (44 per ms at 44100 Hz).
// False when the queue cannot grow.
bool RuxDtmfGeneratorPlayTone(RuxDtmfGenerator* generator, char key, uint32_t duration,
                              uint32_t sampleRate);
// Queues key without end.
bool RuxDtmfGeneratorStartTone(RuxDtmfGenerator* generator, char key);
// Empties the queue and ends the current tone.
void RuxDtmfGeneratorStop(RuxDtmfGenerator* generator);
bool RuxDtmfGeneratorIsActive(const RuxDtmfGenerator* generator);
// Writes count instants of numChannels samples each: tone while the current key lasts, then
// zeros; the next key waits for the next block. False, nothing written, when nothing is queued.
bool RuxDtmfGeneratorGetSamples(RuxDtmfGenerator* generator, int16_t* samples, uint32_t count,
                                uint32_t sampleRate, uint32_t numChannels);
// The fixed-point sine of a 32-bit phase: about 32767 sin(2 pi phase / 2^32), within 3.
int16_t RuxDtmfGeneratorSine(uint32_t phase);
