// Certificate reading: the fields of a certificate object in the forms the
// rest of the library uses.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "formats/SPKIFormatsWide.h"

namespace {

// Turns the wide strings, sub-objects and raw bytes of the certificate interfaces into narrow
// text, flags and integers in buffers the caller supplies. Text is read with ReadWide and then
// converted by WideToText, so a text output needs room for kSPKITextBytes. The public readers
// mostly reject a null certificate first and then run inside SPKIGuard, with sub-objects held in
// PKIRef so that early returns release them. Helpers such as GetSubjectKeyID, GetAuthorityKeyID
// and ReadAltNameTexts have no guard and rely on that of their callers. The serial helpers at the
// end work on plain 20-byte arrays and need no certificate.
const char* kOCSPMethod = "1.3.6.1.5.5.7.48.1";
const char* kCAIssuersMethod = "1.3.6.1.5.5.7.48.2";
const char* kTimeStampingMethod = "1.3.6.1.5.5.7.48.3";

bool IsHttpUrl(const std::string& s) {
  auto starts = [&](const char* p) {
    size_t n = strlen(p);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (tolower((unsigned char)s[i]) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

void Clear(LPSTR p) {
  if (p) p[0] = 0;
}

}  // namespace

// Outputs are emptied first, so after TRUE an empty string means that the name is absent. A null
// or uncountable list also ends that way. Repeated e-mail and DNS names are joined with ";", while
// for the other kinds the last entry replaces earlier ones.
BOOL SPKIFormats::ReadAltNameTexts(IPKIGeneralNames* pNames, LPSTR pszAddress, LPSTR pszPhone, LPSTR pszDNS,
                                   LPSTR pszEMail, LPSTR pszUPN) {
  Clear(pszAddress), Clear(pszPhone), Clear(pszDNS), Clear(pszEMail), Clear(pszUPN);
  DWORD count = 0;
  if (!pNames || pNames->GetCount(&count) != 0) return TRUE;
  for (DWORD i = 0; i < count; ++i) {
    DWORD kind = 0;
    std::wstring text;
    if (!ReadWide(text, [&](LPWSTR b, DWORD* c) { return pNames->GetEntry(i, &kind, b, c); })) return FALSE;
    LPSTR out = nullptr;
    bool join = false;
    switch (kind) {
      case PKI_NAME_EMAIL:
        out = pszEMail, join = true;
        break;
      case PKI_NAME_DNS:
        out = pszDNS, join = true;
        break;
      case PKI_NAME_PHONE:
        out = pszPhone;
        break;
      case PKI_NAME_DIRECTORY:
        out = pszAddress;
        break;
      case PKI_NAME_UPN:
        out = pszUPN;
        break;
      default:
        break;
    }
    // Names of other kinds, and names the caller did not ask for, are dropped before conversion,
    // so text that does not convert matters only where it is wanted.
    if (!out) continue;
    char value[kSPKITextBytes];
    if (!WideToText(text.c_str(), value)) return FALSE;
    if (join && out[0]) {
      // The sum is the joined length without its terminator and must stay below the buffer size.
      // Joining "a@b" and "c@d" gives 3 + 1 + 3 = 7 characters and needs 8 bytes. An overlong list
      // fails instead of being cut.
      if (strlen(out) + 1 + strlen(value) >= kSPKITextBytes) return FALSE;
      strcat(out, ";");
      strcat(out, value);
    } else {
      strcpy(out, value);
    }
  }
  return TRUE;
}

BOOL SPKIFormats::ReadDirectoryCodeTexts(IPKIDirectoryAttributes* pAttributes, LPSTR pszCodes[7]) {
  // Entries pair by position with pszCodes, so this order has to match the codes array that
  // GetCertificateSubjectInfo builds.
  const DWORD codeIds[] = {PKI_DIR_EDRPOU, PKI_DIR_DRFO,    PKI_DIR_NBU,      PKI_DIR_SPFM,
                           PKI_DIR_O_CODE, PKI_DIR_OU_CODE, PKI_DIR_USER_CODE};
  for (int i = 0; i < 7; ++i) Clear(pszCodes[i]);
  if (!pAttributes) return TRUE;
  for (int i = 0; i < 7; ++i) {
    BOOL present = FALSE;
    // A failed presence query is treated like an absent attribute and leaves the text empty. An
    // attribute reported as present must then be readable, or the whole call fails.
    if (!pszCodes[i] || pAttributes->HasAttribute(codeIds[i], &present) != 0 || !present) continue;
    std::wstring value;
    if (!ReadWide(value, [&](LPWSTR b, DWORD* c) { return pAttributes->GetAttribute(codeIds[i], b, c); }) ||
        !WideToText(value.c_str(), pszCodes[i]))
      return FALSE;
  }
  return TRUE;
}

// There is no size parameter: the library is told that pszOut holds kSPKITextBytes, so a smaller
// buffer must not be passed.
BOOL SPKIFormats::WideToText(const wchar_t* pszWide, LPSTR pszOut) {
  if (!m_pLibrary || !pszOut) return FALSE;
  return m_pLibrary->WideToMultiByte(pszWide, pszOut, kSPKITextBytes) == 0;
}

BOOL SPKIFormats::TextToWide(LPCSTR pszText, std::wstring& wide) {
  if (!m_pLibrary || !pszText) return FALSE;
  // One wide character is reserved for each input byte plus the terminator, so "abc" gets 4. The
  // assign below stops at the first zero and leaves the unused tail out.
  std::vector<wchar_t> buf(strlen(pszText) + 1);
  if (m_pLibrary->MultiByteToWide(pszText, buf.data(), (DWORD)buf.size()) != 0) return FALSE;
  wide.assign(buf.data());
  return TRUE;
}

// The caller receives an owned reference on success and a null pointer on failure. If Decode
// fails, the half-made object is released by its PKIRef and never reaches the caller.
BOOL SPKIFormats::DecodeCertificate(const Blob* pBlob, IPKICertificate** ppCertificate) {
  if (!ppCertificate) return FALSE;
  *ppCertificate = nullptr;
  if (!pBlob || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> cert;
    if (m_pLibrary->CreateInstance(PKI_CLASS_CERTIFICATE, PKI_IID_CERTIFICATE, cert.outVoid()) != 0 || !cert)
      return FALSE;
    if (cert->Decode(pBlob) != 0) return FALSE;
    *ppCertificate = cert.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificateKeyParameters(IPKICertificate* pCertificate, PKIDSTU4145Curve* pCurve,
                                              Blob* pEncoded, uint32_t* pdwFlag, BYTE* pDKE, DWORD* pdwDKELength,
                                              BYTE* pSBox) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyParameters> params;
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = 0;
    if (pCertificate->GetNationalPublicKey(key, &length, params.out()) != 0 || !params) return FALSE;
    if (params->GetParameters(pCurve, pEncoded, pSBox) != 0) return FALSE;
    DWORD flag = 0;
    if (params->GetFlag(&flag) != 0) return FALSE;
    if (pdwFlag) *pdwFlag = (uint32_t)flag;
    // The separate S-box exists only when the flag is nonzero. With a zero flag pDKE and
    // *pdwDKELength stay as they were, so callers should pass pdwFlag and test it before using
    // them.
    if (flag && (pDKE || pdwDKELength)) {
      BYTE dke[64];
      DWORD dkeLength = 0;
      if (params->GetOwnSBox(dke, &dkeLength) != 0) return FALSE;
      if (pDKE) memcpy(pDKE, dke, dkeLength);
      if (pdwDKELength) *pdwDKELength = dkeLength;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificateValidity(IPKICertificate* pCertificate, SYSTEMTIME* pNotBefore,
                                         SYSTEMTIME* pNotAfter, uint32_t* pdwKeyPeriod, SYSTEMTIME* pKeyNotBefore,
                                         SYSTEMTIME* pKeyNotAfter) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The dates are read only when both pointers are given, and the key period below only when all
    // three of its outputs are. A partial set is skipped without an error.
    if (pNotBefore && pNotAfter && pCertificate->GetValidity(pNotBefore, pNotAfter) != 0) return FALSE;
    if (pdwKeyPeriod && pKeyNotBefore && pKeyNotAfter) {
      PKIRef<IPKIPeriod> period;
      // The period is read into locals first, so the caller's key dates change only when it was
      // read in full. A missing or unreadable period is no failure and just sets *pdwKeyPeriod to
      // 0.
      SYSTEMTIME from, to;
      if (pCertificate->GetPrivateKeyUsagePeriod(period.out()) == 0 && period && period->GetPeriod(&from, &to) == 0) {
        *pKeyNotBefore = from;
        *pKeyNotAfter = to;
        *pdwKeyPeriod = 1;
      } else {
        *pdwKeyPeriod = 0;
      }
    }
    return TRUE;
  });
}

BOOL SPKIFormats::GetSubjectKeyID(IPKICertificate* pCertificate, BYTE* pKeyID) {
  PKIRef<IPKIKeyIdentifier> ski;
  DWORD r = pCertificate->GetSubjectKeyIdentifier(ski.out());
  if (r == 0 && ski) return ski->GetValue(pKeyID) == 0;
  // Only a reported absence leads on to deriving the identifier. Any other error fails, so a
  // damaged extension is not silently replaced by a computed value.
  if (r != PKI_E_ABSENT) return FALSE;
  // No extension: the identifier of the public key, as the library derives it.
  DWORD kind = 0;
  if (pCertificate->GetPublicKeyKind(&kind) != 0) return FALSE;
  if (kind == PKI_KEY_ECDSA) {
    ULONGLONG version = 0;
    // ECDSAKeyIdentifier is called only when the library reports version 262 or later; with an
    // older one the identifier counts as unavailable.
    if (m_pLibrary->GetVersion(&version) != 0 || version < 262) return FALSE;
    BYTE key[PKI_ECDSA_KEY_MAX];
    ULONGLONG length = 0;
    if (!ReadECDSAPublicKey(pCertificate, key, &length)) return FALSE;
    return m_pLibrary->ECDSAKeyIdentifier(key, (DWORD)length, pKeyID) == 0;
  }
  if (kind == PKI_KEY_RSA) {
    std::vector<BYTE> key(PKI_RSA_KEY_MAX);
    DWORD length = 0;
    uint32_t words[5];
    if (pCertificate->GetRSAPublicKey(key.data(), &length) != 0) return FALSE;
    if (m_pLibrary->RSAKeyIdentifier(key.data(), length, words) != 0) return FALSE;
    // The RSA identifier is five 32-bit words, 20 bytes, but callers get a 32-byte field. Clearing
    // it first makes bytes 20 to 31 zero, so identifiers can be compared over their full width.
    memset(pKeyID, 0, 32);
    memcpy(pKeyID, words, 20);
    return TRUE;
  }
  // National and unknown kinds end here: without the extension no identifier is derived for them.
  return FALSE;
}

BOOL SPKIFormats::ReadECDSAPublicKey(IPKICertificate* pCertificate, BYTE* pKey, ULONGLONG* pLength) {
  PKIRef<IPKICertificate2> cert2;
  if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()) != 0 || !cert2) return FALSE;
  WORD length = 0;
  if (cert2->GetECDSAPublicKey(pKey, &length, nullptr) != 0) return FALSE;
  *pLength = length;  // the library's 16-bit length, widened
  return TRUE;
}

BOOL SPKIFormats::FindNameValue(IPKIName* pName, LPCSTR pszOID, DWORD dwIndex, BOOL* pbFound, LPSTR pszValue) {
  ULONGLONG version = 0;
  if (!pName || !pszOID || m_pLibrary->GetVersion(&version) != 0 || version < 263) return FALSE;
  std::wstring value;
  DWORD r = 0;
  // ReadWide returns only success or failure, so the lambda also stores the library's code in r.
  // That lets the next line tell an absent attribute, which is TRUE with *pbFound FALSE, from a
  // real error.
  bool found = ReadWide(value, [&](LPWSTR b, DWORD* c) { return r = pName->FindAttribute(pszOID, dwIndex, b, c); });
  if (!found && r != PKI_E_ABSENT) return FALSE;
  if (pbFound) *pbFound = found;
  if (found && pszValue && !WideToText(value.c_str(), pszValue)) return FALSE;
  return TRUE;
}

// Each output is optional, and null ones cost no read of their field. A failure can come after
// earlier outputs were already written, so nothing in them should be used unless the result is
// TRUE.
BOOL SPKIFormats::GetCertificateSubjectInfo(IPKICertificate* pCertificate, LPSTR pszSubject, BYTE* pSubjectKeyID,
                                            uint32_t* pdwReserved, void* /*pUnused*/, LPSTR pszAddress,
                                            LPSTR pszPhone, LPSTR pszDNS, LPSTR pszEMail, LPSTR pszEDRPOU,
                                            LPSTR pszDRFO, LPSTR pszNBU, LPSTR pszSPFM, LPSTR pszOCode,
                                            LPSTR pszOUCode, LPSTR pszUserCode, LPSTR pszUPN) {
  if (!pCertificate || !m_pLibrary) return FALSE;
  if (pdwReserved) *pdwReserved = 0;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pszSubject) {
      std::wstring subject;
      if (!ReadWide(subject, [&](LPWSTR b, DWORD* c) { return pCertificate->GetSubjectName(b, c); }) ||
          !WideToText(subject.c_str(), pszSubject))
        return FALSE;
    }
    if (pSubjectKeyID && !GetSubjectKeyID(pCertificate, pSubjectKeyID)) return FALSE;

