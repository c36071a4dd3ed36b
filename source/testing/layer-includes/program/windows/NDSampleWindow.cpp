// Up to the controller, but listed as an exception.
#include "NDSampleWindow.h"

#include "NDSampleController.h"
