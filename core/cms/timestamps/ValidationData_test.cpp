// CAdES validation data in a started library with its file store and the
// real connectors, against a national time-stamp server and a national
// OCSP server on 127.0.0.1 (both made of the library's own objects; an
// OCSP server certificate of the authority answers for its certificates). What a signer carries at each
// signing level, the level read back from it, the upgrade of a signer, and
// the attribute values made from the caller's data; openssl shows the
// attributes.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "LocalServer.h"
#include "TempFolder.h"
#include "certificates/NetFacade.h"
#include "certificates/OCSPChecks.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SignerAttributes.h"
#include "cms/testing/LocalNationalServersTestSupport.h"
#include "cms/testing/LocalPostServer.h"
#include "cms/testing/SigningTestSupport.h"
#include "cms/testing/ValidationStepsTestSupport.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "frame/OutsideLibraries.h"
#include "library/testing/FileStoreLibraryTestSupport.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

using cmstest::AsBlob;
using cmstest::Bytes;
using cmstest::Take;

// The tests sign fixed data through the fixture, decode the first signer again and compare which
// of these five unsigned attribute types it holds with what the level asks for. The expected level
// is then read back with GetSignedDataSignType or the stored data is checked directly, and openssl
// serves as a second reader. The list bounds what AttributeCounts can see: a size of 5 means that
// each type is there, and an empty map says nothing of other attributes. Settings and the answers
// of the OCSP server are shared through the fixture, so a test sets them before the call that
// depends on them.
const char* const kValidationOids[] = {kSignatureTimeStampOid, kCertificateRefsOid, kCertificateValuesOid,
                                       kRevocationRefsOid, kRevocationValuesOid};

// The unsigned attributes of a decoded signer, by type.
std::map<std::string, DWORD> AttributeCounts(IPKISignerInfo* pSigner) {
  // A type goes into the map only when the signer has at least one attribute of it; a failed query
  // counts as absent. So counts.count(oid) in the tests is 1 for present and 0 for missing, while
  // the number of attributes is the mapped value.
  std::map<std::string, DWORD> counts;
  for (const char* oid : kValidationOids) {
    DWORD n = 0;
    if (pSigner->GetAttributeCount(oid, &n) == 0 && n > 0)
      counts[oid] = n;
  }
  return counts;
}

// The caller passes the holder for the SignedData, so the decoded object stays alive while the
// signer is in use and can also serve for verifying. An empty result stands for data that cannot
// be decoded or has no signer, which is why callers assert on it first.
ov::RefHolder<IPKISignerInfo> FirstSigner(const Bytes& der, ov::RefHolder<IPKISignedData>* pHold) {
  Blob b = AsBlob(der);
  ov::RefHolder<IPKISignerInfo> signer;
  // The two calls report differently: the decoder is true on success, GetSigner is 0 on success.
  if (!ThePKIFormats()->DecodeSignedDataAny(0, &b, pHold->out(), nullptr, nullptr) ||
      (*pHold)->GetSigner(0, signer.out()) != 0)
    return ov::RefHolder<IPKISignerInfo>();
  return signer;
}

// The name openssl prints for an object identifier.
std::string OpenSSLName(const std::string& oid) {
  std::string printed = ovtest::Shell("openssl asn1parse -genstr OID:" + oid);
  // The printed line has earlier colons, in the offset and after "prim", so the search starts at
  // OBJECT and takes the first colon behind it. For "0:d=0 hl=2 l=3 prim: OBJECT :commonName" the
  // name is "commonName". Without such a line the identifier itself is returned.
  size_t at = printed.find(":", printed.find("OBJECT"));
  std::string name = at == std::string::npos ? oid : printed.substr(at + 1);
  // The name ends with the line break of the shell output, which would keep it from being found
  // inside a longer printout.
  while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
    name.pop_back();
  return name;
}

