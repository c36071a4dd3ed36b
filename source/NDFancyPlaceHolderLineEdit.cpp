/*
 * Repeats the placeholder in a label of its own, shown and hidden by the two tick slots. Typing
 * calls the same slots when it empties or fills the field, and tipShown, which they keep in step
 * with the label, spares a call that would change nothing.
 */
#include "NDFancyPlaceHolderLineEdit.h"

#include <QLabel>

NDFancyPlaceHolderLineEdit::NDFancyPlaceHolderLineEdit(QWidget* parent)
    : QLineEdit(parent), tipLabel(new QLabel(this))
{
    tipLabel->hide();
    tipLabel->setAlignment(Qt::AlignCenter);
    SetPlaceHolderText(QStringLiteral("(...)"));
    // textEdited comes from the user's editing alone; setText does not emit it, so a text set by
    // the program leaves the tip as it is.
    connect(this, &QLineEdit::textEdited, this, &NDFancyPlaceHolderLineEdit::OnTextEdited);
    tipEnabled = true;
}

NDFancyPlaceHolderLineEdit::~NDFancyPlaceHolderLineEdit() = default;

void NDFancyPlaceHolderLineEdit::SetPlaceHolderText(const QString& text)
{
    setPlaceholderText(text);
    tipLabel->setText(text);
}

void NDFancyPlaceHolderLineEdit::SetTipEnabled(bool on)
{
    // Switching off hides a visible tip at once, while switching on shows nothing until the next
    // focus tick or emptying edit.
    tipEnabled = on;
    if (!on && tipShown)
        OnFocusOutTimerTick();
}

void NDFancyPlaceHolderLineEdit::OnFocusInTimerTick()
{
    if (!hasFocus() || !text().isEmpty() || !tipEnabled)
        return;
    tipLabel->show();
    tipShown = true;
}

void NDFancyPlaceHolderLineEdit::OnFocusOutTimerTick()
{
    tipLabel->hide();
    tipShown = false;
}

void NDFancyPlaceHolderLineEdit::OnTextEdited(const QString& text)
{
    if (text.isEmpty() && !tipShown)
        OnFocusInTimerTick();
    else if (!text.isEmpty() && tipShown)
        OnFocusOutTimerTick();
}

NDFancyGuestPlaceHolderLineEdit::NDFancyGuestPlaceHolderLineEdit(QWidget* parent)
    : NDFancyPlaceHolderLineEdit(parent)
{
}
