/*
 * Prepares one input picture for coding: it filters the picture against an earlier filtered image,
 * decides which macroblocks are static background, and derives the smaller layers, half-sample
 * planes and search pyramids that motion estimation reads. RuxImagePreprocess_ fills the shared
 * state in Prepare, Dispatch hands the task records to the pool or runs them on the calling
 * thread, and RunGroup takes them through the phases in a fixed order. Tasks share pictures,
 * statistics and marks without locks, so whatever one task reads of another's results must lie
 * behind a barrier. Flags saying that images, half-sample planes and pyramids are valid change
 * only after all tasks have finished, so they stay constant during a run.
 */
#include "RuxH264EncPreprocess.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "RuxAssert.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264MotionEstimationEl.h"
#include "RuxH264MotionEstimationHme_.h"
#include "RuxH264Status.h"
#include "RuxVideoCommonBlockMetrics.h"
#include "RuxVideoCommonDownscale.h"
#include "RuxVideoCommonSmooth.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;
constexpr uint32_t kHistogramBins = 120;
// The three low bits are the quiet flags of luma (1), U (2) and V (4); a macroblock is static only
// when all three are set, which makes 7.
constexpr uint8_t kStatic = 7;
// This bit lies above the three quiet bits, so the code can drop a static mark with `mark &=
// kGroupStart` and still keep the group start.
constexpr uint8_t kGroupStart = 8;
// Rows above the first band and below the last over which the half-sample planes are built; past
// them every filter tap reads the repeated edge, and the planes repeat their own edge.
constexpr uint32_t kHalfPelMargin = 16;

// The pre-processing record under the names of its roles (the record keeps them in this order).
struct Thresholds
{
    uint32_t temporalFilter;
    uint32_t lumaCountLimit;
    uint32_t uCountLimit;
    uint32_t vCountLimit;
    uint32_t lumaDcThresh;
    uint32_t chromaDcThresh;
    uint32_t lumaSelectThresh;
    uint32_t chromaSelectThresh;
    uint32_t lumaSelectThreshLarge;
    uint32_t chromaSelectThreshLarge;
    uint32_t lumaSadLimit;
    uint32_t freezeThresh;
    uint32_t flatLimit;
    uint32_t countThresh;
    uint32_t countThreshLarge;
};

Thresholds TakeThresholds(const RuxH264EncImageProcessCfg& p)
{
    // The values are matched to the fields by position and all are uint32_t, so swapping two
    // entries here or in the struct compiles and silently exchanges thresholds.
    return {p.enabled,     p.flagA,          p.flagB,           p.flagC,     p.limitFirst,
            p.limitSecond, p.thresholdFirst, p.thresholdSecond, p.stepFirst, p.stepSecond,
            p.blockLimit,  p.valueE,         p.valueF,          p.valueG,    p.valueH};
}

uint32_t TaskCount(const RuxH264Encoder* x)
{
    // An encoder with zero slices still has one task, which keeps the barriers and the last-task
    // tests meaningful.
    return std::max<uint32_t>(x->numSlices, 1);
}

sqLyrData* TopLayer(const RuxH264Encoder* x)
{
    return x->sqLyr[x->numSQLyrs - 1];
}

// ---- Task split ----

// The task's macroblocks of a layer: the pre-processing takes the slice ranges in reverse order.
struct MbRange
{
    uint32_t first;
    uint32_t last;  // inclusive
};

MbRange TaskMbs(const RuxH264Encoder* x, const sqLyrData* l, uint32_t task)
{
    // A layer may have fewer slices than there are tasks, so the smaller number decides the
    // mapping. With 4 tasks and 4 slices task 0 takes slice 3 and task 3 takes slice 0.
    const uint32_t n = std::min<uint32_t>(TaskCount(x), l->sliceListCount);
    if (n == 0)
        return {0, l->numMbs - 1};
    const RuxH264EncSlice& slice = l->sliceList[n - 1 - std::min(task, n - 1)];
    return {slice.firstMb, std::min(slice.lastMb, l->numMbs - 1)};
}

// The task's band of luma rows of a picture `height` rows high that lies `down` halvings below the
// top layer: r rows of the first layer are 2 r << (layers - 1) rows of the top layer.
struct RowBand
{
    uint32_t first;
    uint32_t end;  // excluded
};

// Bands run from the top downwards while TaskMbs runs through the slices backwards, so the rows a
// task scales need not be the ones it filtered. With preprocessRows 8 and two layers a band is 2 *
// 8 << 1 = 32 rows of the top layer and 16 rows one halving below.
RowBand TaskRows(const RuxH264Encoder* x, uint32_t task, uint32_t down, uint32_t height)
{
    const uint32_t band = ((2 * x->preprocessRows) << (x->numSLyrs - 1)) >> down;
    const uint32_t n = TaskCount(x);
    const uint32_t first = std::min(task * band, height);
    // The last task takes whatever is left down to the picture's end, so rounding loses no rows.
    // Earlier bands are clipped to the height and can come out empty, which callers test as end ==
    // first.
    const uint32_t end = task + 1 == n ? height : std::min((task + 1) * band, height);
    return {first, std::max(first, end)};
}

uint32_t Halvings(const RuxH264Encoder* x, const sqLyrData* l)
{
    return x->numSLyrs - 1 - l->dependency_id;
}

// ---- Barriers ----

// Counts `members` arrivals (a caller that runs several task records arrives for each).
void Arrive(RuxH264Encoder* x, uint32_t b, uint32_t members)
{
    RuxH264EncPreprocessState& s = x->preprocess;
    const uint32_t n = TaskCount(x);
    bool last = false;
    {
        // Adding and comparing under one lock lets exactly one caller see the full count, provided
        // each record arrives once per barrier.
        RuxPlainMutexGuard guard(&x->taskLock);
        s.barrierCount[b] += members;
        last = s.barrierCount[b] == n;
    }
    // One permit is released per task record, not per thread. With 4 records in groups of 1, 1 and
    // 2 the last arrival releases 4, and the group of 2 takes two of them.
    if (last)
        for (uint32_t i = 0; i < n; ++i) RuxSemaphoreRelease_(&s.barrier[b]);
}

void Await(RuxH264Encoder* x, uint32_t b, uint32_t members)
{
    for (uint32_t i = 0; i < members; ++i) RuxSemaphoreAcquire_(&x->preprocess.barrier[b]);
}

// Every group of task records takes the barriers in the same order, so the next index is the
// group's own count; the state keeps none per group.
struct Group
{
    RuxH264Encoder* x;
    RuxH264EncSliceTask* const* tasks;
    uint32_t count;
    // Index of the next barrier this group takes. It only goes up during a run, so no counter has
    // to be reset while tasks are active.
    uint32_t barrier;
};

// Branches that lead to a barrier must depend on shared state alone, never on a group's own tasks.
// A group that took one barrier more or less than the others would wait at an index the rest never
// complete.
void Barrier(Group* g)
{
    RUX_ASSERT(g->barrier < RUX_H264_PRE_BARRIERS);
    Arrive(g->x, g->barrier, g->count);
    // The group takes as many permits as it has records. A permit left over would stay in the
    // semaphore into the next run, because Prepare resets only the counts, and would let a task
    // through too early.
    Await(g->x, g->barrier, g->count);
    ++g->barrier;
}

// ---- Macroblock samples ----

// One plane of the caller's image, read with the padding of the coded size: columns past the
// configured width are 128 when at least 8 are missing, else repeats of the last column; rows
// past the configured height are repeats of the last (padded) row when fewer than 8 are missing,
// else 128.
struct InputPlane
{
    const uint8_t* start;
    uint64_t pitch;
    uint32_t width;
    uint32_t height;
    bool fillColumns;
    bool fillRows;
};

void FetchBlock(const InputPlane& p, uint32_t x0, uint32_t y0, uint32_t size, uint8_t* out)
{
    for (uint32_t r = 0; r < size; ++r)
    {
        uint8_t* o = out + r * size;
        const uint32_t y = y0 + r;
        // A filled row is 128 over its full length, so this test comes before the column padding.
        // A 1080-row picture coded as 1088 rows lacks 8, so rows 1080 to 1087 are 128.
        if (y >= p.height && p.fillRows)
        {
            std::memset(o, 128, size);
            continue;
        }
        const uint8_t* row = p.start + std::min(y, p.height - 1) * p.pitch;
        // The comparison comes first because p.width - x0 would wrap for a block wholly past the
        // width. At width 1918 the block at x0 = 1904 copies 14 samples and pads 2, repeating the
        // last column since only 2 are missing.
        const uint32_t n = x0 < p.width ? std::min(size, p.width - x0) : 0;
        std::memcpy(o, row + x0, n);
        std::memset(o + n, p.fillColumns ? 128 : row[p.width - 1], size - n);
    }
}

