// Moves video pictures into OpenGL textures: as three luminance planes, as RGBA, or as YUV
// converted to RGBA in a buffer that grows on demand. Before uploading, each loader has
// RuxOpenGlScenePrepareTexture settle kind, sizes and GL names, then passes the two change flags
// on to LoadTex_ for every plane and calls AdvancePbo once at the end. The flags compare against
// the RuxSceneTexture record and update it, so a successful prepare must be followed by its
// uploads. Releasing sets the kind back to none, which makes the next prepare report both changes
// and start over.
#define GL_GLEXT_PROTOTYPES 1
#include "RuxSceneTexture.h"

#include <GL/glext.h>

#include <cassert>
#include <cstring>

#include "RuxLog.h"
#include "RuxMediaFormat.h"
#include "RuxSceneImpl.h"
#include "RuxUi.h"
#include "RuxYuv420ImageToPacked.h"

namespace
{
// Doubles from 1 until n is reached: 640 gives 1024, 512 stays 512 and 0 gives 1. The bound stops
// at 2^31, since one more shift would wrap p to 0 and the loop would never end.
uint32_t PowerOfTwoAtLeast(uint32_t n)
{
    uint32_t p = 1;
    while (p < n && p < (1u << 31)) p <<= 1;
    return p;
}

uint32_t RgbaFourCC()
{
    RuxMediaFormat rgba;
    RuxMediaFormatConstructCStr(&rgba, "RGBA");
    return RuxMediaFormatToFourCC(&rgba);
}

// Orphans the buffer's storage, then copies data in through a write-only mapping.
void FillBuffer(RuxSceneImpl*, GLuint buffer, const void* data, size_t length)
{
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    // New storage means the mapping need not wait for an upload that still reads the old one.
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(length), nullptr, GL_STREAM_DRAW);
    void* mapped = glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
    if (mapped)
    {
        std::memcpy(mapped, data, length);
        glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Unable to map PBO");
    }
    // While a buffer is bound here, GL takes the data pointer of a texture upload as an offset
    // into it, so leaving it bound would break uploads from plain memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

// Runs once per picture, after the last plane, so that all planes of one image use the same half
// of their pairs. Afterwards the index names the buffer that was just filled.
void AdvancePbo(RuxSceneImpl* impl, RuxSceneTexture* texture)
{
    if (impl->usePbo)
        texture->pboIndex = (texture->pboIndex + 1) % 2;
}
}  // namespace

RuxSceneTexture* RuxSceneTextureConstruct(RuxSceneTexture* texture, RuxAllocator* allocator)
{
    // Zero also means RUX_SCENE_TEXTURE_NONE, so the first picture of any kind counts as a change
    // and gets its names generated.
    std::memset(texture, 0, sizeof *texture);
    texture->format = GL_RGBA;
    texture->allocator = allocator;
    return texture;
}

void RuxSceneTextureDestruct(RuxSceneTexture* texture)
{
    if (texture->conversion)
        RuxAllocatorDeallocate(texture->allocator, texture->conversion, texture->conversionSize);
    texture->conversion = nullptr;
    texture->conversionSize = 0;
}

void RuxSceneTextureRelease(RuxSceneTexture* texture, RuxSceneImpl* impl)
{
    RuxOpenGlSceneQueueTextures(impl, texture->textures, texture->textureCount);
    RuxOpenGlSceneQueueBuffers(impl, texture->buffers, texture->bufferCount);
    // The sizes stay as they were. The kind alone makes the next prepare report a size change, so
    // new names get storage even for a picture of the same size.
    texture->kind = RUX_SCENE_TEXTURE_NONE;
    texture->textureCount = 0;
    texture->bufferCount = 0;
}

bool RuxSceneTextureHasPicture(const RuxSceneTexture* texture)
{
    return texture->kind != RUX_SCENE_TEXTURE_NONE && texture->imageWidth != 0 &&
           texture->imageHeight != 0;
}

