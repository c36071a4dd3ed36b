/*
 * Builds 4:2:0 planar images from raw pixel buffers, video frames and 24-bit BMP files. A
 * per-format constructor sizes the image and has a kernel write its planes; the general converter
 * finds a format in kFormats, lets ConvertRect crop, convert and turn the picture, then may reduce
 * and crop it again. The video frame constructors work out arguments for that converter, and the
 * BMP reader checks a file before passing its pixels to the 24BG constructor. A negative height
 * means the rows are read from the last stored one upwards, so its sign travels down to the
 * kernels. A null answer leaves the caller nothing to destruct.
 */
#include "RuxYuv420ImageFormats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RuxAssert.h"
#include "RuxMallocAllocator.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRgbToI420.h"

namespace
{
// Black in studio range and, below, colourless chroma. Fill hands them over along with the written
// rectangle because that rectangle can be empty: a 4:2:2 picture one pixel wide has no whole pair,
// so there is no written sample to spread.
constexpr uint8_t kEmptyLuma = 16;
constexpr uint8_t kEmptyChroma = 128;

// Widening to 64 bits first keeps the most negative height defined: -2147483648 becomes
// 2147483648, which fits the unsigned result, whereas a 32-bit abs would overflow.
uint32_t Magnitude(int32_t value)
{
    return static_cast<uint32_t>(std::abs(int64_t{value}));
}

// True for the two turns that swap width and height; 0 and 180 keep them.
bool Sideways(uint32_t rotation)
{
    return rotation == 90 || rotation == 270;
}

// Borrowed pointers and byte pitches in the order Y, U, V. They own nothing, so they are good only
// while the image they came from keeps its buffers.
struct Planes
{
    uint8_t* plane[3];
    size_t pitch[3];
};
// The brace order has to match the Y, U, V order that Fill and the kernels index by; swapping U
// and V here would swap colours in the formats converted through ConstructAndConvert.
Planes PlanesOf(const RuxYuv420Image* image)
{
    return {{RuxYuv420ImageGetStartPixelY(image), RuxYuv420ImageGetStartPixelU(image),
             RuxYuv420ImageGetStartPixelV(image)},
            {RuxYuv420ImageGetPitchY(image), RuxYuv420ImageGetPitchU(image),
             RuxYuv420ImageGetPitchV(image)}};
}

// Everything outside what the kernel wrote, taken from its nearest written sample.
void Fill(const Planes& p, uint32_t width, uint32_t height, RuxYuv420Written luma,
          RuxYuv420Written chroma)
{
    RuxYuv420FillUnwritten(p.plane[0], p.pitch[0], width, height, luma, kEmptyLuma);
    // Chroma rounds up so that an odd last column or row still has a sample: 5 x 3 luma gives 3 x
    // 2 chroma. Both chroma planes share the one written rectangle.
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    RuxYuv420FillUnwritten(p.plane[1], p.pitch[1], cw, ch, chroma, kEmptyChroma);
    RuxYuv420FillUnwritten(p.plane[2], p.pitch[2], cw, ch, chroma, kEmptyChroma);
}

// A 4:2:2 kernel converts pixel pairs, so an odd last column has no luma or chroma of its own.
void FillAfterPairs(const Planes& p, uint32_t width, uint32_t height)
{
    // At width 5 the kernel has written 4 luma columns and 2 of the 3 chroma columns, so the fifth
    // luma and third chroma column are filled. Rows are not paired this way, hence the full
    // height.
    Fill(p, width, height, {0, 0, width & ~1u, height}, {0, 0, width / 2, (height + 1) / 2});
}

// Constructs the |width| x |height| image and hands its planes, with those magnitudes, to convert;
// null (nothing constructed) when the image cannot be built.
template <typename Convert>
RuxYuv420Image* ConstructAndConvert(RuxYuv420Image* image, int32_t width, int32_t height,
                                    RuxAllocator* bufferAllocator, RuxAllocator* allocator,
                                    Convert convert)
{
    // The convert callbacks receive unsigned sizes, which have lost the sign of the height. A
    // callback whose kernel must read bottom-up therefore captures the signed height itself and
    // passes that on; the sign of the width is dropped for good.
    RUX_ASSERT(image != NULL);
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    if (!RuxYuv420ImageConstruct(image, w, h, bufferAllocator, allocator))
        return nullptr;
    // Conversion runs only once the planes exist and has no way to report failure, so from here on
    // the image is constructed and belongs to the caller.
    convert(PlanesOf(image), w, h);
    return image;
}

// The RGB kernels write the image extended to even size, so nothing stays unwritten.
RuxYuv420Image* ConvertPacked(RuxYuv420Image* image, RuxVideoPackedToI420Kernel kernel, bool pairs,
                              const uint8_t* data, int32_t pitch, int32_t width, int32_t height,
                              RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    // The pairs flag marks 4:2:2 kernels, whose odd last column must be filled afterwards.
    return ConstructAndConvert(image, width, height, bufferAllocator, allocator,
                               [&](const Planes& p, uint32_t w, uint32_t h)
                               {
                                   // The kernel is skipped for an empty picture, so data is not
                                   // read then. Note that it gets the magnitude of the width but
                                   // the signed height.
                                   if (w != 0 && h != 0)
                                       kernel(p.plane[0], p.pitch[0], p.plane[1], p.pitch[1],
                                              p.plane[2], p.pitch[2], data, pitch, w, height);
                                   if (pairs || w == 0 || h == 0)
                                       FillAfterPairs(p, w, h);
                               });
}
}  // namespace

// ---- Per-format constructors ----

