/*
 * Keeps the table of pixel kernels through which the fastest form this processor can run is
 * reached, and starts the module. A constant registry lists the forms of each kernel; a static
 * constructor first fills the table with portable forms, and module initialisation then overwrites
 * them with forms chosen by processor features. Registry, table and selection share one slot
 * numbering. The module functions run an initialisation table that brings up utilities, logging
 * and system support before this module's own step. The functions at the end let tests read the
 * registry and force a weaker selection.
 */
#include "RuxVideoCommon.h"

#include <span>

#include "RuxInitTable.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxProcessor.h"
#include "RuxUtils.h"
#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonBlockMetrics.h"
#include "RuxVideoCommonDownscale.h"
#include "RuxVideoCommonI420ToPacked.h"
#include "RuxVideoCommonMacroblock.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRearrange.h"
#include "RuxVideoCommonRgbToI420.h"
#include "RuxVideoCommonScale.h"
#include "RuxVideoCommonSmooth.h"
#include "RuxVideoCommonTable.h"

// -1 marks a category as not yet registered; RuxVideoCommonInitialize tests for it before
// registering.
RuxLogCategory g_ruxVideoCommonLogCategory = -1;
RuxLogCategory g_ruxVideoBufferLogCategory = -1;

namespace
{
// Both module functions pass this same counter, so starting and stopping work on one shared state.
int32_t g_initCount = 0;

// The module's own step comes last because it registers log categories, which needs logging to be
// up. It has no undo function: the categories and the selected kernels stay as they are after the
// module is stopped.
const RuxInitTable kInitTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxLogInitialize, RuxLogUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxVideoCommonInitialize, nullptr},
};

// Deduces the type of each kernel function, so that rows can hold functions of differing
// signatures as one RuxVideoKernel type without a cast written out in each row.
template <typename F>
RuxVideoKernel K(F function)
{
    return RuxVideoKernelOf(function);
}

