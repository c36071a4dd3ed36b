#pragma once
// Test support of the client core's sound tests against a PulseAudio pipe sink (32 kHz mono, see
// RuxPipeSinkDrain): the sound images the fixture made, and what a rendered stretch holds by
// frequency, level and continuity, never sample for sample.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RuxPipeSinkDrain.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"

inline constexpr double kTonesPipeRate = 32000;

inline std::vector<uint8_t> TonesIntegrationImage(const std::string& name)
{
    std::ifstream in(RuxTestPath(APP_LOGIC_SOUND_IMAGES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The share of a block's power at one frequency (Goertzel), 0 to 1.
inline double TonesBlockShareAt(const int16_t* samples, size_t n, double frequency)
{
    const double c = 2 * std::cos(2 * M_PI * frequency / kTonesPipeRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double s0 = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(samples[i]) * samples[i];
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return energy > 0 ? 2 * power / (energy * n) : 0;
}

// The median share at one frequency over 1024-sample blocks: the play-out buffer's own drift
// corrections leave a phase step in some blocks, which the median passes over.
inline double TonesShareAt(const std::vector<int16_t>& samples, double frequency)
{
    constexpr size_t kBlock = 1024;
    std::vector<double> shares;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock)
        shares.push_back(TonesBlockShareAt(samples.data() + at, kBlock, frequency));
    if (shares.empty())
        return 0;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
}

// The median over 1024-sample blocks of the share of a block's power within two 31.25 Hz bins of
// one frequency, each block under a Hann window. A tone the play-out buffer speeds up or slows down
// by cross-fading parts of its frames keeps its power there, where the single frequency of
// TonesShareAt loses much of it in every block with such a phase step; another tone or noise does
// not.
inline double TonesBandShareAt(const std::vector<int16_t>& samples, double frequency)
{
    constexpr size_t kBlock = 1024;
    const double bin = kTonesPipeRate / kBlock;
    const long centre = std::lround(frequency / bin);
    std::vector<double> window(kBlock);
    for (size_t i = 0; i < kBlock; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / kBlock);
    std::vector<double> shares;
    std::vector<double> block(kBlock);
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock)
    {
        double energy = 0;
        for (size_t i = 0; i < kBlock; ++i)
        {
            block[i] = samples[at + i] * window[i];
            energy += block[i] * block[i];
        }
        double band = 0;
        for (long k = std::max(1L, centre - 2); k <= centre + 2; ++k)
        {
            const double c = 2 * std::cos(2 * M_PI * static_cast<double>(k) / kBlock);
            double s1 = 0, s2 = 0;
            for (double v : block)
            {
                const double s0 = v + c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            band += s1 * s1 + s2 * s2 - c * s1 * s2;
        }
        shares.push_back(energy > 0 ? 2 * band / (energy * kBlock) : 0);
    }
    if (shares.empty())
        return 0;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
}

inline double TonesRmsDb(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t v : samples) sum += static_cast<double>(v) * v;
    return 20 * std::log10(std::sqrt(sum / samples.size()) / 32768.0);
}

// The sound between the first and the last loud sample (above `loud`), and its longest quiet run.
inline std::vector<int16_t> TonesLoudPart(const std::vector<int16_t>& samples, size_t* longestQuiet,
                                          int loud = 2000)
{
    const int kLoud = loud;
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > kLoud)
        {
            first = std::min(first, i);
            last = i;
        }
    *longestQuiet = 0;
    if (first >= last)
        return {};
    size_t run = 0;
    for (size_t i = first; i <= last; ++i)
    {
        run = std::abs(samples[i]) > kLoud ? 0 : run + 1;
        *longestQuiet = std::max(*longestQuiet, run);
    }
    return std::vector<int16_t>(samples.begin() + first, samples.begin() + last + 1);
}

// Waits until what a sound left on its way to the pipe has been read: the recording ends in a
// fifth of a second of quiet after something loud (above `loud`), or it has stopped growing for
// as long (a pipe sink with nothing to play writes nothing). False when nothing loud came.
inline bool TonesWaitForTheEnd(RuxPipeSinkDrain& drain, int loud)
{
    const size_t quiet = static_cast<size_t>(kTonesPipeRate / 5);
    size_t size = 0;
    auto grown = std::chrono::steady_clock::now();
    return RuxTestWaitFor(
        [&]
        {
            const std::vector<int16_t> samples = drain.Recorded();
            size_t end = 0;
            for (size_t i = 0; i < samples.size(); ++i)
                if (std::abs(samples[i]) > loud)
                    end = i + 1;
            if (end == 0)
                return false;
            if (samples.size() - end >= quiet)
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (samples.size() != size)
            {
                size = samples.size();
                grown = now;
                return false;
            }
            return now - grown >= std::chrono::milliseconds(200);
        });
}
