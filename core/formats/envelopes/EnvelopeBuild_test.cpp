// National envelopes built through the records: the sender's key record, a
// one-time sender key for a recipient record, and a certificate with a key.
// Every envelope is encoded, read back and developed by its recipients.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "TempFolder.h"
#include "VectorFile.h"
#include "formats/SPKIFormatsDer.h"
#include "formats/envelopes/EnvelopeRecords.h"
#include "formats/testing/SPKIFormatsNationalParty.h"

namespace {

using spkiparty::Party;
using spkisigning::AsBlob;
using spkitest::Bytes;

// Fixture with one signing environment and four parties: a sender, two intended recipients and an
// outsider. A test builds an envelope through F(), sends it through RoundTrip and calls Develops
// on the decoded copy, so what the builder still holds in memory cannot stand in for something the
// encoding lacks.
class EnvelopeBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_sender = spkiparty::NationalParty(m_env, 0x11, 0x51, "Sender");
    m_first = spkiparty::NationalParty(m_env, 0x10, 0x61, "First");
    m_second = spkiparty::NationalParty(m_env, 0x10, 0x62, "Second");
    m_other = spkiparty::NationalParty(m_env, 0x10, 0x71, "Other");
    // A fatal failure in SetUp keeps the test body from running, so the tests use these keys and
    // certificates without checking them again.
    ASSERT_TRUE(m_sender.key && m_first.key && m_second.key && m_other.key);
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // Encoded as a ContentInfo and read back, as a recipient gets it.
  PKIRef<IPKIEnvelopedData> RoundTrip(IPKIEnvelopedData* ed, Bytes* der = nullptr) {
    // When der is given it receives the encoding itself, which the tests below search, damage or
    // take apart.
    return spkiparty::EnvelopeReadBack(m_env, ed, der);
  }
  bool Develops(IPKIEnvelopedData* ed, const Party& own, IPKICertificate* originator, const Bytes& want,
                BOOL wantSigned) {
    // The flag starts as the opposite of what is expected, so a develop that succeeds without
    // setting it is caught. A wrong flag fails the test through EXPECT_EQ but does not change the
    // return value, which tells only whether the develop succeeded and gave the wanted bytes.
    BOOL signedFlag = !wantSigned;
    Blob out = {0, nullptr};
    if (!F()->DevelopEnvelopedContent(ed, own.key.get(), own.cert.get(), originator, 0, &signedFlag, &out))
      return false;
    Bytes got = m_env.Take(out);
    EXPECT_EQ(signedFlag, wantSigned);
    return got == want;
  }
  DWORD Recipients(IPKIEnvelopedData* ed) {
    // 99 is a count these tests do not expect, so a call that leaves the output alone is not
    // mistaken for an empty envelope.
    DWORD n = 99;
    EXPECT_EQ(ed->GetRecipientInfoCount(&n), 0u);
    return n;
  }

  spkisigning::SigningEnvironment m_env;
  Party m_sender, m_first, m_second, m_other;
};

