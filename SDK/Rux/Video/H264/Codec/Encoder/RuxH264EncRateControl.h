#pragma once
// Rate control of one spatial/quality layer.
//
// RuxRC lives in the encoder's allocation beside its layer record and is built again whenever the
// layers are. It turns the layer's bitrate and frame rate into a bit budget per picture, picks the
// picture QP before the picture is coded (RuxRCFrameQp_), the QP of every macroblock while the
// slice tasks code it (RuxRCMbQp_) and, once the picture's bits are known, updates its buffer
// model and its per-temporal-id history (RuxRCUpdateFrame_).
//
// Threads: the picture operations run on the thread that codes the layer picture, never while its
// slices are coded. RuxRCMbQp_ runs on several slice tasks of one layer at once: it reads the
// record, writes only the macroblock's own analysis record and boundary-map byte, reads
// neighbouring macroblock records only inside its task's range, and advances the shared
// refreshPhase atomically, always within 0..refreshPeriod.
//
// Arithmetic is integer only so that every machine picks the same QPs: ratios carry 20 fractional
// bits (Q20, 1048576 = 1.0), the long-term QP 10; nothing is allocated after construction.
// The average-QP lines, the pre-filter moves and the zero-budget warning are logged in
// "RuxH264EncoderSts".
//
// The layer picture encoder drives it: RuxRCFrameQp_ before the slices, RuxRCUpdateFrame_ after
// them with the bits of the bytes delivered plus the packetisation overhead, so the buffer model
// pays for what the owner actually sends.

#include <array>
#include <atomic>
#include <cstdint>

struct sqLyrData;
struct RuxGd;
struct RuxH264MbInfo;
struct RuxH264MbAnalysis;

#define RUX_RC_Q20_ONE 1048576u

// Rate-control state of one SQ layer. Fields marked (P) are rewritten by the frame driver before
// every picture; per temporal id means an array indexed by the picture's temporal id t = 0..3.
struct RuxRC
{
    int32_t gopTargetB;    // bits of one temporal group
    uint32_t frameIdx;     // position of the current picture in its group; (p & 3) = 3 closes four
    int32_t qp;            // picture QP of the current (or last) picture
    int32_t rawQp;         // model QP clipped to 0..51, before the minimum/maximum clamp
    uint32_t framesCoded;  // counted up to 8, then held
    uint32_t rcMethod;     // (P) 0 fixed QP, 1 normal, 2 hierarchical-search costs, 3 shared buffer
    uint32_t tMode;        // temporal layering mode, 1 stored as 0
    int32_t initQp;        // (P)
    uint32_t frameRate;    // (P) after graceful-degradation reduction
    uint32_t bitRate;      // bit/s of the current picture (100 for 0 kbps)
    int32_t maxQp;         // (P)
    int32_t minQp;         // (P)
    int32_t tl2DeltaQp;    // (P) fixed QP only
    int32_t tl3DeltaQp;    // (P) fixed QP only
    int32_t targetB[4];    // budget of a picture per temporal id
    int32_t currentTargetB;  // budget of the current picture after buffer correction
    uint32_t mbCost;         // average macroblock cost of the current picture, at least 10
    int32_t prevMbCost[4];   // mbCost of the last picture per temporal id
    int32_t lastB[4];        // bits of the last picture per temporal id, at least 10
    int32_t lastQp[4];       // average macroblock QP of the last picture per temporal id
    uint64_t qpResidual[4];  // rounding carry of the QP model, Q20
    int32_t bufferB;         // buffer fullness: positive when more was spent than budgeted
    int32_t bufferBand;
    int32_t bufferFloor;       // -bufferBand
    int32_t qpSum;             // sum of the macroblock QPs of the current picture
    uint32_t ratio[4];         // Q20: r0 (lowest temporal id), r0', r1, r2
    uint32_t defaultRatio[4];  // (P) Q20, the configured shares
    uint32_t atbaState;        // 0 defaults, 1 keep, 2 raise r0, 3 lower r0, 4 flat 0.25
    uint8_t atbaOn;            // (P)
    uint32_t atbaMaxR0;        // (P) Q20
    uint32_t thinR2Cap;        // Q20
    uint32_t halveTl0;         // (P)
    uint32_t sumMbCost;
    int32_t pendingFrames;    // rcMethod 3: pictures since the last temporal-id-0 picture
    int32_t concealedFrames;  // rcMethod 3: pictures of this layer concealed instead of coded
    int32_t pendingB;         // rcMethod 3: their bits
    int32_t excessShare[4];   // rcMethod 3
    uint32_t frameRateIn;     // (P) before graceful-degradation reduction
    std::atomic<int32_t> refreshPhase;  // advanced by the slice tasks
    int32_t refreshPeriod;
    uint32_t spatialFilterMode;   // (P) 0 off, 1 adaptive, 2 level 1, 3 level 2
    int64_t longTermQp;           // Q10, top layer's temporal-id-0 pictures
    uint32_t spatialFilterLevel;  // 0..2, read by the pre-processing
    uint8_t thinTopLayer;         // (P)
    uint32_t numSpatialLayers;
    uint32_t numLayers;
    uint8_t sharingMode;  // (P) window sharing
    int32_t qpStatSum[4];
    int32_t qpStatFrames;
    int32_t qpStatCount[4];
};

