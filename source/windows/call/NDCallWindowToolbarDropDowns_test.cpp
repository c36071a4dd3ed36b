// The call toolbar's layout, toggle-share and share lists: their rows, marks and texts, what a
// choice sends, and the lock of the lists of available shares.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTranslator>
#include <atomic>
#include <memory>

#include "NDApplication.h"
#include "NDAvailableSharesLock.h"
#include "NDCallWindowToolbarLayoutDropDown.h"
#include "NDCallWindowToolbarShareDropDown.h"
#include "NDCallWindowToolbarToggleShareDropDown.h"
#include "NDContainers.h"
#include "NDCustomizationManager.h"
#include "NDTestPath.h"
#include "NDToolBarButton.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
// Written out instead of taken from kNDDropDownCurrentRowColour, so a change to that constant
// makes the checks of the marks fail.
const QColor kGreen(173, 221, 80, 255);

bool IsGreen(const QListWidgetItem* row)
{
    // A row that was never given a background returns an invalid variant, and a default QBrush has
    // the style NoBrush but still reports a colour. Both are ruled out before the colour is
    // compared.
    const QVariant data = row->data(Qt::BackgroundRole);
    return data.isValid() && data.value<QBrush>().style() != Qt::NoBrush &&
           data.value<QBrush>().color() == kGreen;
}

QStringList Texts(NDToolBarButtonDropDownItemList& list)
{
    QStringList texts;
    for (int i = 0; i < list.GetListWidget()->count(); ++i)
        texts << list.GetListWidget()->item(i)->text();
    return texts;
}

// Row numbers in ascending order, so a test can compare the whole set at once: {3} means that row
// 3 and no other is marked, and {} that none is.
std::vector<int> GreenRows(NDToolBarButtonDropDownItemList& list)
{
    std::vector<int> rows;
    for (int i = 0; i < list.GetListWidget()->count(); ++i)
        if (IsGreen(list.GetListWidget()->item(i)))
            rows.push_back(i);
    return rows;
}

// The program's English texts, the flags back to their defaults afterwards.
class CallToolbarLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so no text is ever compared
        // against untranslated keys. The translator has to be installed before a list is built,
        // because the rows fetch their texts while they are being added.
        ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&english);
    }
    void TearDown() override
    {
        QCoreApplication::removeTranslator(&english);
        // These settings belong to the whole process and would leak into the next test. The lookup
        // and the sink can also hold lambdas that capture the fixture, so they are dropped while
        // it still exists.
        NDCustomizationManager::Set16TilesEnabledForPortal(false);
        NDCustomizationManager::SetMultiShareOn(false);
        NDAudioOnlyMode = false;
        NDSetSharesInProgressLookup(nullptr);
        NDSetLastShareManagerSink(nullptr);
    }

    // A member, because installTranslator keeps only the pointer: the translator has to live until
    // TearDown removes it.
    QTranslator english;
};
}  // namespace

class NDCallWindowToolbarLayoutDropDownTest : public CallToolbarLists
{
};

