/*
 * Applies a branding file to the program and answers its questions about features, sign-in and
 * logos. Customize() turns each line of the file into a feature mask and a web folder, stores the
 * mask and queues five logo downloads per line. It then waits in a nested event loop until an
 * outcome slot or the timer emits Complete(), and the flags those slots set decide whether the
 * file is deleted or kept for another run. The static queries read either process-wide atomics,
 * several of which the constructor loads from the settings, or the settings store itself.
 */
#include "NDCustomizationManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>

#include "NDBrandedText.h"
#include "NDDownloadManager.h"
#include "NDLog.h"
#include "NDSettings.h"
#include "NDUserDirectories.h"

#define ND_CM_LOG(level, text) NDLog(__FILE__, __LINE__, Q_FUNC_INFO, level, text)

namespace
{
// The brandable logos; the index is what GetImagePath takes.
const char* const kLogoNames[5] = {"logoImage.png", "logo80x80.png", "logo40x40.png",
                                   "logo32x32.png", "aboutLogo80x80.png"};
// 15 is 1+2+4+8, so the chat bit 8 tested below is on by default.
constexpr int kDefaultFeatures = 15;
// Compared as a whole number, not tested as bits: feature 50 is on whatever the mask holds.
constexpr int kAlwaysEnabledFeature = 50;
constexpr int kMaxFailedRuns = 10;

// The live mask. Its stored copy is the "Features" setting, and StoreEnabledFeatures() changes
// both.
std::atomic<int> g_enabledFeatures{kDefaultFeatures};
// Written on the client bridge's thread, read anywhere.
std::atomic<bool> g_privateChatForPortal{true};
std::atomic<bool> g_groupChatForPortal{true};
std::atomic<bool> g_16TilesForPortal{false};
std::atomic<bool> g_scheduledRoomForPortal{false};
std::atomic<bool> g_feature6ForPortal{false};
std::atomic<bool> g_changePasswordHtmlForPortal{false};
// Read once at construction.
std::atomic<int> g_maxSearchResults{100};
std::atomic<bool> g_verifyInstallCert{false};
std::atomic<bool> g_multiShareOn{false};

// Guards the pointer g_topWindow. A new window is filled in before it is swapped in under this
// lock, so a reader gets the earlier window or the new one, not a half-set one.
std::mutex g_topWindowMutex;
NDTopScreenWindowPtr g_topWindow(new NDTopScreenWindow);

void Debug(const QString& text)
{
    ND_CM_LOG(ND_LOG_DEBUG, text);
}

// The settings the static queries read, logged on every read and never cached.
int ReadLoggedInt(const char* group, const char* key, int absent, const QString& absentLine,
                  const char* presentLine)
{
    // The absent default covers a missing key only. A stored text that is no number becomes 0
    // through toInt(), so "abc" for the upgrade check switches it off although its default is 1.
    const QVariant value = NDSettingsRead(QLatin1String(group), QLatin1String(key));
    if (!value.isValid())
    {
        Debug(absentLine);
        return absent;
    }
    Debug(QString::fromLatin1(presentLine).arg(value.toInt()));
    return value.toInt();
}

int ReadValueHideLoginWindow()
{
    return ReadLoggedInt("external", "HideLoginWindow", 0,
                         QStringLiteral("Cant read HideLoginWindow"),
                         "ReadValueHideLoginWindow = (%1)");
}

int ReadValueEnableCheckForUpgrades()
{
    return ReadLoggedInt(
        "general", "Enable Check For Upgrades", 1,
        QStringLiteral("Cant read Enable Check For Upgrades. By default this will be enabled."),
        "ReadValueEnableCheckForUpgrades = (%1)");
}

int ReadValueEnableUsernameEditLock()
{
    return ReadLoggedInt(
        "general", "Enable UsernameEdit Lock", 0,
        QStringLiteral("Cant read Enable UsernameEdit Lock. By default this will be disabled."),
        "ReadValueEnableUsernameEditLock = (%1)");
}

QString ReadValueAuthenticationMethod()
{
    const QVariant value =
        NDSettingsRead(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"));
    if (!value.isValid())
    {
        Debug(QStringLiteral("Cant read authentication method"));
        // The empty text matches neither spelling that IsSamlAuthentication() accepts, so a
        // missing setting means no SAML.
        return QString();
    }
    Debug(QStringLiteral("ReadValueAuthenticationMethod = (%1)").arg(value.toString()));
    return value.toString();
}

QString ReadValueAuthenticationURL()
{
    const QVariant value =
        NDSettingsRead(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"));
    if (!value.isValid())
    {
        Debug(QStringLiteral("Cant read authentication URL"));
        return QString();
    }
    Debug(QStringLiteral("ReadValueAuthenticationURL = (%1)").arg(value.toString()));
    return value.toString();
}

bool ReadValueEnableStartShare()
{
    const QVariant value =
        NDSettingsRead(QStringLiteral("external"), QStringLiteral("EnableStartShare"));
    if (!value.isValid())
    {
        Debug(QStringLiteral("Cant read EnableStartShare. By default this will be enabled."));
        return true;
    }
    Debug(QStringLiteral("ReadValueEnableStartShare = (%1)").arg(value.toBool() ? 1 : 0));
    // For stored text, toBool() takes "0", "false" and the empty text as off and anything else as
    // on.
    return value.toBool();
}

// Reads back what StoreEnabledFeatures() wrote, so the mask from a branding file stays in force at
// later starts, after the file itself has been deleted.
int ReadStoredEnabledFeatures()
{
    const QVariant value = NDSettingsRead(QStringLiteral("general"), QStringLiteral("Features"));
    if (!value.isValid())
    {
        Debug(QStringLiteral("Cant read StoredEnabledFeatures"));
        return kDefaultFeatures;
    }
    Debug(QStringLiteral("ReadStoredEnabledFeatures = (%1)").arg(value.toInt()));
    return value.toInt();
}

// Updates the live mask and the stored one together: queries see the change at once, and the next
// manager's constructor finds it in the settings.
void StoreEnabledFeatures(int mask)
{
    g_enabledFeatures.store(mask);
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Features"), mask);
}

// A branding record: the feature mask and the logos' web folder.
struct BrandingRecord
{
    // Stays at the default when the payload has no usable "O" field.
    int mask = kDefaultFeatures;
    QString address;
};

// The payload of a line: the token after the first "BRND" token; empty when there is none.
QString ExtractPayload(const QString& line)
{
    // Underscore, dot, space and slash all separate. "setup_BRND_4F3D.exe" splits into setup,
    // BRND, 4F3D and exe, and the payload is 4F3D.
    static const QRegularExpression separators(QStringLiteral("(\\_|\\.|\\ |\\/)"));
    const QStringList tokens = line.split(separators, Qt::KeepEmptyParts);
    if (tokens.size() < 2)
        return QString();
    // The marker must be a whole token in capitals. Since empty parts are kept, "BRND__4F3D" has
    // an empty token right after the marker and so counts as having no payload.
    const qsizetype marker = tokens.indexOf(QStringLiteral("BRND"));
    if (marker < 0 || marker + 1 >= tokens.size())
        return QString();
    return tokens[marker + 1];
}

// The value of a hex digit in either case, or -1 for any other character, which DecodePayload()
// turns into an end of text.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads the payload as pairs of hex digits that spell UTF-8 text of the form O=mask|U=address. For
// example 4F3D377C553D68 is "O=7|U=h", giving mask 7 and address "h". Whatever is missing keeps
// the record's defaults.
BrandingRecord DecodePayload(const QString& payload)
{
    QByteArray bytes;
    // The bound i + 1 keeps the pair inside the text; an odd last digit is dropped.
    for (qsizetype i = 0; i + 1 < payload.size(); i += 2)
    {
        const int high = HexDigit(payload[i]);
        const int low = HexDigit(payload[i + 1]);
        // '4' and 'F' give 4 << 4 | 15 = 79, the letter O. A pair with a character that is no hex
        // digit becomes a zero byte, and the text is cut there.
        bytes.append(high < 0 || low < 0 ? '\0' : static_cast<char>(high << 4 | low));
    }
    const qsizetype end = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);

    BrandingRecord record;
    // At least one '|' is required: "O=7" alone leaves the default record, while "O=7|" has two
    // fields and gives mask 7 with an empty address.
    const QStringList fields = text.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (fields.size() < 2)
        return record;
    bool haveMask = false, haveAddress = false;
    for (const QString& field : fields)
    {
        const QStringList pieces = field.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (pieces.size() < 2)
            continue;
        // The first field of each kind wins; later ones with the same letter are ignored, as are
        // unknown letters.
        if (!haveMask && pieces[0] == QLatin1String("O"))
        {
            // Text that is no number gives 0, which turns off every feature that is tested by bit.
            record.mask = pieces[1].toInt();
            haveMask = true;
        }
        else if (!haveAddress && pieces[0] == QLatin1String("U"))
        {
            record.address = pieces[1];
            haveAddress = true;
        }
    }
    return record;
}
}  // namespace

// The manager's state and the steps of one run. The event loop and the timer belong to the thread
// that constructs the manager, and a QTimer can only be started from its own thread, so
// Customize() has to run there.
class NDCustomizationManagerPrivate
{
public:
    explicit NDCustomizationManagerPrivate(NDCustomizationManager* owner)
        : q(owner), eventLoop(new QEventLoop), networkTimer(new QTimer)
    {
    }

