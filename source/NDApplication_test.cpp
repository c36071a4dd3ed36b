// The application object in the test program's process (each suite that needs one builds the
// one application itself): arguments, versions, the choice and loading of the language over a
// test resource tree, set-up's log, style sheet and data directory, the single-instance knock, the
// hand-over to a running copy and the destructor; and what the program's resources carry.

#include "NDApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLocale>
#include <QPointer>
#include <QResource>
#include <QStringList>
#include <QThread>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "NDCustomizationManager.h"
#include "NDIPC.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"

namespace
{
// The tree sits at the resource root, where set-up looks for its catalogues and style sheet. A
// test that takes it out must put it back, since later tests and the suite's teardown count on it.
const QString kTestResources = QStringLiteral(ND_TEST_APPLICATION_RCC);

// Looks one key up through whichever translator is installed. Qt returns the key itself when
// nothing translates it, so the result tells German, Chinese, English and no catalogue apart.
QString Translated()
{
    return QCoreApplication::translate("QTND", "APP_STRINGS_UND_STATUS_AVAILABLE");
}

// All three fields must match exactly. Messages end in a tab and the thread's name in brackets, so
// callers append that tag to the text they expect.
bool Logged(const std::vector<NDTestLogRecord>& records, const std::string& category,
            uint32_t level, const std::string& message)
{
    for (const auto& record : records)
        if (record.category == category && record.level == level && record.message == message)
            return true;
    return false;
}
}  // namespace

TEST(NDProgramVersions, VersionAndBuildTag)
{
    EXPECT_EQ(NDVersionString(), QStringLiteral("3.6.3.017"));
    EXPECT_EQ(NDBuildTag(), QStringLiteral("TAG_ND_3_6_3_017"));
}

TEST(NDProgramVersions, AudioOnlyArguments)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool audioOnly;
    };
    // Matching is exact: a different case or a trailing space makes it another argument, and
    // position does not matter after the first entry.
    const Case cases[] = {
        {{"NabroDesktop"}, false},
        {{"NabroDesktop", "-AudioOnly"}, true},
        {{"NabroDesktop", "-novideo"}, true},
        {{"NabroDesktop", "x", "y", "-novideo"}, true},
        {{"NabroDesktop", "-AudioOnly", "z"}, true},
        {{"NabroDesktop", "-audioonly"}, false},
        {{"NabroDesktop", "-NoVideo"}, false},
        {{"NabroDesktop", "-novideo "}, false},
        // The program's own name never counts.
        {{"-AudioOnly"}, false},
        {{"-novideo", "other"}, false},
    };
    for (const auto& c : cases)
    {
        // argv needs writable characters, so the strings are copied. The pointers taken below stay
        // valid because the vector is not resized afterwards; the closing null is not counted in
        // argc.
        std::vector<std::string> copies = c.arguments;
        std::vector<char*> argv;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(NDApplication::HasAudioOnlyArgument(static_cast<int>(copies.size()), argv.data()),
                  c.audioOnly)
            << c.arguments.back();
    }
}

// One application object serves the whole suite, so tests share its translator, language and
// thread name, and their order in the file matters.
class NDApplicationObject : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Qt allows one application object per process, so this suite needs a process in which no
        // other suite's object is alive.
        ASSERT_EQ(QCoreApplication::instance(), nullptr) << "run through ctest";
        ASSERT_TRUE(QResource::registerResource(kTestResources));
        // Qt keeps referring to argc and argv for as long as the application object lives, hence
        // static storage rather than locals of this function.
        static int argc = 2;
        static char name[] = "NDDesktop_test";
        static char audio[] = "-AudioOnly";
        static char* argv[] = {name, audio, nullptr};
        application_ = NDApplication::Instance(argc, argv);
    }

    static void TearDownTestSuite()
    {
        // Capturing starts before the delete so that both destructor lines are seen. Their
        // NabroDesktop-UI tag is the thread name given by set-up in the suite's last test.
        NDTestLogCapture capture;
        delete application_;
        application_ = nullptr;
        const auto records = capture.Records("AppGui");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].message, "Begin Application Destructor\t[NabroDesktop-UI]");
        EXPECT_EQ(records[1].message, "End Application Destructor\t[NabroDesktop-UI]");
        EXPECT_EQ(records[1].level, 3u);
        QResource::unregisterResource(kTestResources);
    }

    // ChoosesTheLanguage changes the process-wide default locale; putting it back keeps one test's
    // locale out of the next.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    static NDApplication* application_;
};

NDApplication* NDApplicationObject::application_ = nullptr;

