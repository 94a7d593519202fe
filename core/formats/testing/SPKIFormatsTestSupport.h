/*
 * Builds X.509 certificates as DER bytes and runs the adapter over the real format library, so
 * tests can decode exactly the fields they choose. Small helpers make names, extensions and key
 * records, and the certificate builders nest them into a signed structure whose key and signature
 * bytes are filler. The fixture loads the library and creates the adapter before each test.
 * Certificates decoded through the fixture belong to it and are released before the adapter and
 * the library go away.
 */
#ifndef OVSIGN_FORMATS_SPKIFORMATSTESTSUPPORT_H
#define OVSIGN_FORMATS_SPKIFORMATSTESTSUPPORT_H

// For the adapter's tests: the real asnforms loaded by name, and certificates
// assembled from DER pieces (their signatures are not looked at).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DerBuilder.h"
#include "formats/SPKIFormats.h"

namespace spkitest {

using Bytes = std::vector<uint8_t>;

using ovtest::Bits;
using ovtest::Boolean;
using ovtest::Cat;
using ovtest::Ia5;
using ovtest::Int;
using ovtest::Octets;
using ovtest::Oid;
using ovtest::Printable;
using ovtest::Seq;
using ovtest::Str;
using ovtest::Tlv;
using ovtest::Utf8;

// The SET around the pair makes it a relative name of a single attribute, the element Name
// expects.
inline Bytes Attribute(const std::string& oid, const Bytes& value) { return Tlv(0x31, Seq({Oid(oid), value})); }
inline Bytes Name(std::initializer_list<Bytes> rdns) { return Seq(rdns); }
inline Bytes Ext(const std::string& oid, const Bytes& value, bool critical = false) {
  // DER omits a field that has its default value, so a non-critical extension carries no FALSE.
  return critical ? Seq({Oid(oid), Boolean(true), Octets(value)}) : Seq({Oid(oid), Octets(value)});
}

// Key usage bits in the library's numbering (0x01 digital signature ...).
inline Bytes KeyUsageExt(unsigned bits) {
  uint8_t b = 0;
  // DER numbers bits from the top of the byte, so bit i moves to 0x80 >> i. For bits = 0x06 the
  // byte is 0x60, with 5 unused bits. Bits above 0x80 are ignored.
  for (int i = 0; i < 8; ++i)
    if (bits & (1u << i)) b |= (uint8_t)(0x80 >> i);
  int unused = 0;
  // Zero must leave here, since the loop below looks for a set bit and would not find one.
  if (!b) return Ext("2.5.29.15", Bits({}, 0), true);
  while (!(b & (1 << unused))) ++unused;
  return Ext("2.5.29.15", Bits({b}, unused), true);
}
inline Bytes ExtKeyUsageExt(const std::vector<std::string>& oids) {
  Bytes c;
  for (const auto& o : oids) {
    Bytes e = Oid(o);
    c.insert(c.end(), e.begin(), e.end());
  }
  return Ext("2.5.29.37", Tlv(0x30, c));
}
// CA false is the default in DER, so it is written as an empty sequence.
inline Bytes BasicConstraintsExt(bool ca) { return Ext("2.5.29.19", ca ? Seq({Boolean(true)}) : Seq({}), true); }

enum KeyKind { kNational = 1, kRSA = 2, kECDSA = 4 };

inline Bytes PublicKeyInfo(KeyKind kind) {
  if (kind == kNational) {
    // Named curve M257 with the standard S-box implied; a 33-byte compressed key.
    Bytes key(33, 0x5A);
    // The national key is an OCTET STRING inside the BIT STRING, unlike the RSA and ECDSA keys
    // below.
    return Seq({Seq({Oid("1.2.804.2.1.1.1.1.3.1.1"), Seq({Oid("1.2.804.2.1.1.1.1.3.1.1.2.6")})}),
                Bits(Octets(key))});
  }
  if (kind == kRSA) {
    Bytes modulus(129, 0xC3);
    // 0xC3 has its top bit set, so without this zero byte the INTEGER would be negative. The
    // modulus proper is 128 bytes, or 1024 bits.
    modulus[0] = 0;
    Bytes rsaKey = Seq({Tlv(0x02, modulus), Int(65537)});
    return Seq({Seq({Oid("1.2.840.113549.1.1.1"), Tlv(0x05, {})}), Bits(rsaKey)});
  }
  Bytes point(65, 0x11);
  // 0x04 marks an uncompressed point: one byte and two 32-byte coordinates make the 65.
  point[0] = 0x04;
  return Seq({Seq({Oid("1.2.840.10045.2.1"), Oid("1.2.840.10045.3.1.7")}), Bits(point)});
}

inline Bytes SignatureAlgorithm(KeyKind kind) {
  if (kind == kNational) return Seq({Oid("1.2.804.2.1.1.1.1.3.1.1")});
  // RSA algorithms carry an explicit NULL as parameters; the other two kinds leave them out.
  if (kind == kRSA) return Seq({Oid("1.2.840.113549.1.1.11"), Tlv(0x05, {})});
  return Seq({Oid("1.2.840.10045.4.3.2")});
}

inline Bytes DefaultSubject() {
  return Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.10", Utf8("Test Org")),
               Attribute("2.5.4.3", Utf8("Test Subject"))});
}

