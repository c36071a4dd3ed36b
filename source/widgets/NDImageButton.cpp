/*
 * Keeps picture handles in slots and paints the button from them according to its enabled, down
 * and hover state. Mouse, enter and leave events end in UpdateHoverState() or a scheduled update,
 * and paintEvent() then picks the pictures from the stored flags. The setters fill the slots
 * through Put(), which releases the handles that the button made. Fades drive the opacity
 * property, and busy steps drive the rotation angle.
 */
#include "NDImageButton.h"

#include <QCursor>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace
{
constexpr int kRotationStepDegrees = 5;
constexpr double kDisabledOpacity = 0.4;
}  // namespace

NDImageButton::NDImageButton(QWidget* parent) : QAbstractButton(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // With no mouse button held, Qt sends move events only when tracking is on; the hot-spot needs
    // them, as entering it crosses no widget border.
    setMouseTracking(true);
    setText(QString());
}

NDImageButton::~NDImageButton()
{
    for (Slot* slot : {&normalImage, &disabledImage, &pressedImage, &heldDownImage,
                       &hotSpotOffImage, &hotSpotOnImage})
        Put(*slot, nullptr, false);
}

void NDImageButton::Put(Slot& slot, NDImage* image, bool owned)
{
    if (slot.owned && slot.image != image)
        delete slot.image;
    slot.image = image;
    slot.owned = owned;
}

NDImage* NDImageButton::Made(const QString& path)
{
    // The handle exists even when the path is empty or unreadable; it then draws nothing and
    // measures 0 x 0, so sizeHint() no longer falls back to 120 x 20.
    return new NDImage(path);
}

void NDImageButton::SetImages(const QString& normal, const QString& pressed)
{
    SetImageSet(normal, pressed, QString());
}

void NDImageButton::SetImageSet(const QString& normal, const QString& pressed,
                                const QString& disabled)
{
    Put(normalImage, Made(normal), true);
    Put(pressedImage, Made(pressed), true);
    if (!disabled.isEmpty())
        Put(disabledImage, Made(disabled), true);
}

void NDImageButton::SetImageObjects(NDImage* normal, NDImage* pressed, NDImage* disabled)
{
    Put(normalImage, normal, false);
    Put(pressedImage, pressed, false);
    // Null clears the disabled picture here, whereas an empty path in SetImageSet() keeps it.
    Put(disabledImage, disabled, false);
}

void NDImageButton::SetHeldDownImage(const QString& held)
{
    Put(heldDownImage, Made(held), true);
}

void NDImageButton::SetHotSpotImages(const QString& off, const QString& on, QRect hotSpot)
{
    Put(hotSpotOffImage, Made(off), true);
    Put(hotSpotOnImage, Made(on), true);
    hotSpotRect = hotSpot;
}

void NDImageButton::SetHotSpotImageObjects(NDImage* off, NDImage* on, QRect hotSpot)
{
    Put(hotSpotOffImage, off, false);
    Put(hotSpotOnImage, on, false);
    hotSpotRect = hotSpot;
}

void NDImageButton::SetTextColor(const QString& colour)
{
    textColor = colour;
}

double NDImageButton::GetOpacity() const
{
    return opacity;
}

void NDImageButton::SetOpacity(double value)
{
    opacity = value;
    update();
}

QPropertyAnimation* NDImageButton::CreateFadeAnimation(bool fadeIn, int durationMs)
{
    // The name must match the Q_PROPERTY; the animation then writes its values through
    // SetOpacity(), which schedules the repaints.
    auto* animation = new QPropertyAnimation(this, "opacity");
    animation->setParent(nullptr);
    animation->setDuration(durationMs);
    animation->setStartValue(fadeIn ? 0.0 : 1.0);
    animation->setEndValue(fadeIn ? 1.0 : 0.0);
    return animation;
}

