#pragma once
// Every number that crosses the client library's interface: in-events and private in-events (sent
// with NabroClientSendEvent), requests and private requests (answered through
// NabroClientSendRequest), out-events and private out-events (delivered to the out-event callback),
// the request results and the records whose layout the interface fixes.
//
// Each family is one X-macro list of (name, number[, record size]); the enumeration, the name
// table and the record sizes are made from it, so they cannot drift apart. Names marked "ours"
// stand for numbers that travel without a name of their own.
//
// This is the lowest module of the client library: plain data and pure functions, no state, no
// log, nothing linked. Any thread may call anything here.

#include <stddef.h>
#include <stdint.h>

// ---- Requests (NabroClientSendRequest) ----
// (name, number, record size in bytes; 0 where the core does not check the size)
#define NABRO_CLIENT_REQUEST_LIST(X)                                       \
    X(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, 100100, 22816)               \
    X(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, 100101, 22816)               \
    X(NABRO_CLIENT_REQUEST_GET_PID, 100202, 129)                           \
    X(NABRO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, 100204, 1204)            \
    X(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, 100300, 4)                 \
    X(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, 100301, 4)                 \
    X(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, 100302, 4)                \
    X(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, 100303, 4)                \
    X(NABRO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, 100400, 4)                   \
    X(NABRO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, 100401, 4)                   \
    X(NABRO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, 100402, 4)                   \
    X(NABRO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, 100403, 4)                   \
    X(NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES, 100500, 20836)               \
    X(NABRO_CLIENT_REQUEST_SET_WINDOW_SHARES, 100501, 20836)               \
    X(NABRO_CLIENT_REQUEST_SET_LABEL, 100600, 40)                          \
    X(NABRO_CLIENT_REQUEST_GET_PORTAL_HISTORY, 100700, 1964)               \
    X(NABRO_CLIENT_REQUEST_SET_PORTAL_HISTORY, 100701, 1964)               \
    X(NABRO_CLIENT_REQUEST_SNAP_RESIZE, 100800, 0)                         \
    X(NABRO_CLIENT_REQUEST_SETUP_CAMERA, 100801, 0)                        \
    X(NABRO_CLIENT_REQUEST_GET_PREVIEW_MODE, 100900, 8)                    \
    X(NABRO_CLIENT_REQUEST_GET_MUTE_AUDIO_IN, 101000, 1)                   \
    X(NABRO_CLIENT_REQUEST_GET_MUTE_AUDIO_OUT, 101001, 1)                  \
    X(NABRO_CLIENT_REQUEST_GET_MUTED_VIDEO, 101002, 1)                     \
    X(NABRO_CLIENT_REQUEST_GET_MUTED_SERVER_AUDIO_IN, 101003, 1)           \
    X(NABRO_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO, 101004, 1)              \
    X(NABRO_CLIENT_REQUEST_GET_LANGUAGE, 101100, 4)                        \
    X(NABRO_CLIENT_REQUEST_GET_SECURE_CONNECTION, 101200, 392)             \
    X(NABRO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, 101300, 12)            \
    X(NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED, 101301, 12)                  \
    X(NABRO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, 101400, 1)         \
    X(NABRO_CLIENT_REQUEST_IS_WEBPROXY_SKIPPED, 101401, 4)                 \
    X(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, 101402, 0)      \
    X(NABRO_CLIENT_REQUEST_GET_CURRENT_USER, 101500, 870)                  \
    X(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, 101501, 388)  \
    X(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS_LIMIT, 101502, 12)             \
    X(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS, 101503, 7712)                 \
    X(NABRO_CLIENT_REQUEST_GET_INVITING_USER, 101504, 63)                  \
    X(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_NABRO_ROUTER, 101505, 128)  \
    X(NABRO_CLIENT_REQUEST_GET_FECC_LIST, 101506, 9272)                    \
    X(NABRO_CLIENT_REQUEST_GET_CONFERENCE_INFO, 101507, 2)                 \
    X(NABRO_CLIENT_REQUEST_GET_CALL_STATE, 101508, 4)                      \
    X(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, 101509, 7712)         \
    X(NABRO_CLIENT_REQUEST_STATISTICS_ENABLE, 101600, 0)                   \
    X(NABRO_CLIENT_REQUEST_STATISTICS_DISABLE, 101601, 0)                  \
    X(NABRO_CLIENT_REQUEST_GET_BANDWIDTH_INFO, 101602, 64)                 \
    X(NABRO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, 101603, 16)        \
    X(NABRO_CLIENT_REQUEST_GET_VIDEO_FRAME_RATE_INFO, 101604, 12)          \
    X(NABRO_CLIENT_REQUEST_GET_MEDIA_INFO, 101605, 16)                     \
    X(NABRO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO, 101606, 64)               \
    X(NABRO_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL, 101607, 4)                \
    X(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, 101608, 10399)            \
    X(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, 101609, 4)                \
    X(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT, 101610, 136)           \
    X(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, 101611, 0)       \
    X(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, 101612, 16392)       \
    X(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST, 101613, 55304) \
    X(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, 101614, 0)          \
    X(NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, 101615, 0)              \
    X(NABRO_CLIENT_REQUEST_GET_STRING, 101700, 16)                         \
    X(NABRO_CLIENT_REQUEST_GET_ENDPOINT_STATUS, 101800, 4)                 \
    X(NABRO_CLIENT_REQUEST_SET_LAYOUT_RECT, 101900, 16)                    \
    X(NABRO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, 102000, 0)       \
    X(NABRO_CLIENT_REQUEST_GET_DOCK_COUNTS, 102100, 15)                    \
    X(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, 102200, 75223)        \
    X(NABRO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, 102210, 16452)  \
    X(NABRO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, 102211, 16452)  \
    X(NABRO_CLIENT_REQUEST_SET_BACKGROUND, 102300, 0)                      \
    X(NABRO_CLIENT_REQUEST_SET_RENDERING_MODE, 102400, 4)                  \
    X(NABRO_CLIENT_REQUEST_NO_OPERATION, 102401, 0)                        \
    X(NABRO_CLIENT_REQUEST_GET_ALARMS, 102500, 0)                          \
    X(NABRO_CLIENT_REQUEST_GET_PORTAL_FEATURES, 102510, 0)                 \
    X(NABRO_CLIENT_REQUEST_GET_LAYOUT, 102515, 0)                          \
    X(NABRO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, 102520, 0)        \
    X(NABRO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, 102521, 0)        \
    X(NABRO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, 102525, 6)            \
    X(NABRO_CLIENT_REQUEST_PRIVATE, 199999, 0)

