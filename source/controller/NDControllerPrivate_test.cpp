// The controller's private part: the recent-check window, the presentation names, the update
// window, the kept message box, the Return-key filter; the installer's signature check against
// keys and signatures made by the openssl program; the updater script's run; and the controller's
// teardown that runs the updater only for a file that still verifies.

#include "NDControllerPrivate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <utility>

#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDLoginScreenReturnKeyHandler.h"
#include "NDMessageBox.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
// Stands in for the window behind a login field and counts the Return presses that reach it.
// Because Q_OBJECT is used in a .cpp file, the file has to end by including its own .moc; without
// that include the slot would have no meta-object code.
class ReturnTarget : public QObject
{
    Q_OBJECT

public:
    int pressed = 0;

public Q_SLOTS:
    // The test makes no connection to this slot itself. It hands the handler only the object, so a
    // count above zero shows that the handler made the link.
    void OnReturnKeyPressed() { ++pressed; }
};

// "VerifyInstallCert" is read when the customization manager is made.
void SetVerifyInstallCert(bool on)
{
    // The write has to come before the manager is made, since a manager made earlier would still
    // hold the old value. The getter is static, so the value stays in force for Install after this
    // local manager has gone.
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("VerifyInstallCert"), on);
    QObject owner;
    // Declared after owner and therefore destroyed before it, while the object it was given still
    // exists.
    NDCustomizationManager manager(&owner);
    // A failed ASSERT leaves this helper only; the test that called it carries on.
    ASSERT_EQ(on, NDCustomizationManager::GetVerifyInstallCert());
}

