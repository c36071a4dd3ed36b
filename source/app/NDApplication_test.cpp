// The application object in the test program's process (each suite that needs one builds the
// one application itself): arguments, versions, the choice and loading of the language over a
// test resource tree, set-up's log, style sheet and data directory, the single-instance knock, the
// hand-over to a running copy and the destructor; the controller set-up makes (over a recording
// client bridge) and the signed-in identity contacts read through it; and what the program's
// resources carry.

#include "NDApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QResource>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "NDContact.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDIPC.h"
#include "NDImage.h"
#include "NDLoginWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
const QString kTestResources = NDTestPath(ND_TEST_APPLICATION_RCC);

QString Translated()
{
    return QCoreApplication::translate("QTND", "APP_STRINGS_UND_STATUS_AVAILABLE");
}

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
        std::vector<std::string> copies = c.arguments;
        std::vector<char*> argv;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(NDApplication::HasAudioOnlyArgument(static_cast<int>(copies.size()), argv.data()),
                  c.audioOnly)
            << c.arguments.back();
    }
}

class NDApplicationObject : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QCoreApplication::instance(), nullptr) << "run through ctest";
        ASSERT_TRUE(QResource::registerResource(kTestResources));
        static int argc = 2;
        static char name[] = "NDDesktop_test";
        static char audio[] = "-AudioOnly";
        static char* argv[] = {name, audio, nullptr};
        application_ = NDApplication::Instance(argc, argv);
        application_->SetBridgeFactory([] { return new NDRecordingBridge; });
    }

    static void TearDownTestSuite()
    {
        // The controller goes with the application, before the single-instance objects.
        std::vector<std::string> gone;
        for (QObject* object : std::initializer_list<QObject*>{application_->GetController(),
                                                               application_->GetIPCServer(),
                                                               application_->GetIPCClient()})
            if (object != nullptr)
                QObject::connect(object, &QObject::destroyed,
                                 [&gone, name = std::string(object->metaObject()->className())]
                                 { gone.push_back(name); });
        NDTestLogCapture capture;
        delete application_;
        application_ = nullptr;
        EXPECT_EQ(gone, (std::vector<std::string>{"NDController", "NDIPCServer", "NDIPCClient"}));
        const auto records = capture.Records("AppGui");
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records.front().message, "Begin Application Destructor\t[NabroDesktop-UI]");
        EXPECT_EQ(records.back().message, "End Application Destructor\t[NabroDesktop-UI]");
        EXPECT_EQ(records.back().level, 3u);
        std::vector<std::string> between;
        for (size_t i = 1; i + 1 < records.size(); ++i)
            if (records[i].message.rfind("BEFRRE delete", 0) == 0 ||
                records[i].message.rfind("after delete", 0) == 0)
                between.push_back(records[i].message);
        EXPECT_TRUE(between.empty()) << between.front();
        EXPECT_EQ(NDRequestResponseLiveCount(), 0);
        // No image handle reaches the gone application's cache.
        EXPECT_EQ(NDCurrentImageResourceManager(), nullptr);
        QResource::unregisterResource(kTestResources);
    }

    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    static NDApplication* application_;
};

NDApplication* NDApplicationObject::application_ = nullptr;

TEST_F(NDApplicationObject, InstanceKeepsTheFirstObjectAndArguments)
{
    int argc = 1;
    char other[] = "other";
    char* argv[] = {other, nullptr};
    EXPECT_EQ(NDApplication::Instance(argc, argv), application_);
    EXPECT_EQ(QByteArray(NDApplication::GetArgv()[0]), QByteArray("NDDesktop_test"));
    EXPECT_TRUE(NDAudioOnlyMode);
}

// The image widgets draw through the application's own cache: a picture loaded by an image handle
// is decoded into it and drawn from it (without the cache installed every handle draws nothing).
TEST_F(NDApplicationObject, ImageHandlesDrawThroughTheApplicationsCache)
{
    ASSERT_EQ(NDCurrentImageResourceManager(), application_->GetImageResourceManager());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("red.png"));
    QImage red(6, 4, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(path));
    NDImage handle(path);
    EXPECT_TRUE(application_->GetImageResourceManager()->HasImageResource(path));
    EXPECT_EQ(handle.GetSize(), QSize(6, 4));
    QImage target(6, 4, QImage::Format_ARGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        handle.DrawAt(&painter, target.rect(), 1.0);
    }
    EXPECT_EQ(target.pixel(3, 2), QColor(255, 0, 0).rgb());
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
        ASSERT_TRUE(after.isValid());
        EXPECT_EQ(after.toString(), c.storedAfter);
    }
}

