#pragma once
// RuxBandwidthReallocation: divides the send bandwidth available to a media session among its
// source types (0 video, 1 audio, 2 application data; 3 and 4 get no share of their own). Audio
// is served first at a fixed operating point, video and data share the rest, with the data share
// growing with the delay in the data queue, and video is throttled while its own queue delay
// grows. A run sets each type's shaper-slot allocation, its target encode bit rate (which the
// session then divides among the type's senders) and the RTCP session bandwidth of each media
// connection, and logs a table of its figures at most every 500 ms.
//
// The session runs it from its 100 ms reallocation timer (started once the remote connections
// are applied), after ABA feedback, on every start and stop of a local source and on every change
// of the maximum send bandwidth.
//
// Threads: a run happens on whichever thread triggers it (the timer's loop thread, the RTCP
// receive thread, the owner's threads); the runs of one session are serialised by the state's
// run lock, which no other code takes while holding a session lock. The last data delay is read
// and written only under it; the per-type targets only under the session's senders lock.
//
// Log category "RuxClientBw".

#include <cstdint>

#include "RuxMutex.h"
#include "RuxTimer.h"

struct RuxClientMediaSession;

#define RUX_BANDWIDTH_REALLOCATION_TYPES 5

// The session's part of the reallocation and of the division among senders.
struct RuxBandwidthReallocationState
{
    RuxTimer timer;          // 100 ms, started when the remote connections are applied
    RuxMutex runLock;        // serialises the runs (recursive)
    uint64_t lastDataDelay;  // ms; under runLock
    uint32_t lastTargets[RUX_BANDWIDTH_REALLOCATION_TYPES];  // under the senders lock
};

// One run for the session (see above). Does nothing when no bandwidth is available (logged at
// INFO) or when no video, audio or data source is started.
void RuxBandwidthReallocationCalculate(RuxClientMediaSession* session);
