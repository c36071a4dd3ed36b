// Draws YUV 4:2:0 pictures into a window through OpenGL, with one path for contexts below version
// 2.0 and a shader path for the rest. The constructor picks the path once and stores it in
// version1; a render call then makes the context current, clears, uploads the planes or converted
// pixels, draws a quad, adds labels and swaps buffers. The size and rectangle of the last image
// are kept, so a call with a null image can repaint from textures already on the GPU. GL calls
// here need the context current, so construction, rendering and destruction each bracket their
// work with make-current and release. The macro must come before the first GL header, or the
// prototypes of shader and buffer functions are not declared.
#define GL_GLEXT_PROTOTYPES 1
#include "RuxOpenGlRenderer.h"

#include <GL/glu.h>

#include <cstring>

#include "RuxLog.h"
#include "RuxOpenGlFont.h"
#include "RuxRandomBytes.h"
#include "RuxUi.h"
#include "RuxYuv420ImageToPacked.h"

namespace
{
typedef RuxListIteratorT<RuxVoidPtr> Position;

// Each fragment shader declares a precision only where the language needs one (OpenGL ES).
const char kTextureVertexShader[] =
    "attribute vec4 myVertex;\n"
    "attribute vec2 myTexCoord;\n"
    "attribute vec2 myNoiseCoord;\n"
    "uniform mat4 projection;\n"
    "varying vec2 texCoord;\n"
    "varying vec2 noiseCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = projection * myVertex;\n"
    "    texCoord = myTexCoord;\n"
    "    noiseCoord = myNoiseCoord;\n"
    "}\n";

// Used with kTextureVertexShader, which also writes noiseCoord; this shader does not read it, so
// the RGBA program binds no location for myNoiseCoord.
const char kRgbaFragmentShader[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D texture;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(texture, texCoord);\n"
    "}\n";

// Unlike the texture vertex shader, this one also applies a modelView matrix, so a shape can be
// moved without rewriting its vertices.
const char kColorVertexShader[] =
    "attribute vec4 myVertex;\n"
    "uniform mat4 projection;\n"
    "uniform mat4 modelView;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = projection * modelView * myVertex;\n"
    "}\n";

const char kColorFragmentShader[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform vec4 color;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = color;\n"
    "}\n";

// One source gives four programs, depending on which of DO_SHARPEN and DO_DITHER is defined ahead
// of it. Sharpening adds the difference between a pixel and its eight neighbours: in a flat area
// sum equals 8.0 * y and nothing changes. Dithering with weight 0.25 shifts luma by -0.05 (noise
// 0) to 0.2 (noise 1), and chroma by half of that. The last lines turn video-range YUV into RGB:
// bytes 16, 128, 128 give r, g and b close to 0, and luma 235 gives values close to 1.
const char kYuvFragmentShader[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D textureY;\n"
    "uniform sampler2D textureU;\n"
    "uniform sampler2D textureV;\n"
    "#ifdef DO_SHARPEN\n"
    "uniform float dx;\n"
    "uniform float dy;\n"
    "uniform float sharpenWeight;\n"
    "#endif\n"
    "#ifdef DO_DITHER\n"
    "uniform sampler2D noiseTexture;\n"
    "uniform float ditherWeight;\n"
    "#endif\n"
    "varying vec2 texCoord;\n"
    "varying vec2 noiseCoord;\n"
    "void main()\n"
    "{\n"
    "    float y = texture2D(textureY, texCoord).r;\n"
    "#ifdef DO_SHARPEN\n"
    "    float sum = texture2D(textureY, texCoord + vec2(-dx, -dy)).r\n"
    "              + texture2D(textureY, texCoord + vec2(0.0, -dy)).r\n"
    "              + texture2D(textureY, texCoord + vec2(dx, -dy)).r\n"
    "              + texture2D(textureY, texCoord + vec2(-dx, 0.0)).r\n"
    "              + texture2D(textureY, texCoord + vec2(dx, 0.0)).r\n"
    "              + texture2D(textureY, texCoord + vec2(-dx, dy)).r\n"
    "              + texture2D(textureY, texCoord + vec2(0.0, dy)).r\n"
    "              + texture2D(textureY, texCoord + vec2(dx, dy)).r;\n"
    "    y = y + sharpenWeight * (8.0 * y - sum);\n"
    "#endif\n"
    "    float u = texture2D(textureU, texCoord).r;\n"
    "    float v = texture2D(textureV, texCoord).r;\n"
    "#ifdef DO_DITHER\n"
    "    float n = ditherWeight * (texture2D(noiseTexture, noiseCoord).r - 0.2);\n"
    "    y = y + n;\n"
    "    u = u + n / 2.0;\n"
    "    v = v + n / 2.0;\n"
    "#endif\n"
    "    float yy = 1.164 * y;\n"
    "    float r = yy + 1.59375 * v - 0.8672;\n"
    "    float g = yy - 0.390625 * u - 0.8125 * v + 0.53125;\n"
    "    float b = yy + 2.015625 * u - 1.078125;\n"
    "    gl_FragColor = vec4(r, g, b, 1.0);\n"
    "}\n";

// The order is the index that RuxOpenGlRendererGetShaderSource_ takes, so moving an entry changes
// what its callers receive.
const char* const kShaderSources[] = {kTextureVertexShader, kRgbaFragmentShader, kColorVertexShader,
                                      kColorFragmentShader, kYuvFragmentShader};

// Compared with a strict greater-than: 1280x720 is 921600 pixels and passes, 1280x719 is 920320
// and does not.
constexpr uint64_t kDitherPixelThreshold = 921599;

// Mode 1 turns the enhancement on for any size, mode 0 lets the pixel count decide, and other
// modes leave it off. Both paths ask this function, DrawV2 for its dither variant and UploadV1 for
// the converter's last argument.
bool EnhancementOn(const RuxOpenGlRenderer* r, uint32_t width, uint32_t height)
{
    const uint32_t mode = r->window->enhancementMode;
    // Widening before the multiplication keeps a large width times height from wrapping in 32
    // bits.
    return mode == 1 ||
           (mode == 0 && static_cast<uint64_t>(width) * height > kDitherPixelThreshold);
}

// Gives the smallest power of two that is not below value: 1280 gives 2048, 1024 stays 1024 and 0
// gives 1. Above 0x80000000 the result is 0x80000000, which is smaller than value.
uint32_t NextPowerOfTwo(uint32_t value)
{
    uint32_t p = 1;
    while (p < value && p != 0x80000000u) p <<= 1;
    return p;
}

// Builds one shader; a failure logs `what` at WARNING.
bool Build(RuxOpenGlRenderer* r, GLuint* shader, GLenum type, const char* source, const char* what)
{
    if (RuxOpenGlContextBuildShader(&r->context, shader, type, source))
        return true;
    RUX_LOG(RUX_LOG_WARNING, g_ruxUiLogCategory, "Unable to build %s", what);
    return false;
}

// Needs a current context and names already zeroed by ClearState. It can return false with only
// some objects made; the constructor then calls DeleteV2Items, which copes with the names still at
// 0.
bool ConstructV2Items(RuxOpenGlRenderer* r)
{
    RuxOpenGlContext* c = &r->context;
    if (!Build(r, &r->textureVertexShader, GL_VERTEX_SHADER, kTextureVertexShader,
               "textureVertexShader") ||
        !Build(r, &r->rgbaFragmentShader, GL_FRAGMENT_SHADER, kRgbaFragmentShader,
               "textureRgbaFragmentShader") ||
        !Build(r, &r->colorVertexShader, GL_VERTEX_SHADER, kColorVertexShader,
               "colorVertexShader") ||
        !Build(r, &r->colorFragmentShader, GL_FRAGMENT_SHADER, kColorFragmentShader,
               "colorFragmentShader"))
        return false;
    // The index is a bit set: bit 0 is sharpening and bit 1 is dithering, so 0 is plain, 1
    // sharpens, 2 dithers and 3 does both. DrawV2 computes the same number to pick its program.
    for (int i = 0; i < 4; ++i)
    {
        // Room for both defines and the shader body. The defines have to come first, since the
        // body tests them with #ifdef.
        const char* sources[3];
        size_t n = 0;
        if (i & 1)
            sources[n++] = "#define DO_SHARPEN\n";
        if (i & 2)
            sources[n++] = "#define DO_DITHER\n";
        sources[n++] = kYuvFragmentShader;
        if (!RuxOpenGlContextBuildShaderEx(c, &r->yuvFragmentShaders[i], GL_FRAGMENT_SHADER,
                                           sources, n))
        {
            RUX_LOG(RUX_LOG_WARNING, g_ruxUiLogCategory,
                    "Unable to build textureYuvFragmentShader%d", i);
            return false;
        }
        const GLuint program = glCreateProgram();
        // Stored before linking, so that a failed link still leaves the name where DeleteV2Items
        // finds it.
        r->yuvPrograms[i] = program;
        glAttachShader(program, r->textureVertexShader);
        glAttachShader(program, r->yuvFragmentShaders[i]);
        // Attribute locations take effect at link time, so they are bound before it. DrawV2 relies
        // on the fixed numbers 0, 1 and 2 in place of looking them up.
        glBindAttribLocation(program, 0, "myVertex");
        glBindAttribLocation(program, 1, "myTexCoord");
        glBindAttribLocation(program, 2, "myNoiseCoord");
        if (!RuxOpenGlContextLinkProgramAndCheck(c, program))
            return false;
        r->yuvSamplersSet[i] = false;
        // Uniform locations exist only after a successful link, which is why these lookups follow
        // the check.
        r->yuvProjection[i] = glGetUniformLocation(program, "projection");
        // GL ignores a glUniform call on location -1, so a variant without sharpening or dithering
        // holds a harmless value here.
        r->yuvDx[i] = r->yuvDy[i] = r->yuvSharpenWeight[i] = r->yuvDitherWeight[i] = -1;
        if (i & 1)
        {
            r->yuvDx[i] = glGetUniformLocation(program, "dx");
            r->yuvDy[i] = glGetUniformLocation(program, "dy");
            r->yuvSharpenWeight[i] = glGetUniformLocation(program, "sharpenWeight");
        }
        if (i & 2)
            r->yuvDitherWeight[i] = glGetUniformLocation(program, "ditherWeight");
    }
    r->rgbaProgram = glCreateProgram();
    glAttachShader(r->rgbaProgram, r->textureVertexShader);
    glAttachShader(r->rgbaProgram, r->rgbaFragmentShader);
    glBindAttribLocation(r->rgbaProgram, 0, "myVertex");
    glBindAttribLocation(r->rgbaProgram, 1, "myTexCoord");
    if (!RuxOpenGlContextLinkProgramAndCheck(c, r->rgbaProgram))
        return false;
    r->rgbaProjection = glGetUniformLocation(r->rgbaProgram, "projection");
    r->rgbaTextureLocation = glGetUniformLocation(r->rgbaProgram, "texture");
    r->colorProgram = glCreateProgram();
    glAttachShader(r->colorProgram, r->colorVertexShader);
    glAttachShader(r->colorProgram, r->colorFragmentShader);
    glBindAttribLocation(r->colorProgram, 0, "myVertex");
    if (!RuxOpenGlContextLinkProgramAndCheck(c, r->colorProgram))
        return false;
    r->colorProjection = glGetUniformLocation(r->colorProgram, "projection");
    r->colorModelView = glGetUniformLocation(r->colorProgram, "modelView");
    r->colorColor = glGetUniformLocation(r->colorProgram, "color");
    // The noise texture is not made here; DrawV2 creates it on the first dithered draw.
    r->noiseTexture = 0;
    glGenBuffers(1, &r->vertexBufferA);
    glGenBuffers(1, &r->vertexBufferB);
    RuxOpenGlContextSwapBuffers(c);
    return true;
}

void ConstructLabelState(RuxOpenGlRenderer* r)
{
    RuxVector_RuxVoidPtrConstructDefault(&r->fonts, r->allocator);
    RuxList_RuxVoidPtrConstructDefault(&r->labelTextures, r->allocator);
    RuxVector_RuxVoidPtrConstructDefault(&r->runFonts, r->allocator);
    r->frameWidth = r->frameHeight = 0;
}

// Every label texture and OpenGL font; the context is current when it exists.
void DestructLabelState(RuxOpenGlRenderer* r)
{
    // The used flags are cleared before the release call, so that no label still counts as in use
    // when the renderer goes away.
    for (Position it = RuxList_RuxVoidPtrBegin(&r->labelTextures);
         !RuxListIteratorEqual(it, RuxList_RuxVoidPtrEnd(&r->labelTextures));
         RuxListIteratorIncrement(&it))
        static_cast<RuxOpenGlLabelTexture*>(*RuxListIteratorValue(it))->used = false;
    RuxOpenGlRendererReleaseLabelTextures_(r);
    const size_t n = RuxVector_RuxVoidPtrSize(&r->fonts);
    // The vector holds plain pointers, so each font is destructed and given back to the allocator
    // by hand before the vector itself goes.
    for (size_t i = 0; i < n; ++i)
    {
        auto* font = static_cast<RuxOpenGlFont*>(*RuxVector_RuxVoidPtrAt(&r->fonts, i));
        RuxOpenGlFontDestruct(font);
        RuxAllocatorDeallocate(r->allocator, font, sizeof *font);
    }
    RuxVector_RuxVoidPtrDestruct(&r->runFonts);
    RuxList_RuxVoidPtrDestruct(&r->labelTextures);
    RuxVector_RuxVoidPtrDestruct(&r->fonts);
}

// Gives names, buffer and converted size a known empty value, which the clean-up paths depend on.
// It does not touch textureWidth and textureHeight; the constructor zeroes those itself.
void ClearState(RuxOpenGlRenderer* r)
{
    r->rgbaBuffer = nullptr;
    r->rgbaSize = 0;
    r->convertedWidth = r->convertedHeight = 0;
    r->rgbaTexture = 0;
    r->textureVertexShader = r->rgbaFragmentShader = 0;
    r->colorVertexShader = r->colorFragmentShader = 0;
    for (int i = 0; i < 4; ++i)
    {
        r->yuvFragmentShaders[i] = 0;
        r->yuvPrograms[i] = 0;
        r->yuvSamplersSet[i] = false;
    }
    r->rgbaProgram = r->colorProgram = 0;
    r->noiseTexture = 0;
    r->vertexBufferA = r->vertexBufferB = 0;
    r->yuvTextures[0] = r->yuvTextures[1] = r->yuvTextures[2] = 0;
}

// Deletes what version 2 made (names of 0 are ignored by GL).
void DeleteV2Items(RuxOpenGlRenderer* r)
{
    glDeleteBuffers(1, &r->vertexBufferB);
    glDeleteBuffers(1, &r->vertexBufferA);
    glDeleteProgram(r->colorProgram);
    glDeleteProgram(r->rgbaProgram);
    for (GLuint program : r->yuvPrograms) glDeleteProgram(program);
    glDeleteShader(r->colorFragmentShader);
    glDeleteShader(r->colorVertexShader);
    glDeleteShader(r->rgbaFragmentShader);
    for (GLuint shader : r->yuvFragmentShaders) glDeleteShader(shader);
    glDeleteShader(r->textureVertexShader);
    // The size, not the names, tells whether the plane textures exist. UploadV2 zeroes the size
    // after deleting them but leaves the old names in the array, and deleting those again could
    // hit a texture that has since been given the same number.
    if (r->textureWidth != 0 || r->textureHeight != 0)
        glDeleteTextures(3, r->yuvTextures);
    if (r->noiseTexture)
        glDeleteTextures(1, &r->noiseTexture);
}

// Puts the three planes into three luminance textures, one byte per texel, and leaves colour
// conversion to the fragment shader. Textures are rebuilt only when the image size changes;
// otherwise their contents are overwritten. The image must not be empty, which the caller checks.
uint32_t UploadV2(RuxOpenGlRenderer* r, const RuxYuv420Image* image)
{
    const auto w = static_cast<uint32_t>(RuxYuv420ImageGetWidth(image));
    const auto h = static_cast<uint32_t>(RuxYuv420ImageGetHeight(image));
    if (r->textureWidth != w || r->textureHeight != h)
    {
        if (r->textureWidth != 0 || r->textureHeight != 0)
            glDeleteTextures(3, r->yuvTextures);
        // Zeroed before the limit checks, so that an early return leaves the state "no textures"
        // and the next image of this size runs the checks again.
        r->textureWidth = r->textureHeight = 0;
        GLint units = 0;
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
        if (units <= 2)
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory,
                    "Not enough texture units. Required: 3. Available: %d.", units);
            return RUX_WINDOW_RENDER_IMAGE_NOT_SHOWN;
        }
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        if (static_cast<uint32_t>(maxSize) < w || static_cast<uint32_t>(maxSize) < h)
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory,
                    "Cannot render image (%ux%u). Max texture size = %d.", w, h, maxSize);
            return RUX_WINDOW_RENDER_IMAGE_NOT_SHOWN;
        }
        r->textureWidth = w;
        r->textureHeight = h;
        glGenTextures(3, r->yuvTextures);
        for (int i = 0; i < 3; ++i)
        {
            // Plane i lives on texture unit i, matching the sampler values 0, 1 and 2 that DrawV2
            // sets.
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, r->yuvTextures[i]);
            // Chroma is stored at half the width and half the height: a 1280x720 image gets one
            // 1280x720 texture and two of 640x360.
            const GLsizei tw = static_cast<GLsizei>(i == 0 ? w : w / 2);
            const GLsizei th = static_cast<GLsizei>(i == 0 ? h : h / 2);
            // The null pointer only reserves storage; the pixels come with glTexSubImage2D below.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, tw, th, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                         nullptr);
            // Clamping stops the linear filter, and the neighbour reads of the sharpening shader,
            // from taking texels from the opposite edge.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        }
        const GLenum error = glGetError();
        // An error here is logged but does not end the upload.
        if (error != GL_NO_ERROR)
            RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory,
                    "Failed to create OpenGL texture with %dx%d resolution error: %d",
                    static_cast<int>(w), static_cast<int>(h), static_cast<int>(error));
        RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Created OpenGL texture with %dx%d resolution",
                static_cast<int>(w), static_cast<int>(h));
    }
    const uint8_t* planes[3] = {RuxYuv420ImageGetStartPixelY(image),
                                RuxYuv420ImageGetStartPixelU(image),
                                RuxYuv420ImageGetStartPixelV(image)};
    const uint64_t pitches[3] = {RuxYuv420ImageGetPitchY(image), RuxYuv420ImageGetPitchU(image),
                                 RuxYuv420ImageGetPitchV(image)};
    // Rows lie exactly one pitch apart: an image without line padding has pitches that are not a
    // multiple of 4, and the default alignment would read past each plane's end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i)
    {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, r->yuvTextures[i]);
        // Row length counts pixels, and a luminance pixel is one byte, so the pitch can be passed
        // unchanged. Bytes beyond the visible width are skipped.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitches[i]));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(i == 0 ? w : w / 2),
                        static_cast<GLsizei>(i == 0 ? h : h / 2), GL_LUMINANCE, GL_UNSIGNED_BYTE,
                        planes[i]);
    }
    // Both unpack settings are context state, so they go back to the GL defaults, 0 and 4, for
    // whatever uploads next.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory, "OpenGL Rendering texture to image error: %d",
                static_cast<int>(error));
    return RUX_WINDOW_RENDER_DRAWN;
}