TEST_F(NDApplicationObject, LoadingReplacesTheTranslator)
{
    application_->LoadLanguage(QStringLiteral("de"));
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
    ASSERT_FALSE(QFile::exists(QStringLiteral(":/translation/qtnd_en.qm")));
    NDTestLogCapture capture;
    application_->LoadLanguage(QStringLiteral("de"));
    EXPECT_TRUE(Logged(capture.Records("AppGui"), "AppGui", 0,
                       "No Language can be loaded\t[" +
                           QThread::currentThread()->objectName().toStdString() + "]"));
    EXPECT_EQ(Translated(), QStringLiteral("APP_STRINGS_UND_STATUS_AVAILABLE"));
    EXPECT_EQ(application_->GetLanguage(), ND_LANGUAGE_GERMAN);
    ASSERT_TRUE(QResource::registerResource(kTestResources));
}

// Runs after the language tests: it names the GUI thread, owns the single-instance name and makes
// the controller.
TEST_F(NDApplicationObject, SetupOwnsTheNameAndAnswersAKnock)
{
    // A language other than the controller's own first one, so that set-up's hand-over shows.
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("language"), QStringLiteral("de"));
    const QString dataDirectory = QDir::homePath() + QStringLiteral("/.nabro/NabroDesktop");
    ASSERT_FALSE(QDir(dataDirectory).exists());
    bool starterCalled = false;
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
    ASSERT_TRUE(bytes.contains('\xe9'));
    EXPECT_EQ(application_->styleSheet(), QString::fromLatin1(bytes));
    EXPECT_TRUE(application_->styleSheet().contains(QChar(0xe9)));

    const auto records = capture.Records();
    const std::string tag = "\t[NabroDesktop-UI]";
    EXPECT_TRUE(Logged(records, "AppGuiUser", 3, "NabroDesktop Launched." + tag));
    EXPECT_TRUE(Logged(records, "AppGui", 3, "NabroDesktop - Version: 3.6.3.017" + tag));
    EXPECT_TRUE(Logged(records, "AppGui", 3, std::string("Qt Version: ") + qVersion() + tag));
    EXPECT_TRUE(Logged(records, "AppGui", 2, "Error in customization" + tag));
    bool fromLaunch = false;
    for (const auto& record : records)
    {
        if (record.category != "AppGui" && record.category != "AppGuiUser")
            continue;
        fromLaunch = fromLaunch || record.message == "NabroDesktop Launched." + tag;
        // The controller's start runs the settings controller's thread, which names itself.
        const std::string settingsThread = "\t[NDControllerSettings]";
        if (!fromLaunch || (record.message.size() >= settingsThread.size() &&
                            record.message.compare(record.message.size() - settingsThread.size(),
                                                   settingsThread.size(), settingsThread) == 0))
            continue;
        EXPECT_TRUE(record.message.size() >= tag.size() &&
                    record.message.compare(record.message.size() - tag.size(), tag.size(), tag) ==
                        0)
            << record.message;
    }
    EXPECT_TRUE(fromLaunch);

    // The controller: the application's child, in the application's language, made after the
    // thread was named and before the launch lines, and started by set-up.
    NDController* controller = application_->GetController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->parent(), application_);
    EXPECT_EQ(application_->GetLanguage(), ND_LANGUAGE_GERMAN);
    EXPECT_EQ(controller->GetLanguage(), ND_LANGUAGE_GERMAN);
    EXPECT_NE(controller->GetCallWindow(), nullptr);
    auto* bridge = qobject_cast<NDRecordingBridge*>(controller->GetClientBridge());
    ASSERT_NE(bridge, nullptr);
    auto indexOf = [&](const std::string& category, const std::string& message)
    {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].category == category && records[i].message == message)
                return static_cast<int>(i);
        return -1;
    };
    const int made = indexOf("AppGui", "Initializing a new call window" + tag);
    const int launched = indexOf("AppGuiUser", "NabroDesktop Launched." + tag);
    EXPECT_GE(made, 0);
    EXPECT_LT(made, launched);
    ASSERT_NE(application_->GetIPCServer(), nullptr);
    EXPECT_FALSE(application_->GetIPCServer()->HasError());
    EXPECT_NE(application_->GetIPCClient(), nullptr);

    // Set-up started the controller: its start-up requests (a configuration read, the room-link
    // prompt, the portal history) reach the bridge.
    const auto types = [bridge]
    {
        bridge->RunOnBridgeThread([] {});
        std::vector<int> seen;
        for (const auto& received : bridge->Requests())
            seen.push_back(received.request->GetRequestType());
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            const std::vector<int> seen = types();
            for (const int type :
                 {int(ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION),
                  int(ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION), int(ND_REQUEST_TYPE_PORTAL_HISTORY)})
                if (std::find(seen.begin(), seen.end(), type) == seen.end())
                    return false;
            return true;
        },
        10000));

    // A later start's knock: the debug line, then 250 ms later the tray activation with the IPC
    // flag set, which is clear again afterwards.
    std::vector<bool> activations;
    QElapsedTimer sinceKnock;
    qint64 activatedAfterMs = -1;
    application_->SetActivationObserver(
        [&](bool ipc)
        {
            activations.push_back(ipc);
            activatedAfterMs = sinceKnock.elapsed();
        });
    NDTestDebugCapture debug;
    NDIPCClient knock(NDIPCServerName());
    sinceKnock.start();
    knock.send_MessageToServer(QStringLiteral("HOWDY"));
    EXPECT_FALSE(knock.HasError());
    ASSERT_TRUE(NDTestWaitUntil([&] { return !activations.empty(); }, 10000));
    EXPECT_EQ(debug.Count(QStringLiteral("IPC MSG Arrived: HOWDY")), 1);
    // The toolkit's coarse timers may fire up to 5 % early.
    EXPECT_GE(activatedAfterMs, 250 * 95 / 100);
    EXPECT_EQ(activations, std::vector<bool>{true});
    EXPECT_FALSE(application_->IsIPCActivation());
    EXPECT_TRUE(
        Logged(capture.Records(), "AppGuiUser", 3, "Double clicked the application icon" + tag));
    EXPECT_FALSE(Logged(capture.Records(), "AppGuiUser", 2,
                        "Controller isn't constructed yet. Ignoring application icon click" + tag));
    // Signed out, the activation shows the login window.
    ASSERT_NE(controller->GetLoginWindow(), nullptr);
    EXPECT_TRUE(controller->GetLoginWindow()->isVisible());
    application_->SetActivationObserver(nullptr);
}

