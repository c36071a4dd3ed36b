#pragma once
// Tile layout maker: places N video tiles (1 to 32) in a rectangular area. For N it picks one of a
// built-in set of layouts (square tiles of whole grid units, the largest first), fits the layout to
// the area within a bounded tolerance for squeezing or stretching the tiles, and answers one
// rectangle per tile. The first tiles are the preferred ones, which the chosen layout shows
// largest. It also proposes window sizes for which some layout fills the window without
// letterboxing.
//
// The maker caches one aspect-interval list per (N, last preferred index), built on first use by
// RuxLayoutMakerAdjustSize from the maker's allocator; a maker is therefore used by one thread at
// a time. RuxLayoutMakerDestruct frees the cache.

#include "RuxAllocator.h"
#include "RuxRect.h"
#include "RuxTypes.h"

#define RUX_LAYOUT_MAKER_MAX_TILES 32
#define RUX_LAYOUT_MAKER_CACHE_SLOTS 528  // (N, a) for N = 1..32, a = 0..N-1

// One closed range of window aspects W:H, bounded by a lower ray (x0, y0) and an upper ray
// (x1, y1); y1 = 0 means no upper bound. len0 and len1 are the rays' squared lengths.
struct RuxLayoutMakerInterval
{
    uint32_t x0;
    uint32_t y0;
    uint32_t x1;
    uint32_t y1;
    uint64_t len0;
    uint64_t len1;
};

struct RuxLayoutMaker
{
    int32_t tileWidth;  // natural aspect of one tile, e.g. 16 : 9
    int32_t tileHeight;
    uint32_t narrowTolerance;      // 100 - squeeze percentage (0 for 100 or more)
    uint32_t wideTolerance;        // 100 - stretch percentage (0 for 100 or more)
    uint8_t preferredShapeFilter;  // only layouts whose preferred tiles are the big ones
    uint8_t orientationFilter;     // honour the layouts' as-is / transposed flags
    uint8_t exactFitPreference;    // prefer layouts that fill the area exactly
    RuxAllocator* allocator;
    RuxLayoutMakerInterval* intervals[RUX_LAYOUT_MAKER_CACHE_SLOTS];
    uint32_t intervalCounts[RUX_LAYOUT_MAKER_CACHE_SLOTS];  // 0: not built yet
};

// Stores the seven options (squeeze and stretch as tolerances); every cache slot empty.
RuxLayoutMaker* RuxLayoutMakerConstruct(RuxLayoutMaker* maker, int32_t tileWidth,
                                        int32_t tileHeight, int32_t squeezePercent,
                                        int32_t stretchPercent, bool preferredShapeFilter,
                                        bool orientationFilter, bool exactFitPreference,
                                        RuxAllocator* allocator);
// Frees every built interval list.
void RuxLayoutMakerDestruct(RuxLayoutMaker* maker);

// Fills rects[0..numRects-1] with the tiles of the best layout for numRects tiles in a
// width x height area (origin 0, 0), and, when groups is not null, one group number per tile
// (0 for the first, rising by 1 where the tile size changes). numPreferred tiles (1..numRects;
// anything else means all) should be largest. False when no layout qualifies (no layouts for
// numRects, which is 0 or above 32); the outputs are then untouched.
bool RuxLayoutMakerGetLayout(RuxLayoutMaker* maker, uint32_t numRects, uint32_t numPreferred,
                             int32_t width, int32_t height, RuxRect* rects, int32_t* groups);

// Adjusts *width x *height towards a size some layout fills without letterboxing.
// keepWidth (wins when both are set) / keepHeight: keeps that dimension and changes the other to
// the aspect range closest to the reference size, within the minimum and maximum. Neither: moves
// the size onto the nearest aspect range, respecting the minimum only. Nothing happens for 0 or
// more than 32 tiles or when no layout qualifies.
void RuxLayoutMakerAdjustSize(RuxLayoutMaker* maker, uint32_t numRects, uint32_t numPreferred,
                              int32_t* width, int32_t* height, int32_t referenceWidth,
                              int32_t referenceHeight, int32_t minWidth, int32_t minHeight,
                              int32_t maxWidth, int32_t maxHeight, bool keepWidth, bool keepHeight);
