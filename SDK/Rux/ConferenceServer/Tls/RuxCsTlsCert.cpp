/*
 * Decides whether a certificate belongs to the host a connection was meant for, and leaves the
 * matching itself to OpenSSL. RuxCsTlsCertVerifyHostName chooses the route: an IP literal is
 * settled by the IP entries alone, another name is tried against the DNS entries and then the
 * common name. The fingerprint comparison stands apart from names and serves the certificate
 * exception. Nothing is remembered between calls, and the checks borrow the certificate without
 * taking a reference.
 */
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <string>

#include "RuxCsTls.h"
#include "RuxCsTlsInternal.h"

namespace
{
RuxLogCategory Category()
{
    return RuxCsTlsGetLogCategory();
}

// The DNS entries of the subjectAltName extension: -1 when the extension is missing.
int DnsNameCount(X509* certificate)
{
    // The decoded list is a fresh copy, hence the free below. OpenSSL also answers null for an
    // extension that is repeated or does not parse, so -1 covers those too, while 0 means an
    // extension with, say, IP entries only.
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr)
        return -1;
    int count = 0;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i)
        if (sk_GENERAL_NAME_value(names, i)->type == GEN_DNS)
            ++count;
    GENERAL_NAMES_free(names);
    return count;
}

bool Usable(X509* certificate, const RuxString* hostName)
{
    return certificate != nullptr && hostName != nullptr && RuxStringLength(hostName) > 0;
}
}  // namespace

// Turns "[::1]" into "::1" before parsing; the length test leaves "[]" as it is. *bare is written
// only when the text is an IP literal.
bool RuxCsTlsIsIpLiteral(const std::string& host, std::string* bare)
{
    std::string text = host;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    unsigned char buffer[16];
    const bool ip = inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
                    inet_pton(AF_INET6, text.c_str(), buffer) == 1;
    if (ip && bare)
        *bare = text;
    return ip;
}

bool RuxCsTlsCertVerifyHostName(X509* certificate, const RuxString* hostName)
{
    if (!Usable(certificate, hostName))
        return false;
    const std::string host(RuxStringCStr(hostName), RuxStringLength(hostName));
    std::string ip;
    if (RuxCsTlsIsIpLiteral(host, &ip))
    {
        // An IP literal names the host only through an IP entry, never as text in a DNS name.
        if (X509_check_ip_asc(certificate, ip.c_str(), 0) == 1)
            return true;
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "TlsCertVerifyHostName: no IP address entry matches %s, verification failed.",
                ip.c_str());
        return false;
    }
    if (RuxCsTlsCertVerifySubjectAltNameDns(certificate, hostName))
        return true;
    return RuxCsTlsCertVerifyCommonName(certificate, hostName);
}

bool RuxCsTlsCertVerifySubjectAltNameDns(X509* certificate, const RuxString* hostName)
{
    if (!Usable(certificate, hostName))
        return false;
    const int dnsCount = DnsNameCount(certificate);
    if (dnsCount < 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "TlsCertVerifySubjectAltNameDns: certificate does not have a subjectAltName "
                "extention, verification failed.");
        return false;
    }
    // Without this flag OpenSSL would fall back to the common name when there are no DNS entries,
    // and that decision belongs to RuxCsTlsCertVerifyCommonName.
    if (X509_check_host(certificate, RuxStringCStr(hostName), RuxStringLength(hostName),
                        X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) == 1)
        return true;
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "TlsCertVerifySubjectAltNameDns: verification failed (dnsFound=%d).",
            dnsCount > 0 ? 1 : 0);
    return false;
}

bool RuxCsTlsCertVerifyCommonName(X509* certificate, const RuxString* hostName)
{
    if (!Usable(certificate, hostName))
        return false;
    if (X509_get_subject_name(certificate) == nullptr)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "TlsCertVerifyCommonName: certificate does not have a subjectName field, "
                "verification failed.");
        return false;
    }
    // The common name counts only for a certificate without DNS names.
    const bool found =
        X509_NAME_get_index_by_NID(X509_get_subject_name(certificate), NID_commonName, -1) >= 0;
    // Both -1 (no extension) and 0 (no DNS entry in it) let the common name count.
    if (DnsNameCount(certificate) <= 0 &&
        X509_check_host(certificate, RuxStringCStr(hostName), RuxStringLength(hostName), 0,
                        nullptr) == 1)
        return true;
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "TlsCertVerifyCommonName: verification failed (commonNameFound=%d).", found ? 1 : 0);
    return false;
}

const char* RuxCsTlsCertGetVerifyErrorString(long verifyResult)
{
    return X509_verify_cert_error_string(verifyResult);
}

// Walks the text against the digest one hex digit at a time. For a first byte of 0x3a, j=0
// compares with '3' (high half) and j=1 with 'a' (low half). A match needs exactly 64 digits: a
// 65th stops at the bound in the loop, a shorter text fails at the final count.
bool RuxCsTlsCertMatchesFingerprint(X509* certificate, const char* fingerprint)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (certificate == nullptr || fingerprint == nullptr || fingerprint[0] == '\0' ||
        X509_digest(certificate, EVP_sha256(), md, &n) != 1 || n != 32)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    unsigned int j = 0;  // hex digits matched so far
    for (const char* p = fingerprint; *p; ++p)
    {
        if (*p == ':' || *p == ' ')
            continue;
        const char ch = static_cast<char>(*p >= 'A' && *p <= 'F' ? *p + ('a' - 'A') : *p);
        if (j >= 2 * n || ch != kDigits[(j % 2 == 0) ? (md[j / 2] >> 4) : (md[j / 2] & 15)])
            return false;
        ++j;
    }
    return j == 2 * n;
}

void RuxCsTlsCertRelease(X509* certificate)
{
    if (certificate != nullptr)
        X509_free(certificate);
}
