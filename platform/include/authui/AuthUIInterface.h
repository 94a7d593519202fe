#ifndef AUTHUI_AUTHUIINTERFACE_H
#define AUTHUI_AUTHUIINTERFACE_H

// The dialog interface of authui as ovsign calls it; the library's object
// derives from it. Operation 0 releases the object; the dialog operations
// follow in the library's own order.
class IAuthUI {
 public:
  virtual void Release() = 0;

 protected:
  ~IAuthUI() = default;
};

#endif
