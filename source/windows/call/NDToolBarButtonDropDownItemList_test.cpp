// The item-list drop-down offscreen: sizing to the longest row, the delegate's row painting
// (hover, coloured rows, centred texts, separator marks, icon column), clicks in ordinary and
// multiple-share mode with and without shares in progress, and the row-button lookups.

#include "NDToolBarButtonDropDownItemList.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "NDContainers.h"
#include "NDCustomizationManager.h"
#include "NDScreenAppShareManagerBase.h"
#include "NDTestSupport.h"
#include "NDToolBarButton.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
class EmptyShareManager : public NDScreenAppShareManagerBase
{
public:
    void PopulateAppScreens() override {}
    void PopulateAppIcon(const NDSharedApplication&, NDSharedApp&) override {}
};

class TestList : public NDToolBarButtonDropDownItemList
{
public:
    void SetupContent() override
    {
        if (fill)
            fill(GetListWidget());
        else
            NDToolBarButtonDropDownItemList::SetupContent();
    }
    void ItemChosen(QListWidgetItem* row) override { chosen << row; }

    std::function<void(NDToolBarButtonDropDownItemListMenu*)> fill;
    QList<QListWidgetItem*> chosen;
};

QIcon SolidIcon(QColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// A row whose widget holds a check box at its left, laid out by an NDHLayout.
QCheckBox* AddBoxRow(NDToolBarButtonDropDownItemListMenu* list, const QString& text, int id)
{
    auto* row = new QListWidgetItem(text);
    row->setData(Qt::UserRole, id);
    auto* rowWidget = new QWidget();
    auto* layout = new NDHLayout(rowWidget);
    layout->setContentsMargins(5, 0, 0, 0);
    auto* box = new QCheckBox(rowWidget);
    layout->addWidget(box);
    layout->addStretch();
    layout->SetButton(box);
    list->AddItem(row, box, id, true);
    list->setItemWidget(row, rowWidget);
    return box;
}

void AddRow(NDToolBarButtonDropDownItemListMenu* list, const QString& text, int id)
{
    auto* row = new QListWidgetItem(text);
    row->setData(Qt::UserRole, id);
    list->AddItem(row, nullptr, id, true);
}

class NDToolBarButtonDropDownItemListTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        NDSetSharesInProgressLookup(nullptr);
        NDCustomizationManager::SetMultiShareOn(false);
    }

    // The share drop-down's shape: a screen row, two windows with boxes mapped to their
    // positions among the windows (0, 1), the start-sharing row.
    void Open(TestList& panel)
    {
        panel.fill = [&](NDToolBarButtonDropDownItemListMenu* list)
        {
            list->clear();
            AddRow(list, QStringLiteral("Screen1---"), 5);
            boxes[0] = AddBoxRow(list, QStringLiteral("Editor"), 0);
            boxes[1] = AddBoxRow(list, QStringLiteral("Viewer"), 1);
            AddRow(list, QStringLiteral("Start Sharing"), -2);
        };
        panel.Setup();
        panel.resize(panel.width(), panel.height() + 20);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }

    // Shares in progress (a list) or none; the program answers either way.
    void SetSharesInProgress(bool present)
    {
        QSharedPointer<NDScreenAppShareManagerBase> list;
        if (present)
            list.reset(new EmptyShareManager());
        NDSetSharesInProgressLookup(
            [list](QSharedPointer<NDScreenAppShareManagerBase>& out)
            {
                out = list;
                return true;
            });
    }

    // Presses over one row and releases over another, at the row's right part (clear of its box).
    static void Click(TestList& panel, int pressRow, int releaseRow = -1)
    {
        auto* list = panel.GetListWidget();
        const auto at = [&](int row)
        {
            const QRect r = list->visualItemRect(list->item(row));
            return QPoint(r.right() - 3, r.center().y());
        };
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(pressRow));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {},
                            at(releaseRow < 0 ? pressRow : releaseRow));
    }

    static int Warnings(const NDTestLogCapture& capture, const std::string& text)
    {
        int n = 0;
        for (const auto& record : capture.Records())
            if (record.level == RUX_LOG_WARNING && record.message.find(text) == 0)
                ++n;
        return n;
    }

    QCheckBox* boxes[2] = {nullptr, nullptr};
};

