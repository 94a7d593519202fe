#ifndef OVSIGN_FORMATS_SPKIFORMATSSIGNINGSUPPORT_H
#define OVSIGN_FORMATS_SPKIFORMATSSIGNINGSUPPORT_H

// For tests that sign and verify through SPKIFormats: both real provider
// facades, the real asnforms holding them, and private-key objects loaded
// from PKCS #8 keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OpenSSLFolder.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

namespace spkisigning {

using Bytes = std::vector<uint8_t>;

inline Blob AsBlob(const Bytes& b) { return Blob{b.size(), const_cast<BYTE*>(b.data())}; }

// Providers, asnforms and SPKIFormats, brought up in the library's order.
class SigningEnvironment {
 public:
  bool Start(std::string* pWhy) {
    if (m_csp.Initialize() != 0 || m_csp.InitializePRNGEx(0, nullptr, nullptr, nullptr) != 0)
      return Fail(pWhy, "national providers");
    if (m_cspi.Initialize() != 0 || m_cspi.InitializePRNG(nullptr, nullptr, nullptr) != 0)
      return Fail(pWhy, "international providers");
    m_hLib = LoadLibrary("asnforms.dylib");
    if (!m_hLib) return Fail(pWhy, "asnforms not built");
    auto init = (PKIInitializeProc)GetProcAddress(m_hLib, "PKIInitialize");
    auto get = (PKIGetInterfaceProc)GetProcAddress(m_hLib, "PKIGetInterface");
    m_final = (PKIFinalizeProc)GetProcAddress(m_hLib, "PKIFinalize");
    if (!init || !get || !m_final || init() != 0 || get(&m_pLibrary) != 0) return Fail(pWhy, "asnforms interface");
    if (m_pLibrary->SetCSP(&m_csp) != 0 || m_pLibrary->SetCSPI(&m_cspi) != 0) return Fail(pWhy, "provider hand-over");
    m_pFormats = new SPKIFormats(&m_csp, &m_cspi, m_pLibrary);
    return true;
  }
  ~SigningEnvironment() {
    delete m_pFormats;
    if (m_pLibrary) {
      m_pLibrary->SetCSP(nullptr);
      m_pLibrary->SetCSPI(nullptr);
      m_pLibrary->Release();
    }
    if (m_final) m_final();
    if (m_hLib) FreeLibrary(m_hLib);
  }
  SPKIFormats* Formats() const { return m_pFormats; }
  IPKIFormatsLibrary* Library() const { return m_pLibrary; }
  CSP* NationalProvider() { return &m_csp; }
  CSPI* InternationalProvider() { return &m_cspi; }

  IPKICertificate* Certificate(const Bytes& der) {
    Blob b = AsBlob(der);
    IPKICertificate* cert = nullptr;
    return m_pFormats->DecodeCertificate(&b, &cert) ? cert : nullptr;
  }
  // A private-key object holding an RSA or ECDSA key from its PKCS #8 encoding.
  IPKIPrivateKey* PrivateKeyInfo(const Bytes& pkcs8) {
    IPKIPrivateKey* key = nullptr;
    if (m_pLibrary->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY, (void**)&key) != 0 || !key)
      return nullptr;
    Blob b = AsBlob(pkcs8);
    if (key->LoadPrivateKeyInfo(&b) != 0) {
      key->Release();
      return nullptr;
    }
    return key;
  }
  Bytes Take(Blob& b) {
    Bytes out(b.data, b.data + b.length);
    m_pFormats->FreeBlob(&b);
    return out;
  }
  // An enveloped data object read from its encoding, and the encoding of
  // one; a failure fails the test.
  PKIRef<IPKIEnvelopedData> DecodedEnvelope(const Bytes& der) {
    PKIRef<IPKIEnvelopedData> ed;
    Blob in = AsBlob(der);
    EXPECT_TRUE(m_pFormats->DecodeEnvelopedData(&in, ed.out()));
    return ed;
  }
  Bytes EncodedEnvelope(IPKIEnvelopedData* ed) {
    Blob out = {0, nullptr};
    EXPECT_TRUE(m_pFormats->EncodeEnvelopedData(ed, &out));
    return Take(out);
  }

 private:
  static bool Fail(std::string* pWhy, const char* what) {
    if (pWhy) *pWhy = what;
    return false;
  }
  CSP m_csp;
  CSPI m_cspi;
  HMODULE m_hLib = nullptr;
  PKIFinalizeProc m_final = nullptr;
  IPKIFormatsLibrary* m_pLibrary = nullptr;
  SPKIFormats* m_pFormats = nullptr;
};

// A per-process folder for the openssl command line; only it is ever removed.
class OpenSSLFolder : public ovtest::OpenSSLFolder {
 public:
  OpenSSLFolder() : ovtest::OpenSSLFolder("ovspki") {}
};

using ovtest::MakeOpenSSLSigners;

}  // namespace spkisigning

#endif
