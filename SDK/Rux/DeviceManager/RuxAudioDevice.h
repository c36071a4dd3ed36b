#pragma once
// RuxAudioDeviceInfo: one audio device as a sound system reports it to the microphone and speaker
// managers: display name, manufacturer text and the id the device is opened with (a PulseAudio
// source or sink name; "plughw:<card id>" under ALSA). The managers match devices by id only; the
// record's equality compares all three strings. Each string keeps its own copy of the allocator.

#include "RuxAllocator.h"
#include "RuxString.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxAudioDeviceInfo
{
    RuxString name;
    RuxString manufacturer;
    RuxString id;
};

// Null, nothing left built, when a copy fails.
RuxAudioDeviceInfo* RuxAudioDeviceInfoConstruct(RuxAudioDeviceInfo* info, const char* name,
                                                const char* manufacturer, const char* id,
                                                RuxAllocator* allocator);
RuxAudioDeviceInfo* RuxAudioDeviceInfoConstructCopy(RuxAudioDeviceInfo* info,
                                                    const RuxAudioDeviceInfo* other);
RuxAudioDeviceInfo* RuxAudioDeviceInfoAssign(RuxAudioDeviceInfo* info,
                                             const RuxAudioDeviceInfo* other);
void RuxAudioDeviceInfoDestruct(RuxAudioDeviceInfo* info);
bool RuxAudioDeviceInfoEqual(const RuxAudioDeviceInfo* a, const RuxAudioDeviceInfo* b);
bool RuxAudioDeviceInfoLess(const RuxAudioDeviceInfo* a, const RuxAudioDeviceInfo* b);
RUX_VALUE_OPS_COPY_SWAP(RuxAudioDeviceInfo);
RUX_VECTOR_INSTANCE(RuxAudioDeviceInfo);
