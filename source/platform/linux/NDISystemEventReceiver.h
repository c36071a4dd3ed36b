#pragma once
// Sleep and wake of the system, as a receiver hears of them. Nothing on Linux delivers these: the
// receiver's reaction is there for a source that would.

namespace NDISystemEventReceiverDefs
{
enum Notification
{
    GoingToSleep = 0,
    ResumingFromSleep = 1,
};
}  // namespace NDISystemEventReceiverDefs

class NDISystemEventReceiver
{
public:
    virtual ~NDISystemEventReceiver() = default;
    virtual void NDIEventNotification(NDISystemEventReceiverDefs::Notification notification) = 0;
};
