#pragma once
// The client library's log is every layer's; its interface is the bridge's alone.
#include "NDSampleClient.h"
#include "NDSampleLog.h"
