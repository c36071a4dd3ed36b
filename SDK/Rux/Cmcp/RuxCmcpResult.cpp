#include "RuxCmcpResult.h"

namespace
{
struct ResultText
{
    uint32_t code;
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
    {460, "Unknown conference"},
    {461, "Already in conference"},
    {462, "Unknown participant"},
    {463, "Unknown source"},
    {464, "Wrong source type"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {560, "Conference full"},
};
}  // namespace

const char* RuxCmcpResultGetText(uint32_t code)
{
    for (const ResultText& entry : kTexts)
        if (entry.code == code)
            return entry.text;
    return "Unknown error";
}
