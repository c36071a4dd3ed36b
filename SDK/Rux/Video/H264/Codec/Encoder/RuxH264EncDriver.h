#pragma once
// The per-picture driver's arithmetic: the nominal bitrates of a picture size, the split of the
// target bitrate over the spatial/quality layers, the automatic QP range of the first layer and
// the compute-level adaptation to the age of the input frames. Integer arithmetic only, no state
// of its own and no lock: the picture entry calls these under the encoder lock with the encoder's
// own copies of the configuration.

#include "RuxH264EncCfg.h"

#define RUX_H264_MAX_SQLYRS 6

// Kbps a picture size needs at a frame rate and rate level (0 low, 1 medium, 2 high): at least 50,
// respectively 110.
uint32_t RuxH264EncoderNominalBitRate(uint32_t width, uint32_t height, uint32_t frameRate,
                                      uint32_t rateLevel);
uint32_t RuxH264EncoderNominalMaxBitRate(uint32_t width, uint32_t height, uint32_t frameRate,
                                         uint32_t rateLevel);

// One SQ layer of the split: inputs above, results below.
struct RuxH264EncBitrateLayer
{
    uint32_t widthPx;  // 16 x size in macroblocks
    uint32_t heightPx;
    uint32_t weight;        // percent of the layer below; 0 is replaced by 100 (k = 0) or 200
    uint32_t bitrateLimit;  // kbps of this layer and all below; 0 none
    uint32_t dependencyId;  // for the log line
    uint32_t minNominalRate;
    uint32_t maxNominalRate;
    uint32_t nextBitrate;
};

// Splits totalBitrate (capped by the top layer's limit) over n layers by their cumulative weights,
// then honours each layer's limit, raising a limit below the layer's nominal rate to it with an
// INFO line in "RuxH264EncoderSts". Zero weights are replaced in the layer records.
void RuxH264EncoderCalculateBitrate_(RuxH264EncBitrateLayer* layers, uint32_t n,
                                     uint32_t totalBitrate, uint32_t frameRate,
                                     uint32_t frameRatePreference);

// A layer's automatic maxQp for a bitrate between its nominal rates (the first layer's minQp is
// always 15; an upper layer takes the larger of this and the ceiling of the layer below).
uint32_t RuxH264EncoderAutoMaxQp_(uint32_t bitrate, uint32_t minNominalRate,
                                  uint32_t maxNominalRate, uint32_t frameRatePreference);
#define RUX_H264_AUTO_MIN_QP 15

// One step of the compute-level adaptation for a frame of the given age in nanoseconds (0
// unknown): moves computeCounter and computeLevel of cfg and, with complexityLevel 2 or 3,
// rewrites the intra and HME settings of the first spatial layer's temporal layers.
void RuxH264EncoderSetComputeMode_(RuxH264EncCfg* cfg, RuxH264EncSLyrCfg* slyr0,
                                   uint64_t frameAgeNs);
