// Creates a GLX context for an X window, finds its OpenGL and shading language versions, and
// passes buffer, shader, program and uniform calls on to OpenGL. Construction turns the config
// into a GLX attribute list, makes the context current to look up optional entry points and
// versions, and releases it again. The forwarding functions ignore their context argument and act
// on the context current on the calling thread, so RuxOpenGlContextMakeCurrent has to come first.
// GLX calls are made under a shared display lock. The define must stay above the includes, because
// it makes the GL headers declare the newer functions.
#define GL_GLEXT_PROTOTYPES 1
#include "RuxOpenGlContext.h"

#include <GL/glx.h>

#include <cstring>

#include "RuxLog.h"
#include "RuxUi.h"

namespace
{
GLXContext Glx(const RuxOpenGlContext* context)
{
    return static_cast<GLXContext>(context->glxContext);
}

// The display lock of the windows around the GLX calls that talk to the server.
class DisplayLock
{
public:
    // The lock has to allow re-entry on one thread: RuxOpenGlContextConstructEx holds it while
    // calling RuxOpenGlContextMakeCurrent, which takes it again. Releasing in the destructor
    // covers the early returns.
    DisplayLock() { RuxWindowPlatformLock_(); }
    ~DisplayLock() { RuxWindowPlatformUnlock_(); }
    DisplayLock(const DisplayLock&) = delete;
    DisplayLock& operator=(const DisplayLock&) = delete;
};

// glGetString returns null on an error. The null is passed on, so callers have to handle it before
// printing.
const char* GlString(GLenum name)
{
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : nullptr;
}

GLint GlInteger(GLenum name)
{
    // Stays 0 if OpenGL rejects the name, as a failed query writes nothing.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Reads a decimal number at *text (none reads as 0) and moves past it.
uint32_t ReadNumber(const char** text)
{
    // "46" gives 4, then 4 * 10 + 6. The sum is unsigned, so a number beyond 32 bits wraps round.
    uint32_t value = 0;
    while (**text >= '0' && **text <= '9')
    {
        value = value * 10 + static_cast<uint32_t>(**text - '0');
        ++*text;
    }
    return value;
}

// The info log of a shader or program, logged at ERROR as format with the log as its argument.
template <typename GetLog>
void LogInfo(RuxOpenGlContext* context, GLint length, GetLog getLog, const char* format)
{
    // The length reported by OpenGL includes the terminating null. With no log, one byte is still
    // allocated to hold an empty string.
    const size_t size = length > 0 ? static_cast<size_t>(length) : 1;
    auto* text = static_cast<char*>(RuxAllocatorAllocate(context->allocator, size));
    if (!text)
    {
        // Out of memory, the message is still logged, only without the log text.
        RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory, format, "");
        return;
    }
    // Terminated before the call, in case nothing is written, and again at the last byte
    // afterwards, so text is a valid string either way.
    text[0] = '\0';
    if (length > 0)
        getLog(static_cast<GLsizei>(size), text);
    text[size - 1] = '\0';
    RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory, format, text);
    // The allocator is given the size back, so it must be the same value as in the allocation.
    RuxAllocatorDeallocate(context->allocator, text, size);
}
}  // namespace

// The defaults ask for a double-buffered visual without naming a depth or stencil size. The
// allocator is not used, as the config holds only plain values.
RuxOpenGlContextConfig* RuxOpenGlContextConfigConstruct(RuxOpenGlContextConfig* config,
                                                        RuxAllocator*)
{
    config->doubleBuffer = true;
    config->depthBits = 0;
    config->stencilBits = 0;
    return config;
}

RuxOpenGlContextConfig* RuxOpenGlContextConfigConstructCopy(RuxOpenGlContextConfig* config,
                                                            const RuxOpenGlContextConfig* other)
{
    *config = *other;
    return config;
}

RuxOpenGlContextConfig* RuxOpenGlContextConfigAssign(RuxOpenGlContextConfig* config,
                                                     const RuxOpenGlContextConfig* other)
{
    *config = *other;
    return config;
}

void RuxOpenGlContextConfigDestruct(RuxOpenGlContextConfig*) {}

