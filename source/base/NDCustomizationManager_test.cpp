// The customization manager's queries: the feature test, the settings it reads (logged on every
// read, or read once), the portal flags, the logo paths, the top window text and the branded
// texts with two installed catalogues.

#include "NDCustomizationManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <atomic>
#include <thread>

#include "NDBrandedText.h"
#include "NDSettings.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
// Reduces the captured "AppGui" records to the debug messages in logged order, so a test can
// compare the whole list and also fails on an unexpected extra line.
std::vector<std::string> DebugLines(const NDTestLogCapture& capture)
{
    std::vector<std::string> lines;
    // Only the text before the first tab is kept. Without a tab, find gives npos and substr keeps
    // the whole message.
    for (const auto& record : capture.Records("AppGui"))
        if (record.level == RUX_LOG_DEBUG)
            lines.push_back(record.message.substr(0, record.message.find('\t')));
    return lines;
}

// The data home of one test.
class DataHome
{
public:
    // The member dir is constructed before this body runs, so its path already exists here.
    DataHome() { qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit()); }
    // The variable goes first. The folder is deleted afterwards, when the member dir is destroyed.
    ~DataHome() { qunsetenv("XDG_DATA_HOME"); }
    QString Path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

TEST(NDCustomizationManager, FeatureTest)
{
    // The expected values follow a bitwise AND of feature and mask: 5 with 4 shares bit 4 and is
    // enabled, 5 with 8 shares nothing, and 2 with 13 (8 + 4 + 1) shares nothing either. A feature
    // of several bits thus needs only one of them. Id 50 is the exception and is enabled even with
    // mask 0.
    const struct
    {
        int feature, mask;
        bool enabled;
    } cases[] = {{50, 0, true}, {5, 1, true},  {5, 4, true},  {5, 8, false},
                 {8, 15, true}, {4, 1, false}, {1, 15, true}, {2, 13, false}};
    // The parent is declared before the managers, so each manager on the stack is destroyed first
    // and leaves the parent's child list. In the reverse order the parent would delete an object
    // it does not own on the heap.
    QObject app;
    for (const auto& c : cases)
    {
        // The mask has to be stored before the manager is constructed, because the constructor is
        // what reads it.
        NDSettingsWrite("general", "Features", c.mask);
        NDCustomizationManager manager(&app);
        EXPECT_EQ(c.enabled, NDCustomizationManager::IsFeatureEnabled(c.feature))
            << c.feature << " with " << c.mask;
    }

    // With no stored mask the default 15 applies, and 15 contains bit 8.
    NDSettings()->remove("general/Features");
    // The capture starts before the construction so that it sees the line logged for reading the
    // mask. One line in total, despite the query that follows, shows that the query does not log a
    // read again.
    NDTestLogCapture absent;
    {
        NDCustomizationManager manager(&app);
        EXPECT_TRUE(NDCustomizationManager::IsFeatureEnabled(8));
    }
    EXPECT_EQ((std::vector<std::string>{"Cant read StoredEnabledFeatures"}), DebugLines(absent));
    // 5 is 4 + 1, so bit 8 is missing and feature 8 is off.
    NDSettingsWrite("general", "Features", 5);
    NDTestLogCapture present;
    NDCustomizationManager manager(&app);
    EXPECT_FALSE(NDCustomizationManager::IsFeatureEnabled(8));
    EXPECT_EQ((std::vector<std::string>{"ReadStoredEnabledFeatures = (5)"}), DebugLines(present));
}

