#pragma once
// The macroblock coder of a layer without a reference layer (the AVC base layer, or the lowest
// layer of a scalable stream): per macroblock it takes the QP, decides the prediction, codes the
// residual, reconstructs the samples into the layer's reconstructed picture and leaves the
// macroblock record and the slice context as the macroblock writers (RuxH264EncMbWriter.h) read
// them. The slice loop calls RuxTransQuantReconBaseLyr once per macroblock, in raster order within
// the slice, and writes the macroblock right after it.
//
// Intra macroblocks: RuxIntraLumaModeDecision_ chooses between intra 4x4 and intra 16x16 with one
// of three strengths, by the task's copy of the picture's intra coding mode: 0 exhaustive intra
// 4x4 coded block by block inside the decision (each block predicted from the reconstruction of
// the one before), 1 intra 4x4 restricted by an edge pre-analysis and predicted from the source
// (the chosen modes are then coded from the reconstruction), 2 and above intra 16x16 only. In an I
// slice every macroblock uses the exhaustive decision. Each slice task keeps its own copy of the
// coding mode (RuxH264EncSlice::intraCodingMode), so that tasks of one picture never write the
// layer record they share.
//
// P slices: a macroblock without the refresh mark goes through the inter decision
// (RuxMEInterPrediction_), its motion record and compensation; a P_Skip macroblock, and a static
// background one of a picture above temporal id 0, is the compensated prediction itself. The
// others are tried as intra when the inter cost exceeds the threshold of the temporal layer's
// intra skip mode (mode 0 always, mode 4 never) or their chroma fits poorly; intra wins ties. An
// inter macroblock's residual is coded with the transform size of the layer's switch (0 4x4, 1
// 8x8, 2 8x8 unless more than one level lies past the 16th zig-zag position, 3 the cheaper by the
// size estimate; sub-8x8 partitions and switch values above 3 take 4x4), and a P_L0_16x16 one that
// ends up with the P_Skip vector and no levels is sent as P_Skip. Marked macroblocks are coded
// intra. The macroblock QP comes from rate control (RuxRCMbQp_).
//
// Threads: a call touches the slice record it is given, the macroblock record and analysis entry
// of mbIndex and the macroblock's area of the layer's reconstructed and inter-layer pictures; it
// reads the records and reconstructed samples of neighbours inside the slice and the layer's
// reference pictures. Slice tasks call it concurrently on disjoint ranges. Nothing allocates,
// nothing locks, nothing is logged.
//
// Broken invariants (a luma kind other than intra 4x4 or 16x16, an intra 16x16 coded-block
// pattern the mb_type cannot carry) end the program through the assertion handler.

#include "RuxH264EncSliceTasks.h"
#include "RuxH264EncTransQuant.h"
#include "RuxH264Encoder.h"

// The cost that marks a candidate as not available.
#define RUX_H264_ENC_COST_UNAVAILABLE 0xEFFFFFFFu

// Decides and codes macroblock mbIndex of the slice's range. refresh: the layer's intra-refresh
// mark of the macroblock (the macroblock must be coded intra). Precondition: the slice loop has
// made mbIndex the current macroblock of the slice context (RuxH264StartMacroblock), cleared cbpY,
// cbpC, cbpIntraY and cbpIntraC and set transform8x8Permitted. Leaves in the record mbType,
// partition (the coded mb_type), qpY, qpC, transform8x8, intraPredModes, intraChromaPredMode and
// cbp; in the slice context the levels and coded-block patterns; adds the QP to qpSum.
void RuxTransQuantReconBaseLyr(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                               bool refresh);

// Chooses the luma prediction of macroblock mb (an entry of layer->mbs) of the slice's current
// macroblock at QP mb->qpY: *kind RUX_H264_MB_I_NXN_4X4 or RUX_H264_MB_I_16X16, *cost its cost
// (a 16x16 cost C is reported as C - w (C >> 2): w 1 without left and upper neighbours, else 0;
// after the pre-analysis short cut of mode 1, 2 and 1). availability: the
// macroblock's byte of layer->mbAvailable. source and recon point at the macroblock's top-left
// luma sample. Leaves intraPredModes (4x4: per block, bit 7 the predicted mode, bit 6 above it,
// bits 0..3 the mode; 16x16: the mode in entry 0), predIntraY, and, with intra coding mode 0, the
// coded and reconstructed 4x4 blocks (levels in coefIntraY, bits of cbpIntraY, residual in
// resIntra4x4, samples in recon); with mode 1 the flags each block was decided with in
// intraFlags4x4.
void RuxIntraLumaModeDecision_(sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                               uint8_t availability, const uint8_t* source, uint32_t sourceStride,
                               uint8_t* recon, uint32_t reconStride, uint32_t* cost, uint8_t* kind);

