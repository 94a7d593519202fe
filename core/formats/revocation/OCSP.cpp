// OCSP: request entries and requests with a nonce, responses read, checked
// and built. The checks here are structural and of the signature only:
// whether the responder may answer for the certificate's issuer is the
// status engine's decision.

// ov: own unit (file-local names shared with other files)
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsDer.h"
#include "formats/SPKIFormatsDigestCodes.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsObjectSigning.h"
#include "formats/SPKIFormatsText.h"
#include "providers/AlgorithmParametersBinding.h"

namespace {

using spkicms::ECDSACertificate;
using spkicms::KeyKind;
using spkicms::RSACertificate;

// Length of the nonce BuildOCSPRequest sends and the one length GetOCSPResponseStatus accepts as
// comparable. Callers' nonce buffers for those two methods are filled with this many bytes and no
// size is passed, so changing it changes what they must allocate.
constexpr DWORD kNonceBytes = 20;

// An Extension's DER (OID, optional critical flag, OCTET STRING) as the
// response's extension call takes it: the dotted OID and the value inside
// the OCTET STRING, which must be one whole element.
bool ReadExtension(const Blob& der, std::string& oid, BOOL& critical, PKIBlob& value) {
  spkider::Element outer, id, field;
  const BYTE* end = der.data + der.length;
  // The sequence must fill the blob exactly, so bytes after the extension are refused and not
  // silently dropped.
  if (!spkider::Read(der.data, end, outer) || outer.tag != 0x30 || outer.end() != end) return false;
  if (!spkider::Read(outer.content, outer.end(), id) || id.tag != 0x06) return false;
  oid = spkider::OidText(id.content, id.length);
  if (oid.empty() || !spkider::Read(id.end(), outer.end(), field)) return false;
  critical = FALSE;
  // The flag is optional, so field is either the flag or already the OCTET STRING. When it is the
  // flag, the last condition moves field on to the next element, which the tag check below relies
  // on.
  if (field.tag == 0x01) {
    // DER leaves out a FALSE default, so a present flag is TRUE.
    if (field.length != 1 || field.content[0] != 0xFF || !spkider::Read(field.end(), outer.end(), field)) return false;
    critical = TRUE;
  }
  spkider::Element inner;
  // Nothing may follow the OCTET STRING inside the sequence, and its content must be one element
  // without a remainder.
  if (field.tag != 0x04 || field.end() != outer.end() || !spkider::Read(field.content, field.end(), inner) ||
      inner.end() != field.end())
    return false;
  value.data = const_cast<BYTE*>(field.content);
  value.length = (DWORD)field.length;
  return true;
}

// Hash sizes of the digest codes 1-9; 0 for others.
DWORD HashSize(DWORD code) {
  // Size 0 doubles as the test for an unknown code: AddOCSPRequestEntry refuses such a code and
  // FindOCSPResponseCertificate drops its name filter. The largest size, 64, is why the hash
  // buffers here are 64 bytes, so a longer digest would need all of them enlarged.
  static const DWORD kSizes[] = {0, 32, 20, 28, 32, 48, 64, 32, 48, 64};
  return code < 10 ? kSizes[code] : 0;
}

template <class T>
BOOL Create(IPKIFormatsLibrary* pLibrary, DWORD dwClass, DWORD dwInterface, PKIRef<T>& out) {
  // Success needs both a zero result and an object in out, so callers can use out without another
  // null check. A null library gives FALSE.
  return pLibrary && pLibrary->CreateInstance(dwClass, dwInterface, out.outVoid()) == 0 && out;
}

// The hash of a name object by digest code.
BOOL HashName(IPKIFormatsLibrary* pLibrary, IPKIName* pName, DWORD code, BYTE* hash) {
  // The SHA call takes its size in bits and the DSTU 7564 call in bytes: code 4 passes 32 * 8 =
  // 256, code 8 passes 48. The buffer must have room for HashSize(code) bytes. Code 0 or anything
  // above 9 fails, which also stops a caller that could not settle on a code.
  if (code == 1) return pLibrary->HashNameObjectGOST(pName, hash) == 0;
  if (code >= 2 && code <= 6) return pLibrary->HashNameObjectSHA(pName, code == 2 ? 160 : HashSize(code) * 8, hash) == 0;
  if (code >= 7 && code <= 9) return pLibrary->HashNameObjectDSTU7564(pName, HashSize(code), hash) == 0;
  return FALSE;
}

// The digest code that fits a key identifier of `length` bytes for a
// certificate signed with a key of `signatureKind` and digest `ownCode`.
DWORD FittingCode(DWORD length, DWORD signatureKind, DWORD ownCode) {
  // At 32 bytes the length alone can't tell code 1 from code 7, so the certificate's own digest
  // decides: ownCode 7 gives 7, any other gives 1. Result 0 means that no national digest has this
  // length.
  if (signatureKind == PKI_KEY_NATIONAL) {
    if (length == 32) return ownCode == 7 ? 7 : 1;
    return length == 48 ? 8 : length == 64 ? 9 : 0;
  }
  return SHADigestCodeOfLength(length);
}

// The bytes of a key identifier: its 32 bytes without the trailing zeros,
// or the given length.
DWORD IdentifierLength(const BYTE id[32]) {
  DWORD n = 32;
  while (n > 0 && id[n - 1] == 0) --n;
  // The floor keeps a 20-byte hash that itself ends in zeros at its real length: if its last two
  // bytes are zero the loop stops at 18 or lower, and 20 is still returned. An all-zero identifier
  // also counts as 20 bytes.
  return n <= 20 ? 20 : n;
}

// A UTC time plus some seconds, through the day count of the civil calendar.
BOOL AddSeconds(const SYSTEMTIME& in, ULONGLONG seconds, SYSTEMTIME& out) {
  // The cap is 36600 days, about a hundred years. It keeps the unsigned value small enough for the
  // signed sum below and the resulting year within a WORD.
  if (seconds > 100ull * 366 * 86400) return FALSE;
  // Gives the days since 1970-01-01. Years are counted from March, so the leap day is the last day
  // of a year and needs no special case. January 1970 is taken as month 10 of 1969: 4 * 146097 +
  // 369 * 365 + 92 - 3 + 306 - 719468 = 0.
  auto daysFromCivil = [](int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400, yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  };
  int64_t t = daysFromCivil(in.wYear, in.wMonth, in.wDay) * 86400 + in.wHour * 3600 + in.wMinute * 60 + in.wSecond +
              (int64_t)seconds;
  // The inverse of the lambda: the day number goes back to 400-year eras, the year of the era, the
  // day of the March-based year, then month and day. 2024-02-28 is day 19781. With 86400 seconds
  // added it becomes 19782, which gives doy 365, mp 11 and so 29 February 2024.
  int64_t z = t / 86400 + 719468, secs = t % 86400;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1, m = mp + (mp < 10 ? 3 : -9);
  // Day of the week and milliseconds are not computed and stay zero in the result.
  memset(&out, 0, sizeof out);
  out.wYear = (WORD)(yoe + era * 400 + (m <= 2));
  out.wMonth = (WORD)m;
  out.wDay = (WORD)d;
  out.wHour = (WORD)(secs / 3600);
  out.wMinute = (WORD)(secs / 60 % 60);
  out.wSecond = (WORD)(secs % 60);
  return TRUE;
}

// Each output pointer may be null when the caller doesn't want that field. The hash outputs
// receive HashSize(code) bytes with no length reported, so a caller has to derive the length from
// the code. The code is written before the hashes are read and may be set even when the call
// returns FALSE.
BOOL CertIdFields(IPKIOCSPSingleRequest* pId, DWORD* pdwCode, BYTE* pNameHash, BYTE* pKeyHash, BYTE* pSerial) {
  DWORD code = 0;
  if (pId->GetHashCode(&code) != 0) return FALSE;
  if (pdwCode) *pdwCode = code;
  BYTE name[64], key[64];
  DWORD n = 0;
  if (code == 1) {
    if (pId->GetNameHashGOST(name) != 0 || pId->GetKeyHashGOST(key) != 0) return FALSE;
  } else if (code >= 2 && code <= 6) {
    if (pId->GetNameHashSHA(name, &n) != 0 || pId->GetKeyHashSHA(key, &n) != 0) return FALSE;
  } else if (code >= 7 && code <= 9) {
    // The DSTU 7564 hashes are offered by a separate interface of the same object, so an entry
    // that doesn't support it fails here.
    PKIRef<IPKIOCSPSingleRequestDSTU> dstu;
    if (pId->QueryInterface(PKI_IID_OCSP_SINGLE_REQUEST_DSTU, dstu.outVoid()) != 0 || !dstu ||
        dstu->GetNameHashDSTU7564(name, &n) != 0 || dstu->GetKeyHashDSTU7564(key, &n) != 0)
      return FALSE;
  } else {
    return FALSE;
  }
  // Copied only once both hashes have been read, so a failed read leaves both hash outputs
  // untouched.
  if (pNameHash) memcpy(pNameHash, name, HashSize(code));
  if (pKeyHash) memcpy(pKeyHash, key, HashSize(code));
  return !pSerial || pId->GetSerialNumber(pSerial) == 0;
}

}  // namespace

