/*
 * Implements a row of buttons that floats above other windows, fades in and out and hides itself
 * when it is not used. ShowToolbar sets a deadline and starts a periodic timer; mouse movement
 * over the toolbar or its drop-downs pushes the deadline on, and the first tick after it hides the
 * toolbar unless the pointer or an open drop-down keeps it up. The shown and hiding flags keep
 * repeated requests from starting a second fade. A framed toolbar is an ordinary dialog that does
 * not hide itself, and a bare one has neither background picture nor timer. Signals of the buttons
 * are passed on as the toolbar's own.
 */
#include "NDFloatingToolbar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QPainter>
#include <QPropertyAnimation>

#include "NDLectureStatusButton.h"
#include "NDLog.h"
#include "NDToolBarButtonDivider.h"

namespace
{
constexpr double kShownOpacity = 0.9;
constexpr double kFadeStartOpacity = 0.1;
constexpr int kShowFadeMs = 150;
constexpr int kHideFadeMs = 100;
constexpr int kActivityTickMs = 500;
// Makes the buttons more solid than the background during a fade: at a toolbar opacity of 0.1 they
// get 0.125, and they reach 1.0 when the toolbar is at 0.8.
constexpr double kButtonOpacityFactor = 1.25;
}  // namespace

NDFloatingToolbar::NDFloatingToolbar(QWidget* parent, int width, int height, bool framed, bool bare)
    : NDWidget(parent), toolbarWidth(width), toolbarHeight(height), framed(framed), bare(bare)
{
    if (framed)
    {
        setWindowFlags(Qt::Dialog);
        setWindowTitle(
            QCoreApplication::translate("QTND", "APP_STRINGS_UND_SELECT_SCREEN_TO_SHARE"));
        setFocusPolicy(Qt::StrongFocus);
        // Setting the flags replaces the whole set, so the help button is removed from the flags
        // the dialog has by now.
        setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    }
    else
    {
        // Without a frame or window manager handling the toolbar stays on top, and together with
        // the attributes below it appears without taking the focus from the window in use.
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                       Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    rowLayout = new QHBoxLayout();
    rowLayout->setSpacing(0);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setObjectName(QStringLiteral("buttonsLayout"));
    setLayout(rowLayout);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!bare)
        backgroundImage.load(QStringLiteral(":images/toolbar/floating_toolbar_bg.png"));
    setObjectName(QStringLiteral("NDFloatingToolbar"));
    // A bare toolbar has no timer at all, so every use of activityTimer needs a check on bare or
    // on the pointer.
    if (!bare)
    {
        // The timer has no parent, so the destructor has to delete it.
        activityTimer = new QTimer();
        activityTimer->setInterval(kActivityTickMs);
        connect(activityTimer, &QTimer::timeout, this, &NDFloatingToolbar::OnActivityTimeOut);
    }
    // The filter sits on the application and not on the toolbar, because mouse moves go to the
    // buttons and drop-down panels. A framed toolbar does not hide by itself and needs none.
    if (!framed)
        qApp->installEventFilter(this);
}

NDFloatingToolbar::~NDFloatingToolbar()
{
    // Removed first, so events sent while the buttons are being deleted no longer pass through
    // this object.
    if (!framed)
        qApp->removeEventFilter(this);
    // Taking an item out of the layout hands over its ownership, and deleting an item does not
    // delete its widget, so both are deleted here.
    while (QLayoutItem* item = rowLayout->takeAt(0))
    {
        delete item->widget();
        delete item;
    }
    timeWidget = nullptr;
    delete rowLayout;
    delete activityTimer;
}

// Calls f for the buttons in layout order. Widgets of other types in the row are skipped, as the
// cast gives null for them.
template <typename F>
void NDFloatingToolbar::ForEachButton(F&& f) const
{
    for (int i = 0; i < rowLayout->count(); ++i)
        if (auto* button = qobject_cast<NDToolBarButton*>(rowLayout->itemAt(i)->widget()))
            f(button);
}

