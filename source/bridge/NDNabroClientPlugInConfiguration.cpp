// Configuration requests of the configuration window and the settings controller: section reads
// from the client's configuration record and its status requests, the save of all editable
// fields, the one-field update, the unrequested device lists after a device change, and the
// echo-cancellation question. Every request reads the client's record afresh; a save reads,
// edits and writes back the whole record, so fields the request does not carry keep their
// stored values. Bridge thread only.

#include <QStringList>
#include <cstring>
#include <memory>

#include "NDClientRecord.h"
#include "NDConfigurationFields.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseEchoCancellation.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"

namespace
{
using NDConfigurationRequest = NDRequestResponseGetOrUpdateConfiguration;

// NABRO_CLIENT_REQUEST_GET_SECURE_CONNECTION.
struct NDConfigurationSecureRecord
{
    uint32_t secure;
    char accountWithoutCertificate[385];
};
// The library is told the size of the record, so the layout must not drift: 4 + 385 bytes are 389,
// which alignment to four rounds up to 392.
static_assert(sizeof(NDConfigurationSecureRecord) == 392);

constexpr int kNDConfigurationRouterSize = 128;
constexpr uint32_t kNDConfigurationProxyBits =
    (1u << 0) | (1u << 5) | (1u << 9) | (1u << 10) | (1u << 11);
// The client's own value for a preference no video field stands for.
constexpr uint32_t kNDConfigurationFieldSelectedPreference = 22;

// The width is passed along because the table knows its fields by offset and size, where the array
// type that would carry the width is gone.
QString NDConfigurationText(const char* field, size_t width)
{
    return NDGetText(field, width, NDTextEncoding::Utf8);
}

// Besides naming the kind for the log, this decides which kinds are served: the dispatch takes a
// null result as an unknown kind and drops the request. A new kind therefore needs a case here as
// well as there.
const char* NDConfigurationKindText(int kind)
{
    switch (kind)
    {
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS:
            return "CONF REQ: STATUS";
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK:
            return "CONF REQ: NETWORK";
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES:
            return "CONF REQ: DEVICES";
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO:
            return "CONF REQ: VIDEO";
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS:
            return "CONF REQ: OPTIONS";
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET:
            return "CONF SET";
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET:
            return "CONF FIELD GET AND SET";
        default:
            return nullptr;
    }
}

// The rows' accessors: the request's getter and setter of the named field.
#define ND_CONFIGURATION_ROW(section, name, kind, member, bit, saved)                      \
    NDConfigurationField                                                                   \
    {                                                                                      \
        section, #name, NDConfigurationFieldKind::kind,                                    \
            offsetof(NabroClientRequestConfiguration, member),                             \
            sizeof(NabroClientRequestConfiguration::member), bit, saved,                   \
            [](const NDConfigurationRequest& request) -> QVariant                          \
        { return QVariant::fromValue(request.Get##name()); },                              \
            [](NDConfigurationRequest& request, const QVariant& value)                     \
        { request.Set##name(value.value<std::decay_t<decltype(request.Get##name())>>()); } \
    }

// One row ties a field of the request to a member of the client's record, and both reads and saves
// walk this table. The section is compared with the request kind whose read fills the row. The bit
// matters to the two proxy kinds alone; their five rows share one word, so each may touch no bit
// but its own. A row that is not marked as saved is read but skipped on a save.
const NDConfigurationField kNDConfigurationFields[] = {
    ND_CONFIGURATION_ROW(1, NetworkMediaPortRangeFrom, Number, mediaLowPort, 0, true),
    ND_CONFIGURATION_ROW(1, NetworkMediaPortRangeTo, Number, mediaHighPort, 0, true),
    ND_CONFIGURATION_ROW(1, NetworkAlwaysUseNabroProxy, ProxyBit, proxySettings, 0, true),
    ND_CONFIGURATION_ROW(1, NetworkUseSettingsFromOS, ProxyBitClear, proxySettings, 5, true),
    ND_CONFIGURATION_ROW(1, NetworkAutomaticallyDetectSettings, ProxyBit, proxySettings, 9, true),
    ND_CONFIGURATION_ROW(1, NetworkUseAutomaticConfigurationScript, ProxyBit, proxySettings, 10,
                         true),
    ND_CONFIGURATION_ROW(1, NetworkUseProxyServer, ProxyBit, proxySettings, 11, true),
    ND_CONFIGURATION_ROW(1, NetworkWebProxyUsername, Text, webProxyUsername, 0, true),
    ND_CONFIGURATION_ROW(1, NetworkProxyserverAddress, Text, webProxyAddress, 0, true),
    ND_CONFIGURATION_ROW(1, NetworkProxyServerPort, PortText, webProxyPort, 0, true),
    ND_CONFIGURATION_ROW(1, NetworkAutomaticConfigurationScript, Text, webProxyScriptUrl, 0, true),
    ND_CONFIGURATION_ROW(2, DevicesSelectedMicrophone, Number, currentMicrophone, 0, true),
    ND_CONFIGURATION_ROW(2, DevicesSelectedSpeaker, Number, currentSpeaker, 0, true),
    ND_CONFIGURATION_ROW(2, DevicesSelectedCamera, Number, currentCamera, 0, true),
    ND_CONFIGURATION_ROW(2, DevicesEchoCancellation, FlagNotZero, echoCancellation, 0, true),
    ND_CONFIGURATION_ROW(2, DevicesAutoAdjustMicrophoneLevel, FlagNotZero, autoGainControl, 0,
                         true),
    ND_CONFIGURATION_ROW(4, OptionsAutoAnswerEnabled, FlagIsOne, autoAnswer, 0, true),
    ND_CONFIGURATION_ROW(4, OptionsPlayToneForParticipants, FlagIsOne, entryTone, 0, true),
    ND_CONFIGURATION_ROW(4, OptionsShowParticipantName, FlagIsOne, showParticipantName, 0, true),
    ND_CONFIGURATION_ROW(4, OptionsStartConferenceFullScreen, FlagIsOne, fullScreenVideo, 0, true),
    ND_CONFIGURATION_ROW(4, OptionsAlwaysDisplayToolbar, FlagIsOne, toolbarInFullScreen, 0, true),
    ND_CONFIGURATION_ROW(4, OptionsRingingDeviceName, Text, ringtoneDevice, 0, true),
    // The options read the gain control again, as a flag of 1; the devices' row saves it.
    ND_CONFIGURATION_ROW(4, DevicesAutoAdjustMicrophoneLevel, FlagIsOne, autoGainControl, 0, false),
};
#undef ND_CONFIGURATION_ROW

// Copied byte by byte because the field is reached through a computed offset, which gives no typed
// pointer to read through. Four bytes must lie at the offset, so it suits the number, flag and
// proxy kinds and not the texts.
uint32_t NDConfigurationWord(const NabroClientRequestConfiguration& record, size_t offset)
{
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&record) + offset, sizeof word);
    return word;
}

// The counterpart of NDConfigurationWord, with the same condition on the offset. It replaces the
// whole word, so a caller that means a single bit has to merge it in first.
void NDConfigurationPutWord(NabroClientRequestConfiguration& record, size_t offset, uint32_t word)
{
    std::memcpy(reinterpret_cast<char*>(&record) + offset, &word, sizeof word);
}
}  // namespace

// The view stays valid for the whole run of the program, as the table behind it is static.
std::span<const NDConfigurationField> NDConfigurationFieldTable()
{
    return kNDConfigurationFields;
}

// Moves one row from the record to the request. The kind of the row says how the stored bytes are
// understood, and the row's setter converts the value to the type of the request's field.
// NDConfigurationFieldWrite goes the other way, so a new kind needs a case in both.
void NDConfigurationFieldRead(const NDConfigurationField& field,
                              const NabroClientRequestConfiguration& record,
                              NDConfigurationRequest& request)
{
    const char* bytes = reinterpret_cast<const char*>(&record) + field.offset;
    // Texts have other widths and work on the bytes, so the 0 they get here is not looked at.
    const uint32_t word = field.width == 4 ? NDConfigurationWord(record, field.offset) : 0;
    switch (field.kind)
    {
        case NDConfigurationFieldKind::Text:
            field.set(request, NDConfigurationText(bytes, field.width));
            return;
        case NDConfigurationFieldKind::Number:
            // Through the signed type, so that a stored 0xFFFFFFFF reads as -1.
            field.set(request, static_cast<int>(static_cast<int32_t>(word)));
            return;
        case NDConfigurationFieldKind::PortText:
            // A text that is not a number reads as 0, as the window shows an empty port.
            field.set(request, NDConfigurationText(bytes, field.width).toInt());
            return;
        case NDConfigurationFieldKind::FlagIsOne:
            // A stored 2 is false here, but true for the kind below. This is why autoGainControl
            // can read differently in its two rows.
            field.set(request, word == 1);
            return;
        case NDConfigurationFieldKind::FlagNotZero:
            field.set(request, word != 0);
            return;
        case NDConfigurationFieldKind::ProxyBit:
            field.set(request, (word & (1u << field.bit)) != 0);
            return;
        case NDConfigurationFieldKind::ProxyBitClear:
            // The request's field says the opposite of the bit: NetworkUseSettingsFromOS is true
            // while bit 5 is clear, hence also for a word of 0.
            field.set(request, (word & (1u << field.bit)) == 0);
            return;
    }
}

// Puts one field of the request into the record, which must already hold the client's stored
// values: the proxy kinds change one bit and keep the rest of the word. Flags are stored as 0 or
// 1, whatever nonzero number was there before.
void NDConfigurationFieldWrite(const NDConfigurationField& field,
                               const NDConfigurationRequest& request,
                               NabroClientRequestConfiguration& record)
{
    char* bytes = reinterpret_cast<char*>(&record) + field.offset;
    const QVariant value = field.get(request);
    switch (field.kind)
    {
        case NDConfigurationFieldKind::Text:
            NDPutText(bytes, field.width, value.toString(), NDTextEncoding::Utf8);
            return;
        case NDConfigurationFieldKind::Number:
            NDConfigurationPutWord(record, field.offset, static_cast<uint32_t>(value.toInt()));
            return;
        case NDConfigurationFieldKind::PortText:
            // The record keeps the port as decimal text. A port that was empty reads as 0 and
            // comes back as the text "0".
            NDPutText(bytes, field.width, QString::number(value.toInt()), NDTextEncoding::Utf8);
            return;
        case NDConfigurationFieldKind::FlagIsOne:
        case NDConfigurationFieldKind::FlagNotZero:
            NDConfigurationPutWord(record, field.offset, value.toBool() ? 1 : 0);
            return;
        case NDConfigurationFieldKind::ProxyBit:
        case NDConfigurationFieldKind::ProxyBitClear:
        {
            // Whether the bit ends up set: the value itself for ProxyBit, its opposite for
            // ProxyBitClear. With a word of 0x221 and NetworkUseSettingsFromOS true, the
            // comparison is true == false, so bit 5 is cleared and 0x201 is stored.
            const bool set = value.toBool() == (field.kind == NDConfigurationFieldKind::ProxyBit);
            uint32_t word = NDConfigurationWord(record, field.offset);
            word = set ? word | (1u << field.bit) : word & ~(1u << field.bit);
            NDConfigurationPutWord(record, field.offset, word);
            return;
        }
    }
}

// Portal "p.example" and user "u" give "p.example/services/;u". Both texts are filled in by one
// call, so a percent sign and digit inside the portal's name are not taken for a place to fill.
QString NDCertificateExceptionText(const QString& portal, const QString& user)
{
    return QStringLiteral("%1/services/;%2").arg(portal, user);
}

// ---- Dispatch ----

void NDNabroClientPlugIn::ProcessConfigurationGetOrUpdate(NDConfigurationRequest* request)
{
    if (request == nullptr)
        return;
    // The request belongs to this method from here on. It is either passed to SendResponse or
    // deleted, and the two paths that delete it give no answer: an unknown kind and the one-field
    // update.
    const int kind = request->GetGoucRequestType();
    const char* text = NDConfigurationKindText(kind);
    if (text == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Unknown configuration type requested from NC"));
        delete request;
        return;
    }
    ND_LOG(ND_LOG_INFO, QString::fromLatin1(text));
    bool ok = true;
    // A status request keeps ok at true, since its parts may be missing one by one without the
    // answer being wrong.
    switch (kind)
    {
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS:
            GetConfigurationDataForStatus(request);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK:
            ok = GetConfigurationDataForNetwork(request);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES:
            ok = GetConfigurationDataForDevices(request);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO:
            ok = GetConfigurationDataForVideo(request);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS:
            ok = GetConfigurationDataForOptions(request);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET:
            ok = SetConfiguration(request);
            break;
        default:
            // Reached by the one-field update alone, as kinds without a text have returned above.
            UpdateSingleConfigurationField(request);
            delete request;
            return;
    }
    // A read or save that did not happen is answered as failed: the window must not take the
    // request's initial values for the settings, nor believe a save that was refused.
    request->SetStatus(ok ? 1 : 2);
    SendResponse(request);
}

// ---- Reads ----

bool NDNabroClientPlugIn::ReadConfigurationRecord(NabroClientRequestConfiguration& record,
                                                  NDConfigurationRequest* request)
{
    // Cleared first, so that nothing from an earlier use of the record can pass for an answer. On
    // failure the request, if there is one, gets error code 1, and the false result makes the
    // dispatch answer with status 2.
    std::memset(&record, 0, sizeof record);
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, &record, sizeof record) == 0)
        return true;
    ND_LOG(ND_LOG_ERROR, QStringLiteral("Can't obtain configuration"));
    if (request != nullptr)
        request->SetErrorCode(1);
    return false;
}

