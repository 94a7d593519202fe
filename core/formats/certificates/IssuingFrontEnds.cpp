// The issuing side of the authority's exchange: one request of a
// registration record, or a certificate to renew, becomes a certificate.
// Here the serial, the validity, the subject and the access points are
// assembled; one of the two builders makes and signs the certificate.

// ov: own unit (file-local names shared with other files)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SecureBuffer.h"
#include "formats/messages/RegistrationRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/certificates/Issuing.h"
#include "formats/SPKIFormatsText.h"
#include "formats/messages/OrvelParamsLayout.h"
#include "providers/AlgorithmParametersBinding.h"

using namespace spkicms;

namespace {

// The subject's registration parameters: fixed places of 8-bit texts.
using namespace ovparams;
using ParamField = ovparams::Field;
// Both are offsets of words inside the parameters, to be read through Params::Word; neither is
// itself a version or a mask.
constexpr uint32_t kParamsVersion = ovparams::kVersion, kHiddenFields = ovparams::kLeaveOutMask;

// The fields a bit of the hidden-fields mask leaves out, bit 0 first.
constexpr ParamField kMaskedFields[] = {kLocality, kState,   kOrganization, kOrgUnit, kTitle, kStreet, kPhone,
                                        kSurname,  kGivenName, kEMail,     kDNS,     kEDRPOU, kDRFO,  kSPFM,
                                        kNBU,      kOCode,   kOUCode,       kUserCode, kUPN,   kUNZR};

// A view that does not own the bytes and does not check their length, so `p` must point at a whole
// parameters record that outlives it.
struct Params {
  const BYTE* p;
  uint32_t Word(uint32_t offset) const { return ovparams::Word(p, offset); }
  std::string Text(ParamField f) const { return ovparams::Text(p, f); }
};

// Directory attributes of the national subject codes.
constexpr const char* kAttrEDRPOU = "1.2.804.2.1.1.1.11.1.4.2.1";
constexpr const char* kAttrDRFO = "1.2.804.2.1.1.1.11.1.4.1.1";
constexpr const char* kAttrNBU = "1.2.804.2.1.1.1.11.1.4.3.1";
constexpr const char* kAttrSPFM = "1.2.804.2.1.1.1.11.1.4.4.1";
constexpr const char* kAttrOCode = "1.2.804.2.1.1.1.11.1.4.5.1";
constexpr const char* kAttrOUCode = "1.2.804.2.1.1.1.11.1.4.6.1";
constexpr const char* kAttrUserCode = "1.2.804.2.1.1.1.11.1.4.7.1";
constexpr const char* kAttrUNZR = "1.2.804.2.1.1.1.11.1.4.11.1";

bool Given(LPCSTR s) { return s && *s; }
// The pointer is into `s` and holds only while that string lives unchanged. What counts is the
// string's length: a list made of nothing but zeros is not empty and gives a non-null pointer.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Compares from the year down and lets the first difference decide: 31 December 2024 is earlier
// than 1 January 2025 because the years already differ. Equal times give false. The day of the
// week is left out, since it follows from the date.
bool Earlier(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  const WORD x[] = {a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond, a.wMilliseconds};
  const WORD y[] = {b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond, b.wMilliseconds};
  for (int i = 0; i < 7; ++i)
    if (x[i] != y[i]) return x[i] < y[i];
  return false;
}

// A record text copied with a second zero, so that a list read from it
// always ends inside the copy.
std::string OwnedList(const char* text, uint64_t length) {
  // A null text gives an empty string, which OrNull later turns back into null. A text of three
  // bytes, "a", zero, "b", becomes five bytes ending in two zeros, as the end of a multi-string
  // requires.
  if (!text) return std::string();
  return std::string(text, (size_t)length) + std::string(2, '\0');
}

// Random bytes from the national provider's generator.
bool RandomBytes(CSP* pCSP, BYTE* pOut, DWORD dwLength) {
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, nullptr, 1, 1);
  // The generator reports success as 0. On false the contents of pOut must not be used, and the
  // callers give up the certificate.
  return binding.GeneratePRNGSequence(pOut, dwLength) == 0;
}

// The subject of registration parameters, built once for both front ends.
struct SubjectChoice {
  BYTE* params = nullptr;  // a zeroed 2827-byte copy, version word set
  uint32_t qualified = 0, secureDevice = 0, semantics = 0, orgIdMark = 0;
  const char* organizationId = nullptr;  // taken from the record
  // A counter of zero means that there is no numbering: userNumber is then not used for the
  // subject's serial-number text, and random digits take its place.
  DWORD counter = 0, userNumber = 0;
  BOOL upnFromNumber = FALSE;
  DWORD upnNumber = 0;
};
// Owns the texts that the builder is later given as plain pointers, so it has to live until the
// certificate is issued. `attributes` points into `attributeValues`; a copy of this struct would
// still point into the original.
struct ComposedSubject {
  PKIRef<IPKIName> name;
  std::vector<std::string> attributeValues;
  std::vector<LPCSTR> attributeOIDs, attributes;
  std::string street, phone, dns, email, upn;
};

