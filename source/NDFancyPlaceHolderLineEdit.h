#pragma once
// The line edits of the room-link windows: a QLineEdit that shows its placeholder also in a small
// framed tip at its right edge, and the guest variant with the input frame picture. This is the
// least the room-link windows need (the tip's label, its switch and the two calls that show and
// hide it); the delayed tip on focus and the frame pictures come with the widgets' own work.
// GUI thread only.

#include <QLineEdit>
#include <QString>

class QLabel;

class NDFancyPlaceHolderLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit NDFancyPlaceHolderLineEdit(QWidget* parent);
    ~NDFancyPlaceHolderLineEdit() override;

    // The line edit's own placeholder and the tip's text.
    void SetPlaceHolderText(const QString& text);
    void SetTipEnabled(bool on);
    bool IsTipEnabled() const { return tipEnabled; }

public Q_SLOTS:
    // Shows the tip while the field has the focus, is empty and the tip is enabled.
    void OnFocusInTimerTick();
    // Hides the tip, unconditionally.
    void OnFocusOutTimerTick();
    void OnTextEdited(const QString& text);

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
};
