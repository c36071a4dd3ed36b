// The dialog host's two roads, shown with the log settings dialog: the GUI thread of an existing
// application (offscreen), a thread of the dialog's own (in a child process without one), and
// one real window on an X server.
#include <QPointer>
#include <QThread>
#include <atomic>
#include <thread>

#include "RuxDialogTesting.h"
#include "RuxLogDialog.h"
#include "RuxLogDialogQt.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestXServer.h"
#include "RuxUtils.h"

namespace
{

// The listener must have a callback, but these tests look at windows and memory, so the records
// are dropped.
void IgnoreRecord(RuxLogListener*, const RuxLogRecord*) {}

// The log, a listener and a dialog over the test allocator.
class LogDialogHarness
{
public:
    bool Build()
    {
        if (!RuxUtilsInitialize() || !RuxOsInitialize())
            return false;
        // The listener takes the default allocator, so the test allocator's block counts cover the
        // dialog alone.
        if (RuxLogListenerConstruct(&listener, IgnoreRecord, nullptr, RuxAllocatorGetDefault()) ==
            nullptr)
            return false;
        RuxLogAddListener(&listener);
        return RuxLogDialogConstruct(&dialog, "Logging", &listener, allocator.get()) != nullptr;
    }
    // Undoes Build in reverse order. The dialog is not destructed here: it was built on the
    // listener, so callers destruct it first.
    void Release()
    {
        RuxLogRemoveListener(&listener);
        RuxLogListenerDestruct(&listener);
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
    int TopLevelFrames() const
    {
        // Counts hidden frames too, since Qt lists every top-level widget; a window that was
        // closed but not deleted still shows up.
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<LogFrame*>(w) != nullptr)
                ++n;
        return n;
    }

    // Declared first and so destroyed last, after the listener and the dialog.
    RuxTestAllocator allocator;
    RuxLogListener listener;
    RuxLogDialog dialog;
};

// All tests of the suite share one offscreen application on the main thread, which is therefore
// the GUI thread; each test gets a fresh harness.
class DialogHostTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { application_ = RuxTestMakeApplication("offscreen").release(); }
    static void TearDownTestSuite()
    {
        // Qt permits one application object at a time, so this one must go before another test
        // makes its own.
        delete application_;
        application_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(h_.Build()); }
    void TearDown() override
    {
        if (!destructed_)
            RuxLogDialogDestruct(&h_.dialog);
        // A closed window is deleted through a deferred event, so the frames can be counted only
        // after that event has run.
        RuxTestFlushDeletes();
        EXPECT_EQ(0, h_.TopLevelFrames());
        EXPECT_EQ(0u, h_.allocator.liveBlocks());
        EXPECT_EQ(0u, h_.allocator.badFrees());
        h_.Release();
    }
    // Reads the record without a lock, so it belongs on the GUI thread, the one that writes the
    // pointer.
    QWidget* Stored() const { return h_.dialog.window->window; }

    static QApplication* application_;
    LogDialogHarness h_;
    // Set by tests that destruct the dialog themselves, so that TearDown does not do it twice.
    bool destructed_ = false;
};

QApplication* DialogHostTest::application_ = nullptr;

TEST_F(DialogHostTest, ShowTwiceGivesOneWindowAndCloseThenShowANewOne)
{
    RuxLogDialogShow(&h_.dialog);
    // QPointer turns null when its widget dies, so the window can be examined after the close
    // without a dangling pointer.
    QPointer<QWidget> first(Stored());
    ASSERT_FALSE(first.isNull());
    RuxLogDialogShow(&h_.dialog);
    EXPECT_EQ(first.data(), Stored());
    EXPECT_EQ(1, h_.TopLevelFrames());
    EXPECT_TRUE(first->isVisible());

    // close() delivers the close event before it returns, so the flag and the stored pointer are
    // already cleared below, while the widget lives on until the flush.
    first->close();
    EXPECT_FALSE(h_.dialog.window->shown);
    EXPECT_EQ(nullptr, Stored());
    RuxTestFlushDeletes();
    EXPECT_TRUE(first.isNull());  // a closed window is deleted

    RuxLogDialogShow(&h_.dialog);
    ASSERT_NE(nullptr, Stored());
    EXPECT_TRUE(Stored()->isVisible());
    EXPECT_EQ(1, h_.TopLevelFrames());
}

