#pragma once
// RuxOpenGlFont: a RuxFont bound to one OpenGL context. Each character becomes an OpenGL object
// the first time it is needed: a display list below OpenGL 1.5, a vertex buffer of float pairs
// from 1.5 on. Fixed-function drawing uses the current model-view transform and colour and moves
// the model-view origin by each character's advance, so consecutive calls continue the line;
// shader code binds a character's buffer itself (attribute 0, two floats per vertex).
//
// RuxOpenGlTextExtent measures a run: the union of the glyph boxes placed at the pen, and the pen
// after them. All coordinates are em units of the font.
//
// Ownership: the context is borrowed and outlives the font; the characters' lists and buffers are
// released with the context, not by RuxOpenGlFontDestruct. Threads: one rendering thread, with
// the context current for every lookup and drawing call.

#include <GL/gl.h>

#include "RuxAllocator.h"
#include "RuxFont.h"
#include "RuxOpenGlContext.h"

struct RuxOpenGlCharacter
{
    const RuxGlyph* glyph;     // metrics; owned by the font
    GLuint displayList;        // display-list mode
    GLuint buffer;             // buffer mode; 0 for a glyph without triangles
    uint32_t coordinateCount;  // floats of vertex data, two per vertex
};

struct RuxOpenGlFont
{
    RuxFont font;
    RuxOpenGlCharacter** pages[RUX_FONT_PAGE_COUNT];  // null until used; null slots: not built
    bool displayListMode;                             // the context is older than 1.5
    RuxOpenGlContext* context;
    RuxAllocator* allocator;
    uint32_t builtCount;  // characters built so far (one list or buffer each at most)
};

// The font is a copy of font or, for null, of the process default. Null when the handle cannot
// be made.
RuxOpenGlFont* RuxOpenGlFontConstruct(RuxOpenGlFont* glFont, RuxOpenGlContext* context,
                                      const RuxFont* font, RuxAllocator* allocator);
void RuxOpenGlFontDestruct(RuxOpenGlFont* glFont);
const RuxFont* RuxOpenGlFontGetFont(const RuxOpenGlFont* glFont);
double RuxOpenGlFontGetAscent(const RuxOpenGlFont* glFont);
double RuxOpenGlFontGetDescent(const RuxOpenGlFont* glFont);
// The character, built now when needed; null when it cannot be built (its triangles cannot be
// read: "Error reading font file: %s" at ERROR; or memory runs out); a later call tries again.
RuxOpenGlCharacter* RuxOpenGlFontGetCharacter(RuxOpenGlFont* glFont, uint16_t code);
// Fixed-function drawing; characters that cannot be built are skipped without moving the pen.
void RuxOpenGlFontDrawCharacter(RuxOpenGlFont* glFont, uint16_t code);
void RuxOpenGlFontDrawChar(RuxOpenGlFont* glFont, uint8_t code);
// Each byte is one code 0 to 255.
void RuxOpenGlFontDrawString(RuxOpenGlFont* glFont, const char* text);
void RuxOpenGlFontDrawWideString(RuxOpenGlFont* glFont, const uint16_t* text);

// Whether the process default font has a glyph of its own for every character.
bool RuxOpenGlCanRenderText(const char* utf8);
bool RuxOpenGlCanRenderWideText(const uint16_t* text);

struct RuxOpenGlTextExtent
{
    double penX;
    double penY;
    double left;
    double bottom;
    double right;
    double top;
    bool empty;
};

RuxOpenGlTextExtent* RuxOpenGlTextExtentConstruct(RuxOpenGlTextExtent* extent);
void RuxOpenGlTextExtentDestruct(RuxOpenGlTextExtent* extent);
void RuxOpenGlTextExtentAddCharacter(RuxOpenGlTextExtent* extent,
                                     const RuxOpenGlCharacter* character);
// Characters that cannot be built are skipped.
void RuxOpenGlTextExtentAddChar(RuxOpenGlTextExtent* extent, RuxOpenGlFont* glFont, uint16_t code);
void RuxOpenGlTextExtentAddString(RuxOpenGlTextExtent* extent, RuxOpenGlFont* glFont,
                                  const char* text);
void RuxOpenGlTextExtentAddWideString(RuxOpenGlTextExtent* extent, RuxOpenGlFont* glFont,
                                      const uint16_t* text);
double RuxOpenGlTextExtentGetLeft(const RuxOpenGlTextExtent* extent);
double RuxOpenGlTextExtentGetBottom(const RuxOpenGlTextExtent* extent);
double RuxOpenGlTextExtentGetWidth(const RuxOpenGlTextExtent* extent);
double RuxOpenGlTextExtentGetHeight(const RuxOpenGlTextExtent* extent);
double RuxOpenGlTextExtentGetPenX(const RuxOpenGlTextExtent* extent);
double RuxOpenGlTextExtentGetPenY(const RuxOpenGlTextExtent* extent);
