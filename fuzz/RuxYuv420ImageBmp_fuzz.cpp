// Fuzzes the BMP reader with whole files: each input is written to a temporary file and read back.
// AddressSanitizer and UBSan check that no header makes the converter read past the pixel block.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RuxMallocAllocator.h"
#include "RuxVideoCommon.h"
#include "RuxYuv420ImageFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = []
    {
        if (!RuxVideoCommonModuleInitialize())
            std::abort();
        return "/tmp/RuxYuv420ImageBmp_fuzz." + std::to_string(getpid()) + ".bmp";
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    RuxYuv420Image image;
    if (RuxYuv420ImageConstructFromBmpFile(&image, path.c_str(), allocator, allocator))
        RuxYuv420ImageDestruct(&image);
    return 0;
}
