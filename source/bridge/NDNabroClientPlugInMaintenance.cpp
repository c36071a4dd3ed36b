// The bridge's maintenance roads: the software update (version check, download and its progress,
// cancel), the web-proxy credentials, the log filter and the library's statistics and audio debug
// windows. Everything runs on the bridge thread.
//
// Passwords: the web-proxy password goes to the library as UTF-8 and never comes back to a
// window; a read answers the unchanged-password marker, and a set that carries the marker keeps
// the stored password. Neither the user name nor the password reaches the log.

#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseAudioDebug.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseWebProxy.h"
#include "NabroClientConfigurationRecord.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientPortalRequestRecords.h"

namespace
{
// The record of NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD.
struct NDMaintenanceWebProxyRecord
{
    uint8_t save;  // 1: the library keeps the credentials in its configuration
    // Names and passwords are cut to 63 bytes of UTF-8, which leaves the last byte for the NUL.
    char userName[64];
    char password[64];
};
// 1 + 64 + 64 bytes; with nothing but byte-sized members there is no padding.
static_assert(sizeof(NDMaintenanceWebProxyRecord) == 129);

// The longest download address and destination path the library's record carries whole: the
// library reads at most 935 bytes of the address, and the path field holds its characters and a
// 0 unit.
constexpr int kMaxDownloadAddressBytes = 935;
// The smaller of 511 and what the field holds beside its closing 0 unit. The division counts
// wchar_t units, whose size differs between platforms.
constexpr int kMaxDownloadPathCharacters = std::min<int>(
    511, sizeof(NabroClientPrivateSoapInEventFileDownload::targetPath) / sizeof(wchar_t) - 1);
static_assert(kMaxDownloadPathCharacters ==
              NDRequestResponseSoftwareUpdate::kMaxDownloadPathCharacters);

// Overwrites secrets before their memory is given back.
void NDMaintenanceWipe(void* bytes, size_t size)
{
    // Writes through a volatile pointer must be carried out; a plain memset on memory that is
    // about to go may be dropped by the optimizer.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// An address for the log: without user information, query or fragment (they can carry tokens).
QString NDMaintenanceAddressForLog(const QString& address)
{
    // Scheme, host, port and path remain, which is enough to tell downloads apart in the log.
    return QUrl(address).toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

// The configuration record is large: it lives on the heap and is wiped when it goes.
struct NDMaintenanceConfiguration
{
    NDMaintenanceConfiguration() { std::memset(&record, 0, sizeof record); }
    // Running in the destructor, the wipe also covers the early returns of the methods that read
    // the configuration.
    ~NDMaintenanceConfiguration() { NDMaintenanceWipe(&record, sizeof record); }
    NabroClientRequestConfiguration record;
};
}  // namespace

// Turns a raw report into the percentage to show, 0 to 100, or -1 once too many reports have
// fallen. Reports of 10, 30, 20, 40 come back unchanged and leave backwardCount at 1.
int SetAndGetProgress(NDDownloadProgressState& state, double value)
{
    // Truncation goes toward zero, so 0.9 becomes 0 and acts as a reset just like an exact 0.
    const double whole = std::trunc(value);
    // Not a number counts as a report below the last one; huge values are clamped first.
    const int progress = std::isnan(whole) ? -1
                         : whole > INT_MAX ? INT_MAX
                         : whole < INT_MIN ? INT_MIN
                                           : static_cast<int>(whole);
    // The reset stands before the comparison below, so a report of 0 after 40 starts afresh and is
    // not counted as a fall.
    if (progress == 0)
    {
        state.backwardCount = 0;
        state.lastProgress = 0;
        state.updateCancelled = false;
    }
    // An equal report is not a fall. A rising one does not lower the count either, so falls add up
    // until the next 0.
    if (state.lastProgress > progress)
    {
        ++state.backwardCount;
        // Twenty falls are tolerated and the twenty-first cancels. It returns before lastProgress
        // is written, so the last accepted value stays in place.
        if (state.backwardCount > 20)
        {
            state.updateCancelled = true;
            return -1;
        }
    }
    // A negative report has been counted as a fall but is not stored: 40 followed by -5 answers 40
    // again.
    if (progress >= 0)
        state.lastProgress = progress;
    // The stored value is capped along with the returned one. After 150 the state holds 100, so a
    // following 120 is no fall.
    if (state.lastProgress > 100)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Download progress %1").arg(state.lastProgress));
        state.lastProgress = 100;
    }
    return state.lastProgress;
}

// Lets one call in ten through. The counter rests between 0 and 9: nine calls raise it to 9, and
// the tenth returns true and puts it back to 0.
bool NDDownloadProgressThrottle(int& counter)
{
    ++counter;
    if (counter <= 9)
        return false;
    counter = 0;
    return true;
}

bool NDDownloadProgressThrottle()
{
    // Only the bridge thread reports progress.
    static int counter = 0;
    // The counter belongs to the process and no request resets it, so the first report let through
    // in a download can be any of its first ten.
    return NDDownloadProgressThrottle(counter);
}

int NDNabroClientPlugIn::SetAndGetProgress(double value)
{
    // The members are copied into the state in the order of its fields and written back after the
    // call; a field added to the state needs both steps.
    NDDownloadProgressState state{lastDownloadProgress, backwardProgressCount, updateCancelled};
    // The :: is required: inside the class the plain name finds this member function, which takes
    // a single argument.
    const int result = ::SetAndGetProgress(state, value);
    lastDownloadProgress = state.lastProgress;
    backwardProgressCount = state.backwardCount;
    updateCancelled = state.updateCancelled;
    return result;
}

// Owns the request and deletes it after the handler returns, so a handler must not keep it or send
// it back as its answer.
void NDNabroClientPlugIn::HandleUpdate(NDRequestResponseSoftwareUpdate* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Update request received"));
    if (request == nullptr)
        return;
    // A report of 0 clears the last percentage, the fall count and the cancelled flag. It has to
    // run before the switch, since HandleUpdateCancel sets the flag again and a later reset would
    // undo that.
    SetAndGetProgress(0);
    switch (request->GetOperation())
    {
        case 2:
            updateCancelled = false;
            HandleUpdateDownload(request);
            break;
        case 3:
            HandleUpdateCancel(request);
            break;
        case 1:
            HandleGuestGetVersion(request);
            break;
        default:
            HandleUpdateGetVersion(request);
            break;
    }
    delete request;
}

// Sends the query and returns; no answer is built here, and a failed send is logged.
void NDNabroClientPlugIn::HandleUpdateGetVersion(NDRequestResponseSoftwareUpdate*)
{
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventClientVersion>();
    record.head.requestCode = 1;
    record.clientType = static_cast<uint32_t>(GetClientType());
    record.echoFlag = 1;
    if (!api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NABRO_CLIENT_PRIVATE_SOAP_CLIENT_VERSION failed"));
}

void NDNabroClientPlugIn::HandleUpdateDownload(NDRequestResponseSoftwareUpdate* request)
{
    // The limit applies to the encoded bytes, so the length is taken after the conversion: a
    // character such as é counts twice. The path is measured in wchar_t units instead.
    const QByteArray address = request->GetDownloadUrl().toUtf8();
    const std::wstring path = request->GetDownloadFile().toStdWString();
    // A cut address fetches another file and a cut path writes somewhere else: what does not fit
    // is refused and answered as a failed download.
    const char* tooLong = address.size() > kMaxDownloadAddressBytes ? "address"
                          : static_cast<int>(path.size()) > kMaxDownloadPathCharacters
                              ? "destination path"
                              : nullptr;
    if (tooLong != nullptr)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Download refused: the %1 is too long (at most %2 %3)")
                   .arg(QLatin1String(tooLong))
                   .arg(address.size() > kMaxDownloadAddressBytes ? kMaxDownloadAddressBytes
                                                                  : kMaxDownloadPathCharacters)
                   .arg(address.size() > kMaxDownloadAddressBytes ? QStringLiteral("bytes")
                                                                  : QStringLiteral("characters")));
        // The refusal needs an object of its own because HandleUpdate deletes the request. State 3
        // is also what a download error from the library gives, and the error code tells the two
        // apart.
        auto* failed = new NDRequestResponseSoftwareUpdate();
        failed->SetOperation(2);
        failed->SetDownloadState(3);
        failed->SetDownloadError(address.size() > kMaxDownloadAddressBytes
                                     ? NDRequestResponseSoftwareUpdate::kDownloadErrorAddressTooLong
                                     : NDRequestResponseSoftwareUpdate::kDownloadErrorPathTooLong);
        SendResponse(failed);
        return;
    }
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventFileDownload>();
    record.head.requestCode = 2;
    record.action = 6;
    // The terminator is not copied; the zeroed record supplies it behind the text. The length
    // check above keeps the copy within the field.
    std::memcpy(record.url, address.constData(), static_cast<size_t>(address.size()));
    // At the longest accepted path one unit of the field is left, and it stays 0 as the end mark.
    std::copy(path.begin(), path.end(), record.targetPath);
    ND_LOG(ND_LOG_INFO, QStringLiteral("downloading (%1), to  (%2)")
                            .arg(NDMaintenanceAddressForLog(request->GetDownloadUrl()),
                                 request->GetDownloadFile()));
    if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
    {
        // The timer starts once the event is queued, so a failed send leaves no wait behind.
        if (fileDownloadTimer != nullptr)
            fileDownloadTimer->start();
    }
    else
    {
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("NABRO_CLIENT_PRIVATE_SOAP_OPEN_AND_DOWNLOAD_START failed"));
    }
}

