// ov: own unit (file-local names shared with other files)
// Key-agreement and recipient records over the real providers, and opening
// an envelope with a known content key: AES content made by `openssl enc`
// with the padding chosen by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Dstu4145Curves.h"
#include "TempFolder.h"
#include "formats/envelopes/Envelope.h"
#include "formats/envelopes/EnvelopeRecords.h"
#include "formats/testing/SPKIFormatsNationalParty.h"
#include "formats/SPKIFormatsSigningSupport.h"
#include "formats/testing/SPKIFormatsTestSupport.h"

namespace {

using spkisigning::AsBlob;
using namespace spkitest;

// Looks at every raw byte, padding included. This works because the records are emptied as one
// block of memory and not field by field.
template <class Record>
bool IsEmpty(const Record& r) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
  return std::all_of(p, p + sizeof r, [](uint8_t b) { return b == 0; });
}

// Two lower-case digits per byte, high half first, as the openssl command line takes keys: bytes
// 1, 8, 15 become "01080f".
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// Each test gets its own fixture and so its own signing environment. The parties it makes share
// one name and one key identifier and differ by serial number, which is what the lookups have to
// tell them apart by.
class EnvelopeRecords : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use the environment
  // without checking it again.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // National certificates and parties whose key identifiers are all 0x5A.
  PKIRef<IPKICertificate> National(unsigned usage, uint64_t serial) {
    // Only the certificate is kept; tests that need the private key as well use NationalParty
    // below.
    return spkiparty::NationalParty(m_env, usage, serial, "Party", 0x5A).cert;
  }
  // The usage is fixed to 0x10, the value the key-agreement certificates in these tests are made
  // with.
  spkiparty::Party NationalParty(uint64_t serial) {
    return spkiparty::NationalParty(m_env, 0x10, serial, "Party", 0x5A);
  }

  spkisigning::SigningEnvironment m_env;
};