    void ConsumeOneTimeSettings();
    void DeleteCustomizationFile();
    void DeleteCustomizationFile(QFile& file);
    void CleanResourceFolder();
    void UpdateFailedCustomizations();

    NDCustomizationManager* q;
    QSharedPointer<QEventLoop> eventLoop;
    QSharedPointer<QTimer> networkTimer;
    QString customizationFilePath;
    // Cleared before each download. When true, UpdateFailedCustomizations() counts the run instead
    // of deleting the branding file straight away.
    bool downloadFailed = false;
    // Set by the three outcome slots; a wait that ends without one (the program quitting) failed.
    bool outcomeSeen = false;

    // The path for the next run. Customize() copies it to customizationFilePath, which the delete
    // functions and log lines work with.
    QString brandingFilePath;
    int networkTimerInterval = 60000;
    NDCustomizationManager::OneTimeSettingsConsumer oneTimeConsumer;
    // Null until StartInThread(); the destructor stops and deletes it.
    QThread* worker = nullptr;
};

// Reads two settings kept outside the named groups, removes them so that the next start does not
// apply them again, and passes them to the consumer.
void NDCustomizationManagerPrivate::ConsumeOneTimeSettings()
{
    // Without anyone to apply them the settings stay for a start that has one.
    const bool consume = static_cast<bool>(oneTimeConsumer);
    bool disableAutoStart = false;
    const QVariant autoStart = NDSettingsRead(QString(), QStringLiteral("EnableNabroAutoStart"));
    if (autoStart.isValid())
    {
        ND_CM_LOG(ND_LOG_INFO, QStringLiteral("ReadContinueRunOnStartup finds a value"));
        // Only a false value asks for something and is removed; a true one stays stored and leaves
        // disableAutoStart false.
        if (!autoStart.toBool())
        {
            ND_CM_LOG(
                ND_LOG_INFO,
                QStringLiteral("ReadContinueRunOnStartup finds we need to remove the setting"));
            disableAutoStart = true;
            if (consume)
                NDSettings()->remove(QStringLiteral("EnableNabroAutoStart"));
        }
    }
    QString password;
    const QVariant stored = NDSettingsRead(QString(), QStringLiteral("Temp WBPP"));
    if (!stored.isValid())
    {
        Debug(QStringLiteral("Cant read temp web proxy password"));
    }
    else
    {
        // The value itself never reaches a log.
        Debug(QStringLiteral("ReadValueWebProxyPassword finds a value"));
        password = stored.toString();
        if (!password.isEmpty() && consume)
        {
            NDSettings()->remove(QStringLiteral("Temp WBPP"));
            // Out of the file now, not whenever the store next writes.
            NDSettings()->sync();
        }
    }
    // Called on every run that has a consumer, with false and an empty password when nothing was
    // stored.
    if (consume)
        oneTimeConsumer(disableAutoStart, password);
}

void NDCustomizationManagerPrivate::DeleteCustomizationFile()
{
    Debug(QStringLiteral("Customization file (%1) being deleted").arg(customizationFilePath));
    if (!QFile::remove(customizationFilePath))
        ND_CM_LOG(ND_LOG_WARNING, QStringLiteral("Customization file (%1) could not be deleted")
                                      .arg(customizationFilePath));
    else
        Debug(QStringLiteral("Customization file (%1) deleted").arg(customizationFilePath));
    // The count belongs to the file being dropped. Starting again at 0 gives the next branding
    // file its full number of tries.
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("failedCustomizations"), 0);
}

