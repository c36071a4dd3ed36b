#pragma once
// Two thin containers of the desktop user interface: a horizontal box layout (the share
// drop-down's content and the list rows) and an overlay that takes the mouse over the area of a
// widget it covers, for special effects (the configuration window). GUI thread only.

#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>

// A QHBoxLayout in every layout operation. A list row also keeps its button (its check box) here,
// which the list reads and flips.
class NDHLayout : public QHBoxLayout
{
    Q_OBJECT

public:
    // Installed on the parent, as the base does.
    explicit NDHLayout(QWidget* parent = nullptr);
    ~NDHLayout() override;

    // Not owned: the button is a child of the row widget; its deletion clears it here.
    void SetButton(QWidget* button);
    // Null until set.
    QWidget* GetButton() const;

private:
    QPointer<QWidget> button;
};

// A plain child widget that receives the mouse itself in its area, so the widget beneath gets no
// clicks, and paints only what the style gives a plain widget. The caller gives it the covered
// widget's geometry.
class NDSpecialEffectParentWidget : public QWidget
{
    Q_OBJECT

public:
    NDSpecialEffectParentWidget(QWidget* parent, QWidget* covered);
    ~NDSpecialEffectParentWidget() override;

    // False lets every mouse event pass through the overlay and its children to what lies below.
    void SetMouseEventsEnabled(bool enabled);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
