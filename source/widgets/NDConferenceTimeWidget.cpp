/*
 * Paints a toolbar button that shows either the time of day or the time passed since a start time,
 * each with its icon. A release of the mouse switches between the two modes and reports the new
 * one. The text is worked out anew in each paintEvent(), so the refresh timer merely asks for a
 * repaint every second. That timer also decides whether a duration is drawn at all: while it is
 * stopped, duration mode stays blank.
 */
#include "NDConferenceTimeWidget.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

namespace
{
constexpr uint kClockButtonId = 20000;

// The icon's left edge lies this far left of the pair's anchor, the text box this far right.
constexpr int kIconLead = 18;
constexpr int kTextLead = 20;
// Added to the text's width for the pair that is centred.
constexpr int kPairExtra = 20;

// The left edge of a pair as wide as the text plus kPairExtra, centred in the widget. For a width
// of 100 and a text of 50 it is 50 - 35 = 15, which puts the icon at -3 and the text box at 35.
int Anchor(int widgetWidth, int textWidth)
{
    const int w = textWidth + kPairExtra;
    return static_cast<int>(widgetWidth / 2.0 - w / 2.0);
}
}  // namespace

NDConferenceTimeWidget::NDConferenceTimeWidget()
    : NDToolBarButton(kClockButtonId, 0, QString(), QString()),
      clockImage(QStringLiteral(":images/toolbar/tb_clock.png")),
      durationImage(QStringLiteral(":images/toolbar/tb_timer.png")),
      refreshTimer(new QTimer())
{
    refreshTimer->setInterval(1000);
    refreshTimer->setSingleShot(false);
    // update() has several overloads; qOverload<>() picks the one without arguments.
    connect(refreshTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

NDConferenceTimeWidget::~NDConferenceTimeWidget()
{
    // The timer was created without a parent, so nothing else deletes it.
    delete refreshTimer;
}

void NDConferenceTimeWidget::SetStartTime(const QDateTime& start)
{
    // Asks for no repaint; the new start shows the next time the widget is painted.
    startTime = start;
}

void NDConferenceTimeWidget::SetMode(NDConferenceTimeWidgetMode value)
{
    // Unlike a mouse release, this neither emits the signal nor repaints.
    mode = value;
}

NDConferenceTimeWidgetMode NDConferenceTimeWidget::GetMode() const
{
    return mode;
}

void NDConferenceTimeWidget::StartRefreshTimer()
{
    refreshTimer->start();
}

void NDConferenceTimeWidget::StopRefreshTimer()
{
    refreshTimer->stop();
}

bool NDConferenceTimeWidget::IsRefreshTimerActive() const
{
    return refreshTimer->isActive();
}

QString NDConferenceTimeWidget::DurationText(qint64 seconds)
{
    // Hours are not wrapped at a day, and two digits are only the minimum: 3725 seconds give
    // 01:02:05, 360000 give 100:00:00.
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 rest = seconds % 60;
    const QChar zero(u'0');
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, zero)
        .arg(minutes, 2, 10, zero)
        .arg(rest, 2, 10, zero);
}

QRect NDConferenceTimeWidget::IconRect(int widgetWidth, int textWidth)
{
    return {Anchor(widgetWidth, textWidth) - kIconLead, 5, 55, 47};
}

QRect NDConferenceTimeWidget::TextRect(int widgetWidth, int widgetHeight, int textWidth)
{
    // The top follows the widget's height: at the hinted 47 it is 47 - 50 + 12 = 9.
    return {Anchor(widgetWidth, textWidth) + kTextLead, widgetHeight - 50 + 12, 85, 30};
}

QSize NDConferenceTimeWidget::sizeHint() const
{
    return {100, 47};
}

QSize NDConferenceTimeWidget::minimumSizeHint() const
{
    return sizeHint();
}

void NDConferenceTimeWidget::mouseReleaseEvent(QMouseEvent* event)
{
    NDToolBarButton::mouseReleaseEvent(event);
    mode = mode == ND_CONFERENCE_TIME_WIDGET_MODE_CLOCK ? ND_CONFERENCE_TIME_WIDGET_MODE_DURATION
                                                        : ND_CONFERENCE_TIME_WIDGET_MODE_CLOCK;
    emit ConferenceTimeWidgetChangd(mode);
    // Shows the new mode at once, even if the timer is stopped.
    update();
}

void NDConferenceTimeWidget::paintEvent(QPaintEvent*)
{
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QPainter painter(this);
    painter.save();
    painter.setOpacity(GetOpacity());
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    painter.setPen(QColor(63, 63, 63, 255));

    QString text;
    NDImage* icon = nullptr;
    if (mode == ND_CONFERENCE_TIME_WIDGET_MODE_DURATION)
    {
        if (!refreshTimer->isActive())
        {
            // Leaving early must still balance the save() above.
            painter.restore();
            return;
        }
        text = DurationText(startTime.secsTo(QDateTime::currentDateTime()));
        icon = &durationImage;
    }
    else
    {
        text = QTime::currentTime().toString(QLocale().timeFormat(QLocale::ShortFormat));
        icon = &clockImage;
    }
    // Measured with the font that draws the text, or the pair would be off centre.
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    icon->DrawAt(&painter, IconRect(width(), textWidth), GetOpacity());
    painter.drawText(TextRect(width(), height(), textWidth), Qt::TextSingleLine, text);
    painter.restore();
}