void NDCustomizationManagerPrivate::DeleteCustomizationFile(QFile& file)
{
    file.close();
    DeleteCustomizationFile();
}

// Removes the five known logos and leaves the folder and any other content. GetImagePath() then
// falls back to the built-in images. A logo that cannot be removed is logged and the rest are
// still tried.
void NDCustomizationManagerPrivate::CleanResourceFolder()
{
    if (!NDCustomizationManager::IsResourcesFolderPresent())
        return;
    QString folder = NDCustomizationManager::GetResourcesFolder(false);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    for (const char* name : kLogoNames)
    {
        const QString path = folder + QLatin1String(name);
        if (!QFile::remove(path))
            ND_CM_LOG(ND_LOG_WARNING, QStringLiteral("File (%1) could not be deleted").arg(path));
        else
            Debug(QStringLiteral("File (%1) deleted").arg(path));
    }
}

// Ends a run after the wait. A success deletes the branding file; a failure keeps it for another
// start until the limit is passed.
void NDCustomizationManagerPrivate::UpdateFailedCustomizations()
{
    if (downloadFailed)
    {
        const QVariant stored =
            NDSettingsRead(QStringLiteral("general"), QStringLiteral("failedCustomizations"));
        // A missing count is taken as no earlier failure, so the first failed run stores 1.
        int earlier = 0;
        if (!stored.isValid())
        {
            ND_CM_LOG(ND_LOG_WARNING,
                      QStringLiteral("Weird but failed customization value in settings is stored "
                                     "very weirdly or not present"));
        }
        else
        {
            earlier = stored.toInt();
            Debug(QStringLiteral("Customizing has failed (%1) times").arg(earlier));
        }
        // With 9 stored, this run stores 10 and keeps the file. With 10 stored, 11 exceeds the
        // limit, so the eleventh failure in a row falls through to the delete, which also resets
        // the count.
        if (earlier + 1 <= kMaxFailedRuns)
        {
            NDSettingsWrite(QStringLiteral("general"), QStringLiteral("failedCustomizations"),
                            earlier + 1);
            return;
        }
    }
    DeleteCustomizationFile();
}

