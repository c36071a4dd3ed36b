// The missed-calls window offscreen: its form, the rows it builds from the stored list (also one
// typed into the settings file), Clear All as an outside reader sees it in that file, and the
// window the controller's road shows anew for each missed call.

#include "NDMissedCalls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDIncomingCallWindow.h"
#include "NDSettings.h"
#include "NDTestSupport.h"

namespace
{
// The row texts from top to bottom. The window must contain the list, since the pointer is used
// unchecked; the Form test asserts that it exists.
QStringList Rows(QWidget& window)
{
    QStringList rows;
    auto* list = window.findChild<QListWidget*>(QStringLiteral("listWidget"));
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

class NDMissedCallsTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so no text is compared without the
    // catalogue.
    void SetUp() override { ASSERT_TRUE(catalogue.Loaded()); }
    NDTestEnglishCatalogue catalogue;
};
}  // namespace

TEST_F(NDMissedCallsTest, Form)
{
    // Declared before the window so that it is destroyed after it: the window keeps a pointer to
    // its controller.
    NDController controller(nullptr);
    NDMissedCalls window(nullptr, &controller);
    EXPECT_EQ(QStringLiteral("NDMissedCalls"), window.objectName());
    EXPECT_EQ(QSize(400, 300), window.size());
    EXPECT_EQ(QStringLiteral("Missed calls"), window.windowTitle());
    auto* list = window.findChild<QListWidget*>(QStringLiteral("listWidget"));
    auto* clear = window.findChild<QPushButton*>(QStringLiteral("clearButton"));
    ASSERT_NE(nullptr, list);
    ASSERT_NE(nullptr, clear);
    EXPECT_EQ(&window, list->parentWidget());
    EXPECT_EQ(&window, clear->parentWidget());
    EXPECT_EQ(QRect(20, 60, 361, 181), list->geometry());
    EXPECT_EQ(QRect(270, 260, 114, 32), clear->geometry());
    EXPECT_EQ(QStringLiteral("Clear All"), clear->text());
    EXPECT_EQ(QAbstractItemView::ScrollPerItem, list->verticalScrollMode());
    EXPECT_EQ(Qt::ScrollBarAsNeeded, list->verticalScrollBarPolicy());
    EXPECT_NE(nullptr, list->verticalScrollBar());
    // Holds only while nothing is stored, because the constructor has already loaded the list.
    EXPECT_EQ(0, list->count());
}

