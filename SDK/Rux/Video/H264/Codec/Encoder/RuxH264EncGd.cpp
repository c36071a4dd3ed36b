/*
 * Turns rate-control results into cheaper or better encoding. RuxGdCalculateNextLevel_ compares
 * the buffer or the QP with thresholds and calls RuxGdLevelDown or RuxGdLevelUp, which change the
 * levels in the RuxGd record and, through FollowLevel, the class flags. RuxGdDropFrame reads the
 * temporal level with the history ring, so it has to run before the current frame's entry is
 * pushed. prevTLevel carries the level before the last decision and shapes the change from one
 * drop pattern to the next. The credit functions lower the layers' buffer levels for uncoded
 * pictures, while RuxGdSizeSignalUpdate keeps a separate average that reaches the owner by
 * callback.
 */
#include "RuxH264EncGd.h"

#include <algorithm>

#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxLog.h"

namespace
{
constexpr uint32_t kOk = 0;
constexpr uint32_t kRefused = 1;
constexpr uint32_t kKey = 1;
constexpr uint32_t kIdr = 3;
// Resting value of stepCounter. A step down needs 0 or less and a step up more than 5, so both lie
// three single moves away.
constexpr int32_t kSteps = 3;
constexpr uint32_t kFull = 100000;
// Both limits are compared with a strict "greater than": an average of exactly 77272 still means
// maintain, and exactly 22726 means upsample.
constexpr uint32_t kDownsampleAbove = 77272;
constexpr uint32_t kMaintainAbove = 22726;

// Class flags of layer i at spatial level s; the lowest layer codes every temporal id.
void FollowLevel(RuxGd* gd, uint32_t i)
{
    uint8_t* flags = gd->classCoded[i];
    // Setting all four first brings classes back when the level has improved; the lines below only
    // clear.
    std::fill(flags, flags + 4, uint8_t{1});
    if (i == 0)
        return;
    if (gd->spatialLevel[i] >= 1)
        flags[3] = 0;
    if (gd->spatialLevel[i] >= 2)
        flags[2] = 0;
}

// The remainder of a negative number is negative in C++, hence the added size and second
// remainder: position -1 gives 95, position 96 gives 0.
uint32_t Wrap(int32_t position)
{
    return static_cast<uint32_t>((position % RUX_GD_HISTORY_SIZE + RUX_GD_HISTORY_SIZE) %
                                 RUX_GD_HISTORY_SIZE);
}

// What the layer's buffer may fall to: its floor and one percent more below it.
int32_t Floor(const RuxRC* rc)
{
    return rc->bufferFloor + rc->bufferFloor / 100;
}

uint32_t SetThreshold(uint32_t* table, uint32_t t, uint32_t qp, uint32_t highest)
{
    if (t > 3)
        return kRefused;
    // An out-of-range QP is clamped and still reported as success; only a bad temporal id is
    // refused.
    table[t] = std::clamp(qp, 1u, highest);
    return kOk;
}

void Signal(RuxGd* gd, uint32_t kind, uint32_t width, uint32_t height)
{
    // The choice is recorded even without a callback, so a callback registered later is not told
    // of a downsample or upsample chosen earlier until the kind changes.
    gd->sizeSignal = kind;
    gd->signal = {kind, width, height};
    if (!gd->callback)
        return;
    gd->callback(&gd->signal, gd->userData);
    if (kind == RUX_GD_SIGNAL_MAINTAIN)
    {
        // Cleared only after a maintain signal was really delivered; until then
        // RuxGdSizeSignalUpdate keeps choosing to send it.
        gd->firstSignal = 0;
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxH264EncoderStsLogCategory,
                     "GD - Signalling for maintaining of the current input image size");
    }
    else
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxH264EncoderStsLogCategory,
                     kind == RUX_GD_SIGNAL_DOWNSAMPLE
                         ? "GD - Signalling for downsample of the input image"
                         : "GD - Signalling for upsample of the input image");
}
}  // namespace