// Runs make, move and free for each kind and checks which fields every kind fills. Kind 1 comes
// back as 4, and kind 5 is refused with the record left empty.
TEST_F(EnvelopeRecords, RecipientRecordOfEachKind) {
  PKIRef<IPKICertificate> cert = National(0x10, 0x4321);
  ASSERT_TRUE(cert);
  BYTE serial[20];
  ASSERT_EQ(cert->GetSerialNumber(serial), 0u);
  struct Case {
    DWORD kind;
    bool ok;
    ULONGLONG stored;
    bool hasSerial, hasKeyId, hasObject, hasWide;
  } cases[] = {
      {0, true, 0, true, true, false, true},  {1, true, 4, true, false, true, false},
      {2, true, 2, false, true, false, false}, {3, true, 3, false, true, false, false},
      {4, true, 4, true, false, true, false},  {5, false, 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    RecipientRecord r;
    memset(&r, 0x77, sizeof r);  // whatever was there is not freed
    ASSERT_EQ(F()->MakeRecipientRecord(c.kind, cert.get(), &r), c.ok ? TRUE : FALSE);
    if (!c.ok) {
      EXPECT_TRUE(IsEmpty(r));
      continue;
    }
    EXPECT_EQ(r.kind, c.stored);
    // Compared in both directions: a kind that stores no serial must leave the field different
    // from the certificate's, and its zeros do differ from 0x4321.
    EXPECT_EQ(memcmp(r.serial, serial, 20) == 0, c.hasSerial);
    EXPECT_EQ(r.keyId[0] == 0x5A && r.keyId[31] == 0x5A, c.hasKeyId);
    EXPECT_EQ(r.issuerObject != nullptr, c.hasObject);
    EXPECT_EQ(r.issuerWide != nullptr, c.hasWide);
    if (r.issuerWide) {
      EXPECT_NE(std::wstring(r.issuerWide).find(L"Test CA"), std::wstring::npos);
    }
    // Deliberately not initialised, since a move only overwrites its destination and never frees
    // what was there.
    RecipientRecord moved;
    F()->MoveRecipientRecord(&moved, &r);
    EXPECT_TRUE(IsEmpty(r));
    EXPECT_EQ(moved.kind, c.stored);
    F()->FreeRecipientRecord(&moved);
    EXPECT_TRUE(IsEmpty(moved));
    // Freeing must be repeatable, which relies on the first free having cleared the pointers.
    F()->FreeRecipientRecord(&moved);  // an empty record again: nothing happens
  }
  // A null certificate succeeds with an empty record even though this one starts out
  // uninitialised.
  RecipientRecord none;
  EXPECT_TRUE(F()->MakeRecipientRecord(0, nullptr, &none));
  EXPECT_TRUE(IsEmpty(none));
  F()->FreeRecipientRecord(nullptr);
}

// Compares the made records with what the certificate and the standard parameter set give
// directly, then checks that moving and freeing leave nothing behind.
TEST_F(EnvelopeRecords, KeyAgreementRecordsHoldKeyAndSBox) {
  PKIRef<IPKICertificate> agree = National(0x10, 0x61);
  // Usage 0x01 lacks key agreement, so the public record must be refused for this certificate.
  PKIRef<IPKICertificate> signOnly = National(0x01, 0x62);
  ASSERT_TRUE(agree && signOnly);
  BYTE standard[64];
  ASSERT_TRUE(m_env.NationalProvider()->Parameters()->GetStandardSBox(0, standard));

  PublicKeyAgreementRecord pub;
  ASSERT_TRUE(F()->MakePublicKeyAgreementRecord(agree.get(), &pub));
  BYTE key[76];
  // Holds the buffer size on the way in and the key's length in bytes on the way out, hence the
  // factor of 8 in the comparison with bits.
  DWORD length = sizeof key;
  PKIRef<IPKIKeyParameters> parameters;
  ASSERT_EQ(agree->GetNationalPublicKey(key, &length, parameters.out()), 0u);
  EXPECT_EQ(pub.bits, (ULONGLONG)length * 8);
  EXPECT_EQ(memcmp(pub.key, key, length), 0);
  EXPECT_EQ(memcmp(pub.sbox, standard, 64), 0);
  EXPECT_TRUE(pub.parameters);
  // The key fits the fixed field, so the long-key blob must stay unused.
  EXPECT_EQ(pub.longKey.length, 0u);
  PublicKeyAgreementRecord moved;
  F()->MovePublicKeyAgreementRecord(&moved, &pub);
  EXPECT_TRUE(IsEmpty(pub));
  F()->FreePublicKeyAgreementRecord(&moved);
  EXPECT_TRUE(IsEmpty(moved));

  // A certificate without key agreement makes no record, and leaves it empty.
  EXPECT_FALSE(F()->MakePublicKeyAgreementRecord(signOnly.get(), &pub));
  EXPECT_TRUE(IsEmpty(pub));

  // Without a key the record holds only the standard S-box.
  PrivateKeyAgreementRecord own;
  // The certificate is passed but must have no effect, because a missing key selects the
  // parameters-only record.
  ASSERT_TRUE(F()->MakePrivateKeyAgreementRecord(0, nullptr, agree.get(), &own));
  EXPECT_EQ(own.defaultParameters, 1u);
  EXPECT_EQ(memcmp(own.sbox, standard, 64), 0);
  // The S-box is copied into the record itself, so no parameters object is held.
  EXPECT_FALSE(own.parameters);
  F()->FreePrivateKeyAgreementRecord(&own);
  EXPECT_TRUE(IsEmpty(own));
  F()->FreePrivateKeyAgreementRecord(nullptr);
}

// An EnvelopedData (bare) with one key-transport entry and AES-128 content
// as given.
Bytes AesEnvelope(const Bytes& iv, const Bytes& encrypted, const char* contentType) {
  // The recipient entry is a placeholder: its encrypted key is 256 equal bytes that no test opens.
  // The content key is handed to the decryption directly, so the entry only has to make the
  // structure decodable.
  Bytes issuer = Name({Attribute("2.5.4.3", Utf8("Test CA"))});
  Bytes ktri = Seq({Int(0), Seq({issuer, Int(7)}), Seq({Oid("1.2.840.113549.1.1.1"), Tlv(0x05, {})}),
                    Octets(Bytes(256, 0x11))});
  // The algorithm is AES-128 in CBC mode, with the IV as its parameter. The content follows as an
  // implicitly tagged [0] string, as CMS lays it out.
  Bytes eci = Seq({Oid(contentType), Seq({Oid("2.16.840.1.101.3.4.1.2"), Octets(iv)}), Tlv(0x80, encrypted)});
  return Seq({Int(0), Tlv(0x31, ktri), eci});
}

// Decryption must check all the padding bytes, not just the last one, and must refuse content that
// is itself an envelope.
TEST_F(EnvelopeRecords, DecryptWithKnownKeyChecksPaddingWhole) {
  ovtest::TempFolder dir;
  ASSERT_FALSE(dir.Dir().empty());
  Bytes key(16), iv(16);
  for (int i = 0; i < 16; ++i) key[i] = (uint8_t)(i * 7 + 1), iv[i] = (uint8_t)(0xF0 - i);
  auto encrypt = [&](const Bytes& plain) {
    dir.Write("p", plain);
    // Padding by openssl is switched off so that the test can put wrong padding into the
    // plaintext. Each plaintext must therefore already be a multiple of 16 bytes long.
    EXPECT_TRUE(dir.Run("openssl enc -aes-128-cbc -nopad -K " + Hex(key) + " -iv " + Hex(iv) + " -in p -out c"));
    return dir.Read("c");
  };
  Bytes content(20, 0x41);
  // Appends count bytes of value p to the 20 content bytes. A count of 12 gives 32 bytes, two full
  // blocks, and p differs from the count only in the cases meant to fail.
  auto padded = [&](uint8_t p, size_t count) {
    Bytes b = content;
    b.insert(b.end(), count, p);
    return b;
  };
  Bytes wrongMiddle = padded(12, 12);
  // The padding takes bytes 20 to 31. Byte 25 is spoiled while the last byte still says 12, so a
  // check of the last byte alone would accept this.
  wrongMiddle[25] = 11;
  struct Case {
    const char* name;
    Bytes plain;
    const char* type;
    bool ok;
    BOOL signedFlag;
  } cases[] = {
      {"good data", padded(12, 12), "1.2.840.113549.1.7.1", true, FALSE},
      {"good signed", padded(12, 12), "1.2.840.113549.1.7.2", true, TRUE},
      {"a whole block of padding", [&] { Bytes b(16, 0x41); b.insert(b.end(), 16, 16); return b; }(),
       "1.2.840.113549.1.7.1", true, FALSE},
      {"zero pad", padded(0, 12), "1.2.840.113549.1.7.1", false, FALSE},
      {"pad above the block", padded(17, 12), "1.2.840.113549.1.7.1", false, FALSE},
      {"wrong middle pad byte", wrongMiddle, "1.2.840.113549.1.7.1", false, FALSE},
      {"envelope inside", padded(12, 12), "1.2.840.113549.1.7.3", false, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes der = AesEnvelope(iv, encrypt(c.plain), c.type);
    PKIRef<IPKIEnvelopedData> ed;
    ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()), 0u);
    PKIBlob in = {(DWORD)der.size(), der.data()};
    ASSERT_EQ(ed->Decode(&in), 0u);
    Blob k = AsBlob(key);
    // The type check does not look at the padding: cases with bad padding still pass here and fail
    // only at decryption. The nested envelope is refused at both.
    EXPECT_EQ(F()->GetEnvelopedContentType(ed.get(), &k), strcmp(c.type, "1.2.840.113549.1.7.3") ? TRUE : FALSE);
    // Starts as neither TRUE nor FALSE, so a flag that was never written would be noticed.
    BOOL signedFlag = 2;
    Blob out = {0, nullptr};
    ASSERT_EQ(F()->DecryptEnvelopedContent(ed.get(), &k, &signedFlag, &out), c.ok ? TRUE : FALSE);
    if (!c.ok) {
      // A refused decryption must not hand out a buffer, which would otherwise leak or expose
      // unchecked plaintext.
      EXPECT_FALSE(out.data);
      continue;
    }
    EXPECT_EQ(signedFlag, c.signedFlag);
    Bytes got = m_env.Take(out);
    // The last byte gives the padding length: with 12 the first 20 of 32 bytes remain, and with a
    // whole block of padding the first 16.
    Bytes want(c.plain.begin(), c.plain.end() - c.plain.back());
    EXPECT_EQ(got, want);
  }
  // A key of the wrong length is refused before anything is decrypted.
  Bytes der = AesEnvelope(iv, encrypt(padded(12, 12)), "1.2.840.113549.1.7.1");
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_EQ(m_env.Library()->CreateInstance(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, ed.outVoid()), 0u);
  PKIBlob in = {(DWORD)der.size(), der.data()};
  ASSERT_EQ(ed->Decode(&in), 0u);
  // AES-128 needs 16 key bytes and this has 8. The envelope itself is well formed, so only the key
  // can be the reason for the refusal.
  Bytes shortKey(8, 1);
  Blob k = AsBlob(shortKey);
  Blob out = {0, nullptr};
  EXPECT_FALSE(F()->DecryptEnvelopedContent(ed.get(), &k, nullptr, &out));
}