NDCustomizationManager::NDCustomizationManager(QObject* parent)
    : QObject(parent), d(new NDCustomizationManagerPrivate(this))
{
    d->brandingFilePath = QCoreApplication::applicationDirPath() + QStringLiteral("/branding.txt");
    // Has to come from the settings: without a branding file Customize() leaves the mask alone,
    // and this value is the one in force.
    g_enabledFeatures.store(ReadStoredEnabledFeatures());
    g_privateChatForPortal.store(true);
    g_groupChatForPortal.store(true);
    g_16TilesForPortal.store(false);
    g_feature6ForPortal.store(false);
    g_scheduledRoomForPortal.store(false);
    const QVariant maxResults =
        NDSettingsRead(QStringLiteral("general"), QStringLiteral("MaxSearchResults"));
    // Absence is tested by itself because toInt() would turn a missing value into 0 instead of
    // 100.
    g_maxSearchResults.store(maxResults.isValid() ? maxResults.toInt() : 100);
    // A missing setting gives an invalid QVariant, whose toBool() is false, so this and
    // multi-share are off unless stored.
    g_verifyInstallCert.store(
        NDSettingsRead(QStringLiteral("general"), QStringLiteral("VerifyInstallCert")).toBool());
    g_multiShareOn.store(
        NDSettingsRead(QStringLiteral("general"), QStringLiteral("IsMultiShareOn")).toBool());
    // Starts with a blank window, so one set under an earlier manager does not carry over.
    std::lock_guard lock(g_topWindowMutex);
    g_topWindow = NDTopScreenWindowPtr(new NDTopScreenWindow);
}