TEST_F(NDCallWindowToolbarLayoutDropDownTest, RowsMarksAndTheSixteenTileRows)
{
    const QStringList ten = {
        "Automatic", "No Video Feed---", "-1-", "-2-", "-3-", "-4-", "-5-", "-6-", "-7-", "-8-"};
    // Rows 0 and 1 are the fixed ones, so limit n sits on row n + 1 and row 3 is "-2-".
    NDCallWindowToolbarLayoutDropDown plain(nullptr, 3);
    plain.Setup();
    EXPECT_EQ(Texts(plain), ten);
    EXPECT_EQ(GreenRows(plain), std::vector<int>{3});
    for (int row = 0; row < 10; ++row)
    {
        const int alignment = plain.GetListWidget()->item(row)->textAlignment();
        // 132 is AlignHCenter (4) plus AlignVCenter (128). The two fixed rows are added uncentred
        // and keep 0.
        EXPECT_EQ(alignment, row >= 2 ? 132 : 0) << row;
    }
    // A second build must not append the rows again: SetupContent returns as soon as the list has
    // any.
    plain.Setup();
    EXPECT_EQ(plain.GetListWidget()->count(), 10);

    NDCustomizationManager::Set16TilesEnabledForPortal(true);
    // The flag is read while the rows are built, so it is set before Setup. The extra limits 9, 12
    // and 16 take rows 10, 11 and 12, which makes row 12 "-16-".
    NDCallWindowToolbarLayoutDropDown sixteen(nullptr, 12);
    sixteen.Setup();
    EXPECT_EQ(Texts(sixteen), (ten + QStringList{"-9-", "-12-", "-16-"}));
    EXPECT_EQ(GreenRows(sixteen), std::vector<int>{12});
    sixteen.Setup();
    EXPECT_EQ(sixteen.GetListWidget()->count(), 13);
    EXPECT_EQ(sixteen.GetListWidget()->item(11)->textAlignment(), 132);

    // A row no longer offered marks nothing.
    NDCustomizationManager::Set16TilesEnabledForPortal(false);
    NDCallWindowToolbarLayoutDropDown none(nullptr, 1000);
    none.Setup();
    EXPECT_TRUE(GreenRows(none).empty());
}

TEST_F(NDCallWindowToolbarLayoutDropDownTest, AudioOnlyMarksNoVideoFeed)
{
    // Set before the lists are made, because the constructor is what swaps the given row for 1. A
    // later change of the flag would not reach an existing list.
    NDAudioOnlyMode = true;
    for (int given : {0, 5, 12})
    {
        NDCallWindowToolbarLayoutDropDown list(nullptr, given);
        EXPECT_EQ(list.GetCurrentRow(), 1);
        list.Setup();
        EXPECT_EQ(GreenRows(list), std::vector<int>{1}) << given;
    }
}

TEST_F(NDCallWindowToolbarLayoutDropDownTest, ChoosingARowSendsItAndKeepsTheMarks)
{
    NDCallWindowToolbarLayoutDropDown list(nullptr, 0);
    list.Setup();
    std::vector<NDToolBarButtonMessage> sent;
    QObject::connect(&list, &NDToolBarButtonDropDown::SendMessage,
                     [&](NDToolBarButtonMessage message) { sent.push_back(message); });
    QListWidgetItem* five = list.GetListWidget()->item(5);
    // Stands in for a click by the user. The receiver is a direct call in the same thread, so the
    // message has arrived when emit returns.
    emit list.GetListWidget()->selectionMade(five);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 5);
    EXPECT_EQ(sent[0].item, five);
    EXPECT_EQ(sent[0].type, ND_TB_MSG_LIST_SELECTION);
    EXPECT_EQ(list.GetCurrentRow(), 5);
    // The current row is now 5 but the green stays on row 0: ItemChosen only stores the index, and
    // the next Setup finds rows in place and colours nothing.
    EXPECT_EQ(GreenRows(list), std::vector<int>{0});
    list.Setup();
    EXPECT_EQ(GreenRows(list), std::vector<int>{0});
    EXPECT_EQ(list.GetListWidget()->count(), 10);
}

namespace
{
// The layout list opened by its toolbar button on the X server, the current row seen green.
class NDCallWindowToolbarLayoutDropDownX11 : public CallToolbarLists
{
};
}  // namespace

