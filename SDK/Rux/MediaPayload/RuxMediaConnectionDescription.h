#pragma once
// What a media connection offers in a session description: its own RTP header-extension elements
// and the RTCP feedback it understands, and how a remote description selects the form of the
// bandwidth feedback. Plain functions on connection values; not locked.

#include "RuxAllocator.h"
#include "RuxConnection.h"

// The "app" parameter value of the "abafb" and "albr" feedback messages.
const char* RuxMediaConnectionGetFeedbackApp(void);
// Extension headers enabled: TFRC (ID 6), session sequence (ID 7) and, for audio, energy (ID 8),
// all send and receive. Disabled: nothing changes. False when building or storing fails.
bool RuxMediaConnectionAddOwnExtensionHeaders(RuxConnection* connection, RuxAllocator* allocator);
// Under AVPF: "abafb" and "albr" for the connection, "nack" and "ccm fir" for the H.264 media of a
// video connection. Other profiles: nothing changes.
bool RuxMediaConnectionAddFeedbackMessages(RuxConnection* connection, RuxAllocator* allocator);
// The first of "abafb" (1) and "albr" (2) in the remote's list decides; 1 without either.
uint32_t RuxMediaConnectionGetAbaFeedbackMode(RuxConnection* remote);
// Sets the connection's SRTP keys to one fresh record {14-byte salt, key} for the first component
// that asks for authentication or encryption: the key is as long as its encryption key length, or
// 16 bytes (the null cipher's) for authentication only. Nothing qualifies: nothing changes. False
// when no random bytes or no storage could be had.
bool RuxMediaConnectionGenerateSrtpKeys(RuxConnection* connection);
// Gives every medium of the local media list the payload type it will arrive under: the type of
// the equal remote medium, else its static type, else the lowest dynamic type no medium holds;
// bindings and associated types follow the renumbering. remote may be null. False when storing
// fails.
bool RuxMediaConnectionNumberReceiveMedia(RuxConnection* local, RuxConnection* remote);
// 2 for AVPF, else 1.
int32_t RuxMediaConnectionGetRtcpProfile(const RuxConnection* connection);
