// The share list: finding windows with and without the shared mark, bounds of the getters, the
// copy that drops marks and the request, filling from a request by origin or, without one, from
// the system; the row layout's button; the one lock of the available shares across threads.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QWidget>
#include <memory>

#include "NDAvailableSharesLock.h"
#include "NDContainers.h"
#include "NDMessageTestSupport.h"
#include "NDScreenAppShareManagerBase.h"

namespace
{
// Stands for the platform list: the system has two fixed windows and one screen.
class FixedShareManager : public NDScreenAppShareManagerBase
{
public:
    // Has to be spelled out, because declaring the copy constructor removes the implicit default
    // one.
    FixedShareManager() = default;
    // Only the base part is copied: the copy starts with no system runs and no icon questions, so
    // its counters tell what it did itself.
    FixedShareManager(const FixedShareManager& other) : NDScreenAppShareManagerBase(other) {}

    void PopulateAppScreens() override
    {
        ++systemRuns;
        AddScreen(NDSharedScreen("System", 1920, 1080, 0, 0, 1, 1920, 1080));
        AddApp(NDSharedApp("Editor-a", QImage(), 11));
        AddApp(NDSharedApp("Viewer-b", QImage(), 12));
    }
    void PopulateAppIcon(const NDSharedApplication& window, NDSharedApp& entry) override
    {
        // Keeps the ids in the order asked, and checks that the entry arrives without icon or
        // mark.
        iconAsked << window.GetId();
        EXPECT_TRUE(entry.GetIcon().isNull());
        EXPECT_FALSE(entry.IsShared());
    }

