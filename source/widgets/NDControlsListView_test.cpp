// The controls list: one hovering row, hover off before clearing, enabling the rows present,
// skipped foreign widgets, repainting; the context's order of hooks and its assertion; the
// background row's painting, its expansion under the pointer on a real X server, and its end while
// the expansion waits.

#include "NDControlsListView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "NDAttendeesModel.h"
#include "NDControlsListViewRowWidget.h"
#include "NDImageTestSupport.h"
#include "RuxAssert.h"

namespace
{
// Records the hooks a row runs.
class RecordingRow : public NDControlsListViewRowWidget
{
public:
    explicit RecordingRow(QWidget* parent = nullptr) : NDControlsListViewRowWidget(parent) {}
    std::vector<bool> hoverChanges;
    std::vector<bool> enabledChanges;
    int paints = 0;

protected:
    void OnHoverChanged(bool hovering) override
    {
        hoverChanges.push_back(hovering);
        NDControlsListViewRowWidget::OnHoverChanged(hovering);
    }
    void OnRowEnabledChanged(bool enabled) override { enabledChanges.push_back(enabled); }
    void paintEvent(QPaintEvent*) override { ++paints; }
};

class BackgroundRow : public NDControlsListViewBackgroundRowWidget
{
public:
    explicit BackgroundRow(QWidget* parent = nullptr)
        : NDControlsListViewBackgroundRowWidget(parent)
    {
    }

protected:
    void OnRowEnabledChanged(bool) override {}
};

// Sends enter and leave as the toolkit delivers them.
void Enter(QWidget* widget)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(widget, &event);
}

void Leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

template <typename Row>
Row* AddRow(NDControlsListView& view)
{
    auto* item = new QListWidgetItem(&view);
    auto* row = new Row;
    row->SetListItem(item);
    view.AddRowWidget(item, row);
    return row;
}

TEST(NDControlsListView, OneRowHoversAtATime)
{
    NDControlsListView view(nullptr);
    RecordingRow* a = AddRow<RecordingRow>(view);
    RecordingRow* b = AddRow<RecordingRow>(view);
    RecordingRow* c = AddRow<RecordingRow>(view);
    auto* foreign = new QListWidgetItem(&view);
    view.setItemWidget(foreign, new QLabel(QStringLiteral("not a row")));

    Enter(a);
    EXPECT_TRUE(a->IsHovering());
    Enter(b);
    EXPECT_FALSE(a->IsHovering());
    EXPECT_TRUE(b->IsHovering());
    // c never hovered and still heard "not hovering" twice.
    EXPECT_EQ((std::vector<bool>{true, false}), a->hoverChanges);
    EXPECT_EQ((std::vector<bool>{false, true}), b->hoverChanges);
    EXPECT_EQ((std::vector<bool>{false, false}), c->hoverChanges);

    Leave(b);
    EXPECT_FALSE(b->IsHovering());

    // The freeze stops enter and leave for every row; code may still set the state.
    NDControlsListViewRowWidget::SetHoverFrozen(true);
    Enter(c);
    EXPECT_FALSE(c->IsHovering());
    NDControlsListViewRowWidget::SetHoverFrozen(false);
    Enter(c);
    EXPECT_TRUE(c->IsHovering());
}