void NDFloatingToolbar::ShowToolbar(bool animated, int timeout)
{
    // Done before the check on shown, so calling this on a visible toolbar renews its deadline.
    // With a timeout of 0 the timer is not started and the earlier activitySeconds is kept.
    hideDeadline = QDateTime::currentDateTime().addSecs(timeout);
    if (!bare && timeout > 0)
    {
        activitySeconds = timeout;
        activityTimer->start();
    }
    if (shown)
        return;
    if (animated)
    {
        // The flags are set before the signal, so a receiver that asks IsShown gets true.
        shown = true;
        hiding = false;
        emit FloatingToolbarShown();
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("Emit floating toolbar shown"));
        ForEachButton(
            [this](NDToolBarButton* button)
            {
                if (keptHidden.contains(button))
                    return;
                // Hidden at this moment, so the repaint it schedules shows nothing.
                button->SetOpacity(kFadeStartOpacity);
                button->show();
            });
        // The opacity has to be low before show(), or the first paint could appear at the old
        // opacity before the fade begins.
        opacity = kFadeStartOpacity;
        show();
        update();
        if (timeWidget)
            timeWidget->StartRefreshTimer();
        auto* animation = new QPropertyAnimation(this, "opacity");
        animation->setParent(nullptr);
        animation->setStartValue(kFadeStartOpacity);
        animation->setEndValue(kShownOpacity);
        animation->setDuration(kShowFadeMs);
        animation->setEasingCurve(QEasingCurve::Linear);
        connect(animation, &QAbstractAnimation::finished, this,
                &NDFloatingToolbar::OnShowToolbarbackgroundDone);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    opacity = kShownOpacity;
    show();
    emit FloatingToolbarShown();
    shown = true;
    hiding = false;
}

void NDFloatingToolbar::HideToolbar(bool animated)
{
    // The flag stays set after the hide has finished and is cleared by the next accepted show, so
    // a second hide of a hidden toolbar ends here as well.
    if (hiding)
    {
        // The pointer leaving and the activity timer both ask for the hide: nothing went wrong.
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("Hiding toolbar is called while another hiding process is taking "
                             "place. ignoring"));
        return;
    }
    if (!bare)
        activityTimer->stop();
    shown = false;
    hiding = true;
    if (animated)
    {
        if (timeWidget)
            timeWidget->StopRefreshTimer();
        auto* animation = new QPropertyAnimation(this, "opacity");
        animation->setParent(nullptr);
        animation->setStartValue(kShownOpacity);
        animation->setEndValue(0.0);
        animation->setDuration(kHideFadeMs);
        // The toolkit stops a running animation of a property when another one of it starts, so
        // a show during this fade would stop it without its finished signal. An accepted hide
        // still ends when its fade would have ended.
        connect(animation, &QAbstractAnimation::stateChanged, this,
                [this, animation](QAbstractAnimation::State state, QAbstractAnimation::State)
                {
                    if (state != QAbstractAnimation::Stopped)
                        return;
                    // A fade that ran to its end has nothing remaining and finishes at once. One
                    // stopped after 40 of its 100 ms finishes through a timer 60 ms later.
                    const int remaining = animation->duration() - animation->currentTime();
                    if (remaining > 0)
                        QTimer::singleShot(remaining, this,
                                           &NDFloatingToolbar::OnHideToolbarbackgroundDone);
                    else
                        OnHideToolbarbackgroundDone();
                });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    hide();
    emit FloatingToolbarHidden();
}

bool NDFloatingToolbar::IsShown() const
{
    return shown;
}

void NDFloatingToolbar::Append(QWidget* widget)
{
    widget->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    rowLayout->addWidget(widget, 0);
}