// Tables the model runs on (exposed for their tests).
// round(16384 x 2^(q / 6)), q = 0..51.
extern const uint32_t g_ruxRCQstep[52];
// round(log2(1 + 2^-(j + 1)) x 2^32), j = 0..18.
extern const uint64_t g_ruxRCLog[19];
// Background refresh: refresh level to QP steps (221 entries) and back (52 entries).
extern const std::array<uint8_t, 221> g_ruxRCRefreshSteps;
extern const uint8_t g_ruxRCRefreshLevel[52];
// The boundary rule's QP for each picture QP when its delta is 100.
extern const uint8_t g_ruxRCBoundaryQp[52];

// Fills every field for the layer's configuration (its kbps, rcMethod, tMode, initQp, pQp). A
// temporal layering mode above 4 is an assertion failure.
RuxRC* RuxRCConstruct(RuxRC* rc, const sqLyrData* layer, uint32_t numSpatialLayers,
                      uint32_t numLayers);
// Group and picture budgets from bitRate, frameRate and ratio, by the graceful-degradation
// record's effective temporal layering mode (the layer's own mode without one). 0.
uint32_t RuxRCCalculateTargetFrameBits_(RuxRC* rc, const RuxGd* gd, uint32_t s);
// Picture QP of the layer's current picture (spatial index s, group position p) into rc->qp. 0,
// or 37 for a temporal layering mode above 4 (qp untouched).
uint32_t RuxRCFrameQp_(RuxRC* rc, sqLyrData* layer, const RuxGd* gd, uint32_t s, uint32_t p);
// The QP statistics of the picture just chosen, with the average-QP line every 60 pictures. 0.
uint32_t RuxRCGetFrameQP(RuxRC* rc, uint32_t s, uint32_t t);
// Macroblocks firstMb..lastMb (inclusive) of a layer picture: a slice task's own range. The
// boundary rule reads only neighbours inside it and takes the others as absent, since another
// task may be writing them; the default is the whole picture (one task, or after the tasks end).
struct RuxRCMbRange
{
    uint32_t firstMb = 0;
    uint32_t lastMb = UINT32_MAX;
};

// QP of macroblock m (0..51). Called from the slice tasks, each with its own range.
uint32_t RuxRCMbQp_(RuxRC* rc, sqLyrData* layer, uint32_t m, const RuxH264MbInfo* mb,
                    RuxH264MbAnalysis* analysis, RuxRCMbRange range = {});
// After a coded picture: bits are the picture's delivered bits, mbBits those of its macroblock
// layer, overheadBits the packetisation overhead. 0, or 38 for an rcMethod above 3 (nothing
// changed).
uint32_t RuxRCUpdateFrame_(RuxRC* rc, sqLyrData* layer, const RuxGd* gd, uint32_t s, uint32_t p,
                           uint32_t bits, uint32_t mbBits, uint32_t overheadBits);
// Whether macroblock m lies on a motion boundary (the subjective-improvement rule), 0 or 1.
uint8_t RuxRCBoundaryFlag_(const sqLyrData* layer, uint32_t m, RuxRCMbRange range = {});
void RuxRCSetThinTopLayer_(RuxRC* rc, uint8_t on);
// Bound of r0 under adaptive temporal bit allocation: 0 and atbaMaxR0 = percent x 2^20 / 100, or
// 1 above 80 (nothing stored).
uint32_t RuxRCSetAtbaMaxR0_(RuxRC* rc, uint32_t percent);
