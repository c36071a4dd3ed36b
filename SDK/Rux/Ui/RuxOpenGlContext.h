#pragma once
// RuxOpenGlContext: the one way the rendering code reaches OpenGL. It wraps a GLX context made for
// one native X window on the windows' shared display connection, knows the OpenGL and shading-
// language versions of that context, makes it current and releases it around every use, swaps,
// switches on vertical synchronisation where the driver offers it, and builds shaders with their
// error logs. Where the driver offers GLX_MESA_copy_sub_buffer on a double-buffered context it
// also presents a part of the back buffer (RuxOpenGlContextCopySubBuffer): that part of the window
// changes, the rest keeps what it shows, and the back buffer stays as it was drawn.
//
// Ownership: embedded in its owner's record (renderer, scene); it owns only the GLX context. The
// display is borrowed from the window back end and never closed here.
//
// Threads: current on at most one thread at a time; every GL call, the forwarding family below
// included, comes from the thread that made it current. Construction leaves it released.

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdint>

#include "RuxAllocator.h"
#include "RuxWindow.h"

struct _XDisplay;

// ---- Visual request ----
struct RuxOpenGlContextConfig
{
    bool doubleBuffer;    // default true
    int32_t depthBits;    // default 0: no depth buffer requested
    int32_t stencilBits;  // default 0: no stencil buffer requested
};

RuxOpenGlContextConfig* RuxOpenGlContextConfigConstruct(RuxOpenGlContextConfig* config,
                                                        RuxAllocator* allocator);
RuxOpenGlContextConfig* RuxOpenGlContextConfigConstructCopy(RuxOpenGlContextConfig* config,
                                                            const RuxOpenGlContextConfig* other);
RuxOpenGlContextConfig* RuxOpenGlContextConfigAssign(RuxOpenGlContextConfig* config,
                                                     const RuxOpenGlContextConfig* other);
void RuxOpenGlContextConfigDestruct(RuxOpenGlContextConfig* config);
void RuxOpenGlContextConfigSetDoubleBuffer(RuxOpenGlContextConfig* config, bool on);
void RuxOpenGlContextConfigSetDepthBits(RuxOpenGlContextConfig* config, int32_t bits);
void RuxOpenGlContextConfigSetStencilBits(RuxOpenGlContextConfig* config, int32_t bits);
bool RuxOpenGlContextConfigGetDoubleBuffer(const RuxOpenGlContextConfig* config);
int32_t RuxOpenGlContextConfigGetDepthBits(const RuxOpenGlContextConfig* config);
int32_t RuxOpenGlContextConfigGetStencilBits(const RuxOpenGlContextConfig* config);
// The glXChooseVisual attribute list of the config, None-terminated, into attributes (room for 8
// entries); answers the number of entries written before the None.
size_t RuxOpenGlContextConfigGetAttributes_(const RuxOpenGlContextConfig* config, int* attributes);

// ---- Versions ----
struct RuxOpenGlVersion
{
    uint32_t major;
    uint32_t minor;
    uint32_t release;
};

RuxOpenGlVersion* RuxOpenGlVersionConstruct(RuxOpenGlVersion* version);  // 0.0.0
// "major.minor.release" with one arbitrary character between the numbers; what is missing reads
// as 0 ("2.1 Mesa 22.3.6" is 2.1.0). A null text gives 0.0.0.
RuxOpenGlVersion* RuxOpenGlVersionConstructFromString(RuxOpenGlVersion* version, const char* text);
void RuxOpenGlVersionDestruct(RuxOpenGlVersion* version);
uint32_t RuxOpenGlVersionGetMajor(const RuxOpenGlVersion* version);
uint32_t RuxOpenGlVersionGetMinor(const RuxOpenGlVersion* version);
uint32_t RuxOpenGlVersionGetRelease(const RuxOpenGlVersion* version);
// Compares major and minor only.
bool RuxOpenGlVersionIsAtLeast(const RuxOpenGlVersion* version, uint32_t major, uint32_t minor);

// ---- Context ----
struct RuxOpenGlContext
{
    void* glxContext;      // GLXContext; null until created
    RuxWindowId drawable;  // 0: none
    _XDisplay* display;    // the windows' shared connection (borrowed)
    RuxOpenGlVersion version;
    RuxOpenGlVersion shadingLanguageVersion;  // 0.0.0 below OpenGL 2.0
    uint32_t sampleCount;                     // 1 for every GLX context
    RuxAllocator* allocator;                  // info logs here; the owners' records
    void* copySubBuffer;  // glXCopySubBufferMESA when offered and double-buffered; else null
};

