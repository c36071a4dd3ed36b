#pragma once
// Stand-in of the conference client for the core's unit tests: the functions of its real header
// that the core calls, compiled against that header, each recorded with its list; a scripted
// failure makes a construct answer null.

#include "AppFakeRecorder.h"

AppFakeRecorder& AppFakeConfClient();
