#pragma once
// Stands where the controller stands for the client bridge's tests: lives on the GUI thread, is
// connected to the bridge as the controller is (ConferenceForming and
// OnPreDirectCallingJoiningOrInvitingComplete blocking queued, the rest automatic), sends
// requests through its SendRequest signal into the bridge's OnIncomingRequest, and records every
// answer, notification, question and signal with its fields and the thread it arrived on. Each
// message is deleted after it is recorded. A latch can hold the GUI thread inside a slot.

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class NDNabroClientPlugIn;
class NDRequestResponse;

class NDControllerHarness : public QObject
{
    Q_OBJECT

public:
    struct Received
    {
        QString what;  // "response", "request" or the signal's name
        int type = 0;
        int requestId = 0;
        int status = 0;
        int errorCode = 0;
        bool answerTimeStamped = false;
        QString thread;
        QString text;  // a signal's text argument; an answer's participant URI
        // A signal's number argument; a lecture answer's notification.
        int number = 0;
        QString fields;  // what describe gave for a message
    };

    // Set before anything arrives: turns a message into a text of its fields, for the tests that
    // read more than the common ones.
    std::function<QString(const NDRequestResponse*)> describe;
    // Set before anything arrives: what it holds true for is kept alive, as the controller keeps
    // the answered login, until the harness ends (the bridge may write to it after answering).
    std::function<bool(const NDRequestResponse*)> keep;
    // Set before anything arrives: a message it returns true for has been handed on (to a window
    // of the test, which owns it from then on) once it is recorded.
    std::function<bool(NDRequestResponse*)> take;

    explicit NDControllerHarness(NDNabroClientPlugIn* bridge);
    // Delivers what the bridge posted here and this thread's loop did not reach, so that each
    // message is still deleted once (the posted calls would otherwise go with this object).
    ~NDControllerHarness() override;

    // Sends the request to the bridge (which owns it from then on).
    void Send(NDRequestResponse* request);
    std::vector<Received> ReceivedSoFar() const;
    // Runs the GUI thread's events until count things have arrived; false after the time-out.
    bool WaitFor(size_t count, int timeoutMs = 5000) const;
    // While held, the next slot waits until Release.
    void Hold() { held = true; }
    void Release() { held = false; }

    // A request object of the message class of the type (a plain NDRequestResponse for the types
    // whose handlers take the base class or that no handler takes).
    static NDRequestResponse* MakeRequest(int type);

Q_SIGNALS:
    void SendRequest(NDRequestResponse* request);

private:
    void Keep(Received received);
    void OnResponse(NDRequestResponse* response, const QString& what);

    mutable std::mutex mutex;
    std::vector<Received> received;
    std::atomic<bool> held{false};
    std::vector<NDRequestResponse*> kept;
};

// Runs the calling thread's events until the condition holds; false after the time-out.
bool NDBridgeTestWaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
