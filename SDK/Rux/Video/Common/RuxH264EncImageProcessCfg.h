#pragma once
// RuxH264EncImageProcessCfg: the settings of the encoder's image-processing stage, embedded in the
// encoder configuration. This record only carries the values; their meaning is the encoder's. A
// value type without lock. Setters answer 0, the encoder's success status.

#include "RuxTypes.h"

struct RuxH264EncImageProcessCfg
{
    uint8_t enabled;          // 1
    uint8_t flagA;            // 1
    uint8_t flagB;            // 1
    uint8_t flagC;            // 1
    uint16_t limitFirst;      // 256
    uint16_t limitSecond;     // 64
    uint8_t thresholdFirst;   // 10
    uint8_t thresholdSecond;  // 10
    uint8_t stepFirst;        // 2
    uint8_t stepSecond;       // 2
    uint32_t blockLimit;      // 1024
    uint32_t valueE;          // 20
    uint32_t valueF;          // 64
    uint8_t valueG;           // 10
    uint8_t valueH;           // 2
    uint16_t scale;           // 128
};

RuxH264EncImageProcessCfg* RuxH264EncImageProcessCfgConstructDefault(
    RuxH264EncImageProcessCfg* record);
// Every field but enabled and scale back to its default.
void RuxH264EncImageProcessCfgSetDefaults(RuxH264EncImageProcessCfg* record);
void RuxH264EncImageProcessCfgDestruct(RuxH264EncImageProcessCfg* record);
uint8_t RuxH264EncImageProcessCfgGetEnabled(const RuxH264EncImageProcessCfg* record);
int32_t RuxH264EncImageProcessCfgSetEnabled(RuxH264EncImageProcessCfg* record, uint8_t value);
int32_t RuxH264EncImageProcessCfgSetLimits(RuxH264EncImageProcessCfg* record, uint16_t first,
                                           uint16_t second);
void RuxH264EncImageProcessCfgGetThresholds(const RuxH264EncImageProcessCfg* record, uint8_t* first,
                                            uint8_t* second);
int32_t RuxH264EncImageProcessCfgSetThresholds(RuxH264EncImageProcessCfg* record, uint8_t first,
                                               uint8_t second);
void RuxH264EncImageProcessCfgGetSteps(const RuxH264EncImageProcessCfg* record, uint8_t* first,
                                       uint8_t* second);
int32_t RuxH264EncImageProcessCfgSetSteps(RuxH264EncImageProcessCfg* record, uint8_t first,
                                          uint8_t second);
int32_t RuxH264EncImageProcessCfgSetBlockLimit(RuxH264EncImageProcessCfg* record,
                                               uint32_t blockLimit, uint8_t flagA, uint8_t flagB,
                                               uint8_t flagC);
// Copies every field; answers the destination.
RuxH264EncImageProcessCfg* RuxH264EncImageProcessCfgAssign(RuxH264EncImageProcessCfg* destination,
                                                           const RuxH264EncImageProcessCfg* source);
