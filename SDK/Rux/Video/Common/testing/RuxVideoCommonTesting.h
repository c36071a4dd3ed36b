#pragma once
// Kernel registry and test hooks of the video-common module. The registry is also what the kernel
// checks and the kernel benchmarks iterate.

#include "RuxInitTable.h"
#include "RuxVideoCommon.h"

// A kernel form of any signature; each slot's operation casts it back to the slot's own type.
typedef void (*RuxVideoKernel)(void);

template <typename F>
inline RuxVideoKernel RuxVideoKernelOf(F function)
{
    return reinterpret_cast<RuxVideoKernel>(function);
}

// Processor levels, as selection takes them.
#define RUX_VIDEO_CPU_SSE 1u
#define RUX_VIDEO_CPU_SSE2 2u
#define RUX_VIDEO_CPU_SSSE3 4u
#define RUX_VIDEO_CPU_AVX2 8u  // AVX2 with the operating system's YMM state

// One row per slot: the portable form and the forms per processor level; null where a form does
// not exist (yet).
struct RuxVideoKernelRow
{
    uint32_t slot;
    const char* name;
    RuxVideoKernel plain;
    RuxVideoKernel sse;
    RuxVideoKernel sse2;
    RuxVideoKernel ssse3;
    // Above SSSE3; few slots have it, so rows without it leave it out.
    RuxVideoKernel avx2 = nullptr;
};

// The module's registry, RUX_VIDEO_COMMON_KERNEL_SLOTS rows in slot order.
const RuxVideoKernelRow* RuxVideoCommonGetRegistry(void);

// Stores into each slot of table the highest form that features allow and whose entry is not
// null, the portable form when no level applies; a slot whose chosen entry is null keeps what it
// held. registry and table have RUX_VIDEO_COMMON_KERNEL_SLOTS entries.
void RuxVideoCommonSelect(const RuxVideoKernelRow* registry, uint32_t features,
                          RuxVideoKernel* table);

// The processor levels this processor has.
uint32_t RuxVideoCommonGetCpuFeaturesForTest(void);
// Selects the module's table as on a processor with only these features (limited to the real
// ones); answers the features used.
uint32_t RuxVideoCommonSelectForTest(uint32_t features);
// What a slot of the module's table holds now.
RuxVideoKernel RuxVideoCommonGetSlotForTest(uint32_t slot);
// The module's initialisation table and its length.
const RuxInitTable* RuxVideoCommonGetInitTableForTest(size_t* count);
