#pragma once
// Conference messages: the short control messages participants exchange as generic data
// "ConfMsg" (far-end camera control, VISCA bytes, text chat, media blocking). This module builds
// them in records of the generated binding (RuxCsConfMsgParser.h), reads them back, and turns
// them into XML text and back. Sending and dispatch are the conference client's.
//
// Builders take the caller's storage and the message number first and answer the storage, or
// null; a null storage, camera id or text, a timeout above 800 and a source or preset number
// above 15 fail without a log line, every other failure is logged in the "RuxCsConfMsg"
// category. A builder that fails leaves the storage unconstructed; a built message is released
// with RuxCsConfMsgParserMessageDestruct. Readers answer false for a body of another kind; the
// pointers they hand out point into the message.
//
// No locks: messages are used by one thread at a time, different messages on any thread.
// Initialise the module (counted) before any other call.

#include <cstdint>

#include "RuxCsConfMsgParser.h"
#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxString.h"

// The kind of a message's body (the choice kinds of RuxCsConfMsgParserMsg).
enum RuxCsConfMsgType : uint32_t
{
    RUX_CS_CONFMSG_TYPE_UNKNOWN = 0,
    RUX_CS_CONFMSG_TYPE_CAMERA = 1,
    RUX_CS_CONFMSG_TYPE_VISCA = 2,
    RUX_CS_CONFMSG_TYPE_TEXT = 3,
    RUX_CS_CONFMSG_TYPE_BLOCK_MEDIA = 4,
    RUX_CS_CONFMSG_TYPE_MEDIA_OFF = 5,
    RUX_CS_CONFMSG_TYPE_OTHER = 6,  // a body element of unknown name, kept as markup
};

// Camera commands, directions, VISCA message types and stream types are the generated
// enumerations' values: RuxCsConfMsgParserCameraCommandType (0 Start ... 7 SelectSource),
// Pan 0 Right 1 Left, Tilt 0 Down 1 Up, Zoom and Focus 0 Out 1 In, RuxCsConfMsgParserViscaType
// (0 Response, 1 Command, 2 Custom), RuxCsConfMsgParserStreamType (0 Video, 1 Share, 2 Audio).

constexpr uint32_t RUX_CS_CONFMSG_MAX_TIMEOUT = 800;  // a Start's timeout of 0 stands for it
constexpr uint32_t RUX_CS_CONFMSG_MAX_NUMBER = 15;    // source and preset numbers 0..15

// ---- Module ----

bool RuxCsConfMsgInitialize(void);
void RuxCsConfMsgUninitialize(void);
RuxLogCategory RuxCsConfMsgGetLogCategory(void);

// "1.0.2", the version every built message carries.
const char* RuxCsConfMsgGetVersionCStr(void);
const RuxString* RuxCsConfMsgGetVersionString(void);
// Each output that is not null receives its number.
void RuxCsConfMsgGetVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* patch,
                                   uint32_t* build);

// Up to four numbers separated by "."; each read in base 10 from its first character (so "1x"
// reads 1). False for null, empty, or a text starting with "."; an empty later component ends
// the parse with the rest at 0. Null outputs are skipped.
bool RuxCsConfMsgParseVersion(const RuxString* version, uint32_t* major, uint32_t* minor,
                              uint32_t* patch, uint32_t* build);
// True when the version parses and its major and minor numbers equal this module's.
bool RuxCsConfMsgIsVersionCompatible(const RuxString* version);

// ---- Building ----

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraStart(RuxCsConfMsgParserMessage* message,
                                                            uint32_t messageId,
                                                            const RuxString* cameraId,
                                                            const int32_t* pan, const int32_t* tilt,
                                                            const int32_t* zoom,
                                                            const int32_t* focus, uint32_t timeout);
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraContinue(RuxCsConfMsgParserMessage* message,
                                                               uint32_t messageId,
                                                               const RuxString* cameraId);
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraStop(RuxCsConfMsgParserMessage* message,
                                                           uint32_t messageId,
                                                           const RuxString* cameraId);
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraSelectSource(
    RuxCsConfMsgParserMessage* message, uint32_t messageId, const RuxString* cameraId,
    uint32_t source);
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraSourceSwitched(
    RuxCsConfMsgParserMessage* message, uint32_t messageId, const RuxString* cameraId,
    uint32_t source);
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraStorePreset(
    RuxCsConfMsgParserMessage* message, uint32_t messageId, const RuxString* cameraId,
    uint32_t preset);
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraActivatePreset(
    RuxCsConfMsgParserMessage* message, uint32_t messageId, const RuxString* cameraId,
    uint32_t preset);
