#pragma once
// The encoder's intra mode decisions: for one 4x4 luma block, one 16x16 luma block and the two
// 8x8 chroma blocks of a macroblock, every candidate mode whose neighbours exist is predicted,
// costed by its sum of absolute differences against the source (plus a mode penalty in units of
// the QP's lambda for 4x4 and chroma) and the cheapest kept: its cost, its mode and its samples.
// Ties keep the earlier candidate of a fixed order, so results never depend on the SAD's form.
//
// Availability flags: bit 0 the top-left sample, bit 1 the top-right samples (4x4 only), bit 2
// the row above, bit 3 the column to the left. Neighbours are read from the neighbour plane at
// the block's position (the reconstruction so far, or the source itself in the fast setting);
// only samples outside the block are read.
//
// Each decision exists in a portable form and an SSE2 form (the SAD of a row in one instruction);
// both give the same results for every input. The encoder calls the SSE2 forms. Nothing
// allocates or locks; any thread may call them.

#include "RuxTypes.h"

// The mode-cost weight by QP 0..51.
uint32_t RuxH264IntraLambda(uint32_t qp);

// cost: SAD + the mode's penalty (4 * lambda, 0 for the most probable mode); prediction: 16 bytes,
// four rows of four. modeMask: bits 0..8 by Intra4x4PredMode; the most probable mode (0..8) is
// always added to it. Answers 0.
typedef uint32_t (*RuxIntra4x4PredictionFn)(const uint8_t* source, uint32_t sourceStride,
                                            const uint8_t* neighbours, uint32_t neighbourStride,
                                            uint8_t availability, uint32_t lambda, uint32_t* cost,
                                            uint8_t* mode, uint8_t* prediction,
                                            uint8_t mostProbableMode, uint16_t modeMask);
uint32_t RuxIntra4x4Prediction(const uint8_t* source, uint32_t sourceStride,
                               const uint8_t* neighbours, uint32_t neighbourStride,
                               uint8_t availability, uint32_t lambda, uint32_t* cost, uint8_t* mode,
                               uint8_t* prediction, uint8_t mostProbableMode, uint16_t modeMask);
uint32_t RuxIntra4x4PredictionSse2(const uint8_t* source, uint32_t sourceStride,
                                   const uint8_t* neighbours, uint32_t neighbourStride,
                                   uint8_t availability, uint32_t lambda, uint32_t* cost,
                                   uint8_t* mode, uint8_t* prediction, uint8_t mostProbableMode,
                                   uint16_t modeMask);

// cost: SAD alone (lambda is accepted and not used); mode: Intra16x16PredMode; prediction: 256
// bytes, 16 per row. modeMask: bit 1 Horizontal, bit 2 DC, bit 3 Plane (Vertical is never
// masked). Answers 0.
typedef uint32_t (*RuxIntra16x16PredictionFn)(const uint8_t* source, uint32_t sourceStride,
                                              const uint8_t* neighbours, uint32_t neighbourStride,
                                              uint8_t availability, uint32_t lambda, uint32_t* cost,
                                              uint8_t* mode, uint8_t* prediction, uint8_t modeMask);
uint32_t RuxIntra16x16Prediction(const uint8_t* source, uint32_t sourceStride,
                                 const uint8_t* neighbours, uint32_t neighbourStride,
                                 uint8_t availability, uint32_t lambda, uint32_t* cost,
                                 uint8_t* mode, uint8_t* prediction, uint8_t modeMask);
uint32_t RuxIntra16x16PredictionSse2(const uint8_t* source, uint32_t sourceStride,
                                     const uint8_t* neighbours, uint32_t neighbourStride,
                                     uint8_t availability, uint32_t lambda, uint32_t* cost,
                                     uint8_t* mode, uint8_t* prediction, uint8_t modeMask);

// One mode for Cb and Cr; cost: both SADs + the mode's weight (DC 1, Horizontal 3, Vertical 3,
// Plane 5) times lambda; mode: intra_chroma_pred_mode; predictions: 64 bytes each, 8 per row.
// Answers 0.
typedef uint32_t (*RuxIntraChromaPredictionFn)(const uint8_t* sourceCb, const uint8_t* sourceCr,
                                               uint32_t sourceStride, const uint8_t* neighbourCb,
                                               const uint8_t* neighbourCr, uint32_t neighbourStride,
                                               uint8_t availability, uint32_t lambda,
                                               uint32_t* cost, uint8_t* mode, uint8_t* predictionCb,
                                               uint8_t* predictionCr);
uint32_t RuxIntraChromaPrediction(const uint8_t* sourceCb, const uint8_t* sourceCr,
                                  uint32_t sourceStride, const uint8_t* neighbourCb,
                                  const uint8_t* neighbourCr, uint32_t neighbourStride,
                                  uint8_t availability, uint32_t lambda, uint32_t* cost,
                                  uint8_t* mode, uint8_t* predictionCb, uint8_t* predictionCr);
uint32_t RuxIntraChromaPredictionSse2(const uint8_t* sourceCb, const uint8_t* sourceCr,
                                      uint32_t sourceStride, const uint8_t* neighbourCb,
                                      const uint8_t* neighbourCr, uint32_t neighbourStride,
                                      uint8_t availability, uint32_t lambda, uint32_t* cost,
                                      uint8_t* mode, uint8_t* predictionCb, uint8_t* predictionCr);
