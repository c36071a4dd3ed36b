#pragma once
// The DQ table: for each temporal level, the ascending list of DQ identifiers (16 x dependency_id
// + quality_id) that a scalability-information record describes, optionally without the layers a
// layers-not-present record names. The packet tracker takes the DQ bounds of temporal level 0
// from it; the decoder rebuilds it after every accepted scalability or layers-not-present
// message. A plain value without references: copied byte for byte, no lock, no allocation.

#include "RuxH264Sei.h"

#define RUX_H264_MAX_TEMPORAL_LYRS 8
#define RUX_H264_MAX_DQ 128

struct RuxH264DqLevel
{
    int8_t count;                   // DQ identifiers in the list, at least 1
    uint8_t list[RUX_H264_MAX_DQ];  // ascending, DQ 0 first; 0 after the count
    uint8_t numDependencyIds;
    uint8_t numQualityIds;
};

struct RuxH264DqTable
{
    int8_t numTemporalLevels;
    RuxH264DqLevel levels[RUX_H264_MAX_TEMPORAL_LYRS];
};

// 8 levels, each listing only DQ 0, with one dependency id and one quality id.
RuxH264DqTable* RuxH264DqTableConstruct(RuxH264DqTable* table);
// Rebuilds from the record's layers, leaving out those lnp names (lnp may be null). Stops at a
// missing layer or identifiers out of range (which no reader leaves), keeping what it built.
void RuxH264DqTableBuild(RuxH264DqTable* table, const RuxH264ScalabilityInfo* info,
                         const RuxH264LayersNotPresent* lnp);
void RuxH264DqTableDestruct(RuxH264DqTable* table);
RuxH264DqTable* RuxH264DqTableAssign(RuxH264DqTable* table, const RuxH264DqTable* source);
int32_t RuxH264DqTableGetNumTemporalLevels(const RuxH264DqTable* table);  // 0 for none
// The count of level t, 0 when t is out of range.
int32_t RuxH264DqTableGetNumDq(const RuxH264DqTable* table, int8_t t);
// list[k] of level t; -1 out of range.
int32_t RuxH264DqTableGetDq(const RuxH264DqTable* table, int8_t t, int8_t k);
// The first position of dq in level t (the decoder's layer index); -1 when absent.
int32_t RuxH264DqTableFindDq(const RuxH264DqTable* table, int8_t t, uint8_t dq);

RuxH264DqLevel* RuxH264DqLevelConstruct(RuxH264DqLevel* level);
RuxH264DqLevel* RuxH264DqLevelAssign(RuxH264DqLevel* level, const RuxH264DqLevel* source);
void RuxH264DqLevelDestruct(RuxH264DqLevel* level);
int32_t RuxH264DqLevelGetNumDq(const RuxH264DqLevel* level);  // 0 for none
int32_t RuxH264DqLevelGetNumDependencyIds(const RuxH264DqLevel* level);
int32_t RuxH264DqLevelGetNumQualityIds(const RuxH264DqLevel* level);
int32_t RuxH264DqLevelGetDq(const RuxH264DqLevel* level, int8_t k);
int32_t RuxH264DqLevelFindDq(const RuxH264DqLevel* level, uint8_t dq);