// One envelope takes all the ciphers in turn, so each accepted choice must also replace the one
// before it.
TEST_F(EnvelopeRecords, ContentCipherOfANewEnvelope) {
  PKIRef<IPKIEnvelopedData> ed;
  ASSERT_TRUE(F()->CreateEncryptedContentOfData(ed.out()));
  BYTE standard[64];
  ASSERT_TRUE(m_env.NationalProvider()->Parameters()->GetStandardSBox(0, standard));
  struct Case {
    DWORD kind;
    // Only the GOST 28147 case passes an S-box; the others pass null.
    const BYTE* sbox;
    bool ok;
  } cases[] = {{PKI_CIPHER_GOST28147, standard, true}, {PKI_CIPHER_AES256, nullptr, true},
               {PKI_CIPHER_DES_EDE3, nullptr, true},  {8, nullptr, false}, {PKI_CIPHER_DSTU7624, nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The kind is read back only after an accepted choice, which shows that the setting reached
    // the envelope and was not just reported as done.
    EXPECT_EQ(F()->SetContentEncryptionAlgorithm(ed.get(), c.kind, c.sbox), c.ok ? TRUE : FALSE);
    DWORD kind = 0;
    if (c.ok) {
      ASSERT_EQ(ed->GetContentEncryptionKind(&kind), 0u);
      EXPECT_EQ(kind, c.kind);
    }
  }
  // DSTU 7624 content is chosen through the extended cipher interface only.
  EXPECT_NE(ed->SetContentEncryptionAlgorithm(PKI_CIPHER_DSTU7624, nullptr, 0), 0u);
}

// Two recipient infos: the first made for `first` with the sender's key,
// the second (a one-time sender key) for `second`.
TEST_F(EnvelopeRecords, OwnEntryIndexAndDevelopFromRecords) {
  // All four share the key identifier 0x5A, so an entry can be told apart only by its serial. The
  // third party is never added as a recipient and serves for the refusals at the end.
  spkiparty::Party sender = NationalParty(0x51), first = NationalParty(0x61), second = NationalParty(0x62),
        third = NationalParty(0x71);
  ASSERT_TRUE(sender.key && first.key && second.key && third.key);
  Bytes content(1000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = (uint8_t)(i * 31);
  PKIRef<IPKIEnvelopedData> ed;
  // The original stays untouched for the comparison after decryption.
  Bytes work = content;  // encrypted in place
  Blob b = AsBlob(work);
  // The order matters for the rest of the test: first becomes index 0 and second index 1.
  ASSERT_TRUE(F()->CreateEnvelopedDataForRecipient(sender.key.get(), first.cert.get(), ed.out()));
  ASSERT_TRUE(F()->AddKeyAgreementRecipientForCertificate(ed.get(), second.cert.get()));
  PKIBlob plain = {(DWORD)b.length, b.data};
  // The content type is set to signed data although the bytes are plain test data; this is what
  // makes the signed flag come back TRUE below.
  ASSERT_EQ(ed->SetContentType("1.2.840.113549.1.7.2"), 0u);
  ASSERT_EQ(ed->SetContent(&plain), 0u);
  ASSERT_EQ(ed->Encrypt(), 0u);
  Blob encoded = {0, nullptr};
  ASSERT_TRUE(F()->EncodeEnvelopedData(ed.get(), &encoded));
  // The encoding is kept so that the second half works on a freshly decoded envelope and not on
  // the object that was just built.
  Bytes der = m_env.Take(encoded);

  // Recipients by index, each with its own originator key.
  BYTE firstSerial[20], secondSerial[20];
  ASSERT_EQ(first.cert->GetSerialNumber(firstSerial), 0u);
  ASSERT_EQ(second.cert->GetSerialNumber(secondSerial), 0u);
  Bytes originators[2];
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    RecipientRecord who, originator;
    PublicKeyAgreementRecord key;
    ASSERT_TRUE(F()->GetRecipientByIndex(ed.get(), i, &who, &originator, &key));
    EXPECT_EQ(who.kind, 1u);
    EXPECT_EQ(memcmp(who.serial, i ? secondSerial : firstSerial, 20), 0);
    ASSERT_TRUE(who.issuerText && who.issuerWide);
    EXPECT_NE(std::string(who.issuerText).find("Test CA"), std::string::npos);
    EXPECT_EQ(std::wstring(who.issuerWide).find(L"Test CA") != std::wstring::npos, true);
    EXPECT_EQ(originator.kind, 3u);
    EXPECT_GT(key.bits, 0u);
    // bits counts bits, so dividing by 8 gives the number of bytes to keep. The values are stored
    // to check that the decoded envelope later yields the same originator keys.
    originators[i] = Bytes(key.key, key.key + key.bits / 8);
    F()->FreeRecipientRecord(&who);
    F()->FreeRecipientRecord(&originator);
    F()->FreePublicKeyAgreementRecord(&key);
  }
  EXPECT_NE(originators[0], originators[1]) << "the second entry has a one-time sender key";
  RecipientRecord none;
  // With two recipients the valid indices are 0 and 1, so 2 is the first one that must fail.
  EXPECT_FALSE(F()->GetRecipientByIndex(ed.get(), 2, &none, nullptr, nullptr));

  // The own entry, read back from the encoding, for each recipient.
  PKIRef<IPKIEnvelopedData> read;
  Blob in = AsBlob(der);
  ASSERT_TRUE(F()->DecodeEnvelopedData(&in, read.out()));
  for (int i = 0; i < 2; ++i) {
    const spkiparty::Party& own = i ? second : first;
    SCOPED_TRACE(i);
    RecipientRecord originator;
    PublicKeyAgreementRecord key;
    PKIRef<IPKICertificate> originatorCert;
    // Must find the entry by issuer and serial among equal key identifiers, and return the same
    // originator key the index lookup gave for that recipient.
    ASSERT_TRUE(F()->FindOwnRecipient(read.get(), own.cert.get(), &originator, &key, originatorCert.out()));
    EXPECT_EQ(originator.kind, 3u);
    EXPECT_EQ(Bytes(key.key, key.key + key.bits / 8), originators[i]);
    EXPECT_FALSE(originatorCert) << "a bare originator key has no certificate";
    F()->FreeRecipientRecord(&originator);
    F()->FreePublicKeyAgreementRecord(&key);

    BOOL signedFlag = FALSE;
    Blob out = {0, nullptr};
    // Each recipient opens the content with its own private key and no sender certificate, because
    // the originator's public key is in the envelope.
    ASSERT_TRUE(F()->DevelopEnvelopedContent(read.get(), own.key.get(), own.cert.get(), nullptr, 0, &signedFlag, &out));
    EXPECT_TRUE(signedFlag);
    EXPECT_EQ(m_env.Take(out), content);
    EXPECT_TRUE(F()->OpenEnvelopedContentKey(read.get(), own.key.get(), nullptr, own.cert.get(), nullptr));
  }
  // The third certificate has the same key identifier as the recipients but another serial, so a
  // match here would mean the wrong field was compared.
  EXPECT_FALSE(F()->FindOwnRecipient(read.get(), third.cert.get(), nullptr, nullptr, nullptr));
  Blob out = {0, nullptr};
  EXPECT_FALSE(F()->DevelopEnvelopedContent(read.get(), third.key.get(), third.cert.get(), nullptr, 0, nullptr, &out));
  EXPECT_FALSE(out.data);
  // The certificate does name a recipient, so the missing private key alone has to cause the
  // refusal.
  EXPECT_FALSE(F()->OpenEnvelopedContentKey(read.get(), nullptr, nullptr, first.cert.get(), nullptr));
}

}  // namespace
