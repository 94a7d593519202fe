/*
 * Presents a folder as an identity card: each data group item is a file, and a text file of
 * Name=value lines holds the card's access number, PIN and version. Opening checks the access
 * number and sets m_device, which the other calls test to see whether a card is open. Access then
 * grows in steps kept in m_state: a terminal is accepted, Authenticate turns that into chip
 * authentication, and this opens the remaining groups, updates and signature activation. Closing
 * drops all of that state. Reads of group items go through ReadItem, which applies the access
 * rule, and security object checks leave their error text in m_lastError.
 */
#include "IDCard.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace tokenio {

namespace {

// These files sit directly in the card's folder, beside the data group items. A folder without the
// first one does not count as a card.
const char kCardFile[] = "IDCard.txt";
const char kAAKeyFile[] = "AA.key";
const char kTerminalFile[] = "Terminal.cvcert";
// The group number under which the security object is stored; it is read through ReadItem like any
// other group.
constexpr BYTE kSecurityObject = 29;
// The OID of SHA-256, the only hash the card lists its groups with.
const uint8_t kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// Drops the top bit, so 0x81 and 0x01 both name group 1. Paths, access checks and hash lookups use
// this form, which keeps the two spellings from being treated as different groups.
BYTE Number(BYTE group) { return group & 0x7F; }

// A DER walker over the few structures the card reads.
struct Der {
  // The bytes not yet read; each successful Next moves the front past one whole element.
  const uint8_t* p;
  size_t n;

  // Next: the element at the front, its tag and its contents; false when
  // the bytes are not one.
  bool Next(uint8_t& tag, Der& contents) {
    if (n < 2) return false;
    tag = p[0];
    size_t len = p[1], head = 2;
    // A length byte with the top bit set gives the count of length bytes that follow, high byte
    // first. For 30 82 01 0A the count is 2, the length 0x010A = 266 and the head 4 bytes, so at
    // least 270 bytes must be present. A count of 0 is the indefinite form, which DER does not
    // allow, and more than 4 is refused.
    if (len & 0x80) {
      const size_t count = len & 0x7F;
      if (count == 0 || count > 4 || n < 2 + count) return false;
      len = 0;
      for (size_t i = 0; i < count; ++i) len = (len << 8) | p[2 + i];
      head += count;
    }
    // The checks above ensure that head is at most n, so the subtraction cannot wrap. Comparing
    // this way round also avoids an overflow that head + len could have.
    if (len > n - head) return false;
    contents = {p + head, len};
    p += head + len;
    n -= head + len;
    return true;
  }
  // An element with another tag is consumed all the same, so a failed Expect cannot be followed by
  // a second try for a different tag.
  bool Expect(uint8_t want, Der& contents) {
    uint8_t tag = 0;
    return Next(tag, contents) && tag == want;
  }
};

// The data-group hashes of a security object: a CMS ContentInfo whose signed
// data carries an LDSSecurityObject {version, hashAlgorithm, SEQUENCE OF
// {dataGroupNumber, dataGroupHashValue}}.
bool ListedHashes(const uint8_t* pObject, size_t size, std::vector<std::pair<int, std::string>>& hashes,
                  std::string& error) {
  Der all{pObject, size}, info, type, explicitSigned, signedData, item, encap, eContent, octets;
  // The error text is set before each stage, so that a plain return false anywhere in the stage
  // leaves the fitting message.
  error = "the security object is not signed data";
  if (!all.Expect(0x30, info) || !info.Expect(0x06, type) || !info.Expect(0xA0, explicitSigned) ||
      !explicitSigned.Expect(0x30, signedData) || !signedData.Expect(0x02, item) || !signedData.Expect(0x31, item) ||
      !signedData.Expect(0x30, encap) || !encap.Expect(0x06, type) || !encap.Expect(0xA0, eContent) ||
      !eContent.Expect(0x04, octets))
    return false;
  Der lds, version, algorithm, oid, values, entry, number, value;
  error = "the security object does not list data-group hashes";
  if (!octets.Expect(0x30, lds) || !lds.Expect(0x02, version) || !lds.Expect(0x30, algorithm) ||
      !algorithm.Expect(0x06, oid) || !lds.Expect(0x30, values))
    return false;
  // The length is compared first, which keeps memcmp within both arrays.
  if (oid.n != sizeof kSha256Oid || memcmp(oid.p, kSha256Oid, oid.n) != 0) {
    error = "the security object lists its hashes with a hash this card does not know";
    return false;
  }
  while (values.n > 0) {
    // The group number must fit one byte and the hash must have the 32 bytes of SHA-256. Later
    // code relies on both: it casts the number to BYTE and compares the hash with a digest of that
    // size.
    if (!values.Expect(0x30, entry) || !entry.Expect(0x02, number) || number.n != 1 || !entry.Expect(0x04, value) ||
        value.n != 32)
      return false;
    hashes.emplace_back(number.p[0], std::string(reinterpret_cast<const char*>(value.p), value.n));
  }
  error.clear();
  return true;
}

// Gives the raw 32 bytes, or an empty string on failure. Listed hashes have 32 bytes, so a failed
// digest shows up as a mismatch and not as a match.
std::string Sha256(const uint8_t* p, size_t n) {
  unsigned char digest[32];
  unsigned int size = 0;
  if (EVP_Digest(p, n, digest, &size, EVP_sha256(), nullptr) != 1 || size != 32) return std::string();
  return std::string(reinterpret_cast<const char*>(digest), 32);
}

// A text field into a caller's KM_IDCARD_TEXT_SIZE bytes (skipped when null).
DWORD CopyText(const std::string& text, char* pszOut) {
  if (pszOut == nullptr) return KM_OK;
  if (text.size() >= KM_IDCARD_TEXT_SIZE) return KM_E_BUFFER_TOO_SMALL;
  memcpy(pszOut, text.c_str(), text.size() + 1);
  return KM_OK;
}

// Finds the first line that starts with the name and an equals sign. In "Sex=F\nUNZR=12\n" the
// search for UNZR skips to offset 6, and the value starts at 11 and has 13 - 6 - 5 = 2 characters.
// A missing field and an empty one both give an empty string, so callers that need the value must
// test for that.
std::string Field(const ov::SecureBytes& record, const char* pszName) {
  const std::string text(record.begin(), record.end()), want = std::string(pszName) + "=";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // The equals sign is part of what is compared, so GivenName does not match a GivenNames line.
    if (text.compare(at, want.size(), want) == 0) return text.substr(at + want.size(), end - at - want.size());
    at = end + 1;
  }
  return std::string();
}