TEST_F(NDCallWindowToolbarLayoutDropDownX11, OpenedFromItsButtonWithTheCurrentRowGreen)
{
    NDTestImageCache cache;
    QWidget window;
    // Without a window manager in between, the window gets no frame and stays at the position
    // asked for.
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(QRect(QPoint(500, 700), QSize(55, 47)));
    auto* button = new NDToolBarButton(2, 1, QString(), QString());
    // The window owns the button from here on and deletes it when it goes out of scope.
    button->setParent(&window);
    button->setGeometry(0, 0, 55, 47);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* list = new NDCallWindowToolbarLayoutDropDown(button, 4);
    button->AddDropDown(list, true);
    button->ShowDropDown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    // The test never calls Setup itself, so ten rows here show that opening through the button
    // built them.
    EXPECT_EQ(list->GetListWidget()->count(), 10);

    NDXProbe probe;
    ASSERT_TRUE(probe.SameAsGrab(list));
    ASSERT_TRUE(probe.Capture(list));
    auto* view = list->GetListWidget();
    // The neighbours on both sides are sampled too, which shows that the green covers row 4 alone.
    for (int row : {3, 4, 5})
    {
        const QRect r = view->visualItemRect(view->item(row));
        // Six pixels from the right edge and three below the row's top, clear of the centred text,
        // so the pixel is plain background. It is mapped from the viewport to the drop-down,
        // because the drop-down is what the probe captured.
        const QPoint at =
            view->viewport()->mapTo(list, QPoint(view->viewport()->width() - 6, r.top() + 3));
        if (row == 4)
        {
            EXPECT_EQ(probe.Pixel(at.x(), at.y()), QColor(173, 221, 80)) << row;
        }
        else
        {
            EXPECT_NE(probe.Pixel(at.x(), at.y()), QColor(173, 221, 80)) << row;
        }
    }
    // Closing and opening again must show the same ten rows, not twenty.
    button->HideDropDown();
    button->ShowDropDown();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    EXPECT_EQ(list->GetListWidget()->count(), 10);
}

namespace
{
// The system's table of System V semaphores as text. Comparing it before and after shows whether
// building the list left one behind.
QString Semaphores()
{
    QProcess ipcs;
    ipcs.start(QStringLiteral("ipcs"), {QStringLiteral("-s")});
    // waitForFinished also returns false when the program could not be started. The marker text is
    // checked before the first comparison, so two failed runs cannot pass as an unchanged table.
    if (!ipcs.waitForFinished(10000) || ipcs.exitCode() != 0)
        return QStringLiteral("ipcs failed");
    return QString::fromLocal8Bit(ipcs.readAllStandardOutput());
}

bool LockIsFree()
{
    // tryLock without a timeout returns at once, so a lock left held gives a failed check instead
    // of a hanging test. A lock obtained here is given back straight away.
    if (!NDAvailableSharesLock().tryLock())
        return false;
    NDAvailableSharesLock().unlock();
    return true;
}
}  // namespace

class NDCallWindowToolbarToggleShareDropDownTest : public CallToolbarLists
{
};

TEST_F(NDCallWindowToolbarToggleShareDropDownTest, SharesInNameOrderThenStopViewing)
{
    const QString before = Semaphores();
    ASSERT_NE(before, "ipcs failed");
    QMap<QString, QString> shares;
    QString viewed = "Alpha";
    // The list gets pointers to the map and the name, not copies. The test can therefore change
    // both after construction and expect the next Setup to show it.
    NDCallWindowToolbarToggleShareDropDown list(nullptr, &shares, &viewed);
    // Inserted in reverse on purpose: QMap orders its keys by character code, so "Alpha" (A is 65)
    // comes before "beta" (b is 98) whatever the order of insertion.
    shares.insert("beta", "scip:beta@example.invalid");
    shares.insert("Alpha", "scip:alpha@example.invalid");
    list.Setup();
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(Texts(list), (QStringList{"Alpha", "beta", "Stop Viewing Share==="}));
    EXPECT_EQ(GreenRows(list), std::vector<int>{0});
    EXPECT_TRUE(list.GetListWidget()->HasIconColumn());
    for (int row : {0, 1}) EXPECT_FALSE(list.GetListWidget()->item(row)->icon().isNull()) << row;
    EXPECT_TRUE(list.GetListWidget()->item(2)->icon().isNull());

    // Exact names only, rebuilt at every opening.
    viewed = "alpha";
    list.Setup();
    EXPECT_TRUE(GreenRows(list).empty());
    // With this value the mark belongs on the closing row. Three shares take rows 0 to 2, so that
    // is row 3.
    viewed = "NO-VIEWED-SHARE";
    shares.insert("gamma", "scip:gamma@example.invalid");
    list.Setup();
    EXPECT_EQ(Texts(list), (QStringList{"Alpha", "beta", "gamma", "Stop Viewing Share==="}));
    EXPECT_EQ(GreenRows(list), std::vector<int>{3});

    // With no shares a single line of text remains, without the icon column. It is not marked,
    // although the viewed name still holds the value that marked the closing row before.
    shares.clear();
    list.Setup();
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(Texts(list), QStringList{"There are no shares in the conference"});
    EXPECT_FALSE(list.GetListWidget()->HasIconColumn());
    EXPECT_TRUE(list.GetListWidget()->item(0)->icon().isNull());
    EXPECT_TRUE(GreenRows(list).empty());
    EXPECT_EQ(Semaphores(), before);
}

