/*
 * Sets the request type only; the mode starts as 0, off.
 */
#include "NDRequestResponsePreviewMode.h"

NDRequestResponsePreviewMode::NDRequestResponsePreviewMode()
    : NDRequestResponse(ND_REQUEST_TYPE_SET_PREVIEW_MODE)
{
}