void NDNabroClientPlugIn::HandleUpdateCancel(NDRequestResponseSoftwareUpdate*)
{
    // Set before the event goes out, so that a finish the library reports after this point is
    // dropped in OnDownloadResult.
    updateCancelled = true;
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventFileDownload>();
    record.head.requestCode = 2;
    record.action = 4;
    if (!api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NABRO_CLIENT_PRIVATE_SOAP_DOWNLOAD_CANCEL"));
}

// Turns the library's download state into an answer: 2 is progress, 3 finished, 4 cancelled and 5
// failed, and the windows get 0, 1, 2 and 3 for them. Progress that the filter gives up on is
// answered with 4.
void NDNabroClientPlugIn::OnDownloadResult(const char* param, NabroUint size)
{
    auto answer = NDZeroedRecord<NabroClientPrivateSoapOutEventFileDownload>();
    // A shorter payload leaves the remaining fields as zeroed and a longer one is cut. Working on
    // a copy also means that param needs no particular alignment.
    std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
    const auto stopTimer = [this](const char* why)
    {
        if (fileDownloadTimer == nullptr || !fileDownloadTimer->isActive())
            return;
        fileDownloadTimer->stop();
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("Upgrade/downgrade file download %1 so stop it.").arg(why));
    };
    switch (answer.downloadState)
    {
        case 2:
        {
            // The throttle comes first, so a report it holds back reaches neither the fall count
            // nor the timer restart below.
            if (!NDDownloadProgressThrottle())
                return;
            auto* update = new NDRequestResponseSoftwareUpdate();
            update->SetOperation(2);
            const int percent = SetAndGetProgress(answer.progressPercent);
            // A negative percentage means that SetAndGetProgress has cancelled, and this answer
            // carries the library's status and result instead of a progress value.
            if (percent < 0)
            {
                update->SetDownloadState(4);
                update->SetHttpCode(static_cast<int>(answer.head.httpStatus));
                update->SetDownloadError(static_cast<int>(answer.head.pluginResult));
            }
            else
            {
                update->SetDownloadState(0);
                update->SetProgress(percent);
            }
            // Stopping and starting begins the full interval again, so the timer measures the time
            // since the last report let through. A timer that is not running is left alone.
            if (fileDownloadTimer != nullptr && fileDownloadTimer->isActive())
            {
                fileDownloadTimer->stop();
                ND_LOG(ND_LOG_DEBUG,
                       QStringLiteral("Upgrade/downgrade file download progress so stop it."));
                fileDownloadTimer->start();
                ND_LOG(ND_LOG_DEBUG,
                       QStringLiteral("Upgrade/downgrade file download progress so restarted."));
            }
            SendResponse(update);
            return;
        }
        case 3:
        {
            // The flag comes from HandleUpdateCancel or from the progress filter, and it holds
            // until the next update request resets it.
            if (updateCancelled)
            {
                ND_LOG(ND_LOG_INFO, QStringLiteral("Download is already cancelled"));
                return;
            }
            stopTimer("finished");
            auto* update = new NDRequestResponseSoftwareUpdate();
            update->SetOperation(2);
            update->SetDownloadState(1);
            SendResponse(update);
            return;
        }
        case 4:
        {
            stopTimer("cancel");
            auto* update = new NDRequestResponseSoftwareUpdate();
            update->SetOperation(2);
            update->SetDownloadState(2);
            SendResponse(update);
            return;
        }
        case 5:
        {
            stopTimer("error");
            auto* update = new NDRequestResponseSoftwareUpdate();
            update->SetOperation(2);
            update->SetDownloadState(3);
            update->SetHttpCode(static_cast<int>(answer.head.httpStatus));
            update->SetDownloadError(static_cast<int>(answer.head.pluginResult));
            SendResponse(update);
            return;
        }
        // An unknown state is still answered, with nothing but the operation filled in.
        default:
        {
            auto* update = new NDRequestResponseSoftwareUpdate();
            update->SetOperation(2);
            SendResponse(update);
            return;
        }
    }
}