    if (pszAddress || pszPhone || pszDNS || pszEMail || pszUPN) {
      PKIRef<IPKIGeneralNames> names;
      // Alternative names that cannot be fetched are treated as absent. The null reference left by
      // Reset makes ReadAltNameTexts empty the outputs, so they hold no stale text.
      if (pCertificate->GetSubjectAltNames(names.out()) != 0) names.Reset();
      if (!ReadAltNameTexts(names.get(), pszAddress, pszPhone, pszDNS, pszEMail, pszUPN)) return FALSE;
    }

    LPSTR codes[] = {pszEDRPOU, pszDRFO, pszNBU, pszSPFM, pszOCode, pszOUCode, pszUserCode};
    PKIRef<IPKIDirectoryAttributes> attrs;
    // The directory attributes are fetched only if at least one code is wanted.
    // ReadDirectoryCodeTexts still runs with a null object and then just clears the buffers.
    if (std::any_of(std::begin(codes), std::end(codes), [](LPSTR c) { return c != nullptr; }) &&
        pCertificate->GetSubjectDirectoryAttributes(attrs.out()) != 0)
      attrs.Reset();
    if (!ReadDirectoryCodeTexts(attrs.get(), codes)) return FALSE;

    // These four texts are handed on only after the alternative names and directory attributes
    // have filled or emptied them, so the callee receives initialized strings.
    if (pszAddress || pszEMail || pszEDRPOU || pszDRFO)
      return ReadSubjectNameAttributes(pCertificate, pszAddress, pszEMail, pszEDRPOU, pszDRFO);
    return TRUE;
  });
}

