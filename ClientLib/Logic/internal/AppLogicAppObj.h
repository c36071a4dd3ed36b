#pragma once
// The media framework object of the client core: one block from the core's allocator, held in
// `appFramework` from its creation to its destruction. The transports and the participant are the
// conference participant's (they exist from its building to its teardown).

#include <stdint.h>

#include <atomic>

#include "RuxAllocator.h"
#include "RuxResourceMonitor.h"

struct RuxAppCapturer;
struct RuxAppRenderer;
struct AppLogicCsTransportStorage;
struct RuxAppParticipant;
struct RuxAudioDebugDialog;
struct RuxCryptoPlugIn;
struct RuxLocalParticipant;
struct RuxLocalSource;
struct RuxSocketTimerLoop;
struct RuxTransport;

// The capturer's last camera configuration (capturer event 0).
struct RuxAppObjCaptureInfo
{
    uint32_t width;
    uint32_t height;
    uint32_t frameRate;
    uint32_t format;
};

// The capturer's last encode configuration (capturer event 1). The two scale values are equal
// when the resolution is not reduced.
struct RuxAppObjEncodeConfiguration
{
    uint32_t croppedWidth;
    uint32_t croppedHeight;
    uint32_t frameRate;
    uint32_t scaleNumerator;
    uint32_t scaleDenominator;
    uint32_t spatialLayers;
    uint8_t frameRateReducedForCpu;
    uint8_t frameRateReducedForBandwidth;
};

struct RuxAppObj
{
    RuxResourceMonitor resourceMonitor;
    RuxAppCapturer* appCapturer;
    RuxAppRenderer* appRenderer;

    // ---- Conference transports and participant ----
    RuxSocketTimerLoop* sigLoop;    // "Sig Socket/Timer loop"
    RuxSocketTimerLoop* mediaLoop;  // "Media Socket/Timer loop"
    RuxTransport* sigTcpTransport;
    RuxTransport* mediaTcpTransport;
    RuxTransport* mediaUdpTransport;
    RuxTransport* sigWebProxyTransport;
    RuxTransport* mediaWebProxyTransport;
    RuxTransport* sigMediaProxyTcpTransport;
    RuxTransport* mediaMediaProxyUdpTransport;
    RuxTransport* tlsTransport;
    RuxTransport* sigTransport;    // top of the signaling chain
    RuxTransport* mediaTransport;  // top of the media chain
    bool sigTransportRegistered;
    bool mediaTransportRegistered;
    bool viaNabroProxy;
    bool viaWebProxy;
    bool secure;
    RuxCryptoPlugIn* srtpPlugIn;  // the SRTP factory's own plug-in
    RuxAllocator* srtpAllocator;  // where the factory came from
    // The loops and concrete transports behind the pointers above; null while no chain exists.
    AppLogicCsTransportStorage* csStorage;
    RuxAppParticipant* appParticipant;
    RuxLocalParticipant* localParticipant;

    RuxAudioDebugDialog* audioDebugDialog;  // null when its construction failed
    RuxAppObjCaptureInfo captureInfo;
    RuxAppObjEncodeConfiguration encodeConfiguration;
    std::atomic<int32_t> maxSendBandwidth;     // bits per second, -1 automatic
    std::atomic<int32_t> maxReceiveBandwidth;  // bits per second, -1 automatic
    bool externalShareActive;
    RuxLocalSource* externalShareSource;
};