#define RUX_YUV420_PACKED_MEMBER(member, kernel, pairs)                                           \
    RuxYuv420Image* RuxYuv420ImageConstructFrom##member(                                          \
        RuxYuv420Image* image, const uint8_t* data, int32_t pitch, int32_t width, int32_t height, \
        RuxAllocator* bufferAllocator, RuxAllocator* allocator)                                   \
    {                                                                                             \
        return ConvertPacked(image, kernel, pairs, data, pitch, width, height, bufferAllocator,   \
                             allocator);                                                          \
    }

// Each line defines one public constructor. Several names share a kernel because their bytes are
// handled alike: YUYV with YUY2, UYVY with 2vuy, and BGRA with BYR2. The last argument must be
// true exactly for the 4:2:2 kernels; false there would leave the odd last column unwritten.
RUX_YUV420_PACKED_MEMBER(YUYV, RuxVideoCommonYuyvToI420, true)
RUX_YUV420_PACKED_MEMBER(YUY2, RuxVideoCommonYuyvToI420, true)
RUX_YUV420_PACKED_MEMBER(UYVY, RuxVideoCommonUyvyToI420, true)
RUX_YUV420_PACKED_MEMBER(2vuy, RuxVideoCommonUyvyToI420, true)
RUX_YUV420_PACKED_MEMBER(SignedYUYV, RuxVideoCommonSignedYuyvToI420Sse2, true)
RUX_YUV420_PACKED_MEMBER(BGRA, RuxVideoCommonBgraToI420Sse2, false)
RUX_YUV420_PACKED_MEMBER(BYR2, RuxVideoCommonBgraToI420Sse2, false)
RUX_YUV420_PACKED_MEMBER(RGBA, RuxVideoCommonRgbaToI420Sse2, false)
RUX_YUV420_PACKED_MEMBER(ARGB, RuxVideoCommonArgbToI420Sse2, false)
RUX_YUV420_PACKED_MEMBER(ABGR, RuxVideoCommonAbgrToI420Sse2, false)
RUX_YUV420_PACKED_MEMBER(BGRA709, RuxVideoCommonBgraToI420Bt709Sse2, false)
RUX_YUV420_PACKED_MEMBER(Raw, RuxVideoCommonRgb24ToI420Sse2, false)
RUX_YUV420_PACKED_MEMBER(24BG, RuxVideoCommonBgr24ToI420Sse2, false)

RuxYuv420Image* RuxYuv420ImageConstructFromYUY2Rotated(RuxYuv420Image* image, const uint8_t* data,
                                                       int32_t pitch, int32_t width, int32_t height,
                                                       uint32_t rotation,
                                                       RuxAllocator* bufferAllocator,
                                                       RuxAllocator* allocator)
{
    // Works in two steps, an upright conversion into a temporary image and then a planar rotation
    // into the caller's. Without a turn the temporary is skipped.
    RUX_ASSERT(image != NULL);
    if (rotation == 0)
        return RuxYuv420ImageConstructFromYUY2(image, data, pitch, width, height, bufferAllocator,
                                               allocator);
    // The rotating kernel's pair layout after a turn is served by the planar rotation.
    RuxYuv420Image upright;
    // The upright conversion already takes care of a negative height, which is why the rotation
    // below is given magnitudes; passing the sign again would flip the picture twice.
    if (!RuxYuv420ImageConstructFromYUY2(&upright, data, pitch, width, height, bufferAllocator,
                                         allocator))
        return nullptr;
    RuxYuv420Image* result = RuxYuv420ImageConstructFromPlanesRotated(
        image, RuxYuv420ImageGetStartPixelY(&upright),
        static_cast<int32_t>(RuxYuv420ImageGetPitchY(&upright)),
        RuxYuv420ImageGetStartPixelU(&upright),
        static_cast<int32_t>(RuxYuv420ImageGetPitchU(&upright)),
        RuxYuv420ImageGetStartPixelV(&upright),
        static_cast<int32_t>(RuxYuv420ImageGetPitchV(&upright)),
        static_cast<int32_t>(Magnitude(width)), static_cast<int32_t>(Magnitude(height)), rotation,
        bufferAllocator, allocator);
    // The temporary is released whether or not the rotation succeeded, and result is null in the
    // failing case. It must outlive the rotation, which reads straight from its planes.
    RuxYuv420ImageDestruct(&upright);
    return result;
}

// Takes the signed height to its converter like the packed formats, but runs the pair fill only
// for an empty picture, where the converter is not called.
RuxYuv420Image* RuxYuv420ImageConstructFromBYR1(RuxYuv420Image* image, const uint8_t* data,
                                                int32_t pitch, int32_t width, int32_t height,
                                                RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator)
{
    return ConstructAndConvert(image, width, height, bufferAllocator, allocator,
                               [&](const Planes& p, uint32_t w, uint32_t h)
                               {
                                   if (w != 0 && h != 0)
                                       RuxYuv420ConvertBayerBggr(p.plane[0], p.pitch[0], p.plane[1],
                                                                 p.pitch[1], p.plane[2], p.pitch[2],
                                                                 data, pitch, w, height);
                                   else
                                       FillAfterPairs(p, w, h);
                               });
}

// An unrotated case of the rotating constructor, so both paths share one conversion. The single
// pitch serves the luma rows and the interleaved chroma rows alike, since a chroma row holds half
// as many pairs of two bytes.
RuxYuv420Image* RuxYuv420ImageConstructFromNV12(RuxYuv420Image* image, const uint8_t* y,
                                                const uint8_t* uv, int32_t pitch, int32_t width,
                                                int32_t height, RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator)
{
    return RuxYuv420ImageConstructFromNv12Rotated(image, y, uv, pitch, width, height, 0,
                                                  bufferAllocator, allocator);
}

