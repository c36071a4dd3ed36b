// The log settings window on the offscreen platform: rows, clicks and the road to the listener.
#include "RuxLogDialogQt.h"

#include <QPointer>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RuxDialogTesting.h"
#include "RuxLogDialog.h"
#include "RuxOs.h"
#include "RuxUtils.h"

namespace
{

// A listener needs a callback, but these tests look at its levels and not at the records it
// receives.
void IgnoreRecord(RuxLogListener*, const RuxLogRecord*) {}

class LogDialogTest : public ::testing::Test
{
protected:
    // Qt allows one application object at a time, so the whole suite shares one. release() passes
    // its ownership to the static pointer, which TearDownTestSuite deletes.
    static void SetUpTestSuite() { application_ = RuxTestMakeApplication("offscreen").release(); }
    static void TearDownTestSuite()
    {
        delete application_;
        application_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        // Registered out of name order on purpose of the row tests: zulu gets a lower index than
        // Alpha but is shown below it, so mixing up view rows and model rows changes the wrong
        // category.
        zulu_ = RuxLogRegisterCategory("zulu", "Last by name");
        alpha_ = RuxLogRegisterCategory("Alpha", "First by name");
        mike_ = RuxLogRegisterCategory("mike", "Lower case sorts after upper case");
        bravo_ = RuxLogRegisterCategory("Bravo", "Second by name");
        ASSERT_NE(nullptr, RuxLogListenerConstruct(&listener_, IgnoreRecord, nullptr,
                                                   RuxAllocatorGetDefault()));
        // The listener joins the log so that RuxLogIsEnabled, which takes no listener, can reflect
        // its levels.
        ASSERT_TRUE(RuxLogAddListener(&listener_));
        ASSERT_NE(nullptr,
                  RuxLogDialogConstruct(&dialog_, "Logging", &listener_, RuxAllocatorGetDefault()));
    }
    void TearDown() override
    {
        // The dialog goes first because it points at the listener. The flush then carries out
        // pending widget deletions while the listener still exists.
        RuxLogDialogDestruct(&dialog_);
        RuxTestFlushDeletes();
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }

    LogFrame* Show()
    {
        RuxLogDialogShow(&dialog_);
        // The frame can be read straight after Show. The cast holds because the log window class
        // has a factory that makes a LogFrame and nothing else.
        return static_cast<LogFrame*>(dialog_.window->window);
    }
    // The level cell of a category, found by its name through the proxy's order.
    static LogItem* Cell(LogFrame* frame, const char* name, int column)
    {
        // The search runs over the source model, so the row it finds fits model->item() without
        // mapping. Null means no row has that name.
        QStandardItemModel* model = frame->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->item(row, 0)->text() == QString::fromUtf8(name))
                return static_cast<LogItem*>(model->item(row, column));
        return nullptr;
    }
    // Every (level, category) of the listener.
    std::vector<bool> ListenerLevels()
    {
        // Category by category, nine levels each: level 3 of category 2 is at 2 * 9 + 3 = 21. Two
        // snapshots compare cell by cell as long as no category is registered between them.
        std::vector<bool> levels;
        for (RuxLogCategory id = 0; id < RuxLogGetNumCategories(); ++id)
            for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
                levels.push_back(RuxLogListenerIsEnabled(&listener_, level, id));
        return levels;
    }
    static void ClickHeader(LogFrame* frame, int section)
    {
        Header* header = frame->header();
        // The middle of the section, in the viewport's coordinates, keeps the click away from the
        // section borders, where a header may take it as a resize.
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    static void ClickName(LogFrame* frame, const char* name)
    {
        QSortFilterProxyModel* proxy = frame->proxy();
        // Walks the proxy's rows, so the click lands where a user would see the name and the frame
        // has to map it back itself.
        for (int row = 0; row < proxy->rowCount(); ++row)
        {
            const QModelIndex index = proxy->index(row, 0);
            if (index.data().toString() == QString::fromUtf8(name))
            {
                // A row scrolled out of sight has its rectangle outside the viewport, where a
                // click would miss it.
                frame->view()->scrollTo(index);
                QTest::mouseClick(frame->view()->viewport(), Qt::LeftButton, {},
                                  frame->view()->visualRect(index).center());
                return;
            }
        }
        // Records a failure without stopping the test, so a misspelt name cannot pass as a click
        // that changed nothing.
        ADD_FAILURE() << "no row " << name;
    }

    static QApplication* application_;
    RuxLogListener listener_;
    RuxLogDialog dialog_;
    RuxLogCategory zulu_ = -1, alpha_ = -1, mike_ = -1, bravo_ = -1;
};

QApplication* LogDialogTest::application_ = nullptr;

TEST_F(LogDialogTest, OneRowPerCategorySortedByNameWithDescriptionsAndNineLevels)
{
    LogFrame* frame = Show();
    ASSERT_NE(nullptr, frame);
    // The total is asked for rather than assumed to be four, because other categories may be
    // registered besides those of SetUp.
    const int32_t n = RuxLogGetNumCategories();
    ASSERT_EQ(n, frame->model()->rowCount());
    ASSERT_EQ(10, frame->model()->columnCount());

    std::vector<std::string> expected;
    // Names are gathered in index order and sorted here, then compared with the proxy's order as a
    // whole.
    for (RuxLogCategory id = 0; id < n; ++id) expected.push_back(RuxLogGetCategoryName(id));
    std::sort(expected.begin(), expected.end());  // byte order: upper case before lower case
    std::vector<std::string> shown;
    for (int row = 0; row < frame->proxy()->rowCount(); ++row)
        shown.push_back(frame->proxy()->index(row, 0).data().toString().toStdString());
    EXPECT_EQ(expected, shown);
    EXPECT_LT(std::find(shown.begin(), shown.end(), "Bravo"),
              std::find(shown.begin(), shown.end(), "mike"));

    const struct
    {
        const char* name;
        const char* description;
    } tips[] = {{"zulu", "Last by name"},
                {"Alpha", "First by name"},
                {"mike", "Lower case sorts after upper case"},
                {"Bravo", "Second by name"}};
    for (const auto& tip : tips)
    {
        LogItem* name = Cell(frame, tip.name, 0);
        ASSERT_NE(nullptr, name) << tip.name;
        EXPECT_EQ(QString(tip.description), name->toolTip());
        EXPECT_FALSE(name->isEditable());
        EXPECT_FALSE(name->isSelectable());
    }

    const char* headers[] = {"",      "Fatal", "Error",    "Warning", "Info",
                             "Debug", "Sent",  "Received", "Enter",   "Leave"};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(QString(headers[k]), frame->model()->headerData(k, Qt::Horizontal).toString());
    LogItem* cell = Cell(frame, "mike", 3);
    EXPECT_TRUE(cell->isCheckable());
    EXPECT_FALSE(cell->isEditable());
    // The model row, the stored index and the id from registration are the same number.
    EXPECT_EQ(mike_, cell->categoryIndex);
    EXPECT_EQ(QString("Verbose"), frame->verbose()->text());
    EXPECT_EQ(QString("OK"), frame->okButton()->text());
    EXPECT_EQ(QString("Apply"), frame->applyButton()->text());
    EXPECT_EQ(QString("Cancel"), frame->cancelButton()->text());
}

TEST_F(LogDialogTest, BoxesLoadFromTheListener)
{
    // Set before Show, because the frame reads the listener while it is being built. Error is
    // level 1 and lands in column 2, Leave is level 8 in column 9, and Debug is level 4 in column
    // 5.
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_ERROR, alpha_, true));
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_LEAVE, alpha_, true));
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_DEBUG, zulu_, true));
    LogFrame* frame = Show();
    for (const char* name : {"zulu", "Alpha", "mike", "Bravo"})
    {
        for (int column = 1; column <= 9; ++column)
        {
            const bool expected = (!strcmp(name, "Alpha") && (column == 2 || column == 9)) ||
                                  (!strcmp(name, "zulu") && column == 5);
            EXPECT_EQ(expected ? Qt::Checked : Qt::Unchecked,
                      Cell(frame, name, column)->checkState())
                << name << " column " << column;
        }
    }
}