NDCustomizationManager::~NDCustomizationManager()
{
    if (d->worker != nullptr)
    {
        // The order matters: destroying a QThread that still runs aborts the program, so its loop
        // is told to quit and waited for before the delete.
        d->worker->quit();
        d->worker->wait();
        delete d->worker;
    }
}

void NDCustomizationManager::SetBrandingFilePath(const QString& path)
{
    d->brandingFilePath = path;
}

void NDCustomizationManager::SetNetworkTimerInterval(int milliseconds)
{
    // Takes effect at the next wait, since Customize() sets the timer's interval just before
    // starting it.
    d->networkTimerInterval = milliseconds;
}

// To be set before the run begins: ConsumeOneTimeSettings() is the first step of Customize() and
// looks at the consumer only then.
void NDCustomizationManager::SetOneTimeSettingsConsumer(OneTimeSettingsConsumer consumer)
{
    d->oneTimeConsumer = std::move(consumer);
}

// Meant for one call per manager, since the destructor ends and deletes only the worker held in d.
bool NDCustomizationManager::StartInThread()
{
    // The manager stays on the GUI thread (it has a parent, which moveToThread refuses): the
    // thread only turns start() into a queued call that runs once the GUI event loop does.
    d->worker = new QThread;
    connect(d->worker, &QThread::started, this, &NDCustomizationManager::start);
    connect(this, &NDCustomizationManager::finished, d->worker, &QThread::quit);
    d->worker->start(QThread::InheritPriority);
    return true;
}

// The result of Customize() is not used, so the closing log line also follows a run that returned
// false.
void NDCustomizationManager::start()
{
    Customize();
    Debug(QStringLiteral("Customization complete"));
}

