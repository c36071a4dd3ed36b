/*
 * Fixes the type to 1020; a fresh event reads as a press at 0, 0.
 */
#include "NDRequestResponseVideoWidgetMouseEvent.h"

NDRequestResponseVideoWidgetMouseEvent::NDRequestResponseVideoWidgetMouseEvent()
    : NDRequestResponse(ND_REQUEST_TYPE_VIDEO_MOUSE_EVENT)
{
}