// True only for a normal exit with status 0. A program that cannot be started, or that needs more
// than 30 seconds, makes waitForFinished return false. The exit status is checked before the exit
// code because the code means nothing after a crash. Error output is forwarded, so openssl's own
// message shows in the test log.
bool Openssl(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Replaces the content of an existing file but leaves a ".sig" beside it alone, which is how the
// tests get an installer that no longer matches its signature. The QFile closes on return, so a
// process started next reads the complete content.
bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// A missing file and an empty one both give an empty array; where the difference matters the tests
// ask QFile::exists.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two signing keys (Ed25519 and RSA) made once, their public halves as one PEM text, and a
// folder for installers, signatures and updater scripts.
class NDControllerInstall : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the RSA key is not generated again for each
    // test. The folder has to be made first because Path() goes through it.
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        const QString ed = Path("ed25519.pem");
        const QString rsa = Path("rsa.pem");
        ASSERT_TRUE(Openssl({"genpkey", "-algorithm", "ED25519", "-out", ed}));
        ASSERT_TRUE(Openssl(
            {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", rsa}));
        ASSERT_TRUE(Openssl({"pkey", "-in", ed, "-pubout", "-out", Path("ed25519.pub")}));
        ASSERT_TRUE(Openssl({"pkey", "-in", rsa, "-pubout", "-out", Path("rsa.pub")}));
        // Two PEM blocks one after the other. The signature service reads them as two keys, so one
        // service can verify installers signed with either.
        publicKeys = new QByteArray(ReadFile(Path("ed25519.pub")) + ReadFile(Path("rsa.pub")));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder from disk, with the private keys,
        // installers and scripts in it.
        delete folder;
        delete publicKeys;
    }
    // The setting lives in the settings store and not in the fixture, so a test that leaves it on
    // would change the outcome of later ones.
    void TearDown() override { SetVerifyInstallCert(false); }

    static QString Path(const char* name) { return folder->filePath(QString::fromUtf8(name)); }

    // An installer signed with one of the keys ("ed25519" or "rsa").
    static QString SignedInstaller(const char* name, const char* key, QByteArray content = {})
    {
        const QString file = Path(name);
        // The default content contains the file name, so two installers differ and one's signature
        // does not fit the other. Tests that really run the installer pass their own script.
        if (content.isEmpty())
            content = QByteArray("#!/bin/sh\necho installer ") + name + "\n";
        EXPECT_TRUE(WriteFile(file, content));
        const QString inkey = Path(key) + QStringLiteral(".pem");
        // The signature goes beside the installer as name plus ".sig", for example
        // setup-ed.run.sig; Install gets only the installer's path, so the signature has to be
        // found from that. With -rawin openssl signs the file's content instead of expecting a
        // digest made beforehand.
        QStringList arguments{"pkeyutl", "-sign", "-rawin",
                              "-inkey",  inkey,   "-in",
                              file,      "-out",  file + QStringLiteral(".sig")};
        // Ed25519 takes no separate digest, so these options are for RSA alone: PSS padding over
        // SHA-256, with a salt as long as the digest (-1), that is 32 bytes. The key name is
        // wrapped in QByteArray to compare text; two plain char pointers would compare addresses.
        if (QByteArray(key) == "rsa")
            arguments << "-digest"
                      << "sha256"
                      << "-pkeyopt"
                      << "rsa_padding_mode:pss"
                      << "-pkeyopt"
                      << "rsa_pss_saltlen:-1";
        EXPECT_TRUE(Openssl(arguments));
        return file;
    }

    // The lambda owns a copy of the keys, so it stays usable after the caller's array has gone.
    // Install asks the factory on each call and gets a new service every time.
    static std::function<QSharedPointer<NDCertificateService>()> Keys(QByteArray pem)
    {
        return [pem] { return QSharedPointer<NDSignatureCertificateService>::create(pem); };
    }

    // A script at the updater's place that records its argument vector, NUL-separated.
    static QString RecordingScript(const QString& record, int exitCode)
    {
        // The path is the same on each call, so a new script replaces the one before and two of
        // them cannot be used side by side.
        const QString script = Path("nabro-updater.sh");
        QFile::remove(script);
        // The shell's printf repeats its format for each argument, so "$0" and every parameter end
        // in a NUL, a byte no argument can contain. Arguments with blanks or newlines therefore
        // stay distinguishable. The record path stands between single quotes and must not contain
        // one.
        EXPECT_TRUE(WriteFile(script, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" +
                                          record.toUtf8() + "'\nexit " +
                                          QByteArray::number(exitCode) + "\n"));
        // WriteFile sets no execute bit. Without it execv would fail and RunUpdater would open its
        // message box instead of running the script.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }

    // Shared by all tests of the suite, so files of earlier tests are still there. Tests use their
    // own file names, or remove a record before they look for it.
    static QTemporaryDir* folder;
    static QByteArray* publicKeys;
};
QTemporaryDir* NDControllerInstall::folder = nullptr;
QByteArray* NDControllerInstall::publicKeys = nullptr;
}  // namespace

TEST(NDControllerPrivate, RecentVersionCheckIsWithinOneDay)
{
    NDControllerPrivate privatePart;
    {
        NDTestLogCapture capture;
        // The constructor sets the last check to the current time, so a new private part counts as
        // just checked. Less than a second has passed, and elapsed / 1000 gives the 0 in the
        // message.
        EXPECT_TRUE(privatePart.DidWeCheckUpgradeRecently());
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG,
                                      "we checked version recently  ie 0 seconds before"));
    }
    const QDateTime now = QDateTime::currentDateTime();
    // Two milliseconds above the limit of 86399999. Time that passes before the call only adds to
    // the difference, so a slow run cannot turn the result.
    privatePart.lastVersionCheck = now.addMSecs(-86400001);
    EXPECT_FALSE(privatePart.DidWeCheckUpgradeRecently());
    // 86000 s is 86000000 ms, about 400 s inside the limit. Only the first digits, "860", are
    // compared, so the logged number may grow to 86099 on a slow machine.
    privatePart.lastVersionCheck = now.addSecs(-86000);
    {
        NDTestLogCapture capture;
        EXPECT_TRUE(privatePart.DidWeCheckUpgradeRecently());
        EXPECT_TRUE(
            NDTestLoggedStart(capture, ND_LOG_DEBUG, "we checked version recently  ie 860"));
    }
    // A last check one minute ahead, as after the clock was set back, gives about -60000 ms. A
    // negative difference counts as not recent, otherwise checks would stop until the clock caught
    // up.
    privatePart.lastVersionCheck = now.addSecs(60);
    EXPECT_FALSE(privatePart.DidWeCheckUpgradeRecently());
    privatePart.SetLastVersionCheckToNow();
    EXPECT_TRUE(privatePart.DidWeCheckUpgradeRecently());
}