TEST_F(NDToolBarButtonDropDownItemListTest, SizesToTheLongestRowText)
{
    const struct
    {
        QStringList texts;
        bool icon;
        int extra;
    } cases[] = {
        {{QStringLiteral("Short"), QStringLiteral("A longer row text---")}, false, 12},
        {{QStringLiteral("Wide row text here==="), QStringLiteral("x")}, false, 12},
        {{QStringLiteral("Short"), QStringLiteral("A longer row text---")}, true, 40},
    };
    for (const auto& c : cases)
    {
        TestList panel;
        panel.fill = [&](NDToolBarButtonDropDownItemListMenu* list)
        {
            list->clear();
            for (int i = 0; i < c.texts.size(); ++i)
                list->AddTextItem(c.texts[i], c.icon && i == 0 ? SolidIcon(Qt::red) : QIcon());
        };
        panel.Setup();
        auto* list = panel.GetListWidget();
        const QFontMetrics metrics(list->font());
        int w = 0;
        for (const QString& text : c.texts) w = std::max(w, metrics.boundingRect(text).width());
        EXPECT_EQ(QSize(w + c.extra, 50), list->size()) << c.texts.join(',').toStdString();
        EXPECT_EQ(QSize(w + c.extra + 10, 60), panel.size());
        // The host adds the arrow area; the list keeps its margins above it.
        panel.resize(panel.width(), panel.height() + 20);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        EXPECT_EQ(QRect(5, 5, w + c.extra, 50), list->geometry());
        EXPECT_EQ(0, list->verticalScrollBar()->value());
        panel.resize(panel.width() + 30, 60);
        QCoreApplication::processEvents();
        EXPECT_EQ(QRect(5, 5, w + c.extra + 30, 30), list->geometry());
    }

    NDToolBarButtonDropDownItemList base;
    base.Setup();
    ASSERT_EQ(1, base.GetListWidget()->count());
    EXPECT_EQ(QStringLiteral("Base Class Implementation"), base.GetListWidget()->item(0)->text());
    EXPECT_EQ(QStringLiteral("DropDownListWidget"), base.GetListWidget()->objectName());
    EXPECT_EQ(QSize(25, 25), base.GetListWidget()->gridSize());
    EXPECT_EQ(Qt::ItemIsEnabled, base.GetListWidget()->item(0)->flags());
}