// The sender's key agrees with the recipient's; a further recipient gets a
// one-time key; each develops the same bytes, a third party does not.
TEST_F(EnvelopeBuild, BlobEnvelopeOpensForEachRecipient) {
  Bytes content(3000);
  // The cast wraps at 256: index 36 gives 253 and index 37 gives 260, stored as 4. As 7 is odd,
  // the pattern repeats only after 256 bytes, so shifted or swapped cipher blocks show up in the
  // comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = (uint8_t)(i * 7 + 1);
  Blob b = AsBlob(content);
  for (BOOL isSigned : {FALSE, TRUE}) {
    SCOPED_TRACE(isSigned);
    PKIRef<IPKIEnvelopedData> ed;
    // Passing the sender's key makes the build add the first recipient itself, from the sender's
    // key record, before the content is sealed.
    ASSERT_TRUE(F()->EnvelopBlobForRecipient(PKI_CIPHER_GOST28147, &b, isSigned, m_sender.key.get(),
                                             m_first.cert.get(), ed.out()));
    EXPECT_EQ(content, Bytes(b.data, b.data + b.length)) << "the caller's content is left alone";
    // The content is already sealed at this point. The second recipient is given the existing
    // content key, so adding it must leave the ciphertext and the first recipient's entry usable.
    ASSERT_TRUE(F()->AddRecipientKind4(ed.get(), m_second.cert.get()));
    EXPECT_EQ(Recipients(ed.get()), 2u);
    PKIRef<IPKIEnvelopedData> read = RoundTrip(ed.get());
    ASSERT_TRUE(read);
    // Data comes back as an encoded data object from the records' develop.
    Bytes want = content;
    // Unsigned GOST 28147 content is wrapped in a data object before encryption.
    // DevelopEnvelopedDataContent removes that wrapping and gives the original bytes, while
    // DevelopEnvelopedContent returns the encoding, so the latter's result becomes the reference
    // for both recipients. Signed content is sealed as it is, and there want stays equal to
    // content.
    if (!isSigned) {
      BOOL flag = TRUE;
      Blob out = {0, nullptr};
      ASSERT_TRUE(F()->DevelopEnvelopedDataContent(read.get(), m_first.key.get(), m_first.cert.get(),
                                                   m_sender.cert.get(), &flag, &out));
      EXPECT_FALSE(flag);
      EXPECT_EQ(m_env.Take(out), content);
      ASSERT_TRUE(F()->DevelopEnvelopedContent(read.get(), m_first.key.get(), m_first.cert.get(), nullptr, 0, &flag,
                                               &out));
      want = m_env.Take(out);
    }
    EXPECT_TRUE(Develops(read.get(), m_first, m_sender.cert.get(), want, isSigned));
    EXPECT_TRUE(Develops(read.get(), m_second, nullptr, want, isSigned));
    EXPECT_TRUE(F()->OpenEnvelopedContentKeyWithOriginatorKey(read.get(), m_second.key.get(), nullptr,
                                                              m_second.cert.get(), nullptr, nullptr, 0));
    // By now the same decoded object has been opened for both recipients. The outsider is refused
    // all the same, so an earlier successful open must not carry over to a certificate the
    // envelope does not name.
    EXPECT_FALSE(F()->OpenEnvelopedContentKeyWithOriginatorKey(read.get(), m_other.key.get(), nullptr,
                                                               m_other.cert.get(), nullptr, nullptr, 0));
    EXPECT_FALSE(Develops(read.get(), m_other, nullptr, want, isSigned));
    EXPECT_FALSE(F()->FindOwnRecipient(read.get(), m_other.cert.get(), nullptr, nullptr, nullptr));
  }
}

TEST_F(EnvelopeBuild, WithoutSenderKeyThereIsNoRecipientUntilOneIsAdded) {
  Bytes content = {1, 2, 3, 4, 5};
  Blob b = AsBlob(content);
  PKIRef<IPKIEnvelopedData> ed;
  // With no sender key the certificate still matters: the key-agreement record made from it
  // supplies the S-box for the content cipher. The step that adds a recipient is skipped, so the
  // envelope is sealed with a count of zero.
  ASSERT_TRUE(F()->EnvelopBlobForRecipient(PKI_CIPHER_GOST28147, &b, TRUE, nullptr, m_first.cert.get(), ed.out()));
  EXPECT_EQ(Recipients(ed.get()), 0u);
  PKIRef<IPKIEnvelopedData> empty;
  ASSERT_TRUE(F()->EnvelopDataWithRecipientInfo(PKI_CIPHER_GOST28147, nullptr, m_first.cert.get(), empty.out()));
  EXPECT_EQ(Recipients(empty.get()), 0u);
  // 545 with neither a key nor a binding leaves the envelope as it is.
  EXPECT_FALSE(F()->AddRecipientWithKey(ed.get(), nullptr, nullptr, m_first.cert.get()));
  EXPECT_EQ(Recipients(ed.get()), 0u);
  // A recipient can be added after sealing with the sender's own key, not a one-time one. The
  // entry names the first party, so the second is refused below.
  ASSERT_TRUE(F()->AddRecipientWithKey(ed.get(), m_sender.key.get(), nullptr, m_first.cert.get()));
  EXPECT_EQ(Recipients(ed.get()), 1u);
  PKIRef<IPKIEnvelopedData> read = RoundTrip(ed.get());
  EXPECT_TRUE(Develops(read.get(), m_first, m_sender.cert.get(), content, TRUE));
  EXPECT_FALSE(Develops(read.get(), m_second, nullptr, content, TRUE));
  // Ciphers whose keys no national recipient is given, and unknown kinds.
  for (DWORD kind : {7u, 8u, 0u, 77u}) {
    PKIRef<IPKIEnvelopedData> none;
    EXPECT_FALSE(F()->EnvelopBlobForRecipient(kind, &b, TRUE, m_sender.key.get(), m_first.cert.get(), none.out()))
        << kind;
    // The output is cleared on entry and a partly built envelope stays in a local reference, so a
    // refusal leaves the caller with null.
    EXPECT_FALSE(none);
  }
}