// Turns registration parameters into a name, directory attributes and contact texts. It writes to
// c.params while blanking hidden fields, so the caller must pass its own copy.
bool ComposeSubject(SPKIFormats& f, CSP* pCSP, const SubjectChoice& c, ComposedSubject& out) {
  // The mask goes first, so the fields read below already appear empty if they are to be left out.
  f.ApplyOrvelParamsLeaveOutMask(c.params);
  Params p{c.params};
  uint32_t version = p.Word(kParamsVersion);
  // The country field is read only from version 4 on; older parameters, or an empty field, give
  // "UA".
  std::string country = version >= 4 ? p.Text(kCountry) : std::string();
  if (country.empty()) country = "UA";
  // True for marks such as qualified 1, device 0, semantics 0. Neither the tax identifier nor the
  // trade register identifier is then built from the codes. A device or semantics mark, or no
  // qualified mark, makes it false.
  bool onlyQualified = c.qualified && !c.secureDevice && !c.semantics;
  char identifier[kSPKITextBytes] = {};
  std::string serialText, organizationId;
  // The serial-number text has three sources in order: the tax identifier made from the DRFO code,
  // the user number if there is a counter, and 16 random bytes as hex. A DRFO code that yields no
  // identifier is no error but falls through: with counter 5 and user number 1234 the text is
  // "1234".
  if (!onlyQualified && f.BuildTaxIdentifier(country.c_str(), p.Text(kDRFO).c_str(), identifier)) {
    serialText = identifier;
  } else if (c.counter) {
    serialText = std::to_string(c.userNumber);
  } else {
    BYTE bytes[16];
    // Sixteen bytes need 32 hex digits; the buffer has 40 characters, zeroed, which leaves room
    // for the terminator.
    char text[2 * sizeof bytes + 8] = {};
    if (!RandomBytes(pCSP, bytes, sizeof bytes) || !f.FormatBytesHex(bytes, sizeof bytes, 0, FALSE, text)) return false;
    serialText = text;
  }
  if (Given(c.organizationId)) {
    organizationId = c.organizationId;
  } else if (!onlyQualified && c.orgIdMark &&
             f.BuildTradeRegisterIdentifier(country.c_str(), p.Text(kEDRPOU).c_str(), identifier)) {
    organizationId = identifier;
  }
  // This is the order in which the attributes are handed to the library: serial number, country,
  // state, locality, organization, unit, common name, surname, given name, title, organization
  // identifier.
  const std::pair<const char*, std::string> parts[] = {
      {"2.5.4.5", serialText},          {"2.5.4.6", country},                {"2.5.4.8", p.Text(kState)},
      {"2.5.4.7", p.Text(kLocality)},   {"2.5.4.10", p.Text(kOrganization)}, {"2.5.4.11", p.Text(kOrgUnit)},
      {"2.5.4.3", p.Text(kCommonName)}, {"2.5.4.4", p.Text(kSurname)},       {"2.5.4.42", p.Text(kGivenName)},
      {"2.5.4.12", p.Text(kTitle)},     {"2.5.4.97", organizationId}};
  std::vector<LPCSTR> oids, values;
  // Empty texts are skipped so that the name gets no empty attributes. The pointers collected here
  // lead into `parts`, which therefore has to exist until MakeNameFromAttributes returns.
  for (const auto& part : parts) {
    if (part.second.empty()) continue;
    oids.push_back(part.first);
    values.push_back(part.second.c_str());
  }
  if (!f.MakeNameFromAttributes((uint32_t)oids.size(), oids.data(), values.data(), out.name.out())) return false;

  // The EDRPOU and DRFO codes are added only for a qualified certificate. Fields that came with
  // later versions are read only from those versions on, so a qualified subject has at most four
  // attributes in version 1, seven in version 2 and eight from version 5.
  std::vector<std::pair<const char*, ParamField>> attributes;
  if (c.qualified) attributes.insert(attributes.end(), {{kAttrEDRPOU, kEDRPOU}, {kAttrDRFO, kDRFO}});
  attributes.insert(attributes.end(), {{kAttrNBU, kNBU}, {kAttrSPFM, kSPFM}});
  if (version >= 2) attributes.insert(attributes.end(), {{kAttrOCode, kOCode}, {kAttrOUCode, kOUCode}, {kAttrUserCode, kUserCode}});
  if (version >= 5) attributes.push_back({kAttrUNZR, kUNZR});
  out.attributeValues.reserve(attributes.size());
  for (const auto& a : attributes) {
    std::string value = p.Text(a.second);
    if (value.empty()) continue;
    out.attributeValues.push_back(value);
    out.attributeOIDs.push_back(a.first);
  }
  // The pointers are taken in a second pass, when the vector no longer grows; a reallocation would
  // leave earlier ones pointing at moved strings.
  for (const auto& v : out.attributeValues) out.attributes.push_back(v.c_str());
  // A number asked for by the caller replaces the UPN text, even where the parameters have one.
  // The field itself is read only from version 3 on.
  out.upn = c.upnFromNumber ? std::to_string(c.upnNumber) : (version >= 3 ? p.Text(kUPN) : "");
  out.street = p.Text(kStreet), out.phone = p.Text(kPhone), out.dns = p.Text(kDNS), out.email = p.Text(kEMail);
  return true;
}

