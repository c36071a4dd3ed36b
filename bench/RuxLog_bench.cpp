// The cost of a disabled log record ("a disabled level/category costs one unlocked bit
// test") next to a bare relaxed atomic load, plus an enabled record for scale.
//
// Run: build/bench/bench/RuxLog_bench   (cmake --preset bench && cmake --build build/bench)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "RuxLog.h"

namespace
{
RuxAllocator g_heap;
RuxLogListener g_listener;
RuxLogCategory g_category = -1;
std::atomic<uint64_t> g_word{0x10};

void ignore(RuxLogListener*, const RuxLogRecord* record)
{
    benchmark::DoNotOptimize(record->message);
}
void* heapAllocate(RuxAllocator*, size_t size)
{
    return std::malloc(size);
}
void heapDeallocate(RuxAllocator*, void* block, size_t)
{
    std::free(block);
}

// One listener taking INFO and the more severe levels for every category: DEBUG is disabled.
void setUpLog()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    RuxAllocatorConstruct(&g_heap, heapAllocate, heapDeallocate, RUX_ALLOCATOR_NO_LIMIT, nullptr);
    RuxLogInitialize();
    g_category = RuxLogRegisterCategoryName("RuxBench");
    RuxLogListenerConstruct(&g_listener, ignore, nullptr, &g_heap);
    RuxLogListenerSetLevelsAndCategoriesFromCStr(&g_listener, "info", false);
    RuxLogAddListener(&g_listener);
}

// Baseline: the bare relaxed atomic load.
void BM_AtomicLoadRelaxed(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(g_word.load(std::memory_order_relaxed));
}
BENCHMARK(BM_AtomicLoadRelaxed);

// Baseline: a relaxed load and a bit test, which is what the disabled path should cost.
void BM_AtomicLoadBitTest(benchmark::State& state)
{
    uint32_t bit = 3;
    benchmark::DoNotOptimize(bit);
    for (auto _ : state)
    {
        const bool set = (g_word.load(std::memory_order_relaxed) >> bit) & 1;
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_AtomicLoadBitTest);

// RUX_LOG of a disabled level: the inline union-bit test; nothing is called or formatted.
void BM_RuxLogDisabledMacro(benchmark::State& state)
{
    setUpLog();
    int value = 1;
    for (auto _ : state)
    {
        RUX_LOG(RUX_LOG_DEBUG, g_category, "value %d of %s", value, "bench");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RuxLogDisabledMacro);

// RuxLogIsEnabled_ of a disabled level: an out-of-line call around the same bit test.
void BM_RuxLogIsEnabledDisabled(benchmark::State& state)
{
    setUpLog();
    for (auto _ : state) benchmark::DoNotOptimize(RuxLogIsEnabled_(RUX_LOG_DEBUG, g_category));
}
BENCHMARK(BM_RuxLogIsEnabledDisabled);

// RuxLogDoFormatted_ called directly with a disabled level: call, varargs, then the bit test.
void BM_RuxLogDoFormattedDisabled(benchmark::State& state)
{
    setUpLog();
    for (auto _ : state)
    {
        RuxLogDoFormatted_(RUX_LOG_DEBUG, g_category, "file", 1, "function", "value %d", 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RuxLogDoFormattedDisabled);

// For scale: an enabled record (lock, format, thread name, wall time, one listener callback).
void BM_RuxLogEnabled(benchmark::State& state)
{
    setUpLog();
    int value = 1;
    for (auto _ : state) RUX_LOG(RUX_LOG_INFO, g_category, "value %d of %s", value, "bench");
}
BENCHMARK(BM_RuxLogEnabled);
}  // namespace
