#pragma once
// The deployment's customization: which features the program offers, which chat kinds and other
// features the portal allows, settings an installer or administrator may leave, the brandable
// logos, and the branded texts. All queries are static and process-wide.
//
// Once per program start the one manager applies the branding file beside the program (the
// feature mask and the web folder of the logos, which it downloads into the per-user Resources
// folder) and consumes the one-time settings an installer may leave. That run happens on the GUI
// thread, in a nested event loop while the logos download (at most the network timer's 60 s).
//
// Threads: the portal flags are written on the client bridge's thread and read anywhere; every
// other query runs on its caller's thread and reads the settings store, which serialises itself.

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <functional>

#include "NDTopScreenWindow.h"

struct NDDownloadManagerRequest;
class NDCustomizationManagerPrivate;

// A bit mask of enabled features; 15 by default, id 50 is always enabled.
using NDFeature = int;

namespace NDCustomizationManagerDefs
{
enum SamlUrl
{
    SamlLogin = 0,
    SamlLogout = 1,
};
}  // namespace NDCustomizationManagerDefs

class NDCustomizationManager : public QObject
{
    Q_OBJECT

public:
    // Reads the stored mask and the settings read once; resets the portal flags and the
    // hard-coded top window.
    explicit NDCustomizationManager(QObject* parent);
    // Stops the worker thread StartInThread started.
    ~NDCustomizationManager() override;

    // Starts the branding run: it begins as a queued call once the GUI event loop runs.
    bool StartInThread();
    // The branding run; false when an error stopped it.
    bool Customize();

    // Internal entries for tests and the program start: where the branding file is looked for
    // (default: the program's folder and "branding.txt"), the network timer's interval (default
    // 60000 ms), and who applies the one-time settings (disable autostart, web proxy password).
    // Without a consumer the one-time settings stay in the store for a later start.
    void SetBrandingFilePath(const QString& path);
    void SetNetworkTimerInterval(int milliseconds);
    using OneTimeSettingsConsumer =
        std::function<void(bool disableAutoStart, const QString& password)>;
    void SetOneTimeSettingsConsumer(OneTimeSettingsConsumer consumer);

    static bool IsFeatureEnabled(NDFeature feature);
    static bool IsLoginWindowHidden();
    static bool IsSamlAuthentication();
    static bool IsCheckForUpgradesEnabled();
    static bool IsUsernameEditLockEnabled();
    static QSharedPointer<QString> GetSamlUrl(NDCustomizationManagerDefs::SamlUrl page);
    static bool IsPrivateChatEnabled();
    static bool IsPublicChatEnabled();
    static void SetPrivateChatEnabledForPortal(bool enabled);
    static void SetPublicChatEnabledForPortal(bool enabled);
    static bool IsStartShareEnabled();
    static void Set16TilesEnabledForPortal(bool enabled);
    static bool Is16TilesEnabledForPortal();
    static void SetScheduledRoomEnabledForPortal(bool enabled);
    static bool IsScheduledRoomEnabledForPortal();
    static void SetPortalFeature6EnabledForPortal(bool enabled);
    static bool IsPortalFeature6Enabled();
    static void SetChangePasswordHtmlEnabledForPortal(bool enabled);
    static bool IsChangePasswordHtmlEnabledForPortal();
    static QSharedPointer<QString> GetProductNameWithTrademark();
    static int GetMaxSearchResults();
    static QString GetText(const char* key);
    static bool GetVerifyInstallCert();
    static bool IsMultiShareOn();
    static void SetMultiShareOn(bool on);
    // Logo 0 to 4: the file in the Resources folder when there is one, else the built-in image.
    // Looked up again on every call; an index outside 0 to 4 gives the empty text.
    static QSharedPointer<QString> GetImagePath(int index);
    // "title;id": a title and a decimal window id (0 when it is no number); further pieces are
    // ignored; a text without ";" or of blanks only changes nothing.
    static void SetHardCodedTopWindow(QString text);
    static NDTopScreenWindowPtr GetHardCodedTopWindow();

    // The per-user Resources folder (XDG data home, clean, and the customization suffix); with
    // create, made when missing (the run checks that it exists).
    static QString GetResourcesFolder(bool create);
    static bool IsResourcesFolderPresent();

signals:
    void Complete();
    void finished();

public slots:
    void OnDownloadComplete(NDDownloadManagerRequest* currentDownloadRequest);
    void OnDownloadError(NDDownloadManagerRequest* currentDownloadRequest);
    void OnNetworkTimout();
    void start();

private:
    QSharedPointer<NDCustomizationManagerPrivate> d;
};
