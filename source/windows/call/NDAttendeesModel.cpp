#include "NDAttendeesModel.h"

#include "NDLog.h"
#include "NDRequestResponsePin.h"

namespace
{
// A far-end camera status that no message class carries; treated as a hide.
constexpr int kFeccStatusType = 1035;
}  // namespace

NDAttendeesModel::NDAttendeesModel(QObject* /*creator*/) {}

NDAttendeesModel::~NDAttendeesModel() = default;

void NDAttendeesModel::AddAttendee(NDAttendee* attendee)
{
    if (attendee == nullptr || attendee->GetDisplayName().isEmpty())
        return;
    attendees.emplace_back(*attendee);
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

void NDAttendeesModel::UpdateAttendeeInfo(NDRequestResponseAttendeeData* response)
{
    if (response == nullptr)
        return;
    NDAttendee* attendee = FindAttendeeByUri(response->GetAttendeeUri());
    if (attendee == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("can't find attendee by uri"));
        return;
    }
    switch (response->GetRequestType())
    {
        case ND_REQUEST_TYPE_PIN:
            if (auto* pin = dynamic_cast<NDRequestResponsePin*>(response))
                attendee->SetPinned(pin->GetPinAction() == 0);
            break;
        case ND_REQUEST_TYPE_ATTENDEE_HIDE:
        case kFeccStatusType:
            attendee->SetCanDoFecc(false);
            break;
        default:
            break;
    }
}
