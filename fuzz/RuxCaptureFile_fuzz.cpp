// Fuzzes the video capture file's record reader with whole files: records are read until the end
// or the first refusal. The allocator aborts on any block above the 64 MiB record bound, so a
// header can neither make the reader allocate more nor read past what it allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "RuxCaptureFile.h"
#include "RuxOs.h"
#include "RuxUtils.h"

namespace
{
void* Allocate(RuxAllocator*, size_t size)
{
    if (size > RUX_CAPTURE_RECORD_MAX_SIZE)
        std::abort();
    return std::malloc(size);
}

void Deallocate(RuxAllocator*, void* block, size_t)
{
    std::free(block);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RuxAllocator* allocator = []
    {
        if (!RuxUtilsInitialize() || !RuxOsInitialize())
            std::abort();
        static RuxAllocator a;
        return RuxAllocatorConstruct(&a, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, nullptr);
    }();
    if (size == 0)
        return 0;
    RuxFile file = {fmemopen(const_cast<uint8_t*>(data), size, "rb")};
    if (!file.stream)
        return 0;
    for (int i = 0; i < 64; ++i)
    {
        RuxCaptureRecordHeader header;
        uint8_t* block = nullptr;
        if (RuxCaptureFileReadRecord_(&file, allocator, &header, &block, -1) !=
            RUX_CAPTURE_RECORD_READ)
            break;
        RuxAllocatorDeallocate(allocator, block, header.size);
    }
    RuxFileClose(&file);
    // The file-info query's parse of a first line.
    char line[RUX_CAPTURE_RECORD_LINE_SIZE];
    const size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
    for (size_t i = 0; i < n; ++i) line[i] = static_cast<char>(data[i] ? data[i] : ' ');
    line[n] = 0;
    RuxCaptureRecordHeader header;
    RuxCaptureFileParseHeader_(line, true, &header);
    return 0;
}
