// A national CA message (signed by the authority, enveloped for the user)
// opened with the originator given by its certificate, by its key record or
// not at all: each opens to the authority's signed body; a record of another
// key, or a malformed one, opens nothing.

#include <gtest/gtest.h>

#include <cstring>

#include "formats/envelopes/Envelope.h"
#include "formats/testing/SPKIFormatsNationalParty.h"

namespace {

using spkiparty::Party;
using spkiparty::PartyKeyPair;
using spkisigning::AsBlob;
using spkitest::Bytes;

// Opens an authority's signed and enveloped message as its user would, with different ways of
// naming the originator's key. The fixture creates the authority and the user with national keys;
// Message signs a body, envelops it and has DetectContentType recognise it, and RecordOf supplies
// key records. A table of cases then runs through UnwrapCAMessage. Where a case opens, the inner
// SignedData is verified and its body compared; where it does not, no inner object or content may
// come out.
class RecognisedCAMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(m_env.Start(&why)) << why;
    m_caKeys = spkiparty::NewPartyKeyPair(m_env);
    m_userKeys = spkiparty::NewPartyKeyPair(m_env);
    m_ca = spkiparty::NationalParty(m_env, 0x13, 0x71, "Authority", -1, &m_caKeys, &m_caKeys, &m_caKeys);
    m_user = spkiparty::NationalParty(m_env, 0x13, 0x72, "User", -1, &m_userKeys, &m_userKeys, &m_userKeys);
    ASSERT_TRUE(m_ca.key && m_user.key);
  }
  SPKIFormats* F() { return m_env.Formats(); }

  // What the authority sends: the body (code 27, second word 0, data)
  // signed with its key, enveloped for the user, recognised by the user.
  PKIRef<IPKICAMessage> Message() {
    // The first four bytes are the code 27 with the low byte first, the next four are the second
    // word 0, and the rest is data. VerifyProtectedMessage is expected to return them as 27, 0 and
    // "reply".
    Bytes body = {27, 0, 0, 0, 0, 0, 0, 0, 'r', 'e', 'p', 'l', 'y'};
    Blob b = AsBlob(body);
    PKIRef<IPKISignedData> sd;
    Blob raw = {0, nullptr};
    EXPECT_TRUE(F()->CreateSignedDataForData(&b, FALSE, m_ca.key.get(), m_ca.cert.get(), sd.out(), nullptr));
    // The raw encoding is used because UnwrapCAMessage reads signed content with
    // DecodeRawAndReadFirstSigner.
    EXPECT_TRUE(sd && F()->EncodeSignedDataRaw(sd.get(), m_ca.key.get(), m_ca.cert.get(), &raw));
    Bytes inner = m_env.Take(raw);
    Blob in = AsBlob(inner);
    PKIRef<IPKIEnvelopedData> ed;
    EXPECT_TRUE(F()->EnvelopDataForRecipient(&in, TRUE, m_ca.key.get(), m_user.cert.get(), ed.out()));
    Blob encoded = {0, nullptr};
    EXPECT_TRUE(ed && F()->EncodeEnvelopedData(ed.get(), &encoded));
    Bytes der = m_env.Take(encoded);
    Blob message = AsBlob(der);
    DWORD kind = 9;
    PKIRef<IPKICAMessage> out;
    EXPECT_TRUE(F()->DetectContentType(&message, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &kind,
                                       out.out()));
    // Kind 2 is enveloped data: the signature lies inside the envelope and is not visible at this
    // stage.
    EXPECT_EQ(kind, 2u);
    return out;
  }
  // The key record of a certificate's key-agreement key.
  Bytes RecordOf(const Party& p) {
    BYTE key[76] = {0};
    DWORD length = 0;
    EXPECT_TRUE(F()->GetRecipientKeyAgreementData(0, p.cert.get(), key, &length, nullptr, nullptr));
    return Bytes(key, key + length);
  }

  spkisigning::SigningEnvironment m_env;
  PartyKeyPair m_caKeys, m_userKeys;
  Party m_ca, m_user;
};

TEST_F(RecognisedCAMessages, OriginatorByCertificateByKeyRecordOrByTheEnvelope) {
  const Bytes caRecord = RecordOf(m_ca);
  ASSERT_FALSE(caRecord.empty());
  BYTE caSerial[20];
  ASSERT_EQ(m_ca.cert->GetSerialNumber(caSerial), 0u);
  Bytes wrongRecord = RecordOf(m_user);
  // One byte more than the 76-byte buffer that RecordOf fills.
  Bytes longRecord(77, 1);
  const struct {
    const char* what;
    bool certificate;
    const Bytes* record;
    // Kept apart from the record so that a row can give a pointer and a length that disagree.
    // UnwrapCAMessage refuses such a pair before it tries to open the envelope, whereas the record
    // of another key passes those checks and fails only in the opening.
    DWORD length;  // of the record given
    bool opens;
  } rows[] = {
      {"by certificate", true, nullptr, 0, true},
      {"by key record", false, &caRecord, (DWORD)caRecord.size(), true},
      {"by the envelope", false, nullptr, 0, true},
      {"a record of another key", false, &wrongRecord, (DWORD)wrongRecord.size(), false},
      {"a record of no length", false, &caRecord, 0, false},
      {"a record longer than the field", false, &longRecord, (DWORD)longRecord.size(), false},
      {"a length without a record", false, nullptr, 33, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets a message of its own, so no case depends on what an earlier one did to the
    // object.
    PKIRef<IPKICAMessage> message = Message();
    ASSERT_TRUE(message);
    DWORD kind = 9;
    ULONGLONG value = 9;
    char issuer[1024] = {0};
    BYTE serial[20] = {0};
    PKIRef<IPKIObject> inner;
    Blob content = {0, nullptr};
    BOOL ok = F()->UnwrapCAMessage(message.get(), m_user.key.get(), m_user.cert.get(),
                                   row.certificate ? m_ca.cert.get() : nullptr,
                                   row.record ? row.record->data() : nullptr, row.length, &kind, &value, issuer,
                                   serial, inner.out(), &content);
    // Holds for the refused rows too, because UnwrapCAMessage sets this value to 0 before it
    // checks anything; the 9 above shows that it was written.
    EXPECT_EQ(value, 0u) << "the library keeps no further value";
    if (!row.opens) {
      EXPECT_FALSE(ok);
      EXPECT_FALSE(inner);
      EXPECT_EQ(content.data, nullptr);
      continue;
    }
    ASSERT_TRUE(ok);
    // The kind stays that of the outer message, although the object handed out is the SignedData
    // found inside.
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(content.data, nullptr) << "signed content comes out as its SignedData";
    // The serial belongs to the authority's certificate, which shows that the signer was read from
    // the inner SignedData and is not the user.
    EXPECT_EQ(Bytes(serial, serial + 20), Bytes(caSerial, caSerial + 20));
    // This is the issuer of the authority's certificate, so the name looked for is not the
    // "Authority" given to the party.
    EXPECT_NE(std::string(issuer).find("Test CA"), std::string::npos) << issuer;
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->QueryInterface(PKI_IID_SIGNED_DATA, sd.outVoid()), 0u);
    ULONGLONG first = 0, second = 9;
    Blob data = {0, nullptr};
    // Opening the envelope only reads who signed; the signature is checked here, against the
    // authority's certificate.
    ASSERT_TRUE(F()->VerifyProtectedMessage(nullptr, kind, sd.get(), m_ca.cert.get(), &first, &second, &data));
    EXPECT_EQ(first, 27u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(m_env.Take(data), (Bytes{'r', 'e', 'p', 'l', 'y'}));
  }
}

}  // namespace