// Paints one row of a list as the view would, onto a transparent image.
QImage PaintRow(NDToolBarButtonDropDownItemListMenu& list, int row, bool hover, int x = 0)
{
    QImage image(260, 50, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(x, 10, 200, 25);
    option.state = QStyle::State_Enabled | (hover ? QStyle::State_MouseOver : QStyle::State_None);
    list.itemDelegate()->paint(&painter, option, list.model()->index(row, 0));
    painter.end();
    return image;
}

// The columns holding ink of the colour (within 40 of it on each channel, alpha > 128).
std::pair<int, int> InkColumns(const QImage& image, QColor colour, int y0 = 11, int y1 = 33)
{
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = y0; y <= y1; ++y)
        {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128 && std::abs(c.red() - colour.red()) < 40 &&
                std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
    return {first, last};
}

TEST_F(NDToolBarButtonDropDownItemListTest, DelegatePaintsRowsItself)
{
    QWidget owner;
    NDToolBarButtonDropDownItemListMenu list(&owner);
    list.AddTextItem(QStringLiteral("HIH"), QIcon());
    list.AddTextItem(QStringLiteral("-x-"), QIcon());
    list.AddTextItem(QStringLiteral("HIH==="), QIcon());
    list.AddTextItem(QStringLiteral("HIH---"), QIcon());
    list.AddTextItem(QStringLiteral("HIH"), SolidIcon(QColor(255, 0, 0)));
    list.item(0)->setBackground(QColor(173, 221, 80, 255));
    const QColor text(101, 104, 83, 255);
    const QColor grey(127, 127, 127, 200);

    // Hover: grey behind near-white text on a plain row; a green row stays green, dark text.
    const QImage plainHover = PaintRow(list, 1, true);
    // Alpha 200 over nothing: the channels come back within a step of rounding.
    const auto near = [](QColor a, QColor b)
    {
        return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
               std::abs(a.blue() - b.blue()) <= 1 && a.alpha() == b.alpha();
    };
    EXPECT_TRUE(near(grey, plainHover.pixelColor(2, 12)));
    EXPECT_TRUE(near(grey, plainHover.pixelColor(199, 34)));
    EXPECT_EQ(0, plainHover.pixelColor(200, 12).alpha());
    EXPECT_GT(NDTestCountColour(plainHover, QColor(250, 250, 250, 255)), 0);
    const QImage greenHover = PaintRow(list, 0, true);
    EXPECT_EQ(QColor(173, 221, 80, 255), greenHover.pixelColor(2, 12));
    EXPECT_GE(InkColumns(greenHover, text).first, 5);
    EXPECT_EQ(0, NDTestCountColour(greenHover, QColor(250, 250, 250, 255)));
    EXPECT_EQ(0, PaintRow(list, 1, false).pixelColor(2, 12).alpha()) << "no hover, no fill";

    // Texts start 5 pixels in, 35 with the icon column; "-x-" is centred on the row.
    for (bool column : {false, true})
    {
        list.SetIconColumn(column);
        const auto [first, last] = InkColumns(PaintRow(list, 2, false, 10), text);
        EXPECT_GE(first, 10 + (column ? 35 : 5)) << column;
        EXPECT_LE(first, 10 + (column ? 35 : 5) + 3) << column;
        // The icon at x + 7 whatever the column, vertically centred.
        const QImage withIcon = PaintRow(list, 4, false, 10);
        EXPECT_EQ(QColor(255, 0, 0), withIcon.pixelColor(17, 14)) << column;
        EXPECT_EQ(QColor(255, 0, 0), withIcon.pixelColor(32, 29)) << column;
        EXPECT_NE(QColor(255, 0, 0), withIcon.pixelColor(16, 14));
        EXPECT_NE(QColor(255, 0, 0), withIcon.pixelColor(17, 13));
        EXPECT_NE(QColor(255, 0, 0), withIcon.pixelColor(17, 30));
    }
    list.SetIconColumn(false);
    const auto [first, last] = InkColumns(PaintRow(list, 1, false), text);
    ASSERT_GE(first, 0);
    EXPECT_NEAR(100.0, (first + last) / 2.0, 3.0);

    // The marks are not drawn: the text alone, plus one line along the top (===) or 24 below it.
    NDToolBarButtonDropDownItemListMenu unmarked(&owner);
    unmarked.AddTextItem(QStringLiteral("HIH"), QIcon());
    const QImage bare = PaintRow(unmarked, 0, false);
    for (int row : {2, 3})
    {
        const QImage marked = PaintRow(list, row, false);
        const int lineY = row == 2 ? 10 : 34;
        for (int x = 0; x < 200; ++x)
        {
            const QColor c = marked.pixelColor(x, lineY);
            EXPECT_NEAR(127, c.red(), 1) << x;
            EXPECT_NEAR(200, c.alpha(), 1) << x;
        }
        EXPECT_EQ(0, marked.pixelColor(200, lineY).alpha());
        for (int y = 0; y < marked.height(); ++y)
        {
            if (y == lineY)
                continue;
            for (int x = 0; x < marked.width(); ++x)
            {
                ASSERT_EQ(bare.pixel(x, y), marked.pixel(x, y)) << row << " " << x << "," << y;
            }
        }
    }

    QStyleOptionViewItem option;
    EXPECT_EQ(QSize(100, 25), list.itemDelegate()->sizeHint(option, list.model()->index(3, 0)));
}

TEST_F(NDToolBarButtonDropDownItemListTest, OrdinaryModeReportsTheClickedRowAndHides)
{
    NDCustomizationManager::SetMultiShareOn(false);
    TestList panel;
    Open(panel);
    QSignalSpy sent(&panel, &NDToolBarButtonDropDown::SendMessage);
    // Pressed over one row, released over another: nothing.
    Click(panel, 0, 2);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.chosen.isEmpty());

    Click(panel, 2);
    EXPECT_FALSE(panel.isVisible());
    ASSERT_EQ(1, sent.size());
    const auto message = sent[0][0].value<NDToolBarButtonMessage>();
    EXPECT_EQ(ND_TB_MSG_LIST_SELECTION, message.type);
    EXPECT_EQ(2, message.value);
    EXPECT_EQ(panel.GetListWidget()->item(2), message.item);
    EXPECT_FALSE(message.fromList);
    EXPECT_TRUE(message.checkedIds.isEmpty());
    EXPECT_EQ(QList<QListWidgetItem*>{panel.GetListWidget()->item(2)}, panel.chosen);
    EXPECT_FALSE(boxes[1]->isChecked()) << "no box flips in ordinary mode";
}

