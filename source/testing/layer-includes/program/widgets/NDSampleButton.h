#pragma once
// Reversed: a widget that reaches into a window.
#include "NDSampleRecord.h"
#include "NDSampleWindow.h"