TEST(NDControllerPrivate, PresentationApplicationsAreExactNames)
{
    NDControllerPrivate privatePart;
    // Names match as whole strings with case and blanks. "PowerPoint Slide Show " is in the set
    // with its trailing blank, so the same name without it is not found, and "Microsoft PowerPoint
    // " fails for the opposite reason.
    const struct
    {
        const char* name;
        bool presentation;
    } cases[] = {
        {"Microsoft PowerPoint", true},
        {"PowerPoint Slide Show ", true},
        {"Keynote", true},
        {"PowerPoint Slide Show", false},
        {"keynote", false},
        {"microsoft powerpoint", false},
        {"Microsoft PowerPoint ", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.presentation,
                  privatePart.IsPresentationApplication(QString::fromLatin1(c.name)))
            << '"' << c.name << '"';
}

TEST(NDControllerPrivate, StateReadsBackAndUpdateWindowIsReplaced)
{
    NDControllerPrivate privatePart;
    EXPECT_TRUE(privatePart.updateFile.isEmpty());
    EXPECT_FALSE(privatePart.installAccepted);
    EXPECT_FALSE(privatePart.IsCheckStartedByUser());
    privatePart.SetCheckStartedByUser(true);
    EXPECT_TRUE(privatePart.IsCheckStartedByUser());

    auto* answer = new NDRequestResponseSoftwareUpdate;
    answer->SetDownloadUrl(QStringLiteral("https://portal.test/downloads/setup.run"));
    privatePart.TakeUpdateUrl(answer);
    // Deleted before the address is compared: the private part must hold its own string and not
    // depend on the answer object.
    delete answer;
    EXPECT_EQ(QStringLiteral("https://portal.test/downloads/setup.run"), privatePart.updateUrl);

    EXPECT_TRUE(privatePart.GetPortalPrefix().isEmpty());
    privatePart.SetPortalPrefix(QStringLiteral("room-"));
    EXPECT_EQ(QStringLiteral("room-"), privatePart.GetPortalPrefix());
    privatePart.SetSavedPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, privatePart.GetSavedPortalState());

    // A QPointer turns null when its object is deleted, so these two show whether the private part
    // deleted a window it was given.
    QPointer<QObject> first = new QObject;
    QPointer<QObject> second = new QObject;
    privatePart.SetSoftwareUpdateWindow(first);
    EXPECT_EQ(first.data(), privatePart.GetSoftwareUpdateWindow().data());
    privatePart.SetSoftwareUpdateWindow(second);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(second.data(), privatePart.GetSoftwareUpdateWindow().data());
    // Registering the same window again keeps it.
    privatePart.SetSoftwareUpdateWindow(second);
    EXPECT_FALSE(second.isNull());
    // Registering none still deletes the window held before; it is not a mere release of
    // ownership.
    privatePart.SetSoftwareUpdateWindow(nullptr);
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(privatePart.GetSoftwareUpdateWindow().isNull());
    // A window that goes by itself leaves no dangling pointer.
    auto* third = new QObject;
    privatePart.SetSoftwareUpdateWindow(third);
    // Deleted from outside while registered. The private part's own QPointer turns null, so the
    // following registration has nothing left to delete and does not delete the window twice.
    delete third;
    EXPECT_TRUE(privatePart.GetSoftwareUpdateWindow().isNull());
    privatePart.SetSoftwareUpdateWindow(nullptr);
}