// Draws the uploaded planes as one quad with the program that fits the current sharpening and
// dithering settings. The settings are read on each call, so a change shows on the next frame
// without a new upload.
void DrawV2(RuxOpenGlRenderer* r, const RuxRect* rect, int32_t windowHeight)
{
    const uint32_t sharpeningLevel = r->window->sharpeningLevel;
    const bool sharpen = sharpeningLevel != 0;
    const bool dither = EnhancementOn(r, r->lastWidth, r->lastHeight);
    const int variant = (sharpen ? 1 : 0) + (dither ? 2 : 0);
    const GLuint program = r->yuvPrograms[variant];
    glUseProgram(program);
    // Uniform values stay with their program, so samplers and dither weight are set once per
    // variant and the flag remembers it. In a variant without noise the lookup gives -1 and that
    // call has no effect.
    if (!r->yuvSamplersSet[variant])
    {
        glUniform1i(glGetUniformLocation(program, "textureY"), 0);
        glUniform1i(glGetUniformLocation(program, "textureU"), 1);
        glUniform1i(glGetUniformLocation(program, "textureV"), 2);
        glUniform1i(glGetUniformLocation(program, "noiseTexture"), 3);
        if (dither)
        {
            glUniform1f(r->yuvDitherWeight[variant], 0.25f);
            // The two dithering variants share one noise texture, so the second one to be drawn
            // finds it already there.
            if (!r->noiseTexture)
            {
                glActiveTexture(GL_TEXTURE3);
                glGenTextures(1, &r->noiseTexture);
                glBindTexture(GL_TEXTURE_2D, r->noiseTexture);
                glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                // The wrap mode stays at its default, GL_REPEAT, which is needed because the noise
                // coordinates computed below can go past 1.
                glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 512, 512, 0, GL_LUMINANCE,
                             GL_UNSIGNED_BYTE, g_ruxOpenGlNoiseTable);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            }
        }
        r->yuvSamplersSet[variant] = true;
    }
    const float rw = static_cast<float>(RuxRectGetWidth(rect));
    const float rh = static_cast<float>(RuxRectGetHeight(rect));
    if (sharpen)
    {
        // One texel in texture coordinates, so the shader's offsets land exactly on neighbouring
        // pixels.
        glUniform1f(r->yuvDx[variant], 1.0f / static_cast<float>(r->lastWidth));
        glUniform1f(r->yuvDy[variant], 1.0f / static_cast<float>(r->lastHeight));
        // The weight doubles with each level: level 1 gives 2/64, level 3 gives 8/64 = 0.125 and
        // level 6 gives 1. The mask keeps the shift below 32, beyond which it would be undefined.
        glUniform1f(r->yuvSharpenWeight[variant],
                    static_cast<float>(1u << (sharpeningLevel & 31)) / 64.0f);
    }
    if (dither)
    {
        // A new random start for each frame moves the noise, so that its pattern does not stand
        // still on the picture. One byte over 512 gives a shift of 0 to 255 texels.
        uint8_t offset[2] = {0, 0};
        RuxRandomGetBytes(offset, sizeof offset);
        const float a = offset[0] / 512.0f;
        const float b = offset[1] / 512.0f;
        // Dividing by the texture size maps one noise texel to one screen pixel. A rectangle 1280
        // wide spans 1280 / 512 = 2.5 repeats.
        const float noise[8] = {
            a, b, a + rw / 512.0f, b, a + rw / 512.0f, b + rh / 512.0f, a, b + rh / 512.0f};
        glBindBuffer(GL_ARRAY_BUFFER, r->vertexBufferB);
        glBufferData(GL_ARRAY_BUFFER, sizeof noise, noise, GL_STREAM_DRAW);
        // The pointer call records the buffer bound at that moment, so attribute 2 keeps reading
        // vertexBufferB after vertexBufferA is bound below.
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(2);
    }
    glUniformMatrix4fv(r->yuvProjection[variant], 1, GL_FALSE, r->projection.m);
    const float x0 = static_cast<float>(RuxRectGetLeft(rect));
    const float x1 = static_cast<float>(RuxRectGetRight(rect));
    // Window rectangles count down from the top while the projection counts up from the bottom. In
    // a window 600 high, top 10 and bottom 110 become y1 = 590 and y0 = 490.
    const float y0 = static_cast<float>(windowHeight - RuxRectGetBottom(rect));
    const float y1 = static_cast<float>(windowHeight - RuxRectGetTop(rect));
    const float s = static_cast<float>(r->lastWidth) / static_cast<float>(r->textureWidth);
    const float t = static_cast<float>(r->lastHeight) / static_cast<float>(r->textureHeight);
    // Each corner is x, y, s, t, going bottom left, bottom right, top right, top left as the fan
    // needs. The first image row is at t = 0, so the upper corners get 0 and the lower ones t.
    const float vertices[16] = {x0, y0, 0, t, x1, y0, s, t, x1, y1, s, 0, x0, y1, 0, 0};
    glBindBuffer(GL_ARRAY_BUFFER, r->vertexBufferA);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
    // The stride of 16 bytes is four floats; the texture coordinates start after the first two, at
    // byte 8.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    if (dither)
        glDisableVertexAttribArray(2);
    // With a buffer left bound, later pointer calls would take client addresses as offsets into
    // it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
}

