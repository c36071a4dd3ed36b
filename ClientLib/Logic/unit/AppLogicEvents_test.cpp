// The event queue, the event thread, the dispatchers' own rows, the posting functions and the
// out-event path, against a core in test storage.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "NabroClientValues.h"
#include "RuxLog.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
constexpr uint32_t kSoundPlayed = NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED;  // 201100
// The kernel keeps 15 characters of "AppLogicEventThread".
const char* const kEventThreadComm = "AppLogicEventTh";
constexpr uint32_t kUserMessage = NABRO_CLIENT_OUT_EVENT_USER_MESSAGE;  // 100

// n in-event numbers whose rows log their "Received" line at INFO and do nothing else, in turn,
// so their dispatch shows in the log.
std::vector<uint32_t> NamedInEvents(size_t n)
{
    // There are 14 numbers here, and the modulo below starts over after the last one.
    // NamedInEvents(21) therefore gives the 14 in order and then the first seven again: element 14
    // is 700 once more and element 20 is 1801. A caller that checks dispatch must compare position
    // by position, since a number can occur twice.
    const uint32_t logged[] = {700,  1100, 1302, 1503, 1702, 1800, 1801,
                               1802, 1803, 1901, 3000, 3100, 3220, 3221};
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < n; ++i) numbers.push_back(logged[i % std::size(logged)]);
    return numbers;
}

// Keeps the event thread inside the out-event callback of internal event 9.
void HoldEventThread(AppLogicTestCore& core)
{
    // The hold is armed before the event is posted. The other way round, the event thread could
    // run through the callback before there was anything to stop it. The ASSERT macros need a
    // function returning void, and a failure leaves this helper, not the test that called it.
    core.recorder().HoldNext(kSoundPlayed);
    ASSERT_TRUE(
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, core.logic()));
    // Once this returns, the event thread has taken event 9 off the queue and sits in the
    // callback. It pops nothing more until Release(), so callers can count on exact queue sizes
    // and may pop events themselves.
    ASSERT_TRUE(core.recorder().WaitHeld());
}

uint32_t UserMessageCode(const AppLogicRecordedEvent& event)
{
    NabroClientOutEventUserMessage message;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(event.size, sizeof(message));
    memcpy(&message, event.payload.data(), sizeof(message));
    return message.messageType;
}

bool IsZeroExceptCode(const AppLogicRecordedEvent& event)
{
    // The first four bytes hold the message code and are skipped, so the payload must be at least
    // four bytes long. What follows has to be zero, which shows that the sender cleared the whole
    // structure and not just the field it set.
    return std::all_of(event.payload.begin() + 4, event.payload.end(),
                       [](uint8_t b) { return b == 0; });
}

// A joined thread can stay listed among the process's tasks for a moment after its join returns:
// checks that one has gone wait for it.
size_t CountThreads(const std::string& name)
{
    // The comparison is for the exact name, so a caller must pass the name as the kernel keeps it,
    // cut to 15 characters. "TestReport" fits as it is, while the event thread needs
    // kEventThreadComm.
    auto names = AppLogicTestThreadNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}
}  // namespace

TEST(AppLogicOutEventTest, LogicStartedAndCallingThread)
{
    // StartEvents() is not called in this test: sending an out event goes straight to the callback
    // and needs neither the queue nor the event thread.
    AppLogicTestCore core;
    AppLogicReportLogicStarted(core.logic());
    auto events = core.recorder().Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, 200u);
    EXPECT_TRUE(events[0].payloadWasNull);
    EXPECT_EQ(events[0].size, 0u);

    // The callback runs on the sender's own thread.
    std::thread worker(
        [&]
        {
            // The recorder notes the name of the thread its callback runs on. Naming the worker
            // before it sends makes the check below tell the worker from the test's own thread.
            pthread_setname_np(pthread_self(), "TestWorker");
            uint32_t value = 7;
            AppLogicSendOutEvent(core.logic(), 601, &value, sizeof(value));
        });
    worker.join();
    events = core.recorder().Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].number, 601u);
    EXPECT_EQ(events[1].threadName, "TestWorker");
    // No record: nothing to call, nothing crashes.
    AppLogicSendOutEvent(nullptr, 601, nullptr, 0);
}

