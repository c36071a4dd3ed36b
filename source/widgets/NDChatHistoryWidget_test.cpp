// The chat history view offscreen: the document after a series of messages (sender blocks, time
// stamps, escaping), links and what a click on them opens, refused messages, clearing, and the
// view's refusal of templates, drops and outside resources.

#include "NDChatHistoryWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <vector>

#include "NDChatTestSupport.h"
#include "NDContactTestSupport.h"

namespace
{
// One row of a scripted conversation. In the document test a negative minute marks a notice
// instead of a message, and its sender is then ignored.
struct Message
{
    QString from;
    int minute;  // of 2026-03-04 13:00 local time
    QString text;
};

// Fixed times keep the expected stamps independent of when the test runs; minute 9 is 13:09, shown
// as "01:09 PM".
QDateTime At(int minute)
{
    return QDateTime(QDate(2026, 3, 4), QTime(13, minute));
}

// "{date N}" is the locale's short date of minute N followed by its "hh:mm AP", "{time N}" that
// time alone.
QString Expand(QString line)
{
    static const QRegularExpression placeholder(QStringLiteral("\\{(date|time) (\\d+)\\}"));
    // Replaces the first placeholder and searches again until none is left. "Al: ({date 1})"
    // becomes "Al: (", the short date of 4 March 2026, a space and "01:01 PM)". The loop ends
    // because a stamp never contains a placeholder itself.
    for (auto match = placeholder.match(line); match.hasMatch(); match = placeholder.match(line))
    {
        const QDateTime time = At(match.captured(2).toInt());
        const QString stamp = match.captured(1) == QLatin1String("date")
                                  ? QLocale::system().toString(time.date(), QLocale::ShortFormat) +
                                        QLatin1Char(' ') + time.toString(QStringLiteral("hh:mm AP"))
                                  : time.toString(QStringLiteral("hh:mm AP"));
        line.replace(match.capturedStart(), match.capturedLength(), stamp);
    }
    return line;
}

QStringList Lines(const NDChatHistoryWidget& view)
{
    // toPlainText gives a line feed both between paragraphs and for a "<br>" inside one, so a
    // message "x<br>y" counts as two lines. Trimming keeps white space at the line ends out of the
    // comparison.
    QStringList lines = view.document()->toPlainText().split(QLatin1Char('\n'));
    for (QString& line : lines) line = line.trimmed();
    return lines;
}

// The anchors of the document with the text they stand on.
std::vector<std::pair<QString, QString>> Anchors(const QTextDocument& document)
{
    std::vector<std::pair<QString, QString>> anchors;
    // A fragment is a run of text with one character format, so an evenly formatted link gives
    // exactly one entry, and a link broken up by formats would give several.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                anchors.emplace_back(it.fragment().charFormat().anchorHref(), it.fragment().text());
    return anchors;
}

// Clicks the middle of the first character of the first anchor.
bool ClickFirstAnchor(NDChatHistoryWidget& view)
{
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
            {
                QTextCursor cursor(view.document());
                cursor.setPosition(it.fragment().position());
                // cursorRect answers in viewport coordinates, which is why the click below goes to
                // the viewport and not to the view. The two rectangles stand before and after the
                // first character, and the point halfway between them lies on the glyph rather
                // than on its edge. The view must be shown and laid out for these positions to
                // count.
                const QRect before = view.cursorRect(cursor);
                cursor.setPosition(it.fragment().position() + 1);
                const QRect after = view.cursorRect(cursor);
                const QPoint point((before.left() + after.left()) / 2, before.center().y());
                QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, point);
                return true;
            }
    // Reached only when the document has no anchor, so a caller can tell a missing link from a
    // click that opened nothing.
    return false;
}

