// The chat input box offscreen: prompt and colours through focus changes, Enter and Shift+Enter,
// the 1024-character limit for keys, pastes and other insertions with its notice, and its
// change-event signal.

#include "NDChatTextWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextFragment>
#include <QToolTip>
#include <functional>
#include <vector>

#include "NDChatTestSupport.h"
#include "NDShellTestSupport.h"

namespace
{
// The names QColor::name() gives for Qt::gray and Qt::black, the colours set by ShowPrompt() and
// focusInEvent().
const QString kGray = QStringLiteral("#a0a0a4");
const QString kBlack = QStringLiteral("#000000");

// The colour of every fragment of the document, or "mixed".
QString TextColour(const NDChatTextWidget& box)
{
    // Stays empty for a document without text, since an empty block has no fragments.
    QString colour;
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
        {
            const QString name = it.fragment().charFormat().foreground().color().name();
            if (!colour.isEmpty() && colour != name)
                return QStringLiteral("mixed");
            colour = name;
        }
    return colour;
}

// Delivers the focus event straight to the widget, so the tests need no shown or active window.
// sendEvent() is synchronous and does not take ownership, which allows the event to live on the
// stack.
void Focus(QWidget& widget, QEvent::Type type)
{
    QFocusEvent event(type, Qt::MouseFocusReason);
    QApplication::sendEvent(&widget, &event);
}

// Gives each test a new box that starts out showing its prompt. The box is made in SetUp(), after
// the catalogue member has been constructed, because the widget's constructor already looks up the
// prompt text.
class NDChatTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a box.
        ASSERT_TRUE(catalogue.Loaded());
        box = std::make_unique<NDChatTextWidget>();
        box->resize(300, 60);
    }

    // Focus in, then the text typed (each character a key click).
    void Type(const QString& text)
    {
        for (const QChar c : text) QTest::keyClicks(box.get(), QString(c));
    }

    // Leaves a focused box holding the given number of letters with the cursor behind the last
    // one. Focus comes first so that the prompt is gone and the colour is black; the cursor has to
    // be moved because setPlainText() leaves it at the start.
    void Fill(int length)
    {
        Focus(*box, QEvent::FocusIn);
        box->setPlainText(QString(length, QLatin1Char('a')));
        box->moveCursor(QTextCursor::End);
    }

    // Declared before the box, so it is destroyed after it.
    NDTestChatCatalogue catalogue;
    std::unique_ptr<NDChatTextWidget> box;
};

TEST_F(NDChatTextTest, PromptThroughFocusChanges)
{
    EXPECT_EQ(QStringLiteral("Send a message"), box->toPlainText());
    EXPECT_TRUE(box->IsShowingPrompt());
    EXPECT_EQ(kGray, TextColour(*box));

    Focus(*box, QEvent::FocusIn);
    EXPECT_TRUE(box->toPlainText().isEmpty());
    EXPECT_FALSE(box->IsShowingPrompt());
    QTest::keyClicks(box.get(), QStringLiteral("hey"));
    EXPECT_EQ(QStringLiteral("hey"), box->toPlainText());
    EXPECT_EQ(kBlack, TextColour(*box));

    // Text typed stays through focus changes.
    Focus(*box, QEvent::FocusOut);
    EXPECT_EQ(QStringLiteral("hey"), box->toPlainText());
    EXPECT_FALSE(box->IsShowingPrompt());

    // Emptied by keys this time: focusOutEvent() looks at the text alone, so it brings the prompt
    // back however the box became empty.
    box->selectAll();
    QTest::keyClick(box.get(), Qt::Key_Backspace);
    Focus(*box, QEvent::FocusOut);
    EXPECT_EQ(QStringLiteral("Send a message"), box->toPlainText());
    EXPECT_TRUE(box->IsShowingPrompt());
    EXPECT_EQ(kGray, TextColour(*box));

    // Typed text equal to the prompt is taken for the prompt when the box is entered again.
    Focus(*box, QEvent::FocusIn);
    QTest::keyClicks(box.get(), QStringLiteral("Send a message"));
    Focus(*box, QEvent::FocusOut);
    // The flag still counts this as typed text; the clearing below comes from focusInEvent()
    // comparing the text itself.
    EXPECT_FALSE(box->IsShowingPrompt());
    Focus(*box, QEvent::FocusIn);
    EXPECT_TRUE(box->toPlainText().isEmpty());

    // A new prompt replaces the shown one, and only then.
    Focus(*box, QEvent::FocusOut);
    box->SetPromptText(QStringLiteral("Say it"));
    EXPECT_EQ(QStringLiteral("Say it"), box->toPlainText());
    EXPECT_EQ(kGray, TextColour(*box));
    Focus(*box, QEvent::FocusIn);
    QTest::keyClicks(box.get(), QStringLiteral("mine"));
    // The new prompt is stored, but showingPrompt is false, so the typed text must not be touched.
    box->SetPromptText(QStringLiteral("Other"));
    EXPECT_EQ(QStringLiteral("mine"), box->toPlainText());
}

