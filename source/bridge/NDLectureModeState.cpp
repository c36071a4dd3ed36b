/*
 * Runs lecture mode as a Qt state machine: entry handlers ask the bridge for the next step, and
 * signals of this class carry the machine from state to state. The constructor starts it; it then
 * reads and saves the layout, writes a participant limit and settles without a presenter. The
 * bridge reports back through the Notify methods and UpdatePresenter, which free what they are
 * handed and emit the matching signal. A signal counts only in a state that has a transition for
 * it, so one that comes too early or too late is dropped, not kept for later.
 */
#include "NDLectureModeState.h"

#include <QState>
#include <QStateMachine>

#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePreviewMode.h"

namespace
{
void NDLectureModeStateLog(const QString& text)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("... Lecture... : %1)").arg(text));
}
}  // namespace

NDLectureModeState::NDLectureModeState(NDNabroClientPlugIn* bridge, NDRequestResponse* request,
                                       QObject* parent)
    : QObject(parent), bridge(bridge)
{
    if (const auto* lecture = dynamic_cast<const NDRequestResponseLecture*>(request))
        presenter = lecture->GetPresenter();
    InitializeFsm();
}

NDLectureModeState::~NDLectureModeState() = default;

void NDLectureModeState::InitializeFsm()
{
    NDLectureModeStateLog(QStringLiteral(" InitializeFsm"));
    machine.reset(new QStateMachine());
    nonLecture.reset(new QState());
    beginTransitionToLecture.reset(new QState());
    gotRestoreSettings.reset(new QState());
    changedLayout.reset(new QState());
    inLectureNoPresenter.reset(new QState());
    inLectureWithPresenter.reset(new QState());
    beginTransitionToNonLecture.reset(new QState());
    end.reset(new QState());

    using Self = NDLectureModeState;
    // Each transition belongs to one source state. A reset, for example, is heard just in the two
    // lecture states, and end has no transition at all, so nothing leads out of it.
    nonLecture->addTransition(this, &Self::SigBeginTransitionToLecture,
                              beginTransitionToLecture.data());
    beginTransitionToLecture->addTransition(this, &Self::SigGotRestoreSettings,
                                            gotRestoreSettings.data());
    gotRestoreSettings->addTransition(this, &Self::SigChangedLayout, changedLayout.data());
    changedLayout->addTransition(this, &Self::SigInLectureNoPresenter, inLectureNoPresenter.data());
    inLectureNoPresenter->addTransition(this, &Self::SigBeginTransitionToNonLecture,
                                        beginTransitionToNonLecture.data());
    inLectureNoPresenter->addTransition(this, &Self::SigInLectureWithPresenter,
                                        inLectureWithPresenter.data());
    inLectureWithPresenter->addTransition(this, &Self::SigBeginTransitionToNonLecture,
                                          beginTransitionToNonLecture.data());
    inLectureWithPresenter->addTransition(this, &Self::SigInLectureNoPresenter,
                                          inLectureNoPresenter.data());
    beginTransitionToNonLecture->addTransition(this, &Self::SigEnd, end.data());

    // addState makes the machine the parent of states that the shared pointers own too. Members
    // are destroyed in reverse order of declaration, so the states go first and leave their
    // parent; with machine declared after them, each would be deleted twice.
    for (QState* state :
         {nonLecture.data(), beginTransitionToLecture.data(), gotRestoreSettings.data(),
          changedLayout.data(), inLectureNoPresenter.data(), inLectureWithPresenter.data(),
          beginTransitionToNonLecture.data(), end.data()})
        machine->addState(state);
    machine->setInitialState(nonLecture.data());

    connect(nonLecture.data(), &QState::entered, this, &Self::OnEnteredNonLecture);
    connect(beginTransitionToLecture.data(), &QState::entered, this,
            &Self::OnEnteredBeginTransitionToLecture);
    connect(gotRestoreSettings.data(), &QState::entered, this, &Self::OnEnteredGotRestoreSettings);
    connect(changedLayout.data(), &QState::entered, this, &Self::OnEnteredChangedLayout);
    connect(inLectureNoPresenter.data(), &QState::entered, this,
            &Self::OnEnteredInLectureNoPresenter);
    connect(inLectureWithPresenter.data(), &QState::entered, this,
            &Self::OnEnteredInLectureWithPresenter);
    connect(beginTransitionToNonLecture.data(), &QState::entered, this,
            &Self::OnEnteredBeginTransitionToNonLecture);
    connect(end.data(), &QState::entered, this, &Self::OnEnteredEnd);

    ND_LOG(ND_LOG_DEBUG, QStringLiteral(" fsm started"));
    // start() only queues the start: nonLecture is entered once the thread's event loop runs,
    // after the constructor has returned.
    machine->start();
}

// Names the four states that do not count as busy, so the rest do, and so does the empty
// configuration before the queued start has run.
bool NDLectureModeState::IsBusy() const
{
    const auto active = machine->configuration();
    return !active.contains(nonLecture.data()) && !active.contains(inLectureNoPresenter.data()) &&
           !active.contains(inLectureWithPresenter.data()) && !active.contains(end.data());
}

bool NDLectureModeState::IsWithPresenter() const
{
    return machine->configuration().contains(inLectureWithPresenter.data());
}

void NDLectureModeState::NotifyGotLayout(NDRequestResponseConferenceLayout* layout)
{
    NDLectureModeStateLog(QStringLiteral(" NotifyGotLayout"));
    // Without a layout the saved values stay as they were, 0 and 0 at first, and the machine still
    // moves on.
    if (layout != nullptr)
    {
        savedParticipantLimit = layout->GetParticipantLimit();
        savedDisplayPreferred = layout->GetDisplayPreferred() ? 1 : 0;
    }
    delete layout;
    Q_EMIT SigGotRestoreSettings();
}

