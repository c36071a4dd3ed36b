/*
 * Passes a left release inside the click square on to the toolbar button's handler and only logs
 * one outside it. Other mouse buttons go to NDImageButton's handler wherever they are released,
 * and a disabled control stops everything first.
 */
#include "NDLectureStatusButton.h"

#include <QMouseEvent>

#include "NDLog.h"

NDLectureStatusButton::NDLectureStatusButton(uint buttonId, uint firstStateId,
                                             const QString& regularImage,
                                             const QString& pressedImage)
    : NDToolBarButton(buttonId, firstStateId, regularImage, pressedImage)
{
    // Created without a parent, so the destructor deletes it.
    textLabel = new QLabel();
}

NDLectureStatusButton::~NDLectureStatusButton()
{
    delete textLabel;
    textLabel = nullptr;
}

bool NDLectureStatusButton::IsInClickArea(int x, int y) const
{
    // At 200 x 100 the square spans x 145 to 184 and y 47 to 86.
    return QRect(width() - 55, height() - 53, 40, 40).contains(x, y);
}

void NDLectureStatusButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (!IsControlEnabled())
    {
        LogControlDisabled();
        return;
    }
    if (event->button() != Qt::LeftButton)
    {
        NDImageButton::mouseReleaseEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    if (IsInClickArea(at.x(), at.y()))
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("under mouse"));
        NDToolBarButton::mouseReleaseEvent(event);
    }
    else
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("not under mouse"));
    }
}