void NDNabroClientPlugIn::ReadConfigurationRows(int section,
                                                const NabroClientRequestConfiguration& record,
                                                NDConfigurationRequest* request)
{
    // The table is walked in full for each section. A member may have rows in several sections,
    // and each is read by its own row's rule.
    for (const NDConfigurationField& field : NDConfigurationFieldTable())
        if (field.section == section)
            NDConfigurationFieldRead(field, record, *request);
}

void NDNabroClientPlugIn::GetConfigurationDataForStatus(NDConfigurationRequest* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request"));
        return;
    }
    // Each group of values below stands alone: if the client does not answer, the request keeps
    // its initial value for that group and the others are still filled in.
    auto user = NDZeroedRecord<NDConfigurationCurrentUserRecord>();
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user) == 0)
    {
        const QString id = NDConfigurationText(user.userId, sizeof user.userId);
        // The placeholder means that the client answered without a user. If the call itself fails,
        // the field is not touched.
        request->SetStatusCurrentUserInfo(id.isEmpty() ? QStringLiteral("<Unknown>") : id);
    }
    // The client answers the three conference requests only in a conference.
    auto display = NDZeroedRecord<NDConfigurationDisplayInfoRecord>();
    // The library answers the received video load as a 32-bit float.
    float resolution = 0;
    char router[kNDConfigurationRouterSize] = {};
    // The calls run in this order and stop at the first that fails, so the conference values are
    // set together or not at all.
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &display,
                        sizeof display) == 0 &&
        SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, &resolution,
                           sizeof resolution) == 0 &&
        api.sendRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_NABRO_ROUTER, router,
                        sizeof router) == 0)
    {
        // Kinds 0, 1 and 2 become types 1, 2 and 3, which leaves 0 for a kind not known here. Such
        // a conference gets no title, but its router and resolution are still reported.
        if (display.kind <= 2)
        {
            request->SetStatusCurrentConferenceType(static_cast<int>(display.kind) + 1);
            request->SetStatusCurrentConferenceTitle(
                NDConfigurationText(display.text, sizeof display.text));
        }
        else
        {
            request->SetStatusCurrentConferenceType(0);
        }
        request->SetStatusCurrentConferenceNabroRouter(NDConfigurationText(router, sizeof router));
        request->SetStatusCurrentConferenceHDResolution(resolution);
    }
    uint32_t webProxy = 0;
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, &webProxy,
                           sizeof webProxy) == 0)
        request->SetStatusCurrentUsingWebProxy(webProxy != 0);
    // One byte here, while the web proxy's state above takes four: each variable has the width
    // that is announced to the library.
    uint8_t mediaProxy = 0;
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, &mediaProxy,
                           sizeof mediaProxy) == 0)
        request->SetStatusCurrentUsingNabroProxy(mediaProxy != 0);
    auto secure = NDZeroedRecord<NDConfigurationSecureRecord>();
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_SECURE_CONNECTION, &secure, sizeof secure) == 0)
    {
        const bool exception = secure.accountWithoutCertificate[0] != '\0';
        // 0 is not secure, 1 secure, and 2 secure with an account recorded as lacking a
        // certificate. An account on a connection that is not secure changes nothing.
        request->SetStatusCurrentSecureConnectionState(secure.secure == 0 ? 0 : exception ? 2 : 1);
    }
}

