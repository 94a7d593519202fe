// The COSE exports verify against the library's file store; the document
// layer and the certificate layer that holds it meet here, where both are
// in reach.

// ov: own unit (file-local names shared with other files)
#include "certificates/CertificateCheck.h"
#include "certificates/stores/FileStoreStartup.h"
#include "documents/COSEEnvironment.h"
#include "ovsign.h"

namespace {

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
  env.FindCertificateByKeyID = FindByKeyID;
  env.CheckCertificate = CheckSigner;
  return true;
}();

}  // namespace