TEST_F(NDToolBarButtonDropDownItemListTest, MultipleShareRowClicksFlipBoxesAndReportOnce)
{
    NDCustomizationManager::SetMultiShareOn(true);
    // (shares in progress, what a row click on the first window sends)
    for (bool present : {true, false})
    {
        SetSharesInProgress(present);
        NDTestToolbarTexts texts;
        TestList panel;
        Open(panel);
        QSignalSpy sent(&panel, &NDToolBarButtonDropDown::SendMessage);
        NDTestLogCapture capture;
        Click(panel, 1);
        EXPECT_TRUE(boxes[0]->isChecked());
        EXPECT_TRUE(panel.isVisible());
        EXPECT_TRUE(panel.GetListWidget()->IsAnyChecked());
        if (present)
        {
            ASSERT_EQ(1, sent.size());
            const auto message = sent[0][0].value<NDToolBarButtonMessage>();
            EXPECT_TRUE(message.fromList);
            EXPECT_EQ(ND_TB_MSG_LIST_SELECTION, message.type);
            EXPECT_EQ(0, message.value);
            EXPECT_EQ(nullptr, message.item);
            EXPECT_EQ(QVector<int>{0}, message.checkedIds);
            EXPECT_EQ(0, Warnings(capture, "last active share manager is null!!!"));
        }
        else
        {
            EXPECT_TRUE(sent.isEmpty());
            EXPECT_EQ(1, Warnings(capture, "last active share manager is null!!!"));
            // Nothing in progress yet: the start-sharing row invites the start.
            EXPECT_EQ(QColor(173, 221, 80, 255),
                      panel.GetListWidget()->item(3)->background().color());
            EXPECT_EQ(QStringLiteral("Select the application(s) you would like to share and then "
                                     "click on Start Sharing"),
                      panel.GetListWidget()->item(3)->toolTip());
        }
        // A direct click on the first window's box reports the new set once.
        sent.clear();
        QTest::mouseClick(boxes[0], Qt::LeftButton);
        EXPECT_FALSE(boxes[0]->isChecked());
        if (present)
        {
            ASSERT_EQ(1, sent.size());
            EXPECT_TRUE(sent[0][0].value<NDToolBarButtonMessage>().fromList);
            EXPECT_TRUE(sent[0][0].value<NDToolBarButtonMessage>().checkedIds.isEmpty());
            // The last box unchecked while shares are in progress closes the panel.
            EXPECT_FALSE(panel.isVisible());
        }
        else
        {
            EXPECT_TRUE(sent.isEmpty());
            EXPECT_TRUE(panel.isVisible());
            EXPECT_EQ(QColor(128, 128, 80, 128),
                      panel.GetListWidget()->item(3)->background().color());
        }
    }
}

