#pragma once
// RuxSceneTexture: the GL textures that hold one video item's current picture, optionally a pair
// of pixel buffer objects per texture, and the conversion buffer of the 1.1 renderer. A planar
// YUV 4:2:0 image goes up as three luminance textures (2.0 renderer) or converted to RGBA (1.1
// renderer); an RGBA frame as one RGBA texture (both). With PBOs, uploads alternate between the
// two buffers of a pair, so a texture shows the picture of the previous upload, except right after
// a size change, when the current picture goes to both buffers and shows at once.
//
// Threads: prepare and upload run on the drawing thread with the context current; Release may run
// on any thread under the owning item's mutex: it only hands the names to the renderer's pending
// lists, which the next frame deletes.

#include <GL/gl.h>

#include <cstdint>

#include "RuxAllocator.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

struct RuxSceneImpl;

enum
{
    RUX_SCENE_TEXTURE_NONE = 0,
    RUX_SCENE_TEXTURE_RGBA_FROM_YUV = 1,
    RUX_SCENE_TEXTURE_RGBA = 2,
    RUX_SCENE_TEXTURE_YUV = 3,
};

struct RuxSceneTexture
{
    uint32_t textureWidth;
    uint32_t textureHeight;
    uint32_t imageWidth;
    uint32_t imageHeight;
    int kind;
    GLenum format;
    uint32_t textureCount;
    GLuint textures[3];  // 0: RGBA or Y; 1, 2: U and V
    uint32_t bufferCount;
    GLuint buffers[6];  // texture p uses 2p and 2p + 1
    uint32_t pboIndex;
    uint8_t* conversion;
    size_t conversionSize;
    RuxAllocator* allocator;
};

RuxSceneTexture* RuxSceneTextureConstruct(RuxSceneTexture* texture, RuxAllocator* allocator);
// GL names must have been released before.
void RuxSceneTextureDestruct(RuxSceneTexture* texture);
void RuxSceneTextureRelease(RuxSceneTexture* texture, RuxSceneImpl* impl);
// Whether the texture holds a picture.
bool RuxSceneTextureHasPicture(const RuxSceneTexture* texture);

// Sizes the texture for a picture of the kind (see the record); false for an empty picture.
bool RuxOpenGlScenePrepareTexture(RuxSceneImpl* impl, RuxSceneTexture* texture, int kind,
                                  uint32_t width, uint32_t height, uint32_t rowLength,
                                  bool* formatChanged, bool* sizeChanged);
// One plane: data of length bytes, width x height texels of type (GL_UNSIGNED_BYTE, or the packed
// type the 1.1 renderer's converted pixels need).
void LoadTex_(RuxSceneImpl* impl, RuxSceneTexture* texture, uint32_t plane, bool formatChanged,
              bool sizeChanged, uint32_t width, uint32_t height, bool usePbo, const void* data,
              size_t length, GLenum type = GL_UNSIGNED_BYTE);
void RuxOpenGlSceneLoadRgbaTexture_(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                    const RuxVideoFrame* frame);
void RuxOpenGlSceneV2LoadYuvTexture_(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                     const RuxYuv420Image* image);
void RuxOpenGlSceneV1LoadYuvTexture_(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                     const RuxYuv420Image* image);
