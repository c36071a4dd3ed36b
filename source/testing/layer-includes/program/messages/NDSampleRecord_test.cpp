// Tests may include anything.
#include "NDSampleController.h"