// Scratch space for a padded macroblock. A SourceView can point into it, so it has to live at
// least as long as the view.
struct Source
{
    alignas(16) uint8_t y[256];
    alignas(16) uint8_t u[64];
    alignas(16) uint8_t v[64];
};

// y' = max(min(sat(((y g) mod 2^16 >> 7) + offset), high), low).
void MapLuma(const uint8_t bounds[4], uint8_t* samples, uint32_t count)
{
    const uint32_t offset = bounds[0];
    const uint32_t gain = bounds[1];
    const uint32_t low = bounds[2];
    const uint32_t high = bounds[3];
    for (uint32_t i = 0; i < count; ++i)
    {
        // A gain of 128 leaves the sample unscaled. With offset 16 and gain 110, sample 100 gives
        // 11000 >> 7 = 85, then 101. Two 8-bit factors give at most 65025, so the 16-bit cast cuts
        // nothing off.
        const uint32_t scaled = (static_cast<uint16_t>(samples[i] * gain) >> 7) + offset;
        // The lower bound is applied last and therefore wins if the bounds cross.
        samples[i] = static_cast<uint8_t>(std::max(std::min({scaled, 255u, high}), low));
    }
}

// The macroblock's source samples per plane (luma, U, V) with their pitches.
struct SourceView
{
    const uint8_t* plane[3];
    // The pitches depend on where the samples lie: those of the caller's planes, or 16, 8 and 8
    // for the padded copy. They must be taken from here and not from the image.
    uint32_t pitch[3];
};

// A macroblock inside the configured size whose luma is not mapped is read where the caller's
// image holds it; any other is padded (and mapped) into `copy`.
SourceView ViewSource(const RuxH264Encoder* x, uint32_t mbX, uint32_t mbY, bool map, Source* copy)
{
    const RuxYuv420Image* image = x->preprocess.input;
    const uint32_t w = x->cfg.width;
    const uint32_t h = x->cfg.height;
    // The block must end inside the configured size as well as start there. At width 1918
    // macroblock 119 would end at 1920 and is therefore copied.
    if (!map && 16 * mbX + 16 <= w && 16 * mbY + 16 <= h)
    {
        // A caller's chroma planes may have pitches of their own.
        const uint64_t lp = RuxYuv420ImageGetPitchY(image);
        const uint64_t up = RuxYuv420ImageGetPitchU(image);
        const uint64_t vp = RuxYuv420ImageGetPitchV(image);
        return {{RuxYuv420ImageGetStartPixelY(image) + 16 * mbY * lp + 16 * mbX,
                 RuxYuv420ImageGetStartPixelU(image) + 8 * mbY * up + 8 * mbX,
                 RuxYuv420ImageGetStartPixelV(image) + 8 * mbY * vp + 8 * mbX},
                {static_cast<uint32_t>(lp), static_cast<uint32_t>(up), static_cast<uint32_t>(vp)}};
    }
    // The luma shortfall decides for the chroma planes too. With 8 luma rows missing only 4 chroma
    // rows are, yet they are filled with 128 like the luma.
    const bool fillColumns = 16u * x->cfg.topMbWidth - w >= 8;
    const bool fillRows = 16u * x->cfg.topMbHeight - h >= 8;
    const InputPlane luma{RuxYuv420ImageGetStartPixelY(image),
                          RuxYuv420ImageGetPitchY(image),
                          w,
                          h,
                          fillColumns,
                          fillRows};
    const InputPlane u{RuxYuv420ImageGetStartPixelU(image),
                       RuxYuv420ImageGetPitchU(image),
                       w / 2,
                       h / 2,
                       fillColumns,
                       fillRows};
    const InputPlane v{RuxYuv420ImageGetStartPixelV(image),
                       RuxYuv420ImageGetPitchV(image),
                       w / 2,
                       h / 2,
                       fillColumns,
                       fillRows};
    FetchBlock(luma, 16 * mbX, 16 * mbY, 16, copy->y);
    FetchBlock(u, 8 * mbX, 8 * mbY, 8, copy->u);
    FetchBlock(v, 8 * mbX, 8 * mbY, 8, copy->v);
    if (map)
        MapLuma(x->cfg.preprocessingBounds, copy->y, 256);
    return {{copy->y, copy->u, copy->v}, {16, 8, 8}};
}

// The macroblock's block in one plane of a picture.
uint8_t* At(uint8_t* start, uint32_t pitch, uint32_t size, uint32_t mbX, uint32_t mbY)
{
    return start + size * mbY * pitch + size * mbX;
}

void StoreBlock(const uint8_t* block, uint32_t blockPitch, uint32_t size, uint8_t* target,
                uint32_t pitch)
{
    for (uint32_t r = 0; r < size; ++r)
        std::memcpy(target + r * pitch, block + r * blockPitch, size);
}

// ---- Phase A: temporal filter and statistics ----

struct Images
{
    RuxH264Picture* reference;
    RuxH264Picture* output;
    RuxH264Picture* filter;  // the top layer's filter picture
};

// Picture 0 is the coding input view, so the two filtered images sit at 1 + index. Reference and
// output are the same picture at group positions 0 and 3 and past 3, and the filter then works in
// place.
Images TakeImages(const RuxH264Encoder* x)
{
    const RuxH264EncPreprocessState& s = x->preprocess;
    return {x->pictures[1 + s.referenceIndex], x->pictures[1 + s.outputIndex],
            TopLayer(x)->pictures[1]};
}

// Filters one macroblock into the output image and measures it against the reference. It writes
// only its own samples and statistics, so tasks can run it side by side.
void AnalyseMb(RuxH264Encoder* x, const Thresholds& t, const Images& im, uint32_t m)
{
    const RuxH264EncPreprocessState& s = x->preprocess;
    sqLyrData* top = TopLayer(x);
    const uint32_t mbX = m % top->mbWidth;
    const uint32_t mbY = m / top->mbWidth;
    Source copy;
    const SourceView src = ViewSource(x, mbX, mbY, s.lumaMapping, &copy);
    // The output's pitches are also used to address the reference, so both images must have the
    // same pitches.
    const uint32_t lp = im.output->lumaPitch;
    const uint32_t cp = im.output->chromaPitch;
    uint8_t* out = At(im.output->lumaStart, lp, 16, mbX, mbY);
    // Without a valid reference the source is copied unchanged and analysis[m] keeps its earlier
    // contents; DetectBackground removes the static bits for this case.
    if (!s.referenceValid)
    {
        StoreBlock(src.plane[0], src.pitch[0], 16, out, lp);
        for (uint32_t i = 0; i < 2; ++i)
            StoreBlock(src.plane[1 + i], src.pitch[1 + i], 8,
                       At(im.output->chromaStart[i], cp, 8, mbX, mbY), cp);
        // ShowOutput has already pointed the input's luma at the filter picture, but the spatial
        // filter does not run without a reference, so the plane has to be filled here.
        if (s.filterLevel != 0 && im.filter)
            StoreBlock(src.plane[0], src.pitch[0], 16,
                       At(im.filter->lumaStart, im.filter->lumaPitch, 16, mbX, mbY),
                       im.filter->lumaPitch);
        return;
    }
    // The macroblocks are walked along the rows, each row of a block in another cache line:
    // fetch the luma lines of the macroblocks four ahead while this one is filtered.
    const uint8_t* ref = At(im.reference->lumaStart, lp, 16, mbX, mbY);
    for (uint32_t r = 0; r < 16; ++r)
    {
        __builtin_prefetch(src.plane[0] + r * src.pitch[0] + 64);
        __builtin_prefetch(ref + r * lp + 64);
    }
    // With blend 0 the kernels store the source samples unchanged but still measure the
    // differences, so background detection goes on without temporal filtering.
    const uint32_t blend = s.temporalFilter != 0;
    const RuxH264PreFilterParams lumaParams{t.lumaDcThresh,
                                            {t.countThresh, t.countThreshLarge},
                                            {t.lumaSelectThresh, t.lumaSelectThreshLarge},
                                            blend};
    const RuxH264PreFilterParams chromaParams{t.chromaDcThresh,
                                              {t.countThresh, t.countThreshLarge},
                                              {t.chromaSelectThresh, t.chromaSelectThreshLarge},
                                              blend};
    RuxH264PreFilterResult y;
    RuxH264PreFilterResult u;
    RuxH264PreFilterResult v;
    g_ruxH264PreFilterBlock(src.plane[0], src.pitch[0], ref, out, lp, 16, &lumaParams, &y);
    g_ruxH264PreFilterBlock(
        src.plane[1], src.pitch[1], At(im.reference->chromaStart[0], cp, 8, mbX, mbY),
        At(im.output->chromaStart[0], cp, 8, mbX, mbY), cp, 8, &chromaParams, &u);
    g_ruxH264PreFilterBlock(
        src.plane[2], src.pitch[2], At(im.reference->chromaStart[1], cp, 8, mbX, mbY),
        At(im.output->chromaStart[1], cp, 8, mbX, mbY), cp, 8, &chromaParams, &v);
    // Only dcDiff and flags are rewritten. The run and busy counters and the latch carry over from
    // picture to picture and are what DetectBackground builds on.
    RuxH264EncMbStats& stats = x->analysis[m];
    stats.dcDiff = y.dcDiff;
    // The flags start from zero, which also drops the group-start bit of an earlier picture. Luma
    // must pass both a count limit and a SAD limit for its bit, while U and V need only the count.
    uint8_t flags = 0;
    if (y.changed <= t.lumaCountLimit && y.sad <= t.lumaSadLimit)
        flags |= 1;
    if (u.changed <= t.uCountLimit)
        flags |= 2;
    if (v.changed <= t.vCountLimit)
        flags |= 4;
    if (y.activity < t.flatLimit)
        flags |= 16;
    stats.flags = flags;
    top->mbAnalysis[m].secondRefHint = 0;
}

