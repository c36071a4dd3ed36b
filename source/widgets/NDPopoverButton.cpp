/*
 * Sizes and paints a text button made of a padded background and a child label, and reports its
 * clicks. Layout goes through SetupGeometryAndContent, which the sizing constructors and the
 * setters for text and minimum size call with the stored values. A press on the padding reaches
 * the mouse handlers here, while a click on the caption comes back from the label through
 * OnLabelClicked; the two paths emit different sets of signals. The flags pressed and clickable
 * choose the background at paint time, so code that changes them also calls update().
 */
#include "NDPopoverButton.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "NDClickableLabel.h"
#include "NDImage.h"
#include "NDLog.h"

namespace
{
constexpr int kPadX = 10;
constexpr int kPadY = 5;

// The embedded light UI face comes with the program's start-up; until it is registered the
// application font's family stands in.
QFont UiFont(int pixelSize)
{
    QFont font(QApplication::font().family());
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Light);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
}  // namespace

// Leaves geometry and caption unset: the label gets its font, colour and place with the first
// SetText or SetMinimumButtonSize.
NDPopoverButton::NDPopoverButton(QWidget* parent) : NDWidget(parent)
{
    Initialise();
}

NDPopoverButton::NDPopoverButton(QWidget* parent, QPoint topLeft, const QString& caption,
                                 const QString& measuredText)
    : NDWidget(parent)
{
    Initialise();
    text = caption;
    const QSize extent = getTextExtent(measuredText);
    // The extra 20 and 10 are the padding on both sides, 2 * kPadX and 2 * kPadY, so the label
    // itself is as large as the measured text.
    SetupGeometryAndContent(
        QRect(topLeft.x(), topLeft.y(), extent.width() + 20, extent.height() + 10), kPadX, kPadY);
}

NDPopoverButton::NDPopoverButton(QWidget* parent, QRect geometry, const QString& caption,
                                 const QString& measuredText)
    : NDWidget(parent)
{
    Initialise();
    text = caption;
    // Taken before the measured size overwrites the rectangle, so that the given size stays the
    // lower bound.
    minimumSize = geometry.size();
    const QSize extent = getTextExtent(measuredText);
    geometry.setWidth(extent.width() + 20);
    geometry.setHeight(extent.height() + 10);
    SetupGeometryAndContent(geometry, kPadX, kPadY);
}

NDPopoverButton::~NDPopoverButton()
{
    delete label;
}

void NDPopoverButton::Initialise()
{
    setCursor(Qt::PointingHandCursor);
    label = new NDClickableLabel(this);
    connect(label, &NDClickableLabel::Clicked, this, &NDPopoverButton::OnLabelClicked);
    internalContact.SetEntityID(QString(""));
    minimumSize = QSize(340, 40);
}

// Raises the rectangle to the minimum size and fits the label inside the padding. With the minimum
// at 340 x 40, a rectangle of 60 x 33 first becomes 40 high, then 340 wide, and the label gets 320
// x 30 at (10, 5).
void NDPopoverButton::SetupGeometryAndContent(QRect rect, int horizontalPadding,
                                              int verticalPadding)
{
    if (rect.height() < minimumSize.height())
        rect.setHeight(minimumSize.height());
    setGeometry(rect);
    label->setGeometry(horizontalPadding, verticalPadding, rect.width() - 2 * horizontalPadding,
                       rect.height() - 2 * verticalPadding);
    if (rect.width() < minimumSize.width())
    {
        setGeometry(rect.x(), rect.y(), minimumSize.width(), minimumSize.height());
        label->setGeometry(horizontalPadding, verticalPadding,
                           minimumSize.width() - 2 * horizontalPadding,
                           minimumSize.height() - 2 * verticalPadding);
    }
    label->setFont(UiFont(17));
    label->setStyleSheet(QStringLiteral("QLabel {color : #ffffff;}"));
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->show();
}

QSize NDPopoverButton::getTextExtent(const QString& text)
{
    // The height is that of a font line, not of the glyphs, so an empty text measures zero wide
    // but still one line high.
    const QFontMetrics metrics(UiFont(19));
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

void NDPopoverButton::SetText(const QString& caption)
{
    text = caption;
    SetupGeometryAndContent(geometry(), kPadX, kPadY);
    update();
}

void NDPopoverButton::SetMinimumButtonSize(QSize size)
{
    // A larger minimum grows the button at once; a smaller one leaves its size alone, because the
    // layout starts from the present geometry.
    minimumSize = size;
    SetupGeometryAndContent(geometry(), kPadX, kPadY);
    update();
}

void NDPopoverButton::SetClickable(bool value)
{
    clickable = value;
    setCursor(value ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (label != nullptr)
        label->setEnabled(value);
    update();
}

void NDPopoverButton::SetCustomImage(NDImage* image, QRect rect)
{
    // An icon set earlier stays in place, as null is turned away before anything is stored.
    if (image == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("Null image"));
        return;
    }
    customImage = image;
    customImageRect = rect;
}

void NDPopoverButton::SetInternalContact(NDContact contact)
{
    internalContact = contact;
}

void NDPopoverButton::OnLabelClicked()
{
    // Exactly one signal goes out, chosen by whether the contact has an entity ID. The clickable
    // flag is not tested here; SetClickable disables the label instead.
    if (internalContact.GetEntityID().isEmpty())
        emit clicked();
    else
        emit clickedWithInternalContact(&internalContact);
}

void NDPopoverButton::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (clickable)
    {
        pressed = true;
        update();
    }
}

void NDPopoverButton::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (!clickable)
        return;
    pressed = false;
    update();
    // Unlike the caption, the padding sends both signals whatever the contact's ID. A receiver of
    // clicked() must not delete the button directly, since the next emit still uses it.
    emit clicked();
    emit clickedWithInternalContact(&internalContact);
}

void NDPopoverButton::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
}

void NDPopoverButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    pressed = false;
    update();
}

void NDPopoverButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (label != nullptr)
        label->resize(width() - 20, label->height());
}

void NDPopoverButton::paintEvent(QPaintEvent* event)
{
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    QString path;
    if (!clickable)
        path = QStringLiteral(":/images/FavoritesWindow-4-2014/btn_green_disabled.png");
    else if (pressed)
        path = QStringLiteral(":images/FavoritesWindow-4-2014/btn_green_tap.png");
    else
        path = QStringLiteral(":/images/FavoritesWindow-4-2014/btn_green.png");
    NDImage background(path);
    background.DrawAt(&painter, QRect(0, 0, width(), height()), 1.0);
    if (customImage != nullptr)
        customImage->DrawAt(&painter, customImageRect, 1.0);
    painter.restore();
}
