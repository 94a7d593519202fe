// Key usage by key kind and the subject types of certificates.

#include <cstring>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"

namespace {

// One bit for each classifying usage, so a certificate with several usages is held as a sum: TSP
// with OCSP is 0x04 | 0x08 = 0x0C.
enum : DWORD {
  kFlagCMP = 0x01,
  kFlagRA = 0x02,
  kFlagTSP = 0x04,
  kFlagOCSP = 0x08,
  kFlagDVCS = 0x10,
};

struct ClassifyingUsage {
  const char* oid;
  DWORD flag;
};

const ClassifyingUsage kClassifyingUsages[] = {
    {"1.3.6.1.4.1.19398.1.1.8.1", kFlagCMP}, {"1.3.6.1.4.1.19398.1.1.8.2", kFlagRA},
    {"1.3.6.1.5.5.7.3.8", kFlagTSP},         {"1.3.6.1.5.5.7.3.9", kFlagOCSP},
    {"1.3.6.1.5.5.7.3.10", kFlagDVCS},
};

// v &= v - 1 clears the lowest set bit, so the loop runs once per set bit: 0x0C becomes 0x08, then
// 0, giving 2.
int CountBits(DWORD v) {
  int n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

// Brings different encodings of the same purpose to one form, with 0x10 in place of the replaced
// bits. Kinds other than national and RSA pass through unchanged.
ULONGLONG NormaliseKeyUsage(DWORD kind, ULONGLONG bits) {
  // Applies when 0x04 and 0x08 are both set and 0x10 is not: 0x0F becomes 0x03 | 0x10 = 0x13. With
  // 0x04 alone, or with 0x10 already present, the bits stay as they are.
  if (kind == PKI_KEY_NATIONAL && (bits & 0x1C) == 0x0C) return (bits & ~0x0CULL) | 0x10;
  // For RSA 0x04 alone is enough: 0x07 becomes 0x13.
  if (kind == PKI_KEY_RSA && (bits & 0x04)) return (bits & ~0x04ULL) | 0x10;
  return bits;
}

// Writes texts one after another, each with its terminator, and an empty one.
void WriteMultiString(LPSTR out, const char* const* texts, size_t count) {
  // The length includes the terminator, so out lands on the start of the next text. The buffer
  // must hold all texts with their terminators plus one byte: the single 17-character TSP
  // identifier takes 17 + 1 + 1 = 19.
  for (size_t i = 0; i < count; ++i) {
    size_t n = strlen(texts[i]) + 1;
    memcpy(out, texts[i], n);
    out += n;
  }
  *out = 0;
}

}  // namespace

// Returns the low seven usage bits in normalised form. A certificate whose key usage is absent or
// cannot be read gives FALSE, not zero bits, and pBits is then untouched.
BOOL SPKIFormats::GetCertificateKeyUsage(IPKICertificate* pCertificate, ULONGLONG* pBits) {
  if (!pCertificate || !pBits) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    PKIRef<IPKIKeyUsage> usage;
    ULONGLONG bits = 0;
    if (pCertificate->GetPublicKeyKind(&kind) != 0) return FALSE;
    if (pCertificate->GetKeyUsage(usage.out()) != 0 || !usage || usage->GetBits(&bits) != 0) return FALSE;
    *pBits = NormaliseKeyUsage(kind, bits & 0x7F);
    return TRUE;
  });
}

// Each requested bit must be present, and the test runs on normalised bits: for an RSA certificate
// ask for 0x10, as 0x04 has been replaced and cannot match. A request of 0 succeeds whenever the
// key usage can be read.
BOOL SPKIFormats::CertificateHasKeyUsage(ULONGLONG bits, IPKICertificate* pCertificate) {
  ULONGLONG have = 0;
  return GetCertificateKeyUsage(pCertificate, &have) && (have & bits) == bits;
}