// Adds to the national services fixture the few calls the tests repeat: signing at a level,
// cutting out the encoded signer, and getting an OCSP response. Sign passes the library's code on,
// so that a test can expect a failure; the two helpers that return bytes give an empty result
// instead.
class ValidationDataTest : public cmstest::NationalServicesTest {
 protected:
  // A detached signature of the signer at the level, with its certificate.
  DWORD Sign(ULONGLONG qwLevel, Bytes* pDer) {
    cmstest::Party& s = m_pki.Signer();
    Blob in = AsBlob(m_data);
    Blob out = {0, nullptr};
    // The signature is detached, so a check of it needs m_data handed in again. The signer's
    // certificate is embedded.
    DWORD r = MakeSignedData(s.key.get(), nullptr, s.cert.get(), qwLevel,
                             SIGNED_DATA_DATA_MODE | SIGNED_DATA_DETACHED | SIGNED_DATA_ADD_CERTIFICATE |
                                 SIGNED_DATA_NO_CONTENT_TIME_STAMP,
                             HASH_KIND_GOST34311, 0, &in, nullptr, nullptr, &out);
    *pDer = Take(out);
    return r;
  }
  // The encoded first signer of a signature.
  Bytes SignerOf(const Bytes& der) {
    // The SignedData has to be held here until the signer is encoded.
    ov::RefHolder<IPKISignedData> sd;
    ov::RefHolder<IPKISignerInfo> signer = FirstSigner(der, &sd);
    Blob out = {0, nullptr};
    if (!signer || signer->EncodeSignerInfo(&out) != 0)
      return Bytes();
    return Take(out);
  }
  // The OCSP server answers that the signer's certificate is revoked.
  void RevokeSigner() { Revoke(m_pki.Signer().cert.get()); }
  // A fresh OCSP response of the national server for a certificate.
  Bytes ResponseFor(IPKICertificate* pCertificate) {
    IPKIOCSPResponse* pResponse = nullptr;
    DWORD r = GetOCSPResponse(nullptr, nullptr, nullptr, 1, pCertificate, nullptr, nullptr, nullptr, nullptr, nullptr,
                              0, &pResponse, nullptr, nullptr, nullptr, nullptr);
    // The holder gets the raw pointer before the results are looked at, so the early return lets
    // go of the response as well.
    ov::RefHolder<IPKIOCSPResponse> response(pResponse);
    Blob out = {0, nullptr};
    // A response that says revoked still comes back from here: only the request and the encoding
    // are tested, and the status is left to the call that receives the bytes.
    if (r != 0 || !response || !ThePKIFormats()->EncodeObject(response.get(), &out))
      return Bytes();
    return Take(out);
  }

  Bytes m_data = Bytes(300, 0x5A);
};