// ---- Phase B: background detection ----

// The existing neighbours (of eight) of macroblock m for which `counts` holds.
template <typename Counts>
uint32_t CountNeighbours(const sqLyrData* top, uint32_t m, Counts counts)
{
    // Signed arithmetic lets positions left of and above the picture show up as -1 and be
    // rejected. A corner has 3 neighbours, another border macroblock 5 and an inner one 8.
    const int32_t width = top->mbWidth;
    const int32_t height = top->mbHeight;
    const int32_t mx = static_cast<int32_t>(m) % width;
    const int32_t my = static_cast<int32_t>(m) / width;
    uint32_t n = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
        {
            const int32_t nx = mx + dx;
            const int32_t ny = my + dy;
            if ((dx != 0 || dy != 0) && nx >= 0 && ny >= 0 && nx < width && ny < height)
                n += counts(static_cast<uint32_t>(ny * width + nx)) ? 1 : 0;
        }
    return n;
}

// Neighbours whose DC change is below k; each missing side of neighbours counts 2.
uint32_t QuietNeighbours(const RuxH264Encoder* x, const sqLyrData* top, uint32_t m, uint32_t k)
{
    const uint32_t mx = m % top->mbWidth;
    const uint32_t my = m / top->mbWidth;
    // The credit keeps high totals reachable at the border: a corner gets 4 + 3 = 7 at most,
    // another edge 2 + 5 = 7, an inner macroblock 8. The q >= 7 test therefore asks a border
    // macroblock for all its neighbours to be quiet.
    const uint32_t missing =
        (my == 0) + (my + 1 == top->mbHeight) + (mx == 0) + (mx + 1 == top->mbWidth);
    return 2 * missing +
           CountNeighbours(top, m, [&](uint32_t n) { return x->analysis[n].dcDiff < k; });
}

// Turns the measurements into a static mark with a memory over pictures: the first picture of a
// group decides and sets a latch, and the next three follow it under a looser bound. It reads
// dcDiff of the neighbours, which nobody writes in this phase, and changes only its own record.
void DetectBackground(RuxH264Encoder* x, uint32_t m)
{
    const RuxH264EncPreprocessState& s = x->preprocess;
    sqLyrData* top = TopLayer(x);
    RuxH264EncMbStats& st = x->analysis[m];
    RuxH264MbAnalysis& a = top->mbAnalysis[m];
    const uint32_t k = x->cfg.preprocessing.scale;
    const uint32_t p = s.groupPosition;
    // The measured flags are kept before the decision below alters them, because they serve as the
    // mark for the first pictures.
    const uint8_t saved = static_cast<uint8_t>(st.flags | (p == 0 ? kGroupStart : 0));
    const uint32_t q = QuietNeighbours(x, top, m, k);
    // The run counts group starts, not pictures. With static marking on, quietRun > 6 asks for
    // seven quiet group starts in a row; otherwise the first one is enough.
    const uint32_t run = x->sLyrCfg[0].staticMarking != 0 ? 6 : 0;
    auto busy = [&st]()
    {
        // Clearing the luma bit alone is enough to fail the static test, and the U and V bits keep
        // their measured values.
        st.flags &= static_cast<uint8_t>(~1u);
        ++st.busyCount;
    };
    if (p == 0)
    {
        st.flags |= kGroupStart;
        // Three ways to be quiet: a DC change below k, the luma flag, or a change below 2 k among
        // quiet neighbours. With k = 40 a change of 60 passes by its size only if q is at least 7.
        const bool quiet = st.dcDiff < k || (st.flags & 1) || (q >= 7 && st.dcDiff < 2 * k);
        if (!quiet)
            st.quietRun = 0;
        else
            ++st.quietRun;
        if (quiet && st.quietRun > run && q >= 4)
        {
            st.flags |= kStatic;
            // The latch hands this decision to positions 1 to 3; without it they cannot become
            // static here, however small their change.
            st.bgLatch = 1;
            st.busyCount = 0;
        }
        else
        {
            busy();
            st.bgLatch = 0;
        }
    }
    else if (p <= 3)
    {
        if ((st.dcDiff < 2 * k || (st.flags & 1)) && st.bgLatch)
        {
            st.flags |= kStatic;
            st.busyCount = 0;
        }
        else
            busy();
    }
    // One busy picture sets the age to 600; afterwards it falls by one per picture down to -240.
    // FilterStrength turns this age into the smoothing strength, so recently moving areas are
    // smoothed more.
    a.bgAge = st.busyCount != 0 ? int16_t{600} : static_cast<int16_t>(std::max(a.bgAge - 1, -240));
    // For picture counts up to 23 the mark is the plain measurement, since the run and latch have
    // little history yet.
    a.staticMark = top->pictureCount <= 23 ? saved : st.flags;
    // Without a reference image nothing was measured: flags that were never computed would mark
    // every macroblock static for good when the reference images are switched off.
    if (!s.referenceValid)
        a.staticMark &= static_cast<uint8_t>(~kStatic);
}

// ---- Phase C: spatial pre-filter and freeze ----

// 2 for a first or last row, 2 for a first or last column, and the existing neighbours whose
// statistics are luma-quiet.
uint32_t QuietSupport(const RuxH264Encoder* x, const sqLyrData* top, uint32_t m)
{
    const uint32_t mx = m % top->mbWidth;
    const uint32_t my = m / top->mbWidth;
    // Unlike in QuietNeighbours, opposite borders do not add up. The callers need a total above 5,
    // which means 6 of 8 neighbours inside, 4 of 5 on an edge and 2 of 3 in a corner.
    const uint32_t edges =
        (my == 0 || my + 1 == top->mbHeight ? 2 : 0) + (mx == 0 || mx + 1 == top->mbWidth ? 2 : 0);
    return edges + CountNeighbours(top, m, [&](uint32_t n) { return x->analysis[n].flags & 1; });
}

// Static macroblocks keep the samples that barely changed from the reference (the quiet planes
// only, or luma only).
void FreezeMb(RuxH264Encoder* x, const Thresholds& t, const Images& im, uint32_t m, bool lumaOnly)
{
    const sqLyrData* top = TopLayer(x);
    const uint8_t mark = top->mbAnalysis[m].staticMark;
    // The source is viewed unmapped below, so with luma mapping it would not match the output's
    // samples and the macroblock is left as it is.
    if (!t.temporalFilter || !(mark & 1) || x->preprocess.lumaMapping)
        return;
    const uint32_t mbX = m % top->mbWidth;
    const uint32_t mbY = m / top->mbWidth;
    Source copy;
    const SourceView src = ViewSource(x, mbX, mbY, false, &copy);
    const uint32_t lp = im.output->lumaPitch;
    const uint32_t cp = im.output->chromaPitch;
    // Where reference and output are the same picture, the reference side already holds what
    // AnalyseMb wrote, so small differences keep the filtered sample and large ones return to the
    // source.
    g_ruxH264PreFreezeBlock(src.plane[0], src.pitch[0],
                            At(im.reference->lumaStart, lp, 16, mbX, mbY),
                            At(im.output->lumaStart, lp, 16, mbX, mbY), lp, 16, t.freezeThresh);
    if (lumaOnly)
        return;
    // The shift gives 2 for U and 4 for V, the planes' own quiet bits in the mark.
    for (uint32_t i = 0; i < 2; ++i)
        if (mark & (2u << i))
            g_ruxH264PreFreezeBlock(src.plane[1 + i], src.pitch[1 + i],
                                    At(im.reference->chromaStart[i], cp, 8, mbX, mbY),
                                    At(im.output->chromaStart[i], cp, 8, mbX, mbY), cp, 8,
                                    t.freezeThresh);
}

