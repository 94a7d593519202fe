#ifndef OVSIGN_CERTIFICATES_IFSCRLS_H
#define OVSIGN_CERTIFICATES_IFSCRLS_H

// IFSCRLs: the interface of the CRL file store, declared from IFSCRLs.def
// alone (the dialog library calls it by position).

#include "formats/ISPKIFormats.h"

// An entry of the store, opaque to callers; valid until it is deleted,
// replaced, its file vanishes or the store is closed.
struct FSCRLEntry;

class IFSCRLs {
 public:
#define FSCRLS_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#include "certificates/stores/IFSCRLs.def"
#undef FSCRLS_OP

 protected:
  ~IFSCRLs() = default;
};

#endif