// Fills the queue while the event thread is held, follows one post too many through its retries to
// the drop, then releases the thread and checks that what was accepted comes out in order. The
// exact counts depend on the hold: a running event thread would empty the queue during the posts.
TEST(AppLogicQueueTest, CapacityRetriesDropAndReserve)
{
    AppLogicTestCore core(true);
    ASSERT_TRUE(core.StartEvents());
    EXPECT_EQ(CountThreads(kEventThreadComm), 1u);
    HoldEventThread(core);
    // Capturing starts after the hold, so lines logged while event 9 was posted and dispatched
    // stay out of the counts below.
    LogCapture log;

    std::vector<uint32_t> numbers = NamedInEvents(21);
    ASSERT_EQ(numbers.size(), 21u);
    // Eighteen queued events raise no warning and the nineteenth raises the first, so the
    // threshold lies at 19 of 20. Event 9 is already off the queue and does not count towards it.
    for (size_t i = 0; i < 18; ++i) core.PostGuiEvent(numbers[i]);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "queue at or near capacity"), 0u);
    core.PostGuiEvent(numbers[18]);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "queue at or near capacity"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "queue had 19 items in it, capacity of 20 items"), 1u);
    // The report names the event in progress, the held source 0 event 9, next to the head of the
    // queue. The head is still numbers[0], which is 700, because nothing has been popped since the
    // posts began.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Currently processing  0, event of 9"), 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "topmost queued event had source of EVENT_SOURCE_GUI, event of " +
                                    std::to_string(numbers[0])),
        1u);
    // The twentieth event still fits. It gives a second warning, now with 20 items, and no retry.
    core.PostGuiEvent(numbers[19]);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "queue at or near capacity"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "queue had 20 items in it, capacity of 20 items"), 1u);

    // The 21st waits 10 ms (test clock) after each of its three tries, then is dropped.
    std::thread poster([&] { core.PostGuiEvent(numbers[20]); });
    // Each pass first waits until the poster is waiting on the test clock, so its failed try is
    // already in the log when it is counted: 1, 2, then 3 warnings. Only then does the clock move
    // by 10 ms to let it go on. After the third step the poster gives up instead of waiting again.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(core.clock()->WaitForIdle(1));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "RuxQueueTryPush() failed, queue probably full, will wait and retry"),
                  static_cast<size_t>(i + 1));
        core.clock()->AdvanceMilliseconds(10);
    }
    // The drop is logged and reported within the post itself, so the join makes these results
    // complete before they are checked.
    poster.join();
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxQueueTryPush() failed too many times!"), 1u);
    // One of the two lines comes from the twentieth post, the other from the dropped one, which
    // describes the queue again when it gives up.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "queue had 20 items in it, capacity of 20 items"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "OnEvent() returned error!"), 1u);
    // The user message arrives while the event thread is still held. It is sent from the posting
    // thread, and the hold was armed for kSoundPlayed, so it does not stop this event.
    ASSERT_EQ(core.recorder().Count(kUserMessage), 1u);
    for (const auto& e : core.recorder().Events())
        if (e.number == kUserMessage)
        {
            EXPECT_EQ(UserMessageCode(e), 86u);
            EXPECT_TRUE(IsZeroExceptCode(e));
        }

    // A worker's end event is never lost to the full queue.
    EXPECT_TRUE(
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LEAVETHREADEND, nullptr, 0, core.logic()));

    core.recorder().Release();
    // The leave event was queued behind the 20 GUI events. Its line in the log therefore marks
    // that those before it have been dispatched, and the list collected next is complete.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return log.Count(RUX_LOG_DEBUG, "Received APP_INTERNALEVENT_LEAVETHREADEND") == 1; }));
    std::vector<std::string> received;
    for (const auto& m : log.Messages(RUX_LOG_INFO, "Received ")) received.push_back(m);
    // Twenty lines, not 21, show that the dropped event was not dispatched. The leave event logs
    // its line at DEBUG and so does not add to this INFO list.
    ASSERT_EQ(received.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(received[i], std::string("Received ") + NabroClientInEventToCStr(numbers[i]));
    core.StopEvents();
    EXPECT_TRUE(RuxTestWaitFor([] { return CountThreads(kEventThreadComm) == 0; }));
    // Block counts are read after StopEvents(), when the queue's storage and its events should
    // have gone back to the allocator. The dropped event counts too: its copy must have been freed
    // by the post that gave up.
    EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
}