// Each recipient kind of 287 and the identity it writes; kind 0 and 5 are
// refused without touching the envelope.
TEST_F(EnvelopeBuild, RecipientOfEachKind) {
  // The kind asked for is not what is read back: 1 and 4 both come back as identity 1, 2 and 3
  // both as identity 2. Kinds 0 and 5 fall outside the range check at the top of AddRecipient,
  // which comes before any record is made.
  struct Row {
    DWORD kind;
    bool ok;
    DWORD identity;  // as the envelope reports it: 1 issuer and serial, 2 key identifier
  } rows[] = {{1, true, 1}, {2, true, 2}, {3, true, 2}, {4, true, 1}, {0, false, 0}, {5, false, 0}};
  BYTE serial[20];
  ASSERT_EQ(m_second.cert->GetSerialNumber(serial), 0u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    PKIRef<IPKIEnvelopedData> ed;
    ASSERT_TRUE(F()->EnvelopDataWithRecipientInfo(PKI_CIPHER_GOST28147, nullptr, m_second.cert.get(), ed.out()));
    EXPECT_EQ(F()->AddRecipient(ed.get(), m_second.cert.get(), row.kind), (BOOL)row.ok);
    EXPECT_EQ(Recipients(ed.get()), row.ok ? 1u : 0u);
    if (!row.ok) continue;
    RecipientRecord who, originator;
    PublicKeyAgreementRecord key;
    ASSERT_TRUE(F()->GetRecipientByIndex(ed.get(), 0, &who, &originator, &key));
    EXPECT_EQ(who.kind, row.identity);
    EXPECT_EQ(originator.kind, 3u) << "a one-time sender key travels as the originator";
    if (row.identity == 1) {
      EXPECT_EQ(memcmp(who.serial, serial, 20), 0);
    } else {
      // The first byte of the key identifier follows from the value the party was created with:
      // 0x62 & 0x3F is 0x22, and adding 0x40 gives 0x62 again.
      EXPECT_EQ(who.keyId[0], 0x40 + (0x62 & 0x3F));
    }
    // The three records are declared afresh for each row, so what they hold has to be released
    // before the pass ends.
    F()->FreeRecipientRecord(&who);
    F()->FreeRecipientRecord(&originator);
    F()->FreePublicKeyAgreementRecord(&key);
  }
}

TEST_F(EnvelopeBuild, KeyAgreementRecipientTakesOnlyAnIssuerAndSerialRecord) {
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->EnvelopDataWithRecipientInfo(PKI_CIPHER_GOST28147, nullptr, m_first.cert.get(), ed.out()));
  spkienv::Records r(F());
  ASSERT_TRUE(F()->MakePrivateKeyAgreementRecord(0, m_sender.key.get(), m_first.cert.get(), &r.key));
  // AddKeyAgreementRecipient compares the kind with 4 exactly. A record read back from an envelope
  // reports issuer and serial as kind 1, so it would be refused here too, although it names the
  // certificate the same way.
  for (DWORD kind : {0u, 2u}) {
    ASSERT_TRUE(F()->MakeRecipientRecord(kind, m_first.cert.get(), &r.own));
    EXPECT_FALSE(F()->AddKeyAgreementRecipient(ed.get(), &r.own, &r.key)) << kind;
    // The same record is filled again on the next pass and once more after the loop, so its
    // contents are released first; otherwise they would be overwritten while still held.
    F()->FreeRecipientRecord(&r.own);
  }
  EXPECT_EQ(Recipients(ed.get()), 0u);
  ASSERT_TRUE(F()->MakeRecipientRecord(4, m_first.cert.get(), &r.own));
  EXPECT_TRUE(F()->AddKeyAgreementRecipient(ed.get(), &r.own, &r.key));
  // A record of parameters alone has no key to agree with.
  PrivateKeyAgreementRecord bare;
  ASSERT_TRUE(F()->MakePrivateKeyAgreementRecord(0, nullptr, m_first.cert.get(), &bare));
  // The recipient record was accepted just above, so this refusal is due to the key record. The
  // count stays at 1.
  EXPECT_FALSE(F()->AddKeyAgreementRecipient(ed.get(), &r.own, &bare));
  F()->FreePrivateKeyAgreementRecord(&bare);
  EXPECT_EQ(Recipients(ed.get()), 1u);
}

