#pragma once
// The participants the participants list shows: copies of the participants added, in the order
// added until Sort, and an index from URI to the stored copy. Two participants with one URI are
// both kept; the index, and with it the list, knows the later one.
//
// The copies live in node storage, so a pointer that the index or a lookup gave out stays valid
// while later participants are added; Clear and Sort rebuild the index. GUI thread only; no
// operation takes the model's mutex.

#include <QMap>
#include <QString>
#include <list>

#include "NDAttendee.h"
#include "NDModel.h"

class NDRequestResponseAttendeeData;

class NDAttendeesModel : public NDModel
{
    Q_OBJECT

public:
    // The creator is not used: the model has no Qt parent, its creator deletes it.
    explicit NDAttendeesModel(QObject* creator);
    ~NDAttendeesModel() override;

    // Stores a copy; a participant without a display name is dropped.
    void AddAttendee(NDAttendee* attendee);
    // False outside 0 to count - 1 (out untouched); otherwise assigns the stored participant.
    bool GetAttendeeAt(int index, NDAttendee* out);
    // The stored participant, or null outside the range.
    NDAttendee* GetAttendeePointerAt(int index);
    // The stored participant under exactly this URI, or null.
    NDAttendee* FindAttendeeByUri(const QString& uri);
    // In ascending URI order.
    const QMap<QString, NDAttendee*>& GetUriIndex() const { return index; }

    int GetCount() override;
    void Clear() override;
    // By display name (not stable); for a URI held twice the later element keeps the index.
    virtual void Sort();
    // An answer about one participant changes the stored copy of the participant with its URI:
    // a pin answer (1033) sets pinned for action 0 and clears it otherwise; a hide or connection
    // answer (1034) and 1035 clear can-do-FECC; other types change nothing.
    void UpdateAttendeeInfo(NDRequestResponseAttendeeData* response);

private:
    std::list<NDAttendee> attendees;
    QMap<QString, NDAttendee*> index;
};
