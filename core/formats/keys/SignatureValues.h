#ifndef OVSIGN_FORMATS_SIGNATUREVALUES_H
#define OVSIGN_FORMATS_SIGNATUREVALUES_H

// Limits of the signature values over data (SPKIFormats::SignDataValue and
// its twins): an RSA value's decoder writes at most kRSAValueMax bytes, a national
// value's at most spkicms::kNationalSignatureMax (152).

#include "algointl/IntlRecords.h"
#include "asnforms/PKIFormats.h"

namespace spkisigvalue {

// An RSA value: as long as the largest modulus the provider takes.
constexpr DWORD kRSAValueMax = INTL_RSA_MAX_MODULUS_BITS / 8;
// Room for an ECDSA private key of every curve the provider holds.
constexpr DWORD kECDSAKeyValueMax = 96;

}  // namespace spkisigvalue

#endif
