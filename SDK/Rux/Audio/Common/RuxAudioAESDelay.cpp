/*
 * Estimates how late and how loudly the loudspeaker's sound returns in the microphone, and turns
 * that into a floor gain for each microphone block. The play-out side high-passes its samples,
 * keeps them at full rate and at 2000 Hz, and records energy, flags and onsets per block, but it
 * ignores deliveries until the first microphone frame sets started. Later microphone frames line
 * up the two block counts, correlate the stores coarsely, finely and at full rate, update coupling
 * and noise floor, then judge their blocks. That path locks the microphone's mutex first and the
 * reference's second.
 */
#include "RuxAudioAESDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RuxAssert.h"
#include "RuxAudioCommon.h"
#include "RuxLog.h"

namespace
{
// Both history indexes start here, among zeroed slots, so code that looks up to 27 blocks back
// from the first block on reads zeros and stays inside the arrays.
constexpr int32_t kHistoryStart = 256;
constexpr int32_t kHistoryLimit = 375;
// Sizes the reference side's filtered buffer, which is why RuxAppRendererAudioInfoUpdate refuses
// longer deliveries.
constexpr uint32_t kMaxBlocksPerUpdate = 160;  // 20 frames of 8 blocks
constexpr int32_t kDsChunk = 400;              // at most 200 ms of decimated samples per step
// StoreUpdate tests this after each step, so the free eighth must hold one more step of kDsChunk
// samples. That needs RUX_AUDIO_AES_DS_LENGTH to be 3200 or more.
constexpr int32_t kDsMoveAt = RUX_AUDIO_AES_DS_LENGTH * 7 / 8;
constexpr float kConfident = 0.6f;
// One single-precision step above the nearest value to 0.42.
constexpr float kConfirmed = 0.42000002f;
// Two seconds of the far end's talk on the loudspeaker that the delay search never finds in the
// microphone: long enough that a real echo path (found within about a second of the far end
// talking alone, and at every pause of the near end's) keeps its suppression, also through double
// talk, short enough that a user talking over the far end from the start of a call is heard whole
// from the far end's third second on. (Half a second already lets the echo back after double talk.)
constexpr int32_t kNoEchoBlocks = 200;
// A real echo path is found again frame after frame at the same delay; a chance likeness between
// two talkers is found once, at whatever lag their speech has then. A find counts as the echo path
// only when one at the same delay (within 2 ms) came at most 200 ms before it.
constexpr int32_t kFoundAgainBlocks = 20;
constexpr int32_t kFoundAgainMs = 2;
// A loudspeaker block above -40 dBFS (mean square) plays sound that an echo path would bring
// back, whether or not the play-out side's detector took it for speech: a far end's voice that
// detector misses (a high voice through the narrow-band codec) still shows that there is none.
constexpr float kSpeakerSoundEnergy = 107374.0f;
// The loudspeaker blocks the delay search compares with the newest microphone block: 50 to 250 ms
// back.
constexpr int32_t kSearchedFirstBlock = 5;
constexpr int32_t kSearchedLastBlock = 25;
// Floor gains between fully open (1.0) and closed. RuxAppCapturerAudioInfoSettleFrameGains counts
// a block judged at this value or higher as raised.
constexpr float kGainMid = 0.01f;
constexpr float kGainLow = 0.0001f;

// ---- Small shared pieces --------------------------------------------------------------------

int16_t Saturate(float v)
{
    // Rounds halves away from zero, then clamps, so 32767.6 becomes 32767 and does not wrap to a
    // negative sample.
    return static_cast<int16_t>(std::clamp(std::round(v), -32768.0f, 32767.0f));
}

// Third-order recursive filter whose state carries over between calls, so a stream may be cut at
// any length. The input and output buffers must not overlap: the last inputs are read back from in
// after the loop has written out.
void HighPass(RuxAudioAesHighPass* f, const int16_t* in, uint32_t n, int16_t* out)
{
    // x keeps inputs in order with the newest at index 3, while y is a ring whose newest output
    // sits just before yIdx.
    float x1 = f->x[3], x2 = f->x[2], x3 = f->x[1];
    float y1 = f->y[(f->yIdx + 3) & 3], y2 = f->y[(f->yIdx + 2) & 3], y3 = f->y[(f->yIdx + 1) & 3];
    for (uint32_t i = 0; i < n; ++i)
    {
        const float x0 = in[i];
        // The input coefficients sum to zero (0.9333 - 2.7975 + 2.7975 - 0.9333), so a constant
        // offset in the signal dies away. The unclamped y0 is what feeds back, and saturation
        // touches the delivered sample alone.
        const float y0 = 0.9333f * x0 - 2.7975f * x1 + 2.7975f * x2 - 0.9333f * x3 + 2.8595f * y1 -
                         2.7311f * y2 + 0.8711f * y3;
        out[i] = Saturate(y0);
        x3 = x2, x2 = x1, x1 = x0;
        y3 = y2, y2 = y1, y1 = y0;
        f->yIdx = (f->yIdx + 1) & 3;
        f->y[(f->yIdx + 3) & 3] = y0;
    }
    // The last four inputs, newest last.
    for (uint32_t k = 0; k < 4; ++k)
        if (n >= 4 - k)
            f->x[k] = in[n - 4 + k];
        else
            f->x[k] = f->x[k + n < 4 ? k + n : 3];
}

// Normalised cross-correlation from 64-bit integer sums, in single precision.
float Correlation(int64_t sa, int64_t sb, int64_t saa, int64_t sbb, int64_t sab, int32_t n,
                  float* covariance = nullptr, float* vaOut = nullptr, float* vbOut = nullptr)
{
    // The covariance is taken as an absolute value, so an echo with inverted polarity scores as
    // high as an upright one. A caller that passes covariance must pass vaOut and vbOut too, since
    // the three are written together.
    const float fn = static_cast<float>(n);
    const float ma = static_cast<float>(sa) / fn, mb = static_cast<float>(sb) / fn;
    const float cv = std::fabs(static_cast<float>(sab) / fn - ma * mb);
    const float va = static_cast<float>(saa) / fn - ma * ma;
    const float vb = static_cast<float>(sbb) / fn - mb * mb;
    if (covariance)
        *covariance = cv, *vaOut = va, *vbOut = vb;
    // Rounding can leave a constant window's variance a hair below zero.
    if (va <= 0.0f || vb <= 0.0f)
        return 0.0f;
    // Rounding in single precision can put the result a little above 1, so callers treat just
    // values above 1.5 as invalid.
    return cv / (std::sqrt(va) * std::sqrt(vb));
}

// Correlates two windows of n samples by direct summation. varianceRatio receives the variance of
// a over that of b, which BlockCoupling reads as microphone power over loudspeaker power. It is 0
// when either window is flat.
template <typename A, typename B>
float CorrelateWindows(const A* a, const B* b, int32_t n, float* varianceRatio = nullptr)
{
    int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const int64_t x = a[i], y = b[i];
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    }
    float cv = 0, va = 0, vb = 0;
    const float c = Correlation(sa, sb, saa, sbb, sab, n, &cv, &va, &vb);
    if (varianceRatio)
        *varianceRatio = (va <= 0.0f || vb <= 0.0f) ? 0.0f : va / vb;
    if (c < 0.0f || c > 1.5f)
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAudioAecLogCategory,
                "Invalid xcorr result B:%5.3f,%5.3f,%5.3f,%5.3f\n", static_cast<double>(c),
                static_cast<double>(cv), static_cast<double>(va), static_cast<double>(vb));
    return c;
}

// Writes slot h and derives its run lengths from the slot before, so blocks must be written in
// order. During speech silenceRun keeps the length of the pause that came before it: after 30
// silent blocks and two speech blocks it reads 30 and activeRun reads 2, the pattern both voice
// onset tests look for.
void WriteHistory(RuxAudioAesBlockHistory* hist, int32_t h, int32_t speech, int32_t voiced,
                  int32_t activity, uint32_t energy, float rise)
{
    const int32_t p = (h + SPK_HIST_FRAME_NUM - 1) % SPK_HIST_FRAME_NUM;
    hist->speech[h] = speech;
    hist->voiced[h] = voiced;
    hist->activity[h] = activity;
    if (speech)
    {
        hist->silenceRun[h] = hist->silenceRun[p];
        hist->activeRun[h] = hist->activeRun[p] + 1;
    }
    else
    {
        // The first silent block after speech starts a new count at 1, which discards the older
        // pause length carried through the speech.
        hist->silenceRun[h] = hist->speech[p] ? 1 : hist->silenceRun[p] + 1;
        hist->activeRun[h] = 0;
    }
    hist->energy[h] = energy;
    hist->rise[h] = rise;
}

// Moves the index to the slot to write next, so the newest block is at index - 1. Past the limit
// the newer half of each array slides down and the index drops by the same amount, so distances
// measured back from the index still name the same blocks.
void AdvanceHistory(RuxAudioAesBlockHistory* hist, int32_t* h)
{
    if (++*h <= kHistoryLimit)
        return;
    constexpr size_t half = SPK_HIST_FRAME_NUM / 2;
    std::copy_n(hist->speech + half, half, hist->speech);
    std::copy_n(hist->voiced + half, half, hist->voiced);
    std::copy_n(hist->activity + half, half, hist->activity);
    std::copy_n(hist->silenceRun + half, half, hist->silenceRun);
    std::copy_n(hist->activeRun + half, half, hist->activeRun);
    std::copy_n(hist->energy + half, half, hist->energy);
    std::copy_n(hist->rise + half, half, hist->rise);
    *h -= static_cast<int32_t>(half);
}

