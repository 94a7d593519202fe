// Serial numbers of the certificates issued here: eight bytes of the
// issuer's key identifier, then subject type, user number and counter, so
// that a serial can be rebuilt for another certificate of the same issuer.

#include <cstring>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

void PutWord(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = (BYTE)(value >> (8 * i));
}

}  // namespace

// The 32-byte key identifier of the issuer certificate, or of the request
// when there is no certificate (left-aligned, zero-filled).
static BOOL IssuerKeyIdentifierPrefix(SPKIFormats* pFormats, IPKICertificate* pCertificate,
                                      IPKICertificateRequest* pRequest, BYTE* pPrefix) {
  BYTE id[32] = {};
  PKIRef<IPKIKeyIdentifier> ski;
  if (pCertificate) {
    if (pCertificate->GetSubjectKeyIdentifier(ski.out()) != 0 || !ski || ski->GetValue(id) != 0) return FALSE;
  } else if (pRequest) {
    if (pRequest->GetSubjectKeyIdentifier(ski.out()) != 0 || !ski || ski->GetValue(id) != 0) {
      // A request without the extension: the identifier of its key.
      if (!pFormats->GetRequestPublicKeyID(pRequest, id)) return FALSE;
    }
  } else {
    return FALSE;
  }
  memcpy(pPrefix, id, 8);
  return TRUE;
}

BOOL SPKIFormats::MakeCertificateSerial(IPKICertificate* pIssuer, IPKICertificateRequest* pRequest, DWORD dwSubjectType,
                                        DWORD dwUserNumber, DWORD dwCounter, BYTE* pSerial) {
  if (!pSerial) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE serial[20] = {};
    if (!IssuerKeyIdentifierPrefix(this, pIssuer, pRequest, serial)) return FALSE;
    serial[0] &= 0x7F;  // a positive INTEGER
    PutWord(serial + 8, dwSubjectType);
    PutWord(serial + 12, dwUserNumber);
    PutWord(serial + 16, dwCounter);
    memcpy(pSerial, serial, sizeof serial);
    return TRUE;
  });
}

BOOL SPKIFormats::GetSerialPrefixWords(IPKICertificate* pCertificate, IPKICertificateRequest* pRequest,
                                       ULONGLONG* pqwWords) {
  if (!pqwWords) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE prefix[8];
    if (!IssuerKeyIdentifierPrefix(this, pCertificate, pRequest, prefix)) return FALSE;
    for (int w = 0; w < 2; ++w) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | prefix[4 * w + i];
      pqwWords[w] = v;
    }
    return TRUE;
  });
}
