#pragma once
// Slice preparation and slice decoding: the two halves of a slice NAL unit after the NAL dispatch
// has chosen its layer record and reserved a slice context for it.
//
// RuxGetReadyToDecodeSlice runs with the decoder mutex held (exactly once, since it may release
// it while it waits): it reads the slice header, reacts to a new sequence parameter set, keeps
// the layer's frame list fit for it (a quality layer decodes into its base's), sets up how a layer
// is predicted from its base (the base's own size without offsets: same resolution; exactly twice
// it: 1:2 upsampling; any other ratio is refused with 42), starts a new picture of the layer (with
// what it takes from its base) or continues the current one and copies reference list 0 into the
// slice context. RuxDecodeSlice then runs without the mutex, so the slices of a picture decode on
// several caller threads at once, each in its own context; the decoder's pool takes half of a
// skipped slice.
//
// Slices in flight are never changed under them. A slice decodes against the layer's own copy of
// its picture parameter set (the list entry may be replaced by a later unit of the same id) and
// reads no sequence parameter set. Whatever preparation would change in a layer record that a
// slice in flight reads (its parameter sets, reference fields, picture, macroblock records or
// buffers) it changes only after every other slice context decoding that layer index has ended;
// it waits for that without the mutex. A slice that merely continues the current picture with the
// same header fields changes nothing shared and does not wait.

#include "RuxH264Decoder.h"

// 0 when the slice may be decoded; otherwise a codec status after a DEBUG line (the caller drops
// the current picture). Called with the decoder mutex held once; sliceCtx is busy and holds the
// slice's RBSP positioned on first_mb_in_slice.
uint32_t RuxGetReadyToDecodeSlice(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                                  RuxH264SliceContext* sliceCtx);

// Decodes the macroblocks of a prepared slice into the layer's picture, without the decoder mutex;
// a slice with slice_skip_flag goes to RuxDecodeSkippedSlice below. Leaves the number of
// macroblocks the slice covered in sliceCtx->numMbsDecoded (also on failure: those reconstructed).
// Once the slice is done, the refIdx entries of its inter macroblocks in a layer without an upper
// layer name their reference picture's slot in the frame list's pool instead of a list index, so
// that the deblocking filter compares pictures. Each macroblock is claimed for the slice (once per
// picture, atomically) before anything of it is read or written, its neighbourhood in the layer's
// map included: a slice that repeats or overlaps another, also one decoding on another thread at
// the same time, stops at the first macroblock the other has. Statuses: 0; 25 at such a
// macroblock, numMbsDecoded those decoded before it; 33 for a macroblock that does not parse, an
// mb_skip_run past the picture's end or slice data read past the end of the NAL unit; a
// reconstruction status.
uint32_t RuxDecodeSlice(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                        RuxH264SliceContext* sliceCtx, uint8_t refPath);

// A slice with slice_skip_flag, which RuxDecodeSlice hands here: the macroblocks first_mb_in_slice
// .. first_mb_in_slice + num_mbs_in_slice_minus1 are each given base_mode_flag 1 (and
// residualPrediction 1 for inter kinds) and reconstructed by `reconstruct`, the lower half of the
// range on this thread and the upper half (the larger one for an odd count) on the decoder's pool,
// whose task runs in poolSliceCtx. One skipped slice at a time uses the pool: other callers wait
// here for it. Answers 0 with numMbsDecoded the range's size; 33 (nothing decoded) for a range
// past the layer's last macroblock; 25 (nothing decoded) when each half found its first
// macroblock taken, as for the same slice again; 2 after the WARNING "Multithreading skipped
// slice failed" when a half stopped early otherwise (a macroblock another slice has, or a failing
// reconstruction), with numMbsDecoded those the two halves reconstructed.
uint32_t RuxDecodeSkippedSlice(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                               RuxH264SliceContext* sliceCtx, RuxH264SkippedMbFn reconstruct);

// Skips the stop bit and then to the next byte boundary, without looking at the bits; answers the
// number of bits skipped.
uint32_t RuxSkipRbspTrailingBits(RuxBitstream* bs);
