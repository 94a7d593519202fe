// OVResetPrivateKey ends the implicit stream operation too; the key layer
// sits below the streams, so the streams' reset is handed to it here, where
// both are in reach.

#include "cms/CryptoOperationsStartup.h"
#include "keys/CurrentPrivateKey.h"

namespace {

[[maybe_unused]] const bool s_bBound = (SetImplicitOperationsReset(&ResetImplicitOperations), true);

}  // namespace