// Works in one of two ways. With a certificate, the issuer name and serial come from it, the three
// raw parameters are ignored and digest code 0 means "choose one". Without a certificate, the
// issuer name, serial and key hash must all be given, together with a code from 1 to 9.
BOOL SPKIFormats::AddOCSPRequestEntry(IPKIOCSPRequest* pRequest, IPKICertificate* pCertificate,
                                      IPKICertificate* pIssuer, LPCSTR pszIssuerName, const BYTE* pSerial,
                                      const BYTE* pIssuerKeyHash, DWORD dwDigestCode) {
  if (!pRequest || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIName> issuer;
    BYTE serial[20], keyHash[64];
    DWORD code = dwDigestCode;
    if (pCertificate) {
      if (pCertificate->GetIssuerNameObject(issuer.out()) != 0 || pCertificate->GetSerialNumber(serial) != 0)
        return FALSE;
      DWORD signatureKind = 0, ownCode = 0;
      if (pCertificate->GetSignatureKind(&signatureKind) != 0) return FALSE;
      PKIRef<IPKICertificate3> cert3;
      // The own digest is optional information: without this interface ownCode stays 0 and the
      // choice below goes on without it.
      if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE3, cert3.outVoid()) == 0 && cert3)
        cert3->GetHashAlgorithm(&ownCode);
      BOOL present = FALSE;
      BYTE aki[32];
      if (!GetAuthorityKeyID(pCertificate, &present, aki)) return FALSE;
      DWORD fitting = present ? FittingCode(IdentifierLength(aki), signatureKind, ownCode) : 0;
      // A code given by the caller wins, then the one that fits the authority key identifier, then
      // the certificate's own digest for a national signature, else 2. An RSA-signed certificate
      // without the identifier thus gets code 2 and 20-byte hashes. If the result is still 0,
      // HashName refuses the entry.
      if (!code) code = fitting ? fitting : signatureKind == PKI_KEY_NATIONAL ? ownCode : 2;
      memset(keyHash, 0, sizeof keyHash);
      // The identifier can stand in for the issuer's key hash only under the digest it was made
      // with. If the caller asks for code 2 and the identifier fits code 7, its bytes would be a
      // wrong key hash, so the hash is computed from the issuer's key.
      if (present && code == fitting) {
        // The copy is capped at 32 because aki holds no more, while codes such as 5 or 9 have
        // longer hashes. The rest of keyHash is then zero.
        memcpy(keyHash, aki, HashSize(code) < 32 ? HashSize(code) : 32);
      } else {
        // The issuer's key hashed with the code: the issuer given, else the
        // one attached to the certificate. No key hash is made up: without
        // an issuer the entry fails.
        ULONGLONG attached = pIssuer ? (ULONGLONG)(uintptr_t)pIssuer : GetCertificateProperty(pCertificate, 4);
        if (!MakeIssuerKeyHash(attached, code, keyHash)) return FALSE;
      }
    } else {
      std::wstring name;
      if (!pszIssuerName || !pSerial || !pIssuerKeyHash || !HashSize(code) || !TextToWide(pszIssuerName, name) ||
          !Create(m_pLibrary, PKI_CLASS_NAME, PKI_IID_NAME, issuer) || issuer->SetText(name.c_str()) != 0)
        return FALSE;
      // The serial is taken as 20 bytes and the key hash as HashSize(code) bytes. Neither length
      // is passed in, so the caller's buffers must be at least that long.
      memcpy(serial, pSerial, 20);
      memcpy(keyHash, pIssuerKeyHash, HashSize(code));
    }
    BYTE nameHash[64];
    PKIRef<IPKIOCSPSingleRequest> entry;
    // The entry joins the request last, after each field has been set, so a failure on the way
    // leaves pRequest without a half-filled entry.
    return HashName(m_pLibrary, issuer.get(), code, nameHash) &&
           Create(m_pLibrary, PKI_CLASS_OCSP_SINGLE_REQUEST, PKI_IID_OCSP_SINGLE_REQUEST, entry) &&
           entry->SetNameHash(code, nameHash) == 0 && entry->SetKeyHash(code, keyHash) == 0 &&
           entry->SetSerialNumber(serial) == 0 && pRequest->AddEntry(entry.get()) == 0;
  });
}

