// Reading PKCS #10 certificate requests: the subject and its parts, the
// requested extensions, the public key and its identifier.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsText.h"

using namespace spkicms;

namespace {

// A wide text of the library: the length first, then the text.
template <class Getter>
bool ReadRequestWide(std::wstring& out, Getter get) {
  // The getter runs twice: with no buffer it reports the size needed, then it fills a buffer of
  // that size. Both "too small" and success are accepted from the first call; another result means
  // the text could not be read.
  DWORD chars = 0;
  DWORD r = get((LPWSTR) nullptr, &chars);
  if (r != PKI_E_BUFFER_TOO_SMALL && r != 0) return false;
  // The extra character keeps the buffer non-empty when the reported length is 0, so the second
  // call still gets a usable pointer.
  std::vector<wchar_t> buf(chars + 1);
  chars = (DWORD)buf.size();
  if (get(buf.data(), &chars) != 0) return false;
  // The count from the second call decides how much is kept. Callers pass the result on through
  // c_str(), so a zero counted in it would just end the text there.
  out.assign(buf.data(), chars);
  return true;
}

void ClearText(LPSTR p) {
  if (p) p[0] = 0;
}

// The usage list is written to a buffer whose size the caller does not pass, so this cap bounds
// the output: at most 32 texts of kSPKIOidBytes each, plus the closing zero. Later usages are
// dropped without an error.
constexpr DWORD kMaxRequestUsages = 32;

}  // namespace

BOOL SPKIFormats::DecodeCertificateRequest(const Blob* pBlob, IPKICertificateRequest** ppRequest) {
  if (!ppRequest) return FALSE;
  *ppRequest = nullptr;
  if (!pBlob || !pBlob->data) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The new object stays in this holder until Decode has succeeded; only then does Detach hand
    // its reference to the caller. On failure *ppRequest keeps the null set above.
    PKIRef<IPKICertificateRequest> request;
    if (!NewObject(m_pLibrary, PKI_CLASS_CERTIFICATE_REQUEST, PKI_IID_CERTIFICATE_REQUEST, request.outVoid()) ||
        request->Decode(pBlob) != 0)
      return FALSE;
    *ppRequest = request.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetRequestSubjectPublicKey(IPKICertificateRequest* pRequest, BYTE* pKey, DWORD* pdwLength) {
  if (!pRequest || !pKey || !pdwLength) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyParameters> parameters;
    // The incoming *pdwLength is not read: the buffer must have room for PKI_NATIONAL_KEY_MAX
    // bytes, and the real length is stored only on success.
    DWORD length = PKI_NATIONAL_KEY_MAX;
    if (pRequest->GetNationalPublicKey(pKey, &length, parameters.out()) != 0) return FALSE;
    *pdwLength = length;
    return TRUE;
  });
}

BOOL SPKIFormats::GetRequestRSAPublicKey(IPKICertificateRequest* pRequest, BYTE* pKey, ULONGLONG* pqwLength) {
  if (!pRequest || !pKey || !pqwLength) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // As with the national key, the length is output only, so pKey must hold PKI_RSA_KEY_MAX
    // bytes.
    DWORD length = PKI_RSA_KEY_MAX;
    if (pRequest->GetRSAPublicKey(pKey, &length) != 0) return FALSE;
    *pqwLength = length;
    return TRUE;
  });
}

