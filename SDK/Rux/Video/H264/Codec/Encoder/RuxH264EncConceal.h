#pragma once
// Layer concealment: a layer picture above the lowest that graceful degradation leaves out still
// goes out, as one scalable slice (NAL unit type 20) with slice_skip_flag over every macroblock
// and no slice data. A decoder infers each macroblock from the reference layer; the encoder makes
// its own reconstruction the same way, so that later pictures and the layer above predict from
// the samples a decoder holds.
//
// The inference reads what the reference layer's slice tasks prepared for this layer: the kinds,
// partitions and vectors inherited per macroblock (scaled to this layer), the reference layer's
// inter-layer intra picture and its residual picture. A macroblock over an intra one is the
// upsampled intra samples; any other is motion-compensated with the inherited vectors (bounded
// like every vector from outside the layer's own search) plus the upsampled residual of the
// reference layer where it has one. Nothing is coded: no levels, coded_block_pattern 0.
//
// Threads: everything runs on the picture entry's thread while no slice task runs, and touches
// only this layer's records and pictures (and slice record 0, task record 0); the reference layer
// is read-only. Nothing allocates.

#include "RuxH264Encoder.h"

// Writes layer sqLyr (above 0) of the current picture as one skipped slice and reconstructs it by
// inference, delivers the NAL unit through task 0's callbacks, deblocks, stores and pads the
// picture as a coded one would be, and advances the layer's picture counter and frame_num. Slice
// record 0 then holds byteCount (the unit's bytes), numMbsDone (every macroblock) and bitCount 0.
// 0; 4 "OutputBufferCallback memory allocation error" when there is no buffer (or one of no
// bytes): nothing written, counters unchanged, picture not stored; 11 when the unit outgrew the
// buffer's storage (not delivered). Layer 0 is a programming error (assertion "sqLyr").
uint32_t RuxConcealSQLyr_(RuxH264Encoder* x, sqLyrData* layer,
                          RuxH264EncOutputBufferCallback outputBuffer,
                          RuxH264EncDeliveryCallback deliver, void* userData, uint32_t sqLyr,
                          bool startCodes);

// The layer picture encoder's share of a left-out layer k (above 0): the other slice records
// report nothing, one slice is in use, the layer is concealed and *bits = 8 x its bytes. Then the
// budget hears of it: with "rc method" 3 the concealed picture joins the pending ones (its bits
// too); otherwise the next frame target is worked out and graceful degradation credits the
// skipped picture. A concealment that failed reaches neither: its status is returned, *bits 0.
uint32_t RuxH264EncConcealLayer_(RuxH264Encoder* x, sqLyrData* layer,
                                 RuxH264EncOutputBufferCallback outputBuffer,
                                 RuxH264EncDeliveryCallback deliver, void* userData, uint32_t k,
                                 bool startCodes, uint32_t* bits);

// The slice loop's part once a scalable header with slice_skip_flag is written: reconstructs
// macroblocks first_mb_in_slice .. the picture's last by inference (nothing but the records'
// QPs and flags when the layer picture needs no reconstruction), adds them to numMbsDone, sets
// qpSum to their QPs and ends the unit with the trailing bits. *lastMbWritten = the last
// macroblock of the picture.
void RuxH264EncInferSkippedSlice_(sqLyrData* layer, RuxH264EncSlice* slice,
                                  uint32_t* lastMbWritten);
