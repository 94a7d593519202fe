#ifndef OVSIGN_CERTIFICATES_IFSTSLS_H
#define OVSIGN_CERTIFICATES_IFSTSLS_H

// IFSTSLs: the interface of the trusted-list file store, declared from
// IFSTSLs.def alone.

#include "formats/ISPKIFormats.h"
#include "trustedlists/TrustedList.h"

class FSTSLItem;

class IFSTSLs {
 public:
#define FSTSLS_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#include "certificates/stores/IFSTSLs.def"
#undef FSTSLS_OP

 protected:
  ~IFSTSLs() = default;
};

#endif