// Same route as NV12 with the chroma bytes in the order V, U; passing such data to the NV12
// constructor would exchange the two colour planes.
RuxYuv420Image* RuxYuv420ImageConstructFromNV21(RuxYuv420Image* image, const uint8_t* y,
                                                const uint8_t* vu, int32_t pitch, int32_t width,
                                                int32_t height, RuxAllocator* bufferAllocator,
                                                RuxAllocator* allocator)
{
    return RuxYuv420ImageConstructFromNv21Rotated(image, y, vu, pitch, width, height, 0,
                                                  bufferAllocator, allocator);
}

namespace
{
// The common signature of the NV12 and NV21 mirroring converters: three destination planes with
// pitches, then luma, interleaved chroma, their shared pitch, width magnitude and signed height.
typedef void (*MirroredConverter)(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t,
                                  const uint8_t*, const uint8_t*, int32_t, uint32_t, int32_t);

// Unlike ConvertPacked this calls the converter for an empty picture too, so a converter passed in
// has to cope with a width or height of 0.
RuxYuv420Image* Mirrored(RuxYuv420Image* image, MirroredConverter convert, const uint8_t* y,
                         const uint8_t* pairs, int32_t pitch, int32_t width, int32_t height,
                         RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    return ConstructAndConvert(image, width, height, bufferAllocator, allocator,
                               [&](const Planes& p, uint32_t w, uint32_t)
                               {
                                   convert(p.plane[0], p.pitch[0], p.plane[1], p.pitch[1],
                                           p.plane[2], p.pitch[2], y, pairs, pitch, w, height);
                               });
}
}  // namespace

// Differs from the NV21 variant below only in the converter it picks, which decides which byte of
// a chroma pair goes to U.
RuxYuv420Image* RuxYuv420ImageConstructFromNV12Mirrored(RuxYuv420Image* image, const uint8_t* y,
                                                        const uint8_t* uv, int32_t pitch,
                                                        int32_t width, int32_t height,
                                                        RuxAllocator* bufferAllocator,
                                                        RuxAllocator* allocator)
{
    return Mirrored(image, RuxYuv420ConvertNv12Mirrored, y, uv, pitch, width, height,
                    bufferAllocator, allocator);
}

RuxYuv420Image* RuxYuv420ImageConstructFromNV21Mirrored(RuxYuv420Image* image, const uint8_t* y,
                                                        const uint8_t* vu, int32_t pitch,
                                                        int32_t width, int32_t height,
                                                        RuxAllocator* bufferAllocator,
                                                        RuxAllocator* allocator)
{
    return Mirrored(image, RuxYuv420ConvertNv21Mirrored, y, vu, pitch, width, height,
                    bufferAllocator, allocator);
}

// Each source plane brings its own pitch, so the three may come from unrelated buffers. Source
// chroma has full height in 4:2:2 and has to shrink to half the rows; the signed height goes to
// the converter so that it can also read bottom-up.
RuxYuv420Image* RuxYuv420ImageConstructFromI422Planes(RuxYuv420Image* image, const uint8_t* y,
                                                      int32_t yPitch, const uint8_t* u,
                                                      int32_t uPitch, const uint8_t* v,
                                                      int32_t vPitch, int32_t width, int32_t height,
                                                      RuxAllocator* bufferAllocator,
                                                      RuxAllocator* allocator)
{
    return ConstructAndConvert(image, width, height, bufferAllocator, allocator,
                               [&](const Planes& p, uint32_t w, uint32_t)
                               {
                                   RuxYuv420ConvertI422(y, yPitch, u, uPitch, v, vPitch, p.plane[0],
                                                        p.pitch[0], p.plane[1], p.pitch[1],
                                                        p.plane[2], p.pitch[2], w, height);
                               });
}

RuxYuv420Image* RuxYuv420ImageConstructFromI422Buffer(RuxYuv420Image* image, const uint8_t* data,
                                                      int32_t width, int32_t height,
                                                      RuxAllocator* bufferAllocator,
                                                      RuxAllocator* allocator)
{
    // The area is computed in size_t so that large pictures do not overflow 32 bits. The planes
    // lie back to back without row padding: for 640 x 480, U starts at 307200 and V at 460800,
    // each with a pitch of 320.
    const size_t area = size_t{Magnitude(width)} * Magnitude(height);
    const auto pitch = static_cast<int32_t>(Magnitude(width));
    return RuxYuv420ImageConstructFromI422Planes(image, data, pitch, data + area, pitch / 2,
                                                 data + area + area / 2, pitch / 2, width, height,
                                                 bufferAllocator, allocator);
}

// The planes are already 4:2:0, so no chroma rows are merged; the converter gets the source planes
// first and the new image's planes after them, the reverse of the mirrored NV12 order.
RuxYuv420Image* RuxYuv420ImageConstructFromI420PlanesMirrored(
    RuxYuv420Image* image, const uint8_t* y, int32_t yPitch, const uint8_t* u, int32_t uPitch,
    const uint8_t* v, int32_t vPitch, int32_t width, int32_t height, RuxAllocator* bufferAllocator,
    RuxAllocator* allocator)
{
    return ConstructAndConvert(image, width, height, bufferAllocator, allocator,
                               [&](const Planes& p, uint32_t w, uint32_t)
                               {
                                   RuxYuv420ConvertI420Mirrored(
                                       y, yPitch, u, uPitch, v, vPitch, p.plane[0], p.pitch[0],
                                       p.plane[1], p.pitch[1], p.plane[2], p.pitch[2], w, height);
                               });
}

