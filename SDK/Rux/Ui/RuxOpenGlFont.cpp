// Builds OpenGL geometry for font characters on first use, then draws or measures text with it.
// Drawing and measuring both reach characters through RuxOpenGlFontGetCharacter, which looks in a
// two-level page table and calls BuildCharacter on a miss, so measuring a string also creates the
// objects that drawing it later reuses. The mode chosen at construction decides how a character is
// stored and how Drawing and DrawOne submit it. The macro has to precede the GL headers, because
// glext.h declares the buffer functions only when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include "RuxOpenGlFont.h"

#include <GL/glext.h>

#include <cstring>

#include "RuxLog.h"
#include "RuxUi.h"

namespace
{
// Allocation and deallocation of a page both pass this size, so the two must stay equal.
constexpr size_t kPageBytes = sizeof(RuxOpenGlCharacter*) * RUX_FONT_PAGE_SIZE;

// Byte pairs to float pairs inside the glyph's box.
void Expand(const RuxGlyph* glyph, float* out)
{
    const float width = glyph->right - glyph->left;
    const float height = glyph->top - glyph->bottom;
    for (uint32_t i = 0; i < glyph->geometrySize; i += 2)
    {
        // Byte 0 lands on the left edge and 255 on the right. With left 0.1 and right 0.6, byte 51
        // gives 51 / 255 * 0.5 + 0.1 = 0.2.
        out[i] = static_cast<float>(glyph->geometry[i]) / 255.0f * width + glyph->left;
        out[i + 1] = static_cast<float>(glyph->geometry[i + 1]) / 255.0f * height + glyph->bottom;
    }
}

// Fills c and creates its GL object. Both failure returns come before any GL call, so the caller
// has only the record itself to free.
bool BuildCharacter(RuxOpenGlFont* f, RuxOpenGlCharacter* c, uint16_t code)
{
    const RuxGlyph* glyph = RuxFontGetGlyph(&f->font, code);
    if (!glyph)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxUiLogCategory, "Error reading font file: %s",
                RuxFontGetName(&f->font));
        return false;
    }
    c->glyph = glyph;
    c->displayList = 0;
    c->buffer = 0;
    c->coordinateCount = glyph->geometrySize;
    RuxAllocator* allocator = RuxOpenGlContextGetAllocator(f->context);
    float* floats = nullptr;
    const size_t bytes = sizeof(float) * glyph->geometrySize;
    // A blank glyph allocates nothing; floats staying null then means "no triangles" in the rest
    // of the function.
    if (glyph->geometrySize != 0)
    {
        floats = static_cast<float*>(RuxAllocatorAllocate(allocator, bytes));
        if (!floats)
            return false;
        Expand(glyph, floats);
    }
    if (f->displayListMode)
    {
        c->displayList = glGenLists(1);
        glNewList(c->displayList, GL_COMPILE);
        if (floats)
        {
            // Client-state calls run at once instead of being recorded; glDrawArrays reads the
            // vertices while compiling, so the list does not refer to floats afterwards.
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(2, GL_FLOAT, 0, floats);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(c->coordinateCount / 2));
            glDisableClientState(GL_VERTEX_ARRAY);
        }
        // Recorded in the list, so a blank glyph still needs one to move the pen.
        glTranslatef(glyph->advance, 0, 0);
        glEndList();
    }
    else if (floats)
    {
        glGenBuffers(1, &c->buffer);
        glBindBuffer(GL_ARRAY_BUFFER, c->buffer);
        // The data is copied into the buffer, which lets floats be freed below.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), floats, GL_STATIC_DRAW);
        // With a buffer left bound, a later glVertexPointer would take its pointer as an offset
        // into it.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (floats)
        RuxAllocatorDeallocate(allocator, floats, bytes);
    ++f->builtCount;
    return true;
}

// One character at the current transform; buffer mode expects the vertex array enabled.
void DrawOne(RuxOpenGlFont* f, uint16_t code)
{
    // The lookup may build the character and unbind the array buffer, so it has to come before the
    // bind below.
    const RuxOpenGlCharacter* c = RuxOpenGlFontGetCharacter(f, code);
    if (!c)
        return;
    if (f->displayListMode)
    {
        glCallList(c->displayList);
        return;
    }
    if (c->buffer != 0)
    {
        glBindBuffer(GL_ARRAY_BUFFER, c->buffer);
        // Refers to the buffer bound at this moment; null is offset 0 in it.
        glVertexPointer(2, GL_FLOAT, 0, nullptr);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(c->coordinateCount / 2));
    }
    // Moves after drawing, so the glyph sits at the old pen position and the next one starts an
    // advance further on.
    glTranslatef(c->glyph->advance, 0, 0);
}

