#include "NDRequestResponseEvaluateResizeSnap.h"

NDRequestResponseEvaluateResizeSnap::NDRequestResponseEvaluateResizeSnap()
    : NDRequestResponse(ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP)
{
}