TEST_F(NDCallWindowToolbarToggleShareDropDownTest, BuildingWaitsForTheSharesLock)
{
    QMap<QString, QString> shares{{"Alpha", "scip:alpha@example.invalid"}};
    QString viewed = "NO-VIEWED-SHARE";
    NDCallWindowToolbarToggleShareDropDown list(nullptr, &shares, &viewed);
    // Atomic, because two threads use both flags without any other protection.
    std::atomic<bool> locked{false};
    std::atomic<bool> released{false};
    std::unique_ptr<QThread> holder(QThread::create(
        [&]
        {
            QMutexLocker lock(&NDAvailableSharesLock());
            locked = true;
            QThread::msleep(200);
            // Set while the lock is still held, since the locker lets go only at the end of the
            // lambda. Whoever gets the lock next must therefore see true.
            released = true;
        }));
    // Setup may begin only after the other thread has reported the lock as taken. Otherwise it
    // could get there first and the test would prove nothing about waiting.
    holder->start();
    while (!locked) QThread::yieldCurrentThread();
    QElapsedTimer timer;
    timer.start();
    list.Setup();
    // The rows were built only after the other thread let go.
    EXPECT_TRUE(released);
    // Less than the 200 ms of the sleep, because the timer starts only after the flag was seen and
    // part of that time may already have passed.
    EXPECT_GE(timer.elapsed(), 100);
    // A QThread must not be destroyed while it is running, so the thread is waited for before its
    // owner goes out of scope.
    holder->wait();
    EXPECT_EQ(list.GetListWidget()->count(), 2);
    EXPECT_TRUE(LockIsFree());
}

namespace
{
// "From the system": the screens and windows the test chooses.
class SystemShareList : public NDScreenAppShareManager
{
public:
    // Fixed entries in place of the real desktop, so the expected rows do not depend on the
    // machine. The icon has one flat colour that can be recognised again on the finished row.
    void PopulateAppScreens() override
    {
        AddScreen(NDSharedScreen(QStringLiteral("Desk"), 800, 600, 0, 0, 9, 800, 600));
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(QColor(200, 10, 10));
        AddApp(NDSharedApp(QStringLiteral("Terminal"), icon, 0x3100007));
    }
};

class TestShareDropDown : public NDCallWindowToolbarShareDropDown
{
public:
    using NDCallWindowToolbarShareDropDown::NDCallWindowToolbarShareDropDown;

protected:
    // The one thing replaced is the source of the entries. Locking, row building and the choice of
    // the closing row run as in the base class.
    QSharedPointer<NDScreenAppShareManager> CreateShareList() const override
    {
        return QSharedPointer<SystemShareList>::create();
    }
};

// One row as "text|user data", the application rows as "app|<window id>".
QStringList Rows(NDToolBarButtonDropDownItemList& list)
{
    QStringList rows;
    auto* view = list.GetListWidget();
    for (int i = 0; i < view->count(); ++i)
    {
        QListWidgetItem* row = view->item(i);
        // An application row keeps its name in a label inside its item widget and the item itself
        // has no text, so a fixed word stands for it and the window id tells the rows apart.
        const QString text = view->itemWidget(row) ? QStringLiteral("app") : row->text();
        rows << text + "|" + row->data(Qt::UserRole).toString();
    }
    return rows;
}

constexpr int kOtherWindow = 0x2a00005;
}  // namespace

