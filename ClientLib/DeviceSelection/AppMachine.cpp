#include "AppMachine.h"

#include <stdio.h>
#include <string.h>

uint32_t AppGetOsFamily(void)
{
    return 9;
}

bool AppGetMachineModel(char* text, size_t size)
{
    return AppGetMachineModelFromCommand_("dmesg 2>/dev/null", text, size);
}

bool AppGetMachineModelFromCommand_(const char* command, char* text, size_t size)
{
    if (command == nullptr || text == nullptr || size == 0)
        return false;
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr)
        return false;
    constexpr const char* kMarker = "DMI: ";
    char piece[128];
    bool found = false;
    while (!found && fgets(piece, sizeof(piece), pipe) != nullptr)
    {
        const char* at = strstr(piece, kMarker);
        if (at == nullptr)
            continue;
        const char* model = at + strlen(kMarker);
        const char* comma = strchr(model, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - model) : strlen(model);
        if (length > size - 1)
            length = size - 1;
        memcpy(text, model, length);
        text[length] = '\0';
        found = true;
    }
    // Reading on to the end lets the command finish instead of dying of a broken pipe.
    while (fgets(piece, sizeof(piece), pipe) != nullptr)
    {
    }
    pclose(pipe);
    return found;
}
