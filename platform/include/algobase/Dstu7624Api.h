#ifndef ALGOBASE_DSTU7624API_H
#define ALGOBASE_DSTU7624API_H
/* DSTU 7624 (Kalyna) block cipher and its modes, as exported by algobase.
 *
 * Every function returns non-zero on success and zero on failure; the
 * AcquireState function returns a state handle, or null. No function throws.
 * Data is processed in place. A length named `bits` must be a multiple of 8.
 *
 * A state is set up with kinds 2 (block bits), 3 (key bits), then 4 (the
 * key; this expands the round keys), then 5 (IV) when the mode needs one.
 * Block/key sizes: 128/128, 128/256, 256/256, 256/512, 512/512. Numbers are
 * passed as a pointer to a DWORD (64 bits). Setting the IV restarts the
 * streaming modes (CTR, CFB, OFB) at its start. */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */

#ifdef __cplusplus
extern "C" {
#endif

enum {
  DSTU7624_KIND_SBOX = 1,       /* set: 1024 bytes, S-boxes 0..3 (256 bytes each; each a permutation); optional */
  DSTU7624_KIND_BLOCK_BITS = 2, /* set/get: 128, 256 or 512 */
  DSTU7624_KIND_KEY_BITS = 3,   /* set/get: 128, 256 or 512 (block bits or twice that) */
  DSTU7624_KIND_KEY = 4,        /* set: key bits / 8 bytes; XTS takes one key of this size */
  DSTU7624_KIND_IV = 5,         /* set/get: block bits / 8 bytes (CTR, CFB, OFB, CBC, GCM, CCM nonce, XTS tweak) */
  DSTU7624_KIND_MAC_BITS = 6,   /* set/get: MAC or tag size in bits, 8 .. block bits, multiple of 8 */
  DSTU7624_KIND_MAC = 7,        /* get after computing / set before checking: MAC bits / 8 bytes */
  DSTU7624_KIND_SBOX_SIZE = 10, /* get: 1024 */
  DSTU7624_KIND_SBOX_DATA = 11, /* set/get: the S-box set as for kind 1 */
  DSTU7624_KIND_CTR_BLOCK = 12  /* set/get: CTR position as a block index from the IV's start */
};

/* DSTU7624SelfTest runs the known-answer tests; non-zero when all pass. */
OV_EXPORT BOOL DSTU7624SelfTest(void);
/* DSTU7624AcquireState returns a new state (128/128, no key yet), or null;
 * freed with DSTU7624ReleaseState, which wipes it. */
OV_EXPORT HANDLE DSTU7624AcquireState(void);
OV_EXPORT BOOL DSTU7624ReleaseState(HANDLE state);
OV_EXPORT BOOL DSTU7624SetStateParameters(HANDLE state, const void* value, UINT kind);
OV_EXPORT BOOL DSTU7624GetStateParameters(HANDLE state, void* buffer, UINT kind);

/* ECB: `bytes` a multiple of the block size. */
OV_EXPORT BOOL DSTU7624EncryptDataECBMode(BYTE* data, DWORD bytes, HANDLE state);
OV_EXPORT BOOL DSTU7624DecryptDataECBMode(BYTE* data, DWORD bytes, HANDLE state);
/* CTR and OFB: any length; consecutive calls continue the key stream. */
OV_EXPORT BOOL DSTU7624EncryptDataCTRMode(BYTE* data, DWORD bits, HANDLE state);
OV_EXPORT BOOL DSTU7624DecryptDataCTRMode(BYTE* data, DWORD bits, HANDLE state);
OV_EXPORT BOOL DSTU7624EncryptDataOFBMode(BYTE* data, DWORD bits, HANDLE state);
OV_EXPORT BOOL DSTU7624DecryptDataOFBMode(BYTE* data, DWORD bits, HANDLE state);
/* CFB with a segment of `shiftBits` bits (8 .. block bits, multiple of 8);
 * consecutive calls with the same shift continue the stream. */
OV_EXPORT BOOL DSTU7624EncryptDataCFBMode(BYTE* data, DWORD bits, DWORD shiftBits, HANDLE state);
OV_EXPORT BOOL DSTU7624DecryptDataCFBMode(BYTE* data, DWORD bits, DWORD shiftBits, HANDLE state);
/* CBC encryption pads within the buffer of `bufferBits` when `bits` is not a
 * multiple of the block (80 then 00 bytes to the block boundary); the
 * ciphertext length is `bits` rounded up to the block. */
OV_EXPORT BOOL DSTU7624EncryptDataCBCMode(BYTE* data, DWORD bits, DWORD bufferBits, HANDLE state);
/* CBC decryption of `bits` (a multiple of the block); with `padded` non-zero
 * the padding is checked and removed. `*resultBits` receives the plain length. */
OV_EXPORT BOOL DSTU7624DecryptDataCBCMode(BYTE* data, DWORD bits, UINT padded, DWORD* resultBits, HANDLE state);
/* CMAC of `bits` of data: Get stores the MAC (kind 7, size kind 6); Check
 * compares with the MAC set in kind 7 and fails on a mismatch. */
OV_EXPORT BOOL DSTU7624GetDataCMAC(const BYTE* data, DWORD bits, HANDLE state);
OV_EXPORT BOOL DSTU7624CheckDataCMAC(const BYTE* data, DWORD bits, HANDLE state);
/* GMAC: as CMAC; the standard's GMAC takes no IV. */
OV_EXPORT BOOL DSTU7624GetDataGMAC(const BYTE* data, DWORD bits, HANDLE state);
OV_EXPORT BOOL DSTU7624CheckDataGMAC(const BYTE* data, DWORD bits, HANDLE state);
/* GCM with nonce kind 5: encryption stores the tag in kind 7 (size kind 6);
 * decryption checks the tag set in kind 7 first and leaves the data
 * untouched on a mismatch. */
OV_EXPORT BOOL DSTU7624EncryptDataGCMMode(BYTE* data, DWORD bits, const BYTE* aad, DWORD aadBits, HANDLE state);
OV_EXPORT BOOL DSTU7624DecryptDataGCMMode(BYTE* data, DWORD bits, const BYTE* aad, DWORD aadBits, HANDLE state);
/* CCM with nonce kind 5, tag size kind 6 and length-field size `nbBytes`
 * (1..block bytes / 2). Encryption turns `bytes` of plain data into
 * `bytes` + tag bytes of output (the encrypted tag follows the ciphertext);
 * `bufferBytes` is the buffer's size. Decryption takes that output
 * (`bytes` including the tag), checks the tag and leaves the plain data in
 * the first `bytes` - tag bytes; on a mismatch the buffer is left as given. */
OV_EXPORT BOOL DSTU7624EncryptDataCCMMode(BYTE* data, DWORD bytes, UINT nbBytes, const BYTE* aad, DWORD aadBytes,
                                          DWORD bufferBytes, HANDLE state);
OV_EXPORT BOOL DSTU7624DecryptDataCCMMode(BYTE* data, DWORD bytes, const BYTE* aad, UINT nbBytes, DWORD aadBytes,
                                          HANDLE state);
/* XTS with tweak kind 5; at least one block; a partial last block is
 * handled by ciphertext stealing. */
OV_EXPORT BOOL DSTU7624EncryptDataXTSMode(BYTE* data, DWORD bits, HANDLE state);
OV_EXPORT BOOL DSTU7624DecryptDataXTSMode(BYTE* data, DWORD bits, HANDLE state);
/* KW (key wrap of the standard): wraps `bits` of data in place within
 * `bufferBits`. The wrapped length is the data length plus one block when
 * it is a multiple of the block B; otherwise the data length plus B/2 + 1
 * rounded up to B, plus B. */
OV_EXPORT BOOL DSTU7624EncryptDataKWMode(BYTE* data, DWORD bits, DWORD bufferBits, HANDLE state);
/* Unwraps `bits` in place and checks integrity (failure on mismatch);
 * `unpadded` is accepted for symmetry and not needed: the stored length is
 * always restored. `*resultBits` receives the unwrapped length. */
OV_EXPORT BOOL DSTU7624DecryptDataKWMode(BYTE* data, DWORD bits, UINT unpadded, DWORD* resultBits, HANDLE state);

/* DSTU7624WrapSharedKey wraps `keyLength` bytes of `key` with the KW mode
 * under `kek` (`kekLength` bytes: 16, 32 or 64) with block size `blockBytes`
 * (16, 32 or 64; key/block pair as for the cipher) and S-box set `sbox` (or
 * null). `generator` is not used by this wrap. `*wrappedLength` holds the
 * capacity of `wrapped` on input and the wrapped length on output. */
OV_EXPORT BOOL DSTU7624WrapSharedKey(const BYTE* kek, DWORD kekLength, const BYTE* key, DWORD keyLength,
                                     BYTE* wrapped, const BYTE* sbox, DWORD blockBytes, HANDLE generator,
                                     DWORD reserved, DWORD* wrappedLength);
/* DSTU7624UnwrapSharedKey reverses it with the standard S-boxes and a block
 * of `kekLength` bytes up to 32 (32 for a 64-byte key). `*keyLength` holds
 * the capacity of `key` on input and the key length on output. Integrity
 * failure gives zero and writes nothing. */
OV_EXPORT BOOL DSTU7624UnwrapSharedKey(const BYTE* kek, DWORD kekLength, const BYTE* wrapped, DWORD wrappedLength,
                                       const BYTE* sbox, BYTE* key, DWORD* keyLength);

/* One name per shape of the modes, for callers that pick a mode at run time. */
typedef PFN_DSTU7624EncryptDataECBMode PFN_DSTU7624ECBMode;
typedef PFN_DSTU7624EncryptDataCTRMode PFN_DSTU7624CTRMode;
typedef PFN_DSTU7624EncryptDataOFBMode PFN_DSTU7624OFBMode;
typedef PFN_DSTU7624EncryptDataCFBMode PFN_DSTU7624CFBMode;
typedef PFN_DSTU7624GetDataCMAC PFN_DSTU7624DataMAC;
typedef PFN_DSTU7624EncryptDataGCMMode PFN_DSTU7624GCMMode;
typedef PFN_DSTU7624EncryptDataXTSMode PFN_DSTU7624XTSMode;

#ifdef __cplusplus
}
#endif
#endif
