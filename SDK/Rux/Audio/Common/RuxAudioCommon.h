#pragma once
// The audio common module: the audio processing objects of this folder (sample-rate converter,
// block levels and sample scaling, fixed-point helpers, and the objects built on them).
//
// Start-up: RuxAudioCommonInitialize switches on Utils, Os and this module's log categories, in
// that order, reference counted like every SDK module; every user initialises it once before use
// and uninitialises it once when done. The categories are registered once per process and stay
// registered (their handles are -1 until then; a category that cannot be registered keeps -1 and
// its messages go to the log's unknown category).

#include "RuxLog.h"
#include "RuxTypes.h"

extern RuxLogCategory g_ruxAudioLogCategory;
extern RuxLogCategory g_ruxAudioBufferLogCategory;
extern RuxLogCategory g_ruxAudioAecLogCategory;
extern RuxLogCategory g_ruxAudioOldAgcLogCategory;
extern RuxLogCategory g_ruxAudioAutoGainLogCategory;
extern RuxLogCategory g_ruxAudioRecordingLogCategory;
extern RuxLogCategory g_ruxAudioUtilsLogCategory;
extern RuxLogCategory g_ruxAudioBgnTrackerLogCategory;
extern RuxLogCategory g_ruxAudioRfftLogCategory;

bool RuxAudioCommonInitialize(void);
void RuxAudioCommonUninitialize(void);
// Registers every category whose handle is still -1, in the module's order; always true.
bool RuxAudioCommonRegisterLogCategories(void);
