/*
 * Writes a folder of card files to disk and then points the library's settings at it, so that
 * tests read the card through the same route as a real medium. Issue does the work in a fixed
 * order: folders and card settings, a new chip key, the data groups, their signatures, the
 * security object over the finished groups, and last the registry entries. The small free
 * functions supply the file access, the DER encoding and the hashing it uses. The bytes written
 * stay in the card object, so a test can compare what the library returns with what was issued, or
 * damage a file with Flip and read again.
 */
#ifndef OVSIGN_CONTEXTS_TESTING_IDCARDTESTSUPPORT_H
#define OVSIGN_CONTEXTS_TESTING_IDCARDTESTSUPPORT_H

// A simulated identity card of the key-media library, issued in a started
// library whose store trusts the national test authority: the card's folder
// with its data groups, their raw signatures and the security object made
// by the current key (the test party), its active-authentication key and
// its own settings, listed in the settings the library has open.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "ovsign.h"
#include "tokenio/KeyMediaInterface.h"
#include "winport.h"

namespace idcardtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An existing file is replaced whole, which lets Flip and a repeated Issue write over earlier
// contents.
inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The key is created when it does not exist and opened when it does. The size stored is that of
// the string, embedded zeros included, so callers append the terminators their value type needs.
inline bool SetRegistry(HKEY hRoot, const char* pszKey, const char* pszValue, DWORD dwType, const std::string& data) {
  HKEY h = nullptr;
  if (RegCreateKeyEx(hRoot, pszKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueEx(h, pszValue, 0, dwType, reinterpret_cast<const BYTE*>(data.data()),
                                DWORD(data.size())) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

// DER of a tag over contents (short and long lengths).
inline Bytes Der(uint8_t tag, const Bytes& contents) {
  // The two-byte length form ends at 65535 bytes of contents, which is the most a caller may pass.
  Bytes out = {tag};
  const size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(uint8_t(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, uint8_t(n)});
  } else {
    // The high byte goes first: the hash list of the eight groups Issue makes is 8 * 39 = 312
    // bytes, so its length is written as 82 01 38.
    out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Sha256(const Bytes& data) {
  Bytes digest(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_sha256(), nullptr);
  return digest;
}

// The LDSSecurityObject listing the SHA-256 hashes of the groups.
inline Bytes SecurityObjectContent(const std::map<int, Bytes>& groups) {
  // The algorithm identifier is the object identifier followed by an explicit NULL for its
  // parameters.
  const Bytes sha256 = Der(0x30, Cat({Der(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}), {0x05, 0x00}}));
  Bytes values;
  // The map iterates in ascending group number, so the list has a fixed order. Each entry takes 39
  // bytes: 3 for the number, 34 for the hash and 2 for the enclosing head. The number is written
  // as one byte and must stay below 128 to remain a positive INTEGER.
  for (const auto& group : groups)
    values = Cat({values, Der(0x30, Cat({Der(0x02, {uint8_t(group.first)}), Der(0x04, Sha256(group.second))}))});
  return Der(0x30, Cat({Der(0x02, {0x00}), sha256, Der(0x30, values)}));
}

class Card {
 public:
  // Issue writes these three values into IDCard.txt, so tests can use the constants instead of
  // repeating the text.
  static constexpr const char* kAccessNumber = "123456";
  static constexpr const char* kPIN = "4321";
  static constexpr const char* kServer = "10.0.0.7";

  // Issue writes the card in a folder of its own with the current key's
  // signatures (none without bSigned) and lists it (and the terminal
  // folder) in the settings.
  ::testing::AssertionResult Issue(bool bSigned = true) {
    // The folders must exist before the first WriteFile, since opening a stream does not create
    // directories. One that is already there is simply used again.
    mkdir(Folder().c_str(), 0700);
    mkdir(TerminalFolder().c_str(), 0700);
    WriteFile(Path("IDCard.txt"), Text(std::string("CAN=") + kAccessNumber + "\nPIN=" + kPIN +
                                       "\nVersion=3\nEACServer=" + kServer + "\n"));
    WriteFile(Path("Terminal.cvcert"), m_terminal);
    WriteFile(TerminalFolder() + "/terminal.cvcert", m_terminal);
    // The chip's own key for active authentication; group 15 its public half.
    EVP_PKEY* pKey = EVP_EC_gen("P-256");
    if (pKey == nullptr) return ::testing::AssertionFailure() << "no active-authentication key";
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no password are given, so the key file is plain PEM.
    PEM_write_bio_PrivateKey(bio, pKey, nullptr, nullptr, 0, nullptr, nullptr);
    char* pem = nullptr;
    // The pointer refers to memory owned by the BIO, so the bytes are copied out before BIO_free.
    const long nPem = BIO_get_mem_data(bio, &pem);
    WriteFile(Path("AA.key"), Bytes(pem, pem + nPem));
    BIO_free(bio);
    unsigned char* spki = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, hence OPENSSL_free below.
    // The key is new for each Issue, so group 15 and the security object differ from card to card.
    const int nSpki = i2d_PUBKEY(pKey, &spki);
    m_groups[15] = Bytes(spki, spki + nSpki);
    OPENSSL_free(spki);
    EVP_PKEY_free(pKey);

    m_groups[1] = Text("P<UKRSHEVCHENKO<<TARAS<<<<<<<<<<<<<<<<<<<<<<");
    m_groups[2] = Text("face image");
    m_groups[14] = Text("security infos");
    m_groups[32] = Text(
        "Surname=Shevchenko\nGivenNames=Taras Hryhorovych\nGivenName=Taras\nPatronymic=Hryhorovych\n"
        "SurnameLatin=SHEVCHENKO\nGivenNameLatin=TARAS\nDateOfBirth=1814-03-09\nSex=M\nNationality=UKR\n"
        "PlaceOfBirth=Moryntsi\nDRFOCode=1234567890\nUNZR=18140309-01234\nRecordNumber=18140309-01234\n");
    m_groups[33] = Text(
        "DocumentNumber=000123456\nDocumentType=ID\nIssuingState=UKR\nDateOfExpiry=2036-03-09\n"
        "Issuer=Test Migration Service\nDateOfIssue=2026-03-09\nPlaceOfIssue=Kyiv\nAuthorityCode=8031\n");
    m_groups[34] = Text("residence record");
    m_groups[38] = Text("additional record");
    for (const auto& group : m_groups) WriteFile(Item(group.first, ".bin"), group.second);
    // These four groups get a signature file each; the others are covered only by their hash in
    // the security object.
    for (int signedGroup : {32, 33, 34, 38}) {
      if (!bSigned) break;
      BYTE* p = nullptr;
      DWORD n = 0;
      const Bytes& data = m_groups[signedGroup];
      if (OVRawSignData(data.data(), DWORD(data.size()), nullptr, &p, &n) != 0)
        return ::testing::AssertionFailure() << "group " << signedGroup << " was not signed";
      WriteFile(Item(signedGroup, ".sig"), Bytes(p, p + n));
      OVFreeMemory(p);
    }
    // All the groups must be in m_groups by now, because a group added or changed later would not
    // match its hash.
    const Bytes content = SecurityObjectContent(m_groups);
    BYTE* p = nullptr;
    DWORD n = 0;
    if (bSigned && OVSignDataInternal(TRUE, content.data(), DWORD(content.size()), nullptr, &p, &n) != 0)
      return ::testing::AssertionFailure() << "the security object was not signed";
    // The object is stored under number 29 but kept out of m_groups, since it cannot list its own
    // hash. Tests get it from SecurityObject, not from Group.
    if (bSigned) {
      m_object = Bytes(p, p + n);
      OVFreeMemory(p);
      WriteFile(Item(29, ".bin"), m_object);
    }
    // A multi-string value ends each entry with a zero and the list with another, hence the two
    // appended here.
    if (!SetRegistry(HKEY_CURRENT_USER, KM_SETTINGS_ID_CARD, "Folders", REG_MULTI_SZ, Folder() + '\0' + '\0'))
      return ::testing::AssertionFailure() << "the card is not listed";
    if (!TerminalFolderSetting(TerminalFolder()))
      return ::testing::AssertionFailure() << "the terminal folder is not set";
    return ::testing::AssertionSuccess();
  }
  static bool TerminalFolderSetting(const std::string& folder) {
    return SetRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorworks\\Brightwall-1.3\\Orvel\\Libraries\\Sign\\Parameters",
                       "IDCardTerminalFolder", REG_SZ, folder + '\0');
  }

  std::string Folder() const { return m_folder.Path("card"); }
  std::string TerminalFolder() const { return m_folder.Path("terminal"); }
  std::string Path(const char* name) const { return Folder() + "/" + name; }
  // Item(32, ".sig") gives the card folder followed by "/DG32-0.sig".
  std::string Item(int group, const char* extension, int index = 0) const {
    return Folder() + "/DG" + std::to_string(group) + "-" + std::to_string(index) + extension;
  }
  // Asking for a number the card does not have adds an empty group, which a later Issue would
  // write and hash too.
  const Bytes& Group(int n) { return m_groups[n]; }
  const Bytes& SecurityObject() const { return m_object; }
  const Bytes& TerminalCertificate() const { return m_terminal; }
  // Flip changes one byte of a file of the card.
  void Flip(const std::string& path, size_t at) {
    Bytes b = ReadFile(path);
    // The offset wraps at the file size, so 10 in a file of 4 bytes changes byte 2; the file must
    // not be empty. Flipping the same offset again restores it.
    b[at % b.size()] ^= 0x01;
    WriteFile(path, b);
  }

 private:
  ovtest::TempFolder m_folder{"idcard_"};
  std::map<int, Bytes> m_groups;
  Bytes m_object;
  const Bytes m_terminal = Text("CV certificate of the test terminal");
};

}  // namespace idcardtest

#endif
