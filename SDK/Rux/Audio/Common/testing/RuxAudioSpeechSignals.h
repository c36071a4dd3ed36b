#pragma once
// Test support: speech with pauses made by espeak-ng (resampled by sox), pink noise made by sox,
// and the block levels the capture tests measure them with. Made once per test binary.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RuxAudioTestSignals.h"
#include "RuxChildProcess.h"

inline bool HaveEspeak()
{
    return HaveProgram("espeak-ng");
}

// The espeak-ng recording (22050 Hz WAV) of a phrase, made once per process; "" on failure.
inline std::string EspeakWav(const std::string& phrase)
{
    static std::map<std::string, std::string> made;
    auto found = made.find(phrase);
    if (found != made.end())
        return found->second;
    const std::string wav = SignalPath("speech" + std::to_string(made.size()) + ".wav");
    const std::string log = SignalPath("speech.log");
    const int status = RunProgram({"espeak-ng", "-v", "en", "-s", "150", "-w", wav, phrase}, log);
    std::remove(log.c_str());
    return made[phrase] = status == 0 ? wav : "";
}

// Phrases spoken one after another with pauses of pauseSeconds before, between and after them,
// as 16-bit mono at rate (sox converts the recordings). Empty when espeak-ng or sox failed.
inline std::vector<int16_t> EspeakPhrases(uint32_t rate, const std::vector<std::string>& phrases,
                                          double pauseSeconds)
{
    std::vector<int16_t> out(static_cast<size_t>(pauseSeconds * rate), 0);
    const std::string raw = SignalPath("speech.raw");
    const std::string log = SignalPath("speech.log");
    for (const std::string& phrase : phrases)
    {
        const std::string wav = EspeakWav(phrase);
        if (wav.empty() || RunProgram({"sox", "-D", wav, "-r", std::to_string(rate), "-c", "1",
                                       "-b", "16", "-e", "signed-integer", "-t", "raw", raw},
                                      log) != 0)
            return {};
        const std::string bytes = ReadFileText(raw);
        const size_t start = out.size();
        out.resize(start + bytes.size() / 2);
        std::copy(bytes.data(), bytes.data() + (bytes.size() / 2) * 2,
                  reinterpret_cast<char*>(out.data() + start));
        out.resize(out.size() + static_cast<size_t>(pauseSeconds * rate), 0);
    }
    std::remove(raw.c_str());
    std::remove(log.c_str());
    return out;
}

// Level of samples [start, start + count) in dB relative to full scale (RMS / 32768).
inline double LevelDbfs(const std::vector<int16_t>& s, size_t start, size_t count)
{
    double sum = 0;
    for (size_t i = start; i < start + count; ++i) sum += static_cast<double>(s[i]) * s[i];
    return 10 * std::log10(sum / static_cast<double>(count) / (32768.0 * 32768.0) + 1e-20);
}

// Scales the samples so that the blocks above -50 dBFS together have the given level.
inline void ScaleSpeechTo(std::vector<int16_t>& s, uint32_t rate, double dbfs)
{
    const size_t block = rate / 100;
    double sum = 0;
    size_t count = 0;
    for (size_t at = 0; at + block <= s.size(); at += block)
        if (LevelDbfs(s, at, block) > -50)
        {
            for (size_t i = at; i < at + block; ++i) sum += static_cast<double>(s[i]) * s[i];
            count += block;
        }
    const double level = 10 * std::log10(sum / static_cast<double>(count) / (32768.0 * 32768.0));
    const double factor = std::pow(10.0, (dbfs - level) / 20);
    for (int16_t& v : s)
        v = static_cast<int16_t>(std::clamp(std::lround(v * factor), -32768L, 32767L));
}

// sox pink noise of count samples at rate (repeatable: the same noise every run), scaled to the
// given level.
inline std::vector<int16_t> PinkNoise(uint32_t rate, size_t count, double dbfs)
{
    const std::string raw = SignalPath("pink.raw");
    const std::string log = SignalPath("pink.log");
    const int status = RunProgram({"sox",
                                   "-R",
                                   "-D",
                                   "-n",
                                   "-r",
                                   std::to_string(rate),
                                   "-c",
                                   "1",
                                   "-b",
                                   "16",
                                   "-e",
                                   "signed-integer",
                                   "-t",
                                   "raw",
                                   raw,
                                   "synth",
                                   std::to_string(static_cast<double>(count) / rate + 0.1),
                                   "pinknoise",
                                   "vol",
                                   "0.3"},
                                  log);
    const std::string bytes = ReadFileText(raw);
    std::remove(raw.c_str());
    std::remove(log.c_str());
    if (status != 0 || bytes.size() / 2 < count)
        return {};
    std::vector<int16_t> noise(count);
    std::copy(bytes.data(), bytes.data() + count * 2, reinterpret_cast<char*>(noise.data()));
    const double level = LevelDbfs(noise, 0, count);
    const double factor = std::pow(10.0, (dbfs - level) / 20);
    for (int16_t& v : noise) v = static_cast<int16_t>(std::lround(v * factor));
    return noise;
}

// The capture tests' speech: two phrases with pauses of 0.7 s, about 7 s in all.
inline std::vector<int16_t> CaptureSpeech(uint32_t rate)
{
    return EspeakPhrases(
        rate,
        {"The quick brown fox jumps over the lazy dog.", "Please call me back when you are ready."},
        0.7);
}

// Per 10 ms block: 1 when the clean speech lies above -40 dBFS.
inline std::vector<int32_t> SpeechBlocks(const std::vector<int16_t>& clean, uint32_t rate)
{
    const size_t block = rate / 100;
    std::vector<int32_t> flags;
    for (size_t at = 0; at + block <= clean.size(); at += block)
        flags.push_back(LevelDbfs(clean, at, block) > -40 ? 1 : 0);
    return flags;
}

// Per block: true when no speech block lies within distance blocks of it.
inline std::vector<bool> FarFromSpeech(const std::vector<int32_t>& speech, size_t distance)
{
    std::vector<bool> far(speech.size(), true);
    for (size_t i = 0; i < speech.size(); ++i)
        if (speech[i])
            for (size_t j = i > distance ? i - distance : 0;
                 j < std::min(speech.size(), i + distance + 1); ++j)
                far[j] = false;
    return far;
}

// Clean speech at about -25 dBFS, pink noise 20 dB below it, their sum, and the clean speech's
// block flags; empty when the tools are missing.
struct SpeechInNoise
{
    std::vector<int16_t> clean;
    std::vector<int16_t> noise;
    std::vector<int16_t> mixed;
    std::vector<int32_t> speechBlocks;
};

// Made once per rate for the whole test binary (tests call it from SetUpTestSuite).
inline const SpeechInNoise& SharedSpeechInNoise(uint32_t rate)
{
    static std::map<uint32_t, SpeechInNoise> made;
    auto found = made.find(rate);
    if (found != made.end())
        return found->second;
    SpeechInNoise& s = made[rate];
    if (!HaveSox() || !HaveEspeak())
        return s;
    s.clean = CaptureSpeech(rate);
    if (s.clean.empty())
        return s;
    ScaleSpeechTo(s.clean, rate, -25);
    s.noise = PinkNoise(rate, s.clean.size(), -45);
    if (s.noise.empty())
    {
        s.clean.clear();
        return s;
    }
    s.mixed.resize(s.clean.size());
    for (size_t i = 0; i < s.clean.size(); ++i)
        s.mixed[i] = static_cast<int16_t>(std::clamp(s.clean[i] + s.noise[i], -32768, 32767));
    s.speechBlocks = SpeechBlocks(s.clean, rate);
    return s;
}