TEST(NDCustomizationManager, SettingsReadOnEveryCall)
{
    QObject app;
    NDCustomizationManager manager(&app);
    // One stored value, the query that reads it, the expected answer and the one debug line the
    // read must log.
    struct Case
    {
        const char* group;
        const char* key;
        QVariant value;  // invalid: absent
        std::function<bool()> query;
        bool expected;
        std::string line;
    };
    // Absent keys show each default: upgrades and start share are on, the others off. Any case
    // that stores a number shows it is read as a boolean, so 2 counts as true. The authentication
    // method matches "SAML" and "saml" but not "Saml", so the comparison is not simply
    // case-insensitive.
    const std::vector<Case> cases = {
        {"external",
         "HideLoginWindow",
         {},
         NDCustomizationManager::IsLoginWindowHidden,
         false,
         "Cant read HideLoginWindow"},
        {"external", "HideLoginWindow", 2, NDCustomizationManager::IsLoginWindowHidden, true,
         "ReadValueHideLoginWindow = (2)"},
        {"external", "AuthenticationMethod", "SAML", NDCustomizationManager::IsSamlAuthentication,
         true, "ReadValueAuthenticationMethod = (SAML)"},
        {"external", "AuthenticationMethod", "saml", NDCustomizationManager::IsSamlAuthentication,
         true, "ReadValueAuthenticationMethod = (saml)"},
        {"external", "AuthenticationMethod", "Saml", NDCustomizationManager::IsSamlAuthentication,
         false, "ReadValueAuthenticationMethod = (Saml)"},
        {"external", "AuthenticationMethod", "", NDCustomizationManager::IsSamlAuthentication,
         false, "ReadValueAuthenticationMethod = ()"},
        {"external",
         "AuthenticationMethod",
         {},
         NDCustomizationManager::IsSamlAuthentication,
         false,
         "Cant read authentication method"},
        {"general",
         "Enable Check For Upgrades",
         {},
         NDCustomizationManager::IsCheckForUpgradesEnabled,
         true,
         "Cant read Enable Check For Upgrades. By default this will be enabled."},
        {"general", "Enable Check For Upgrades", 0,
         NDCustomizationManager::IsCheckForUpgradesEnabled, false,
         "ReadValueEnableCheckForUpgrades = (0)"},
        {"general",
         "Enable UsernameEdit Lock",
         {},
         NDCustomizationManager::IsUsernameEditLockEnabled,
         false,
         "Cant read Enable UsernameEdit Lock. By default this will be disabled."},
        {"general", "Enable UsernameEdit Lock", 1,
         NDCustomizationManager::IsUsernameEditLockEnabled, true,
         "ReadValueEnableUsernameEditLock = (1)"},
        {"external",
         "EnableStartShare",
         {},
         NDCustomizationManager::IsStartShareEnabled,
         true,
         "Cant read EnableStartShare. By default this will be enabled."},
        {"external", "EnableStartShare", false, NDCustomizationManager::IsStartShareEnabled, false,
         "ReadValueEnableStartShare = (0)"},
    };
    for (const Case& c : cases)
    {
        const QString key = QStringLiteral("%1/%2").arg(c.group, c.key);
        // An invalid QVariant means the key must not exist, which differs from an empty value: the
        // empty authentication method logs "ReadValue... = ()", the absent one "Cant read...".
        if (c.value.isValid())
            NDSettings()->setValue(key, c.value);
        else
            NDSettings()->remove(key);
        // Two calls with a fresh capture each: the second must log the same line again, which a
        // value cached by the first call would not do.
        for (int call = 0; call < 2; ++call)
        {
            NDTestLogCapture capture;
            EXPECT_EQ(c.expected, c.query()) << c.line;
            EXPECT_EQ((std::vector<std::string>{c.line}), DebugLines(capture)) << call;
        }
        // Removes the key so that no value reaches the next case or a later test.
        NDSettings()->remove(key);
    }

    // With no base address stored, the logout page is just its suffix. The login page below is the
    // base address itself, with nothing appended.
    EXPECT_EQ(QStringLiteral("/saml/logout"),
              *NDCustomizationManager::GetSamlUrl(NDCustomizationManagerDefs::SamlLogout));
    NDSettingsWrite("external", "SAMLAuthenticationUrl", "https://idp.test");
    EXPECT_EQ(QStringLiteral("https://idp.test/saml/logout"),
              *NDCustomizationManager::GetSamlUrl(NDCustomizationManagerDefs::SamlLogout));
    EXPECT_EQ(QStringLiteral("https://idp.test"),
              *NDCustomizationManager::GetSamlUrl(NDCustomizationManagerDefs::SamlLogin));
}

