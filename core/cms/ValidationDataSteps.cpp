#include "cms/ValidationDataSteps.h"

#include "cms/SignedDataBuilder.h"
#include "ovsign.h"

// The validation data itself is not built yet: a level that asks for it is
// refused rather than signed without it.
DWORD AddSignedDataRevocationData(IPKISignedData*, IPKICertificate*, ULONGLONG qwSignLevel, ULONGLONG, DWORD) {
  return EffectiveSignLevel(qwSignLevel) < SIGN_LEVEL_VALUES ? 0 : OV_ERROR_NOT_SUPPORTED;
}

DWORD AddSignedDataCertificateData(IPKISignedData*, IPKICertificate*, ULONGLONG qwSignLevel, ULONGLONG, DWORD) {
  return EffectiveSignLevel(qwSignLevel) < SIGN_LEVEL_CERTIFICATE_REFS ? 0 : OV_ERROR_NOT_SUPPORTED;
}
