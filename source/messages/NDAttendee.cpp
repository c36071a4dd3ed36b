/*
 * Copies and orders participant records, with the copy constructor and the assignment each naming
 * the fields by hand because QObject itself cannot be copied, so a field added to the class must
 * be added to both or copies lose it.
 */
#include "NDAttendee.h"

NDAttendee::NDAttendee(QObject* parent) : QObject(parent) {}

NDAttendee::NDAttendee(const NDAttendee& other)
    : QObject(nullptr),
      displayName(other.displayName),
      participantId(other.participantId),
      uri(other.uri),
      canDoFecc(other.canDoFecc),
      pinned(other.pinned),
      hasLeftTheCall(other.hasLeftTheCall),
      privateChatWindow(other.privateChatWindow),
      pendingMessages(other.pendingMessages),
      chatAllowed(other.chatAllowed),
      chatLockedByLecture(other.chatLockedByLecture),
      guest(other.guest)
{
}

// Replaces the record's fields only; the target keeps its own QObject parent and connections.
NDAttendee& NDAttendee::operator=(const NDAttendee& other)
{
    if (this == &other)
        return *this;
    displayName = other.displayName;
    participantId = other.participantId;
    uri = other.uri;
    canDoFecc = other.canDoFecc;
    pinned = other.pinned;
    hasLeftTheCall = other.hasLeftTheCall;
    privateChatWindow = other.privateChatWindow;
    pendingMessages = other.pendingMessages;
    chatAllowed = other.chatAllowed;
    chatLockedByLecture = other.chatLockedByLecture;
    guest = other.guest;
    return *this;
}

NDAttendee::~NDAttendee() = default;

bool NDAttendee::operator<(const NDAttendee& other) const
{
    // Equal names give false both ways, whatever the URIs.
    return QString::compare(displayName, other.displayName, Qt::CaseSensitive) < 0;
}