// The strength falls as the background settles. At age 600 level 2 gives 660 / 120 + 2 = 7 and
// level 1 gives 750 / 300 + 2 = 4; from age 0 down they rest at their minimums, 4 and 2.
uint32_t FilterStrength(uint32_t level, int32_t age)
{
    if (level == 2)
        return age > 0 ? std::max<uint32_t>(static_cast<uint32_t>((age + 60) / 120 + 2), 4) : 4;
    return age > 0 ? std::max<uint32_t>(static_cast<uint32_t>((age + 150) / 300 + 2), 2) : 2;
}

// Reads the output image and writes the filter picture, so a finished macroblock never changes
// what its neighbours read. The four comparisons tell the filter on which sides samples exist.
void SpatialFilterMb(RuxH264Encoder* x, const Images& im, uint32_t m)
{
    const sqLyrData* top = TopLayer(x);
    const uint32_t mbX = m % top->mbWidth;
    const uint32_t mbY = m / top->mbWidth;
    const uint32_t strength = FilterStrength(x->preprocess.filterLevel, top->mbAnalysis[m].bgAge);
    RuxVideoCommonSmoothPlane5x5(
        At(im.output->lumaStart, im.output->lumaPitch, 16, mbX, mbY), im.output->lumaPitch, 16, 16,
        At(im.filter->lumaStart, im.filter->lumaPitch, 16, mbX, mbY), im.filter->lumaPitch, 0,
        mbX > 0, mbX + 1 < top->mbWidth, mbY > 0, mbY + 1 < top->mbHeight, strength);
}

// ---- Phase D: downscaling ----

struct PlaneView
{
    uint8_t* start;
    uint32_t pitch;
};

PlaneView PlaneOf(const RuxH264Picture* p, uint32_t plane)
{
    if (plane == 0)
        return {p->lumaStart, p->lumaPitch};
    return {p->chromaStart[plane - 1], p->chromaPitch};
}

// Smooths the task's band of the upper source into the work picture and averages it 2x2 into the
// lower source.
void DownscaleBand(const RuxH264Encoder* x, uint32_t task, const sqLyrData* upper, sqLyrData* lower)
{
    const RuxH264Picture* source = upper->srcPicture;
    const RuxH264Picture* work = upper->pictures[0];
    const RuxH264Picture* target = lower->srcPicture;
    const RowBand band = TaskRows(x, task, Halvings(x, upper), upper->heightPx);
    // Bands past the picture's end are empty, and a layer may lack one of the pictures; in both
    // cases the task has nothing to scale.
    if (!source || !work || !target || band.end == band.first)
        return;
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint32_t shift = p == 0 ? 0 : 1;
        const PlaneView s = PlaneOf(source, p);
        const PlaneView w = PlaneOf(work, p);
        const PlaneView t = PlaneOf(target, p);
        // The halvings need even starts. A band starting at luma row 32 gives chroma row 16 and
        // row 8 of the chroma target; TaskRows keeps this exact by multiplying by 2 and by the
        // layer scale.
        const uint32_t first = band.first >> shift;
        const uint32_t rows = (band.end - band.first) >> shift;
        const uint32_t width = upper->widthPx >> shift;
        // The smoothing looks across the band's edges into rows of the unchanged source. The 2x2
        // average then reads only work rows this task has just written, so no barrier is needed
        // between the two calls.
        RuxVideoCommonSmoothPlane(s.start + first * s.pitch, s.pitch, width, rows,
                                  w.start + first * w.pitch, w.pitch, band.first > 0,
                                  band.end < upper->heightPx);
        RuxVideoCommonDownscaleHalfBox(w.start + first * w.pitch, w.pitch,
                                       t.start + first / 2 * t.pitch, t.pitch, width / 2, rows / 2);
    }
}

// Only a step that halves the width exactly is scaled here; for other layer pairs the caller
// leaves the lower source untouched.
bool Dyadic(const sqLyrData* upper, const sqLyrData* lower)
{
    return upper->sMode == RUX_H264_SMODE_OneToTwo && upper->widthPx == 2 * lower->widthPx;
}

// ---- Phase E: half-sample planes ----

void ExtendLumaBand(const RuxH264Encoder* x, uint32_t task, RuxH264Picture* p, uint32_t down)
{
    const RowBand band = TaskRows(x, task, down, p->height);
    if (band.end == band.first)
        return;
    // Each band repeats its own left and right edges, while only the first and the last band add
    // the rows above and below. Neighbouring bands thus never write the same border samples.
    RuxH264PlaneExtendBorders(p->lumaStart + band.first * p->lumaPitch, p->lumaPitch, p->width,
                              band.end - band.first, band.first == 0, band.end == p->height,
                              RUX_H264_LUMA_BORDER);
    const uint32_t cFirst = band.first / 2;
    for (uint8_t* chroma : p->chromaStart)
        RuxH264PlaneExtendBorders(chroma + cFirst * p->chromaPitch, p->chromaPitch, p->width / 2,
                                  band.end / 2 - cFirst, band.first == 0, band.end == p->height,
                                  RUX_H264_CHROMA_BORDER);
}

// Computes the three half-sample planes for one band, including a margin of 16 around the picture.
// A first band of 32 rows in a 1280-wide picture covers 48 rows of 1312 columns, starting at row
// -16 and column -16.
void HalfPelBand(const RuxH264Encoder* x, RuxH264EncSliceTask* task, RuxH264Picture* p,
                 uint32_t down)
{
    const RowBand band = TaskRows(x, task->index, down, p->height);
    if (band.end == band.first)
        return;
    // Only the outer bands add a margin; the rows next to an inner band belong to its neighbours.
    const uint32_t above = band.first == 0 ? kHalfPelMargin : 0;
    const uint32_t below = band.end == p->height ? kHalfPelMargin : 0;
    const uint32_t pitch = p->lumaPitch;
    const uint32_t columns = p->width + 2 * kHalfPelMargin;
    const uint32_t rows = band.end - band.first + above + below;
    // The start lies before the picture's first sample, so the sum has to be signed; in 32-bit
    // unsigned arithmetic it would wrap.
    const ptrdiff_t offset =
        (static_cast<ptrdiff_t>(band.first) - above) * static_cast<ptrdiff_t>(pitch) -
        kHalfPelMargin;
    uint8_t* planes[3];
    for (uint32_t i = 0; i < 3; ++i) planes[i] = p->halfPelStart[i] + offset;
    // Two rows of the filter's 16-bit intermediates fit the line buffer from its 33rd byte on.
    auto* temp = reinterpret_cast<int16_t*>(task->lineBuffer + 32);
    RuxH264InterpolateHalfPelSse2(p->lumaStart + offset, planes[0], planes[1], planes[2], pitch,
                                  columns, rows, temp + 2);
    // The margin already covers 16 samples of the border, so only the remainder is repeated
    // outwards, which gives these planes the same total border as the luma.
    for (uint8_t* plane : planes)
        RuxH264PlaneExtendBorders(plane, pitch, columns, rows, above != 0, below != 0,
                                  RUX_H264_LUMA_BORDER - kHalfPelMargin);
}

// Returns the number of halvings that TaskRows expects, not a layer index. The layer is recognised
// by its width alone, and 0 stands for no match.
uint32_t LayerOfPicture(const RuxH264Encoder* x, const RuxH264Picture* p)
{
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
        if (x->sqLyr[k]->widthPx == p->width)
            return Halvings(x, x->sqLyr[k]);
    return 0;
}

// ---- Phase F: static marks, zero-vector SAD, refresh counters ----

bool IsStatic(uint8_t mark)
{
    // The comparison asks for all three bits: 23 (16 + 7) is static, while 3, with V still
    // changing, is not.
    return (mark & kStatic) == kStatic;
}

// An isolated static macroblock between two busy neighbours loses its mark; a busy one whose
// existing neighbours are all static gains it. Reads the marks as they were before the pass.
void CleanMark(RuxH264Encoder* x, const sqLyrData* top, uint32_t m)
{
    const uint8_t* marks = x->preprocess.marks;
    const uint32_t width = top->mbWidth;
    const uint32_t mx = m % width;
    const uint32_t my = m / width;
    const bool hasUp = my > 0;
    const bool hasDown = my + 1 < top->mbHeight;
    const bool hasLeft = mx > 0;
    const bool hasRight = mx + 1 < width;
    const bool up = hasUp && IsStatic(marks[m - width]);
    const bool down = hasDown && IsStatic(marks[m + width]);
    const bool left = hasLeft && IsStatic(marks[m - 1]);
    const bool right = hasRight && IsStatic(marks[m + 1]);
    uint8_t& mark = top->mbAnalysis[m].staticMark;
    if (IsStatic(marks[m]))
    {
        // A direction counts only if both neighbours exist, so a macroblock in the top row can
        // lose its mark only through its left and right sides.
        if ((hasUp && hasDown && !up && !down) || (hasLeft && hasRight && !left && !right))
            mark &= kGroupStart;
        return;
    }
    // In a picture of a single macroblock the tests below would all hold for want of neighbours
    // and make it static; this condition prevents that.
    const bool any = hasUp || hasDown || hasLeft || hasRight;
    if (any && (!hasUp || up) && (!hasDown || down) && (!hasLeft || left) && (!hasRight || right))
        mark |= kStatic;
}