// ---- In-events (NabroClientSendEvent) ----
#define NABRO_CLIENT_IN_EVENT_LIST(X)                                                   \
    X(NABRO_CLIENT_IN_EVENT_SIGN_IN, 100)                                               \
    X(NABRO_CLIENT_IN_EVENT_CANCEL, 200)                                                \
    X(NABRO_CLIENT_IN_EVENT_LEAVE, 201)                                                 \
    X(NABRO_CLIENT_IN_EVENT_ANSWER, 300)                                                \
    X(NABRO_CLIENT_IN_EVENT_DECLINE, 301)                                               \
    X(NABRO_CLIENT_IN_EVENT_PREVIEW, 400)                                               \
    X(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, 500)                                         \
    X(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, 501)                                        \
    X(NABRO_CLIENT_IN_EVENT_MUTE_VIDEO, 502)                                            \
    X(NABRO_CLIENT_IN_EVENT_SHARE, 600)                                                 \
    X(NABRO_CLIENT_IN_EVENT_UNSHARE, 601)                                               \
    X(NABRO_CLIENT_IN_EVENT_SEND_FRAME, 602)                                            \
    X(NABRO_CLIENT_IN_EVENT_SETUP_CAMERA, 700)                                          \
    X(NABRO_CLIENT_IN_EVENT_RESIZE, 800)                                                \
    X(NABRO_CLIENT_IN_EVENT_PARTICIPANTS_LIMIT, 900)                                    \
    X(NABRO_CLIENT_IN_EVENT_LAYOUT, 901)                                                \
    X(NABRO_CLIENT_IN_EVENT_PLAY_SOUND, 1000)                                           \
    X(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, 1001)                                        \
    X(NABRO_CLIENT_IN_EVENT_PLAY_CALLING_TONE, 1002)                                    \
    X(NABRO_CLIENT_IN_EVENT_SET_ECHO_DETECT, 1100)                                      \
    X(NABRO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, 1101)                                      \
    X(NABRO_CLIENT_IN_EVENT_SET_AUDIO_AGC, 1200)                                        \
    X(NABRO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, 1300)                                       \
    X(NABRO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, 1301)                   \
    X(NABRO_CLIENT_IN_EVENT_STOP_PLAYING_CONTINUOUS_DIAL_TONE, 1302)                    \
    X(NABRO_CLIENT_IN_EVENT_CONTROL_CAMERA, 1400)                                       \
    X(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, 1401)                           \
    X(NABRO_CLIENT_IN_EVENT_START_FRAMEWORK, 1500)                                      \
    X(NABRO_CLIENT_IN_EVENT_SET_MONITORS, 1501)                                         \
    X(NABRO_CLIENT_IN_EVENT_SET_SEND_BANDWIDTH, 1502)                                   \
    X(NABRO_CLIENT_IN_EVENT_RAW_FRAME, 1503)                                            \
    X(NABRO_CLIENT_IN_EVENT_LOGIN, 1600)                                                \
    X(NABRO_CLIENT_IN_EVENT_LOGIN_CANCEL, 1601)                                         \
    X(NABRO_CLIENT_IN_EVENT_SIGNOFF, 1603)                                              \
    X(NABRO_CLIENT_IN_EVENT_ROOM_LINK, 1604)                                            \
    X(NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, 1605)                             \
    X(NABRO_CLIENT_IN_EVENT_ROOM_LINK_EX, 1606)                                         \
    X(NABRO_CLIENT_IN_EVENT_SET_OFFLINE, 1700)                                          \
    X(NABRO_CLIENT_IN_EVENT_SET_FREEZE_IMAGE, 1701)                                     \
    X(NABRO_CLIENT_IN_EVENT_SET_ORIENTATION, 1702)                                      \
    X(NABRO_CLIENT_IN_EVENT_UNUSED_1704, 1704) /* ours: 1704, accepted, does nothing */ \
    X(NABRO_CLIENT_IN_EVENT_SET_FONT_FILE, 1705)                                        \
    X(NABRO_CLIENT_IN_EVENT_ENABLE_STATUS_BAR, 1800)                                    \
    X(NABRO_CLIENT_IN_EVENT_ENABLE_BUTTON_BAR, 1801)                                    \
    X(NABRO_CLIENT_IN_EVENT_TOGGLE_VIDEO_DOCK, 1802)                                    \
    X(NABRO_CLIENT_IN_EVENT_TOGGLE_APPLICATION_DOCK, 1803)                              \
    X(NABRO_CLIENT_IN_EVENT_UNUSED_1804, 1804) /* ours: 1804, accepted, does nothing */ \
    X(NABRO_CLIENT_IN_EVENT_UNUSED_1805, 1805) /* ours: 1805, accepted, does nothing */ \
    X(NABRO_CLIENT_IN_EVENT_RENDERER_SHOW_ICON, 1901)                                   \
    X(NABRO_CLIENT_IN_EVENT_GROUP_CHAT, 2000)                                           \
    X(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT, 2001)                                         \
    X(NABRO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, 3000)                                     \
    X(NABRO_CLIENT_IN_EVENT_RESET_DISPLAY_NAME, 3100)                                   \
    X(NABRO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, 3200)                             \
    X(NABRO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, 3210)                             \
    X(NABRO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE, 3211)                              \
    X(NABRO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, 3212)                       \
    X(NABRO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW, 3213)                                \
    X(NABRO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW, 3214)                                 \
    X(NABRO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE, 3215)                                 \
    X(NABRO_CLIENT_IN_EVENT_START_ACQUIRE_AUDIO, 3220)                                  \
    X(NABRO_CLIENT_IN_EVENT_STOP_ACQUIRE_AUDIO, 3221)                                   \
    X(NABRO_CLIENT_IN_EVENT_START_VIDEO_SEND, 3225)                                     \
    X(NABRO_CLIENT_IN_EVENT_STOP_VIDEO_SEND, 3226)                                      \
    X(NABRO_CLIENT_IN_EVENT_SEND_VIDEO_FRAME, 3227)                                     \
    X(NABRO_CLIENT_IN_EVENT_START_AUDIO_SEND, 3230)                                     \
    X(NABRO_CLIENT_IN_EVENT_STOP_AUDIO_SEND, 3231)                                      \
    X(NABRO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME, 3232)                                     \
    X(NABRO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, 3240)                     \
    X(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 3245)                                  \
    X(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 3246)                              \
    X(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, 3247)                           \
    X(NABRO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, 3248)                            \
    X(NABRO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, 3260)                  \
    X(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, 4000)                                       \
    X(NABRO_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS, 4010)                                 \
    X(NABRO_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS, 4011)                                  \
    X(NABRO_CLIENT_IN_EVENT_SELECT_SPEAKER, 4020)

