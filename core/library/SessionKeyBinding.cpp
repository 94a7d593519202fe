// ov: own unit (file-local names shared with other files)
// A session holds a reference on its key; the key layer's release closes the
// key's device with the last one. The two meet here, where both are in reach.

#include "cms/sessions/SessionState.h"
#include "keys/PrivateKeyOpening.h"

namespace {

[[maybe_unused]] const bool s_bBound = [] {
  TheSessionKeyEnvironment().ReleasePrivateKey = ReleasePrivateKey;
  return true;
}();

}  // namespace
