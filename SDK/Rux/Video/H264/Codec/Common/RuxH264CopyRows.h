#pragma once
// Rows of a block copied with a fixed size per partition width (16, 8, 4, 2): a copy of a constant
// size is a few register moves, where a run-time length becomes a library call whose start-up
// costs more than the 16 bytes it copies.

#include <cstddef>
#include <cstdint>
#include <cstring>

template <uint32_t kWidth>
inline void RuxH264CopyRowsOf(const uint8_t* source, ptrdiff_t sourcePitch, uint8_t* destination,
                              ptrdiff_t destinationPitch, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y, source += sourcePitch, destination += destinationPitch)
        std::memcpy(destination, source, kWidth);
}

inline void RuxH264CopyRows(const uint8_t* source, ptrdiff_t sourcePitch, uint8_t* destination,
                            ptrdiff_t destinationPitch, uint32_t width, uint32_t height)
{
    switch (width)
    {
        case 16:
            return RuxH264CopyRowsOf<16>(source, sourcePitch, destination, destinationPitch,
                                         height);
        case 8:
            return RuxH264CopyRowsOf<8>(source, sourcePitch, destination, destinationPitch, height);
        case 4:
            return RuxH264CopyRowsOf<4>(source, sourcePitch, destination, destinationPitch, height);
        case 2:
            return RuxH264CopyRowsOf<2>(source, sourcePitch, destination, destinationPitch, height);
        default:
            for (uint32_t y = 0; y < height; ++y)
                std::memcpy(destination + y * destinationPitch, source + y * sourcePitch, width);
    }
}