TEST_F(LogDialogTest, HeaderClicksToggleAColumnAndTheNameHeaderDoesNothing)
{
    // One ticked box in the Debug column makes the first, clearing click visible. The Info box of
    // Bravo sits in the neighbouring column 4 and must survive the clicks on column 5.
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_DEBUG, mike_, true));
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_INFO, bravo_, true));
    LogFrame* frame = Show();
    auto column = [&](int c)
    {
        std::vector<Qt::CheckState> states;
        for (int row = 0; row < frame->model()->rowCount(); ++row)
            states.push_back(static_cast<LogItem*>(frame->model()->item(row, c))->checkState());
        return states;
    };
    auto all = [&]
    {
        std::vector<Qt::CheckState> states;
        for (int c = 1; c <= 9; ++c)
        {
            auto one = column(c);
            states.insert(states.end(), one.begin(), one.end());
        }
        return states;
    };
    // All nine level columns are compared, so a click on the name header that touched any box
    // would show.
    const auto before = all();
    ClickHeader(frame, 0);
    EXPECT_EQ(before, all());

    const std::vector<Qt::CheckState> none(frame->model()->rowCount(), Qt::Unchecked);
    const std::vector<Qt::CheckState> every(frame->model()->rowCount(), Qt::Checked);
    const auto info = column(4);
    // Three clicks follow the column's flag: the first clears, the second ticks every row, the
    // third clears again. The first clears although most boxes were already empty.
    ClickHeader(frame, 5);
    EXPECT_EQ(none, column(5));
    EXPECT_EQ(info, column(4));
    ClickHeader(frame, 5);
    EXPECT_EQ(every, column(5));
    ClickHeader(frame, 5);
    EXPECT_EQ(none, column(5));
    // Nothing reaches the listener without Apply.
    EXPECT_TRUE(RuxLogListenerIsEnabled(&listener_, RUX_LOG_DEBUG, mike_));
}

TEST_F(LogDialogTest, NameClicksToggleTheirOwnRowThroughTheProxy)
{
    // Bravo starts with one of nine boxes ticked, so the first click must fill the row from a
    // mixed state instead of inverting each box.
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_WARNING, bravo_, true));
    LogFrame* frame = Show();
    auto row = [&](const char* name)
    {
        std::vector<Qt::CheckState> states;
        for (int c = 1; c <= 9; ++c) states.push_back(Cell(frame, name, c)->checkState());
        return states;
    };
    const std::vector<Qt::CheckState> none(9, Qt::Unchecked), every(9, Qt::Checked);
    // Alpha is compared with its state before the click, as the row shown next to Bravo is the
    // likeliest to be hit by an off-by-one row.
    const auto alpha = row("Alpha");
    ClickName(frame, "Bravo");
    EXPECT_EQ(every, row("Bravo"));
    EXPECT_EQ(alpha, row("Alpha"));
    EXPECT_EQ(none, row("mike"));
    ClickName(frame, "Bravo");
    EXPECT_EQ(none, row("Bravo"));
    // Each name item has its own flag: zulu's first click ticks its row even though Bravo has just
    // been toggled twice.
    ClickName(frame, "zulu");
    EXPECT_EQ(every, row("zulu"));
    EXPECT_EQ(none, row("Bravo"));
}

TEST_F(LogDialogTest, ApplyRewritesEveryCellAndATickedBoxReachesTheLog)
{
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_FATAL, alpha_, true));
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_SENT, mike_, true));
    LogFrame* frame = Show();
    // Applying an untouched window must write back exactly what was loaded. A shift between
    // columns and levels on just one of the two paths would change this snapshot.
    const auto before = ListenerLevels();
    QTest::mouseClick(frame->applyButton(), Qt::LeftButton);
    EXPECT_EQ(before, ListenerLevels());

    EXPECT_FALSE(RuxLogIsEnabled(RUX_LOG_INFO, zulu_));
    // Column 4 is level 3, Info, and column 6 is level 5, Sent: one box is ticked and one cleared,
    // so Apply has to both set and remove a level.
    Cell(frame, "zulu", 4)->setCheckState(Qt::Checked);
    Cell(frame, "mike", 6)->setCheckState(Qt::Unchecked);
    // The box has changed but the listener has not, since nothing is stored before Apply.
    EXPECT_FALSE(RuxLogListenerIsEnabled(&listener_, RUX_LOG_INFO, zulu_));
    QTest::mouseClick(frame->applyButton(), Qt::LeftButton);
    EXPECT_TRUE(RuxLogListenerIsEnabled(&listener_, RUX_LOG_INFO, zulu_));
    EXPECT_TRUE(RuxLogIsEnabled(RUX_LOG_INFO, zulu_));
    EXPECT_FALSE(RuxLogListenerIsEnabled(&listener_, RUX_LOG_SENT, mike_));
    // A level nobody touched survives, although Apply rewrites it along with the rest.
    EXPECT_TRUE(RuxLogListenerIsEnabled(&listener_, RUX_LOG_FATAL, alpha_));
    EXPECT_TRUE(dialog_.window->shown);
}

