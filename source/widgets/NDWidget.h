#pragma once
// The base of the desktop program's own widgets and the widget that shows one picture.
//
// NDWidget adds no state: a high-density question that paint events hand to the image cache and
// an empty hook that pop-up windows call once their flags are set. NDImageWidget is transparent
// and paints its picture stretched over its whole area, turned by an angle about the point
// (iw/2, ih/2) of the picture's size. GUI thread only.

#include <QWidget>

#include "NDImage.h"

class NDWidget : public QWidget
{
    Q_OBJECT

public:
    explicit NDWidget(QWidget* parent = nullptr);
    ~NDWidget() override;

    bool IsHighDensityDisplay() const;
    // Called by pop-up windows at the end of their constructor, after their flags and
    // attributes; nothing on this platform.
    void SetupPopupWindow();
};

class NDImageWidget : public NDWidget
{
    Q_OBJECT

public:
    explicit NDImageWidget(QWidget* parent = nullptr);
    ~NDImageWidget() override;

    // Loads the picture; an empty path keeps the one shown. No repaint: a shown widget shows the
    // new picture at its next repaint.
    void SetImage(const QString& path);
    // Degrees; schedules a repaint.
    void SetRotation(int degrees);

protected:
    // Subclasses call it to draw the picture as part of their own painting.
    void paintEvent(QPaintEvent* event) override;

private:
    NDImage image;
    int rotation = 0;
};