// SigChangedLayout has a transition just in gotRestoreSettings. A copy of the restoring write that
// comes back on the way out of lecture mode is therefore freed here without moving the machine.
void NDLectureModeState::NotifyLayoutSet(NDRequestResponse* request)
{
    NDLectureModeStateLog(QStringLiteral(" NotifyLayoutSet"));
    delete request;
    Q_EMIT SigChangedLayout();
}

void NDLectureModeState::NotifyReset(NDRequestResponse* request)
{
    NDLectureModeStateLog(QStringLiteral(" notification to reset lecture mode"));
    delete request;
    Q_EMIT SigBeginTransitionToNonLecture();
}

// Compares the new presenter with the current state. From none to one asks for limit 1, from one
// to none for limit 0; a change from one name to another stores just the name. A request that is
// null or of another class counts as no presenter.
void NDLectureModeState::UpdatePresenter(NDRequestResponse* request)
{
    NDLectureModeStateLog(QStringLiteral(" UpdatePresenter"));
    const auto* lecture = dynamic_cast<const NDRequestResponseLecture*>(request);
    presenter = lecture != nullptr ? lecture->GetPresenter() : QString();
    const bool withPresenter = IsWithPresenter();
    if (presenter.isEmpty() && withPresenter)
    {
        // Asked for before the signal, because the emit may enter the next state before it
        // returns, and that state's handler sends requests of its own.
        RequestParticipantLimit(0);
        Q_EMIT SigInLectureNoPresenter();
    }
    else if (!presenter.isEmpty() && !withPresenter)
    {
        RequestParticipantLimit(1);
        Q_EMIT SigInLectureWithPresenter();
    }
    delete request;
}

void NDLectureModeState::RequestParticipantLimit(int limit)
{
    NDLectureModeStateLog(QStringLiteral(" RequestParticipantLimit"));
    // The bridge hands a busy machine a copy of its own; the request stays ours in every state.
    NDRequestResponseConferenceLayout layout;
    layout.SetParticipantLimit(limit);
    layout.SetLayoutOperation(2);
    bridge->SetConferenceLayout(&layout);
}

void NDLectureModeState::RequestPreviewMode(bool on)
{
    NDLectureModeStateLog(QStringLiteral(" RequestPreviewMode"));
    auto* preview = new NDRequestResponsePreviewMode();
    preview->SetPreviewMode(on ? 2 : 0);
    bridge->SetPreviewMode(preview);
}

void NDLectureModeState::OnEnteredNonLecture()
{
    NDLectureModeStateLog(QStringLiteral(" OnEnteredNonLecture"));
    // Emitted while the machine is still entering this state; it queues the event and takes the
    // transition when the entry is done.
    Q_EMIT SigBeginTransitionToLecture();
}

void NDLectureModeState::OnEnteredBeginTransitionToLecture()
{
    NDLectureModeStateLog(QStringLiteral(" OnEnteredBeginTransitionToLecture"));
    auto* read = new NDRequestResponseConferenceLayout();
    read->SetLayoutOperation(4);
    // The bridge answers the read to the windows or hands it to a preparing camera control.
    bridge->GetConferenceLayout(read);
}

void NDLectureModeState::OnEnteredGotRestoreSettings()
{
    NDLectureModeStateLog(QStringLiteral(" OnEnteredGotRestoreSettings"));
    RequestParticipantLimit(presenter.isEmpty() ? 0 : 1);
}

// Goes to the state without a presenter even if the constructor was given one; a later
// UpdatePresenter naming one makes the last move.
void NDLectureModeState::OnEnteredChangedLayout()
{
    NDLectureModeStateLog(QStringLiteral(" OnEnteredChangedLayout"));
    Q_EMIT SigInLectureNoPresenter();
}

// Also entered when a presenter leaves, so Listen and the preview request are then sent again.
void NDLectureModeState::OnEnteredInLectureNoPresenter()
{
    NDLectureModeStateLog(QStringLiteral(" OnEnteredInLectureNoPresenter"));
    bridge->LectureModeResponse(NDRequestResponseLectureDefs::Listen);
    RequestPreviewMode(false);
}

// Nothing to request here: UpdatePresenter asked for limit 1 before it emitted the signal.
void NDLectureModeState::OnEnteredInLectureWithPresenter()
{
    NDLectureModeStateLog(QStringLiteral(" OnEnteredInLectureWithPresenter"));
}

void NDLectureModeState::OnEnteredBeginTransitionToNonLecture()
{
    NDLectureModeStateLog(QStringLiteral(" OnEnteredBeginTransitionToNonLecture"));
    auto* unpin = new NDRequestResponsePin();
    unpin->SetPinAction(1);
    unpin->SetAttendeeUri(presenter);
    bridge->HandleAttendeePinInternal(unpin);
    delete unpin;
    NDRequestResponseConferenceLayout restore;
    restore.SetParticipantLimit(savedParticipantLimit);
    restore.SetDisplayPreferred(savedDisplayPreferred != 0);
    restore.SetLayoutOperation(2);
    bridge->SetConferenceLayout(&restore);
    Q_EMIT SigEnd();
}

void NDLectureModeState::OnEnteredEnd()
{
    NDLectureModeStateLog(QStringLiteral(" OnEnteredEnd"));
    bridge->LectureModeResponse(NDRequestResponseLectureDefs::Stop);
}
