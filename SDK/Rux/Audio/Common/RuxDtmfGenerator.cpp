/*
 * Turns queued keys into blocks of 16-bit samples by adding two sines, each driven by a phase
 * counter. Timed and endless tones both enter through Queue, which appends them and raises the
 * active flag. GetSamples plays the front tone, counts it down and pops it when spent, then lowers
 * the flag once the queue is empty. Because current points into the queue's storage, code that
 * grows, pops or clears the queue must also update current under the same mutex.
 */
#include "RuxDtmfGenerator.h"

namespace
{
constexpr uint64_t kEndless = UINT64_MAX;

// Frequency tables in the order 0..9, A, B, C, D, *, #.
constexpr uint32_t kLowHz[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                                 852, 852, 697, 770, 852, 941, 941, 941};
constexpr uint32_t kHighHz[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                                  1336, 1477, 1633, 1633, 1633, 1633, 1209, 1477};
constexpr int8_t kNone = -1;
constexpr char kFirstKey = '#';
constexpr char kLastKey = 'd';

// Maps a character to its column in the frequency tables, built at compile time. The 66 slots run
// from '#' (35) to 'd' (100), so '5' (53) sits in slot 18 and holds 5.
struct KeyIndex
{
    int8_t index[kLastKey - kFirstKey + 1];
    constexpr KeyIndex() : index()
    {
        for (auto& i : index) i = kNone;
        for (int d = 0; d <= 9; ++d) index['0' + d - kFirstKey] = static_cast<int8_t>(d);
        for (int l = 0; l < 4; ++l)
        {
            index['A' + l - kFirstKey] = static_cast<int8_t>(10 + l);
            index['a' + l - kFirstKey] = static_cast<int8_t>(10 + l);
        }
        index['*' - kFirstKey] = 14;
        index['#' - kFirstKey] = 15;
    }
};
constexpr KeyIndex kKeys;

int32_t KeyIndexOf(uint8_t key)
{
    // Characters outside the table are refused before indexing; gaps inside it, such as 'E', hold
    // kNone.
    if (key < static_cast<uint8_t>(kFirstKey) || key > static_cast<uint8_t>(kLastKey))
        return kNone;
    return kKeys.index[key - kFirstKey];
}

bool Queue(RuxDtmfGenerator* generator, const RuxDtmfTone& tone)
{
    RuxMutexGuard guard(&generator->mutex);
    // A failed push returns before the flag is raised, so an idle generator stays idle.
    if (!RuxDeque_RuxDtmfTonePushBack(&generator->tones, &tone))
        return false;
    // Growing the queue moves its elements, so the playing tone is found again at the front.
    if (generator->current)
        generator->current = RuxDeque_RuxDtmfToneFront(&generator->tones);
    generator->active.store(true, std::memory_order_release);
    return true;
}

void FillSilence(int16_t* samples, uint32_t instants, uint32_t numChannels)
{
    for (uint64_t i = 0; i < uint64_t{instants} * numChannels; ++i) samples[i] = 0;
}
}  // namespace

RuxDtmfTone* RuxDtmfToneConstructCopy(RuxDtmfTone* destination, const RuxDtmfTone* source)
{
    *destination = *source;
    return destination;
}

RuxDtmfTone* RuxDtmfToneAssign(RuxDtmfTone* destination, const RuxDtmfTone* source)
{
    *destination = *source;
    return destination;
}

void RuxDtmfToneDestruct(RuxDtmfTone*) {}

bool RuxDtmfToneEqual(const RuxDtmfTone* a, const RuxDtmfTone* b)
{
    return a->key == b->key && a->remaining == b->remaining && a->played == b->played &&
           a->continuous == b->continuous;
}

// Orders by key alone: two tones of one key with different lengths are neither less, though
// RuxDtmfToneEqual tells them apart.
bool RuxDtmfToneLess(const RuxDtmfTone* a, const RuxDtmfTone* b)
{
    return a->key < b->key;
}

bool RuxDtmfToneSwap(RuxDtmfTone* a, RuxDtmfTone* b)
{
    const RuxDtmfTone t = *a;
    *a = *b;
    *b = t;
    return true;
}

RuxDtmfGenerator* RuxDtmfGeneratorConstruct(RuxDtmfGenerator* generator, RuxAllocator* allocator)
{
    // The mutex comes first, so a failure here leaves nothing to undo.
    if (!RuxMutexConstruct(&generator->mutex))
        return nullptr;
    generator->active.store(false, std::memory_order_relaxed);
    generator->current = nullptr;
    RuxDeque_RuxDtmfToneConstruct(&generator->tones, allocator);
    generator->lowPhase = generator->lowIncrement = 0;
    generator->highPhase = generator->highIncrement = 0;
    return generator;
}

void RuxDtmfGeneratorDestruct(RuxDtmfGenerator* generator)
{
    {
        // The inner scope releases the lock before the mutex itself is destroyed.
        RuxMutexGuard guard(&generator->mutex);
        generator->current = nullptr;
        RuxDeque_RuxDtmfToneDestruct(&generator->tones);
    }
    RuxMutexDestruct(&generator->mutex);
}

