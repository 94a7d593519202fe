// National keys in a PFX: the signing and key-agreement keys go in as
// protected key bags and come back at their positions with their
// identifiers, openssl checks the integrity code and lists the bags, and the
// key attribute word of a marked PFX comes back as the key's kind marker.

#include <string>

#include "KeysFixture.h"

namespace {

using namespace keystest;

constexpr const char* kPassword = "pfx pass";
constexpr DWORD kAllKinds = PKI_KEY_NATIONAL | PKI_KEY_RSA | PKI_KEY_ECDSA;

class PfxNational : public OpenSSLKeys {
 protected:
  struct National {
    IPKIPrivateKey* key = nullptr;
    IPKICertificate* signing = nullptr;  // the certificate of the signing key
    Bytes signingCert;
    BYTE signingId[32];
    BYTE agreementId[32];
  };
  // A key whose signing key is P (d = n - 1) and whose key-agreement key is
  // -P (d = 1) on `curve`; with `sameId` both are P under one identifier.
  National Make(const char* curve, bool sameId) {
    National out;
    const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed(curve);
    EXPECT_NE(c, nullptr) << curve;
    if (!c) return out;
    NationalSide side = NationalKeys(*c);
    memset(out.signingId, 0xA1, 32);
    memset(out.agreementId, sameId ? 0xA1 : 0xB2, 32);
    out.signingCert = NationalCertificate(*c, side.point[0], out.signingId);
    out.signing = Cert(out.signingCert);
    BYTE point[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof point;
    PKIRef<IPKIKeyParameters> parameters;
    EXPECT_EQ(out.signing->GetNationalPublicKey(point, &length, parameters.out()), 0u);
    out.key = NewKey();
    EXPECT_EQ(out.key->SetNationalKey(side.d[0].data(), (DWORD)side.d[0].size(), parameters.get()), 0u);
    EXPECT_EQ(out.key->SetKeyData(Identifier(out.signingId).get()), 0u);
    const Bytes& agreement = side.d[sameId ? 0 : 1];
    EXPECT_EQ(out.key->SetKeyAgreementKey(agreement.data(), (DWORD)agreement.size()), 0u);
    EXPECT_EQ(out.key->SetKeyAgreementParameters(parameters.get()), 0u);
    EXPECT_EQ(out.key->SetKeyAgreementKeyData(Identifier(out.agreementId).get()), 0u);
    return out;
  }
  Bytes Take(Blob& b) {
    Bytes out(b.data, b.data + b.length);
    F()->FreeBlob(&b);
    return out;
  }
  // The number of lines of `openssl pkcs12 -info -nokeys` that hold `what`,
  // or -1 when openssl refuses the file.
  int OpenSSLCount(const Bytes& pfx, const std::string& what) {
    s_dir->Write("national.p12", pfx);
    const std::string info = "openssl pkcs12 -in national.p12 -passin 'pass:" + std::string(kPassword) +
                             "' -info -nokeys -noout 2>&1";
    if (!s_dir->Run(info + " | grep -q 'MAC: sha256'")) return -1;
    for (int n = 0; n < 4; ++n)
      if (s_dir->Run("test \"$(" + info + " | grep -c '" + what + "')\" = " + std::to_string(n))) return n;
    return -1;
  }
  // True when a signature made with `key` verifies with `cert`.
  bool SignsFor(IPKIPrivateKey* key, IPKICertificate* cert) {
    Bytes content = Str("Підпис ключем з PFX");
    Blob data = AsBlob(content);
    PKIRef<IPKISignedData> sd, back;
    Blob out = {0, nullptr};
    if (!F()->CreateSignedDataForData(&data, FALSE, key, cert, sd.out(), nullptr) ||
        !F()->EncodeSignedData(sd.get(), key, cert, &out))
      return false;
    Bytes der = Take(out);
    Blob b = AsBlob(der);
    return F()->DecodeSignedDataAny(0, &b, back.out(), nullptr, nullptr) &&
           F()->VerifySignerWithData(back.get(), (DWORD)-1, nullptr, cert, nullptr);
  }
};

TEST_F(PfxNational, KeysComeBackAtTheirPositionsAndSign) {
  struct Row {
    const char* curve;
    bool sameId;
    bool certificates;
  } rows[] = {{"M257_PB", false, false}, {"M431_PB", false, true}, {"M257_PB", true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.curve) + (r.sameId ? " one identifier" : " two identifiers") +
                 (r.certificates ? " with its certificate" : ""));
    National n = Make(r.curve, r.sameId);
    ASSERT_NE(n.key, nullptr);
    DWORD format = 0;
    ASSERT_TRUE(F()->GetKeyContainerFormatKind(n.key, kAllKinds, &format));
    EXPECT_EQ(format, 2u);
    if (r.certificates) {
      PKIRef<IPKIPrivateKey3> list;
      ASSERT_EQ(n.key->QueryInterface(PKI_IID_KEY_LIST, list.outVoid()), 0u);
      Blob der = AsBlob(n.signingCert);
      ASSERT_EQ(list->AddCertificate(&der), 0u);
    }
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->WriteKeyContainerOfKind(r.certificates ? 4 : 3, n.key, kPassword, &out));
    Bytes pfx = Take(out);
    const int bags = r.sameId ? 1 : 2;
    EXPECT_EQ(OpenSSLCount(pfx, "Shrouded Keybag"), bags);
    EXPECT_EQ(OpenSSLCount(pfx, "Certificate bag"), r.certificates ? 1 : 0);