// The common source of the subject type methods below. It checks no pointers and has no SPKIGuard
// of its own, so its callers provide both. The outputs are written on success.
BOOL SPKIFormats::ReadExtKeyUsageFlags(IPKICertificate* pCertificate, DWORD* pdwFlags, BOOL* pbCA) {
  PKIRef<IPKIBasicConstraints> bc;
  BOOL ca = FALSE;
  if (pCertificate->GetBasicConstraints(bc.out()) == 0 && bc) {
    if (bc->GetCA(&ca) != 0) return FALSE;
  }
  DWORD flags = 0;
  PKIRef<IPKIOidList> eku;
  DWORD r = pCertificate->GetExtKeyUsage(eku.out());
  if (r == 0 && eku) {
    DWORD count = 0;
    if (eku->GetCount(&count) != 0) return FALSE;
    for (DWORD i = 0; i < count; ++i) {
      char oid[kSPKIOidBytes];
      if (eku->GetEntry(i, oid, sizeof oid) != 0) return FALSE;
      // Unlisted identifiers are ignored, and a repeated one sets the same bit again without
      // effect.
      for (const auto& u : kClassifyingUsages)
        if (strcmp(oid, u.oid) == 0) flags |= u.flag;
    }
  } else if (r != PKI_E_ABSENT) {
    // An absent extension is a normal case and leaves flags at 0; any other failure to get the
    // list makes the whole read fail.
    return FALSE;
  }
  *pdwFlags = flags;
  *pbCA = ca;
  return TRUE;
}

// Gives one type per certificate by precedence: CA (1), then server (2), then registration
// administrator (3), then end entity (4). A CA that also has server usages is therefore type 1.
BOOL SPKIFormats::GetCertificateSubjectType(IPKICertificate* pCertificate, ULONGLONG* pType, ULONGLONG* pSubtype) {
  if (!pCertificate || !pType || !pSubtype) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD flags = 0;
    BOOL ca = FALSE;
    if (!ReadExtKeyUsageFlags(pCertificate, &flags, &ca)) return FALSE;
    DWORD servers = flags & (kFlagCMP | kFlagTSP | kFlagOCSP | kFlagDVCS);
    if (ca) {
      *pType = 1, *pSubtype = 0;
    } else if (!servers) {
      *pType = (flags & kFlagRA) ? 3 : 4, *pSubtype = 0;
    } else {
      *pType = 2;
      // CMP is counted apart from the other three. Two server usages in any mix give the general
      // subtype 0: TSP with OCSP has kinds 2, CMP with TSP has kinds 1 plus the CMP flag. CMP
      // alone has kinds 0 and falls through to subtype 1.
      int kinds = CountBits(flags & (kFlagTSP | kFlagOCSP | kFlagDVCS));
      if (kinds >= 2 || ((flags & kFlagCMP) && kinds >= 1))
        *pSubtype = 0;
      else
        *pSubtype = (flags & kFlagDVCS) ? 4 : (flags & kFlagOCSP) ? 3 : (flags & kFlagTSP) ? 2 : 1;
    }
    return TRUE;
  });
}

// Asks whether a certificate can serve as the given type, which is looser than
// GetCertificateSubjectType: a TSP and OCSP certificate matches subtypes 0, 2 and 3 of type 2.
// Like ReadExtKeyUsageFlags it expects the caller to check the pointer and hold the guard.
BOOL SPKIFormats::MatchesSubjectType(ULONGLONG type, ULONGLONG subtype, IPKICertificate* pCertificate,
                                     BOOL bDVCSIsServer) {
  DWORD flags = 0;
  BOOL ca = FALSE;
  if (!ReadExtKeyUsageFlags(pCertificate, &flags, &ca)) return FALSE;
  DWORD all = kFlagCMP | kFlagTSP | kFlagOCSP | kFlagDVCS;
  // Affects types 3 and 4 alone. A certificate with just the DVCS usage (0x10) has servers 0 when
  // bDVCSIsServer is FALSE and so matches type 4; with TRUE it does not.
  DWORD servers = flags & (bDVCSIsServer ? all : (kFlagCMP | kFlagTSP | kFlagOCSP));
  switch (type) {
    case 1:
      return ca;
    case 2: {
      static const DWORD bySubtype[] = {0, kFlagCMP, kFlagTSP, kFlagOCSP, kFlagDVCS};
      if (subtype == 0) return (flags & all) != 0;
      // The bound keeps the index inside the five-entry table; entry 0 is a filler, as subtype 0
      // was answered above.
      if (subtype <= 4) return (flags & bySubtype[subtype]) != 0;
      return FALSE;
    }
    case 3:
      return (flags & kFlagRA) && !ca && !servers;
    case 4:
      return !(flags & kFlagRA) && !servers && !ca;
    default:
      return FALSE;
  }
}

