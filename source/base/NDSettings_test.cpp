// The settings store read from outside with Python's configparser, the group/key helpers, request
// ids drawn by two threads, the resources path and the language codes.

#include "NDSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "NDTestSupport.h"

namespace
{
TEST(NDSettings, TheStoreIsTheUsersNabroDesktop3File)
{
    EXPECT_EQ(QStringLiteral("Nabro"), NDSettings()->organizationName());
    EXPECT_EQ(QStringLiteral("NabroDesktop3"), NDSettings()->applicationName());
    EXPECT_EQ(QSettings::NativeFormat, NDSettings()->format());
    EXPECT_EQ(QSettings::UserScope, NDSettings()->scope());
    // The expected path starts from XDG_CONFIG_HOME, so the variable must be set for this test:
    // without it the expected text would begin at "/Nabro", while the toolkit falls back to a
    // folder in the home directory.
    EXPECT_EQ(qgetenv("XDG_CONFIG_HOME").toStdString() + "/Nabro/NabroDesktop3.conf",
              NDTestSettingsFilePath());
}

TEST(NDSettings, WrittenValuesAreReadBackFromTheFile)
{
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("language"), QStringLiteral("de"));
    // An int goes in, but the INI file keeps plain text, so the parser below is asked for "3".
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("TransitionalTimeouts"), 3);
    // The toolkit's INI format writes a group named "general" (in any case) as "%General", apart
    // from the file's root section "General"; files written by earlier versions read the same.
    EXPECT_EQ("de", NDTestConfigParserRead("%General", "language"));
    EXPECT_EQ("3", NDTestConfigParserRead("%General", "TransitionalTimeouts"));
    EXPECT_EQ("<missing>", NDTestConfigParserRead("General", "language"));
    // The same key in a second group: the group is part of the address, so "fr" must leave the
    // "de" read back below untouched.
    NDSettingsWrite(QStringLiteral("upgrade"), QStringLiteral("language"), QStringLiteral("fr"));
    EXPECT_EQ("fr", NDTestConfigParserRead("upgrade", "language"));
    EXPECT_EQ(QStringLiteral("de"),
              NDSettingsRead(QStringLiteral("general"), QStringLiteral("language")).toString());
    EXPECT_EQ(QStringLiteral("de"), NDSettings()->value(QStringLiteral("general/language")));
}

// The store's file is its user's alone, under the usual umask, written once or again.
TEST(NDSettings, TheFileIsTheUsersAlone)
{
    // With 022 a file created in the ordinary way would get 0644, so the 0600 expected below has
    // to come from the store's own handling.
    const mode_t old = umask(022);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        NDSettingsWrite(QStringLiteral("modes"), QStringLiteral("round"), round);
        struct stat st = {};
        ASSERT_EQ(0, stat(NDTestSettingsFilePath().c_str(), &st));
        // The mask drops the file type, which st_mode also carries, and keeps the permission,
        // set-id and sticky bits.
        EXPECT_EQ(0600u, st.st_mode & 07777u);
        EXPECT_EQ(std::to_string(round), NDTestConfigParserRead("modes", "round"));
    }
    NDSettings()->remove(QStringLiteral("modes"));
    umask(old);
}

TEST(NDSettings, AbsentValuesAndStoredEmptyTexts)
{
    const QString group = QStringLiteral("never");
    const QString key = QStringLiteral("written");
    EXPECT_FALSE(NDSettingsRead(group, key).isValid());
    // NDSettingsHasValue compares with an invalid QVariant and does not look at the text, so it is
    // absence that gives false here.
    EXPECT_FALSE(NDSettingsHasValue(group, key));

    NDSettingsWrite(group, key, QString(QLatin1String("")));
    EXPECT_TRUE(NDSettingsHasValue(group, key));
    EXPECT_EQ(QString(), NDSettingsRead(group, key).toString());
    EXPECT_EQ("", NDTestConfigParserRead("never", "written"));
    // Still there once the file has been read in again.
    NDSettings()->sync();
    QSettings reread(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nabro"),
                     QStringLiteral("NabroDesktop3"));
    EXPECT_TRUE(reread.value(QStringLiteral("never/written")).isValid());

    // Leaves the key absent again, as the first two checks need when the test is repeated over the
    // same file.
    NDSettings()->remove(QStringLiteral("never/written"));
    EXPECT_FALSE(NDSettingsHasValue(group, key));
}

