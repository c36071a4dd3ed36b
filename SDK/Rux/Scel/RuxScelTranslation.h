#pragma once
// Translation between the session description records (RuxScel.h) and the signaling model
// (capabilities, connections, components, candidate addresses, SRTP keys, media, feedback
// messages, header extensions, sources, properties). The session layer translates its local
// capabilities before it sends an offer or answer, and the received description back.
//
// Every translation is a constructor: it builds its target in storage the caller provides, with
// the allocator given, and answers the target, or null (false) when it fails; a failed translation
// leaves nothing to release. Towards the model a failure spreads upwards, so one bad item fails
// the whole capabilities, with one exception: a candidate address that cannot be read (unknown
// transport, value that does not resolve, unknown candidate type or connection mode, related
// address that does not parse) is dropped from its component. Received text is never trusted for
// an assertion: a payload type above 127 refuses its media. A received text is refused when it
// holds a NUL byte (the model or the description written back would get it cut short): an address
// with one is dropped, any other item fails. Towards the description the only data failures are
// addresses that cannot be printed; they are dropped as well.
//
// What is not translated: the "supports" text, the receive sources (the session layer handles
// them), the ICE-lite flag, the source label and every kept raw element or catch-all attribute.
//
// No state and no lock: the translations touch only their arguments and run on the caller's
// thread. Reading an address may block that thread while its transport resolves a host name.
// Nothing is logged here; the transport manager logs an unknown transport itself.

#include "RuxCapabilities.h"
#include "RuxScel.h"
#include "RuxTransportManager.h"

// ---- Fixed mappings ----

// "AVPF" gives the model's AVPF profile (2); every other value AVP (1).
int32_t RuxScelProfileToGeneric(RuxScelProfile profile);
// AVPF (2) gives "AVPF"; every other value "AVP".
RuxScelProfile RuxScelProfileFromGeneric(int32_t profile);
// Passive/Active/Simultaneous Open and the transport address's pass/act/so; false for a value
// outside the table.
bool RuxScelConnectionModeToGeneric(RuxScelConnectionMode mode, int32_t* generic);
bool RuxScelConnectionModeFromGeneric(int32_t generic, RuxScelConnectionMode* mode);
// The four header-extension directions keep their codes; any other value gives sendrecv (0).
uint32_t RuxScelDirectionToGeneric(RuxScelDirection direction);
RuxScelDirection RuxScelDirectionFromGeneric(uint32_t direction);

// ---- Capabilities ----

// Connections and sources all or nothing; the source list is present (maybe empty) also when the
// description had none; the capability strings come from the extension's body items in order (a
// command, algorithm or kept item is skipped); bandwidth 0 when absent. showByDefault is false: a
// far end that describes its capabilities asks for the sources it wants to see.
RuxCapabilities* RuxCapabilitiesConstructFromScel(RuxCapabilities* target,
                                                  const RuxScelCapabilities* source,
                                                  RuxTransportManager* manager,
                                                  RuxAllocator* allocator);
// Connections and sources when present, one body item per capability string (none for an empty
// list), bandwidth always.
RuxScelCapabilities* RuxScelCapabilitiesConstructFromGeneric(RuxScelCapabilities* target,
                                                             const RuxCapabilities* source,
                                                             RuxAllocator* allocator);

// ---- Connections and components ----

// Fails for an unknown media type text, and with any item that fails (addresses excepted).
RuxConnection* RuxConnectionConstructFromScel(RuxConnection* target,
                                              const RuxScelConnection* source,
                                              RuxTransportManager* manager,
                                              RuxAllocator* allocator);
RuxScelConnection* RuxScelConnectionConstructFromGeneric(RuxScelConnection* target,
                                                         const RuxConnection* source,
                                                         RuxAllocator* allocator);
// The component type must be "RTP" or "RTCP/AVPF". Asserts that the target is not null.
RuxComponent* RuxComponentConstructFromScel(RuxComponent* target, const RuxScelComponent* source,
                                            RuxTransportManager* manager, RuxAllocator* allocator);
// Asserts that the source is not null.
RuxScelComponent* RuxScelComponentConstructFromGeneric(RuxScelComponent* target,
                                                       const RuxComponent* source,
                                                       RuxAllocator* allocator);
// The address is read by the transport the "transport" attribute names, then the candidate
// attributes are applied. False (nothing constructed) when any of them cannot be read.
bool RuxScelTranslateToTransportAddress(RuxTransportAddress* target, const RuxScelAddress* source,
                                        RuxTransportManager* manager, RuxAllocator* allocator);
// The value as the transport prints it ("[v6]:port" for an IPv6 socket address), the transport's
// type, the present candidate attributes, and defaultAddr only when true. False (nothing
// constructed) when a text does not fit 256 bytes or the connection mode has no description text.
bool RuxScelTranslateFromTransportAddress(RuxScelAddress* target, const RuxTransportAddress* source,
                                          RuxAllocator* allocator);