// openssl reads the envelope: the recipient of the sender's key and the
// one-time one, each with its UKM and wrapped key, under the key-agreement
// scheme of the content cipher. Both recipients develop it.
TEST_F(EnvelopeBuild, OpensslReadsBothRecipientsOfEachCipher) {
  // The strings are matched against the text openssl prints, where a value follows a colon: a name
  // where openssl knows the identifier, the dotted numbers where it does not. Kind 2 is expected
  // to produce the same algorithms as PKI_CIPHER_GOST28147.
  struct Row {
    DWORD kind;
    const char* agreement;
    const char* wrap;
    const char* cipher;
  } rows[] = {
      {PKI_CIPHER_GOST28147, ":1.2.804.2.1.1.1.1.3.4", ":DSTU Gost 28147-2009 key wrap", ":DSTU Gost 28147-2009 CFB mode"},
      {2, ":1.2.804.2.1.1.1.1.3.4", ":DSTU Gost 28147-2009 key wrap", ":DSTU Gost 28147-2009 CFB mode"},
      {PKI_CIPHER_DSTU7624, ":1.2.804.2.1.1.1.1.3.7", ":1.2.804.2.1.1.1.1.1.3.11.3", ":1.2.804.2.1.1.1.1.1.3.2.2"},
  };
  Bytes content(700);
  for (size_t i = 0; i < content.size(); ++i) content[i] = (uint8_t)(i * 13);
  Blob b = AsBlob(content);
  ovtest::TempFolder dir("ovenvb_");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    PKIRef<IPKIEnvelopedData> ed;
    // The TRUE marks the content as signed, which sets the content type looked for below. The
    // bytes themselves are a plain pattern and no signed message, and developing does not object
    // to that.
    ASSERT_TRUE(F()->EnvelopBlobForRecipient(row.kind, &b, TRUE, m_sender.key.get(), m_first.cert.get(), ed.out()));
    ASSERT_TRUE(F()->AddRecipientKind4(ed.get(), m_second.cert.get()));
    Bytes der;
    PKIRef<IPKIEnvelopedData> read = RoundTrip(ed.get(), &der);
    ASSERT_TRUE(read);
    EXPECT_TRUE(Develops(read.get(), m_first, m_sender.cert.get(), content, TRUE));
    EXPECT_TRUE(Develops(read.get(), m_second, nullptr, content, TRUE));
    EXPECT_FALSE(Develops(read.get(), m_other, nullptr, content, TRUE));
    dir.Write("env.der", der);
    // The test needs an openssl command it can run; without its output the counts below come out
    // as zero.
    std::string text = ovtest::Shell("openssl asn1parse -inform DER -in '" + dir.Path("env.der") + "'");
    auto count = [&](const std::string& what) {
      size_t n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count(":pkcs7-envelopedData"), 1u) << text;
    EXPECT_EQ(count(":pkcs7-signedData"), 1u) << text;
    EXPECT_EQ(count(row.agreement), 2u) << text;
    EXPECT_EQ(count(row.wrap), 2u) << text;
    EXPECT_EQ(count(row.cipher), 1u) << text;
    if (row.kind == PKI_CIPHER_DSTU7624) {
      // Two UKMs and two wrapped keys of two 256-bit blocks.
      EXPECT_EQ(count("l=  64 prim: OCTET STRING"), 4u) << text;
      EXPECT_EQ(count("l=  16 prim: OCTET STRING"), 1u) << "the counter's start\n" << text;
    } else {
      // Two UKMs and the content cipher's S-box.
      EXPECT_EQ(count("l=  64 prim: OCTET STRING"), 3u) << text;
      // The 44-byte strings are the wrapped keys, one for each recipient.
      EXPECT_EQ(count("l=  44 prim: OCTET STRING"), 2u) << text;
    }
  }
}

