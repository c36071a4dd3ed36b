#pragma once
// The encoder module's start-up. RuxH264EncoderInitialize switches on, in order, Utils, Log, Os,
// the video-common module, the H.264 codec-common module and this module's own step, reference
// counted like every SDK module; RuxH264EncoderUninitialize undoes one initialisation. The own step
// registers the four log categories (once per process: the identifiers survive a rebuilt log) and
// picks the rounded byte-average kernel of motion estimation for this processor. Nothing of it is
// undone by uninitialisation.
//
// The kernel is written only during initialisation, before any encoder runs, and read without a
// lock afterwards.

#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxTypes.h"

// -1 until registered.
extern RuxLogCategory g_ruxH264S0RateControlLogCategory;
extern RuxLogCategory g_ruxH264EncoderStsLogCategory;
extern RuxLogCategory g_ruxH264EncoderSettingsLogCategory;
extern RuxLogCategory g_ruxH264EncoderAppSharingLogCategory;

bool RuxH264EncoderInitialize(void);
void RuxH264EncoderUninitialize(void);

// The processor facts the own step reads.
struct RuxH264EncoderCpu
{
    bool sse2;
};

// The own step with the given processor facts: registers the categories and selects the kernel.
// Always true.
bool RuxH264EncoderInitializeSelf_(const RuxH264EncoderCpu* cpu);

// dst[i] = (a[i] + b[i] + 1) >> 1 for i < count: a quarter-sample prediction from two planes.
typedef void (*RuxH264MeAverageFn)(uint8_t* dst, const uint8_t* a, const uint8_t* b,
                                   uint32_t count);
void RuxH264MeAveragePlain(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t count);
void RuxH264MeAverageSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t count);
// The form selected at initialisation (the plain one before).
extern RuxH264MeAverageFn g_ruxH264MeAverage;

// Test seam: the module's initialisation table.
const RuxInitTable* RuxH264EncoderGetInitTableForTest(size_t* count);
