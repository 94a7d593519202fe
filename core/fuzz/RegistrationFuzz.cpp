// Any input is read as a registration data record and as a CA response
// container: every request, the parameters record and every section, each
// touched byte by byte so that the sanitizers see any read past the input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/messages/RegistrationRecords.h"

namespace {

volatile uint8_t g_sink;

void Touch(const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) g_sink = p[i];
}
void TouchText(const char* p) {
  if (p) Touch(reinterpret_cast<const uint8_t*>(p), strlen(p) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* p = copy.empty() ? nullptr : copy.data();
  ovreg::RegistrationView view;
  if (ovreg::CheckRegistrationRecord(p, size, &view)) {
    ovreg::RegistrationRequest r;
    for (uint32_t i = 0; ovreg::FindRegistrationRequest(view, i, &r); ++i) {
      Touch(r.request, r.requestLength);
      TouchText(r.crl1);
      TouchText(r.crl2);
    }
    std::vector<uint8_t> params(ovreg::kParamsRecordCapacity);
    ovreg::CopyRegistrationParams(view, params.data());
    if (const uint8_t* ekus = ovreg::RegistrationExtKeyUsages(view))
      for (const char* t = reinterpret_cast<const char*>(ekus); *t; t += strlen(t) + 1) TouchText(t);
    ovreg::RegistrationIssueTerms terms;
    ovreg::ReadRegistrationIssueTerms(view, &terms);
    for (const char* t : {terms.ocsp, terms.tsp, terms.qcType, terms.organizationIdentifier}) TouchText(t);
    if (terms.qcText1) Touch(reinterpret_cast<const uint8_t*>(terms.qcText1), terms.qcText1Length);
    if (terms.qcText2) Touch(reinterpret_cast<const uint8_t*>(terms.qcText2), terms.qcText2Length);
  }
  ovreg::CAResponseSection s;
  for (uint32_t i = 0; ovreg::GetCAResponseSection(p, size, i, &s); ++i) Touch(s.data, s.length);
  for (uint32_t kind : {1u, 2u, 4u})
    if (ovreg::GetCAResponseSectionOfKind(p, size, kind, 0x10, &s)) Touch(s.data, s.length);
  // Adding goes through the same checks and must stay inside the buffer.
  if (!copy.empty()) {
    const uint8_t cert[3] = {0x30, 0x01, 0x00};
    for (uint32_t kind : {1u, 2u, 4u}) ovreg::AddCAResponseSection(copy.data(), size, kind, 0x01, cert, sizeof cert);
  }
  return 0;
}