TEST_F(NDToolBarButtonDropDownItemListTest, SecondWindowRowAndBoxWithSharesInProgress)
{
    NDCustomizationManager::SetMultiShareOn(true);
    SetSharesInProgress(true);
    TestList panel;
    Open(panel);
    QSignalSpy sent(&panel, &NDToolBarButtonDropDown::SendMessage);
    QTest::mouseClick(boxes[1], Qt::LeftButton);
    ASSERT_EQ(1, sent.size());
    EXPECT_EQ(QVector<int>{1}, sent[0][0].value<NDToolBarButtonMessage>().checkedIds);
    Click(panel, 1);
    ASSERT_EQ(2, sent.size());
    EXPECT_EQ((QVector<int>{0, 1}), sent[1][0].value<NDToolBarButtonMessage>().checkedIds);
    EXPECT_TRUE(panel.isVisible());
    // Unchecking one of two keeps the panel open.
    Click(panel, 2);
    ASSERT_EQ(3, sent.size());
    EXPECT_EQ(QVector<int>{0}, sent[2][0].value<NDToolBarButtonMessage>().checkedIds);
    EXPECT_TRUE(panel.isVisible());
}

TEST_F(NDToolBarButtonDropDownItemListTest, StartSharingRowSendsTheCheckedSetOrIsDimmed)
{
    NDCustomizationManager::SetMultiShareOn(true);
    SetSharesInProgress(false);
    {
        TestList panel;
        Open(panel);
        QSignalSpy sent(&panel, &NDToolBarButtonDropDown::SendMessage);
        Click(panel, 3);
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_TRUE(panel.isVisible());
        EXPECT_EQ(QColor(128, 128, 80, 128), panel.GetListWidget()->item(3)->background().color());
    }
    TestList panel;
    Open(panel);
    QSignalSpy sent(&panel, &NDToolBarButtonDropDown::SendMessage);
    Click(panel, 1);
    Click(panel, 2);
    EXPECT_TRUE(sent.isEmpty());
    NDTestLogCapture capture;
    Click(panel, 3);
    EXPECT_EQ(1, Warnings(capture, "last active share manager is null!!!"));
    EXPECT_FALSE(panel.isVisible());
    ASSERT_EQ(1, sent.size());
    const auto message = sent[0][0].value<NDToolBarButtonMessage>();
    EXPECT_EQ(ND_TB_MSG_LIST_SELECTION, message.type);
    EXPECT_EQ(3, message.value);
    EXPECT_EQ(panel.GetListWidget()->item(3), message.item);
    EXPECT_EQ((QVector<int>{0, 1}), message.checkedIds);
    EXPECT_FALSE(message.fromList);
}

TEST_F(NDToolBarButtonDropDownItemListTest, OutsideTheProgramTheCheckedSetIsNotReported)
{
    NDCustomizationManager::SetMultiShareOn(true);
    TestList panel;
    Open(panel);
    QSignalSpy sent(&panel, &NDToolBarButtonDropDown::SendMessage);
    NDTestLogCapture capture;
    Click(panel, 1);
    QTest::mouseClick(boxes[1], Qt::LeftButton);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_TRUE(boxes[1]->isChecked());
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(1, Warnings(capture, "application is null!!!"));
    EXPECT_EQ(Qt::NoBrush, panel.GetListWidget()->item(3)->background().style())
        << "the start-sharing row is left as it is";
}