void RuxOpenGlContextConfigSetDoubleBuffer(RuxOpenGlContextConfig* config, bool on)
{
    config->doubleBuffer = on;
}

// 0 leaves the depth size out of the attribute list. The value matters only until a context is
// constructed, which reads the config once.
void RuxOpenGlContextConfigSetDepthBits(RuxOpenGlContextConfig* config, int32_t bits)
{
    config->depthBits = bits;
}

void RuxOpenGlContextConfigSetStencilBits(RuxOpenGlContextConfig* config, int32_t bits)
{
    config->stencilBits = bits;
}

bool RuxOpenGlContextConfigGetDoubleBuffer(const RuxOpenGlContextConfig* config)
{
    return config->doubleBuffer;
}

int32_t RuxOpenGlContextConfigGetDepthBits(const RuxOpenGlContextConfig* config)
{
    return config->depthBits;
}

int32_t RuxOpenGlContextConfigGetStencilBits(const RuxOpenGlContextConfig* config)
{
    return config->stencilBits;
}

// Writes the zero-terminated list that glXChooseVisual takes and returns its length without the
// terminator. Double buffering with 24 depth bits and no stencil gives GLX_RGBA, GLX_DOUBLEBUFFER,
// GLX_DEPTH_SIZE, 24, None and returns 4. The longest list has 7 entries with the terminator, so
// attributes needs room for 7.
size_t RuxOpenGlContextConfigGetAttributes_(const RuxOpenGlContextConfig* config, int* attributes)
{
    size_t n = 0;
    attributes[n++] = GLX_RGBA;
    // This attribute is a flag with no value after it. Leaving it out makes glXChooseVisual
    // consider single-buffered visuals only.
    if (config->doubleBuffer)
        attributes[n++] = GLX_DOUBLEBUFFER;
    // The size is a minimum, so the visual found may have more depth bits than asked for.
    if (config->depthBits != 0)
    {
        attributes[n++] = GLX_DEPTH_SIZE;
        attributes[n++] = config->depthBits;
    }
    if (config->stencilBits != 0)
    {
        attributes[n++] = GLX_STENCIL_SIZE;
        attributes[n++] = config->stencilBits;
    }
    attributes[n] = None;
    return n;
}

RuxOpenGlVersion* RuxOpenGlVersionConstruct(RuxOpenGlVersion* version)
{
    // 0.0.0 stands for an unknown version and fails RuxOpenGlVersionIsAtLeast for any real one.
    version->major = version->minor = version->release = 0;
    return version;
}

// Reads up to three numbers from the start of the text. "3.1 Mesa" gives 3.1.0: the space counts
// as the separator before the third number, and "M" reads as 0.
RuxOpenGlVersion* RuxOpenGlVersionConstructFromString(RuxOpenGlVersion* version, const char* text)
{
    // Done before the null check, so a null text gives 0.0.0 and numbers missing from a short text
    // stay 0.
    RuxOpenGlVersionConstruct(version);
    if (!text)
        return version;
    uint32_t* parts[3] = {&version->major, &version->minor, &version->release};
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
        {
            // Exactly one separator, whatever it is.
            if (*text == '\0')
                break;
            ++text;
        }
        // A text that ends right after a separator, such as "4.", leaves the remaining numbers at
        // 0.
        if (*text == '\0')
            break;
        *parts[i] = ReadNumber(&text);
    }
    return version;
}

void RuxOpenGlVersionDestruct(RuxOpenGlVersion*) {}

uint32_t RuxOpenGlVersionGetMajor(const RuxOpenGlVersion* version)
{
    return version->major;
}

uint32_t RuxOpenGlVersionGetMinor(const RuxOpenGlVersion* version)
{
    return version->minor;
}

uint32_t RuxOpenGlVersionGetRelease(const RuxOpenGlVersion* version)
{
    return version->release;
}

// The minor number counts only when the major numbers are equal: 3.0 is at least 2.1, but 2.0 is
// not. The release number is ignored.
bool RuxOpenGlVersionIsAtLeast(const RuxOpenGlVersion* version, uint32_t major, uint32_t minor)
{
    return version->major > major || (version->major == major && version->minor >= minor);
}

