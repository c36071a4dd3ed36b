#include "RuxLayoutMaker.h"

#include <cmath>
#include <span>

#include "RuxAssert.h"

namespace
{
// A square of size x size grid units at (x, y); one grid unit has the tile aspect.
struct Tile
{
    int32_t x;
    int32_t y;
    int32_t size;
};

struct Layout
{
    uint32_t gridWidth;
    uint32_t gridHeight;
    bool exact;         // fills its grid without gaps
    bool asIs;          // may be used as it is
    bool transposed;    // may be used with its grid transposed
    const Tile* tiles;  // N tiles, largest first
};

// ---- Built-in layouts, per tile count ordered from narrow to wide ----
constexpr Tile k1Grid1x1[] = {{0, 0, 1}};
constexpr Tile k2Grid2x1[] = {{0, 0, 1}, {1, 0, 1}};
constexpr Tile k3Pyramid4x4[] = {{1, 0, 2}, {0, 2, 2}, {2, 2, 2}};
constexpr Tile k3Grid3x2[] = {{0, 0, 2}, {2, 0, 1}, {2, 1, 1}};
constexpr Tile k3Grid3x1[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
constexpr Tile k4Grid2x2[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
constexpr Tile k4Grid4x3[] = {{0, 0, 3}, {3, 0, 1}, {3, 1, 1}, {3, 2, 1}};
constexpr Tile k4Grid5x3[] = {{0, 0, 3}, {3, 0, 2}, {3, 2, 1}, {4, 2, 1}};
constexpr Tile k4Grid5x2[] = {{0, 0, 2}, {2, 0, 2}, {4, 0, 1}, {4, 1, 1}};
constexpr Tile k4Grid4x1[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}};

constexpr Layout kLayouts1[] = {{1, 1, true, true, true, k1Grid1x1}};
constexpr Layout kLayouts2[] = {{2, 1, true, true, true, k2Grid2x1}};
constexpr Layout kLayouts3[] = {
    {4, 4, false, true, false, k3Pyramid4x4},
    {3, 2, true, true, true, k3Grid3x2},
    {3, 1, true, true, true, k3Grid3x1},
};
constexpr Layout kLayouts4[] = {
    {2, 2, true, true, true, k4Grid2x2}, {4, 3, true, true, true, k4Grid4x3},
    {5, 3, true, true, true, k4Grid5x3}, {5, 2, true, true, true, k4Grid5x2},
    {4, 1, true, true, true, k4Grid4x1},
};

std::span<const Layout> LayoutsFor(uint32_t numRects)
{
    switch (numRects)
    {
        case 1:
            return kLayouts1;
        case 2:
            return kLayouts2;
        case 3:
            return kLayouts3;
        case 4:
            return kLayouts4;
        default:
            return {};
    }
}

uint32_t LastPreferredIndex(uint32_t numRects, uint32_t numPreferred)
{
    return numPreferred >= 1 && numPreferred <= numRects ? numPreferred - 1 : numRects - 1;
}

// With the preferred-shape filter the first a + 1 tiles are the big ones and all others share one
// smaller size.
bool Qualifies(const RuxLayoutMaker* maker, const Layout& layout, uint32_t n, uint32_t a)
{
    if (!maker->preferredShapeFilter)
        return true;
    const Tile* t = layout.tiles;
    if (t[a].size != t[0].size)
        return false;
    if (a + 1 < n - 1 && t[a + 1].size != t[n - 1].size)
        return false;
    return n == 2 || a + 1 >= n || t[a + 1].size < t[a].size;
}

bool MayUseAsIs(const RuxLayoutMaker* maker, const Layout& layout)
{
    return !maker->orientationFilter || layout.asIs;
}

bool MayUseTransposed(const RuxLayoutMaker* maker, const Layout& layout)
{
    return !maker->orientationFilter || layout.transposed;
}

// The area, tile units and tolerances as seen by one orientation: a transposed try swaps each pair.
struct Frame
{
    int64_t width;
    int64_t height;
    int64_t tileWidth;
    int64_t tileHeight;
    int64_t narrow;
    int64_t wide;
};

Frame MakeFrame(const RuxLayoutMaker* maker, int32_t width, int32_t height, bool transposed)
{
    Frame f{width,
            height,
            maker->tileWidth,
            maker->tileHeight,
            maker->narrowTolerance,
            maker->wideTolerance};
    if (transposed)
        f = Frame{f.height, f.width, f.tileHeight, f.tileWidth, f.wide, f.narrow};
    return f;
}

struct Candidate
{
    const Layout* layout = nullptr;
    bool transposed = false;
    bool exact = false;
    RuxRect fitted{};
    uint64_t score = 0;
    uint64_t covered = 0;
};

Candidate TryLayout(const RuxLayoutMaker* maker, const Layout& layout, uint32_t n, uint32_t a,
                    int32_t width, int32_t height, bool transposed)
{
    const Frame f = MakeFrame(maker, width, height, transposed);
    const int64_t gw = layout.gridWidth;
    const int64_t gh = layout.gridHeight;
    const int64_t e = gw * f.tileWidth;
    const int64_t g = gh * f.tileHeight;

    Candidate c;
    c.layout = &layout;
    c.transposed = transposed;
    RuxRectConstruct(&c.fitted, 0, 0, static_cast<int32_t>(f.width),
                     static_cast<int32_t>(f.height));
    // A tolerance of 0 makes its product 0, which switches that test off.
    if (f.width * g * 100 < e * f.narrow * f.height)
        RuxRectFitAspectRatio(&c.fitted, static_cast<uint32_t>(e * f.narrow),
                              static_cast<uint32_t>(g * 100), true);
    else if (f.height * e * 100 < g * f.wide * f.width)
        RuxRectFitAspectRatio(&c.fitted, static_cast<uint32_t>(e * 100),
                              static_cast<uint32_t>(g * f.wide), true);
    else
        c.exact = maker->exactFitPreference && layout.exact;

    const int64_t w = RuxRectGetWidth(&c.fitted);
    const int64_t h = RuxRectGetHeight(&c.fitted);
    const int64_t big = layout.tiles[a].size;
    c.score = static_cast<uint64_t>((big * w / gw) * (big * h / gh));
    if (a != n - 1)
    {
        const int64_t small = layout.tiles[n - 1].size;
        c.score += static_cast<uint64_t>(((small * w / gw) * (small * h / gh)) / 10);
    }
    c.covered = static_cast<uint64_t>(w * h);
    return c;
}

// Earlier candidates win ties.
bool Beats(const Candidate& c, const Candidate& best)
{
    if (!best.layout)
        return true;
    if (c.exact != best.exact)
        return c.exact;
    if (c.score != best.score)
        return c.score > best.score;
    return c.covered > best.covered;
}

void PlaceTiles(const Candidate& best, uint32_t n, RuxRect* rects)
{
    const Layout& layout = *best.layout;
    const int64_t left = best.fitted.left;
    const int64_t top = best.fitted.top;
    const int64_t w = RuxRectGetWidth(&best.fitted);
    const int64_t h = RuxRectGetHeight(&best.fitted);
    const int64_t gw = layout.gridWidth;
    const int64_t gh = layout.gridHeight;
    for (uint32_t j = 0; j < n; ++j)
    {
        const Tile& t = layout.tiles[j];
        const auto x0 = static_cast<int32_t>(left + t.x * w / gw);
        const auto y0 = static_cast<int32_t>(top + t.y * h / gh);
        const auto x1 = static_cast<int32_t>(left + (t.x + t.size) * w / gw);
        const auto y1 = static_cast<int32_t>(top + (t.y + t.size) * h / gh);
        if (best.transposed)
            RuxRectConstruct(&rects[j], y0, x0, y1, x1);
        else
            RuxRectConstruct(&rects[j], x0, y0, x1, y1);
    }
}

void NumberGroups(const Layout& layout, uint32_t numRects, int32_t* groups)
{
    RUX_ASSERT(numRects > 0);
    groups[0] = 0;
    for (uint32_t j = 1; j < numRects; ++j)
        groups[j] = groups[j - 1] + (layout.tiles[j].size != layout.tiles[j - 1].size ? 1 : 0);
}

// ---- Aspect-interval lists ----
uint32_t CacheSlot(uint32_t n, uint32_t a)
{
    return a + n * (n - 1) / 2;
}

struct Ray
{
    uint64_t x;
    uint64_t y;
};

void AddRange(RuxLayoutMakerInterval* list, uint32_t& count, Ray lower, Ray upper)
{
    if (count > 0)
    {
        RuxLayoutMakerInterval& previous = list[count - 1];
        // The new range starts at or below the previous one's end: the two join.
        if (lower.y * previous.x1 >= lower.x * previous.y1)
        {
            previous.x1 = static_cast<uint32_t>(upper.x);
            previous.y1 = static_cast<uint32_t>(upper.y);
            return;
        }
    }
    list[count++] = RuxLayoutMakerInterval{static_cast<uint32_t>(lower.x),
                                           static_cast<uint32_t>(lower.y),
                                           static_cast<uint32_t>(upper.x),
                                           static_cast<uint32_t>(upper.y),
                                           0,
                                           0};
}

void BuildIntervals(RuxLayoutMaker* maker, uint32_t n, uint32_t a)
{
    const std::span<const Layout> layouts = LayoutsFor(n);
    if (layouts.empty())
        return;
    const size_t capacity = 2 * layouts.size();
    auto* list = static_cast<RuxLayoutMakerInterval*>(
        RuxAllocatorAllocate(maker->allocator, capacity * sizeof(RuxLayoutMakerInterval)));
    if (!list)
        return;
    const uint64_t tw = static_cast<uint64_t>(maker->tileWidth);
    const uint64_t th = static_cast<uint64_t>(maker->tileHeight);
    const uint64_t l = maker->narrowTolerance;
    const uint64_t m = maker->wideTolerance;
    uint32_t count = 0;
    for (size_t i = layouts.size(); i-- > 0;)
    {
        const Layout& layout = layouts[i];
        if (!Qualifies(maker, layout, n, a) || !MayUseTransposed(maker, layout))
            continue;
        const uint64_t gw = layout.gridWidth;
        const uint64_t gh = layout.gridHeight;
        AddRange(list, count, Ray{l * tw * gh, th * gw * 100}, Ray{tw * gh * 100, m * th * gw});
    }
    for (const Layout& layout : layouts)
    {
        if (!Qualifies(maker, layout, n, a) || !MayUseAsIs(maker, layout))
            continue;
        const uint64_t gw = layout.gridWidth;
        const uint64_t gh = layout.gridHeight;
        AddRange(list, count, Ray{l * tw * gw, th * gh * 100}, Ray{tw * gw * 100, m * th * gh});
    }
    if (count == 0)
    {
        RuxAllocatorDeallocate(maker->allocator, list, capacity * sizeof(RuxLayoutMakerInterval));
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        RuxLayoutMakerInterval& entry = list[i];
        entry.len0 = uint64_t{entry.x0} * entry.x0 + uint64_t{entry.y0} * entry.y0;
        entry.len1 = uint64_t{entry.x1} * entry.x1 + uint64_t{entry.y1} * entry.y1;
    }
    const uint32_t slot = CacheSlot(n, a);
    maker->intervals[slot] = list;
    maker->intervalCounts[slot] = count;
}

std::span<const RuxLayoutMakerInterval> IntervalsFor(RuxLayoutMaker* maker, uint32_t n, uint32_t a)
{
    const uint32_t slot = CacheSlot(n, a);
    if (maker->intervalCounts[slot] == 0)
        BuildIntervals(maker, n, a);
    return {maker->intervals[slot], maker->intervalCounts[slot]};
}

// ---- Size adjustment ----
// Aspect W:H against a ray x:y, by cross-multiplication (sizes are never negative here).
bool Below(int64_t w, int64_t h, uint32_t x, uint32_t y)
{
    return w * y < int64_t{x} * h;
}
bool Above(int64_t w, int64_t h, uint32_t x, uint32_t y)
{
    return w * y > int64_t{x} * h;
}

int64_t CeilDiv(int64_t numerator, int64_t denominator)
{
    const int64_t q = numerator / denominator;
    return q * denominator < numerator ? q + 1 : q;
}

// Squared cosine of the angle between (w, h) and the ray, without the reference's own length.
double Closeness(double w, double h, uint32_t x, uint32_t y)
{
    const double length = static_cast<double>(x) * x + static_cast<double>(y) * y;
    if (length == 0.0)
        return -1.0;
    const double dot = w * x + h * y;
    return dot * dot / length;
}

const RuxLayoutMakerInterval& ClosestEntry(std::span<const RuxLayoutMakerInterval> list,
                                           int32_t referenceWidth, int32_t referenceHeight)
{
    size_t best = 0;
    double bestCloseness = -2.0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const RuxLayoutMakerInterval& e = list[i];
        const double lower = Closeness(referenceWidth, referenceHeight, e.x0, e.y0);
        const double upper = Closeness(referenceWidth, referenceHeight, e.x1, e.y1);
        const double closeness = lower > upper ? lower : upper;
        if (closeness > bestCloseness)
        {
            best = i;
            bestCloseness = closeness;
        }
    }
    return list[best];
}

// Keeps w and moves h into the entry's range; only a clamp of h to the bounds changes w. A zero ray
// component as divisor means that bound is open (a tolerance of 0): there is nothing to apply.
void KeepWidth(const RuxLayoutMakerInterval& e, int64_t& w, int64_t& h, int64_t minHeight,
               int64_t maxHeight)
{
    if (Below(w, h, e.x0, e.y0) && e.x0 != 0)
        h = e.y0 * w / e.x0;
    else if (Above(w, h, e.x1, e.y1) && e.x1 != 0)
        h = CeilDiv(e.y1 * w, e.x1);
    if (h < minHeight)
    {
        h = minHeight;
        if (e.y0 != 0)
            w = CeilDiv(e.x0 * h, e.y0);
    }
    else if (h > maxHeight)
    {
        h = maxHeight;
        if (e.y1 != 0)
            w = e.x1 * h / e.y1;
    }
}

// The mirror of KeepWidth.
void KeepHeight(const RuxLayoutMakerInterval& e, int64_t& w, int64_t& h, int64_t minWidth,
                int64_t maxWidth)
{
    if (Below(w, h, e.x0, e.y0) && e.y0 != 0)
        w = CeilDiv(e.x0 * h, e.y0);
    else if (Above(w, h, e.x1, e.y1) && e.y1 != 0)
        w = e.x1 * h / e.y1;
    if (w < minWidth)
    {
        w = minWidth;
        if (e.x1 != 0)
            h = CeilDiv(e.y1 * w, e.x1);
    }
    else if (w > maxWidth)
    {
        w = maxWidth;
        if (e.x0 != 0)
            h = e.y0 * w / e.x0;
    }
}

// Moves (w, h) to the foot of the perpendicular on the ray, applies the minimum along the ray, then
// onto the ray's inner side (the side of the interval it bounds).
void SnapToRay(int64_t& w, int64_t& h, int64_t x, int64_t y, bool upper, int64_t minWidth,
               int64_t minHeight)
{
    const int64_t n = x * x + y * y;
    if (n == 0)
    {
        w = w < minWidth ? minWidth : w;
        h = h < minHeight ? minHeight : h;
        return;
    }
    const int64_t d = y * w - x * h;
    w -= y * d / n;
    h += x * d / n;
    if (minHeight * w < minWidth * h)
    {
        if (w < minWidth && x != 0)
        {
            w = minWidth;
            h = y * minWidth / x;
        }
    }
    else if (h < minHeight && y != 0)
    {
        h = minHeight;
        w = x * minHeight / y;
    }
    // The smallest step that puts the point on the inner side.
    if (upper && x != 0 && x * h < y * w)
        h = CeilDiv(y * w, x);
    else if (!upper && y != 0 && y * w < x * h)
        w = CeilDiv(x * h, y);
}

// Upper when entry i-1's upper ray is closer in angle to (w, h) than entry i's lower ray.
bool PreferPreviousUpper(const RuxLayoutMakerInterval& previous, const RuxLayoutMakerInterval& next,
                         int64_t w, int64_t h)
{
    using Wide = unsigned __int128;
    const auto dotUpper = static_cast<Wide>(previous.x1 * w + previous.y1 * h);
    const auto dotLower = static_cast<Wide>(next.x0 * w + next.y0 * h);
    return dotUpper * dotUpper * next.len0 > dotLower * dotLower * previous.len1;
}

void FitFree(std::span<const RuxLayoutMakerInterval> list, int64_t& w, int64_t& h, int64_t minWidth,
             int64_t minHeight)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        const RuxLayoutMakerInterval& e = list[i];
        if (Below(w, h, e.x0, e.y0))
        {
            if (i > 0 && PreferPreviousUpper(list[i - 1], e, w, h))
                SnapToRay(w, h, list[i - 1].x1, list[i - 1].y1, true, minWidth, minHeight);
            else
                SnapToRay(w, h, e.x0, e.y0, false, minWidth, minHeight);
            return;
        }
        if (!Above(w, h, e.x1, e.y1))
            return;
    }
    const RuxLayoutMakerInterval& last = list.back();
    SnapToRay(w, h, last.x1, last.y1, true, minWidth, minHeight);
}
}  // namespace