// Produces one encoded request with a fresh nonce and up to four entries: the certificate and its
// key agreement, RSA and ECDSA companions. A companion that is missing is skipped, but one that
// exists and can't be added fails the whole request, so a caller never gets a request that quietly
// leaves it out.
BOOL SPKIFormats::BuildOCSPRequest(IPKICertificate* pCertificate, IPKICertificate* pIssuer, LPCSTR pszIssuerName,
                                   const BYTE* pSerial, const BYTE* pIssuerKeyHash, DWORD dwDigestCode,
                                   const SYSTEMTIME* pCheckTime, BYTE* pNonce, Blob* pRequest) {
  (void)pCheckTime;  // an OCSP request has no field for it
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOCSPRequest> request;
    if (!Create(m_pLibrary, PKI_CLASS_OCSP_REQUEST, PKI_IID_OCSP_REQUEST, request) ||
        !AddOCSPRequestEntry(request.get(), pCertificate, pIssuer, pszIssuerName, pSerial, pIssuerKeyHash,
                             dwDigestCode))
      return FALSE;
    if (pCertificate) {
      // The owner's companion certificates are asked about in the same request.
      PKIRef<IPKICertificate> agreement, rsa;
      // Companions are added with code 0 and no issuer, so each picks the digest that suits its
      // own signature and takes its issuer from its own attached property. One request can
      // therefore mix codes, for instance 1 for a national certificate and 2 for an RSA one.
      if (pCertificate->GetKeyAgreementCertificate(agreement.out()) == 0 && agreement &&
          !AddOCSPRequestEntry(request.get(), agreement.get(), nullptr, nullptr, nullptr, nullptr, 0))
        return FALSE;
      if (pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa &&
          !AddOCSPRequestEntry(request.get(), rsa.get(), nullptr, nullptr, nullptr, nullptr, 0))
        return FALSE;
      // This pointer is not put in a PKIRef, so unlike the two companions above it is not released
      // here.
      IPKICertificate* ecdsa = GetLinkedCertificate(pCertificate);
      if (ecdsa && !AddOCSPRequestEntry(request.get(), ecdsa, nullptr, nullptr, nullptr, nullptr, 0)) return FALSE;
    }
    BYTE nonce[kNonceBytes];
    AlgorithmParametersBinding binding;
    // The generator is reached through the provider, so the binding has to be made before the
    // random bytes are requested.
    AlgorithmParametersBinding::BindCSP(&binding, m_pCSP, nullptr, 1, 1);
    PKIRef<IPKIOCSPNonce> nonceObject;
    if (binding.GeneratePRNGSequence(nonce, sizeof nonce) != 0 ||
        !Create(m_pLibrary, PKI_CLASS_OCSP_NONCE, PKI_IID_OCSP_NONCE, nonceObject) ||
        nonceObject->SetValue(nonce, sizeof nonce) != 0 || request->SetNonce(nonceObject.get()) != 0)
      return FALSE;
    if (request->Encode(pRequest) != 0) return FALSE;
    // Handed out only after encoding has succeeded, so the caller holds a nonce only for a request
    // that exists. It is the value to compare with the one GetOCSPResponseStatus reads from the
    // answer.
    if (pNonce) memcpy(pNonce, nonce, sizeof nonce);
    return TRUE;
  });
}

