/*
 * Takes both dimensions at construction; the class has no setters for them.
 */
#include "NDRequestResponseResizeVideo.h"

NDRequestResponseResizeVideo::NDRequestResponseResizeVideo(int newWidth, int newHeight)
    : NDRequestResponse(ND_REQUEST_TYPE_RESIZE_VIDEO), width(newWidth), height(newHeight)
{
}
