#pragma once
// National keys of certificates and requests read in the dense form.

#include "KeyInfo.h"

namespace asn {

// PKI_E_LONG_FORM when the key's curve is written out in a form the fixed
// curve record cannot hold but the dense record can; PKI_OK otherwise (the
// plain read then reports what it finds).
DWORD CheckPlainNationalForm(const PublicKeyInfo& info);
// The dense public key (little-endian, in a library blob) and, when asked
// for, a new public-value object of its curve's dense record: from the
// written-out parameters of the little-endian family, else from the curve
// the fixed record holds (named curves, the big-endian family).
DWORD DensePublicKeyOf(const PublicKeyInfo& info, PKIBlob* key, IPKIPublicValue** parameters);

}  // namespace asn
