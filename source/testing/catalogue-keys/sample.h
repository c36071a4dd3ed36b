// A header of the checker's fixture.
#pragma once
inline const char* DefaultKey()
{
    return "APP_STRINGS_IN_A_HEADER";
}