    Blob blob = AsBlob(pfx);
    PKIRef<IPKIPrivateKey> opened;
    DWORD kind = 0;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, kPassword, TRUE, &kind, opened.out()));
    EXPECT_EQ(kind, r.certificates ? 4u : 3u);
    // The bags in their order, each with its identifier.
    const BYTE* ids[] = {n.signingId, n.agreementId};
    for (int i = 0; i < bags; ++i) {
      BOOL hasId = FALSE;
      BYTE id[32];
      DWORD entryKind = 0;
      ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened.get(), (DWORD)i, nullptr, &entryKind, &hasId, id)) << i;
      EXPECT_EQ(entryKind, (DWORD)PKI_KEY_NATIONAL) << i;
      EXPECT_TRUE(hasId) << i;
      EXPECT_EQ(memcmp(id, ids[i], 32), 0) << i;
    }
    EXPECT_FALSE(F()->GetKeyContainerEntryByIndex(opened.get(), (DWORD)bags, nullptr, nullptr, nullptr, nullptr));
    // Positions: the signing key, and the key-agreement key when it went in
    // a bag of its own, each with its identifier.
    ULONGLONG signingBits = 0, agreementBits = 0;
    BYTE signingId[32], agreementId[32];
    ASSERT_TRUE(F()->GetPrivateKeyInfo(opened.get(), &signingBits, &agreementBits, signingId, agreementId));
    EXPECT_NE(signingBits, 0u);
    EXPECT_EQ(memcmp(signingId, n.signingId, 32), 0);
    if (!r.sameId) {
      EXPECT_NE(agreementBits, 0u);
      EXPECT_EQ(memcmp(agreementId, n.agreementId, 32), 0);
    }
    EXPECT_TRUE(SignsFor(opened.get(), n.signing));
    ASSERT_TRUE(F()->GetKeyContainerFormatKind(opened.get(), kAllKinds, &format));
    EXPECT_EQ(format, 2u);
  }
}

