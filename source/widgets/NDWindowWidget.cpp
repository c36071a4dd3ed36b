/*
 * Places, shakes and times top-level windows in response to Qt events. The first show restores or
 * centres the window, and hide and close write its geometry back under the key that restoring
 * reads. A shake runs as a loop: Shake() starts one animated move, the finished signal reaches
 * OnShakeAnimationFinished(), and that calls Shake() with the next step, shakeStep being the
 * counter between them. The free functions at the end work on plain QWidget pointers.
 */
#include "NDWindowWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include "NDLog.h"
#include "NDSettings.h"

namespace
{
const QString kBoundsKey = QStringLiteral("bounds");
constexpr int kShakeStepMilliseconds = 20;
// Horizontal offset of each move, relative to where the previous one ended; the sum is 0.
constexpr int kShakeOffsets[] = {-10, 20, -20, 20, -20, 10};
// Must equal the number of offsets above, because Shake() indexes the table with each step below
// it.
constexpr int kShakeEndStep = 6;

// True only when one screen holds the whole rectangle, touching edges allowed. A window 800 wide
// at x 1600 on a single 1920 wide screen fails, and so does one that spans two screens.
bool OnSomeScreen(const QRect& geometry)
{
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(geometry, false))
            return true;
    return false;
}
}  // namespace

NDWindowWidget::NDWindowWidget(QWidget* parent) : NDWidget(parent), delayedTimer(new QTimer)
{
    setAttribute(Qt::WA_AlwaysShowToolTips);
    delayedTimer->setSingleShot(true);
    // Qt 6's default coarse timers may fire up to 5 % early; the delay is a lower bound.
    delayedTimer->setTimerType(Qt::PreciseTimer);
    connect(delayedTimer.data(), &QTimer::timeout, this, &NDWindowWidget::OnDelayedAndFiltered);
}

NDWindowWidget::~NDWindowWidget()
{
    delayedTimer->stop();
    delayedTimer.reset();
}

void NDWindowWidget::SetSaveWindowBounds(bool save)
{
    saveWindowBounds = save;
}

void NDWindowWidget::SaveWindowBounds()
{
    if (!saveWindowBounds || objectName().isEmpty())
        return;
    const QRect bounds = geometry();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Window ") + objectName() + QStringLiteral(" - X:") +
              QString::number(bounds.x()) + QStringLiteral(" - Y:") + QString::number(bounds.y()) +
              QStringLiteral(" - W:") + QString::number(bounds.width()) + QStringLiteral(" - H:") +
              QString::number(bounds.height()));
    NDSettingsWrite(objectName(), kBoundsKey, bounds);
}

void NDWindowWidget::RestoreWindowBounds()
{
    if (!saveWindowBounds)
        return;
    if (objectName().isEmpty())
    {
        NDCenterOnPrimaryScreen(this);
        return;
    }
    // The settings file is the user's: a value that is no rectangle, or an empty one, would give
    // an invisible window, so it is treated as absent.
    const QVariant stored = NDSettingsRead(objectName(), kBoundsKey);
    const QRect bounds = stored.toRect();
    if (stored.isNull() || !bounds.isValid())
    {
        NDCenterOnPrimaryScreen(this);
        return;
    }
    setGeometry(bounds);
}

void NDWindowWidget::Shake(int step)
{
    if (step < 0 || step > kShakeEndStep)
        return;
    if (step == kShakeEndStep)
    {
        // Called from the animation's own finished notification: deleted once that has returned.
        if (shakeAnimation)
            shakeAnimation->deleteLater();
        // Clearing the pointer at once lets a new shake start before the deferred deletion has
        // run.
        shakeAnimation = nullptr;
        shakeStep = 0;
        return;
    }
    if (step == 0)
    {
        if (shakeAnimation)
            return;
        shakeStep = 0;
        shakeOrigin = geometry().topLeft();
        shakeAnimation = new QPropertyAnimation(this, "geometry", this);
        connect(shakeAnimation, &QPropertyAnimation::finished, this,
                &NDWindowWidget::OnShakeAnimationFinished);
        shakeAnimation->setDuration(kShakeStepMilliseconds);
    }
    if (!shakeAnimation)
        return;
    // The running sums are -10, 10, -10, 10, -10 and 0, so a window at x 100 goes to 90, 110, 90,
    // 110, 90 and back to 100. Six moves of 20 ms take about 120 ms.
    int offset = 0;
    for (int i = 0; i <= step; ++i) offset += kShakeOffsets[i];
    const QRect from = geometry();
    shakeAnimation->setStartValue(from);
    shakeAnimation->setEndValue(QRect(shakeOrigin + QPoint(offset, 0), from.size()));
    // The same animation object serves all six moves; deleting it when stopped would leave
    // shakeAnimation dangling for the next step.
    shakeAnimation->start(QAbstractAnimation::KeepWhenStopped);
}

