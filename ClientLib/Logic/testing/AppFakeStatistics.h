#pragma once
// Stand-in of what the client core's statistics read of a call (AppLogicDefaultStatisticsMedia):
// every figure comes from a script the test sets; reads and writes of the script are locked, so
// the statistics thread may read while a test changes it.

#include <stdint.h>

#include <vector>

#include "AppLogicStatistics.h"

struct AppFakeStatisticsScript
{
    bool hasLocalParticipant = true;
    bool participantsBuilt = true;  // false: the participant list cannot be built
    std::vector<AppLogicRemoteFigures> participants;
    bool senderGiven = false;  // false: no local video source has sender statistics
    AppLogicSenderFigures sender{};
    bool videoGiven = false;  // false: the camera source does not run
    RuxAppCapturerVideoStatistics video{};
    uint32_t availableSend = 0, availableReceive = 0;  // bit/s
    uint32_t send[6] = {}, receive[6] = {};            // by media 0, 1, 2 and 5 (all)
    uint32_t shaper[2][2][3] = {};                     // [video, data][queue 1, 2][statistic]
    bool speakerGiven = false;
    std::vector<AppLogicActiveAudioSource> audioSources;
    bool shownBuilt = true;  // false: the renderer's shown list cannot be built
    std::vector<AppLogicRemoteFigures> shown;
    bool dockedShare = false, floatingShare = false;
};

void AppFakeStatisticsSet(const AppFakeStatisticsScript& script);
AppFakeStatisticsScript AppFakeStatisticsGet();
// Back to the default script.
void AppFakeStatisticsReset();
