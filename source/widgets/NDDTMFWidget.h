#pragma once
// The telephone keypad that the user opens during a call to send DTMF tones: twelve keys on a
// speech-bubble picture. It only reports which key was pressed and that it was closed; the call
// window places it above the control it was opened from and sends the tones. A popup: a click
// outside it or Escape closes it, and a closed keypad is hidden, not deleted (its opener deletes
// it). Keys do not repeat while held. GUI thread only.

#include <QWidget>

class QImage;
class QPushButton;

namespace NDDTMFWidgets
{
// The values cross into the call window's requests: pound is 10 and star 11, although star comes
// first on the keypad.
enum DTMFButtonType
{
    DTMF_BUTTON_0 = 0,
    DTMF_BUTTON_1 = 1,
    DTMF_BUTTON_2 = 2,
    DTMF_BUTTON_3 = 3,
    DTMF_BUTTON_4 = 4,
    DTMF_BUTTON_5 = 5,
    DTMF_BUTTON_6 = 6,
    DTMF_BUTTON_7 = 7,
    DTMF_BUTTON_8 = 8,
    DTMF_BUTTON_9 = 9,
    DTMF_BUTTON_POUND = 10,
    DTMF_BUTTON_STAR = 11,
};
}  // namespace NDDTMFWidgets

Q_DECLARE_METATYPE(NDDTMFWidgets::DTMFButtonType)

class NDDTMFWidget : public QWidget
{
    Q_OBJECT

public:
    // The call window passes no parent and gives the keypad its place and its size, 140 x 197.
    explicit NDDTMFWidget(QWidget* parent = nullptr);
    ~NDDTMFWidget() override;

signals:
    void DTMFButtonPressed(NDDTMFWidgets::DTMFButtonType buttonType);
    void OnClosed();

public slots:
    void OnButton0();
    void OnButton1();
    void OnButton2();
    void OnButton3();
    void OnButton4();
    void OnButton5();
    void OnButton6();
    void OnButton7();
    void OnButton8();
    void OnButton9();
    void OnButtonPound();
    void OnButtonStar();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* MakeButton(const char* name, QPoint position, void (NDDTMFWidget::*slot)());

    QImage* background = nullptr;
    QPushButton* button1 = nullptr;
    QPushButton* button2 = nullptr;
    QPushButton* button3 = nullptr;
    QPushButton* button4 = nullptr;
    QPushButton* button5 = nullptr;
    QPushButton* button6 = nullptr;
    QPushButton* button7 = nullptr;
    QPushButton* button8 = nullptr;
    QPushButton* button9 = nullptr;
    QPushButton* button0 = nullptr;
    QPushButton* buttonStar = nullptr;
    QPushButton* buttonPound = nullptr;
};
