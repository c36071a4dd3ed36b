#pragma once
// The SSE2 engine behind slots 8, 10, 12, 14, 16, 20 and 22 (module-internal). It gives the same
// bytes as the portable form for the same seeds: whole groups of 16 pixels go through 16-bit lanes,
// the columns after the last group through the portable arithmetic.

#include "RuxVideoCommonDither.h"

// As RuxVideoCommonI420ToPackedSeeded; the matrix output has no vector form and runs portably.
void RuxVideoCommonI420ToPackedSeededSse2(const RuxVideoI420ToPackedJob* job,
                                          RuxVideoDitherDraw draw, void* context);
// With the seeds from the random source, as the public forms draw them.
void RuxVideoCommonI420ToPackedSse2(const RuxVideoI420ToPackedJob* job);

// One slot's SSE2 form: the table's signature around the engine.
#define RUX_VIDEO_I420_TO_PACKED_SSE2(name, kind)                                                 \
    void RuxVideoCommon##name##Sse2(const uint8_t* y, size_t yPitch, const uint8_t* u,            \
                                    size_t uPitch, const uint8_t* v, size_t vPitch, uint8_t* dst, \
                                    size_t dstPitch, size_t width, size_t height,                 \
                                    uint32_t ditherLevel)                                         \
    {                                                                                             \
        const RuxVideoI420ToPackedJob job = {kind,   nullptr, y,          yPitch, u,              \
                                             uPitch, v,       vPitch,     dst,    dstPitch,       \
                                             width,  height,  ditherLevel};                       \
        RuxVideoCommonI420ToPackedSse2(&job);                                                     \
    }
