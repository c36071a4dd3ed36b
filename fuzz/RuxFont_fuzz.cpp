// Fuzzes the font file loader with whole files: each input is written to a temporary file, loaded,
// and every code is looked up with its triangles. The allocator refuses any block larger than the
// biggest one a file's counts can ask for (a page of 128 records, or 65535 triangles of a glyph).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RuxFont.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"

namespace
{
constexpr size_t kLargestBlock = 6 * 65535;

void* Allocate(RuxAllocator*, size_t size)
{
    if (size > kLargestBlock && size > sizeof(RuxFontImpl))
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
    static RuxAllocator allocator;
    static const std::string path = []
    {
        if (!RuxOsInitialize() || !RuxFontInitialize())
            std::abort();
        RuxAllocatorConstruct(&allocator, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, nullptr);
        return "/tmp/RuxFont_fuzz." + std::to_string(getpid()) + ".nbf";
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    RuxFont font;
    if (RuxFontConstruct(&font, path.c_str(), 0, &allocator))
    {
        unsigned sum = 0;
        for (uint32_t code = 0; code < 65536; ++code)
        {
            const RuxGlyph* glyph = RuxFontGetGlyph(&font, static_cast<uint16_t>(code));
            if (glyph && glyph->geometrySize)
                sum += glyph->geometry[0] + glyph->geometry[glyph->geometrySize - 1];
            RuxGlyphMetrics metrics;
            RuxFontGetGlyphMetrics(&font, static_cast<uint16_t>(code), &metrics);
        }
        (void)sum;
    }
    RuxFontDestruct(&font);
    return 0;
}
