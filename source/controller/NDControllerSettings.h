#pragma once
// The settings controller: carries every configuration request of the desktop from the GUI thread
// to the client bridge on a thread of its own, one at a time and in arrival order, and keeps a copy
// of the last known configuration so that every value that changes is written to the user-action
// log, whether an answer reports it or a save is about to set it.
//
// A request taken from the queue is marked (SetDequeued) and leaves through SendRequest; the next
// one waits at a gate that opens when HandleGetSetResponse has handled the marked answer, or when
// the answer has been missing for the answer interval (then an ERROR is logged and a late answer is
// merged but opens nothing).

#include <QObject>
#include <QSharedPointer>

class NDController;
class NDControllerSettingsPrivate;
class NDRequestResponse;
class NDRequestResponseGetOrUpdateConfiguration;

class NDControllerSettings : public QObject
{
    Q_OBJECT

public:
    // GUI thread. Starts the settings thread ("NDControllerSettings") at once.
    NDControllerSettings(NDController* controller, QObject* parent);
    ~NDControllerSettings() override;

    // GUI thread: queues a request that has not passed through the queue yet.
    void AddQueue(NDRequestResponseGetOrUpdateConfiguration* request);
    // GUI thread, for every configuration answer before it is routed on: merges it into the copy
    // and, for the answer to the request in flight, lets the next request leave.
    void HandleGetSetResponse(NDRequestResponseGetOrUpdateConfiguration* answer);
    // Settings thread: takes and sends one request.
    bool MessageHandler();

    // Internal entries (tests, the controller's teardown).
    // Ends the settings thread and waits for it; queued requests stay queued until the destructor
    // frees them. Without it the thread runs until the process ends.
    void Stop();
    // How long the settings thread waits for the answer to the request in flight.
    int AnswerIntervalMs() const;
    void SetAnswerIntervalMs(int milliseconds);
    // A copy of the cached configuration's scalar fields and lists; GUI thread, for tests.
    void CopyCachedConfiguration(NDRequestResponseGetOrUpdateConfiguration* target) const;

signals:
    void SendRequest(NDRequestResponse* request);
    void finished();

public slots:
    // The settings thread's loop.
    void Start();

private:
    QSharedPointer<NDControllerSettingsPrivate> d;
};