    int systemRuns = 0;
    QVector<int> iconAsked;
};

class NDScreenAppShareManagerTest : public NDMessageTest
{
};

// Entries (window id, shared) in order.
void Fill(NDScreenAppShareManagerBase& list, const std::vector<std::pair<int, bool>>& entries)
{
    for (const auto& [id, shared] : entries)
    {
        list.AddApp(NDSharedApp(QStringLiteral("w%1").arg(id), QImage(), id));
        // The mark is set on the stored entry, since one set before AddApp would be lost in the
        // copy.
        list.GetApp(list.GetAppCount() - 1)->SetShared(shared);
    }
}

TEST_F(NDScreenAppShareManagerTest, FindAppLooksOnlyAtTheFirstEntryWithTheId)
{
    // The cases pair an entry list with a search. For 5, 6, 6 with only the last marked, a search
    // for a shared 6 gives -1, because the unmarked entry at index 1 ends it; without the shared
    // condition the same search gives 1. The id -1 gives 0 whether or not the first entry is
    // marked, and -1 only for an empty list.
    const struct
    {
        std::vector<std::pair<int, bool>> entries;
        int windowId;
        bool requireShared;
        int expected;
    } cases[] = {
        {{{5, false}, {6, true}}, -1, true, 0},
        {{{5, true}, {6, false}}, -1, true, 0},
        {{}, -1, true, -1},
        {{}, -1, false, -1},
        {{{5, false}, {6, false}, {6, true}}, 6, true, -1},
        {{{5, false}, {6, true}, {6, false}}, 6, true, 1},
        {{{5, false}, {6, false}, {6, true}}, 6, false, 1},
        {{{5, true}, {6, true}}, 7, false, -1},
        {{{5, true}, {6, true}}, 7, true, -1},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        FixedShareManager list;
        Fill(list, c.entries);
        EXPECT_EQ(c.expected, list.FindApp(c.windowId, c.requireShared)) << "case " << n;
        ++n;
    }
}

// Both getters are tried on empty lists first, then one step outside each end of filled ones.
TEST_F(NDScreenAppShareManagerTest, GettersAnswerNullOutsideTheLists)
{
    FixedShareManager list;
    EXPECT_EQ(nullptr, list.GetApp(0));
    EXPECT_EQ(nullptr, list.GetScreen(0));
    list.PopulateAppScreens();
    ASSERT_EQ(2, list.GetAppCount());
    ASSERT_EQ(1, list.GetScreenCount());
    EXPECT_EQ(nullptr, list.GetApp(-1));
    EXPECT_EQ(nullptr, list.GetApp(list.GetAppCount()));
    EXPECT_EQ(nullptr, list.GetScreen(-1));
    EXPECT_EQ(nullptr, list.GetScreen(list.GetScreenCount()));
    ASSERT_NE(nullptr, list.GetApp(1));
    EXPECT_EQ(12, list.GetApp(1)->GetWindowId());
    EXPECT_EQ(QStringLiteral("System"), list.GetScreen(0)->name);
    // A screen without a name is named after its id, here 3.
    EXPECT_EQ(QStringLiteral("Screen3"), NDSharedScreen("", 1, 1, 0, 0, 3, 1, 1).name);
}

TEST_F(NDScreenAppShareManagerTest, ACopyKeepsScreensAndWindowsButNoMarksAndNoRequest)
{
    NDRequestResponseScreenSharingAction request;
    request.GetScreens() << NDSharedScreen("Left", 1280, 1024, 0, 0, 1, 1280, 1024)
                         << NDSharedScreen("", 1920, 1080, 1280, 0, 2, 1920, 1080);
    FixedShareManager list;
    list.SetRequest(&request);
    // Adds the two screens and no windows, as the request has none, so the window indexes below
    // start with those from Fill.
    list.PopulateFromRequest(&request);
    Fill(list, {{21, true}, {22, true}});
    NDSharedApp plain(QStringLiteral("x"), QImage(4, 4, QImage::Format_ARGB32), 3);
    plain.SetShared(true);
    // The mark is lost in a plain copy already, before any list is involved.
    EXPECT_FALSE(NDSharedApp(plain).IsShared());
    list.AddApp(plain);
    EXPECT_FALSE(list.GetApp(2)->IsShared()) << "AddApp stores a copy";

    FixedShareManager copy(list);
    ASSERT_EQ(2, copy.GetScreenCount());
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(list.GetScreen(i)->name, copy.GetScreen(i)->name);
        EXPECT_EQ(list.GetScreen(i)->topLeft, copy.GetScreen(i)->topLeft);
        EXPECT_EQ(list.GetScreen(i)->resolutionWidth, copy.GetScreen(i)->resolutionWidth);
    }
    ASSERT_EQ(3, copy.GetAppCount());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(list.GetApp(i)->GetName(), copy.GetApp(i)->GetName());
        EXPECT_EQ(list.GetApp(i)->GetWindowId(), copy.GetApp(i)->GetWindowId());
        EXPECT_FALSE(copy.GetApp(i)->IsShared());
    }
    EXPECT_EQ(QSize(4, 4), copy.GetApp(2)->GetIcon().size());
    // The same search succeeds in the source list below, so the difference is the dropped mark and
    // not a missing window.
    EXPECT_EQ(-1, copy.FindApp(21, true));
    EXPECT_EQ(0, list.FindApp(21, true));
    // The original follows its request, the copy the system.
    copy.Populate();
    EXPECT_EQ(1, copy.systemRuns);
    list.Populate();
    EXPECT_EQ(0, list.systemRuns);
    // Two screens from PopulateFromRequest and the same two again from Populate, because filling
    // appends.
    EXPECT_EQ(4, list.GetScreenCount());
}

TEST_F(NDScreenAppShareManagerTest, ARequestGivesWindowsOnlyForOriginZero)
{
    for (int origin : {0, 1, 2})
    {
        NDRequestResponseScreenSharingAction request;
        request.SetOrigin(origin);
        request.GetScreens() << NDSharedScreen("A", 1, 1, 0, 0, 1, 1, 1)
                             << NDSharedScreen("B", 1, 1, 1, 0, 2, 1, 1);
        // The two texts form the entry's name: "Editor" and "a" give "Editor-a", while an empty
        // second text gives "Viewer" without a hyphen.
        request.GetApplications() << NDSharedApplication("Editor", "a", 31)
                                  << NDSharedApplication("Viewer", "", 32);
        FixedShareManager list;
        list.Populate(&request);
        EXPECT_EQ(0, list.systemRuns);
        ASSERT_EQ(2, list.GetScreenCount()) << origin;
        EXPECT_EQ(QStringLiteral("A"), list.GetScreen(0)->name);
        EXPECT_EQ(QStringLiteral("B"), list.GetScreen(1)->name);
        if (origin != 0)
        {
            EXPECT_EQ(0, list.GetAppCount()) << origin;
            // For the other origins the windows are not even looked at, so no icon is asked for.
            EXPECT_TRUE(list.iconAsked.isEmpty());
            continue;
        }
        ASSERT_EQ(2, list.GetAppCount());
        EXPECT_EQ(QStringLiteral("Editor-a"), list.GetApp(0)->GetName());
        EXPECT_EQ(31, list.GetApp(0)->GetWindowId());
        EXPECT_EQ(QStringLiteral("Viewer"), list.GetApp(1)->GetName());
        EXPECT_TRUE(list.GetApp(1)->GetIcon().isNull());
        // One question for each window, in the request's order.
        EXPECT_EQ((QVector<int>{31, 32}), list.iconAsked);
    }
}

