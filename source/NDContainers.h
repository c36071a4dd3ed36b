#pragma once
// Layouts of list rows.

#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>

// Lays out the row widget of a list row and keeps the row's button (its check box), which the
// list reads and flips.
class NDHLayout : public QHBoxLayout
{
    Q_OBJECT

public:
    explicit NDHLayout(QWidget* parent = nullptr);

    // Not owned: the button is a child of the row widget; its deletion clears it here.
    void SetButton(QWidget* button);
    // Null until set.
    QWidget* GetButton() const;

private:
    QPointer<QWidget> button;
};
