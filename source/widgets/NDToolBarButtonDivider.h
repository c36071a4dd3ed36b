#pragma once
// A thin vertical line between groups of toolbar buttons: one pixel wide whatever the line width,
// which only widens its preferred size. GUI thread only.

#include <QColor>

#include "NDToolBarButton.h"

class NDToolBarButtonDivider : public NDToolBarButton
{
    Q_OBJECT

public:
    NDToolBarButtonDivider(uint buttonId, int lineWidth, QColor colour);
    ~NDToolBarButtonDivider() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lineWidth;
    QColor colour;
};
