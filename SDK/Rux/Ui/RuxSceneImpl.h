#pragma once
// RuxSceneImpl: the OpenGL drawing back end of one scene. It owns the scene's context and offers
// the items a fixed set of 20 drawing operations. Two kinds fill the table: the OpenGL 2.0 kind
// draws with four GLSL programs and keeps a 32-entry matrix stack in shader uniforms; the 1.1 kind
// uses the fixed-function pipeline and GL's own matrix stack. The scene takes the 2.0 kind when the
// context offers OpenGL 2.0 and falls back to 1.1.
//
// The back end also keeps the per-font glyph caches (RuxOpenGlFont) and the GL names whose
// deletion waits for the drawing thread: items hand texture and buffer names over from any thread
// and the next frame deletes them.
//
// Threads: the drawing slots run only on the drawing thread with the context current. The pending
// lists and the font vector have locks of their own; the mutex is taken by RuxSceneRenderLocked.
// Logs: which renderer was chosen and whether PBO upload is on, at INFO under "RuxUi".

#include <cstdint>

#include "RuxBasicContainers.h"
#include "RuxColor.h"
#include "RuxMatrix4.h"
#include "RuxMutex.h"
#include "RuxOpenGlContext.h"
#include "RuxOpenGlFont.h"
#include "RuxScene.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

struct RuxSceneTexture;
struct RuxSceneShape;

struct RuxSceneImplOps
{
    bool (*init)(RuxSceneImpl* impl);
    void (*initFrame)(RuxSceneImpl* impl);
    void (*pushMatrix)(RuxSceneImpl* impl);
    void (*popMatrix)(RuxSceneImpl* impl);
    void (*pushMultMatrix)(RuxSceneImpl* impl, const float* matrix);
    void (*translate)(RuxSceneImpl* impl, double x, double y, double z);
    void (*scale)(RuxSceneImpl* impl, double x, double y, double z);
    void (*setColor)(RuxSceneImpl* impl, const RuxColor* color, uint8_t alpha);
    void (*enableLighting)(RuxSceneImpl* impl);
    void (*disableLighting)(RuxSceneImpl* impl);
    void (*drawRect)(RuxSceneImpl* impl, double x0, double y0, double x1, double y1);
    void (*drawGradientRect)(RuxSceneImpl* impl, const RuxColor* colors, const uint8_t* alphas,
                             double x0, double y0, double x1, double y1);
    void (*setVertices)(RuxSceneImpl* impl, const float* vertices, size_t size);
    void (*unsetVertices)(RuxSceneImpl* impl);
    void (*loadYuvTexture)(RuxSceneImpl* impl, RuxSceneTexture* texture,
                           const RuxYuv420Image* image);
    void (*loadRgbaTexture)(RuxSceneImpl* impl, RuxSceneTexture* texture,
                            const RuxVideoFrame* frame);
    void (*drawTexture)(RuxSceneImpl* impl, RuxSceneTexture* texture, RuxSceneShape* shape,
                        const RuxMatrix4* textureMatrix);
    void (*setJitter)(RuxSceneImpl* impl, double dx, double dy);
    void (*drawText)(RuxSceneImpl* impl, const uint16_t* codes, RuxOpenGlFont* font);
    void (*destroy)(RuxSceneImpl* impl, RuxAllocator* allocator);
};

// The record behind every back end (RuxOpenGlScene); the 2.0 kind extends it.
struct RuxSceneImpl
{
    const RuxSceneImplOps* ops;
    RuxOpenGlContext context;
    RuxPlainMutex pendingMutex;
    RuxVector_RuxUint pendingTextures;
    RuxVector_RuxUint pendingBuffers;
    RuxPlainMutex fontsMutex;
    RuxVector_RuxVoidPtr fonts;  // RuxOpenGlFont pointers, one per distinct font
    RuxMutex mutex;
    bool usePbo;
    bool initialised;
    RuxScene* scene;
    RuxAllocator* allocator;
};
typedef RuxSceneImpl RuxOpenGlScene;

RuxSceneImpl* RuxSceneImplCreate(RuxScene* scene, const RuxWindowId* window,
                                 const RuxSceneConfig* config, RuxAllocator* allocator);
