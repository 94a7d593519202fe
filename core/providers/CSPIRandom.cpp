// CSPI: random sources, the hardware generator and the DSTU 4145 generator
// of algointl.

#include "CSPIInternal.h"

PROVIDER_RANDOM_OPERATIONS(CSPI)

// Random key, IV and salt material of the other families; 14 on failure.
CSPResult CSPI::Draw(AlgorithmParameterSet* pSet, BYTE* pBuffer, DWORD dwLength) {
  return GenerateRandomWithParams(pSet, pBuffer, dwLength) == CSP_OK ? CSP_OK : CSP_NO_RANDOM;
}