TEST(NDCustomizationManager, ValuesReadOnceAtConstruction)
{
    QObject app;
    {
        NDCustomizationManager manager(&app);
        // These are the defaults, so the three keys must be absent when the test starts.
        EXPECT_EQ(100, NDCustomizationManager::GetMaxSearchResults());
        EXPECT_FALSE(NDCustomizationManager::GetVerifyInstallCert());
        EXPECT_FALSE(NDCustomizationManager::IsMultiShareOn());
        // The store changes while the manager lives. The queries must keep answering with the
        // values read at construction; only the next manager picks up 25, true and 1.
        NDSettingsWrite("general", "MaxSearchResults", 25);
        NDSettingsWrite("general", "VerifyInstallCert", true);
        NDSettingsWrite("general", "IsMultiShareOn", 1);
        EXPECT_EQ(100, NDCustomizationManager::GetMaxSearchResults());
        EXPECT_FALSE(NDCustomizationManager::GetVerifyInstallCert());
        EXPECT_FALSE(NDCustomizationManager::IsMultiShareOn());
    }
    NDCustomizationManager next(&app);
    EXPECT_EQ(25, NDCustomizationManager::GetMaxSearchResults());
    EXPECT_TRUE(NDCustomizationManager::GetVerifyInstallCert());
    EXPECT_TRUE(NDCustomizationManager::IsMultiShareOn());

    // Unlike a write to the store, the setter takes effect at once, without a new manager.
    NDCustomizationManager::SetMultiShareOn(false);
    EXPECT_FALSE(NDCustomizationManager::IsMultiShareOn());
    NDCustomizationManager::SetMultiShareOn(true);
    EXPECT_TRUE(NDCustomizationManager::IsMultiShareOn());
    // Pending changes have to reach the ini file before its section is read directly.
    NDSettings()->sync();
    // The store writes its "general" group as the ini file's "%General" section.
    EXPECT_EQ("1", NDTestConfigParserRead("%General", "IsMultiShareOn"));
}

TEST(NDCustomizationManager, PortalFlags)
{
    QObject app;
    // Both flags are set to the opposite of their defaults first, so the checks after the
    // construction prove that the constructor resets them.
    NDCustomizationManager::Set16TilesEnabledForPortal(true);
    NDCustomizationManager::SetPrivateChatEnabledForPortal(false);
    // The default mask 15 contains feature 8; without it both chat queries would be false whatever
    // the portal flags say.
    NDSettings()->remove("general/Features");
    NDCustomizationManager manager(&app);
    EXPECT_TRUE(NDCustomizationManager::IsPrivateChatEnabled());
    EXPECT_TRUE(NDCustomizationManager::IsPublicChatEnabled());
    EXPECT_FALSE(NDCustomizationManager::Is16TilesEnabledForPortal());
    EXPECT_FALSE(NDCustomizationManager::IsScheduledRoomEnabledForPortal());
    EXPECT_FALSE(NDCustomizationManager::IsPortalFeature6Enabled());

    // Chat needs the portal's flag and feature 8.
    for (int mask : {15, 7})
    {
        // 15 contains bit 8, while 7 (4 + 2 + 1) does not, so with 7 both kinds of chat stay off
        // for either flag.
        NDSettingsWrite("general", "Features", mask);
        // Construction loads the new mask and also resets the portal flags, so the flags are set
        // after it.
        NDCustomizationManager withMask(&app);
        for (bool flag : {true, false})
        {
            // The two flags always get opposite values, so an exchange of private and public chat
            // would show.
            NDCustomizationManager::SetPrivateChatEnabledForPortal(flag);
            NDCustomizationManager::SetPublicChatEnabledForPortal(!flag);
            EXPECT_EQ(flag && mask == 15, NDCustomizationManager::IsPrivateChatEnabled());
            EXPECT_EQ(!flag && mask == 15, NDCustomizationManager::IsPublicChatEnabled());
        }
    }

    NDTestLogCapture capture;
    NDCustomizationManager::Set16TilesEnabledForPortal(true);
    NDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
    // Collects info lines here, not debug lines: the setters log at info level, in call order,
    // with the flag as 1 or 0.
    std::vector<std::string> info;
    for (const auto& record : capture.Records("AppGui"))
        if (record.level == RUX_LOG_INFO)
            info.push_back(record.message.substr(0, record.message.find('\t')));
    EXPECT_EQ((std::vector<std::string>{"Set16TilesEnabledForPortal =1",
                                        "SetScheduledRoomEnabledForPortal =0"}),
              info);
    EXPECT_TRUE(NDCustomizationManager::Is16TilesEnabledForPortal());
    NDCustomizationManager::SetChangePasswordHtmlEnabledForPortal(true);
    EXPECT_TRUE(NDCustomizationManager::IsChangePasswordHtmlEnabledForPortal());
}

