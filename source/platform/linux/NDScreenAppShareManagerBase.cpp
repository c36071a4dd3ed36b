/*
 * Builds, copies and searches the list of screens and windows that can be shared. Populate picks
 * the source: the tracked request while it is alive, otherwise the subclass's PopulateAppScreens.
 * Screens and windows are appended through AddScreen and AddApp, and nothing here clears them, so
 * a second Populate doubles the list. A window record from a request passes through
 * PopulateAppIcon before it is stored. AddApp stores an unmarked copy, so a shared mark has to be
 * set afterwards, on the entry GetApp returns.
 */
#include "NDScreenAppShareManagerBase.h"

NDSharedApp::NDSharedApp() = default;

NDSharedApp::NDSharedApp(const QString& name, const QImage& icon, int windowId)
    : name(name), icon(icon), windowId(windowId)
{
}

NDSharedApp::NDSharedApp(const NDSharedApp& other)
    : name(other.name), icon(other.icon), windowId(other.windowId), shared(false)
{
}

NDSharedApp& NDSharedApp::operator=(const NDSharedApp& other)
{
    name = other.name;
    icon = other.icon;
    windowId = other.windowId;
    // Clears the target's own mark too, so assigning over a marked entry unmarks it.
    shared = false;
    return *this;
}

NDScreenAppShareManagerBase::NDScreenAppShareManagerBase() = default;

NDScreenAppShareManagerBase::NDScreenAppShareManagerBase(const NDScreenAppShareManagerBase& other)
    : QObject()
{
    for (const NDSharedScreen& screen : other.screens) screens.append(screen);
    for (const NDSharedApp& app : other.apps) apps.push_back(NDSharedApp(app));
}

NDScreenAppShareManagerBase::~NDScreenAppShareManagerBase() = default;

int NDScreenAppShareManagerBase::GetScreenCount() const
{
    return static_cast<int>(screens.size());
}

int NDScreenAppShareManagerBase::GetAppCount() const
{
    return static_cast<int>(apps.size());
}

NDSharedScreen* NDScreenAppShareManagerBase::GetScreen(int index)
{
    if (index < 0 || index >= GetScreenCount())
        return nullptr;
    return &screens[index];
}

NDSharedApp* NDScreenAppShareManagerBase::GetApp(int index)
{
    if (index < 0 || index >= GetAppCount())
        return nullptr;
    return &apps[static_cast<size_t>(index)];
}

void NDScreenAppShareManagerBase::AddScreen(const NDSharedScreen& screen)
{
    screens.append(screen);
}

void NDScreenAppShareManagerBase::AddApp(const NDSharedApp& app)
{
    // The temporary drops the mark and is then moved in. Growth of the vector also moves the
    // entries, as their move constructor is noexcept, so marks already set survive.
    apps.push_back(NDSharedApp(app));
}

void NDScreenAppShareManagerBase::AddAppWindow(const NDSharedApplication& window)
{
    NDSharedApp entry(window.GetName(), QImage(), window.GetId());
    PopulateAppIcon(window, entry);
    AddApp(entry);
}

void NDScreenAppShareManagerBase::PopulateFromRequest(NDRequestResponseScreenSharingAction* request)
{
    if (request == nullptr)
        return;
    for (const NDSharedScreen& screen : request->GetScreens()) AddScreen(screen);
    // The screen-share toolbar (1) and an immediate share (2) offer screens only.
    if (request->GetOrigin() != 0)
        return;
    for (const NDSharedApplication& window : request->GetApplications()) AddAppWindow(window);
}

void NDScreenAppShareManagerBase::SetRequest(QObject* value)
{
    request = value;
}

void NDScreenAppShareManagerBase::Populate(QObject* value)
{
    SetRequest(value);
    Populate();
}

void NDScreenAppShareManagerBase::Populate()
{
    // The QPointer reads null once the request is destroyed, and the cast also gives null for an
    // object of another type; both cases fall back to the system.
    auto* answer = dynamic_cast<NDRequestResponseScreenSharingAction*>(request.data());
    if (answer != nullptr)
        PopulateFromRequest(answer);
    else
        PopulateAppScreens();
}

int NDScreenAppShareManagerBase::FindApp(int windowId, bool requireShared) const
{
    for (int i = 0; i < GetAppCount(); ++i)
    {
        const NDSharedApp& app = apps[static_cast<size_t>(i)];
        if (windowId != -1 && app.GetWindowId() != windowId)
            continue;
        // With -1 the first entry is returned even when it is unmarked and requireShared is set.
        if (!requireShared || windowId == -1 || app.IsShared())
            return i;
        return -1;
    }
    return -1;
}

bool NDScreenAppShareManagerBase::IsPreselectedApplication(const QString& windowTitle) const
{
    Q_UNUSED(windowTitle);
    return false;
}
