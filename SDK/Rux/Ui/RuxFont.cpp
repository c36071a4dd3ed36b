/*
 * Loads glyph fonts from files, answers metric and triangle queries by 16-bit character code, and
 * keeps one default font for the process. A font is a shared pointer to its loaded data, and a
 * null pointer stands for the built-in system font, whose glyphs come from static tables. Loading
 * reads all metrics at once but leaves the file open; RuxFontGetGlyph reads a glyph's triangles on
 * first request, under the font's mutex. Copies share the loaded data. RuxFontInitialize must have
 * run before a default can be set or picked up.
 */
#include "RuxFont.h"

#include <atomic>
#include <cstring>

#include "RuxUri.h"

namespace
{
constexpr char kSystemName[] = "System";
constexpr float kSystemAscent = 0.842285f;
constexpr float kSystemDescent = -0.206299f;
// Layout by byte: 0 the tag, 4 a number that must be 1, 8 the descent, 10 the ascent, 12 the
// offset of the missing glyph. The page table follows directly.
constexpr size_t kHeaderSize = 16;

// The default font and its mutex; the count makes the start and end nest.
RuxMutex g_defaultMutex;
// Holds a null pointer, meaning the system font, until RuxFontSetDefault stores another. It exists
// only while the count is above zero.
RuxFont g_defaultFont;
std::atomic<int32_t> g_initCount{0};

// Reads a signed 16-bit value, low byte first, in units of 1/4096. Bytes 00 18 give 6144 / 4096 =
// 1.5, and 00 F0 give -4096 / 4096 = -1.0; the range is -8 to just under 8.
float Fixed(const uint8_t* p)
{
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<float>(value) / 4096.0f;
}

// Built byte by byte, so neither the host's byte order nor alignment matters. Each byte is widened
// before its shift, because a top byte of 128 or more would not fit a signed int.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadExactly(RuxFile* file, void* buffer, size_t n)
{
    // A short read, as at the end of the file, counts as a failure.
    return RuxFileRead(file, buffer, n) == n;
}

// The five fixed values of a glyph record.
bool ReadMetrics(RuxFile* file, RuxGlyph* glyph)
{
    // Reading exactly these ten bytes leaves the file at the triangle count, the position
    // LoadGlyphs remembers.
    uint8_t bytes[10];
    if (!ReadExactly(file, bytes, sizeof bytes))
        return false;
    glyph->left = Fixed(bytes);
    glyph->bottom = Fixed(bytes + 2);
    glyph->right = Fixed(bytes + 4);
    glyph->top = Fixed(bytes + 6);
    glyph->advance = Fixed(bytes + 8);
    return true;
}

// The triangle count and the triangles at the file's position.
bool ReadGeometry(RuxFile* file, RuxGlyph* glyph, RuxAllocator* allocator)
{
    uint8_t bytes[2];
    if (!ReadExactly(file, bytes, sizeof bytes))
        return false;
    // Six bytes per triangle: a count of 2 gives 12 bytes, and the largest, 65535, gives 393210,
    // well within 32 bits.
    const uint32_t size = 6u * static_cast<uint32_t>(bytes[0] | (bytes[1] << 8));
    // A glyph without triangles, such as a blank, is valid and keeps its null geometry.
    if (size == 0)
        return true;
    auto* buffer = static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, size));
    if (!buffer)
        return false;
    if (!ReadExactly(file, buffer, size))
    {
        RuxAllocatorDeallocate(allocator, buffer, size);
        return false;
    }
    // Stored only after a full read, so a failure leaves the glyph as it was. The glyph now owns
    // the buffer, and its size is needed again to free it.
    glyph->geometry = buffer;
    glyph->geometrySize = size;
    return true;
}

// Overwrites without freeing, so it is meant for new storage, not for a glyph that owns triangles.
void ClearGlyph(RuxGlyph* glyph)
{
    glyph->geometry = nullptr;
    glyph->geometrySize = 0;
    glyph->left = glyph->bottom = glyph->right = glyph->top = glyph->advance = 0.0f;
}

void FreeGeometry(RuxGlyph* glyph, RuxAllocator* allocator)
{
    if (glyph->geometry)
        RuxAllocatorDeallocate(allocator, const_cast<uint8_t*>(glyph->geometry),
                               glyph->geometrySize);
    // Reset so that a second call finds nothing to free.
    glyph->geometry = nullptr;
    glyph->geometrySize = 0;
}

