#include "NDRequestResponseConferenceLayout.h"

NDRequestResponseConferenceLayout::NDRequestResponseConferenceLayout()
    : NDRequestResponse(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT)
{
}

NDRequestResponseConferenceLayout::NDRequestResponseConferenceLayout(
    const NDRequestResponseConferenceLayout* other)
    : NDRequestResponse(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT),
      layoutOperation(other->layoutOperation),
      participantLimit(other->participantLimit),
      displayPreferred(other->displayPreferred)
{
}

NDConferenceLayoutChoice NDRequestResponseConferenceLayout::Choose(int operation, int messageLimit,
                                                                   int currentLimit,
                                                                   bool currentPreferred)
{
    switch (operation)
    {
        case 0:
            return {currentLimit, true};
        case 1:
            return {currentLimit, false};
        case 3:
            return {9, currentPreferred};
        default:
            return {messageLimit, currentPreferred};
    }
}
