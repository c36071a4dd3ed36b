#pragma once
// The push button drawn entirely from pictures: normal; pressed while the cursor is over it or it
// is held down, with a held-down picture laid over while down; an optional disabled picture,
// painted alone at 0.4; an optional hot-spot (a toolbar button's drop-down arrow) with pictures of
// its own that lights up while the cursor is over that small area, the body then showing its
// normal picture. Text is drawn over the pictures; the `opacity` property fades the whole button;
// busy-indicator steps turn it. Every picture is laid out and turned by the normal picture's size.
//
// Handles made from paths are the button's and go when a setter replaces them; handles given as
// objects stay the caller's. The picture setters do not repaint. GUI thread only.

#include <QAbstractButton>
#include <QRect>
#include <QString>

#include "NDImage.h"

class QPropertyAnimation;

class NDImageButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(double opacity READ GetOpacity WRITE SetOpacity)

public:
    explicit NDImageButton(QWidget* parent = nullptr);
    ~NDImageButton() override;

    void SetImages(const QString& normal, const QString& pressed);
    // An empty disabled path keeps the disabled picture the button has.
    void SetImageSet(const QString& normal, const QString& pressed, const QString& disabled);
    // The handles stay the caller's; null is allowed.
    void SetImageObjects(NDImage* normal, NDImage* pressed, NDImage* disabled);
    void SetHeldDownImage(const QString& held);
    void SetHotSpotImages(const QString& off, const QString& on, QRect hotSpot);
    void SetHotSpotImageObjects(NDImage* off, NDImage* on, QRect hotSpot);
    // A colour name that QColor understands.
    void SetTextColor(const QString& colour);

    double GetOpacity() const;
    // Schedules a repaint.
    void SetOpacity(double value);
    // A new animation without parent of "opacity", 0 to 1 or 1 to 0, linear.
    QPropertyAnimation* CreateFadeAnimation(bool fadeIn, int durationMs);
    // Starts such an animation, which deletes itself when it stops; returns it.
    QPropertyAnimation* Fade(bool fadeIn, int durationMs);
    // Degrees; schedules a repaint.
    void SetRotation(int degrees);
    int GetRotation() const;
    // 1 hovered, 2 over the hot-spot, 0 neither.
    int GetHoverState() const;
    bool IsHighDensityDisplay() const;
    // For forms that treat the button as a push button; nothing.
    void setAutoDefault(bool);
    // For forms that set the push-button "flat" property; nothing: the pictures decide the look.
    void setFlat(bool);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    // One busy-indicator step of 5 degrees, wrapping to 0 at 360.
    void OnLoaderImageRotation();
    // Upright at the next repaint; the next step continues from the steps taken so far.
    void OnResetImageRotation();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Ownership is kept per slot: a button given path pictures for some slots and caller's
    // handles for others releases exactly the ones it made.
    struct Slot
    {
        NDImage* image = nullptr;
        bool owned = false;
    };
    // Puts a handle into a slot, deleting the one there when the button made it.
    static void Put(Slot& slot, NDImage* image, bool owned);
    static NDImage* Made(const QString& path);
    void UpdateHoverState();

    Slot normalImage;
    Slot disabledImage;
    Slot pressedImage;
    Slot heldDownImage;
    Slot hotSpotOffImage;
    Slot hotSpotOnImage;
    QRect hotSpotRect{0, 0, 0, 0};
    double opacity = 1.0;
    bool hovered = false;
    bool overHotSpot = false;
    QString textColor = QStringLiteral("#ffffff");
    int rotationStep = 0;
    int rotationAngle = 0;
};
