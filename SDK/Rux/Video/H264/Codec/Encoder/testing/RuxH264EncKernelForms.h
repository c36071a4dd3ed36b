/*
 * Two tables bind the same encoder functions in different ways. kRuxH264EncKernelForms groups
 * typed pointers by instruction set, so a test takes one entry and calls its members directly,
 * while kRuxH264EncKernels pairs the two implementations of one operation per row, with their
 * signatures converted to a common type. The enum numbers those rows from 0 to 18. The tables
 * overlap without being equal: the inverse transform appears in the forms alone, and nine of the
 * rows have no member there. A residual kernel that belongs in both therefore has to be added in
 * both places.
 */
#pragma once
// Test support: the encoder's residual kernels as sets of forms (portable and SSE2), so that every
// behavioural test runs through both, and the residual kernels, intra decisions, the rounded byte
// average, the chroma motion prediction and the pre-processing block filters as rows of the video
// kernel-check list, so that the kernel-check fixture and the benchmarks run every form this
// processor has against the portable one. There is no encoder kernel table: the slot is only a row
// number.

#include <ostream>

#include "RuxH264EncMotionComp.h"
#include "RuxH264EncPreprocess.h"
#include "RuxH264EncQuantMb.h"
#include "RuxH264EncResPred.h"
#include "RuxH264EncTransQuant.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264IntraDecision.h"
#include "RuxH264TransQuant.h"
#include "RuxVideoCommonTesting.h"

// An aggregate filled by position, so the member order is part of the contract with
// kRuxH264EncKernelForms. A member added in the middle shifts every later initialiser in both
// entries.
struct RuxH264EncKernelForm
{
    // Borrowed pointer that is never freed here; PrintTo streams it, so it must be a non-null,
    // terminated string that outlives the form.
    const char* name;
    RuxH264Idct4x4Fn idct;
    // From here on the member types are taken from the portable functions. Changing a portable
    // signature changes the member with it, and an SSE2 function that no longer matches stops the
    // table from compiling.
    decltype(&RuxCalculateResiduesInter_) residues;
    decltype(&RuxTransQuantMb_) transQuantMb;
    decltype(&RuxDequantReconInter_) dequantRecon;
    decltype(&RuxTransQuantReconMb_) transQuantReconMb;
    decltype(&RuxTransQuantReconIntra4x4_) intra4x4;
    decltype(&RuxTransQuantReconIntra16x16_) intra16x16;
    decltype(&RuxTransQuantReconIntraChroma_) intraChroma;
    decltype(&RuxCalculateTransformSizeCost_) transformSizeCost;
    decltype(&RuxReconResPredMb_) reconResPredMb;
    decltype(&RuxReconResPredMb1To2_) reconResPredMb1To2;
};

