// ov: own unit (file-local names shared with other files)
// The CMS objects through their interfaces: what a signer writes is what a
// reader finds, repeated attributes are refused, tokens come back, and a
// signer lists the certificates of its SignedData.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Certificate.h"
#include "DerBuilder.h"
#include "CmsAttribute.h"
#include "CmsAttributes.h"
#include "CmsContentInfo.h"
#include "CmsDataContent.h"
#include "CmsSignedData.h"
#include "CmsSignerInfo.h"
#include "Name.h"

namespace asn {
namespace {

using der::Bytes;

// Copies a blob the library returned and frees it, so a blob can be passed here once for each call
// that filled it.
Bytes ToBytes(PKIBlob& b) {
  Bytes out(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  return out;
}

// Builds the issuer shared by the test signers. Detach hands the reference over to the returned
// Ref, so the count stays balanced.
Ref<IPKIName> IssuerName() {
  Ref<IPKIName> name(new Name);
  EXPECT_EQ(name->SetText(L"C=UA, O=Test Org, CN=Test CA"), 0u);
  return Ref<IPKIName>(name.Detach());
}

// A signer as the signing operations leave it, signature included.
Ref<CmsSignerInfo> MakeSigner(const BYTE serial[20]) {
  Ref<CmsSignerInfo> si(new CmsSignerInfo);
  Ref<IPKIName> issuer = IssuerName();
  // The kind is written as 3 here, while a decoded signer named by issuer and serial reports kind
  // 1, as the round-trip test checks.
  EXPECT_EQ(si->SetIdentifier(3, issuer.get(), serial, nullptr), 0u);
  EXPECT_EQ(si->SetAlgorithms(cms::kSha256, "1.2.840.10045.4.3.2"), 0u);
  EXPECT_EQ(si->SetContentType(cms::kData), 0u);
  BYTE digest[32];
  memset(digest, 0xAB, sizeof digest);
  EXPECT_EQ(si->SetMessageDigest(digest, sizeof digest), 0u);
  Ref<CmsAttributes> refs(new CmsAttributes);
  BYTE certHash[32];
  memset(certHash, 0x5C, sizeof certHash);
  // The hash size is given in bits, so 256 goes with the 32-byte buffer.
  EXPECT_EQ(refs->AddSHAEntry(certHash, 256, TRUE, issuer.get(), serial), 0u);
  EXPECT_EQ(si->SetSignedAttributes(refs.get()), 0u);
  SYSTEMTIME t = {};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 15;
  t.wHour = 4;
  t.wMinute = 5;
  t.wSecond = 6;
  EXPECT_EQ(si->SetSigningTime(&t), 0u);
  const BYTE sig[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Set last, once the signed attributes that a signature covers are in place.
  EXPECT_EQ(si->SetSignature(sig, sizeof sig), 0u);
  return Ref<CmsSignerInfo>(si.Detach());
}

// An encoding failure is recorded by EXPECT, which lets the helper return a value; the caller then
// carries on with whatever was produced.
Bytes EncodeSignedData(CmsSignedData& sd) {
  PKIBlob b{0, nullptr};
  EXPECT_EQ(sd.Encode(&b), 0u);
  return ToBytes(b);
}

// Decode only reads the blob, so casting const away from the caller's bytes does not lead to a
// write.
Ref<CmsSignedData> DecodeSignedData(const Bytes& der) {
  Ref<CmsSignedData> sd(new CmsSignedData);
  PKIBlob b{(DWORD)der.size(), const_cast<BYTE*>(der.data())};
  EXPECT_EQ(sd->Decode(&b), 0u);
  return Ref<CmsSignedData>(sd.Detach());
}

// Covers the full round trip: every field set on the way in is read back through the interfaces,
// and the decoded object must encode to identical bytes.
TEST(CmsSignedData, WhatIsWrittenReadsBackAndEncodesTheSame) {
  BYTE serial[20] = {};
  // The serial sits at the end of the 20-byte field. A DER INTEGER drops the leading zeros and
  // keeps 12 34, so the full-width comparison below also proves that the reader pads it back.
  serial[18] = 0x12;
  serial[19] = 0x34;
  Ref<CmsSignedData> sd(new CmsSignedData);
  ASSERT_EQ(sd->SetContentType(cms::kData), 0u);
  const char content[] = "content";
  // Seven bytes, leaving out the terminating zero of the array.
  PKIBlob c{7, (BYTE*)content};
  ASSERT_EQ(sd->SetContent(&c), 0u);
  ASSERT_EQ(sd->AddDigestAlgorithm(cms::kSha256), 0u);
  // The second call must succeed without adding an entry; the count of 1 checked after decoding
  // depends on it.
  ASSERT_EQ(sd->AddDigestAlgorithm(cms::kSha256), 0u);
  Ref<CmsSignerInfo> si = MakeSigner(serial);
  ASSERT_EQ(sd->AddSigner(si.get()), 0u);

  Bytes der = EncodeSignedData(*sd.get());
  Ref<CmsSignedData> back = DecodeSignedData(der);
  // Equal bytes show that decoding dropped nothing the encoder writes, including the signer's
  // attributes and signature.
  EXPECT_EQ(EncodeSignedData(*back.get()), der);

  DWORD count = 0;
  ASSERT_EQ(back->GetDigestAlgorithmCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  PKIBlob got{0, nullptr};
  ASSERT_EQ(back->GetContent(&got), 0u);
  EXPECT_EQ(ToBytes(got), Bytes(content, content + 7));

  Ref<IPKISignerInfo> s;
  ASSERT_EQ(back->GetSigner(0, s.out()), 0u);
  DWORD kind = 0, chars = 256;
  WCHAR issuer[256];
  BYTE gotSerial[20];
  // chars carries the buffer's capacity in. The key identifier is not wanted here, so null is
  // passed for it.
  ASSERT_EQ(s->GetIdentifier(&kind, issuer, &chars, gotSerial, nullptr), 0u);
  EXPECT_EQ(kind, 1u);
  EXPECT_EQ(std::wstring(issuer), L"C=UA, O=Test Org, CN=Test CA");
  EXPECT_EQ(memcmp(gotSerial, serial, 20), 0);
  SYSTEMTIME t = {};
  ASSERT_EQ(s->GetSigningTime(&t), 0u);
  EXPECT_EQ(t.wYear, 2026);
  EXPECT_EQ(t.wSecond, 6);
  DWORD n = 0;
  // With a null buffer only the length is asked for: 32 bytes for the digest set in MakeSigner.
  ASSERT_EQ(s->GetMessageDigest(nullptr, &n), 0u);
  EXPECT_EQ(n, 32u);
  DWORD keyKind = 0;
  // The key kind follows from the signature algorithm OID, which is ECDSA with SHA-256.
  ASSERT_EQ(s->GetKeyKind(&keyKind), 0u);
  EXPECT_EQ(keyKind, (DWORD)PKI_KEY_ECDSA);
  uint32_t info[2];
  ASSERT_EQ(s->GetDigestAlgorithmInfo(info), 0u);
  EXPECT_EQ(info[0], 2u);
  EXPECT_EQ(info[1], 256u);

  Ref<IPKIAttributes> refs;
  ASSERT_EQ(s->GetSigningCertificate(refs.out()), 0u);
  ASSERT_EQ(refs->GetCount(&n), 0u);
  EXPECT_EQ(n, 1u);
  BYTE hash[64];
  DWORD bits = 0;
  BOOL withIssuerSerial = FALSE;
  // Set to the capacity again, since the GetIdentifier call above may have changed it.
  chars = 256;
  ASSERT_EQ(refs->GetSHAEntry(hash, &bits, issuer, &chars, &withIssuerSerial, gotSerial), 0u);
  EXPECT_EQ(bits, 256u);
  EXPECT_TRUE(withIssuerSerial);
  EXPECT_EQ(memcmp(gotSerial, serial, 20), 0);
  // The GOST form is another entry kind.
  EXPECT_NE(refs->GetGOSTEntry(hash, nullptr, nullptr, nullptr, nullptr), 0u);
}

// Checks the bound on both sides: index 0 fails on an empty list and works after one signer is
// added, while index 1, equal to the count, still fails.
TEST(CmsSignedData, SignerIndexOutOfRange) {
  Ref<CmsSignedData> sd(new CmsSignedData);
  Ref<IPKISignerInfo> s;
  EXPECT_EQ(sd->GetSigner(0, s.out()), (DWORD)PKI_E_INDEX);
  BYTE serial[20] = {1};
  Ref<CmsSignerInfo> si = MakeSigner(serial);
  ASSERT_EQ(sd->AddSigner(si.get()), 0u);
  EXPECT_EQ(sd->GetSigner(0, s.out()), 0u);
  EXPECT_EQ(sd->GetSigner(1, s.out()), (DWORD)PKI_E_INDEX);
}

// Issuer texts are kept by their encodings: a signer whose issuer changes
// reads the new one, across more issuers than are kept.
// A signer named by an empty key identifier reads as the identifier of all
// zeros.
TEST(CmsSignedData, EmptySignerKeyIdentifierReadsAsZeros) {
  // The SignerInfo is assembled by hand so that its [0] key identifier can have no content bytes
  // at all. It carries no signed attributes either, which are optional.
  Bytes sha256 = der::EncodeSequence({der::EncodeOidElement(cms::kSha256)});
  Bytes ecdsa = der::EncodeSequence({der::EncodeOidElement("1.2.840.10045.4.3.2")});
  Bytes der = der::EncodeSequence({der::EncodeInteger(3), der::Encode(der::Context(0, false), Bytes()), sha256, ecdsa,
                                   der::Encode(der::Universal(der::kOctetString), Bytes(8, 0x11))});
  Ref<CmsSignerInfo> si(new CmsSignerInfo);
  PKIBlob in{(DWORD)der.size(), der.data()};
  ASSERT_EQ(si->DecodeSignerInfo(&in), 0u);
  BYTE keyId[32], serial[20];
  // Filled with a nonzero pattern, so the zeros expected below must have been written by the call.
  memset(keyId, 0x55, sizeof keyId);
  DWORD kind = 0;
  ASSERT_EQ(si->GetIdentifier(&kind, nullptr, nullptr, serial, keyId), 0u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(Bytes(keyId, keyId + 32), Bytes(32, 0));
}

// One signer object goes through twenty issuers twice, so the second round returns to names that
// were already read once.
TEST(CmsSignedData, SignerIssuerTextsFollowTheIssuer) {
  Ref<CmsSignerInfo> si(new CmsSignerInfo);
  BYTE serial[20] = {7};
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 20; ++i) {
      // The organisation makes each name unique while the common name repeats: i = 4 gives "O=Org
      // 4, CN=CA 1". A lookup that went by the common name alone would return a wrong text.
      const std::wstring text = L"C=UA, O=Org " + std::to_wstring(i) + L", CN=CA " + std::to_wstring(i % 3);
      Ref<IPKIName> name(new Name);
      ASSERT_EQ(name->SetText(text.c_str()), 0u);
      ASSERT_EQ(si->SetIdentifier(3, name.get(), serial, nullptr), 0u);
      // Read twice in a row, so that a first read and a repeated one must both give the current
      // issuer.
      for (int read = 0; read < 2; ++read) {
        DWORD kind = 0, chars = 256;
        WCHAR issuer[256];
        ASSERT_EQ(si->GetIdentifier(&kind, issuer, &chars, nullptr, nullptr), 0u);
        EXPECT_EQ(std::wstring(issuer), text) << round << " " << i;
      }
    }
}

// Attributes decoded from a signer with the type given twice.
TEST(CmsSignedData, RepeatedAttributeTypesFailTheirReads) {
  // One attribute type and a well-formed value for it, so that only the repetition can make a read
  // fail.
  struct Row {
    const char* oid;
    Bytes value;
  };
  SYSTEMTIME st = {};
  st.wYear = 2025;
  st.wMonth = 1;
  st.wDay = 2;
  const Row rows[] = {
      {cms::kMessageDigest, der::EncodeOctetString(Bytes(32, 1))},
      {cms::kContentType, der::EncodeOidElement(cms::kData)},
      {cms::kSigningTime, der::EncodeTime(cms::FromSystemTime(st))},
  };
  for (const Row& row : rows) {
    BYTE serial[20] = {7};
    Ref<CmsSignerInfo> si = MakeSigner(serial);
    // MakeSigner has already set this type. Pushing onto the parsed value directly adds a second
    // attribute instead of going through a setter.
    si->Value().signedAttrs.push_back(cms::Attr{row.oid, {row.value}});
    PKIBlob b{0, nullptr};
    ASSERT_EQ(si->EncodeSignerInfo(&b), 0u);
    Bytes der = ToBytes(b);
    Ref<CmsSignerInfo> back(new CmsSignerInfo);
    PKIBlob in{(DWORD)der.size(), der.data()};
    // Decoding has to accept the repetition; the refusal belongs to the typed getters below, and
    // the count still reports both attributes.
    ASSERT_EQ(back->DecodeSignerInfo(&in), 0u) << row.oid;
    DWORD count = 0;
    ASSERT_EQ(back->GetSignedAttributeCount(row.oid, &count), 0u);
    EXPECT_EQ(count, 2u);
    BYTE digest[64];
    DWORD n = sizeof digest;
    char oid[64];
    SYSTEMTIME t;
    // oid is a plain character pointer, so one side is made a std::string to compare text rather
    // than addresses. Each row tries only the getter for its own type.
    if (row.oid == std::string(cms::kMessageDigest)) {
      EXPECT_NE(back->GetMessageDigest(digest, &n), 0u);
    }
    if (row.oid == std::string(cms::kContentType)) {
      EXPECT_NE(back->GetContentType(oid, sizeof oid), 0u);
    }
    if (row.oid == std::string(cms::kSigningTime)) {
      EXPECT_NE(back->GetSigningTime(&t), 0u);
    }
  }
}

// A signature covers the exact attribute bytes that were received, so a decoded signer must return
// them unchanged until an attribute is modified.
TEST(CmsSignedData, SignedAttributesKeepTheirBytesUntilChanged) {
  BYTE serial[20] = {9};
  Ref<CmsSignerInfo> si = MakeSigner(serial);
  // An order no DER writer gives, written item by item (the set encoder
  // would sort it back): the reader must keep it for the signature.
  Bytes sorted = si->Value().SignedAttributesDer();
  EXPECT_TRUE(ovtest::IsDerSetOf(sorted));
  Bytes items;
  // Walking the sorted attributes backwards gives an order that is not DER; the assertion below
  // confirms it before the test relies on it.
  for (auto it = si->Value().signedAttrs.rbegin(); it != si->Value().signedAttrs.rend(); ++it)
    der::Append(items, cms::EncodeAttr(*it));
  Bytes unsorted = der::Encode(der::Context(0, true), items);
  ASSERT_FALSE(ovtest::IsDerSetOf(unsorted));
  Bytes whole = si->Value().Encode();
  // Splice the unsorted set in place of the sorted one.
  sorted[0] = 0xA0;
  // The attributes stand in the SignerInfo under the [0] tag, hence the tag change above before
  // searching for them.
  auto at = std::search(whole.begin(), whole.end(), sorted.begin(), sorted.end());
  ASSERT_NE(at, whole.end());
  // Both sets hold the same attributes and so have equal length; copying over them leaves every
  // enclosing length correct.
  std::copy(unsorted.begin(), unsorted.end(), at);
  Ref<CmsSignerInfo> back(new CmsSignerInfo);
  PKIBlob in{(DWORD)whole.size(), whole.data()};
  ASSERT_EQ(back->DecodeSignerInfo(&in), 0u);
  PKIBlob b{0, nullptr};
  ASSERT_EQ(back->EncodeSignedAttributes(&b), 0u);
  Bytes signedInput = ToBytes(b);
  // The signature input uses the SET tag 0x31 in place of the [0] tag of the encoding, so the
  // expected bytes get the same change.
  unsorted[0] = 0x31;
  EXPECT_EQ(signedInput, unsorted);
  SYSTEMTIME t = {};
  t.wYear = 2030;
  t.wMonth = 1;
  t.wDay = 1;
  // Changing one attribute must drop the kept bytes, and the next encoding then differs from what
  // was received.
  ASSERT_EQ(back->SetSigningTime(&t), 0u);
  ASSERT_EQ(back->EncodeSignedAttributes(&b), 0u);
  EXPECT_NE(ToBytes(b), unsorted);
}

// Checks both places a signer can carry a time-stamp token, first while there is none and then
// after an encode and decode.
TEST(CmsSignedData, TimeStampTokensReadBack) {
  BYTE serial[20] = {3};
  Ref<CmsSignerInfo> si = MakeSigner(serial);
  // Starts at a nonzero value so that the zero below has to come from the call.
  DWORD count = 7;
  ASSERT_EQ(si->GetSignatureTimeStampCount(&count), 0u);
  EXPECT_EQ(count, 0u);
  Ref<IPKIContentInfo> none;
  // With no token at all the answer is "absent", not an index error.
  EXPECT_EQ(si->GetSignatureTimeStamp(0, none.out()), (DWORD)PKI_E_ABSENT);

  // Any SignedData stands for the token here.
  Ref<CmsSignedData> token(new CmsSignedData);
  ASSERT_EQ(token->SetContentType("1.2.840.113549.1.9.16.1.4"), 0u);
  Ref<CmsContentInfo> ci(new CmsContentInfo);
  ASSERT_EQ(ci->SetType(cms::kSignedData), 0u);
  ASSERT_EQ(ci->SetContent(token.get()), 0u);
  // The same ContentInfo serves as signature time stamp and as content time stamp, so both readers
  // can be held to one expected type.
  ASSERT_EQ(si->AddSignatureTimeStamp(ci.get()), 0u);
  ASSERT_EQ(si->SetContentTimeStamp(ci.get()), 0u);

  PKIBlob b{0, nullptr};
  ASSERT_EQ(si->EncodeSignerInfo(&b), 0u);
  Bytes der = ToBytes(b);
  Ref<CmsSignerInfo> back(new CmsSignerInfo);
  PKIBlob in{(DWORD)der.size(), der.data()};
  ASSERT_EQ(back->DecodeSignerInfo(&in), 0u);
  ASSERT_EQ(back->GetSignatureTimeStampCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  // The first pass reads the signature time stamp and the second the content one; each must open
  // as a SignedData with the content type set above.
  for (int contentStamp = 0; contentStamp < 2; ++contentStamp) {
    Ref<IPKIContentInfo> got;
    ASSERT_EQ(contentStamp ? back->GetContentTimeStamp(got.out()) : back->GetSignatureTimeStamp(0, got.out()), 0u);
    Ref<IPKISignedData> inner;
    ASSERT_EQ(got->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, inner.outVoid()), 0u);
    char oid[64];
    ASSERT_EQ(inner->GetContentType(oid, sizeof oid), 0u);
    EXPECT_STREQ(oid, "1.2.840.113549.1.9.16.1.4");
  }
}

// An attribute holds one value at a time: setting a new form replaces the old one, and a getter
// for another form fails instead of converting.
TEST(CmsAttribute, ValueForms) {
  Ref<CmsAttribute> a(new CmsAttribute);
  ASSERT_EQ(a->SetType("1.2.3.4"), 0u);
  // Eight bytes of UTF-8 for four characters, so a reader that counted characters as bytes would
  // cut the text short.
  ASSERT_EQ(a->SetText("\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2"), 0u);
  char text[32];
  DWORD n = sizeof text;
  ASSERT_EQ(a->GetText(text, &n), 0u);
  EXPECT_STREQ(text, "\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2");
  int32_t v = 0;
  EXPECT_NE(a->GetInteger(&v), 0u);
  // A negative number that does not fit in 16 bits: its INTEGER content is the three bytes FE EE
  // 90, so the reader has to extend the sign.
  ASSERT_EQ(a->SetInteger(-70000), 0u);
  ASSERT_EQ(a->GetInteger(&v), 0u);
  EXPECT_EQ(v, -70000);
  n = sizeof text;
  EXPECT_NE(a->GetText(text, &n), 0u);
  // The first three bytes are a complete OCTET STRING, and the fourth is left over. SetData must
  // refuse all four and accept the blob once its length is cut to 3.
  const BYTE notOne[] = {0x04, 0x01, 0x00, 0x05};
  PKIBlob b{sizeof notOne, const_cast<BYTE*>(notOne)};
  EXPECT_NE(a->SetData(&b), 0u);
  b.length = 3;
  ASSERT_EQ(a->SetData(&b), 0u);
  PKIBlob got{0, nullptr};
  ASSERT_EQ(a->GetData(&got), 0u);
  EXPECT_EQ(ToBytes(got), Bytes(notOne, notOne + 3));
}

// A certificate of its own subject with an EC key; the signature is not a real one.
Ref<IPKICertificate> TestCertificate(const wchar_t* subject) {
  // An uncompressed P-256 point is the byte 4 followed by two 32-byte coordinates, 65 bytes in
  // all.
  Bytes point(65, 0x5A);
  point[0] = 4;
  Bytes spki = der::EncodeSequence(
      {der::EncodeSequence({der::EncodeOidElement("1.2.840.10045.2.1"), der::EncodeOidElement("1.2.840.10045.3.1.7")}),
       der::EncodeBitString(point.data(), point.size(), 0)});
  NameValue name;
  EXPECT_TRUE(name.ParseText(subject));
  der::Time from{2024, 1, 1, 0, 0, 0, 0, false}, to{2049, 12, 31, 23, 59, 59, 0, false};
  Bytes sigAlg = der::EncodeSequence({der::EncodeOidElement("1.2.840.10045.4.3.2")});
  // The name is written twice, as issuer and as subject. Serial, key and dates are the same for
  // every certificate made here, so distinct subjects are what keeps AddCertificate from treating
  // two of them as duplicates.
  Bytes tbs = der::EncodeSequence({der::Encode(der::Context(0, true), der::EncodeInteger(2)), der::EncodeInteger(9),
                                   sigAlg, name.Encode(),
                                   der::EncodeSequence({der::EncodeTime(from), der::EncodeTime(to)}), name.Encode(),
                                   spki});
  Bytes signature(70, 0x42);
  Bytes der = der::EncodeSequence({tbs, sigAlg, der::EncodeBitString(signature.data(), signature.size(), 0)});
  Ref<Certificate> c(new Certificate);
  PKIBlob in{(DWORD)der.size(), der.data()};
  EXPECT_EQ(c->Decode(&in), 0u);
  return Ref<IPKICertificate>(c.Detach());
}

// Returns the subject as text, which the list tests compare instead of whole certificates.
std::wstring SubjectOf(IPKICertificate* c) {
  WCHAR text[256];
  DWORD chars = 256;
  EXPECT_EQ(c->GetSubjectName(text, &chars), 0u);
  return text;
}

// Reads a signer's certificate list through the interface, in order, and checks on each call that
// the index equal to the count is refused and gives no object.
std::vector<std::wstring> Listed(IPKISignerInfo* si) {
  DWORD count = 99;
  EXPECT_EQ(si->GetListedCertificateCount(&count), 0u);
  std::vector<std::wstring> out;
  for (DWORD i = 0; i < count; ++i) {
    Ref<IPKICertificate> c;
    EXPECT_EQ(si->GetListedCertificate(i, c.out()), 0u);
    // A missing certificate is skipped rather than dereferenced; the shorter list then fails the
    // caller's comparison.
    if (c) out.push_back(SubjectOf(c.get()));
  }
  Ref<IPKICertificate> past;
  EXPECT_EQ(si->GetListedCertificate(count, past.out()), (DWORD)PKI_E_INDEX);
  EXPECT_FALSE(past);
  return out;
}

// Release returns the count that remains, so taking and dropping a reference reads the current
// number without changing it.
ULONG Refs(IPKIUnknown* p) {
  p->AddRef();
  return p->Release();
}

// Follows the shared certificate list through its life: a signer on its own, additions after
// joining, a released SignedData, a second decode and a move to another SignedData.
TEST(CmsSignedData, SignerListsTheCertificatesOfItsSignedData) {
  BYTE serial[20] = {7};
  Ref<CmsSignerInfo> alone = MakeSigner(serial);
  EXPECT_TRUE(Listed(alone.get()).empty());
  EXPECT_EQ(alone->GetListedCertificateCount(nullptr), (DWORD)PKI_E_INVALID_ARG);
  EXPECT_EQ(alone->GetListedCertificate(0, nullptr), (DWORD)PKI_E_INVALID_ARG);

  // Added first, it sees what the SignedData takes afterwards, and holds no
  // reference to the SignedData itself.
  Ref<CmsSignedData> sd(new CmsSignedData);
  ASSERT_EQ(sd->AddSigner(alone.get()), 0u);
  // One reference, the test's own: a signer that pointed back at its SignedData would form a
  // cycle, and neither would be freed.
  EXPECT_EQ(Refs(sd.get()), 1u);
  ASSERT_EQ(sd->AddCertificate(TestCertificate(L"C=UA, CN=First").get()), 0u);
  ASSERT_EQ(sd->AddCertificate(TestCertificate(L"C=UA, CN=Second").get()), 0u);
  EXPECT_EQ(Listed(alone.get()), (std::vector<std::wstring>{L"C=UA, CN=First", L"C=UA, CN=Second"}));

  // Decoded signers list the certificates of the encoding, also once the
  // SignedData is gone.
  Bytes der = EncodeSignedData(*sd.get());
  Ref<CmsSignedData> back = DecodeSignedData(der);
  Ref<IPKISignerInfo> decoded;
  ASSERT_EQ(back->GetSigner(0, decoded.out()), 0u);
  // Drops the last reference to the SignedData; the signer still has the list because it shares
  // ownership of it.
  back.Reset();
  EXPECT_EQ(Listed(decoded.get()), (std::vector<std::wstring>{L"C=UA, CN=First", L"C=UA, CN=Second"}));

  // Decoding again makes new signers; the one taken before keeps its list.
  Ref<CmsSignedData> other(new CmsSignedData);
  // The temporary Ref is gone after this statement, so the signer lives on only through the
  // reference AddSigner took.
  ASSERT_EQ(other->AddSigner(MakeSigner(serial).get()), 0u);
  ASSERT_EQ(other->AddCertificate(TestCertificate(L"C=UA, CN=Third").get()), 0u);
  Bytes otherDer = EncodeSignedData(*other.get());
  PKIBlob in{(DWORD)otherDer.size(), otherDer.data()};
  ASSERT_EQ(sd->Decode(&in), 0u);
  // The decode removed this signer from sd and gave sd a new list, yet the signer still has the
  // old one with its two certificates.
  EXPECT_EQ(Listed(alone.get()).size(), 2u);
  Ref<IPKISignerInfo> fresh;
  ASSERT_EQ(sd->GetSigner(0, fresh.out()), 0u);
  EXPECT_EQ(Listed(fresh.get()), (std::vector<std::wstring>{L"C=UA, CN=Third"}));

  // Added to another SignedData, a signer lists that one's.
  ASSERT_EQ(other->AddSigner(alone.get()), 0u);
  EXPECT_EQ(Listed(alone.get()), (std::vector<std::wstring>{L"C=UA, CN=Third"}));
}

// A certificate or signer taken out is gone from the encoding; the others
// keep their order.
TEST(CmsSignedData, RemovedCertificatesAndSignersLeaveTheEncoding) {
  Ref<CmsSignedData> sd(new CmsSignedData);
  for (const wchar_t* subject : {L"C=UA, CN=First", L"C=UA, CN=Second", L"C=UA, CN=Third"})
    ASSERT_EQ(sd->AddCertificate(TestCertificate(subject).get()), 0u);
  for (BYTE n : {1, 2, 3}) {
    // Here the number is in the first byte, so the serial fills all 20 bytes and can be told apart
    // by serial[0].
    BYTE serial[20] = {n};
    ASSERT_EQ(sd->AddSigner(MakeSigner(serial).get()), 0u);
  }
  // Three of each were added, so 3 is the first index past the end; a refused removal must not
  // change the counts checked later.
  EXPECT_EQ(sd->RemoveCertificate(3), (DWORD)PKI_E_INDEX);
  EXPECT_EQ(sd->RemoveSigner(3), (DWORD)PKI_E_INDEX);
  // Taking out the middle certificate leaves First and Third, so Third moves from index 2 to index
  // 1.
  ASSERT_EQ(sd->RemoveCertificate(1), 0u);
  ASSERT_EQ(sd->RemoveSigner(0), 0u);
  Ref<CmsSignedData> back = DecodeSignedData(EncodeSignedData(*sd.get()));
  DWORD count = 0;
  ASSERT_EQ(back->GetCertificateCount(&count), 0u);
  ASSERT_EQ(count, 2u);
  Ref<IPKICertificate> c;
  ASSERT_EQ(back->GetCertificate(1, c.out()), 0u);
  EXPECT_EQ(SubjectOf(c.get()), L"C=UA, CN=Third");
  ASSERT_EQ(back->GetSignerCount(&count), 0u);
  ASSERT_EQ(count, 2u);
  Ref<IPKISignerInfo> s;
  ASSERT_EQ(back->GetSigner(0, s.out()), 0u);
  DWORD kind = 0, chars = 256;
  WCHAR issuer[256];
  BYTE serial[20] = {};
  ASSERT_EQ(s->GetIdentifier(&kind, issuer, &chars, serial, nullptr), 0u);
  // The signer with serial 1 was removed, so the one with 2 now comes first. This also shows that
  // signers are written in the order they were added, not sorted.
  EXPECT_EQ(serial[0], 2);
}

}  // namespace
}  // namespace asn
