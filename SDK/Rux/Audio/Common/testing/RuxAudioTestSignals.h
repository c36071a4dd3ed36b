#pragma once
// Test support: signals made by sox (16-bit mono raw, no dither) and their measurement, for the
// audio tests that check the code against an outside generator and analyser.

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "RuxChildProcess.h"

// True when sox is installed (CI installs it; a developer machine may lack it).
inline bool HaveSox()
{
    return HaveProgram("sox");
}

// A scratch path for one signal of this process.
inline std::string SignalPath(const std::string& name)
{
    return ::testing::TempDir() + "ruxaudio_" + std::to_string(getpid()) + "_" + name;
}

// Runs "sox -D -n -r rate -c 1 -b 16 -e signed-integer -t raw <file> synth <synth...>" and answers
// the samples (empty when sox failed).
inline std::vector<int16_t> SoxSynth(uint32_t rate, const std::vector<std::string>& synth)
{
    const std::string path = SignalPath("synth.raw");
    std::vector<std::string> argv = {"sox", "-D", "-n",   "-r", std::to_string(rate), "-c",
                                     "1",   "-b", "16",   "-e", "signed-integer",     "-t",
                                     "raw", path, "synth"};
    argv.insert(argv.end(), synth.begin(), synth.end());
    std::vector<int16_t> samples;
    const std::string log = SignalPath("sox.log");
    const int status = RunProgram(argv, log);
    std::remove(log.c_str());
    if (status != 0)
        return samples;
    const std::string bytes = ReadFileText(path);
    samples.resize(bytes.size() / 2);
    std::copy(bytes.data(), bytes.data() + samples.size() * 2,
              reinterpret_cast<char*>(samples.data()));
    std::remove(path.c_str());
    return samples;
}

// Amplitude of the sine at frequency in count samples from start: 2/N |sum s[n] e^(-j w n)|.
// Exact for components with a whole number of periods in the window.
inline double SineAmplitude(const std::vector<int16_t>& samples, double rate, double frequency,
                            size_t start, size_t count)
{
    std::complex<double> sum = 0;
    const double w = 2 * M_PI * frequency / rate;
    for (size_t n = 0; n < count; ++n)
        sum +=
            static_cast<double>(samples[start + n]) * std::polar(1.0, -w * static_cast<double>(n));
    return 2.0 * std::abs(sum) / static_cast<double>(count);
}