void NDFloatingToolbar::Connect(NDToolBarButton* button)
{
    connect(button, &NDToolBarButton::ButtonClicked, this, &NDFloatingToolbar::OnButtonClicked);
    connect(button, &NDToolBarButton::SendDropDownMessage, this,
            &NDFloatingToolbar::OnSendDropDownMessage);
    connect(button, &NDToolBarButton::MouseIn, this, &NDFloatingToolbar::OnMouseIn);
    connect(button, &NDToolBarButton::MouseOut, this, &NDFloatingToolbar::OnMouseOut);
    connect(button, &NDToolBarButton::DropDownActive, this, &NDFloatingToolbar::OnDropDownActive);
    connect(button, &NDToolBarButton::DropDownInActive, this,
            &NDFloatingToolbar::OnDropDownInActive);
}

NDToolBarButton* NDFloatingToolbar::AddButton(uint buttonId, uint stateId, const QString& toolTip,
                                              const QString& image, const QString& pressedImage)
{
    auto* button = new NDToolBarButton(buttonId, stateId, image, pressedImage);
    Append(button);
    button->setToolTip(toolTip);
    Connect(button);
    // Buttons start hidden. An animated show makes them visible, except those given to
    // KeepButtonHidden.
    button->hide();
    return button;
}

NDLectureStatusButton* NDFloatingToolbar::AddLectureStatusButton(uint buttonId, uint stateId,
                                                                 const QString& toolTip,
                                                                 const QString& image,
                                                                 const QString& pressedImage)
{
    auto* button = new NDLectureStatusButton(buttonId, stateId, image, pressedImage);
    Append(button);
    button->setToolTip(toolTip);
    Connect(button);
    button->hide();
    return button;
}

NDConferenceTimeWidget* NDFloatingToolbar::AddConferenceTimeWidget()
{
    timeWidget = new NDConferenceTimeWidget();
    Append(timeWidget);
    timeWidget->setToolTip(
        QCoreApplication::translate("QTND", "APP_STRINGS_UND_CLICK_TOGGLE_CONFERENCE_TIME_CLOCK"));
    // Takes the start time known at this moment. SetConferenceStartTime just stores its value, so
    // it has to be called before this method for the widget to get it here.
    timeWidget->SetStartTime(conferenceStartTime);
    timeWidget->hide();
    connect(timeWidget, &NDConferenceTimeWidget::ConferenceTimeWidgetChangd, this,
            &NDFloatingToolbar::ConferenceTimeWidgetChangd);
    return timeWidget;
}

void NDFloatingToolbar::SetConferenceTimeWidgetMode(NDConferenceTimeWidgetMode mode)
{
    if (timeWidget)
        timeWidget->SetMode(mode);
}

NDToolBarButtonDivider* NDFloatingToolbar::AddDivider(uint buttonId, int lineWidth, QColor colour,
                                                      bool opaque)
{
    auto* divider = new NDToolBarButtonDivider(buttonId, lineWidth, colour);
    if (opaque)
        divider->setAttribute(Qt::WA_OpaquePaintEvent);
    Append(divider);
    return divider;
}

void NDFloatingToolbar::KeepButtonHidden(NDToolBarButton* button)
{
    if (button == nullptr)
        return;
    // Remembered as well as hidden, because the next animated show would otherwise make the button
    // visible again.
    keptHidden.insert(button);
    button->hide();
}

// Returns the first button with this id in layout order, or null when there is none.
NDToolBarButton* NDFloatingToolbar::GetButton(uint buttonId) const
{
    NDToolBarButton* found = nullptr;
    ForEachButton(
        [&](NDToolBarButton* button)
        {
            if (!found && button->GetId() == buttonId)
                found = button;
        });
    return found;
}

void NDFloatingToolbar::HideDropDowns()
{
    ForEachButton([](NDToolBarButton* button) { button->HideDropDown(); });
}

bool NDFloatingToolbar::IsDropDownActive() const
{
    return dropDownOpen;
}

void NDFloatingToolbar::SetConferenceStartTime(const QDateTime& start)
{
    conferenceStartTime = start;
}

QDateTime NDFloatingToolbar::GetConferenceStartTime() const
{
    return conferenceStartTime;
}

NDConferenceTimeWidget* NDFloatingToolbar::GetConferenceTimeWidget() const
{
    return timeWidget;
}

double NDFloatingToolbar::GetOpacity() const
{
    return opacity;
}

