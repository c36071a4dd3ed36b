#pragma once
// Test support of the controller's conference life: a controller over the recording bridge with
// the English catalogue, the bridge's signals sent from the bridge's thread, and the check that
// every message the test made is gone at the end.

#include <QTranslator>
#include <vector>

class NDController;
class NDRecordingBridge;
class NDRequestResponse;

class NDConferenceHarness
{
public:
    NDConferenceHarness();
    // Deletes the controller, runs the deferred deletions and checks the live message count.
    ~NDConferenceHarness();
    NDConferenceHarness(const NDConferenceHarness&) = delete;
    NDConferenceHarness& operator=(const NDConferenceHarness&) = delete;

    // Portal state 5 with a portal address.
    void SignIn();
    // Runs the GUI thread's queue, then the bridge's, then the GUI thread's again.
    void Settle();
    // The bridge's ConferenceForming, emitted from its thread without blocking the GUI thread
    // (the controller's connection is blocking). Returns whether the controller's joining window
    // existed when the emission returned on the bridge's thread, or false after 5 s.
    bool Forming(int numSteps);
    void Active(const QString& indication, bool canControlMeeting);
    void Ended(bool deliberateHangup);
    void IdleCallState();
    // Answers and events from the bridge.
    void Answer(NDRequestResponse* message);
    // Takes what the bridge received so far (the caller owns it).
    std::vector<NDRequestResponse*> Take();
    // Takes and frees it.
    void Drop();
    // Runs deferred deletions.
    static void RunDeferredDeletes();

    int liveBefore;
    QTranslator english;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller = nullptr;
};