RuxGd* RuxGdConstruct(RuxGd* gd, uint32_t numLayers)
{
    *gd = RuxGd{};
    // Needs at least one layer before the ladder moves, because the top layer's index is numLayers
    // - 1.
    gd->numLayers = std::min<uint32_t>(numLayers, RUX_GD_MAX_LAYERS);
    return gd;
}

void RuxGdResetClassFlags(RuxGd* gd)
{
    for (auto& flags : gd->classCoded) std::fill(std::begin(flags), std::end(flags), uint8_t{1});
    // The spatial levels stay as they are; a layer's flags match its level again at the next
    // FollowLevel for it.
    gd->stepCounter = kSteps;
}

void RuxGdResetSizeSignal(RuxGd* gd)
{
    // The middle of the scale lies in the maintain band, so the average has to drift before a size
    // change is asked for.
    gd->qpAvg = kFull / 2;
    gd->sizeSignal = RUX_GD_SIGNAL_MAINTAIN;
    gd->signal.kind = RUX_GD_SIGNAL_MAINTAIN;
    // Lets the next maintain result go out although sizeSignal already says maintain.
    gd->firstSignal = 1;
}

void RuxGdClearCallback(RuxGd* gd)
{
    gd->callback = nullptr;
    gd->userData = nullptr;
    gd->sizeSignal = RUX_GD_SIGNAL_MAINTAIN;
}

uint32_t RuxGdSetHighestSpatialLevel(RuxGd* gd, uint32_t layer, uint32_t level)
{
    if (layer >= RUX_GD_MAX_LAYERS || level > 2)
        return kRefused;
    // Repeating the present setting must not disturb the ladder, since a new value also moves the
    // layer's current level at once.
    if (gd->highestSpatialLevel[layer] == level)
        return kOk;
    gd->highestSpatialLevel[layer] = gd->spatialLevel[layer] = level;
    FollowLevel(gd, layer);
    return kOk;
}

uint32_t RuxGdSetLowestSpatialLevel(RuxGd* gd, uint32_t layer, uint32_t level)
{
    if (layer >= RUX_GD_MAX_LAYERS || level > 2)
        return kRefused;
    // Only the limit is stored. A top layer already deeper than it is pulled back by the next
    // RuxGdLevelDown.
    gd->lowestSpatialLevel[layer] = level;
    return kOk;
}

uint32_t RuxGdSetLowestTemporalLevel(RuxGd* gd, uint32_t level)
{
    if (level > 3)
        return kRefused;
    if (level != gd->lowestTLevel)
    {
        // A temporal level deeper than the new limit is corrected immediately: at tLevel 3, a
        // limit of 1 gives tLevel 1.
        if (level < gd->tLevel)
            gd->tLevel = level;
        gd->lowestTLevel = level;
    }
    return kOk;
}

uint32_t RuxGdSetDegradeQp(RuxGd* gd, uint32_t t, uint32_t qp)
{
    return SetThreshold(gd->degradeQp, t, qp, 50);
}

uint32_t RuxGdSetFastDegradeQp(RuxGd* gd, uint32_t t, uint32_t qp)
{
    return SetThreshold(gd->fastDegradeQp, t, qp, 50);
}

uint32_t RuxGdSetUpgradeQp(RuxGd* gd, uint32_t t, uint32_t qp)
{
    return SetThreshold(gd->upgradeQp, t, qp, 49);
}

// Spends the top layer's spatial levels first, then takes one temporal step and gives the spatial
// levels back. With two layers and the default limits, spatial/temporal runs 0/0, 1/0, 0/1, 1/1,
// 0/2, 1/2, 0/3, 1/3 and then stays there.
void RuxGdLevelDown(RuxGd* gd)
{
    const uint32_t top = gd->numLayers - 1;
    const uint32_t current = gd->spatialLevel[top];
    const uint32_t lowest = gd->lowestSpatialLevel[top];
    if (current != lowest)
    {
        gd->spatialLevel[top] = current > lowest ? lowest : current + 1;
        if (top != 0)
            FollowLevel(gd, top);
        return;
    }
    if (gd->tLevel == gd->lowestTLevel)
        return;
    gd->tLevel = gd->tLevel > gd->lowestTLevel ? gd->lowestTLevel : gd->tLevel + 1;
    // Dropping more input frames already saves bits, so the upper layers start again from their
    // best level.
    for (uint32_t i = 1; i < gd->numLayers; ++i)
    {
        gd->spatialLevel[i] = gd->highestSpatialLevel[i];
        FollowLevel(gd, i);
    }
}

