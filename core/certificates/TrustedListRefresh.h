#ifndef OVSIGN_CERTIFICATES_TRUSTEDLISTREFRESH_H
#define OVSIGN_CERTIFICATES_TRUSTEDLISTREFRESH_H

// Keeps the stored trusted lists of a territory current: the addresses at
// which its lists are published are gathered (the "TSLAddress" setting, the
// stored lists' own distribution points, the list of lists' pointer), and a
// list is fetched when the store lacks it, when its next update has passed,
// or when its published hash no longer matches the stored one.
//
// Addresses are wide texts; they are fetched as 8-bit text, and only
// addresses of printable ASCII characters (at most 259) are fetched.

#include <stddef.h>

#include "GenericList.h"
#include "certificates/NetFacade.h"
#include "certificates/TrustedListChecks.h"

// The longest list address and the longest "TSLAddress" text.
#define TSL_ADDRESS_MAX 259
#define TSL_ADDRESS_SETTING_MAX 2560

// The settings readers (TrustedListRefreshSettings.cpp) are put here when
// the library is loaded; tests put their own. The transfer entries default
// to the network facade.
struct TrustedListRefreshEnvironment {
  // LoadSettings without force: 0, else the settings result; null reads 0.
  DWORD (*LoadSettings)(BOOL bForce);
  // The "Mode" group's offline flag; null reads as online.
  BOOL (*IsOffline)();
  // Copies the "TSL" group's "TSLAddress" text (at most
  // TSL_ADDRESS_SETTING_MAX characters); FALSE without settings.
  BOOL (*GetTSLAddress)(char* pszAddress, size_t cbAddress);
  DWORD (*HTTPGet)(const char* pszURL, NetBlob* pAnswer, DWORD dwExtra);
  DWORD (*FreeAnswer)(NetBlob* pAnswer);
};

// TheTrustedListRefreshEnvironment: the process's entries.
TrustedListRefreshEnvironment& TheTrustedListRefreshEnvironment();

// The address lists hold wide, NUL-terminated texts, each once. Find: 1
// when the list holds the text, else 0; Add: 1 when a copy was appended, 0
// when the list refused it. Texts longer than 16 777 216 characters count
// as absent and are refused.
BOOL FindWideStringItem(GenericList* pList, LPCWSTR pszText);
BOOL AddWideStringItem(GenericList* pList, LPCWSTR pszText);

// GetTSLAddressEntry: 1 with the territory (3 characters with the NUL) and
// the address (TSL_ADDRESS_MAX + 1) of the entry at the index (from 0) of
// the "TSLAddress" setting, a ';'-separated list of "UA:address" entries.
// 0 when there is no such entry, when it or an entry before it is malformed
// (fewer than 3 characters, no ':' third, an empty or over-long address), or
// when the setting is not in use (store closed, "UseTSL" or
// "AutoDownloadTSL" off). A settings-reload failure is returned instead.
DWORD GetTSLAddressEntry(const TrustedListServices& services, DWORD dwIndex, wchar_t* pszTerritory,
                         wchar_t* pszAddress);

// CollectTSLURLs adds the territory's addresses to the list, each once: the
// setting's entries, the stored lists' distribution points and, for any
// territory but the list of lists', the list of lists' pointer. 0; 6 an
// address could not be added; 49 the store failed; the settings result.
DWORD CollectTSLURLs(const TrustedListServices& services, LPCWSTR pszTerritory, GenericList* pList);

// GetTSLHash fetches the published hash of the list at the address (the
// address with the text after its last '.' replaced by "sha2"), given as 32
// raw bytes or 64 hex digits, into the store's 64-byte form (the hash, then
// 32 zeros). DownloadTSL fetches a list and stores it. Both: 0; 1 not
// initialised; the settings result; 49 store not opened; 13 offline; 2 a
// null, empty or unusable address (and, for the hash, one without '.');
// the transfer's failure. GetTSLHash: 33 an answer that is not a hash;
// DownloadTSL: 49 the store refused the list.
DWORD GetTSLHash(const TrustedListServices& services, LPCWSTR pszAddress, BYTE* pHash);
DWORD DownloadTSL(const TrustedListServices& services, LPCWSTR pszAddress);

// RefreshTSLs brings the stored lists of a territory up to date, the list of
// lists first when no address of the territory is known. 0, or the first
// failure of the collection, the store (49), the list model or a download.
DWORD RefreshTSLs(const TrustedListServices& services, LPCWSTR pszTerritory);

#endif
