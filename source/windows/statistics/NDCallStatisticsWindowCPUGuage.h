#pragma once
// The statistics window's CPU dial: a needle that walks one unit per animation step towards the
// latest figure, and a marker that stays at the highest figure the needle has reached since the
// last Reset. Drawn from three 150 x 150 pictures of the program's resources, turned about their
// centres by 2.17 degrees per unit (0 to 100 spans 217 degrees); figures are not clamped. GUI
// thread only.

#include <QImage>
#include <QWidget>

class QTimer;

class NDCallStatisticsWindowCPUGuage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kStepIntervalMs = 50;
    static constexpr double kDegreesPerUnit = 2.17;

    explicit NDCallStatisticsWindowCPUGuage(QWidget* parent);
    ~NDCallStatisticsWindowCPUGuage() override;

    // Needle, target and marker back to 0; neither repaints nor touches the timer.
    void Reset();
    // The needle's new destination; (re)starts the step timer.
    void SetValue(int value);

    // Internal, for tests: the three values, the step timer, and another step interval.
    int GetTargetValue() const { return targetValue; }
    int GetShownValue() const { return shownValue; }
    int GetPeakValue() const { return peakValue; }
    bool IsAnimating() const;
    int GetStepInterval() const;
    void SetStepIntervalForTest(int milliseconds);

public Q_SLOTS:
    // One step of the needle, then a repaint; the step that finds the needle at its destination
    // stops the timer.
    void OnTimerTick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int targetValue = 0;
    int shownValue = 0;
    int peakValue = 0;
    QTimer* animationTimer = nullptr;
    QImage* dialImage = nullptr;
    QImage* needleImage = nullptr;
    QImage* markerImage = nullptr;
};