void NDWindowWidget::OnShakeAnimationFinished()
{
    ++shakeStep;
    Shake(shakeStep);
}

void NDWindowWidget::OnToggleOSXFullScreen()
{
    Q_EMIT ToggleOSXFullScreen();
}

void NDWindowWidget::OnCommandWClicked()
{
    close();
}

void NDWindowWidget::OnDelayedAndFiltered() {}

void NDWindowWidget::StartTimeoutTimer(int milliseconds)
{
    delayedTimer->stop();
    delayedTimer->setInterval(milliseconds);
    delayedTimer->start();
}

void NDWindowWidget::StopTimeoutTimer()
{
    delayedTimer->stop();
}

void NDWindowWidget::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void NDWindowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
}

void NDWindowWidget::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
}

void NDWindowWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
}

void NDWindowWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    event->accept();
}

void NDWindowWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (positionedOnce)
        return;
    RestoreWindowBounds();
    // Runs even when saving is off and nothing was restored, and also catches stored bounds from a
    // screen that has since gone.
    if (!OnSomeScreen(geometry()))
        NDCenterOnPrimaryScreen(this);
    // Later shows skip the placement, so a window hidden and shown again isn't moved by this code.
    positionedOnce = true;
}

void NDWindowWidget::hideEvent(QHideEvent* event)
{
    SaveWindowBounds();
    QWidget::hideEvent(event);
}

void NDWindowWidget::closeEvent(QCloseEvent* event)
{
    // When the close goes through, Qt hides a visible window afterwards, so hideEvent() writes the
    // bounds a second time.
    SaveWindowBounds();
    QWidget::closeEvent(event);
}

QRect NDReadSavedWindowBounds(QWidget* window)
{
    if (!window)
        return QRect(0, 0, 0, 0);
    const QVariant stored = NDSettingsRead(window->objectName(), kBoundsKey);
    if (stored.isNull())
        return QRect(0, 0, 0, 0);
    // A stored value that can't be converted also gives an empty rectangle here, so callers can
    // test isValid() for both cases.
    return stored.toRect();
}

void NDCenterOnPrimaryScreen(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!window || !screen)
        return;
    const QRect full = screen->geometry();
    // On a 1920 x 1080 screen an 801 x 600 window gives 559.5 and 240, and moves to (559, 240). A
    // window larger than the screen gets negative coordinates.
    const double x = (full.width() - window->width()) / 2.0;
    const double y = (full.height() - window->height()) / 2.0;
    window->move(static_cast<int>(x), static_cast<int>(y));
}

void NDSetEnabledWithCursor(QWidget* widget, bool enabled)
{
    if (!widget)
        return;
    widget->setEnabled(enabled);
    widget->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void NDSetStayOnTop(QWidget* window, bool onTop)
{
    if (!window)
        return;
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    flags |= Qt::Popup;
    // Qt hides a visible window when its flags change, so it has to be shown again afterwards.
    window->setWindowFlags(flags);
}

void NDBringWindowToFront(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
    {
        window->showNormal();
        QApplication::setActiveWindow(window);
        window->activateWindow();
    }
    else
    {
        // showNormal() would shrink a visible maximized window, hence the separate branch; a
        // hidden one comes back at normal size even if it was maximized.
        if (window->isVisible() && window->isMaximized())
            window->showMaximized();
        else
            window->showNormal();
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
    window->raise();
}

void NDRaiseWindow(QWidget* window)
{
    if (window)
        window->raise();
}

void NDWindowActivatedHook(QWidget*) {}

void NDCallWindowConferenceHook(QWidget*, bool) {}