// ---- Private in-events (NabroClientSendEvent) ----
#define NABRO_CLIENT_PRIVATE_IN_EVENT_LIST(X)                               \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, 200100)                         \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, 200200)               \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, 200300)              \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, 200400)              \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, 200500)                   \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, 200600)                 \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, 200700)              \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION, 200701)              \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, 200800)                      \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, 201000)                         \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, 201100)              \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, 201111)                      \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER, 201112)              \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP, 201113)                   \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT, 201114)          \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY, 201300)                     \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, 201502) \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT, 201600)                \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_PREVIEW, 250000)                        \
    X(NABRO_CLIENT_PRIVATE_IN_EVENT_VGA2USB, 250001)

// ---- Private requests (inside NABRO_CLIENT_REQUEST_PRIVATE) ----
#define NABRO_CLIENT_PRIVATE_REQUEST_LIST(X)                                              \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, 300100)                                \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, 300101)                               \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE, 300102)                            \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_BW_STATUS, 300200)                                 \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, 300201)                            \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION, 300202)                  \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE, 300203)                  \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, 300204)                   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE, 300205)                   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, 300206)                     \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, 300207)                               \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, 300208)                                  \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, 300209)                                 \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, 300210)                                 \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO, 300211)                          \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, 300212)                          \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, 300300)                              \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, 300400)                                    \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, 300500)                             \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, 300501)                             \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, 300502)                             \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, 300503)                             \
    X(NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE, 300700)                             \
    X(NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE, 300701)                            \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION, 300702)                    \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, 300703)                          \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT, 300704)                        \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NAME_AT, 300705)                       \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT, 300706)                   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT, 300707)                  \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_FRAME_RATE_AT, 300708)           \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT, 300709)   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT, 300710) \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT, 300711)           \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT, 300712)   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT, 300713)   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT, 300714)                  \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, 300715)                      \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, 300716)                               \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT, 300717)                    \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_GUEST_TAG, 300718)                                 \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_INVITING_USER, 300800)                             \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, 300900)                      \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, 301000)                        \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, 301100)                           \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, 301200)                              \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, 301300)                               \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE, 301400)                          \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE, 301401)                          \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, 301600)                     \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, 301700)                           \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, 301800)                       \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO, 301900)                               \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, 302000)                         \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE, 302100)                         \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG, 302101)                   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY, 302102)                 \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, 302105)                               \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, 302150)                         \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED, 302200)                                \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, 302204)                                   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_NABRO_CLIENT_VERSION, 302205)                      \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_PID, 302300)                                       \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, 302400)                        \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK, 302401)              \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, 302450)                       \
    X(NABRO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING, 302455)                   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, 302510)                       \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_DEVICES, 302520)                                   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_DEVICES, 302521)                                   \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, 302524)                    \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, 302525)                                \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, 302526)                \
    X(NABRO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, 307001)                            \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, 307002)                          \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SET_REMOTE_SHARE_ENABLED, 350000)                      \
    X(NABRO_CLIENT_PRIVATE_REQUEST_GET_CAMERA_STATUS, 350001)                             \
    X(NABRO_CLIENT_PRIVATE_REQUEST_SEND_KEYPRESS, 350002)

