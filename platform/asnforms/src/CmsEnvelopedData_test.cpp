// EnvelopedData structure: reading both recipient-info kinds, definite and
// indefinite lengths, writing back what was read, and the recipient-info
// objects sharing the envelope. The ciphers run in the interop tests, where
// the provider facades are.

#include <gtest/gtest.h>

#include <cstring>

#include "CmsEnvelopedData.h"

namespace asn {
namespace {

using der::Bytes;

// Builds a Name with a single common name: a SEQUENCE of one SET holding one attribute, its OID
// followed by a UTF8String.
Bytes CommonNameDer(const char* cn) {
  Bytes value = der::Encode(der::Universal(der::kUtf8String), (const uint8_t*)cn, strlen(cn));
  return der::EncodeSequence({der::EncodeSet({der::EncodeSequence({der::EncodeOidElement("2.5.4.3"), value})}, true)});
}

Bytes IssuerSerial(const char* cn, int64_t serial) { return der::EncodeSequence({CommonNameDer(cn), der::EncodeInteger(serial)}); }

Bytes Octets(size_t n, uint8_t fill) { return der::EncodeOctetString(Bytes(n, fill)); }

Bytes Alg(const char* oid, const Bytes& params) {
  std::vector<Bytes> parts{der::EncodeOidElement(oid)};
  // Empty params leave the field out altogether; a caller that wants an explicit NULL passes
  // der::EncodeNull().
  if (!params.empty()) parts.push_back(params);
  return der::EncodeSequence(parts);
}

// Joins elements without a header around them, for content whose context tag takes the place of
// the SEQUENCE tag.
Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) der::Append(out, p);
  return out;
}

// Two key-transport recipients (issuer and serial, key identifier) and a
// key-agreement recipient info with an originator public key, a UKM and two
// encrypted keys; AES-256-CBC content.
Bytes Sample() {
  Bytes rsa = Alg("1.2.840.113549.1.1.1", der::EncodeNull());
  // Version 0 goes with a recipient named by issuer and serial number, version 2 with one named by
  // key identifier, as in the next element.
  Bytes ktri1 = der::EncodeSequence({der::EncodeInteger(0), IssuerSerial("RSA CA", 0x1234), rsa, Octets(128, 0x11)});
  Bytes ktri2 = der::EncodeSequence(
      {der::EncodeInteger(2), der::Encode(der::Context(0, false), Bytes(20, 0xAB)), rsa, Octets(128, 0x22)});
  Bytes curve = der::EncodeSequence({der::EncodeOidElement("1.2.804.2.1.1.1.1.3.1.1.2.6")});
  // The point is an OCTET STRING inside the BIT STRING, 35 bytes with its header. The reader test
  // expects 33 * 8 bits, so GetOriginator has to strip that inner header.
  Bytes point = der::EncodeOctetString(Bytes(33, 0x5A));
  Bytes spkiContent = Concat({Alg("1.2.804.2.1.1.1.1.3.1.1", curve), der::EncodeBitString(point.data(), point.size(), 0)});
  // The outer [0] is explicit, while the inner [1] replaces the SEQUENCE tag of the public key
  // info; that is why spkiContent is only concatenated.
  Bytes originator = der::Encode(der::Context(0, true), der::Encode(der::Context(1, true), spkiContent));
  Bytes ukm = der::Encode(der::Context(1, true), Octets(64, 0x77));
  // The parameters of the key-agreement algorithm are themselves an AlgorithmIdentifier, the one
  // of the key wrap.
  Bytes kea = Alg("1.2.804.2.1.1.1.1.3.4", Alg("1.2.804.2.1.1.1.1.1.1.5", der::EncodeNull()));
  // The two keys share an issuer and differ in serial number and fill, so a test can tell by
  // serial 7 or 8 which one it got.
  Bytes keys = der::EncodeSequence({der::EncodeSequence({IssuerSerial("National CA", 7), Octets(44, 0x33)}),
                                    der::EncodeSequence({IssuerSerial("National CA", 8), Octets(44, 0x44)})});
  Bytes kari = der::Encode(der::Context(1, true), Concat({der::EncodeInteger(3), originator, ukm, kea, keys}));
  // The content is 48 bytes, a whole number of AES blocks, and over the 32-byte limit above which
  // Indefinite cuts a [0] into segments.
  Bytes eci = der::EncodeSequence({der::EncodeOidElement("1.2.840.113549.1.7.1"),
                                   Alg("2.16.840.1.101.3.4.1.42", Octets(16, 0x0F)),
                                   der::Encode(der::Context(0, false), Bytes(48, 0xEE))});
  // The tests address the recipients by this order: 0 and 1 are key transport, 2 is key agreement.
  return der::EncodeSequence({der::EncodeInteger(2), der::EncodeSet({ktri1, ktri2, kari}, false), eci});
}