TEST_F(NDChatTextTest, EnterHandsTheWholeTextOverShiftEnterBreaksTheLine)
{
    QSignalSpy typed(box.get(), &NDChatTextWidget::TextTyped);
    Focus(*box, QEvent::FocusIn);
    // Enter in an empty box still emits TextTyped, with an empty string; that is the first of the
    // two signals counted below.
    QTest::keyClick(box.get(), Qt::Key_Return);
    QTest::keyClicks(box.get(), QStringLiteral("l1"));
    QTest::keyClick(box.get(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(box.get(), QStringLiteral("l2"));
    EXPECT_EQ(QStringLiteral("l1\nl2"), box->toPlainText());
    // The keypad's Enter has its own key code and carries KeypadModifier. Only Shift turns Enter
    // into a line break, so this one sends.
    QTest::keyClick(box.get(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(2, typed.count());
    EXPECT_EQ(QString(), typed.at(0).at(0).toString());
    EXPECT_EQ(QStringLiteral("l1\nl2"), typed.at(1).at(0).toString());
    EXPECT_TRUE(box->toPlainText().isEmpty());
    // The next text is black again.
    QTest::keyClicks(box.get(), QStringLiteral("n"));
    // Clearing after Enter keeps the character format, so no new focus event is needed to get
    // black text.
    EXPECT_EQ(kBlack, TextColour(*box));
}

TEST_F(NDChatTextTest, KeysAtTheLimit)
{
    // One key pressed in a full box with the cursor at its end, and what must be left afterwards.
    struct Case
    {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int lengthAfter;
        // True if the cursor leaves position 1024 or a selection appears.
        bool cursorMoves;
    };
    const std::vector<Case> cases = {
        {"letter", Qt::Key_X, Qt::NoModifier, 1024, false},
        {"capital", Qt::Key_X, Qt::ShiftModifier, 1024, false},
        {"space", Qt::Key_Space, Qt::NoModifier, 1024, false},
        {"tab", Qt::Key_Tab, Qt::NoModifier, 1024, false},
        {"shift enter", Qt::Key_Return, Qt::ShiftModifier, 1024, false},
        {"left", Qt::Key_Left, Qt::NoModifier, 1024, true},
        {"up", Qt::Key_Up, Qt::NoModifier, 1024, true},
        {"home", Qt::Key_Home, Qt::NoModifier, 1024, true},
        {"page up", Qt::Key_PageUp, Qt::NoModifier, 1024, true},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, 1023, true},
        {"ctrl+a", Qt::Key_A, Qt::ControlModifier, 1024, true},
    };
    // Two lines, so that Up and Page Up have somewhere to go.
    const QString full =
        QString(512, QLatin1Char('a')) + QLatin1Char('\n') + QString(511, QLatin1Char('b'));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Brings focus and drops what the case before left behind, including its selection.
        Fill(0);
        // 512 + 1 + 511 = 1024 characters; the line break counts as one.
        box->setPlainText(full);
        box->moveCursor(QTextCursor::End);
        QTest::keyClick(box.get(), static_cast<Qt::Key>(c.key), c.modifiers);
        EXPECT_EQ(c.lengthAfter, box->toPlainText().size());
        // Select-all leaves the cursor at 1024, so its effect shows only in hasSelection(); the
        // other moving keys change the position.
        EXPECT_EQ(c.cursorMoves,
                  box->textCursor().position() != 1024 || box->textCursor().hasSelection());
    }
    // Ctrl+A selected everything: Delete empties the box.
    QTest::keyClick(box.get(), Qt::Key_Delete);
    EXPECT_TRUE(box->toPlainText().isEmpty());

    // Delete and End in the middle of a full box, and typing again once there is room.
    Fill(1024);
    // Home goes to the start of the line the cursor is on, and wrapping can put that in the middle
    // of the text.
    QTest::keyClick(box.get(), Qt::Key_Home);
    QTest::keyClick(box.get(), Qt::Key_Delete);
    EXPECT_EQ(1023, box->toPlainText().size());
    QTest::keyClick(box.get(), Qt::Key_End);
    EXPECT_EQ(1023, box->textCursor().position());
    // The y takes the last free place, and the z is refused.
    QTest::keyClicks(box.get(), QStringLiteral("yz"));
    EXPECT_EQ(QString(1023, QLatin1Char('a')) + QLatin1Char('y'), box->toPlainText());
}

TEST_F(NDChatTextTest, ShiftEnterAtTheLimitKeepsEveryCharacter)
{
    // Below the end of the text: a break here would have cut off the last character.
    Fill(1024);
    // The Z marks the end: if the break at position 10 were let in, the text would have 1025
    // characters and the cut would take the Z away.
    box->setPlainText(QString(1023, QLatin1Char('a')) + QLatin1Char('Z'));
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(10);
    box->setTextCursor(cursor);
    QTest::keyClick(box.get(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(QString(1023, QLatin1Char('a')) + QLatin1Char('Z'), box->toPlainText());
}

TEST_F(NDChatTextTest, PasteCountsTheSelectionItReplaces)
{
    struct Case
    {
        int length;
        // Number of characters selected at the end of the text before pasting.
        int selected;
        QString pasted;
        int lengthAfter;
    };
    // What must come out is length + pasted - selected if that is at most 1024, and the old length
    // otherwise: 1014 + 10 = 1024 goes in, 1015 + 10 = 1025 does not.
    const std::vector<Case> cases = {
        {1020, 0, "0123456789", 1020},  // 1030 would not fit: nothing at all
        {1020, 6, "0123456789", 1024},  // the selection makes the room
        {1014, 0, "0123456789", 1024},  // exactly to the limit
        {1015, 0, "0123456789", 1015}, {1000, 0, "", 1000},
    };
    for (const Case& c : cases)
    {
        // Packs both numbers into one for the failure message: 1020 and 6 give 102006.
        SCOPED_TRACE(c.length * 100 + c.selected);
        Fill(c.length);
        if (c.selected)
        {
            QTextCursor cursor = box->textCursor();
            // The anchor stays at the end while the position moves back, which selects the last
            // characters.
            cursor.setPosition(c.length - c.selected, QTextCursor::KeepAnchor);
            box->setTextCursor(cursor);
        }
        QGuiApplication::clipboard()->setText(c.pasted);
        // Goes the whole way a user's paste does: keyPressEvent() lets Control through, and the
        // editor then calls insertFromMimeData().
        QTest::keyClick(box.get(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(c.lengthAfter, box->toPlainText().size());
    }
    // Markup comes in as its plain text.
    Fill(0);
    auto* data = new QMimeData;
    data->setHtml(QStringLiteral("<b style='color:red'>bold</b>"));
    data->setText(QStringLiteral("bold"));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    box->paste();
    EXPECT_EQ(QStringLiteral("bold"), box->toPlainText());
    // The red of the markup must not arrive; the text takes the box's own colour.
    EXPECT_EQ(kBlack, TextColour(*box));
}

TEST_F(NDChatTextTest, OtherInsertionsAreCutToTheLimit)
{
    Fill(0);
    // This passes neither keyPressEvent() nor insertFromMimeData(), so only the textChanged
    // handler can shorten it.
    box->insertPlainText(QString(2000, QLatin1Char('b')));
    EXPECT_EQ(1024, box->toPlainText().size());
    EXPECT_EQ(1024, box->textCursor().position());
    // Never half a surrogate pair: the pair that would straddle the limit goes whole.
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
    // 1023 letters and two units make 1025; a plain cut at 1024 would keep the pair's first half.
    box->setPlainText(QString(1023, QLatin1Char('c')) + pair);
    EXPECT_EQ(QString(1023, QLatin1Char('c')), box->toPlainText());
}

TEST_F(NDChatTextTest, WhatDoesNotFitIsRefusedWithANotice)
{
    // The catalogue's text with kMaxTextLength filled in by TellLimit().
    const QString notice =
        QStringLiteral("A message holds at most 1024 characters; the rest was not added.");
    struct Case
    {
        const char* name;
        int length;  // of the text before
        std::function<void(NDChatTextWidget&)> act;
        // Whether the action must raise the notice.
        bool told;
    };
    const std::vector<Case> cases = {
        {"a letter at the limit", 1024, [](NDChatTextWidget& b) { QTest::keyClick(&b, Qt::Key_X); },
         true},
        {"shift enter at the limit", 1024,
         [](NDChatTextWidget& b) { QTest::keyClick(&b, Qt::Key_Return, Qt::ShiftModifier); }, true},
        {"a paste that does not fit", 1020,
         [](NDChatTextWidget& b)
         {
             QGuiApplication::clipboard()->setText(QStringLiteral("0123456789"));
             QTest::keyClick(&b, Qt::Key_V, Qt::ControlModifier);
         },
         true},
        {"an insertion that is cut", 0,
         [](NDChatTextWidget& b) { b.insertPlainText(QString(2000, QLatin1Char('b'))); }, true},
        {"a letter below the limit", 1023,
         [](NDChatTextWidget& b) { QTest::keyClick(&b, Qt::Key_X); }, false},
        {"an arrow at the limit", 1024,
         [](NDChatTextWidget& b) { QTest::keyClick(&b, Qt::Key_Left); }, false},
        {"a paste that fits", 1014,
         [](NDChatTextWidget& b)
         {
             QGuiApplication::clipboard()->setText(QStringLiteral("0123456789"));
             QTest::keyClick(&b, Qt::Key_V, Qt::ControlModifier);
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fill(c.length);
        // All cases expect the same notice, so one still on display from the case before could
        // pass for this one.
        QToolTip::hideText();
        // Attached after Fill(), so that it counts only what the action causes.
        QSignalSpy told(box.get(), &NDChatTextWidget::LimitReached);
        c.act(*box);
        EXPECT_LE(box->toPlainText().size(), NDChatTextWidget::kMaxTextLength);
        if (!c.told)
        {
            EXPECT_EQ(0, told.count());
            continue;
        }
        // Exactly one, also for the cut insertion, where removing the surplus emits textChanged a
        // second time.
        ASSERT_EQ(1, told.count());
        EXPECT_EQ(notice, told.at(0).at(0).toString());
        // The notice is shown at the box.
        EXPECT_TRUE(NDTestWaitUntil([&] { return QToolTip::text() == notice; }, 20000));
    }
}

TEST_F(NDChatTextTest, EveryChangeEventReportsTheBox)
{
    QSignalSpy focus(box.get(), &NDChatTextWidget::ReceivedFocus);
    box->setEnabled(false);
    box->setEnabled(true);
    box->setFont(QFont(QStringLiteral("Sans"), 21));
    // Sent by hand, which spares the test from installing a translator.
    QEvent language(QEvent::LanguageChange);
    QApplication::sendEvent(box.get(), &language);
    // Two changes of the enabled state, one font and one language change make four; a lower bound,
    // since Qt may send further change events.
    ASSERT_GE(focus.count(), 4);
    for (const auto& arguments : focus) EXPECT_EQ(box.get(), arguments.at(0).value<QWidget*>());
}
}  // namespace