BOOL SPKIFormats::BuildOCSPRequestAlias(IPKICertificate* pCertificate, LPCSTR pszIssuerName, const BYTE* pSerial,
                                        const BYTE* pIssuerKeyHash, DWORD dwDigestCode,
                                        const SYSTEMTIME* pCheckTime, BYTE* pNonce, Blob* pRequest) {
  // With no issuer passed, the key hash can come only from the certificate's authority key
  // identifier or its attached issuer.
  return BuildOCSPRequest(pCertificate, nullptr, pszIssuerName, pSerial, pIssuerKeyHash, dwDigestCode, pCheckTime,
                          pNonce, pRequest);
}

BOOL SPKIFormats::DecodeOCSPRequest(const Blob* pBlob, IPKIOCSPRequest** ppRequest) {
  // The output is cleared before anything can fail, so a caller may test the pointer as well as
  // the result. On success Detach hands over the reference, and the caller has to release it.
  if (!ppRequest) return FALSE;
  *ppRequest = nullptr;
  if (!pBlob) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOCSPRequest> request;
    if (!Create(m_pLibrary, PKI_CLASS_OCSP_REQUEST, PKI_IID_OCSP_REQUEST, request) || request->Decode(pBlob) != 0)
      return FALSE;
    *ppRequest = request.Detach();
    return TRUE;
  });
}

