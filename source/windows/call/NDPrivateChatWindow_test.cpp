// The private chat window offscreen: its form, the send button's state, sending by Enter and by
// the button, incoming messages, show and language change, the offline states and closing in
// each of them; no bounds stored.

#include "NDPrivateChatWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "NDAtspiReader.h"
#include "NDChatHistoryWidget.h"
#include "NDChatTestSupport.h"
#include "NDChatTextWidget.h"
#include "NDContactTestSupport.h"
#include "NDImageButton.h"
#include "NDImageTestSupport.h"
#include "NDSettings.h"

namespace
{
// The history as plain lines: a <br> inside a message counts as a line break too, and trimming
// drops the spaces around each line.
QStringList Lines(const NDChatHistoryWidget& view)
{
    QStringList lines = view.document()->toPlainText().split(QLatin1Char('\n'));
    for (QString& line : lines) line = line.trimmed();
    return lines;
}

void DeletePosted()
{
    // Processing events alone does not run deletions posted at the same loop level, so they are
    // sent explicitly, with a null receiver meaning those of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Gives each test a fresh window for Alice, not yet shown, and pointers to the children the tests
// drive, found by object name because the members are private.
class NDPrivateChatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // texts and on the child pointers checked at the end.
        ASSERT_TRUE(catalogue.Loaded());
        window = new NDPrivateChatWindow(nullptr);
        window->SetParticipantName(QStringLiteral("Alice"));
        window->SetTargetScipID(QStringLiteral("scip:alice@host.test"));
        window->SetMyName(QStringLiteral("Me"));
        box = window->findChild<NDChatTextWidget*>(QStringLiteral("ChatBox"));
        button = window->findChild<NDImageButton*>(QStringLiteral("SendPrivateChat"));
        history = window->findChild<NDChatHistoryWidget*>(QStringLiteral("ChatBrowser"));
        label = window->findChild<QLabel*>(QStringLiteral("ChatWithLabel"));
        ASSERT_TRUE(box && button && history && label);
    }

    void TearDown() override
    {
        // The QPointer is null if a test has already let the window go, and deleting null does
        // nothing.
        delete window.data();
        DeletePosted();
    }

