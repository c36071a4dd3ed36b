#pragma once
// The green text button of the contact popover, the call window and the guest screens: a
// background painted from three pictures (normal, pressed, not clickable), the caption in a
// clickable child label, an optional small icon over the background, and a contact of its own
// handed out with the click. GUI thread only.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "NDContact.h"
#include "NDWidget.h"

class NDClickableLabel;
class NDImage;

class NDPopoverButton : public NDWidget
{
    Q_OBJECT

public:
    explicit NDPopoverButton(QWidget* parent);
    // Sized for the measured text, never below 340 x 40.
    NDPopoverButton(QWidget* parent, QPoint topLeft, const QString& caption,
                    const QString& measuredText);
    // The rectangle's size becomes the minimum.
    NDPopoverButton(QWidget* parent, QRect geometry, const QString& caption,
                    const QString& measuredText);
    ~NDPopoverButton() override;

    virtual void SetupGeometryAndContent(QRect rect, int horizontalPadding, int verticalPadding);
    // In the measuring font, which is larger than the caption's, for room around it.
    static QSize getTextExtent(const QString& text);
    // Keeps the button's size: the caption is not measured again.
    void SetText(const QString& caption);
    QString GetText() const { return text; }
    void SetMinimumButtonSize(QSize size);
    QSize GetMinimumButtonSize() const { return minimumSize; }
    void SetClickable(bool clickable);
    bool IsClickable() const { return clickable; }
    // Not owned; a null image is refused. No repaint: the next paint shows it.
    void SetCustomImage(NDImage* image, QRect rect);
    void SetInternalContact(NDContact contact);
    NDClickableLabel* GetLabel() const { return label; }
    bool IsPressed() const { return pressed; }

signals:
    void clicked();
    // The button's own contact, valid while the button lives.
    void clickedWithInternalContact(NDContact* contact);

public slots:
    void OnLabelClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Initialise();

    NDImage* customImage = nullptr;
    QRect customImageRect;
    QString text;
    bool pressed = false;
    bool clickable = true;
    QSize minimumSize{340, 40};
    NDClickableLabel* label = nullptr;
    NDContact internalContact;
};
