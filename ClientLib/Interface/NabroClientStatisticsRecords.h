#pragma once
// The records of the call statistics requests, shared by the client core that fills them and the
// desktop program that reads them. Laid out with natural alignment; the asserts pin the sizes the
// requests check.

#include <stdint.h>

// One remote participant's receive statistics (GET_PARTICIPANT_STATISTICS_AT,
// GET_PARTICIPANT_STATISTICS_LIST and the private GET_PARTICIPANT_STATISTIC_AT). The texts are
// NUL-terminated and cut to their fields.
struct NabroClientParticipantStatistics
{
    char uri[257];
    char name[128];              // the display name
    int32_t videoResolution[4];  // 0, 0, width, height
    uint32_t videoKbps;
    uint32_t audioKbps;
    uint32_t firs;
    uint32_t nacks;
    uint32_t receivedFrameRate;
    uint32_t decodedFrameRate;
    uint32_t displayedFrameRate;
};

// GET_PARTICIPANT_STATISTICS_AT's record: the index the caller asks for, the success byte the
// dispatcher writes (1 when answered), then the participant's statistics.
struct NabroClientParticipantStatisticsAt
{
    uint32_t index;
    uint8_t success;
    NabroClientParticipantStatistics statistics;
};

static_assert(sizeof(NabroClientParticipantStatistics) == 432);
static_assert(sizeof(NabroClientParticipantStatisticsAt) == 440);
