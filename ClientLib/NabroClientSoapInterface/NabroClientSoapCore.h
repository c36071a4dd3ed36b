#pragma once
// The client-core seam of the portal client. The portal library and the portal data cache reach the
// client core only through this table, which the core registers once while it is constructed;
// every slot takes the core first. The core's number fields are atomics of its own, so the getters
// and setters of numbers may be called from any worker; the text getters copy into the caller's
// buffer under the core's lock, so a worker sees the old or the new text, never a mix.

#include <stddef.h>
#include <stdint.h>

#include "NabroClientPortalRecords.h"

struct AppLogic;  // the client core, opaque here
struct AppConfiguration;
struct AppWebProxyConfiguration;
struct RuxAllocator;
struct NabroClientPrivateWebProxyInfo;
struct PortalDataCacheThread;

// What PortalDataCacheManageCacheRequest carries: an add (1) or a removal (2) in a cache (3: the
// entity IDs of the user's contacts).
struct NabroClientSoapManageCacheRequest
{
    uint32_t operation;
    uint32_t cacheId;
    char entityID[129];
};

struct NabroClientSoapCoreServices
{
    // ---- Events and posts ----
    void (*SendOutEvent)(AppLogic* core, uint32_t event, const void* record, size_t size);
    // The core's out-event callback itself.
    void (*CallOutEventCallback)(AppLogic* core, uint32_t event, const void* record, size_t size);
    // The core's event entry (NabroClientSendEvent), for STOP_EMCP.
    bool (*PostInEvent)(AppLogic* core, uint32_t event, const void* record, size_t size);
    bool (*SendEventSoapDestructThread)(AppLogic* core, const void* requestCopy, size_t size);
    bool (*SendEventSignedInNabroClientThread)(AppLogic* core,
                                               const NabroClientSignedInRecord* record,
                                               size_t size);
    bool (*SendEventSignedOutNabroClientThread)(AppLogic* core, uint32_t reason);
    bool (*SendEventSelfAccountDataNabroClientThread)(AppLogic* core,
                                                      const NabroClientPortalEntity* entity,
                                                      size_t size);
    bool (*SendEventUpdatePortalHistory)(AppLogic* core, const void* record, size_t size);
    bool (*SendEventDirectCallFailedReport)(AppLogic* core);
    bool (*SendEventPortalDataCacheThreadDestruct)(AppLogic* core);
    bool (*PortalDataCacheManageCacheRequest)(AppLogic* core, const void* request, size_t size);

    // ---- Services of the core ----
    bool (*CollectWebProxyConfiguration)(AppLogic* core, AppWebProxyConfiguration* configuration,
                                         NabroClientPrivateWebProxyInfo* info,
                                         const char* destination);
    void (*GetCurrentPasswordForSoap)(AppLogic* core, char* out, size_t size);
    void (*RequestPortalPrefix)(AppLogic* core);
    void (*SetPortalFeatures)(AppLogic* core, const NabroClientPortalFeatureList* list);
    void (*SetGuestPortalFeatures)(AppLogic* core, const NabroClientPortalFeatureList* list);
    void (*ClearCertificateExceptionIfOtherAccount)(AppLogic* core, const char* userName,
                                                    const char* portalAddress);
    // The signed-in user's own entity record; all zero while none is stored.
    void (*GetSelfAccountData)(AppLogic* core, NabroClientPortalEntity* out);
    bool (*IsSoapInterfaceDisabled)(AppLogic* core);
    void (*GetCurrentPortalAddress)(AppLogic* core, char* out, size_t size);
    void (*GetCurrentUserId)(AppLogic* core, char* out, size_t size);
    void (*GetCurrentPassword)(AppLogic* core, char* out, size_t size);

    // ---- Fields: numbers ----
    uint32_t (*GetApplicationState)(AppLogic* core);
    uint32_t (*GetClientType)(AppLogic* core);
    void (*SetClientType)(AppLogic* core, uint32_t value);
    uint32_t (*GetEndpointStatus)(AppLogic* core);
    void (*SetEndpointStatus)(AppLogic* core, uint32_t value);
    uint8_t (*GetGuest)(AppLogic* core);
    void (*SetGuest)(AppLogic* core, uint8_t value);
    uint32_t (*GetGuestId)(AppLogic* core);
    void (*SetGuestId)(AppLogic* core, uint32_t value);
    uint32_t (*GetLoginType)(AppLogic* core);
    void (*SetLoginType)(AppLogic* core, uint32_t value);
    uint8_t (*GetDownloadCancel)(AppLogic* core);
    void (*SetDownloadCancel)(AppLogic* core, uint8_t value);
    uint32_t (*GetSignInState)(AppLogic* core);
    void (*SetSignInState)(AppLogic* core, uint32_t value);
    uint32_t (*GetLinkingWait)(AppLogic* core);
    void (*SetLinkingWait)(AppLogic* core, uint32_t value);
    uint8_t (*GetPak2Used)(AppLogic* core);
    void (*SetPak2Used)(AppLogic* core, uint8_t value);