// Restores one layer per call, starting with layer 1, and takes a temporal step only when the
// layers above the base are at their best. With two layers and default limits this retraces
// RuxGdLevelDown: 1/3, 0/3, 1/2, 0/2 and so on to 0/0.
void RuxGdLevelUp(RuxGd* gd)
{
    for (uint32_t i = 1; i < gd->numLayers; ++i)
    {
        const uint32_t current = gd->spatialLevel[i];
        const uint32_t highest = gd->highestSpatialLevel[i];
        if (current == highest)
            continue;
        gd->spatialLevel[i] = current < highest ? highest : current - 1;
        FollowLevel(gd, i);
        return;
    }
    if (gd->tLevel == gd->highestTLevel)
        return;
    // highestTLevel is 0 and never changes, so tLevel is above it here.
    --gd->tLevel;
    // The upper layers go to their deepest level, so that the higher frame rate is not joined by
    // full spatial quality in the same step.
    for (uint32_t i = 1; i < gd->numLayers; ++i)
    {
        gd->spatialLevel[i] = gd->lowestSpatialLevel[i];
        FollowLevel(gd, i);
    }
}

void RuxGdReturnToBest(RuxGd* gd)
{
    // prevTLevel has to follow as well; left at 1 or 2, it would let RuxGdDropFrame finish the old
    // pattern and drop further frames at level 0.
    gd->tLevel = gd->prevTLevel = gd->highestTLevel;
    for (uint32_t i = 0; i < gd->numLayers; ++i)
    {
        gd->spatialLevel[i] = gd->highestSpatialLevel[i];
        FollowLevel(gd, i);
    }
    gd->stepCounter = kSteps;
}

uint32_t RuxGdCalculateNextLevel_(RuxGd* gd, uint32_t k, uint32_t t, const RuxRC* rc)
{
    // This method decides from the buffer and can move a rung on any call, without the step
    // counter or the layer, temporal-id and history tests below.
    if (rc->rcMethod == 3)
    {
        gd->prevTLevel = gd->tLevel;
        if (rc->bufferB > rc->gopTargetB + 2 * rc->bufferBand)
            RuxGdLevelDown(gd);
        else if (rc->bufferB < 2 * rc->bufferBand - rc->gopTargetB)
            RuxGdLevelUp(gd);
        return kOk;
    }
    const int32_t q = rc->rawQp;
    // The QP path needs a coded newest frame and the base layer, and t must index the four-entry
    // tables. Otherwise prevTLevel stays untouched too.
    if (RuxGdHistoryAt(&gd->ring, 0) == 0 || k != 0 || t > 3)
        return kOk;
    // Saved before any move, so after a step the old level remains visible until the next decision
    // makes both equal.
    gd->prevTLevel = gd->tLevel;
    const uint32_t tLevel = gd->tLevel;
    const uint32_t top = gd->numLayers - 1;
    const uint32_t spatial = gd->spatialLevel[top];
    bool down = false;
    // Pictures of higher temporal ids move the counter only; the next temporal-id-0 picture past
    // the same threshold then acts at once.
    if (q > static_cast<int32_t>(gd->fastDegradeQp[t]) ||
        q > static_cast<int32_t>(gd->degradeQp[t]))
    {
        // With the defaults at temporal id 0, QP 45 takes the counter 3, 1, -1 and steps down on
        // the second picture; QP 40 takes it 3, 2, 1, 0 and steps on the third.
        gd->stepCounter -= q > static_cast<int32_t>(gd->fastDegradeQp[t]) ? 2 : 1;
        if (gd->stepCounter <= 0 && t == 0)
        {
            RuxGdLevelDown(gd);
            gd->stepCounter = kSteps;
            down = true;
        }
    }
    else if (q < static_cast<int32_t>(gd->upgradeQp[t]))
    {
        // QP 29 at temporal id 0 counts 4, 5, 6 and steps up on the third picture. QPs between the
        // two thresholds leave the counter where it is.
        ++gd->stepCounter;
        if (gd->stepCounter > 5 && t == 0)
        {
            RuxGdLevelUp(gd);
            gd->stepCounter = kSteps;
        }
    }
    if (gd->tLevel != tLevel || gd->spatialLevel[top] != spatial)
        RUX_LOG(RUX_LOG_DEBUG, g_ruxH264EncoderStsLogCategory,
                "GD - %s level = %u/%u(Spatial/Temporal)", down ? "decreasing" : "increasing",
                gd->spatialLevel[top], gd->tLevel);
    if (gd->tLevel == gd->lowestTLevel)
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxH264EncoderStsLogCategory,
                     "*********Dropping the max. number of frames**********");
    return kOk;
}