// Count, nonce and requestor are three independent groups. A group is skipped when one of its
// pointers is null, so a caller can ask for just one of them. A missing nonce or requestor is a
// normal answer with its flag at 0, not a failure.
BOOL SPKIFormats::GetOCSPRequestInfo(IPKIOCSPRequest* pRequest, uint32_t* pdwNoncePresent, Blob* pNonce,
                                     uint32_t* pdwRequestorPresent, LPSTR pszRequestor, ULONGLONG* pqwCount) {
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pqwCount) {
      DWORD count = 0;
      if (pRequest->GetEntryCount(&count) != 0) return FALSE;
      *pqwCount = count;
    }
    if (pdwNoncePresent && pNonce) {
      *pdwNoncePresent = 0;
      PKIRef<IPKIOCSPNonce> nonce;
      DWORD r = pRequest->GetNonce(nonce.out());
      if (r == 0 && nonce) {
        DWORD length = 0;
        // The first call asks for the length, the second fills the allocated blob. The blob is
        // freed here if that second read fails; after success it belongs to the caller.
        if (nonce->GetValue(nullptr, &length) != 0 || !AllocBlob(pNonce, length)) return FALSE;
        if (nonce->GetValue(pNonce->data, &length) != 0) {
          FreeBlob(pNonce);
          return FALSE;
        }
        *pdwNoncePresent = 1;
      } else if (r != PKI_E_ABSENT) {
        return FALSE;
      }
    }
    if (pdwRequestorPresent && pszRequestor) {
      *pdwRequestorPresent = 0;
      DWORD chars = 0;
      DWORD r = pRequest->GetRequestorName(nullptr, &chars);
      // This leaves the whole method, which works because the requestor is the last group. A group
      // added below it would be skipped for requests without a requestor.
      if (r == PKI_E_ABSENT) return TRUE;
      // With a null buffer the too-small result is just the answer to the size question, so it
      // counts as success.
      if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return FALSE;
      // The extra character leaves room for a terminator whether or not the reported length
      // includes it, and chars is then reset to the real capacity for the second call.
      std::vector<wchar_t> name(chars + 1);
      chars = (DWORD)name.size();
      if (pRequest->GetRequestorName(name.data(), &chars) != 0 || !WideToText(name.data(), pszRequestor))
        return FALSE;
      *pdwRequestorPresent = 1;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::GetOCSPRequestEntry(IPKIOCSPRequest* pRequest, DWORD dwIndex, DWORD* pdwDigestCode,
                                      BYTE* pNameHash, BYTE* pKeyHash, BYTE* pSerial,
                                      IPKIOCSPSingleRequest** ppEntry) {
  // Cleared before the other checks so that a failing call never leaves an old pointer behind. The
  // caller owns the entry it gets; if it passes null, the local reference is released on return.
  if (ppEntry) *ppEntry = nullptr;
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    // Indexes start at 0, so with three entries the last valid one is 2.
    if (pRequest->GetEntryCount(&count) != 0 || dwIndex >= count) return FALSE;
    PKIRef<IPKIOCSPSingleRequest> entry;
    if (pRequest->GetEntry(dwIndex, entry.out()) != 0 || !entry ||
        !CertIdFields(entry.get(), pdwDigestCode, pNameHash, pKeyHash, pSerial))
      return FALSE;
    if (ppEntry) *ppEntry = entry.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetSingleResponseStatus(IPKIOCSPSingleRequest* pCertId, DWORD* pdwDigestCode, BYTE* pNameHash,
                                          BYTE* pKeyHash, BYTE* pSerial) {
  // Only the certificate identifier is read here: digest code, hashes and serial. The status
  // itself comes from GetOCSPSingleResponse.
  if (!pCertId) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL { return CertIdFields(pCertId, pdwDigestCode, pNameHash, pKeyHash, pSerial); });
}

BOOL SPKIFormats::GetSingleResponse(IPKIOCSPResponse* pResponse, DWORD dwIndex, IPKIOCSPSingleResponse** ppSingle) {
  if (!ppSingle) return FALSE;
  *ppSingle = nullptr;
  if (!pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL { return pResponse->GetSingleResponse(dwIndex, ppSingle) == 0; });
}

// First step of building an answer. Entries are then added with AddOCSPSingleResponse, and
// SignOCSPResponse signs and encodes last. Status 0 creates a response with a body; any other
// status is an error answer without one, and the nonce is then ignored.
BOOL SPKIFormats::CreateOCSPResponse(DWORD dwStatus, const Blob* pNonce, IPKIOCSPResponse** ppResponse) {
  if (!ppResponse) return FALSE;
  *ppResponse = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOCSPResponse> response;
    if (!Create(m_pLibrary, PKI_CLASS_OCSP_RESPONSE, PKI_IID_OCSP_RESPONSE, response) ||
        response->SetResponseStatus(dwStatus, dwStatus == 0) != 0)
      return FALSE;
    if (dwStatus == 0) {
      // The clock's UTC time: the container's local zone is not the national one.
      SYSTEMTIME utc;
      // This time is read back by AddOCSPSingleResponse, where it becomes the start of each
      // entry's validity and the base for its end. It therefore has to be set before entries are
      // added.
      GetSystemTime(&utc);
      if (response->SetProducedAt(&utc) != 0) return FALSE;
      if (pNonce) {
        PKIRef<IPKIOCSPNonce> nonce;
        if (!Create(m_pLibrary, PKI_CLASS_OCSP_NONCE, PKI_IID_OCSP_NONCE, nonce) ||
            nonce->SetValue(pNonce->data, pNonce->length) != 0 || response->SetNonce(nonce.get()) != 0)
          return FALSE;
      }
    }
    *ppResponse = response.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::AddOCSPSingleResponse(IPKIOCSPResponse* pResponse, IPKIOCSPSingleRequest* pCertId,
                                        ULONGLONG qwValiditySeconds, DWORD dwStatus, const Blob* pExtension,
                                        const SYSTEMTIME* pRevocationTime, DWORD dwKind, DWORD dwReason) {
  // The status bound also protects the three-element table below. A null extension means none, but
  // an extension blob without data is refused.
  if (!pResponse || !pCertId || dwStatus > 2 || (pExtension && !pExtension->data)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD status = 0;
    BOOL body = FALSE;
    SYSTEMTIME producedAt;
    // Entries go only into a response created with status 0, since an error answer has no body to
    // hold them.
    if (pResponse->GetResponseStatus(&status) != 0 || status != 0 || pResponse->HasResponseBytes(&body) != 0 ||
        !body || pResponse->GetProducedAt(&producedAt) != 0)
      return FALSE;
    PKIRef<IPKIOCSPSingleResponse> single;
    if (!Create(m_pLibrary, PKI_CLASS_OCSP_SINGLE_RESPONSE, PKI_IID_OCSP_SINGLE_RESPONSE, single) ||
        single->SetCertID(pCertId) != 0 || single->SetThisUpdate(&producedAt) != 0)
      return FALSE;
    // This interface: 0 good, 1 unknown, 2 revoked; the library: 0, 2, 1.
    static const DWORD kLibraryStatus[] = {0, 2, 1};
    if (single->SetStatus(kLibraryStatus[dwStatus]) != 0) return FALSE;
    // The caller's revocation time is used only together with a kind from 2 to 4. With another
    // kind the branch below applies, even if a time was given.
    if (dwStatus == 2 && pRevocationTime && dwKind >= 2 && dwKind <= 4) {
      // Turns this interface's reason into the CRL reason, the reverse of GetOCSPStatusMapping: 3
      // becomes 1, and 1 is mapped back to 3. Reasons 5 and 7 both become 5, which is read back as
      // 7. Kinds 3 and 4 have the fixed reasons 6 and 8 and ignore dwReason; a reason of 8 or more
      // becomes 0.
      static const DWORD kReasons[] = {0, 0, 2, 1, 3, 5, 4, 5};
      DWORD reason = dwKind == 4 ? 8 : dwKind == 3 ? 6 : dwReason < 8 ? kReasons[dwReason] : 0;
      if (single->SetRevocation(pRevocationTime, reason) != 0) return FALSE;
    } else if (dwStatus == 2) {
      // A revoked answer always states a time: without one it is the production time, with no reason.
      if (single->SetRevocation(&producedAt, 0xFFFFFFFFu) != 0) return FALSE;
    }
    // Zero means that no next update is stated. With 3600 and a production time of 12:00:00 the
    // next update is 13:00:00.
    if (qwValiditySeconds) {
      SYSTEMTIME next;
      if (!AddSeconds(producedAt, qwValiditySeconds, next) || single->SetNextUpdate(&next) != 0) return FALSE;
    }
    // A malformed extension is refused before the entry goes in.
    std::string oid;
    BOOL critical = FALSE;
    PKIBlob value = {0, nullptr};
    if (pExtension && !ReadExtension(*pExtension, oid, critical, value)) return FALSE;
    if (pResponse->AddSingleResponse(single.get()) != 0) return FALSE;
    // value still points into the caller's pExtension, so that blob must stay valid until this
    // call has returned.
    return !pExtension || pResponse->AddExtension(oid.c_str(), critical, &value) == 0;
  });
}

BOOL SPKIFormats::SignOCSPResponse(IPKIOCSPResponse* pResponse, IPKIPrivateKey* pKey, IPKICertificate* pResponder,
                                   DWORD dwPreferredKind, DWORD dwDigestCode, Blob* pEncoded) {
  if (!pResponse || !pEncoded) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD status = 0;
    if (pResponse->GetResponseStatus(&status) != 0) return FALSE;
    // An error answer carries no signature, so it is encoded as it stands and the key and
    // responder may be null.
    if (status != 0) return pResponse->Encode(pEncoded) == 0;
    if (!pKey || !pResponder) return FALSE;
    // The key kind: the preferred one when the responder offers it, else
    // national, ECDSA, RSA in that order.
    PKIRef<IPKICertificate> holdRSA;
    // Looks up one candidate certificate for each key kind; any of them may be null. holdRSA keeps
    // the reference behind the RSA pointer alive until the response is encoded.
    IPKICertificate* national = KeyKind(pResponder) == PKI_KEY_NATIONAL ? pResponder : nullptr;
    IPKICertificate* ecdsa = ECDSACertificate(this, pResponder);
    IPKICertificate* rsa = RSACertificate(pResponder, holdRSA);
    auto ofKind = [&](DWORD kind) -> IPKICertificate* {
      return kind == PKI_KEY_NATIONAL ? national : kind == PKI_KEY_ECDSA ? ecdsa : kind == PKI_KEY_RSA ? rsa : nullptr;
    };
    // A preference the responder can't meet is not an error. If RSA is preferred but only national
    // and ECDSA certificates exist, the national one signs. With no candidate at all, the lookup
    // below gives null and the call fails.
    DWORD kind = ofKind(dwPreferredKind) ? dwPreferredKind
                 : national              ? (DWORD)PKI_KEY_NATIONAL
                 : ecdsa                 ? (DWORD)PKI_KEY_ECDSA
                 : rsa                   ? (DWORD)PKI_KEY_RSA
                                         : 0;
    IPKICertificate* signer = ofKind(kind);
    PKIRef<IPKIName> subject;
    PKIRef<IPKIOCSPResponseSigning> signing;
    // The responder's name is part of the signed data, so it must be in place before the signature
    // is made. It is the subject of the certificate that signs, which may be a companion of
    // pResponder.
    if (!signer || signer->GetSubjectNameObject(subject.out()) != 0 ||
        pResponse->QueryInterface(PKI_IID_OCSP_RESPONSE_SIGNING, signing.outVoid()) != 0 || !signing ||
        signing->SetResponderNameObject(subject.get()) != 0)
      return FALSE;
    DWORD code = dwDigestCode;
    if (kind == PKI_KEY_NATIONAL) {
      PKIRef<IPKICertificate3> cert3;
      if (!code && signer->QueryInterface(PKI_IID_CERTIFICATE3, cert3.outVoid()) == 0 && cert3)
        cert3->GetHashAlgorithm(&code);
      // A national signature accepts code 1 or 7 to 9, given by the caller or else read from the
      // certificate. For ECDSA and RSA the code is neither checked nor passed to the signing call.
      if (code != 1 && (code < 7 || code > 9)) return FALSE;
    }
    // Every DSTU 7564 code signs with the 256-bit hash.
    BOOL ok = kind == PKI_KEY_NATIONAL && code != 1
                  ? spkisign::SignWithNationalKey(pKey,
                                                  [&](const BYTE* key, DWORD length, IPKIKeyParameters* parameters) {
                                                    return signing->SignDSTU7564(key, length, parameters, 7);
                                                  })
                  : spkisign::SignObjectWithKey(signing.get(), pKey, kind);
    // The certificate that signed goes with the response, so that a reader
    // without the responder's certificate can check it.
    if (ok) ok = signing->AddCertificate(signer) == 0;
    // The certificates lie outside the signed data of an OCSP response, so adding one after
    // signing leaves the signature valid, but it has to happen before this encoding.
    return ok && pResponse->Encode(pEncoded) == 0;
  });
}

