// A message of every protection mode is recognised by its kind, with the
// signer (mode 1) or the one recipient (mode 2) it names; what is not a
// message is refused without a message object.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/testing/SPKIFormatsNationalParty.h"

namespace {

using spkisigning::AsBlob;
using spkitest::Bytes;

TEST(ProtectedMessageKinds, EachModeGivesItsKindAndItsParty) {
  spkisigning::SigningEnvironment env;
  std::string why;
  ASSERT_TRUE(env.Start(&why)) << why;
  SPKIFormats* f = env.Formats();
  spkiparty::Party user = spkiparty::NationalParty(env, 0x13, 0x71, "User");
  spkiparty::Party authority = spkiparty::NationalParty(env, 0x13, 0x72, "Authority");
  ASSERT_TRUE(user.cert && user.key && authority.cert && authority.key);
  BYTE userSerial[20], authoritySerial[20];
  ASSERT_EQ(user.cert->GetSerialNumber(userSerial), 0u);
  ASSERT_EQ(authority.cert->GetSerialNumber(authoritySerial), 0u);

  struct Row {
    DWORD mode, kind, senderKind;
    const BYTE* serial;  // of the named party, or null
  } rows[] = {{0, 0, 0, nullptr}, {1, 1, 1, userSerial}, {2, 2, 1, authoritySerial}};
  const Bytes data = {1, 2, 3};
  for (const Row& r : rows) {
    Blob in = AsBlob(data), out = {0, nullptr};
    if (r.mode == 2) {
      // A reply of the authority is enveloped to its one recipient; the
      // requests of mode 2 name the authority twice.
      PKIRef<IPKIEnvelopedData> envelope;
      ASSERT_TRUE(f->EnvelopBlobForRecipient(2, &in, FALSE, user.key.get(), authority.cert.get(), envelope.out()));
      ASSERT_TRUE(f->EncodeEnvelopedData(envelope.get(), &out));
    } else {
      ASSERT_TRUE(f->BuildProtectedMessage(27, 5, &in, r.mode, user.key.get(), user.cert.get(),
                                           authority.cert.get(), &out))
          << r.mode;
    }
    Bytes message = env.Take(out);
    Blob encoded = AsBlob(message);
    DWORD senderKind = 9, family = 9, kind = 9;
    char name[2048] = "x";
    BYTE serial[20] = {0}, identifier[80] = {0};
    ULONGLONG identifierValue = 0;
    PKIRef<IPKICAMessage> recognised;
    ASSERT_TRUE(f->DetectProtectedContentType(&encoded, &senderKind, name, serial, identifier, &identifierValue,
                                              &family, &kind, recognised.out()))
        << r.mode;
    EXPECT_TRUE(recognised) << r.mode;
    EXPECT_EQ(kind, r.kind) << r.mode;
    EXPECT_EQ(senderKind, r.senderKind) << r.mode;
    if (r.serial) {
      EXPECT_EQ(0, memcmp(serial, r.serial, 20)) << r.mode;
      EXPECT_NE(std::string(name).find("Test CA"), std::string::npos) << r.mode << " " << name;
      EXPECT_EQ(family, 1u) << r.mode;
    }
  }

  Bytes notAMessage = {0x30, 0x03, 0x02, 0x01, 0x01};
  Blob bad = AsBlob(notAMessage);
  DWORD kind = 9;
  IPKICAMessage* none = reinterpret_cast<IPKICAMessage*>(1);
  EXPECT_FALSE(f->DetectProtectedContentType(&bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &kind, &none));
  EXPECT_EQ(none, nullptr);
}

}  // namespace
