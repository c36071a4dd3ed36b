#pragma once
// The RTCP session's interval arithmetic, for its tests. Callers hold the session's mutex.

#include "RuxRtcpSession.h"

namespace rux::rtcp
{
// The randomisation-free feedback interval: the average transmission in bits over the session
// bandwidth; 0 before the first transmission.
RuxTime GetRtcpInterval(RuxRtcpSession* session);
}  // namespace rux::rtcp