// Converts the image to 32-bit pixels on the CPU and uploads them to a single texture. The size
// check covers both the pixel buffer and the texture, so frames of an unchanged size go straight
// to the conversion.
uint32_t UploadV1(RuxOpenGlRenderer* r, const RuxYuv420Image* image)
{
    const auto w = static_cast<uint32_t>(RuxYuv420ImageGetWidth(image));
    const auto h = static_cast<uint32_t>(RuxYuv420ImageGetHeight(image));
    if (w != r->convertedWidth || h != r->convertedHeight)
    {
        r->convertedWidth = w;
        r->convertedHeight = h;
        const size_t needed = static_cast<size_t>(w) * h * 4;
        // The buffer only grows. After a 1280x720 image it holds 3686400 bytes, and a smaller
        // image reuses it.
        if (needed > r->rgbaSize)
        {
            auto* grown = static_cast<uint8_t*>(RuxAllocatorAllocate(r->allocator, needed));
            if (!grown)
            {
                RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory,
                        "Cannot allocate the %ux%u RGBA picture buffer", w, h);
                // The next frame of this size tries again.
                r->convertedWidth = r->convertedHeight = 0;
                return RUX_WINDOW_RENDER_IMAGE_NOT_SHOWN;
            }
            // The old buffer is freed only once the new one exists, so a failed allocation leaves
            // buffer and size matching. rgbaSize must stay the allocated size, because the
            // deallocation passes it.
            if (r->rgbaBuffer)
                RuxAllocatorDeallocate(r->allocator, r->rgbaBuffer, r->rgbaSize);
            r->rgbaBuffer = grown;
            r->rgbaSize = needed;
        }
        // OpenGL before 2.0 does not promise textures of other sizes, so the sides are rounded up
        // and the image fills only one corner.
        const uint32_t tw = NextPowerOfTwo(w);
        const uint32_t th = NextPowerOfTwo(h);
        // Different image sizes can share a texture: 1280x720 and 1100x600 both round to
        // 2048x1024.
        if (tw != r->textureWidth || th != r->textureHeight)
        {
            GLint maxSize = 0;
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
            if (r->rgbaTexture)
                glDeleteTextures(1, &r->rgbaTexture);
            r->rgbaTexture = 0;
            if (tw > static_cast<uint32_t>(maxSize) || th > static_cast<uint32_t>(maxSize))
            {
                RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory,
                        "Cannot render image (%ux%u). Max texture size = %d.", w, h, maxSize);
                r->textureWidth = r->textureHeight = 0;
                return RUX_WINDOW_RENDER_IMAGE_NOT_SHOWN;
            }
            r->textureWidth = tw;
            r->textureHeight = th;
            glGenTextures(1, &r->rgbaTexture);
            glBindTexture(GL_TEXTURE_2D, r->rgbaTexture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(tw),
                         static_cast<GLsizei>(th), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        }
    }
    // Rows are packed at four bytes per pixel without padding, which also suits the unpack
    // alignment of 4 set below.
    RuxYuv420ImageToRgb32(image, r->rgbaBuffer, static_cast<size_t>(w) * 4,
                          EnhancementOn(r, w, h) ? 2 : 0);
    glBindTexture(GL_TEXTURE_2D, r->rgbaTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Each pixel is the bytes 255, B, G, R: read as one 32-bit word of this little-endian
    // machine, red is its top byte, which is what GL_UNSIGNED_INT_8_8_8_8 takes for RGBA.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                    GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, r->rgbaBuffer);
    return RUX_WINDOW_RENDER_DRAWN;
}