// Returns true when there was nothing to fetch or the wait has ended, even if the download failed;
// that outcome shows only in the failure count. It returns false for an unreadable file, a missing
// folder, a malformed line or a record without an address.
bool NDCustomizationManager::Customize()
{
    ND_CM_LOG(ND_LOG_INFO, QStringLiteral("ConsumeOneTimeSettings"));
    d->ConsumeOneTimeSettings();
    ND_CM_LOG(ND_LOG_INFO,
              QStringLiteral("Current enabledFeatures = (%1)").arg(g_enabledFeatures.load()));

    d->customizationFilePath = d->brandingFilePath;
    if (!QFileInfo::exists(d->customizationFilePath))
    {
        Debug(QStringLiteral("Nothing to customize - not present - %1")
                  .arg(d->customizationFilePath));
        // The mask stored by an earlier run stays in force.
        return true;
    }
    Debug(QStringLiteral("Customizing from (%1)").arg(d->customizationFilePath));
    QFile file(d->customizationFilePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        ND_CM_LOG(ND_LOG_WARNING,
                  QStringLiteral("Error reading from (%1)").arg(d->customizationFilePath));
        return false;
    }
    // Set before any line is read, so a file without lines, or one whose first line is malformed,
    // leaves the default mask and not that of an earlier branding.
    StoreEnabledFeatures(kDefaultFeatures);
    ND_CM_LOG(ND_LOG_INFO,
              QStringLiteral("Customization : Default value (%1)").arg(kDefaultFeatures));

    // Both live on this stack frame, which stays in place during the nested event loop further
    // down, so they last as long as the wait.
    NDDownloadManager downloads;
    NDDownloadManagerRequest request;
    const QString folder = GetResourcesFolder(true);
    downloads.SetDownloadFolder(folder);
    // GetResourcesFolder(true) does not report a failed creation, so the result is checked here.
    // The branding file stays and the failure count is untouched.
    if (!QFileInfo(folder).isDir())
    {
        ND_CM_LOG(ND_LOG_WARNING, QStringLiteral("Download location not found (%1)").arg(folder));
        return false;
    }

    QTextStream lines(&file);
    // Each line stores its mask over the one before, so the last line's mask remains, while the
    // logos add up: two lines with addresses request ten files.
    while (!lines.atEnd())
    {
        const QString payload = ExtractPayload(lines.readLine());
        // One bad line, a blank one included, ends the run: the file is deleted and no logo is
        // fetched, not even those queued by earlier lines. Masks already stored remain.
        if (payload.isEmpty())
        {
            ND_CM_LOG(ND_LOG_WARNING, QStringLiteral("Custom content format incorrect (%1)")
                                          .arg(d->customizationFilePath));
            d->DeleteCustomizationFile(file);
            return false;
        }
        const BrandingRecord record = DecodePayload(payload);
        StoreEnabledFeatures(record.mask);
        ND_CM_LOG(ND_LOG_INFO,
                  QStringLiteral("Customization : Enabling features (%1)").arg(record.mask));
        // A record such as "O=7|" sets the mask and takes the downloaded logos away. The return
        // value is false although the mask was applied.
        if (record.address.isEmpty())
        {
            ND_CM_LOG(ND_LOG_INFO,
                      QStringLiteral("Since Url is empty - we want to clear the existing resources "
                                     "(%1)")
                          .arg(d->customizationFilePath));
            d->DeleteCustomizationFile(file);
            d->CleanResourceFolder();
            return false;
        }
        QString base = record.address;
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        for (const char* name : kLogoNames)
        {
            const QString url = base + QLatin1String(name);
            request.AddFile(url);
            Debug(QStringLiteral("Customization LOGO (%1)").arg(url));
        }
    }
    file.close();

    // A file without lines has nothing to fetch: waiting for the timer would only count a
    // failure against it.
    if (request.files.isEmpty())
    {
        d->DeleteCustomizationFile();
        return true;
    }

    // These two connections need no disconnect, because they end when the local download manager
    // is destroyed.
    connect(&downloads, &NDDownloadManager::DownloadComplete, this,
            &NDCustomizationManager::OnDownloadComplete);
    connect(&downloads, &NDDownloadManager::DownloadIncomplete, this,
            &NDCustomizationManager::OnDownloadError);
    // Kept in a handle because both ends outlive this call; without the disconnect after the wait
    // a second run would connect them again.
    const QMetaObject::Connection quit =
        connect(this, &NDCustomizationManager::Complete, d->eventLoop.data(), &QEventLoop::quit);
    // Both flags still hold the last run's outcome. They are cleared before Download(), since
    // clearing them later could wipe out a result already reported.
    d->downloadFailed = false;
    d->outcomeSeen = false;
    downloads.Download(request);

    // The limit covers the whole batch: it is not restarted here as single logos arrive. The
    // preset 60000 ms allows one minute for all of them.
    d->networkTimer->setInterval(d->networkTimerInterval);
    d->networkTimer->setSingleShot(false);
    const QMetaObject::Connection timeout = connect(d->networkTimer.data(), &QTimer::timeout, this,
                                                    &NDCustomizationManager::OnNetworkTimout);
    d->networkTimer->start();
    // Blocks this function but goes on delivering events, among them the download's signals and
    // the timeout. Other slots on this thread can therefore run before Customize() returns.
    d->eventLoop->exec();

    d->networkTimer->stop();
    disconnect(timeout);
    disconnect(quit);
    if (!d->outcomeSeen)
        d->downloadFailed = true;
    // Needs the final value of downloadFailed, so it comes after the check for a wait that ended
    // without an outcome.
    d->UpdateFailedCustomizations();
    Debug(QStringLiteral("Customization of logo complete"));
    return true;
}

// Leaves downloadFailed false, as Customize() set it, so the branding file is deleted after the
// wait.
void NDCustomizationManager::OnDownloadComplete(NDDownloadManagerRequest* /*request*/)
{
    d->outcomeSeen = true;
    Debug(QStringLiteral("Download complete with success"));
    emit Complete();
}

// Marks the whole run as failed, so the branding file is kept for another start while the limit
// allows.
void NDCustomizationManager::OnDownloadError(NDDownloadManagerRequest* /*request*/)
{
    d->outcomeSeen = true;
    d->downloadFailed = true;
    ND_CM_LOG(ND_LOG_WARNING, QStringLiteral("Customization of logos complete but with errors"));
    emit Complete();
}

void NDCustomizationManager::OnNetworkTimout()
{
    d->outcomeSeen = true;
    d->downloadFailed = true;
    ND_CM_LOG(ND_LOG_WARNING,
              QStringLiteral("Customization of logos incomplete as network timed out"));
    emit Complete();
}