// Collects the differences of all characters instead of stopping at the first, so for equal
// lengths the loop does not reveal where the texts part. The second text must not be null.
bool SameText(const std::string& a, const char* psz) {
  const size_t n = strlen(psz);
  if (a.size() != n) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ psz[i]);
  return diff == 0;
}

// These deleters let the functions below return early at any check without releasing OpenSSL
// objects by hand.
struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Extension memory: the length travels in front of the bytes so that
// FreeMemory can wipe them.
BYTE* NewBuffer(const uint8_t* p, size_t n) {
  BYTE* pBuffer = static_cast<BYTE*>(malloc(n == 0 ? 1 : n));
  if (pBuffer != nullptr && n != 0) memcpy(pBuffer, p, n);
  return pBuffer;
}

}  // namespace

IDCard::IDCard() : FolderDeviceType(KM_SETTINGS_ID_CARD) {}

// The cast to the interface comes before the conversion to void*, since the caller turns the
// pointer back into that interface and not into the concrete class.
void* IDCard::FindExtension(const std::string& name) {
  if (name == kKMIDCardExtension) return static_cast<IIDCardExtension*>(&m_extension);
  return DeviceTypeBase::FindExtension(name);
}

void IDCard::CloseDevice() {
  // Access gained with one card must not carry over to the next, so the state and the error text
  // go before the base class closes the device.
  m_state = State();
  m_lastError.clear();
  DeviceTypeBase::CloseDevice();
}

// Group 0x81, index 0 and ".bin" give DG1-0.bin in the card's folder. The extension tells the
// parts of one item apart: .bin is the data, .sig its signature and .upd the signature block of an
// update.
std::string IDCard::ItemPath(BYTE group, DWORD index, const char* pszExtension) const {
  return m_device + "/DG" + std::to_string(Number(group)) + "-" + std::to_string(index) + pszExtension;
}

// Checks the card and its access number before m_device is set, so a refused open never makes the
// new card the open one.
DWORD IDCard::OpenCard(const char* pszCard, const char* pszAccessNumber, const char* pszPIN) {
  if (pszCard == nullptr || pszAccessNumber == nullptr) return KM_E_BAD_PARAMETER;
  const std::string folder = DeviceFolder(pszCard);
  if (folder.empty()) return KM_E_NO_DEVICE;
  ov::SecureBytes settings;
  const DWORD r = ReadWholeFile(folder + "/" + kCardFile, settings);
  // Up to here nothing has changed: a folder that is no card, or one whose file cannot be read,
  // leaves the session already open as it was.
  if (r != KM_OK) return r == KM_E_NO_DATA ? KM_E_NO_DEVICE : r;
  // From this point the earlier session is gone, even if the access number or PIN below turns out
  // wrong.
  CloseDevice();
  const std::string can = Field(settings, "CAN"), pin = Field(settings, "PIN");
  // The test for an empty number is needed because an empty access number would otherwise match a
  // card that lists none.
  if (can.empty() || !SameText(can, pszAccessNumber)) return KM_E_WRONG_PASSWORD;
  // A PIN given must be the card's; without one the signature application
  // stays shut.
  if (pszPIN != nullptr && *pszPIN != '\0' && !SameText(pin, pszPIN)) return KM_E_WRONG_PASSWORD;
  m_device = folder;
  return KM_OK;
}

