#pragma once
// The user's autostart choice: the system's autostart entry starts the program at every desktop
// log-in, and a user entry of the same name, a copy of it with the disable key added, switches
// that off for one user. No entry of the user's means autostart is on. Failures are silent: a
// missing system entry or an unwritable folder leaves autostart on. The user's folder is
// $XDG_CONFIG_HOME/autostart ($HOME/.config/autostart without it); Disable makes it. GUI thread
// only.

#include <QObject>
#include <QString>

class NDRunAtStartupManager : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kSystemEntry = "/etc/xdg/autostart/NabroDesktop.desktop";

    NDRunAtStartupManager();
    // Internal: another system entry (tests).
    explicit NDRunAtStartupManager(const QString& systemEntry);
    // Internal: another system entry for a manager held by value (tests).
    void SetSystemEntry(const QString& path) { systemEntry = path; }
    ~NDRunAtStartupManager() override;

    // False when the user entry exists and can be read; true otherwise and without HOME.
    bool IsEnabled();
    // Deletes the user entry; nothing without HOME.
    void Enable();
    // Writes the user entry from the system entry; nothing without HOME.
    void Disable();

private:
    QString systemEntry;
};