TEST(NDControllerPrivate, KeptMessageBoxShowsInformationAndCloses)
{
    NDControllerPrivate privatePart;
    QWidget* seen = nullptr;
    bool okOnly = false;
    QString text;
    // Must be set up before ShowMessage, which blocks in exec(). The callback runs inside that
    // nested event loop, and its CloseMessage is what lets ShowMessage return.
    NDTestOnNextModal(
        [&](QWidget* modal)
        {
            seen = modal;
            okOnly = modal->findChild<QPushButton*>(QStringLiteral("okButton"))->isVisible() &&
                     !modal->findChild<QPushButton*>(QStringLiteral("acceptButton"))->isVisible() &&
                     !modal->findChild<QPushButton*>(QStringLiteral("declineButton"))->isVisible();
            text = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel"))->text();
            privatePart.RaiseMessageBox();
            privatePart.CloseMessage();
        });
    // The text holds backslash sequences as plain characters, while the label shows a real
    // carriage return and line feed. ShowMessage passes the text on unchanged, so the conversion
    // belongs to the message box.
    privatePart.ShowMessage(QStringLiteral("first\\r\\nsecond"));
    EXPECT_EQ(privatePart.messageBox.data(), seen);
    EXPECT_TRUE(okOnly);
    EXPECT_EQ(QStringLiteral("first\r\nsecond"), text);
    EXPECT_FALSE(privatePart.messageBox->isVisible());
    // Closing or raising a box that is not open does nothing.
    privatePart.CloseMessage();
    privatePart.RaiseMessageBox();
    EXPECT_FALSE(privatePart.messageBox->isVisible());
}

TEST(NDControllerPrivate, ReturnKeyGoesToTargetAndEnterToField)
{
    ReturnTarget target;
    NDLoginScreenReturnKeyHandler handler(&target);
    QLineEdit field;
    field.installEventFilter(&handler);
    QSignalSpy fieldReturn(&field, &QLineEdit::returnPressed);
    QSignalSpy handlerReturn(&handler, &NDLoginScreenReturnKeyHandler::ReturnKeyPressed);
    // Qt has separate codes for the main Return key and the keypad's Enter. The filter consumes
    // Return, so the field's own returnPressed stays at 0; Enter passes through and the field
    // emits it.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(1, target.pressed);
    EXPECT_EQ(1, handlerReturn.count());
    EXPECT_EQ(0, fieldReturn.count());
    QTest::keyClick(&field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(1, target.pressed);
    EXPECT_EQ(1, fieldReturn.count());
    QTest::keyClicks(&field, QStringLiteral("ab"));
    EXPECT_EQ(QStringLiteral("ab"), field.text());
}

TEST_F(NDControllerInstall, InstallRunsOnlyVerifiedFiles)
{
    const QString byEd = SignedInstaller("setup-ed.run", "ed25519");
    const QString byRsa = SignedInstaller("setup-rsa.run", "rsa");
    const QString changed = SignedInstaller("setup-changed.run", "ed25519");
    // Rewritten after signing: a signature file exists, but for the old content. This differs from
    // the next installer, which has none.
    ASSERT_TRUE(WriteFile(changed, "#!/bin/sh\necho something else\n"));
    const QString unsigned_ = Path("setup-unsigned.run");
    ASSERT_TRUE(WriteFile(unsigned_, "#!/bin/sh\n"));
    // Signed by the RSA key but checked against the Ed25519 key only.
    const QByteArray edOnly = ReadFile(Path("ed25519.pub"));

    SetVerifyInstallCert(true);
    const struct
    {
        QString file;
        QByteArray keys;
        bool verified;
    } cases[] = {
        {byEd, *publicKeys, true},
        {byRsa, *publicKeys, true},
        {changed, *publicKeys, false},
        {unsigned_, *publicKeys, false},
        {byEd, QByteArray(), false},
        {byRsa, edOnly, false},
        {Path("missing.run"), *publicKeys, false},
    };
    // With the check on, both flags go together: {true, true} for a verified file and {false,
    // false} for any other. Comparing the warning with !verified also proves that a verified file
    // logs none.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.toStdString());
        NDControllerPrivate privatePart(Path("nabro-updater.sh"), Keys(c.keys));
        NDTestLogCapture capture;
        const NDReturnSuccessAndContinue result = privatePart.Install(c.file);
        EXPECT_EQ(c.verified, result.success);
        EXPECT_EQ(c.verified, result.continueOn);
        EXPECT_EQ(!c.verified, NDTestLoggedStart(capture, ND_LOG_WARNING,
                                                 "Could not run setup (" + c.file.toStdString() +
                                                     "), as it is not signed"));
    }
    // Text around the blocks is ignored; a block that is no key is dropped.
    NDSignatureCertificateService commented(
        "The signing keys.\n" + *publicKeys +
        "-----BEGIN PUBLIC KEY-----\nbm8ga2V5\n-----END PUBLIC KEY-----\ntrailing text\n");
    // Three blocks go in and two count as keys, so one unusable block does not cost the good ones.
    EXPECT_EQ(2, commented.KeyCount());
    EXPECT_TRUE(commented.GetCertificates().isEmpty());
    // No service at all refuses too, and so do the keys built into this build (none in tests).
    NDControllerPrivate noService(Path("nabro-updater.sh"),
                                  [] { return QSharedPointer<NDCertificateService>(); });
    // Install treats a null service as status 1, the same as a failed verification.
    EXPECT_FALSE(noService.Install(byEd).success);
    NDControllerPrivate builtIn;
    EXPECT_FALSE(builtIn.Install(byEd).continueOn);

    // Without the check the signature still decides whether the file may run by itself; one
    // that does not verify is handed to the user, never run by itself.
    SetVerifyInstallCert(false);
    // With the check off continueOn is true in all three cases, and success alone tells them
    // apart. A caller that took continueOn as leave to run the file would start the changed one.
    for (const auto& [file, verified] :
         {std::pair{byEd, true}, std::pair{unsigned_, false}, std::pair{changed, false}})
    {
        SCOPED_TRACE(file.toStdString());
        NDControllerPrivate privatePart(Path("nabro-updater.sh"), Keys(*publicKeys));
        const NDReturnSuccessAndContinue result = privatePart.Install(file);
        EXPECT_EQ(verified, result.success);
        EXPECT_TRUE(result.continueOn);
    }
}