// Also works on a half-finished load: absent pages and slots are null and are skipped.
void FreePages(RuxFontImpl* impl)
{
    for (auto& page : impl->pages)
    {
        if (!page)
            continue;
        for (size_t slot = 0; slot < RUX_FONT_PAGE_SIZE; ++slot)
        {
            RuxFontGlyphRecord* record = page[slot];
            if (!record)
                continue;
            FreeGeometry(&record->glyph, impl->allocator);
            RuxAllocatorDeallocate(impl->allocator, record, sizeof *record);
        }
        RuxAllocatorDeallocate(impl->allocator, page,
                               sizeof(RuxFontGlyphRecord*) * RUX_FONT_PAGE_SIZE);
        page = nullptr;
    }
    FreeGeometry(&impl->missingGlyph, impl->allocator);
}

// Ends the parts but not the block that holds them, which ImplDelete or the failing constructor's
// caller frees.
void ImplDestruct(RuxFontImpl* impl)
{
    FreePages(impl);
    RuxFileDestruct(&impl->file);
    RuxStringDestruct(&impl->fileName);
    RuxMutexDestruct(&impl->mutex);
}

// Steps 4 to 6 of a load: pages, their glyph records with metrics, the missing glyph.
bool LoadGlyphs(RuxFontImpl* impl, const uint8_t* header)
{
    uint8_t table[4 * RUX_FONT_PAGE_COUNT];
    if (!ReadExactly(&impl->file, table, sizeof table))
        return false;
    const uint32_t missingOffset = Le32(header + 12);
    for (size_t p = 0; p < RUX_FONT_PAGE_COUNT; ++p)
    {
        const uint32_t pageOffset = Le32(table + 4 * p);
        // Offset 0 marks a page without glyphs; its pointer stays null.
        if (pageOffset == 0)
            continue;
        auto** page = static_cast<RuxFontGlyphRecord**>(RuxAllocatorAllocate(
            impl->allocator, sizeof(RuxFontGlyphRecord*) * RUX_FONT_PAGE_SIZE));
        if (!page)
            return false;
        // Zeroed and linked before the next read can fail, so that FreePages finds the page and no
        // stray slot pointers in it.
        std::memset(page, 0, sizeof(RuxFontGlyphRecord*) * RUX_FONT_PAGE_SIZE);
        impl->pages[p] = page;
        uint8_t slots[4 * RUX_FONT_PAGE_SIZE];
        if (!RuxFileSetPosition(&impl->file, pageOffset) ||
            !ReadExactly(&impl->file, slots, sizeof slots))
            return false;
        for (size_t s = 0; s < RUX_FONT_PAGE_SIZE; ++s)
        {
            const uint32_t glyphOffset = Le32(slots + 4 * s);
            if (glyphOffset == 0)
                continue;
            auto* record = static_cast<RuxFontGlyphRecord*>(
                RuxAllocatorAllocate(impl->allocator, sizeof(RuxFontGlyphRecord)));
            if (!record)
                return false;
            // The record must be cleared before it is linked: if its metrics cannot be read, the
            // cleanup looks at its geometry pointer.
            ClearGlyph(&record->glyph);
            record->pending = 0;
            page[s] = record;
            if (!RuxFileSetPosition(&impl->file, glyphOffset) ||
                !ReadMetrics(&impl->file, &record->glyph))
                return false;
            // Remembers where the triangle count starts. For a glyph at offset 528 the ten metric
            // bytes end at 538, so 538 is stored.
            record->pending = RuxFileGetPosition(&impl->file);
            // Zero means that nothing is left to load, so it cannot serve as a position.
            if (record->pending <= 0)
                return false;
        }
    }
    // The missing glyph gets its triangles now, because RuxFontGetGlyph hands it out without
    // locking or reading.
    return RuxFileSetPosition(&impl->file, missingOffset) &&
           ReadMetrics(&impl->file, &impl->missingGlyph) &&
           ReadGeometry(&impl->file, &impl->missingGlyph, impl->allocator);
}