TEST_F(NDToolBarButtonDropDownItemListTest, RowButtonLookups)
{
    QWidget owner;
    NDToolBarButtonDropDownItemListMenu list(&owner);
    AddRow(&list, QStringLiteral("no widget"), 7);
    auto* labelRow = new QListWidgetItem(QStringLiteral("widget without layout"));
    list.AddItem(labelRow, nullptr, 8, true);
    list.setItemWidget(labelRow, new QLabel(QStringLiteral("x")));
    auto* bareRow = new QListWidgetItem(QStringLiteral("layout without button"));
    list.AddItem(bareRow, nullptr, 9, true);
    auto* bareWidget = new QWidget();
    new NDHLayout(bareWidget);
    list.setItemWidget(bareRow, bareWidget);
    QCheckBox* a = AddBoxRow(&list, QStringLiteral("a"), 30);
    QCheckBox* b = AddBoxRow(&list, QStringLiteral("b"), 20);
    QCheckBox* c = AddBoxRow(&list, QStringLiteral("c"), 10);

    const struct
    {
        int row;
        QWidget* button;
    } cases[] = {{-1, nullptr}, {0, nullptr}, {1, nullptr}, {2, nullptr},
                 {3, a},        {5, c},       {6, nullptr}, {99, nullptr}};
    for (const auto& k : cases)
    {
        EXPECT_EQ(k.button, list.GetButtonAt(k.row)) << k.row;
        EXPECT_EQ(k.button != nullptr, list.ToggleButtonAt(k.row)) << k.row;
    }
    // a and c flipped by the table; row order, not id order.
    EXPECT_TRUE(a->isChecked());
    EXPECT_FALSE(b->isChecked());
    QVector<int> ids;
    list.GetCheckedIds(ids);
    EXPECT_EQ((QVector<int>{30, 10}), ids);
    b->setChecked(true);
    list.GetCheckedIds(ids);
    EXPECT_EQ((QVector<int>{30, 20, 10}), ids);
    EXPECT_TRUE(list.IsAnyChecked());
}
}  // namespace

namespace
{
// Real windows: a list opened by its toolbar button, as X shows it, hovered and clicked with the
// pointer.
class NDToolBarButtonDropDownItemListX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(screen.center() + QPoint(0, 300)));
        window.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        window.setGeometry(QRect(QPoint(500, 600), QSize(55, 47)));
        button = new NDToolBarButton(4, 1, QString(), QString());
        button->setParent(&window);
        button->setGeometry(0, 0, 55, 47);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        panel = new TestList();
        panel->setParent(button, panel->windowFlags());
        panel->fill = [](NDToolBarButtonDropDownItemListMenu* list)
        {
            list->clear();
            AddRow(list, QStringLiteral("Plain row"), 0);
            AddRow(list, QStringLiteral("Current row"), 1);
            list->item(1)->setBackground(QColor(173, 221, 80, 255));
            AddRow(list, QStringLiteral("Last row---"), 2);
        };
        button->AddDropDown(panel, true);
        button->ShowDropDown();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    }
    void TearDown() override { NDCustomizationManager::SetMultiShareOn(false); }

    // A point of a row in the panel's coordinates.
    QPoint RowPoint(int row) const
    {
        auto* list = panel->GetListWidget();
        const QRect r = list->visualItemRect(list->item(row));
        // Rows are wider than the list: their right part is scrolled out of view.
        return list->viewport()->mapTo(panel,
                                       QPoint(list->viewport()->width() - 10, r.center().y()));
    }

    NDTestImageCache cache;
    QWidget window;
    NDToolBarButton* button = nullptr;
    TestList* panel = nullptr;
};