// ---- General converter ----

namespace
{
// Decides how ConvertRect finds a rectangle in the data. With kShared the data pointer is a
// RuxYuv420Image, not pixels; the planar and semi-planar layouts locate chroma behind the luma in
// one buffer; kPacked has a single run of rows.
enum class Layout
{
    kShared,
    kPlanar,
    kSemiPlanar,
    kPacked,
};

// Matches the constructors made by the macro, so they can sit in the table. The three integers are
// pitch in bytes, width and signed height.
typedef RuxYuv420Image* (*PackedMember)(RuxYuv420Image*, const uint8_t*, int32_t, int32_t, int32_t,
                                        RuxAllocator*, RuxAllocator*);
// The same arguments with the rotation in degrees after the height, for formats that convert and
// turn in one call.
typedef RuxYuv420Image* (*RotatingMember)(RuxYuv420Image*, const uint8_t*, int32_t, int32_t,
                                          int32_t, uint32_t, RuxAllocator*, RuxAllocator*);

// One row of the format table. The plain member must be set for packed layouts, since ConvertRect
// calls it unchecked; a null rotating member makes it convert upright first and then turn the
// planes.
struct Format
{
    const char* code;
    Layout layout;
    uint32_t bytesPerPixel;  // packed layouts
    bool pairs;              // 4:2:2: crop x rounded down to even
    bool vFirst;             // semi-planar
    PackedMember plain;
    RotatingMember rotating;
};

// Lookup takes the first match by exact code, and aliases such as YUY2 and yuvs simply repeat
// their members. A new packed 4:2:2 entry needs the pairs flag, or a crop at an odd x would start
// in the middle of a pair and mix up luma and chroma.
const Format kFormats[] = {
    {"*420", Layout::kShared, 0, false, false, nullptr, nullptr},
    {"I420", Layout::kPlanar, 0, false, false, nullptr, nullptr},
    {"YU12", Layout::kPlanar, 0, false, false, nullptr, nullptr},
    {"NV12", Layout::kSemiPlanar, 0, false, false, nullptr, nullptr},
    {"420f", Layout::kSemiPlanar, 0, false, false, nullptr, nullptr},
    {"420v", Layout::kSemiPlanar, 0, false, false, nullptr, nullptr},
    {"NV21", Layout::kSemiPlanar, 0, false, true, nullptr, nullptr},
    {"YUYV", Layout::kPacked, 2, true, false, RuxYuv420ImageConstructFromYUYV, nullptr},
    {"YUY2", Layout::kPacked, 2, true, false, RuxYuv420ImageConstructFromYUY2,
     RuxYuv420ImageConstructFromYUY2Rotated},
    {"yuvs", Layout::kPacked, 2, true, false, RuxYuv420ImageConstructFromYUY2,
     RuxYuv420ImageConstructFromYUY2Rotated},
    {"UYVY", Layout::kPacked, 2, true, false, RuxYuv420ImageConstructFromUYVY,
     RuxYuv420ImageConstructFromUyvyRotated},
    {"HDYC", Layout::kPacked, 2, true, false, RuxYuv420ImageConstructFromUYVY,
     RuxYuv420ImageConstructFromUyvyRotated},
    {"2vuy", Layout::kPacked, 2, true, false, RuxYuv420ImageConstructFrom2vuy,
     RuxYuv420ImageConstructFrom2vuyRotated},
    {"BGRA", Layout::kPacked, 4, false, false, RuxYuv420ImageConstructFromBGRA, nullptr},
    {"RGBA", Layout::kPacked, 4, false, false, RuxYuv420ImageConstructFromRGBA, nullptr},
    {"ARGB", Layout::kPacked, 4, false, false, RuxYuv420ImageConstructFromARGB, nullptr},
    {"BYR2", Layout::kPacked, 4, false, false, RuxYuv420ImageConstructFromBYR2, nullptr},
    {"BYR1", Layout::kPacked, 4, false, false, RuxYuv420ImageConstructFromBYR1, nullptr},
    {"raw ", Layout::kPacked, 3, false, false, RuxYuv420ImageConstructFromRaw, nullptr},
    {"24BG", Layout::kPacked, 3, false, false, RuxYuv420ImageConstructFrom24BG, nullptr},
    {"M420", Layout::kPacked, 3, false, false, RuxYuv420ImageConstructFromM420, nullptr},
};

const Format* FindFormat(const RuxMediaFormat* format)
{
    // The zeroed buffer gives a shorter text defined bytes to compare. Five bytes cover the four
    // characters and the terminator, so a longer text with the same beginning does not match, and
    // the trailing space in "raw " counts.
    char text[16] = {};
    RuxMediaFormatGetCStr(format, text);
    for (const Format& f : kFormats)
        if (std::memcmp(f.code, text, 5) == 0)
            return &f;
    // An unknown format is reported as null and turned into a failed construction by the caller.
    return nullptr;
}

// Places one axis of the crop rectangle; false when it does not fit.
bool Place(int32_t& origin, int32_t size, uint32_t extent)
{
    // A negative origin asks for centring and is replaced in place: size 320 in extent 640 gives
    // 160, and an odd remainder rounds down, so 2 in 5 gives 1. The size must not be negative,
    // because the cast would make it huge.
    if (origin < 0)
    {
        if (static_cast<uint32_t>(size) > extent)
            return false;
        origin = static_cast<int32_t>((extent - static_cast<uint32_t>(size)) / 2);
        return true;
    }
    // The 64-bit sum cannot overflow for large origins. Touching the far edge is allowed: origin
    // 320 with size 320 fits an extent of 640, origin 321 does not.
    return int64_t{origin} + size <= int64_t{extent};
}

// Sends an upright rectangle through the plain plane constructor and a turned one through the
// rotating one. The height may be negative in both cases.
RuxYuv420Image* Planar(RuxYuv420Image* image, const uint8_t* y, int32_t yPitch, const uint8_t* u,
                       int32_t uPitch, const uint8_t* v, int32_t vPitch, int32_t width,
                       int32_t height, uint32_t rotation, RuxAllocator* bufferAllocator,
                       RuxAllocator* allocator)
{
    if (rotation == 0)
        return RuxYuv420ImageConstructFromPlaneData(image, y, yPitch, u, uPitch, v, vPitch, width,
                                                    height, bufferAllocator, allocator);
    return RuxYuv420ImageConstructFromPlanesRotated(image, y, yPitch, u, uPitch, v, vPitch, width,
                                                    height, rotation, bufferAllocator, allocator);
}

// The picture's rectangle, upright and rotated, before any reduction.
RuxYuv420Image* ConvertRect(RuxYuv420Image* image, const Format& f, const void* data,
                            uint32_t pitch, int32_t width, int32_t height, int32_t cropWidth,
                            int32_t cropHeight, int32_t x, int32_t y, uint32_t percentage,
                            uint32_t rotation, RuxAllocator* bufferAllocator,
                            RuxAllocator* allocator)
{
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    // Chroma has one sample per two luma columns and rows, so a crop origin rounds down to even to
    // keep both aligned: (5, 7) becomes (4, 6). Rounding up could push the rectangle past the far
    // edge.
    const int32_t evenX = x & ~1, evenY = y & ~1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (f.layout)
    {
        case Layout::kShared:
        {
            // The pitch argument plays no part in this layout; the source image supplies its own
            // pitches.
            const auto* source = static_cast<const RuxYuv420Image*>(data);
            // This path copies handles rather than pixels, so the result shares its planes with
            // the source and must be made exclusive before anyone writes to it. A request that
            // will be reduced, cropped or turned takes the path below instead.
            if (percentage == 100 && height == cropHeight && width == cropWidth && rotation == 0)
                return RuxYuv420ImageConstructCopy(image, source);
            // Each plane with its own pitch: an image assembled from separate planes may have U
            // and V pitches that differ.
            const auto yPitch = static_cast<int32_t>(RuxYuv420ImageGetPitchY(source));
            const auto uPitch = static_cast<int32_t>(RuxYuv420ImageGetPitchU(source));
            const auto vPitch = static_cast<int32_t>(RuxYuv420ImageGetPitchV(source));
            // The even origin halves exactly, so the chroma rectangle starts at the sample
            // covering the first luma pixel.
            const size_t row = size_t(evenY / 2), column = size_t(evenX / 2);
            return Planar(image,
                          RuxYuv420ImageGetStartPixelY(source) + size_t(evenY) * yPitch + evenX,
                          yPitch, RuxYuv420ImageGetStartPixelU(source) + row * uPitch + column,
                          uPitch, RuxYuv420ImageGetStartPixelV(source) + row * vPitch + column,
                          vPitch, cropWidth, cropHeight, rotation, bufferAllocator, allocator);
        }
        case Layout::kPlanar:
        {
            // For 640 x 480 with a pitch of 640, U starts at 307200 and V a quarter of the area
            // later, at 384000. A crop origin of (10, 6) adds 3 * 320 + 5 = 965 to both.
            const size_t area = size_t{w} * h;
            const int32_t cPitch = static_cast<int32_t>(pitch / 2);
            const size_t chroma = size_t(evenY / 2) * cPitch + evenX / 2;
            return Planar(image, bytes + size_t(evenY) * pitch + evenX, static_cast<int32_t>(pitch),
                          bytes + area + chroma, cPitch, bytes + area + area / 4 + chroma, cPitch,
                          cropWidth, cropHeight, rotation, bufferAllocator, allocator);
        }
        case Layout::kSemiPlanar:
        {
            const uint8_t* luma = bytes + size_t(evenY) * pitch + evenX;
            // Chroma starts after h luma rows. One chroma row of pitch bytes serves two luma rows,
            // hence half a pitch per luma row, and a pair of two bytes serves two columns, hence
            // evenX unhalved. At pitch 640, height 480 and origin (10, 6) the offset is 307200 +
            // 1920 + 10 = 309130.
            const uint8_t* pairs = bytes + size_t{pitch} * h + size_t(pitch / 2) * evenY + evenX;
            const auto p = static_cast<int32_t>(pitch);
            return f.vFirst
                       ? RuxYuv420ImageConstructFromNv21Rotated(image, luma, pairs, p, cropWidth,
                                                                cropHeight, rotation,
                                                                bufferAllocator, allocator)
                       : RuxYuv420ImageConstructFromNv12Rotated(image, luma, pairs, p, cropWidth,
                                                                cropHeight, rotation,
                                                                bufferAllocator, allocator);
        }
        // Packed formats leave the switch and are handled below, where one calculation fits them.
        case Layout::kPacked:
            break;
    }
    // M420 is recognised by its constructor. It is accepted only as a whole picture, so both
    // origins are 0 and its table value for bytes per pixel has no effect on the address; its
    // pitch goes on unscaled.
    const bool m420 = f.plain == RuxYuv420ImageConstructFromM420;
    // Its rows interleave luma and chroma, so no offset arithmetic finds a rectangle inside it.
    if (m420 && (x != 0 || y != 0 || Magnitude(cropWidth) != w || Magnitude(cropHeight) != h))
        return nullptr;
    // Two 4:2:2 pixels share four bytes, so x = 5 starts at pixel 4, byte 8. The row needs no
    // rounding, because each packed row carries its own chroma.
    const int32_t left = f.pairs ? evenX : x;
    // For packed layouts the incoming pitch counts pixels, not bytes: a pitch of 640 in BGRA
    // becomes 2560 bytes per row.
    const size_t rowBytes = size_t{pitch} * f.bytesPerPixel;
    const uint8_t* origin = bytes + size_t(left) * f.bytesPerPixel + size_t(y) * rowBytes;
    const auto rowPitch = static_cast<int32_t>(m420 ? pitch : rowBytes);
    if (rotation == 0)
        return f.plain(image, origin, rowPitch, cropWidth, cropHeight, bufferAllocator, allocator);
    // A direct rotating member saves the temporary image that the remaining formats need.
    if (f.rotating)
        return f.rotating(image, origin, rowPitch, cropWidth, cropHeight, rotation, bufferAllocator,
                          allocator);
    RuxYuv420Image upright;
    if (!f.plain(&upright, origin, rowPitch, cropWidth, cropHeight, bufferAllocator, allocator))
        return nullptr;
    // Sizes come from the upright image, where they are already positive and any bottom-up order
    // has been resolved, so the rotation sees an ordinary top-down picture.
    RuxYuv420Image* result = RuxYuv420ImageConstructFromPlanesRotated(
        image, RuxYuv420ImageGetStartPixelY(&upright),
        static_cast<int32_t>(RuxYuv420ImageGetPitchY(&upright)),
        RuxYuv420ImageGetStartPixelU(&upright),
        static_cast<int32_t>(RuxYuv420ImageGetPitchU(&upright)),
        RuxYuv420ImageGetStartPixelV(&upright),
        static_cast<int32_t>(RuxYuv420ImageGetPitchV(&upright)),
        static_cast<int32_t>(RuxYuv420ImageGetWidth(&upright)),
        static_cast<int32_t>(RuxYuv420ImageGetHeight(&upright)), rotation, bufferAllocator,
        allocator);
    RuxYuv420ImageDestruct(&upright);
    return result;
}
}  // namespace

