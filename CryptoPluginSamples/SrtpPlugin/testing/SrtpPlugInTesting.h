#pragma once
// Test hooks of the SRTP plug-in. Only tests call these.

// Counters 0, last log time unknown, as after initialisation.
void SrtpStatsResetForTest(void);
