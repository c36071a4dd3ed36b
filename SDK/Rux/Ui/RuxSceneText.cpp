/*
 * Turns a box and a row of text runs into a background rectangle, a text origin and a scale, then
 * draws with them or tests a pick ray against them. Drawing and picking both go through
 * MeasureRuns and Lay, so the area that can be hit is the rectangle that is drawn; they differ in
 * where the glyph extents come from. TextRender leaves word in fontFailed for TextHitTest, which
 * may run on another thread. The setters store their values under the item's mutex, and no layout
 * is cached: it is worked out afresh for each drawing and each pick.
 */
#include "RuxSceneText.h"

#include <GL/gl.h>

#include <algorithm>

#include "RuxOpenGlFont.h"
#include "RuxSceneImpl.h"

namespace
{
RuxSceneText* Text(RuxSceneItem* item)
{
    // Valid only while item stays the first member of RuxSceneText.
    return reinterpret_cast<RuxSceneText*>(item);
}

// The extent of the runs laid one after another, in font units.
struct Measure
{
    double width, left, ascent, descent;
};

// Feeds the extent the way drawing would, but with a throwaway character built from the font's
// metrics, so no OpenGL font is needed. codes must end with a zero.
void AddMetrics(RuxOpenGlTextExtent* e, const RuxFont* font, const uint16_t* codes)
{
    for (const uint16_t* p = codes; *p; ++p)
    {
        RuxGlyphMetrics m;
        RuxFontGetGlyphMetrics(font, *p, &m);
        RuxGlyph g{};
        g.left = m.left;
        g.bottom = m.bottom;
        g.right = m.right;
        g.top = m.top;
        g.advance = m.advance;
        RuxOpenGlCharacter c{};
        c.glyph = &g;
        RuxOpenGlTextExtentAddCharacter(e, &c);
    }
}

// With fonts null, from the glyph metrics; otherwise through the renderer's OpenGL fonts, which
// are stored in fonts (one per run). False when a font cannot be had (*fontFailed set) or there
// is nothing to show.
bool MeasureRuns(RuxSceneText* t, RuxSceneImpl* impl, RuxOpenGlFont** fonts, Measure* out,
                 bool* fontFailed = nullptr)
{
    // When fonts is given, impl and fontFailed must be given too and fonts needs room for one
    // entry per run. The caller holds the item's mutex.
    const size_t n = RuxVectorSize(&t->texts);
    if (n == 0)
        return false;
    RuxOpenGlTextExtent e;
    RuxOpenGlTextExtentConstruct(&e);
    // Starting both at 0 keeps the ascent at or above the baseline and the descent at or below it,
    // whatever the fonts report.
    double a = 0, d = 0;
    for (size_t i = 0; i < n; ++i)
    {
        RuxText* run = RuxVectorAt(&t->texts, i);
        const RuxFont* font = RuxTextGetFont(run);
        if (fonts)
        {
            fonts[i] = RuxOpenGlSceneGetFont(impl, font);
            if (!fonts[i])
            {
                *fontFailed = true;
                return false;
            }
            RuxOpenGlTextExtentAddWideString(&e, fonts[i], RuxTextGetWideText(run));
        }
        else
        {
            AddMetrics(&e, font, RuxTextGetWideText(run));
        }
        a = std::max(a, double(RuxFontGetAscent(font)));
        d = std::min(d, double(RuxFontGetDescent(font)));
    }
    out->width = RuxOpenGlTextExtentGetWidth(&e);
    out->left = RuxOpenGlTextExtentGetLeft(&e);
    out->ascent = a;
    out->descent = d;
    RuxOpenGlTextExtentDestruct(&e);
    // Lay divides by this height, so a row without any is turned away here.
    return a - d > 0;
}

// Box 280 x 100: margin 10, inner area 260 x 80. Text 20 x 10 is limited by height: scale 8, free
// 120, so the background starts 50 from x0 when centred, 0 when left and 100 when right, and is
// 180 wide. Text 52 x 10 is limited by width: scale 5, full width, raised 15 to sit in the middle.
void Lay(const RuxSceneText* t, const Measure& m, RuxSceneTextLayout* l)
{
    const double bw = t->x1 - t->x0;
    const double bh = t->y1 - t->y0;
    const double margin = 0.1 * std::min(bw, bh);
    const double iw = bw - 2 * margin;
    const double ih = bh - 2 * margin;
    const double tw = m.width;
    const double th = m.ascent - m.descent;
    double k, dx, dy;
    // Compares th / tw with ih / iw without dividing, so in a box with a positive size a row of
    // zero width takes the height branch and never becomes a divisor.
    if (th * iw > tw * ih)
    {
        k = ih / th;
        const double free = bw - tw * k;
        dx = t->alignment == 0 ? free / 2 - margin : (t->alignment == 1 ? 0 : free - 2 * margin);
        dy = 0;
    }
    else
    {
        k = iw / tw;
        dx = 0;
        dy = (bh - th * k) / 2 - margin;
    }
    l->left = t->x0 + dx;
    l->bottom = t->y0 + dy;
    l->right = l->left + tw * k + 2 * margin;
    l->top = l->bottom + th * k + 2 * margin;
    // Takes off the scaled left bearing and descent, so the leftmost ink and the lowest descent,
    // not the pen origin, touch the margin.
    l->originX = l->left + margin - k * m.left;
    l->originY = l->bottom + margin - k * m.descent;
    l->scale = k;
}

// x takes 1/8, 3/8, 5/8 and 7/8 once each and y alternates between 1/4 and 3/4, so the offsets
// average 0.5 both ways.
constexpr double kJitter[4][2] = {{0.375, 0.25}, {0.125, 0.75}, {0.875, 0.25}, {0.625, 0.75}};

void DrawRuns(RuxSceneText* t, RuxSceneImpl* impl, RuxOpenGlFont** fonts, bool passes)
{
    const size_t n = RuxVectorSize(&t->texts);
    for (size_t i = 0; i < n; ++i)
    {
        RuxText* run = RuxVectorAt(&t->texts, i);
        const uint8_t alpha = RuxTextGetAlpha(run);
        // A quarter of the alpha for each of the four passes: 255 gives 63, 128 gives 32. With
        // passes set the caller has already enabled blending.
        RuxSceneImplSetColor(impl, RuxTextGetColor(run), passes ? (alpha >> 2) & 63 : alpha);
        if (!passes && alpha != 255)
            glEnable(GL_BLEND);
        RuxSceneImplDrawText(impl, RuxTextGetWideText(run), fonts[i]);
        if (!passes)
            glDisable(GL_BLEND);
    }
}

void TextRender(RuxSceneItem* item, RuxScene* scene)
{
    RuxSceneText* t = Text(item);
    RuxSceneImpl* impl = scene->impl;
    // Held for the whole drawing, so the runs, their count and the fonts array stay in step.
    RuxMutexGuard lock(&t->mutex);
    const size_t n = RuxVectorSize(&t->texts);
    RuxOpenGlFont* stackFonts[8];
    RuxOpenGlFont** fonts = stackFonts;
    // From the ninth run on the array comes from the allocator; if that fails, nothing is drawn
    // and fontFailed keeps its earlier value.
    if (n > 8 && !RuxAllocateArray(t->allocator, &fonts, n))
        return;
    Measure m;
    bool fontFailed = false;
    const bool measured = MeasureRuns(t, impl, fonts, &m, &fontFailed);
    // Rewritten by each drawing that gets this far, so a later success makes the item hittable
    // again.
    t->fontFailed = fontFailed;
    if (measured)
    {
        RuxSceneTextLayout l;
        Lay(t, m, &l);
        const bool ownMatrix = RuxSceneItemGetCamera(item) == nullptr;
        if (ownMatrix)
            RuxSceneImplPushMatrix(impl);
        // The background is drawn in the box's own coordinates, so it must come before the move to
        // the text origin and the scaling.
        RuxSceneImplTranslate(impl, 0, 0, t->z);
        if (t->gradient)
        {
            glEnable(GL_BLEND);
            RuxSceneImplDrawGradientRect(impl, t->gradientColors, t->gradientAlphas, l.left,
                                         l.bottom, l.right, l.top);
            glDisable(GL_BLEND);
        }
        else if (t->backgroundAlpha != 0)
        {
            RuxSceneImplSetColor(impl, &t->backgroundColor, t->backgroundAlpha);
            glEnable(GL_BLEND);
            RuxSceneImplDrawRect(impl, l.left, l.bottom, l.right, l.top);
            glDisable(GL_BLEND);
        }
        RuxSceneImplTranslate(impl, l.originX, l.originY, 0);
        RuxSceneImplScale(impl, l.scale, l.scale, l.scale);
        // With a single sample per pixel the smoothing comes from the jittered passes; otherwise
        // one pass at full alpha is enough.
        if (RuxOpenGlContextGetSampleCount(RuxOpenGlSceneGetContext(impl)) == 1)
        {
            glEnable(GL_BLEND);
            for (const auto& offset : kJitter)
            {
                RuxSceneImplSetJitter(impl, offset[0], offset[1]);
                // Each pass starts from the same saved matrix, so nothing the runs do to it
                // carries over into the next.
                RuxSceneImplPushMatrix(impl);
                DrawRuns(t, impl, fonts, true);
                RuxSceneImplPopMatrix(impl);
            }
            RuxSceneImplSetJitter(impl, 0, 0);
            glDisable(GL_BLEND);
        }
        else
        {
            DrawRuns(t, impl, fonts, false);
        }
        if (ownMatrix)
            RuxSceneImplPopMatrix(impl);
    }
    if (fonts != stackFonts)
        RuxFreeArray(t->allocator, &fonts, n);
}

bool TextHitTest(RuxSceneItem* item, RuxScene*, const float* p0, const float* p1, float* t,
                 RuxSceneItemId*, RuxSceneItemId*)
{
    RuxSceneText* text = Text(item);
    float hit;
    double x, y;
    RuxSceneTextLayout l;
    {
        RuxMutexGuard lock(&text->mutex);
        // On entry *t is the limit handed to the plane test; it is overwritten only on a hit.
        if (!RuxSceneIntersectPlane_(p0, p1, text->z, *t, &hit, &x, &y))
            return false;
        // Cheap rejection before the runs are measured.
        if (!(text->x0 <= x && x <= text->x1 && text->y0 <= y && y <= text->y1))
            return false;
        Measure m;
        if (text->fontFailed || !MeasureRuns(text, nullptr, nullptr, &m))
            return false;
        Lay(text, m, &l);
    }
    // Tests the background rectangle even when its alpha is 0, so gaps between letters count as
    // hits.
    if (!(l.left <= x && x <= l.right && l.bottom <= y && y <= l.top))
        return false;
    *t = hit;
    return true;
}

const RuxSceneItemOps kTextOps = {nullptr, nullptr, TextRender, TextHitTest, RuxSceneItemLeafEvent_,
                                  nullptr};
}  // namespace

