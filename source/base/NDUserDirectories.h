#pragma once
// The places of the desktop program's per-user files: the data directory below the home
// directory (client-library log files, the calendar invitation file) and the name of the
// customization folder. A class without data: each operation builds a temporary instance and
// returns a new text that the caller owns through the shared pointer.
//
// The data directory is checked once per process, on the first GetUserDataDirectory of any
// thread (two first calls from two threads run one check); an unusable directory is reported
// once to the toolkit's debug output, and the path is returned anyway. Callable from any thread.

#include <QSharedPointer>
#include <QString>

class NDUserDirectories
{
public:
    // The home directory followed by "/.nabro/NabroDesktop/", with the trailing slash
    // ("/.nabro/NabroDesktop/" when HOME is unset). The first call of the process creates it with
    // its missing parents when it is absent and writes " Alternate log location not
    // supported=<path>" to the debug output when it cannot be created or is not writable.
    static QSharedPointer<QString> GetUserDataDirectory();
    // "/.nabro/NabroDesktop/Resources", to be appended to a base directory; no system call.
    static QSharedPointer<QString> GetResourcesDirectorySuffix();

    // Internal: the data directory's path as GetUserDataDirectory gives it, without the check.
    static QString DataDirectoryPath();

private:
    NDUserDirectories() = default;
    // True when the directory exists or could be created, and the user may write to it.
    bool EnsureDirectory(const QString& path) const;
};