TEST_F(LogDialogTest, VerboseGoesAtOnceAndCancelUndoesNothing)
{
    // Starting from a known false makes the single click below turn the setting on.
    RuxLogListenerSetVerbose(&listener_, false);
    LogFrame* frame = Show();
    EXPECT_FALSE(frame->verbose()->isChecked());
    // The guard turns null when the frame is destroyed, which tells a deleted window from one that
    // is merely hidden.
    QPointer<LogFrame> guard(frame);
    Cell(frame, "Alpha", 3)->setCheckState(Qt::Checked);
    // On the box itself: the label's right end is well short of the row's width.
    QTest::mouseClick(frame->verbose(), Qt::LeftButton, {},
                      QPoint(8, frame->verbose()->height() / 2));
    EXPECT_TRUE(RuxLogListenerGetVerbose(&listener_));
    QTest::mouseClick(frame->cancelButton(), Qt::LeftButton);
    // Closing leaves the deletion of the frame pending, so it has to be flushed before the guard
    // can be checked.
    RuxTestFlushDeletes();
    EXPECT_TRUE(guard.isNull());
    EXPECT_FALSE(dialog_.window->shown);
    // Verbose was written at the click and outlives Cancel, while the Warning box ticked above was
    // never stored and is lost with the window.
    EXPECT_TRUE(RuxLogListenerGetVerbose(&listener_));
    EXPECT_FALSE(RuxLogListenerIsEnabled(&listener_, RUX_LOG_WARNING, alpha_));
}

TEST_F(LogDialogTest, OkStoresAndClosesAndTheNextWindowLoadsFromTheListener)
{
    LogFrame* frame = Show();
    QPointer<LogFrame> first(frame);
    // Column 7 is level 6, Received.
    Cell(frame, "Bravo", 7)->setCheckState(Qt::Checked);
    QTest::mouseClick(frame->okButton(), Qt::LeftButton);
    EXPECT_TRUE(RuxLogListenerIsEnabled(&listener_, RUX_LOG_RECEIVED, bravo_));
    EXPECT_FALSE(dialog_.window->shown);
    RuxTestFlushDeletes();
    EXPECT_TRUE(first.isNull());

    // Changed while no window is open. The second window must show this level as well as the one
    // stored by OK, which proves that it reads the listener and keeps nothing from the first.
    ASSERT_TRUE(RuxLogListenerSetCategoryLevel(&listener_, RUX_LOG_ENTER, mike_, true));
    LogFrame* second = Show();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(Qt::Checked, Cell(second, "Bravo", 7)->checkState());
    EXPECT_EQ(Qt::Checked, Cell(second, "mike", 8)->checkState());
    EXPECT_EQ(Qt::Unchecked, Cell(second, "mike", 7)->checkState());
}

TEST_F(LogDialogTest, ACategoryRegisteredLaterWaitsForANewWindow)
{
    LogFrame* frame = Show();
    const int rows = frame->model()->rowCount();
    // Registered while the window is open: the log has one category more, but the row count fixed
    // in the constructor stays.
    const RuxLogCategory late =
        RuxLogRegisterCategory("LateCategory", "Registered after the window");
    ASSERT_GE(late, 0);
    EXPECT_EQ(rows, frame->model()->rowCount());
    EXPECT_EQ(nullptr, Cell(frame, "LateCategory", 0));
    // Show does nothing while a window is shown, so this one must be closed before a new frame can
    // pick up the category.
    frame->close();
    RuxTestFlushDeletes();
    LogFrame* next = Show();
    EXPECT_EQ(rows + 1, next->model()->rowCount());
    ASSERT_NE(nullptr, Cell(next, "LateCategory", 0));
    EXPECT_EQ(QString("Registered after the window"), Cell(next, "LateCategory", 0)->toolTip());
}

}  // namespace
