#pragma once
// RuxOpenGlRenderer: draws decoded frames into one video window with OpenGL and presents them.
// Below OpenGL 2.0 the image is converted to RGBA on the CPU and drawn as one textured quad of the
// fixed-function pipeline (version 1); from 2.0 on, the three planes are uploaded as luminance
// textures and converted in a fragment shader, optionally with luma sharpening and noise
// dithering (version 2). The path is chosen once, by the context's version. Every frame ends
// with the window's labels (RuxOpenGlLabels.cpp): pictures, backgrounds and text scaled into their
// boxes, the text through the renderer's OpenGL fonts (one per RuxFont the labels use).
//
// Ownership: the window is borrowed; the renderer owns its context and GL objects. Threads: used
// only by the window's renderer thread; its context is current only while a frame, construction
// or destruction runs.

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>

#include "RuxAllocator.h"
#include "RuxBasicContainers.h"
#include "RuxFont.h"
#include "RuxMatrix4.h"
#include "RuxOpenGlContext.h"
#include "RuxRect.h"
#include "RuxWindow.h"
#include "RuxYuv420Image.h"

// 512 x 512 luminance bytes (33..69) of the dithering noise, and a terminating NUL.
extern const uint8_t g_ruxOpenGlNoiseTable[512 * 512 + 1];

struct RuxOpenGlFont;

// The texture of a label's picture: the part of it the picture covers is s by t.
struct RuxOpenGlLabelTexture
{
    GLuint texture;
    double sScale;
    double tScale;
    bool used;  // a label drew it this frame
};

struct RuxOpenGlRenderer
{
    RuxWindow* window;
    RuxOpenGlContext context;
    uint32_t textureWidth;  // the video textures' size (version 2: the image's)
    uint32_t textureHeight;
    RuxAllocator* allocator;
    bool version1;
    RuxVector_RuxVoidPtr fonts;        // RuxOpenGlFont records, one per RuxFont the labels use
    RuxList_RuxVoidPtr labelTextures;  // RuxOpenGlLabelTexture records of the label pictures
    RuxVector_RuxVoidPtr runFonts;     // the OpenGL fonts of one label's runs, reused
    int32_t frameWidth;                // the window's size read for the frame being drawn
    int32_t frameHeight;

    // Version 1.
    uint8_t* rgbaBuffer;
    size_t rgbaSize;
    uint32_t convertedWidth;
    uint32_t convertedHeight;
    GLuint rgbaTexture;

    // Version 2.
    GLuint textureVertexShader;
    GLuint rgbaFragmentShader;
    GLuint colorVertexShader;
    GLuint colorFragmentShader;
    GLuint yuvFragmentShaders[4];  // bit 0 sharpening, bit 1 dithering
    GLuint yuvPrograms[4];
    bool yuvSamplersSet[4];
    GLint yuvProjection[4];
    GLint yuvDx[4];
    GLint yuvDy[4];
    GLint yuvSharpenWeight[4];
    GLint yuvDitherWeight[4];
    GLuint rgbaProgram;
    GLint rgbaProjection;
    GLint rgbaTextureLocation;
    GLuint colorProgram;
    GLint colorProjection;
    GLint colorModelView;
    GLint colorColor;
    GLuint noiseTexture;  // 0 until the first dithering frame
    GLuint vertexBufferA;
    GLuint vertexBufferB;
    GLuint yuvTextures[3];
    RuxMatrix4 projection;
    RuxMatrix4 modelView;

    uint32_t lastWidth;
    uint32_t lastHeight;
    RuxRect lastRect;
};

// Null when no context can be built or the version-2 programs cannot be built.
RuxOpenGlRenderer* RuxOpenGlRendererConstruct(RuxOpenGlRenderer* renderer, RuxWindow* window,
                                              RuxAllocator* allocator);
void RuxOpenGlRendererDestruct(RuxOpenGlRenderer* renderer);
// One frame: 1 drawn and presented, 3 image cannot be shown (texture limits), 5 OpenGL error,
// 6 context not current. Without an image the last one is drawn again.
uint32_t RuxOpenGlRendererRenderImage(RuxOpenGlRenderer* renderer, const RuxYuv420Image* image,
                                      const RuxRect* rect);

// Draws the window's labels over the frame (its last step before presenting); the context is
// current.
void RuxOpenGlRendererDrawLabels_(RuxOpenGlRenderer* renderer);
// The renderer's OpenGL font for font, made when needed; null when it cannot be made.
RuxOpenGlFont* RuxOpenGlRendererGetFont_(RuxOpenGlRenderer* renderer, const RuxFont* font);
// A texture holding the picture; null when the record cannot be made.
RuxOpenGlLabelTexture* RuxOpenGlRendererCreateLabelTexture_(RuxOpenGlRenderer* renderer,
                                                            const uint8_t* rgba, uint32_t width,
                                                            uint32_t height);
// Releases the records no label drew this frame: clears the labels' links to them, then deletes
// their textures and frees them.
void RuxOpenGlRendererReleaseLabelTextures_(RuxOpenGlRenderer* renderer);

// The shader texts, for their checks: 0 texture vertex, 1 RGBA fragment, 2 colour vertex,
// 3 colour fragment, 4 YUV fragment (without its defines); null past the last.
const char* RuxOpenGlRendererGetShaderSource_(size_t index);
