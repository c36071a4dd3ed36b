#pragma once
// AES block cipher (FIPS-197) with 128-, 192- and 256-bit keys: single blocks in both directions
// and counter mode (SP 800-38A CTR) over runs of any length.
//
// Two implementations sit behind one process-wide selection filled by RuxCryptoInitialize: portable
// table code and code using the processor's AES instructions. Both read and write the same context
// layout, so a context expanded by one is valid input for the other. Until the crypto module is
// initialised (and after its last shutdown or a failed self test) the dispatched operations do
// nothing and answer null or false.
//
// Ownership: a context lives in the caller's storage and allocates nothing. Its round-key pointer
// refers into the context itself, so an expanded context is never copied or moved bytewise; expand
// the key again where it is needed elsewhere.
//
// Threads: an expanded context is only read by the block and counter-mode operations, so several
// threads may use one context at once; expansion, decryption-context construction and destruction
// need exclusive access. No operation logs.

#include "RuxTypes.h"

#define RUX_AES_BLOCK_SIZE 16
#define RUX_AES_MAX_ROUND_KEYS 15

struct RuxAesContext
{
    uint8_t* roundKeys;     // first 16-byte aligned address inside storage
    int32_t roundKeyCount;  // 11, 13 or 15; anything else makes every operation fail
    uint8_t storage[RUX_AES_MAX_ROUND_KEYS * RUX_AES_BLOCK_SIZE + 15];
};

// Expands an encryption key of 16, 24 or 32 bytes (at any address). Null for another length (the
// round-key pointer is then set, the count left as it was) or when nothing is selected.
RuxAesContext* RuxAesExpandKey(RuxAesContext* context, const uint8_t* key, size_t keyLength);
// Encrypts one block; in and out may be the same block, both 16-byte aligned. False when the
// context holds no valid key or nothing is selected (nothing is written then).
bool RuxAesEncryptBlock(const RuxAesContext* context, const uint8_t* in, uint8_t* out);
// Fills a decryption context (equivalent inverse cipher, FIPS-197 5.3.5) from an expanded
// encryption context, which is not checked. Null when nothing is selected.
RuxAesContext* RuxAesConstructDecrypt(RuxAesContext* decrypt, const RuxAesContext* encrypt);
// As RuxAesEncryptBlock, in the other direction, on a decryption context.
bool RuxAesDecryptBlock(const RuxAesContext* context, const uint8_t* in, uint8_t* out);
// Counter mode: block j of the run is XORed with the encryption of counter + j. Encrypts and
// decrypts alike. The caller's counter block is only read, so every call starts at the counter it
// is given; a caller continuing a stream advances its counter itself. Input, output and counter may
// lie at any address; output may equal input, other overlaps are not supported. With the AES
// instructions the counter is bytes 8-15 only (64-bit big-endian, bytes 0-7 fixed); the table code
// counts the whole block as a 128-bit big-endian integer. False when the context holds no valid
// key or nothing is selected.
bool RuxAesCtrCrypt(const RuxAesContext* context, const uint8_t* counter, const uint8_t* in,
                    uint8_t* out, size_t length);
// Zeroes the whole context (pointer, count, storage) of either kind.
void RuxAesDestruct(RuxAesContext* context);
// True when counter mode runs the four-block AES-instruction routine.
bool RuxAesIsHardwareCtr(void);