// Forms not written yet are null; selection keeps the slot's earlier form for them.
// Built on first use, so that code running before this file's static initialisation (benchmark
// registration, other modules' start-up) finds it filled.
const RuxVideoKernelRow* Registry()
{
    // A row gives slot, name and then the plain, SSE, SSE2, SSSE3 and AVX2 forms in that order.
    // Most rows stop before AVX2, and the language sets the omitted member to null. The slot
    // number must equal the row's position: RuxVideoCommonSelect goes by position, PlainTable by
    // the number, so a row out of place would put a kernel under the wrong slot. Give each new row
    // a plain form, as it is the fallback on a processor without the listed features.
    static const RuxVideoKernelRow kRegistry[RUX_VIDEO_COMMON_KERNEL_SLOTS] = {
        {0, "CopyPlane", K(RuxVideoCommonCopyPlanePlain), nullptr, K(RuxVideoCommonCopyPlaneSse2),
         nullptr},
        {1, "AverageRowPairs", K(RuxVideoCommonAverageRowPairsPlain), nullptr,
         K(RuxVideoCommonAverageRowPairsSse2), nullptr},
        {2, "SplitPlane", K(RuxVideoCommonSplitPlanePlain), nullptr,
         K(RuxVideoCommonSplitPlaneSse2), K(RuxVideoCommonSplitPlaneSsse3)},
        {3, "MirrorPlane", K(RuxVideoCommonMirrorPlanePlain), nullptr, nullptr, nullptr},
        {4, "SplitPlaneMirrored", K(RuxVideoCommonSplitPlaneMirroredPlain), nullptr, nullptr,
         nullptr},
        {5, "RotatePlane", K(RuxVideoCommonRotatePlanePlain), nullptr,
         K(RuxVideoCommonRotatePlaneSse2), nullptr},
        {6, "SplitPlaneRotated", K(RuxVideoCommonSplitPlaneRotatedPlain), nullptr,
         K(RuxVideoCommonSplitPlaneRotatedSse2), nullptr},
        {7, "AbgrToI420", K(RuxVideoCommonAbgrToI420Plain), nullptr,
         K(RuxVideoCommonAbgrToI420Sse2), nullptr},
        {8, "I420ToAbgr", K(RuxVideoCommonI420ToAbgrPlain), nullptr,
         K(RuxVideoCommonI420ToAbgrSse2), nullptr},
        {9, "ArgbToI420", K(RuxVideoCommonArgbToI420Plain), nullptr,
         K(RuxVideoCommonArgbToI420Sse2), nullptr},
        {10, "I420ToArgb", K(RuxVideoCommonI420ToArgbPlain), nullptr,
         K(RuxVideoCommonI420ToArgbSse2), nullptr},
        {11, "BgraToI420Bt709", K(RuxVideoCommonBgraToI420Bt709Plain), nullptr,
         K(RuxVideoCommonBgraToI420Bt709Sse2), nullptr},
        {12, "I420ToBgraBt709", K(RuxVideoCommonI420ToBgraBt709Plain), nullptr,
         K(RuxVideoCommonI420ToBgraBt709Sse2), nullptr},
        {13, "BgraToI420", K(RuxVideoCommonBgraToI420Plain), nullptr,
         K(RuxVideoCommonBgraToI420Sse2), nullptr},
        {14, "I420ToBgra", K(RuxVideoCommonI420ToBgraPlain), nullptr,
         K(RuxVideoCommonI420ToBgraSse2), nullptr},
        {15, "RgbaToI420", K(RuxVideoCommonRgbaToI420Plain), nullptr,
         K(RuxVideoCommonRgbaToI420Sse2), nullptr},
        {16, "I420ToRgba", K(RuxVideoCommonI420ToRgbaPlain), nullptr,
         K(RuxVideoCommonI420ToRgbaSse2), nullptr},
        {17, "Rgb24ToI420", K(RuxVideoCommonRgb24ToI420Plain), nullptr,
         K(RuxVideoCommonRgb24ToI420Sse2), nullptr},
        {18, "Bgr24ToI420", K(RuxVideoCommonBgr24ToI420Plain), nullptr,
         K(RuxVideoCommonBgr24ToI420Sse2), nullptr},
        {19, "YuyvToI420", K(RuxVideoCommonYuyvToI420Plain), nullptr,
         K(RuxVideoCommonYuyvToI420Sse2), K(RuxVideoCommonYuyvToI420Ssse3)},
        {20, "I420ToYuyv", K(RuxVideoCommonI420ToYuyvPlain), nullptr,
         K(RuxVideoCommonI420ToYuyvSse2), nullptr},
        {21, "UyvyToI420", K(RuxVideoCommonUyvyToI420Plain), nullptr,
         K(RuxVideoCommonUyvyToI420Sse2), K(RuxVideoCommonUyvyToI420Ssse3)},
        {22, "I420ToUyvy", K(RuxVideoCommonI420ToUyvyPlain), nullptr,
         K(RuxVideoCommonI420ToUyvySse2), nullptr},
        {23, "SignedYuyvToI420", K(RuxVideoCommonSignedYuyvToI420Plain), nullptr,
         K(RuxVideoCommonSignedYuyvToI420Sse2), nullptr},
        {24, "M420ToI420", K(RuxVideoCommonM420ToI420Plain), nullptr,
         K(RuxVideoCommonM420ToI420Sse2), K(RuxVideoCommonM420ToI420Ssse3)},
        {25, "FlipI420", K(RuxVideoCommonFlipI420Plain), nullptr, K(RuxVideoCommonFlipI420Sse2),
         nullptr},
        {26, "YuyvToI420Rotated", K(RuxVideoCommonYuyvToI420RotatedPlain), nullptr,
         K(RuxVideoCommonYuyvToI420RotatedSse2), nullptr},
        {27, "UyvyToI420Rotated", K(RuxVideoCommonUyvyToI420RotatedPlain), nullptr,
         K(RuxVideoCommonUyvyToI420RotatedSse2), nullptr},
        {28, "Sad4x4", K(RuxVideoCommonSad4x4Plain), K(RuxVideoCommonSad4x4Sse), nullptr, nullptr},
        {29, "Sad8x4", K(RuxVideoCommonSad8x4Plain), K(RuxVideoCommonSad8x4Sse), nullptr, nullptr},
        {30, "Sad4x8", K(RuxVideoCommonSad4x8Plain), K(RuxVideoCommonSad4x8Sse), nullptr, nullptr},
        {31, "Sad8x8", K(RuxVideoCommonSad8x8Plain), K(RuxVideoCommonSad8x8Sse), nullptr, nullptr},
        {32, "Sad8x16", K(RuxVideoCommonSad8x16Plain), nullptr, K(RuxVideoCommonSad8x16Sse2),
         nullptr},
        {33, "Sad16x8", K(RuxVideoCommonSad16x8Plain), nullptr, K(RuxVideoCommonSad16x8Sse2),
         nullptr},
        {34, "Sad16x16", K(RuxVideoCommonSad16x16Plain), nullptr, K(RuxVideoCommonSad16x16Sse2),
         nullptr},
        {35, "SadWithResidual16x16", K(RuxVideoCommonSadWithResidual16x16Plain), nullptr,
         K(RuxVideoCommonSadWithResidual16x16Sse2), nullptr},
        {36, "Ssd4x4", K(RuxVideoCommonSsd4x4Plain), K(RuxVideoCommonSsd4x4Sse), nullptr, nullptr},
        {37, "Ssd8x8", K(RuxVideoCommonSsd8x8Plain), nullptr, K(RuxVideoCommonSsd8x8Sse2), nullptr},
        {38, "Ssd16x16", K(RuxVideoCommonSsd16x16Plain), nullptr, K(RuxVideoCommonSsd16x16Sse2),
         nullptr},
        {39, "CopyBlock4x4", K(RuxVideoCommonCopyBlock4x4Plain), K(RuxVideoCommonCopyBlock4x4Sse),
         nullptr, nullptr},
        {40, "CopyBlock8x4", K(RuxVideoCommonCopyBlock8x4Plain), K(RuxVideoCommonCopyBlock8x4Sse),
         nullptr, nullptr},
        {41, "CopyBlock4x8", K(RuxVideoCommonCopyBlock4x8Plain), K(RuxVideoCommonCopyBlock4x8Sse),
         nullptr, nullptr},
        {42, "CopyBlock8x8", K(RuxVideoCommonCopyBlock8x8Plain), K(RuxVideoCommonCopyBlock8x8Sse),
         nullptr, nullptr},
        {43, "CopyBlock16x8", K(RuxVideoCommonCopyBlock16x8Plain), nullptr,
         K(RuxVideoCommonCopyBlock16x8Sse2), nullptr},
        {44, "CopyBlock8x16", K(RuxVideoCommonCopyBlock8x16Plain),
         K(RuxVideoCommonCopyBlock8x16Sse), nullptr, nullptr},
        {45, "CopyBlock16x16", K(RuxVideoCommonCopyBlock16x16Plain), nullptr,
         K(RuxVideoCommonCopyBlock16x16Sse2), nullptr},
        {46, "CopyCoefBlock4x4", K(RuxVideoCommonCopyCoefBlock4x4Plain),
         K(RuxVideoCommonCopyCoefBlock4x4Sse), nullptr, nullptr},
        {47, "CopyCoefBlock8x8", K(RuxVideoCommonCopyCoefBlock8x8Plain), nullptr,
         K(RuxVideoCommonCopyCoefBlock8x8Sse2), nullptr},
        {48, "CopyCoefBlock16x16", K(RuxVideoCommonCopyCoefBlock16x16Plain), nullptr,
         K(RuxVideoCommonCopyCoefBlock16x16Sse2), nullptr},
        {49, "Subtract4x4", K(RuxVideoCommonSubtract4x4Plain), K(RuxVideoCommonSubtract4x4Sse),
         nullptr, nullptr},
        {50, "Subtract8x8", K(RuxVideoCommonSubtract8x8Plain), nullptr,
         K(RuxVideoCommonSubtract8x8Sse2), nullptr},
        {51, "SubtractWithResidual4x4", K(RuxVideoCommonSubtractWithResidual4x4Plain),
         K(RuxVideoCommonSubtractWithResidual4x4Sse), nullptr, nullptr},
        {52, "Reconstruct4x4", K(RuxVideoCommonReconstruct4x4Plain),
         K(RuxVideoCommonReconstruct4x4Sse), nullptr, nullptr},
        {53, "Reconstruct8x8", K(RuxVideoCommonReconstruct8x8Plain), nullptr,
         K(RuxVideoCommonReconstruct8x8Sse2), nullptr},
        {54, "Reconstruct16x16", K(RuxVideoCommonReconstruct16x16Plain), nullptr,
         K(RuxVideoCommonReconstruct16x16Sse2), nullptr},
        {55, "AddResidual4x4", K(RuxVideoCommonAddResidual4x4Plain),
         K(RuxVideoCommonAddResidual4x4Sse), nullptr, nullptr},
        {56, "AddResidual8x8", K(RuxVideoCommonAddResidual8x8Plain), nullptr,
         K(RuxVideoCommonAddResidual8x8Sse2), nullptr},
        {57, "AddResidual16x16", K(RuxVideoCommonAddResidual16x16Plain), nullptr,
         K(RuxVideoCommonAddResidual16x16Sse2), nullptr},
        {58, "DownscaleHalf", K(RuxVideoCommonDownscaleHalfPlain), nullptr,
         K(RuxVideoCommonDownscaleHalfSse2), nullptr},
        {59, "DownscaleHalfBox", K(RuxVideoCommonDownscaleHalfBoxPlain), nullptr,
         K(RuxVideoCommonDownscaleHalfBoxSse2), nullptr, K(RuxVideoCommonDownscaleHalfBoxAvx2)},
        {60, "DownscaleQuarter", K(RuxVideoCommonDownscaleQuarterPlain), nullptr,
         K(RuxVideoCommonDownscaleQuarterSse2), nullptr},
        {61, "DownscaleThreeQuarters", K(RuxVideoCommonDownscaleThreeQuartersPlain), nullptr,
         K(RuxVideoCommonDownscaleThreeQuartersSse2), nullptr},
        {62, "ScaleHorizontalBilinear", K(RuxVideoCommonScaleHorizontalBilinearPlain), nullptr,
         K(RuxVideoCommonScaleHorizontalBilinearSse2), nullptr},
        {63, "ScaleHorizontal4Tap", K(RuxVideoCommonScaleHorizontal4TapPlain), nullptr,
         K(RuxVideoCommonScaleHorizontal4TapSse2), nullptr},
        {64, "ScaleHorizontal4TapTo16", K(RuxVideoCommonScaleHorizontal4TapTo16Plain), nullptr,
         K(RuxVideoCommonScaleHorizontal4TapTo16Sse2), nullptr},
        {65, "ScaleHorizontal4TapFrom16", K(RuxVideoCommonScaleHorizontal4TapFrom16Plain), nullptr,
         K(RuxVideoCommonScaleHorizontal4TapFrom16Sse2), nullptr},
        {66, "ScaleVerticalBilinear", K(RuxVideoCommonScaleVerticalBilinearPlain), nullptr,
         K(RuxVideoCommonScaleVerticalBilinearSse2), nullptr},
        {67, "ScaleVertical4Tap", K(RuxVideoCommonScaleVertical4TapPlain), nullptr,
         K(RuxVideoCommonScaleVertical4TapSse2), nullptr},
        {68, "ScaleVertical4TapTo16", K(RuxVideoCommonScaleVertical4TapTo16Plain), nullptr,
         K(RuxVideoCommonScaleVertical4TapTo16Sse2), nullptr},
        {69, "ScaleVertical4TapFrom16", K(RuxVideoCommonScaleVertical4TapFrom16Plain), nullptr,
         K(RuxVideoCommonScaleVertical4TapFrom16Sse2), nullptr},
        {70, "SmoothPlaneWithEdges", K(RuxVideoCommonSmoothPlaneWithEdgesPlain), nullptr,
         K(RuxVideoCommonSmoothPlaneWithEdgesSse2), nullptr},
        {71, "SmoothPlane", K(RuxVideoCommonSmoothPlanePlain), nullptr,
         K(RuxVideoCommonSmoothPlaneSse2), nullptr},
        {72, "SmoothPlane5x5", K(RuxVideoCommonSmoothPlane5x5Plain), nullptr,
         K(RuxVideoCommonSmoothPlane5x5Sse2), nullptr},
        {73, "SharpenPlane", K(RuxVideoCommonSharpenPlanePlain), nullptr,
         K(RuxVideoCommonSharpenPlaneSse2), nullptr},
        {74, "WeightBlock16x16", K(RuxVideoCommonWeightBlock16x16Plain), nullptr,
         K(RuxVideoCommonWeightBlock16x16Sse2), nullptr},
        {75, "CompareMacroblock", K(RuxVideoCommonCompareMacroblockPlain), nullptr,
         K(RuxVideoCommonCompareMacroblockSse2), nullptr},
        {76, "DenoiseMacroblock", K(RuxVideoCommonDenoiseMacroblockPlain), nullptr,
         K(RuxVideoCommonDenoiseMacroblockSse2), nullptr},
        {77, "SelectMacroblock", K(RuxVideoCommonSelectMacroblockPlain), nullptr,
         K(RuxVideoCommonSelectMacroblockSse2), nullptr},
    };
    // The array turns into a bare pointer here, so callers have to bring the length,
    // RUX_VIDEO_COMMON_KERNEL_SLOTS, themselves.
    return kRegistry;
}