TEST(NDControlsListView, RowsEnabledRefreshedAndClearedWithHoverOff)
{
    NDControlsListView view(nullptr);
    RecordingRow* a = AddRow<RecordingRow>(view);
    RecordingRow* b = AddRow<RecordingRow>(view);
    view.setItemWidget(new QListWidgetItem(&view), new QLabel(QStringLiteral("x")));
    view.SetRowsEnabled(false);
    EXPECT_FALSE(view.AreRowsEnabled());
    EXPECT_EQ((std::vector<bool>{false}), a->enabledChanges);
    EXPECT_EQ((std::vector<bool>{false}), b->enabledChanges);
    EXPECT_FALSE(a->GetIsRowEnabled());
    RecordingRow* later = AddRow<RecordingRow>(view);
    EXPECT_TRUE(later->enabledChanges.empty());
    EXPECT_TRUE(later->GetIsRowEnabled());

    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY_WITH_TIMEOUT(a->paints > 0 && b->paints > 0, 5000);
    const int aBefore = a->paints, bBefore = b->paints;
    view.RefreshRows();
    QTRY_VERIFY_WITH_TIMEOUT(a->paints > aBefore && b->paints > bBefore, 5000);

    // A row still waiting for its deletion ignores the pointer once the view is cleared.
    QPointer<RecordingRow> held = a;
    a->SetHovering(false);
    view.ClearRows();
    EXPECT_EQ(0, view.count());
    ASSERT_FALSE(held.isNull());
    Enter(held);
    EXPECT_FALSE(held->IsHovering());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(held.isNull());
}

// Records the order of the context's hooks.
class RecordingContext : public NDControlsListViewContext
{
public:
    explicit RecordingContext(NDControlsListView* view) : NDControlsListViewContext(view) {}
    std::vector<std::string> calls;
    void PopulateView(bool keepRows) override
    {
        calls.push_back(keepRows ? "PopulateView(true)" : "PopulateView(false)");
    }
    void ClearRowIndex() override
    {
        calls.push_back(GetModel() ? "ClearRowIndex(old model)" : "ClearRowIndex(no model)");
    }
    void OnModelChanged() override { calls.push_back("OnModelChanged"); }
};

TEST(NDControlsListViewContext, AttachesModelsInOrderAndRefreshesOnlyWithOne)
{
    NDControlsListView view(nullptr);
    QPointer<RecordingContext> context = new RecordingContext(&view);
    EXPECT_EQ(&view, context->parent());
    EXPECT_EQ(&view, context->GetTargetView());

    context->RefreshView(true);
    context->SetModel(nullptr);
    EXPECT_TRUE(context->calls.empty());

    NDAttendeesModel first(nullptr), second(nullptr);
    context->SetModel(&first);
    EXPECT_EQ(&first, context->GetModel());
    context->SetModel(&first);
    context->SetModel(nullptr);
    context->RefreshView(true);
    context->SetModel(&second);
    EXPECT_EQ((std::vector<std::string>{"ClearRowIndex(no model)", "OnModelChanged",
                                        "PopulateView(false)", "PopulateView(true)",
                                        "ClearRowIndex(old model)", "OnModelChanged",
                                        "PopulateView(false)"}),
              context->calls);
}

TEST(NDControlsListViewContextDeathTest, NullTargetViewIsAProgrammingError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(RecordingContext(nullptr), "targetView");
}

TEST(NDControlsListViewBackgroundRow, PaintsTheStylesOnGrab)
{
    BackgroundRow row;
    row.resize(60, 20);
    // Style 1: the gradient over the whole row; the hover layer at alpha / 255 over it.
    QImage plain = row.grab().toImage();
    EXPECT_EQ(QColor(230, 230, 230), plain.pixelColor(0, 0));
    EXPECT_NEAR(240, plain.pixelColor(59, 19).red(), 1);
    row.SetAlpha(255);
    QImage hovered = row.grab().toImage();
    EXPECT_EQ(QColor(200, 200, 200), hovered.pixelColor(0, 0));
    EXPECT_NEAR(210, hovered.pixelColor(59, 19).red(), 1);

    // Style 2 at alpha 128: 240 under 210 at half strength.
    row.SetBackgroundStyle(2);
    row.SetHoverColor(QColor(0, 0, 255));
    row.SetBaseColor(QColor(240, 240, 240));
    row.SetAlpha(128);
    const QColor mixed = row.grab().toImage().pixelColor(30, 10);
    EXPECT_NEAR(240 * 127 / 255, mixed.red(), 2);
    EXPECT_NEAR(240 * 127 / 255 + 255 * 128 / 255, mixed.blue(), 2);
    EXPECT_EQ(128, row.GetHoverColor().alpha());

    // Style 2 paints only what is exposed; any other style paints nothing.
    QImage canvas(60, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::red);
    row.render(&canvas, QPoint(), QRegion(0, 0, 10, 20), QWidget::RenderFlags());
    EXPECT_NE(QColor(Qt::red), canvas.pixelColor(5, 10));
    EXPECT_EQ(QColor(Qt::red), canvas.pixelColor(30, 10));
    row.SetBackgroundStyle(3);
    canvas.fill(Qt::red);
    row.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(QColor(Qt::red), canvas.pixelColor(30, 10));
}

