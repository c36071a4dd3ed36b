#pragma once
// Graceful degradation of the encoder: when rate control cannot hold the quality it lowers the
// cost of encoding, and restores it when there is room again.
//
// The ladder has two dimensions: a spatial level per layer (0 codes every picture, 1 leaves out
// the temporal-id-3 pictures, 2 also the temporal-id-2 ones; a left-out layer picture is replaced
// by a skipped picture) and a temporal level (0..3: the input frame rate is kept, halved, divided
// by 3 or by 4 by dropping input frames). After every base-layer picture the rate control's model
// QP moves a hysteresis counter that steps the ladder down (degrade) or up (improve) one rung.
// Separately a long average of the base layer's QP, normalised to its QP range, asks the owner
// through the GD callback to downsample, keep or upsample the input.
//
// One record per encoder, built with the encoder and kept until it is destroyed; reconfiguration
// resets the class flags and the size signal but keeps the ladder's position. Everything runs on
// the thread that encodes the input frame, between pictures (the callback too); the slice tasks do
// not touch the record. Integer arithmetic on a fixed record, no allocation.

#include <array>
#include <cstdint>

struct sqLyrData;
struct RuxRC;
struct RuxFrameList;
struct RuxH264Encoder;

#define RUX_GD_MAX_LAYERS 6
#define RUX_GD_HISTORY_SIZE 96

// Kinds of the input-size signal.
#define RUX_GD_SIGNAL_MAINTAIN 0u
#define RUX_GD_SIGNAL_DOWNSAMPLE 1u
#define RUX_GD_SIGNAL_UPSAMPLE 2u

// The input-size signal: its kind with the encoder's input width and height.
struct RuxGdSignal
{
    uint32_t kind;
    uint32_t width;
    uint32_t height;
};

// Called with the signal (valid for the call only) and the registered user data.
typedef void (*RuxH264EncGdCallback)(const RuxGdSignal* signal, void* userData);

// Ring of input frames, 1 coded, 0 dropped; at most 94 entries lie between the oldest and the
// newest. The encoder's record holds one; a stand-alone ring of the same layout works the same.
struct RuxGdHistory
{
    std::array<uint8_t, RUX_GD_HISTORY_SIZE> history = []
    {
        std::array<uint8_t, RUX_GD_HISTORY_SIZE> all{};
        all.fill(1);
        return all;
    }();
    int32_t historyRead = 0;   // oldest
    int32_t historyWrite = 0;  // newest
};

