#pragma once
// The progress of a software update download with a Cancel button. A passive view: the
// controller creates it once, feeds it percentages and hides it; the window tells it that Cancel
// was pressed and keeps a cancelled mark, cleared each time it is shown, that the controller
// reads before it installs. The bar runs from 0 to 99: a value outside (in practice 100, the
// finished download) leaves it where it was. The message becomes the title on every show and
// stays through a language change. GUI thread only.

#include <QString>

#include "NDControlledWindowWidget.h"

class QProgressBar;
class QPushButton;
class QShowEvent;

class NDProgressWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDProgressWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDProgressWindow() override;

    void SetMessage(const QString& text) { message = text; }
    const QString& GetMessage() const { return message; }
    bool IsCancelled() const { return cancelled; }

    // Applies the form's texts again; the title stays as the window set it.
    void LocalizeUI() override;

Q_SIGNALS:
    void CancelPressed();
    void ProgressUpdate(int progress);

public Q_SLOTS:
    void OnProgressUpdate(int progress);
    // Hides the window, whatever the reason.
    void OnHide(int reason);
    // Sets the cancelled mark, then emits CancelPressed(); the window stays until it is hidden.
    void OnCancelPressed();

protected:
    // Clears the cancelled mark and puts a non-empty message into the title; the base's
    // placement from stored bounds is not run.
    void showEvent(QShowEvent* event) override;

private:
    QString message;
    bool cancelled = false;
    QPushButton* cancelButton = nullptr;
    QProgressBar* progressBar = nullptr;
};