BOOL SPKIFormats::GetAuthorityKeyID(IPKICertificate* pCertificate, BOOL* pbPresent, BYTE* pKeyID) {
  PKIRef<IPKIKeyIdentifier> aki;
  DWORD r = pCertificate->GetAuthorityKeyIdentifier(aki.out());
  BYTE id[32];
  // The code from GetValue replaces r, so absence reported by either step gives TRUE with
  // *pbPresent FALSE. In that case pKeyID is not touched; otherwise it receives 32 bytes.
  if (r == 0 && aki) r = aki->GetValue(id);
  if (r == PKI_E_ABSENT) {
    *pbPresent = FALSE;
    return TRUE;
  }
  if (r != 0) return FALSE;
  *pbPresent = TRUE;
  if (pKeyID) memcpy(pKeyID, id, 32);
  return TRUE;
}

BOOL SPKIFormats::GetCertificateIssuerAndSerial(IPKICertificate* pCertificate, LPSTR pszIssuer, BYTE* pSerial,
                                                BYTE* pAuthorityKeyID) {
  if (!pCertificate || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pszIssuer) {
      std::wstring issuer;
      if (!ReadWide(issuer, [&](LPWSTR b, DWORD* c) { return pCertificate->GetIssuerName(b, c); }) ||
          !WideToText(issuer.c_str(), pszIssuer))
        return FALSE;
    }
    if (pSerial && pCertificate->GetSerialNumber(pSerial) != 0) return FALSE;
    if (pAuthorityKeyID) {
      BOOL present = FALSE;
      // Here a missing authority key identifier is a failure once it is asked for.
      // GetCertificateKeyIdentifierFlag is the variant that reports absence as a flag of 0 with
      // TRUE.
      if (!GetAuthorityKeyID(pCertificate, &present, pAuthorityKeyID) || !present) return FALSE;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificateKeyIdentifierFlag(IPKICertificate* pCertificate, uint32_t* pdwPresent,
                                                  BYTE* pAuthorityKeyID) {
  if (!pCertificate || !pdwPresent) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL present = FALSE;
    if (!GetAuthorityKeyID(pCertificate, &present, pAuthorityKeyID)) return FALSE;
    *pdwPresent = present ? 1 : 0;
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificatePublicKey(IPKICertificate* pCertificate, BYTE* pKey, DWORD* pdwLength) {
  if (!pCertificate || !pKey || !pdwLength) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The parameters come along with the key and are dropped here; GetCertificateKeyParameters is
    // the reader for them.
    PKIRef<IPKIKeyParameters> params;
    return pCertificate->GetNationalPublicKey(pKey, pdwLength, params.out()) == 0;
  });
}

BOOL SPKIFormats::GetCertificateRSAPublicKey(IPKICertificate* pCertificate, BYTE* pKey, ULONGLONG* pLength) {
  if (!pCertificate || !pKey || !pLength) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The library writes a 32-bit length, so it goes into a local first and is then widened.
    // *pLength stays unchanged on failure.
    DWORD length = 0;
    if (pCertificate->GetRSAPublicKey(pKey, &length) != 0) return FALSE;
    *pLength = (uint32_t)length;
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificateExtKeyUsage(IPKICertificate* pCertificate, DWORD dwIndex, LPSTR pszOID) {
  if (!pCertificate || !pszOID) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOidList> list;
    DWORD count = 0;
    // A missing extension and an index past the end both give FALSE, so a caller can raise dwIndex
    // from 0 until the call fails. The buffer must hold kSPKIOidBytes.
    if (pCertificate->GetExtKeyUsage(list.out()) != 0 || !list || list->GetCount(&count) != 0 || dwIndex >= count)
      return FALSE;
    return list->GetEntry(dwIndex, pszOID, kSPKIOidBytes) == 0;
  });
}

