#pragma once
// The desktop program's one settings store and the small shared helpers beside it: request ids,
// the installed resources folder and the language codes.
//
// The store (organisation "Nabro", application "NabroDesktop3", the toolkit's native format in
// user scope: on Linux "Nabro/NabroDesktop3.conf" in the user's configuration folder) is made
// while the program loads, before main runs, so main may use it before the application object
// exists; it lives until the process ends. A setting is addressed by a group and a key, stored as
// "group/key". The helpers add no lock and never sync: the store serialises access itself and
// writes its changes to disk on its own. Every function here may be called from any thread.

#include <QSettings>
#include <QString>
#include <QVariant>

// The store itself, for what the helpers below do not offer (removing keys, child groups).
QSettings* NDSettings();
void NDSettingsWrite(const QString& group, const QString& key, const QVariant& value);
// An invalid QVariant when nothing is stored under group/key.
QVariant NDSettingsRead(const QString& group, const QString& key);
// Whether something is stored under group/key; a stored empty text counts.
bool NDSettingsHasValue(const QString& group, const QString& key);

// 1 on the first call of the process, then 2, 3, ...: each id once in the process, whichever
// threads draw them.
int NDNextRequestId();

// The program's installed folder, "/opt/nabro/NabroDesktop".
constexpr const char* kNDInstallFolder = "/opt/nabro/NabroDesktop";
// The installed file or folder of that name ("resources", "nabro-profile.sh"): the one in the
// installed folder when it is there, else the one beside the running program when that is there
// (a program started from its build tree), else the installed path.
QString NDInstalledPath(const QString& name);
// NDInstalledPath("resources"): sounds and other installed media not compiled in.
QString NDResourcesPath();
// Internal, for tests only: the folder NDResourcesPath returns from now on; an empty text restores
// the installed folder. The program never calls it.
void NDSetResourcesPathForTest(const QString& folder);

// The user-interface languages; the codes are the suffixes of the translation files ("po" for
// Polish and "no" for Norwegian, not the ISO codes).
enum NDLanguage
{
    ND_LANGUAGE_NONE = 0,
    ND_LANGUAGE_ENGLISH = 1,
    ND_LANGUAGE_GERMAN = 2,
    ND_LANGUAGE_SPANISH = 3,
    ND_LANGUAGE_FRENCH = 4,
    ND_LANGUAGE_ITALIAN = 5,
    ND_LANGUAGE_JAPANESE = 6,
    ND_LANGUAGE_KOREAN = 7,
    ND_LANGUAGE_PORTUGUESE = 8,
    ND_LANGUAGE_CHINESE_SIMPLIFIED = 9,
    ND_LANGUAGE_POLISH = 10,
    ND_LANGUAGE_FINNISH = 11,
    ND_LANGUAGE_CHINESE_TRADITIONAL = 12,
    ND_LANGUAGE_THAI = 13,
    ND_LANGUAGE_RUSSIAN = 14,
    ND_LANGUAGE_TURKISH = 15,
    ND_LANGUAGE_NORWEGIAN = 16,
    ND_LANGUAGE_SWEDISH = 17,
    ND_LANGUAGE_DUTCH = 18,
};

// The empty text for 0 and any value outside 1 to 18.
QString NDLanguageToCode(NDLanguage language);
// The language whose code equals the text exactly (case-sensitive); 0 for any other text.
NDLanguage NDLanguageFromCode(const QString& code);
