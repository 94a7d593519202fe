// A question to the national provider about key parameters: key generation
// with zeroed records, the question's code in the companion record and no
// key outputs. The codes are the provider's own.

#include <cstring>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "providers/AlgorithmParametersBinding.h"

BOOL SPKIFormats::QueryNationalKeyParameters(IPKIPrivateKey* /*pKey*/, DWORD dwKeyAgreement, DWORD dwQuery) {
  if (!m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DSTU4145Parameters parameters;
    DSTU4145ParametersRecord record;
    memset(&parameters, 0, sizeof parameters);
    memset(&record, 0, sizeof record);
    record.Value = dwQuery;
    // The formats library's key objects carry no parameter set of their
    // own, so the binding takes the provider's default set for any key.
    AlgorithmParametersBinding binding;
    AlgorithmParametersBinding::BindCSP(&binding, m_pCSP, nullptr, 1, 0);
    CSPResult r = dwKeyAgreement ? binding.GenerateKeyAgreementKeys(&parameters, &record, nullptr, nullptr)
                                 : binding.GenerateKeys(&parameters, &record, nullptr, nullptr);
    return r == CSP_OK;
  });
}
