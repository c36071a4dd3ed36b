#include "NDConferenceTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <atomic>
#include <memory>

#include "NDController.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDTestPath.h"

NDConferenceHarness::NDConferenceHarness() : liveBefore(NDRequestResponseLiveCount())
{
    EXPECT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    controller = new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; });
}

NDConferenceHarness::~NDConferenceHarness()
{
    delete controller;
    RunDeferredDeletes();
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}

void NDConferenceHarness::SignIn()
{
    controller->SetLoggedPortal(QStringLiteral("https://portal.example"));
    controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    // Signing in asks for the first contacts: not what the tests look at.
    Drop();
}

void NDConferenceHarness::Settle()
{
    QCoreApplication::processEvents();
    bridge->RunOnBridgeThread([] {});
    QCoreApplication::processEvents();
}

bool NDConferenceHarness::Forming(int numSteps)
{
    auto done = std::make_shared<std::atomic<int>>(0);
    NDController* target = controller;
    NDRecordingBridge* from = bridge;
    bridge->PostOnBridgeThread(
        [from, target, numSteps, done]
        {
            emit from->ConferenceForming(numSteps);
            // The connection is blocking: the GUI thread has run the slot by now.
            done->store(target->GetJoiningWindow() != nullptr ? 1 : 2);
        });
    QDeadlineTimer deadline(5000);
    while (done->load() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return done->load() == 1;
}

void NDConferenceHarness::Active(const QString& indication, bool canControlMeeting)
{
    bridge->RunOnBridgeThread([this, indication, canControlMeeting]
                              { emit bridge->ConferenceActive(indication, canControlMeeting); });
    Settle();
}

void NDConferenceHarness::Ended(bool deliberateHangup)
{
    bridge->RunOnBridgeThread([this, deliberateHangup]
                              { emit bridge->ConferenceEnded(deliberateHangup); });
    Settle();
}

void NDConferenceHarness::IdleCallState()
{
    bridge->RunOnBridgeThread([this] { emit bridge->IdleCallState(); });
    Settle();
}

void NDConferenceHarness::Answer(NDRequestResponse* message)
{
    bridge->RunOnBridgeThread([this, message] { emit bridge->SendPlugInResponse(message); });
    Settle();
}

std::vector<NDRequestResponse*> NDConferenceHarness::Take()
{
    Settle();
    return bridge->TakeRequests();
}

void NDConferenceHarness::Drop()
{
    for (NDRequestResponse* request : Take()) delete request;
}

void NDConferenceHarness::RunDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