TEST_F(PfxNational, WrongPasswordIsRefusedByTheIntegrityCode) {
  National n = Make("M257_PB", false);
  ASSERT_NE(n.key, nullptr);
  Blob out = {0, nullptr};
  ASSERT_TRUE(F()->WriteKeyContainerOfKind(3, n.key, kPassword, &out));
  Bytes pfx = Take(out);
  Blob blob = AsBlob(pfx);
  // Refused at decoding, where no key bag is opened yet.
  PKIRef<IPKIKeyContainerV2> decoded;
  EXPECT_FALSE(F()->DecodePFX(&blob, "pfx pas", decoded.out()));
  EXPECT_FALSE(decoded);
  PKIRef<IPKIPrivateKey> none;
  EXPECT_FALSE(F()->OpenKeyContainerEx(&blob, "pfx pas", TRUE, nullptr, none.out()));
  EXPECT_TRUE(F()->DecodePFX(&blob, kPassword, decoded.out()));
}

TEST_F(PfxNational, MarkedKindSurvivesTheRoundTrip) {
  struct Row {
    const char* what;
    DWORD kind;
    DWORD mark;
    uint32_t markSetting;
    ULONGLONG word;  // the PFX's word: marking length and mark value
    DWORD format;    // the format kind of the key read back
  } rows[] = {{"kind 2 through a PFX", 2, 0, 0, 0, 2},
              {"kind 3", 3, 0, 0, 32ULL << 32, 3},
              {"kind 2 with a mark value", 2, 7, 0, 7, 3},
              {"kind 3 with the marking setting", 3, 0, 1, (32ULL << 32) | 0x80000001ULL, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    National n = Make("M257_PB", false);
    ASSERT_NE(n.key, nullptr);
    F()->SetMarkKeyAttributes(r.markSetting);
    Blob out = {0, nullptr};
    BOOL written = F()->WriteKeyContainerByKind(n.key, nullptr, r.kind, r.mark, TRUE, kPassword, &out);
    F()->SetMarkKeyAttributes(0);
    ASSERT_TRUE(written);
    Bytes pfx = Take(out);
    // openssl passes over the word attribute.
    EXPECT_EQ(OpenSSLCount(pfx, "Shrouded Keybag"), 2);
    Blob blob = AsBlob(pfx);
    PKIRef<IPKIKeyContainerV2> decoded;
    PKIRef<IPKIPfxKeyAttributes> words;
    ULONGLONG word = 1;
    ASSERT_TRUE(F()->DecodePFX(&blob, kPassword, decoded.out()));
    ASSERT_EQ(decoded->QueryInterface(PKI_IID_PFX_KEY_ATTRIBUTES, words.outVoid()), 0u);
    ASSERT_EQ(words->GetKeyAttributeWord(&word), 0u);
    EXPECT_EQ(word, r.word);
    PKIRef<IPKIPrivateKey> opened;
    DWORD kind = 0, format = 0;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, kPassword, TRUE, &kind, opened.out()));
    EXPECT_EQ(kind, 3u);
    ASSERT_TRUE(F()->GetKeyContainerFormatKind(opened.get(), kAllKinds, &format));
    EXPECT_EQ(format, r.format);
    Blob marker = {0, nullptr};
    EXPECT_EQ(F()->GetKeyContainerAttribute(opened.get(), 5, &marker) != FALSE, r.format == 3);
    if (marker.data) {
      EXPECT_EQ(marker.length, 8u);
      F()->FreeBlob(&marker);
    }
    // Written again by its own format kind, the mark stays.
    ASSERT_TRUE(F()->WriteKeyContainerOfKind(3, opened.get(), kPassword, &out));
    Bytes again = Take(out);
    blob = AsBlob(again);
    PKIRef<IPKIPrivateKey> reopened;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, kPassword, TRUE, &kind, reopened.out()));
    ASSERT_TRUE(F()->GetKeyContainerFormatKind(reopened.get(), kAllKinds, &format));
    EXPECT_EQ(format, r.format);
    EXPECT_TRUE(SignsFor(reopened.get(), n.signing));
  }
}

}  // namespace

