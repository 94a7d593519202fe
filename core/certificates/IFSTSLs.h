#ifndef OVSIGN_CERTIFICATES_IFSTSLS_H
#define OVSIGN_CERTIFICATES_IFSTSLS_H

// IFSTSLs: the interface of the trusted-list file store, declared from
// IFSTSLs.def alone.

#include "documents/TrustedList.h"
#include "formats/ISPKIFormats.h"

class FSTSLItem;

class IFSTSLs {
 public:
#define FSTSLS_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#include "certificates/IFSTSLs.def"
#undef FSTSLS_OP

 protected:
  ~IFSTSLs() = default;
};

#endif
