#pragma once
// The RTP module: its reference-counted initialisation, its four log categories, the RTP source
// identifier value type and the static payload-type table.
//
// RuxRtpInitialize runs, in order: Utils, Os, Transport, Stun, Ice, then registers "RuxRtp",
// "RuxRtcp", "RuxRtcpFeedback" and "RuxRtpNack" (a registration that fails fails the module).
// RuxRtpUninitialize undoes the modules backwards at the last uninitialisation; the categories stay
// registered with the log. Initialisation runs on one thread at a time.

#include "RuxLog.h"
#include "RuxTypes.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

bool RuxRtpInitialize(void);
void RuxRtpUninitialize(void);

// Categories of the RTP and RTCP code; -1 before the first initialisation.
RuxLogCategory RuxRtpGetLogCategory(void);           // "RuxRtp"
RuxLogCategory RuxRtcpGetLogCategory(void);          // "RuxRtcp"
RuxLogCategory RuxRtcpFeedbackGetLogCategory(void);  // "RuxRtcpFeedback"
RuxLogCategory RuxRtpNackGetLogCategory(void);       // "RuxRtpNack"

// The payload type of the first static RFC 3551 row whose encoding name equals name ignoring case,
// with that clock rate and channel count (0 counts as 1); -1 when none matches.
int32_t RuxRtpGetStaticPayloadType(const char* name, uint32_t clockRate, uint32_t channels);

// ---- RuxRtpSourceId: an SSRC as a container element; its hash is the value ----
typedef uint32_t RuxRtpSourceId;

inline RuxRtpSourceId* RuxRtpSourceIdConstruct(RuxRtpSourceId* id)
{
    *id = 0;
    return id;
}
inline RuxRtpSourceId* RuxRtpSourceIdConstructCopy(RuxRtpSourceId* d, const RuxRtpSourceId* s)
{
    *d = *s;
    return d;
}
inline RuxRtpSourceId* RuxRtpSourceIdAssign(RuxRtpSourceId* d, const RuxRtpSourceId* s)
{
    *d = *s;
    return d;
}
inline void RuxRtpSourceIdDestruct(RuxRtpSourceId*) {}
inline bool RuxRtpSourceIdSwap(RuxRtpSourceId* a, RuxRtpSourceId* b)
{
    const RuxRtpSourceId t = *a;
    *a = *b;
    *b = t;
    return true;
}
inline bool RuxRtpSourceIdEqual(const RuxRtpSourceId* a, const RuxRtpSourceId* b)
{
    return *a == *b;
}
inline bool RuxRtpSourceIdLess(const RuxRtpSourceId* a, const RuxRtpSourceId* b)
{
    return *a < *b;
}
inline size_t RuxRtpSourceIdHash(const RuxRtpSourceId* id)
{
    return *id;
}

// RuxRtpSourceId is an unsigned 32-bit value, so the basic element contract applies.
RUX_VECTOR_INSTANCE(RuxRtpSourceId);
