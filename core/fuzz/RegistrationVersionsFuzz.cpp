// Any input is read as a registration data record by the version readers
// and raised to every version; a raised record must pass the same checks and
// read back the same texts, values, requests and parameters. The input, cut
// or padded to the parameters record's size, also goes through the
// parameters record's version rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/messages/RegistrationRecords.h"
#include "formats/messages/RegistrationVersions.h"

namespace {

volatile uint8_t g_sink;

void TouchText(const char* p) {
  if (p)
    for (size_t i = 0, n = strlen(p); i <= n; ++i) g_sink = (uint8_t)p[i];
}

// What the readers see of a record, for comparing a record with its raised
// copy.
struct Reading {
  bool text4 = false;
  std::string text4Value;
  ovreg::RegistrationVersion6Values values;
  std::string version6Text;
  bool valid = false;
  bool checked = false;
  std::vector<std::vector<uint8_t>> requests;
  std::vector<uint8_t> params;
};

Reading Read(const uint8_t* p, uint64_t size) {
  Reading r;
  const char* text = nullptr;
  r.text4 = ovreg::RegistrationText4(p, size, &text);
  if (r.text4) r.text4Value = text;
  if (ovreg::ReadRegistrationVersion6Values(p, size, &r.values) && r.values.text) {
    TouchText(r.values.text);
    r.version6Text = r.values.text;
  }
  r.values.text = nullptr;
  r.valid = ovreg::IsValidRegistrationRecord(p, size);
  ovreg::RegistrationView view;
  r.checked = ovreg::CheckRegistrationRecord(p, size, &view);
  if (r.checked) {
    ovreg::RegistrationRequest q;
    for (uint32_t i = 0; ovreg::FindRegistrationRequest(view, i, &q); ++i)
      r.requests.emplace_back(q.request, q.request + q.requestLength);
    r.params.assign(ovreg::kParamsRecordCapacity, 0);
    if (!ovreg::CopyRegistrationParams(view, r.params.data())) r.params.clear();
  }
  return r;
}

bool Same(const Reading& a, const Reading& b) {
  return a.text4 == b.text4 && a.text4Value == b.text4Value && a.values.flag == b.values.flag &&
         memcmp(a.values.values, b.values.values, sizeof a.values.values) == 0 && a.version6Text == b.version6Text &&
         a.valid == b.valid && a.checked == b.checked && a.requests == b.requests && a.params == b.params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* p = copy.empty() ? nullptr : copy.data();
  uint32_t version = 0;
  if (ovreg::CheckRegistrationHeader(p, size, &version)) {
    Reading original = Read(p, size);
    for (uint32_t minimum = 0; minimum <= 8; ++minimum) {
      uint64_t length = ovreg::RaisedRegistrationSize(p, size, minimum);
      if (!length) continue;
      std::vector<uint8_t> raised((size_t)length);
      uint32_t raisedVersion = 0;
      if (!ovreg::RaiseRegistrationRecord(p, size, minimum, raised.data(), length) ||
          !ovreg::CheckRegistrationHeader(raised.data(), length, &raisedVersion) ||
          raisedVersion != (version > minimum ? version : minimum))
        abort();
      // Every request travels; the rest compares at the same version only
      // (a version-1 parameters record reads with its own version word).
      Reading again = Read(raised.data(), length);
      if (again.requests != original.requests || (raisedVersion == version && !Same(original, again))) abort();
    }
  }
  std::vector<uint8_t> params(ovreg::kParamsRecordCapacity, 0);
  memcpy(params.data(), data, size < params.size() ? size : params.size());
  uint32_t minimum = ovreg::ParamsMinimumVersion(params.data());
  if (minimum < 1 || minimum > 7) abort();
  std::vector<uint8_t> target(ovreg::kParamsRecordCapacity, 0);
  ovreg::CopyParamsNewFields(target.data(), params.data());
  if (ovreg::ParamsMinimumVersion(target.data()) > minimum) abort();
  return 0;
}
