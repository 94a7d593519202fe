// Signing a national signer through a parameters binding: the key lives
// behind the binding (a device or a second party), so only the hash of the
// signed attributes goes out and the signature value comes back.

#include <cstring>

#include "formats/SPKIFormatsCms.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"

using namespace spkicms;

namespace {

// A big-endian 72-byte field into the provider's little-endian words.
void FieldToWords(const BYTE be[72], uint32_t* words) {
  memset(words, 0, DSTU4145_MAX_WORDS * 4);
  for (size_t i = 0; i < 72 && i < DSTU4145_MAX_WORDS * 4; ++i) words[i / 4] |= uint32_t(be[71 - i]) << (8 * (i % 4));
}

DWORD BitLength72(const BYTE be[72]) {
  for (DWORD i = 0; i < 72; ++i)
    if (be[i]) {
      DWORD bits = (72 - i) * 8;
      for (BYTE b = be[i]; !(b & 0x80); b <<= 1) --bits;
      return bits;
    }
  return 0;
}

}  // namespace

namespace spkicms {

// The provider's two records of the certificate's curve; the order's bit length.
DWORD RecordsOfCurve(const PKIDSTU4145Curve& c, DSTU4145Parameters& parameters, DSTU4145ParametersRecord& record) {
  memset(&parameters, 0, sizeof parameters);
  memset(&record, 0, sizeof record);
  DWORD bits = BitLength72(c.n);
  if (c.m == 0 || c.m > 32 * DSTU4145_MAX_WORDS || bits == 0) return 0;
  parameters.A = c.a;
  parameters.M = c.m;
  if (!c.normalBasis)
    for (int i = 0; i < 3; ++i) parameters.K[i] = c.k[i];
  FieldToWords(c.b, parameters.B);
  FieldToWords(c.basePoint, record.BasePoint);
  FieldToWords(c.n, record.N);
  record.Value = bits;
  return bits;
}

bool ProviderAcceptsCurve(CSP* pCSP, IPKIKeyParameters* pParameters) {
  PKIDSTU4145Curve curve;
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  return pCSP && pParameters && pParameters->GetParameters(&curve, nullptr, nullptr) == 0 &&
         RecordsOfCurve(curve, parameters, record) && pCSP->DSTU4145CheckParameters(&parameters, &record) == CSP_OK;
}

}  // namespace spkicms

BOOL SPKIFormats::SignSignerWithBinding(IPKISignerInfo* pSigner, AlgorithmParametersBinding* pBinding,
                                        IPKICertificate* pCertificate) {
  if (!pSigner || !pBinding || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!CanSign(pCertificate)) return FALSE;
    BYTE publicKey[PKI_NATIONAL_KEY_MAX];
    DWORD keyLength = sizeof publicKey;
    PKIDSTU4145Curve curve;
    {
      PKIRef<IPKIKeyParameters> parameters;
      if (pCertificate->GetNationalPublicKey(publicKey, &keyLength, parameters.out()) != 0 || !parameters ||
          parameters->GetParameters(&curve, nullptr, nullptr) != 0)
        return FALSE;
    }
    DSTU4145Parameters parameters;
    DSTU4145ParametersRecord record;
    DWORD orderBits = RecordsOfCurve(curve, parameters, record);
    if (!orderBits || !SetSigningTimeNow(pSigner)) return FALSE;
    DWORD kind = 1, length = 32;
    PKIRef<IPKISignerInfoEx> ex;
    if (pSigner->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) == 0 && ex && ex->GetHashKind(&kind) == 0) {
      if (kind == 3 && ex->GetHashLength(&length) != 0) return FALSE;
      if (kind != 1 && kind != 3) return FALSE;
    }
    BYTE hash[64];
    BYTE signature[2 * 4 * DSTU4145_MAX_WORDS];
    memset(signature, 0, sizeof signature);
    CSPResult r;
    if (kind == 3) {
      if (!HashSignedAttributesEx(pSigner, pCertificate, 3, length, hash, TRUE)) return FALSE;
      r = pBinding->SignHashEx(length, hash, &parameters, &record, nullptr, signature);
    } else {
      if (!HashSignedAttributes(pSigner, pCertificate, hash, TRUE)) return FALSE;
      r = pBinding->SignHash(hash, &parameters, &record, nullptr, signature);
    }
    if (r != CSP_OK) return FALSE;
    // Two halves of the provider's L bytes each, L = 2 * ceil(bits / 16), as
    // the library's own national signing stores them: halves of only the
    // order's byte length would cut s short where the two differ (163 bits).
    DWORD signatureLength = 4 * ((orderBits + 15) / 16);
    if (signatureLength == 0 || signatureLength > sizeof signature) return FALSE;
    return pSigner->SetSignature(signature, signatureLength) == 0;
  });
}

BOOL SPKIFormats::SignLastSignerWithBinding(IPKISignedData* pSignedData, AlgorithmParametersBinding* pBinding,
                                            IPKICertificate* pCertificate) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return LastSigner(pSignedData, signer.out()) && SignSignerWithBinding(signer.get(), pBinding, pCertificate);
  });
}