// ---- Out-events (the out-event callback) ----
#define NABRO_CLIENT_OUT_EVENT_LIST(X)                                                        \
    X(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, 100)                                               \
    X(NABRO_CLIENT_OUT_EVENT_LOGIC_STARTED, 200)                                              \
    X(NABRO_CLIENT_OUT_EVENT_SIGN_IN, 300)                                                    \
    X(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING, 400)                                                \
    X(NABRO_CLIENT_OUT_EVENT_APP_EXIT, 500)                                                   \
    X(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT, 600)                                              \
    X(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, 601)                                            \
    X(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, 602)                                   \
    X(NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, 603)                              \
    X(NABRO_CLIENT_OUT_EVENT_CALLING, 800)                                                    \
    X(NABRO_CLIENT_OUT_EVENT_CALL_PROGRESS, 801)                                              \
    X(NABRO_CLIENT_OUT_EVENT_END_CALLING, 802)                                                \
    X(NABRO_CLIENT_OUT_EVENT_JOINING, 900)                                                    \
    X(NABRO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 901)                                              \
    X(NABRO_CLIENT_OUT_EVENT_JOINING_RETRY,                                                   \
      1000) /* ours: 1000, 388 bytes: the join record, sent instead of CALLING and JOINING */ \
    X(NABRO_CLIENT_OUT_EVENT_END_PROCESSING, 1100)                                            \
    X(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, 1200)                                         \
    X(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED, 1201)                                          \
    X(NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED, 1202)                                      \
    X(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 1203)                                        \
    X(NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_ADDED, 1210)   /* ours: 1210, 520 bytes */   \
    X(NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_REMOVED, 1211) /* ours: 1211, 520 bytes */   \
    X(NABRO_CLIENT_OUT_EVENT_INCOMING_CALL, 1300)                                             \
    X(NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL, 1301)                                         \
    X(NABRO_CLIENT_OUT_EVENT_PREVIEW, 1400)                                                   \
    X(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, 1500)                                            \
    X(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, 1501)                                           \
    X(NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO, 1502)                                               \
    X(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN, 1503)                                     \
    X(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, 1504)                                        \
    X(NABRO_CLIENT_OUT_EVENT_ADD_SHARE, 1600)                                                 \
    X(NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE, 1601)                                              \
    X(NABRO_CLIENT_OUT_EVENT_RESIZE, 1700)                                                    \
    X(NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT, 1800)                                        \
    X(NABRO_CLIENT_OUT_EVENT_KEYDOWN, 2000)                                                   \
    X(NABRO_CLIENT_OUT_EVENT_KEYUP, 2001) /* ours: 2001, taken, no action */                  \
    X(NABRO_CLIENT_OUT_EVENT_MOUSE_DOWN, 2002)                                                \
    X(NABRO_CLIENT_OUT_EVENT_MOUSE_UP, 2003)                                                  \
    X(NABRO_CLIENT_OUT_EVENT_MOUSE_OTHER, 2004) /* ours: 2004, a third mouse event */         \
    X(NABRO_CLIENT_OUT_EVENT_WINDOW_INPUT, 2006)                                              \
    X(NABRO_CLIENT_OUT_EVENT_FLOATING_WINDOW, 2007)                                           \
    X(NABRO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, 2100)                                         \
    X(NABRO_CLIENT_OUT_EVENT_CONTROL_CAMERA, 2101)                                            \
    X(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, 2102)                           \
    X(NABRO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, 2103)                                    \
    X(NABRO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE, 2104)                                        \
    X(NABRO_CLIENT_OUT_EVENT_MEDIA_CONTROL,                                                   \
      2200) /* ours: 2200, 12 bytes: media control from the server, lecture-mode mute */      \
    X(NABRO_CLIENT_OUT_EVENT_LOGIN, 2300)                                                     \
    X(NABRO_CLIENT_OUT_EVENT_LINKED, 2302)                                                    \
    X(NABRO_CLIENT_OUT_EVENT_SIGNED_IN, 2303)                                                 \
    X(NABRO_CLIENT_OUT_EVENT_SIGNED_OUT, 2304)                                                \
    X(NABRO_CLIENT_OUT_EVENT_ROOM_LINK, 2305)                                                 \
    X(NABRO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, 2306)                                  \
    X(NABRO_CLIENT_OUT_EVENT_CALL_STATE, 2500)                                                \
    X(NABRO_CLIENT_OUT_EVENT_GROUP_CHAT, 2600)                                                \
    X(NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT, 2601)                                              \
    X(NABRO_CLIENT_OUT_EVENT_ALARM_RAISED, 2700)  /* ours: 2700, no payload */                \
    X(NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED, 2701) /* ours: 2701, no payload */                \
    X(NABRO_CLIENT_OUT_EVENT_PORTAL_PREFIX,                                                   \
      2710) /* ours: 2710, 24 bytes: status and a 17-character prefix */                      \
    X(NABRO_CLIENT_OUT_EVENT_UNNAMED_2715, 2715) /* ours: 2715, 132 bytes */                  \
    X(NABRO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT,                                                \
      2720) /* ours: 2720, 40 bytes: processor usage impact */                                \
    X(NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, 2800)                                        \
    X(NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, 2802)                            \
    X(NABRO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, 2803)                                      \
    X(NABRO_CLIENT_OUT_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS_RESULT,                         \
      2820)                                                    /* ours: 2820, 12 bytes */     \
    X(NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT, 2830) /* ours: 2830, 12 bytes */     \
    X(NABRO_CLIENT_OUT_EVENT_SCREEN_ADDED, 2850)               /* ours: 2850, no payload */   \
    X(NABRO_CLIENT_OUT_EVENT_SHARED_SCREEN_REMOVED, 2851)      /* ours: 2851, no payload */   \
    X(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS_RESULT,                      \
      2855)                                                /* ours: 2855, 12 bytes */         \
    X(NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED, 2860) /* ours: 2860, 4 bytes */          \
    X(NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE, 3000)

