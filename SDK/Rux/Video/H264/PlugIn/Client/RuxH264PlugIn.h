#pragma once
// The H.264 plug-in module: what the encoder plug-in (RuxH264SvcEncoderPlugIn.h), the decoder
// plug-in and the SVC receive cache share at module level.
//
// RuxH264PlugInInitialize brings up, in order, Utils, Os, the H.264 encoder module, the H.264
// decoder module, the payload module and the eight log categories below; it is counted, so only
// the first call runs the table and only the uninitialise that takes the count back to 0 undoes
// it. Initialisation runs on one thread at a time.
//
// The categories (-1 until registered, each registered once per process) and the settings are
// written during initialisation only and read without a lock afterwards. The settings' setters
// exist for tools and tests; nothing in the system calls them, so the defaults are in force.

#include <cstdint>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxShowParameters.h"
#include "RuxTime.h"

bool RuxH264PlugInInitialize(void);
void RuxH264PlugInUninitialize(void);

// Test seam: the module's initialisation count.
int32_t RuxH264PlugInGetInitCountForTest(void);

// "RuxH264SvcPace": PACE of the encoder plug-in.
extern RuxLogCategory g_ruxH264SvcPaceLogCategory;
// "RuxH264SvcEncoderPlugIn": the encoder plug-in and its packetiser.
extern RuxLogCategory g_ruxH264SvcEncoderPlugInLogCategory;
// "RuxH264SvcMatcherStats", "RuxH264SvcMatcherDrop", "RuxH264SvcBitRate": encoder statistics.
extern RuxLogCategory g_ruxH264SvcMatcherStatsLogCategory;
extern RuxLogCategory g_ruxH264SvcMatcherDropLogCategory;
extern RuxLogCategory g_ruxH264SvcBitRateLogCategory;
// "RuxH264SvcDecoderPlugIn": the decoder plug-in and the SVC receive cache.
extern RuxLogCategory g_ruxH264SvcDecoderPlugInLogCategory;
// "RuxH264SvcDecoderPlugInNack": the tracker hookup's NACK messages.
extern RuxLogCategory g_ruxH264SvcDecoderPlugInNackLogCategory;
// "RuxH264SvcEncoderPlugInFrameDrop": frames the encoder plug-in did not encode.
extern RuxLogCategory g_ruxH264SvcEncoderPlugInFrameDropLogCategory;

// ---- Process-wide SVC decoder settings ----
// Largest age in ns of a packet of temporal level t (1..3) worth waiting for; any other level
// answers the largest signed 64-bit value (no limit). The setter ignores other levels.
RuxTime RuxH264PlugInGetMaxPacketAge(uint32_t temporalLevel);
void RuxH264PlugInSetMaxPacketAge(uint32_t temporalLevel, RuxTime age);
// Largest display lag in ns of a video (0) or application (2) source; other types answer the
// largest signed 64-bit value. The setter ignores other types.
RuxTime RuxH264PlugInGetMaxDisplayLag(uint32_t sourceType);
void RuxH264PlugInSetMaxDisplayLag(uint32_t sourceType, RuxTime lag);
bool RuxH264PlugInGetClockRateCheck(void);
void RuxH264PlugInSetClockRateCheck(bool on);
uint32_t RuxH264PlugInGetMaxDisplayClockRate(void);
void RuxH264PlugInSetMaxDisplayClockRate(uint32_t rate);
uint32_t RuxH264PlugInGetClockRateCutoff(void);
void RuxH264PlugInSetClockRateCutoff(uint32_t cutoff);
bool RuxH264PlugInGetMultipleConcealment(void);
void RuxH264PlugInSetMultipleConcealment(bool on);
// Read by the receive cache; no getter.
void RuxH264PlugInSetDropAllPackets(bool on);
bool RuxH264PlugInDropAllPackets_(void);

// Quality level 1..4 of a frame coded at qp: the encoder's RuxVideoQualityFromQp.
uint32_t RuxH264PlugInQualityFromQp(uint8_t qp);

// ---- Per-frame layer report of a displayed frame ----
#define RUX_H264_SVC_FRAME_LAYER_SLOTS 8

