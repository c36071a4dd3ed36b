#pragma once
// The offer of a client version that differs from the running one. It makes no request itself:
// Install and Not Now become signals that its creator turns into a download or a skip; both carry
// the guest flag given at construction. Created hidden, shown by its creator, not deleted on
// close. GUI thread only.

#include <QString>

#include "NDWindowWidget.h"

class NDSoftwareUpdateWindow : public NDWindowWidget
{
    Q_OBJECT

public:
    // newer: the running version orders before the offered one; userRequested: the user asked
    // for the check; guest: the check was made for a user who is not signed in.
    NDSoftwareUpdateWindow(QWidget* parent, QString newVersion, QString downloadUrl, bool newer,
                           bool userRequested, bool guest);
    ~NDSoftwareUpdateWindow() override;

    // Internal: what the window was made with.
    const QString& GetNewVersion() const { return newVersion; }
    const QString& GetDownloadUrl() const { return downloadUrl; }
    bool IsNewer() const { return newer; }
    bool IsUserRequested() const { return userRequested; }
    bool IsGuest() const { return guest; }

Q_SIGNALS:
    void InstallUpdatate(bool isGuest);
    void SkipUpdate(bool isGuest);
    void NotNowOnUpgrade();

private:
    QString newVersion;
    QString downloadUrl;
    bool newer = false;
    bool userRequested = false;
    bool guest = false;
};
