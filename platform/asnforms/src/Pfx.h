#pragma once
// Key containers (interfaces/KeyContainers.def): PFX (PKCS #12, class PKI_CLASS_PFX).

#include "Object.h"

namespace asn {

DWORD CreatePfx(DWORD iid, void** out);
// The system's own key container (class PKI_CLASS_KEY_CONTAINER, NationalContainer.cpp).
DWORD CreateNationalContainer(DWORD iid, void** out);

}  // namespace asn