// ---- Private out-events (the out-event callback) ----
#define NABRO_CLIENT_PRIVATE_OUT_EVENT_LIST(X)                                                   \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_ADDED, 200200)   /* ours: 200200, the share's name */ \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_SHARE_REMOVED, 200201) /* ours: 200201, the share's name */ \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED, 200300)  /* ours: 200300, no payload */       \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED, 200301) /* ours: 200301, no payload */       \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT, 200400) /* ours: 200400, 4 bytes */     \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED, 200600)                               \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION,                                              \
      200800) /* ours: 200800, 22824 bytes: the configuration record */                          \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, 200900)                                             \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, 201000)                                  \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED, 201100) /* ours: 201100, 8 bytes */         \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201300, 201300) /* ours: 201300, no payload */      \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201400, 201400) /* ours: 201400, no payload */      \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT, 201700)                      \
    X(NABRO_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS,                                        \
      201900) /* this family's one name without PRIVATE */                                       \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202000, 202000) /* ours: 202000, 4 bytes */         \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED, 202001)                                      \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, 202002)                                \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED, 202100)                         \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202110, 202110)    /* ours: 202110, 136 bytes */    \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_250003, 250003)    /* ours: 250003, 4 bytes */      \
    X(NABRO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED, 250006) /* ours: 250006, no payload */

