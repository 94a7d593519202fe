// Serial layout of issued certificates and certificates-only bundles, the
// bundles checked against the openssl command line both ways.

#include <gtest/gtest.h>

#include <cstring>

#include "OpenSSLFolder.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

using namespace spkitest;

namespace {

// Checks the serial layout byte by byte, then passes bundles between SPKIFormats and the openssl
// command line in both directions. Certificates are generated with chosen key kinds, extensions
// and serial numbers, so that each can be recognised after a round trip. Interface pointers and
// blobs obtained from the formats object are raw here, so the tests release them by hand once the
// last use is past.
Bytes SubjectKeyIdExt(uint8_t first) {
  Bytes id(20);
  // The cast wraps past 0xFF: from 0xF0 the bytes run F0 to FF and then 00 to 03. Only the first
  // eight, F0 to F7, reach the serial.
  for (size_t i = 0; i < id.size(); ++i) id[i] = (uint8_t)(first + i);
  return Ext("2.5.29.14", Octets(id));
}

class Bundles : public FormatsFixture {};

TEST_F(Bundles, SerialLayoutReadsBack) {
  IPKICertificate* issuer = Decode(Certificate(kRSA, {SubjectKeyIdExt(0xF0)}));
  ASSERT_NE(issuer, nullptr);
  BYTE serial[20];
  ASSERT_TRUE(m_pFormats->MakeCertificateSerial(issuer, nullptr, 3, 0x01020304, 0xA0B0C0D0, serial));
  EXPECT_EQ(serial[0], 0x70);  // 0xF0 with bit 7 cleared: a positive number
  for (int i = 1; i < 8; ++i) EXPECT_EQ(serial[i], 0xF0 + i);
  // Subject type, user number and counter, each with its low byte first: 0x01020304 is stored as
  // 04 03 02 01.
  const BYTE words[12] = {3, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(memcmp(serial + 8, words, sizeof words), 0);

  ULONGLONG prefix[2] = {};
  ASSERT_TRUE(m_pFormats->GetSerialPrefixWords(issuer, nullptr, prefix));
  // Bytes F0 F1 F2 F3 are read with the lowest first. A word taken from the serial instead would
  // be 0xF3F2F170.
  EXPECT_EQ(prefix[0], 0xF3F2F1F0u);  // no bit cleared here
  EXPECT_EQ(prefix[1], 0xF7F6F5F4u);

  // With no key identifier extension there is nothing to build the prefix from, and the same holds
  // when neither an issuer nor a request is given.
  IPKICertificate* bare = Decode(Certificate(kRSA, {}));
  EXPECT_FALSE(m_pFormats->MakeCertificateSerial(bare, nullptr, 3, 1, 1, serial));
  EXPECT_FALSE(m_pFormats->MakeCertificateSerial(nullptr, nullptr, 3, 1, 1, serial));
}

TEST_F(Bundles, MadeHereReadHereAndByOpenSSL) {
  Bytes first = Certificate(kRSA, {}, DefaultSubject(), Int(0x1111));
  Bytes second = Certificate(kECDSA, {}, DefaultSubject(), Int(0x2222));
  IPKISignedData* sd = nullptr;
  ASSERT_TRUE(m_pFormats->CreateEmptySignedData(&sd));
  Blob b1 = {first.size(), first.data()}, b2 = {second.size(), second.data()};
  ASSERT_TRUE(m_pFormats->AddCertificateToSignedData(sd, &b1));
  ASSERT_TRUE(m_pFormats->AddCertificateToSignedData(sd, &b2));
  // An empty SEQUENCE is well-formed DER but not a certificate. The refusal must leave the bundle
  // usable, with the two earlier entries still in it.
  Bytes junk = {0x30, 0x00};
  Blob bj = {junk.size(), junk.data()};
  EXPECT_FALSE(m_pFormats->AddCertificateToSignedData(sd, &bj));
  Blob encoded = {};
  ASSERT_TRUE(m_pFormats->EncodeSignedDataAsContentInfo(sd, &encoded));
  // The bytes are copied out before FreeBlob because they are decoded below and later written to a
  // file.
  Bytes bundle(encoded.data, encoded.data + encoded.length);
  m_pFormats->FreeBlob(&encoded);

  IPKISignedData* read = nullptr;
  Blob bb = {bundle.size(), bundle.data()};
  ASSERT_TRUE(m_pFormats->DecodeSignedData(&bb, &read));
  for (DWORD i = 0; i < 2; ++i) {
    IPKICertificate* c = nullptr;
    ASSERT_TRUE(m_pFormats->GetSignedDataCertificate(read, i, &c));
    BYTE serial[20];
    ASSERT_EQ(c->GetSerialNumber(serial), 0u);
    // A short serial is expected at the end of the 20-byte buffer, so byte 18 tells 0x1111 from
    // 0x2222. The check also requires entries to come back in the order they were added.
    EXPECT_EQ(serial[18], i == 0 ? 0x11 : 0x22);
    c->Release();
  }
  IPKICertificate* none = nullptr;
  // Index 2 is the first past the end, which shows that the junk entry was not stored.
  EXPECT_FALSE(m_pFormats->GetSignedDataCertificate(read, 2, &none));
  EXPECT_EQ(none, nullptr);
  read->Release();

  // A bare SignedData (the inner object without its ContentInfo) is refused.
  Blob inner = {};
  // A SignedData begins with its version number where a ContentInfo has its type OID, so decoding
  // it as a ContentInfo has to fail.
  ASSERT_EQ(sd->Encode(&inner), 0u);
  IPKISignedData* bare = nullptr;
  EXPECT_FALSE(m_pFormats->DecodeSignedData(&inner, &bare));
  m_pFormats->FreeBlob(&inner);
  sd->Release();

  ovtest::OpenSSLFolder dir("bundles");
  dir.Write("made.p7b", bundle);
  auto printed = ovtest::RunShell("openssl pkcs7 -inform DER -in " + dir.Path("made.p7b") + " -print_certs -noout");
  ASSERT_EQ(printed.status, 0) << printed.output;
  size_t subjects = 0;
  // Searching again from at + 1 steps past the current match; starting at the same position would
  // find it forever.
  for (size_t at = printed.output.find("subject="); at != std::string::npos;
       at = printed.output.find("subject=", at + 1))
    ++subjects;
  EXPECT_EQ(subjects, 2u) << printed.output;
  EXPECT_NE(printed.output.find("CN = Test Subject"), std::string::npos) << printed.output;
}

TEST_F(Bundles, OpenSSLBundleReadHere) {
  ovtest::OpenSSLFolder dir("bundles");
  Bytes a = Certificate(kRSA, {}, DefaultSubject(), Int(0x3333));
  Bytes b = Certificate(kECDSA, {}, DefaultSubject(), Int(0x4444));
  dir.Write("a.der", a);
  dir.Write("b.der", b);
  // The certificates are converted to PEM because PEM files can simply be concatenated, and
  // -certfile then takes both from one file. With -nocrl the command needs no revocation list as
  // input.
  ASSERT_TRUE(
      dir.Run("openssl x509 -inform DER -in a.der -out a.pem && "
              "openssl x509 -inform DER -in b.der -out "
              "b.pem && cat a.pem b.pem > both.pem && openssl "
              "crl2pkcs7 -nocrl -certfile both.pem "
              "-outform DER -out both.p7b"));
  Bytes bundle = dir.Read("both.p7b");
  Blob bb = {bundle.size(), bundle.data()};
  IPKISignedData* sd = nullptr;
  ASSERT_TRUE(m_pFormats->DecodeSignedData(&bb, &sd));
  IPKICertificate* c = nullptr;
  // Index 1 must be the second certificate of both.pem, and comparing its whole encoding with b
  // shows that reading changed no byte.
  ASSERT_TRUE(m_pFormats->GetSignedDataCertificate(sd, 1, &c));
  Blob out = {};
  ASSERT_EQ(c->Encode(&out), 0u);
  EXPECT_EQ(Bytes(out.data, out.data + out.length), b);
  m_pFormats->FreeBlob(&out);
  c->Release();
  sd->Release();
}

}  // namespace
