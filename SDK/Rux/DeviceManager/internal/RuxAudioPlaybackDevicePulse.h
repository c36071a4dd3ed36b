#pragma once
// The PulseAudio playback-stream functions of the playback back end, loaded from the client
// library when the module initialises. A test may install its own table (for instance a wrapper
// that reports another writable size and forwards the rest to the loaded one).

#include <pulse/pulseaudio.h>

// clang-format off
#define RUX_PULSE_PLAYBACK_FUNCTIONS(X) \
    X(pa_context_errno) \
    X(pa_stream_new) \
    X(pa_stream_connect_playback) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_set_write_callback) \
    X(pa_stream_get_state) \
    X(pa_stream_get_device_name) \
    X(pa_stream_get_device_index) \
    X(pa_stream_is_suspended) \
    X(pa_stream_get_buffer_attr) \
    X(pa_stream_get_sample_spec) \
    X(pa_stream_get_channel_map) \
    X(pa_stream_get_context) \
    X(pa_stream_disconnect) \
    X(pa_stream_unref) \
    X(pa_stream_write) \
    X(pa_stream_get_latency) \
    X(pa_stream_writable_size) \
    X(pa_stream_drain) \
    X(pa_stream_flush) \
    X(pa_operation_unref) \
    X(pa_operation_get_state) \
    X(pa_sample_spec_snprint) \
    X(pa_channel_map_snprint) \
    X(pa_strerror) \
    X(pa_usec_to_bytes) \
    X(pa_xmalloc) \
    X(pa_xfree)
// clang-format on

struct RuxAudioPlaybackPulseFunctions
{
#define X(name) decltype(&::name) name;
    RUX_PULSE_PLAYBACK_FUNCTIONS(X)
#undef X
};

// The table in use (after initialisation with PulseAudio: the loaded one).
const RuxAudioPlaybackPulseFunctions* RuxAudioPlaybackPulseGetFunctions(void);
// Null restores the loaded table. Install it while no speaker runs.
void RuxAudioPlaybackPulseSetFunctionsForTest(const RuxAudioPlaybackPulseFunctions* functions);