BOOL SPKIFormats::GetCertificatePolicy(IPKICertificate* pCertificate, DWORD dwIndex, LPSTR pszOID) {
  if (!pCertificate || !pszOID) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIOidList> list;
    DWORD count = 0;
    if (pCertificate->GetCertificatePolicies(list.out()) != 0 || !list || list->GetCount(&count) != 0 ||
        dwIndex >= count)
      return FALSE;
    return list->GetEntry(dwIndex, pszOID, kSPKIOidBytes) == 0;
  });
}

BOOL SPKIFormats::GetCertificateBasicConstraints(IPKICertificate* pCertificate, uint32_t* pdwCA,
                                                 uint32_t* pdwPathLength) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIBasicConstraints> bc;
    BOOL ca = FALSE;
    if (pCertificate->GetBasicConstraints(bc.out()) != 0 || !bc || bc->GetCA(&ca) != 0) return FALSE;
    DWORD path = 0;
    // A path length is taken only from a CA certificate. The reported 0 covers a non-CA, a CA
    // without a readable path length and a CA whose limit really is 0.
    if (!ca || bc->GetPathLength(&path) != 0) path = 0;
    if (pdwCA) *pdwCA = ca ? 1 : 0;
    if (pdwPathLength) *pdwPathLength = (uint32_t)path;
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificateCRLDistributionPoints(IPKICertificate* pCertificate, DWORD dwWhich, LPSTR pszURL) {
  if (!pCertificate || !pszURL) return FALSE;
  pszURL[0] = 0;
  // 0 asks for the full CRL's address and 1 for the delta CRL's. The output is already emptied at
  // this point, so a refused selector leaves an empty string.
  if (dwWhich > 1) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIGeneralNames> list;
    int skip = 0;
    if (dwWhich == 0) {
      if (pCertificate->GetCRLDistributionPoints(list.out()) != 0 || !list) return FALSE;
    } else if (pCertificate->GetFreshestCRL(list.out()) != 0 || !list) {
      // A national certificate names its delta point second among its distribution points.
      DWORD kind = 0;
      if (pCertificate->GetPublicKeyKind(&kind) != 0 || kind != PKI_KEY_NATIONAL) return FALSE;
      if (pCertificate->GetCRLDistributionPoints(list.out()) != 0 || !list) return FALSE;
      skip = 1;
    }
    DWORD count = 0;
    if (list->GetCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      std::wstring url;
      DWORD kind = 0;
      // An entry that cannot be read fails the call, whereas one that does not convert or is not
      // an HTTP address is merely passed over.
      if (!ReadWide(url, [&](LPWSTR b, DWORD* c) { return list->GetEntry(i, &kind, b, c); })) return FALSE;
      char text[kSPKITextBytes];
      if (!WideToText(url.c_str(), text) || !IsHttpUrl(text)) continue;
      // Only HTTP addresses use up the skip. With skip 1 and the entries ldap, http A, http B, the
      // first is ignored, A lowers skip to 0 and B is returned. With skip 0, A is returned.
      if (skip-- > 0) continue;
      strcpy(pszURL, text);
      return TRUE;
    }
    return FALSE;
  });
}

