#ifndef OVSIGN_FORMATS_SPKIFORMATSCURVERECORDS_H
#define OVSIGN_FORMATS_SPKIFORMATSCURVERECORDS_H

// For tests: a polynomial-basis curve of the vector file in the national
// provider's parameter records.

#include <cstring>
#include <string>

#include "Dstu4145CurveRecord.h"
#include "Dstu4145Curves.h"
#include "algobase/Dstu4145Records.h"

namespace spkicurves {

struct Curve {
  DSTU4145Parameters parameters;
  DSTU4145ParametersRecord record;
  DWORD keyBytes = 0;
};

// All zero (keyBytes 0) when the vector file lacks the curve.
inline Curve CurveNamed(const std::string& name) {
  Curve c;
  memset(&c.parameters, 0, sizeof c.parameters);
  memset(&c.record, 0, sizeof c.record);
  const ovtest::Dstu4145CurveRecord* rec = ovtest::Dstu4145CurveNamed(name);
  if (!rec) return c;
  c.parameters.M = rec->m;
  c.parameters.A = rec->a;
  for (int i = 0; i < 3; ++i) c.parameters.K[i] = rec->k[i];
  ovtest::WordsOf(rec->b, c.parameters.B, DSTU4145_MAX_WORDS);
  ovtest::WordsOf(rec->n, c.record.N, DSTU4145_MAX_WORDS);
  ovtest::WordsOf(rec->pCompressed, c.record.BasePoint, DSTU4145_MAX_WORDS);
  c.record.Value = rec->NBits();
  c.keyBytes = (DWORD)(2 * ((c.record.Value + 15) / 16));
  return c;
}

}  // namespace spkicurves

#endif