bool NDCustomizationManager::IsFeatureEnabled(NDFeature feature)
{
    // One shared bit is enough. Feature 8 with mask 15 gives 8, so it is on; with mask 7 it gives
    // 0, so it is off.
    return feature == kAlwaysEnabledFeature || (feature & g_enabledFeatures.load()) != 0;
}

bool NDCustomizationManager::IsLoginWindowHidden()
{
    return ReadValueHideLoginWindow() != 0;
}

bool NDCustomizationManager::IsSamlAuthentication()
{
    const QString method = ReadValueAuthenticationMethod();
    // Only these two spellings count; "Saml" does not.
    return method == QLatin1String("SAML") || method == QLatin1String("saml");
}

bool NDCustomizationManager::IsCheckForUpgradesEnabled()
{
    return ReadValueEnableCheckForUpgrades() != 0;
}

bool NDCustomizationManager::IsUsernameEditLockEnabled()
{
    return ReadValueEnableUsernameEditLock() != 0;
}

QSharedPointer<QString> NDCustomizationManager::GetSamlUrl(NDCustomizationManagerDefs::SamlUrl page)
{
    const QString address = ReadValueAuthenticationURL();
    // The logout path brings its own slash, so the address is expected without one at its end. Any
    // other page gets the bare address.
    if (page == NDCustomizationManagerDefs::SamlLogout)
        return QSharedPointer<QString>(new QString(QStringLiteral("%1/saml/logout").arg(address)));
    return QSharedPointer<QString>(new QString(address));
}

bool NDCustomizationManager::IsPrivateChatEnabled()
{
    // Private and public chat share mask bit 8 but have separate portal switches. With mask 7 both
    // are off whatever the portal says.
    return g_privateChatForPortal.load() && IsFeatureEnabled(8);
}

bool NDCustomizationManager::IsPublicChatEnabled()
{
    return g_groupChatForPortal.load() && IsFeatureEnabled(8);
}

void NDCustomizationManager::SetPrivateChatEnabledForPortal(bool enabled)
{
    g_privateChatForPortal.store(enabled);
}

void NDCustomizationManager::SetPublicChatEnabledForPortal(bool enabled)
{
    g_groupChatForPortal.store(enabled);
}

bool NDCustomizationManager::IsStartShareEnabled()
{
    return ReadValueEnableStartShare();
}

void NDCustomizationManager::Set16TilesEnabledForPortal(bool enabled)
{
    g_16TilesForPortal.store(enabled);
    ND_CM_LOG(ND_LOG_INFO, QStringLiteral("Set16TilesEnabledForPortal =%1").arg(enabled ? 1 : 0));
}

bool NDCustomizationManager::Is16TilesEnabledForPortal()
{
    // Unlike the chat queries, this depends on the portal's switch alone; the branding mask plays
    // no part.
    return g_16TilesForPortal.load();
}

void NDCustomizationManager::SetScheduledRoomEnabledForPortal(bool enabled)
{
    g_scheduledRoomForPortal.store(enabled);
    ND_CM_LOG(ND_LOG_INFO,
              QStringLiteral("SetScheduledRoomEnabledForPortal =%1").arg(enabled ? 1 : 0));
}

bool NDCustomizationManager::IsScheduledRoomEnabledForPortal()
{
    return g_scheduledRoomForPortal.load();
}

void NDCustomizationManager::SetPortalFeature6EnabledForPortal(bool enabled)
{
    g_feature6ForPortal.store(enabled);
}

bool NDCustomizationManager::IsPortalFeature6Enabled()
{
    return g_feature6ForPortal.load();
}

void NDCustomizationManager::SetChangePasswordHtmlEnabledForPortal(bool enabled)
{
    g_changePasswordHtmlForPortal.store(enabled);
}

bool NDCustomizationManager::IsChangePasswordHtmlEnabledForPortal()
{
    return g_changePasswordHtmlForPortal.load();
}

