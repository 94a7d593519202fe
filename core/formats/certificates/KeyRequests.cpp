// The bare certification request of a newly made key: its public key, the
// key identifier of its kind and, where asked, a key-storage usage, signed
// with the key itself. Names and further extensions come later.

#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "formats/certificates/CoupleRequestParameters.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/PrivateKeys.h"
#include "providers/CSP.h"

using namespace spkicms;

namespace {

// The library version from which ECDSA keys and requests exist.
const ULONGLONG kECDSAVersion = 262;
// ... and from which the DSTU 7564 key identifier does.
const ULONGLONG kDSTU7564IdVersion = 272;
// Passed to MakeKeyDataWithCode as its code argument. It shares the value 7 with
// kNationalDSTU7564Kind but is a separate number: the kind picks the branch here, the code goes to
// the library.
const DWORD kDSTU7564IdCode = 7;
// Key kind 7: a national key whose identifier is made with DSTU 7564.
const DWORD kNationalDSTU7564Kind = 7;

// Succeeds when CreateInstance returns 0 and also leaves an object behind, so the builders below
// can use the request without a further null test. A null library gives FALSE.
BOOL NewRequest(IPKIFormatsLibrary* pLibrary, PKIRef<IPKICertificateRequest2>& request) {
  return pLibrary &&
         pLibrary->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST_BUILDER,
                                  request.outVoid()) == 0 &&
         request;
}

BOOL EncodeInto(IPKICertificateRequest2* pRequest, Blob* pEncoded) { return pRequest->Encode(pEncoded) == 0; }

}  // namespace

// Builds an unsigned ECDSA request; BuildRequestFromKeyEx adds the signature. pszUsage may be
// null, which leaves the extended key usage out. ppRequest may be null too: the request is then
// built and dropped, and the result tells just whether it could be built.
BOOL SPKIFormats::BuildECDSARequest(const BYTE* pPublicKey, DWORD dwLength, const BYTE* pParameters, LPCSTR pszUsage,
                                    IPKICertificateRequest** ppRequest) {
  // Cleared before the argument checks, so the caller's pointer is null after any FALSE.
  if (ppRequest) *ppRequest = nullptr;
  if (!pPublicKey || !dwLength || !pParameters || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    BYTE id[32];
    PKIRef<IPKICertificateRequest2> request;
    // The chain stops at its first failure, so the version test comes before the ECDSA calls that
    // depend on it. The identifier buffer holds 32 bytes, but the request takes the first 20 of
    // them.
    if (m_pLibrary->GetVersion(&version) != 0 || version < kECDSAVersion ||
        m_pLibrary->ECDSAKeyIdentifier(pPublicKey, dwLength, id) != 0 || !NewRequest(m_pLibrary, request) ||
        request->SetKeyIdentifier(id, 20) != 0 || (pszUsage && request->AddExtKeyUsage(pszUsage) != 0) ||
        request->SetECDSAPublicKey(pPublicKey, dwLength, pParameters) != 0)
      return FALSE;
    // Detach hands the reference to the caller, who must release it.
    if (ppRequest) *ppRequest = request.Detach();
    return TRUE;
  });
}

// Signs with pKey when it is given and otherwise with the raw private value, so pValue and
// dwValueLength are ignored beside a key object. pPublicKey and pParameters get their null checks
// inside BuildECDSARequest. The public key is not compared here with the signing key.
BOOL SPKIFormats::BuildRequestFromKeyEx(IPKIPrivateKey* pKey, const BYTE* pValue, DWORD dwValueLength,
                                        const BYTE* pPublicKey, DWORD dwPublicLength, const BYTE* pParameters,
                                        Blob* pEncoded) {
  if (!pEncoded || (!pKey && (!pValue || !dwValueLength))) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> made;
    if (!BuildECDSARequest(pPublicKey, dwPublicLength, pParameters, nullptr, made.out())) return FALSE;
    PKIRef<IPKICertificateRequest2> request;
    // BuildECDSARequest hands out the base interface, while signing and encoding need the builder
    // interface of the same object.
    if (made->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, request.outVoid()) != 0) return FALSE;
    BOOL signedOk = FALSE;
    if (pKey) {
      // The key object signs with its own ECDSA key and domain.
      PKIRef<IPKIPrivateKey2> key2;
      // The buffer size goes in through length and the real size of the private value comes back
      // in it, so SignECDSA must be given length and not 64.
      ov::SecureBytes d(64);
      DWORD length = 64;
      IntlECDSAParameters domain;
      // The key's own domain must equal pParameters byte for byte before it signs. Otherwise the
      // request would state one curve, set earlier from pParameters, and carry a signature made on
      // another.
      signedOk = pKey->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid()) == 0 && key2 &&
                 key2->GetECDSAKey(d.data(), &length, nullptr, nullptr, (BYTE*)&domain) == 0 &&
                 memcmp(&domain, pParameters, sizeof domain) == 0 &&
                 request->SignECDSA(d.data(), length, (const BYTE*)&domain) == 0;
    } else {
      signedOk = request->SignECDSA(pValue, dwValueLength, pParameters) == 0;
    }
    return signedOk && EncodeInto(request.get(), pEncoded);
  });
}

