#pragma once
// Every field of the client configuration's five sections (Status, Network, Devices, Video,
// Options) in one object; the sub-type says which section is read, that all are written, or
// which device event the bridge reports. The object passes between the GUI thread, the settings
// controller's thread and the bridge's; only the four device lists are shared while it is in use,
// so each has its own lock and is read as a copy.

#include <QList>
#include <QObject>
#include <QString>

#include "NDDeviceListEntry.h"
#include "NDLockGuard.h"
#include "NDRequestResponse.h"

enum NDGoucRequestType
{
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS = 0,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK = 1,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES = 2,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO = 3,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS = 4,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES = 5,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES = 6,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICE_SELECTION_CHANGED = 7,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OS_DEVICE_CHANGED = 8,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET = 9,
    ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_FIELD_GET_AND_SET = 10,
};

// The scalar fields of the five sections: name (the settings controller logs changes under it),
// type, initial value. Accessors are Get<name> and Set<name>.
#define ND_GOUC_FIELDS(X)                                      \
    X(StatusCurrentUserInfo, QString, QString())               \
    X(StatusCurrentConferenceTitle, QString, QString())        \
    X(StatusCurrentConferenceNabroRouter, QString, QString())  \
    X(StatusCurrentConferenceHDResolution, float, 0.0f)        \
    X(StatusCurrentConferenceType, int, 0)                     \
    X(StatusCurrentUsingWebProxy, bool, false)                 \
    X(StatusCurrentUsingNabroProxy, bool, false)               \
    X(StatusCurrentSecureConnectionState, int, 0)              \
    X(NetworkHomeServerAndPort, QString, QString())            \
    X(NetworkMediaPortRangeFrom, int, 0)                       \
    X(NetworkMediaPortRangeTo, int, 0)                         \
    X(NetworkValidateServerCertificate, bool, false)           \
    X(NetworkAlwaysUseNabroProxy, bool, false)                 \
    X(NetworkUseSettingsFromOS, bool, false)                   \
    X(NetworkAutomaticallyDetectSettings, bool, false)         \
    X(NetworkUseAutomaticConfigurationScript, bool, false)     \
    X(NetworkAutomaticConfigurationScript, QString, QString()) \
    X(NetworkUseProxyServer, bool, false)                      \
    X(NetworkProxyserverAddress, QString, QString())           \
    X(NetworkProxyServerPort, int, 0)                          \
    X(NetworkWebProxyUsername, QString, QString())             \
    X(NetworkWebProxyPassword, QString, QString())             \
    X(NetworkHomeServerPassword, QString, QString())           \
    X(DevicesSelectedMicrophone, int, 0)                       \
    X(DevicesSelectedSpeaker, int, 0)                          \
    X(DevicesSelectedCamera, int, 0)                           \
    X(DevicesEchoCancellation, bool, false)                    \
    X(OSEchoCancellation, bool, false)                         \
    X(DevicesAutoAdjustMicrophoneLevel, bool, false)           \
    X(DeviceSelectionMode, int, 0)                             \
    X(VideoBestQuality, bool, false)                           \
    X(VideoBestFrameRate, bool, false)                         \
    X(VideoBestResolution, bool, false)                        \
    X(VideoLimitedBandwidth, bool, false)                      \
    X(Video360p30, bool, false)                                \
    X(Video450p30, bool, false)                                \
    X(Video720p15, bool, false)                                \
    X(Video720p30, bool, false)                                \
    X(Video1080p30, bool, false)                               \
    X(OptionsRingingDeviceName, QString, QString())            \
    X(OptionsAutoAnswerEnabled, bool, false)                   \
    X(OptionsPlayToneForParticipants, bool, false)             \
    X(OptionsStartConferenceFullScreen, bool, false)           \
    X(OptionsAlwaysDisplayToolbar, bool, false)                \
    X(OptionsShowParticipantName, bool, false)

// The guarded device lists: name, then Get<name> returns a copy and Set<name> replaces the list.
#define ND_GOUC_DEVICE_LISTS(X) \
    X(DevicesMicrophones)       \
    X(DevicesSpeakers)          \
    X(DevicesCameras)           \
    X(RingDevices)