// Until chip authentication only the groups listed here can be read. The others, among them 32 and
// 33 with the holder's and the document's details, need m_state.chip.
bool IDCard::Readable(BYTE group) const {
  const BYTE n = Number(group);
  return m_state.chip || n == 1 || n == 2 || n == 14 || n == 15 || n == kSecurityObject || n == 30;
}

// The single place where the access rule meets the file. The results differ on purpose:
// KM_E_NOT_OPEN without a card, KM_E_FAILED for a group still closed, and KM_E_NO_DATA for an item
// that does not exist, which the enumerating methods turn into KM_IDCARD_END.
DWORD IDCard::ReadItem(BYTE group, DWORD index, const char* pszExtension, ov::SecureBytes& out) const {
  if (m_device.empty()) return KM_E_NOT_OPEN;
  if (!Readable(group)) return KM_E_FAILED;
  return ReadWholeFile(ItemPath(group, index, pszExtension), out);
}

// Compares each listed group that is readable now with the hash of its item 0, stopping at the
// first difference. The card must be open: otherwise the failed read would be reported as a
// missing data group. A result from before Authenticate covers fewer groups than one from after
// it.
DWORD IDCard::CheckAgainstSecurityObject(const uint8_t* pObject, size_t size) {
  std::vector<std::pair<int, std::string>> hashes;
  if (!ListedHashes(pObject, size, hashes, m_lastError)) return KM_E_CORRUPT;
  for (const auto& listed : hashes) {
    ov::SecureBytes data;
    // Groups the card keeps behind chip authentication are checked once it
    // is done.
    if (!Readable(BYTE(listed.first))) continue;
    // Any failed read counts as a missing group, since the object promises that the group is
    // there.
    if (ReadItem(BYTE(listed.first), 0, ".bin", data) != KM_OK) {
      m_lastError = "data group " + std::to_string(listed.first) + " is listed but not on the card";
      return KM_E_CORRUPT;
    }
    if (Sha256(data.data(), data.size()) != listed.second) {
      m_lastError = "data group " + std::to_string(listed.first) + " does not match its hash";
      return KM_E_CORRUPT;
    }
  }
  // Success clears the text, so the last error always belongs to the latest check.
  m_lastError.clear();
  return KM_OK;
}

// Accepts a terminal whose certificate equals the card's stored one byte for byte. The sizes are
// compared first, which keeps memcmp in bounds. A refusal leaves an earlier acceptance standing,
// and the caller must have checked that a card is open.
DWORD IDCard::AcceptTerminal(const uint8_t* pCertificate, size_t size) {
  ov::SecureBytes known;
  const DWORD r = ReadWholeFile(m_device + "/" + kTerminalFile, known);
  if (r != KM_OK) return r;
  if (size != known.size() || memcmp(pCertificate, known.data(), known.size()) != 0) return KM_E_FAILED;
  m_state.terminal = true;
  return KM_OK;
}

// Reads item 0 of the group once and copies the named fields from it. A field the record lacks
// becomes an empty string, not an error. A field that is too long stops the loop, and the texts
// before it have then already been stored.
DWORD IDCard::Fields(BYTE group, const std::vector<std::pair<const char*, char*>>& fields) {
  ov::SecureBytes record;
  DWORD r = ReadItem(group, 0, ".bin", record);
  if (r != KM_OK) return r;
  for (const auto& field : fields)
    if ((r = CopyText(Field(record, field.first), field.second)) != KM_OK) return r;
  return KM_OK;
}

// ---- The extension ----------------------------------------------------------

DWORD IDCard::Extension::Open(const char* pszCard, const char* pszAccessNumber, const char* pszPIN) {
  return Run([&] { return m_card.OpenCard(pszCard, pszAccessNumber, pszPIN); });
}

// The two extra parameters have no effect, so this opens exactly as Open does.
DWORD IDCard::Extension::OpenEx(const char* pszCard, const char* pszAccessNumber, const char* pszPIN,
                                const char* pszPUK, const char* pszReserved) {
  (void)pszPUK;
  (void)pszReserved;
  return Run([&] { return m_card.OpenCard(pszCard, pszAccessNumber, pszPIN); });
}

// Rewrites the whole settings file with a new PIN line after checking the current PIN. The session
// stays open and its state is kept.
DWORD IDCard::Extension::ChangePasswords(const char* pszPIN, const char* pszNewPIN) {
  return Run([&]() -> DWORD {
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    // A newline in the new PIN would end its line early, and the rest would be read as a field of
    // its own.
    if (pszPIN == nullptr || pszNewPIN == nullptr || strlen(pszNewPIN) < 4 || strchr(pszNewPIN, '\n') != nullptr)
      return KM_E_BAD_PARAMETER;
    const std::string path = m_card.m_device + "/" + kCardFile;
    ov::SecureBytes settings;
    DWORD r = ReadWholeFile(path, settings);
    if (r != KM_OK) return r;
    if (!SameText(Field(settings, "PIN"), pszPIN)) return KM_E_WRONG_PASSWORD;
    std::string text(settings.begin(), settings.end()), out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      // Other lines are copied unchanged and in order. Each gets a newline, so a file whose last
      // line had none gains one: "CAN=1\nPIN=1234" becomes "CAN=1\nPIN=56789\n" for the new PIN
      // 56789.
      out += (line.compare(0, 4, "PIN=") == 0 ? "PIN=" + std::string(pszNewPIN) : line) + "\n";
      at = end + 1;
    }
    r = WriteFileWhole(path, reinterpret_cast<const uint8_t*>(out.data()), out.size());
    // Both strings hold the PIN in plain text and would release their memory without wiping it.
    // This must follow the write, which still reads out, and it runs whether or not the write
    // succeeded.
    if (!out.empty()) ov::SecureWipe(&out[0], out.size());
    if (!text.empty()) ov::SecureWipe(&text[0], text.size());
    return r;
  });
}

