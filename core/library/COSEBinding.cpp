// The COSE exports sign with the library's current key and verify against
// its file store; the document layer and the layers that hold those meet
// here, where all are in reach.

// ov: own unit (file-local names shared with other files)
#include "certificates/CertificateCheck.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/signing/SigningExportFrame.h"
#include "documents/COSEEnvironment.h"
#include "ovsign.h"

namespace {

// The signing exports' view of the current key, whoever put it in place.
HeldKey CurrentKey() { return TheSigningKeyEnvironment().HoldCurrentKey(); }

DWORD CurrentKeyUsable(const HeldKey& key) { return TheSigningKeyEnvironment().CheckPrivateKeyUsable(key); }

DWORD FindByKeyID(const BYTE* pKeyID, size_t cbKeyID, IPKICertificate** ppCertificate) {
  const Blob value = {static_cast<DWORD>(cbKeyID), const_cast<BYTE*>(pKeyID)};
  return FindOnlyCertificateByHash(256, &value, ppCertificate);
}

DWORD CheckSigner(IPKICertificate* pCertificate) {
  IPKICertificate* pChecked = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

[[maybe_unused]] const bool s_bBound = [] {
  COSEEnvironment& env = TheCOSEEnvironment();
  env.HoldCurrentKey = CurrentKey;
  env.CheckPrivateKeyUsable = CurrentKeyUsable;
  env.FindCertificateByKeyID = FindByKeyID;
  env.CheckCertificate = CheckSigner;
  return true;
}();

}  // namespace