// Runs every level through signing, decoding, reading the level back, verifying and printing.
// Levels 16 and 144 (16 + 128) expect the same attribute types on the signer, so for these two
// rows it is the level read back that tells them apart.
TEST_F(ValidationDataTest, EachLevelAddsItsAttributesAndReadsBackAsThatLevel) {
  const struct {
    ULONGLONG level;
    bool stamp, refs, values, revocationValues;
  } rows[] = {{1, false, false, false, false},
              {4, true, false, false, false},
              {8, true, true, false, false},
              {16, true, true, true, true},
              {144, true, true, true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    Bytes der;
    ASSERT_EQ(Sign(row.level, &der), 0u);
    ov::RefHolder<IPKISignedData> sd;
    ov::RefHolder<IPKISignerInfo> signer = FirstSigner(der, &sd);
    ASSERT_TRUE(signer);
    std::map<std::string, DWORD> counts = AttributeCounts(signer.get());
    EXPECT_EQ(counts.count(kSignatureTimeStampOid) != 0, row.stamp);
    EXPECT_EQ(counts.count(kCertificateRefsOid) != 0, row.refs);
    EXPECT_EQ(counts.count(kCertificateValuesOid) != 0, row.values);
    EXPECT_EQ(counts.count(kRevocationValuesOid) != 0, row.revocationValues);
    // Revocation references are expected as soon as there are certificate references, so the row
    // for level 8 has them without the revocation values.
    if (row.refs) {
      EXPECT_EQ(counts.count(kRevocationRefsOid), 1u);
    }
    // Starts at 0, which is none of the levels in the table, so a value left unset cannot pass for
    // a match.
    ULONGLONG type = 0;
    Blob b = AsBlob(der);
    EXPECT_EQ(GetSignedDataSignType(0, &b, &type, nullptr), 0u);
    EXPECT_EQ(type, row.level);
    // The signature still holds over the data.
    Blob in = AsBlob(m_data);
    // Unsigned attributes lie outside what a CMS signature covers, so the data added after signing
    // must leave it valid. The content is given because the signature is detached.
    EXPECT_TRUE(ThePKIFormats()->VerifySignerWithData(sd.get(), 0, &in, m_pki.Signer().cert.get(), nullptr));
    // openssl reads the attributes with their own types.
    m_store.Write("level.der", der);
    std::string printed = ovtest::Shell("openssl cms -cmsout -print -inform DER -in " + m_store.Path("level.der"));
    // Only the part from "unsignedAttrs:" on is searched, so a name printed among the signed
    // attributes or certificates does not count. When the heading is missing the part is empty and
    // both names count as absent.
    size_t unsignedAt = printed.find("unsignedAttrs:");
    std::string unsignedPart = unsignedAt == std::string::npos ? std::string() : printed.substr(unsignedAt);
    EXPECT_EQ(unsignedPart.find(OpenSSLName(kCertificateRefsOid)) != std::string::npos, row.refs) << printed;
    EXPECT_EQ(unsignedPart.find(OpenSSLName(kRevocationValuesOid)) != std::string::npos, row.revocationValues)
        << printed;
  }
}

// With bit 128 the validation data goes one layer deeper, into the signer of the signature
// time-stamp token. A token is itself a SignedData, so the helpers used for the outer signature
// read it too.
TEST_F(ValidationDataTest, TheTokenOfLevel144CarriesItsOwnValidationData) {
  Bytes der;
  ASSERT_EQ(Sign(144, &der), 0u);
  ov::RefHolder<IPKISignedData> sd;
  ov::RefHolder<IPKISignerInfo> signer = FirstSigner(der, &sd);
  ASSERT_TRUE(signer);
  Blob token = {0, nullptr};
  DWORD count = 0;
  ASSERT_TRUE(ThePKIFormats()->ReadSignerTimeStampToken(signer.get(), &count, &token));
  Bytes tokenDer = Take(token);
  ov::RefHolder<IPKISignedData> tokenSd;
  ov::RefHolder<IPKISignerInfo> tokenSigner = FirstSigner(tokenDer, &tokenSd);
  ASSERT_TRUE(tokenSigner);
  std::map<std::string, DWORD> counts = AttributeCounts(tokenSigner.get());
  EXPECT_EQ(counts.count(kCertificateRefsOid), 1u);
  EXPECT_EQ(counts.count(kRevocationValuesOid), 1u);
  Blob t = AsBlob(tokenDer);
  BOOL complete = FALSE;
  // The code only tells whether the token could be read; completeness comes back in the flag, so
  // both are checked.
  EXPECT_EQ(CheckTimeStampTokenValidationData(&t, &complete), 0u);
  EXPECT_TRUE(complete);
  // The token still checks after it was given its data.
  EXPECT_EQ(CheckTimeStamp(nullptr, nullptr, nullptr, &t, nullptr, nullptr, nullptr, nullptr, TRUE, FALSE, FALSE), 0u);
}

// The revocation is set before signing, since the OCSP answer is fetched while the signature is
// being made. The failure leaves no signature behind, not even one of a lower level.
TEST_F(ValidationDataTest, ARevokedCertificateEndsSigningWith83) {
  RevokeSigner();
  Bytes der;
  EXPECT_EQ(Sign(16, &der), 83u);
  EXPECT_TRUE(der.empty());
}

TEST_F(ValidationDataTest, StoredDataThatDoesNotCheckDoesNotRaiseTheLevel) {
  Bytes der;
  ASSERT_EQ(Sign(16, &der), 0u);
  ov::RefHolder<IPKISignedData> sd;
  ov::RefHolder<IPKISignerInfo> signer = FirstSigner(der, &sd);
  ASSERT_TRUE(signer);
  SYSTEMTIME now;
  GetSystemTime(&now);
  // The good case comes first: it shows that the stored response works for this certificate now,
  // so the two refusals below come from the changed certificate and the changed time alone.
  EXPECT_TRUE(CheckCertificateWithStoredRevocationData(m_pki.Signer().cert.get(), signer.get(), &now));
  // The same response is of no use for another certificate, nor long after
  // it was made.
  EXPECT_FALSE(CheckCertificateWithStoredRevocationData(m_pki.PlainServer().cert.get(), signer.get(), &now));
  SYSTEMTIME later = now;
  later.wYear = (WORD)(later.wYear + 1);
  EXPECT_FALSE(CheckCertificateWithStoredRevocationData(m_pki.Signer().cert.get(), signer.get(), &later));
}

// Time stamping that is off is no error: signing at 144 still returns 0 and yields a signature
// without any of the five attribute types. The OCSP counter shows that the revocation steps did
// not run on their own either.
TEST_F(ValidationDataTest, WithTimeStampingOffNothingIsAdded) {
  SetServices(FALSE, TRUE);
  Bytes der;
  ASSERT_EQ(Sign(144, &der), 0u);
  ov::RefHolder<IPKISignedData> sd;
  ov::RefHolder<IPKISignerInfo> signer = FirstSigner(der, &sd);
  ASSERT_TRUE(signer);
  EXPECT_TRUE(AttributeCounts(signer.get()).empty());
  EXPECT_EQ(m_ocsp.answered, 0);
}

// Starts from a level 1 signer, which has none of the data, and upgrades it through the exported
// call. The result is fed back in at the same level to show that the upgrade finds what is there.
TEST_F(ValidationDataTest, UpgradingABasicSignerToLevel16TwiceAddsNothingTheSecondTime) {
  Bytes der;
  ASSERT_EQ(Sign(1, &der), 0u);
  Bytes signer = SignerOf(der);
  ASSERT_FALSE(signer.empty());
  const Bytes& cert = m_pki.Signer().der;
  BYTE* pOut = nullptr;
  DWORD dwOut = 0;
  ASSERT_EQ(OVAppendValidationDataToSignerEx(nullptr, signer.data(), signer.size(), cert.data(), cert.size(), 16,
                                             nullptr, &pOut, &dwOut),
            0u);
  // The library's buffer is copied and then released with its own OVFreeMemory, after which the
  // same pointer can receive the second result.
  Bytes once(pOut, pOut + dwOut);
  OVFreeMemory(pOut);
  ov::RefHolder<IPKISignerInfo> decoded;
  Blob b = AsBlob(once);
  ASSERT_TRUE(ThePKIFormats()->DecodeSignerInfo(&b, decoded.out()));
  EXPECT_EQ(AttributeCounts(decoded.get()).size(), 5u);
  // The counters are read after the first upgrade, which needs both servers, so the comparison at
  // the end covers the second upgrade alone. That one must work without asking either server
  // again.
  const int stamps = m_tsaServer->Requests(), answers = m_ocsp.answered;
  ASSERT_EQ(OVAppendValidationDataToSignerEx(nullptr, once.data(), once.size(), cert.data(), cert.size(), 16, nullptr,
                                             &pOut, &dwOut),
            0u);
  Bytes twice(pOut, pOut + dwOut);
  OVFreeMemory(pOut);
  // Equal bytes are a stricter test than equal attribute counts: replacing a time stamp or
  // response by a newer one would show here.
  EXPECT_EQ(twice, once);
  EXPECT_EQ(m_tsaServer->Requests(), stamps);
  EXPECT_EQ(m_ocsp.answered, answers);
}

// The signer is a national one and the certificate given has an RSA key, so the pair is refused
// before it can lead to mixed validation data.
TEST_F(ValidationDataTest, ACertificateOfAnotherKeyKindIsRefused) {
  Bytes der;
  ASSERT_EQ(Sign(1, &der), 0u);
  Bytes signer = SignerOf(der);
  ovtest::TempFolder rsa("ovcadesrsa_");
  ASSERT_TRUE(rsa.Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -outform DER -out c.der "
                      "-subj /CN=RSA -days 2 2>/dev/null"));
  Bytes cert = rsa.Read("c.der");
  BYTE* pOut = nullptr;
  DWORD dwOut = 0;
  EXPECT_EQ(OVAppendValidationDataToSigner(nullptr, signer.data(), signer.size(), cert.data(), cert.size(), nullptr,
                                           &pOut, &dwOut),
            33u);
  // Nor is a signer that is no signer.
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  // No certificate is passed, which the call allows, so the 33 here is due to the signer alone.
  EXPECT_EQ(OVAppendValidationDataToSigner(nullptr, junk.data(), junk.size(), nullptr, 0, nullptr, &pOut, &dwOut),
            33u);
}

