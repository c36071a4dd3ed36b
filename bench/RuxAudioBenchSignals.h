#pragma once
// The audio benchmarks' signals: 16-bit samples read from a command's output (sox, espeak-ng) and
// the level of a stretch of them.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<int16_t> ReadPipe(const std::string& command)
{
    std::vector<int16_t> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return samples;
    int16_t buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 2, 4096, pipe)) > 0)
        samples.insert(samples.end(), buffer, buffer + got);
    pclose(pipe);
    return samples;
}

inline double LevelDbfs(const std::vector<int16_t>& s, size_t start, size_t count)
{
    double sum = 0;
    for (size_t i = start; i < start + count; ++i) sum += static_cast<double>(s[i]) * s[i];
    return 10 * std::log10(sum / static_cast<double>(count) / (32768.0 * 32768.0) + 1e-20);
}
