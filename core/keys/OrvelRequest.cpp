// The requests of a new key rebuilt from the owner's registration data.

#include "keys/OrvelRequest.h"

#include <cstring>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"

namespace {

// The attributes of the subject's registration codes, in the order of
// OwnerCodes.
const LPCSTR kCodeOIDs[] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.3.1",
                            "1.2.804.2.1.1.1.11.1.4.4.1", "1.2.804.2.1.1.1.11.1.4.5.1", "1.2.804.2.1.1.1.11.1.4.6.1",
                            "1.2.804.2.1.1.1.11.1.4.7.1", "1.2.804.2.1.1.1.11.1.4.11.1"};
// Sizes both this OID table and the codes array in RebuildOwnerRequests, where index i of one
// belongs to index i of the other.
const size_t kCodeCount = sizeof kCodeOIDs / sizeof kCodeOIDs[0];

// Taking the array by reference makes N the field's declared size; a plain pointer would not
// compile here.
template <size_t N>
void EndInside(char (&field)[N]) {
  field[N - 1] = '\0';
}

// A copy of the record with every text ended inside its field, whatever the
// caller left there, and the fields its version lacks empty.
OrvelInfo OwnCopy(const OrvelInfo& info) {
  OrvelInfo own = info;
  EndInside(own.commonName), EndInside(own.locality), EndInside(own.state), EndInside(own.organization);
  EndInside(own.orgUnit), EndInside(own.title), EndInside(own.street), EndInside(own.phone);
  EndInside(own.surname), EndInside(own.givenname), EndInside(own.EMail), EndInside(own.DNS);
  EndInside(own.EDRPOUCode), EndInside(own.DRFOCode), EndInside(own.NBUCode), EndInside(own.SPFMCode);
  EndInside(own.OCode), EndInside(own.OUCode), EndInside(own.userCode), EndInside(own.UPN);
  EndInside(own.UNZR), EndInside(own.country);
  // A version 1 record loses both UNZR and country, a version 2 record only country, so stray
  // bytes in those fields do not reach the request.
  if (own.version < 2)
    own.UNZR[0] = '\0';
  if (own.version < 3)
    own.country[0] = '\0';
  return own;
}

// The subject: the country is "UA" unless the record gives one.
std::string OwnerSubject(SPKIFormats* pFormats, const OrvelInfo& own) {
  // An empty country covers both a record below version 3, emptied by OwnCopy, and a newer one
  // that left it blank.
  const char* pszCountry = own.country[0] != '\0' ? own.country : "UA";
  std::vector<char> name(kSPKINameChars, 0);
  pFormats->MakeDistinguishedName("", pszCountry, own.state, own.locality, own.organization, own.orgUnit,
                                  own.commonName, own.surname, own.givenname, own.title, name.data());
  return name.data();
}

// Gives null for an empty text, else the same pointer, so the result is valid only as long as the
// record it points into; RebuildOwnerRequests keeps its own copy alive through the whole loop.
const char* Absent(const char* psz) { return psz[0] != '\0' ? psz : nullptr; }

}  // namespace

// Cuts the text at cchText or at its NUL, whichever comes first, then walks it piece by piece.
// "1.2;1.3" gives "1.2", NUL, "1.3", NUL and one closing NUL, and these NULs count in the string's
// size.
std::string ExtKeyUsageList(const char* pszText, size_t cchText, bool bEndAtEmpty) {
  std::string list;
  if (pszText == nullptr)
    return list;
  const std::string text(pszText, strnlen(pszText, cchText));
  size_t at = 0;
  // at may equal the size: the piece after a closing ";" is empty and is treated like other empty
  // pieces. A piece that ends at the size moves at to size + 1, which stops the loop.
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos)
      end = text.size();
    if (end > at)
      list.append(text, at, end - at).push_back('\0');
    else if (bEndAtEmpty)
      break;
    at = end + 1;
  }
  if (!list.empty())
    list.push_back('\0');
  return list;
}

DWORD RebuildOwnerRequests(SPKIFormats* pFormats, IPKIPrivateKey* pKey, const OrvelInfo& info, const char* pszUsageList,
                           Blob* const pRequests[kOwnerRequestSlots], BOOL bSilent) {
  if (pFormats == nullptr)
    return 1;
  const OrvelInfo own = OwnCopy(info);
  const std::string subject = OwnerSubject(pFormats, own);
  const LPCSTR codes[kCodeCount] = {Absent(own.EDRPOUCode), Absent(own.DRFOCode), Absent(own.NBUCode),
                                    Absent(own.SPFMCode),   Absent(own.OCode),    Absent(own.OUCode),
                                    Absent(own.userCode),   Absent(own.UNZR)};
  auto made = [&](size_t i) { return pRequests[i] != nullptr && pRequests[i]->data != nullptr; };
  // The signature key also agrees keys when no key-agreement request is made.
  const struct {
    uint32_t dwBoth, dwAgreement;
    const char* pszText;
  } rows[kOwnerRequestSlots] = {
      {made(1) ? 0u : 1u, 0,
       OV_TEXT("Виникла помилка при генерації запиту на формування сертифікату з відкритим ключем ЕЦП")},
      {0, 1,
       OV_TEXT("Виникла помилка при генерації запиту на формування сертифікату з відкритим ключем протоколу "
               "розподілу")},
      {1, 0, OV_TEXT("Виникла помилка при генерації запиту на формування сертифікату з відкритим ключем RSA")},
      {1, 0, OV_TEXT("Виникла помилка при генерації запиту на формування сертифікату з відкритим ключем ECDSA")},
  };
  for (size_t i = 0; i < kOwnerRequestSlots; ++i) {
    if (!made(i))
      continue;
    Blob rebuilt = {0, nullptr};
    // A null key fails only when some request was made; with four empty slots the loop passes over
    // them and 0 is returned.
    if (pKey == nullptr ||
        !pFormats->BuildGeneratedKeyRequest(pKey, pRequests[i], subject.c_str(), Absent(own.street),
                                            Absent(own.phone), Absent(own.DNS), Absent(own.EMail), Absent(own.UPN),
                                            kCodeCount, kCodeOIDs, codes, pszUsageList, 1, rows[i].dwBoth,
                                            rows[i].dwAgreement, &rebuilt)) {
      ReportError(rows[i].pszText, 33, bSilent);
      return 33;
    }
    // The old request is an input of the build, so it is freed only after the build succeeded, and
    // the slot then owns the new data. When slot 2 fails, slot 2 still holds its old request while
    // slots 0 and 1, if made, are already rebuilt.
    pFormats->FreeBlob(pRequests[i]);
    *pRequests[i] = rebuilt;
  }
  return 0;
}