TEST_F(NDControllerInstall, UpdaterGetsScriptAndFileWithoutShell)
{
    const QString record = Path("argv.record");
    // A shell would split this name at the blank and the semicolon and run the touch command.
    // Passed through execv it stays one argument.
    const QString file = Path("set up; $(touch injected).run");
    ASSERT_TRUE(WriteFile(file, "x"));
    {
        const QString script = RecordingScript(record, 0);
        NDControllerPrivate privatePart(script, Keys(*publicKeys));
        EXPECT_TRUE(privatePart.RunUpdater(file));
        EXPECT_EQ(0, privatePart.updaterExitStatus);
        EXPECT_EQ(script.toUtf8() + '\0' + file.toUtf8() + '\0', ReadFile(record));
        // The child inherits the test's working directory, so a touch that ran would leave its
        // file there; the suite's folder is checked as well.
        EXPECT_FALSE(QFile::exists(QStringLiteral("injected")));
        EXPECT_FALSE(QFile::exists(Path("injected")));
    }
    {
        QFile::remove(record);
        NDControllerPrivate privatePart(RecordingScript(record, 3), Keys(*publicKeys));
        // The script did start, so nothing comes through the error pipe and no box opens. The
        // status 3 alone makes the result false.
        EXPECT_FALSE(privatePart.RunUpdater(file));
        EXPECT_EQ(3, privatePart.updaterExitStatus);
        EXPECT_TRUE(QFile::exists(record));
    }
}