int32_t Grown(int32_t count)
{
    // A negative count goes on from its magnitude: -3 becomes 4.
    return std::abs(count) + 1;
}

// The lower macroblock m takes the marks of the upper ones that cover it.
void PropagateMark(sqLyrData* upper, sqLyrData* lower, uint32_t m, bool groupStart)
{
    const uint32_t mx = m % lower->mbWidth;
    const uint32_t my = m / lower->mbWidth;
    uint32_t cover[4];
    // In a halving step a lower macroblock is covered by a 2x2 group. With 80 macroblocks per
    // upper row and 40 per lower row, m = 41 lies at (1, 1) and is covered by 162, 163, 242 and
    // 243.
    if (Dyadic(upper, lower))
    {
        const uint32_t first = 2 * my * upper->mbWidth + 2 * mx;
        cover[0] = first;
        cover[1] = first + 1;
        cover[2] = first + upper->mbWidth;
        cover[3] = first + upper->mbWidth + 1;
    }
    else
        std::fill(std::begin(cover), std::end(cover), m);
    RuxH264MbAnalysis& low = lower->mbAnalysis[m];
    low.secondRefHint = 0;
    bool all = true;
    for (uint32_t c : cover) all = all && IsStatic(upper->mbAnalysis[c].staticMark);
    const uint8_t firstMark = upper->mbAnalysis[cover[0]].staticMark;
    if (all)
    {
        // The first covering mark is copied whole, so its group-start and flatness bits come
        // along.
        low.staticMark = firstMark;
        if (groupStart)
        {
            low.refreshCounter = Grown(low.refreshCounter);
            for (uint32_t c : cover)
                upper->mbAnalysis[c].refreshCounter = Grown(upper->mbAnalysis[c].refreshCounter);
        }
        return;
    }
    low.staticMark = firstMark & kGroupStart;
    // If one covering macroblock is busy, all of them lose their static bits. This keeps the
    // layers in agreement: an area is static in both or in neither.
    for (uint32_t c : cover) upper->mbAnalysis[c].staticMark &= kGroupStart;
    if (!groupStart)
        return;
    low.refreshCounter = 0;
    for (uint32_t c : cover) upper->mbAnalysis[c].refreshCounter = 0;
}

// Stores the SAD of each base macroblock against the first reference at the same position, that is
// for a zero vector. Without a reference or source picture the earlier cost stays.
void BaseCosts(RuxH264Encoder* x, uint32_t task)
{
    sqLyrData* base = x->sqLyr[0];
    const RuxFrameList* fl = base->frameList;
    const RuxH264Picture* ref =
        fl && fl->numRefPicList0 > 0 ? fl->refPicList0[0] : static_cast<RuxH264Picture*>(nullptr);
    const RuxH264Picture* src = base->srcPicture;
    const MbRange range = TaskMbs(x, base, task);
    // With more than one layer PropagateMark has already updated the counters, so counting here as
    // well would advance them twice.
    const bool refresh = x->preprocess.groupPosition == 0 && x->numSQLyrs == 1;
    for (uint32_t m = range.first; m <= range.last; ++m)
    {
        RuxH264MbAnalysis& a = base->mbAnalysis[m];
        const uint32_t mx = m % base->mbWidth;
        const uint32_t my = m / base->mbWidth;
        if (ref && src)
            a.cost = RuxVideoCommonSad16x16(
                At(src->lumaStart, src->lumaPitch, 16, mx, my), src->lumaPitch,
                At(ref->lumaStart, ref->lumaPitch, 16, mx, my), ref->lumaPitch);
        if (refresh)
            a.refreshCounter = IsStatic(a.staticMark) ? Grown(a.refreshCounter) : 0;
    }
}

// ---- Phase G: pyramids and the hierarchical search ----

void HalveRows(const RuxH264Picture* above, RuxH264Picture* below, RowBand rows)
{
    // Sizes are halved rounding down, so an odd last row or column of the upper level has no
    // counterpart below.
    if (!below || below->width != above->width >> 1 || below->height != above->height >> 1)
        RuxAssertFail(
            "imgDs && imgDs->width == (imgU->width>>1) && imgDs->height == (imgU->height>>1)",
            "RunImageProcessThread", RUX_SOURCE_PATH, __LINE__);
    if (rows.end <= rows.first)
        return;
    // The rows are counted in the lower level, so rows 16 to 31 are made from rows 32 to 63 above.
    RuxVideoCommonDownscaleHalfBox(above->lumaStart + 2 * rows.first * above->lumaPitch,
                                   above->lumaPitch,
                                   below->lumaStart + rows.first * below->lumaPitch,
                                   below->lumaPitch, below->width, rows.end - rows.first);
}

// Rows of pyramid level `level` (0 half size) that the task's band of the base layer covers.
RowBand LevelRows(const RuxH264Encoder* x, uint32_t task, uint32_t level, uint32_t levelHeight)
{
    const RowBand base = TaskRows(x, task, Halvings(x, x->sqLyr[0]), x->sqLyr[0]->heightPx);
    const uint32_t shift = level + 1;
    const bool last = task + 1 == TaskCount(x);
    // All tasks use the same shift, so one band ends where the next begins. Base rows 64 to 128
    // become 32 to 64 at level 0 and 16 to 32 at level 1, and the last task also takes rows left
    // by the rounding.
    return {std::min(base.first >> shift, levelHeight),
            last ? levelHeight : std::min(base.end >> shift, levelHeight)};
}

// A task builds its rows of one level from its own rows of the level above, so no barrier
// separates the levels. This holds while the base bands start at multiples of 1 << hmeNumLyrs.
void BuildSourcePyramid(const RuxH264Encoder* x, uint32_t task)
{
    const sqLyrData* base = x->sqLyr[0];
    const RuxH264Picture* above = base->srcPicture;
    RuxH264Picture* level = base->inputPyramid;
    for (uint32_t i = 0; i < base->hmeNumLyrs; ++i)
    {
        HalveRows(above, level, LevelRows(x, task, i, level ? level->height : 0));
        above = level;
        level = level->pyramidNext;
    }
}

void BuildReferencePyramid(const RuxH264Encoder* x, uint32_t task, RuxH264Picture* parent)
{
    const uint32_t levels = x->sqLyr[0]->hmeNumLyrs;
    RuxH264Picture* above = parent;
    for (uint32_t i = 0; i < levels && above->pyramidNext; ++i)
    {
        RuxH264Picture* level = above->pyramidNext;
        // The flag belongs to the parent and is set in FinishPending, so all tasks of a run see
        // the same value and either all of them build a level or none does.
        if (!above->pyramidChildValid)
        {
            const RowBand rows = LevelRows(x, task, i, level->height);
            HalveRows(above, level, rows);
            // Unlike the source pyramid, reference levels also get borders, built band by band.
            if (rows.end > rows.first)
                RuxH264PlaneExtendBorders(level->lumaStart + rows.first * level->lumaPitch,
                                          level->lumaPitch, level->width, rows.end - rows.first,
                                          rows.first == 0, rows.end == level->height,
                                          RUX_H264_LUMA_BORDER);
        }
        above = level;
    }
}

// Passes the base layer's static marks to the search grids. The finest grid has four cells per
// macroblock and the next coarser one has a single cell.
void MarkStaticCells(const RuxH264Encoder* x, uint32_t task)
{
    sqLyrData* base = x->sqLyr[0];
    RuxMEHmeLyr* finest = &base->hmeLyr;
    RuxMEHmeLyr* coarser = finest->coarser;
    const MbRange range = TaskMbs(x, base, task);
    for (uint32_t m = range.first; m <= range.last; ++m)
    {
        const uint8_t mark = IsStatic(base->mbAnalysis[m].staticMark) ? 1 : 0;
        const uint32_t mx = m % base->mbWidth;
        const uint32_t my = m / base->mbWidth;
        if (finest->staticMarks && 2 * mx + 1 < finest->width && 2 * my + 1 < finest->height)
        {
            // With 80 cells per row, macroblock (3, 1) starts at cell 2 * 80 + 6 = 166 and also
            // covers 167, 246 and 247.
            const uint32_t cell = 2 * my * finest->width + 2 * mx;
            finest->staticMarks[cell] = finest->staticMarks[cell + 1] = mark;
            finest->staticMarks[cell + finest->width] = mark;
            finest->staticMarks[cell + finest->width + 1] = mark;
        }
        if (coarser && base->hmeNumLyrs > 1 && coarser->staticMarks && mx < coarser->width &&
            my < coarser->height)
            coarser->staticMarks[my * coarser->width + mx] = mark;
    }
}

