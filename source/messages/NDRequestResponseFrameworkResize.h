#pragma once
// The client library asks for a new size of the native video area; the controller passes it to the
// call window and deletes the message.

#include <QtGlobal>

#include "NDRequestResponse.h"

class NDRequestResponseFrameworkResize : public NDRequestResponse
{
public:
    NDRequestResponseFrameworkResize(uint width, uint height);

    uint GetWidth() const { return width; }
    uint GetHeight() const { return height; }

private:
    uint width;
    uint height;
};
