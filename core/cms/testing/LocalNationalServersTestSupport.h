#ifndef OVSIGN_CMS_LOCALNATIONALSERVERSTESTSUPPORT_H
#define OVSIGN_CMS_LOCALNATIONALSERVERSTESTSUPPORT_H

// For tests: the answers of a national time-stamp server and a national
// OCSP server, made of the library's own objects with a party's key and
// certificate, to be served by a LocalPostServer on 127.0.0.1; and a
// started library with both servers in its settings.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RefHolder.h"
#include "TempFolder.h"
#include "certificates/NetFacade.h"
#include "cms/testing/LocalPostServer.h"
#include "cms/testing/SigningTestSupport.h"
#include "formats/SPKIFormats.h"
#include "frame/OutsideLibraries.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace cmstest {

// NationalTimeStampServer: each query answered with the key and certificate
// of a party; `otherHash` stamps a changed imprint, `replay` answers with
// the first answer again.
struct NationalTimeStampServer {
  Party* pSigner = nullptr;
  bool otherHash = false;
  bool replay = false;
  Bytes first;
  BYTE serial = 0;

  Bytes Answer(const Bytes& query) {
    if (replay && !first.empty())
      return first;
    SPKIFormats* f = ThePKIFormats();
    Blob q = AsBlob(query);
    ov::RefHolder<IPKITimeStampRequest> request;
    if (!f->DecodeTimeStampRequestObject(&q, request.out()) || !request)
      return Bytes();
    if (otherHash) {
      char oid[128];
      BYTE hash[64];
      DWORD length = sizeof hash;
      if (request->GetImprint(oid, sizeof oid, hash, &length) != 0)
        return Bytes();
      hash[0] ^= 0x01;
      request->SetImprint(oid, hash, length);
    }
    SYSTEMTIME now;
    GetSystemTime(&now);
    BYTE tokenSerial[20] = {0x7A, ++serial};
    Blob info = {0, nullptr};
    Blob response = {0, nullptr};
    bool ok = f->BuildTSTInfo(request.get(), &now, tokenSerial, &info) &&
              f->MakeTimeStampResponse(&info, 0, 0, pSigner->key.get(), pSigner->cert.get(), PKI_KEY_NATIONAL, 1, 32,
                                       TRUE, &response);
    f->FreeBlob(&info);
    Bytes out = ok ? Take(response) : Bytes();
    if (first.empty())
      first = out;
    return out;
  }
};

// NationalOCSPServer: every certificate asked about is good, except the one
// with the serial number record `revokedSerial` (empty: none); the response
// carries the request's nonce and is signed by the responder party.
struct NationalOCSPServer {
  Party* pResponder = nullptr;
  Bytes revokedSerial;
  // When the revoked one was revoked (a revocation of no stated reason);
  // none: the time of the answer.
  const SYSTEMTIME* pRevokedAt = nullptr;
  int answered = 0;

  Bytes Answer(const Bytes& query) {
    SPKIFormats* f = ThePKIFormats();
    Blob q = AsBlob(query);
    ov::RefHolder<IPKIOCSPRequest> request;
    uint32_t noncePresent = 0, requestorPresent = 0;
    Blob nonce = {0, nullptr};
    char requestor[2048];
    ULONGLONG count = 0;
    if (!f->DecodeOCSPRequest(&q, request.out()) || !request ||
        !f->GetOCSPRequestInfo(request.get(), &noncePresent, &nonce, &requestorPresent, requestor, &count))
      return Bytes();
    Bytes nonceBytes = nonce.data != nullptr ? Take(nonce) : Bytes();
    Blob n = AsBlob(nonceBytes);
    ov::RefHolder<IPKIOCSPResponse> response;
    if (!f->CreateOCSPResponse(0, noncePresent ? &n : nullptr, response.out()) || !response)
      return Bytes();
    for (ULONGLONG i = 0; i < count; ++i) {
      BYTE serial[20] = {};
      ov::RefHolder<IPKIOCSPSingleRequest> entry;
      if (!f->GetOCSPRequestEntry(request.get(), (DWORD)i, nullptr, nullptr, nullptr, serial, entry.out()))
        return Bytes();
      DWORD status = revokedSerial.size() == 20 && memcmp(serial, revokedSerial.data(), 20) == 0 ? 2 : 0;
      if (!f->AddOCSPSingleResponse(response.get(), entry.get(), 3600, status, nullptr,
                                    status == 2 ? pRevokedAt : nullptr, pRevokedAt != nullptr ? 2 : 0, 0))
        return Bytes();
    }
    Blob out = {0, nullptr};
    if (!f->SignOCSPResponse(response.get(), pResponder->key.get(), pResponder->cert.get(), PKI_KEY_NATIONAL, 0,
                             &out))
      return Bytes();
    ++answered;
    return Take(out);
  }
};

