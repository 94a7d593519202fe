#ifndef OVSIGN_FORMATS_ISPKIFORMATS_H
#define OVSIGN_FORMATS_ISPKIFORMATS_H

// ISPKIFormats: the interface of the PKI formats adapter. Its order is an
// outside interface (the dialog library calls it by position), so it is
// declared from ISPKIFormats.def alone. Every operation returns 1 for
// success and 0 for failure unless its comment in SPKIFormats.h says
// otherwise; none lets an exception out.

#include <stdint.h>

#include "asnforms/PKIFormats.h"
#include "winport.h"

class CSP;
class CSPI;
struct OrvelSignInfo;
struct OrvelOwnerInfo;
struct AlgorithmParametersBinding;
struct PrivateKeyAgreementRecord;
struct PublicKeyAgreementRecord;
struct RecipientRecord;
struct TimeStampImprint;
struct CoupleRequestParameters;
struct DSTU4145Parameters;
struct DSTU4145ParametersRecord;

// A length and bytes. Blobs made by SPKIFormats are released only by
// SPKIFormats::FreeBlob: they may come from the formats library's allocator.
using Blob = PKIBlob;

class ISPKIFormats {
 public:
#define SPKI_OP(position, Ret, Name, Params, Source) virtual Ret Name Params = 0;
#define SPKI_PENDING(position, Name) \
  virtual BOOL Name() { return FALSE; }
#define SPKI_RESERVED(position) \
  virtual BOOL Reserved##position() { return FALSE; }
#include "formats/ISPKIFormats.def"
#undef SPKI_OP
#undef SPKI_PENDING
#undef SPKI_RESERVED

 protected:
  // Deleted as the plain object it is, never through the interface.
  ~ISPKIFormats() = default;
};

#endif