TEST(AppLogicQueueTest, StoppedQueueAndFailedAllocations)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    LogCapture log;
    // The baseline is taken after StartEvents(), so whatever the running queue holds is part of
    // it, and just the blocks of the failed posts could make a difference.
    size_t before = core.allocator().liveBlocks();
    uint32_t value = 5;

    // A post with a payload allocates twice: first the event, then the copy of the payload.
    // failOnce(1) hits the event and failOnce(2) the 4-byte copy, as the two messages show.
    core.allocator().failOnce(1);
    EXPECT_FALSE(OnEvent(EVENT_SOURCE_GUI, 50, &value, sizeof(value), core.logic()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxAllocatorAllocate() could not allocate event!"), 1u);
    core.allocator().failOnce(2);
    EXPECT_FALSE(OnEvent(EVENT_SOURCE_GUI, 50, &value, sizeof(value), core.logic()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxAllocatorAllocate() could not allocate 4 bytes!"), 1u);
    // In the second case the event had already been allocated when its payload failed. The count
    // returns to the baseline only if OnEvent() gives that event back before it returns false.
    EXPECT_EQ(core.allocator().liveBlocks(), before);

    // A post refused at the stopped queue, whether or not the thread has seen the stop yet, and
    // one refused after the thread has left: each says why.
    RuxQueueStop(&core.logic()->eventQueue);
    EXPECT_FALSE(OnEvent(EVENT_SOURCE_GUI, 50, &value, sizeof(value), core.logic()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxQueueTryPush() failed, queue stopped!"), 1u);
    // The event thread clears acceptingEvents on its way out after the stop. Waiting for that
    // makes the next post meet the second refusal path, which has to log the same line as the
    // first.
    ASSERT_TRUE(RuxTestWaitFor([&] { return !core.logic()->acceptingEvents.load(); }));
    EXPECT_FALSE(OnEvent(EVENT_SOURCE_GUI, 50, &value, sizeof(value), core.logic()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxQueueTryPush() failed, queue stopped!"), 2u);
    // The queue was stopped by hand above, but StopEvents() is still needed to end the run and
    // release the queue's storage before the blocks are counted.
    core.StopEvents();
    EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
}

TEST(AppLogicEventTest, SoundBusyAndSoundEnd)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    LogCapture log;
    // No sound thread runs in this test. The busy flag and the clip are set by hand to look as
    // they would during playback.
    core.logic()->soundThreadBusy = true;
    // The address is made up and must not be dereferenced. It just has to come back unchanged as
    // the 8-byte payload of the out event, which is why it has a different value in each byte.
    core.logic()->soundClip.image = reinterpret_cast<const void*>(uintptr_t{0x1122334455667788ull});
    size_t before = core.allocator().liveBlocks();
    core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_PLAY_SOUND);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Ignoring request to play tone as another tone is being played."),
        1u);
    EXPECT_EQ(core.allocator().liveBlocks(), before);  // nothing copied, nothing queued
    // A refused sound is logged at DEBUG and the GUI gets no user message, unlike an event dropped
    // at a full queue.
    EXPECT_EQ(core.recorder().Count(kUserMessage), 0u);

    // SOUND_PLAYED is held in the desktop's callback: the slot is free by the time it is told.
    core.recorder().HoldNext(kSoundPlayed);
    ASSERT_TRUE(
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, core.logic()));
    ASSERT_TRUE(core.recorder().WaitHeld());
    auto events = core.recorder().Events();
    ASSERT_EQ(events.back().number, kSoundPlayed);
    ASSERT_EQ(events.back().size, 8u);
    uint64_t clip = 0;
    memcpy(&clip, events.back().payload.data(), sizeof(clip));
    EXPECT_EQ(clip, 0x1122334455667788ull);
    EXPECT_EQ(events.back().threadName, kEventThreadComm);
    // The flag is read while the callback is still held. This pins the order in the handler: free
    // the slot first, then tell the desktop. In the reverse order, a sound requested from within
    // the callback would be ignored.
    EXPECT_FALSE(core.logic()->soundThreadBusy.load());

    // A sound asked for on that word is taken: the event reaches its row in the in-event
    // dispatcher once the callback returns.
    core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_PLAY_SOUND);
    // The request above was posted during the hold and waits in the queue. The release lets the
    // event thread finish event 9 and go on to it.
    core.recorder().Release();
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Received NABRO_CLIENT_IN_EVENT_PLAY_SOUND") == 1; }));
    // Still the one line from the first request, so the second was not turned away.
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Ignoring request to play tone as another tone is being played."),
        1u);
}

TEST(AppLogicEventTest, QueuedPayloadCopies)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    // With the event thread held, the test is the sole consumer of the queue. It can pop events,
    // look at them and push them back without racing the dispatcher.
    HoldEventThread(core);
    uint32_t value = 9;
    // A pointer with size 0 queues no payload.
    core.PostGuiEvent(300, &value, 0);
    // The NCAP entry queues a copy of its 64-bit value. Event 99 is none of the NCAP client's
    // kinds, so the made-up value is never taken for a transaction when the thread dispatches it.
    AppLogicOnNcapEvent(99, 0xA1B2C3D4E5F60718ull, core.logic());
    // A payload is a private copy of its full size.
    uint8_t record[37];
    // Bytes run 0, 7, 14 up to 252 for index 36, so they are all different and a shifted or
    // shortened copy would show.
    for (size_t i = 0; i < sizeof(record); ++i) record[i] = static_cast<uint8_t>(i * 7);
    core.PostGuiEvent(301, record, sizeof(record));
    // Wiping the source after the post separates a copy from a stored pointer: a pointer would now
    // show zeros where the check below expects i * 7.
    memset(record, 0, sizeof(record));

    RuxQueue* queue = &core.logic()->eventQueue;
    ASSERT_EQ(RuxQueueGetSize(queue), 3u);
    void* item = nullptr;
    // A popped event belongs to the popper until it is pushed back. Events come out in posting
    // order: 300 first, then the NCAP event, then 301.
    ASSERT_EQ(RuxQueueTryPop(queue, &item), RUX_QUEUE_STATUS_OK);
    auto* first = static_cast<AppLogicEvent*>(item);
    EXPECT_EQ(first->source, EVENT_SOURCE_GUI);
    EXPECT_EQ(first->number, 300u);
    EXPECT_EQ(first->payload, nullptr);
    EXPECT_EQ(first->payloadSize, 0u);
    ASSERT_EQ(RuxQueueTryPop(queue, &item), RUX_QUEUE_STATUS_OK);
    auto* second = static_cast<AppLogicEvent*>(item);
    EXPECT_EQ(second->source, EVENT_SOURCE_NCAP);
    ASSERT_EQ(second->payloadSize, 8u);
    uint64_t copied = 0;
    memcpy(&copied, second->payload, 8);
    EXPECT_EQ(copied, 0xA1B2C3D4E5F60718ull);
    // Hand them back so the thread frees them as its own.
    ASSERT_TRUE(RuxQueueTryPush(queue, first));
    ASSERT_TRUE(RuxQueueTryPush(queue, second));
    // The two events pushed back went behind 301, so the queue now reads 301, 300, NCAP and this
    // pop gives the record that was posted third.
    ASSERT_EQ(RuxQueueTryPop(queue, &item), RUX_QUEUE_STATUS_OK);
    auto* third = static_cast<AppLogicEvent*>(item);
    ASSERT_EQ(third->payloadSize, sizeof(record));
    for (size_t i = 0; i < sizeof(record); ++i)
        EXPECT_EQ(static_cast<uint8_t*>(third->payload)[i], static_cast<uint8_t>(i * 7));
    ASSERT_TRUE(RuxQueueTryPush(queue, third));
    // The release has to come before StopEvents(), which waits for the event thread to end. With
    // the thread still in the callback, this call would not return.
    core.recorder().Release();
    core.StopEvents();
    EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
}