void RuxGdSizeSignalUpdate(RuxGd* gd, uint32_t t, uint32_t q, uint32_t lo, uint32_t hi,
                           uint32_t frameRate, uint32_t width, uint32_t height)
{
    // A dropped frame has no QP of its own and counts as the worst one, which pulls the average
    // towards downsample.
    uint64_t x = kFull;
    if (!gd->droppedNow)
    {
        // Other temporal ids would mix in their own QPs, and an empty range would divide by zero.
        if (t != 0 || hi == lo)
            return;
        RUX_LOG(RUX_LOG_DEBUG, g_ruxH264EncoderStsLogCategory, "L0 QP = %u. Range = [%u, %u]", q,
                lo, hi);
        // With a range of 10 to 50, QP 40 gives 30 * 100000 / 40 = 75000; a QP below the range
        // counts as 0 instead of wrapping.
        x = q < lo ? 0 : uint64_t{q - lo} * kFull / (hi - lo);
    }
    // About seven seconds of frames at any rate: 163 at 30 frames per second.
    const uint64_t n = std::max<uint64_t>((211 * uint64_t{frameRate} + 38) / 39, 1);
    // 64 bits: a QP above the range's top would carry the 32-bit sum over.
    gd->qpAvg = static_cast<uint32_t>((x + (n - 1) * gd->qpAvg) / n);
    RUX_LOG(RUX_LOG_DEBUG, g_ruxH264EncoderStsLogCategory, "Normalized L0 QP AVG = %u/%u",
            gd->qpAvg, kFull);
    const uint32_t kind = gd->qpAvg > kDownsampleAbove ? RUX_GD_SIGNAL_DOWNSAMPLE
                          : gd->qpAvg > kMaintainAbove ? RUX_GD_SIGNAL_MAINTAIN
                                                       : RUX_GD_SIGNAL_UPSAMPLE;
    if (kind == RUX_GD_SIGNAL_MAINTAIN)
    {
        // Signals go out on a change of kind; the exception is the first maintain, which
        // firstSignal lets through.
        if (gd->sizeSignal == RUX_GD_SIGNAL_MAINTAIN && !gd->firstSignal)
            return;
    }
    else if (gd->sizeSignal == kind)
        return;
    Signal(gd, kind, width, height);
}

void RuxGdResolutionChangeUpdate_(RuxGd* gd, const RuxH264Encoder* x, uint32_t t)
{
    const sqLyrData* base = x->sqLyr[0];
    const RuxRC* rc = base->rc;
    RuxGdSizeSignalUpdate(gd, t, base->frameQp, static_cast<uint32_t>(rc->minQp),
                          static_cast<uint32_t>(rc->maxQp), x->frameRate, x->cfg.width,
                          x->cfg.height);
}