bool NDNabroClientPlugIn::GetConfigurationDataForNetwork(NDConfigurationRequest* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request"));
        return false;
    }
    // The record holds complete device tables, so it is kept on the heap, and it is freed on every
    // way out.
    auto record = std::make_unique<NabroClientRequestConfiguration>();
    if (!ReadConfigurationRecord(*record, request))
        return false;
    // For display: no table row covers the address or the port, so a save leaves both as the
    // client has them.
    request->SetNetworkHomeServerAndPort(QStringLiteral("%1:%2").arg(
        NDConfigurationText(record->serverAddress, sizeof record->serverAddress),
        NDConfigurationText(record->serverPort, sizeof record->serverPort)));
    // Validation has no flag of its own in the record: it counts as on while no exception is
    // recorded. SetConfiguration writes the same convention back.
    request->SetNetworkValidateServerCertificate(record->accountWithoutCertificate[0] == '\0');
    ReadConfigurationRows(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK, *record, request);
    // Stored passwords never leave the client: the window shows the marker, and a save that
    // carries it back keeps what is stored. A web-proxy password never set shows as none.
    request->SetNetworkWebProxyPassword(record->webProxyPassword[0] != '\0'
                                            ? QLatin1String(NDUnchangedPasswordMarker)
                                            : QLatin1String(""));
    // Set without a look at the record, so here the marker does not tell whether a password is
    // stored.
    request->SetNetworkHomeServerPassword(QLatin1String(NDUnchangedPasswordMarker));
    std::memset(record->webProxyPassword, 0, sizeof record->webProxyPassword);
    std::memset(record->password, 0, sizeof record->password);
    return true;
}