// Mean square of a block that may lie in two pieces, as when a leftover from the last delivery
// completes it; na + nb should equal l, and l must not be zero. The mean is at most 32768 squared,
// 1073741824, so it fits 32 bits though the sum needs 64.
uint32_t BlockEnergy(const int16_t* a, uint32_t na, const int16_t* b, uint32_t nb, uint32_t l)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i < na; ++i) sum += static_cast<uint64_t>(int64_t{a[i]} * a[i]);
    for (uint32_t i = 0; i < nb; ++i) sum += static_cast<uint64_t>(int64_t{b[i]} * b[i]);
    return static_cast<uint32_t>(sum / l);
}

// A previous energy of zero gives 1, so sound that follows digital silence does not count as a
// rise by itself.
float Ratio(uint32_t energy, uint32_t previous)
{
    return previous ? static_cast<float>(energy) / static_cast<float>(previous) : 1.0f;
}

// Accumulated energy rise: answers the block's rise.
float Rise(float* accumulated, float r)
{
    // Multiplies the ratios of an unbroken rise: ratios 4, 5 and 3 give 4, 20 and 60, and the last
    // passes the callers' limit of 50 although no single step does. One falling block starts it
    // over.
    if (r < 1.0f)
    {
        *accumulated = 0.0f;
        return 0.0f;
    }
    *accumulated = std::max(r, *accumulated * r);
    return *accumulated;
}

// An active onset follows a rising energy and ends at the first fall.
void ContinueOnset(RuxAudioAesOnset* onset, float r, uint32_t energy)
{
    if (!onset->active)
        return;
    if (r >= 1.0f)
    {
        // The stored energy follows the rise, so when the onset ends it holds the last block
        // before the fall, its peak.
        ++onset->blockNumber;
        onset->energy = energy;
        return;
    }
    onset->active = false;
    // The microphone side counts this down once per microphone block and accepts a matching onset
    // while 1 to 20 remain. From 25 that is the 5th to the 24th microphone block after the
    // reference onset ended.
    onset->holdOff = 25;
}

void StartOnset(RuxAudioAesOnset* onset, uint32_t energy, int32_t block)
{
    onset->active = true;
    onset->energy = onset->startEnergy = energy;
    onset->blockNumber = onset->startBlockNumber = block;
}

// ---- Cross-correlation store ----------------------------------------------------------------

bool StoreConstruct(RuxAudioAesXCorrStore* s, uint32_t rate, RuxAllocator* allocator)
{
    // Each size is stored before the first allocation because StoreDestruct recomputes buffer
    // lengths from them. On failure the parts already made stay in place for StoreDestruct to
    // release.
    s->allocator = allocator;
    s->rate = rate;
    s->dsRate = RUX_AUDIO_AES_DS_RATE;
    s->decimation = rate / RUX_AUDIO_AES_DS_RATE;
    // At 16000 Hz one decimated sample stands for exactly 8 input samples. At 44100 Hz the
    // quotient is 22.05, so decimation holds 22 and StoreChunk takes its other path.
    s->wholeDecimation = rate % RUX_AUDIO_AES_DS_RATE == 0;
    s->fullLength = rate * 1600 / 1000;
    // The extra decimation step leaves room for a remainder of up to decimation - 1 samples in
    // front of a full step: 401 * 8 = 3208 samples at 16000 Hz.
    const size_t workLength = (kDsChunk + 1) * size_t{s->decimation};
    s->work = static_cast<int16_t*>(RuxAllocatorAllocate(allocator, workLength * 2));
    s->full = static_cast<int16_t*>(RuxAllocatorAllocate(allocator, s->fullLength * 2));
    s->fullDiff = static_cast<int16_t*>(RuxAllocatorAllocate(allocator, s->fullLength * 2));
    s->converterMade = RuxAudioResamplerConstruct(&s->converter, rate, RUX_AUDIO_AES_DS_RATE, 2, 1,
                                                  allocator) != nullptr;
    return s->work && s->full && s->fullDiff && s->converterMade;
}

void StoreDestruct(RuxAudioAesXCorrStore* s)
{
    // Must match the length used in StoreConstruct, since the allocator is told the size again. A
    // store that was zeroed but not constructed has null pointers and converterMade false, so
    // nothing is released.
    const size_t workLength = (kDsChunk + 1) * size_t{s->decimation};
    if (s->work)
        RuxAllocatorDeallocate(s->allocator, s->work, workLength * 2);
    if (s->full)
        RuxAllocatorDeallocate(s->allocator, s->full, s->fullLength * 2);
    if (s->fullDiff)
        RuxAllocatorDeallocate(s->allocator, s->fullDiff, s->fullLength * 2);
    if (s->converterMade)
        RuxAudioResamplerDestruct(&s->converter);
    s->work = s->full = s->fullDiff = nullptr;
    s->converterMade = false;
}

void StoreReset(RuxAudioAesXCorrStore* s)
{
    // Zeroes the signals and puts both write indexes in the middle, so windows that reach back
    // from them find silence at first. The middle start also gives the first appended sample a
    // neighbour for its difference.
    std::fill_n(s->full, s->fullLength, int16_t{0});
    std::fill_n(s->fullDiff, s->fullLength, int16_t{0});
    std::fill_n(s->ds, RUX_AUDIO_AES_DS_LENGTH, int16_t{0});
    std::fill_n(s->dsDiff, RUX_AUDIO_AES_DS_LENGTH, 0);
    s->fullIdx = static_cast<int32_t>(s->fullLength / 2);
    s->dsIdx = RUX_AUDIO_AES_DS_LENGTH / 2;
    s->fullCount = 0;
    s->dsCount = 0;
    // The converter keeps its phase: every earlier step fed it whole decimation steps.
    s->remainderCount = 0;
}

// Slides the newer half of each signal down together with its index. dsCount and fullCount stay as
// they are: they count samples since the start of the stream, and the delay arithmetic compares
// them between the two stores.
void StoreMoveDown(RuxAudioAesXCorrStore* s)
{
    const int32_t dsHalf = RUX_AUDIO_AES_DS_LENGTH / 2;
    const int32_t fullHalf = static_cast<int32_t>(s->fullLength / 2);
    std::copy_n(s->ds + dsHalf, dsHalf, s->ds);
    std::copy_n(s->dsDiff + dsHalf, dsHalf, s->dsDiff);
    std::copy_n(s->full + fullHalf, fullHalf, s->full);
    std::copy_n(s->fullDiff + fullHalf, fullHalf, s->fullDiff);
    s->dsIdx -= dsHalf;
    s->fullIdx -= fullHalf;
}

void StoreAppendFull(RuxAudioAesXCorrStore* s, const int16_t* in, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
    {
        // Needs a write index of at least 1, because the difference reads the sample before it.
        const int32_t at = s->fullIdx++;
        s->full[at] = in[i];
        // The difference of two 16-bit samples can need 17 bits and wraps here: 30000 after -30000
        // gives 60000, stored as -5536. The decimated differences are kept in 32 bits and do not
        // wrap.
        s->fullDiff[at] =
            static_cast<int16_t>(static_cast<uint16_t>(int32_t{in[i]} - s->full[at - 1]));
    }
}

// Converts n samples to 2000 Hz and appends what the converter delivers; answers that count.
int32_t StoreAppendDecimated(RuxAudioAesXCorrStore* s, const int16_t* in, uint32_t n)
{
    // The converter reports its output in bytes, and samples are two bytes each.
    uint32_t bytes = 0;
    RuxAudioResamplerResample(&s->converter, in, s->rate, s->dsOut, RUX_AUDIO_AES_DS_RATE, &bytes,
                              n, 2, 1);
    const int32_t delivered = static_cast<int32_t>(bytes / 2);
    for (int32_t i = 0; i < delivered; ++i)
    {
        const int32_t at = s->dsIdx++;
        s->ds[at] = s->dsOut[i];
        s->dsDiff[at] = int32_t{s->dsOut[i]} - s->ds[at - 1];
    }
    return delivered;
}

// Appends one step to both signals. With a whole ratio, samples that do not fill a decimation step
// wait in remainder, so full and decimated counts stay in an exact ratio. At 16000 Hz, 3 waiting
// samples plus 160 new ones make 163: 160 are stored as 20 decimated samples and 3 wait again.
void StoreChunk(RuxAudioAesXCorrStore* s, const int16_t* samples, uint32_t count)
{
    if (!s->wholeDecimation)
    {
        // R / 2000 is not whole here: the converter keeps the fraction, and the store counts the
        // samples it delivers.
        StoreAppendFull(s, samples, count);
        s->fullCount += static_cast<int32_t>(count);
        s->dsCount += StoreAppendDecimated(s, samples, count);
        return;
    }
    const uint32_t d = s->decimation, total = s->remainderCount + count;
    const uint32_t m = total / d;
    std::copy_n(s->remainder, s->remainderCount, s->work);
    std::copy_n(samples, count, s->work + s->remainderCount);
    StoreAppendFull(s, s->work, m * d);
    const int32_t length = StoreAppendDecimated(s, s->work, m * d);
    // Whole decimation steps must yield exactly one sample each; any other count would shift the
    // decimated signal against the full-rate one.
    RUX_ASSERT((length) == static_cast<int32_t>(m));
    s->remainderCount = total - m * d;
    // Saved from work, not from samples, because a short update may leave older remainder samples
    // still waiting.
    std::copy_n(s->work + m * d, s->remainderCount, s->remainder);
    s->dsCount += static_cast<int32_t>(m);
    s->fullCount += static_cast<int32_t>(m * d);
}

