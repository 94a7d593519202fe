/*
 * Gathers the download addresses of a territory's trusted lists and decides, address by address,
 * whether the stored copy can stay or has to be fetched again. RefreshTSLs drives the work:
 * CollectTSLURLs fills the address list, GetTSLHash gives a cheap comparison for a list the store
 * marks as expired, and DownloadTSL hands fetched bytes to the store. Settings, the offline flag
 * and the network are reached through one process-wide table of function pointers. In the store
 * lookups, code 5 means no match and other failures become 49.
 */
#include "certificates/TrustedListRefresh.h"

#include <string.h>
#include <wchar.h>

#include <string>

#include "trustedlists/TrustedList.h"

namespace {

// With a 4-byte wchar_t the longest text and its NUL take 67108868 bytes, so the sizes computed
// below stay well inside 32 bits.
const size_t kLongestListedText = 16777216;

DWORD ReloadSettings() {
  const TrustedListRefreshEnvironment& env = TheTrustedListRefreshEnvironment();
  return env.LoadSettings ? env.LoadSettings(FALSE) : 0;
}

// Bounded length; kLongestListedText + 1 for a longer text.
size_t WideLength(LPCWSTR pszText) {
  // The limit is tested before the character is read, so at most kLongestListedText + 1 characters
  // are looked at.
  size_t n = 0;
  while (n <= kLongestListedText && pszText[n] != L'\0') ++n;
  return n;
}

// Narrow: the 8-bit form of an address made only of printable ASCII
// characters, at most TSL_ADDRESS_MAX of them; FALSE for anything else,
// so that no text the transfer would read differently is fetched.
bool Narrow(LPCWSTR pszAddress, std::string& out) {
  out.clear();
  for (size_t i = 0; pszAddress[i] != L'\0'; ++i) {
    const wchar_t c = pszAddress[i];
    // The space is refused together with the control characters. The 260th character (i = 259) is
    // refused too, and out then still holds the characters before it.
    if (c <= L' ' || c > L'~' || i >= TSL_ADDRESS_MAX) return false;
    out.push_back((char)c);
  }
  return !out.empty();
}

bool IsStoreOpened(const TrustedListServices& services) {
  return services.pLists && services.pLists->IsOpened();
}

// The shared start of the two transfers: the preconditions, then the
// address's 8-bit form.
DWORD PrepareTransfer(const TrustedListServices& services, LPCWSTR pszAddress, std::string& address) {
  // The order of the checks decides the code a caller sees: a closed store gives 49 even when
  // offline, and a bad address gives 2 only when all else is ready.
  if (!services.bInitialized || !services.pFormats) return 1;
  const DWORD rc = ReloadSettings();
  if (rc != 0) return rc;
  if (!IsStoreOpened(services)) return 49;
  const TrustedListRefreshEnvironment& env = TheTrustedListRefreshEnvironment();
  if (env.IsOffline && env.IsOffline()) return 13;
  if (!pszAddress || !Narrow(pszAddress, address)) return 2;
  return 0;
}

// Fetch: the answer of the address, or the transfer's failure.
DWORD Fetch(const std::string& address, std::string& answer) {
  const TrustedListRefreshEnvironment& env = TheTrustedListRefreshEnvironment();
  if (!env.HTTPGet || !env.FreeAnswer) return 1;
  NetBlob blob = {};
  const DWORD rc = env.HTTPGet(address.c_str(), &blob, 0);
  if (rc != 0) return rc;
  // The bytes are copied before FreeAnswer takes the buffer back. An empty answer is still a
  // success here, and each caller judges the empty string itself.
  if (blob.pbData && blob.cbData) answer.assign((const char*)blob.pbData, (size_t)blob.cbData);
  env.FreeAnswer(&blob);
  return 0;
}

// Adds a text when it is not listed yet: 0, or 6 when it cannot be added.
DWORD AddOnce(GenericList* pList, LPCWSTR pszText) {
  // A missing or empty text counts as done, so one blank distribution point does not stop the
  // collection.
  if (!pszText || !*pszText || FindWideStringItem(pList, pszText)) return 0;
  return AddWideStringItem(pList, pszText) ? 0 : 6;
}

// The stored lists of a territory: 0 (none is an empty array), or 49.
DWORD StoredLists(const TrustedListServices& services, LPCWSTR pszTerritory, DWORD* pdwCount,
                  FSTSLItem*** pppItems) {
  const DWORD rc = services.pLists->FindAllByTerritory(pszTerritory, pdwCount, pppItems);
  if (rc == 5) {
    *pdwCount = 0;
    *pppItems = nullptr;
    return 0;
  }
  return rc == 0 ? 0 : 49;
}

}  // namespace