// Opens no network connection: the address is compared with the EACServer line of the card's
// settings, and a match counts as an accepted terminal. A card without that line refuses every
// address.
DWORD IDCard::Extension::ConnectEACServer(const char* pszAddress, DWORD dwPort) {
  (void)dwPort;
  return Run([&]() -> DWORD {
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    ov::SecureBytes settings;
    const DWORD r = ReadWholeFile(m_card.m_device + "/" + kCardFile, settings);
    if (r != KM_OK) return r;
    const std::string server = Field(settings, "EACServer");
    if (pszAddress == nullptr || server.empty() || server != pszAddress) return KM_E_NO_DEVICE;
    m_card.m_state.terminal = true;
    return KM_OK;
  });
}

// The second step of access, possible only once ConnectEACServer or a terminal certificate has set
// the terminal flag. From here on Readable lets every group through.
DWORD IDCard::Extension::Authenticate() {
  return Run([&]() -> DWORD {
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    if (!m_card.m_state.terminal) return KM_E_FAILED;
    m_card.m_state.chip = true;
    return KM_OK;
  });
}

// Only pszPath is used; it names the file holding the terminal certificate.
DWORD IDCard::Extension::AuthenticateWithFiles(const char* pszDirectory, const char* pszPath, DWORD dwOptions) {
  (void)pszDirectory;
  (void)dwOptions;
  return Run([&]() -> DWORD {
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    if (pszPath == nullptr) return KM_E_BAD_PARAMETER;
    ov::SecureBytes given;
    const DWORD r = ReadWholeFile(pszPath, given);
    return r != KM_OK ? r : m_card.AcceptTerminal(given.data(), given.size());
  });
}

// Entry 0 of pdwLengths is the size of the certificate and entry 2 must not be zero, so the
// caller's array needs at least three entries. The certificate alone decides the result.
DWORD IDCard::Extension::InternalAuthenticate(const BYTE* pCertificate, const BYTE* pChain, const BYTE* pKey,
                                              const BYTE* pAuxiliary, const DWORD* pdwLengths, DWORD dwOptions) {
  (void)pChain;
  (void)pAuxiliary;
  (void)dwOptions;
  return Run([&]() -> DWORD {
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    if (pCertificate == nullptr || pKey == nullptr || pdwLengths == nullptr || pdwLengths[2] == 0)
      return KM_E_BAD_PARAMETER;
    return m_card.AcceptTerminal(pCertificate, pdwLengths[0]);
  });
}

// Needs only the certificate and entry 0 of pdwLengths, and ends in the same comparison as the
// other certificate calls.
DWORD IDCard::Extension::InternalAuthenticateWithIgnoringKey(const BYTE* pCertificate, const BYTE* pChain,
                                                             const BYTE* pAuxiliary, const DWORD* pdwLengths,
                                                             DWORD dwOptions, const BYTE* pSign, DWORD dwSignLength,
                                                             DWORD dwReserved, DWORD dwReserved2) {
  (void)pChain;
  (void)pAuxiliary;
  (void)dwOptions;
  (void)pSign;
  (void)dwSignLength;
  (void)dwReserved;
  (void)dwReserved2;
  return Run([&]() -> DWORD {
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    if (pCertificate == nullptr || pdwLengths == nullptr) return KM_E_BAD_PARAMETER;
    return m_card.AcceptTerminal(pCertificate, pdwLengths[0]);
  });
}

// Callers count dwIndex up from 0 until KM_IDCARD_END. A closed group gives KM_E_FAILED instead,
// so it cannot be mistaken for an empty one.
DWORD IDCard::Extension::EnumData(BYTE bGroup, DWORD dwIndex, BYTE* pBuffer, DWORD* pdwLength) {
  return Run([&]() -> DWORD {
    if (pdwLength == nullptr) return KM_E_BAD_PARAMETER;
    ov::SecureBytes data;
    const DWORD r = m_card.ReadItem(bGroup, dwIndex, ".bin", data);
    if (r == KM_E_NO_DATA) return KM_IDCARD_END;
    if (r != KM_OK) return r;
    return HandOut(data.data(), data.size(), pBuffer, pdwLength);
  });
}