class NDCallWindowToolbarShareDropDownTest : public CallToolbarLists
{
protected:
    void SetUp() override
    {
        CallToolbarLists::SetUp();
        // Showing the window creates its native window. Before that internalWinId is 0, and the
        // list would not recognise and leave out the program's own entry.
        ownWindow.show();
        ownId = int(ownWindow.internalWinId());
        ASSERT_NE(ownId, 0);
        answer.SetOrigin(0);
        answer.GetScreens().append(NDSharedScreen(QString(), 1920, 1080, 0, 0, 1, 1920, 1080));
        answer.GetScreens().append(NDSharedScreen(QString(), 1280, 1024, 1920, 0, 2, 1280, 1024));
        // The own window comes first, at index 0, so each case also shows that it is skipped and
        // that the other application moves up to row 0.
        answer.GetApplications().append(NDSharedApplication("NabroDesktop", "In Call", ownId));
        // The title contains markup, so the name check can tell whether the label shows it
        // literally.
        answer.GetApplications().append(NDSharedApplication("Viewer", "<b>x</b>", kOtherWindow));
        NDSetLastShareManagerSink([this](QSharedPointer<NDScreenAppShareManager> list)
                                  { lastShareManager = list; });
    }

    // The controller's list of shares in progress, with the other window shared.
    void ShareTheOtherWindow()
    {
        inProgress = QSharedPointer<NDScreenAppShareManager>::create();
        inProgress->AddApp(NDSharedApp("Viewer-<b>x</b>", QImage(), kOtherWindow));
        inProgress->GetApp(0)->SetShared(true);
        NDSetSharesInProgressLookup(
            [this](QSharedPointer<NDScreenAppShareManagerBase>& list)
            {
                list = inProgress;
                return true;
            });
    }

    QWidget ownWindow;
    int ownId = 0;
    NDRequestResponseScreenSharingAction answer;
    QSharedPointer<NDScreenAppShareManager> inProgress;
    QSharedPointer<NDScreenAppShareManager> lastShareManager;
};

