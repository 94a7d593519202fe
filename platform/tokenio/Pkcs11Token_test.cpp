// What PKCS #11 tokens do beyond the other device types, on SoftHSM2: the
// PIN's attempts, the SO PIN, one login shared by the objects of a process,
// data objects that pkcs11-tool (OpenSC) reads and writes as well, and RSA
// and ECDSA keys made and used on the token.

#include <cstring>

#include "TestMedia.h"
#include "algointl/IntlRecords.h"
#include "facades/KeyDeviceI.h"

namespace tokeniotest {
namespace {

// Gives each test a token medium, its device name and a fresh type object that has not opened it
// yet. The tests drive the public interface and then look at the same token from outside, with
// pkcs11-tool and openssl, or through a second type object.
class Pkcs11TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOKENIO_REQUIRE(medium.Missing().empty(), medium.Missing());
    device = medium.Device();
    type = MakeType(KM_TYPE_PKCS11);
    ASSERT_TRUE(type);
  }

  // pkcs11-tool on the test's token, with the arguments after the module.
  std::string Tool(const std::string& arguments) const {
    return "pkcs11-tool --module " + SoftHsm::Get().Module() + " --token-label " + Label() + " " + arguments;
  }
  // Cuts the device name at the first " (", so "Work (0012)" gives "Work"; a label that itself
  // held " (" would come out too short.
  std::string Label() const { return device.substr(0, device.find(" (")); }

  // Members are destroyed in reverse order, so `type` closes its session and releases the module
  // before the medium goes away.
  TokenMedium medium;
  std::string device;
  TypeObject type;
};

TEST_F(Pkcs11TokenTest, WrongPinsCountTheAttemptsDown) {
  auto* info = GetExtension<IDeviceInfoExtension>(type.get(), kKMDeviceInfoExtension);
  ASSERT_NE(info, nullptr);
  ASSERT_GE(info->GetVersion(), 4u);
  // The limit is set after the type object was made, and the checks below expect it to be in force
  // at once.
  medium.Settings().SetNumber(KM_SETTINGS_PKCS11, "PINAttempts", 5);
  DWORD left = 0, allowed = 0;
  ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
  // Failure counts are static and outlive type objects, so 5 is right only for a token with no
  // wrong PIN outstanding in this process.
  EXPECT_EQ(left, 5u);
  EXPECT_EQ(allowed, 5u);
  // The first wrong PIN brings the count to 1 and leaves 5 - 1 = 4, the second leaves 3. `allowed`
  // is the setting and must not move.
  for (DWORD expected : {4u, 3u}) {
    EXPECT_EQ(type->Open(device.c_str(), "1111", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
    ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(allowed, 5u);
  }
  // The right PIN gives them all back.
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  ASSERT_EQ(info->GetPasswordAttempts(device.c_str(), &left, &allowed), KM_OK);
  EXPECT_EQ(left, 5u);
}

TEST_F(Pkcs11TokenTest, TheSOPinSetsTheUserPin) {
  auto* so = GetExtension<ISOExtension>(type.get(), kKMSOExtension);
  ASSERT_NE(so, nullptr);
  // A wrong SO PIN fails at the SO login, before C_InitPIN is reached; the Open that follows shows
  // the user PIN is unchanged.
  EXPECT_FALSE(so->SetUserPassword(device.c_str(), "13579", "not-the-so-pin"));
  EXPECT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  // PKCS #11 does not let the SO log in while the user is logged in, so the device has to be
  // closed before the reset.
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  ASSERT_TRUE(so->SetUserPassword(device.c_str(), "13579", TokenMedium::kSOPin));
  // Both halves matter: the old PIN must stop working and the new one must work.
  EXPECT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  EXPECT_EQ(type->Open(device.c_str(), "13579", 0), KM_OK);
  // Without a device name FindToken finds nothing, and the failure comes back as FALSE even with
  // the right SO PIN.
  EXPECT_FALSE(so->SetUserPassword(nullptr, "1", TokenMedium::kSOPin));
}

TEST_F(Pkcs11TokenTest, ASecondOpenerMustGiveTheSamePin) {
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  // Both objects get the same module from Acquire, so they share its login state. The count goes
  // from 1 to 2 with the second good Open and back to 1 at the Close.
  TypeObject second = MakeType(KM_TYPE_PKCS11);
  // The token is logged in already; the PIN is still checked.
  EXPECT_EQ(second->Open(device.c_str(), "9999", 0), static_cast<DWORD>(KM_E_WRONG_PASSWORD));
  EXPECT_EQ(second->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  // One closing leaves the other's login in place.
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  // The user key is stored as a private object, which needs a logged-in token, so this write fails
  // if the first Close logged the token out.
  EXPECT_EQ(WriteKind(second.get(), device.c_str(), KM_KIND_USER_KEY, Bytes("still logged in")), KM_OK);
}

TEST_F(Pkcs11TokenTest, TheAliasIsTheTokenLabel) {
  auto* info = GetExtension<IDeviceInfoExtension>(type.get(), kKMDeviceInfoExtension);
  ASSERT_NE(info, nullptr);
  char alias[257];
  // The device is not open here: the alias is found through the token list and needs no login.
  ASSERT_EQ(info->GetAlias(device.c_str(), alias), KM_OK);
  EXPECT_EQ(alias, Label());
}

TEST_F(Pkcs11TokenTest, PkcsToolReadsWhatIsWrittenHere) {
  TOKENIO_REQUIRE(ovtest::RunQuiet("command -v pkcs11-tool") == 0, "pkcs11-tool");
  const std::vector<BYTE> key = Bytes("a key container written by tokenio"), info = Bytes("key information");
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, key), KM_OK);
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_KEY_INFO, info), KM_OK);
  // The tool runs as a process of its own with its own login, so it sees only what was really
  // stored on the token.
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);

  // The leading blank lets this be appended to other arguments. Leaving it off runs the tool
  // without a login, as the public listing below does.
  const std::string pin = std::string(" --login --pin ") + TokenMedium::kUserPin;
  std::string listed = ovtest::Shell(Tool("--list-objects --type data" + pin));
  // The labels hold the kind numbers: 6 for the user key and 17 for the key information.
  EXPECT_NE(listed.find("tokenio-6"), std::string::npos) << listed;
  EXPECT_NE(listed.find("tokenio-17"), std::string::npos) << listed;
  // The key information is public; the container is not.
  std::string publicOnly = ovtest::Shell(Tool("--list-objects --type data"));
  EXPECT_NE(publicOnly.find("tokenio-17"), std::string::npos) << publicOnly;
  EXPECT_EQ(publicOnly.find("tokenio-6"), std::string::npos) << publicOnly;

  const std::string out = medium.Settings().Folder().Path("read.bin");
  ASSERT_EQ(ovtest::RunQuiet(Tool("--read-object --type data --label tokenio-6 --output-file " + out + pin)), 0);
  // The file must equal the written bytes exactly, so the object's value is the bare data with
  // nothing added around it.
  EXPECT_EQ(ovtest::ReadFile(out), key);
}

