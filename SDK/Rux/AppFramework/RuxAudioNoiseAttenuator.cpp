/*
 * Lowers the microphone level between stretches of speech, with all state held in one caller-owned
 * struct. RuxAudioNoiseAttenuatorAddNewData turns voice decisions and samples into two running
 * speech counts and a noise level, RuxAudioNoiseAttenuatorIsAttenuating uses the counts to start a
 * ramp, and RuxAudioNoiseAttenuatorApply scales the samples and carries the ramp to its end.
 * Construct or Reset has to come first, because the other calls rely on the sums, positions and
 * state agreeing with each other.
 */
#include "RuxAudioNoiseAttenuator.h"

#include <algorithm>
#include <cstring>

#include "RuxAssert.h"
#include "RuxAudioVolumeControl.h"

namespace
{
// Mean square of a steady amplitude of 5000 (5000 x 5000).
constexpr int32_t kInitialNoiseEnergy = 25000000;
constexpr int32_t kWarmUpDecisions = 100;
constexpr int32_t kFrameCountWrap = 2000000000;  // twice a multiple of 500 and 80

void CheckInvariants(const RuxAudioNoiseAttenuator* p)
{
    RUX_ASSERT(p->longHistoryVadSum >= 0 && p->longHistoryVadSum <= VAD_LONG_HISTORY_LENGTH);
    RUX_ASSERT(p->shortHistoryVadSum >= 0 && p->shortHistoryVadSum <= VAD_SHORT_HISTORY_LENGTH);
    RUX_ASSERT(p->frameCnt % VAD_LONG_HISTORY_LENGTH == p->longHistoryWritePos);
    RUX_ASSERT(p->frameCnt % VAD_SHORT_HISTORY_LENGTH == p->shortHistoryWritePos);
    RUX_ASSERT(p->hangoverCnt >= 0 && p->hangoverCnt <= RAMP_LENGTH);
    RUX_ASSERT(std::abs(p->hangoverCnt - p->prevHangoverCnt) <= 1);
}

// Saves the old position before setting the new one, so CheckInvariants can verify that the ramp
// moved by at most one.
void Step(RuxAudioNoiseAttenuator* p, int32_t hangover)
{
    p->prevHangoverCnt = p->hangoverCnt;
    p->hangoverCnt = hangover;
    CheckInvariants(p);
}
}  // namespace

RuxAudioNoiseAttenuator* RuxAudioNoiseAttenuatorConstruct(RuxAudioNoiseAttenuator* p)
{
    RuxAudioNoiseAttenuatorReset(p);
    return p;
}

void RuxAudioNoiseAttenuatorReset(RuxAudioNoiseAttenuator* p)
{
    // Zeroed histories match zero sums and positions, and state 0 is RUX_NOISE_ATTENUATOR_OFF.
    memset(p, 0, sizeof *p);
    p->longHistoryLength = VAD_LONG_HISTORY_LENGTH;
    p->shortHistoryLength = VAD_SHORT_HISTORY_LENGTH;
    p->noiseEnergy = kInitialNoiseEnergy;
    p->noiseLevelDb = 73;
}

void RuxAudioNoiseAttenuatorDestruct(RuxAudioNoiseAttenuator*) {}

void RuxAudioNoiseAttenuatorAddNewData(RuxAudioNoiseAttenuator* p, const int32_t* decisions,
                                       int32_t count, const int16_t* samples, int32_t blocks,
                                       int32_t samplesPerBlock)
{
    if (!p || !decisions || !samples || count <= 0 || count > p->longHistoryLength ||
        count > p->shortHistoryLength || blocks <= 0 || samplesPerBlock <= 0)
        return;
    for (int32_t b = 0; b < blocks; ++b)
    {
        const int16_t* block = samples + int64_t(b) * samplesPerBlock;
        // Two full-scale samples already reach 2^31, so the sum needs 64 bits; the mean is at most
        // 2^30 and fits the field again.
        int64_t sum = 0;
        for (int32_t i = 0; i < samplesPerBlock; ++i) sum += int64_t(block[i]) * block[i];
        const int64_t energy = sum / samplesPerBlock;
        // With more blocks than decisions the last decision covers the rest: 4 blocks and 2
        // decisions use 0, 1, 1, 1.
        const int32_t decision = decisions[std::min(b, count - 1)];
        const int64_t noise = p->noiseEnergy;
        // A block quieter than the estimate lowers it even during speech; a louder one raises it
        // only without speech.
        if (decision == 0 || energy < noise)
        {
            // Each pair of weights adds up to 4096. The estimate falls by about 10 % of the
            // difference per block but rises by only about 0.5 %.
            const int64_t updated = energy < noise ? (noise * 3686 + energy * 410) / 4096
                                                   : (noise * 4076 + energy * 20) / 4096;
            p->noiseEnergy = int32_t(std::min<int64_t>(updated, INT32_MAX));
        }
    }
    p->noiseLevelDb = std::clamp(RuxAudioLinearToDb(p->noiseEnergy) + 96, 0, 96);
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t d = decisions[i] != 0 ? 1 : 0;
        // The entry about to be overwritten leaves the sum first, so the sum stays exact without
        // recounting the history.
        p->longHistoryVadSum += d - p->longHistory[p->longHistoryWritePos];
        p->longHistory[p->longHistoryWritePos] = d;
        p->longHistoryWritePos = (p->longHistoryWritePos + 1) % p->longHistoryLength;
        p->shortHistoryVadSum += d - p->shortHistory[p->shortHistoryWritePos];
        p->shortHistory[p->shortHistoryWritePos] = d;
        p->shortHistoryWritePos = (p->shortHistoryWritePos + 1) % p->shortHistoryLength;
        // Long runs stay within 32 bits: a multiple of both lengths comes off, which keeps the
        // positions frameCnt modulo the lengths and keeps the warm-up behind.
        if (++p->frameCnt >= kFrameCountWrap)
            p->frameCnt -= kFrameCountWrap / 2;
    }
    CheckInvariants(p);
}

