#pragma once
// Seams of the libcurl plug-in that its tests call directly.

#include <stddef.h>

#include "RuxCurlHttp.h"

// Limits of one attempt. The public exchange uses connect 7 s, total 60 s (SOAP mode) and a 60 s
// low-speed window (download mode: less than 1 byte/s over the window ends the transfer), and
// takes SOAP answers of at most 16 MiB (the largest real answer is far smaller): a longer one ends
// the exchange with CURLE_FILESIZE_EXCEEDED and an empty body, so a server that streams for ever
// cannot grow the answer without bound. Downloads go to their file and have no size limit.
struct RuxCurlHttpLimits
{
    long connectMs;
    long totalMs;
    long lowSpeedWindowSeconds;
    size_t maxAnswerBytes = 16u << 20;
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