BOOL SPKIFormats::DecodeOCSPResponse(const Blob* pBlob, IPKIOCSPResponse** ppResponse) {
  if (!ppResponse) return FALSE;
  *ppResponse = nullptr;
  if (!pBlob) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOCSPResponse> response;
    if (!Create(m_pLibrary, PKI_CLASS_OCSP_RESPONSE, PKI_IID_OCSP_RESPONSE, response) ||
        response->Decode(pBlob) != 0)
      return FALSE;
    *ppResponse = response.Detach();
    return TRUE;
  });
}

// Checks with exactly the certificate passed in and its key kind. Certificates carried in the
// response are not looked at, so if a companion signed, the caller has to pass that companion.
BOOL SPKIFormats::VerifyOCSPResponseSignature(IPKICertificate* pResponder, IPKIOCSPResponse* pResponse) {
  if (!pResponder || !pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // A key usage, when there is one, must allow signing.
    PKIRef<IPKIKeyUsage> usage;
    DWORD r = pResponder->GetKeyUsage(usage.out());
    if (r == 0 && !CanSign(pResponder)) return FALSE;
    // A missing key usage lets the check go on, while a failure to read it ends the call.
    if (r != 0 && r != PKI_E_ABSENT) return FALSE;
    PKIRef<IPKIOCSPResponseSigning> signing;
    return pResponse->QueryInterface(PKI_IID_OCSP_RESPONSE_SIGNING, signing.outVoid()) == 0 && signing &&
           spkisign::VerifyObjectWithCertificate(signing.get(), pResponder, KeyKind(pResponder));
  });
}

