#pragma once
// The participants of the current conference (list source 0) or of a room (any other source,
// answered from the portal's participant search). The bridge appends one copied participant per
// participant; for a current-conference list it also sets the search URI, the prefix by which
// the local participant's URI is known.

#include <QList>
#include <QString>

#include "NDAttendee.h"
#include "NDRequestResponse.h"

class NDRequestResponseGetAttendeesList : public NDRequestResponse
{
public:
    NDRequestResponseGetAttendeesList();

    // The list the bridge appends to.
    QList<NDAttendee>& GetAttendees() { return attendees; }
    QString GetRoomEntityId() const { return roomEntityId; }
    void SetRoomEntityId(const QString& value) { roomEntityId = value; }
    int GetListSource() const { return listSource; }
    void SetListSource(int value) { listSource = value; }
    bool IsInCall() const { return listSource == 0; }
    int GetMaxResults() const { return maxResults; }
    void SetMaxResults(int value) { maxResults = value; }
    // "scip:" + the local participant's identifier + ";".
    QString GetSearchUri() const { return searchUri; }
    void SetSearchUri(const QString& value) { searchUri = value; }
    int GetStartIndex() const { return startIndex; }
    void SetStartIndex(int value) { startIndex = value; }

    // The index of the first attendee whose URI begins with the search URI (case-sensitive): the
    // local participant of a current-conference list. -1 when none does, for a room list, and
    // while no search URI is set (an empty prefix would make anyone local).
    int GetLocalAttendeeIndex() const;

private:
    QList<NDAttendee> attendees;
    QString roomEntityId;
    int listSource = 0;
    int maxResults = 0;
    QString searchUri;
    int startIndex = 0;
};
