#pragma once
// The program's one message box: a modal tool window, kept above the others, with a text, the
// brand logo and either OK (mode 0) or Yes and No (mode 1). Callers build it on the stack, set
// the mode and the text, run exec() (or ExecFor() when the box asks on behalf of a window) and, for
// a question, read result(): 1 is Yes, anything else No. A close through the window manager
// leaves the result as it was. GUI thread only.

#include <QDialog>
#include <QRect>
#include <QScopedPointer>
#include <QSize>

namespace Ui
{
class NDMessageBox;
}

class NDMessageBox : public QDialog
{
    Q_OBJECT

public:
    NDMessageBox();
    ~NDMessageBox() override;

    // 0 shows OK only, 1 Yes and No only.
    void SetMode(int mode);
    // The four characters "\r\n" written out in a translated text become a real line break;
    // the title becomes the branded product name.
    void SetText(QString text);
    void SetWordWrap(bool wrap);
    // exec() on behalf of owner, the window the box asks or tells for: the box's nested loop may
    // destroy owner, and then the box closes with it (result 0, No). True when owner still exists
    // as the box returns; on false (also for a null owner) the caller must not touch owner, nor act
    // on the answer.
    bool ExecFor(QObject* owner);

public Q_SLOTS:
    void OnClickYes();
    void OnClickNo();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Grows the label, moves the buttons and sizes the box for the label's text (the form's
    // sizes when it fits).
    void FitText();

    QScopedPointer<Ui::NDMessageBox> ui;
    // The form's label geometry, buttons' top and box size, which a fitting text keeps.
    QRect formLabel;
    int formButtonsY = 0;
    QSize formSize;
};
