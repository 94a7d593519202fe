// Whether two national key-parameter objects name the same curve, so that
// keys on them can agree: each side is checked by the national provider
// first, then both pairs of provider records must be equal.

#include <cstring>

#include "algobase/Dstu4145Records.h"
#include "formats/SPKIFormatsCms.h"
#include "providers/CSP.h"

using namespace spkicms;

namespace {

struct CurveRecords {
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
};

bool ReadChecked(CSP* pCSP, IPKIKeyParameters* pParameters, CurveRecords& out) {
  PKIDSTU4145Curve curve;
  memset(&curve, 0, sizeof curve);
  return pParameters->GetParameters(&curve, nullptr, nullptr) == 0 &&
         RecordsOfCurve(curve, out.parameters, out.record) != 0 &&
         pCSP->DSTU4145CheckParameters(&out.parameters, &out.record) == CSP_OK;
}

}  // namespace

BOOL SPKIFormats::CompareKeyParameters(IPKIKeyParameters* pFirst, IPKIKeyParameters* pSecond) {
  if (!pFirst || !pSecond || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    CurveRecords a, b;
    if (!ReadChecked(m_pCSP, pFirst, a) || !ReadChecked(m_pCSP, pSecond, b)) return FALSE;
    return memcmp(&a.parameters, &b.parameters, sizeof a.parameters) == 0 &&
           memcmp(&a.record, &b.record, sizeof a.record) == 0;
  });
}
