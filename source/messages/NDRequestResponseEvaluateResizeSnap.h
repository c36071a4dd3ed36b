#pragma once
// Asks the client library to snap the video area's size, after the user resized it, to one that
// suits the layout; the answer is the snapped size.

#include <QRect>

#include "NDRequestResponse.h"

class NDRequestResponseEvaluateResizeSnap : public NDRequestResponse
{
public:
    NDRequestResponseEvaluateResizeSnap();

    QRect GetAspectRect() const { return aspectRect; }
    QRect GetVideoRect() const { return videoRect; }
    void SetVideoRect(const QRect& value) { videoRect = value; }
    int GetSnappedHeight() const { return snappedHeight; }
    void SetSnappedHeight(int value) { snappedHeight = value; }
    int GetSnappedWidth() const { return snappedWidth; }
    void SetSnappedWidth(int value) { snappedWidth = value; }

private:
    QRect aspectRect;
    QRect videoRect;
    int snappedHeight = 0;
    int snappedWidth = 0;
};
