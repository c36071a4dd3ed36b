#pragma once
// The preferences window. GUI thread only.

#include <QMainWindow>

class NDController;

class NDPreferencesWindow : public QMainWindow
{
    Q_OBJECT

public:
    NDPreferencesWindow(QWidget* parent, NDController* controller);
    ~NDPreferencesWindow() override;
};