// The full and delta CRL addresses numbered for a series; a failure clears
// the address.
void NumberCRLs(SPKIFormats& f, IPKICertificate* pIssuer, DWORD dwKeyKind, DWORD dwSuffix, std::string& full,
                std::string& delta) {
  // A zero suffix means no series, and both addresses stay as they are.
  if (!dwSuffix) return;
  std::string* texts[2] = {&full, &delta};
  for (DWORD which = 0; which < 2; ++which) {
    // The library call writes into this buffer, so it is filled to full size beforehand. Assigning
    // from c_str() then keeps the text up to its first zero and not the whole buffer. `which` is 0
    // for the full CRL and 1 for the delta CRL.
    std::string numbered(kSPKITextBytes, '\0');
    if (f.MakeCRLNameWithSuffix(which, OrNull(*texts[which]), dwKeyKind, pIssuer, (int32_t)dwSuffix, &numbered[0]))
      texts[which]->assign(numbered.c_str());
    else
      texts[which]->clear();
  }
}

}  // namespace

// Blanks the fields that the parameters themselves ask to leave out, in place. Null parameters, a
// version below 7 or an empty mask leave nothing to do and count as success.
BOOL SPKIFormats::ApplyOrvelParamsLeaveOutMask(BYTE* pParams) {
  if (!pParams) return TRUE;
  Params p{pParams};
  uint32_t mask = p.Word(kHiddenFields);
  if (p.Word(kParamsVersion) < 7 || !mask) return TRUE;
  // Bit n stands for entry n of kMaskedFields, so the order of that table is part of the format. A
  // mask of 5 has bits 0 and 2 set and blanks the locality and the organization. Only the first
  // byte is zeroed, which makes the text empty. Bits above 19 have no entry and are ignored;
  // common name and country are not in the table and cannot be hidden.
  for (uint32_t bit = 0; bit < sizeof kMaskedFields / sizeof kMaskedFields[0]; ++bit)
    if (mask & (1u << bit)) pParams[kMaskedFields[bit].offset] = 0;
  return TRUE;
}