struct RuxH264SvcFrameLayerInfo
{
    RuxAllocator* allocator;
    int32_t numActiveLayers;
    int32_t tLevel;
    bool concealed;
    int32_t numLayers;
    RuxSize layerSize[RUX_H264_SVC_FRAME_LAYER_SLOTS];
    bool layerSizeIsDecoded[RUX_H264_SVC_FRAME_LAYER_SLOTS];
    int32_t layerBitRate[RUX_H264_SVC_FRAME_LAYER_SLOTS];
    bool layerNotDecoded[RUX_H264_SVC_FRAME_LAYER_SLOTS];
    uint8_t layerQp[RUX_H264_SVC_FRAME_LAYER_SLOTS];
};

// numLayers 0 and every slot cleared (size 0 x 0).
RuxH264SvcFrameLayerInfo* RuxH264SvcFrameLayerInfoConstruct(RuxH264SvcFrameLayerInfo* info,
                                                            int32_t numActiveLayers, int32_t tLevel,
                                                            bool concealed,
                                                            RuxAllocator* allocator);
RuxH264SvcFrameLayerInfo* RuxH264SvcFrameLayerInfoConstructCopy(
    RuxH264SvcFrameLayerInfo* info, const RuxH264SvcFrameLayerInfo* other);
RuxH264SvcFrameLayerInfo* RuxH264SvcFrameLayerInfoAssign(RuxH264SvcFrameLayerInfo* info,
                                                         const RuxH264SvcFrameLayerInfo* other);
void RuxH264SvcFrameLayerInfoDestruct(RuxH264SvcFrameLayerInfo* info);

// Setters store and answer true; a slot index above 7 answers false and stores nothing.
bool RuxH264SvcFrameLayerInfoSetNumActiveLayers(RuxH264SvcFrameLayerInfo* info, int32_t n);
bool RuxH264SvcFrameLayerInfoSetTLevel(RuxH264SvcFrameLayerInfo* info, int32_t tLevel);
bool RuxH264SvcFrameLayerInfoSetConcealed(RuxH264SvcFrameLayerInfo* info, bool concealed);
bool RuxH264SvcFrameLayerInfoSetNumLayers(RuxH264SvcFrameLayerInfo* info, int32_t n);
bool RuxH264SvcFrameLayerInfoSetLayerSize(RuxH264SvcFrameLayerInfo* info, uint32_t i,
                                          const RuxSize* size, bool isDecodedSize);
bool RuxH264SvcFrameLayerInfoSetLayerBitRate(RuxH264SvcFrameLayerInfo* info, uint32_t i,
                                             int32_t value);
bool RuxH264SvcFrameLayerInfoSetLayerNotDecoded(RuxH264SvcFrameLayerInfo* info, uint32_t i,
                                                bool flag);
bool RuxH264SvcFrameLayerInfoSetLayerQp(RuxH264SvcFrameLayerInfo* info, uint32_t i, uint8_t qp);

int32_t RuxH264SvcFrameLayerInfoGetNumActiveLayers(const RuxH264SvcFrameLayerInfo* info);
int32_t RuxH264SvcFrameLayerInfoGetTLevel(const RuxH264SvcFrameLayerInfo* info);
bool RuxH264SvcFrameLayerInfoGetConcealed(const RuxH264SvcFrameLayerInfo* info);
int32_t RuxH264SvcFrameLayerInfoGetNumLayers(const RuxH264SvcFrameLayerInfo* info);
// Slot getters answer a zero value (null size) for an index above 7.
const RuxSize* RuxH264SvcFrameLayerInfoGetLayerSize(const RuxH264SvcFrameLayerInfo* info,
                                                    uint32_t i);
bool RuxH264SvcFrameLayerInfoGetLayerSizeIsDecoded(const RuxH264SvcFrameLayerInfo* info,
                                                   uint32_t i);
int32_t RuxH264SvcFrameLayerInfoGetLayerBitRate(const RuxH264SvcFrameLayerInfo* info, uint32_t i);
bool RuxH264SvcFrameLayerInfoGetLayerNotDecoded(const RuxH264SvcFrameLayerInfo* info, uint32_t i);
uint8_t RuxH264SvcFrameLayerInfoGetLayerQp(const RuxH264SvcFrameLayerInfo* info, uint32_t i);