// A DSTU 7624 wrapped key that fails its check does not open the envelope.
TEST_F(EnvelopeBuild, DamagedDstu7624WrappedKeyFails) {
  Bytes content = {1, 2, 3, 4};
  Blob b = AsBlob(content);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(
      F()->EnvelopBlobForRecipient(PKI_CIPHER_DSTU7624, &b, TRUE, m_sender.key.get(), m_first.cert.get(), ed.out()));
  PKIRef<IPKIKeyAgreeRecipientInfo> info;
  ASSERT_EQ(ed->GetKeyAgreeRecipientInfo(0, info.out()), 0u);
  BYTE wrapped[256];
  DWORD length = sizeof wrapped;
  ASSERT_EQ(info->GetEncryptedKey(0, wrapped, &length), 0u);
  // A bare 256-bit key takes 32 bytes. More than that means the wrapped form carries something
  // beyond the key, which the unwrapping can check.
  ASSERT_GT(length, 32u);
  Bytes der;
  ASSERT_TRUE(RoundTrip(ed.get(), &der));
  // An octet string's content stands unchanged in DER, so the wrapped key can be found by its
  // bytes and damaged in place.
  auto at = std::search(der.begin(), der.end(), wrapped, wrapped + length);
  ASSERT_NE(at, der.end());
  // For a wrapped key of 64 bytes these are offsets 0, 32 and 63: the start, the middle and the
  // last byte. Flipping one bit there leaves the tags and lengths intact, so decoding must still
  // succeed and the failure has to come from opening the key.
  for (size_t offset : {(size_t)0, (size_t)length / 2, (size_t)length - 1}) {
    SCOPED_TRACE(offset);
    Bytes changed = der;
    changed[(at - der.begin()) + offset] ^= 0x04;
    Blob in = AsBlob(changed);
    PKIRef<IPKIEnvelopedData> read;
    ASSERT_TRUE(F()->DecodeEnvelopedData(&in, read.out()));
    EXPECT_FALSE(Develops(read.get(), m_first, m_sender.cert.get(), content, TRUE));
  }
}

