// The window's labels, drawn by its OpenGL renderer after the video of every frame.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "RuxLabel.h"
#include "RuxOpenGlFont.h"
#include "RuxOpenGlRenderer.h"

namespace
{
// Sub-pixel offsets of the four text passes, whose blended sum smooths the glyph edges.
constexpr double kPassDx[4] = {0.375, 0.125, 0.875, 0.625};
// The offsets pair by index: pass 0 moves the text by (0.375, 0.25) pixel and pass 3 by (0.625,
// 0.75). All stay below one pixel, so the passes overlap and widen an edge by less than a pixel.
constexpr double kPassDy[4] = {0.25, 0.75, 0.25, 0.75};

// Doubles from 1 until the value is reached: 100 gives 128, 64 stays 64, and 0 gives 1. The loop
// stops at 0x80000000 because one more shift would make p zero and the loop would not end.
uint32_t NextPowerOfTwo(uint32_t value)
{
    uint32_t p = 1;
    while (p < value && p != 0x80000000u) p <<= 1;
    return p;
}

typedef RuxListIteratorT<RuxVoidPtr> Position;

// Compares pointer values only and does not look behind the pointer, so it can be asked about a
// record that has already been freed.
bool Find(RuxList_RuxVoidPtr* list, void* record)
{
    for (Position it = RuxList_RuxVoidPtrBegin(list);
         !RuxListIteratorEqual(it, RuxList_RuxVoidPtrEnd(list)); RuxListIteratorIncrement(&it))
        if (*RuxListIteratorValue(it) == record)
            return true;
    return false;
}

// The label's picture texture: its own record when the renderer still holds it, else a new one.
// A link is followed only to a record found in the list, so a stale link is never read.
RuxOpenGlLabelTexture* LabelTexture(RuxOpenGlRenderer* r, RuxLabel* label)
{
    void* link = RuxLabelGetTexture_(label);
    if (link && Find(&r->labelTextures, link))
    {
        auto* record = static_cast<RuxOpenGlLabelTexture*>(link);
        // The mark tells RuxOpenGlRendererReleaseLabelTextures_, at the end of the frame, that a
        // label still needs this record.
        record->used = true;
        return record;
    }
    RuxOpenGlLabelTexture* record = RuxOpenGlRendererCreateLabelTexture_(
        r, RuxDataBufferGetDataConst(&label->picture), label->pictureWidth, label->pictureHeight);
    if (!record)
        return nullptr;
    void* pointer = record;
    // Until the list holds the record nothing else owns it, so a failed insertion gives back both
    // the GL texture and the memory. The label then goes without its picture for this frame and
    // the next frame tries again.
    if (!RuxList_RuxVoidPtrPushBack(&r->labelTextures, &pointer))
    {
        glDeleteTextures(1, &record->texture);
        RuxAllocatorDeallocate(r->allocator, record, sizeof *record);
        return nullptr;
    }
    // Creation does not set this flag. It must be set before the end of the frame, where the
    // release step reads it on every record in the list.
    record->used = true;
    RuxLabelSetTexture_(label, record);
    return record;
}

// A rectangle in GL pixels: (x, y) is its lower left corner and y grows upwards.
struct Box
{
    double x, y, w, h;
};

// Scales the picture to the largest size that fits the box with its proportions kept, then draws
// it as one textured quad. On the shader path it expects the colour program to be current and
// leaves it current again.
void DrawPicture(RuxOpenGlRenderer* r, RuxLabel* label, const Box& box)
{
    RuxOpenGlLabelTexture* texture = LabelTexture(r, label);
    if (!texture)
        return;
    const double pw = label->pictureWidth;
    const double ph = label->pictureHeight;
    double x = box.x, y = box.y, w = box.w, h = box.h;
    // Compares the two aspect ratios by cross multiplication, without dividing. A 100 x 50 picture
    // in a 100 x 100 box gives 5000 against 10000, so it takes the full width and a height of 50 *
    // 100 / 100 = 50.
    if (ph * box.w > pw * box.h)
    {
        w = pw * box.h / ph;
        x = label->pictureAlignment == 0   ? box.x
            : label->pictureAlignment == 2 ? box.x + box.w - w
                                           : box.x + (box.w - w) / 2;
    }
    else
    {
        h = ph * box.w / pw;
        // y counts from the bottom, so alignment 0 puts the picture at the top of the box and 2 at
        // the bottom. For a height of 50 in a box of 100, alignment 0 starts at box.y + 50.
        y = label->pictureAlignment == 0   ? box.y + box.h - h
            : label->pictureAlignment == 2 ? box.y
                                           : box.y + (box.h - h) / 2;
    }
    const auto x0 = static_cast<float>(x), x1 = static_cast<float>(x + w);
    const auto y0 = static_cast<float>(y), y1 = static_cast<float>(y + h);
    const auto s = static_cast<float>(texture->sScale), t = static_cast<float>(texture->tScale);
    glBindTexture(GL_TEXTURE_2D, texture->texture);
    if (r->version1)
    {
        glMatrixMode(GL_MODELVIEW);
        // The corners are already in window pixels, so the translation and scale left by an
        // earlier label's text must go first.
        glLoadIdentity();
        glEnable(GL_TEXTURE_2D);
        glBegin(GL_QUADS);
        // The first picture row lies at t = 0. Giving t = 0 to the upper edge y1 and the full t to
        // the lower edge y0 shows the picture upright although GL counts y from the bottom.
        glTexCoord2f(0, t);
        glVertex2f(x0, y0);
        glTexCoord2f(s, t);
        glVertex2f(x1, y0);
        glTexCoord2f(s, 0);
        glVertex2f(x1, y1);
        glTexCoord2f(0, 0);
        glVertex2f(x0, y1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        return;
    }
    glUseProgram(r->rgbaProgram);
    glUniformMatrix4fv(r->rgbaProjection, 1, GL_FALSE, r->projection.m);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->texture);
    glUniform1i(r->rgbaTextureLocation, 0);
    // Each corner holds x, y, s, t: four floats, or 16 bytes, which is the stride below, with the
    // texture coordinates at byte 8.
    const float vertices[16] = {x0, y0, 0, t, x1, y0, s, t, x1, y1, s, 0, x0, y1, 0, 0};
    glBindBuffer(GL_ARRAY_BUFFER, r->vertexBufferA);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The background and text steps set uniforms of the colour program, and glUniform calls act on
    // the program in use, so it must be current again before they run.
    glUseProgram(r->colorProgram);
}

// Writes only the translation of the column-major matrix, elements 12 and 13, and uploads it. The
// scale in elements 0 and 5 must have been set by DrawLabel for the current label.
void SetModelView(RuxOpenGlRenderer* r, double x, double y)
{
    r->modelView.m[12] = static_cast<float>(x);
    r->modelView.m[13] = static_cast<float>(y);
    glUniformMatrix4fv(r->colorModelView, 1, GL_FALSE, r->modelView.m);
}

// Fills the rectangle behind the text. The quad is given in unscaled text units, tw by th, and the
// same scale and position as the text bring it to pixels, so both cover the same area.
void DrawBackground(RuxOpenGlRenderer* r, const RuxLabel* label, double tx, double ty, double scale,
                    double tw, double th)
{
    const RuxColor& c = label->backgroundColor;
    if (r->version1)
    {
        glColor4ub(c.red, c.green, c.blue, label->backgroundAlpha);
        glLoadIdentity();
        glTranslated(tx, ty, 0);
        glScaled(scale, scale, 0);
        glRectd(0, 0, tw, th);
        return;
    }
    glUniform4f(r->colorColor, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f,
                label->backgroundAlpha / 255.0f);
    SetModelView(r, tx, ty);
    const auto w = static_cast<float>(tw), h = static_cast<float>(th);
    const float quad[8] = {0, 0, w, 0, w, h, 0, h};
    glBindBuffer(GL_ARRAY_BUFFER, r->vertexBufferB);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Draws all runs once per pass with a quarter of their alpha. An opaque run does not end up fully
// opaque: four blends at 0.25 leave 0.75^4, about 0.32, of what lies below.
void DrawTextPasses(RuxOpenGlRenderer* r, RuxLabel* label, RuxOpenGlFont* const* fonts, double tx,
                    double ty, double scale, double ox, double oy)
{
    const size_t runs = RuxVector_RuxTextSize(&label->texts);
    for (int k = 0; k < 4; ++k)
    {
        const double dx = kPassDx[k], dy = kPassDy[k];
        if (r->version1)
        {
            glLoadIdentity();
            glTranslated(dx + tx, dy + ty, 0);
            glScaled(scale, scale, 0);
            // The last transform applies to the vertices first: the text's left edge and descent
            // move to the origin, then come the scale and the shift to the box. The matrix is
            // loaded once per pass, so a run starts where the one before it leaves the matrix.
            glTranslated(-ox, -oy, 0);
            for (size_t i = 0; i < runs; ++i)
            {
                RuxText* run = RuxVector_RuxTextAt(&label->texts, i);
                const RuxColor& c = run->color;
                // Integer division: alpha 255 gives 63 per pass, slightly less than the exact
                // quarter used on the shader path.
                glColor4ub(c.red, c.green, c.blue, static_cast<GLubyte>(run->alpha / 4));
                RuxOpenGlFontDrawWideString(fonts[i], RuxTextGetWideText(run));
            }
            continue;
        }
        // The fixed-function transforms folded into one translation. With tx 20, scale 0.5 and ox
        // 10, the first pass starts at 0.375 + 20 - 5 = 15.375. x lives outside the run loop, so
        // each run continues after the previous one.
        double x = dx + tx - scale * ox;
        const double y = dy + ty - scale * oy;
        SetModelView(r, x, y);
        for (size_t i = 0; i < runs; ++i)
        {
            RuxText* run = RuxVector_RuxTextAt(&label->texts, i);
            const RuxColor& c = run->color;
            // 1020 is 4 * 255, so this turns the byte into the 0 to 1 range and takes the quarter
            // for the pass in one step.
            glUniform4f(r->colorColor, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f,
                        run->alpha / 1020.0f);
            glEnableVertexAttribArray(0);
            for (const uint16_t* p = RuxTextGetWideText(run); *p; ++p)
            {
                const RuxOpenGlCharacter* character = RuxOpenGlFontGetCharacter(fonts[i], *p);
                if (!character)
                    continue;
                // A character without a vertex buffer has nothing to draw, but its advance below
                // still moves the pen.
                if (character->buffer != 0)
                {
                    glBindBuffer(GL_ARRAY_BUFFER, character->buffer);
                    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
                    glDrawArrays(GL_TRIANGLES, 0,
                                 static_cast<GLsizei>(character->coordinateCount / 2));
                }
                // The advance is in font units while the translation is in pixels, so it has to be
                // scaled here; the matrix scale affects only the glyph's vertices.
                x += character->glyph->advance * scale;
                SetModelView(r, x, y);
            }
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glDisableVertexAttribArray(0);
        }
    }
}

// Fonts of the runs, into a small array kept between labels; false when a run has no OpenGL font.
bool RunFonts(RuxOpenGlRenderer* r, RuxLabel* label, RuxVector_RuxVoidPtr* fonts)
{
    // Entry i must belong to run i of this label, so the fonts of the label before are dropped.
    // The array only borrows its pointers; the renderer's font list keeps the fonts.
    RuxVector_RuxVoidPtrClear(fonts);
    const size_t runs = RuxVector_RuxTextSize(&label->texts);
    for (size_t i = 0; i < runs; ++i)
    {
        void* font = RuxOpenGlRendererGetFont_(r, &RuxVector_RuxTextAt(&label->texts, i)->font);
        if (!font || !RuxVector_RuxVoidPtrPushBack(fonts, &font))
            return false;
    }
    return true;
}

// Draws one label: finds its fonts, measures the text, fits it into the box, then paints picture,
// background and text in that order, so later parts cover earlier ones.
void DrawLabel(RuxOpenGlRenderer* r, RuxVector_RuxVoidPtr* fonts, RuxLabel* label, double W,
               double H)
{
    // Turns percentages of the frame into pixels and flips y from the top to GL's bottom origin.
    // In a 200 pixel high frame, y 0 and height 10 give a box from 180 with height 20.
    const Box box{label->x / 100.0 * W, (100.0 - label->height - label->y) / 100.0 * H,
                  label->width / 100.0 * W, label->height / 100.0 * H};
    // This comes before any drawing, so a label with an unusable font is skipped whole, picture
    // included.
    if (!RunFonts(r, label, fonts))
        return;
    auto* const* runFonts =
        reinterpret_cast<RuxOpenGlFont* const*>(RuxVector_RuxVoidPtrBeginConst(fonts));
    RuxOpenGlTextExtent extent;
    RuxOpenGlTextExtentConstruct(&extent);
    double a = 0, d = 0;
    const size_t runs = RuxVector_RuxTextSize(&label->texts);
    for (size_t i = 0; i < runs; ++i)
    {
        d = std::min(d, RuxOpenGlFontGetDescent(runFonts[i]));
        a = std::max(a, RuxOpenGlFontGetAscent(runFonts[i]));
        // All runs add to one extent, which therefore measures the whole line and not the widest
        // run.
        RuxOpenGlTextExtentAddWideString(&extent, runFonts[i],
                                         RuxTextGetWideText(RuxVector_RuxTextAt(&label->texts, i)));
    }
    const double ox = RuxOpenGlTextExtentGetLeft(&extent), oy = d;
    const double tw = RuxOpenGlTextExtentGetWidth(&extent), th = a - d;
    double scale = 0, tx = box.x, ty = box.y;
    if (tw != 0)
    {
        // Text relatively taller than the box fills its height, other text its width. With tw 400
        // and th 100 in a 200 x 100 box, 20000 is not above 40000, so the scale is 0.5 and the
        // text sits 25 pixels above the box's bottom.
        if (th * box.w > tw * box.h)
        {
            scale = box.h / th;
            // Here 0 centres, 1 is left and other values are right. This numbering differs from
            // pictureAlignment, where 0 is left and 2 is right.
            tx = label->textAlignment == 0   ? box.x + (box.w - tw * scale) / 2
                 : label->textAlignment == 1 ? box.x
                                             : box.x + box.w - tw * scale;
        }
        else
        {
            scale = box.w / tw;
            ty = box.y + (box.h - th * scale) / 2;
        }
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (label->pictureWidth != 0 && label->pictureHeight != 0)
        DrawPicture(r, label, box);
    if (tw != 0)
    {
        // The scale goes into the shared matrix once per label; SetModelView then changes only the
        // translation. The fixed-function path uses glScaled instead.
        if (!r->version1)
            r->modelView.m[0] = r->modelView.m[5] = static_cast<float>(scale);
        if (label->backgroundAlpha != 0)
            DrawBackground(r, label, tx, ty, scale, tw, th);
        DrawTextPasses(r, label, runFonts, tx, ty, scale, ox, oy);
    }
    glDisable(GL_BLEND);
    RuxOpenGlTextExtentDestruct(&extent);
}
}  // namespace

// Returns the renderer's one OpenGL font for an equal RuxFont, creating it on first use. A failure
// returns null and stores nothing, so a later call tries again.
RuxOpenGlFont* RuxOpenGlRendererGetFont_(RuxOpenGlRenderer* r, const RuxFont* font)
{
    const size_t n = RuxVector_RuxVoidPtrSize(&r->fonts);
    for (size_t i = 0; i < n; ++i)
    {
        auto* glFont = static_cast<RuxOpenGlFont*>(*RuxVector_RuxVoidPtrAt(&r->fonts, i));
        if (RuxFontEqual(RuxOpenGlFontGetFont(glFont), font))
            return glFont;
    }
    auto* glFont =
        static_cast<RuxOpenGlFont*>(RuxAllocatorAllocate(r->allocator, sizeof(RuxOpenGlFont)));
    if (!glFont)
        return nullptr;
    if (!RuxOpenGlFontConstruct(glFont, &r->context, font, r->allocator))
    {
        RuxAllocatorDeallocate(r->allocator, glFont, sizeof *glFont);
        return nullptr;
    }
    void* pointer = glFont;
    if (!RuxVector_RuxVoidPtrPushBack(&r->fonts, &pointer))
    {
        RuxOpenGlFontDestruct(glFont);
        RuxAllocatorDeallocate(r->allocator, glFont, sizeof *glFont);
        return nullptr;
    }
    return glFont;
}

// Uploads the picture into a new texture and returns a record the caller must list or free. It
// needs a current GL context and leaves the used flag for the caller to set.
RuxOpenGlLabelTexture* RuxOpenGlRendererCreateLabelTexture_(RuxOpenGlRenderer* r,
                                                            const uint8_t* rgba, uint32_t width,
                                                            uint32_t height)
{
    auto* record = static_cast<RuxOpenGlLabelTexture*>(
        RuxAllocatorAllocate(r->allocator, sizeof(RuxOpenGlLabelTexture)));
    if (!record)
        return nullptr;
    glGenTextures(1, &record->texture);
    glBindTexture(GL_TEXTURE_2D, record->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // RGBA rows are multiples of four bytes, so this alignment reads them without padding,
    // whatever value an earlier upload left.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const auto w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
    if (!r->version1)
    {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        record->sScale = record->tScale = 1.0;
        return record;
    }
    // Without non-power-of-two textures, the picture is put in one corner of a larger texture. A
    // 100 x 50 picture gets 128 x 64, and both scales become 0.78125, the share of the texture
    // that drawing may show.
    const uint32_t tw = NextPowerOfTwo(width), th = NextPowerOfTwo(height);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(tw), static_cast<GLsizei>(th), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    record->sScale = static_cast<double>(width) / tw;
    record->tScale = static_cast<double>(height) / th;
    return record;
}

// Frees the records no label used this frame. The labels' links to them are cleared first, so that
// no label keeps a pointer to freed memory. The mutex is taken only when there is something to
// free.
void RuxOpenGlRendererReleaseLabelTextures_(RuxOpenGlRenderer* r)
{
    bool unused = false;
    for (Position it = RuxList_RuxVoidPtrBegin(&r->labelTextures);
         !RuxListIteratorEqual(it, RuxList_RuxVoidPtrEnd(&r->labelTextures));
         RuxListIteratorIncrement(&it))
        unused = unused || !static_cast<RuxOpenGlLabelTexture*>(*RuxListIteratorValue(it))->used;
    if (!unused)
        return;
    // Only links to the records that go are cleared: a label that drew its picture this frame
    // keeps its texture (clearing every link would make each such label upload a fresh texture
    // and drop it again on every later frame).
    RuxWindow* w = r->window;
    {
        RuxMutexGuard guard(&w->labelsMutex);
        const size_t n = RuxVector_RuxLabelSize(&w->labels);
        for (size_t i = 0; i < n; ++i)
        {
            RuxLabel* label = RuxVector_RuxLabelAt(&w->labels, i);
            auto* link = RuxLabelGetTexture_(label);
            // The search comes first, so the used flag is read only through a link that is still
            // in the list.
            if (link && (!Find(&r->labelTextures, link) || !link->used))
                RuxLabelSetTexture_(label, nullptr);
        }
    }
    Position it = RuxList_RuxVoidPtrBegin(&r->labelTextures);
    while (!RuxListIteratorEqual(it, RuxList_RuxVoidPtrEnd(&r->labelTextures)))
    {
        auto* record = static_cast<RuxOpenGlLabelTexture*>(*RuxListIteratorValue(it));
        if (record->used)
        {
            RuxListIteratorIncrement(&it);
            continue;
        }
        glDeleteTextures(1, &record->texture);
        RuxAllocatorDeallocate(r->allocator, record, sizeof *record);
        // Erasing returns the next position, so the iterator must not be advanced as well, or a
        // record would be passed over.
        it = RuxList_RuxVoidPtrErase(&r->labelTextures, it);
    }
}

// Runs one frame's mark and sweep of the picture textures: all records start as unused, drawing
// marks those it needs, and the release step removes the rest.
void RuxOpenGlRendererDrawLabels_(RuxOpenGlRenderer* r)
{
    RuxWindow* w = r->window;
    for (Position it = RuxList_RuxVoidPtrBegin(&r->labelTextures);
         !RuxListIteratorEqual(it, RuxList_RuxVoidPtrEnd(&r->labelTextures));
         RuxListIteratorIncrement(&it))
        static_cast<RuxOpenGlLabelTexture*>(*RuxListIteratorValue(it))->used = false;
    if (!r->version1)
    {
        // The program and its projection are set once for all labels, which is why DrawPicture has
        // to restore the program after using its own.
        glUseProgram(r->colorProgram);
        glUniformMatrix4fv(r->colorProjection, 1, GL_FALSE, r->projection.m);
    }
    else
    {
        glMatrixMode(GL_MODELVIEW);
    }
    {
        // Held while all labels are drawn, so none can be replaced halfway. The scope ends before
        // the release step, which takes the same mutex itself.
        RuxMutexGuard guard(&w->labelsMutex);
        const size_t n = RuxVector_RuxLabelSize(&w->labels);
        for (size_t i = 0; i < n; ++i)
            DrawLabel(r, &r->runFonts, RuxVector_RuxLabelAt(&w->labels, i), r->frameWidth,
                      r->frameHeight);
    }
    if (!r->version1)
        glUseProgram(0);
    // Records no label took back this frame belong to labels that are gone.
    RuxOpenGlRendererReleaseLabelTextures_(r);
}
