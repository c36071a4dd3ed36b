#pragma once
// The self-view mode: 0 off, 1 picture in picture, 2 docked. A request from a window, or the
// bridge's report of the mode in force.

#include "NDRequestResponse.h"

class NDRequestResponsePreviewMode : public NDRequestResponse
{
public:
    NDRequestResponsePreviewMode();

    int GetPreviewMode() const { return previewMode; }
    void SetPreviewMode(int value) { previewMode = value; }

private:
    int previewMode = 0;
};