// Runs draw between the buffer mode's client-state set-up and tear-down.
template <typename Draw>
void Drawing(RuxOpenGlFont* f, Draw draw)
{
    // Enabled once for a whole string. Display lists already hold their vertices and need no array
    // state.
    if (!f->displayListMode)
        glEnableClientState(GL_VERTEX_ARRAY);
    draw();
    if (!f->displayListMode)
    {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
}
}  // namespace

RuxOpenGlFont* RuxOpenGlFontConstruct(RuxOpenGlFont* f, RuxOpenGlContext* context,
                                      const RuxFont* font, RuxAllocator* allocator)
{
    if (font)
        RuxFontConstructCopy(&f->font, font);
    else if (!RuxFontConstruct(&f->font, nullptr, 0, allocator))
        return nullptr;
    // The storage may be uninitialised, and a null page is how lookup and destruction recognise an
    // unused one.
    for (auto& page : f->pages) page = nullptr;
    // Version 1.4 selects display lists, 1.5 selects buffers.
    f->displayListMode = !RuxOpenGlVersionIsAtLeast(RuxOpenGlContextGetVersion(context), 1, 5);
    f->context = context;
    f->allocator = allocator;
    f->builtCount = 0;
    return f;
}

void RuxOpenGlFontDestruct(RuxOpenGlFont* f)
{
    for (auto& page : f->pages)
    {
        if (!page)
            continue;
        for (size_t slot = 0; slot < RUX_FONT_PAGE_SIZE; ++slot)
            if (page[slot])
                RuxAllocatorDeallocate(f->allocator, page[slot], sizeof(RuxOpenGlCharacter));
        RuxAllocatorDeallocate(f->allocator, page, kPageBytes);
        page = nullptr;
    }
    // Goes last, since the characters' glyph pointers refer to data the font owns.
    RuxFontDestruct(&f->font);
}

const RuxFont* RuxOpenGlFontGetFont(const RuxOpenGlFont* f)
{
    return &f->font;
}

double RuxOpenGlFontGetAscent(const RuxOpenGlFont* f)
{
    return RuxFontGetAscent(&f->font);
}

double RuxOpenGlFontGetDescent(const RuxOpenGlFont* f)
{
    return RuxFontGetDescent(&f->font);
}

RuxOpenGlCharacter* RuxOpenGlFontGetCharacter(RuxOpenGlFont* f, uint16_t code)
{
    // The upper nine bits pick the page and the lower seven the slot: 0x0416 (1046) is page 8,
    // slot 22. Being a reference, page stores the new allocation straight into the table.
    RuxOpenGlCharacter**& page = f->pages[(code >> 7) & 511];
    if (!page)
    {
        page = static_cast<RuxOpenGlCharacter**>(RuxAllocatorAllocate(f->allocator, kPageBytes));
        if (!page)
            return nullptr;
        std::memset(page, 0, kPageBytes);
    }
    RuxOpenGlCharacter*& slot = page[code & 127];
    if (slot)
        return slot;
    auto* c = static_cast<RuxOpenGlCharacter*>(
        RuxAllocatorAllocate(f->allocator, sizeof(RuxOpenGlCharacter)));
    if (!c)
        return nullptr;
    if (!BuildCharacter(f, c, code))
    {
        // The slot is still null here, which is what makes a later call try again.
        RuxAllocatorDeallocate(f->allocator, c, sizeof *c);
        return nullptr;
    }
    slot = c;
    return c;
}

void RuxOpenGlFontDrawCharacter(RuxOpenGlFont* f, uint16_t code)
{
    Drawing(f, [&] { DrawOne(f, code); });
}

void RuxOpenGlFontDrawChar(RuxOpenGlFont* f, uint8_t code)
{
    RuxOpenGlFontDrawCharacter(f, code);
}