TEST_F(NDToolBarButtonDropDownItemListX11, ShownAsPaintedWithTheArrowAtTheButton)
{
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(panel));
    EXPECT_FALSE(panel->GetListWidget()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(panel->GetListWidget()->verticalScrollBar()->isVisible());
    const QPoint tip = panel->mapToGlobal(QPoint(panel->width() / 2, panel->height() - 2));
    const QPoint buttonTop = button->mapToGlobal(QPoint(button->width() / 2, 0));
    EXPECT_NEAR(buttonTop.x(), tip.x(), 1);
    EXPECT_LT(tip.y(), buttonTop.y());
    ASSERT_TRUE(probe.Capture(panel));
    const QColor atTip = probe.Pixel(panel->width() / 2, panel->height() - 3);
    EXPECT_GT(atTip.red(), 240);
    EXPECT_GT(atTip.green(), 240);
    // The green row as it is on screen.
    const QPoint green = RowPoint(1);
    EXPECT_EQ(QColor(173, 221, 80), probe.Pixel(green.x(), green.y() - 8));
}

TEST_F(NDToolBarButtonDropDownItemListX11, PointerOverRowsAndClicks)
{
    auto* list = panel->GetListWidget();
    const QColor base = list->viewport()->palette().color(list->viewport()->backgroundRole());
    // (127, 127, 127) at alpha 200 over the list's own background.
    const auto over = [&](int channel) { return (127 * 200 + channel * 55 + 127) / 255; };
    const QColor hover(over(base.red()), over(base.green()), over(base.blue()));

    NDXProbe probe;
    const QPoint plain = RowPoint(0);
    ASSERT_TRUE(NDXProbe::MouseMove(panel, plain));
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            return probe.Capture(panel) &&
                   std::abs(probe.Pixel(plain.x(), plain.y() - 8).red() - hover.red()) <= 2;
        },
        3000));
    EXPECT_NEAR(hover.green(), probe.Pixel(plain.x(), plain.y() - 8).green(), 2);
    // Near-white text on the grey row.
    const QRect rowRect = list->visualItemRect(list->item(0))
                              .translated(list->viewport()->mapTo(panel, QPoint(0, 0)));
    int light = 0;
    for (int x = rowRect.left(); x < std::min(rowRect.right(), panel->width() - 5); ++x)
        for (int y = rowRect.top(); y < rowRect.bottom(); ++y)
        {
            const QColor c = probe.Pixel(x, y);
            light += c.red() >= 245 && c.green() >= 245 && c.blue() >= 245 ? 1 : 0;
        }
    EXPECT_GT(light, 0);
    // The green row keeps its colour under the pointer.
    const QPoint green = RowPoint(1);
    ASSERT_TRUE(NDXProbe::MouseMove(panel, green));
    QTest::qWait(100);
    ASSERT_TRUE(probe.Capture(panel));
    EXPECT_EQ(QColor(173, 221, 80), probe.Pixel(green.x(), green.y() - 8));

    // Pressed over one row, released over another: nothing; then a click on row 2.
    NDCustomizationManager::SetMultiShareOn(false);
    QSignalSpy relayed(button, &NDToolBarButton::SendDropDownMessage);
    ASSERT_TRUE(NDXProbe::MouseMove(panel, RowPoint(0)));
    ASSERT_TRUE(NDXProbe::MouseDown(1));
    ASSERT_TRUE(NDXProbe::MouseMove(panel, RowPoint(2)));
    ASSERT_TRUE(NDXProbe::MouseUp(1));
    EXPECT_TRUE(relayed.isEmpty());
    EXPECT_TRUE(panel->isVisible());
    ASSERT_TRUE(NDXProbe::Click(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 20000));
    ASSERT_EQ(1, relayed.size());
    const auto message = relayed[0][0].value<NDToolBarButtonMessage>();
    EXPECT_EQ(ND_TB_MSG_LIST_SELECTION, message.type);
    EXPECT_EQ(2, message.value);
    EXPECT_EQ(list->item(2), message.item);
    EXPECT_EQ(4, message.buttonId);
}
}  // namespace
