#pragma once
// The base of the list rows: hover state, expansion heights, the selection and enable flags and
// the hooks a row overrides; and the row that paints a background, fades a hover layer in and out
// through its "alpha" property and grows to its expanded height once the pointer has rested on
// it for 250 ms. GUI thread only.

#include <QColor>
#include <QGradientStops>
#include <QMutex>
#include <QPointer>

#include "NDWidget.h"

class QListWidgetItem;
class QPropertyAnimation;
class QTimer;

class NDControlsListViewRowWidget : public NDWidget
{
    Q_OBJECT

public:
    explicit NDControlsListViewRowWidget(QWidget* parent);
    ~NDControlsListViewRowWidget() override;

    bool IsHovering() const { return hovering; }
    // Stores the state, announces a hover with Hovering, then runs OnHoverChanged either way.
    void SetHovering(bool value);
    // For good: enter and leave change nothing afterwards.
    void DisableHover() { hoverDisabled = true; }
    void SetRowEnabled(bool enabled);
    bool GetIsRowEnabled() const { return rowEnabled; }
    void SetExpandOnHover(bool value) { expandOnHover = value; }
    bool IsExpandOnHover() const { return expandOnHover; }
    void SetCollapsedHeight(int value) { collapsedHeight = value; }
    int GetCollapsedHeight() const { return collapsedHeight; }
    void SetExpandedHeight(int value) { expandedHeight = value; }
    int GetExpandedHeight() const { return expandedHeight; }
    // The item that carries this row; not owned.
    void SetListItem(QListWidgetItem* item) { listItem = item; }
    QListWidgetItem* GetListItem() const { return listItem; }
    // No repaint.
    void SetIsSelected(bool value) { selected = value; }
    bool GetIsSelected() const { return selected; }
    // While set, no row changes its hover state on enter or leave (a camera pad is open).
    static void SetHoverFrozen(bool frozen);

    QSize sizeHint() const override;

signals:
    void Hovering(NDControlsListViewRowWidget* rowWidget);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Runs at the end of every SetHovering; the base repaints.
    virtual void OnHoverChanged(bool hovering);
    // The row's size after every resize: rows place their controls here.
    virtual void LayoutContent(const QSize& size);
    // Runs after the alpha changed; the base repaints.
    virtual void Refresh();
    virtual void OnRowEnabledChanged(bool enabled) = 0;

    bool IsHoverDisabled() const { return hoverDisabled; }

private:
    bool hovering = false;
    bool hoverDisabled = false;
    int expandedHeight = 60;
    int collapsedHeight = 30;
    bool expandOnHover = true;
    QListWidgetItem* listItem = nullptr;
    bool selected = false;
    bool rowEnabled = true;
};

class NDControlsListViewBackgroundRowWidget : public NDControlsListViewRowWidget
{
    Q_OBJECT
    Q_PROPERTY(int alpha READ GetAlpha WRITE SetAlpha)

public:
    explicit NDControlsListViewBackgroundRowWidget(QWidget* parent);
    ~NDControlsListViewBackgroundRowWidget() override;

    // 1 a gradient, 2 two solid colours, anything else nothing. No repaint.
    void SetBackgroundStyle(int style) { backgroundStyle = style; }
    void SetBaseColor(const QColor& color) { baseColor = color; }
    void SetHoverColor(const QColor& color) { hoverColor = color; }
    QColor GetHoverColor() const { return hoverColor; }
    // The hover layer's strength, 0 to 255; setting it refreshes the row.
    int GetAlpha() const { return alpha; }
    void SetAlpha(int value);
    bool IsExpanded() const { return expanded; }
    // Whether the expansion wait is running.
    bool IsExpansionPending() const { return expansionTimer != nullptr; }

    QSize sizeHint() const override;

public slots:
    void OnRowExpansionTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void OnHoverChanged(bool hovering) override;
    void Refresh() override;

private:
    void AnimateAlpha(int duration, int from, int to);

    QGradientStops normalStops;
    QGradientStops hoverStops;
    int backgroundStyle = 1;
    QColor baseColor{240, 240, 240, 255};
    QColor hoverColor{210, 210, 210, 255};
    QPointer<QPropertyAnimation> alphaAnimation;
    int alpha = 0;
    QTimer* expansionTimer = nullptr;
    bool expanded = false;
    QMutex lock;
};
