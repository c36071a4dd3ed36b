#pragma once
// The SDK's own AES-ICM and HMAC-SHA1 as libsrtp2 kernel modules. libsrtp2 runs its AES-128 and
// AES-192 counter-mode suites under cipher id 1 and the AES-256 ones under id 5, and refuses one
// record under two ids, so the cipher has two records that differ only in id and self-test data.
//
// Contexts come from the SDK's default allocator; each record counts its live instances (atomic:
// sessions on several threads allocate and free contexts at once).

#include <srtp2/auth.h>
#include <srtp2/cipher.h>

extern const srtp_cipher_type_t nabro_aes_icm;      // id 1 (SRTP_AES_ICM_128)
extern const srtp_cipher_type_t nabro_aes_icm_256;  // id 5 (SRTP_AES_ICM_256)
extern const srtp_auth_type_t nabro_hmac_sha1;      // id 3 (SRTP_HMAC_SHA1)

// Live contexts of both cipher records, and of the authentication record.
int32_t SrtpAesIcmGetLiveCount(void);
int32_t SrtpHmacSha1GetLiveCount(void);