void StoreUpdate(RuxAudioAesXCorrStore* s, const int16_t* samples, uint32_t count)
{
    // Longer updates go in steps of at most 200 ms, each leaving the store room for the next.
    const uint32_t chunk = kDsChunk * s->decimation;
    for (uint32_t at = 0; at < count; at += chunk)
    {
        StoreChunk(s, samples + at, std::min(chunk, count - at));
        // Checked after each step, so the next one, up to chunk samples plus a remainder, fits
        // without a test inside the append loops.
        if (s->dsIdx >= kDsMoveAt ||
            s->fullIdx > static_cast<int32_t>(s->fullLength - chunk - s->decimation))
            StoreMoveDown(s);
    }
}

// Widens to 64 bits before multiplying, and truncates towards zero.
int32_t ToDecimated(const RuxAudioAesXCorrStore* s, int64_t full)
{
    return static_cast<int32_t>(full * RUX_AUDIO_AES_DS_RATE / s->rate);
}

int32_t ToFull(const RuxAudioAesXCorrStore* s, int64_t decimated)
{
    return static_cast<int32_t>(decimated * s->rate / RUX_AUDIO_AES_DS_RATE);
}

// ---- Reference side -------------------------------------------------------------------------

struct BlockFlags
{
    const int32_t* speech;
    const int32_t* voiced;
    // Written as well as read: a block with a sharp rise is marked in the caller's own array.
    int32_t* activity;
    uint32_t count;
    bool force;  // blocks with a sharp energy rise get activity 1
};

// Pays the blocks the skip count owes from the start of a delivery, and no more: the play-out
// thread hands over whatever room the sound server offers, often several blocks, and the rest is
// reference the estimation needs; the count never goes below zero. False when nothing is left.
bool DropOwedBlocks(RuxAppRendererAudioInfo* info, BlockFlags* flags, const int16_t** samples,
                    uint32_t* n)
{
    // Needs skipCount above zero, as its caller checks. Otherwise dropped could be 0 with blocks
    // waiting, and the unsigned drop below would wrap. For example, with l = 160, rem = 40, n =
    // 480 and two blocks owed, 3 blocks are present, 2 * 160 - 40 = 280 samples go and 200 remain.
    const uint32_t l = info->blockLength, rem = info->statsRemainderCount;
    const int32_t blocks = static_cast<int32_t>((rem + *n) / l);
    const int32_t dropped = std::min(info->skipCount, blocks);
    info->skipCount -= dropped;
    if (dropped == blocks)
        return false;
    // The statistics remainder counts towards the first block dropped.
    const uint32_t drop = static_cast<uint32_t>(dropped) * l - rem;
    *samples += drop;
    *n -= drop;
    info->statsRemainderCount = 0;
    // The flag arrays may cover fewer blocks than the samples do, so their pointers move no
    // further than flags->count.
    const uint32_t skipped = std::min(static_cast<uint32_t>(dropped), flags->count);
    *flags = {flags->speech + skipped, flags->voiced + skipped, flags->activity + skipped,
              flags->count - skipped, flags->force};
    return true;
}

// The caller holds the mutex. Filters the delivery into filtered, appends it to the store, then
// records each complete block in the history. Samples that do not fill a block wait in
// statsRemainder for the next delivery, although the store already has them.
void RendererUpdateLocked(RuxAppRendererAudioInfo* info, BlockFlags flags, const int16_t* samples,
                          uint32_t n)
{
    // Deliveries before the first microphone frame leave no trace, so both stores and block counts
    // start from a common moment.
    if (!info->started)
        return;
    if (info->skipCount > 0 && !DropOwedBlocks(info, &flags, &samples, &n))
        return;
    const uint32_t l = info->blockLength;
    const uint32_t rem = info->statsRemainderCount;
    const int32_t blocks = static_cast<int32_t>((rem + n) / l);
    HighPass(&info->highPass, samples, n, info->filtered);
    StoreUpdate(&info->store, info->filtered, n);

    RuxAudioAesBlockHistory* hist = &info->history;
    uint32_t previous = hist->energy[info->spkVadCntIdx - 1];
    for (int32_t j = 0; j < blocks; ++j)
    {
        // Block 0 joins the waiting samples with the first l - rem new ones, and later blocks lie
        // whole in filtered behind them.
        const uint32_t energy =
            j == 0 ? BlockEnergy(info->statsRemainder, rem, info->filtered, l - rem, l)
                   : BlockEnergy(info->filtered + (l - rem) + (j - 1) * l, l, nullptr, 0, l);
        const float r = Ratio(energy, previous);
        previous = energy;
        const float rise = Rise(&info->accumulatedRise, r);
        // Blocks beyond the supplied flags are recorded as silent and inactive, though their
        // energy is still measured.
        const bool flagged = static_cast<uint32_t>(j) < flags.count;
        if (flags.force && flagged && info->accumulatedRise > 50.0f)
            flags.activity[j] = 1;
        const int32_t speech = flagged ? flags.speech[j] : 0;
        const int32_t voiced = flagged ? flags.voiced[j] : 0;
        const int32_t activity = flagged ? flags.activity[j] : 0;
        const int32_t block = info->spkFrameIdx + j;

        RuxAudioAesOnset* snr = &info->snrRise;
        // The product catches a rise spread over two blocks, such as ratios 5 and 4. No new onset
        // starts while the hold-off runs, because the microphone side may still be matching the
        // last one.
        if (speech == 1 && (r >= 20.0f || info->previousRatio * r >= 20.0f) && snr->holdOff == 0 &&
            !snr->active)
            StartOnset(snr, energy, block);
        else
            ContinueOnset(snr, r, energy);
        info->previousRatio = r;

        const int32_t h = info->spkVadCntIdx;
        WriteHistory(hist, h, speech, voiced, activity, energy, rise);
        RuxAudioAesOnset* vad = &info->vadRise;
        // Exactly two speech blocks after a pause of 30 or more, so an onset starts once per talk
        // spurt and one stray speech block does not start it.
        if (hist->silenceRun[h] >= 30 && hist->activeRun[h] == 2 && vad->holdOff == 0 &&
            !vad->active)
            StartOnset(vad, energy, block);
        else
            ContinueOnset(vad, r, energy);
        AdvanceHistory(hist, &info->spkVadCntIdx);
    }
    if (blocks == 0)
    {
        // The delivery was too short to complete a block, so it is added behind the samples
        // already waiting.
        std::copy_n(info->filtered, n, info->statsRemainder + rem);
        info->statsRemainderCount = rem + n;
    }
    else
    {
        const uint32_t left = rem + n - static_cast<uint32_t>(blocks) * l;
        std::copy_n(info->filtered + n - left, left, info->statsRemainder);
        info->statsRemainderCount = left;
    }
    // Raised after the loop, since the onset block numbers above are spkFrameIdx + j. Dropped
    // blocks return before this point and are not counted.
    info->spkFrameIdx += blocks;
}

// Clears the signal state and started, so the reference is ignored again until a microphone frame
// starts it. Buffers are kept. The caller holds the mutex, or the object is not yet shared.
void RendererResetLocked(RuxAppRendererAudioInfo* info)
{
    std::memset(&info->history, 0, sizeof(info->history));
    info->spkVadCntIdx = kHistoryStart;
    info->spkFrameIdx = 0;
    info->vadRise = {};
    info->snrRise = {};
    info->previousRatio = 1.0f;
    info->accumulatedRise = 1.0f;
    std::fill_n(info->statsRemainder, info->blockLength, int16_t{0});
    info->statsRemainderCount = 0;
    info->highPass = {};
    StoreReset(&info->store);
    info->started = false;
    info->skipCount = 0;
}

// ---- Microphone side ------------------------------------------------------------------------

void CapturerResetLocked(RuxAppCapturerAudioInfo* info)
{
    std::memset(&info->history, 0, sizeof(info->history));
    info->historyIdx = kHistoryStart;
    info->couplingFactor = 0.1f;
    info->couplingUpdates = 0;
    info->snrRiseCandidate = 1.0f;
    info->vadRiseCandidate = 1.0f;
    info->snrRise = {};
    info->vadRise = {};
    info->previousRatio = 1.0f;
    info->accumulatedRise = 1.0f;
    // Starts high so that real background noise pulls it down fast: a block below the floor halves
    // the distance during the first 50 blocks.
    info->noiseFloor = 1000000.0f;
    info->smoothedGain = 1.0f;
    info->lastFrameLastGain = 1.0f;
    info->lastFrameGains = 0;
    info->onsetDelays = {};
    info->onsetDelays.bestBin = 5;
    info->updateWeighting = 1.0f;
    info->coarseDelays = {};
    info->coarseDelays.estimateMs = 50;
    info->speakerBlocksUnheard = 0;
    // One block beyond the repeat window, so a find at block 0 gives 0 - (-21) = 21 > 20 and
    // cannot count as found again.
    info->lastFoundBlock = -kFoundAgainBlocks - 1;
    info->lastFoundDelayMs = 0;
    info->micFrameIdx = 0;
    info->firstSpkFrameIdx = 0;
    info->firstBlocks = 0;
    info->highPass = {};
    StoreReset(&info->store);
    info->streamOffset = 0;
}