// The RSA counterpart of BuildRequestFromKeyEx. pRecord points to two words: with a raw value the
// caller supplies word 0 and gets word 1 filled in; with a key object both words are output.
BOOL SPKIFormats::BuildRequestFromKey(IPKIPrivateKey* pKey, const BYTE* pValue, const BYTE* pPublicKey,
                                      uint32_t* pRecord, Blob* pEncoded) {
  if (!pPublicKey || !pRecord || !pEncoded || !m_pLibrary || (!pKey && !pValue)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // No length is passed in, so it is read from the key's own encoding; 0 means it could not be
    // determined and is refused below.
    size_t length = spkikeys::SequenceLength(pPublicKey);
    uint32_t words[5];
    PKIRef<IPKICertificateRequest2> request;
    // The RSA identifier is five 32-bit words, 5 * 4 = 20 bytes, which is the length given to
    // SetKeyIdentifier.
    if (!length || m_pLibrary->RSAKeyIdentifier(pPublicKey, (DWORD)length, words) != 0 ||
        !NewRequest(m_pLibrary, request) || request->SetKeyIdentifier((const BYTE*)words, 20) != 0 ||
        request->SetRSAPublicKey(pPublicKey, (DWORD)length) != 0)
      return FALSE;
    BOOL signedOk = FALSE;
    if (pKey) {
      ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
      DWORD valueLength = INTL_RSA_PRIVATE_KEY_SIZE;
      uint32_t record[2] = {0, 0};
      if (pKey->GetRSAKey(value.data(), &valueLength, record) == 0) {
        // Word 1 is derived from word 0, which GetRSAKey has just filled, so it has to be set
        // between that call and SignRSA.
        record[1] = (uint32_t)RSADigestBits(record[0]);
        signedOk = request->SignRSA(value.data(), record) == 0;
        // Copied after a successful signature, so a key that cannot be read or cannot sign leaves
        // the caller's record as it was.
        if (signedOk) memcpy(pRecord, record, sizeof record);
      }
    } else {
      // Here the caller's record is used in place: word 1 is overwritten even if signing then
      // fails.
      pRecord[1] = (uint32_t)RSADigestBits(pRecord[0]);
      signedOk = request->SignRSA(pValue, pRecord) == 0;
    }
    return signedOk && EncodeInto(request.get(), pEncoded);
  });
}

// Builds the request of a national key without signing or encoding it; the caller gets the object
// to complete. Kinds other than PKI_KEY_NATIONAL and 7 are refused, and ppRequest and pszUsage may
// be null as in BuildECDSARequest.
BOOL SPKIFormats::BuildKeyRequestSkeleton(const BYTE* pPublicKey, DWORD dwLength, IPKIKeyParameters* pParameters,
                                          DWORD dwKind, LPCSTR pszUsage, IPKICertificateRequest** ppRequest) {
  if (ppRequest) *ppRequest = nullptr;
  if (!pPublicKey || !dwLength || !pParameters || !m_pLibrary) return FALSE;
  if (dwKind != PKI_KEY_NATIONAL && dwKind != kNationalDSTU7564Kind) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (dwKind == kNationalDSTU7564Kind) {
      ULONGLONG version = 0;
      // Just kind 7 depends on the library version: 271 is refused, 272 accepted. An ordinary
      // national key skips this test.
      if (m_pLibrary->GetVersion(&version) != 0 || version < kDSTU7564IdVersion) return FALSE;
    }
    PKIKeyDataRecord made = {};
    DWORD r = dwKind == kNationalDSTU7564Kind
                  ? m_pLibrary->MakeKeyDataWithCode(pPublicKey, dwLength, pParameters, kDSTU7564IdCode, &made)
                  : m_pLibrary->MakeKeyData(pPublicKey, dwLength, pParameters, &made);
    if (r != 0) return FALSE;
    PKIRef<IPKICertificateRequest2> request;
    // The result is kept in ok instead of returning at once, because both blobs of made must be
    // freed on success and failure alike. The identifier has to be exactly 32 bytes and is used
    // whole, unlike the 20 bytes of ECDSA and RSA.
    bool ok = made.identifier.data && made.identifier.length == 32 && NewRequest(m_pLibrary, request) &&
              request->SetKeyIdentifier(made.identifier.data, 32) == 0 &&
              request->SetNationalPublicKey(pPublicKey, dwLength, pParameters) == 0 &&
              (!pszUsage || request->AddExtKeyUsage(pszUsage) == 0);
    // Freed after SetKeyIdentifier, which reads made.identifier.data.
    m_pLibrary->FreeBlob(&made.encoded);
    m_pLibrary->FreeBlob(&made.identifier);
    if (!ok) return FALSE;
    if (ppRequest) *ppRequest = request.Detach();
    return TRUE;
  });
}