// The same element with every constructed length indefinite and primitive
// [0] contents cut into constructed segments, as streaming producers write.
Bytes Indefinite(const uint8_t* p, size_t n) {
  Bytes out;
  der::Reader r(p, n);
  der::Element e;
  while (r.Read(e)) {
    // One byte is the whole tag only for tag numbers below 31, which holds for everything Sample
    // builds.
    uint8_t tag = e.whole[0];
    if (e.tag.constructed) {
      out.push_back(tag);
      // 0x80 as the length byte means indefinite; the two zero bytes pushed after the recursive
      // content are the end-of-contents marker that closes it.
      out.push_back(0x80);
      der::Append(out, Indefinite(e.content, e.length));
      out.push_back(0);
      out.push_back(0);
    } else if (e.tag == der::Context(0, false) && e.length > 32) {
      // Setting 0x20 makes the tag constructed, 0x80 becoming 0xA0. The 48 content bytes turn into
      // three OCTET STRINGs of 16, whereas the 20-byte key identifier, also a [0], stays
      // primitive.
      out.push_back(tag | 0x20);
      out.push_back(0x80);
      for (size_t i = 0; i < e.length; i += 16)
        der::Append(out, der::EncodeOctetString(e.content + i, std::min<size_t>(16, e.length - i)));
      out.push_back(0);
      out.push_back(0);
    } else {
      der::Append(out, e.Raw());
    }
  }
  return out;
}

