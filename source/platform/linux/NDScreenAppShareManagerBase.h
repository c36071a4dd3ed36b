#pragma once
// The list of what the local user can share into a conference: the machine's screens and its
// top-level application windows. A list is short-lived: it is built on demand, either from the
// screens and windows the client bridge put into an answer to a request for the local
// applications, or from the system by the platform subclass. GUI thread only; the list has no
// lock of its own (the lists of available shares are guarded by NDAvailableSharesLock()).

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <vector>

#include "NDRequestResponseScreenSharingAction.h"

// One application window that can be shared.
class NDSharedApp
{
public:
    NDSharedApp();
    NDSharedApp(const QString& name, const QImage& icon, int windowId);
    // A copy never carries the shared mark: only the list of the shares in progress marks its own
    // entries, and a list copied from it starts unmarked.
    NDSharedApp(const NDSharedApp& other);
    NDSharedApp& operator=(const NDSharedApp& other);
    // Moving an entry (within a list) keeps its mark.
    NDSharedApp(NDSharedApp&& other) noexcept = default;
    NDSharedApp& operator=(NDSharedApp&& other) noexcept = default;

    QString GetName() const { return name; }
    QImage GetIcon() const { return icon; }
    void SetIcon(const QImage& value) { icon = value; }
    // The native window id truncated to 32 bits.
    int GetWindowId() const { return windowId; }
    bool IsShared() const { return shared; }
    void SetShared(bool value) { shared = value; }

private:
    QString name;
    // Null when no icon is known.
    QImage icon;
    int windowId = 0;
    bool shared = false;
};

class NDScreenAppShareManagerBase : public QObject
{
    Q_OBJECT

public:
    NDScreenAppShareManagerBase();
    // Copies screens and windows in order (the windows unmarked) and tracks no request.
    NDScreenAppShareManagerBase(const NDScreenAppShareManagerBase& other);
    NDScreenAppShareManagerBase& operator=(const NDScreenAppShareManagerBase&) = delete;
    ~NDScreenAppShareManagerBase() override;

    // Fill the lists from the system.
    virtual void PopulateAppScreens() = 0;
    // Gives an entry built from the bridge's window record its icon, where the platform knows it.
    virtual void PopulateAppIcon(const NDSharedApplication& window, NDSharedApp& entry) = 0;

    int GetScreenCount() const;
    int GetAppCount() const;
    // Null for an index outside the list; valid until the list changes.
    NDSharedScreen* GetScreen(int index);
    NDSharedApp* GetApp(int index);
    void AddScreen(const NDSharedScreen& screen);
    void AddApp(const NDSharedApp& app);
    // An entry with the window's name and id, an icon from PopulateAppIcon, unmarked.
    void AddAppWindow(const NDSharedApplication& window);

    // Appends the request's screens and, only for a list asked for from the floating toolbar's
    // share button (origin 0), its windows. The list never owns the request.
    void PopulateFromRequest(NDRequestResponseScreenSharingAction* request);
    // Tracks the request whose lists the next Populate copies; null clears it.
    void SetRequest(QObject* request);
    void Populate(QObject* request);
    // From the tracked request while it exists, from the system otherwise. Appends: callers
    // populate a freshly made list.
    void Populate();

    // The index of the first entry with the window id (-1: any window), or -1. With requireShared
    // a specific id's first entry must be marked shared; later entries with the same id are not
    // looked at.
    int FindApp(int windowId, bool requireShared) const;
    // Whether a newly activated window should take over the share; always false: a window's
    // title is set by whatever program owns it, so a matching title is no sign that the user
    // chose that window.
    bool IsPreselectedApplication(const QString& windowTitle) const;

private:
    QPointer<QObject> request;
    QVector<NDSharedScreen> screens;
    // Not an implicitly shared container: a detaching copy would drop the marks.
    std::vector<NDSharedApp> apps;
};