// Finds name as a whole word in a space-separated list, since one extension name can be the start
// of another. Looking for GL_ARB_shadow in "GL_ARB_shadow_ambient GL_ARB_shadow" rejects the first
// hit, which is followed by "_", and accepts the second.
bool RuxOpenGlContextHasExtension_(const char* list, const char* name)
{
    const size_t length = std::strlen(name);
    // An empty name is refused here because strstr would match it everywhere.
    if (!list || length == 0)
        return false;
    const char* from = list;
    while (const char* hit = std::strstr(from, name))
    {
        // The test for the start of the list comes first, so hit[-1] is never read before the
        // list.
        const bool starts = hit == list || hit[-1] == ' ';
        const bool ends = hit[length] == ' ' || hit[length] == '\0';
        if (starts && ends)
            return true;
        // Moving one character on guarantees progress while still finding a later whole-word hit.
        from = hit + 1;
    }
    return false;
}

// Returns null if there is no display, no GLX, no matching visual or no context. On success the
// context has been identified and is no longer current, so the caller has to make it current
// before drawing.
RuxOpenGlContext* RuxOpenGlContextConstructEx(RuxOpenGlContext* context,
                                              const RuxWindowId* windowId,
                                              const RuxOpenGlContextConfig* config,
                                              RuxAllocator* allocator)
{
    // The fields get their values before the first step that can fail, so after a failure
    // glxContext is null and nothing counts as created.
    context->glxContext = nullptr;
    RuxWindowIdConstruct(&context->drawable);
    RuxOpenGlVersionConstruct(&context->version);
    RuxOpenGlVersionConstruct(&context->shadingLanguageVersion);
    context->sampleCount = 0;
    context->allocator = allocator;
    context->copySubBuffer = nullptr;
    context->display = RuxWindowPlatformGetDisplay_();
    Display* display = context->display;
    if (!display)
        return nullptr;
    {
        // The enclosing block ends the lock before RuxOpenGlContextIdentify_, whose queries and
        // logging then run without holding it throughout.
        DisplayLock lock;
        // The context is made for the drawable's X screen (a full-screen window may be on
        // another than the default one).
        int screen = DefaultScreen(display);
        XWindowAttributes attributesOfWindow;
        // If the window is missing or its attributes cannot be read, the default screen is kept.
        if (windowId && windowId->value &&
            XGetWindowAttributes(display, static_cast<Window>(windowId->value),
                                 &attributesOfWindow) &&
            attributesOfWindow.screen)
            screen = XScreenNumberOfScreen(attributesOfWindow.screen);
        if (!glXQueryExtension(display, nullptr, nullptr))
            return nullptr;
        int attributes[8];
        // The list needs at most 7 of the 8 entries, terminator included.
        RuxOpenGlContextConfigGetAttributes_(config, attributes);
        XVisualInfo* visual = glXChooseVisual(display, screen, attributes);
        if (!visual)
            return nullptr;
        // The null means that no objects are shared with another context. True asks for direct
        // rendering, which GLX may decline.
        GLXContext glx = glXCreateContext(display, visual, nullptr, True);
        if (!glx)
        {
            XFree(visual);
            return nullptr;
        }
        // The handle and the drawable must both be set before RuxOpenGlContextMakeCurrent, which
        // otherwise returns true without binding anything.
        context->glxContext = glx;
        RuxWindowIdAssign(&context->drawable, windowId);
        RuxOpenGlContextMakeCurrent(context);
        // The extension list decides, because glXGetProcAddress may return a non-null pointer for
        // a function that is not supported. The interval applies to the current context, so this
        // has to follow the call that makes it current.
        if (RuxOpenGlContextHasExtension_(glXQueryExtensionsString(display, screen),
                                          "GLX_SGI_swap_control"))
        {
            using SwapInterval = int (*)(int);
            auto swapInterval = reinterpret_cast<SwapInterval>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalSGI")));
            if (swapInterval)
            {
                RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxUiLogCategory, "Setting Vsync");
                // An interval of 1 lets buffers swap at most once per vertical retrace.
                swapInterval(1);
            }
        }
        // A part of the window can be presented only from a back buffer.
        GLboolean doubleBuffered = GL_FALSE;
        glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
        // In all other cases copySubBuffer stays null, which is how
        // RuxOpenGlContextCanCopySubBuffer knows that partial presentation is unavailable.
        if (doubleBuffered &&
            RuxOpenGlContextHasExtension_(glXQueryExtensionsString(display, screen),
                                          "GLX_MESA_copy_sub_buffer"))
            context->copySubBuffer = reinterpret_cast<void*>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
        RuxOpenGlContextReleaseCurrent(context);
        // The visual is needed only to create the context, and it was allocated by Xlib, so XFree
        // releases it.
        XFree(visual);
    }
    RuxOpenGlContextIdentify_(context);
    // Set as the last step, so the count is 0 in a context whose construction failed. It does not
    // come from GL_SAMPLES, which is only logged.
    context->sampleCount = 1;
    return context;
}

