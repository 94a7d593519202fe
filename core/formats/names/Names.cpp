// Distinguished names as their ten standard parts.

#include <cstring>
#include <string>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"

namespace {

// The ten fields of the library's name-parts record, in the parts' order.
WCHAR* PartField(PKINameParts& p, int i) {
  // The order is the same as that of parts in MakeDistinguishedName, outs in
  // ParseDistinguishedName and kPartChars, so index i means one part in all four. The result
  // points into the caller's record.
  WCHAR* fields[] = {p.serialNumber, p.country,    p.state,   p.locality,  p.organization,
                     p.organizationalUnit, p.commonName, p.surname, p.givenName, p.title};
  return fields[i];
}

// Field sizes in characters with the closing zero counted: 3 for the country is two letters and
// the zero.
const size_t kPartChars[] = {65, 3, 129, 129, 65, 65, 65, 41, 33, 65};

}  // namespace

void SPKIFormats::MakeDistinguishedName(LPCSTR pszSerial, LPCSTR pszCountry, LPCSTR pszState, LPCSTR pszLocality,
                                        LPCSTR pszOrganization, LPCSTR pszOrgUnit, LPCSTR pszCommonName,
                                        LPCSTR pszSurname, LPCSTR pszGivenName, LPCSTR pszTitle, LPSTR pszName) {
  if (!pszName || !m_pLibrary) return;
  // Emptied first, so that each early exit below leaves an empty string.
  pszName[0] = 0;
  SPKIGuard(0, [&] {
    LPCSTR parts[] = {pszSerial,  pszCountry,    pszState,   pszLocality,  pszOrganization,
                      pszOrgUnit, pszCommonName, pszSurname, pszGivenName, pszTitle};
    PKINameParts record;
    // The copies below bring no terminator of their own; it comes from this zeroing, as do the
    // empty fields of skipped parts.
    memset(&record, 0, sizeof record);
    for (int i = 0; i < 10; ++i) {
      if (!parts[i] || !parts[i][0]) continue;
      // A part longer than its field keeps what fits.
      std::vector<WCHAR> wide(strlen(parts[i]) + 1);
      if (m_pLibrary->MultiByteToWide(parts[i], wide.data(), (DWORD)wide.size()) != 0) return 0;
      // One character is held back for the terminator: the country "UKR" gives n = 2 and is stored
      // as "UK".
      size_t n = wcsnlen(wide.data(), kPartChars[i] - 1);
      memcpy(PartField(record, i), wide.data(), n * sizeof(WCHAR));
    }
    std::vector<WCHAR> name(kSPKINameChars);
    DWORD chars = (DWORD)name.size();
    if (m_pLibrary->ComposeName(&record, name.data(), &chars) != 0) return 0;
    if (m_pLibrary->WideToMultiByte(name.data(), pszName, kSPKINameChars) != 0) pszName[0] = 0;
    return 0;
  });
}

void SPKIFormats::ParseDistinguishedName(LPCSTR pszName, LPSTR pszSerial, LPSTR pszCountry, LPSTR pszState,
                                         LPSTR pszLocality, LPSTR pszOrganization, LPSTR pszOrgUnit,
                                         LPSTR pszCommonName, LPSTR pszSurname, LPSTR pszGivenName,
                                         LPSTR pszTitle) {
  LPSTR outs[] = {pszSerial,  pszCountry,    pszState,   pszLocality,  pszOrganization,
                  pszOrgUnit, pszCommonName, pszSurname, pszGivenName, pszTitle};
  // Done before the checks, so that a null name or a failed split gives empty strings and not the
  // caller's old text.
  for (LPSTR o : outs)
    if (o) o[0] = 0;
  if (!pszName || !m_pLibrary) return;
  SPKIGuard(0, [&] {
    std::vector<WCHAR> wide(strlen(pszName) + 1);
    if (m_pLibrary->MultiByteToWide(pszName, wide.data(), (DWORD)wide.size()) != 0) return 0;
    PKINameParts record;
    memset(&record, 0, sizeof record);
    if (m_pLibrary->SplitName(wide.data(), &record) != 0) return 0;
    // Each output needs room for kPartChars[i] bytes, 65 for the serial number. One that cannot be
    // converted is emptied, and the loop goes on with the rest.
    for (int i = 0; i < 10; ++i)
      if (outs[i] && m_pLibrary->WideToMultiByte(PartField(record, i), outs[i], (DWORD)kPartChars[i]) != 0)
        outs[i][0] = 0;
    return 0;
  });
}