    // A fatal failure here ends just this helper: the test is marked as failed, but its next lines
    // still run.
    void ShowAndActivate()
    {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    NDTestChatCatalogue catalogue;
    QPointer<NDPrivateChatWindow> window;
    NDChatTextWidget* box = nullptr;
    NDImageButton* button = nullptr;
    NDChatHistoryWidget* history = nullptr;
    QLabel* label = nullptr;
};

TEST_F(NDPrivateChatTest, FormHasItsNamesClassesAndSizes)
{
    struct Row
    {
        const char* name;
        const char* className;
        const char* parent;
        QSize minimum;
        QSize maximum;
        QSizePolicy::Policy horizontal;
        QSizePolicy::Policy vertical;
    };
    // No widget has a bound of -1 x -1, so this value marks a size the row does not check.
    const QSize any(-1, -1);
    const auto P = QSizePolicy::Preferred;
    const std::vector<Row> rows = {
        {"PrivateChatWidget",
         "QWidget",
         "NDPrivateChatWindow",
         {0, 0},
         {65000, 65000},
         QSizePolicy::Fixed,
         QSizePolicy::Expanding},
        {"ChatCaption",
         "QWidget",
         "PrivateChatWidget",
         {0, 40},
         {16777215, 40},
         QSizePolicy::Expanding,
         QSizePolicy::Fixed},
        {"ChatIcon", "QWidget", "ChatCaption", any, any, P, P},
        {"ChatTitle", "QWidget", "ChatCaption", any, any, P, P},
        {"ChatWithLabel", "QLabel", "ChatTitle", any, any, QSizePolicy::Expanding,
         QSizePolicy::Expanding},
        {"ChatHistoryBox", "QFrame", "PrivateChatWidget", any, any, QSizePolicy::Expanding,
         QSizePolicy::Expanding},
        {"ChatBrowser", "NDChatHistoryWidget", "ChatHistoryBox", any, any, QSizePolicy::Expanding,
         QSizePolicy::Expanding},
        {"ChatBoxContainer", "QWidget", "PrivateChatWidget", {0, 50}, any, P, P},
        {"ChatBox",
         "NDChatTextWidget",
         "ChatBoxContainer",
         {40, 45},
         {342342, 44},
         QSizePolicy::Expanding,
         QSizePolicy::Fixed},
        {"SendPrivateChat",
         "NDImageButton",
         "ChatBoxContainer",
         {45, 44},
         {45, 44},
         QSizePolicy::Fixed,
         QSizePolicy::Fixed},
    };
    EXPECT_EQ(QStringLiteral("NDPrivateChatWindow"), window->objectName());
    EXPECT_EQ(QSize(477, 329), window->size());
    EXPECT_EQ(QSize(468, 323), window->minimumSize());
    EXPECT_EQ(QSize(468, 0), window->baseSize());
    // Each row also names the parent, so together the rows pin down the widget tree and not just
    // the presence of the widgets.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto* widget = window->findChild<QWidget*>(QLatin1String(row.name));
        ASSERT_NE(nullptr, widget);
        // Compares the exact class, so a plain base widget under the right name would fail.
        EXPECT_STREQ(row.className, widget->metaObject()->className());
        EXPECT_EQ(QLatin1String(row.parent), widget->parentWidget()->objectName());
        if (row.minimum != any)
        {
            EXPECT_EQ(row.minimum, widget->minimumSize());
        }
        if (row.maximum != any)
        {
            EXPECT_EQ(row.maximum, widget->maximumSize());
        }
        EXPECT_EQ(row.horizontal, widget->sizePolicy().horizontalPolicy());
        EXPECT_EQ(row.vertical, widget->sizePolicy().verticalPolicy());
    }
    EXPECT_EQ(QRect(16, 4, 25, 25), window->findChild<QWidget*>("ChatIcon")->geometry());
    EXPECT_EQ(QRect(56, 0, 377, 35), window->findChild<QWidget*>("ChatTitle")->geometry());
    EXPECT_EQ(QMargins(5, 5, 5, 5), window->layout()->contentsMargins());
    // Layout order: caption, history, input; box before button.
    QLayout* column = window->findChild<QWidget*>("PrivateChatWidget")->layout();
    // Fatal, since itemAt returns null beyond the last item and the lines below dereference its
    // result.
    ASSERT_EQ(3, column->count());
    EXPECT_EQ(QStringLiteral("ChatCaption"), column->itemAt(0)->widget()->objectName());
    EXPECT_EQ(QStringLiteral("ChatHistoryBox"), column->itemAt(1)->widget()->objectName());
    EXPECT_EQ(QStringLiteral("ChatBoxContainer"), column->itemAt(2)->widget()->objectName());
    QLayout* row = window->findChild<QWidget*>("ChatBoxContainer")->layout();
    EXPECT_EQ(box, row->itemAt(0)->widget());
    EXPECT_EQ(button, row->itemAt(1)->widget());
    EXPECT_TRUE(button->text().isEmpty());
    // The window has not been shown and the language has not changed, so title and label still
    // hold the form's first texts although SetUp has already set the name Alice.
    EXPECT_EQ(QStringLiteral("Form"), window->windowTitle());
    EXPECT_EQ(QStringLiteral("TextLabel"), label->text());
    EXPECT_FALSE(history->openLinks());
}

