#pragma once
// The offer of a client version that differs from the running one: the offered and the running
// version, Install, Not Now (Cancel when the user asked for the check) and a check box that
// declines further offers of the same version. It makes no request itself: Install and Not Now
// become signals that its creator turns into a download or a skip; both carry the guest flag
// given at construction. No flag makes the update compulsory: both buttons are always there.
//
// The opt-out is the entry "upgrade/<portal host>:<running version>-><offered version>" (value 1)
// of the settings store, written by every close while the box is checked; only its presence is
// ever tested. With the entry stored the box is hidden and the window is 400 x 380, else 400 x 400.
//
// Created hidden, shown by its creator, not deleted on close; its texts are set once and do not
// follow a later language change. GUI thread only.

#include <QString>

#include "NDWindowWidget.h"

class NDImageButton;
class NDImageWidget;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QShowEvent;

class NDSoftwareUpdateWindow : public NDWindowWidget
{
    Q_OBJECT

public:
    // newer: the running version orders before the offered one (kept; the window looks the same
    // either way); userRequested: the user asked for the check; guest: the check was made for a
    // user who is not signed in.
    NDSoftwareUpdateWindow(QWidget* parent, QString newVersion, QString downloadUrl, bool newer,
                           bool userRequested, bool guest);
    ~NDSoftwareUpdateWindow() override;

    // Internal: what the window was made with.
    const QString& GetNewVersion() const { return newVersion; }
    const QString& GetDownloadUrl() const { return downloadUrl; }
    const QString& GetLocalVersion() const { return localVersion; }
    // The host of the download address; empty when the address is no URL.
    const QString& GetPortalHost() const { return portalHost; }
    bool IsNewer() const { return newer; }
    bool IsUserRequested() const { return userRequested; }
    bool IsGuest() const { return guest; }
    // The key of the opt-out entry in the group "upgrade".
    QString OptOutKey() const;

Q_SIGNALS:
    void InstallUpdatate(bool isGuest);
    void SkipUpdate(bool isGuest);
    void NotNowOnUpgrade();

public Q_SLOTS:
    // Closes the window, then emits InstallUpdatate.
    void OnDownloadClicked();
    // Closes the window, then emits SkipUpdate.
    void OnSkipClicked();

protected:
    // With the box checked: the user-action line and the opt-out entry. The close is always
    // accepted and emits nothing.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString newVersion;
    QString downloadUrl;
    QString localVersion;
    QString portalHost;
    bool newer = false;
    bool userRequested = false;
    bool guest = false;
    NDImageWidget* logo = nullptr;
    QLabel* explanationLabel = nullptr;
    QLabel* currentVersionLabel = nullptr;
    QCheckBox* doNotShowAgainCheckBox = nullptr;
    NDImageButton* notNowButton = nullptr;
    NDImageButton* installButton = nullptr;
};
