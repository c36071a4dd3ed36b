/*
 * Holds the codec's process-wide kernel table and the start-up step that upgrades it from portable
 * to vector forms. A constant portable set seeds the writable table; initialisation then reads the
 * processor facts and overwrites the entries those facts allow. The selection itself touches only
 * its two arguments, so it can equally be run on a private copy with made-up facts. The log
 * category and the table are shared state that outlives an uninitialisation.
 */
#include "RuxH264CodecFnTable.h"

#include "RuxH264DeblockFilters.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxProcessor.h"
#include "RuxUtils.h"
#include "RuxVideoCommon.h"

RuxLogCategory g_ruxH264CodecCommonLogCategory = -1;
namespace
{
// Constant-initialised, so a kernel fetched before any static constructor ran is valid.
constexpr RuxH264CodecFnTable kPortable = {
    RuxH264NonZeroMap16x16,
    RuxH264InterpolateHalfPel,
    RuxH264WeightLuma8x8,
    RuxH264WeightChroma4x4,
    RuxH264ExpandMvDyadic,
    RuxH264UpsampleResidual4x4,
    RuxH264UpsampleResidual8x8,
    RuxH264UpsampleIntraFilter,
    RuxH264ForwardCore4x4,
    RuxH264CodecQuant4x4,
    RuxH264CodecForward8x8,
    RuxH264CodecQuant8x8,
    RuxH264CodecQuantLumaDc,
    RuxH264CodecQuantChromaDc,
    RuxH264Dequant4x4,
    RuxH264Idct8x8,
    RuxH264Scale8x8,
    RuxH264DeblockInternalBs,
    RuxH264DeblockLumaEdgesV,
    RuxH264DeblockChromaEdgesV,
    RuxH264DeblockLumaEdgesH,
    RuxH264DeblockChromaEdgesH,
    RuxH264CodecInterpLuma,
    RuxH264CodecInterpChroma,
    RuxH264CodecTransQuantLuma16x16,
    RuxH264CodecTransQuantChroma,
    RuxH264CodecRemoveSmallCoefs,
};

// Both module functions pass this same counter together with kInitTable, so each initialisation
// needs its matching uninitialisation.
int32_t g_initCount = 0;

// The codec's own step comes last because it registers a log category, which needs the log module
// running. Its null second member means that there is nothing to undo.
const RuxInitTable kInitTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxLogInitialize, RuxLogUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxVideoCommonModuleInitialize, RuxVideoCommonModuleUninitialize},
    {RuxH264CodecCommonInitialize, nullptr},
};
}  // namespace

// A writable copy: selection changes this one and leaves kPortable intact as the reference.
RuxH264CodecFnTable g_ruxH264CodecFnTable = kPortable;

RuxH264CodecFnTable RuxH264CodecFnTablePortable(void)
{
    return kPortable;
}

// Only ever replaces entries and never puts a portable kernel back, so a table reused with fewer
// facts keeps its earlier vector forms. With hasSse2 alone, 25 of the 27 entries change and
// weightChroma and forward4x4 stay as they were.
void RuxH264CodecSelectKernels(const RuxH264CodecProcessorFacts* facts, RuxH264CodecFnTable* table)
{
    // Entries 3 and 8 have no SSE2 form, and SSE2 does not imply the SSE test here: each fact
    // selects its own entries.
    if (facts->hasSse)
    {
        table->weightChroma = RuxH264WeightChroma4x4Sse;
        table->forward4x4 = RuxH264ForwardCore4x4Sse;
    }
    if (!facts->hasSse2)
        return;
    table->nonZeroMap = RuxH264NonZeroMap16x16Sse2;
    table->interpolateHalfPel = RuxH264InterpolateHalfPelSse2;
    table->weightLuma = RuxH264WeightLuma8x8Sse2;
    table->expandMvDyadic = RuxH264ExpandMvDyadicSse2;
    table->upsampleResidual4x4 = RuxH264UpsampleResidual4x4Sse2;
    table->upsampleResidual8x8 = RuxH264UpsampleResidual8x8Sse2;
    table->upsampleIntraFilter = RuxH264UpsampleIntraFilterSse2;
    table->quant4x4 = RuxH264CodecQuant4x4Sse2;
    table->forward8x8 = RuxH264CodecForward8x8Sse2;
    table->quant8x8 = RuxH264CodecQuant8x8Sse2;
    table->quantLumaDc = RuxH264CodecQuantLumaDcSse2;
    table->quantChromaDc = RuxH264CodecQuantChromaDcSse2;
    table->scale4x4 = RuxH264Dequant4x4Sse2;
    table->idct8x8 = RuxH264Idct8x8Sse2;
    table->scale8x8 = RuxH264Scale8x8Sse2;
    table->deblockInternalBs = RuxH264DeblockInternalBsSse2;
    table->deblockLumaV = RuxH264DeblockLumaEdgesVSse2;
    table->deblockChromaV = RuxH264DeblockChromaEdgesVSse2;
    table->deblockLumaH = RuxH264DeblockLumaEdgesHSse2;
    table->deblockChromaH = RuxH264DeblockChromaEdgesHSse2;
    table->interpLuma = RuxH264CodecInterpLumaSse2;
    table->interpChroma = RuxH264CodecInterpChromaSse2;
    table->transQuantLuma16x16 = RuxH264CodecTransQuantLuma16x16Sse2;
    table->transQuantChroma = RuxH264CodecTransQuantChromaSse2;
    table->removeSmallCoefs = RuxH264CodecRemoveSmallCoefsSse2;
}

RuxH264CodecProcessorFacts RuxH264CodecProcessorFactsOfThisProcessor(void)
{
    // Positional initialisation of two bools: the order must match the struct, since a swap would
    // still compile.
    return {RuxProcessorHasSse(), RuxProcessorHasSse2()};
}

bool RuxH264CodecCommonInitialize(void)
{
    // A failed registration stays -1 and is tried again at the next start-up.
    if (g_ruxH264CodecCommonLogCategory == -1)
        g_ruxH264CodecCommonLogCategory =
            RuxLogRegisterCategory("RuxH264CodecCommon", "H264CodecCommon related log");
    const RuxH264CodecProcessorFacts facts = RuxH264CodecProcessorFactsOfThisProcessor();
    // A later start-up may run this again; with unchanged facts it stores the same pointers.
    RuxH264CodecSelectKernels(&facts, &g_ruxH264CodecFnTable);
    // A failed log registration does not fail the start-up.
    return true;
}

bool RuxH264CodecCommonModuleInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void RuxH264CodecCommonModuleUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

// Writes through count unconditionally, so it must not be null. The returned array is static and
// stays owned by this module.
const RuxInitTable* RuxH264CodecCommonGetInitTableForTest(size_t* count)
{
    *count = sizeof kInitTable / sizeof kInitTable[0];
    return kInitTable;
}