BOOL SPKIFormats::GetCertificateQCStatementsInfo(IPKICertificate* pCertificate, uint32_t* pdwQualified,
                                                 uint32_t* pdwLimitPresent, ULONGLONG* pLimit, LPSTR pszCurrency) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIQCStatements> qc;
    if (pCertificate->GetQCStatements(qc.out()) != 0 || !qc) return FALSE;
    BOOL compliant = FALSE, limit = FALSE;
    if (qc->GetCompliance(&compliant) != 0 || qc->GetLimitPresent(&limit) != 0) return FALSE;
    if (pdwQualified) *pdwQualified = compliant ? 1 : 0;
    if (pdwLimitPresent) *pdwLimitPresent = limit ? 1 : 0;
    // The amount is read only if both pLimit and pszCurrency are given, since a number without its
    // currency has no meaning. The presence flag above is set regardless.
    if (limit && pLimit && pszCurrency) {
      std::wstring currency;
      LONGLONG amount = 0, exponent = 0;
      if (!ReadWide(currency, [&](LPWSTR b, DWORD* c) { return qc->GetLimit(b, c, &amount, &exponent); }))
        return FALSE;
      // A negative exponent divides; a value that does not fit 64 bits fails.
      ULONGLONG value = amount < 0 ? 0 : (ULONGLONG)amount;
      // The limit is amount times ten to the exponent: 5 with exponent 3 becomes 5000. A negative
      // amount has already been turned into 0.
      for (LONGLONG e = 0; e < exponent; ++e) {
        // The test has to come before the multiplication, because an unsigned product wraps
        // without notice. 1844674407370955161 may still be multiplied by 10, and the next integer
        // may not.
        if (value > UINT64_MAX / 10) return FALSE;
        value *= 10;
      }
      // Each division drops the remainder, so the limit is rounded down: 1299 with exponent -2
      // goes to 129 and then 12.
      for (LONGLONG e = 0; e > exponent; --e) value /= 10;
      *pLimit = value;
      if (!WideToText(currency.c_str(), pszCurrency)) return FALSE;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::GetCertificateAccessInfo(IPKICertificate* pCertificate, LPSTR pszOCSP, LPSTR pszCAIssuers,
                                           LPSTR pszTSP) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The subject flag picks the extension to search. OCSP and CA issuer addresses are looked up
    // in the authority information access, the time-stamping address in the subject information
    // access.
    struct Want {
      LPSTR out;
      const char* method;
      bool subject;
    } wants[] = {{pszOCSP, kOCSPMethod, false}, {pszCAIssuers, kCAIssuersMethod, false},
                 {pszTSP, kTimeStampingMethod, true}};
    for (const Want& w : wants) {
      if (!w.out) continue;
      w.out[0] = 0;
      PKIRef<IPKIAccessList> list;
      DWORD r = w.subject ? pCertificate->GetSubjectInfoAccess(list.out())
                          : pCertificate->GetAuthorityInfoAccess(list.out());
      // An absent extension is normal and leaves this output as the empty string set above, while
      // any other error fails the call.
      if (r == PKI_E_ABSENT) continue;
      DWORD count = 0;
      if (r != 0 || !list || list->GetCount(&count) != 0) return FALSE;
      for (DWORD i = 0; i < count; ++i) {
        char method[kSPKIOidBytes];
        // Only the method is read at first; the location is fetched in a second call once the
        // method matches. The break after it makes the first matching entry count.
        if (list->GetEntry(i, method, sizeof method, nullptr, nullptr) != 0) return FALSE;
        if (strcmp(method, w.method) != 0) continue;
        std::wstring location;
        if (!ReadWide(location, [&](LPWSTR b, DWORD* c) { return list->GetEntry(i, nullptr, 0, b, c); }) ||
            !WideToText(location.c_str(), w.out))
          return FALSE;
        break;
      }
    }
    return TRUE;
  });
}