TEST_F(NDControllerInstall, MissingUpdaterTellsUserToRunFileByHand)
{
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    // RunUpdater's text comes from the translation, placeholder for the path included. Without a
    // translator the bare key would be shown and the comparison below would fail.
    QCoreApplication::installTranslator(&english);
    const QString file = Path("setup.run");
    NDControllerPrivate privatePart(Path("no-such-updater.sh"), Keys(*publicKeys));
    QString shown;
    bool okOnly = false;
    NDTestOnNextModal(
        [&](QWidget* modal)
        {
            shown = modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel"))->text();
            auto* ok = modal->findChild<QPushButton*>(QStringLiteral("okButton"));
            okOnly = ok->isVisible() &&
                     !modal->findChild<QPushButton*>(QStringLiteral("acceptButton"))->isVisible();
            ok->click();
        });
    EXPECT_FALSE(privatePart.RunUpdater(file));
    QCoreApplication::removeTranslator(&english);
    // The child ended at once with 127; the parent told the user.
    EXPECT_EQ(127, privatePart.updaterExitStatus);
    // The 2 is ENOENT from execv for the missing script. The child sends errno through the pipe,
    // since its exit status 127 does not tell the reason.
    EXPECT_EQ(QStringLiteral("Please run the setup from\n(%1), error = 2").arg(file), shown);
    EXPECT_TRUE(okOnly);
}

// A download the user is told to run by hand stays in the private download folder after the
// private part (and with it the program) has ended; one the updater took leaves nothing behind.
TEST_F(NDControllerInstall, InstallerToRunByHandOutlivesTheProgram)
{
    for (const bool updaterMissing : {true, false})
    {
        SCOPED_TRACE(updaterMissing ? "updater missing" : "updater ran");
        QString folderPath;
        QString file;
        {
            const QString script = updaterMissing ? Path("no-such-updater.sh")
                                                  : RecordingScript(Path("kept.record"), 0);
            // The inner block ends the private part's life, and with it that of its QTemporaryDir,
            // so the checks after the block see what is left on disk.
            NDControllerPrivate privatePart(script, Keys(*publicKeys));
            folderPath = privatePart.DownloadFolder();
            ASSERT_FALSE(folderPath.isEmpty());
            // The path has to start with the download folder, because RunUpdater turns off the
            // folder's removal only for a file inside it.
            file = folderPath + QStringLiteral("/Mon_Dec_15_22_03_01_2025_setup.run");
            ASSERT_TRUE(WriteFile(file, "#!/bin/sh\n"));
            // Only a failed start opens a box, so the callback is registered for that case alone.
            if (updaterMissing)
                NDTestOnNextModal(
                    [&](QWidget* modal)
                    {
                        // What the box names is there while the user reads it.
                        EXPECT_TRUE(QFile::exists(file));
                        modal->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
                    });
            EXPECT_EQ(!updaterMissing, privatePart.RunUpdater(file));
        }
        EXPECT_EQ(updaterMissing, QFile::exists(file));
        EXPECT_EQ(updaterMissing, QFileInfo::exists(folderPath));
        if (updaterMissing)
        {
            // Automatic removal was turned off for this folder, so the test has to clear it away
            // itself.
            EXPECT_TRUE(QDir(folderPath).removeRecursively());
        }
    }
}