TEST(NDControlsListViewBackgroundRow, EndsCleanlyWhileWaitingOrFading)
{
    // The expansion timer goes with its row: no expansion slot runs later on a freed row (ASan).
    auto* waiting = new BackgroundRow;
    waiting->SetHovering(true);
    EXPECT_TRUE(waiting->IsExpansionPending());
    delete waiting;
    QTest::qWait(300);

    // A fade still running stops with its row.
    auto* fading = new BackgroundRow;
    fading->SetHovering(true);
    fading->OnRowExpansionTimer();
    EXPECT_TRUE(fading->IsExpanded());
    EXPECT_FALSE(fading->IsExpansionPending());
    EXPECT_TRUE(fading->findChildren<QPropertyAnimation*>().isEmpty());
    delete fading;
    QTest::qWait(50);
}
TEST(NDControlsListViewBackgroundRow, FadeLengthFollowsWhetherTheRowExpanded)
{
    NDControlsListView view(nullptr);
    BackgroundRow* row = AddRow<BackgroundRow>(view);
    row->SetCollapsedHeight(40);
    row->SetExpandedHeight(70);

    // Never expanded: the layer drops at once.
    Enter(row);
    EXPECT_EQ(255, row->GetAlpha());
    Leave(row);
    EXPECT_EQ(0, row->GetAlpha());
    EXPECT_EQ(40, row->GetListItem()->sizeHint().height());

    // Expanded, then put out of hover, even by the view while idle: a fade from full strength.
    Enter(row);
    row->OnRowExpansionTimer();
    EXPECT_EQ(70, row->GetListItem()->sizeHint().height());
    QTRY_COMPARE_WITH_TIMEOUT(row->GetAlpha(), 255, 2000);
    Leave(row);
    EXPECT_EQ(255, row->GetAlpha());
    QTRY_COMPARE_WITH_TIMEOUT(row->GetAlpha(), 0, 2000);
    EXPECT_EQ(40, row->GetListItem()->sizeHint().height());
    row->SetHovering(false);
    EXPECT_EQ(255, row->GetAlpha());
    QTRY_COMPARE_WITH_TIMEOUT(row->GetAlpha(), 0, 2000);

    // Without expand-on-hover nothing shows and the height never changes.
    BackgroundRow* flat = AddRow<BackgroundRow>(view);
    flat->SetExpandOnHover(false);
    flat->GetListItem()->setSizeHint(QSize(20, 33));
    Enter(flat);
    EXPECT_EQ(0, flat->GetAlpha());
    EXPECT_FALSE(flat->IsExpansionPending());
    Leave(flat);
    EXPECT_EQ(33, flat->GetListItem()->sizeHint().height());

    // A second hover without a leave between replaces the waiting timer (no leak under ASan).
    BackgroundRow* twice = AddRow<BackgroundRow>(view);
    twice->SetHovering(true);
    twice->SetHovering(true);
    EXPECT_TRUE(twice->IsExpansionPending());
}