QPropertyAnimation* NDImageButton::Fade(bool fadeIn, int durationMs)
{
    QPropertyAnimation* animation = CreateFadeAnimation(fadeIn, durationMs);
    // The returned pointer dangles once the animation has stopped and gone, so a caller that keeps
    // it needs a QPointer.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void NDImageButton::SetRotation(int degrees)
{
    // rotationStep stays as it was: after SetRotation(180) with 50 degrees of steps taken, the
    // next busy step gives 55.
    rotationAngle = degrees;
    update();
}

int NDImageButton::GetRotation() const
{
    return rotationAngle;
}

int NDImageButton::GetHoverState() const
{
    if (hovered)
        return 1;
    if (overHotSpot)
        return 2;
    return 0;
}

bool NDImageButton::IsHighDensityDisplay() const
{
    return false;
}

void NDImageButton::setAutoDefault(bool) {}

void NDImageButton::setFlat(bool) {}

QSize NDImageButton::sizeHint() const
{
    if (normalImage.image)
        return normalImage.image->GetSize();
    return {120, 20};
}

QSize NDImageButton::minimumSizeHint() const
{
    return sizeHint();
}

void NDImageButton::OnLoaderImageRotation()
{
    rotationStep += kRotationStepDegrees;
    // 355 + 5 gives 360 and becomes 0, so a full turn takes 72 steps.
    if (rotationStep >= 360)
        rotationStep = 0;
    SetRotation(rotationStep);
}

void NDImageButton::OnResetImageRotation()
{
    rotationAngle = 0;
}

void NDImageButton::mousePressEvent(QMouseEvent* event)
{
    QAbstractButton::mousePressEvent(event);
    update();
}

void NDImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractButton::mouseReleaseEvent(event);
    update();
}

void NDImageButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    UpdateHoverState();
}

void NDImageButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    UpdateHoverState();
}

void NDImageButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    UpdateHoverState();
}

void NDImageButton::UpdateHoverState()
{
    const bool wasHovered = hovered;
    const bool wasOverHotSpot = overHotSpot;
    // The real cursor position decides, not the event's, so that a leave, which carries no
    // position, can share this code.
    const QPoint cursor = QCursor::pos();
    const QRect global(mapToGlobal(QPoint(0, 0)), size());
    if (global.contains(cursor))
    {
        // The default 0 x 0 rectangle contains no point, so a button without a hot-spot never gets
        // state 2.
        const QRect hotSpot(mapToGlobal(hotSpotRect.topLeft()), hotSpotRect.size());
        overHotSpot = hotSpot.contains(cursor);
        hovered = !overHotSpot;
    }
    else
    {
        hovered = false;
        overHotSpot = false;
    }
    if (hovered != wasHovered || overHotSpot != wasOverHotSpot)
        repaint();
}

void NDImageButton::paintEvent(QPaintEvent*)
{
    // The flag sits in the shared cache, so it is set again before the handles below read it.
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize imageSize = normalImage.image ? normalImage.image->GetSize() : QSize(0, 0);
    const int iw = imageSize.width();
    const int ih = imageSize.height();
    const QRect imageRect(width() / 2 - iw / 2, height() / 2 - ih / 2, iw, ih);

    painter.setOpacity(opacity);
    // Shifts the picture's middle to the origin, turns, and shifts back. For a 40 x 20 picture the
    // pivot is (20, 10), the middle of a button of that size. Text turns along, as it is drawn
    // under the same transform.
    painter.translate(iw / 2.0, ih / 2.0);
    painter.rotate(rotationAngle);
    painter.translate(-iw / 2.0, -ih / 2.0);

    if (isEnabled() || !disabledImage.image)
    {
        // isDown() counts by itself, so a button held while the cursor has left keeps its pressed
        // look.
        if (isDown() || hovered)
        {
            if (pressedImage.image)
                pressedImage.image->DrawAt(&painter, imageRect, opacity);
            if (isDown() && heldDownImage.image)
                heldDownImage.image->DrawAt(&painter, imageRect, opacity);
        }
        else if (normalImage.image)
        {
            normalImage.image->DrawAt(&painter, imageRect, opacity);
        }
    }
    else
    {
        disabledImage.image->DrawAt(&painter, imageRect, kDisabledOpacity);
    }

    // Both pictures are stretched over the whole picture rectangle, not over hotSpotRect, so they
    // must be transparent wherever the body should show through.
    if (hotSpotOffImage.image && hotSpotOnImage.image)
        (overHotSpot ? hotSpotOnImage : hotSpotOffImage)
            .image->DrawAt(&painter, imageRect, opacity);

    if (!text().isEmpty())
    {
        painter.setFont(font());
        const QSize measured = QFontMetrics(font()).size(Qt::TextSingleLine, text());
        painter.setPen(QColor(textColor));
        const QRect textRect(iw / 2 - measured.width() / 2, height() / 2 - measured.height() / 2,
                             measured.width(), measured.height());
        painter.drawText(textRect, Qt::TextSingleLine, text());
    }
}