TEST(AppLogicEventTest, DispatcherLogLines)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    LogCapture log;
    AppLogic* logic = core.logic();
    // 50 and 100000 have no row in the in-event dispatcher and account for the two "unknown event
    // from GUI" warnings counted below.
    core.PostGuiEvent(50);
    core.PostGuiEvent(100000);
    // OnEvent() takes a source it does not know. The complaint about source 9 comes later, from
    // the event thread that dispatches it.
    ASSERT_TRUE(OnEvent(9, 1, nullptr, 0, logic));
    for (uint32_t n = 0; n <= 39; ++n)
    {
        // Event 9 is left out because its row sends the sound-finished event, which is not among
        // the out events accepted at the end of this test.
        if (n != APP_INTERNALEVENT_SOUNDTHREADEND)
        {
            ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, n, nullptr, 0, logic));
        }
    }
    // Posted last, so its warning tells that the events before it have been dispatched and the log
    // can be read.
    ASSERT_TRUE(OnEvent(EVENT_SOURCE_CALLBACK, 7, nullptr, 0, logic));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_WARNING, "Got an unhandled AppCallbackEvent!") == 1; }));

    auto unknownGui = log.Messages(RUX_LOG_WARNING, "Received unknown event from GUI!");
    EXPECT_EQ(unknownGui.size(), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "queued event had unknown source of 9!"), 1u);
    // The loop ends at 38, the last number with a name. Number 39 was posted as well and is
    // checked after the loop: it must give the one "<Unknown>" line and the one unhandled warning.
    // A missing name below 39 would raise that count.
    for (uint32_t n = 0; n <= 38; ++n)
    {
        if (n != APP_INTERNALEVENT_SOUNDTHREADEND)
        {
            EXPECT_EQ(
                log.Count(RUX_LOG_DEBUG, std::string("Received ") + AppInternalEventGetName(n)), 1u)
                << n;
        }
    }
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Received <Unknown>"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Got an unhandled AppInternalEvent!"), 1u);
    EXPECT_STREQ(AppInternalEventGetName(18), "APP_INTERNALEVENT_DELAYED_START_CAMERA");
    EXPECT_STREQ(AppInternalEventGetName(37), "APP_INTERNALEVENT_LEAVE_AND_RETRY");
    EXPECT_STREQ(AppInternalEventGetName(38), "APP_INTERNALEVENT_GUI_WINDOW_CHANGED");
    EXPECT_STREQ(AppCallbackEventGetName(6), "APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER");
    EXPECT_STREQ(AppEventSourceGetName(6), "unknown");
    // The rows without action (18, 19, 32, 36) send nothing; the call's end events, met in
    // the idle state, clear the call again and say so.
    for (const auto& event : core.recorder().Events())
    {
        EXPECT_TRUE(event.number == NABRO_CLIENT_OUT_EVENT_USER_MESSAGE ||
                    event.number == NABRO_CLIENT_OUT_EVENT_CALL_STATE ||
                    event.number == NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED ||
                    event.number == NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED ||
                    event.number == NABRO_CLIENT_OUT_EVENT_END_CALLING ||
                    event.number == NABRO_CLIENT_OUT_EVENT_SUBSCRIBING ||
                    // The link status restarts the manager connection, which fails here.
                    event.number == NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201400)
            << event.number;
    }
}