RuxLayoutMaker* RuxLayoutMakerConstruct(RuxLayoutMaker* maker, int32_t tileWidth,
                                        int32_t tileHeight, int32_t squeezePercent,
                                        int32_t stretchPercent, bool preferredShapeFilter,
                                        bool orientationFilter, bool exactFitPreference,
                                        RuxAllocator* allocator)
{
    RUX_ASSERT(maker);
    RUX_ASSERT(allocator);
    maker->tileWidth = tileWidth;
    maker->tileHeight = tileHeight;
    maker->narrowTolerance =
        squeezePercent >= 100 ? 0 : static_cast<uint32_t>(100 - squeezePercent);
    maker->wideTolerance = stretchPercent >= 100 ? 0 : static_cast<uint32_t>(100 - stretchPercent);
    maker->preferredShapeFilter = preferredShapeFilter;
    maker->orientationFilter = orientationFilter;
    maker->exactFitPreference = exactFitPreference;
    maker->allocator = allocator;
    for (uint32_t i = 0; i < RUX_LAYOUT_MAKER_CACHE_SLOTS; ++i)
    {
        maker->intervals[i] = nullptr;
        maker->intervalCounts[i] = 0;
    }
    return maker;
}

void RuxLayoutMakerDestruct(RuxLayoutMaker* maker)
{
    for (uint32_t n = 1; n <= RUX_LAYOUT_MAKER_MAX_TILES; ++n)
    {
        const size_t bytes = 2 * LayoutsFor(n).size() * sizeof(RuxLayoutMakerInterval);
        for (uint32_t a = 0; a < n; ++a)
        {
            const uint32_t slot = CacheSlot(n, a);
            if (maker->intervals[slot])
                RuxAllocatorDeallocate(maker->allocator, maker->intervals[slot], bytes);
            maker->intervals[slot] = nullptr;
            maker->intervalCounts[slot] = 0;
        }
    }
}