// Draws the converted picture with fixed-function calls, using the projection that the render call
// has just loaded.
void DrawV1(RuxOpenGlRenderer* r, const RuxRect* rect, int32_t windowHeight)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBindTexture(GL_TEXTURE_2D, r->rgbaTexture);
    // The image covers only part of the texture: 1280 of 2048 texels gives s = 0.625, and 720 of
    // 1024 gives t = 0.703125. A texture size of 0 gives 0 instead of a division by zero.
    const float s = r->textureWidth
                        ? static_cast<float>(r->lastWidth) / static_cast<float>(r->textureWidth)
                        : 0.0f;
    const float t = r->textureHeight
                        ? static_cast<float>(r->lastHeight) / static_cast<float>(r->textureHeight)
                        : 0.0f;
    const float x0 = static_cast<float>(RuxRectGetLeft(rect));
    const float x1 = static_cast<float>(RuxRectGetRight(rect));
    const float y0 = static_cast<float>(windowHeight - RuxRectGetBottom(rect));
    const float y1 = static_cast<float>(windowHeight - RuxRectGetTop(rect));
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    // The lower window corners take t and the upper ones 0, because the first image row was
    // uploaded at t = 0.
    glTexCoord2f(0, t);
    glVertex2f(x0, y0);
    glTexCoord2f(s, t);
    glVertex2f(x1, y0);
    glTexCoord2f(s, 0);
    glVertex2f(x1, y1);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y1);
    glEnd();
    // Texturing is switched on just for this quad, so it does not affect what is drawn afterwards.
    glDisable(GL_TEXTURE_2D);
}