BOOL SPKIFormats::CertificateMatchesSubjectType(ULONGLONG type, ULONGLONG subtype, IPKICertificate* pCertificate) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&] { return MatchesSubjectType(type, subtype, pCertificate, TRUE); });
}

// The certificate and those related to it (key agreement, RSA and linked) must all match the same
// type. A related certificate that is not obtained is skipped and does not fail the check.
BOOL SPKIFormats::CheckCertificateExtKeyUsage(ULONGLONG type, ULONGLONG subtype, IPKICertificate* pCertificate) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!MatchesSubjectType(type, subtype, pCertificate, FALSE)) return FALSE;
    PKIRef<IPKICertificate> agreement, rsa;
    if (pCertificate->GetKeyAgreementCertificate(agreement.out()) == 0 && agreement &&
        !MatchesSubjectType(type, subtype, agreement.get(), FALSE))
      return FALSE;
    if (pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa && !MatchesSubjectType(type, subtype, rsa.get(), FALSE))
      return FALSE;
    IPKICertificate* linked = GetLinkedCertificate(pCertificate);
    if (linked && !MatchesSubjectType(type, subtype, linked, FALSE)) return FALSE;
    return TRUE;
  });
}

// Flattens type and subtype into one code: server subtypes 1 to 3 become 2 to 4, so TSP (2, 2)
// gives 3. Server subtypes 0 and 4 have no code of their own and give 16, as unknown types do.
DWORD SPKIFormats::GetSubjectTypeCode(ULONGLONG type, ULONGLONG subtype) {
  if (type == 1) return 1;
  if (type == 2 && subtype >= 1 && subtype <= 3) return (DWORD)subtype + 1;
  if (type == 3) return 5;
  if (type == 4) return 6;
  return 16;
}

// Copies the display name, or with bIdentifier the fixed identifier, which does not pass through
// SPKIText and ignores bLowerCase. pszName comes without a length, so the caller must provide room
// for the longest text. An unlisted pair such as (3, 3) yields the defaults and still returns
// TRUE.
BOOL SPKIFormats::GetSubjectTypeName(ULONGLONG type, ULONGLONG subtype, LPSTR pszName, BOOL bLowerCase,
                                     BOOL bIdentifier) {
  if (!pszName) return FALSE;
  struct Row {
    ULONGLONG type;
    int subtype;  // -1 any
    const char* text;
    const char* lower;
    const char* id;
  };
  static const Row rows[] = {
      {1, -1, "ЦСК", "ЦСК", "CA"},
      {2, 0, "Сервер ЦСК", "сервер ЦСК", "CAServer"},
      {2, 1, "CMP-сервер", "CMP-сервер", "CACMPServer"},
      {2, 2, "TSP-сервер", "TSP-сервер", "CATSPServer"},
      {2, 3, "OCSP-сервер", "OCSP-сервер", "CAOCSPServer"},
      {2, 4, "DVCS-сервер", "DVCS-сервер", "CADVCSServer"},
      {3, 0, "Адміністратор реєстрації", "адміністратор реєстрації", "RAAdministrator"},
      {3, 1, "Адміністратор реєстрації", "адміністратор реєстрації", "RAAdministrator"},
      {3, 2, "Віддалений адміністратор реєстрації", "віддалений адміністратор реєстрації", "RAAdministrator"},
      {4, -1, "Орвел", "орвел", "OV"},
  };
  const char* text = "Невизначений";
  const char* lower = "невизначений";
  const char* id = "C";
  // The negative subtype is tested before the cast, because -1 as ULONGLONG would be a huge number
  // and match nothing.
  for (const Row& r : rows)
    if (r.type == type && (r.subtype < 0 || (ULONGLONG)r.subtype == subtype)) {
      text = r.text, lower = r.lower, id = r.id;
      break;
    }
  strcpy(pszName, bIdentifier ? id : SPKIText(bLowerCase ? lower : text));
  return TRUE;
}