bool RuxGdDropFrame(const RuxGd* gd)
{
    // Level n drops a frame while any of the last n was coded, so level 2 settles into coded,
    // dropped, dropped, coded. Position 0 is the frame before the current one.
    const RuxGdHistory* ring = &gd->ring;
    const bool h0 = RuxGdHistoryAt(ring, 0) != 0;
    const bool h1 = RuxGdHistoryAt(ring, 1) != 0;
    const bool h2 = RuxGdHistoryAt(ring, 2) != 0;
    // Right after a step up the previous, sparser pattern is finished first.
    switch (gd->tLevel)
    {
        case 0:
            return (gd->prevTLevel == 2 && (h0 || h1)) || (gd->prevTLevel == 1 && h0);
        case 1:
            return gd->prevTLevel == 2 ? h0 || h1 : h0;
        case 2:
            return gd->prevTLevel == 3 ? h0 || h1 || h2 : h0 || h1;
        default:
            return h0 || h1 || h2;
    }
}

uint32_t RuxGdFrameRate(const RuxGd* gd, uint32_t f)
{
    // Rounds to the nearest rate and, at the reduced levels, never returns 0: 30 becomes 15, 10 or
    // 8.
    switch (gd->tLevel)
    {
        case 0:
            return f;
        case 1:
            return std::max((f + 1) >> 1, 1u);
        case 2:
            return 2 * f + 3 <= 5 ? 1 : (2 * f + 3) / 6;
        default:
            return f + 2 <= 3 ? 1 : (f + 2) >> 2;
    }
}

uint32_t RuxGdFrameRateDivisor(const RuxGd* gd)
{
    if (gd->tLevel == 0)
        return 1;
    // While a step is under way the denser of the two patterns counts: going from level 1 to 2
    // still gives 2, and 3 follows once prevTLevel has caught up.
    return std::min(gd->tLevel, gd->prevTLevel) + 1;
}

uint32_t RuxGdPictureKind(RuxGd* gd, uint32_t requested, uint32_t tMode, uint32_t keyPosition,
                          uint32_t pictureCount, uint32_t frameRate, RuxFrameList* frameList)
{
    const uint32_t reduced = RuxGdFrameRate(gd, frameRate);
    // Set before the early returns, so an IDR picture also leaves the mode defined.
    gd->effTMode = tMode;
    if (pictureCount == 0 || requested == kIdr)
        return kIdr;
    if (tMode != 4)
        return 0;
    if (reduced <= 10 && (frameList->gopPosition & 1) != 0)
    {
        // Too few pictures a second for four temporal ids: the temporal-id-3 position is left
        // out and the budgets are those of two.
        ++frameList->gopPosition;
        gd->effTMode = 2;
    }
    // Compared after the possible move above: position 7 moved to 8 matches a key position of 8. A
    // key position of 0 turns the test off.
    if (keyPosition != 0 && static_cast<int32_t>(keyPosition) == frameList->gopPosition)
        return kKey;
    return requested;
}

uint32_t RuxGdCountCodedFramesInRing(const RuxGdHistory* ring, uint32_t n)
{
    const uint32_t available = Wrap(ring->historyWrite - ring->historyRead);
    // Too little history is treated as if all n frames had been coded.
    if (n > available)
        return n;
    uint32_t coded = 0;
    // Starting at -2 passes over the two newest entries: with historyWrite 10 and n = 3, entries
    // 8, 7 and 6 are read.
    for (uint32_t j = 0; j < n; ++j)
        coded += ring->history[Wrap(ring->historyWrite - 2 - static_cast<int32_t>(j))] != 0;
    return coded;
}

uint32_t RuxGdCountCodedFrames(const RuxGd* gd, uint32_t n)
{
    return RuxGdCountCodedFramesInRing(&gd->ring, n);
}

