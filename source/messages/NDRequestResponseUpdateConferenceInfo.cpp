/*
 * Fixes the type to 1022; the payload starts from the header's defaults.
 */
#include "NDRequestResponseUpdateConferenceInfo.h"

NDRequestResponseUpdateConferenceInfo::NDRequestResponseUpdateConferenceInfo()
    : NDRequestResponse(ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO)
{
}
