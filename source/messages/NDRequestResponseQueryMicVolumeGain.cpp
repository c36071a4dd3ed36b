/*
 * Creates a query of type 0 with value -1, and converts a stored reading to a whole number kept
 * within 0 to 100.
 */
#include "NDRequestResponseQueryMicVolumeGain.h"

#include <algorithm>

NDRequestResponseQueryMicVolumeGain::NDRequestResponseQueryMicVolumeGain()
    : NDRequestResponse(ND_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN)
{
}

int NDRequestResponseQueryMicVolumeGain::GetEnergyPercent() const
{
    const double percent = -100.0 * value / 96.0;
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}