// Gives each test a cleared view of a known size. ClearChatHistory matters even on a new view,
// because it is the call that stops the browser from following links itself.
class NDChatHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(400, 300);
        view.ClearChatHistory();
    }

    void Add(const std::vector<Message>& messages)
    {
        for (const Message& message : messages)
            view.AddChatHistoryItem(message.from, At(message.minute), message.text);
    }

    NDChatHistoryWidget view;
};

// Compares the visible lines of whole conversations. The view decides whether a header gets the
// date by the day of the call, not by the message's time, so in a fresh view the first header is
// written "{date N}" and the later ones "{time N}".
TEST_F(NDChatHistoryTest, DocumentOfTheMessagesAdded)
{
    struct Case
    {
        const char* name;
        std::vector<Message> messages;
        QStringList lines;
    };
    // Some rows rest on details of the view. "p&lt;br&gt;q" breaks the line like a real tag, since
    // MessageToHtml turns the escaped form back into "<br>". A sender named "%1 %2" survives
    // because the two-argument form of arg fills both places in one pass and does not scan the
    // inserted text again. The notice forgets the last sender but not the day, so Al's second
    // header has the time alone.
    const std::vector<Case> cases = {
        {"one sender block, then another",
         {{"Alice", 1, "one"}, {"Alice", 2, "two"}, {"Alice", 3, "three"}, {"Bob", 9, "four"}},
         {"Alice: ({date 1})", "one", "two", "three", "Bob: ({time 9})", "four"}},
        {"a sender differing in case is another sender",
         {{"alice", 1, "a"}, {"Alice", 2, "b"}},
         {"alice: ({date 1})", "a", "Alice: ({time 2})", "b"}},
        {"a tag between letters shows its characters",
         {{"Al", 1, "a<b>b</b>"}},
         {"Al: ({date 1})", "a<b>b</b>"}},
        {"both line-break tags break the line",
         {{"Al", 1, "x<br>y"}, {"Al", 2, "x<br />y"}, {"Al", 3, "p&lt;br&gt;q"}},
         {"Al: ({date 1})", "x", "y", "x", "y", "p", "q"}},
        {"ampersands and greater-than signs pass",
         {{"Al", 1, "a & b > c"}},
         {"Al: ({date 1})", "a & b > c"}},
        {"the sender's markup is shown as text",
         {{"<b>Eve</b>", 1, "hi"}, {"<img src='x'>", 2, "ho"}},
         {"<b>Eve</b>: ({date 1})", "hi", "<img src='x'>: ({time 2})", "ho"}},
        {"a percent sign in name and text stays",
         {{"%1 %2", 4, "100% %1"}},
         {"%1 %2: ({date 4})", "100% %1"}},
        // A minute below 0: a note of the program's own, plain text with its line feeds.
        {"a note, then the same sender's header again",
         {{"Al", 1, "a"}, {"", -1, "not <b>sent</b>:\n\"a\" & 50%"}, {"Al", 2, "b"}},
         {"Al: ({date 1})", "a", "not <b>sent</b>:", "\"a\" & 50%", "Al: ({time 2})", "b"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs its own view: a sender or day remembered from the case before would
        // change the first header.
        NDChatHistoryWidget fresh;
        fresh.ClearChatHistory();
        for (const Message& message : c.messages)
            if (message.minute < 0)
                fresh.AddNotice(message.text);
            else
                fresh.AddChatHistoryItem(message.from, At(message.minute), message.text);
        QStringList expected;
        for (const QString& line : c.lines) expected << Expand(line);
        EXPECT_EQ(expected, Lines(fresh));
        // Markup from a name or a text never becomes a tag of the document.
        EXPECT_FALSE(fresh.toHtml().contains(QLatin1String("<b>")));
        EXPECT_FALSE(fresh.toHtml().contains(QLatin1String("<img")));
    }
}

// Writes the clock out as literal text. Expand uses the same format string as the view, so the
// tests built on it would not notice a change made to both.
TEST_F(NDChatHistoryTest, TheFirstStampOfADayAndTheLaterOnesShowTheTimeAlike)
{
    // 13:01 and 13:09: the day's first header carries the date before the same clock form.
    Add({{"Alice", 1, "one"}, {"Bob", 9, "two"}});
    const QStringList lines = Lines(view);
    // Two headers and two bodies; a wrong count ends the test before lines[2], Bob's header, is
    // read.
    ASSERT_EQ(4, lines.size());
    const QString date = QLocale::system().toString(At(1).date(), QLocale::ShortFormat);
    EXPECT_EQ(QStringLiteral("Alice: (%1 01:01 PM)").arg(date), lines[0]);
    EXPECT_EQ(QStringLiteral("Bob: (01:09 PM)"), lines[2]);
    // No seconds and no 24-hour clock in either.
    EXPECT_FALSE(lines[0].contains(QLatin1String("13:01")));
}

// The colours are read from the parsed document, so this checks what the HTML styles became, not
// how they are spelled.
TEST_F(NDChatHistoryTest, HeaderAndBodyParagraphsAreStyled)
{
    Add({{"Alice", 1, "one"}});
    const QTextBlock header = view.document()->firstBlock();
    const QTextBlock body = header.next();
    ASSERT_TRUE(body.isValid());
    // Gives the colour of the first fragment containing the text, or an empty string when there is
    // none, which then fails the comparison.
    auto colourOf = [](const QTextBlock& block, const QString& text)
    {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat().foreground().color().name();
        return QString();
    };
    EXPECT_EQ(QStringLiteral("#0000ff"), colourOf(header, QStringLiteral("Alice:")));
    // The bracket follows the closed span of the name, so it has the paragraph's grey and not the
    // name's blue.
    EXPECT_EQ(QStringLiteral("#cccccc"), colourOf(header, QStringLiteral("(")));
    EXPECT_EQ(QStringLiteral("#444444"), colourOf(body, QStringLiteral("one")));
}

// Separates what is shown as a link from what a click may open: several rows expect an anchor
// whose click opens nothing.
TEST_F(NDChatHistoryTest, LinksAndWhatAClickOpens)
{
    struct Case
    {
        QString text;
        QString link;    // empty: no link
        QString opened;  // empty: nothing opened
    };
    const std::vector<Case> cases = {
        {"see www.host.test now", "www.host.test", "http://www.host.test"},
        {"Note:x", "Note:x", ""},
        {"bob@host.test", "bob@host.test", ""},
        {"smb://host/share", "smb://host/share", ""},
        {"sftp://h", "sftp://h", ""},
        {"file://host/etc/passwd", "file://host/etc/passwd", ""},
        {"mailto:bob@host.test", "mailto:bob@host.test", "mailto:bob@host.test"},
        {"go https://h.test/x?a=1#f", "https://h.test/x?a=1#f", "https://h.test/x?a=1#f"},
        {"http://h.test/a", "http://h.test/a", "http://h.test/a"},
        {"a: b", "", ""},
        {"file:///etc/passwd", "", ""},
    };
    // The schemes of the refused rows are listed too, not just the three that the view opens.
    NDTestUrlRecorder recorder({"http", "https", "mailto", "smb", "sftp", "file", "note"});
    view.show();
    // The click is aimed by the position of the text, so the window must be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        view.ClearChatHistory();
        view.AddChatHistoryItem(QStringLiteral("Al"), c.text);
        const auto anchors = Anchors(*view.document());
        if (c.link.isEmpty())
        {
            EXPECT_TRUE(anchors.empty());
            continue;
        }
        ASSERT_EQ(1u, anchors.size());
        // The target and the visible text are both the whole match, so they must be equal.
        EXPECT_EQ(c.link, anchors[0].first);
        EXPECT_EQ(c.link, anchors[0].second);
        const QString before = view.toHtml();
        // The recorder is shared by all cases, so only the addresses added after this count belong
        // to the current click.
        const qsizetype openedBefore = recorder.Opened().size();
        ASSERT_TRUE(ClickFirstAnchor(view));
        QApplication::processEvents();
        // The browser follows nothing itself: the document stays.
        EXPECT_EQ(before, view.toHtml());
        const QStringList opened = recorder.Opened().mid(openedBefore);
        EXPECT_EQ(c.opened.isEmpty() ? QStringList() : QStringList{c.opened}, opened);
    }
}

// An empty sender and an empty text are checked one after the other before the return, so a call
// with both empty logs two warnings, the sender's first.
TEST_F(NDChatHistoryTest, EmptySenderOrTextIsRefusedWithWarnings)
{
    struct Case
    {
        QString from;
        QString text;
        std::vector<std::string> warnings;
    };
    const std::string noFrom = "from field is empty. Can't add item to chat history";
    const std::string noText = "text field is empty. Can't add item to chat history";
    const std::vector<Case> cases = {
        {"", "hi", {noFrom}}, {"Al", "", {noText}}, {"", "", {noFrom, noText}}};
    for (const Case& c : cases)
    {
        NDChatHistoryWidget fresh;
        fresh.ClearChatHistory();
        // Starts after the clearing, so the capture covers just the refused call.
        NDTestLogCapture capture;
        fresh.AddChatHistoryItem(c.from, c.text);
        EXPECT_EQ(c.warnings, NDTestLogMessages(capture, 2));
        EXPECT_TRUE(fresh.document()->toPlainText().isEmpty());
        // Nothing remembered: the first real message still shows the full date.
        fresh.AddChatHistoryItem(QStringLiteral("Al"), At(5), QStringLiteral("x"));
        // The refusal returns before the sender and the day are stored, so this message gets both
        // a header and the date.
        EXPECT_EQ(QStringList({Expand("Al: ({date 5})"), "x"}), Lines(fresh));
    }
}

// The same sender writes before and after the clearing. The second message would have no header if
// the sender were kept, and a header without the date if the day were kept.
TEST_F(NDChatHistoryTest, ClearingForgetsTheLastSender)
{
    Add({{"Alice", 1, "before"}});
    view.ClearChatHistory();
    EXPECT_TRUE(view.document()->toPlainText().isEmpty());
    Add({{"Alice", 2, "after"}});
    EXPECT_EQ(QStringList({Expand("Alice: ({date 2})"), "after"}), Lines(view));
    EXPECT_FALSE(view.openLinks());
    EXPECT_FALSE(view.openExternalLinks());
}

TEST_F(NDChatHistoryTest, TemplatesDropsAndOutsideResourcesChangeNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A real page on disk, so that an empty document means the template was not shown, not that
    // its file was missing.
    const QString page = folder.filePath(QStringLiteral("page.html"));
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><body>TEMPLATE</body></html>");
    file.close();
    view.SetChatHistoryTemplate(page);
    view.SetChatHistoryTemplate(QStringLiteral(":/templates/chat_history.html"));
    EXPECT_TRUE(view.document()->toPlainText().isEmpty());

    Add({{"Alice", 1, "kept"}});
    // The whole HTML is compared, so a drop that changed only formatting would show as well.
    const QString before = view.toHtml();
    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    data.setUrls({QUrl::fromLocalFile(page)});
    const QPointF point(20, 20);
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A scroll area passes the drag and drop events of its viewport to the view's own handlers, so
    // they are sent there, as real ones would be.
    QApplication::sendEvent(view.viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(before, view.toHtml());

    // A picture or page by file name is not read from disk.
    struct Probe : NDChatHistoryWidget
    {
        using NDChatHistoryWidget::loadResource;
    } probe;
    // The same file is asked for as a file address and then as a bare path without a scheme.
    // loadResource lets only "qrc" through, so both give an invalid QVariant.
    EXPECT_FALSE(
        probe.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(page)).isValid());
    EXPECT_FALSE(probe.loadResource(QTextDocument::HtmlResource, QUrl(page)).isValid());
}
}  // namespace
