// The WAVE reader over the sound images the test fixture made with sox and ffmpeg (and cut or
// rearranged from them), checked against soxi's reading of each header and against the chunk
// offsets the fixture wrote.

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppLogicTones.h"
#include "RuxTestPath.h"

namespace
{
std::string WaveImagePath(const std::string& name)
{
    return RuxTestPath(APP_LOGIC_SOUND_IMAGES) + "/" + name;
}

std::vector<uint8_t> WaveReadImage(const std::string& name)
{
    std::ifstream in(WaveImagePath(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// soxi's answer for one header field ("-s" samples per channel, "-c", "-b"); -1 when it refuses.
long WaveSoxi(const std::string& option, const std::string& name)
{
    std::string command =
        std::string(APP_LOGIC_SOXI) + " " + option + " '" + WaveImagePath(name) + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long value = -1;
    if (fscanf(pipe, "%ld", &value) != 1)
        value = -1;
    return pclose(pipe) == 0 ? value : -1;
}

struct WaveManifestEntry
{
    long dataOffset = -1;  // -1: the reader must refuse it
    long dataSize = -1;
};

std::map<std::string, WaveManifestEntry> WaveManifest()
{
    std::map<std::string, WaveManifestEntry> entries;
    std::ifstream in(WaveImagePath("manifest.txt"));
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string name, offset, size;
        fields >> name >> offset >> size;
        WaveManifestEntry entry;
        if (offset != "-")
            entry = {std::stol(offset), std::stol(size)};
        entries[name] = entry;
    }
    return entries;
}

struct WaveRow
{
    const char* name;
    uint32_t result;
    bool soxiReads;  // soxi reads the header (the tones and sox's and ffmpeg's own layouts)
};

TEST(AppLogicWaveSound, ImagesParseAsSoxiAndTheirChunksSay)
{
    const WaveRow rows[] = {
        {"tone440_05.wav", APP_WAVE_PARSED, true},
        {"tone440_2.wav", APP_WAVE_PARSED, true},
        {"tone1k_05.wav", APP_WAVE_PARSED, true},
        {"tone1k_2.wav", APP_WAVE_PARSED, true},  // ffmpeg: a LIST chunk after "fmt "
        {"stereo.wav", APP_WAVE_PARSED, true},
        {"eightbit.wav", APP_WAVE_PARSED, true},
        {"list_before_fmt.wav", APP_WAVE_PARSED, true},
        {"data_before_fmt.wav", APP_WAVE_PARSED, false},
        {"odd_sizes.wav", APP_WAVE_PARSED, true},  // odd chunk and odd clip, each padded
        {"clip1279.wav", APP_WAVE_PARSED, true},
        {"clip1280.wav", APP_WAVE_PARSED, true},
        {"no_riff.wav", APP_WAVE_NO_RIFF, false},
        {"no_wave.wav", APP_WAVE_NO_WAVE, false},
        {"fmt12.wav", APP_WAVE_SHORT_FORMAT, false},
        {"no_data.wav", APP_WAVE_NO_CLIP, false},
        // soxi reads the header's sample count; the clip goes past the RIFF end, so it is refused.
        {"cut_short.wav", APP_WAVE_NO_CLIP, true},
    };
    const auto manifest = WaveManifest();
    ASSERT_FALSE(manifest.empty()) << "no manifest in " << RuxTestPath(APP_LOGIC_SOUND_IMAGES);
    for (const WaveRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> image = WaveReadImage(row.name);
        ASSERT_GE(image.size(), 12u);
        AppSoundClip clip{};
        clip.image = image.data();
        EXPECT_EQ(ParseWaveSound(&clip), row.result);
        long samples = WaveSoxi("-s", row.name);
        EXPECT_EQ(samples >= 0, row.soxiReads);
        if (row.result != APP_WAVE_PARSED)
            continue;
        const WaveManifestEntry& entry = manifest.at(row.name);
        ASSERT_GE(entry.dataOffset, 0);
        EXPECT_EQ(clip.samples - image.data(), entry.dataOffset);
        EXPECT_EQ(clip.remaining, static_cast<uint32_t>(entry.dataSize));
        ASSERT_NE(clip.format, nullptr);
        // The "fmt " body: channels at offset 2, bits per sample at 14.
        const uint32_t channels = clip.format[2];
        const uint32_t bits = clip.format[14];
        if (row.soxiReads)
        {
            EXPECT_EQ(static_cast<long>(channels), WaveSoxi("-c", row.name));
            EXPECT_EQ(static_cast<long>(bits), WaveSoxi("-b", row.name));
            // soxi counts whole sample frames.
            EXPECT_EQ(static_cast<long>(clip.remaining / (channels * bits / 8)), samples);
        }
        EXPECT_LE(clip.samples + clip.remaining, image.data() + image.size());
    }
}

// Hand-made images for the cases the files do not cover: the first "fmt " is kept, an empty
// early "data" does not make a clip, and a chunk header at the very RIFF end ends the walk.
TEST(AppLogicWaveSound, ChunkOrderCases)
{
    auto chunk = [](const char* tag, std::vector<uint8_t> body)
    {
        std::vector<uint8_t> out(tag, tag + 4);
        uint32_t size = static_cast<uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
        if (size & 1)
            out.push_back(0);
        return out;
    };
    auto image = [](std::vector<std::vector<uint8_t>> chunks)
    {
        std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
        for (auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
        std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
        uint32_t size = static_cast<uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    std::vector<uint8_t> fmt1(16, 0), fmt2(16, 0);
    fmt1[2] = 1;
    fmt2[2] = 2;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result;
        uint32_t remaining;
        uint8_t channels;
    } cases[] = {
        {"two fmt chunks: the first holds",
         image({chunk("fmt ", fmt1), chunk("fmt ", fmt2), chunk("data", {1, 2, 3, 4})}),
         APP_WAVE_PARSED, 4, 1},
        {"empty data before fmt, then none", image({chunk("data", {}), chunk("fmt ", fmt1)}),
         APP_WAVE_NO_CLIP, 0, 0},
        {"empty data after fmt is a clip of 0", image({chunk("fmt ", fmt1), chunk("data", {})}),
         APP_WAVE_PARSED, 0, 1},
        {"only the tags", image({}), APP_WAVE_NO_CLIP, 0, 0},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AppSoundClip clip{};
        clip.image = c.bytes.data();
        ASSERT_EQ(ParseWaveSound(&clip), c.result);
        if (c.result != APP_WAVE_PARSED)
            continue;
        EXPECT_EQ(clip.remaining, c.remaining);
        EXPECT_EQ(clip.format[2], c.channels);
    }
    // A data chunk whose size passes the RIFF end by one byte.
    std::vector<uint8_t> over = image({chunk("fmt ", fmt1), chunk("data", {1, 2, 3, 4})});
    over[over.size() - 8] = 5;  // the data chunk's size
    AppSoundClip clip{};
    clip.image = over.data();
    EXPECT_EQ(ParseWaveSound(&clip), APP_WAVE_NO_CLIP);
}
}  // namespace
