#pragma once
// The layer picture encoder: codes one spatial/quality layer of one input picture with the
// layer's slice tasks, then counts its bits, estimates the packet overhead, stores the picture as
// a reference, finishes its deblocking and border padding, advances its counters and schedules the
// intra refresh of the next picture.
//
// Threads: RuxEncodeSQLyr_ runs on the picture entry's thread, which holds the encoder lock. Each
// slice task codes its range of macroblock rows, one NAL unit per pass, on the "Codec thread" pool
// (n >= 2) or on that same thread (n = 1), taking only the encoder's task lock (the availability
// map, the layer's slice counter, the finished-task counter). The output callbacks are called from
// the tasks, several at once. Everything after the hand-off reads the slice records without locks:
// the tasks have ended.
//
// Nothing here allocates: the slice records, task records and pool are made with the layers; the
// pool takes one work item per queued task.
//
// The reconstruction hook sees every coded layer picture after its deblocking; a picture that is
// neither kept for reference nor predicted from by the layer above is not deblocked.
//
// A layer with an upper layer also prepares, after its tasks, the inter-layer intra picture that
// layer predicts from (its intra macroblocks filtered with the upper layer's inter-layer
// deblocking settings). A layer picture above the lowest that graceful degradation leaves out is
// concealed (RuxH264EncConceal.h).

#include "RuxH264Encoder.h"

// Codes layer k of the current picture. bits receives 8 x the bytes of its NAL units and
// overheadBits the packet overhead estimate. 0; 4 "OutputBufferCallback memory allocation error"
// when a task got no buffer (or one of size 0) or a macroblock that no buffer's storage holds;
// 11 when a NAL unit outgrew its buffer's storage; or another status a task's slice loop answered.
// On failure the other tasks still finish their ranges, rate control is not updated and the
// picture is not stored; NAL units already delivered stay delivered.
uint32_t RuxEncodeSQLyr_(RuxH264Encoder* x, sqLyrData* layer,
                         RuxH264EncOutputBufferCallback outputBuffer,
                         RuxH264EncDeliveryCallback deliver, void* userData, uint32_t k,
                         bool startCodes, uint32_t* bits, uint32_t* overheadBits);

// One NAL unit of the task's slice record, whose header defaults and first_mb_in_slice are set:
// a buffer from the task's output callback, the slice loop into it, the final emulation
// prevention; byteCount grows by its bytes. On 0 *unit holds it (length set) for the task's
// delivery callback and *lastMb its last macroblock. 4 for no buffer (or one of size 0), 11 when
// the escapes outgrew the buffer's storage, or the slice loop's status; the buffer stays the
// owner's.
uint32_t RuxH264EncWriteNalUnit_(RuxH264Encoder* x, RuxH264EncSliceTask* task, RuxDataBuffer** unit,
                                 uint32_t* lastMb);

// What layer k's slice record leaves for the layer above over the record's range: the inferred
// macroblock records and, where that layer's rate control reads them, the costs of its inherited
// vectors. Nothing without a layer above, or for the thin top layer's class-3 pictures that
// graceful degradation leaves out.
void RuxH264EncPrepareUpperLayer_(RuxH264Encoder* x, sqLyrData* layer, RuxH264EncSlice* slice,
                                  uint32_t k);

// After the layer picture's slices are written and filtered: stores a reference picture in the
// frame list (with the picture-level pass of idc 3 and 6), shows the picture to the
// reconstruction hook, and pads its borders when a later picture or the layer above reads them
// (a reference also gets its half-sample planes).
void RuxH264EncFinishPicture_(RuxH264Encoder* x, sqLyrData* layer, uint32_t k);

// disable_deblocking_filter_idc of a slice of layer k whose first macroblock lies in the first
// row of its task's range (firstRow) or below. Slices that begin in the first row never filter
// across their top and left slice edges, which belong to another task's range: 2 on layer 0 (3
// with avcFilterIdc3), 3 above. Lower slices of layer 0 filter across their edges (0; 3 with
// avcFilterIdc3). A skip picture of graceful degradation uses 0 throughout. Temporal class 3
// pictures use 0 on their lower slices, and for their first-row slices the idc a lower class
// gets: filtering across a range's top edge would reach into rows another task is still writing.
uint8_t RuxH264EncSliceDeblockIdc_(uint32_t k, uint32_t temporalClass, bool gdSkip,
                                   bool avcFilterIdc3, bool firstRow);

// Moves the range boundaries of n >= 2 slice records by half a row of mbWidth towards the slowest
// task, when the fastest range is below its share of numMbs (60 % for two tasks down to 20 % for
// six and more) and the slowest is longer than half a row. The slowest and fastest are found by
// duration, the first found winning ties (slice 0 slower, slice 1 faster when all are equal).
void RuxH264EncBalanceSlices_(RuxH264EncSlice* slices, uint32_t n, uint32_t mbWidth,
                              uint32_t numMbs);

// The packet overhead in bits of the layer picture just coded by n tasks: the layer's
// packetOverheadBits for every packet. Every NAL unit but the tasks' last ones is a packet of its
// own; the last ones make one packet each, or, with aggregation, as many as their bytes fill
// buffers of the first task's maxSliceSize, plus one. 0, or 4 when that maxSliceSize is 0 (a
// buffer of no bytes was no buffer).
uint32_t RuxCalculatePacketOverhead_(const sqLyrData* layer, uint32_t n, bool aggregation,
                                     uint32_t* overheadBits);

// After a picture of temporal class 0 of a layer without reference layer and with a refresh
// period P: the refresh position advances by the macroblock count modulo P, and from it every
// P-th macroblock that was not coded intra is marked for intra coding in the next picture; all
// other marks are cleared. (No part of the encoder raises per-macroblock refresh requests yet, so
// the period alone sets marks.)
void RuxH264EncScheduleIntraRefresh_(sqLyrData* layer);