// The caller must not release the result, because no reference is added for it here. A null return
// covers a null argument, an object without IPKICertificate2 and a failed read alike.
IPKICertificate* SPKIFormats::GetLinkedCertificate(IPKICertificate* pCertificate) {
  if (!pCertificate) return nullptr;
  return SPKIGuard((IPKICertificate*)nullptr, [&]() -> IPKICertificate* {
    PKIRef<IPKICertificate2> cert2;
    if (pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()) != 0 || !cert2) return nullptr;
    IPKICertificate* linked = nullptr;
    if (cert2->GetECDSACertificate(&linked) != 0) return nullptr;
    return linked;  // owned by the certificate
  });
}

BOOL SPKIFormats::SerialFromUInt32(uint32_t dwValue, BYTE* pSerial) {
  if (!pSerial) return FALSE;
  memset(pSerial, 0, 20);
  // The value is stored big-endian in the last 4 of the 20 bytes: 0x01020304 puts 01 at index 16
  // and 04 at index 19. The zeros in front keep its numeric value.
  for (int i = 0; i < 4; ++i) pSerial[16 + i] = (BYTE)(dwValue >> (24 - 8 * i));
  return TRUE;
}

BOOL SPKIFormats::SerialFromUInt64(ULONGLONG value, BYTE* pSerial) {
  if (!pSerial) return FALSE;
  memset(pSerial, 0, 20);
  // The same layout over the last 8 bytes: 0x0102 puts 01 at index 18 and 02 at index 19.
  for (int i = 0; i < 8; ++i) pSerial[12 + i] = (BYTE)(value >> (56 - 8 * i));
  return TRUE;
}

namespace {
uint32_t LittleEndianAt(const BYTE* p) {
  // Building the word from single bytes makes the result independent of host byte order and
  // alignment. The casts come before the shifts so that a top byte of 0x80 or more does not shift
  // into the sign of an int.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
}  // namespace

// The three readers take bytes 8 to 11, 12 to 15 and 16 to 19 of the 20-byte serial, and give 0
// for a null pointer, which looks the same as a zero word.
uint32_t SPKIFormats::GetSerialNumberWord2(const BYTE* pSerial) { return pSerial ? LittleEndianAt(pSerial + 8) : 0; }
uint32_t SPKIFormats::GetSerialNumberWord3(const BYTE* pSerial) { return pSerial ? LittleEndianAt(pSerial + 12) : 0; }
// This does not undo SerialFromUInt32, which writes big-endian: a serial made from 0x01020304
// reads back here as 0x04030201.
uint32_t SPKIFormats::GetSerialNumberTail(const BYTE* pSerial) { return pSerial ? LittleEndianAt(pSerial + 16) : 0; }