// Reference window geometry of one search: the window of n samples for offset o starts at
// start(o) = dsRefBufIdx + o - v - n.
struct SearchRange
{
    int32_t v;
    int32_t start;
    int32_t stop;
    bool valid;
};

// Limits the offsets so that each window lies inside the reference store: o >= w keeps its start
// at or after the first sample, o <= v keeps its end at or before the newest. If the reference is
// 300 samples short (v = -300), the coarse range -500 to -100 shrinks to -500 to -300.
SearchRange CoarseRange(const RuxAppCapturerAudioInfo* mic, const RuxAppRendererAudioInfo* spk,
                        int32_t n)
{
    SearchRange r;
    // By how many decimated samples the reference runs ahead of the microphone, both counted from
    // the common start that streamOffset sets.
    r.v = spk->store.dsCount - mic->streamOffset - mic->store.dsCount;
    const int32_t w = n + r.v - spk->store.dsIdx;
    r.start = std::min(r.v, std::max(w, mic->coarseMinOffset));
    r.stop = std::min(r.v, std::max(w, mic->coarseMaxOffset));
    // An empty range after clamping means that the store cannot supply the lags wanted, as when
    // the reference is too far behind.
    r.valid =
        !(r.start == r.stop || r.start < mic->coarseMinOffset || r.stop > mic->coarseMaxOffset);
    return r;
}

// Best correlation of the newest n microphone samples with the reference over offsets
// [first, last); the reference window's sums slide, only the cross sum is recomputed.
template <typename T>
float SlidingSearch(const T* micSignal, int32_t micEnd, const T* refSignal, int32_t refIdx,
                    int32_t v, int32_t n, int32_t first, int32_t last, int32_t shift,
                    int32_t* bestOffset)
{
    // The microphone window is fixed, so its sums are taken once. Each offset then costs one cross
    // sum of n products. An empty range returns 0 with offset 0.
    const T* a = micSignal + micEnd - n;
    int64_t sa = 0, saa = 0;
    for (int32_t i = 0; i < n; ++i) sa += a[i], saa += int64_t{a[i]} * a[i];
    float best = 0.0f;
    *bestOffset = 0;
    int64_t sb = 0, sbb = 0;
    for (int32_t o = first; o < last; ++o)
    {
        const int32_t offset = o - shift - v - n;
        // The first bound keeps the window from starting before the store, the second from ending
        // after its newest sample.
        RUX_ASSERT(offset >= -refIdx && offset <= -n);
        const T* b = refSignal + refIdx + offset;
        if (o == first)
        {
            for (int32_t i = 0; i < n; ++i) sb += b[i], sbb += int64_t{b[i]} * b[i];
        }
        else
        {
            // Moving on by one sample adds the new last sample and removes the one now just before
            // the window. The sums are integers, so no rounding error builds up over the offsets.
            const int64_t out = b[-1], in = b[n - 1];
            sb += in - out;
            sbb += in * in - out * out;
        }
        int64_t sab = 0;
        for (int32_t i = 0; i < n; ++i) sab += int64_t{a[i]} * b[i];
        float cv = 0, va = 0, vb = 0;
        const float c = Correlation(sa, sb, saa, sbb, sab, n, &cv, &va, &vb);
        if (c < 0.0f || c > 1.5f)
            RUX_LOG(RUX_LOG_DEBUG, g_ruxAudioAecLogCategory,
                    "Invalid xcorr result A:%5.3f,%5.3f,%5.3f,%5.3f\n", static_cast<double>(c),
                    static_cast<double>(cv), static_cast<double>(va), static_cast<double>(vb));
        // Strictly greater: on a tie the earlier (larger) lag stays.
        if (c > best)
        {
            best = c;
            *bestOffset = o;
        }
    }
    return best;
}

// Compares the newest 200 ms of sample differences with the reference 50 to 250 ms back. The delay
// is in decimated samples of 0.5 ms: a best offset of -240 gives 240, or 120 ms. A failed search
// returns correlation 0, which makes the caller fall back on the earlier estimate.
float CoarseSearch(RuxAppCapturerAudioInfo* mic, RuxAppRendererAudioInfo* spk, int32_t* delay)
{
    const int32_t n = mic->xCorrCoarseDsFrameSize;
    const SearchRange r = CoarseRange(mic, spk, n);
    *delay = 0;
    if (!r.valid)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAudioAecLogCategory,
                "Invalid xcorr coarse search range.%d,%d,%d,%d,%d\n", mic->store.dsCount,
                spk->store.dsCount, mic->streamOffset, spk->store.dsIdx, n);
        return 0.0f;
    }
    int32_t best = 0;
    const float c = SlidingSearch(mic->store.dsDiff, mic->store.dsIdx, spk->store.dsDiff,
                                  spk->store.dsIdx, r.v, n, r.start, r.stop, 0, &best);
    RUX_ASSERT(c <= 1.5f);
    *delay = -best;
    return c;
}

// Repeats the search with the newest 40 ms within 30 ms either side of the given delay, so it
// follows a recent shift that the long coarse window averages out.
float FineSearch(RuxAppCapturerAudioInfo* mic, RuxAppRendererAudioInfo* spk, int32_t delay,
                 int32_t* fineOffset)
{
    const int32_t n = mic->xCorrFineDsFrameSize;
    const SearchRange r = CoarseRange(mic, spk, n);
    *fineOffset = 0;
    if (!r.valid)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_ruxAudioAecLogCategory,
                "Invalid xcorr fine search range.%d,%d,%d,%d,%d\n", mic->store.dsCount,
                spk->store.dsCount, mic->streamOffset, spk->store.dsIdx, n);
        return 0.0f;
    }
    // Adding delay turns the coarse bounds into fine ones, so the lag stays inside the coarse
    // span. With a full range and delay 110, offsets run from -60 to below 100 - ...
    const int32_t first = std::min(r.stop + delay, std::max(r.start + delay, mic->fineMinOffset));
    const int32_t last = std::min(r.stop + delay, std::max(r.start + delay, mic->fineMaxOffset));
    RUX_ASSERT(first <= last);
    // Fine offset f compares at lag delay - f, that is reference offset f - delay.
    return SlidingSearch(mic->store.dsDiff, mic->store.dsIdx, spk->store.dsDiff, spk->store.dsIdx,
                         r.v, n, first, last, delay, fineOffset);
}

// Start of a reference window of n full-rate samples at a decimated lag, kept within the store.
int32_t FullWindowStart(const RuxAppCapturerAudioInfo* mic, const RuxAppRendererAudioInfo* spk,
                        int32_t lag, int32_t before, int32_t n)
{
    const RuxAudioAesXCorrStore& m = mic->store;
    const RuxAudioAesXCorrStore& s = spk->store;
    // How far the reference runs ahead, as in CoarseRange but in full-rate samples.
    const int32_t lead = s.fullCount - ToFull(&s, mic->streamOffset) - m.fullCount;
    int32_t end = s.fullIdx - lead - ToFull(&s, lag) - before;
    // A lag that points past the newest reference sample is replaced by the newest samples
    // available, moved back by before.
    if (end > s.fullIdx)
        end = s.fullIdx - before;
    return std::clamp(end - n, 0, s.fullIdx - n);
}

float Confirmation(RuxAppCapturerAudioInfo* mic, RuxAppRendererAudioInfo* spk, int32_t delay)
{
    // Tests the delay on 200 ms of full-rate differences, which keep the detail that decimation
    // removes. The window must not be longer than what the store holds.
    const int32_t n = mic->confirmLength;
    const int32_t start = FullWindowStart(mic, spk, delay, 0, n);
    return CorrelateWindows(mic->store.fullDiff + mic->store.fullIdx - n,
                            spk->store.fullDiff + start, n);
}

// Per block of the frame: moves the coupling towards the block's power ratio when the decimated
// block and the whole search agree.
void BlockCoupling(RuxAppCapturerAudioInfo* mic, RuxAppRendererAudioInfo* spk, uint32_t blocks,
                   int32_t lag, const RuxAudioAesCorrelations& c)
{
    const int32_t dsBlock = mic->dsBlockLength, l = mic->blockLength;
    const SearchRange r = CoarseRange(mic, spk, dsBlock);
    for (uint32_t k = 0; k < blocks; ++k)
    {
        // Blocks are taken oldest first, and back counts how many newer blocks of the frame follow
        // block k.
        const int32_t back = static_cast<int32_t>(blocks - 1 - k);
        const int16_t* a = mic->store.ds + mic->store.dsIdx - dsBlock * (back + 1);
        int32_t end = spk->store.dsIdx - lag - r.v - dsBlock * back;
        if (end > spk->store.dsIdx)
            end = spk->store.dsIdx - dsBlock * back;
        const int32_t start = std::clamp(end - dsBlock, 0, spk->store.dsIdx - dsBlock);
        const float dsCorrelation = CorrelateWindows(a, spk->store.ds + start, dsBlock);
        float ratio = 0.0f;
        const int32_t fullStart = FullWindowStart(mic, spk, lag, l * back, l);
        CorrelateWindows(mic->store.full + mic->store.fullIdx - l * (back + 1),
                         spk->store.full + fullStart, l, &ratio);
        // All three agreements are needed, so a block in which the near end talks over the echo is
        // unlikely to move the coupling.
        if (c.coarse >= kConfident && dsCorrelation >= kConfident && c.confirmation >= kConfirmed)
        {
            const float k0 = mic->couplingFactor;
            // Falls fast and rises slowly: from 0.1 a ratio of 0.2 gives 0.11, while a ratio of
            // 0.05 gives 0.075.
            mic->couplingFactor = ratio >= k0 ? 0.9f * k0 + 0.1f * ratio : 0.5f * k0 + 0.5f * ratio;
        }
    }
}