DWORD IDCard::Extension::EnumSignedData(BYTE bGroup, DWORD dwIndex, BYTE* pData, DWORD* pdwDataLength, BYTE* pSign,
                                        DWORD* pdwSignLength) {
  return Run([&]() -> DWORD {
    if (pdwDataLength == nullptr || pdwSignLength == nullptr) return KM_E_BAD_PARAMETER;
    // Signed items are those with a signature beside them; an item an
    // update rewrote has none.
    DWORD at = 0, seen = 0;
    ov::SecureBytes data, sign;
    for (;; ++at) {
      DWORD r = m_card.ReadItem(bGroup, at, ".bin", data);
      if (r == KM_E_NO_DATA) return KM_IDCARD_END;
      if (r != KM_OK) return r;
      r = m_card.ReadItem(bGroup, at, ".sig", sign);
      if (r == KM_E_NO_DATA) continue;
      if (r != KM_OK) return r;
      if (seen++ == dwIndex) break;
    }
    // Both parts are handed out before either result is examined, so both lengths are stored for
    // the caller even if the first part fails. The first failure is the one returned.
    DWORD dataLength = *pdwDataLength, signLength = *pdwSignLength;
    DWORD r = HandOut(data.data(), data.size(), pData, &dataLength);
    const DWORD r2 = HandOut(sign.data(), sign.size(), pSign, &signLength);
    *pdwDataLength = dataLength;
    *pdwSignLength = signLength;
    return r != KM_OK ? r : r2;
  });
}

// The change date is the modification time of the item's file in UTC, so WriteData moves it. The
// access rule is repeated here because the file is examined without going through ReadItem.
DWORD IDCard::Extension::EnumDataChangeDate(BYTE bGroup, DWORD dwIndex, SYSTEMTIME* pDate) {
  return Run([&]() -> DWORD {
    if (pDate == nullptr) return KM_E_BAD_PARAMETER;
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    if (!m_card.Readable(bGroup)) return KM_E_FAILED;
    struct stat st;
    if (stat(m_card.ItemPath(bGroup, dwIndex, ".bin").c_str(), &st) != 0) return KM_IDCARD_END;
    struct tm t;
    if (gmtime_r(&st.st_mtime, &t) == nullptr) return KM_E_FAILED;
    *pDate = SYSTEMTIME{};
    // The C library counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 become
    // 2000 and 1. Weekdays count from Sunday as 0 in both structures. The milliseconds keep the
    // zero they were given above.
    pDate->wYear = WORD(t.tm_year + 1900);
    pDate->wMonth = WORD(t.tm_mon + 1);
    pDate->wDayOfWeek = WORD(t.tm_wday);
    pDate->wDay = WORD(t.tm_mday);
    pDate->wHour = WORD(t.tm_hour);
    pDate->wMinute = WORD(t.tm_min);
    pDate->wSecond = WORD(t.tm_sec);
    return KM_OK;
  });
}

DWORD IDCard::Extension::GetUpdateData(DWORD dwFirst, DWORD dwSecond, const char* pszKeyID, DWORD dwKeyIDLength,
                                       BYTE* pBuffer, DWORD* pdwLength) {
  return Run([&]() -> DWORD {
    // The key ID needs no terminator, but a null character within its stated length is refused.
    // With 32, 1 and the two characters "K7" the text built below is "Update=32.1\nKey=K7\n".
    if (pszKeyID == nullptr || pdwLength == nullptr || strnlen(pszKeyID, dwKeyIDLength) != dwKeyIDLength)
      return KM_E_BAD_PARAMETER;
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    if (!m_card.m_state.chip) return KM_E_FAILED;
    // What the update writes names what it was asked for and by whom.
    const std::string data = "Update=" + std::to_string(dwFirst) + "." + std::to_string(dwSecond) + "\nKey=" +
                             std::string(pszKeyID, dwKeyIDLength) + "\n";
    return HandOut(reinterpret_cast<const uint8_t*>(data.data()), data.size(), pBuffer, pdwLength);
  });
}

// Takes updates for groups 32, 33 and 38 only, with or without the top bit: 0xA0 is group 32 as
// well. Chip authentication must have been done.
DWORD IDCard::Extension::WriteData(BYTE bGroup, DWORD dwMode, const BYTE* pData, DWORD dwLength, const BYTE* pSign,
                                   DWORD dwSignLength) {
  return Run([&]() -> DWORD {
    const BYTE n = Number(bGroup);
    if (pData == nullptr || pSign == nullptr || dwSignLength < 12 || dwMode != 1 || (n != 32 && n != 33 && n != 38))
      return KM_E_BAD_PARAMETER;
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    if (!m_card.m_state.chip) return KM_E_FAILED;
    // The new data replaces item 0 with its update signature block; the
    // issuer's signature of the old data goes.
    DWORD r = WriteFileWhole(m_card.ItemPath(bGroup, 0, ".upd"), pSign, dwSignLength);
    // Each step runs only if the one before succeeded, so the data is not replaced unless its
    // update block has been stored.
    if (r == KM_OK) r = WriteFileWhole(m_card.ItemPath(bGroup, 0, ".bin"), pData, dwLength);
    if (r == KM_OK) {
      // A signature left behind would make EnumSignedData pair it with data it does not belong to.
      // An item that had none is the normal case after an earlier update, so its absence is no
      // error.
      r = RemoveFile(m_card.ItemPath(bGroup, 0, ".sig"));
      if (r == KM_E_NO_DATA) r = KM_OK;
    }
    return r;
  });
}

