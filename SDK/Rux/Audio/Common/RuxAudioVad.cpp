#include "RuxAudioVad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RuxAudioCommon.h"
#include "RuxLog.h"

namespace
{
using Int128 = __int128;
using Uint128 = unsigned __int128;

constexpr int kLength = 80;  // samples per frame at 8000 Hz
constexpr int kWindow = 248;
constexpr int kDecimated = 62;
constexpr int kAnalysis = 161;
constexpr int kAnalysisStart = 87;
constexpr int kLags = 17;
constexpr int kAverageLags = 9;
constexpr int32_t kSilence = 29;

constexpr int64_t kPreFilter[3][5] = {
    {536938432, -1073809279, 536870912, 511339616, -1043558527},
    {536803040, -1073673919, 536870912, 469877248, -1002280191},
    {447465824, -894931327, 447465504, 447399136, -979901823},
};
constexpr int64_t kBandWeights[2][kLags] = {
    {110819368, 142091600, -8984099, -83096272, -48842140, 787948, -7475654, -44908364, -49203568,
     -15725394, 12542468, 12792029, 1864287, -595755, 3414603, 4306394, 1658288},
    {127520272, -170168560, 14701988, 52278384, -9459784, -36304612, 18655706, 22041344, -28364098,
     6187092, 6879723, -2221379, -2851831, 1406312, 864830, -577795, 81162},
};
constexpr int64_t kLowThreshold[8] = {70, 70, 80, 86, 89, 94, 110, 316};
constexpr int64_t kHighThreshold[8] = {90, 126, 170, 185, 194, 209, 255, 796};
constexpr int32_t kHangoverLength[8] = {5, 5, 5, 3, 0, 0, 0, 0};
constexpr int64_t kNominalLevel[2] = {77, 67};
constexpr uint64_t kNoiseCeiling = 82000000;
constexpr uint64_t kNoiseFloor[2] = {160, 80};

struct KaiserWeights
{
    int64_t values[kAnalysis];
    KaiserWeights()
    {
        auto i0 = [](double x)
        {
            double sum = 1, term = 1;
            for (int k = 1; k < 50; ++k)
            {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        for (int n = 0; n < kAnalysis; ++n)
        {
            const double r = 2.0 * n / (kAnalysis - 1) - 1;
            const float w = static_cast<float>(i0(6.0 * std::sqrt(1 - r * r)) / i0(6.0));
            values[n] = static_cast<int64_t>(w * 1073741824.0f);
        }
    }
};
const KaiserWeights kKaiser;

// log10(x) in Q32 for 1 .. 2^31 (larger arguments count as 2^31).
int64_t Log10Q32(uint64_t x)
{
    x = std::min<uint64_t>(x, uint64_t{1} << 31);
    return std::llround(std::log10(static_cast<double>(x)) * 4294967296.0);
}

int32_t LevelDb(uint64_t energy)
{
    return static_cast<int32_t>(10 * Log10Q32(energy) / (int64_t{1} << 32)) - 96;
}

uint64_t Sqrt64(uint64_t p)
{
    if (p < 2)
        return p;
    uint64_t q = p >> 1;
    for (int i = 0; i < 31; ++i) q = (q + p / q) >> 1;
    return q;
}

Uint128 Sqrt128(Uint128 p)
{
    if (p < 2)
        return p;
    int bits = 0;
    for (Uint128 t = p; t != 0; t >>= 1) ++bits;
    // Newton from a start above the root decreases monotonically to its floor.
    Uint128 q = Uint128{1} << ((bits + 1) / 2);
    for (;;)
    {
        const Uint128 next = (q + p / q) >> 1;
        if (next >= q)
            return q;
        q = next;
    }
}

// Levinson-Durbin on r[0 .. order] in Q24: out = -65536, then order Q16 coefficients.
void Levinson(const int64_t* r, int order, int64_t* out)
{
    int64_t a[11] = {};
    int64_t previous[11] = {};
    int64_t e = r[0];
    for (int i = 1; i <= order; ++i)
    {
        int64_t k = 0;
        if (e != 0)
        {
            Int128 numerator = static_cast<Int128>(r[i]) << 24;
            for (int j = 1; j < i; ++j) numerator -= static_cast<Int128>(previous[j]) * r[i - j];
            k = static_cast<int64_t>(
                std::clamp<Int128>(numerator / e, Int128{-16775538}, Int128{16775538}));
        }
        a[i] = k;
        for (int j = 1; j < i; ++j) a[j] = previous[j] - ((k * previous[i - j]) >> 24);
        e = static_cast<int64_t>((static_cast<Int128>((int64_t{1} << 24) - ((k * k) >> 24)) * e) >>
                                 24);
        std::copy_n(a, i + 1, previous);
    }
    out[0] = -65536;
    for (int i = 1; i <= order; ++i) out[i] = a[i] >> 8;
}

void Reset(RuxAudioVad* v)
{
    std::fill_n(v->ring, RUX_AUDIO_VAD_RING_SAMPLES, 0);
    v->readIndex = v->writeIndex = 0;
    v->delayedReadIndex = RUX_AUDIO_VAD_RING_SAMPLES - v->delay;
    v->pending = 0;
    v->held = v->delay;
    std::fill_n(v->scratch, RUX_AUDIO_VAD_MAX_FRAME, 0);
    std::memset(v->preFilterInput, 0, sizeof(v->preFilterInput));
    std::memset(v->preFilterOutput, 0, sizeof(v->preFilterOutput));
    std::memset(v->preFilterState, 0, sizeof(v->preFilterState));
    std::memset(v->filtered, 0, sizeof(v->filtered));
    std::memset(v->window, 0, sizeof(v->window));
    std::memset(v->decimated, 0, sizeof(v->decimated));
    std::memset(v->decimatorState, 0, sizeof(v->decimatorState));
    std::memset(v->windowed, 0, sizeof(v->windowed));
    std::memset(v->predictionFiltered, 0, sizeof(v->predictionFiltered));
    std::memset(v->autocorrelation, 0, sizeof(v->autocorrelation));
    std::memset(v->averages, 0, sizeof(v->averages));
    const int64_t model[9] = {393216, -262144, 65536, 0, 0, 0, 0, 0, 0};
    std::copy_n(model, 9, v->noiseModel);
    std::memset(v->predictor10, 0, sizeof(v->predictor10));
    std::memset(v->predictor8, 0, sizeof(v->predictor8));
    std::memset(v->polynomialAutocorrelation, 0, sizeof(v->polynomialAutocorrelation));
    v->frameCounter = 0;
    v->analysisToggle = 0;
    v->pitchLag = 50;
    v->trackedLag = 0;
    const int32_t lags[4] = {119, 69, 111, 37};
    std::copy_n(lags, 4, v->lagHistory);
    const int32_t triple[3] = {25, 42, 59};
    std::copy_n(triple, 3, v->lagTriple);
    std::fill_n(v->trackedTriple, 3, 0);
    std::fill_n(v->continuity, 2, 0);
    v->voiced = 0;
    v->voicing = 0;
    v->stationary = 1;
    v->spectralMeasure = 0;
    v->energyThreshold = 70000000;
    v->noiseModelCount = 9;
    v->energyHangover = -1;
    v->energyRun = 0;
    v->energySpeechRun = 0;
    v->fullRateRun = 0;
    v->bandHangoverCount = 10;
    v->bandHangover = 0;
    v->previousBandRate = -1;
    v->bandRate = 0;
    v->highRun = 0;
    v->energyDecision = 0;
    v->decision = 0;
    v->bandEnergy[0] = v->bandEnergy[1] = 0;
    v->smoothedBandEnergy[0] = 50000000;
    v->smoothedBandEnergy[1] = 5000000;
    v->noiseEstimate[0] = v->noiseEstimate[1] = 82000000;
    v->signalEstimate[0] = 50000000;
    v->signalEstimate[1] = 5000000;
    v->snr[0] = v->snr[1] = 0;
    v->snrIndex[0] = v->snrIndex[1] = 0;
    v->bandDecisions[0] = v->bandDecisions[1] = 0;
    v->noiseUpdateCount = 0;
    v->voicedRun = 0;
    v->signalEstimateValid = 0;
}

void PreFilter(RuxAudioVad* v, const int16_t* x)
{
    int64_t* in = v->preFilterInput;
    int64_t* out = v->preFilterOutput;
    for (int i = 0; i < kLength; ++i) in[6 + i] = int64_t{x[i]} * 1024;
    for (int k = 0; k < 3; ++k)
    {
        const int64_t* c = kPreFilter[k];
        std::copy_n(v->preFilterState[k], 6, in);
        std::copy_n(v->preFilterState[k] + 6, 6, out);
        for (int n = 2 + 2 * k; n < kLength + 6; ++n)
            out[n] = (c[2] * in[n] + c[1] * in[n - 1] + c[0] * in[n - 2] - c[4] * out[n - 1] -
                      c[3] * out[n - 2]) /
                     (int64_t{1} << 29);
        std::copy_n(in + kLength, 6, v->preFilterState[k]);
        std::copy_n(out + kLength, 6, v->preFilterState[k] + 6);
        std::copy_n(out, kLength + 6, in);
    }
    for (int i = 0; i < kLength; ++i)
        v->filtered[i] =
            static_cast<int16_t>(std::clamp<int64_t>(out[6 + i] / 1024, -32768, 32767));
}

void Decimate(RuxAudioVad* v)
{
    std::copy(v->decimated + 20, v->decimated + kDecimated, v->decimated);
    int64_t* d = v->decimated + kDecimated - 20;
    int64_t& w1 = v->decimatorState[0];
    int64_t& w2 = v->decimatorState[1];
    int64_t& w3 = v->decimatorState[2];
    for (int n = 1; n <= kLength; ++n)
    {
        const int64_t u = v->window[kWindow - kLength + n - 1];
        const int64_t w = u - ((1050119504 * w2 - 319921377 * w3 - 1228092211 * w1) >> 29);
        if (n % 4 == 0)
            *d++ = w + w3 + (((w1 + w2) * -335007449) >> 30);
        w3 = w2;
        w2 = w1;
        w1 = w;
    }
}

// Best of the decimated correlations r(m) for m in [from, to]: answers m (start when none beats
// the floor) and its correlation.
int32_t CoarseBest(const int64_t* d, int32_t from, int32_t to, int64_t* best)
{
    int32_t lag = from;
    *best = -32768;
    for (int32_t m = from; m <= to; ++m)
    {
        int64_t r = 0;
        for (int j = 0; j < 32; ++j) r += d[30 + j] * d[30 - m + j];
        if (r > *best)
        {
            *best = r;
            lag = m;
        }
    }
    return lag;
}

int32_t FineBest(const int64_t* w, int32_t from, int32_t to, int64_t* best)
{
    int32_t lag = from;
    *best = -32768;
    for (int32_t l = from; l <= to; ++l)
    {
        int64_t c = 0;
        for (int j = 120; j < kWindow; ++j) c += w[j] * w[j - l];
        if (c > *best)
        {
            *best = c;
            lag = l;
        }
    }
    return lag;
}

bool Continuous(const int32_t* history, int32_t lag, int32_t within)
{
    const int32_t lags[5] = {history[0], history[1], history[2], history[3], lag};
    for (int i = 1; i < 5; ++i)
        if (std::abs(lags[i] - lags[i - 1]) > within)
            return false;
    return true;
}

void TrackPitch(RuxAudioVad* v)
{
    const int64_t* d = v->decimated;
    const int64_t* w = v->window;
    int64_t g = 0;
    int32_t n = 4 * CoarseBest(d, 5, 30, &g);
    const int32_t t = v->trackedLag;
    int32_t lo = 20, hi = 120;
    if (t >= 1)
    {
        const int32_t s = std::min<int32_t>(
            6, std::max<int32_t>(
                   4, static_cast<int32_t>((int64_t{t} * 429496730 + (int64_t{1} << 31)) >> 32)));
        hi = std::min(t + s, 120);
        lo = std::max(t - s, 20);
    }
    if (n < lo || n > hi)
    {
        int64_t r = 0;
        const int32_t m = CoarseBest(d, lo >> 2, hi < 116 ? (hi >> 2) + 1 : 30, &r);
        if (r > ((g * 54067) >> 16))
            n = 4 * m;
    }
    int64_t h = 0;
    const int32_t l = FineBest(w, n < 25 ? 20 : n - 4, n > 115 ? 120 : n + 4, &h);
    int32_t p = l;
    int64_t ph = h;
    if (t >= 1 && (l < lo || l > hi))
    {
        int64_t ht = 0;
        const int32_t lt = FineBest(w, lo, hi, &ht);
        if (ht > ((h * 54067) >> 16) ||
            (Continuous(v->lagHistory, lt, 2) && ht > ((h * 51118) >> 16)))
        {
            p = lt;
            ph = ht;
        }
    }
    uint64_t a = 0, b = 0;
    for (int j = 0; j < 128; ++j)
    {
        a += static_cast<uint64_t>(w[120 - p + j] * w[120 - p + j]);
        b += static_cast<uint64_t>(w[120 + j] * w[120 + j]);
    }
    const uint64_t q = Sqrt64((a / 32) * (b / 32));
    const uint64_t magnitude = static_cast<uint64_t>(ph < 0 ? -ph : ph);
    v->voicing = q == 0 ? 0 : (magnitude << 25) / q;
    v->pitchLag = p;
    if (v->voicing > 429496730)
        v->trackedLag = p;
    else
        v->trackedLag = Continuous(v->lagHistory, p, 3) && v->voicing > 322122547 ? p : 0;

    std::copy(v->lagHistory + 1, v->lagHistory + 4, v->lagHistory);
    v->lagHistory[3] = p;
    std::copy(v->lagTriple + 1, v->lagTriple + 3, v->lagTriple);
    v->lagTriple[2] = p;
    std::copy(v->trackedTriple + 1, v->trackedTriple + 3, v->trackedTriple);
    v->trackedTriple[2] = v->trackedLag;
    v->voiced = v->continuity[0] + v->continuity[1] >= 4 ? 1 : 0;
    int32_t count = 0;
    for (int i = 0; i < 2; ++i)
        if ((v->trackedTriple[i] != 0 || v->trackedTriple[i + 1] != 0) &&
            std::abs(v->lagTriple[i] - v->lagTriple[i + 1]) <= 2)
            ++count;
    v->continuity[0] = v->continuity[1];
    v->continuity[1] = count;
    if (v->frameCounter <= 5)
        v->voiced = 0;
}

int32_t Decide(const RuxAudioVad* v)
{
    if (v->bandRate < 1)
        return 0;
    if (v->energyDecision > 0 || v->highRun > 2 || (v->highRun > 0 && v->energySpeechRun > 0))
        return 1;
    return v->decision;
}

void EnergyDetector(RuxAudioVad* v, const int64_t* r, int64_t d, const int64_t* z)
{
    if (r[0] <= 624999)
        v->energyThreshold = 625000;
    else if (v->voicing < 375809639 || (v->stationary && !v->voiced))
    {
        if (++v->noiseModelCount > 8)
        {
            int64_t& th = v->energyThreshold;
            th -= th >> 5;
            if (th < 3 * d)
                th = std::min(th + (th >> 4), 3 * d);
            if (d + 81000000 < th)
                th = d + 81000000;
            std::copy_n(z, 9, v->noiseModel);
            v->noiseModelCount = 9;
        }
    }
    else
        v->noiseModelCount = 0;

    if (d > v->energyThreshold && v->frameCounter > 1)
    {
        ++v->energyHangover;
        if (++v->energyRun > 2)
        {
            v->energyHangover = 5;
            v->energyRun = 3;
        }
        ++v->energySpeechRun;
        v->energyDecision = 1;
        return;
    }
    v->energyRun = 0;
    v->energySpeechRun = 0;
    if (v->energyHangover >= 0)
    {
        v->energyDecision = 1;
        --v->energyHangover;
    }
    else
        v->energyDecision = -1;
}

void PredictionVoicing(RuxAudioVad* v)
{
    const int64_t* e = v->predictionFiltered;
    const int32_t p = v->pitchLag;
    Int128 x = 0;
    Uint128 e1 = 0, e2 = 0;
    for (int i = 0; i + p < kAnalysis; ++i)
    {
        x += static_cast<Int128>(e[i + p]) * e[i];
        e1 += static_cast<Uint128>(static_cast<Int128>(e[i + p]) * e[i + p]);
        e2 += static_cast<Uint128>(static_cast<Int128>(e[i]) * e[i]);
    }
    // Both energies fit in 64 bits for 16-bit input; their product needs 128.
    const Uint128 q =
        Sqrt128(static_cast<Uint128>(static_cast<uint64_t>(e1)) * static_cast<uint64_t>(e2));
    uint64_t measure = 0;
    if (q != 0)
    {
        const Uint128 magnitude = static_cast<Uint128>(x < 0 ? -x : x);
        measure = static_cast<uint64_t>(((magnitude << 25) / q) * 32);
    }
    v->voicing = std::min(v->voicing, measure);
}

void BandDetector(RuxAudioVad* v, const int64_t* r)
{
    int32_t best = -1;
    for (int b = 0; b < 2; ++b)
    {
        Int128 sum = 0;
        for (int k = 0; k < kLags; ++k) sum += static_cast<Int128>(r[k]) * kBandWeights[b][k];
        const int64_t e = std::max<int64_t>(1, static_cast<int64_t>(sum / (Int128{1} << 28)));
        v->bandEnergy[b] = e;
        v->smoothedBandEnergy[b] =
            static_cast<uint64_t>((static_cast<Uint128>(e) * 429496729 +
                                   static_cast<Uint128>(v->smoothedBandEnergy[b]) * 644245095) >>
                                  30);
        const int64_t ratio =
            10 * (((static_cast<uint64_t>(e) << 16) / v->noiseEstimate[b] + 32768) >> 16);
        int32_t decision = -1;
        if (ratio > kLowThreshold[v->snrIndex[b]])
            decision = ratio > kHighThreshold[v->snrIndex[b]] ? 1 : 0;
        v->bandDecisions[b] = decision;
        best = std::max(best, decision);
    }
    int32_t rate;
    if (best == 1)
    {
        v->bandHangover = 0;
        ++v->fullRateRun;
        v->bandHangoverCount = 0;
        rate = 1;
    }
    else
    {
        rate = best;
        if (v->fullRateRun > 0 || v->bandHangover)
        {
            v->bandHangover = 0;
            if (++v->bandHangoverCount <= kHangoverLength[v->snrIndex[0]])
            {
                v->bandHangover = 1;
                rate = 1;
            }
        }
        v->fullRateRun = 0;
        if (rate == -1 && v->previousBandRate == 1)
            rate = 0;
    }
    v->previousBandRate = v->frameCounter <= 1 ? -1 : rate;
    if (best > 0)
    {
        v->bandRate = 1;
        ++v->highRun;
    }
    else
    {
        v->bandRate = v->previousBandRate;
        v->highRun = 0;
    }
}

void TrackNoiseAndSignal(RuxAudioVad* v)
{
    bool grew = false;
    if (v->voicing < 375809639 || (v->stationary && !v->voiced && v->voicing <= 805306367))
    {
        if (++v->noiseUpdateCount > 6)
        {
            v->noiseUpdateCount = 7;
            for (uint64_t& n : v->noiseEstimate)
                n = std::max(n + 1, (n * 1105954079 + (uint64_t{1} << 29)) >> 30);
            grew = true;
        }
    }
    else
        v->noiseUpdateCount = 0;
    for (int b = 0; b < 2; ++b)
    {
        uint64_t& n = v->noiseEstimate[b];
        if (!grew && v->signalEstimateValid && v->snrIndex[b] > 3 && n < v->smoothedBandEnergy[b])
            n = std::max(n + 1, (n * 1079647404 + (uint64_t{1} << 29)) >> 30);
        n = std::clamp(std::min(n, v->smoothedBandEnergy[b]), kNoiseFloor[b], kNoiseCeiling);
    }
    if (v->voicing < 483183822)
        v->voicedRun = 0;
    else if (++v->voicedRun > 5)
    {
        v->signalEstimateValid = 1;
        for (uint64_t& s : v->signalEstimate) s = (s * 1041529569) >> 30;
    }
    for (int b = 0; b < 2; ++b)
    {
        v->signalEstimate[b] = std::max(v->signalEstimate[b], v->smoothedBandEnergy[b]);
        v->snr[b] = v->noiseEstimate[b] == 0
                        ? 6553600000000
                        : (v->signalEstimate[b] << 16) / v->noiseEstimate[b] + 32768;
        int64_t index;
        if (v->signalEstimateValid)
            index = v->snr[b] == 0 ? 0 : (10 * Log10Q32(v->snr[b]) - 282028165520) / 21474836480;
        else
            index = v->noiseEstimate[b] == 0 ? 7
                                             : (kNominalLevel[b] * (int64_t{1} << 32) -
                                                10 * Log10Q32(v->noiseEstimate[b]) - 75161927680) /
                                                   21474836480;
        v->snrIndex[b] = static_cast<int32_t>(std::clamp<int64_t>(index, 0, 7));
    }
}

void Analyse(RuxAudioVad* v)
{
    const int64_t* w = v->window;
    int64_t* y = v->windowed;
    for (int i = 0; i < kAnalysis; ++i) y[i] = (kKaiser.values[i] * w[kAnalysisStart + i]) >> 17;
    int64_t* r = v->autocorrelation[0];
    for (int k = 0; k < kLags; ++k)
    {
        Int128 sum = 0;
        for (int i = 0; i + k < kAnalysis; ++i) sum += static_cast<Int128>(y[i]) * y[i + k];
        r[k] = static_cast<int64_t>(sum >> 26);
    }
    Levinson(r, 10, v->predictor10);
    for (int i = 0; i < kAnalysis; ++i)
    {
        const int n = kAnalysisStart + i;
        Int128 sum = 0;
        for (int k = 1; k <= 10; ++k) sum += static_cast<Int128>(v->predictor10[k]) * w[n - k];
        v->predictionFiltered[i] = w[n] + static_cast<int64_t>(sum >> 16);
    }
    // Average of the last four autocorrelations, then age the history (the newest slot is
    // overwritten by the next analysis).
    int64_t average[kAverageLags];
    for (int k = 0; k < kAverageLags; ++k)
        average[k] = (v->autocorrelation[0][k] + v->autocorrelation[1][k] +
                      v->autocorrelation[2][k] + v->autocorrelation[3][k]) /
                     4;
    for (int h = 3; h > 0; --h) std::copy_n(v->averages[h - 1], kAverageLags, v->averages[h]);
    std::copy_n(average, kAverageLags, v->averages[0]);
    for (int h = 3; h > 0; --h)
        std::copy_n(v->autocorrelation[h - 1], kAverageLags, v->autocorrelation[h]);

    Levinson(v->averages[3], 8, v->predictor8);
    int64_t* z = v->polynomialAutocorrelation;
    for (int k = 0; k < kAverageLags; ++k)
    {
        int64_t sum = 0;
        for (int i = 0; i + k < kAverageLags; ++i) sum += v->predictor8[i] * v->predictor8[i + k];
        z[k] = sum >> 16;
    }
    Int128 dSum = static_cast<Int128>(r[0]) * v->noiseModel[0];
    for (int k = 1; k < kAverageLags; ++k) dSum += 2 * static_cast<Int128>(r[k]) * v->noiseModel[k];
    const int64_t d = static_cast<int64_t>(dSum >> 16);

    const int64_t* avg = v->averages[0];
    int64_t s = 0;
    if (avg[0] != 0)
    {
        Int128 sum = static_cast<Int128>(avg[0]) * z[0];
        for (int k = 1; k < kAverageLags; ++k) sum += 2 * static_cast<Int128>(avg[k]) * z[k];
        s = static_cast<int64_t>(sum / avg[0]);
    }
    v->stationary = std::llabs(s - v->spectralMeasure) <= 4456 ? 1 : 0;
    v->spectralMeasure = s;
    if (v->frameCounter <= 5)
        v->stationary = 1;

    EnergyDetector(v, r, d, z);
    PredictionVoicing(v);
    BandDetector(v, r);
    TrackNoiseAndSignal(v);
    v->decision = Decide(v);
}

// One 80-sample frame at 8000 Hz; answers its speech, voiced and activity flags.
void AnalyseFrame(RuxAudioVad* v, const int16_t* x, int32_t* flags)
{
    PreFilter(v, x);
    std::copy(v->window + kLength, v->window + kWindow, v->window);
    for (int i = 0; i < kLength; ++i) v->window[kWindow - kLength + i] = v->filtered[i];
    Decimate(v);
    TrackPitch(v);
    if (v->analysisToggle == 1)
        Analyse(v);
    else
        v->decision = Decide(v);
    v->frameCounter = std::min(v->frameCounter + 1, 300);
    v->analysisToggle ^= 1;
    flags[0] = v->decision > 0 ? 1 : 0;
    flags[1] = flags[0] && v->voiced ? 1 : 0;
    flags[2] = v->bandRate > 0 || v->decision > 0 || v->energyDecision > 0 ? 1 : 0;
}

void FreeBlocks(RuxAudioVad* v)
{
    if (v->ring)
        RuxAllocatorDeallocate(v->allocator, v->ring, RUX_AUDIO_VAD_RING_SAMPLES * sizeof(int16_t));
    if (v->scratch)
        RuxAllocatorDeallocate(v->allocator, v->scratch, RUX_AUDIO_VAD_MAX_FRAME * sizeof(int16_t));
    v->ring = nullptr;
    v->scratch = nullptr;
}

}  // namespace

RuxAudioVad* RuxAudioVadConstruct(RuxAudioVad* vad, uint32_t samplingRate, uint32_t channels,
                                  uint32_t frameSize, RuxAllocator* allocator)
{
    std::memset(static_cast<void*>(vad), 0, sizeof(*vad));
    // The analysis needs exactly 80 samples at 8000 Hz per frame: a rate whose 10 ms is not a
    // whole number of samples cannot give that.
    if (samplingRate == 0 || channels == 0 || samplingRate % 100 != 0 ||
        frameSize != samplingRate * channels / 100 || frameSize > RUX_AUDIO_VAD_MAX_FRAME)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioLogCategory,
                "Voice activity detector cannot take %u Hz, %u channels, frames of %u samples",
                samplingRate, channels, frameSize);
        return nullptr;
    }
    vad->frameSize = frameSize;
    vad->channels = channels;
    vad->allocator = allocator;
    vad->samplingRate = samplingRate;
    vad->flagCapacity = RUX_AUDIO_VAD_FLAG_CAPACITY;
    vad->frameLength = uint64_t{frameSize} * VAD_WORKING_SAMPLING_RATE / (samplingRate * channels);
    vad->delay = samplingRate * channels * 10 / 1000;
    vad->ring = static_cast<int16_t*>(
        RuxAllocatorAllocate(allocator, RUX_AUDIO_VAD_RING_SAMPLES * sizeof(int16_t)));
    if (vad->ring)
        vad->scratch = static_cast<int16_t*>(
            RuxAllocatorAllocate(allocator, RUX_AUDIO_VAD_MAX_FRAME * sizeof(int16_t)));
    if (!vad->scratch ||
        !RuxAudioResamplerConstruct(&vad->converter, samplingRate, VAD_WORKING_SAMPLING_RATE, 2,
                                    channels, allocator))
    {
        FreeBlocks(vad);
        return nullptr;
    }
    Reset(vad);
    return vad;
}

