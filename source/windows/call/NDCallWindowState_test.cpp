// The layout-limit table and the call window's state: initial values, the locked members and
// the saved geometry.

#include "NDCallWindowState.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>

#include "NDRequestResponseScreenSharingAction.h"

// Checks the layout table and the state object that the call window keeps between its features.
// The table is held against literal pairs in both directions and then by a round trip, so a
// shifted row or a missing limit fails by number. The state tests build an object each, nearly all
// with a null call window, write through the setters and read back, telling shared pointers from
// copies. The last test sets a second thread against the lock of the saved geometry.
TEST(NDLayoutLimitTable, RowsAndLimitsBothWays)
{
    const NDLayoutLimitTable table;
    // The limits 0 to 9 sit at row limit + 1, then the listing jumps: 12 is row 11 and 16 is row
    // 12. Values in the gaps, such as 10, 11 and 13, answer 1000, and 1000 itself stays 1000.
    const struct
    {
        int limit;
        int row;
    } rowForLimit[] = {{32, 0},  {0, 1},     {1, 2},     {8, 9},     {9, 10},    {12, 11},
                       {16, 12}, {10, 1000}, {-1, 1000}, {11, 1000}, {13, 1000}, {1000, 1000}};
    for (const auto& c : rowForLimit)
        EXPECT_EQ(table.GetRowForLimit(c.limit), c.row) << "limit " << c.limit;

    // Row 0 answers 1000 and not 32, so the two lookups are no inverses for the automatic layout:
    // limit 32 leads to row 0, but row 0 leads to no limit. The round trip below therefore starts
    // at row 1.
    const struct
    {
        int row;
        int limit;
    } limitForRow[] = {{0, 1000}, {1, 0},   {2, 1},     {9, 8},     {10, 9},
                       {11, 12},  {12, 16}, {13, 1000}, {-1, 1000}, {1000, 1000}};
    for (const auto& c : limitForRow)
        EXPECT_EQ(table.GetLimitForRow(c.row), c.limit) << "row " << c.row;

    // The sweep reaches past 32 on purpose: GetRowForLimit knows that limit, yet HasLimit denies
    // it because it is not one of the listed limits.
    for (int limit = -2; limit <= 40; ++limit)
    {
        const bool offered = (limit >= 0 && limit <= 9) || limit == 12 || limit == 16;
        EXPECT_EQ(table.HasLimit(limit), offered) << "limit " << limit;
    }
    // Every offered row leads back to itself.
    for (int row = 1; row <= 12; ++row)
        EXPECT_EQ(table.GetRowForLimit(table.GetLimitForRow(row)), row);
}

TEST(NDCallWindowState, InitialValues)
{
    NDCallWindowState state(nullptr);
    EXPECT_TRUE(state.GetPreviousGeometry().isNull());
    EXPECT_TRUE(state.GetLastShareList().isNull());
    EXPECT_TRUE(state.GetCurrentTopWindow().isNull());
    EXPECT_EQ(state.GetLayoutRow(), 0);
    EXPECT_EQ(state.GetSavedSelfViewMode(), 14);
    EXPECT_EQ(state.GetSavedMaximumSize(), QSize(0, 0));
    // A default QSize is (-1, -1) and invalid, whereas the maximum starts as an explicit and valid
    // 0 x 0; isValid() therefore tells an unsaved minimum but not an unsaved maximum.
    EXPECT_FALSE(state.GetSavedMinimumSize().isValid());
    EXPECT_EQ(state.GetSavedMinimumSize(), QSize(-1, -1));
    EXPECT_FALSE(state.GetShowLectureStatus());
    EXPECT_FALSE(state.GetReopenChatPane());
    EXPECT_EQ(state.GetFirstMultiShareWindow(), 0);
    EXPECT_TRUE(state.GetStoppedShareWindow().isEmpty());
    EXPECT_FALSE(state.GetTopWindowMonitor().isNull());
    ASSERT_FALSE(state.GetWindowChangeListener().isNull());
    EXPECT_EQ(state.layoutTable.GetLimitForRow(12), 16);
}

TEST(NDCallWindowState, ListenerIsBoundToTheCallWindowItWasMadeFor)
{
    // No object lives at this address. The test only compares the pointer, so nothing reached from
    // here may dereference it.
    auto* window = reinterpret_cast<NDCallWindow*>(0x1000);
    NDCallWindowState state(window);
    // The cast shares ownership with the state's own pointer and gives null for a listener of
    // another type, hence the assertion before its use.
    auto listener = state.GetWindowChangeListener().dynamicCast<NDCallWindowChangeListener>();
    ASSERT_FALSE(listener.isNull());
    EXPECT_EQ(listener->GetCallWindow(), window);
    // The watcher of this platform reports nothing; starting, polling and stopping it with the
    // listener is harmless.
    state.GetTopWindowMonitor()->Start(listener.data());
    state.GetTopWindowMonitor()->Poll();
    state.GetTopWindowMonitor()->Stop();
}