namespace
{
struct IdentityRow
{
    const char* name;
    int type;
    const char* entityId;
    const char* ownerId;
    bool locked;
    bool ownedByMe;
    bool myself;
    bool available;
    bool canEnter;
    const char* status;  // nullptr: no presentation chosen
};

void CheckIdentityRows(const std::vector<IdentityRow>& rows)
{
    for (const IdentityRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDContact contact;
        contact.SetEntityType(row.type);
        contact.SetEntityID(QString::fromLatin1(row.entityId));
        contact.SetOwnerID(QString::fromLatin1(row.ownerId));
        contact.SetMemberStatus(1);
        contact.SetMemberMode(1);
        contact.SetRoomStatus(1);
        contact.SetIsLocked(row.locked);
        contact.UpdateStatusPresentation();
        EXPECT_EQ(contact.IsOwnedByMe(), row.ownedByMe);
        EXPECT_EQ(contact.IsMyself(), row.myself);
        EXPECT_EQ(contact.IsAvailable(), row.available);
        EXPECT_EQ(contact.CanEnterRoom(), row.canEnter);
        if (row.status != nullptr)
        {
            EXPECT_EQ(contact.GetStatusText(), QString::fromLatin1(row.status));
        }
    }
}
}  // namespace

// Contacts read who is signed in through the application's controller: the id the bridge
// reports and the display name the login keeps. An empty id is nobody's, before and after.
TEST_F(NDApplicationObject, ContactsReadTheSignedInUserThroughTheController)
{
    NDController* controller = application_->GetController();
    ASSERT_NE(controller, nullptr) << "runs after set-up";
    auto* bridge = qobject_cast<NDRecordingBridge*>(controller->GetClientBridge());
    ASSERT_NE(bridge, nullptr);
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    const int member = ND_ENTITY_TYPE_MEMBER;
    const int room = ND_ENTITY_TYPE_ROOM;

    // Nobody signed in yet: an empty owner or entity id is not the user's.
    ASSERT_TRUE(controller->GetLoggedEntityID().isEmpty());
    controller->SetUserDisplayName(QStringLiteral("Ann Example"));
    CheckIdentityRows({
        {"member without an owner", member, "m-1", "", false, false, false, true, true,
         "Available"},
        {"member without an id", member, "", "", false, false, false, true, true, "Available"},
        {"locked room without an owner", room, "r-1", "", true, false, false, false, false,
         "Locked"},
    });
    {
        NDContact nobody;
        nobody.SetEntityType(member);
        nobody.SetDisplayName(QStringLiteral("ann"));
        NDTestLogCapture capture;
        nobody.SetDefaultRoomIfItIs();
        EXPECT_FALSE(nobody.IsMyRoom());
        EXPECT_EQ(nobody.GetEntityType(), member);
        EXPECT_EQ(nobody.GetDisplayName(), QStringLiteral("ann"));
        EXPECT_TRUE(capture.Records("AppGui").empty());
    }

    // The bridge reports the signed-in user's id, as after a sign-in.
    bridge->RunOnBridgeThread([bridge]
                              { emit bridge->RetainLoggedEntityID(QStringLiteral("e-7")); });
    ASSERT_TRUE(NDTestWaitUntil(
        [&] { return controller->GetLoggedEntityID() == QStringLiteral("e-7"); }, 5000));
    CheckIdentityRows({
        {"member owned by the user", member, "m-2", "e-7", false, true, false, false, true,
         nullptr},
        {"member owned by another", member, "m-3", "e-8", false, false, false, true, true,
         "Available"},
        {"member without an owner", member, "m-1", "", false, false, false, true, true,
         "Available"},
        {"the user", member, "e-7", "", false, false, true, true, true, "Available"},
        {"locked room of the user", room, "r-2", "e-7", true, true, false, true, true, "Locked"},
        {"locked room of another", room, "r-3", "e-8", true, false, false, false, false, "Locked"},
        {"open room of another", room, "r-4", "e-8", false, false, false, true, true, "Available"},
    });
    {
        NDContact own;
        own.SetEntityType(member);
        own.SetEntityID(QStringLiteral("e-7"));
        own.SetDisplayName(QStringLiteral("ann"));
        NDTestLogCapture capture;
        own.SetDefaultRoomIfItIs();
        EXPECT_TRUE(own.IsMyRoom());
        EXPECT_EQ(own.GetEntityType(), room);
        EXPECT_EQ(own.GetDisplayName(), QStringLiteral("Ann Example"));
        EXPECT_EQ(own.GetPriorDisplayName(), QStringLiteral("ann"));
        EXPECT_TRUE(Logged(capture.Records("AppGui"), "AppGui", 3,
                           "My Room set for eid=e-7. Prior displayname: ann\t[NabroDesktop-UI]"));
    }
    QCoreApplication::removeTranslator(&english);
    // A new id schedules the first contacts' re-attempt: what it sends is freed here.
    for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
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
    const QString root = QStringLiteral("/program");
    ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC), root));
    const QString prefix = QStringLiteral(":") + root;
    for (const char* font : {"/fonts/avenir_light.ttf", "/fonts/avenir_black.ttf"})
    {
        QFile file(prefix + QString::fromLatin1(font));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << font;
        const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
        EXPECT_GE(id, 0) << font;
        QFontDatabase::removeApplicationFont(id);
    }
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/qss/default.qss")));
    QTranslator english;
    ASSERT_TRUE(english.load(prefix + QStringLiteral("/translation/qtnd_en.qm")));
    EXPECT_EQ(english.translate("QTND", "APP_STRINGS_UND_STATUS_AVAILABLE"),
              QStringLiteral("Available"));

    QStringList names = {QStringLiteral("disabled"), QStringLiteral("enabled"),
                         QStringLiteral("registered")};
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
        for (size_t i = 0; i < images.size(); ++i)
            EXPECT_NE(image, images[i]) << "same as " << names[static_cast<int>(i)].toStdString();
        images.push_back(image);
    }
    QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC), root);
}
