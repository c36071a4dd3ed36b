#pragma once
// RuxColor: red, green and blue bytes of the video windows, labels and texts.

#include "RuxTypes.h"

struct RuxColor
{
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

inline RuxColor* RuxColorConstruct(RuxColor* color, uint8_t red, uint8_t green, uint8_t blue)
{
    color->red = red;
    color->green = green;
    color->blue = blue;
    return color;
}
// Leaves the bytes as they are.
inline RuxColor* RuxColorConstructDefault(RuxColor* color)
{
    return color;
}
inline RuxColor* RuxColorConstructCopy(RuxColor* color, const RuxColor* other)
{
    *color = *other;
    return color;
}
inline RuxColor* RuxColorAssign(RuxColor* color, const RuxColor* other)
{
    *color = *other;
    return color;
}
inline void RuxColorDestruct(RuxColor*) {}
inline uint8_t RuxColorGetRed(const RuxColor* color)
{
    return color->red;
}
inline uint8_t RuxColorGetGreen(const RuxColor* color)
{
    return color->green;
}
inline uint8_t RuxColorGetBlue(const RuxColor* color)
{
    return color->blue;
}