// A second call ignores its arguments and returns the existing object. The audio-only mode
// therefore still reflects the "-AudioOnly" passed in SetUpTestSuite.
TEST_F(NDApplicationObject, InstanceKeepsTheFirstObjectAndArguments)
{
    int argc = 1;
    char other[] = "other";
    char* argv[] = {other, nullptr};
    EXPECT_EQ(NDApplication::Instance(argc, argv), application_);
    EXPECT_EQ(QByteArray(NDApplication::GetArgv()[0]), QByteArray("NDDesktop_test"));
    EXPECT_TRUE(NDAudioOnlyMode);
}

// The language set-up chooses: stored code or system locale, the file found, the language member
// and what is stored afterwards.
TEST_F(NDApplicationObject, ChoosesTheLanguage)
{
    struct Case
    {
        const char* stored;  // nullptr: nothing stored
        const char* locale;
        QString text;
        ::NDLanguage language;
        QString storedAfter;
    };
    // An empty stored code counts as none, and a stored code beats the locale. With nothing
    // stored, zh_CN has no catalogue of its own: the texts fall back to English, the language is
    // ND_LANGUAGE_NONE and an empty code is stored.
    const Case cases[] = {
        {nullptr, "de_DE", QStringLiteral("Verfügbar"), ND_LANGUAGE_GERMAN, QStringLiteral("de")},
        {"", "de_DE", QStringLiteral("Verfügbar"), ND_LANGUAGE_GERMAN, QStringLiteral("de")},
        {nullptr, "zh_CN", QStringLiteral("Available"), ND_LANGUAGE_NONE, QString()},
        {"zh_tw", "de_DE", QStringLiteral("有空"), ND_LANGUAGE_CHINESE_TRADITIONAL,
         QStringLiteral("zh_tw")},
        {"de", "zh_CN", QStringLiteral("Verfügbar"), ND_LANGUAGE_GERMAN, QStringLiteral("de")},
        {nullptr, "en_US", QStringLiteral("Available"), ND_LANGUAGE_ENGLISH, QStringLiteral("en")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "<none>") + " " + c.locale);
        // Choosing stores its result, so without this each row would start from the one before:
        // the "de" left by the second row would win over zh_CN in the third.
        NDSettings()->clear();
        if (c.stored != nullptr)
            NDSettingsWrite(QStringLiteral("general"), QStringLiteral("language"),
                            QString::fromLatin1(c.stored));
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        application_->ChooseLanguage();
        EXPECT_EQ(Translated(), c.text);
        EXPECT_EQ(application_->GetLanguage(), c.language);
        const QVariant after =
            NDSettingsRead(QStringLiteral("general"), QStringLiteral("language"));
        // Validity is checked apart from the text because an unset value also converts to an empty
        // string. The zh_CN row must have written an empty code, not skipped the write.
        ASSERT_TRUE(after.isValid());
        EXPECT_EQ(after.toString(), c.storedAfter);
    }
}

TEST_F(NDApplicationObject, LoadingReplacesTheTranslator)
{
    application_->LoadLanguage(QStringLiteral("de"));
    // QPointer turns null when its object is deleted, so the check after the second load proves
    // that the old translator was destroyed and not merely uninstalled.
    QPointer<QTranslator> first = application_->GetTranslator();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(Translated(), QStringLiteral("Verfügbar"));
    application_->LoadLanguage(QStringLiteral("zh_tw"));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(Translated(), QStringLiteral("有空"));
    EXPECT_EQ(application_->GetLanguage(), ND_LANGUAGE_CHINESE_TRADITIONAL);
    // de_DE is shortened to the German file.
    application_->LoadLanguage(QStringLiteral("de_DE"));
    EXPECT_EQ(Translated(), QStringLiteral("Verfügbar"));
    EXPECT_EQ(application_->GetLanguage(), ND_LANGUAGE_GERMAN);
}

TEST_F(NDApplicationObject, NoCatalogueAtAllShowsTheKeys)
{
    // Returns false while a loaded catalogue still uses the tree, but takes it out all the same.
    QResource::unregisterResource(kTestResources);
    // The result of unregistering is no guide here, so this checks that the tree is really gone.
    // It also shows that the English fallback cannot be found.
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/translation/qtnd_en.qm")));
    NDTestLogCapture capture;
    application_->LoadLanguage(QStringLiteral("de"));
    // The thread may not have been named yet, so the expected tag is built from its current name.
    EXPECT_TRUE(Logged(capture.Records("AppGui"), "AppGui", 0,
                       "No Language can be loaded\t[" +
                           QThread::currentThread()->objectName().toStdString() + "]"));
    EXPECT_EQ(Translated(), QStringLiteral("APP_STRINGS_UND_STATUS_AVAILABLE"));
    // The language member follows the requested code even though no text could be loaded for it.
    EXPECT_EQ(application_->GetLanguage(), ND_LANGUAGE_GERMAN);
    ASSERT_TRUE(QResource::registerResource(kTestResources));
}

