#pragma once
// The dither noise table and the one entry through which every dithering YUV output kernel runs
// with its seeds drawn by the caller (module-internal: the kernels' other forms and the tests use
// it).

#include "RuxVideoCommonI420ToPacked.h"

#define RUX_VIDEO_DITHER_TABLE_SIZE 16384
#define RUX_VIDEO_DITHER_TABLE_REPEAT 16

// Noise values in -16..15, roughly normal around 0; the last 16 entries repeat the first 16 so
// that up to 16 consecutive reads from any start below the table size need no wrap test. Made by
// tools/make_dither_table.py.
extern const int16_t
    RuxVideoDitherNoiseTable[RUX_VIDEO_DITHER_TABLE_SIZE + RUX_VIDEO_DITHER_TABLE_REPEAT];

// Fills the three seed values (luma, U, V), each eight bytes read as a little-endian integer.
typedef void (*RuxVideoDitherDraw)(void* context, uint64_t values[3]);

enum RuxVideoPackedOutput
{
    RUX_VIDEO_PACKED_ABGR,
    RUX_VIDEO_PACKED_ARGB,
    RUX_VIDEO_PACKED_BGRA_BT709,
    RUX_VIDEO_PACKED_BGRA,
    RUX_VIDEO_PACKED_RGBA,
    RUX_VIDEO_PACKED_YUYV,
    RUX_VIDEO_PACKED_UYVY,
    RUX_VIDEO_PACKED_MATRIX,  // 32-bit pixels from a RuxVideoCommonYuvToRgbMatrix
};

// One call of a YUV 4:2:0 output kernel, its arguments as the public operations take them.
struct RuxVideoI420ToPackedJob
{
    RuxVideoPackedOutput output;
    const RuxVideoCommonYuvToRgbMatrix* matrix;  // RUX_VIDEO_PACKED_MATRIX only
    const uint8_t* y;
    size_t yPitch;
    const uint8_t* u;
    size_t uPitch;
    const uint8_t* v;
    size_t vPitch;
    uint8_t* dst;
    size_t dstPitch;
    size_t width, height;
    uint32_t ditherLevel;
};

// Runs a job; with a dither level above 0 it first calls draw once for the seeds (levels above 3
// dither as 3). The luma start is the first value AND 0x3FF8; the chroma starts are the others
// AND 0x3FFF for 32-bit pixels and AND 0x3FF8 for packed 4:2:2. Luma noise advances by the width
// rounded up to a multiple of 8 per row; chroma noise by width / 2 per chroma row for 32-bit
// pixels and by width / 2 rounded up to a multiple of 8 for packed 4:2:2.
void RuxVideoCommonI420ToPackedSeeded(const RuxVideoI420ToPackedJob* job, RuxVideoDitherDraw draw,
                                      void* context);
