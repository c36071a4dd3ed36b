// Stock libsrtp2 as a yardstick for the SRTP plug-in's tests: it never replaces a kernel module.
//
//   SrtpReference SUITE KEY_AND_SALT_HEX OP:HEX...
//
// SUITE: aes128-80, aes128-32, aes256-80, aes256-32 or null-80 (for RTP and RTCP alike).
// OP: prtp / prtcp protect on the sending session (any outbound SSRC), urtp / urtcp unprotect on
// the receiving session (any inbound SSRC). One line per operation on stdout: the resulting packet
// in hex, or "error N". Exit status 2 for a usage error.

#include <srtp2/srtp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
bool FromHex(const std::string& hex, std::vector<uint8_t>* out)
{
    if (hex.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1)
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

bool SetSuite(const std::string& suite, srtp_crypto_policy_t* p)
{
    if (suite == "aes128-80")
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p);
    else if (suite == "aes128-32")
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(p);
    else if (suite == "aes256-80")
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(p);
    else if (suite == "aes256-32")
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(p);
    else if (suite == "null-80")
        srtp_crypto_policy_set_null_cipher_hmac_sha1_80(p);
    else
        return false;
    return true;
}

bool MakeSession(srtp_t* session, const std::string& suite, std::vector<uint8_t>& key,
                 bool outbound)
{
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    if (!SetSuite(suite, &policy.rtp) || !SetSuite(suite, &policy.rtcp))
        return false;
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.key = key.data();
    policy.window_size = 1024;
    policy.allow_repeat_tx = outbound ? 1 : 0;
    return srtp_create(session, &policy) == srtp_err_status_ok;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string suite = argv[1];
    std::vector<uint8_t> key;
    if (!FromHex(argv[2], &key) || srtp_init() != srtp_err_status_ok)
        return 2;
    srtp_t send = nullptr;
    srtp_t receive = nullptr;
    if (!MakeSession(&send, suite, key, true) || !MakeSession(&receive, suite, key, false))
        return 2;
    for (int i = 3; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const size_t colon = arg.find(':');
        std::vector<uint8_t> packet;
        if (colon == std::string::npos || !FromHex(arg.substr(colon + 1), &packet))
            return 2;
        const std::string op = arg.substr(0, colon);
        const size_t length = packet.size();
        packet.resize(length + SRTP_MAX_TRAILER_LEN + 4);
        int len = static_cast<int>(length);
        srtp_err_status_t e;
        if (op == "prtp")
            e = srtp_protect(send, packet.data(), &len);
        else if (op == "prtcp")
            e = srtp_protect_rtcp(send, packet.data(), &len);
        else if (op == "urtp")
            e = srtp_unprotect(receive, packet.data(), &len);
        else if (op == "urtcp")
            e = srtp_unprotect_rtcp(receive, packet.data(), &len);
        else
            return 2;
        if (e != srtp_err_status_ok)
        {
            std::printf("error %d\n", static_cast<int>(e));
            continue;
        }
        for (int j = 0; j < len; ++j) std::printf("%02x", packet[static_cast<size_t>(j)]);
        std::printf("\n");
    }
    srtp_dealloc(receive);
    srtp_dealloc(send);
    srtp_shutdown();
    return 0;
}
