#ifndef AUTHUI_AUTHUIINTERFACE_H
#define AUTHUI_AUTHUIINTERFACE_H

// The dialog interface of authui as ovsign calls it, by position
// (AuthUIInterface.def); the library's object derives from it.

#include "authui/CertificateCheckRequest.h"
#include "authui/GUIParameterBlock.h"
#include "authui/KeyMediaSelection.h"
#include "winport.h"

class IAuthUI {
 public:
#define AUTHUI_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#define AUTHUI_PENDING(position, Name) \
  virtual int Name() { return 0; }
#define AUTHUI_RESERVED(position) \
  virtual int Reserved##position() { return 0; }
#include "authui/AuthUIInterface.def"
#undef AUTHUI_OP
#undef AUTHUI_PENDING
#undef AUTHUI_RESERVED

 protected:
  ~IAuthUI() = default;
};

#endif
