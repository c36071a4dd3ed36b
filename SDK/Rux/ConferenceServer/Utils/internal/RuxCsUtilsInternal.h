#pragma once
// Seams of the utilities module for its own tests.

#include <cstdint>

#include "RuxString.h"

// Builds the build name from a build tag "$Name: <name> $" into a constructed string: the tag
// without its first 7 and last 2 characters, empty for a tag shorter than 10 characters. False
// when memory runs out.
bool RuxCsUtilsBuildNameFromTag(RuxString* name, const char* tag);

// The OpenSSL set-up's use count, how often the set-up itself ran, and how often its thread-exit
// callback ran.
int32_t RuxCsOpenSslUseCount(void);
uint64_t RuxCsOpenSslSetUpRuns(void);
uint64_t RuxCsOpenSslThreadExitRuns(void);

// Latches the watchdog's forced failure, as a lost compare-and-swap does.
void RuxCsWatchdogForceFailureForTest(void);
