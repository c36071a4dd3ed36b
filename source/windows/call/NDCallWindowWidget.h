#pragma once
// One status indicator of the call window (secure connection, recording, webcasting, alarms): a
// frameless, always-on-top, translucent window that paints one picture unscaled, shows its tool
// tip once the pointer has rested on it for a quarter of a second, can blink a number of times
// and reports any mouse press as Clicked().
//
// Blinking: every interval the icon flips between shown and hidden; with a limit of n it ends at
// tick n + 1, shown; with 0 it goes on until the widget is hidden. Hiding the widget ends a blink
// (the phase stays, so a later blink starts from it); a new Blink while one runs only changes the
// limit. The widget owns its picture and both timers. GUI thread only.

#include <QImage>
#include <QString>
#include <QWidget>

class QTimer;

class NDCallWindowWidget : public QWidget
{
    Q_OBJECT

public:
    // The picture is read through the image cache. With blinkOnShow every show starts a blink
    // without limit.
    NDCallWindowWidget(const QString& imagePath, const QString& toolTip, QWidget* parent,
                       int blinkInterval, bool blinkOnShow);
    ~NDCallWindowWidget() override;

    // Replaces the picture; the widget shows it at its next paint.
    void SetImage(const QString& path);
    void SetToolTipText(const QString& text);
    QString GetToolTipText() const { return toolTip; }
    // Blinks for times ticks (0: until hidden).
    void Blink(int times);

    bool IsBlinking() const { return blinkTimer != nullptr; }
    bool IsHiddenPhase() const { return hiddenPhase; }
    int GetTickCount() const { return tickCount; }
    bool IsToolTipTimerActive() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void Clicked();

public Q_SLOTS:
    void OnTimerTick();
    void OnToolTipTimerTick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void StartBlinkTimer();
    void StopBlinkTimer();
    static QImage* LoadImage(const QString& path);

    QImage* image = nullptr;
    QTimer* blinkTimer = nullptr;
    QTimer* toolTipTimer = nullptr;
    bool hiddenPhase = false;
    bool blinkOnShow;
    QString toolTip;
    int blinkLimit = 0;
    int tickCount = 0;
    int blinkInterval;
};