// The request object is its own answer: the two handlers fill it in and must neither delete nor
// send it, because it is emitted below.
void NDNabroClientPlugIn::HandleWebProxy(NDRequestResponse* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: HandleWebProxy"));
    if (request == nullptr)
        return;
    auto* proxy = dynamic_cast<NDRequestResponseWebProxy*>(request);
    if (proxy == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Web-proxy request of another class dropped"));
        delete request;
        return;
    }
    // Operation 1 writes; every other value is treated as a read.
    if (proxy->GetOperation() == 1)
        HandleSetWebProxySettings(proxy);
    else
        HandleGetWebProxySettings(proxy);
    emit SendPlugInResponse(proxy);
}

void NDNabroClientPlugIn::HandleSetWebProxySettings(NDRequestResponseWebProxy* request)
{
    auto record = NDZeroedRecord<NDMaintenanceWebProxyRecord>();
    record.save = request->IsRememberMe() ? 1 : 0;
    NDPutText(record.userName, request->GetUserName(), NDTextEncoding::Utf8);
    if (request->GetPassword() == QLatin1String(NDUnchangedPasswordMarker))
    {
        // The dialog left the password as it was: the stored one goes with the new user name.
        NDMaintenanceConfiguration configuration;
        // When the stored password cannot be read the whole set is given up, since sending the
        // record as it stands would replace that password with an empty one.
        if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, &configuration.record,
                            sizeof configuration.record) != 0)
        {
            ND_LOG(ND_LOG_ERROR, QStringLiteral("Can't obtain configuration"));
            request->SetStatus(2);
            request->SetErrorCode(1);
            return;
        }
        // Copied as bytes and not by way of QString, so the stored password goes back exactly as
        // it was.
        std::memcpy(record.password, configuration.record.webProxyPassword, sizeof record.password);
        record.password[sizeof record.password - 1] = '\0';
    }
    else
    {
        NDPutText(record.password, request->GetPassword(), NDTextEncoding::Utf8);
    }
    // The result is kept in a variable so that the wipe below runs before either outcome returns.
    const NabroUint result = api.sendRequest(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD,
                                             &record, sizeof record);
    NDMaintenanceWipe(record.password, sizeof record.password);
    if (result != 0)
    {
        request->SetStatus(2);
        request->SetErrorCode(1);
        return;
    }
    request->SetStatus(1);
}

