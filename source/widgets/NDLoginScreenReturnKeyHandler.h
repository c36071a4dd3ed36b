#pragma once
// Turns the Return key on the fields it filters into the target's OnReturnKeyPressed(); the
// keypad Enter key and everything else go on to the field.

#include <QObject>

class QEvent;

class NDLoginScreenReturnKeyHandler : public QObject
{
    Q_OBJECT

public:
    explicit NDLoginScreenReturnKeyHandler(QObject* target);

Q_SIGNALS:
    void ReturnKeyPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