TEST_F(DialogHostTest, ShowFromAnotherThreadReturnsAtOnceAndTheGuiThreadMakesTheWindow)
{
    std::thread caller([&] { RuxLogDialogShow(&h_.dialog); });
    // The join would never return if Show waited for the GUI thread, because this thread handles
    // no events meanwhile.
    caller.join();  // without the GUI thread running any event
    // The flag goes up when Show is called, the pointer only when the queued creation runs.
    EXPECT_TRUE(h_.dialog.window->shown);
    EXPECT_EQ(nullptr, Stored());
    ASSERT_TRUE(RuxTestProcessEventsUntil([&] { return Stored() != nullptr; }));
    EXPECT_EQ(QApplication::instance()->thread(), Stored()->thread());
    EXPECT_TRUE(Stored()->isVisible());
    // The offscreen platform adds a frame to pos(); geometry() is the client area.
    EXPECT_EQ(QRect(100, 100, 600, 450), Stored()->geometry());
}

TEST_F(DialogHostTest, DestructAfterTheUserClosedDeletesNothingAndFreesTheRecord)
{
    RuxLogDialogShow(&h_.dialog);
    QPointer<QWidget> window(Stored());
    window->close();
    RuxTestFlushDeletes();
    ASSERT_TRUE(window.isNull());
    // Closing the window frees only the window: the dialog's own blocks stay until the destruct.
    EXPECT_GT(h_.allocator.liveBlocks(), 0u);
    RuxLogDialogDestruct(&h_.dialog);
    destructed_ = true;
    EXPECT_EQ(0u, h_.allocator.liveBlocks());
}

TEST_F(DialogHostTest, DestructFromAnotherThreadReturnsAfterTheQueuedDeletion)
{
    RuxLogDialogShow(&h_.dialog);
    std::atomic<bool> deleted{false};
    // Without a receiver object the lambda runs directly in the deleting thread, so the flag is
    // set during the deletion itself.
    QObject::connect(Stored(), &QObject::destroyed, [&] { deleted = true; });
    std::atomic<bool> returned{false};
    std::atomic<bool> deletedOnReturn{false};
    std::thread owner(
        [&]
        {
            RuxLogDialogDestruct(&h_.dialog);
            // Sampled straight after the return, to prove that the deletion came before it and not
            // just at some later time.
            deletedOnReturn = deleted.load();
            returned = true;
        });
    // Events must be handled before the join: the destruct waits for a deletion queued to this
    // thread, and joining first would block both.
    EXPECT_TRUE(RuxTestProcessEventsUntil([&] { return returned.load(); }));
    owner.join();
    destructed_ = true;
    EXPECT_TRUE(deletedOnReturn);
}

TEST_F(DialogHostTest, DestructOnTheGuiThreadBeforeAQueuedShowRanLeavesNoWindow)
{
    std::thread caller([&] { RuxLogDialogShow(&h_.dialog); });
    caller.join();
    ASSERT_EQ(nullptr, Stored());  // the creation is still queued
    RuxLogDialogDestruct(&h_.dialog);
    destructed_ = true;
    // Gives a creation left in the queue its chance to run, which would then show up as a frame or
    // a live block.
    QCoreApplication::processEvents();
    RuxTestFlushDeletes();
    EXPECT_EQ(0, h_.TopLevelFrames());
    EXPECT_EQ(0u, h_.allocator.liveBlocks());
}

TEST_F(DialogHostTest, ConstructionFailuresUndoWhatWasBuilt)
{
    // The first pass fails allocation 1, before anything is held; the second fails allocation 2,
    // when the first block must be given back.
    for (long k = 1; k <= 2; ++k)
    {
        RuxLogDialog dialog;
        h_.allocator.failOnce(k);
        EXPECT_EQ(nullptr,
                  RuxLogDialogConstruct(&dialog, "Logging", &h_.listener, h_.allocator.get()))
            << "allocation " << k;
    }
    // Any positive count becomes 1 here, so this says only that the fixture's dialog holds blocks;
    // the zero after its destruct shows that the failed attempts kept none.
    EXPECT_EQ(1u + 0u, h_.allocator.liveBlocks() > 0 ? 1u : 0u);  // only the fixture's dialog
    RuxLogDialogDestruct(&h_.dialog);
    destructed_ = true;
    EXPECT_EQ(0u, h_.allocator.liveBlocks());
}

