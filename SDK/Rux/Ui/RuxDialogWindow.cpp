#include "RuxDialogWindow.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <new>

namespace
{

bool OnGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs work on the GUI thread: at once there, else queued; waits for it only when asked to.
template <typename Work>
void OnGui(Work work, bool wait)
{
    if (OnGuiThread())
    {
        work();
        return;
    }
    if (!wait)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::QueuedConnection);
        return;
    }
    // The toolkit's blocking call waits inside its own library, where ThreadSanitizer sees no
    // order; the flag, stored after the work and read after the wait, states it (the caller may
    // free what the work touched).
    std::atomic<bool> done{false};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&]
        {
            work();
            done.store(true, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    (void)done.load(std::memory_order_acquire);
}

void SetGeometry(QWidget* window, const RuxDialogWindowGeometry& g)
{
    window->setGeometry(g.x, g.y, g.width, g.height);
}

void JoinThread(RuxDialogWindow* record)
{
    if (!record->hasThread)
        return;
    pthread_join(record->thread, nullptr);
    pthread_attr_destroy(&record->threadAttributes);
    record->hasThread = false;
}

}  // namespace

RuxDialogWindow* RuxDialogWindowConstruct(RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(RuxDialogWindow));
    if (block == nullptr)
        return nullptr;
    return new (block) RuxDialogWindow();
}

void RuxDialogWindowDestruct(RuxDialogWindow* record, RuxAllocator* allocator)
{
    if (record == nullptr)
        return;
    JoinThread(record);
    record->~RuxDialogWindow();
    RuxAllocatorDeallocate(allocator, record, sizeof(RuxDialogWindow));
}

void RuxDialogWindowShow(RuxDialogWindow* record, const RuxDialogWindowClass* windowClass,
                         void* dialog, void* (*threadBody)(void*))
{
    // Set before the window exists, so that a close racing a queued creation cannot leave the
    // flag set behind a closed window, and two callers cannot both make one.
    bool expected = false;
    if (!record->shown.compare_exchange_strong(expected, true))
        return;
    record->windowClass = windowClass;
    record->dialog = dialog;
    if (QCoreApplication::instance() != nullptr)
    {
        OnGui(
            [record, windowClass, dialog]
            {
                QWidget* window = windowClass->make(dialog);
                window->setAttribute(Qt::WA_DeleteOnClose);
                record->window = window;
                SetGeometry(window, windowClass->guiGeometry);
                window->show();
            },
            false);
        return;
    }
    // The thread of a window the user closed has ended or is ending.
    JoinThread(record);
    {
        std::lock_guard<std::mutex> guard(record->threadLock);
        record->closeRequested = false;
    }
    if (pthread_attr_init(&record->threadAttributes) != 0)
    {
        record->shown = false;
        return;
    }
    if (pthread_create(&record->thread, &record->threadAttributes, threadBody, dialog) != 0)
    {
        pthread_attr_destroy(&record->threadAttributes);
        record->shown = false;
        return;
    }
    record->hasThread = true;
}

void* RuxDialogWindowRunThread(RuxDialogWindow* record)
{
    int argc = 0;
    char* argv[] = {nullptr};
    {
        QApplication application(argc, argv);
        const RuxDialogWindowClass* windowClass = record->windowClass;
        QWidget* window = windowClass->make(record->dialog);
        if (windowClass->geometryOnOwnThread)
            SetGeometry(window, windowClass->ownGeometry);
        bool run = false;
        {
            std::lock_guard<std::mutex> guard(record->threadLock);
            if (!record->closeRequested)
            {
                record->threadWindow = window;
                run = true;
            }
        }
        if (run)
        {
            window->show();
            QApplication::exec();
            std::lock_guard<std::mutex> guard(record->threadLock);
            record->threadWindow = nullptr;
        }
        // The window goes before its application.
        delete window;
    }
    return nullptr;
}

void RuxDialogWindowHide(RuxDialogWindow* record)
{
    if (QCoreApplication::instance() == nullptr)
        return;
    OnGui(
        [record]
        {
            if (record->window != nullptr)
                record->window->hide();
        },
        false);
}

void RuxDialogWindowClose(RuxDialogWindow* record)
{
    if (record->hasThread)
    {
        {
            std::lock_guard<std::mutex> guard(record->threadLock);
            record->closeRequested = true;
            if (record->threadWindow != nullptr)
                QMetaObject::invokeMethod(record->threadWindow, "close", Qt::QueuedConnection);
        }
        JoinThread(record);
        record->shown = false;
        return;
    }
    if (!record->shown || QCoreApplication::instance() == nullptr)
        return;
    // A Show from another thread may still be queued: on the GUI thread it runs first, so that
    // its window is made and deleted here, not made later for a freed record.
    if (OnGuiThread())
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    OnGui(
        [record]
        {
            QWidget* window = record->window;
            record->window = nullptr;
            delete window;
        },
        true);
    record->shown = false;
}

void RuxDialogWindowClosed(RuxDialogWindow* record, QWidget* window)
{
    record->shown = false;
    if (record->window == window)
        record->window = nullptr;
}
