#pragma once
// Lecture-mode events without a server that sends them: a private chat message whose whole text is
// one of a few keywords becomes the lecture-mode out-events the client library would send, passed
// to the out-event callback like the library's own. The bridge posts every private chat event it
// takes while private chat is allowed and no lecture runs; the chat itself is handled as usual.
//
// PostEvent runs on the bridge thread; OnProcessEvents on the handler's own thread, one second
// later. The queue's mutex keeps the two apart.

#include <QObject>
#include <QSharedPointer>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "NabroClient.h"

struct NDTmpRequestHandlerEvent
{
    uint32_t event = 0;
    std::vector<char> payload;
};
using SmartButFakeEvent = QSharedPointer<NDTmpRequestHandlerEvent>;

class NDTmpRequestHandlerImpl
{
public:
    explicit NDTmpRequestHandlerImpl(NabroClientOutEventCallback callback);
    void Post(SmartButFakeEvent event);
    // Turns every queued private chat into its out-events, oldest first, and empties the queue.
    void Process();
    size_t Queued() const;

private:
    NabroClientOutEventCallback callback;
    mutable std::mutex mutex;
    std::deque<SmartButFakeEvent> queue;
};

class NDTmpRequestHandler : public QObject
{
    Q_OBJECT

public:
    // delayMs: from a post to its processing (the program: 1000).
    NDTmpRequestHandler(NabroClientOutEventCallback callback, QObject* owner, int delayMs = 1000);
    // Copies the payload and queues the event; processing follows delayMs later. The caller keeps
    // its payload. Always true.
    bool PostEvent(uint32_t event, const void* payload, NabroUint size);
    size_t Queued() const { return impl.Queued(); }

public Q_SLOTS:
    void OnProcessEvents();

private:
    NDTmpRequestHandlerImpl impl;
    // Single shot, on the handler's thread; a child, so nothing is left when the handler goes.
    QTimer* timer;
};
