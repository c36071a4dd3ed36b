/*
 * Drives a QStateMachine through pin, layout read and layout write, one bridge answer per step,
 * until the participant's camera can be controlled. An answer waits in the single hand-over slot
 * while a bridge signal triggers the transition; the entered handler then takes it out and sends
 * the next request. A time-out while preparing leads to the rollback state and on to idle, whereas
 * a clear during control ends in the clear state. Both roads unpin, write back the saved layout if
 * there is one, and send a control answer.
 */
#include "NDFeccFsm.h"

#include <QSignalTransition>
#include <QState>
#include <QStateMachine>
#include <QTimer>

#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponsePin.h"

namespace
{
QString NDFeccFsmAddress(const void* object)
{
    // Hexadecimal without a prefix; null prints as 0.
    return QString::number(reinterpret_cast<quintptr>(object), 16);
}

// The bridge reports every successful pin while the machine prepares, also its own unpin of the
// participant pinned before. Only the pin of the controlled participant moves the machine on;
// any other answer is dropped so that the machine keeps waiting (and times out if its own pin
// never comes).
class NDFeccFsmOwnPinTransition : public QSignalTransition
{
public:
    NDFeccFsmOwnPinTransition(NDFeccFsm* machine, NDNabroClientPlugIn* bridge)
        : QSignalTransition(bridge, &NDNabroClientPlugIn::FeccPinned), fsm(machine)
    {
    }

protected:
    bool eventTest(QEvent* event) override
    {
        // Other events, such as a time-out, can be tested against this transition too. Checking
        // sender and signal first keeps them from emptying the slot below.
        if (!QSignalTransition::eventTest(event))
            return false;
        const auto* pin = dynamic_cast<const NDRequestResponsePin*>(fsm->GetBridgeResponse());
        const auto* control = fsm->GetControlRequest();
        if (pin != nullptr && control != nullptr && pin->GetPinAction() == 0 &&
            pin->GetAttendeeUri() == control->GetAttendeeUri())
            return true;
        // Frees the rejected answer as well as emptying the slot. With u1 to be controlled, a pin
        // of u2 ends here, and so does an answer with action 1 for u1.
        fsm->SetBridgeResponse(nullptr);
        return false;
    }

private:
    NDFeccFsm* fsm;
};
}  // namespace

NDFeccFsm::NDFeccFsm(NDNabroClientPlugIn* bridge, NDRequestResponse* request) : QObject(nullptr)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" constructor NDFeccFsm"));
    this->bridge = bridge;
    if (request == nullptr)
        return;
    // The machine's own copy, from which its later answers are built. The two casts are tested
    // separately, so a request that carries just attendee data still supplies its URI.
    controlRequest.reset(new NDRequestResponseAttendeeFeccControl());
    if (const auto* given = dynamic_cast<const NDRequestResponseAttendeeFeccControl*>(request))
        controlRequest->SetControl(given->GetControl());
    if (const auto* given = dynamic_cast<const NDRequestResponseAttendeeData*>(request))
        controlRequest->SetAttendeeUri(given->GetAttendeeUri());
    InitializeFeccFsms();
}

NDFeccFsm::~NDFeccFsm()
{
    delete bridgeResponse;
}

