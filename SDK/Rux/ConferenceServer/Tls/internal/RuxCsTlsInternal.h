#pragma once
// Shared between the TLS transport's files.

#include <string>

// True for an IPv4 or IPv6 literal (brackets allowed); *bare (may be null) gets it without them.
bool RuxCsTlsIsIpLiteral(const std::string& host, std::string* bare);