void RuxGdHistoryPush(RuxGdHistory* ring, uint8_t value)
{
    ring->historyWrite = static_cast<int32_t>(Wrap(ring->historyWrite + 1));
    // The oldest entry gives way before the new position can run into it: a push from write 94
    // with read 0 gives write 95 and read 1, a distance of 94.
    if (ring->historyRead == static_cast<int32_t>(Wrap(ring->historyWrite + 1)))
        ring->historyRead = static_cast<int32_t>(Wrap(ring->historyRead + 1));
    ring->history[static_cast<uint32_t>(ring->historyWrite)] = value;
}

uint8_t RuxGdHistoryAt(const RuxGdHistory* ring, uint32_t k)
{
    // The remainder keeps a large k within the ring before the signed cast. Positions not yet
    // pushed read as 1, the value set at construction.
    return ring->history[Wrap(ring->historyWrite - static_cast<int32_t>(k % RUX_GD_HISTORY_SIZE))];
}

uint32_t RuxGdCreditSkippedPicture(RuxGd*, sqLyrData* const* layers, uint32_t numLayers, uint32_t k,
                                   uint32_t t)
{
    // Read before numLayers is checked, so k must name an existing layer even when the count is 0.
    const RuxRC* skipped = layers[k]->rc;
    if (skipped->thinTopLayer || numLayers == 0)
        return kOk;
    // The skipped picture's budget is split evenly over the layers: 9000 over three layers takes
    // 3000 from each buffer.
    const int64_t share = static_cast<uint32_t>(skipped->targetB[t & 3]) / numLayers;
    const int32_t floor = Floor(skipped);
    for (uint32_t i = 0; i < numLayers; ++i)
    {
        RuxRC* rc = layers[i]->rc;
        // Subtracting in 64 bits avoids overflow before the clamp, which also lifts a buffer that
        // was already below the floor.
        rc->bufferB = static_cast<int32_t>(std::max<int64_t>(rc->bufferB - share, floor));
    }
    return kOk;
}

void RuxGdCreditDroppedFrame(sqLyrData* const* layers, uint32_t numLayers,
                             const uint32_t (*kbps)[2], uint32_t frameRate)
{
    const uint64_t f = std::max(frameRate, 1u);
    for (uint32_t i = 0; i < numLayers; ++i)
    {
        const sqLyrData* l = layers[i];
        RuxRC* rc = l->rc;
        // One frame's bits at the layer's bitrate: 3000 kbit/s at 30 frames per second gives
        // 100000. The 64-bit product keeps high bitrates from wrapping.
        const int64_t credit =
            static_cast<int64_t>(uint64_t{kbps[l->dependency_id][l->quality_id]} * 1000 / f);
        rc->bufferB = static_cast<int32_t>(std::max<int64_t>(rc->bufferB - credit, Floor(rc)));
    }
}

void RuxGdCreditOnDrop(const RuxGd* gd, sqLyrData* const* layers, uint32_t numLayers,
                       const uint32_t (*kbps)[2], uint32_t frameRate)
{
    // Credits a drop only if the previous, denser pattern would have coded the frame. The tests
    // mirror RuxGdDropFrame one position further back, with position 0 standing for the dropped
    // frame itself. Going from level 1 to 2, the first drop after a coded frame earns nothing and
    // the second does. Steady levels and steps up earn no credit.
    const bool h1 = RuxGdHistoryAt(&gd->ring, 1) != 0;
    const bool h2 = RuxGdHistoryAt(&gd->ring, 2) != 0;
    bool credit = false;
    switch (gd->tLevel)
    {
        case 1:
            credit = gd->prevTLevel == 0;
            break;
        case 2:
            credit = gd->prevTLevel == 0 || (gd->prevTLevel == 1 && !h1);
            break;
        case 3:
            credit = gd->prevTLevel == 0 || (gd->prevTLevel == 1 && !h1) ||
                     (gd->prevTLevel == 2 && !h1 && !h2);
            break;
        default:
            break;
    }
    if (credit)
        RuxGdCreditDroppedFrame(layers, numLayers, kbps, frameRate);
}
