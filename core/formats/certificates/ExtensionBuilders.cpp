// Extension values of requests and certificates made from plain values:
// certificate policies, basic constraints, qualified statements, subject
// alternative names and subject directory attributes. Each is the DER
// extnValue content in a new blob (freed with FreeBlob); an empty blob
// with success means there is nothing to add, since none of these
// extensions may be an empty list.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// The longest entry of the DNS and e-mail lists.
constexpr size_t kDNSNameMax = 256;
constexpr size_t kEMailMax = 128;

bool Given(LPCSTR s) { return s && *s; }

// Entries of a ";"-separated list; false when one is longer than `max`
// (an entry is never cut: a shortened address names someone else).
bool SplitList(LPCSTR text, size_t max, std::vector<std::string>& out) {
  std::string s = text ? text : "";
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    if (end - start > max) return false;
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

void Empty(Blob* pValue) { *pValue = Blob{0, nullptr}; }

// One value made by the library's extension-value maker.
template <class F>
BOOL MakeValue(IPKIFormatsLibrary* pLibrary, F make, Blob* pValue) {
  PKIRef<IPKIExtensionValues> values;
  if (pLibrary->CreateInstance(PKI_CLASS_EXTENSION_VALUES, PKI_IID_EXTENSION_VALUES, values.outVoid()) != 0 || !values)
    return FALSE;
  PKIBlob made = {};
  if (make(values.get(), &made) != 0) {
    pLibrary->FreeBlob(&made);
    return FALSE;
  }
  *pValue = made;
  return TRUE;
}

}  // namespace

BOOL SPKIFormats::MakeCertificatePolicies(LPCSTR pszPolicyOID, LPCSTR pszQualifier, Blob* pValue) {
  if (!pValue) return FALSE;
  Empty(pValue);
  if (!m_pLibrary) return FALSE;
  if (!pszPolicyOID) return TRUE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::wstring qualifier;
    if (Given(pszQualifier) && !TextToWide(pszQualifier, qualifier)) return FALSE;
    return MakeValue(
        m_pLibrary,
        [&](IPKIExtensionValues* v, PKIBlob* b) {
          return v->CertificatePolicies(1, &pszPolicyOID, qualifier.empty() ? nullptr : qualifier.c_str(), b);
        },
        pValue);
  });
}

BOOL SPKIFormats::MakeBasicConstraints(uint32_t dwCA, uint32_t dwPathLength, Blob* pValue) {
  if (!pValue) return FALSE;
  Empty(pValue);
  if (!m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return MakeValue(
        m_pLibrary,
        [&](IPKIExtensionValues* v, PKIBlob* b) {
          return v->BasicConstraints(dwCA ? TRUE : FALSE, dwCA ? dwPathLength : 0xFFFFFFFF, b);
        },
        pValue);
  });
}

BOOL SPKIFormats::MakeQCStatements(uint32_t dwNational, uint32_t dwCompliance, LPCSTR pszDisclosure,
                                   LPCSTR pszQCType, uint32_t dwNaturalPerson, uint32_t dwLegalPerson,
                                   uint32_t dwSecureDevice, LPCSTR pszText, LPCSTR pszLegislationCountry,
                                   LPCSTR pszAuthorityName, LPCSTR pszAuthorityId, LPCSTR pszRoleOIDs,
                                   LPCSTR pszRoleNames, uint32_t dwLimitPresent, ULONGLONG qwLimit,
                                   LPCSTR pszCurrency, Blob* pValue) {
  if (!pValue) return FALSE;
  Empty(pValue);
  if (!m_pLibrary) return FALSE;
  // The formats library has no free-text statement: refused rather than
  // left out, so that no certificate says less than it was asked to.
  if (dwCompliance && Given(pszText)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIQCStatementsChoice choice = {};
    choice.compliance = dwCompliance ? 1 : 0;
    choice.limitPresent = dwLimitPresent ? 1 : 0;
    choice.limitCurrency = pszCurrency;
    choice.limitAmount = qwLimit;
    choice.secureDevice = dwSecureDevice ? 1 : 0;
    choice.disclosureUrl = (dwCompliance || dwNational) ? pszDisclosure : nullptr;
    choice.qcType = Given(pszQCType) ? pszQCType : nullptr;
    choice.semantics = dwNaturalPerson ? 1 : dwLegalPerson ? 2 : 0;
    choice.legislationCountry = pszLegislationCountry;
    choice.authorityName = pszAuthorityName;
    choice.authorityId = pszAuthorityId;
    choice.roleOids = pszRoleOIDs;
    choice.roleNames = pszRoleNames;
    choice.national = dwNational ? 1 : 0;
    return MakeValue(m_pLibrary, [&](IPKIExtensionValues* v, PKIBlob* b) { return v->QCStatements(&choice, b); },
                              pValue);
  });
}

