#pragma once
// The H.264 encoder's records. sqLyrData is the record of one spatial/quality layer that every
// stage of the picture path reads: the NAL header values of its current picture, its parameter
// sets and its reference control. The encoder owns it and serialises access with its lock.

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264HighLevel.h"
#include "RuxH264Pps.h"
#include "RuxH264RefPictures.h"

#define RUX_H264_MAX_MMCO 16

// Per-macroblock pre-analysis results of the input pre-processing (12 bytes).
struct RuxH264MbAnalysis
{
    uint32_t cost;
    uint32_t staticCount;
    uint8_t staticMark;
    uint8_t refreshCounter;
    uint8_t reserved[2];
};

struct sqLyrData
{
    // NAL header values of the layer's current picture.
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    uint8_t idr_flag;
    uint8_t priority_id;
    uint8_t no_inter_layer_pred_flag;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t temporal_id;
    uint8_t use_ref_base_pic_flag;
    uint8_t discardable_flag;
    uint8_t output_flag;
    RuxH264Sps* sps;
    RuxH264Pps* pps;
    // Base-layer reference marking.
    uint8_t store_ref_base_pic_flag;
    uint8_t adaptive_ref_base_pic_marking_mode_flag;
    uint8_t memory_management_base_control_operation[RUX_H264_MAX_MMCO];
    uint16_t difference_of_base_pic_nums_minus1[RUX_H264_MAX_MMCO];
    uint8_t long_term_base_pic_num[RUX_H264_MAX_MMCO];

    // Everything below has default initialisers, so records written as value lists above stay
    // complete. Size, links and settings that layer construction sets before the buffers are
    // built.
    RuxAllocator* allocator = {};
    uint32_t widthPx = {};  // 16 x mbWidth
    uint32_t heightPx = {};
    uint16_t mbWidth = {};
    uint16_t mbHeight = {};
    uint32_t numMbs = {};
    sqLyrData* refLayer = {};    // the layer this one predicts from; null for the lowest
    sqLyrData* upperLayer = {};  // the layer that predicts from this one; null for the top
    uint8_t isLowest = {};
    uint32_t maxFrameNum = {};
    uint32_t tMode = {};
    uint32_t meMethod = {};
    uint32_t hmeNumLyrs = {};

    // Buffers of RuxH264EncLayerBuffersConstruct, by the links: without an upper layer two full
    // pictures; with one a residual picture and an inter-layer intra picture, plus a full picture
    // when there is also a lower layer.
    RuxH264Picture* pictures[2] = {};
    RuxH264Picture* resPicture = {};
    RuxH264Picture* intraPicture = {};
    RuxH264MbInfo* mbs = {};
    RuxH264MbAnalysis* mbAnalysis = {};
    uint8_t* availability = {};  // the template, picture borders only
    uint8_t* mbAvailable = {};   // copied from the template for every picture
    uint8_t* sliceStarts = {};   // cleared for every picture
    RuxFrameList* frameList = {};
    int16_t (*mvLimitX)[2] = {};  // per macroblock column: min, max horizontal, quarter samples
    int16_t (*mvLimitY)[2] = {};  // per row: vertical
    int16_t (*mvLimitXFull)[2] = {};
    int16_t (*mvLimitYFull)[2] = {};
    uint8_t* boundaryMap = {};  // zeroed
    uint8_t* mbFlags = {};      // zeroed
    // Intra refresh, lowest layer only.
    uint32_t intraRefreshCycle = {};
    uint32_t intraRefreshCounter = {};
    uint8_t* intraRefreshFlags = {};
};
