#include "RuxVideoCapturerCapability.h"

RuxVideoCapturerCapability* RuxVideoCapturerCapabilityConstruct(
    RuxVideoCapturerCapability* capability, const RuxMediaFormat* format, int32_t width,
    int32_t height, RuxTime frameInterval)
{
    capability->format = *format;
    capability->width = width;
    capability->height = height;
    capability->frameInterval =
        frameInterval == 0 ? kRuxVideoCapturerDefaultFrameInterval : frameInterval;
    return capability;
}

RuxVideoCapturerCapability* RuxVideoCapturerCapabilityConstructCopy(
    RuxVideoCapturerCapability* capability, const RuxVideoCapturerCapability* other)
{
    *capability = *other;
    return capability;
}

RuxVideoCapturerCapability* RuxVideoCapturerCapabilityAssign(
    RuxVideoCapturerCapability* capability, const RuxVideoCapturerCapability* other)
{
    *capability = *other;
    return capability;
}

bool RuxVideoCapturerCapabilitySwap(RuxVideoCapturerCapability* a, RuxVideoCapturerCapability* b)
{
    const RuxVideoCapturerCapability t = *a;
    *a = *b;
    *b = t;
    return true;
}

void RuxVideoCapturerCapabilityDestruct(RuxVideoCapturerCapability*) {}

bool RuxVideoCapturerCapabilityEqual(const RuxVideoCapturerCapability* a,
                                     const RuxVideoCapturerCapability* b)
{
    return RuxMediaFormatEqual(&a->format, &b->format) && a->width == b->width &&
           a->height == b->height && a->frameInterval == b->frameInterval;
}

bool RuxVideoCapturerCapabilityLess(const RuxVideoCapturerCapability* a,
                                    const RuxVideoCapturerCapability* b)
{
    if (a->height != b->height)
        return a->height < b->height;
    if (a->width != b->width)
        return a->width < b->width;
    if (a->frameInterval != b->frameInterval)
        return a->frameInterval > b->frameInterval;
    return RuxMediaFormatLess(&a->format, &b->format);
}

const RuxMediaFormat* RuxVideoCapturerCapabilityGetFormat(
    const RuxVideoCapturerCapability* capability)
{
    return &capability->format;
}

int32_t RuxVideoCapturerCapabilityGetWidth(const RuxVideoCapturerCapability* capability)
{
    return capability->width;
}

int32_t RuxVideoCapturerCapabilityGetHeight(const RuxVideoCapturerCapability* capability)
{
    return capability->height;
}

RuxTime RuxVideoCapturerCapabilityGetFrameInterval(const RuxVideoCapturerCapability* capability)
{
    return capability->frameInterval;
}