// The references keep the positions of the path, while the values hold just the responses that
// exist. With 3 certificates and 1 response there are 3 reference entries, of which the first is
// filled, and 1 value.
TEST_F(ValidationDataTest, RevocationInfoAttributesHaveAnEntryPerCertificateOfThePath) {
  Bytes response = ResponseFor(m_pki.Signer().cert.get());
  ASSERT_FALSE(response.empty());
  // Two entries, though the first call uses one, because the later call with more responses than
  // certificates reads a count of 2 from the same arrays.
  const BYTE* responses[] = {response.data(), response.data()};
  const DWORD lengths[] = {(DWORD)response.size(), (DWORD)response.size()};
  BYTE *pRefs = nullptr, *pValues = nullptr;
  DWORD dwRefs = 0, dwValues = 0;
  ASSERT_EQ(OVCreateRevocationInfoAttributes(3, 1, responses, lengths, &pRefs, &dwRefs, &pValues, &dwValues), 0u);
  Bytes refsDer(pRefs, pRefs + dwRefs), valuesDer(pValues, pValues + dwValues);
  OVFreeMemory(pRefs);
  OVFreeMemory(pValues);
  SPKIFormats* f = ThePKIFormats();
  ov::RefHolder<IPKIRevocationRefs> refs;
  ov::RefHolder<IPKIRevocationValues> values;
  ASSERT_TRUE(f->CreateRevocationRefs(refs.out()) && f->CreateRevocationValues(values.out()));
  Blob r = AsBlob(refsDer), v = AsBlob(valuesDer);
  ASSERT_TRUE(f->DecodeObject(refs.get(), &r));
  ASSERT_TRUE(f->DecodeObject(values.get(), &v));
  DWORD n = 0;
  ASSERT_EQ(refs->GetCount(&n), 0u);
  EXPECT_EQ(n, 3u);
  // Entries without a response must still be there and report PKI_E_ABSENT, so that an index keeps
  // pointing at the same certificate of the path.
  const DWORD filled[] = {0, PKI_E_ABSENT, PKI_E_ABSENT};
  for (DWORD i = 0; i < 3; ++i) {
    ov::RefHolder<IPKIOCSPResponseRef> entry;
    EXPECT_EQ(refs->GetEntry(i, entry.out()), filled[i]) << i;
  }
  ASSERT_EQ(values->GetCount(&n), 0u);
  EXPECT_EQ(n, 1u);
  // More responses than certificates; a revoked certificate; no response.
  EXPECT_EQ(OVCreateRevocationInfoAttributes(1, 2, responses, lengths, &pRefs, &dwRefs, &pValues, &dwValues), 2u);
  // Revoked only now: the response fetched at the top says good and had to be made before this.
  RevokeSigner();
  Bytes revoked = ResponseFor(m_pki.Signer().cert.get());
  ASSERT_FALSE(revoked.empty());
  const BYTE* revokedResponses[] = {revoked.data()};
  const DWORD revokedLengths[] = {(DWORD)revoked.size()};
  EXPECT_EQ(
      OVCreateRevocationInfoAttributes(1, 1, revokedResponses, revokedLengths, &pRefs, &dwRefs, &pValues, &dwValues),
      83u);
  Bytes junk = {0x30, 0x00};
  const BYTE* junkResponses[] = {junk.data()};
  const DWORD junkLengths[] = {(DWORD)junk.size()};
  EXPECT_EQ(OVCreateRevocationInfoAttributes(1, 1, junkResponses, junkLengths, &pRefs, &dwRefs, &pValues, &dwValues),
            82u);
}

