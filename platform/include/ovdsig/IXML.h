#ifndef OVDSIG_IXML_H
#define OVDSIG_IXML_H

// IXML: what ovsign asks of ovdsig, by position (IXML.def). Both libraries
// compile this one declaration. The object lives as long as the library:
// it has no destructor in its table and is never deleted.

#include "ovdsig/XMLProviders.h"

class IXML {
 public:
  static constexpr DWORD kVersion = 35;
#define IXML_OP(position, Ret, Method, Params) virtual Ret Method Params = 0;
#include "ovdsig/IXML.def"
#undef IXML_OP

 protected:
  ~IXML() = default;
};

// XMLGetInterface, ovdsig's only export: writes the process's IXML object
// to *ppXML when ppXML is given, making it on the first call; always 1.
typedef DWORD (*XMLGetInterfaceProc)(void** ppXML);

#endif
