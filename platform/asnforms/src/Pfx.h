#pragma once
// PFX (PKCS #12) key containers (class PKI_CLASS_PFX, interfaces/KeyContainers.def).

#include "Object.h"

namespace asn {

DWORD CreatePfx(DWORD iid, void** out);

}  // namespace asn