// ---- The task body ----

template <typename Fn>
void ForTopMbs(const Group& g, Fn fn)
{
    const sqLyrData* top = TopLayer(g.x);
    for (uint32_t i = 0; i < g.count; ++i)
    {
        const MbRange range = TaskMbs(g.x, top, g.tasks[i]->index);
        for (uint32_t m = range.first; m <= range.last; ++m) fn(m);
    }
}

// Runs all work on the top layer in an order set by what each step reads from its neighbours. Both
// branches end in the same snapshot and barrier, and the choice between them rests on shared
// state, so the groups stay in step.
void TopLayerPhases(Group* g)
{
    RuxH264Encoder* x = g->x;
    RuxH264EncPreprocessState& s = x->preprocess;
    const Thresholds t = TakeThresholds(x->cfg.preprocessing);
    const Images im = TakeImages(x);
    sqLyrData* top = TopLayer(x);
    ForTopMbs(*g, [&](uint32_t m) { AnalyseMb(x, t, im, m); });
    // DetectBackground looks at dcDiff of neighbours that may belong to another task, so all
    // measurements must be in place.
    Barrier(g);
    ForTopMbs(*g, [&](uint32_t m) { DetectBackground(x, m); });
    // QuietSupport counts the neighbours' luma bits, which the detection may just have set or
    // cleared.
    Barrier(g);
    const bool valid = s.referenceValid != 0;
    const bool late = top->pictureCount > 23;
    if (s.filterLevel != 0 && valid && im.filter)
    {
        ForTopMbs(*g,
                  [&](uint32_t m)
                  {
                      // Too little quiet support clears the luma bit first, so FreezeMb returns at
                      // once for this macroblock.
                      if (QuietSupport(x, top, m) <= 5)
                          top->mbAnalysis[m].staticMark &= static_cast<uint8_t>(~1u);
                      FreezeMb(x, t, im, m, false);
                  });
        // The filter reads two samples into the neighbours, which must all be frozen first.
        Barrier(g);
        ForTopMbs(*g, [&](uint32_t m) { SpatialFilterMb(x, im, m); });
    }
    else if (s.filterLevel == 0 && t.temporalFilter && valid)
        ForTopMbs(*g,
                  [&](uint32_t m)
                  {
                      // Without the spatial filter the support test waits for the later pictures;
                      // until then the measured luma bit alone decides about freezing.
                      if (QuietSupport(x, top, m) <= 5 && late)
                          top->mbAnalysis[m].staticMark &= static_cast<uint8_t>(~1u);
                      FreezeMb(x, t, im, m, true);
                  });
    // The snapshot follows the last change to the marks in this phase. CleanMark reads it instead
    // of the live marks, so its result does not depend on the order of the macroblocks.
    ForTopMbs(*g, [&](uint32_t m) { s.marks[m] = top->mbAnalysis[m].staticMark; });
    // CleanMark reads snapshot entries of other tasks, and the scaling bands read output rows that
    // other tasks filtered.
    Barrier(g);
}

void Downscaling(Group* g)
{
    RuxH264Encoder* x = g->x;
    bool first = true;
    // Runs from the top layer down to layer 1, since each lower picture is the source of the next
    // step.
    for (uint32_t k = x->numSQLyrs; k-- > 1;)
    {
        sqLyrData* upper = x->sqLyr[k];
        sqLyrData* lower = x->sqLyr[k - 1];
        if (!Dyadic(upper, lower))
            continue;
        // Each step reads rows of the neighbouring bands of the picture the step before made.
        if (!first)
            Barrier(g);
        first = false;
        for (uint32_t i = 0; i < g->count; ++i) DownscaleBand(x, g->tasks[i]->index, upper, lower);
    }
}

// Extends the borders of the pending reference pictures first and then interpolates, because the
// filter taps reach into these borders and into neighbouring bands.
void HalfSamplePlanes(Group* g)
{
    RuxH264Encoder* x = g->x;
    const RuxH264EncPreprocessState& s = x->preprocess;
    for (uint32_t j = 0; j < s.numHalfPelPending; ++j)
        for (uint32_t i = 0; i < g->count; ++i)
            ExtendLumaBand(x, g->tasks[i]->index, s.halfPelPending[j],
                           LayerOfPicture(x, s.halfPelPending[j]));
    // This barrier is taken even with nothing pending. It also completes the last downscaling step
    // before BaseCosts and the pyramids read the base source.
    Barrier(g);
    for (uint32_t j = 0; j < s.numHalfPelPending; ++j)
        for (uint32_t i = 0; i < g->count; ++i)
            HalfPelBand(x, g->tasks[i], s.halfPelPending[j],
                        LayerOfPicture(x, s.halfPelPending[j]));
}

void MarkPasses(Group* g)
{
    RuxH264Encoder* x = g->x;
    sqLyrData* top = TopLayer(x);
    const bool groupStart = x->preprocess.groupPosition == 0;
    ForTopMbs(*g, [&](uint32_t m) { CleanMark(x, top, m); });
    for (uint32_t k = x->numSQLyrs; k-- > 1;)
    {
        // The layer above is final once every task has passed.
        Barrier(g);
        sqLyrData* upper = x->sqLyr[k];
        sqLyrData* lower = x->sqLyr[k - 1];
        for (uint32_t i = 0; i < g->count; ++i)
        {
            const MbRange range = TaskMbs(x, lower, g->tasks[i]->index);
            for (uint32_t m = range.first; m <= range.last; ++m)
                PropagateMark(upper, lower, m, groupStart);
        }
    }
    // A task costs the same macroblock range it has just marked, so it can go on without another
    // barrier.
    for (uint32_t i = 0; i < g->count; ++i) BaseCosts(x, g->tasks[i]->index);
}

// Builds the pyramids, then runs the search from the coarsest level. An IDR picture needs only its
// source pyramid and leaves early; the IDR flag is shared, so all groups leave at the same place.
void HierarchicalSearch(Group* g)
{
    RuxH264Encoder* x = g->x;
    sqLyrData* base = x->sqLyr[0];
    const bool notIdr = !base->idr_flag;
    const uint32_t waitAt = g->barrier;
    if (notIdr)
    {
        RUX_ASSERT(waitAt < RUX_H264_PRE_BARRIERS);
        // The group reports its arrival here but waits only further down, so it can build its
        // pyramid rows while other groups finish the marks.
        Arrive(x, waitAt, g->count);
        ++g->barrier;
    }
    for (uint32_t i = 0; i < g->count; ++i) BuildSourcePyramid(x, g->tasks[i]->index);
    if (!notIdr)
        return;
    const RuxH264EncPreprocessState& s = x->preprocess;
    for (uint32_t j = 0; j < s.numPyramidPending; ++j)
        for (uint32_t i = 0; i < g->count; ++i)
            BuildReferencePyramid(x, g->tasks[i]->index, s.pyramidPending[j]);
    Await(x, waitAt, g->count);
    for (uint32_t i = 0; i < g->count; ++i) MarkStaticCells(x, g->tasks[i]->index);
    // The search reads pyramid rows and grid cells outside a task's own stripe, so all of them
    // have to be complete.
    Barrier(g);
    RuxMEHmeLyr* coarsest = RuxMEHmeCoarsest(&base->hmeLyr);
    if (coarsest->mv && (coarsest->rangeX != 0 || coarsest->rangeY != 0))
    {
        for (uint32_t i = 0; i < g->count; ++i)
        {
            const MbRange range = TaskMbs(x, base, g->tasks[i]->index);
            RuxMEHmeSparseSearchLowestLyr_(coarsest, base, range.first, range.last);
        }
        // The finishing pass reads the grid vectors of the neighbouring stripes.
        Barrier(g);
        for (uint32_t i = 0; i < g->count; ++i)
        {
            const MbRange range = TaskMbs(x, base, g->tasks[i]->index);
            RuxMEHmeFinishSearch_(coarsest, base, range.first, range.last);
        }
    }
    if (base->rcMethod != 2 && base->rcMethod != 3)
        return;
    for (uint32_t i = 0; i < g->count; ++i)
    {
        const uint32_t task = g->tasks[i]->index;
        const MbRange range = TaskMbs(x, base, task);
        // The index is formed as in TaskMbs, so the slice passed on is the one the macroblock
        // range came from.
        const uint32_t n = std::min<uint32_t>(TaskCount(x), base->sliceListCount);
        RuxMECheckHmeVectors_(base, &base->sliceList[n - 1 - std::min(task, n - 1)], range.first,
                              range.last);
    }
}

