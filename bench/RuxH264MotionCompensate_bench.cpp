// Decoder inter prediction: the 3600 macroblocks of a 1280x720 P picture predicted one by one
// from two reference pictures, as 16x16 partitions at full-sample and at random quarter-sample
// positions, as P_8x8 macroblocks of sixteen 4x4 blocks (the most calls per macroblock), and as
// P_Skip macroblocks written into the current picture; each with the portable interpolation
// kernels and with this processor's vector ones in the codec kernel table.
//
// Run: build/bench/bench/RuxH264MotionCompensate_bench   (cmake --preset bench && cmake --build
// build/bench --target RuxH264MotionCompensate_bench)
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxH264CodecFnTable.h"
#include "RuxH264MotionCompensate.h"
#include "RuxH264SLyrData.h"

namespace
{
constexpr uint32_t kWidthMbs = 80, kHeightMbs = 45;

enum Mix
{
    kFullSample16x16,
    kQuarterSample16x16,
    kQuarterSample4x4,
    kSkip,
};

struct Picture720p
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxH264Sps sps{};
    RuxH264SQLyrData layer{};
    RuxH264Picture references[2]{};
    RuxH264Picture current{};
    std::unique_ptr<RuxH264SliceContext> slice{new RuxH264SliceContext{}};
    std::vector<RuxH264MbInfo> records;

    explicit Picture720p(Mix mix)
    {
        sps.pic_width_in_mbs_minus1 = kWidthMbs - 1;
        sps.pic_height_in_map_units_minus1 = kHeightMbs - 1;
        sps.max_num_ref_frames = 1;
        layer.sps = &sps;
        RuxH264SLyrDataConstructBuffers(&layer, allocator);
        std::mt19937 rng(720);
        for (auto& picture : references)
        {
            RuxH264PictureConstruct(&picture, 16 * kWidthMbs, 16 * kHeightMbs, false, true,
                                    allocator);
            Fill(picture.lumaStart, picture.lumaPitch, 16 * kWidthMbs, 16 * kHeightMbs, rng);
            for (auto* chroma : picture.chromaStart)
                Fill(chroma, picture.chromaPitch, 8 * kWidthMbs, 8 * kHeightMbs, rng);
            RuxH264PictureExtendBorders(&picture);
        }
        RuxH264PictureConstruct(&current, 16 * kWidthMbs, 16 * kHeightMbs, false, true, allocator);
        layer.reconPic = &current;
        slice->numRefPicList0 = 2;
        slice->refPicList0[0] = &references[0];
        slice->refPicList0[1] = &references[1];

        // Vectors within 64 samples, as camera motion gives them; whole samples where asked.
        records.assign(layer.mbs, layer.mbs + layer.numMbs);
        for (auto& mb : records)
        {
            mb.partition = mix == kSkip ? 9 : (mix == kQuarterSample4x4 ? 3 : 0);
            for (auto& s : mb.sub_mb_type) s = 3;
            for (auto& r : mb.refIdx) r = static_cast<int8_t>(rng() & 1);
            if (mix == kSkip)
                mb.refIdx[0] = 0;
            for (auto& v : mb.mv)
                for (auto& c : v)
                {
                    c = static_cast<int16_t>(static_cast<int>(rng() % 513) - 256);
                    if (mix == kFullSample16x16)
                        c = static_cast<int16_t>(c & ~3);
                }
        }
    }
    ~Picture720p()
    {
        for (auto& picture : references) RuxH264PictureDestruct(&picture);
        RuxH264PictureDestruct(&current);
        RuxH264SLyrDataDestructBuffers(&layer);
    }

    static void Fill(uint8_t* start, uint32_t pitch, uint32_t width, uint32_t height,
                     std::mt19937& rng)
    {
        // Smooth content with some noise, so the filters see ordinary values.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                start[y * pitch + x] = static_cast<uint8_t>((x + 2 * y) / 3 + (rng() & 15));
    }

    void PredictAll()
    {
        for (uint32_t row = 0; row < kHeightMbs; ++row)
            for (uint32_t column = 0; column < kWidthMbs; ++column)
            {
                slice->mbX = column;
                slice->mbY = row;
                RuxMotionCompensateMB(&layer, slice.get(), &records[row * kWidthMbs + column]);
            }
    }
};

void Predict720p(benchmark::State& state, Mix mix, bool vector)
{
    const RuxH264CodecFnTable saved = g_ruxH264CodecFnTable;
    g_ruxH264CodecFnTable = RuxH264CodecFnTablePortable();
    if (vector)
    {
        const RuxH264CodecProcessorFacts facts = RuxH264CodecProcessorFactsOfThisProcessor();
        RuxH264CodecSelectKernels(&facts, &g_ruxH264CodecFnTable);
    }
    Picture720p picture(mix);
    for (auto _ : state)
    {
        picture.PredictAll();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidthMbs * kHeightMbs);
    g_ruxH264CodecFnTable = saved;
}

int RegisterAll()
{
    // The default allocator and the codec kernel table come with the modules.
    RuxH264DecoderInitialize();
    const std::pair<const char*, Mix> mixes[] = {
        {"FullSample16x16", kFullSample16x16},
        {"QuarterSample16x16", kQuarterSample16x16},
        {"QuarterSample4x4", kQuarterSample4x4},
        {"Skip", kSkip},
    };
    const bool hasSse2 = RuxH264CodecProcessorFactsOfThisProcessor().hasSse2;
    for (auto [name, mix] : mixes)
    {
        benchmark::RegisterBenchmark(
            (std::string("MotionCompensate1280x720/") + name + "/Plain").c_str(), Predict720p, mix,
            false);
        if (hasSse2)
            benchmark::RegisterBenchmark(
                (std::string("MotionCompensate1280x720/") + name + "/Sse2").c_str(), Predict720p,
                mix, true);
    }
    return 0;
}

const int g_registered = RegisterAll();
}  // namespace