// The crop is given in the picture as seen, before any turn. The order is fixed: place the crop,
// convert and turn, reduce, then trim to the output size. Arguments are checked before the image
// is constructed, so those early returns need no cleanup.
RuxYuv420Image* RuxYuv420ImageConstructUsingMediaFormatEx(
    RuxYuv420Image* image, const RuxMediaFormat* format, const void* data, uint32_t pitch,
    int32_t width, int32_t height, int32_t cropWidth, int32_t cropHeight, int32_t cropX,
    int32_t cropY, int32_t percentage, int32_t outputWidth, int32_t outputHeight, uint32_t rotation,
    RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    const Format* f = FindFormat(format);
    const uint32_t w = Magnitude(width), h = Magnitude(height);
    // Negative sizes are refused before Place runs, since it relies on that. Place also replaces
    // negative origins, so both are real positions from here on.
    if (cropHeight < 0 || cropWidth < 0 || !Place(cropX, cropWidth, w) ||
        !Place(cropY, cropHeight, h))
        return nullptr;
    // In a 480-row bottom-up picture, a crop of 100 rows at 10 covers stored rows 370 to 469, so
    // cropY becomes 480 - 100 - 10 = 370. This must use the positive cropHeight, which is why the
    // negation comes last.
    if (height < 0)
    {
        // The same rectangle counted in stored rows, read from its last stored row upwards.
        cropY = static_cast<int32_t>(h) - cropHeight - cropY;
        cropHeight = -cropHeight;
    }
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return nullptr;
    if (percentage != 100 && percentage != 75 && percentage != 50 && percentage != 25)
        return nullptr;
    if (!f)
        return nullptr;
    if (!ConvertRect(image, *f, data, pitch, width, height, cropWidth, cropHeight, cropX, cropY,
                     static_cast<uint32_t>(percentage), rotation, bufferAllocator, allocator))
        return nullptr;
    // At full size the crop is already the result, so the output size is ignored.
    if (percentage == 100)
        return image;
    // Read after the turn, so these are the rotated sizes. The reduced size rounds down: 75
    // percent of 101 is 75.
    const uint64_t rw = RuxYuv420ImageGetWidth(image), rh = RuxYuv420ImageGetHeight(image);
    RuxYuv420Image reduced;
    // The reduction needs a second image because it reads the first one's planes while writing. If
    // it fails, the converted image must be destructed here, as the caller will see only null.
    if (!RuxYuv420ImageConstructFromPlanarBuffers(
            &reduced, static_cast<int32_t>(rw * percentage / 100),
            static_cast<int32_t>(rh * percentage / 100), RuxYuv420ImageGetStartPixelY(image),
            static_cast<int32_t>(RuxYuv420ImageGetPitchY(image)),
            RuxYuv420ImageGetStartPixelU(image),
            static_cast<int32_t>(RuxYuv420ImageGetPitchU(image)),
            RuxYuv420ImageGetStartPixelV(image),
            static_cast<int32_t>(RuxYuv420ImageGetPitchV(image)), static_cast<int32_t>(rw),
            static_cast<int32_t>(rh), bufferAllocator, allocator))
    {
        RuxYuv420ImageDestruct(image);
        return nullptr;
    }
    // Assignment makes the caller's image share the reduced planes, so destructing the temporary
    // handle afterwards does not take them away.
    RuxYuv420ImageAssign(image, &reduced);
    RuxYuv420ImageDestruct(&reduced);
    // The output size is given in the picture's own orientation.
    const int32_t cropW = Sideways(rotation) ? outputHeight : outputWidth;
    // After a 90 or 270 degree turn the axes are exchanged: an output of 320 x 180 is cut as 180
    // wide and 320 high. The origins of -1 centre the cut.
    const int32_t cropH = Sideways(rotation) ? outputWidth : outputHeight;
    // Negative sizes must be caught before the casts, which would turn them into huge unsigned
    // values. The crop itself fails if the output exceeds the reduced image.
    if (cropW < 0 || cropH < 0 ||
        !RuxYuv420ImageCrop(image, static_cast<uint64_t>(cropW), static_cast<uint64_t>(cropH), -1,
                            -1))
    {
        RuxYuv420ImageDestruct(image);
        return nullptr;
    }
    return image;
}