// The program's own updater script, where the program looks for it, at the controller's end after
// an accepted download: it runs the installer (a download without the execute bit), and its exit
// status is the installer's; a wrong path fails without running anything.
TEST_F(NDControllerInstall, TheProgramsUpdaterRunsTheAcceptedInstaller)
{
    const QString script = NDInstalledPath(QStringLiteral("nabro-updater.sh"));
    ASSERT_TRUE(QFileInfo(script).isExecutable()) << script.toStdString();
    const QString ran = Path("installer.ran");
    QFile::remove(ran);
    // Records its argument count and its own path, so the expected "0|path" shows that the updater
    // started this very file and passed it no parameters.
    const QString file = SignedInstaller(
        "Mon_Dec_15_22_03_01_2025_setup.run", "ed25519",
        "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$0\" > '" + ran.toUtf8() + "'\nexit 0\n");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    SetVerifyInstallCert(true);
    {
        // Held by a shared pointer beside the controller's own, so the exit status can still be
        // read after the controller has been deleted.
        auto privatePart = QSharedPointer<NDControllerPrivate>::create(script, Keys(*publicKeys));
        auto* controller = new NDController(nullptr, privatePart);
        // The test sets updateFile and installAccepted itself, in place of a real download; both
        // must be set before the controller is deleted, as its teardown goes by them.
        privatePart->updateFile = file;
        const NDReturnSuccessAndContinue accepted = privatePart->Install(file);
        ASSERT_TRUE(accepted.success && accepted.continueOn);
        privatePart->installAccepted = true;
        delete controller;
        EXPECT_EQ(0, privatePart->updaterExitStatus);
    }
    EXPECT_EQ("0|" + file.toUtf8(), ReadFile(ran));

    const QString failing = Path("failing-setup.run");
    ASSERT_TRUE(WriteFile(failing, "#!/bin/sh\nexit 5\n"));
    const struct
    {
        QString installer;
        bool success;
        int status;
    } cases[] = {
        {failing, false, 5},
        {Path("no-such-setup.run"), false, 2},
        {Path(""), false, 2},
        {QString(), false, 2},
    };
    // RunUpdater checks no signature, so the unsigned script runs and its 5 comes back. Path("")
    // names the folder and not a file. A null QString becomes an empty argument, so the script
    // still gets one parameter. The updater itself starts in each case, so no box opens.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.installer.toStdString());
        NDControllerPrivate privatePart(script, Keys(*publicKeys));
        EXPECT_EQ(c.success, privatePart.RunUpdater(c.installer));
        EXPECT_EQ(c.status, privatePart.updaterExitStatus);
    }
}

TEST_F(NDControllerInstall, TeardownRunsUpdaterOnlyForFileThatStillVerifies)
{
    const QString record = Path("teardown.record");
    // A run needs both an earlier acceptance and a signature that still fits at teardown. The
    // third case has a good signature but no acceptance. The last has the check off, where Install
    // answers {false, true}: continueOn alone must not start the updater.
    const struct
    {
        const char* name;
        bool accepted;
        bool changeAfterAcceptance;
        bool verifyOn;
        bool runs;
    } cases[] = {
        {"teardown-good.run", true, false, true, true},
        {"teardown-changed.run", true, true, true, false},
        {"teardown-not-accepted.run", false, false, true, false},
        {"teardown-check-off.run", true, false, false, true},
        {"teardown-check-off-changed.run", true, true, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The record's existence is the evidence of a run, so one left by the case before would
        // count as a false run.
        QFile::remove(record);
        const QString file = SignedInstaller(c.name, "ed25519");
        const QString script = RecordingScript(record, 0);
        // Acceptance takes place with the check on in every case; the case's own setting comes
        // into force just before teardown.
        SetVerifyInstallCert(true);
        auto privatePart = QSharedPointer<NDControllerPrivate>::create(script, Keys(*publicKeys));
        auto* controller = new NDController(nullptr, privatePart);
        privatePart->updateFile = file;
        if (c.accepted)
        {
            const NDReturnSuccessAndContinue accepted = privatePart->Install(file);
            ASSERT_TRUE(accepted.success && accepted.continueOn);
            privatePart->installAccepted = true;
        }
        if (c.changeAfterAcceptance)
        {
            // Changes only the installer; its signature file stays as it was, so the second
            // verification fails.
            ASSERT_TRUE(WriteFile(file, "#!/bin/sh\necho replaced\n"));
        }
        SetVerifyInstallCert(c.verifyOn);
        // Starts after the acceptance, so a warning found in it comes from the teardown's own
        // check.
        NDTestLogCapture capture;
        delete controller;
        EXPECT_EQ(c.runs, QFile::exists(record));
        if (c.runs)
        {
            EXPECT_EQ(script.toUtf8() + '\0' + file.toUtf8() + '\0', ReadFile(record));
        }
        if (c.changeAfterAcceptance)
        {
            // The same warning as Install logs for a refused file, expected with the check on and
            // off alike, because the signature is looked at in both settings.
            EXPECT_TRUE(NDTestLoggedStart(
                capture, ND_LOG_WARNING,
                "Could not run setup (" + file.toStdString() + "), as it is not signed"));
        }
    }
}

#include "NDControllerPrivate_test.moc"
