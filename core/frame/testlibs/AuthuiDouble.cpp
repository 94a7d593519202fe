// Double of authui: its dialog object records its release.
#include "DoubleLog.h"
#include "authui/AuthUIInterface.h"

DOUBLE_LIBRARY("authui")

namespace {

class AuthUIDouble final : public IAuthUI {
 public:
  void Release() override { DoubleRecord("AuthUI::Release"); }
};

AuthUIDouble s_AuthUI;

} // namespace

DOUBLE_EXPORT int AUTHUIGetInterface(void** ppInterface) {
  DoubleRecord("AUTHUIGetInterface");
  if (DoubleFails("AUTHUIGetInterface"))
    return 0;
  *ppInterface = static_cast<IAuthUI*>(&s_AuthUI);
  return 1;
}
