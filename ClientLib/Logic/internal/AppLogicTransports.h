#pragma once
// The conference participant's local addresses and transports: the machine's usable interface
// addresses (kept in the core, replaced and read under `validAddressLock`), the signaling and media
// chains towards the conference router on their own socket/timer loops, and the four participant
// builders with their teardown.
//
// Threads: the builders and the teardown run on the call workers (join, leave, clean-up); the
// refresh runs on the event thread and during construction. The join thread reads the address
// list only as a copy taken under the lock. Log category "App".

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"
#include "RuxAppParticipant.h"
#include "RuxNetworkInterfaceManager.h"
#include "RuxTransportAddress.h"
#include "RuxUri.h"

struct RuxAppObj;

// ---- Interface addresses ----
// Fills addresses (16 entries, zeroed by the caller) with the machine's usable addresses: wired
// ones first, then wireless ones; loopback, address-less and IPv6 link-local entries are skipped.
// True when at least one was taken; *count gets the number taken.
bool LogicGetAllValidNetworkInferfaceAddresses(AppLogic* logic, RuxAllocator* allocator,
                                               RuxSocketAddress* addresses, uint32_t* count);
// The same over a given enumeration (the entry above passes RuxNetworkInterfaceGetInterfaces).
bool LogicGetAllValidNetworkInferfaceAddressesFrom(AppLogic* logic, RuxAllocator* allocator,
                                                   RuxNetworkInterfaceEnumerator enumerator,
                                                   RuxSocketAddress* addresses, uint32_t* count);
// True when the new list differs from the stored one (count, or a stored address without an equal
// among the new ones; port and scope not compared). The caller holds `validAddressLock`.
bool LogicValidAddressesChanged(AppLogic* logic, const RuxSocketAddress* addresses, uint32_t count);
// Collects a new list and stores it when it differs (out-event 2860 with the count, and
// `networkChanged` set); true when it was replaced.
bool RefreshStoredValidIpAddress(AppLogic* logic);
bool RefreshStoredValidIpAddressFrom(AppLogic* logic, RuxNetworkInterfaceEnumerator enumerator);
// Callback event 6 (event thread): a changed list while idle resets the manager connection when
// the endpoint is registered; during a call `networkChanged` stays set for the call's end.
void NabroClientHandleNetworkInterfaceChangeEvent(AppLogic* logic);
void NabroClientHandleNetworkInterfaceChangeEventFrom(AppLogic* logic,
                                                      RuxNetworkInterfaceEnumerator enumerator);
// The first fill at construction: stored without an out-event and without `networkChanged` (no
// network has changed yet); false, list left empty, when nothing usable was found.
bool LogicStoreInitialValidAddresses(AppLogic* logic, RuxNetworkInterfaceEnumerator enumerator);
// A copy of the stored list taken under the lock; answers the count.
uint32_t LogicCopyValidAddresses(AppLogic* logic,
                                 RuxSocketAddress (&out)[APP_LOGIC_VALID_ADDRESS_COUNT]);

// ---- Transport addresses (the vectors and the URI are constructed by these) ----
bool LogicCreateMediaTransportAddress(AppLogic* logic, RuxVector_RuxTransportAddress* addresses,
                                      uint16_t lowPort, uint16_t highPort);
bool LogicCreateNabroProxyMediaTransportAddress(AppLogic* logic,
                                                RuxVector_RuxTransportAddress* addresses,
                                                uint16_t lowPort, uint16_t highPort);
bool LogicCreateSignalingTransportAddresses(AppLogic* logic, const char* participantId, RuxUri* uri,
                                            RuxVector_RuxTransportAddress* addresses);
bool LogicCreateSecureSignalingTransportAddresses(AppLogic* logic, const char* participantId,
                                                  RuxUri* uri,
                                                  RuxVector_RuxTransportAddress* addresses);
// The router's certificate chain goes unchecked only when the router is the host that the stored
// certificate exception ("Account Without Certificate") names; its host name is checked always.
bool LogicRouterNeedsVerification(AppLogic* logic, const char* routerHost);
// The host of `routerAddress` (a SCIP URI text), empty when it does not parse.
void LogicGetRouterHost(AppLogic* logic, char* out, size_t size);
// The seven precedence keys; true when any is non-zero; false also without the framework object.
bool LogicGetIpPrecedences(AppLogic* logic, RuxAppDscpValues* values);
// Construct error of the app participant to the conference end reason.
void LogicSetParticipantErrorEndReason(AppLogic* logic, int constructError);

// ---- Chains (texts absent or empty: not used) ----
bool CreateCsMediaTransport(AppLogic* logic, const char* proxyHost, const char* proxyPort,
                            const char* webProxyHost, const char* webProxyPort,
                            const char* webProxyUser, const char* webProxyPassword, bool proxyTls);
bool CreateCsSignalingTransport(AppLogic* logic, const char* proxyHost, const char* proxyPort,
                                const char* webProxyHost, const char* webProxyPort,
                                const char* webProxyUser, const char* webProxyPassword,
                                bool proxyTls);
// The media chain, then the signaling chain; the media chain goes again when the second fails.
bool CreateCsTransports(AppLogic* logic, const char* proxyHost, const char* proxyPort,
                        const char* webProxyHost, const char* webProxyPort,
                        const char* webProxyUser, const char* webProxyPassword, bool proxyTls);
void DestroyCsMediaTransport(RuxAppObj* app);
void DestroyCsSignalingTransport(RuxAppObj* app);
void DestroyCsTransports(RuxAppObj* app);

// ---- Participant builders (call workers; `appFramework` must exist) ----
bool CreateLocalParticipant(AppLogic* logic, const char* participantId, const char* displayName,
                            uint16_t lowPort, uint16_t highPort);
bool CreateSecureLocalParticipant(AppLogic* logic, const char* participantId,
                                  const char* displayName, uint16_t lowPort, uint16_t highPort);
bool CreateLocalParticipantProxied(AppLogic* logic, const char* participantId,
                                   const char* displayName, uint16_t lowPort, uint16_t highPort,
                                   const char* proxyHost, const char* proxyPort,
                                   const char* webProxyHost, const char* webProxyPort,
                                   const char* webProxyUser, const char* webProxyPassword);
// Reads `participantId` and "Media Low Port".."Media High Port" itself.
bool CreateSecureProxiedLocalParticipant(AppLogic* logic, const char* displayName,
                                         const char* proxyHost, const char* proxyPort,
                                         const char* webProxyHost, const char* webProxyPort,
                                         const char* webProxyUser, const char* webProxyPassword);
// Teardown of a participant: the participant, its chains, and the SRTP plug-in of the secure
// variants.
void DestroyAppParticipantAndTransports(RuxAppObj* app);
void DestroySecureAppParticipantAndTransports(RuxAppObj* app);
void DestroyAppParticipantProxiedAndTransports(RuxAppObj* app);
void DestroySecureProxiedAppParticipantAndTransports(RuxAppObj* app);
// The variant the object's `secure` and `viaNabroProxy` choose.
void LogicDestroyParticipantAndTransports(RuxAppObj* app);

// ---- Storage of the chains ----
// The loops and concrete transports of one participant's chains, from the core's allocator; made
// by the first chain built and freed by the teardown of the last.
struct AppLogicCsTransportStorage;
