/*
 * Describes the screens and application windows that can be shared, and filters the window list
 * for the sharing message. AddApplications drops the program's own windows, then asks
 * NDPresentationApps whether a window belongs to a presentation application. With multi-share on,
 * such an application is listed once under its bare name; other windows keep their joined
 * "application-title" name. The filters depend on that joined form, so a change to how
 * NDSharedApplication builds names affects them too.
 */
#include "NDRequestResponseScreenSharingAction.h"

#include "NDLog.h"

namespace
{
// Compared exactly: the listing rule is about these applications' own window names.
const char* const kPresentationApplications[2] = {"Microsoft PowerPoint", "Keynote"};
}  // namespace

NDSharedScreen::NDSharedScreen()
    : name(QStringLiteral("desktop empty")),
      resolutionWidth(0),
      resolutionHeight(0),
      logicalWidth(0),
      logicalHeight(0),
      topLeft(0, 0),
      id(0)
{
}

// A screen without a name is labelled by its id: id 2 gives "Screen2".
NDSharedScreen::NDSharedScreen(const QString& screenName, int width, int height, int topLeftX,
                               int topLeftY, int screenId, int logicalW, int logicalH)
    : name(screenName.isEmpty() ? QStringLiteral("Screen%1").arg(screenId) : screenName),
      resolutionWidth(width),
      resolutionHeight(height),
      logicalWidth(logicalW),
      logicalHeight(logicalH),
      topLeft(topLeftX, topLeftY),
      id(screenId)
{
}

void NDSharedScreen::Debug() const
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("...name (%1), resolution=(%2,%3) logical=(%4, %5) topLeft=(%6,%7), id=%8")
              .arg(name)
              .arg(resolutionWidth)
              .arg(resolutionHeight)
              .arg(logicalWidth)
              .arg(logicalHeight)
              .arg(topLeft.x())
              .arg(topLeft.y())
              .arg(id));
}

NDSharedApplication::NDSharedApplication() : name(QStringLiteral("applicationName")), id(0) {}

NDSharedApplication::NDSharedApplication(const QString& applicationName, const QString& windowTitle,
                                         int windowId)
    : name(windowTitle.isEmpty() ? applicationName
                                 : QStringLiteral("%1-%2").arg(applicationName, windowTitle)),
      id(windowId)
{
}

bool NDIsOwnApplicationWindow(const NDSharedApplication& application)
{
    // The hyphen is part of the prefix, so this matches joined names, in upper or lower case.
    return application.GetName().startsWith(QLatin1String("NabroDesktop-"), Qt::CaseInsensitive);
}

NDPresentationApps::NDPresentationApps(bool multiShare) : multiShareOn(multiShare) {}

// Returns the position in kPresentationApplications, which also selects the entry in used, or -1
// for no match. With multi-share off the answer is -1 for every name, so no window gets
// presentation treatment.
int NDPresentationApps::ApplicationIndex(const QString& name) const
{
    if (!multiShareOn)
        return -1;
    // Only the part before the first hyphen counts: "Keynote-Talk-2" gives "Keynote", index 1.
    // Trimming lets "Keynote - Talk" match as well.
    const QString application = name.section(QLatin1Char('-'), 0, 0).trimmed();
    for (int i = 0; i < 2; ++i)
        if (application == QLatin1String(kPresentationApplications[i]))
            return i;
    return -1;
}

bool NDPresentationApps::IsPresentationWindow(const QString& name) const
{
    return ApplicationIndex(name) >= 0;
}

// Hands out each application's name once and marks it as used, so asking is not free of effect: a
// second call for the same application returns an empty string. Use IsPresentationWindow to test a
// name without claiming it.
QString NDPresentationApps::TakeName(const QString& name)
{
    const int index = ApplicationIndex(name);
    if (index < 0 || used[index])
        return QString();
    used[index] = true;
    return QLatin1String(kPresentationApplications[index]);
}

NDRequestResponseScreenSharingAction::NDRequestResponseScreenSharingAction()
    : NDRequestResponse(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION)
{
}

// The base is built anew from the request type, so nothing the other message holds in its base
// part is carried over. A field added to this class has to be added to this list too, or copies
// lose it.
NDRequestResponseScreenSharingAction::NDRequestResponseScreenSharingAction(
    const NDRequestResponseScreenSharingAction* other)
    : NDRequestResponse(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION),
      applications(other->applications),
      screens(other->screens),
      action(other->action),
      participantUri(other->participantUri),
      shareName(other->shareName),
      windowHandle(other->windowHandle),
      singleScreenMode(other->singleScreenMode),
      shareScreen(other->shareScreen),
      ownShare(other->ownShare),
      origin(other->origin)
{
}

void NDRequestResponseScreenSharingAction::Debug() const
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral(".....List of Desktops......."));
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Number of screens %1 ").arg(screens.size()));
    for (const NDSharedScreen& screen : screens) screen.Debug();
}

// Appends to the list without clearing it. With multi-share on, "Keynote-A", "Keynote-B" and
// "Notes-x" add "Keynote" and "Notes-x"; with it off, all three are added unchanged.
void NDRequestResponseScreenSharingAction::AddApplications(
    const QVector<NDSharedApplication>& windows, bool multiShareOn)
{
    // Lives for one call, so the used marks do not carry over to the next list of windows.
    NDPresentationApps presentations(multiShareOn);
    // Each window is taken by value because it may be renamed below, while the caller's list is
    // const.
    for (NDSharedApplication window : windows)
    {
        if (NDIsOwnApplicationWindow(window))
            continue;
        if (presentations.IsPresentationWindow(window.GetName()))
        {
            const QString name = presentations.TakeName(window.GetName());
            // An empty name means an earlier window already stands for this application. The test
            // above is what separates this from an ordinary window, for which TakeName would also
            // return nothing.
            if (name.isEmpty())
                continue;
            window.SetName(name);
        }
        applications.push_back(window);
    }
}