// What RuxTransQuantReconIntra codes: the decisions and where the samples are.
struct RuxH264EncIntraMb
{
    uint8_t lumaKind;    // RUX_H264_MB_I_NXN_4X4 or RUX_H264_MB_I_16X16
    uint8_t chromaMode;  // intra_chroma_pred_mode, its prediction in predIntraU / predIntraV
    bool pSlice;         // intra macroblocks of P slices number their mb_type from 5
    uint32_t qp;
    uint32_t qpc;
    RuxH264EncMbPlanes<const uint8_t> source;
    RuxH264EncMbPlanes<uint8_t> recon;
    int16_t* lumaResidual;  // the macroblock coder's luma residual plane
    uint32_t lumaResidualStride;
};

// Codes the chosen intra macroblock: chroma (residual into recResU / recResV), then luma block by
// block (already done by the decision under intra coding mode 0) or as one 16x16. Sets mbType,
// intraChromaPredMode and partition (the mb_type for the slice type), the levels and cbpIntraY /
// cbpIntraC, and the reconstruction.
void RuxTransQuantReconIntra(RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                             const RuxH264EncIntraMb& intra);

// Where a macroblock coder reads and writes macroblock mb of the layer: its source and
// reconstructed samples, the levels' work planes of the slice, and the residual planes (the same
// work planes, or with an upper layer the layer's residual picture, which that layer predicts its
// residual from).
struct RuxH264EncMbAreas
{
    RuxH264EncMbPlanes<const uint8_t> source;
    RuxH264EncMbPlanes<uint8_t> recon;
    RuxH264EncMbPlanes<int16_t> coef;
    RuxH264EncMbPlanes<int16_t> residual;
};
RuxH264EncMbAreas RuxH264EncMbAreasOf(sqLyrData* layer, RuxH264EncSlice* slice,
                                      const RuxH264MbInfo* mb);
// The macroblock QP from rate control into the slice's qp, the record's qpY and qpC, and qpSum.
uint32_t RuxH264EncTakeMbQp(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                            RuxH264MbInfo* mb, RuxH264MbAnalysis* analysis);
// Decides and codes macroblock mbIndex as an ordinary intra one (intra 4x4 or 16x16; the
// exhaustive decision in I and EI slices, the layer's intra coding mode in P and EP slices), its
// QP already taken. Leaves what RuxTransQuantReconBaseLyr leaves for an intra macroblock: the
// record, the levels, cbpY and cbpC of the slice context and, with an upper layer, the
// reconstruction in the inter-layer intra picture.
void RuxH264EncCodeIntraMb(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                           const RuxH264EncMbAreas& areas, uint32_t qp);

// Copies the reconstruction of macroblock mb into the layer's inter-layer intra picture, which the
// upper layer upsamples.
void RuxH264EncKeepIntraForUpper(sqLyrData* layer, const RuxH264MbInfo* mb,
                                 const RuxH264EncMbPlanes<uint8_t>& recon);

// Neighbour flags (RUX_H264_AVAIL_*) of macroblock mbIndex with those whose macroblock is inter
// cleared when the picture parameter set asks for constrained intra prediction; unchanged
// otherwise.
uint8_t RuxH264EncConstrainIntraAvailability(const sqLyrData* layer, uint32_t mbIndex,
                                             uint8_t availability);
// The same for 4x4 block k (block-index order) of macroblock mbIndex: flags are the block's own
// (blockAvailability of the slice context); only neighbours in other macroblocks are affected.
uint8_t RuxH264EncConstrainIntra4x4Availability(const sqLyrData* layer, uint32_t mbIndex,
                                                uint32_t k, uint8_t flags);
// The predicted Intra4x4PredMode of block k of macroblock mbIndex (ITU-T H.264 8.3.1.1), from the
// block's flags after the constrained-intra adjustment: 2 unless both the left and the upper
// block exist, else the smaller of their modes, a block of a macroblock that is not intra 4x4 or
// 8x8 counting as 2. Blocks of the current macroblock are read from its intraPredModes.
uint8_t RuxH264EncPredictedIntra4x4Mode(const sqLyrData* layer, uint32_t mbIndex, uint32_t k,
                                        uint8_t flags);