// The counter belongs to the process and has no reset, so the expected first id of 1 holds only if
// nothing in this process has drawn an id earlier.
TEST(NDRequestId, TwoThreadsGetEveryIdOnceStartingAtOne)
{
    constexpr int kPerThread = 10000;
    // Sized up front: std::generate overwrites existing elements, and each thread writes to its
    // own vector, so only the counter is shared.
    std::vector<int> first(kPerThread);
    std::vector<int> second(kPerThread);
    std::thread a([&] { std::generate(first.begin(), first.end(), NDNextRequestId); });
    std::thread b([&] { std::generate(second.begin(), second.end(), NDNextRequestId); });
    a.join();
    b.join();

    std::vector<int> all = first;
    all.insert(all.end(), second.begin(), second.end());
    std::sort(all.begin(), all.end());
    // In a sorted list equal ids would be neighbours. With no duplicates among 20000 ids, a
    // smallest of 1 and a largest of 20000 leave no room for a gap.
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
    EXPECT_EQ(1, all.front());
    EXPECT_EQ(2 * kPerThread, all.back());
    // Each thread sees its own ids growing.
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
    // Draws one more id, 20001, from the main thread.
    EXPECT_EQ(2 * kPerThread + 1, NDNextRequestId());
}

// The installed folder first, then the files beside the running program (the build tree's), then
// the installed path for what is in neither.
TEST(NDResources, InstalledPathThenBesideTheProgram)
{
    const QString installed = QStringLiteral("/opt/nabro/NabroDesktop");
    EXPECT_EQ(installed + QStringLiteral("/no-such-file"),
              NDInstalledPath(QStringLiteral("no-such-file")));
    for (const QString& name : {QStringLiteral("resources"), QStringLiteral("nabro-profile.sh"),
                                QStringLiteral("nabro-updater.sh")})
    {
        SCOPED_TRACE(name.toStdString());
        // Repeats the lookup order of NDInstalledPath, so the test holds whether or not the
        // program is installed on the machine. An installed copy wins over the one beside the test
        // program.
        const QString expected =
            QFileInfo::exists(installed + QLatin1Char('/') + name)
                ? installed + QLatin1Char('/') + name
                : QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        EXPECT_EQ(expected, NDInstalledPath(name));
        EXPECT_TRUE(QFileInfo::exists(NDInstalledPath(name)));
    }
    // Holds only while no folder set through NDSetResourcesPathForTest is in force.
    EXPECT_EQ(NDInstalledPath(QStringLiteral("resources")), NDResourcesPath());
}

TEST(NDLanguage, CodesBothWays)
{
    // Spelled out here a second time, so a changed or reordered table in the source shows up.
    // There is no entry for 0, hence the shift by one: value 9 is codes[8], "zh_cn".
    const char* const codes[] = {"en", "de", "es",    "fr", "it", "ja", "ko", "pt", "zh_cn",
                                 "po", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "nl"};
    for (int value = 1; value <= 18; ++value)
    {
        const QString code = QString::fromLatin1(codes[value - 1]);
        EXPECT_EQ(code, NDLanguageToCode(static_cast<NDLanguage>(value))) << value;
        EXPECT_EQ(value, NDLanguageFromCode(code)) << codes[value - 1];
    }
    struct ToCode
    {
        int value;
        const char* code;
    };
    // 19 is the first value past the table, whose 19 entries have the indexes 0 to 18.
    for (const ToCode& row : {ToCode{9, "zh_cn"}, ToCode{10, "po"}, ToCode{16, "no"}, ToCode{0, ""},
                              ToCode{19, ""}, ToCode{-1, ""}})
        EXPECT_EQ(QString::fromLatin1(row.code),
                  NDLanguageToCode(static_cast<NDLanguage>(row.value)))
            << row.value;
    struct FromCode
    {
        const char* code;
        int value;
    };
    // The match is exact: "zh_CN" and "DE" fail on case, "de " on its trailing blank. "pl" and
    // "nb" are ISO codes that the table does not use.
    for (const FromCode& row : {FromCode{"zh_CN", 0}, FromCode{"", 0}, FromCode{"de", 2},
                                FromCode{"po", 10}, FromCode{"no", 16}, FromCode{"pl", 0},
                                FromCode{"nb", 0}, FromCode{"DE", 0}, FromCode{"de ", 0}})
        EXPECT_EQ(row.value, NDLanguageFromCode(QString::fromLatin1(row.code))) << row.code;
    EXPECT_EQ(ND_LANGUAGE_NONE, NDLanguageFromCode(QString()));
}
}  // namespace