TEST_F(NDScreenAppShareManagerTest, ARequestGoneBeforePopulateLeavesTheSystemToFillIt)
{
    FixedShareManager list;
    {
        auto request = std::make_unique<NDRequestResponseScreenSharingAction>();
        request->GetScreens() << NDSharedScreen("A", 1, 1, 0, 0, 1, 1, 1);
        // The list does not keep the request alive: it is destroyed at the end of this block, and
        // the tracked pointer becomes null.
        list.SetRequest(request.get());
    }
    list.Populate();
    EXPECT_EQ(1, list.systemRuns);
    ASSERT_EQ(1, list.GetScreenCount());
    // The name tells the source: a screen from the request would be called "A".
    EXPECT_EQ(QStringLiteral("System"), list.GetScreen(0)->name);
    EXPECT_EQ(2, list.GetAppCount());

    FixedShareManager fromNothing;
    // An explicit null takes the same way to the system.
    fromNothing.Populate(nullptr);
    EXPECT_EQ(1, fromNothing.systemRuns);
}

TEST_F(NDScreenAppShareManagerTest, NoWindowIsPreselectedByItsTitle)
{
    FixedShareManager list;
    list.PopulateAppScreens();
    // Even a window that is being shared does not make its own title a match.
    list.GetApp(0)->SetShared(true);
    for (const char* title : {"Editor-a", "x-Editor", "Editor", "", "-", "a-Editor-a"})
        EXPECT_FALSE(list.IsPreselectedApplication(QString::fromLatin1(title))) << title;
}

TEST(NDHLayoutTest, KeepsTheRowButtonUntilItIsGone)
{
    QWidget row;
    auto* layout = new NDHLayout(&row);
    EXPECT_EQ(layout, row.layout());
    EXPECT_EQ(nullptr, layout->GetButton());
    auto* box = new QPushButton(&row);
    layout->addWidget(box);
    layout->addWidget(new QLabel(&row));
    layout->SetButton(box);
    EXPECT_EQ(box, layout->GetButton());
    // Deleting the button also takes it out of the row, so the row does not delete it again. The
    // layout has to notice this and answer null instead of a dangling pointer.
    delete box;
    EXPECT_EQ(nullptr, layout->GetButton());
}

TEST(NDAvailableSharesLockTest, OneMutexForEveryCallAndThread)
{
    QMutex* fromOther = nullptr;
    bool heldElsewhere = false;
    QMutex& here = NDAvailableSharesLock();
    EXPECT_EQ(&here, &NDAvailableSharesLock());
    {
        QMutexLocker locker(&here);
        // The try has to come from another thread while this one holds the lock; success there
        // would mean that the two threads have different mutexes.
        std::unique_ptr<QThread> thread(QThread::create(
            [&]
            {
                fromOther = &NDAvailableSharesLock();
                heldElsewhere = !fromOther->tryLock();
                // Gives the lock back if it was taken after all, so the failure stays with the
                // expectation below and no mutex remains locked.
                if (!heldElsewhere)
                    fromOther->unlock();
            }));
        thread->start();
        // The results are read only after the thread has ended, so the plain variables need no
        // protection of their own.
        ASSERT_TRUE(thread->wait(10000));
    }
    EXPECT_EQ(&here, fromOther);
    EXPECT_TRUE(heldElsewhere);
    // Not recursive: a second lock from the holder's own thread does not succeed.
    QMutexLocker locker(&here);
    // tryLock reports the failure, where lock would block this thread for good.
    EXPECT_FALSE(here.tryLock());
}
}  // namespace