// Null when the display has no GLX, no visual matches or no context can be made (also when the UI
// module is not started).
RuxOpenGlContext* RuxOpenGlContextConstructEx(RuxOpenGlContext* context,
                                              const RuxWindowId* windowId,
                                              const RuxOpenGlContextConfig* config,
                                              RuxAllocator* allocator);
RuxOpenGlContext* RuxOpenGlContextConstruct(RuxOpenGlContext* context, const RuxWindowId* windowId,
                                            RuxAllocator* allocator);
// Releases any context current on the calling thread and destroys the GLX context.
void RuxOpenGlContextDestruct(RuxOpenGlContext* context);
// True without binding anything when there is no drawable or no GLX context.
bool RuxOpenGlContextMakeCurrent(RuxOpenGlContext* context);
bool RuxOpenGlContextReleaseCurrent(RuxOpenGlContext* context);
bool RuxOpenGlContextSwapBuffers(RuxOpenGlContext* context);
// Whether RuxOpenGlContextCopySubBuffer can present a part of the window.
bool RuxOpenGlContextCanCopySubBuffer(const RuxOpenGlContext* context);
// With the context current: copies the back buffer's rectangle (x, y from the bottom left corner,
// in pixels) to the window; false, copying nothing, when the context cannot.
bool RuxOpenGlContextCopySubBuffer(RuxOpenGlContext* context, int32_t x, int32_t y, int32_t width,
                                   int32_t height);
bool RuxOpenGlContextUpdate(RuxOpenGlContext* context);
const RuxOpenGlVersion* RuxOpenGlContextGetVersion(const RuxOpenGlContext* context);
const RuxOpenGlVersion* RuxOpenGlContextGetShadingLanguageVersion(const RuxOpenGlContext* context);
uint32_t RuxOpenGlContextGetSampleCount(const RuxOpenGlContext* context);
RuxAllocator* RuxOpenGlContextGetAllocator(const RuxOpenGlContext* context);

// With the context current. The shader id is stored in *shaderOut at once and kept on failure
// (its owner deletes it with its other objects); the sources are concatenated in order.
bool RuxOpenGlContextBuildShaderEx(RuxOpenGlContext* context, GLuint* shaderOut, GLenum shaderType,
                                   const char* const* sources, size_t sourceCount);
bool RuxOpenGlContextBuildShader(RuxOpenGlContext* context, GLuint* shaderOut, GLenum shaderType,
                                 const char* source);
bool RuxOpenGlContextLinkProgramAndCheck(RuxOpenGlContext* context, GLuint program);
// Reads the versions and writes the identification log (run once by construction).
void RuxOpenGlContextIdentify_(RuxOpenGlContext* context);
// Whether the space-separated list holds name as a whole word.
bool RuxOpenGlContextHasExtension_(const char* list, const char* name);

// ---- GL 2.0 forwarding family ----
// Each calls the OpenGL function of its name with the same arguments; the context only documents
// that it must be current on the calling thread.
void RuxOpenGlContextActiveTexture(RuxOpenGlContext*, GLenum texture);
void RuxOpenGlContextGenBuffers(RuxOpenGlContext*, GLsizei n, GLuint* buffers);
void RuxOpenGlContextDeleteBuffers(RuxOpenGlContext*, GLsizei n, const GLuint* buffers);
void RuxOpenGlContextBindBuffer(RuxOpenGlContext*, GLenum target, GLuint buffer);
void RuxOpenGlContextBufferData(RuxOpenGlContext*, GLenum target, GLsizeiptr size, const void* data,
                                GLenum usage);
void RuxOpenGlContextBufferSubData(RuxOpenGlContext*, GLenum target, GLintptr offset,
                                   GLsizeiptr size, const void* data);
void RuxOpenGlContextGetBufferParameteriv(RuxOpenGlContext*, GLenum target, GLenum pname,
                                          GLint* params);