TrustedListRefreshEnvironment& TheTrustedListRefreshEnvironment() {
  // Built on the first call, so initialisers of other units can fill it at load time whatever
  // order they run in.
  static TrustedListRefreshEnvironment env = {nullptr, nullptr, nullptr, NetHTTPGet, NetFreeMemory};
  return env;
}

BOOL FindWideStringItem(GenericList* pList, LPCWSTR pszText) {
  if (!pList || !pszText) return 0;
  const size_t n = WideLength(pszText);
  if (n > kLongestListedText) return 0;
  // The size includes the NUL: a text of 8 characters is passed as 9, so a shorter text cannot
  // match as a prefix of a longer one.
  return pList->FindItem(pszText, (n + 1) * sizeof(wchar_t)) != nullptr;
}

BOOL AddWideStringItem(GenericList* pList, LPCWSTR pszText) {
  if (!pList || !pszText) return 0;
  const size_t n = WideLength(pszText);
  if (n > kLongestListedText) return 0;
  return pList->AddItem(pszText, (n + 1) * sizeof(wchar_t)) != nullptr;
}

DWORD GetTSLAddressEntry(const TrustedListServices& services, DWORD dwIndex, wchar_t* pszTerritory,
                         wchar_t* pszAddress) {
  // Both outputs are emptied first, so they hold text only when the result is 1.
  if (pszTerritory) pszTerritory[0] = L'\0';
  if (pszAddress) pszAddress[0] = L'\0';
  const DWORD rc = ReloadSettings();
  if (rc != 0) return rc;
  const TrustedListEnvironment& lists = TheTrustedListEnvironment();
  const TrustedListRefreshEnvironment& env = TheTrustedListRefreshEnvironment();
  if (!pszTerritory || !pszAddress || !IsStoreOpened(services) || !lists.UseTSL || !lists.UseTSL() ||
      !lists.AutoDownloadTSL || !lists.AutoDownloadTSL() || !env.GetTSLAddress)
    return 0;
  char setting[TSL_ADDRESS_SETTING_MAX + 1] = {};
  if (!env.GetTSLAddress(setting, sizeof setting)) return 0;
  // Ends the text inside the buffer for strchr and strlen, even if the reader filled every byte.
  setting[TSL_ADDRESS_SETTING_MAX] = '\0';
  const char* entry = setting;
  for (DWORD i = 0;; ++i) {
    const char* end = strchr(entry, ';');
    const size_t length = end ? (size_t)(end - entry) : strlen(entry);
    // The length is tested first, so entry[2] is read only inside the entry. "UA:x" has length 4,
    // the shortest accepted. The empty piece after a trailing ';' has length 0 and ends the
    // search.
    if (length < 4 || entry[2] != ':' || length - 3 > TSL_ADDRESS_MAX) return 0;
    if (i == dwIndex) {
      // Going through unsigned char keeps a byte above 127 from being widened as a negative
      // number.
      pszTerritory[0] = (unsigned char)entry[0];
      pszTerritory[1] = (unsigned char)entry[1];
      pszTerritory[2] = L'\0';
      for (size_t k = 3; k < length; ++k) pszAddress[k - 3] = (unsigned char)entry[k];
      pszAddress[length - 3] = L'\0';
      return 1;
    }
    if (!end) return 0;
    entry = end + 1;
  }
}

DWORD CollectTSLURLs(const TrustedListServices& services, LPCWSTR pszTerritory, GenericList* pList) {
  if (!services.bInitialized || !services.pLists) return 1;
  if (!pszTerritory || !pList) return 2;
  if (!IsStoreOpened(services)) return 49;

  wchar_t territory[3];
  wchar_t address[TSL_ADDRESS_MAX + 1];
  for (DWORD i = 0;; ++i) {
    const DWORD found = GetTSLAddressEntry(services, i, territory, address);
    if (found == 0) break;
    if (found != 1) return found;
    if (wcscmp(territory, pszTerritory) != 0) continue;
    const DWORD rc = AddOnce(pList, address);
    if (rc != 0) return rc;
  }

  DWORD count = 0;
  FSTSLItem** items = nullptr;
  DWORD rc = StoredLists(services, pszTerritory, &count, &items);
  if (rc != 0) return rc;
  for (DWORD i = 0; i < count && rc == 0; ++i) {
    IXMLTSL* list = items[i]->GetList();
    const DWORD points = list ? list->GetDistributionPointsCount() : 0;
    for (DWORD k = 0; k < points && rc == 0; ++k) rc = AddOnce(pList, list->GetDistributionPoint(k));
  }
  // The loops stop through rc rather than by returning, so the array is given back after a failed
  // add as well.
  services.pLists->FreeItemArray(items);
  if (rc != 0 || wcscmp(pszTerritory, kListOfListsTerritory) == 0) return rc;

  rc = StoredLists(services, kListOfListsTerritory, &count, &items);
  if (rc != 0) return rc;
  for (DWORD i = 0; i < count && rc == 0; ++i) {
    IXMLOtherTSLPointer* pointer = nullptr;
    IXMLTSL* list = items[i]->GetList();
    // A list of lists that does not point to the territory is passed over and is no failure.
    if (!list || XMLTSLFindOtherTSLPointer(list, pszTerritory, &pointer) != 0 || !pointer) continue;
    rc = AddOnce(pList, pointer->GetTSLLocation());
    pointer->Release();
  }
  services.pLists->FreeItemArray(items);
  return rc;
}

