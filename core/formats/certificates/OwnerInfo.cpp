// The owner info record of the C interface, filled from a certificate; the
// sign info record shares its texts.

#include "formats/certificates/OwnerInfo.h"

#include <cstring>
#include <string>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"

namespace {

// Must equal the number of fields in ORVEL_OWNER_INFO_TEXTS. With 8-byte pointers the last text
// sits at 4 + 16 * 8 = 132 and the record ends at 140, as the assertions in the header require.
constexpr int kTextCount = 17;

// The text fields sit at 4-byte alignment: read and written by copy.
char* TextAt(const void* pRecord, int i) {
  char* text;
  memcpy(&text, (const BYTE*)pRecord + 4 + i * sizeof(char*), sizeof text);
  return text;
}
void SetTextAt(void* pRecord, int i, char* text) {
  memcpy((BYTE*)pRecord + 4 + i * sizeof(char*), &text, sizeof text);
}

}  // namespace

// Works on any record with this layout, through offsets and not field names, and leaves the flag
// in the first 4 bytes to the caller. The old text pointers are overwritten without being freed,
// so a filled record must go through FreeOwnerTexts first.
BOOL FillOwnerTexts(SPKIFormats* pFormats, void* pRecord, IPKICertificate* pCertificate, BOOL bNeedKeyID) {
  if (!pFormats || !pRecord || !pCertificate) return FALSE;
  memset((BYTE*)pRecord + 4, 0, kTextCount * sizeof(char*));
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::string issuer(kSPKITextBytes, '\0'), subject(kSPKITextBytes, '\0'), address(kSPKITextBytes, '\0'),
        phone(kSPKITextBytes, '\0'), dns(kSPKITextBytes, '\0'), email(kSPKITextBytes, '\0'),
        edrpou(kSPKITextBytes, '\0'), drfo(kSPKITextBytes, '\0');
    BYTE serial[20], keyID[32];
    if (!pFormats->GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr) ||
        !pFormats->GetCertificateSubjectInfo(pCertificate, &subject[0], bNeedKeyID ? keyID : nullptr, nullptr,
                                             nullptr, &address[0], &phone[0], &dns[0], &email[0], &edrpou[0],
                                             &drfo[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      return FALSE;
    char serialText[64] = {};
    if (!pFormats->FormatSerialHex(serial, FALSE, serialText)) return FALSE;

    char parts[2][10][kSPKITextBytes / 4];
    // Parts missing from a name must read as empty texts, since the results of the
    // ParseDistinguishedName calls are not tested.
    memset(parts, 0, sizeof parts);
    pFormats->ParseDistinguishedName(issuer.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     parts[0][6], nullptr, nullptr, nullptr);
    pFormats->ParseDistinguishedName(subject.c_str(), nullptr, nullptr, parts[1][2], parts[1][3], parts[1][4],
                                     parts[1][5], parts[1][6], parts[1][7], parts[1][8], parts[1][9]);
    // Parts: 2 state, 3 locality, 4 organization, 5 unit, 6 common name,
    // 7 surname, 8 given name, 9 title.
    std::string fullName = std::string(parts[1][7]) + " " + parts[1][8];
    // The order here is the record layout: entry i goes to field i of ORVEL_OWNER_INFO_TEXTS, so a
    // change in one needs the same change in the other. The pointers refer to local strings and
    // hold just until the copies below are made.
    const char* texts[kTextCount] = {issuer.c_str(),  parts[0][6],      serialText,      subject.c_str(),
                                     parts[1][6],     parts[1][4],      parts[1][5],     parts[1][9],
                                     parts[1][2],     parts[1][3],      fullName.c_str(), address.c_str(),
                                     phone.c_str(),   email.c_str(),    dns.c_str(),     edrpou.c_str(),
                                     drfo.c_str()};
    for (int i = 0; i < kTextCount; ++i) {
      size_t n = strlen(texts[i]);
      char* p = (char*)pFormats->AllocMemory(n + 1);
      if (!p) {
        // Frees the texts copied so far; the slots not reached are still null from the memset at
        // the start and are skipped.
        FreeOwnerTexts(pFormats, pRecord);
        return FALSE;
      }
      memcpy(p, texts[i], n + 1);
      SetTextAt(pRecord, i, p);
    }
    return TRUE;
  });
}

// Each slot is nulled after its release, so a second call does nothing. The record must have been
// zeroed or filled before, as any non-null slot is taken for an allocated text.
void FreeOwnerTexts(SPKIFormats* pFormats, void* pRecord) {
  if (!pFormats || !pRecord) return;
  for (int i = 0; i < kTextCount; ++i)
    if (char* text = TextAt(pRecord, i)) {
      pFormats->FreeMemory(text);
      SetTextAt(pRecord, i, nullptr);
    }
}

BOOL SPKIFormats::FillOwnerInfo(OrvelOwnerInfo* pInfo, IPKICertificate* pCertificate) {
  if (!pInfo) return FALSE;
  // Clears the record before the certificate is looked at, so a failed call leaves it empty with
  // isFilled 0, ready for FreeOwnerInfo.
  memset(pInfo, 0, sizeof *pInfo);
  // A national certificate without a subject key identifier is not described.
  if (!FillOwnerTexts(this, pInfo, pCertificate, TRUE)) return FALSE;
  // Set last, so the flag stands just for a record with its texts in place.
  pInfo->isFilled = 1;
  return TRUE;
}

void SPKIFormats::FreeOwnerInfo(OrvelOwnerInfo* pInfo) {
  if (!pInfo) return;
  pInfo->isFilled = 0;
  // Must come before the memset, which would wipe the pointers and lose the texts.
  FreeOwnerTexts(this, pInfo);
  memset(pInfo, 0, sizeof *pInfo);
}