bool NDNabroClientPlugIn::GetConfigurationDataForDevices(NDConfigurationRequest* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request"));
        return false;
    }
    // Set ahead of the read, so it holds even when the read fails. Besides the device request
    // itself, a save and a device change come through this method.
    request->SetDeviceSelectionMode(0);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("---- ECHO Reading Config Nabro: %1   OS: %2")
                             .arg(request->GetDevicesEchoCancellation() ? 1 : 0)
                             .arg(request->GetOSEchoCancellation() ? 1 : 0));
    auto record = std::make_unique<NabroClientRequestConfiguration>();
    if (!ReadConfigurationRecord(*record, request))
        return false;
    FillDeviceFields(*record, request);
    return true;
}

void NDNabroClientPlugIn::FillDeviceFields(const NabroClientRequestConfiguration& record,
                                           NDConfigurationRequest* request)
{
    // One list serves the three kinds in turn, which works because BuildDeviceList empties it
    // before filling it.
    QList<NDDeviceListEntry> list;
    BuildDeviceList(2, list, record);
    request->SetDevicesMicrophones(list);
    BuildDeviceList(1, list, record);
    request->SetDevicesSpeakers(list);
    BuildDeviceList(3, list, record);
    request->SetDevicesCameras(list);
    ReadConfigurationRows(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES, record, request);
}