// Whether the loudspeaker played sound (speech to its detector, or a block above -40 dBFS) over
// the lags the delay search looks at from the newest microphone block (50 to 250 ms): sound an echo
// path there would have brought into the microphone. A talker's short pauses between words lie
// within that span, so the whole of a far end's talk counts, not only its loudest blocks.
bool SpeakerSoundSearched(const RuxAppRendererAudioInfo* spk)
{
    const int32_t w = spk->spkVadCntIdx;
    for (int32_t back = kSearchedFirstBlock; back <= kSearchedLastBlock; ++back)
        if (spk->history.speech[w - back] != 0 ||
            static_cast<float>(spk->history.energy[w - back]) >= kSpeakerSoundEnergy)
            return true;
    return false;
}

void CountDown(int32_t* holdOff)
{
    if (*holdOff > 0)
        --*holdOff;
}

// Returns the largest loudspeaker block energy near the two current delay estimates, the
// correlation's and the onsets', so a delay wrong by a few blocks does not underrate the echo.
uint32_t EchoSourcePower(const RuxAppCapturerAudioInfo* mic, const RuxAppRendererAudioInfo* spk)
{
    const int32_t w = spk->spkVadCntIdx;
    // Blocks by which the reference is ahead of the microphone. A delay in microphone time needs
    // this added to become a distance back in the reference history.
    const int32_t u =
        (spk->spkFrameIdx - mic->firstSpkFrameIdx) - (mic->micFrameIdx - mic->firstBlocks);
    // With u = 2, an estimate of 120 ms and best bin 11, a is 2 + 12 - 1 = 13 and b is 2 + 11 - 2
    // = 11. The search below covers 4 blocks either side of each, kept within the limits 5 to 22.
    const int32_t a = std::max(0, u + mic->coarseDelays.estimateMs / 10 - 1);
    const int32_t b = std::max(0, u + mic->onsetDelays.bestBin - 2);
    int32_t minDelay, maxDelay;
    if (u < -3)
    {
        minDelay = std::min(w, 0);
        maxDelay = u < -20 ? 0 : u + 20;
    }
    else
    {
        minDelay = std::min(u + 3, w);
        maxDelay = u + 20;
    }
    maxDelay = std::min(maxDelay, w);
    RUX_ASSERT(minDelay >= 0 && minDelay <= maxDelay && maxDelay <= spk->spkVadCntIdx);
    const int32_t idx = w - std::clamp(a, minDelay, maxDelay);
    const int32_t idx2 = w - std::clamp(b, minDelay, maxDelay);
    RUX_ASSERT(idx >= 0 && idx <= spk->spkVadCntIdx);
    RUX_ASSERT(idx2 >= 0 && idx <= spk->spkVadCntIdx);
    uint32_t best = spk->history.energy[idx];
    auto consider = [&](int32_t position)
    {
        // Positions count upwards in time, so the largest delay gives the lowest position.
        position = std::clamp(position, w - maxDelay, w - minDelay);
        if (spk->history.energy[position] > best)
            best = spk->history.energy[position];
    };
    consider(idx2);
    for (int32_t distance = 1; distance <= 4; ++distance)
    {
        consider(idx - distance);
        consider(idx + distance);
        consider(idx2 - distance);
        consider(idx2 + distance);
    }
    return best;
}

// Answers the decision before the hang-over; gain receives the block's floor gain.
float FloorGain(RuxAppCapturerAudioInfo* mic, float energy, float echoPower, bool speech,
                const RuxAudioAesCorrelations& c, float* gain)
{
    // The counter reaches this limit after loudspeaker sound went unfound for kNoEchoBlocks
    // microphone blocks, and one repeated find sets it back to 0.
    if (mic->speakerBlocksUnheard >= kNoEchoBlocks)
    {
        // No echo path: nothing of the microphone is taken for echo, and no hang-over guards
        // against an echo tail there is none of.
        *gain = 1.0f;
        mic->lastFrameGains = 0;
        mic->smoothedGain = 0.95f * mic->smoothedGain + 0.05f * (speech ? 1.0f : 0.0f);
        return 1.0f;
    }
    const float n = mic->noiseFloor, g = mic->smoothedGain;
    // Expected echo power in this block. The ratio below compares it with the energy above the
    // noise floor. Energy 50000, floor 1000, source 100000 and coupling 0.1 give 49000 / 10000 =
    // 4.9; with a coarse correlation of 0.7 the block is judged kGainLow.
    const float echo = echoPower * mic->couplingFactor;
    const float ratio = std::max(energy - n, 10.0f) / (echo + 0.000000001f);
    float decision;
    // Two cases open the gate without regard to correlation: quiet sound shortly after open
    // speech, and clear sound while the expected echo is below the noise floor or negligible.
    // After that, the stronger the correlation, the higher the ratio needed: 100, 50 or 30.
    if ((g >= 0.3f && ratio >= 5.0f && energy <= 4.0f * n) ||
        (energy > 10.0f * n && (echo < n || echo < 10.0f)))
        decision = 1.0f;
    else if (c.coarse >= 0.3f || c.fine >= 0.3f)
        decision = ratio >= 100.0f ? 1.0f : ratio >= 50.0f ? kGainMid : kGainLow;
    else if (c.coarse >= 0.1f || c.fine >= 0.1f)
        decision = ratio >= 50.0f ? 1.0f : (ratio >= 30.0f && g > 0.1f) ? kGainMid : kGainLow;
    else
        decision = ratio >= 30.0f ? 1.0f : ratio >= 10.0f ? kGainMid : kGainLow;

    *gain = decision == 1.0f && mic->lastFrameGains > 0 ? kGainLow : decision;
    // Counts closed or speechless blocks up to 4 and open speech blocks down again. From 4, four
    // open speech blocks are still held at kGainLow and the fifth passes, which keeps an echo tail
    // from slipping through on one good block.
    if (!speech || decision != 1.0f)
        mic->lastFrameGains = std::min(mic->lastFrameGains + 1, 4);
    else
        mic->lastFrameGains = std::max(mic->lastFrameGains - 1, 0);
    RUX_ASSERT(mic->lastFrameGains >= 0 && mic->lastFrameGains <= 4);
    mic->smoothedGain = 0.95f * g + 0.05f * (speech ? *gain : 0.0f);
    // RuxAppCapturerAudioInfoSettleFrameGains needs the judgement without the hang-over to tell a
    // lone open block from speech being held back.
    return decision;
}

// Compares blocks received on both sides since the first aligned frame and tolerates a difference
// of 4. A reference that fell behind gets blocks filled in, and one that ran ahead has blocks
// dropped from later deliveries.
void Align(RuxAppCapturerAudioInfo* mic, RuxAppRendererAudioInfo* spk, int32_t blocks)
{
    if (mic->micFrameIdx == 0)
    {
        mic->firstSpkFrameIdx = spk->spkFrameIdx;
        mic->firstBlocks = blocks;
    }
    if (mic->micFrameIdx <= 100)
        return;
    const int32_t drift =
        (mic->micFrameIdx + blocks - mic->firstBlocks) - (spk->spkFrameIdx - mic->firstSpkFrameIdx);
    if (drift > 4)
    {
        // Cancelling owed drops comes before filling. With drift 7, k is 3: a skip count of 5
        // becomes 2, while a skip count of 1 becomes 0 and 2 blocks are filled.
        const int32_t k = drift - 4;
        if (spk->skipCount == 0)
            RuxAppCapturerAudioInfoFillReference(mic, spk, k);
        else if (spk->skipCount < k)
        {
            const int32_t fill = k - spk->skipCount;
            // Must be zero before the fill, because filled blocks pass through
            // RendererUpdateLocked and would be dropped there against the count.
            spk->skipCount = 0;
            RuxAppCapturerAudioInfoFillReference(mic, spk, fill);
        }
        else
            spk->skipCount -= k;
    }
    else if (drift < -4)
        spk->skipCount += -4 - drift;
}

}  // namespace

// ---- Reference side: public ----------------------------------------------------------------

RuxAppRendererAudioInfo* RuxAppRendererAudioInfoConstruct(RuxAppRendererAudioInfo* info,
                                                          uint32_t rate, RuxAllocator* allocator)
{
    if (!info || !allocator)
        return nullptr;
    // Zeroing first lets the destructor run after a partial failure, since pointers not yet set
    // are null. If the mutex cannot be made the destructor must not run, as it locks that mutex.
    std::memset(static_cast<void*>(info), 0, sizeof(*info));
    if (!RuxMutexConstruct(&info->mutex))
        return nullptr;
    info->allocator = allocator;
    info->blockLength = rate / 100;
    const size_t l = info->blockLength;
    info->statsRemainder = static_cast<int16_t*>(RuxAllocatorAllocate(allocator, l * 2));
    info->filtered =
        static_cast<int16_t*>(RuxAllocatorAllocate(allocator, kMaxBlocksPerUpdate * l * 2));
    info->fillBlock = static_cast<int16_t*>(RuxAllocatorAllocate(allocator, l * 2));
    if (!info->statsRemainder || !info->filtered || !info->fillBlock ||
        !StoreConstruct(&info->store, rate, allocator))
    {
        RuxAppRendererAudioInfoDestruct(info);
        return nullptr;
    }
    RendererResetLocked(info);
    return info;
}

