// The bare certification request of a newly made key: its public key, the
// key identifier of its kind and, where asked, a key-storage usage, signed
// with the key itself. Names and further extensions come later.

#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

// The library version from which ECDSA keys and requests exist.
const ULONGLONG kECDSAVersion = 262;
// ... and from which the DSTU 7564 key identifier does.
const ULONGLONG kDSTU7564IdVersion = 272;
// Goes to MakeKeyDataWithCode as the identifier code. It has the same value as the key kind below
// but is a separate argument, so changing one does not call for changing the other.
const DWORD kDSTU7564IdCode = 7;
// Key kind 7: a national key whose identifier is made with DSTU 7564.
const DWORD kNationalDSTU7564Kind = 7;

// The length of the DER element at `p` (header included); 0 when its
// header does not parse.
size_t DerLength(const BYTE* p) {
  // Only a SEQUENCE is taken. No buffer length is passed in, so the caller must supply a readable
  // header, up to five bytes here, and nothing checks that the content is present.
  if (!p || p[0] != 0x30) return 0;
  if (p[1] < 0x80) return 2 + (size_t)p[1];
  size_t n = p[1] & 0x7F;
  // Refuses the indefinite form (0x80) and more than three length bytes, which keeps the sum
  // within 32 bits. For example, 30 82 01 0A gives n = 2, length = 266 and a result of 270.
  if (n == 0 || n > 3) return 0;
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) length = (length << 8) | p[2 + i];
  return 2 + n + length;
}

BOOL NewRequest(IPKIFormatsLibrary* pLibrary, PKIRef<IPKICertificateRequest2>& request) {
  // Success needs both a zero return code and an object actually handed back, so callers can use
  // the request without another null test.
  return pLibrary &&
         pLibrary->CreateInstance(PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST_BUILDER,
                                  request.outVoid()) == 0 &&
         request;
}

BOOL EncodeInto(IPKICertificateRequest2* pRequest, Blob* pEncoded) { return pRequest->Encode(pEncoded) == 0; }

}  // namespace

// Builds the request unsigned; BuildRequestFromKeyEx signs it afterwards. The output is cleared
// first, so every failure leaves the caller with null.
BOOL SPKIFormats::BuildECDSARequest(const BYTE* pPublicKey, DWORD dwLength, const BYTE* pParameters, LPCSTR pszUsage,
                                    IPKICertificateRequest** ppRequest) {
  if (ppRequest) *ppRequest = nullptr;
  if (!pPublicKey || !dwLength || !pParameters || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    BYTE id[32];
    PKIRef<IPKICertificateRequest2> request;
    // The chain stops at the first failure, so the version test must stay ahead of the ECDSA
    // calls. Of the 32-byte identifier buffer, 20 bytes go into the request.
    if (m_pLibrary->GetVersion(&version) != 0 || version < kECDSAVersion ||
        m_pLibrary->ECDSAKeyIdentifier(pPublicKey, dwLength, id) != 0 || !NewRequest(m_pLibrary, request) ||
        request->SetKeyIdentifier(id, 20) != 0 || (pszUsage && request->AddExtKeyUsage(pszUsage) != 0) ||
        request->SetECDSAPublicKey(pPublicKey, dwLength, pParameters) != 0)
      return FALSE;
    // Detach hands the reference to the caller. With a null ppRequest the holder releases the
    // request, and the result only tells whether it could be built.
    if (ppRequest) *ppRequest = request.Detach();
    return TRUE;
  });
}