// Prefers the identifier written in the request and derives one from the public key otherwise. The
// buffer must hold 32 bytes whatever the key kind.
BOOL SPKIFormats::GetRequestPublicKeyID(IPKICertificateRequest* pRequest, BYTE* pKeyID) {
  if (!pRequest || !pKeyID || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyIdentifier> ski;
    DWORD r = pRequest->GetSubjectKeyIdentifier(ski.out());
    if (r == 0 && ski) return ski->GetValue(pKeyID) == 0;
    // Only a missing identifier leads to the derived one. Another error fails here, so a request
    // with an unreadable identifier does not get a computed one in its place.
    if (r != PKI_E_ABSENT) return FALSE;
    // No identifier asked for: the one the library derives from the key.
    DWORD kind = 0;
    if (pRequest->GetPublicKeyKind(&kind) != 0) return FALSE;
    if (kind == PKI_KEY_ECDSA) {
      ULONGLONG version = 0;
      BYTE key[PKI_ECDSA_KEY_MAX];
      WORD length = 0;
      // The version test comes first in the chain, so ECDSAKeyIdentifier is not called on a
      // library older than 262; such a library makes the call fail for ECDSA keys.
      return m_pLibrary->GetVersion(&version) == 0 && version >= 262 &&
             pRequest->GetECDSAPublicKey(key, &length, nullptr) == 0 &&
             m_pLibrary->ECDSAKeyIdentifier(key, length, pKeyID) == 0;
    }
    if (kind == PKI_KEY_RSA) {
      std::vector<BYTE> key(PKI_RSA_KEY_MAX);
      DWORD length = (DWORD)key.size();
      uint32_t words[5];
      if (pRequest->GetRSAPublicKey(key.data(), &length) != 0 ||
          m_pLibrary->RSAKeyIdentifier(key.data(), length, words) != 0)
        return FALSE;
      // An RSA identifier is five 32-bit words, 20 bytes, in a 32-byte field: the remaining 12
      // bytes are zeroed, so identifiers can be compared over the full width.
      memset(pKeyID, 0, 32);
      memcpy(pKeyID, words, 20);
      return TRUE;
    }
    if (kind != PKI_KEY_NATIONAL) return FALSE;
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    PKIKeyDataRecord record = {};
    if (pRequest->GetNationalPublicKey(key, &length, parameters.out()) != 0 ||
        m_pLibrary->MakeKeyData(key, length, parameters.get(), &record) != 0)
      return FALSE;
    // The result is held in a variable because both blobs of the record must go back to the
    // library even when the identifier has an unexpected length.
    BOOL ok = record.identifier.length == 32;
    if (ok) memcpy(pKeyID, record.identifier.data, 32);
    m_pLibrary->FreeBlob(&record.encoded);
    m_pLibrary->FreeBlob(&record.identifier);
    return ok;
  });
}

