#pragma once
// The buffers of a decoder layer record, built when the layer activates a sequence parameter set:
// the inter-layer pictures (only while an upper layer is decoded on top of it), the macroblock
// records with their sample offsets, the availability maps, the frame list and the motion-vector
// limit tables.
//
// Ownership of what records of one layer index share (the frame list and the limit tables):
// ConstructBuffers makes a record their owner; CopyBuffers makes a record refer to its source's
// and, when the source owns them, moves that ownership to the copy, so the records the decoder
// keeps hold exactly one owner per layer index whichever record was built first. A quality layer
// refers to the frame list of the layer below and never frees it. A copy must be rebuilt (copied
// again) after its source was rebuilt before it is used.
//
// No lock: the decoder calls these under its mutex.

#include "RuxH264Decoder.h"

// Builds every buffer from the record's SPS (description, SPS and baseLayer/upperLayer must be
// set), releasing earlier buffers first. Null on failure, with nothing left and allocWidth as it
// was.
RuxH264SQLyrData* RuxH264SLyrDataConstructBuffers(RuxH264SQLyrData* layer, RuxAllocator* allocator);
// Gives the record the description and geometry of source, its own pictures, records and maps,
// and source's frame list and limit tables. Null on failure, as above.
RuxH264SQLyrData* RuxH264SLyrDataCopyBuffers(RuxH264SQLyrData* layer, RuxH264SQLyrData* source);
// Releases what the record owns and clears its buffer references; allocWidth and allocHeight stay.
// A null record is ignored.
void RuxH264SLyrDataDestructBuffers(RuxH264SQLyrData* layer);
// The residual pictures, their chroma marks and lock and the intra copy picture of a layer that
// has an upper layer, each missing one built at the record's size. False when one cannot be built
// (those made stay).
bool RuxH264SLyrDataConstructInterLayerPictures(RuxH264SQLyrData* layer);
