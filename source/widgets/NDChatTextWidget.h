#pragma once
// The chat input box: a plain-text editor that shows a gray prompt while it is empty and has no
// focus, hands its whole text over on Enter (Shift with Enter starts a new line) and never holds
// more than 1024 characters; what does not fit is refused with a notice at the box. GUI thread
// only.

#include <QString>
#include <QTextEdit>

class NDChatTextWidget : public QTextEdit
{
    Q_OBJECT

public:
    // Counted in UTF-16 units of the plain text.
    static constexpr int kMaxTextLength = 1024;

    explicit NDChatTextWidget(QWidget* parent = nullptr);
    ~NDChatTextWidget() override;

    // Replaces the shown prompt at once while it is shown.
    void SetPromptText(const QString& text);
    bool IsShowingPrompt() const;

Q_SIGNALS:
    void TextTyped(QString text);
    void ReceivedFocus(QWidget* widget);
    // Typed, pasted or set text did not fit; the notice shown at the box.
    void LimitReached(QString notice);

public Q_SLOTS:
    // Catches every insertion that the key and paste handling do not see.
    void OnTextChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void ShowPrompt();
    // Cuts the text to the limit (never inside a surrogate pair) and puts the cursor at the end.
    void CutToLimit();
    void TellLimit();

    QString promptText;
    bool showingPrompt = false;
};
