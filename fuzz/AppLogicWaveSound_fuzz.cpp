// Feeds random sound images to the client core's WAVE reader. Each input becomes an image of
// exactly its length (at least the two tags) whose RIFF size lies within it, as the desktop
// program's images do; the reader must not read past the RIFF end, and a clip it finds must lie
// inside it. Any break aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AppLogicTones.h"

namespace
{
void WaveFuzzBroken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
#define WAVE_FUZZ_CHECK(condition) ((condition) ? (void)0 : WaveFuzzBroken(__LINE__, #condition))

uint32_t WaveFuzzLe32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first input byte chooses whether the tags are forced, so that the chunk walk is reached
    // often; the rest is the image.
    if (size < 1)
        return 0;
    const bool forceTags = (data[0] & 1) != 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (bytes.size() < 12)
        bytes.resize(12, 0);
    if (forceTags)
    {
        memcpy(bytes.data(), "RIFF", 4);
        memcpy(bytes.data() + 8, "WAVE", 4);
    }
    const uint64_t room = bytes.size() - 8;
    const uint64_t declared = WaveFuzzLe32(bytes.data() + 4);
    const uint32_t riffSize =
        static_cast<uint32_t>(declared <= room ? declared : declared % (room + 1));
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    // A heap block of exactly the RIFF image, so a read past its end is seen.
    const size_t length = 8 + static_cast<size_t>(riffSize) < 12 ? 12 : 8 + riffSize;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(length));
    memcpy(image, bytes.data(), length);
    AppSoundClip clip{};
    clip.image = image;
    const uint32_t result = ParseWaveSound(&clip);
    WAVE_FUZZ_CHECK(result == APP_WAVE_PARSED || result == APP_WAVE_NO_RIFF ||
                    result == APP_WAVE_NO_WAVE || result == APP_WAVE_SHORT_FORMAT ||
                    result == APP_WAVE_NO_CLIP);
    if (result == APP_WAVE_PARSED)
    {
        const uint8_t* end = image + length;
        WAVE_FUZZ_CHECK(clip.samples >= image + 20 && clip.samples <= end);
        WAVE_FUZZ_CHECK(clip.remaining <= static_cast<size_t>(end - clip.samples));
        WAVE_FUZZ_CHECK(clip.format >= image + 20 && clip.format + 14 <= end);
        const uint32_t formatSize = WaveFuzzLe32(clip.format - 4);
        WAVE_FUZZ_CHECK(formatSize >= 14 && formatSize <= static_cast<size_t>(end - clip.format));
    }
    std::free(image);
    return 0;
}
