#pragma once
// The small frameless busy indicator shown while a long operation runs: one line of message text
// and one button. It knows nothing of the operation: its creator sets the message, listens for
// ButtonClicked() and ends the window; the window never hides or closes itself. GUI thread only.

#include "NDWindowWidget.h"

class QLabel;
class QPushButton;

class NDWorkingIndicationAndCancelWindow : public NDWindowWidget
{
    Q_OBJECT

public:
    explicit NDWorkingIndicationAndCancelWindow(QWidget* parent);
    ~NDWorkingIndicationAndCancelWindow() override;

    void SetMessage(QString text);
    void SetButtonText(QString text);
    // Internal, for tests: what the window shows.
    QString GetMessage() const;

Q_SIGNALS:
    void ButtonClicked();

public Q_SLOTS:
    void on_AbortOKActionButton_clicked();

private:
    QLabel* message;
    QPushButton* actionButton;
};