// Asks for each instruction set separately and sets one bit for each. No bit is derived from
// another, and RuxVideoCommonSelect likewise tests them one by one.
uint32_t CpuFeatures()
{
    uint32_t features = 0;
    if (RuxProcessorHasSse())
        features |= RUX_VIDEO_CPU_SSE;
    if (RuxProcessorHasSse2())
        features |= RUX_VIDEO_CPU_SSE2;
    if (RuxProcessorHasSsse3())
        features |= RUX_VIDEO_CPU_SSSE3;
    if (RuxProcessorHasAvx2())
        features |= RUX_VIDEO_CPU_AVX2;
    return features;
}

// Every slot starts with its portable form, so a kernel called before initialisation works. A
// module initialised from another translation unit's static constructor may already have filled
// the table before this constructor runs: the selected forms it wrote are kept, only empty slots
// get the portable form.
struct PlainTable
{
    PlainTable()
    {
        // A null entry reliably means "not filled yet", because static storage is zeroed before
        // any constructor runs, whatever the order of the translation units.
        for (const RuxVideoKernelRow& row : std::span(Registry(), RUX_VIDEO_COMMON_KERNEL_SLOTS))
            if (!g_ruxVideoCommonKernels[row.slot])
                g_ruxVideoCommonKernels[row.slot] = row.plain;
    }
};
}  // namespace