bool ImplConstruct(RuxFontImpl* impl, const char* fileName, RuxAllocator* allocator)
{
    impl->allocator = allocator;
    // Cleared before any step can fail, since the cleanup walks these pointers.
    for (auto& page : impl->pages) page = nullptr;
    ClearGlyph(&impl->missingGlyph);
    if (!RuxMutexConstruct(&impl->mutex))
        return false;
    RuxFileConstructDefault(&impl->file);
    if (!RuxStringConstructCStr(&impl->fileName, fileName, allocator))
    {
        RuxMutexDestruct(&impl->mutex);
        return false;
    }
    uint8_t header[kHeaderSize];
    // The chain stops at the first failure, so the glyphs are read only after the tag and the
    // number have matched.
    const bool loaded =
        RuxFileOpen(&impl->file, fileName, RUX_FILE_MODE_Read | RUX_FILE_MODE_Binary) &&
        ReadExactly(&impl->file, header, sizeof header) && std::memcmp(header, "NBF!", 4) == 0 &&
        Le32(header + 4) == 1 && LoadGlyphs(impl, header);
    if (!loaded)
    {
        ImplDestruct(impl);
        return false;
    }
    impl->descent = Fixed(header + 8);
    impl->ascent = Fixed(header + 10);
    return true;
}

// The deleter given to the shared pointer; it runs when the last font sharing the data lets go.
void ImplDelete(RuxFontImpl* impl, RuxAllocator* allocator)
{
    ImplDestruct(impl);
    RuxAllocatorDeallocate(allocator, impl, sizeof *impl);
}

const RuxFontImpl* Impl(const RuxFont* font)
{
    return RuxSharedPtr_RuxFontImplGet(&font->impl);
}

// The upper nine bits of the code choose the page and the lower seven the slot: 1046 gives page
// 1046 >> 7 = 8 and slot 1046 & 127 = 22. Null when the page or the slot is empty.
RuxFontGlyphRecord* FindRecord(const RuxFontImpl* impl, uint16_t code)
{
    RuxFontGlyphRecord* const* page = impl->pages[(code >> 7) & 511];
    return page ? page[code & 127] : nullptr;
}

const RuxGlyph* SystemGlyph(uint16_t code)
{
    return code < RUX_FONT_SYSTEM_CODES ? g_ruxFontSystemGlyphs[code] : nullptr;
}
}  // namespace

RuxFont* RuxFontConstruct(RuxFont* font, const char* fileName, int32_t, RuxAllocator* allocator)
{
    RuxSharedPtr_RuxFontImplConstructDefault(&font->impl);
    if (!fileName)
    {
        // Before initialization there is no default and no usable mutex, so the font stays the
        // system font.
        if (g_initCount.load() == 0)
            return font;
        // Keeps RuxFontSetDefault from replacing the pointer during the copy.
        RuxMutexGuard guard(&g_defaultMutex);
        RuxSharedPtr_RuxFontImplConstructCopy(&font->impl, &g_defaultFont.impl);
        return font;
    }
    auto* impl = static_cast<RuxFontImpl*>(RuxAllocatorAllocate(allocator, sizeof(RuxFontImpl)));
    if (!impl)
        return nullptr;
    if (!ImplConstruct(impl, fileName, allocator))
    {
        // ImplConstruct has already undone its own parts, so only the block is left to free.
        RuxAllocatorDeallocate(allocator, impl, sizeof *impl);
        return nullptr;
    }
    if (!RuxSharedPtr_RuxFontImplConstruct(&font->impl, impl, ImplDelete, allocator))
    {
        // The data is complete by now, so it needs the full teardown and not just the release of
        // its block.
        ImplDelete(impl, allocator);
        return nullptr;
    }
    return font;
}

RuxFont* RuxFontConstructCopy(RuxFont* font, const RuxFont* other)
{
    RuxSharedPtr_RuxFontImplConstructCopy(&font->impl, &other->impl);
    return font;
}

RuxFont* RuxFontAssign(RuxFont* font, const RuxFont* other)
{
    RuxSharedPtr_RuxFontImplAssign(&font->impl, &other->impl);
    return font;
}

void RuxFontDestruct(RuxFont* font)
{
    RuxSharedPtr_RuxFontImplDestruct(&font->impl);
}

// Compares identity, not content: two separate loads of one file differ, while copies are equal,
// and so are two system fonts.
bool RuxFontEqual(const RuxFont* a, const RuxFont* b)
{
    return Impl(a) == Impl(b);
}

// Fonts have no order; a sort by this function would treat all of them as equivalent.
bool RuxFontLess(const RuxFont*, const RuxFont*)
{
    return false;
}

bool RuxFontSwap(RuxFont* a, RuxFont* b)
{
    RuxSharedPtr_RuxFontImplSwap(&a->impl, &b->impl);
    return true;
}

// The text of a loaded font belongs to the shared data and lasts only as long as that does.
const char* RuxFontGetName(const RuxFont* font)
{
    const RuxFontImpl* impl = Impl(font);
    return impl ? RuxStringCStr(&impl->fileName) : kSystemName;
}