RuxSceneText* RuxSceneTextConstruct(RuxSceneText* t, RuxAllocator* allocator)
{
    // The one step checked for failure comes first, so returning null leaves nothing to undo.
    if (!RuxMutexConstruct(&t->mutex))
        return nullptr;
    RuxVectorConstructDefault(&t->texts, allocator);
    RuxColorConstruct(&t->backgroundColor, 0, 0, 0);
    t->backgroundAlpha = 0;
    for (int i = 0; i < 4; ++i)
    {
        RuxColorConstruct(&t->gradientColors[i], 0, 0, 0);
        t->gradientAlphas[i] = 0;
    }
    t->gradient = false;
    t->alignment = 1;
    t->x0 = 0;
    t->y0 = 0;
    t->x1 = 1;
    t->y1 = 1;
    t->z = 0;
    t->fontFailed = false;
    t->allocator = allocator;
    RuxSceneItemConstruct(&t->item, &kTextOps);
    return t;
}

void RuxSceneTextDestruct(RuxSceneText* t)
{
    RuxSceneItemDestruct(&t->item);
    RuxVectorDestruct(&t->texts);
    RuxMutexDestruct(&t->mutex);
}

bool RuxSceneTextAddText(RuxSceneText* t, const RuxText* run)
{
    // Declared before the guard, so on return the mutex is released before the mark ends; the
    // other setters keep this order.
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    t->fontFailed = false;
    return RuxVectorPushBack(&t->texts, run);
}

