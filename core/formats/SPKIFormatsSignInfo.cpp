// The sign info record of the C interface, filled from the signer's
// certificate and the signing time.

#include <cstddef>
#include <cstring>
#include <string>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsSignInfo.h"

namespace {

// Size of each text buffer below. A name part gets a quarter of it, 1024 bytes, so the 2 by 10
// table takes 20480 bytes of stack.
constexpr size_t kTextMax = 4096;

// Allocates through the adapter because FreeSignInfo returns the texts with FreeMemory. An empty
// text still gets one byte, so null means only that the allocation failed.
char* CopyText(SPKIFormats* pFormats, const char* text) {
  size_t n = strlen(text);
  char* p = (char*)pFormats->AllocMemory(n + 1);
  if (p) memcpy(p, text, n + 1);
  return p;
}

// The text fields sit at 4-byte alignment: read and written by copy.
constexpr int kTextCount = 17;
// Relies on the 17 pointers lying one after another from issuer on: with 8-byte pointers, text 3
// starts 24 bytes after it.
char* TextAt(const OrvelSignInfo* p, int i) {
  char* text;
  memcpy(&text, (const BYTE*)p + offsetof(OrvelSignInfo, issuer) + i * sizeof(char*), sizeof text);
  return text;
}
void SetTextAt(OrvelSignInfo* p, int i, char* text) {
  memcpy((BYTE*)p + offsetof(OrvelSignInfo, issuer) + i * sizeof(char*), &text, sizeof text);
}

}  // namespace

BOOL SPKIFormats::FillSignInfo(OrvelSignInfo* pInfo, IPKICertificate* pCertificate, BOOL bTimeAvail, BOOL bTimeStamp,
                               const SYSTEMTIME* pTime) {
  if (!pInfo) return FALSE;
  // Old pointers are overwritten, not freed, so a record filled earlier must go through
  // FreeSignInfo first. The zeros also let a partly filled record be released.
  memset(pInfo, 0, sizeof *pInfo);
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // These strings serve as fixed output buffers and keep their full size, so they are read later
    // through c_str(), which stops at the first zero.
    std::string issuer(kTextMax, '\0'), subject(kTextMax, '\0'), address(kTextMax, '\0'), phone(kTextMax, '\0'),
        dns(kTextMax, '\0'), email(kTextMax, '\0'), edrpou(kTextMax, '\0'), drfo(kTextMax, '\0');
    BYTE serial[20];
    if (!GetCertificateIssuerAndSerial(pCertificate, &issuer[0], serial, nullptr) ||
        !GetCertificateSubjectInfo(pCertificate, &subject[0], nullptr, nullptr, nullptr, &address[0], &phone[0],
                                   &dns[0], &email[0], &edrpou[0], &drfo[0], nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr))
      return FALSE;
    char serialText[64] = {};
    FormatSerialHex(serial, FALSE, serialText);

    char parts[2][10][kTextMax / 4];
    memset(parts, 0, sizeof parts);
    const char* names[2] = {issuer.c_str(), subject.c_str()};
    for (int i = 0; i < 2; ++i)
      ParseDistinguishedName(names[i], parts[i][0], parts[i][1], parts[i][2], parts[i][3], parts[i][4], parts[i][5],
                             parts[i][6], parts[i][7], parts[i][8], parts[i][9]);
    // Parts: 0 serial, 1 country, 2 state, 3 locality, 4 organization,
    // 5 unit, 6 common name, 7 surname, 8 given name, 9 title.
    std::string fullName = std::string(parts[1][7]) + " " + parts[1][8];

    // Without a time, both flags and the time keep the zeros set at the start.
    if (bTimeAvail) {
      pInfo->isTimeAvail = bTimeAvail;
      pInfo->isTimeStamp = bTimeStamp;
      if (pTime) {
        pInfo->time = *pTime;
        UTCToLocalTime(&pInfo->time, &pInfo->time);
      }
    }
    // The order must match the record's fields from issuer on, since texts are stored by index.
    // Row 0 of parts is the issuer, row 1 the subject: index 1 is the issuer's common name, index
    // 4 the subject's.
    const char* texts[kTextCount] = {issuer.c_str(), parts[0][6],      serialText,  subject.c_str(), parts[1][6],
                                     parts[1][4],    parts[1][5],      parts[1][9], parts[1][2],     parts[1][3],
                                     fullName.c_str(), address.c_str(), phone.c_str(), email.c_str(), dns.c_str(),
                                     edrpou.c_str(), drfo.c_str()};
    for (int i = 0; i < kTextCount; ++i) {
      SetTextAt(pInfo, i, CopyText(this, texts[i]));
      // If a copy fails, the earlier ones are released and the whole record is zeroed, so the
      // caller gets no half-filled record.
      if (!TextAt(pInfo, i)) {
        FreeSignInfo(pInfo);
        return FALSE;
      }
    }
    pInfo->isFilled = 1;
    return TRUE;
  });
}

void SPKIFormats::FreeSignInfo(OrvelSignInfo* pInfo) {
  if (!pInfo) return;
  pInfo->isFilled = 0;
  // Null slots are skipped and the record is zeroed afterwards, so a second call finds nothing to
  // free. The record itself stays with the caller.
  for (int i = 0; i < kTextCount; ++i)
    if (char* text = TextAt(pInfo, i)) FreeMemory(text);
  memset(pInfo, 0, sizeof *pInfo);
}