float RuxFontGetAscent(const RuxFont* font)
{
    const RuxFontImpl* impl = Impl(font);
    return impl ? impl->ascent : kSystemAscent;
}

float RuxFontGetDescent(const RuxFont* font)
{
    const RuxFontImpl* impl = Impl(font);
    return impl ? impl->descent : kSystemDescent;
}

bool RuxFontHasGlyph(const RuxFont* font, uint16_t code)
{
    const RuxFontImpl* impl = Impl(font);
    return impl ? FindRecord(impl, code) != nullptr : SystemGlyph(code) != nullptr;
}

// Takes no lock, because metrics do not change after loading, and does not trigger the reading of
// triangles. Unknown codes get the missing glyph's values.
void RuxFontGetGlyphMetrics(const RuxFont* font, uint16_t code, RuxGlyphMetrics* metrics)
{
    const RuxFontImpl* impl = Impl(font);
    const RuxGlyph* glyph;
    if (impl)
    {
        const RuxFontGlyphRecord* record = FindRecord(impl, code);
        glyph = record ? &record->glyph : &impl->missingGlyph;
    }
    else
    {
        glyph = SystemGlyph(code);
        if (!glyph)
            glyph = &g_ruxFontSystemMissingGlyph;
    }
    *metrics = {glyph->left, glyph->bottom, glyph->right, glyph->top, glyph->advance};
}

const RuxGlyph* RuxFontGetGlyph(const RuxFont* font, uint16_t code)
{
    RuxFontImpl* impl = RuxSharedPtr_RuxFontImplGet(&font->impl);
    if (!impl)
    {
        const RuxGlyph* glyph = SystemGlyph(code);
        return glyph ? glyph : &g_ruxFontSystemMissingGlyph;
    }
    RuxFontGlyphRecord* record = FindRecord(impl, code);
    if (!record)
        return &impl->missingGlyph;
    // Covers both the check and the read: the file has a single position, and two threads must not
    // load the same glyph.
    RuxMutexGuard guard(&impl->mutex);
    if (record->pending == 0)
        return &record->glyph;
    const int64_t position = record->pending;
    // Cleared before the read, so loading is tried once. If it fails, this call answers null and
    // later calls return the record with its metrics but no triangles.
    record->pending = 0;
    if (!RuxFileSetPosition(&impl->file, position) ||
        !ReadGeometry(&impl->file, &record->glyph, impl->allocator))
        return nullptr;
    return &record->glyph;
}

// Empty text answers true; text that cannot be decoded answers false, as does the first code
// without a glyph.
bool RuxFontHasGlyphsUtf8(const RuxFont* font, const char* text)
{
    const char* cursor = text;
    while (*cursor)
    {
        uint16_t code = 0;
        if (!RuxUtf8DecodeChar(&cursor, &code) || !RuxFontHasGlyph(font, code))
            return false;
    }
    return true;
}

bool RuxFontHasGlyphsWide(const RuxFont* font, const uint16_t* text)
{
    // Looks up each 16-bit unit alone, so a surrogate pair needs a glyph for both halves.
    for (; *text; ++text)
        if (!RuxFontHasGlyph(font, *text))
            return false;
    return true;
}

void RuxFontSetDefault(const RuxFont* font)
{
    if (g_initCount.load() == 0)
        return;
    RuxMutexGuard guard(&g_defaultMutex);
    // Fonts that already took the old default keep sharing it. Passing a system font makes the
    // system font the default again.
    RuxFontAssign(&g_defaultFont, font);
}

bool RuxFontInitialize(void)
{
    if (g_initCount.load() > 0)
    {
        ++g_initCount;
        return true;
    }
    if (!RuxMutexConstruct(&g_defaultMutex))
        return false;
    RuxSharedPtr_RuxFontImplConstructDefault(&g_defaultFont.impl);
    // Raised last, because a count above zero tells the other functions that the mutex and the
    // font exist.
    ++g_initCount;
    return true;
}

void RuxFontUninitialize(void)
{
    // At zero it returns before the decrement, so surplus calls cannot make the count negative.
    // After two starts, the first end lowers it to 1 and returns; the second reaches 0 and tears
    // down.
    if (g_initCount.load() == 0 || --g_initCount > 0)
        return;
    RuxFontDestruct(&g_defaultFont);
    RuxMutexDestruct(&g_defaultMutex);
}