// A change of kind counts as a change of size too, because the storage must be allocated anew in
// the other format. The picture's width and the row length are kept apart: 636 pixels with a pitch
// of 640 give imageWidth 636 and textureWidth 640.
bool RuxOpenGlScenePrepareTexture(RuxSceneImpl* impl, RuxSceneTexture* texture, int kind,
                                  uint32_t width, uint32_t height, uint32_t rowLength,
                                  bool* formatChanged, bool* sizeChanged)
{
    *formatChanged = *sizeChanged = kind != texture->kind;
    texture->kind = kind;
    if (width == 0 || height == 0)
        return false;
    texture->imageWidth = width;
    texture->imageHeight = height;
    uint32_t tw = rowLength;
    uint32_t th = height;
    // Before OpenGL 2.0 texture sides must be powers of two: a 640 x 480 picture gets a 1024 x 512
    // texture, of which it covers one corner.
    if (!RuxOpenGlVersionIsAtLeast(RuxOpenGlContextGetVersion(&impl->context), 2, 0))
    {
        tw = PowerOfTwoAtLeast(rowLength);
        th = PowerOfTwoAtLeast(height);
    }
    if (tw != texture->textureWidth || th != texture->textureHeight)
    {
        texture->textureWidth = tw;
        texture->textureHeight = th;
        *sizeChanged = true;
    }
    if (!*formatChanged)
        return true;
    const uint32_t needed = kind == RUX_SCENE_TEXTURE_YUV ? 3 : 1;
    texture->format = kind == RUX_SCENE_TEXTURE_YUV ? GL_LUMINANCE : GL_RGBA;
    // Only missing names are made: going from RGBA to YUV generates two more. Going back keeps the
    // count at 3, so that a release still hands over all of them.
    if (texture->textureCount < needed)
    {
        glGenTextures(GLsizei(needed - texture->textureCount),
                      &texture->textures[texture->textureCount]);
        texture->textureCount = needed;
    }
    if (impl->usePbo && texture->bufferCount < 2 * needed)
    {
        glGenBuffers(GLsizei(2 * needed - texture->bufferCount),
                     &texture->buffers[texture->bufferCount]);
        texture->bufferCount = 2 * needed;
        // Restarting the index loses nothing, as a change of kind refills both buffers of a pair.
        texture->pboIndex = 0;
    }
    return true;
}

void LoadTex_(RuxSceneImpl*, RuxSceneTexture* texture, uint32_t plane, bool formatChanged,
              bool sizeChanged, uint32_t width, uint32_t height, bool usePbo, const void* data,
              size_t length, GLenum type)
{
    // GL by default expects rows to start at multiples of 4 bytes. A luminance plane 322 bytes
    // wide would be read as if its rows took 324, which shears the picture. The default is
    // restored at the end.
    const bool unaligned = width % 4 != 0;
    if (unaligned)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture->textures[plane]);
    if (formatChanged)
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // GL's default minifying filter needs mipmaps, and none are made here.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    const GLuint* pair = &texture->buffers[2 * plane];
    if (sizeChanged)
    {
        const uint32_t tw = plane == 0 ? texture->textureWidth : texture->textureWidth >> 1;
        const uint32_t th = plane == 0 ? texture->textureHeight : texture->textureHeight >> 1;
        // With no unpack buffer bound, nullptr just reserves storage; the pixels follow below.
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(texture->format), GLsizei(tw), GLsizei(th), 0,
                     texture->format, GL_UNSIGNED_BYTE, nullptr);
        if (usePbo)
        {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pair[1 - texture->pboIndex]);
            glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(length), nullptr, GL_STREAM_DRAW);
            // The buffers may still hold a picture of another size or kind, so the current one
            // goes into the buffer that the upload below reads.
            FillBuffer(nullptr, pair[texture->pboIndex], data, length);
        }
    }
    if (usePbo)
    {
        // The null pointer in the next call is offset 0 in this buffer. GL can copy from it while
        // the other buffer takes the new data.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pair[texture->pboIndex]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), texture->format,
                        type, nullptr);
        FillBuffer(nullptr, pair[1 - texture->pboIndex], data, length);
    }
    else
    {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), texture->format,
                        type, data);
    }
    if (unaligned)
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void RuxOpenGlSceneLoadRgbaTexture_(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                    const RuxVideoFrame* frame)
{
    // Callers test the format first; a frame of another format is still not read as RGBA.
    if (RuxMediaFormatToFourCC(RuxVideoFrameGetFormat(frame)) != RgbaFourCC())
        return;
    // The signed sizes are tested before the casts below, where a negative one would become huge.
    // Every early return leaves the texture as it was.
    const int32_t w = RuxVideoFrameGetWidth(frame);
    const int32_t h = RuxVideoFrameGetHeight(frame);
    if (w <= 0 || h <= 0)
        return;
    // A frame whose bytes cannot hold its picture is not read past its end.
    if (RuxVideoFrameGetSize(frame) < uint64_t(w) * uint64_t(h) * 4)
        return;
    bool formatChanged, sizeChanged;
    if (!RuxOpenGlScenePrepareTexture(impl, texture, RUX_SCENE_TEXTURE_RGBA, uint32_t(w),
                                      uint32_t(h), uint32_t(w), &formatChanged, &sizeChanged))
        return;
    LoadTex_(impl, texture, 0, formatChanged, sizeChanged, uint32_t(w), uint32_t(h), impl->usePbo,
             RuxVideoFrameGetData(frame), size_t(w) * size_t(h) * 4);
    AdvancePbo(impl, texture);
}

