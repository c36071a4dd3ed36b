#pragma once
// The small frameless busy indicator shown while a long operation runs: a logo, a loader image
// that turns from construction to destruction (shown or not), one line of message text and one
// button. It knows nothing of the operation: its creator sets the message, listens for
// ButtonClicked() and ends the window; the window never hides or closes itself. GUI thread only.

#include "NDWindowWidget.h"

class NDImageWidget;
class QLabel;
class QPushButton;
class QTimer;

class NDWorkingIndicationAndCancelWindow : public NDWindowWidget
{
    Q_OBJECT

public:
    // The loader advances one step per tick; 24 steps make a full turn.
    static constexpr int kRotationIntervalMs = 50;
    static constexpr int kRotationStepDegrees = 15;

    explicit NDWorkingIndicationAndCancelWindow(QWidget* parent);
    ~NDWorkingIndicationAndCancelWindow() override;

    void SetMessage(QString text);
    void SetButtonText(QString text);
    // Internal, for tests: what the window shows, the loader's angle and its tick (whose interval
    // a test may change).
    QString GetMessage() const;
    int GetRotationAngle() const { return rotationAngle; }
    QTimer* GetRotationTimer() const { return rotationTimer; }

Q_SIGNALS:
    void ButtonClicked();

public Q_SLOTS:
    void on_AbortOKActionButton_clicked();
    void OnLoaderImageRotation();

private:
    int rotationAngle = 0;
    QWidget* content;
    QWidget* logo;
    NDImageWidget* loaderImage;
    QLabel* message;
    QPushButton* actionButton;
    QTimer* rotationTimer;
};