#define NABRO_CLIENT_CODES_ENUMERATOR(name, value, ...) name = value,

enum NabroClientRequest : uint32_t
{
    NABRO_CLIENT_REQUEST_LIST(NABRO_CLIENT_CODES_ENUMERATOR)
};
enum NabroClientInEvent : uint32_t
{
    NABRO_CLIENT_IN_EVENT_LIST(NABRO_CLIENT_CODES_ENUMERATOR)
};
enum NabroClientPrivateInEvent : uint32_t
{
    NABRO_CLIENT_PRIVATE_IN_EVENT_LIST(NABRO_CLIENT_CODES_ENUMERATOR)
};
enum NabroClientPrivateRequest : uint32_t
{
    NABRO_CLIENT_PRIVATE_REQUEST_LIST(NABRO_CLIENT_CODES_ENUMERATOR)
};
enum NabroClientOutEvent : uint32_t
{
    NABRO_CLIENT_OUT_EVENT_LIST(NABRO_CLIENT_CODES_ENUMERATOR)
};
enum NabroClientPrivateOutEvent : uint32_t
{
    NABRO_CLIENT_PRIVATE_OUT_EVENT_LIST(NABRO_CLIENT_CODES_ENUMERATOR)
};

#undef NABRO_CLIENT_CODES_ENUMERATOR