TEST(AppLogicEventTest, EntriesActOnlyWhileStarted)
{
    for (int32_t state : {NABRO_CLIENT_STATE_STARTING, NABRO_CLIENT_STATE_STOPPING})
    {
        // Each state gets a core of its own, because the pass ends by stopping the events.
        AppLogicTestCore core;
        ASSERT_TRUE(core.StartEvents());
        HoldEventThread(core);
        // The state changes only after the queue runs and the thread is held. The queue would take
        // events at this point, so its staying empty is due to the state check in the entries.
        NabroClientValuesSetState_(state);
        uint32_t value = 1;
        core.PostGuiEvent(300, &value, sizeof(value));
        AppLogicOnEmcpEvent(3, &value, sizeof(value), core.logic());
        AppLogicOnNcapEvent(99, 1, core.logic());
        AppLogicOnHelperEvent(3, &value, sizeof(value), core.logic());
        // These two return a result and must say false. The four entries above return nothing, so
        // for them the empty queue is the evidence.
        EXPECT_FALSE(AppLogicSendEventCpuUsageImpact(core.logic(), &value, sizeof(value)));
        EXPECT_FALSE(AppLogicSendEventVideoEncoderCreated(core.logic()));
        EXPECT_EQ(RuxQueueGetSize(&core.logic()->eventQueue), 0u) << state;
        // Refusal by state is quiet. AppLogicSendEventCpuUsageImpact() sends a user message when
        // the queue refuses its event, but not here.
        EXPECT_EQ(core.recorder().Count(kUserMessage), 0u);
        core.recorder().Release();
        core.StopEvents();
    }
}