// The data buffer's block is shared, not copied.
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructVisca(RuxCsConfMsgParserMessage* message,
                                                      uint32_t messageId, const RuxString* cameraId,
                                                      uint32_t viscaType,
                                                      const RuxDataBuffer* data);
// Broadcast is written, as true, only when broadcast is exactly 1.
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructText(RuxCsConfMsgParserMessage* message,
                                                     uint32_t messageId, const RuxString* text,
                                                     uint32_t broadcast);
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructBlockMedia(RuxCsConfMsgParserMessage* message,
                                                           uint32_t messageId, uint32_t stream,
                                                           bool block, uint32_t broadcast);
// Share (1) is refused.
RuxCsConfMsgParserMessage* RuxCsConfMsgConstructMediaOff(RuxCsConfMsgParserMessage* message,
                                                         uint32_t messageId, uint32_t stream,
                                                         bool off, uint32_t broadcast);

// ---- Text form ----

// Constructs out with the message's XML text (root with prefix and namespace declaration); null
// on failure, out then unconstructed. The caller destroys out.
RuxString* RuxCsConfMsgEncodeToXml(RuxString* out, const RuxCsConfMsgParserMessage* message);
// A new message from exactly length bytes, or null; released with
// RuxCsConfMsgParserMessageDelete.
RuxCsConfMsgParserMessage* RuxCsConfMsgCreateFromXml(const char* text, size_t length);

// ---- Accessors and readers ----

const RuxString* RuxCsConfMsgGetVersion(const RuxCsConfMsgParserMessage* message);
uint32_t RuxCsConfMsgGetMessageId(const RuxCsConfMsgParserMessage* message);
uint32_t RuxCsConfMsgGetType(const RuxCsConfMsgParserMessage* message);
const char* RuxCsConfMsgTypeToCStr(uint32_t type);

bool RuxCsConfMsgGetCameraId(const RuxCsConfMsgParserMessage* message, const RuxString** cameraId);
bool RuxCsConfMsgGetCameraCommand(const RuxCsConfMsgParserMessage* message, uint32_t* command);
// Each direction output receives a pointer to its member, or null when the member is absent.
bool RuxCsConfMsgGetCameraStart(const RuxCsConfMsgParserMessage* message,
                                const RuxCsConfMsgParserCameraPanType** pan,
                                const RuxCsConfMsgParserCameraTiltType** tilt,
                                const RuxCsConfMsgParserCameraZoomType** zoom,
                                const RuxCsConfMsgParserCameraFocusType** focus, uint32_t* timeout);
bool RuxCsConfMsgGetCameraSelectSource(const RuxCsConfMsgParserMessage* message, uint32_t* source);
bool RuxCsConfMsgGetCameraSourceSwitched(const RuxCsConfMsgParserMessage* message,
                                         uint32_t* source);
bool RuxCsConfMsgGetCameraStorePreset(const RuxCsConfMsgParserMessage* message, uint32_t* preset);
bool RuxCsConfMsgGetCameraActivatePreset(const RuxCsConfMsgParserMessage* message,
                                         uint32_t* preset);
bool RuxCsConfMsgGetVisca(const RuxCsConfMsgParserMessage* message, const RuxString** cameraId,
                          uint32_t* viscaType, const RuxDataBuffer** data);
// Broadcast reads 0 when the message has none.
bool RuxCsConfMsgGetText(const RuxCsConfMsgParserMessage* message, const RuxString** text,
                         bool* broadcast);
bool RuxCsConfMsgGetBlockMedia(const RuxCsConfMsgParserMessage* message, uint32_t* stream,
                               bool* block, bool* broadcast);
bool RuxCsConfMsgGetMediaOff(const RuxCsConfMsgParserMessage* message, uint32_t* stream, bool* off,
                             bool* broadcast);