TEST_F(NDPrivateChatTest, SendButtonFollowsTheText)
{
    // Without focus the box holds the prompt as its text, yet the button has to be off.
    EXPECT_TRUE(box->IsShowingPrompt());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_DOUBLE_EQ(0.5, button->GetOpacity());
    ShowAndActivate();
    EXPECT_TRUE(box->hasFocus());
    // Getting the focus takes the prompt out. The text goes from prompt to empty, and neither of
    // them enables the button.
    EXPECT_TRUE(box->toPlainText().isEmpty());
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClicks(box, QStringLiteral("x"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_DOUBLE_EQ(1.0, button->GetOpacity());
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_DOUBLE_EQ(0.5, button->GetOpacity());
    // Typed text that equals the prompt is text, not the prompt.
    QTest::keyClicks(box, QStringLiteral("Send a message"));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(NDPrivateChatTest, SendingByEnterAndByTheButton)
{
    QSignalSpy out(window.data(), &NDPrivateChatWindow::PrivateMessageOut);
    ShowAndActivate();
    // Starts after the window is up, so that the lines compared below come from the sending alone.
    NDTestLogCapture capture;
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(0, out.count());
    // Return in an empty box still reaches the window's slot, which refuses the text with this
    // line and adds nothing to the history.
    EXPECT_EQ(std::vector<std::string>{"Text size is zero, not sending it out."},
              NDTestLogMessages(capture, 2));
    EXPECT_TRUE(history->document()->toPlainText().isEmpty());

    QTest::keyClicks(box, QStringLiteral("l1"));
    // Shift with Return breaks the line inside the box; Return alone sends.
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(box, QStringLiteral("l2"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(1, out.count());
    EXPECT_EQ(QStringLiteral("scip:alice@host.test"), out.at(0).at(0).toString());
    EXPECT_EQ(QStringLiteral("l1<br>l2"), out.at(0).at(1).toString());
    EXPECT_EQ(std::vector<std::string>{"private chat message sent"}, NDTestLogMessages(capture, 3));
    const QStringList lines = Lines(*history);
    // One header with name and time, then the two lines: the <br> of the message shows as a line
    // break.
    ASSERT_EQ(3, lines.size());
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Me: (")));
    EXPECT_EQ(QStringLiteral("l1"), lines[1]);
    EXPECT_EQ(QStringLiteral("l2"), lines[2]);
    // OnNewChatText does not clear the box, so after Enter the box has emptied itself; after a
    // click on the button it is OnSendClicked that does it.
    EXPECT_TRUE(box->toPlainText().isEmpty());
    EXPECT_FALSE(button->isEnabled());

    QTest::keyClicks(box, QStringLiteral("by button"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(2, out.count());
    EXPECT_EQ(QStringLiteral("by button"), out.at(1).at(1).toString());
    EXPECT_TRUE(box->toPlainText().isEmpty());
    EXPECT_EQ(QStringLiteral("by button"), Lines(*history).last());

    // The slot itself refuses an empty box.
    window->OnSendClicked();
    // Still the two messages from before: the direct call added none.
    EXPECT_EQ(2, out.count());
}

TEST_F(NDPrivateChatTest, IncomingMessagesShowAndLanguage)
{
    const QDateTime arrived(QDate(2026, 1, 2), QTime(9, 41));
    window->AddIncomingChat(arrived, QStringLiteral("hello"));
    // Sixty seconds after the first message from the same sender. The list expected below has one
    // header and two texts, so this message gets no header of its own.
    window->AddIncomingChat(arrived.addSecs(60), QStringLiteral("again"));
    EXPECT_EQ(
        QStringList({QStringLiteral("Alice: (%1)")
                         .arg(QLocale::system().toString(arrived.date(), QLocale::ShortFormat) +
                              QLatin1Char(' ') + arrived.toString(QStringLiteral("hh:mm AP"))),
                     "hello", "again"}),
        Lines(*history));

    ShowAndActivate();
    EXPECT_EQ(QStringLiteral("Alice"), label->text());
    EXPECT_TRUE(box->hasFocus());
    window->hide();
    // Changed while hidden: the label takes the new name with the show that follows.
    window->SetParticipantName(QStringLiteral("Alicia"));
    window->show();
    EXPECT_EQ(QStringLiteral("Alicia"), label->text());

    // Out of the box the prompt shows; a new language brings title and prompt in that language.
    window->setFocus();
    // The checks below read the prompt as the box's text, which works only while the prompt is
    // showing.
    ASSERT_TRUE(box->IsShowingPrompt());
    {
        // The German texts last as long as this object; when the block ends, the English ones are
        // expected back.
        NDTestChatCatalogue german("de");
        ASSERT_TRUE(german.Loaded());
        // The language change reaches the window as a posted event, so the loop has to run before
        // anything is compared.
        QApplication::processEvents();
        EXPECT_EQ(QStringLiteral("Unterhaltung - Alicia"), window->windowTitle());
        EXPECT_EQ(QStringLiteral("Nachricht senden"), box->toPlainText());
        // The name again and not the form's first text, which the retranslation puts there for a
        // moment.
        EXPECT_EQ(QStringLiteral("Alicia"), label->text());
    }
    QApplication::processEvents();
    EXPECT_EQ(QStringLiteral("Chat - Alicia"), window->windowTitle());
    EXPECT_EQ(QStringLiteral("Send a message"), box->toPlainText());
}

TEST_F(NDPrivateChatTest, OfflineStatesAndClosing)
{
    // A path through the states and what must hold after it. The input flag covers box and button
    // together: without input the box is disabled and the button hidden.
    struct Case
    {
        const char* name;
        std::vector<void (NDPrivateChatWindow::*)()> steps;
        QString label;
        bool input;
        bool orphaned;
        bool closingSignal;
    };
    using W = NDPrivateChatWindow;
    // The last row goes offline twice and still expects a single offline mark; being orphaned then
    // wins over lecture mode when the window closes.
    const std::vector<Case> cases = {
        {"live", {}, "Alice", true, false, true},
        {"orphaned", {&W::Orphanize}, "Alice (offline)", false, true, false},
        {"lecture", {&W::OnLectureSetOffline}, "Alice (offline)", false, false, true},
        {"lecture over",
         {&W::OnLectureSetOffline, &W::OnLectureOffSetOnline},
         "Alice",
         true,
         false,
         true},
        {"orphaned in lecture",
         {&W::OnLectureSetOffline, &W::Orphanize},
         "Alice (offline)",
         false,
         true,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // On the heap and watched by a QPointer, because each case ends with the window deleting
        // itself or being deleted through its signal.
        QPointer<NDPrivateChatWindow> chat = new NDPrivateChatWindow(nullptr);
        chat->SetParticipantName(QStringLiteral("Alice"));
        chat->SetTargetScipID(QStringLiteral("scip:alice"));
        chat->SetMyName(QStringLiteral("Me"));
        chat->show();
        chat->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(chat));
        auto* input = chat->findChild<NDChatTextWidget*>(QStringLiteral("ChatBox"));
        auto* send = chat->findChild<NDImageButton*>(QStringLiteral("SendPrivateChat"));
        ASSERT_TRUE(input->hasFocus());
        // A draft makes the button usable before the steps, so that the case returning from
        // lecture mode can show that this state was kept.
        QTest::keyClicks(input, QStringLiteral("draft"));
        for (auto step : c.steps) (chat->*step)();
        EXPECT_EQ(c.label, chat->findChild<QLabel*>(QStringLiteral("ChatWithLabel"))->text());
        EXPECT_EQ(c.input, input->isEnabled());
        EXPECT_EQ(c.input, !send->isHidden());
        EXPECT_EQ(c.orphaned, chat->IsOrphaned());
        if (c.input)
        {
            // The button's state is the text's, untouched by going offline and back.
            EXPECT_TRUE(send->isEnabled());
            EXPECT_DOUBLE_EQ(1.0, send->GetOpacity());
        }

        // The participant list deletes a live or offline window later; an orphaned one goes by
        // itself.
        QSignalSpy closing(chat.data(), &NDPrivateChatWindow::PrivateChatClosing);
        // Plays the receiver of the closing signal. As the context of the connection it also ends
        // it when the case is over.
        QObject list;
        QObject::connect(chat.data(), &NDPrivateChatWindow::PrivateChatClosing, &list,
                         [&chat](const QString&) { chat->deleteLater(); });
        EXPECT_TRUE(chat->close());
        EXPECT_EQ(c.closingSignal ? 1 : 0, closing.count());
        if (c.closingSignal)
        {
            EXPECT_EQ(QStringLiteral("scip:alice"), closing.at(0).at(0).toString());
        }
        // Neither way of closing may delete the window on the spot: it still exists after close()
        // and goes with the posted deletions.
        EXPECT_FALSE(chat.isNull());
        DeletePosted();
        EXPECT_TRUE(chat.isNull());
    }
}

TEST_F(NDPrivateChatTest, StoresNoBounds)
{
    ShowAndActivate();
    // Moving, hiding, showing again and closing are the moments at which a window that keeps its
    // bounds could store them.
    window->move(40, 50);
    window->hide();
    window->show();
    window->close();
    // Writes out what is pending, so that stored bounds would be found by the read that follows.
    NDSettings()->sync();
    EXPECT_EQ("<missing>", NDTestConfigParserRead("NDPrivateChatWindow", "bounds"));
}
}  // namespace

namespace
{
// The standard output of a program that ended with status 0, or "<failed>".
QString Output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start, runs longer than 30 seconds, crashes or ends with another
    // status gives the same marker.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QStringLiteral("<failed>");
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The colour at the point of the window as the X server has it, captured by ImageMagick's import.
QColor CapturedColour(QWidget& window, QPoint point)
{
    // The same file is written for each capture, so a later one replaces the one before it.
    const QString file = QDir(QDir::tempPath()).filePath(QStringLiteral("chat-capture.png"));
    if (Output(QStringLiteral(ND_TEST_IMPORT),
               {QStringLiteral("-window"), QString::number(window.winId()), file}) ==
        QStringLiteral("<failed>"))
        return {};
    // An unreadable picture or a point outside it gives an invalid colour, as a failed capture
    // does above; the callers check for that.
    return QImage(file).pixelColor(point);
}

// The real window on the test's X server, typed into by xdotool and read over AT-SPI.
TEST(NDPrivateChatWindowAtspiX11, TypedAndSentAsAUser)
{
    NDTestChatCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    NDTestImageCache cache;
    // A plain black picture for the send button, so that its opacity shows in the capture.
    const QString picture = QDir(QDir::tempPath()).filePath(QStringLiteral("send.png"));
    // As large as the button's fixed size, 45 x 44, so the black reaches the point in the middle
    // that is measured.
    QImage black(45, 44, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(picture));

    NDPrivateChatWindow window(nullptr);
    window.SetParticipantName(QStringLiteral("Alice"));
    window.SetTargetScipID(QStringLiteral("scip:alice"));
    window.SetMyName(QStringLiteral("Me"));
    auto* button = window.findChild<NDImageButton*>(QStringLiteral("SendPrivateChat"));
    auto* history = window.findChild<NDChatHistoryWidget*>(QStringLiteral("ChatBrowser"));
    // Replaces the pictures set by the window's constructor.
    button->SetImages(picture, picture);
    // A white ground under the button makes half opacity a mid gray.
    window.setStyleSheet(QStringLiteral("#ChatBoxContainer { background: white; }"));
    window.findChild<QWidget*>(QStringLiteral("ChatBoxContainer"))
        ->setAttribute(Qt::WA_StyledBackground);
    QSignalSpy out(&window, &NDPrivateChatWindow::PrivateMessageOut);
    window.move(100, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const QString id = QString::number(window.winId());
    // Asks the X server for the size, so the check does not rest on what Qt believes the window to
    // be.
    const QString info = Output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    EXPECT_TRUE(info.contains(QLatin1String("Width: 477"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QLatin1String("Height: 329"))) << info.toStdString();
    const QString hints = Output(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
    EXPECT_TRUE(hints.contains(QLatin1String("minimum size: 468 by 323"))) << hints.toStdString();

    // The capture holds the whole window, so the button's centre is needed in window coordinates.
    const QPoint centre = button->mapTo(&window, button->rect().center());
    QColor before;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            before = CapturedColour(window, centre);
            // Black at opacity 0.5 over white gives about 255 * 0.5, so 128 with a margin of 8
            // accepts 120 to 136. Polling for up to five seconds leaves the server time to paint.
            return before.isValid() && qAbs(before.red() - 128) <= 8;
        },
        5000))
        << before.name().toStdString();

    // The keys go through the X server to the active window, as a user's would, so the window had
    // to become active first.
    ASSERT_TRUE(NDTestRun(QStringLiteral(ND_TEST_XDOTOOL),
                          {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"),
                           QStringLiteral("l1")}));
    ASSERT_TRUE(NDTestRun(QStringLiteral(ND_TEST_XDOTOOL),
                          {QStringLiteral("key"), QStringLiteral("shift+Return")}));
    ASSERT_TRUE(NDTestRun(QStringLiteral(ND_TEST_XDOTOOL),
                          {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"),
                           QStringLiteral("l2")}));
    QColor typed;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            typed = CapturedColour(window, centre);
            // Full opacity leaves the black as it is, near 0. An invalid colour reads as red 0
            // too, so without the isValid test a failed capture would pass.
            return typed.isValid() && typed.red() <= 8;
        },
        5000))
        << typed.name().toStdString();

    ASSERT_TRUE(NDTestRun(QStringLiteral(ND_TEST_XDOTOOL),
                          {QStringLiteral("key"), QStringLiteral("Return")}));
    // The key press comes back through the server, so the signal is waited for; the exact count
    // after another round of events would show a message sent twice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.count() >= 1; }, 5000));
    QApplication::processEvents();
    ASSERT_EQ(1, out.count());
    EXPECT_EQ(QStringLiteral("l1<br>l2"), out.at(0).at(1).toString());
    const QStringList lines = Lines(*history);
    ASSERT_EQ(3, lines.size());
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Me: ("))) << lines[0].toStdString();
    EXPECT_EQ(QStringLiteral("l1"), lines[1]);
    EXPECT_EQ(QStringLiteral("l2"), lines[2]);

    // What an assistive tool reads: the label's name and the history's text, which is the own
    // name, the time and the two lines.
    const QStringList seen = NDAtspiReadOwnTree();
    // An entry holds role, name and text, separated by bars; the label has a name and no text.
    EXPECT_TRUE(seen.contains(QStringLiteral("label|Alice|")))
        << seen.join(QLatin1String(" // ")).toStdString();
    QString historyText;
    // Takes everything from the third field on, so a bar inside the history would stay in the
    // text. If no entry matches, the text stays empty and the checks below fail.
    for (const QString& line : seen)
        if (line.contains(QLatin1String("|Me: (")))
            historyText = line.section(QLatin1Char('|'), 2);
    // The entry may carry a line break as a backslash with an n or as a Unicode line separator;
    // both become a plain newline to match toPlainText.
    historyText.replace(QLatin1String("\\n"), QLatin1String("\n"));
    historyText.replace(QChar::LineSeparator, QLatin1Char('\n'));
    EXPECT_EQ(history->document()->toPlainText().trimmed(), historyText.trimmed());
    EXPECT_TRUE(historyText.startsWith(QLatin1String("Me: ("))) << historyText.toStdString();
    // The closing bracket ends the header's time, so this also shows that nothing stands between
    // the header and the two lines.
    EXPECT_TRUE(historyText.endsWith(QLatin1String(")\nl1\nl2"))) << historyText.toStdString();
}
}  // namespace
