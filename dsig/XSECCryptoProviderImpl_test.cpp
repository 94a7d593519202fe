// The crypto bridge over stand-in provider objects: the hash-type maps and
// URI tables, our URI lookups beside the library's, the provider's random
// numbers by factory version, and the answers of the hash and key classes.

#include <gtest/gtest.h>

#include <string>


#include "DsigTestSupport.h"
#include "XSECCryptoProviderImpl.h"
#include "XSECNationalAlgorithms.h"

namespace {

// A null pointer becomes an empty string, so a table row that expects "" passes for a null URI as
// well as for an empty one.
std::string U8(const XMLCh* p) {
  std::string s;
  if (p != nullptr)
    UTF8FromXMLCh(p, s);
  return s;
}

// The digest does not depend on the input or the id: Final writes 64 bytes of 0x11 each time. A
// digest size seen in a test therefore comes from the class that wraps this object. Release
// deletes the object, so it has to be made with new.
class FakeHash : public IXMLHash {
 public:
  explicit FakeHash(DWORD id) : m_id(id) {}
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override {
    delete this;
    return 0;
  }
  DWORD GetHashAlgorithm() override { return m_id; }
  DWORD Reset() override { return 0; }
  DWORD Update(const BYTE*, DWORD) override { return 0; }
  DWORD Final(BYTE* p, DWORD cb) override {
    // The limit is 64 for each id, so even a hash with a 32-byte digest has to be given a 64-byte
    // buffer here.
    if (cb < 64)
      return XML_BUFFER_TOO_SMALL;
    memset(p, 0x11, 64);
    return 0;
  }

 private:
  DWORD m_id;
};

// Only the key type varies; Clone hands it on, and the clone test below reads it back.
class FakePublicKey : public IXMLPublicKey {
 public:
  explicit FakePublicKey(DWORD type) : m_type(type) {}
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override {
    delete this;
    return 0;
  }
  DWORD Clone(DWORD, IXMLPublicKey** pp) override {
    *pp = new FakePublicKey(m_type);
    return 0;
  }
  DWORD GetKeyType() override { return m_type; }
  ULONGLONG GetKeyLength() override { return 32; }
  // Verification succeeds for any data, so a refusal seen through this key must come from the
  // wrapping key class and not from here.
  DWORD Verify(DWORD, const BYTE*, DWORD, const char*, DWORD) override { return 0; }
  DWORD VerifyEx(DWORD, const BYTE*, DWORD, const char*, DWORD, DWORD) override { return 0; }

 private:
  DWORD m_type;
};

class FakeGenerator : public IXMLPRNGenerator {
 public:
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override {
    delete this;
    return 0;
  }
  DWORD Generate(BYTE* p, DWORD cb) override {
    // The whole buffer is filled with one non-zero value, so a look at its last byte shows that
    // nothing was cut short.
    memset(p, 0x5A, cb);
    return 0;
  }
};

// A factory of a given version that makes hashes and generators only.
class FakeFactory : public IXMLCryptoProviderFactory {
 public:
  explicit FakeFactory(DWORD version) : m_version(version) {}
  DWORD GetVersion() override { return m_version; }
  DWORD FreeMemory(void*, ULONGLONG) override { return 0; }
  DWORD CreateHash(DWORD id, IXMLHash** pp) override {
    *pp = new FakeHash(id);
    return 0;
  }
  // The Create methods for other objects return the non-zero result 7 and leave the out pointer
  // unwritten.
  DWORD CreatePrivateKey(const XMLPrivateKeyInfo*, IXMLPrivateKey**) override { return 7; }
  DWORD CreateCertificate(IXMLCertificate**) override { return 7; }
  DWORD CreateSignatureStore(IXMLSignatureStore**) override { return 7; }
  DWORD CreateCAdESSignatureStore(IXMLCAdESSignatureStore**) override { return 7; }
  DWORD CreatePRNGenerator(IXMLPRNGenerator** pp) override {
    // The count lets a test tell a refusal made before a generator was asked for from a failure
    // after it.
    generators++;
    *pp = new FakeGenerator();
    return 0;
  }
  DWORD CreateCAServices(IXMLCAServices**) override { return 7; }
  DWORD CreateBASE64Coder(IXMLBASE64Coder**) override { return 7; }
  DWORD CreateOtherTSLPointer(IXMLOtherTSLPointer**) override { return 7; }
  DWORD CreateServiceInformationExtension(BOOL, ULONGLONG, IXMLServiceInformationExtension**) override { return 7; }
  DWORD CreateQualificationElement(IXMLQualificationElement**) override { return 7; }
  DWORD CreateTSPService(IXMLTSPService**) override { return 7; }
  DWORD CreateTrustServiceProvider(IXMLTrustServiceProvider**) override { return 7; }
  DWORD CreateTSL(IXMLTSL**) override { return 7; }
  int generators = 0;

