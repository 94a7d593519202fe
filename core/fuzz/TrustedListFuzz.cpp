// Any input is read as a trusted list; what reads is walked through every
// part of the model, which must hold together.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "trustedlists/TrustedList.h"

namespace {

void WalkService(IXMLTSPService* s, const SYSTEMTIME& at) {
  if (!s->GetServiceType() || !s->GetStatus() || !s->GetServiceName()) abort();
  SYSTEMTIME start;
  if (s->GetStatusStartingTime(&start) != 0) abort();
  const BYTE* data = nullptr;
  DWORD length = 0;
  for (DWORD i = 0; i < s->GetCertificatesCount(); ++i)
    if (!s->GetCertificateData(i, &data, &length)) abort();
  for (DWORD i = 0; i < s->GetKeyIdentifiersCount(); ++i)
    if (!s->GetKeyIdentifier(i, &data, &length)) abort();
  BOOL granted = FALSE;
  if (XMLTSPServiceIsGrantedAt(s, &at, &granted) != 0) abort();
  // What the reader keeps of a Qualifications extension has every required part.
  if (const std::vector<XMLQualificationElement>* elements = s->GetQualifications())
    for (const XMLQualificationElement& e : *elements) {
      for (const std::wstring& q : e.qualifiers)
        if (q.empty()) abort();
      if (e.hasAssert == e.criteriaAssert.empty()) abort();
      for (const auto& set : e.policySets)
        for (const std::wstring& id : set)
          if (id.empty()) abort();
      for (ULONGLONG usage : e.keyUsages)
        if (usage > 511) abort();
    }
  for (DWORD i = 0; i < s->GetHistoryCount(); ++i) {
    IXMLTSPService* h = nullptr;
    if (s->GetHistoryInstance(i, &h) != 0 || !h) abort();
    WalkService(h, at);
    h->Release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IXMLTSL* list = nullptr;
  if (XMLParseTSL(data, (DWORD)size, &list) != 0) {
    if (list) abort();
    return 0;
  }
  if (!list || list->GetDataLength() != size) abort();
  SYSTEMTIME at;
  if (list->GetListIssueDateTime(&at) != 0) abort();
  BOOL expired = FALSE;
  if (XMLTSLIsExpired(list, &expired) != 0) abort();
  for (DWORD i = 0; i < list->GetDistributionPointsCount(); ++i)
    if (!list->GetDistributionPoint(i)) abort();
  for (DWORD i = 0; i < list->GetOtherTSLPointersCount(); ++i) {
    IXMLOtherTSLPointer* p = nullptr;
    if (list->GetOtherTSLPointer(i, &p) != 0 || !p) abort();
    if (LPCWSTR t = p->GetSchemeTerritory())
      if (XMLTSLFindOtherTSLPointer(list, t, nullptr) != 0) abort();
    p->Release();
  }
  for (DWORD p = 0; p < list->GetProvidersCount(); ++p)
    for (DWORD s = 0; s < list->GetServicesCount(p); ++s) {
      IXMLTSPService* service = nullptr;
      if (list->GetService(p, s, &service) != 0 || !service) abort();
      WalkService(service, at);
      service->Release();
    }
  list->Release();
  return 0;
}
