#include "NDRequestResponseGetAttendeesList.h"

NDRequestResponseGetAttendeesList::NDRequestResponseGetAttendeesList()
    : NDRequestResponse(ND_REQUEST_TYPE_GET_ATTENDEE_LIST)
{
}

int NDRequestResponseGetAttendeesList::GetLocalAttendeeIndex() const
{
    if (!IsInCall() || searchUri.isEmpty())
        return -1;
    for (qsizetype i = 0; i < attendees.size(); ++i)
    {
        if (attendees[i].GetUri().startsWith(searchUri, Qt::CaseSensitive))
            return static_cast<int>(i);
    }
    return -1;
}