void NDNabroClientPlugIn::BuildDeviceList(int kind, QList<NDDeviceListEntry>& list,
                                          const NabroClientRequestConfiguration& record)
{
    // Emptied before the kind is looked at, so an unknown kind yields an empty list and not the
    // previous one. Kind 1 is speakers, 2 microphones and 3 cameras; cameras have no physical
    // names in the record and get an empty one.
    list.clear();
    const char(*names)[NABRO_CLIENT_CONFIGURATION_DEVICE_NAME] = nullptr;
    const char(*ids)[NABRO_CLIENT_CONFIGURATION_DEVICE_NAME] = nullptr;
    uint32_t count = 0;
    switch (kind)
    {
        case 1:
            names = record.speakers;
            ids = record.speakerPhysicalNames;
            count = record.numSpeakers;
            break;
        case 2:
            names = record.microphones;
            ids = record.microphonePhysicalNames;
            count = record.numMicrophones;
            break;
        case 3:
            names = record.cameras;
            count = record.numCameras;
            break;
        default:
            return;
    }
    // The count comes from the client, while the tables have a fixed number of entries; a larger
    // count would read past their end.
    count = std::min<uint32_t>(count, NABRO_CLIENT_CONFIGURATION_DEVICES);
    for (uint32_t i = 0; i < count; ++i)
    {
        NDDeviceListEntry entry(
            NDConfigurationText(names[i], NABRO_CLIENT_CONFIGURATION_DEVICE_NAME),
            ids ? NDConfigurationText(ids[i], NABRO_CLIENT_CONFIGURATION_DEVICE_NAME) : QString());
        // Asks the library about this one device by kind and index, so a list costs one call per
        // entry. A call that fails counts as not recommended and does not drop the device.
        NDConfigurationTripleRecord check{static_cast<uint32_t>(kind), i, 0, {}};
        entry.SetRecommended(
            api.sendRequest(NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED, &check, sizeof check) == 0 &&
            check.result != 0);
        // The record has this flag for microphones alone, in the same order as their names.
        if (kind == 2)
            entry.SetSecondFlag(record.microphoneOsEchoCancellation[i] != 0);
        list.append(entry);
    }
}

