// Whether two national key-parameter objects name the same curve, so that
// keys on them can agree: each side is checked by the national provider
// first, then both pairs of provider records, and the dense records of
// curves the fixed records cannot hold, must be equal.

#include <cstring>
#include <vector>

#include "algobase/Dstu4145Records.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/KeyParts.h"
#include "providers/CSP.h"

using namespace spkicms;

namespace {

struct CurveRecords {
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  std::vector<BYTE> dense;
};

// 1 read and accepted, 0 refused, 2 held in the dense form only.
int ReadChecked(CSP* pCSP, IPKIKeyParameters* pParameters, CurveRecords& out) {
  PKIDSTU4145Curve curve;
  memset(&curve, 0, sizeof curve);
  memset(&out.parameters, 0, sizeof out.parameters);
  memset(&out.record, 0, sizeof out.record);
  DWORD r = pParameters->GetParameters(&curve, nullptr, nullptr);
  if (r == PKI_E_LONG_FORM) return 2;
  return r == 0 && RecordsOfCurve(curve, out.parameters, out.record) != 0 &&
         pCSP->DSTU4145CheckParameters(&out.parameters, &out.record) == CSP_OK;
}

bool ReadDense(SPKIFormats& formats, CSP* pCSP, IPKIKeyParameters* pParameters, CurveRecords& out) {
  Blob b = {0, nullptr};
  if (!formats.GetKeyObjectPublicValue(pParameters, &b)) return false;
  out.dense.assign(b.data, b.data + b.length);
  formats.FreeBlob(&b);
  return !out.dense.empty() &&
         pCSP->DSTU4145CheckDenseParameters(out.dense.data(), (DWORD)out.dense.size()) == CSP_OK;
}

}  // namespace

BOOL SPKIFormats::CompareKeyParameters(IPKIKeyParameters* pFirst, IPKIKeyParameters* pSecond) {
  if (!pFirst || !pSecond || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    CurveRecords a, b;
    for (auto side : {std::make_pair(pFirst, &a), std::make_pair(pSecond, &b)}) {
      int read = ReadChecked(m_pCSP, side.first, *side.second);
      if (read == 0) return FALSE;
      if (read == 2 && (!QueryNationalKeyParameters(nullptr, 0, spkikeys::kQueryDenseNumbers) ||
                        !ReadDense(*this, m_pCSP, side.first, *side.second)))
        return FALSE;
    }
    return memcmp(&a.parameters, &b.parameters, sizeof a.parameters) == 0 &&
           memcmp(&a.record, &b.record, sizeof a.record) == 0 && a.dense == b.dense;
  });
}