BOOL SPKIFormats::GetDefaultExtKeyUsages(ULONGLONG type, ULONGLONG subtype, LPSTR pszMultiString) {
  if (!pszMultiString) return FALSE;
  static const char* const servers[] = {"1.3.6.1.5.5.7.3.8", "1.3.6.1.5.5.7.3.9", "1.3.6.1.5.5.7.3.10",
                                        "1.3.6.1.4.1.19398.1.1.8.1"};
  static const char* const cmp[] = {"1.3.6.1.4.1.19398.1.1.8.1"};
  static const char* const tsp[] = {"1.3.6.1.5.5.7.3.8"};
  static const char* const ocsp[] = {"1.3.6.1.5.5.7.3.9"};
  static const char* const dvcs[] = {"1.3.6.1.5.5.7.3.10"};
  static const char* const endEntity[] = {"1.2.804.2.1.1.1.3.9", "1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2",
                                          "1.3.6.1.4.1.311.20.2.2"};
  // A CA and a general server get the same four server usages. Taking subtype 0 here also keeps
  // the null first entry of lists below from being used.
  if (type == 1 || (type == 2 && subtype == 0)) {
    WriteMultiString(pszMultiString, servers, 4);
  } else if (type == 2 && subtype <= 4) {
    const char* const* lists[] = {nullptr, cmp, tsp, ocsp, dvcs};
    WriteMultiString(pszMultiString, lists[subtype], 1);
  } else if (type == 4) {
    WriteMultiString(pszMultiString, endEntity, 4);
  } else {
    // Type 3, unknown types and server subtypes above 4 have no default list; the buffer is left
    // unwritten.
    return FALSE;
  }
  return TRUE;
}

// Gives the usage bits expected for a subject type and key kind. They are not in the normalised
// form of GetCertificateKeyUsage: RSA 0x07 here corresponds to 0x13 there. pBits is written on
// success.
BOOL SPKIFormats::GetExpectedKeyUsage(ULONGLONG type, ULONGLONG subtype, DWORD dwKeyKind, BOOL bCombined,
                                      BOOL bAgreementOnly, ULONGLONG* pBits) {
  if (!pBits) return FALSE;
  // Columns: combined, agreement only, neither.
  auto pick = [&](ULONGLONG combined, ULONGLONG agreement, ULONGLONG neither) {
    // bCombined wins when both switches are set.
    return bCombined ? combined : bAgreementOnly ? agreement : neither;
  };
  bool knownKind = dwKeyKind == PKI_KEY_NATIONAL || dwKeyKind == PKI_KEY_RSA || dwKeyKind == PKI_KEY_ECDSA;
  ULONGLONG bits = 0;
  switch (type) {
    case 1:
      bits = 0x60;
      break;
    case 2:
      // The general server, subtype 0, has no single expected usage and is refused.
      if (!knownKind || subtype == 0 || subtype > 4) return FALSE;
      if (subtype == 1)
        bits = dwKeyKind == PKI_KEY_RSA ? pick(0x05, 0x04, 0x01) : pick(0x11, 0x10, 0x01);
      else
        bits = subtype == 2 ? 0x03 : 0x01;
      break;
    case 3:
      if (!knownKind) return FALSE;
      bits = dwKeyKind == PKI_KEY_RSA ? pick(0x05, 0x04, 0x01) : pick(0x11, 0x10, 0x01);
      break;
    case 4:
      if (!knownKind) return FALSE;
      bits = dwKeyKind == PKI_KEY_RSA ? pick(0x07, 0x04, 0x03) : pick(0x13, 0x10, 0x03);
      // Keeps bits 0x01, 0x04 and 0x10, drops 0x02 and adds 0x20: a combined national key goes
      // from 0x13 to 0x11 to 0x31, an RSA one from 0x07 to 0x05 to 0x25.
      if (subtype == 3) bits = (bits & 0x15) | 0x20;
      break;
    default:
      return FALSE;
  }
  *pBits = bits;
  return TRUE;
}