void NDFeccFsm::InitializeFeccFsms()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" InitializeFeccFsms"));
    machine.reset(new QStateMachine());
    idle.reset(new QState());
    receivedControlRequest.reset(new QState());
    pinned.reset(new QState());
    knowsPreviousLayout.reset(new QState());
    controlling.reset(new QState());
    beginRollback.reset(new QState());
    receivedClearRequest.reset(new QState());

    idle->addTransition(bridge, &NDNabroClientPlugIn::FrontendRequestedFecc,
                        receivedControlRequest.data());
    // addTransition makes the state the owner of this transition, so no pointer to it is kept.
    auto* ownPin = new NDFeccFsmOwnPinTransition(this, bridge);
    ownPin->setTargetState(pinned.data());
    receivedControlRequest->addTransition(ownPin);
    // The same signal leads out of all three waiting states, because one timer covers the whole
    // preparation.
    receivedControlRequest->addTransition(this, &NDFeccFsm::FeccTimeOut, beginRollback.data());
    pinned->addTransition(bridge, &NDNabroClientPlugIn::FeccGotLayout, knowsPreviousLayout.data());
    pinned->addTransition(this, &NDFeccFsm::FeccTimeOut, beginRollback.data());
    knowsPreviousLayout->addTransition(bridge, &NDNabroClientPlugIn::FeccSetLayout,
                                       controlling.data());
    knowsPreviousLayout->addTransition(this, &NDFeccFsm::FeccTimeOut, beginRollback.data());
    controlling->addTransition(bridge, &NDNabroClientPlugIn::FrontendRequestedClearFecc,
                               receivedClearRequest.data());
    controlling->addTransition(this, &NDFeccFsm::FeccSentClear, receivedClearRequest.data());
    beginRollback->addTransition(this, &NDFeccFsm::FeccSentClear, idle.data());

    // addState makes the machine the parent of each state, while the shared pointers own them too.
    // Members are destroyed in reverse order of declaration, so the states go before the machine;
    // declaring the machine after them would delete them twice.
    for (QState* state :
         {idle.data(), receivedControlRequest.data(), pinned.data(), knowsPreviousLayout.data(),
          controlling.data(), beginRollback.data(), receivedClearRequest.data()})
        machine->addState(state);
    // Creating the object is itself the request, so the machine starts by pinning rather than in
    // idle.
    machine->setInitialState(receivedControlRequest.data());

    connect(idle.data(), &QState::entered, this, &NDFeccFsm::OnEnteredFeccIdle);
    connect(receivedControlRequest.data(), &QState::entered, this,
            &NDFeccFsm::OnEnteredFeccReceivedControlRequest);
    connect(pinned.data(), &QState::entered, this, &NDFeccFsm::OnEnteredFeccPinned);
    connect(knowsPreviousLayout.data(), &QState::entered, this,
            &NDFeccFsm::OnEnteredFeccKnowsPreviousLayout);
    connect(controlling.data(), &QState::entered, this, &NDFeccFsm::OnEnteredFeccControlling);
    connect(beginRollback.data(), &QState::entered, this, &NDFeccFsm::OnEnteredFeccBeginRollback);
    connect(receivedClearRequest.data(), &QState::entered, this,
            &NDFeccFsm::OnEnteredFeccReceivedClearRequest);

    savedLayout.reset();
    timer.reset();
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" fsm started"));
    // start() takes effect from the event loop: the first state is entered, and the pin sent,
    // after the constructor has returned.
    machine->start();
}

bool NDFeccFsm::IsBusy() const
{
    if (!machine)
        return false;
    const auto active = machine->configuration();
    // Right after start() the configuration is still empty, holds none of these three states and
    // so counts as busy. Rollback is busy as well, until FeccSentClear brings the machine to idle.
    return !active.contains(idle.data()) && !active.contains(controlling.data()) &&
           !active.contains(receivedClearRequest.data());
}

void NDFeccFsm::SetBridgeResponse(NDRequestResponse* response)
{
    // Handing in the object already held must not free it, or the slot would keep a dangling
    // pointer.
    if (bridgeResponse != response)
        delete bridgeResponse;
    bridgeResponse = response;
}

NDRequestResponse* NDFeccFsm::TakeBridgeResponse()
{
    NDRequestResponse* taken = bridgeResponse;
    // Emptying the slot passes ownership to the caller; otherwise the destructor would delete the
    // object a second time.
    bridgeResponse = nullptr;
    return taken;
}

NDRequestResponseConferenceLayout* NDFeccFsm::CreateSavedLayout()
{
    savedLayout.reset(new NDRequestResponseConferenceLayout());
    return savedLayout.data();
}

void NDFeccFsm::ClearSavedLayout()
{
    savedLayout.reset();
}

NDRequestResponseConferenceLayout* NDFeccFsm::GetSavedLayout() const
{
    return savedLayout.data();
}

NDRequestResponseAttendeeFeccControl* NDFeccFsm::GetControlRequest() const
{
    return controlRequest.data();
}

void NDFeccFsm::SendControlResponse(NDRequestResponse* control)
{
    const auto* given = dynamic_cast<const NDRequestResponseAttendeeFeccControl*>(control);
    if (given == nullptr)
        return;
    // Sends a copy, because controlRequest stays with the machine and gets a new status when
    // control is cleared.
    bridge->SendResponseFromHelper(new NDRequestResponseAttendeeFeccControl(given));
}

void NDFeccFsm::OnEnteredFeccIdle() {}

void NDFeccFsm::OnEnteredFeccReceivedControlRequest()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" OnEnteredFeccReceivedControlRequest"));
    auto* pin = new NDRequestResponsePin();
    pin->SetPinAction(0);
    pin->SetAttendeeUri(controlRequest->GetAttendeeUri());
    savedLayout.reset();
    bridge->HandleAttendeePinInternal(pin);
    timer.reset(new QTimer(this));
    // Armed once and not restarted between states: with 250 ms, the answers to pin, read and write
    // must all arrive within that one span.
    timer->setInterval(bridge->Timings().feccControlMs);
    timer->setSingleShot(true);
    connect(timer.data(), &QTimer::timeout, this, &NDFeccFsm::OnFeccTimerExpired);
    timer->start();
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" completed OnEnteredFeccReceivedControlRequest! (%1)")
                             .arg(NDFeccFsmAddress(pin)));
    delete pin;
}