// Two certificates go in and two values must come out, and a certificate that cannot be decoded
// ends the call with 33. The buffers are freed before decoding, which works on the copy.
TEST_F(ValidationDataTest, CACertificateInfoAttributesHoldEveryCertificateGiven) {
  const Bytes& ca = m_pki.Authority().der;
  const Bytes& tsa = m_pki.TimeStampServer().der;
  const BYTE* certificates[] = {ca.data(), tsa.data()};
  const DWORD lengths[] = {(DWORD)ca.size(), (DWORD)tsa.size()};
  BYTE *pRefs = nullptr, *pValues = nullptr;
  DWORD dwRefs = 0, dwValues = 0;
  ASSERT_EQ(OVCreateCACertificateInfoAttributes(2, certificates, lengths, &pRefs, &dwRefs, &pValues, &dwValues), 0u);
  Bytes valuesDer(pValues, pValues + dwValues);
  OVFreeMemory(pRefs);
  OVFreeMemory(pValues);
  ov::RefHolder<IPKICertificateValues> values;
  ASSERT_TRUE(ThePKIFormats()->CreateCertificateValues(values.out()));
  Blob v = AsBlob(valuesDer);
  ASSERT_TRUE(ThePKIFormats()->DecodeObject(values.get(), &v));
  DWORD n = 0;
  ASSERT_EQ(values->GetCount(&n), 0u);
  EXPECT_EQ(n, 2u);
  Bytes junk = {0x30, 0x00};
  const BYTE* bad[] = {junk.data()};
  const DWORD badLengths[] = {(DWORD)junk.size()};
  EXPECT_EQ(OVCreateCACertificateInfoAttributes(1, bad, badLengths, &pRefs, &dwRefs, &pValues, &dwValues), 33u);
}