// The fixed text that password fields show instead of a stored password, in the configuration
// answers and requests alike; a value equal to it means the user left the password unchanged.
// Never a password itself.
inline constexpr char NDUnchangedPasswordMarker[] = "<ND-unchanged-password-mark>";
static_assert(sizeof(NDUnchangedPasswordMarker) == 28 + 1);

// A proxy or script address as the change lines write it: any user information ("user:password@")
// as "***".
QString NDAddressWithoutUserInformation(const QString& address);

class NDRequestResponseGetOrUpdateConfiguration : public NDRequestResponse
{
public:
    NDRequestResponseGetOrUpdateConfiguration();

    int GetGoucRequestType() const { return goucRequestType; }
    void SetGoucRequestType(int value) { goucRequestType = value; }
    // Taken out of the settings controller's queue: the controller forwards it to the bridge.
    bool IsDequeued() const { return dequeued; }
    void SetDequeued(bool value) { dequeued = value; }
    // Who asked; the answer is routed back to it.
    QObject* GetRequester() const { return requester; }
    void SetRequester(QObject* value) { requester = value; }
    // Sub-type 10 only: 1 store the web-proxy password.
    int GetCredentialKind() const { return credentialKind; }
    void SetCredentialKind(int value) { credentialKind = value; }
    // 1 and 2 audio devices, 3 camera.
    int GetDeviceCheckKind() const { return deviceCheckKind; }
    void SetDeviceCheckKind(int value) { deviceCheckKind = value; }
    // 0 a lost device was replaced, 1 lost without replacement, 2 the system's choice changed.
    int GetDeviceEventKind() const { return deviceEventKind; }
    void SetDeviceEventKind(int value) { deviceEventKind = value; }
    QString GetLostDeviceName() const { return lostDeviceName; }
    void SetLostDeviceName(const QString& value) { lostDeviceName = value; }
    QString GetReplacementDeviceName() const { return replacementDeviceName; }
    void SetReplacementDeviceName(const QString& value) { replacementDeviceName = value; }

#define ND_GOUC_ACCESSORS(name, type, initial) \
    type Get##name() const                     \
    {                                          \
        return name##_;                        \
    }                                          \
    void Set##name(const type& value)          \
    {                                          \
        name##_ = value;                       \
    }
    ND_GOUC_FIELDS(ND_GOUC_ACCESSORS)
#undef ND_GOUC_ACCESSORS

#define ND_GOUC_LIST_ACCESSORS(name)               \
    QList<NDDeviceListEntry> Get##name() const     \
    {                                              \
        return name##_.Get();                      \
    }                                              \
    void Set##name(QList<NDDeviceListEntry> value) \
    {                                              \
        name##_.Set(std::move(value));             \
    }
    ND_GOUC_DEVICE_LISTS(ND_GOUC_LIST_ACCESSORS)
#undef ND_GOUC_LIST_ACCESSORS

    // The client's video preference number shown one-hot: each video flag set when the number is
    // its value; a number of no flag clears all nine.
    void SetVideoFlagsFromPreference(int preference);
    // The number to give the client: the first flag set in the order 450p30, 720p15, 720p30,
    // 1080p30, best frame rate, best quality, best resolution, limited bandwidth, then 360p30;
    // with no flag set the current number stays.
    int VideoPreferenceFromFlags(int current) const;

    // The settings controller's change log and the debug print read the fields by name.
    QString DebugString() const;

private:
    int goucRequestType = ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS;
    bool dequeued = false;
    QObject* requester = nullptr;
    int credentialKind = 0;
    int deviceCheckKind = 0;
    int deviceEventKind = 0;
    QString lostDeviceName;
    QString replacementDeviceName;

#define ND_GOUC_MEMBER(name, type, initial) type name##_ = initial;
    ND_GOUC_FIELDS(ND_GOUC_MEMBER)
#undef ND_GOUC_MEMBER
#define ND_GOUC_LIST_MEMBER(name) NDGuarded<QList<NDDeviceListEntry>> name##_;
    ND_GOUC_DEVICE_LISTS(ND_GOUC_LIST_MEMBER)
#undef ND_GOUC_LIST_MEMBER
};