// Runs last of the suite: it names the GUI thread and owns the single-instance name.
TEST_F(NDApplicationObject, SetupOwnsTheNameAndAnswersAKnock)
{
    // The directory must be absent at first; otherwise its presence after set-up would not show
    // that set-up created it.
    const QString dataDirectory = QDir::homePath() + QStringLiteral("/.nabro/NabroDesktop");
    ASSERT_FALSE(QDir(dataDirectory).exists());
    bool starterCalled = false;
    // The starter reports failure. Set-up must log "Error in customization" at level 2 and still
    // return true, as a failed customization does not stop the launch.
    application_->SetCustomizationStarter(
        [&](NDCustomizationManager&)
        {
            starterCalled = true;
            return false;
        });
    NDTestLogCapture capture;
    ASSERT_TRUE(application_->Setup());
    EXPECT_TRUE(starterCalled);
    EXPECT_TRUE(QDir(dataDirectory).exists());

    QFile sheet(QStringLiteral(":/qss/default.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    const QByteArray bytes = sheet.readAll();
    // A lone 0xe9 byte is a valid Latin-1 character but malformed UTF-8, so it shows which
    // decoding set-up uses. This assertion makes sure that the test sheet really holds one.
    ASSERT_TRUE(bytes.contains('\xe9'));
    EXPECT_EQ(application_->styleSheet(), QString::fromLatin1(bytes));
    EXPECT_TRUE(application_->styleSheet().contains(QChar(0xe9)));

    const auto records = capture.Records();
    const std::string tag = "\t[NabroDesktop-UI]";
    EXPECT_TRUE(Logged(records, "AppGuiUser", 3, "NabroDesktop Launched." + tag));
    EXPECT_TRUE(Logged(records, "AppGui", 3, "NabroDesktop - Version: 3.6.3.017" + tag));
    EXPECT_TRUE(Logged(records, "AppGui", 3, std::string("Qt Version: ") + qVersion() + tag));
    EXPECT_TRUE(Logged(records, "AppGui", 2, "Error in customization" + tag));
    // From the launch line onwards, every AppGui and AppGuiUser record must end in the thread tag.
    // Records before it are passed over.
    bool fromLaunch = false;
    for (const auto& record : records)
    {
        if (record.category != "AppGui" && record.category != "AppGuiUser")
            continue;
        fromLaunch = fromLaunch || record.message == "NabroDesktop Launched." + tag;
        if (!fromLaunch)
            continue;
        // The size is compared first: for a message shorter than the tag the subtraction would
        // wrap round and compare would throw.
        EXPECT_TRUE(record.message.size() >= tag.size() &&
                    record.message.compare(record.message.size() - tag.size(), tag.size(), tag) ==
                        0)
            << record.message;
    }
    // Without a launch line the loop would have checked nothing and passed.
    EXPECT_TRUE(fromLaunch);
    ASSERT_NE(application_->GetIPCServer(), nullptr);
    EXPECT_FALSE(application_->GetIPCServer()->HasError());
    EXPECT_NE(application_->GetIPCClient(), nullptr);

    // A later start's knock: the debug line, then 250 ms later the tray activation with the IPC
    // flag set, which is clear again afterwards.
    std::vector<bool> activations;
    QElapsedTimer sinceKnock;
    // Stays at -1 unless the observer runs, which fails the lower bound below. That bound is 250 *
    // 95 / 100, or 237 ms in integer arithmetic.
    qint64 activatedAfterMs = -1;
    application_->SetActivationObserver(
        [&](bool ipc)
        {
            activations.push_back(ipc);
            activatedAfterMs = sinceKnock.elapsed();
        });
    NDTestDebugCapture debug;
    NDIPCClient knock(NDIPCServerName());
    // Started before the message is sent, so the measured time can only be longer than the real
    // delay and never falsely too short.
    sinceKnock.start();
    knock.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_FALSE(knock.HasError());
    ASSERT_TRUE(NDTestWaitUntil([&] { return !activations.empty(); }, 10000));
    EXPECT_EQ(debug.Count(QStringLiteral("IPC MSG Arrived: HOWDY")), 1);
    // The toolkit's coarse timers may fire up to 5 % early.
    EXPECT_GE(activatedAfterMs, 250 * 95 / 100);
    // One knock gives exactly one activation, with the flag set.
    EXPECT_EQ(activations, std::vector<bool>{true});
    EXPECT_FALSE(application_->IsIPCActivation());
    EXPECT_TRUE(Logged(capture.Records(), "AppGuiUser", 2,
                       "Controller isn't constructed yet. Ignoring application icon click" + tag));
    // The observer refers to locals of this test, while the application lives on until the suite's
    // teardown.
    application_->SetActivationObserver(nullptr);
}

// A second start, as main runs it: set-up knocks on the running copy, which gets "HOWDY", and
// returns false; main then lets go of the application object, whose destructor logs its lines.
TEST(NDApplicationHandOver, DestructorLogsAfterTheHandOver)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "run through ctest";
    static int argc = 1;
    static char name[] = "NabroDesktop";
    static char* argv[] = {name, nullptr};
    NDApplication* application = NDApplication::Instance(argc, argv);
    QStringList messages;
    {
        // Listening is all the running copy must do for the knock to connect and be written.
        NDIPCServer running(NDIPCServerName());
        ASSERT_FALSE(running.HasError());
        QObject::connect(&running, &NDIPCServer::messageReceived,
                         [&](const QString& message) { messages << message; });
        // The name is already taken by the server above, so set-up keeps only its client, sends
        // the knock and reports that this copy should not run.
        EXPECT_FALSE(application->Setup());
        EXPECT_EQ(application->GetIPCServer(), nullptr);
        EXPECT_NE(application->GetIPCClient(), nullptr);
        EXPECT_TRUE(NDTestWaitUntil([&] { return !messages.isEmpty(); }, 10000));
    }
    EXPECT_EQ(messages, QStringList{QStringLiteral("HOWDY")});

    NDTestLogCapture capture;
    delete application;
    const auto records = capture.Records("AppGui");
    ASSERT_EQ(records.size(), 2u);
    // Set-up ended early here, so only the text up to the tag's bracket is compared. Searching
    // backwards from position 0 can match only at the start, which makes it a prefix test.
    const std::string texts[] = {"Begin Application Destructor\t[",
                                 "End Application Destructor\t["};
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(records[i].level, 3u);
        EXPECT_EQ(records[i].message.rfind(texts[i], 0), 0u) << records[i].message;
    }
}