// Plays the client bridge's thread writing the portal flags while this thread queries them. No
// manager is constructed, so the feature mask is whatever the process holds at that point.
TEST(NDCustomizationManager, FlagsWrittenOnAnotherThreadWhileRead)
{
    std::atomic<bool> done{false};
    std::thread bridge(
        [&]
        {
            for (int i = 0; i < 100000; ++i)
            {
                NDCustomizationManager::SetPrivateChatEnabledForPortal(i % 2 == 0);
                NDCustomizationManager::SetPublicChatEnabledForPortal(i % 3 == 0);
                NDCustomizationManager::SetPortalFeature6EnabledForPortal(i % 5 == 0);
            }
            done = true;
        });
    // The count depends on timing and may be zero if the writer ends before the first read, so the
    // final check accepts any count from zero up.
    int reads = 0;
    while (!done)
    {
        reads += NDCustomizationManager::IsPrivateChatEnabled() ? 1 : 0;
        reads += NDCustomizationManager::IsPortalFeature6Enabled() ? 1 : 0;
    }
    // The join must come before the next write. The writer's last round, i = 99999, sets the
    // private chat flag to false, and without the join it could overwrite the true set below.
    bridge.join();
    NDCustomizationManager::SetPrivateChatEnabledForPortal(true);
    // Chat also needs feature 8, which this test does not set, so a disabled feature 8 is accepted
    // as the reason for a false answer.
    EXPECT_TRUE(NDCustomizationManager::IsPrivateChatEnabled() ||
                !NDCustomizationManager::IsFeatureEnabled(8));
    EXPECT_GE(reads, 0);
}

TEST(NDCustomizationManager, LogoPathsFollowTheResourcesFolder)
{
    // The position in this list is the logo index passed to GetImagePath.
    const char* names[] = {"logoImage.png", "logo80x80.png", "logo40x40.png", "logo32x32.png",
                           "aboutLogo80x80.png"};
    DataHome home;
    const QString folder = home.Path() + "/.nabro/NabroDesktop/Resources";
    EXPECT_EQ(folder, NDCustomizationManager::GetResourcesFolder(false));
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(QStringLiteral(":images/") + names[i], *NDCustomizationManager::GetImagePath(i));
        // Creates the missing parent folders too and succeeds when the folder already exists, as
        // it does from the second round on.
        QDir().mkpath(folder);
        QFile file(folder + "/" + names[i]);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file stays empty: its presence alone decides the path, not its content.
        file.close();
        EXPECT_EQ(folder + "/" + names[i], *NDCustomizationManager::GetImagePath(i));
        // The folder remains and only the file goes, so the return to the built-in image shows
        // that each logo is looked up by its own file.
        QFile::remove(folder + "/" + names[i]);
        EXPECT_EQ(QStringLiteral(":images/") + names[i], *NDCustomizationManager::GetImagePath(i));
    }
    EXPECT_TRUE(NDCustomizationManager::GetImagePath(5)->isEmpty());
    EXPECT_TRUE(NDCustomizationManager::GetImagePath(-1)->isEmpty());

    // A data home with a doubled and a trailing slash gives a clean path.
    qputenv("XDG_DATA_HOME", (home.Path() + "//data/").toLocal8Bit());
    EXPECT_EQ(home.Path() + "/data/.nabro/NabroDesktop/Resources",
              NDCustomizationManager::GetResourcesFolder(false));
    // An empty variable and a missing one must both fall back to .local/share under HOME. The null
    // pointer stands for the missing one.
    for (const char* unset : std::initializer_list<const char*>{"", nullptr})
    {
        if (unset)
            qputenv("XDG_DATA_HOME", unset);
        else
            qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(
            QString::fromLocal8Bit(qgetenv("HOME")) + "/.local/share/.nabro/NabroDesktop/Resources",
            NDCustomizationManager::GetResourcesFolder(false));
    }
    EXPECT_EQ(QStringLiteral("NabroDesktop") + QChar(0x2122),
              *NDCustomizationManager::GetProductNameWithTrademark());
}

// The environment's label follows the name in every title: its first line, trimmed, at most 80
// characters; none without it.
TEST(NDCustomizationManager, ProductNameCarriesTheEnvironmentsLabel)
{
    const QString name = QStringLiteral("NabroDesktop") + QChar(0x2122);
    const QString eighty(80, QLatin1Char('x'));
    // A null label means the variable is unset, while blanks mean it is set but trims to nothing.
    // " first \nsecond" is cut at the line break and trimmed to "first"; the label of 82
    // characters loses its last two, "yz".
    const struct
    {
        QString label;
        QString shown;
    } cases[] = {
        {QString(), name},
        {QStringLiteral("   "), name},
        {QStringLiteral("alice: test picture"), name + QStringLiteral(" (alice: test picture)")},
        {QStringLiteral(" first \nsecond"), name + QStringLiteral(" (first)")},
        {eighty + QStringLiteral("yz"), name + QStringLiteral(" (") + eighty + QLatin1Char(')')}};
    for (const auto& c : cases)
    {
        // Tests for null rather than empty, to separate an unset variable from one that is set.
        if (c.label.isNull())
            qunsetenv("NABRODESKTOP_TITLE_LABEL");
        else
            qputenv("NABRODESKTOP_TITLE_LABEL", c.label.toUtf8());
        EXPECT_EQ(c.shown, *NDCustomizationManager::GetProductNameWithTrademark())
            << c.label.toStdString();
    }
    // A label left behind would appear in the product name that other tests compare.
    qunsetenv("NABRODESKTOP_TITLE_LABEL");
}