namespace {

// The own container keeps its word through its encoding.
TEST_F(PfxNational, OwnContainerKeepsItsWord) {
  National n = Make("M257_PB", false);
  ASSERT_NE(n.key, nullptr);
  for (ULONGLONG word : {0ULL, 0x80000000ULL, 0x0102030405060708ULL}) {
    SCOPED_TRACE(word);
    PKIRef<IPKIKeyContainer> container;
    PKIRef<IPKIKeyContainerWord> words;
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_CONTAINER, PKI_IID_KEY_CONTAINER, container.outVoid()), 0u);
    ASSERT_EQ(container->QueryInterface(PKI_IID_KEY_CONTAINER_WORD, words.outVoid()), 0u);
    ASSERT_EQ(words->SetAttributeWord(word), 0u);
    ASSERT_EQ(container->Encrypt(n.key, kPassword), 0u);
    Blob out = {0, nullptr};
    ASSERT_EQ(container->Encode(&out), 0u);
    Bytes der = Take(out);

    PKIRef<IPKIKeyContainer> again;
    PKIRef<IPKIKeyContainerWord> againWords;
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_CONTAINER, PKI_IID_KEY_CONTAINER, again.outVoid()), 0u);
    Blob b = AsBlob(der);
    ASSERT_EQ(again->Decode(&b), 0u);
    ASSERT_EQ(again->QueryInterface(PKI_IID_KEY_CONTAINER_WORD, againWords.outVoid()), 0u);
    ULONGLONG read = 1;
    ASSERT_EQ(againWords->GetAttributeWord(&read), 0u);
    EXPECT_EQ(read, word);
    PKIRef<IPKIPrivateKey> key;
    EXPECT_EQ(again->Decrypt(kPassword, 1, key.out()), 0u);
  }
}


// The integrity code, not the password, is what a changed container meets:
// one flipped byte of the stored code or of the first or second ciphertext
// block fails the open with the right password before anything is
// decrypted, so the flip can neither garble nor change the key read.
TEST_F(PfxNational, OwnContainerRefusesAnyChangedByteWithTheRightPassword) {
  National n = Make("M257_PB", false);
  ASSERT_NE(n.key, nullptr);
  PKIRef<IPKIKeyContainer> container;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_CONTAINER, PKI_IID_KEY_CONTAINER, container.outVoid()), 0u);
  ASSERT_EQ(container->Encrypt(n.key, kPassword), 0u);
  Blob out = {0, nullptr};
  ASSERT_EQ(container->Encode(&out), 0u);
  const Bytes der = Take(out);
  // format, salt, iterations, iv, mac, ciphertext
  const std::vector<Bytes> items = ovtest::Items(der.data(), der.size());
  ASSERT_EQ(items.size(), 6u);
  const struct {
    const char* what;
    size_t item, at;  // the element and the byte of its content
  } rows[] = {{"none", 0, 0}, {"code, first byte", 4, 0}, {"code, last byte", 4, 31},
              {"first ciphertext block", 5, 3}, {"second ciphertext block", 5, 16 + 9}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Bytes> changed = items;
    if (row.item != 0) {
      size_t header = 0, length = 0;
      Bytes& element = changed[row.item];
      ASSERT_TRUE(ovtest::DerElement(element.data(), element.size(), &header, &length));
      ASSERT_LT(row.at, length);
      element[header + row.at] ^= 0x01;
    }
    Bytes content;
    for (const Bytes& item : changed) content.insert(content.end(), item.begin(), item.end());
    const Bytes edited = ovtest::Tlv(0x30, content);
    PKIRef<IPKIKeyContainer> again;
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_KEY_CONTAINER, PKI_IID_KEY_CONTAINER, again.outVoid()), 0u);
    Blob b = AsBlob(edited);
    ASSERT_EQ(again->Decode(&b), 0u);
    PKIRef<IPKIPrivateKey> key;
    EXPECT_EQ(again->Decrypt(kPassword, 1, key.out()), row.item == 0 ? 0u : (DWORD)PKI_E_SIGNATURE);
    EXPECT_EQ((bool)key, row.item == 0);
  }
}

}  // namespace
