#pragma once
// Operating modes and coding profiles of the encoder.
//
// An operating mode is three coarse levels (complexity, rate, scalability; 0 low, 1 medium,
// 2 high) that the encoder's owner chooses; RuxH264EncCfgSetOperatingMode turns it into concrete
// configuration values: the number of spatial layers, the temporal layering, entropy coding, QP
// limits, graceful-degradation thresholds, background refresh, pre-processing steps and one of
// four coding profiles. A coding profile (0..3, the configuration's complexityLevel) bundles the
// motion-estimation, intra and entropy settings of every temporal layer; index 4 means none.
//
// The configuration operations work on records the caller holds and take no lock. The encoder
// operations apply a mode or a profile to a running encoder through its reconfiguration
// (RuxH264EncoderSetEncCfgs), which holds the encoder lock for the change itself; the current
// records are copied under that lock too. A reconfiguration that rebuilds the layers makes the next
// picture an IDR picture in every layer. Call them between pictures, from the owner's threads.

#include "RuxAllocator.h"
#include "RuxH264EncCfg.h"

struct RuxH264Encoder;

#define RUX_H264_NUM_CODING_PROFILES 4
#define RUX_H264_NO_CODING_PROFILE 4

// Spatial layers the mode asks for: scalability + 1, one fewer at a low rate (0 for a level above
// 2).
uint32_t RuxH264OperatingModeGetNumSLyrs(const RuxH264OperatingMode* mode);
// Temporal layering mode the mode asks for: 2 when rate and scalability are both low, else 4.
uint32_t RuxH264OperatingModeGetTMode(const RuxH264OperatingMode* mode);
// The coding profile of a complexity and a rate level (both at most 2).
uint32_t RuxH264OperatingModeGetProfile(const RuxH264OperatingMode* mode);

// Writes the mode's values into cfg and the first RuxH264OperatingModeGetNumSLyrs layer records
// of the array (which must hold that many). False, with nothing changed and nothing logged, when
// a level exceeds 2. Logs the change at INFO in "RuxH264EncoderSettings".
bool RuxH264EncCfgSetOperatingMode(RuxH264EncCfg* cfg, RuxH264EncSLyrCfg* const* sLyrCfgs,
                                   const RuxH264OperatingMode* mode);
// The same for the given processor architecture code (RuxProcessorGetArchitecture's): the ARM
// codes 4 and 5 get no 8x8 transform.
bool RuxH264EncCfgSetOperatingModeForArchitecture_(RuxH264EncCfg* cfg,
                                                   RuxH264EncSLyrCfg* const* sLyrCfgs,
                                                   const RuxH264OperatingMode* mode,
                                                   unsigned architecture);
// Copies coding profile p (below 4) into a layer record: the entropy mode of every quality layer
// below numQLyr (from the profile's entry for spatial layer s), every temporal layer's values but
// deltaQp, and staticMarking.
void RuxH264EncSLyrCfgApplyProfile_(RuxH264EncSLyrCfg* slyr, uint32_t s, uint32_t p);

// Applies the mode to the encoder: true when the configuration step succeeded and the
// reconfiguration answered 0. When the layers were rebuilt, logs "Intra frame generated due to new
// operating mode. OP = C R S" at INFO in "RuxH264EncoderSts"; the same mode twice rebuilds nothing.
bool RuxH264EncoderSetOperatingMode(RuxH264Encoder* x, const RuxH264OperatingMode* mode);

// Switches the encoder to coding profile p: 0 when it now uses it (also when it already did),
// 2 for p 4 or above, for an allocation failure and when the reconfiguration fails. The layer
// records are taken from the allocator and given back before the return. The temporal hint has no
// effect. A switch that changes an entropy mode in use rebuilds the layers (next picture IDR);
// one that changes only motion and intra settings keeps them.
uint32_t RuxH264EncoderSetComplexityLevel(RuxH264Encoder* x, uint32_t temporalHint, uint32_t p,
                                          RuxAllocator* allocator);

// Quality level 1..4 of a picture coded at qp: 4 up to 17, 3 up to 22, 2 up to 32, else 1.
uint32_t RuxVideoQualityFromQp(uint32_t qp);
