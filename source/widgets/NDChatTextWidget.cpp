/*
 * Shows a gray prompt in a plain-text editor until focus arrives, then takes typing and hands the
 * whole text over on Enter. ShowPrompt() and focusInEvent() switch between the two states through
 * showingPrompt and the text colour. Keys and pastes that would pass the limit are refused before
 * they change the text; other insertions come in through textChanged and are cut afterwards by
 * CutToLimit(). Refusing and cutting share one notice, TellLimit().
 */
#include "NDChatTextWidget.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QToolTip>

#include "NDCustomizationManager.h"
#include "NDTranslate.h"

NDChatTextWidget::NDChatTextWidget(QWidget* parent) : QTextEdit(parent)
{
    // Pasted markup would otherwise bring its own colours and pictures into a plain-text box.
    setAcceptRichText(false);
    promptText = NDCustomizationManager::GetText("APP_STRINGS_UND_CALL_CHAT_SAY_SOMETHING");
    ShowPrompt();
    connect(this, &QTextEdit::textChanged, this, &NDChatTextWidget::OnTextChanged);
}

NDChatTextWidget::~NDChatTextWidget() = default;

void NDChatTextWidget::SetPromptText(const QString& text)
{
    // Stored even while typed text is in the box; it then appears the next time ShowPrompt() runs.
    promptText = text;
    if (showingPrompt)
        ShowPrompt();
}

bool NDChatTextWidget::IsShowingPrompt() const
{
    return showingPrompt;
}

void NDChatTextWidget::ShowPrompt()
{
    // The flag first: owners that follow textChanged read it.
    showingPrompt = true;
    // Colour before text: setPlainText() inserts with the current character format.
    setTextColor(QColor(Qt::gray));
    setPlainText(promptText);
}

void NDChatTextWidget::CutToLimit()
{
    const QString text = toPlainText();
    if (text.size() <= kMaxTextLength)
        return;
    int keep = kMaxTextLength;
    // With 1023 letters and a surrogate pair the size is 1025 and unit 1023 is the pair's first
    // half, so keep drops to 1023 and the pair goes whole.
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    QTextCursor cursor(document());
    cursor.setPosition(keep);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // This emits textChanged and so enters CutToLimit() again; that inner call finds the text
    // short enough and returns, which keeps the notice to one.
    cursor.removeSelectedText();
    QTextCursor end = textCursor();
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    TellLimit();
}

void NDChatTextWidget::TellLimit()
{
    // What did not fit is not dropped in silence: the box says where its end is.
    const QString text = NDTranslate("APP_STRINGS_UND_CHAT_MESSAGE_TOO_LONG").arg(kMaxTextLength);
    QToolTip::showText(mapToGlobal(QPoint(0, height())), text, this);
    Q_EMIT LimitReached(text);
}

void NDChatTextWidget::OnTextChanged()
{
    CutToLimit();
}

void NDChatTextWidget::keyPressEvent(QKeyEvent* event)
{
    CutToLimit();
    const int key = event->key();
    const bool full = toPlainText().size() >= kMaxTextLength;
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
    {
        if (event->modifiers() & Qt::ShiftModifier)
        {
            // A break at the limit would push the last character out.
            if (full)
            {
                event->ignore();
                TellLimit();
                return;
            }
            QTextEdit::keyPressEvent(event);
            return;
        }
        // Sent before the box is cleared, and also when the text is empty.
        Q_EMIT TextTyped(toPlainText());
        setPlainText(QString());
        event->accept();
        return;
    }
    switch (key)
    {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
        case Qt::Key_Home:
        case Qt::Key_End:
            break;
        default:
            // Control combinations pass even when full, so that select-all and paste work; a paste
            // is measured in insertFromMimeData().
            if (!(event->modifiers() & Qt::ControlModifier) && full)
            {
                event->ignore();
                // Keys that type nothing (a lone Shift, Alt) are no attempt to write.
                if (!event->text().isEmpty())
                    TellLimit();
                return;
            }
    }
    QTextEdit::keyPressEvent(event);
}

void NDChatTextWidget::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    if (toPlainText() == promptText)
    {
        setTextColor(QColor(Qt::black));
        // Cleared before the text is, because setPlainText() emits textChanged and its receivers
        // may ask IsShowingPrompt().
        showingPrompt = false;
        setPlainText(QString());
    }
}

void NDChatTextWidget::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    if (toPlainText().isEmpty())
        ShowPrompt();
}

void NDChatTextWidget::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    // Sent for each change event, such as enabling, font or language, not just for focus.
    Q_EMIT ReceivedFocus(this);
}

void NDChatTextWidget::insertFromMimeData(const QMimeData* source)
{
    const qsizetype incoming = source && source->hasText() ? source->text().size() : 0;
    const qsizetype selected = textCursor().selectedText().size();
    // The selection will be replaced, so it makes room: 1020 + 10 - 6 = 1024 fits, while 1020 + 10
    // - 0 = 1030 is refused whole.
    if (toPlainText().size() + incoming - selected > kMaxTextLength)
    {
        TellLimit();
        return;
    }
    QTextEdit::insertFromMimeData(source);
}