// Without an application the dialog runs its own; every check is in a child process, which
// reports through its exit status.
int OwnThreadRoad()
{
    // Each failed step returns its own number, 10 to 18, so the exit status tells which one broke.
    LogDialogHarness h;
    if (!h.Build() || QCoreApplication::instance() != nullptr)
        return 10;
    RuxDialogWindow* record = h.dialog.window;
    // The window thread writes this pointer under the same lock.
    auto running = [record]
    {
        std::lock_guard<std::mutex> guard(record->threadLock);
        return record->threadWindow != nullptr;
    };
    RuxLogDialogShow(&h.dialog);
    if (!RuxTestProcessEventsUntil(running))
        return 11;
    QCoreApplication* first = QCoreApplication::instance();
    if (first == nullptr || first->thread() == QThread::currentThread())
        return 12;
    QRect geometry;
    // The geometry is read on the window's own thread, and the blocking call keeps the local
    // variable alive until it is written.
    QMetaObject::invokeMethod(
        record->threadWindow, [&] { geometry = record->threadWindow->geometry(); },
        Qt::BlockingQueuedConnection);
    if (geometry != QRect(100, 100, 600, 450))
        return 13;
    const pthread_t thread = record->thread;
    RuxLogDialogShow(&h.dialog);  // shown: no second window, no second thread
    if (!pthread_equal(thread, record->thread) || !record->shown)
        return 14;

    // The user closes it: the loop ends, the application goes, the thread ends.
    {
        // The window thread clears the pointer under this lock before it deletes the window, so
        // the window cannot vanish between the read and the call.
        std::lock_guard<std::mutex> guard(record->threadLock);
        QMetaObject::invokeMethod(record->threadWindow, "close", Qt::QueuedConnection);
    }
    // The three conditions come true in this order: the close event, the end of the event loop,
    // the end of the application.
    if (!RuxTestProcessEventsUntil(
            [&]
            { return !record->shown && !running() && QCoreApplication::instance() == nullptr; }))
        return 15;

    // The ended thread is still unjoined at this point; Show joins it before it starts the next.
    RuxLogDialogShow(&h.dialog);  // a new thread with a new application
    if (!RuxTestProcessEventsUntil(running) || QCoreApplication::instance() == nullptr)
        return 16;

    // Destruct while it runs: the window is closed and the thread joined before the record goes.
    RuxLogDialogDestruct(&h.dialog);
    // No polling is needed: the join inside the destruct has already outlasted the application.
    if (QCoreApplication::instance() != nullptr)
        return 17;
    if (h.allocator.liveBlocks() != 0 || h.allocator.badFrees() != 0)
        return 18;
    h.Release();
    return 0;
}

TEST(DialogHostOwnThreadTest, WithoutAnApplicationAThreadOfItsOwnRunsTheWindow)
{
    // The threadsafe style starts the test program afresh for the child instead of continuing a
    // fork, so no application or thread is inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            _exit(OwnThreadRoad());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DialogHostXcbTest, TheLogWindowMapsOnAnXServerAt600By450)
{
    RuxTestXServer server;
    ASSERT_TRUE(server.Running());
    {
        // The inner block ends the application while the server is still running.
        auto application = RuxTestMakeApplication("xcb");
        LogDialogHarness h;
        ASSERT_TRUE(h.Build());
        RuxLogDialogShow(&h.dialog);
        QWidget* window = h.dialog.window->window;
        ASSERT_NE(nullptr, window);
        const unsigned long id = window->winId();
        RuxTestXWindowInfo info;
        // Mapping is asynchronous: show() only sends the request, so the server is asked
        // repeatedly until it reports the window viewable.
        EXPECT_TRUE(RuxTestProcessEventsUntil(
            [&]
            {
                info = RuxTestXWinInfo(id);
                return info.mapState == "IsViewable";
            }))
            << info.mapState;
        EXPECT_EQ(600, info.width);
        EXPECT_EQ(450, info.height);
        RuxLogDialogDestruct(&h.dialog);
        EXPECT_EQ(0u, h.allocator.liveBlocks());
        h.Release();
    }
}

}  // namespace