// Issues for the request at dwIndex of a registration record. What the record says about
// addresses, marks and dates is merged with the caller's arguments, mostly with the record taking
// precedence. Whether the record carries subject parameters then decides the builder: with them
// the subject is composed here, without them the request keeps its own.
BOOL SPKIFormats::IssueCertificateFromRegistrationData(
    IPKICertificate* pIssuer, IPKIPrivateKey* pKey, const Blob* pRecord, DWORD dwIndex, DWORD dwUserNumber,
    DWORD dwCounter, LPCSTR pszFullCRL, LPCSTR pszDeltaCRL, DWORD dwCRLSuffix, LPCSTR pszOCSP, LPCSTR pszCAIssuers,
    LPCSTR pszTSP, BOOL bUPNFromNumber, DWORD dwUPNNumber, uint32_t dwQualified, uint32_t dwSecureDevice,
    uint32_t dwSemantics, LPCSTR pszPolicyQualifier, LPCSTR pszDisclosure, uint32_t dwOrgIdMark, LPCSTR pszQCText1,
    LPCSTR pszQCText2, const SYSTEMTIME* pEarliestStart, DWORD dwYears, Blob* pEncoded) {
  if (!pRecord || !pRecord->data || !pKey || !pEncoded || !m_pLibrary || dwYears > 100) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // 1. The request and what the record says of it.
    Blob request = {0, nullptr};
    DWORD type = 0, subtype = 0, keyKind = 0;
    ULONGLONG usage = 0;
    LPCSTR recordFull = nullptr, recordDelta = nullptr;
    if (!GetRegistrationDataRequest(pRecord, dwIndex, &request, &type, &subtype, &keyKind, &usage, &recordFull,
                                    &recordDelta))
      return FALSE;
    ovreg::RegistrationView view;
    ovreg::RegistrationRequest found;
    ovreg::RegistrationIssueTerms terms;
    // The record is checked and the request looked up again in this form because `found.slot` is
    // needed for the key-usage choice and `view` for the terms.
    if (!ovreg::CheckRegistrationRecord(pRecord->data, pRecord->length, &view) ||
        !ovreg::FindRegistrationRequest(view, (uint32_t)dwIndex, &found))
      return FALSE;
    ovreg::ReadRegistrationIssueTerms(view, &terms);
    BOOL usageA = FALSE, usageB = FALSE;
    if (!spkiissue::RegistrationKeyUsageChoice(*this, view, found.slot, &usageA, &usageB)) return FALSE;

    // 2. CRL addresses, numbered for a series when asked.
    std::string full = Given(recordFull) ? recordFull : (pszFullCRL ? pszFullCRL : "");
    // An empty address in the record counts as missing and gives way to the caller's. Numbering
    // comes afterwards, so it applies to whichever address was chosen; an address that cannot be
    // numbered is dropped from the certificate.
    std::string delta = Given(recordDelta) ? recordDelta : (pszDeltaCRL ? pszDeltaCRL : "");
    NumberCRLs(*this, pIssuer, keyKind, dwCRLSuffix, full, delta);

    // 3. Embedded parameters: of a known version, inside the record.
    ov::SecureBytes paramsBuffer(ovreg::kParamsRecordCapacity);
    // A null `params` means that the record has no parameters. This one pointer later decides the
    // user number and which builder is called. The buffer has to live until the end, since the
    // subject is read from it.
    BYTE* params = terms.paramsLength ? paramsBuffer.data() : nullptr;
    const SYSTEMTIME *certBegin = nullptr, *certEnd = nullptr, *keyBegin = nullptr, *keyEnd = nullptr;
    const BYTE* extKeyUsages = nullptr;
    if (!ReadRegistrationData(pRecord, params, &certBegin, &certEnd, &keyBegin, &keyEnd, &extKeyUsages)) return FALSE;
    // Parameters carry the user number in their first word, and it then replaces the caller's
    // dwUserNumber.
    DWORD userNumber = params ? Params{params}.Word(0) : dwUserNumber;

    // 4. Access points and purposes.
    LPCSTR ocsp = terms.ocsp ? terms.ocsp : pszOCSP;
    // Here, as for the OCSP address, the record is tested for null only: an empty text in the
    // record still replaces the caller's. The CRL addresses above are treated differently.
    LPCSTR tsp = terms.tsp ? terms.tsp : pszTSP;
    std::string purposes = extKeyUsages ? OwnedList((const char*)extKeyUsages, terms.extKeyUsagesLength) : "";

    // 5. The serial: the layout with a counter, random without one. A
    // self-signed certificate takes the prefix from its own request.
    BYTE serial[20];
    PKIRef<IPKICertificateRequest> decoded;
    // The decoded request supplies the serial prefix only for a self-signed certificate, but a
    // request that cannot be decoded stops the issuing in the other cases too.
    if (!DecodeCertificateRequest(&request, decoded.out()) || !decoded) return FALSE;
    if (dwCounter) {
      if (!MakeCertificateSerial(pIssuer, pIssuer ? nullptr : decoded.get(), type, userNumber, dwCounter, serial))
        return FALSE;
    } else {
      if (!RandomBytes(m_pCSP, serial, sizeof serial)) return FALSE;
      // Clears the top bit, so that 0xC3 becomes 0x43. The serial is a signed integer in the
      // encoding: with that bit set it would be negative or need a leading zero, making 21 bytes
      // where X.509 allows 20.
      serial[0] &= 0x7F;
    }

    // 6. Marks, the QC type and the role texts.
    uint32_t qualified = dwQualified, secureDevice = dwSecureDevice, semantics = dwSemantics;
    // The three marks are taken from the record as a set. A zero there overrides a nonzero
    // argument of the caller.
    if (terms.marksPresent)
      qualified = terms.qualifiedMark, secureDevice = terms.qscdMark, semantics = terms.semanticsMark;
    std::string roleOids = OwnedList(terms.qcText1, terms.qcText1Length);
    std::string roleNames = OwnedList(terms.qcText2, terms.qcText2Length);
    // The record's organization identifier is used only when the caller names the authority with
    // both QC texts; otherwise it is dropped here.
    bool organizationGiven = terms.organizationIdentifier && Given(pszQCText1) && Given(pszQCText2) &&
                             Given(terms.organizationIdentifier);
    LPCSTR organizationId = organizationGiven ? terms.organizationIdentifier : nullptr;

    // 7. Validity: never before the caller's earliest start, never past the
    // recorded ends.
    SYSTEMTIME notBefore = {}, notAfter = {}, keyNotBefore = {}, keyNotAfter = {};
    // With a record from 1 January 2024 to 1 January 2026, an earliest start of 1 June 2024 and
    // one year, the result runs from 1 June 2024 to 1 June 2025. With three years the computed end
    // would be in 2027, so the recorded end of 2026 stays. Zero years means the recorded end is
    // used as it is.
    auto window = [&](const SYSTEMTIME* recBegin, const SYSTEMTIME* recEnd, SYSTEMTIME& begin, SYSTEMTIME& end) {
      begin = pEarliestStart && !Earlier(*pEarliestStart, *recBegin) ? *pEarliestStart : *recBegin;
      end = *recEnd;
      if (dwYears) {
        SYSTEMTIME later = spkiissue::AddYears(begin, (int)dwYears);
        if (Earlier(later, end)) end = later;
      }
    };
    window(certBegin, certEnd, notBefore, notAfter);
    // The key period goes through the same limits separately, because the record may give it other
    // dates.
    window(keyBegin, keyEnd, keyNotBefore, keyNotAfter);

    // 9. No parameters: the request keeps its own subject.
    if (!params) {
      // The same choice as in ComposeSubject without the tax identifier: the user number if there
      // is a counter, otherwise 16 random bytes as hex.
      std::string serialText = std::to_string(userNumber);
      if (!dwCounter) {
        BYTE bytes[16];
        char text[2 * sizeof bytes + 8] = {};
        if (!RandomBytes(m_pCSP, bytes, sizeof bytes) || !FormatBytesHex(bytes, sizeof bytes, 0, FALSE, text))
          return FALSE;
        serialText = text;
      }
      // Here organizationId has to be passed as an argument, since the name is not composed in
      // this unit. The UPN settings have no place in this call and do not affect the certificate.
      return MakeCertificateFromRequest(
          pIssuer, pKey, &request, serialText.c_str(), serial, &notBefore, &notAfter, &keyNotBefore, &keyNotAfter,
          type, subtype, OrNull(purposes), OrNull(full), OrNull(delta), ocsp, pszCAIssuers, tsp, qualified,
          terms.limitAvailable, terms.limitValue, terms.currency, secureDevice, pszPolicyQualifier, pszDisclosure,
          terms.qcType, pszQCText1, pszQCText2, organizationId, OrNull(roleOids), OrNull(roleNames), semantics, TRUE,
          0, FALSE, FALSE, usageA, usageB, 0, pEncoded);
    }

    // 8. The subject composed from the parameters.
    SubjectChoice choice;
    choice.params = params;
    choice.qualified = qualified, choice.secureDevice = secureDevice, choice.semantics = semantics;
    // The record's own mark counts whenever it is present, even as zero; the caller's is the
    // fallback.
    choice.orgIdMark = terms.orgIdMarkPresent ? terms.orgIdMark : dwOrgIdMark;
    choice.organizationId = organizationId;
    choice.counter = dwCounter, choice.userNumber = userNumber;
    choice.upnFromNumber = bUPNFromNumber, choice.upnNumber = dwUPNNumber;
    // Declared outside the call because the builder gets pointers into its texts and lists.
    ComposedSubject subject;
    if (!ComposeSubject(*this, m_pCSP, choice, subject)) return FALSE;
    // The organization identifier is not passed here: it already is an attribute of subject.name.
    // The FALSE after the purposes is the OCSP no-check flag.
    return MakeCertificate(
        pIssuer, pKey, &request, serial, subject.name.get(), &notBefore, &notAfter, &keyNotBefore, &keyNotAfter,
        OrNull(subject.street), OrNull(subject.phone), OrNull(subject.dns), OrNull(subject.email), type, subtype,
        OrNull(purposes), FALSE, OrNull(full), OrNull(delta), ocsp, pszCAIssuers, tsp,
        (DWORD)subject.attributeOIDs.size(), subject.attributeOIDs.data(), subject.attributes.data(),
        OrNull(subject.upn), qualified, terms.limitAvailable, terms.limitValue, terms.currency, secureDevice,
        pszPolicyQualifier, pszDisclosure, terms.qcType, pszQCText1, pszQCText2, OrNull(roleOids), OrNull(roleNames),
        semantics, TRUE, 0, FALSE, FALSE, usageA, usageB, 0, pEncoded);
  });
}