// UTCTime has two-digit years, and those below 50 mean 20xx, so this runs from 2024 to the end of
// 2034.
inline Bytes DefaultValidity() { return Seq({Tlv(0x17, Str("240101000000Z")), Tlv(0x17, Str("341231235959Z"))}); }

// A version 3 certificate with the given extensions (each from Ext).
inline Bytes Certificate(KeyKind kind, const std::vector<Bytes>& extensions, const Bytes& subject = DefaultSubject(),
                         const Bytes& serial = Int(0x1234), const Bytes& validity = DefaultValidity()) {
  Bytes exts;
  for (const auto& e : extensions) exts.insert(exts.end(), e.begin(), e.end());
  Bytes issuer = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8("Test CA"))});
  std::vector<Bytes> tbsParts = {Tlv(0xA0, Int(2)), serial, SignatureAlgorithm(kind), issuer, validity, subject,
                                 PublicKeyInfo(kind)};
  // The extensions field may not be an empty list, so with no extensions the whole [3] field is
  // left out.
  if (!extensions.empty()) tbsParts.push_back(Tlv(0xA3, Tlv(0x30, exts)));
  Bytes tbsContent;
  for (const auto& p : tbsParts) tbsContent.insert(tbsContent.end(), p.begin(), p.end());
  // An ECDSA signature is a sequence of two integers, so it needs that shape to be well-formed;
  // the other kinds take plain bytes.
  Bytes sig = kind == kECDSA ? Seq({Int(1), Int(2)}) : Bytes(64, 0x77);
  return Seq({Tlv(0x30, tbsContent), SignatureAlgorithm(kind), Bits(sig)});
}

// The signature algorithms of national keys over GOST 34.311 and DSTU 7564.
const char* const kWithGOST34311 = "1.2.804.2.1.1.1.1.3.1.1";
const char* const kWithDSTU7564 = "1.2.804.2.1.1.1.1.3.6.1";

// A national certificate on curve M257 whose key parameters carry the
// S-box `dke` (none when empty), signed with `signature`.
inline Bytes NationalCertificateWithSBox(const Bytes& dke, const char* signature = kWithGOST34311) {
  Bytes curve = Oid("1.2.804.2.1.1.1.1.3.1.1.2.6");
  Bytes parameters = dke.empty() ? Seq({curve}) : Seq({curve, Octets(dke)});
  Bytes keyInfo = Seq({Seq({Oid("1.2.804.2.1.1.1.1.3.1.1"), parameters}), Bits(Octets(Bytes(33, 0x5A)))});
  Bytes issuer = Name({Attribute("2.5.4.6", Printable("UA")), Attribute("2.5.4.3", Utf8("Test CA"))});
  // The signature algorithm varies on its own; the key's algorithm above stays the same whichever
  // is passed.
  Bytes algorithm = Seq({Oid(signature)});
  Bytes tbs = Seq({Tlv(0xA0, Int(2)), Int(0x77), algorithm, issuer, DefaultValidity(), DefaultSubject(), keyInfo});
  return Seq({tbs, algorithm, Bits(Bytes(64, 0x77))});
}

// The real asnforms, loaded as the library loads it, and an SPKIFormats over it.
class FormatsFixture : public ::testing::Test {
 protected:
  // Each step needs the one before: the entry points come from the module, and the library object
  // is requested after initialization. A failed ASSERT ends the set-up there.
  void SetUp() override {
    m_hLib = LoadLibrary("asnforms.dylib");
    ASSERT_NE(m_hLib, nullptr) << "asnforms not built";
    auto init = (PKIInitializeProc)GetProcAddress(m_hLib, "PKIInitialize");
    auto get = (PKIGetInterfaceProc)GetProcAddress(m_hLib, "PKIGetInterface");
    m_final = (PKIFinalizeProc)GetProcAddress(m_hLib, "PKIFinalize");
    ASSERT_TRUE(init && get && m_final);
    ASSERT_EQ(init(), 0u);
    ASSERT_EQ(get(&m_pLibrary), 0u);
    m_pFormats = new SPKIFormats(nullptr, nullptr, m_pLibrary);
  }
  // This runs even when SetUp stopped early, hence the null checks. The order is the reverse of
  // set-up: objects whose code lives in the module are released before it is finalized and
  // unloaded.
  void TearDown() override {
    for (auto* c : m_certs) c->Release();
    delete m_pFormats;
    if (m_pLibrary) m_pLibrary->Release();
    if (m_final) m_final();
    if (m_hLib) FreeLibrary(m_hLib);
  }
  // The fixture keeps the reference and releases it in TearDown, so a test must not release the
  // result itself. It is null when decoding fails.
  IPKICertificate* Decode(const Bytes& der) {
    Blob b = {der.size(), const_cast<BYTE*>(der.data())};
    IPKICertificate* cert = nullptr;
    EXPECT_TRUE(m_pFormats->DecodeCertificate(&b, &cert));
    if (cert) m_certs.push_back(cert);
    return cert;
  }

  HMODULE m_hLib = nullptr;
  PKIFinalizeProc m_final = nullptr;
  IPKIFormatsLibrary* m_pLibrary = nullptr;
  SPKIFormats* m_pFormats = nullptr;
  std::vector<IPKICertificate*> m_certs;
};

}  // namespace spkitest

#endif
