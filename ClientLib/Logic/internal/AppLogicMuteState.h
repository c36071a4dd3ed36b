#pragma once
// The mute reports' record (out-events 1500-1504), sent by the device code and by the manager's
// server mute alike.

#include <stdint.h>

// The muted flag and a result, 0 here.
struct AppMuteStateRecord
{
    uint8_t muted;
    uint8_t reserved[3];
    uint32_t result;
};
static_assert(sizeof(AppMuteStateRecord) == 8);