BOOL SPKIFormats::MakeSubjectAltNames(LPCSTR pszStreet, LPCSTR pszPhone, LPCSTR pszDNS, LPCSTR pszEMail,
                                      LPCSTR pszUPN, Blob* pValue) {
  if (!pValue) return FALSE;
  Empty(pValue);
  if (!m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::vector<DWORD> kinds;
    std::vector<std::wstring> texts;
    auto add = [&](DWORD kind, const std::string& text) {
      texts.emplace_back();
      kinds.push_back(kind);
      return TextToWide(text.c_str(), texts.back()) != FALSE;
    };
    std::vector<std::string> dns, mail;
    if (!SplitList(pszDNS, kDNSNameMax, dns) || !SplitList(pszEMail, kEMailMax, mail)) return FALSE;
    // The postal address goes as a directory name holding the street.
    if (Given(pszStreet) && !add(PKI_NAME_DIRECTORY, std::string("STREET=") + pszStreet)) return FALSE;
    if (Given(pszPhone) && !add(PKI_NAME_PHONE, pszPhone)) return FALSE;
    for (const auto& d : dns)
      if (!add(PKI_NAME_DNS, d)) return FALSE;
    for (const auto& e : mail)
      if (!add(PKI_NAME_EMAIL, e)) return FALSE;
    if (Given(pszUPN) && !add(PKI_NAME_UPN, pszUPN)) return FALSE;
    if (kinds.empty()) return TRUE;
    std::vector<LPCWSTR> p;
    for (const auto& t : texts) p.push_back(t.c_str());
    return MakeValue(
        m_pLibrary,
        [&](IPKIExtensionValues* v, PKIBlob* b) { return v->GeneralNames((DWORD)kinds.size(), kinds.data(), p.data(), b); },
        pValue);
  });
}

BOOL SPKIFormats::MakeSubjectDirectoryAttributes(int32_t nCount, const LPCSTR* ppszOIDs, const LPCSTR* ppszValues,
                                                 Blob* pValue) {
  if (!pValue) return FALSE;
  Empty(pValue);
  if (!m_pLibrary) return FALSE;
  if (nCount <= 0) return TRUE;
  if (!ppszOIDs || !ppszValues) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::vector<LPCSTR> oids;
    std::vector<std::wstring> values;
    for (int32_t i = 0; i < nCount; ++i) {
      if (!Given(ppszValues[i])) continue;
      if (!ppszOIDs[i]) return FALSE;
      oids.push_back(ppszOIDs[i]);
      values.emplace_back();
      if (!TextToWide(ppszValues[i], values.back())) return FALSE;
    }
    if (oids.empty()) return TRUE;
    std::vector<LPCWSTR> p;
    for (const auto& v : values) p.push_back(v.c_str());
    return MakeValue(
        m_pLibrary,
        [&](IPKIExtensionValues* v, PKIBlob* b) { return v->DirectoryAttributes((DWORD)oids.size(), oids.data(), p.data(), b); },
        pValue);
  });
}