bool NDNabroClientPlugIn::GetConfigurationDataForVideo(NDConfigurationRequest* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request"));
        return false;
    }
    auto record = std::make_unique<NabroClientRequestConfiguration>();
    if (!ReadConfigurationRecord(*record, request))
        return false;
    // Video has no rows in the table: the client stores a single number, and the request
    // translates it into its flags. SetConfiguration uses the reverse translation.
    request->SetVideoFlagsFromPreference(static_cast<int>(record->videoPreferences));
    return true;
}

bool NDNabroClientPlugIn::GetConfigurationDataForOptions(NDConfigurationRequest* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request"));
        return false;
    }
    auto record = std::make_unique<NabroClientRequestConfiguration>();
    if (!ReadConfigurationRecord(*record, request))
        return false;
    ReadConfigurationRows(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS, *record, request);
    QList<NDDeviceListEntry> ring;
    // A ring device is one of the speakers, so the list is built with kind 1. The chosen one is
    // read as a name by the options' rows.
    BuildDeviceList(1, ring, *record);
    request->SetRingDevices(ring);
    return true;
}

// ---- Writes ----

bool NDNabroClientPlugIn::SetConfiguration(NDConfigurationRequest* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request"));
        return false;
    }
    auto record = std::make_unique<NabroClientRequestConfiguration>();
    // The save has to stop here if the read fails: the record would be all zeros, and writing it
    // back would wipe every setting the request does not carry.
    if (!ReadConfigurationRecord(*record, request))
        return false;
    for (const NDConfigurationField& field : NDConfigurationFieldTable())
        if (field.saved)
            NDConfigurationFieldWrite(field, *request, *record);
    // With validation on, the text is empty, which removes a stored exception. Otherwise the
    // exception is formed from the portal and user in the record just read, since the table has no
    // row that changes either.
    const QString account =
        request->GetNetworkValidateServerCertificate()
            ? QString()
            : NDCertificateExceptionText(
                  NDConfigurationText(record->portalAddress, sizeof record->portalAddress),
                  NDConfigurationText(record->userId, sizeof record->userId));
    NDPutText(record->accountWithoutCertificate, account, NDTextEncoding::Utf8);
    // The marker says that the password was not edited, so the field stays as read. An empty text
    // is not the marker: it is written and clears the stored password.
    const QString proxyPassword = request->GetNetworkWebProxyPassword();
    if (proxyPassword != QLatin1String(NDUnchangedPasswordMarker))
        NDPutText(record->webProxyPassword, proxyPassword, NDTextEncoding::Utf8);
    // A note in the log and no more; the table's row has already put the choice into the record.
    if (!request->GetDevicesEchoCancellation())
        ND_LOG(ND_LOG_WARNING, QStringLiteral("UND is asking to disable the echo canceller"));
    // The stored number goes in together with the flags, so it has to be read before this
    // assignment replaces it.
    record->videoPreferences = static_cast<uint32_t>(
        request->VideoPreferenceFromFlags(static_cast<int>(record->videoPreferences)));
    // Kept in a variable because the steps below run either way and the answer depends on this
    // call alone: a device refresh that fails afterwards does not turn a completed save into a
    // failed one.
    const bool saved =
        api.sendRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, record.get(), sizeof *record) == 0;
    // This must stay behind the call above: the client takes the whole record, and fields blanked
    // earlier would be sent as empty passwords.
    std::memset(record->webProxyPassword, 0, sizeof record->webProxyPassword);
    std::memset(record->password, 0, sizeof record->password);
    // The refresh reads what the client stored, which may differ from what was sent.
    if (saved)
        GetConfigurationDataForDevices(request);
    else
        ND_LOG(ND_LOG_FATAL, QStringLiteral("Can't make configuration changes "
                                            "(NABRO_CLIENT_REQUEST_SET_CONFIGURATION)"));
    // The home server's password goes its own way, outside the record, whose password field was
    // sent back as it was read. It is therefore handled even when the save was refused.
    HandlePortalPassword(request->GetNetworkHomeServerPassword());
    SetPreviewLabelAndFont();
    return saved;
}