// A content info read in place and the forms left to the content info's own
// reading (indefinite lengths, long length forms) give the same envelope;
// other types, trailing bytes and extra elements are refused either way.
TEST_F(EnvelopeBuild, ContentInfoFormsReadAlike) {
  using namespace spkitest;
  Bytes content(700, 0x3C);
  Blob b = AsBlob(content);
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->EnvelopBlobForRecipient(PKI_CIPHER_GOST28147, &b, TRUE, m_sender.key.get(), m_first.cert.get(),
                                           ed.out()));
  Bytes der;
  ASSERT_TRUE(RoundTrip(ed.get(), &der));
  // The parts: the type's element and the enveloped data inside [0].
  spkider::Element info, type, wrapper, inner;
  ASSERT_TRUE(spkider::Read(der.data(), der.data() + der.size(), info));
  ASSERT_TRUE(spkider::Read(info.content, info.end(), type));
  ASSERT_TRUE(spkider::Read(type.end(), info.end(), wrapper));
  ASSERT_TRUE(spkider::Read(wrapper.content, wrapper.end(), inner));
  // Both copies run from start, not from content, so they keep their tag and length and can be put
  // into another wrapper unchanged.
  const Bytes oid(type.start, type.end()), envelope(inner.start, inner.end());
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // 0x84 announces four length bytes, highest first. A content of 800 bytes gets 84 00 00 03 20,
  // where DER would demand the shorter 82 03 20; BER allows both.
  auto longForm = [](uint8_t tag, const Bytes& c) {
    Bytes out = {tag, 0x84, uint8_t(c.size() >> 24), uint8_t(c.size() >> 16), uint8_t(c.size() >> 8),
                 uint8_t(c.size())};
    out.insert(out.end(), c.begin(), c.end());
    return out;
  };
  const Bytes eoc = {0, 0};
  struct Form {
    const char* what;
    Bytes der;
    bool reads;
  } forms[] = {
      {"as written", der, true},
      {"indefinite lengths", cat({{0x30, 0x80}, oid, {0xA0, 0x80}, envelope, eoc, eoc}), true},
      {"long length forms", longForm(0x30, cat({oid, longForm(0xA0, envelope)})), true},
      {"another type", Seq({Oid("1.2.840.113549.1.7.2"), Tlv(0xA0, envelope)}), false},
      {"a byte after it", cat({der, {0x00}}), false},
      {"an element after the content", Seq({oid, Tlv(0xA0, envelope), Int(0)}), false},
      {"two elements inside [0]", Seq({oid, Tlv(0xA0, cat({envelope, Int(0)}))}), false},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    Blob in = AsBlob(f.der);
    PKIRef<IPKIEnvelopedData> read;
    ASSERT_EQ(F()->DecodeEnvelopedData(&in, read.out()), f.reads ? TRUE : FALSE);
    if (f.reads) {
      // The forms differ in their bytes, so they are compared by what the recipient develops from
      // them.
      EXPECT_TRUE(Develops(read.get(), m_first, m_sender.cert.get(), content, TRUE));
    }
  }
}

// DSTU 7624 content of the published counter-mode vectors (128-bit block,
// 256-bit key) opens with the vector's key.
TEST_F(EnvelopeBuild, Dstu7624ContentOfTheVectors) {
  using namespace spkitest;
  size_t used = 0;
  for (const ovtest::VectorRecord& rec : ovtest::ReadRecords("dstu7624_ctr.txt")) {
    // Records with another block or key size are passed over, since the identifier written below
    // is expected to read as the library's one DSTU 7624 content kind.
    if (rec.Number("BLOCK_BITS") != 128 || rec.Number("KEY_BITS") != 256) {
      rec.SkipAll();
      continue;
    }
    SCOPED_TRACE(rec.Where());
    const Bytes key = rec.Hex("KEY"), iv = rec.Hex("IV"), pt = rec.Hex("PT"), ct = rec.Hex("CT");
    // The encoding is put together by hand, so the reader is tested apart from the library's own
    // builder. The vector's IV becomes the cipher's parameter, and the ciphertext sits in a
    // primitive [0] without padding, as counter mode keeps the length.
    Bytes eci = Seq({Oid("1.2.840.113549.1.7.1"), Seq({Oid("1.2.804.2.1.1.1.1.1.3.2.2"), Octets(iv)}), Tlv(0x80, ct)});
    // The recipient set is empty, so no party's key could open this envelope; the content key is
    // handed directly to DecryptEnvelopedContent.
    Bytes der = Seq({Oid("1.2.840.113549.1.7.3"), Tlv(0xA0, Seq({Int(0), Tlv(0x31, {}), eci}))});
    Blob in = AsBlob(der);
    PKIRef<IPKIEnvelopedData> ed;
    ASSERT_TRUE(F()->DecodeEnvelopedData(&in, ed.out()));
    DWORD kind = 0;
    ASSERT_EQ(ed->GetContentEncryptionKind(&kind), 0u);
    EXPECT_EQ(kind, (DWORD)PKI_CIPHER_DSTU7624);
    Blob k = AsBlob(key), out = {0, nullptr};
    // Starts as TRUE so that the call has to clear it: the content type written above is plain
    // data.
    BOOL signedFlag = TRUE;
    ASSERT_TRUE(F()->DecryptEnvelopedContent(ed.get(), &k, &signedFlag, &out));
    EXPECT_FALSE(signedFlag);
    EXPECT_EQ(m_env.Take(out), pt);
    ++used;
  }
  // Without this check the test would pass when no record had the wanted sizes.
  EXPECT_GT(used, 0u);
}

}  // namespace
