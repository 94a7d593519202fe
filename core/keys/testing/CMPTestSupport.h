#ifndef OVSIGN_KEYS_CMPTESTSUPPORT_H
#define OVSIGN_KEYS_CMPTESTSUPPORT_H

// For tests of the operations at the authority's CMP server in a started
// library: the test server of tests/support trusted by the library.

#include <memory>
#include <string>
#include <vector>

#include "CMPTestServer.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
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

// IssueRequests: the server answers a new-certificate exchange of the type
// (1, or 27 for a device) by issuing every certificate request of its
// registration record with `issuer` (or handing `substitute` for each);
// the certificates go into *pIssued and the request into *pReceived (either
// may be null). The vectors and `issuer` must outlive the handler.
inline void IssueRequests(ovtest::CMPTestServer& server, ovtest::CMPTestAuthority* issuer, uint32_t type,
                          std::vector<ovtest::CMPBytes>* pIssued, ovtest::CMPTestRequest* pReceived,
                          const ovtest::CMPBytes* substitute = nullptr) {
  server.SetHandler(type, [issuer, type, substitute, pIssued, pReceived](const ovtest::CMPTestRequest& request) {
    ovtest::CMPTestReply reply;
    reply.type = type;
    reply.level = 1;
    if (pReceived != nullptr)
      *pReceived = request;
    Blob record = {request.data.size(), const_cast<uint8_t*>(request.data.data())};
    SPKIFormats* f = ThePKIFormats();
    Blob container = {0, nullptr};
    if (!f->CreateCAResponse(3, 16384, &container))
      return reply.status = 7, reply;
    for (DWORD i = 0;; ++i) {
      Blob one = {0, nullptr};
      DWORD kind = 0;
      ULONGLONG usage = 0;
      if (!f->GetRegistrationDataRequest(&record, i, &one, nullptr, nullptr, &kind, &usage, nullptr, nullptr))
        break;
      const ovtest::CMPBytes issued =
          substitute ? *substitute : issuer->Issue(ovtest::CMPBytes(one.data, one.data + one.length), "Renewed user");
      Blob cert = {issued.size(), const_cast<uint8_t*>(issued.data())};
      const DWORD mask = kind == 1 && (usage & 16) && !(usage & 1) ? 0x10 : 0x01;
      if (issued.empty() || !f->AddCAResponseCertificate(&container, kind, mask, &cert)) {
        reply.status = 7;
        break;
      }
      if (pIssued != nullptr)
        pIssued->push_back(issued);
    }
    reply.data.assign(container.data, container.data + container.length);
    f->FreeBlob(&container);
    return reply;
  });
}

}  // namespace keytest

#endif