void RuxSceneTextClearTexts(RuxSceneText* t)
{
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    t->fontFailed = false;
    RuxVectorClear(&t->texts);
}

bool RuxSceneTextSetTexts(RuxSceneText* t, const RuxText* runs, size_t count)
{
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    t->fontFailed = false;
    // runs must not point into the item's own texts, which are emptied before the first one is
    // read.
    RuxVectorClear(&t->texts);
    for (size_t i = 0; i < count; ++i)
    {
        if (!RuxVectorPushBack(&t->texts, &runs[i]))
        {
            RuxVectorClear(&t->texts);
            return false;
        }
    }
    return true;
}

bool RuxSceneTextSetTextVFormatted(RuxSceneText* t, const char* format, va_list arguments)
{
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    if (RuxVectorEmpty(&t->texts))
        return false;
    return RuxTextSetTextVFormatted(RuxVectorAt(&t->texts, 0), format, arguments);
}

bool RuxSceneTextSetTextFormatted(RuxSceneText* t, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const bool done = RuxSceneTextSetTextVFormatted(t, format, arguments);
    va_end(arguments);
    return done;
}

void RuxSceneTextSetBackgroundColor(RuxSceneText* t, const RuxColor* color)
{
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    t->backgroundColor = *color;
    t->gradient = false;
}

void RuxSceneTextSetBackgroundAlpha(RuxSceneText* t, uint8_t alpha)
{
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    t->backgroundAlpha = alpha;
    t->gradient = false;
}

void RuxSceneTextSetGradient(RuxSceneText* t, const RuxColor* colors, const uint8_t* alphas)
{
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    for (int i = 0; i < 4; ++i)
    {
        t->gradientColors[i] = colors[i];
        t->gradientAlphas[i] = alphas[i];
    }
    t->gradient = true;
}

// Has an effect only when the height limits the scale; a row limited by width fills the box.
void RuxSceneTextSetAlignment(RuxSceneText* t, int alignment)
{
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    t->alignment = alignment;
}

void RuxSceneTextSetRect(RuxSceneText* t, double x0, double y0, double x1, double y1, double z)
{
    RuxSceneItemChangeMark mark{&t->item};
    RuxMutexGuard lock(&t->mutex);
    t->x0 = x0;
    t->y0 = y0;
    t->x1 = x1;
    t->y1 = y1;
    t->z = z;
}

// Ignores fontFailed, so it can give a layout for an item that is neither drawn nor hit. On false,
// layout is left untouched.
bool RuxSceneTextGetLayout(RuxSceneText* t, RuxSceneTextLayout* layout)
{
    RuxMutexGuard lock(&t->mutex);
    Measure m;
    if (!MeasureRuns(t, nullptr, nullptr, &m))
        return false;
    Lay(t, m, layout);
    return true;
}