// Initialisers follow the member order of RuxH264EncKernelForm. An entry with too few of them
// still compiles and leaves the trailing pointers null, which would show up as a crash at the
// call, so a new member needs a function in both entries.
inline const RuxH264EncKernelForm kRuxH264EncKernelForms[] = {
    {"portable", RuxH264Idct4x4, RuxCalculateResiduesInter_, RuxTransQuantMb_,
     RuxDequantReconInter_, RuxTransQuantReconMb_, RuxTransQuantReconIntra4x4_,
     RuxTransQuantReconIntra16x16_, RuxTransQuantReconIntraChroma_, RuxCalculateTransformSizeCost_,
     RuxReconResPredMb_, RuxReconResPredMb1To2_},
    {"sse2", RuxH264Idct4x4Sse, RuxCalculateResiduesInterSse2_, RuxTransQuantMbSse2_,
     RuxDequantReconInterSse2_, RuxTransQuantReconMbSse2_, RuxTransQuantReconIntra4x4Sse2_,
     RuxTransQuantReconIntra16x16Sse2_, RuxTransQuantReconIntraChromaSse2_,
     RuxCalculateTransformSizeCostSse2_, RuxReconResPredMbSse2_, RuxReconResPredMb1To2Sse2_},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RuxH264EncKernelForm. Without it a failing parameterised test would print the struct's raw bytes
// instead of "portable" or "sse2".
inline void PrintTo(const RuxH264EncKernelForm& form, std::ostream* os)
{
    *os << form.name;
}

// The values have no gaps and follow the row order of kRuxH264EncKernels:
// RUX_H264_ENC_KERNEL_LUMA_DC_DEQUANT is 8, and the row at index 8 is "DequantLumaDc". A new
// kernel takes 19 and goes at the end of both lists, which keeps number and index equal.
enum
{
    RUX_H264_ENC_KERNEL_RESIDUES_INTER = 0,
    RUX_H264_ENC_KERNEL_TRANS_QUANT_MB = 1,
    RUX_H264_ENC_KERNEL_DEQUANT_RECON_INTER = 2,
    RUX_H264_ENC_KERNEL_TRANS_QUANT_RECON_MB = 3,
    RUX_H264_ENC_KERNEL_INTRA_4X4 = 4,
    RUX_H264_ENC_KERNEL_INTRA_16X16 = 5,
    RUX_H264_ENC_KERNEL_INTRA_CHROMA = 6,
    RUX_H264_ENC_KERNEL_TRANSFORM_SIZE_COST = 7,
    // This slot and the next have no member in RuxH264EncKernelForm, so tests that loop over the
    // forms do not call these two kernels through it.
    RUX_H264_ENC_KERNEL_LUMA_DC_DEQUANT = 8,
    RUX_H264_ENC_KERNEL_QUANT_MB = 9,
    RUX_H264_ENC_KERNEL_RECON_RES_PRED = 10,
    RUX_H264_ENC_KERNEL_RECON_RES_PRED_1TO2 = 11,
    RUX_H264_ENC_KERNEL_INTRA_4X4_DECISION = 12,
    RUX_H264_ENC_KERNEL_INTRA_16X16_DECISION = 13,
    RUX_H264_ENC_KERNEL_INTRA_CHROMA_DECISION = 14,
    RUX_H264_ENC_KERNEL_ME_AVERAGE = 15,
    RUX_H264_ENC_KERNEL_ME_CHROMA = 16,
    RUX_H264_ENC_KERNEL_PRE_FILTER = 17,
    RUX_H264_ENC_KERNEL_PRE_FREEZE = 18,
};

// In each row the portable function comes third and the SSE2 one fifth. RuxVideoKernelOf brings
// pointers of different signatures to the one type the row stores, so the row type cannot tell
// whether its two functions belong together; a new row must pair them by hand.
inline const RuxVideoKernelRow kRuxH264EncKernels[] = {
    {RUX_H264_ENC_KERNEL_RESIDUES_INTER, "CalculateResiduesInter",
     RuxVideoKernelOf(&RuxCalculateResiduesInter_), nullptr,
     RuxVideoKernelOf(&RuxCalculateResiduesInterSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_TRANS_QUANT_MB, "TransQuantMb", RuxVideoKernelOf(&RuxTransQuantMb_),
     nullptr, RuxVideoKernelOf(&RuxTransQuantMbSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_DEQUANT_RECON_INTER, "DequantReconInter",
     RuxVideoKernelOf(&RuxDequantReconInter_), nullptr,
     RuxVideoKernelOf(&RuxDequantReconInterSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_TRANS_QUANT_RECON_MB, "TransQuantReconMb",
     RuxVideoKernelOf(&RuxTransQuantReconMb_), nullptr,
     RuxVideoKernelOf(&RuxTransQuantReconMbSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_INTRA_4X4, "TransQuantReconIntra4x4",
     RuxVideoKernelOf(&RuxTransQuantReconIntra4x4_), nullptr,
     RuxVideoKernelOf(&RuxTransQuantReconIntra4x4Sse2_), nullptr},
    {RUX_H264_ENC_KERNEL_INTRA_16X16, "TransQuantReconIntra16x16",
     RuxVideoKernelOf(&RuxTransQuantReconIntra16x16_), nullptr,
     RuxVideoKernelOf(&RuxTransQuantReconIntra16x16Sse2_), nullptr},
    {RUX_H264_ENC_KERNEL_INTRA_CHROMA, "TransQuantReconIntraChroma",
     RuxVideoKernelOf(&RuxTransQuantReconIntraChroma_), nullptr,
     RuxVideoKernelOf(&RuxTransQuantReconIntraChromaSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_TRANSFORM_SIZE_COST, "CalculateTransformSizeCost",
     RuxVideoKernelOf(&RuxCalculateTransformSizeCost_), nullptr,
     RuxVideoKernelOf(&RuxCalculateTransformSizeCostSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_LUMA_DC_DEQUANT, "DequantLumaDc", RuxVideoKernelOf(&RuxH264DequantLumaDc),
     nullptr, RuxVideoKernelOf(&RuxDequantLumaDcSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_QUANT_MB, "QuantMb", RuxVideoKernelOf(&RuxQuantMb_), nullptr,
     RuxVideoKernelOf(&RuxQuantMbSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_RECON_RES_PRED, "ReconResPredMb", RuxVideoKernelOf(&RuxReconResPredMb_),
     nullptr, RuxVideoKernelOf(&RuxReconResPredMbSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_RECON_RES_PRED_1TO2, "ReconResPredMb1To2",
     RuxVideoKernelOf(&RuxReconResPredMb1To2_), nullptr,
     RuxVideoKernelOf(&RuxReconResPredMb1To2Sse2_), nullptr},
    {RUX_H264_ENC_KERNEL_INTRA_4X4_DECISION, "Intra4x4Prediction",
     RuxVideoKernelOf(&RuxIntra4x4Prediction), nullptr,
     RuxVideoKernelOf(&RuxIntra4x4PredictionSse2), nullptr},
    {RUX_H264_ENC_KERNEL_INTRA_16X16_DECISION, "Intra16x16Prediction",
     RuxVideoKernelOf(&RuxIntra16x16Prediction), nullptr,
     RuxVideoKernelOf(&RuxIntra16x16PredictionSse2), nullptr},
    {RUX_H264_ENC_KERNEL_INTRA_CHROMA_DECISION, "IntraChromaPrediction",
     RuxVideoKernelOf(&RuxIntraChromaPrediction), nullptr,
     RuxVideoKernelOf(&RuxIntraChromaPredictionSse2), nullptr},
    {RUX_H264_ENC_KERNEL_ME_AVERAGE, "MeAverage", RuxVideoKernelOf(&RuxH264MeAveragePlain), nullptr,
     RuxVideoKernelOf(&RuxH264MeAverageSse2), nullptr},
    {RUX_H264_ENC_KERNEL_ME_CHROMA, "MeChromaPredict", RuxVideoKernelOf(&RuxMEChromaPredictPlain_),
     nullptr, RuxVideoKernelOf(&RuxMEChromaPredictSse2_), nullptr},
    {RUX_H264_ENC_KERNEL_PRE_FILTER, "PreFilterBlock",
     RuxVideoKernelOf(&RuxH264PreFilterBlockPlain), nullptr,
     RuxVideoKernelOf(&RuxH264PreFilterBlockSse2), nullptr},
    {RUX_H264_ENC_KERNEL_PRE_FREEZE, "PreFreezeBlock",
     RuxVideoKernelOf(&RuxH264PreFreezeBlockPlain), nullptr,
     RuxVideoKernelOf(&RuxH264PreFreezeBlockSse2), nullptr},
};
