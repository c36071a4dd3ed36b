#pragma once
// The client bridge of the desktop tests: a thread object on a thread of its own ("ND-NC
// Plug-In") with the bridge's signals and request slot. It keeps every request it receives, with
// the thread it arrived on, and owns them until a test takes them; the test emits any of the
// bridge's signals from the bridge's thread.

#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QThread>
#include <functional>
#include <vector>

class NDRequestResponse;
class QWidget;

class NDRecordingBridge : public QThread
{
    Q_OBJECT

public:
    struct Received
    {
        NDRequestResponse* request;
        QString threadName;
    };
    // One RegisterCallWindow call: the video area (null once it is gone), its geometry then, and
    // the thread that called.
    struct Registration
    {
        QPointer<QWidget> window;
        QWidget* address;
        QRect geometry;
        QString threadName;
    };

    // Started, and living in its own thread, when the constructor returns.
    NDRecordingBridge();
    // The thread has ended (the controller asks it to); frees what no test took.
    ~NDRecordingBridge() override;

    // Runs the function on the bridge's thread and returns once it has run.
    void RunOnBridgeThread(const std::function<void()>& function);
    // Queues the function to the bridge's thread and returns at once (for the signals the
    // controller connects blocking: the GUI thread must be free to handle them).
    void PostOnBridgeThread(const std::function<void()>& function);
    std::vector<Registration> Registrations() const;
    // What arrived so far, in order; the bridge keeps owning it.
    std::vector<Received> Requests() const;
    // Waits (running the calling thread's events) until at least count requests have arrived.
    bool WaitForRequests(size_t count, int timeoutMs = 5000) const;
    // Hands the received requests over to the caller.
    std::vector<NDRequestResponse*> TakeRequests();
    // Whether something is connected to the signal of that signature ("ConferenceForming(int)").
    bool IsConnected(const char* signal) const;

Q_SIGNALS:
    void SendPlugInResponse(NDRequestResponse* response);
    void SendPlugInRequest(NDRequestResponse* request);
    void KeyPressedOnVideoRenderWindow();
    void RetainLoggedEntityID(QString entityID);
    void SignedOut();
    void OnPreDirectCallingJoiningOrInvitingComplete();
    void ConferenceForming(int numSteps);
    void ConferenceProgressing();
    void ConferenceActive(QString conferenceIndication, bool canControlMeeting);
    void ConferenceEnded(bool deliberateHangupByOtherParty);
    void IdleCallState();
    void ServerSignOut();

public Q_SLOTS:
    void OnIncomingRequest(NDRequestResponse* request);
    // Called directly on the GUI thread, as the controller does with every bridge; records the
    // call and says the window was taken.
    bool RegisterCallWindow(QWidget* window, QRect geometry);

private:
    mutable QMutex mutex;
    std::vector<Received> received;
    std::vector<Registration> registrations;
};