void NDFloatingToolbar::SetOpacity(double value)
{
    ForEachButton(
        [&](NDToolBarButton* button)
        {
            button->SetOpacity(kButtonOpacityFactor * value);
            update();
        });
    opacity = value;
    update();
}

QRect NDFloatingToolbar::GetHighlightRect() const
{
    return highlightRect;
}

void NDFloatingToolbar::SetHighlightRect(const QRect& rect)
{
    highlightRect = rect;
    update();
}

int NDFloatingToolbar::GetActivitySeconds() const
{
    return activitySeconds;
}

QDateTime NDFloatingToolbar::GetHideDeadline() const
{
    return hideDeadline;
}

bool NDFloatingToolbar::IsActivityTimerActive() const
{
    return activityTimer && activityTimer->isActive();
}

void NDFloatingToolbar::ExtendDeadline()
{
    // Counts from now with the timeout of the last timed show. After a show with 5 seconds, a
    // mouse move at second 3 puts the deadline at second 8.
    hideDeadline = QDateTime::currentDateTime().addSecs(activitySeconds);
}

bool NDFloatingToolbar::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the application passes here: the type decides before anything else.
    if (event->type() != QEvent::MouseMove || !watched->isWidgetType())
        return false;
    // Drop-down panels are windows of their own, so the walk follows parents across windows.
    for (auto* widget = static_cast<QWidget*>(watched); widget; widget = widget->parentWidget())
    {
        if (widget == this)
        {
            ExtendDeadline();
            break;
        }
    }
    return false;
}

QSize NDFloatingToolbar::sizeHint() const
{
    return {toolbarWidth, toolbarHeight};
}

QSize NDFloatingToolbar::minimumSizeHint() const
{
    return sizeHint();
}

void NDFloatingToolbar::OnButtonClicked(uint buttonId, uint buttonStateId)
{
    emit ButtonClicked(buttonId, buttonStateId);
}

void NDFloatingToolbar::OnSendDropDownMessage(NDToolBarButtonMessage message)
{
    emit SendDropDownMessage(message);
}

void NDFloatingToolbar::OnShowToolbarbackgroundDone() {}

void NDFloatingToolbar::OnHideToolbarbackgroundDone()
{
    hide();
    emit FloatingToolbarHidden();
}

void NDFloatingToolbar::OnMouseIn(NDToolBarButton*) {}

void NDFloatingToolbar::OnMouseOut(NDToolBarButton*) {}

void NDFloatingToolbar::OnDropDownActive(NDToolBarButtonDropDown*)
{
    dropDownOpen = true;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("DropDown active"));
}

void NDFloatingToolbar::OnDropDownInActive(NDToolBarButtonDropDown*)
{
    dropDownOpen = false;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("DropDown inactive"));
}

void NDFloatingToolbar::OnActivityTimeOut()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The timer ticks every 500 ms, so the hide comes up to about half a second after the
    // deadline. A framed toolbar keeps ticking but is left open here.
    if (now <= hideDeadline || framed)
        return;
    // The pointer over the toolbar itself keeps it up, wherever the toolbar and the screen are.
    if (frameGeometry().contains(QCursor::pos()) || dropDownOpen)
        ExtendDeadline();
    else
        HideToolbar(false);
}

void NDFloatingToolbar::paintEvent(QPaintEvent*)
{
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QPainter painter(this);
    painter.save();
    QRect rect(0, 0, width(), height());
    // The picture is drawn first and the white area goes over it, leaving the picture visible at
    // the edge.
    if (!bare)
        backgroundImage.DrawAt(&painter, rect, opacity);
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(255, 255, 255, 255)));
    if (!framed)
        rect.adjust(5, 5, -5, -7);
    painter.fillRect(rect, painter.brush());
    painter.restore();
}

void NDFloatingToolbar::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the framed window open, so whoever receives the signal decides
    // whether it goes away.
    if (framed)
    {
        emit FrameCloseButtonClicked();
        event->ignore();
        return;
    }
    NDWidget::closeEvent(event);
}
