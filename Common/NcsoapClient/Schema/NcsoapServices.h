#pragma once
// The fixed text of every outgoing portal envelope and the namespaces of the portal's services:
// one table for all request templates. The hosts are under ".example", so an envelope never names
// a real host; the portal is reached by the address it is configured with, not by these URIs.

#include <cstddef>
#include <cstring>

#include "RuxString.h"

// Line 1 of every envelope.
#define NCSOAP_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
// The SOAP 1.1 envelope namespace, bound to the prefix soapenv.
#define NCSOAP_SOAP_ENVELOPE_NAMESPACE "http://schemas.xmlsoap.org/soap/envelope/"

// The two hosts: the user, guest and general services share the portal's, the desktop, cac and
// client-version services the web-service host.
#define NCSOAP_PORTAL_SERVICE_BASE "http://portal.nabro.example"
#define NCSOAP_WEB_SERVICE_BASE "http://ws.nabro.example"

struct NcsoapService
{
    const char* prefix;        // the prefix of every element name in the request
    const char* namespaceUri;  // bound to that prefix in the envelope's start tag
};

// Every service the client addresses, by prefix.
inline constexpr NcsoapService kNcsoapServices[] = {
    {"v1", NCSOAP_PORTAL_SERVICE_BASE "/user/v1_1"}, {"user", NCSOAP_PORTAL_SERVICE_BASE "/user"},
    {"gues", NCSOAP_PORTAL_SERVICE_BASE "/guest"},   {"gen", NCSOAP_PORTAL_SERVICE_BASE "/general"},
    {"des", NCSOAP_WEB_SERVICE_BASE "/desktop"},     {"cac", NCSOAP_WEB_SERVICE_BASE "/cac"},
    {"lic", NCSOAP_WEB_SERVICE_BASE "/license"},
};
inline constexpr size_t kNcsoapServiceCount = sizeof kNcsoapServices / sizeof kNcsoapServices[0];

// The namespace URI of a service prefix; null for a prefix that names no service.
inline const char* NcsoapServiceNamespace(const char* prefix)
{
    if (!prefix)
        return nullptr;
    for (const NcsoapService& service : kNcsoapServices)
        if (std::strcmp(service.prefix, prefix) == 0)
            return service.namespaceUri;
    return nullptr;
}

// Appends line 2 of an envelope: the soapenv:Envelope start tag declaring soapenv and then the
// service prefix bound to namespaceUri (the table's URI, or one a template has extended with a
// version), and the line feed. The output, or null when an argument is missing or an append fails
// (what was appended stays).
inline RuxString* NcsoapAppendEnvelopeStartLine(RuxString* output, const char* prefix,
                                                const char* namespaceUri)
{
    if (!output || !prefix || !*prefix || !namespaceUri)
        return nullptr;
    const char* const parts[] = {"<soapenv:Envelope xmlns:soapenv=\"",
                                 NCSOAP_SOAP_ENVELOPE_NAMESPACE,
                                 "\" xmlns:",
                                 prefix,
                                 "=\"",
                                 namespaceUri,
                                 "\">\n"};
    for (const char* part : parts)
        if (!RuxStringAppendCStr(output, part))
            return nullptr;
    return output;
}