// The default config lives only for this call. Failure is reported as in
// RuxOpenGlContextConstructEx, by returning null.
RuxOpenGlContext* RuxOpenGlContextConstruct(RuxOpenGlContext* context, const RuxWindowId* windowId,
                                            RuxAllocator* allocator)
{
    RuxOpenGlContextConfig config;
    RuxOpenGlContextConfigConstruct(&config, allocator);
    return RuxOpenGlContextConstructEx(context, windowId, &config, allocator);
}

// Does nothing if construction found no display. The display itself stays open, as it comes from
// the window platform and was not opened here.
void RuxOpenGlContextDestruct(RuxOpenGlContext* context)
{
    if (!context->display)
        return;
    DisplayLock lock;
    // GLX postpones the destruction of a current context, so it is released first.
    glXMakeCurrent(context->display, None, nullptr);
    if (context->glxContext)
        glXDestroyContext(context->display, Glx(context));
    // With a null handle, destructing again destroys nothing and RuxOpenGlContextMakeCurrent
    // becomes a call without effect.
    context->glxContext = nullptr;
}

// Binds the context to its drawable on the calling thread. It also returns true when the drawable
// or the context is missing, so true alone does not prove that a context is current.
bool RuxOpenGlContextMakeCurrent(RuxOpenGlContext* context)
{
    if (!RuxWindowIdIsValid_(&context->drawable) || !context->glxContext)
        return true;
    DisplayLock lock;
    return glXMakeCurrent(context->display, static_cast<GLXDrawable>(context->drawable.value),
                          Glx(context)) == True;
}

// Clears whatever context the calling thread has current, even if it is not this one. A context
// current before RuxOpenGlContextConstructEx is therefore no longer current after it succeeds.
bool RuxOpenGlContextReleaseCurrent(RuxOpenGlContext* context)
{
    DisplayLock lock;
    return glXMakeCurrent(context->display, None, nullptr) == True;
}

// glXSwapBuffers reports no status, so the result is always true, also when the drawable is not
// valid and nothing is swapped. The back buffer's contents are undefined after a swap, so the next
// frame has to be drawn in full.
bool RuxOpenGlContextSwapBuffers(RuxOpenGlContext* context)
{
    if (RuxWindowIdIsValid_(&context->drawable))
    {
        DisplayLock lock;
        glXSwapBuffers(context->display, static_cast<GLXDrawable>(context->drawable.value));
    }
    return true;
}

bool RuxOpenGlContextCanCopySubBuffer(const RuxOpenGlContext* context)
{
    return context->copySubBuffer != nullptr;
}

// Copies one rectangle from the back buffer to the window and leaves the rest of the window as it
// was. GLX_MESA_copy_sub_buffer counts x and y from the lower left corner, so callers with a
// top-left origin have to flip y. False means that nothing was presented and a full swap is needed
// instead.
bool RuxOpenGlContextCopySubBuffer(RuxOpenGlContext* context, int32_t x, int32_t y, int32_t width,
                                   int32_t height)
{
    if (!context->copySubBuffer || !RuxWindowIdIsValid_(&context->drawable))
        return false;
    using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);
    // The pointer is stored untyped, so this signature has to match the extension's function
    // exactly.
    auto copy = reinterpret_cast<CopySubBuffer>(context->copySubBuffer);
    DisplayLock lock;
    copy(context->display, static_cast<GLXDrawable>(context->drawable.value), x, y, width, height);
    return true;
}