// Has no initialiser, so it is zeroed before dynamic initialisation starts. An initialiser that
// ran at start-up could wipe out forms that another module's constructor had already selected.
RuxVideoKernel g_ruxVideoCommonKernels[RUX_VIDEO_COMMON_KERNEL_SLOTS];
// Exists only for its constructor, which fills the empty slots at start-up; nothing reads the
// object.
static PlainTable g_plainTable;

// Writes the strongest usable form of each kernel into the table. The tests run from the oldest
// instruction set to the newest and each match replaces the one before, so their order is the
// ranking. With all four bits set, slot 2 (SplitPlane) ends with SSSE3, slot 28 (Sad4x4) with SSE,
// slot 59 (DownscaleHalfBox) with AVX2 and slot 3 (MirrorPlane) with its plain form. The registry
// must have a row for every slot.
void RuxVideoCommonSelect(const RuxVideoKernelRow* registry, uint32_t features,
                          RuxVideoKernel* table)
{
    for (uint32_t slot = 0; slot < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++slot)
    {
        const RuxVideoKernelRow& row = registry[slot];
        // Starting from the plain form rather than from the table's present entry lets a later
        // call with fewer features take back a stronger choice; with no features, the plain forms
        // return.
        RuxVideoKernel chosen = row.plain;
        if ((features & RUX_VIDEO_CPU_SSE) && row.sse)
            chosen = row.sse;
        // Both the feature bit and a form are needed. Slot 34 (Sad16x16) has no SSE form, so it
        // stays plain on a processor with SSE alone and changes only here.
        if ((features & RUX_VIDEO_CPU_SSE2) && row.sse2)
            chosen = row.sse2;
        if ((features & RUX_VIDEO_CPU_SSSE3) && row.ssse3)
            chosen = row.ssse3;
        if ((features & RUX_VIDEO_CPU_AVX2) && row.avx2)
            chosen = row.avx2;
        // A row without a usable form leaves the table entry alone instead of storing null, which
        // a caller would then jump to. In this file's registry each row has a plain form, so a
        // selection from it rewrites the whole table.
        if (chosen)
            table[slot] = chosen;
    }
}

