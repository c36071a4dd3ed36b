#include "NDRequestResponseConferenceStartStatus.h"

NDRequestResponseConferenceStartStatus::NDRequestResponseConferenceStartStatus()
    : NDRequestResponse(ND_REQUEST_TYPE_CONFERENCE_START_STATUS)
{
}

void NDRequestResponseConferenceStartStatus::SetMuted(int deviceType, bool muted)
{
    switch (deviceType)
    {
        case 3:
            mutedKind3 = muted;
            break;
        case 4:
            mutedKind4 = muted;
            break;
        case 5:
            mutedKind5 = muted;
            break;
        case 6:
            mutedKind6 = muted;
            break;
        case 7:
            mutedKind7 = muted;
            break;
        default:
            break;
    }
}
