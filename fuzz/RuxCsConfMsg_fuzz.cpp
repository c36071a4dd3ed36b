// Fuzzes the conference message parse, which every "ConfMsg" generic-data payload from another
// participant meets. For each input that gives a message, the reader of its kind is called (and
// the others, which must refuse it), the message is written back and read again, and the second
// reading must equal the first (else the fuzzer aborts). Run it from the seed documents:
//   build/fuzz/fuzz/RuxCsConfMsg_fuzz fuzz/corpus/RuxCsConfMsg_fuzz -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxAllocator.h"
#include "RuxCsConfMsg.h"

namespace
{
// Calls the readers on every parsed message, whatever its type. The output variables are shared
// between calls and their contents are not used, so a reader that refuses may leave them unset.
void CallReaders(const RuxCsConfMsgParserMessage* m)
{
    const RuxString* s;
    const RuxDataBuffer* data;
    const RuxCsConfMsgParserCameraPanType* pan;
    const RuxCsConfMsgParserCameraTiltType* tilt;
    const RuxCsConfMsgParserCameraZoomType* zoom;
    const RuxCsConfMsgParserCameraFocusType* focus;
    uint32_t number;
    bool a, b;
    const uint32_t type = RuxCsConfMsgGetType(m);
    const bool camera = RuxCsConfMsgGetCameraId(m, &s);
    // Camera messages are checked in both directions: the id reader must succeed exactly when the
    // type is camera, and the command reader must give the same answer. For a text message both
    // must return false.
    if (camera != (type == RUX_CS_CONFMSG_TYPE_CAMERA) ||
        RuxCsConfMsgGetCameraCommand(m, &number) != camera)
        std::abort();
    // These answers are not checked, because a camera message carries one command and readers for
    // other commands may refuse it. The seeds show two shapes: Start with a Pan and a Timeout of
    // 330, and SelectSource with a Val of 15.
    RuxCsConfMsgGetCameraStart(m, &pan, &tilt, &zoom, &focus, &number);
    RuxCsConfMsgGetCameraSelectSource(m, &number);
    RuxCsConfMsgGetCameraSourceSwitched(m, &number);
    RuxCsConfMsgGetCameraStorePreset(m, &number);
    RuxCsConfMsgGetCameraActivatePreset(m, &number);
    // This check and the three after it go one way: success demands the matching type, but a
    // refusal is accepted for any type. The reader must stay on the left of the &&, or it would no
    // longer run on messages of its own kind.
    if (RuxCsConfMsgGetVisca(m, &s, &number, &data) && type != RUX_CS_CONFMSG_TYPE_VISCA)
        std::abort();
    if (RuxCsConfMsgGetText(m, &s, &a) && type != RUX_CS_CONFMSG_TYPE_TEXT)
        std::abort();
    if (RuxCsConfMsgGetBlockMedia(m, &number, &a, &b) && type != RUX_CS_CONFMSG_TYPE_BLOCK_MEDIA)
        std::abort();
    if (RuxCsConfMsgGetMediaOff(m, &number, &a, &b) && type != RUX_CS_CONFMSG_TYPE_MEDIA_OFF)
        std::abort();
    RuxCsConfMsgTypeToCStr(type);
    RuxCsConfMsgIsVersionCompatible(RuxCsConfMsgGetVersion(m));
}

bool Check(const char* data, size_t size)
{
    RuxCsConfMsgParserMessage* message = RuxCsConfMsgCreateFromXml(data, size);
    if (!message)
        return false;
    CallReaders(message);
    RuxString text;
    if (!RuxCsConfMsgEncodeToXml(&text, message))
        std::abort();
    RuxCsConfMsgParserMessage* again =
        RuxCsConfMsgCreateFromXml(RuxStringData(&text), RuxStringLength(&text));
    // Catches a loss in either direction. The text seed holds a&lt;b, which XML reads as a<b; if
    // the writer left out the escape, the second parse would fail or differ.
    if (!again || !RuxCsConfMsgParserMessageEqual(message, again))
        std::abort();
    RuxCsConfMsgParserMessageDelete(again);
    RuxStringDestruct(&text);
    RuxCsConfMsgParserMessageDelete(message);
    return true;
}

#define ROOT_OPEN                                                                                  \
    "<RuxCsConfMsgParser:ConfMsgMessage xmlns:RuxCsConfMsgParser=\"https://schemas.nabro.invalid/" \
    "ns/confmsg/RuxCsConfMsgParser.xsd\"><Version>1.0.2</Version><MessageId>7</MessageId>"
#define ROOT_CLOSE "</RuxCsConfMsgParser:ConfMsgMessage>"

// The seed documents; each must parse.
const char* const kSeeds[] = {
    ROOT_OPEN
    "<Camera><CameraId>camera</CameraId><Command>Start</Command><Pan>Left</Pan>"
    "<Timeout>330</Timeout></Camera>" ROOT_CLOSE,
    ROOT_OPEN
    "<Camera><CameraId>c</CameraId><Command>SelectSource</Command><Val>15</Val>"
    "</Camera>" ROOT_CLOSE,
    ROOT_OPEN
    "<Visca><CameraId>c</CameraId><MsgType>Command</MsgType><Msg>gQEGAf8=</Msg>"
    "</Visca>" ROOT_CLOSE,
    ROOT_OPEN
    "<TextMsg><Text>a&lt;b</Text><Broadcast>true</Broadcast><Extra>e</Extra>"
    "</TextMsg><Later/>" ROOT_CLOSE,
    ROOT_OPEN "<BlockMedia><Stream>Share</Stream><Block>true</Block></BlockMedia>" ROOT_CLOSE,
    ROOT_OPEN "<MediaOff><Stream>Audio</Stream><Off>false</Off></MediaOff>" ROOT_CLOSE,
    ROOT_OPEN "<Poll><Question>q</Question></Poll>" ROOT_CLOSE,
};
}  // namespace

// libFuzzer calls this many times in one process, so what Check creates it must also release, or
// memory would grow from input to input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = []
    {
        if (!RuxCsConfMsgInitialize())
            return false;
        for (const char* seed : kSeeds)
            if (!Check(seed, std::strlen(seed)))
                return false;
        return true;
    }();
    if (!initialized)
        std::abort();
    // The input has no terminating null, so its size goes with it. The result is ignored because
    // an input that does not parse is a normal outcome here.
    Check(reinterpret_cast<const char*>(data), size);
    return 0;
}
