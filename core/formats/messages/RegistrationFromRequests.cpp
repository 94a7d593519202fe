// The caller's registration parameters and certificate requests: a record
// filled from what a request says of its subject, and whether two records,
// of the same or of different versions, hold the same registration.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "formats/messages/OrvelParamsLayout.h"

using namespace ovparams;

namespace {

// The registration codes of the subject directory attributes, in the order
// of their fields.
const char* const kCodeOIDs[] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1",
                                 "1.2.804.2.1.1.1.11.1.4.3.1", "1.2.804.2.1.1.1.11.1.4.4.1",
                                 "1.2.804.2.1.1.1.11.1.4.5.1", "1.2.804.2.1.1.1.11.1.4.6.1",
                                 "1.2.804.2.1.1.1.11.1.4.7.1", "1.2.804.2.1.1.1.11.1.4.11.1"};
const Field kCodeFields[] = {kEDRPOU, kDRFO, kNBU, kSPFM, kOCode, kOUCode, kUserCode, kUNZR};

// A text into its field; false when it does not fit (a cut value would
// name another registration).
bool Put(BYTE* p, Field f, const char* text) {
  size_t n = strlen(text);
  if (n >= f.width) return false;
  memcpy(p + f.offset, text, n + 1);
  return true;
}

bool SameText(const BYTE* a, const BYTE* b, Field f) { return Text(a, f) == Text(b, f); }

}  // namespace

BOOL SPKIFormats::ReadOrvelParamsFromRequest(const Blob* pRequest, uint32_t* pdwSubjectPresent, BYTE* pParams) {
  if (pParams) memset(pParams, 0, kRecordBytes);
  if (pdwSubjectPresent) *pdwSubjectPresent = 0;
  if (!pRequest || !pRequest->data || !m_pLibrary) return FALSE;
  BOOL ok = SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> request;
    if (!DecodeCertificateRequest(pRequest, request.out()) || !request) return FALSE;
    std::vector<char> subject(kSPKINameChars), street(kSPKITextBytes), phone(kSPKITextBytes),
        dns(kSPKITextBytes), mail(kSPKITextBytes), upn(kSPKITextBytes);
    if (!GetRequestInfo(request.get(), subject.data(), street.data(), phone.data(), dns.data(), mail.data(), nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      return FALSE;
    std::vector<std::vector<char>> codes(8, std::vector<char>(kSPKITextBytes));
    LPSTR outputs[8];
    for (int i = 0; i < 8; ++i) outputs[i] = codes[i].data();
    if (!GetRequestSubjectCodes(request.get(), 8, kCodeOIDs, outputs)) return FALSE;
    if (!GetRequestUPN(request.get(), upn.data())) return FALSE;
    bool present = subject[0] != 0;
    if (pdwSubjectPresent) *pdwSubjectPresent = present ? 1 : 0;
    if (!pParams) return TRUE;
    if (!Put(pParams, kStreet, street.data()) || !Put(pParams, kPhone, phone.data()) ||
        !Put(pParams, kDNS, dns.data()) || !Put(pParams, kEMail, mail.data()) || !Put(pParams, kUPN, upn.data()))
      return FALSE;
    for (int i = 0; i < 8; ++i)
      if (!Put(pParams, kCodeFields[i], outputs[i])) return FALSE;
    if (present) {
      // The splitter writes each part within the room of its field.
      char serial[kSPKITextBytes];
      ParseDistinguishedName(subject.data(), serial, (LPSTR)pParams + kCountry.offset,
                             (LPSTR)pParams + kState.offset, (LPSTR)pParams + kLocality.offset,
                             (LPSTR)pParams + kOrganization.offset, (LPSTR)pParams + kOrgUnit.offset,
                             (LPSTR)pParams + kCommonName.offset, (LPSTR)pParams + kSurname.offset,
                             (LPSTR)pParams + kGivenName.offset, (LPSTR)pParams + kTitle.offset);
    }
    return TRUE;
  });
  if (!ok && pParams) memset(pParams, 0, kRecordBytes);
  if (!ok && pdwSubjectPresent) *pdwSubjectPresent = 0;
  return ok;
}

BOOL SPKIFormats::CompareOrvelParams(const BYTE* pFirst, const BYTE* pSecond, uint32_t dwRelaxed) {
  if (!pFirst || !pSecond) return FALSE;
  static const Field kAlways[] = {kCommonName, kLocality, kState,    kOrganization, kOrgUnit, kTitle,
                                  kStreet,     kPhone,    kSurname,  kGivenName,    kEMail,   kDNS,
                                  kInformation, kPassPhrase, kEDRPOU, kDRFO,        kSPFM,    kNBU};
  for (const Field& f : kAlways)
    if (!SameText(pFirst, pSecond, f)) return FALSE;
  if (!dwRelaxed && Word(pFirst, kPublishCertificate) != Word(pSecond, kPublishCertificate)) return FALSE;

  // L has the lower version; on a tie H is the first record.
  const BYTE* low = pSecond;
  const BYTE* high = pFirst;
  if (Word(pFirst, kVersion) < Word(pSecond, kVersion)) low = pFirst, high = pSecond;
  uint32_t lv = Word(low, kVersion), hv = Word(high, kVersion);

  // A field both records have must agree; one only the newer has must be
  // empty there.
  auto field = [&](uint32_t since, Field f) {
    if (lv >= since) return SameText(low, high, f);
    return hv < since || high[f.offset] == 0;
  };
  auto word = [&](uint32_t since, uint32_t offset) {
    if (lv >= since) return Word(low, offset) == Word(high, offset);
    return hv < since || Word(high, offset) == 0;
  };
  if (!field(2, kOCode) || !field(2, kOUCode) || !field(2, kUserCode)) return FALSE;
  if (!dwRelaxed && !word(2, kVersion2Flag)) return FALSE;
  if (!field(3, kUPN) || !field(4, kCountry) || !field(5, kUNZR)) return FALSE;
  if (!dwRelaxed) {
    if (!field(6, kText6A) || !field(6, kText6B) || !field(6, kText6C)) return FALSE;
    if (!word(7, kLeaveOutMask)) return FALSE;
  }
  return TRUE;
}
