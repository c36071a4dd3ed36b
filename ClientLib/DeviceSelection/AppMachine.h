#pragma once
// Two machine facts the portal client reports: the operating-system family code and the machine
// model (from the DMI line of the kernel's log). Any thread.

#include <stddef.h>
#include <stdint.h>

// 9, the code of Linux in the portal client's operating-system family table.
uint32_t AppGetOsFamily(void);
// The machine model from "dmesg 2>/dev/null": the text after "DMI: " up to the first "," of the
// first piece (at most 127 characters) that holds "DMI: ", or the rest of that piece without a
// comma, cut to size - 1 characters and terminated. False when the command cannot start, no piece
// holds "DMI: ", or text is null or size 0.
bool AppGetMachineModel(char* text, size_t size);
// The same over the output of another command (tests give canned output).
bool AppGetMachineModelFromCommand_(const char* command, char* text, size_t size);