Bytes EncodeOf(CmsEnvelopedData& env) {
  PKIBlob b{0, nullptr};
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(env.Encode(&b), 0u);
  Bytes out(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  return out;
}

TEST(CmsEnvelopedData, ReadsBothRecipientKindsAndWritesThemBack) {
  Bytes der = Sample();
  // Both forms carry the same values, so both must read alike and encode to the same DER.
  for (bool indefinite : {false, true}) {
    SCOPED_TRACE(indefinite ? "indefinite" : "definite");
    Bytes in = indefinite ? Indefinite(der.data(), der.size()) : der;
    Ref<CmsEnvelopedData> env(new CmsEnvelopedData);
    PKIBlob b{(DWORD)in.size(), in.data()};
    ASSERT_EQ(env->Decode(&b), 0u);
    DWORD count = 0, kind = 0;
    ASSERT_EQ(env->GetRecipientInfoCount(&count), 0u);
    EXPECT_EQ(count, 3u);
    const DWORD kinds[] = {1, 1, 2};
    for (DWORD i = 0; i < 3; ++i) {
      ASSERT_EQ(env->GetRecipientInfoKind(i, &kind), 0u);
      EXPECT_EQ(kind, kinds[i]);
    }
    EXPECT_EQ(env->GetContentEncryptionKind(&kind), 0u);
    EXPECT_EQ(kind, (DWORD)PKI_CIPHER_AES256);

    Ref<IPKIKeyTransRecipientInfo> kt;
    ASSERT_EQ(env->GetKeyTransRecipientInfo(1, kt.out()), 0u);
    BYTE keyId[32], serial[20];
    ASSERT_EQ(kt->GetIdentity(&kind, nullptr, nullptr, serial, keyId), 0u);
    EXPECT_EQ(kind, 2u);
    // The 20-byte identifier sits at the front of the 32-byte buffer and zeros follow: byte 19 is
    // its last, byte 20 the first of the padding.
    EXPECT_EQ(keyId[19], 0xAB);
    EXPECT_EQ(keyId[20], 0);
    // Index 0 is a key-transport recipient, so this result shows that the null pointer is reported
    // ahead of the wrong kind.
    EXPECT_EQ(env->GetKeyAgreeRecipientInfo(0, nullptr), (DWORD)PKI_E_INVALID_ARG);
    Ref<IPKIKeyAgreeRecipientInfo> none;
    EXPECT_EQ(env->GetKeyAgreeRecipientInfo(0, none.out()), (DWORD)PKI_E_NOT_SUPPORTED);

    Ref<IPKIKeyAgreeRecipientInfo> ka;
    ASSERT_EQ(env->GetKeyAgreeRecipientInfo(2, ka.out()), 0u);
    BYTE key[76];
    DWORD bits = 0;
    ASSERT_EQ(ka->GetOriginator(&kind, nullptr, nullptr, nullptr, nullptr, key, &bits), 0u);
    EXPECT_EQ(kind, 3u);
    EXPECT_EQ(bits, 33u * 8);
    EXPECT_EQ(key[32], 0x5A);
    ASSERT_EQ(ka->GetEncryptedKeyCount(&count), 0u);
    EXPECT_EQ(count, 2u);
    WCHAR issuer[64];
    // On input this is the capacity of issuer in characters.
    DWORD chars = 64;
    ASSERT_EQ(ka->GetEncryptedKeyIdentity(1, &kind, issuer, &chars, serial, nullptr), 0u);
    EXPECT_EQ(kind, 1u);
    // The serial number is right-aligned in its 20 bytes, so the value 8 lands in the last one.
    EXPECT_EQ(serial[19], 8);
    EXPECT_NE(std::wstring(issuer).find(L"National CA"), std::wstring::npos);

    PKIBlob content{0, nullptr};
    ASSERT_EQ(env->GetEncryptedContent(&content), 0u);
    // In the indefinite form this also shows the segments joined without their headers, which
    // would have made 54 bytes.
    EXPECT_EQ(content.length, 48u);
    FreeLibraryBlob(&content);
    // Compared with der, not in: the indefinite input has to come out with definite lengths and a
    // primitive [0].
    EXPECT_EQ(EncodeOf(*env.get()), der) << "what was read is written back in DER";
  }
}

// A key-transport recipient whose key identifier is empty reads as the
// identifier of all zeros.
TEST(CmsEnvelopedData, EmptyRecipientKeyIdentifierReadsAsZeros) {
  Bytes rsa = Alg("1.2.840.113549.1.1.1", der::EncodeNull());
  Bytes ktri = der::EncodeSequence({der::EncodeInteger(2), der::Encode(der::Context(0, false), Bytes()), rsa,
                                    Octets(128, 0x22)});
  Bytes eci = der::EncodeSequence({der::EncodeOidElement("1.2.840.113549.1.7.1"),
                                   Alg("2.16.840.1.101.3.4.1.42", Octets(16, 0x0F)),
                                   der::Encode(der::Context(0, false), Bytes(48, 0xEE))});
  Bytes der = der::EncodeSequence({der::EncodeInteger(2), der::EncodeSet({ktri}, false), eci});
  Ref<CmsEnvelopedData> env(new CmsEnvelopedData);
  PKIBlob b{(DWORD)der.size(), der.data()};
  ASSERT_EQ(env->Decode(&b), 0u);
  Ref<IPKIKeyTransRecipientInfo> kt;
  ASSERT_EQ(env->GetKeyTransRecipientInfo(0, kt.out()), 0u);
  BYTE keyId[32], serial[20];
  // Prefilled with a nonzero pattern, so the zeros expected below can only come from GetIdentity.
  memset(keyId, 0x55, sizeof keyId);
  DWORD kind = 0;
  ASSERT_EQ(kt->GetIdentity(&kind, nullptr, nullptr, serial, keyId), 0u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(Bytes(keyId, keyId + 32), Bytes(32, 0));
}

TEST(CmsEnvelopedData, RecipientObjectsChangeTheEnvelope) {
  Bytes der = Sample();
  Ref<CmsEnvelopedData> env(new CmsEnvelopedData);
  PKIBlob b{(DWORD)der.size(), der.data()};
  ASSERT_EQ(env->Decode(&b), 0u);
  Ref<IPKIKeyAgreeRecipientInfo> ka;
  ASSERT_EQ(env->GetKeyAgreeRecipientInfo(2, ka.out()), 0u);
  ASSERT_EQ(ka->RemoveEncryptedKey(0), 0u);
  // Removing key 0 moved the second key down to index 0, so index 1 is now past the end.
  EXPECT_EQ(ka->RemoveEncryptedKey(1), (DWORD)PKI_E_INDEX);
  // This shifts the key-agreement recipient from index 2 to 1, where it is looked up after the
  // round trip.
  ASSERT_EQ(env->RemoveRecipientInfo(0), 0u);

  // Encoding and decoding into a second envelope shows that the removal made through ka reached
  // the bytes, not just the object.
  Bytes again = EncodeOf(*env.get());
  Ref<CmsEnvelopedData> back(new CmsEnvelopedData);
  PKIBlob b2{(DWORD)again.size(), again.data()};
  ASSERT_EQ(back->Decode(&b2), 0u);
  DWORD count = 0;
  ASSERT_EQ(back->GetRecipientInfoCount(&count), 0u);
  EXPECT_EQ(count, 2u);
  Ref<IPKIKeyAgreeRecipientInfo> ka2;
  ASSERT_EQ(back->GetKeyAgreeRecipientInfo(1, ka2.out()), 0u);
  ASSERT_EQ(ka2->GetEncryptedKeyCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  BYTE serial[20];
  ASSERT_EQ(ka2->GetEncryptedKeyIdentity(0, nullptr, nullptr, nullptr, serial, nullptr), 0u);
  EXPECT_EQ(serial[19], 8) << "the second key is the one left";
}

TEST(CmsEnvelopedData, MalformedEncodingsAreRefused) {
  Bytes der = Sample();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The outer length now promises one byte more than the input holds.
  Bytes truncated(der.begin(), der.end() - 1);
  Bytes trailing = der;
  trailing.push_back(0);
  // The AES IV cut to 15 bytes (its OCTET STRING header 04 10 -> 04 0F and
  // the lengths around it do not change the search: build it instead).
  Bytes shortIv = der::EncodeSequence(
      {der::EncodeInteger(0), der::EncodeSet({}, false),
       der::EncodeSequence({der::EncodeOidElement("1.2.840.113549.1.7.1"), Alg("2.16.840.1.101.3.4.1.2", Octets(15, 1))})});
  // The IV here has its full 16 bytes, so the refusal comes from the recipient info, which holds
  // nothing but a version of 2.
  Bytes badKari = der::EncodeSequence(
      {der::EncodeInteger(2),
       der::EncodeSet({der::Encode(der::Context(1, true), Concat({der::EncodeInteger(2)}))}, false),
       der::EncodeSequence({der::EncodeOidElement("1.2.840.113549.1.7.1"), Alg("2.16.840.1.101.3.4.1.2", Octets(16, 1))})});
  // The last case, 30 00, is a well-formed SEQUENCE with no members, so not even the version can
  // be read.
  const Case cases[] = {{"truncated", truncated}, {"trailing byte", trailing}, {"short IV", shortIv},
                        {"key agreement without version 3", badKari}, {"empty", Bytes{0x30, 0x00}}};
  for (const Case& c : cases) {
    // A new envelope for each case keeps a failed Decode from influencing the next one.
    Ref<CmsEnvelopedData> env(new CmsEnvelopedData);
    PKIBlob b{(DWORD)c.bytes.size(), const_cast<BYTE*>(c.bytes.data())};
    EXPECT_EQ(env->Decode(&b), (DWORD)PKI_E_BAD_ENCODING) << c.name;
  }
}

}  // namespace
}  // namespace asn
