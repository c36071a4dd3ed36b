#pragma once
// Lecture-mode events without a server that sends them: a private chat message whose whole text is
// one of a few keywords becomes the lecture-mode out-events the client library would send, passed
// to the out-event callback like the library's own. The bridge posts the private chat events it
// takes while private chat is allowed, no lecture runs and the developer setting
// "general/SimulateLectureFromPrivateChat" is on; the chat itself is handled as usual.
//
// The handler lives on its owner's thread (the bridge's): PostEvent runs there, and each post
// schedules one run of OnProcessEvents delayMs later, which turns every queued event into its
// out-events; a run that finds the queue emptied by an earlier one does nothing. The queue's mutex
// keeps posting and processing apart. The owner releases the handler on that same thread.

#include <QObject>
#include <QSharedPointer>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "NabroClient.h"
#include "NabroClientOutEventRecords.h"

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
    // Turns every queued private chat into its out-events, oldest first, and empties the queue;
    // the number of events it found.
    size_t Process();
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
    // delayMs: from a post to its run (the program: the bridge's 1000). The handler moves to the
    // owner's thread.
    NDTmpRequestHandler(NabroClientOutEventCallback callback, QObject* owner, int delayMs = 1000);
    // Copies the payload and queues the event; its own run follows delayMs later. The caller keeps
    // its payload. Always true. On the handler's thread.
    bool PostEvent(uint32_t event, const void* payload, NabroUint size);
    size_t Queued() const { return impl.Queued(); }
    // How many events each run so far found, oldest run first (tests).
    std::vector<size_t> Runs() const;

public Q_SLOTS:
    void OnProcessEvents();

private:
    NDTmpRequestHandlerImpl impl;
    int delayMs;
    mutable std::mutex runsMutex;
    std::vector<size_t> runs;
};
