#pragma once
// Test support: echo scenes for the echo suppressor's tests and benchmark. Far-end speech from
// espeak-ng; the microphone hears it through sox as "delay 0.12 vol 0.3" (a 120 ms echo path at
// -10.5 dB) over pink noise at -60 dBFS; for double talk a second espeak-ng voice speaks too.
// Made once per rate and process.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "RuxAudioSpeechSignals.h"

struct RuxEchoScene
{
    uint32_t rate = 0;
    std::vector<int16_t> far;        // the loudspeaker reference
    std::vector<int16_t> echo;       // what of it reaches the microphone
    std::vector<int16_t> near;       // the second voice, alone
    std::vector<int16_t> mic;        // echo + noise: far-end single talk
    std::vector<int16_t> micDouble;  // echo + near + noise: double talk
    std::vector<int16_t> micNear;    // near + noise: near-end single talk
    std::vector<int32_t> farFlags;   // per 10 ms block: far-end speech
    std::vector<int32_t> nearFlags;
    bool ok() const { return !far.empty(); }
};

// Samples of a raw file written by sox.
inline std::vector<int16_t> ReadRawSamples(const std::string& path)
{
    const std::string bytes = ReadFileText(path);
    std::vector<int16_t> s(bytes.size() / 2);
    std::copy(bytes.data(), bytes.data() + s.size() * 2, reinterpret_cast<char*>(s.data()));
    return s;
}

inline void WriteRawSamples(const std::string& path, const std::vector<int16_t>& s)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

// sox <effects> on 16-bit mono raw at rate; empty on failure.
inline std::vector<int16_t> SoxEffect(uint32_t rate, const std::vector<int16_t>& in,
                                      const std::vector<std::string>& effects)
{
    const std::string from = SignalPath("effect_in.raw"), to = SignalPath("effect_out.raw");
    const std::string log = SignalPath("effect.log");
    WriteRawSamples(from, in);
    std::vector<std::string> argv = {"sox", "-D", "-t",  "raw", "-r", std::to_string(rate),
                                     "-c",  "1",  "-b",  "16",  "-e", "signed-integer",
                                     from,  "-t", "raw", to};
    argv.insert(argv.end(), effects.begin(), effects.end());
    const int status = RunProgram(argv, log);
    std::vector<int16_t> out = status == 0 ? ReadRawSamples(to) : std::vector<int16_t>{};
    std::remove(from.c_str());
    std::remove(to.c_str());
    std::remove(log.c_str());
    return out;
}

// A second voice (espeak-ng's female variant, slower), as 16-bit mono at rate.
// espeak-ng with `voice` (its options before the text) saying `phrase`, as mono 16-bit samples at
// `rate`; empty when either program fails. `name` names the scratch files.
inline std::vector<int16_t> Spoken(uint32_t rate, std::vector<std::string> voice,
                                   const std::string& phrase, const std::string& name)
{
    const std::string wav = SignalPath(name + ".wav"), raw = SignalPath(name + ".raw");
    const std::string log = SignalPath(name + ".log");
    std::vector<std::string> speak = {"espeak-ng", "-w", wav};
    speak.insert(speak.end(), voice.begin(), voice.end());
    speak.push_back(phrase);
    std::vector<int16_t> out;
    if (RunProgram(speak, log) == 0 &&
        RunProgram({"sox", "-D", wav, "-r", std::to_string(rate), "-c", "1", "-b", "16", "-e",
                    "signed-integer", "-t", "raw", raw},
                   log) == 0)
        out = ReadRawSamples(raw);
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    std::remove(log.c_str());
    return out;
}

inline std::vector<int16_t> SecondVoice(uint32_t rate, const std::string& phrase)
{
    return Spoken(rate, {"-v", "en+f3", "-s", "140"}, phrase, "voice2");
}

inline std::vector<int16_t> MixSamples(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    std::vector<int16_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(a[i] + (i < b.size() ? b[i] : 0), -32768, 32767));
    return out;
}

// About 14 s of far-end speech with short pauses; the second voice speaks from 3 s to 9 s.
inline const RuxEchoScene& SharedEchoScene(uint32_t rate)
{
    static std::map<uint32_t, RuxEchoScene> made;
    auto found = made.find(rate);
    if (found != made.end())
        return found->second;
    RuxEchoScene& s = made[rate];
    if (!HaveSox() || !HaveEspeak())
        return s;
    std::vector<int16_t> far = EspeakPhrases(
        rate,
        {"The quick brown fox jumps over the lazy dog.", "Please call me back when you are ready.",
         "We will meet again at the station tomorrow morning.",
         "Every bright morning the children walk slowly to school."},
        0.3);
    if (far.empty())
        return s;
    ScaleSpeechTo(far, rate, -25);
    std::vector<int16_t> echo = SoxEffect(rate, far, {"delay", "0.12", "vol", "0.3"});
    std::vector<int16_t> voice = SecondVoice(rate,
                                             "Hello, can you hear me now? I think the line "
                                             "is much better than it was yesterday.");
    std::vector<int16_t> noise = PinkNoise(rate, far.size(), -60);
    if (echo.size() < far.size() || voice.empty() || noise.empty())
        return s;
    echo.resize(far.size());
    ScaleSpeechTo(voice, rate, -25);
    std::vector<int16_t> near(far.size(), 0);
    const size_t start = 3 * size_t{rate};
    for (size_t i = 0; i < voice.size() && start + i < near.size(); ++i) near[start + i] = voice[i];
    s.rate = rate;
    s.far = far;
    s.echo = echo;
    s.near = near;
    s.mic = MixSamples(echo, noise);
    s.micDouble = MixSamples(s.mic, near);
    s.micNear = MixSamples(near, noise);
    s.farFlags = SpeechBlocks(far, rate);
    s.nearFlags = SpeechBlocks(near, rate);
    return s;
}

// ERLE per 10 ms block as in ITU-T G.168 (echo power over residual power, in dB), averaged over the
// blocks from `from` on where the echo lies above -50 dBFS and the near end is silent. The output
// lags the microphone by one block.
inline double MeanErleDb(const std::vector<int16_t>& echo, const std::vector<int16_t>& mic,
                         const std::vector<int16_t>& out, const std::vector<int32_t>& nearFlags,
                         uint32_t rate, size_t fromBlock)
{
    const size_t l = rate / 100;
    double sum = 0;
    size_t count = 0;
    for (size_t b = fromBlock; (b + 2) * l <= out.size(); ++b)
    {
        if (LevelDbfs(echo, b * l, l) < -50 || (b < nearFlags.size() && nearFlags[b]))
            continue;
        sum += LevelDbfs(mic, b * l, l) - LevelDbfs(out, (b + 1) * l, l);
        ++count;
    }
    return count ? sum / static_cast<double>(count) : 0;
}
