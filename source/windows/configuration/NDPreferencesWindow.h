#pragma once
// The preferences window: a main window with two empty areas and the placeholder title "Form".
// It sends nothing and reads or writes no setting. The controller makes it once, without parent,
// and brings it to the front on every request; closing it only hides it. GUI thread only.

#include <QMainWindow>
#include <QScopedPointer>

class NDWindowOwner;
class QVBoxLayout;

class NDPreferencesWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The controller is not kept.
    NDPreferencesWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDPreferencesWindow() override;

private:
    struct Form
    {
        QVBoxLayout* verticalLayout = nullptr;
        QWidget* widget = nullptr;
        QWidget* widget_2 = nullptr;
    };
    void SetUpForm();

    QScopedPointer<Form> ui;
};
