#pragma once
// The pad that steers another participant's camera: four direction and two zoom buttons on a
// speech-bubble picture. It only reports which button was pressed and that it was closed; the row
// that opened it knows whose camera it is. A popup: a click outside it or Escape closes it, and a
// closed pad is hidden, not deleted (its opener deletes it). GUI thread only.

#include <QWidget>

class QImage;
class QPushButton;

namespace NDFeccWidgets
{
// The values cross into the call window's requests: right is 2, left 3.
enum FECCButtonType
{
    FECC_BUTTON_UP = 0,
    FECC_BUTTON_DOWN = 1,
    FECC_BUTTON_RIGHT = 2,
    FECC_BUTTON_LEFT = 3,
    FECC_BUTTON_ZOOM_IN = 4,
    FECC_BUTTON_ZOOM_OUT = 5,
};
}  // namespace NDFeccWidgets

Q_DECLARE_METATYPE(NDFeccWidgets::FECCButtonType)

class NDFECCWidget : public QWidget
{
    Q_OBJECT

public:
    // Kind 1 sits above its anchor (pointer at the bottom left), kind 2 below it (pointer at the
    // top left). The opener gives it its place and its size, 176 x 164.
    explicit NDFECCWidget(int kind);
    ~NDFECCWidget() override;

    int GetKind() const { return kind; }

signals:
    void FECCButtonPressed(NDFeccWidgets::FECCButtonType buttonType);
    void OnClosed();

public slots:
    void OnButtonUp();
    void OnButtonDown();
    void OnButtonLeft();
    void OnButtonRight();
    void OnButtonZoomIn();
    void OnButtonZoomOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* MakeButton(const char* name, QPoint position, void (NDFECCWidget::*slot)());

    int kind;
    QImage* background = nullptr;
    QPushButton* upButton = nullptr;
    QPushButton* downButton = nullptr;
    QPushButton* leftButton = nullptr;
    QPushButton* rightButton = nullptr;
    QPushButton* zoomInButton = nullptr;
    QPushButton* zoomOutButton = nullptr;
};