RuxEncryption* RuxComponentEncryptionConstructFromScel(RuxEncryption* target,
                                                       const RuxScelEncryption* source,
                                                       RuxAllocator* allocator);
// Key length written only when not 0.
RuxScelEncryption* RuxScelEncryptionConstructFromGeneric(RuxScelEncryption* target,
                                                         const RuxEncryption* source,
                                                         RuxAllocator* allocator);
RuxAuthentication* RuxComponentAuthenticationConstructFromScel(RuxAuthentication* target,
                                                               const RuxScelAuthentication* source,
                                                               RuxAllocator* allocator);
// Key and tag length written only when not 0.
RuxScelAuthentication* RuxScelAuthenticationConstructFromGeneric(RuxScelAuthentication* target,
                                                                 const RuxAuthentication* source,
                                                                 RuxAllocator* allocator);

// ---- SRTP keys ----

// Every key or nothing.
RuxSrtpKeys* RuxMasterKeyListConstructFromScel(RuxSrtpKeys* target, const RuxScelSrtp* source,
                                               RuxAllocator* allocator);
RuxScelSrtp* RuxScelSrtpConstructFromGeneric(RuxScelSrtp* target, const RuxSrtpKeys* source,
                                             RuxAllocator* allocator);
// Salt and key must be valid base64; absent numbers give 0. The decoded bytes are wiped before
// their buffers are freed.
RuxMasterKey* RuxMasterKeyConstructFromScel(RuxMasterKey* target, const RuxScelMasterKey* source,
                                            RuxAllocator* allocator);
// Salt and key as padded base64; lifetime, derivation rate and window only when not 0.
RuxScelMasterKey* RuxScelMasterKeyConstructFromGeneric(RuxScelMasterKey* target,
                                                       const RuxMasterKey* source,
                                                       RuxAllocator* allocator);

// ---- Media ----

// Every media or nothing; a null source list fails.
RuxVector_RuxMedia* RuxMediaListConstructFromScel(RuxVector_RuxMedia* target,
                                                  const RuxVector_RuxScelMedia* source,
                                                  RuxAllocator* allocator);
// One description media per media, in order; false (target empty) when one cannot be built.
bool RuxScelMediaListConstructFromGeneric(const RuxVector_RuxMedia* source,
                                          RuxVector_RuxScelMedia* target, RuxAllocator* allocator);
// Refuses a payload type above 127. Asserts that the target is not null.
RuxMedia* RuxMediaConstructFromScel(RuxMedia* target, const RuxScelMedia* source,
                                    RuxAllocator* allocator);
// Clock rate only when not 0, channels only above 1, apt only when present. Asserts the payload
// type below 128 (received media with another one never get into the model).
RuxScelMedia* RuxScelMediaConstructFromGeneric(RuxScelMedia* target, const RuxMedia* source,
                                               RuxAllocator* allocator);
RuxFeedbackMessage* RuxFeedbackMessageConstructFromScel(RuxFeedbackMessage* target,
                                                        const RuxScelFeedbackMessage* source,
                                                        RuxAllocator* allocator);
RuxScelFeedbackMessage* RuxScelFeedbackMessageConstructFromGeneric(RuxScelFeedbackMessage* target,
                                                                   const RuxFeedbackMessage* source,
                                                                   RuxAllocator* allocator);
// Without a direction the header stays inactive.
RuxExtensionHeader* RuxExtensionHeaderConstructFromScel(RuxExtensionHeader* target,
                                                        const RuxScelRtpExtensionHeader* source,
                                                        RuxAllocator* allocator);
// The direction is always written.
RuxScelRtpExtensionHeader* RuxScelRtpExtensionHeaderConstructFromGeneric(
    RuxScelRtpExtensionHeader* target, const RuxExtensionHeader* source, RuxAllocator* allocator);

// ---- Sources and properties ----

// Fails for an unknown source type text; a source without "enabled" stays disabled.
RuxSource* RuxSourceConstructFromScel(RuxSource* target, const RuxScelSource* source,
                                      RuxAllocator* allocator);
// The name always (empty when the source has none), "enabled" only when enabled.
RuxScelSource* RuxScelSourceConstructFromGeneric(RuxScelSource* target, const RuxSource* source,
                                                 RuxAllocator* allocator);
// The property's strings take the allocator of the description's name, whatever the allocator
// given.
RuxProperty* RuxPropertyConstructFromScel(RuxProperty* target, const RuxScelProperty* source,
                                          RuxAllocator* allocator);
RuxScelProperty* RuxScelPropertyConstructFromGeneric(RuxScelProperty* target,
                                                     const RuxProperty* source,
                                                     RuxAllocator* allocator);
