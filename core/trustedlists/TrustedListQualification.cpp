/*
 * Works out two flags for a certificate, qualified and QSCD, first from the certificate itself and
 * then from the service's first Qualifications extension. For each element of that extension
 * GetAssert reads how its criteria combine, MatchPolicies and MatchKeyUsage test them, and
 * ApplyQualifier changes the flags when they hold. Elements and qualifiers run in list order, so a
 * later one overrides an earlier one. The flags stay in locals until the end, so a failure leaves
 * the caller's values alone.
 */
#include "trustedlists/TrustedListQualification.h"

#include <cstring>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "trustedlists/XMLTrustedListModel.h"
#include "formats/ISPKIFormats.h"
#include "formats/SPKIFormatsText.h"

namespace {

// The CriteriaList assert codes.
enum Assert { kNone = 0, kAll = 1, kAtLeastOne = 2 };

// Only the three exact, lower-case texts are accepted. On false the caller skips the whole element
// rather than failing.
bool GetAssert(IXMLQualificationElement* e, Assert* pCode) {
  LPCWSTR text = e->GetCriteriaAssert();
  if (!text) return false;
  if (wcscmp(text, L"all") == 0) *pCode = kAll;
  else if (wcscmp(text, L"atLeastOne") == 0) *pCode = kAtLeastOne;
  else if (wcscmp(text, L"none") == 0) *pCode = kNone;
  else return false;
  return true;
}

bool HasPolicy(const std::vector<std::wstring>& policies, const std::wstring& id) {
  for (const std::wstring& p : policies)
    if (p == id) return true;
  return false;
}

// Under all, each identifier of each set must be present; under none, not one may be; under
// atLeastOne, a single set must be present in full. With no sets at all, all and none hold and
// atLeastOne does not.
bool MatchPolicies(const std::vector<std::wstring>& policies, IXMLQualificationElement* e, Assert code) {
  for (DWORD set = 0, sets = e->GetPolicySetsCount(); set < sets; ++set) {
    const DWORD n = e->GetPolicyIdentifiersCount(set);
    // An empty set never counts as whole, or it would satisfy atLeastOne for any certificate.
    bool whole = n != 0;
    for (DWORD i = 0; i < n; ++i) {
      LPCWSTR id = e->GetPolicyIdentifier(set, i);
      const bool present = id && HasPolicy(policies, id);
      if (code == kNone && present) return false;
      if (code == kAll && !present) return false;
      if (!present) {
        whole = false;
        if (code == kAtLeastOne) break;
      }
    }
    if (code == kAtLeastOne && whole) return true;
  }
  return code != kAtLeastOne;
}

// A requirement is one whole key-usage value, not a set of bits to share.
bool MatchKeyUsage(ULONGLONG usage, IXMLQualificationElement* e, Assert code) {
  // A usage of 2 against a requirement of 3 is no match, though they share a bit. With no
  // requirements the result is as for policies: true unless the assert is atLeastOne.
  for (DWORD i = 0, n = e->GetKeyUsagesCount(); i < n; ++i) {
    const ULONGLONG required = e->GetKeyUsage(i);
    if (code == kNone && required == usage) return false;
    if (code == kAll && required != usage) return false;
    if (code == kAtLeastOne && required == usage) return true;
  }
  return code != kAtLeastOne;
}

// The effect of one qualifier: false for one we do not know.
bool ApplyQualifier(const std::wstring& uri, BOOL* pbQualified, BOOL* pbQSCD) {
  static const wchar_t kBase[] = L"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/";
  // kNoChange marks qualifiers that are known but touch neither flag. They must stay in the table,
  // since a name missing from it makes the whole evaluation fail with 33.
  enum Flag { kQualified, kDevice, kNoChange };
  static const struct {
    const wchar_t* name;
    Flag flag;
    BOOL value;
  } kTable[] = {
      {L"QCStatement", kQualified, TRUE},       {L"QCForESig", kQualified, TRUE},
      {L"NotQualified", kQualified, FALSE},     {L"QCWithSSCD", kDevice, TRUE},
      {L"QCWithQSCD", kDevice, TRUE},           {L"QCNoSSCD", kDevice, FALSE},
      {L"QCNoQSCD", kDevice, FALSE},            {L"QCSSCDStatusAsInCert", kNoChange, FALSE},
      {L"QCQSCDStatusAsInCert", kNoChange, FALSE}, {L"QCQSCDManagedOnBehalf", kNoChange, FALSE},
      {L"QCForLegalPerson", kNoChange, FALSE},  {L"QCForESeal", kNoChange, FALSE},
      {L"QCForWSA", kNoChange, FALSE},
  };
  const size_t n = wcslen(kBase);
  if (uri.compare(0, n, kBase) != 0) return false;
  // The rest of the URI must equal a name in full; a longer name that merely begins with one is
  // unknown.
  for (const auto& q : kTable)
    if (uri.compare(n, std::wstring::npos, q.name) == 0) {
      if (q.flag == kQualified) *pbQualified = q.value;
      if (q.flag == kDevice) *pbQSCD = q.value;
      return true;
    }
  return false;
}

}  // namespace