TEST(NDCallWindowState, SavedGeometryIsAnOwnCopy)
{
    NDCallWindowState state(nullptr);
    state.SetPreviousGeometry(QSharedPointer<QRect>());
    EXPECT_TRUE(state.GetPreviousGeometry().isNull());

    QRect rect(10, 20, 300, 400);
    state.SavePreviousGeometry(rect);
    // Changing the source after the save would show through if the state kept a reference to it.
    rect.setRect(1, 2, 3, 4);
    ASSERT_FALSE(state.GetPreviousGeometry().isNull());
    EXPECT_EQ(*state.GetPreviousGeometry(), QRect(10, 20, 300, 400));

    auto given = QSharedPointer<QRect>::create(5, 6, 7, 8);
    state.SetPreviousGeometry(given);
    // Compares the pointers, not the rectangles: this setter shares the caller's object, unlike
    // SavePreviousGeometry.
    EXPECT_EQ(state.GetPreviousGeometry(), given);
    state.SetPreviousGeometry(nullptr);
    EXPECT_TRUE(state.GetPreviousGeometry().isNull());
}

TEST(NDCallWindowState, EveryAccessorReadsBackWhatItsSetterWrote)
{
    NDCallWindowState state(nullptr);
    auto list = QSharedPointer<NDRequestResponseScreenSharingAction>::create();
    state.SetLastShareList(list);
    EXPECT_EQ(state.GetLastShareList(), list);
    state.SetLastShareList(nullptr);
    EXPECT_TRUE(state.GetLastShareList().isNull());

    auto monitor = NDCreateWindowWatcher();
    state.SetTopWindowMonitor(monitor);
    EXPECT_EQ(state.GetTopWindowMonitor(), monitor);

    auto top = NDTopScreenWindowPtr::create();
    top->title = "Editor";
    top->windowId = 0x4200007;
    state.SetCurrentTopWindow(top);
    EXPECT_EQ(state.GetCurrentTopWindow(), top);
    state.SetCurrentTopWindow(nullptr);
    EXPECT_TRUE(state.GetCurrentTopWindow().isNull());

    state.SetShowLectureStatus(true);
    EXPECT_TRUE(state.GetShowLectureStatus());
    state.SetLayoutRow(7);
    EXPECT_EQ(state.GetLayoutRow(), 7);
    state.SetSavedMaximumSize(QSize(1920, 1080));
    EXPECT_EQ(state.GetSavedMaximumSize(), QSize(1920, 1080));
    state.SetSavedMinimumSize(QSize(155, 140));
    EXPECT_EQ(state.GetSavedMinimumSize(), QSize(155, 140));
    state.SetReopenChatPane(true);
    EXPECT_TRUE(state.GetReopenChatPane());
    state.SetSavedSelfViewMode(3);
    EXPECT_EQ(state.GetSavedSelfViewMode(), 3);
    state.SetFirstMultiShareWindow(0x3e00004);
    EXPECT_EQ(state.GetFirstMultiShareWindow(), 0x3e00004);

    QString window = "71303175";
    state.SetStoppedShareWindow(window);
    QString copy = state.GetStoppedShareWindow();
    // QString shares its data until a write; changing the argument and the returned string must
    // detach them and leave the stored text alone.
    window[0] = 'X';
    copy[1] = 'Y';
    EXPECT_EQ(state.GetStoppedShareWindow(), "71303175");
}

// A reader on another thread and the writer on this one never see a torn pointer and end.
TEST(NDCallWindowState, LockedMembersFromTwoThreads)
{
    NDCallWindowState state(nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::unique_ptr<QThread> reader(QThread::create(
        [&]
        {
            while (!stop)
            {
                // The local pointer keeps the rectangle alive while it is read, even if the writer
                // replaces the member in the meantime.
                QSharedPointer<QRect> rect = state.GetPreviousGeometry();
                if (rect)
                {
                    // The writer stores squares only (i x i), so unequal sides would mean a
                    // rectangle caught half written.
                    EXPECT_EQ(rect->width(), rect->height());
                }
                ++reads;
            }
        }));
    reader->start();
    for (int i = 0; i < 2000; ++i) state.SavePreviousGeometry(QRect(0, 0, i, i));
    while (reads < 10) QThread::yieldCurrentThread();
    // Stopping only after ten reads makes sure that the reader really ran, even if its thread
    // started after the last write.
    stop = true;
    // The thread uses locals of this test by reference, so it has to end before they go out of
    // scope.
    reader->wait();
    EXPECT_EQ(*state.GetPreviousGeometry(), QRect(0, 0, 1999, 1999));
}