TEST_F(Pkcs11TokenTest, DataObjectsWrittenByPkcsToolAreReadHere) {
  TOKENIO_REQUIRE(ovtest::RunQuiet("command -v pkcs11-tool") == 0, "pkcs11-tool");
  const std::vector<BYTE> key = Bytes("a key container written by pkcs11-tool");
  const std::string in = medium.Settings().Folder().Path("key.bin");
  ovtest::WriteFile(in, key);
  const std::string pin = std::string(" --login --pin ") + TokenMedium::kUserPin;
  // The tool sets no "tokenio" application attribute, but Find goes by class and label alone, so
  // the object is still found.
  ASSERT_EQ(ovtest::RunQuiet(Tool("--write-object " + in + " --type data --label tokenio-6 --private" + pin)), 0);
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);
  std::vector<BYTE> read;
  ASSERT_EQ(ReadKind(type.get(), device.c_str(), KM_KIND_USER_KEY, read), KM_OK);
  EXPECT_EQ(read, key);
  // Writing here replaces it, so the token keeps one object of the kind.
  ASSERT_EQ(WriteKind(type.get(), device.c_str(), KM_KIND_USER_KEY, Bytes("replaced")), KM_OK);
  ASSERT_EQ(type->Close(nullptr, 0), KM_OK);
  std::string listed = ovtest::Shell(Tool("--list-objects --type data" + pin));
  // Equal first and last positions mean the label occurs no more than once. A leftover
  // "tokenio-6~new" beside the object would contain the same text and break this.
  EXPECT_EQ(listed.find("tokenio-6"), listed.rfind("tokenio-6")) << listed;
}


