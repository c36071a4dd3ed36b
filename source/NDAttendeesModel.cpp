/*
 * Keeps its own copies of attendees in display order, with an index from URI to the stored element
 * for quick lookup. The index points into the list, so whatever changes the list must keep the two
 * in step. Pointers handed out end with Clear.
 */
#include "NDAttendeesModel.h"

NDAttendeesModel::NDAttendeesModel(QObject* /*creator*/) {}

NDAttendeesModel::~NDAttendeesModel() = default;

void NDAttendeesModel::AddAttendee(NDAttendee* attendee)
{
    if (attendee == nullptr || attendee->GetDisplayName().isEmpty())
        return;
    attendees.emplace_back(*attendee);
    // The stored copy is indexed, not the caller's object. For a repeated URI, lookup finds the
    // latest one added.
    index.insert(attendees.back().GetUri(), &attendees.back());
}

NDAttendee* NDAttendeesModel::GetAttendeePointerAt(int position)
{
    if (position < 0 || position >= GetCount())
        return nullptr;
    auto it = attendees.begin();
    std::advance(it, position);
    return &*it;
}

bool NDAttendeesModel::GetAttendeeAt(int position, NDAttendee* out)
{
    NDAttendee* stored = GetAttendeePointerAt(position);
    if (stored == nullptr || out == nullptr)
        return false;
    *out = *stored;
    return true;
}

NDAttendee* NDAttendeesModel::FindAttendeeByUri(const QString& uri)
{
    return index.value(uri, nullptr);
}

int NDAttendeesModel::GetCount()
{
    return static_cast<int>(attendees.size());
}

void NDAttendeesModel::Clear()
{
    index.clear();
    attendees.clear();
}

void NDAttendeesModel::Sort()
{
    // Splicing nodes keeps every element at its address.
    attendees.sort();
    index.clear();
    for (NDAttendee& attendee : attendees) index.insert(attendee.GetUri(), &attendee);
}