// StartWithNationalParties makes the national parties on M257 in a first
// start of the library over the store folder (CRL checks off), then starts
// it again with the authority and the extra certificates in the store and
// the parties read anew. *pbStarted tells whether the library runs.
inline ::testing::AssertionResult StartWithNationalParties(NationalPki& pki, const ovtest::TempFolder& store,
                                                           const std::vector<std::pair<std::string, Bytes>>& extra,
                                                           bool* pbStarted) {
  if (!filestoretest::UseRealFileStore(true) ||
      !filestoretest::WriteSettings(store.Dir(), {"", 0, 0, 0, 0, 0, 0, 3600}))
    return ::testing::AssertionFailure() << "no file store";
  if (OVInitialize() != 0)
    return ::testing::AssertionFailure() << "the library does not start";
  *pbStarted = true;
  ::testing::AssertionResult made = pki.Make("M257_PB");
  pki.Clear();
  OVFinalize();
  *pbStarted = false;
  if (!made)
    return made;
  store.Write("national.cer", pki.Authority().der);
  for (const auto& file : extra)
    store.Write(file.first, file.second);
  if (OVInitialize() != 0)
    return ::testing::AssertionFailure() << "the library does not start again";
  *pbStarted = true;
  return pki.Reload();
}

// NationalServicesTest: a library started with the national parties
// (StartWithNationalParties) and the real connectors, a national
// time-stamp server answering as the parties' server and a national OCSP
// server answering as an OCSP responder of the authority, both on
// 127.0.0.1 and named in the settings.
class NationalServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cryptotest::RealProvidersPresent())
      GTEST_SKIP() << "no real algobase";
    m_connectors = std::string(OV_LIB_DIR) + "/authlink.dylib";
    m_savedConnectors = TheOutsideLibraries().ConnectorsLibrary.pszFileName;
    TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_connectors.c_str();
    ASSERT_TRUE(StartWithNationalParties(m_pki, m_store, {}, &m_bStarted));
    ASSERT_EQ(NetSetConnectionsTimeout(15), 0u);
    m_tsa.pSigner = &m_pki.TimeStampServer();
    ASSERT_TRUE(m_pki.IssueSigner(spkitest::ExtKeyUsageExt({"1.3.6.1.5.5.7.3.9"}), 8, m_responder));
    m_ocsp.pResponder = &m_responder;
    m_tsaServer = std::make_unique<LocalPostServer>([this](const Bytes& q) { return m_tsa.Answer(q); });
    m_ocspServer = std::make_unique<LocalPostServer>([this](const Bytes& q) { return m_ocsp.Answer(q); });
    ASSERT_FALSE(m_tsaServer->Port().empty());
    ASSERT_FALSE(m_ocspServer->Port().empty());
    SetServices(TRUE, TRUE);
  }
  void TearDown() override {
    m_tsaServer.reset();
    m_ocspServer.reset();
    m_responder.cert.Reset();
    m_responder.key.Reset();
    m_pki.Clear();
    if (m_bStarted)
      filestoretest::StopLibrary();
    if (m_savedConnectors != nullptr)
      TheOutsideLibraries().ConnectorsLibrary.pszFileName = m_savedConnectors;
  }
  // Time stamps and OCSP on or off; bOCSPFirst asks OCSP before the store.
  void SetServices(BOOL bStamps, BOOL bOCSP, BOOL bOCSPFirst = FALSE) {
    SettingsLock lock;
    TSPSettings tsp = {};
    tsp.bGetStamps = bStamps;
    strcpy(tsp.Server.szAddress, "127.0.0.1/tsp");
    strcpy(tsp.Server.szPort, m_tsaServer->Port().c_str());
    OCSPSettings ocsp = {};
    ocsp.bUse = bOCSP;
    ocsp.bBeforeFStore = bOCSPFirst;
    strcpy(ocsp.Server.szAddress, "127.0.0.1/ocsp");
    strcpy(ocsp.Server.szPort, m_ocspServer->Port().c_str());
    ASSERT_TRUE(TheSettingsCaches().pCASettings->SetTSPSettings(&tsp));
    ASSERT_TRUE(TheSettingsCaches().pCASettings->SetOCSPSettings(&ocsp));
    ASSERT_EQ(LoadSettings(TRUE), 0u);
  }
  static void SetOption(const char* name, UINT value) {
    ASSERT_EQ(OVSetRuntimeParameter(name, &value, sizeof value), 0u);
  }
  // The OCSP server answers that the certificate is revoked, since long
  // before any time a test checks at: revoked at the time of the answer,
  // it was still good at a check time a second earlier.
  void Revoke(IPKICertificate* pCertificate) {
    static const SYSTEMTIME kRevokedAt = {2025, 3, 0, 1, 0, 0, 0, 0};
    char issuer[2048];
    BYTE serial[20];
    ASSERT_TRUE(ThePKIFormats()->GetCertificateIssuerAndSerial(pCertificate, issuer, serial, nullptr));
    m_ocsp.revokedSerial.assign(serial, serial + 20);
    m_ocsp.pRevokedAt = &kRevokedAt;
  }

  ovtest::TempFolder m_store{"ovnationalstore_"};
  settingstest::TempSettingsFile m_file{"nationalservices"};
  std::string m_connectors;
  const char* m_savedConnectors = nullptr;
  bool m_bStarted = false;
  NationalPki m_pki;
  Party m_responder;
  NationalTimeStampServer m_tsa;
  NationalOCSPServer m_ocsp;
  std::unique_ptr<LocalPostServer> m_tsaServer, m_ocspServer;
};

}  // namespace cmstest

#endif