// The numbers each family uses, and the wider ranges the core's event dispatchers accept (a
// number inside an accepted range but without a name is logged as unknown, not refused).
enum NabroClientCodeRange : uint32_t
{
    NABRO_CLIENT_IN_EVENT_FIRST = 100,
    NABRO_CLIENT_IN_EVENT_LAST = 4020,
    NABRO_CLIENT_IN_EVENT_ACCEPTED_FIRST = 99,
    NABRO_CLIENT_IN_EVENT_ACCEPTED_LAST = 99999,
    NABRO_CLIENT_PRIVATE_IN_EVENT_FIRST = 200100,
    NABRO_CLIENT_PRIVATE_IN_EVENT_LAST = 250001,
    NABRO_CLIENT_PRIVATE_IN_EVENT_ACCEPTED_FIRST = 200100,
    NABRO_CLIENT_PRIVATE_IN_EVENT_ACCEPTED_LAST = 299999,
    NABRO_CLIENT_REQUEST_FIRST = 100100,
    NABRO_CLIENT_REQUEST_LAST = 102525,  // and NABRO_CLIENT_REQUEST_PRIVATE
    NABRO_CLIENT_PRIVATE_REQUEST_FIRST = 300100,
    NABRO_CLIENT_PRIVATE_REQUEST_LAST = 350002,
    NABRO_CLIENT_OUT_EVENT_FIRST = 100,
    NABRO_CLIENT_OUT_EVENT_LAST = 3000,
    NABRO_CLIENT_PRIVATE_OUT_EVENT_FIRST = 200200,
    NABRO_CLIENT_PRIVATE_OUT_EVENT_LAST = 250006,
};

// ---- Request results (what NabroClientSendRequest answers) ----
enum NabroClientRequestResult : uint32_t
{
    NABRO_CLIENT_REQUEST_RESULT_OK = 0,       // done: the record holds the answer
    NABRO_CLIENT_REQUEST_RESULT_REFUSED = 1,  // not started, wrong state, or the operation failed
    NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE = 2,  // the record size differs from the required one
    NABRO_CLIENT_REQUEST_RESULT_UNKNOWN = 4,     // no request has this number
};

// ---- User message types (first field of NabroClientOutEventUserMessage) ----
enum NabroClientUserMessageType : uint32_t
{
    NABRO_CLIENT_USER_MESSAGE_TYPE_BAD_STUN_SERVER = 101,
    NABRO_CLIENT_USER_MESSAGE_TYPE_NO_NW_INTERFACES = 102,
    NABRO_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION = 103,
};

// ---- Records ----
// The record of NABRO_CLIENT_REQUEST_PRIVATE: which private request, and its own record. The
// envelope's request always answers OK; the private request's outcome is written into its record.
struct NabroClientPrivateRequestEnvelope
{
    uint32_t requestType;  // a NabroClientPrivateRequest
    void* data;            // the private request's record
    uint64_t dataSize;     // its size in bytes
    uint64_t index;        // participant index of the requests ending in "_AT", else ignored
};
static_assert(sizeof(NabroClientPrivateRequestEnvelope) == 32);

// Payload of NABRO_CLIENT_OUT_EVENT_USER_MESSAGE. Start and initialisation failures fill only the
// type and the detail code; every other byte is zero.
struct NabroClientOutEventUserMessage
{
    uint32_t messageType;
    uint32_t detailCode;
    char message[257];  // NUL-terminated; empty when the type says it all
    uint8_t reserved[11];
};
static_assert(sizeof(NabroClientOutEventUserMessage) == 276);

// ---- Lookups ----
// The record size a request requires (the core answers WRONG_SIZE for any other size); 0 for a
// request that takes any size and for a number that is no request.
uint32_t NabroClientRecordSize(uint32_t request);

// The full name of a number of the family ("NABRO_CLIENT_IN_EVENT_SIGN_IN"), for log lines; the
// empty text for a number the family does not have. Never null.
const char* NabroClientInEventToCStr(uint32_t inEvent);
const char* NabroClientPrivateInEventToCStr(uint32_t privateInEvent);
const char* NabroClientRequestToCStr(uint32_t request);
const char* NabroClientPrivateRequestToCStr(uint32_t privateRequest);
const char* NabroClientOutEventToCStr(uint32_t outEvent);
const char* NabroClientPrivateOutEventToCStr(uint32_t privateOutEvent);
