// Put and get throughput of the codec bit stream on a field mix like a slice header's: small
// ue(v) and se(v) codes between fixed-width fields of 1 to 16 bits, plus a run of single bits as an
// entropy coder writes and reads them. Figures are fields (or bits) per second.
//
// Run: build/bench/bench/RuxBitstream_bench   (cmake --preset bench && cmake --build build/bench)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "RuxBitstream.h"

namespace
{
enum Kind : uint8_t
{
    kUe,
    kSe,
    kBits,
    kFlag
};

struct Field
{
    Kind kind;
    uint8_t size;  // kBits only
    uint32_t value;
};

// A seeded list of fields whose sizes follow a slice header: flags, short fixed fields, mostly
// short Exp-Golomb codes with an occasional long one.
std::vector<Field> makeFields(size_t count)
{
    std::mt19937 rng(4242);
    std::vector<Field> fields(count);
    for (Field& f : fields)
    {
        const uint32_t r = rng();
        switch (r % 8)
        {
            case 0:
            case 1:
                f = {kUe, 0, (r >> 8) % 8};
                break;
            case 2:
                f = {kUe, 0, (r >> 8) % 300};
                break;
            case 3:
                f = {kSe, 0, (r >> 8) % 51};
                break;
            case 4:
            case 5:
                f = {kFlag, 1, (r >> 8) & 1};
                break;
            default:
            {
                static constexpr uint8_t kSizes[] = {2, 3, 5, 8, 16};
                const uint8_t size = kSizes[(r >> 8) % 5];
                f = {kBits, size, (r >> 12) & ((1u << size) - 1)};
                break;
            }
        }
    }
    return fields;
}

constexpr size_t kFieldCount = 4096;

void putFields(RuxBitstream* bs, const std::vector<Field>& fields)
{
    for (const Field& f : fields)
    {
        switch (f.kind)
        {
            case kUe:
                RuxPutUe16(bs, static_cast<uint16_t>(f.value));
                break;
            case kSe:
                RuxPutSe8(bs, static_cast<int8_t>(static_cast<int32_t>(f.value) - 25));
                break;
            case kBits:
                RuxPutBits(bs, f.value, f.size);
                break;
            case kFlag:
                RuxPutOneBit(bs, f.value, 1);
                break;
        }
    }
}

uint32_t getFields(RuxBitstream* bs, const std::vector<Field>& fields)
{
    uint32_t sum = 0;
    for (const Field& f : fields)
    {
        switch (f.kind)
        {
            case kUe:
            {
                uint16_t v;
                RuxGetUe16(bs, &v);
                sum += v;
                break;
            }
            case kSe:
            {
                int8_t v;
                RuxGetSe8(bs, &v);
                sum += static_cast<uint32_t>(v);
                break;
            }
            case kBits:
                sum += RuxGetBits(bs, f.size);
                break;
            case kFlag:
                sum += RuxGetOneBit(bs);
                break;
        }
    }
    return sum;
}

// Room for the mix with slack behind it, so the same program measures a bit stream that writes
// past its last byte.
std::vector<uint8_t> makeBuffer()
{
    return std::vector<uint8_t>(kFieldCount * 5 + 64, 0);
}

void BM_PutSliceHeaderMix(benchmark::State& state)
{
    const std::vector<Field> fields = makeFields(kFieldCount);
    std::vector<uint8_t> buffer = makeBuffer();
    RuxBitstream bs;
    for (auto _ : state)
    {
        RuxBitstreamConstruct(&bs, buffer.data(), buffer.size());
        putFields(&bs, fields);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFieldCount));
}
BENCHMARK(BM_PutSliceHeaderMix);

void BM_GetSliceHeaderMix(benchmark::State& state)
{
    const std::vector<Field> fields = makeFields(kFieldCount);
    std::vector<uint8_t> buffer = makeBuffer();
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer.data(), buffer.size());
    putFields(&bs, fields);
    for (auto _ : state)
    {
        RuxBitstreamConstruct(&bs, buffer.data(), buffer.size());
        benchmark::DoNotOptimize(getFields(&bs, fields));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFieldCount));
}
BENCHMARK(BM_GetSliceHeaderMix);

// Single bits, as an arithmetic coder emits its output and a bit-serial reader consumes it.
constexpr size_t kBitCount = 32768;

void BM_PutOneBitRun(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kBitCount / 8 + 64, 0);
    RuxBitstream bs;
    for (auto _ : state)
    {
        RuxBitstreamConstruct(&bs, buffer.data(), buffer.size());
        for (size_t i = 0; i < kBitCount; ++i)
            RuxPutOneBit(&bs, static_cast<uint32_t>(i * 7 >> 2) & 1, 1);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBitCount));
}
BENCHMARK(BM_PutOneBitRun);

void BM_GetOneBitRun(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kBitCount / 8 + 64, 0);
    std::mt19937 rng(7);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
    RuxBitstream bs;
    for (auto _ : state)
    {
        RuxBitstreamConstruct(&bs, buffer.data(), buffer.size());
        uint32_t sum = 0;
        for (size_t i = 0; i < kBitCount; ++i) sum += RuxGetOneBit(&bs);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBitCount));
}
BENCHMARK(BM_GetOneBitRun);
}  // namespace