// The program's own resource tree carries what set-up and the tray load, under the names they
// use; the tray's pictures are icons (square, transparent corners) that tell the states apart.
TEST(NDProgramResources, CarriesWhatSetupAndTheTrayLoad)
{
    // A root of its own keeps these files apart from any other tree that uses the same paths, such
    // as /qss/default.qss. Unregistering must name the same root.
    const QString root = QStringLiteral("/program");
    ASSERT_TRUE(QResource::registerResource(QStringLiteral(ND_TEST_PROGRAM_RCC), root));
    const QString prefix = QStringLiteral(":") + root;
    for (const char* font : {"/fonts/avenir_light.ttf", "/fonts/avenir_black.ttf"})
    {
        QFile file(prefix + QString::fromLatin1(font));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << font;
        // Qt returns -1 when the data is not a font it can load, so this tests the content and not
        // just the file's presence.
        const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
        EXPECT_GE(id, 0) << font;
        QFontDatabase::removeApplicationFont(id);
    }
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/qss/default.qss")));
    // Asked directly and never installed, so the answer does not depend on the language in use.
    QTranslator english;
    ASSERT_TRUE(english.load(prefix + QStringLiteral("/translation/qtnd_en.qm")));
    EXPECT_EQ(english.translate("QTND", "APP_STRINGS_UND_STATUS_AVAILABLE"),
              QStringLiteral("Available"));

    QStringList names = {QStringLiteral("disabled"), QStringLiteral("enabled"),
                         QStringLiteral("registered")};
    // Adds logging_in_0 to logging_in_5, which makes nine pictures with the three states above.
    for (int frame = 0; frame < 6; ++frame) names << QStringLiteral("logging_in_%1").arg(frame);
    std::vector<QImage> images;
    for (const QString& name : names)
    {
        SCOPED_TRACE(name.toStdString());
        const QImage image(prefix + QStringLiteral("/images/trayIcon_%1.png").arg(name));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), image.height());
        EXPECT_GE(image.width(), 16);
        ASSERT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
        // Each picture is compared with all those before it, so the nine give 36 pairs and no two
        // may be equal.
        for (size_t i = 0; i < images.size(); ++i)
            EXPECT_NE(image, images[i]) << "same as " << names[static_cast<int>(i)].toStdString();
        images.push_back(image);
    }
    QResource::unregisterResource(QStringLiteral(ND_TEST_PROGRAM_RCC), root);
}
