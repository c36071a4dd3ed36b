// Draws a 2D/3D scene through OpenGL in two ways: with shaders and a matrix stack kept in client
// memory (2.0), or with the fixed pipeline and GL's own matrix stacks (1.1). Creation picks one
// kind, sets up the context, locks and lists both share, and stores a table of functions through
// which the public calls are forwarded. Init must run before the first frame, and initFrame loads
// the projection before matrices are pushed or shapes drawn. In the 2.0 kind the solid program
// stays current between calls, and the other programs borrow that place for one draw. Fonts and
// texture or buffer names waiting for deletion sit in lists under their own locks. The define has
// to precede the GL headers, or glext.h declares no prototypes for the shader and buffer calls.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "RuxLog.h"
#include "RuxSceneImpl.h"
#include "RuxSceneShape.h"
#include "RuxSceneTexture.h"
#include "RuxUi.h"

namespace
{
// The vertex shaders spell this number out as matrixStack[32], so a change here has to be made in
// their text too.
constexpr int kStackSize = 32;

// A linked program with its uniform locations. A location of -1 marks a uniform the program lacks;
// glUniform calls ignore -1 without an error.
struct Program
{
    GLuint name;
    // One location per array element, looked up by name, since GL 2.0 does not promise that the
    // elements' locations follow one another.
    GLint matrixStack[kStackSize];
    GLint stackIndex;
    GLint jitter;     // solid program only
    GLint color;      // solid program only
    GLint texMatrix;  // textured programs only
};

// The 2.0 kind: the base record first.
struct SceneV2
{
    RuxSceneImpl base;
    // Two entries per vertex and fragment pair, except that the textured vertex shader in slot 4
    // serves both the yuv and the rgba program, which makes seven.
    GLuint shaders[7];
    Program solid;
    Program perVertex;
    Program yuv;
    Program rgba;
    // Entry 0 holds the projection and later entries are products built on it, so the top entry
    // takes a vertex straight to clip space. There is no separate model-view matrix.
    RuxMatrix4 stack[kStackSize];
    int stackIndex;
    int overflow;  // pushes beyond the stack, not applied (their pops are matched)
    // One buffer reused for rectangles, gradients and shape vertices; each use replaces its
    // contents.
    GLuint scratch;
};

// Valid only for an object made by CreateV2: base is the first member, so both pointers share an
// address. On a 1.1 object the fields after base would lie outside its allocation.
SceneV2* V2(RuxSceneImpl* impl)
{
    return reinterpret_cast<SceneV2*>(impl);
}

// GL ES has no default float precision in fragment shaders, so one must be declared ahead of the
// body. Desktop GL skips the block.
const char* const kFragmentPrologue =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n";

// The shader picks its matrix by stackIndex, which lets a pop change one integer and send no
// matrix.
const char* const kSolidVertex =
    "attribute vec4 myVertex;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "uniform vec2 jitter;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    gl_Position.xy += jitter;\n"
    "}\n";

const char* const kColorFragment =
    "uniform vec4 color;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = color;\n"
    "}\n";

const char* const kColorVertex =
    "attribute vec4 myVertex;\n"
    "attribute vec4 myColor;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "varying vec4 yourColor;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    yourColor = myColor;\n"
    "}\n";

const char* const kVaryingFragment =
    "varying vec4 yourColor;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = yourColor;\n"
    "}\n";

// Only the scale and translation of texMatrix are applied; rotation or shear in it has no effect
// here. Indices are column first, so texMatrix[3][0] is the x offset. With scale 0.5 and offset
// 0.5, a coordinate of -1 becomes 0 and 1 becomes 1.
const char* const kTexturedVertex =
    "attribute vec4 myVertex;\n"
    "attribute vec2 myTexCoord;\n"
    "uniform mat4 matrixStack[32];\n"
    "uniform int stackIndex;\n"
    "uniform mat4 texMatrix;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = matrixStack[stackIndex] * myVertex;\n"
    "    texCoord = vec2(texMatrix[0][0] * myTexCoord.s + texMatrix[3][0],\n"
    "                    texMatrix[1][1] * myTexCoord.t + texMatrix[3][1]);\n"
    "}\n";

// Converts limited-range video levels to RGB. Black, with y = 16/255 and u = v = 128/255, gives yy
// of about 0.073 and red 0.073 + 0.800 - 0.867, about 0.006. White, with y = 235/255, gives yy of
// about 1.073 and red of about 1.006, which is clamped to 1 on a normal framebuffer.
const char* const kYuvFragment =
    "uniform sampler2D textureY;\n"
    "uniform sampler2D textureU;\n"
    "uniform sampler2D textureV;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    float y = texture2D(textureY, texCoord).r;\n"
    "    float u = texture2D(textureU, texCoord).r;\n"
    "    float v = texture2D(textureV, texCoord).r;\n"
    "    float yy = 1.164 * y;\n"
    "    gl_FragColor = vec4(yy + 1.59375 * v - 0.8672,\n"
    "                        yy - 0.390625 * u - 0.8125 * v + 0.53125,\n"
    "                        yy + 2.015625 * u - 1.078125, 1.0);\n"
    "}\n";

const char* const kRgbaFragment =
    "uniform sampler2D texture;\n"
    "varying vec2 texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(texture, texCoord);\n"
    "}\n";

bool BuildFragment(RuxOpenGlContext* context, GLuint* shader, const char* body)
{
    const char* const sources[2] = {kFragmentPrologue, body};
    return RuxOpenGlContextBuildShaderEx(context, shader, GL_FRAGMENT_SHADER, sources, 2);
}

// glUniform calls write to the program in use, so p must already be current. Sends a single entry;
// the others keep what p last received.
void UploadStackEntry(const Program& p, const SceneV2* s, int i)
{
    glUniformMatrix4fv(p.matrixStack[i], 1, GL_FALSE, RuxMatrix4GetDataConst(&s->stack[i]));
}

// Makes program p current with the current stack entry and index.
void UseWithStack(const Program& p, const SceneV2* s)
{
    // Uniforms belong to their program, and the push, pop and translate functions update only the
    // solid one. The other programs therefore get the top matrix and index here, just before they
    // draw. The caller has to put the solid program back afterwards.
    glUseProgram(p.name);
    UploadStackEntry(p, s, s->stackIndex);
    glUniform1i(p.stackIndex, s->stackIndex);
}

// Links one shader pair and looks up the uniforms the programs have in common. On failure p keeps
// its program name but its locations are not filled in.
bool LinkProgram(RuxOpenGlContext* context, Program* p, GLuint vertex, GLuint fragment,
                 bool texCoords, bool colors, char (*names)[32])
{
    p->name = glCreateProgram();
    glAttachShader(p->name, vertex);
    glAttachShader(p->name, fragment);
    // Attribute bindings take effect at the next link, so they come before it. The fixed numbers
    // (0 position, 1 texture coordinate, 2 colour) let the draw functions use plain indices with
    // any of the programs.
    glBindAttribLocation(p->name, 0, "myVertex");
    if (texCoords)
        glBindAttribLocation(p->name, 1, "myTexCoord");
    if (colors)
        glBindAttribLocation(p->name, 2, "myColor");
    if (!RuxOpenGlContextLinkProgramAndCheck(context, p->name))
        return false;
    for (int i = 0; i < kStackSize; ++i)
        p->matrixStack[i] = glGetUniformLocation(p->name, names[i]);
    p->stackIndex = glGetUniformLocation(p->name, "stackIndex");
    p->texMatrix = texCoords ? glGetUniformLocation(p->name, "texMatrix") : -1;
    // Only the solid program has these two; V2Init looks them up after this function returns.
    p->jitter = -1;
    p->color = -1;
    return true;
}

// Builds the shaders and programs, then sets the uniforms that never change. Stops at the first
// failure and returns false. It needs the scene's context to be current.
bool V2Init(RuxSceneImpl* impl)
{
    SceneV2* s = V2(impl);
    RuxOpenGlContext* c = &impl->context;
    GLuint* sh = s->shaders;
    if (!RuxOpenGlContextBuildShader(c, &sh[0], GL_VERTEX_SHADER, kSolidVertex) ||
        !BuildFragment(c, &sh[1], kColorFragment) ||
        !RuxOpenGlContextBuildShader(c, &sh[2], GL_VERTEX_SHADER, kColorVertex) ||
        !BuildFragment(c, &sh[3], kVaryingFragment) ||
        !RuxOpenGlContextBuildShader(c, &sh[4], GL_VERTEX_SHADER, kTexturedVertex) ||
        !BuildFragment(c, &sh[5], kYuvFragment) || !BuildFragment(c, &sh[6], kRgbaFragment))
        return false;
    // Room for any int, so the compiler can see no name is cut.
    char names[kStackSize][32];
    for (int i = 0; i < kStackSize; ++i)
        std::snprintf(names[i], sizeof names[i], "matrixStack[%d]", i);
    if (!LinkProgram(c, &s->solid, sh[0], sh[1], false, false, names))
        return false;
    s->solid.jitter = glGetUniformLocation(s->solid.name, "jitter");
    s->solid.color = glGetUniformLocation(s->solid.name, "color");
    if (!LinkProgram(c, &s->perVertex, sh[2], sh[3], false, true, names) ||
        !LinkProgram(c, &s->yuv, sh[4], sh[5], true, false, names) ||
        !LinkProgram(c, &s->rgba, sh[4], sh[6], true, false, names))
        return false;
    // A sampler uniform holds a texture unit number, not a texture name. V2DrawTexture binds the
    // three planes to units 0, 1 and 2 in this same order.
    glUseProgram(s->yuv.name);
    glUniform1i(glGetUniformLocation(s->yuv.name, "textureY"), 0);
    glUniform1i(glGetUniformLocation(s->yuv.name, "textureU"), 1);
    glUniform1i(glGetUniformLocation(s->yuv.name, "textureV"), 2);
    glUseProgram(s->rgba.name);
    glUniform1i(glGetUniformLocation(s->rgba.name, "texture"), 0);
    // From here on the solid program is the current one. The matrix, colour and jitter functions
    // write uniforms without selecting a program and depend on this.
    glUseProgram(s->solid.name);
    glUniform1i(s->solid.stackIndex, 0);
    glUniform2f(s->solid.jitter, 0.0f, 0.0f);
    s->stackIndex = 0;
    // Created only when there is none yet, so a repeated init keeps the buffer it has.
    if (s->scratch == 0)
        glGenBuffers(1, &s->scratch);
    return true;
}

void V2InitFrame(RuxSceneImpl* impl)
{
    SceneV2* s = V2(impl);
    // Pushes and pops of the previous frame must have balanced, because the projection is written
    // to entry 0 and drawing continues from there.
    assert(s->stackIndex == 0 && "ogs2->stackIndex == 0");
    const RuxScene* scene = impl->scene;
    const float hw = float(scene->halfWidth.load(std::memory_order_relaxed));
    const float hh = float(scene->halfHeight.load(std::memory_order_relaxed));
    const float n = float(scene->nearValue.load(std::memory_order_relaxed));
    const float f = float(scene->farValue.load(std::memory_order_relaxed));
    // The box is symmetric about the axis, given as half sizes: a half width of 400 spans -400 to
    // 400.
    if (scene->orthographic.load(std::memory_order_relaxed))
        RuxMatrix4ConstructOrtho(&s->stack[0], -hw, hw, -hh, hh, n, f);
    else
        RuxMatrix4ConstructFrustum(&s->stack[0], -hw, hw, -hh, hh, n, f);
    UploadStackEntry(s->solid, s, 0);
}

// Sends the new index and its matrix to the solid program. Called after stackIndex has been raised
// and the new entry filled.
void V2Push(SceneV2* s)
{
    glUniform1i(s->solid.stackIndex, s->stackIndex);
    UploadStackEntry(s->solid, s, s->stackIndex);
}

// Nesting deeper than the stack is a fault of the caller; it is not allowed to write past it.
bool StackFull(SceneV2* s)
{
    // The last usable index is 31. At index 30 the test is 31 < 32 and the push goes ahead; at 31
    // it is 32 < 32, so the push is only counted.
    if (s->stackIndex + 1 < kStackSize)
        return false;
    s->overflow += 1;
    return true;
}

void V2PushMatrix(RuxSceneImpl* impl)
{
    SceneV2* s = V2(impl);
    if (StackFull(s))
        return;
    RuxMatrix4Assign(&s->stack[s->stackIndex + 1], &s->stack[s->stackIndex]);
    s->stackIndex += 1;
    V2Push(s);
}

void V2PushMultMatrix(RuxSceneImpl* impl, const float* m)
{
    SceneV2* s = V2(impl);
    if (StackFull(s))
        return;
    RuxMatrix4 given;
    RuxMatrix4ConstructFromArray(&given, m);
    // The result is current times given, so the given matrix acts on vertices first and the
    // transforms already on the stack follow. It is written straight to the next entry, leaving
    // the current one intact for the pop.
    RuxMatrix4Multiply(&s->stack[s->stackIndex], &given, &s->stack[s->stackIndex + 1]);
    s->stackIndex += 1;
    V2Push(s);
}

void V2PopMatrix(RuxSceneImpl* impl)
{
    SceneV2* s = V2(impl);
    // Refused pushes are the innermost ones, so their pops come first and must not touch the real
    // stack. With overflow at 2, two pops only count down and the third lowers the index.
    if (s->overflow > 0)
    {
        s->overflow -= 1;
        return;
    }
    // An unmatched pop is ignored, which keeps the index from going below the projection entry.
    if (s->stackIndex == 0)
        return;
    s->stackIndex -= 1;
    assert(s->stackIndex >= 0 && "ogs2->stackIndex >= 0");
    // The index alone is enough: the solid program still holds the lower entry's matrix from when
    // it was last uploaded.
    glUniform1i(s->solid.stackIndex, s->stackIndex);
}

// Changes the top entry in place, so the move lasts until the matching pop. Callers who need the
// old matrix push first.
void V2Translate(RuxSceneImpl* impl, double x, double y, double z)
{
    SceneV2* s = V2(impl);
    RuxMatrix4Translate(&s->stack[s->stackIndex], float(x), float(y), float(z));
    UploadStackEntry(s->solid, s, s->stackIndex);
}

void V2Scale(RuxSceneImpl* impl, double x, double y, double z)
{
    SceneV2* s = V2(impl);
    RuxMatrix4Scale(&s->stack[s->stackIndex], float(x), float(y), float(z));
    UploadStackEntry(s->solid, s, s->stackIndex);
}

// Maps bytes to the 0 to 1 range, for example 51 to 0.2 and 255 to 1. The colour stays in the
// solid program until set again; texture and gradient draws do not alter it.
void V2SetColor(RuxSceneImpl* impl, const RuxColor* color, uint8_t alpha)
{
    glUniform4f(V2(impl)->solid.color, color->red / 255.0f, color->green / 255.0f,
                color->blue / 255.0f, alpha / 255.0f);
}

// Fills both lighting slots of the 2.0 table, whose shaders compute no light, so the slots can
// still be called.
void NoLighting(RuxSceneImpl*) {}

void V2DrawRect(RuxSceneImpl* impl, double x0, double y0, double x1, double y1)
{
    SceneV2* s = V2(impl);
    // Corners run round the edge, which a triangle fan needs: it draws corners 0, 1, 2 and then 0,
    // 2, 3.
    const float v[8] = {float(x0), float(y0), float(x1), float(y0),
                        float(x1), float(y1), float(x0), float(y1)};
    glBindBuffer(GL_ARRAY_BUFFER, s->scratch);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableVertexAttribArray(0);
    // With a buffer left bound, later vertex pointer calls would take client addresses as offsets
    // into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Takes one colour and one alpha per corner, in the order (x0,y0), (x1,y0), (x1,y1), (x0,y1). GL
// interpolates between them across the two triangles.
void V2DrawGradientRect(RuxSceneImpl* impl, const RuxColor* colors, const uint8_t* alphas,
                        double x0, double y0, double x1, double y1)
{
    SceneV2* s = V2(impl);
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    float v[24];
    for (int k = 0; k < 4; ++k)
    {
        // Each corner takes six floats, x, y, r, g, b, a, so corner 2 starts at v[12].
        float* o = &v[k * 6];
        o[0] = float(corners[k][0]);
        o[1] = float(corners[k][1]);
        o[2] = colors[k].red / 255.0f;
        o[3] = colors[k].green / 255.0f;
        o[4] = colors[k].blue / 255.0f;
        o[5] = alphas[k] / 255.0f;
    }
    glBindBuffer(GL_ARRAY_BUFFER, s->scratch);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
    // The stride is 6 floats of 4 bytes, 24 in all, and the colour starts after two floats, at
    // byte 8. While a buffer is bound, the pointer argument is such an offset.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, nullptr);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(2);
    UseWithStack(s->perVertex, s);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glUseProgram(s->solid.name);
    glDisableVertexAttribArray(2);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Copies size bytes, not a count of vertices, into the scratch buffer, so the caller's array is
// free once this returns. Arrays and buffer stay enabled until V2UnsetVertices.
void V2SetVertices(RuxSceneImpl* impl, const float* vertices, size_t size)
{
    glBindBuffer(GL_ARRAY_BUFFER, V2(impl)->scratch);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), vertices, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    // Positions double as texture coordinates; the texture matrix later maps them onto the image.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
}

void V2UnsetVertices(RuxSceneImpl*)
{
    glDisableVertexAttribArray(1);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void V2LoadRgbaTexture(RuxSceneImpl* impl, RuxSceneTexture* texture, const RuxVideoFrame* frame)
{
    // The 2.0 kind works with several texture units, so unit 0 is selected before the loader that
    // both kinds share.
    glActiveTexture(GL_TEXTURE0);
    RuxOpenGlSceneLoadRgbaTexture_(impl, texture, frame);
}

// Fills the shape with the texture: binds the images, selects the matching program, lets the shape
// issue its geometry, then returns to the solid program.
void V2DrawTexture(RuxSceneImpl* impl, RuxSceneTexture* texture, RuxSceneShape* shape,
                   const RuxMatrix4* m)
{
    SceneV2* s = V2(impl);
    const Program* p;
    if (texture->kind == RUX_SCENE_TEXTURE_RGBA)
    {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture->textures[0]);
        p = &s->rgba;
    }
    else
    {
        for (uint32_t i = 0; i < 3; ++i)
        {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, texture->textures[i]);
        }
        // Leaves unit 0 active, so later binds do not land on the unit of the last plane.
        glActiveTexture(GL_TEXTURE0);
        p = &s->yuv;
    }
    UseWithStack(*p, s);
    glUniformMatrix4fv(p->texMatrix, 1, GL_FALSE, RuxMatrix4GetDataConst(m));
    RuxSceneShapeFill(shape, impl->scene);
    glUseProgram(s->solid.name);
}

void V2SetJitter(RuxSceneImpl* impl, double dx, double dy)
{
    const RuxScene* scene = impl->scene;
    const double w = scene->frameWidth.load(std::memory_order_relaxed);
    const double h = scene->frameHeight.load(std::memory_order_relaxed);
    // Clip space spans the window twice over: a pixel is 2 / width of it.
    glUniform2f(V2(impl)->solid.jitter, w != 0 ? float(2 * dx / w) : 0.0f,
                h != 0 ? float(2 * dy / h) : 0.0f);
}

// Draws a string that ends with a zero code, moving the top matrix right by each glyph's advance.
// The matrix is left at the end of the text, so a caller who needs the start again must push
// before and pop after.
void V2DrawText(RuxSceneImpl* impl, const uint16_t* codes, RuxOpenGlFont* font)
{
    glEnableVertexAttribArray(0);
    for (const uint16_t* p = codes; *p; ++p)
    {
        RuxOpenGlCharacter* c = RuxOpenGlFontGetCharacter(font, *p);
        if (!c)
            continue;
        // A glyph without a buffer draws nothing but still advances. The count is in floats, two
        // per vertex, so 12 floats make 6 vertices, or two triangles.
        if (c->buffer)
        {
            glBindBuffer(GL_ARRAY_BUFFER, c->buffer);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(c->coordinateCount / 2));
        }
        V2Translate(impl, c->glyph->advance, 0.0, 0.0);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(0);
}

void V2Destroy(RuxSceneImpl* impl, RuxAllocator* allocator)
{
    RuxOpenGlSceneDestruct(impl);
    // The size has to match the allocation in CreateV2, which is larger than the base record.
    RuxAllocatorDeallocate(allocator, impl, sizeof(SceneV2));
}

// Filled by position, so the order must follow the members of RuxSceneImplOps. Several neighbours
// share a signature, such as push and pop, and swapping those would still compile.
const RuxSceneImplOps kV2Ops = {
    V2Init,
    V2InitFrame,
    V2PushMatrix,
    V2PopMatrix,
    V2PushMultMatrix,
    V2Translate,
    V2Scale,
    V2SetColor,
    NoLighting,
    NoLighting,
    V2DrawRect,
    V2DrawGradientRect,
    V2SetVertices,
    V2UnsetVertices,
    RuxOpenGlSceneV2LoadYuvTexture_,
    V2LoadRgbaTexture,
    V2DrawTexture,
    V2SetJitter,
    V2DrawText,
    V2Destroy,
};

// ---- 1.1 kind ----

bool V1Init(RuxSceneImpl* impl)
{
    // Texels replace the current colour instead of being multiplied by it, so a colour set earlier
    // does not tint images.
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (RuxOpenGlContextGetSampleCount(&impl->context) > 1)
        glEnable(GL_MULTISAMPLE);
    return true;
}

// Rebuilds the whole projection with the viewing box shifted by (-dx, -dy), in scene units. Starts
// from identity because glOrtho and glFrustum multiply the current matrix.
void V1Projection(RuxSceneImpl* impl, double dx, double dy)
{
    const RuxScene* scene = impl->scene;
    const double hw = scene->halfWidth.load(std::memory_order_relaxed);
    const double hh = scene->halfHeight.load(std::memory_order_relaxed);
    const double n = scene->nearValue.load(std::memory_order_relaxed);
    const double f = scene->farValue.load(std::memory_order_relaxed);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (scene->orthographic.load(std::memory_order_relaxed))
        glOrtho(-hw - dx, hw - dx, -hh - dy, hh - dy, n, f);
    else
        glFrustum(-hw - dx, hw - dx, -hh - dy, hh - dy, n, f);
    // The other 1.1 functions call glTranslated, glPushMatrix and the like without choosing a
    // mode, so model-view must be current whenever a function here returns.
    glMatrixMode(GL_MODELVIEW);
}

void V1InitFrame(RuxSceneImpl* impl)
{
    V1Projection(impl, 0.0, 0.0);
    // Clears the model-view matrix, which V1Projection has just made current.
    glLoadIdentity();
}

void V1PushMatrix(RuxSceneImpl*)
{
    glPushMatrix();
}

void V1PopMatrix(RuxSceneImpl*)
{
    glPopMatrix();
}

// The matrix is 16 floats in column order, as glMultMatrixf expects. V1PopMatrix undoes it.
void V1PushMultMatrix(RuxSceneImpl*, const float* m)
{
    glPushMatrix();
    glMultMatrixf(m);
}

void V1Translate(RuxSceneImpl*, double x, double y, double z)
{
    glTranslated(x, y, z);
}

void V1Scale(RuxSceneImpl*, double x, double y, double z)
{
    glScaled(x, y, z);
}

void V1SetColor(RuxSceneImpl*, const RuxColor* color, uint8_t alpha)
{
    glColor4ub(color->red, color->green, color->blue, alpha);
}

void V1EnableLighting(RuxSceneImpl*)
{
    // Scaling in the model-view matrix changes the length of normals, so GL rescales them to unit
    // length before lighting.
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Lets the colour from V1SetColor act as the material; lighting would otherwise ignore it.
    glEnable(GL_COLOR_MATERIAL);
}

void V1DisableLighting(RuxSceneImpl*)
{
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
    glDisable(GL_NORMALIZE);
}

void V1DrawRect(RuxSceneImpl*, double x0, double y0, double x1, double y1)
{
    glRectd(x0, y0, x1, y1);
}

void V1DrawGradientRect(RuxSceneImpl*, const RuxColor* colors, const uint8_t* alphas, double x0,
                        double y0, double x1, double y1)
{
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    glBegin(GL_POLYGON);
    for (int k = 0; k < 4; ++k)
    {
        // The colour must precede its vertex, as glVertex takes the colour current at that moment.
        // The last corner's colour remains current afterwards, so a solid shape drawn next needs
        // its own.
        glColor4ub(colors[k].red, colors[k].green, colors[k].blue, alphas[k]);
        glVertex2d(corners[k][0], corners[k][1]);
    }
    glEnd();
}

// GL keeps only the pointer and reads the array when drawing, so vertices must stay valid until
// the draw calls are done. That differs from the 2.0 kind, which copies the data.
void V1SetVertices(RuxSceneImpl*, const float* vertices, size_t)
{
    glTexCoordPointer(2, GL_FLOAT, 0, vertices);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glEnableClientState(GL_VERTEX_ARRAY);
}

void V1UnsetVertices(RuxSceneImpl*)
{
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Binds a single texture whatever its kind, unlike the 2.0 kind with its three planes.
void V1DrawTexture(RuxSceneImpl* impl, RuxSceneTexture* texture, RuxSceneShape* shape,
                   const RuxMatrix4* m)
{
    glMatrixMode(GL_TEXTURE);
    // Replaces the texture matrix outright, so nothing carries over from the previous image.
    glLoadMatrixf(RuxMatrix4GetDataConst(m));
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_2D, texture->textures[0]);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Texturing is on only for this fill; left on, later solid shapes would take texels in place
    // of their colour.
    glEnable(GL_TEXTURE_2D);
    RuxSceneShapeFill(shape, impl->scene);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void V1SetJitter(RuxSceneImpl* impl, double dx, double dy)
{
    const RuxScene* scene = impl->scene;
    const double w = scene->frameWidth.load(std::memory_order_relaxed);
    const double h = scene->frameHeight.load(std::memory_order_relaxed);
    const double hw = scene->halfWidth.load(std::memory_order_relaxed);
    const double hh = scene->halfHeight.load(std::memory_order_relaxed);
    // The box moves against the offset, so the drawing moves with it, as in the 2.0 kind.
    V1Projection(impl, w != 0 ? dx * 2 * hw / w : 0.0, h != 0 ? dy * 2 * hh / h : 0.0);
}

void V1DrawText(RuxSceneImpl*, const uint16_t* codes, RuxOpenGlFont* font)
{
    if (font->displayListMode)
    {
        for (const uint16_t* p = codes; *p; ++p)
            if (RuxOpenGlCharacter* c = RuxOpenGlFontGetCharacter(font, *p))
                glCallList(c->displayList);
        return;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    for (const uint16_t* p = codes; *p; ++p)
    {
        RuxOpenGlCharacter* c = RuxOpenGlFontGetCharacter(font, *p);
        if (!c)
            continue;
        if (c->buffer)
        {
            glBindBuffer(GL_ARRAY_BUFFER, c->buffer);
            glVertexPointer(2, GL_FLOAT, 0, nullptr);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(c->coordinateCount / 2));
        }
        glTranslatef(c->glyph->advance, 0.0f, 0.0f);
    }
    // V1SetVertices passes client addresses, which GL would read as buffer offsets if a glyph
    // buffer stayed bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void V1Destroy(RuxSceneImpl* impl, RuxAllocator* allocator)
{
    RuxOpenGlSceneDestruct(impl);
    RuxAllocatorDeallocate(allocator, impl, sizeof(RuxSceneImpl));
}

const RuxSceneImplOps kV1Ops = {
    V1Init,
    V1InitFrame,
    V1PushMatrix,
    V1PopMatrix,
    V1PushMultMatrix,
    V1Translate,
    V1Scale,
    V1SetColor,
    V1EnableLighting,
    V1DisableLighting,
    V1DrawRect,
    V1DrawGradientRect,
    V1SetVertices,
    V1UnsetVertices,
    RuxOpenGlSceneV1LoadYuvTexture_,
    RuxOpenGlSceneLoadRgbaTexture_,
    V1DrawTexture,
    V1SetJitter,
    V1DrawText,
    V1Destroy,
};

RuxSceneImpl* CreateV2(RuxScene* scene, const RuxWindowId* window, const RuxSceneConfig* config,
                       RuxAllocator* allocator)
{
    auto* s = static_cast<SceneV2*>(RuxAllocatorAllocate(allocator, sizeof(SceneV2)));
    if (!s)
        return nullptr;
    // On failure the constructor has already released what it built, so only the memory is
    // returned here.
    if (!RuxOpenGlSceneConstruct(&s->base, &kV2Ops, 2, 0, scene, config, window, allocator))
    {
        RuxAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    // The memory comes raw from the allocator and no C++ constructor runs, so every field beyond
    // base is set by hand. V2Init relies on scratch being zero.
    for (GLuint& shader : s->shaders) shader = 0;
    s->solid = s->perVertex = s->yuv = s->rgba = Program{};
    s->stackIndex = 0;
    s->overflow = 0;
    s->scratch = 0;
    RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Using OpenGL 2.0 Scene Renderer");
    return &s->base;
}

RuxSceneImpl* CreateV1(RuxScene* scene, const RuxWindowId* window, const RuxSceneConfig* config,
                       RuxAllocator* allocator)
{
    auto* impl = static_cast<RuxSceneImpl*>(RuxAllocatorAllocate(allocator, sizeof(RuxSceneImpl)));
    if (!impl)
        return nullptr;
    if (!RuxOpenGlSceneConstruct(impl, &kV1Ops, 1, 1, scene, config, window, allocator))
    {
        RuxAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "Using OpenGL 1.1 Scene Renderer");
    return impl;
}
}  // namespace

// Without a config it tries 2.0 and then falls back to 1.1. With one, the flags decide: both set
// means the same fallback, only openGl20 means null if 2.0 fails, only openGl11 goes straight to
// 1.1, and neither gives null.
RuxSceneImpl* RuxSceneImplCreate(RuxScene* scene, const RuxWindowId* window,
                                 const RuxSceneConfig* config, RuxAllocator* allocator)
{
    if (!config || config->openGl20)
        if (RuxSceneImpl* impl = CreateV2(scene, window, config, allocator))
            return impl;
    if (config && !config->openGl11)
        return nullptr;
    return CreateV1(scene, window, config, allocator);
}

// Sets up the part both kinds share in memory the caller owns. Returns null if the context, its
// version or a lock fails, undoing the earlier locks and the context in reverse order; the caller
// then frees the memory.
RuxSceneImpl* RuxOpenGlSceneConstruct(RuxSceneImpl* impl, const RuxSceneImplOps* ops,
                                      uint32_t major, uint32_t minor, RuxScene* scene,
                                      const RuxSceneConfig* config, const RuxWindowId* window,
                                      RuxAllocator* allocator)
{
    impl->ops = ops;
    RuxOpenGlContextConfig contextConfig;
    RuxOpenGlContextConfigConstruct(&contextConfig, allocator);
    RuxOpenGlContextConfigSetDepthBits(&contextConfig, 24);
    RuxOpenGlContextConfigSetStencilBits(&contextConfig, 1);
    RuxOpenGlContext* built =
        RuxOpenGlContextConstructEx(&impl->context, window, &contextConfig, allocator);
    // Released before the result is checked, so success and failure both pass through it.
    RuxOpenGlContextConfigDestruct(&contextConfig);
    if (!built)
        return nullptr;
    const RuxOpenGlVersion* version = RuxOpenGlContextGetVersion(&impl->context);
    if (!RuxOpenGlVersionIsAtLeast(version, major, minor))
    {
        RuxOpenGlContextDestruct(&impl->context);
        return nullptr;
    }
    RuxVectorConstructDefault(&impl->pendingTextures, allocator);
    RuxVectorConstructDefault(&impl->pendingBuffers, allocator);
    RuxVectorConstructDefault(&impl->fonts, allocator);
    if (!RuxPlainMutexConstruct(&impl->pendingMutex))
    {
        RuxOpenGlContextDestruct(&impl->context);
        return nullptr;
    }
    if (!RuxPlainMutexConstruct(&impl->fontsMutex))
    {
        RuxPlainMutexDestruct(&impl->pendingMutex);
        RuxOpenGlContextDestruct(&impl->context);
        return nullptr;
    }
    if (!RuxMutexConstruct(&impl->mutex))
    {
        RuxPlainMutexDestruct(&impl->fontsMutex);
        RuxPlainMutexDestruct(&impl->pendingMutex);
        RuxOpenGlContextDestruct(&impl->context);
        return nullptr;
    }
    // Needs both the request and version 2.1, where pixel buffers joined core GL. A null config or
    // a plain 2.0 context leaves them off.
    impl->usePbo = config && config->pbo && RuxOpenGlVersionIsAtLeast(version, 2, 1);
    RUX_LOG(RUX_LOG_INFO, g_ruxUiLogCategory, "PBO %s", impl->usePbo ? "enabled" : "disabled");
    impl->initialised = false;
    impl->scene = scene;
    impl->allocator = allocator;
    return impl;
}

// Frees the font list but not the fonts its entries point to; RuxOpenGlSceneFreeFonts has to run
// before this. Queued texture and buffer names are likewise dropped without a GL delete.
void RuxOpenGlSceneDestruct(RuxSceneImpl* impl)
{
    RuxMutexDestruct(&impl->mutex);
    RuxPlainMutexDestruct(&impl->fontsMutex);
    RuxPlainMutexDestruct(&impl->pendingMutex);
    RuxVectorDestruct(&impl->fonts);
    RuxVectorDestruct(&impl->pendingBuffers);
    RuxVectorDestruct(&impl->pendingTextures);
    RuxOpenGlContextDestruct(&impl->context);
}

// Returns the scene's font equal to the given one, building it on first use. The scene owns the
// result, which lasts until RuxOpenGlSceneFreeFonts. Returns null if memory or construction fails,
// leaving the list unchanged.
RuxOpenGlFont* RuxOpenGlSceneGetFont(RuxSceneImpl* impl, const RuxFont* font)
{
    // Held through both the search and the build, so two threads asking for the same font cannot
    // each add one.
    RuxPlainMutexGuard lock(&impl->fontsMutex);
    for (RuxVoidPtr* p = impl->fonts.begin; p != impl->fonts.end; ++p)
    {
        auto* glFont = static_cast<RuxOpenGlFont*>(*p);
        if (RuxFontEqual(RuxOpenGlFontGetFont(glFont), font))
            return glFont;
    }
    auto* glFont =
        static_cast<RuxOpenGlFont*>(RuxAllocatorAllocate(impl->allocator, sizeof(RuxOpenGlFont)));
    if (!glFont)
        return nullptr;
    if (!RuxOpenGlFontConstruct(glFont, &impl->context, font, impl->allocator))
    {
        RuxAllocatorDeallocate(impl->allocator, glFont, sizeof *glFont);
        return nullptr;
    }
    RuxVoidPtr entry = glFont;
    if (!RuxVectorPushBack(&impl->fonts, &entry))
    {
        RuxOpenGlFontDestruct(glFont);
        RuxAllocatorDeallocate(impl->allocator, glFont, sizeof *glFont);
        return nullptr;
    }
    return glFont;
}

void RuxOpenGlSceneFreeFonts(RuxSceneImpl* impl)
{
    RuxPlainMutexGuard lock(&impl->fontsMutex);
    for (RuxVoidPtr* p = impl->fonts.begin; p != impl->fonts.end; ++p)
    {
        auto* glFont = static_cast<RuxOpenGlFont*>(*p);
        RuxOpenGlFontDestruct(glFont);
        RuxAllocatorDeallocate(impl->allocator, glFont, sizeof *glFont);
    }
    // Emptying the list drops the dead pointers, so a later request builds the font afresh and a
    // second call here does nothing.
    RuxVectorClear(&impl->fonts);
}

RuxOpenGlContext* RuxOpenGlSceneGetContext(RuxSceneImpl* impl)
{
    return &impl->context;
}

namespace
{
// Only stores names and makes no GL call, so the calling thread needs no current context. If the
// list cannot grow it returns false, but earlier names stay queued: when the third of three fails,
// the first two will still be deleted.
bool Queue(RuxSceneImpl* impl, RuxVector_RuxUint* list, const uint32_t* names, size_t count)
{
    RuxPlainMutexGuard lock(&impl->pendingMutex);
    for (size_t i = 0; i < count; ++i)
    {
        const RuxUint name = names[i];
        if (!RuxVectorPushBack(list, &name))
            return false;
    }
    return true;
}
}  // namespace

bool RuxOpenGlSceneQueueTextures(RuxSceneImpl* impl, const uint32_t* names, size_t count)
{
    return Queue(impl, &impl->pendingTextures, names, count);
}

bool RuxOpenGlSceneQueueBuffers(RuxSceneImpl* impl, const uint32_t* names, size_t count)
{
    return Queue(impl, &impl->pendingBuffers, names, count);
}

// Performs the queued deletes and must run with the scene's context current. The lock covers the
// delete and the clear together; a name queued between them would otherwise be lost.
void RuxOpenGlSceneDeletePending_(RuxSceneImpl* impl)
{
    RuxPlainMutexGuard lock(&impl->pendingMutex);
    if (!RuxVectorEmpty(&impl->pendingTextures))
    {
        glDeleteTextures(GLsizei(RuxVectorSize(&impl->pendingTextures)),
                         impl->pendingTextures.begin);
        RuxVectorClear(&impl->pendingTextures);
    }
    if (!RuxVectorEmpty(&impl->pendingBuffers))
    {
        glDeleteBuffers(GLsizei(RuxVectorSize(&impl->pendingBuffers)), impl->pendingBuffers.begin);
        RuxVectorClear(&impl->pendingBuffers);
    }
}

// For the 2.0 kind only, like the jitter lookup below; check with RuxOpenGlSceneIsV2_ when the
// kind is not known.
GLuint RuxOpenGlSceneV2GetSolidProgram_(RuxSceneImpl* impl)
{
    return V2(impl)->solid.name;
}

GLint RuxOpenGlSceneV2GetJitterLocation_(RuxSceneImpl* impl)
{
    return V2(impl)->solid.jitter;
}

bool RuxOpenGlSceneIsV2_(const RuxSceneImpl* impl)
{
    // Each kind has one table, so its address identifies the kind.
    return impl->ops == &kV2Ops;
}

// Writes 16 floats, in column order, that take scene coordinates to clip space.
bool RuxOpenGlSceneGetTransform_(RuxSceneImpl* impl, float* matrix)
{
    if (RuxOpenGlSceneIsV2_(impl))
    {
        const SceneV2* s = V2(impl);
        // After refused pushes the top entry is not the matrix the caller's nesting stands for, so
        // none is reported and matrix is left untouched.
        if (s->overflow != 0)
            return false;
        std::memcpy(matrix, RuxMatrix4GetDataConst(&s->stack[s->stackIndex]), 16 * sizeof(float));
        return true;
    }
    RuxMatrix4 projection, modelView, product;
    glGetFloatv(GL_PROJECTION_MATRIX, RuxMatrix4GetData(&projection));
    glGetFloatv(GL_MODELVIEW_MATRIX, RuxMatrix4GetData(&modelView));
    // GL keeps the two matrices apart here, so they are multiplied to match what the 2.0 stack
    // already holds. The reads need the scene's context to be current.
    RuxMatrix4Multiply(&projection, &modelView, &product);
    std::memcpy(matrix, RuxMatrix4GetDataConst(&product), 16 * sizeof(float));
    return true;
}

// This and the entry points below call through the table set at construction, without checking
// impl for null.
bool RuxSceneImplInit(RuxSceneImpl* impl)
{
    return impl->ops->init(impl);
}

void RuxSceneImplInitFrame(RuxSceneImpl* impl)
{
    impl->ops->initFrame(impl);
}

void RuxSceneImplPushMatrix(RuxSceneImpl* impl)
{
    impl->ops->pushMatrix(impl);
}

void RuxSceneImplPopMatrix(RuxSceneImpl* impl)
{
    impl->ops->popMatrix(impl);
}

void RuxSceneImplPushMultMatrix(RuxSceneImpl* impl, const float* matrix)
{
    impl->ops->pushMultMatrix(impl, matrix);
}

void RuxSceneImplTranslate(RuxSceneImpl* impl, double x, double y, double z)
{
    impl->ops->translate(impl, x, y, z);
}

void RuxSceneImplScale(RuxSceneImpl* impl, double x, double y, double z)
{
    impl->ops->scale(impl, x, y, z);
}

void RuxSceneImplSetColor(RuxSceneImpl* impl, const RuxColor* color, uint8_t alpha)
{
    impl->ops->setColor(impl, color, alpha);
}

void RuxSceneImplEnableLighting(RuxSceneImpl*) {}

void RuxSceneImplDisableLighting(RuxSceneImpl*) {}

void RuxSceneImplDrawRect(RuxSceneImpl* impl, double x0, double y0, double x1, double y1)
{
    impl->ops->drawRect(impl, x0, y0, x1, y1);
}

void RuxSceneImplDrawGradientRect(RuxSceneImpl* impl, const RuxColor* colors, const uint8_t* alphas,
                                  double x0, double y0, double x1, double y1)
{
    impl->ops->drawGradientRect(impl, colors, alphas, x0, y0, x1, y1);
}

void RuxSceneImplSetVertices(RuxSceneImpl* impl, const float* vertices, size_t size)
{
    impl->ops->setVertices(impl, vertices, size);
}

void RuxSceneImplUnsetVertices(RuxSceneImpl* impl)
{
    impl->ops->unsetVertices(impl);
}

void RuxSceneImplLoadYuvTexture(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                const RuxYuv420Image* image)
{
    impl->ops->loadYuvTexture(impl, texture, image);
}

void RuxSceneImplLoadRgbaTexture(RuxSceneImpl* impl, RuxSceneTexture* texture,
                                 const RuxVideoFrame* frame)
{
    impl->ops->loadRgbaTexture(impl, texture, frame);
}

void RuxSceneImplDrawTexture(RuxSceneImpl* impl, RuxSceneTexture* texture, RuxSceneShape* shape,
                             const RuxMatrix4* textureMatrix)
{
    impl->ops->drawTexture(impl, texture, shape, textureMatrix);
}

void RuxSceneImplSetJitter(RuxSceneImpl* impl, double dx, double dy)
{
    impl->ops->setJitter(impl, dx, dy);
}

void RuxSceneImplDrawText(RuxSceneImpl* impl, const uint16_t* codes, RuxOpenGlFont* font)
{
    impl->ops->drawText(impl, codes, font);
}

// Also frees impl itself, so the pointer is dead afterwards. The allocator must be the one given
// to RuxSceneImplCreate.
void RuxSceneImplDestroy(RuxSceneImpl* impl, RuxAllocator* allocator)
{
    impl->ops->destroy(impl, allocator);
}