// Not a plain query: it can start a ramp. A ramp under way is never reversed here; it runs to its
// end, and a later call then reacts to the histories.
int32_t RuxAudioNoiseAttenuatorIsAttenuating(RuxAudioNoiseAttenuator* p)
{
    if (p->frameCnt < kWarmUpDecisions)
        return RUX_NOISE_ATTENUATOR_OFF;
    // Both windows must be quiet. From silence, 41 speech decisions in a row end this through the
    // short window, long before the long one passes 125.
    const bool littleSpeech = p->longHistoryVadSum <= 125 && p->shortHistoryVadSum <= 40;
    if (littleSpeech)
    {
        if (p->state == RUX_NOISE_ATTENUATOR_OFF)
        {
            p->state = RUX_NOISE_ATTENUATOR_RAMPING_DOWN;
            Step(p, 0);
        }
        else if (p->state == RUX_NOISE_ATTENUATOR_RAMPING_DOWN && p->hangoverCnt == RAMP_LENGTH)
            p->state = RUX_NOISE_ATTENUATOR_ATTENUATING;
    }
    else
    {
        if (p->state == RUX_NOISE_ATTENUATOR_ATTENUATING)
        {
            p->state = RUX_NOISE_ATTENUATOR_RAMPING_UP;
            Step(p, RAMP_LENGTH);
        }
        else if (p->state == RUX_NOISE_ATTENUATOR_RAMPING_UP && p->hangoverCnt == 0)
            p->state = RUX_NOISE_ATTENUATOR_OFF;
    }
    CheckInvariants(p);
    return p->state;
}

// Every call during a ramp consumes one step, so call it once per sample. The state changes in the
// same call that reaches the end.
int32_t RuxAudioNoiseAttenuatorGetRampUpDownLevel(RuxAudioNoiseAttenuator* p)
{
    switch (p->state)
    {
        case RUX_NOISE_ATTENUATOR_RAMPING_DOWN:
            Step(p, std::min(p->hangoverCnt + 1, RAMP_LENGTH));
            if (p->hangoverCnt == RAMP_LENGTH)
                p->state = RUX_NOISE_ATTENUATOR_ATTENUATING;
            return p->hangoverCnt;
        case RUX_NOISE_ATTENUATOR_ATTENUATING:
            return RAMP_LENGTH;
        case RUX_NOISE_ATTENUATOR_RAMPING_UP:
            Step(p, std::max(p->hangoverCnt - 1, 0));
            if (p->hangoverCnt == 0)
                p->state = RUX_NOISE_ATTENUATOR_OFF;
            return p->hangoverCnt;
        default:
            return 0;
    }
}

// Louder noise is attenuated more: the factors are roughly -5, -10, -15 and -20 dB.
int32_t RuxAudioNoiseAttenuatorGainForLevel(int32_t noiseLevelDb)
{
    if (noiseLevelDb < 20)
        return 2303;
    if (noiseLevelDb < 30)
        return 1295;
    if (noiseLevelDb < 40)
        return 728;
    return 409;
}

void RuxAudioNoiseAttenuatorApply(RuxAudioNoiseAttenuator* p, int16_t* samples, uint32_t count)
{
    const int32_t g = RuxAudioNoiseAttenuatorGainForLevel(p->noiseLevelDb);
    const auto scale = [](int32_t sample, int32_t gain)
    { return int16_t(std::clamp<int32_t>(sample * gain / 4096, -32768, 32767)); };
    for (uint32_t i = 0; i < count; ++i)
    {
        // The state is tested per sample because a ramp can end inside the buffer: of 4800 samples
        // at the start of a ramp down, 3200 are ramped and 1600 get the plain gain.
        switch (p->state)
        {
            case RUX_NOISE_ATTENUATOR_ATTENUATING:
                samples[i] = scale(samples[i], g);
                break;
            case RUX_NOISE_ATTENUATOR_RAMPING_DOWN:
            case RUX_NOISE_ATTENUATOR_RAMPING_UP:
            {
                const int32_t ramp = RuxAudioNoiseAttenuatorGetRampUpDownLevel(p);
                // Interpolates between full gain (4096) at ramp 0 and g at RAMP_LENGTH; the 1600
                // rounds to nearest. With g = 1295 and ramp = 1600 the gain is 1295 + 1401 = 2696.
                const int32_t gain =
                    g +
                    std::min(4096 - g, ((RAMP_LENGTH - ramp) * (4096 - g) + 1600) / RAMP_LENGTH);
                samples[i] = scale(samples[i], gain);
                break;
            }
            default:
                break;
        }
    }
}