QSharedPointer<QString> NDCustomizationManager::GetProductNameWithTrademark()
{
    QString name = QStringLiteral("NabroDesktop") + QChar(0x2122);
    // A label the environment gives after the name, so that every window title carries it:
    // tools/try names there the devices' test picture and tone a program runs with, so nobody
    // takes them for a camera and a microphone. At most one line of 80 characters.
    const QString label = qEnvironmentVariable("NABRODESKTOP_TITLE_LABEL")
                              .section(QLatin1Char('\n'), 0, 0)
                              .trimmed()
                              .left(80);
    // A label of spaces only is empty after trimming and adds no brackets; "Test" adds " (Test)"
    // after the trademark sign.
    if (!label.isEmpty())
        name += QStringLiteral(" (") + label + QLatin1Char(')');
    return QSharedPointer<QString>(new QString(name));
}

int NDCustomizationManager::GetMaxSearchResults()
{
    // Loaded by the constructor, so a changed setting shows only once a new manager is made.
    return g_maxSearchResults.load();
}

QString NDCustomizationManager::GetText(const char* key)
{
    return NDBrandedText(key);
}

bool NDCustomizationManager::GetVerifyInstallCert()
{
    return g_verifyInstallCert.load();
}

bool NDCustomizationManager::IsMultiShareOn()
{
    return g_multiShareOn.load();
}

void NDCustomizationManager::SetMultiShareOn(bool on)
{
    // Stored as 1 or 0, which the constructor's toBool() reads back at the next start.
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("IsMultiShareOn"), on ? 1 : 0);
    g_multiShareOn.store(on);
}

QString NDCustomizationManager::GetResourcesFolder(bool create)
{
    QString dataHome = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // An unset and an empty variable are treated alike. With HOME=/h the base becomes
    // /h/.local/share.
    if (dataHome.isEmpty())
        dataHome = QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/.local/share");
    // cleanPath() strips a trailing slash from the base, so the suffix has to begin with its own.
    QString folder = QDir::cleanPath(dataHome) + *NDUserDirectories::GetResourcesDirectorySuffix();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    // mkpath() also creates missing parents. Its result is dropped, so a caller that needs the
    // folder has to check for it.
    if (create && !QFileInfo::exists(folder))
        QDir().mkpath(folder);
    return folder;
}

bool NDCustomizationManager::IsResourcesFolderPresent()
{
    // A plain file at that path counts as no folder.
    return QFileInfo(GetResourcesFolder(false)).isDir();
}

QSharedPointer<QString> NDCustomizationManager::GetImagePath(int index)
{
    // An index outside 0 to 4 gives an empty text, not a null pointer.
    if (index < 0 || index >= 5)
        return QSharedPointer<QString>(new QString);
    const QString name = QLatin1String(kLogoNames[index]);
    QString path = QStringLiteral(":images/") + name;
    const QString folder = GetResourcesFolder(false);
    // A downloaded logo takes precedence over the built-in one. The disk is checked at each call,
    // so new or deleted logos count without a restart. Index 3 gives ":images/logo32x32.png" when
    // no such file is in the folder.
    if (QFileInfo::exists(folder + QLatin1Char('/') + name))
    {
        path = folder + QLatin1Char('/') + name;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return QSharedPointer<QString>(new QString(path));
}

// Takes "title;id", so "Editor;42" gives the title Editor and window 42. Blank text, or text
// without a semicolon, leaves the current window as it is.
void NDCustomizationManager::SetHardCodedTopWindow(QString text)
{
    if (text.trimmed().isEmpty())
        return;
    const QStringList pieces = text.split(QLatin1Char(';'));
    if (pieces.size() < 2)
        return;
    NDTopScreenWindowPtr window(new NDTopScreenWindow);
    window->title = pieces[0];
    bool number = false;
    const qulonglong id = pieces[1].toULongLong(&number, 10);
    // An id that is not a plain decimal number becomes 0 and the title is still used:
    // "Editor;0x2a" gives window 0.
    window->windowId = number ? id : 0;
    std::lock_guard lock(g_topWindowMutex);
    g_topWindow = window;
}

NDTopScreenWindowPtr NDCustomizationManager::GetHardCodedTopWindow()
{
    // The lock covers copying the pointer, not the caller's later use of the window. The pointer
    // is never null, since each assignment stores a newly made window.
    std::lock_guard lock(g_topWindowMutex);
    return g_topWindow;
}
