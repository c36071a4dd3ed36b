/*
 * Looks up the fixed English text for a numeric result code by scanning a small constant table
 * from the top. Code 404 gives "Unknown dialog", while 406 has no row and ends at the fallback
 * "Unknown error". Results are string literals, so callers must not free them.
 */
#include "RuxScipResult.h"

namespace
{
struct ResultText
{
    int32_t code;
    const char* text;
};

constexpr ResultText kTexts[] = {
    {200, "OK"},
    {400, "Misc. Client Error"},
    {401, "Version not supported"},
    {402, "Protocol violation"},
    {403, "Permission denied"},
    {404, "Unknown dialog"},
    {405, "Dialog terminating"},
    {407, "Invalid state"},
    {408, "Interval too brief"},
    {420, "Capabilities not supported"},
    {421, "Update already in progress"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {520, "Busy"},
    {521, "Glare"},
};
}  // namespace

const char* RuxScipResultGetText(int32_t code)
{
    for (const ResultText& entry : kTexts)
        if (entry.code == code)
            return entry.text;
    return "Unknown error";
}