void RuxOpenGlFontDrawString(RuxOpenGlFont* f, const char* text)
{
    Drawing(f,
            [&]
            {
                // Where char is signed, byte 0xE9 is -23 and would become code 0xFFE9 without the
                // cast.
                for (const char* p = text; *p; ++p) DrawOne(f, static_cast<uint8_t>(*p));
            });
}

void RuxOpenGlFontDrawWideString(RuxOpenGlFont* f, const uint16_t* text)
{
    Drawing(f,
            [&]
            {
                for (const uint16_t* p = text; *p; ++p) DrawOne(f, *p);
            });
}

bool RuxOpenGlCanRenderText(const char* utf8)
{
    RuxFont font;
    RuxFontConstruct(&font, nullptr, 0, RuxAllocatorGetDefault());
    const bool all = RuxFontHasGlyphsUtf8(&font, utf8);
    RuxFontDestruct(&font);
    return all;
}

bool RuxOpenGlCanRenderWideText(const uint16_t* text)
{
    RuxFont font;
    RuxFontConstruct(&font, nullptr, 0, RuxAllocatorGetDefault());
    const bool all = RuxFontHasGlyphsWide(&font, text);
    RuxFontDestruct(&font);
    return all;
}

RuxOpenGlTextExtent* RuxOpenGlTextExtentConstruct(RuxOpenGlTextExtent* e)
{
    *e = {0, 0, 0, 0, 0, 0, true};
    return e;
}

void RuxOpenGlTextExtentDestruct(RuxOpenGlTextExtent*) {}

void RuxOpenGlTextExtentAddCharacter(RuxOpenGlTextExtent* e, const RuxOpenGlCharacter* c)
{
    const RuxGlyph* g = c->glyph;
    const double left = g->left + e->penX;
    const double right = g->right + e->penX;
    const double bottom = g->bottom + e->penY;
    const double top = g->top + e->penY;
    // The first box replaces the zeros instead of joining them; otherwise a glyph starting at 0.1
    // would report a left edge of 0.
    if (e->empty)
    {
        e->left = left;
        e->right = right;
        e->bottom = bottom;
        e->top = top;
        e->empty = false;
    }
    else
    {
        e->left = left < e->left ? left : e->left;
        e->bottom = bottom < e->bottom ? bottom : e->bottom;
        e->right = right > e->right ? right : e->right;
        e->top = top > e->top ? top : e->top;
    }
    // Moves after the box is placed. Two glyphs with right 0.5 and advance 0.6 end with right 1.1
    // and penX 1.2.
    e->penX += g->advance;
}

void RuxOpenGlTextExtentAddChar(RuxOpenGlTextExtent* e, RuxOpenGlFont* f, uint16_t code)
{
    if (const RuxOpenGlCharacter* c = RuxOpenGlFontGetCharacter(f, code))
        RuxOpenGlTextExtentAddCharacter(e, c);
}

void RuxOpenGlTextExtentAddString(RuxOpenGlTextExtent* e, RuxOpenGlFont* f, const char* text)
{
    for (const char* p = text; *p; ++p) RuxOpenGlTextExtentAddChar(e, f, static_cast<uint8_t>(*p));
}

void RuxOpenGlTextExtentAddWideString(RuxOpenGlTextExtent* e, RuxOpenGlFont* f,
                                      const uint16_t* text)
{
    for (const uint16_t* p = text; *p; ++p) RuxOpenGlTextExtentAddChar(e, f, *p);
}

double RuxOpenGlTextExtentGetLeft(const RuxOpenGlTextExtent* e)
{
    return e->left;
}

double RuxOpenGlTextExtentGetBottom(const RuxOpenGlTextExtent* e)
{
    return e->bottom;
}

double RuxOpenGlTextExtentGetWidth(const RuxOpenGlTextExtent* e)
{
    // Measures the glyph boxes, not the pen's travel, and is 0 while nothing has been added.
    return e->right - e->left;
}

double RuxOpenGlTextExtentGetHeight(const RuxOpenGlTextExtent* e)
{
    return e->top - e->bottom;
}

double RuxOpenGlTextExtentGetPenX(const RuxOpenGlTextExtent* e)
{
    return e->penX;
}

double RuxOpenGlTextExtentGetPenY(const RuxOpenGlTextExtent* e)
{
    return e->penY;
}