namespace {

// `time` plus the span from `from` to `to`.
bool ShiftedBy(const SYSTEMTIME& time, const SYSTEMTIME& from, const SYSTEMTIME& to, SYSTEMTIME& out) {
  FILETIME t, a, b;
  if (!SystemTimeToFileTime(&time, &t) || !SystemTimeToFileTime(&from, &a) || !SystemTimeToFileTime(&to, &b))
    return false;
  // The words may be wider than 32 bits: only their low halves count.
  auto value = [](const FILETIME& f) {
    return ((uint64_t)(f.dwHighDateTime & 0xFFFFFFFFull) << 32) | (f.dwLowDateTime & 0xFFFFFFFFull);
  };
  // The difference is unsigned, so a span that runs backwards would wrap to a huge value; it is
  // refused instead.
  if (value(b) < value(a)) return false;
  // The span is counted in elapsed time, in units of 100 nanoseconds, and not in calendar years.
  // From 1 January 2023 to 1 January 2024 is 365 days, so shifting it to 1 January 2024 ends on 31
  // December 2024, that year being a leap year.
  uint64_t v = value(t) + (value(b) - value(a));
  FILETIME r = {(DWORD)(v & 0xFFFFFFFFull), (DWORD)(v >> 32)};
  return FileTimeToSystemTime(&r, &out) != FALSE;
}

// A copy of the subject name without its organization identifiers; every
// other attribute keeps its encoding.
bool WithoutOrganizationIdentifier(SPKIFormats& f, IPKIFormatsLibrary* lib, IPKIName* name, PKIRef<IPKIName>& out) {
  // The name is copied by encoding it and decoding the bytes into a new object, so the removal
  // below does not change the name passed in.
  Blob encoded = {0, nullptr};
  if (!f.EncodeObject(name, &encoded)) return false;
  bool ok = lib->CreateInstance(PKI_CLASS_NAME, PKI_IID_NAME, out.outVoid()) == 0 && out &&
            f.DecodeObject(out.get(), &encoded);
  f.FreeBlob(&encoded);
  if (!ok) return false;
  // A name can hold the attribute more than once, so removal repeats until the library finds no
  // further one.
  while (f.RemoveNameAttribute(out.get(), "2.5.4.97")) {
  }
  return true;
}

// The role statement of a certificate as two lists: role OIDs and role
// names. False when the statement cannot be read.
bool ReadRoles(IPKIFormatsLibrary* lib, IPKICertificate* pCertificate, std::string& oids, std::string& names) {
  PKIRef<IPKIQCStatements> statements;
  DWORD r = pCertificate->GetQCStatements(statements.out());
  // No statements at all, or statements without the role part, are a valid state: both lists stay
  // empty and the result is true.
  if (r == PKI_E_ABSENT) return true;
  PKIRef<IPKIPSD2Statement> entry;
  BOOL present = FALSE;
  DWORD count = 0;
  if (r != 0 || !statements || statements->QueryInterface(PKI_IID_PSD2_STATEMENT, entry.outVoid()) != 0 || !entry ||
      entry->GetPresent(&present) != 0)
    return false;
  if (!present) return true;
  if (entry->GetRoleCount(&count) != 0) return false;
  for (DWORD i = 0; i < count; ++i) {
    char oid[kSPKIOidBytes] = {};
    DWORD chars = 0;
    // The first call passes no name buffer and only asks for the length, so "buffer too small" is
    // an expected answer. The second call fetches the name into a buffer of that length plus one
    // for the terminator.
    r = entry->GetRole(i, oid, sizeof oid, nullptr, &chars);
    if (r != 0 && r != PKI_E_BUFFER_TOO_SMALL) return false;
    std::vector<WCHAR> name(chars + 1);
    chars = (DWORD)name.size();
    if (entry->GetRole(i, oid, sizeof oid, name.data(), &chars) != 0) return false;
    // Four bytes are allowed for each wide character, plus one for the closing zero.
    std::vector<char> narrow(4 * name.size() + 1);
    if (lib->WideToMultiByte(name.data(), narrow.data(), (DWORD)narrow.size()) != 0) return false;
    // Both lists grow by one entry per role, so entry i of the names belongs to entry i of the
    // OIDs.
    oids += std::string(oid) + '\0';
    names += std::string(narrow.data()) + '\0';
  }
  // The second zero closes a multi-string: two roles give first, zero, second, zero, zero. With no
  // roles the strings stay empty, and OrNull later passes null.
  if (!oids.empty()) oids += '\0', names += '\0';
  return true;
}

}  // namespace

