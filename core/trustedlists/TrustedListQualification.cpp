#include "trustedlists/TrustedListQualification.h"

#include <cstring>
#include <string>
#include <vector>

#include "formats/ISPKIFormats.h"
#include "formats/SPKIFormatsText.h"

namespace {

// The CriteriaList assert codes.
enum Assert { kNone = 0, kAll = 1, kAtLeastOne = 2 };

bool GetAssert(const XMLQualificationElement& e, Assert* pCode) {
  if (!e.hasAssert) return false;
  if (e.criteriaAssert == L"all") *pCode = kAll;
  else if (e.criteriaAssert == L"atLeastOne") *pCode = kAtLeastOne;
  else if (e.criteriaAssert == L"none") *pCode = kNone;
  else return false;
  return true;
}

bool HasPolicy(const std::vector<std::wstring>& policies, const std::wstring& id) {
  for (const std::wstring& p : policies)
    if (p == id) return true;
  return false;
}

bool MatchPolicies(const std::vector<std::wstring>& policies, const XMLQualificationElement& e, Assert code) {
  if (e.policySets.empty()) return code != kAtLeastOne;
  for (const auto& set : e.policySets) {
    bool whole = !set.empty();
    for (const std::wstring& id : set) {
      const bool present = HasPolicy(policies, id);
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
bool MatchKeyUsage(ULONGLONG usage, const XMLQualificationElement& e, Assert code) {
  for (ULONGLONG required : e.keyUsages) {
    if (code == kNone && required == usage) return false;
    if (code == kAll && required != usage) return false;
    if (code == kAtLeastOne && required == usage) return true;
  }
  return code != kAtLeastOne;
}

// The effect of one qualifier: false for one we do not know.
bool ApplyQualifier(const std::wstring& uri, BOOL* pbQualified, BOOL* pbQSCD) {
  static const wchar_t kBase[] = L"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/";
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
  for (const auto& q : kTable)
    if (uri.compare(n, std::wstring::npos, q.name) == 0) {
      if (q.flag == kQualified) *pbQualified = q.value;
      if (q.flag == kDevice) *pbQSCD = q.value;
      return true;
    }
  return false;
}

}  // namespace

DWORD XMLTSPServiceGetQualification(ISPKIFormats* pFormats, IPKICertificate* pCertificate, IXMLTSPService* pService,
                                    BOOL* pbQualified, BOOL* pbQSCD) {
  if (!pFormats || !pCertificate || !pService) return 2;
  BOOL qualified = FALSE, qscd = FALSE, flag = FALSE;
  if (!pFormats->GetCertificateQCStatementsEx(pCertificate, &qualified)) qualified = FALSE;
  if (pFormats->GetCertificateQCStatementsOptional(pCertificate, &flag) && flag) qscd = TRUE;
  flag = FALSE;
  if (pFormats->IsQSCDCertificate(pCertificate, &flag) && flag) qscd = TRUE;

  ULONGLONG usage = 0;
  if (!pFormats->GetCertificateKeyUsage(pCertificate, &usage)) return 50;
  std::vector<std::wstring> policies;
  char oid[kSPKIOidBytes];
  for (DWORD i = 0; pFormats->GetCertificatePolicy(pCertificate, i, oid); ++i)
    policies.emplace_back(oid, oid + strlen(oid));

  if (const std::vector<XMLQualificationElement>* elements = pService->GetQualifications())
    for (const XMLQualificationElement& e : *elements) {
      Assert code = kNone;
      if (!GetAssert(e, &code)) continue;
      const bool policiesMatch = MatchPolicies(policies, e, code);
      const bool usageMatches = MatchKeyUsage(usage, e, code);
      if (code == kAtLeastOne ? !(policiesMatch || usageMatches) : !(policiesMatch && usageMatches)) continue;
      for (const std::wstring& q : e.qualifiers)
        if (!ApplyQualifier(q, &qualified, &qscd)) return 33;
    }
  if (pbQualified) *pbQualified = qualified;
  if (pbQSCD) *pbQSCD = qscd;
  return 0;
}
