/*
 * Brings the encoder module up and down through one reference-counted table of start and stop
 * functions, run by the shared table helpers. The table's last entry is this module's own step,
 * which registers the log categories and points the motion estimation and pre-processing kernels
 * at their plain or SSE2 forms. Those identifiers and pointers are process-wide globals, so
 * initialisations must be paired with uninitialisations and must not run beside an encoder that is
 * using the kernels.
 */
#include "RuxH264EncoderModule.h"

#include "RuxH264CodecFnTable.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncPreprocess.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxProcessor.h"
#include "RuxUtils.h"
#include "RuxVideoCommon.h"

// Register tests for this same -1, so an identifier that started with another value would never be
// registered.
RuxLogCategory g_ruxH264S0RateControlLogCategory = -1;
RuxLogCategory g_ruxH264EncoderStsLogCategory = -1;
RuxLogCategory g_ruxH264EncoderSettingsLogCategory = -1;
RuxLogCategory g_ruxH264EncoderAppSharingLogCategory = -1;
RuxH264MeAverageFn g_ruxH264MeAverage = RuxH264MeAveragePlain;

namespace
{
int32_t g_initCount = 0;

bool InitializeSelf()
{
    const RuxH264EncoderCpu cpu{RuxProcessorHasSse2()};
    return RuxH264EncoderInitializeSelf_(&cpu);
}

// The order is a dependency: InitializeSelf registers log categories, so the log entry has to
// stand before it.
const RuxInitTable kInitTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxLogInitialize, RuxLogUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxVideoCommonModuleInitialize, RuxVideoCommonModuleUninitialize},
    {RuxH264CodecCommonModuleInitialize, RuxH264CodecCommonModuleUninitialize},
    {InitializeSelf, nullptr},
};

void Register(RuxLogCategory* category, const char* name, const char* description)
{
    // A repeated own step, as after a full uninitialisation, keeps the identifiers it already has.
    if (*category == -1)
        *category = RuxLogRegisterCategory(name, description);
}
}  // namespace

bool RuxH264EncoderInitializeSelf_(const RuxH264EncoderCpu* cpu)
{
    Register(&g_ruxH264S0RateControlLogCategory, "RuxH264S0RateControl",
             "Rate control related log for the enhancement layer (spatial- or SNR-wise) of the "
             "lowest temporal layer");
    Register(&g_ruxH264EncoderStsLogCategory, "RuxH264EncoderSts",
             "Background detection, general rate control, and graceful degradation related log");
    Register(&g_ruxH264EncoderSettingsLogCategory, "RuxH264EncoderSettings",
             "Encoder settings related log");
    Register(&g_ruxH264EncoderAppSharingLogCategory, "RuxH264EncoderAppSharing",
             "App sharing encoder related log");
    // Both outcomes are assigned outright, so a later call with sse2 false takes back an earlier
    // SSE2 choice.
    g_ruxH264MeAverage = cpu->sse2 ? RuxH264MeAverageSse2 : RuxH264MeAveragePlain;
    g_ruxMEChromaPredict = cpu->sse2 ? RuxMEChromaPredictSse2_ : RuxMEChromaPredictPlain_;
    g_ruxH264PreFilterBlock = cpu->sse2 ? RuxH264PreFilterBlockSse2 : RuxH264PreFilterBlockPlain;
    g_ruxH264PreFreezeBlock = cpu->sse2 ? RuxH264PreFreezeBlockSse2 : RuxH264PreFreezeBlockPlain;
    return true;
}

bool RuxH264EncoderInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void RuxH264EncoderUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

void RuxH264MeAveragePlain(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t count)
{
    // The bytes are added as int, so 255 + 254 + 1 = 510 does not wrap, and 510 >> 1 = 255 fits a
    // byte again.
    for (uint32_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

const RuxInitTable* RuxH264EncoderGetInitTableForTest(size_t* count)
{
    *count = sizeof kInitTable / sizeof kInitTable[0];
    return kInitTable;
}