namespace
{
// What a posting function does when its event is refused. Report logs an error and sends the GUI a
// user message, LogOnly just logs, and Silent does neither. The false return is common to all
// three.
enum class Refused
{
    Report,
    LogOnly,
    Silent,
};

struct PostingRow
{
    const char* name;
    // One signature for the whole table. The lambdas in the macros capture nothing, so they
    // convert to this plain pointer; for functions without a payload, the lambda drops the record
    // and size it is given.
    bool (*post)(AppLogic*, const void*, size_t);
    bool withPayload;
    uint32_t event;
    Refused refused;
};

#define ROW_WITH(fn, event, refused)                                                         \
    {                                                                                        \
#fn, [](AppLogic * l, const void* p, size_t s) { return fn(l, p, s); }, true, event, \
                                                                             refused         \
    }
#define ROW_NONE(fn, event, refused)                                                        \
    {                                                                                       \
#fn, [](AppLogic * l, const void*, size_t) { return fn(l); }, false, event, refused \
    }

// One row per posting function: its name for the trace, the internal event number it must post,
// and how it reacts to a refusal. A new posting function needs a row here to be covered by
// PostingFamily.
const PostingRow kPostingRows[] = {
    ROW_NONE(AppLogicSendEventPortalDataCacheThreadDestruct, 12, Refused::Report),
    ROW_WITH(AppLogicSendEventSoapDestructThread, 10, Refused::Report),
    ROW_WITH(AppLogicSendEventSelfAccountDataNabroClientThread, 13, Refused::Report),
    ROW_WITH(AppLogicSendEventPortalCommunicationStatus, 20, Refused::Report),
    ROW_WITH(AppLogicSendEventLinkEndPointStatus, 22, Refused::Report),
    ROW_WITH(AppLogicSendEventUpdatePortalHistory, 17, Refused::Report),
    ROW_WITH(AppLogicSendEventSignedInNabroClientThread, 14, Refused::Report),
    ROW_WITH(AppLogicSendEventSignedOutNabroClientThread, 15, Refused::Report),
    ROW_WITH(AppLogicSendEventDeviceSelectionChangeReportThreadDestruct, 16, Refused::Report),
    ROW_WITH(AppLogicSendEventUserCredentialReportThreadDestruct, 21, Refused::Report),
    ROW_WITH(AppLogicSendEventBindUserMonitorThreadDestruct, 24, Refused::Report),
    ROW_WITH(AppLogicSendEventCpuUsageImpact, 25, Refused::Report),
    ROW_WITH(AppLogicSendEventLectureModeChangeView, 26, Refused::Silent),
    ROW_WITH(AppLogicSendEventLectureModeMuteStatus, 27, Refused::Silent),
    ROW_WITH(AppLogicSendEventRestartStaticWatchSource, 36, Refused::Silent),
    ROW_NONE(AppLogicSendEventDirectCallFailedReport, 30, Refused::LogOnly),
    ROW_NONE(AppLogicSendEventVideoEncoderCreated, 28, Refused::LogOnly),
};
#undef ROW_WITH
#undef ROW_NONE
}  // namespace