bool RuxDtmfGeneratorPlayTone(RuxDtmfGenerator* generator, char key, uint32_t duration,
                              uint32_t sampleRate)
{
    // Dividing before multiplying drops the fraction of a millisecond's samples: 10 ms at 22050 Hz
    // are 10 x 22 = 220 instants. A rate below 1000 gives length 0, which still takes up one
    // silent block.
    const RuxDtmfTone tone = {static_cast<uint8_t>(key), uint64_t{duration} * (sampleRate / 1000),
                              0, false};
    return Queue(generator, tone);
}

bool RuxDtmfGeneratorStartTone(RuxDtmfGenerator* generator, char key)
{
    const RuxDtmfTone tone = {static_cast<uint8_t>(key), kEndless, 0, true};
    return Queue(generator, tone);
}

void RuxDtmfGeneratorStop(RuxDtmfGenerator* generator)
{
    RuxMutexGuard guard(&generator->mutex);
    generator->active.store(false, std::memory_order_release);
    // Clearing the queue removes the tone this points to, so both go under one lock.
    generator->current = nullptr;
    RuxDeque_RuxDtmfToneClear(&generator->tones);
}

bool RuxDtmfGeneratorIsActive(const RuxDtmfGenerator* generator)
{
    return generator->active.load(std::memory_order_acquire);
}

int16_t RuxDtmfGeneratorSine(uint32_t phase)
{
    const auto h = static_cast<int16_t>(phase >> 16);
    // Folds the phase into a half period; the sign of h is put back at the end. For h = -32768 the
    // mask turns 32768 into 0, so the middle of the period gives exactly 0.
    const int32_t u = (h < 0 ? -int32_t{h} : int32_t{h}) & 0x7FFF;
    if (u == 0)
        return 0;
    // w is 0 at the peak of the half wave, and a, b and g are its square, cube and fifth power in
    // Q15.
    const auto w = static_cast<int16_t>(2 * u - 32768);
    const auto a = static_cast<int16_t>((w * w + 16384) >> 15);
    const auto b = static_cast<int16_t>((a * w + 16384) >> 15);
    const auto g = static_cast<int16_t>((a * b + 16384) >> 15);
    const auto d = static_cast<int16_t>(((18198 * w - 1870 * b + 56 * g + 16384) >> 15) + 16384);
    auto magnitude = static_cast<int16_t>((32768 * d + 4096 - d * d) >> 13);
    // The peak overflows 16 bits: u = 16384 gives w = 0, d = 16384 and a magnitude of 32768, which
    // the cast makes negative.
    if (magnitude < 0)
        magnitude = 32767;
    return static_cast<int16_t>(h < 0 ? -magnitude : magnitude);
}

bool RuxDtmfGeneratorGetSamples(RuxDtmfGenerator* generator, int16_t* samples, uint32_t count,
                                uint32_t sampleRate, uint32_t numChannels)
{
    RuxMutexGuard guard(&generator->mutex);
    if (!generator->current)
    {
        if (RuxDeque_RuxDtmfToneEmpty(&generator->tones))
            return false;
        generator->current = RuxDeque_RuxDtmfToneFront(&generator->tones);
        generator->lowPhase = generator->highPhase = 0;
    }
    RuxDtmfTone* tone = generator->current;
    const int32_t index = KeyIndexOf(tone->key);
    if (index == kNone || sampleRate == 0)
    {
        generator->lowPhase = generator->lowIncrement = 0;
        generator->highPhase = generator->highIncrement = 0;
    }
    else
    {
        // Recomputed for each block while the phase carries on, so blocks join without a jump. 770
        // Hz at 8000 Hz gives a step of 413390602.
        generator->lowIncrement =
            static_cast<uint32_t>((uint64_t{kLowHz[index]} << 32) / sampleRate);
        generator->highIncrement =
            static_cast<uint32_t>((uint64_t{kHighHz[index]} << 32) / sampleRate);
    }
    const auto toneInstants =
        static_cast<uint32_t>(tone->remaining < count ? tone->remaining : count);
    tone->remaining -= toneInstants;
    int16_t* out = samples;
    for (uint32_t i = 0; i < toneInstants; ++i)
    {
        const int32_t high = RuxDtmfGeneratorSine(generator->highPhase);
        const int32_t low = RuxDtmfGeneratorSine(generator->lowPhase);
        // The weights are about 0.247 and 0.196, which puts the high tone 2 dB above the low one.
        // Their sum stays below 14534 in size, so the cast cannot overflow.
        const auto value = static_cast<int16_t>(((high * 8099) >> 15) + ((low * 6434) >> 15));
        for (uint32_t c = 0; c < numChannels; ++c) *out++ = value;
        generator->lowPhase += generator->lowIncrement;
        generator->highPhase += generator->highIncrement;
    }
    FillSilence(out, count - toneInstants, numChannels);
    tone->played += toneInstants;
    if (tone->remaining == 0)
    {
        if (tone->continuous)
        {
            tone->remaining = kEndless;
        }
        else
        {
            // With current null, the next call takes the new front and restarts both phases.
            RuxDeque_RuxDtmfTonePopFront(&generator->tones);
            generator->current = nullptr;
        }
    }
    // Tested under the lock, so a key queued from another thread cannot have its raised flag
    // overwritten.
    if (RuxDeque_RuxDtmfToneEmpty(&generator->tones))
        generator->active.store(false, std::memory_order_release);
    return true;
}