// Prepares a repaint without a new image: it only binds the existing textures again, each plane to
// its own unit on the shader path, and leaves drawing to the caller. glGetError also reports an
// error still pending from an earlier call, and that stops the repaint too.
uint32_t Redraw(RuxOpenGlRenderer* r)
{
    if (r->version1)
    {
        glBindTexture(GL_TEXTURE_2D, r->rgbaTexture);
    }
    else
    {
        for (int i = 0; i < 3; ++i)
        {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, r->yuvTextures[i]);
        }
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory, "OpenGL Rendering texture to image error: %d",
                static_cast<int>(error));
        return RUX_WINDOW_RENDER_GL_ERROR;
    }
    return RUX_WINDOW_RENDER_DRAWN;
}
}  // namespace

// An index past the end of the table gives a null pointer.
const char* RuxOpenGlRendererGetShaderSource_(size_t index)
{
    return index < sizeof kShaderSources / sizeof kShaderSources[0] ? kShaderSources[index]
                                                                    : nullptr;
}

// Returns r, or null after undoing what was built so far. The order matters: the context has to
// exist before its version can be asked, and the version decides which path is set up.
RuxOpenGlRenderer* RuxOpenGlRendererConstruct(RuxOpenGlRenderer* r, RuxWindow* window,
                                              RuxAllocator* allocator)
{
    r->window = window;
    if (!RuxOpenGlContextConstruct(&r->context, &window->windowId, allocator))
        return nullptr;
    // Set before any clean-up can run, since DeleteV2Items reads the size to decide whether plane
    // textures exist.
    r->textureWidth = r->textureHeight = 0;
    r->allocator = allocator;
    ConstructLabelState(r);
    r->version1 = !RuxOpenGlVersionIsAtLeast(RuxOpenGlContextGetVersion(&r->context), 2, 0);
    ClearState(r);
    if (r->version1)
    {
        RuxOpenGlContextMakeCurrent(&r->context);
        // With GL_REPLACE the texel colour is shown as it is, not multiplied by the current
        // colour.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        RuxOpenGlContextReleaseCurrent(&r->context);
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxUiLogCategory, "Using OpenGL version 1 renderer");
    }
    else
    {
        const bool current = RuxOpenGlContextMakeCurrent(&r->context);
        const bool built = current && ConstructV2Items(r);
        // Deleting needs a current context, so this is skipped when making it current is what
        // failed; in that case nothing has been made yet.
        if (!built && current)
            DeleteV2Items(r);
        RuxOpenGlContextReleaseCurrent(&r->context);
        if (!built)
        {
            DestructLabelState(r);
            RuxOpenGlContextDestruct(&r->context);
            return nullptr;
        }
        // Column-major, as glUniformMatrix4fv receives it without transposing. The two -1 entries
        // in the last column move the origin to the lower left corner; the render call fills in
        // the scales at 0 and 5.
        const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
        RuxMatrix4ConstructFromArray(&r->projection, projection);
        RuxMatrix4ConstructIdentity(&r->modelView);
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxUiLogCategory, "Using OpenGL version 2 renderer");
        // Set only when the shader path is fully built; the version 1 path leaves the field alone.
        window->shaderRenderer = 1;
    }
    // A zero size means no picture has been seen, so a repaint before the first image just clears
    // the window and draws labels.
    r->lastWidth = r->lastHeight = 0;
    RuxRectConstruct(&r->lastRect, 0, 0, 0, 0);
    return r;
}

