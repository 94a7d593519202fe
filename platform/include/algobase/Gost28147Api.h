#ifndef ALGOBASE_GOST28147API_H
#define ALGOBASE_GOST28147API_H
/* GOST 28147-89 block cipher, its modes, MAC and key wrap, as exported by
 * algobase.
 *
 * Every function returns non-zero on success and zero on failure; the
 * AcquireState function returns a state, or null. No function throws. Data
 * is processed in place.
 *
 * A state is one self-contained block of GOST28147_STATE_BYTES bytes (no
 * pointers into itself or elsewhere): a copy of the block made anywhere in
 * memory (4-byte alignment is enough; other alignments work more slowly) is
 * a working state of its own. The key sits at bytes 0..31 and the IV at bytes
 * 4128..4135; the rest of the layout belongs to algobase.
 *
 * Byte conventions: key bytes 4i..4i+3 are subkey k_i, little-endian; a
 * block's N1 is bytes 0..3 little-endian, N2 bytes 4..7. S-boxes are the
 * 64-byte packed form: K1..K8 concatenated, two entries per byte, K1 first,
 * high nibble first (K1 substitutes the lowest four bits of the word). A null
 * or absent S-box means the Ukrainian default table DKE No. 1. */

#include "winport.h"
#include "AlgobaseEntries.h" /* PFN_<name> of every entry point */

#ifdef __cplusplus
extern "C" {
#endif

enum {
  GOST28147_STATE_BYTES = 4164,
  GOST28147_STATE_KEY_OFFSET = 0,
  GOST28147_STATE_IV_OFFSET = 4128
};

/* State kinds for Set/GetStateParameters. */
enum {
  GOST28147_KIND_KEY = 1,      /* set/get: 32 bytes; restarts the streams */
  GOST28147_KIND_SBOX = 2,     /* set/get: 64 bytes packed (set null: DKE No. 1); restarts the streams */
  GOST28147_KIND_IV = 3,       /* set/get: 8 bytes; restarts the streams */
  GOST28147_KIND_MAC = 4,      /* get: 4 bytes, the MAC of the last GetDataMAC */
  GOST28147_KIND_POSITION = 5  /* set/get: pointer to a DWORD (64 bits), the byte position in the
                                  gamming (counter) key stream from which the next GMode call goes on */
};

/* GOST28147SelfTest runs the known-answer tests; non-zero when all pass. */
OV_EXPORT BOOL GOST28147SelfTest(void);
/* GOST28147AcquireState returns a new state of GOST28147_STATE_BYTES bytes
 * with the S-box DKE No. 1, no key and a zero IV, or null. The caller frees
 * it with GOST28147ReleaseState, which wipes it. */
OV_EXPORT HANDLE GOST28147AcquireState(void);
/* GOST28147ReleaseState wipes and frees a state made by AcquireState; null
 * is accepted. A copy made by the caller is wiped and freed by the caller. */
OV_EXPORT BOOL GOST28147ReleaseState(HANDLE state);
/* GOST28147SetStateParameters stores one parameter (`kind`, see above). A
 * failure leaves the state as it was. */
OV_EXPORT BOOL GOST28147SetStateParameters(HANDLE state, const void* value, UINT kind);
/* GOST28147GetStateParameters copies one parameter into `buffer`. */
OV_EXPORT BOOL GOST28147GetStateParameters(HANDLE state, void* buffer, UINT kind);

/* Simple substitution (ECB) over `blocks` 8-byte blocks. Needs a key. */
OV_EXPORT BOOL GOST28147EncryptDataSSMode(BYTE* data, UINT blocks, HANDLE state);
OV_EXPORT BOOL GOST28147DecryptDataSSMode(BYTE* data, UINT blocks, HANDLE state);
/* GOST28147EncryptDataGMode applies gamming (the counter mode) to `size`
 * bytes; it also decrypts. Consecutive calls continue the key stream, also
 * inside a block. Needs a key; the IV is the synchronisation message. */
OV_EXPORT BOOL GOST28147EncryptDataGMode(BYTE* data, UINT size, HANDLE state);
/* Gamming with feedback (CFB) over `size` bytes; consecutive calls continue
 * the stream, also inside a block. */
OV_EXPORT BOOL GOST28147EncryptDataGOFBMode(BYTE* data, UINT size, HANDLE state);
OV_EXPORT BOOL GOST28147DecryptDataGOFBMode(BYTE* data, UINT size, HANDLE state);
/* GOST28147GetDataMAC computes the MAC of `size` bytes (zero-padded to whole
 * blocks; a message of fewer than two blocks is padded with zero blocks to
 * two); kind 4 then reads its 4 bytes. The streams are not disturbed. */
OV_EXPORT BOOL GOST28147GetDataMAC(const BYTE* data, UINT size, HANDLE state);

/* GOST28147WrapSharedKey wraps the 32-byte content key `cek` under the
 * 32-byte key-encryption key `kek` with the S-box `sbox` (null: DKE No. 1)
 * as the national CMS profile does: ICV = MAC(cek); T1 = CFB(cek || ICV)
 * under a random 8-byte IV; T3 = (IV || T1) with its byte order reversed;
 * the 44 bytes written to `wrapped` are CFB(T3) under the fixed IV
 * 4A DD A2 2C 79 E8 21 05. The IV is `iv` when it is not null, else 8 bytes
 * drawn from the DSTU 4145 generator `prng` (a handle of
 * DSTU4145PseudoRNGInitialize or DSTU4145PseudoRNGAcquireState), else, with
 * both null, from the operating system's random source. */
OV_EXPORT BOOL GOST28147WrapSharedKey(const BYTE* kek, const BYTE* sbox, const BYTE* cek, const BYTE* iv,
                                      HANDLE prng, BYTE* wrapped);
/* GOST28147UnwrapSharedKey reverses GOST28147WrapSharedKey: 44 bytes from
 * `wrapped`, the 32-byte content key to `cek`. A MAC mismatch is a failure
 * and leaves `cek` untouched. */
OV_EXPORT BOOL GOST28147UnwrapSharedKey(const BYTE* kek, const BYTE* sbox, const BYTE* wrapped, BYTE* cek);

#ifdef __cplusplus
}
#endif
#endif