 private:
  DWORD m_version;
};

const std::string W3C = "http://www.w3.org";

TEST(XSECCryptoBridge, HashTypesIdsAndDigestURIs) {
  const struct {
    unsigned type;
    DWORD id;
    // The two maps run in opposite directions, so a row does not describe one hash. In the row of
    // 4, hash type 4 has id 3, while id 4 has hash type 5; id 3 leads back to type 4 in the row
    // above it. Type 2 has no id, id 7 has no hash type, and 11 lies past the end of both maps.
    unsigned back;  // hash type of the id
    const char* uri;
  } rows[] = {{0, 0, 0, ""},
              {1, 1, 1, "/2000/09/xmldsig#sha1"},
              {2, 0, 3, ""},
              {3, 2, 4, "/2001/04/xmldsig-more#sha224"},
              {4, 3, 5, "/2001/04/xmlenc#sha256"},
              {5, 4, 6, "/2001/04/xmldsig-more#sha384"},
              {6, 5, 7, "/2001/04/xmlenc#sha512"},
              {7, 6, 0, "/2001/04/xmlenc#gost34311"},
              {8, 8, 8, "/2001/04/xmlenc#dstu7564-256"},
              {9, 9, 9, "/2001/04/xmldsig-more#dstu7564-384"},
              {10, 10, 10, "/2001/04/xmlenc#dstu7564-512"},
              {11, 0, 0, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(XMLHashTypeFromXSEC(row.type), row.id);
    // The rows' index doubles as an XMLHashAlgorithm id.
    EXPECT_EQ(XSECHashTypeFromXML(row.type), row.back);
    // An empty URI in the row means that the type has none, and the lookups back from the URI are
    // skipped.
    const std::string uri = *row.uri ? W3C + row.uri : "";
    EXPECT_EQ(U8(XSECHashTypeToURI(row.type)), uri);
    if (!uri.empty()) {
      EXPECT_EQ(XSECHashTypeFromURI(XSECHashTypeToURI(row.type)), row.type);
      // For types below 7 this answer comes from the library's lookup, so the line also checks
      // that our numbers agree with the library's.
      EXPECT_EQ(XSECGetHashType(XSECHashTypeToURI(row.type)), row.type);
    }
  }
  // XSECDigestURI takes a hash id and not a hash type: id 6 becomes type 7, whose URI is returned.
  EXPECT_EQ(U8(XSECDigestURI(XML_HASH_GOST34311)), W3C + "/2001/04/xmlenc#gost34311");
  // Compared as a pointer, because U8 would hide the difference between null and an empty string.
  EXPECT_EQ(XSECDigestURI(XML_HASH_UNSPECIFIED), nullptr);
}

// Our hash names are found behind each of the three prefixes, even one their own URI does not use,
// as with dstu7564-512 behind xmldsig#. The name must match whole and in case, so GOST34311 and
// dstu7564-1024 give 0, and so does a foreign prefix.
TEST(XSECCryptoBridge, GetHashTypeTakesAnyOfTheThreePrefixes) {
  const struct {
    const char16_t* uri;
    unsigned type;
  } rows[] = {{u"http://www.w3.org/2001/04/xmlenc#gost34311", 7},
              {u"http://www.w3.org/2001/04/xmldsig-more#dstu7564-384", 9},
              {u"http://www.w3.org/2001/04/xmldsig-more#gost34311", 7},
              {u"http://www.w3.org/2000/09/xmldsig#dstu7564-512", 10},
              {u"http://www.w3.org/2001/04/xmlenc#sha256", 4},
              {u"http://www.w3.org/2001/04/xmldsig-more#md5", 2},
              {u"http://www.w3.org/2001/04/xmlenc#GOST34311", 0},
              {u"http://www.w3.org/2001/04/xmlenc#dstu7564-1024", 0},
              {u"urn:other#gost34311", 0}};
  for (const auto& row : rows)
    EXPECT_EQ(XSECGetHashType(row.uri), row.type) << U8(row.uri);
  EXPECT_EQ(XSECGetHashType(nullptr), 0u);
}

TEST(XSECCryptoBridge, EvalSignatureMethodByKeyClass) {
  // The RSA-class key holds a DSTU 4145 key, yet rsa-sha256 is accepted with it below:
  // XSECEvalSignatureMethod looks at the class of the key and not at its real type.
  XSECCryptoKeyRSAImpl rsa(new FakePublicKey(XML_KEY_DSTU4145));
  XSECCryptoKeyECImpl ec(new FakePublicKey(XML_KEY_ECDSA));
  const std::u16string more = u"http://www.w3.org/2001/04/xmldsig-more#";
  const struct {
    std::u16string uri;
    const XSECCryptoKey* key;
    bool accepted;
    // The first row expects 10 although the method is refused, because a URI from the national
    // table sets the type before the key class is checked. The dstu4145-sha256 row with the EC key
    // expects no change, because a name taken apart at the dash sets the type only when the key
    // fits.
    unsigned type;  // 99: left as it was
  } rows[] = {
      {more + u"dstu4145-dstu7564-512", &ec, false, 10},
      {more + u"dstu4145-dstu7564-512", &rsa, true, 10},
      {more + u"dstu4145-gost34311", &rsa, true, 7},
      {more + u"dstu4145-sha256", &rsa, true, 4},
      {more + u"dstu4145-sha256", &ec, false, 99},
      {more + u"dstu4145-none", &rsa, false, 99},
      {more + u"rsa-sha256", &rsa, true, 4},
      {more + u"ecdsa-sha384", &ec, true, 5},
      {more + u"ecdsa-sha384", &rsa, false, 99},
      {u"http://www.w3.org/2000/09/xmldsig#rsa-sha1", &rsa, true, 1},
      {u"urn:other", &rsa, false, 99},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(U8(row.uri.c_str()));
    unsigned type = 99;
    EXPECT_EQ(XSECEvalSignatureMethod(row.uri.c_str(), row.key, type), row.accepted);
    if (row.type != 99) {
      EXPECT_EQ(type, row.type);
    } else if (!row.accepted) {
      // A refusal on our own path leaves 99. The library's path starts from HASH_NONE, since 99 is
      // above 6, and writes its result back even when it refuses, so 0 is right as well.
      EXPECT_TRUE(type == 99 || type == 0) << type;
    }
  }
  unsigned type = 0;
  // A null key is refused before the URI is looked at, even for a national method.
  EXPECT_FALSE(XSECEvalSignatureMethod(s_szURIDSTU4145_GOST34311, nullptr, type));
}

TEST(XSECCryptoBridge, SignatureURIsByKeyTypeAndHash) {
  const std::string more = W3C + "/2001/04/xmldsig-more#";
  const struct {
    // The second number is a hash id: 3 goes with sha256 and 6 with gost34311. Pairs outside the
    // table, such as RSA with 6 or DSTU 4145 with 3, have no method.
    DWORD keyType, hash;
    std::string uri;
  } rows[] = {{XML_KEY_RSA, 1, W3C + "/2000/09/xmldsig#rsa-sha1"},
              {XML_KEY_RSA, 3, more + "rsa-sha256"},
              {XML_KEY_RSA, 6, ""},
              {XML_KEY_ECDSA, 1, more + "ecdsa-sha1"},
              {XML_KEY_ECDSA, 5, more + "ecdsa-sha512"},
              {XML_KEY_ECDSA, 6, ""},
              {XML_KEY_DSTU4145, 3, ""},
              {XML_KEY_DSTU4145, 6, more + "dstu4145-gost34311"},
              {XML_KEY_DSTU4145, 7, ""},
              {XML_KEY_DSTU4145, 9, more + "dstu4145-dstu7564-384"},
              {XML_KEY_UNKNOWN, 3, ""}};
  for (const auto& row : rows) {
    // The hash id takes the last two digits of the trace number and the key type stands before
    // them.
    SCOPED_TRACE(row.keyType * 100 + row.hash);
    const XMLCh* uri = XSECSignatureURI(row.keyType, row.hash);
    EXPECT_EQ(U8(uri), row.uri);
    // U8 has already matched the null with the row's empty string, and there is no URI to try
    // against the key types.
    if (uri == nullptr)
      continue;
    // Only the key type of its row goes with the method.
    for (DWORD other : {XML_KEY_UNKNOWN, XML_KEY_RSA, XML_KEY_ECDSA, XML_KEY_DSTU4145})
      EXPECT_EQ(XSECSignatureURIFitsKey(uri, other), other == row.keyType) << other;
  }
  // This method is not in the table at all, so no key type fits it.
  EXPECT_FALSE(XSECSignatureURIFitsKey(u"http://www.w3.org/2000/09/xmldsig#dsa-sha1", XML_KEY_RSA));
}

TEST(XSECCryptoBridge, RandomNeedsFactoryVersion8) {
  BYTE buffer[16] = {};
  // Version 7 has to be refused and version 16, further down, accepted; the same buffer serves
  // both.
  FakeFactory old(7);
  XSECCryptoProviderImpl oldProvider(&old);
  try {
    oldProvider.getRandom(buffer, sizeof buffer);
    ADD_FAILURE() << "no exception";
  } catch (const XSECCryptoException& e) {
    EXPECT_EQ(e.getType(), XSECCryptoException::UnsupportedError);
  }
  // No generator was asked for, so the version is checked before the factory is used.
  EXPECT_EQ(old.generators, 0);
  FakeFactory current(16);
  XSECCryptoProviderImpl provider(&current);
  EXPECT_EQ(provider.getRandom(buffer, sizeof buffer), 16u);
  EXPECT_EQ(buffer[15], 0x5A);
  EXPECT_EQ(current.generators, 1);
  EXPECT_EQ(U8(provider.getProviderName()), "Velmor");
}

TEST(XSECCryptoBridge, HashFinishSizesAndTypes) {
  FakeFactory factory(16);
  XSECCryptoProviderImpl provider(&factory);
  const struct {
    unsigned type;
    unsigned size;
    // Types 7 and 10 have no value in the library's enumeration, so getHashType has to throw for
    // them, while finish still works.
    bool libraryType;
  } rows[] = {{1, 20, true}, {3, 28, true}, {4, 32, true}, {6, 64, true}, {7, 32, false}, {10, 64, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    std::unique_ptr<XSECCryptoHash> h(provider.HashOfType(row.type));
    unsigned char out[64];
    // FakeHash fills 64 bytes for each type, so the 20, 28 or 32 expected here must be worked out
    // from the hash type.
    EXPECT_EQ(h->finish(out, sizeof out), row.size);
    if (row.libraryType) {
      EXPECT_EQ((unsigned)h->getHashType(), row.type);
      continue;
    }
    try {
      h->getHashType();
      ADD_FAILURE() << "no exception";
    } catch (const XSECCryptoException& e) {
      EXPECT_EQ(e.getType(), XSECCryptoException::UnsupportedError);
    }
  }
}

TEST(XSECCryptoBridge, KeyTypesOfTheKeyClasses) {
  // A DSTU 4145 key in the RSA class is a public RSA-class key; its clone
  // keeps the real type.
  XSECCryptoKeyRSAImpl national(new FakePublicKey(XML_KEY_DSTU4145));
  EXPECT_EQ(national.getKeyType(), XSECCryptoKey::KEY_RSA_PUBLIC);
  std::unique_ptr<XSECCryptoKey> copy(national.clone());
  ASSERT_NE(copy, nullptr);
  // The cast relies on clone returning an object of the same class. Only GetRealKeyType can tell
  // this key from an RSA one, since getKeyType gives KEY_RSA_PUBLIC for both.
  EXPECT_EQ(static_cast<XSECCryptoKeyRSAImpl*>(copy.get())->GetRealKeyType(), (DWORD)XML_KEY_DSTU4145);
  XSECCryptoKeyECImpl ec(new FakePublicKey(XML_KEY_ECDSA));
  EXPECT_EQ(ec.getKeyType(), XSECCryptoKey::KEY_EC_PUBLIC);
  // A wrapper without a key is allowed: it reports KEY_NONE and its clone is null, not another
  // empty wrapper.
  XSECCryptoKeyRSAImpl none(static_cast<IXMLPublicKey*>(nullptr));
  EXPECT_EQ(none.getKeyType(), XSECCryptoKey::KEY_NONE);
  EXPECT_EQ(none.clone(), nullptr);
  // W3C hash types never go with the national key, ours never with RSA.
  EXPECT_FALSE(XSECKeyTypeFits(XML_KEY_DSTU4145, 4, false));
  EXPECT_FALSE(XSECKeyTypeFits(XML_KEY_RSA, 7, false));
  // With an ECDSA key and hash type 4 the last argument alone decides: false refuses the pair and
  // true accepts it.
  EXPECT_FALSE(XSECKeyTypeFits(XML_KEY_ECDSA, 4, false));
  EXPECT_TRUE(XSECKeyTypeFits(XML_KEY_ECDSA, 4, true));
  EXPECT_TRUE(XSECKeyTypeFits(XML_KEY_DSTU4145, 10, false));
  try {
    unsigned char hash[32] = {};
    // The fake key would accept any signature, so the exception shows that SHA-256 is turned down
    // for the national key before the result of Verify could count.
    national.verifySHA1PKCS1Base64Signature(hash, 32, "AAAA", 4, XSECCryptoHash::HASH_SHA256);
    ADD_FAILURE() << "no exception";
  } catch (const XSECCryptoProviderException& e) {
    EXPECT_EQ(e.GetCode(), (DWORD)XML_ALGORITHM_NOT_ALLOWED);
  }
}

}  // namespace