void RuxAppRendererAudioInfoDestruct(RuxAppRendererAudioInfo* info)
{
    if (!info)
        return;
    {
        // The inner scope releases the lock before the mutex itself is destroyed. No other thread
        // may still be using the object then.
        RuxMutexGuard guard(&info->mutex);
        const size_t l = info->blockLength;
        if (info->statsRemainder)
            RuxAllocatorDeallocate(info->allocator, info->statsRemainder, l * 2);
        if (info->filtered)
            RuxAllocatorDeallocate(info->allocator, info->filtered, kMaxBlocksPerUpdate * l * 2);
        if (info->fillBlock)
            RuxAllocatorDeallocate(info->allocator, info->fillBlock, l * 2);
        info->statsRemainder = info->filtered = info->fillBlock = nullptr;
        StoreDestruct(&info->store);
    }
    RuxMutexDestruct(&info->mutex);
}

void RuxAppRendererAudioInfoReset(RuxAppRendererAudioInfo* info)
{
    RuxMutexGuard guard(&info->mutex);
    RendererResetLocked(info);
}

void RuxAppRendererAudioInfoUpdate(RuxAppRendererAudioInfo* info, const int32_t* speech,
                                   const int32_t* voiced, int32_t* activity, uint32_t flagCount,
                                   const int16_t* samples, uint32_t n, uint32_t blockLength)
{
    RuxMutexGuard guard(&info->mutex);
    // A different block length would break the block arithmetic, and a longer delivery would
    // overrun filtered. Either is refused whole, and nothing of it is counted.
    if (blockLength != info->blockLength || n > kMaxBlocksPerUpdate * blockLength)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioAecLogCategory,
                "Reference update of %u samples in blocks of %u refused.", n, blockLength);
        return;
    }
    RendererUpdateLocked(info, {speech, voiced, activity, flagCount, true}, samples, n);
}

void RuxAppRendererAudioInfoXCorrUpdate_(RuxAppRendererAudioInfo* info, const int16_t* samples,
                                         uint32_t count)
{
    // Takes no lock, and feeds the correlation store without touching the block history.
    StoreUpdate(&info->store, samples, count);
}

bool RuxAppRendererAudioInfoGetLatestSpkVadInfo(RuxAppRendererAudioInfo* info, int32_t* flags,
                                                int32_t n)
{
    RuxMutexGuard guard(&info->mutex);
    // Leaves out the newest five blocks, which are nearer than the shortest searched delay of 50
    // ms. With index 300 and n = 20, slots 275 to 294 are copied.
    const int32_t firstFrame = info->spkVadCntIdx - n - 5;
    if (n < 0 || firstFrame < 0 || firstFrame >= SPK_HIST_FRAME_NUM - n)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioAecLogCategory, "%d speaker flags do not fit the history.",
                n);
        return false;
    }
    std::copy_n(info->history.speech + firstFrame, n, flags);
    return true;
}

// ---- Microphone side: public ---------------------------------------------------------------

RuxAppCapturerAudioInfo* RuxAppCapturerAudioInfoConstruct(RuxAppCapturerAudioInfo* info,
                                                          uint32_t rate, uint32_t blockLength,
                                                          RuxAllocator* allocator)
{
    if (!info || !allocator)
        return nullptr;
    std::memset(static_cast<void*>(info), 0, sizeof(*info));
    if (!RuxMutexConstruct(&info->mutex))
        return nullptr;
    info->allocator = allocator;
    info->blockLength = static_cast<int32_t>(blockLength);
    // Offsets and lengths in 2000 Hz samples: -500 to -100 is a delay of 250 to 50 ms, and the
    // fine range is 30 ms either way.
    info->coarseMinOffset = -500;
    info->coarseMaxOffset = -100;
    info->fineMinOffset = -60;
    info->fineMaxOffset = 60;
    info->confirmLength = static_cast<int32_t>(rate / 5);
    // Windows of 200 ms and 40 ms. The 20 samples of dsBlockLength equal 10 ms, so blockLength has
    // to be 10 ms at the given rate for both signals to cover the same blocks.
    info->xCorrCoarseDsFrameSize = 400;
    info->xCorrFineDsFrameSize = 80;
    info->dsBlockLength = 20;
    info->filtered = static_cast<int16_t*>(
        RuxAllocatorAllocate(allocator, (RUX_AUDIO_AES_MAX_BLOCKS + 1) * size_t{blockLength} * 2));
    if (!info->filtered || !StoreConstruct(&info->store, rate, allocator))
    {
        RuxAppCapturerAudioInfoDestruct(info);
        return nullptr;
    }
    CapturerResetLocked(info);
    return info;
}

void RuxAppCapturerAudioInfoDestruct(RuxAppCapturerAudioInfo* info)
{
    if (!info)
        return;
    {
        RuxMutexGuard guard(&info->mutex);
        if (info->filtered)
            RuxAllocatorDeallocate(info->allocator, info->filtered,
                                   (RUX_AUDIO_AES_MAX_BLOCKS + 1) * size_t(info->blockLength) * 2);
        info->filtered = nullptr;
        StoreDestruct(&info->store);
    }
    RuxMutexDestruct(&info->mutex);
}

void RuxAppCapturerAudioInfoReset(RuxAppCapturerAudioInfo* info)
{
    RuxMutexGuard guard(&info->mutex);
    CapturerResetLocked(info);
}

void RuxAppCapturerAudioInfoXCorrUpdate_(RuxAppCapturerAudioInfo* info, const int16_t* samples,
                                         uint32_t count)
{
    StoreUpdate(&info->store, samples, count);
}

// Makes up missing reference by replaying the last blocks stored, at twice their amplitude and
// clamped. The caller holds the reference mutex and has brought skipCount to 0.
void RuxAppCapturerAudioInfoFillReference(RuxAppCapturerAudioInfo* micInfo,
                                          RuxAppRendererAudioInfo* spk, int32_t blocks)
{
    (void)micInfo;
    const int32_t l = static_cast<int32_t>(spk->blockLength);
    for (int32_t i = 0; i < blocks; ++i)
    {
        // Recomputed on each pass: a pass appends one block and moves the write index by l, so the
        // source also moves on by l and the last blocks are replayed in order. Counting back from
        // the index also holds when the store slides down in between.
        const int32_t from = spk->store.fullIdx - blocks * l;
        for (int32_t j = 0; j < l; ++j)
        {
            const int32_t at = std::max(from + j, 0);
            spk->fillBlock[j] =
                static_cast<int16_t>(std::clamp(2 * int32_t{spk->store.full[at]}, -32768, 32767));
        }
        // A copy, and force is off below, so the replay does not alter the recorded activity flag.
        const int32_t h = std::max(spk->spkVadCntIdx - blocks + i, 0);
        int32_t activity = spk->history.activity[h];
        RendererUpdateLocked(
            spk, {spk->history.speech + h, spk->history.voiced + h, &activity, 1, false},
            spk->fillBlock, static_cast<uint32_t>(l));
    }
}

// Records a delay of 50 to 249 ms and ignores others. The estimate is the newest delay for the
// first ten finds, then the median of the last eleven, so ten finds at 120 ms and one at 200 ms
// still give 120.
void RuxAppCapturerAudioInfoMicDelayEstUpdate2(RuxAppCapturerAudioInfo* micInfo, int32_t t)
{
    RuxAudioAesDelayHistogram* hist = &micInfo->coarseDelays;
    if (t < 50 || t > 249)
        return;
    ++hist->bins[t - 50];
    if (hist->count++ >= RUX_AUDIO_AES_DELAY_RING)
    {
        // With the ring full, ringIdx names the oldest entry. Its bin must be lowered before the
        // new delay overwrites the entry.
        int32_t& old = hist->bins[hist->ring[hist->ringIdx] - 50];
        old = std::max(old - 1, 0);
    }
    hist->ring[hist->ringIdx] = t;
    hist->ringIdx = (hist->ringIdx + 1) % RUX_AUDIO_AES_DELAY_RING;
    if (hist->count <= 10)
    {
        hist->estimateMs = t;
        return;
    }
    int32_t last[11];
    for (int32_t i = 0; i < 11; ++i)
        last[i] = hist->ring[(hist->ringIdx - 1 - i + RUX_AUDIO_AES_DELAY_RING) %
                             RUX_AUDIO_AES_DELAY_RING];
    std::nth_element(last, last + 5, last + 11);
    hist->estimateMs = last[5];
}

int32_t RuxAppCapturerAudioInfoCoarseResult(RuxAppCapturerAudioInfo* micInfo, float correlation,
                                            int32_t delay)
{
    // A weak result is not recorded, and the search goes on around the standing estimate: 120 ms
    // becomes 2000 * 120 / 1000 = 240 samples.
    if (correlation < kConfident)
        return RUX_AUDIO_AES_DS_RATE * micInfo->coarseDelays.estimateMs / 1000;
    RuxAppCapturerAudioInfoMicDelayEstUpdate2(micInfo, delay * 1000 / RUX_AUDIO_AES_DS_RATE);
    return delay;
}

