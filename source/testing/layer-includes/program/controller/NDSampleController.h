#pragma once
#include "NDSampleClient.h"
#include "NDSampleWindow.h"