TEST_F(NDMissedCallsTest, RowsAreTheStoredEntriesInStoredOrder)
{
    struct Row
    {
        const char* what;
        const char* stored;  // nullptr: nothing stored
        QStringList rows;
    };
    // A missing key and an empty text must both give no row at all, not one blank row. Spaces and
    // colons inside an entry do not split it; only ";" does.
    const Row rows[] = {
        {"nothing stored", nullptr, {}},
        {"empty", "", {}},
        {"one", "04 Mar 2015  3:05PM      Bob", {QStringLiteral("04 Mar 2015  3:05PM      Bob")}},
        {"newest first",
         "04 Mar 2015  3:05PM      Bob;03 Mar 2015  9:00AM      Ann",
         {QStringLiteral("04 Mar 2015  3:05PM      Bob"),
          QStringLiteral("03 Mar 2015  9:00AM      Ann")}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Removes what the case before stored, so that nullptr really means a missing key.
        NDSettings()->clear();
        if (row.stored != nullptr)
            NDSettingsWrite(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls"),
                            QString::fromUtf8(row.stored));
        // Built after the write, since the rows are read during construction.
        NDController controller(nullptr);
        NDMissedCalls window(nullptr, &controller);
        EXPECT_EQ(row.rows, Rows(window));
    }

    // Typed into the settings file by hand: the value "a;b" gives two rows. Unquoted, the store
    // would take the ";" for the start of a comment, so the value is written quoted, as the store
    // itself writes a text holding ";".
    NDSettings()->clear();
    // Writes the clearing out now, so that no pending change is left to be merged with the text
    // put into the file below.
    NDSettings()->sync();
    {
        const QString path = QString::fromStdString(NDTestSettingsFilePath());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        // The inner block ends the life of the file object, which flushes and closes it before the
        // store reads the file again.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[NDMissedCalls]\nmissedcalls=\"a;b\"\n");
    }
    NDSettings()->sync();
    // Checks the store by itself first: if the quoted value were read wrongly, the test would stop
    // here and not blame the window for the wrong rows.
    ASSERT_EQ(QStringLiteral("a;b"),
              NDSettingsRead(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls")));
    NDController controller(nullptr);
    NDMissedCalls window(nullptr, &controller);
    EXPECT_EQ((QStringList{QStringLiteral("a"), QStringLiteral("b")}), Rows(window));
}

TEST_F(NDMissedCallsTest, ClearAllEmptiesTheStoreAndTheList)
{
    NDSettingsWrite(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls"),
                    QStringLiteral("04 Mar 2015  3:05PM      Bob;03 Mar 2015  9:00AM      Ann"));
    NDController controller(nullptr);
    NDMissedCalls window(nullptr, &controller);
    auto* clear = window.findChild<QPushButton*>(QStringLiteral("clearButton"));
    ASSERT_EQ(2, Rows(window).size());
    // The second round clicks with nothing left to clear and must leave the same result.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "full list" : "empty list");
        QTest::mouseClick(clear, Qt::LeftButton);
        EXPECT_TRUE(Rows(window).isEmpty());
        // The next check reads the settings file and not the store's memory, so the change has to
        // be on disk first.
        NDSettings()->sync();
        EXPECT_EQ("", NDTestConfigParserRead("NDMissedCalls", "missedcalls"));
        // An empty text alone could also mean a missing key; this shows that the key itself stays.
        EXPECT_TRUE(
            NDSettingsHasValue(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls")));
    }
    // The next missed call is stored alone.
    NDIncomingCallWindow::RecordMissedCall(QStringLiteral("Bob"),
                                           QStringLiteral("04 Mar 2015  3:05PM"));
    // The emptied text must not count as an entry: the file then holds Bob's entry alone, with no
    // ";" before or after it.
    NDSettings()->sync();
    EXPECT_EQ("04 Mar 2015  3:05PM      Bob",
              NDTestConfigParserRead("NDMissedCalls", "missedcalls"));
    NDMissedCalls next(nullptr, &controller);
    EXPECT_EQ(QStringList{QStringLiteral("04 Mar 2015  3:05PM      Bob")}, Rows(next));
}

// Follows two windows in turn through guarded pointers, which become null when their window is
// destroyed.
TEST_F(NDMissedCallsTest, EachShowBuildsANewWindowFromTheStore)
{
    NDController controller(nullptr);
    NDIncomingCallWindow::RecordMissedCall(QStringLiteral("Ann"),
                                           QStringLiteral("03 Mar 2015  9:00AM"));
    QPointer<NDMissedCalls> first = NDShowMissedCallsWindow(&controller);
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(&controller, first->GetController());
    // Without a parent widget the window is a top-level one, and no widget tree deletes it.
    EXPECT_EQ(nullptr, first->parentWidget());
    EXPECT_EQ(1, Rows(*first).size());

    // A call missed while the window is open shows only in the next window.
    NDIncomingCallWindow::RecordMissedCall(QStringLiteral("Bob"),
                                           QStringLiteral("04 Mar 2015  3:05PM"));
    // The open window still has Ann's row alone, as rows are loaded only when a window is built.
    EXPECT_EQ(1, Rows(*first).size());
    QPointer<NDMissedCalls> second = NDShowMissedCallsWindow(&controller);
    ASSERT_FALSE(second.isNull());
    // Showing the second window has destroyed the first, so a caller must not keep the plain
    // pointer across another show.
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ((QStringList{QStringLiteral("04 Mar 2015  3:05PM      Bob"),
                           QStringLiteral("03 Mar 2015  9:00AM      Ann")}),
              Rows(*second));

    EXPECT_EQ(nullptr, NDShowMissedCallsWindow(nullptr));
}

// The guarded pointer is declared outside the controller's block so that it can still be read
// after the controller is gone.
TEST_F(NDMissedCallsTest, TheWindowGoesWithTheController)
{
    QPointer<NDMissedCalls> window;
    {
        NDController controller(nullptr);
        window = NDShowMissedCallsWindow(&controller);
        ASSERT_FALSE(window.isNull());
    }
    EXPECT_TRUE(window.isNull());
}