// Reads the curve, flag and S-box of a national public key; the key bytes themselves are read into
// a local buffer and dropped. pbSecondFlag, pdwValue and pSBox are optional, the other outputs
// required.
BOOL SPKIFormats::GetRequestKeyParameters(IPKICertificateRequest* pRequest, DSTU4145Parameters* pParameters,
                                          DSTU4145ParametersRecord* pRecord, BOOL* pbFirstFlag, BOOL* pbSecondFlag,
                                          DWORD* pdwValue, BYTE* pSBox) {
  if (!pRequest || !pParameters || !pRecord || !pbFirstFlag) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    PKIDSTU4145Curve curve;
    BYTE sbox[64];
    DWORD flag = 0;
    if (pRequest->GetNationalPublicKey(key, &length, parameters.out()) != 0 || !parameters ||
        parameters->GetParameters(&curve, nullptr, sbox) != 0 || !RecordsOfCurve(curve, *pParameters, *pRecord) ||
        parameters->GetFlag(&flag) != 0)
      return FALSE;
    *pbFirstFlag = flag ? TRUE : FALSE;
    // Parameters of this library carry no further choice behind the flag.
    if (flag) {
      // These two are written when the flag is set; with a clear flag they keep the caller's
      // values, so a caller that reads them must initialise them first.
      if (pbSecondFlag) *pbSecondFlag = FALSE;
      if (pdwValue) *pdwValue = 0;
    }
    if (pSBox) memcpy(pSBox, sbox, sizeof sbox);
    return TRUE;
  });
}

// Succeeds when both requests hold national keys with the same, valid parameters: curve, flags and
// S-box. The public keys themselves are not compared.
BOOL SPKIFormats::CompareCoupleRequests(IPKICertificateRequest* pFirst, IPKICertificateRequest* pSecond,
                                        CoupleRequestParameters* pParameters) {
  if (!pFirst || !pSecond || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kinds[2] = {0, 0};
    if (pFirst->GetPublicKeyKind(&kinds[0]) != 0 || pSecond->GetPublicKeyKind(&kinds[1]) != 0 ||
        kinds[0] != PKI_KEY_NATIONAL || kinds[1] != PKI_KEY_NATIONAL)
      return FALSE;
    CoupleRequestParameters p[2];
    IPKICertificateRequest* requests[2] = {pFirst, pSecond};
    for (int i = 0; i < 2; ++i) {
      // Zeroing matters twice: GetRequestKeyParameters leaves some fields unwritten when the flag
      // is clear, and the memcmp calls below compare raw bytes, including any that were never
      // filled.
      memset(&p[i], 0, sizeof p[i]);
      if (!GetRequestKeyParameters(requests[i], &p[i].parameters, &p[i].record, &p[i].bFirstFlag,
                                   &p[i].bSecondFlag, &p[i].dwValue, p[i].sbox) ||
          m_pCSP->DSTU4145CheckParameters(&p[i].parameters, &p[i].record) != CSP_OK)
        return FALSE;
    }
    // Comparing with FALSE first turns the flags into true or false, so two different non-zero
    // values count as equal.
    if ((p[0].bFirstFlag != FALSE) != (p[1].bFirstFlag != FALSE)) return FALSE;
    // The second flag and the value count just when the first flag is set; the line above has
    // already shown it is the same in both.
    if (p[0].bFirstFlag && ((p[0].bSecondFlag != FALSE) != (p[1].bSecondFlag != FALSE) || p[0].dwValue != p[1].dwValue))
      return FALSE;
    if (memcmp(&p[0].parameters, &p[1].parameters, sizeof p[0].parameters) != 0 ||
        memcmp(&p[0].record, &p[1].record, sizeof p[0].record) != 0 || memcmp(p[0].sbox, p[1].sbox, 64) != 0)
      return FALSE;
    // Either entry would do, since they have just been found equal. On a mismatch pParameters is
    // left untouched.
    if (pParameters) *pParameters = p[0];
    return TRUE;
  });
}