// Nothing stored in the context depends on the window's size, so there is nothing to refresh.
bool RuxOpenGlContextUpdate(RuxOpenGlContext*)
{
    return true;
}

// The pointer leads into the context, so it must not be used after the context is gone.
const RuxOpenGlVersion* RuxOpenGlContextGetVersion(const RuxOpenGlContext* context)
{
    return &context->version;
}

// Reads 0.0.0 when the OpenGL version is below 2.0.
const RuxOpenGlVersion* RuxOpenGlContextGetShadingLanguageVersion(const RuxOpenGlContext* context)
{
    return &context->shadingLanguageVersion;
}

uint32_t RuxOpenGlContextGetSampleCount(const RuxOpenGlContext* context)
{
    return context->sampleCount;
}

RuxAllocator* RuxOpenGlContextGetAllocator(const RuxOpenGlContext* context)
{
    return context->allocator;
}

// Fills in both versions and logs the context's properties. It makes the context current itself
// and leaves none current at the end. The OpenGL version has to be read first, as it decides which
// later queries are allowed.
void RuxOpenGlContextIdentify_(RuxOpenGlContext* context)
{
    RuxOpenGlContextMakeCurrent(context);
    const char* version = GlString(GL_VERSION);
    RuxOpenGlVersionConstructFromString(&context->version, version);
    const char* shading = nullptr;
    // Before 2.0 this name is not valid and would raise a GL error. shading then stays null, which
    // also drops its log line below.
    if (RuxOpenGlVersionIsAtLeast(&context->version, 2, 0))
    {
        shading = GlString(GL_SHADING_LANGUAGE_VERSION);
        RuxOpenGlVersionConstructFromString(&context->shadingLanguageVersion, shading);
    }
    else
    {
        RuxOpenGlVersionConstruct(&context->shadingLanguageVersion);
    }
    // The queries below serve the log only, so they are skipped when INFO is off.
    if (RuxLogIsEnabled(RUX_LOG_INFO, g_ruxUiLogCategory))
    {
        // Printing a null string with %s is undefined, so a failed query is logged as empty.
        auto orEmpty = [](const char* text) { return text ? text : ""; };
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxUiLogCategory, "Created OpenGL context:");
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Vendor: %s", orEmpty(GlString(GL_VENDOR)));
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Renderer: %s", orEmpty(GlString(GL_RENDERER)));
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Version: %s", orEmpty(version));
        if (shading)
            RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Shading Language Version: %s", shading);
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxUiLogCategory, "Extensions:");
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxUiLogCategory, orEmpty(GlString(GL_EXTENSIONS)));
        GLboolean doubleBuffered = GL_FALSE;
        glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "%s buffered",
                doubleBuffered ? "Double" : "Single");
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Color bits: Red = %d, Green = %d, Blue = %d",
                GlInteger(GL_RED_BITS), GlInteger(GL_GREEN_BITS), GlInteger(GL_BLUE_BITS));
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Depth bits = %d, Stencil bits = %d",
                GlInteger(GL_DEPTH_BITS), GlInteger(GL_STENCIL_BITS));
        // GL_SAMPLES belongs to core OpenGL from version 1.3.
        if (RuxOpenGlVersionIsAtLeast(&context->version, 1, 3))
            RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Samples = %u",
                    static_cast<unsigned>(GlInteger(GL_SAMPLES)));
    }
    RuxOpenGlContextReleaseCurrent(context);
}