// A key object takes precedence: pValue is used only when pKey is null. The public key and
// parameters are not tested here because BuildECDSARequest refuses null ones before they are read.
BOOL SPKIFormats::BuildRequestFromKeyEx(IPKIPrivateKey* pKey, const BYTE* pValue, DWORD dwValueLength,
                                        const BYTE* pPublicKey, DWORD dwPublicLength, const BYTE* pParameters,
                                        Blob* pEncoded) {
  if (!pEncoded || (!pKey && (!pValue || !dwValueLength))) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> made;
    if (!BuildECDSARequest(pPublicKey, dwPublicLength, pParameters, nullptr, made.out())) return FALSE;
    PKIRef<IPKICertificateRequest2> request;
    // BuildECDSARequest returns the base interface, while signing and encoding need the builder
    // interface of the same object.
    if (made->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, request.outVoid()) != 0) return FALSE;
    BOOL signedOk = FALSE;
    if (pKey) {
      // The key object signs with its own ECDSA key and domain.
      PKIRef<IPKIPrivateKey2> key2;
      ov::SecureBytes d(64);
      DWORD length = 64;
      IntlECDSAParameters domain;
      // The key's own domain must equal pParameters byte for byte, since the request already
      // carries those parameters; signing under another curve would give a signature that does not
      // match them. pParameters must therefore span a whole IntlECDSAParameters.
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

// The RSA counterpart. pRecord holds the modulus bits, then the digest bits. With a key object it
// is output only; with a raw value the caller must fill in the first word beforehand.
BOOL SPKIFormats::BuildRequestFromKey(IPKIPrivateKey* pKey, const BYTE* pValue, const BYTE* pPublicKey,
                                      uint32_t* pRecord, Blob* pEncoded) {
  if (!pPublicKey || !pRecord || !pEncoded || !m_pLibrary || (!pKey && !pValue)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The public key comes without a length, so its own DER header supplies it.
    size_t length = DerLength(pPublicKey);
    uint32_t words[5];
    PKIRef<IPKICertificateRequest2> request;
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
        // The digest follows the modulus: 1024 bits selects 160, 2048 bits selects 256.
        record[1] = (uint32_t)RSADigestBits(record[0]);
        signedOk = request->SignRSA(value.data(), record) == 0;
        // Copied out only after signing succeeds, so a failure with a key object leaves the
        // caller's record as it was.
        if (signedOk) memcpy(pRecord, record, sizeof record);
      }
    } else {
      // Here the caller's record is changed before signing, so its second word is overwritten even
      // when SignRSA fails.
      pRecord[1] = (uint32_t)RSADigestBits(pRecord[0]);
      signedOk = request->SignRSA(pValue, pRecord) == 0;
    }
    return signedOk && EncodeInto(request.get(), pEncoded);
  });
}

// Leaves the request unsigned, for the caller to sign.
BOOL SPKIFormats::BuildKeyRequestSkeleton(const BYTE* pPublicKey, DWORD dwLength, IPKIKeyParameters* pParameters,
                                          DWORD dwKind, LPCSTR pszUsage, IPKICertificateRequest** ppRequest) {
  if (ppRequest) *ppRequest = nullptr;
  if (!pPublicKey || !dwLength || !pParameters || !m_pLibrary) return FALSE;
  if (dwKind != PKI_KEY_NATIONAL && dwKind != kNationalDSTU7564Kind) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (dwKind == kNationalDSTU7564Kind) {
      ULONGLONG version = 0;
      if (m_pLibrary->GetVersion(&version) != 0 || version < kDSTU7564IdVersion) return FALSE;
    }
    PKIKeyDataRecord made = {};
    DWORD r = dwKind == kNationalDSTU7564Kind
                  ? m_pLibrary->MakeKeyDataWithCode(pPublicKey, dwLength, pParameters, kDSTU7564IdCode, &made)
                  : m_pLibrary->MakeKeyData(pPublicKey, dwLength, pParameters, &made);
    if (r != 0) return FALSE;
    PKIRef<IPKICertificateRequest2> request;
    // The outcome is collected in a flag instead of returning early, so that both blobs of the key
    // data are freed on success and failure alike. An identifier of any length but 32 is refused.
    bool ok = made.identifier.data && made.identifier.length == 32 && NewRequest(m_pLibrary, request) &&
              request->SetKeyIdentifier(made.identifier.data, 32) == 0 &&
              request->SetNationalPublicKey(pPublicKey, dwLength, pParameters) == 0 &&
              (!pszUsage || request->AddExtKeyUsage(pszUsage) == 0);
    m_pLibrary->FreeBlob(&made.encoded);
    m_pLibrary->FreeBlob(&made.identifier);
    if (!ok) return FALSE;
    if (ppRequest) *ppRequest = request.Detach();
    return TRUE;
  });
}
