#pragma once
// Line edits of the guest room-link window and the room-link PIN prompt. Besides the toolkit's
// own placeholder text, NDFancyPlaceHolderLineEdit shows the same text in a small framed tip at
// its right edge while it has the focus and is still empty: 1500 ms after the focus came (or
// after the tip was enabled), at once when an edit empties the field. Typing, leaving the field
// (at once and again 100 ms later) and disabling the tip hide it. Text set by the program does
// not count as an edit and leaves the tip as it is until the next focus change. The windows also
// call the two timer slots directly when their own checks of the entered values change.
//
// NDFancyGuestPlaceHolderLineEdit adds the guest window's input frame: the active picture while
// focused, the plain one after the focus left; before its first focus change it keeps whatever
// style its window gives it. GUI thread only.

#include <QLineEdit>

class QLabel;

class NDFancyPlaceHolderLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    // From the focus-in (or from enabling) to the tip.
    static constexpr int kTipDelayMs = 1500;
    // After the focus left, the tip is hidden once more, after a timer shown by the focus-in.
    static constexpr int kHideAgainMs = 100;

    explicit NDFancyPlaceHolderLineEdit(QWidget* parent);
    ~NDFancyPlaceHolderLineEdit() override;

    // The toolkit's placeholder and the tip's text.
    void SetPlaceHolderText(const QString& text);
    void SetTipEnabled(bool on);
    bool IsTipEnabled() const { return tipEnabled; }
    // Sizes the tip to the placeholder text in its font (plus 8 each way) and places it.
    void UpdateLabelGeometry();
    // The tip's current size at 10 from the right edge, centred vertically (truncated toward
    // zero).
    QRect GetLabelRect() const;

public slots:
    // Shows the tip when the field has the focus, is empty and the tip is enabled.
    void OnFocusInTimerTick();
    // Hides the tip, whatever the state.
    void OnFocusOutTimerTick();
    void OnTextEdited(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* tipLabel = nullptr;
    bool tipShown = false;
    bool tipEnabled = false;
};

class NDFancyGuestPlaceHolderLineEdit : public NDFancyPlaceHolderLineEdit
{
    Q_OBJECT

public:
    explicit NDFancyGuestPlaceHolderLineEdit(QWidget* parent);
    ~NDFancyGuestPlaceHolderLineEdit() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