// An openssl authority with an RSA and an ECDSA signer and an OCSP server
// certificate, and the index its responder answers from.
const char kCAdESAuthorityScript[] =
    "set -e\n"
    "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj '/CN=CAdES Test CA' -days 3 "
    "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null\n"
    "openssl x509 -in ca.pem -outform DER -out ca.der\n"
    "printf 'keyUsage=critical,digitalSignature,nonRepudiation\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > signer.ext\n"
    "printf 'keyUsage=critical,digitalSignature\\nextendedKeyUsage=OCSPSigning\\nsubjectKeyIdentifier=hash\\n"
    "authorityKeyIdentifier=keyid\\n' > ocsp.ext\n"
    "openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj '/CN=CAdES RSA' 2>/dev/null\n"
    "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr "
    "-subj '/CN=CAdES EC' 2>/dev/null\n"
    "openssl req -newkey rsa:2048 -nodes -keyout ocsp.key -out ocsp.csr -subj '/CN=CAdES OCSP' 2>/dev/null\n"
    "openssl x509 -req -in rsa.csr -CA ca.pem -CAkey ca.key -set_serial 0x6101 -days 3 -extfile signer.ext "
    "-outform DER -out rsa.der 2>/dev/null\n"
    "openssl x509 -req -in ec.csr -CA ca.pem -CAkey ca.key -set_serial 0x6102 -days 3 -extfile signer.ext "
    "-outform DER -out ec.der 2>/dev/null\n"
    "openssl x509 -req -in ocsp.csr -CA ca.pem -CAkey ca.key -set_serial 0x6103 -days 3 -extfile ocsp.ext "
    "-out ocsp.pem 2>/dev/null\n"
    "openssl x509 -in ocsp.pem -outform DER -out ocsp.der\n"
    "for k in rsa ec; do openssl pkcs8 -topk8 -nocrypt -in $k.key -outform DER -out $k.p8; done\n"
    "end=$(date -u -d '+3 days' +%y%m%d%H%M%SZ)\n"
    "printf 'V\\t%s\\t\\t6101\\tunknown\\t/CN=CAdES RSA\\nV\\t%s\\t\\t6102\\tunknown\\t/CN=CAdES EC\\n' "
    "$end $end > index.txt\n";

