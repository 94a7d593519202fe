#ifndef OVSIGN_KEYS_CMPTESTSUPPORT_H
#define OVSIGN_KEYS_CMPTESTSUPPORT_H

// For tests of the operations at the authority's CMP server in a started
// library: the test server of tests/support trusted by the library.

#include <memory>
#include <string>

#include "CMPTestServer.h"
#include "formats/FormatsStartup.h"
#include "ovsign.h"

namespace keytest {

// StartTrustedCMPServer: a new authority of the kind with its CMP server on
// 127.0.0.1; the authority's certificate and CRL and the server's
// certificate are saved in the store and the server is named in the CMP
// settings. False with the reason.
inline bool StartTrustedCMPServer(ovtest::CMPTestKeyKind kind, const char* pszDNS,
                                  std::unique_ptr<ovtest::CMPTestAuthority>* pAuthority,
                                  std::unique_ptr<ovtest::CMPTestServer>* pServer, std::string* pWhy) {
  *pAuthority = ovtest::CMPTestAuthority::Make(kind, ThePKIFormats(), pszDNS, pWhy);
  if (!*pAuthority)
    return false;
  ovtest::CMPTestAuthority& a = **pAuthority;
  *pServer = std::make_unique<ovtest::CMPTestServer>(pAuthority->get());
  const ovtest::CMPBytes crl = a.CRL();
  const bool ok = !(*pServer)->Port().empty() &&
                  OVSaveCertificate(a.CACertificate().data(), DWORD(a.CACertificate().size())) == 0 &&
                  OVSaveCertificate(a.ServerCertificate().data(), DWORD(a.ServerCertificate().size())) == 0 &&
                  OVSaveCRL(TRUE, crl.data(), DWORD(crl.size())) == 0 &&
                  OVSetCMPSettings(TRUE, "127.0.0.1", (*pServer)->Port().c_str(), "CMP") == 0;
  if (!ok)
    *pWhy = "the test CMP server could not be set up";
  return ok;
}

}  // namespace keytest

#endif