RuxAudioVad* RuxAudioVadConstructDefault(RuxAudioVad* vad, RuxAllocator* allocator, void*)
{
    return RuxAudioVadConstruct(vad, 32000, 1, 320, allocator);
}

void RuxAudioVadDestruct(RuxAudioVad* vad)
{
    RuxAudioResamplerDestruct(&vad->converter);
    FreeBlocks(vad);
}

uint32_t RuxAudioVadProcess(RuxAudioVad* vad, int16_t* samples, uint32_t sampleCount,
                            int32_t* level, int32_t* speech, int32_t* voiced)
{
    RuxAudioVadDetectSpeech(vad, samples, sampleCount, level, speech, voiced);
    return vad->framesThisCall;
}

void RuxAudioVadMeasureLevel(RuxAudioVad* vad, int16_t* samples, uint32_t sampleCount,
                             int32_t* level)
{
    int32_t speech = 0, voiced = 0;
    RuxAudioVadDetectSpeech(vad, samples, sampleCount, level, &speech, &voiced);
}

void RuxAudioVadDetectSpeech(RuxAudioVad* vad, int16_t* samples, uint32_t sampleCount,
                             int32_t* level, int32_t* speech, int32_t* voiced)
{
    *speech = 0;
    *voiced = 0;
    std::fill_n(vad->speechFlags, RUX_AUDIO_VAD_FLAG_CAPACITY, 0);
    std::fill_n(vad->voicedFlags, RUX_AUDIO_VAD_FLAG_CAPACITY, 0);
    std::fill_n(vad->activityFlags, RUX_AUDIO_VAD_FLAG_CAPACITY, 0);
    vad->framesThisCall = 0;
    const uint32_t f = vad->frameSize;
    const uint64_t frames = (uint64_t{sampleCount} + vad->pending) / f;
    if (frames > vad->flagCapacity ||
        uint64_t{vad->held} + sampleCount > RUX_AUDIO_VAD_RING_SAMPLES)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioLogCategory,
                "Voice activity detector refuses %u samples: more than its ring or flags hold",
                sampleCount);
        return;
    }
    for (uint32_t i = 0; i < sampleCount; ++i)
    {
        vad->ring[vad->writeIndex] = samples[i];
        vad->writeIndex = (vad->writeIndex + 1) % RUX_AUDIO_VAD_RING_SAMPLES;
    }
    vad->pending += sampleCount;
    vad->held += sampleCount;

    uint64_t energy = 0;
    for (uint32_t frame = 0; frame < frames; ++frame)
    {
        bool silent = true;
        for (uint32_t i = 0; i < f; ++i)
        {
            const int16_t s = vad->ring[vad->readIndex];
            vad->scratch[i] = s;
            silent = silent && s >= -kSilence && s <= kSilence;
            vad->readIndex = (vad->readIndex + 1) % RUX_AUDIO_VAD_RING_SAMPLES;
        }
        vad->pending -= f;
        if (silent)
        {
            vad->framesThisCall = frame + 1;
            continue;
        }
        int16_t converted[2 * RUX_AUDIO_VAD_MAX_FRAME];
        const int16_t* frame8k = vad->scratch;
        if (vad->samplingRate != VAD_WORKING_SAMPLING_RATE)
        {
            uint32_t bytes = 0;
            if (!RuxAudioResamplerResample(&vad->converter, vad->scratch, vad->samplingRate,
                                           converted, VAD_WORKING_SAMPLING_RATE, &bytes,
                                           f / vad->channels, 2, vad->channels))
                return;
            // A converted frame of another length would misalign every buffer of the analysis.
            if (bytes / 2 != kLength * vad->channels)
            {
                RUX_LOG(RUX_LOG_WARNING, g_ruxAudioLogCategory,
                        "Voice activity detector got %u samples at 8000 Hz instead of %u",
                        bytes / 2, kLength * vad->channels);
                return;
            }
            frame8k = converted;
        }
        int16_t first[kLength];
        for (int i = 0; i < kLength; ++i) first[i] = frame8k[i * vad->channels];
        int32_t flags[3];
        AnalyseFrame(vad, first, flags);
        vad->speechFlags[frame] = flags[0];
        vad->voicedFlags[frame] = flags[1];
        vad->activityFlags[frame] = flags[2];
        energy += vad->smoothedBandEnergy[0] + vad->smoothedBandEnergy[1];
        vad->framesThisCall = frame + 1;
        *speech = std::max(*speech, flags[0]);
        *voiced = std::max(*voiced, flags[1]);
    }
    if (frames > 0)
        *level =
            LevelDb(std::max<uint64_t>(1, std::min<uint64_t>(energy / frames, uint64_t{1} << 31)));
    for (uint32_t i = 0; i < sampleCount; ++i)
    {
        samples[i] = vad->ring[vad->delayedReadIndex];
        vad->delayedReadIndex = (vad->delayedReadIndex + 1) % RUX_AUDIO_VAD_RING_SAMPLES;
    }
    vad->held -= sampleCount;
}