BOOL SPKIFormats::GetOCSPResponderID(IPKIOCSPResponse* pResponse, uint32_t* pdwByName, LPSTR pszName, BYTE* pKeyHash,
                                     ULONGLONG* pqwKeyKind) {
  if (!pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Fills either pszName or pKeyHash, never both, and *pdwByName tells which one. All three
    // pointers are needed because the caller can't know beforehand which form the response uses.
    if (pdwByName && pszName && pKeyHash) {
      DWORD idKind = 0;
      if (pResponse->GetResponderIdKind(&idKind) != 0) return FALSE;
      if (idKind == 1) {
        DWORD chars = 0;
        DWORD r = pResponse->GetResponderName(nullptr, &chars);
        if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return FALSE;
        std::vector<wchar_t> name(chars + 1);
        chars = (DWORD)name.size();
        if (pResponse->GetResponderName(name.data(), &chars) != 0 || !WideToText(name.data(), pszName)) return FALSE;
        *pdwByName = 1;
      } else if (idKind == 2) {
        DWORD kind = 0;
        if (pResponse->GetSignatureKind(&kind) != 0) return FALSE;
        // The key hash has a separate getter for national signatures, so the signature kind must
        // be known first. No length is returned; pqwKeyKind lets the caller tell the two cases
        // apart.
        DWORD r = kind == PKI_KEY_NATIONAL ? pResponse->GetResponderKeyHashNational(pKeyHash)
                                           : pResponse->GetResponderKeyHash(pKeyHash);
        if (r != 0) return FALSE;
        *pdwByName = 0;
      } else {
        return FALSE;
      }
    }
    if (pqwKeyKind) {
      DWORD kind = 0;
      if (pResponse->GetSignatureKind(&kind) != 0) return FALSE;
      *pqwKeyKind = kind;
    }
    return TRUE;
  });
}

// The table is indexed by CRL reason: 1 gives kind 2 with reason 3, 6 gives kind 3 with reason 1,
// 8 gives kind 4 with reason 1. Reasons 0 and 7 share the pair 2 and 1, which is also the answer
// for anything above 8, so the call always succeeds.
BOOL SPKIFormats::GetOCSPStatusMapping(DWORD dwCRLReason, ULONGLONG* pqwKind, ULONGLONG* pqwReason) {
  static const struct {
    ULONGLONG kind, reason;
  } kMap[] = {{2, 1}, {2, 3}, {2, 2}, {2, 4}, {2, 6}, {2, 7}, {3, 1}, {2, 1}, {4, 1}};
  ULONGLONG kind = 2, reason = 1;
  if (dwCRLReason < sizeof kMap / sizeof kMap[0]) kind = kMap[dwCRLReason].kind, reason = kMap[dwCRLReason].reason;
  if (pqwKind) *pqwKind = kind;
  if (pqwReason) *pqwReason = reason;
  return TRUE;
}

BOOL SPKIFormats::GetOCSPResponseStatus(IPKIOCSPResponse* pResponse, ULONGLONG* pqwStatus, uint32_t* pdwNoncePresent,
                                        BYTE* pNonce, uint32_t* pdwReserved, void* pUnused, ULONGLONG* pqwValue) {
  (void)pUnused;
  if (!pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD status = 0;
    if (pResponse->GetResponseStatus(&status) != 0) return FALSE;
    if (pqwStatus) *pqwStatus = status;
    if (pdwNoncePresent && pNonce) {
      *pdwNoncePresent = 0;
      PKIRef<IPKIOCSPNonce> nonce;
      // A nonce is sought only in a successful response. One that is missing or can't be fetched
      // reads as not present, and the call still succeeds.
      if (status == 0 && pResponse->GetNonce(nonce.out()) == 0 && nonce) {
        BYTE value[128];
        DWORD length = sizeof value;
        if (nonce->GetValue(value, &length) != 0) return FALSE;
        // A nonce of another length than the one sent can never match: it
        // reads as present and zero, not as missing.
        if (length == kNonceBytes)
          memcpy(pNonce, value, kNonceBytes);
        else
          memset(pNonce, 0, kNonceBytes);
        *pdwNoncePresent = 1;
      }
    }
    if (pdwReserved) *pdwReserved = 0;
    if (pqwValue) {
      // The response type is reported only when there is a body to have one; otherwise the value
      // is 0.
      BOOL body = FALSE;
      DWORD type = 0;
      *pqwValue = pResponse->HasResponseBytes(&body) == 0 && body && pResponse->GetResponseType(&type) == 0 ? type : 0;
    }
    return TRUE;
  });
}

