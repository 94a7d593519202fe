/*
 * Holds one encoded SubjectPublicKeyInfo next to the key bits parsed out of it, and derives key
 * identifiers from the SHA-1 of those bits. Decode takes the caller's bytes and LoadFrom the key
 * info of a certificate or a request; both end in Take, which parses before it stores, so input
 * that does not parse leaves the earlier key in place. Encode gives the stored bytes back
 * unchanged.
 */
#include "PublicKeyInfo.h"

#include <cstring>

#include "Certificate.h"
#include "KeyInfo.h"
#include "Sha1.h"

namespace asn {

DWORD PublicKeyInfoObject::Take(const der::Bytes& encoded) {
  PublicKeyInfo info;
  if (encoded.empty() || !ParsePublicKeyInfo(encoded, info)) return PKI_E_BAD_ENCODING;
  m_encoded = encoded;
  m_key = info.key;
  return PKI_OK;
}

DWORD PublicKeyInfoObject::Encode(PKIBlob* out) {
  if (!out) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    if (m_encoded.empty()) return PKI_E_EMPTY;
    return BlobFromBytes(m_encoded.data(), m_encoded.size(), out);
  });
}

DWORD PublicKeyInfoObject::Decode(const PKIBlob* in) {
  if (!in || (!in->data && in->length)) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    // One whole element: nothing may follow it.
    der::Reader r(in->data, (size_t)in->length);
    der::Element e;
    if (!r.Read(e) || !r.AtEnd()) return PKI_E_BAD_ENCODING;
    return Take(e.Raw());
  });
}

DWORD PublicKeyInfoObject::LoadFrom(IPKIObject* owner) {
  if (!owner) return PKI_E_INVALID_ARG;
  return Guarded([&]() -> DWORD {
    const der::Bytes* encoded = nullptr;
    if (auto* c = dynamic_cast<Certificate*>(owner))
      encoded = &c->Value().publicKeyInfo;
    else if (auto* q = dynamic_cast<CertificateRequest*>(owner))
      encoded = &q->Value().publicKeyInfo;
    else
      return PKI_E_NO_INTERFACE;
    if (encoded->empty()) return PKI_E_EMPTY;
    return Take(*encoded);
  });
}

DWORD PublicKeyInfoObject::GetKeyIdentifier(DWORD form, BYTE id[32], DWORD* length) {
  if (!id) return PKI_E_INVALID_ARG;
  if (form != 1 && form != 2) return PKI_E_NOT_SUPPORTED;
  if (m_encoded.empty()) return PKI_E_EMPTY;
  uint8_t digest[20];
  Sha1(m_key.data(), m_key.size(), digest);
  memset(id, 0, 32);
  DWORD n = 20;
  if (form == 1) {
    memcpy(id, digest, 20);
  } else {
    // Form 2 keeps the last 8 digest bytes and replaces the top four bits with 0100: 0xAB at
    // digest[12] becomes 0x4B. The other 24 bytes of id stay zero from the memset.
    memcpy(id, digest + 12, 8);
    id[0] = (BYTE)(0x40 | (id[0] & 0x0F));
    n = 8;
  }
  if (length) *length = n;
  return PKI_OK;
}

}  // namespace asn