BOOL SPKIFormats::GetRequestInfo(IPKICertificateRequest* pRequest, LPSTR pszSubject, LPSTR pszAddress,
                                 LPSTR pszPhone, LPSTR pszDNS, LPSTR pszEMail, LPSTR pszCRLPoint,
                                 LPSTR pszDeltaCRLPoint, LPSTR pszEDRPOU, LPSTR pszDRFO, LPSTR pszNBU, LPSTR pszSPFM,
                                 LPSTR pszOCode, LPSTR pszOUCode, LPSTR pszUserCode, BYTE* pPublicKeyID,
                                 SYSTEMTIME* pNotBefore, SYSTEMTIME* pNotAfter, uint32_t* pdwValidity,
                                 SYSTEMTIME* pKeyNotBefore, SYSTEMTIME* pKeyNotAfter, uint32_t* pdwKeyPeriod,
                                 LPSTR pszExtKeyUsages, LPSTR pszSignerIssuer, BYTE* pSignerSerial) {
  // Every output below is optional and a null pointer skips it. The parts are filled in turn, so
  // after a FALSE return some outputs may already be written while later ones are untouched.
  if (!pRequest || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pszSubject) {
      std::wstring subject;
      if (!ReadRequestWide(subject, [&](LPWSTR b, DWORD* c) { return pRequest->GetSubjectName(b, c); }) ||
          !WideToText(subject.c_str(), pszSubject))
        return FALSE;
    }

    if (pszAddress || pszPhone || pszDNS || pszEMail) {
      ClearText(pszAddress), ClearText(pszPhone), ClearText(pszDNS), ClearText(pszEMail);
      PKIRef<IPKIGeneralNames> names;
      // An absent extension leaves count at 0: the loop does not run, names is not touched, and
      // the texts cleared above stay empty.
      DWORD r = pRequest->GetSubjectAltNames(names.out()), count = 0;
      if (r != 0 && r != PKI_E_ABSENT) return FALSE;
      if (r == 0 && names->GetCount(&count) != 0) return FALSE;
      for (DWORD i = 0; i < count; ++i) {
        DWORD kind = 0;
        std::wstring text;
        if (!ReadRequestWide(text, [&](LPWSTR b, DWORD* c) { return names->GetEntry(i, &kind, b, c); }))
          return FALSE;
        LPSTR out = kind == PKI_NAME_EMAIL ? pszEMail
                    : kind == PKI_NAME_DNS ? pszDNS
                    : kind == PKI_NAME_PHONE ? pszPhone
                    : kind == PKI_NAME_DIRECTORY ? pszAddress
                                                 : nullptr;
        // Skips both kinds that have no output here and kinds the caller did not ask for.
        if (!out) continue;
        char value[kSPKITextBytes];
        if (!WideToText(text.c_str(), value)) return FALSE;
        // E-mail and DNS names are collected: "aa" followed by "bb" gives "aa;bb", whose 2 + 1 + 2
        // characters must stay below kSPKITextBytes to leave room for the zero. For a phone or
        // directory name, a later entry replaces the earlier one.
        bool join = (kind == PKI_NAME_EMAIL || kind == PKI_NAME_DNS) && out[0];
        if (join) {
          if (strlen(out) + 1 + strlen(value) >= kSPKITextBytes) return FALSE;
          strcat(out, ";");
          strcat(out, value);
        } else {
          strcpy(out, value);
        }
      }
    }

    // CRL points: any scheme, in the order the request lists them.
    if (pszCRLPoint || pszDeltaCRLPoint) {
      ClearText(pszCRLPoint), ClearText(pszDeltaCRLPoint);
      // Returns TRUE also when there is nothing to write, so a missing list or too short a list
      // leaves the cleared text empty. FALSE means an existing entry could not be read or
      // converted.
      auto entry = [&](IPKIGeneralNames* list, DWORD index, LPSTR out) -> BOOL {
        DWORD count = 0, kind = 0;
        if (!out || !list || list->GetCount(&count) != 0 || index >= count) return TRUE;
        std::wstring text;
        return ReadRequestWide(text, [&](LPWSTR b, DWORD* c) { return list->GetEntry(index, &kind, b, c); }) &&
               WideToText(text.c_str(), out);
      };
      PKIRef<IPKIGeneralNames> points, freshest;
      DWORD r = pRequest->GetCRLDistributionPoints(points.out());
      if (r != 0 && r != PKI_E_ABSENT) return FALSE;
      DWORD rf = pRequest->GetFreshestCRL(freshest.out());
      if (rf != 0 && rf != PKI_E_ABSENT) return FALSE;
      if (!entry(points.get(), 0, pszCRLPoint)) return FALSE;
      // Without a freshest-CRL extension, the second ordinary point serves as the delta point:
      // points A and B give A as the CRL and B as the delta. If the extension exists, its first
      // entry is used and B is ignored.
      if (!(freshest ? entry(freshest.get(), 0, pszDeltaCRLPoint) : entry(points.get(), 1, pszDeltaCRLPoint)))
        return FALSE;
    }

    // The two arrays run in parallel: codes[i] receives the attribute codeIds[i], so a change to
    // one needs the same change in the other and in the loop bound of 7.
    LPSTR codes[] = {pszEDRPOU, pszDRFO, pszNBU, pszSPFM, pszOCode, pszOUCode, pszUserCode};
    const DWORD codeIds[] = {PKI_DIR_EDRPOU, PKI_DIR_DRFO,    PKI_DIR_NBU,      PKI_DIR_SPFM,
                             PKI_DIR_O_CODE, PKI_DIR_OU_CODE, PKI_DIR_USER_CODE};
    bool anyCode = false;
    for (LPSTR c : codes)
      if (c) anyCode = true, c[0] = 0;
    if (anyCode) {
      PKIRef<IPKIDirectoryAttributes> attrs;
      // Unlike the alternative names, a failure to get the directory attributes is not an error
      // here: the codes just stay empty.
      if (pRequest->GetSubjectDirectoryAttributes(attrs.out()) == 0 && attrs) {
        for (int i = 0; i < 7; ++i) {
          BOOL present = FALSE;
          if (!codes[i] || attrs->HasAttribute(codeIds[i], &present) != 0 || !present) continue;
          std::wstring value;
          if (!ReadRequestWide(value, [&](LPWSTR b, DWORD* c) { return attrs->GetAttribute(codeIds[i], b, c); }) ||
              !WideToText(value.c_str(), codes[i]))
            return FALSE;
        }
      }
    }

    // Runs after the alternative names and directory attributes, so ReadNameAttributes receives
    // buffers that may already hold text from them; the order of these blocks matters.
    if (pszAddress || pszEMail || pszEDRPOU || pszDRFO) {
      PKIRef<IPKIName> name;
      if (pRequest->GetSubjectNameObject(name.out()) == 0 && name &&
          !ReadNameAttributes(name.get(), pszAddress, pszEMail, pszEDRPOU, pszDRFO))
        return FALSE;
    }

    if (pPublicKeyID && !GetRequestPublicKeyID(pRequest, pPublicKeyID)) return FALSE;

    // A period is read only when both of its times are asked for, and then
    // its flag must be given too.
    auto period = [&](DWORD (IPKICertificateRequest::*get)(IPKIPeriod**), SYSTEMTIME* from, SYSTEMTIME* to,
                      uint32_t* flag) -> BOOL {
      // Cleared before anything else, so an absent period returns TRUE with flag 0 and leaves both
      // times as the caller had them.
      if (flag) *flag = 0;
      if (!from || !to) return TRUE;
      if (!flag) return FALSE;
      PKIRef<IPKIPeriod> p;
      DWORD r = (pRequest->*get)(p.out());
      if (r == PKI_E_ABSENT) return TRUE;
      if (r != 0 || p->GetPeriod(from, to) != 0) return FALSE;
      *flag = 1;
      return TRUE;
    };
    if (!period(&IPKICertificateRequest::GetRequestedValidity, pNotBefore, pNotAfter, pdwValidity) ||
        !period(&IPKICertificateRequest::GetPrivateKeyUsagePeriod, pKeyNotBefore, pKeyNotAfter, pdwKeyPeriod))
      return FALSE;

    if (pszExtKeyUsages) {
      // One OID text after another, each with its zero, then an empty text.
      LPSTR out = pszExtKeyUsages;
      // With usages "1.2" and "1.3" the output advances 4 bytes for each and the final zero makes
      // 9 in all. With no usages only that single zero is written.
      PKIRef<IPKIOidList> usages;
      DWORD r = pRequest->GetExtKeyUsage(usages.out()), count = 0;
      if (r != 0 && r != PKI_E_ABSENT) return FALSE;
      if (r == 0 && usages->GetCount(&count) != 0) return FALSE;
      for (DWORD i = 0; i < count && i < kMaxRequestUsages; ++i) {
        if (usages->GetEntry(i, out, kSPKIOidBytes) != 0) return FALSE;
        out += strlen(out) + 1;
      }
      *out = 0;
    }

    // The request names no signer of its own: the signer text stays empty.
    if (pszSignerIssuer && pSignerSerial) {
      // Text and serial are reset only when both pointers are given; if one is missing, the other
      // output is left untouched.
      pszSignerIssuer[0] = 0;
      memset(pSignerSerial, 0, 20);
    }
    return TRUE;
  });
}