// Changes the one value that the credential kind selects and writes the rest back as read. The
// caller deletes the request afterwards without answering, so nothing is reported in it, not even
// a failed read.
void NDNabroClientPlugIn::UpdateSingleConfigurationField(NDConfigurationRequest* request)
{
    if (request == nullptr)
        return;
    auto record = std::make_unique<NabroClientRequestConfiguration>();
    std::memset(record.get(), 0, sizeof *record);
    // As in the full save, the record is not written back unless the read succeeded.
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, record.get(), sizeof *record) != 0)
        return;
    switch (request->GetCredentialKind())
    {
        case 1:
        {
            const QString password = request->GetNetworkWebProxyPassword();
            // Nothing was edited, so the method ends without a write.
            if (password == QLatin1String(NDUnchangedPasswordMarker))
                return;
            NDPutText(record->webProxyPassword, password, NDTextEncoding::Utf8);
            break;
        }
        case 2:
            // A fixed number: for this kind the request's own video flags are not consulted.
            record->videoPreferences = kNDConfigurationFieldSelectedPreference;
            break;
        default:
            break;
    }
    api.sendRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, record.get(), sizeof *record);
    std::memset(record->webProxyPassword, 0, sizeof record->webProxyPassword);
    std::memset(record->password, 0, sizeof record->password);
}

