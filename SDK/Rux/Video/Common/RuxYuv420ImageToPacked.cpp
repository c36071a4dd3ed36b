/*
 * Converts a whole 4:2:0 image into packed pixels in a buffer the caller owns. The fixed-format
 * entry points only choose a kernel and its bytes per pixel, then hand both to Write, which checks
 * the pitch, takes the three planes apart and runs the kernel. The matrix variant goes through the
 * same steps itself, since its kernel takes an extra coefficient argument. No state is kept
 * between calls.
 */
#include "RuxYuv420ImageToPacked.h"

#include "RuxAssert.h"

namespace
{
uint8_t* Write(RuxVideoI420ToPackedKernel kernel, size_t bytesPerPixel, const RuxYuv420Image* image,
               uint8_t* buffer, size_t pitch, int32_t dither)
{
    const uint64_t width = RuxYuv420ImageGetWidth(image);
    // Checked before the kernel runs, so a refused call leaves the buffer as it was. A 640-pixel
    // row at 4 bytes needs 2560, and a pitch of 2559 is refused.
    if (pitch < bytesPerPixel * width)
        return nullptr;
    // A negative strength is no strength: it must not reach the kernel's level arithmetic.
    kernel(RuxYuv420ImageGetStartPixelY(image), RuxYuv420ImageGetPitchY(image),
           RuxYuv420ImageGetStartPixelU(image), RuxYuv420ImageGetPitchU(image),
           RuxYuv420ImageGetStartPixelV(image), RuxYuv420ImageGetPitchV(image), buffer, pitch,
           width, RuxYuv420ImageGetHeight(image), dither < 0 ? 0u : static_cast<uint32_t>(dither));
    return buffer;
}
}  // namespace

uint8_t* RuxYuv420ImageToARGB(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither)
{
    return Write(RuxVideoCommonI420ToArgbSse2, 4, image, buffer, pitch, dither);
}

uint8_t* RuxYuv420ImageToRgb32(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                               int32_t dither)
{
    // The kernel's name lists the bytes in memory order, 255 first and then B, G, R, so it differs
    // from the name of this function.
    return Write(RuxVideoCommonI420ToAbgrSse2, 4, image, buffer, pitch, dither);
}

uint8_t* RuxYuv420ImageToBGRA(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither)
{
    return Write(RuxVideoCommonI420ToBgraSse2, 4, image, buffer, pitch, dither);
}

uint8_t* RuxYuv420ImageToBGRA709(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                                 int32_t dither)
{
    return Write(RuxVideoCommonI420ToBgraBt709Sse2, 4, image, buffer, pitch, dither);
}

uint8_t* RuxYuv420ImageToRGBA(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither)
{
    return Write(RuxVideoCommonI420ToRgbaSse2, 4, image, buffer, pitch, dither);
}

uint8_t* RuxYuv420ImageToUYVY(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither)
{
    // Two pixels share one U and one V, four bytes for the pair, hence 2 bytes per pixel: 640
    // pixels need a pitch of 1280.
    return Write(RuxVideoCommonI420ToUyvySse2, 2, image, buffer, pitch, dither);
}

uint8_t* RuxYuv420ImageToYUYV(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                              int32_t dither)
{
    return Write(RuxVideoCommonI420ToYuyvSse2, 2, image, buffer, pitch, dither);
}

uint8_t* RuxYuv420ImageToBGRAWithMatrix(const RuxYuv420Image* image, uint8_t* buffer, size_t pitch,
                                        const RuxVideoCommonYuvToRgbMatrix* matrix, int32_t dither)
{
    const uint64_t width = RuxYuv420ImageGetWidth(image);
    if (pitch < 4 * width)
        return nullptr;
    // The matrix is handed to the kernel as it came, and a negative dither becomes 0 just as in
    // Write.
    RuxVideoCommonI420ToRgb32WithMatrix(
        RuxYuv420ImageGetStartPixelY(image), RuxYuv420ImageGetPitchY(image),
        RuxYuv420ImageGetStartPixelU(image), RuxYuv420ImageGetPitchU(image),
        RuxYuv420ImageGetStartPixelV(image), RuxYuv420ImageGetPitchV(image), buffer, pitch, width,
        RuxYuv420ImageGetHeight(image), matrix, dither < 0 ? 0u : static_cast<uint32_t>(dither));
    return buffer;
}