// Compiles one shader from several pieces of text, which OpenGL joins in order, for example a
// version line followed by a body. *shaderOut is set before compiling and the shader is kept on
// failure, so the caller has to delete it in either case.
bool RuxOpenGlContextBuildShaderEx(RuxOpenGlContext* context, GLuint* shaderOut, GLenum shaderType,
                                   const char* const* sources, size_t sourceCount)
{
    const GLuint shader = glCreateShader(shaderType);
    *shaderOut = shader;
    // The null in place of the lengths means that every piece ends with a null character.
    glShaderSource(shader, static_cast<GLsizei>(sourceCount), sources, nullptr);
    glCompileShader(shader);
    // Starts as false, so a query that fails, for instance because no shader could be created,
    // counts as a failed compilation.
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled)
        return true;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    LogInfo(
        context, length,
        [shader](GLsizei size, char* text) { glGetShaderInfoLog(shader, size, nullptr, text); },
        "Error loading shader: %s");
    return false;
}

bool RuxOpenGlContextBuildShader(RuxOpenGlContext* context, GLuint* shaderOut, GLenum shaderType,
                                 const char* source)
{
    return RuxOpenGlContextBuildShaderEx(context, shaderOut, shaderType, &source, 1);
}

// Shaders must be attached and attribute locations bound before this call, as linking is what
// applies them. The program is not deleted on failure.
bool RuxOpenGlContextLinkProgramAndCheck(RuxOpenGlContext* context, GLuint program)
{
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked)
        return true;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // Without a log, a message of its own is written instead of one ending in an empty text.
    if (length == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxUiLogCategory, "Error linking program. No log available");
        return false;
    }
    LogInfo(
        context, length,
        [program](GLsizei size, char* text) { glGetProgramInfoLog(program, size, nullptr, text); },
        "Error linking program: %s");
    return false;
}

// texture is GL_TEXTURE0 plus the unit, not the bare unit number. Later texture binds go to this
// unit.
void RuxOpenGlContextActiveTexture(RuxOpenGlContext*, GLenum texture)
{
    glActiveTexture(texture);
}

void RuxOpenGlContextGenBuffers(RuxOpenGlContext*, GLsizei n, GLuint* buffers)
{
    glGenBuffers(n, buffers);
}

// OpenGL skips zeros and names that are not buffers, so a name that was never generated may be
// passed as 0.
void RuxOpenGlContextDeleteBuffers(RuxOpenGlContext*, GLsizei n, const GLuint* buffers)
{
    glDeleteBuffers(n, buffers);
}

void RuxOpenGlContextBindBuffer(RuxOpenGlContext*, GLenum target, GLuint buffer)
{
    glBindBuffer(target, buffer);
}

// Replaces the whole storage of the bound buffer. Null data reserves the size and leaves the
// contents undefined.
void RuxOpenGlContextBufferData(RuxOpenGlContext*, GLenum target, GLsizeiptr size, const void* data,
                                GLenum usage)
{
    glBufferData(target, size, data, usage);
}

// The range has to lie within the size given to RuxOpenGlContextBufferData. Otherwise OpenGL
// raises an error and changes nothing.
void RuxOpenGlContextBufferSubData(RuxOpenGlContext*, GLenum target, GLintptr offset,
                                   GLsizeiptr size, const void* data)
{
    glBufferSubData(target, offset, size, data);
}

void RuxOpenGlContextGetBufferParameteriv(RuxOpenGlContext*, GLenum target, GLenum pname,
                                          GLint* params)
{
    glGetBufferParameteriv(target, pname, params);
}

// Returns null on failure. The pointer is valid until RuxOpenGlContextUnmapBuffer, which must come
// before drawing from the buffer.
void* RuxOpenGlContextMapBuffer(RuxOpenGlContext*, GLenum target, GLenum access)
{
    return glMapBuffer(target, access);
}

// GL_FALSE means that the contents were lost while mapped and have to be written again.
GLboolean RuxOpenGlContextUnmapBuffer(RuxOpenGlContext*, GLenum target)
{
    return glUnmapBuffer(target);
}

GLuint RuxOpenGlContextCreateShader(RuxOpenGlContext*, GLenum type)
{
    return glCreateShader(type);
}

