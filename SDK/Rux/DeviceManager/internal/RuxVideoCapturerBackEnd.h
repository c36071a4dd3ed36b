#pragma once
// The camera object's platform operations (RuxVideoCapturerV4l2.cpp on Linux). Construct_ fills
// the capability list and the back-end record and leaves the device closed; Start_ runs under the
// camera lock, Stop_ outside it and joins the capture thread.

#include "RuxVideoCapturer.h"

bool RuxVideoCapturerInitialize_(void);
void RuxVideoCapturerUninitialize_(void);

RuxVideoCapturer* RuxVideoCapturerConstruct_(RuxVideoCapturer* camera, void* backEndArgument);
void RuxVideoCapturerDestruct_(RuxVideoCapturer* camera);
bool RuxVideoCapturerStart_(RuxVideoCapturer* camera);
bool RuxVideoCapturerStop_(RuxVideoCapturer* camera);
bool RuxVideoCapturerEnableSuspendCallbacks_(RuxVideoCapturer* camera);
bool RuxVideoCapturerIsDisabled_(RuxVideoCapturer* camera);
bool RuxVideoCapturerIsSetupSupported_(RuxVideoCapturer* camera);
bool RuxVideoCapturerSetup_(RuxVideoCapturer* camera);