DWORD XMLTSPServiceGetQualifications(IXMLTSPService* pService, IXMLQualifications** ppQualifications) {
  if (ppQualifications) *ppQualifications = nullptr;
  if (!pService || !ppQualifications) return 2;
  for (DWORD i = 0, n = pService->GetServiceInformationExtensionsCount(); i < n; ++i) {
    ov::RefHolder<IXMLServiceInformationExtension> e;
    if (pService->GetServiceInformationExtension(i, e.out()) != 0) continue;
    void* p = nullptr;
    // Asking for the interface is how the kind of extension is told. The reference it yields goes
    // to the caller, while the extension itself is released with its holder.
    if (e->QueryInterface(XML_EXTENSION_QUALIFICATIONS, &p) == 0 && p) {
      *ppQualifications = static_cast<IXMLQualifications*>(p);
      return 0;
    }
  }
  return 7;
}

DWORD XMLTSPServiceGetQualification(ISPKIFormats* pFormats, IPKICertificate* pCertificate, IXMLTSPService* pService,
                                    BOOL* pbQualified, BOOL* pbQSCD) {
  if (!pFormats || !pCertificate || !pService) return 2;
  BOOL qualified = FALSE, qscd = FALSE, flag = FALSE;
  // Unreadable statements count as absent ones, unlike an unreadable key usage below, which ends
  // the call with 50.
  if (!pFormats->GetCertificateQCStatementsEx(pCertificate, &qualified)) qualified = FALSE;
  if (pFormats->GetCertificateQCStatementsOptional(pCertificate, &flag) && flag) qscd = TRUE;
  // Cleared so that the previous answer cannot be taken for this one.
  flag = FALSE;
  if (pFormats->IsQSCDCertificate(pCertificate, &flag) && flag) qscd = TRUE;

  ULONGLONG usage = 0;
  if (!pFormats->GetCertificateKeyUsage(pCertificate, &usage)) return 50;
  std::vector<std::wstring> policies;
  char oid[kSPKIOidBytes];
  // The policies have no count, so the first index that fails ends the list. Identifiers are
  // widened character by character to compare with the list's wide texts.
  for (DWORD i = 0; pFormats->GetCertificatePolicy(pCertificate, i, oid); ++i)
    policies.emplace_back(oid, oid + strlen(oid));

  ov::RefHolder<IXMLQualifications> qualifications;
  if (XMLTSPServiceGetQualifications(pService, qualifications.out()) == 0)
    for (DWORD i = 0, n = qualifications->GetQualificationElementsCount(); i < n; ++i) {
      ov::RefHolder<IXMLQualificationElement> e;
      if (qualifications->GetQualificationElement(i, e.out()) != 0) continue;
      Assert code = kNone;
      if (!GetAssert(e.get(), &code)) continue;
      const bool policiesMatch = MatchPolicies(policies, e.get(), code);
      const bool usageMatches = MatchKeyUsage(usage, e.get(), code);
      // The assert also joins the two kinds of criteria. Under atLeastOne a matching usage
      // suffices without policies, and an element with no criteria never applies. Under all or
      // none both must hold, so an element with no criteria always applies.
      if (code == kAtLeastOne ? !(policiesMatch || usageMatches) : !(policiesMatch && usageMatches)) continue;
      for (DWORD q = 0, count = e->GetQualifiersCount(); q < count; ++q) {
        LPCWSTR uri = e->GetQualifier(q);
        // Reached only for elements whose criteria hold, so an unknown qualifier in an element
        // that does not apply causes no failure.
        if (!uri || !ApplyQualifier(uri, &qualified, &qscd)) return 33;
      }
    }
  if (pbQualified) *pbQualified = qualified;
  if (pbQSCD) *pbQSCD = qscd;
  return 0;
}