bool RuxLayoutMakerGetLayout(RuxLayoutMaker* maker, uint32_t numRects, uint32_t numPreferred,
                             int32_t width, int32_t height, RuxRect* rects, int32_t* groups)
{
    RUX_ASSERT(maker);
    const std::span<const Layout> layouts = LayoutsFor(numRects);
    if (layouts.empty())
        return false;
    RUX_ASSERT(rects);
    const uint32_t a = LastPreferredIndex(numRects, numPreferred);
    Candidate best;
    for (const Layout& layout : layouts)
    {
        if (!Qualifies(maker, layout, numRects, a))
            continue;
        for (bool transposed : {false, true})
        {
            if (transposed ? !MayUseTransposed(maker, layout) : !MayUseAsIs(maker, layout))
                continue;
            const Candidate c = TryLayout(maker, layout, numRects, a, width, height, transposed);
            if (Beats(c, best))
                best = c;
        }
    }
    if (!best.layout)
        return false;
    PlaceTiles(best, numRects, rects);
    if (groups)
        NumberGroups(*best.layout, numRects, groups);
    return true;
}

void RuxLayoutMakerAdjustSize(RuxLayoutMaker* maker, uint32_t numRects, uint32_t numPreferred,
                              int32_t* width, int32_t* height, int32_t referenceWidth,
                              int32_t referenceHeight, int32_t minWidth, int32_t minHeight,
                              int32_t maxWidth, int32_t maxHeight, bool keepWidth, bool keepHeight)
{
    RUX_ASSERT(maker);
    RUX_ASSERT(width && height);
    if (numRects == 0 || numRects > RUX_LAYOUT_MAKER_MAX_TILES)
        return;
    const std::span<const RuxLayoutMakerInterval> list =
        IntervalsFor(maker, numRects, LastPreferredIndex(numRects, numPreferred));
    if (list.empty())
        return;
    int64_t w = *width;
    int64_t h = *height;
    if (keepWidth)
        KeepWidth(ClosestEntry(list, referenceWidth, referenceHeight), w, h, minHeight, maxHeight);
    else if (keepHeight)
        KeepHeight(ClosestEntry(list, referenceWidth, referenceHeight), w, h, minWidth, maxWidth);
    else
        FitFree(list, w, h, minWidth, minHeight);
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
}