RuxYuv420Image* RuxYuv420ImageConstructUsingMediaFormat(
    RuxYuv420Image* image, const RuxMediaFormat* format, const void* data, uint32_t pitch,
    int32_t width, int32_t height, RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    // The crop takes magnitudes because negative crop sizes are refused, while the signed height
    // still goes through to request bottom-up reading.
    const auto w = static_cast<int32_t>(Magnitude(width)),
               h = static_cast<int32_t>(Magnitude(height));
    return RuxYuv420ImageConstructUsingMediaFormatEx(image, format, data, pitch, width, height, w,
                                                     h, 0, 0, 100, 0, 0, 0, bufferAllocator,
                                                     allocator);
}

RuxYuv420Image* RuxYuv420ImageConstructUsingMediaFormatCropped(
    RuxYuv420Image* image, const RuxMediaFormat* format, const void* data, uint32_t pitch,
    int32_t width, int32_t height, int32_t cropWidth, int32_t cropHeight, int32_t cropX,
    int32_t cropY, RuxAllocator* bufferAllocator, RuxAllocator* allocator)
{
    // Full size and no turn, so the crop size is also the size of the result.
    return RuxYuv420ImageConstructUsingMediaFormatEx(image, format, data, pitch, width, height,
                                                     cropWidth, cropHeight, cropX, cropY, 100, 0, 0,
                                                     0, bufferAllocator, allocator);
}