// A shader still attached to a program is only marked, and goes away once it is detached. It can
// therefore be deleted straight after linking.
void RuxOpenGlContextDeleteShader(RuxOpenGlContext*, GLuint shader)
{
    glDeleteShader(shader);
}

void RuxOpenGlContextShaderSource(RuxOpenGlContext*, GLuint shader, GLsizei count,
                                  const GLchar* const* string, const GLint* length)
{
    glShaderSource(shader, count, string, length);
}

// Reports nothing itself: the outcome has to be read with RuxOpenGlContextGetShaderiv.
// RuxOpenGlContextBuildShaderEx does both and logs errors.
void RuxOpenGlContextCompileShader(RuxOpenGlContext*, GLuint shader)
{
    glCompileShader(shader);
}

void RuxOpenGlContextGetShaderiv(RuxOpenGlContext*, GLuint shader, GLenum pname, GLint* params)
{
    glGetShaderiv(shader, pname, params);
}

// bufSize counts the terminating null, while the number stored in *length does not. length may be
// null.
void RuxOpenGlContextGetShaderInfoLog(RuxOpenGlContext*, GLuint shader, GLsizei bufSize,
                                      GLsizei* length, GLchar* infoLog)
{
    glGetShaderInfoLog(shader, bufSize, length, infoLog);
}

void RuxOpenGlContextGetShaderSource(RuxOpenGlContext*, GLuint shader, GLsizei bufSize,
                                     GLsizei* length, GLchar* source)
{
    glGetShaderSource(shader, bufSize, length, source);
}

GLuint RuxOpenGlContextCreateProgram(RuxOpenGlContext*)
{
    return glCreateProgram();
}

// A program in use is only marked, and is deleted once it is no longer current.
void RuxOpenGlContextDeleteProgram(RuxOpenGlContext*, GLuint program)
{
    glDeleteProgram(program);
}

void RuxOpenGlContextAttachShader(RuxOpenGlContext*, GLuint program, GLuint shader)
{
    glAttachShader(program, shader);
}

void RuxOpenGlContextDetachShader(RuxOpenGlContext*, GLuint program, GLuint shader)
{
    glDetachShader(program, shader);
}

// Linking again resets the program's uniforms and may change their locations, so both have to be
// set up anew. Failure is not logged here, unlike in RuxOpenGlContextLinkProgramAndCheck.
void RuxOpenGlContextLinkProgram(RuxOpenGlContext*, GLuint program)
{
    glLinkProgram(program);
}

// The uniform functions below write to the program chosen here, so this call comes before them.
void RuxOpenGlContextUseProgram(RuxOpenGlContext*, GLuint program)
{
    glUseProgram(program);
}

void RuxOpenGlContextGetProgramiv(RuxOpenGlContext*, GLuint program, GLenum pname, GLint* params)
{
    glGetProgramiv(program, pname, params);
}

void RuxOpenGlContextGetProgramInfoLog(RuxOpenGlContext*, GLuint program, GLsizei bufSize,
                                       GLsizei* length, GLchar* infoLog)
{
    glGetProgramInfoLog(program, bufSize, length, infoLog);
}

// Takes effect at the next link. A program that is already linked keeps its locations until then.
void RuxOpenGlContextBindAttribLocation(RuxOpenGlContext*, GLuint program, GLuint index,
                                        const GLchar* name)
{
    glBindAttribLocation(program, index, name);
}

// With a buffer bound to GL_ARRAY_BUFFER, pointer is a byte offset into it, so that buffer has to
// be bound first. A stride of 0 means tightly packed. With normalized set, an unsigned byte of 255
// reaches the shader as 1.0, otherwise as 255.0.
void RuxOpenGlContextVertexAttribPointer(RuxOpenGlContext*, GLuint index, GLint size, GLenum type,
                                         GLboolean normalized, GLsizei stride, const void* pointer)
{
    glVertexAttribPointer(index, size, type, normalized, stride, pointer);
}

void RuxOpenGlContextEnableVertexAttribArray(RuxOpenGlContext*, GLuint index)
{
    glEnableVertexAttribArray(index);
}

void RuxOpenGlContextDisableVertexAttribArray(RuxOpenGlContext*, GLuint index)
{
    glDisableVertexAttribArray(index);
}

