/*
 * Stores the count as given, without a range, under type 1070.
 */
#include "NDRequestResponseVisibleStreams.h"

NDRequestResponseVisibleStreams::NDRequestResponseVisibleStreams(int count)
    : NDRequestResponse(ND_REQUEST_TYPE_VISIBLE_STREAMS), count(count)
{
}
