// The dialog library as far as loading, initialising and finalising go.
#include "authui/AuthUIInterface.h"
#include "winport.h"

namespace {

class AuthUI final : public IAuthUI {
 public:
  void Release() override {}
};

AuthUI s_AuthUI;

} // namespace

// AUTHUIGetInterface writes the library's one dialog object; nonzero on
// success.
OV_EXPORT int AUTHUIGetInterface(void** ppInterface) {
  if (ppInterface == nullptr)
    return 0;
  *ppInterface = static_cast<IAuthUI*>(&s_AuthUI);
  return 1;
}

// PEMGUIGetInterface and DGUIGetInterface: no such dialogs here.
OV_EXPORT int PEMGUIGetInterface(void** ppInterface) {
  if (ppInterface != nullptr)
    *ppInterface = nullptr;
  return 0;
}

OV_EXPORT int DGUIGetInterface(void** ppInterface) {
  if (ppInterface != nullptr)
    *ppInterface = nullptr;
  return 0;
}