TEST_F(NDCallWindowToolbarShareDropDownTest, RowsByModeSharesAndMultiShare)
{
    const QString other = QString::number(kOtherWindow);
    // Each case sets the switches and states the full list expected. The own window appears in
    // none of them, and screen-share mode drops the application rows altogether.
    const struct
    {
        const char* name;
        bool multiShare;
        bool screenShareMode;
        bool sharesInProgress;
        // The id of the current share as text: empty for none, "2" for the second screen, or the
        // window's id. It decides both the green row and whether the stop row appears.
        QString current;
        QStringList rows;
        // Row numbers, not ids. Screen 2 is row 2 below the application row, while in screen-share
        // mode screen 1 moves up to row 0.
        std::vector<int> green;
    } cases[] = {
        {"nothing shared",
         false,
         false,
         false,
         "",
         {"app|" + other, "Screen1 (1920x1080)===|1", "Screen2 (1280x1024)|2"},
         {}},
        {"a screen shared",
         false,
         false,
         false,
         "2",
         {"app|" + other, "Screen1 (1920x1080)===|1", "Screen2 (1280x1024)|2", "Stop Sharing===|0"},
         {2}},
        {"the window shared",
         false,
         false,
         false,
         other,
         {"app|" + other, "Screen1 (1920x1080)===|1", "Screen2 (1280x1024)|2", "Stop Sharing===|0"},
         {0}},
        {"multi-share, nothing in progress",
         true,
         false,
         false,
         "",
         {"app|" + other, "Screen1 (1920x1080)===|1", "Screen2 (1280x1024)|2",
          "Start Sharing===|-2"},
         {}},
        {"multi-share, the window in progress",
         true,
         false,
         true,
         "",
         {"app|" + other, "Screen1 (1920x1080)===|1", "Screen2 (1280x1024)|2", "Stop Sharing===|0"},
         {}},
        {"screen-share mode",
         false,
         true,
         false,
         "",
         {"Screen1 (1920x1080)|1", "Screen2 (1280x1024)|2", "Exit Screen Share Mode===|0"},
         {}},
        {"screen-share mode, multi-share",
         true,
         true,
         false,
         "",
         {"Screen1 (1920x1080)|1", "Screen2 (1280x1024)|2", "Exit Screen Share Mode===|0"},
         {}},
        {"screen-share mode, a screen shared",
         false,
         true,
         false,
         "1",
         {"Screen1 (1920x1080)|1", "Screen2 (1280x1024)|2", "Stop Sharing===|0"},
         {0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDCustomizationManager::SetMultiShareOn(c.multiShare);
        // Taken back for each case, so a list of shares in progress set by one case does not tick
        // boxes in the next.
        NDSetSharesInProgressLookup(nullptr);
        inProgress.reset();
        if (c.sharesInProgress)
            ShareTheOtherWindow();
        // Declared before the list, which keeps its address and reads it during Setup.
        QString current = c.current;
        NDCallWindowToolbarShareDropDown list(nullptr, &current, &ownWindow, c.screenShareMode);
        list.SetRequest(&answer);
        list.Setup();
        EXPECT_TRUE(LockIsFree());
        EXPECT_EQ(Rows(list), c.rows);
        EXPECT_EQ(GreenRows(list), c.green);
        auto* view = list.GetListWidget();
        EXPECT_TRUE(view->HasIconColumn());
        EXPECT_EQ(view->minimumWidth(), 500);

        for (int i = 0; i < view->count(); ++i)
        {
            QListWidgetItem* row = view->item(i);
            // Each row needs something in the icon column: an icon of its own, or the item widget
            // that brings one.
            EXPECT_FALSE(row->icon().isNull() && !view->itemWidget(row)) << i;
            QWidget* widget = view->itemWidget(row);
            if (!widget)
                continue;
            // The application row: its box, icon and name.
            auto* layout = dynamic_cast<NDHLayout*>(widget->layout());
            ASSERT_NE(layout, nullptr);
            EXPECT_EQ(layout->sizeConstraint(), QLayout::SetFixedSize);
            auto* box = qobject_cast<QCheckBox*>(layout->GetButton());
            EXPECT_EQ(box != nullptr, c.multiShare);
            if (box)
            {
                EXPECT_EQ(box->isChecked(), c.sharesInProgress);
                EXPECT_EQ(box->maximumSize(), QSize(16, 16));
                EXPECT_EQ(view->GetButtonAt(i), box);
            }
            EXPECT_EQ(view->IsAnyChecked(), c.sharesInProgress);
            // Finds the icon button even when there is a box in front of it, because a QCheckBox
            // is not a QPushButton.
            auto* icon = widget->findChild<QPushButton*>();
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->maximumSize(), QSize(12, 12));
            EXPECT_EQ(icon->iconSize(), QSize(16, 16));
            auto* name = widget->findChild<QLabel*>();
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text(), "Viewer-<b>x</b>");
            EXPECT_EQ(name->textFormat(), Qt::PlainText);
            EXPECT_EQ(name->font().pixelSize(), 10);
            EXPECT_EQ(name->font().weight(), QFont::Thin);
            // The hint is given only while there is no list of shares in progress, so it
            // disappears in the case that supplies one.
            EXPECT_EQ(row->toolTip(), c.sharesInProgress
                                          ? QString()
                                          : QString("Select the application(s) you would like to "
                                                    "share and then click on Start Sharing"));
        }
        QListWidgetItem* last = view->item(view->count() - 1);
        // -2 is the id of the start row, the only one with a background that does not mean
        // "current".
        if (last->data(Qt::UserRole).toInt() == -2)
        {
            // 4 is AlignHCenter alone, unlike the 132 of the layout rows.
            EXPECT_EQ(last->textAlignment(), 4);
            EXPECT_EQ(last->background().color(), QColor(128, 128, 80, 128));
            EXPECT_EQ(last->toolTip(),
                      "Select the application(s) you would like to share and "
                      "then click on Start Sharing");
        }

        // The controller keeps an unmarked copy of what was listed, the own window included.
        ASSERT_FALSE(lastShareManager.isNull());
        EXPECT_EQ(lastShareManager->GetScreenCount(), 2);
        // Two applications even in screen-share mode, where no application row is shown: the copy
        // is handed over before the mode is looked at.
        ASSERT_EQ(lastShareManager->GetAppCount(), 2);
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(lastShareManager->GetApp(i)->IsShared());
        // The own window holds index 0 in the copy, so the other one is found at 1 although its
        // row is 0.
        EXPECT_EQ(lastShareManager->FindApp(kOtherWindow, false), 1);
        // Dropped, so that the next case cannot pass on the copy left by this one.
        lastShareManager.reset();
    }
}