// Checks the card against its own security object. Any failure to read that object, a closed card
// included, leaves the same error text, while the returned code tells the cases apart.
DWORD IDCard::Extension::VerifySecurityObjectDocument(DWORD dwOptions) {
  (void)dwOptions;
  return Run([&]() -> DWORD {
    ov::SecureBytes object;
    const DWORD r = m_card.ReadItem(kSecurityObject, 0, ".bin", object);
    if (r != KM_OK) {
      m_card.m_lastError = "the card has no security object";
      return r;
    }
    return m_card.CheckAgainstSecurityObject(object.data(), object.size());
  });
}

// Checks the card against an object the caller supplies. The open test is needed here because
// nothing is read from the card before the comparison starts.
DWORD IDCard::Extension::VerifySecurityObjectDocumentData(const BYTE* pData, DWORD dwLength, DWORD dwOptions) {
  (void)dwOptions;
  return Run([&]() -> DWORD {
    if (pData == nullptr || dwLength == 0) return KM_E_BAD_PARAMETER;
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    return m_card.CheckAgainstSecurityObject(pData, dwLength);
  });
}

// The caller's buffer must hold KM_IDCARD_ERROR_SIZE bytes. A longer text is cut to leave room for
// the terminator, and after a successful check the result is an empty string.
DWORD IDCard::Extension::GetLastVerifySecurityObjectDocumentError(char* pszText) {
  return Run([&]() -> DWORD {
    if (pszText == nullptr) return KM_E_BAD_PARAMETER;
    const std::string& text = m_card.m_lastError;
    const size_t n = text.size() < KM_IDCARD_ERROR_SIZE ? text.size() : KM_IDCARD_ERROR_SIZE - 1;
    memcpy(pszText, text.data(), n);
    pszText[n] = '\0';
    return KM_OK;
  });
}

// Gives both the computed and the listed hash, on a mismatch too, so the caller can show them
// beside KM_E_CORRUPT. KM_E_NO_DATA means that an item is absent or that the object does not list
// the group.
DWORD IDCard::Extension::ValidateDataGroup(BYTE bGroup, BYTE* pHash, DWORD* pdwHashLength, BYTE* pListedHash,
                                           DWORD* pdwListedHashLength) {
  return Run([&]() -> DWORD {
    if (pHash == nullptr || pdwHashLength == nullptr || pListedHash == nullptr || pdwListedHashLength == nullptr)
      return KM_E_BAD_PARAMETER;
    ov::SecureBytes object, data;
    DWORD r = m_card.ReadItem(kSecurityObject, 0, ".bin", object);
    if (r != KM_OK) return r;
    if ((r = m_card.ReadItem(bGroup, 0, ".bin", data)) != KM_OK) return r;
    std::vector<std::pair<int, std::string>> hashes;
    // This also replaces the text that GetLastVerifySecurityObjectDocumentError returns: a parse
    // error sets it and a successful parse clears it.
    if (!ListedHashes(object.data(), object.size(), hashes, m_card.m_lastError)) return KM_E_CORRUPT;
    const std::string hash = Sha256(data.data(), data.size());
    for (const auto& listed : hashes) {
      if (listed.first != Number(bGroup)) continue;
      memcpy(pHash, hash.data(), hash.size());
      *pdwHashLength = DWORD(hash.size());
      memcpy(pListedHash, listed.second.data(), listed.second.size());
      *pdwListedHashLength = DWORD(listed.second.size());
      return hash == listed.second ? KM_OK : KM_E_CORRUPT;
    }
    return KM_E_NO_DATA;
  });
}

// Answers a challenge by signing it with the card's own private key over SHA-256. It needs an open
// card but no terminal or chip authentication.
DWORD IDCard::Extension::GetAACredentials(const BYTE* pChallenge, DWORD dwChallengeLength, BYTE* pBuffer,
                                          DWORD* pdwLength) {
  return Run([&]() -> DWORD {
    if (pChallenge == nullptr || dwChallengeLength != KM_IDCARD_CHALLENGE_SIZE || pdwLength == nullptr)
      return KM_E_BAD_PARAMETER;
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    ov::SecureBytes pem;
    DWORD r = ReadWholeFile(m_card.m_device + "/" + kAAKeyFile, pem);
    if (r != KM_OK) return r;
    // The BIO reads the PEM bytes in place, so pem has to outlive it; being declared earlier, it
    // is destroyed later.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    MdCtx ctx(EVP_MD_CTX_new());
    size_t size = 0;
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, pChallenge, dwChallengeLength) != 1)
      return KM_E_FAILED;
    // Each signature is new and its DER length varies: the length asked
    // for is the longest one.
    if (pBuffer == nullptr) {
      *pdwLength = DWORD(size);
      return KM_OK;
    }
    // The buffer takes the longest signature, and the second call sets size to the real one. An
    // ECDSA key on P-256 may reserve 72 bytes and use 70, so size and not sign.size() goes to the
    // caller.
    std::vector<uint8_t> sign(size);
    if (EVP_DigestSign(ctx.get(), sign.data(), &size, pChallenge, dwChallengeLength) != 1) return KM_E_FAILED;
    return HandOut(sign.data(), size, pBuffer, pdwLength);
  });
}

