#pragma once
// RuxFont: a shared handle to a vector font of the renderer. Each glyph is a list of triangles
// whose vertices are byte pairs inside the glyph's box; a byte pair (bx, by) stands for the point
// (left + bx / 255 x (right - left), bottom + by / 255 x (top - bottom)) in em units (nominal size
// 1.0, y up from the baseline).
//
// A handle is either empty, which is the built-in font "System" compiled into the program, or
// holds a font loaded from an "NBF!" file. Loading reads the header, the page table and the five
// metrics of every glyph; the triangles of a glyph are read from the still open file the first
// time the glyph is looked up (RuxFontGetGlyph), once.
//
// Codes are 16-bit: page (code >> 7) & 511, slot code & 127.
//
// Ownership: copies of a handle share the font; the last one destroys it and gives its storage
// back to the allocator it was loaded with. Glyphs answered by the lookups are owned by the font
// and live as long as it does.
//
// Threads: handle copies change the shared counts atomically; one handle object is not changed by
// two threads at once. Lookups on one font may run on several threads: the pending geometry is
// read under the font's mutex, metrics never change after loading. The process default font is
// read and replaced under its own mutex.
//
// The file layer logs open and read failures; this module logs nothing of its own.

#include "RuxAllocator.h"
#include "RuxFile.h"
#include "RuxMutex.h"
#include "RuxSharedPtr.h"
#include "RuxString.h"
#include "RuxTypes.h"

struct RuxGlyph
{
    const uint8_t* geometry;  // 6 bytes per triangle: x0, y0, x1, y1, x2, y2; null when empty
    uint32_t geometrySize;    // 6 x triangle count
    float left;
    float bottom;
    float right;
    float top;
    float advance;
};

struct RuxGlyphMetrics
{
    float left;
    float bottom;
    float right;
    float top;
    float advance;
};

// One glyph of a loaded font; pending is the file position of its triangle count while the
// triangles are still unread, 0 once read (or after the read failed).
struct RuxFontGlyphRecord
{
    RuxGlyph glyph;
    int64_t pending;
};

enum
{
    RUX_FONT_PAGE_COUNT = 512,
    RUX_FONT_PAGE_SIZE = 128,
    RUX_FONT_SYSTEM_CODES = 1280,
};

struct RuxFontImpl
{
    RuxMutex mutex;  // the file and the reading of pending geometry
    RuxString fileName;
    RuxFile file;
    float ascent;
    float descent;                                    // negative
    RuxFontGlyphRecord** pages[RUX_FONT_PAGE_COUNT];  // null: page absent; slots null: no glyph
    RuxGlyph missingGlyph;
    RuxAllocator* allocator;
};

RUX_SHARED_PTR_DEFINE(RuxFontImpl, RuxFontImpl)

struct RuxFont
{
    RuxSharedPtr_RuxFontImpl impl;  // empty: the built-in font
};

// With a file name, loads the file; null when it cannot be opened, its magic is not "NBF!", its
// version not 1, a read or seek fails or memory runs out (the handle is then empty; destroying
// it is harmless). With null, a copy of the process default font. unused is not interpreted.
RuxFont* RuxFontConstruct(RuxFont* font, const char* fileName, int32_t unused,
                          RuxAllocator* allocator);
RuxFont* RuxFontConstructCopy(RuxFont* font, const RuxFont* other);
RuxFont* RuxFontAssign(RuxFont* font, const RuxFont* other);
void RuxFontDestruct(RuxFont* font);
// Same implementation (two empty handles are equal).
bool RuxFontEqual(const RuxFont* a, const RuxFont* b);
// Fonts are not ordered: always false.
bool RuxFontLess(const RuxFont* a, const RuxFont* b);
bool RuxFontSwap(RuxFont* a, RuxFont* b);

// The file name, or "System" for the built-in font.
const char* RuxFontGetName(const RuxFont* font);
float RuxFontGetAscent(const RuxFont* font);
float RuxFontGetDescent(const RuxFont* font);
// Whether the code has a glyph of its own (not the missing glyph).
bool RuxFontHasGlyph(const RuxFont* font, uint16_t code);
// The code's metrics, or the missing glyph's.
void RuxFontGetGlyphMetrics(const RuxFont* font, uint16_t code, RuxGlyphMetrics* metrics);
// The code's glyph with its triangles (read now when still pending), the missing glyph for a code
// without one, or null when the pending triangles cannot be read; after such a failure the glyph
// keeps no triangles and later lookups answer it so.
const RuxGlyph* RuxFontGetGlyph(const RuxFont* font, uint16_t code);
// Every character has a glyph; a bad UTF-8 sequence gives false, an empty text true.
bool RuxFontHasGlyphsUtf8(const RuxFont* font, const char* text);
// The same per code of a 0-terminated text.
bool RuxFontHasGlyphsWide(const RuxFont* font, const uint16_t* text);

// The default font becomes a copy of font (under the default-font mutex); nothing while the module
// is not started.
void RuxFontSetDefault(const RuxFont* font);

// Module start and end (entries of the UI module's table; counted, so tests may also call them):
// the default-font mutex and an empty default, and their end. Before the start and after the end
// the default is the built-in font.
bool RuxFontInitialize(void);
void RuxFontUninitialize(void);

// The built-in font's table (generated from DejaVu Sans by tools/gen-system-font.py).
extern const RuxGlyph* const g_ruxFontSystemGlyphs[RUX_FONT_SYSTEM_CODES];
extern const RuxGlyph g_ruxFontSystemMissingGlyph;