// Counts onset delays in blocks and keeps the most frequent one; on a tie the shorter delay stays.
// Delays outside 5 to 24 change nothing and return 0.
int32_t RuxAppCapturerAudioInfoMicDelayEstUpdate(RuxAppCapturerAudioInfo* micInfo, int32_t t)
{
    RuxAudioAesOnsetHistogram* hist = &micInfo->onsetDelays;
    if (t < 5 || t > 24)
        return 0;
    ++hist->bins[t];
    if (hist->count++ >= RUX_AUDIO_AES_DELAY_RING)
    {
        int32_t& old = hist->bins[hist->ring[hist->ringIdx]];
        old = std::max(old - 1, 0);
    }
    hist->ring[hist->ringIdx] = t;
    hist->ringIdx = (hist->ringIdx + 1) % RUX_AUDIO_AES_DELAY_RING;
    int32_t best = 5;
    for (int32_t b = 6; b <= 24; ++b)
        if (hist->bins[b] > hist->bins[best])
            best = b;
    hist->bestBin = best;
    // An onset at an unusual delay gets less say in the coupling: 3 counts in its bin against 12
    // in the best give 0.25. The bin just counted holds at least 1, so the divisor is not zero.
    micInfo->updateWeighting =
        static_cast<float>(hist->bins[t]) / static_cast<float>(hist->bins[best]);
    RUX_ASSERT(micInfo->updateWeighting >= 0 && micInfo->updateWeighting <= 1.0f);
    return best;
}

void RuxAppCapturerAudioInfoEchoCouplingUpdate(RuxAppCapturerAudioInfo* micInfo, float x,
                                               const RuxAudioAesCorrelations* c)
{
    // Learns in stages counted by n. The first five onsets are taken without proof from the
    // correlations, later ones change the coupling just when all three agree.
    float& k = micInfo->couplingFactor;
    int32_t& n = micInfo->couplingUpdates;
    const float w = micInfo->updateWeighting;
    float s = 0.5f * w;
    if (n <= 4)
    {
        k = n == 0 ? x : (1.0f - s) * k + s * x;
        ++n;
        return;
    }
    if (c->coarse >= kConfident && c->fine >= kConfident && c->confirmation >= kConfirmed)
    {
        // The first confirmed onset at this stage replaces what was learnt unconfirmed.
        // RuxAppCapturerAudioInfoDelayEstimationUpdate sets the count back to 5 to bring this
        // about again.
        if (n == 5)
            k = x;
        else if (n <= 8)
            k = (1.0f - s) * k + s * x;
        else if (x > 10.0f && x / (k + 1.0f) >= 5.0f)
            k = 1.05f * k;
        else
        {
            // Rises five times more slowly than it falls. At full weight, k = 0.1 goes to 0.12 for
            // x = 0.3, but to 0.075 for x = 0.05.
            if (x >= k)
                s = 0.1f * w;
            k = (1.0f - s) * k + s * x;
        }
        ++n;
        return;
    }
    // Unconfirmed onsets still use up the early stages, leaving the coupling as it is, until the
    // count reaches 9.
    if (n < 9)
        ++n;
}

// Closes a matched pair of onsets: the microphone's peak energy above its minimum, divided by the
// reference's peak, is the coupling measured. Clearing the reference onset also clears its
// hold-off, so the same loudspeaker onset cannot be matched twice.
void RuxAppCapturerAudioInfoEndOnset(RuxAppCapturerAudioInfo* micInfo, RuxAudioAesMicOnset* onset,
                                     RuxAudioAesOnset* reference, float* candidate, float minEnergy,
                                     const RuxAudioAesCorrelations* correlations, const char* kind)
{
    *candidate = std::max(0.0f, (static_cast<float>(onset->energy) - minEnergy) /
                                    (static_cast<float>(reference->energy) + 1.0f));
    if (onset->delayBlocks >= 5 && onset->delayBlocks <= 24)
    {
        // Goes first because it sets updateWeighting, which the coupling update reads.
        RuxAppCapturerAudioInfoMicDelayEstUpdate(micInfo, onset->delayBlocks);
        RuxAppCapturerAudioInfoEchoCouplingUpdate(micInfo, *candidate, correlations);
        RUX_ASSERT(micInfo->couplingFactor >= 0.0f);
        RUX_LOG(RUX_LOG_INFO, g_ruxAudioAecLogCategory,
                "Echo coupling is updated to %5.6f due to %s rise\n",
                static_cast<double>(micInfo->couplingFactor), kind);
    }
    *onset = {};
    *reference = {};
}

void RuxAppCapturerAudioInfoSettleFrameGains(RuxAppCapturerAudioInfo* micInfo, const float* judged,
                                             float* gains, uint32_t blocks)
{
    // Closes a single open block inside a closed stretch, which would sound like a click of echo.
    // Judgements of 0.0001, 1, 0.0001 with equal gains end as 0.0001 throughout. The first gain is
    // left as it is, and blocks must be at least 1.
    uint32_t raised = 0;
    for (uint32_t i = 0; i < blocks; ++i) raised += judged[i] >= kGainMid ? 1 : 0;
    if (raised == 1 && gains[blocks - 1] < 0.3f &&
        (gains[0] < 0.3f || micInfo->lastFrameLastGain < 0.3f))
        for (uint32_t i = 1; i < blocks; ++i) gains[i] = kGainLow;
    micInfo->lastFrameLastGain = gains[blocks - 1];
}

void RuxAppCapturerAudioInfoNoiseFloorUpdate(RuxAppCapturerAudioInfo* micInfo, float e,
                                             bool speechOrActivity)
{
    float& floor = micInfo->noiseFloor;
    // Digital silence says nothing about the background noise and would drag the floor to zero.
    if (e == 0.0f)
        return;
    // During the first 50 blocks the floor moves faster, to leave its high starting value behind.
    if (micInfo->micFrameIdx < 50)
    {
        if (e < floor)
            floor = 0.5f * floor + 0.5f * e;
        else if (!speechOrActivity)
            floor = 0.99f * floor + 0.00999999f * e;
        return;
    }
    // Drops by a tenth of the distance, but rises outside speech and activity alone, by at most 2
    // percent a block. From 1000, a block of 101000 would give 1500 and is held to 1020.
    if (e < floor)
        floor = 0.9f * floor + 0.100000024f * e;
    else if (!speechOrActivity)
        floor = std::min(1.02f * floor, 0.995f * floor + 0.004999995f * e);
}

// Runs the searches in the order they depend on each other: the coarse result or the standing
// estimate centres the fine search, and delay - fine is the lag at which block powers are
// compared. The confirmation uses the coarse delay. Both stores must already hold the current
// frame.
RuxAudioAesCorrelations RuxAppCapturerAudioInfoXCorrDelayEst(RuxAppCapturerAudioInfo* mic,
                                                             RuxAppRendererAudioInfo* spk,
                                                             uint32_t blocks)
{
    RuxAudioAesCorrelations c = {};
    int32_t delay = 0;
    c.coarse = CoarseSearch(mic, spk, &delay);
    delay = RuxAppCapturerAudioInfoCoarseResult(mic, c.coarse, delay);
    int32_t fine = 0;
    c.fine = FineSearch(mic, spk, delay, &fine);
    c.confirmation = c.coarse >= kConfident ? Confirmation(mic, spk, delay) : 0.0f;
    BlockCoupling(mic, spk, blocks, delay - fine, c);
    return c;
}