// Works without an open card, since the signature, the challenge and the public key all come from
// the caller. The key is a DER SubjectPublicKeyInfo, the form GenerateISPrivateKey gives its
// public key in.
DWORD IDCard::Extension::VerifyAACredentials(const BYTE* pChallenge, DWORD dwChallengeLength, const BYTE* pSign,
                                             DWORD dwSignLength, const BYTE* pPublicKey, DWORD dwPublicKeyLength) {
  return Run([&]() -> DWORD {
    if (pChallenge == nullptr || dwChallengeLength != KM_IDCARD_CHALLENGE_SIZE || pSign == nullptr ||
        pPublicKey == nullptr)
      return KM_E_BAD_PARAMETER;
    // The decoder moves the pointer it is given, so it gets a copy.
    const unsigned char* p = pPublicKey;
    PKey key(d2i_PUBKEY(nullptr, &p, long(dwPublicKeyLength)));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
      return KM_E_BAD_PARAMETER;
    // OpenSSL returns 0 for a wrong signature and may return a negative value for other errors;
    // only 1 counts as a match.
    return EVP_DigestVerify(ctx.get(), pSign, dwSignLength, pChallenge, dwChallengeLength) == 1 ? KM_OK
                                                                                                  : KM_E_FAILED;
  });
}

// Group 32 is closed until Authenticate, so before that the call fails without touching the
// output. Callers pass null for the texts they do not need.
DWORD IDCard::Extension::GetBasicUserInfo(char* pszSurname, char* pszGivenNames, char* pszDateOfBirth, char* pszSex,
                                          char* pszNationality, char* pszPlaceOfBirth) {
  return Run([&] {
    return m_card.Fields(32, {{"Surname", pszSurname},
                              {"GivenNames", pszGivenNames},
                              {"DateOfBirth", pszDateOfBirth},
                              {"Sex", pszSex},
                              {"Nationality", pszNationality},
                              {"PlaceOfBirth", pszPlaceOfBirth}});
  });
}

// Reads the document's record in group 33, under the same access rule as the holder's record.
DWORD IDCard::Extension::GetBasicInfo(char* pszDocumentNumber, char* pszDocumentType, char* pszIssuingState,
                                      char* pszDateOfExpiry) {
  return Run([&] {
    return m_card.Fields(33, {{"DocumentNumber", pszDocumentNumber},
                              {"DocumentType", pszDocumentType},
                              {"IssuingState", pszIssuingState},
                              {"DateOfExpiry", pszDateOfExpiry}});
  });
}

// GivenName here and GivenNames in GetBasicUserInfo are separate fields of the same record, so a
// card may fill one and leave the other empty.
DWORD IDCard::Extension::GetUserFullName(char* pszSurname, char* pszGivenName, char* pszPatronymic,
                                         char* pszSurnameLatin, char* pszGivenNameLatin) {
  return Run([&] {
    return m_card.Fields(32, {{"Surname", pszSurname},
                              {"GivenName", pszGivenName},
                              {"Patronymic", pszPatronymic},
                              {"SurnameLatin", pszSurnameLatin},
                              {"GivenNameLatin", pszGivenNameLatin}});
  });
}

// Draws on the same group 32 record as the name calls, so an update of that group changes all of
// their answers together.
DWORD IDCard::Extension::GetUserDRFOCode(char* pszDRFOCode, char* pszUNZR, char* pszRecordNumber) {
  return Run([&] {
    return m_card.Fields(32, {{"DRFOCode", pszDRFOCode}, {"UNZR", pszUNZR}, {"RecordNumber", pszRecordNumber}});
  });
}

DWORD IDCard::Extension::GetAdditionalInfo(char* pszIssuer, char* pszDateOfIssue, char* pszPlaceOfIssue,
                                           char* pszAuthorityCode) {
  return Run([&] {
    return m_card.Fields(33, {{"Issuer", pszIssuer},
                              {"DateOfIssue", pszDateOfIssue},
                              {"PlaceOfIssue", pszPlaceOfIssue},
                              {"AuthorityCode", pszAuthorityCode}});
  });
}

// Needs chip authentication first. The flag lasts until the card is closed or another one is
// opened.
DWORD IDCard::Extension::ActivateESign() {
  return Run([&]() -> DWORD {
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    if (!m_card.m_state.chip) return KM_E_FAILED;
    m_card.m_state.eSign = true;
    return KM_OK;
  });
}