// The NIST P-256 domain in algointl's record form.
IntlECDSAParameters P256() {
  IntlECDSAParameters d;
  // Whatever is not set below stays zero, including any part of a number field beyond the eight
  // words written to it.
  memset(&d, 0, sizeof d);
  d.dwFieldTag = INTL_ECDSA_PRIME_FIELD_TAG + 256;
  d.dwHashBits = 256;
  struct {
    const char* hex;
    uint8_t* field;
  } numbers[] = {
      {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", d.bP},
      {"ffffffff00000001000000000000000000000000fffffffffffffffffffffffc", d.bA},
      {"5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b", d.bB},
      {"6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296", d.bGx},
      {"4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5", d.bGy},
      {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", d.bN},
  };
  for (auto& n : numbers) {
    std::vector<uint8_t> be;
    // Two hex digits make a byte, so 64 digits give 32 bytes, which are then stored as 8 words of
    // 32 bits.
    for (size_t i = 0; i + 1 < strlen(n.hex); i += 2) be.push_back((uint8_t)std::stoi(std::string(n.hex + i, 2), nullptr, 16));
    intl::WordsFromBigEndian(be.data(), be.size(), 8, n.field);
  }
  return d;
}

std::vector<uint8_t> BigEndianField(const uint8_t* field, uint32_t words) {
  // Each word gives four bytes, so 8 words become 32 bytes, leading zeros included.
  std::vector<uint8_t> be(words * 4);
  intl::BigEndianFromWords(field, words, be.data());
  return be;
}

// A DER INTEGER of a big-endian number.
std::vector<uint8_t> DerInteger(std::vector<uint8_t> be) {
  while (be.size() > 1 && be[0] == 0 && !(be[1] & 0x80)) be.erase(be.begin());
  // DER integers are signed, so a set top bit needs a zero byte in front: 80 becomes 00 80. The
  // loop above drops zeros only where the next byte's top bit is clear, so 00 00 7f becomes 7f.
  if (be[0] & 0x80) be.insert(be.begin(), 0);
  // One length byte is enough below 128; a P-256 number takes at most 33 bytes.
  std::vector<uint8_t> out = {0x02, (uint8_t)be.size()};
  out.insert(out.end(), be.begin(), be.end());
  return out;
}

// Takes the key interface through its whole life: refused while closed, asked about parameters,
// used to make and check both key pairs, then to sign. The tool exports the public keys and
// openssl checks the signatures, so a mistake shared by the key code and the record helpers here
// would still show. Cleaning ends the test, since it destroys the keys.
TEST_F(Pkcs11TokenTest, KeysMadeOnTheTokenStayThereAndSignWhatOpensslVerifies) {
  TOKENIO_REQUIRE(ovtest::RunQuiet("command -v pkcs11-tool") == 0, "pkcs11-tool");
  auto* interfaces = GetExtension<IInterfaceExtension>(type.get(), kKMInterfaceExtension);
  ASSERT_NE(interfaces, nullptr);
  void* pInterface = nullptr;
  ASSERT_TRUE(interfaces->GetInterface(KM_INTERFACE_INTERNATIONAL, 0, &pInterface));
  IKeyDeviceI* keys = static_cast<IKeyDeviceI*>(pInterface);
  ASSERT_NE(keys, nullptr);
  IntlRSAParameters rsa = {2048, 256};
  // Closed, the token makes nothing.
  std::vector<uint8_t> rsaPublic(INTL_RSA_PUBLIC_KEY_SIZE);
  // The interface can be fetched while the device is closed, but its calls then find no session to
  // work on.
  EXPECT_FALSE(keys->RSAGenerateKeys(reinterpret_cast<BYTE*>(&rsa), rsaPublic.data()));
  ASSERT_EQ(type->Open(device.c_str(), TokenMedium::kUserPin, 0), KM_OK);

  IntlECDSAParameters p256 = P256(), other = P256();
  other.bB[0] ^= 1;  // no named curve
  EXPECT_TRUE(keys->RSAGenerateKeys(reinterpret_cast<BYTE*>(&rsa), nullptr)) << "asking only";
  EXPECT_TRUE(keys->ECDSAGenerateKeys(reinterpret_cast<const BYTE*>(&p256), nullptr)) << "asking only";
  // This curve differs from P-256 in one bit of b, and is refused even when only asked about.
  EXPECT_FALSE(keys->ECDSAGenerateKeys(reinterpret_cast<const BYTE*>(&other), nullptr));
  IntlRSAParameters query = {3, 0};
  EXPECT_FALSE(keys->RSAGenerateKeys(reinterpret_cast<BYTE*>(&query), nullptr));

  // Made twice: the second pair replaces the first.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(keys->RSAGenerateKeys(reinterpret_cast<BYTE*>(&rsa), rsaPublic.data()));
  uint8_t ecPublic[INTL_ECDSA_PUBLIC_KEY_SIZE];
  ASSERT_TRUE(keys->ECDSAGenerateKeys(reinterpret_cast<const BYTE*>(&p256), ecPublic));
  // After the second RSA pair, rsaPublic holds the newer public key, and the check must find the
  // private key that belongs to it.
  EXPECT_TRUE(keys->RSACheckPrivateKey(reinterpret_cast<BYTE*>(&rsa), rsaPublic.data()));
  EXPECT_TRUE(keys->ECDSACheckPrivateKey(reinterpret_cast<const BYTE*>(&p256), ecPublic));

  const std::string pin = std::string(" --login --pin ") + TokenMedium::kUserPin;
  const std::string listed = ovtest::Shell(Tool("--list-objects --type privkey" + pin));
  EXPECT_NE(listed.find("tokenio-rsa"), std::string::npos) << listed;
  EXPECT_NE(listed.find("tokenio-ecdsa"), std::string::npos) << listed;
  // A single occurrence shows that making the pair again did not leave the first one on the token.
  EXPECT_EQ(listed.find("tokenio-rsa"), listed.rfind("tokenio-rsa")) << listed;
  EXPECT_NE(listed.find("never extractable"), std::string::npos) << listed;

  const ovtest::TempFolder& folder = medium.Settings().Folder();
  folder.Write("data.bin", Bytes("data signed on the token"));
  // openssl makes the digest, so the value given to the token does not depend on this library's
  // hashing.
  ASSERT_EQ(ovtest::RunQuiet("openssl dgst -sha256 -binary -out " + folder.Path("hash.bin") + " " +
                             folder.Path("data.bin")),
            0);
  const std::vector<uint8_t> hash = folder.Read("hash.bin");
  ASSERT_EQ(hash.size(), 32u);
  struct Case {
    const char* label;
    bool bRSA;
  } cases[] = {{"tokenio-rsa", true}, {"tokenio-ecdsa", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> signature;
    if (c.bRSA) {
      std::vector<uint8_t> field(INTL_RSA_SIGNATURE_SIZE);
      ASSERT_TRUE(keys->RSASignHash(hash.data(), reinterpret_cast<BYTE*>(&rsa), field.data()));
      // The record starts with a word count, and the words follow from byte 4. A 2048-bit
      // signature has 64 words, so 256 bytes reach openssl.
      signature = BigEndianField(field.data() + 4, intl::ReadU32(field.data()));
      // The record's public key is the token's: its modulus is the one openssl reads.
      const std::vector<uint8_t> n = BigEndianField(rsaPublic.data() + 4, intl::ReadU32(rsaPublic.data()));
      std::string hex;
      for (uint8_t b : n) {
        char sz[3];
        // openssl prints the modulus in upper-case hex, so the digits must be upper case for the
        // text search to match.
        snprintf(sz, sizeof sz, "%02X", b);
        hex += sz;
      }
      ASSERT_EQ(ovtest::RunQuiet(Tool("--read-object --type pubkey --label tokenio-rsa --output-file " +
                                      folder.Path("rsa.der"))),
                0);
      EXPECT_NE(ovtest::Shell("openssl rsa -pubin -inform DER -in " + folder.Path("rsa.der") + " -noout -modulus")
                    .find(hex),
                std::string::npos);
    } else {
      uint8_t field[INTL_ECDSA_SIGNATURE_SIZE];
      ASSERT_TRUE(keys->ECDSASignHash(32, hash.data(), reinterpret_cast<const BYTE*>(&p256), field));
      // r starts the record and s begins at byte 76; each is 8 words. openssl expects an ECDSA
      // signature as a DER SEQUENCE of the two integers.
      std::vector<uint8_t> r = DerInteger(BigEndianField(field, 8)), s = DerInteger(BigEndianField(field + 76, 8));
      // Each integer takes at most 2 + 33 = 35 bytes, so the content is at most 70 and its length
      // fits one byte.
      signature = {0x30, (uint8_t)(r.size() + s.size())};
      signature.insert(signature.end(), r.begin(), r.end());
      signature.insert(signature.end(), s.begin(), s.end());
    }
    folder.Write("sig.bin", signature);
    const std::string key = folder.Path("pub.der");
    ASSERT_EQ(ovtest::RunQuiet(Tool(std::string("--read-object --type pubkey --label ") + c.label +
                                    " --output-file " + key)),
              0);
    // openssl hashes data.bin again by itself and uses the public key the tool read from the
    // token, so this passes only if the token's private key signed that very digest.
    EXPECT_EQ(ovtest::RunQuiet("openssl dgst -sha256 -verify " + key + " -keyform DER -signature " +
                               folder.Path("sig.bin") + " " + folder.Path("data.bin")),
              0);
  }
  // Cleaning the medium takes the keys with it.
  ASSERT_EQ(type->Clean(device.c_str(), 0), KM_OK);
  EXPECT_FALSE(keys->RSAGetPublicKey(reinterpret_cast<BYTE*>(&rsa), rsaPublic.data()));
  // The listing is made with the PIN, so the keys are missing because they are gone and not
  // because private objects are hidden.
  EXPECT_EQ(ovtest::Shell(Tool("--list-objects --type privkey" + pin)).find("tokenio-"), std::string::npos);
}

}  // namespace
}  // namespace tokeniotest