// A real list on the test's X server, the pointer moved by xdotool.
class NDControlsListViewX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MovePointer(QPoint(5, 5)));
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setGeometry(300, 200, 240, 300);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new NDControlsListView(&window);
        layout->addWidget(view);
        for (int i = 0; i < 3; ++i)
        {
            auto* item = new QListWidgetItem(view);
            item->setSizeHint(QSize(20, 40));
            auto* row = new BackgroundRow;
            row->SetCollapsedHeight(40);
            row->SetExpandedHeight(70);
            row->SetListItem(item);
            view->AddRowWidget(item, row);
            rows.push_back(row);
        }
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Returns once the server has the pointer there.
    static bool MovePointer(QPoint global)
    {
        return NDTestRun(QStringLiteral(ND_TEST_XDOTOOL),
                         {QStringLiteral("mousemove"), QString::number(global.x()),
                          QString::number(global.y())}) &&
               QTest::qWaitFor([&] { return QCursor::pos() == global; }, 5000);
    }

    bool RestOn(BackgroundRow* row)
    {
        const QPoint centre = row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2));
        return MovePointer(centre) && QTest::qWaitFor([&] { return row->IsHovering(); }, 5000);
    }

    bool LeaveAll()
    {
        return MovePointer(QPoint(5, 5)) && QTest::qWaitFor(
                                                [&]
                                                {
                                                    for (BackgroundRow* row : rows)
                                                        if (row->IsHovering())
                                                            return false;
                                                    return true;
                                                },
                                                5000);
    }

    int Height(int i) { return rows[i]->GetListItem()->sizeHint().height(); }

    QWidget window;
    NDControlsListView* view = nullptr;
    std::vector<BackgroundRow*> rows;
};

TEST_F(NDControlsListViewX11, RowExpandsOnlyAfterThePointerRestedOnIt)
{
    // A short rest: no expansion, the layer gone at once on leaving.
    ASSERT_TRUE(RestOn(rows[0]));
    EXPECT_EQ(255, rows[0]->GetAlpha());
    QTest::qWait(100);
    ASSERT_TRUE(LeaveAll());
    EXPECT_FALSE(rows[0]->IsExpanded());
    EXPECT_EQ(0, rows[0]->GetAlpha());
    EXPECT_EQ(40, Height(0));

    // A long rest expands the row and fades the layer back in.
    ASSERT_TRUE(RestOn(rows[0]));
    QTRY_COMPARE_WITH_TIMEOUT(Height(0), 70, 2000);
    EXPECT_TRUE(rows[0]->IsExpanded());
    QTRY_COMPARE_WITH_TIMEOUT(rows[0]->GetAlpha(), 255, 2000);

    // Entering the next row collapses this one through the view and starts the next wait.
    ASSERT_TRUE(RestOn(rows[1]));
    EXPECT_FALSE(rows[0]->IsHovering());
    QTRY_COMPARE_WITH_TIMEOUT(rows[0]->GetAlpha(), 0, 2000);
    // The list laid the rows out again: the pointer may now rest on either row.
    EXPECT_EQ(40, Height(0));
    QTRY_VERIFY_WITH_TIMEOUT(Height(1) == 70 || Height(0) == 70, 2000);

    ASSERT_TRUE(LeaveAll());
    for (int i = 0; i < 3; ++i) QTRY_COMPARE_WITH_TIMEOUT(Height(i), 40, 2000);
}

TEST_F(NDControlsListViewX11, FrozenAndDisabledRowsIgnoreThePointer)
{
    NDControlsListViewRowWidget::SetHoverFrozen(true);
    const QPoint centre = rows[2]->mapToGlobal(QPoint(rows[2]->width() / 2, 20));
    ASSERT_TRUE(MovePointer(centre));
    QTest::qWait(350);
    EXPECT_FALSE(rows[2]->IsHovering());
    EXPECT_EQ(40, Height(2));
    ASSERT_TRUE(MovePointer(QPoint(5, 5)));
    NDControlsListViewRowWidget::SetHoverFrozen(false);

    rows[2]->DisableHover();
    ASSERT_TRUE(MovePointer(centre));
    QTest::qWait(350);
    EXPECT_FALSE(rows[2]->IsHovering());
    EXPECT_EQ(0, rows[2]->GetAlpha());
    EXPECT_EQ(40, Height(2));
}
}  // namespace