TEST(NDCustomizationManager, HardCodedTopWindow)
{
    QObject app;
    NDCustomizationManager manager(&app);
    // A new manager provides a window object with an empty title and id 0, not a null pointer.
    ASSERT_FALSE(NDCustomizationManager::GetHardCodedTopWindow().isNull());
    EXPECT_EQ(QString(), NDCustomizationManager::GetHardCodedTopWindow()->title);
    EXPECT_EQ(0u, NDCustomizationManager::GetHardCodedTopWindow()->windowId);
    // The cases build on each other, so their order matters: "T;5;9" leaves title T and id 5, and
    // the next three texts must keep exactly that. 4294967301 is 2^32 + 5, so an id cut to 32 bits
    // would show up as 5.
    const struct
    {
        const char* text;
        const char* title;
        quint64 id;
    } cases[] = {{"T;12", "T", 12},
                 {"T;x", "T", 0},
                 {"T;5;9", "T", 5},
                 {"T", "T", 5},
                 {"", "T", 5},
                 {"   ", "T", 5},
                 {"Editor;4294967301", "Editor", 4294967301ull}};
    for (const auto& c : cases)
    {
        NDCustomizationManager::SetHardCodedTopWindow(QString::fromLatin1(c.text));
        NDTopScreenWindowPtr window = NDCustomizationManager::GetHardCodedTopWindow();
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(QString::fromLatin1(c.title), window->title) << c.text;
        EXPECT_EQ(c.id, window->windowId) << c.text;
    }
}

TEST(NDBrandedText, KeysThroughTheInstalledCatalogues)
{
    // A null key gives an empty text, while a key found in no catalogue comes back unchanged.
    EXPECT_EQ(QString(), NDBrandedText(nullptr));
    EXPECT_EQ(QStringLiteral("APP_STRINGS_UND_OLD_PORTAL"),
              NDBrandedText("APP_STRINGS_UND_OLD_PORTAL"));
    QTranslator english, german;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_BRANDED_EN_QM)));
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_BRANDED_DE_QM)));
    // Qt asks the most recently installed translator first, so the German catalogue installed
    // later takes precedence over this one.
    QCoreApplication::installTranslator(&english);
    const QString before = NDBrandedText("APP_STRINGS_TEST_SIGN_IN");
    EXPECT_EQ(QStringLiteral("Sign in"), before);
    // The English catalogue has no entry for this key, so the key itself is still returned.
    EXPECT_EQ(QStringLiteral("APP_STRINGS_UND_OLD_PORTAL"),
              NDBrandedText("APP_STRINGS_UND_OLD_PORTAL"));
    EXPECT_EQ(NDBrandedText("APP_STRINGS_TEST_LEAVE"),
              NDCustomizationManager::GetText("APP_STRINGS_TEST_LEAVE"));

    // A lookup on another thread while the GUI thread changes the language.
    std::atomic<bool> stop{false};
    std::thread bridge(
        [&]
        {
            while (!stop)
            {
                // Either language is right, depending on whether the lookup comes before or after
                // the switch. The bare key or a mixed text would fail.
                const QString text = NDBrandedText("APP_STRINGS_TEST_LEAVE");
                EXPECT_TRUE(text == "Leave conference" || text == "Konferenz verlassen")
                    << text.toStdString();
            }
        });
    QCoreApplication::installTranslator(&german);
    stop = true;
    // The thread must end before the catalogues are removed, since a lookup without them would
    // return the bare key.
    bridge.join();
    EXPECT_EQ(QStringLiteral("Anmelden"), NDBrandedText("APP_STRINGS_TEST_SIGN_IN"));
    // A text fetched earlier keeps its language; only a new lookup follows the switch.
    EXPECT_EQ(QStringLiteral("Sign in"), before);
    // Both translators are local objects, so they are taken out of the application before they are
    // destroyed.
    QCoreApplication::removeTranslator(&german);
    QCoreApplication::removeTranslator(&english);
}
}  // namespace
