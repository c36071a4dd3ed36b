#pragma once
// The Os module: the root of the runtime. RuxOsInitialize is the first SDK call of a program.

bool RuxOsInitialize(void);
void RuxOsUninitialize(void);
