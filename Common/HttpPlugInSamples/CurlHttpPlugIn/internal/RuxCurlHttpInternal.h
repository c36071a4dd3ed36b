#pragma once
// Seams of the libcurl plug-in that its tests call directly.

#include "RuxCurlHttp.h"

// Time limits of one attempt. The public exchange uses connect 7 s, total 60 s (SOAP mode) and a
// 60 s low-speed window (download mode: less than 1 byte/s over the window ends the transfer).
struct RuxCurlHttpLimits
{
    long connectMs;
    long totalMs;
    long lowSpeedWindowSeconds;
};
inline constexpr RuxCurlHttpLimits kRuxCurlHttpDefaultLimits = {7000, 60000, 60};

// One attempt with the given proxy method; *retry is set when another proxy method may cure the
// failure.
bool RuxCurlHttpSessionSendRequest_(HttpSession* session, HttpRequest* request,
                                    HttpProperties* properties, HttpResponse* response,
                                    unsigned long proxyAuthMethod, bool* retry,
                                    const RuxCurlHttpLimits* limits);

// The proxy port of "WebProxyPort": 443 when absent, 0 or not a number.
long RuxCurlHttpProxyPort(const char* portText);