// Runs the phases for `count` task records on one thread: a pool task runs its own record, the
// picture entry's thread those the pool could not take. Every barrier counts each record.
void RunGroup(RuxH264Encoder* x, RuxH264EncSliceTask* const* tasks, uint32_t count)
{
    // The group starts at barrier 0 in each run, matching the counts that Prepare has cleared.
    Group g{x, tasks, count, 0};
    TopLayerPhases(&g);
    Downscaling(&g);
    HalfSamplePlanes(&g);
    if (x->preprocess.marksPass)
        MarkPasses(&g);
    if (x->preprocess.searchPass)
        HierarchicalSearch(&g);
    for (uint32_t i = 0; i < count; ++i) RuxH264EncTaskFinished_(x);
}

// ---- Set-up of one run ----

void ChooseImages(RuxH264EncPreprocessState* s, uint32_t p)
{
    // Positions 1 and 2 both filter image 0 into image 1, position 3 refines image 1 in place, and
    // position 0 updates image 0. Later positions use image 0 for both.
    static constexpr uint32_t kReference[4] = {0, 0, 0, 1};
    static constexpr uint32_t kOutput[4] = {0, 1, 1, 1};
    s->referenceIndex = p < 4 ? kReference[p] : 0;
    s->outputIndex = p < 4 ? kOutput[p] : 0;
}

uint32_t FilterLevel(const sqLyrData* top)
{
    RuxRC* rc = top->rc;
    if (top->temporal_id == 0)
    {
        static constexpr uint32_t kLevel[4] = {0, 0, 1, 2};
        // The level is chosen at temporal layer 0 and kept in the rate control record, so pictures
        // of higher temporal layers reuse it. Mode 1 leaves the stored level alone, mode 2 gives 1
        // and mode 3 gives 2.
        if (rc->spatialFilterMode != 1)
            rc->spatialFilterLevel = rc->spatialFilterMode < 4 ? kLevel[rc->spatialFilterMode] : 0;
    }
    return top->pictures[1] ? std::min<uint32_t>(rc->spatialFilterLevel, 2) : 0;
}

// The coding input picture shows the output image, with the filter picture's luma when the
// spatial filter runs.
void ShowOutput(RuxH264Encoder* x, const sqLyrData* top)
{
    const RuxH264EncPreprocessState& s = x->preprocess;
    RuxH264Picture* input = x->pictures[0];
    RuxH264PictureCopyView(input, x->pictures[1 + s.outputIndex]);
    if (s.filterLevel == 0)
        return;
    // The spatial filter treats luma alone, so the chroma pointers stay on the output image.
    input->lumaStart = top->pictures[1]->lumaStart;
    input->lumaPitch = top->pictures[1]->lumaPitch;
}

// One picture can be a reference more than once, and a second entry would repeat its work. When
// the list is full the picture is left out, and its valid flag stays clear.
void AddPending(RuxH264Picture** list, uint32_t* count, RuxH264Picture* p)
{
    for (uint32_t i = 0; i < *count; ++i)
        if (list[i] == p)
            return;
    if (*count < RUX_H264_PRE_MAX_PENDING)
        list[(*count)++] = p;
}

// Lists the reference pictures whose planes are needed but not built yet. It runs before the tasks
// start, so they read the lists without a lock.
void CollectPending(RuxH264Encoder* x)
{
    RuxH264EncPreprocessState& s = x->preprocess;
    s.numHalfPelPending = 0;
    s.numPyramidPending = 0;
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        const sqLyrData* l = x->sqLyr[k];
        const RuxFrameList* fl = l->frameList;
        if (!fl || l->idr_flag || l->meSearch.meAccuracy == 0)
            continue;
        for (int32_t i = 0; i < fl->numRefPicList0; ++i)
        {
            RuxH264Picture* p = fl->refPicList0[i];
            if (p && p->halfPelStart[0] && !p->halfPelValid)
                AddPending(s.halfPelPending, &s.numHalfPelPending, p);
        }
    }
    const sqLyrData* base = x->sqLyr[0];
    if (!s.searchPass || base->idr_flag || !base->frameList)
        return;
    for (int32_t i = 0; i < base->frameList->numRefPicList0; ++i)
        if (RuxH264Picture* p = base->frameList->refPicList0[i])
            AddPending(s.pyramidPending, &s.numPyramidPending, p);
}

// Called once all tasks have finished; set any earlier, the flags could make a slower task skip
// its band.
void FinishPending(RuxH264Encoder* x)
{
    RuxH264EncPreprocessState& s = x->preprocess;
    for (uint32_t i = 0; i < s.numHalfPelPending; ++i) s.halfPelPending[i]->halfPelValid = 1;
    for (uint32_t i = 0; i < s.numPyramidPending; ++i)
        for (RuxH264Picture* p = s.pyramidPending[i]; p && p->pyramidNext; p = p->pyramidNext)
            p->pyramidChildValid = 1;
}

uint32_t PyramidDepth(const RuxH264Picture* p)
{
    uint32_t n = 0;
    for (; p; p = p->pyramidNext) ++n;
    return n;
}

// Sets up the shared state before any task runs. The order matters: the image choice needs the
// group position, ShowOutput needs the filter level, and CollectPending needs searchPass.
void Prepare(RuxH264Encoder* x, const RuxYuv420Image* image)
{
    RuxH264EncPreprocessState& s = x->preprocess;
    sqLyrData* top = TopLayer(x);
    const sqLyrData* base = x->sqLyr[0];
    s.input = image;
    s.groupPosition = top->groupPosition;
    ChooseImages(&s, s.groupPosition);
    s.referenceValid = s.imageValid[s.referenceIndex];
    s.filterLevel = FilterLevel(top);
    // The temporal filter is left out for pictures of temporal layer 3 while the thin top layer
    // setting applies; the statistics are still measured.
    const bool thinDrop = x->gd->active && x->cfg.thinTopLayer == 1 && top->temporal_id == 3;
    s.temporalFilter = x->cfg.preprocessing.enabled && !thinDrop;
    // The second bound is the gain in MapLuma; a gain of 0 turns the mapping off.
    s.lumaMapping = x->cfg.preprocessingBounds[1] != 0;
    s.marksPass = base->pictureCount != 0;
    // The pyramids are built with the layer for the levels of its first settings; a temporal
    // layer that asks for more levels than they have is not searched (the search would read
    // pictures that do not exist).
    s.searchPass = base->meMethod == 2 && base->hmeNumLyrs != 0 && base->hmeNumLyrs <= 2 &&
                   PyramidDepth(base->inputPyramid) >= base->hmeNumLyrs;
    ShowOutput(x, top);
    CollectPending(x);
    // The barriers compare these counts with the task count for equality, so remains of the
    // previous run would keep them from opening.
    std::fill(std::begin(s.barrierCount), std::end(s.barrierCount), 0u);
}

void Dispatch(RuxH264Encoder* x)
{
    const uint32_t n = TaskCount(x);
    {
        RuxPlainMutexGuard guard(&x->taskLock);
        x->finishedTasks = 1;
    }
    RuxH264EncSliceTask* all[RUX_H264_MAX_SLICE_TASKS];
    for (uint32_t i = 0; i < n; ++i) all[i] = &x->tasks[i];
    uint32_t queued = 0;
    if (n >= 2 && x->poolReady)
    {
        // The tasks wait for each other at the barriers, so each queued one needs its own worker;
        // the records the pool cannot take run together on this thread.
        const uint32_t workers = static_cast<uint32_t>(RuxThreadPoolGetNumThreads(&x->pool));
        // With 6 records and 4 workers four are queued and this thread runs the other two as one
        // group. A refused record ends the loop, and it runs here with those after it.
        while (queued < std::min(n, workers) &&
               RuxThreadPoolExecute(&x->pool, RunImageProcessThread, all[queued]))
            ++queued;
    }
    if (queued < n)
        RunGroup(x, all + queued, n - queued);
    // Returning earlier would let the caller clear the input pointer and set the valid flags while
    // tasks still use them. The wait takes one permit more than there are records, so it has to
    // match what the finishing calls release.
    for (uint32_t i = 0; i <= n; ++i) RuxSemaphoreAcquire_(&x->handOff);
}

void LogThreshold(uint32_t c, uint32_t k)
{
    if (c % 512 == 0)
        RUX_LOG(RUX_LOG_INFO, g_ruxH264EncoderStsLogCategory, "bkgDetectionLumaBlkThresh = %d",
                static_cast<int>(k));
}
}  // namespace