DWORD GetTSLHash(const TrustedListServices& services, LPCWSTR pszAddress, BYTE* pHash) {
  if (pHash) memset(pHash, 0, 64);
  std::string address;
  DWORD rc = PrepareTransfer(services, pszAddress, address);
  if (rc != 0) return rc;
  if (!pHash) return 2;
  const size_t dot = address.rfind('.');
  if (dot == std::string::npos) return 2;
  address.replace(dot + 1, std::string::npos, "sha2");
  if (address.size() > TSL_ADDRESS_MAX) return 2;
  std::string answer;
  rc = Fetch(address, answer);
  if (rc != 0) return rc;
  // A text form has 64 digits, so an answer of exactly 32 bytes can only be the raw hash. The
  // upper half of pHash keeps the zeros set at the start.
  if (answer.size() == 32) {
    memcpy(pHash, answer.data(), 32);
    return 0;
  }
  if (answer.size() > 0xFFFFFFFFu ||
      !services.pLists->ParseHashText(answer.c_str(), (DWORD)answer.size(), pHash))
    return 33;
  return 0;
}

DWORD DownloadTSL(const TrustedListServices& services, LPCWSTR pszAddress) {
  std::string address;
  DWORD rc = PrepareTransfer(services, pszAddress, address);
  if (rc != 0) return rc;
  std::string answer;
  rc = Fetch(address, answer);
  if (rc != 0) return rc;
  Blob blob = {answer.size(), (BYTE*)&answer[0]};
  // An empty answer is turned into 49 without asking the store.
  return answer.empty() || services.pLists->SaveTSL(&blob) != 0 ? 49 : 0;
}

DWORD RefreshTSLs(const TrustedListServices& services, LPCWSTR pszTerritory) {
  if (!services.bInitialized || !services.pLists) return 1;
  if (!pszTerritory) return 2;
  GenericList addresses;
  DWORD rc = CollectTSLURLs(services, pszTerritory, &addresses);
  // The nested call goes one level deep at most, because its own territory fails this condition.
  // If there is still no address afterwards, the loop below does nothing and the result is 0.
  if (rc == 0 && addresses.GetCount() == 0 && wcscmp(pszTerritory, kListOfListsTerritory) != 0) {
    rc = RefreshTSLs(services, kListOfListsTerritory);
    if (rc == 0) rc = CollectTSLURLs(services, pszTerritory, &addresses);
  }
  for (int i = 0; rc == 0 && i < addresses.GetCount(); ++i) {
    const LPCWSTR address = (LPCWSTR)addresses.GetItem(i)->pData;
    bool download = false;
    FSTSLItem* item = nullptr;
    const DWORD found = services.pLists->FindByTerritoryAndDistributionPoint(pszTerritory, address, &item);
    if (found == 5 || (found == 0 && !item)) {
      download = true;
    } else if (found != 0) {
      rc = 49;
      break;
    } else {
      IXMLTSL* list = nullptr;
      if (services.pLists->GetTSL(item, &list) != 0 || !list) {
        rc = 49;
        break;
      }
      BOOL bExpired = FALSE;
      rc = XMLTSLIsExpired(list, &bExpired);
      list->Release();
      if (rc != 0) break;
      if (bExpired) {
        // A list past its own next update is fetched without asking for its hash.
        download = true;
      } else if (services.pLists->IsExpired(item)) {
        BYTE hash[64];
        // A hash that cannot be fetched counts as changed, so the full list is downloaded then. A
        // matching hash clears the mark and saves the download.
        const bool changed = GetTSLHash(services, address, hash) != 0 || !services.pLists->IsSameHash(item, hash);
        services.pLists->SetExpired(item, changed ? TRUE : FALSE);
        download = changed;
      }
    }
    if (download) rc = DownloadTSL(services, address);
  }
  addresses.Clear();
  return rc;
}