RuxSceneImpl* RuxOpenGlSceneConstruct(RuxSceneImpl* impl, const RuxSceneImplOps* ops,
                                      uint32_t major, uint32_t minor, RuxScene* scene,
                                      const RuxSceneConfig* config, const RuxWindowId* window,
                                      RuxAllocator* allocator);
void RuxOpenGlSceneDestruct(RuxSceneImpl* impl);
// The GL font for font, made on first use; null when it cannot be made.
RuxOpenGlFont* RuxOpenGlSceneGetFont(RuxSceneImpl* impl, const RuxFont* font);
void RuxOpenGlSceneFreeFonts(RuxSceneImpl* impl);
RuxOpenGlContext* RuxOpenGlSceneGetContext(RuxSceneImpl* impl);
// Queue names for deletion at the next frame (any thread); false when memory runs out (the names
// are then lost to GL until the context goes, never deleted off the drawing thread).
bool RuxOpenGlSceneQueueTextures(RuxSceneImpl* impl, const uint32_t* names, size_t count);
bool RuxOpenGlSceneQueueBuffers(RuxSceneImpl* impl, const uint32_t* names, size_t count);
// On the drawing thread: deletes what is queued.
void RuxOpenGlSceneDeletePending_(RuxSceneImpl* impl);

// The 2.0 kind's solid program, for tests: its GL name and the "jitter" location.
GLuint RuxOpenGlSceneV2GetSolidProgram_(RuxSceneImpl* impl);
GLint RuxOpenGlSceneV2GetJitterLocation_(RuxSceneImpl* impl);
bool RuxOpenGlSceneIsV2_(const RuxSceneImpl* impl);
// While drawing: the matrix (column-major) from the current item space to clip space; false when
// the matrix stack is nested past its depth (the current matrix is then not the one drawn with).
bool RuxOpenGlSceneGetTransform_(RuxSceneImpl* impl, float* matrix);

// Dispatchers, one per slot, with the slot's arguments.
bool RuxSceneImplInit(RuxSceneImpl* impl);
void RuxSceneImplInitFrame(RuxSceneImpl* impl);
void RuxSceneImplPushMatrix(RuxSceneImpl* impl);
void RuxSceneImplPopMatrix(RuxSceneImpl* impl);
void RuxSceneImplPushMultMatrix(RuxSceneImpl* impl, const float* matrix);
void RuxSceneImplTranslate(RuxSceneImpl* impl, double x, double y, double z);
void RuxSceneImplScale(RuxSceneImpl* impl, double x, double y, double z);
void RuxSceneImplSetColor(RuxSceneImpl* impl, const RuxColor* color, uint8_t alpha);
// Lighting is not used by any item: both dispatchers do nothing.
void RuxSceneImplEnableLighting(RuxSceneImpl* impl);
void RuxSceneImplDisableLighting(RuxSceneImpl* impl);
void RuxSceneImplDrawRect(RuxSceneImpl* impl, double x0, double y0, double x1, double y1);
// Corners lower left, lower right, upper right, upper left.
void RuxSceneImplDrawGradientRect(RuxSceneImpl* impl, const RuxColor* colors, const uint8_t* alphas,
                                  double x0, double y0, double x1, double y1);
void RuxSceneImplSetVertices(RuxSceneImpl* impl, const float* vertices, size_t size);
void RuxSceneImplUnsetVertices(RuxSceneImpl* impl);
void RuxSceneImplLoadYuvTexture(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                const RuxYuv420Image* image);
void RuxSceneImplLoadRgbaTexture(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                 const RuxVideoFrame* frame);
void RuxSceneImplDrawTexture(RuxSceneImpl* impl, RuxSceneTexture* texture, RuxSceneShape* shape,
                             const RuxMatrix4* textureMatrix);
void RuxSceneImplSetJitter(RuxSceneImpl* impl, double dx, double dy);
void RuxSceneImplDrawText(RuxSceneImpl* impl, const uint16_t* codes, RuxOpenGlFont* font);
void RuxSceneImplDestroy(RuxSceneImpl* impl, RuxAllocator* allocator);