TEST(AppLogicEventTest, PostingFamily)
{
    // Every row starts with a fresh core, since the second half of the pass stops the queue for
    // good.
    for (const PostingRow& row : kPostingRows)
    {
        SCOPED_TRACE(row.name);
        AppLogicTestCore core;
        ASSERT_TRUE(core.StartEvents());
        HoldEventThread(core);
        // The records of 16, 21 and 24 carry a thread; a null one is nothing to release.
        uint8_t record[24] = {};
        // The bytes depend on the row: for event 16 on a 64-bit build, byte 8 is 24 and byte 23 is
        // 39. The first pointer's worth stays zero.
        for (size_t i = sizeof(void*); i < sizeof(record); ++i)
            record[i] = static_cast<uint8_t>(i + row.event);
        ASSERT_TRUE(row.post(core.logic(), record, sizeof(record)));
        void* item = nullptr;
        ASSERT_EQ(RuxQueueTryPop(&core.logic()->eventQueue, &item), RUX_QUEUE_STATUS_OK);
        auto* event = static_cast<AppLogicEvent*>(item);
        EXPECT_EQ(event->source, EVENT_SOURCE_INTERNAL);
        EXPECT_EQ(event->number, row.event);
        if (row.event == 10)
        {
            // A portal request's end travels by address with its size (the thread writes into
            // the record until it has ended).
            const void* address = nullptr;
            size_t size = 0;
            // Event 10 queues an address and a size, 16 bytes on a 64-bit build, instead of the
            // record's 24 bytes. The record must therefore stay valid until the event has been
            // dealt with.
            ASSERT_EQ(event->payloadSize, sizeof(address) + sizeof(size));
            memcpy(&address, event->payload, sizeof(address));
            memcpy(&size, static_cast<const uint8_t*>(event->payload) + sizeof(address),
                   sizeof(size));
            EXPECT_EQ(address, static_cast<const void*>(record));
            EXPECT_EQ(size, sizeof(record));
        }
        else if (row.withPayload)
        {
            ASSERT_EQ(event->payloadSize, sizeof(record));
            EXPECT_EQ(memcmp(event->payload, record, sizeof(record)), 0);
        }
        else
        {
            EXPECT_EQ(event->payload, nullptr);
        }
        // Handed back before the queue is stopped, because a stopped queue refuses the push. The
        // event would then belong to nobody and show up in the block count at the end.
        ASSERT_TRUE(RuxQueueTryPush(&core.logic()->eventQueue, event));

        LogCapture log;
        // Stopping the queue is the simplest way to have a post refused at once: no retries and no
        // clock are involved. The log capture starts after the successful post, so it counts this
        // refusal alone.
        RuxQueueStop(&core.logic()->eventQueue);
        EXPECT_FALSE(row.post(core.logic(), record, sizeof(record)));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "OnEvent() returned error!"),
                  row.refused == Refused::Silent ? 0u : 1u);
        EXPECT_EQ(core.recorder().Count(kUserMessage), row.refused == Refused::Report ? 1u : 0u);
        core.recorder().Release();
        // The stop comes while record is still in scope. The queued event of row 10 points into
        // it, so the events must be gone before this pass of the loop ends.
        core.StopEvents();
        EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    }
}

namespace
{
intptr_t QuickThread(RuxThread*, void*)
{
    // An arbitrary result, found again in reportThread.result once the thread has been joined.
    return 42;
}
}  // namespace