void NDFeccFsm::OnEnteredFeccPinned()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" OnEnteredFeccPinned"));
    // The transition has already checked the pin answer, so nothing more is read from it.
    delete TakeBridgeResponse();
    auto* read = new NDRequestResponseConferenceLayout();
    read->SetLayoutOperation(4);
    // The bridge owns the read from here: it hands it back through the slot while we prepare.
    bridge->GetConferenceLayout(read);
}

void NDFeccFsm::OnEnteredFeccKnowsPreviousLayout()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" OnEnteredFeccKnowsPreviousLayout"));
    NDRequestResponse* taken = TakeBridgeResponse();
    // From here on a saved layout exists, even if the slot held no layout, so a later clear or
    // rollback writes it back. The copy must come before the narrowing: with a limit of 5 in
    // force, 5 is kept and 0 is written.
    NDRequestResponseConferenceLayout* saved = CreateSavedLayout();
    if (const auto* read = dynamic_cast<const NDRequestResponseConferenceLayout*>(taken))
    {
        saved->SetLayoutOperation(read->GetLayoutOperation());
        saved->SetParticipantLimit(read->GetParticipantLimit());
        saved->SetDisplayPreferred(read->GetDisplayPreferred());
    }
    delete taken;
    NDRequestResponseConferenceLayout narrow;
    narrow.SetParticipantLimit(0);
    narrow.SetLayoutOperation(2);
    bridge->SetConferenceLayout(&narrow);
}

void NDFeccFsm::OnEnteredFeccControlling()
{
    NDRequestResponse* applied = TakeBridgeResponse();
    // Formed before the delete because the log line comes after it.
    const QString appliedAddress = NDFeccFsmAddress(applied);
    delete applied;
    if (timer)
        timer->stop();
    // Preparation is over, so no time-out may follow; GetTimer() returns null from here on.
    timer.reset();
    controlRequest->SetStatus(1);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" completed OnEnteredFeccControlling! (%1) and (%2)")
                             .arg(appliedAddress, NDFeccFsmAddress(controlRequest.data())));
    SendControlResponse(controlRequest.data());
}

void NDFeccFsm::OnEnteredFeccBeginRollback()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("OnEnteredFeccBeginRollback"));
    auto* unpin = new NDRequestResponsePin();
    unpin->SetPinAction(1);
    unpin->SetAttendeeUri(controlRequest->GetAttendeeUri());
    bridge->HandleAttendeePinInternal(unpin);
    // Depends on where time ran out: while waiting for the pin or the read nothing was saved and
    // no layout is written; while waiting for the write the saved one goes back.
    if (savedLayout)
        bridge->SetConferenceLayout(savedLayout.data());
    if (controlRequest)
    {
        controlRequest->SetStatus(2);
        SendControlResponse(controlRequest.data());
    }
    // Emitted inside the entry handler, so the machine queues it and moves to idle once this entry
    // is finished.
    Q_EMIT FeccSentClear();
    ND_LOG(
        ND_LOG_DEBUG,
        QStringLiteral(" completed OnEnteredFeccBeginRollback! (%1)").arg(NDFeccFsmAddress(unpin)));
    delete unpin;
}

void NDFeccFsm::OnEnteredFeccReceivedClearRequest()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("OnEnteredFeccReceivedClearRequest"));
    auto* unpin = new NDRequestResponsePin();
    unpin->SetPinAction(1);
    unpin->SetAttendeeUri(controlRequest->GetAttendeeUri());
    bridge->HandleAttendeePinInternal(unpin);
    if (savedLayout)
        bridge->SetConferenceLayout(savedLayout.data());
    if (controlRequest)
    {
        // The same status as when control began; a rollback answers with 2 instead.
        controlRequest->SetStatus(1);
        SendControlResponse(controlRequest.data());
    }
    // No transition leaves this state, so the signal does not move the machine on; further control
    // takes a new machine.
    Q_EMIT FeccSentClear();
    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" completed OnEnteredFeccReceivedClearRequest! (%1)")
                             .arg(NDFeccFsmAddress(unpin)));
    delete unpin;
}

void NDFeccFsm::OnFeccTimerExpired()
{
    // Turns the timer's expiry into the signal the waiting states listen to; in a state without
    // such a transition it has no effect.
    Q_EMIT FeccTimeOut();
}