// Issues a certificate for a new request on the basis of an existing one. Subject type, user
// number, limit and QC type are carried over; the dates, serial and key are new, and the subject
// comes from pParams or from the existing certificate. The order is filled here directly because
// MakeCertificate has no argument for the certificate whose directory attributes are taken over.
BOOL SPKIFormats::RenewCertificate(
    IPKICertificate* pIssuer, IPKIPrivateKey* pKey, const Blob* pRequest, IPKICertificate* pExisting,
    DWORD dwCounter, DWORD dwKeyUsageFlags, const BYTE* pParams, LPCSTR pszExtKeyUsages, DWORD dwExtKeyUsageFilter,
    LPCSTR pszFullCRL, LPCSTR pszDeltaCRL, DWORD dwCRLSuffix, LPCSTR pszOCSP, LPCSTR pszCAIssuers, LPCSTR pszTSP,
    BOOL bUPNFromNumber, DWORD dwUPNNumber, DWORD dwValidityMode, uint32_t dwQualified, uint32_t dwSecureDevice,
    LPCSTR pszPolicyQualifier, LPCSTR pszDisclosure, uint32_t dwSemantics, uint32_t dwOrgIdMark,
    BOOL bMarksFromExisting, LPCSTR pszQCText1, LPCSTR pszQCText2, Blob* pEncoded) {
  if (!pRequest || !pExisting || !pKey || !pEncoded || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificateRequest> request;
    DWORD kind = 0;
    if (!DecodeCertificateRequest(pRequest, request.out()) || !request || request->GetPublicKeyKind(&kind) != 0)
      return FALSE;

    // 1-2. The new periods, from now.
    SYSTEMTIME notBefore, notAfter, keyNotBefore, keyNotAfter, now;
    uint32_t keyPeriod = 0;
    if (!GetCertificateValidity(pExisting, &notBefore, &notAfter, &keyPeriod, &keyNotBefore, &keyNotAfter))
      return FALSE;
    // Without a key period of its own, the existing certificate's validity stands in for it, so
    // the steps below need no separate case.
    if (!keyPeriod) keyNotBefore = notBefore, keyNotAfter = notAfter;
    GetSystemTime(&now);
    // Certificate times are whole seconds.
    now.wMilliseconds = 0;
    // Modes 2 and 3 give one and two calendar years from now. Mode 0 only moves the start and
    // keeps the old ends. Other values keep the old lengths, counted from now.
    if (dwValidityMode == 2 || dwValidityMode == 3) {
      notBefore = keyNotBefore = now;
      notAfter = keyNotAfter = spkiissue::AddYears(now, dwValidityMode == 3 ? 2 : 1);
    } else if (dwValidityMode == 0) {
      notBefore = keyNotBefore = now;
    } else {
      SYSTEMTIME end, keyEnd;
      // Both ends are computed before the starts are overwritten, since the old starts are needed
      // to measure the spans.
      if (!ShiftedBy(now, notBefore, notAfter, end) || !ShiftedBy(now, keyNotBefore, keyNotAfter, keyEnd)) return FALSE;
      notBefore = keyNotBefore = now;
      notAfter = end, keyNotAfter = keyEnd;
    }
    // This stops mode 0 for a certificate that has already expired, whose kept end would lie
    // before the new start.
    if (Earlier(notAfter, notBefore) || Earlier(keyNotAfter, keyNotBefore)) return FALSE;

    // 3. Marks, QC type, limit and roles of the existing certificate.
    uint32_t qualified = dwQualified, secureDevice = dwSecureDevice, existingQualified = 0, limitPresent = 0;
    ULONGLONG limit = 0;
    char currency[kSPKITextBytes] = {};
    PKIRef<IPKIQCStatements> statements;
    // Despite its name this holds a result code: 0 means that the statements were found.
    DWORD present = pExisting->GetQCStatements(statements.out());
    if (present != 0 && present != PKI_E_ABSENT) return FALSE;
    // A certificate without statements has no marks and no limit.
    bool hasStatements = present == 0;
    if (hasStatements && !GetCertificateQCStatementsInfo(pExisting, &existingQualified, &limitPresent, &limit, currency))
      return FALSE;
    // Takes both marks from the existing certificate in place of the arguments; without statements
    // both become zero. The limit and currency read above are carried over whether or not this
    // flag is set.
    if (bMarksFromExisting) {
      BOOL national = FALSE;
      if (hasStatements && !GetCertificateQCStatementsEx(pExisting, &national)) return FALSE;
      qualified = existingQualified, secureDevice = national ? 1 : 0;
    }
    DWORD typeCount = 0;
    char qcType[kSPKIOidBytes] = {};
    if (!GetCertificateQCStatementsCount(pExisting, &typeCount, qcType)) return FALSE;
    std::string roleOids, roleNames;
    // The roles are read only if both authority texts are given, as they are passed on together in
    // the QC texts.
    if (Given(pszQCText1) && Given(pszQCText2) && !ReadRoles(m_pLibrary, pExisting, roleOids, roleNames)) return FALSE;

    // 6. The subject type and user number of the existing certificate.
    ULONGLONG type = 0, subtype = 0;
    BYTE existingSerial[20] = {}, serial[20];
    if (!GetCertificateSubjectType(pExisting, &type, &subtype) || pExisting->GetSerialNumber(existingSerial) != 0)
      return FALSE;
    // The user number is recovered from the old serial, so it stays the same over renewals while
    // dwCounter goes into the new serial. There is no random serial on this path.
    DWORD userNumber = GetSerialNumberWord3(existingSerial);
    if (!MakeCertificateSerial(pIssuer, pIssuer ? nullptr : request.get(), (DWORD)type, userNumber, dwCounter, serial))
      return FALSE;

    // 5. Purposes: the given ones or the existing certificate's, without the
    // key-media purposes, then the new request's own key-media purpose.
    std::string purposes;
    if (pszExtKeyUsages) {
      // Walks the multi-string entry by entry until the empty one. A given list is copied
      // unfiltered; the key-media and acceptance tests below apply to the existing certificate's
      // purposes.
      for (LPCSTR p = pszExtKeyUsages; *p; p += strlen(p) + 1) purposes += std::string(p) + '\0';
    } else {
      char oid[kSPKIOidBytes];
      for (DWORD i = 0; GetCertificateExtKeyUsage(pExisting, i, oid); ++i)
        if (!IsKeyStorageDeviceKeyUsage(oid) && IsKeyPurposeAccepted(kind, dwExtKeyUsageFilter, oid))
          purposes += std::string(oid) + '\0';
    }
    BOOL mediaFound = FALSE;
    char media[kSPKIOidBytes] = {};
    // A request without a key-media purpose, or one where the search fails, is no error; nothing
    // is added then.
    if (FindKeyStorageKeyUsageInRequest(request.get(), &mediaFound, media) && mediaFound)
      purposes += std::string(media) + '\0';
    // The closing zero is added only to a list with entries, so an empty one still becomes null in
    // the order.
    if (!purposes.empty()) purposes += '\0';

    std::string full = pszFullCRL ? pszFullCRL : "", delta = pszDeltaCRL ? pszDeltaCRL : "";
    NumberCRLs(*this, pIssuer, kind, dwCRLSuffix, full, delta);

    // 4. The subject: the parameters', or the existing certificate's.
    spkiissue::CertificateOrder o;
    ComposedSubject subject;
    // Holds a private copy of pParams, because ComposeSubject blanks hidden fields in place and
    // must not change the caller's data. The copy has a fixed length, so pParams must point at a
    // full kParamsRecordCapacity bytes. The buffer outlives the branch because it is declared
    // outside it.
    ov::SecureBytes params(ovreg::kParamsRecordCapacity);
    if (pParams) {
      uint32_t version = Params{pParams}.Word(kParamsVersion);
      if (version < 1 || version > 7) return FALSE;
      memcpy(params.data(), pParams, ovreg::kParamsRecordCapacity);
      // organizationId is left null, so an identifier can only come from the EDRPOU code, and only
      // if dwOrgIdMark is set.
      SubjectChoice choice;
      choice.params = params.data();
      choice.qualified = qualified, choice.secureDevice = secureDevice, choice.semantics = dwSemantics;
      choice.orgIdMark = dwOrgIdMark;
      choice.counter = dwCounter, choice.userNumber = userNumber;
      choice.upnFromNumber = bUPNFromNumber, choice.upnNumber = dwUPNNumber;
      if (!ComposeSubject(*this, m_pCSP, choice, subject)) return FALSE;
      o.dwAttributes = (DWORD)subject.attributeOIDs.size();
      o.ppszAttributeOIDs = subject.attributeOIDs.data();
      o.ppszAttributeValues = subject.attributes.data();
    } else {
      PKIRef<IPKIName> name;
      if (pExisting->GetSubjectNameObject(name.out()) != 0 || !name) return FALSE;
      // With the mark the old name is used unchanged; without it the organization identifiers are
      // taken out of a copy.
      if (dwOrgIdMark)
        subject.name = std::move(name);
      else if (!WithoutOrganizationIdentifier(*this, m_pLibrary, name.get(), subject.name))
        return FALSE;
      // Replaces the attribute lists, which stay empty in this branch. Street, phone, DNS and
      // e-mail stay empty too, and a UPN is set only from a number.
      o.pAttributesSource = pExisting;
      if (bUPNFromNumber) subject.upn = std::to_string(dwUPNNumber);
    }

    BOOL usageA = FALSE, usageB = FALSE;
    // For an RSA key, flags of 0x05 share bit 0x04 with the mask and have bit 0x01, so both usages
    // are set. Flags of 0x04 set only usageB, and 0x01 alone sets neither. Kinds other than RSA
    // and ECDSA have a zero mask and get neither.
    DWORD mask = kind == PKI_KEY_RSA ? 0x14 : kind == PKI_KEY_ECDSA ? 0x10 : 0;
    usageA = (dwKeyUsageFlags & 0x01) && (dwKeyUsageFlags & mask);
    usageB = (dwKeyUsageFlags & mask) != 0;

    // The order takes addresses of local variables and pointers into local strings, which must all
    // still exist when IssueCertificate runs at the end of this lambda.
    o.pIssuer = pIssuer, o.pKey = pKey, o.pRequest = pRequest, o.pSerial = serial, o.pSubject = subject.name.get();
    o.pNotBefore = &notBefore, o.pNotAfter = &notAfter, o.pKeyNotBefore = &keyNotBefore, o.pKeyNotAfter = &keyNotAfter;
    o.pszStreet = OrNull(subject.street), o.pszPhone = OrNull(subject.phone), o.pszDNS = OrNull(subject.dns);
    o.pszEMail = OrNull(subject.email), o.pszUPN = OrNull(subject.upn);
    o.qwType = type, o.qwSubtype = subtype, o.pszExtKeyUsages = OrNull(purposes);
    o.pszFullCRL = OrNull(full), o.pszDeltaCRL = OrNull(delta), o.pszOCSP = pszOCSP, o.pszCAIssuers = pszCAIssuers;
    o.pszTSP = pszTSP;
    o.dwQualified = qualified, o.dwLimitPresent = limitPresent, o.qwLimit = limit, o.pszCurrency = currency;
    o.dwSecureDevice = secureDevice, o.pszPolicyQualifier = pszPolicyQualifier, o.pszDisclosure = pszDisclosure;
    // The type text is passed only if the count is nonzero; otherwise the order has null and not
    // an empty text.
    o.pszQCType = typeCount ? qcType : nullptr;
    o.pszQCTexts[0] = pszQCText1, o.pszQCTexts[1] = pszQCText2;
    o.pszQCTexts[2] = OrNull(roleOids), o.pszQCTexts[3] = OrNull(roleNames);
    o.dwSemantics = dwSemantics, o.bDeriveDeviceMark = TRUE, o.bKeyUsageA = usageA, o.bKeyUsageB = usageB;
    o.dwPathLength = 0;
    return spkiissue::IssueCertificate(*this, o, pEncoded);
  });
}
