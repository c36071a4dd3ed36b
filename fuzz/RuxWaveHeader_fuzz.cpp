// Fuzzes the audio file capturer's WAV header reader: any bytes and any claimed file length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "RuxCaptureFile.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxUtilsInitialize() && RuxOsInitialize();
    if (!initialized)
        std::abort();
    if (size == 0)
        return 0;
    RuxFile file = {fmemopen(const_cast<uint8_t*>(data), size, "rb")};
    if (!file.stream)
        return 0;
    RuxWaveHeader header;
    RuxWaveReadHeader_(&file, static_cast<int64_t>(size), RuxMallocAllocatorGetDefault(), &header,
                       -1);
    RuxFileClose(&file);
    return 0;
}