// May run repeatedly: a category that has its number is not registered again, while the kernels
// are chosen afresh each time. That also replaces a selection left behind by
// RuxVideoCommonSelectForTest. It reports success whatever the registrations answer.
bool RuxVideoCommonInitialize(void)
{
    // If registration answers -1, the category still counts as unregistered and the next
    // initialisation tries again.
    if (g_ruxVideoCommonLogCategory == -1)
        g_ruxVideoCommonLogCategory =
            RuxLogRegisterCategory("RuxVideoCommon", "VideoCommon related log");
    if (g_ruxVideoBufferLogCategory == -1)
        g_ruxVideoBufferLogCategory =
            RuxLogRegisterCategory("RuxVideoBuffer", "Video Buffer logging");
    RuxVideoCommonSelect(Registry(), CpuFeatures(), g_ruxVideoCommonKernels);
    return true;
}

// Runs kInitTable and passes on its result. RuxVideoCommonInitialize is the table's last entry, so
// until it has run the kernels are the portable ones from PlainTable, unless something else has
// selected before.
bool RuxVideoCommonModuleInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

// Uses the same table and counter as the start. The kernel table is not reset, so kernels can
// still be called afterwards.
void RuxVideoCommonModuleUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

RuxAllocator* RuxVideoCommonGetDefaultAllocator(void)
{
    return RuxMallocAllocatorGetDefault();
}