// Returns the encoding of the first certificate that passes every filter given. Null filters are
// skipped, so with none at all the first readable certificate is returned. A pCertId replaces the
// digest code, name hash and serial passed beside it; its key hash is not compared.
BOOL SPKIFormats::FindOCSPResponseCertificate(IPKIOCSPResponse* pResponse, IPKIOCSPSingleRequest* pCertId,
                                              DWORD dwDigestCode, const BYTE* pNameHash, const BYTE* pSerial,
                                              LPCSTR pszSubject, const BYTE* pSubjectKeyID, Blob* pCertificate) {
  if (!pResponse || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD code = dwDigestCode;
    BYTE nameHash[64], serial[20];
    const BYTE* wantName = pNameHash;
    const BYTE* wantSerial = pSerial;
    if (pCertId) {
      if (!CertIdFields(pCertId, &code, nameHash, nullptr, serial)) return FALSE;
      wantName = nameHash;
      wantSerial = serial;
    }
    // Without a known digest the name can be neither hashed nor measured for comparison, so this
    // filter is dropped and the others still apply.
    if (!HashSize(code)) wantName = nullptr;
    DWORD count = 0;
    if (pResponse->GetCertificateCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      PKIRef<IPKICertificate> cert;
      // A certificate that can't be read is passed over, here and in the filters below, so one bad
      // certificate doesn't hide a good one after it.
      if (pResponse->GetCertificate(i, cert.out()) != 0 || !cert) continue;
      BYTE s[20];
      if (wantSerial && (cert->GetSerialNumber(s) != 0 || memcmp(s, wantSerial, 20) != 0)) continue;
      if (wantName) {
        PKIRef<IPKIName> issuer;
        BYTE h[64];
        if (cert->GetIssuerNameObject(issuer.out()) != 0 || !HashName(m_pLibrary, issuer.get(), code, h)) continue;
        BOOL same = memcmp(h, wantName, HashSize(code)) == 0;
        // For code 1 the same name may have been hashed in another form, so a mismatch is tried
        // again with forms 2, 1 and 0 until one fits. Other codes never enter the loop.
        for (DWORD form = 3; !same && code == 1 && form-- > 0;)
          same = m_pLibrary->HashNameObjectGOSTForm(issuer.get(), form, h) == 0 && memcmp(h, wantName, 32) == 0;
        if (!same) continue;
      }
      if (pszSubject) {
        DWORD chars = 0;
        DWORD r = cert->GetSubjectName(nullptr, &chars);
        if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) continue;
        std::vector<wchar_t> wide(chars + 1);
        chars = (DWORD)wide.size();
        std::vector<char> subject(kSPKITextBytes);
        // The comparison is byte for byte after WideToText, so pszSubject must be in that same
        // encoding and spelling.
        if (cert->GetSubjectName(wide.data(), &chars) != 0 || !WideToText(wide.data(), subject.data()) ||
            strcmp(subject.data(), pszSubject) != 0)
          continue;
      }
      if (pSubjectKeyID) {
        BYTE id[32];
        // All 32 bytes are compared, so a shorter identifier has to be padded the way
        // GetSubjectKeyID pads it.
        if (!GetSubjectKeyID(cert.get(), id) || memcmp(id, pSubjectKeyID, 32) != 0) continue;
      }
      return cert->Encode(pCertificate) == 0;
    }
    return FALSE;
  });
}

BOOL SPKIFormats::GetOCSPSingleResponse(IPKIOCSPResponse* pResponse, DWORD dwIndex, ULONGLONG* pqwStatus,
                                        Blob* pCertificate, SYSTEMTIME* pRevocationTime, ULONGLONG* pqwKind,
                                        ULONGLONG* pqwReason) {
  if (!pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOCSPSingleResponse> single;
    DWORD status = 0;
    if (pResponse->GetSingleResponse(dwIndex, single.out()) != 0 || !single || single->GetStatus(&status) != 0)
      return FALSE;
    // Translates the library's status back, the reverse of the table in AddOCSPSingleResponse: 0
    // stays 0, 2 becomes 1 and 1 becomes 2. Any other value fails.
    ULONGLONG out = 0;
    if (status == 0) {
      out = 0;
    } else if (status == 2) {
      out = 1;
    } else if (status == 1) {
      out = 2;
      SYSTEMTIME when;
      DWORD reason = 0;
      if (single->GetRevocation(&when, &reason) != 0) return FALSE;
      if (pRevocationTime) *pRevocationTime = when;
      // The marker for "no reason" is passed as 0 and so reads as kind 2, reason 1. Kind and
      // reason are filled only when both pointers are given.
      if (pqwKind && pqwReason) GetOCSPStatusMapping(reason == 0xFFFFFFFFu ? 0 : reason, pqwKind, pqwReason);
    } else {
      return FALSE;
    }
    if (pqwStatus) *pqwStatus = out;
    // The certificate is an extra: the blob is emptied first, and if the search finds nothing it
    // stays empty while the call still succeeds. For an unknown status no search is made and the
    // blob is left as the caller passed it.
    if (pCertificate && status != 2) {
      pCertificate->data = nullptr;
      pCertificate->length = 0;
      PKIRef<IPKIOCSPSingleRequest> id;
      if (single->GetCertID(id.out()) == 0 && id)
        FindOCSPResponseCertificate(pResponse, id.get(), 0, nullptr, nullptr, nullptr, nullptr, pCertificate);
    }
    return TRUE;
  });
}