    // ---- Fields: texts (copied under the core's lock, cut to size - 1) ----
    void (*GetUserName)(AppLogic* core, char* out, size_t size);
    void (*SetUserName)(AppLogic* core, const char* text);
    void (*GetSak)(AppLogic* core, char* out, size_t size);
    void (*SetSak)(AppLogic* core, const char* text);
    void (*GetGuestUserName)(AppLogic* core, char* out, size_t size);
    void (*SetGuestUserName)(AppLogic* core, const char* text);
    void (*GetCacCertificate)(AppLogic* core, char* out, size_t size);
    void (*SetCacCertificate)(AppLogic* core, const char* text);
    void (*GetPortalPrefix)(AppLogic* core, char* out, size_t size);
    void (*SetPortalPrefix)(AppLogic* core, const char* text);
    void (*GetConferenceId)(AppLogic* core, char* out, size_t size);
    void (*SetConferenceId)(AppLogic* core, const char* text);
    void (*GetEndpointIdentifier)(AppLogic* core, char* out, size_t size);

    // ---- Fields: the feature lists ----
    // False while the list is not stored; out is then all zero.
    bool (*GetPortalFeatureList)(AppLogic* core, NabroClientPortalFeatureList* out);
    void (*SetPortalFeaturesStored)(AppLogic* core, uint8_t stored);
    bool (*GetGuestPortalFeatureList)(AppLogic* core, NabroClientPortalFeatureList* out);
    void (*SetGuestPortalFeaturesStored)(AppLogic* core, uint8_t stored);

    // ---- The portal-data-cache slot ----
    void (*LockPortalDataCache)(AppLogic* core);
    void (*UnlockPortalDataCache)(AppLogic* core);
    PortalDataCacheThread* (*GetPortalDataCache)(AppLogic* core);  // under the lock
    void (*SetPortalDataCache)(AppLogic* core, PortalDataCacheThread* cache);

    // ---- Waits ----
    // Returns when the core wakes the linking sleeper or the seconds passed.
    void (*SleepOnLinkingSleeper)(AppLogic* core, uint32_t seconds);
    void (*Pause)(AppLogic* core, uint32_t milliseconds);

    // ---- Memory ----
    // The core's allocator: every request copy, record and context of a portal request comes from
    // it and goes back to it.
    RuxAllocator* (*GetAllocator)(AppLogic* core);

    // ---- The configuration store ----
    // The stored authentication token (the protected block), empty when none is stored.
    void (*GetAuthToken)(AppLogic* core, char* out, size_t size);
    // The certificate store's trusted-certificate file, which every portal request trusts.
    void (*GetTrustedCaFile)(AppLogic* core, char* out, size_t size);
    // The configured "Portal Version", empty when not known.
    void (*GetPortalVersion)(AppLogic* core, char* out, size_t size);
    // Stores a new authentication token in the protected block.
    void (*SetAuthToken)(AppLogic* core, const char* token);
    // "Account Without Certificate": "<portal>/services/;<user>;<SHA-256 of the certificate>"
    // (the desktop may store it without the third field), empty when none is kept.
    void (*GetCertificateException)(AppLogic* core, char* out, size_t size);
    void (*SetCertificateException)(AppLogic* core, const char* text);
    // The store itself, for the keys the sign-in roads read and write ("BindUser Wait Timeout",
    // "PortalIsCac2"); null while the core has none.
    AppConfiguration* (*GetConfiguration)(AppLogic* core);
};

// Registers the core's table (a constant the core owns); null unregisters.
void NabroClientSoapInterfaceSetCoreServices(const NabroClientSoapCoreServices* services);
// The registered table, or null.
const NabroClientSoapCoreServices* NabroClientSoapInterfaceCoreServices(void);
