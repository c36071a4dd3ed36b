#pragma once
// The progress of a software update download with a Cancel button. A passive view: the
// controller creates it once, feeds it percentages and hides it; the window tells it that Cancel
// was pressed and keeps a cancelled mark, cleared each time it is shown, that the controller
// reads before it installs. GUI thread only.

#include <QString>

#include "NDControlledWindowWidget.h"

class QShowEvent;

class NDProgressWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDProgressWindow(QWidget* parent, NDController* controller);
    ~NDProgressWindow() override;

    void SetMessage(const QString& text) { message = text; }
    const QString& GetMessage() const { return message; }
    bool IsCancelled() const { return cancelled; }

Q_SIGNALS:
    void CancelPressed();
    void ProgressUpdate(int progress);

public Q_SLOTS:
    void OnProgressUpdate(int progress);
    void OnHide(int reason);
    // Sets the cancelled mark, then emits CancelPressed(); the window stays until it is hidden.
    void OnCancelPressed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString message;
    bool cancelled = false;
};