DWORD IDCard::Extension::GetVersion(DWORD* pdwVersion) {
  return Run([&]() -> DWORD {
    if (pdwVersion == nullptr) return KM_E_BAD_PARAMETER;
    if (m_card.m_device.empty()) return KM_E_NOT_OPEN;
    return m_card.CardVersion(m_card.m_device, pdwVersion);
  });
}

// The index refers to the device list as it stands at this call, and no card has to be open.
DWORD IDCard::Extension::GetVersionFromDevice(DWORD dwCard, DWORD* pdwVersion) {
  return Run([&]() -> DWORD {
    if (pdwVersion == nullptr) return KM_E_BAD_PARAMETER;
    const std::vector<std::string> cards = m_card.Devices();
    return dwCard < cards.size() ? m_card.CardVersion(cards[dwCard], pdwVersion) : KM_E_NO_DEVICE;
  });
}

// Takes the folder as a parameter so that it serves both the open card and one that is merely
// listed. The output is written only on success.
DWORD IDCard::CardVersion(const std::string& folder, DWORD* pdwVersion) const {
  ov::SecureBytes settings;
    const DWORD r = ReadWholeFile(folder + "/" + kCardFile, settings);
    if (r != KM_OK) return r == KM_E_NO_DATA ? KM_E_NO_DEVICE : r;
    const std::string version = Field(settings, "Version");
    char* end = nullptr;
    const unsigned long value = strtoul(version.c_str(), &end, 10);
    // The whole text must be a number: "12a" stops at the "a" and is refused. An empty text needs
    // its own test because parsing it also ends at the terminator. The upper bound matters where
    // unsigned long is wider than DWORD.
    if (version.empty() || *end != '\0' || value > 0xFFFFFFFFul) return KM_E_CORRUPT;
    *pdwVersion = DWORD(value);
    return KM_OK;
}

// Returns the new private key, and the public key if both of its outputs are given, in buffers the
// caller must release with FreeMemory. The outputs are set only after everything that can fail, so
// an error leaves them untouched.
DWORD IDCard::Extension::GenerateISPrivateKey(const char* pszHolder, const char* pszAuthority,
                                              const char* pszEffectiveDate, const char* pszExpiryDate,
                                              DWORD dwKeyBits, BYTE** ppKey, DWORD* pdwKeyLength,
                                              BYTE** ppPublicKey, DWORD* pdwPublicKeyLength) {
  return Run([&]() -> DWORD {
    if (pszHolder == nullptr || pszAuthority == nullptr || pszEffectiveDate == nullptr || pszExpiryDate == nullptr ||
        ppKey == nullptr || pdwKeyLength == nullptr)
      return KM_E_BAD_PARAMETER;
    // An inspection system's key is on P-256 or P-384.
    const char* curve = dwKeyBits == 256 ? "P-256" : dwKeyBits == 384 ? "P-384" : nullptr;
    // Key sizes other than 256 and 384 are refused before anything is generated.
    if (curve == nullptr) return KM_E_NOT_SUPPORTED;
    PKey key(EVP_EC_gen(curve));
    if (!key) return KM_E_FAILED;
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(key.get(), &der);
    if (n <= 0) return KM_E_FAILED;
    // The encoding is copied because OpenSSL allocated it and FreeMemory releases with free. The
    // original holds a private key, so it is wiped as it is freed, and before the null check so
    // that both paths release it.
    BYTE* pKey = NewBuffer(der, size_t(n));
    OPENSSL_clear_free(der, size_t(n));
    if (pKey == nullptr) return KM_E_NO_MEMORY;
    BYTE* pPublic = nullptr;
    int publicLength = 0;
    if (ppPublicKey != nullptr && pdwPublicKeyLength != nullptr) {
      unsigned char* spki = nullptr;
      publicLength = i2d_PUBKEY(key.get(), &spki);
      if (publicLength > 0) pPublic = NewBuffer(spki, size_t(publicLength));
      OPENSSL_free(spki);
      // Without the public key the call fails as a whole, so the private copy already made must be
      // wiped and freed here. A positive length means the encoding worked and the memory ran out.
      if (pPublic == nullptr) {
        FreeMemory(pKey, DWORD(n));
        return publicLength > 0 ? KM_E_NO_MEMORY : KM_E_FAILED;
      }
      *ppPublicKey = pPublic;
      *pdwPublicKeyLength = DWORD(publicLength);
    }
    *ppKey = pKey;
    *pdwKeyLength = DWORD(n);
    return KM_OK;
  });
}

// The length is what gets wiped, so callers must pass the one they received with the buffer. The
// wipe uses OPENSSL_cleanse because a plain memset just before free could be optimized away.
DWORD IDCard::Extension::FreeMemory(BYTE* pBuffer, DWORD dwLength) {
  if (pBuffer == nullptr) return KM_OK;
  OPENSSL_cleanse(pBuffer, dwLength);
  free(pBuffer);
  return KM_OK;
}

}  // namespace tokenio
