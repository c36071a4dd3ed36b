#pragma once
// The small value records between the decoder and its caller: RuxH264DecCfg, filled before
// RuxH264DecoderConstruct and copied into the decoder, and RuxH264DecodedImageInfo, which goes out
// with every picture the decoder hands over. Both are plain values (copy them freely); nothing here
// allocates or locks.
//
// Every operation tolerates a null record: it logs "Invalid decoder" at DEBUG under
// "RuxH264Decoder" and then does nothing (setters), answers 0 (getters), null (construct, copy,
// assign) or the status stated below.

#include "RuxTypes.h"

#define RUX_H264_DEC_MAX_THREADS 32
#define RUX_H264_DEC_MAX_SLYRS 6
#define RUX_H264_DEC_MAX_DR_FRAMES 6
#define RUX_H264_QP_UNKNOWN 255

struct RuxH264DecCfg
{
    uint32_t maxThreads;         // slice contexts; the decoder accepts 1..32
    uint32_t maxSLyrs;           // DQ layers; the decoder accepts 1..6
    uint32_t decLoopMode;        // 2 multi-loop, 1 single-loop off the reference path, 0 single
    uint8_t annexB;              // input carries Annex B start codes
    uint32_t interpolationType;  // non-zero: frame-rate interpolation of the output
    uint32_t maxDRFrames;        // rows of reference layer records, 0..6
};

// maxThreads 1, maxSLyrs 6, decLoopMode 1, annexB 0, interpolationType 0, maxDRFrames 1.
RuxH264DecCfg* RuxH264DecCfgConstruct(RuxH264DecCfg* cfg);
RuxH264DecCfg* RuxH264DecCfgConstructCopy(RuxH264DecCfg* cfg, const RuxH264DecCfg* other);
RuxH264DecCfg* RuxH264DecCfgAssign(RuxH264DecCfg* cfg, const RuxH264DecCfg* other);
void RuxH264DecCfgDestruct(RuxH264DecCfg* cfg);
// Above 32: logs "Unsupported number of threads %u" and keeps the old value (0 is stored; the
// decoder refuses it).
void RuxH264DecCfgSetMaxThreads(RuxH264DecCfg* cfg, uint32_t n);
// Above 6: logs "Unsupported number of DQ layers %u" and keeps the old value.
void RuxH264DecCfgSetMaxSLyrs(RuxH264DecCfg* cfg, uint32_t n);
// Above 6: logs the clamp and stores 6.
void RuxH264DecCfgSetMaxDRFrames(RuxH264DecCfg* cfg, uint32_t n);
void RuxH264DecCfgSetDecLoopMode(RuxH264DecCfg* cfg, uint32_t mode);
void RuxH264DecCfgSetAnnexB(RuxH264DecCfg* cfg, uint8_t annexB);
void RuxH264DecCfgSetInterpolationType(RuxH264DecCfg* cfg, uint32_t type);
uint32_t RuxH264DecCfgGetMaxThreads(const RuxH264DecCfg* cfg);
uint32_t RuxH264DecCfgGetMaxSLyrs(const RuxH264DecCfg* cfg);
uint32_t RuxH264DecCfgGetDecLoopMode(const RuxH264DecCfg* cfg);
uint8_t RuxH264DecCfgGetAnnexB(const RuxH264DecCfg* cfg);
uint32_t RuxH264DecCfgGetInterpolationType(const RuxH264DecCfg* cfg);
uint32_t RuxH264DecCfgGetMaxDRFrames(const RuxH264DecCfg* cfg);

// What the caller learns about one output picture. qp[k] is the QP of DQ layer k, 255 for none.
struct RuxH264DecodedImageInfo
{
    uint32_t timestamp;    // the value given to the decode call (90 kHz)
    uint8_t interpolated;  // made by frame interpolation, not decoded
    uint8_t concealed;     // (partly) concealed, or from a lower layer than asked for
    uint8_t display;       // meant to be shown
    uint8_t qp[RUX_H264_DEC_MAX_SLYRS];
};

// Timestamp 0, not interpolated, not concealed, display 1, every QP 255.
RuxH264DecodedImageInfo* RuxH264DecodedImageInfoConstructDefault(RuxH264DecodedImageInfo* info);
RuxH264DecodedImageInfo* RuxH264DecodedImageInfoConstruct(RuxH264DecodedImageInfo* info,
                                                          uint32_t timestamp, uint8_t interpolated,
                                                          uint8_t concealed, uint8_t display);
RuxH264DecodedImageInfo* RuxH264DecodedImageInfoConstructCopy(RuxH264DecodedImageInfo* info,
                                                              const RuxH264DecodedImageInfo* other);
RuxH264DecodedImageInfo* RuxH264DecodedImageInfoAssign(RuxH264DecodedImageInfo* info,
                                                       const RuxH264DecodedImageInfo* other);
// Back to the defaults.
void RuxH264DecodedImageInfoDestruct(RuxH264DecodedImageInfo* info);
// Setters answer 0, or 2 "General error" for a null record.
uint32_t RuxH264DecodedImageInfoSetTimestamp(RuxH264DecodedImageInfo* info, uint32_t timestamp);
uint32_t RuxH264DecodedImageInfoSetInterpolated(RuxH264DecodedImageInfo* info,
                                                uint8_t interpolated);
uint32_t RuxH264DecodedImageInfoSetConcealed(RuxH264DecodedImageInfo* info, uint8_t concealed);
uint32_t RuxH264DecodedImageInfoSetDisplay(RuxH264DecodedImageInfo* info, uint8_t display);
// Stores the low byte; a layer above 5 logs "Invalid dependency/quality layer" and answers 9
// "Invalid spatial+quality layer" without storing.
uint32_t RuxH264DecodedImageInfoSetQp(RuxH264DecodedImageInfo* info, uint32_t layer, uint32_t qp);
uint32_t RuxH264DecodedImageInfoGetTimestamp(const RuxH264DecodedImageInfo* info);
uint8_t RuxH264DecodedImageInfoGetInterpolated(const RuxH264DecodedImageInfo* info);
uint8_t RuxH264DecodedImageInfoGetConcealed(const RuxH264DecodedImageInfo* info);
uint8_t RuxH264DecodedImageInfoGetDisplay(const RuxH264DecodedImageInfo* info);
// The stored QP 0..255; -1 for a layer above 5 (not logged) or a null record (logged).
int32_t RuxH264DecodedImageInfoGetQp(const RuxH264DecodedImageInfo* info, uint32_t layer);