// Textures, buffers and programs belong to the context, so they are deleted while it is current,
// and the context itself goes afterwards.
void RuxOpenGlRendererDestruct(RuxOpenGlRenderer* r)
{
    RuxOpenGlContextMakeCurrent(&r->context);
    DestructLabelState(r);
    if (r->version1)
    {
        if (r->rgbaBuffer)
            RuxAllocatorDeallocate(r->allocator, r->rgbaBuffer, r->rgbaSize);
        r->rgbaBuffer = nullptr;
        if (r->rgbaTexture)
            glDeleteTextures(1, &r->rgbaTexture);
    }
    else
    {
        DeleteV2Items(r);
    }
    RuxOpenGlContextReleaseCurrent(&r->context);
    RuxOpenGlContextDestruct(&r->context);
    RuxRectDestruct(&r->lastRect);
}

// Renders a new image into rect, or repaints the last one in its old rectangle when image is null;
// rect is then not read. The result tells whether the frame was drawn, the context could not be
// made current, the image could not be shown, or GL reported an error.
uint32_t RuxOpenGlRendererRenderImage(RuxOpenGlRenderer* r, const RuxYuv420Image* image,
                                      const RuxRect* rect)
{
    // The lock covers only the copying of the client size, so it is not held during the GL work.
    RuxMutexLock(&r->window->queueMutex);
    const int32_t W = RuxRectGetWidth(&r->window->clientRect);
    const int32_t H = RuxRectGetHeight(&r->window->clientRect);
    RuxMutexUnlock(&r->window->queueMutex);
    r->frameWidth = W;
    r->frameHeight = H;
    if (image)
    {
        r->lastWidth = static_cast<uint32_t>(RuxYuv420ImageGetWidth(image));
        r->lastHeight = static_cast<uint32_t>(RuxYuv420ImageGetHeight(image));
        RuxRectAssign(&r->lastRect, rect);
    }
    if (!RuxOpenGlContextMakeCurrent(&r->context))
        return RUX_WINDOW_RENDER_NOT_CURRENT;
    RuxOpenGlContextUpdate(&r->context);
    const RuxColor& background = r->window->backgroundColor;
    glClearColor(background.red / 255.0f, background.green / 255.0f, background.blue / 255.0f,
                 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, W, H);
    if (r->version1)
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluOrtho2D(0, W, 0, H);
        glMatrixMode(GL_MODELVIEW);
    }
    else
    {
        // Maps window pixels to the range -1 to 1. With W = 800, x = 0 gives -1, x = 400 gives 0
        // and x = 800 gives 1.
        r->projection.m[0] = 2.0f / static_cast<float>(W);
        r->projection.m[5] = 2.0f / static_cast<float>(H);
    }
    uint32_t result = RUX_WINDOW_RENDER_DRAWN;
    // An image with a zero side skips both branches. The result stays DRAWN, so the cleared
    // background and the labels are still shown.
    if (image && r->lastWidth != 0 && r->lastHeight != 0)
    {
        result = r->version1 ? UploadV1(r, image) : UploadV2(r, image);
        if (result == RUX_WINDOW_RENDER_DRAWN)
        {
            if (r->version1)
                DrawV1(r, rect, H);
            else
                DrawV2(r, rect, H);
        }
    }
    else if (!image && (r->lastWidth != 0 || r->lastHeight != 0))
    {
        result = Redraw(r);
        if (result == RUX_WINDOW_RENDER_DRAWN)
        {
            if (r->version1)
                DrawV1(r, &r->lastRect, H);
            else
                DrawV2(r, &r->lastRect, H);
        }
    }
    // Returning before the swap keeps the cleared back buffer from being presented, and the
    // context is released on this path as well.
    if (result != RUX_WINDOW_RENDER_DRAWN)
    {
        RuxOpenGlContextReleaseCurrent(&r->context);
        return result;
    }
    RuxOpenGlRendererDrawLabels_(r);
    RuxOpenGlContextSwapBuffers(&r->context);
    // Read before the release, because glGetError needs a current context. The frame has already
    // been swapped, so an error changes only the return value and the log.
    const GLenum error = glGetError();
    RuxOpenGlContextReleaseCurrent(&r->context);
    if (error != GL_NO_ERROR)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory, "OpenGL error: %s",
                reinterpret_cast<const char*>(gluErrorString(error)));
        return RUX_WINDOW_RENDER_GL_ERROR;
    }
    return RUX_WINDOW_RENDER_DRAWN;
}