RuxYuv420Image* RuxYuv420ImageConstructUsingMediaFormatTransformed(
    RuxYuv420Image* image, const RuxMediaFormat* format, const void* data, uint32_t pitch,
    int32_t width, int32_t height, int32_t cropWidth, int32_t cropHeight, int32_t cropX,
    int32_t cropY, int32_t percentage, uint32_t rotation, RuxAllocator* bufferAllocator,
    RuxAllocator* allocator)
{
    return RuxYuv420ImageConstructUsingMediaFormatEx(
        image, format, data, pitch, width, height, cropWidth, cropHeight, cropX, cropY, percentage,
        0, 0, rotation, bufferAllocator, allocator);
}

RuxYuv420Image* RuxYuv420ImageConstructFromVideoFrame(RuxYuv420Image* image,
                                                      const RuxVideoFrame* frame,
                                                      RuxAllocator* allocator)
{
    // The frame's rows are taken as unpadded, with the width as the pitch. Pixel buffers come from
    // the default malloc allocator; the caller's allocator is passed separately as the second one.
    const int32_t width = RuxVideoFrameGetWidth(frame), height = RuxVideoFrameGetHeight(frame);
    const uint32_t w = Magnitude(width);
    return RuxYuv420ImageConstructUsingMediaFormatEx(
        image, RuxVideoFrameGetFormat(frame), RuxVideoFrameGetData(frame), w, width, height,
        static_cast<int32_t>(w), static_cast<int32_t>(Magnitude(height)), 0, 0, 100, 0, 0,
        RuxVideoFrameGetRotation(frame), RuxMallocAllocatorGetDefault(), allocator);
}

RuxYuv420Image* RuxYuv420ImageConstructScaledFromVideoFrame(
    RuxYuv420Image* image, const RuxVideoFrame* frame, int32_t outputWidth, int32_t outputHeight,
    uint32_t extraRotation, RuxAllocator* allocator)
{
    const int32_t width = RuxVideoFrameGetWidth(frame), height = RuxVideoFrameGetHeight(frame);
    const int64_t frameW = Magnitude(width), frameH = Magnitude(height);
    // An output side of 0 stands for the frame's own side. Sides must be even and no larger than
    // the frame's, as this function only shrinks; they are compared before any turn.
    const int64_t ow = outputWidth == 0 ? frameW : outputWidth;
    const int64_t oh = outputHeight == 0 ? frameH : outputHeight;
    if (ow < 0 || oh < 0 || (ow & 1) || (oh & 1) || ow > frameW || oh > frameH)
        return nullptr;
    // The 75 percent step needs sides that survive it exactly. A multiple of 6 times 4/3 is a
    // whole multiple of 8, and 75 percent of it gives back the same even number: 642 becomes 856
    // and then 642 again.
    const auto roundUpTo6 = [](int64_t n) { return (n + 5) / 6 * 6; };
    int32_t percentage = 100;
    int64_t rectW = ow, rectH = oh;
    // The strongest reduction whose source rectangle still fits the frame wins, so the largest
    // part of the picture is kept. A 1280 x 720 frame to 640 x 480 cannot halve, as 960 rows are
    // too many, so it takes 856 x 640 at 75 percent, reduces to 642 x 480 and trims to 640 x 480.
    // If nothing fits, the middle is cut out at full size.
    if (frameW >= 4 * ow && frameH >= 4 * oh)
        percentage = 25, rectW = 4 * ow, rectH = 4 * oh;
    else if (frameW >= 2 * ow && frameH >= 2 * oh)
        percentage = 50, rectW = 2 * ow, rectH = 2 * oh;
    else if (frameH >= roundUpTo6(oh) / 3 * 4 && frameW >= roundUpTo6(ow) / 3 * 4)
        percentage = 75, rectW = roundUpTo6(ow) / 3 * 4, rectH = roundUpTo6(oh) / 3 * 4;
    // The centred origins cannot be negative, because the rectangle never exceeds the frame: 856 x
    // 640 in 1280 x 720 starts at (212, 40). The two rotations add up modulo a full turn, so 270
    // and 180 make 90; a sum that is no multiple of 90 is refused.
    return RuxYuv420ImageConstructUsingMediaFormatEx(
        image, RuxVideoFrameGetFormat(frame), RuxVideoFrameGetData(frame),
        static_cast<uint32_t>(frameW), width, height, static_cast<int32_t>(rectW),
        static_cast<int32_t>(rectH), static_cast<int32_t>((frameW - rectW) / 2),
        static_cast<int32_t>((frameH - rectH) / 2), percentage, static_cast<int32_t>(ow),
        static_cast<int32_t>(oh), (extraRotation + RuxVideoFrameGetRotation(frame)) % 360,
        RuxMallocAllocatorGetDefault(), allocator);
}

