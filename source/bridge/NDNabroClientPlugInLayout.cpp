// The bridge's handlers that shape the call window's video area: resizing the rendered video,
// snapping a proposed window size, and the layout switches that follow an added or removed share.
// The layout reads and writes themselves, shared with the two machines, are in
// NDNabroClientPlugInMachines.cpp. Everything here runs on the bridge thread.
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseEvaluateResizeSnap.h"
#include "NDRequestResponseResizeVideo.h"

namespace
{
// In-event 800.
struct NDBridgeLayoutResizeRecord
{
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// Request 100800: the size to snap (replaced by the snapped one), the reference size, the
// smallest and the largest size, the snap mode.
struct NDBridgeLayoutSnapRecord
{
    int32_t width;
    int32_t height;
    int32_t referenceWidth;
    int32_t referenceHeight;
    int32_t minimumWidth;
    int32_t minimumHeight;
    int32_t maximumWidth;
    int32_t maximumHeight;
    int32_t mode;
};
static_assert(sizeof(NDBridgeLayoutSnapRecord) == 36);
}  // namespace

void NDNabroClientPlugIn::ResizeVideo(NDRequestResponseResizeVideo* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    // The video area asks again at every layout pass, mostly for the size it has: a new size at
    // INFO, the same size again at DEBUG.
    const int64_t size = (int64_t(request->GetWidth()) << 32) | uint32_t(request->GetHeight());
    ND_LOG(size == loggedResizeVideo ? ND_LOG_DEBUG : ND_LOG_INFO,
           QStringLiteral("ResizeVideo (w=%1, h=%2)")
               .arg(request->GetWidth())
               .arg(request->GetHeight()));
    loggedResizeVideo = size;
    NDBridgeLayoutResizeRecord record{0, 0, request->GetWidth(), request->GetHeight()};
    const bool queued = api.sendEvent(NABRO_CLIENT_IN_EVENT_RESIZE, &record, sizeof record);
    request->SetStatus(queued ? 1 : 2);
    SendResponse(request);
}

void NDNabroClientPlugIn::EvaluateResizeSnap(NDRequestResponseEvaluateResizeSnap* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("EvaluateResizeSnap called"));
    if (request == nullptr)
        return;
    NDBridgeLayoutSnapRecord record = NDZeroedRecord<NDBridgeLayoutSnapRecord>();
    record.width = request->GetVideoRect().width();
    record.height = request->GetVideoRect().height();
    record.referenceWidth = request->GetAspectRect().width();
    record.referenceHeight = request->GetAspectRect().height();
    record.maximumWidth = 5000;
    record.maximumHeight = 5000;
    record.mode = 2;
    const NabroUint result =
        api.sendRequest(NABRO_CLIENT_REQUEST_SNAP_RESIZE, &record, sizeof record);
    if (result != 0)
    {
        request->SetStatus(2);
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("NABRO_CLIENT_REQUEST_SNAP_RESIZE error  %1").arg(result));
    }
    else
    {
        request->SetStatus(1);
        request->SetSnappedWidth(record.width);
        request->SetSnappedHeight(record.height);
    }
    SendResponse(request);
}

void NDNabroClientPlugIn::OnSetPreferredLayoutIfRequired()
{
    if (layoutState == 1)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("User specified grid"));
        return;
    }
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("We are going to set the layout to preferred and get the layout to "
                          "generate a notification for front end to refresh itself"));
    NDRequestResponseConferenceLayout layout;
    layout.SetLayoutOperation(0);
    layout.SetParticipantLimit(-1);
    SetConferenceLayout(&layout);
}

void NDNabroClientPlugIn::OnSetGridLayoutIfRequired()
{
    if (layoutState == 2)
        return;
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("We are going to set the layout to grid and get the layout to generate "
                          "a notification for front end to refresh itself"));
    NDRequestResponseConferenceLayout layout;
    layout.SetLayoutOperation(1);
    layout.SetParticipantLimit(-1);
    SetConferenceLayout(&layout);
}