void RuxOpenGlSceneV2LoadYuvTexture_(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                     const RuxYuv420Image* image)
{
    const uint32_t width = uint32_t(RuxYuv420ImageGetWidth(image));
    const uint32_t height = uint32_t(RuxYuv420ImageGetHeight(image));
    const uint32_t pitch = uint32_t(RuxYuv420ImageGetPitchY(image));
    bool formatChanged, sizeChanged;
    if (!RuxOpenGlScenePrepareTexture(impl, texture, RUX_SCENE_TEXTURE_YUV, width, height, pitch,
                                      &formatChanged, &sizeChanged))
        return;
    // Whole rows go up, padding included, so the data needs no repacking. Chroma rows are taken to
    // be half the pitch, which makes each chroma plane a quarter of this length.
    const size_t length = size_t(pitch) * height;
    const bool pbo = impl->usePbo;
    glActiveTexture(GL_TEXTURE0);
    LoadTex_(impl, texture, 0, formatChanged, sizeChanged, pitch, height, pbo,
             RuxYuv420ImageGetStartPixelY(image), length);
    glActiveTexture(GL_TEXTURE1);
    LoadTex_(impl, texture, 1, formatChanged, sizeChanged, pitch / 2, height / 2, pbo,
             RuxYuv420ImageGetStartPixelU(image), length / 4);
    glActiveTexture(GL_TEXTURE2);
    LoadTex_(impl, texture, 2, formatChanged, sizeChanged, pitch / 2, height / 2, pbo,
             RuxYuv420ImageGetStartPixelV(image), length / 4);
    // The planes stay bound to units 0 to 2; later texture calls act on unit 0 again.
    glActiveTexture(GL_TEXTURE0);
    AdvancePbo(impl, texture);
}

void RuxOpenGlSceneV1LoadYuvTexture_(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                     const RuxYuv420Image* image)
{
    const uint32_t width = uint32_t(RuxYuv420ImageGetWidth(image));
    const uint32_t height = uint32_t(RuxYuv420ImageGetHeight(image));
    if (width == 0 || height == 0)
        return;
    const size_t needed = size_t(width) * height * 4;
    if (texture->conversionSize < needed)
    {
        // Allocating before freeing leaves the record intact if memory runs out. The old pixels
        // are not copied because the conversion writes the picture anew.
        auto* buffer = static_cast<uint8_t*>(RuxAllocatorAllocate(texture->allocator, needed));
        if (!buffer)
            return;
        if (texture->conversion)
            RuxAllocatorDeallocate(texture->allocator, texture->conversion,
                                   texture->conversionSize);
        texture->conversion = buffer;
        // This is a capacity and never shrinks: after 1280 x 720, a 640 x 480 picture still passes
        // 3,686,400 bytes to LoadTex_, of which GL reads 1,228,800.
        texture->conversionSize = needed;
    }
    RuxYuv420ImageToRgb32(image, texture->conversion, size_t(width) * 4, 0);
    bool formatChanged, sizeChanged;
    if (!RuxOpenGlScenePrepareTexture(impl, texture, RUX_SCENE_TEXTURE_RGBA_FROM_YUV, width, height,
                                      width, &formatChanged, &sizeChanged))
        return;
    // The converter writes 255, B, G, R: read as one 32-bit RGBA value each, in that byte order
    // (GL_UNSIGNED_INT_8_8_8_8 on this little-endian machine), its channels land where they
    // belong.
    LoadTex_(impl, texture, 0, formatChanged, sizeChanged, width, height, impl->usePbo,
             texture->conversion, texture->conversionSize, GL_UNSIGNED_INT_8_8_8_8);
    AdvancePbo(impl, texture);
}