// ---- Device changes and echo cancellation ----

void NDNabroClientPlugIn::OnDeviceChanged(const SmartNDPendingResponse& item)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("UI thread:  NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED"));
    // The event has to bring at least the four bytes of the device kind; anything shorter would be
    // read past its end.
    if (item.isNull() || item->GetSize() < static_cast<int>(sizeof(int32_t)))
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Device change without its device kind dropped"));
        return;
    }
    int32_t deviceKind = 0;
    // Copied out because the event's data is plain bytes, with no promise that they are aligned
    // for an integer.
    std::memcpy(&deviceKind, item->GetData(), sizeof deviceKind);
    // No request stands behind this one: it is made here to carry the kind that changed together
    // with fresh lists of all three kinds. It belongs to this method until it is posted, so the
    // way out on a failed read has to delete it.
    auto* notice = new NDConfigurationRequest();
    notice->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES);
    notice->SetDeviceCheckKind(deviceKind);
    // Lists of a record that could not be read would tell the windows every device went away.
    if (!GetConfigurationDataForDevices(notice))
    {
        delete notice;
        return;
    }
    PostToController(notice);
}

// Like ReadConfigurationRecord, but with no request to mark: the caller learns of a failure from
// the result. The pointer must not be null, as the record is cleared before anything else.
bool NDNabroClientPlugIn::GetConfiguration(NabroClientRequestConfiguration* record)
{
    std::memset(record, 0, sizeof *record);
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, record, sizeof *record) == 0)
        return true;
    ND_LOG(ND_LOG_WARNING,
           QStringLiteral("Error NABRO_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX  "));
    return false;
}

void NDNabroClientPlugIn::GetEchoCancellation(NDRequestResponseEchoCancellation* request,
                                              const NabroClientRequestConfiguration& record)
{
    // Unsigned, so one comparison covers both ends: an index of -1 becomes 4294967295, fails the
    // test against the table's size, and the flag is false without a read.
    const uint microphone = request->GetMicrophoneIndex();
    request->SetOsAecEnabled(microphone < NABRO_CLIENT_CONFIGURATION_DEVICES &&
                             record.microphoneOsEchoCancellation[microphone] != 0);
    // The speaker comes first, then the microphone; the library puts its verdict into result.
    NDConfigurationTripleRecord pair{
        static_cast<uint32_t>(request->GetSpeakerIndex()), microphone, 0, {}};
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, &pair, sizeof pair) != 0)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Can't get echo recommendation"));
        // Reset because a failed call may have left something there. With 0 the method goes on to
        // enable the cancellation, which makes that the outcome when there is no recommendation.
        pair.result = 0;
    }
    // A nonzero result speaks for the pair of devices, not for the canceller, so it switches the
    // cancellation off.
    if (pair.result != 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral(">> Echo disabled due to Preferred devices"));
        request->SetAecEnabled(false);
        return;
    }
    request->SetAecEnabled(true);
}

void NDNabroClientPlugIn::HandleEchoCancellation(NDRequestResponse* request)
{
    // The cast gives null both for a null request and for one of another type. Deleting covers
    // both, since deleting a null pointer does nothing.
    auto* echo = dynamic_cast<NDRequestResponseEchoCancellation*>(request);
    if (echo == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request"));
        delete request;
        return;
    }
    auto record = std::make_unique<NabroClientRequestConfiguration>();
    if (!GetConfiguration(record.get()))
    {
        // The request goes back even when the record could not be read, marked as failed so that
        // its unset flags are not taken for an answer. PostToController takes it over on both ways
        // out.
        echo->SetStatus(2);
        PostToController(echo);
        return;
    }
    GetEchoCancellation(echo, *record);
    PostToController(echo);
}
