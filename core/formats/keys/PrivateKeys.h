#ifndef OVSIGN_FORMATS_KEYS_PRIVATEKEYS_H
#define OVSIGN_FORMATS_KEYS_PRIVATEKEYS_H

// Helpers the key-object and key-container code share.

#include <cstddef>
#include <vector>

#include "formats/SPKIFormatsGuard.h"

class CSPI;

namespace spkikeys {

// The length of the DER SEQUENCE at `p` (header included); 0 when its header
// does not parse.
inline size_t SequenceLength(const BYTE* p) {
  if (!p || p[0] != 0x30) return 0;
  if (p[1] < 0x80) return 2 + (size_t)p[1];
  size_t n = p[1] & 0x7F;
  if (n == 0 || n > 3) return 0;
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) length = (length << 8) | p[2 + i];
  return 2 + n + length;
}

// The second and the key-list interface of a key object; empty when it has
// none.
inline PKIRef<IPKIPrivateKey2> SecondOf(IPKIPrivateKey* pKey) {
  PKIRef<IPKIPrivateKey2> key2;
  if (pKey) pKey->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid());
  return key2;
}
inline PKIRef<IPKIPrivateKey3> ListOf(IPKIPrivateKey* pKey) {
  PKIRef<IPKIPrivateKey3> list;
  if (pKey) pKey->QueryInterface(PKI_IID_KEY_LIST, list.outVoid());
  return list;
}

// The identifier object's 32 bytes; false when there is none. The holder is
// taken by reference, so its pointer is read after the call that fills it.
inline bool ReadIdentifier(DWORD dwResult, const PKIRef<IPKIKeyIdentifier>& id, BYTE out[32]) {
  return dwResult == 0 && id && id->GetValue(out) == 0;
}

// A key-identifier object of the library from 32 bytes, or from the first 20
// when `b20` (RSA and ECDSA keys).
BOOL MakeIdentifierObject(IPKIFormatsLibrary* pLibrary, const BYTE* pID, bool b20, IPKIKeyIdentifier** ppId);

// The public point (04 || x || y) of an ECDSA value (big-endian) under
// algointl's domain record, computed by the provider.
bool ECDSAPublicPointOf(CSPI* pCSPI, const BYTE* pValue, DWORD dwLength, const BYTE* pDomain, BYTE* pPoint,
                        DWORD& dwPointLength);
// The RSAPublicKey encoding of algointl's private-key record.
bool RSAPublicKeyOf(const BYTE* pRecord, std::vector<BYTE>& der);
// EncodeIntegerPair: the DER SEQUENCE of two INTEGERs made of unsigned
// big-endian numbers (an RSAPublicKey, an ECDSA signature value).
void EncodeIntegerPair(const BYTE* pFirst, size_t cbFirst, const BYTE* pSecond, size_t cbSecond,
                       std::vector<BYTE>& der);

}  // namespace spkikeys

#endif