void* RuxOpenGlContextMapBuffer(RuxOpenGlContext*, GLenum target, GLenum access);
GLboolean RuxOpenGlContextUnmapBuffer(RuxOpenGlContext*, GLenum target);
GLuint RuxOpenGlContextCreateShader(RuxOpenGlContext*, GLenum type);
void RuxOpenGlContextDeleteShader(RuxOpenGlContext*, GLuint shader);
void RuxOpenGlContextShaderSource(RuxOpenGlContext*, GLuint shader, GLsizei count,
                                  const GLchar* const* string, const GLint* length);
void RuxOpenGlContextCompileShader(RuxOpenGlContext*, GLuint shader);
void RuxOpenGlContextGetShaderiv(RuxOpenGlContext*, GLuint shader, GLenum pname, GLint* params);
void RuxOpenGlContextGetShaderInfoLog(RuxOpenGlContext*, GLuint shader, GLsizei bufSize,
                                      GLsizei* length, GLchar* infoLog);
void RuxOpenGlContextGetShaderSource(RuxOpenGlContext*, GLuint shader, GLsizei bufSize,
                                     GLsizei* length, GLchar* source);
GLuint RuxOpenGlContextCreateProgram(RuxOpenGlContext*);
void RuxOpenGlContextDeleteProgram(RuxOpenGlContext*, GLuint program);
void RuxOpenGlContextAttachShader(RuxOpenGlContext*, GLuint program, GLuint shader);
void RuxOpenGlContextDetachShader(RuxOpenGlContext*, GLuint program, GLuint shader);
void RuxOpenGlContextLinkProgram(RuxOpenGlContext*, GLuint program);
void RuxOpenGlContextUseProgram(RuxOpenGlContext*, GLuint program);
void RuxOpenGlContextGetProgramiv(RuxOpenGlContext*, GLuint program, GLenum pname, GLint* params);
void RuxOpenGlContextGetProgramInfoLog(RuxOpenGlContext*, GLuint program, GLsizei bufSize,
                                       GLsizei* length, GLchar* infoLog);
void RuxOpenGlContextBindAttribLocation(RuxOpenGlContext*, GLuint program, GLuint index,
                                        const GLchar* name);
void RuxOpenGlContextVertexAttribPointer(RuxOpenGlContext*, GLuint index, GLint size, GLenum type,
                                         GLboolean normalized, GLsizei stride, const void* pointer);
void RuxOpenGlContextEnableVertexAttribArray(RuxOpenGlContext*, GLuint index);
void RuxOpenGlContextDisableVertexAttribArray(RuxOpenGlContext*, GLuint index);
GLint RuxOpenGlContextGetUniformLocation(RuxOpenGlContext*, GLuint program, const GLchar* name);
void RuxOpenGlContextUniform1i(RuxOpenGlContext*, GLint location, GLint v0);
void RuxOpenGlContextUniform2i(RuxOpenGlContext*, GLint location, GLint v0, GLint v1);
void RuxOpenGlContextUniform3i(RuxOpenGlContext*, GLint location, GLint v0, GLint v1, GLint v2);
void RuxOpenGlContextUniform4i(RuxOpenGlContext*, GLint location, GLint v0, GLint v1, GLint v2,
                               GLint v3);
void RuxOpenGlContextUniform1f(RuxOpenGlContext*, GLint location, GLfloat v0);
void RuxOpenGlContextUniform2f(RuxOpenGlContext*, GLint location, GLfloat v0, GLfloat v1);
void RuxOpenGlContextUniform3f(RuxOpenGlContext*, GLint location, GLfloat v0, GLfloat v1,
                               GLfloat v2);
void RuxOpenGlContextUniform4f(RuxOpenGlContext*, GLint location, GLfloat v0, GLfloat v1,
                               GLfloat v2, GLfloat v3);
void RuxOpenGlContextUniform1iv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLint* value);
void RuxOpenGlContextUniform2iv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLint* value);
void RuxOpenGlContextUniform3iv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLint* value);
void RuxOpenGlContextUniform4iv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLint* value);
void RuxOpenGlContextUniform1fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLfloat* value);
void RuxOpenGlContextUniform2fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLfloat* value);
void RuxOpenGlContextUniform3fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLfloat* value);
void RuxOpenGlContextUniform4fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLfloat* value);
void RuxOpenGlContextUniformMatrix2fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                      GLboolean transpose, const GLfloat* value);
void RuxOpenGlContextUniformMatrix3fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                      GLboolean transpose, const GLfloat* value);
void RuxOpenGlContextUniformMatrix4fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                      GLboolean transpose, const GLfloat* value);
