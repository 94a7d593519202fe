#ifndef OVSIGN_CERTIFICATES_IFSCERTIFICATES_H
#define OVSIGN_CERTIFICATES_IFSCERTIFICATES_H

// The certificate store's interface: its operations sit in the fixed order of
// IFSCertificates.def, the destructor after them. Entries are opaque handles,
// valid until the entry is deleted, its file vanishes or the store closes.

#include "asnforms/PKIFormats.h"
#include "formats/ISPKIFormats.h"
#include "winport.h"

struct FSCertificateEntry;

class IFSCertificates {
 public:
#define FSC_OP(position, ret, name, params) virtual ret name params = 0;
#include "certificates/stores/IFSCertificates.def"
#undef FSC_OP
  virtual ~IFSCertificates() = default;
};

#endif
