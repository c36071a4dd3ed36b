#pragma once
// Test support of the audio device tests: where a recorded tone crosses zero rising, which gives
// its frequency.

#include <cstdint>
#include <vector>

struct RuxToneCrossings
{
    int count = 0;
    double first = -1;  // in samples, interpolated between the two around the crossing
    double last = -1;
};

inline RuxToneCrossings RuxToneRisingCrossings(const std::vector<int16_t>& s)
{
    RuxToneCrossings c;
    for (size_t i = 1; i < s.size(); ++i)
    {
        if (s[i - 1] < 0 && s[i] >= 0)
        {
            const double t = (i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
            if (c.first < 0)
                c.first = t;
            c.last = t;
            ++c.count;
        }
    }
    return c;
}

// Frequency from the first to the last rising zero crossing.
inline double RuxToneFrequency(const std::vector<int16_t>& s, double rate)
{
    const RuxToneCrossings c = RuxToneRisingCrossings(s);
    return c.count > 1 ? (c.count - 1) * rate / (c.last - c.first) : 0;
}