// A failed read sets status 2 without an error code, whereas a failed set also gives error code 1.
void NDNabroClientPlugIn::HandleGetWebProxySettings(NDRequestResponseWebProxy* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: HandleWebProxy"));
    NDMaintenanceConfiguration configuration;
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, &configuration.record,
                        sizeof configuration.record) != 0)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Can't obtain configuration"));
        request->SetStatus(2);
        return;
    }
    request->SetUserName(NDGetText(configuration.record.webProxyUsername, NDTextEncoding::Utf8));
    // The stored password stays in the library: the dialog shows the marker and sends it back
    // when the user leaves the field alone.
    request->SetPassword(configuration.record.webProxyPassword[0] != '\0'
                             ? QString::fromLatin1(NDUnchangedPasswordMarker)
                             : QString());
    request->SetStatus(1);
}

// Deletes the request for every operation, unknown ones included, and sends no answer to a window.
void NDNabroClientPlugIn::HandleLogControl(NDRequestResponseLogControl* request)
{
    if (request == nullptr)
        return;
    switch (request->GetOperation())
    {
        case 0:
            SetLogFilter(request);
            break;
        case 1:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Showing the statistics window"));
            api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, nullptr, 0);
            break;
        default:
            break;
    }
    delete request;
}

void NDNabroClientPlugIn::SetLogFilter(NDRequestResponseLogControl* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Set log filter received"));
    if (request == nullptr)
        return;
    // The library reads the text up to its NUL, which QByteArray keeps after the data.
    QByteArray filter = request->GetLogFilter().toUtf8();
    // The size is counted in UTF-8 bytes without the NUL, so ü adds two. The array is a named
    // variable because the library needs a writable pointer that lasts for the whole call.
    if (api.sendRequest(NABRO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, filter.data(),
                        static_cast<NabroUint>(filter.size())) != 0)
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral(
                   "NABRO_CLIENT_PRIVATE_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES returns error"));
}

// The window is requested even when the request is null; the status writes are guarded, and
// deleting a null pointer does nothing.
void NDNabroClientPlugIn::HandleAudioDebug(NDRequestResponseAudioDebug* request)
{
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, nullptr, 0) == 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Sending request for audio debug"));
        if (request != nullptr)
            request->SetStatus(1);
    }
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Failed sending event for audio debug"));
        if (request != nullptr)
            request->SetStatus(2);
    }
    delete request;
}