// ---- Files ----

namespace
{
// The 14-byte file header plus the 40-byte info header; the fields read below lie within it.
constexpr size_t kBmpHeader = 54;
// Caps both sides so that later products stay small: the largest picture needs 49152 * 16384 =
// 805306368 bytes, which fits 32 bits.
constexpr int64_t kBmpMaxSide = 16384;

uint32_t Le32(const uint8_t* p)
{
    // Assembling bytes works on any host byte order and at unaligned offsets such as 10. Widening
    // each byte first keeps the shift by 24 out of the sign bit of an int.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct FileCloser
{
    // unique_ptr calls this only for a non-null handle, so a failed open is not closed, and the
    // early returns below need no close of their own.
    void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

RuxYuv420Image* RuxYuv420ImageConstructFromBmpFile(RuxYuv420Image* image, const char* path,
                                                   RuxAllocator* bufferAllocator,
                                                   RuxAllocator* allocator)
{
    RUX_ASSERT(image != NULL);
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return nullptr;
    uint8_t header[kBmpHeader];
    // A file shorter than the header fails here, so the field reads that follow see only bytes
    // that were really read.
    if (std::fread(header, 1, kBmpHeader, file.get()) != kBmpHeader || header[0] != 'B' ||
        header[1] != 'M')
        return nullptr;
    const uint32_t sizeField = Le32(header + 2), offset = Le32(header + 10);
    const auto width = static_cast<int32_t>(Le32(header + 18));
    const auto height = static_cast<int32_t>(Le32(header + 22));
    const uint32_t bits = uint32_t{header[28]} | uint32_t{header[29]} << 8;
    const uint32_t compression = Le32(header + 30), imageSize = Le32(header + 34);
    if (bits != 24 || compression != 0)
        return nullptr;
    // The header is outside input: nothing below may read past what the file really holds.
    const int64_t rows = std::abs(int64_t{height});
    // The height may be negative, meaning rows stored top-down, so its magnitude is checked; the
    // width must be positive.
    if (width <= 0 || width > kBmpMaxSide || rows == 0 || rows > kBmpMaxSide)
        return nullptr;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return nullptr;
    // The real length, not the header's size field, is the limit for the checks that follow.
    const long fileLength = std::ftell(file.get());
    if (fileLength < 0 || int64_t{offset} > fileLength)
        return nullptr;
    // Without this, the unsigned subtraction below would wrap: a size field of 10 with offset 54
    // would give an enormous count.
    if (imageSize == 0 && sizeField < offset)
        return nullptr;
    // Writers may leave the image size 0, and then the pixel block is whatever follows the offset:
    // a 78-byte file with offset 54 has 24 bytes, two rows of 12.
    const uint64_t count = imageSize != 0 ? imageSize : uint64_t{sizeField} - offset;
    // BMP rows are padded to four bytes: width 3 needs 9 and takes 12, width 7 needs 21 and takes
    // 24.
    const int64_t rowPitch = (int64_t{width} * 3 + 3) & ~int64_t{3};
    // The block must lie inside the file and hold all rows, or the conversion would read past the
    // buffer. The 64-bit sums cannot overflow with 32-bit fields. Extra bytes after the rows are
    // accepted.
    if (int64_t{offset} + static_cast<int64_t>(count) > fileLength ||
        static_cast<int64_t>(count) < rowPitch * rows || count == 0)
        return nullptr;
    auto* pixels = static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, count));
    if (!pixels)
        return nullptr;
    RuxYuv420Image* result = nullptr;
    // The order matters: the image is constructed only after a full read, so a failed seek or
    // short read leaves it untouched. The offset fits a long because it was found no larger than
    // the file length.
    if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) == 0 &&
        std::fread(pixels, 1, count, file.get()) == count &&
        RuxYuv420ImageConstructFrom24BG(image, pixels, static_cast<int32_t>(rowPitch), width,
                                        height, bufferAllocator, allocator))
    {
        // Rows stored bottom-up were read top-down and the reverse, so both arrive upside down.
        RuxYuv420ImageFlip(image);
        result = image;
    }
    // The planes hold converted pixels of their own, so the raw block can go on success and
    // failure alike, with the same count it was allocated with.
    RuxAllocatorDeallocate(allocator, pixels, count);
    return result;
}