// The values are those of construction.
struct RuxGd
{
    uint32_t numLayers = RUX_GD_MAX_LAYERS;  // the encoder's SQ layers once they are built
    uint32_t spatialLevel[RUX_GD_MAX_LAYERS] = {};
    uint32_t lowestSpatialLevel[RUX_GD_MAX_LAYERS] = {1, 1, 1, 1, 1, 1};  // deepest reachable
    uint32_t highestSpatialLevel[RUX_GD_MAX_LAYERS] = {};                 // best returned to
    uint32_t tLevel = 0;
    uint32_t lowestTLevel = 3;
    uint32_t highestTLevel = 0;
    uint32_t prevTLevel = 0;  // before the last decision
    // By layer and temporal id: 1 coded, 0 replaced by a skipped picture.
    uint8_t classCoded[RUX_GD_MAX_LAYERS][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                                                {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    RuxGdHistory ring;
    uint8_t droppedNow = 0;  // the current input frame was dropped
    int32_t stepCounter = 3;
    uint32_t effTMode = 4;  // temporal layering mode of the rate-control budgets
    uint32_t degradeQp[4] = {37, 37, 39, 40};
    uint32_t fastDegradeQp[4] = {44, 44, 46, 48};
    uint32_t upgradeQp[4] = {30, 30, 30, 30};
    uint32_t sizeSignal = RUX_GD_SIGNAL_MAINTAIN;  // the last one chosen
    uint32_t qpAvg = 50000;                        // of 100000
    RuxGdSignal signal = {};
    void* userData = nullptr;
    RuxH264EncGdCallback callback = nullptr;
    uint8_t firstSignal = 1;  // no maintain signal sent yet
    uint8_t active = 0;
};

// Construction and reset.
RuxGd* RuxGdConstruct(RuxGd* gd, uint32_t numLayers);
// Every class flag 1 and the counter 3.
void RuxGdResetClassFlags(RuxGd* gd);
void RuxGdResetSizeSignal(RuxGd* gd);
void RuxGdClearCallback(RuxGd* gd);

// Settings: 0, or 1 for a layer beyond the slots, a temporal id above 3 or a level beyond its range
// (nothing stored).
uint32_t RuxGdSetHighestSpatialLevel(RuxGd* gd, uint32_t layer, uint32_t level);
uint32_t RuxGdSetLowestSpatialLevel(RuxGd* gd, uint32_t layer, uint32_t level);
uint32_t RuxGdSetLowestTemporalLevel(RuxGd* gd, uint32_t level);
// Thresholds of temporal id t, clamped to 1..50 (upgrade 1..49).
uint32_t RuxGdSetDegradeQp(RuxGd* gd, uint32_t t, uint32_t qp);
uint32_t RuxGdSetFastDegradeQp(RuxGd* gd, uint32_t t, uint32_t qp);
uint32_t RuxGdSetUpgradeQp(RuxGd* gd, uint32_t t, uint32_t qp);

// One rung down or up (the ladder's moves besides the settings and the return below).
void RuxGdLevelDown(RuxGd* gd);
void RuxGdLevelUp(RuxGd* gd);
// Back to the best rung with a fresh counter: graceful degradation switched off must not go on
// dropping input frames or leaving out layer pictures at the rung it had reached.
void RuxGdReturnToBest(RuxGd* gd);

// Per picture. The ladder decision after layer k's picture QP of temporal id t is chosen. 0.
uint32_t RuxGdCalculateNextLevel_(RuxGd* gd, uint32_t k, uint32_t t, const RuxRC* rc);
// The input-size signal after an input frame, from the base layer's picture QP q and its range
// lo..hi, the encoder's frame rate and input size.
void RuxGdSizeSignalUpdate(RuxGd* gd, uint32_t t, uint32_t q, uint32_t lo, uint32_t hi,
                           uint32_t frameRate, uint32_t width, uint32_t height);
// The same with the encoder's values; t is the base layer's temporal id.
void RuxGdResolutionChangeUpdate_(RuxGd* gd, const RuxH264Encoder* x, uint32_t t);
// Whether the current input frame is to be dropped (read before it is pushed into the history).
bool RuxGdDropFrame(const RuxGd* gd);
uint32_t RuxGdFrameRate(const RuxGd* gd, uint32_t frameRate);
uint32_t RuxGdFrameRateDivisor(const RuxGd* gd);
// Kind of a layer picture (3 IDR, 1 key, else the requested kind or 0); sets effTMode and may move
// the frame list's group position past a temporal-id-3 position.
uint32_t RuxGdPictureKind(RuxGd* gd, uint32_t requested, uint32_t tMode, uint32_t keyPosition,
                          uint32_t pictureCount, uint32_t frameRate, RuxFrameList* frameList);
// Frames coded among the n input frames before the two newest (n itself when the ring holds fewer
// than n).
uint32_t RuxGdCountCodedFrames(const RuxGd* gd, uint32_t n);
uint32_t RuxGdCountCodedFramesInRing(const RuxGdHistory* ring, uint32_t n);
void RuxGdHistoryPush(RuxGdHistory* ring, uint8_t value);
// The entry k positions before the newest.
uint8_t RuxGdHistoryAt(const RuxGdHistory* ring, uint32_t k);

// Buffer credits of rate control for pictures that were not coded. layers are the encoder's SQ
// layer records, kbps its bitrates by spatial and quality id.
uint32_t RuxGdCreditSkippedPicture(RuxGd* gd, sqLyrData* const* layers, uint32_t numLayers,
                                   uint32_t k, uint32_t t);
void RuxGdCreditDroppedFrame(sqLyrData* const* layers, uint32_t numLayers,
                             const uint32_t (*kbps)[2], uint32_t frameRate);
void RuxGdCreditOnDrop(const RuxGd* gd, sqLyrData* const* layers, uint32_t numLayers,
                       const uint32_t (*kbps)[2], uint32_t frameRate);