// Adapts the background threshold to the noise of the content. The histogram gathers DC changes
// over several calls, and the threshold is put where the slope behind its peak has fallen below a
// fifth of the peak. The result lies between 40 and 320.
uint32_t RuxH264EncAdaptBkgThreshold_(uint32_t histogram[120], const RuxH264EncMbStats* stats,
                                      uint32_t count)
{
    for (uint32_t m = 0; m < count; ++m)
    {
        const uint32_t d = stats[m].dcDiff >> 2;
        // A bin covers 4 units of DC change: 40 gives d = 10 and bin 7. The first bin gathers
        // everything below 16 and the last everything from 488 up.
        const uint32_t bin = d <= 2 ? 0 : d >= 123 ? 119 : d - 3;
        ++histogram[bin];
    }
    uint32_t peak = 0;
    uint32_t at = 1;
    // The two end bins hold clipped ranges and would distort the peak, so they are left out. Of
    // equal bins the first is taken.
    for (uint32_t b = 1; b <= 118; ++b)
        if (histogram[b] > peak)
        {
            peak = histogram[b];
            at = b;
        }
    uint32_t k = at + 1;
    if (k <= 118)
    {
        // With a peak of 500 in bin 7 the floor is 100; if bins 8, 9 and 10 hold 300, 120 and 60,
        // k becomes 10 and the threshold 72. If only the end bins are filled, peak and floor are
        // 0, the scan runs to 119 and the result is capped at 320.
        const uint32_t floor = peak * 20 / 100;
        uint32_t b = k;
        while (b <= 118 && histogram[b] >= floor) ++b;
        k = b;
    }
    // Once one bin exceeds twice the macroblock count, all bins are quartered. The shape stays,
    // but old pictures weigh less and the counts cannot grow without end.
    if (uint64_t{2} * count < peak)
        for (uint32_t b = 0; b < kHistogramBins; ++b) histogram[b] >>= 2;
    return std::min(4 * k + 32, 320u);
}

// Releases anything held before, so it can be called again on the same encoder; the state must
// therefore be zeroed before its first use.
uint32_t RuxH264EncPreprocessConstruct_(RuxH264Encoder* x)
{
    RuxH264EncPreprocessState& s = x->preprocess;
    RuxH264EncPreprocessDestruct_(x);
    s.marksCount = x->analysisCount;
    if (!RuxAllocateArray(x->allocator, &s.marks, s.marksCount, true))
    {
        s.marksCount = 0;
        return RUX_H264_STATUS_MemoryAllocation;
    }
    // The count advances only after a semaphore has been made, so on failure the destruct call
    // removes just those that exist.
    for (; s.numBarriers < RUX_H264_PRE_BARRIERS; ++s.numBarriers)
        if (!RuxSemaphoreConstruct(&s.barrier[s.numBarriers], 0))
        {
            RuxH264EncPreprocessDestruct_(x);
            return RUX_H264_STATUS_MemoryAllocation;
        }
    // No image holds a filtered picture yet, so the first one is copied instead of being filtered
    // against undefined samples.
    s.imageValid[0] = s.imageValid[1] = 0;
    RuxH264PictureInitView(x->pictures[0], x->pictures[1]->width, x->pictures[1]->height);
    RuxH264PictureCopyView(x->pictures[0], x->pictures[1]);
    s.ready = 1;
    return kOk;
}

// Works on a partly built state and can be repeated, since the barrier count runs down to 0 and
// the marks pointer is cleared.
void RuxH264EncPreprocessDestruct_(RuxH264Encoder* x)
{
    RuxH264EncPreprocessState& s = x->preprocess;
    while (s.numBarriers > 0) RuxSemaphoreDestruct(&s.barrier[--s.numBarriers]);
    if (s.marks)
        RuxFreeArray(x->allocator, &s.marks, s.marksCount);
    s.marks = nullptr;
    s.marksCount = 0;
    s.ready = 0;
}

// Runs one picture from set-up to the update of what later pictures depend on. What follows
// Dispatch relies on its having waited for all tasks.
uint32_t RuxImagePreprocess_(RuxH264Encoder* x, const RuxYuv420Image* image)
{
    RuxH264EncPreprocessState& s = x->preprocess;
    Prepare(x, image);
    Dispatch(x);
    s.input = nullptr;
    FinishPending(x);
    const sqLyrData* top = TopLayer(x);
    const uint32_t c = top->pictureCount;
    // Every fourth picture the statistics just gathered set the threshold. It takes effect with
    // the next picture, as this one has already been judged.
    if ((c & 3) == 0 && c != 0)
        x->cfg.preprocessing.scale =
            static_cast<uint16_t>(RuxH264EncAdaptBkgThreshold_(x->work, x->analysis, top->numMbs));
    LogThreshold(c, x->cfg.preprocessing.scale);
    if (x->cfg.preprocessing.enabled || x->cfg.preprocessing.blockLimit != 0)
    {
        // Position 0 validates image 0 and position 2 validates both images, so image 1 is usable
        // when position 3 takes it as its reference.
        if ((s.groupPosition & 1) == 0)
            s.imageValid[s.referenceIndex] = s.imageValid[s.outputIndex] = 1;
    }
    else
        s.imageValid[0] = s.imageValid[1] = 0;
    return kOk;
}

// Pool entry for a single record. The one-element array lives on this stack frame, which lasts
// until RunGroup has returned.
void RunImageProcessThread(void* task)
{
    auto* t = static_cast<RuxH264EncSliceTask*>(task);
    RuxH264EncSliceTask* const group[1] = {t};
    RunGroup(t->encoder, group, 1);
}

// The tasks call the kernels through these two pointers at the same time, so they may be changed
// only while no run is active.
RuxH264PreFilterBlockFn g_ruxH264PreFilterBlock = RuxH264PreFilterBlockPlain;
RuxH264PreFreezeBlockFn g_ruxH264PreFreezeBlock = RuxH264PreFreezeBlockPlain;

// Works in two passes: the first measures the DC change of the whole block, the second picks
// thresholds from it and filters sample by sample. Output may be the same memory as the reference,
// because the sums are complete before the first write and each reference sample is read before it
// is replaced.
void RuxH264PreFilterBlockPlain(const uint8_t* src, uint32_t srcPitch, const uint8_t* reference,
                                uint8_t* output, uint32_t pitch, uint32_t size,
                                const RuxH264PreFilterParams* params,
                                RuxH264PreFilterResult* result)
{
    int32_t sumS = 0;
    int32_t sumR = 0;
    for (uint32_t r = 0; r < size; ++r)
        for (uint32_t c = 0; c < size; ++c)
        {
            sumS += src[r * srcPitch + c];
            sumR += reference[r * pitch + c];
        }
    *result = {0, 0, static_cast<uint32_t>(std::abs(sumS - sumR)), 0};
    // The comparison serves as an index: 0 takes the normal thresholds, 1 the ones for a large DC
    // change.
    const bool large = result->dcDiff > params->dcThresh;
    const uint32_t count = params->countThresh[large];
    const uint32_t select = params->selectThresh[large];
    for (uint32_t r = 0; r < size; ++r)
    {
        uint8_t* o = output + r * pitch;
        for (uint32_t c = 0; c < size; ++c)
        {
            const int32_t sample = src[r * srcPitch + c];
            const int32_t ref = reference[r * pitch + c];
            const uint32_t difference = static_cast<uint32_t>(std::abs(sample - ref));
            // Differences are capped at 127 for the threshold tests, so a threshold of 127 or more
            // is never exceeded. The SAD below adds the uncapped difference.
            const uint32_t d = std::min(difference, 127u);
            result->changed += d > count;
            result->sad += difference;
            const int32_t chosen = d > select ? sample : ref;
            // A small difference pulls the sample towards the reference: 100 against 104 gives
            // (700 + 936 + 8) >> 4 = 102. A large one selects the sample itself, and the weights 7
            // + 9 = 16 give it back unchanged.
            o[c] = params->blend ? static_cast<uint8_t>((7 * sample + 9 * chosen + 8) >> 4)
                                 : static_cast<uint8_t>(sample);
        }
        // Activity adds the differences of separate horizontal pairs in the filtered output, 128
        // pairs for a 16x16 block, and it is what the flat flag is tested on.
        for (uint32_t c = 0; c < size; c += 2)
            result->activity += static_cast<uint32_t>(std::abs(o[c] - o[c + 1]));
    }
}

void RuxH264PreFreezeBlockPlain(const uint8_t* src, uint32_t srcPitch, const uint8_t* reference,
                                uint8_t* output, uint32_t pitch, uint32_t size, uint32_t thresh)
{
    for (uint32_t r = 0; r < size; ++r)
        for (uint32_t c = 0; c < size; ++c)
        {
            const int32_t sample = src[r * srcPitch + c];
            const int32_t ref = reference[r * pitch + c];
            const uint32_t d = std::min(static_cast<uint32_t>(std::abs(sample - ref)), 127u);
            // There is no blending here: the result is exactly the reference or exactly the
            // source. Each reference sample is read before this write, so both may be the same
            // plane.
            output[r * pitch + c] = static_cast<uint8_t>(d > thresh ? sample : ref);
        }
}