TEST_F(NDCallWindowToolbarShareDropDownTest, FromTheSystemOnceTheAnswerIsGone)
{
    QString current;
    TestShareDropDown list(nullptr, &current, &ownWindow, false);
    {
        // Lives only in this block. When it is destroyed the list loses its request, and the
        // second Setup has to get its entries elsewhere.
        NDRequestResponseScreenSharingAction gone;
        gone.SetOrigin(0);
        gone.GetScreens().append(NDSharedScreen(QString(), 1920, 1080, 0, 0, 1, 1920, 1080));
        list.SetRequest(&gone);
        list.Setup();
        EXPECT_EQ(Rows(list), QStringList{"Screen1 (1920x1080)===|1"});
    }
    list.Setup();
    EXPECT_EQ(Rows(list),
              (QStringList{"app|" + QString::number(0x3100007), "Desk (800x600)===|9"}));
    EXPECT_TRUE(LockIsFree());
    // The window's own icon on its row.
    QWidget* row = list.GetListWidget()->itemWidget(list.GetListWidget()->item(0));
    ASSERT_NE(row, nullptr);
    auto* icon = row->findChild<QPushButton*>();
    ASSERT_NE(icon, nullptr);
    ASSERT_FALSE(icon->icon().isNull());
    EXPECT_EQ(icon->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(200, 10, 10));
}

TEST_F(NDCallWindowToolbarShareDropDownTest, BuildingWaitsForTheSharesLock)
{
    QString current;
    NDCallWindowToolbarShareDropDown list(nullptr, &current, &ownWindow, false);
    list.SetRequest(&answer);
    std::atomic<bool> locked{false};
    std::atomic<bool> released{false};
    std::unique_ptr<QThread> holder(QThread::create(
        [&]
        {
            QMutexLocker lock(&NDAvailableSharesLock());
            locked = true;
            QThread::msleep(200);
            released = true;
        }));
    holder->start();
    while (!locked) QThread::yieldCurrentThread();
    list.Setup();
    EXPECT_TRUE(released);
    holder->wait();
    // One application, as the own window is left out, and two screens. Nothing is shared and
    // multi-share is off, so there is no closing row.
    EXPECT_EQ(list.GetListWidget()->count(), 3);
    EXPECT_TRUE(LockIsFree());
}