// Does for RSA and ECDSA what the level table does for national signers, with an openssl authority
// and responder, and lets openssl verify the result. Both kinds use one authority, so the store
// and the OCSP settings are prepared once, before the loop.
TEST_F(ValidationDataTest, RSAAndECDSASignersCarryTheirDataAtLevel16ForOpenSSL) {
  ovtest::TempFolder pki("ovcadespki_");
  ASSERT_TRUE(pki.Run(kCAdESAuthorityScript)) << "openssl made no authority";
  // The signing call is given the signer's certificate only, so the issuer and the responder's
  // certificate have to be found in the store.
  for (const char* name : {"ca.der", "ocsp.der"}) {
    Bytes der = pki.Read(name);
    Blob b = AsBlob(der);
    ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&b, nullptr), 0u) << name;
  }
  ovtest::LocalServer responder({"ocsp", "/ocsp", pki.Path("index.txt"), pki.Path("ca.pem"), pki.Path("ocsp.pem"),
                                 pki.Path("ocsp.key")});
  ASSERT_FALSE(responder.Port().empty());
  {
    // The block ends the settings lock before any signing starts. The new OCSP settings replace
    // the server of the fixture, and LoadSettings makes them take effect; the time-stamp settings
    // are left as the fixture made them.
    SettingsLock lock;
    OCSPSettings ocsp = {};
    ocsp.bUse = 1;
    // The path of the responder is part of the address, while the port has a field of its own.
    strcpy(ocsp.Server.szAddress, "127.0.0.1/ocsp");
    strcpy(ocsp.Server.szPort, responder.Port().c_str());
    ASSERT_TRUE(TheSettingsCaches().pCASettings->SetOCSPSettings(&ocsp));
    ASSERT_EQ(LoadSettings(TRUE), 0u);
  }
  // The signing calls below have no level parameter, so the level is set through this option.
  SetOption("SignType", 16);
  // openssl needs the content as a file, since the signatures are detached.
  pki.Write("data.bin", m_data);
  for (const char* kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    const bool rsa = std::string(kind) == "rsa";
    ov::RefHolder<IPKICertificate> cert(cmstest::DecodedCertificate(pki.Read(std::string(kind) + ".der")));
    ASSERT_TRUE(cert);
    ov::RefHolder<IPKIPrivateKey> key;
    // The key object is created empty and then loaded from the unencrypted PKCS#8 file of the
    // script.
    ASSERT_EQ(ThePKIFormats()->GetPKIInterface()->CreateInstance(PKI_CLASS_PRIVATE_KEY, PKI_IID_PRIVATE_KEY,
                                                                 key.outVoid()),
              0u);
    Bytes p8 = pki.Read(std::string(kind) + ".p8");
    Blob kb = AsBlob(p8);
    ASSERT_EQ(key->LoadPrivateKeyInfo(&kb), 0u);
    Blob in = AsBlob(m_data);
    Blob out = {0, nullptr};
    ASSERT_EQ(rsa ? SignDataRSAWithKey(key.get(), cert.get(), &in, TRUE, &out, TRUE, TRUE)
                  : SignDataECDSAWithKey(key.get(), cert.get(), &in, TRUE, &out, TRUE, TRUE),
              0u);
    Bytes der = Take(out);
    ov::RefHolder<IPKISignedData> sd;
    ov::RefHolder<IPKISignerInfo> signer = FirstSigner(der, &sd);
    ASSERT_TRUE(signer);
    // All five types are present, as for a national signer at level 16.
    EXPECT_EQ(AttributeCounts(signer.get()).size(), 5u);
    ULONGLONG type = 0;
    Blob b = AsBlob(der);
    EXPECT_EQ(GetSignedDataSignType(0, &b, &type, nullptr), 0u);
    EXPECT_EQ(type, 16u);
    pki.Write("sign.der", der);
    // -binary keeps openssl from converting line ends in the content before hashing, and -purpose
    // any lifts the S/MIME purpose check on the signer's certificate. The authority is the sole CA
    // file named, so the chain has to end there.
    ovtest::ShellResult v = ovtest::RunShell("openssl cms -verify -binary -inform DER -in " + pki.Path("sign.der") +
                                             " -content " + pki.Path("data.bin") + " -CAfile " + pki.Path("ca.pem") +
                                             " -purpose any -out /dev/null");
    EXPECT_EQ(v.status, 0) << v.output;
    // The references name SHA-256, not SHA-1.
    std::string printed = ovtest::Shell("openssl cms -cmsout -print -inform DER -in " + pki.Path("sign.der"));
    // The search for the digest starts at the references, because the signer's own digest
    // algorithm is printed earlier and would match in any case. The assertion comes first so that
    // the search has a valid starting point.
    size_t refs = printed.find(OpenSSLName(kCertificateRefsOid));
    ASSERT_NE(refs, std::string::npos) << printed;
    EXPECT_NE(printed.find("sha256", refs), std::string::npos) << printed;
    EXPECT_NE(printed.find(OpenSSLName(kRevocationValuesOid)), std::string::npos) << printed;
  }
}

} // namespace
