// ov: own unit (file-local names shared with other files)
// Identity-card operations over the key-media library's simulated card,
// issued with the national test signer's raw signatures and a security
// object it signed: what the card keeps is read, checked by the library's
// own signature checks, and one changed byte is found.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "TokenioTestSupport.h"
#include "certificates/stores/FSCertificates.h"
#include "certificates/stores/FileStoreStartup.h"
#include "cms/testing/NationalStoreTestSupport.h"
#include "contexts/IDCardOperations.h"
#include "formats/FormatsStartup.h"
#include "contexts/testing/IDCardTestSupport.h"
#include "keys/testing/PrivateKeyTestSupport.h"
#include "ovsign.h"

namespace {

using idcardtest::Bytes;
using idcardtest::Card;

// ---- What needs no card -----------------------------------------------------

struct GroupCase {
  IDCardGroupSet set;
  BYTE group;
  bool accepted;
};

// Each set is probed on both sides of its edges: 18 passes as data and 19 does not, 34 is signed
// but not updatable. Bit 7 is dropped before the lookup, so 0x9D counts as 29 and 0xA6 as 38,
// while 0x80 leaves group 0 and is refused. Validation compares the whole byte, so 0x81 fails
// there although 1 passes.
TEST(IDCardGroups, EachOperationTakesItsOwnSet) {
  const GroupCase cases[] = {
      {IDCardGroupSet::kData, 0, false},       {IDCardGroupSet::kData, 1, true},
      {IDCardGroupSet::kData, 18, true},       {IDCardGroupSet::kData, 19, false},
      {IDCardGroupSet::kData, 29, true},       {IDCardGroupSet::kData, 0x9D, true},
      {IDCardGroupSet::kData, 31, false},      {IDCardGroupSet::kData, 35, true},
      {IDCardGroupSet::kData, 36, false},      {IDCardGroupSet::kData, 38, true},
      {IDCardGroupSet::kData, 0x80, false},    {IDCardGroupSet::kSigned, 32, true},
      {IDCardGroupSet::kSigned, 34, true},     {IDCardGroupSet::kSigned, 35, false},
      {IDCardGroupSet::kSigned, 0xA6, true},   {IDCardGroupSet::kSigned, 1, false},
      {IDCardGroupSet::kUpdatable, 33, true},  {IDCardGroupSet::kUpdatable, 34, false},
      {IDCardGroupSet::kUpdatable, 0xA6, true}, {IDCardGroupSet::kValidated, 1, true},
      {IDCardGroupSet::kValidated, 18, true},  {IDCardGroupSet::kValidated, 30, true},
      {IDCardGroupSet::kValidated, 0x81, false}, {IDCardGroupSet::kValidated, 29, false},
      {IDCardGroupSet::kValidated, 0, false},
  };
  // The casts make a failure readable: an enum class has no stream output of its own, and a BYTE
  // would print as a character instead of a number.
  for (const GroupCase& c : cases)
    EXPECT_EQ(IDCardGroupAccepted(c.set, c.group), c.accepted) << int(c.set) << " " << int(c.group);
}

TEST(IDCardAuthentication, AddressesAndPathsAreToldApartAndPathsSplit) {
  struct Case {
    const char* text;
    bool server;
    const char* directory;
  } cases[] = {
      {"192.168.0.10", true, ""},
      {"", true, ""},
      {"192.168.0.10:8080", false, ""},
      {"/etc/terminal/cert.cvcert", false, "/etc/terminal/"},
      {"C:\\terminal/sub\\cert.cvcert", false, "C:\\terminal/sub\\"},
      {"C:/terminal\\sub/cert.cvcert", false, "C:/terminal\\sub/"},
      {"cert.cvcert", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDCardIsServerAddress(c.text), c.server) << c.text;
    EXPECT_EQ(IDCardDirectoryOf(c.text), c.directory) << c.text;
  }
}

TEST(IDCardAuthentication, OnlyFilesInTheTerminalFolderAreTaken) {
  ovtest::TempFolder temp("idcard_terminal_");
  const std::string folder = temp.Path("terminal"), other = temp.Path("other");
  mkdir(folder.c_str(), 0700);
  mkdir(other.c_str(), 0700);
  mkdir((folder + "/sub").c_str(), 0700);
  // The file outside the folder really exists, so its refusal below comes from where it lies and
  // not from a failed lookup.
  for (const std::string& path : {folder + "/t.cvcert", folder + "/sub/t.cvcert", other + "/t.cvcert"})
    idcardtest::WriteFile(path, idcardtest::Text("x"));
  // The link lies in the terminal folder but its canonical form is the file in the other folder. A
  // check of the path's text alone would accept it.
  ASSERT_EQ(symlink((other + "/t.cvcert").c_str(), (folder + "/link.cvcert").c_str()), 0);
  // "/./" is accepted because the canonical form removes it, but "/sub/../t.cvcert" is refused
  // even though it resolves to a file inside the folder: naming ".." is enough. The folder itself
  // is not a file in it, and an empty folder setting accepts nothing.
  struct Case {
    std::string path;
    std::string folder;
    bool taken;
  } cases[] = {
      {folder + "/t.cvcert", folder, true},
      {folder + "/sub/t.cvcert", folder, true},
      {folder + "/./t.cvcert", folder, true},
      {folder + "/sub/../t.cvcert", folder, false},
      {folder + "/../other/t.cvcert", folder, false},
      {other + "/t.cvcert", folder, false},
      {folder + "/link.cvcert", folder, false},
      {folder + "/missing.cvcert", folder, false},
      {folder, folder, false},
      {"t.cvcert", folder, false},
      {folder + "/t.cvcert", "", false},
      // A folder named like the start of another is not its parent.
      {temp.Path("terminal2"), folder, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!IDCardTerminalFile(c.path.c_str(), c.folder).empty(), c.taken) << c.path << " in " << c.folder;
}

// ---- On the simulated card --------------------------------------------------

class IDCardTest : public cmstest::NationalStoreTest {
 protected:
  std::string Curve() const override { return "M257_PB"; }
  bool KeyMedia() const override { return true; }
  void SetUp() override {
    NationalStoreTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here before the card is issued.
    if (IsSkipped() || HasFatalFailure()) return;
    // The raw signatures name their signer, whom the store must know.
    Blob signer = cmstest::AsBlob(m_pki.Signer().der);
    ASSERT_EQ(TheStoreCertificates()->SaveCertificate(&signer, nullptr), 0u);
    ASSERT_TRUE(m_card.Issue());
    m_type = tokeniotest::MakeType(KM_TYPE_ID_CARD);
    ASSERT_NE(m_type, nullptr);
    // p is obtained from m_type and nothing here frees it, so it must not be used once TearDown
    // has reset m_type.
    p = tokeniotest::GetExtension<IIDCardExtension>(m_type.get(), kKMIDCardExtension);
    ASSERT_NE(p, nullptr);
  }
  void TearDown() override {
    // The type object goes before the base class takes down what its own SetUp prepared, the
    // reverse of the order in which they were made.
    m_type.reset();
    NationalStoreTest::TearDown();
  }
  // Open and authenticate through the card's EAC server.
  void OpenAuthenticated() {
    // The ASSERT lines end only this helper when they fail; the calling test runs on and will then
    // report further failures that follow from this one.
    ASSERT_EQ(p->Open(m_card.Folder().c_str(), Card::kAccessNumber, Card::kPIN), 0u);
    ASSERT_EQ(IDCardAuthenticate(p, Card::kServer, 0), 0u);
  }
  // Reads the first item (index 0) of a group through the library and returns it as Bytes. It uses
  // EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a function
  // that returns one.
  Bytes Read(BYTE group) {
    BYTE* pData = nullptr;
    DWORD n = 0;
    EXPECT_EQ(IDCardEnumData(ThePKIFormats(), p, group, 0, &pData, &n), 0u);
    return Take(pData, n);
  }

  Card m_card;
  tokeniotest::TypeObject m_type;
  IIDCardExtension* p = nullptr;
};

TEST_F(IDCardTest, RequiredArgumentsAndGroupsOutsideTheSetAreRefused) {
  OpenAuthenticated();
  BYTE b[64];
  DWORD n = 0;
  char text[KM_IDCARD_TEXT_SIZE];
  BYTE challenge[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes& terminal = m_card.TerminalCertificate();
  // Only the first length is real, that of the terminal's certificate; the chain, the key and the
  // auxiliary data are passed as one byte each.
  const DWORD lengths[4] = {DWORD(terminal.size()), 1, 1, 1};
  // The calls run while this array is being filled, in the order listed and on the same
  // authenticated card; the loop below only compares their codes. They share n, b and text, whose
  // contents therefore mean nothing here. A missing or badly sized argument gives 2, a group
  // outside the set or a null card 65534. Group 34 with a null date gives 2, so the argument is
  // checked before the group. The 16-byte challenge must be refused before it is read, as the
  // array holds 8 bytes.
  struct Case {
    const char* what;
    DWORD result;
    DWORD expected;
  } cases[] = {
      {"enumerate without a length", IDCardEnumData(ThePKIFormats(), p, 1, 0, nullptr, nullptr), 2},
      {"enumerate group 0", IDCardEnumData(ThePKIFormats(), p, 0, 0, nullptr, &n), 65534},
      {"enumerate group 31", IDCardEnumData(ThePKIFormats(), p, 31, 0, nullptr, &n), 65534},
      {"enumerate group 29 with bit 7", IDCardEnumData(ThePKIFormats(), p, 0x9D, 0, nullptr, &n), 0},
      {"enumerate past the last item", IDCardEnumData(ThePKIFormats(), p, 1, 1, nullptr, &n), 7},
      {"signed data of group 1", IDCardEnumSignedData(ThePKIFormats(), p, 1, 0, nullptr, &n, nullptr, &n), 65534},
      {"signed data without a length", IDCardEnumSignedData(ThePKIFormats(), p, 32, 0, nullptr, &n, nullptr, nullptr), 2},
      {"verify group 35", IDCardVerifyData(p, 35), 65534},
      {"change date of group 34", IDCardEnumDataChangeDate(p, 34, 0, nullptr), 2},
      {"validate 0x81", IDCardValidateDataGroup(p, 0x81, b, &n, b, &n), 65534},
      {"validate without a hash", IDCardValidateDataGroup(p, 1, nullptr, &n, b, &n), 2},
      {"a 16-byte challenge", IDCardGetAACredentials(ThePKIFormats(), p, challenge, 16, nullptr, &n), 2},
      {"verify a 7-byte challenge", IDCardVerifyAACredentials(p, challenge, 7, b, 1, b, 1), 2},
      {"internal authentication without a key",
       IDCardInternalAuthenticate(p, terminal.data(), b, nullptr, b, lengths, 1), 2},
      {"ignoring the key without a signature",
       IDCardInternalAuthenticateWithIgnoringKey(p, terminal.data(), b, b, lengths, 1, nullptr, 0, 0, 0), 2},
      {"user info without the given names", IDCardGetBasicUserInfo(p, text, nullptr, nullptr, nullptr, nullptr, nullptr),
       2},
      {"DRFO code without the second output", IDCardGetUserDRFOCode(p, text, nullptr, nullptr), 2},
      {"no card extension", IDCardActivateESign(nullptr), 65534},
      {"a key without its holder",
       IDCardGenerateISPrivateKey(ThePKIFormats(), p, nullptr, "a", "b", "c", 256, nullptr, &n, nullptr, nullptr), 2},
      {"the last error without a buffer", IDCardGetLastVerifySecurityObjectDocumentError(p, nullptr), 2},
  };
  // The label is the only link from a failure back to its call, because the code was computed
  // earlier.
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // Internal authentication takes the terminal's certificate whole.
  EXPECT_EQ(IDCardInternalAuthenticate(p, terminal.data(), b, b, b, lengths, 1), 0u);
}

TEST_F(IDCardTest, TheHolderIsReadFromTheCardOnceAuthenticated) {
  ASSERT_EQ(p->Open(m_card.Folder().c_str(), Card::kAccessNumber, Card::kPIN), 0u);
  char surname[KM_IDCARD_TEXT_SIZE] = "", given[KM_IDCARD_TEXT_SIZE] = "", birth[KM_IDCARD_TEXT_SIZE] = "x";
  // The holder's group waits for the terminal and the chip.
  EXPECT_EQ(IDCardGetBasicUserInfo(p, surname, given, birth, nullptr, nullptr, nullptr), 17u);
  // The text has the form of an address, so it is taken as a server and the card answers 17; a
  // file path that is not accepted would give 2. The failed try does not spoil the open card, as
  // the next line succeeds on it.
  EXPECT_EQ(IDCardAuthenticate(p, "10.0.0.8", 0), 17u);
  ASSERT_EQ(IDCardAuthenticate(p, Card::kServer, 0), 0u);
  ASSERT_EQ(IDCardGetBasicUserInfo(p, surname, given, birth, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(surname, "Shevchenko");
  EXPECT_STREQ(given, "Taras Hryhorovych");
  EXPECT_STREQ(birth, "1814-03-09");
  char first[KM_IDCARD_TEXT_SIZE], patronymic[KM_IDCARD_TEXT_SIZE], latin[KM_IDCARD_TEXT_SIZE];
  // The surname buffer is used again and overwritten. Outputs after the second may be null, as the
  // last one is here.
  ASSERT_EQ(IDCardGetUserFullName(p, surname, first, patronymic, latin, nullptr), 0u);
  EXPECT_STREQ(first, "Taras");
  EXPECT_STREQ(patronymic, "Hryhorovych");
  EXPECT_STREQ(latin, "SHEVCHENKO");
  char drfo[KM_IDCARD_TEXT_SIZE], unzr[KM_IDCARD_TEXT_SIZE];
  ASSERT_EQ(IDCardGetUserDRFOCode(p, drfo, unzr, nullptr), 0u);
  EXPECT_STREQ(drfo, "1234567890");
  EXPECT_STREQ(unzr, "18140309-01234");
  char number[KM_IDCARD_TEXT_SIZE], kind[KM_IDCARD_TEXT_SIZE];
  // The document type is asked for only because the first two outputs are required; its text is
  // not compared.
  ASSERT_EQ(IDCardGetBasicInfo(p, number, kind, nullptr, nullptr), 0u);
  EXPECT_STREQ(number, "000123456");
  DWORD version = 0;
  ASSERT_EQ(IDCardGetVersion(p, &version), 0u);
  EXPECT_EQ(version, 3u);
  EXPECT_EQ(Read(32), m_card.Group(32));
}

TEST_F(IDCardTest, WhatTheCardKeepsVerifiesAndOneChangedByteIsFound) {
  OpenAuthenticated();
  EXPECT_EQ(IDCardVerifySecurityObjectDocument(ThePKIFormats(), p, 0), 0u);
  EXPECT_EQ(IDCardVerifySecurityObjectDocumentData(ThePKIFormats(), p, m_card.SecurityObject().data(),
                                                   DWORD(m_card.SecurityObject().size()), 0),
            0u);
  // These four are all the groups that the signed set accepts.
  for (BYTE group : {32, 33, 34, 38}) EXPECT_EQ(IDCardVerifyData(p, group), 0u) << int(group);
  BYTE hash[KM_IDCARD_HASH_SIZE], listed[KM_IDCARD_HASH_SIZE];
  DWORD nHash = 0, nListed = 0;
  ASSERT_EQ(IDCardValidateDataGroup(p, 1, hash, &nHash, listed, &nListed), 0u);
  // The computed hash is the SHA-256 of the group's whole content, and nHash gives its length
  // within the larger buffer.
  EXPECT_EQ(Bytes(hash, hash + nHash), idcardtest::Sha256(m_card.Group(1)));

  // A signed group changed by one byte fails the library's raw check.
  m_card.Flip(m_card.Item(33, ".bin"), 5);
  // 35 is the library's answer to a signature that does not match. Group 32 still verifies, so the
  // check covers the named group alone.
  EXPECT_EQ(IDCardVerifyData(p, 33), 35u);
  EXPECT_EQ(IDCardVerifyData(p, 32), 0u);
  // The same flip a second time puts the byte back, so that the steps below start from an
  // unchanged group 33.
  m_card.Flip(m_card.Item(33, ".bin"), 5);
  // A listed group changed by one byte no longer matches the object.
  m_card.Flip(m_card.Item(1, ".bin"), 3);
  // A mismatch gives 17, yet both hashes are still handed out with their lengths, which is what
  // lets the next line compare them.
  EXPECT_EQ(IDCardValidateDataGroup(p, 1, hash, &nHash, listed, &nListed), 17u);
  EXPECT_NE(Bytes(hash, hash + nHash), Bytes(listed, listed + nListed));
  // The card's comparison of its groups comes first, so the result is its 17 and not a code from
  // the library's check of the object's signature.
  EXPECT_EQ(IDCardVerifySecurityObjectDocument(ThePKIFormats(), p, 0), 17u);
  char error[KM_IDCARD_ERROR_SIZE] = "";
  // The text belongs to the failed check just above and names the group that did not match.
  ASSERT_EQ(IDCardGetLastVerifySecurityObjectDocumentError(p, error), 0u);
  EXPECT_STREQ(error, "data group 1 does not match its hash");
  m_card.Flip(m_card.Item(1, ".bin"), 3);
  EXPECT_EQ(IDCardVerifySecurityObjectDocument(ThePKIFormats(), p, 0), 0u);
  // A security object whose signature changed fails the library's check.
  Bytes object = m_card.SecurityObject();
  object.back() ^= 0x01;
  // The altered object is tried through both entry points: here handed in by the caller, then
  // written over the card's group 29 and read from there. Only failure is required, not a
  // particular code. The card is left altered, which is harmless because each test issues its own
  // in SetUp.
  EXPECT_NE(IDCardVerifySecurityObjectDocumentData(ThePKIFormats(), p, object.data(), DWORD(object.size()), 0), 0u);
  idcardtest::WriteFile(m_card.Item(29, ".bin"), object);
  EXPECT_NE(IDCardVerifySecurityObjectDocument(ThePKIFormats(), p, 0), 0u);
}

TEST_F(IDCardTest, TheActiveAuthenticationChallengeIsAnsweredAndVerified) {
  // No PIN is given and no terminal is authenticated: the challenge is answered and group 15, the
  // public key, is read on a card that is merely open.
  ASSERT_EQ(p->Open(m_card.Folder().c_str(), Card::kAccessNumber, nullptr), 0u);
  const BYTE challenge[8] = {0xC1, 0x02, 0x73, 0x44, 0x05, 0x96, 0x07, 0x18};
  DWORD n = 0;
  // A null data pointer asks for the length only. The second call sets n again, and the signature
  // is taken with that length, not with this one.
  ASSERT_EQ(IDCardGetAACredentials(ThePKIFormats(), p, challenge, 8, nullptr, &n), 0u);
  EXPECT_GT(n, 0u);
  BYTE* pSign = nullptr;
  ASSERT_EQ(IDCardGetAACredentials(ThePKIFormats(), p, challenge, 8, &pSign, &n), 0u);
  const Bytes sign = Take(pSign, n);
  const Bytes key = Read(15);
  EXPECT_EQ(IDCardVerifyAACredentials(p, challenge, 8, sign.data(), DWORD(sign.size()), key.data(),
                                      DWORD(key.size())),
            0u);
  BYTE other[8];
  memcpy(other, challenge, 8);
  // One bit of the last byte changes, 0x18 to 0x19, and the same signature and key must then be
  // refused with 17.
  other[7] ^= 0x01;
  EXPECT_EQ(IDCardVerifyAACredentials(p, other, 8, sign.data(), DWORD(sign.size()), key.data(), DWORD(key.size())),
            17u);
}

TEST_F(IDCardTest, TerminalFilesAreTakenOnlyFromTheTerminalFolder) {
  ASSERT_EQ(p->Open(m_card.Folder().c_str(), Card::kAccessNumber, Card::kPIN), 0u);
  const std::string outside = m_card.Folder() + "/Terminal.cvcert";
  EXPECT_EQ(IDCardAuthenticate(p, outside.c_str(), 0), 2u);
  // The text starts with the terminal folder, so a plain comparison of beginnings would let it
  // through; the ".." in it is what gets it refused.
  const std::string stepped = m_card.TerminalFolder() + "/../card/Terminal.cvcert";
  EXPECT_EQ(IDCardAuthenticate(p, stepped.c_str(), 0), 2u);
  const std::string inside = m_card.TerminalFolder() + "/terminal.cvcert";
  ASSERT_EQ(IDCardAuthenticate(p, inside.c_str(), 0), 0u);
  EXPECT_EQ(IDCardActivateESign(p), 0u);
  // Without the setting no file is taken.
  ASSERT_TRUE(Card::TerminalFolderSetting(""));
  // The path that was accepted a moment ago is now refused on the same open card, so the setting
  // is read at each authentication and not kept from an earlier one.
  EXPECT_EQ(IDCardAuthenticate(p, inside.c_str(), 0), 2u);
}

TEST_F(IDCardTest, PasswordsOverSeventyNineCharactersAreRefusedWhole) {
  ASSERT_EQ(p->Open(m_card.Folder().c_str(), Card::kAccessNumber, Card::kPIN), 0u);
  // 79 characters is the longest password accepted and 80 the first length refused, for the old
  // password as well as for the new one.
  const std::string longest(79, '7'), over(80, '7');
  EXPECT_EQ(IDCardChangePasswords(p, Card::kPIN, over.c_str()), 2u);
  // Had the password been cut to 79 characters, it would be the card's now.
  ASSERT_EQ(IDCardChangePasswords(p, Card::kPIN, longest.c_str()), 0u);
  EXPECT_EQ(IDCardChangePasswords(p, over.c_str(), "5555"), 2u);
  // The old PIN now fails with 17, the card's own refusal, whereas the 80-character text gave 2
  // before the card could compare it.
  EXPECT_EQ(IDCardChangePasswords(p, Card::kPIN, "5555"), 17u);
  EXPECT_EQ(IDCardChangePasswords(p, longest.c_str(), "5555"), 0u);
}

TEST_F(IDCardTest, AnInspectionSystemKeyIsHandedOutInLibraryMemory) {
  BYTE *pKey = nullptr, *pPublic = nullptr;
  DWORD nKey = 0, nPublic = 0;
  // This test never opens a card: the key pair is generated with the type object's extension
  // alone.
  ASSERT_EQ(IDCardGenerateISPrivateKey(ThePKIFormats(), p, "UAIS0001", "UADV0001", "2026-01-01", "2027-01-01", 256, &pKey, &nKey,
                                       &pPublic, &nPublic),
            0u);
  const Bytes key = Take(pKey, nKey), pub = Take(pPublic, nPublic);
  // The d2i functions move the pointer they are given past what they parsed, so a copy is passed
  // and the start of the buffer is not lost.
  const unsigned char* pk = key.data();
  EVP_PKEY* pPrivate = d2i_AutoPrivateKey(nullptr, &pk, long(key.size()));
  ASSERT_NE(pPrivate, nullptr);
  const unsigned char* pp = pub.data();
  EVP_PKEY* pPublicKey = d2i_PUBKEY(nullptr, &pp, long(pub.size()));
  ASSERT_NE(pPublicKey, nullptr);
  // The comparison must be with 1, since EVP_PKEY_eq also returns negative values for keys it
  // cannot compare, and those would count as true.
  EXPECT_EQ(EVP_PKEY_eq(pPrivate, pPublicKey), 1);
  EVP_PKEY_free(pPrivate);
  EVP_PKEY_free(pPublicKey);
  // The key size is judged by the card, hence 17 and not 2. The public key's two pointers may both
  // be null when only the private key is wanted.
  EXPECT_EQ(IDCardGenerateISPrivateKey(ThePKIFormats(), p, "UAIS0001", "UADV0001", "2026-01-01", "2027-01-01", 255, &pKey, &nKey,
                                       nullptr, nullptr),
            17u);
}

}  // namespace

namespace {

// The exports over a device context opened on the card.
TEST_F(IDCardTest, TheExportsWorkOnACardOpenedAsADeviceContext) {
  const std::string folder = m_card.Folder();
  void* h = nullptr;
  // A wrong access number gives 18 and leaves the handle null, so there is nothing to close.
  EXPECT_EQ(OVDevCtxOpenIDCard(KM_TYPE_ID_CARD, folder.c_str(), "654321", nullptr, &h), 18u);
  EXPECT_EQ(h, nullptr);
  const std::string over(80, '1');
  EXPECT_EQ(OVDevCtxOpenIDCard(KM_TYPE_ID_CARD, folder.c_str(), over.c_str(), nullptr, &h), 2u);
  ASSERT_EQ(OVDevCtxOpenIDCard(KM_TYPE_ID_CARD, folder.c_str(), Card::kAccessNumber, Card::kPIN, &h), 0u);
  ASSERT_EQ(OVDevCtxAuthenticateIDCard(h, Card::kServer, 0), 0u);
  char drfo[KM_IDCARD_TEXT_SIZE] = "", unzr[KM_IDCARD_TEXT_SIZE] = "";
  ASSERT_EQ(OVDevCtxGetIDCardUserDRFOCode(h, drfo, unzr, nullptr), 0u);
  EXPECT_STREQ(drfo, "1234567890");
  EXPECT_EQ(OVDevCtxVerifyIDCardData(h, 32), 0u);
  EXPECT_EQ(OVDevCtxVerifyIDCardSecurityObjectDocument(h, 0), 0u);
  BYTE* pData = nullptr;
  DWORD n = 0;
  // 0x81 is group 1 with bit 7 set; the data returned is that of group 1.
  ASSERT_EQ(OVDevCtxEnumIDCardData(h, 0x81, 0, &pData, &n), 0u);
  EXPECT_EQ(Take(pData, n), m_card.Group(1));
  SYSTEMTIME date = {};
  EXPECT_EQ(OVDevCtxEnumIDCardDataChangeDate(h, 33, 0, &date), 0u);
  EXPECT_GE(date.wYear, 2024);
  // Group 33 holds one item, so index 1 is past its end and gives 7, the normal end of an
  // enumeration.
  EXPECT_EQ(OVDevCtxEnumIDCardDataChangeDate(h, 33, 1, &date), 7u);
  DWORD version = 0;
  EXPECT_EQ(OVDevCtxGetIDCardVersion(h, &version), 0u);
  EXPECT_EQ(version, 3u);
  OVDevCtxClose(h);
  // The handle's value is unchanged after the close, but it is no longer accepted and gives 2.
  EXPECT_EQ(OVDevCtxGetIDCardVersion(h, &version), 2u);

  // The type alone: no card is open, so the card refuses what needs one.
  ASSERT_EQ(OVDevCtxOpenIDCardVirtual(KM_TYPE_ID_CARD, &h), 0u);
  EXPECT_EQ(OVDevCtxGetIDCardVersion(h, &version), 17u);
  OVDevCtxClose(h);
  // Cleared so that the 3 compared below can only come from this call and not from the earlier
  // one.
  version = 0;
  EXPECT_EQ(OVDevCtxGetIDCardVersionFromDevice(KM_TYPE_ID_CARD, 0, &version), 0u);
  EXPECT_EQ(version, 3u);
  // Index 0 finds the card and index 1 finds none, which gives 18.
  EXPECT_EQ(OVDevCtxGetIDCardVersionFromDevice(KM_TYPE_ID_CARD, 1, &version), 18u);
  // A device context of another kind has no card.
  EXPECT_EQ(OVDevCtxOpenIDCardVirtual(KM_TYPE_FILE_MEDIA, &h), 65534u);
}

}  // namespace

namespace {

using ovtest::FixtureUser;
using ovtest::SigningFixtures;

// Updates signed with a key context's national key, on a card without
// issuer signatures in the fixtures' library.
class IDCardUpdateTest : public keytest::FixtureLibrarySuite {
 protected:
  // gtest runs this once before the first test of the suite, so its tests share one started
  // library; each test still gets a card, a context and a key of its own from SetUp.
  static void SetUpTestSuite() {
    s_library = new keytest::FixtureLibrary();
    s_started = s_library->Start(&s_why, true, true);
  }
  void SetUp() override {
    keytest::FixtureLibrarySuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(m_card.Issue(false));
    ASSERT_EQ(OVCtxCreate(&h), 0u);
    const SigningFixtures& fixtures = s_library->Fixtures();
    const Bytes key = SigningFixtures::Read(fixtures.Container(FixtureUser::NationalM257, ovtest::FixtureContainer::PFX));
    ASSERT_EQ(OVCtxReadPrivateKeyBinary(h, key.data(), DWORD(key.size()), SigningFixtures::Password(), &hKey, nullptr),
              0u);
    // The certificate belongs to the same fixture user as the private key read above; the test
    // needs the pair to check what the key signed.
    m_certificate = SigningFixtures::Read(fixtures.Certificate(FixtureUser::NationalM257));
    ASSERT_EQ(OVDevCtxOpenIDCard(KM_TYPE_ID_CARD, m_card.Folder().c_str(), Card::kAccessNumber, Card::kPIN, &hCard),
              0u);
  }
  void TearDown() override {
    // The card is closed first, then the key is freed before the context it was read into. gtest
    // calls TearDown even after a failed SetUp, so any of the three may still be null here.
    OVDevCtxClose(hCard);
    OVCtxFreePrivateKey(hKey);
    OVCtxFree(h);
  }

  Card m_card;
  void* h = nullptr;
  void* hKey = nullptr;
  void* hCard = nullptr;
  Bytes m_certificate;
};

TEST_F(IDCardUpdateTest, TheCardsUpdateIsWrittenWithASignatureBlockThatVerifies) {
  // Before the chip is authenticated the card prepares nothing.
  EXPECT_EQ(OVDevCtxUpdateIDCardData(hCard, hKey, 38, 1, 2), 17u);
  ASSERT_EQ(OVDevCtxAuthenticateIDCard(hCard, Card::kServer, 0), 0u);
  // Group 34 is signed but not updatable, so it is refused although the card is now ready for
  // updates.
  EXPECT_EQ(OVDevCtxUpdateIDCardData(hCard, hKey, 34, 1, 2), 65534u);
  // A valid handle of the wrong kind, a device context in the key context's place, is refused with
  // 2.
  EXPECT_EQ(OVDevCtxUpdateIDCardData(hCard, hCard, 38, 1, 2), 2u);
  ASSERT_EQ(OVDevCtxUpdateIDCardData(hCard, hKey, 0xA6, 1, 2), 0u);
  const Bytes data = idcardtest::ReadFile(m_card.Item(38, ".bin"));
  const std::string text(data.begin(), data.end());
  // The two numbers of the call, 1 and 2, come back in the card's text as "1.2". The prefix is 15
  // characters long; 64 more and a final one make 80 in all.
  EXPECT_EQ(text.compare(0, 15, "Update=1.2\nKey="), 0) << text;
  EXPECT_EQ(text.size(), 15u + 64u + 1u);
  // The block is the raw signature's form: the signer's serial tail, the
  // time, then the signature of the data, which the raw check accepts.
  const Bytes block = idcardtest::ReadFile(m_card.Item(38, ".upd"));
  // For the 257-bit curve each half of the signature takes (257 + 7) / 8 = 33 bytes. With the 12
  // bytes of serial tail and time in front, the block is 12 + 66 = 78 bytes.
  ASSERT_EQ(block.size(), 12u + 2u * ((257u + 7u) / 8u));
  EXPECT_EQ(OVRawVerifyDataEx(m_certificate.data(), DWORD(m_certificate.size()), data.data(), DWORD(data.size()),
                              nullptr, block.data(), DWORD(block.size()), nullptr),
            0u);
  Bytes changed = data;
  // The fourth byte, the "a" of "Update", changes by one bit. The block stays as it was, so the
  // raw check must answer 35.
  changed[3] ^= 1;
  EXPECT_EQ(OVRawVerifyDataEx(m_certificate.data(), DWORD(m_certificate.size()), changed.data(),
                              DWORD(changed.size()), nullptr, block.data(), DWORD(block.size()), nullptr),
            35u);
}

}  // namespace
