// Fuzzes the audio play-out buffer with sequences of adds and reads of any size, rate, channel
// count, sample number, skew and fade (a peer controls payload lengths and time stamps). The ring
// must keep totalBytes equal to its used bytes and no assertion may trip.
#include <cstdint>
#include <cstdlib>

#include "RuxAllocator.h"
#include "RuxAudioBufferProperty.h"
#include "RuxAudioCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = RuxAudioCommonInitialize();
    if (!initialised)
        std::abort();
    if (!RuxAudioBufferRunOperations(data, size, RuxAllocatorGetDefault()))
        std::abort();
    return 0;
}
