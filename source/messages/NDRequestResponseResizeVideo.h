#pragma once
// Tells the client library the size of the native video area.

#include "NDRequestResponse.h"

class NDRequestResponseResizeVideo : public NDRequestResponse
{
public:
    NDRequestResponseResizeVideo(int width, int height);

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

private:
    int width;
    int height;
};
