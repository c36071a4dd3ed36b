#pragma once
// The clock of the in-call toolbar: the local time of day or the time since the conference
// started, each with its own icon, toggled by any mouse release on it. It draws itself entirely;
// while its refresh timer is stopped the duration display is blank. GUI thread only.

#include <QDateTime>
#include <QMetaType>
#include <QTimer>

#include "NDImage.h"
#include "NDToolBarButton.h"

enum NDConferenceTimeWidgetMode
{
    ND_CONFERENCE_TIME_WIDGET_MODE_CLOCK = 0,
    ND_CONFERENCE_TIME_WIDGET_MODE_DURATION = 1,
};
Q_DECLARE_METATYPE(NDConferenceTimeWidgetMode)

class NDConferenceTimeWidget : public NDToolBarButton
{
    Q_OBJECT

public:
    NDConferenceTimeWidget();
    ~NDConferenceTimeWidget() override;

    void SetStartTime(const QDateTime& start);
    // Neither repaints nor emits.
    void SetMode(NDConferenceTimeWidgetMode mode);
    NDConferenceTimeWidgetMode GetMode() const;
    void StartRefreshTimer();
    void StopRefreshTimer();
    bool IsRefreshTimerActive() const;

    // "hh:mm:ss" of a count of seconds, hours widening past 99; a negative count keeps the signs
    // that integer division leaves.
    static QString DurationText(qint64 seconds);
    // Where the icon and the text box go for a text of the given width.
    static QRect IconRect(int widgetWidth, int textWidth);
    static QRect TextRect(int widgetWidth, int widgetHeight, int textWidth);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void ConferenceTimeWidgetChangd(NDConferenceTimeWidgetMode newMode);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    NDImage clockImage;
    NDImage durationImage;
    NDConferenceTimeWidgetMode mode = ND_CONFERENCE_TIME_WIDGET_MODE_DURATION;
    QDateTime startTime;
    QTimer* refreshTimer;
};