// The rows live in static storage and are not the caller's to free; there are
// RUX_VIDEO_COMMON_KERNEL_SLOTS of them, in slot order.
const RuxVideoKernelRow* RuxVideoCommonGetRegistry(void)
{
    return Registry();
}

uint32_t RuxVideoCommonGetCpuFeaturesForTest(void)
{
    return CpuFeatures();
}

// Switches the whole process to the forms that the given features allow, and answers the features
// really used. The choice stays until the next selection, so a test should put it back, for
// instance by passing the result of RuxVideoCommonGetCpuFeaturesForTest.
uint32_t RuxVideoCommonSelectForTest(uint32_t features)
{
    // Masking keeps out forms this processor cannot execute. Asking for SSE2 and AVX2 where AVX2
    // is lacking answers SSE2 alone, and DownscaleHalfBox then gets its SSE2 form.
    const uint32_t used = features & CpuFeatures();
    RuxVideoCommonSelect(Registry(), used, g_ruxVideoCommonKernels);
    return used;
}

// Answers the form in use at the time of the call; a later selection may change it. The slot must
// be below RUX_VIDEO_COMMON_KERNEL_SLOTS, as it is used as an index unchecked.
RuxVideoKernel RuxVideoCommonGetSlotForTest(uint32_t slot)
{
    return g_ruxVideoCommonKernels[slot];
}

// Stores the number of entries, four at present, through count, which must not be null. The size
// is taken from the array itself, since the returned pointer no longer carries it.
const RuxInitTable* RuxVideoCommonGetInitTableForTest(size_t* count)
{
    *count = sizeof kInitTable / sizeof kInitTable[0];
    return kInitTable;
}