void RuxAppCapturerAudioInfoDelayEstimationUpdate(RuxAppCapturerAudioInfo* mic,
                                                  RuxAppRendererAudioInfo* spk,
                                                  RuxAudioAesFrameAnalysis* f)
{
    // f->blocks may not exceed RUX_AUDIO_AES_MAX_BLOCKS, which sizes the arrays below and, with
    // one block to spare, the filtered buffer.
    RuxMutexGuard micGuard(&mic->mutex);
    RuxMutexGuard spkGuard(&spk->mutex);
    const uint32_t l = static_cast<uint32_t>(mic->blockLength);
    const int32_t blocks = static_cast<int32_t>(f->blocks);
    HighPass(&mic->highPass, f->frame, f->frameLength, mic->filtered);
    f->correlations = {};
    // The first frame just opens the reference side and sets the counters to zero. It passes
    // through the filter but is not stored, and its gains and delays are not written.
    if (!spk->started)
    {
        RUX_ASSERT(!mic->micFrameIdx && !spk->spkFrameIdx);
        spk->started = true;
        spk->store.dsCount = spk->store.fullCount = 0;
        mic->store.dsCount = mic->store.fullCount = 0;
        mic->micFrameIdx = spk->spkFrameIdx = 0;
        return;
    }
    // Takes the end of this frame as the moment both stores share. At 16000 Hz with 1600 reference
    // samples and a frame of 320, the offset is 160; once the frame's 40 decimated samples are
    // stored, the lead is 200 - 160 - 40 = 0.
    if (mic->store.dsCount == 0)
        mic->streamOffset =
            ToDecimated(&spk->store, int64_t{spk->store.fullCount} - f->frameLength);
    Align(mic, spk, blocks);

    uint32_t energies[RUX_AUDIO_AES_MAX_BLOCKS];
    float ratios[RUX_AUDIO_AES_MAX_BLOCKS], rises[RUX_AUDIO_AES_MAX_BLOCKS];
    uint32_t previous = mic->history.energy[mic->historyIdx - 1];
    int32_t active = 0;
    for (int32_t i = 0; i < blocks; ++i)
    {
        energies[i] = BlockEnergy(mic->filtered + i * l, l, nullptr, 0, l);
        ratios[i] = Ratio(energies[i], previous);
        previous = energies[i];
        rises[i] = Rise(&mic->accumulatedRise, ratios[i]);
        // A block also counts as active after a steep rise or when 20 dB above the noise floor.
        // The flag is written back to the caller's array.
        if (mic->accumulatedRise > 50.0f ||
            static_cast<float>(energies[i]) > 100.0f * mic->noiseFloor)
            f->activity[i] = 1;
        active += f->activity[i] == 1 ? 1 : 0;
    }
    RuxAppCapturerAudioInfoXCorrUpdate_(mic, mic->filtered, f->frameLength);
    RuxAudioAesCorrelations c = {};
    // More than 450 ms of microphone signal must be stored, and at least one block must be active.
    // Otherwise the correlations stay 0, which the steps below read as no agreement.
    if (mic->store.dsCount > 900 && active > 0 && !f->nearEndOnly)
        c = RuxAppCapturerAudioInfoXCorrDelayEst(mic, spk, f->blocks);
    f->correlations = c;
    const bool confident = c.coarse >= kConfident && c.fine >= kConfident;
    // The loudspeaker found in the microphone at the delay of a find just before: an echo path,
    // whatever the near end does.
    bool heard = false;
    if (confident && c.confirmation >= kConfirmed)
    {
        // A confident coarse result was counted last in the ring.
        const RuxAudioAesDelayHistogram& d = mic->coarseDelays;
        const int32_t delayMs =
            d.ring[(d.ringIdx + RUX_AUDIO_AES_DELAY_RING - 1) % RUX_AUDIO_AES_DELAY_RING];
        // A find at 120 ms in block 300 and one at 121 ms in block 310 make the second count as
        // heard. A find elsewhere does not count but replaces the remembered one, so a changed
        // delay is accepted at its second find.
        heard = mic->micFrameIdx - mic->lastFoundBlock <= kFoundAgainBlocks &&
                std::abs(delayMs - mic->lastFoundDelayMs) <= kFoundAgainMs;
        mic->lastFoundBlock = mic->micFrameIdx;
        mic->lastFoundDelayMs = delayMs;
    }

    float judged[RUX_AUDIO_AES_MAX_BLOCKS];
    for (int32_t i = 0; i < blocks; ++i)
    {
        const bool speech = f->speech[i] != 0;
        const float e = static_cast<float>(energies[i]);
        const float r = ratios[i];
        f->adaptation[i] = confident && speech ? 1 : 0;
        RuxAppCapturerAudioInfoNoiseFloorUpdate(mic, e, speech || f->activity[i] != 0);

        const int32_t h = mic->historyIdx;
        WriteHistory(&mic->history, h, f->speech[i], f->voiced[i], f->activity[i], energies[i],
                     rises[i]);
        // Extremes of the last 25 blocks, this one included, since its slot has just been written.
        uint32_t maxE = 0, minE = UINT32_MAX;
        for (int32_t k = 0; k < 25; ++k)
        {
            const uint32_t v =
                mic->history.energy[(h - k + SPK_HIST_FRAME_NUM) % SPK_HIST_FRAME_NUM];
            maxE = std::max(maxE, v);
            minE = std::min(minE, v);
        }
        const float minEnergy = std::min(static_cast<float>(minE), f->noisePower);
        const int32_t w = spk->spkVadCntIdx;
        const float q = static_cast<float>(spk->history.energy[w - 21]);
        // Upper limit for the coupling: with the loudspeaker at power q, an echo could not have
        // been louder than the microphone's peak above its minimum. The 1 added keeps a silent
        // loudspeaker from dividing by zero.
        float bound = std::max(0.0f, (static_cast<float>(maxE) - minEnergy) / (q + 1.0f));
        // The reference's hold-off runs on the microphone's clock, one step per microphone block
        // whether or not echo is likely.
        CountDown(&spk->snrRise.holdOff);
        // With the loudspeaker quiet the count stands still, since silence proves nothing about an
        // echo path.
        if (heard)
            mic->speakerBlocksUnheard = 0;
        else if (SpeakerSoundSearched(spk))
            mic->speakerBlocksUnheard = std::min(mic->speakerBlocksUnheard + 1, kNoEchoBlocks);

        if (f->echoLikely)
        {
            RuxAudioAesMicOnset* onset = &mic->snrRise;
            const int32_t hold = spk->snrRise.holdOff;
            // The rise test matches the reference side's, and the hold-off window ties it to a
            // loudspeaker onset that has just ended. The delay is fixed here as the reference
            // blocks received since that onset started.
            if (speech && (r >= 20.0f || mic->previousRatio * r >= 20.0f) && !onset->active &&
                hold >= 1 && hold <= 20)
            {
                *onset = {true, energies[i], spk->spkFrameIdx - spk->snrRise.startBlockNumber};
                f->adaptation[i] = 1;
            }
            else if (onset->active)
            {
                if (confident)
                    f->adaptation[i] = 1;
                if (r >= 1.0f)
                    onset->energy = energies[i];
                else
                    RuxAppCapturerAudioInfoEndOnset(mic, onset, &spk->snrRise,
                                                    &mic->snrRiseCandidate, minEnergy, &c, "SNR");
            }
        }
        mic->previousRatio = r;

        // Same procedure for onsets found by the speech flags, with its own hold-off and pair of
        // records.
        CountDown(&spk->vadRise.holdOff);
        if (f->echoLikely)
        {
            RuxAudioAesMicOnset* onset = &mic->vadRise;
            const int32_t hold = spk->vadRise.holdOff;
            if (speech && mic->history.silenceRun[h] > 29 && mic->history.activeRun[h] == 2 &&
                !onset->active && hold >= 1 && hold <= 20)
            {
                *onset = {true, energies[i], spk->spkFrameIdx - spk->vadRise.startBlockNumber};
                f->adaptation[i] = 1;
            }
            else if (onset->active)
            {
                if (confident)
                    f->adaptation[i] = 1;
                if (r >= 1.0f)
                    onset->energy = energies[i];
                else
                    RuxAppCapturerAudioInfoEndOnset(mic, onset, &spk->vadRise,
                                                    &mic->vadRiseCandidate, minEnergy, &c, "VAD");
            }
        }

        float& k = mic->couplingFactor;
        // Applies the limit when the loudspeaker was loud enough for an echo to show. One block
        // lowers the coupling to a fifth at most: with a limit of 0.02, 0.5 goes to 0.1 and then
        // to 0.02.
        if (k > bound && q > 1000000.0f &&
            (spk->history.energy[w - 27] > 1000000u || spk->history.energy[w - 25] > 1000000u))
        {
            const float old = k;
            k = std::max(k / 5.0f, bound);
            RUX_LOG(RUX_LOG_INFO, g_ruxAudioAecLogCategory,
                    "Echo coupling is updated from %5.6f to %5.6f. due to new lower coupling bound "
                    "%5.6f %5.6f\n",
                    static_cast<double>(old), static_cast<double>(k), static_cast<double>(k),
                    static_cast<double>(bound));
            // Raises the limit to the value just set, so the next step does not undo the gradual
            // fall by cutting to the true limit at once.
            bound = k;
        }
        // The loudspeaker was talking and the microphone stayed silent, so the coupling is cut to
        // the limit, or creeps up by at most 0.1 percent a block (0.99k + 0.011k).
        if (!speech && !f->echoLikely && f->micSilentDuringSpeaker &&
            spk->history.activeRun[w - 26] != 0)
        {
            const float old = k;
            k = k > bound ? bound : 0.99f * k + 0.01f * std::min(bound, 1.1f * k);
            mic->couplingUpdates = 5;
            f->adaptation[i] = -1;
            RUX_LOG(RUX_LOG_INFO, g_ruxAudioAecLogCategory,
                    "Echo coupling is updated from %5.6f to %5.6f due to NO ECHO FLAG and new low "
                    "coupling bound: %5.6f\n",
                    static_cast<double>(old), static_cast<double>(k), static_cast<double>(bound));
        }
        // Advanced after the onset tests that read slot h. micFrameIdx follows at the end of the
        // loop, as EchoSourcePower uses it to place this block against the reference.
        AdvanceHistory(&mic->history, &mic->historyIdx);
        const float echoPower = static_cast<float>(EchoSourcePower(mic, spk));
        judged[i] = FloorGain(mic, e, echoPower, speech, c, &f->floorGains[i]);
        ++mic->micFrameIdx;
    }
    // Runs once all blocks are judged, because it needs the whole frame and the last gain of the
    // frame before.
    RuxAppCapturerAudioInfoSettleFrameGains(mic, judged, f->floorGains, f->blocks);

    const int64_t rate = mic->store.rate;
    const int32_t u =
        (spk->spkFrameIdx - mic->firstSpkFrameIdx) - (mic->micFrameIdx - mic->firstBlocks);
    // Delay in reference time, held between 50 and 200 ms. An estimate of 120 ms, 2 blocks and u =
    // 1 give 120 - 10 + 30 = 140 ms, or 2240 samples at 16000 Hz.
    int64_t samples = (mic->coarseDelays.estimateMs - 10 + 10 * (blocks + u)) * rate / 1000;
    samples = std::max(std::min(samples, rate / 5), rate / 20);
    f->delaySamples = static_cast<uint32_t>(samples);
    // Rounds to the nearest 10 ms block: 140 ms gives 145 / 10 = 14.
    f->delayBlocks = static_cast<uint32_t>((samples * 1000 / rate + 5) / 10);
}
