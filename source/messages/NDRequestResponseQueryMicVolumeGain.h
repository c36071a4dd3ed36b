#pragma once
// Reads a volume or an audio energy back from the client library: query type 1 microphone volume,
// 2 speaker volume, 3 microphone energy, 4 speaker energy. Type 0 reads nothing.

#include "NDRequestResponse.h"

class NDRequestResponseQueryMicVolumeGain : public NDRequestResponse
{
public:
    NDRequestResponseQueryMicVolumeGain();

    int GetQueryType() const { return queryType; }
    void SetQueryType(int value) { queryType = value; }
    int GetValue() const { return value; }
    void SetValue(int newValue) { value = newValue; }

    bool IsEnergyReading() const { return queryType == 3 || queryType == 4; }
    // The energy on the client library's scale (0 loudest, -96 and below silent) as a level of
    // 0 to 100 percent, truncated.
    int GetEnergyPercent() const;

private:
    int queryType = 0;
    int value = -1;
};
