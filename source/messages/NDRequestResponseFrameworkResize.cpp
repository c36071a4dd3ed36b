#include "NDRequestResponseFrameworkResize.h"

NDRequestResponseFrameworkResize::NDRequestResponseFrameworkResize(uint newWidth, uint newHeight)
    : NDRequestResponse(ND_REQUEST_TYPE_FRAMEWORK_RESIZE), width(newWidth), height(newHeight)
{
}
