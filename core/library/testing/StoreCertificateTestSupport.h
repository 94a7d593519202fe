#ifndef OVSIGN_LIBRARY_STORECERTIFICATETESTSUPPORT_H
#define OVSIGN_LIBRARY_STORECERTIFICATETESTSUPPORT_H

// For tests of a started library over certificate files: a certificate
// object of DER bytes, the key identifier the library gives it, and whether
// the file store holds it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace storetest {

// A new certificate object of the bytes (the caller releases it).
inline IPKICertificate* DecodeCertificate(const std::vector<uint8_t>& der) {
  Blob b = {DWORD(der.size()), const_cast<uint8_t*>(der.data())};
  IPKICertificate* p = nullptr;
  EXPECT_TRUE(ThePKIFormats()->DecodeCertificate(&b, &p));
  return p;
}

// The 32-byte key identifier the library gives the certificate.
inline std::vector<BYTE> KeyID(const std::vector<uint8_t>& der) {
  std::vector<BYTE> id(32);
  IPKICertificate* p = DecodeCertificate(der);
  char subject[2048] = "";
  EXPECT_TRUE(ThePKIFormats()->GetCertificateSubjectInfo(p, subject, id.data(), nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr));
  if (p != nullptr)
    p->Release();
  return id;
}

// Whether the file store holds a certificate of the same issuer and serial.
inline bool Held(const std::vector<uint8_t>& der) {
  IPKICertificate* p = DecodeCertificate(der);
  char issuer[2048] = "";
  BYTE serial[20] = {};
  EXPECT_TRUE(ThePKIFormats()->GetCertificateIssuerAndSerial(p, issuer, serial, nullptr));
  if (p != nullptr)
    p->Release();
  FSCertificateEntry* pEntry = nullptr;
  return TheStoreCertificates()->FindByIssuerAndSerial(issuer, serial, &pEntry) == 0;
}

// A certificates-only bundle (ContentInfo of SignedData) of the
// certificates, as the CMP server sends them; empty on failure.
inline std::vector<uint8_t> Bundle(const std::vector<std::vector<uint8_t>>& certificates) {
  SPKIFormats* f = ThePKIFormats();
  PKIRef<IPKISignedData> bundle;
  if (!f->CreateEmptySignedData(bundle.out()))
    return {};
  for (const std::vector<uint8_t>& der : certificates) {
    Blob b = {der.size(), const_cast<uint8_t*>(der.data())};
    if (!f->AddCertificateToSignedData(bundle.get(), &b))
      return {};
  }
  Blob encoded = {0, nullptr};
  if (!f->EncodeSignedDataAsContentInfo(bundle.get(), &encoded))
    return {};
  std::vector<uint8_t> out(encoded.data, encoded.data + encoded.length);
  f->FreeBlob(&encoded);
  return out;
}

}  // namespace storetest

#endif
