#pragma once
// The installation's endpoint identity: 16 random bytes kept as 32 lower-case hexadecimal digits
// in "endpoint.id" beside config.xml (mode 0600), made once and never changed.

#include <stddef.h>

#define APP_CONFIGURATION_IDENTIFIER_LENGTH 32u

// Reads the identifier of the directory, making the file when there is none. out holds 33
// bytes. False, with out empty, when the file exists but cannot be read or holds no valid
// identifier, or when a new one cannot be made.
bool AppConfigurationIdentityLoad_(const char* directory, char* out);