// Returns -1 for a name that is not an active uniform, including one the linker dropped as unused.
// The uniform functions silently ignore location -1.
GLint RuxOpenGlContextGetUniformLocation(RuxOpenGlContext*, GLuint program, const GLchar* name)
{
    return glGetUniformLocation(program, name);
}

// Also sets samplers, which take the bare unit number: 0 for GL_TEXTURE0.
void RuxOpenGlContextUniform1i(RuxOpenGlContext*, GLint location, GLint v0)
{
    glUniform1i(location, v0);
}

void RuxOpenGlContextUniform2i(RuxOpenGlContext*, GLint location, GLint v0, GLint v1)
{
    glUniform2i(location, v0, v1);
}

void RuxOpenGlContextUniform3i(RuxOpenGlContext*, GLint location, GLint v0, GLint v1, GLint v2)
{
    glUniform3i(location, v0, v1, v2);
}

void RuxOpenGlContextUniform4i(RuxOpenGlContext*, GLint location, GLint v0, GLint v1, GLint v2,
                               GLint v3)
{
    glUniform4i(location, v0, v1, v2, v3);
}

// The f forms are for float uniforms and the i forms for integers and samplers. A mismatch in type
// or size raises a GL error and leaves the uniform unchanged.
void RuxOpenGlContextUniform1f(RuxOpenGlContext*, GLint location, GLfloat v0)
{
    glUniform1f(location, v0);
}

void RuxOpenGlContextUniform2f(RuxOpenGlContext*, GLint location, GLfloat v0, GLfloat v1)
{
    glUniform2f(location, v0, v1);
}

void RuxOpenGlContextUniform3f(RuxOpenGlContext*, GLint location, GLfloat v0, GLfloat v1,
                               GLfloat v2)
{
    glUniform3f(location, v0, v1, v2);
}

void RuxOpenGlContextUniform4f(RuxOpenGlContext*, GLint location, GLfloat v0, GLfloat v1,
                               GLfloat v2, GLfloat v3)
{
    glUniform4f(location, v0, v1, v2, v3);
}

// count is the number of array elements, not of integers, and is 1 for a uniform that is not an
// array.
void RuxOpenGlContextUniform1iv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLint* value)
{
    glUniform1iv(location, count, value);
}

void RuxOpenGlContextUniform2iv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLint* value)
{
    glUniform2iv(location, count, value);
}

void RuxOpenGlContextUniform3iv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLint* value)
{
    glUniform3iv(location, count, value);
}

void RuxOpenGlContextUniform4iv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLint* value)
{
    glUniform4iv(location, count, value);
}

void RuxOpenGlContextUniform1fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLfloat* value)
{
    glUniform1fv(location, count, value);
}

void RuxOpenGlContextUniform2fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLfloat* value)
{
    glUniform2fv(location, count, value);
}

void RuxOpenGlContextUniform3fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLfloat* value)
{
    glUniform3fv(location, count, value);
}

// Reads four floats per element, so a count of 3 needs 12 floats at value.
void RuxOpenGlContextUniform4fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                const GLfloat* value)
{
    glUniform4fv(location, count, value);
}

// Reads four floats per matrix, column by column unless transpose is set.
void RuxOpenGlContextUniformMatrix2fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                      GLboolean transpose, const GLfloat* value)
{
    glUniformMatrix2fv(location, count, transpose, value);
}

void RuxOpenGlContextUniformMatrix3fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                      GLboolean transpose, const GLfloat* value)
{
    glUniformMatrix3fv(location, count, transpose, value);
}

// Reads 16 floats per matrix. The elements of a RuxMatrix4 are already column-major, so they go
// with transpose set to GL_FALSE. GL_TRUE would move the translation from indices 12 to 14 into
// the bottom row.
void RuxOpenGlContextUniformMatrix4fv(RuxOpenGlContext*, GLint location, GLsizei count,
                                      GLboolean transpose, const GLfloat* value)
{
    glUniformMatrix4fv(location, count, transpose, value);
}
