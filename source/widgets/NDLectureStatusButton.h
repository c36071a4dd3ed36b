#pragma once
// The one button of the lecture status toolbar: the lecture status as a text line over its
// pictures, and clicks only in a 40 x 40 square near its bottom-right corner. It owns the text
// label that the toolbar button's text drawing needs. GUI thread only.

#include "NDToolBarButton.h"

class NDLectureStatusButton : public NDToolBarButton
{
    Q_OBJECT

public:
    NDLectureStatusButton(uint buttonId, uint firstStateId, const QString& regularImage,
                          const QString& pressedImage);
    ~NDLectureStatusButton() override;

    // The square (width - 55, height - 53, 40 x 40), edges included, in widget coordinates.
    bool IsInClickArea(int x, int y) const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