TEST(AppLogicQueueTest, StopFreesWhatStaysQueued)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    HoldEventThread(core);
    LogCapture log;
    // Fifteen events and the report record below make 16, short of the 19 at which the capacity
    // warning begins, so no post has to retry. The payload buffer is reused on each pass, which
    // works because every post copies it.
    for (uint32_t i = 0; i < 15; ++i)
    {
        uint8_t payload[40];
        memset(payload, static_cast<int>(i), sizeof(payload));
        core.PostGuiEvent(300 + i, payload, sizeof(payload));
    }
    // A report thread's end record: the thread it carries is joined when the event is freed.
    RuxThread reportThread;
    ASSERT_NE(RuxThreadConstruct(&reportThread, "TestReport", RuxThreadGetPriorityMin(), 0,
                                 QuickThread, nullptr),
              nullptr);
    ASSERT_TRUE(RuxThreadStart(&reportThread));
    // The queue copies this record, but the record holds just a pointer. reportThread itself lives
    // on the stack here and must outlast the stop that joins it.
    AppLogicThreadEndRecord record{&reportThread};
    ASSERT_TRUE(AppLogicSendEventDeviceSelectionChangeReportThreadDestruct(core.logic(), &record,
                                                                           sizeof(record)));

    // Stop while the thread is still held: it then ends without dispatching the rest.
    std::thread stopper([&] { core.StopEvents(); });
    // StopEvents() needs its own thread because it waits for the held event thread. The flag must
    // be seen cleared before the release, or the thread could leave the callback and dispatch
    // queued events before the stop takes effect.
    ASSERT_TRUE(RuxTestWaitFor([&] { return !core.logic()->acceptingEvents.load(); }));
    core.recorder().Release();
    stopper.join();
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Received "), 0u);
    // The test does not join this thread itself, so the joined state and the result 42 show that
    // freeing the undispatched event did it.
    EXPECT_EQ(reportThread.state, RUX_THREAD_STATE_JOINED);
    EXPECT_EQ(reportThread.result, 42);
    EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
    EXPECT_TRUE(RuxTestWaitFor([] { return CountThreads(kEventThreadComm) == 0; }));
    EXPECT_TRUE(RuxTestWaitFor([] { return CountThreads("TestReport") == 0; }));
}

TEST(AppLogicQueueTest, ConcurrentPostersStopAndRestart)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    // A starting gate: the eight posters spin until it opens, so they begin together and compete
    // for the queue.
    std::atomic<bool> go{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t)
        posters.emplace_back(
            [&, t]
            {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 200; ++i)
                {
                    uint32_t value = static_cast<uint32_t>(i);
                    // Shifting by t mixes the kinds across threads: thread 0 begins with a GUI
                    // event, thread 1 with a callback event, thread 2 with a sound end. Return
                    // values are ignored, since a refusal is expected when the queue is full or
                    // stopped.
                    switch ((t + i) % 3)
                    {
                        case 0:
                            core.PostGuiEvent(50, &value, sizeof(value));
                            break;
                        case 1:
                            OnEvent(EVENT_SOURCE_CALLBACK, 7, &value, sizeof(value), core.logic());
                            break;
                        default:
                            OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND,
                                    nullptr, 0, core.logic());
                            break;
                    }
                    // Reads both atomics while other threads write them. The count also serves as
                    // a sign of progress for the wait below.
                    if (core.logic()->acceptingEvents.load() ||
                        core.logic()->soundThreadBusy.load())
                        reads.fetch_add(1, std::memory_order_relaxed);
                }
            });
    go = true;
    std::thread setter(
        [&]
        {
            // Writes the flag against the handler of the sound-end event, which clears it. The
            // last pass, i = 199, stores false.
            for (int i = 0; i < 200; ++i) core.logic()->soundThreadBusy = (i % 2) == 0;
        });
    // Stop while the posters still run: no post may touch the queue once it is destructed.
    ASSERT_TRUE(RuxTestWaitFor([&] { return reads.load() > 100; }));
    // The wait asks for just over 100 counted reads out of at most 1600 posts, so the stop is
    // meant to fall among running posters. Posts that come later must be refused without touching
    // the queue.
    core.StopEvents();
    for (auto& p : posters) p.join();
    setter.join();
    // Read after the joins, because a post under way may still hold an event it has allocated and
    // not yet freed.
    EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    // The same core is started again, which shows that a stop leaves nothing behind that would
    // block a new queue and thread.
    ASSERT_TRUE(core.StartEvents());
    uint32_t value = 3;
    core.PostGuiEvent(NamedInEvents(1)[0], &value, sizeof(value));
    LogCapture log;
    // Posted after the log capture exists, so its line cannot be missed. Event 700 went in before
    // the capture began, and the test does not count on seeing its line.
    ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_DELAYED_START_CAMERA, nullptr, 0,
                        core.logic()));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_DEBUG, "Received APP_INTERNALEVENT_DELAYED_START_CAMERA") == 1;
        }));
    core.StopEvents();
    EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
}
